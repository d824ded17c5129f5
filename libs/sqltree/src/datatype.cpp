// The data-type parser: type texts of the seven dialects into DataType nodes.
#include "sqltree/datatype.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "sqltree/builders.h"
#include "sqltree/generator.h"
#include "sqltree/tokenizer.h"

namespace sqltree {
namespace {

// The canonical names, in upper case. Lookups compare exactly, so callers must uppercase a word
// first. Being listed does not make a name writable: canonical() refuses USERDEFINED and UNKNOWN
// as type text.
const std::vector<std::string> kTypeNames = {
    "ARRAY",        "BIGDECIMAL",   "BIGINT",       "BIGSERIAL",    "BINARY",
    "BIT",          "BOOLEAN",      "BPCHAR",       "CHAR",         "DATE",
    "DATETIME",     "DECIMAL",      "DOUBLE",       "ENUM",         "FLOAT",
    "GEOGRAPHY",    "GEOMETRY",     "HLLSKETCH",    "INET",         "INT",
    "INT128",       "INT256",       "INTERVAL",     "JSON",         "JSONB",
    "LIST",         "MAP",          "MEDIUMINT",    "MONEY",        "NCHAR",
    "NULL",         "NVARCHAR",     "OBJECT",       "SERIAL",       "SMALLINT",
    "SMALLSERIAL",  "STRUCT",       "TEXT",         "TIME",         "TIMETZ",
    "TIMESTAMP",    "TIMESTAMPTZ",  "TIMESTAMPLTZ", "TIMESTAMPNTZ", "TIMESTAMP_S",
    "TIMESTAMP_MS", "TIMESTAMP_NS", "TINYINT",      "UBIGINT",      "UINT",
    "UINT128",      "UINT256",      "UNION",        "UNKNOWN",      "USERDEFINED",
    "USMALLINT",    "UTINYINT",     "UUID",         "VARBINARY",    "VARCHAR",
    "VARIANT",      "XML",          "YEAR",         "UDECIMAL",     "DECFLOAT",
    "HYPERLOGLOG",  "IPADDRESS",    "ROWVERSION",   "SUPER",        "UNIQUEIDENTIFIER",
    "NAME",         "OID",
};

// The detour through unsigned char is required because toupper is undefined for negative char
// values, which bytes above 127 can be.
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Words every dialect reads the same way (besides the canonical names themselves).
const std::map<std::string, std::string, std::less<>>& common_aliases() {
  // Built once, on first use. Keys are upper case, and the transparent comparator allows lookups
  // by string_view without building a string.
  static const std::map<std::string, std::string, std::less<>> m = {
      {"INTEGER", "INT"},
      {"INT4", "INT"},
      {"INT8", "BIGINT"},
      {"INT2", "SMALLINT"},
      {"INT1", "TINYINT"},
      {"BOOL", "BOOLEAN"},
      {"REAL", "FLOAT"},
      {"FLOAT4", "FLOAT"},
      {"FLOAT8", "DOUBLE"},
      {"NUMERIC", "DECIMAL"},
      {"DEC", "DECIMAL"},
      {"STRING", "TEXT"},
      {"CHARACTER", "CHAR"},
      {"BYTEA", "VARBINARY"},
      {"BLOB", "VARBINARY"},
      {"BYTES", "VARBINARY"},
      {"HUGEINT", "INT128"},
      {"UHUGEINT", "UINT128"},
      {"UINTEGER", "UINT"},
      {"BITSTRING", "BIT"},
      {"BIGNUMERIC", "BIGDECIMAL"},
      {"BIGDECIMAL", "BIGDECIMAL"},
      {"INT64", "BIGINT"},
      {"FLOAT64", "DOUBLE"},
      {"ROW", "STRUCT"},
      {"NUMBER", "DECIMAL"},
      {"TIMESTAMP_NTZ", "TIMESTAMPNTZ"},
      {"TIMESTAMP_LTZ", "TIMESTAMPLTZ"},
      {"TIMESTAMP_TZ", "TIMESTAMPTZ"},
      {"DATETIME2", "DATETIME"},
      {"NVARCHAR2", "NVARCHAR"},
      {"VARCHAR2", "VARCHAR"},
      {"BYTEINT", "INT"},
      {"TIMESTAMP_US", "TIMESTAMP"},
      {"SIGNED", "INT"},
      {"LOGICAL", "BOOLEAN"},
      {"INT32", "INT"},
      {"INT16", "SMALLINT"},
      {"VARBYTE", "VARBINARY"},
      {"LONG", "BIGINT"},
      {"SHORT", "SMALLINT"},
  };
  return m;
}

// What a dialect reads differently from the common table.
std::optional<std::string> dialect_alias(const Dialect* d, std::string_view word) {
  // Without a dialect there is nothing to override, and canonical() goes on to the common table.
  if (!d)
    return std::nullopt;
  auto it = d->parser.type_aliases.find(word);
  if (it == d->parser.type_aliases.end())
    return std::nullopt;
  return it->second;
}

// One lexed piece of the type text. For QUOTED, text holds the name with its quotes removed and
// escapes resolved; pos is the zero-based offset in the input, kept for error messages.
struct Tok {
  enum Type { WORD, NUMBER, QUOTED, PUNCT, END } type;
  std::string text;
  std::size_t pos;
};

// A recursive-descent parser over a token list. The constructor lexes the whole text, then parse()
// walks it once with pos_, which is not reset, so an object serves a single parse. The text and
// the keyword map are borrowed and must outlive the parser.
class TypeParser {
public:
  // Lexing happens here, so a bad character or an unclosed quote throws from the constructor,
  // before parse() is called.
  TypeParser(std::string_view text, std::shared_ptr<const Dialect> dialect, bool udt,
             const std::map<std::string, std::string, std::less<>>& keywords)
      : text_(text), dialect_(std::move(dialect)), udt_(udt), keywords_(keywords) {
    lex();
  }

