// The `native_syntax` extension module: the records of a parse and ASTBuilder.parse. The module
// converts and forwards; the builder itself is quelm::ASTBuilder.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ast_builder.h"

namespace py = pybind11;

// A parse's list of records reads and is set as a Python list of records, as a plain vector is.
namespace pybind11::detail {
// list_caster converts record by record, so each read from Python makes a new list; appending to
// that list leaves the C++ records as they were, and a change of length has to be assigned back as
// a whole list. The specialization has to stand before the first binding that converts
// NodeRecords, which here is ParseResult.nodes.
template <>
struct type_caster<quelm::NodeRecords> : list_caster<quelm::NodeRecords, quelm::ASTNode> {};
} // namespace pybind11::detail

namespace {

using quelm::ASTBuilder;
using quelm::ASTNode;
using quelm::HiddenToken;
using quelm::ParseError;
using quelm::SourceSpan;

// Member values as Python reads them: plain strings.
std::map<std::string, std::string> plain_texts(const quelm::RecordMap<quelm::SharedText>& values) {
  // The result is a separate std::map, so Python receives a dict in name order, and editing that
  // dict does not reach the node. To change a value, build the full dict and assign it to the
  // property.
  std::map<std::string, std::string> out;
  for (const auto& [name, text] : values) {
    // emplace keeps the entry already present, so if a name came up twice the first text would
    // win.
    out.emplace(name.str(), text.str());
  }
  return out;
}

// Registration order matters for signatures: pybind11 writes them while defining and shows the
// Python name of a type that is already registered. SourceSpan therefore precedes ASTNode and
// HiddenToken, which hold a span, and ParseResult follows the record classes.
void define_module(py::module_& m) {
  // The adjacent literals join into one string at compile time. It tells when this source was
  // compiled, so rebuilding another source of the module does not change it.
  m.attr("__compiled__") = __DATE__ " " __TIME__;

  py::class_<SourceSpan>(m, "SourceSpan")
      .def(py::init<>())
      .def_readwrite("start_line", &SourceSpan::start_line)
      .def_readwrite("start_column", &SourceSpan::start_column)
      .def_readwrite("stop_line", &SourceSpan::stop_line)
      .def_readwrite("stop_column", &SourceSpan::stop_column)
      .def_readwrite("start_index", &SourceSpan::start_index)
      .def_readwrite("stop_index", &SourceSpan::stop_index);

  // The def_property pairs translate between the node's own storage types and plain Python
  // strings, lists and dicts. Containers come out as copies: node.path.append("x") changes a
  // temporary list, while node.path = [...] changes the node. In contrast, span is exposed by
  // reference, so node.span.start_line = 3 writes into the node itself.
  py::class_<ASTNode>(m, "ASTNode")
      .def(py::init<>())
      .def_property(
          "hash", [](const ASTNode& n) { return n.hash.view(); },
          [](ASTNode& n, std::string hash) { n.hash = std::move(hash); })
      .def_property(
          "class_name", [](const ASTNode& n) { return n.class_name.view(); },
          [](ASTNode& n, std::string name) { n.class_name = std::move(name); })
      .def_property(
          "path", [](const ASTNode& n) { return n.path.list(); },
          [](ASTNode& n, const std::vector<std::string>& path) { n.path = quelm::NodePath(path); })
      .def_property(
          "value", [](const ASTNode& n) { return n.value.view(); },
          [](ASTNode& n, std::string value) { n.value = std::move(value); })
      .def_property(
          "method_values", [](const ASTNode& n) { return plain_texts(n.method_values); },
          [](ASTNode& n, const std::map<std::string, std::string>& m) { n.method_values = m; })
      .def_property(
          "attribute_values", [](const ASTNode& n) { return plain_texts(n.attribute_values); },
          [](ASTNode& n, const std::map<std::string, std::string>& m) { n.attribute_values = m; })
      .def_property(
          "method_is_vector", [](const ASTNode& n) { return n.method_is_vector.to_map(); },
          [](ASTNode& n, const std::map<std::string, bool>& m) { n.method_is_vector = m; })
      .def_property(
          "method_is_terminal", [](const ASTNode& n) { return n.method_is_terminal.to_map(); },
          [](ASTNode& n, const std::map<std::string, bool>& m) { n.method_is_terminal = m; })
      .def_property(
          "attribute_is_vector", [](const ASTNode& n) { return n.attribute_is_vector.to_map(); },
          [](ASTNode& n, const std::map<std::string, bool>& m) { n.attribute_is_vector = m; })
      .def_property(
          "attribute_is_terminal",
          [](const ASTNode& n) { return n.attribute_is_terminal.to_map(); },
          [](ASTNode& n, const std::map<std::string, bool>& m) { n.attribute_is_terminal = m; })
      .def_property(
          "parent", [](const ASTNode& n) { return n.parent.view(); },
          [](ASTNode& n, std::string parent) { n.parent = std::move(parent); })
      .def_property(
          "children_order", [](const ASTNode& n) { return n.children_order.list(); },
          [](ASTNode& n, std::vector<std::string> children) {
            // The vector was built from the Python list for this call and belongs to the setter,
            // so it can be moved from; the caller's list is unaffected.
            n.children_order = std::move(children);
          })
      .def_readwrite("span", &ASTNode::span)
      .def_property(
          "leading_comments", [](const ASTNode& n) { return n.leading_comments.items(); },
          [](ASTNode& n, std::vector<std::string> c) { n.leading_comments = std::move(c); })
      .def_property(
          "trailing_comments", [](const ASTNode& n) { return n.trailing_comments.items(); },
          [](ASTNode& n, std::vector<std::string> c) { n.trailing_comments = std::move(c); })
      .def_readwrite("rule_index", &ASTNode::rule_index)
      .def_readwrite("child_count", &ASTNode::child_count)
      .def_property(
          "input_stream", [](const ASTNode& n) { return n.input_stream.view(); },
          [](ASTNode& n, std::string text) { n.input_stream = std::move(text); });

  // A plain data class, not a Python exception: it has no exception base, so it cannot be raised
  // or caught. Errors kept as records are read from ParseResult.errors.
  py::class_<ParseError>(m, "ParseError")
      .def(py::init<>())
      .def_readwrite("code", &ParseError::code)
      .def_readwrite("message", &ParseError::message)
      .def_readwrite("line", &ParseError::line)
      .def_readwrite("column", &ParseError::column)
      .def_readwrite("start_index", &ParseError::start_index)
      .def_readwrite("stop_index", &ParseError::stop_index)
      .def_readwrite("offending_symbol", &ParseError::offending_symbol)
      .def_readwrite("expected_tokens", &ParseError::expected_tokens)
      .def_readwrite("rule_stack", &ParseError::rule_stack);

  py::class_<HiddenToken>(m, "HiddenToken")
      .def(py::init<>())
      .def_readwrite("type", &HiddenToken::type)
      .def_readwrite("text", &HiddenToken::text)
      .def_readwrite("span", &HiddenToken::span)
      .def_readwrite("channel", &HiddenToken::channel);

  // nodes goes through the list caster at the top, so every read of the property walks all records
  // and builds another list. Python code that loops by index should keep the list in a variable
  // first.
  py::class_<ASTBuilder::ParseResult>(m, "ParseResult")
      .def(py::init<>())
      .def_readwrite("nodes", &ASTBuilder::ParseResult::nodes)
      .def_readwrite("warnings", &ASTBuilder::ParseResult::warnings)
      .def_readwrite("errors", &ASTBuilder::ParseResult::errors)
      .def_readwrite("hidden_tokens", &ASTBuilder::ParseResult::hidden_tokens)
      .def_readwrite("trace_output", &ASTBuilder::ParseResult::trace_output);

  // pybind11 does not see C++ default arguments, so the defaults are spelled out here:
  // parse("SELECT 1") runs rule "singleStatement" with trace off and error recovery on. No call
  // guard is given, so the method is entered with the interpreter lock held.
  py::class_<ASTBuilder>(m, "ASTBuilder")
      .def(py::init<>())
      .def("parse", &ASTBuilder::parse, py::arg("input"), py::arg("rule") = "singleStatement",
           py::arg("trace") = false, py::arg("error_recovery") = true,
           "Parse input string using specified grammar rule, optionally with tracing and error "
           "recovery");
}

// The interpreter keeps a pointer to this definition for as long as the module lives, so it needs
// static storage; a local variable in the init function would dangle.
py::module_::module_def native_syntax_def;

} // namespace

