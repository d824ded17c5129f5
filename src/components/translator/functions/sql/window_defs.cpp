// The window-function definitions: one operator form and one function record per window
// function, and the module's registration table.
#include "components/translator/format/helpers.h"
#include "components/translator/functions/sql/aggregate.h"
#include "components/translator/functions/sql/window.h"
#include "datamodel/functions/example.h"
#include "shared/better_enum.h"

namespace tarnvale::translator::functions::sql {

namespace window {

namespace dm = tarnvale::datamodel;
using dm::FunctionConfig;
using dm::OperatorConfig;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using Cat = shared::FunctionCategoryEnum;
using DT = shared::DataTypeEnum;

namespace {

// An examples list: each row adds one example whose out is the pair (value, type) and whose
// schema type, where given, is that type's display name.
class Examples {
public:
  // Adds a heading entry to the same list as the examples, so its place in the chain matters: in
  // WF_MIN_BY the label "num_values" comes after two examples and before the one that passes a
  // third argument.
  Examples& label(std::string name) {
    // The label is stored as an ordinary item of the list, made by dm::examples_label, so labels
    // and examples share one sequence and keep the order of the calls.
    list_.items().push_back(dm::examples_label(std::move(name)));
    return *this;
  }
  // Adds one example and returns the builder, so calls can be chained. The schema type has no
  // default and must be written at each call, as {} where there is none; skipif can be left out
  // and then stays empty. The type appears twice in a call, as the enumerator `type` and as
  // display text such as "ARRAY<BIGINT>", and the two have to be kept in step by hand.
  Examples& ex(std::string call, std::string quelm, const char* out, DT type, std::string note,
               std::optional<std::string> slt_schema_type,
               std::optional<std::vector<std::string>> skipif = std::nullopt) {
    // dm::example takes the skip list before the schema type, the reverse of the order in ex, so
    // the two optionals must not be swapped here. The expected result is a tuple of the output
    // text and the type's value: the first WF_LEAD example stores "[10, 20, null]" with
    // ARRAYBIGINT. The type is turned into a value by shared::to_value, not stored as the
    // enumerator.
    list_.items().push_back(
        dm::example(std::move(call), std::move(quelm),
                    value::Value::tuple({value::Value(out), shared::to_value(type)}),
                    std::move(note), std::nullopt, std::move(skipif), std::move(slt_schema_type)));
    // Returning a reference to the builder lets the whole chain run on one temporary Examples(),
    // which lives until the end of the full expression, long enough for done() to take the list
    // out.
    return *this;
  }
  // Ends a chain by moving the list out instead of copying it. The builder must not be used
  // afterwards, since its list has been moved from; each operator below calls this last, on a
  // temporary.
  value::Value done() { return std::move(list_); }

private:
  // Starts as an empty list value, because label and ex append through items() from the first call
  // on.
  value::Value list_ = value::Value::list();
};

// Joins note lines with a newline between them and none at the end, so that a further note can be
// added as "\n" plus text. {"a", "b"} gives "a\nb", and an empty list gives an empty string.
std::string join_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    // The separator is written before a line when there is already text, not by counting lines. So
    // an empty line at the start leaves no trace ({"", "a"} gives "a"), while one in the middle is
    // kept ({"a", "", "b"} gives "a\n\nb").
    if (!out.empty())
      out += '\n';
    out += line;
  }
  return out;
}

// Makes a list of one language for the allowlist and denylist fields, which hold names as strings
// and not enumerators. The name comes from shared::member_name, so it follows the enumerator if
// that is renamed.
std::vector<std::string> language_list(LanguageEnum language) {
  return {std::string(shared::member_name(language))};
}
// The denylist of MIN_BY and MAX_BY. Both their operator forms and their function records take it
// from here, so the two sides name the same language.
std::vector<std::string> not_on_datafusion() {
  return language_list(LanguageEnum::DATAFUSION);
}

// Added after _DUCK_ONLY_WINDOW_NOTES and a newline by the two quantile operators, whose examples
// follow it: they cast v to DOUBLE and write the probability as 0.5e0.
const std::string kDoubleQuantileNote =
    "- Use a DOUBLE value expression (for example 10e0) so translation matches the DOUBLE "
    "quantile argument";
// Added in the same way by the three bitwise operators.
const std::string kIntegerNote = "- Argument type must be an integer type";

// The operator form; `by_key` names the function of MIN_BY and MAX_BY, which DataFusion lacks.
OperatorConfig make_operator(std::string_view function, Cat category, std::int64_t display_order,
                             std::string description, std::string notes, value::Value examples,
                             std::string_view by_key = {}) {
  // The operator's name is the function's name plus "_OP" ("WF_LEAD" gives "WF_LEAD_OP"), and the
  // table in window_module repeats that name as text, so the two must agree. Display name, syntax
  // summary and railroad diagram are all derived from the function name, so a definition supplies
  // only the category, the order, the texts and the examples.
  OperatorConfig op{
      .name = std::string(function) + "_OP",
      .display_name = get_window_display_name(function),
      .category = category,
      .doc = _window_operator_doc_base({
          .description = std::move(description),
          .display_order = display_order,
          .text_diagram = generate_window_operator_text_diagram(function),
          .railroad_diagram = generate_window_function_railroad(function),
          .notes = std::move(notes),
      }),
      .examples = std::move(examples),
  };
  // by_key is left empty by the other definitions, so their forms get neither a denylist nor
  // linked functions here. Passing "WF_MIN_BY" sets both together.
  if (!by_key.empty()) {
    // Only the operator form is limited by this line. The function record sets its own denylist in
    // wf_min_by_function and wf_max_by_function, and the two should be changed together.
    op.denylist = not_on_datafusion();
    op.linked_functions = std::vector<std::string>{std::string(by_key)};
  }
  return op;
}

// The DuckDB-only operator forms name their function and are limited to DuckDB.
OperatorConfig duck_operator(std::string_view function, Cat category, std::int64_t display_order,
                             std::string description, std::string notes, value::Value examples) {
  // Builds the common form without by_key, so no denylist is set and the limits below are the only
  // ones the form carries. The texts and the examples are moved on and are empty shells in this
  // function afterwards.
  OperatorConfig op = make_operator(function, category, display_order, std::move(description),
                                    std::move(notes), std::move(examples));
  // An allowlist names the languages a form is offered on, where the denylist above names the one
  // it is kept from. wf_median_operator replaces this value, since MEDIAN is also written for
  // Trino.
  op.allowlist = language_list(LanguageEnum::DUCKDB);
  // The link from the operator to its function. duck_function writes the opposite link, the
  // function's name plus "_OP", so a renamed function has to change on both sides.
  op.linked_functions = std::vector<std::string>{std::string(function)};
  return op;
}

// The common record of a window function. The templates are passed in so that a caller can alter
// them first, as the regressions do for BigQuery and MEDIAN does for Trino. duck_only does not
// touch the templates: it only reaches the syntax-tree builder, so the caller has to pass
// templates that fit it.
FunctionConfig make_function(std::string_view function, Cat category,
                             std::vector<dm::FunctionTemplate> templates, bool duck_only) {
  // An owned copy of the name, because it is used twice, in the record and in the registration of
  // its builder.
  const std::string name(function);
  // positions and eval_strategy are parallel lists, matched by index, and both come from the
  // generators so that they stay the same length. The documentation is tagged to be skipped, as
  // the operator form carries the texts. argument_writes starts with three entries, which callers
  // extend and do not replace: WF_SUM ends with one entry for "where" in general, one for floats
  // on BigQuery and one for integers on DataFusion.
  return FunctionConfig{
      .name = name,
      .category = category,
      .templates = std::move(templates),
      .positions = generate_positions(function),
      .eval_strategy = generate_eval_strategy(),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder =
          sqlg::sqlglot_builder(name, _make_window_sqlglot_builder(function, duck_only)),
      .formatting_function = format::format_window_function(window_keyword(function)),
      .has_operator_form = true,
      .doc = dm::FunctionDoc::create({.tags = {dm::Tag::SKIP_DOC_GENERATION}}),
      // A WITHIN condition partitions the window and picks the rows that get a value; DuckDB's
      // check of a frame offset a row gives reads it twice.
      .argument_writes =
          {{.param = "where", .times = 2},
           {.param = "frame_begin_expr", .times = 2, .languages = {LanguageEnum::DUCKDB}},
           {.param = "frame_end_expr", .times = 2, .languages = {LanguageEnum::DUCKDB}}},
  };
}

// The usual case: templates for all four languages, and a builder that is not limited to DuckDB.
// The functions limited to DuckDB, MEDIAN and the regressions call the longer overload, because
// their templates differ.
FunctionConfig make_function(std::string_view function, Cat category) {
  return make_function(function, category, generate_window_function_templates(function), false);
}

// The float pairs on DuckDB are written into the filter of each aggregate and into the sum that
// makes the NaN of a pair that is not finite, each over its own window.
void declare_float_pair_writes(FunctionConfig& config) {
  // Adds four entries, one for each parameter that is repeated with an aggregate, and limits them
  // to DOUBLE and FLOAT on DuckDB; a pair of integers or decimals gets no extra count from here.
  // The frame parameters are not in the list. Called for WF_CORR and, through regression_function,
  // for the three regressions.
  for (const char* param : {"expressions", "where", "partition_by", "order_by"})
    config.argument_writes.push_back({.param = param,
                                      .times = 5,
                                      .languages = {LanguageEnum::DUCKDB},
                                      .types = {DT::DOUBLE, DT::FLOAT}});
}

// The regressions expand into other window aggregates on BigQuery.
FunctionConfig regression_function(std::string_view function) {
  // Starts from the full set of templates, so that only the BigQuery text has to be exchanged and
  // the other three languages keep theirs.
  std::vector<dm::FunctionTemplate> templates = generate_window_function_templates(function);
  // The loop takes each template by reference, since a copy would leave the list unchanged.
  // generate_regr_window_templates_bigquery throws for a name that is no regression, so this
  // helper can serve only WF_REGR_SLOPE, WF_REGR_INTERCEPT and WF_REGR_R2.
  for (auto& t : templates)
    if (t.language == LanguageEnum::BIGQUERY)
      t.text = generate_regr_window_templates_bigquery(function);
  // The exchange has to come before this call, because the templates are moved into the record
  // here. The list of argument writes can only be extended after it, once the record exists.
  FunctionConfig config =
      make_function(function, Cat::WINDOW_FUNCTION__STATISTICAL, std::move(templates), false);
  // Each of those aggregates has its own window and its own filter of the pair.
  for (const char* param : {"expressions", "where", "partition_by", "order_by"})
    config.argument_writes.push_back(
        {.param = param, .times = 5, .languages = {LanguageEnum::BIGQUERY}});
  // Adds the DuckDB entries to the BigQuery ones. The record then holds 11 entries: 3 from
  // make_function, 4 for BigQuery whatever the type, and 4 for floats on DuckDB.
  declare_float_pair_writes(config);
  return config;
}

// DuckDB's form of floats reads the values twice: their covariance with themselves.
FunctionConfig dispersion_function(std::string_view function) {
  // Serves the four one-argument statistics (STDDEV_POP, STDDEV_SAMP, VAR_POP, VAR_SAMP). Their
  // templates are the usual ones; only the declared number of writes differs from a plain
  // function.
  FunctionConfig f = make_function(function, Cat::WINDOW_FUNCTION__STATISTICAL);
  // Only the value is declared twice. The covariance of a value with itself is its variance, so
  // one aggregate with one window does the work, and the filter and the window clauses need no
  // entry of their own as they do for the float pairs.
  f.argument_writes.push_back({.param = "expressions",
                               .times = 2,
                               .languages = {LanguageEnum::DUCKDB},
                               .types = {DT::DOUBLE, DT::FLOAT}});
  return f;
}

// The record that belongs to duck_operator. The limit to DuckDB is set in three places that must
// agree: the template list, the builder's duck_only flag and the allowlist.
FunctionConfig duck_function(std::string_view function, Cat category) {
  // The templates hold DuckDB alone, and true tells the builder that it serves a function of this
  // limited group, so that it refuses the languages the group is not written for.
  FunctionConfig f = make_function(function, category,
                                   generate_window_function_templates_duck_only(function), true);
  // duck_only lets the builder accept Trino as well as DuckDB, so the flag alone would not keep
  // these functions to DuckDB: this list does.
  f.allowlist = language_list(LanguageEnum::DUCKDB);
  // Built with the same "_OP" ending that make_operator gives the form's name, so the link finds
  // it: "WF_PRODUCT" links to "WF_PRODUCT_OP".
  f.linked_operators = {std::string(function) + "_OP"};
  return f;
}

} // namespace

