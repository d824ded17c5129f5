// Bindings of comment extraction (tarnvale._engine.components.parser.comment_extraction): the
// attachment plan and the flat token stream of one native parse, and the token kinds.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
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
  // The result owns copies of the records, so later changes to the Python list, or its release,
  // don't reach the engine call that uses the vector.
  std::vector<Record> out;
  // Walks the iterable once, which uses up a generator. An empty iterable gives an empty vector
  // and no error.
  for (py::handle item : items) {
    // The try block sits inside the loop, so the handler still knows which item failed and can
    // name its type.
    try {
      // None is turned into a cast_error by hand, so it takes the same way to the readable message
      // as an item of a wrong type.
      if (item.is_none())
        throw py::cast_error();
      // The cast yields a reference into the Python object; push_back makes the copy.
      out.push_back(item.cast<const Record&>());
    } catch (const py::cast_error&) {
      // Replaces pybind11's general cast failure with a TypeError. With what = "ASTNode" and an
      // int in the list, the text reads: expected the parser's ASTNode records, not <class 'int'>.
      throw py::type_error(std::string("expected the parser's ") + what + " records, not " +
                           py::str(py::type::of(item)).cast<std::string>());
    }
  }
  return out;
}

// The node index of one parse with the node list it points into, and the host's own node
// objects, so that `by_hash` hands back the objects the caller passed.
struct HostNodeIndex {
  // Backing store for the pointers in index.by_hash. It must not grow, shrink or be replaced once
  // the index is built, and copying this struct would leave the copy's pointers aimed at the first
  // one's vector.
  std::vector<quelm::ASTNode> nodes;
  // Runs parallel to nodes: entry k is the Python object that nodes[k] was copied from. The
  // by_hash property relies on equal order and length.
  py::list originals;
  // Built last, from the nodes member of the same object.
  ps::NodeIndex index;
};

// Fixes the record type and the word used in the error message for the functions that take a token
// stream. Each call copies the whole stream.
std::vector<ps::ParseToken> tokens_arg(py::iterable items) {
  return records_arg<ps::ParseToken>(items, "ParseToken");
}

// Builds the text from the record's own dict, so a field added to to_dict shows up here too. The
// shape is the class name around a Python dict, as in ParseToken({...}).
template <class Record> std::string record_repr(const char* name, const Record& r) {
  return std::string(name) + "(" + py::cast<std::string>(py::repr(to_python(r.to_dict()))) + ")";
}

