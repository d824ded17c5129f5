// FORMAT over whole corpora, as `tarnvale format` runs it: the seed corpus of the parse fuzzer, the
// examples and random requests with comments in every slot. Formatting keeps every comment once,
// is idempotent and gives a text that reads back as the same features.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "components/actions/format_support.h"
#include "shared/exceptions.h"

namespace tarnvale::actions {
namespace {

using testing::feature_signature;
using testing::format_text;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path source_dir() {
  const char* dir = std::getenv("TV_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(".");
}

std::string collapse(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space)
      out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// Where the comments of a text stand, in the order written, each by its body (without markers,
// blanks collapsed): the statement (the semicolons before it), the clause (the keyword of the
// statement's clause it is written in, at the outer level; before the first keyword, the clause
// that keyword opens) and the item of the clause (the commas of the clause before it). A comment
// next to a comma between items may be either item's: FORMAT writes a comment after an item's
// comma that was written before it, and one after the comma before the next item. FORMAT writes
// the clauses in an order of its own (LIMIT before OFFSET, also for LIMIT offset, count, whose
// comments before the comma are the offset's) and may reorder the comments of one item (a block
// comment cannot follow a line comment on its line), but keeps each comment in its statement,
// clause and item. The comments under a closing heading of unrecognised comments are a clause of
// their own, "unrecognised"; the heading is counted, not listed.
struct PlacedComment {
  std::string body;
  int statement = 0;
  std::string clause;
  int first_item = 0, last_item = 0;
  // Written just before a clause's keyword: that clause's first item's as well.
  std::string next_clause;
};
struct CommentPlaces {
  std::vector<PlacedComment> comments;
  int most_headings = 0; // the most closing headings one statement holds
};

CommentPlaces comment_places(std::string_view q) {
  static const std::map<std::string, std::string> kClauses = {
      {"CONST", "CONST"},    {"WITH", "WITH"},   {"DEFINE", "WITH"},  {"SELECT", "SELECT"},
      {"RETURN", "SELECT"},  {"FROM", "FROM"},   {"FOR", "FOR"},      {"WHERE", "WHERE"},
      {"ORDER", "ORDER BY"}, {"LIMIT", "LIMIT"}, {"OFFSET", "OFFSET"}};
  CommentPlaces out;
  int statement = 0, depth = 0, headings = 0, item = 0;
  std::string clause;
  bool closing = false, after_comma = false;
  // The comments read before the statement's first keyword, those of a LIMIT clause before a
  // comma, and those since the last code: they learn their clause or item later.
  std::vector<std::size_t> unplaced, in_limit, since_code;
  // The word last read (cleared by other code) and, per open parenthesis, whether it is one of
  // CREATE ... AS (query).
  std::string last_word;
  std::vector<bool> transparent;
  const auto place = [&](std::string body) {
    PlacedComment c{std::move(body), statement, clause, item, item, {}};
    if (after_comma)
      c.first_item = item - 1;
    if (closing)
      c.clause = "unrecognised";
    out.comments.push_back(std::move(c));
    const std::size_t at = out.comments.size() - 1;
    since_code.push_back(at);
    if (closing)
      return;
    if (clause.empty())
      unplaced.push_back(at);
    else if (clause == "LIMIT")
      in_limit.push_back(at);
  };
  const auto code = [&](bool comma) {
    if (comma && depth == 0)
      for (std::size_t at : since_code)
        out.comments[at].last_item = item + 1;
    since_code.clear();
    after_comma = comma && depth == 0;
  };
  const auto open_clause = [&](const std::string& next) {
    for (std::size_t at : since_code)
      out.comments[at].next_clause = next;
    clause = next;
    item = 0;
    for (std::size_t at : unplaced)
      out.comments[at].clause = clause;
    unplaced.clear();
    in_limit.clear();
  };
  const auto end_statement = [&] {
    out.most_headings = std::max(out.most_headings, headings);
    headings = 0;
    closing = false;
    clause.clear();
    item = 0;
    for (std::size_t at : unplaced)
      out.comments[at].clause = "end";
    unplaced.clear();
    in_limit.clear();
  };
  std::size_t i = 0;
  while (i < q.size()) {
    const char c = q[i];
    if (c == '\'' || c == '"' || c == '`') {
      std::size_t j = i + 1;
      while (j < q.size()) {
        if (q[j] == c) {
          if (j + 1 < q.size() && q[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      i = j + 1;
      code(false);
      last_word.clear();
    } else if (q.compare(i, 2, "--") == 0) {
      std::size_t j = q.find('\n', i);
      if (j == std::string_view::npos)
        j = q.size();
      std::string body = collapse(q.substr(i + 2, j - i - 2));
      if (body == "unrecognized comments" && depth == 0) {
        ++headings;
        closing = true;
      } else {
        place(std::move(body));
      }
      i = j;
    } else if (q.compare(i, 2, "/*") == 0) {
      std::size_t j = q.find("*/", i + 2);
      if (j == std::string_view::npos)
        j = q.size();
      place(collapse(q.substr(i + 2, j - i - 2)));
      i = j + 2;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == ';' && depth == 0) {
      code(false);
      last_word.clear();
      end_statement();
      ++statement;
      ++i;
    } else if (c == ',' && depth == 0 && clause == "LIMIT") {
      for (std::size_t at : in_limit)
        out.comments[at].clause = "OFFSET";
      in_limit.clear();
      code(false);
      ++i;
    } else if (c == ',') {
      code(true);
      last_word.clear();
      if (depth == 0)
        ++item;
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t j = i;
      while (j < q.size() && (std::isalnum(static_cast<unsigned char>(q[j])) || q[j] == '_'))
        ++j;
      std::string word(q.substr(i, j - i));
      for (char& w : word)
        w = static_cast<char>(std::toupper(static_cast<unsigned char>(w)));
      if (const auto it = kClauses.find(word); depth == 0 && it != kClauses.end())
        open_clause(it->second);
      code(false);
      last_word = word;
      i = j;
    } else {
      // The parentheses of CREATE ... AS (query) hold the statement's own clauses.
      if (c == '(' || c == '[') {
        transparent.push_back(c == '(' && depth == 0 && last_word == "AS");
        depth += transparent.back() ? 0 : 1;
      } else if (c == ')' || c == ']') {
        const bool open = !transparent.empty() && transparent.back();
        if (!transparent.empty())
          transparent.pop_back();
        depth -= open ? 0 : 1;
      }
      code(false);
      last_word.clear();
      ++i;
    }
  }
  end_statement();
  return out;
}

// The comments of the written text that the formatted one lost or added, and those it wrote in
// another statement, clause or item (the n-th comment of a body is matched with the n-th of that
// body). A closing heading inside a nested query is no comment of the user's: it is a place.
struct CommentChanges {
  std::string lost_or_added, moved;
};

CommentChanges compare_comments(const CommentPlaces& written, const CommentPlaces& formatted) {
  std::map<std::string, std::vector<const PlacedComment*>> back;
  for (const PlacedComment& c : formatted.comments)
    back[c.body].push_back(&c);
  std::map<std::string, std::size_t> seen;
  const auto where = [](const PlacedComment& c) {
    return "statement " + std::to_string(c.statement) + ", " + c.clause + ", item " +
           std::to_string(c.first_item) +
           (c.last_item != c.first_item ? "-" + std::to_string(c.last_item) : "");
  };
  CommentChanges out;
  for (const PlacedComment& c : written.comments) {
    const std::size_t n = seen[c.body]++;
    const auto found = back.find(c.body);
    if (found == back.end() || n >= found->second.size()) {
      out.lost_or_added += "[" + c.body + "] lost (" + where(c) + ")\n";
      continue;
    }
    const PlacedComment& f = *found->second[n];
    const bool same_item =
        f.clause == c.clause && f.first_item <= c.last_item && c.first_item <= f.last_item;
    const bool next_first_item =
        !c.next_clause.empty() && f.clause == c.next_clause && f.first_item == 0;
    const bool before_same_keyword = !c.next_clause.empty() && c.next_clause == f.next_clause;
    if (f.statement != c.statement || !(same_item || next_first_item || before_same_keyword))
      out.moved += "[" + c.body + "] written at " + where(c) + ", formatted at " + where(f) + "\n";
  }
  for (const auto& [body, list] : back)
    if (const auto it = seen.find(body); it == seen.end() || it->second < list.size())
      (body == "unrecognized comments" ? out.moved : out.lost_or_added) += "[" + body + "] added\n";
  return out;
}

// Whether the text's first word, after blanks and comments, is FORMAT.
bool opens_with_format_here(std::string_view q) {
  std::size_t i = 0;
  while (i < q.size()) {
    if (std::isspace(static_cast<unsigned char>(q[i]))) {
      ++i;
    } else if (q.compare(i, 2, "--") == 0) {
      i = std::min(q.find('\n', i), q.size());
    } else if (q.compare(i, 2, "/*") == 0) {
      i = std::min(q.find("*/", i), q.size()) + 2;
    } else {
      break;
    }
  }
  return i < q.size() && q.size() - i >= 6 &&
         std::equal(q.begin() + static_cast<std::ptrdiff_t>(i),
                    q.begin() + static_cast<std::ptrdiff_t>(i + 6), "FORMAT", [](char a, char b) {
                      return std::toupper(static_cast<unsigned char>(a)) == b;
                    });
}

// Whether a statement of the request, after blanks and comments, opens with FORMAT.
bool opens_with_format(std::string_view q) {
  for (std::size_t semicolon = q.find(';'); semicolon != std::string_view::npos;
       semicolon = q.find(';', semicolon + 1))
    if (opens_with_format_here(q.substr(semicolon + 1)))
      return true;
  return opens_with_format_here(q);
}

// The same SQL, or the same lines in another order at other depths: the bindings of a FOR CROSS
// are joined in the order of their names, which follow the places the bindings are written at
// (and so do the numbers of their key sets).
bool same_sql(const std::string& a, const std::string& b) {
  if (a == b)
    return true;
  static const std::regex key_sets("_keys_[0-9]+");
  const auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string l; std::getline(in, l);)
      out.push_back(std::regex_replace(l.substr(std::min(l.find_first_not_of(' '), l.size())),
                                       key_sets, "_keys_N"));
    std::sort(out.begin(), out.end());
    return out;
  };
  return lines(a) == lines(b);
}

struct Outcome {
  bool formattable = false;
  std::string failure;
  // The comments formatted out of their statement, clause or item, with the formatted text.
  std::string misplaced;
};

// Checks one request. A request FORMAT refuses on its first pass is a failure when the compiler
// accepts it, and not formattable otherwise. With `compile`, a request the compiler accepts must
// compile, formatted, to the same SQL on both emitters.
Outcome check(const std::string& text, bool compile = false) {
  std::string once;
  try {
    once = format_text(text);
  } catch (const std::exception& e) {
    if (testing::compiles(text))
      return {true, std::string("FORMAT refuses a request the compiler accepts: ") + e.what(), {}};
    return {};
  }
  // A request FORMAT does not handle comes back as written, behind a note.
  const bool unsupported = once.starts_with("/* Formatting not supported");
  Outcome o{!unsupported, "", {}};
  std::string twice;
  try {
    twice = format_text(once);
  } catch (const std::exception& e) {
    o.failure = std::string("the formatted text does not format: ") + e.what() + "\n" + once;
    return o;
  }
  if (twice != once) {
    o.failure = "not idempotent:\n" + once + "\n--- second pass ---\n" + twice;
    return o;
  }
  if (unsupported)
    return o;
  const CommentPlaces written = comment_places(text), formatted = comment_places(once);
  const CommentChanges changes = compare_comments(written, formatted);
  if (!changes.lost_or_added.empty()) {
    o.failure = "comments lost or added:\n" + changes.lost_or_added + once;
    return o;
  }
  if (!changes.moved.empty())
    o.misplaced = "comments out of their place:\n" + changes.moved + once;
  if (formatted.most_headings > 1) {
    o.failure = "the closing heading is written twice in one statement:\n" + once;
    return o;
  }
  try {
    if (feature_signature(text) != feature_signature(once))
      o.failure = "different features:\n" + feature_signature(text) + "--- formatted ---\n" +
                  feature_signature(once) + once;
  } catch (const std::exception& e) {
    o.failure = std::string("the formatted text does not read: ") + e.what() + "\n" + once;
  }
  // The answer to a FORMAT statement is the statement it formats: another request.
  if (!o.failure.empty() || !compile || opens_with_format(text) || !testing::compiles(text))
    return o;
  for (const auto emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    const char* name = emitter == shared::SqlEmitter::JINJA ? "template" : "syntax-tree";
    try {
      if (!same_sql(testing::compiled_sql(once, emitter), testing::compiled_sql(text, emitter))) {
        o.failure = std::string("compiles to other SQL on the ") + name + " emitter:\n" + once;
        break;
      }
    } catch (const std::exception& e) {
      o.failure = std::string("the formatted text does not compile on the ") + name +
                  " emitter: " + e.what() + "\n" + once;
      break;
    }
  }
  return o;
}

// --- Random requests with comments in every slot ----------------------------------------------

// The places a comment can stand in a request.
enum Slot : unsigned {
  BEFORE_STATEMENT = 1u << 0,
  AFTER_KEYWORD = 1u << 1,   // after WITH, SELECT, WHERE, ORDER BY
  AFTER_NAME = 1u << 2,      // between a defined name and ":="
  AFTER_ASSIGN = 1u << 3,    // after ":="
  AFTER_ITEM = 1u << 4,      // after a definition, before its comma
  AFTER_COMMA = 1u << 5,     // after the comma between two items
  AFTER_OPEN = 1u << 6,      // after "(", before a call's first argument
  AFTER_ARGUMENT = 1u << 7,  // after an argument, before "," or ")"
  BEFORE_ARGUMENT = 1u << 8, // after the comma between two arguments
  AROUND_OPERATOR = 1u << 9,
  IN_CASE = 1u << 10,
  AFTER_REFERENCE = 1u << 11, // after the name in WHERE or ORDER BY
  AROUND_SEMICOLON = 1u << 12,
  AFTER_SIGN = 1u << 13,
  BEFORE_CHAIN = 1u << 14, // between a chained call's base and its "."
};

// FORMAT keeps the comments of every slot in place through any number of formattings.
constexpr unsigned kAllSlots = (BEFORE_CHAIN << 1) - 1;

class Generator {
public:
  Generator(std::uint32_t seed, unsigned slots) : rng_(seed), slots_(slots) {}

  std::string request() {
    names_.clear();
    std::string q = c(BEFORE_STATEMENT);
    if (coin(2)) {
      q += "WITH" + c(AFTER_KEYWORD);
      const int n = 1 + pick(2);
      for (int i = 0; i < n; ++i) {
        if (i > 0)
          q += "," + c(AFTER_COMMA);
        q += item();
      }
    }
    q += "SELECT" + c(AFTER_KEYWORD);
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      if (i > 0)
        q += "," + c(AFTER_COMMA);
      q += item();
    }
    if (!names_.empty() && coin(4))
      q += " WHERE" + c(AFTER_KEYWORD) + names_[pick(static_cast<int>(names_.size()))] +
           c(AFTER_REFERENCE);
    if (!names_.empty() && coin(4))
      q += " ORDER BY" + c(AFTER_KEYWORD) + names_[pick(static_cast<int>(names_.size()))] +
           c(AFTER_REFERENCE);
    if (coin(2))
      q += c(AROUND_SEMICOLON) + ";" + c(AROUND_SEMICOLON);
    return q;
  }

private:
  std::mt19937 rng_;
  unsigned slots_;
  int next_comment_ = 0;
  std::vector<std::string> names_;

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool coin(int one_in) { return pick(one_in) == 0; }

  // A slot: a blank, a line comment or a block comment, each comment with a text of its own.
  std::string c(Slot slot) {
    const int choice = pick(5);
    if (!(slots_ & slot))
      return " ";
    switch (choice) {
    case 0:
      return " -- c" + std::to_string(next_comment_++) + "\n";
    case 1:
      return " /* b" + std::to_string(next_comment_++) + " */ ";
    case 2:
      return " /* m" + std::to_string(next_comment_++) + "\n     goes on */ ";
    default:
      return " ";
    }
  }

  std::string item() {
    const std::string name = "f" + std::to_string(names_.size());
    std::string out = " " + name + c(AFTER_NAME) + ":=" + c(AFTER_ASSIGN) + expr(0) + c(AFTER_ITEM);
    names_.push_back(name);
    return out;
  }

  std::string operand() {
    switch (pick(4)) {
    case 0:
      return std::to_string(pick(100));
    case 1:
      return names_.empty() ? "7" : names_[pick(static_cast<int>(names_.size()))];
    case 2:
      return "'s" + std::to_string(pick(9)) + "'";
    default:
      return "-" + c(AFTER_SIGN) + std::to_string(pick(9));
    }
  }

  std::string call(const std::string& name, const std::vector<std::string>& args) {
    std::string out = name + "(" + c(AFTER_OPEN);
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0)
        out += "," + c(BEFORE_ARGUMENT);
      out += args[i] + c(AFTER_ARGUMENT);
    }
    return out + ")";
  }

  std::string expr(int depth) {
    if (depth > 2)
      return operand();
    const int d = depth + 1;
    switch (pick(11)) {
    case 0:
      return expr(d) + c(AROUND_OPERATOR) + "+" + c(AROUND_OPERATOR) + expr(d);
    case 1:
      return expr(d) + c(AROUND_OPERATOR) + "*" + c(AROUND_OPERATOR) + expr(d);
    case 2:
      return call("NULLIF", {expr(d), expr(d)});
    case 3:
      return call("COALESCE", {expr(d), expr(d), expr(d)});
    case 4:
      return call("GREATEST", {expr(d), expr(d)});
    case 5:
      return call("ROUND", {expr(d), "0"});
    case 6:
      return "CASE" + c(IN_CASE) + "WHEN" + c(IN_CASE) + expr(d) + c(IN_CASE) + ">" + c(IN_CASE) +
             "0" + c(IN_CASE) + "THEN" + c(IN_CASE) + expr(d) + c(IN_CASE) + "ELSE" + c(IN_CASE) +
             expr(d) + c(IN_CASE) + "END";
    case 7:
      return operand() + c(BEFORE_CHAIN) + " ." + call("ROUND", {"1"});
    case 8:
      return call("ABS", {expr(d)});
    case 9:
      return "-" + c(AFTER_SIGN) + expr(d);
    default:
      return operand();
    }
  }
};

// --- Random requests of every statement kind, a comment at every token boundary ---------------

// Requests written as tokens: scripts of several statements, CONST blocks, WITH and SELECT
// items, FOR bindings over values and over SQL text, EXTEND, TRANSFORM and raw SQL blocks. Each
// boundary between two tokens gets a blank, a line comment or a block comment; the text of a raw
// block is one token, its own comment included.
class StatementGenerator {
public:
  explicit StatementGenerator(std::uint32_t seed) : rng_(seed) {}

