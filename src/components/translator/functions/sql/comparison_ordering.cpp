// Equality, inequality and the four ordering comparisons: one builder and one template text for
// <, <=, >, >= and !=, and EQUALS with templates of its own per dialect.
#include <string>

#include "components/translator/format/helpers.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/comparison.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "shared/better_enum.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::sql::comparison {

using namespace detail;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionDoc;
using dm::OperatorDoc;
using format::Prec;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodeList;

namespace detail {

// Shared documentation for the function forms: ordering_function and equals_function both call it,
// so the three parameters and the wording about a NULL result are the same for all six
// comparisons. What differs between them, such as the NaN rule and the `.N` rounding, has to
// arrive through notes.
dm::FunctionDocPtr _fn_doc_binary_cmp_predicate(std::string description, std::int64_t display_order,
                                                std::string notes) {
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = display_order,
      .tags = skip_homepage(),
      .signatures = {DocSignature{
          .parameters = {DocParam("expr1", "T", "First value to compare"),
                         DocParam("expr2", "T", "Second value to compare"),
                         DocParam("digits", "BIGINT", kDigitsParamDescription, true)},
          .return_type = DocReturn(
              "BOOLEAN", "TRUE or FALSE according to the comparison, or NULL if either operand "
                         "is NULL")}},
      .notes = std::move(notes),
  });
}

} // namespace detail

// --- Syntax-tree builders ----------------------------------------------------------------------

SqlglotNode _sqlg_binary_cmp(const SqlgBuild& b, Kind cmp_cls) {
  // Builds the comparison twice, once over the operands as they are and once over their staged
  // forms, and lets the staging type decide whether both are needed. Each operand is recursed into
  // once, and the resulting nodes serve both versions.
  const auto e1 = b.p("expr1");
  const auto e2 = b.p("expr2");
  const auto t1 = b.gto(e1);
  const auto t2 = b.gto(e2);
  const SqlglotNode left = b.recurse(e1);
  const SqlglotNode right = b.recurse(e2);
  // The result is read by position below: staged[0] belongs to expr1 and staged[1] to expr2, so
  // the name list and the node list must stay in the same order.
  const NodeList staged = _sqlg_compare_operands(b, {"expr1", "expr2"}, {left, right});
  // May come back null, which means that no choice between a raw and a staged comparison has to be
  // made at run time.
  const SqlglotNode staging = _sqlg_compare_staging_type(b, {"expr1", "expr2"});
  // The raw comparison. The nested-NULL wrapper goes around the finished comparison and gets the
  // same operand and type pairs, so that a NULL inside an ARRAY or ROW can decide the result even
  // where an earlier element already differs.
  const SqlglotNode float_cmp = _sqlg_wrap_nested_null_unknown(
      b, {{left, t1}, {right, t2}}, _sqlg_ordered_cmp(b, cmp_cls, {left, t1}, {right, t2}));
  // The same comparison over the staged operands. They are still paired with t1 and t2, the types
  // of the original expressions, not with the type they were staged to.
  const SqlglotNode decimal_cmp = _sqlg_wrap_nested_null_unknown(
      b, {{staged[0], t1}, {staged[1], t2}},
      _sqlg_ordered_cmp(b, cmp_cls, {staged[0], t1}, {staged[1], t2}));
  // Without a staging type the staged version is the complete answer and float_cmp is dropped.
  // Whatever _sqlg_compare_operands returns must therefore be comparable by itself in that case.
  if (!staging)
    return decimal_cmp;
  // The raw operands go along because the choice between the two versions depends on their values.
  // The templates further down spell out the same kind of choice as a CASE over NaN, infinity and
  // a failed decimal cast.
  return _sqlg_precision_staged_compare(b, {left, right}, float_cmp, decimal_cmp, staging);
}

// EQUALS for float operands or an explicit digits argument. Both sides are cast to one common
// decimal type, so with two digits 1.001 and 1.004 both become 1.00 and count as equal, while the
// uncast comparison is kept beside it for values the decimal form cannot represent.
SqlglotNode _sqlg_equals_with_nan_guards(const SqlgBuild& b, const sqlg::ExprPtr& expr1,
                                         const sqlg::ExprPtr& expr2) {
  const SqlglotNode left = b.recurse(expr1);
  const SqlglotNode right = b.recurse(expr2);
  const SqlglotNode staging = _sqlg_equals_decimal_type(b);
  const SqlglotNode float_cmp = sqltree::eq(left, right);
  const SqlglotNode decimal_cmp =
      sqltree::eq(_sqlg_staging_cast(b, left, staging), _sqlg_staging_cast(b, right, staging));
  return _sqlg_precision_staged_compare(b, {left, right}, float_cmp, decimal_cmp, staging);
}

// Picks the form of EQUALS in the order digits, ARRAY or ROW, float, anything else. The EQUALS
// templates test the same conditions in the same order, so a change to one side needs the matching
// change on the other.
SqlglotNode _sqlg_equals(const SqlgBuild& b) {
  const auto e1 = b.p("expr1");
  const auto e2 = b.p("expr2");
  // An explicit digits argument wins over every type test, so two integer operands written with
  // `=.2` also take the staged path.
  if (b.ne(b.p("digits")))
    return _sqlg_equals_with_nan_guards(b, e1, e2);
  const auto t1 = b.gto(e1);
  const auto t2 = b.gto(e2);
  // Only the first operand's type is looked at, as in the templates. An ARRAY or ROW on the right
  // alone does not lead into this branch.
  if (t1->is_array() || t1->is_row()) {
    // Each side is recursed into once, and the same node is used both in the comparison and in the
    // nested-NULL wrapper.
    const SqlglotNode l = b.recurse(e1);
    const SqlglotNode r = b.recurse(e2);
    // BigQuery compares no arrays or structs: their JSON texts are compared, as the template does.
    const SqlglotNode eq =
        b.ctx->base_language == LanguageEnum::BIGQUERY
            ? _sqlg_bigquery_nodes("(TO_JSON_STRING(_TV_P1) = TO_JSON_STRING(_TV_P2))", {l, r})
            : sqltree::eq(l, r);
    // Needed above all for the JSON form: a nested NULL is written there as the text null, so two
    // rows holding 1 and NULL would give equal texts and hence TRUE, where the documented result
    // is NULL.
    return _sqlg_wrap_nested_null_unknown(b, {{l, t1}, {r, t2}}, eq);
  }
  // One float side is enough: comparing a BIGINT with a DOUBLE is staged as well, because both
  // sides are then cast to the same decimal type.
  if (t1->is_xxxfloat() || t2->is_xxxfloat())
    return _sqlg_equals_with_nan_guards(b, e1, e2);
  return sqltree::eq(b.recurse(e1), b.recurse(e2));
}

