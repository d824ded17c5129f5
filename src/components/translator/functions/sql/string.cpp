/*
 * Builds the catalogue records of the SQL string functions and operators: how a call is written
 * for the engines, which argument types it takes, which function builds its syntax tree, and its
 * documentation and examples. A record function returns a fresh FunctionConfig or OperatorConfig
 * by value, and families that differ in little go through a shared helper whose result the caller
 * may still complete. A template fetches an argument with p('name'), so the names in the template,
 * in `positions` and in `argument_writes` have to agree. The SQL entry of `templates` holds the
 * general form, and an entry under an engine's own name holds the text that engine needs instead.
 * string_module at the end ties the record functions to their catalogue names, and no mutable
 * state is shared between them.
 */
#include "components/translator/functions/sql/string.h"

#include <string>
#include <vector>

#include "components/translator/format/helpers.h"
#include "components/translator/functions/shared.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/metadata.h"
#include "shared/enums.h"

namespace tarnvale::translator::functions::sql {

namespace string {

namespace dm = tarnvale::datamodel;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionConfig;
using dm::FunctionDoc;
using dm::OperatorConfig;
using dm::OperatorDoc;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using value::Value;
using DT = shared::DataTypeEnum;
using Cat = FunctionCategoryEnum;

namespace {

// Headings and examples in list order; an expected output of nullptr is NULL.
class Examples {
public:
  // The type given here is the result type of the whole list: ex attaches it to each expected
  // output. Outputs are passed as text whatever the type is, so CODEPOINT uses
  // Examples(DT::BIGINT) with "65" and LUHN_CHECK uses Examples(DT::BOOLEAN) with "true".
  explicit Examples(DT type) : type_(type) {}
  // Adds a heading at the current end of the list. Headings and examples share one list, so a
  // heading belongs to the examples added after it, up to the next heading, and the order of the
  // chained calls is the order kept. The reference that is returned lets calls be chained on a
  // temporary Examples.
  Examples& label(std::string name) {
    list_.items().push_back(dm::examples_label(std::move(name)));
    return *this;
  }
  // Adds one example: the call as a user writes it, an equivalent expression, the expected output
  // and a note. The second and third texts differ in form: CHR(65) has the expression 'A' with its
  // SQL quotes and the output A without them. `out` is a plain pointer and not a std::string so
  // that nullptr can stand for NULL. Records whose result is an empty text pass the visible marker
  // "(empty)" instead.
  Examples& ex(std::string call, std::string quelm, const char* out, std::string note) {
    // The expected output is stored as a pair of value and type. CHR(65) gives the text A with
    // VARCHAR, and a nullptr output gives a default Value with the type still beside it, so a NULL
    // example keeps the type it has. The strings are taken by value and moved on, while `out` is
    // read on the spot and need not outlive the call.
    list_.items().push_back(dm::example(
        std::move(call), std::move(quelm),
        Value::tuple({out ? Value(out) : Value(), shared::to_value(type_)}), std::move(note)));
    return *this;
  }
  // Ends the chain by moving the list out. It has to come last: afterwards list_ is in a
  // moved-from state and the object should not take more examples. Moving out and returning by
  // value means the result does not depend on the temporary that built it.
  Value done() { return std::move(list_); }

private:
  DT type_;
  // Starts as an empty list value and not as a default Value, which ex uses for NULL, so that
  // label and ex can push to items() from the first call on.
  Value list_ = Value::list();
};

// Gives n parameters the same evaluation strategy, DYNAMIC_FULL. The callers pass the number of
// names in `positions`: full(3) goes with expr, delimiter and limit in SPLIT. When a parameter is
// added to a record, this number has to grow with it. Functions that take an array, such as
// CONCAT_WS_FN, spell their strategies out, since the array parameter needs DYNAMIC_ARRAY.
std::vector<EvalStrategyEnum> full(std::size_t n) {
  return std::vector<EvalStrategyEnum>(n, EvalStrategyEnum::DYNAMIC_FULL);
}

using Signatures = std::vector<std::pair<dm::FunctionSignature, Value>>;
// Turns type lists into the signature table of a record, each paired with an empty dict. A key
// lists the argument types in the order of `positions` and then the result type, so {VARCHAR,
// BIGINT} reads as one VARCHAR argument with a BIGINT result. DT::EMPTY fills the slot of an
// optional argument that was left out, which is why functions with an optional argument pass two
// keys, one with the type and one with EMPTY.
Signatures sigs(std::initializer_list<dm::FunctionSignature> keys) {
  Signatures out;
  // The elements of an initializer_list are const, so the keys are copied here and cannot be
  // moved. The order of the keys is kept.
  for (const auto& k : keys)
    out.emplace_back(k, Value::dict());
  return out;
}

// Wraps the texts of a function into a FunctionDoc with a single documented signature, even where
// the record accepts two type signatures: the optional parameter is marked by the last argument of
// its DocParam instead. `order` may be std::nullopt, as WORD_STEM passes it, for a function
// without a display position. The array forms with a variadic spelling, such as CONCAT_FN, pass
// the SKIP_HOMEPAGE tag; without tags the set is empty.
dm::FunctionDocPtr doc(std::string description, std::optional<std::int64_t> order,
                       std::vector<DocParam> params, DocReturn returns, std::string notes,
                       std::set<dm::Tag> tags = {}) {
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = order,
      .tags = std::move(tags),
      .signatures = {DocSignature{.parameters = std::move(params),
                                  .return_type = std::move(returns)}},
      .notes = std::move(notes),
  });
}

// Pairs a syntax-tree function with the name it is registered under. It takes a plain function
// pointer with one parameter, so it fits builders that need nothing but the SqlgBuild. Where a
// builder needs a further argument, as _sqlg_trim, _sqlg_pad and _sqlg_left_right do, the record
// calls sqlg::sqlglot_builder itself with a small lambda that fixes that argument.
Value builder(const char* name, sqlg::SqlglotNode (*fn)(const sqlg::SqlgBuild&)) {
  return sqlg::sqlglot_builder(name, fn);
}

// The three whitespace trims share everything but the name, the side and their texts.
struct TrimSpec {
  // The callers fill this struct by position in a braced list. All fields but display_order are
  // const char*, so two texts given in the wrong order would still compile and end up in the wrong
  // place. The name doubles as the SQL function name in the templates and has to consist of the
  // capitals A to Z, because trim_record lowers it by plain arithmetic.
  const char* name;
  const char* side;
  // Takes BOTH, LEADING or TRAILING. Trino expresses the side with this keyword inside TRIM, so
  // its template uses the keyword where the other engines' templates use the function name.
  const char* trino_keyword; // TRIM(<keyword> chars FROM s)
  // Sets the place among the documented functions: TRIM has 100, LTRIM 200 and RTRIM 300.
  std::int64_t display_order;
  const char* description;
  // Text for the documentation of the optional second parameter. It says which end is trimmed, so
  // it differs between the three functions while the parameter itself is the same.
  const char* characters;
  const char* returns;
  const char* notes;
};

// The template engine reads a carriage return in a template's text as a line break, as it
// reads every line ending: the default characters name it by its code instead.
const char* const kDefaultTrimCharsSql = "' \t\n' || chr(13)";

// Writes one call whose second argument is chosen when the template is rendered: the given
// characters, or the default set. For LTRIM without characters it yields LTRIM(s, ' \t\n' ||
// chr(13)), where the tab and the line feed are real characters inside the SQL literal. The
// default is spelled out because DuckDB's one-argument trims remove spaces alone. The name is
// copied into a std::string first so that the literals and the const char* constant can be
// appended with +.
std::string trim_templates_duckdb(std::string_view fn) {
  return std::string(fn) +
         "({{ jterm(p('expr')) }}{% if ne(p('chars')) %}, {{ jterm(p('chars')) }}{% else %}, " +
         kDefaultTrimCharsSql + "{% endif %})";
}
// BigQuery's own default is every Unicode white space (a vertical tab, a no-break space, an
// ideographic space): the default characters are named, in BigQuery's escapes.
std::string trim_template_bigquery(std::string_view fn) {
  // The condition stands around two complete calls and not inside one argument list, and both
  // calls have to keep the same function name. The doubled backslashes leave \t, \n and \r as
  // two-character escapes in the SQL, which BigQuery resolves inside its literal; so no raw line
  // break reaches the template text, and no chr call is needed as in kDefaultTrimCharsSql. TRIM
  // without characters becomes TRIM(s, ' \t\n\r').
  return "{% if ne(p('chars')) %}" + std::string(fn) +
         "({{ jterm(p('expr')) }}, {{ jterm(p('chars')) }}){% else %}" + std::string(fn) +
         "({{ jterm(p('expr')) }}, ' \\t\\n\\r'){% endif %}";
}
// Has the same two branches as the BigQuery form but the default set of DuckDB, with the carriage
// return added through chr(13). trim_record passes the name in lower case here, so RTRIM with 'x'
// becomes rtrim(s, 'x').
std::string trim_template_datafusion(std::string_view fn) {
  return "{% if ne(p('chars')) %}" + std::string(fn) +
         "({{ jterm(p('expr')) }}, {{ jterm(p('chars')) }}){% else %}" + std::string(fn) +
         "({{ jterm(p('expr')) }}, " + kDefaultTrimCharsSql + "){% endif %}";
}
// Trino's own default is every Unicode white space too: the default characters are named.
std::string trim_template_trino(std::string_view keyword) {
  // Trino takes the characters before FROM and the text after it, the reverse of the order in
  // `positions`. With the keyword LEADING and the characters 'x', the result is TRIM(LEADING 'x'
  // FROM s); without characters the default set stands in the same place, so the keyword form
  // holds in both cases.
  return "TRIM(" + std::string(keyword) +
         " {% if ne(p('chars')) %}{{ jterm(p('chars')) }}{% else %}" + kDefaultTrimCharsSql +
         "{% endif %} FROM {{ jterm(p('expr')) }})";
}

// Builds the full record of one trim function from its TrimSpec. The syntax-tree builder comes in
// separately, because the side it trims is fixed inside the caller's lambda and not read from the
// spec. The Trino keyword in the spec and the side in that lambda therefore describe the same
// choice twice and have to be changed together, or the text templates and the syntax tree would
// trim different ends.
FunctionConfig trim_record(const TrimSpec& t, Value sqlg_builder, Value examples) {
  std::string lower_name = t.name;
  // Lowers the name by the fixed distance between the two ASCII alphabets: T is 84, minus 65 plus
  // 97 gives 116, which is t. No range is checked, so a character outside A to Z would be shifted
  // as well; an underscore, 95, would turn into 127. The names passed in, TRIM, LTRIM and RTRIM,
  // are capitals throughout.
  for (char& c : lower_name)
    c = static_cast<char>(c - 'A' + 'a');
  // The optional `chars` appears in three places that have to stay in step: the second signature
  // slot, which is EMPTY or VARCHAR, the ne(p('chars')) branches of the templates, and the `true`
  // at the end of its DocParam. The documentation calls the parameters string and characters,
  // while the templates look them up as expr and chars, so renaming one side does not rename the
  // other.
  return FunctionConfig{
      .name = t.name,
      .category = Cat::STRING__PADDING_AND_TRIMMING,
      .templates = {{LanguageEnum::DUCKDB, trim_templates_duckdb(t.name)},
                    {LanguageEnum::BIGQUERY, trim_template_bigquery(t.name)},
                    {LanguageEnum::DATAFUSION, trim_template_datafusion(lower_name)},
                    {LanguageEnum::TRINO, trim_template_trino(t.trino_keyword)}},
      .positions = std::vector<std::string>{"expr", "chars"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures =
          sigs({{DT::VARCHAR, DT::EMPTY, DT::VARCHAR}, {DT::VARCHAR, DT::VARCHAR, DT::VARCHAR}}),
      .sqlglot_builder = std::move(sqlg_builder),
      .doc = doc(t.description, t.display_order,
                 {DocParam("string", "VARCHAR", "String to trim"),
                  DocParam("characters", "VARCHAR", t.characters, true)},
                 DocReturn("VARCHAR", t.returns), t.notes),
      .examples = std::move(examples),
  };
}

} // namespace

// --- CHR, CODEPOINT ---------------------------------------------------------------------------

FunctionConfig chr_function() {
  return FunctionConfig{
      .name = "CHR",
      .category = Cat::STRING__CHARACTER,
      .templates = {{LanguageEnum::DUCKDB, "CHR(CAST({{ jterm(p('expr')) }} AS {{ "
                                           "get_data_type_string('INT', language) }}))"},
                    {LanguageEnum::SQL, "CHR({{ jterm(p('expr')) }})"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::BIGINT, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_chr", _sqlg_chr),
      .doc = doc("Returns the character corresponding to the given Unicode code point.", 200,
                 {DocParam("code_point", "BIGINT", "A BIGINT representing the Unicode code point")},
                 DocReturn("VARCHAR", "The character corresponding to the code point"),
                 "\n- Valid code points range from 0 to 1114111 (0x10FFFF)\n"
                 "- Returns NULL if the input is NULL (in Quelm use `NULL(BIGINT)`; bare `NULL` is "
                 "untyped and fails inference)\n"
                 "- Invalid code points are rejected with an error\n"
                 "- This is the inverse operation of CODEPOINT\n"),
      .examples = Examples(DT::VARCHAR)
                      .ex("CHR(65)", "'A'", "A", "ASCII character 'A'")
                      .ex("CHR(97)", "'a'", "a", "ASCII character 'a'")
                      .ex("CHR(48)", "'0'", "0", "ASCII character '0'")
                      .ex("CHR(8364)", "'\u20ac'", "\u20ac", "Euro symbol")
                      .ex("CHR(128512)", "'\U0001F600'", "\U0001F600", "Emoji character")
                      .ex("CHR(NULL(BIGINT))", "NULL", nullptr, "NULL code point yields NULL")
                      .done(),
  };
}

// The engines give the same number under different names: ASCII in DuckDB and DataFusion, UNICODE
// in BigQuery, CODEPOINT in Trino. Despite its name, ASCII there returns the full code point, so
// the euro sign gives 8364 and not the value of its first byte. Trino and DuckDB return an
// INTEGER, and the cast brings it to the BIGINT that the signature declares; without it, the
// column type would differ from the inferred one.
FunctionConfig codepoint_function() {
  return FunctionConfig{
      .name = "CODEPOINT",
      .category = Cat::STRING__CHARACTER,
      .templates = {{LanguageEnum::SQL, "CODEPOINT({{ jterm(p('expr')) }})"},
                    {LanguageEnum::TRINO, "CAST(CODEPOINT({{ jterm(p('expr')) }}) AS BIGINT)"},
                    {LanguageEnum::DUCKDB, "CAST(ASCII({{ jterm(p('expr')) }}) AS BIGINT)"},
                    {LanguageEnum::DATAFUSION, "ASCII({{ jterm(p('expr')) }})"},
                    {LanguageEnum::BIGQUERY, "UNICODE({{ jterm(p('expr')) }})"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::BIGINT}}),
      .sqlglot_builder = builder("_sqlg_codepoint", _sqlg_codepoint),
      .doc = doc(
          "Returns the Unicode code point of the first character in a string.", 300,
          {DocParam("string", "VARCHAR", "A VARCHAR input containing the character to convert")},
          DocReturn("BIGINT", "The Unicode code point of the first character"),
          "\n- Only the first character of the input string is considered\n"
          "- For multi-byte Unicode characters, returns the full Unicode code point of that "
          "character\n"
          "- Returns NULL if the input is NULL (use `NULL(VARCHAR)`; bare `NULL` is untyped "
          "and fails inference)\n"
          "- Returns 0 for empty strings\n"
          "- This is the inverse operation of CHR\n"),
      .examples =
          Examples(DT::BIGINT)
              .ex("CODEPOINT('A')", "65", "65", "ASCII value of 'A'")
              .ex("CODEPOINT('a')", "97", "97", "ASCII value of 'a'")
              .ex("CODEPOINT('0')", "48", "48", "ASCII value of '0'")
              .ex("CODEPOINT('ABC')", "65", "65", "Only first character is considered")
              .ex("CODEPOINT('\u20ac')", "8364", "8364", "Unicode code point for Euro symbol")
              .ex("CODEPOINT('\U0001F600')", "128512", "128512", "Unicode code point for emoji")
              .ex("CODEPOINT(NULL(VARCHAR))", "NULL", nullptr, "NULL string yields NULL")
              .done(),
  };
}

// --- CONCAT, CONCAT_WS ------------------------------------------------------------------------

namespace {

// The pieces of inlined joins under this one (`a || b || c`) are joined in this call.
const char* const kConcatTemplate = R"T({% set pieces = chain('array') %}
                CASE WHEN {% for value in pieces %}{{ jterm(value) }} IS NULL{{ ' OR ' if not loop.last }}{% endfor %} THEN NULL
                ELSE @JOIN@(ARRAY[{% for value in pieces %}{{ jterm(value) }}{{ ',' if not loop.last }}{% endfor %}], '')
                END)T";

// Fills in the engine's name for joining an array with a separator. The CASE in the template is
// needed because ARRAY_TO_STRING and ARRAY_JOIN skip NULL elements: 'A', NULL, 'B' would become
// 'AB', while CONCAT has to give NULL when any piece is NULL. So the pieces are tested one by one
// with IS NULL, joined by OR, before the array is built.
std::string concat_template(std::string_view join) {
  std::string out = kConcatTemplate;
  // The 6 is the length of the marker @JOIN@, and one replacement is enough because the template
  // holds the marker once. If the marker were removed from kConcatTemplate, find would return npos
  // and replace would throw std::out_of_range, so a broken template shows as soon as the record is
  // built.
  out.replace(out.find("@JOIN@"), 6, join);
  return out;
}

} // namespace

// Describes the variadic spelling CONCAT(a, b, ...). The record carries no templates or signatures
// of its own: it names CONCAT_FN in `linked_functions`, and that record names CONCAT_OP in
// `linked_operators`, so a rename has to touch both ends and the catalogue entry. The NULL example
// expects NULL::VARCHAR, a typed NULL, as bare NULL has no type to infer from.
OperatorConfig concat_operator() {
  return OperatorConfig{
      .name = "CONCAT_OP",
      .display_name = "CONCAT : variadic join",
      .category = Cat::STRING__CONCATENATION,
      .doc = OperatorDoc::create({
          .description = "Returns a single concatenated string from a list of strings.",
          .display_order = 100,
          .text_diagram = "CONCAT(string, string, \u2026)  \u00b7  CONCAT_FN(ARRAY[\u2026])",
          .railroad_diagram = generate_unbounded_railroad("CONCAT", "string"),
          .notes = "\n- Variadic `CONCAT(a, b, \u2026)` is implemented the same way as "
                   "`CONCAT_FN(ARRAY[\u2026])`\n"
                   "- Every argument must be `VARCHAR`: bare `NULL` is untyped and fails "
                   "inference\u2014use `NULL(VARCHAR)` or `COALESCE(expr, '')`\n"
                   "- No separator between pieces; use `CONCAT_WS` for a delimiter\n"
                   "- For binary `left || right` (and left-associative chains), see **Related "
                   "operators** (`||`)\n",
      }),
      .examples =
          Examples(DT::VARCHAR)
              .label("CONCAT(...)")
              .ex("CONCAT('A', 'B', 'C')", "'ABC'", "ABC", "Several pieces")
              .ex("CONCAT('Hello', ' ', 'World')", "'Hello World'", "Hello World",
                  "Includes a space argument")
              .label("Edge cases")
              .ex("CONCAT('A', NULL(VARCHAR), 'B')", "NULL::VARCHAR", nullptr, "NULL propagates")
              .done(),
      .linked_functions = std::vector<std::string>{"CONCAT_FN"},
  };
}

// Describes the infix spelling of the same join. The operator groups to the left, so 'A' || 'B' ||
// 'C' reads as ('A' || 'B') || 'C'. This nesting need not show in the SQL, since the template of
// CONCAT_FN gathers the pieces of inlined joins into one call. It shares the linked function
// CONCAT_FN with CONCAT_OP, and its display order of 110 places it right after that operator,
// which has 100.
OperatorConfig concat_pipe_operator() {
  return OperatorConfig{
      .name = "CONCAT_PIPE_OP",
      .display_name = "|| : concatenation",
      .category = Cat::STRING__CONCATENATION,
      .doc = OperatorDoc::create({
          .description = "Concatenates two strings; chains associate to the left (same "
                         "underlying `CONCAT_FN` bundle as variadic `CONCAT`).",
          .display_order = 110,
          .text_diagram = "left || right  \u00b7  CONCAT(left, right, \u2026)",
          .railroad_diagram = _rr_concat_pipe(),
          .notes = "\n- `a || b || c` groups as `(a || b) || c`\n"
                   "- For more than two pieces without nesting, prefer variadic `CONCAT(...)` "
                   "when it reads clearer\n",
      }),
      .examples =
          Examples(DT::VARCHAR)
              .label("Operator ||")
              .ex("'A' || 'B'", "'AB'", "AB", "Two operands")
              .ex("'A' || 'B' || 'C'", "'ABC'", "ABC", "Left-associative chain")
              .label("Edge cases")
              .ex("'Hello' || ' ' || 'World'", "'Hello World'", "Hello World", "Building a phrase")
              .done(),
      .linked_functions = std::vector<std::string>{"CONCAT_FN"},
  };
}

// Holds the executable side of CONCAT and ||. There is one parameter, an array, evaluated as
// DYNAMIC_ARRAY so that the template can see the separate pieces. For ARRAY['A', 'B'] it writes
// CASE WHEN 'A' IS NULL OR 'B' IS NULL THEN NULL ELSE ARRAY_TO_STRING(ARRAY['A', 'B'], '') END. A
// piece thus appears twice, once in the test and once in the array, and that is the 2 in
// `argument_writes`; a template that writes it more often needs a new count.
FunctionConfig concat_function() {
  return FunctionConfig{
      .name = "CONCAT_FN",
      .category = Cat::STRING__CONCATENATION,
      .templates = {{LanguageEnum::SQL, concat_template("ARRAY_TO_STRING")},
                    {LanguageEnum::TRINO, concat_template("ARRAY_JOIN")}},
      .positions = std::vector<std::string>{"exprs"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_ARRAY},
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::ARRAYVARCHAR, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_concat_fn", _sqlg_concat_fn),
      .formatting_function = format::format_concat_fn(),
      .has_operator_form = true,
      .linked_operators = {"CONCAT_OP", "CONCAT_PIPE_OP"},
      .doc = doc("Joins an array of VARCHAR values into one string with no delimiter (array form "
                 "of CONCAT).",
                 150, {DocParam("strings", "ARRAY(VARCHAR)", "Strings to concatenate in order")},
                 DocReturn("VARCHAR", "Concatenated string"),
                 "\n- Equivalent to variadic `CONCAT(...)` after the parser bundles arguments into "
                 "an array\n"
                 "- Each element must be `VARCHAR`; for nullable pieces use `NULL(VARCHAR)` or "
                 "`COALESCE`\n",
                 {dm::Tag::SKIP_HOMEPAGE}),
      .examples =
          Examples(DT::VARCHAR)
              .label("CONCAT_FN(...)")
              .ex("CONCAT_FN(ARRAY['A', 'B', 'C'])", "'ABC'", "ABC", "Array of pieces")
              .ex("CONCAT_FN(ARRAY['Hello', ' ', 'World'])", "'Hello World'", "Hello World",
                  "Spaces as separate elements")
              .label(".CONCAT(...) \u2014 chained")
              .ex("'A'.CONCAT('B', 'C')", "'ABC'", "ABC", "Chained variadic call on a VARCHAR base")
              .label("Edge cases")
              .ex("CONCAT_FN(ARRAY['One'])", "'One'", "One", "Single element")
              .ex("CONCAT_FN(ARRAY['A', NULL(VARCHAR), 'B'])", "NULL::VARCHAR", nullptr,
                  "NULL propagates")
              .done(),
      .argument_writes = {{.param = "exprs", .times = 2}},
  };
}

// Describes the variadic spelling of CONCAT_WS_FN. Its rule for NULL is the opposite of CONCAT's:
// a NULL piece is left out together with its separator, so 'A', NULL, 'B' with '-' gives 'A-B' and
// not NULL or 'A--B'. The diagram text is a raw string in which line breaks and indentation are
// part of the value; it draws one string followed by one or more further strings after the
// separator.
OperatorConfig concat_ws_operator() {
  return OperatorConfig{
      .name = "CONCAT_WS_OP",
      .display_name = "CONCAT_WS : join with separator",
      .category = Cat::STRING__CONCATENATION,
      .doc = OperatorDoc::create({
          .description = "Returns a concatenated string from a list of strings with a separator "
                         "between each element.",
          .display_order = 200,
          .text_diagram = "CONCAT_WS(separator, string, string, \u2026)  \u00b7  "
                          "CONCAT_WS_FN(separator, ARRAY[\u2026])",
          .railroad_diagram = R"T(
Diagram(
  Sequence(
    Terminal("CONCAT_WS"),
    Terminal("("),
    NonTerminal("separator"),
    Terminal(","),
    NonTerminal("string"),
    Terminal(","),
    OneOrMore(NonTerminal("string"), Terminal(",")),
    Terminal(")"),
  )
))T",
          .notes = "\n- Separator is inserted only between **non-omitted** pieces; skipped NULLs "
                   "do not add an extra separator\n"
                   "- An empty argument list (after bundling) yields an empty string\u2014no "
                   "leading or trailing separator\n"
                   "- Variadic form: every string argument must be `VARCHAR` (bare `NULL` fails "
                   "inference\u2014use `NULL(VARCHAR)` or build an `ARRAY[...]` and use "
                   "`CONCAT_WS_FN`)\n",
      }),
      .examples =
          Examples(DT::VARCHAR)
              .label("CONCAT_WS(...)")
              .ex("CONCAT_WS('-', 'A', 'B', 'C')", "'A-B-C'", "A-B-C", "Dash between pieces")
              .ex("CONCAT_WS(', ', 'Apple', 'Banana')", "'Apple, Banana'", "Apple, Banana",
                  "Comma and space")
              .label("Edge cases")
              .ex("CONCAT_WS('-', 'A', NULL(VARCHAR), 'B')", "'A-B'", "A-B",
                  "NULL piece omitted; no extra delimiter gap")
              .done(),
      .linked_functions = std::vector<std::string>{"CONCAT_WS_FN"},
  };
}