  std::string request() {
    tokens_.clear();
    next_name_ = 0;
    const int statements = coin(3) ? 2 + pick(2) : 1;
    for (int i = 0; i < statements; ++i) {
      statement(statements == 1 && coin(4));
      tok(";");
    }
    std::string out;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (i > 0)
        out += boundary();
      out += tokens_[i];
    }
    return out + boundary();
  }

private:
  std::mt19937 rng_;
  std::vector<std::string> tokens_;
  int next_name_ = 0;
  int next_comment_ = 0;

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool coin(int one_in) { return pick(one_in) == 0; }
  void tok(std::string t) { tokens_.push_back(std::move(t)); }
  void toks(std::initializer_list<const char*> ts) {
    for (const char* t : ts)
      tok(t);
  }
  std::string name(const char* stem) { return stem + std::to_string(next_name_++); }

  std::string boundary() {
    switch (pick(6)) {
    case 0:
      return " -- c" + std::to_string(next_comment_++) + "\n";
    case 1:
      return " /* b" + std::to_string(next_comment_++) + " */ ";
    case 2:
      return " /* m" + std::to_string(next_comment_++) + "\n     goes on */ ";
    default:
      return " ";
    }
  }

  // name := value, the value's tokens given.
  void define(const std::string& n, std::initializer_list<std::string> value) {
    tok(n);
    tok(":=");
    for (const auto& t : value)
      tok(t);
  }

