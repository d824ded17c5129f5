/*
 * Builds immutable layout trees for SQL text and prints them within a line width. Trees grow
 * bottom-up: each node's constructor derives its flat width, hash and trailing-comment flag from
 * its children, so later questions about a subtree need no walk. The printer then goes through the
 * tree with an explicit stack, and a group goes on one line when its stored flat width still fits
 * after the current column. Line comments are tracked in both phases, because text written after
 * "--" on the same line would become part of the comment. Comparison, printing, repr and
 * destruction use work lists instead of recursion, so deep nesting does not exhaust the call
 * stack.
 */
#include "components/translator/format/doc.h"

#include <algorithm>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnvale::translator::format {

namespace {

// Indexed by the numeric value of the kind in doc_kind_name, so the order here must follow the
// order of the DocKind enumerators.
constexpr std::string_view KIND_NAMES[] = {"Text",      "Line",   "SoftLine", "HardLine",
                                           "BlankLine", "Concat", "Group",    "Indent"};

// Counts UTF-8 characters by skipping continuation bytes (those of the form 10xxxxxx): a two-byte
// "é" counts as 1. Widths and columns are measured in this unit, not in bytes.
std::int64_t code_points(std::string_view s) {
  std::int64_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80)
      ++n;
  return n;
}

// The result depends on the order of the calls, so the same parts in another order generally give
// another hash.
std::size_t mix(std::size_t seed, std::size_t v) {
  return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::string quoted(std::string_view s) {
  return value::Value(s).repr();
}

// The field-less kinds carry nothing, so one node of each serves every use.
DocPtr make_fieldless(DocKind kind) {
  return std::make_shared<const Doc>(Doc::Token{}, kind, std::string(), std::vector<DocPtr>(),
                                     nullptr);
}

// The node is a function-local static, so it exists from the first call on, even when that call
// comes from the static initialisation of another source file. Sharing one node also lets same_as
// settle such pairs by address.
const DocPtr& shared_line() {
  static const DocPtr node = make_fieldless(DocKind::LINE);
  return node;
}
const DocPtr& shared_softline() {
  static const DocPtr node = make_fieldless(DocKind::SOFTLINE);
  return node;
}
const DocPtr& shared_hardline() {
  static const DocPtr node = make_fieldless(DocKind::HARDLINE);
  return node;
}
const DocPtr& shared_blankline() {
  static const DocPtr node = make_fieldless(DocKind::BLANKLINE);
  return node;
}

// Run before a node is built, so code that walks a finished tree can dereference parts and
// contents without a null check.
void require(const DocPtr& doc, const char* what) {
  if (!doc)
    throw value::TypeError(std::string(what) + " must be a document, not None");
}

bool is_empty_text(const DocPtr& d) {
  return d->kind() == DocKind::TEXT && d->value().empty();
}

// A line comment's marker outside quotes: a quoted literal or name may hold "--" as it is.
bool is_line_comment_text(std::string_view s) {
  // Holds the quote character that opened the current literal or name, or 0 outside of one; only
  // the same character closes it.
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (quote) {
      // A doubled quote closes and reopens at once, so 'it''s -- x' is still read as quoted to its
      // end.
      if (s[i] == quote)
        quote = 0;
    } else if (s[i] == '\'' || s[i] == '"') {
      quote = s[i];
    } else if (s[i] == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      return true;
    }
  }
  return false;
}

// `value` as written at `column` when it is a run of line comments over several lines (each line
// opens with "--" after its blanks), each later line at the column where the first one's "--"
// stands; none otherwise. Block comments and texts keep their lines as written.
std::optional<std::string> run_at_column(std::string_view value, std::int64_t column) {
  const std::size_t first = value.find_first_not_of(' ');
  // A single-line text needs no realignment and is left to the ordinary text path, as is one that
  // does not open with a comment.
  if (first == std::string_view::npos || value.find('\n') == std::string_view::npos ||
      !value.substr(first).starts_with("--"))
    return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::size_t at = first;;) {
    const std::size_t end = value.find('\n', at);
    std::string_view line = value.substr(at, end == std::string_view::npos ? value.npos : end - at);
    // On a line of blanks alone the search finds nothing, and the minimum with the size empties
    // the line; it then lacks the "--" and the whole text is refused as a run.
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.starts_with("--"))
      return std::nullopt;
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    at = end + 1;
  }
  // The first line keeps its own leading blanks, so later lines need those plus the starting
  // column. With column 4 and the text "  -- a\n-- b", the margin is 6 blanks and both markers
  // stand at column 6.
  const std::string margin(static_cast<std::size_t>(column) + first, ' ');
  std::string out(value.substr(0, first));
  for (std::size_t i = 0; i < lines.size(); ++i)
    out.append(i == 0 ? "" : "\n" + margin).append(lines[i]);
  return out;
}

} // namespace

