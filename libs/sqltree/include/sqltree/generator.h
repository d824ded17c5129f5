// Dialects and the SQL generator.
//
// A dialect is a set of settings plus per-kind renderers, chained to a parent dialect: settings are
// copied from the parent when the dialect is made and then changed, and a kind without a renderer
// of the dialect's own is rendered by the parent's, and so on up to the built-in rendering. The
// registry knows "" (the default), "duckdb", "trino", "bigquery", "snowflake", "postgres" and
// "sqlite"; code may register derived dialects of its own under new names.
//
//   auto df = sqltree::Dialect::derive("datafusion", "postgres");
//   df->settings.index_offset = 1;
//   df->settings.type_mapping["TEXT"] = "VARCHAR";
//   df->on(sqltree::Kind::Lambda, [](sqltree::Generator& g, const sqltree::Node& n) { ... });
//   df->on(sqltree::Kind::DataType, [](sqltree::Generator& g, const sqltree::Node& n) {
//     return g.inherited(n);  // the parent dialect's rendering of the same node
//   });
//   sqltree::register_dialect(df);
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sqltree/node.h"
#include "sqltree/tokenizer.h"

namespace sqltree {

class Generator;

// How a dialect prints interval literals.
enum class IntervalStyle {
  UNIT_AFTER,    // INTERVAL '5' DAY
  SINGLE_STRING, // INTERVAL '5 DAY' (the unit inside the quoted text)
};

// How a dialect prints array constructors.
enum class ArrayStyle {
  ARRAY_BRACKETS, // ARRAY[1, 2]
  BRACKETS,       // [1, 2]
  ARRAY_CALL,     // ARRAY(1, 2)
};

// How a dialect prints struct constructors.
enum class StructStyle {
  DUCKDB_BRACES,    // {'a': 1}
  BIGQUERY_STRUCT,  // STRUCT(1 AS a)
  ROW_CAST,         // CAST(ROW(1) AS ROW(a INTEGER)) for named fields, ROW(1) otherwise
  OBJECT_CONSTRUCT, // OBJECT_CONSTRUCT('a', 1)
  STRUCT_PACK,      // STRUCT_PACK(a := 1)
  FUNCTION,         // STRUCT(a := 1): the plain function form
};

struct DialectSettings {
  std::string identifier_quote_start = "\"";
  std::string identifier_quote_end = "\"";
  // The dialect folds unquoted identifiers to lower case (postgres, duckdb). Printing does not
  // change names; this tells name-resolving code how the dialect compares them.
  bool identifier_case_insensitive = false;
  int index_offset = 0; // array positions count from this base in SQL text
  IntervalStyle interval_style = IntervalStyle::UNIT_AFTER;
  bool interval_allows_plural = true;
  bool interval_number_amounts = false; // INTERVAL 5 DAY as well as INTERVAL '5' DAY
  ArrayStyle array_style = ArrayStyle::ARRAY_BRACKETS;
  StructStyle struct_style = StructStyle::FUNCTION;
  std::string struct_delimiter_open = "<"; // STRUCT<a INT>
  std::string struct_delimiter_close = ">";
  bool array_type_brackets = false;     // BIGINT[] instead of ARRAY<BIGINT>
  bool array_type_parens = false;       // ARRAY(BIGINT)
  bool struct_type_row = false;         // ROW(a BIGINT)
  std::string try_cast_prefix = "TRY_"; // "" when the dialect has no safe cast
  std::string safe_cast_prefix;         // bigquery: "SAFE_"
  // Where NULLs sort when an ordering says nothing: "nulls_are_small", "nulls_are_large" or
  // "nulls_are_last"; decides when NULLS FIRST / NULLS LAST must be printed.
  std::string null_ordering = "nulls_are_small";
  std::string concat_operator = "||";
  // GREATEST / LEAST pass over NULL arguments (else any NULL argument gives NULL).
  bool greatest_ignores_nulls = false;
  // How FORMAT's pattern names its arguments: "printf" (%d, %s) or "braces" ({}), or a
  // notation of the dialect's own.
  std::string format_style = "printf";
  // SPLIT_PART of a part past the last gives NULL (else '').
  bool split_part_null_beyond = false;
  // ARRAY_POSITION of a value not in the array gives 0 (else NULL).
  bool array_position_zero_if_missing = false;
  // CONCAT passes over NULL arguments (else any NULL argument gives NULL).
  bool concat_ignores_nulls = false;
  // Where SUBSTRING starts for a start that is not positive: "standard" (position 0 is before
  // the first character), "from_end" (negative starts count from the end), "clamped" (0 and
  // starts before the beginning start at the first character), or a rule of the dialect's own.
  std::string substring_start_rule = "standard";
  // REGEXP_REPLACE replaces the first match only unless its options hold 'g' (else every match).
  bool regexp_replace_first_only = false;
  bool normalize_functions_upper = true;
  std::string string_escape = "'"; // how a quote inside a string is escaped (doubled)
  bool backslash_escapes = false;  // backslashes in strings are escaped too
  // A quoted name reads escapes as a string does (bigquery): its closing quote, backslashes and
  // control characters are written as escapes, not doubled or as they are.
  bool identifier_backslash_escapes = false;
  std::string star_except = "EXCEPT"; // the word of SELECT * EXCEPT (a); some write EXCLUDE
  bool star_rename = false;           // SELECT * RENAME (a AS b)
  bool supports_ilike = true;         // else ILIKE prints as LOWER(a) LIKE LOWER(b)
  bool explicit_set_op = false;       // UNION DISTINCT instead of UNION
  bool union_by_name = true;          // UNION [ALL] BY NAME matches the operands' columns by name
  // UNION [ALL] CORRESPONDING keeps the columns both operands name, matched by name.
  bool set_op_corresponding = false;
  // A query may start with its own routines: WITH FUNCTION f(x BIGINT) RETURNS BIGINT RETURN x.
  bool inline_routines = false;
  bool cast_format = false; // CAST(x AS STRING FORMAT 'YYYY')
  // a / b of two integers is an integer (truncated); else a / b always divides exactly.
  bool typed_division = false;
  // a % b of a zero b stops the query (of integers and decimals; NaN of floats) where a is known.
  bool remainder_by_zero_stops = false;
  // a + b, a - b and a * b of DECIMALs keep every digit up to 38, whatever the operands' widths
  // (a product of two DECIMAL(10, 2) is a DECIMAL(20, 4)).
  bool decimal_arithmetic_widens = false;
  // LOG(base, x) when true, LOG(x, base) when false; unset: LOG2(x) / LOG10(x) for those bases.
  std::optional<bool> log_base_first = true;
  // LOG(x) with one argument is the natural logarithm (else the base-10 one).
  bool log_one_argument_natural = false;
  std::string hex_start = "x'"; // hex strings: x'AB'
  std::string hex_end = "'";
  // Type names printed per canonical type name ("TEXT" -> "VARCHAR").
  std::map<std::string, std::string, std::less<>> type_mapping;
  // Function names printed per kind (a rename of the kind's first SQL name).
  std::map<Kind, std::string> function_names;
  // Words that are quoted when used as identifiers (upper case).
  std::set<std::string, std::less<>> reserved_words;
};

// How a dialect's text reads, beyond its tokens: the constructs it has, named by what they are.
// Copied from the parent when a dialect is made, so a derived dialect turns constructs on or off
// and adds words without touching its parent.
struct ParserSettings {
  // Words that end an expression where an alias could follow (in upper case), besides the
  // common ones (FROM, WHERE, JOIN ...).
  std::set<std::string, std::less<>> clause_keywords;
  // Statements refused as scripting (in upper case), besides IF, LOOP, WHILE and the like.
  std::set<std::string, std::less<>> procedural_statements;
  // Words that elsewhere never start an expression but name columns here: {"OFFSET"}.
  std::set<std::string, std::less<>> name_words;
  // Date part names read as another: {"DAYOFWEEK", "DOW"}.
  std::map<std::string, std::string, std::less<>> date_part_aliases;
  bool from_first = false;           // FROM t SELECT ..., FROM t alone
  bool minus_set_operator = false;   // MINUS for EXCEPT
  bool select_as_struct = false;     // SELECT AS STRUCT / AS VALUE
  bool prefix_aliases = false;       // name: expr (refused by name)
  bool star_except = false;          // SELECT * EXCEPT (a) besides EXCLUDE
  bool table_paths = false;          // my-project.ds.t, `p.d.t`, ds.events_* and longer paths
  bool element_aliases = false;      // UNNEST(x) AS v names the elements; t, t.arr AS v unnests
  bool unnest_spreads_rows = false;  // UNNEST(rows) AS t(a, b): a column per field of the rows
  const char* pivot_naming = "";     // whose rule names PIVOT columns ("bigquery", "duckdb")
  bool tilde_regex = false;          // ~ ~* !~ !~* match regular expressions
  bool caret_power = false;          // ^ is a power (else an exclusive or)
  bool hash_xor = false;             // # is an exclusive or
  bool ranked_bitwise = false;       // << >> bind tighter than &, & than ^, ^ than | (C's order)
  bool double_star_power = false;    // ** is a power
  bool double_slash_intdiv = false;  // // divides integers
  bool div_operator = true;          // a DIV b
  bool bang_not = true;              // !x is NOT x
  bool json_arrows = true;           // -> and ->> extract from JSON
  bool offset_subscripts = false;    // a[OFFSET(i)], a[SAFE_ORDINAL(i)]
  bool blob_text_casts = false;      // CAST('\xAA' AS BLOB) is a bytes literal
  bool utf8_byte_casts = false;      // CAST(text AS VARBINARY) is the text's UTF-8 bytes
  bool positional_row_casts = false; // CAST(row AS ROW(...)) matches the fields by position
  bool digits_only_casts = false;    // a text casts to an integer as digits between blanks
  bool trunc_keeps_type = false;     // DATE_TRUNC of a timestamp to a day or longer is one
  bool comprehensions = false;       // [x FOR x IN l IF c]
  bool inline_routines = false;      // WITH FUNCTION f(...) RETURNS t RETURN e SELECT ...
  bool json_query_clauses = false;   // JSON_QUERY(j, p PASSING ... WITH ARRAY WRAPPER ...)
  bool listagg_overflow = false;     // LISTAGG(x, s ON OVERFLOW ...) WITHIN GROUP (...)
  bool table_arguments = false;      // f(TABLE t, MODEL m): table functions' relations
  bool aggregate_having = false;     // ARRAY_AGG(x HAVING MAX y), ANY_VALUE(x HAVING MIN y)
  bool with_expressions = false;     // WITH(a AS x, a + 1): names bound inside an expression
  bool lambda_keyword = false;       // lambda x: x + 1
  bool filter_without_where = false; // COUNT(*) FILTER (x = 1)
  bool set_op_sides = false;         // FULL | LEFT | INNER UNION ALL BY NAME / CORRESPONDING
  bool set_op_corresponding = false; // UNION CORRESPONDING [BY (a, b)]
  bool zoned_time_literals = false;  // TIME '01:02 -08:00' is a time with its zone
  // Builtin function names (upper case) other dialects lack: a call of one that the library has
  // no node for keeps the mark "builtin_of" with the dialect's name.
  std::set<std::string, std::less<>> own_builtins;
  bool map_literals = false;             // MAP {k: v}
  bool typed_array_literals = false;     // ARRAY<T>[...], STRUCT<...>(...)
  bool unit_first_date_functions = true; // DATE_DIFF(unit, a, b), DATE_ADD(unit, n, d)
  // DATE_TRUNC(d, part), DATE_ADD(d, INTERVAL n part) with weeks that start on Sunday.
  bool week_date_parts = false;
  // Type names read as another type than the common table says: {"TIMESTAMP", "TIMESTAMPTZ"}.
  std::map<std::string, std::string, std::less<>> type_aliases;
  std::vector<std::string> decimal_default; // the parameters of a bare DECIMAL: {"18", "3"}
  bool text_without_length = false;         // VARCHAR(10) is just text
  bool lenient_types = false;               // any word names a type (its own name)
};

// Renders one node; receives the generator (for `sql` of children and `inherited`).
using KindRenderer = std::function<std::string(Generator&, const Node&)>;

class Dialect {
public:
  // A new dialect with the parent's settings and renderers (parent "" is the default dialect).
  static std::shared_ptr<Dialect> derive(std::string name, std::string_view parent = "");
  Dialect(std::string name, std::shared_ptr<const Dialect> parent);

