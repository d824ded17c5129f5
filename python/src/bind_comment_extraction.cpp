// Bindings of comment extraction (tarnvale._engine.components.parser.comment_extraction): the
// attachment plan and the flat token stream of one native parse, and the token kinds.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "components/parser/comment_extraction.h"
#include "context.h"
#include "convert.h"
#include "registry.h"

namespace tarnvale::python {

namespace {

namespace ps = tarnvale::parser;

// The records of a parse result's list, read for the call.
template <class Record> std::vector<Record> records_arg(py::iterable items, const char* what) {
  std::vector<Record> out;
  for (py::handle item : items) {
    try {
      if (item.is_none())
        throw py::cast_error();
      out.push_back(item.cast<const Record&>());
    } catch (const py::cast_error&) {
      throw py::type_error(std::string("expected the parser's ") + what + " records, not " +
                           py::str(py::type::of(item)).cast<std::string>());
    }
  }
  return out;
}

} // namespace

TV_PYTHON_BINDING(303, bind_comment_extraction) {
  py::module_ m = binder.module("components.parser.comment_extraction");
  m.def(
      "extract_comment_attachments",
      [](py::iterable native_nodes, py::iterable hidden_tokens) {
        auto nodes = records_arg<quelm::ASTNode>(native_nodes, "ASTNode");
        auto hidden = records_arg<quelm::HiddenToken>(hidden_tokens, "HiddenToken");
        return in_context(
            [&] { return to_python_live(ps::extract_comment_attachments(nodes, hidden)); });
      },
      py::arg("native_nodes"), py::arg("hidden_tokens"));
  m.def(
      "extract_comment_tokens",
      [](py::iterable native_nodes, py::iterable hidden_tokens) {
        auto nodes = records_arg<quelm::ASTNode>(native_nodes, "ASTNode");
        auto hidden = records_arg<quelm::HiddenToken>(hidden_tokens, "HiddenToken");
        return in_context(
            [&] { return to_python_live(ps::extract_comment_tokens(nodes, hidden)); });
      },
      py::arg("native_nodes"), py::arg("hidden_tokens"));
  m.def(
      "_hidden_comment_type", [](const std::string& text) { return ps::hidden_comment_type(text); },
      py::arg("text"));
  m.def(
      "_is_directive_comment",
      [](const std::string& text) { return ps::is_directive_comment(text); },
      py::arg("comment_text"));
  m.def("_structural_token_type", &ps::structural_token_type, py::arg("lexer_type"));
  m.def("_dense_span", &ps::dense_span, py::arg("start_line"), py::arg("start_column"),
        py::arg("stop_line"), py::arg("stop_column"), py::arg("start_index"),
        py::arg("stop_index"));
}

} // namespace tarnvale::python
