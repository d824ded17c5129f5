// TRANSFORM and its strategy forms, RECURSE and UNNEST. TRANSFORM is lowered before compilation to
// the form its METHOD names; TRANSFORM_U, RECURSE and UNNEST are compiled by their own stages, so
// their records hold a generic template without usable SQL. TRANSFORM_C places the SQL of its
// already compiled inner query in a correlated subquery.
#include <string>
#include <vector>

#include "components/translator/format/helpers.h"
#include "components/translator/functions/quelm/row.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/function.h"
#include "shared/enums.h"

namespace tarnvale::translator::functions::quelm {

namespace dm = tarnvale::datamodel;
using shared::DataTypeEnum;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using value::Value;

namespace {

// These calls are typed by their own inference rules. The record default (STATIC) would refuse
// a rule's type; UNSPECIFIED takes a rule's answer and falls back on the signatures.
constexpr shared::InferenceModeEnum kTypedByItsRule = shared::InferenceModeEnum::UNSPECIFIED;

using DT = DataTypeEnum;

constexpr const char* kTrinoSkip =
    "exclude-sqlg-incompatibility-trino: Trino SQLG campaign incompatibility";

constexpr const char* kTransformCDuckDb = "\n"
                                          "(\n"
                                          "    {{ qtvh(None, identifier) }}\n"
                                          ")\n";

// "-- LIMIT" comments out the rest of the inner query's LIMIT line, which Trino refuses in a
// correlated subquery.
constexpr const char* kTransformCTrino =
    "\n"
    "(\n"
    "    {{ qtvh(None, identifier).replace('LIMIT', '-- LIMIT') }}\n"
    ")\n"
    "        ";

// BigQuery cannot run the correlated form: the whole template is a comment that keeps the form
// as it would be written there.
constexpr const char* kTransformCBigQuery =
    "\n"
    "/*\n"
    "\n"
    "ATTENTION!\n"
    "With big query, we cannot use the following syntax:\n"
    "- We cannot put the PRODUCTS in the WITH part of a correlated subquery => SELECT * FROM (... "
    "PRODUCTS ...)\n"
    "- We cannot use the: AS t(ITEM, CATEGORY, PRICE) syntax => SELECT t.ITEM, t.CATEGORY, "
    "t.PRICE FROM () AS t\n"
    "\n"
    "(\n"
    "    SELECT\n"
    "        ARRAY_AGG(\n"
    "            STRUCT({%- for row_field in "
    "gto(identifier).get_array_inner_type().get_row_inner_type() -%}{{ wi_clean(row_field.name) }} "
    "AS {{ wi_clean(row_field.name|lower) }}{{ ', ' if not loop.last }}{%- endfor -%})\n"
    "            -- ORDER BY sum_price DESC  -- ORDER BY needs to be here\n"
    "        )\n"
    "    FROM (\n"
    "        {{ qtvh(None, identifier) }}\n"
    "    )\n"
    ")\n"
    "\n"
    "*/\n";

constexpr const char* kTransformTextDiagram =
    "TRANSFORM(\n"
    "  array_of_rows\n"
    "  USING ( query )\n"
    "  [ WITH ( KEY = expr, METHOD = expr, IMPORT = expr ) ]\n"
    ")";

constexpr const char* kTransformRailroad = R"T(
Diagram(
  Sequence(
    Terminal("TRANSFORM"),
    Terminal("("),
    NonTerminal("array_of_rows"),
    Terminal("USING"),
    Terminal("("),
    NonTerminal("query"),
    Terminal(")"),
    Choice(0, Skip(),
      Sequence(
        Terminal("WITH"),
        Terminal("("),
        NonTerminal("properties"),
        Terminal(")")
      )
    ),
    Terminal(")"),
  )
))T";

constexpr const char* kRecurseTextDiagram = "ROW(...).RECURSE(\n"
                                            "  [ WITH local_binding := expr, ... ]\n"
                                            "  SELECT field_definitions\n"
                                            "  [ WHILE condition ]\n"
                                            "  [ VIA field BIND TO feature FOLLOW feature ]\n"
                                            "  MAX_LEVEL n\n"
                                            ")";

constexpr const char* kRecurseRailroad = R"T(
Diagram(
  Sequence(
    NonTerminal("seed_row"),
    Terminal(".RECURSE("),
    Choice(0, Skip(),
      Sequence(
        Terminal("WITH"),
        NonTerminal("local_bindings")
      )
    ),
    Terminal("SELECT"),
    NonTerminal("field_definitions"),
    Choice(0, Skip(),
      Sequence(Terminal("WHILE"), NonTerminal("condition"))
    ),
    Choice(0, Skip(),
      Sequence(
        Terminal("VIA"), NonTerminal("field"),
        Terminal("BIND TO"), NonTerminal("feature"),
        Terminal("FOLLOW"), NonTerminal("feature")
      )
    ),
    Terminal("MAX_LEVEL"),
    NonTerminal("n"),
    Terminal(")")
  )
))T";

