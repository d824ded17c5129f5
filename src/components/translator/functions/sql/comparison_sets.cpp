// GREATEST and LEAST, LIKE and NOT LIKE, IN and NOT IN lists, and comparison chains.
#include <string>

#include "components/translator/format/helpers.h"
#include "components/translator/functions/shared.h"
#include "components/translator/functions/sql/comparison.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"

namespace tarnvale::translator::functions::sql::comparison {

using namespace detail;
using dm::DocGenericType;
using dm::DocGenericTypeFamily;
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

// --- GREATEST and LEAST ------------------------------------------------------------------------

SqlglotNode _sqlg_variadic_minmax(const SqlgBuild& b, Kind cls) {
  // For GREATEST(a, b) the result has the shape CASE WHEN a IS NULL OR b IS NULL THEN NULL ELSE
  // GREATEST(a, b) END, so a value stands once in a NULL test and once in the call. Only the kind
  // differs between GREATEST and LEAST; minmax_templates holds the text form of the same rule.
  NodeList values;
  const auto exprs = b.inner_exprs(b.p("exprs"));
  // The values keep the order of the arguments, which lets the loops below pair values[i] with
  // (*exprs)[i] by index.
  for (const auto& e : *exprs)
    values.push_back(b.recurse(e));
  // This check has to come before the lowering below, which reads typed[0] and values.front()
  // without testing the size. The label makes the message name GREATEST or LEAST as the user wrote
  // it.
  if (values.empty())
    b.raise_user_exception("VARIADIC-MINMAX-EMPTY",
                           std::string(cls == Kind::Greatest ? "Greatest" : "Least") +
                               "() requires at least one argument when defining " +
                               b.defining_feature_label() + ".");
  // Each lowered value is paired with the type of its source expression, because the BigQuery form
  // and the DuckDB interval test both depend on types that the lowered node alone does not give
  // here.
  std::vector<TypedNode> typed;
  for (std::size_t i = 0; i < values.size(); ++i)
    typed.push_back({values[i], b.gto((*exprs)[i])});
  // The BigQuery form gets the first say. When it yields nothing, control falls through to the
  // general CASE, just as the BigQuery template falls back to the plain call when bigquery_minmax
  // returns nothing.
  if (auto written = _sqlg_bigquery_minmax(b, cls == Kind::Greatest, typed))
    return *written;
  // The node takes its first value as "this" and the others as "expressions", so for GREATEST(1,
  // 5, 3) the list rest holds 5 and 3 while 1 is added separately. With a single argument rest
  // stays empty.
  NodeList rest;
  NodeList null_tests;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The call gets copies because the same values are also handed to the NULL tests, and one node
    // should not be shared between two places in the tree.
    if (i > 0)
      rest.push_back(values[i]->copy());
    null_tests.push_back(is_null_node(values[i]));
  }
  // The call itself drops no NULL: the CASE in front of it answers NULL first. DuckDB's
  // GREATEST and LEAST order intervals by their months, days and microseconds apart (1 day above
  // 25 hours), where its comparisons and list_max order them as their lengths.
  const bool duckdb_interval = b.ctx->base_language == LanguageEnum::DUCKDB && typed[0].second &&
                               typed[0].second->is_interval();
  // This list is filled only for DuckDB intervals, since list_max and list_min take one array
  // holding every value, the first included, rather than separate arguments.
  NodeList all;
  if (duckdb_interval)
    for (const auto& value : values)
      all.push_back(value->copy());
  // Both shapes hold the same values in the same order. For intervals a and b in DuckDB this gives
  // list_max over the array of a and b; in the other cases it gives GREATEST(a, b).
  const SqlglotNode call =
      duckdb_interval
          ? sqlg::sqlg_func(cls == Kind::Greatest ? "list_max" : "list_min",
                            {sqltree::array(std::move(all))})
          : sqltree::make(cls, {{"this", values.front()->copy()}, {"expressions", rest}});
  // One NULL anywhere makes the OR true, so GREATEST(1, NULL, 3) answers NULL without the call
  // deciding it. This keeps the rule equal across dialects, some of whose GREATEST functions skip
  // NULLs.
  return sqltree::case_()
      ->when(sqltree::or_(null_tests), sqltree::null(), false)
      ->else_(call, false);
}

namespace {

// Renders the arguments separated by commas, for example 1, 5, 3; the loop.last test keeps a comma
// from trailing the final one. The fragment is pasted several times into one template, and each
// paste renders the arguments again.
constexpr const char* kGieLoop =
    "{% for expr in gie(p('exprs')) %}{{ jterm(expr) }}{{ ', ' if not loop.last }}{% endfor %}";

// Returns the text forms for one function name, which is also compared with "GREATEST" to choose
// the maximum or minimum variant of the helpers. Any other name is therefore treated as LEAST.
std::vector<dm::FunctionTemplate> minmax_templates(const std::string& fn) {
  // The call is itself template text, with the loop still unexpanded, so that it can be embedded
  // in the branches of the longer templates below.
  const std::string call = fn + "(" + kGieLoop + ")";
  // The helper functions are installed before a template that calls one, such as bigquery_minmax,
  // is handed out. The IN record and the chain templates follow the same order.
  install_nested_null_template_functions();
  // The BigQuery text first collects [sql, type] pairs and lets the helper write a special form.
  // The DuckDB text maps the array to a list of IS NULL flags and answers NULL if one is true: for
  // 1, NULL, 3 the flags are false, true, false. The DataFusion text spells the same test as an OR
  // over the arguments.
  return {
      {LanguageEnum::SQL, call},
      {LanguageEnum::BIGQUERY,
       "{% set operands = [] %}{% for expr in gie(p('exprs')) %}{% set _ = "
       "operands.append([jterm(expr), gto(expr)]) %}{% endfor %}{% set written = "
       "bigquery_minmax(" +
           std::string(fn == "GREATEST" ? "true" : "false") +
           ", operands, language) %}{% if written %}{{ written }}{% else %}" + call +
           "{% endif %}"},
      // DuckDB's GREATEST and LEAST order intervals by their parts apart, its list_max as their
      // lengths, as its comparisons do.
      {LanguageEnum::DUCKDB,
       "\n            CASE\n                WHEN list_bool_or(list_apply(ARRAY[" +
           std::string(kGieLoop) +
           "], _tv_lp_x -> _tv_lp_x IS NULL)) THEN NULL\n                ELSE {% if "
           "gto(identifier).is_interval() %}" +
           (fn == "GREATEST" ? "list_max" : "list_min") + "(ARRAY[" + kGieLoop + "]){% else %}" +
           call + "{% endif %}\n            END\n        "},
      {LanguageEnum::DATAFUSION,
       "\n            CASE\n                WHEN {% for expr in gie(p('exprs')) %}{{ jterm(expr) "
       "}} IS NULL{{ ' OR ' if not loop.last }}{% endfor %} THEN NULL\n                ELSE " +
           call + "\n            END\n        "},
  };
}

// Builds the documentation shared by both records. Only the wording and the sort position are
// parameters; the variadic signature is the same for GREATEST and LEAST.
dm::FunctionDocPtr _fn_doc_variadic_minmax(std::string description, std::int64_t display_order,
                                           std::string notes, std::string return_description) {
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = display_order,
      .tags = skip_homepage(),
      .signatures = {DocSignature{
          .parameters = {DocParam("exprs", "T, ...",
                                  "Variadic arguments in SQL (at least one; all mutually "
                                  "compatible)")},
          .return_type = DocReturn("T", std::move(return_description))}},
      .notes = std::move(notes),
  });
}

// The line5 argument becomes the fifth bullet. It is left to the caller because the function pages
// point to the related operator for ARRAY and ROW examples, while the operator pages describe the
// ordering directly.
std::string minmax_notes(bool greatest, const std::string& line5) {
  return join_lines(
      {"- All arguments must be of the same or compatible types",
       "- If any argument is NULL, the result is NULL",
       "- For strings, uses lexicographic (dictionary) ordering",
       greatest ? "- For dates/timestamps, returns the latest date/time"
                : "- For dates/timestamps, returns the earliest date/time",
       line5, "- Can accept any number of arguments (not just two)",
       greatest ? "- Equivalent to finding the maximum value across multiple columns"
                : "- Equivalent to finding the minimum value across multiple columns",
       greatest ? "- Opposite of LEAST function" : "- Opposite of GREATEST function"});
}

// Builds the whole record for GREATEST_FN or LEAST_FN from one flag, so that templates, builder,
// formatter, notes and links cannot drift apart between the two.
FunctionConfig minmax_function(bool greatest, value::Value examples) {
  // This name is the root of several others: GREATEST gives the record GREATEST_FN, the link
  // GREATEST_OP and the SQL call itself. The operator records spell those names out by hand, so a
  // rename has to be made on both sides.
  const std::string display = greatest ? "GREATEST" : "LEAST";
  // The single parameter exprs is evaluated as a dynamic array, which is how a variable number of
  // arguments reaches one position. The two declared writes match the CASE form, where an argument
  // is written in its NULL test and again in the call; a template that writes arguments more often
  // needs these counts raised with it.
  return FunctionConfig{
      .name = display + "_FN",
      .category = FunctionCategoryEnum::COMPARISON__ORDERING,
      .templates = minmax_templates(display),
      .positions = std::vector<std::string>{"exprs"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_ARRAY},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder =
          greatest ? sqlg::sqlglot_builder("_sqlg_greatest",
                                           [](const SqlgBuild& b) {
                                             // A builder receives only the build context, so the
                                             // lambda is what fixes the kind. The LEAST branch
                                             // does the same with its own kind.
                                             return _sqlg_variadic_minmax(b, Kind::Greatest);
                                           })
                   : sqlg::sqlglot_builder(
                         "_sqlg_least",
                         [](const SqlgBuild& b) { return _sqlg_variadic_minmax(b, Kind::Least); }),
      .formatting_function = format::format_variadic_op(display, "exprs"),
      .has_operator_form = true,
      .linked_operators = {display + "_OP"},
      .doc = greatest
                 ? _fn_doc_variadic_minmax(
                       "Returns the greatest (maximum) value from a list of arguments.", 800,
                       minmax_notes(true, "- For ARRAY and ROW, uses the same ordering as `<` / "
                                          "`>` (see **Related operators** for variadic "
                                          "`GREATEST(...)` examples)"),
                       "Greatest of the arguments, or NULL if any argument is NULL")
                 : _fn_doc_variadic_minmax(
                       "Returns the least (minimum) value from a list of arguments.", 700,
                       minmax_notes(false, "- For ARRAY and ROW, uses the same ordering as `<` / "
                                           "`>` (see **Related operators** for variadic "
                                           "`LEAST(...)` examples)"),
                       "Least of the arguments, or NULL if any argument is NULL"),
      .examples = std::move(examples),
      .argument_writes = {{.param = "exprs", .times = 2},
                          {.param = "exprs",
                           .times = 3,
                           .languages = {LanguageEnum::DUCKDB},
                           .types = {DataTypeEnum::INTERVAL}}},
  };
}

} // namespace