// The DuckDB and DataFusion templates have two branches. When gie(p('exprs')) yields pieces, these
// are written one by one as arguments of CONCAT_WS, as in CONCAT_WS('-', 'A', 'B'). When it yields
// none, the array is passed whole to ARRAY_TO_STRING. In that branch DuckDB also needs the CASE,
// which returns NULL for a NULL separator. Trino hands the array directly to CONCAT_WS. BigQuery
// uses the array form alone.
FunctionConfig concat_ws_function() {
  // Shared by three dialects so that they cannot drift apart. The array comes first here, while in
  // `positions` the delimiter comes first. It is a const char*, so it is wrapped in a std::string
  // where it is joined with other literals, because two pointers cannot be added.
  const char* const join = "ARRAY_TO_STRING({{ jterm(p('exprs')) }}, {{ jterm(p('delimiter')) }})";
  // The delimiter is evaluated as DYNAMIC_FULL and the pieces as DYNAMIC_ARRAY, in the order of
  // `positions`. The count of 2 for the delimiter comes from DuckDB's array branch, which writes
  // it once in the IS NULL test and once in ARRAY_TO_STRING; the other branch writes it once. The
  // entry is limited to DuckDB and marked constant, for the reason given beside it.
  return FunctionConfig{
      .name = "CONCAT_WS_FN",
      .category = Cat::STRING__CONCATENATION,
      // DuckDB's ARRAY_TO_STRING takes only a constant separator and joins with a comma where
      // it is NULL; its CONCAT_WS takes a column, skips NULL pieces and keeps a NULL separator.
      .templates = {{LanguageEnum::DUCKDB,
                     "{% if gie(p('exprs'))|length > 0 %}CONCAT_WS({{ jterm(p('delimiter')) }}, "
                     "{% for piece in gie(p('exprs')) %}{{ jterm(piece) }}{{ ', ' if not "
                     "loop.last }}{% endfor %}){% else %}CASE WHEN {{ jterm(p('delimiter')) }} "
                     "IS NULL THEN NULL ELSE " +
                         std::string(join) + " END{% endif %}"},
                    {LanguageEnum::TRINO,
                     "CONCAT_WS({{ jterm(p('delimiter')) }}, {{ jterm(p('exprs')) }})"},
                    {LanguageEnum::BIGQUERY, join},
                    // The serving runtime's ARRAY_TO_STRING gives NULL where every piece is
                    // NULL; its CONCAT_WS gives the empty string there, as DuckDB's does.
                    {LanguageEnum::DATAFUSION,
                     "{% if gie(p('exprs'))|length > 0 %}CONCAT_WS({{ jterm(p('delimiter')) }}, "
                     "{% for piece in gie(p('exprs')) %}{{ jterm(piece) }}{{ ', ' if not "
                     "loop.last }}{% endfor %}){% else %}" +
                         std::string(join) + "{% endif %}"}},
      .positions = std::vector<std::string>{"delimiter", "exprs"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL,
                                                     EvalStrategyEnum::DYNAMIC_ARRAY},
      .signatures = sigs({{DT::VARCHAR, DT::ARRAYVARCHAR, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_concat_ws_fn", _sqlg_concat_ws_fn),
      .formatting_function = format::format_concat_ws_fn(),
      .has_operator_form = true,
      .linked_operators = {"CONCAT_WS_OP"},
      .doc =
          doc("Joins an array of VARCHAR values with a delimiter between elements (array form "
              "of CONCAT_WS).",
              250,
              {DocParam("separator", "VARCHAR", "Delimiter inserted between non-omitted elements"),
               DocParam("strings", "ARRAY(VARCHAR)", "Strings to join in order")},
              DocReturn("VARCHAR", "Joined string"),
              "\n- Same semantics as variadic `CONCAT_WS(sep, ...)` once arguments are bundled "
              "into an array\n"
              "- **`NULL` array elements are skipped** (no delimiter-only gap); use "
              "`COALESCE(x, '')` if you need an empty segment and separators around it\n",
              {dm::Tag::SKIP_HOMEPAGE}),
      .examples = Examples(DT::VARCHAR)
                      .label("CONCAT_WS_FN(...)")
                      .ex("CONCAT_WS_FN('-', ARRAY['A', 'B', 'C'])", "'A-B-C'", "A-B-C",
                          "Separator and array of strings")
                      .ex("CONCAT_WS_FN(', ', ARRAY['Apple', 'Banana'])", "'Apple, Banana'",
                          "Apple, Banana", "Comma\u2013space delimiter")
                      .label("Edge cases")
                      .ex("CONCAT_WS_FN(' ', ARRAY['Hello', 'World'])", "'Hello World'",
                          "Hello World", "Single-space separator")
                      .ex("CONCAT_WS_FN('-', ARRAY['A', NULL(VARCHAR), 'B'])", "'A-B'", "A-B",
                          "NULL element omitted")
                      .done(),
      // DuckDB joins with a constant separator only.
      .argument_writes = {{.param = "delimiter",
                           .times = 2,
                           .languages = {shared::LanguageEnum::DUCKDB},
                           .constant = true}},
  };
}

// --- FORMAT -----------------------------------------------------------------------------------

OperatorConfig format_c_style_operator() {
  // Describes the variadic spelling of FORMAT_FN; PRINTF appears as an alias in the texts and in
  // an example. Placeholders are filled in order, so FORMAT('Order %s for %s', 'A-1', 'Alice')
  // gives Order A-1 for Alice. DATAFUSION stands in the denylist here and again in the record of
  // FORMAT_FN, so a change of support has to be made in both. The display orders 255 and 256 keep
  // the two forms next to each other.
  return OperatorConfig{
      .name = "FORMAT_OP",
      .display_name = "FORMAT : C-style (alias PRINTF)",
      .category = Cat::STRING__TRANSFORMATION_STRING,
      .doc = OperatorDoc::create({
          .description = "Builds a VARCHAR from a C-style format string and one scalar argument "
                         "per placeholder.",
          .display_order = 255,
          .text_diagram = "FORMAT(format, value, value, \u2026)  \u00b7  "
                          "PRINTF(format, value, value, \u2026)",
          .railroad_diagram = R"T(
Diagram(
  Sequence(
    Terminal("FORMAT"),
    Terminal("("),
    NonTerminal("format"),
    Terminal(","),
    NonTerminal("value"),
    Terminal(","),
    OneOrMore(NonTerminal("value"), Terminal(",")),
    Terminal(")"),
  )
))T",
          .notes = "\n- `FORMAT(...)` is the canonical spelling; `PRINTF(...)` is an equivalent "
                   "alias\n"
                   "- The template uses C-style placeholders (for example `%s`); pass one scalar "
                   "per placeholder in order\n"
                   "- Mix scalar types in the value list as needed; cast when the template "
                   "requires a specific shape\n"
                   "- If any substituted value is NULL, the result is typically NULL\u2014use "
                   "`COALESCE` when you need a fallback\n",
      }),
      .examples = Examples(DT::VARCHAR)
                      .label("FORMAT(...)")
                      .ex("FORMAT('Hello %s', 'World')", "'Hello World'", "Hello World",
                          "Single %s placeholder")
                      .ex("FORMAT('Order %s for %s', 'A-1', 'Alice')", "'Order A-1 for Alice'",
                          "Order A-1 for Alice", "Two placeholders")
                      .label("PRINTF(...) \u2014 alias")
                      .ex("PRINTF('x=%s y=%s', '1', '2')", "'x=1 y=2'", "x=1 y=2",
                          "Same behavior as FORMAT(...)")
                      .done(),
      .linked_functions = std::vector<std::string>{"FORMAT_FN"},
      .denylist = std::vector<std::string>{"DATAFUSION"},
  };
}

// Builds the engine templates for C-style formatting. They walk the values once and collect
// parallel lists: the SQL of each value and flags about its type. The lists are filled with append
// because a `set` inside a Jinja loop is lost when the loop ends. `written` holds the format text
// when it is a string literal and stays false otherwise. A helper function called from the
// template then receives the lists and writes the call.
FunctionConfig format_c_style_function() {
  // Writes a plain call without looking at types. The comma is written before each value and not
  // after it, so a format without values gives format('x') with no stray comma, and two values
  // give format('x', a, b).
  auto call = [](std::string_view fn) {
    return std::string(fn) + "({{ jterm(p('format_string')) }}{% for v in gie(p('values')) %}, "
                             "{{ jterm(v) }}{% endfor %})";
  };
  // DuckDB's printf prints TRUE as 1 under %d, where the other engines fail: a format known only
  // when the query runs gets a BOOLEAN as its text, which %s prints as the others do and %d
  // refuses. (A written format's placeholders are checked when the query compiles.)
  // Its digits of a DOUBLE past about 2^149 under %f are wrong (duckdb_format_call); a format read
  // when the query runs stops where it would print so (duckdb_held_format_call).
  const std::string duckdb_call =
      "{% set sqls = [] %}{% set floating = [] %}{% set whole = [] %}{% for v in gie(p('values')) "
      "%}{% if "
      "gto(v).is_boolean() %}{% set _ = sqls.append('CAST(' + jterm(v) + ' AS VARCHAR)') %}{% "
      "else %}{% set _ = sqls.append(jterm(v)) %}{% endif %}{% set _ = "
      "floating.append(gto(v).is_xxxfloat()) %}{% set _ = whole.append(gto(v).is_xxxint()) %}{% "
      "endfor %}{% set written = false %}{% if p('format_string').is_literal() %}{% if "
      "p('format_string').get_value() is string %}{% set written = "
      "p('format_string').get_value() %}{% endif %}{% endif %}{% if written is string %}{{ "
      "duckdb_format_call(jterm(p('format_string')), written, sqls, floating) }}{% else %}{{ "
      "duckdb_held_format_call(jterm(p('format_string')), sqls, floating, whole, stop_text('" +
      std::string(kDuckdbHeldFormatApart) + "', identifier, local_features), stop_text('" +
      std::string(kHeldFormatStarNotWhole) + "', identifier, local_features)) }}{% endif %}";
  // BigQuery's FORMAT prints some whole numbers apart and stops on values its format leaves over
  // (bigquery_format_call).
  // Trino's "#" flag writes its prefix on 0 too (trino_format_call).
  const auto format_call = [](std::string_view helper, std::string_view more) {
    // `sqls` and `whole` run in parallel: for the values 7 and 'a' they hold the two SQL terms and
    // the flags true and false, so the helper can match a placeholder to the type of its value by
    // position. `more` is pasted directly behind `whole` inside the argument list, so it has to be
    // empty or begin with a comma. `written` starts as false, and the inner test for a string
    // keeps a literal of another type from being taken as the format.
    return "{% set sqls = [] %}{% set whole = [] %}{% for v in gie(p('values')) %}{% set _ = "
           "sqls.append(jterm(v)) %}{% set _ = whole.append(gto(v).is_xxxint()) %}{% endfor %}{% "
           "set written = false %}{% if p('format_string').is_literal() %}{% if "
           "p('format_string').get_value() is string %}{% set written = "
           "p('format_string').get_value() %}{% endif %}{% endif %}{{ " +
           std::string(helper) + "(jterm(p('format_string')), written, sqls, whole" +
           std::string(more) + ") }}";
  };
  // The extra argument is a template expression, not finished SQL: stop_text is called while the
  // template is rendered, with the constant text spliced in between single quotes. That text
  // therefore must not contain a single quote, which would end the template literal early. The
  // DuckDB template splices its two stop texts in the same way.
  const std::string bigquery_call =
      format_call("bigquery_format_call", ", stop_text('" + std::string(kHeldFormatStarNotWhole) +
                                              "', identifier, local_features)");
  // Trino's format writes "null" for a NULL value and a TIMESTAMP in ISO 8601 (trino_format_call).
  const std::string trino_call =
      "{% if gie(p('values')) %}{% set sqls = [] %}{% set whole = [] %}{% set timestamp = [] %}{% "
      "for v in gie(p('values')) %}{% set _ = sqls.append(jterm(v)) %}{% set _ = "
      "whole.append(gto(v).is_xxxint()) %}{% set _ = timestamp.append(gto(v).is_timestamp() and "
      "not gto(v).with_time_zone) %}{% endfor %}{% set written = false %}{% if "
      "p('format_string').is_literal() %}{% if p('format_string').get_value() is string %}{% set "
      "written = p('format_string').get_value() %}{% endif %}{% endif %}{{ "
      "trino_format_call(jterm(p('format_string')), written, sqls, whole, timestamp) }}{% else "
      "%}format({{ jterm(p('format_string')) }}){% endif %}";
  // No `signatures` are given and inference is DYNAMIC, since the values may mix scalar types and
  // no fixed list of types would cover them. DuckDB's template tests `written is string` and not
  // its truth, so an empty written format still counts as known. Trino's template also flags
  // timestamps without a time zone, and falls back to a bare format(...) call when there are no
  // values at all.
  return FunctionConfig{
      .name = "FORMAT_FN",
      .category = Cat::STRING__TRANSFORMATION_STRING,
      .templates = {{LanguageEnum::DUCKDB, duckdb_call},
                    {LanguageEnum::TRINO, trino_call},
                    {LanguageEnum::BIGQUERY, bigquery_call},
                    {LanguageEnum::DATAFUSION, call("format")}},
      .positions = std::vector<std::string>{"format_string", "values"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL,
                                                     EvalStrategyEnum::DYNAMIC_ARRAY},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = builder("_sqlg_format_fn", _sqlg_format_fn),
      .formatting_function = format::format_format_fn(),
      .has_operator_form = true,
      .linked_operators = {"FORMAT_OP"},
      .denylist = std::vector<std::string>{"DATAFUSION"},
      .doc =
          doc("C-style string formatting: a VARCHAR template plus one scalar per placeholder.", 256,
              {DocParam("format", "VARCHAR", "Format string with C-style placeholders"),
               DocParam("values", "scalars\u2026", "One expression per placeholder, in order")},
              DocReturn("VARCHAR", "Formatted string"),
              "\n- Variadic `FORMAT(...)` / `PRINTF(...)` bundles trailing arguments like "
              "variadic `CONCAT_WS(sep, ...)`\n"
              "- **`NULL` in a value position typically makes the whole result NULL**; use "
              "`COALESCE` for sentinels\n",
              {dm::Tag::SKIP_HOMEPAGE}),
      .examples =
          Examples(DT::VARCHAR)
              .label("FORMAT_FN(...)")
              .ex("FORMAT_FN('n=%s', ARRAY['7'])", "'n=7'", "n=7", "Array form with one value")
              .done(),
  };
}

// --- Distances --------------------------------------------------------------------------------

namespace {

// Shared frame of the two distance functions: two VARCHAR arguments under the names expr1 and
// expr2, and a BIGINT result. Both functions get display order 100. The helper does not set
// `argument_writes`, because the counts depend on how often the caller's DuckDB template repeats
// an argument; the callers fill them in on the returned record.
FunctionConfig distance_record(const char* name, std::vector<dm::FunctionTemplate> templates,
                               Value sqlg_builder, std::string description, std::string returns,
                               std::string notes, Value examples) {
  return FunctionConfig{
      .name = name,
      .category = Cat::STRING__DISTANCE,
      .templates = std::move(templates),
      .positions = std::vector<std::string>{"expr1", "expr2"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::VARCHAR, DT::BIGINT}}),
      .sqlglot_builder = std::move(sqlg_builder),
      .doc = doc(std::move(description), 100,
                 {DocParam("string1", "VARCHAR", "First string to compare"),
                  DocParam("string2", "VARCHAR", "Second string to compare")},
                 DocReturn("BIGINT", std::move(returns)), std::move(notes)),
      .examples = std::move(examples),
  };
}

} // namespace