  // Exactly one type must fill the text: for "INT INT" the first INT parses and the second is
  // reported as unexpected.
  NodePtr parse() {
    if (toks_.front().type == Tok::END)
      fail("empty type text", 0);
    NodePtr t = parse_type();
    if (peek().type != Tok::END)
      fail("unexpected '" + peek().text + "'", peek().pos);
    return t;
  }

private:
  // The message counts positions from 1, while the position stored in the ParseError stays a
  // zero-based offset.
  [[noreturn]] void fail(const std::string& what, std::size_t pos) {
    throw ParseError(kErrTypeParse,
                     "Failed to parse '" + std::string(text_) + "' into a data type: " + what +
                         " at position " + std::to_string(pos + 1),
                     pos);
  }

  // Splits the text into tokens and closes the list with END. Signs and decimal points belong to
  // no token, so a type parameter can only be an unsigned whole number or a word.
  void lex() {
    std::size_t i = 0;
    while (i < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[i]);
      if (std::isspace(c)) {
        ++i;
        continue;
      }
      std::size_t start = i;
      if (std::isalpha(c) || c == '_') {
        while (i < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[i])) || text_[i] == '_'))
          ++i;
        // Only bare words go through the keyword map; quoted names skip it and keep their
        // spelling. The replacement is made before any parsing, so it can also decide which branch
        // parse_type() takes.
        std::string word(text_.substr(start, i - start));
        // A word the dialect reads as another keyword is that keyword here too.
        if (!keywords_.empty())
          if (auto k = keywords_.find(upper(word)); k != keywords_.end())
            word = k->second;
        toks_.push_back({Tok::WORD, std::move(word), start});
      } else if (std::isdigit(c)) {
        while (i < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i])))
          ++i;
        // Digits form a number only at the start of a token: INT4 is one word, while "4 INT" is a
        // number and a word.
        toks_.push_back({Tok::NUMBER, std::string(text_.substr(start, i - start)), start});
      } else if (c == '`' && dialect_ && dialect_->tokens.identifier_backslash_escapes) {
        // A name whose escapes read as a string's (bigquery): the dialect's tokenizer reads it.
        std::vector<Token> read;
        try {
          // The tokenizer is handed all the remaining text, but only its first token is used;
          // lexing then resumes here under this function's own rules.
          read = tokenize(text_.substr(start), dialect_->tokens);
        } catch (const Error&) {
          fail("unterminated quoted name", start);
        }
        if (read.empty() || read.front().type != TokenType::QUOTED_IDENTIFIER)
          fail("unterminated quoted name", start);
        toks_.push_back({Tok::QUOTED, read.front().text, start});
        // The token's end is relative to the substring, so start is added to get back to an offset
        // in text_.
        i = start + read.front().end;
      } else if (c == '"' || c == '`') {
        char q = static_cast<char>(c);
        ++i;
        std::string s;
        while (true) {
          if (i >= text_.size())
            fail("unterminated quoted name", start);
          if (text_[i] == q) {
            // A doubled quote stands for one quote inside the name and does not close it: "a""b"
            // reads as a"b.
            if (i + 1 < text_.size() && text_[i + 1] == q) {
              s += q;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          s += text_[i++];
        }
        toks_.push_back({Tok::QUOTED, s, start});
      } else if (std::string_view("()<>,[]:").find(static_cast<char>(c)) !=
                 std::string_view::npos) {
        // Punctuation is taken one character at a time, so the >> that ends ARRAY<ARRAY<INT>>
        // gives two tokens and closes both levels.
        toks_.push_back({Tok::PUNCT, std::string(1, static_cast<char>(c)), start});
        ++i;
      } else {
        fail(std::string("unexpected character '") + static_cast<char>(c) + "'", start);
      }
    }
    // The END token keeps the list nonempty, which the clamping in peek() and next() depends on.
    toks_.push_back({Tok::END, "", text_.size()});
  }

  // Looking past the end yields END again, so callers can look ahead without checking bounds.
  const Tok& peek(std::size_t ahead = 0) const {
    return toks_[std::min(pos_ + ahead, toks_.size() - 1)];
  }
  // Returns a copy, so the result stays usable whatever the cursor does next. pos_ may run past
  // the last token, but reads are clamped to END.
  Tok next() { return toks_[std::min(pos_++, toks_.size() - 1)]; }
  bool accept_punct(std::string_view p) {
    if (peek().type == Tok::PUNCT && peek().text == p) {
      ++pos_;
      return true;
    }
    return false;
  }
  // The expected word must be given in upper case, because only the token is uppercased. A quoted
  // name never matches, even when it spells the same word.
  bool accept_word(std::string_view w) {
    if (peek().type == Tok::WORD && upper(peek().text) == w) {
      ++pos_;
      return true;
    }
    return false;
  }
  void expect_punct(std::string_view p) {
    if (!accept_punct(p))
      fail("expected '" + std::string(p) + "'" +
               (peek().type == Tok::END ? " at the end" : " before '" + peek().text + "'"),
           peek().pos);
  }

  // Maps a word to its canonical type name, or to an empty string when it is unknown. The
  // dialect's table comes first so that it can override the common one; a canonical name standing
  // for itself is tried last. Thus int4 gives INT unless the dialect says otherwise.
  std::string canonical(const std::string& word, std::size_t pos) {
    std::string up = upper(word);
    if (auto d = dialect_alias(dialect_.get(), up))
      return *d;
    auto it = common_aliases().find(up);
    if (it != common_aliases().end())
      return it->second;
    if (DataType::is_type_name(up) && up != "USERDEFINED" && up != "UNKNOWN")
      return up;
    return "";
  }

  // Reads one type at the cursor with any array brackets behind it, and leaves the cursor on the
  // first token it does not use. Container types call back into it for their element types. The
  // reference t stays valid because the token list does not change after lexing.
  NodePtr parse_type() {
    const Tok& t = peek();
    if (t.type != Tok::WORD)
      fail("expected a type name", t.pos);
    // Nesting deeper than any real type is refused rather than exhausting the stack.
    if (++depth_ > kMaxDepth)
      fail("types nested deeper than " + std::to_string(kMaxDepth) + " levels", t.pos);
    // The destructor lowers the depth on each normal or throwing exit after this point, so the
    // count measures nesting and not the number of types: both fields of STRUCT<a INT, b INT> sit
    // at depth 2.
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    std::size_t start = t.pos;
    std::string word = next().text;
    std::string up = upper(word);
    NodePtr result;
    // These words are matched before the alias tables are consulted, so a dialect's type alias
    // cannot redirect them.
    if (up == "ARRAY" || up == "LIST") {
      result = parse_array(start);
    } else if (up == "STRUCT" || up == "ROW" || up == "OBJECT") {
      result = parse_struct(up, start);
    } else if (up == "MAP") {
      result = parse_map(start);
    } else if (up == "INTERVAL") {
      result = parse_interval();
    } else {
      result = parse_scalar(word, start);
    }
    // Postfix array brackets: BIGINT[] / INT[3][].
    while (peek().type == Tok::PUNCT && peek().text == "[") {
      next();
      NodeList values;
      if (peek().type == Tok::NUMBER)
        values.push_back(literal_number(next().text));
      expect_punct("]");
      // Each bracket pair wraps what was read so far, so INT[3][] becomes an array whose element
      // is the INT array carrying the size 3.
      auto arr = DataType::make("ARRAY", {result}, true);
      if (!values.empty())
        arr->set("values", values);
      result = arr;
    }
    return result;
  }

  // Reads a type that is not a container, in a fixed order: name, parameters, time zone words,
  // dialect defaults. The later steps test the canonical name, so aliases behave like the names
  // they stand for.
  NodePtr parse_scalar(const std::string& word, std::size_t start) {
    std::string up = upper(word);
    std::string name;
    // Multi-word spellings.
    if (up == "DOUBLE") {
      // PRECISION is optional, so the result is ignored on purpose: DOUBLE and DOUBLE PRECISION
      // give the same type.
      accept_word("PRECISION");
      name = "DOUBLE";
    } else if ((up == "CHARACTER" || up == "CHAR") && accept_word("VARYING")) {
      name = "VARCHAR";
    } else if (up == "UNSIGNED") {
      // At most one of the two words is consumed, as || stops at the first match. UNSIGNED alone
      // is UINT as well.
      accept_word("INTEGER") || accept_word("INT");
      name = "UINT";
    } else {
      name = canonical(word, start);
    }
    if (name.empty()) {
      // An unknown name is an error unless the caller allows user-defined types or the dialect is
      // lenient.
      if (!udt_ && !is_lenient())
        fail("unknown type '" + word + "'", start);
      auto n = DataType::make("USERDEFINED");
      // The word is kept in its written case. Returning here skips the parameter list, but
      // brackets still work, since parse_type() reads them.
      n->set("kind", word);
      return n;
    }
    NodeList params;
    if (peek().type == Tok::PUNCT && peek().text == "(") {
      next();
      // An opened list needs at least one parameter, so DECIMAL() fails, while words are accepted
      // beside numbers, as in VARCHAR(MAX).
      do {
        const Tok& p = peek();
        if (p.type == Tok::NUMBER) {
          params.push_back(
              Node::make(Kind::DataTypeParam, {{"this", literal_number(next().text)}}));
        } else if (p.type == Tok::WORD) {
          params.push_back(Node::make(Kind::DataTypeParam, {{"this", var(next().text)}}));
        } else {
          fail("expected a type parameter", p.pos);
        }
      } while (accept_punct(","));
      expect_punct(")");
    }
    // TIMESTAMP [WITH | WITHOUT] TIME ZONE, TIME WITH TIME ZONE, WITH LOCAL TIME ZONE.
    if (peek().type == Tok::WORD &&
        (upper(peek().text) == "WITH" || upper(peek().text) == "WITHOUT") &&
        (name == "TIMESTAMP" || name == "TIME" || name == "TIMESTAMPTZ")) {
      // Once WITH or WITHOUT is read there is no way back: TIME ZONE must follow. TIMESTAMPTZ is
      // let in because an alias may already have produced it, and WITHOUT then turns it into
      // TIMESTAMP. Parameters come earlier, as in TIMESTAMP(3) WITH TIME ZONE.
      bool with = upper(next().text) == "WITH";
      bool local = with && accept_word("LOCAL");
      if (!accept_word("TIME") || !accept_word("ZONE"))
        fail("expected TIME ZONE", peek().pos);
      if (name == "TIME")
        name = with ? "TIMETZ" : "TIME";
      else if (local)
        name = "TIMESTAMPLTZ";
      else
        name = with ? "TIMESTAMPTZ" : "TIMESTAMP";
    }
    // This must follow the time zone step, which can still change the name.
    apply_dialect_defaults(name, params);
    return DataType::make(name, params, false);
  }

  // Defaults a dialect reads into a bare type: duckdb's DECIMAL is DECIMAL(18, 3), snowflake's
  // NUMBER DECIMAL(38, 0); duckdb keeps no length on its text types.
  void apply_dialect_defaults(const std::string& name, NodeList& params) {
    auto param = [](const char* v) {
      return Node::make(Kind::DataTypeParam, {{"this", literal_number(v)}});
    };
    if (!dialect_)
      return;
    const ParserSettings& ps = dialect_->parser;
    // A single written parameter switches the default off: DECIMAL(10) stays as it is, with no
    // scale filled in.
    if (name == "DECIMAL" && params.empty())
      for (const auto& v : ps.decimal_default)
        params.push_back(param(v.c_str()));
    if (name == "TEXT" && ps.text_without_length)
      params.clear();
  }

  bool is_lenient() const { return dialect_ && dialect_->parser.lenient_types; }

  // Accepts ARRAY<T> and ARRAY(T) alike. A bare ARRAY is valid too and gets no element type, which
  // code that inspects expressions() must allow for.
  NodePtr parse_array(std::size_t start) {
    if (accept_punct("<")) {
      NodePtr inner = parse_type();
      expect_punct(">");
      return DataType::make("ARRAY", {inner}, true);
    }
    if (accept_punct("(")) {
      NodePtr inner = parse_type();
      expect_punct(")");
      return DataType::make("ARRAY", {inner}, true);
    }
    return DataType::make("ARRAY", {}, true);
  }

  NodePtr parse_field() {
    const Tok& t = peek();
    std::string name;
    bool quoted = false;
    // A field is `name type` or `name: type`; bigquery also allows a bare type.
    if (t.type == Tok::QUOTED) {
      name = next().text;
      quoted = true;
    } else if (t.type == Tok::WORD) {
      const Tok& after = peek(1);
      // One token of lookahead separates a name from a bare type. In STRUCT<a INT> the word a is
      // followed by another word, so it is a name; in STRUCT<INT, TEXT> a comma follows INT, so it
      // is a type.
      bool named = after.type == Tok::WORD || after.type == Tok::QUOTED ||
                   (after.type == Tok::PUNCT && after.text == ":");
      if (!named)
        return parse_type();
      name = next().text;
    } else {
      fail("expected a field", t.pos);
    }
    // The colon is optional, so "a: INT" and "a INT" give the same field.
    accept_punct(":");
    NodePtr type = parse_type();
    return Node::make(
        Kind::ColumnDef,
        {{"this", to_identifier(name, quoted ? std::optional<bool>(true) : std::nullopt)},
         {"kind", type}});
  }

  // The closing mark is fixed by the opening one, so STRUCT<a INT) is refused. ROW ends up as
  // STRUCT, while OBJECT keeps its own name.
  NodePtr parse_struct(const std::string& word, std::size_t start) {
    std::string close;
    if (accept_punct("<")) {
      close = ">";
    } else if (accept_punct("(")) {
      close = ")";
    } else {
      // A bare OBJECT is not marked nested, whereas a bare STRUCT is; an OBJECT with a field list
      // is nested as well.
      if (word == "OBJECT")
        return DataType::make("OBJECT", {}, false);
      return DataType::make("STRUCT", {}, true);
    }
    NodeList fields;
    // Trying the closing mark first allows an empty list such as STRUCT<>.
    if (!accept_punct(close)) {
      do {
        fields.push_back(parse_field());
      } while (accept_punct(","));
      expect_punct(close);
    }
    return DataType::make(word == "OBJECT" ? "OBJECT" : "STRUCT", fields, true);
  }

  NodePtr parse_map(std::size_t start) {
    std::string close;
    if (accept_punct("<")) {
      close = ">";
    } else if (accept_punct("(")) {
      close = ")";
    } else {
      return DataType::make("MAP", {}, true);
    }
    // After an opening mark exactly two types are required; a lone key type fails at the expected
    // comma.
    NodePtr k = parse_type();
    expect_punct(",");
    NodePtr v = parse_type();
    expect_punct(close);
    return DataType::make("MAP", {k, v}, true);
  }

  NodePtr parse_interval() {
    static const std::set<std::string, std::less<>> units = {"YEAR",   "MONTH",  "DAY",  "HOUR",
                                                             "MINUTE", "SECOND", "WEEK", "QUARTER"};
    // The unit is optional. INTERVAL alone has no expressions, INTERVAL DAY holds one var, and
    // INTERVAL YEAR TO MONTH holds an IntervalSpan with both ends. The order of the two units is
    // not checked.
    if (peek().type == Tok::WORD && units.count(upper(peek().text))) {
      std::string from = upper(next().text);
      if (accept_word("TO")) {
        if (peek().type != Tok::WORD || !units.count(upper(peek().text)))
          fail("expected an interval unit", peek().pos);
        std::string to = upper(next().text);
        return DataType::make(
            "INTERVAL",
            {Node::make(Kind::IntervalSpan, {{"this", var(from)}, {"expression", var(to)}})});
      }
      return DataType::make("INTERVAL", {var(from)});
    }
    return DataType::make("INTERVAL");
  }

  // A view, not a copy: the caller's text must stay alive, since fail() quotes it too.
  std::string_view text_;
  std::shared_ptr<const Dialect> dialect_;
  bool udt_;
  const std::map<std::string, std::string, std::less<>>& keywords_;
  std::vector<Tok> toks_;
  std::size_t pos_ = 0;
  // Counts the parse_type() calls now open, checked against kMaxDepth.
  int depth_ = 0;
  static constexpr int kMaxDepth = 200;
};

} // namespace