  // A query, or with `create` the creation of its features, its query in parentheses or not.
  void statement(bool create) {
    std::vector<std::string> constants;
    bool parenthesised = false;
    if (create) {
      toks({"CREATE", "FEATURES", "IN", "tv.g", "AS"});
      parenthesised = coin(2);
      if (parenthesised)
        tok("(");
    }
    if (!create && coin(3)) {
      tok("CONST");
      const int n = 1 + pick(2);
      for (int i = 0; i < n; ++i) {
        if (i)
          tok(",");
        constants.push_back(name("k"));
        define(constants.back(), {std::to_string(1 + pick(9))});
      }
    }
    // Kinds 1, 2, 4 and 5 bind inputs, which a creation does not.
    const int kind = create ? (coin(2) ? 0 : 3) : pick(7);
    // The list clauses are spelled either way.
    const std::string with_word = coin(4) ? "DEFINE" : "WITH";
    std::vector<std::string> withs;
    auto open_with = [&] { tok(withs.empty() ? with_word : ","); };
    auto with_item = [&](std::initializer_list<std::string> value) {
      open_with();
      withs.push_back(name("w"));
      define(withs.back(), value);
    };
    std::string input, label, badge, pairs;
    if (kind == 1 || kind == 4) {
      input = name("i");
      open_with();
      withs.push_back(input);
      define(input, {"INPUT", "(", "BIGINT", ")"});
    }
    if (kind == 2) {
      input = name("n");
      open_with();
      withs.push_back(input);
      define(input, {"INPUT", "(", "VARCHAR", ")"});
      badge = name("b");
      tok(",");
      withs.push_back(badge);
      define(badge, {"UPPER", "(", input, ")"});
      label = name("l");
      tok(",");
      withs.push_back(label);
      define(label, {"'x'"});
    }
    if (kind == 3) {
      pairs = name("p");
      open_with();
      withs.push_back(pairs);
      define(pairs, {"ZIP", "(",     "ARRAY", "[",   "5", ",",   "12", "]",  "AS",  "amount",
                     ",",   "ARRAY", "[",     "'b'", ",", "'g'", "]",  "AS", "cat", ")"});
    }
    // Two inputs a FOR binding binds by a tuple of their names.
    std::string first_input, second_input;
    if (kind == 5) {
      first_input = name("a");
      open_with();
      withs.push_back(first_input);
      define(first_input, {"INPUT", "(", "BIGINT", ")"});
      second_input = name("z");
      open_with();
      withs.push_back(second_input);
      define(second_input, {"INPUT", "(", "BIGINT", ")"});
    }
    if (coin(2))
      with_item({std::to_string(pick(50)), "+", std::to_string(pick(50))});
    tok(coin(4) ? "RETURN" : "SELECT");
    bool first = true;
    auto select_item = [&] {
      if (!first)
        tok(",");
      first = false;
    };
    // A creation creates its WITH features too: selected by name, the layout does not repeat them.
    if (!create && !withs.empty() && coin(2)) {
      select_item();
      tok(withs.back());
    }
    for (const auto& k : constants) {
      select_item();
      if (coin(2)) {
        define(name("s"), {"@eval_as_literal", "(", k, ")", "*", "2"});
      } else {
        define(name("s"), {"EVAL_CONST", "(", k, "*", "2", "AS", "BIGINT", ")"});
      }
    }
    switch (kind) {
    case 1:
      select_item();
      define(name("s"), {input, "*", "3"});
      break;
    case 2:
      select_item();
      define(name("card"), {"EXTEND", "(", "ROW", "(", label, "AS", "t", ")", "WITH", badge, "AS",
                            "badge", "VIA", "t", "BIND", "TO", input, ")"});
      break;
    case 3:
      select_item();
      define(name("spend"), {"TRANSFORM", "(", pairs, "USING", "(", "SELECT", "cat", ",", "total",
                             ":=", "SUM", "(", "amount", ")", "GROUP", "BY", "cat", ")", ")"});
      break;
    case 5:
      select_item();
      define(name("s"), {first_input, "+", second_input});
      break;
    case 6:
      select_item();
      define(name("r"),
             {"ROW", "(",       "1", "AS",     "n",    ",",         "1",  "AS", "f",     ")",
              ".",   "RECURSE", "(", "SELECT", "prev", "[",         "n",  "]",  "+",     "1",
              "AS",  "n",       ",", "prev",   "[",    "f",         "]",  "*",  "(",     "prev",
              "[",   "n",       "]", "+",      "1",    ")",         "AS", "f",  "WHILE", "prev",
              "[",   "n",       "]", "<",      "5",    "MAX_LEVEL", "10", ")"});
      break;
    default:
      break;
    }
    if (first || coin(2)) {
      select_item();
      define(name("s"), {"COALESCE", "(", "NULL", ",", std::to_string(pick(9)), ")", "+",
                         std::to_string(pick(9))});
      if (coin(3))
        toks({"COMMENT", "'note'"});
    }
    if (kind == 1) {
      toks({"FOR"});
      define(input, {"BIND_VALUES", "(", "ARRAY", "[", "1", ",", "2", "]", ")"});
    }
    if (kind == 4) {
      toks({"FOR", "("});
      tok(input);
      toks({")", ":=", "BIND_COLUMNS", "("});
      tok(input);
      tok("FROM");
      tok("SQL(SELECT * FROM (VALUES (10), (20)) AS t(" + input + ") -- raw " +
          std::to_string(next_comment_++) + "\n)");
      tok(")");
    }
    if (kind == 5) {
      toks({"FOR", "("});
      tok(first_input);
      tok(",");
      tok(second_input);
      toks({")", ":=", "BIND_VALUES", "(", "ARRAY", "[", "ROW", "(", "1", "AS"});
      tok(first_input);
      toks({",", "NULL::BIGINT", "AS"});
      tok(second_input);
      toks({")", "]", ")"});
    }
    if (parenthesised)
      tok(")");
    // LIMIT offset, count.
    if (!create && coin(5))
      toks({"LIMIT", "1", ",", "2"});
  }
};

// The requests of every statement kind, a comment at every token boundary.
std::vector<std::pair<std::string, std::string>> statement_kind_requests() {
  StatementGenerator generate(20261231);
  std::vector<std::pair<std::string, std::string>> requests; // (origin, text)
  for (int i = 0; i < 300; ++i)
    requests.emplace_back("#" + std::to_string(i), generate.request());
  return requests;
}

// The seed corpus of the parse fuzzer and the examples, then the random requests of constants
// with comments in the slots TV_FORMAT_CORPUS_SLOTS names (a mask of Slot, to find the slot of a
// failure; all of them by default).
std::vector<std::pair<std::string, std::string>> written_and_random_requests() {
  std::vector<std::pair<std::string, std::string>> requests; // (origin, text)
  for (const auto& dir :
       {source_dir() / "tests/fuzz/corpus/parse_actions", source_dir() / "examples"})
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file())
        requests.emplace_back(entry.path().filename().string(), read_file(entry.path()));
  std::sort(requests.begin(), requests.end());
  unsigned slots = kAllSlots;
  if (const char* extra = std::getenv("TV_FORMAT_CORPUS_SLOTS"))
    slots = static_cast<unsigned>(std::strtoul(extra, nullptr, 0));
  Generator generate(20261219, slots);
  for (int i = 0; i < 1000; ++i)
    requests.emplace_back("random #" + std::to_string(i), generate.request());
  return requests;
}