// Counts the positions at which two strings of equal length differ. The DuckDB and BigQuery forms
// test in a fixed order: a NULL on either side gives NULL, then unequal lengths stop the query
// with an error, and the count comes last, where both lengths are known to be equal. Comparison is
// by character and respects case, so 'abc' against 'ABC' gives 3.
FunctionConfig hamming_distance_function() {
  // In DuckDB, range leaves out its end, hence the + 1: for 'karolin' and 'kathrin' range(1, 8)
  // gives 1 to 7, the filter keeps 3, 4 and 5, and len gives 3. Two empty strings give an empty
  // range and 0. BigQuery's GENERATE_ARRAY includes its end, so it needs no + 1. There the
  // one-element UNNESTs give the arguments the names ham_a and ham_b, and the rest refers to
  // these.
  FunctionConfig config = distance_record(
      "HAMMING_DISTANCE",
      {{LanguageEnum::SQL, "HAMMING_DISTANCE({{ jterm(p('expr1')) }}, {{ jterm(p('expr2')) }})"},
       // DuckDB's HAMMING compares bytes: the characters at each position are compared instead.
       {LanguageEnum::DUCKDB,
        "CASE WHEN {{ jterm(p('expr1')) }} IS NULL OR {{ jterm(p('expr2')) }} IS NULL THEN NULL "
        "WHEN length({{ jterm(p('expr1')) }}) <> length({{ jterm(p('expr2')) }}) THEN error({{ "
        "stop_text('HAMMING_DISTANCE needs two strings of the same length', identifier, "
        "local_features) "
        "}}) ELSE len(list_filter(range(1, length({{ jterm(p('expr1')) }}) + 1), _tv_lp_i -> "
        "substring({{ "
        "jterm(p('expr1')) }}, _tv_lp_i, 1) <> substring({{ jterm(p('expr2')) }}, _tv_lp_i, 1))) "
        "END"},
       // BigQuery has no such function: the same count, over the strings computed once.
       {LanguageEnum::BIGQUERY,
        "(SELECT CASE WHEN ham_a IS NULL OR ham_b IS NULL THEN NULL WHEN LENGTH(ham_a) <> "
        "LENGTH(ham_b) THEN ERROR({{ stop_text('HAMMING_DISTANCE needs two strings of the same "
        "length', identifier, local_features) }}) ELSE "
        "(SELECT COUNTIF(SUBSTR(ham_a, ham_i, 1) <> SUBSTR(ham_b, ham_i, 1)) FROM "
        "UNNEST(GENERATE_ARRAY(1, LENGTH(ham_a))) AS ham_i) END FROM UNNEST([{{ jterm(p('expr1')) "
        "}}]) AS ham_a CROSS JOIN UNNEST([{{ jterm(p('expr2')) }}]) AS ham_b)"}},
      builder("_sqlg_hamming_distance", _sqlg_hamming_distance),
      "Returns the Hamming distance between two strings of equal length.",
      "Number of positions at which the corresponding characters differ",
      "\n- Both strings must be of equal length\n"
      "- If either argument is NULL, the result is NULL (use `NULL(VARCHAR)`; bare `NULL` fails "
      "inference)\n"
      "- If lengths differ, the call fails with an error\u2014strings are not silently truncated "
      "or padded\n"
      "- Case-sensitive comparison\n"
      "- Returns the count of differing positions\n"
      "- Useful for comparing binary strings or DNA sequences\n",
      Examples(DT::BIGINT)
          .ex("HAMMING_DISTANCE('karolin', 'kathrin')", "3", "3", "3 characters differ")
          .ex("HAMMING_DISTANCE('karolin', 'kerstin')", "3", "3", "3 characters differ")
          .ex("HAMMING_DISTANCE('1011101', '1001001')", "2", "2", "2 bits differ")
          .ex("HAMMING_DISTANCE('ABC', 'ABC')", "0", "0", "Identical strings")
          .ex("HAMMING_DISTANCE('abc', 'ABC')", "3", "3", "Case-sensitive")
          .done());
  // DuckDB writes each string more than once: each is read from its column.
  config.argument_writes = {{.param = "expr1", .times = 4, .languages = {LanguageEnum::DUCKDB}},
                            {.param = "expr2", .times = 3, .languages = {LanguageEnum::DUCKDB}}};
  return config;
}

// Counts the insertions, deletions and substitutions between two strings. BigQuery and DataFusion
// have the function under other names, EDIT_DISTANCE and LEVENSHTEIN. The DuckDB form nests two
// list_reduce calls: the outer one carries a finished row of the distance table from character to
// character of the first string, and the inner one builds the next row by appending one cell for
// each character of the second.
FunctionConfig levenshtein_distance_function() {
  // Indices are wrapped as [k] because list_reduce needs elements and accumulator of one type,
  // here a list. For 'ab' against 'b' the first row is range(0, 2) = [0, 1]. Character a starts a
  // row with [1] and appends least(1+1, 1+1, 0+1) = 1. Character b starts with [2] and appends
  // least(1+1, 2+1, 1+0) = 1. The last cell, at index length + 1 = 2, is the answer 1. An empty
  // first string leaves the first row untouched, so '' against 'hello' gives 5.
  FunctionConfig config = distance_record(
      "LEVENSHTEIN_DISTANCE",
      {{LanguageEnum::SQL,
        "LEVENSHTEIN_DISTANCE({{ jterm(p('expr1')) }}, {{ jterm(p('expr2')) }})"},
       // DuckDB's LEVENSHTEIN edits bytes: the table of distances is built over characters, one
       // row for each character of the first string, each row from the one before.
       {LanguageEnum::DUCKDB,
        "CASE WHEN {{ jterm(p('expr1')) }} IS NULL OR {{ jterm(p('expr2')) }} IS NULL THEN NULL "
        "ELSE list_reduce(list_transform(range(1, length({{ jterm(p('expr1')) }}) + 1), _tv_lp_k "
        "-> [_tv_lp_k]), (_tv_lp_r, _tv_lp_i) -> list_reduce(list_transform(range(1, length({{ "
        "jterm(p('expr2')) }}) + 1), _tv_lp_k -> [_tv_lp_k]), (_tv_lp_c, _tv_lp_j) -> "
        "list_append(_tv_lp_c, "
        "least(_tv_lp_r[_tv_lp_j[1] + 1] + 1, _tv_lp_c[_tv_lp_j[1]] + 1, _tv_lp_r[_tv_lp_j[1]] "
        "+ CASE WHEN substring({{ jterm(p('expr1')) }}, _tv_lp_i[1], 1) = substring({{ "
        "jterm(p('expr2')) "
        "}}, _tv_lp_j[1], 1) THEN 0 ELSE 1 END)), _tv_lp_i), range(0, length({{ jterm(p('expr2')) "
        "}}) + 1))[length({{ jterm(p('expr2')) }}) + 1] END"},
       {LanguageEnum::BIGQUERY, "EDIT_DISTANCE({{ jterm(p('expr1')) }}, {{ jterm(p('expr2')) }})"},
       {LanguageEnum::DATAFUSION, "LEVENSHTEIN({{ jterm(p('expr1')) }}, {{ jterm(p('expr2')) }})"}},
      builder("_sqlg_levenshtein_distance", _sqlg_levenshtein_distance),
      "Returns the Levenshtein (edit) distance between two strings.",
      "Minimum number of single-character edits (insertions, deletions, substitutions) required "
      "to change one string into the other",
      "\n- Also known as edit distance\n"
      "- Case-sensitive comparison\n"
      "- Unlike Hamming distance, strings can be different lengths (including empty strings)\n"
      "- If either argument is NULL, the result is NULL (use `NULL(VARCHAR)`; bare `NULL` fails "
      "inference)\n"
      "- Useful for fuzzy string matching and spell checking\n",
      Examples(DT::BIGINT)
          .ex("LEVENSHTEIN_DISTANCE('kitten', 'sitting')", "3", "3", "k->s, e->i, +g")
          .ex("LEVENSHTEIN_DISTANCE('saturday', 'sunday')", "3", "3", "Complex transformation")
          .ex("LEVENSHTEIN_DISTANCE('ABC', 'ABC')", "0", "0", "Identical strings")
          .ex("LEVENSHTEIN_DISTANCE('abc', 'ABC')", "3", "3", "Case-sensitive")
          .ex("LEVENSHTEIN_DISTANCE('', 'hello')", "5", "5",
              "From empty string, insert five characters")
          .ex("LEVENSHTEIN_DISTANCE(NULL(VARCHAR), 'a')", "NULL", nullptr, "NULL yields NULL")
          .done());
  // DuckDB writes each string more than once: each is read from its column.
  config.argument_writes = {{.param = "expr1", .times = 3, .languages = {LanguageEnum::DUCKDB}},
                            {.param = "expr2", .times = 5, .languages = {LanguageEnum::DUCKDB}}};
  // The counts set just above follow the DuckDB text. expr1 appears in the NULL test, the outer
  // range and the comparison, which makes 3. expr2 appears in the NULL test, the inner range, the
  // comparison, the first row and the final index, which makes 5.
  return config;
}

// --- LENGTH, LOWER, UPPER, TITLE ----------------------------------------------------------------