  const std::string& name() const noexcept { return name_; }
  const std::shared_ptr<const Dialect>& parent() const noexcept { return parent_; }
  // True when this dialect is `other` or derives from it.
  bool derives_from(std::string_view other) const;

  DialectSettings settings;
  // How the dialect's text splits into tokens (quotes, escapes, comments, number forms).
  TokenizerSettings tokens;
  // Which constructs its text has.
  ParserSettings parser;
  // Free-form options of other components, inherited like the settings: copied from the parent
  // when the dialect is made. The tokenizer reads the entries "keyword:<WORD>" = "<KEYWORD>": the
  // word reads as that keyword in the dialect's text ("keyword:RECORD" = "STRUCT").
  std::map<std::string, std::string, std::less<>> properties;

  // Calls this dialect reads in a way of its own, by upper-case function name: the reader gets
  // the parsed arguments and returns the node, or null to leave the call to the common reading
  // (which also applies `function_names` backwards). Copied from the parent when the dialect is
  // made, so a derived dialect adds or replaces readers without touching its parent.
  using FunctionReader = std::function<NodePtr(const NodeList& args)>;
  std::map<std::string, FunctionReader, std::less<>> function_readers;

  // Per-kind rendering of this dialect (replacing the parent's for exactly that kind).
  Dialect& on(Kind kind, KindRenderer renderer);
  const KindRenderer* renderer(Kind kind) const; // this dialect's own, or nullptr