// In the first example the values in id order are 30, 10, 20, so each row reads the next one: 10,
// 20 and, past the end, NULL. In the second, WITHIN leaves 10, 30, 40 as the rows to step through:
// id 1 reads 30 and not 20, id 3 reads 40, id 4 has no next row, and id 2 is outside the condition
// and gets NULL.
OperatorConfig wf_lead_operator() {
  return make_operator(
      "WF_LEAD", Cat::WINDOW_FUNCTION__OFFSET, 100,
      "Returns the value from the row that leads (follows) the current row by a specified offset "
      "within the result set partition.",
      join_lines(
          {"- Accesses data from a subsequent row in the same result set",
           "- First expression is the value to return",
           "- Second expression (optional) is the offset (number of rows forward, default 1)",
           "- Third expression (optional) is the default value if offset exceeds partition bounds",
           "- Requires ORDER BY inside OVER so the next row is well-defined",
           "- Useful for comparing current row with future rows"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3] AS id, ARRAY[30,10,20] AS v).TRANSFORM(SELECT LEAD(v, 1) OVER "
              "(ORDER BY id ASC)).UNWRAP()",
              "ARRAY[10, 20, NULL::BIGINT]", "[10, 20, null]", DT::ARRAYBIGINT,
              "Next row value along id order (v permuted so the result is not a sorted copy of v)",
              "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[10,20,30,40] AS v, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
              "keep).TRANSFORM(SELECT LEAD(v) WITHIN (WHERE keep) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[30, NULL::BIGINT, 40, NULL::BIGINT]", "[30, null, 40, null]", DT::ARRAYBIGINT,
              "Next matching row value; rows outside WITHIN return NULL", "ARRAY<BIGINT>")
          .done());
}
// The optional offset and default are further items of the one "expressions" argument, so LEAD
// needs no parameters beyond the shared ones.
FunctionConfig wf_lead_function() {
  return make_function("WF_LEAD", Cat::WINDOW_FUNCTION__OFFSET);
}

// The mirror image of LEAD. With 30, 10, 20 in id order the rows read NULL, 30, 10. With WITHIN
// the kept values are 10, 30, 40: id 3 reads 10, stepping over the row of id 2, and id 4 reads 30.
// The two NULLs at the start of that result have different causes: id 1 has no earlier row, and id
// 2 fails the condition.
OperatorConfig wf_lag_operator() {
  return make_operator(
      "WF_LAG", Cat::WINDOW_FUNCTION__OFFSET, 200,
      "Returns the value from the row that lags (precedes) the current row by a specified offset "
      "within the result set partition.",
      join_lines(
          {"- Accesses data from a previous row in the same result set",
           "- First expression is the value to return",
           "- Second expression (optional) is the offset (number of rows backward, default 1)",
           "- Third expression (optional) is the default value if offset exceeds partition bounds",
           "- Requires ORDER BY inside OVER so the previous row is well-defined",
           "- Useful for comparing current row with previous rows or calculating deltas"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3] AS id, ARRAY[30,10,20] AS v).TRANSFORM(SELECT LAG(v, 1) OVER "
              "(ORDER BY id ASC)).UNWRAP()",
              "ARRAY[NULL::BIGINT, 30, 10]", "[null, 30, 10]", DT::ARRAYBIGINT,
              "Previous row value along id order (v permuted so the result is not a sorted copy of "
              "v)",
              "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[10,20,30,40] AS v, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
              "keep).TRANSFORM(SELECT LAG(v) WITHIN (WHERE keep) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[NULL::BIGINT, NULL::BIGINT, 10, 30]", "[null, null, 10, 30]", DT::ARRAYBIGINT,
              "Previous matching row value; rows outside WITHIN return NULL", "ARRAY<BIGINT>")
          .done());
}
// LAG takes the plain record: it declares no writes beyond those that every window function has.
FunctionConfig wf_lag_function() {
  return make_function("WF_LAG", Cat::WINDOW_FUNCTION__OFFSET);
}

// Ties share a rank and the next rank counts the rows before it: 100, 100, 200, 200 give 1, 1, 3,
// 3. The WITHIN example shows that rows outside the condition do not count: 20, 20, 40 give 1, 1,
// 3, whereas with the 10 counted the two 20s would have rank 2 and the 40 rank 4.
OperatorConfig wf_rank_operator() {
  return make_operator(
      "WF_RANK", Cat::WINDOW_FUNCTION__NUMBERING, 200,
      "Returns the rank of the current row within its partition, with gaps. Rows with equal values "
      "for the ranking criteria receive the same rank.",
      join_lines({"- Assigns a rank to each row within a partition",
                  "- Rows with equal ORDER BY values receive the same rank",
                  "- Leaves gaps in ranking after ties (e.g., 1, 2, 2, 4)",
                  "- Requires ORDER BY clause to determine ranking order",
                  "- PARTITION BY creates independent ranking groups",
                  "- First row in each partition has rank 1",
                  "- Use WF_RANK_DENSE for ranking without gaps",
                  "- Useful for top-N queries and percentile calculations"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[100,100,200,200] AS s).TRANSFORM(SELECT RANK() OVER "
              "(ORDER BY s ASC)).UNWRAP()",
              "ARRAY[1, 1, 3, 3]", "[1, 1, 3, 3]", DT::ARRAYBIGINT, "Ranks with gaps after ties",
              "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[20,10,20,40] AS s, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
              "keep).TRANSFORM(SELECT RANK() WITHIN (WHERE keep) OVER (ORDER BY s ASC)).UNWRAP()",
              "ARRAY[1, NULL::BIGINT, 1, 3]", "[1, null, 1, 3]", DT::ARRAYBIGINT,
              "Ranks only matching rows; rows outside WITHIN return NULL", "ARRAY<BIGINT>")
          .done());
}
// Ranking functions take no arguments of their own; the order comes from the OVER clause, which
// the shared parameters already hold.
FunctionConfig wf_rank_function() {
  return make_function("WF_RANK", Cat::WINDOW_FUNCTION__NUMBERING);
}

// The same data as for RANK, so that the two results can be compared: 100, 100, 200, 200 give 1,
// 1, 2, 2, where RANK gives 3 to the last two. Under WITHIN the kept 20, 20, 40 give 1, 1, 2.
OperatorConfig wf_rank_dense_operator() {
  return make_operator("WF_RANK_DENSE", Cat::WINDOW_FUNCTION__NUMBERING, 300,
                       "Returns the rank of the current row within its partition, without gaps. "
                       "Similar to RANK but consecutive ranks have no gaps.",
                       join_lines({"- Assigns a rank to each row within a partition",
                                   "- Rows with equal ORDER BY values receive the same rank",
                                   "- No gaps in ranking after ties (e.g., 1, 2, 2, 3)",
                                   "- Requires ORDER BY clause to determine ranking order",
                                   "- PARTITION BY creates independent ranking groups",
                                   "- First row in each partition has rank 1",
                                   "- Use WF_RANK for ranking with gaps after ties",
                                   "- Useful when you need consecutive rank values"}),
                       Examples()
                           .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[100,100,200,200] AS "
                               "s).TRANSFORM(SELECT DENSE_RANK() OVER (ORDER BY s ASC)).UNWRAP()",
                               "ARRAY[1, 1, 2, 2]", "[1, 1, 2, 2]", DT::ARRAYBIGINT,
                               "Dense ranks without gaps after ties", "ARRAY<BIGINT>")
                           .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[20,10,20,40] AS s, "
                               "ARRAY[TRUE,FALSE,TRUE,TRUE] AS keep).TRANSFORM(SELECT DENSE_RANK() "
                               "WITHIN (WHERE keep) OVER (ORDER BY s ASC)).UNWRAP()",
                               "ARRAY[1, NULL::BIGINT, 1, 2]", "[1, null, 1, 2]", DT::ARRAYBIGINT,
                               "Dense ranks only matching rows; rows outside WITHIN return NULL",
                               "ARRAY<BIGINT>")
                           .done());
}
// The catalogue's name is WF_RANK_DENSE, but the SQL writes DENSE_RANK. window_keyword makes that
// exchange, and the formatter in make_function is built from its result, so a call is written with
// the SQL name.
FunctionConfig wf_rank_dense_function() {
  return make_function("WF_RANK_DENSE", Cat::WINDOW_FUNCTION__NUMBERING);
}