TEST(FormatCorpus, EveryStatementKindWithACommentAtEveryBoundary) {
  int formattable = 0;
  std::vector<std::string> failures;
  for (const auto& [origin, text] : statement_kind_requests()) {
    const Outcome o = check(text);
    formattable += o.formattable;
    if (!o.formattable && o.failure.empty() && testing::compiles(text))
      failures.push_back(origin + ": FORMAT leaves out a request that compiles:\n" + text);
    if (!o.failure.empty())
      failures.push_back(origin + ":\n" + text + "\n=> " + o.failure);
  }
  for (std::size_t i = 0; i < failures.size() && i < 15; ++i)
    ADD_FAILURE() << failures[i];
  EXPECT_TRUE(failures.empty()) << failures.size() << " of 300 requests fail";
  EXPECT_GT(formattable, 250);
}

TEST(FormatCorpus, EveryRequestKeepsItsCommentsReadsBackAndFormatsOnce) {
  int formattable = 0, random_formattable = 0;
  std::vector<std::string> failures;
  for (const auto& [origin, text] : written_and_random_requests()) {
    // The written requests compile as well; the random ones, all constants, say little there.
    const Outcome o = check(text, !origin.starts_with("random"));
    formattable += o.formattable;
    random_formattable += o.formattable && origin.starts_with("random");
    if (!o.failure.empty())
      failures.push_back(origin + ":\n" + text + "\n=> " + o.failure);
  }
  for (std::size_t i = 0; i < failures.size() && i < 15; ++i)
    ADD_FAILURE() << failures[i];
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << formattable << " requests fail";
  // The generator writes requests FORMAT accepts: a refusal here is a fault of its own.
  EXPECT_EQ(random_formattable, 1000);
}