FunctionConfig length_function() {
  // One template serves the engines here, since they spell the call the same way. Characters are
  // counted, not bytes: the euro sign followed by 100 has length 4, although the sign takes three
  // bytes in UTF-8. LEN and SIZE are aliases of this one record, so they share its template,
  // signature and documentation and need no catalogue entries of their own.
  return FunctionConfig{
      .name = "LENGTH",
      .category = Cat::STRING__CHARACTER,
      .templates = {{LanguageEnum::SQL, "LENGTH({{ jterm(p('expr')) }})"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::BIGINT}}),
      .sqlglot_builder = builder("length_function.<locals>._sqlg_length", _sqlg_length),
      .aliases = std::vector<std::string>{"LEN", "SIZE"},
      .doc = doc("Returns the number of characters in a string.", 100,
                 {DocParam("string", "VARCHAR", "Input string to measure")},
                 DocReturn("BIGINT", "Number of characters in the string"),
                 "\n- Counts every character position in the string\u2014letters, digits, spaces, "
                 "symbols, and emoji each add one\n"
                 "- `LENGTH('')` is 0; if the input is NULL the result is NULL (use "
                 "`NULL(VARCHAR)`; bare `NULL` fails inference)\n"
                 "- Aliases: `LEN`, `SIZE` (same function)\n"),
      .examples = Examples(DT::BIGINT)
                      .ex("LENGTH('Hello World')", "11", "11", "Basic string length")
                      .ex("LENGTH('ABC')", "3", "3", "Short string")
                      .ex("LENGTH('  spaces  ')", "10", "10", "Spaces are counted")
                      .ex("LENGTH('\U0001F600\U0001F601')", "2", "2", "Emoji characters")
                      .ex("LENGTH('\u20ac100')", "4", "4", "Euro symbol counts as 1")
                      .ex("LEN('test')", "4", "4", "Using alias LEN")
                      .ex("SIZE('x')", "1", "1", "Using alias SIZE")
                      .ex("LENGTH(NULL(VARCHAR))", "NULL", nullptr, "NULL string yields NULL")
                      .done(),
  };
}

namespace {

// Shared frame of LOWER, UPPER and TITLE: one VARCHAR argument named expr and a VARCHAR result.
// `aliases` is optional so that a function without further names passes std::nullopt, as LOWER and
// UPPER do, while TITLE passes INITCAP. The helper leaves `argument_writes` unset; a function
// whose templates repeat the argument has to add it to the result, as TITLE does.
FunctionConfig case_record(const char* name, std::vector<dm::FunctionTemplate> templates,
                           Value sqlg_builder, std::optional<std::vector<std::string>> aliases,
                           std::string description, std::int64_t order, std::string returns,
                           std::string notes, Value examples) {
  return FunctionConfig{
      .name = name,
      .category = Cat::STRING__CASE_CONVERSION,
      .templates = std::move(templates),
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::VARCHAR}}),
      .sqlglot_builder = std::move(sqlg_builder),
      .aliases = std::move(aliases),
      .doc = doc(std::move(description), order,
                 {DocParam("string", "VARCHAR", "Input string to convert")},
                 DocReturn("VARCHAR", std::move(returns)), std::move(notes)),
      .examples = std::move(examples),
  };
}

} // namespace

FunctionConfig lower_function() {
  return case_record(
      "LOWER", {{LanguageEnum::SQL, "LOWER({{ jterm(p('expr')) }})"}},
      builder("_sqlg_lower", _sqlg_lower), std::nullopt,
      "Returns the string with all characters converted to lowercase.", 100,
      "String with all characters converted to lowercase",
      "\n- Letters become lowercase; digits, punctuation, and most symbols stay unchanged\n"
      "- `LOWER('')` is `''`; if the input is NULL the result is NULL (use `NULL(VARCHAR)`; bare "
      "`NULL` fails inference)\n",
      Examples(DT::VARCHAR)
          .ex("LOWER('HELLO WORLD')", "'hello world'", "hello world", "All uppercase to lowercase")
          .ex("LOWER('Mixed Case String')", "'mixed case string'", "mixed case string",
              "Mixed case to lowercase")
          .ex("LOWER('ABC123XYZ')", "'abc123xyz'", "abc123xyz", "Letters and numbers")
          .ex("LOWER('CAF\u00c9')", "'caf\u00e9'", "caf\u00e9", "Unicode characters")
          .ex("LOWER('123!@#')", "'123!@#'", "123!@#", "Numbers and symbols unchanged")
          .ex("LOWER(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL")
          .done());
}

// Mirrors lower_function in structure, and the notes and examples of the two are kept parallel, so
// a change in the wording of one usually belongs in the other as well. The digits and signs of
// '123!@#' have no case and come back as they are.
FunctionConfig upper_function() {
  return case_record(
      "UPPER", {{LanguageEnum::SQL, "UPPER({{ jterm(p('expr')) }})"}},
      builder("_sqlg_upper", _sqlg_upper), std::nullopt,
      "Returns the string with all characters converted to uppercase.", 100,
      "String with all characters converted to uppercase",
      "\n- Letters become uppercase; digits, punctuation, and most symbols stay unchanged\n"
      "- `UPPER('')` is `''`; if the input is NULL the result is NULL (use `NULL(VARCHAR)`; bare "
      "`NULL` fails inference)\n",
      Examples(DT::VARCHAR)
          .ex("UPPER('hello world')", "'HELLO WORLD'", "HELLO WORLD", "All lowercase to uppercase")
          .ex("UPPER('Mixed Case String')", "'MIXED CASE STRING'", "MIXED CASE STRING",
              "Mixed case to uppercase")
          .ex("UPPER('abc123xyz')", "'ABC123XYZ'", "ABC123XYZ", "Letters and numbers")
          .ex("UPPER('caf\u00e9')", "'CAF\u00c9'", "CAF\u00c9", "Unicode characters")
          .ex("UPPER('123!@#')", "'123!@#'", "123!@#", "Numbers and symbols unchanged")
          .ex("UPPER(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL")
          .done());
}

// Capitalizes each word that white space sets apart and joins the words with single spaces. The
// general form is INITCAP, but DuckDB, Trino and BigQuery have their own texts so that word
// boundaries and blanks follow one rule. A text of spaces alone is returned as it is by these
// three forms and not shortened, because the test for an empty trimmed text comes before any
// splitting.
FunctionConfig title_function() {
  // For '  hello   WORLD ' the DuckDB form trims, splits on \s+ into hello and WORLD, recases them
  // and joins them to 'Hello World'. DuckDB's trim takes off spaces alone, so a leading tab leaves
  // an empty first word: '' is written for it, and the outer trim removes the space that joining
  // puts after it. The BigQuery text needs four backslashes in C++, because its SQL literal
  // resolves escapes once more, where the other two need two.
  FunctionConfig config = case_record(
      "TITLE",
      {{LanguageEnum::SQL, "INITCAP({{ jterm(p('expr')) }})"},
       // BigQuery's INITCAP also starts words after punctuation and keeps runs of blanks: the
       // DuckDB rule, over the text read from its column.
       {LanguageEnum::BIGQUERY,
        "CASE WHEN TRIM({{ jterm(p('expr')) }}, ' ') = '' THEN {{ jterm(p('expr')) }} ELSE "
        "INITCAP(TRIM(REGEXP_REPLACE({{ jterm(p('expr')) }}, '\\\\s+', ' '), ' '), ' ') END"},
       // Trino has no initial-capitals function: the same word-wise computation as DuckDB's.
       {LanguageEnum::TRINO,
        "CASE WHEN {{ jterm(p('expr')) }} IS NULL THEN NULL WHEN length(trim(CAST({{ "
        "jterm(p('expr')) }} AS VARCHAR))) = 0 THEN CAST({{ jterm(p('expr')) }} AS VARCHAR) ELSE "
        "trim(array_join(transform(regexp_split(trim(CAST({{ jterm(p('expr')) }} AS VARCHAR)), "
        "'\\s+'), _tv_lp_w -> CASE WHEN length(_tv_lp_w) = 0 THEN '' ELSE upper(substr(_tv_lp_w, "
        "1, 1)) || "
        "lower(substr(_tv_lp_w, 2)) END), ' ')) END"},
       {LanguageEnum::DUCKDB,
        "CASE WHEN {{ jterm(p('expr')) }} IS NULL THEN NULL WHEN length(trim(CAST({{ "
        "jterm(p('expr')) }} AS VARCHAR))) = 0 THEN CAST({{ jterm(p('expr')) }} AS VARCHAR) ELSE "
        "trim(list_aggr(list_transform(regexp_split_to_array(trim(CAST({{ jterm(p('expr')) }} AS "
        "VARCHAR)), '\\s+'), _tv_lp_w -> CASE WHEN length(_tv_lp_w) = 0 THEN '' ELSE "
        "upper(substr(_tv_lp_w, 1, 1)) || "
        "lower(substr(_tv_lp_w, 2)) END), 'string_agg', ' ')) END"}},
      builder("_sqlg_title", _sqlg_title), std::vector<std::string>{"INITCAP"},
      "Returns the string with the first letter of each whitespace-delimited word in uppercase "
      "and the remaining letters in lowercase.",
      150, "Title-cased string",
      "\n- Whitespace separates words; leading and trailing whitespace are trimmed first, and "
      "words in the result are separated by a single space\n"
      "- Letters are adjusted per word; digits, punctuation, and symbols other than word "
      "boundaries typically remain in place\n"
      "- `TITLE('')` is `''`; if the input is NULL the result is NULL (use `NULL(VARCHAR)`; bare "
      "`NULL` fails inference)\n"
      "- `INITCAP(...)` is an alias for `TITLE(...)` and behaves the same\n",
      Examples(DT::VARCHAR)
          .ex("TITLE('hello world')", "'Hello World'", "Hello World", "Two words")
          .ex("TITLE('HELLO WORLD')", "'Hello World'", "Hello World", "From all caps")
          .ex("INITCAP('mixed CASE text')", "TITLE('mixed CASE text')", "Mixed Case Text",
              "INITCAP alias matches TITLE")
          .ex("TITLE('caf\u00e9 au lait')", "'Caf\u00e9 Au Lait'", "Caf\u00e9 Au Lait",
              "Accented letters")
          .ex("TITLE(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL")
          .done());
  // There are two entries for the same parameter because the counts differ by engine. DuckDB and
  // Trino write the text four times: in the NULL test, the length test, the unchanged result and
  // the split. BigQuery writes it three times, as it has no NULL test: comparing a NULL with ''
  // does not hold, and the ELSE branch passes the NULL through.
  config.argument_writes = {
      {.param = "expr", .times = 4, .languages = {LanguageEnum::DUCKDB, LanguageEnum::TRINO}},
      {.param = "expr", .times = 3, .languages = {LanguageEnum::BIGQUERY}}};
  return config;
}

// --- LPAD, RPAD -------------------------------------------------------------------------------

namespace {

// Builds the record of LPAD or RPAD; the two differ in name, side, display order and the flag
// given to _sqlg_pad. The examples are left unset, and the two public functions add them to the
// result. For BigQuery and Trino the templates take the engine's own call when the padding is a
// written text that is not empty, and a longer form otherwise, since a padding read from a column
// might turn out empty when the query runs.
FunctionConfig pad_record(bool is_left) {
  // The name is spliced into the template texts as well as set as the record's name, so it has to
  // be the SQL name on each of the engines. The word in `side` goes into the documentation alone.
  const std::string fn = is_left ? "LPAD" : "RPAD";
  const std::string side = is_left ? "left" : "right";
  // GREATEST(length, 0) turns a negative length into 0, so LPAD('hello', -1, '-') asks for zero
  // characters and gives ''. In the conditions, is_literal() stands before get_value_str(), so the
  // value is read for a literal only. DuckDB's pad functions take an INTEGER length, hence the
  // cast from BIGINT. The write counts name Trino alone and belong to its longer form, as the
  // short call writes each argument once.
  return FunctionConfig{
      .name = fn,
      .category = Cat::STRING__PADDING_AND_TRIMMING,
      .templates = {{LanguageEnum::SQL, fn + "({{ jterm(p('expr')) }}, {{ jterm(p('length')) }}, "
                                             "{{ jterm(p('pad')) }})"},
                    {LanguageEnum::DUCKDB,
                     fn + "({{ jterm(p('expr')) }}, CAST({{ jterm(p('length')) }} AS {{ "
                          "get_data_type_string('INT', language) }}), {{ jterm(p('pad')) }})"},
                    // BigQuery refuses a negative length when the query runs, where DuckDB gives
                    // ''; its GREATEST keeps a NULL length NULL. An empty fill is refused when
                    // no fill is needed, where DuckDB cuts the text.
                    {LanguageEnum::BIGQUERY,
                     "{%- if p('pad').is_literal() and p('pad').get_value_str() != '' -%}" + fn +
                         "({{ jterm(p('expr')) }}, GREATEST({{ jterm(p('length')) }}, 0), {{ "
                         "jterm(p('pad')) }}){%- else -%}" +
                         bigquery_pad_form(fn, "{{ jterm(p('expr')) }}", "{{ jterm(p('length')) }}",
                                           "{{ jterm(p('pad')) }}") +
                         "{%- endif -%}"},
                    // Trino refuses a negative length and any empty fill when the query runs.
                    {LanguageEnum::TRINO,
                     "{%- if p('pad').is_literal() and p('pad').get_value_str() != '' -%}" + fn +
                         "({{ jterm(p('expr')) }}, GREATEST({{ jterm(p('length')) }}, 0), {{ "
                         "jterm(p('pad')) }}){%- else -%}" +
                         _placeholder_template(trino_pad_form(fn), {"expr", "length", "pad"}) +
                         "{%- endif -%}"}},
      .positions = std::vector<std::string>{"expr", "length", "pad"},
      .eval_strategy = full(3),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::BIGINT, DT::VARCHAR, DT::VARCHAR}}),
      .sqlglot_builder =
          is_left
              ? sqlg::sqlglot_builder("lpad_function.<locals>._sqlg",
                                      [](const sqlg::SqlgBuild& b) { return _sqlg_pad(b, true); })
              : sqlg::sqlglot_builder("rpad_function.<locals>._sqlg",
                                      [](const sqlg::SqlgBuild& b) { return _sqlg_pad(b, false); }),
      .doc = doc("Returns the string padded on the " + side +
                     " to a specified length with a padding string.",
                 is_left ? 400 : 500,
                 {DocParam("string", "VARCHAR", "String to pad"),
                  DocParam("length", "BIGINT", "Target length for the result"),
                  DocParam("padding", "VARCHAR", "String to use for padding")},
                 DocReturn("VARCHAR", "String padded on the " + side + " to the specified length"),
                 "\n- If the input is already longer than the target length, the result is "
                 "truncated on the right\n"
                 "- The padding string is repeated as needed; if it is longer than the gap, only "
                 "the required portion is used\n"
                 "- If any argument is NULL, the result is NULL (use `NULL(VARCHAR)` / "
                 "`NULL(BIGINT)`; bare `NULL` fails inference)\n"),
      .argument_writes = {{.param = "expr", .times = 3, .languages = {LanguageEnum::TRINO}},
                          {.param = "length", .times = 3, .languages = {LanguageEnum::TRINO}},
                          {.param = "pad", .times = 2, .languages = {LanguageEnum::TRINO}}},
  };
}

} // namespace

// Adds the examples to the shared record. The length is that of the whole result and not of the
// padding: for 'AB', 6 and 'XY' four characters are missing, so XY is written twice before AB.
// When the text is already too long, it is cut at its right end even though the padding goes to
// the left: 'hello' with length 3 gives 'hel'.
FunctionConfig lpad_function() {
  FunctionConfig f = pad_record(true);
  f.examples = Examples(DT::VARCHAR)
                   .ex("LPAD('hello', 10, '-')", "'-----hello'", "-----hello", "Pad with dashes")
                   .ex("LPAD('123', 7, '0')", "'0000123'", "0000123", "Zero padding")
                   .ex("LPAD('AB', 6, 'XY')", "'XYXYAB'", "XYXYAB", "Multi-character padding")
                   .ex("LPAD('hello', 3, '-')", "'hel'", "hel", "Truncation when too long")
                   .ex("LPAD('test', 4, ' ')", "'test'", "test", "No padding needed")
                   .ex("LPAD(NULL(VARCHAR), 5, 'x')", "NULL", nullptr, "NULL string yields NULL")
                   .done();
  return f;
}

// The counterpart of lpad_function, with the padding at the end: 'AB', 6 and 'XY' give 'ABXYXY'.
// Cutting works the same way in both, so 'hello' with length 3 is 'hel' here too. The NULL example
// uses the padding argument where LPAD uses the text, so that between them the two lists show that
// a NULL in either place makes the result NULL.
FunctionConfig rpad_function() {
  FunctionConfig f = pad_record(false);
  f.examples = Examples(DT::VARCHAR)
                   .ex("RPAD('hello', 10, '-')", "'hello-----'", "hello-----", "Pad with dashes")
                   .ex("RPAD('123', 7, '0')", "'1230000'", "1230000", "Zero padding")
                   .ex("RPAD('AB', 6, 'XY')", "'ABXYXY'", "ABXYXY", "Multi-character padding")
                   .ex("RPAD('hello', 3, '-')", "'hel'", "hel", "Truncation when too long")
                   .ex("RPAD('test', 4, ' ')", "'test'", "test", "No padding needed")
                   .ex("RPAD('a', 4, NULL(VARCHAR))", "NULL", nullptr, "NULL pad yields NULL")
                   .done();
  return f;
}

// --- TRIM, LTRIM, RTRIM -------------------------------------------------------------------------