// --- Template texts ----------------------------------------------------------------------------

namespace {

// Lines with their indentation, joined by line breaks.
struct Line {
  // Number of spaces put before the text. It must not be negative, since lines_text converts it to
  // an unsigned size.
  int blanks;
  // A view that owns nothing, so the characters have to outlive the call to lines_text. String
  // literals do, and so do the static strings named guarded that are passed below.
  std::string_view text;
};
// Joins the lines with a break between neighbours and none at the end. Empty text still produces
// its indentation: {0, ""} followed by {12, "x"} gives a line break, twelve spaces and x, and a
// closing {8, ""} leaves a break and eight spaces.
std::string lines_text(std::initializer_list<Line> lines) {
  std::string out;
  bool first = true;
  for (const auto& l : lines) {
    // The break is written before each line but the first, which is what keeps the result free of
    // a trailing one.
    if (!first)
      out += '\n';
    out += std::string(static_cast<std::size_t>(l.blanks), ' ');
    out += l.text;
    first = false;
  }
  return out;
}

// Both operands rendered once, and their comparison under the nested-NULL rule (the text itself
// without ARRAY/ROW operands). "__CMP__" is the comparison of the SQL texts l and r.
constexpr std::string_view kGuardedPair =
    "{% set l = jterm(p('expr1')) %}{% set r = jterm(p('expr2')) %}{{ nested_null_unknown(__CMP__, "
    "[[l, gto(p('expr1'))], [r, gto(p('expr2'))]], language) }}";

// The argument is a template expression, not finished SQL, and may refer to l and r, which the
// surrounding text sets beforehand. With `'(' ~ l ~ ' = ' ~ r ~ ')'` and operands rendering to a
// and b, nested_null_unknown receives the text (a = b).
std::string guarded_pair(std::string_view comparison) {
  return replace_all(std::string(kGuardedPair), "__CMP__", comparison);
}

// Puts in the default scale for __S__ and the decimal width for __W__. It has to run after every
// replacement that can itself bring in these markers, as the decimal types passed to
// _sql_template_equals_nanaware do.
std::string fill_width_scale(std::string text) {
  return replace_all(replace_all(std::move(text), "__S__", _D), "__W__", _W);
}

} // namespace

// Returns a template with three outcomes: no digits with a float operand gives a CASE at the
// default scale, no digits otherwise gives the guarded comparison, and given digits yield the CASE
// at that scale. With two digits, 1.001 < 1.004 compares 1.00 with 1.00 and is FALSE, while <= is
// TRUE.
std::string _sql_template_ordering_cmp(std::string_view op) {
  // The text built here calls nested_null_unknown and ordered_cmp. Each function in this section
  // whose text uses the nested-NULL rule makes this call before building it.
  install_nested_null_template_functions();
  // Built once for all operators, so the operator stays as the marker __OP__ here. The replacement
  // at the end of the function reaches it, because this text is part of base.
  static const std::string guarded =
      guarded_pair("ordered_cmp('__OP__', [l, gto(p('expr1'))], [r, gto(p('expr2'))], language)");
  // The order of the WHEN branches matters. NaN is answered first with NULL, even for !=, then
  // infinities are compared raw, then values that do not fit the decimal type, so the plain CAST
  // in ELSE meets only values that passed TRY_CAST. A NULL operand makes its TRY_CAST NULL too,
  // lands in the raw comparison and so yields NULL.
  static const std::string base =
      "\n" +
      lines_text({
          {12, "{% if p('digits').is_empty() %}"},
          {16, "{% if gto(p('expr1')).is_xxxfloat() or gto(p('expr2')).is_xxxfloat() %}"},
          {16, "CASE"},
          {20, "WHEN ISNAN({{ jterm(p('expr1')) }}) OR ISNAN({{ jterm(p('expr2')) }}) THEN "
               "NULL::BOOLEAN"},
          {20, "WHEN ISINF({{ jterm(p('expr1')) }}) OR ISINF({{ jterm(p('expr2')) }}) THEN ({{ "
               "jterm(p('expr1')) }} __OP__ {{ jterm(p('expr2')) }})"},
          {20, "WHEN TRY_CAST({{ jterm(p('expr1')) }} AS DECIMAL(__W__, __S__)) IS NULL OR "
               "TRY_CAST({{ jterm(p('expr2')) }} AS DECIMAL(__W__, __S__)) IS NULL THEN ({{ "
               "jterm(p('expr1')) }} __OP__ {{ jterm(p('expr2')) }})"},
          {20, "ELSE (CAST({{ jterm(p('expr1')) }} AS DECIMAL(__W__, __S__)) __OP__ CAST({{ "
               "jterm(p('expr2')) }} AS DECIMAL(__W__, __S__)))"},
          {16, "END"},
          {16, "{% else %}"},
          {16, guarded},
          {16, "{% endif %}"},
          {12, "{% else %}"},
          {16, "CASE"},
          {20, "WHEN ISNAN({{ jterm(p('expr1')) }}) OR ISNAN({{ jterm(p('expr2')) }}) THEN "
               "NULL::BOOLEAN"},
          {20, "WHEN ISINF({{ jterm(p('expr1')) }}) OR ISINF({{ jterm(p('expr2')) }}) THEN ({{ "
               "jterm(p('expr1')) }} __OP__ {{ jterm(p('expr2')) }})"},
          {20, "WHEN TRY_CAST({{ jterm(p('expr1')) }} AS DECIMAL(__W__,{{ jterm(p('digits')) "
               "}})) IS NULL OR TRY_CAST({{ jterm(p('expr2')) }} AS DECIMAL(__W__,{{ "
               "jterm(p('digits')) }})) IS NULL THEN ({{ jterm(p('expr1')) }} __OP__ {{ "
               "jterm(p('expr2')) }})"},
          {20, "ELSE (CAST({{ jterm(p('expr1')) }} AS DECIMAL(__W__,{{ jterm(p('digits')) }})) "
               "__OP__ CAST({{ jterm(p('expr2')) }} AS DECIMAL(__W__,{{ jterm(p('digits')) "
               "}})))"},
          {16, "END"},
          {12, "{% endif %}"},
      }) +
      "\n        ";
  // base is static and shared by all calls, so it keeps its markers and each call fills in a new
  // string. For `<` this turns ordered_cmp('__OP__', ...) into ordered_cmp('<', ...) together with
  // the operators inside both CASE expressions.
  return fill_width_scale(replace_all(base, "__OP__", op));
}