// The requests of the statement generator that still write a comment out of its place, each for
// a fault not yet mended (none now). Every other request keeps each comment in place; one listed
// here that no longer moves a comment is to leave the list.
const std::set<std::string> kKnownMisplaced = {};

// Every comment of every corpus stays where it was written: in its statement, its clause and its
// item, the comments of different items in their order, none under a closing heading.
TEST(FormatCorpus, EveryCommentStaysInItsStatementClauseAndItem) {
  std::vector<std::pair<std::string, std::string>> requests = statement_kind_requests();
  for (auto& request : written_and_random_requests())
    requests.push_back(std::move(request));
  std::vector<std::string> misplaced;
  std::set<std::string> known_still_misplaced;
  for (const auto& [origin, text] : requests)
    if (const Outcome o = check(text); !o.misplaced.empty()) {
      if (kKnownMisplaced.contains(origin))
        known_still_misplaced.insert(origin);
      else
        misplaced.push_back(origin + ":\n" + text + "\n=> " + o.misplaced);
    }
  for (std::size_t i = 0; i < misplaced.size() && i < 15; ++i)
    ADD_FAILURE() << misplaced[i];
  EXPECT_TRUE(misplaced.empty()) << misplaced.size() << " of " << requests.size()
                                 << " requests write a comment out of its place";
  for (const std::string& origin : kKnownMisplaced)
    EXPECT_TRUE(known_still_misplaced.contains(origin))
        << origin << " keeps its comments in place now: take it out of the known list";
}

} // namespace
} // namespace tarnvale::actions
