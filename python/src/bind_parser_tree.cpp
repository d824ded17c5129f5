// Bindings of the rebuilt parse tree (tarnvale._engine.components.parser.parser_native): the
// node views, the token position, the walker, `build_tree` and `build_actions`.
//
// A view crosses as the engine's own object: its holder shares ownership of the tree that owns
// it, so a view handed to the host keeps its tree alive, and a view met twice is one object.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/parser/antlr/CustomQuelmListener.h"
#include "components/parser/parser_native.h"
#include "context.h"
#include "convert.h"
#include "registry.h"

namespace tarnvale::python {

namespace {

namespace ps = tarnvale::parser;

// The host object of a view, owned together with whatever `owner` keeps alive (its tree).
template <class Owner>
py::object view_object(const std::shared_ptr<Owner>& owner, const ps::NodeView* view) {
  // A null view becomes None, so callers hand over the result of parentCtx or getChild without
  // testing it.
  if (!view)
    return py::none();
  // The kind picks the Python class. Each pointer uses shared_ptr's aliasing constructor: it
  // points at the view but counts as a share of owner, so releasing it does not delete the single
  // node. The const is cast away because the registered holders are non-const. pybind11 finds an
  // existing Python object by this address, which is why a node met again is the same object while
  // the first is still held.
  switch (view->kind()) {
  case ps::NodeView::Kind::RULE:
    return py::cast(
        std::shared_ptr<ps::TreeNode>(owner, const_cast<ps::TreeNode*>(view->as_tree())));
  case ps::NodeView::Kind::TERMINAL:
    return py::cast(std::shared_ptr<ps::TerminalNode>(
        owner, const_cast<ps::TerminalNode*>(view->as_terminal())));
  case ps::NodeView::Kind::ERROR:
    return py::cast(
        std::shared_ptr<ps::ErrorNode>(owner, const_cast<ps::ErrorNode*>(view->as_error())));
  }
  return py::none();
}

template <class Owner>
py::list views_list(const std::shared_ptr<Owner>& owner, const ps::NodeList& nodes) {
  py::list out;
  for (const ps::TreeNode* n : nodes)
    out.append(view_object(owner, n));
  return out;
}

template <class Owner>
py::object ref_object(const std::shared_ptr<Owner>& owner, const ps::NodeRef& ref) {
  // An absent reference gives None while an empty list gives an empty Python list, so the host can
  // tell the two apart.
  switch (ref.kind) {
  case ps::NodeRef::Kind::NONE:
    return py::none();
  case ps::NodeRef::Kind::NODE:
    return view_object(owner, ref.node);
  case ps::NodeRef::Kind::LIST:
    return views_list(owner, ref.list);
  }
  return py::none();
}

template <class Owner>
py::object lookup_object(const std::shared_ptr<Owner>& owner, const ps::Lookup& found) {
  // is_list decides the shape, not the number of nodes: a list lookup that found one node stays a
  // one-item list.
  if (found.is_list)
    return views_list(owner, found.nodes);
  return view_object(owner, found.node());
}

template <class Owner>
py::object path_value_object(const std::shared_ptr<Owner>& owner, const ps::PathValue& v) {
  switch (v.kind) {
  case ps::PathValue::Kind::NONE:
    return py::none();
  case ps::PathValue::Kind::NODE:
    return view_object(owner, v.node);
  case ps::PathValue::Kind::LIST:
    return views_list(owner, v.list);
  case ps::PathValue::Kind::ACCESSOR: {
    // The accessor is copied because v may be gone when the host calls the function; safe_get, for
    // one, passes a local. The function also holds owner, so it works after the host has dropped
    // the node, and it builds its result anew on each call.
    ps::Lookup accessor = v.accessor;
    return py::cpp_function([owner, accessor]() { return lookup_object(owner, accessor); });
  }
  }
  return py::none();
}

template <class Owner>
py::dict table_object(const std::shared_ptr<Owner>& owner, const ps::ResolvedTable& table) {
  // The whole table is converted at once. A name whose reference is empty is kept with the value
  // None, not left out.
  py::dict out;
  for (const auto& [name, ref] : table)
    out[py::str(name)] = ref_object(owner, ref);
  return out;
}

// What every view offers.
template <class View, class Class> void common_view_methods(Class& cls) {
  using Sp = std::shared_ptr<View>;
  // Members that lead to other views take the shared holder instead of a reference, because
  // view_object needs an owner to pass on. Ownership travels this way from parent to child and
  // back, so holding one leaf holds the entire tree.
  cls.def_property_readonly("text", [](const View& v) { return std::string(v.text()); })
      .def_property_readonly("class_name", [](const View& v) { return v.class_name(); })
      .def_property_readonly("parentCtx",
                             [](const Sp& v) { return view_object(v, v->parentCtx()); })
      .def_property_readonly("children",
                             [](const Sp& v) {
                               // The list is built afresh on each read. A loop that indexes
                               // children[i] wraps all the children at each step, while
                               // getChild(i) wraps only the one asked for.
                               py::list out;
                               for (const ps::NodeView* child : v->children())
                                 out.append(view_object(v, child));
                               return out;
                             })
      .def("getText", [](const View& v) { return std::string(v.getText()); })
      .def(
          "getChild", [](const Sp& v, std::int64_t i) { return view_object(v, v->getChild(i)); },
          py::arg("i"))
      .def("getChildCount", [](const View& v) { return v.getChildCount(); });
}

// A host listener driven by the engine's walker: the generic hooks and, where the listener has
// them, enter<Class> and exit<Class> named after the node's grammar class.
class HostWalkListener : public ps::NativeWalkListener {
public:
  // owner is the root being walked. Views passed to the host share in it, so the listener may
  // store a ctx and use it after the walk.
  HostWalkListener(py::object listener, std::shared_ptr<ps::TreeNode> owner)
      : listener_(std::move(listener)), owner_(std::move(owner)) {}