FunctionConfig trim_function() {
  // Trims both ends. The second argument is a set of characters and not a text to match:
  // 'xyhelloyx' with 'xy' gives 'hello', because each outer character is removed as long as it is
  // in the set, in whatever order. Trimming stops at the first character outside the set, so the
  // inner blanks of '  mixed   spaces  ' stay. The CHR(10) example covers the line feed that the
  // default set contains.
  return trim_record(
      {"TRIM", nullptr, "BOTH", 100, "Returns the string with whitespace from both ends removed.",
       "Characters to remove from both ends (optional; default trims whitespace)",
       "String with leading and trailing whitespace removed",
       "\n- Removes leading and trailing whitespace (spaces, tabs, line breaks, and similar) when "
       "`characters` is omitted\n"
       "- With `characters`, removes any leading or trailing code points that appear in that "
       "string (order in `characters` does not matter)\n"
       "- Whitespace inside the string is left unchanged\n"
       "- `TRIM('')` is `''`; if the input is NULL the result is NULL (use `NULL(VARCHAR)`; bare "
       "`NULL` fails inference)\n"},
      sqlg::sqlglot_builder("trim_function.<locals>._sqlg",
                            [](const sqlg::SqlgBuild& b) { return _sqlg_trim(b, ""); }),
      Examples(DT::VARCHAR)
          .ex("TRIM('  hello  ')", "'hello'", "hello", "Trim both ends")
          .ex("TRIM('\tworld\t')", "'world'", "world", "Trim tabs")
          .ex("TRIM('  mixed   spaces  ')", "'mixed   spaces'", "mixed   spaces", "Only trim ends")
          .ex("TRIM('no trim needed')", "'no trim needed'", "no trim needed",
              "No whitespace to trim")
          .ex("TRIM(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL")
          .ex("TRIM(CONCAT(CHR(10), 'hello', CHR(10)))", "'hello'", "hello",
              "Line breaks at both ends")
          .ex("TRIM('xxhelloxx', 'x')", "'hello'", "hello", "Trim custom characters")
          .done());
}

// Trims the start alone. LEADING goes into the Trino text and "leading" into the syntax-tree
// builder, and both have to name the same end. The expected results keep their trailing blanks, as
// in 'hello  ', which is what tells this function apart from TRIM in the examples.
FunctionConfig ltrim_function() {
  return trim_record(
      {"LTRIM", "leading", "LEADING", 200,
       "Returns the string with whitespace from the left (beginning) removed.",
       "Characters to remove from the start (optional; default trims whitespace)",
       "String with leading whitespace removed",
       "\n- Removes leading whitespace only (spaces, tabs, line breaks, and similar) when "
       "`characters` is omitted\n"
       "- With `characters`, removes leading code points that appear in that string\n"
       "- Trailing and internal whitespace are unchanged\n"
       "- `LTRIM('')` is `''`; if the input is NULL the result is NULL (use `NULL(VARCHAR)`; bare "
       "`NULL` fails inference)\n"},
      sqlg::sqlglot_builder("ltrim_function.<locals>._sqlg",
                            [](const sqlg::SqlgBuild& b) { return _sqlg_trim(b, "leading"); }),
      Examples(DT::VARCHAR)
          .ex("LTRIM('  hello  ')", "'hello  '", "hello  ", "Trim left only")
          .ex("LTRIM('\tworld  ')", "'world  '", "world  ", "Trim tab from left")
          .ex("LTRIM('  mixed   spaces  ')", "'mixed   spaces  '", "mixed   spaces  ",
              "Only left trim")
          .ex("LTRIM('no trim needed')", "'no trim needed'", "no trim needed", "No left whitespace")
          .ex("LTRIM(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL")
          .ex("LTRIM('xxhello', 'x')", "'hello'", "hello", "Trim custom characters")
          .done());
}

// Trims the end alone, with TRAILING for the Trino text and "trailing" for the syntax-tree
// builder. The leading blanks in the expected results, as in '  hello', are significant: they show
// that the start is left as it was.
FunctionConfig rtrim_function() {
  return trim_record(
      {"RTRIM", "trailing", "TRAILING", 300,
       "Returns the string with whitespace from the right (end) removed.",
       "Characters to remove from the end (optional; default trims whitespace)",
       "String with trailing whitespace removed",
       "\n- Removes trailing whitespace only (spaces, tabs, line breaks, and similar) when "
       "`characters` is omitted\n"
       "- With `characters`, removes trailing code points that appear in that string\n"
       "- Leading and internal whitespace are unchanged\n"
       "- `RTRIM('')` is `''`; if the input is NULL the result is NULL (use `NULL(VARCHAR)`; bare "
       "`NULL` fails inference)\n"},
      sqlg::sqlglot_builder("rtrim_function.<locals>._sqlg",
                            [](const sqlg::SqlgBuild& b) { return _sqlg_trim(b, "trailing"); }),
      Examples(DT::VARCHAR)
          .ex("RTRIM('  hello  ')", "'  hello'", "  hello", "Trim right only")
          .ex("RTRIM('  world\t')", "'  world'", "  world", "Trim tab from right")
          .ex("RTRIM('  mixed   spaces  ')", "'  mixed   spaces'", "  mixed   spaces",
              "Only right trim")
          .ex("RTRIM('no trim needed')", "'no trim needed'", "no trim needed",
              "No right whitespace")
          .ex("RTRIM(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL")
          .ex("RTRIM('helloxx', 'x')", "'hello'", "hello", "Trim custom characters")
          .done());
}

// --- LUHN_CHECK -----------------------------------------------------------------------------

FunctionConfig lhun_check_function() {
  // The allowlist limits the function to Trino. Trino's LUHN_CHECK takes a string of digits, so
  // its template first removes everything else: 4532-0151-1283-0366 is checked as
  // 4532015112830366. As an example of the checksum, in 79927398713 every second digit from the
  // right is doubled, with 9 subtracted from results above 9; the sum is 70, which 10 divides, so
  // the result is TRUE. With a last digit of 0 the sum is 67 and the result is FALSE.
  return FunctionConfig{
      .name = "LUHN_CHECK",
      .category = Cat::STRING__VALIDATION_STRING,
      .templates = {{LanguageEnum::SQL, "LUHN_CHECK({{ jterm(p('expr')) }})"},
                    {LanguageEnum::TRINO,
                     "LUHN_CHECK(REGEXP_REPLACE({{ jterm(p('expr')) }}, '[^0-9]', ''))"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::BOOLEAN}}),
      .sqlglot_builder = builder("_sqlg_luhn_check", _sqlg_luhn_check),
      .allowlist = std::vector<std::string>{"TRINO"},
      .doc = doc("Returns TRUE if a string passes the Luhn algorithm (modulus 10 checksum).", 100,
                 {DocParam("string", "VARCHAR", "String of digits to validate")},
                 DocReturn("BOOLEAN", "TRUE if the string passes the Luhn check, FALSE otherwise"),
                 "\n- Commonly used for validating credit card numbers\n"
                 "- Non-digit characters (spaces, hyphens) are typically ignored\n"
                 "- Also known as mod 10 algorithm\n"
                 "- Returns FALSE for invalid input\n"),
      .examples =
          Examples(DT::BOOLEAN)
              .ex("LUHN_CHECK('4532015112830366')", "TRUE", "true", "Valid Visa card number")
              .ex("LUHN_CHECK('6011514433546201')", "TRUE", "true", "Valid Discover card")
              .ex("LUHN_CHECK('1234567890123456')", "FALSE", "false", "Invalid card number")
              .ex("LUHN_CHECK('79927398713')", "TRUE", "true", "Valid Luhn number")
              .ex("LUHN_CHECK('79927398710')", "FALSE", "false", "Invalid Luhn number")
              .ex("LUHN_CHECK('4532-0151-1283-0366')", "TRUE", "true", "Valid with separators")
              .done(),
  };
}

// --- POSITION, STRPOS, STARTS_WITH, ENDS_WITH --------------------------------------------------

namespace {

// A ready bullet line shared by several notes. It begins with a dash and ends with a line break,
// so the text before it has to end with a line break as well, or two bullets would run together.
// As it is a const char*, it can be appended to a std::string but not to a literal; that is why
// the notes of POSITION and SPLIT begin with std::string(...).
const char* const kNullVarcharNote =
    "- If either argument is NULL the result is NULL (use `NULL(VARCHAR)`; bare `NULL` fails "
    "inference)\n";

// Shared frame of POSITION, STRPOS, STARTS_WITH and ENDS_WITH. Signatures, positions and
// documentation come in finished, since the functions differ in the number of arguments and in the
// result type. Operator links, the formatting function and write counts are not among the
// parameters; a caller that needs them sets them on the returned record.
FunctionConfig search_record(const char* name, std::vector<dm::FunctionTemplate> templates,
                             std::vector<std::string> positions, Signatures signatures,
                             Value sqlg_builder, dm::FunctionDocPtr function_doc, Value examples) {
  // The size has to be read before the record is built. Members are initialized in order, and
  // `positions` is moved into the record before eval_strategy is computed, so asking the vector
  // for its size at that point would read a moved-from object, most likely 0, and leave the
  // parameters without strategies. STRPOS gets 3 here, the other callers 2.
  const std::size_t n = positions.size();
  return FunctionConfig{
      .name = name,
      .category = Cat::STRING__SEARCH_STRING,
      .templates = std::move(templates),
      .positions = std::move(positions),
      .eval_strategy = full(n),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = std::move(sqlg_builder),
      .doc = std::move(function_doc),
      .examples = std::move(examples),
  };
}

} // namespace

// Describes the spelling with the keyword IN, which is not an ordinary argument list and so is
// catalogued as an operator beside the function of the same name. It refers to that function
// through `linked_functions`, and position_function refers back with POSITION_OP. The result
// counts from 1, which leaves 0 free to mean that nothing was found; an empty search text is found
// at 1.
OperatorConfig position_operator() {
  return OperatorConfig{
      .name = "POSITION_OP",
      .display_name = "POSITION : locate substring",
      .category = Cat::STRING__SEARCH_STRING,
      .doc = OperatorDoc::create({
          .description =
              "Returns the 1-based index of the first occurrence of a substring within a string.",
          .display_order = 200,
          .text_diagram = "POSITION(search IN string)  \u00b7  string.POSITION(search)",
          .railroad_diagram = _rr_position_in(),
          .notes = "\n- Returns **0** when the substring does not occur; **1** when an empty "
                   "substring is searched\n"
                   "- Search is case-sensitive\n"
                   "- If either value is NULL the result is NULL (use `NULL(VARCHAR)`; bare "
                   "`NULL` fails inference)\n"
                   "- For the same search spelled as a two-argument function, see **Related "
                   "functions** (`STRPOS`)\n",
      }),
      .examples =
          Examples(DT::BIGINT)
              .label("POSITION ... IN ...")
              .ex("POSITION('World' IN 'Hello World')", "7", "7", "Match at position 7")
              .ex("POSITION('o' IN 'Hello World')", "5", "5", "First `o` only")
              .ex("POSITION('Hello' IN 'Hello World')", "1", "1", "Match at the start")
              .label("Chained .POSITION(...)")
              .ex("'Hello World'.POSITION('World')", "7", "7",
                  "Same search with the substring as the method argument")
              .label("Edge cases")
              .ex("POSITION('xyz' IN 'Hello World')", "0", "0", "Not found \u2192 0")
              .ex("POSITION('' IN 'abc')", "1", "1", "Empty needle \u2192 1")
              .ex("POSITION('x' IN NULL(VARCHAR))", "NULL", nullptr, "NULL haystack \u2192 NULL")
              .done(),
      .linked_functions = std::vector<std::string>{"POSITION"},
  };
}

// The order of arguments needs care here. `positions` lists the text first and the searched part
// second, while the SQL form writes POSITION(search IN expr), and the documentation follows that
// spoken order. BigQuery has no POSITION ... IN, so its template calls STRPOS(expr, search), which
// takes the text first. Swapping the two would still type-check, as both are VARCHAR, and would
// give wrong positions.
FunctionConfig position_function() {
  FunctionConfig f = search_record(
      "POSITION",
      {{LanguageEnum::SQL, "POSITION({{ jterm(p('search')) }} IN {{ jterm(p('expr')) }})"},
       {LanguageEnum::BIGQUERY, "STRPOS({{ jterm(p('expr')) }}, {{ jterm(p('search')) }})"}},
      {"expr", "search"}, sigs({{DT::VARCHAR, DT::VARCHAR, DT::BIGINT}}),
      builder("_sqlg_position", _sqlg_position),
      doc("Returns the position of the first occurrence of a substring within a string.", 200,
          {DocParam("substring", "VARCHAR", "Substring to search for"),
           DocParam("string", "VARCHAR", "String to search in")},
          DocReturn("BIGINT", "Position of first occurrence (1-indexed), or 0 if not found"),
          std::string("\n- Position is 1-indexed (first character is position 1)\n"
                      "- Returns 0 if substring is not found\n"
                      "- An empty substring is treated as found at position 1\n"
                      "- Case-sensitive search\n") +
              kNullVarcharNote,
          {dm::Tag::SKIP_HOMEPAGE}),
      Examples(DT::BIGINT)
          .label("POSITION(...)")
          .ex("POSITION('World' IN 'Hello World')", "7", "7", "`POSITION(search IN string)` form")
          .ex("POSITION('o' IN 'Hello World')", "5", "5", "First occurrence only")
          .label(".POSITION(...) \u2014 chained")
          .ex("'Hello World'.POSITION('World')", "7", "7", "Chained on the haystack")
          .label("Edge cases")
          .ex("POSITION('xyz' IN 'Hello World')", "0", "0", "Not found returns 0")
          .ex("POSITION('ABC' IN 'ABCABC')", "1", "1", "Found at beginning")
          .ex("POSITION('' IN 'abc')", "1", "1", "Empty substring at start")
          .ex("POSITION('x' IN NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL")
          .done());
  // These three fields are set afterwards because search_record has no parameters for them: among
  // its callers, POSITION alone has an operator form.
  f.formatting_function = format::format_position();
  f.has_operator_form = true;
  // Has to match the name given in position_operator and in its catalogue entry; that record
  // points back here with "POSITION".
  f.linked_operators = {"POSITION_OP"};
  return f;
}

// Finds the first or the N-th occurrence. The general template passes `instance` on as a third
// argument when it is given. DuckDB's STRPOS takes two arguments, so with an instance its template
// lists all start positions, keeps those where the text matches and picks the N-th. The explicit
// NULL test is needed because the COALESCE that turns "no such occurrence" into 0 would also turn
// a NULL argument into 0.
FunctionConfig strpos_function() {
  // For 'Hello Hello World' and 'Hello' the lengths are 17 and 5, so generate_series, which
  // includes its end, runs from 1 to 13. The filter keeps [1, 7]; instance 2 gives 7, and instance
  // 3 finds no element and becomes 0. Each position is tested by itself, so matches may overlap:
  // 'aa' in 'aaa' is found at 1 and at 2. A search text longer than the string leaves the series
  // empty and gives 0.
  FunctionConfig config = search_record(
      "STRPOS",
      {{LanguageEnum::SQL, "STRPOS({{ jterm(p('expr')) }}, {{ jterm(p('search')) }}{% if "
                           "ne(p('instance')) %}, {{ jterm(p('instance')) }}{% endif %})"},
       {LanguageEnum::DUCKDB,
        "{% if ne(p('instance')) %}CASE WHEN {{ jterm(p('expr')) }} IS NULL OR {{ "
        "jterm(p('search')) }} IS NULL OR {{ jterm(p('instance')) }} IS NULL THEN NULL ELSE "
        "coalesce(list_extract(list_filter(generate_series(1, CAST(length({{ jterm(p('expr')) }}) "
        "- length({{ jterm(p('search')) }}) + 1 AS INTEGER)), _tv_lp_i -> substring({{ "
        "jterm(p('expr')) "
        "}}, _tv_lp_i, length({{ jterm(p('search')) }})) = {{ jterm(p('search')) }}), {{ "
        "jterm(p('instance')) }}), 0) END{% else %}STRPOS({{ jterm(p('expr')) }}, {{ "
        "jterm(p('search')) }}){% endif %}"}},
      {"expr", "search", "instance"},
      sigs({{DT::VARCHAR, DT::VARCHAR, DT::BIGINT, DT::BIGINT},
            {DT::VARCHAR, DT::VARCHAR, DT::EMPTY, DT::BIGINT}}),
      builder("_sqlg_strpos", _sqlg_strpos),
      doc("Returns the position of a substring within a string, optionally finding the N-th "
          "occurrence.",
          300,
          {DocParam("string", "VARCHAR", "String to search in"),
           DocParam("substring", "VARCHAR", "Substring to find"),
           DocParam("occurrence", "BIGINT",
                    "Which occurrence to find (1 for first, 2 for second, etc.) - optional", true)},
          DocReturn("BIGINT", "Position of the substring (1-indexed), or 0 if not found"),
          "\n- Position is 1-indexed\n"
          "- Returns 0 if substring not found\n"
          "- Case-sensitive search\n"
          "- Optional `occurrence` finds the N-th match; same semantics on every SQL backend\n"
          "- If any argument is NULL the result is NULL (use `NULL(VARCHAR)` / `NULL(BIGINT)`; "
          "bare `NULL` fails inference)\n"
          "- See also: POSITION\n"),
      Examples(DT::BIGINT)
          .ex("STRPOS('Hello World', 'World')", "7", "7", "Basic search")
          .ex("STRPOS('Hello Hello World', 'Hello')", "1", "1", "First occurrence")
          .ex("STRPOS('Hello Hello World', 'Hello', 1)", "1", "1", "Explicit first occurrence")
          .ex("STRPOS('Hello Hello World', 'Hello', 2)", "7", "7", "Second occurrence")
          .ex("STRPOS('ABCABCABC', 'ABC', 3)", "7", "7", "Third occurrence")
          .ex("STRPOS('test', 'xyz')", "0", "0", "Not found")
          .ex("STRPOS(NULL(VARCHAR), 'a')", "NULL", nullptr, "NULL yields NULL")
          .done());
  // The counts follow the N-th occurrence branch of the DuckDB text. The string appears in the
  // NULL test, the length and the substring, 3 times; the instance in the NULL test and the pick,
  // twice; the search text in the NULL test, both lengths and the comparison, 4 times. DataFusion
  // is listed with the same numbers. The branch without an instance writes the string and the
  // search text once each.
  config.argument_writes = {
      {.param = "expr",
       .times = 3,
       .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}},
      {.param = "instance",
       .times = 2,
       .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}},
      {.param = "search",
       .times = 4,
       .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}}};
  return config;
}