  // Whether an identifier must be quoted (not a plain identifier, a reserved word, or always under
  // `identify`). The hook, when set, replaces the test.
  std::function<bool(const Dialect&, std::string_view name, bool identify)> can_quote_hook;
  bool can_quote(std::string_view name, bool identify) const;

private:
  std::string name_;
  std::shared_ptr<const Dialect> parent_;
  std::unordered_map<Kind, KindRenderer> renderers_;
};

// The registry (thread-safe; names are case-insensitive, stored in lower case). A dialect is
// configured completely before it is registered and not changed afterwards: generators on other
// threads read it without locks. Registering an existing name throws kErrDialectExists unless
// `replace` is set.
void register_dialect(std::shared_ptr<Dialect> dialect, bool replace = false);
// Throws Error(kErrUnknownDialect) for a name that is not registered.
std::shared_ptr<const Dialect> get_dialect(std::string_view name);
bool has_dialect(std::string_view name);
std::vector<std::string> dialect_names();

struct GenerateOptions {
  bool pretty = false;
  bool identify = false; // quote every identifier
  int indent = 2;
  int max_text_width = 80;
  // Applied before the dialect chain for every dialect: a caller's own overrides of a render (e.g.
  // NOT over IS NULL). `inherited` from one of these continues with the dialect.
  std::unordered_map<Kind, KindRenderer> overrides;
  // Not empty: every lambda printed by lambda_sql (and every list comprehension) names its
  // parameters with this prefix before their own names, and so do the references to them in its
  // body (bare identifiers, and unquoted columns without a table, in the places that read a value).
  // A prefix that no column of the query starts with keeps any column from capturing a parameter
  // where the dialect resolves a name to a column before a lambda's parameter. A parameter whose
  // name already starts with the prefix keeps its name.
  std::string lambda_parameter_prefix;
};

class Generator {
public:
  Generator(std::shared_ptr<const Dialect> dialect, GenerateOptions options = {});
  Generator(std::string_view dialect, GenerateOptions options = {});