// Describes the operator spelling GREATEST(a, b, ...). It carries no templates or builder of its
// own and refers to GREATEST_FN through linked_functions, which must equal the name that
// minmax_function composes.
OperatorConfig greatest_operator() {
  // The examples fix the edge cases of the lowering: one NULL gives NULL, 'a' wins over 'A'
  // because the comparison is case sensitive, and arrays compare element by element, so [1, 2]
  // beats [1, 1] at the second element.
  return OperatorConfig{
      .name = "GREATEST_OP",
      .display_name = "GREATEST : maximum of values",
      .category = FunctionCategoryEnum::COMPARISON__ORDERING,
      .doc = OperatorDoc::create({
          .description = "Returns the greatest (maximum) value from a list of arguments.",
          .display_order = 800,
          .text_diagram = "GREATEST(expr, expr, ...)",
          .railroad_diagram = generate_unbounded_railroad("GREATEST", "expr"),
          .notes = minmax_notes(true, "- For ARRAY and ROW, uses the same ordering as `<` / `>` "
                                      "(lexicographic / field-by-field)"),
      }),
      .examples =
          Examples()
              .label("Numeric values")
              .ex("GREATEST(1, 5, 3)", "5", "5", "Numeric maximum", DataTypeEnum::BIGINT)
              .ex("GREATEST(1, 1, 1)", "1", "1", "All same values", DataTypeEnum::BIGINT)
              .ex("GREATEST(-5, -1, -10)", "-1", "-1", "Negative numbers", DataTypeEnum::BIGINT)
              .ex("GREATEST(NULL::BIGINT, 5, 3)", "NULL::BIGINT", "NULL", "NULL input",
                  DataTypeEnum::BIGINT)
              .label("Other types")
              .ex("GREATEST('apple', 'banana', 'cherry')", "'cherry'", "cherry", "String maximum",
                  DataTypeEnum::VARCHAR)
              .ex("GREATEST('a', 'A')", "'a'", "a", "Case sensitive", DataTypeEnum::VARCHAR)
              .ex("GREATEST(1.5, 2.3, 1.1)", "2.3", "2.3", "Decimal numbers", DataTypeEnum::DECIMAL)
              .label("Arrays and rows")
              .ex("GREATEST(ARRAY(1, 1), ARRAY(1, 2))", "ARRAY(1, 2)", "[1, 2]",
                  "Lexicographic max of two arrays", DataTypeEnum::ARRAYBIGINT)
              .done(),
      .linked_functions = std::vector<std::string>{"GREATEST_FN"},
  };
}

// Supplies only the examples; the rest of the record comes from minmax_function.
FunctionConfig greatest_function() {
  // In these examples ARRAY with square brackets is the argument list in its single-array
  // encoding, while ARRAY with parentheses is an array value. GREATEST_FN(ARRAY[ARRAY(1, 1),
  // ARRAY(1, 2)]) thus compares two arrays and does not look inside one array for its largest
  // number.
  return minmax_function(true,
                         Examples()
                             .label("GREATEST_FN \u2014 single-array encoding")
                             .ex("GREATEST_FN(ARRAY[1, 5, 3])", "GREATEST(1, 5, 3)", "5",
                                 "Same semantics as variadic `GREATEST`", DataTypeEnum::BIGINT)
                             .ex("GREATEST_FN(ARRAY['a', 'z', 'm'])", "GREATEST('a', 'z', 'm')",
                                 "z", "Lexicographic max via array encoding", DataTypeEnum::VARCHAR)
                             .label("GREATEST_FN \u2014 NULL propagation")
                             .ex("GREATEST_FN(ARRAY[NULL::BIGINT, 3])", "NULL::BIGINT", "NULL",
                                 "Any NULL in the list \u2192 NULL result", DataTypeEnum::BIGINT)
                             .ex("GREATEST_FN(ARRAY[1, NULL::BIGINT, 3])", "NULL::BIGINT", "NULL",
                                 "NULL anywhere \u2192 NULL result", DataTypeEnum::BIGINT)
                             .label("GREATEST_FN \u2014 arrays of arrays")
                             .ex("GREATEST_FN(ARRAY[ARRAY(1, 1), ARRAY(1, 2)])",
                                 "GREATEST(ARRAY(1, 1), ARRAY(1, 2))", "[1, 2]",
                                 "Lexicographic max of two array values", DataTypeEnum::ARRAYBIGINT)
                             .done());
}

// The counterpart of greatest_operator. Its linked function LEAST_FN must match the name composed
// by minmax_function(false, ...).
OperatorConfig least_operator() {
  // The sort position 700 places LEAST apart from GREATEST, which uses 800, and the same number is
  // used for the function page. Among the examples, 'A' is less than 'a', and [1, 0] is less than
  // [1, 2] because the first elements tie.
  return OperatorConfig{
      .name = "LEAST_OP",
      .display_name = "LEAST : minimum of values",
      .category = FunctionCategoryEnum::COMPARISON__ORDERING,
      .doc = OperatorDoc::create({
          .description = "Returns the least (minimum) value from a list of arguments.",
          .display_order = 700,
          .text_diagram = "LEAST(expr, expr, ...)",
          .railroad_diagram = generate_unbounded_railroad("LEAST", "expr"),
          .notes = minmax_notes(false, "- For ARRAY and ROW, uses the same ordering as `<` / `>`"),
      }),
      .examples =
          Examples()
              .label("Numeric values")
              .ex("LEAST(1, 5, 3)", "1", "1", "Numeric minimum", DataTypeEnum::BIGINT)
              .ex("LEAST(1, 1, 1)", "1", "1", "All same values", DataTypeEnum::BIGINT)
              .ex("LEAST(-5, -1, -10)", "-10", "-10", "Negative numbers", DataTypeEnum::BIGINT)
              .ex("LEAST(NULL::BIGINT, 5, 3)", "NULL::BIGINT", "NULL", "NULL input",
                  DataTypeEnum::BIGINT)
              .label("Other types")
              .ex("LEAST('apple', 'banana', 'cherry')", "'apple'", "apple", "String minimum",
                  DataTypeEnum::VARCHAR)
              .ex("LEAST('a', 'A')", "'A'", "A", "Case sensitive (A < a)", DataTypeEnum::VARCHAR)
              .ex("LEAST(1.5, 2.3, 1.1)", "1.1", "1.1", "Decimal numbers", DataTypeEnum::DECIMAL)
              .label("Arrays and rows")
              .ex("LEAST(ARRAY(1, 2), ARRAY(1, 0))", "ARRAY(1, 0)", "[1, 0]",
                  "Lexicographic min of two arrays", DataTypeEnum::ARRAYBIGINT)
              .done(),
      .linked_functions = std::vector<std::string>{"LEAST_FN"},
  };
}

// Passes false, which selects LEAST in each choice that minmax_function makes, from the template
// text to the notes.
FunctionConfig least_function() {
  // The examples mirror those of GREATEST_FN, so a change in NULL handling or in the array
  // encoding should be checked against both lists.
  return minmax_function(
      false, Examples()
                 .label("LEAST_FN \u2014 single-array encoding")
                 .ex("LEAST_FN(ARRAY[1, 5, 3])", "LEAST(1, 5, 3)", "1",
                     "Same semantics as variadic `LEAST`", DataTypeEnum::BIGINT)
                 .ex("LEAST_FN(ARRAY['a', 'z', 'm'])", "LEAST('a', 'z', 'm')", "a",
                     "Lexicographic min via array encoding", DataTypeEnum::VARCHAR)
                 .label("LEAST_FN \u2014 NULL propagation")
                 .ex("LEAST_FN(ARRAY[NULL::BIGINT, 3])", "NULL::BIGINT", "NULL",
                     "Any NULL in the list \u2192 NULL result", DataTypeEnum::BIGINT)
                 .ex("LEAST_FN(ARRAY[1, NULL::BIGINT, 3])", "NULL::BIGINT", "NULL",
                     "NULL anywhere \u2192 NULL result", DataTypeEnum::BIGINT)
                 .label("LEAST_FN \u2014 arrays of arrays")
                 .ex("LEAST_FN(ARRAY[ARRAY(1, 2), ARRAY(1, 0)])", "LEAST(ARRAY(1, 2), ARRAY(1, 0))",
                     "[1, 0]", "Lexicographic min of two array values", DataTypeEnum::ARRAYBIGINT)
                 .done());
}

// --- LIKE and NOT LIKE -------------------------------------------------------------------------