std::string_view doc_kind_name(DocKind kind) {
  return KIND_NAMES[static_cast<std::size_t>(kind)];
}

// Computes the derived fields once, from children that are already complete; since nodes do not
// change afterwards, the values stay valid. The hash covers the kind, the text and the children,
// which is what same_as compares, so different hashes prove different trees. Parts and contents
// must not be null; the factories check this.
Doc::Doc(Token, DocKind kind, std::string value, std::vector<DocPtr> parts, DocPtr contents)
    : kind_(kind), value_(std::move(value)), parts_(std::move(parts)),
      contents_(std::move(contents)) {
  std::size_t h = mix(0x51ed270b, static_cast<std::size_t>(kind_));
  switch (kind_) {
  case DocKind::TEXT:
    text_length_ = code_points(value_);
    flat_width_ = text_length_;
    h = mix(h, std::hash<std::string>{}(value_));
    ends_in_line_comment_ = is_line_comment_text(value_);
    break;
  case DocKind::LINE:
    flat_width_ = 1;
    break;
  case DocKind::SOFTLINE:
    flat_width_ = 0;
    break;
  case DocKind::HARDLINE:
  case DocKind::BLANKLINE:
    // A negative width marks a node that has no one-line layout. It passes up through each
    // enclosing node, so a group around a hard break cannot go flat.
    flat_width_ = -1;
    break;
  case DocKind::CONCAT:
    flat_width_ = 0;
    h = mix(h, parts_.size());
    // Widths add up until a part has none: "a", Line, "bc" gives 1 + 1 + 2 = 4, while a HardLine
    // among the parts makes the result -1 whatever follows.
    for (const DocPtr& part : parts_) {
      if (flat_width_ >= 0)
        flat_width_ = part->flat_width_ < 0 ? -1 : flat_width_ + part->flat_width_;
      h = mix(h, part->hash_);
    }
    // Looks from the back for the last part that is not an empty text, since empty texts write
    // nothing after a comment. The parts "x", "-- c", "" end in a comment and keep their width of
    // 5; "-- c", Line, "y" do not end in one and get -1.
    for (std::size_t i = parts_.size(); i-- > 0;) {
      if (is_empty_text(parts_[i]))
        continue;
      ends_in_line_comment_ = parts_[i]->ends_in_line_comment_;
      // A line comment with more text after it cannot be laid out on one line: the node breaks
      // as if it held a hard break, so every line break after the comment is taken.
      for (std::size_t j = 0; j < i && flat_width_ >= 0; ++j)
        if (parts_[j]->ends_in_line_comment_)
          flat_width_ = -1;
      break;
    }
    break;
  case DocKind::GROUP:
  case DocKind::INDENT:
    // Neither kind writes anything of its own on a single line; indentation only shows after a
    // line break.
    flat_width_ = contents_->flat_width_;
    h = mix(h, contents_->hash_);
    ends_in_line_comment_ = contents_->ends_in_line_comment_;
    break;
  }
  hash_ = h;
}