std::vector<EvalStrategyEnum> all_full(std::size_t n) {
  return std::vector<EvalStrategyEnum>(n, EvalStrategyEnum::DYNAMIC_FULL);
}

// The array, the body, and the optional KEY and IMPORT that every form takes.
std::vector<dm::SignatureSlot> transform_slots() {
  return {{DT::ARRAYROW}, {DT::QUERY}, {DT::FEATURE, DT::EMPTY}, {DT::ARRAYFEATURE, DT::EMPTY}};
}

Value transform_example(const char* properties, const char* note) {
  return dm::example(
      std::string("TRANSFORM(ZIP(ARRAY[1, 2, 3] AS value) USING (SELECT sum(value) "
                  "FILTER (WHERE value > 1) as sum_value)") +
          properties + ")",
      "ARRAY[ROW(5 AS sum_value)]",
      Value::tuple({Value("[{sum_value: 5}]"), shared::to_value(DataTypeEnum::ARRAYROW)}), note);
}

std::vector<std::string> duckdb_only() {
  return {"DUCKDB"};
}

} // namespace

dm::FunctionConfig transform_c_function() {
  return dm::FunctionConfig{
      .name = "TRANSFORM_C",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .templates = {{LanguageEnum::DUCKDB, kTransformCDuckDb},
                    {LanguageEnum::TRINO, kTransformCTrino},
                    {LanguageEnum::BIGQUERY, kTransformCBigQuery}},
      .positions = std::vector<std::string>{"from", "raw_query", "by", "imports"},
      .eval_strategy = all_full(4),
      .inference_mode = kTypedByItsRule,
      .signatures =
          [] {
            auto slots = transform_slots();
            slots.push_back({DT::ARRAYROW});
            return dm::generate_signatures(slots);
          }(),
      .denylist = std::vector<std::string>{"DATAFUSION"},
      .doc = dm::FunctionDoc::create({
          .description = "Transforms an array of rows using a correlated subquery",
          .display_order = 1000,
          .tags = {dm::Tag::SKIP_DOC_GENERATION},
          .signatures = {dm::DocSignature{
              .parameters = {dm::DocParam("from", "ARRAY<ROW>", "Array of rows to transform"),
                             dm::DocParam("raw_query", "QUERY",
                                          "Raw query representation for correlated subquery")},
              .return_type = dm::DocReturn("ARRAY<ROW>", "Transformed array of rows")}},
          .notes = "\n"
                   "- Uses correlated subquery approach for transformation\n"
                   "- Executes subquery for each row in the source\n"
                   "- Can reference outer query fields in subquery\n"
                   "- More powerful than lambda but potentially slower\n"
                   "- Database-dependent implementation\n",
      }),
      .examples = Value::list({transform_example(" WITH (METHOD = 'CORRELATED')",
                                                 "Correlated subquery transformation")}),
      .skipif = {"exclude-sqlg-incompatibility", kTrinoSkip, "exclude-sqlg-incompatibility-duckdb",
                 "exclude-sqlg-incompatibility-serving: SERVING / DataFusion SQLG campaign "
                 "incompatibility"},
  };
}