namespace {

// Writes the documentation shared by STARTS_WITH and ENDS_WITH from two words, a verb and a noun:
// "starts" and "prefix", or "ends" and "suffix". The noun also becomes the public name of the
// second parameter. It must not be empty and has to begin with a lower-case ASCII letter, because
// its first letter is turned into a capital by arithmetic: p is 112, minus 97 plus 65 gives 80,
// which is P, so the text reads "Prefix to look for".
dm::FunctionDocPtr affix_doc(std::string_view which, std::string_view affix, std::int64_t order) {
  // The views are copied into strings because a std::string_view cannot be joined with + in the
  // sentences below.
  const std::string a(affix);
  const std::string w(which);
  // The notes are one long concatenation in which each + has a std::string on its left side, which
  // is what allows literals and the const char* constant at the end to be appended. Comparing the
  // noun with "prefix" selects "start"; any other noun selects "end", so a third kind of affix
  // would need a case of its own.
  return doc("Returns TRUE if a string " + w + " with a specified " + a + ".", order,
             {DocParam("string", "VARCHAR", "String to check"),
              DocParam(a, "VARCHAR",
                       std::string(1, static_cast<char>(a[0] - 'a' + 'A')) + a.substr(1) +
                           " to look for")},
             DocReturn("BOOLEAN", "TRUE if string " + w + " with " + a + ", FALSE otherwise"),
             "\n- Case-sensitive comparison\n"
             "- Returns FALSE if " +
                 a + " is longer than string\n" + "- Returns TRUE if string and " + a +
                 " are identical\n" + "- An empty " + a + " is contained at the " +
                 (a == "prefix" ? "start" : "end") +
                 " of every string (including `''`); a non-empty " + a + " never matches `''`\n" +
                 kNullVarcharNote);
}

} // namespace

// The engines share the name and the order of arguments, so one template is enough, and it writes
// each argument once. An empty prefix matches any string that is not NULL, and a prefix longer
// than the string never matches: 'test' does not start with 'testing'. `search` is the template
// name of what the documentation calls prefix.
FunctionConfig starts_with_function() {
  return search_record(
      "STARTS_WITH",
      {{LanguageEnum::SQL, "STARTS_WITH({{ jterm(p('expr')) }}, {{ jterm(p('search')) }})"}},
      {"expr", "search"}, sigs({{DT::VARCHAR, DT::VARCHAR, DT::BOOLEAN}}),
      builder("_sqlg_starts_with", _sqlg_starts_with), affix_doc("starts", "prefix", 100),
      Examples(DT::BOOLEAN)
          .ex("STARTS_WITH('Hello World', 'Hello')", "TRUE", "true", "Starts with prefix")
          .ex("STARTS_WITH('Hello World', 'hello')", "FALSE", "false", "Case-sensitive")
          .ex("STARTS_WITH('Hello World', 'World')", "FALSE", "false", "Middle of string")
          .ex("STARTS_WITH('test', 'test')", "TRUE", "true", "Exact match")
          .ex("STARTS_WITH('test', 'testing')", "FALSE", "false", "Prefix longer than string")
          .ex("STARTS_WITH('\u20ac100', '\u20ac')", "TRUE", "true", "Unicode prefix")
          .ex("STARTS_WITH('abc', '')", "TRUE", "true", "Empty prefix matches")
          .ex("STARTS_WITH(NULL(VARCHAR), 'x')", "NULL", nullptr, "NULL yields NULL")
          .done());
}

// The counterpart of starts_with_function for the end of the string, built through the same two
// helpers with "ends" and "suffix". The example pair 'ting' and 'testing' shows that the arguments
// cannot be swapped: the second is looked for at the end of the first, and a suffix longer than
// the string gives FALSE. Unlike STARTS_WITH, the record then gets write counts for Trino, so it
// is kept in a variable before it is returned.
FunctionConfig ends_with_function() {
  FunctionConfig config = search_record(
      "ENDS_WITH",
      {{LanguageEnum::SQL, "ENDS_WITH({{ jterm(p('expr')) }}, {{ jterm(p('search')) }})"}},
      {"expr", "search"}, sigs({{DT::VARCHAR, DT::VARCHAR, DT::BOOLEAN}}),
      builder("_sqlg_ends_with", _sqlg_ends_with), affix_doc("ends", "suffix", 150),
      Examples(DT::BOOLEAN)
          .ex("ENDS_WITH('Hello World', 'World')", "TRUE", "true", "Ends with suffix")
          .ex("ENDS_WITH('Hello World', 'world')", "FALSE", "false", "Case-sensitive")
          .ex("ENDS_WITH('test', 'test')", "TRUE", "true", "Exact match")
          .ex("ENDS_WITH('ting', 'testing')", "FALSE", "false", "Suffix longer than string")
          .ex("ENDS_WITH('100\u20ac', '\u20ac')", "TRUE", "true", "Unicode suffix")
          .ex("ENDS_WITH('abc', '')", "TRUE", "true", "Empty suffix matches")
          .ex("ENDS_WITH('', 'abc')", "FALSE", "false", "Non-empty suffix on empty string")
          .ex("ENDS_WITH('x', NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL")
          .done());
  config.argument_writes = {
      {.param = "expr", .times = 4, .languages = {shared::LanguageEnum::TRINO}},
      {.param = "search", .times = 5, .languages = {shared::LanguageEnum::TRINO}}};
  return config;
}

// --- SPLIT, SPLIT_PART ------------------------------------------------------------------------

FunctionConfig split_function() {
  // The limit caps the array, and its last element keeps the unsplit rest. In DataFusion 'a-b-c-d'
  // with limit 3 is split into four parts; the first 2 are kept, and parts 3 to 4 are joined again
  // with the delimiter, which gives a, b and 'c-d'. Limit 1 has its own branch, since there are no
  // parts to keep before the rest. A limit below 1 gives NULL. The empty string is handled apart
  // so that it yields one empty element. Trino caps the limit at 2147483647, the largest INTEGER.
  return FunctionConfig{
      .name = "SPLIT",
      .category = Cat::STRING__EXTRACTION_STRING,
      .templates =
          {{LanguageEnum::SQL, "SPLIT({{ jterm(p('expr')) }}, {{ jterm(p('delimiter')) }}{% if "
                               "ne(p('limit')) %}, {{ jterm(p('limit')) }}{% endif %})"},
           // Trino's SPLIT stops the query at a limit below 1 (NULL here) and at one past the
           // INTEGER range, which caps nothing.
           {LanguageEnum::TRINO,
            "{% if ne(p('limit')) %}CASE WHEN {{ jterm(p('limit')) }} < 1 THEN NULL ELSE SPLIT({{ "
            "jterm(p('expr')) }}, {{ jterm(p('delimiter')) }}, LEAST({{ jterm(p('limit')) }}, "
            "2147483647)) END{% else %}SPLIT({{ jterm(p('expr')) }}, {{ jterm(p('delimiter')) "
            "}}){% endif %}"},
           {LanguageEnum::DUCKDB,
            "{% if ne(p('limit')) %}" +
                split_template_stop(_placeholder_template(duckdb_split_capped_form("_tv_lp_x"),
                                                          {"expr", "delimiter", "limit"}),
                                    _SPLIT_EMPTY_DELIMITER) +
                "{% else %}" +
                split_template_stop(
                    _placeholder_template(duckdb_split_form(), {"expr", "delimiter"}),
                    _SPLIT_EMPTY_DELIMITER) +
                "{% endif %}"},
           {LanguageEnum::BIGQUERY,
            split_template_stop(_placeholder_template(bigquery_split_form(), {"expr", "delimiter"}),
                                _SPLIT_EMPTY_DELIMITER)},
           {LanguageEnum::DATAFUSION,
            "{% if ne(p('limit')) %}(SELECT CASE WHEN {{ jterm(p('limit')) }} IS NULL OR _parts IS "
            "NULL OR {{ jterm(p('limit')) }} < 1 THEN NULL "
            "WHEN array_length(_parts) <= {{ jterm(p('limit')) }} THEN _parts WHEN {{ "
            "jterm(p('limit')) }} = 1 THEN make_array(array_to_string(_parts, {{ "
            "jterm(p('delimiter')) }})) ELSE array_concat(array_slice(_parts, 1, CAST({{ "
            "jterm(p('limit')) }} - 1 AS INT)), make_array(array_to_string(array_slice(_parts, "
            "CAST({{ jterm(p('limit')) }} AS INT), CAST(array_length(_parts) AS INT)), {{ "
            "jterm(p('delimiter')) }}))) END FROM (SELECT CASE WHEN {{ jterm(p('expr')) }} IS NULL "
            "THEN NULL WHEN {{ jterm(p('expr')) }} = '' THEN make_array('') ELSE "
            "string_to_array({{ jterm(p('expr')) }}, {{ jterm(p('delimiter')) }}) END AS "
            "_parts)){% else %}CASE WHEN {{ jterm(p('expr')) }} IS NULL THEN NULL WHEN {{ "
            "jterm(p('expr')) }} = '' THEN make_array('') ELSE string_to_array({{ "
            "jterm(p('expr')) }}, {{ jterm(p('delimiter')) }}) END{% endif %}"}},
      .positions = std::vector<std::string>{"expr", "delimiter", "limit"},
      .eval_strategy = full(3),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::VARCHAR, DT::BIGINT, DT::ARRAYVARCHAR},
                          {DT::VARCHAR, DT::VARCHAR, DT::EMPTY, DT::ARRAYVARCHAR}}),
      .sqlglot_builder = builder("_sqlg_split", _sqlg_split),
      .doc = doc("Returns an array of substrings from a string split by a delimiter.", 200,
                 {DocParam("string", "VARCHAR", "String to split"),
                  DocParam("delimiter", "VARCHAR", "Delimiter to split on"),
                  DocParam("limit", "BIGINT",
                           "Maximum size of the result array (optional); the last element holds "
                           "the remainder",
                           true)},
                 DocReturn("ARRAYVARCHAR", "Array of substrings"),
                 std::string("\n- If the delimiter does not appear, the result is a one-element "
                             "array containing the original string\n"
                             "- Empty segments between delimiters appear as empty strings in the "
                             "result\n"
                             "- Splitting `''` with a non-empty delimiter yields `ARRAY['']`\n"
                             "- An empty delimiter is invalid and fails when the query runs\n") +
                     kNullVarcharNote +
                     "- Optional `limit` caps the result array size (last element keeps the "
                     "unsplit remainder); same semantics on every SQL backend\n"
                     "- A `limit` below 1 caps nothing and gives NULL\n"),
      .examples = Examples(DT::ARRAYVARCHAR)
                      .ex("SPLIT('apple,banana,cherry', ',')", "ARRAY['apple', 'banana', 'cherry']",
                          "[apple, banana, cherry]", "Basic split")
                      .ex("SPLIT('one-two-three', '-')", "ARRAY['one', 'two', 'three']",
                          "[one, two, three]", "Dash delimiter")
                      .ex("SPLIT('hello world', ' ')", "ARRAY['hello', 'world']", "[hello, world]",
                          "Space delimiter")
                      .ex("SPLIT('no delimiter', ',')", "ARRAY['no delimiter']", "[no delimiter]",
                          "No delimiter found")
                      .ex("SPLIT('', ',')", "ARRAY['']", "[(empty)]", "Empty input string")
                      .ex("SPLIT(NULL(VARCHAR), ',')", "NULL", nullptr, "NULL yields NULL")
                      .ex("SPLIT('a-b-c-d', '-', 3)", "ARRAY['a', 'b', 'c-d']", "[a, b, c-d]",
                          "With limit (max array size)")
                      .done(),
      .argument_writes =
          // The serving runtime's separator of the join that applies the limit must be a
          // constant; DuckDB reads the delimiter from its column.
      {{.param = "delimiter",
        .times = 9,
        .languages = {shared::LanguageEnum::DATAFUSION},
        .constant = true},
       {.param = "delimiter", .times = 7, .languages = {shared::LanguageEnum::DUCKDB}},
       {.param = "expr",
        .times = 21,
        .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}},
       {.param = "limit", .times = 7, .languages = {shared::LanguageEnum::DUCKDB}},
       {.param = "limit", .times = 6, .languages = {shared::LanguageEnum::DATAFUSION}},
       {.param = "limit", .times = 2, .languages = {shared::LanguageEnum::TRINO}},
       {.param = "expr", .times = 2, .languages = {shared::LanguageEnum::BIGQUERY}},
       {.param = "delimiter", .times = 2, .languages = {shared::LanguageEnum::BIGQUERY}}},
  };
}

// Picks one part by its number, counted from 1. In Trino, '2024-01-15' splits into three parts:
// index 2 gives '01', index -1 counts from the end and gives '15', and 99 finds nothing, so
// ELEMENT_AT returns NULL and COALESCE makes it ''. ELEMENT_AT refuses index 0, so NULLIF turns a
// 0 into NULL first, and that also ends as ''. The arguments appear twice each, in the NULL test
// and in the split, as the write counts say.
FunctionConfig split_part_function() {
  // BigQuery's form names its arguments split_s, split_d and split_k through one-element UNNESTs
  // and works with the names from then on. The checks run in order: any NULL gives NULL, an empty
  // delimiter stops the query, and then the part is read. SAFE_ORDINAL counts from 1 and gives
  // NULL outside the array, including for 0, and COALESCE makes that ''. For a negative index the
  // array is reversed and the sign flipped, so -1 reads element 1 of the reversed parts, the last
  // one.
  return FunctionConfig{
      .name = "SPLIT_PART",
      .category = Cat::STRING__EXTRACTION_STRING,
      .templates =
          {{LanguageEnum::SQL, "SPLIT_PART({{ jterm(p('expr')) }}, {{ "
                               "jterm(p('delimiter')) }}, {{ jterm(p('index')) }})"},
           {LanguageEnum::DUCKDB,
            split_template_stop(
                _placeholder_template(duckdb_split_part_form(), {"expr", "delimiter", "index"}),
                _SPLIT_PART_EMPTY_DELIMITER)},
           // Trino's own SPLIT_PART refuses an index below 1 and gives NULL past the last
           // part: the part is read from the split text, from the end for a negative index, ''
           // past either end or for 0. The NULL test keeps a NULL input NULL, which the COALESCE
           // alone would turn into ''.
           {LanguageEnum::TRINO,
            "CASE WHEN {{ jterm(p('expr')) }} IS NULL OR {{ jterm(p('delimiter')) }} IS "
            "NULL OR {{ jterm(p('index')) }} IS NULL THEN NULL ELSE COALESCE(ELEMENT_AT(SPLIT({{ "
            "jterm(p('expr')) }}, {{ jterm(p('delimiter')) }}), NULLIF({{ jterm(p('index')) }}, "
            "0)), '') END"},
           // A part past either end is '', a negative index counts from the end, and
           // each argument is computed once (a one-row join).
           {LanguageEnum::BIGQUERY,
            "(SELECT IF(split_s IS NULL OR split_d IS NULL OR split_k IS NULL, NULL, "
            "IF(split_d = '', " +
                split_template_stop(split_empty_delimiter_stop("ERROR"),
                                    _SPLIT_PART_EMPTY_DELIMITER) +
                ", COALESCE(IF(split_k >= 0, SPLIT(split_s, split_d)[SAFE_ORDINAL(split_k)], "
                "ARRAY_REVERSE(SPLIT(split_s, split_d))[SAFE_ORDINAL(-split_k)]), ''))) "
                "FROM UNNEST([{{ jterm(p('expr')) }}]) AS split_s CROSS JOIN UNNEST([{{ "
                "jterm(p('delimiter')) }}]) AS split_d CROSS JOIN UNNEST([{{ "
                "jterm(p('index')) }}]) AS split_k)"}},
      .positions = std::vector<std::string>{"expr", "delimiter", "index"},
      .eval_strategy = full(3),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::VARCHAR, DT::BIGINT, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_split_part", _sqlg_split_part),
      .doc = doc("Returns a specific part of a string after splitting by a delimiter.", 300,
                 {DocParam("string", "VARCHAR", "String to split"),
                  DocParam("delimiter", "VARCHAR", "Delimiter to split on"),
                  DocParam("index", "BIGINT", "1-indexed position of the part to return")},
                 DocReturn("VARCHAR",
                           "The specified part after splitting, or empty string if index out of "
                           "range"),
                 "\n- Index is 1-based (first part is 1, not 0)\n"
                 "- Returns empty string if index is out of bounds\n"
                 "- More efficient than SPLIT when only one part is needed\n"
                 "- If `STRING`, `DELIMITER`, or `INDEX` is NULL the result is NULL (use typed "
                 "NULLs; bare `NULL` fails inference)\n"),
      .examples =
          Examples(DT::VARCHAR)
              .ex("SPLIT_PART('2024-01-15', '-', 1)", "'2024'", "2024", "Get year from date")
              .ex("SPLIT_PART('2024-01-15', '-', 2)", "'01'", "01", "Get month from date")
              .ex("SPLIT_PART('2024-01-15', '-', 3)", "'15'", "15", "Get day from date")
              .ex("SPLIT_PART('apple-banana-cherry', '-', 2)", "'banana'", "banana",
                  "Get middle element")
              .ex("SPLIT_PART('single', '-', 1)", "'single'", "single", "No delimiter found")
              .ex("SPLIT_PART('2024-01-15', '-', 99)", "''", "(empty)",
                  "Out-of-range index is empty string")
              .ex("SPLIT_PART(NULL(VARCHAR), '-', 1)", "NULL", nullptr, "NULL yields NULL")
              .done(),
      .argument_writes = {{.param = "delimiter",
                           .times = 2,
                           .languages = {shared::LanguageEnum::TRINO, LanguageEnum::DUCKDB}},
                          {.param = "expr",
                           .times = 2,
                           .languages = {shared::LanguageEnum::TRINO, LanguageEnum::DUCKDB}},
                          {.param = "index",
                           .times = 2,
                           .languages = {shared::LanguageEnum::TRINO, LanguageEnum::DUCKDB}}},
  };
}