// Written out rather than through PYBIND11_MODULE so that the interpreter check accepts 3.13.x
// only (not 3.130) and says which version the module was built for.
extern "C" PYBIND11_EXPORT PyObject* PyInit_native_syntax() {
  const char* version = Py_GetVersion();
  // The test for a digit runs after the first four characters have matched, so index 4 is at worst
  // the terminating null. "3.13.2" has '.' there and passes, "3.130.0" has '0' and is refused, and
  // "3.12.7" already fails the prefix comparison.
  if (std::strncmp(version, "3.13", 4) != 0 || (version[4] >= '0' && version[4] <= '9')) {
    PyErr_Format(PyExc_ImportError,
                 "Interpreter version mismatch: module was compiled for interpreter %s, but the "
                 "interpreter version is incompatible: %s.",
                 "3.13", version);
    // A null return must come with an exception set, as done just above; without one the
    // interpreter would report a SystemError instead of the version message.
    return nullptr;
  }
  // pybind11's shared type registry has to exist before any class is registered, so this precedes
  // define_module.
  PYBIND11_ENSURE_INTERNALS_READY
  auto m = py::module_::create_extension_module("native_syntax", nullptr, &native_syntax_def);
  // A C++ exception must not leave an extern "C" function that the interpreter calls. The macro
  // after the block turns one into a Python ImportError and returns null.
  try {
    define_module(m);
    // create_extension_module leaves one reference besides the one m holds, so the module outlives
    // m and the interpreter takes over the remaining reference.
    return m.ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
}