dm::FunctionConfig transform_function() {
  return dm::FunctionConfig{
      .name = "TRANSFORM",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .templates = {{LanguageEnum::SQL, ""}},
      .positions = std::vector<std::string>{"from", "raw_query", "by", "imports", "method"},
      .eval_strategy = all_full(5),
      // Typed as the function its method names, where a persisted one is stored and loaded.
      .inference_mode = kTypedByItsRule,
      .signatures =
          [] {
            auto slots = transform_slots();
            slots.push_back({DT::VARCHAR, DT::EMPTY});
            slots.push_back({DT::ARRAYROW});
            return dm::generate_signatures(slots);
          }(),
      .formatting_function = format::format_transform(),
      .has_operator_form = true,
      .linked_operators = {"TRANSFORM_OP"},
      .doc = dm::FunctionDoc::create({.tags = {dm::Tag::SKIP_HOMEPAGE, dm::Tag::NO_EXAMPLES}}),
      .examples = Value::list(),
  };
}

dm::OperatorConfig transform_operator() {
  return dm::OperatorConfig{
      .name = "TRANSFORM_OP",
      .display_name = "TRANSFORM",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .doc = dm::OperatorDoc::create({
          .description = "Transforms an array of rows using a subquery with optional METHOD",
          .display_order = 1000,
          .text_diagram = kTransformTextDiagram,
          .railroad_diagram = kTransformRailroad,
          .notes =
              "\n"
              "- User-facing `TRANSFORM` is lowered to `TRANSFORM_U` / `TRANSFORM_C` / "
              "`TRANSFORM_L` / `TRANSFORM_A` from the `METHOD` property (default: `UNNEST` "
              "\u2192 `TRANSFORM_U`)\n"
              "- `USING` carries the body; `KEY` is a FEATURE expression naming the aggregation "
              "key when inference cannot infer it \u2014 prefer `FEATURE 'NAME'` over a bare "
              "identifier\n"
              "- `IMPORT` brings extra features into the subquery scope (typically "
              "`ARRAY(FEATURE 'f1', FEATURE 'f2', ...)` \u2014 quoted names; bare identifiers "
              "after `FEATURE` are not valid syntax)\n"
              "- `METHOD` is a VARCHAR literal naming the strategy (`'UNNEST'`, `'CORRELATED'`, "
              "`'LAMBDA'`, `'ARRAY'`); bare identifiers are feature references, not method "
              "names\n",
      }),
      .examples = Value::list({transform_example("", "Default UNNEST transformation")}),
      .linked_functions = std::vector<std::string>{"TRANSFORM"},
      .skipif = {kTrinoSkip},
  };
}

dm::FunctionConfig recurse_function() {
  return dm::FunctionConfig{
      .name = "RECURSE",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .templates = {{LanguageEnum::SQL, ""}},
      .positions = std::vector<std::string>{"from", "raw_query", "via_fields", "bind_features",
                                            "follow_features", "max_level"},
      .eval_strategy = all_full(6),
      .inference_mode = kTypedByItsRule,
      .signatures = dm::generate_signatures({{DT::ROW},
                                             {DT::QUERY},
                                             {DT::ARRAYFEATURE, DT::EMPTY},
                                             {DT::ARRAYFEATURE, DT::EMPTY},
                                             {DT::ARRAYFEATURE, DT::EMPTY},
                                             {DT::BIGINT, DT::EMPTY},
                                             {DT::ARRAYROW}}),
      .formatting_function = format::format_recurse(),
      .has_operator_form = true,
      .linked_operators = {"RECURSE_OP"},
      .allowlist = duckdb_only(),
      .doc = dm::FunctionDoc::create({.tags = {dm::Tag::SKIP_HOMEPAGE, dm::Tag::NO_EXAMPLES}}),
      .examples = Value::list(),
  };
}