// Parses a type text under the named dialect and throws ParseError when it does not fit. The
// keywords are read from d before d is moved into the parser, and they sit in a local because the
// parser keeps only a reference to them.
NodePtr DataType::build(std::string_view text, std::string_view dialect, bool udt) {
  auto d = get_dialect(dialect);
  const auto keywords = dialect_keywords(*d);
  TypeParser p(text, std::move(d), udt, keywords);
  return p.parse();
}

// Sets expressions and nested only when there is something to record, so a plain type carries
// neither. The type name is stored as given, without a check against the known names.
NodePtr DataType::make(std::string_view type, NodeList expressions, bool nested) {
  auto n = Node::make(Kind::DataType, {{"this", std::string(type)}});
  if (!expressions.empty())
    n->set("expressions", expressions);
  if (nested)
    n->set("nested", true);
  return n;
}

const std::vector<std::string>& DataType::type_names() {
  return kTypeNames;
}

bool DataType::is_type_name(std::string_view name) {
  return std::find(kTypeNames.begin(), kTypeNames.end(), name) != kTypeNames.end();
}

std::string data_type_name(const Node& node) {
  return node.kind() == Kind::DataType ? node.text("this") : std::string();
}

// Judges by the expression alone, without looking up columns. It accepts a cast to an array of
// structs, a transform whose lambda builds or casts to a struct, and an array literal made up of
// structs. False means "not evident", not "something else".
bool evident_struct_array(const Node& e) {
  if (e.kind() == Kind::Cast) {
    NodePtr to = e.node("to");
    // The size check comes before front() because a bare ARRAY has no element type to look at.
    return to && to->is_type({"ARRAY"}) && to->expressions().size() == 1 &&
           to->expressions().front()->is_type({"STRUCT"});
  }
  if (e.kind() == Kind::Transform) {
    const NodePtr lambda = e.expression();
    const NodePtr body = lambda && lambda->kind() == Kind::Lambda ? lambda->this_() : nullptr;
    if (!body)
      return false;
    const NodePtr to = body->kind() == Kind::Cast ? body->node("to") : nullptr;
    return body->kind() == Kind::Struct || (to && to->is_type({"STRUCT"}));
  }
  // all_of is true for an empty range, so an empty array literal is excluded here; it shows
  // nothing about its elements.
  if (e.kind() != Kind::Array || e.expressions().empty())
    return false;
  return std::all_of(e.expressions().begin(), e.expressions().end(),
                     [](const NodePtr& x) { return x && x->kind() == Kind::Struct; });
}