  // The SQL text of a tree. Leaves the tree unchanged.
  std::string generate(const Node& node);

  // The SQL of a node through the override chain (options, then the dialect and its parents,
  // then the built-in rendering).
  std::string sql(const Node& node);
  std::string sql(const NodePtr& node) { return node ? sql(*node) : std::string(); }
  // The SQL of one argument of a node ("" when absent; a list is printed comma-separated).
  std::string sql(const Node& node, std::string_view key);
  // Inside a renderer: the rendering of the same node by the next level of the chain.
  std::string inherited(const Node& node);
  // The built-in rendering of a node, skipping every dialect renderer.
  std::string base_sql(const Node& node);

  // Function-call form: NAME(arg, ...), absent (null) arguments left out, the name normalised
  // (upper case) unless `normalize` is false. Wraps long argument lists in pretty mode.
  std::string func(std::string_view name, const std::vector<const Node*>& args,
                   bool normalize = true);
  std::string func(std::string_view name, std::initializer_list<const Node*> args,
                   bool normalize = true) {
    return func(name, std::vector<const Node*>(args), normalize);
  }
  std::string func(std::string_view name, const NodeList& args, bool normalize = true);
  std::string func_texts(std::string_view name, const std::vector<std::string>& args,
                         bool normalize = true);
  // A node printed as a call of `name` with all of its node arguments in stored order (what a
  // plain rename of a function prints).
  std::string function_call(std::string_view name, const Node& node);
  // The items of a list argument joined with ", " (one per line in pretty mode unless flat).
  std::string expressions(const Node& node, std::string_view key = "expressions", bool flat = false,
                          std::string_view sep = ", ");
  // The positions inside a subscript's brackets, shifted to the base the dialect counts from.
  // A bracket without an `offset` is 0-based. Only one position is shifted, and only an integer
  // (or a value of unknown type) on an array (or a value of unknown type): text keys, struct
  // fields, map keys and slices print as they are.
  std::string subscript_index(const Node& node);
  static bool shifts_subscript(const Node& bracket);
  // Whether the bracket reads a field of a struct by one integer position.
  static bool struct_position(const Node& bracket);
  // CAST(x AS type) with an optional prefix (TRY_, SAFE_).
  std::string cast_sql(const Node& node, std::string_view safe_prefix = "");
  // Lambda form: (x, y) -> body, or x -> body for one parameter unless always_wrap.
  std::string lambda_sql(const Node& node, std::string_view arrow = "->", bool always_wrap = false);
  // The identifier form: quoted when marked quoted or can_quote says so.
  std::string identifier_sql(const Node& node);
  // The same with the name given (the node's `this`).
  std::string identifier_text(const Node& node, std::string_view name);
  std::string quote_identifier(std::string_view name) const;
  std::string quote_string(std::string_view text) const;
  // Name of the type as the dialect prints it (type_mapping applied).
  std::string type_name(std::string_view canonical) const;
  // The printed function name of a kind (function_names, then the kind's first SQL name).
  std::string function_name(Kind kind) const;