Doc::~Doc() {
  // A node whose last owner is this one is taken apart here instead of in its own destructor, so
  // that a long chain of nested nodes does not recurse once per level.
  std::vector<DocPtr> pending = std::move(parts_);
  if (contents_)
    pending.push_back(std::move(contents_));
  while (!pending.empty()) {
    DocPtr d = std::move(pending.back());
    pending.pop_back();
    // Another owner still holds this node, so dropping the pointer only lowers the count and its
    // children must stay in place.
    if (d.use_count() != 1)
      continue;
    // As the last owner, this loop takes the children out before the node dies at the end of the
    // iteration, so the node's own destructor finds nothing left to descend into.
    Doc& owned = const_cast<Doc&>(*d);
    for (DocPtr& part : owned.parts_)
      pending.push_back(std::move(part));
    owned.parts_.clear();
    if (owned.contents_)
      pending.push_back(std::move(owned.contents_));
  }
}

DocPtr Doc::Text(std::string value) {
  return std::make_shared<const Doc>(Token{}, DocKind::TEXT, std::move(value),
                                     std::vector<DocPtr>(), nullptr);
}
DocPtr Doc::Line() {
  return shared_line();
}
DocPtr Doc::SoftLine() {
  return shared_softline();
}
DocPtr Doc::HardLine() {
  return shared_hardline();
}
DocPtr Doc::BlankLine() {
  return shared_blankline();
}
// Keeps the parts exactly as given, in number and position; splicing nested concatenations and
// dropping empty texts is done by the lower-case concat.
DocPtr Doc::Concat(std::vector<DocPtr> parts) {
  for (const DocPtr& part : parts)
    require(part, "a part of Concat");
  return std::make_shared<const Doc>(Token{}, DocKind::CONCAT, std::string(), std::move(parts),
                                     nullptr);
}
DocPtr Doc::Group(DocPtr contents) {
  require(contents, "the contents of Group");
  return std::make_shared<const Doc>(Token{}, DocKind::GROUP, std::string(), std::vector<DocPtr>(),
                                     std::move(contents));
}
DocPtr Doc::Indent(DocPtr contents) {
  require(contents, "the contents of Indent");
  return std::make_shared<const Doc>(Token{}, DocKind::INDENT, std::string(), std::vector<DocPtr>(),
                                     std::move(contents));
}

// Compares structure, not identity. Shared subtrees are skipped by address and differing hashes
// end the walk early, but equal hashes alone are not trusted: texts and part counts are still
// compared, and children are queued in pairs.
bool Doc::same_as(const Doc& other) const {
  std::vector<std::pair<const Doc*, const Doc*>> stack{{this, &other}};
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    if (a == b)
      continue;
    if (a->kind_ != b->kind_ || a->hash_ != b->hash_)
      return false;
    switch (a->kind_) {
    case DocKind::TEXT:
      if (a->value_ != b->value_)
        return false;
      break;
    case DocKind::CONCAT:
      if (a->parts_.size() != b->parts_.size())
        return false;
      for (std::size_t i = 0; i < a->parts_.size(); ++i)
        stack.emplace_back(a->parts_[i].get(), b->parts_[i].get());
      break;
    case DocKind::GROUP:
    case DocKind::INDENT:
      stack.emplace_back(a->contents_.get(), b->contents_.get());
      break;
    // The kinds without fields are equal as soon as their kinds are.
    default:
      break;
    }
  }
  return true;
}

bool Doc::equals(const value::Object& other) const {
  const auto* d = dynamic_cast<const Doc*>(&other);
  return d && same_as(*d);
}

std::string Doc::repr() const {
  // Written without recursion: the work list holds either a node or a piece of text to write.
  struct Item {
    const Doc* node;
    std::string_view piece;
  };
  std::string out;
  std::vector<Item> stack{{this, {}}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (!item.node) {
      out.append(item.piece);
      continue;
    }
    const Doc* d = item.node;
    out.append(doc_kind_name(d->kind_));
    switch (d->kind_) {
    case DocKind::TEXT:
      out.append("(value=").append(quoted(d->value_)).append(")");
      break;
    case DocKind::CONCAT:
      out.append("(parts=(");
      // The closing piece goes on the stack first so that it comes off last. A single part gets a
      // trailing comma, as in a Python tuple: Concat(parts=(SoftLine(),)).
      stack.push_back({nullptr, d->parts_.size() == 1 ? ",))" : "))"});
      for (std::size_t i = d->parts_.size(); i-- > 0;) {
        stack.push_back({d->parts_[i].get(), {}});
        // Pushed after part i and therefore written before it, which puts the separator between
        // the parts i-1 and i.
        if (i > 0)
          stack.push_back({nullptr, ", "});
      }
      break;
    case DocKind::GROUP:
    case DocKind::INDENT:
      out.append("(contents=");
      stack.push_back({nullptr, ")"});
      stack.push_back({d->contents_.get(), {}});
      break;
    default:
      out.append("()");
      break;
    }
  }
  return out;
}