namespace {

// The size test must come first, since this form of std::equal reads as many characters from b as
// a has.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A row value: a row built or cast to a row type, or a CASE that gives one in a branch (NULL for a
// NULL element, the row otherwise).
bool row_value(const Node& e) {
  if (e.kind() == Kind::Struct)
    return true;
  if (e.kind() == Kind::Cast) {
    const NodePtr to = e.node("to");
    return to && to->is_type({"STRUCT"});
  }
  if (e.kind() != Kind::Case)
    return false;
  // One row branch is enough, so CASE WHEN x IS NULL THEN NULL ELSE a struct END counts as a row
  // through its default.
  for (const NodePtr& branch : e.list("ifs"))
    if (const NodePtr value = branch ? branch->node("true") : nullptr; value && row_value(*value))
      return true;
  const NodePtr otherwise = e.node("default");
  return otherwise && row_value(*otherwise);
}

// The array an array-valued expression keeps the elements of: the array a COALESCE falls back
// from, the array a slice takes its elements from.
NodePtr kept_array(NodePtr value) {
  // Peels layer by layer, so a slice of COALESCE(items, empty array) leads to items. After 64
  // layers it returns whatever it has reached, and the result may be null.
  for (std::size_t steps = 0; value && steps < 64; ++steps) {
    if (value->kind() != Kind::Coalesce && value->kind() != Kind::ArraySlice)
      break;
    value = value->this_();
  }
  return value;
}

// The aggregate of row values into an array (ARRAY_AGG(row ORDER BY ...)).
bool aggregated_rows(const Node& value) {
  if (value.kind() != Kind::ArrayAgg)
    return false;
  NodePtr aggregated = value.this_();
  // An ORDER BY inside the aggregate wraps the row, so it is taken off before the row is judged.
  if (aggregated && aggregated->kind() == Kind::Order)
    aggregated = aggregated->this_();
  return aggregated && row_value(*aggregated);
}

// The query a FROM or JOIN source of `select` reads: a subquery's, or that of the CTE a table
// names (the nearest WITH that defines it, from `select` outwards).
NodePtr source_query(const Node& source, const Node& select) {
  if (source.kind() == Kind::Subquery) {
    NodePtr q = source.this_();
    // Doubled parentheses are skipped, but an inner subquery with its own alias stops the walk.
    while (q && q->kind() == Kind::Subquery && !q->has("alias"))
      q = q->this_();
    return q;
  }
  // A CTE is named without a schema, so a table qualified by db or catalog cannot refer to one.
  if (source.kind() != Kind::Table || source.has("db") || source.has("catalog"))
    return nullptr;
  const NodePtr t = source.this_();
  if (!t || t->kind() != Kind::Identifier)
    return nullptr;
  const std::string name = t->text("this");
  const auto defined = [&name](const Node& query) -> NodePtr {
    for (const NodePtr& cte : query.ctes())
      if (same_name(cte->alias(), name))
        return cte->this_();
    return nullptr;
  };
  // The select's own WITH is tried before those of its ancestors, so an inner CTE hides an outer
  // one of the same name.
  if (NodePtr q = defined(select))
    return q;
  for (NodePtr at = select.parent(); at; at = at->parent())
    if (NodePtr q = defined(*at))
      return q;
  return nullptr;
}

// Follows the column `array` back to the value that defines it: `judge` of each value a
// projection gives it answers 1 (shown), 0 (not shown) or -1 (a column passing it on, followed;
// `judge` may set the value to the column it passes on).
bool defined_as(const Node& array, const std::function<int(NodePtr&)>& judge) {
  // Where the column is looked for: a select, the qualifier that names one of its sources ("" for
  // any), the name. Each step goes one query further in; a chain of CTEs is walked, not recursed.
  NodePtr select = array.find_ancestor({Kind::Select});
  std::string table = array.text("table");
  std::string name = array.name();
  // The limit guarantees an end even when a CTE reads its column from its own name, which leads
  // back to the same select on each step.
  for (std::size_t steps = 0; select && steps < 100000; ++steps) {
    NodeList sources;
    if (const NodePtr from = select->node("from_"); from && from->this_())
      sources.push_back(from->this_());
    for (const NodePtr& join : select->list("joins"))
      if (join->this_())
        sources.push_back(join->this_());
    NodePtr next;
    for (const NodePtr& source : sources) {
      // An unqualified column may come from any source, so they are tried in order, FROM before
      // the joins, until one gives the name.
      if (!table.empty() && !same_name(source->alias_or_name(), table))
        continue;
      const NodePtr query = source_query(*source, *select);
      // Only a plain select can be followed; set operations and ordinary tables are passed over.
      if (!query || query->kind() != Kind::Select)
        continue;
      NodePtr star;
      for (const NodePtr& projection : query->expressions()) {
        // A star is only remembered, because a projection further on may give the name explicitly
        // and takes precedence.
        if (projection->is_star() && projection->kind() != Kind::Alias) {
          star = star ? star : projection;
          continue;
        }
        if (!same_name(projection->output_name(), name))
          continue;
        NodePtr value = projection->unalias();
        // A grouping that keeps one value of a column per group (ARBITRARY) keeps its type.
        if (value && value->kind() == Kind::AnyValue && value->this_() &&
            value->this_()->kind() == Kind::Column)
          value = value->this_();
        // The first verdict of 0 or 1 ends the whole search. A judge may answer -1 only with a
        // non-null column in value, since its table and name are read just below. For example, if
        // r selects a.list AS items, following r.items continues inside r with table a and name
        // list.
        if (const int shown = judge(value); shown >= 0)
          return shown == 1;
        next = query;
        table = value->text("table");
        name = value->name();
        break;
      }
      // A name no projection gives passes through a star from the sources of the query inside.
      if (!next && star) {
        // The name stays the same through a star; only the qualifier changes. a.* narrows the next
        // step to a, and a bare * leaves it open to any source.
        next = query;
        table = star->kind() == Kind::Column ? star->text("table") : "";
      }
      if (next)
        break;
    }
    // If no source gave the name, next is null, the loop ends and the answer is false.
    select = next;
  }
  return false;
}

} // namespace