namespace {

// BigQuery's and Trino's text of the same comparisons: the float branches stage as
// bigquery_staged_case does.
std::string ordering_cmp_staged(std::string_view op, const StagedNames& names) {
  // Follows the branches of _sql_template_ordering_cmp, with bigquery_staged_case supplying both
  // CASE expressions. The text is rebuilt on each call because it depends on op and names.
  install_nested_null_template_functions();
  // These are template expressions that render the operands later, not SQL. bigquery_staged_case
  // and binary_compare_text get them in the order left, right.
  const std::vector<std::string> operands = {"{{ jterm(p('expr1')) }}", "{{ jterm(p('expr2')) }}"};
  // The two staged cases differ only in their scale: _D when digits is empty, otherwise the
  // expression that renders the digits argument. The operator is also placed between single quotes
  // in the ordered_cmp call, so it must not contain a quote itself.
  return "{% if p('digits').is_empty() %}{% if gto(p('expr1')).is_xxxfloat() or "
         "gto(p('expr2')).is_xxxfloat() %}" +
         bigquery_staged_case(operands, &binary_compare_text, op, _D, names) + "{% else %}" +
         guarded_pair("ordered_cmp('" + std::string(op) +
                      "', [l, gto(p('expr1'))], [r, gto(p('expr2'))], language)") +
         "{% endif %}{% else %}" +
         bigquery_staged_case(operands, &binary_compare_text, op, "{{ jterm(p('digits')) }}",
                              names) +
         "{% endif %}";
}

} // namespace

// Uses a default-constructed StagedNames, in contrast to the Trino version, which passes its own
// set. Apart from the names, both dialects get the same text for the same operator.
std::string _sql_template_ordering_cmp_bigquery(std::string_view op) {
  return ordering_cmp_staged(op, {});
}

// The names are the only difference from the BigQuery text, so a change to the branching belongs
// in ordering_cmp_staged and affects both dialects.
std::string _sql_template_ordering_cmp_trino(std::string_view op) {
  return ordering_cmp_staged(op, kTrinoStagedNames);
}

// EQUALS for dialects that can share the TRY_CAST form. The caller supplies the spelling of the
// NaN and infinity tests, the NULL result and two decimal types, one for the default scale and one
// that renders digits. Those types may still contain __W__ and __S__.
std::string _sql_template_equals_nanaware(std::string_view isinf, std::string_view isnan,
                                          std::string_view null_cast, std::string_view decimal_type,
                                          std::string_view decimal_type_digits) {
  install_nested_null_template_functions();
  // No marker is needed in this text, since the operator is fixed and the expression does not
  // depend on the dialect. That allows one static copy for every caller.
  static const std::string guarded = guarded_pair("'(' ~ l ~ ' = ' ~ r ~ ')'");
  // Unlike the ordering template, ARRAY and ROW have a branch of their own here, and other
  // operands without digits get a bare comparison with no nested-NULL wrapper. The CASE branches
  // keep the order NaN, infinity, failed cast, decimal, for the same reasons as there. The first
  // and last entries produce the opening line break and the closing indentation.
  static const std::string base = lines_text({
      {0, ""},
      {12, "{% if p('digits').is_empty() %}"},
      {16, "{% if gto(p('expr1')).is_array() or gto(p('expr1')).is_row() %}"},
      {16, guarded},
      {16, "{% elif gto(p('expr1')).is_xxxfloat() or gto(p('expr2')).is_xxxfloat() %}"},
      {16, "CASE"},
      {20, "WHEN __ISNAN__({{ jterm(p('expr1')) }}) OR __ISNAN__({{ jterm(p('expr2')) }}) THEN "
           "__NULL__"},
      {20, "WHEN __ISINF__({{ jterm(p('expr1')) }}) OR __ISINF__({{ jterm(p('expr2')) }}) THEN "
           "({{ jterm(p('expr1')) }} = {{ jterm(p('expr2')) }})"},
      {20, "WHEN TRY_CAST({{ jterm(p('expr1')) }} AS __DEC__) IS NULL OR TRY_CAST({{ "
           "jterm(p('expr2')) }} AS __DEC__) IS NULL THEN ({{ jterm(p('expr1')) }} = {{ "
           "jterm(p('expr2')) }})"},
      {20, "ELSE (CAST({{ jterm(p('expr1')) }} AS __DEC__) = CAST({{ jterm(p('expr2')) }} AS "
           "__DEC__))"},
      {16, "END"},
      {16, "{% else %}"},
      {16, "({{ jterm(p('expr1')) }} = {{ jterm(p('expr2')) }})"},
      {16, "{% endif %}"},
      {12, "{% else %}"},
      {16, "CASE"},
      {20, "WHEN __ISNAN__({{ jterm(p('expr1')) }}) OR __ISNAN__({{ jterm(p('expr2')) }}) THEN "
           "__NULL__"},
      {20, "WHEN __ISINF__({{ jterm(p('expr1')) }}) OR __ISINF__({{ jterm(p('expr2')) }}) THEN "
           "({{ jterm(p('expr1')) }} = {{ jterm(p('expr2')) }})"},
      {20, "WHEN TRY_CAST({{ jterm(p('expr1')) }} AS __DEC_D__) IS NULL OR TRY_CAST({{ "
           "jterm(p('expr2')) }} AS __DEC_D__) IS NULL THEN ({{ jterm(p('expr1')) }} = {{ "
           "jterm(p('expr2')) }})"},
      {20, "ELSE (CAST({{ jterm(p('expr1')) }} AS __DEC_D__) = CAST({{ jterm(p('expr2')) }} AS "
           "__DEC_D__))"},
      {16, "END"},
      {12, "{% endif %}"},
      {8, ""},
  });
  // base stays untouched, so each set of dialect spellings starts from the same markers. With
  // ISNAN and NULL::BOOLEAN the first branch reads WHEN ISNAN(...) OR ISNAN(...) THEN
  // NULL::BOOLEAN.
  std::string text = replace_all(base, "__ISINF__", isinf);
  text = replace_all(std::move(text), "__ISNAN__", isnan);
  text = replace_all(std::move(text), "__NULL__", null_cast);
  // __DEC_D__ and __DEC__ do not contain one another, so replacing one leaves the other alone. The
  // first appears only where digits was given, the second only where it is empty.
  text = replace_all(std::move(text), "__DEC_D__", decimal_type_digits);
  text = replace_all(std::move(text), "__DEC__", decimal_type);
  // Must come last: __DEC__ has just become text such as DECIMAL(__W__, __S__), and only this step
  // resolves the width and scale inside it.
  return fill_width_scale(std::move(text));
}