// Registers the Python classes of the records. Their fields are read-only, so a record cannot be
// altered from Python after it was made.
void bind_records(py::module_ m) {
  // The constructor fills the struct by position from six integers of one type, so the order of
  // parameters, initializers and struct members must agree; a swapped pair would still compile.
  // Lines and columns come first, the two indices last.
  py::class_<ps::CommentSourceSpan>(m, "SourceSpan")
      .def(
          py::init([](std::int64_t start_line, std::int64_t start_column, std::int64_t stop_line,
                      std::int64_t stop_column, std::int64_t start_index, std::int64_t stop_index) {
            return ps::CommentSourceSpan{start_line,  start_column, stop_line,
                                         stop_column, start_index,  stop_index};
          }),
          py::arg("start_line"), py::arg("start_column"), py::arg("stop_line"),
          py::arg("stop_column"), py::arg("start_index"), py::arg("stop_index"))
      .def_readonly("start_line", &ps::CommentSourceSpan::start_line)
      .def_readonly("start_column", &ps::CommentSourceSpan::start_column)
      .def_readonly("stop_line", &ps::CommentSourceSpan::stop_line)
      .def_readonly("stop_column", &ps::CommentSourceSpan::stop_column)
      .def_readonly("start_index", &ps::CommentSourceSpan::start_index)
      .def_readonly("stop_index", &ps::CommentSourceSpan::stop_index)
      .def("dense", &ps::CommentSourceSpan::dense)
      .def("__eq__",
           [](const ps::CommentSourceSpan& a, const ps::CommentSourceSpan& b) { return a == b; })
      .def("__repr__",
           [](const ps::CommentSourceSpan& s) { return "SourceSpan(" + s.dense() + ")"; });

  // The two indices default to -1 and hash and node_class to None, so a token can be made from
  // type, value and its four line and column numbers alone. The initializer is positional here as
  // well, so its order must follow the struct.
  py::class_<ps::ParseToken>(m, "ParseToken")
      .def(py::init([](std::string type, std::string value, std::int64_t start_line,
                       std::int64_t start_column, std::int64_t stop_line, std::int64_t stop_column,
                       std::int64_t start_index, std::int64_t stop_index,
                       std::optional<std::string> hash, std::optional<std::string> node_class) {
             return ps::ParseToken{std::move(type), std::move(value),     start_line,  start_column,
                                   stop_line,       stop_column,          start_index, stop_index,
                                   std::move(hash), std::move(node_class)};
           }),
           py::arg("type"), py::arg("value"), py::arg("start_line"), py::arg("start_column"),
           py::arg("stop_line"), py::arg("stop_column"), py::arg("start_index") = -1,
           py::arg("stop_index") = -1, py::arg("hash") = py::none(),
           py::arg("node_class") = py::none())
      .def_readonly("type", &ps::ParseToken::type)
      .def_readonly("value", &ps::ParseToken::value)
      .def_readonly("start_line", &ps::ParseToken::start_line)
      .def_readonly("start_column", &ps::ParseToken::start_column)
      .def_readonly("stop_line", &ps::ParseToken::stop_line)
      .def_readonly("stop_column", &ps::ParseToken::stop_column)
      .def_readonly("start_index", &ps::ParseToken::start_index)
      .def_readonly("stop_index", &ps::ParseToken::stop_index)
      .def_readonly("hash", &ps::ParseToken::hash)
      .def_readonly("node_class", &ps::ParseToken::node_class)
      .def_property_readonly("span", &ps::ParseToken::span)
      .def("to_dict", [](const ps::ParseToken& t) { return to_python(t.to_dict()); })
      .def("__eq__", [](const ps::ParseToken& a, const ps::ParseToken& b) { return a == b; })
      .def("__repr__", [](const ps::ParseToken& t) { return record_repr("ParseToken", t); });

  // Has no constructor, so Python gets anchors from the engine and cannot make its own. Both
  // __eq__ and __hash__ are given, which lets anchors serve as dict keys and set members; equal
  // anchors must keep giving equal hashes.
  py::class_<ps::NodeAnchor>(m, "NodeAnchor")
      .def_readonly("hash", &ps::NodeAnchor::hash)
      .def_readonly("class_name", &ps::NodeAnchor::class_name)
      .def_readonly("type", &ps::NodeAnchor::type)
      .def_readonly("value", &ps::NodeAnchor::value)
      .def_readonly("start_line", &ps::NodeAnchor::start_line)
      .def_readonly("start_column", &ps::NodeAnchor::start_column)
      .def_readonly("stop_line", &ps::NodeAnchor::stop_line)
      .def_readonly("stop_column", &ps::NodeAnchor::stop_column)
      .def_readonly("start_index", &ps::NodeAnchor::start_index)
      .def_readonly("stop_index", &ps::NodeAnchor::stop_index)
      .def("to_dict", [](const ps::NodeAnchor& a) { return to_python(a.to_dict()); })
      .def("__eq__", [](const ps::NodeAnchor& a, const ps::NodeAnchor& b) { return a == b; })
      .def("__hash__", [](const ps::NodeAnchor& a) { return ps::NodeAnchorHash()(a); })
      .def("__repr__", [](const ps::NodeAnchor& a) { return record_repr("NodeAnchor", a); });

  // Python sees HostNodeIndex under the name NodeIndex. The shared_ptr holder matches the
  // make_shared in build_node_index, and the object stays at one address, which keeps the node
  // pointers valid. The properties build a new container on every read, so editing one leaves the
  // index untouched.
  py::class_<HostNodeIndex, std::shared_ptr<HostNodeIndex>>(m, "NodeIndex")
      .def_property_readonly("anchors", [](const HostNodeIndex& h) { return h.index.anchors; })
      .def_property_readonly("terminal_by_start_index",
                             [](const HostNodeIndex& h) {
                               // Keys are the start indices as Python ints and the values are
                               // anchor objects made for this dict; keep the result in a variable
                               // when looking up many positions.
                               py::dict out;
                               for (const auto& [at, anchor] : h.index.terminal_by_start_index)
                                 out[py::int_(at)] = py::cast(anchor);
                               return out;
                             })
      .def_property_readonly("by_hash", [](const HostNodeIndex& h) {
        // Turns a node pointer back into its position by subtracting the start of the vector. A
        // pointer to the third node gives 3rd minus 1st = 2, and originals[2] is the very object
        // the caller passed in, so identity checks hold on the Python side.
        py::dict out;
        for (const auto& [hash, node] : h.index.by_hash)
          out[py::str(hash)] = h.originals[static_cast<std::size_t>(node - h.nodes.data())];
        return out;
      });
}

} // namespace