// Offers a field only on the kinds that carry it; asking a Group for "parts", for instance, yields
// none, the same as an unknown name.
std::optional<value::Value> Doc::getattr(std::string_view name) const {
  if (name == "value" && kind_ == DocKind::TEXT)
    return value::Value(value_);
  if (name == "parts" && kind_ == DocKind::CONCAT) {
    value::Value::List items;
    items.reserve(parts_.size());
    for (const DocPtr& part : parts_)
      items.push_back(doc_to_value(part));
    return value::Value::tuple(std::move(items));
  }
  if (name == "contents" && (kind_ == DocKind::GROUP || kind_ == DocKind::INDENT))
    return doc_to_value(contents_);
  return std::nullopt;
}

value::Value doc_to_value(const DocPtr& doc) {
  if (!doc)
    return value::Value();
  // Documents are immutable (no setter exists), so the const view is kept in spirit.
  return value::Value(std::const_pointer_cast<Doc>(doc));
}

DocPtr doc_from_value(const value::Value& v) {
  return v.object_as<Doc>();
}

// --- Shared constants -------------------------------------------------------------------------

const DocPtr EMPTY = Doc::Text("");
// Nodes hold no position or parent, so one constant can stand at many places of many trees.
const DocPtr SPACE = Doc::Text(" ");
const DocPtr COMMA = Doc::Text(",");
const DocPtr LPAREN = Doc::Text("(");
const DocPtr RPAREN = Doc::Text(")");

// --- Builders ---------------------------------------------------------------------------------

DocPtr text(std::string s) {
  return Doc::Text(std::move(s));
}
DocPtr line() {
  return Doc::Line();
}
DocPtr softline() {
  return Doc::SoftLine();
}
DocPtr hardline() {
  return Doc::HardLine();
}
DocPtr blankline() {
  return Doc::BlankLine();
}

// Splices the parts of a direct Concat argument into the result and drops empty texts among the
// arguments: "a", "", Concat(b, c) becomes one Concat of three parts. No remaining part gives
// EMPTY, and a single one is returned as it is, without a wrapper, so the result need not be a
// Concat.
DocPtr concat(const std::vector<DocPtr>& docs) {
  std::vector<DocPtr> out;
  out.reserve(docs.size());
  for (const DocPtr& d : docs) {
    require(d, "an argument of concat");
    if (d->kind() == DocKind::CONCAT)
      out.insert(out.end(), d->parts().begin(), d->parts().end());
    else if (!is_empty_text(d))
      out.push_back(d);
  }
  if (out.empty())
    return EMPTY;
  if (out.size() == 1)
    return out.front();
  return Doc::Concat(std::move(out));
}