// --- SUBSTR, LEFT, RIGHT ------------------------------------------------------------------------

namespace {

// The BigQuery template of SUBSTR: the engine's own call for a written start from 1 and a written
// length from 0 (or no length), _BIGQUERY_SUBSTR otherwise.
std::string bigquery_substr_template() {
  // Works on a copy of the shared SQL form, in which _TV_P1 to _TV_P3 mark the text, the start and
  // the length.
  std::string form(_BIGQUERY_SUBSTR);
  const std::pair<const char*, const char*> args[] = {{"_TV_P1", "{{ jterm(p('expr')) }}"},
                                                      {"_TV_P2", "{{ jterm(p('start')) }}"},
                                                      {"_TV_P3", "{{ jterm(p('length')) }}"}};
  // Puts the template terms in place of the markers. A pass replaces the first occurrence alone,
  // so the form is expected to hold each marker once; a marker that is absent would make find
  // return npos and replace throw std::out_of_range. `name` is a const char*, so string_view
  // supplies the length to cut out, 6 for _TV_P1.
  for (const auto& [name, term] : args)
    form.replace(form.find(name), std::string_view(name).size(), term);
  // The long form is used when a length is given and it is not certain from the written values
  // that the plain call fits. SUBSTR(s, 1, 5) has a start of at least 1 and a length of at least
  // 0, so it stays a plain call; SUBSTR(s, -5, 5), or a length read from a column, takes the long
  // form. Without a length the plain call is used whatever the start is. The is_literal tests come
  // first, so get_value is asked of literals only.
  return "{%- if ne(p('length')) and not (p('start').is_literal() and p('length').is_literal() "
         "and p('start').get_value() >= 1 and p('length').get_value() >= 0) -%}" +
         form +
         "{%- else -%}SUBSTR({{ jterm(p('expr')) }}, {{ jterm(p('start')) }}{% if "
         "ne(p('length')) %}, {{ jterm(p('length')) }}{% endif %}){%- endif -%}";
}

// The Trino template of SUBSTR: the engine's own call for a written start from 1 and a written
// length from 0 (or no length), trino_substr_form otherwise.
std::string trino_substr_template() {
  // Differs from the BigQuery template in the case without a length: there the plain call is used
  // for a written start of 1 or more, and any other start goes to trino_substr_form(false). That
  // makes three branches: the plain call, the long form with a length, and the long form without
  // one. The list of names handed to _placeholder_template has to fit the form, so `length` is
  // left out in the third branch, where no such argument exists.
  return "{%- if p('start').is_literal() and p('start').get_value() >= 1 and (not ne(p('length')) "
         "or (p('length').is_literal() and p('length').get_value() >= 0)) -%}SUBSTR({{ "
         "jterm(p('expr')) }}, {{ jterm(p('start')) }}{% if ne(p('length')) %}, {{ "
         "jterm(p('length')) }}{% endif %}){%- elif ne(p('length')) -%}" +
         _placeholder_template(trino_substr_form(true), {"expr", "start", "length"}) +
         "{%- else -%}" + _placeholder_template(trino_substr_form(false), {"expr", "start"}) +
         "{%- endif -%}";
}

} // namespace

// Extracts a part by start and optional length, with SUBSTRING as an alias. Two signatures cover
// the length given and the length left out, and the templates write the comma inside the same
// condition as the length, so that leaving it out gives a proper call with two arguments. BigQuery
// and Trino get their templates from the two functions above, which choose between the engine's
// call and a longer form.
FunctionConfig substr_function() {
  // DataFusion's entry turns a start counted from the end into one counted from the beginning: for
  // 'Hello World', with length 11, a start of -5 becomes 11 - 5 + 1 = 7, where 'World' begins. A
  // start from 0 up is passed on as it is. This CASE writes the start three times and the text
  // twice, once of them in the call itself, which gives DataFusion's counts; the higher counts for
  // Trino belong to its long forms, since its plain call writes each argument once.
  return FunctionConfig{
      .name = "SUBSTR",
      .category = Cat::STRING__EXTRACTION_STRING,
      .templates = {{LanguageEnum::SQL, "SUBSTR({{ jterm(p('expr')) }}, {{ jterm(p('start')) }}{% "
                                        "if ne(p('length')) %}, {{ jterm(p('length')) }}{% endif "
                                        "%})"},
                    {LanguageEnum::BIGQUERY, bigquery_substr_template()},
                    {LanguageEnum::TRINO, trino_substr_template()},
                    {LanguageEnum::DATAFUSION,
                     "SUBSTR({{ jterm(p('expr')) }}, CASE WHEN {{ jterm(p('start')) }} < 0 THEN "
                     "LENGTH({{ jterm(p('expr')) }}) + {{ jterm(p('start')) }} + 1 ELSE {{ "
                     "jterm(p('start')) }} END{% if ne(p('length')) %}, {{ jterm(p('length')) "
                     "}}{% endif %})"}},
      .positions = std::vector<std::string>{"expr", "start", "length"},
      .eval_strategy = full(3),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::BIGINT, DT::BIGINT, DT::VARCHAR},
                          {DT::VARCHAR, DT::BIGINT, DT::EMPTY, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_substr", _sqlg_substr),
      .aliases = std::vector<std::string>{"SUBSTRING"},
      .doc = doc("Returns a substring from a string starting at a specified position.", 100,
                 {DocParam("string", "VARCHAR", "String to extract from"),
                  DocParam("start", "BIGINT",
                           "Starting position (1-indexed, or negative to count from end)"),
                  DocParam("length", "BIGINT",
                           "Number of characters to extract (optional, defaults to end of "
                           "string)",
                           true)},
                 DocReturn("VARCHAR", "Extracted substring"),
                 "\n- Start position is 1-indexed\n"
                 "- Negative start counts backward from the end of the string\n"
                 "- If length is omitted, the slice runs through the end of the string\n"
                 "- If length is zero, the result is `''`; if the start lies past the string, "
                 "the result is `''`\n"
                 "- If length exceeds the remaining characters, the result is the remainder (no "
                 "error)\n"
                 "- If `STRING`, `START`, or `LENGTH` is NULL the result is NULL (use typed NULLs; "
                 "bare `NULL` fails inference)\n"),
      .examples =
          Examples(DT::VARCHAR)
              .ex("SUBSTR('Hello World', 1, 5)", "'Hello'", "Hello", "First 5 characters")
              .ex("SUBSTR('Hello World', 7, 5)", "'World'", "World", "Starting from position 7")
              .ex("SUBSTR('Hello World', 7)", "'World'", "World", "From position 7 to end")
              .ex("SUBSTR('Hello World', -5, 5)", "'World'", "World", "Negative start position")
              .ex("SUBSTR('Hello World', 1, 100)", "'Hello World'", "Hello World",
                  "Length exceeds string")
              .ex("SUBSTR('ABCDEF', 3, 2)", "'CD'", "CD", "Middle substring")
              .ex("SUBSTR('Hello', 1, 0)", "''", "(empty)", "Zero length")
              .ex("SUBSTR(NULL(VARCHAR), 1, 3)", "NULL", nullptr, "NULL yields NULL")
              .done(),
      .argument_writes =
          {{.param = "expr", .times = 2, .languages = {shared::LanguageEnum::DATAFUSION}},
           {.param = "start", .times = 3, .languages = {shared::LanguageEnum::DATAFUSION}},
           {.param = "expr", .times = 3, .languages = {shared::LanguageEnum::TRINO}},
           {.param = "start", .times = 6, .languages = {shared::LanguageEnum::TRINO}},
           {.param = "length", .times = 4, .languages = {shared::LanguageEnum::TRINO}}},
  };
}

namespace {

// Builds LEFT or RIGHT from one set of templates, in which `n` is the number of characters to
// take. The engines treat a negative count differently, so their templates bring it to 0 before
// the call: LEFT('abcdef', -2) is written so that it takes 0 characters. The examples come from
// the caller, and so do the write counts, because Trino's text for RIGHT repeats the string once
// more than that for LEFT.
FunctionConfig left_right_record(bool left, Value sqlg_builder, Value examples) {
  // Serves as the record's name and as the function name in the templates of all engines but
  // Trino, whose text uses SUBSTRING instead.
  const std::string fn = left ? "LEFT" : "RIGHT";
  // In CASE WHEN n < 0 THEN 0 ELSE n END, a NULL count fails the test and comes out of the ELSE as
  // NULL, so NULL is not mistaken for 0. Trino's RIGHT starts at LENGTH + 1 - n: for 'abcdef' and
  // 3 that is 6 + 1 - 3 = 4, which gives 'def'. The branch before it returns the whole text once n
  // reaches its length; without it, RIGHT('hi', 10) would ask for a start of -7.
  return FunctionConfig{
      .name = fn,
      .category = Cat::STRING__EXTRACTION_STRING,
      .templates = {{LanguageEnum::SQL, fn + "({{ jterm(p('expr')) }}, {{ jterm(p('n')) }})"},
                    // DuckDB and the serving runtime read a negative count as "all but the last
                    // (first) -n" characters; a negative count takes none, as on Trino, of a text
                    // that is not NULL.
                    {LanguageEnum::DUCKDB,
                     fn + "({{ jterm(p('expr')) }}, CASE WHEN {{ jterm(p('n')) }} < 0 THEN 0 ELSE "
                          "{{ jterm(p('n')) }} END)"},
                    {LanguageEnum::DATAFUSION,
                     fn + "({{ jterm(p('expr')) }}, CASE WHEN {{ jterm(p('n')) }} < 0 THEN 0 ELSE "
                          "{{ jterm(p('n')) }} END)"},
                    // BigQuery refuses a negative count when the query runs; its GREATEST keeps
                    // a NULL count NULL.
                    {LanguageEnum::BIGQUERY,
                     fn + "({{ jterm(p('expr')) }}, GREATEST({{ jterm(p('n')) }}, 0))"},
                    // Trino has no LEFT or RIGHT: the characters are a substring, none for a
                    // count from 0 down, NULL for a NULL text or count, as the syntax tree writes.
                    {LanguageEnum::TRINO,
                     "CASE WHEN {{ jterm(p('expr')) }} IS NULL OR {{ jterm(p('n')) }} IS NULL THEN "
                     "NULL WHEN {{ jterm(p('n')) }} <= 0 THEN '' WHEN {{ jterm(p('n')) }} >= "
                     "LENGTH({{ jterm(p('expr')) }}) THEN {{ jterm(p('expr')) }} ELSE SUBSTRING({{ "
                     "jterm(p('expr')) }}, " +
                         std::string(left ? "1, {{ jterm(p('n')) }}"
                                          : "LENGTH({{ jterm(p('expr')) }}) + 1 - {{ "
                                            "jterm(p('n')) }}") +
                         ") END"}},
      .positions = std::vector<std::string>{"expr", "n"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::BIGINT, DT::VARCHAR}}),
      .sqlglot_builder = std::move(sqlg_builder),
      .doc = doc("Returns the " + std::string(left ? "first" : "last") +
                     " `n` characters of the string (or the full string when `n` is greater than "
                     "its length).",
                 left ? 80 : 85,
                 {DocParam("string", "VARCHAR", "Source string"),
                  DocParam("n", "BIGINT",
                           left ? "Number of characters to take from the start"
                                : "Number of characters to take from the end")},
                 DocReturn("VARCHAR", left ? "Leading substring" : "Trailing substring"),
                 std::string(left ? "\n- Equivalent to `SUBSTR(string, 1, n)` for non-negative "
                                    "`n`; see **Related functions** (`SUBSTR`)\n"
                                  : "\n- Shorthand for taking a suffix; for a 1-indexed start "
                                    "and length, use `SUBSTR` instead\n") +
                     "- For `n` larger than the string length, the whole string is returned; for "
                     "`n = 0`, the result is `''`\n"
                     "- If `STRING` or `N` is NULL, the result is NULL (use `NULL(VARCHAR)` / "
                     "`NULL(BIGINT)`; bare `NULL` fails inference)\n"),
      .examples = std::move(examples),
  };
}

} // namespace

// Takes characters from the start. The second example has the same call as the first but compares
// it with SUBSTR('abcdef', 1, 3), which shows the equivalence named in the notes. A count beyond
// the length gives the whole text, without padding, so LEFT('hi', 10) is 'hi'.
FunctionConfig left_function() {
  FunctionConfig config = left_right_record(
      true,
      sqlg::sqlglot_builder(
          "left_function.<locals>._sqlg",
          [](const sqlg::SqlgBuild& b) { return _sqlg_left_right(b, sqltree::Kind::Left); }),
      Examples(DT::VARCHAR)
          .ex("LEFT('abcdef', 3)", "'abc'", "abc", "First three characters")
          .ex("LEFT('abcdef', 3)", "SUBSTR('abcdef', 1, 3)", "abc", "Matches SUBSTR from the start")
          .ex("LEFT('hi', 10)", "'hi'", "hi", "n longer than string")
          .ex("LEFT('x', 0)", "''", "(empty)", "Zero length")
          .ex("LEFT(NULL(VARCHAR), 3)", "NULL", nullptr, "NULL string yields NULL")
          .done());
  // In Trino's text for LEFT, the string stands in the NULL test, the length, the whole-text
  // result and the substring, 4 times, and the count in the NULL test, both comparisons and the
  // substring, also 4. DuckDB and DataFusion write the count twice, in the test and in the ELSE.
  // BigQuery writes each argument once, inside GREATEST for the count, so it needs no entry.
  config.argument_writes = {
      {.param = "expr", .times = 4, .languages = {shared::LanguageEnum::TRINO}},
      {.param = "n", .times = 4, .languages = {shared::LanguageEnum::TRINO}},
      {.param = "n",
       .times = 2,
       .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}}};
  return config;
}

// Takes characters from the end and keeps them in reading order: RIGHT('abcdef', 3) is 'def', the
// same as SUBSTR('abcdef', 4, 3). The NULL example uses the count where LEFT uses the string, so
// the two lists together show that a NULL in either argument gives NULL.
FunctionConfig right_function() {
  FunctionConfig config = left_right_record(
      false,
      sqlg::sqlglot_builder(
          "right_function.<locals>._sqlg",
          [](const sqlg::SqlgBuild& b) { return _sqlg_left_right(b, sqltree::Kind::Right); }),
      Examples(DT::VARCHAR)
          .ex("RIGHT('abcdef', 3)", "'def'", "def", "Last three characters")
          .ex("RIGHT('abcdef', 3)", "SUBSTR('abcdef', 4, 3)", "def",
              "Matches SUBSTR for the same suffix")
          .ex("RIGHT('hi', 10)", "'hi'", "hi", "n longer than string")
          .ex("RIGHT('x', 0)", "''", "(empty)", "Zero length")
          .ex("RIGHT('x', NULL(BIGINT))", "NULL", nullptr, "NULL count yields NULL")
          .done());
  // The string counts 5 here and 4 for LEFT, because Trino's start position for RIGHT is computed
  // from a further LENGTH of the string. The counts for `n` are the same as for LEFT. If the
  // shared template changes, both functions' counts have to be checked.
  config.argument_writes = {
      {.param = "expr", .times = 5, .languages = {shared::LanguageEnum::TRINO}},
      {.param = "n", .times = 4, .languages = {shared::LanguageEnum::TRINO}},
      {.param = "n",
       .times = 2,
       .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}}};
  return config;
}