// Extends evident_struct_array() to columns by tracing them through subqueries and CTEs to their
// definition. Anything else that is not evident is false at once.
bool defined_struct_array(const Node& array) {
  if (evident_struct_array(array))
    return true;
  if (array.kind() != Kind::Column)
    return false;
  return defined_as(array, [](NodePtr& value) {
    // An array of rows that a step aggregates, slices or defaults to an empty array.
    value = kept_array(value);
    if (!value || evident_struct_array(*value) || aggregated_rows(*value))
      return value != nullptr ? 1 : 0;
    return value->kind() == Kind::Column ? -1 : 0;
  });
}

// The single-row counterpart of evident_struct_array(). It looks through parentheses and accepts
// TryCast as well as Cast.
bool evident_struct(const Node& row) {
  const Node* at = &row;
  while (at->kind() == Kind::Paren && at->this_())
    at = at->this_().get();
  return at->kind() == Kind::Struct || (at->is_any(Kind::Cast, Kind::TryCast) && at->node("to") &&
                                        at->node("to")->is_type({"STRUCT"}));
}

// Uses the same column tracing as defined_struct_array(), but its judge removes no COALESCE, so a
// column defined by one is answered as not shown.
bool defined_struct(const Node& row) {
  if (evident_struct(row))
    return true;
  if (row.kind() != Kind::Column)
    return false;
  return defined_as(row, [](NodePtr& value) {
    if (!value)
      return 0;
    if (evident_struct(*value))
      return 1;
    return value->kind() == Kind::Column ? -1 : 0;
  });
}

} // namespace sqltree