dm::OperatorConfig recurse_operator() {
  return dm::OperatorConfig{
      .name = "RECURSE_OP",
      .display_name = "RECURSE",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .doc = dm::OperatorDoc::create({
          .description = "Produces an array of rows by iterating a seed ROW, optionally "
                         "traversing entity relationships",
          .display_order = 1050,
          .text_diagram = kRecurseTextDiagram,
          .railroad_diagram = kRecurseRailroad,
      }),
      .examples = Value::list(),
      .linked_functions = std::vector<std::string>{"RECURSE"},
      .allowlist = duckdb_only(),
  };
}

dm::FunctionConfig transform_u_function() {
  return dm::FunctionConfig{
      .name = "TRANSFORM_U",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .templates = {{LanguageEnum::SQL, ""}},
      .positions = std::vector<std::string>{"from", "raw_query", "by", "imports"},
      .eval_strategy = all_full(4),
      .inference_mode = kTypedByItsRule,
      .signatures =
          [] {
            auto slots = transform_slots();
            slots.push_back({DT::ARRAYROW});
            return dm::generate_signatures(slots);
          }(),
      .doc = dm::FunctionDoc::create({
          .description =
              "Transforms an array of rows using UNNEST with full SQL query capabilities",
          .display_order = 1000,
          .tags = {dm::Tag::SKIP_DOC_GENERATION},
          .signatures = {dm::DocSignature{
              .parameters = {dm::DocParam("from", "ARRAY<ROW>", "Array of rows to transform"),
                             dm::DocParam("raw_query", "QUERY",
                                          "Raw query representation for unnest query"),
                             dm::DocParam("by", "FEATURE",
                                          "Optional explicit aggregation key feature for "
                                          "grouping results"),
                             dm::DocParam("imports", "ARRAY<FEATURE>",
                                          "Optional array of features to import into the "
                                          "transform scope")},
              .return_type = dm::DocReturn("ARRAY<ROW>", "Transformed array of rows")}},
          .notes = "\n"
                   "- Uses UNNEST to flatten array into table rows\n"
                   "- Supports full SQL query operations\n"
                   "- Most flexible transformation approach\n"
                   "- Can join with other data sources\n"
                   "- When data comes from BIND_VALUES or similar (no clear INPUT key in "
                   "dependencies),\n"
                   "  the BY clause is required to specify the aggregation key explicitly\n",
      }),
      .examples =
          Value::list({transform_example(" WITH (METHOD = 'UNNEST')", "UNNEST transformation")}),
      .skipif = {kTrinoSkip},
  };
}

dm::FunctionConfig unnest_function() {
  return dm::FunctionConfig{
      .name = "UNNEST",
      .category = FunctionCategoryEnum::CORE__STRUCTURAL,
      // A marker the template emitter refuses: the UNNEST stage compiles these calls.
      .templates = {{LanguageEnum::SQL, "[*** UNNEST ***]"}},
      .positions = std::vector<std::string>{"base"},
      .eval_strategy = all_full(1),
      .inference_mode = kTypedByItsRule,
      .signatures = dm::generate_signatures({{DT::ARRAYROW}, {DT::ROW}}),
      .doc = dm::FunctionDoc::create({
          .description = "Unnests an array of rows into a table of rows",
          .signatures = {dm::DocSignature{
              .parameters = {dm::DocParam("base", "ARRAY<ROW>", "Array of rows to unnest")},
              .return_type = dm::DocReturn("ROW", "Unnested row")}},
          .notes = "\n"
                   "- Unnests an array of rows into a table of rows\n"
                   "- Each row in the input array becomes a row in the output table\n"
                   "- The output table has the same number of rows and columns as the input "
                   "array\n"
                   "- The output table has the same column names and types as the input array\n",
      }),
      .authored_slt_playgrounds = {{"unnest_standard",
                                    "Unnest in SELECT / REPORT patterns (grouping_unnesting "
                                    "suite)"}},
  };
}

} // namespace tarnvale::translator::functions::quelm