// Trino's text: the float branches stage as bigquery_staged_case does, since Trino's cast of a
// DOUBLE to a DECIMAL rounds the float's shortest text where DuckDB's rounds its value.
std::string _sql_template_equals_trino() {
  // Has the same four outcomes as _sql_template_equals_nanaware: guarded for ARRAY and ROW, staged
  // at the default scale for floats, bare for other types, and staged at the given scale when
  // digits is present.
  install_nested_null_template_functions();
  const std::vector<std::string> operands = {"{{ jterm(p('expr1')) }}", "{{ jterm(p('expr2')) }}"};
  return "{% if p('digits').is_empty() %}{% if gto(p('expr1')).is_array() or "
         "gto(p('expr1')).is_row() %}" +
         guarded_pair("'(' ~ l ~ ' = ' ~ r ~ ')'") +
         "{% elif gto(p('expr1')).is_xxxfloat() or gto(p('expr2')).is_xxxfloat() %}" +
         bigquery_staged_case(operands, &binary_compare_text, "=", _D, kTrinoStagedNames) +
         "{% else %}" + binary_compare_text(operands, "=") + "{% endif %}{% else %}" +
         bigquery_staged_case(operands, &binary_compare_text, "=", "{{ jterm(p('digits')) }}",
                              kTrinoStagedNames) +
         "{% endif %}";
}

// Differs from the Trino text in the names used for staging and in the ARRAY and ROW branch, where
// the two JSON texts are compared. _sqlg_equals builds the same JSON comparison for BigQuery, so
// both places have to change together.
std::string _sql_template_equals_bigquery() {
  install_nested_null_template_functions();
  const std::vector<std::string> operands = {"{{ jterm(p('expr1')) }}", "{{ jterm(p('expr2')) }}"};
  // The guard receives the plain l and r with their types, while only the comparison text wraps
  // them in TO_JSON_STRING. The nested-NULL test therefore works on the values themselves and not
  // on their JSON form.
  return "{% if p('digits').is_empty() %}{% if gto(p('expr1')).is_array() or "
         "gto(p('expr1')).is_row() %}" +
         guarded_pair("'(TO_JSON_STRING(' ~ l ~ ') = TO_JSON_STRING(' ~ r ~ '))'") +
         "{% elif gto(p('expr1')).is_xxxfloat() or gto(p('expr2')).is_xxxfloat() %}" +
         bigquery_staged_case(operands, &binary_compare_text, "=", _D) + "{% else %}" +
         binary_compare_text(operands, "=") + "{% endif %}{% else %}" +
         bigquery_staged_case(operands, &binary_compare_text, "=", "{{ jterm(p('digits')) }}") +
         "{% endif %}";
}

// The source text of a railroad diagram for expr1, the operator and expr2. Both ordering_operator
// and equals_operator use it. The operator is placed in a quoted string without escaping, so it
// must not contain a double quote.
std::string _rr_infix_cmp(std::string_view op) {
  return join_lines({"Diagram(", "  Sequence(", "    NonTerminal(\"expr1\"),",
                     "    Terminal(\"" + std::string(op) + "\"),", "    NonTerminal(\"expr2\"),",
                     "  )", ")"});
}

// --- Definitions -------------------------------------------------------------------------------