namespace {

// The lambda's parameter: a name no feature takes, so that it hides no column the pattern reads.
constexpr const char* kTailVar = "_tv_lp_tail";
// The template text that renders the pattern argument. It must be defined ahead of
// kLikeTemplateBigquery, whose initializer reads it through bigquery_like_pattern():
// namespace-scope strings in one source file are initialized in the order of their definitions,
// and a later definition would still be empty at that point.
const std::string kPatternText = "{{ jterm(p('expr2')) }}";

// Whether the template closes the pattern: one read when the query runs, under an escape known
// when the request compiles.
std::string closes_pattern_condition(bool default_escape) {
  // Returns a template condition, not a result. With default_escape true it holds for a
  // non-literal pattern whose escape is absent or literal. With false the escape must be given as
  // a literal, because without one a backslash has no special meaning. For a column pattern and no
  // escape, LIKE closes the pattern and NOT LIKE leaves it. like_pattern_closed makes the same
  // choice for the tree.
  return default_escape
             ? "not p('expr2').is_literal() and (not ne(p('escape')) or p('escape').is_literal())"
             : "not p('expr2').is_literal() and ne(p('escape')) and p('escape').is_literal()";
}

// The pattern the name `v` holds closed under the escape text `escape`.
std::string closed_name_text(LanguageEnum language, const std::string& v,
                             const std::string& escape) {
  const std::string odd = "(length(" + v + ") - length(rtrim(" + v + ", " + escape + "))) % 2 = 1";
  return language == LanguageEnum::TRINO
             ? "IF(" + odd + ", " + v + " || " + escape + ", " + v + ")"
             : "CASE WHEN " + odd + " THEN " + v + " || " + escape + " ELSE " + v + " END";
}

// Yields the rendered escape argument, or a quoted single backslash when none is given. That
// default is one character only in dialects that read a backslash in a string as itself; the
// BigQuery text passes its own doubled form instead.
const std::string kEscapeOrBackslash =
    "{% if ne(p('escape')) %}{{ jterm(p('escape')) }}{% else %}'\\'{% endif %}";

// The closed pattern's text around `pattern` under the escape text `escape`; the serving
// runtime's is the pattern itself.
std::string closed_pattern_text(LanguageEnum language, const std::string& pattern,
                                const std::string& escape) {
  // The closed text reads the pattern four times, so the pattern is bound to a name first. It is
  // then written once in the query, however long its expression is.
  const std::string v = kTailVar;
  // Each dialect needs its own way to bind a name inside an expression, and that is the only real
  // difference between the cases.
  switch (language) {
  case LanguageEnum::DUCKDB:
    // A list with one element is mapped through a lambda and its first element taken. DuckDB
    // counts list elements from 1, hence the index.
    return "list_transform([" + pattern + "], " + v + " -> " +
           closed_name_text(language, v, escape) + ")[1]";
  case LanguageEnum::TRINO:
    // The same single-element mapping in Trino's spelling, whose array subscripts also start at 1.
    return "TRANSFORM(ARRAY[" + pattern + "], " + v + " -> " +
           closed_name_text(language, v, escape) + ")[1]";
  case LanguageEnum::BIGQUERY:
    // Here the name is bound by a scalar subquery over a one-element array. UNNEST of that array
    // yields exactly one row, so the subquery returns one value, and a NULL pattern comes back as
    // a NULL row rather than as no row.
    return "(SELECT IF(MOD(LENGTH(" + v + ") - LENGTH(RTRIM(" + v + ", " + escape + ")), 2) = 1, " +
           "CONCAT(" + v + ", " + escape + "), " + v + ") FROM UNNEST([" + pattern + "]) AS " + v +
           ")";
  default:
    // Other dialects get the pattern untouched, so callers may pass any language without checking
    // it first.
    return pattern;
  }
}

} // namespace

namespace {

// The pattern the name `v` holds closed under the call's escape, or the backslash.
SqlglotNode closed_name(const SqlgBuild& b, const SqlglotNode& v) {
  // The tree counterpart of closed_name_text: it tests for an odd trailing run of escapes and
  // appends one if needed. The caller must already have made v a name in scope, or a node that may
  // be copied several times.
  const auto escape = b.p("escape");
  // The lambdas build a new node at each use, because the escape and the name stand in several
  // places of the result and each place needs its own node. Without a given escape the backslash
  // applies.
  const auto esc = [&] { return b.ne(escape) ? b.recurse(escape) : sqltree::literal_string("\\"); };
  const auto var = [&v] { return v->copy(); };
  const auto length = [](SqlglotNode x) { return sqltree::anonymous("LENGTH", {std::move(x)}); };
  // For a name holding ab!!! and the escape !, this is 5 minus 2, that is 3.
  const SqlglotNode run =
      sqltree::sub(length(var()), length(sqltree::anonymous("RTRIM", {var(), esc()})));
  // The parentheses are needed because the modulo binds tighter than the subtraction; without them
  // only the second length would be reduced modulo 2. In the example above 3 modulo 2 is 1, so the
  // pattern is closed.
  const SqlglotNode odd = sqltree::eq(
      sqltree::binop(Kind::Mod, sqltree::paren(run, false), sqltree::literal_number("2")),
      sqltree::literal_number("1"));
  // The closed pattern is the name joined with one more escape, ab!!!! in the example; in the even
  // case the name is returned as it is.
  return sqltree::if_(odd, sqltree::make(Kind::DPipe, {{"this", var()}, {"expression", esc()}}),
                      var());
}

} // namespace

SqlglotNode detail::like_name_closed(const SqlgBuild& b, const SqlglotNode& name) {
  // For callers that already hold the pattern under a name, so no lambda or subquery is added
  // here. An escape computed by the query is left alone and the very node passed in is returned;
  // the literal test is reached only when an escape was given.
  const auto escape = b.p("escape");
  if (b.ne(escape) && !escape->is_literal())
    return name;
  // Reached with a literal escape or with none, in which case closed_name falls back to the
  // backslash.
  return closed_name(b, name);
}

std::string detail::bigquery_pattern_under_escape(const std::string& pattern,
                                                  const std::string& escape) {
  // '(x)^' matches nowhere: an empty escape leaves the pattern as its doubled backslashes make it.
  return R"((SELECT IF(LENGTH(_tv_le) > 1, ERROR(CONCAT('Invalid escape string: ', _tv_le, )"
         R"(' (an escape is empty or one character)')), REGEXP_REPLACE(REPLACE(_tv_lp, '\\', )"
         R"(IF(_tv_le = '\\', '\\', '\\\\')), IF(_tv_le = '', '(x)^', CONCAT(IF()"
         R"(REGEXP_CONTAINS(_tv_le, '^[!-/:-@\\[-^`{-~]$'), '\\', ''), _tv_le, '((?s:.))')), )"
         R"('\\\\\\1')) FROM (SELECT )" +
         pattern + " AS _tv_lp, " + escape + " AS _tv_le))";
}

const std::string& detail::bigquery_like_pattern() {
  // Three cases are tried in order. An escape other than a literal backslash has the pattern
  // rewritten to backslash escapes. Next, a non-literal pattern is closed; by then the escape can
  // only be absent or the backslash, which is why that character is fixed in the text. Otherwise
  // the pattern is rendered unchanged. Swapping the first two would close a pattern under the
  // wrong character.
  static const std::string text =
      "{% if ne(p('escape')) and not (p('escape').is_literal() and p('escape').get_value_str() == "
      "'\\\\') %}" +
      bigquery_pattern_under_escape(kPatternText, "{{ jterm(p('escape')) }}") + "{% elif " +
      closes_pattern_condition(true) + " %}" +
      closed_pattern_text(LanguageEnum::BIGQUERY, kPatternText, "'\\\\'") + "{% else %}" +
      kPatternText + "{% endif %}";
  return text;
}

std::string detail::like_pattern_closed_template(LanguageEnum language, bool default_escape) {
  // The text form of like_pattern_closed: it closes the pattern under the call's escape where the
  // condition holds and renders it plainly elsewhere. The choice is made as the template is
  // rendered, so the query itself carries only one of the two forms.
  return "{% if " + closes_pattern_condition(default_escape) + " %}" +
         closed_pattern_text(language, kPatternText, kEscapeOrBackslash) + "{% else %}" +
         kPatternText + "{% endif %}";
}

std::string detail::like_name_closed_template(LanguageEnum language, const std::string& name) {
  // The text form of like_name_closed. The name is used directly, and only the escape is tested,
  // since whether the name stands for a literal is not known from this argument.
  return "{% if not ne(p('escape')) or p('escape').is_literal() %}" +
         closed_name_text(language, name, kEscapeOrBackslash) + "{% else %}" + name + "{% endif %}";
}

SqlglotNode detail::like_pattern_closed(const SqlgBuild& b, SqlglotNode pattern,
                                        bool default_escape) {
  // Wraps a lowered pattern so that a trailing unpaired escape is closed while the query runs. The
  // type and literal tests look at the raw argument, whereas the node that gets wrapped is the
  // pattern passed in.
  const auto language = b.ctx->base_language;
  const auto raw = b.p("expr2");
  const auto escape = b.p("escape");
  const bool named = b.ne(escape);
  // The pattern is returned as given when it is missing or literal, when the escape is computed by
  // the query, when no escape is given and the caller has no default, or when the dialect is not
  // one of the three. The part on pattern and escape mirrors closes_pattern_condition, and the two
  // must change together or the tree and the text would disagree.
  if (!raw || raw->is_literal() || (named ? !escape->is_literal() : !default_escape) ||
      (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO &&
       language != LanguageEnum::BIGQUERY))
    return pattern;
  // The name is shared by the lambda's parameter or the subquery's alias and by the closed
  // expression, so all of them must come from kTailVar to refer to the same value.
  const SqlglotNode v = sqltree::to_identifier(kTailVar);
  const auto var = [&v] { return v->copy(); };
  // Built once here and placed into whichever wrapper the dialect needs; on its own it refers to a
  // name that is not yet bound.
  const SqlglotNode closed = closed_name(b, v);
  // BigQuery takes the subquery form, SELECT closed FROM UNNEST([pattern]) AS _tv_lp_tail, which
  // matches the text from closed_pattern_text.
  if (language == LanguageEnum::BIGQUERY) {
    const SqlglotNode select = sqltree::make(
        Kind::Select,
        {{"expressions", NodeList{closed}},
         {"from_", sqltree::make(Kind::From,
                                 {{"this", sqltree::unnest({sqltree::array({std::move(pattern)})},
                                                           "", {kTailVar})}})}});
    // The Subquery node adds the parentheses that let the SELECT stand as a single value on the
    // right of LIKE.
    return sqltree::make(Kind::Subquery, {{"this", select}});
  }
  // DuckDB and Trino share this tree: a lambda from the name to the closed pattern, applied to an
  // array with the pattern as its only element.
  const SqlglotNode each =
      sqltree::make(Kind::Lambda, {{"this", closed}, {"expressions", NodeList{var()}}});
  // The Transform node is the common form of what the templates write as list_transform for DuckDB
  // and TRANSFORM for Trino.
  const SqlglotNode list = sqltree::make(
      Kind::Transform, {{"this", sqltree::array({std::move(pattern)})}, {"expression", each}});
  // A bracket node counts from 0; each dialect writes its own base.
  return sqltree::make(Kind::Bracket,
                       {{"this", list}, {"expressions", NodeList{sqltree::literal_number("0")}}});
}

namespace {

SqlglotNode _sqlg_like_escape(const SqlglotNode& like, const SqlgBuild& b) {
  // Used for LIKE alone, which names its escape in every case. Writing the backslash out keeps the
  // result the same in dialects that have no default escape character.
  const auto escape = b.p("escape");
  const SqlglotNode esc = b.ne(escape) ? b.recurse(escape) : sqltree::literal_string("\\");
  return sqltree::make(Kind::Escape, {{"this", like}, {"expression", esc}});
}

} // namespace

