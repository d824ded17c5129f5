// The boolean quantifiers ALL, ANY and NONE, as functions over one array and as their keyword
// forms, and ARRAY_NOT.
#include <string>

#include "components/translator/format/helpers.h"
#include "components/translator/functions/shared.h"
#include "components/translator/functions/sql/array.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "shared/enums.h"

namespace tarnvale::translator::functions::sql::array {

namespace dm = tarnvale::datamodel;
using comparison::detail::Examples;
using dm::DocParam;
using dm::DocReturn;
using dm::FunctionConfig;
using dm::OperatorConfig;
using dm::OperatorDoc;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using DT = shared::DataTypeEnum;

namespace {

// `empty` for an empty array, `otherwise` for any other (NULL included), on the serving runtime:
// its versions disagree on what array_length and cardinality give for an empty array, so the
// length is the one read the same on all of them. The syntax trees write the same form.
std::string serving_when_empty(const std::string& empty, const std::string& otherwise) {
  return "CASE WHEN " + _placeholder_template(kServingArrayLength, {"array"}) + " = 0 THEN " +
         empty + " ELSE " + otherwise + " END";
}

struct Quantifier {
  const char* display; // ALL, ANY, NONE
  std::vector<dm::FunctionTemplate> templates;
  sqlg::SqlglotNode (*builder)(const sqlg::SqlgBuild&);
  const char* builder_name;
  std::vector<std::string> aliases;
};

FunctionConfig quantifier_function(Quantifier q, value::Value examples) {
  return FunctionConfig{
      .name = std::string(q.display) + "_FN",
      .category = FunctionCategoryEnum::ARRAY__BOOLEAN_OPERATIONS,
      .templates = std::move(q.templates),
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = {{{DT::ARRAYBOOLEAN, DT::BOOLEAN}, value::Value::dict()}},
      .sqlglot_builder = sqlg::sqlglot_builder(q.builder_name, q.builder),
      .formatting_function = format::format_variadic_op(q.display, "array"),
      .has_operator_form = true,
      .aliases = std::move(q.aliases),
      .doc = dm::FunctionDoc::create(
          {.tags = {dm::Tag::SKIP_HOMEPAGE}, .see_also = {_ARRAY_SEE_ALSO}}),
      .examples = std::move(examples),
      .argument_writes = {{.param = "array",
                           .times = 2,
                           .languages = {shared::LanguageEnum::TRINO,
                                         shared::LanguageEnum::DATAFUSION}},
                          {.param = "array", .times = 3, .languages = {LanguageEnum::DUCKDB}}},
  };
}

OperatorConfig quantifier_operator(const std::string& display, std::string description,
                                   std::int64_t display_order, std::string notes,
                                   value::Value examples) {
  return OperatorConfig{
      .name = display + "_OP",
      .display_name = display,
      .category = FunctionCategoryEnum::ARRAY__BOOLEAN_OPERATIONS,
      .doc = OperatorDoc::create({
          .description = std::move(description),
          .display_order = display_order,
          .text_diagram = display + "(value, value, ...)",
          .railroad_diagram = generate_unbounded_railroad(display, "value"),
          .notes = std::move(notes),
          .see_also = {_ARRAY_SEE_ALSO},
      }),
      .examples = std::move(examples),
  };
}

// The three calls of a keyword form or of a function form, with their results and notes.
value::Value three(const std::string& head, bool array_form, const char* const results[3],
                   const char* const notes[3]) {
  const char* const args[3] = {"true, true, true", "true, false, true", "false, false, false"};
  Examples e;
  for (int i = 0; i < 3; ++i) {
    const std::string inner = array_form ? std::string("ARRAY[") + args[i] + "]" : args[i];
    e.ex(head + "(" + inner + ")", results[i], results[i], notes[i], DT::BOOLEAN);
  }
  return e.done();
}

value::Value with_empty(value::Value examples, const std::string& call, const char* quelm,
                        const char* out, const char* note) {
  examples.items().push_back(dm::example(
      call, quelm, value::Value::tuple({value::Value(out), shared::to_value(DT::BOOLEAN)}), note));
  return examples;
}

} // namespace

OperatorConfig all_operator() {
  static const char* const results[3] = {"true", "false", "false"};
  static const char* const notes[3] = {"All true", "Contains false", "All false"};
  return quantifier_operator("ALL", "Returns TRUE if all elements in the boolean array are true.",
                             100,
                             "\n- Returns NULL for empty arrays\n"
                             "- Returns FALSE if any element is false\n"
                             "- NULL values in array will result in NULL return value\n",
                             three("ALL", false, results, notes));
}

FunctionConfig all_function() {
  static const char* const results[3] = {"true", "false", "false"};
  static const char* const notes[3] = {"All elements are true", "Contains false element",
                                       "All elements are false"};
  return quantifier_function(
      {"ALL",
       {{LanguageEnum::SQL, "all({{ jterm(p('array')) }})"},
        // Trino has no quantifier over a boolean array itself: a match of the elements as they
        // are, which a NULL element leaves unknown unless a known element decides it.
        {LanguageEnum::TRINO, "CASE WHEN CARDINALITY({{ jterm(p('array')) }}) = 0 THEN NULL ELSE "
                              "ALL_MATCH({{ jterm(p('array')) }}, _tv_lp_x -> _tv_lp_x) END"},
        // A NULL element leaves the answer unknown unless a known element decides it; DuckDB's
        // aggregate of an empty array is NULL already.
        {LanguageEnum::DUCKDB,
         "(list_bool_and({{ jterm(p('array')) }}) AND NULLIF(list_position({{ jterm(p('array')) "
         "}}, NULL) IS NULL, FALSE))"},
        {LanguageEnum::DATAFUSION,
         serving_when_empty("NULL", "array_all({{ jterm(p('array')) }})")},
        {LanguageEnum::BIGQUERY, _bigquery_template(kBigQueryAll, {"array"})}},
       _sqlg_all_fn,
       "_sqlg_all_fn",
       {"ARRAY_ALL", "ARRAY_BOOL_AND"}},
      with_empty(three("ALL_FN", true, results, notes), "ALL_FN(ARRAY[]::BOOLEAN[])",
                 "NULL::BOOLEAN", "NULL", "Empty array returns NULL"));
}

OperatorConfig any_operator() {
  static const char* const results[3] = {"true", "true", "false"};
  static const char* const notes[3] = {"Contains true", "At least one true", "No true elements"};
  return quantifier_operator("ANY", "Returns TRUE if any element in the boolean array is true.",
                             200,
                             "\n- Returns NULL for empty arrays\n"
                             "- Returns TRUE if at least one element is true\n"
                             "- NULL values in array will result in NULL return value\n",
                             three("ANY", false, results, notes));
}

FunctionConfig any_function() {
  static const char* const results[3] = {"true", "true", "false"};
  static const char* const notes[3] = {"Contains true elements", "At least one true element",
                                       "No true elements"};
  return quantifier_function(
      {"ANY",
       {{LanguageEnum::SQL, "any({{ jterm(p('array')) }})"},
        // Trino has no quantifier over a boolean array itself: a match of the elements as they
        // are, which a NULL element leaves unknown unless a known element decides it.
        {LanguageEnum::TRINO, "CASE WHEN CARDINALITY({{ jterm(p('array')) }}) = 0 THEN NULL ELSE "
                              "ANY_MATCH({{ jterm(p('array')) }}, _tv_lp_x -> _tv_lp_x) END"},
        // A NULL element leaves the answer unknown unless a known element decides it; DuckDB's
        // aggregate of an empty array is NULL already.
        {LanguageEnum::DUCKDB,
         "(list_bool_or({{ jterm(p('array')) }}) OR NULLIF(list_position({{ jterm(p('array')) }}, "
         "NULL) IS NOT NULL, TRUE))"},
        {LanguageEnum::DATAFUSION,
         serving_when_empty("NULL", "array_any({{ jterm(p('array')) }})")},
        {LanguageEnum::BIGQUERY, _bigquery_template(kBigQueryAny, {"array"})}},
       _sqlg_any_fn,
       "_sqlg_any_fn",
       {"ARRAY_ANY", "ARRAY_BOOL_OR"}},
      with_empty(three("ANY_FN", true, results, notes), "ANY_FN(ARRAY[]::BOOLEAN[])",
                 "NULL::BOOLEAN", "NULL", "Empty array returns NULL"));
}

OperatorConfig none_operator() {
  static const char* const results[3] = {"false", "false", "true"};
  static const char* const notes[3] = {"Contains true", "Contains true", "No true elements"};
  return quantifier_operator("NONE", "Returns TRUE if no elements in the boolean array are true.",
                             300,
                             "\n- Returns TRUE for empty arrays (vacuous truth)\n"
                             "- Returns TRUE if all elements are false\n"
                             "- Equivalent to NOT ANY(array)\n"
                             "- NULL values in array will result in NULL return value\n",
                             three("NONE", false, results, notes));
}

FunctionConfig none_function() {
  static const char* const results[3] = {"false", "false", "true"};
  static const char* const notes[3] = {"Contains true elements", "Contains true elements",
                                       "No true elements"};
  return quantifier_function(
      {"NONE",
       {{LanguageEnum::SQL, "none({{ jterm(p('array')) }})"},
        // Trino has no quantifier over a boolean array itself: a match of the elements as they
        // are, which a NULL element leaves unknown unless a known element decides it.
        {LanguageEnum::TRINO, "CASE WHEN CARDINALITY({{ jterm(p('array')) }}) = 0 THEN TRUE ELSE "
                              "NONE_MATCH({{ jterm(p('array')) }}, _tv_lp_x -> _tv_lp_x) END"},
        // A NULL element leaves the answer unknown unless a true element decides it.
        {LanguageEnum::DUCKDB,
         "CASE WHEN len({{ jterm(p('array')) }}) = 0 THEN TRUE ELSE NOT (list_bool_or({{ "
         "jterm(p('array')) }}) OR NULLIF(list_position({{ jterm(p('array')) }}, NULL) IS NOT "
         "NULL, TRUE)) END"},
        {LanguageEnum::DATAFUSION,
         serving_when_empty("TRUE", "NOT array_any({{ jterm(p('array')) }})")},
        {LanguageEnum::BIGQUERY, _bigquery_template(kBigQueryNone, {"array"})}},
       _sqlg_none_fn,
       "_sqlg_none_fn",
       {"ARRAY_NONE"}},
      with_empty(three("NONE_FN", true, results, notes), "NONE_FN(ARRAY[]::BOOLEAN[])", "true",
                 "true", "Empty array Returns TRUE"));
}

FunctionConfig array_not_function() {
  return FunctionConfig{
      .name = "ARRAY_NOT",
      .category = FunctionCategoryEnum::ARRAY__BOOLEAN_OPERATIONS,
      .templates =
          {{LanguageEnum::SQL, "ARRAY_NOT({{ jterm(p('array')) }})"},
           // Trino has no ARRAY_NOT.
           {LanguageEnum::TRINO, "TRANSFORM({{ jterm(p('array')) }}, _tv_lp_x -> NOT _tv_lp_x)"},
           {LanguageEnum::DUCKDB, "[NOT _tv_lp_x for _tv_lp_x in {{ jterm(p('array')) }}]"},
           // The serving runtime has no lambdas: the elements are negated as rows and
           // gathered again in the order of their positions (the runtime's scan keeps
           // none). The array is read once: its length rides along each row, an empty
           // array keeping one position so that it gives an empty array and a NULL one NULL
           // (ARRAY_AGG of no rows is NULL, and the runtime's versions read an empty array's
           // array_length as NULL or 0).
           {LanguageEnum::DATAFUSION,
            "(SELECT CASE WHEN MAX(_tv_lp_n) = 0 THEN CAST(make_array() AS ARRAY<BOOLEAN>) "
            "WHEN MAX(_tv_lp_n) > 0 THEN array_agg(NOT array_element(_tv_lp_a, _tv_lp_i) ORDER "
            "BY _tv_lp_i) END FROM (SELECT _tv_lp_a, _tv_lp_n, unnest(generate_series(1, CASE "
            "WHEN _tv_lp_n = 0 THEN 1 ELSE _tv_lp_n END)) AS _tv_lp_i FROM (SELECT _tv_lp_a, "
            "COALESCE(array_length(_tv_lp_a, 1), CASE WHEN _tv_lp_a IS NULL THEN NULL ELSE 0 "
            "END) AS _tv_lp_n FROM (SELECT {{ jterm(p('array')) }} AS _tv_lp_a) AS _tv_lp_s) AS "
            "_tv_lp_l) AS _tv_lp_p)"},
           {LanguageEnum::BIGQUERY, _bigquery_template(kBigQueryArrayNot, {"array"})}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = {{{DT::ARRAYBOOLEAN, DT::ARRAYBOOLEAN}, value::Value::dict()}},
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_not", _sqlg_array_not),
      .doc = array_doc(
          "Returns an array with inverted boolean values (logical NOT applied to each element).",
          400, {DocParam("array", "ARRAY<BOOLEAN>", "Array of boolean values to invert")},
          DocReturn("ARRAY<BOOLEAN>", "Array with each element inverted"),
          "\n- Applies logical NOT to each element\n"
          "- true becomes false, false becomes true\n"
          "- Preserves array structure and order\n"
          "- NULL values remain NULL\n"),
      .examples = Examples()
                      .ex("ARRAY_NOT(ARRAY[true, false, true])", "ARRAY[false, true, false]",
                          "[false, true, false]", "Invert boolean values", DT::ARRAYBOOLEAN)
                      .ex("ARRAY_NOT(ARRAY[false, false, false])", "ARRAY[true, true, true]",
                          "[true, true, true]", "All false becomes all true", DT::ARRAYBOOLEAN)
                      .ex("ARRAY_NOT(ARRAY[true, true, true])", "ARRAY[false, false, false]",
                          "[false, false, false]", "All true becomes all false", DT::ARRAYBOOLEAN)
                      .ex("ARRAY_NOT(ARRAY[]::BOOLEAN[])", "ARRAY[]::BOOLEAN[]", "[]",
                          "Empty array", DT::ARRAYBOOLEAN)
                      .done(),
      // The serving SQL reads the array once, but inside a subquery over the outer row, and
      // the runtime decorrelates no subquery nested in another that reads the outer row: an
      // argument that is itself such a subquery (another ARRAY_NOT) gets a column of its own,
      // as a count above one gives it.
      .argument_writes = {{.param = "array",
                           .times = 2,
                           .languages = {shared::LanguageEnum::DATAFUSION}}},
  };
}

} // namespace tarnvale::translator::functions::sql::array