  // Layout helpers: the separator (" " or a newline) and a segment after it; indentation of every
  // line of a text (pretty mode only).
  std::string sep(std::string_view compact = " ") const;
  std::string seg(std::string_view text, std::string_view compact = " ") const;
  std::string indent(std::string_view text, bool skip_first = false, bool skip_last = false) const;
  // Parenthesised text: "(x)"; in pretty mode "(\n  x\n)" for queries.
  std::string wrap(std::string_view text) const;
  bool too_wide(const std::vector<std::string>& parts) const;
  bool too_wide(std::size_t total_width) const; // parts of this many characters in all

  // Built-in renderings of the larger kinds, for renderers that print a variant of them.
  std::string datatype_default(const Node& node);
  std::string struct_default(const Node& node);
  std::string case_default(const Node& node);
  std::string window_default(const Node& node);
  std::string ordered_default(const Node& node);
  std::string select_default(const Node& node);
  std::string set_operation_default(const Node& node);
  std::string join_default(const Node& node);
  // "WITH ... " + body when the node has CTEs.
  std::string with_prefix(const Node& node, std::string body);
  // Joins, WHERE, GROUP BY, HAVING, QUALIFY, ORDER BY, LIMIT, OFFSET of a query node.
  std::string query_modifiers(const Node& node);

  const Dialect& dialect() const noexcept { return *dialect_; }
  const DialectSettings& settings() const noexcept { return dialect_->settings; }
  const GenerateOptions& options() const noexcept { return options_; }
  // The pretty layout, for the node being rendered: nodes nested more than kMaxPrettyDepth
  // levels down print compact, as each level of the layout re-indents all the text below it.
  bool pretty() const noexcept { return options_.pretty && open_ <= kMaxPrettyDepth; }
  static constexpr int kMaxPrettyDepth = 100;

private:
  std::string dispatch(const Node& node, int level);
  // The name an identifier prints with: its own, or the prefixed one where it names a parameter
  // of a lambda being printed (see GenerateOptions::lambda_parameter_prefix).
  std::string_view printed_identifier_name(const Node& node, std::string_view name,
                                           std::string& made) const;
  // What `out += sql(node)` and `out += sql(node, key)` append, written in place where the node's
  // kind renders without a renderer of the chain and its built-in rendering appends.
  void sql_into(std::string& out, const Node& node);
  void sql_into(std::string& out, const Node& node, std::string_view key);
  // What `out += expressions(...)` appends.
  void expressions_into(std::string& out, const Node& node, std::string_view key, bool flat,
                        std::string_view sep);
  // The built-in renderings of the small kinds that append (render<K> returns their text).
  void append_literal(std::string& out, const Node& n);
  void append_identifier(std::string& out, const Node& n);
  void append_column(std::string& out, const Node& n);
  void append_alias(std::string& out, const Node& n);
  void append_function(std::string& out, const Node& n); // what function_sql gives
  void func_nodes_into(std::string& out, std::string_view name, const Node* const* args,
                       std::size_t count, bool normalize);
  // The built-in rendering per kind.
  using BaseRender = std::string (Generator::*)(const Node&);
  static const BaseRender* base_renders();
  // Per kind, the appending form of the built-in rendering base_renders() holds for it, or null:
  // derived from that table, so a kind rendered otherwise there is never appended this way.
  using BaseAppend = void (Generator::*)(std::string&, const Node&);
  static const BaseAppend* base_appends();
  // quote_identifier and the normalised name of a call, appended.
  void append_quoted_identifier(std::string& out, std::string_view name) const;
  void append_function_name(std::string& out, std::string_view name, bool normalize) const;
  // The built-in rendering of one kind (of kinds that share it, the first); binary operators and
  // functions without a rendering of their own share one; other kinds have none.
  template <Kind K> std::string render(const Node& node);
  std::string binary_sql(const Node& node);
  std::string function_sql(const Node& node);
  std::string no_sql(const Node& node);
  // func and func_texts over arrays (absent nodes left out).
  std::string func_nodes(std::string_view name, const Node* const* args, std::size_t count,
                         bool normalize);
  std::string func_parts(std::string_view name, const std::string* args, std::size_t count,
                         bool normalize);
  // The kind's first SQL name (its class name when it has none), before any dialect rename.
  static std::string_view default_function_name(Kind kind);

