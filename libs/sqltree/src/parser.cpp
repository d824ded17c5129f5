// The SQL parser: a recursive-descent statement parser over a precedence-climbing expression
// parser. Precedence, loosest first: OR; AND; NOT; = <> <=> IS; < <= > >=; BETWEEN IN LIKE ILIKE
// GLOB SIMILAR; | & ^ << >> ||; + -; * / % //; ^ (postgres, duckdb) **; unary - + ~; AT TIME ZONE;
// postfix . [] :: -> ->>.
#include "sqltree/parser.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "sqltree/builders.h"
#include "sqltree/datatype.h"
#include "sqltree/generator.h"

namespace sqltree {
namespace {

using TT = TokenType;

std::string upper(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char comes first because toupper is undefined for a negative value, which
  // a byte beyond ASCII gives where char is signed.
  for (auto& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Words that end an expression where an alias could follow, and so are never taken as an
// implicit alias or a bare column name.
const std::unordered_set<std::string>& clause_words() {
  // Built on the first call and shared from then on. The entries must be capitals, since lookups
  // pass a token's upper text. Adding a word here stops SELECT a word from taking it as an alias,
  // while SELECT a AS word still works, because identifier() accepts a word without asking this
  // table.
  static const std::unordered_set<std::string> s = {
      "ALL",       "AND",        "ANTI",      "AS",      "ASC",      "ASOF",        "BETWEEN",
      "BY",        "CASE",       "CROSS",     "DESC",    "DISTINCT", "ELSE",        "END",
      "ESCAPE",    "EXCEPT",     "EXCLUDE",   "FETCH",   "FILTER",   "FOLLOWING",   "FOR",
      "FROM",      "FULL",       "GLOB",      "GROUP",   "HAVING",   "ILIKE",       "IN",
      "INNER",     "INTERSECT",  "INTO",      "IS",      "ISNULL",   "JOIN",        "LATERAL",
      "LEFT",      "LIKE",       "LIMIT",     "MINUS",   "NATURAL",  "NOT",         "NOTNULL",
      "NULLS",     "OFFSET",     "ON",        "OR",      "ORDER",    "OUTER",       "OVER",
      "PARTITION", "POSITIONAL", "PRECEDING", "QUALIFY", "RANGE",    "REGEXP",      "RETURNING",
      "RIGHT",     "RLIKE",      "ROWS",      "SELECT",  "SEMI",     "SET",         "SIMILAR",
      "THEN",      "UNION",      "UNBOUNDED", "USING",   "VALUES",   "WHEN",        "WHERE",
      "WINDOW",    "WITH",       "WITHIN",    "GROUPS",  "COLLATE",  "TABLESAMPLE", "PIVOT",
      "UNPIVOT",   "AT",         "IGNORE",    "RESPECT"};
  return s;
}

// Words that never start an expression.
const std::unordered_set<std::string>& non_expression_words() {
  // Consulted by word_primary, which lets a listed word through when '(' follows it or the dialect
  // lists it in name_words, and by table_source_core before it tries a table function. LEFT and
  // RIGHT are absent, so they may start a call or a column name.
  static const std::unordered_set<std::string> s = {
      "AND",       "AS",    "BETWEEN", "BY",    "CROSS",  "ELSE",   "END",     "ESCAPE",
      "EXCEPT",    "FETCH", "FROM",    "FULL",  "GROUP",  "HAVING", "IN",      "INNER",
      "INTERSECT", "INTO",  "IS",      "JOIN",  "LIKE",   "ILIKE",  "LIMIT",   "NATURAL",
      "OFFSET",    "ON",    "OR",      "ORDER", "OUTER",  "OVER",   "QUALIFY", "THEN",
      "UNION",     "USING", "WHEN",    "WHERE", "WINDOW", "SELECT", "WITH",    "SET"};
  return s;
}

// Serves two readers: INTERVAL expressions and types look here for their unit, and is_unit looks
// here to decide whether a call's argument is a date part. Singular and plural forms are separate
// entries, and the text looked up must already be in capitals.
const std::unordered_set<std::string>& interval_units() {
  static const std::unordered_set<std::string> s = {
      "YEAR",           "YEARS",        "QUARTER",    "QUARTERS",    "MONTH",       "MONTHS",
      "WEEK",           "WEEKS",        "DAY",        "DAYS",        "HOUR",        "HOURS",
      "MINUTE",         "MINUTES",      "SECOND",     "SECONDS",     "MILLISECOND", "MILLISECONDS",
      "MICROSECOND",    "MICROSECONDS", "NANOSECOND", "NANOSECONDS", "MILLENNIUM",  "CENTURY",
      "DECADE",         "DOW",          "DOY",        "EPOCH",       "ISODOW",      "ISOYEAR",
      "ISOWEEK",        "DAYOFWEEK",    "DAYOFYEAR",  "WEEKDAY",     "YEARWEEK",    "TIMEZONE_HOUR",
      "TIMEZONE_MINUTE"};
  return s;
}

// A node from key / value pairs, set one by one: cheaper than Node::make's list of entries, which
// copies every key and value once more.
inline void put(Node&) {}
// Peels off one key and one value per call and recurses on the rest until the empty overload above
// ends it. The arguments must come in pairs: an odd count leaves a lone key that matches neither
// overload, so it fails to compile.
template <class V, class... Rest>
void put(Node& n, std::string_view key, V&& value, Rest&&... rest) {
  // Forwarding lets a value passed as an rvalue move into the Arg instead of being copied.
  n.set(key, Arg(std::forward<V>(value)));
  put(n, std::forward<Rest>(rest)...);
}
// node(k, "this", l, "expression", r) makes an empty node of kind k and sets the two keys in that
// order.
template <class... Rest> NodePtr node(Kind kind, Rest&&... rest) {
  auto n = std::make_shared<Node>(kind);
  put(*n, std::forward<Rest>(rest)...);
  return n;
}

// Function names a dialect prints for a kind, read back as that kind. A name that is one of the
// kind table's own function names keeps its kind-table meaning.
const std::unordered_map<std::string, Kind>&
renamed_functions(const std::shared_ptr<const Dialect>& d) {
  // The lock covers the lookup and the building of a missing entry, so two threads parsing in the
  // same dialect build its table once. It is released on return, and the caller then reads the
  // table unlocked, which works because an entry isn't changed after it is stored.
  static std::mutex mutex;
  // Keyed by shared_ptr rather than by name, so a cached dialect stays alive and its address can't
  // be reused by another one. A std::map keeps its elements in place as it grows, so references
  // handed out earlier stay valid.
  static std::map<std::shared_ptr<const Dialect>, std::unordered_map<std::string, Kind>> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(d);
  if (it != cache.end())
    return it->second;
  std::unordered_map<std::string, Kind> m;
  // Walks from the dialect up through its parents. emplace leaves an existing entry alone, so when
  // a dialect and its parent print the same name for different kinds, the dialect's own meaning
  // wins.
  for (const Dialect* cur = d.get(); cur; cur = cur->parent().get())
    for (const auto& [kind, name] : cur->settings.function_names) {
      std::string up = upper(name);
      if (kind_from_sql_name(up))
        continue;
      m.emplace(up, kind);
    }
  return cache.emplace(d, std::move(m)).first->second;
}

// Bounds the recursion so that deeply nested text fails cleanly instead of overflowing the stack.
struct DepthGuard {
  // Points at the parser's depth_, which guard() has already raised by one: this object's job is
  // to lower it again.
  int* depth;
  explicit DepthGuard(int* d) : depth(d) {}
  // With copying deleted, one increment is matched by one decrement. guard() can still return the
  // object by value, because C++17 builds it directly in the caller.
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  // Runs on a normal return and also while a syntax error unwinds the stack, so the count stays
  // balanced either way.
  ~DepthGuard() { --*depth; }
};
// One budget for parser recursion and operator chains: it bounds the height of every tree the
// parser builds, and so the recursion of whatever later copies, prints or frees it.
constexpr int kMaxNesting = kMaxParseNesting;

// Turns the text into tokens once, then walks them with a single position, pos_. Statements call
// down into queries, sources and expressions, and expressions call back up for subqueries. The
// operator methods form a ladder from disjunction() down to primary(), each one reading its
// operands from a tighter-binding method. A method leaves pos_ just after what it read. Behaviour
// that differs by dialect comes from ps() and dialect_->settings, and a syntax error leaves by
// exception.
class Parser {
public:
  // The text is kept as a view, not copied, so it must outlive the parser: token offsets index
  // into it for error messages, data types and joined table names. The token list has to end in an
  // END token, since cur() reads toks_[pos_] without a bounds check.
  Parser(std::string_view sql, std::string_view dialect)
      : sql_(sql), dialect_name_(dialect), dialect_(get_dialect(dialect)),
        toks_(tokenize(sql, tokenizer_settings(dialect))) {}

  // One statement, then nothing but semicolons.
  NodePtr single_statement() {
    while (at(TT::SEMICOLON))
      ++pos_;
    // Empty text, or nothing but semicolons, gives null rather than an error here; parse_one turns
    // the null into one.
    if (at(TT::END))
      return nullptr;
    NodePtr out = statement();
    if (out->height() > static_cast<std::uint32_t>(kMaxNesting))
      fail_at(prev(), "Statement nested too deeply");
    if (!at(TT::SEMICOLON) && !at(TT::END))
      fail("Invalid expression / Unexpected token: expected the end of the statement");
    // Trailing semicolons are skipped before looking for more input, so SELECT 1;; is accepted
    // while SELECT 1; SELECT 2 is refused with a message that quotes the second SELECT.
    while (at(TT::SEMICOLON))
      ++pos_;
    if (!at(TT::END))
      fail_at(cur(), "Expected one statement, found a second one starting with " + describe(cur()));
    return out;
  }

  // Reads statements separated by one or more semicolons; empty ones between them add nothing, so
  // ;;a;;b gives two entries and blank text gives an empty list. An error in a later statement
  // throws, and the statements read before it are lost with the local list.
  NodeList statements() {
    NodeList out;
    while (true) {
      while (at(TT::SEMICOLON))
        ++pos_;
      if (at(TT::END))
        break;
      out.push_back(statement());
      // The chains check themselves where they grow; this bounds whatever else wraps them.
      if (out.back()->height() > static_cast<std::uint32_t>(kMaxNesting))
        fail_at(prev(), "Statement nested too deeply");
      if (!at(TT::SEMICOLON) && !at(TT::END))
        fail("Invalid expression / Unexpected token: expected the end of the statement");
    }
    return out;
  }

private:
  // Takes both operands by value so that callers can move them in. In calls such as binary_node(k,
  // std::move(left), term()) the order of the two arguments is unspecified, which does no harm
  // because parsing the right operand doesn't look at the caller's left.
  static NodePtr binary_node(Kind k, NodePtr left, NodePtr right) {
    return node(k, "this", std::move(left), "expression", std::move(right));
  }

  const ParserSettings& ps() const { return dialect_->parser; }

  // The general list plus the dialect's own additions. It decides whether a bare word after a
  // projection, a table or WITH OFFSET is an alias, so w must be in capitals.
  bool is_clause_word(const std::string& w) const {
    return clause_words().count(w) || ps().clause_keywords.count(w);
  }

  // --- token helpers ---
  const Token& cur() const { return toks_[pos_]; }
  // Clamped to the last token, so looking far ahead near the end of the text returns that token
  // instead of reading outside the vector. peek(0) is the current token.
  const Token& peek(std::size_t ahead = 1) const {
    std::size_t i = std::min(pos_ + ahead, toks_.size() - 1);
    return toks_[i];
  }
  // The token consumed last, used to place errors found after something was read and to find where
  // a data type's text ends. At the start it falls back to the first token.
  const Token& prev() const { return toks_[pos_ > 0 ? pos_ - 1 : 0]; }
  bool at(TT t) const { return cur().type == t; }
  bool at_word(std::string_view w) const { return cur().is_word(w); }
  // Moves forward when the type matches and otherwise changes nothing, so calls can be tried one
  // after another.
  bool accept(TT t) {
    if (!at(t))
      return false;
    ++pos_;
    return true;
  }
  bool accept_word(std::string_view w) {
    if (!at_word(w))
      return false;
    ++pos_;
    return true;
  }
  // Takes the whole sequence or none of it. On NULLS LAST a try for NULLS FIRST returns false with
  // NULLS still unread, so the caller can go on to try NULLS LAST.
  bool accept_words(std::initializer_list<std::string_view> ws) {
    std::size_t i = 0;
    for (auto w : ws) {
      if (!peek(i).is_word(w))
        return false;
      ++i;
    }
    pos_ += i;
    return true;
  }
  std::string describe(const Token& t) const {
    if (t.type == TT::END)
      return "end of input";
    // Cut from the source rather than from the token's text, so the message shows quotes and
    // letter case as they were written.
    std::string text(sql_.substr(t.offset, t.end - t.offset));
    if (text.size() > 40)
      text = text.substr(0, 40) + "...";
    return "'" + text + "'";
  }
  // Being noreturn, it lets a method that returns a node end in a failure without a return
  // statement, and keeps a switch case that ends in one from falling through.
  [[noreturn]] void fail_at(const Token& t, const std::string& what) const {
    throw SqlParseError(what, t.line, t.column, t.offset, context_at(sql_, t.offset, t.end));
  }
  // Reports at the current token and quotes it, for example "Expected JOIN, got 'x'". Call it
  // before stepping past the offending token; once that token is consumed, fail_at(prev(), ...) is
  // the one that points at it.
  [[noreturn]] void fail(const std::string& what) const {
    fail_at(cur(), what + ", got " + describe(cur()));
  }
  void expect(TT t, std::string_view what) {
    if (!accept(t))
      fail("Expected " + std::string(what));
  }
  void expect_word(std::string_view w) {
    if (!accept_word(w))
      fail("Expected " + std::string(w));
  }
  // Operator chains (a + b + c ..., x[1][2] ...) nest the tree without recursing in the parser:
  // they are counted separately so that the tree stays shallow enough to copy, print and free.
  struct ChainCount {
    // The shared total that step() raises; steps is this loop's own part of it, so the destructor
    // takes back exactly what this loop added.
    int* chain;
    int steps = 0;
    explicit ChainCount(int* c) : chain(c) {}
    ChainCount(const ChainCount&) = delete;
    ChainCount& operator=(const ChainCount&) = delete;
    // When the loop for a + b + c ends, its two steps are given back, so chains written side by
    // side don't add up.
    ~ChainCount() { *chain -= steps; }
  };
  // The test comes before the increment, here and in guard(), so chain_ + depth_ can't go above
  // kMaxNesting. It is called before the right operand is read, which makes that operand count
  // against the budget left over.
  void step(ChainCount& cc) {
    if (chain_ + depth_ >= kMaxNesting)
      fail("Expression nested too deeply");
    ++chain_;
    ++cc.steps;
  }

  // A chain's latest node, refused when the tree it tops together with the open recursion would
  // pass the budget: an operand may itself be a deep chain (from inside parentheses), so counting
  // the steps alone does not bound the tree.
  NodePtr grown(NodePtr n) const {
    // depth_ isn't negative while parsing, so the cast to unsigned keeps its value and the
    // comparison stays in one type.
    if (n->height() + static_cast<std::uint32_t>(depth_) >= static_cast<std::uint32_t>(kMaxNesting))
      fail("Expression nested too deeply");
    return n;
  }

  // Throws before raising the count when the budget is spent, so a refused level leaves nothing to
  // undo. Hold the result in a local variable: a discarded guard is destroyed at once and bounds
  // nothing.
  DepthGuard guard() {
    if (chain_ + depth_ >= kMaxNesting)
      fail("Expression nested too deeply");
    ++depth_;
    return DepthGuard(&depth_);
  }

  bool is_identifier_token(const Token& t) const {
    return t.type == TT::WORD || t.type == TT::QUOTED_IDENTIFIER;
  }
  NodePtr identifier_from(const Token& t) const {
    // As to_identifier(text, quoted) builds it.
    return node(Kind::Identifier, "this", std::string(t.text), "quoted",
                t.type == TT::QUOTED_IDENTIFIER);
  }
  // An identifier where a name is required (any word, quoted or not).
  NodePtr identifier(std::string_view what = "an identifier") {
    // A keyword passes too, since what counts is the token type and not the word: AS select names
    // a column select. Callers that must not swallow a keyword check for it first.
    if (!is_identifier_token(cur()))
      fail("Expected " + std::string(what));
    return identifier_from(toks_[pos_++]);
  }

  // --- statements ---
  NodePtr statement() {
    // Tells statement forms apart by the first word. WITH, SELECT, VALUES and, where the dialect
    // allows it, FROM go to the query methods; the known words of other statements are refused by
    // name; anything else is read as a bare expression, so a + 1 is a valid statement.
    auto g = guard();
    const Token& t = cur();
    if (t.type == TT::WORD) {
      const std::string& w = t.upper;
      // Only queries are read: any other statement is refused by its family and name. A word
      // before '(' starts a call (REPLACE(s, 'a', 'b')), except IF, whose condition may be
      // parenthesised.
      bool call = peek().type == TT::L_PAREN && w != "IF";
      // The dialect's own list of procedural words is asked before the general families, so it
      // decides the message when a word is in both.
      if (ps().procedural_statements.count(w) && !call)
        fail_at(t, "A procedural statement (" + w + ") is not supported");
      if (const char* family = statement_family(w); family && !call)
        fail_at(t, std::string(family) + " (" + statement_name() + ") is not supported");
      if (w == "WITH")
        return with_statement();
      if (w == "SELECT" || w == "VALUES" || (w == "FROM" && ps().from_first))
        return query_tail(query_term());
    }
    NodePtr e = expression();
    // A statement that starts with '(' goes through expression(), and primary() hands back a
    // Subquery for (SELECT 1). What follows still belongs to the query: UNION SELECT 2 is read by
    // set_operations, and a plain LIMIT 3 by query_tail.
    if (e->is(Kind::Subquery) && at_set_operator())
      return query_tail(set_operations(e));
    if (e->is(Kind::Subquery))
      return query_tail(e);
    return e;
  }

  // Passing true permits inline functions, which are accepted at the start of a statement and not
  // in a nested WITH.
  NodePtr with_statement() {
    NodePtr w = with_clause(true);
    // After the common table expressions the main statement may be an INSERT or the like. Checking
    // its first word here gives a message naming that statement instead of query_term's general
    // one.
    if (at(TT::WORD) && peek().type != TT::L_PAREN)
      if (const char* family = statement_family(cur().upper))
        fail(std::string(family) + " (" + statement_name() + ") is not supported");
    NodePtr body = query_tail(query_term());
    // Set on the node that query_tail returns, which is the outermost: in WITH t AS (...) SELECT 1
    // UNION SELECT 2 the clause hangs on the Union, not on its first SELECT.
    body->set("with_", w);
    return body;
  }

  // The family of a statement that is not a query, by its first word; nullptr for a query (or
  // a word the dialect's own tables name).
  static const char* statement_family(const std::string& w) {
    // Filled once by the lambda that is called on the spot. The keys are capitals to match a
    // token's upper text, and the families are string literals, so the pointer returned stays
    // valid for the life of the program.
    static const std::unordered_map<std::string, const char*> families = [] {
      std::unordered_map<std::string, const char*> m;
      auto add = [&m](const char* family, std::initializer_list<const char*> words) {
        for (const char* word : words)
          m.emplace(word, family);
      };
      add("A data definition statement",
          {"CREATE", "DROP", "ALTER", "TRUNCATE", "COMMENT", "RENAME", "UNDROP"});
      add("A data manipulation statement", {"INSERT", "UPDATE", "DELETE", "MERGE", "UPSERT",
                                            "REPLACE", "COPY", "EXPORT", "IMPORT", "UNLOAD"});
      add("An access control statement", {"GRANT", "REVOKE", "DENY"});
      add("A transaction statement",
          {"COMMIT", "ROLLBACK", "START", "SAVEPOINT", "RELEASE", "ABORT"});
      add("A procedural statement",
          {"IF", "LOOP", "WHILE", "REPEAT", "RAISE", "RETURN", "LEAVE", "ITERATE", "CONTINUE",
           "DECLARE", "CALL", "EXECUTE", "PREPARE", "DEALLOCATE", "BEGIN"});
      add("A utility statement",
          {"ANALYZE", "ATTACH", "DESCRIBE", "DETACH", "EXPLAIN", "INSTALL", "LOAD", "PRAGMA", "SET",
           "RESET", "SHOW", "SUMMARIZE", "USE", "VACUUM", "CHECKPOINT", "REFRESH"});
      return m;
    }();
    auto it = families.find(w);
    return it == families.end() ? nullptr : it->second;
  }

  // The statement's first word, with the modifiers and the kind of object after CREATE, DROP or
  // ALTER (CREATE OR REPLACE TEMP FUNCTION).
  std::string statement_name() const {
    // Words that may stand between CREATE, DROP or ALTER and the kind of object; they are repeated
    // in the message but don't end the search for that kind.
    static const std::unordered_set<std::string> modifiers = {
        "OR",           "REPLACE",  "TEMP",   "TEMPORARY",     "UNIQUE",    "EXTERNAL",
        "MATERIALIZED", "SNAPSHOT", "GLOBAL", "LOCAL",         "TRANSIENT", "SECURE",
        "RECURSIVE",    "VOLATILE", "DATA",   "TABLE_FUNCTION"};
    std::string name = cur().upper;
    if (name != "CREATE" && name != "DROP" && name != "ALTER")
      return name;
    // Looks ahead with peek() and consumes nothing, so the error still points at the first word.
    // CREATE OR REPLACE TEMP FUNCTION f passes three modifiers, stops at FUNCTION, adds it, and
    // leaves the name f out. The bound keeps a long run of modifiers from filling the message.
    std::size_t i = 1;
    for (; i < 8 && peek(i).type == TT::WORD && modifiers.count(peek(i).upper); ++i)
      name += " " + peek(i).upper;
    if (peek(i).type == TT::WORD)
      name += " " + peek(i).upper;
    return name;
  }

  // WITH [RECURSIVE] ctes; at the start of a statement in a dialect with inline routines, WITH
  // FUNCTION ... [, FUNCTION ...] before them (and the query's own WITH).
  NodePtr with_clause(bool statement_start = false) {
    // Both callers, and the nested call below, get a With node that they hang on the query under
    // "with_". Functions, if there are some, go under its "functions" key and the common table
    // expressions under "expressions".
    expect_word("WITH");
    if (at_word("FUNCTION")) {
      if (!statement_start || !ps().inline_routines)
        fail("Inline routines (WITH FUNCTION) are not supported");
      NodeList functions;
      // The comma is consumed as the last part of the loop condition, so it is taken when another
      // FUNCTION follows and left unread otherwise.
      do {
        expect_word("FUNCTION");
        functions.push_back(routine());
      } while (at(TT::COMMA) && peek().is_word("FUNCTION") && accept(TT::COMMA));
      // The query's own WITH, if written, is read by a nested call with the default argument, so a
      // second run of FUNCTION definitions is refused there. Without one, an empty With node
      // carries the functions.
      NodePtr w = at_word("WITH") ? with_clause() : Node::make(Kind::With);
      w->set("functions", functions);
      return w;
    }
    auto w = Node::make(Kind::With);
    if (accept_word("RECURSIVE"))
      w->set("recursive", true);
    NodeList ctes;
    do {
      auto alias = table_alias_required();
      expect_word("AS");
      // Has three states: unset when nothing was written, true for MATERIALIZED, false for NOT
      // MATERIALIZED. The key is added to the node for the last two alone, so a later reader can
      // tell silence from an explicit NOT.
      std::optional<bool> materialized;
      if (accept_word("MATERIALIZED"))
        materialized = true;
      else if (accept_words({"NOT", "MATERIALIZED"}))
        materialized = false;
      expect(TT::L_PAREN, "'(' opening the body of a common table expression");
      // The body goes through query_tail, so a set operation, ORDER BY or LIMIT inside the
      // parentheses belongs to this expression and not to the main query.
      NodePtr body = query_tail(query_term());
      expect(TT::R_PAREN, "')' closing the body of a common table expression");
      auto cte = Node::make(Kind::CTE, {{"this", body}, {"alias", alias}});
      if (materialized)
        cte->set("materialized", *materialized);
      ctes.push_back(cte);
    } while (accept(TT::COMMA));
    w->set("expressions", ctes);
    return w;
  }

  // name(params) RETURNS type [characteristics] body, after FUNCTION.
  NodePtr routine() {
    // Counts a level because the body may nest statements, and these have expressions and queries
    // of their own.
    auto g = guard();
    NodePtr name = identifier("a function name");
    expect(TT::L_PAREN, "'(' opening the parameters");
    NodeList params;
    if (!at(TT::R_PAREN))
      do {
        // A parameter is [name] type.
        if (is_identifier_token(cur()) && peek().type != TT::COMMA && peek().type != TT::R_PAREN &&
            peek().type != TT::L_PAREN) {
          // A word followed by something other than ',', ')' or '(' is taken as the parameter's
          // name: x BIGINT gives a ColumnDef, while a lone BIGINT or DECIMAL(10, 2) is read as an
          // unnamed type.
          NodePtr pname = identifier();
          params.push_back(Node::make(Kind::ColumnDef, {{"this", pname}, {"kind", data_type()}}));
        } else {
          params.push_back(data_type());
        }
      } while (accept(TT::COMMA));
    expect(TT::R_PAREN, "')' closing the parameters");
    expect_word("RETURNS");
    NodePtr returns = data_type();
    NodeList traits;
    // Takes the characteristics in whatever order they are written and keeps that order in the
    // list. The loop ends at the first word that starts none of them, which must then begin the
    // body.
    while (true) {
      if (accept_word("LANGUAGE")) {
        if (!accept_word("SQL"))
          fail("Routines of a language other than SQL are not supported");
        traits.push_back(var("LANGUAGE SQL"));
      } else if (accept_word("DETERMINISTIC")) {
        traits.push_back(var("DETERMINISTIC"));
      } else if (accept_words({"NOT", "DETERMINISTIC"})) {
        traits.push_back(var("NOT DETERMINISTIC"));
      } else if (accept_words({"RETURNS", "NULL", "ON", "NULL", "INPUT"})) {
        traits.push_back(var("RETURNS NULL ON NULL INPUT"));
      } else if (accept_words({"CALLED", "ON", "NULL", "INPUT"})) {
        traits.push_back(var("CALLED ON NULL INPUT"));
      } else if (accept_words({"SECURITY", "DEFINER"})) {
        traits.push_back(var("SECURITY DEFINER"));
      } else if (accept_words({"SECURITY", "INVOKER"})) {
        traits.push_back(var("SECURITY INVOKER"));
      } else if (at_word("COMMENT") && peek().type == TT::STRING) {
        ++pos_;
        // The comment takes two neighbouring entries, the word and then its text, so code that
        // walks the list has to treat them as a pair.
        traits.push_back(var("COMMENT"));
        traits.push_back(literal_string(toks_[pos_++].text));
      } else {
        break;
      }
    }
    auto r = Node::make(Kind::Routine, {{"this", name}, {"returns", returns}});
    if (!params.empty())
      r->set("expressions", params);
    if (!traits.empty())
      r->set("characteristics", traits);
    r->set("body", routine_statement());
    return r;
  }

  // Statements of a routine share one node kind, told apart by the text under "kind". Which other
  // keys are present ("this", "statements", "branches" and so on) depends on that text.
  NodePtr routine_step(const char* kind) const {
    return Node::make(Kind::RoutineStatement, {{"kind", std::string(kind)}});
  }

  // Statements up to one of the closing words, each ended by a semicolon.
  NodeList routine_statements(std::initializer_list<std::string_view> until) {
    // The semicolon is required after the last statement too. The closing word is left for the
    // caller to consume, since it may be END, ELSE, UNTIL or another branch.
    NodeList out;
    // The end of the text also stops the loop; otherwise routine_statement would be the one to
    // fail, and the caller's message naming the closing word it wanted would be lost.
    auto closing = [&] {
      return std::any_of(until.begin(), until.end(),
                         [&](std::string_view w) { return at_word(w); }) ||
             at(TT::END);
    };
    while (!closing()) {
      out.push_back(routine_statement());
      expect(TT::SEMICOLON, "';' after a statement of the routine");
    }
    return out;
  }

  NodePtr routine_statement() {
    // Blocks, branches and loops come back here through routine_statements, so nesting of
    // statements spends the same budget as nesting of expressions.
    auto g = guard();
    NodePtr label;
    // Looks three tokens ahead before consuming, so name: counts as a label just before LOOP,
    // WHILE or REPEAT. The branches for those three pass their node through labelled() to attach
    // it.
    if (is_identifier_token(cur()) && peek().type == TT::COLON &&
        (peek(2).is_word("LOOP") || peek(2).is_word("WHILE") || peek(2).is_word("REPEAT"))) {
      label = identifier();
      ++pos_;
    }
    auto labelled = [&](NodePtr st) {
      if (label)
        st->set("label", label);
      return st;
    };
    if (accept_word("RETURN")) {
      NodePtr st = routine_step("RETURN");
      st->set("this", expression());
      return st;
    }
    if (accept_word("SET")) {
      NodePtr st = routine_step("SET");
      st->set("this", identifier("a variable name"));
      expect(TT::EQ, "'=' after the variable");
      st->set("expression", expression());
      return st;
    }
    for (const char* jump : {"ITERATE", "LEAVE"})
      if (accept_word(jump)) {
        NodePtr st = routine_step(jump);
        st->set("this", identifier("a label"));
        return st;
      }
    // DECLARE a, b BIGINT DEFAULT 0 makes one node: both names under "names", the shared type
    // under "to" and the starting value under "this", which is absent when no DEFAULT is written.
    if (accept_word("DECLARE")) {
      NodePtr st = routine_step("DECLARE");
      NodeList names;
      do
        names.push_back(identifier("a variable name"));
      while (accept(TT::COMMA));
      st->set("names", names);
      st->set("to", data_type());
      if (accept_word("DEFAULT"))
        st->set("this", expression());
      return st;
    }
    if (accept_word("BEGIN")) {
      NodePtr st = routine_step("BEGIN");
      st->set("statements", routine_statements({"END"}));
      expect_word("END");
      return st;
    }
    if (at_word("IF") || at_word("CASE")) {
      // Remembered before the word is consumed, because IF and CASE share the rest of this branch
      // and differ in how a branch starts and how the statement closes.
      bool is_if = at_word("IF");
      ++pos_;
      NodePtr st = routine_step(is_if ? "IF" : "CASE");
      // CASE x WHEN ... keeps x under "this"; for CASE WHEN ... the key is left out.
      if (!is_if && !at_word("WHEN"))
        st->set("this", expression());
      NodeList branches;
      if (!is_if)
        expect_word("WHEN");
      // IF has its first condition straight after the word, whereas CASE needs a WHEN before it,
      // consumed just above. Later branches start with ELSEIF or WHEN, which the loop condition
      // consumes.
      do {
        NodePtr b = routine_step("WHEN");
        b->set("this", expression());
        expect_word("THEN");
        b->set("statements", routine_statements({"ELSEIF", "ELSE", "END", "WHEN"}));
        branches.push_back(b);
      } while (is_if ? accept_word("ELSEIF") : accept_word("WHEN"));
      st->set("branches", branches);
      if (accept_word("ELSE")) {
        NodePtr e = routine_step("ELSE");
        e->set("statements", routine_statements({"END"}));
        st->set("default", e);
      }
      // Two words close the statement, END IF or END CASE. The END is what stopped the last
      // branch's statement list, so it is still unread here.
      expect_word("END");
      expect_word(is_if ? "IF" : "CASE");
      return st;
    }
    if (accept_word("LOOP")) {
      NodePtr st = labelled(routine_step("LOOP"));
      st->set("statements", routine_statements({"END"}));
      expect_word("END");
      expect_word("LOOP");
      return st;
    }
    if (accept_word("WHILE")) {
      NodePtr st = labelled(routine_step("WHILE"));
      st->set("this", expression());
      expect_word("DO");
      st->set("statements", routine_statements({"END"}));
      expect_word("END");
      expect_word("WHILE");
      return st;
    }
    // The condition stands after the statements: REPEAT s; UNTIL c END REPEAT. That is why the
    // list stops at UNTIL rather than END.
    if (accept_word("REPEAT")) {
      NodePtr st = labelled(routine_step("REPEAT"));
      st->set("statements", routine_statements({"UNTIL"}));
      expect_word("UNTIL");
      st->set("this", expression());
      expect_word("END");
      expect_word("REPEAT");
      return st;
    }
    fail("Expected a statement of the routine (RETURN, SET, DECLARE, BEGIN, IF, CASE, LOOP, "
         "WHILE, REPEAT, ITERATE or LEAVE)");
  }

  // Reads name or name(a, b). Used for the head of a common table expression and, once an alias is
  // known to be present, for tables. An empty column list is refused, because a name must follow
  // '('.
  NodePtr table_alias_required() {
    auto a = Node::make(Kind::TableAlias, {{"this", identifier("a name")}});
    if (at(TT::L_PAREN)) {
      ++pos_;
      NodeList cols;
      do
        cols.push_back(identifier("a column name"));
      while (accept(TT::COMMA));
      expect(TT::R_PAREN, "')' closing the column list");
      a->set("columns", cols);
    }
    return a;
  }

  // --- queries ---

  bool at_set_operator() const {
    // A look ahead that consumes nothing. MINUS counts where the dialect has it as an operator,
    // and a leading FULL, LEFT or INNER counts when set_operator_side finds an operator behind it.
    return at_word("UNION") || at_word("EXCEPT") || at_word("INTERSECT") ||
           (at_word("MINUS") && ps().minus_set_operator) || set_operator_side() > 0;
  }

  // bigquery: FULL [OUTER] | LEFT [OUTER] | INNER before a set operator; the tokens it takes
  // (0 where none is written).
  std::size_t set_operator_side() const {
    if (!ps().set_op_sides || !(at_word("FULL") || at_word("LEFT") || at_word("INNER")))
      return 0;
    // LEFT OUTER UNION gives 2 and INNER UNION gives 1. For LEFT JOIN the next word is no set
    // operator, so the result is 0 and the words are left for join_list.
    std::size_t n = at_word("INNER") || !peek().is_word("OUTER") ? 1 : 2;
    const Token& op = peek(n);
    return op.is_word("UNION") || op.is_word("EXCEPT") || op.is_word("INTERSECT") ? n : 0;
  }

  NodeList parenthesised_names() {
    expect(TT::L_PAREN, "'(' opening the column names");
    NodeList names;
    do
      names.push_back(identifier("a column name"));
    while (accept(TT::COMMA));
    expect(TT::R_PAREN, "')' closing the column names");
    return names;
  }

  // A query with its set operations and trailing ORDER BY / LIMIT / OFFSET.
  NodePtr query_tail(NodePtr q) {
    if (at_set_operator())
      q = set_operations(q);
    // A plain SELECT is skipped because select_core has already read its ORDER BY and LIMIT
    // through select_modifiers. Subqueries, set operations and VALUES have not had theirs read, so
    // it happens here on the node itself.
    if (q->is(Kind::Subquery) || q->is(Kind::SetOperation) || q->kind() == Kind::Values)
      modifiers(q, true);
    return q;
  }

  // SELECT ..., VALUES ..., or a parenthesised query.
  NodePtr query_term() {
    // One operand of a query, without a set operation after it; query_tail adds that. The guard
    // bounds nested parentheses and nested WITH clauses, which recurse through here.
    auto g = guard();
    if (at_word("SELECT"))
      return select_core();
    if (at_word("WITH")) {
      NodePtr w = with_clause();
      NodePtr body = query_tail(query_term());
      body->set("with_", w);
      return body;
    }
    if (at_word("VALUES"))
      return values_clause();
    if (at_word("FROM") && ps().from_first) {
      // FROM t [SELECT ...]: a query that starts with its source.
      NodePtr from = from_clause();
      // The joins of the source come before the SELECT: FROM a JOIN b USING (x) SELECT x.
      NodeList joins = join_list();
      NodePtr q;
      if (at_word("SELECT")) {
        // Handing over the source tells select_core not to look for a second FROM. It may still
        // find joins after the select list; these are put behind the ones read before SELECT so
        // that the written order is kept.
        q = select_core(from);
        if (!joins.empty()) {
          NodeList later = q->list("joins");
          joins.insert(joins.end(), later.begin(), later.end());
          q->set("joins", joins);
        }
      } else {
        // FROM t alone stands for SELECT * FROM t. select_modifiers finds no further join, since
        // join_list has just read them, and it sets "joins" only when it finds some, so the key
        // set here survives.
        q = select({star()});
        q->set("from_", from);
        if (!joins.empty())
          q->set("joins", joins);
        select_modifiers(q);
      }
      return q;
    }
    if (at(TT::L_PAREN)) {
      ++pos_;
      // An ORDER BY or LIMIT inside the parentheses is read by this inner query_tail and stays on
      // the inner query; one after ')' is left for the caller.
      NodePtr inner = query_tail(query_term());
      expect(TT::R_PAREN, "')' closing the subquery");
      auto sq = Node::make(Kind::Subquery, {{"this", inner}});
      return sq;
    }
    fail("Expected a query (SELECT, VALUES or WITH)");
  }

  // Folds to the left: a UNION b UNION ALL c becomes Union(Union(a, b), c), with "distinct" true
  // on the inner node and false on the outer. The operand comes from query_term, which stops
  // before the next operator.
  NodePtr set_operations(NodePtr left) {
    ChainCount cc{&chain_};
    while (at_set_operator()) {
      std::string side;
      if (std::size_t n = set_operator_side()) {
        // Saved before the one or two tokens are skipped. OUTER is consumed but not recorded, so
        // LEFT UNION and LEFT OUTER UNION give the same tree.
        side = cur().upper;
        pos_ += n;
      }
      std::string op = cur().upper;
      ++pos_;
      Kind k = op == "UNION" ? Kind::Union : op == "INTERSECT" ? Kind::Intersect : Kind::Except;
      // Plain UNION removes duplicates, as UNION DISTINCT does, so ALL is the one word that
      // changes the flag.
      bool distinct = true;
      if (accept_word("ALL"))
        distinct = false;
      else
        accept_word("DISTINCT");
      bool by_name = accept_words({"BY", "NAME"});
      NodeList on;
      bool strict = false, corresponding = false;
      // Column names in parentheses can come from BY NAME ON (...) or from CORRESPONDING BY (...).
      // The two forms exclude each other, so one list serves both.
      if (by_name && ps().set_op_sides && accept_word("ON")) {
        on = parenthesised_names();
      } else if (!by_name && ps().set_op_corresponding &&
                 (at_word("CORRESPONDING") ||
                  (at_word("STRICT") && ps().set_op_sides && peek().is_word("CORRESPONDING")))) {
        strict = accept_word("STRICT");
        ++pos_;
        corresponding = true;
        if (at_word("BY") && peek().type == TT::L_PAREN) {
          ++pos_;
          on = parenthesised_names();
        }
      }
      step(cc);
      NodePtr right = query_term();
      auto n = Node::make(k, {{"this", left}, {"expression", right}, {"distinct", distinct}});
      if (by_name)
        n->set("by_name", true);
      // Matching by name beyond duckdb's BY NAME (modes, column lists, CORRESPONDING, bigquery's
      // BY NAME that needs the same names on both sides): the reading dialect's own form.
      if (corresponding || !side.empty() || (by_name && ps().set_op_sides)) {
        // Marks the node with the name of the dialect it was read in, since these matching rules
        // are not shared by the others.
        n->set("kind", dialect_->name());
        if (!side.empty())
          n->set("side", side);
        if (corresponding)
          n->set("corresponding", true);
        if (strict)
          n->set("strict", true);
        if (!on.empty())
          n->set("on", on);
      }
      left = grown(n);
    }
    // ORDER BY / LIMIT / OFFSET written after the last operand belong to the whole operation.
    if (left->is(Kind::SetOperation)) {
      NodePtr last = left->expression();
      if (last && last->kind() == Kind::Select)
        for (const char* key : {"order", "limit", "offset"})
          if (last->has(key)) {
            NodePtr m = last->node(key);
            last->remove(key);
            left->set(key, m);
          }
    }
    return left;
  }

  // VALUES (1, 2), (3, 4) gives two tuples of two, and a bare VALUES 1, 2 gives two tuples of one,
  // so a row is a tuple in both forms. An empty pair of parentheses is accepted as an empty tuple.
  NodePtr values_clause() {
    expect_word("VALUES");
    NodeList rows;
    do {
      if (at(TT::L_PAREN)) {
        ++pos_;
        NodeList items;
        if (!at(TT::R_PAREN))
          do
            items.push_back(expression());
          while (accept(TT::COMMA));
        expect(TT::R_PAREN, "')' closing a VALUES row");
        rows.push_back(tuple(items));
      } else {
        rows.push_back(tuple({expression()}));
      }
    } while (accept(TT::COMMA));
    return Node::make(Kind::Values, {{"expressions", rows}});
  }

  // With `from` given, the source was written before SELECT and no FROM is read here. The steps
  // follow the written order of the clauses, and implicit_unnests runs last because it needs the
  // complete source and joins.
  NodePtr select_core(NodePtr from = nullptr) {
    expect_word("SELECT");
    auto q = Node::make(Kind::Select);
    if (accept_word("DISTINCT")) {
      auto d = Node::make(Kind::Distinct);
      if (accept_word("ON")) {
        expect(TT::L_PAREN, "'(' after DISTINCT ON");
        NodeList on;
        do
          on.push_back(expression());
        while (accept(TT::COMMA));
        expect(TT::R_PAREN, "')' closing DISTINCT ON");
        d->set("on", tuple(on));
      }
      q->set("distinct", d);
    } else {
      // ALL is the default, so it is consumed and leaves no trace in the tree.
      accept_word("ALL");
    }
    if (ps().select_as_struct && at_word("AS") &&
        (peek().is_word("STRUCT") || peek().is_word("VALUE"))) {
      ++pos_;
      // Keeps STRUCT or VALUE as text under "kind". The increment above skipped AS, and this one
      // skips the word itself.
      q->set("kind", toks_[pos_++].upper);
    }
    NodeList items;
    do {
      // In SELECT a, FROM t the loop turns after the comma and stops here with one item. In SELECT
      // FROM t it stops at once with none, and the check below reports the empty list.
      if (at_word("FROM") || at(TT::END))
        break; // a trailing comma before FROM
      items.push_back(projection());
    } while (accept(TT::COMMA));
    if (items.empty())
      fail("Expected an expression in the SELECT list");
    q->set("expressions", items);
    if (from)
      q->set("from_", from);
    else if (at_word("FROM"))
      q->set("from_", from_clause());
    select_modifiers(q);
    // Has to follow select_modifiers, which is where the joins are read.
    implicit_unnests(q);
    return q;
  }

  NodePtr projection() {
    NodePtr e;
    if (ps().prefix_aliases && is_identifier_token(cur()) && peek().type == TT::COLON &&
        peek(2).type != TT::COLON) {
      // duckdb: name: expression names the column before its expression.
      NodePtr alias = identifier_from(toks_[pos_]);
      pos_ += 2;
      // Returns at once, so no second alias is looked for after the expression.
      return Node::make(Kind::Alias, {{"this", expression()}, {"alias", alias}});
    }
    if (at_unpacked_columns())
      return maybe_alias(unpacked_columns());
    if (at(TT::STAR)) {
      ++pos_;
      e = star_modifiers(star());
    } else {
      e = expression();
      // t.* EXCLUDE (a), t.* REPLACE (...): the modifiers of a qualified star.
      if (e->kind() == Kind::Column && e->this_() && e->this_()->kind() == Kind::Star)
        star_modifiers(e->this_());
    }
    return maybe_alias(e);
  }

  // duckdb: *COLUMNS(...) spreads the columns it selects into the list or call around it.
  bool at_unpacked_columns() const {
    return at(TT::STAR) && peek().is_word("COLUMNS") && !peek().space_before &&
           peek(2).type == TT::L_PAREN;
  }
  NodePtr unpacked_columns() {
    if (!ps().from_first) // the dialect of COLUMNS(...)
      fail_at(peek(), "COLUMNS unpacking (*COLUMNS) is not supported");
    // Skips the star; primary() then reads COLUMNS(...) as an ordinary call.
    ++pos_;
    auto n = dialect_clause({var("*"), primary()}, "COLUMNS unpacking (*COLUMNS)");
    n->set("joined", true);
    return n;
  }

  NodePtr star_modifiers(NodePtr s) {
    // RENAME is tested at the top and again at the bottom, so it may stand before or after EXCEPT
    // and REPLACE. The recursion ends because "rename" is set by then, and a second RENAME is left
    // unread.
    if (at_word("RENAME") && !s->has("rename")) {
      // RENAME (a AS b, ...) or RENAME a AS b
      ++pos_;
      // Without parentheses exactly one rename is read, since a comma after it would separate the
      // next item of the SELECT list.
      bool paren = accept(TT::L_PAREN);
      NodeList renames;
      do {
        NodePtr col = column_reference();
        expect_word("AS");
        renames.push_back(Node::make(Kind::Alias, {{"this", col}, {"alias", identifier()}}));
      } while (paren && accept(TT::COMMA));
      if (paren)
        expect(TT::R_PAREN, "')' closing RENAME");
      s->set("rename", renames);
      return star_modifiers(s);
    }
    // EXCLUDE is accepted for all dialects, but EXCEPT depends on a setting, because after a star
    // it could also be the set operator that joins two queries.
    if (((at_word("EXCEPT") && ps().star_except) || at_word("EXCLUDE")) && !s->has("except")) {
      ++pos_;
      NodeList cols;
      if (accept(TT::L_PAREN)) {
        do
          cols.push_back(column_reference());
        while (accept(TT::COMMA));
        expect(TT::R_PAREN, "')' closing the column list");
      } else {
        cols.push_back(column_reference());
      }
      s->set("except", cols);
    }
    // The parenthesis is part of the test, so a column alias or another use of the word REPLACE
    // after a star isn't mistaken for the modifier.
    if (at_word("REPLACE") && peek().type == TT::L_PAREN && !s->has("replace")) {
      pos_ += 2;
      NodeList reps;
      do
        reps.push_back(maybe_alias(expression()));
      while (accept(TT::COMMA));
      expect(TT::R_PAREN, "')' closing REPLACE");
      s->set("replace", reps);
    }
    if (at_word("RENAME") && !s->has("rename"))
      return star_modifiers(s);
    return s;
  }

  // An optional [AS] alias after a projection.
  NodePtr maybe_alias(NodePtr e) {
    if (accept_word("AS")) {
      // A text after AS is accepted as a name and becomes a quoted identifier. Without AS a text
      // isn't taken as an alias.
      if (at(TT::STRING)) {
        return Node::make(Kind::Alias,
                          {{"this", e}, {"alias", to_identifier(toks_[pos_++].text, true)}});
      }
      return Node::make(Kind::Alias, {{"this", e}, {"alias", identifier("an alias after AS")}});
    }
    // Without AS the word must not be a clause word: in SELECT a FROM t the FROM has to stay
    // unread, while SELECT a b names the column b.
    if (at(TT::QUOTED_IDENTIFIER) || (at(TT::WORD) && !is_clause_word(cur().upper)))
      return Node::make(Kind::Alias, {{"this", e}, {"alias", identifier_from(toks_[pos_++])}});
    return e;
  }

  // Reads the clauses in one fixed order: joins, WHERE, GROUP BY, HAVING, WINDOW, QUALIFY, then
  // the sorting and limits. A clause out of that order is left unread, and the caller then fails
  // on it when it looks for what should follow the query.
  void select_modifiers(const NodePtr& q) {
    NodeList joins = join_list();
    if (!joins.empty())
      q->set("joins", joins);
    if (accept_word("WHERE"))
      q->set("where", Node::make(Kind::Where, {{"this", expression()}}));
    if (accept_words({"GROUP", "BY"})) {
      auto g = Node::make(Kind::Group);
      NodeList keys;
      if (at_word("ALL") && !peek().is_word("FROM")) {
        ++pos_;
        keys.push_back(var("ALL"));
      } else {
        do {
          if (at_word("GROUPING") && peek().is_word("SETS") && peek(2).type == TT::L_PAREN) {
            // GROUPING SETS ((a, b), a, ()): each set a tuple
            pos_ += 3;
            NodeList sets;
            do {
              NodePtr e = expression();
              // Brings the written forms to one shape: (a, b) and () are tuples already, (a)
              // arrives as a Paren and is unpacked into a tuple of one, and a bare a is wrapped.
              if (e->kind() == Kind::Paren)
                e = tuple({e->this_()});
              else if (e->kind() != Kind::Tuple)
                e = tuple({e});
              sets.push_back(e);
            } while (accept(TT::COMMA));
            expect(TT::R_PAREN, "')' closing GROUPING SETS");
            keys.push_back(Node::make(Kind::GroupingSets, {{"expressions", sets}}));
            // In a do-while loop continue jumps to the condition, so the comma after GROUPING SETS
            // (...) is still tested and another key may follow.
            continue;
          }
          keys.push_back(expression());
        } while (accept(TT::COMMA));
      }
      g->set("expressions", keys);
      q->set("group", g);
    }
    if (accept_word("HAVING"))
      q->set("having", Node::make(Kind::Having, {{"this", expression()}}));
    // Definitions are held back until the whole SELECT is read, because the calls that name them
    // may stand in the SELECT list before the WINDOW clause, or in QUALIFY and ORDER BY after it.
    std::vector<std::pair<std::string, NodePtr>> windows;
    if (accept_word("WINDOW"))
      windows = named_windows();
    if (accept_word("QUALIFY"))
      q->set("qualify", Node::make(Kind::Qualify, {{"this", expression()}}));
    modifiers(q, false);
    if (!windows.empty())
      inline_windows(q, windows);
  }

  // ORDER BY, LIMIT, OFFSET, FETCH.
  void modifiers(const NodePtr& q, bool only_new) {
    (void)only_new;
    if (at_word("ORDER") && peek().is_word("BY")) {
      pos_ += 2;
      q->set("order", order_list(/*all_keyword=*/true));
    }
    if (accept_word("LIMIT")) {
      NodePtr count = expression();
      if (accept(TT::COMMA)) {
        // LIMIT offset, count
        q->set("offset", Node::make(Kind::Offset, {{"expression", count}}));
        count = expression();
      }
      q->set("limit", Node::make(Kind::Limit, {{"expression", count}}));
    }
    if (accept_word("OFFSET")) {
      q->set("offset", Node::make(Kind::Offset, {{"expression", expression()}}));
      if (!accept_word("ROWS"))
        accept_word("ROW");
    }
    if (at_word("FETCH")) {
      ++pos_;
      if (!accept_word("FIRST"))
        expect_word("NEXT");
      // FETCH FIRST ROW ONLY has no number, so the count becomes 1. FETCH ends up under the same
      // "limit" key as LIMIT.
      NodePtr count = at(TT::NUMBER) ? primary() : literal_number(std::int64_t{1});
      if (!accept_word("ROWS"))
        expect_word("ROW");
      expect_word("ONLY");
      q->set("limit", Node::make(Kind::Limit, {{"expression", count}}));
    }
    // Some write OFFSET first: in OFFSET 5 LIMIT 10 the first test for LIMIT fails, OFFSET is
    // read, and LIMIT is picked up here. The has() test keeps this from replacing a limit already
    // read.
    if (!q->has("limit") && accept_word("LIMIT"))
      q->set("limit", Node::make(Kind::Limit, {{"expression", expression()}}));
  }

  // A query's own ORDER BY may be ORDER BY ALL, which sorts by every output column as GROUP BY ALL
  // groups by them: read as a column it would be written back quoted, and name a column "ALL".
  NodePtr order_list(bool all_keyword = false) {
    NodeList keys;
    // The token after ALL decides. ORDER BY ALL DESC is the keyword, while in ORDER BY ALL + 1 the
    // next token can't follow a whole key, so ALL is read as part of an expression.
    if (all_keyword && at_word("ALL") && ends_sort_key(peek())) {
      ++pos_;
      keys.push_back(ordered_key(var("ALL")));
      return Node::make(Kind::Order, {{"expressions", keys}});
    }
    do
      keys.push_back(ordered_key());
    while (accept(TT::COMMA));
    return Node::make(Kind::Order, {{"expressions", keys}});
  }

  // A token that may follow a whole sort key: its direction, its NULLS, the clauses after ORDER
  // BY, or the end of the query.
  static bool ends_sort_key(const Token& t) {
    // A comma isn't among these, so ALL followed by further keys is read as an ordinary key and
    // not as the keyword.
    if (t.type == TT::END || t.type == TT::SEMICOLON || t.type == TT::R_PAREN)
      return true;
    for (std::string_view w : {"ASC", "DESC", "NULLS", "LIMIT", "OFFSET", "FETCH"})
      if (t.is_word(w))
        return true;
    return false;
  }

  NodePtr ordered_key(NodePtr key = nullptr) {
    // A key handed in, such as the ALL keyword, skips the expression and just gets its direction
    // and NULLS placement.
    NodePtr e = key ? std::move(key) : expression();
    // Stays unset when neither ASC nor DESC is written, so the node records a direction only if
    // the text had one; the NULLS rule below treats unset as ascending.
    std::optional<bool> desc;
    if (accept_word("DESC"))
      desc = true;
    else if (accept_word("ASC"))
      desc = false;
    bool nulls_first = false;
    bool explicit_nulls = false;
    if (accept_words({"NULLS", "FIRST"})) {
      nulls_first = true;
      explicit_nulls = true;
    } else if (accept_words({"NULLS", "LAST"})) {
      explicit_nulls = true;
    }
    if (!explicit_nulls) {
      // Record where this dialect puts NULLs by default, so another dialect can say so.
      const std::string& order = dialect_->settings.null_ordering;
      // With nulls_are_small NULLs come first ascending and last descending. With nulls_are_last
      // they come last both ways. With another setting they come last ascending and first
      // descending.
      bool d = desc.value_or(false);
      if (order != "nulls_are_last" &&
          ((!d && order == "nulls_are_small") || (d && order != "nulls_are_small")))
        nulls_first = true;
    }
    auto n = Node::make(Kind::Ordered, {{"this", e}});
    if (desc)
      n->set("desc", *desc);
    n->set("nulls_first", nulls_first);
    return n;
  }

  NodePtr from_clause() {
    // Reads one source. Further ones after a comma are read by join_list, which stores them as
    // CROSS joins.
    expect_word("FROM");
    return Node::make(Kind::From, {{"this", table_source()}});
  }

  NodeList join_list() {
    NodeList joins;
    while (true) {
      if (accept(TT::COMMA)) {
        joins.push_back(
            Node::make(Kind::Join, {{"this", table_source()}, {"kind", std::string("CROSS")}}));
        continue;
      }
      // LEFT before UNION belongs to the set operation, so the list ends before the words are read
      // as the side of a join.
      if (set_operator_side())
        break;
      // Remembered to tell two endings apart: when JOIN is missing and no word was consumed, the
      // list is simply over; when some words were consumed, as in LEFT x, the join is incomplete
      // and an error.
      std::size_t start = pos_;
      std::string method, side, kind;
      if (accept_word("NATURAL"))
        method = "NATURAL";
      else if (accept_word("ASOF"))
        method = "ASOF";
      else if (accept_word("POSITIONAL"))
        method = "POSITIONAL";
      // Method, side and kind are independent and optional, but come in this order. NATURAL LEFT
      // OUTER JOIN sets all three, LEFT JOIN sets the side alone, and a plain JOIN sets none.
      if (accept_word("LEFT"))
        side = "LEFT";
      else if (accept_word("RIGHT"))
        side = "RIGHT";
      else if (accept_word("FULL"))
        side = "FULL";
      if (accept_word("OUTER"))
        kind = "OUTER";
      else if (accept_word("INNER"))
        kind = "INNER";
      else if (accept_word("CROSS"))
        kind = "CROSS";
      else if (accept_word("SEMI"))
        kind = "SEMI";
      else if (accept_word("ANTI"))
        kind = "ANTI";
      if (!accept_word("JOIN")) {
        if (pos_ != start)
          fail("Expected JOIN");
        break;
      }
      auto j = Node::make(Kind::Join, {{"this", table_source()}});
      if (!method.empty())
        j->set("method", method);
      if (!side.empty())
        j->set("side", side);
      if (!kind.empty())
        j->set("kind", kind);
      // The condition is optional: without ON or USING the join is stored with neither key.
      if (accept_word("ON")) {
        j->set("on", expression());
      } else if (accept_word("USING")) {
        expect(TT::L_PAREN, "'(' after USING");
        NodeList cols;
        do
          cols.push_back(identifier("a column name"));
        while (accept(TT::COMMA));
        expect(TT::R_PAREN, "')' closing USING");
        j->set("using", cols);
      }
      joins.push_back(j);
    }
    return joins;
  }

  // A bigquery table path: parts written next to one another make one name (my-project,
  // 2024_t, events_* of a wildcard table), `a.b.c` in one quoted identifier is split, and a path
  // may have more than three parts (proj.ds.INFORMATION_SCHEMA.TABLES).
  NodePtr bigquery_table_name() {
    std::vector<NodePtr> parts;
    // True when the current token touches the one before it, which is what lets my-project join
    // into one name while my - project doesn't.
    auto adjacent = [&] { return !cur().space_before && !at(TT::END); };
    bool dotted = false; // a number token took the dot after it: p-1.ds reads 1. then ds
    while (true) {
      dotted = false;
      const Token& t = cur();
      if (t.type == TT::QUOTED_IDENTIFIER) {
        ++pos_;
        // Splits the quoted text at its dots. For ds.t the first turn cuts "ds" from 0 to 2, the
        // second starts at 3, finds no dot and takes "t" to the end.
        std::size_t b = 0;
        while (true) {
          std::size_t e = t.text.find('.', b);
          parts.push_back(
              to_identifier(t.text.substr(b, e == std::string::npos ? e : e - b), true));
          if (e == std::string::npos)
            break;
          b = e + 1;
        }
      } else if (t.type == TT::WORD ||
                 (t.type == TT::NUMBER && !parts.empty() &&
                  t.text.find_first_not_of("0123456789") == std::string::npos)) {
        std::string name = t.text;
        ++pos_;
        // my-project, 2024_t, events_*
        while (adjacent() &&
               (at(TT::WORD) || (at(TT::NUMBER) && cur().text[0] != '.') ||
                (at(TT::MINUS) && (peek().type == TT::WORD || peek().type == TT::NUMBER) &&
                 !peek().space_before) ||
                at(TT::STAR))) {
          // Noted before the token is consumed. A star ends the name, so nothing is joined on
          // after events_*.
          bool star = at(TT::STAR);
          // Cut from the source so that digits and letter case go into the name exactly as
          // written.
          std::string piece(sql_.substr(cur().offset, cur().end - cur().offset));
          ++pos_;
          // In p-1.ds the tokenizer reads 1. as one number. The dot is removed from the piece,
          // giving p-1, and `dotted` tells the outer loop that the separator has been consumed.
          if (!piece.empty() && piece.back() == '.' && prev().type == TT::NUMBER) {
            piece.pop_back();
            dotted = true;
          }
          name += piece;
          if (star || dotted)
            break;
        }
        // A joined name holding something other than letters, digits and underscores, such as
        // my-project, is marked quoted. In other cases the choice is left to to_identifier.
        parts.push_back(to_identifier(
            name, name != t.text && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZ_"
                                                           "0123456789") != std::string::npos
                      ? std::optional<bool>(true)
                      : std::nullopt));
      } else {
        fail("Expected a table name");
      }
      // ds.2024 reads as the number .2024: a dot and a part
      if (adjacent() && at(TT::NUMBER) && cur().text[0] == '.' &&
          cur().text.find_first_not_of("0123456789", 1) == std::string::npos) {
        // Changes the token in place from .2024 to 2024, so the next turn reads it as a part made
        // of digits. That branch needs an earlier part in the list, and by now there is one.
        toks_[pos_].text = toks_[pos_].text.substr(1);
        continue;
      }
      if (!dotted && !accept(TT::DOT))
        break;
    }
    // Names count from the right: the last part is the table, the one before it the db. The block
    // below rearranges longer paths first so that the same rule holds for them.
    auto n = Node::make(Kind::Table, {{"this", parts.back()}});
    if (parts.size() > 3) {
      // The parts after the dataset name one table: INFORMATION_SCHEMA.TABLES.
      NodePtr name = parts[2];
      // For proj.ds.INFORMATION_SCHEMA.TABLES this gives Dot(INFORMATION_SCHEMA, TABLES) as the
      // table, with ds as db and proj as catalog. The list is then cut back to three so that the
      // lines below pick the right parts.
      for (std::size_t i = 3; i < parts.size(); ++i)
        name = Node::make(Kind::Dot, {{"this", name}, {"expression", parts[i]}});
      n->set("this", name);
      parts.resize(3);
      parts[2] = name;
    }
    if (parts.size() >= 2)
      n->set("db", parts[parts.size() - 2]);
    if (parts.size() == 3)
      n->set("catalog", parts[0]);
    return n;
  }

  // A table name: [catalog.][db.]name; bigquery's `a.b.c` in one quoted identifier is split.
  NodePtr table_name() {
    // Dialects with table paths join neighbouring tokens into names and have a method of their
    // own. The others read plain identifiers separated by dots.
    if (ps().table_paths)
      return bigquery_table_name();
    std::vector<NodePtr> parts;
    do {
      const Token& t = cur();
      if (!is_identifier_token(t))
        fail("Expected a table name");
      ++pos_;
      if (t.type == TT::QUOTED_IDENTIFIER && ps().table_paths &&
          t.text.find('.') != std::string::npos) {
        std::size_t b = 0;
        while (true) {
          std::size_t e = t.text.find('.', b);
          parts.push_back(
              to_identifier(t.text.substr(b, e == std::string::npos ? e : e - b), true));
          if (e == std::string::npos)
            break;
          b = e + 1;
        }
      } else {
        parts.push_back(identifier_from(t));
      }
    } while (accept(TT::DOT));
    // Checked after the loop, so the whole path has been consumed and the error points at its last
    // part.
    if (parts.size() > 3)
      fail_at(prev(), "A table name has at most three parts (catalog.db.name)");
    auto n = Node::make(Kind::Table, {{"this", parts.back()}});
    // a.b.c gives c as the table, b as db and a as catalog; with two parts the catalog is left
    // unset.
    if (parts.size() >= 2)
      n->set("db", parts[parts.size() - 2]);
    if (parts.size() == 3)
      n->set("catalog", parts[0]);
    return n;
  }

  // An optional table alias: [AS] name [(columns)].
  NodePtr maybe_table_alias() {
    // Returns null, with nothing consumed, when no alias follows. After AS even a clause word is
    // accepted as the name; without AS it is left to start the next clause.
    bool as = accept_word("AS");
    if (!as && !(at(TT::QUOTED_IDENTIFIER) || (at(TT::WORD) && !is_clause_word(cur().upper))))
      return nullptr;
    if (as && !is_identifier_token(cur()))
      fail("Expected an alias after AS");
    return table_alias_required();
  }

  NodePtr table_source() {
    NodePtr src = table_source_core();
    // The alias written straight after the table was read in table_source_core, so it belongs to
    // the input of the pivot; the pivot reads its own afterwards. The loop lets one pivot take
    // another as its source.
    while ((at_word("PIVOT") || at_word("UNPIVOT")) &&
           (peek().type == TT::L_PAREN || peek().is_word("INCLUDE") || peek().is_word("EXCLUDE")))
      src = at_word("PIVOT") ? pivot(src) : unpivot(src);
    return src;
  }

  // source PIVOT(SUM(v) [AS s], ... FOR k IN ('a' [AS x], ...)) [AS alias]
  NodePtr pivot(NodePtr source) {
    // Skips PIVOT and the opening parenthesis.
    pos_ += 2;
    NodeList aggs;
    do
      aggs.push_back(maybe_alias(expression()));
    while (accept(TT::COMMA));
    expect_word("FOR");
    // Reads a primary and not a full expression, because an expression would take k IN ('a', 'b')
    // as a membership test and leave nothing for the IN expected next.
    NodePtr field = primary();
    expect_word("IN");
    expect(TT::L_PAREN, "'(' opening the PIVOT values");
    NodeList values;
    do
      values.push_back(maybe_alias(expression()));
    while (accept(TT::COMMA));
    expect(TT::R_PAREN, "')' closing the PIVOT values");
    expect(TT::R_PAREN, "')' closing PIVOT");
    auto n =
        Node::make(Kind::Pivot,
                   {{"this", source}, {"expressions", aggs}, {"field", field}, {"values", values}});
    if (*ps().pivot_naming)
      n->set("naming", var(ps().pivot_naming));
    if (auto a = maybe_table_alias())
      n->set("alias", a);
    return n;
  }

  // source UNPIVOT [INCLUDE NULLS | EXCLUDE NULLS] (v FOR k IN (a, b, ...)) [AS alias]
  NodePtr unpivot(NodePtr source) {
    ++pos_;
    bool include = false;
    if (accept_words({"INCLUDE", "NULLS"}))
      include = true;
    else
      accept_words({"EXCLUDE", "NULLS"});
    expect(TT::L_PAREN, "'(' after UNPIVOT");
    // Several value columns: UNPIVOT((v1, v2) FOR k IN ((a, b) AS x, (c, d) AS y)).
    NodePtr value;
    // Zero means one plain value column. Otherwise it is the number of names in the parentheses,
    // and the sets listed after IN must match it: with (v1, v2) the set (a, b) fits and (a) is
    // refused.
    std::size_t width = 0;
    if (at(TT::L_PAREN)) {
      ++pos_;
      NodeList names;
      do
        names.push_back(identifier("the name of the values"));
      while (accept(TT::COMMA));
      expect(TT::R_PAREN, "')' closing the names of the values");
      width = names.size();
      value = tuple(names);
    } else {
      value = identifier("the name of the values");
    }
    expect_word("FOR");
    NodePtr name = identifier("the name of the names");
    expect_word("IN");
    expect(TT::L_PAREN, "'(' opening the UNPIVOT columns");
    NodeList cols;
    do {
      if (width) {
        expect(TT::L_PAREN, "'(' opening a set of UNPIVOT columns");
        NodeList set;
        do
          set.push_back(column_reference());
        while (accept(TT::COMMA));
        expect(TT::R_PAREN, "')' closing a set of UNPIVOT columns");
        if (set.size() != width)
          fail_at(prev(), "Each set of UNPIVOT columns has as many columns as there are values");
        cols.push_back(maybe_alias(tuple(set)));
      } else {
        // Reads a column and not an expression, so a computed value is refused here. The alias, if
        // written, is the label of that column.
        cols.push_back(maybe_alias(column_reference()));
      }
    } while (accept(TT::COMMA));
    expect(TT::R_PAREN, "')' closing the UNPIVOT columns");
    expect(TT::R_PAREN, "')' closing UNPIVOT");
    auto n = Node::make(Kind::Unpivot,
                        {{"this", source}, {"value", value}, {"name", name}, {"columns", cols}});
    if (include)
      n->set("include_nulls", true);
    if (auto a = maybe_table_alias())
      n->set("alias", a);
    return n;
  }

  NodePtr table_source_core() {
    // Sources nest through subqueries, LATERAL and prefix aliases, so a source counts as a level.
    // The branches run from the special forms to a plain table name, and a plain name is tried
    // last because almost any word would pass as one.
    auto g = guard();
    NodePtr src;
    if (ps().prefix_aliases && is_identifier_token(cur()) && peek().type == TT::COLON &&
        peek(2).type != TT::COLON) {
      // duckdb: FROM name: source
      NodePtr alias = Node::make(Kind::TableAlias, {{"this", identifier_from(toks_[pos_])}});
      pos_ += 2;
      src = table_source_core();
      // The recursive call may have read an alias of its own after the source. Both can't be kept,
      // so the second is an error and not silently replaced.
      if (src->has("alias"))
        fail_at(prev(), "A source with a prefix alias takes no alias after it");
      src->set("alias", alias);
      return src;
    }
    if (at_word("UNNEST") && peek().type == TT::L_PAREN) {
      src = unnest_source();
      return src;
    }
    if (at_word("LATERAL")) {
      ++pos_;
      // A parenthesis after LATERAL opens a subquery; otherwise the source is a call or another
      // primary.
      NodePtr inner = at(TT::L_PAREN) ? query_term() : primary();
      auto l = Node::make(Kind::Lateral, {{"this", inner}});
      if (auto a = maybe_table_alias())
        l->set("alias", a);
      return l;
    }
    if (at(TT::L_PAREN)) {
      std::size_t save = pos_;
      ++pos_;
      // A second '(' counts as the start of a query, so ((SELECT 1) UNION SELECT 2) is handed to
      // query_term, which reads the inner parentheses.
      if (at_word("SELECT") || at_word("WITH") || at_word("VALUES") || at(TT::L_PAREN) ||
          (at_word("FROM") && ps().from_first)) {
        NodePtr inner = query_tail(query_term());
        expect(TT::R_PAREN, "')' closing the subquery");
        // (VALUES (1), (2)) AS t is returned as the Values node itself, with the alias on it and
        // no Subquery around it.
        if (inner->kind() == Kind::Values) {
          if (auto a = maybe_table_alias())
            inner->set("alias", a);
          return inner;
        }
        src = Node::make(Kind::Subquery, {{"this", inner}});
        if (auto a = maybe_table_alias())
          src->set("alias", a);
        return src;
      }
      // Goes back to the parenthesis so that the error points at it and not at the token inside.
      pos_ = save;
      fail("Expected a table, a subquery or UNNEST");
    }
    if (at_word("VALUES")) {
      NodePtr v = values_clause();
      if (auto a = maybe_table_alias())
        v->set("alias", a);
      return v;
    }
    // Needs a '(' after the name, or after a name with one qualifier, such as s.f(1). Words that
    // can't start an expression are kept out, so they don't become the name of a function.
    if (is_identifier_token(cur()) && !non_expression_words().count(cur().upper) &&
        (peek().type == TT::L_PAREN ||
         (peek().type == TT::DOT && is_identifier_token(peek(2)) && peek(3).type == TT::L_PAREN))) {
      // A table function: range(10), read_parquet('x'), generate_series(1, 3).
      NodePtr f = primary();
      // The call is wrapped in a Table so that it can hold an alias as other sources do.
      auto t = Node::make(Kind::Table, {{"this", f}});
      if (auto a = maybe_table_alias())
        t->set("alias", a);
      return t;
    }
    src = table_name();
    if (auto a = maybe_table_alias())
      src->set("alias", a);
    // bigquery: t.arr AS x WITH OFFSET is the UNNEST of a path into an earlier source.
    if (ps().element_aliases && src->kind() == Kind::Table && src->has("db") &&
        !src->this_()->is(Kind::Func) && at_word("WITH") && peek().is_word("OFFSET")) {
      NodePtr u = path_unnest(src);
      with_offset(u);
      return u;
    }
    return src;
  }

  NodePtr unnest_source() {
    // Reads the arrays first, then the words after them in the orders the dialects use:
    // ordinality, alias, ordinality again, then WITH OFFSET. Whether "fields" is set depends on
    // what was found, so it is decided at the end.
    NodePtr u = unnest_call();
    // Trino and postgres write WITH ORDINALITY before the alias; accept it on either side.
    auto ordinality = [&] {
      if (!accept_words({"WITH", "ORDINALITY"}))
        return;
      // Both ways of counting set "offset"; "ordinality" records that WITH ORDINALITY was the one
      // written.
      u->set("offset", true);
      u->set("ordinality", true);
    };
    ordinality();
    if (auto a = maybe_table_alias())
      u->set("alias", bigquery_unnest_alias(a));
    ordinality();
    with_offset(u);
    // Where an alias names the elements, the fields are spread only without one; where UNNEST
    // spreads rows, always, the alias naming the source and, in order, its columns. Whether a
    // column holds rows shows only in the whole query: the writer asks its definition.
    if (!u->has("offset") && u->expressions().size() == 1 &&
        (ps().element_aliases ? !u->has("alias") && evident_struct_array(*u->expressions().front())
                              : ps().unnest_spreads_rows))
      u->set("fields", true);
    // Several arrays under an alias are spread side by side (and counted WITH ORDINALITY).
    if (ps().unnest_spreads_rows && u->has("alias") && u->expressions().size() > 1 &&
        (!u->has("offset") || u->flag("ordinality")))
      u->set("fields", true);
    return u;
  }

  // WITH OFFSET [[AS] name] after an UNNEST source.
  void with_offset(const NodePtr& u) {
    // "offset" holds the identifier when a name is given and plain true when it isn't, so a reader
    // of the key must allow for both.
    if (!accept_words({"WITH", "OFFSET"}))
      return;
    if (accept_word("AS") || (at(TT::WORD) && !is_clause_word(cur().upper)) ||
        at(TT::QUOTED_IDENTIFIER))
      u->set("offset", identifier("an offset alias"));
    else
      u->set("offset", true);
  }

  // The UNNEST of the array a table path t.arr [AS x] names; the path's last name names the
  // elements where no alias does.
  NodePtr path_unnest(const NodePtr& src) const {
    // The names move one step, because what was parsed as a table is really a column. t.arr was
    // read as table arr in db t and becomes column arr of table t; with three parts the catalog
    // becomes the db. The parts are copied so that the new node shares none with src.
    auto col = Node::make(Kind::Column, {{"this", src->this_()->copy()}});
    col->set("table", src->node("db")->copy());
    if (src->has("catalog"))
      col->set("db", src->node("catalog")->copy());
    auto u = Node::make(Kind::Unnest, {{"expressions", NodeList{col}}});
    NodePtr alias = src->node("alias");
    if (!alias)
      alias = Node::make(Kind::TableAlias, {{"this", src->this_()->copy()}});
    u->set("alias", bigquery_unnest_alias(alias->copy()));
    return u;
  }

  // bigquery's UNNEST(x) AS v names the element column (and the range variable): a table alias
  // v with the column v.
  NodePtr bigquery_unnest_alias(const NodePtr& a) const {
    // UNNEST(x) AS v becomes the alias v with the single column v. An alias that already lists
    // columns is left as it is, and so are the aliases of other dialects.
    if (ps().element_aliases && a->list("columns").empty() && a->this_())
      a->set("columns", NodeList{a->this_()->copy()});
    return a;
  }

  // bigquery: a comma or JOIN source that is a path into an earlier source (t, t.arr AS x) is the
  // UNNEST of that array.
  void implicit_unnests(const NodePtr& q) {
    if (!ps().element_aliases)
      return;
    // Names are stored in capitals, so the comparison ignores case for ASCII letters.
    std::set<std::string> names;
    auto add = [&](const NodePtr& src) {
      if (src && src->is_any(Kind::Table, Kind::Subquery, Kind::Unnest, Kind::Values))
        names.insert(upper(src->alias_or_name()));
    };
    if (NodePtr from = q->node("from_"))
      add(from->this_());
    // A source is added to the names after it has been checked, so a path can refer to sources on
    // its left and not to itself or to later ones. In FROM t, t.arr AS x the name T is known when
    // t.arr is reached, and the join's table is replaced by an UNNEST.
    for (const auto& j : q->list("joins")) {
      NodePtr src = j->this_();
      if (src && src->kind() == Kind::Table && src->has("db") && !src->this_()->is(Kind::Func)) {
        // The leftmost part of the path: the catalog of a three-part name, otherwise the db.
        std::string first = upper(src->has("catalog") ? src->text("catalog") : src->text("db"));
        if (names.count(first)) {
          NodePtr u = path_unnest(src);
          j->set("this", u);
          src = u;
        }
      }
      add(src);
    }
  }

  // Shared by UNNEST as a source and by x IN UNNEST(...); the alias and offset are the source's
  // business and are read elsewhere.
  NodePtr unnest_call() {
    expect_word("UNNEST");
    expect(TT::L_PAREN, "'(' after UNNEST");
    NodeList arrays;
    do
      arrays.push_back(expression());
    while (accept(TT::COMMA));
    expect(TT::R_PAREN, "')' closing UNNEST");
    return Node::make(Kind::Unnest, {{"expressions", arrays}});
  }

  NodePtr column_reference() {
    // Stops after the name, so the words that follow it, such as AS in a RENAME list, stay for the
    // caller. The check comes after reading, which is why the error is placed at prev().
    NodePtr e = primary();
    if (e->kind() != Kind::Column)
      fail_at(prev(), "Expected a column name");
    return e;
  }

  // --- expressions ---
public:
  NodePtr expression() {
    auto g = guard();
    NodePtr left = disjunction();
    // Reading the right side with expression() makes := group to the right. The left side is
    // stored as a bare name where it can be, so a := 1 has the identifier a and not a column a.
    if (at(TT::COLON_EQ)) {
      ++pos_;
      NodePtr right = expression();
      return Node::make(Kind::PropertyEQ, {{"this", as_key(left)}, {"expression", right}});
    }
    return left;
  }

private:
  // A column used as a key (of := or =>) becomes its identifier.
  static NodePtr as_key(const NodePtr& e) {
    // A column with a table isn't a plain name, so t.a stays a column.
    if (e->kind() == Kind::Column && !e->has("table") && e->this_() &&
        e->this_()->kind() == Kind::Identifier)
      return e->this_();
    return e;
  }

  NodePtr disjunction() {
    // The pattern of this ladder: read an operand from the tighter level, then while an operator
    // of this level follows, count a step, read the next operand and make the node so far its left
    // child. a OR b OR c becomes Or(Or(a, b), c) without deeper recursion.
    ChainCount cc{&chain_};
    NodePtr left = conjunction();
    while (accept_word("OR")) {
      step(cc);
      left = grown(binary_node(Kind::Or, std::move(left), conjunction()));
    }
    return left;
  }

  NodePtr conjunction() {
    ChainCount cc{&chain_};
    NodePtr left = negation();
    while (accept_word("AND")) {
      step(cc);
      left = grown(binary_node(Kind::And, std::move(left), negation()));
    }
    return left;
  }

  NodePtr negation() {
    // NOT stands above comparisons, so NOT a = b negates the whole comparison. NOT EXISTS is left
    // for word_primary, which reads the two words together.
    if (at_word("NOT") && !peek().is_word("EXISTS")) {
      auto g = guard();
      ++pos_;
      return not_(negation(), false);
    }
    return equality();
  }

  NodePtr equality() {
    ChainCount cc{&chain_};
    // Equality binds looser than < and >, so a = b < c is read as a = (b < c).
    NodePtr left = comparison();
    while (true) {
      Kind k;
      if (at(TT::EQ))
        k = Kind::EQ;
      else if (at(TT::NEQ))
        k = Kind::NEQ;
      else if (at(TT::NULLSAFE_EQ))
        k = Kind::NullSafeEQ;
      else
        return left;
      ++pos_;
      step(cc);
      left = grown(binary_node(k, std::move(left), comparison()));
    }
  }

  NodePtr comparison() {
    ChainCount cc{&chain_};
    NodePtr left = range();
    while (true) {
      Kind k;
      if (at(TT::LT))
        k = Kind::LT;
      else if (at(TT::LTE))
        k = Kind::LTE;
      else if (at(TT::GT))
        k = Kind::GT;
      else if (at(TT::GTE))
        k = Kind::GTE;
      else
        return left;
      ++pos_;
      step(cc);
      left = grown(binary_node(k, std::move(left), range()));
    }
  }

  NodePtr range() {
    ChainCount cc{&chain_};
    NodePtr left = bitwise();
    // range_step returns null when no predicate follows, which ends the loop. Predicates can
    // therefore be stacked: in x IS NULL IS FALSE the first becomes the operand of the second.
    while (NodePtr next = range_step(left)) {
      step(cc);
      left = grown(next);
    }
    return left;
  }

  // One predicate operator after `left` (IN, BETWEEN, LIKE, IS ...), or null. A function of its
  // own: its frame stays off the recursion of the operands before it.
  NodePtr range_step(NodePtr left) {
    auto g = guard();
    bool negate = false;
    std::size_t save = pos_;
    // NOT is consumed only when a predicate word comes right after it. A NOT before something else
    // isn't part of this expression and stays unread.
    if (at_word("NOT") &&
        (peek().is_word("IN") || peek().is_word("BETWEEN") || peek().is_word("LIKE") ||
         peek().is_word("ILIKE") || peek().is_word("GLOB") || peek().is_word("SIMILAR") ||
         peek().is_word("RLIKE") || peek().is_word("REGEXP"))) {
      negate = true;
      ++pos_;
    }
    NodePtr result;
    if (accept_word("IN")) {
      result = in_tail(left);
    } else if (accept_word("BETWEEN")) {
      bool symmetric = accept_word("SYMMETRIC");
      if (!symmetric)
        accept_word("ASYMMETRIC");
      // The bounds are read below the level of AND, so the AND in BETWEEN 1 AND 2 is left for
      // expect_word and not taken as a logical operator.
      NodePtr low = bitwise();
      expect_word("AND");
      NodePtr high = bitwise();
      result = Node::make(Kind::Between, {{"this", left}, {"low", low}, {"high", high}});
      if (symmetric)
        result->set("symmetric", true);
    } else if (at_word("LIKE") || at_word("ILIKE") || at_word("GLOB") || at_word("RLIKE") ||
               at_word("REGEXP")) {
      std::string w = cur().upper;
      ++pos_;
      Kind k = w == "LIKE"    ? Kind::Like
               : w == "ILIKE" ? Kind::ILike
               : w == "GLOB"  ? Kind::Glob
                              : Kind::RegexpLike;
      if ((k == Kind::Like || k == Kind::ILike) && (at_word("ANY") || at_word("ALL")))
        fail("Expected a pattern (LIKE ANY / LIKE ALL are not supported)");
      result = binary_node(k, std::move(left), bitwise());
      // ESCAPE wraps the finished LIKE, and a leading NOT is applied last, so a NOT LIKE b ESCAPE
      // c becomes Not(Escape(Like(a, b), c)).
      if (accept_word("ESCAPE"))
        result = Node::make(Kind::Escape, {{"this", result}, {"expression", primary()}});
    } else if (at_word("SIMILAR") && peek().is_word("TO")) {
      pos_ += 2;
      result = binary_node(Kind::SimilarTo, std::move(left), bitwise());
      if (accept_word("ESCAPE"))
        result = Node::make(Kind::Escape, {{"this", result}, {"expression", primary()}});
    } else if (at_word("IS")) {
      ++pos_;
      bool is_not = accept_word("NOT");
      if (accept_words({"DISTINCT", "FROM"})) {
        // The sense turns round: IS DISTINCT FROM is the NULL-safe "not equal", and IS NOT
        // DISTINCT FROM the NULL-safe "equal".
        result = Node::make(is_not ? Kind::NullSafeEQ : Kind::NullSafeNEQ,
                            {{"this", left}, {"expression", bitwise()}});
      } else {
        NodePtr rhs;
        if (accept_word("NULL"))
          rhs = null();
        else if (accept_word("TRUE"))
          rhs = true_();
        else if (accept_word("FALSE"))
          rhs = false_();
        else if (accept_word("UNKNOWN"))
          rhs = null();
        else
          fail("Expected NULL, TRUE, FALSE or DISTINCT FROM after IS");
        result = Node::make(Kind::Is, {{"this", left}, {"expression", rhs}});
        if (is_not)
          result = not_(result, false);
      }
    } else if (at_word("ISNULL")) {
      ++pos_;
      result = binary_node(Kind::Is, std::move(left), null());
    } else if (at_word("NOTNULL")) {
      ++pos_;
      result = not_(binary_node(Kind::Is, std::move(left), null()), false);
    } else if (ps().tilde_regex && (at(TT::TILDE) || at(TT::TILDE_STAR) || at(TT::NOT_TILDE) ||
                                    at(TT::NOT_TILDE_STAR))) {
      TT t = cur().type;
      ++pos_;
      Kind k = (t == TT::TILDE || t == TT::NOT_TILDE) ? Kind::RegexpLike : Kind::RegexpILike;
      result = binary_node(k, std::move(left), bitwise());
      if (t == TT::NOT_TILDE || t == TT::NOT_TILDE_STAR)
        result = not_(result, false);
    } else {
      // Needed when NOT SIMILAR isn't followed by TO: the NOT has been consumed by then, and going
      // back leaves the position where the caller had it.
      pos_ = save;
      return nullptr;
    }
    return negate ? not_(result, false) : result;
  }

  // Gives an In node whose second key tells the form: "unnest" for an array, "field" for a bare
  // operand, "query" for a subquery and "expressions" for a list. The word IN has been consumed by
  // the caller.
  NodePtr in_tail(const NodePtr& left) {
    if (at_word("UNNEST") && peek().type == TT::L_PAREN)
      return Node::make(Kind::In, {{"this", left}, {"unnest", unnest_call()}});
    if (!at(TT::L_PAREN)) {
      // IN col (duckdb list membership) or IN a placeholder.
      return Node::make(Kind::In, {{"this", left}, {"field", primary()}});
    }
    ++pos_;
    if (at_word("SELECT") || at_word("WITH") || at_word("VALUES") ||
        (at_word("FROM") && ps().from_first)) {
      NodePtr q = query_tail(query_term());
      expect(TT::R_PAREN, "')' closing the IN subquery");
      return Node::make(Kind::In, {{"this", left}, {"query", q}});
    }
    NodeList items;
    // An empty list IN () is accepted and stored as no expressions.
    if (!at(TT::R_PAREN))
      do
        items.push_back(expression());
      while (accept(TT::COMMA));
    expect(TT::R_PAREN, "')' closing the IN list");
    return Node::make(Kind::In, {{"this", left}, {"expressions", items}});
  }

  // The bitwise operators in C's order, from `|` (level 0) down to the shifts (level 3), where
  // the concatenation stays as at the one level of the other dialects.
  NodePtr ranked_bitwise(int level) {
    ChainCount cc{&chain_};
    // Level 3 reads its operands from term(); the levels above read them from the next level down.
    // In a | b & c level 0 sees the | and asks level 1 for its right side, which comes back as b &
    // c, giving a | (b & c).
    const auto operand = [&] { return level == 3 ? term() : ranked_bitwise(level + 1); };
    NodePtr left = operand();
    while (true) {
      Kind k;
      const TT type = cur().type;
      if (level == 0 && type == TT::PIPE)
        k = Kind::BitwiseOr;
      else if (level == 1 && type == TT::CARET && !ps().caret_power)
        k = Kind::BitwiseXor;
      else if (level == 2 && type == TT::AMP)
        k = Kind::BitwiseAnd;
      else if (level == 3 && type == TT::LSHIFT)
        k = Kind::BitwiseLeftShift;
      else if (level == 3 && type == TT::RSHIFT)
        k = Kind::BitwiseRightShift;
      else if (level == 3 && type == TT::DPIPE)
        k = Kind::DPipe;
      else
        return left;
      ++pos_;
      step(cc);
      left = grown(binary_node(k, std::move(left), operand()));
    }
  }

  // In dialects without ranked_bitwise the operators here share one level and group to the left,
  // so a | b & c is read as (a | b) & c.
  NodePtr bitwise() {
    if (ps().ranked_bitwise)
      return ranked_bitwise(0);
    ChainCount cc{&chain_};
    NodePtr left = term();
    while (true) {
      Kind k;
      switch (cur().type) {
      case TT::PIPE:
        k = Kind::BitwiseOr;
        break;
      case TT::AMP:
        k = Kind::BitwiseAnd;
        break;
      case TT::CARET:
        if (ps().caret_power)
          return left; // an exponent there
        k = Kind::BitwiseXor;
        break;
      case TT::HASH:
        if (!ps().hash_xor)
          return left;
        k = Kind::BitwiseXor;
        break;
      case TT::LSHIFT:
        k = Kind::BitwiseLeftShift;
        break;
      case TT::RSHIFT:
        k = Kind::BitwiseRightShift;
        break;
      case TT::DPIPE:
        k = Kind::DPipe;
        break;
      case TT::AT_GT:
      case TT::LT_AT:
      case TT::HASH_ARROW:
      case TT::DHASH_ARROW:
        fail("The operator " + cur().text +
             " (containment and JSON paths of postgres) is not "
             "supported");
      case TT::QMARK: { // a placeholder cannot follow an operand: postgres' ?, ?| and ?&
        std::string op = "?";
        // The second character counts as part of the operator when it touches the ?, so the
        // message names ?| or ?& where that was written.
        if ((peek().type == TT::PIPE || peek().type == TT::AMP) && peek().offset == cur().end)
          op += peek().text;
        fail("The operator " + op + " (containment and JSON paths of postgres) is not supported");
      }
      case TT::DAMP:
        fail("The operator && (overlap) is not supported");
      default:
        return left;
      }
      ++pos_;
      step(cc);
      left = grown(binary_node(k, std::move(left), term()));
    }
  }

  NodePtr term() {
    ChainCount cc{&chain_};
    NodePtr left = factor();
    while (true) {
      Kind k;
      if (at(TT::PLUS))
        k = Kind::Add;
      else if (at(TT::MINUS))
        k = Kind::Sub;
      else
        return left;
      ++pos_;
      step(cc);
      left = grown(binary_node(k, std::move(left), factor()));
      // Set on this node after it is built, so in a + b + c both additions carry the mark.
      if (dialect_->settings.decimal_arithmetic_widens)
        left->set("widens", true);
    }
  }

  NodePtr factor() {
    ChainCount cc{&chain_};
    NodePtr left = exponent();
    while (true) {
      Kind k;
      if (at(TT::STAR))
        k = Kind::Mul;
      else if (at(TT::SLASH))
        k = Kind::Div;
      else if (at(TT::PERCENT))
        k = Kind::Mod;
      else if (at(TT::DSLASH) && ps().double_slash_intdiv)
        k = Kind::IntDiv;
      else if (at_word("DIV") && ps().div_operator)
        k = Kind::IntDiv;
      else
        return left;
      ++pos_;
      step(cc);
      left = grown(binary_node(k, std::move(left), exponent()));
      // These marks record how the reading dialect treats the operator, so the meaning stays with
      // the node and needn't be worked out again from the dialect it came from.
      if (k == Kind::Div && dialect_->settings.typed_division)
        left->set("typed", true); // integer division of integers
      if (k == Kind::Mod && dialect_->settings.remainder_by_zero_stops)
        left->set("stops_at_zero", true);
      if (k == Kind::Mul && dialect_->settings.decimal_arithmetic_widens)
        left->set("widens", true);
    }
  }

  NodePtr exponent() {
    ChainCount cc{&chain_};
    NodePtr left = unary();
    // Groups to the left, so 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2. The operands are unary, so a leading minus
    // belongs to the base: -2 ^ 2 is (-2) ^ 2.
    while ((at(TT::CARET) && ps().caret_power) || (at(TT::DSTAR) && ps().double_star_power)) {
      ++pos_;
      step(cc);
      left = grown(binary_node(Kind::Pow, std::move(left), unary()));
    }
    return left;
  }

  NodePtr unary() {
    auto g = guard();
    // The operand is another unary and so includes its postfix operators: -x::INT negates the cast
    // and doesn't cast the negation.
    if (accept(TT::MINUS))
      return Node::make(Kind::Neg, {{"this", unary()}});
    // A unary plus changes nothing and leaves no node.
    if (accept(TT::PLUS))
      return unary();
    if (accept(TT::TILDE))
      return Node::make(Kind::BitwiseNot, {{"this", unary()}});
    if (at(TT::EXCLAMATION) && ps().bang_not) {
      ++pos_;
      return not_(unary(), false);
    }
    NodePtr e = postfix(primary());
    ChainCount cc{&chain_};
    // The three words are checked together, so AT on its own isn't consumed. Repeated zones nest,
    // with the first one written innermost.
    while (at_word("AT") && peek().is_word("TIME") && peek(2).is_word("ZONE")) {
      pos_ += 3;
      step(cc);
      e = grown(Node::make(Kind::AtTimeZone, {{"this", e}, {"zone", postfix(primary())}}));
    }
    if (accept_word("COLLATE"))
      e = Node::make(Kind::Collate, {{"this", e}, {"expression", postfix(primary())}});
    return e;
  }

  // Subscripts, field access, :: casts and JSON arrows after a primary.
  NodePtr postfix(NodePtr e) {
    ChainCount cc{&chain_};
    while (true) {
      if (at(TT::L_BRACKET)) {
        step(cc);
        e = grown(subscript(e));
      } else if (at(TT::DCOLON)) {
        ++pos_;
        step(cc);
        e = grown(cast_of(Kind::Cast, e, data_type()));
      } else if (at(TT::DOT) && e->kind() != Kind::Column) {
        ++pos_;
        step(cc);
        if (at(TT::STAR)) {
          ++pos_;
          e = grown(Node::make(Kind::Dot, {{"this", e}, {"expression", star()}}));
        } else {
          e = grown(
              Node::make(Kind::Dot, {{"this", e}, {"expression", identifier("a field name")}}));
        }
      } else if ((at(TT::ARROW) || at(TT::DARROW)) && ps().json_arrows) {
        // The right side is a bare primary, so the loop goes on with the result: j -> 'a' -> 'b'
        // takes b out of j -> 'a', and j -> 'a'::INT casts the extracted value and not the key.
        Kind k = at(TT::ARROW) ? Kind::JSONExtract : Kind::JSONExtractScalar;
        ++pos_;
        step(cc);
        e = grown(Node::make(k, {{"this", e}, {"expression", primary()}}));
      } else {
        return e;
      }
    }
  }

  int index_offset() const { return dialect_->settings.index_offset; }

  // Reads [i], [lo:hi], [lo:hi:step] and the wrapped forms such as [OFFSET(i)]. Bounds may be left
  // out, and a comma separates several subscripts. The node records which number the first
  // position had, so that the index can be written for another base.
  NodePtr subscript(const NodePtr& target) {
    auto g = guard();
    expect(TT::L_BRACKET, "'['");
    // bigquery: arr[OFFSET(i)], arr[SAFE_ORDINAL(i)] ...
    if (ps().offset_subscripts && at(TT::WORD) && peek().type == TT::L_PAREN) {
      std::string w = cur().upper;
      // Minus one means the word was none of the four. Nothing has been consumed in that case, and
      // the subscript is read below as an ordinary expression such as f(x).
      int base = -1;
      bool safe = false;
      if (w == "OFFSET")
        base = 0;
      else if (w == "ORDINAL")
        base = 1;
      else if (w == "SAFE_OFFSET")
        base = 0, safe = true;
      else if (w == "SAFE_ORDINAL")
        base = 1, safe = true;
      if (base >= 0) {
        pos_ += 2;
        NodePtr idx = expression();
        expect(TT::R_PAREN, "')'");
        expect(TT::R_BRACKET, "']' closing the subscript");
        return bracket(target, idx, base, safe);
      }
    }
    NodeList items;
    bool slice = false;
    do {
      NodePtr lo, hi;
      if (at(TT::DCOLON)) {
        // [::step]: both bounds left open before a step, as [:-:step] leaves them.
        ++pos_;
        slice = true;
        auto s = Node::make(Kind::Slice);
        s->set("offset", static_cast<std::int64_t>(index_offset()));
        if (!at(TT::R_BRACKET))
          s->set("step", expression());
        items.push_back(s);
        continue;
      }
      if (!at(TT::COLON))
        lo = expression();
      if (accept(TT::COLON)) {
        slice = true;
        // A lone minus just before a colon stands for an open end, so it is skipped and `hi` stays
        // null.
        if (at(TT::MINUS) && peek().type == TT::COLON)
          ++pos_; // duckdb: [a:-:step], the end left open before a step
        else if (!at(TT::R_BRACKET) && !at(TT::COMMA) && !at(TT::COLON))
          hi = expression();
        auto s = Node::make(Kind::Slice);
        // The bounds count from the reading dialect's first position.
        s->set("offset", static_cast<std::int64_t>(index_offset()));
        if (lo)
          s->set("this", lo);
        if (hi)
          s->set("expression", hi);
        // A second colon with nothing after it, as in [1:2:], is accepted and sets no step.
        if (accept(TT::COLON) && !at(TT::R_BRACKET))
          s->set("step", expression());
        items.push_back(s);
      } else {
        if (!lo)
          fail("Expected an index");
        items.push_back(lo);
      }
    } while (accept(TT::COMMA));
    expect(TT::R_BRACKET, "']' closing the subscript");
    auto n = Node::make(Kind::Bracket, {{"this", target}, {"expressions", items}});
    if (!slice && items.size() == 1) {
      const NodePtr& i = items.front();
      // In a dialect that counts from 1, arr[3] is stored as 2 with offset 0. arr[-1] keeps its
      // number with offset 1, and so does arr[i], whose value isn't known here. A text key gets no
      // offset.
      long long v = 0;
      // Only a position the generator shifts back is stored 0-based: a text's character, a map's
      // key or a struct's field keeps the number it was written with.
      if (whole_number(i, v) && v >= index_offset() && Generator::shifts_subscript(*n)) {
        // Stored 0-based; the generator prints it with the target dialect's base.
        n->set("expressions", NodeList{literal_number(std::to_string(v - index_offset()))});
        n->set("offset", std::int64_t{0});
      } else if (!i->is_string()) {
        // Negative positions count from the end: they keep the base they were written with.
        n->set("offset", static_cast<std::int64_t>(index_offset()));
      }
      // A dialect with OFFSET(i) subscripts reads a bare one by what it subscripts (an array's
      // offset, a JSON array's element): it is written back bare.
      if (ps().offset_subscripts)
        n->set("bare", true);
    }
    return n;
  }

  // The value of an integer literal, or of a negated one.
  static bool whole_number(const NodePtr& n, long long& out) {
    bool neg = n->kind() == Kind::Neg;
    NodePtr lit = neg ? n->this_() : n;
    if (!lit || lit->kind() != Kind::Literal || lit->flag("is_string"))
      return false;
    const std::string t = lit->text("this");
    // At most 18 digits fit a long long whatever they are, so stoll can't overflow. A decimal
    // point or an exponent isn't a digit and makes the literal no whole number.
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos)
      return false;
    out = std::stoll(t);
    if (neg)
      out = -out;
    return true;
  }

  // A cast; duckdb's cast of a text literal to BLOB is a bytes literal (the text's \\xHH escapes
  // stand for bytes, every other character for its own UTF-8 bytes).
  NodePtr cast_of(Kind kind, NodePtr value, NodePtr type) const {
    if (kind == Kind::Cast && ps().blob_text_casts && value->is_string() &&
        type->is_type({"VARBINARY"})) {
      const std::string text = value->text("this");
      std::string bytes;
      // Cleared by the first escape that isn't a backslash, an x and two hex digits. The bytes
      // gathered so far are then dropped, and the value becomes an ordinary cast below.
      bool ok = true;
      for (std::size_t i = 0; i < text.size() && ok; ++i) {
        if (text[i] != '\\') {
          bytes += text[i];
          continue;
        }
        auto hex = [&](std::size_t j) {
          return j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]));
        };
        // The first test makes sure text[i + 1] exists before it is read, and hex() checks its own
        // index. For \x41 it holds, the byte 0x41 is added, and i moves on by three so that the
        // loop's own increment lands after the escape.
        ok = i + 3 < text.size() + 1 && (text[i + 1] == 'x' || text[i + 1] == 'X') && hex(i + 2) &&
             hex(i + 3);
        if (ok) {
          bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
          i += 3;
        }
      }
      if (ok)
        return Node::make(Kind::ByteString, {{"this", bytes}});
    }
    NodePtr n = Node::make(kind, {{"this", value}, {"to", type}});
    // These flags are set only where the dialect's settings ask for them, and they record how it
    // carries out the cast. The type is looked at through is_type, and for rows also one level
    // inside an ARRAY.
    if (kind == Kind::Cast && ps().utf8_byte_casts && type->is_type({"VARBINARY"}))
      n->set("text_bytes", true);
    if (kind == Kind::Cast && ps().positional_row_casts &&
        (type->is_type({"STRUCT"}) ||
         (type->is_type({"ARRAY"}) && type->expressions().size() == 1 &&
          type->expressions().front()->is_type({"STRUCT"}))))
      n->set("by_position", true);
    // A value that may be a text: one evidently of another type casts as any dialect casts it.
    const bool other_than_text =
        (value->kind() == Kind::Literal && !value->is_string()) ||
        value->is_any(Kind::Null, Kind::Boolean) ||
        value->is_any(Kind::Add, Kind::Sub, Kind::Mul, Kind::Div, Kind::Mod, Kind::Neg) ||
        (value->is_any(Kind::Cast, Kind::TryCast) && value->node("to") &&
         !value->node("to")->is_type({"VARCHAR", "TEXT", "CHAR"}));
    if ((kind == Kind::Cast || kind == Kind::TryCast) && ps().digits_only_casts &&
        type->is_type({"BIGINT", "INT", "INTEGER", "SMALLINT", "TINYINT"}) && !other_than_text)
      n->set("digits_only", true);
    // The same dialects read a timestamp's text in SQL's form alone: a blank, not a T, between
    // day and time. Only a value that is a text for certain: a column, a written text or a cast
    // to a text.
    const bool text_for_certain = value->kind() == Kind::Column || value->is_string() ||
                                  (value->is_any(Kind::Cast, Kind::TryCast) && value->node("to") &&
                                   value->node("to")->is_type({"VARCHAR", "TEXT", "CHAR"}));
    if ((kind == Kind::Cast || kind == Kind::TryCast) && ps().digits_only_casts &&
        type->is_type({"TIMESTAMP", "TIMESTAMPTZ"}) && text_for_certain)
      n->set("sql_datetime_text", true);
    return n;
  }

  // --- data types ---

  // A type written in the SQL: its tokens are handed to the type parser as text.
  NodePtr data_type(bool bracket_suffix = true) {
    // Doesn't interpret the type: it walks the tokens to find where the type ends and gives that
    // stretch of the source to DataType::build. A form this walk doesn't step over is cut off, and
    // its remaining tokens fail in the caller.
    const Token& first = cur();
    if (first.type != TT::WORD && first.type != TT::QUOTED_IDENTIFIER)
      fail("Expected a data type");
    std::size_t start = pos_;
    std::string w = first.upper;
    ++pos_;
    auto balanced = [&](TT open, TT close) {
      // Counts open brackets, starting on the opening one. >> is a single token, so in
      // ARRAY<ARRAY<INT>> the count goes 1, 2 and then down by two to 0. The end of the text is an
      // error, which also keeps the loop from running past the last token.
      int depth = 0;
      do {
        TT t = cur().type;
        if (t == TT::END)
          fail("Unbalanced brackets in a data type");
        if (t == open)
          ++depth;
        else if (t == close)
          --depth;
        else if (open == TT::LT && t == TT::RSHIFT)
          depth -= 2;
        ++pos_;
      } while (depth > 0);
    };
    auto with_time_zone = [&] {
      // Looks past WITH before taking it, since the word may belong to something after the type;
      // just WITH TIME or WITH LOCAL TIME continues it.
      if ((at_word("WITH") || at_word("WITHOUT")) &&
          (peek().is_word("TIME") || (peek().is_word("LOCAL") && peek(2).is_word("TIME")))) {
        ++pos_;
        accept_word("LOCAL");
        expect_word("TIME");
        expect_word("ZONE");
      }
    };
    if (w == "DOUBLE")
      accept_word("PRECISION");
    else if ((w == "CHARACTER" || w == "CHAR") && at_word("VARYING"))
      ++pos_;
    else if (w == "INTERVAL" && at(TT::WORD) && interval_units().count(cur().upper)) {
      ++pos_;
      // Covers INTERVAL DAY TO SECOND: the word after TO is skipped here without a check.
      if (accept_word("TO"))
        ++pos_;
    } else if (w == "UNSIGNED" || w == "SIGNED") {
      if (!accept_word("INTEGER"))
        accept_word("INT");
    }
    if ((w == "ARRAY" || w == "STRUCT" || w == "MAP" || w == "LIST" || w == "OBJECT") && at(TT::LT))
      balanced(TT::LT, TT::GT);
    else if (at(TT::L_PAREN))
      balanced(TT::L_PAREN, TT::R_PAREN);
    if (w == "TIMESTAMP" || w == "TIME")
      with_time_zone();
    // Takes [] and [3], as often as they are repeated. The caller passes false for ARRAY<INT>[1,
    // 2], where the bracket opens the values and isn't part of the type.
    while (bracket_suffix && at(TT::L_BRACKET) &&
           (peek().type == TT::R_BRACKET ||
            (peek().type == TT::NUMBER && peek(2).type == TT::R_BRACKET))) {
      pos_ += peek().type == TT::R_BRACKET ? 2 : 3;
    }
    // From the start of the first token to the end of the last one consumed, so the text keeps its
    // inner spacing.
    std::size_t b = toks_[start].offset;
    std::size_t e = prev().end;
    std::string text(sql_.substr(b, e - b));
    try {
      return DataType::build(text, dialect_name_, true);
    } catch (const ParseError& err) {
      // The type parser knows nothing of the statement around it, so its message is thrown again
      // with the place where the type starts.
      fail_at(toks_[start], "Invalid data type " + describe_text(text) + ": " + err.message());
    }
  }
  static std::string describe_text(const std::string& t) { return "'" + t + "'"; }

  // --- primaries ---

  NodePtr primary() {
    auto g = guard();
    // The reference stays good after pos_ moves, because tokens are neither added nor removed
    // while parsing.
    const Token& t = cur();
    switch (t.type) {
    case TT::NUMBER:
      ++pos_;
      return literal_number(t.text);
    case TT::STRING: {
      ++pos_;
      NodePtr s = literal_string(t.text);
      // Adjacent string literals concatenate: 'a' 'b' (in bigquery raw, triple-quoted and
      // double-quoted ones alike).
      while (at(TT::STRING)) {
        s = literal_string(s->text("this") + cur().text);
        ++pos_;
      }
      return s;
    }
    case TT::NATIONAL_STRING:
      ++pos_;
      return literal_string(t.text);
    case TT::BYTE_STRING: {
      ++pos_;
      std::string bytes = t.text;
      while (at(TT::BYTE_STRING))
        bytes += toks_[pos_++].text;
      return Node::make(Kind::ByteString, {{"this", bytes}});
    }
    case TT::HEX_STRING:
      ++pos_;
      return Node::make(Kind::HexString, {{"this", t.text}});
    case TT::BIT_STRING:
      ++pos_;
      return literal_string(t.text);
    case TT::STAR:
      ++pos_;
      return star();
    case TT::QMARK:
      ++pos_;
      return placeholder();
    case TT::PARAMETER: {
      ++pos_;
      // A parameter that starts with a digit is kept as a number, and a named one as a plain word.
      bool numeric = !t.text.empty() && std::isdigit(static_cast<unsigned char>(t.text[0]));
      return Node::make(Kind::Parameter,
                        {{"this", numeric ? literal_number(t.text) : var(t.text)}});
    }
    case TT::COLON: {
      const Token& n = peek();
      // The name must touch the colon; with a space between them the colon isn't the start of a
      // placeholder and the expression is refused.
      if ((n.type == TT::WORD || n.type == TT::NUMBER || n.type == TT::QUOTED_IDENTIFIER) &&
          !n.space_before) {
        pos_ += 2;
        return placeholder(n.text);
      }
      fail("Expected an expression");
    }
    case TT::L_PAREN:
      return paren();
    case TT::L_BRACKET: {
      ++pos_;
      return bracket_literal();
    }
    case TT::L_BRACE:
      ++pos_;
      return brace_struct();
    case TT::QUOTED_IDENTIFIER:
      return column_or_function();
    case TT::WORD:
      return word_primary();
    default:
      fail("Expected an expression");
    }
  }

  // Decides what the parentheses hold: a query gives a Subquery, nothing gives an empty tuple, one
  // expression a Paren, and several a tuple.
  NodePtr paren() {
    expect(TT::L_PAREN, "'('");
    if (at_word("SELECT") || at_word("WITH") || (at_word("FROM") && ps().from_first) ||
        (at_word("VALUES"))) {
      NodePtr q = query_tail(query_term());
      expect(TT::R_PAREN, "')' closing the subquery");
      return Node::make(Kind::Subquery, {{"this", q}});
    }
    if (accept(TT::R_PAREN))
      return tuple({});
    NodeList items;
    do
      items.push_back(maybe_alias_in_paren(expression()));
    while (accept(TT::COMMA));
    expect(TT::R_PAREN, "')'");
    if (items.size() == 1) {
      NodePtr inner = items.front();
      // A parenthesised query followed by a set operation: (SELECT 1) UNION SELECT 2.
      if (inner->is(Kind::Subquery) && at_set_operator())
        return Node::make(Kind::Subquery, {{"this", set_operations(inner)}});
      return paren_of(inner);
    }
    return tuple(items);
  }
  NodePtr maybe_alias_in_paren(NodePtr e) { return e; }
  static NodePtr paren_of(const NodePtr& inner) {
    return Node::make(Kind::Paren, {{"this", inner}});
  }

  // [a, b] array literals, and duckdb's [x FOR x IN l IF c] comprehension.
  NodePtr bracket_literal() {
    // The caller has consumed '['. The first item is read before deciding between an array and a
    // comprehension, because the FOR that tells them apart comes after it.
    NodeList items;
    if (accept(TT::R_BRACKET))
      return array({});
    NodePtr first = expression();
    if (at_word("FOR") && ps().comprehensions) {
      ++pos_;
      NodePtr var_ = identifier("a loop variable");
      expect_word("IN");
      NodePtr iter = expression();
      auto c = Node::make(Kind::Comprehension,
                          {{"this", first}, {"expression", var_}, {"iterator", iter}});
      if (accept_word("IF"))
        c->set("condition", expression());
      expect(TT::R_BRACKET, "']' closing the list comprehension");
      return c;
    }
    items.push_back(first);
    while (accept(TT::COMMA)) {
      // Allows a trailing comma, so [1, 2, ] has two items.
      if (at(TT::R_BRACKET))
        break;
      items.push_back(expression());
    }
    expect(TT::R_BRACKET, "']' closing the array");
    return array(items);
  }

  // duckdb {'a': 1, b: 2} struct literals.
  NodePtr brace_struct() {
    NodeList fields;
    if (!at(TT::R_BRACE))
      do {
        // Reached after a trailing comma, since an empty {} is caught before the loop.
        if (at(TT::R_BRACE))
          break;
        NodePtr key;
        const Token& k = cur();
        if (k.type == TT::STRING || k.type == TT::WORD || k.type == TT::QUOTED_IDENTIFIER) {
          ++pos_;
          // A quoted name stays quoted; for a word or a text the choice is left to to_identifier.
          key = to_identifier(k.text, k.type == TT::QUOTED_IDENTIFIER ? std::optional<bool>(true)
                                                                      : std::nullopt);
        } else {
          fail("Expected a struct field name");
        }
        expect(TT::COLON, "':' after a struct field name");
        fields.push_back(
            Node::make(Kind::PropertyEQ, {{"this", key}, {"expression", expression()}}));
      } while (accept(TT::COMMA));
    expect(TT::R_BRACE, "'}' closing the struct");
    return Node::make(Kind::Struct, {{"expressions", fields}});
  }

  // MAP {'k': v, ...}: a function of its own, so that word_primary's frame, which every level of
  // a nested expression passes, stays small.
  NodePtr map_literal() {
    pos_ += 2;
    // Two lists of equal length, the key at position i belonging to the value at position i,
    // because one of each is added per turn.
    NodeList keys, values;
    if (!at(TT::R_BRACE))
      do {
        keys.push_back(expression());
        expect(TT::COLON, "':' after a MAP key");
        values.push_back(expression());
      } while (accept(TT::COMMA));
    expect(TT::R_BRACE, "'}' closing the MAP");
    return Node::make(Kind::Map, {{"keys", array(keys)}, {"values", array(values)}});
  }

  // Tries the words that have a grammar of their own and falls through to a column or a call. Most
  // tests also look at the next token, so the same word can still be a name: ARRAY is special
  // before '[' or, in some dialects, '<'.
  NodePtr word_primary() {
    const Token& t = cur();
    const std::string& w = t.upper;
    const Token& n = peek();
    if (w == "NULL") {
      ++pos_;
      return null();
    }
    if (w == "TRUE" || w == "FALSE") {
      ++pos_;
      return boolean(w == "TRUE");
    }
    if (w == "CASE")
      return case_expression();
    // INTERVAL before a comma, a closing parenthesis, a dot or the end is read as a column of that
    // name; in other places it starts an interval.
    if (w == "INTERVAL" && n.type != TT::L_PAREN && n.type != TT::COMMA && n.type != TT::R_PAREN &&
        n.type != TT::DOT && n.type != TT::END)
      return interval_expression();
    if (w == "INTERVAL" && n.type == TT::L_PAREN)
      return interval_expression();
    if (w == "EXISTS" && n.type == TT::L_PAREN) {
      pos_ += 2;
      NodePtr q = query_tail(query_term());
      expect(TT::R_PAREN, "')' closing EXISTS");
      return Node::make(Kind::Exists, {{"this", q}});
    }
    // negation() leaves NOT EXISTS alone so that it is read here, and primary() then takes the
    // EXISTS.
    if (w == "NOT" && n.is_word("EXISTS")) {
      ++pos_;
      return not_(primary(), false);
    }
    if ((w == "ANY" || w == "ALL" || w == "SOME") && n.type == TT::L_PAREN) {
      pos_ += 2;
      NodePtr inner;
      if (at_word("SELECT") || at_word("WITH"))
        inner = query_tail(query_term());
      else
        inner = expression();
      expect(TT::R_PAREN, "')'");
      return Node::make(w == "ALL" ? Kind::All : Kind::Any, {{"this", inner}});
    }
    if (w == "MAP" && n.type == TT::L_BRACE && ps().map_literals)
      return map_literal();
    if (w == "ARRAY" && n.type == TT::L_BRACKET) {
      pos_ += 2;
      return bracket_literal();
    }
    if (w == "ARRAY" && n.type == TT::LT && ps().typed_array_literals) {
      // Called with false so that it stops before the bracket: in ARRAY<INT>[1, 2] the type is
      // ARRAY<INT>, and the values are read next and cast to it.
      NodePtr type = data_type(false);
      expect(TT::L_BRACKET, "'[' after a typed ARRAY");
      NodePtr arr = bracket_literal();
      return Node::make(Kind::Cast, {{"this", arr}, {"to", type}});
    }
    if (w == "STRUCT" && n.type == TT::LT) {
      NodePtr type = data_type();
      expect(TT::L_PAREN, "'(' after a typed STRUCT");
      NodeList values;
      if (!at(TT::R_PAREN))
        do
          values.push_back(expression());
        while (accept(TT::COMMA));
      expect(TT::R_PAREN, "')' closing the STRUCT");
      return Node::make(Kind::Cast, {{"this", Node::make(Kind::Struct, {{"expressions", values}})},
                                     {"to", type}});
    }
    if ((w == "CURRENT_DATE" || w == "CURRENT_TIMESTAMP" || w == "CURRENT_TIME" ||
         w == "LOCALTIMESTAMP" || w == "CURRENT_DATETIME") &&
        n.type != TT::L_PAREN) {
      ++pos_;
      if (w == "CURRENT_DATE")
        return Node::make(Kind::CurrentDate);
      if (w == "CURRENT_TIME")
        return Node::make(Kind::CurrentTime);
      return Node::make(Kind::CurrentTimestamp);
    }
    // Typed literals: DATE '2020-01-01' is a cast of the text.
    if (n.type == TT::STRING &&
        (w == "DATE" || w == "TIME" || w == "TIMESTAMP" || w == "TIMESTAMPTZ" || w == "DATETIME" ||
         w == "DECIMAL" || w == "NUMERIC" || w == "JSON" || w == "UUID" || w == "TIMESTAMP_NS" ||
         w == "TIMESTAMP_MS" || w == "TIMESTAMP_S" || w == "BIGNUMERIC" || w == "INET" ||
         w == "BOOLEAN" || w == "VARCHAR" || w == "TEXT" || w == "INTEGER" || w == "INT" ||
         w == "BIGINT" || w == "DOUBLE" || w == "REAL" || w == "FLOAT")) {
      ++pos_;
      const std::string& text = toks_[pos_++].text;
      NodePtr value = literal_string(text);
      if (ps().zoned_time_literals && (w == "TIME" || w == "TIMESTAMP")) {
        // TIME '01:02:03 -08:00', TIMESTAMP '2020-01-01 01:02:03 UTC': values with their zone.
        std::size_t from = w == "TIME" ? 0 : std::min(text.size(), std::size_t{10});
        bool zoned = text.find_first_of("+-abcdefghijklmnopqrsuvwxyzABCDEFGHIJKLMNOPQRSUVWXYZ",
                                        from) != std::string::npos;
        if (zoned)
          return Node::make(
              Kind::Cast,
              {{"this", value}, {"to", DataType::build(w + " WITH TIME ZONE", dialect_name_)}});
      }
      return Node::make(Kind::Cast, {{"this", value}, {"to", DataType::build(w, dialect_name_)}});
    }
    if (w == "TIMESTAMP" && (n.is_word("WITH") || n.is_word("WITHOUT")) &&
        peek(2).is_word("TIME") && peek(3).is_word("ZONE") && peek(4).type == TT::STRING) {
      NodePtr type = data_type();
      NodePtr value = literal_string(toks_[pos_++].text);
      return Node::make(Kind::Cast, {{"this", value}, {"to", type}});
    }
    // Catches a misplaced keyword here, with a clear message, and not later as a column named
    // FROM. The dialect can free a word through name_words, and a following '(' makes it a call.
    if (non_expression_words().count(w) && n.type != TT::L_PAREN && !ps().name_words.count(w))
      fail("Expected an expression");
    return column_or_function();
  }

  NodePtr case_expression() {
    expect_word("CASE");
    auto c = Node::make(Kind::Case);
    // Without this test END would be taken as the start of the operand.
    if (at_word("END"))
      fail("Expected WHEN in CASE");
    // CASE x WHEN 1 THEN ... keeps x under "this". Its branches have the same shape as those of a
    // plain CASE, so a reader must look at "this" to know whether a branch holds a value or a
    // condition.
    if (!at_word("WHEN"))
      c->set("this", expression());
    NodeList ifs;
    while (accept_word("WHEN")) {
      NodePtr cond = expression();
      expect_word("THEN");
      NodePtr then = expression();
      ifs.push_back(Node::make(Kind::If, {{"this", cond}, {"true", then}}));
    }
    if (ifs.empty())
      fail("Expected WHEN in CASE");
    c->set("ifs", ifs);
    if (accept_word("ELSE"))
      c->set("default", expression());
    expect_word("END");
    return c;
  }

  NodePtr interval_expression() {
    // INTERVAL INTERVAL ... recurses through three frames a level: it counts twice.
    auto g = guard();
    expect_word("INTERVAL");
    NodePtr value;
    if (at(TT::STRING)) {
      value = literal_string(toks_[pos_++].text);
    } else if (at(TT::MINUS) && peek().type == TT::NUMBER) {
      // After both tokens are skipped, prev() is the number. Amounts written as numbers are stored
      // as texts, so INTERVAL 5 DAY and INTERVAL '5' DAY give the same tree.
      pos_ += 2;
      value = literal_string("-" + prev().text);
    } else if (at(TT::NUMBER)) {
      value = literal_string(toks_[pos_++].text);
    } else if (at(TT::L_PAREN)) {
      value = paren();
      // Drops the parentheses of INTERVAL (n + 1) DAY; a subquery or a tuple stays whole.
      if (value->kind() == Kind::Paren)
        value = value->this_();
    } else {
      value = postfix(primary());
    }
    std::string unit;
    if (at(TT::WORD) && interval_units().count(cur().upper)) {
      unit = cur().upper;
      ++pos_;
      // DAY TO SECOND is taken as a range when both words are units. A TO before something else is
      // left unread.
      if (at_word("TO") && peek().type == TT::WORD && interval_units().count(peek().upper)) {
        std::string to = peek().upper;
        pos_ += 2;
        auto span = Node::make(Kind::IntervalSpan, {{"this", var(unit)}, {"expression", var(to)}});
        return Node::make(Kind::Interval, {{"this", value}, {"unit", span}});
      }
    } else if (value->is_string()) {
      // '5 day' holds its unit: split it off when the text is a number and one unit.
      std::string text = value->text("this");
      // Exactly one space is wanted. '5 day' gives 5 and DAY, while '1 day 2 hours' has more and
      // is kept whole with no unit.
      std::size_t sp = text.find(' ');
      if (sp != std::string::npos && text.find(' ', sp + 1) == std::string::npos) {
        std::string num = text.substr(0, sp);
        std::string u = upper(text.substr(sp + 1));
        bool numeric = !num.empty() && num.find_first_not_of("0123456789.-+") == std::string::npos;
        if (numeric && interval_units().count(u)) {
          value = literal_string(num);
          unit = u;
        }
      }
    }
    return interval(value, unit);
  }

  // A column reference a.b.c, t.*, or a function call name(args).
  NodePtr column_or_function() {
    // Token positions of the dotted parts (tokens are never copied: they stay in toks_).
    std::vector<std::size_t> parts;
    // The first token is taken without a check: the callers come here on a word or a quoted name.
    parts.push_back(pos_++);
    while (at(TT::DOT)) {
      if (peek().type == TT::STAR) {
        pos_ += 2;
        return column_of(parts, star());
      }
      // A dot not followed by a name is left unread for the caller.
      if (!is_identifier_token(peek()))
        break;
      ++pos_;
      parts.push_back(pos_++);
    }
    // Just an unquoted name makes a call; after a quoted one the parenthesis stays unread.
    if (at(TT::L_PAREN) && toks_[parts.back()].type == TT::WORD) {
      const Token& name = toks_[parts.back()];
      // With the function's name removed, what is left is its qualifier: s.f(x) becomes Dot(s,
      // f(x)), with s held as a column.
      parts.pop_back();
      NodePtr f = function_call(name);
      if (parts.empty())
        return f;
      // schema.fn(x): a qualified call.
      NodePtr target = column_of(parts, nullptr);
      return Node::make(Kind::Dot, {{"this", target}, {"expression", f}});
    }
    return column_of(parts, nullptr);
  }

  NodePtr column_of(const std::vector<std::size_t>& parts, NodePtr last) {
    NodeList ids;
    ids.reserve(parts.size() + 1);
    for (std::size_t p : parts)
      ids.push_back(identifier_from(toks_[p]));
    if (last)
      ids.push_back(last);
    if (ids.empty())
      fail("Expected a column");
    // Up to four parts are catalog.db.table.column; further parts are field accesses.
    std::size_t head = std::min<std::size_t>(ids.size(), 4);
    auto col = node(Kind::Column, "this", ids[head - 1]);
    if (head >= 2)
      col->set("table", ids[head - 2]);
    if (head >= 3)
      col->set("db", ids[head - 3]);
    if (head >= 4)
      col->set("catalog", ids[head - 4]);
    NodePtr out = col;
    for (std::size_t i = head; i < ids.size(); ++i)
      out = Node::make(Kind::Dot, {{"this", out}, {"expression", ids[i]}});
    return out;
  }

  // --- function calls ---

  // One argument: a lambda x -> e / (a, b) -> e, a keyword argument, or an expression.
  NodePtr function_argument() {
    // A query written directly as an argument, as in ARRAY(SELECT 1), needs no parentheses of its
    // own.
    if (at_word("SELECT") || at_word("WITH"))
      return query_tail(query_term());
    if (ps().lambda_keyword && at_word("LAMBDA") && is_identifier_token(peek())) {
      // duckdb: lambda x, y: body
      ++pos_;
      NodeList params;
      do
        params.push_back(identifier("a lambda parameter"));
      while (accept(TT::COMMA));
      expect(TT::COLON, "':' after the lambda parameters");
      return make_lambda(params, expression());
    }
    // Tested before expression(), which would read the same arrow as JSON access in a dialect that
    // has it.
    if (is_identifier_token(cur()) && peek().type == TT::ARROW) {
      NodePtr p = identifier_from(toks_[pos_]);
      pos_ += 2;
      return make_lambda({p}, expression());
    }
    if (at(TT::L_PAREN)) {
      // Scans ahead with peek() and leaves pos_ alone, because (a, b) may turn out to be a tuple.
      // For (a, b) -> e the scan ends at i = 4 on ')', finds the arrow at 5, and six tokens are
      // skipped to reach the body.
      std::size_t i = 1;
      bool ok = true;
      NodeList params;
      while (true) {
        const Token& t = peek(i);
        if (!is_identifier_token(t)) {
          ok = false;
          break;
        }
        params.push_back(identifier_from(t));
        ++i;
        if (peek(i).type == TT::COMMA) {
          ++i;
          continue;
        }
        break;
      }
      if (ok && peek(i).type == TT::R_PAREN && peek(i + 1).type == TT::ARROW) {
        pos_ += i + 2;
        return make_lambda(params, expression());
      }
    }
    if (is_identifier_token(cur()) && peek().type == TT::FARROW) {
      NodePtr key = identifier_from(toks_[pos_]);
      pos_ += 2;
      return Node::make(Kind::Kwarg, {{"this", key}, {"expression", expression()}});
    }
    NodePtr e = expression();
    return e;
  }

  // A lambda body's references to its parameters are the parameters' identifiers, not columns.
  static NodePtr make_lambda(const NodeList& params, NodePtr body) {
    // Compared by exact text, so a reference in other letter case than the parameter stays a
    // column.
    std::set<std::string> names;
    for (const auto& p : params)
      names.insert(p->text("this"));
    body = body->transform(
        [&](const NodePtr& n) -> NodePtr {
          if (n->kind() != Kind::Column)
            return n;
          if (n->has("table")) {
            // The leftmost name decides, since that is where a parameter would stand.
            std::string first = n->has("catalog") ? n->text("catalog")
                                : n->has("db")    ? n->text("db")
                                                  : n->text("table");
            if (!names.count(first))
              return n;
            // x.field: a field of the parameter.
            NodeList chain;
            // For parameter x the reference x.a.b was read as column b of table a in db x. The
            // parts are collected from the left and rebuilt as Dot(Dot(x, a), b), so x is again a
            // name whose field is taken.
            for (const char* k : {"catalog", "db", "table"})
              if (n->has(k))
                chain.push_back(n->node(k)->copy());
            chain.push_back(n->this_()->copy());
            NodePtr out = chain.front();
            for (std::size_t i = 1; i < chain.size(); ++i)
              out = Node::make(Kind::Dot, {{"this", out}, {"expression", chain[i]}});
            return out;
          }
          if (n->this_() && n->this_()->kind() == Kind::Identifier &&
              names.count(n->this_()->text("this")))
            return n->this_()->copy();
          return n;
        },
        false);
    return lambda(params, body);
  }

  NodePtr function_call(const Token& name_tok) {
    auto g = guard();
    expect(TT::L_PAREN, "'('");
    // special_call returns null with nothing consumed when the name isn't one of its own, so the
    // general reader can start from the same place.
    if (NodePtr n = special_call(name_tok.upper))
      return n;
    return generic_call(name_tok.text, name_tok.upper);
  }

  // Calls with a grammar of their own (CAST, EXTRACT, TRIM, SUBSTRING, POSITION), or null.
  NodePtr special_call(const std::string& up) {
    if (up == "CAST" || up == "TRY_CAST" || up == "SAFE_CAST") {
      NodePtr value = expression();
      expect_word("AS");
      NodePtr type = data_type();
      NodePtr format;
      if (accept_word("FORMAT"))
        format = expression();
      expect(TT::R_PAREN, "')' closing " + up);
      // TRY_CAST and SAFE_CAST give the same kind, so which of the two was written isn't kept.
      auto n = cast_of(up == "CAST" ? Kind::Cast : Kind::TryCast, value, type);
      if (format) {
        // cast_of may have turned the text into a bytes literal, which is no cast. With a FORMAT
        // the plain cast is built again so that the format has a node to sit on.
        if (n->kind() == Kind::ByteString)
          n = Node::make(Kind::Cast, {{"this", value}, {"to", type}});
        n->set("format", format);
      }
      return window_tail(n);
    }
    if (up == "EXTRACT") {
      NodePtr part;
      if (at(TT::WORD) || at(TT::STRING)) {
        // The part may be a word or a text, DAY or 'day', and both end up in capitals.
        std::string u = upper(toks_[pos_++].text);
        // bigquery: WEEK(<day>)
        if (at(TT::L_PAREN) && peek().type == TT::WORD && peek(2).type == TT::R_PAREN) {
          // WEEK(MONDAY) becomes one part spelled WEEK(MONDAY), the form that part_of expects.
          u += "(" + peek().upper + ")";
          pos_ += 3;
        }
        part = var(part_of(u, 'e'));
      } else {
        fail("Expected a date part in EXTRACT");
      }
      if (!accept_word("FROM"))
        expect(TT::COMMA, "FROM in EXTRACT");
      NodePtr from = expression();
      expect(TT::R_PAREN, "')' closing EXTRACT");
      return Node::make(Kind::Extract, {{"this", part}, {"expression", from}});
    }
    if (up == "TRIM") {
      std::string position;
      if (accept_word("BOTH"))
        position = "BOTH";
      else if (accept_word("LEADING"))
        position = "LEADING";
      else if (accept_word("TRAILING"))
        position = "TRAILING";
      // Before FROM the first expression is the set of characters: TRIM(BOTH 'x' FROM s) stores s
      // under "this" and 'x' under "expression". Without FROM it is the text itself, and TRIM(s,
      // 'x') gives the same two keys. TRIM(LEADING FROM s) leaves it null.
      NodePtr first;
      if (!at_word("FROM"))
        first = expression();
      if (accept_word("FROM")) {
        NodePtr target = expression();
        expect(TT::R_PAREN, "')' closing TRIM");
        auto n = Node::make(Kind::Trim, {{"this", target}});
        if (first)
          n->set("expression", first);
        if (!position.empty())
          n->set("position", position);
        return n;
      }
      if (!first)
        fail("Expected an expression in TRIM");
      auto n = Node::make(Kind::Trim, {{"this", first}});
      if (accept(TT::COMMA))
        n->set("expression", expression());
      if (!position.empty())
        n->set("position", position);
      expect(TT::R_PAREN, "')' closing TRIM");
      return n;
    }
    if ((up == "SUBSTRING" || up == "SUBSTR")) {
      NodePtr target = expression();
      auto n = Node::make(Kind::Substring, {{"this", target}});
      if (accept_word("FROM")) {
        n->set("start", expression());
        if (accept_word("FOR"))
          n->set("length", expression());
      } else if (accept(TT::COMMA)) {
        n->set("start", expression());
        if (accept(TT::COMMA))
          n->set("length", expression());
      }
      expect(TT::R_PAREN, "')' closing SUBSTRING");
      // Keeps the reading dialect's rule for the start position on the node, since the number
      // alone doesn't tell how it was meant.
      n->set("start_rule", dialect_->settings.substring_start_rule);
      return n;
    }
    if (up == "POSITION") {
      // Read below the level of IN; a full expression would take 'a' IN s as a membership test.
      // The searched text is stored under "this" in both forms.
      NodePtr needle = bitwise();
      if (accept_word("IN")) {
        NodePtr hay = expression();
        expect(TT::R_PAREN, "')' closing POSITION");
        return Node::make(Kind::StrPosition, {{"this", hay}, {"substr", needle}});
      }
      expect(TT::COMMA, "IN or ',' in POSITION");
      NodePtr hay = expression();
      expect(TT::R_PAREN, "')' closing POSITION");
      return Node::make(Kind::StrPosition, {{"this", hay}, {"substr", needle}});
    }

    return nullptr;
  }

  // A construct only the reading dialect has, kept for it and refused by name elsewhere.
  NodePtr dialect_clause(NodeList items, std::string construct, bool comma = false) const {
    // The items are moved in, and the name of the construct is stored beside the dialect's name
    // for use in messages.
    auto n = node(Kind::DialectClause, "expressions", std::move(items), "dialect", dialect_->name(),
                  "construct", std::move(construct));
    if (comma)
      n->set("comma", true);
    return n;
  }

  // The clauses after an argument of the SQL/JSON calls (JSON_QUERY(j FORMAT JSON, 'lax $.a'
  // PASSING 1 AS x WITH ARRAY WRAPPER KEEP QUOTES ERROR ON ERROR)): their words, types and
  // values in order; `arg` alone when none follows.
  NodePtr json_clauses(NodePtr arg, const std::string& up) {
    static const std::unordered_set<std::string> words = {
        "FORMAT",  "JSON",   "ENCODING",    "UTF8",         "UTF16", "UTF32",  "WITH",
        "WITHOUT", "ARRAY",  "WRAPPER",     "KEEP",         "OMIT",  "QUOTES", "ON",
        "SCALAR",  "STRING", "ERROR",       "NULL",         "TRUE",  "FALSE",  "UNKNOWN",
        "EMPTY",   "OBJECT", "CONDITIONAL", "UNCONDITIONAL"};
    // The argument itself is the first item. When no clause follows, the same pointer is returned,
    // and the caller compares pointers to learn whether something was added.
    NodeList items{arg};
    while (at(TT::WORD)) {
      const std::string w = cur().upper;
      if (w == "PASSING") {
        ++pos_;
        NodeList passed;
        do {
          NodePtr value = expression();
          expect_word("AS");
          passed.push_back(Node::make(Kind::Alias, {{"this", value}, {"alias", identifier()}}));
        } while (accept(TT::COMMA));
        items.push_back(var("PASSING"));
        // The passed values get a clause of their own with "comma" set, because they are a list
        // inside what is otherwise a run of words.
        items.push_back(dialect_clause(std::move(passed), "PASSING of " + up, true));
      } else if (w == "RETURNING") {
        ++pos_;
        items.push_back(var("RETURNING"));
        items.push_back(data_type());
      } else if (w == "DEFAULT") {
        ++pos_;
        items.push_back(var("DEFAULT"));
        items.push_back(bitwise());
      } else if (words.count(w)) {
        ++pos_;
        items.push_back(var(w));
      } else {
        break;
      }
    }
    if (items.size() == 1)
      return arg;
    return dialect_clause(std::move(items), up + " with SQL/JSON clauses");
  }

  // LISTAGG(x, sep ON OVERFLOW ERROR | TRUNCATE ['filler'] WITH | WITHOUT COUNT).
  NodePtr listagg_overflow(NodePtr arg) {
    // Like json_clauses, it returns the pointer it was given when there is nothing to read.
    if (!at_word("ON") || !peek().is_word("OVERFLOW"))
      return arg;
    pos_ += 2;
    NodeList items{arg, var("ON OVERFLOW")};
    if (accept_word("ERROR")) {
      items.push_back(var("ERROR"));
    } else {
      expect_word("TRUNCATE");
      items.push_back(var("TRUNCATE"));
      if (at(TT::STRING))
        items.push_back(primary());
      if (accept_words({"WITH", "COUNT"}))
        items.push_back(var("WITH COUNT"));
      else if (accept_words({"WITHOUT", "COUNT"}))
        items.push_back(var("WITHOUT COUNT"));
      else
        fail("Expected WITH COUNT or WITHOUT COUNT");
    }
    return dialect_clause(std::move(items), "LISTAGG ... ON OVERFLOW");
  }

  // NAME(args) with DISTINCT, NULL clauses, ORDER BY, LIMIT and HAVING MAX inside.
  NodePtr generic_call(const std::string& name, const std::string& up) {
    if (at_word("MODEL") && is_identifier_token(peek()) && !ps().table_arguments)
      fail("BigQuery ML table functions (" + up + " of a MODEL) are not supported");
    // Generic argument list.
    NodeList args;
    // What is found between the parentheses is gathered in these variables first and put on the
    // call at the end, since its node isn't built before the arguments are complete.
    bool distinct = false;
    bool ignore_nulls = false, respect_nulls = false;
    bool clauses = false; // a construct of the dialect's own: the call stays a plain call
    NodePtr order;
    const bool json_call = ps().json_query_clauses &&
                           (up == "JSON_QUERY" || up == "JSON_VALUE" || up == "JSON_EXISTS");
    // Called after an argument and again after ORDER BY, because dialects put the words in either
    // place. With neither present it changes nothing.
    auto null_clause = [&] {
      if (at_word("IGNORE") && peek().is_word("NULLS")) {
        pos_ += 2;
        ignore_nulls = true;
      } else if (at_word("RESPECT") && peek().is_word("NULLS")) {
        pos_ += 2;
        respect_nulls = true;
      }
    };
    if (accept_word("DISTINCT"))
      distinct = true;
    else if (at_word("ALL") && peek().type != TT::R_PAREN && peek().type != TT::COMMA)
      ++pos_;
    if (!at(TT::R_PAREN)) {
      do {
        // A star directly before ',' or ')' is the whole argument, as in COUNT(*).
        if (at(TT::STAR) && (peek().type == TT::R_PAREN || peek().type == TT::COMMA)) {
          ++pos_;
          args.push_back(star());
        } else if (at_unpacked_columns()) {
          args.push_back(unpacked_columns());
        } else if (at(TT::STAR) &&
                   (peek().is_word("EXCLUDE") || peek().is_word("REPLACE") ||
                    peek().is_word("RENAME") || (peek().is_word("EXCEPT") && ps().star_except))) {
          // COLUMNS(* EXCLUDE (a)): the star's modifiers inside a call.
          ++pos_;
          args.push_back(star_modifiers(star()));
        } else if (ps().with_expressions && up == "WITH" && is_identifier_token(cur()) &&
                   peek().is_word("AS")) {
          // WITH(a AS x, b AS a + 1, a * b): names bound to values, read by the later ones and by
          // the result (the last argument).
          NodePtr bound = identifier("a variable name");
          expect_word("AS");
          args.push_back(
              dialect_clause({bound, var("AS"), expression()}, "A variable of WITH(...)"));
          clauses = true;
        } else if (ps().table_arguments && (at_word("TABLE") || at_word("MODEL")) &&
                   is_identifier_token(peek()) && peek(2).type != TT::L_PAREN) {
          // bigquery's table functions take relations: GAP_FILL(TABLE t, ...), ML.PREDICT(MODEL m,
          // ...).
          std::string word = cur().upper;
          ++pos_;
          args.push_back(
              dialect_clause({var(word), table_name()}, "A " + word + " argument of " + up));
          clauses = true;
        } else {
          args.push_back(function_argument());
          // STRUCT(x AS a): a named field.
          if (accept_word("AS"))
            args.back() = Node::make(
                Kind::Alias, {{"this", args.back()}, {"alias", identifier("a field name")}});
          if (json_call) {
            NodePtr with = json_clauses(args.back(), up);
            // A different pointer means that clauses were read; the flag then makes the call a
            // plain named one below.
            clauses = clauses || with != args.back();
            args.back() = with;
          }
          if (ps().listagg_overflow && up == "LISTAGG") {
            NodePtr with = listagg_overflow(args.back());
            clauses = clauses || with != args.back();
            args.back() = with;
          }
        }
        null_clause();
      } while (accept(TT::COMMA));
    }
    // bigquery: ANY_VALUE(x HAVING MAX y), the x of a row with the largest y.
    NodePtr having;
    bool having_max = false;
    if (at_word("HAVING") && (peek().is_word("MAX") || peek().is_word("MIN"))) {
      having_max = peek().is_word("MAX");
      pos_ += 2;
      having = expression();
      const char* which = having_max ? "MAX" : "MIN";
      bool aggregate = up == "ARRAY_AGG" || up == "STRING_AGG" || up == "ARRAY_CONCAT_AGG";
      if (up == "ANY_VALUE" && args.size() == 1) {
        // the node below
      } else if (ps().aggregate_having && aggregate && !args.empty()) {
        // The values of the rows whose `having` is the largest (smallest): a bigquery construct.
        NodeList items{args.back()};
        if (ignore_nulls || respect_nulls)
          items.push_back(var(ignore_nulls ? "IGNORE NULLS" : "RESPECT NULLS"));
        // The NULL clause has just been written into the argument, so the flags are cleared to
        // keep the call from being wrapped in it again at the end.
        ignore_nulls = respect_nulls = false;
        items.push_back(var(std::string("HAVING ") + which));
        items.push_back(having);
        args.back() =
            dialect_clause(std::move(items), std::string("HAVING ") + which + " inside " + up);
        // Cleared because it is now inside the argument; left set, it would turn the call into an
        // ArgMax or ArgMin below.
        having = nullptr;
        clauses = true;
      } else {
        fail_at(prev(), std::string("HAVING ") + which + " inside " + up + " is not supported");
      }
    }
    if (at_word("ORDER") && peek().is_word("BY")) {
      pos_ += 2;
      order = order_list();
    }
    // LAST_VALUE(x ORDER BY y IGNORE NULLS): the NULL clause may follow the ordering.
    null_clause();
    NodePtr limit;
    if (accept_word("LIMIT"))
      limit = expression();
    expect(TT::R_PAREN, "')' closing the arguments of " + name);
    if (having) {
      auto n = Node::make(having_max ? Kind::ArgMax : Kind::ArgMin,
                          {{"this", args[0]}, {"expression", having}});
      // The value of the extreme rows, NULLs passed over: not the other dialects' MAX_BY.
      n->set("any_value", true);
      return window_tail(n);
    }
    if (order) {
      if (args.empty())
        fail_at(prev(), "ORDER BY inside a call needs an argument");
      // The ordering wraps the last argument. For STRING_AGG(x, ',' ORDER BY y) that is the
      // separator, which is put right after the call is built.
      order->set("this", args.back());
      args.back() = order;
    }
    if (limit && clauses) {
      args.back() = dialect_clause({args.back(), var("LIMIT"), limit}, "LIMIT inside " + up);
      limit = nullptr;
    } else if (limit && up == "ARRAY_CONCAT_AGG" && ps().aggregate_having) {
      args.back() = dialect_clause({args.back(), var("LIMIT"), limit}, "LIMIT inside " + up);
      limit = nullptr;
      clauses = true;
    }
    if (distinct) {
      // STRING_AGG(DISTINCT x, sep): the values are distinct, not (value, separator) pairs.
      bool separated =
          (up == "STRING_AGG" || up == "LISTAGG" || up == "GROUP_CONCAT") && args.size() == 2;
      NodeList inner = separated ? NodeList{args[0]} : args;
      NodeList rest = separated ? NodeList{args[1]} : NodeList{};
      // STRING_AGG(DISTINCT x, ',') becomes the arguments Distinct(x) and ','; for other calls one
      // Distinct holds the whole list.
      args = {Node::make(Kind::Distinct, {{"expressions", inner}})};
      args.insert(args.end(), rest.begin(), rest.end());
    }
    // A call holding a clause of the dialect's own isn't matched with a known function, whose node
    // would give it a meaning shared by the dialects.
    NodePtr f =
        clauses ? anonymous(name, std::move(args)) : build_function(name, up, std::move(args));
    if (f->kind() == Kind::GroupConcat) {
      // The ORDER BY written after the separator orders the values.
      if (NodePtr sep = f->node("separator"); sep && sep->kind() == Kind::Order) {
        // Takes the separator out of the ordering and puts the value in its place: Order(',') by y
        // becomes a plain ',' and the value Order(x) by y. The value is held in a local variable
        // while the keys change.
        NodePtr value = f->this_();
        f->set("separator", sep->this_());
        sep->set("this", value);
        f->set("this", sep);
      }
    }
    if (limit) {
      if (!f->is_any(Kind::ArrayAgg, Kind::GroupConcat))
        fail_at(prev(), "LIMIT inside " + up + " is not supported");
      f->set("limit", limit);
    }
    // These wrap the finished call, so the window clause read next goes around both.
    if (ignore_nulls)
      f = Node::make(Kind::IgnoreNulls, {{"this", f}});
    else if (respect_nulls)
      f = Node::make(Kind::RespectNulls, {{"this", f}});
    return window_tail(f);
  }

  // The date part an argument spells, in capitals, or an empty text when it spells none. 'day',
  // DAY read as a column without a table, and WEEK(MONDAY) read as a call are all recognised;
  // t.day isn't, since it names a real column.
  static std::string unit_of(const NodePtr& n) {
    if (!n)
      return "";
    if (n->kind() == Kind::Literal || n->kind() == Kind::Var)
      return upper(n->text("this"));
    if (n->kind() == Kind::Column && !n->has("table"))
      return upper(n->name());
    // WEEK(<day>): weeks that start on that day.
    if (n->is(Kind::Func) && n->expressions().size() <= 1) {
      NodeList args = n->children();
      const auto& names = kind_info(n->kind()).sql_names; // none for IF, CASE and the like
      std::string name = n->kind() == Kind::Anonymous ? upper(n->text("this"))
                         : names.empty()              ? std::string()
                                                      : names.front();
      if ((name == "WEEK" || name == "WEEK_OF_YEAR") && args.size() == 1 &&
          args[0]->kind() == Kind::Column && !args[0]->has("table"))
        return "WEEK(" + upper(args[0]->name()) + ")";
    }
    return "";
  }

  // A date part in the library's words: bigquery's WEEK starts on Sunday and its ISOWEEK is the
  // library's WEEK (in a difference, the Mondays crossed); duckdb's DOW, WEEKDAY and DAYOFWEEK
  // count from 0 on Sunday, bigquery's DAYOFWEEK from 1.
  // `use`: 't' truncation (the week of a day), 'd' difference (weeks crossed), 'e' extraction
  // (the week's number).
  std::string part_of(std::string u, char use) const {
    // In these dialects a plain WEEK becomes WEEK(SUNDAY). ISOWEEK becomes WEEK(MONDAY) in a
    // difference and WEEK elsewhere, and WEEK(MONDAY) is shortened to WEEK for truncation alone.
    if (ps().week_date_parts) {
      if (u == "WEEK")
        return "WEEK(SUNDAY)";
      if (u == "ISOWEEK")
        return use == 'd' ? "WEEK(MONDAY)" : "WEEK";
      if (u == "WEEK(MONDAY)" && use == 't')
        return "WEEK";
      return u;
    }
    if (u.rfind("WEEK(", 0) == 0)
      fail_at(prev(), "A week of " + u.substr(5, u.size() - 6) + " is a bigquery date part");
    // Other parts go through the dialect's table of aliases, and one that isn't in it is returned
    // unchanged.
    if (auto it = ps().date_part_aliases.find(u); it != ps().date_part_aliases.end())
      return it->second;
    return u;
  }

  // Parts spelled WEEK(...) aren't in the table of units, so they are recognised by how they
  // start.
  static bool is_unit(const NodePtr& n) {
    std::string u = unit_of(n);
    return !u.empty() && (interval_units().count(u) || u.rfind("WEEK(", 0) == 0);
  }

  NodePtr unit_var(const NodePtr& n, bool difference = false) {
    // Callers test is_unit first where a computed part is allowed; here a missing part is an
    // error.
    std::string u = unit_of(n);
    if (u.empty())
      fail_at(prev(), "Expected a date part");
    return var(part_of(u, difference ? 'd' : 't'));
  }

  // The node of a call from its name and parsed arguments.
  NodePtr build_function(const std::string& name, const std::string& up, NodeList args) {
    // Builds the node, then writes the reading dialect's rules for NULLs, missing items and styles
    // onto it, so the node carries its meaning with it when written for another dialect.
    NodePtr n = build_call(name, up, std::move(args));
    if (n->kind() == Kind::Anonymous && ps().own_builtins.count(upper(n->text("this"))))
      n->set("builtin_of", dialect_->name());
    // The call follows the NULL rule of the dialect it was read in.
    if (n->kind() == Kind::Greatest || n->kind() == Kind::Least)
      n->set("ignore_nulls", dialect_->settings.greatest_ignores_nulls);
    if (n->kind() == Kind::Concat)
      n->set("coalesce", dialect_->settings.concat_ignores_nulls);
    if (n->kind() == Kind::SplitPart)
      n->set("null_beyond", dialect_->settings.split_part_null_beyond);
    if (n->kind() == Kind::ArrayPosition)
      n->set("zero_if_missing", dialect_->settings.array_position_zero_if_missing);
    if (n->kind() == Kind::Format && !n->has("style"))
      n->set("style", dialect_->settings.format_style);
    return n;
  }

  NodePtr build_call(const std::string& name, const std::string& up, NodeList args) {
    // Readers the dialect registers come before the general rules. A reader may return null to
    // decline, and the call then goes on through the tests below.
    if (auto it = dialect_->function_readers.find(up); it != dialect_->function_readers.end()) {
      NodePtr n;
      try {
        n = it->second(args);
      } catch (const SqlParseError&) {
        // This one already has its place in the text and passes unchanged. Other errors know no
        // position, so the next handler gives them that of the closing parenthesis.
        throw;
      } catch (const Error& e) {
        fail_at(prev(), e.message());
      }
      if (n)
        return n;
    }
    auto argc = args.size();
    // Gives null for a missing argument, which mk() below then leaves out of the node.
    auto a = [&](std::size_t i) { return i < args.size() ? args[i] : nullptr; };
    // Drops entries whose node is null, so an optional argument can be listed without a test:
    // STRING_AGG(x) gets no "separator" key at all.
    auto mk = [&](Kind k, std::vector<Node::ArgEntry> entries) {
      std::vector<Node::ArgEntry> kept;
      for (auto& e : entries)
        if (!std::holds_alternative<NodePtr>(e.second) || std::get<NodePtr>(e.second))
          kept.push_back(std::move(e));
      return Node::make(k, std::move(kept));
    };
    bool unit_first = ps().unit_first_date_functions;
    // Both orders end in one shape. DATE_DIFF('day', s, e) and DATE_DIFF(e, s, DAY) store e under
    // "this" and s under "expression", so the node means e minus s.
    if ((up == "DATE_DIFF" || up == "DATEDIFF") && argc == 3) {
      if (unit_first && is_unit(a(0)))
        return mk(Kind::DateDiff,
                  {{"this", a(2)}, {"expression", a(1)}, {"unit", unit_var(a(0), true)}});
      // A part that is computed (a column, a parameter) is no date part this library knows: the
      // call stays as written, its arguments in the dialect's own order.
      if (unit_first)
        return anonymous(name, args);
      if (is_unit(a(2)))
        return mk(Kind::DateDiff,
                  {{"this", a(0)}, {"expression", a(1)}, {"unit", unit_var(a(2), true)}});
    }
    if ((up == "TIMESTAMP_DIFF" || up == "TIME_DIFF") && argc == 3 && ps().week_date_parts) {
      NodePtr n = mk(Kind::TimestampDiff,
                     {{"this", a(0)}, {"expression", a(1)}, {"unit", unit_var(a(2), true)}});
      if (up == "TIME_DIFF")
        n->set("time_of_day", true);
      return n;
    }
    if ((up == "DATE_TRUNC" || up == "TIMESTAMP_TRUNC") && argc == 2) {
      Kind k = up == "DATE_TRUNC" ? Kind::DateTrunc : Kind::TimestampTrunc;
      // Where weeks are date parts of their own, the unit must be a text to be taken from the
      // first place, because there a bare word in that place is a column and the unit comes
      // second.
      if (is_unit(a(0)) && (!ps().week_date_parts || a(0)->is_string())) {
        NodePtr n = mk(k, {{"unit", unit_var(a(0))}, {"this", a(1)}});
        if (k == Kind::DateTrunc && ps().trunc_keeps_type)
          n->set("keeps_type", true);
        return n;
      }
      if (unit_first)
        return anonymous(name, args); // a computed part: the call as written
      if (is_unit(a(1)))
        return mk(k, {{"unit", unit_var(a(1))}, {"this", a(0)}});
    }
    // bigquery: TIMESTAMP_TRUNC(ts, part, time_zone)
    if (up == "TIMESTAMP_TRUNC" && argc == 3 && ps().week_date_parts && is_unit(a(1)))
      return mk(Kind::TimestampTrunc, {{"this", a(0)}, {"unit", unit_var(a(1))}, {"zone", a(2)}});
    // DuckDB's DATE_SUB(part, start, end) counts whole parts between two instants: no node of
    // this library's has that meaning, so the call stays as written.
    if ((up == "DATE_SUB" || up == "DATESUB") && argc == 3 && unit_first)
      return anonymous(name, args);
    if ((up == "DATE_ADD" || up == "DATEADD") && argc == 3 && unit_first)
      return is_unit(a(0)) ? mk(Kind::DateAdd,
                                {{"this", a(2)}, {"expression", a(1)}, {"unit", unit_var(a(0))}})
                           : anonymous(name, args);
    if (ps().week_date_parts && argc == 2 && a(1)->kind() == Kind::Interval &&
        (up == "DATE_ADD" || up == "DATE_SUB" || up == "TIMESTAMP_ADD" || up == "TIMESTAMP_SUB" ||
         up == "DATETIME_ADD" || up == "DATETIME_SUB" || up == "TIME_ADD" || up == "TIME_SUB")) {
      // Compares the last four characters: DATE_ADD ends in _ADD, DATE_SUB doesn't.
      bool adds = up.size() > 4 && up.compare(up.size() - 4, 4, "_ADD") == 0;
      bool instant = up.rfind("TIMESTAMP_", 0) == 0 || up.rfind("TIME_", 0) == 0;
      Kind k = instant ? (adds ? Kind::TimestampAdd : Kind::TimestampSub)
                       : (adds ? Kind::DateAdd : Kind::DateSub);
      NodePtr iv = a(1);
      NodePtr amount = iv->this_();
      // Interval amounts are kept as texts, so a whole one such as '5' is turned back into a
      // number for the node; other amounts stay as they are.
      if (amount && amount->is_string() &&
          amount->text("this").find_first_not_of("0123456789-") == std::string::npos)
        amount = literal_number(amount->text("this"));
      NodePtr n = mk(k, {{"this", a(0)}, {"expression", amount}, {"unit", var(iv->text("unit"))}});
      // bigquery's DATE_ADD is of a DATE and gives one; DATETIME_ADD of wall-clock values.
      if (k == Kind::DateAdd || k == Kind::DateSub)
        n->set("wall_clock", up.rfind("DATETIME_", 0) == 0);
      if (up.rfind("TIME_", 0) == 0)
        n->set("time_of_day", true);
      return n;
    }
    if (up == "LOG" && (argc == 1 || argc == 2)) {
      // The node holds the base first; dialects differ in the order and in the one-argument base.
      const DialectSettings& s = dialect_->settings;
      if (argc == 1)
        return s.log_one_argument_natural
                   ? mk(Kind::Ln, {{"this", a(0)}})
                   : mk(Kind::Log,
                        {{"this", literal_number(std::int64_t{10})}, {"expression", a(0)}});
      bool base_first = s.log_base_first.value_or(true);
      return mk(Kind::Log,
                {{"this", a(base_first ? 0 : 1)}, {"expression", a(base_first ? 1 : 0)}});
    }
    // Three names for one meaning share a kind, and build_function's caller later moves an ORDER
    // BY from the separator to the value.
    if (up == "STRING_AGG" && (argc == 1 || argc == 2))
      return mk(Kind::GroupConcat, {{"this", a(0)}, {"separator", a(1)}});
    if (up == "LISTAGG" && (argc == 1 || argc == 2))
      return mk(Kind::GroupConcat, {{"this", a(0)}, {"separator", a(1)}});
    if (up == "GROUP_CONCAT" && (argc == 1 || argc == 2))
      return mk(Kind::GroupConcat, {{"this", a(0)}, {"separator", a(1)}});
    if ((up == "STRPOS" || up == "INSTR") && argc == 2)
      return mk(Kind::StrPosition, {{"this", a(0)}, {"substr", a(1)}});
    // The arguments change places: CHARINDEX(needle, text) has the needle first, and the node
    // keeps the text under "this".
    if (up == "CHARINDEX" && (argc == 2 || argc == 3))
      return mk(Kind::StrPosition, {{"this", a(1)}, {"substr", a(0)}, {"position", a(2)}});
    if ((up == "ARRAY_SORT" || up == "LIST_SORT") && argc >= 1 && argc <= 2) {
      auto n = mk(Kind::SortArray, {{"this", a(0)}});
      // A text 'DESC' turns the order round. Something other than a text, such as a lambda, has no
      // place in this node, so the call is kept as written.
      if (argc == 2) {
        if (a(1)->is_string() && upper(a(1)->text("this")) == "DESC")
          n->set("asc", false_());
        else if (!a(1)->is_string())
          return anonymous(name, args);
      }
      return n;
    }
    if ((up == "ARRAY_REVERSE_SORT" || up == "LIST_REVERSE_SORT") && argc == 1)
      return mk(Kind::SortArray, {{"this", a(0)}, {"asc", false_()}});
    if (up == "ROW" || up == "STRUCT_PACK" || up == "STRUCT")
      return Node::make(Kind::Struct, {{"expressions", struct_fields(args)}});
    if (up == "ARRAY" && argc == 1 && a(0)->is_any(Kind::Query)) {
      // The subquery's parentheses are those of the call itself, so an unnamed one is unwrapped to
      // its query.
      NodePtr q = a(0);
      if (q->kind() == Kind::Subquery && !q->has("alias"))
        q = q->this_();
      return anonymous(name, {q});
    }
    if (up == "WIDTH_BUCKET" && argc == 2)
      return mk(Kind::WidthBucket, {{"this", a(0)}, {"threshold", a(1)}});
    if (up == "IFF" && argc == 3)
      return mk(Kind::If, {{"this", a(0)}, {"true", a(1)}, {"false", a(2)}});
    if ((up == "LIST_CONTAINS" || up == "LIST_HAS" || up == "ARRAY_HAS") && argc == 2)
      return mk(Kind::ArrayContains, {{"this", a(0)}, {"expression", a(1)}});
    if (up == "IFNULL" || up == "NVL") {
      if (argc == 2)
        return mk(Kind::Coalesce, {{"this", a(0)}, {"expressions", NodeList{a(1)}}});
    }
    // Function names the dialect prints for a kind.
    if (!renames_)
      renames_ = &renamed_functions(dialect_);
    const auto& renames = *renames_;
    auto rit = renames.find(up);
    if (rit != renames.end() && !kind_from_sql_name(up)) {
      auto n = typed_from_args(rit->second, args, up);
      if (n)
        return n;
      return anonymous(name, args);
    }
    // The last chance to find a typed node. An unknown name, or arguments that don't fit the kind,
    // falls through to an anonymous call with the name as it was written.
    if (auto k = kind_from_sql_name(up)) {
      auto n = typed_from_args(*k, args, up);
      if (n)
        return n;
    }
    return anonymous(name, args);
  }

  // Struct constructor arguments: `x AS a` and `a := x` are named fields.
  static NodeList struct_fields(const NodeList& args) {
    NodeList out;
    for (const auto& arg : args) {
      // Fields written a := x need no work: expression() has already made them PropertyEQ nodes.
      // Unnamed values pass through unchanged.
      if (arg->kind() == Kind::Alias) {
        out.push_back(Node::make(Kind::PropertyEQ,
                                 {{"this", arg->node("alias")}, {"expression", arg->this_()}}));
      } else {
        out.push_back(arg);
      }
    }
    return out;
  }

  // A node of a kind with positional arguments; nullptr when they do not fit the kind.
  static NodePtr typed_from_args(Kind kind, const NodeList& args, const std::string& name) {
    // These kinds are built by the parser's own grammar or have no fixed arguments, so filling
    // them by position would make no sense.
    if (kind == Kind::Case || kind == Kind::Cast || kind == Kind::TryCast ||
        kind == Kind::Anonymous)
      return nullptr;
    const KindInfo& info = kind_info(kind);
    try {
      NodePtr n;
      bool collects_expressions =
          !info.var_len_args &&
          std::any_of(info.args.begin(), info.args.end(),
                      [](const ArgSpec& s) { return s.name == "expressions"; });
      // func() is used where the name is one of the kind's own. It is skipped when the kind lists
      // "expressions" without declaring variable arguments, and the loop below fills the node.
      if (kind_from_sql_name(name) == kind && !collects_expressions)
        n = func(name, args);
      if (!n || n->kind() != kind) {
        // A name whose kind differs from the table's first name (a rename): fill positionally.
        n = Node::make(kind);
        // Hands out the arguments in the order of the kind's table. For keys "this" and
        // "expressions" and the arguments a, b, c, "this" gets a and "expressions" gets b and c.
        std::size_t i = 0;
        for (const auto& s : info.args) {
          if (i >= args.size())
            break;
          if (s.name == "expressions") {
            n->set(s.name, NodeList(args.begin() + static_cast<std::ptrdiff_t>(i), args.end()));
            i = args.size();
            break;
          }
          n->set(s.name, args[i++]);
        }
        // Arguments left over don't fit this kind, and null tells build_call to keep the call as
        // written.
        if (i < args.size())
          return nullptr;
      }
      // Required arguments that are missing make the call unrenderable as the kind; a flag the
      // call sets false (RPAD's is_left) is there.
      for (const auto& s : info.args) {
        const Arg* a = n->arg(s.name);
        if (s.required && !n->has(s.name) && !(a && std::holds_alternative<bool>(*a)) &&
            s.name != "expressions")
          return nullptr;
      }
      return n;
    } catch (const Error&) {
      return nullptr;
    }
  }

  // FILTER (WHERE ...), WITHIN GROUP (ORDER BY ...), IGNORE / RESPECT NULLS, OVER (...).
  NodePtr window_tail(NodePtr f) {
    // Takes the parts in the order they are written after a call and wraps f a little further each
    // time, so the Window, if there is one, ends up outermost.
    if (at_word("WITHIN") && peek().is_word("GROUP")) {
      pos_ += 2;
      expect(TT::L_PAREN, "'(' after WITHIN GROUP");
      expect_word("ORDER");
      expect_word("BY");
      NodePtr order = order_list();
      expect(TT::R_PAREN, "')' closing WITHIN GROUP");
      // For a joined text the ordering moves onto the value. If the value already has an ordering
      // from inside the parentheses, the WITHIN GROUP is kept as a wrapper of its own.
      NodePtr value = f->kind() == Kind::GroupConcat ? f->this_() : nullptr;
      if (value && value->kind() != Kind::Order) {
        // LISTAGG(x, s) WITHIN GROUP (ORDER BY y) joins the values in that order: the ordering
        // of the values, as STRING_AGG(x, s ORDER BY y) writes it.
        order->set("this", value);
        f->set("this", order);
      } else {
        f = Node::make(Kind::WithinGroup, {{"this", f}, {"expression", order}});
      }
    }
    if (at_word("FILTER") && peek().type == TT::L_PAREN) {
      pos_ += 2;
      if (ps().filter_without_where) // duckdb: FILTER (x = 1)
        accept_word("WHERE");
      else
        expect_word("WHERE");
      NodePtr cond = expression();
      expect(TT::R_PAREN, "')' closing FILTER");
      f = Node::make(Kind::Filter,
                     {{"this", f}, {"expression", Node::make(Kind::Where, {{"this", cond}})}});
    }
    // IGNORE / RESPECT NULLS after a call belongs to an aggregate or window function; after
    // another call (IF(...), STRUCT(...) as the value of ARRAY_AGG(... IGNORE NULLS)) it is the
    // enclosing aggregate's.
    const bool takes_nulls =
        f->is(Kind::AggFunc) || f->kind() == Kind::Anonymous ||
        f->is_any(Kind::FirstValue, Kind::LastValue, Kind::NthValue, Kind::Lag, Kind::Lead);
    if (takes_nulls && at_word("IGNORE") && peek().is_word("NULLS")) {
      pos_ += 2;
      f = Node::make(Kind::IgnoreNulls, {{"this", f}});
    } else if (takes_nulls && at_word("RESPECT") && peek().is_word("NULLS")) {
      pos_ += 2;
      f = Node::make(Kind::RespectNulls, {{"this", f}});
    }
    if (!at_word("OVER"))
      return f;
    ++pos_;
    auto w = Node::make(Kind::Window, {{"this", f}, {"over", std::string("OVER")}});
    // OVER w names a window, with nothing more to read; OVER (...) may name one too and add to it,
    // which window_body handles.
    if (is_identifier_token(cur()) && !at(TT::L_PAREN)) {
      w->set("alias", identifier("a window name"));
      return w;
    }
    expect(TT::L_PAREN, "'(' after OVER");
    window_body(w);
    return w;
  }

  // A named window definition list (WINDOW w AS (...), ...): every OVER w / OVER (w ...) of the
  // select gets the definition written out in place, which every dialect prints.
  std::vector<std::pair<std::string, NodePtr>> named_windows() {
    std::vector<std::pair<std::string, NodePtr>> defs;
    do {
      NodePtr name = identifier("a window name");
      expect_word("AS");
      expect(TT::L_PAREN, "'(' opening the window definition");
      auto w = Node::make(Kind::Window, {{"this", name}});
      window_body(w);
      // Merged against the definitions before it and then added, so a stored definition already
      // includes the earlier one it builds on and a use needs a single lookup.
      if (std::string e = merge_window(w, defs); !e.empty() && e != kUnknownWindow)
        fail_at(prev(), e);
      defs.emplace_back(name->text("this"), w);
    } while (accept(TT::COMMA));
    return defs;
  }

  void inline_windows(const NodePtr& select,
                      const std::vector<std::pair<std::string, NodePtr>>& defs) {
    for (const auto& w : select->find_all({Kind::Window})) {
      // Skips windows without a name and those whose nearest SELECT is another one, so a
      // subquery's windows are not filled from this query's definitions.
      if (!w->has("alias") || w->find_ancestor({Kind::Select}).get() != select.get())
        continue;
      // The first error stops the loop by throwing. On success merge_window has changed the node
      // in place.
      if (std::string e = merge_window(w, defs); e == kUnknownWindow)
        fail_at(prev(), "Unknown window name '" + w->text("alias") + "'");
      else if (!e.empty())
        fail_at(prev(), e);
    }
  }

  // Returned as text, so callers compare contents and not pointers. It is told apart from a real
  // reason, which is a full sentence.
  static constexpr const char* kUnknownWindow = "unknown";

  // Fills a window's missing parts from the definition it names; kUnknownWindow when it names
  // none, and the reason when the window would change what the definition fixes (its frame, its
  // ordering or its partitions): the databases refuse that rather than pick one.
  static std::string merge_window(const NodePtr& w,
                                  const std::vector<std::pair<std::string, NodePtr>>& defs) {
    if (!w->has("alias"))
      return "";
    std::string name = w->text("alias");
    // Searched from the back, so when a name is defined twice the later definition is used. Names
    // are compared exactly, letter case included.
    for (auto it = defs.rbegin(); it != defs.rend(); ++it) {
      if (it->first != name)
        continue;
      const NodePtr& d = it->second;
      // True when the window adds something of its own to the name. OVER w may use a definition
      // with a frame, but OVER (w ORDER BY x) may not.
      bool own = w->has("order") || w->has("spec") || !w->list("partition_by").empty();
      if (d->has("spec") && own)
        return "The window '" + name + "' has a frame: a window built on it cannot add to it";
      if (d->has("order") && w->has("order"))
        return "The window '" + name + "' has an ORDER BY: a window built on it cannot order again";
      if (!d->list("partition_by").empty() && !w->list("partition_by").empty())
        return "The window '" + name +
               "' has a PARTITION BY: a window built on it cannot "
               "partition again";
      for (const char* key : {"partition_by", "order", "spec"})
        if (!w->has(key) && d->has(key)) {
          // A partition is a list while the order and the frame are single nodes, so they are
          // copied in different ways. Copies are needed because several calls may use one
          // definition, and each call gets its own nodes.
          if (const NodeList& l = d->list(key); !l.empty()) {
            NodeList copies;
            for (const auto& e : l)
              copies.push_back(e->copy());
            w->set(key, copies);
          } else {
            w->set(key, d->node(key)->copy());
          }
        }
      // With the parts written out the name is no longer needed, and its absence marks the window
      // as complete.
      w->remove("alias");
      return "";
    }
    return kUnknownWindow;
  }

  // Reads from just after '(' through the closing ')'. The parts are optional but come in a fixed
  // order: base window, PARTITION BY, ORDER BY, frame. An empty () is a window with none of them.
  void window_body(const NodePtr& w) {
    // A leading word that starts none of the clauses is the name of the window this one builds on,
    // as in (w ORDER BY x).
    if (is_identifier_token(cur()) && !at_word("PARTITION") && !at_word("ORDER") &&
        !at_word("ROWS") && !at_word("RANGE") && !at_word("GROUPS"))
      w->set("alias", identifier("a window name"));
    if (accept_words({"PARTITION", "BY"})) {
      NodeList keys;
      do
        keys.push_back(expression());
      while (accept(TT::COMMA));
      w->set("partition_by", keys);
    }
    if (accept_words({"ORDER", "BY"}))
      w->set("order", order_list());
    if (at_word("ROWS") || at_word("RANGE") || at_word("GROUPS"))
      w->set("spec", frame());
    expect(TT::R_PAREN, "')' closing the window");
  }

  NodePtr frame() {
    auto spec = Node::make(Kind::WindowSpec, {{"kind", cur().upper}});
    ++pos_;
    // Reads one edge into two keys, its distance and its side. ROWS BETWEEN 2 PRECEDING AND
    // CURRENT ROW sets start to 2, start_side to PRECEDING and end to CURRENT ROW.
    auto bound = [&](const char* key, const char* side_key) {
      if (accept_word("UNBOUNDED")) {
        spec->set(key, std::string("UNBOUNDED"));
      } else if (accept_words({"CURRENT", "ROW"})) {
        spec->set(key, std::string("CURRENT ROW"));
        // CURRENT ROW has no side, so the test for PRECEDING or FOLLOWING is left out and the side
        // key stays unset.
        return;
      } else {
        // Read below the level of AND, which leaves the AND between the two edges for the code
        // that follows.
        spec->set(key, bitwise());
      }
      if (accept_word("PRECEDING"))
        spec->set(side_key, std::string("PRECEDING"));
      else if (accept_word("FOLLOWING"))
        spec->set(side_key, std::string("FOLLOWING"));
      else
        fail("Expected PRECEDING or FOLLOWING");
    };
    if (accept_word("BETWEEN")) {
      bound("start", "start_side");
      expect_word("AND");
      bound("end", "end_side");
    } else {
      // The short form ROWS 2 PRECEDING gives a start and no end.
      bound("start", "start_side");
    }
    if (accept_word("EXCLUDE")) {
      if (accept_words({"CURRENT", "ROW"}))
        spec->set("exclude", var("CURRENT ROW"));
      else if (accept_words({"NO", "OTHERS"}))
        spec->set("exclude", var("NO OTHERS"));
      else if (accept_word("GROUP"))
        spec->set("exclude", var("GROUP"));
      else if (accept_word("TIES"))
        spec->set("exclude", var("TIES"));
      else
        fail("Expected CURRENT ROW, GROUP, TIES or NO OTHERS after EXCLUDE");
    }
    return spec;
  }

  // A view of the caller's text, valid for as long as that text lives.
  std::string_view sql_;
  std::string dialect_name_;
  std::shared_ptr<const Dialect> dialect_;
  // The tokens keep their number and order while parsing, so references and stored positions stay
  // good; bigquery_table_name edits the text of one in place.
  std::vector<Token> toks_;
  // Index of the next unread token. Methods that look ahead and give up must put it back or not
  // move it.
  std::size_t pos_ = 0;
  // Open levels of recursion, raised by guard() and lowered when its result is destroyed.
  int depth_ = 0;
  // Operator steps of the loops now running, raised by step() and given back by ChainCount.
  int chain_ = 0;
  // Points into the cache inside renamed_functions, which lives until the program ends; null until
  // it is first needed.
  const std::unordered_map<std::string, Kind>* renames_ = nullptr;
};

} // namespace

// The parser holds its position and counters, so a call gets a fresh one and calls share nothing
// but the cached function names.
NodeList parse(std::string_view sql, std::string_view dialect) {
  Parser p(sql, dialect);
  return p.statements();
}

NodePtr parse_one(std::string_view sql, std::string_view dialect) {
  Parser p(sql, dialect);
  NodePtr one = p.single_statement();
  // Text without a statement is an error for this function, though parse() returns an empty list
  // for it. The position reported is the end of the text, which locate() turns into a line and
  // column.
  if (!one) {
    std::size_t line = 1, col = 1;
    locate(sql, sql.size(), line, col);
    throw SqlParseError("No expression was parsed from the text", line, col, sql.size(), "");
  }
  return one;
}

} // namespace sqltree