SqlglotNode detail::bigquery_like_under_escape(const SqlgBuild& b, const SqlglotNode& pattern) {
  // A null result means that no rewriting is needed and the caller should go on with the ordinary
  // path. This is so for other dialects and when no escape is given.
  const auto escape = b.p("escape");
  if (b.ctx->base_language != LanguageEnum::BIGQUERY || !b.ne(escape))
    return nullptr;
  // The lowered escape is examined rather than the raw argument, because the test below needs to
  // know whether it ended up as a plain string and which one.
  const SqlglotNode esc = b.recurse(escape);
  // A written escape under a written pattern is rewritten as the query compiles (the dialect's).
  if (esc->is_string() && (esc->text("this") == "\\" || pattern->is_string()))
    return nullptr;
  // Reached when the escape is computed, or when it is a character other than the backslash under
  // a pattern that is not a plain string. An escape and the character after it become a backslash
  // and that character: 10!% under ! turns into 10\%. Backslashes already in the pattern are
  // doubled first, so they stay ordinary characters. The two nodes are bound to the named
  // placeholders.
  return dateandtime::_sqlg_bigquery_expression(
      bigquery_pattern_under_escape(":tv_like_pattern", ":tv_like_escape"),
      {{"tv_like_pattern", pattern}, {"tv_like_escape", esc}});
}

SqlglotNode _sqlg_like(const SqlgBuild& b, bool not_like) {
  // Lowers both LIKE and NOT LIKE. They differ in more than the negation: LIKE has the backslash
  // as its default escape, while NOT LIKE has none, and the branches below keep that difference in
  // each dialect.
  const SqlglotNode e1 = b.recurse(b.p("expr1"));
  const SqlglotNode raw = b.recurse(b.p("expr2"));
  // A rewritten pattern already uses backslash escapes, which BigQuery's LIKE reads by itself, so
  // this branch returns without an Escape node. Adding one would apply the original escape a
  // second time.
  if (SqlglotNode rewritten = bigquery_like_under_escape(b, raw)) {
    const SqlglotNode like = sqltree::make(Kind::Like, {{"this", e1}, {"expression", rewritten}});
    return not_like ? sqltree::make(Kind::Not, {{"this", like}}) : like;
  }
  // The last argument says whether a default escape exists. For NOT LIKE it is false, so without a
  // written escape the pattern is not closed: a trailing backslash is an ordinary character there,
  // and doubling it would change what matches.
  const SqlglotNode e2 = like_pattern_closed(b, raw, !not_like);
  const SqlglotNode like = sqltree::make(Kind::Like, {{"this", e1}, {"expression", e2}});
  // LIKE is finished here with an explicit escape; the remaining branches concern NOT LIKE alone.
  if (!not_like)
    return _sqlg_like_escape(like, b);
  // NOT LIKE names no default escape character; a written one still applies, since dropping an
  // argument the call gives would change what the pattern matches.
  const auto escape = b.p("escape");
  // The Escape node wraps the LIKE and the NOT wraps both, because the escape belongs to the match
  // and not to its negation. This branch must come before the doubling of backslashes, which is
  // right only when no escape was written.
  if (b.ne(escape))
    return sqltree::make(
        Kind::Not, {{"this", sqltree::make(Kind::Escape,
                                           {{"this", like}, {"expression", b.recurse(escape)}})}});
  // BigQuery's LIKE always escapes with the backslash: without an escape character the
  // pattern's backslashes are doubled, so that they stay themselves.
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return sqltree::make(
        Kind::Not,
        {{"this",
          sqltree::make(Kind::Like,
                        {{"this", e1},
                         {"expression",
                          sqltree::anonymous("REPLACE", {e2, sqltree::literal_string("\\"),
                                                         sqltree::literal_string("\\\\")})}})}});
  // In the remaining dialects a LIKE without an ESCAPE clause is negated as it stands. NULL
  // operands need no extra test, since NOT of an unknown result is again unknown.
  return sqltree::make(Kind::Not, {{"this", like}});
}

std::string _rr_like(bool negated) {
  // Produces the source text of a railroad diagram. Both operators share the shape and differ only
  // in the keyword of the terminal.
  return join_lines({"Diagram(", "  Sequence(", "    NonTerminal(\"expr1\"),",
                     std::string("    Terminal(\"") + (negated ? "NOT LIKE" : "LIKE") + "\"),",
                     "    NonTerminal(\"expr2\"),", "  )", ")"});
}

namespace {

dm::FunctionDocPtr _fn_doc_like(std::string description, std::int64_t display_order,
                                std::string notes) {
  // The documentation shared by the LIKE and NOT_LIKE functions. The signature lists the escape as
  // a third parameter with an extra flag, in line with the record, whose signatures accept an
  // empty type in that place.
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = display_order,
      .tags = skip_homepage(),
      .signatures = {DocSignature{
          .parameters = {DocParam("expr1", "VARCHAR", "String to match"),
                         DocParam("expr2", "VARCHAR", "Pattern (`%` and `_` wildcards)"),
                         DocParam("escape", "VARCHAR", "Escape character for wildcards", true)},
          .return_type = DocReturn(
              "BOOLEAN", "TRUE if the string matches, FALSE if not, NULL if an input is NULL")}},
      .notes = std::move(notes),
  });
}

const std::string& like_notes() {
  // The text is built on the first call and kept for the life of the program, so the returned
  // reference stays valid. The function record and the operator record both use it.
  static const std::string text =
      join_lines({"- Wildcard pattern matching", "- `%` matches zero or more characters",
                  "- `_` matches exactly one character", "- Case-sensitive matching",
                  "- NULL inputs return NULL",
                  "- An escape character can treat `%` and `_` literally (default escape is "
                  "backslash in the lowering template)"});
  return text;
}

const std::string& not_like_notes() {
  // Says nothing of a default escape, unlike the LIKE notes, because NOT LIKE applies one only
  // when the call gives it.
  static const std::string text =
      join_lines({"- Opposite of LIKE", "- Wildcard pattern matching (`%`, `_`)",
                  "- Case-sensitive matching", "- NULL inputs return NULL"});
  return text;
}

// LIKE writes an ESCAPE clause in every case, with the backslash when no escape is given. The
// pattern must stay spelled exactly as with_closed_pattern searches for it, spaces included, or
// building the DuckDB and Trino texts would throw.
constexpr const char* kLikeTemplate =
    "({{ jterm(p('expr1')) }} LIKE {{ jterm(p('expr2')) }} ESCAPE {% if ne(p('escape')) %}{{ "
    "jterm(p('escape')) }}{% else %}'\\'{% endif %})";
// BigQuery's LIKE and NOT LIKE read the pattern rewritten for its backslash escape.
const std::string kLikeTemplateBigquery =
    std::string("({{ jterm(p('expr1')) }} LIKE ") + bigquery_like_pattern() + ")";
// Without an escape character NOT LIKE takes backslashes as themselves: they are doubled.
const std::string kNotLikeTemplateBigquery =
    std::string("({{ jterm(p('expr1')) }} NOT LIKE {% if ne(p('escape')) %}") +
    bigquery_like_pattern() +
    "{% else %}REPLACE({{ jterm(p('expr2')) }}, '\\\\', '\\\\\\\\'){% endif %})";
// The ESCAPE clause appears only for a written escape, in agreement with _sqlg_like. This text is
// searched by with_closed_pattern too, so the spelling of the pattern argument matters here as
// well.
constexpr const char* kNotLikeTemplate =
    "({{ jterm(p('expr1')) }} NOT LIKE {{ jterm(p('expr2')) }}{% if ne(p('escape')) %} ESCAPE {{ "
    "jterm(p('escape')) }}{% endif %})";

// DuckDB's and Trino's texts read a pattern from a column closed (like_pattern_closed_template).
std::string with_closed_pattern(const char* source, LanguageEnum language, bool negated) {
  // Replaces the first occurrence of the pattern argument with its closing form. If the source did
  // not contain that exact text, find would return npos and replace would throw std::out_of_range.
  std::string text = source;
  const std::string pattern = "{{ jterm(p('expr2')) }}";
  // Passing !negated as the default escape repeats the choice made in _sqlg_like: LIKE closes a
  // column pattern even without an escape, NOT LIKE only under a literal one.
  return text.replace(text.find(pattern), pattern.size(),
                      like_pattern_closed_template(language, !negated));
}

std::vector<dm::FunctionTemplate> like_templates(bool negated) {
  // The general text is the starting point for DuckDB and Trino, which swap in only the pattern.
  // BigQuery has separate texts because its escape is rewritten into the pattern and no ESCAPE
  // clause is written.
  const char* source = negated ? kNotLikeTemplate : kLikeTemplate;
  return {{LanguageEnum::SQL, source},
          {LanguageEnum::DUCKDB, with_closed_pattern(source, LanguageEnum::DUCKDB, negated)},
          {LanguageEnum::TRINO, with_closed_pattern(source, LanguageEnum::TRINO, negated)},
          {LanguageEnum::BIGQUERY, negated ? kNotLikeTemplateBigquery : kLikeTemplateBigquery}};
}

// Builds the record for LIKE or NOT_LIKE from one flag. The flag picks the templates, the builder,
// the formatter and the notes together.
FunctionConfig like_record(bool negated, value::Value examples) {
  // The operator link is this name with _OP added, which has to equal the name set in
  // like_operator or not_like_operator.
  const std::string name = negated ? "NOT_LIKE" : "LIKE";
  // The positions fix the order of a plain call, so in LIKE(a, b, c) the third argument is the
  // escape. The signatures accept VARCHAR or an empty type for it, which is what lets the
  // two-argument form through. The three evaluation strategies stand for the three positions and
  // must grow with them.
  return FunctionConfig{
      .name = name,
      .category = FunctionCategoryEnum::COMPARISON__PATTERN_MATCHING,
      .templates = like_templates(negated),
      .positions = std::vector<std::string>{"expr1", "expr2", "escape"},
      .eval_strategy = std::vector<EvalStrategyEnum>(3, EvalStrategyEnum::DYNAMIC_FULL),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = dm::generate_signatures({{DataTypeEnum::VARCHAR},
                                             {DataTypeEnum::VARCHAR},
                                             {DataTypeEnum::VARCHAR, DataTypeEnum::EMPTY},
                                             {DataTypeEnum::BOOLEAN}}),
      .sqlglot_builder =
          negated ? sqlg::sqlglot_builder("_sqlg_not_like",
                                          [](const SqlgBuild& b) { return _sqlg_like(b, true); })
                  : sqlg::sqlglot_builder("_sqlg_like",
                                          [](const SqlgBuild& b) { return _sqlg_like(b, false); }),
      .formatting_function =
          format::binary_keyword(negated ? "NOT LIKE" : "LIKE", "expr1", "expr2", Prec::PREDICATE),
      .has_operator_form = true,
      .linked_operators = {name + "_OP"},
      .doc = negated ? _fn_doc_like("Returns TRUE if a string does NOT match a specified pattern "
                                    "with wildcards.",
                                    0, not_like_notes())
                     : _fn_doc_like(
                           "Returns TRUE if a string matches a specified pattern with wildcards.",
                           0, like_notes()),
      .examples = std::move(examples),
  };
}

} // namespace