namespace {

// The P and N constants are single bullet lines without a final break, because join_lines puts the
// breaks between them. P1 to P3 are strings constructed at start-up, and the spec functions read
// them on their first call, which must therefore come after this file's globals are initialized.
const std::string P1 =
    "- On FLOAT/DOUBLE, write `.N` (e.g. `>.2`, `=.4`, `BETWEEN.3`) for N digits "
    "of rounded precision via `DECIMAL(38, N)` staging";
// Describes the ISNAN branch of the CASE expressions. It holds for != too, where plain float rules
// would give TRUE for NaN against a number.
const std::string P2 = "- Any NaN operand makes the comparison NULL";
// Describes the ISINF and TRY_CAST branches. A decimal with 38 digits and N of them after the
// point leaves 38 - N before it, so with N = 2 a value like 1e40 does not fit and is compared as a
// float.
const std::string P3 = "- Infinity, or any finite value too large for `DECIMAL(38, N)`, falls back "
                       "to a raw float compare \u2014 `.N` rounding is not applied on that path";
constexpr const char* N1 = "- Both values must be of comparable types";
constexpr const char* N2 = "- NULL comparisons always return NULL (three-valued logic)";
constexpr const char* N3 = "- For strings, uses lexicographic (dictionary) ordering";
constexpr const char* N4 = "- For dates/timestamps, earlier dates are \"less than\" later dates";
constexpr const char* N5 = "- For dates/timestamps, later dates are \"greater than\" earlier dates";
constexpr const char* N6 = "- Returns TRUE if values are equal OR first is less than second";
constexpr const char* N7 = "- Returns TRUE if values are equal OR first is greater than second";
constexpr const char* N8 = "- For dates/timestamps, compares chronologically";
constexpr const char* N9 =
    "- For ARRAY and ROW, ordering is lexicographic / field-by-field when types align";
// Of the specs below, only the operator notes of `<` include this line and the one about ORDER BY.
// The function notes of LESS_THAN leave both out.
constexpr const char* N10 = "- Nested NULL in either ARRAY/ROW operand makes the comparison NULL "
                            "(no early-exit past a poisoned field/element)";
constexpr const char* N11 = "- `ORDER BY` uses a separate total sort order; do not assume it "
                            "matches `<` when NULLs are present";
constexpr const char* N12 = "- Both values must be of the same or compatible types";
constexpr const char* N13 = "- For strings, performs case-sensitive comparison";
constexpr const char* N14 = "- For ARRAY and ROW, same structural rules as `=`";
constexpr const char* N15 = "- Opposite of equals (`=`)";

// The values of one ordering comparison or NOT_EQUALS.
struct OrderingSpec {
  // The function name, from which the operator's name is made by appending _OP. Both
  // configurations derive their links from it, so LESS_THAN points to LESS_THAN_OP and back.
  const char* name;
  // The SQL operator, used unchanged in the templates, the formatter and both diagrams.
  const char* symbol;
  Kind kind;
  FunctionCategoryEnum category;
  // Used by the function's and the operator's documentation alike. Within the ordering category
  // the values run 100, 200, 300, 400 for <, <=, > and >=, and != has 200 after the 100 of EQUALS
  // in the equality category.
  std::int64_t display_order;
  const char* display_name;
  const char* description;
  // Goes into the function documentation as it is, while ordering_operator puts a line break
  // before and after operator_notes.
  std::string function_notes;
  std::string operator_notes; // without the surrounding line breaks
};

// Assembles the function form from a spec. The templates take the operator from s.symbol, whereas
// the syntax-tree builder arrives ready-made with its own Kind, so the caller has to pass a
// builder for the same comparison or the two outputs will disagree.
FunctionConfig ordering_function(const OrderingSpec& s, value::Value builder,
                                 value::Value examples) {
  // positions and eval_strategy go together: three parameter names and three strategies. The 6 in
  // argument_writes matches the CASE of the general SQL template, which writes each operand once
  // in the ISNAN test, twice in the infinity branch, twice in the TRY_CAST branch and once in
  // ELSE. Adding or removing a use there changes that count.
  return FunctionConfig{
      .name = s.name,
      .category = s.category,
      .templates = {{LanguageEnum::SQL, _sql_template_ordering_cmp(s.symbol)},
                    {LanguageEnum::BIGQUERY, _sql_template_ordering_cmp_bigquery(s.symbol)},
                    {LanguageEnum::TRINO, _sql_template_ordering_cmp_trino(s.symbol)}},
      .positions = std::vector<std::string>{"expr1", "expr2", "digits"},
      .eval_strategy = std::vector<EvalStrategyEnum>(3, EvalStrategyEnum::DYNAMIC_FULL),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = std::move(builder),
      .formatting_function = format::binary_op(s.symbol, true, Prec::PREDICATE),
      .has_operator_form = true,
      .linked_operators = {std::string(s.name) + "_OP"},
      .doc = _fn_doc_binary_cmp_predicate(s.description, s.display_order, s.function_notes),
      .examples = std::move(examples),
      .argument_writes = {{.param = "expr1",
                           .times = 6,
                           .types = {shared::DataTypeEnum::FLOAT, shared::DataTypeEnum::DOUBLE,
                                     shared::DataTypeEnum::ROW, shared::DataTypeEnum::ARRAY}},
                          {.param = "expr2",
                           .times = 6,
                           .types = {shared::DataTypeEnum::FLOAT, shared::DataTypeEnum::DOUBLE,
                                     shared::DataTypeEnum::ROW, shared::DataTypeEnum::ARRAY}}},
  };
}

// The operator counterpart of ordering_function, fed from the same spec. It carries documentation,
// examples and the link to the function, but no template or builder.
OperatorConfig ordering_operator(const OrderingSpec& s, value::Value examples) {
  // The name built here has to equal the entry that ordering_function puts into linked_operators,
  // and linked_functions holds the bare name for the way back.
  return OperatorConfig{
      .name = std::string(s.name) + "_OP",
      .display_name = s.display_name,
      .category = s.category,
      .doc = OperatorDoc::create({
          .description = s.description,
          .display_order = s.display_order,
          .text_diagram = std::string("expr1 ") + s.symbol + " expr2",
          .railroad_diagram = _rr_infix_cmp(s.symbol),
          .notes = "\n" + s.operator_notes + "\n",
      }),
      .examples = std::move(examples),
      .linked_functions = std::vector<std::string>{s.name},
  };
}

// Each spec is built on the first call and then lives until the program ends, so the function form
// and the operator form can both hold on to the same reference.
const OrderingSpec& less_than_spec() {
  // The values are matched to the fields of OrderingSpec by position. A new or moved field there
  // means changing all five specs, and two neighbouring fields of the same type could be swapped
  // without an error from the compiler.
  static const OrderingSpec s{
      "LESS_THAN",
      "<",
      Kind::LT,
      FunctionCategoryEnum::COMPARISON__ORDERING,
      100,
      "< : less than",
      "Returns TRUE if the first value is strictly less than the second value",
      join_lines({N1, N2, N3, N4, N9, P1, P2, P3}),
      join_lines({N1, N2, N3, N4, N9, N10, P1, P2, P3, N11})};
  return s;
}
const OrderingSpec& greater_than_spec() {
  // Takes the line about later dates being greater where LESS_THAN has the one about earlier
  // dates. Here the function and the operator share the same notes.
  static const OrderingSpec s{
      "GREATER_THAN",
      ">",
      Kind::GT,
      FunctionCategoryEnum::COMPARISON__ORDERING,
      300,
      "> : greater than",
      "Returns TRUE if the first value is strictly greater than the second value",
      join_lines({N1, N2, N3, N5, N9, P1, P2, P3}),
      join_lines({N1, N2, N3, N5, N9, P1, P2, P3})};
  return s;
}
const OrderingSpec& less_than_or_equals_spec() {
  // Adds the line saying that equal values count, and describes dates merely as chronological,
  // since the strict wording used for `<` would not cover equality.
  static const OrderingSpec s{
      "LESS_THAN_OR_EQUALS",
      "<=",
      Kind::LTE,
      FunctionCategoryEnum::COMPARISON__ORDERING,
      200,
      "<= : less than or equal",
      "Returns TRUE if the first value is less than or equal to the second value",
      join_lines({N1, N2, N6, N3, N8, N9, P1, P2, P3}),
      join_lines({N1, N2, N6, N3, N8, N9, P1, P2, P3})};
  return s;
}
const OrderingSpec& greater_than_or_equals_spec() {
  // Mirrors the spec of <=, with the equality line worded for the greater side.
  static const OrderingSpec s{
      "GREATER_THAN_OR_EQUALS",
      ">=",
      Kind::GTE,
      FunctionCategoryEnum::COMPARISON__ORDERING,
      400,
      ">= : greater than or equal",
      "Returns TRUE if the first value is greater than or equal to the second value",
      join_lines({N1, N2, N7, N3, N8, N9, P1, P2, P3}),
      join_lines({N1, N2, N7, N3, N8, N9, P1, P2, P3})};
  return s;
}
// NOT_EQUALS uses the ordering path throughout, including ordered_cmp and the staged CASE, and
// differs in its category and notes. It is not built as a negated EQUALS.
const OrderingSpec& not_equals_spec() {
  static const OrderingSpec s{"NOT_EQUALS",
                              "!=",
                              Kind::NEQ,
                              FunctionCategoryEnum::COMPARISON__EQUALITY,
                              200,
                              "!= : not equals",
                              "Returns TRUE if the first value does not equal the second value",
                              join_lines({N12, N2, N13, P1, P2, P3, N14, N15}),
                              join_lines({N12, N2, N13, P1, P2, P3, N14, N15})};
  return s;
}

// The functional and chained examples every ordering function form carries.
value::Value call_examples(const char* name, const char* symbol,
                           std::initializer_list<std::pair<const char*, const char*>> pairs,
                           std::initializer_list<std::pair<const char*, const char*>> notes) {
  // Reads exactly the first two entries of pairs and of notes, so each list needs at least two and
  // further ones are ignored. In notes, first is the expected result and second the remark, in the
  // same order as the pairs.
  Examples ex;
  const std::string n(name);
  const std::string sym(symbol);
  // Builds the infix text expected for a call: the pair 1, 2 with `<` gives (1 < 2), which is the
  // translation listed for both LESS_THAN(1, 2) and (1).LESS_THAN(2).
  auto quelm = [&](const std::pair<const char*, const char*>& ab) {
    return "(" + std::string(ab.first) + " " + sym + " " + ab.second + ")";
  };
  const auto& ab1 = *pairs.begin();
  const auto& ab2 = *(pairs.begin() + 1);
  const auto& n1 = *notes.begin();
  const auto& n2 = *(notes.begin() + 1);
  // The chained examples reuse the expected results but have fixed remarks of their own, so
  // n1.second and n2.second appear only with the prefix calls.
  ex.label(n + " \u2014 functional call")
      .ex(n + "(" + ab1.first + ", " + ab1.second + ")", quelm(ab1), n1.first, n1.second)
      .ex(n + "(" + ab2.first + ", " + ab2.second + ")", quelm(ab2), n2.first, n2.second)
      .label(n + " \u2014 chained")
      .ex("(" + std::string(ab1.first) + ")." + n + "(" + ab1.second + ")", quelm(ab1), n1.first,
          "Dot form: receiver is the left-hand operand")
      .ex("(" + std::string(ab2.first) + ")." + n + "(" + ab2.second + ")", quelm(ab2), n2.first,
          "Same semantics as the prefix call");
  return ex.done();
}

// Gives each comparison its own builder name, for example _sqlg_binary_cmp_LT, around the one
// shared function. kind is captured by value, since the lambda is used after this function has
// returned.
value::Value cmp_builder(const char* name, Kind kind) {
  return sqlg::sqlglot_builder(std::string("_sqlg_binary_cmp_") + name,
                               [kind](const SqlgBuild& b) { return _sqlg_binary_cmp(b, kind); });
}

} // namespace