// Arguments are converted to C++ vectors before the engine is called, so a wrong record type is
// reported before any extraction starts.
TV_PYTHON_BINDING(303, bind_comment_extraction) {
  py::module_ m = binder.module("components.parser.comment_extraction");
  // Nodes and hidden tokens must come from the same parse, since they are matched up by the engine
  // through their recorded data alone.
  m.def(
      "extract_comment_attachments",
      [](py::iterable native_nodes, py::iterable hidden_tokens) {
        // The local vectors outlive the whole in_context call, including to_python_live, so the
        // result is converted while its inputs still exist.
        auto nodes = records_arg<quelm::ASTNode>(native_nodes, "ASTNode");
        auto hidden = records_arg<quelm::HiddenToken>(hidden_tokens, "HiddenToken");
        return in_context(
            [&] { return to_python_live(ps::extract_comment_attachments(nodes, hidden)); });
      },
      py::arg("native_nodes"), py::arg("hidden_tokens"));
  // Same inputs and conversion as the attachments function, with the token extraction in its
  // place; the two calls are independent and may come in either order.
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
  // Bound by address because its signature suits pybind11 as it is; no context is entered for it.
  m.def("_structural_token_type", &ps::structural_token_type, py::arg("lexer_type"));
  // Runs before the functions below are defined, because pybind11 writes their signatures at
  // definition time and can show the Python class names only for types it already knows.
  bind_records(m);
  // Makes the index object that the anchor, clause and element helpers further down expect as
  // their index argument.
  m.def(
      "build_node_index",
      [](py::iterable native_nodes) {
        // Created on the heap before anything is filled in, so the nodes are already in their
        // final place when the index starts pointing at them.
        auto held = std::make_shared<HostNodeIndex>();
        held->nodes = records_arg<quelm::ASTNode>(native_nodes, "ASTNode");
        // This is the second walk over native_nodes, so the argument must be a list or another
        // iterable that yields the same items in the same order each time.
        for (py::handle node : native_nodes)
          held->originals.append(node);
        // Must follow the filling of held->nodes and must be given that member, not a temporary
        // vector, because the index keeps pointers into it.
        held->index = in_context([&] { return ps::build_node_index(held->nodes); });
        return held;
      },
      py::arg("native_nodes"));
  // Returns the stream as a Python list of ParseToken objects, which can be passed straight to the
  // helpers below that take tokens.
  m.def(
      "build_parse_token_stream",
      [](py::iterable native_nodes, py::iterable hidden_tokens) {
        auto nodes = records_arg<quelm::ASTNode>(native_nodes, "ASTNode");
        auto hidden = records_arg<quelm::HiddenToken>(hidden_tokens, "HiddenToken");
        return in_context([&] { return ps::build_parse_token_stream(nodes, hidden); });
      },
      py::arg("native_nodes"), py::arg("hidden_tokens"));
  m.def("_is_comment", &ps::is_comment, py::arg("token"));
  m.def(
      "_prev_non_comment",
      [](py::iterable tokens, std::int64_t before) {
        return ps::prev_non_comment(tokens_arg(tokens), before);
      },
      py::arg("tokens"), py::arg("before"));
  m.def(
      "_next_non_comment",
      [](py::iterable tokens, std::int64_t at) -> std::optional<ps::ParseToken> {
        // A negative position is refused before the cast to an unsigned type, where -1 would
        // become a huge position. There is no counting from the end as in Python lists.
        if (at < 0)
          throw py::index_error("position " + std::to_string(at) + " is before the stream");
        return ps::next_non_comment(tokens_arg(tokens), static_cast<std::size_t>(at));
      },
      py::arg("tokens"), py::arg("at"));
  m.def(
      "_is_trailing",
      [](py::iterable tokens, std::int64_t index) {
        std::vector<ps::ParseToken> stream = tokens_arg(tokens);
        // The sign is tested first so that the cast in the second half sees no negative number.
        // With three tokens, 0 to 2 pass, while -1 and 3 raise IndexError.
        if (index < 0 || static_cast<std::size_t>(index) >= stream.size())
          throw py::index_error("list index out of range");
        return ps::is_trailing(stream, static_cast<std::size_t>(index));
      },
      py::arg("tokens"), py::arg("index"));
  m.def(
      "collect_comment_runs",
      [](py::iterable tokens) {
        py::list out;
        // Each run comes out as a pair of its position and a tuple of its tokens; the list made by
        // py::cast is turned into a tuple so the run is fixed in length.
        for (auto& [position, run] : ps::collect_comment_runs(tokens_arg(tokens)))
          out.append(py::make_tuple(position, py::tuple(py::cast(run))));
        return out;
      },
      py::arg("tokens"));
  m.def(
      "_comment_payload",
      [](py::iterable tokens) {
        std::vector<ps::ParseToken> run = tokens_arg(tokens);
        // Rejects an empty run here, so comment_payload can count on having a first token.
        if (run.empty())
          throw py::index_error("a comment run holds at least one token");
        return to_python(ps::comment_payload(run));
      },
      py::arg("tokens"));
  // Takes the wrapper object and passes on just the inner engine index; the host's original nodes
  // play no part in the lookup.
  m.def(
      "_anchor_from_token",
      [](const ps::ParseToken& token, const HostNodeIndex& index) {
        return in_context([&] { return ps::anchor_from_token(token, index.index); });
      },
      py::arg("token"), py::arg("index"));
  m.def(
      "_is_nested_clause_token",
      [](const ps::ParseToken& token, const HostNodeIndex& index) {
        return ps::is_nested_clause_token(token, index.index);
      },
      py::arg("token"), py::arg("index"));
  m.def(
      "_clause_window",
      [](py::iterable tokens, std::int64_t comment_index, const HostNodeIndex& index) {
        std::vector<ps::ParseToken> stream = tokens_arg(tokens);
        // The same bounds rule as in _is_trailing, checked before the context is entered.
        if (comment_index < 0 || static_cast<std::size_t>(comment_index) >= stream.size())
          throw py::index_error("list index out of range");
        const ps::ClauseWindow w = in_context([&] {
          return ps::clause_window(stream, static_cast<std::size_t>(comment_index), index.index);
        });
        // The window is flattened into a plain triple of token, start and stop, so callers unpack
        // it by position and the order must stay as it is.
        return py::make_tuple(w.clause_token, w.clause_start, w.clause_stop);
      },
      py::arg("tokens"), py::arg("comment_index"), py::arg("index"));
  m.def(
      "_enclosing_element",
      [](std::int64_t point_index, const HostNodeIndex& index) {
        return ps::enclosing_element(point_index, index.index);
      },
      py::arg("point_index"), py::arg("index"));
  // limit is unsigned, so pybind11 refuses a negative number with a TypeError. Without the
  // argument, the engine is asked for at most 8.
  m.def(
      "_possible_anchors",
      [](const ps::CommentSourceSpan& span, const HostNodeIndex& index, std::size_t limit) {
        return to_python(
            in_context([&] { return ps::possible_anchors(span, index.index, limit); }));
      },
      py::arg("span"), py::arg("index"), py::arg("limit") = 8);
  m.def(
      "_parse_dense_span_indices",
      [](const std::string& span) { return ps::parse_dense_span_indices(span); }, py::arg("span"));
  // Each span arrives as a two-item sequence of integers, such as (4, 9), and not as a SourceSpan
  // object.
  m.def(
      "_spans_overlap",
      [](std::pair<std::int64_t, std::int64_t> left, std::pair<std::int64_t, std::int64_t> right) {
        return ps::spans_overlap(left, right);
      },
      py::arg("left"), py::arg("right"));
  m.def(
      "_span_contains",
      [](std::pair<std::int64_t, std::int64_t> outer, std::int64_t index) {
        return ps::span_contains(outer, index);
      },
      py::arg("outer"), py::arg("index"));
  m.def(
      "_normalize_comment_text",
      [](const std::string& text) { return ps::normalize_comment_text(text); }, py::arg("text"));
  m.def(
      "_comment_content_lines",
      [](const ps::CommentSourceSpan& span) { return ps::comment_content_lines(span); },
      py::arg("span"));
  // Takes the six numbers in the same order as the SourceSpan constructor, so a span's text can be
  // had without making the object.
  m.def("_dense_span", &ps::dense_span, py::arg("start_line"), py::arg("start_column"),
        py::arg("stop_line"), py::arg("stop_column"), py::arg("start_index"),
        py::arg("stop_index"));
}

} // namespace tarnvale::python
