// Layout documents of the query formatter and their printer.
//
// No formatting code writes output text directly: every formatter builds a document, an immutable
// tree of eight node kinds that says what text to write, where a line may or must break, which
// parts should stay on one line when they fit and where indentation grows. `pretty_print` turns a
// document into text for a line width.
//
// Nodes are shared freely (one node may sit in many parents and documents); they are immutable
// once built, so any number of threads may read and print them at once. Each node knows, from the
// moment it is built, how wide it is laid out flat, so that printing never measures a group again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "value/value.h"

// The formatter's modules nest one level below the translator: their short builder names (text,
// line, group, ...) would otherwise crowd the translator's namespace.
namespace tarnvale::translator::format {

enum class DocKind : std::uint8_t {
  TEXT,
  LINE,
  SOFTLINE,
  HARDLINE,
  BLANKLINE,
  CONCAT,
  GROUP,
  INDENT
};

// The class name of a kind: "Text", "Line", "SoftLine", "HardLine", "BlankLine", "Concat", "Group",
// "Indent".
std::string_view doc_kind_name(DocKind kind);

class Doc;
using DocPtr = std::shared_ptr<const Doc>;

// One document node. Build nodes with the builders below; the static constructors exist for the
// model's own tests and the host boundary, and do not simplify anything.
class Doc final : public value::Object {
public:
  static DocPtr Text(std::string value);
  static DocPtr Line();
  static DocPtr SoftLine();
  static DocPtr HardLine();
  static DocPtr BlankLine();
  // value::TypeError for a null part.
  static DocPtr Concat(std::vector<DocPtr> parts);
  // value::TypeError for null contents.
  static DocPtr Group(DocPtr contents);
  static DocPtr Indent(DocPtr contents);

  DocKind kind() const { return kind_; }
  bool is(DocKind k) const { return kind_ == k; }
  // The fields; each is empty for the kinds that do not have it.
  const std::string& value() const { return value_; }
  const std::vector<DocPtr>& parts() const { return parts_; }
  const DocPtr& contents() const { return contents_; }

  // The width of the node laid out entirely flat, in code points; none when it holds a HardLine or
  // a BlankLine anywhere, or a line comment that more text follows.
  std::optional<std::int64_t> flat_width() const {
    return flat_width_ < 0 ? std::nullopt : std::optional<std::int64_t>(flat_width_);
  }
  // The code points of a Text's value (0 for other kinds).
  std::int64_t text_length() const { return text_length_; }
  // The last text the node writes holds a line comment ("--" outside quotes): it runs to the end
  // of its line, so whatever a formatter writes after the node must start a new line.
  bool ends_in_line_comment() const { return ends_in_line_comment_; }

  // Equality by value (kind and fields, parts element by element), walked without recursion.
  bool same_as(const Doc& other) const;
  friend bool operator==(const Doc& a, const Doc& b) { return a.same_as(b); }

  // value::Object
  std::string type_name() const override { return std::string(doc_kind_name(kind_)); }
  std::string repr() const override;
  bool equals(const value::Object& other) const override;
  std::size_t hash() const override { return hash_; }
  std::optional<value::Value> getattr(std::string_view name) const override;

  // Use the static constructors; public only for std::make_shared.
  struct Token {};
  Doc(Token, DocKind kind, std::string value, std::vector<DocPtr> parts, DocPtr contents);
  // Releases deep chains of nodes without recursion.
  ~Doc() override;

private:
  DocKind kind_;
  std::string value_;
  std::vector<DocPtr> parts_;
  DocPtr contents_;
  std::int64_t flat_width_ = 0; // -1: holds a hard break
  std::int64_t text_length_ = 0;
  std::size_t hash_ = 0;
  bool ends_in_line_comment_ = false;
};

// A document inside a dynamic value (what per-function formatters return), and back: null when
// the value holds no document.
value::Value doc_to_value(const DocPtr& doc);
DocPtr doc_from_value(const value::Value& v);

// --- Shared constants -------------------------------------------------------------------------

extern const DocPtr EMPTY;  // Text ""
extern const DocPtr SPACE;  // Text " "
extern const DocPtr COMMA;  // Text ","
extern const DocPtr LPAREN; // Text "("
extern const DocPtr RPAREN; // Text ")"
// The columns each Indent adds.
inline constexpr std::int64_t _INDENT_SIZE = 4;

// --- Builders ---------------------------------------------------------------------------------

DocPtr text(std::string s);
DocPtr line();
DocPtr softline();
DocPtr hardline();
DocPtr blankline();
// The arguments in order: a Concat argument contributes its parts (one level deep), an argument
// that is an empty Text is dropped. Nothing left gives EMPTY itself; one node gives that node.
DocPtr concat(const std::vector<DocPtr>& docs);
template <class... D> DocPtr concat(const DocPtr& first, const D&... rest) {
  return concat(std::vector<DocPtr>{first, rest...});
}
inline DocPtr concat() {
  return EMPTY;
}
// The first character the document writes, or none when it writes a line break (or nothing)
// before any text.
std::optional<char> first_char(const DocPtr& doc);
// The last character the document writes, or none when it ends in a line break (or is empty).
std::optional<char> last_char(const DocPtr& doc);

// The document with `inserted` written just before the line comment it ends in (after it when it
// ends in none): text written after a line comment would start a line of its own.
DocPtr insert_before_final_line_comment(const DocPtr& doc, const DocPtr& inserted);
DocPtr group(DocPtr contents);
DocPtr indent(DocPtr contents);
// The documents with `sep` between neighbours, through `concat`; EMPTY for no documents.
DocPtr intersperse(const DocPtr& sep, const std::vector<DocPtr>& docs);
// Separated by COMMA and a Line: ", " when flat, one item a line when broken.
DocPtr join_with_comma_line(const std::vector<DocPtr>& docs);
// Separated by COMMA and a HardLine: never on one line (arguments that end in a line comment).
DocPtr join_with_hardline_after_comment(const std::vector<DocPtr>& docs);

// --- Printer ----------------------------------------------------------------------------------

// The text of shared nodes that a series of documents prints again and again (the clause items
// of statements that each repeat the ones before), kept by the node's owner across the series.
// Only a Concat whose first part is a HardLine is kept: printing starts on a fresh line, so its
// text depends on nothing printed before it, only on its indentation, the width and the mode.
class PrintMemo {
public:
  // Keeps `doc`'s text from its next printing on; a node of any other shape is not kept.
  void remember(const DocPtr& doc);

  struct Layout {
    std::int64_t indentation;
    std::int64_t width;
    bool flat;
    std::string text;
    // Where the text leaves the printer: its column and whether a line comment ends it.
    std::int64_t column;
    bool after_comment;
  };
  // The layouts printed so far of a remembered node; null for a node not remembered.
  std::vector<Layout>* layouts_of(const Doc* doc);

private:
  struct Entry {
    DocPtr doc; // held, so that no other node takes its address
    std::vector<Layout> layouts;
  };
  std::unordered_map<const Doc*, Entry> nodes_;
};

// The laid-out text at `width` columns. The top level is broken; a Group is flat when its contents
// laid out flat end within the width from the current column (what follows the Group is not
// looked at). Linear in the size of the document: every fit test reads the width the node holds.
// With `memo`, a node it remembers is printed once for each layout and then copied.
std::string pretty_print(const DocPtr& doc, std::int64_t width = 80, PrintMemo* memo = nullptr);
// The width of `doc` laid out flat; none when it holds a HardLine or a BlankLine.
std::optional<std::int64_t> _measure_flat(const DocPtr& doc);

} // namespace tarnvale::translator::format