  void enterEveryRule(const ps::TreeNode& ctx) override { call("enterEveryRule", &ctx); }
  void exitEveryRule(const ps::TreeNode& ctx) override { call("exitEveryRule", &ctx); }
  void visitTerminal(const ps::TerminalNode& node) override { call("visitTerminal", &node); }

  const RuleCallbacks* rule_callbacks(std::string_view class_name) const override {
    std::string name(class_name);
    // The Python lookup is done once for each class name, and its result is kept even if neither
    // hook exists. A method added to the listener during a walk is missed for classes already met,
    // but the next walk starts with an empty cache, as walk makes a new HostWalkListener.
    auto it = callbacks_.find(name);
    if (it != callbacks_.end())
      return &it->second;
    RuleCallbacks callbacks;
    // For the class Cast the names are enterCast and exitCast. This method does not return null: a
    // missing hook shows as an empty callback in the pair.
    callbacks.enter = hook("enter" + name);
    callbacks.exit = hook("exit" + name);
    // name is moved only now, after both hooks have used it. The returned address stays valid when
    // later classes are added, because std::map does not move its elements.
    return &callbacks_.emplace(std::move(name), std::move(callbacks)).first->second;
  }

private:
  // The generic hooks are optional: one the host has not defined is skipped. They are looked up on
  // each event, without the cache.
  void call(const char* name, const ps::NodeView* node) {
    if (py::hasattr(listener_, name))
      listener_.attr(name)(view_object(owner_, node));
  }
  RuleCallback hook(const std::string& name) const {
    if (!py::hasattr(listener_, name.c_str()))
      return {};
    py::object method = listener_.attr(name.c_str());
    // The local copy lets the lambda own the tree without capturing this, so the callback does not
    // depend on the life of the HostWalkListener.
    auto owner = owner_;
    return [method, owner](ps::NativeWalkListener&, const ps::TreeNode& ctx) {
      method(view_object(owner, &ctx));
    };
  }