OperatorConfig less_than_operator() {
  // The array examples show both ways of deciding: 3 against 4 at the first difference, and the
  // shorter array being less when its elements all match. In the last row, 1 against 2 would
  // settle the order at once, but the NULL in the second field still makes the result NULL.
  return ordering_operator(
      less_than_spec(), Examples()
                            .label("< \u2014 typical comparisons")
                            .ex("1 < 2", "TRUE", "true", "Numeric strict order")
                            .ex("'apple' < 'banana'", "TRUE", "true", "Lexicographic strings")
                            .ex("DATE '2024-01-01' < DATE '2024-06-01'", "TRUE", "true", "Dates")
                            .label("< \u2014 arrays and rows")
                            .ex("ARRAY(1, 2, 3) < ARRAY(1., 2., 4.)", "TRUE", "true",
                                "Lexicographic; first difference decides")
                            .ex("ARRAY(1, 2) < ARRAY(1., 2., 3.)", "TRUE", "true",
                                "Shorter prefix can be less when shared elements match")
                            .ex("ROW(1 AS a) < ROW(2. AS a)", "TRUE", "true",
                                "Row field-by-field; integer/decimal may align per field")
                            .label("< \u2014 three-valued logic")
                            .ex("NULL::BIGINT < 1", "NULL::BOOLEAN", "NULL", "NULL on the left")
                            .ex("1 < NULL::BIGINT", "NULL::BOOLEAN", "NULL", "NULL on the right")
                            .ex("ROW(1::BIGINT, NULL::BIGINT) < ROW(2::BIGINT, 0::BIGINT)",
                                "NULL::BOOLEAN", "NULL", "Nested NULL: no lexicographic early-exit")
                            .done());
}

FunctionConfig less_than_function() {
  // The pair 1, 2 gives true and the swapped pair false, in the order of the two notes. Kind::LT
  // has to match the `<` held by the spec.
  return ordering_function(less_than_spec(), cmp_builder("LT", Kind::LT),
                           call_examples("LESS_THAN", "<", {{"1", "2"}, {"2", "1"}},
                                         {{"true", "`LESS_THAN(expr1, expr2)` matches infix `<`"},
                                          {"false", "False when the first value is not less"}}));
}

OperatorConfig greater_than_operator() {
  // The first array example covers the longer operand being greater, with an equal prefix of three
  // elements. The second is false because 3 is below 4 at the first difference.
  return ordering_operator(
      greater_than_spec(),
      Examples()
          .label("> \u2014 typical comparisons")
          .ex("5 > 3", "TRUE", "true", "Numeric")
          .ex("'zebra' > 'apple'", "TRUE", "true", "Strings")
          .label("> \u2014 arrays and rows")
          .ex("ARRAY(1, 2, 3, 1) > ARRAY(1, 2, 3)", "TRUE", "true",
              "Lexicographic; longer can exceed when the prefix is equal")
          .ex("ARRAY(1, 2, 3) > ARRAY(1., 2., 4.)", "FALSE", "false",
              "Lexicographic; first difference decides")
          .ex("ROW(2 AS a) > ROW(1. AS a)", "TRUE", "true",
              "Row field-by-field; integer/decimal may align per field")
          .label("> \u2014 three-valued logic")
          .ex("NULL::BIGINT > 0", "NULL::BOOLEAN", "NULL", "NULL compared to value")
          .done());
}