// Describes the keyword form and refers to the LIKE record, where the lowering is defined.
OperatorConfig like_operator() {
  // The escaped-percent example rests on the default escape: in the pattern 100\% the backslash
  // makes the percent sign literal, so only the text 100% matches. The NULL examples show that a
  // NULL string or pattern gives NULL and not FALSE.
  return OperatorConfig{
      .name = "LIKE_OP",
      .display_name = "LIKE : pattern match",
      .category = FunctionCategoryEnum::COMPARISON__PATTERN_MATCHING,
      .doc = OperatorDoc::create({
          .description = "Returns TRUE if a string matches a specified pattern with wildcards.",
          .display_order = 100,
          .text_diagram = "string LIKE pattern",
          .railroad_diagram = _rr_like(false),
          .notes = like_notes(),
      }),
      .examples = Examples()
                      .label("Basic pattern matching")
                      .ex("'hello' LIKE 'h%'", "TRUE", "true", "Starts with 'h'")
                      .ex("'hello' LIKE '%o'", "TRUE", "true", "Ends with 'o'")
                      .ex("'hello' LIKE '%ll%'", "TRUE", "true", "Contains 'll'")
                      .ex("'hello' LIKE 'h_llo'", "TRUE", "true", "Single character wildcard")
                      .ex("'hello' LIKE 'world'", "FALSE", "false", "No match")
                      .ex("'hello' LIKE 'HELLO'", "FALSE", "false", "Case sensitive")
                      .label("NULL handling")
                      .ex("NULL::VARCHAR LIKE 'pattern'", "NULL::BOOLEAN", "NULL", "NULL string")
                      .ex("'text' LIKE NULL::VARCHAR", "NULL::BOOLEAN", "NULL", "NULL pattern")
                      .label("Advanced patterns")
                      .ex("'file.txt' LIKE '%.txt'", "TRUE", "true", "File extension")
                      .ex("'100%' LIKE '100\\%'", "TRUE", "true", "Escaped percent")
                      .done(),
      .linked_functions = std::vector<std::string>{"LIKE"},
  };
}

FunctionConfig like_function() {
  // The two examples show both call styles, LIKE('ab', 'a%') and ('ab').LIKE('a%'). In the chained
  // style the receiver fills expr1 and the pattern moves into the first written argument.
  return like_record(false, Examples()
                                .label("LIKE \u2014 functional call")
                                .ex("LIKE('ab', 'a%')", "('ab' LIKE 'a%')", "true",
                                    "`LIKE(expr, pattern)` matches keyword `LIKE`")
                                .label("LIKE \u2014 chained")
                                .ex("('ab').LIKE('a%')", "('ab' LIKE 'a%')", "true",
                                    "Receiver is the string; argument is the pattern")
                                .done());
}

// The counterpart of like_operator; its linked function must keep the name NOT_LIKE that
// like_record produces.
OperatorConfig not_like_operator() {
  // The NULL examples are the ones to watch in a change: a negation that turned an unknown match
  // into TRUE would break them, since 'text' NOT LIKE NULL has to stay NULL.
  return OperatorConfig{
      .name = "NOT_LIKE_OP",
      .display_name = "NOT LIKE : pattern non-match",
      .category = FunctionCategoryEnum::COMPARISON__PATTERN_MATCHING,
      .doc = OperatorDoc::create({
          .description =
              "Returns TRUE if a string does NOT match a specified pattern with wildcards.",
          .display_order = 200,
          .text_diagram = "string NOT LIKE pattern",
          .railroad_diagram = _rr_like(true),
          .notes = not_like_notes(),
      }),
      .examples =
          Examples()
              .label("Basic pattern matching")
              .ex("'hello' NOT LIKE 'world'", "TRUE", "true", "No match")
              .ex("'hello' NOT LIKE 'h%'", "FALSE", "false", "Does start with 'h'")
              .ex("'hello' NOT LIKE '%o'", "FALSE", "false", "Does end with 'o'")
              .ex("'hello' NOT LIKE '%ll%'", "FALSE", "false", "Does contain 'll'")
              .ex("'hello' NOT LIKE 'h_llo'", "FALSE", "false", "Does match pattern")
              .ex("'hello' NOT LIKE 'HELLO'", "TRUE", "true", "Case sensitive")
              .label("NULL handling")
              .ex("NULL::VARCHAR NOT LIKE 'pattern'", "NULL::BOOLEAN", "NULL", "NULL string")
              .ex("'text' NOT LIKE NULL::VARCHAR", "NULL::BOOLEAN", "NULL", "NULL pattern")
              .label("File extension filtering")
              .ex("'document.pdf' NOT LIKE '%.txt'", "TRUE", "true", "Not a text file")
              .ex("'data.csv' NOT LIKE '%.txt'", "TRUE", "true", "Not a text file")
              .done(),
      .linked_functions = std::vector<std::string>{"NOT_LIKE"},
  };
}

FunctionConfig not_like_function() {
  // The true flag selects the negated texts and builder. The examples pair the functional and the
  // chained call with the same keyword expression.
  return like_record(true, Examples()
                               .label("NOT_LIKE \u2014 functional call")
                               .ex("NOT_LIKE('hello', 'world')", "('hello' NOT LIKE 'world')",
                                   "true", "`NOT_LIKE(expr, pattern)` matches keyword `NOT LIKE`")
                               .label("NOT_LIKE \u2014 chained")
                               .ex("('hello').NOT_LIKE('world')", "('hello' NOT LIKE 'world')",
                                   "true", "Receiver is the string; argument is the pattern")
                               .done());
}

// --- IN and NOT IN -----------------------------------------------------------------------------

SqlglotNode _sqlg_in_list(const SqlgBuild& b, bool not_in) {
  // There are two routes. With scalar operands the result is a native IN list. As soon as the
  // probe or one candidate is an array or a row, the membership is written as one equality per
  // candidate joined by OR, so that NULLs nested inside a value are treated as they are for =.
  const auto probe = b.p("expr");
  const auto probe_type = b.gto(probe);
  // The handle is kept in a local because candidates on the next line is a reference to the list
  // it points to.
  const auto candidate_list = b.inner_exprs(b.p("list_of_exprs"));
  const auto& candidates = *candidate_list;
  // Gathered in candidate order, so that types[i] belongs to candidates[i] in both loops below.
  std::vector<sqlg::TypePtr> types;
  for (const auto& c : candidates)
    types.push_back(b.gto(c));
  // A single composite operand is enough to choose the pairwise route for the whole list.
  bool pairwise = probe_type->is_array() || probe_type->is_row();
  // The loop condition includes !pairwise, so the scan ends at the first array or row and is
  // skipped entirely when the probe is one.
  for (std::size_t i = 0; !pairwise && i < types.size(); ++i)
    pairwise = types[i]->is_array() || types[i]->is_row();
  // No candidate: an IN without a list is no SQL in any dialect, so both routes refuse it.
  if (candidates.empty())
    b.raise_user_exception("IN-LIST-EMPTY",
                           "IN_LIST() requires at least one candidate when defining " +
                               b.defining_feature_label() + ".");
  // The native form already has the wanted NULL behaviour: 2 IN (1, NULL, 3) is unknown. NOT IN is
  // built as NOT around the IN, and NOT of unknown is unknown again.
  if (!pairwise) {
    const SqlglotNode lowered = b.recurse(probe);
    NodeList values;
    for (const auto& c : candidates)
      values.push_back(b.recurse(c));
    const SqlglotNode in = sqltree::make(Kind::In, {{"this", lowered}, {"expressions", values}});
    return not_in ? sqltree::make(Kind::Not, {{"this", in}}) : in;
  }
  // The probe is lowered once and then used in the comparison with each candidate, which is why a
  // composite probe appears many times in the finished SQL.
  const SqlglotNode lowered = b.recurse(probe);
  // BigQuery compares no arrays: their JSON texts are compared, each free of NULLs here.
  const bool as_json = b.ctx->base_language == LanguageEnum::BIGQUERY && probe_type->is_array();
  // Only the operands of the equality pass through this step. The NULL tests below still receive
  // the original nodes, since the JSON text of a value could not be tested for nested NULLs in the
  // same way.
  const auto comparable = [as_json](const SqlglotNode& node) {
    return as_json ? sqlg::sqlg_func("TO_JSON_STRING", {node->copy()}) : node;
  };
  // Holds one predicate per candidate, in list order.
  NodeList preds;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const SqlglotNode c = b.recurse(candidates[i]);
    // The wrapper gets both operands with their types and guards the equality, so that a nested
    // NULL makes the pair unknown. ROW(1, NULL) IN (ROW(1, NULL)) is therefore NULL and not TRUE.
    preds.push_back(
        _sqlg_wrap_nested_null_unknown(b, {{lowered, probe_type}, {c, types[i]}},
                                       sqltree::eq(comparable(lowered), comparable(c))));
  }
  if (preds.empty())
    b.raise_user_exception("IN-LIST-EMPTY",
                           "IN_LIST() requires at least one candidate when defining " +
                               b.defining_feature_label() + ".");
  // One left-nested OR chain, p1 OR p2 OR p3 = OR(OR(p1, p2), p3). Folding pairwise through or_
  // would put each running result in parentheses, a nesting as deep as the list that every
  // rendering copies once per level.
  const SqlglotNode fold = sqltree::or_(preds, false);
  // For IN the OR itself is the answer: TRUE if one pair matches, unknown if none matches but one
  // is unknown, and FALSE otherwise.
  if (!not_in)
    return fold;
  // The parentheses keep the NOT over the whole chain. Without them NOT p1 OR p2 would negate the
  // first comparison alone.
  return sqltree::make(Kind::Not, {{"this", sqltree::paren(fold, false)}});
}

std::string _rr_in_list(bool negated) {
  // The diagram text for both operators; the flag changes only the keyword between the expression
  // and the list.
  return join_lines({"Diagram(", "  Sequence(", "    NonTerminal(\"expr\"),",
                     std::string("    Terminal(\"") + (negated ? "NOT IN" : "IN") + "\"),",
                     "    Terminal(\"(\"),", "    Sequence(", "      NonTerminal(\"value\"),",
                     "      Terminal(\",\"),", "    ),", "    Terminal(\")\"),", "  )", ")"});
}