// The running totals of 30, 10, 20, 5 are 30, 40, 60, 65. FILTER keeps only 30 and 20, so the
// totals are 30, 30, 50, 50. Unlike WITHIN, FILTER still gives the rows it leaves out a result:
// the rows of 10 and 5 show the total so far.
OperatorConfig wf_sum_operator() {
  return make_operator(
      "WF_SUM", Cat::WINDOW_FUNCTION__NUMERIC, 100,
      "Returns the sum of values in the window frame.",
      join_lines({"- Calculates sum over a window of rows",
                  "- Useful for running totals and cumulative sums",
                  "- Returns same type as input expression",
                  "- NULL values are ignored in the calculation"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT SUM(v) OVER "
              "(ORDER BY id ASC)).UNWRAP()",
              "ARRAY(30, 40, 60, 65)", "[30, 40, 60, 65]", DT::ARRAYBIGINT,
              "Running sum (default frame to current row; v permuted so totals differ from v)",
              "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT SUM(v) FILTER "
              "(WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY(30, 30, 50, 50)", "[30, 30, 50, 50]", DT::ARRAYBIGINT,
              "Running sum counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<BIGINT>")
          .done());
}
namespace {

// A window aggregate of floats that BigQuery writes as several aggregates, each over its window
// and its filter: the value read `value_reads` times in all, the filter and the window's clauses
// up to three times.
FunctionConfig bigquery_float_aggregates(FunctionConfig f, int value_reads) {
  // The record is taken by value, extended and returned, so a call can be wrapped around
  // make_function. The limit to DOUBLE and FLOAT matters: sums of integers or decimals on BigQuery
  // keep the plain aggregate and must not be counted as repeated.
  f.argument_writes.push_back({.param = "expressions",
                               .times = value_reads,
                               .languages = {LanguageEnum::BIGQUERY},
                               .types = {DT::DOUBLE, DT::FLOAT}});
  // One entry for each of the three parameters that belong to an aggregate's filter and window.
  // Three is an upper bound shared by the callers, while the number of value reads differs and is
  // passed in: 6 for SUM, 4 for AVG, 3 for MIN.
  for (const char* param : {"where", "partition_by", "order_by"})
    f.argument_writes.push_back({.param = param,
                                 .times = 3,
                                 .languages = {LanguageEnum::BIGQUERY},
                                 .types = {DT::DOUBLE, DT::FLOAT}});
  return f;
}

// The counted form on the serving runtime gathers the frame's values that are there: the value is
// read by the aggregate and by its NULL test.
FunctionConfig serving_counted_reads(FunctionConfig f) {
  // Limited to ARRAY values on DataFusion, so MIN and MAX of numbers there are not affected. Only
  // the value is read a second time; the window and the filter get no entry.
  f.argument_writes.push_back({.param = "expressions",
                               .times = 2,
                               .languages = {LanguageEnum::DATAFUSION},
                               .types = {DT::ARRAY}});
  return f;
}

} // namespace

// The 6 reads on BigQuery are two for each of up to three sums. For integers on DataFusion the sum
// stands three times, so the value, the partitions and the order are declared 3 times, and the
// condition 4 times: once with each sum and once more to pick the rows of a WITHIN. A change in
// how either form is written has to change these numbers with it.
FunctionConfig wf_sum_function() {
  // BigQuery's sum of floats sums the largest values apart from the others (the value read twice
  // for each sum).
  FunctionConfig f =
      bigquery_float_aggregates(make_function("WF_SUM", Cat::WINDOW_FUNCTION__NUMERIC), 6);
  // The serving runtime's sum of integers is checked beside the sum it answers and again where
  // it stops, each over its window and its filter (a WITHIN condition also picks the rows).
  for (const auto& [param, times] : {std::pair{"expressions", 3}, std::pair{"where", 4},
                                     std::pair{"partition_by", 3}, std::pair{"order_by", 3}})
    f.argument_writes.push_back({.param = param,
                                 .times = times,
                                 .languages = {LanguageEnum::DATAFUSION},
                                 .types = {DT::TINYINT, DT::SMALLINT, DT::INT, DT::BIGINT}});
  // The record now holds 11 entries: 3 common ones, 4 for floats on BigQuery and 4 for integers on
  // DataFusion. A DECIMAL sum matches none of the added ones.
  return f;
}

// The means of the growing frame are 30, 40/2 = 20, 60/3 = 20 and 65/4 = 16.25. Under the FILTER
// only 30 and 20 count, which gives 30, 30, 25, 25. ROUND(2) fixes the number of decimals, so the
// expected text can be compared exactly.
OperatorConfig wf_avg_operator() {
  return make_operator(
      "WF_AVG", Cat::WINDOW_FUNCTION__NUMERIC, 200,
      "Returns the average of values in the window frame.",
      join_lines({"- Calculates average over a window of rows",
                  "- Useful for moving averages and rolling means",
                  "- Returns same type as input expression",
                  "- NULL values are ignored in the calculation"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT AVG(v) OVER "
              "(ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[30.0E0, 20.0E0, 20.0E0, 16.25E0]", "[30.00, 20.00, 20.00, 16.25]",
              DT::ARRAYDOUBLE, "Running average (v permuted so means differ from v)",
              "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT AVG(v) FILTER "
              "(WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[30.0E0, 30.0E0, 25.0E0, 25.0E0]", "[30.00, 30.00, 25.00, 25.00]",
              DT::ARRAYDOUBLE,
              "Running average counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<DOUBLE>")
          .done());
}
// The 4 reads on BigQuery are one for the AVG and three for the separate handling of infinities
// and NaNs. The counts for a DECIMAL come from constants in aggregate.h, so the window form
// follows the plain aggregate when the number of partial sums changes; only the condition has one
// more, for WITHIN.
FunctionConfig wf_avg_function() {
  // BigQuery's average of floats sums the infinities and NaNs apart from its AVG, and reads the
  // value three times to pick them.
  FunctionConfig f =
      bigquery_float_aggregates(make_function("WF_AVG", Cat::WINDOW_FUNCTION__NUMERIC), 4);
  // A wide DECIMAL is averaged from several sums of its parts, each with the FILTER and over the
  // window (a WITHIN condition writes once more, picking the rows that get a value).
  for (const auto& [param, times] :
       {std::pair{"expressions", aggregate::kWideDecimalMeanValueWrites},
        std::pair{"where", aggregate::kWideDecimalMeanFilterWrites + 1},
        std::pair{"partition_by", aggregate::kWideDecimalMeanFilterWrites},
        std::pair{"order_by", aggregate::kWideDecimalMeanFilterWrites}})
    f.argument_writes.push_back(
        {.param = param,
         .times = times,
         .languages = {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::DATAFUSION},
         .types = {DT::DECIMAL}});
  // The DECIMAL entries name DuckDB, Trino and DataFusion but not BigQuery, where only the float
  // entries add to the common ones.
  return f;
}

// The least value so far of 30, 10, 20, 5 is 30, 10, 10, 5. With the FILTER only 30 and 20 count:
// the row of 10 still shows 30, and the minimum falls to 20 at the third row and stays there.
OperatorConfig wf_min_operator() {
  return make_operator(
      "WF_MIN", Cat::WINDOW_FUNCTION__NUMERIC, 300,
      "Returns the minimum value in the window frame.",
      join_lines({"- Default frame is RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW",
                  "- NULL values are ignored in the calculation"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT MIN(v) OVER "
              "(ORDER BY id ASC)).UNWRAP()",
              "ARRAY[30, 10, 10, 5]", "[30, 10, 10, 5]", DT::ARRAYBIGINT,
              "Running minimum (v permuted so the series is not constant)", "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT MIN(v) FILTER "
              "(WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[30, 30, 20, 20]", "[30, 30, 20, 20]", DT::ARRAYBIGINT,
              "Running minimum counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<BIGINT>")
          .done());
}
// Two sets of extra writes that do not overlap: floats on BigQuery, with 3 reads of the value, and
// arrays on DataFusion, with 2. The wrappers only append, so the order in which they are applied
// changes the order of the entries and nothing else.
FunctionConfig wf_min_function() {
  // BigQuery's MIN of floats takes the least number and the MIN of every value, and reads the
  // value again to leave the NaNs out.
  return serving_counted_reads(
      bigquery_float_aggregates(make_function("WF_MIN", Cat::WINDOW_FUNCTION__NUMERIC), 3));
}

// The first value, 30, is the largest, so the running maximum is 30 in each row. The FILTER
// example gives the same result, because the condition v > 15 keeps that first row.
OperatorConfig wf_max_operator() {
  return make_operator(
      "WF_MAX", Cat::WINDOW_FUNCTION__NUMERIC, 400,
      "Returns the maximum value in the window frame.",
      join_lines({"- Finds maximum value over a window of rows",
                  "- Useful for running maximums and comparisons",
                  "- Returns same type as input expression",
                  "- NULL values are ignored in the calculation"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT MAX(v) OVER "
              "(ORDER BY id ASC)).UNWRAP()",
              "ARRAY[30, 30, 30, 30]", "[30, 30, 30, 30]", DT::ARRAYBIGINT,
              "Running maximum (v permuted so output is not the same array as v)", "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT MAX(v) FILTER "
              "(WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[30, 30, 30, 30]", "[30, 30, 30, 30]", DT::ARRAYBIGINT,
              "Running maximum counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<BIGINT>")
          .done());
}
// MAX shares the counted form of arrays on DataFusion with MIN, but not the BigQuery entries for
// floats, so the two records are not interchangeable.
FunctionConfig wf_max_function() {
  return serving_counted_reads(make_function("WF_MAX", Cat::WINDOW_FUNCTION__NUMERIC));
}

// Four examples, plain and DISTINCT, each with and without FILTER. No value repeats in v, so
// COUNT(DISTINCT v) gives the same 1, 2, 3, 4 as COUNT(v), and under the FILTER, which keeps 30
// and 20, both give 1, 1, 2, 2.
OperatorConfig wf_count_operator() {
  return make_operator(
      "WF_COUNT", Cat::WINDOW_FUNCTION__COUNTING, 100,
      "Returns the count of rows in the window frame.",
      join_lines({"- Counts rows over a window",
                  "- NULL values in the expression are excluded from the count",
                  "- Use COUNT(DISTINCT expr) for a running count of distinct non-NULL values",
                  "- Always returns BIGINT type",
                  "- Useful for running counts and row numbering within windows"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT COUNT(v) OVER "
              "(ORDER BY id ASC)).UNWRAP()",
              "ARRAY[1, 2, 3, 4]", "[1, 2, 3, 4]", DT::ARRAYBIGINT,
              "Cumulative non-null row count (1, then 2, …), not id", "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT COUNT(v) FILTER "
              "(WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[1, 1, 2, 2]", "[1, 1, 2, 2]", DT::ARRAYBIGINT,
              "Cumulative count counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT COUNT(DISTINCT "
              "v) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[1, 2, 3, 4]", "[1, 2, 3, 4]", DT::ARRAYBIGINT,
              "Per-row exact distinct counts (BIGINTs), not the values in v", "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT COUNT(DISTINCT "
              "v) FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[1, 1, 2, 2]", "[1, 1, 2, 2]", DT::ARRAYBIGINT,
              "Distinct count counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<BIGINT>")
          .done());
}
// DISTINCT is one of the shared parameters, so COUNT(DISTINCT ...) needs no record of its own.
FunctionConfig wf_count_function() {
  return make_function("WF_COUNT", Cat::WINDOW_FUNCTION__COUNTING);
}

// In the WITHIN example the ids 1 and 3 both have s = 20, and the id as second sort key decides
// between them; without it either could be first and the expected 1, null, 2, 3 would not be
// certain. The row of id 2 has the smallest s but is outside the condition, so numbering starts at
// id 1.
OperatorConfig wf_row_number_operator() {
  return make_operator(
      "WF_ROW_NUMBER", Cat::WINDOW_FUNCTION__NUMBERING, 100,
      "Returns a unique sequential number for each row within its partition, starting at 1.",
      join_lines({"- Assigns a unique sequential number to each row within a partition",
                  "- Numbers start at 1 for the first row in each partition",
                  "- Unlike RANK, ROW_NUMBER always assigns unique numbers (no ties)",
                  "- ORDER BY determines the sequence of row numbers",
                  "- PARTITION BY creates independent numbering groups",
                  "- Useful for pagination, deduplication, and selecting top N rows per group",
                  "- Always returns consecutive numbers without gaps"}),
      Examples()
          .ex("ZIP(ARRAY[100, 200, 300] AS id, ARRAY['a', 'b', 'c'] AS v).TRANSFORM(SELECT "
              "ROW_NUMBER() OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[1, 2, 3]", "[1, 2, 3]", DT::ARRAYBIGINT,
              "1-based position in ORDER BY order, not id (100, 200, 300) and not v",
              "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[20,10,20,40] AS s, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
              "keep).TRANSFORM(SELECT ROW_NUMBER() WITHIN (WHERE keep) OVER (ORDER BY s ASC, id "
              "ASC)).UNWRAP()",
              "ARRAY[1, NULL::BIGINT, 2, 3]", "[1, null, 2, 3]", DT::ARRAYBIGINT,
              "Row numbers only matching rows; rows outside WITHIN return NULL", "ARRAY<BIGINT>")
          .done());
}
// A ranking function without arguments, so it declares only the writes that all window functions
// share.
FunctionConfig wf_row_number_function() {
  return make_function("WF_ROW_NUMBER", Cat::WINDOW_FUNCTION__NUMBERING);
}

// The frame starts at the first row of the partition, so each row reads the 30 of id 1, whatever
// the size of the values. With WITHIN the kept rows start with the 10 of id 1, which the ids 1, 3
// and 4 all read, while id 2 gets NULL.
OperatorConfig wf_first_value_operator() {
  return make_operator(
      "WF_FIRST_VALUE", Cat::WINDOW_FUNCTION__OFFSET, 300,
      "Returns the first value in the window frame.",
      join_lines({"- Returns the value from the first row of the window frame (ORDER BY inside "
                  "OVER defines which physical row is first)",
                  "- With the default frame, first is among rows from the partition start through "
                  "the current row",
                  "- Returns same type as input expression",
                  "- Useful for comparing the current row with the earliest row in frame order",
                  "- NULL values are preserved"}),
      Examples()
          .ex("ZIP(ARRAY[1, 2, 3] AS id, ARRAY[30, 10, 20] AS v).TRANSFORM(SELECT FIRST_VALUE(v) "
              "OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[30, 30, 30]", "[30, 30, 30]", DT::ARRAYBIGINT,
              "First row in the default frame stays id=1’s v (30); order follows id, not the "
              "literal order in ARRAY[30, 10, 20]",
              "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[10,20,30,40] AS v, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
              "keep).TRANSFORM(SELECT FIRST_VALUE(v) WITHIN (WHERE keep) OVER (ORDER BY id "
              "ASC)).UNWRAP()",
              "ARRAY[10, NULL::BIGINT, 10, 10]", "[10, null, 10, 10]", DT::ARRAYBIGINT,
              "First matching row value; rows outside WITHIN return NULL", "ARRAY<BIGINT>")
          .done());
}
// The result depends on the frame, whose bounds are among the shared parameters; a bound read from
// a column is declared as written twice on DuckDB by make_function.
FunctionConfig wf_first_value_function() {
  return make_function("WF_FIRST_VALUE", Cat::WINDOW_FUNCTION__OFFSET);
}

// The default frame ends at the current row, and the ids are distinct, so each row reads its own
// value: 30, 10, 20. With WITHIN each kept row reads its own value too, 10, 30 and 40. To read the
// last value of the whole partition a call must write a frame that ends at UNBOUNDED FOLLOWING.
OperatorConfig wf_last_value_operator() {
  return make_operator(
      "WF_LAST_VALUE", Cat::WINDOW_FUNCTION__OFFSET, 400,
      "Returns the last value in the window frame.",
      join_lines({"- Returns the value from the last row of the window frame as defined by ORDER "
                  "BY and the frame",
                  "- With the default frame ending at the current row, LAST_VALUE is usually the "
                  "current row’s value, not the last row of the whole partition",
                  "- Use `ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING` (or another "
                  "explicit frame) when you need the partition’s true last value",
                  "- Returns same type as input expression", "- NULL values are preserved"}),
      Examples()
          .ex("ZIP(ARRAY[1, 2, 3] AS id, ARRAY[30, 10, 20] AS v).TRANSFORM(SELECT LAST_VALUE(v) "
              "OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[30, 10, 20]", "[30, 10, 20]", DT::ARRAYBIGINT,
              "Default frame ends at current row, so LAST_VALUE is current-row v (V is permuted so "
              "this is not ascending order)",
              "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[10,20,30,40] AS v, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
              "keep).TRANSFORM(SELECT LAST_VALUE(v) WITHIN (WHERE keep) OVER (ORDER BY id "
              "ASC)).UNWRAP()",
              "ARRAY[10, NULL::BIGINT, 30, 40]", "[10, null, 30, 40]", DT::ARRAYBIGINT,
              "Last matching row in the default frame; rows outside WITHIN return NULL",
              "ARRAY<BIGINT>")
          .done());
}
// Takes the same record as FIRST_VALUE; what differs comes from the name, from which the templates
// and the builder are made.
FunctionConfig wf_last_value_function() {
  return make_function("WF_LAST_VALUE", Cat::WINDOW_FUNCTION__OFFSET);
}

// Three rows in two buckets do not divide evenly, so the first bucket gets two rows: 1, 1, 2. The
// WITHIN example again has three rows to divide, the ids 1, 3 and 4 in that order, with the id
// deciding between the two values of 20; they get 1, 1, 2 and id 2 gets NULL.
OperatorConfig wf_ntile_operator() {
  return make_operator(
      "WF_NTILE", Cat::WINDOW_FUNCTION__NUMBERING, 400,
      "Returns the bucket number (1 to n) for each row in a partition, where n is the number of "
      "buckets.",
      join_lines({"- Divides partition rows into n buckets numbered 1 to n",
                  "- Requires ORDER BY to determine row ordering",
                  "- PARTITION BY creates independent bucket groups",
                  "- Distributes rows as evenly as possible across buckets",
                  "- If rows don't divide evenly, earlier buckets get one extra row",
                  "- Useful for percentile calculations and data sampling",
                  "- Example: NTILE(4) creates quartiles, NTILE(100) creates percentiles",
                  "- Always returns BIGINT type"}),
      Examples()
          .ex("ZIP(ARRAY[100, 110, 120] AS sort_key, ARRAY[10, 20, 30] AS v).TRANSFORM(SELECT "
              "NTILE(2) OVER (ORDER BY sort_key ASC)).UNWRAP()",
              "ARRAY[1, 1, 2]", "[1, 1, 2]", DT::ARRAYBIGINT,
              "NTILE bucket labels (1..n), not sort_key (100, 110, 120)", "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[20,10,20,40] AS s, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
              "keep).TRANSFORM(SELECT NTILE(2) WITHIN (WHERE keep) OVER (ORDER BY s ASC, id "
              "ASC)).UNWRAP()",
              "ARRAY[1, NULL::BIGINT, 1, 2]", "[1, null, 1, 2]", DT::ARRAYBIGINT,
              "Buckets are assigned over matching rows only; rows outside WITHIN return NULL",
              "ARRAY<BIGINT>")
          .done());
}
// A bucket count written as a literal is refused when the request compiles if it is below 1. A
// count read from a column can only be checked in each row, and the extra writes below are for
// that check.
FunctionConfig wf_ntile_function() {
  // The serving runtime reads no lambda: a count read from a column is written three times by
  // its check in each row, twice on Trino.
  FunctionConfig f = make_function("WF_NTILE", Cat::WINDOW_FUNCTION__NUMBERING);
  // Declared for all types, unlike the float entries elsewhere, since the count is repeated
  // whatever type it has.
  f.argument_writes.push_back(
      {.param = "expressions", .times = 3, .languages = {LanguageEnum::DATAFUSION}});
  // The Trino check is a plain IF that tests the count and then uses it, which makes two writes.
  // DuckDB has no entry here, because its form of the check reads the count once.
  f.argument_writes.push_back(
      {.param = "expressions", .times = 2, .languages = {LanguageEnum::TRINO}});
  // BigQuery has no entry either, so beyond the common ones the count is declared as repeated on
  // DataFusion and Trino only.
  return f;
}

// The expected 30 is the first value in id order, which stays in the frame of each later row and
// also passes the FILTER. The notes promise only some non-null value, so a caller must not rely on
// getting the first.
OperatorConfig wf_any_value_operator() {
  return make_operator(
      "WF_ANY_VALUE", Cat::WINDOW_FUNCTION__COLLECTION, 100,
      "Returns an arbitrary non-null value from the window frame, if one exists.",
      join_lines({"- Returns any non-null value from the window frame",
                  "- Useful when you need a representative value but don't care which one",
                  "- Returns same type as input expression",
                  "- Non-deterministic: result may vary between executions"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT ANY_VALUE(v) "
              "OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[30, 30, 30, 30]", "[30, 30, 30, 30]", DT::ARRAYBIGINT,
              "Any non-null value in the frame (here, first in id order; v permuted so output is "
              "not v)",
              "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT ANY_VALUE(v) "
              "FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[30, 30, 30, 30]", "[30, 30, 30, 30]", DT::ARRAYBIGINT,
              "Any value counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<BIGINT>")
          .done());
}
// The plain record of a collection function, with a second name added.
FunctionConfig wf_any_value_function() {
  FunctionConfig f = make_function("WF_ANY_VALUE", Cat::WINDOW_FUNCTION__COLLECTION);
  // The alias belongs to the function record only; the table in window_module has no entry for
  // WF_ARBITRARY.
  f.aliases = std::vector<std::string>{"WF_ARBITRARY"};
  return f;
}

// With at most four distinct values the examples expect the exact counts: 1, 2, 3, 4 for the whole
// of v, and 1, 1, 2, 2 where the FILTER keeps only 30 and 20.
OperatorConfig wf_approx_distinct_operator() {
  return make_operator(
      "WF_APPROX_DISTINCT", Cat::WINDOW_FUNCTION__COUNTING, 400,
      "Returns the approximate number of distinct values in the window frame.",
      join_lines({"- Returns approximate count of distinct values using HyperLogLog algorithm",
                  "- Much faster than exact COUNT(DISTINCT) for large datasets",
                  "- Typical error rate around 2.3%", "- Always returns BIGINT type"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
              "APPROX_DISTINCT(v) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[1, 2, 3, 4]", "[1, 2, 3, 4]", DT::ARRAYBIGINT,
              "Per-row approximate distinct counts (BIGINTs), not the values in v", "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
              "APPROX_DISTINCT(v) FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[1, 1, 2, 2]", "[1, 1, 2, 2]", DT::ARRAYBIGINT,
              "Approximate distinct count counting only rows where v > 15 (10 and 5 excluded from "
              "the frame)",
              "ARRAY<BIGINT>")
          .done());
}
// Differs from a plain counting function only in its documentation tags.
FunctionConfig wf_approx_distinct_function() {
  FunctionConfig f = make_function("WF_APPROX_DISTINCT", Cat::WINDOW_FUNCTION__COUNTING);
  // This replaces the documentation that make_function set, so SKIP_DOC_GENERATION has to be named
  // again beside NO_EXAMPLES or it would be lost.
  f.doc = dm::FunctionDoc::create({.tags = {dm::Tag::SKIP_DOC_GENERATION, dm::Tag::NO_EXAMPLES}});
  return f;
}

// The array grows with the frame and keeps the order of the ids: [30], [30, 10], [30, 10, 20],
// [30, 10, 20, 5]; with the FILTER the rows of 10 and 5 repeat the array before them. No value
// repeats in v, so the DISTINCT examples expect the same arrays. Only those two carry a skip
// entry, which has to start with the key of the excluded campaign.
OperatorConfig wf_array_agg_operator() {
  return make_operator(
      "WF_ARRAY_AGG", Cat::WINDOW_FUNCTION__COLLECTION, 200,
      "Returns an array of all values in the window frame.",
      join_lines({"- Collects all values from the window frame into an array",
                  "- Optional DISTINCT collects unique values per frame position",
                  "- ORDER BY determines the order of elements in the array",
                  "- NULL values are included in the array",
                  "- Returns ARRAY type with element type matching input"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT ARRAY_AGG(v) "
              "OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[ARRAY[30], ARRAY[30, 10], ARRAY[30, 10, 20], ARRAY[30, 10, 20, 5]]",
              "[[30], [30, 10], [30, 10, 20], [30, 10, 20, 5]]", DT::ARRAYARRAYGENERIC,
              "Growing list of values in the frame (v permuted so inner arrays are not sorted)",
              "ARRAY<ARRAY<GENERIC>>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT ARRAY_AGG(v) "
              "FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[ARRAY[30], ARRAY[30], ARRAY[30, 20], ARRAY[30, 20]]",
              "[[30], [30], [30, 20], [30, 20]]", DT::ARRAYARRAYGENERIC,
              "Growing list counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<ARRAY<GENERIC>>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
              "ARRAY_AGG(DISTINCT v) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[ARRAY[30], ARRAY[30, 10], ARRAY[30, 10, 20], ARRAY[30, 10, 20, 5]]",
              "[[30], [30, 10], [30, 10, 20], [30, 10, 20, 5]]", DT::ARRAYARRAYGENERIC,
              "Growing distinct values in the frame (pairs with COUNT(DISTINCT … OVER …))",
              "ARRAY<ARRAY<GENERIC>>",
              std::vector<std::string>{
                  "exclude-sqlg-incompatibility-serving: SERVING / DataFusion SQLG campaign "
                  "incompatibility"})
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
              "ARRAY_AGG(DISTINCT v) FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[ARRAY[30], ARRAY[30], ARRAY[30, 20], ARRAY[30, 20]]",
              "[[30], [30], [30, 20], [30, 20]]", DT::ARRAYARRAYGENERIC,
              "Growing distinct values counting only rows where v > 15 (10 and 5 excluded from the "
              "frame)",
              "ARRAY<ARRAY<GENERIC>>",
              std::vector<std::string>{
                  "exclude-sqlg-incompatibility-serving: SERVING / DataFusion SQLG campaign "
                  "incompatibility"})
          .done());
}
// Takes the plain record. The rule that an array on BigQuery cannot hold a NULL that the FILTER
// keeps is dealt with where the SQL is written and needs no entry here.
FunctionConfig wf_array_agg_function() {
  return make_function("WF_ARRAY_AGG", Cat::WINDOW_FUNCTION__COLLECTION);
}

// The values TRUE, FALSE, TRUE, FALSE give TRUE for the first row and FALSE from the second on, as
// one FALSE in the frame is enough. The FILTER keeps the rows with v = 30 and v = 20, both TRUE,
// so the result stays TRUE in each row.
OperatorConfig wf_bool_and_operator() {
  return make_operator(
      "WF_BOOL_AND", Cat::WINDOW_FUNCTION__BOOLEAN, 100,
      "Returns TRUE if all boolean values in the window frame are true.",
      join_lines({"- Logical AND over all boolean values in the window",
                  "- Returns FALSE if any value is false", "- NULL values are ignored",
                  "- Returns BOOLEAN type"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[true,false,true,false] AS "
              "b).TRANSFORM(SELECT BOOL_AND(b) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[true, false, false, false]", "[true, false, false, false]", DT::ARRAYBOOLEAN,
              "Running logical AND", "ARRAY<BOOLEAN>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[true,false,true,false] AS "
              "b).TRANSFORM(SELECT BOOL_AND(b) FILTER (WHERE v > 15) OVER (ORDER BY id "
              "ASC)).UNWRAP()",
              "ARRAY[true, true, true, true]", "[true, true, true, true]", DT::ARRAYBOOLEAN,
              "Running AND counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<BOOLEAN>")
          .done());
}
// The argument must be a condition, but the record does not say so: like the others it leaves the
// types to dynamic inference.
FunctionConfig wf_bool_and_function() {
  return make_function("WF_BOOL_AND", Cat::WINDOW_FUNCTION__BOOLEAN);
}

// The same data as for BOOL_AND. The first row is TRUE and stays in the frame, so one result is
// TRUE throughout; the FILTER keeps that row, so the other is as well.
OperatorConfig wf_bool_or_operator() {
  return make_operator(
      "WF_BOOL_OR", Cat::WINDOW_FUNCTION__BOOLEAN, 200,
      "Returns TRUE if any boolean value in the window frame is true.",
      join_lines({"- Logical OR over all boolean values in the window",
                  "- Returns TRUE if any value is true", "- NULL values are ignored",
                  "- Returns BOOLEAN type"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[true,false,true,false] AS "
              "b).TRANSFORM(SELECT BOOL_OR(b) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[true, true, true, true]", "[true, true, true, true]", DT::ARRAYBOOLEAN,
              "Running logical OR", "ARRAY<BOOLEAN>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[true,false,true,false] AS "
              "b).TRANSFORM(SELECT BOOL_OR(b) FILTER (WHERE v > 15) OVER (ORDER BY id "
              "ASC)).UNWRAP()",
              "ARRAY[true, true, true, true]", "[true, true, true, true]", DT::ARRAYBOOLEAN,
              "Running OR counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<BOOLEAN>")
          .done());
}
// Takes the same plain record as BOOL_AND, in the same category.
FunctionConfig wf_bool_or_function() {
  return make_function("WF_BOOL_OR", Cat::WINDOW_FUNCTION__BOOLEAN);
}

// The condition v > 10 holds for 30 and 20 but not for 10, which is not greater than itself, nor
// for 5, so the running count is 1, 1, 2, 2. The second example has two conditions at work: FILTER
// lets only the ids 3 and 4 into the count, and of these only id 3, with v = 20, also meets v >
// 10.
OperatorConfig wf_count_if_operator() {
  return make_operator(
      "WF_COUNT_IF", Cat::WINDOW_FUNCTION__COUNTING, 200,
      "Returns the count of rows where the condition is true in the window frame.",
      join_lines({"- Counts rows where the boolean expression evaluates to true",
                  "- NULL values are treated as false", "- Always returns BIGINT type",
                  "- Equivalent to COUNT(*) FILTER (WHERE condition) in standard SQL"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT COUNT_IF(v > 10) "
              "OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[1, 1, 2, 2]", "[1, 1, 2, 2]", DT::ARRAYBIGINT,
              "Rows with v > 10 so far (1, then 1, …), not id", "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT COUNT_IF(v > 10) "
              "FILTER (WHERE id > 2) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY[NULL::BIGINT, NULL::BIGINT, 1, 1]", "[null, null, 1, 1]", DT::ARRAYBIGINT,
              "COUNT_IF with FILTER (WHERE id > 2): only id 3–4 enter the frame; still requires v "
              "> 10",
              "ARRAY<BIGINT>")
          .done());
}
// The condition to count is the function's argument and travels in "expressions"; a FILTER is held
// apart from it in "where", so a call can have both.
FunctionConfig wf_count_if_function() {
  return make_function("WF_COUNT_IF", Cat::WINDOW_FUNCTION__COUNTING);
}

// The keys are 3, 1, 2, 4 for c, a, b, d. The least key so far belongs to c, then to a for the
// rest. The FILTER leaves c with 3 and b with 2, hence c, c, b, b. With a count of 2 the result is
// an array ordered from the least key: at the second row a comes before c, and from the third on a
// and b are the two least. The last argument gives the form its denylist and its link.
OperatorConfig wf_min_by_operator() {
  return make_operator(
      "WF_MIN_BY", Cat::WINDOW_FUNCTION__COLLECTION, 300,
      "Returns the value of the first expression corresponding to the minimum value of the second "
      "expression in the window frame.",
      join_lines({"- Returns value_expression for the row with minimum key_expression",
                  "- Useful for finding associated values with minimum keys",
                  "- Returns same type as first expression", "- NULL values in key are ignored",
                  "- With num_values parameter, returns an array of the bottom N associated values "
                  "in the frame",
                  "- When num_values is set, ties at a rank boundary are not all included (DuckDB "
                  "MAX_BY/MIN_BY limitation)"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['c','a','b','d'] AS label, "
              "ARRAY[3,1,2,4] AS k).TRANSFORM(SELECT MIN_BY(label, k) OVER (ORDER BY id "
              "ASC)).UNWRAP()",
              "ARRAY['c', 'a', 'a', 'a']", "[c, a, a, a]", DT::ARRAYVARCHAR,
              "Label at minimum key seen so far", "ARRAY<VARCHAR>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['c','a','b','d'] AS label, "
              "ARRAY[3,1,2,4] AS k).TRANSFORM(SELECT MIN_BY(label, k) FILTER (WHERE v > 15) OVER "
              "(ORDER BY id ASC)).UNWRAP()",
              "ARRAY['c', 'c', 'b', 'b']", "[c, c, b, b]", DT::ARRAYVARCHAR,
              "MIN_BY counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<VARCHAR>")
          .label("num_values")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['c','a','b','d'] AS label, "
              "ARRAY[3,1,2,4] AS k).TRANSFORM(SELECT MIN_BY(label, k, 2) OVER (ORDER BY id "
              "ASC)).UNWRAP()",
              "ARRAY[ARRAY['c'], ARRAY['a', 'c'], ARRAY['a', 'b'], ARRAY['a', 'b']]",
              "[[c], [a, c], [a, b], [a, b]]", DT::ARRAYARRAYGENERIC,
              "Two smallest labels in the running frame (per row)", {})
          .done(),
      "WF_MIN_BY");
}
// Built with the templates for all four languages; the limit is set on the record afterwards.
FunctionConfig wf_min_by_function() {
  FunctionConfig f = make_function("WF_MIN_BY", Cat::WINDOW_FUNCTION__COLLECTION);
  // Matches the denylist of the operator form. The builder refuses MIN_BY on DataFusion as well,
  // so lifting the limit here alone would not make the function work there.
  f.denylist = not_on_datafusion();
  // A second name for the same function, the counterpart of WF_ARG_MAX in wf_max_by_function.
  f.aliases = std::vector<std::string>{"WF_ARG_MIN"};
  return f;
}

// The same data as for MIN_BY. Label c has the largest key, 3, until d with 4 arrives at the last
// row. The FILTER leaves d out, so c stays in each row. With a count of 2 the order runs from the
// largest key down: [c], [c, a], then b with key 2 takes the place of a, and at last [d, c].
OperatorConfig wf_max_by_operator() {
  return make_operator(
      "WF_MAX_BY", Cat::WINDOW_FUNCTION__COLLECTION, 400,
      "Returns the value of the first expression corresponding to the maximum value of the second "
      "expression in the window frame.",
      join_lines({"- Returns value_expression for the row with maximum key_expression",
                  "- Useful for finding associated values with maximum keys",
                  "- Returns same type as first expression", "- NULL values in key are ignored",
                  "- With num_values parameter, returns an array of the top N associated values in "
                  "the frame",
                  "- When num_values is set, ties at a rank boundary are not all included (DuckDB "
                  "MAX_BY/MIN_BY limitation)"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['c','a','b','d'] AS label, "
              "ARRAY[3,1,2,4] AS k).TRANSFORM(SELECT MAX_BY(label, k) OVER (ORDER BY id "
              "ASC)).UNWRAP()",
              "ARRAY['c', 'c', 'c', 'd']", "[c, c, c, d]", DT::ARRAYVARCHAR,
              "Label at maximum key seen so far", "ARRAY<VARCHAR>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['c','a','b','d'] AS label, "
              "ARRAY[3,1,2,4] AS k).TRANSFORM(SELECT MAX_BY(label, k) FILTER (WHERE v > 15) OVER "
              "(ORDER BY id ASC)).UNWRAP()",
              "ARRAY['c', 'c', 'c', 'c']", "[c, c, c, c]", DT::ARRAYVARCHAR,
              "MAX_BY counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<VARCHAR>")
          .label("num_values")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['c','a','b','d'] AS label, "
              "ARRAY[3,1,2,4] AS k).TRANSFORM(SELECT MAX_BY(label, k, 2) OVER (ORDER BY id "
              "ASC)).UNWRAP()",
              "ARRAY[ARRAY['c'], ARRAY['c', 'a'], ARRAY['c', 'b'], ARRAY['d', 'c']]",
              "[[c], [c, a], [c, b], [d, c]]", DT::ARRAYARRAYGENERIC,
              "Two largest labels in the running frame (per row)", {})
          .done(),
      "WF_MAX_BY");
}
// The counterpart of wf_min_by_function: a limit or an alias changed in one should be checked in
// the other.
FunctionConfig wf_max_by_function() {
  FunctionConfig f = make_function("WF_MAX_BY", Cat::WINDOW_FUNCTION__COLLECTION);
  // The operator form gets the same list through the by_key argument of make_operator.
  f.denylist = not_on_datafusion();
  // As with the other aliases, only the record knows this name; it has no entry in the table.
  f.aliases = std::vector<std::string>{"WF_ARG_MAX"};
  return f;
}

// For 30 and 10 the mean is 20 and both values are 10 away, so the deviation is 10. Over all four
// values the squared distances from 16.25 add up to 368.75, and the root of 368.75 / 4 is 9.60. A
// single row gives 0, not NULL, since the divisor is N. Under the FILTER 30 and 20 are each 5 from
// their mean of 25.
OperatorConfig wf_stddev_pop_operator() {
  return make_operator(
      "WF_STDDEV_POP", Cat::WINDOW_FUNCTION__STATISTICAL, 100,
      "Returns the population standard deviation over the window frame.",
      join_lines({"- Computes population standard deviation (divides by N) over a window of rows",
                  "- NULL values are ignored in the calculation"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
              "STDDEV_POP(CAST(v AS DOUBLE)) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[0.0E0, 10.0E0, 8.16E0, 9.6E0]", "[0.00, 10.00, 8.16, 9.60]", DT::ARRAYDOUBLE,
              "Population std dev over the frame (id is only the sort key)", "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
              "STDDEV_POP(CAST(v AS DOUBLE)) FILTER (WHERE v > 15) OVER (ORDER BY id "
              "ASC).ROUND(2)).UNWRAP()",
              "ARRAY[0.0E0, 0.0E0, 5.0E0, 5.0E0]", "[0.00, 0.00, 5.00, 5.00]", DT::ARRAYDOUBLE,
              "Population std dev counting only rows where v > 15 (10 and 5 excluded from the "
              "frame)",
              "ARRAY<DOUBLE>")
          .done());
}
// Goes through dispersion_function, so the second read of a float value on DuckDB is declared.
FunctionConfig wf_stddev_pop_function() {
  return dispersion_function("WF_STDDEV_POP");
}

// The divisor is N - 1, so a single row has no result: the first row is NULL, and under the FILTER
// the first two are. For 30 and 10 the squared distances add up to 200, and the root of 200 / 1 is
// 14.14; for three values it is the root of 200 / 2, which is 10.
OperatorConfig wf_stddev_samp_operator() {
  return make_operator(
      "WF_STDDEV_SAMP", Cat::WINDOW_FUNCTION__STATISTICAL, 200,
      "Returns the sample standard deviation over the window frame.",
      join_lines({"- Computes sample standard deviation (divides by N-1) over a window of rows",
                  "- NULL values are ignored in the calculation"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
              "STDDEV_SAMP(CAST(v AS DOUBLE)) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[NULL::DOUBLE, 14.14E0, 10.0E0, 11.09E0]", "[null, 14.14, 10.00, 11.09]",
              DT::ARRAYDOUBLE, "Sample std dev over the frame (id is only the sort key)",
              "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
              "STDDEV_SAMP(CAST(v AS DOUBLE)) FILTER (WHERE v > 15) OVER (ORDER BY id "
              "ASC).ROUND(2)).UNWRAP()",
              "ARRAY[NULL::DOUBLE, NULL::DOUBLE, 7.07E0, 7.07E0]", "[null, null, 7.07, 7.07]",
              DT::ARRAYDOUBLE,
              "Sample std dev counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<DOUBLE>")
          .done());
}
// Declares the same writes as the population form; the divisor makes no difference to how often
// the value is read.
FunctionConfig wf_stddev_samp_function() {
  return dispersion_function("WF_STDDEV_SAMP");
}

// The squares of the STDDEV_POP results on the same data, before rounding: 0, 200 / 2 = 100, 200 /
// 3 = 66.67 and 368.75 / 4 = 92.19. The FILTER leaves 30 and 20, with a variance of 25.
OperatorConfig wf_var_pop_operator() {
  return make_operator(
      "WF_VAR_POP", Cat::WINDOW_FUNCTION__STATISTICAL, 300,
      "Returns the population variance over the window frame.",
      join_lines({"- Computes population variance (divides by N) over a window of rows",
                  "- NULL values are ignored in the calculation"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT VAR_POP(CAST(v "
              "AS DOUBLE)) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[0.0E0, 100.0E0, 66.67E0, 92.19E0]", "[0.00, 100.00, 66.67, 92.19]",
              DT::ARRAYDOUBLE, "Population variance of v in the frame (id is only the sort key)",
              "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT VAR_POP(CAST(v "
              "AS DOUBLE)) FILTER (WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[0.0E0, 0.0E0, 25.0E0, 25.0E0]", "[0.00, 0.00, 25.00, 25.00]", DT::ARRAYDOUBLE,
              "Population variance counting only rows where v > 15 (10 and 5 excluded from the "
              "frame)",
              "ARRAY<DOUBLE>")
          .done());
}
// The variances need the same declaration as the deviations, because on DuckDB both are computed
// from floats through the covariance.
FunctionConfig wf_var_pop_function() {
  return dispersion_function("WF_VAR_POP");
}

// The same sums as for VAR_POP, divided by one less: NULL for one row, then 200 / 1 = 200, 200 / 2
// = 100 and 368.75 / 3 = 122.92. Under the FILTER the two kept values give 50 / 1 = 50, and the
// rows before the second of them have NULL.
OperatorConfig wf_var_samp_operator() {
  return make_operator(
      "WF_VAR_SAMP", Cat::WINDOW_FUNCTION__STATISTICAL, 400,
      "Returns the sample variance over the window frame.",
      join_lines({"- Computes sample variance (divides by N-1) over a window of rows",
                  "- NULL values are ignored in the calculation"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT VAR_SAMP(CAST(v "
              "AS DOUBLE)) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[NULL::DOUBLE, 200.0E0, 100.0E0, 122.92E0]", "[null, 200.00, 100.00, 122.92]",
              DT::ARRAYDOUBLE, "Sample variance of v in the frame (id is only the sort key)",
              "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT VAR_SAMP(CAST(v "
              "AS DOUBLE)) FILTER (WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[NULL::DOUBLE, NULL::DOUBLE, 50.0E0, 50.0E0]", "[null, null, 50.00, 50.00]",
              DT::ARRAYDOUBLE,
              "Sample variance counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<DOUBLE>")
          .done());
}
// The last of the four records made by dispersion_function; a change there reaches all of them.
FunctionConfig wf_var_samp_function() {
  return dispersion_function("WF_VAR_SAMP");
}

// Two points always lie on a line, and here v falls while y rises, so the second row is -1. At the
// third row the products of the distances add up to -20 and the squares to 200 and 8: -20 divided
// by the root of 1600 is -0.5. At the fourth they are -65, 368.75 and 20, which gives -0.76. The
// FILTER leaves two points, the ids 1 and 3, and again -1.
OperatorConfig wf_corr_operator() {
  return make_operator(
      "WF_CORR", Cat::WINDOW_FUNCTION__STATISTICAL, 500,
      "Returns the Pearson correlation coefficient over the window frame.",
      join_lines({"- Returns a value between -1 (perfect negative) and 1 (perfect positive)",
                  "- NULL values in either expression are excluded"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[2.0E0,4.0E0,6.0E0,8.0E0] AS "
              "y).TRANSFORM(SELECT CORR(CAST(v AS DOUBLE), y) OVER (ORDER BY id "
              "ASC).ROUND(2)).UNWRAP()",
              "", "[null, -1.00, -0.50, -0.76]", DT::ARRAYDOUBLE,
              "Pearson correlation over the frame; first row is NaN (undefined CORR on one point)",
              "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[2.0E0,4.0E0,6.0E0,8.0E0] AS "
              "y).TRANSFORM(SELECT CORR(CAST(v AS DOUBLE), y) FILTER (WHERE v > 15) OVER (ORDER BY "
              "id ASC).ROUND(2)).UNWRAP()",
              "", "[null, null, -1.00, -1.00]", DT::ARRAYDOUBLE,
              "Correlation counting only rows where v > 15; leading NaNs until two filtered rows "
              "exist",
              "ARRAY<DOUBLE>")
          .done());
}
// Takes the templates for all four languages and declares its extra writes on DuckDB only; it does
// not go through regression_function, which would also exchange the BigQuery template.
FunctionConfig wf_corr_function() {
  FunctionConfig f = make_function("WF_CORR", Cat::WINDOW_FUNCTION__STATISTICAL);
  // The helper extends the record in place, so it needs a named variable and cannot be wrapped
  // around make_function as bigquery_float_aggregates is.
  declare_float_pair_writes(f);
  return f;
}

// For the second row the distances are 10 and -10 in v and -0.5 and 0.5 in x; their products add
// up to -10, and -10 / 2 is -5. The third row again has a sum of -10, divided by 3: -3.33. The
// fourth has -73.75 / 4 = -18.44. The FILTER keeps (30, 1) and (20, 4), with a sum of -15 and a
// covariance of -7.5.
OperatorConfig wf_covar_pop_operator() {
  return make_operator(
      "WF_COVAR_POP", Cat::WINDOW_FUNCTION__STATISTICAL, 600,
      "Returns the population covariance over the window frame.",
      join_lines({"- Computes population covariance (divides by N) over a window",
                  "- NULL values in either expression are excluded"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[1.0E0,2.0E0,4.0E0,8.0E0] AS "
              "x).TRANSFORM(SELECT COVAR_POP(CAST(v AS DOUBLE), x) OVER (ORDER BY id "
              "ASC).ROUND(2)).UNWRAP()",
              "ARRAY[0.0E0, -5.0E0, -3.33E0, -18.44E0]", "[0.00, -5.00, -3.33, -18.44]",
              DT::ARRAYDOUBLE, "Population covariance over the frame (id is only the sort key)",
              "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[1.0E0,2.0E0,4.0E0,8.0E0] AS "
              "x).TRANSFORM(SELECT COVAR_POP(CAST(v AS DOUBLE), x) FILTER (WHERE v > 15) OVER "
              "(ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[0.0E0, 0.0E0, -7.5E0, -7.5E0]", "[0.00, 0.00, -7.50, -7.50]", DT::ARRAYDOUBLE,
              "Population covariance counting only rows where v > 15 (10 and 5 excluded from the "
              "frame)",
              "ARRAY<DOUBLE>")
          .done());
}
// Unlike CORR and the regressions, the covariances declare no extra writes for pairs of floats on
// DuckDB.
FunctionConfig wf_covar_pop_function() {
  return make_function("WF_COVAR_POP", Cat::WINDOW_FUNCTION__STATISTICAL);
}

// The same sums as for COVAR_POP, divided by N - 1: -10 / 1, -10 / 2 and -73.75 / 3 = -24.58, with
// NULL where there is only one pair. Under the FILTER there are two pairs from the third row on:
// -15 / 1 = -15.
OperatorConfig wf_covar_samp_operator() {
  return make_operator(
      "WF_COVAR_SAMP", Cat::WINDOW_FUNCTION__STATISTICAL, 700,
      "Returns the sample covariance over the window frame.",
      join_lines({"- Computes sample covariance (divides by N-1) over a window",
                  "- NULL values in either expression are excluded"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[1.0E0,2.0E0,4.0E0,8.0E0] AS "
              "x).TRANSFORM(SELECT COVAR_SAMP(CAST(v AS DOUBLE), x) OVER (ORDER BY id "
              "ASC).ROUND(2)).UNWRAP()",
              "ARRAY[NULL::DOUBLE, -10.0E0, -5.0E0, -24.58E0]", "[null, -10.00, -5.00, -24.58]",
              DT::ARRAYDOUBLE, "Sample covariance over the frame (id is only the sort key)",
              "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[1.0E0,2.0E0,4.0E0,8.0E0] AS "
              "x).TRANSFORM(SELECT COVAR_SAMP(CAST(v AS DOUBLE), x) FILTER (WHERE v > 15) OVER "
              "(ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[NULL::DOUBLE, NULL::DOUBLE, -15.0E0, -15.0E0]", "[null, null, -15.00, -15.00]",
              DT::ARRAYDOUBLE,
              "Sample covariance counting only rows where v > 15 (10 and 5 excluded from the "
              "frame)",
              "ARRAY<DOUBLE>")
          .done());
}
// As for COVAR_POP, the plain record is enough.
FunctionConfig wf_covar_samp_function() {
  return make_function("WF_COVAR_SAMP", Cat::WINDOW_FUNCTION__STATISTICAL);
}

// The dependent value y is the first argument and the independent one the second, so the examples
// write REGR_SLOPE(y, v). At the second and third rows the products add up to -20 and the squares
// of v to 200, which gives -0.10; at the fourth it is -65 / 368.75 = -0.18. Swapping the arguments
// would divide by the squares of y instead. The FILTER leaves the ids 1 and 3, with -20 / 50 =
// -0.40.
OperatorConfig wf_regr_slope_operator() {
  return make_operator(
      "WF_REGR_SLOPE", Cat::WINDOW_FUNCTION__STATISTICAL, 800,
      "Returns the slope of the linear regression line over the window frame.",
      join_lines({"- Equivalent to COVAR_POP(y, x) / VAR_POP(x) over the window",
                  "- NULL values in either expression are excluded"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[2.0E0,4.0E0,6.0E0,8.0E0] AS "
              "y).TRANSFORM(SELECT REGR_SLOPE(y, CAST(v AS DOUBLE)) OVER (ORDER BY id "
              "ASC).ROUND(2)).UNWRAP()",
              "", "[null, -0.10, -0.10, -0.18]", DT::ARRAYDOUBLE,
              "Slope of y on v over the frame; first row is NaN (undefined slope on one point)",
              "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[2.0E0,4.0E0,6.0E0,8.0E0] AS "
              "y).TRANSFORM(SELECT REGR_SLOPE(y, CAST(v AS DOUBLE)) FILTER (WHERE v > 15) OVER "
              "(ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "", "[null, null, -0.40, -0.40]", DT::ARRAYDOUBLE,
              "Slope counting only rows where v > 15; leading NaNs until two filtered rows exist",
              "ARRAY<DOUBLE>")
          .done());
}
// The helper looks up the BigQuery expansion by this name, so the name must be one that it knows.
FunctionConfig wf_regr_slope_function() {
  return regression_function("WF_REGR_SLOPE");
}

// The data lie on y = 2x + 1, so the intercept is 1 wherever two points exist. At the second row
// the means are 4 and 1.5, and 4 - 2 * 1.5 = 1. Under the FILTER the points (1, 3) and (3, 7) have
// the means 2 and 5, and 5 - 2 * 2 = 1.
OperatorConfig wf_regr_intercept_operator() {
  return make_operator(
      "WF_REGR_INTERCEPT", Cat::WINDOW_FUNCTION__STATISTICAL, 900,
      "Returns the y-intercept of the linear regression line over the window frame.",
      join_lines({"- Equivalent to AVG(y) - REGR_SLOPE(y, x) * AVG(x) over the window",
                  "- NULL values in either expression are excluded"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3.0E0,5.0E0,7.0E0,9.0E0] AS "
              "y, ARRAY[1.0E0,2.0E0,3.0E0,4.0E0] AS x).TRANSFORM(SELECT REGR_INTERCEPT(y, x) OVER "
              "(ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[NULL::DOUBLE, 1.0E0, 1.0E0, 1.0E0]", "[null, 1.00, 1.00, 1.00]",
              DT::ARRAYDOUBLE, "Intercept for y = 2x + 1 over the frame", "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3.0E0,5.0E0,7.0E0,9.0E0] AS "
              "y, ARRAY[1.0E0,2.0E0,3.0E0,4.0E0] AS x).TRANSFORM(SELECT REGR_INTERCEPT(y, x) "
              "FILTER (WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[NULL::DOUBLE, NULL::DOUBLE, 1.0E0, 1.0E0]", "[null, null, 1.00, 1.00]",
              DT::ARRAYDOUBLE,
              "Intercept counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<DOUBLE>")
          .done());
}
// Has the same number of declared writes as the other regressions; the helper does not distinguish
// them by function.
FunctionConfig wf_regr_intercept_function() {
  return regression_function("WF_REGR_INTERCEPT");
}

// Uses the line y = 2x + 1 again, where the correlation is 1 and so is its square. One point has
// no correlation, so the first row is NULL, and under the FILTER so is the second, since only id 1
// has been kept by then.
OperatorConfig wf_regr_r2_operator() {
  return make_operator(
      "WF_REGR_R2", Cat::WINDOW_FUNCTION__STATISTICAL, 1000,
      "Returns the coefficient of determination (R²) over the window frame.",
      join_lines({"- Equivalent to POWER(CORR(y, x), 2) over the window",
                  "- Returns a value between 0 (no fit) and 1 (perfect fit)"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3.0E0,5.0E0,7.0E0,9.0E0] AS "
              "y, ARRAY[1.0E0,2.0E0,3.0E0,4.0E0] AS x).TRANSFORM(SELECT REGR_R2(y, x) OVER (ORDER "
              "BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[NULL::DOUBLE, 1.0E0, 1.0E0, 1.0E0]", "[null, 1.00, 1.00, 1.00]",
              DT::ARRAYDOUBLE, "R² is 1 for a perfect linear fit over the frame", "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3.0E0,5.0E0,7.0E0,9.0E0] AS "
              "y, ARRAY[1.0E0,2.0E0,3.0E0,4.0E0] AS x).TRANSFORM(SELECT REGR_R2(y, x) FILTER "
              "(WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[NULL::DOUBLE, NULL::DOUBLE, 1.0E0, 1.0E0]", "[null, null, 1.00, 1.00]",
              DT::ARRAYDOUBLE,
              "R² counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<DOUBLE>")
          .done());
}
// On BigQuery the text comes from the expansion made for this name, while the other languages keep
// the template generated for REGR_R2.
FunctionConfig wf_regr_r2_function() {
  return regression_function("WF_REGR_R2");
}

// Three distinct values have the ranks 1, 2, 3, and (rank - 1) / 2 gives 0, 0.5, 1. Under WITHIN
// both the rank and the number of rows count only the kept rows: 20, 20, 40 have the ranks 1, 1, 3
// out of 3, which gives 0, 0, 1.
OperatorConfig wf_percent_rank_operator() {
  return make_operator(
      "WF_PERCENT_RANK", Cat::WINDOW_FUNCTION__NUMBERING, 500,
      "Returns the relative rank of the current row: (rank - 1) / (total rows - 1).",
      join_lines({"- Returns a value between 0 and 1 inclusive",
                  "- First row in each partition always has PERCENT_RANK of 0",
                  "- Requires ORDER BY clause to determine ranking order",
                  "- PARTITION BY creates independent ranking groups"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3] AS id, ARRAY[10,20,30] AS v).TRANSFORM(SELECT PERCENT_RANK() OVER "
              "(ORDER BY v ASC).ROUND(2)).UNWRAP()",
              "ARRAY[0.0E0, 0.5E0, 1.0E0]", "[0.00, 0.50, 1.00]", DT::ARRAYDOUBLE,
              "Relative rank in [0, 1]", "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[20,10,20,40] AS s, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
              "keep).TRANSFORM(SELECT PERCENT_RANK() WITHIN (WHERE keep) OVER (ORDER BY s "
              "ASC).ROUND(2)).UNWRAP()",
              "ARRAY[0.0E0, NULL::DOUBLE, 0.0E0, 1.0E0]", "[0.00, null, 0.00, 1.00]",
              DT::ARRAYDOUBLE,
              "Relative ranks over matching rows only; rows outside WITHIN return NULL",
              "ARRAY<DOUBLE>")
          .done());
}
// Grouped with the numbering functions although its result is a DOUBLE; the category orders the
// catalogue and does not set the type.
FunctionConfig wf_percent_rank_function() {
  return make_function("WF_PERCENT_RANK", Cat::WINDOW_FUNCTION__NUMBERING);
}

// Rows equal to the current one are counted with those before it. For 10, 20, 30 that gives 1/3,
// 2/3 and 3/3. Under WITHIN the two rows of 20 each count both of them, 2/3 = 0.67, where
// PERCENT_RANK gives them 0 on the same data.
OperatorConfig wf_cume_dist_operator() {
  return make_operator(
      "WF_CUME_DIST", Cat::WINDOW_FUNCTION__NUMBERING, 600,
      "Returns the cumulative distribution: (number of rows <= current row) / (total rows).",
      join_lines({"- Returns a value between 0 (exclusive) and 1 (inclusive)",
                  "- Requires ORDER BY clause to determine row ordering",
                  "- PARTITION BY creates independent distribution groups"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3] AS id, ARRAY[10,20,30] AS v).TRANSFORM(SELECT CUME_DIST() OVER "
              "(ORDER BY v ASC).ROUND(2)).UNWRAP()",
              "ARRAY[0.33E0, 0.67E0, 1.0E0]", "[0.33, 0.67, 1.00]", DT::ARRAYDOUBLE,
              "Cumulative fraction of rows at or before current value", "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[20,10,20,40] AS s, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
              "keep).TRANSFORM(SELECT CUME_DIST() WITHIN (WHERE keep) OVER (ORDER BY s "
              "ASC).ROUND(2)).UNWRAP()",
              "ARRAY[0.67E0, NULL::DOUBLE, 0.67E0, 1.0E0]", "[0.67, null, 0.67, 1.00]",
              DT::ARRAYDOUBLE,
              "Cumulative distribution over matching rows only; rows outside WITHIN return NULL",
              "ARRAY<DOUBLE>")
          .done());
}
// A function without arguments, like PERCENT_RANK, with the same plain record.
FunctionConfig wf_cume_dist_function() {
  return make_function("WF_CUME_DIST", Cat::WINDOW_FUNCTION__NUMBERING);
}

// Both examples write the full frame on purpose: with the default frame the first row would have
// only itself in view and the second row of the frame would not exist yet, giving NULL. In id
// order the second value is 10. Under WITHIN the kept values are 10, 30, 40, so the second is 30,
// and id 2 gets NULL.
OperatorConfig wf_nth_value_operator() {
  return make_operator(
      "WF_NTH_VALUE", Cat::WINDOW_FUNCTION__OFFSET, 500,
      "Returns the value at the nth row of the window frame.",
      join_lines(
          {"- Returns the value of the expression at the nth row of the window frame",
           "- n is 1-based (1 = first row, 2 = second row, etc.)",
           "- Returns NULL if the nth row does not exist in the frame",
           "- Requires a window frame clause for predictable results",
           "- Use ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING to consider all rows"}),
      Examples()
          .ex("ZIP(ARRAY[1,2,3] AS id, ARRAY[30,10,20] AS v).TRANSFORM(SELECT NTH_VALUE(v, 2) OVER "
              "(ORDER BY id ASC ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED "
              "FOLLOWING)).UNWRAP()",
              "ARRAY[10, 10, 10]", "[10, 10, 10]", DT::ARRAYBIGINT,
              "Second row by id order (v=10 on id=2) with a full partition frame", "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[10,20,30,40] AS v, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
              "keep).TRANSFORM(SELECT NTH_VALUE(v, 2) WITHIN (WHERE keep) OVER (ORDER BY id ASC "
              "ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)).UNWRAP()",
              "ARRAY[30, NULL::BIGINT, 30, 30]", "[30, null, 30, 30]", DT::ARRAYBIGINT,
              "Second matching row by id order with a full partition frame; rows outside WITHIN "
              "return NULL",
              "ARRAY<BIGINT>")
          .done());
}
// Which row to read is checked like the bucket count of NTILE: a literal when the request
// compiles, a column in each row, so the two records declare the same numbers.
FunctionConfig wf_nth_value_function() {
  // The serving runtime reads no lambda: a count read from a column is written three times by
  // its check in each row, twice on Trino.
  FunctionConfig f = make_function("WF_NTH_VALUE", Cat::WINDOW_FUNCTION__OFFSET);
  // The declaration is made for the parameter as a whole. Value and row number are both items of
  // "expressions", so the value is covered by the count of 3 as well, though the check concerns
  // the row number.
  f.argument_writes.push_back(
      {.param = "expressions", .times = 3, .languages = {LanguageEnum::DATAFUSION}});
  // On Trino the check writes the number once to test it and once to use it, as for NTILE.
  f.argument_writes.push_back(
      {.param = "expressions", .times = 2, .languages = {LanguageEnum::TRINO}});
  // A row number that is NULL is no error: on DuckDB the check lets it through and the result is
  // NULL, while a number below 1 stops the query.
  return f;
}

// The first of the forms limited to DuckDB. The running product is 30, 300, 6000, 30000; under the
// FILTER it is 30, then 30 * 20 = 600 from the third row on. _DUCK_ONLY_WINDOW_NOTES is defined in
// another source file and is read here when the function runs, not while constants are being set
// up.
OperatorConfig wf_product_operator() {
  return duck_operator(
      "WF_PRODUCT", Cat::WINDOW_FUNCTION__NUMERIC, 610,
      "Returns the product of values in the window frame.", _DUCK_ONLY_WINDOW_NOTES,
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT PRODUCT(v) OVER "
              "(ORDER BY id ASC)).UNWRAP()",
              "ARRAY(30, 300, 6000, 30000)", "[30, 300, 6000, 30000]", DT::ARRAYBIGINT,
              "Running product to the current row", "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT PRODUCT(v) "
              "FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY(30, 30, 600, 600)", "[30, 30, 600, 600]", DT::ARRAYBIGINT,
              "Running product counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<BIGINT>")
          .done());
}
// duck_function adds the link to WF_PRODUCT_OP that the records of the common functions do not
// have.
FunctionConfig wf_product_function() {
  return duck_function("WF_PRODUCT", Cat::WINDOW_FUNCTION__NUMERIC);
}

// With an even number of rows the median is the mean of the two middle values: 30 and 10 give 20,
// and 5, 10, 20, 30 give 15. Three rows give the middle one, 20. Under the FILTER 30 and 20 give
// 25. The notes are written out here because the shared ones are for functions that DuckDB alone
// has.
OperatorConfig wf_median_operator() {
  OperatorConfig op = duck_operator(
      "WF_MEDIAN", Cat::WINDOW_FUNCTION__STATISTICAL, 620,
      "Returns the median of values in the window frame as DOUBLE.",
      "- SQL translation is implemented when the current SQL backend is DuckDB or Trino\n"
      "- Requires a well-defined window (ORDER BY, and optionally PARTITION BY and frame)\n"
      "- NULL values are ignored",
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT MEDIAN(CAST(v AS "
              "DOUBLE)) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[30.0E0, 20.0E0, 20.0E0, 15.0E0]", "[30.00, 20.00, 20.00, 15.00]",
              DT::ARRAYDOUBLE, "Running median to the current row", "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT MEDIAN(CAST(v AS "
              "DOUBLE)) FILTER (WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[30.0E0, 30.0E0, 25.0E0, 25.0E0]", "[30.00, 30.00, 25.00, 25.00]",
              DT::ARRAYDOUBLE,
              "Running median counting only rows where v > 15 (10 and 5 excluded from the frame)",
              "ARRAY<DOUBLE>")
          .done());
  // Replaces the list with DuckDB alone that duck_operator has just set. It must name the same
  // languages as the allowlist in wf_median_function.
  op.allowlist = {std::string(shared::member_name(LanguageEnum::DUCKDB)),
                  std::string(shared::member_name(LanguageEnum::TRINO))};
  return op;
}
// Does the work of duck_function by hand, since that helper would give the function only a DuckDB
// template and an allowlist without Trino.
FunctionConfig wf_median_function() {
  // Trino's exact median reads the frame's sorted values.
  std::vector<dm::FunctionTemplate> templates =
      generate_window_function_templates_duck_only("WF_MEDIAN");
  // The Trino template is added to the list that so far holds only the DuckDB one; without it the
  // allowlist below would offer a language that has no text.
  templates.push_back(
      {LanguageEnum::TRINO, generate_window_function_template("WF_MEDIAN", LanguageEnum::TRINO)});
  // duck_only is still true: the builder then accepts DuckDB and Trino, the two languages needed
  // here, and refuses the others.
  FunctionConfig f =
      make_function("WF_MEDIAN", Cat::WINDOW_FUNCTION__STATISTICAL, std::move(templates), true);
  // Both names are needed, as the list stands on its own and is not derived from the templates
  // above.
  f.allowlist = {std::string(shared::member_name(LanguageEnum::DUCKDB)),
                 std::string(shared::member_name(LanguageEnum::TRINO))};
  // The link that duck_function would have set; here the "_OP" name is written in full.
  f.linked_operators = {"WF_MEDIAN_OP"};
  return f;
}

// The quantile lies between two values when the position falls between them. For the four sorted
// values 5, 10, 20, 30 the probability 0.5 points halfway between 10 and 20, which gives 15. At
// 0.5 the results are those of MEDIAN on the same data, with and without the FILTER.
OperatorConfig wf_quantile_cont_operator() {
  return duck_operator(
      "WF_QUANTILE_CONT", Cat::WINDOW_FUNCTION__STATISTICAL, 630,
      "Returns the continuous quantile of the window at the given probability; result type is "
      "DOUBLE.",
      _DUCK_ONLY_WINDOW_NOTES + "\n" + kDoubleQuantileNote,
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
              "QUANTILE_CONT(CAST(v AS DOUBLE), 0.5e0) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[30.0E0, 20.0E0, 20.0E0, 15.0E0]", "[30.00, 20.00, 20.00, 15.00]",
              DT::ARRAYDOUBLE, "Running continuous 0.5 quantile", "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
              "QUANTILE_CONT(CAST(v AS DOUBLE), 0.5e0) FILTER (WHERE v > 15) OVER (ORDER BY id "
              "ASC).ROUND(2)).UNWRAP()",
              "ARRAY[30.0E0, 30.0E0, 25.0E0, 25.0E0]", "[30.00, 30.00, 25.00, 25.00]",
              DT::ARRAYDOUBLE,
              "Continuous 0.5 quantile counting only rows where v > 15 (10 and 5 excluded from the "
              "frame)",
              "ARRAY<DOUBLE>")
          .done());
}
// The probability is the second item of "expressions", so the record needs no parameter for it.
FunctionConfig wf_quantile_cont_function() {
  return duck_function("WF_QUANTILE_CONT", Cat::WINDOW_FUNCTION__STATISTICAL);
}

// Unlike QUANTILE_CONT this returns a value that is present in the frame. With an even number of
// rows 0.5 takes the lower of the two middle values: 10 from 10 and 30, 10 again from 5, 10, 20,
// 30, and 20 from the 20 and 30 that the FILTER keeps, where QUANTILE_CONT gives 20, 15 and 25.
OperatorConfig wf_quantile_disc_operator() {
  return duck_operator(
      "WF_QUANTILE_DISC", Cat::WINDOW_FUNCTION__STATISTICAL, 640,
      "Returns the discrete quantile of the window at the given probability; result type matches "
      "the value expression.",
      _DUCK_ONLY_WINDOW_NOTES + "\n" + kDoubleQuantileNote,
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
              "QUANTILE_DISC(CAST(v AS DOUBLE), 0.5e0) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
              "ARRAY[30.0E0, 10.0E0, 20.0E0, 10.0E0]", "[30.00, 10.00, 20.00, 10.00]",
              DT::ARRAYDOUBLE, "Running discrete 0.5 quantile", "ARRAY<DOUBLE>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
              "QUANTILE_DISC(CAST(v AS DOUBLE), 0.5e0) FILTER (WHERE v > 15) OVER (ORDER BY id "
              "ASC).ROUND(2)).UNWRAP()",
              "ARRAY[30.0E0, 30.0E0, 20.0E0, 20.0E0]", "[30.00, 30.00, 20.00, 20.00]",
              DT::ARRAYDOUBLE,
              "Discrete 0.5 quantile counting only rows where v > 15 (10 and 5 excluded from the "
              "frame)",
              "ARRAY<DOUBLE>")
          .done());
}
// Takes the same record as QUANTILE_CONT; the two differ in their templates and in the type of the
// result.
FunctionConfig wf_quantile_disc_function() {
  return duck_function("WF_QUANTILE_DISC", Cat::WINDOW_FUNCTION__STATISTICAL);
}

// The bits of 3, 5, 6, 7 are 011, 101, 110, 111. The running AND is 3, then 001 = 1, then 0, and a
// bit once lost does not come back. The FILTER keeps the first and third rows, so the result is 3
// until 3 AND 6 = 2.
OperatorConfig wf_bit_and_operator() {
  return duck_operator(
      "WF_BIT_AND", Cat::WINDOW_FUNCTION__NUMERIC, 650,
      "Returns the bitwise AND of integer values in the window frame.",
      _DUCK_ONLY_WINDOW_NOTES + "\n" + kIntegerNote,
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3, 5, 6, 7] AS "
              "x).TRANSFORM(SELECT BIT_AND(x) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY(3, 1, 0, 0)", "[3, 1, 0, 0]", DT::ARRAYBIGINT, "Running bitwise AND",
              "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3, 5, 6, 7] AS "
              "x).TRANSFORM(SELECT BIT_AND(x) FILTER (WHERE v > 15) OVER (ORDER BY id "
              "ASC)).UNWRAP()",
              "ARRAY(3, 3, 2, 2)", "[3, 3, 2, 2]", DT::ARRAYBIGINT,
              "Running bitwise AND counting only rows where v > 15 (10 and 5 excluded from the "
              "frame)",
              "ARRAY<BIGINT>")
          .done());
}
// The bitwise functions are placed among the numeric ones, after PRODUCT in their display order.
FunctionConfig wf_bit_and_function() {
  return duck_function("WF_BIT_AND", Cat::WINDOW_FUNCTION__NUMERIC);
}

// The same x as for BIT_AND. 3 OR 5 already sets all three bits, so the result is 7 from the
// second row on. Under the FILTER it stays 3 until the third row, where 3 OR 6 = 7.
OperatorConfig wf_bit_or_operator() {
  return duck_operator(
      "WF_BIT_OR", Cat::WINDOW_FUNCTION__NUMERIC, 660,
      "Returns the bitwise OR of integer values in the window frame.",
      _DUCK_ONLY_WINDOW_NOTES + "\n" + kIntegerNote,
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3, 5, 6, 7] AS "
              "x).TRANSFORM(SELECT BIT_OR(x) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY(3, 7, 7, 7)", "[3, 7, 7, 7]", DT::ARRAYBIGINT, "Running bitwise OR",
              "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3, 5, 6, 7] AS "
              "x).TRANSFORM(SELECT BIT_OR(x) FILTER (WHERE v > 15) OVER (ORDER BY id "
              "ASC)).UNWRAP()",
              "ARRAY(3, 3, 7, 7)", "[3, 3, 7, 7]", DT::ARRAYBIGINT,
              "Running bitwise OR counting only rows where v > 15 (10 and 5 excluded from the "
              "frame)",
              "ARRAY<BIGINT>")
          .done());
}
// Declares no extra writes, like the other functions limited to DuckDB.
FunctionConfig wf_bit_or_function() {
  return duck_function("WF_BIT_OR", Cat::WINDOW_FUNCTION__NUMERIC);
}

// The running XOR can fall and rise again: 3, then 3 XOR 5 = 6, then 6 XOR 6 = 0, then 0 XOR 7 =
// 7. Under the FILTER the second and fourth rows change nothing: 3, 3, then 3 XOR 6 = 5, which
// stays.
OperatorConfig wf_bit_xor_operator() {
  return duck_operator(
      "WF_BIT_XOR", Cat::WINDOW_FUNCTION__NUMERIC, 670,
      "Returns the bitwise XOR of integer values in the window frame.",
      _DUCK_ONLY_WINDOW_NOTES + "\n" + kIntegerNote,
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3, 5, 6, 7] AS "
              "x).TRANSFORM(SELECT BIT_XOR(x) OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY(3, 6, 0, 7)", "[3, 6, 0, 7]", DT::ARRAYBIGINT, "Running bitwise XOR",
              "ARRAY<BIGINT>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3, 5, 6, 7] AS "
              "x).TRANSFORM(SELECT BIT_XOR(x) FILTER (WHERE v > 15) OVER (ORDER BY id "
              "ASC)).UNWRAP()",
              "ARRAY(3, 3, 5, 5)", "[3, 3, 5, 5]", DT::ARRAYBIGINT,
              "Running bitwise XOR counting only rows where v > 15 (10 and 5 excluded from the "
              "frame)",
              "ARRAY<BIGINT>")
          .done());
}
// The last of the three bitwise records, all made by the same helper.
FunctionConfig wf_bit_xor_function() {
  return duck_function("WF_BIT_XOR", Cat::WINDOW_FUNCTION__NUMERIC);
}

// The delimiter is '|' because the expected text of an array separates its elements with commas,
// and a comma inside an element would be ambiguous. The string grows from a to a|b|c|d; under the
// FILTER only a and c are taken, and no delimiter is left for the rows that are skipped.
OperatorConfig wf_string_agg_operator() {
  return duck_operator(
      "WF_STRING_AGG", Cat::WINDOW_FUNCTION__COLLECTION, 680,
      "Concatenates string values in the window frame in order up to the current row, separated by "
      "the delimiter.",
      _DUCK_ONLY_WINDOW_NOTES,
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['a', 'b', 'c', 'd'] AS "
              "s).TRANSFORM(SELECT STRING_AGG(s, '|') OVER (ORDER BY id ASC)).UNWRAP()",
              "ARRAY('a', 'a|b', 'a|b|c', 'a|b|c|d')", "[a, a|b, a|b|c, a|b|c|d]", DT::ARRAYVARCHAR,
              "Running string concatenation with a delimiter that avoids commas inside elements",
              "ARRAY<VARCHAR>")
          .ex("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['a', 'b', 'c', 'd'] AS "
              "s).TRANSFORM(SELECT STRING_AGG(s, '|') FILTER (WHERE v > 15) OVER (ORDER BY id "
              "ASC)).UNWRAP()",
              "ARRAY('a', 'a', 'a|c', 'a|c')", "[a, a, a|c, a|c]", DT::ARRAYVARCHAR,
              "Running concatenation counting only rows where v > 15 (10 and 5 excluded from the "
              "frame)",
              "ARRAY<VARCHAR>")
          .done());
}
// The delimiter is an item of "expressions", like the probability of the quantiles.
FunctionConfig wf_string_agg_function() {
  return duck_function("WF_STRING_AGG", Cat::WINDOW_FUNCTION__COLLECTION);
}
} // namespace window

// Returns one table that is built at the first call and shared by later ones. The definitions are
// held as function addresses, so no operator or record is made by building the table. A new window
// function needs both its definitions above and its entries here.
const functions::CatalogueModule& window_module() {
  using namespace window;
  // Each entry repeats the catalogue name as text beside the function that makes the definition,
  // so a name here must equal the one in the record, with "_OP" for an operator. The order is part
  // of the result: operator and function alternate up to NTH_VALUE, then come all operators of the
  // limited functions from PRODUCT to STRING_AGG, and then their records in the same order.
  static const CatalogueEntry entries[] = {
      operator_entry("WF_LEAD_OP", &wf_lead_operator, "wf_lead_operator"),
      function_entry("WF_LEAD", &wf_lead_function, "wf_lead_function"),
      operator_entry("WF_LAG_OP", &wf_lag_operator, "wf_lag_operator"),
      function_entry("WF_LAG", &wf_lag_function, "wf_lag_function"),
      operator_entry("WF_RANK_OP", &wf_rank_operator, "wf_rank_operator"),
      function_entry("WF_RANK", &wf_rank_function, "wf_rank_function"),
      operator_entry("WF_RANK_DENSE_OP", &wf_rank_dense_operator, "wf_rank_dense_operator"),
      function_entry("WF_RANK_DENSE", &wf_rank_dense_function, "wf_rank_dense_function"),
      operator_entry("WF_SUM_OP", &wf_sum_operator, "wf_sum_operator"),
      function_entry("WF_SUM", &wf_sum_function, "wf_sum_function"),
      operator_entry("WF_AVG_OP", &wf_avg_operator, "wf_avg_operator"),
      function_entry("WF_AVG", &wf_avg_function, "wf_avg_function"),
      operator_entry("WF_MIN_OP", &wf_min_operator, "wf_min_operator"),
      function_entry("WF_MIN", &wf_min_function, "wf_min_function"),
      operator_entry("WF_MAX_OP", &wf_max_operator, "wf_max_operator"),
      function_entry("WF_MAX", &wf_max_function, "wf_max_function"),
      operator_entry("WF_COUNT_OP", &wf_count_operator, "wf_count_operator"),
      function_entry("WF_COUNT", &wf_count_function, "wf_count_function"),
      operator_entry("WF_ROW_NUMBER_OP", &wf_row_number_operator, "wf_row_number_operator"),
      function_entry("WF_ROW_NUMBER", &wf_row_number_function, "wf_row_number_function"),
      operator_entry("WF_FIRST_VALUE_OP", &wf_first_value_operator, "wf_first_value_operator"),
      function_entry("WF_FIRST_VALUE", &wf_first_value_function, "wf_first_value_function"),
      operator_entry("WF_LAST_VALUE_OP", &wf_last_value_operator, "wf_last_value_operator"),
      function_entry("WF_LAST_VALUE", &wf_last_value_function, "wf_last_value_function"),
      operator_entry("WF_NTILE_OP", &wf_ntile_operator, "wf_ntile_operator"),
      function_entry("WF_NTILE", &wf_ntile_function, "wf_ntile_function"),
      operator_entry("WF_ANY_VALUE_OP", &wf_any_value_operator, "wf_any_value_operator"),
      function_entry("WF_ANY_VALUE", &wf_any_value_function, "wf_any_value_function"),
      operator_entry("WF_APPROX_DISTINCT_OP", &wf_approx_distinct_operator,
                     "wf_approx_distinct_operator"),
      function_entry("WF_APPROX_DISTINCT", &wf_approx_distinct_function,
                     "wf_approx_distinct_function"),
      operator_entry("WF_ARRAY_AGG_OP", &wf_array_agg_operator, "wf_array_agg_operator"),
      function_entry("WF_ARRAY_AGG", &wf_array_agg_function, "wf_array_agg_function"),
      operator_entry("WF_BOOL_AND_OP", &wf_bool_and_operator, "wf_bool_and_operator"),
      function_entry("WF_BOOL_AND", &wf_bool_and_function, "wf_bool_and_function"),
      operator_entry("WF_BOOL_OR_OP", &wf_bool_or_operator, "wf_bool_or_operator"),
      function_entry("WF_BOOL_OR", &wf_bool_or_function, "wf_bool_or_function"),
      operator_entry("WF_COUNT_IF_OP", &wf_count_if_operator, "wf_count_if_operator"),
      function_entry("WF_COUNT_IF", &wf_count_if_function, "wf_count_if_function"),
      operator_entry("WF_MIN_BY_OP", &wf_min_by_operator, "wf_min_by_operator"),
      function_entry("WF_MIN_BY", &wf_min_by_function, "wf_min_by_function"),
      operator_entry("WF_MAX_BY_OP", &wf_max_by_operator, "wf_max_by_operator"),
      function_entry("WF_MAX_BY", &wf_max_by_function, "wf_max_by_function"),
      operator_entry("WF_STDDEV_POP_OP", &wf_stddev_pop_operator, "wf_stddev_pop_operator"),
      function_entry("WF_STDDEV_POP", &wf_stddev_pop_function, "wf_stddev_pop_function"),
      operator_entry("WF_STDDEV_SAMP_OP", &wf_stddev_samp_operator, "wf_stddev_samp_operator"),
      function_entry("WF_STDDEV_SAMP", &wf_stddev_samp_function, "wf_stddev_samp_function"),
      operator_entry("WF_VAR_POP_OP", &wf_var_pop_operator, "wf_var_pop_operator"),
      function_entry("WF_VAR_POP", &wf_var_pop_function, "wf_var_pop_function"),
      operator_entry("WF_VAR_SAMP_OP", &wf_var_samp_operator, "wf_var_samp_operator"),
      function_entry("WF_VAR_SAMP", &wf_var_samp_function, "wf_var_samp_function"),
      operator_entry("WF_CORR_OP", &wf_corr_operator, "wf_corr_operator"),
      function_entry("WF_CORR", &wf_corr_function, "wf_corr_function"),
      operator_entry("WF_COVAR_POP_OP", &wf_covar_pop_operator, "wf_covar_pop_operator"),
      function_entry("WF_COVAR_POP", &wf_covar_pop_function, "wf_covar_pop_function"),
      operator_entry("WF_COVAR_SAMP_OP", &wf_covar_samp_operator, "wf_covar_samp_operator"),
      function_entry("WF_COVAR_SAMP", &wf_covar_samp_function, "wf_covar_samp_function"),
      operator_entry("WF_REGR_SLOPE_OP", &wf_regr_slope_operator, "wf_regr_slope_operator"),
      function_entry("WF_REGR_SLOPE", &wf_regr_slope_function, "wf_regr_slope_function"),
      operator_entry("WF_REGR_INTERCEPT_OP", &wf_regr_intercept_operator,
                     "wf_regr_intercept_operator"),
      function_entry("WF_REGR_INTERCEPT", &wf_regr_intercept_function,
                     "wf_regr_intercept_function"),
      operator_entry("WF_REGR_R2_OP", &wf_regr_r2_operator, "wf_regr_r2_operator"),
      function_entry("WF_REGR_R2", &wf_regr_r2_function, "wf_regr_r2_function"),
      operator_entry("WF_PERCENT_RANK_OP", &wf_percent_rank_operator, "wf_percent_rank_operator"),
      function_entry("WF_PERCENT_RANK", &wf_percent_rank_function, "wf_percent_rank_function"),
      operator_entry("WF_CUME_DIST_OP", &wf_cume_dist_operator, "wf_cume_dist_operator"),
      function_entry("WF_CUME_DIST", &wf_cume_dist_function, "wf_cume_dist_function"),
      operator_entry("WF_NTH_VALUE_OP", &wf_nth_value_operator, "wf_nth_value_operator"),
      function_entry("WF_NTH_VALUE", &wf_nth_value_function, "wf_nth_value_function"),
      operator_entry("WF_PRODUCT_OP", &wf_product_operator, "wf_product_operator"),
      operator_entry("WF_MEDIAN_OP", &wf_median_operator, "wf_median_operator"),
      operator_entry("WF_QUANTILE_CONT_OP", &wf_quantile_cont_operator,
                     "wf_quantile_cont_operator"),
      operator_entry("WF_QUANTILE_DISC_OP", &wf_quantile_disc_operator,
                     "wf_quantile_disc_operator"),
      operator_entry("WF_BIT_AND_OP", &wf_bit_and_operator, "wf_bit_and_operator"),
      operator_entry("WF_BIT_OR_OP", &wf_bit_or_operator, "wf_bit_or_operator"),
      operator_entry("WF_BIT_XOR_OP", &wf_bit_xor_operator, "wf_bit_xor_operator"),
      operator_entry("WF_STRING_AGG_OP", &wf_string_agg_operator, "wf_string_agg_operator"),
      function_entry("WF_PRODUCT", &wf_product_function, "wf_product_function"),
      function_entry("WF_MEDIAN", &wf_median_function, "wf_median_function"),
      function_entry("WF_QUANTILE_CONT", &wf_quantile_cont_function, "wf_quantile_cont_function"),
      function_entry("WF_QUANTILE_DISC", &wf_quantile_disc_function, "wf_quantile_disc_function"),
      function_entry("WF_BIT_AND", &wf_bit_and_function, "wf_bit_and_function"),
      function_entry("WF_BIT_OR", &wf_bit_or_function, "wf_bit_or_function"),
      function_entry("WF_BIT_XOR", &wf_bit_xor_function, "wf_bit_xor_function"),
      function_entry("WF_STRING_AGG", &wf_string_agg_function, "wf_string_agg_function"),
  };
  // Both objects are static, so the table lives as long as the module that is built from it, and
  // the reference returned stays valid after the call.
  static const CatalogueModule module{"components.translator.functions.sql.window", entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
