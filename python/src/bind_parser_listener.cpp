// Bindings of the statement listener and what it works with: the node-operation adapters
// (components.parser.parser_contexts), the listener's store (components.parser.antlr.state) and
// the listener itself (components.parser.antlr.CustomQuelmListener).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/parser/antlr/CustomQuelmListener.h"
#include "components/parser/antlr/state.h"
#include "components/parser/parser_contexts.h"
#include "context.h"
#include "convert.h"
#include "native_nodes.h"
#include "registry.h"
#include "shared/better_enum.h"

namespace tarnvale::python {

namespace {

namespace ps = tarnvale::parser;

// Adds the same four node operations to either adapter class, so the host can swap InterpContexts
// and NativeContexts without changing a call. A new adapter must be default constructible and
// offer these operations as const methods, since each lambda receives a const Adapter&.
template <class Adapter, class Class> void adapter_methods(Class& cls) {
  cls.def(py::init<>())
      .def(
          "get_class_name",
          [](const Adapter& a, py::handle ctx) {
            // The Python handle becomes an engine node before in_context is entered, so an
            // argument that cannot be converted raises without the adapter being called. The other
            // node operations in this file keep the same order.
            ps::ParseNode node = native_node_arg(ctx);
            return in_context([&] { return a.get_class_name(node); });
          },
          py::arg("ctx"))
      .def(
          "get_hash",
          [](const Adapter& a, py::handle ctx) {
            ps::ParseNode node = native_node_arg(ctx);
            return in_context([&] { return a.get_hash(node); });
          },
          py::arg("ctx"))
      .def(
          "get_text",
          [](const Adapter& a, py::handle ctx, bool escaped) {
            ps::ParseNode node = native_node_arg(ctx);
            return in_context([&] { return a.get_text(node, escaped); });
          },
          py::arg("ctx"), py::arg("escaped") = false)
      .def(
          "raise_if_feature_used_still_id",
          [](const Adapter& a, const std::string& value, const std::vector<std::string>& issued) {
            return in_context([&] {
              return a.raise_if_feature_used_still_id(value,
                                                      ps::IssuedIds(issued.begin(), issued.end()));
            });
          },
          py::arg("value"), py::arg("issued") = std::vector<std::string>{});
}

// A key of the listener's store: a member of the host's AntlrSetValueEnum, nothing else.
ps::AntlrSetValueEnum store_key(py::handle context) {
  // A missing class has to be tested first, because isinstance against None raises Python's own
  // error. In this order a missing class and a wrong argument both end in the same type_error,
  // which shows what was passed.
  py::object cls = python_enum("AntlrSetValueEnum");
  if (cls.is_none() || !py::isinstance(context, cls))
    throw py::type_error("AntlrSetValueEnum member expected, got " +
                         py::cast<std::string>(py::repr(context)));
  // The member crosses by its name, not its value, so the Python values may differ from the C++
  // numbering. The names must agree on both sides: a member renamed on one side only cannot be
  // matched here.
  return shared::from_name<ps::AntlrSetValueEnum>(py::cast<std::string>(context.attr("name")));
}

} // namespace

TV_PYTHON_BINDING(304, bind_parser_listener) {
  py::module_ contexts = binder.module("components.parser.parser_contexts");
  // The base comes before the two adapters because pybind11 needs a known base when a derived
  // class is declared. All three use a shared_ptr holder, which lets either adapter be passed
  // where a shared ParserContexts is taken, as in the store and the listeners below.
  py::class_<ps::ParserContexts, std::shared_ptr<ps::ParserContexts>>(contexts, "ParserContexts");
  py::class_<ps::InterpContexts, ps::ParserContexts, std::shared_ptr<ps::InterpContexts>> interp(
      contexts, "InterpContexts");
  adapter_methods<ps::InterpContexts>(interp);
  py::class_<ps::NativeContexts, ps::ParserContexts, std::shared_ptr<ps::NativeContexts>> native(
      contexts, "NativeContexts");
  adapter_methods<ps::NativeContexts>(native);

  py::module_ state = binder.module("components.parser.antlr.state");
  py::class_<ps::GlobalListenerState, std::shared_ptr<ps::GlobalListenerState>>(
      state, "GlobalListenerState")
      .def(py::init([](py::object actions, std::shared_ptr<ps::ParserContexts> contexts) {
             return std::make_shared<ps::GlobalListenerState>(
                 actions.is_none() ? value::Value() : to_value(actions), std::move(contexts));
           }),
           py::arg("actions") = py::none(), py::arg("parser_rule_contexts") = nullptr)
      .def_property_readonly("parser_rule_contexts",
                             [](const ps::GlobalListenerState& s) {
                               // The store keeps its contexts as a pointer to const, while the
                               // registered holder is non-const, so the const is dropped to return
                               // them. The adapter is shared, not copied, and its methods bound
                               // above are const.
                               return std::const_pointer_cast<ps::ParserContexts>(
                                   s.parser_rule_contexts);
                             })
      // The store's own mappings: what the host writes there the listener reads.
      .def_property_readonly(
          "values", [](const ps::GlobalListenerState& s) { return to_python_live(s.values); })
      .def("init_values", &ps::GlobalListenerState::init_values)
      .def(
          "add_action",
          [](ps::GlobalListenerState& s, py::object action, std::int64_t query_num) {
            s.add_action(to_value(action), query_num);
          },
          py::arg("action"), py::arg("query_num") = 0)
      .def("get_actions",
           [](const ps::GlobalListenerState& s) { return to_python_live(s.get_actions()); })
      .def(
          "get_hash",
          [](const ps::GlobalListenerState& s, py::handle node) {
            ps::ParseNode n = native_node_arg(node);
            return in_context([&] { return s.get_hash(n); });
          },
          py::arg("node"))
      .def(
          "get_text",
          [](const ps::GlobalListenerState& s, py::handle node, bool escaped) {
            ps::ParseNode n = native_node_arg(node);
            return in_context([&] { return s.get_text(n, escaped); });
          },
          py::arg("node"), py::arg("escaped") = false)
      .def(
          "get_class_name",
          [](const ps::GlobalListenerState& s, py::handle node) {
            ps::ParseNode n = native_node_arg(node);
            return in_context([&] { return s.get_class_name(n); });
          },
          py::arg("node"))
      .def(
          "raise_if_feature_used_still_id",
          [](const ps::GlobalListenerState& s, const std::string& value) {
            return in_context([&] { return s.raise_if_feature_used_still_id(value); });
          },
          py::arg("value"))
      // The store's recording rules, on the store itself: what they return is the stored value.
      .def(
          "set_value",
          [](ps::GlobalListenerState& s, py::handle context, py::handle feature_value,
             std::optional<std::string> feature_hash) {
            // The key is resolved before the value is converted, and both before the store is
            // touched, so a context that is not an enum member leaves the store as it was.
            const ps::AntlrSetValueEnum key = store_key(context);
            value::Value v = to_value(feature_value);
            // The value is moved out inside a lambda that captured it by reference, so that lambda
            // may run only once. The host gets None back and reads the outcome with get_value or
            // through values.
            in_context([&] { s.set_value(key, std::move(v), feature_hash); });
          },
          py::arg("context"), py::arg("feature_value"), py::arg("feature_hash") = py::none())
      .def(
          "drop_value",
          [](ps::GlobalListenerState& s, py::handle context,
             std::optional<std::string> feature_hash) {
            const ps::AntlrSetValueEnum key = store_key(context);
            return to_python_live(in_context([&] { return s.drop_value(key, feature_hash); }));
          },
          py::arg("context"), py::arg("feature_hash") = py::none())
      .def(
          "get_value",
          [](const ps::GlobalListenerState& s, py::handle context,
             std::optional<std::string> feature_hash, py::handle default_value) {
            const ps::AntlrSetValueEnum key = store_key(context);
            // The default is converted on every call, even when the key has a value. If it is
            // used, it returns through to_python_live, so the host should not count on getting the
            // identical object.
            value::Value fallback = to_value(default_value);
            return to_python_live(
                in_context([&] { return s.get_value(key, feature_hash, fallback); }));
          },
          py::arg("context"), py::arg("feature_hash") = py::none(),
          py::arg("default_value") = py::none())
      .def(
          "get_values",
          [](const ps::GlobalListenerState& s, py::handle context, py::handle default_value) {
            const ps::AntlrSetValueEnum key = store_key(context);
            value::Value fallback = to_value(default_value);
            return to_python_live(in_context([&] { return s.get_values(key, fallback); }));
          },
          py::arg("context"), py::arg("default_value") = py::none());

  // A node held by a stored value: equal to another exactly when both hold the same node. It
  // points into the tree it came from, so the node it was made of is kept alive with it.
  py::class_<ps::ParseNodeValue, std::shared_ptr<ps::ParseNodeValue>>(state, "ParseNodeValue")
      .def("__repr__", &ps::ParseNodeValue::repr)
      .def("__eq__",
           [](const ps::ParseNodeValue& a, py::handle b) {
             // The type test comes first, as the cast throws for other objects; comparing with a
             // string or None therefore gives False. The __hash__ that follows is needed as well,
             // because pybind11 makes a class with __eq__ alone unhashable.
             return py::isinstance<ps::ParseNodeValue>(b) &&
                    a.equals(py::cast<const ps::ParseNodeValue&>(b));
           })
      .def("__hash__", &ps::ParseNodeValue::hash)
      .def_property_readonly("type_name", &ps::ParseNodeValue::type_name);
  state.def(
      "node_to_value",
      [](py::handle node) {
        py::object out = to_python(ps::node_to_value(native_node_arg(node)));
        // With this tie a host may drop the node right after the call and still use the value,
        // because the node lives until the value is collected. The test matters for other results
        // too: for a plain string or number pybind11 would need a weak reference, which those
        // types do not support, and the call would raise.
        if (py::isinstance<ps::ParseNodeValue>(out))
          py::detail::keep_alive_impl(out, node);
        return out;
      },
      py::arg("node"));

  py::module_ listener = binder.module("components.parser.antlr.CustomQuelmListener");
  py::class_<ps::CustomQuelmListener, std::shared_ptr<ps::CustomQuelmListener>>(
      listener, "CustomQuelmListener")
      .def(py::init([](std::shared_ptr<ps::GlobalListenerState> global_state,
                       std::shared_ptr<ps::TarnvaleDebuggerSink> antlr_debugger, py::object trace,
                       bool debug_mode, std::shared_ptr<ps::ParserContexts> contexts,
                       bool user_wrote_bind_sql) {
             // The argument is accepted only as None, because the trace is a vector made fresh for
             // each listener further down; any other object raises instead of being silently
             // ignored.
             if (!trace.is_none())
               throw py::type_error("antlr_trace: the listener keeps its own trace; pass None");
             // pybind11 passes None for a shared_ptr as a null pointer, so a required argument can
             // still be missing here. The check has to stand before the next step, which reads
             // through global_state.
             if (!global_state || !antlr_debugger)
               throw py::type_error("global_state and antlr_debugger are required");
             // Without contexts of its own the listener takes those of the store, so both work
             // through the same adapter. This must happen before global_state is moved away in the
             // lambda below.
             if (!contexts)
               contexts =
                   std::const_pointer_cast<ps::ParserContexts>(global_state->parser_rule_contexts);
             return in_context([&] {
               return std::make_shared<ps::CustomQuelmListener>(
                   std::move(global_state), std::move(antlr_debugger),
                   std::make_shared<std::vector<std::string>>(), debug_mode, std::move(contexts),
                   user_wrote_bind_sql);
             });
           }),
           py::kw_only(), py::arg("global_state"), py::arg("antlr_debugger"),
           py::arg("antlr_trace") = py::none(), py::arg("debug_mode") = false,
           py::arg("parser_rule_contexts") = nullptr, py::arg("user_wrote_bind_sql") = false)
      .def_readonly("query_num", &ps::CustomQuelmListener::query_num)
      .def_readonly("select_query_nesting_level",
                    &ps::CustomQuelmListener::select_query_nesting_level)
      .def_property_readonly("global_state",
                             [](const ps::CustomQuelmListener& l) { return l.global_state; })
      .def_readwrite("global_path", &ps::CustomQuelmListener::global_path)
      .def_property_readonly(
          "global_nodes",
          [](const ps::CustomQuelmListener& l) { return to_python_live(l.global_nodes); })
      // The walk's steps, for a host that walks the tree itself: every rule's entry and exit,
      // and the callbacks of the rules the listener handles (enterSelectQuery, exitCast, ...).
      .def(
          "enterEveryRule",
          [](ps::CustomQuelmListener& l, const ps::TreeNode& ctx) {
            // The hook takes its node by reference, which makes pybind11 refuse None with a
            // TypeError before the lambda runs, so there is no null test here.
            in_context([&] { l.enterEveryRule(ctx); });
          },
          py::arg("ctx"))
      .def(
          "exitEveryRule",
          [](ps::CustomQuelmListener& l, const ps::TreeNode& ctx) {
            in_context([&] { l.exitEveryRule(ctx); });
          },
          py::arg("ctx"))
      .def(
          "visitTerminal",
          [](ps::CustomQuelmListener& l, const ps::TerminalNode& node) {
            in_context([&] { l.visitTerminal(node); });
          },
          py::arg("node"))
      .def("__getattr__",
           [](const std::shared_ptr<ps::CustomQuelmListener>& l,
              const std::string& name) -> py::object {
             // Python comes here only after its normal lookup has failed, so enterEveryRule,
             // exitEveryRule and the other bound names do not pass through this code.
             const bool enter = name.starts_with("enter");
             const bool exit = !enter && name.starts_with("exit");
             // The prefix is cut by its length, 5 or 4: enterSelectQuery gives SelectQuery and
             // exitCast gives Cast. A name with neither prefix stays whole but is not looked up,
             // since callbacks is then null.
             const std::string rule = name.substr(enter ? 5 : exit ? 4 : 0);
             const auto* callbacks = enter || exit ? l->rule_callbacks(rule) : nullptr;
             const ps::NativeWalkListener::RuleCallback* callback =
                 callbacks ? (enter ? &callbacks->enter : &callbacks->exit) : nullptr;
             // A rule may be unknown, or known with the wanted callback unset; both cases end
             // here. The error must be an AttributeError, because hasattr and getattr with a
             // default treat only that one as an absent attribute.
             if (!callback || !*callback)
               throw py::attribute_error("'CustomQuelmListener' object has no attribute '" + name +
                                         "'");
             // The function holds the listener by shared_ptr and a copy of the callback, so a host
             // may keep it after dropping the listener. Each access builds a new function, so two
             // reads of one name do not give the same object.
             return py::cpp_function(
                 [l, fn = *callback](const ps::TreeNode& ctx) { in_context([&] { fn(*l, ctx); }); },
                 py::arg("ctx"));
           });

  // The trace listener: every rule, terminal and error node of a walk written to its sink.
  py::class_<ps::DebugListener, std::shared_ptr<ps::DebugListener>>(listener, "DebugListener")
      .def(py::init([](std::shared_ptr<ps::TarnvaleDebuggerSink> antlr_debugger,
                       std::shared_ptr<ps::ParserContexts> contexts) {
             return in_context([&] {
               return std::make_shared<ps::DebugListener>(std::move(antlr_debugger),
                                                          std::move(contexts));
             });
           }),
           py::arg("antlr_debugger"), py::arg("parser_rule_contexts") = nullptr)
      .def_readonly("antlr_debugger", &ps::DebugListener::antlr_debugger)
      .def_readwrite("global_path", &ps::DebugListener::global_path)
      .def_property_readonly(
          "global_nodes", [](const ps::DebugListener& l) { return to_python_live(l.global_nodes); })
      .def("write_log", &ps::DebugListener::write_log, py::arg("log"))
      .def(
          "enterEveryRule",
          [](ps::DebugListener& l, const ps::TreeNode& ctx) {
            in_context([&] { l.enterEveryRule(ctx); });
          },
          py::arg("ctx"))
      .def(
          "exitEveryRule",
          [](ps::DebugListener& l, const ps::TreeNode& ctx) {
            in_context([&] { l.exitEveryRule(ctx); });
          },
          py::arg("ctx"))
      .def(
          "visitTerminal",
          [](ps::DebugListener& l, const ps::TerminalNode& node) {
            in_context([&] { l.visitTerminal(node); });
          },
          py::arg("node"))
      .def(
          "get_ctx_attributes",
          [](const ps::DebugListener& l, const ps::TreeNode& ctx) {
            return to_python(in_context([&] { return l.get_ctx_attributes(ctx); }));
          },
          py::arg("ctx"));
}

} // namespace tarnvale::python