namespace {

dm::FunctionDocPtr _fn_doc_in_list(std::string description, std::int64_t display_order,
                                   std::string notes) {
  // Both membership functions share this signature. The list of accepted types is written by hand
  // and has to follow in_list_signatures when a type is added or removed there.
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = display_order,
      .tags = skip_homepage(),
      .signatures = {DocSignature{
          .parameters = {DocParam("expr", "T", "Value to test for membership"),
                         DocParam("list_of_exprs", "ARRAY<T>", "Array of candidate values")},
          .return_type = DocReturn("BOOLEAN", "Membership result; NULL in edge cases involving "
                                              "NULL inputs or list elements"),
          // The types `in_list_signatures` accepts, so that a refusal of DECIMAL or DOUBLE says
          // which ones fit rather than reading as if any T did.
          .generics_types = {DocGenericType{.name = "T",
                                            .family = DocGenericTypeFamily::CUSTOM,
                                            .custom_types = {"BIGINT", "VARCHAR", "BOOLEAN", "DATE",
                                                             "TIMESTAMP", "ROW", "ARRAY<BIGINT>",
                                                             "ARRAY<ROW>"}}}}},
      .notes = std::move(notes),
  });
}

// Lists which type of probe goes with which type of list; the result is BOOLEAN in each case.
SignatureMap in_list_signatures() {
  SignatureMap m;
  // Scalar and ROW probes pair with the array of their own type. The two array probes,
  // ARRAY<BIGINT> and ARRAY<ROW>, both pair with the generic array of arrays, so this table does
  // not tell their lists apart.
  const std::pair<DataTypeEnum, DataTypeEnum> pairs[] = {
      {DataTypeEnum::BIGINT, DataTypeEnum::ARRAYBIGINT},
      {DataTypeEnum::VARCHAR, DataTypeEnum::ARRAYVARCHAR},
      {DataTypeEnum::BOOLEAN, DataTypeEnum::ARRAYBOOLEAN},
      {DataTypeEnum::DATE, DataTypeEnum::ARRAYDATE},
      {DataTypeEnum::TIMESTAMP, DataTypeEnum::ARRAYTIMESTAMP},
      {DataTypeEnum::ROW, DataTypeEnum::ARRAYROW},
      {DataTypeEnum::ARRAYBIGINT, DataTypeEnum::ARRAYARRAYGENERIC},
      {DataTypeEnum::ARRAYROW, DataTypeEnum::ARRAYARRAYGENERIC}};
  // The entries go in with an empty dictionary as their value, in the order of the table.
  for (const auto& [expr, list] : pairs)
    m.emplace_back(FunctionSignature{expr, list, DataTypeEnum::BOOLEAN}, value::Value::dict());
  return m;
}

// The candidates as [sql, type] pairs; with an ARRAY or ROW among the operands the membership
// keeps the nested-NULL rule of `=`.
constexpr const char* kInListTemplate =
    "{%- set cands = [] -%}{%- for expr in gie(p('list_of_exprs')) -%}{%- if "
    "cands.append([jterm(expr), gto(expr)]) -%}{%- endif -%}{%- endfor -%}{{ "
    "in_list_nested_null([jterm(p('expr')), gto(p('expr'))], cands, __NOT_IN__, language) }}";

FunctionConfig in_list_record(bool negated, std::string notes, value::Value examples) {
  // The template calls in_list_nested_null while it is rendered, so the helpers are installed
  // before the record is built.
  install_nested_null_template_functions();
  // Also the root of the operator link: IN_LIST gives IN_LIST_OP and NOT_IN_LIST gives
  // NOT_IN_LIST_OP.
  const std::string name = negated ? "NOT_IN_LIST" : "IN_LIST";
  // One template serves both records: the placeholder __NOT_IN__ is replaced by true or false
  // here, before the template engine sees the text. The dialect is passed to the helper while
  // rendering, so one SQL entry is enough. The probe is a single value and the candidates form an
  // array, and the two evaluation strategies follow that order.
  return FunctionConfig{
      .name = name,
      .category = FunctionCategoryEnum::COMPARISON__SET_OPERATIONS,
      .templates = {{LanguageEnum::SQL,
                     replace_all(kInListTemplate, "__NOT_IN__", negated ? "true" : "false")}},
      .positions = std::vector<std::string>{"expr", "list_of_exprs"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL,
                                                     EvalStrategyEnum::DYNAMIC_ARRAY},
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = in_list_signatures(),
      .sqlglot_builder =
          negated
              ? sqlg::sqlglot_builder("_sqlg_not_in_list",
                                      [](const SqlgBuild& b) { return _sqlg_in_list(b, true); })
              : sqlg::sqlglot_builder("_sqlg_in_list",
                                      [](const SqlgBuild& b) { return _sqlg_in_list(b, false); }),
      .formatting_function = format::in_list_like(negated ? "NOT IN" : "IN"),
      .has_operator_form = true,
      .linked_operators = {name + "_OP"},
      .doc = _fn_doc_in_list(negated ? "Returns TRUE if a value does NOT exist in a list of values."
                                     : "Returns TRUE if a value exists in a list of values.",
                             0, std::move(notes)),
      .examples = std::move(examples),
      // A composite probe is tested for NULLs and compared once for each candidate, and each
      // candidate is tested for NULLs before it is compared; scalar membership writes each once.
      .argument_writes =
          {{.param = "expr",
            .times = 4,
            .per_item_of = "list_of_exprs",
            .argument_types = {shared::DataTypeEnum::ROW, shared::DataTypeEnum::ARRAY}},
           {.param = "list_of_exprs",
            .times = 4,
            .argument_types = {shared::DataTypeEnum::ROW, shared::DataTypeEnum::ARRAY},
            .argument_of = "expr"}},
  };
}

} // namespace

// Describes the keyword form of membership; the lowering belongs to the linked IN_LIST record.
OperatorConfig in_list_operator() {
  // The example 2 IN (1, NULL, 3) follows from the OR: 2 = 1 is false, 2 = NULL is unknown, 2 = 3
  // is false, and so the whole is unknown. With a matching candidate the TRUE would win over the
  // unknown pair.
  return OperatorConfig{
      .name = "IN_LIST_OP",
      .display_name = "IN : membership",
      .category = FunctionCategoryEnum::COMPARISON__SET_OPERATIONS,
      .doc = OperatorDoc::create({
          .description = "Returns TRUE if a value exists in a list of values.",
          .text_diagram = "expr IN (value, value, ...)",
          .railroad_diagram = _rr_in_list(false),
          .notes = join_lines(
              {"- Value and list elements must be of compatible types",
               "- Returns TRUE if any element in the list matches the value",
               "- Returns FALSE if the value is not found in the list",
               "- Equivalent to chaining three-valued `=` with OR across the list (`NOT IN` is "
               "NOT of that OR)",
               "- NULL value, NULL list element without a definite match, or nested-NULL "
               "ROW/ARRAY membership \u2192 NULL",
               "- ROW / ARRAY / `ARRAY<ROW>` membership uses the same poisoned-pair `=` rules"}),
      }),
      .examples =
          Examples()
              .label("Numeric values")
              .ex("5 IN (1, 2, 3, 4, 5)", "TRUE", "true", "Number in list")
              .ex("6 IN (1, 2, 3, 4, 5)", "FALSE", "false", "Number not in list")
              .ex("NULL::BIGINT IN (1, 2, 3)", "NULL::BOOLEAN", "NULL", "NULL value")
              .label("String values")
              .ex("'apple' IN ('apple', 'banana', 'cherry')", "TRUE", "true", "String in list")
              .ex("'grape' IN ('apple', 'banana', 'cherry')", "FALSE", "false",
                  "String not in list")
              .ex("NULL::VARCHAR IN ('a', 'b', 'c')", "NULL::BOOLEAN", "NULL", "NULL string")
              .label("Other types")
              .ex("TRUE IN (TRUE, FALSE)", "TRUE", "true", "Boolean in list")
              .ex("DATE '2024-01-01' IN (DATE '2024-01-01', DATE '2024-12-31')", "TRUE", "true",
                  "Date in list")
              .label("NULL edge cases")
              .ex("2 IN (1, NULL::BIGINT, 3)", "NULL::BOOLEAN", "NULL",
                  "NULL in list: unknown without a definite match")
              .ex("ROW(1::BIGINT, NULL::BIGINT) IN (ROW(1::BIGINT, NULL::BIGINT))", "NULL::BOOLEAN",
                  "NULL", "ROW membership uses three-valued `=`")
              .done(),
      .linked_functions = std::vector<std::string>{"IN_LIST"},
  };
}

FunctionConfig in_list_function() {
  // The examples encode the list as an array argument: IN_LIST(7, ARRAY[1, 3, 7, 9]) stands for 7
  // IN (1, 3, 7, 9). The array is only the carrier of the candidates and is not compared as a
  // value.
  return in_list_record(
      false,
      join_lines({"- Value and list elements must be of compatible types",
                  "- Returns TRUE if any element in the list matches the value",
                  "- Returns FALSE if the value is not found in the list",
                  "- NULL handling: if value is NULL, returns NULL; if any list element is NULL "
                  "and value doesn't match other elements, returns NULL",
                  "- ROW / ARRAY / `ARRAY<ROW>` operands are supported; membership uses the same "
                  "three-valued `=` rules",
                  "- Equivalent to chaining `=` with OR across the list"}),
      Examples()
          .label("IN_LIST \u2014 registry encoding")
          .ex("IN_LIST(7, ARRAY[1, 3, 7, 9])", "(7 IN (1, 3, 7, 9))", "true",
              "Equivalent to `IN` with a literal list")
          .ex("IN_LIST(2, ARRAY[1, 3, 7, 9])", "(2 IN (1, 3, 7, 9))", "false",
              "Value not in candidate array")
          .label("IN_LIST \u2014 NULL edge cases")
          .ex("IN_LIST(NULL::BIGINT, ARRAY[1, 2, 3])", "NULL::BOOLEAN", "NULL", "NULL probe value")
          .ex("IN_LIST(2, ARRAY[1, NULL::BIGINT, 3])", "NULL::BOOLEAN", "NULL",
              "NULL in candidates: unknown without a definite match")
          .done());
}