FunctionConfig greater_than_function() {
  return ordering_function(
      greater_than_spec(), cmp_builder("GT", Kind::GT),
      call_examples("GREATER_THAN", ">", {{"5", "3"}, {"1", "9"}},
                    {{"true", "`GREATER_THAN(expr1, expr2)` matches infix `>`"},
                     {"false", "False when the first value is not greater"}}));
}

OperatorConfig less_than_or_equals_operator() {
  // The three scalar rows cover equal, less and greater, and the array rows repeat the first two
  // cases for sequences.
  return ordering_operator(less_than_or_equals_spec(),
                           Examples()
                               .label("<= \u2014 equality branch")
                               .ex("3 <= 3", "TRUE", "true", "Equal values count")
                               .ex("2 <= 3", "TRUE", "true", "Strictly less")
                               .ex("4 <= 3", "FALSE", "false", "Greater is false")
                               .label("<= \u2014 arrays and rows")
                               .ex("ARRAY(1, 2, 3) <= ARRAY(1., 2., 3.)", "TRUE", "true",
                                   "Equal as lexicographic values")
                               .ex("ARRAY(1, 2) <= ARRAY(1., 2., 3.)", "TRUE", "true",
                                   "Shorter is less when the shared prefix is equal")
                               .ex("ROW(1 AS a) <= ROW(1. AS a)", "TRUE", "true",
                                   "Field-wise; integer/decimal may align")
                               .label("<= \u2014 NULL")
                               .ex("NULL::BIGINT <= 1", "NULL::BOOLEAN", "NULL", "NULL input")
                               .done());
}

FunctionConfig less_than_or_equal_to__function() {
  // The first pair, 3 and 3, is the one that tells this function from LESS_THAN, as it is true
  // only through equality.
  return ordering_function(
      less_than_or_equals_spec(), cmp_builder("LTE", Kind::LTE),
      call_examples("LESS_THAN_OR_EQUALS", "<=", {{"3", "3"}, {"4", "3"}},
                    {{"true", "Equality branch"}, {"false", "Strictly greater is false"}}));
}

OperatorConfig greater_than_or_equals_operator() {
  // Covers the same cases as the examples for <= with the direction reversed, including an array
  // that is greater because it continues past an equal prefix.
  return ordering_operator(greater_than_or_equals_spec(),
                           Examples()
                               .label(">= \u2014 equality branch")
                               .ex("7 >= 7", "TRUE", "true", "Equal values count")
                               .ex("9 >= 5", "TRUE", "true", "Strictly greater")
                               .ex("1 >= 5", "FALSE", "false", "Less is false")
                               .label(">= \u2014 arrays and rows")
                               .ex("ARRAY(1, 2, 3) >= ARRAY(1., 2., 3.)", "TRUE", "true",
                                   "Equal counts as greater-or-equal")
                               .ex("ARRAY(1, 2, 3, 1) >= ARRAY(1, 2, 3)", "TRUE", "true",
                                   "Longer can exceed a matching prefix")
                               .ex("ROW(2 AS a) >= ROW(1. AS a)", "TRUE", "true",
                                   "Field-by-field; integer/decimal may align per field")
                               .label(">= \u2014 NULL")
                               .ex("NULL::BIGINT >= 0", "NULL::BOOLEAN", "NULL", "NULL input")
                               .done());
}

FunctionConfig greater_than_or_equal_to_function() {
  return ordering_function(
      greater_than_or_equals_spec(), cmp_builder("GTE", Kind::GTE),
      call_examples("GREATER_THAN_OR_EQUALS", ">=", {{"7", "7"}, {"1", "5"}},
                    {{"true", "Equality branch"}, {"false", "Strictly less is false"}}));
}

OperatorConfig not_equals_operator() {
  // Although it goes through ordering_operator, the spec places it in the equality category. NULL
  // against NULL is listed to show that != does not treat two NULLs as the same value and so
  // answers NULL, not FALSE.
  return ordering_operator(
      not_equals_spec(),
      Examples()
          .label("!= \u2014 inequality")
          .ex("1 != 2", "TRUE", "true", "Different numbers")
          .ex("'a' != 'b'", "TRUE", "true", "Different strings")
          .ex("3 != 3", "FALSE", "false", "Same value")
          .label("!= \u2014 arrays and rows")
          .ex("ARRAY(1, 2) != ARRAY(1., 2., 3.)", "TRUE", "true", "Different lengths / elements")
          .ex("ARRAY(1, 2) != ARRAY(1., 2.)", "FALSE", "false", "Same values under alignment")
          .label("!= \u2014 three-valued logic")
          .ex("NULL::BIGINT != 1", "NULL::BOOLEAN", "NULL", "NULL on the left")
          .ex("NULL::BIGINT != NULL::BIGINT", "NULL::BOOLEAN", "NULL", "NULL vs NULL")
          .done());
}

FunctionConfig not_equals_function() {
  return ordering_function(not_equals_spec(), cmp_builder("NEQ", Kind::NEQ),
                           call_examples("NOT_EQUALS", "!=", {{"1", "2"}, {"3", "3"}},
                                         {{"true", "`NOT_EQUALS(expr1, expr2)` matches infix `!=`"},
                                          {"false", "Same value"}}));
}

// --- EQUALS ------------------------------------------------------------------------------------

namespace {

// The opening notes common to the operator and the function form of EQUALS. The text ends with a
// line break, so the float precision notes can be appended directly, while the text that follows
// those begins with a break of its own.
const std::string& equals_notes_1() {
  static const std::string text = "- Both values must be of the same or compatible types\n"
                                  "- NULL comparisons always return NULL (three-valued logic)\n"
                                  "- For strings, performs case-sensitive exact match\n";
  return text;
}

} // namespace

