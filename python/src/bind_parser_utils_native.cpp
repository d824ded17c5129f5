// Bindings of the node operations over the native parser's tree
// (tarnvale._engine.components.parser.utils_native).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "components/parser/antlr/state.h"
#include "components/parser/parser_native.h"
#include "components/parser/utils_native.h"
#include "context.h"
#include "convert.h"
#include "native_nodes.h"
#include "registry.h"

namespace tarnvale::python {

namespace {

namespace ps = tarnvale::parser;

// A record of the native parser held by a value, or none when the object is no such record.
std::optional<value::Value> native_record(py::handle obj) {
  if (obj.is_none())
    return std::nullopt;
  try {
    return ps::native_struct(py::cast<quelm::ASTNode>(obj));
  } catch (const py::cast_error&) {
  }
  try {
    return ps::native_struct(py::cast<quelm::SourceSpan>(obj));
  } catch (const py::cast_error&) {
  }
  try {
    return ps::native_struct(py::cast<quelm::HiddenToken>(obj));
  } catch (const py::cast_error&) {
  }
  try {
    return ps::native_struct(py::cast<quelm::ParseError>(obj));
  } catch (const py::cast_error&) {
  }
  return std::nullopt;
}

// A host value converted for the node search: dicts, lists and tuples walked, the parser's node
// records carried as values that remember the host object they came from; anything else as the
// usual conversion gives it. A container met again inside itself is refused as the search
// refuses one.
class NodeSearch {
public:
  value::Value convert(py::handle obj) {
    if (std::optional<value::Value> record = native_node(obj)) {
      originals_.emplace(record->as_object().get(), py::reinterpret_borrow<py::object>(obj));
      return *record;
    }
    const bool dict = py::isinstance<py::dict>(obj);
    const bool list = py::isinstance<py::list>(obj);
    const bool tuple = py::isinstance<py::tuple>(obj);
    if (!dict && !list && !tuple)
      return to_value(obj);
    if (!open_.insert(obj.ptr()).second)
      throw shared::ApplicationException("CYCLIC-OBJECT",
                                         "The value holds itself: " +
                                             py::cast<std::string>(py::repr(py::type::of(obj))));
    value::Value out;
    if (dict) {
      out = value::Value::dict();
      for (auto [k, v] : py::reinterpret_borrow<py::dict>(obj))
        out.as_dict().set(to_value(k), convert(v));
    } else {
      value::Value::List items;
      for (py::handle item : obj)
        items.push_back(convert(item));
      out = list ? value::Value::list(std::move(items)) : value::Value::tuple(std::move(items));
    }
    open_.erase(obj.ptr());
    return out;
  }
  py::object original(const value::Value& found) const {
    if (found.is_object())
      if (auto it = originals_.find(found.as_object().get()); it != originals_.end())
        return it->second;
    return to_python(found);
  }

private:
  static std::optional<value::Value> native_node(py::handle obj) {
    if (obj.is_none())
      return std::nullopt;
    try {
      return ps::native_struct(py::cast<quelm::ASTNode>(obj));
    } catch (const py::cast_error&) {
      return std::nullopt;
    }
  }
  std::unordered_map<const void*, py::object> originals_;
  std::unordered_set<const void*> open_;
};

// The debug record of a parse's nodes reaches the host as the list of their dictionaries.
py::object node_list_to_python(const std::shared_ptr<value::Object>& object) {
  if (const auto* nodes = dynamic_cast<const ps::NativeNodeList*>(object.get()))
    return to_python(nodes->dicts());
  return py::object();
}
bool node_list_to_value(py::handle, value::Value&) {
  return false;
}

} // namespace

// A node of the native tree as the operations take it: a view of a rebuilt tree or a record of
// the native parser (both borrowed for the call), or a plain key.
parser::ParseNode native_node_arg(py::handle obj) {
  if (obj.is_none())
    return parser::ParseNode();
  if (py::isinstance<py::bool_>(obj))
    return parser::ParseNode(py::cast<bool>(obj));
  if (py::isinstance<py::int_>(obj))
    return parser::ParseNode(py::cast<std::int64_t>(obj));
  if (py::isinstance<py::str>(obj))
    return parser::ParseNode(py::cast<std::string>(obj));
  if (py::isinstance<parser::TreeNode>(obj))
    return py::cast<const parser::TreeNode&>(obj).parse_node();
  if (py::isinstance<parser::TerminalNode>(obj))
    return py::cast<const parser::TerminalNode&>(obj).parse_node();
  if (py::isinstance<parser::ErrorNode>(obj))
    return py::cast<const parser::ErrorNode&>(obj).parse_node();
  if (py::isinstance<parser::ParseNodeValue>(obj))
    return py::cast<const parser::ParseNodeValue&>(obj).node();
  try {
    return parser::ParseNode(&py::cast<const quelm::ASTNode&>(obj));
  } catch (const py::cast_error&) {
    throw py::type_error("not a node of the native tree: " + py::repr(obj).cast<std::string>());
  }
}

TV_PYTHON_BINDING(302, bind_parser_utils_native) {
  py::module_ m = binder.module("components.parser.utils_native");
  register_object_conversion({node_list_to_python, node_list_to_value});
  m.def(
      "get_hash_native",
      [](py::handle ctx) {
        ps::ParseNode node = native_node_arg(ctx);
        return in_context([&] { return ps::get_hash_native(node); });
      },
      py::arg("ctx"));
  m.def(
      "get_text_native",
      [](py::handle ctx, bool escaped) {
        ps::ParseNode node = native_node_arg(ctx);
        return in_context([&] { return ps::get_text_native(node, escaped); });
      },
      py::arg("ctx"), py::arg("escaped") = false);
  m.def(
      "get_class_name_native",
      [](py::handle ctx) {
        ps::ParseNode node = native_node_arg(ctx);
        return in_context([&] { return ps::get_class_name_native(node); });
      },
      py::arg("ctx"));
  m.def(
      "raise_if_feature_used_still_id_native",
      [](py::handle value, const std::vector<std::string>& issued) {
        if (!py::isinstance<py::str>(value))
          throw shared::ApplicationException(
              "VALUE-MUST-BE-STR", "value=" + py::cast<std::string>(py::repr(value)) +
                                       " must be a str, not type(value)=" +
                                       py::cast<std::string>(py::repr(py::type::of(value))));
        return in_context([&] {
          return ps::raise_if_feature_used_still_id_native(
              py::cast<std::string>(value), ps::IssuedIds(issued.begin(), issued.end()));
        });
      },
      py::arg("value"), py::arg("issued") = std::vector<std::string>{});
  m.def(
      "_cc", [](const std::vector<std::string>& arr) { return ps::cc(arr); }, py::arg("arr"));
  m.def(
      "_is_native_struct",
      [](py::handle obj) {
        std::optional<value::Value> record = native_record(obj);
        return ps::_is_native_struct(record ? *record : to_value(obj));
      },
      py::arg("obj"));
  m.def(
      "find_ast_nodes",
      [](py::handle obj, const std::string& path) {
        // The value searched holds the host's own nodes; each found one is handed back as the
        // object the caller put in, not a copy.
        NodeSearch search;
        value::Value searched = search.convert(obj);
        auto found = in_context([&] { return ps::find_ast_nodes(searched, path); });
        py::list out;
        for (const auto& [where, node] : found)
          out.append(py::make_tuple(where, search.original(node)));
        return out;
      },
      py::arg("obj"), py::arg("path") = "");
  m.def(
      "ast_node_to_dict",
      [](py::handle node) {
        std::optional<value::Value> record = native_record(node);
        if (!record)
          throw py::type_error("not a record of the native parser: " +
                               py::repr(node).cast<std::string>());
        return to_python(ps::ast_node_to_dict(*record));
      },
      py::arg("node"));
}

} // namespace tarnvale::python