// The negated counterpart of in_list_operator, linked to the record named NOT_IN_LIST.
OperatorConfig not_in_list_operator() {
  // The notes speak of != joined by AND, while the builder writes NOT over an OR of equalities.
  // The two agree in three-valued logic: 6 NOT IN (1, NULL) is unknown either way, and a definite
  // match gives FALSE either way.
  return OperatorConfig{
      .name = "NOT_IN_LIST_OP",
      .display_name = "NOT IN : non-membership",
      .category = FunctionCategoryEnum::COMPARISON__SET_OPERATIONS,
      .doc = OperatorDoc::create({
          .description = "Returns TRUE if a value does NOT exist in a list of values.",
          .text_diagram = "expr NOT IN (value, value, ...)",
          .railroad_diagram = _rr_in_list(true),
          .notes = join_lines({"- Value and list elements must be of compatible types",
                               "- Returns TRUE if the value does not match any element in the list",
                               "- Returns FALSE if the value is found in the list",
                               "- NULL handling: if value is NULL, returns NULL; if any list "
                               "element is NULL and value doesn't match other elements, returns "
                               "NULL",
                               "- Equivalent to chaining `!=` with AND across the list",
                               "- Opposite of IN"}),
      }),
      .examples =
          Examples()
              .label("Numeric values")
              .ex("6 NOT IN (1, 2, 3, 4, 5)", "TRUE", "true", "Number not in list")
              .ex("5 NOT IN (1, 2, 3, 4, 5)", "FALSE", "false", "Number in list")
              .ex("NULL::BIGINT NOT IN (1, 2, 3)", "NULL::BOOLEAN", "NULL", "NULL value")
              .label("String values")
              .ex("'grape' NOT IN ('apple', 'banana', 'cherry')", "TRUE", "true",
                  "String not in list")
              .ex("'apple' NOT IN ('apple', 'banana', 'cherry')", "FALSE", "false",
                  "String in list")
              .ex("NULL::VARCHAR NOT IN ('a', 'b', 'c')", "NULL::BOOLEAN", "NULL", "NULL string")
              .label("Other types")
              .ex("FALSE NOT IN (TRUE)", "TRUE", "true", "Boolean not in list")
              .ex("DATE '2024-06-15' NOT IN (DATE '2024-01-01', DATE '2024-12-31')", "TRUE", "true",
                  "Date not in list")
              .done(),
      .linked_functions = std::vector<std::string>{"NOT_IN_LIST"},
  };
}

FunctionConfig not_in_list_function() {
  // The true flag reaches both the template placeholder and the builder, so the text and the tree
  // negate alike. A NULL probe stays NULL under the negation, as the last example shows.
  return in_list_record(
      true,
      join_lines({"- Value and list elements must be of compatible types",
                  "- Returns TRUE if the value does not match any element in the list",
                  "- Returns FALSE if the value is found in the list",
                  "- NULL handling: if value is NULL, returns NULL; if any list element is NULL "
                  "and value doesn't match other elements, returns NULL",
                  "- ROW / ARRAY / `ARRAY<ROW>` operands are supported; non-membership uses the "
                  "same three-valued rules as `=` / `NOT`",
                  "- Equivalent to chaining `!=` with AND across the list", "- Opposite of IN"}),
      Examples()
          .label("NOT_IN_LIST \u2014 registry encoding")
          .ex("NOT_IN_LIST(99, ARRAY[1, 2, 3])", "(99 NOT IN (1, 2, 3))", "true",
              "Equivalent to `NOT IN` with a literal list")
          .ex("NOT_IN_LIST(2, ARRAY[1, 2, 3])", "(2 NOT IN (1, 2, 3))", "false",
              "Value present in candidate array")
          .label("NOT_IN_LIST \u2014 NULL edge cases")
          .ex("NOT_IN_LIST(NULL::BIGINT, ARRAY[1, 2, 3])", "NULL::BOOLEAN", "NULL",
              "NULL probe value")
          .done());
}

// --- Comparison chains -------------------------------------------------------------------------

const std::vector<ChainOp>& _CHAIN_OP_TO_CMP() {
  // The single source for the chain operators: the builder looks up the node kind by name, and the
  // template text embeds the names with their symbols. An operator added here reaches both. The
  // table is static, so pointers to its entries stay valid.
  static const std::vector<ChainOp> table = {
      {"LESS_THAN", Kind::LT, "<"},    {"LESS_THAN_OR_EQUALS", Kind::LTE, "<="},
      {"GREATER_THAN", Kind::GT, ">"}, {"GREATER_THAN_OR_EQUALS", Kind::GTE, ">="},
      {"EQUALS", Kind::EQ, "="},       {"NOT_EQUALS", Kind::NEQ, "!="}};
  return table;
}

namespace {

// The chain's text; BigQuery stages each float segment as bigquery_staged_case does.
std::string compare_chain_text(bool bigquery, const detail::StagedNames& names = {}) {
  // Writes the operator table as a dictionary literal inside the template, beginning with
  // {'LESS_THAN': '<', so that the template can turn an operator's name into its symbol.
  std::string sym = "{";
  // The flag puts the separator before every entry but the first, which avoids a trailing comma.
  bool first = true;
  for (const auto& op : _CHAIN_OP_TO_CMP()) {
    if (!first)
      sym += ", ";
    sym += "'" + std::string(op.name) + "': '" + std::string(op.symbol) + "'";
    first = false;
  }
  sym += "}";
  // This text continues a string literal that the heads below leave open, so its first characters
  // close that literal; head and tail only make sense together. Both variants share an order: NaN
  // gives NULL, infinity and values too large to stage are compared as floats, and the rest are
  // compared after rounding. The size tests must precede the rounded comparison, because a plain
  // CAST of an oversized value would fail the query.
  const std::string staged_tail =
      bigquery
          ? "' -%}{%- set ls = 'ROUND(' + l_sql + ' * ' + fac + ')' -%}{%- set rs = 'ROUND(' + "
            "r_sql + ' * ' + fac + ')' -%}{%- set seg = 'CASE WHEN " +
                std::string(names.is_nan) + "(' + l_sql + ') OR " + std::string(names.is_nan) +
                "(' + r_sql + ') THEN " + std::string(names.null_bool) + " WHEN " +
                std::string(names.is_inf) + "(' + l_sql + ') OR " + std::string(names.is_inf) +
                "(' + r_sql + ') THEN ' + float_cmp + ' WHEN ABS(' + l_sql + ') >= 1e38 / ' + fac "
                "+ "
                "' OR ABS(' + r_sql + ') >= 1e38 / ' + fac + ' THEN ' + float_cmp + ' ELSE (' + "
                "ls + ' ' + op_sym + ' ' + rs "
                "+ ') END' -%}"
          : ")' -%}{%- set inner = '(CAST(' + l_sql + ' AS ' + dec + ') ' + op_sym + ' "
            "CAST(' + r_sql + ' AS ' + dec + '))' -%}{%- set seg = 'CASE WHEN ISNAN(' + "
            "l_sql + ') OR ISNAN(' + r_sql + ') THEN NULL::BOOLEAN WHEN "
            "ISINF(' + l_sql + ') OR ISINF(' + r_sql + ') THEN ' + float_cmp + "
            "' WHEN TRY_CAST(' + l_sql + ' AS ' + dec + ') IS NULL OR TRY_CAST(' + "
            "r_sql + ' AS ' + dec + ') IS NULL THEN ' + float_cmp + ' ELSE ' + inner + ' "
            "END' -%}";
  // The head for a segment with its own digits. With 2 digits the BigQuery form sets the factor
  // 1e2, so 1.234 and 1.231 both become 123 and count as equal; the other form sets a DECIMAL type
  // with scale 2, where both become 1.23.
  const std::string digits_head = bigquery ? "{%- set fac = '1e' + jterm(dig) + '"
                                           : "{%- set dec = 'DECIMAL(" + _W + ",' + jterm(dig) + '";
  // The head for float operands without given digits. It differs from the one above only in taking
  // a fixed scale instead of rendering one, and it leaves its literal open in the same way.
  const std::string default_head =
      bigquery ? "{%- set fac = '1e" + _D : "{%- set dec = 'DECIMAL(" + _W + ", " + _D;
  // For 1 < 2 = 2 the operands are 1, 2, 2 and segment i compares operand i with operand i + 1,
  // giving 1 < 2 and 2 = 2, joined by AND inside one pair of parentheses. A missing or empty digit
  // falls through to the float test, and operands that are not floats get the ordering and
  // nested-NULL helpers. The empty if around segments.append exists only to run the call.
  return "{%- set _sym = " + sym +
         " -%}{%- set exprs = gie(p('rights')) -%}{%- set ops = gie(p('operators')) -%}{%- set "
         "digs = gie(p('digits')) -%}{%- set all_exprs = [p('left')] + exprs -%}{%- set "
         "segments = [] -%}{%- for i in range(ops|length) -%}{%- set left_expr = all_exprs[i] "
         "-%}{%- set right_expr = all_exprs[i + 1] -%}{%- set l_sql = jterm(left_expr) -%}{%- "
         "set r_sql = jterm(right_expr) -%}{%- set op_sym = "
         "_sym[ops[i].get_value_str()] -%}{%- set dig = digs[i] if i < (digs|length) else none "
         "-%}{%- set float_cmp = '(' + l_sql + ' ' + op_sym + ' ' + r_sql + ')' -%}{%- if dig is "
         "not none and not dig.is_empty() -%}" +
         digits_head + staged_tail +
         "{%- elif gto(left_expr).is_xxxfloat() or gto(right_expr).is_xxxfloat() -%}" +
         default_head + staged_tail +
         "{%- else -%}{%- set cmp = ordered_cmp(op_sym, [l_sql, gto(left_expr)], [r_sql, "
         "gto(right_expr)], language) if op_sym in ['<', '<=', '>', '>='] else float_cmp -%}"
         "{%- set seg = nested_null_unknown(cmp, [[l_sql, gto(left_expr)], "
         "[r_sql, gto(right_expr)]], language) -%}{%- endif -%}{%- if segments.append(seg) "
         "-%}{%- endif -%}{%- endfor -%}({{ segments | join(' AND ') }})";
}

} // namespace

const std::string& _SQL_TEMPLATE_COMPARE_CHAIN() {
  // The install call runs on every use, while the text below is built only once.
  install_nested_null_template_functions();
  // Each operand is rendered once per segment it stands in (l_sql, r_sql).
  static const std::string text = compare_chain_text(false);
  // The reference points to a function-local static and so remains valid after the return.
  return text;
}

const std::string& _SQL_TEMPLATE_COMPARE_CHAIN_BIGQUERY() {
  // The same order as in the general template: the helpers first, then the text that names them.
  install_nested_null_template_functions();
  // Uses the default staged names, and true selects staging by a factor with ROUND instead of a
  // cast to DECIMAL.
  static const std::string text = compare_chain_text(true);
  return text;
}

