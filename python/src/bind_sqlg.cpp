// Bindings of the syntax-tree emitter and SQL text post-processing
// (tarnvale._engine.components.translator.sqlg.{nodes,expr,render,dialects,create} and
// components.translator.sql_text_postprocess).
//
// Syntax-tree nodes cross as the engine's own nodes (`SqlglotNode`), never copies; a builder
// written in Python receives the engine's `SqlgBuild` and returns a node. A context's name list
// and layer map are live views of the context's own containers.
#include <pybind11/eval.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/translator/sql_text_postprocess.h"
#include "components/translator/sqlg/create.h"
#include "components/translator/sqlg/dialects.h"
#include "components/translator/sqlg/expr.h"
#include "components/translator/sqlg/nodes.h"
#include "components/translator/sqlg/render.h"
#include "context.h"
#include "convert.h"
#include "none_guard.h"
#include "registry.h"
#include "shared/datafusion_dialect.h"
#include "sqltree/convert.h"
#include "views.h"

namespace tarnvale::python {

namespace {

namespace sg = tarnvale::translator::sqlg;
namespace tr = tarnvale::translator;
namespace dm = tarnvale::datamodel;
namespace st = sqltree;
using shared::LanguageEnum;
using value::Value;

// Languages cross as dynamic values instead of a bound enum class: the object becomes a Value
// first and from_dynamic then picks the enum member. Each binding below that takes a language
// declares it as a plain handle and converts it here, so they accept the same spellings.
LanguageEnum language_arg(py::handle obj) {
  return shared::from_dynamic<LanguageEnum>(to_value(obj));
}

// The inverse of language_arg, through the same Value form, so what a context's language getter
// returns can be passed back to its setter.
py::object language_to_python(LanguageEnum language) {
  return to_python(shared::to_value(language));
}

// None becomes a null ExprPtr, which the called builder method then receives. Any other object has
// to be a bound expression, or py::cast throws.
dm::ExprPtr expr_arg(py::handle obj) {
  if (obj.is_none())
    return nullptr;
  return py::cast<dm::ExprPtr>(obj);
}

// One argument of a node as Python sees it: nodes as nodes, lists as lists of nodes.
py::object arg_to_python(const st::Arg& a) {
  // Arg is a variant, so get_if matches the exact alternative held and the order of the tests does
  // not matter. A null node pointer reads as None.
  if (const auto* n = std::get_if<st::NodePtr>(&a))
    return *n ? py::cast(*n) : py::none();
  if (const auto* l = std::get_if<st::NodeList>(&a)) {
    // The list is built anew on each read: appending to it in Python does not change the tree,
    // though the nodes in it are the engine's own. Two nodes with a null between them read as
    // [node, None, node], so positions are kept.
    py::list out;
    for (const auto& n : *l)
      out.append(n ? py::cast(n) : py::none());
    return out;
  }
  if (const auto* s = std::get_if<std::string>(&a))
    return py::str(*s);
  // A flag is wrapped as a Python bool and not as an int, so it reads back as True and not as 1.
  if (const auto* b = std::get_if<bool>(&a))
    return py::bool_(*b);
  if (const auto* i = std::get_if<std::int64_t>(&a))
    return py::int_(*i);
  // An alternative not matched above reads as None.
  return py::none();
}

// The names of a context: a live view whose changes keep the list's index exact.
class NameListBackend final : public SeqBackend {
public:
  // The list pointer is a bare address inside a larger object, so the backend also takes a shared
  // owner that keeps that object alive for as long as the view exists. The last argument names the
  // field in conversion errors.
  NameListBackend(std::shared_ptr<const void> owner, sg::NameList* list, std::string what)
      : owner_(std::move(owner)), list_(list), what_(std::move(what)) {}
  std::size_t size() const override { return list_->size(); }
  // at() checks the bound, so an index past the end throws instead of reading foreign memory. The
  // name is handed out as a new Python string.
  py::object get(std::size_t index) const override { return py::str(list_->names().at(index)); }
  void set(std::size_t index, py::handle item) override {
    // Writes go through the NameList's own set and not into the vector behind names(), because the
    // list keeps an index that has to follow each change.
    list_->set(index, StrCodec::from_python(item, what_));
  }
  void replace(std::size_t start, std::size_t stop, const py::list& items) override {
    // All items are converted into a separate vector before the list is touched. If the third of
    // five items is not a valid name, the conversion throws and the list still holds what it held
    // before.
    std::vector<std::string> names;
    for (py::handle item : items)
      names.push_back(StrCodec::from_python(item, what_));
    list_->replace(start, stop, std::move(names));
  }
  // The address of the underlying list stands for the view, so two views made by separate reads of
  // the same context property report the same identity.
  const void* identity() const override { return list_; }

private:
  // Never read, only held: dropping this member would leave list_ dangling once Python releases
  // the context.
  std::shared_ptr<const void> owner_;
  sg::NameList* list_;
  std::string what_;
};

// Builds a detached NameList from any Python iterable. None gives an empty list, which lets
// callers use None as the default for an optional argument, and the second parameter appears in
// the error for a bad item.
sg::NameList names_arg(py::handle obj, const char* what) {
  sg::NameList out;
  if (obj.is_none())
    return out;
  for (py::handle item : obj)
    out.push_back(StrCodec::from_python(item, what));
  return out;
}

// A node of the engine inside a value, and back.
py::object sqlg_object_to_python(const std::shared_ptr<value::Object>& object) {
  // A tree node is stored in a Value inside a wrapper object, so the wrapper is removed and Python
  // gets the node itself. A build is already a value object and crosses as it is.
  if (auto node = std::dynamic_pointer_cast<sg::SqlglotNodeObject>(object))
    return py::cast(node->node());
  if (auto build = std::dynamic_pointer_cast<sg::SqlgBuild>(object))
    return py::cast(build);
  // This is a handle to nothing, which differs from None. It marks an object of a type this
  // converter does not know, where None would look like a converted result.
  return py::object();
}

// The counterpart for the way in. It writes the output only when the type matches; on false the
// output is untouched, so the caller can tell an unknown object from one converted to a null
// value.
bool sqlg_object_to_value(py::handle obj, Value& out) {
  if (py::isinstance<st::Node>(obj)) {
    out = sg::node_to_value(py::cast<st::NodePtr>(obj));
  } else if (py::isinstance<sg::SqlgBuild>(obj)) {
    out = Value(py::cast<sg::SqlgBuildPtr>(obj));
  } else if (py::isinstance<sg::SqlgQueryPlan>(obj)) {
    // The plan pointer is first cast to the common value::Object base, so that the Value is built
    // from a general object pointer.
    out = Value(
        std::static_pointer_cast<value::Object>(py::cast<std::shared_ptr<sg::SqlgQueryPlan>>(obj)));
  } else {
    return false;
  }
  return true;
}

// Shared by the recurse callable of a build and by expr_to_sqlglot, so both read the same three
// keywords in the same way. The designated initialisers must stay in the order in which
// LoweringOptions declares its fields.
sg::LoweringOptions lowering_options(bool check_explicit_node, bool force_display_recursively,
                                     py::handle forced_explicit_nodes) {
  return {.check_explicit_node = check_explicit_node,
          .force_display_recursively = force_display_recursively,
          .forced_explicit_nodes = names_arg(forced_explicit_nodes, "forced_explicit_nodes")};
}

// Python source run by bind_postprocess. A property works only when it sits on a type, so plain
// module attributes could not forward to the engine; a ModuleType subclass can. The four _get and
// _set functions it calls are looked up in the dictionary the source is executed in.
const char* kPostprocessModule = R"PY(
import types as _types

class _PostprocessModule(_types.ModuleType):
    """The log switch and the log directory are read by the engine at every call."""