// --- REPLACE, REVERSE, SOUNDEX, TRANSLATE, WORD_STEM -------------------------------------------

FunctionConfig replace_function() {
  // Writes three arguments in every case, with '' in place of a replacement that was left out, so
  // REPLACE('foo-bar-baz', '-') becomes REPLACE('foo-bar-baz', '-', '') and gives 'foobarbaz'. It
  // serves the engines whose REPLACE has no form with two arguments.
  const char* const explicit_empty =
      "REPLACE({{ jterm(p('expr')) }}, {{ jterm(p('search')) }}, {% if ne(p('replace')) %}{{ "
      "jterm(p('replace')) }}{% else %}''{% endif %})";
  // The general template, which Trino uses, leaves the third argument out when there is no
  // replacement, as Trino accepts REPLACE with two arguments and removes the matches. The second
  // signature, with EMPTY in the third place, is what admits the short call. Matches are replaced
  // from left to right without overlap, so 'ABCABC' with 'ABC' and 'X' gives 'XX'.
  return FunctionConfig{
      .name = "REPLACE",
      .category = Cat::STRING__TRANSFORMATION_STRING,
      .templates = {{LanguageEnum::SQL, "REPLACE({{ jterm(p('expr')) }}, {{ jterm(p('search')) "
                                        "}}{% if ne(p('replace')) %}, {{ jterm(p('replace')) "
                                        "}}{% endif %})"},
                    {LanguageEnum::DUCKDB, explicit_empty},
                    {LanguageEnum::BIGQUERY, explicit_empty},
                    {LanguageEnum::DATAFUSION, explicit_empty}},
      .positions = std::vector<std::string>{"expr", "search", "replace"},
      .eval_strategy = full(3),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::VARCHAR, DT::VARCHAR, DT::VARCHAR},
                          {DT::VARCHAR, DT::VARCHAR, DT::EMPTY, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_replace", _sqlg_replace),
      .doc = doc("Returns the string with all occurrences of a substring replaced with another "
                 "substring.",
                 200,
                 {DocParam("string", "VARCHAR", "String to search in"),
                  DocParam("search", "VARCHAR", "Substring to find"),
                  DocParam("replacement", "VARCHAR",
                           "String to replace with (optional, defaults to empty string)", true)},
                 DocReturn("VARCHAR", "String with all occurrences replaced"),
                 "\n- Replaces ALL occurrences, not just the first\n"
                 "- Case-sensitive search\n"
                 "- If replacement is omitted, removes the search string\n"
                 "- If search string is not found, returns original string unchanged\n"
                 "- If any argument is NULL the result is NULL (use `NULL(VARCHAR)`; bare `NULL` "
                 "fails inference)\n"),
      .examples =
          Examples(DT::VARCHAR)
              .ex("REPLACE('Hello World', 'o', 'X')", "'HellX WXrld'", "HellX WXrld",
                  "Replace all 'o' with 'X'")
              .ex("REPLACE('foo bar foo', 'foo', 'baz')", "'baz bar baz'", "baz bar baz",
                  "Replace all occurrences")
              .ex("REPLACE('foo-bar-baz', '-', '_')", "'foo_bar_baz'", "foo_bar_baz",
                  "Replace dashes with underscores")
              .ex("REPLACE('foo-bar-baz', '-')", "'foobarbaz'", "foobarbaz",
                  "Remove dashes (omit replacement)")
              .ex("REPLACE('ABCABC', 'ABC', 'X')", "'XX'", "XX", "Multiple replacements")
              .ex("REPLACE('Hello', 'xyz', 'abc')", "'Hello'", "Hello", "No match, no change")
              .ex("REPLACE(NULL(VARCHAR), 'a', 'b')", "NULL", nullptr, "NULL yields NULL")
              .done(),
  };
}

FunctionConfig reverse_function() {
  return FunctionConfig{
      .name = "REVERSE",
      .category = Cat::STRING__TRANSFORMATION_STRING,
      // DuckDB's REVERSE keeps grapheme clusters whole (a letter and its combining mark, an emoji
      // and its skin tone); the other engines reverse code points, as documented.
      .templates = {{LanguageEnum::DUCKDB, "ARRAY_TO_STRING(LIST_REVERSE(STRING_SPLIT({{ "
                                           "jterm(p('expr')) }}, '')), '')"},
                    {LanguageEnum::SQL, "REVERSE({{ jterm(p('expr')) }})"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_reverse", _sqlg_reverse),
      .doc = doc("Returns the string with all characters in reverse order.", 100,
                 {DocParam("string", "VARCHAR", "String to reverse")},
                 DocReturn("VARCHAR", "String with characters in reverse order"),
                 "\n- Reverses the string\u2019s characters in display order (including non-ASCII "
                 "characters as single code points)\n"
                 "- `REVERSE('')` is `''`; if the input is NULL the result is NULL (use "
                 "`NULL(VARCHAR)`; bare `NULL` fails inference)\n"
                 "- A palindrome is unchanged after reversal\n"),
      .examples =
          Examples(DT::VARCHAR)
              .ex("REVERSE('Hello World')", "'dlroW olleH'", "dlroW olleH", "Reverse entire string")
              .ex("REVERSE('ABCDEF')", "'FEDCBA'", "FEDCBA", "Alphabetic reversal")
              .ex("REVERSE('12345')", "'54321'", "54321", "Numeric string reversal")
              .ex("REVERSE('racecar')", "'racecar'", "racecar", "Palindrome stays same")
              .ex("REVERSE('A')", "'A'", "A", "Single character")
              .ex("REVERSE('caf\u00e9')", "'\u00e9fac'", "\u00e9fac", "Non-ASCII reversal")
              .ex("REVERSE('')", "''", "(empty)", "Empty string")
              .ex("REVERSE(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL")
              .done(),
  };
}

// Available on Trino alone, as the allowlist says, and the one template with SQL text is Trino's.
// The code keeps the first letter and turns the following consonants into digits, filling up with
// zeros to four characters: in 'Smith' the m gives 5 and the t gives 3, which makes S530. 'Smythe'
// has the same consonants in the same order and so gets the same code, which is what the example
// pairs show.
FunctionConfig soundex_function() {
  return FunctionConfig{
      .name = "SOUNDEX",
      .category = Cat::STRING__PHONETIC,
      // The other base dialects have the key without a template: they have no such function.
      .templates = {{LanguageEnum::TRINO, "SOUNDEX({{ jterm(p('expr')) }})"},
                    {LanguageEnum::DUCKDB, ""},
                    {LanguageEnum::BIGQUERY, ""},
                    {LanguageEnum::DATAFUSION, ""}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_soundex", _sqlg_soundex),
      .allowlist = std::vector<std::string>{"TRINO"},
      .doc =
          doc("Returns a four-character Soundex code representing the phonetic sound of a "
              "string.",
              100, {DocParam("string", "VARCHAR", "String to convert to Soundex code")},
              DocReturn("VARCHAR", "Four-character Soundex code representing the phonetic sound"),
              "\n- Used for fuzzy string matching based on pronunciation\n"
              "- Words that sound similar have the same Soundex code\n"
              "- Result is always a letter followed by three digits\n"
              "- Useful for matching names despite spelling variations\n"),
      .examples = Examples(DT::VARCHAR)
                      .ex("SOUNDEX('Smith')", "'S530'", "S530", "Common surname")
                      .ex("SOUNDEX('Smythe')", "'S530'", "S530", "Similar sound to Smith")
                      .ex("SOUNDEX('Johnson')", "'J525'", "J525", "Another surname")
                      .ex("SOUNDEX('Jonson')", "'J525'", "J525", "Similar to Johnson")
                      .ex("SOUNDEX('Williams')", "'W452'", "W452", "Different pattern")
                      .ex("SOUNDEX('Robert')", "'R163'", "R163", "First name example")
                      .done(),
  };
}

// Replaces single characters by their position in two parallel lists, unlike REPLACE, which
// matches whole texts. With 'ol' and 'OL', o becomes O and l becomes L wherever they stand, so
// 'Hello World' gives 'HeLLO WOrLd'; characters that are not in the first list stay. If the second
// list is shorter, the characters without a partner are dropped. DATAFUSION is excluded by the
// denylist.
FunctionConfig translate_function() {
  // DuckDB and Trino take the same call, so the text is kept once for both.
  const char* const call =
      "TRANSLATE({{ jterm(p('expr')) }}, {{ jterm(p('from')) }}, {{ jterm(p('to')) }})";
  // BigQuery's entry produces no SQL: rendering it calls raise_user_exception, so the user gets
  // the error code and message while the query is compiled and not from the engine. The code and
  // the message have to stay equal to those of the syntax-tree path, so a change here belongs
  // there too.
  return FunctionConfig{
      .name = "TRANSLATE",
      .category = Cat::STRING__TRANSFORMATION_STRING,
      // BigQuery has no TRANSLATE: refused as the syntax tree refuses it, code and text alike.
      .templates = {{LanguageEnum::DUCKDB, call},
                    {LanguageEnum::TRINO, call},
                    {LanguageEnum::BIGQUERY,
                     "{{ raise_user_exception('TRANSLATE-NOT-SUPPORTED-DIALECT', 'TRANSLATE() is "
                     "not available for SQL dialect BIGQUERY.') }}"}},
      .positions = std::vector<std::string>{"expr", "from", "to"},
      .eval_strategy = full(3),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::VARCHAR, DT::VARCHAR, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_translate", _sqlg_translate),
      .denylist = std::vector<std::string>{"DATAFUSION"},
      .doc = doc("Returns a string with character-level replacements applied based on "
                 "character-to-character mappings.",
                 300,
                 {DocParam("string", "VARCHAR", "String to transform"),
                  DocParam("from_chars", "VARCHAR", "Characters to replace"),
                  DocParam("to_chars", "VARCHAR",
                           "Characters to replace with (parallel mapping to from_chars)")},
                 DocReturn("VARCHAR", "String with character-level replacements applied"),
                 "\n- Character-by-character replacement (not whole substrings)\n"
                 "- Each character in `from_chars` maps to the character at the same index in "
                 "`to_chars`\n"
                 "- If `to_chars` is shorter than `from_chars`, the extra source characters are "
                 "removed from the result\n"
                 "- If any argument is NULL the result is NULL (use `NULL(VARCHAR)`; bare `NULL` "
                 "fails inference)\n"),
      .examples =
          Examples(DT::VARCHAR)
              .ex("TRANSLATE('12345', '123', 'ABC')", "'ABC45'", "ABC45",
                  "Replace digits with letters")
              .ex("TRANSLATE('Hello World', 'ol', 'OL')", "'HeLLO WOrLd'", "HeLLO WOrLd",
                  "Case change for specific chars")
              .ex("TRANSLATE('AABBCC', 'ABC', 'XYZ')", "'XXYYZZ'", "XXYYZZ",
                  "Multiple replacements")
              .ex("TRANSLATE('123-45-6789', '-', '.')", "'123.45.6789'", "123.45.6789",
                  "Replace dashes with dots")
              .ex("TRANSLATE('test', 'abcd', 'ABCD')", "'test'", "test", "No matching characters")
              .ex("TRANSLATE(NULL(VARCHAR), 'a', 'b')", "NULL", nullptr, "NULL yields NULL")
              .done(),
  };
}

// Available on Trino alone. The comma and the language are written together inside the condition,
// so the call is either WORD_STEM(word) or WORD_STEM(word, lang), and the second signature with
// EMPTY admits the short form.
FunctionConfig word_stem_function() {
  // The display order is std::nullopt here, while the other function records in this catalogue
  // carry a number. A stem need not be a word: 'happiness' gives 'happi', and 'runner' stays as it
  // is while 'running' and 'runs' both give 'run'. The examples record this behaviour, so an
  // output that looks cut off is intended.
  return FunctionConfig{
      .name = "WORD_STEM",
      .category = Cat::STRING__PHONETIC,
      .templates = {{LanguageEnum::SQL, "WORD_STEM({{ jterm(p('expr')) }}{% if ne(p('lang')) %}, "
                                        "{{ jterm(p('lang')) }}{% endif %})"}},
      .positions = std::vector<std::string>{"expr", "lang"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures =
          sigs({{DT::VARCHAR, DT::VARCHAR, DT::VARCHAR}, {DT::VARCHAR, DT::EMPTY, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_word_stem", _sqlg_word_stem),
      .allowlist = std::vector<std::string>{"TRINO"},
      .doc = doc("Returns the stem (root form) of a word using language-specific stemming rules.",
                 std::nullopt,
                 {DocParam("word", "VARCHAR", "Word to stem"),
                  DocParam("language", "VARCHAR",
                           "Language code for stemming rules (optional, defaults to 'en')", true)},
                 DocReturn("VARCHAR", "Stemmed (root) form of the word"),
                 "\n- Uses Porter stemming algorithm\n"
                 "- Reduces words to their root form (e.g., 'running' \u2192 'run')\n"
                 "- Language-specific rules applied\n"
                 "- Not all word forms stem perfectly (e.g., 'runner' may not stem)\n"),
      .examples = Examples(DT::VARCHAR)
                      .ex("WORD_STEM('running')", "'run'", "run", "Stem running to run")
                      .ex("WORD_STEM('runs')", "'run'", "run", "Stem runs to run")
                      .ex("WORD_STEM('runner')", "'runner'", "runner", "May not stem all forms")
                      .ex("WORD_STEM('happiness')", "'happi'", "happi", "Stem happiness")
                      .ex("WORD_STEM('cats')", "'cat'", "cat", "Plural to singular")
                      .ex("WORD_STEM('running', 'en')", "'run'", "run", "English stemming")
                      .done(),
  };
}

} // namespace string

// The way in for the rest of the program: returns the table of the records above. The table holds
// pointers to the record functions and not finished records, so a record is built when its
// function is called. A new function in this namespace becomes part of the catalogue only when it
// gets an entry here.
const functions::CatalogueModule& string_module() {
  using namespace string;
  using functions::function_entry;
  using functions::operator_entry;
  // An entry joins the catalogue name, the record function and that function's own name as text.
  // The first has to equal the `name` set inside the record, and the third repeats the C++ name
  // letter by letter, as in "lhun_check_function" for LUHN_CHECK. Operators go through
  // operator_entry because their functions return an OperatorConfig. Aliases such as LEN or
  // INITCAP have no entry, since they are listed inside their record.
  static constexpr functions::CatalogueEntry entries[] = {
      function_entry("CHR", chr_function, "chr_function"),
      function_entry("CODEPOINT", codepoint_function, "codepoint_function"),
      operator_entry("CONCAT_OP", concat_operator, "concat_operator"),
      operator_entry("CONCAT_PIPE_OP", concat_pipe_operator, "concat_pipe_operator"),
      function_entry("CONCAT_FN", concat_function, "concat_function"),
      operator_entry("CONCAT_WS_OP", concat_ws_operator, "concat_ws_operator"),
      function_entry("CONCAT_WS_FN", concat_ws_function, "concat_ws_function"),
      operator_entry("FORMAT_OP", format_c_style_operator, "format_c_style_operator"),
      function_entry("FORMAT_FN", format_c_style_function, "format_c_style_function"),
      function_entry("HAMMING_DISTANCE", hamming_distance_function, "hamming_distance_function"),
      function_entry("LENGTH", length_function, "length_function"),
      function_entry("LEVENSHTEIN_DISTANCE", levenshtein_distance_function,
                     "levenshtein_distance_function"),
      function_entry("LOWER", lower_function, "lower_function"),
      function_entry("UPPER", upper_function, "upper_function"),
      function_entry("TITLE", title_function, "title_function"),
      function_entry("LPAD", lpad_function, "lpad_function"),
      function_entry("RPAD", rpad_function, "rpad_function"),
      function_entry("TRIM", trim_function, "trim_function"),
      function_entry("LTRIM", ltrim_function, "ltrim_function"),
      function_entry("RTRIM", rtrim_function, "rtrim_function"),
      function_entry("LUHN_CHECK", lhun_check_function, "lhun_check_function"),
      operator_entry("POSITION_OP", position_operator, "position_operator"),
      function_entry("POSITION", position_function, "position_function"),
      function_entry("REPLACE", replace_function, "replace_function"),
      function_entry("REVERSE", reverse_function, "reverse_function"),
      function_entry("SOUNDEX", soundex_function, "soundex_function"),
      function_entry("SPLIT", split_function, "split_function"),
      function_entry("SPLIT_PART", split_part_function, "split_part_function"),
      function_entry("STRPOS", strpos_function, "strpos_function"),
      function_entry("STARTS_WITH", starts_with_function, "starts_with_function"),
      function_entry("ENDS_WITH", ends_with_function, "ends_with_function"),
      function_entry("SUBSTR", substr_function, "substr_function"),
      function_entry("LEFT", left_function, "left_function"),
      function_entry("RIGHT", right_function, "right_function"),
      function_entry("TRANSLATE", translate_function, "translate_function"),
      function_entry("WORD_STEM", word_stem_function, "word_stem_function"),
  };
  // Both objects are static, so the reference returned below stays valid for the life of the
  // program and repeated calls give the same module. As they are constexpr, the table is complete
  // at compile time and does not depend on the order in which other static objects are set up.
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.string",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