OperatorConfig equals_operator() {
  // The surrounding line breaks are written out here, since this operator does not go through
  // ordering_operator. The notes in equals_function have neither of them.
  const std::string notes =
      "\n" + equals_notes_1() + _FLOAT_PRECISION_COMPARE_NOTES() +
      "\n- For dates/timestamps, compares exact date and time values\n"
      "- For ARRAY and ROW, compares element- or field-by-element when types align\n"
      "- Nested NULL in either ARRAY/ROW operand makes `=` NULL (structural mismatch does not "
      "rescue a poisoned pair)\n"
      "- For null-safe equality, use DISPLAYS AS\n";
  // The name and linked_functions must agree with linked_operators and the name in
  // equals_function, because here nothing derives them from a common spec.
  return OperatorConfig{
      .name = "EQUALS_OP",
      .display_name = "= : equals",
      .category = FunctionCategoryEnum::COMPARISON__EQUALITY,
      .doc = OperatorDoc::create({
          .description = "Returns TRUE if the first value equals the second value",
          .display_order = 100,
          .text_diagram = "expr1 = expr2",
          .railroad_diagram = _rr_infix_cmp("="),
          .notes = notes,
      }),
      .examples =
          Examples()
              .label("= \u2014 values and strings")
              .ex("42 = 42", "TRUE", "true", "Numeric equality")
              .ex("'hello' = 'hello'", "TRUE", "true", "Exact string match")
              .ex("'Hello' = 'hello'", "FALSE", "false", "Case sensitive")
              .label("= \u2014 arrays and rows")
              .ex("ARRAY(1, 2, 3) = ARRAY(1., 2., 3.)", "TRUE", "true",
                  "Element-wise; integer/decimal may align per element")
              .ex("ROW(1 AS a) = ROW(1. AS a)", "TRUE", "true",
                  "Field-wise; same rules as scalars on each field")
              .label("= \u2014 three-valued logic")
              .ex("NULL::BIGINT = NULL::BIGINT", "NULL::BOOLEAN", "NULL",
                  "`=` never yields TRUE for NULL = NULL")
              .ex("1 = NULL::BIGINT", "NULL::BOOLEAN", "NULL", "Non-NULL vs NULL")
              .ex("ROW(1::BIGINT, NULL::BIGINT) = ROW(1::BIGINT, NULL::BIGINT)", "NULL::BOOLEAN",
                  "NULL", "Nested NULL poisons `=` (use DISPLAYS AS for null-safe)")
              .ex("ROW(1::BIGINT, NULL::BIGINT) = ROW(2::BIGINT, 2::BIGINT)", "NULL::BOOLEAN",
                  "NULL", "Mismatch does not rescue a poisoned pair")
              .done(),
      .linked_functions = std::vector<std::string>{"EQUALS"},
  };
}

// EQUALS has template texts of its own but shares _fn_doc_binary_cmp_predicate with the other
// comparisons, and the positions, strategies and argument_writes repeat the values of
// ordering_function. A change to those usually has to be made in both places.
FunctionConfig equals_function() {
  const std::string notes =
      equals_notes_1() + _FLOAT_PRECISION_COMPARE_NOTES() +
      "\n- For dates/timestamps, compares exact date and time values\n"
      "- For ARRAY and ROW, compares element- or field-by-element when types align\n"
      "- Nested NULL in either ARRAY/ROW operand makes EQUALS NULL; use DISPLAYS_AS for "
      "null-safe equality";
  // Both types still hold markers, which _sql_template_equals_nanaware resolves in its last step.
  // The first takes the default scale, while the second has only the width as a marker and renders
  // its scale from the digits argument.
  const char* dec = "DECIMAL(__W__, __S__)";
  const char* dec_digits = "DECIMAL(__W__,{{ jterm(p('digits')) }})";
  // DuckDB and DataFusion share one template and differ in the case of the function names and in
  // the cast on NULL. The operand count of 6 holds for that template's CASE as well: one use in
  // the NaN test, two in each of the next two branches and one in ELSE.
  return FunctionConfig{
      .name = "EQUALS",
      .category = FunctionCategoryEnum::COMPARISON__EQUALITY,
      .templates = {{LanguageEnum::DUCKDB, _sql_template_equals_nanaware(
                                               "ISINF", "ISNAN", "NULL::BOOLEAN", dec, dec_digits)},
                    {LanguageEnum::TRINO, _sql_template_equals_trino()},
                    {LanguageEnum::BIGQUERY, _sql_template_equals_bigquery()},
                    {LanguageEnum::DATAFUSION,
                     _sql_template_equals_nanaware("isinf", "isnan", "NULL", dec, dec_digits)}},
      .positions = std::vector<std::string>{"expr1", "expr2", "digits"},
      .eval_strategy = std::vector<EvalStrategyEnum>(3, EvalStrategyEnum::DYNAMIC_FULL),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_equals", _sqlg_equals),
      .formatting_function = format::binary_op("=", true, Prec::PREDICATE),
      .has_operator_form = true,
      .linked_operators = {"EQUALS_OP"},
      .doc = _fn_doc_binary_cmp_predicate("Returns TRUE if the first value equals the second value",
                                          100, notes),
      .examples =
          Examples()
              .label("EQUALS \u2014 functional call")
              .ex("EQUALS(42, 42)", "(42 = 42)", "true", "`EQUALS(expr1, expr2)` matches infix `=`")
              .ex("EQUALS(1, 2)", "(1 = 2)", "false", "Unequal scalars")
              .ex("EQUALS(ROW(1::BIGINT, NULL::BIGINT), ROW(1::BIGINT, NULL::BIGINT))",
                  "(ROW(1::BIGINT, NULL::BIGINT) = ROW(1::BIGINT, NULL::BIGINT))", "NULL",
                  "Nested NULL poisons equality")
              .label("EQUALS \u2014 chained")
              .ex("(42).EQUALS(42)", "(42 = 42)", "true",
                  "Dot form: receiver is the left-hand operand")
              .ex("(1).EQUALS(2)", "(1 = 2)", "false", "Same semantics as the prefix call")
              .done(),
      .argument_writes = {{.param = "expr1",
                           .times = 6,
                           .types = {shared::DataTypeEnum::FLOAT, shared::DataTypeEnum::DOUBLE,
                                     shared::DataTypeEnum::ROW, shared::DataTypeEnum::ARRAY}},
                          {.param = "expr2",
                           .times = 6,
                           .types = {shared::DataTypeEnum::FLOAT, shared::DataTypeEnum::DOUBLE,
                                     shared::DataTypeEnum::ROW, shared::DataTypeEnum::ARRAY}}},
  };
}

} // namespace tarnvale::translator::functions::sql::comparison
