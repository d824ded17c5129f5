// Bindings of the CTE layout (tarnvale._engine.components.translator.cte_layout).
//
// A layout and its nodes are the engine's own objects: the node table, the registration order,
// the placeholder map and the name counters come out as live views, so a host that marks a node
// absorbed or adds an alias changes the layout the engine assembles. The set of handed-out tokens
// is kept by the layout alone and comes out as a frozenset. Positions of the parenthesis scanner
// are counted in characters, as Python counts them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>

#include "components/translator/cte_layout.h"
#include "context.h"
#include "convert.h"
#include "registry.h"
#include "shared/enums.h"

namespace tarnvale::python {

namespace {

namespace tr = tarnvale::translator;
using value::Value;

// Only None means absent; an empty str is still a value and is passed on as one. Anything that
// isn't text fails in the cast.
std::optional<std::string> optional_text(py::handle obj) {
  if (obj.is_none())
    return std::nullopt;
  return obj.cast<std::string>();
}

// The way back from optional_text. Both arms are made py::object because str and none are
// unrelated types and the conditional needs a common one.
py::object text_or_none(const std::optional<std::string>& s) {
  return s ? py::object(py::str(*s)) : py::object(py::none());
}

// The list is new on each call, but its items share ownership with the engine's nodes, so changing
// a node through the list changes the node in the layout.
py::list node_list(const std::vector<tr::CTENodePtr>& nodes) {
  py::list out;
  for (const auto& n : nodes)
    out.append(py::cast(n));
  return out;
}

// Byte offset of character `index` of UTF-8 text, or none when it lies outside.
std::optional<std::size_t> byte_offset(const std::string& s, std::int64_t index) {
  // Negative positions are outside the text here; they don't count from the end.
  if (index < 0)
    return std::nullopt;
  std::size_t i = 0;
  // At the start of each round, i stands on the first byte of character c, or at the end of the
  // text. In "aé(" the bytes are a at 0, é at 1 and 2, ( at 3, so index 2 gives offset 3.
  for (std::int64_t c = 0; c < index; ++c) {
    // Text ran out before the wanted character. An index equal to the character count still
    // succeeds, because the check comes before a step and not after the last one.
    if (i >= s.size())
      return std::nullopt;
    ++i;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are skipped together with its
    // first byte. The cast to unsigned char keeps the mask test free of sign extension.
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
      ++i;
  }
  return i;
}

// Undoes byte_offset by counting the bytes before offset that start a character. In "aé(" offset 3
// has a and the first byte of é before it, which gives 2. An offset beyond the end counts the
// whole text.
std::int64_t char_index(const std::string& s, std::size_t offset) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < offset && i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
      ++n;
  return n;
}

// These names serve both as Python attribute names and as keys for getattr and setattr, so they
// must match what CTENode understands. They are string literals, which lets the property closures
// keep the bare pointers.
const char* const kNodeFields[] = {"name",         "sql_body", "depends_on", "cte_type",
                                   "grain",        "depth",    "query_path", "feature_name",
                                   "is_recursive", "absorbed"};

void bind_cte_layout(py::module_ m) {
  // The shared_ptr holder lets Python and a layout own the same node together, whichever of them
  // lets go first.
  py::class_<tr::CTENode, std::shared_ptr<tr::CTENode>> node(m, "CTENode");
  node.doc() = "One CTE in the flat plan.";
  // The default for cte_type is converted once while the class is being bound, so enum conversion
  // to Python must already work at that moment. An explicit None is accepted too and becomes an
  // empty Value, not the default.
  node.def(
      py::init([](std::string name, std::string sql_body, py::handle depends_on,
                  py::handle cte_type, py::handle grain, std::int64_t depth, std::string query_path,
                  py::handle feature_name, bool is_recursive, bool absorbed) {
        return std::make_shared<tr::CTENode>(
            std::move(name), std::move(sql_body), to_value(depends_on),
            cte_type.is_none() ? Value() : to_value(cte_type), optional_text(grain), depth,
            std::move(query_path), optional_text(feature_name), is_recursive, absorbed);
      }),
      py::arg("name"), py::arg("sql_body"), py::arg("depends_on") = py::none(),
      py::arg("cte_type") = to_python(shared::to_value(shared::CteTypeEnum::STANDARD)),
      py::arg("grain") = py::none(), py::arg("depth") = 0, py::arg("query_path") = "",
      py::arg("feature_name") = py::none(), py::arg("is_recursive") = false,
      py::arg("absorbed") = false);
  // One getter and setter pair per listed field, both going through the engine's access by name.
  // The getter uses to_python_live, so a container read from a node is the node's own and not a
  // copy.
  for (const char* field : kNodeFields)
    node.def_property(
        field, [field](const tr::CTENode& n) { return to_python_live(*n.getattr(field)); },
        [field](tr::CTENode& n, py::handle v) { n.setattr(field, to_value(v)); });
  // The tree the syntax-tree emitter registered with the body (the node itself), or None.
  node.def_property_readonly("sql_tree",
                             [](const tr::CTENode& n) { return to_python_live(n.sql_tree); });
  node.def("__repr__", &tr::CTENode::repr);
  // For another type it returns NotImplemented, not False, so Python can ask the other operand; if
  // that fails as well, == ends up False without an error.
  node.def("__eq__", [](const tr::CTENode& a, py::handle b) -> py::object {
    if (!py::isinstance<tr::CTENode>(b))
      return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(a.equals(b.cast<const tr::CTENode&>()));
  });
  // Nodes compare by content and can be changed, so a hash could go stale; with None here, Python
  // refuses them as dict keys and set members.
  node.attr("__hash__") = py::none();

  // Layouts are held by shared_ptr as well, which the object conversion at the end of this part
  // relies on to hand out the same layout without copying it.
  py::class_<tr::CteLayout, std::shared_ptr<tr::CteLayout>> layout(m, "CteLayout");
  layout.def(py::init([] { return std::make_shared<tr::CteLayout>(); }))
      .def_property_readonly("nodes",
                             [](const tr::CteLayout& l) { return to_python_live(l.nodes()); })
      .def_property_readonly("_nodes",
                             [](const tr::CteLayout& l) { return to_python_live(l.nodes()); })
      .def_property_readonly(
          "_insertion_order",
          [](const tr::CteLayout& l) { return to_python_live(l.insertion_order()); })
      .def_property_readonly(
          "_placeholder_to_name",
          [](const tr::CteLayout& l) { return to_python_live(l.placeholder_to_name()); })
      .def_property_readonly(
          "_name_counters",
          [](const tr::CteLayout& l) { return to_python_live(l.name_counters()); })
      .def_property_readonly("_placeholders_emitted",
                             [](const tr::CteLayout& l) {
                               // Rebuilt from the engine's set on each read, so a frozenset taken
                               // earlier does not show tokens handed out afterwards.
                               py::list items;
                               for (const auto& t : l.placeholders_emitted().as_set().items())
                                 items.append(py::str(t.as_str()));
                               return py::frozenset(items);
                             })
      .def("resolve_name", &tr::CteLayout::resolve_name, py::arg("base"))
      .def(
          "placeholder",
          [](tr::CteLayout& l, const std::string& cte_prefix, py::handle layer,
             py::handle sub_name) {
            // The layer stays a dynamic value and is not forced to an integer here; a sub_name of
            // None reaches the engine as no value.
            return l.placeholder(cte_prefix, to_value(layer), optional_text(sub_name));
          },
          py::arg("cte_prefix"), py::arg("layer"), py::arg("sub_name") = py::none())
      .def(
          "register_cte",
          [](tr::CteLayout& l, const std::string& placeholder, std::string body,
             py::handle depends_on, py::handle cte_type, py::handle feature_name,
             std::string query_path, bool is_recursive) {
            // body and query_path were taken by value so that they can be moved on, which spares a
            // second copy of what may be a long SQL text.
            return l.register_cte(placeholder, std::move(body), to_value(depends_on),
                                  to_value(cte_type), optional_text(feature_name),
                                  std::move(query_path), is_recursive);
          },
          py::arg("placeholder"), py::arg("body"), py::arg("depends_on") = py::none(),
          py::arg("cte_type") = to_python(shared::to_value(shared::CteTypeEnum::STANDARD)),
          py::arg("feature_name") = py::none(), py::arg("query_path") = "",
          py::arg("is_recursive") = false)
      .def("register", &tr::CteLayout::register_node, py::arg("node"))
      .def("claim_cte_prefix", &tr::CteLayout::claim_cte_prefix, py::arg("cte_prefix"))
      .def("get_terminal_cte",
           [](const tr::CteLayout& l) { return text_or_none(l.get_terminal_cte()); })
      .def(
          "get_nodes_by_query_path",
          [](const tr::CteLayout& l, const std::string& path) {
            return node_list(l.get_nodes_by_query_path(path));
          },
          py::arg("path"))
      .def("topological_sort_depth_first",
           [](const tr::CteLayout& l) { return node_list(l.topological_sort_depth_first()); })
      .def(
          "assemble",
          [](const tr::CteLayout& l, py::handle final_cte, bool debug_mode) {
            // With final_cte left at None, the engine gets an empty optional and has to choose the
            // final select by its own rule.
            return l.assemble(optional_text(final_cte), debug_mode);
          },
          py::arg("final_cte") = py::none(), py::arg("debug_mode") = false)
      .def("replace_placeholders", &tr::CteLayout::replace_placeholders, py::arg("sql"))
      .def(
          "assemble_flat",
          [](const tr::CteLayout& l, bool debug_mode) {
            // Runs inside in_context, which assemble above does not.
            return in_context([&] { return l.assemble_flat(debug_mode); });
          },
          py::arg("debug_mode") = false)
      .def("explain", &tr::CteLayout::explain)
      .def(
          "last_non_final_name",
          [](const tr::CteLayout& l, const std::string& query_path) {
            // None comes back when the engine finds no such name, so test for None before using
            // the result.
            return text_or_none(l.last_non_final_name(query_path));
          },
          py::arg("query_path"))
      .def(
          "last_non_final_placeholder",
          [](const tr::CteLayout& l, const std::string& query_path) {
            return text_or_none(l.last_non_final_placeholder(query_path));
          },
          py::arg("query_path"))
      .def("__len__", &tr::CteLayout::size)
      .def("__contains__",
           [](const tr::CteLayout& l, py::handle name) { return *l.contains(to_value(name)); });

  // A plain dict built once from the engine's map; changing it in Python has no effect on the
  // names the engine makes.
  py::dict prefixes;
  for (const auto& [kind, prefix] : tr::type_prefix_map())
    prefixes[to_python(shared::to_value(kind))] = py::str(std::string(prefix));
  m.attr("type_prefix_map") = prefixes;
  m.def(
      "compute_semantic_cte_name",
      [](py::handle cte_type, py::handle feature_name, std::optional<std::int64_t> layer) {
        // The type goes through cte_type_of, so the caller may pass what to_value and that
        // function accept, while layer must be an integer or None.
        return tr::compute_semantic_cte_name(tr::cte_type_of(to_value(cte_type)),
                                             optional_text(feature_name), layer);
      },
      py::arg("cte_type"), py::arg("feature_name") = py::none(), py::arg("layer") = py::none());
  m.def("_sanitize_cte_name", &tr::_sanitize_cte_name, py::arg("name"));
  m.def(
      "_placeholder_to_legacy_cte_name",
      [](const std::string& placeholder) {
        return text_or_none(tr::_placeholder_to_legacy_cte_name(placeholder));
      },
      py::arg("placeholder"));
  m.def(
      "extract_cte_body",
      [](const std::string& cte_sql, py::handle target_name) {
        return tr::extract_cte_body(cte_sql, optional_text(target_name));
      },
      py::arg("cte_sql"), py::arg("target_name") = py::none());
  m.def(
      "_find_matching_sql_paren",
      [](const std::string& sql, std::int64_t open_paren_pos) -> std::int64_t {
        // The scanner counts bytes and Python counts characters, so the position is translated on
        // the way in and again on the way out.
        auto offset = byte_offset(sql, open_paren_pos);
        // A position outside the text gives -1 without calling the scanner, the same answer as for
        // a parenthesis with no partner.
        if (!offset)
          return -1;
        const std::int64_t close =
            tr::_find_matching_sql_paren(sql, static_cast<std::int64_t>(*offset));
        // For "é(a)" and position 1, the byte offset is 2, the scanner's match is at byte 4, and
        // the answer is character 3. The sign is tested before the cast, so a failed search stays
        // -1.
        return close < 0 ? -1 : char_index(sql, static_cast<std::size_t>(close));
      },
      py::arg("sql"), py::arg("open_paren_pos"));
}

// Maps an engine object to its Python class by its dynamic type. The result shares ownership with
// the engine; an empty py::object, which is not None, signals that the object is neither a layout
// nor a node.
py::object layout_object_to_python(const std::shared_ptr<value::Object>& object) {
  if (auto l = std::dynamic_pointer_cast<tr::CteLayout>(object))
    return py::cast(l);
  if (auto n = std::dynamic_pointer_cast<tr::CTENode>(object))
    return py::cast(n);
  return py::object();
}

// The opposite direction. The return value says whether obj was recognised, and out is written
// only in that case, so a false result leaves the caller's value as it was.
bool layout_object_to_value(py::handle obj, Value& out) {
  if (py::isinstance<tr::CteLayout>(obj)) {
    out = Value(py::cast<std::shared_ptr<tr::CteLayout>>(obj));
    return true;
  }
  if (py::isinstance<tr::CTENode>(obj)) {
    out = Value(py::cast<std::shared_ptr<tr::CTENode>>(obj));
    return true;
  }
  return false;
}

} // namespace

// The classes must be bound before the conversion pair is registered and used, because py::cast
// and isinstance on these types need pybind11 to know them. The install step comes ahead of both.
TV_PYTHON_BINDING(530, bind_cte_layout) {
  tr::install_cte_layout();
  bind_cte_layout(binder.module("components.translator.cte_layout"));
  register_object_conversion({layout_object_to_python, layout_object_to_value});
}

} // namespace tarnvale::python