const std::string& _SQL_TEMPLATE_COMPARE_CHAIN_TRINO() {
  // Trino goes through the same steps as the general and BigQuery getters, so that ordered_cmp and
  // nested_null_unknown are installed before use.
  install_nested_null_template_functions();
  // Trino stages by a factor as BigQuery does, so the flag is true here too; only the names of the
  // NaN and infinity tests and the NULL literal are replaced.
  static const std::string text = compare_chain_text(true, detail::kTrinoStagedNames);
  return text;
}

namespace {

SqlglotNode _sqlg_compare_chain_decimal_type(const SqlgBuild& b, std::int64_t scale) {
  // The overload for a scale known while the tree is built, either a literal digit count or the
  // default for floats. It uses the same helper as the other comparisons.
  return decimal_type(b, scale);
}

SqlglotNode _sqlg_compare_chain_decimal_type(const SqlgBuild& b, const SqlglotNode& scale) {
  // BigQuery and Trino stage by the factor 10^scale (see _sqlg_staging_cast).
  if (detail::stages_by_factor(b))
    return sqltree::make(
        Kind::Pow, {{"this", sqltree::literal_number(std::int64_t{10})}, {"expression", scale}});
  // The overload for a scale that is an expression, which is placed into the type as a node:
  // DECIMAL(38, scale). Where staging goes by a factor the function has already returned a power
  // instead, 100 for a scale of 2, so the result is not a type in every dialect.
  return sqltree::DataType::make("DECIMAL",
                                 {sqltree::literal_number(std::string_view("38")), scale}, true);
}

SqlglotNode _sqlg_compare_chain_segment(const SqlgBuild& b, const sqlg::ExprPtr& left_expr,
                                        const sqlg::ExprPtr& right_expr,
                                        const sqlg::ExprPtr& operator_expr,
                                        const sqlg::ExprPtr& digit_expr) {
  // Builds one link of the chain, the comparison of two neighbouring operands. It may return a
  // plain comparison or one that rounds both sides first, depending on the digits and the types.
  const std::string name = operator_expr->get_value_str();
  // Points into the static operator table, so it stays usable after the loop.
  const ChainOp* op = nullptr;
  for (const auto& entry : _CHAIN_OP_TO_CMP())
    if (entry.name == name)
      op = &entry;
  // The check must precede every use of op. It raises an application error, unlike the empty
  // chain, which is reported as a user error.
  if (!op)
    throw shared::ApplicationException("COMPARE-CHAIN-UNKNOWN-OP",
                                       "COMPARE_CHAIN does not recognize operator '" + name + "'.");
  // The source types are kept beside the lowered nodes because they decide on the staging and are
  // passed on to the NULL wrappers.
  const auto lt = b.gto(left_expr);
  const auto rt = b.gto(right_expr);
  // The operands are lowered afresh for each segment. A middle operand is the right side of one
  // segment and the left side of the next, and so gets a separate node in each.
  const SqlglotNode l = b.recurse(left_expr);
  const SqlglotNode r = b.recurse(right_expr);
  // Left empty when no rounding applies. Otherwise it holds a DECIMAL type or a factor, as the
  // dialect requires.
  SqlglotNode staging;
  // Given digits win over the types, so integers are staged too when digits are written. A literal
  // is read as a number here, and any other expression is lowered into the tree. Without digits,
  // one float operand is enough to apply the default scale.
  if (digit_expr && b.ne(digit_expr))
    staging = digit_expr->is_literal()
                  ? _sqlg_compare_chain_decimal_type(b, digit_expr->get_value().as_int())
                  : _sqlg_compare_chain_decimal_type(b, b.recurse(digit_expr));
  else if (lt->is_xxxfloat() || rt->is_xxxfloat())
    staging =
        _sqlg_compare_chain_decimal_type(b, std::int64_t{_DEFAULT_FLOAT_COMPARE_SQL_DECIMAL_SCALE});
  // An ordering of rows or arrays is written out where the dialect has none (BigQuery), as the
  // comparison of two operands is.
  const bool ordering = op->kind == Kind::LT || op->kind == Kind::LTE || op->kind == Kind::GT ||
                        op->kind == Kind::GTE;
  // The comparison on the unrounded operands, built in every case: it is the whole answer without
  // staging and one of the two forms passed on with it. The equality operators need no ordering
  // helper and compare copies of the nodes directly.
  const SqlglotNode plain = _sqlg_wrap_nested_null_unknown(
      b, {{l, lt}, {r, rt}},
      ordering ? _sqlg_ordered_cmp(b, op->kind, {l, lt}, {r, rt})
               : sqltree::make(op->kind, {{"this", l->copy()}, {"expression", r->copy()}}));
  // Integers, strings, dates and other operands that are not floats leave here when no digits are
  // given.
  if (!staging)
    return plain;
  // Both sides go through the same staging, since rounding only one would compare values of
  // different scale. With a factor of 100 they become whole hundredths.
  const SqlglotNode ls = _sqlg_staging_cast(b, l, staging);
  const SqlglotNode rs = _sqlg_staging_cast(b, r, staging);
  // The wrapper still receives the original types next to the staged nodes, as the types describe
  // the operands and not the rounding.
  const SqlglotNode staged = _sqlg_wrap_nested_null_unknown(
      b, {{ls, lt}, {rs, rt}},
      sqltree::make(op->kind, {{"this", ls->copy()}, {"expression", rs->copy()}}));
  // Receives the raw operands along with both comparisons, so that special values can be tested
  // before the rounded form is used. This matches the CASE in the template, where infinities and
  // oversized values fall back to the plain comparison.
  return _sqlg_precision_staged_compare(b, {l, r}, plain, staged, staging);
}

} // namespace

SqlglotNode _sqlg_compare_chain(const SqlgBuild& b) {
  // Lowers a chain such as a < b < c into a < b AND b < c. The handles of the three lists stay in
  // locals because the references below point into them.
  const auto left = b.p("left");
  const auto rights_list = b.inner_exprs(b.p("rights"));
  const auto ops_list = b.inner_exprs(b.p("operators"));
  const auto digits_list = b.inner_exprs(b.p("digits"));
  const auto& rights = *rights_list;
  const auto& ops = *ops_list;
  const auto& digits = *digits_list;
  // Placing the left operand in front of the others gives operator i the operands i and i + 1. For
  // 1 < 2 < 3 the list is 1, 2, 3 with two operators.
  std::vector<sqlg::ExprPtr> operands{left};
  operands.insert(operands.end(), rights.begin(), rights.end());
  NodeList segments;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    // Guards the access to operands[i + 1]: the loop ends at an operator that has no right
    // operand.
    if (i + 1 >= operands.size())
      break;
    // The digits list may be shorter than the chain. A segment beyond its end gets a null pointer,
    // and its operand types then decide whether it is staged.
    segments.push_back(_sqlg_compare_chain_segment(b, operands[i], operands[i + 1], ops[i],
                                                   i < digits.size() ? digits[i] : nullptr));
  }
  // Besides a chain without operators, this catches one with operators but no right operands,
  // since no segment is built in either case. The AND below therefore has at least one member.
  if (segments.empty())
    b.raise_user_exception("COMPARE-CHAIN-EMPTY",
                           "COMPARE_CHAIN() requires at least one operator when defining " +
                               b.defining_feature_label() + ".");
  // One left-nested AND chain (see the OR chain of IN_LIST).
  return sqltree::and_(segments, false);
}

// Registers the chain with three texts and one builder. General, BigQuery and Trino texts differ
// in how floats are staged and otherwise share the same template logic.
FunctionConfig compare_chain_function() {
  // The positions run left, operators, rights, digits, and the four evaluation strategies follow
  // that order, with only the left operand a single value. The declared writes for rights are
  // twice those for left, 12 against 6, because a middle operand takes part in two segments while
  // the left operand stands in the first one only.
  return FunctionConfig{
      .name = "COMPARE_CHAIN",
      .category = FunctionCategoryEnum::INTERNAL,
      .templates = {{LanguageEnum::SQL, _SQL_TEMPLATE_COMPARE_CHAIN()},
                    {LanguageEnum::BIGQUERY, _SQL_TEMPLATE_COMPARE_CHAIN_BIGQUERY()},
                    {LanguageEnum::TRINO, _SQL_TEMPLATE_COMPARE_CHAIN_TRINO()}},
      .positions = std::vector<std::string>{"left", "operators", "rights", "digits"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL,
                                                     EvalStrategyEnum::DYNAMIC_ARRAY,
                                                     EvalStrategyEnum::DYNAMIC_ARRAY,
                                                     EvalStrategyEnum::DYNAMIC_ARRAY},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_compare_chain", _sqlg_compare_chain),
      .formatting_function = format::format_compare_chain(),
      .has_operator_form = true,
      .examples = Examples()
                      .label("COMPARE_CHAIN \u2014 integer ranges")
                      .ex("1 < 2 < 3", "TRUE", "true", "All pairs satisfy their predicate")
                      .ex("1 < 2 > 3", "FALSE", "false", "Second pair fails: 2 > 3 is false")
                      .ex("1 < 2 = 2", "TRUE", "true", "Mixed operators across the chain")
                      .label("COMPARE_CHAIN \u2014 string ranges")
                      .ex("'a' < 'b' < 'c'", "TRUE", "true", "Lexicographic chain")
                      .label("COMPARE_CHAIN \u2014 NULL propagation")
                      .ex("1 < NULL::BIGINT < 3", "NULL::BOOLEAN", "NULL",
                          "Any NULL pair makes the whole chain NULL")
                      .done(),
      // Each middle operand is compared with both of its neighbours, and a comparison of
      // floating-point or composite operands writes each of them as often as the ordering
      // comparisons do. The rights list is an array in every chain, so an array chain is told by
      // its left operand.
      .argument_writes = {{.param = "left",
                           .times = 6,
                           .types = {shared::DataTypeEnum::FLOAT, shared::DataTypeEnum::DOUBLE,
                                     shared::DataTypeEnum::ROW}},
                          {.param = "left",
                           .times = 6,
                           .argument_types = {shared::DataTypeEnum::ARRAY}},
                          {.param = "rights", .times = 2},
                          {.param = "rights",
                           .times = 12,
                           .types = {shared::DataTypeEnum::FLOAT, shared::DataTypeEnum::DOUBLE,
                                     shared::DataTypeEnum::ROW}},
                          {.param = "rights",
                           .times = 12,
                           .argument_types = {shared::DataTypeEnum::ARRAY},
                           .argument_of = "left"}},
  };
}

} // namespace tarnvale::translator::functions::sql::comparison