  // Which levels of the chain (bit 0 the caller's overrides, bit i the (i-1)-th dialect) render
  // a kind of their own, found on the kind's first rendering: a node then costs no lookup of the
  // levels without one. kLevelsKnown marks a kind whose levels were looked up.
  std::uint32_t levels_of(Kind kind) {
    const std::uint32_t bits = levels_[static_cast<std::size_t>(kind)];
    return bits ? bits : find_levels(kind);
  }
  std::uint32_t find_levels(Kind kind);
  static constexpr std::uint32_t kLevelsKnown = 1u << 31;
  static constexpr int kMaxCachedLevels = 30;

  std::shared_ptr<const Dialect> dialect_;
  GenerateOptions options_;
  std::vector<std::pair<const Node*, int>> stack_; // node and chain level being rendered
  int open_ = 0;                                   // nodes being rendered, one inside the other
  std::vector<const Dialect*> chain_;              // the dialect and its parents, in order
  std::vector<std::uint32_t> levels_;              // levels_of per kind (0: not looked up yet)
  // Lambdas and list comprehensions whose variables print renamed, innermost last.
  std::vector<const Node*> lambdas_;
};

// A renderer for NOT nodes that prints NOT over an IS NULL test as "(x IS NOT NULL)" and leaves
// every other NOT to the dialect; meant for GenerateOptions::overrides[Kind::Not]. The form keeps
// a chained test such as (x IS NOT NULL) IS NULL unambiguous.
KindRenderer not_is_null_renderer();

// One character of a quoted text (a string, a name) in a dialect that reads backslash escapes:
// the quote, the backslash and control characters (which such a dialect reads only as escapes)
// are escaped.
void append_backslash_escaped(std::string& out, char c, char quote);

// SQL text of a tree in a registered dialect.
std::string generate(const Node& node, std::string_view dialect = "", bool pretty = false);

// A literal JSONPath as the generators write it for an extraction ($.key, $."key", [n]): the form
// every engine reads; nullopt for a path of another form. For the dialect "duckdb", the form
// duckdb reads: backslashes of a quoted key escaped, a path naming an empty key a JSON pointer.
std::optional<std::string> canonical_json_path(std::string_view path,
                                               std::string_view dialect = "");

// The member or element of a JSON `value` at a literal JSONPath (from $) as bigquery's JSON
// subscripts read it: value['key'] an object's member only, value[0] an array's element only,
// where bigquery's own JSONPath reads $[0] as the member "0" of an object and $."0" as the
// element 0 of an array. nullptr for a path of another form.
NodePtr bigquery_json_access(NodePtr value, std::string_view path);

// The capturing groups of a regular expression as RE2 counts them: "(" opens one unless escaped,
// inside a bracket class or the start of an extension "(?..." other than a named group
// "(?P<name>" / "(?<name>".
int regex_capturing_groups(std::string_view re);

} // namespace sqltree