  py::object listener_;
  std::shared_ptr<ps::TreeNode> owner_;
  mutable std::map<std::string, RuleCallbacks, std::less<>> callbacks_;
};

} // namespace

TV_PYTHON_BINDING(301, bind_parser_tree) {
  // bind_parser_native fills the same module, so a name bound here must not collide with Success,
  // Failure, parse_actions and the others there.
  py::module_ m = binder.module("components.parser.parser_native");

  py::class_<ps::Token>(m, "Token")
      .def(py::init([](std::int64_t line, std::int64_t column) {
             return ps::Token{line, column};
           }),
           py::arg("line"), py::arg("column"))
      .def_readonly("line", &ps::Token::line)
      .def_readonly("column", &ps::Token::column)
      .def("__repr__", [](const ps::Token& t) {
        return "Token(line=" + std::to_string(t.line) + ", column=" + std::to_string(t.column) +
               ")";
      });

  using TreeSp = std::shared_ptr<ps::TreeNode>;
  py::class_<ps::TreeNode, TreeSp> tree_node(m, "TreeNode");
  common_view_methods<ps::TreeNode>(tree_node);
  tree_node.def_property_readonly("hash", [](const ps::TreeNode& n) { return n.hash(); })
      .def_property_readonly("path", [](const ps::TreeNode& n) { return n.path().list(); })
      .def_property_readonly("start", &ps::TreeNode::start)
      .def_property_readonly("stop", &ps::TreeNode::stop)
      .def_property_readonly("leading_comments", &ps::TreeNode::leading_comments)
      .def_property_readonly("trailing_comments", &ps::TreeNode::trailing_comments)
      // The record's own span, as the native parser's module shows it.
      .def_property_readonly(
          "source_span",
          [](const ps::TreeNode& n) -> const quelm::SourceSpan& { return n.source_span(); },
          py::return_value_policy::reference_internal)
      .def("getRuleIndex", &ps::TreeNode::getRuleIndex)
      .def("getInputStream", [](const ps::TreeNode& n) { return std::string(n.getInputStream()); })
      .def(
          "safe_get",
          [](const TreeSp& n, py::args names, py::object default_value) {
            std::vector<std::string> exprs;
            for (py::handle name : names)
              exprs.push_back(name.cast<std::string>());
            ps::PathValue found = n->safe_get(exprs);
            // The default goes back as the very object the caller gave, with no conversion. It is
            // keyword-only because each positional argument is taken as a name to look up.
            if (found.is_none())
              return default_value;
            return path_value_object(n, found);
          },
          py::kw_only(), py::arg("default") = py::none())
      .def(
          "_resolve_node_reference",
          [](const TreeSp& n, const std::string& hash_or_hashes) {
            return ref_object(n, n->_resolve_node_reference(hash_or_hashes));
          },
          py::arg("hash_or_hashes"))
      .def_property_readonly("method_values",
                             [](const TreeSp& n) { return table_object(n, n->method_values()); })
      .def_property_readonly("attribute_values",
                             [](const TreeSp& n) { return table_object(n, n->attribute_values()); })
      .def("hasattr", &ps::TreeNode::hasattr, py::arg("attr_expr"))
      .def("__getattr__", [](const TreeSp& n, const std::string& name) -> py::object {
        // Only names not bound above arrive here, so a bound name such as text or children wins
        // over a grammar member of the same name.
        ps::Lookup found = n->lookup(name);
        // An accessor is returned as a function the host has to call, a member as its value
        // directly. An unknown name must raise AttributeError, as hasattr in Python relies on it.
        switch (found.kind) {
        case ps::Lookup::Kind::NONE:
          throw py::attribute_error("'TreeNode' object has no attribute '" + name + "'");
        case ps::Lookup::Kind::ACCESSOR:
          return py::cpp_function([n, found]() { return lookup_object(n, found); });
        case ps::Lookup::Kind::MEMBER:
          return lookup_object(n, found);
        }
        return py::none();
      });

  py::class_<ps::TerminalNode, std::shared_ptr<ps::TerminalNode>> terminal(m, "TerminalNode");
  common_view_methods<ps::TerminalNode>(terminal);
  terminal.def_property_readonly("symbol", &ps::TerminalNode::symbol)
      .def_property_readonly("leading_comments", &ps::TerminalNode::leading_comments)
      .def_property_readonly("trailing_comments", &ps::TerminalNode::trailing_comments);

  py::class_<ps::ErrorNode, std::shared_ptr<ps::ErrorNode>> error(m, "ErrorNode");
  common_view_methods<ps::ErrorNode>(error);

  py::class_<ps::ParseTreeWalkerNative>(m, "ParseTreeWalkerNative")
      .def(py::init<>())
      .def(
          "walk",
          [](const ps::ParseTreeWalkerNative& walker, py::object listener, const TreeSp& root) {
            // A shared_ptr parameter lets None through as null, and root is dereferenced on each
            // of the three paths below.
            if (!root)
              throw py::type_error("walk takes a tree node as root_node, not None");
            // The engine's own listeners are walked as themselves.
            if (py::isinstance<ps::CustomQuelmListener>(listener)) {
              // The listener gets the C++ nodes directly, with no Python object made for each
              // event. A Python subclass also passes the isinstance test and takes this path, so
              // methods it overrides in Python are not called by the walker.
              auto& engine_listener = listener.cast<ps::CustomQuelmListener&>();
              in_context([&] { walker.walk(engine_listener, *root); });
              return;
            }
            if (py::isinstance<ps::DebugListener>(listener)) {
              auto& engine_listener = listener.cast<ps::DebugListener&>();
              in_context([&] { walker.walk(engine_listener, *root); });
              return;
            }
            // The adapter lives only as long as this walk, and the listener is moved into it after
            // both type tests have used it.
            HostWalkListener host(std::move(listener), root);
            in_context([&] { walker.walk(host, *root); });
          },
          py::arg("listener"), py::arg("root_node"));

  m.def(
      "build_tree",
      [](py::iterable nodes) -> py::object {
        std::vector<ps::NativeNode> records;
        for (py::handle node : nodes) {
          try {
            // None is sent by hand into the same handler, so it gets the message that other wrong
            // types get, here naming NoneType.
            if (node.is_none())
              throw py::cast_error();
            // The record is copied, so the later move into build_tree empties this vector and not
            // the host's objects.
            records.push_back(node.cast<const ps::NativeNode&>());
          } catch (const py::cast_error&) {
            throw py::type_error("build_tree takes the parser's ASTNode records, not " +
                                 py::str(py::type::of(node)).cast<std::string>());
          }
        }
        std::shared_ptr<const ps::NativeTree> tree = ps::build_tree(std::move(records));
        if (!tree->root())
          return py::none();
        // Here the tree itself is the first owner; views reached from the root later share this
        // same ownership.
        return view_object(tree, tree->root());
      },
      py::arg("nodes"));
  m.def(
      "build_actions",
      [](bool debug_mode, const TreeSp& tree, bool user_wrote_bind_sql) {
        if (!tree) // None: build_tree gives it for an empty node list
          throw py::type_error("build_actions takes the tree build_tree gave, not None");
        return in_context([&] {
          auto [actions, logs] = ps::build_actions(debug_mode, *tree, user_wrote_bind_sql);
          return py::make_tuple(to_python_live(actions), logs);
        });
      },
      py::arg("debug_mode"), py::arg("tree"), py::arg("user_wrote_bind_sql") = false);
}

} // namespace tarnvale::python