    @property
    def _LOG_ENABLED(self):
        return _get_enabled()

    @_LOG_ENABLED.setter
    def _LOG_ENABLED(self, value):
        _set_enabled(value)

    @property
    def _LOG_DIR(self):
        return _get_dir()

    @_LOG_DIR.setter
    def _LOG_DIR(self, value):
        _set_dir(value)
)PY";

void bind_nodes(Binder& binder) {
  py::module_ m = binder.module("components.translator.sqlg.nodes");
  // The holder is NodePtr, so Python and the engine share ownership of one node: a node taken out
  // of a tree stays valid after the tree's root is released.
  py::class_<st::Node, st::NodePtr>(m, "SqlglotNode")
      .def_property_readonly("key", [](const st::Node& n) { return n.key(); })
      .def_property_readonly("kind", [](const st::Node& n) { return std::string(n.kind_name()); })
      .def_property_readonly("this",
                             [](const st::Node& n) {
                               // arg() gives a null pointer for a key the node lacks, so a default
                               // Arg stands in and the dereference happens only when the key
                               // exists.
                               return arg_to_python(n.arg("this") ? *n.arg("this") : st::Arg());
                             })
      .def_property_readonly("expressions",
                             [](const st::Node& n) {
                               const st::Arg* a = n.arg("expressions");
                               // A node without this argument yields an empty list and not None,
                               // so Python code can loop over the property without a test.
                               return a ? arg_to_python(*a) : py::list();
                             })
      .def_property_readonly("args",
                             [](const st::Node& n) {
                               // A fresh dictionary per read. Assigning into it changes only the
                               // dictionary, never the node; use it for inspection.
                               py::dict out;
                               for (const auto& [k, v] : n.args())
                                 out[py::str(k)] = arg_to_python(v);
                               return out;
                             })
      .def_property_readonly("name", &st::Node::name)
      .def("text", &st::Node::text, py::arg("key"))
      .def(
          "sql",
          [](const st::Node& n, const std::string& dialect, bool pretty) {
            return in_context([&] { return n.sql(dialect, pretty); });
          },
          py::arg("dialect") = "", py::arg("pretty") = false)
      .def("copy", &st::Node::copy)
      // The host value of a constant node (a literal, NULL, TRUE/FALSE, an array of constants).
      .def("to_py", [](const st::Node& n) { return to_python(st::to_py(n)); })
      .def("__eq__",
           [](const st::Node& a, py::handle b) {
             // The type test runs first because the cast would throw on a foreign object.
             // Comparing a node with a string or with None therefore gives False instead of an
             // exception.
             return py::isinstance<st::Node>(b) && a.equals(py::cast<const st::Node&>(b));
           })
      .def("__hash__", &st::Node::hash)
      .def("__repr__", [](const st::Node& n) {
        // The text is rendered with the default dialect and without pretty printing, so it may
        // differ from what the same node gives for a named dialect.
        return "SqlglotNode(" + std::string(n.kind_name()) + ", " + n.sql() + ")";
      });
  // The function takes any number of nodes by position, so its one option is read from kwargs by
  // hand. A call such as sqlg_func("F", a, b, dialect="duckdb") collects two nodes and sets the
  // dialect; without the keyword the dialect is the empty string.
  m.def(
      "sqlg_func",
      [](const std::string& name, py::args args, py::kwargs kwargs) {
        st::NodeList nodes;
        for (py::handle a : args)
          nodes.push_back(py::cast<st::NodePtr>(a));
        std::string dialect;
        for (auto [k, v] : kwargs) {
          const std::string key = py::cast<std::string>(k);
          // Since kwargs swallows every keyword, a misspelt one would pass unnoticed. This raises
          // the TypeError that Python itself would raise for an unexpected keyword.
          if (key != "dialect")
            throw py::type_error("sqlg_func() got an unexpected keyword argument '" + key + "'");
          dialect = py::cast<std::string>(v);
        }
        return sg::sqlg_func(name, std::move(nodes), dialect);
      },
      py::arg("name"));
  // Hands both converters to the shared value conversion, so nodes and builds can travel inside a
  // Value. Arguments taken through to_value, such as that of gto, depend on this.
  register_object_conversion({sqlg_object_to_python, sqlg_object_to_value});
}

void bind_expr(Binder& binder) {
  py::module_ m = binder.module("components.translator.sqlg.expr");
  py::class_<sg::SqlgContext, sg::SqlgContextPtr>(
      m, "SqlgContext",
      "Threaded state for ``expr_to_sqlglot`` (analogue of jterm's closure params).")
      .def(py::init([](dm::LocalFeaturesPtr local_features, py::handle base_language,
                       py::handle language, py::handle explicit_nodes,
                       py::handle layer_for_feature_min) {
             // The context is filled field by field from converted copies. If a conversion throws,
             // the half-filled context is released and Python gets no object.
             auto ctx = std::make_shared<sg::SqlgContext>();
             ctx->local_features = std::move(local_features);
             ctx->base_language = language_arg(base_language);
             ctx->language = language_arg(language);
             ctx->explicit_nodes = names_arg(explicit_nodes, "explicit_nodes");
             // A dict is used as it is, and another mapping goes through Python's dict() first.
             // Keys must convert to strings and values to integers; the key has its own label in
             // errors, so a bad name and a bad layer can be told apart.
             if (!layer_for_feature_min.is_none())
               for (auto [k, v] : py::cast<py::dict>(layer_for_feature_min))
                 ctx->layer_for_feature_min.set(
                     StrCodec::from_python(k, "layer_for_feature_min key"),
                     IntCodec::from_python(v, "layer_for_feature_min"));
             return ctx;
           }),
           py::arg("local_features"), py::arg("base_language"), py::arg("language"),
           py::arg("explicit_nodes") = py::none(), py::arg("layer_for_feature_min") = py::none())
      .def_readwrite("local_features", &sg::SqlgContext::local_features)
      .def_property(
          "base_language",
          [](const sg::SqlgContext& c) { return language_to_python(c.base_language); },
          [](sg::SqlgContext& c, py::handle v) { c.base_language = language_arg(v); })
      .def_property(
          "language", [](const sg::SqlgContext& c) { return language_to_python(c.language); },
          [](sg::SqlgContext& c, py::handle v) { c.language = language_arg(v); })
      .def_property(
          "explicit_nodes",
          [](const sg::SqlgContextPtr& c) {
            // The context pointer goes along as owner, because the view addresses the list inside
            // it. Code such as ctx.explicit_nodes.append("x") changes the context itself, and the
            // view remains usable after ctx goes out of scope.
            return make_list_view(std::make_shared<NameListBackend>(c, &c->explicit_nodes,
                                                                    "SqlgContext.explicit_nodes"));
          },
          [](sg::SqlgContext& c, py::handle v) {
            // names_arg finishes before the assignment, so a bad item leaves the old names in
            // place. The list object stays at its address, so views taken earlier show the new
            // names.
            c.explicit_nodes = names_arg(v, "explicit_nodes");
          })
      .def_property(
          "layer_for_feature_min",
          [](const sg::SqlgContextPtr& c) {
            using Map = dm::OrderedMap<std::int64_t>;
            // The lambda captures a bare pointer, which is valid only because the context is also
            // passed as the view's owner. It yields the map's address on demand, so the view works
            // on the context's map and not on a copy.
            return ordered_map_view<Map, IntCodec>(
                c, [o = c.get()]() -> Map* { return &o->layer_for_feature_min; },
                "SqlgContext.layer_for_feature_min");
          },
          [](sg::SqlgContext& c, py::handle v) {
            // The map is emptied and refilled in place, not replaced by another object, so views
            // that already exist show the new entries.
            c.layer_for_feature_min.clear();
            for (auto [k, item] : py::cast<py::dict>(v))
              c.layer_for_feature_min.set(StrCodec::from_python(k, "layer_for_feature_min key"),
                                          IntCodec::from_python(item, "layer_for_feature_min"));
          });

  py::class_<sg::SqlgBuild, sg::SqlgBuildPtr>(
      m, "SqlgBuild", "Context handed to each ``FunctionConfig.sqlglot_builder`` lambda.")
      .def(py::init([](const std::string& identifier, sg::SqlgContextPtr ctx, py::function p,
                       py::function recurse) {
             // Lets Python build the same object the engine hands to builders. The two Python
             // callables are wrapped in C++ functions, so SqlgBuild calls them just as it would
             // call the engine's own lookups.
             return std::make_shared<sg::SqlgBuild>(
                 identifier, std::move(ctx),
                 [p](std::string_view name) {
                   // The engine may call this from code that does not hold the interpreter lock,
                   // and touching a Python object without it is undefined. Acquiring is also
                   // correct when the thread already holds the lock.
                   py::gil_scoped_acquire gil;
                   return py::cast<dm::ExprPtr>(p(std::string(name)));
                 },
                 sg::SqlgRecurse{[recurse](const dm::ExprPtr& e, const sg::LoweringOptions& o) {
                   // Taken before the first Python object is made, since even the empty kwargs
                   // dictionary needs the interpreter lock.
                   py::gil_scoped_acquire gil;
                   // Options a builder names reach the host's function by keyword.
                   py::dict kwargs;
                   // Only options that differ from their defaults are passed on. With plain
                   // options the host function is called as recurse(e), so it may take a single
                   // parameter; with forced display on, it is called as recurse(e,
                   // force_display_recursively=True).
                   if (!o.check_explicit_node)
                     kwargs["check_explicit_node"] = false;
                   if (o.force_display_recursively)
                     kwargs["force_display_recursively"] = true;
                   if (!o.forced_explicit_nodes.empty())
                     kwargs["forced_explicit_nodes"] = py::cast(o.forced_explicit_nodes.names());
                   // The host function has to return a tree node; an object of another type makes
                   // the cast throw into the engine's call.
                   return py::cast<st::NodePtr>(recurse(e, **kwargs));
                 }});
           }),
           py::kw_only(), py::arg("identifier"), py::arg("ctx"), py::arg("p"), py::arg("recurse"))
      .def_readonly("identifier", &sg::SqlgBuild::identifier)
      .def_readonly("ctx", &sg::SqlgBuild::ctx)
      .def_property_readonly("p",
                             [](const sg::SqlgBuildPtr& b) {
                               // Each read of the property makes a new callable that holds the
                               // build by shared pointer. A builder can therefore store p and call
                               // it after its own reference to the build is gone.
                               return py::cpp_function([b](const std::string& name) {
                                 return in_context([&] { return b->p(name); });
                               });
                             })
      .def_property_readonly(
          "recurse",
          [](const sg::SqlgBuildPtr& b) {
            // Like p, the callable keeps the build alive. Its keyword defaults equal those tested
            // in the constructor above, so options pass unchanged when a Python function sits
            // behind recurse; change a default in both places.
            return py::cpp_function(
                [b](const dm::ExprPtr& expr, bool check_explicit_node,
                    bool force_display_recursively, py::handle forced_explicit_nodes) {
                  sg::LoweringOptions options = lowering_options(
                      check_explicit_node, force_display_recursively, forced_explicit_nodes);
                  return in_context([&] { return b->recurse(expr, options); });
                },
                py::arg("expr"), py::arg("check_explicit_node") = true,
                py::arg("force_display_recursively") = false,
                py::arg("forced_explicit_nodes") = py::none());
          })
      .def("col", &sg::SqlgBuild::col, py::arg("name"))
      .def(
          "type_for",
          [](const sg::SqlgBuild& b, std::optional<std::string> feature_name) {
            // None arrives as an empty optional, which leaves the choice of feature to the build
            // itself.
            return in_context([&] { return b.type_for(feature_name); });
          },
          py::arg("feature_name") = py::none())
      .def(
          "gto",
          [](const sg::SqlgBuild& b, py::handle expr) {
            // The argument goes through to_value and not expr_arg, so it may be any convertible
            // value and not just an expression.
            return in_context([&] { return b.gto(to_value(expr)); });
          },
          py::arg("expr"))
      .def(
          "inner_exprs",
          [](const sg::SqlgBuild& b, py::handle expr) {
            return in_context([&] {
              // The engine returns a pointer to its vector, so the contents are copied out. Python
              // gets its own list, and changing that list does not alter the engine's one.
              std::vector<dm::ExprPtr> out = *b.inner_exprs(expr_arg(expr));
              return out;
            });
          },
          py::arg("expr"))
      .def(
          "ne", [](const sg::SqlgBuild& b, py::handle expr) { return b.ne(expr_arg(expr)); },
          py::arg("expr"))
      .def_property_readonly("defining_feature_label",
                             [](const sg::SqlgBuild& b) {
                               return in_context([&] { return b.defining_feature_label(); });
                             })
      .def(
          "raise_user_exception",
          [](const sg::SqlgBuild& b, const std::string& code, const std::string& message,
             py::handle extensions) {
            in_context([&] { b.raise_user_exception(code, message, to_value(extensions)); });
          },
          py::arg("code"), py::arg("message"), py::arg("extensions") = py::none())
      .def("__repr__", &sg::SqlgBuild::repr);

  m.def("col", &sg::col, py::arg("name"));
  m.def(
      "_row_field_identifier",
      [](const std::string& name, py::handle base_language) {
        return sg::_row_field_identifier(name, language_arg(base_language));
      },
      py::arg("name"), py::arg("base_language"));
  m.def("identifier_expr", &sg::identifier_expr, py::arg("name"));
  m.def(
      "type_for",
      [](const std::string& feature_name, const sg::SqlgContextPtr& ctx) {
        return in_context([&] { return sg::type_for(feature_name, *ctx); });
      },
      py::arg("feature_name"), py::arg("ctx"));
  m.def(
      "_expr_not_empty", [](const dm::ExprPtr& node) { return sg::_expr_not_empty(*node); },
      py::arg("node"));
  m.def(
      "type_to_sqlglot",
      [](const dm::TypePtr& type_obj, py::handle base_language) {
        return in_context(
            [&] { return sg::type_to_sqlglot(*type_obj, language_arg(base_language)); });
      },
      py::arg("type_obj"), py::arg("base_language"));
  m.def(
      "_dialect_data_type",
      [](py::handle base_language, const std::string& type_sql) {
        return sg::_dialect_data_type(language_arg(base_language), type_sql);
      },
      py::arg("base_language"), py::arg("type_sql"));
  m.def(
      "_literal_to_exp",
      [](const dm::ExprPtr& node, py::handle base_language) {
        return in_context([&] { return sg::_literal_to_exp(*node, language_arg(base_language)); });
      },
      py::arg("node"), py::arg("base_language"));
  m.def(
      "_interval_literal_to_exp",
      [](const dm::ExprPtr& node, py::handle base_language) {
        return sg::_interval_literal_to_exp(*node, language_arg(base_language));
      },
      py::arg("node"), py::arg("base_language"));
  m.def(
      "expr_to_sqlglot",
      [](py::handle node, const NoneOr<sg::SqlgContext>& ctx, std::int64_t layer,
         bool check_explicit_node, bool force_display_recursively,
         py::handle forced_explicit_nodes) {
        // Options and node are converted first, then lowering runs on the plain C++ values. The
        // node is taken as a Value, so this entry also accepts things that are not bound
        // expressions and leaves the decision to the dynamic form.
        sg::LoweringOptions options =
            lowering_options(check_explicit_node, force_display_recursively, forced_explicit_nodes);
        Value v = to_value(node);
        return in_context(
            [&] { return sg::expr_to_sqlglot_dynamic(v, or_null(ctx), layer, options); });
      },
      py::arg("node"), py::arg("ctx"), py::arg("layer") = 0, py::arg("check_explicit_node") = true,
      py::arg("force_display_recursively") = false, py::arg("forced_explicit_nodes") = py::none());
  // Only the public names are listed. The helpers with a leading underscore stay reachable as
  // attributes, but a star import skips them.
  py::list all;
  for (const char* name : {"SqlgBuild", "SqlgContext", "col", "expr_to_sqlglot", "identifier_expr",
                           "type_for", "type_to_sqlglot"})
    all.append(name);
  m.attr("__all__") = all;
}

void bind_render(Binder& binder) {
  binder.module("components.translator.sqlg.dialects");
  // Runs while the bindings are being set up, so the dialects are loaded before Python can ask for
  // a rendering by dialect name.
  sg::load_sqlg_dialects();
  // The registered dialect itself: the library reads it by its name, "datafusion".
  py::module_ datafusion = binder.module("components.translator.sqlg.dialects.datafusion");
  // The class has to be registered before the DataFusion attribute is set below, because pybind11
  // cannot convert an instance of an unknown type.
  py::class_<st::Dialect, std::shared_ptr<st::Dialect>>(datafusion, "SqlDialect")
      .def_property_readonly("name", &st::Dialect::name)
      .def_property_readonly("index_offset",
                             [](const st::Dialect& d) { return d.settings.index_offset; })
      .def("derives_from", &st::Dialect::derives_from, py::arg("other"))
      .def("__repr__", [](const st::Dialect& d) { return "SqlDialect('" + d.name() + "')"; });
  // The shared dialect is const, while the class is bound with a non-const holder, so the cast is
  // needed to hand it over. The binding offers no setters, and it should stay that way: this is
  // the one instance the engine uses, not a copy.
  datafusion.attr("DataFusion") =
      std::const_pointer_cast<st::Dialect>(tarnvale::shared::DataFusion());
  py::module_ m = binder.module("components.translator.sqlg.render");
  // Pretty printing is on by default here, whereas the sql method of a node has it off. The flag
  // can be given only by keyword.
  m.def(
      "sqlglot_expression_to_sql",
      [](const st::NodePtr& expression, const std::string& dialect, bool pretty) {
        return in_context(
            [&] { return sg::sqlglot_expression_to_sql(expression, dialect, pretty); });
      },
      py::arg("expression"), py::arg("dialect"), py::kw_only(), py::arg("pretty") = true);
}

// The whole-query builder runs inside create_query; the host sees its plan type and the assembly
// of a layout's CTEs into one tree.
void bind_create(Binder& binder) {
  py::module_ m = binder.module("components.translator.sqlg.create");
  // No constructor is bound, so Python can read a plan it receives but cannot make one.
  py::class_<sg::SqlgQueryPlan, std::shared_ptr<sg::SqlgQueryPlan>>(m, "SqlgQueryPlan")
      .def_property_readonly("dialect", &sg::SqlgQueryPlan::dialect)
      .def_property_readonly("cte_prefix", &sg::SqlgQueryPlan::cte_prefix)
      .def_property_readonly("query_path", &sg::SqlgQueryPlan::query_path)
      .def_property_readonly("is_root", &sg::SqlgQueryPlan::is_root)
      .def_property_readonly("layout", &sg::SqlgQueryPlan::layout)
      .def_property_readonly("registered",
                             [](const sg::SqlgQueryPlan& p) {
                               // The names are copied into a tuple, which tells the caller that
                               // this is a fixed snapshot and not a view of the plan. A plan with
                               // nothing registered gives an empty tuple.
                               py::tuple names(p.registered().size());
                               for (std::size_t i = 0; i < p.registered().size(); ++i)
                                 names[i] = py::str(p.registered()[i]);
                               return names;
                             })
      .def("__repr__", &sg::SqlgQueryPlan::repr);
  m.def(
      "assemble_layout_tree",
      [](const std::shared_ptr<tr::CteLayout>& layout, const std::string& dialect) {
        return in_context([&] { return sg::assemble_layout_tree(*layout, dialect); });
      },
      py::arg("layout"), py::arg("dialect"));
  m.def(
      "resolve_cte_tokens",
      [](const st::NodePtr& tree, const std::unordered_map<std::string, std::string>& names) {
        // The dictionary has already been copied into a C++ map at this point, so later changes to
        // the Python dictionary have no effect.
        return in_context([&] { return sg::resolve_cte_tokens(tree, names); });
      },
      py::arg("tree"), py::arg("names"));
  m.def(
      "placeholder_names",
      [](const std::shared_ptr<tr::CteLayout>& layout) { return sg::placeholder_names(*layout); },
      py::arg("layout"));
}

void bind_postprocess(Binder& binder) {
  py::module_ m = binder.module("components.translator.sql_text_postprocess");
  // A separate dictionary serves as the globals of the executed source. The helper functions stay
  // there, out of the module's own namespace, and the class keeps the dictionary alive through its
  // methods. The name entry makes the class report this module as its own.
  py::dict scope;
  scope["__name__"] = m.attr("__name__");
  scope["_get_enabled"] = py::cpp_function([] { return tr::_LOG_ENABLED.load(); });
  // The type is tested strictly, because a general conversion would take other values as true or
  // false. Assigning 1 raises a TypeError that ends in "not 'int'".
  scope["_set_enabled"] = py::cpp_function([](py::handle v) {
    if (!PyBool_Check(v.ptr()))
      throw py::type_error("_LOG_ENABLED must be a bool, not '" +
                           py::type::handle_of(v).attr("__name__").cast<std::string>() + "'");
    // After the check the object is one of Python's two bool singletons, so comparing identity
    // with Py_True is enough.
    tr::_LOG_ENABLED.store(v.ptr() == Py_True);
  });
  scope["_get_dir"] = py::cpp_function([] { return tr::_log_dir().string(); });
  // None stores an empty path. Anything else goes through str(), so a string and a pathlib.Path
  // are both accepted; reading the property gives back a string.
  scope["_set_dir"] = py::cpp_function([](py::handle v) {
    tr::set_log_dir(v.is_none() ? std::filesystem::path()
                                : std::filesystem::path(py::str(v).cast<std::string>()));
  });
  py::exec(kPostprocessModule, scope);
  // Python allows a module's class to be changed to a ModuleType subclass. From here on, reads and
  // writes of the two log names go through the properties. This must follow the exec that defines
  // the class.
  m.attr("__class__") = scope["_PostprocessModule"];
  // Python sees only the names of the rules, in the engine's order. The list is a copy, so editing
  // it does not change which rules run.
  py::list rules;
  for (const auto& r : tr::SAFE_OPTIMIZATION_RULES())
    rules.append(r.name);
  m.attr("SAFE_OPTIMIZATION_RULES") = rules;
  m.attr("_COMMENT_RE") = py::module_::import("re").attr("compile")(
      R"(/\*.*?\*/)", py::module_::import("re").attr("DOTALL"));
  m.def(
      "sqlglot_pretty_print",
      [](py::handle language, const std::string& sql) {
        return in_context([&] { return tr::sqlglot_pretty_print(language_arg(language), sql); });
      },
      py::arg("language"), py::arg("sql"));
  m.def(
      "sqlglot_transpile",
      [](py::handle source_language, py::handle target_language, const std::string& sql) {
        return in_context([&] {
          return tr::sqlglot_transpile(language_arg(source_language), language_arg(target_language),
                                       sql);
        });
      },
      py::arg("source_language"), py::arg("target_language"), py::arg("sql"));
  m.def(
      "sqltree_optimize",
      [](py::handle language, const std::string& sql) {
        return in_context([&] { return tr::sqltree_optimize(language_arg(language), sql); });
      },
      py::arg("language"), py::arg("sql"));
  m.def(
      "_dialect_for_language",
      [](py::handle language) {
        return in_context([&] { return tr::_dialect_for_language(language_arg(language)); });
      },
      py::arg("language"));
  m.def("_strip_sql_comments", &tr::_strip_sql_comments, py::arg("sql"));
  m.def(
      "_log_optimization",
      [](const std::string& original, const std::string& optimized, const std::string& dialect,
         std::optional<std::string> error) {
        // An error of None arrives as an empty optional, which keeps "no error" apart from an
        // error with empty text.
        in_context([&] { tr::_log_optimization(original, optimized, dialect, error); });
      },
      py::arg("original"), py::arg("optimized"), py::arg("dialect"), py::arg("error") = py::none());
}

} // namespace

// Nodes come first: the later bindings name the node class in their signatures, and pybind11
// writes a signature's type names when the function is defined, so an unregistered class would
// show up under its raw C++ name.
TV_PYTHON_BINDING(520, bind_sqlg) {
  bind_nodes(binder);
  bind_expr(binder);
  bind_render(binder);
  bind_create(binder);
  bind_postprocess(binder);
}

} // namespace tarnvale::python