// Finds the first byte the document writes as text, passing over empty texts. A line break of any
// kind met before that text gives none, as does a document without text or a null one.
std::optional<char> first_char(const DocPtr& doc) {
  std::vector<const Doc*> pending{doc.get()};
  while (!pending.empty()) {
    const Doc* d = pending.back();
    pending.pop_back();
    if (!d)
      continue;
    switch (d->kind()) {
    case DocKind::TEXT:
      if (!d->value().empty())
        return d->value().front();
      break;
    case DocKind::CONCAT:
      // Pushed from the back so that the leftmost part is looked at first.
      for (std::size_t i = d->parts().size(); i-- > 0;)
        pending.push_back(d->parts()[i].get());
      break;
    case DocKind::GROUP:
    case DocKind::INDENT:
      pending.push_back(d->contents().get());
      break;
    default:
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<char> last_char(const DocPtr& doc) {
  std::vector<const Doc*> pending{doc.get()};
  while (!pending.empty()) {
    const Doc* d = pending.back();
    pending.pop_back();
    if (!d)
      continue;
    switch (d->kind()) {
    case DocKind::TEXT:
      if (!d->value().empty())
        return d->value().back();
      break;
    case DocKind::CONCAT:
      // Pushed in order, so the last part comes off the stack first and the search runs from the
      // end of the document.
      for (const DocPtr& part : d->parts())
        pending.push_back(part.get());
      break;
    case DocKind::GROUP:
    case DocKind::INDENT:
      pending.push_back(d->contents().get());
      break;
    default:
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Puts text such as a comma in front of a trailing line comment, which would otherwise swallow it:
// "," into "a -- note" gives "a, -- note". The given document is not changed; the nodes on the way
// down to the comment are built anew and all others are shared with the result.
DocPtr insert_before_final_line_comment(const DocPtr& doc, const DocPtr& inserted) {
  require(doc, "the document");
  require(inserted, "the inserted document");
  if (!doc->ends_in_line_comment())
    return concat(doc, inserted);
  // The way down to the text that holds the comment, each step the node and the part taken.
  std::vector<std::pair<const Doc*, std::size_t>> path;
  const Doc* at = doc.get();
  while (at->kind() != DocKind::TEXT) {
    if (at->kind() == DocKind::CONCAT) {
      std::size_t i = at->parts().size();
      // A node that ends in a line comment has a non-empty part, so the loop stops on a valid
      // index, the same part the constructor took the flag from.
      while (i-- > 0 && is_empty_text(at->parts()[i])) {
      }
      path.emplace_back(at, i);
      at = at->parts()[i].get();
    } else {
      path.emplace_back(at, 0);
      at = at->contents().get();
    }
  }
  // The marker on the text's last line; the blanks before it stay before the inserted text.
  const std::string& value = at->value();
  // Only the last line can hold the trailing comment; anything before it is kept untouched as part
  // of the code.
  const std::size_t line_start = value.rfind('\n') == std::string::npos ? 0 : value.rfind('\n') + 1;
  std::size_t marker = line_start;
  // Follows quotes as is_line_comment_text does, so that a "--" inside a literal is not taken for
  // the marker.
  for (char quote = 0; marker + 1 < value.size(); ++marker) {
    if (quote) {
      if (value[marker] == quote)
        quote = 0;
    } else if (value[marker] == '\'' || value[marker] == '"') {
      quote = value[marker];
    } else if (value[marker] == '-' && value[marker + 1] == '-') {
      break;
    }
  }
  std::size_t code_end = marker;
  while (code_end > line_start && value[code_end - 1] == ' ')
    --code_end;
  // A text that is nothing but the comment gets the insertion in front: "-- n" becomes ",-- n".
  // Otherwise the text is split and one blank is put before the marker: "a\n-- n" becomes "a\n, --
  // n", with the insertion on the comment's own line.
  DocPtr rebuilt =
      code_end == line_start && line_start == 0
          ? concat(inserted, text(value))
          : concat(text(value.substr(0, code_end)), inserted, text(" " + value.substr(marker)));
  // Rebuilds from the innermost node outwards, so each new parent derives its width, hash and
  // comment flag from the already replaced child.
  for (auto step = path.rbegin(); step != path.rend(); ++step) {
    const auto [node, i] = *step;
    if (node->kind() == DocKind::CONCAT) {
      std::vector<DocPtr> parts = node->parts();
      parts[i] = rebuilt;
      // Built with the factory and not with concat, so the siblings keep their positions and
      // nothing is spliced or dropped.
      rebuilt = Doc::Concat(std::move(parts));
    } else if (node->kind() == DocKind::GROUP) {
      rebuilt = group(rebuilt);
    } else {
      rebuilt = indent(rebuilt);
    }
  }
  return rebuilt;
}

DocPtr group(DocPtr contents) {
  return Doc::Group(std::move(contents));
}
DocPtr indent(DocPtr contents) {
  return Doc::Indent(std::move(contents));
}

// Separators are placed by position before concat drops the empty texts, so an empty entry
// vanishes but the separators around it stay: "a", "", "b" with "," prints as "a,,b".
DocPtr intersperse(const DocPtr& sep, const std::vector<DocPtr>& docs) {
  if (docs.empty())
    return EMPTY;
  std::vector<DocPtr> items;
  items.reserve(docs.size() * 2);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i > 0)
      items.push_back(sep);
    items.push_back(docs[i]);
  }
  return concat(items);
}

namespace {
// The comma is a part of its own ahead of the break, so it stays at the end of the item's line
// when the break is taken.
DocPtr join_with(const std::vector<DocPtr>& docs, const DocPtr& brk) {
  if (docs.empty())
    return EMPTY;
  std::vector<DocPtr> items;
  items.reserve(docs.size() * 3);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) {
      items.push_back(COMMA);
      items.push_back(brk);
    }
    items.push_back(docs[i]);
  }
  return concat(items);
}
} // namespace

// The items share a line when the enclosing group fits and otherwise each begins a new one;
// outside a group the breaks are always taken.
DocPtr join_with_comma_line(const std::vector<DocPtr>& docs) {
  return join_with(docs, line());
}
// With two or more items the hard breaks leave the list without a flat width, so an enclosing
// group breaks even where the width would do.
DocPtr join_with_hardline_after_comment(const std::vector<DocPtr>& docs) {
  return join_with(docs, hardline());
}

// --- Printer ----------------------------------------------------------------------------------

namespace {
constexpr std::int64_t kMaxIndentation = 20 * _INDENT_SIZE;
} // namespace

// Accepts only a concatenation that opens with a hard break; other nodes are ignored. The break
// resets the column and the comment state, so the printed text depends on indentation, width and
// mode alone, which are the keys a layout is found by. The entry holds the document itself, so its
// address cannot be reused by another node while the memo lives. Remembering a node again keeps
// the layouts it already has.
void PrintMemo::remember(const DocPtr& doc) {
  require(doc, "the document to remember");
  if (doc->kind() != DocKind::CONCAT || doc->parts().empty() ||
      doc->parts().front()->kind() != DocKind::HARDLINE)
    return;
  nodes_.try_emplace(doc.get(), Entry{doc, {}});
}

// Null means the node was not remembered; an empty list means it was, but has not been printed
// yet.
std::vector<PrintMemo::Layout>* PrintMemo::layouts_of(const Doc* doc) {
  const auto it = nodes_.find(doc);
  return it == nodes_.end() ? nullptr : &it->second.layouts;
}

// Takes entries from a stack, each a node with the indentation and mode it inherits. The width
// only decides which groups go flat; a text that is too long is written whole. Without a memo each
// node is laid out afresh; with one, remembered nodes are copied from an earlier layout where
// indentation, width and mode agree.
std::string pretty_print(const DocPtr& doc, std::int64_t width, PrintMemo* memo) {
  require(doc, "the document to print");
  struct Entry {
    std::int64_t indentation;
    bool flat;
    const Doc* node;
    // With no node: the end of a remembered node's text, which began at `start`.
    std::vector<PrintMemo::Layout>* layouts = nullptr;
    std::size_t start = 0;
  };
  std::string out;
  std::int64_t column = 0;
  // The current line holds a line comment: nothing more may be written on it.
  bool after_comment = false;
  // Printing starts in broken mode, so a Line outside any group becomes a line break.
  std::vector<Entry> stack{{0, false, doc.get()}};
  auto newline = [&](std::int64_t indentation) {
    out.push_back('\n');
    if (indentation > 0)
      out.append(static_cast<std::size_t>(indentation), ' ');
    column = indentation;
    after_comment = false;
  };
  while (!stack.empty()) {
    const Entry e = stack.back();
    stack.pop_back();
    // By now everything the remembered node pushed has been taken off the stack, so the output
    // from `start` on is its complete text. The final column and comment state are stored with it,
    // so that a replay can go on as if the node had been printed.
    if (!e.node) {
      e.layouts->push_back(
          {e.indentation, width, e.flat, out.substr(e.start), column, after_comment});
      continue;
    }
    const Doc& d = *e.node;
    if (memo && d.kind() == DocKind::CONCAT)
      if (std::vector<PrintMemo::Layout>* layouts = memo->layouts_of(&d)) {
        const auto same = std::find_if(layouts->begin(), layouts->end(), [&](const auto& l) {
          return l.indentation == e.indentation && l.width == width && l.flat == e.flat;
        });
        if (same != layouts->end()) {
          out.append(same->text);
          column = same->column;
          after_comment = same->after_comment;
          continue;
        }
        // Pushed before the node's parts and so reached only after the last of them.
        stack.push_back({e.indentation, e.flat, nullptr, layouts, out.size()});
      }
    switch (d.kind()) {
    case DocKind::TEXT: {
      std::string_view value = d.value();
      if (after_comment) {
        // A layout that writes on after a line comment would have the comment swallow the text:
        // it continues on the next line, two indentation steps in, without its leading blanks.
        const std::size_t start = value.find_first_not_of(' ');
        // Blanks alone are dropped after a comment, and the flag stays set, so the next visible
        // text still moves to a new line.
        if (start == std::string_view::npos)
          break;
        value.remove_prefix(start);
        newline(e.indentation + 2 * _INDENT_SIZE);
      }
      if (const std::optional<std::string> run = run_at_column(value, column)) {
        // A run of line comments read as one: each of its lines where its first begins (at the
        // left margin its later lines read as the next item's, or stand apart from their place).
        out.append(*run);
        // The run holds at least one line break, so the column is the length of its last line,
        // margin included.
        column = code_points(std::string_view(*run).substr(run->rfind('\n') + 1));
        after_comment = true;
        break;
      }
      out.append(value);
      column += code_points(value);
      // A comment ends with its line, so only what follows the last break decides whether the
      // current line is now closed to further text.
      if (const std::size_t last_break = value.rfind('\n'); last_break != std::string_view::npos)
        value.remove_prefix(last_break + 1);
      after_comment = is_line_comment_text(value);
      break;
    }
    case DocKind::LINE:
      // Even in flat mode a break after a comment is taken, since a blank would leave the
      // following text inside the comment.
      if (e.flat && !after_comment) {
        out.push_back(' ');
        column += 1;
      } else {
        newline(e.indentation);
      }
      break;
    case DocKind::SOFTLINE:
      if (!e.flat || after_comment)
        newline(e.indentation);
      break;
    case DocKind::HARDLINE:
      newline(e.indentation);
      break;
    case DocKind::BLANKLINE:
      // Writes no indentation, so a HardLine after it leaves a truly empty line without trailing
      // blanks: "a", BlankLine, HardLine, "b" prints as "a\n\nb" at indentation 0.
      out.push_back('\n');
      column = 0;
      after_comment = false;
      break;
    case DocKind::CONCAT:
      // Pushed from the back so that the parts are printed in order.
      for (std::size_t i = d.parts().size(); i-- > 0;)
        stack.push_back({e.indentation, e.flat, d.parts()[i].get()});
      break;
    case DocKind::INDENT:
      // Past twenty levels the levels share one indentation: text nested a thousand calls deep
      // would otherwise print indentation growing with the square of its depth.
      stack.push_back(
          {std::min(e.indentation + _INDENT_SIZE, kMaxIndentation), e.flat, d.contents().get()});
      break;
    case DocKind::GROUP: {
      // A group inside a flat one is flat without measuring, because the outer width already
      // includes it. Otherwise its own contents are measured from the current column: for "a",
      // Line, "b" at column 0 the flat width is 3, so width 3 prints "a b" and width 2 breaks the
      // line.
      bool fits = e.flat;
      if (!fits) {
        const std::optional<std::int64_t> w = d.contents()->flat_width();
        fits = w.has_value() && column + *w <= width;
      }
      stack.push_back({e.indentation, fits, d.contents().get()});
      break;
    }
    }
  }
  return out;
}

// Reads the width worked out when the node was built, so it costs the same for a large document as
// for a small one.
std::optional<std::int64_t> _measure_flat(const DocPtr& doc) {
  require(doc, "the document to measure");
  return doc->flat_width();
}

} // namespace tarnvale::translator::format
