// The aggregate definitions: one operator form and one function record per aggregate, the
// internal AGGREGATE function, and the module's registration table.
#include "components/translator/format/helpers.h"
#include "components/translator/functions/sql/aggregate.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::sql {

namespace aggregate {

namespace dm = tarnvale::datamodel;
using comparison::detail::Examples;
using comparison::detail::join_lines;
using dm::FunctionConfig;
using dm::OperatorConfig;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using DT = shared::DataTypeEnum;
using Cat = FunctionCategoryEnum;

namespace {

// FULL and ARRAY are short names for the per-argument evaluation strategies. Each strategy list
// below runs parallel to the positions list of the same record: the third strategy belongs to the
// third position. Adding, removing or moving an argument therefore means changing both lists
// together.
constexpr EvalStrategyEnum FULL = EvalStrategyEnum::DYNAMIC_FULL;
constexpr EvalStrategyEnum ARRAY = EvalStrategyEnum::DYNAMIC_ARRAY;

// These skip tags go in as the last argument of single examples, not of whole aggregates. AVG over
// DATE and TIMESTAMP carries the Trino tag alone, and QUANTILE_CONT over the same types carries
// both tags. The other examples of those aggregates stay untagged.
const std::string kTrinoSkip =
    "exclude-sqlg-incompatibility-trino: Trino SQLG campaign incompatibility";
const std::string kServingSkip =
    "exclude-sqlg-incompatibility-serving: DataFusion approx_percentile_cont does not accept "
    "DATE/TIMESTAMP";

// Picks the documentation drawings of an operator. The value selects a text diagram and a railroad
// diagram separately, and the two choices are not equally fine: COUNT and ARRAY_AGG have their own
// text diagram but share the generic railroad one.
enum class Diagram { SINGLE, TWO_ARGS, QUANTILE, APPROX_PERCENTILE, COUNT, ARRAY_AGG, STRING_AGG };

// Has a case for each enumerator and no default, so a new Diagram value needs its own case here;
// without one it would fall through to the empty string at the end.
std::string text_diagram(Diagram d, std::string_view name) {
  switch (d) {
  case Diagram::SINGLE:
    return aggregation_operator_text_diagram(name);
  case Diagram::TWO_ARGS:
    return aggregation_operator_text_diagram_two_args(name);
  case Diagram::QUANTILE:
    return aggregation_operator_text_diagram_quantile(name);
  case Diagram::APPROX_PERCENTILE:
    // From here on the generators take no name, because each of these drawings belongs to one
    // aggregate. Giving one of these values to another keyword would draw the wrong function's
    // syntax.
    return aggregation_operator_text_diagram_approx_percentile();
  case Diagram::COUNT:
    return aggregation_operator_text_diagram_count();
  case Diagram::ARRAY_AGG:
    return aggregation_operator_text_diagram_array_agg();
  case Diagram::STRING_AGG:
    return aggregation_operator_text_diagram_string_agg();
  }
  // Reached only by a value outside the enumerators; the result is an empty diagram rather than a
  // failure.
  return {};
}

// Unlike the text version this switch has a default: SINGLE, COUNT and ARRAY_AGG all get the
// generic railroad with their own name in it. A new Diagram value lands there silently until it is
// given a case.
std::string railroad_diagram(Diagram d, std::string_view name) {
  switch (d) {
  case Diagram::TWO_ARGS:
    return generate_aggregation_railroad_two_args(name);
  case Diagram::QUANTILE:
    return generate_aggregation_railroad_quantile(name);
  case Diagram::APPROX_PERCENTILE:
    return generate_aggregation_railroad_approx_percentile();
  case Diagram::STRING_AGG:
    return generate_aggregation_railroad_string_agg();
  default:
    return generate_aggregation_railroad(name);
  }
}

// The part of an operator record that differs from one aggregate to the next. The callers fill it
// positionally with braces, so the order of the fields is part of its interface: a field inserted
// in the middle shifts the values of every call. The last two fields have defaults and may be left
// off. The keyword is a view, and make_operator copies it into strings before the record leaves.
struct OperatorSpec {
  std::string_view keyword;
  Cat category;
  std::int64_t display_order;
  std::string description;
  std::string notes;
  Diagram diagram = Diagram::SINGLE;
  bool linked = false; // the dialect-limited aggregates name their function record
};

// Derives all names from the bare keyword. For "SUM" the function is "AGG_SUM", the operator
// "AGG_SUM_OP" and the display name "SUM() GROUP BY ...". The registration table at the end of the
// file spells the same identifiers out by hand, so a change of the naming scheme here has to be
// made there too.
OperatorConfig make_operator(const OperatorSpec& s, value::Value examples) {
  const std::string function = "AGG_" + std::string(s.keyword);
  dm::OperatorDocPtr doc = dm::OperatorDoc::create({
      .description = s.description,
      .display_order = s.display_order,
      .text_diagram = text_diagram(s.diagram, s.keyword),
      .railroad_diagram = railroad_diagram(s.diagram, s.keyword),
      .notes = s.notes,
  });
  // The doc pointer and the examples are moved into the record. Both are finished before this
  // point, and neither may be read from the locals afterwards.
  OperatorConfig op{
      .name = function + "_OP",
      .display_name = std::string(s.keyword) + "() GROUP BY ...",
      .category = s.category,
      .doc = std::move(doc),
      .examples = std::move(examples),
  };
  // Without the flag linked_functions keeps its default. ARRAY_AGG sets the flag itself and
  // duck_operator sets it for all the aggregates built through it; the name stored is the one the
  // matching function record carries.
  if (s.linked)
    op.linked_functions = std::vector<std::string>{function};
  return op;
}

// Each function record here that has an operator form gets this doc: the text, diagrams and
// examples live on the operator record, and the tags keep documentation and examples from being
// asked of the function as well.
dm::FunctionDocPtr function_doc() {
  return dm::FunctionDoc::create({.tags = {dm::Tag::SKIP_DOC_GENERATION, dm::Tag::NO_EXAMPLES}});
}

// The record every ordinary aggregate shares: generated templates and the generic builder.
FunctionConfig make_function(std::string_view keyword, Cat category,
                             std::vector<std::string> expr_params,
                             std::optional<std::vector<std::string>> optional_params,
                             std::vector<std::string> positions,
                             std::vector<EvalStrategyEnum> strategies) {
  // The "AGG_" name keys both the generated SQL templates and the syntax tree builder, so the text
  // path and the tree path describe the same aggregate. The formatter receives the bare keyword
  // instead, since it writes the call as the user spells it.
  const std::string name = "AGG_" + std::string(keyword);
  // The record is a starting point: several callers wrap its templates, replace its builder or add
  // argument_writes afterwards. Positions and strategies are taken as given, with no check that
  // their lengths agree.
  return FunctionConfig{
      .name = name,
      .category = category,
      .templates = generate_all_aggregation_templates(name),
      .positions = std::move(positions),
      .eval_strategy = std::move(strategies),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder(name, _make_aggregation_sqlglot_builder(name)),
      .formatting_function = format::format_aggregation(
          std::string(keyword), std::move(expr_params), std::move(optional_params)),
      .has_operator_form = true,
      .doc = function_doc(),
  };
}

// The common shape of one value with the optional grouping and filter. An aggregate that takes a
// further argument, such as num_values, precision or is_distinct, calls make_function directly,
// because the extra position needs a strategy of its own.
FunctionConfig single_function(std::string_view keyword, Cat category) {
  return make_function(keyword, category, {"expr"}, std::nullopt, {"expr", "group_by", "where"},
                       {FULL, FULL, FULL});
}

// Accepts views, so literals and the shared note strings can be mixed in one list. They are joined
// into a new string before the call returns, which means a temporary in the list lives long
// enough.
std::string notes(std::initializer_list<std::string_view> lines) {
  return join_lines(lines);
}

const std::string kWhereNote = "- Can be used with WHERE clause to filter before aggregation";
const std::string kGroupNote = "- Can be used with GROUP BY clause for grouped aggregation";

// Builds an example query over one ungrouped column. zip1("1, 2, 3", "SUM(value)") gives
// ZIP(ARRAY[1, 2, 3] AS value).TRANSFORM(SELECT SUM(value)).UNWRAP_ONE(). The column is always
// called value, so the select text has to use that name.
std::string zip1(std::string_view array, std::string_view select) {
  return "ZIP(ARRAY[" + std::string(array) + "] AS value).TRANSFORM(SELECT " + std::string(select) +
         ").UNWRAP_ONE()";
}

} // namespace

// --- AGGREGATE ---------------------------------------------------------------------------------

FunctionConfig aggregate_function() {
  // The record is filled in by hand because it shares nothing with the ordinary aggregates: its
  // category is INTERNAL, its SQL template is an empty text, and it has neither an operator form
  // nor a builder or formatter. Both of its arguments, the group keys and the features, use the
  // ARRAY strategy.
  return FunctionConfig{
      .name = "AGGREGATE",
      .category = Cat::INTERNAL,
      .templates = {{LanguageEnum::SQL, ""}},
      .positions = std::vector<std::string>{"group_by", "features"},
      .eval_strategy = std::vector<EvalStrategyEnum>{ARRAY, ARRAY},
      .inference_mode = InferenceModeEnum::DYNAMIC,
  };
}

// --- Single-argument aggregates ---------------------------------------------------------------

OperatorConfig any_value_operator() {
  // The aggregate may return any member of the group, so the example uses three equal values:
  // whichever one an engine picks, the result is 1. Distinct values here would make the expected
  // output depend on the engine.
  return make_operator(
      {"ANY_VALUE", Cat::GROUP_BY__COLLECTION, 100, "Returns an arbitrary value from the group.",
       notes({"- Result is non-deterministic: may return different values across runs",
              "- Useful when you need any value from a group and don't care which one",
              "- More efficient than MIN() or MAX() when exact value doesn't matter",
              "- Returns NULL if all values in the group are NULL", kWhereNote, kGroupNote})},
      Examples()
          .ex(zip1("1, 1, 1", "ANY_VALUE(value)"), "1", "1", "Any value from the group", DT::BIGINT)
          .done());
}
FunctionConfig any_value_function() {
  // The alias lets the same record answer to a second function name. It is set after the call
  // because make_function takes no aliases.
  FunctionConfig f = single_function("ANY_VALUE", Cat::GROUP_BY__COLLECTION);
  f.aliases = std::vector<std::string>{"AGG_ARBITRARY"};
  return f;
}

OperatorConfig avg_operator() {
  // The second example shows that NULLs leave the divisor as well as the sum: (1 + 3) / 2 is 2,
  // where dividing by all four rows would give 1. The DATE and TIMESTAMP examples use three evenly
  // spaced values, so the mean is exactly the middle one and no fraction of a day has to be
  // rounded.
  return make_operator(
      {"AVG", Cat::GROUP_BY__NUMERIC, 200, "Returns the average of the values in the group.",
       notes({"- Calculates the arithmetic mean (sum divided by count)",
              "- NULL values are excluded from the calculation",
              "- Returns NULL if all values are NULL or group is empty",
              "- Result type matches input type", kWhereNote, kGroupNote})},
      Examples()
          .ex(zip1("1, 2, 3, 4", "AVG(value)"), "2.5E0", "2.5", "Average of values", DT::DOUBLE, 5)
          .ex(zip1("1, NULL::BIGINT, 3, NULL::BIGINT", "AVG(value)"), "2E0", "2.0",
              "Average of values excluding NULLs", DT::DOUBLE, 5)
          .ex("ZIP(ARRAY[DATE '2024-01-01', DATE '2024-01-02', DATE '2024-01-03'] AS "
              "d).TRANSFORM(SELECT AVG(d)).UNWRAP_ONE()",
              "DATE '2024-01-02'", "2024-01-02T00:00:00", "Average of DATE values", DT::DATE,
              std::nullopt, {kTrinoSkip})
          .ex("ZIP(ARRAY[TIMESTAMP '2024-01-01 10:00:00', TIMESTAMP '2024-01-02 10:00:00', "
              "TIMESTAMP '2024-01-03 10:00:00'] AS t).TRANSFORM(SELECT AVG(t)).UNWRAP_ONE()",
              "TIMESTAMP '2024-01-02 10:00:00'", "2024-01-02T10:00:00",
              "Average of TIMESTAMP values", DT::TIMESTAMP, std::nullopt, {kTrinoSkip})
          .done());
}
namespace {

// An aggregate whose BigQuery form of floats reads the value `times` times.
FunctionConfig bigquery_float_reads(FunctionConfig f, int times) {
  // argument_writes states how many times the generated SQL writes an argument for the given
  // languages and types. This is an assignment, so it replaces whatever the record held: callers
  // use it first and append their further entries with push_back.
  f.argument_writes = {{.param = "expr",
                        .times = times,
                        .languages = {LanguageEnum::BIGQUERY},
                        .types = {DT::DOUBLE, DT::FLOAT}}};
  return f;
}

} // namespace

FunctionConfig avg_function() {
  // The average of floats on BigQuery sums the infinities and NaNs apart from its AVG.
  FunctionConfig f = bigquery_float_reads(single_function("AVG", Cat::GROUP_BY__NUMERIC), 2);
  // A wide DECIMAL is averaged from several sums of its parts, each with the FILTER.
  for (const auto& [param, times] : {std::pair{"expr", aggregate::kWideDecimalMeanValueWrites},
                                     std::pair{"where", aggregate::kWideDecimalMeanFilterWrites}})
    f.argument_writes.push_back(
        {.param = param,
         .times = times,
         .languages = {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::DATAFUSION},
         .types = {DT::DECIMAL}});
  // The record now holds three entries: one for floats on BigQuery, and one each for the value and
  // the filter of a DECIMAL on the other three engines. The two DECIMAL counts are named constants
  // declared outside this file, so they can follow the SQL they count.
  return f;
}

OperatorConfig bool_and_operator() {
  // The two examples differ in a single FALSE: it is enough to turn the result, while three TRUE
  // values keep it TRUE. The rule for an empty group, given in the notes, is produced by
  // logical_function and not by the engines' own aggregate.
  return make_operator(
      {"BOOL_AND", Cat::GROUP_BY__BOOLEAN, 200, "Returns TRUE if all values in the group are true.",
       notes({"- Logical AND aggregation across all values in the group",
              "- Returns FALSE if any value is FALSE", "- Returns TRUE if all values are TRUE",
              "- NULL values are ignored in the calculation",
              "- Returns TRUE for empty groups (vacuous truth)", kWhereNote, kGroupNote})},
      Examples()
          .ex(zip1("TRUE, FALSE, TRUE", "BOOL_AND(value)"), "FALSE", "false", "AND of values")
          .ex(zip1("TRUE, TRUE, TRUE", "BOOL_AND(value)"), "TRUE", "true", "AND of values")
          .done());
}
namespace {

// BOOL_AND of a group without a value (no row, or NULLs alone, which it passes over) is TRUE, as
// "all" is of nothing, and BOOL_OR FALSE, where the databases answer NULL.
FunctionConfig logical_function(std::string_view keyword, bool of_nothing) {
  // The default is applied twice, once in the text templates and once in the syntax tree, since
  // the record carries both forms. Changing one alone would make the two paths disagree on a group
  // without values.
  FunctionConfig f = single_function(keyword, Cat::GROUP_BY__BOOLEAN);
  // Wraps each template in place: a text T becomes COALESCE(T, TRUE) for BOOL_AND and COALESCE(T,
  // FALSE) for BOOL_OR. An empty text is left empty; wrapping it would give "COALESCE(, TRUE)",
  // which is no SQL. The wrap affects groups without a value alone, because any non-NULL input
  // already yields TRUE or FALSE.
  for (auto& t : f.templates)
    if (!t.text.empty())
      t.text = "COALESCE(" + t.text + (of_nothing ? ", TRUE)" : ", FALSE)");
  // The lambda keeps its own copy of the generic builder and of the flag. It is stored in the
  // record and runs long after this function has returned, so capturing by reference would leave
  // it with dangling names.
  f.sqlglot_builder = sqlg::sqlglot_builder(
      f.name,
      [generic = _make_aggregation_sqlglot_builder(f.name),
       of_nothing](const sqlg::SqlgBuild& b) -> sqlg::SqlglotNode {
        // The tree counterpart of the template wrap: the generic aggregate becomes the first
        // operand of the Coalesce node and the boolean literal its single fallback.
        return sqltree::make(sqltree::Kind::Coalesce,
                             {{"this", generic(b)},
                              {"expressions", sqltree::NodeList{of_nothing ? sqltree::true_()
                                                                           : sqltree::false_()}}});
      });
  return f;
}

} // namespace

// TRUE is the neutral value of AND: combining it with the result of any other group changes
// nothing, so an empty part does not turn a whole to FALSE.
FunctionConfig bool_and_function() {
  return logical_function("BOOL_AND", true);
}

OperatorConfig bool_or_operator() {
  return make_operator(
      {"BOOL_OR", Cat::GROUP_BY__BOOLEAN, 300, "Returns TRUE if any value in the group is true.",
       notes({"- Logical OR aggregation across all values in the group",
              "- Returns TRUE if any value is TRUE", "- Returns FALSE if all values are FALSE",
              "- NULL values are ignored in the calculation", "- Returns FALSE for empty groups",
              kWhereNote, kGroupNote})},
      Examples()
          .ex(zip1("TRUE, FALSE, TRUE", "BOOL_OR(value)"), "TRUE", "true", "OR of values")
          .ex(zip1("FALSE, FALSE, FALSE", "BOOL_OR(value)"), "FALSE", "false", "OR of values")
          .done());
}
FunctionConfig bool_or_function() {
  // FALSE is the neutral value of OR, the mirror image of BOOL_AND.
  return logical_function("BOOL_OR", false);
}

// --- Counting and collection ------------------------------------------------------------------

namespace {

// OFFSET n skips the first n elements: the slice starts at n + 1 and, with a LIMIT, ends at n +
// LIMIT (Trino's SLICE takes a length, the LIMIT itself); without a LIMIT it runs to the end.
const std::string kArrayAggTemplate = join_lines({
    "",
    "            {% if (ne(p('limit')) and p('limit') is not none) or ne(p('offset')) %}{% if "
    "language == LanguageEnum.TRINO %}SLICE({% else %}ARRAY_SLICE({% endif %}{% endif %}",
    "                ARRAY_AGG({% if ne(p('is_distinct')) and p('is_distinct').get_value() "
    "%}DISTINCT {% endif %}",
    "                    {{ jterm(p('expr')) }}",
    // The serving runtime sorts NULLs first in descending order unless told; the request means
    // DuckDB's order, NULLs last either way.
    "                    {% set terms = sort_terms(gie(p('order_by')), "
    "gie(p('order_by_asc_desc')), gie(p('order_by_nulls'))) if ne(p('order_by')) else [] %}{% if "
    "terms %}ORDER BY {% for ob, obac, obnull in terms %}{{ jterm(ob) }}{{ ' ' + jterm(obac) if "
    "ne(obac) else '' }}{{ ' NULLS ' + jterm(obnull) if ne(obnull) else '' }}"
    "{% if not ne(obnull) and language == LanguageEnum.DATAFUSION and ne(obac) and "
    "obac.get_value_str()|upper == 'DESC' %} NULLS LAST{% endif %}{{ ', ' if not "
    "loop.last }}{% endfor %}{% endif %}",
    "                )",
    "                {% if ne(p('where')) %}FILTER (WHERE {{ jterm(p('where')) }}){% endif %}",
    "            {% if (ne(p('limit')) and p('limit') is not none) or ne(p('offset')) %}, {% if "
    "ne(p('offset')) %}{{ jterm(p('offset')) }} + 1{% else %}1{% endif %}, {% if ne(p('limit')) "
    "%}{% if ne(p('offset')) and language != LanguageEnum.TRINO %}{{ jterm(p('offset')) }} + {% "
    "endif %}{{ jterm(p('limit')) }}{% elif language == LanguageEnum.TRINO %}2147483647{% else "
    "%}-1{% endif %}){% endif %}",
    "        ",
});

// Every expression type of the collected family with its own array type as the result.
const std::vector<std::pair<dm::FunctionSignature, value::Value>>& array_agg_signatures() {
  // The list is built on the first call and kept for the rest of the program, so the reference
  // returned stays valid. The initialisation of a local static is also guarded by the language
  // against two threads building it at once.
  static const auto signatures = [] {
    std::vector<std::pair<dm::FunctionSignature, value::Value>> out;
    // The signatures are generated one element type at a time because the result depends on the
    // element: BIGINT has to give an array of BIGINT. One call with all the types on both sides
    // would pair every element type with every array type.
    for (DT t : shared::subset("hashable")) {
      // The first nine lists follow the positions of array_agg_function one by one: value,
      // DISTINCT flag, group, filter, the three ordering arguments, limit and offset. The tenth is
      // the result type. Moving a position there without moving its list here would give
      // signatures for the wrong argument.
      auto part = dm::generate_signatures({{t},
                                           {DT::BOOLEAN, DT::EMPTY},
                                           shared::subset("aggregate"),
                                           shared::subset("where"),
                                           {DT::ARRAYROW, DT::EMPTY},
                                           {DT::ARRAYVARCHAR, DT::EMPTY},
                                           {DT::ARRAYVARCHAR, DT::EMPTY},
                                           {DT::BIGINT, DT::EMPTY},
                                           {DT::BIGINT, DT::EMPTY},
                                           {shared::type_to_typelist(t)}});
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }();
  return signatures;
}

} // namespace

OperatorConfig array_agg_operator() {
  // Built in two steps, since make_operator has no parameter for the denylist. The last example
  // shows that DISTINCT works within each group: the two 'a' values of group 1 become one, and
  // group 2 keeps its own 'b'.
  OperatorConfig op = make_operator(
      {"ARRAY_AGG", Cat::GROUP_BY__COLLECTION, 100, "Returns an array of the values in the group.",
       notes({"- Collects all values in a group into a single array",
              "- Optional DISTINCT removes duplicate values before collecting",
              "- Supports ORDER BY to control the order of elements in the result array",
              "- Supports LIMIT to restrict the number of elements",
              "- Can be combined with WHERE clause to filter values before aggregation",
              "- NULL values are included in the result array",
              "- Returns empty array if group has no values",
              "- Use with GROUP BY to create arrays per group"}),
       Diagram::ARRAY_AGG, true},
      Examples()
          .ex(zip1("1, 2, 3, 4, 5", "ARRAY_AGG(value ORDER BY value)"), "ARRAY[1, 2, 3, 4, 5]",
              "[1, 2, 3, 4, 5]", "Array of values", DT::ARRAYBIGINT)
          .ex(zip1("1, 2, 2, 3", "ARRAY_AGG(DISTINCT value ORDER BY value)"), "ARRAY[1, 2, 3]",
              "[1, 2, 3]", "Distinct values collected into one array", DT::ARRAYBIGINT)
          .ex("ZIP(ARRAY[1, 1, 2] AS g, ARRAY['a','a','b'] AS value).TRANSFORM(SELECT g, "
              "ARRAY_AGG(DISTINCT value ORDER BY value) GROUP BY g AS vals ORDER BY g)",
              "", "[{g: 1, vals: [a]}, {g: 2, vals: [b]}]",
              "ARRAY_AGG(DISTINCT) with TRANSFORM GROUP BY (distinct values per group key)",
              DT::ARRAYROW)
          .done());
  // The function record carries the same BigQuery entry. The operator and the function are
  // separate records, so lifting the restriction means removing it from both.
  op.denylist = std::vector<std::string>{std::string(shared::member_name(LanguageEnum::BIGQUERY))};
  return op;
}
FunctionConfig array_agg_function() {
  // One template serves all the allowed dialects, with the differences tested inside it. For LIMIT
  // 3 OFFSET 2 the slice is written ARRAY_SLICE(array, 2 + 1, 2 + 3), elements 3 to 5, and on
  // Trino SLICE(array, 2 + 1, 3). With the offset alone the last argument is -1, or 2147483647 as
  // a length on Trino. With neither, no slice is written at all.
  return FunctionConfig{
      .name = "AGG_ARRAY_AGG",
      .category = Cat::GROUP_BY__COLLECTION,
      .templates = {{LanguageEnum::SQL, kArrayAggTemplate}},
      .positions =
          std::vector<std::string>{"expr", "is_distinct", "group_by", "where", "order_by",
                                   "order_by_asc_desc", "order_by_nulls", "limit", "offset"},
      .eval_strategy =
          std::vector<EvalStrategyEnum>{FULL, FULL, FULL, FULL, ARRAY, ARRAY, ARRAY, FULL, FULL},
      // The signatures document the collected types; the aggregate rules type every element type
      // (rows and arrays too), so the record is not typed by its signatures alone.
      .inference_mode = InferenceModeEnum::UNSPECIFIED,
      .signatures = array_agg_signatures(),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_agg", &_sqlg_array_agg),
      .formatting_function = format::format_aggregation_array_agg(),
      .has_operator_form = true,
      .denylist =
          std::vector<std::string>{std::string(shared::member_name(LanguageEnum::BIGQUERY))},
      .doc = function_doc(),
  };
}

OperatorConfig count_operator() {
  // In the grouped example the value 20 occurs in both groups and is counted in each: group 1 has
  // 10 and 20, group 2 has 20 and 30, so both counts are 2. DISTINCT looks no further than its own
  // group.
  return make_operator(
      {"COUNT", Cat::GROUP_BY__COUNTING, 100, "Returns the number of values in the group.",
       notes({"- Counts non-NULL values in the group", "- NULL values are excluded from the count",
              "- Returns 0 for empty groups",
              "- Use COUNT(DISTINCT expr) for the number of distinct non-NULL values",
              "- Can be used with WHERE clause to filter before counting",
              "- Can be used with GROUP BY clause for grouped counts",
              "- Use COUNT(*) to count all rows including NULLs"}),
       Diagram::COUNT},
      Examples()
          .ex(zip1("1, 2, 3, 4, 5", "COUNT(value)"), "5", "5", "Count of values", DT::BIGINT)
          .ex(zip1("1, NULL::BIGINT, 3, NULL::BIGINT, 5", "COUNT(value)"), "3", "3",
              "Count of values excluding NULLs", DT::BIGINT)
          .ex(zip1("1, 2, 2, 3", "COUNT(DISTINCT value)"), "3", "3",
              "Distinct non-NULL values in one group", DT::BIGINT)
          .ex("ZIP(ARRAY[1,1,2,2] AS g, ARRAY[10,20,20,30] AS value).TRANSFORM(SELECT g, "
              "COUNT(DISTINCT value) GROUP BY g AS cnt ORDER BY g)",
              "", "[{g: 1, cnt: 2}, {g: 2, cnt: 2}]",
              "COUNT(DISTINCT) with TRANSFORM GROUP BY (one result row per group key)",
              DT::ARRAYROW)
          .done());
}
FunctionConfig count_function() {
  // The DISTINCT flag is an argument of the record, second after the value, and needs its own
  // strategy. It is not among the parameter names given to the formatter, which lists the value
  // alone.
  return make_function("COUNT", Cat::GROUP_BY__COUNTING, {"expr"}, std::nullopt,
                       {"expr", "is_distinct", "group_by", "where"}, {FULL, FULL, FULL, FULL});
}

OperatorConfig count_if_operator() {
  // The example counts a condition and not a stored column: of 1 to 5 the values 2 and 4 satisfy
  // value % 2 = 0, so the result is 2.
  return make_operator(
      {"COUNT_IF", Cat::GROUP_BY__COUNTING, 200,
       "Returns the number of values in the group that are true.",
       notes({"- Counts how many values evaluate to TRUE",
              "- Equivalent to COUNT(CASE WHEN expr THEN 1 END)",
              "- NULL and FALSE values are not counted", "- Returns 0 if no values are TRUE",
              "- Can be used with WHERE clause to filter before counting",
              "- Can be used with GROUP BY clause for grouped counts"})},
      Examples()
          .ex("ZIP(ARRAY[1,2,3,4,5] AS value).TRANSFORM(SELECT COUNT_IF(value % 2 = "
              "0)).UNWRAP_ONE()",
              "2", "2", "Count of even values", DT::BIGINT)
          .done());
}
FunctionConfig count_if_function() {
  // The condition takes the place of the value, so the plain single-argument record fits without
  // change.
  return single_function("COUNT_IF", Cat::GROUP_BY__COUNTING);
}

OperatorConfig approx_distinct_operator() {
  // The example has three distinct values, few enough for an estimate to be expected to hit the
  // exact count. A large group would need a tolerance in place of a fixed expected number.
  return make_operator({"APPROX_DISTINCT", Cat::GROUP_BY__COUNTING, 400,
                        "Returns the approximate number of distinct values in the group.",
                        notes({"- Uses HyperLogLog algorithm for efficient approximate counting",
                               "- Much faster than COUNT(DISTINCT) for large datasets",
                               "- Provides probabilistic estimate with controllable error rate",
                               "- NULL values are excluded from the count",
                               "- Precision parameter controls accuracy vs memory tradeoff",
                               "- Typical accuracy: within 2-3% of exact count",
                               "- Returns 0 for empty groups", kWhereNote, kGroupNote})},
                       Examples()
                           .ex(zip1("1, 2, 3", "APPROX_DISTINCT(value)"), "3", "3",
                               "Approximate distinct count on a small group", DT::BIGINT)
                           .done());
}
FunctionConfig approx_distinct_function() {
  // The precision stands last among the positions, after the filter, although in a call it follows
  // the value. The formatter gets it as an optional parameter, so a request without it is written
  // with the value alone.
  return make_function("APPROX_DISTINCT", Cat::GROUP_BY__COUNTING, {"expr"},
                       std::vector<std::string>{"precision"},
                       {"expr", "group_by", "where", "precision"}, {FULL, FULL, FULL, FULL});
}

// --- Extrema ------------------------------------------------------------------------------------

namespace {

// Produces the two examples that MIN, MAX, MIN_BY and MAX_BY share: one call that returns a single
// value and one that returns the first N. The parameters come in two runs of the same shape, call,
// expected expression, output, note and type, so values are easily given to the wrong run.
value::Value extremum_examples(std::string plain_call, std::string plain_quelm,
                               const char* plain_out, std::string plain_note, DT plain_type,
                               std::string topk_call, std::string topk_quelm, const char* topk_out,
                               std::string topk_note, DT topk_type, std::string schema) {
  value::Value list = Examples()
                          .ex(std::move(plain_call), std::move(plain_quelm), plain_out,
                              std::move(plain_note), plain_type)
                          .label("num_values")
                          .done();
  // The counted example is made with dm::example directly, which here also receives the schema
  // text. Its expected value is a tuple of the output text and the result type. It is appended to
  // the finished list, so it always comes after the plain example.
  list.items().push_back(
      dm::example(std::move(topk_call), std::move(topk_quelm),
                  value::Value::tuple({value::Value(topk_out), shared::to_value(topk_type)}),
                  std::move(topk_note), std::nullopt, std::nullopt, std::move(schema)));
  return list;
}

// The fixed data behind the MIN_BY and MAX_BY examples: a has score 3, b has 1 and c has 2. The
// scores are deliberately not in label order, so a result that followed the label instead of the
// score would show: the largest score belongs to a, the smallest to b.
std::string zip_labels(std::string_view select) {
  return "ZIP(ARRAY['a', 'b', 'c'] AS label, ARRAY[3, 1, 2] AS score).TRANSFORM(SELECT " +
         std::string(select) + ").UNWRAP_ONE()";
}

// MIN and MAX differ in their first line and in the one on num_values; everything between and
// after is shared, so a correction to the NULL rules reaches both.
std::string extremum_notes(std::string_view first, std::string_view n_line) {
  return notes({first, "- Works with numeric, string, and date types",
                "- NULL values are excluded from the calculation",
                "- Returns NULL if all values are NULL or group is empty", n_line, kWhereNote,
                kGroupNote});
}

// The same arrangement for MIN_BY and MAX_BY, with a line of its own on the NULL keys: a row is
// left out for a NULL in the ordering expression.
std::string by_notes(std::string_view first, std::string_view useful, std::string_view n_line) {
  return notes({first, useful, "- NULL values in expr_min_max are excluded",
                "- Returns NULL if all values are NULL or group is empty", n_line,
                "- When num_values is set, ties at a rank boundary are not all included (DuckDB "
                "MAX_BY/MIN_BY limitation)",
                kWhereNote, kGroupNote});
}

// No engine runs the counted form of fewer than one value, and BigQuery's takes only a number
// written in the request: the templates refuse any other count.
void refuse_counts_below_one(FunctionConfig& f, std::string_view keyword) {
  // Each filled template becomes a choice made when the request is rendered: with num_values the
  // counted form, otherwise the text that was there. The old text is used twice, inside
  // counted_template and in the else branch, so this must run after the templates have their plain
  // form. A second run would nest one choice in another.
  for (auto& t : f.templates)
    if (!t.text.empty())
      t.text = "{% if ne(p('num_values')) %}" +
               counted_template(keyword, "p('num_values')", t.language == LanguageEnum::BIGQUERY,
                                t.text) +
               "{% else %}" + t.text + "{% endif %}";
}

FunctionConfig min_max_function(std::string_view keyword) {
  // Shared by MIN and MAX. The count is a fourth position and is optional for the formatter. The
  // argument_writes are left to the two callers.
  FunctionConfig f = make_function(
      keyword, Cat::GROUP_BY__NUMERIC, {"expr"}, std::vector<std::string>{"num_values"},
      {"expr", "group_by", "where", "num_values"}, {FULL, FULL, FULL, FULL});
  refuse_counts_below_one(f, keyword);
  return f;
}

// The counted form on the serving runtime gathers the values that are there: the value, and the
// filter that guards it, are read by the aggregate and by its NULL test.
std::vector<datamodel::ArgumentWrites> serving_counted_reads() {
  // The result is a fresh vector on each call, so a caller may move the entries out of it. Both
  // arguments get the same count because wherever the value is read, the filter is read with it.
  std::vector<datamodel::ArgumentWrites> out;
  for (const char* param : {"expr", "where"})
    out.push_back({.param = param,
                   .times = 2,
                   .languages = {LanguageEnum::DATAFUSION},
                   .types = {DT::ARRAY}});
  return out;
}

FunctionConfig min_max_by_function(std::string_view keyword, std::string alias) {
  // The ordering expression follows the filter in the positions, while the formatter lists it
  // directly after the value. The two orders serve different readers, the record and the written
  // call, and neither can be derived from the other.
  FunctionConfig f = make_function(keyword, Cat::GROUP_BY__COLLECTION, {"expr", "expr_min_max"},
                                   std::vector<std::string>{"num_values"},
                                   {"expr", "group_by", "where", "expr_min_max", "num_values"},
                                   {FULL, ARRAY, FULL, FULL, FULL});
  f.aliases = std::vector<std::string>{std::move(alias)};
  // The wrap covers the text templates. It comes before the argument_writes are filled, which
  // count what the counted form writes.
  refuse_counts_below_one(f, keyword);
  // The counted form on BigQuery orders on the key and passes over the rows where it is NULL.
  f.argument_writes = {{.param = "expr_min_max", .times = 2, .languages = {LanguageEnum::BIGQUERY}},
                       // A float key is sorted first by whether it is NaN.
                       {.param = "expr_min_max",
                        .times = 3,
                        .languages = {LanguageEnum::BIGQUERY},
                        .types = {DT::DOUBLE, DT::FLOAT}}};
  // The counted form on the serving runtime tests the value and the key for NULL beside ordering
  // on the key; a filter guards both.
  for (const auto& [param, times] :
       {std::pair{"expr", 2}, std::pair{"expr_min_max", 2}, std::pair{"where", 4}})
    f.argument_writes.push_back({.param = param,
                                 .times = times,
                                 .languages = {LanguageEnum::DATAFUSION},
                                 .types = {DT::ARRAY}});
  // The serving runtime's entries add up: the value is read twice and the key twice, and the
  // filter stands beside each of those reads, which makes four. A change to one of the first two
  // counts therefore moves the third.
  return f;
}

} // namespace

OperatorConfig max_operator() {
  // The counted example pins the order of the result and not just its members: of 1, 5 and 3,
  // MAX(value, 2) gives [5, 3], the largest first.
  return make_operator(
      {"MAX", Cat::GROUP_BY__NUMERIC, 300, "Returns the maximum value in the group.",
       extremum_notes("- Returns the largest value in the group",
                      "- With num_values parameter, returns an array of the N largest values")},
      extremum_examples(zip1("1, 5, 3", "MAX(value)"), "5", "5", "Maximum in one group", DT::BIGINT,
                        zip1("1, 5, 3", "MAX(value, 2)"), "ARRAY[5, 3]", "[5, 3]",
                        "Two largest values", DT::ARRAYBIGINT, "ARRAY<BIGINT>"));
}
FunctionConfig max_function() {
  // The assignment that follows sets the whole list, so the entries of the serving runtime have to
  // be appended after it.
  FunctionConfig f = min_max_function("MAX");
  // The counted MAX of floats on BigQuery sorts on IS_NAN(expr) and expr, and keeps expr.
  f.argument_writes = {{.param = "expr",
                        .times = 3,
                        .languages = {LanguageEnum::BIGQUERY},
                        .types = {DT::DOUBLE, DT::FLOAT}}};
  // The loop moves the entries out of the temporary vector. That is sound because a range-based
  // for keeps the vector it iterates alive until the loop ends, and nothing reads it afterwards.
  for (auto& w : serving_counted_reads())
    f.argument_writes.push_back(std::move(w));
  return f;
}

OperatorConfig min_operator() {
  // The same three values as for MAX, with the result ascending: MIN(value, 2) gives [1, 3], the
  // smallest first.
  return make_operator(
      {"MIN", Cat::GROUP_BY__NUMERIC, 300, "Returns the minimum value in the group.",
       extremum_notes("- Returns the smallest value in the group",
                      "- With num_values parameter, returns an array of the N smallest values")},
      extremum_examples(zip1("1, 5, 3", "MIN(value)"), "1", "1", "Minimum in one group", DT::BIGINT,
                        zip1("1, 5, 3", "MIN(value, 2)"), "ARRAY[1, 3]", "[1, 3]",
                        "Two smallest values", DT::ARRAYBIGINT, "ARRAY<BIGINT>"));
}
FunctionConfig min_function() {
  // One BigQuery entry stands for the plain and the counted form together, as the record has no
  // separate place for the two. The count of three is the one derived from the counted form: the
  // NaN test, the sort and the value that is kept.
  FunctionConfig f = min_max_function("MIN");
  // BigQuery's MIN of floats leaves the NaNs out of one of its two MINs; the counted one sorts on
  // IS_NAN(expr) and expr, and keeps expr.
  f.argument_writes = {{.param = "expr",
                        .times = 3,
                        .languages = {LanguageEnum::BIGQUERY},
                        .types = {DT::DOUBLE, DT::FLOAT}}};
  for (auto& w : serving_counted_reads())
    f.argument_writes.push_back(std::move(w));
  return f;
}

OperatorConfig max_by_operator() {
  // With scores 3, 1 and 2 for a, b and c, the largest score gives 'a' and the two largest give
  // ['a', 'c'], ordered by score and not by label.
  return make_operator(
      {"MAX_BY", Cat::GROUP_BY__COLLECTION, 400,
       "Returns the maximum value in the group by the given expression.",
       by_notes("- Returns the value of expr at the row where expr_min_max is largest",
                "- Useful for finding associated values at extremes (e.g., name of highest scorer)",
                "- With num_values parameter, returns an array of the top N associated values")},
      extremum_examples(zip_labels("MAX_BY(label, score)"), "'a'", "a",
                        "Label at the maximum score", DT::VARCHAR,
                        zip_labels("MAX_BY(label, score, 2)"), "ARRAY['a', 'c']", "[a, c]",
                        "Labels at the two largest scores", DT::ARRAYVARCHAR, "ARRAY<VARCHAR>"));
}
FunctionConfig max_by_function() {
  // The second argument registers the name ARG_MAX, another usual spelling of the same aggregate,
  // with the "AGG_" prefix already written out; nothing adds it later.
  return min_max_by_function("MAX_BY", "AGG_ARG_MAX");
}

OperatorConfig min_by_operator() {
  // The counterpart of MAX_BY on the same data: the smallest score belongs to b, and the two
  // smallest give ['b', 'c'].
  return make_operator(
      {"MIN_BY", Cat::GROUP_BY__COLLECTION, 300,
       "Returns the minimum value in the group by the given expression.",
       by_notes("- Returns the value of expr at the row where expr_min_max is smallest",
                "- Useful for finding associated values at extremes (e.g., name of lowest scorer)",
                "- With num_values parameter, returns an array of the bottom N associated values")},
      extremum_examples(zip_labels("MIN_BY(label, score)"), "'b'", "b",
                        "Label at the minimum score", DT::VARCHAR,
                        zip_labels("MIN_BY(label, score, 2)"), "ARRAY['b', 'c']", "[b, c]",
                        "Labels at the two smallest scores", DT::ARRAYVARCHAR, "ARRAY<VARCHAR>"));
}
FunctionConfig min_by_function() {
  return min_max_by_function("MIN_BY", "AGG_ARG_MIN");
}

OperatorConfig sum_operator() {
  // The notes end in an extra line break, which the other aggregates' notes do not have. It is
  // part of the text of the record, so removing it changes what is generated from it.
  return make_operator(
      {"SUM", Cat::GROUP_BY__NUMERIC, 100, "Returns the sum of the values in the group.",
       notes({"- Adds all numeric values in the group",
              "- NULL values are excluded from the calculation",
              "- Returns NULL if all values are NULL or group is empty",
              "- Result type matches input type",
              "- Can overflow for large sums depending on the database engine", kWhereNote,
              kGroupNote}) +
           "\n"},
      Examples()
          .ex(zip1("1, 2, 3", "SUM(value)"), "6", "6", "Sum over one group", DT::BIGINT)
          .done());
}
FunctionConfig sum_function() {
  // The sum of floats on BigQuery sums the largest values apart from the others.
  FunctionConfig f = bigquery_float_reads(single_function("SUM", Cat::GROUP_BY__NUMERIC), 3);
  // The serving runtime's sum of integers, which wraps there, is checked against the BIGINT
  // beside the sum it answers, each with the FILTER's condition, the stop cast on a total that
  // is known.
  for (const char* param : {"expr", "where"}) {
    // The filter gets the same count as the value: each of the three reads sits in an expression
    // that carries the condition. The types are the four integer ones, so the entry says nothing
    // of DECIMAL or float sums.
    f.argument_writes.push_back({.param = param,
                                 .times = 3,
                                 .languages = {LanguageEnum::DATAFUSION},
                                 .types = {DT::TINYINT, DT::SMALLINT, DT::INT, DT::BIGINT}});
  }
  return f;
}

// --- Dispersion -------------------------------------------------------------------------------

namespace {

// The four dispersion aggregates share one example over 1, 2, 3, 4. The mean is 2.5 and the
// squared deviations add up to 2.25 + 0.25 + 0.25 + 2.25 = 5. Dividing by 4 gives VAR_POP 1.25,
// dividing by 3 gives VAR_SAMP 1.6667, and their roots are STDDEV_POP 1.1180 and STDDEV_SAMP
// 1.2910. The precision goes to the example beside the DOUBLE type.
OperatorConfig dispersion_operator(std::string_view keyword, std::int64_t order,
                                   std::string description, std::string_view first,
                                   std::string_view last, const char* quelm_tail, const char* out,
                                   std::int64_t precision, std::string note) {
  return make_operator({keyword, Cat::GROUP_BY__STATISTICAL, order, std::move(description),
                        notes({first, "- NULL values are excluded from the calculation", last})},
                       Examples()
                           .ex(zip1("1, 2, 3, 4", std::string(keyword) + "(value)"), quelm_tail,
                               out, std::move(note), DT::DOUBLE, precision)
                           .done());
}

// DuckDB's form of floats reads the values twice: their covariance with themselves.
FunctionConfig dispersion_function(std::string_view keyword) {
  // The plain single-argument record with one addition, since the template itself is generated
  // from the name. The count has to follow the generated DuckDB form if that is ever changed.
  FunctionConfig f = single_function(keyword, Cat::GROUP_BY__STATISTICAL);
  f.argument_writes = {{.param = "expr",
                        .times = 2,
                        .languages = {LanguageEnum::DUCKDB},
                        .types = {DT::DOUBLE, DT::FLOAT}}};
  return f;
}

} // namespace

OperatorConfig stddev_pop_operator() {
  return dispersion_operator(
      "STDDEV_POP", 100, "Returns the population standard deviation of the values in the group.",
      "- Computes the population standard deviation (divides by N)",
      "- Returns NULL if all values are NULL or group is empty", "1.118033988749895E0",
      "1.118033988749895", 9, "Population standard deviation");
}
FunctionConfig stddev_pop_function() {
  return dispersion_function("STDDEV_POP");
}
OperatorConfig stddev_samp_operator() {
  // The sample forms divide by N - 1, which is zero for a single value, hence the NULL for fewer
  // than two values that the population forms do not share.
  return dispersion_operator(
      "STDDEV_SAMP", 200, "Returns the sample standard deviation of the values in the group.",
      "- Computes the sample standard deviation (divides by N-1, Bessel's correction)",
      "- Returns NULL if all values are NULL or group has fewer than 2 values",
      "1.2909944487358056E0", "1.2909944487358056", 9, "Sample standard deviation");
}
FunctionConfig stddev_samp_function() {
  return dispersion_function("STDDEV_SAMP");
}
OperatorConfig var_pop_operator() {
  return dispersion_operator("VAR_POP", 300,
                             "Returns the population variance of the values in the group.",
                             "- Computes the population variance (divides by N)",
                             "- Returns NULL if all values are NULL or group is empty", "1.25E0",
                             "1.25", 5, "Population variance");
}
FunctionConfig var_pop_function() {
  return dispersion_function("VAR_POP");
}
OperatorConfig var_samp_operator() {
  return dispersion_operator(
      "VAR_SAMP", 400, "Returns the sample variance of the values in the group.",
      "- Computes the sample variance (divides by N-1, Bessel's correction)",
      "- Returns NULL if all values are NULL or group has fewer than 2 values",
      "1.6666666666666667E0", "1.6666666666666667", 9, "Sample variance");
}
FunctionConfig var_samp_function() {
  return dispersion_function("VAR_SAMP");
}

// --- Two-argument statistics ------------------------------------------------------------------

namespace {

// Three notes for the pair aggregates. The first two go together for correlation, covariance and
// R²; slope and intercept take kZeroVar in place of kFewPairs, because both divide by the variance
// of x and so have a second way to become NULL.
const std::string kPairsNote =
    "- NULL values in either expression are excluded from the calculation";
const std::string kFewPairs = "- Returns NULL if fewer than 2 non-NULL pairs exist";
const std::string kZeroVar =
    "- Returns NULL if VAR_POP(x) is zero or fewer than 2 non-NULL pairs exist";

// All pair aggregates share the data x = 1, 2, 3 and y = 2, 4, 6, that is y = 2x. The products of
// the deviations add up to 2 + 0 + 2 = 4, so COVAR_POP is 4 / 3 and COVAR_SAMP 4 / 2. The variance
// of x is 2 / 3, so the slope is 2 and the intercept 4 - 2 * 2 = 0. CORR and REGR_R2 are 1.
OperatorConfig two_arg_operator(std::string_view keyword, std::int64_t order,
                                std::string description, std::string notes_text, const char* quelm,
                                const char* out, std::int64_t precision, std::string note) {
  // The call is written with y before x. For the regressions that order matters: swapped, the
  // slope of the same data would be 0.5.
  return make_operator({keyword, Cat::GROUP_BY__STATISTICAL, order, std::move(description),
                        std::move(notes_text), Diagram::TWO_ARGS},
                       Examples()
                           .ex("ZIP(ARRAY[1, 2, 3] AS x, ARRAY[2, 4, 6] AS y).TRANSFORM(SELECT " +
                                   std::string(keyword) + "(y, x)).UNWRAP_ONE()",
                               quelm, out, std::move(note), DT::DOUBLE, precision)
                           .done());
}

FunctionConfig two_arg_function(std::string_view keyword) {
  // The positions put expr_y first, like the call in the examples and the argument text in
  // kPairArgs.
  return make_function(keyword, Cat::GROUP_BY__STATISTICAL, {"expr_y", "expr_x"}, std::nullopt,
                       {"expr_y", "expr_x", "group_by", "where"}, {FULL, FULL, FULL, FULL});
}

// The argument list that the pair templates share, y before x. Correlation and covariance are
// symmetric and would not show a swap; the regression aggregates would.
const std::string kPairArgs = "{{ jterm(p('expr_y')) }}, {{ jterm(p('expr_x')) }}";

// DuckDB refuses a correlation or regression of floats that is not finite (a NaN or an infinity
// in a pair) where it is NaN. The pair times zero is 0 for two finite values, NaN for any other
// pair and NULL where either is NULL: the aggregates take the pairs where it is finite, and where
// its sum is NaN the result is NaN, or NULL where the pairs give none (fewer than two, or x
// without variance).
const std::string kPairProbe = "({{ jterm(p('expr_y')) }}) * 0 + ({{ jterm(p('expr_x')) }}) * 0";
// The request's own condition and the test for finite pairs share a single FILTER. The condition
// is parenthesised, because in a OR b AND isfinite(...) the AND would bind to b alone. A pair with
// a NULL gives a NULL probe, which a FILTER does not accept, so such pairs drop out too.
const std::string kFinitePairs = "FILTER (WHERE {% if ne(p('where')) %}({{ jterm(p('where')) }}) "
                                 "AND {% endif %}isfinite(" +
                                 kPairProbe + ")) ";
// True when there is nothing to fit: fewer than two pairs, or x the same in all of them.
// COVAR_POP(x, x) is the variance of x. It reads x alone, so the filter has to leave out the rows
// whose y is NULL, or an x without a partner could supply variance that the pairs do not have.
const std::string kNoPairsWithoutVariance =
    "REGR_COUNT(" + kPairArgs + ") " + _AGG_WHERE +
    " < 2 OR COVAR_POP({{ jterm(p('expr_x')) }}, {{ jterm(p('expr_x')) }}) FILTER (WHERE {% if "
    "ne(p('where')) %}({{ jterm(p('where')) }}) AND {% endif %}({{ jterm(p('expr_y')) }}) IS NOT "
    "NULL) = 0";
// Wraps an aggregate over the finite pairs, given as `value`, with the decision on the others. The
// probe is summed over all rows the request's filter admits, and one NaN makes the sum NaN: probes
// 0, 0 and NaN give NaN, so the result is NaN. If the sum is 0, or NULL because no pair exists,
// the CASE falls to the ELSE and `value` is used.
std::string nan_of_pairs(const std::string& value, bool none_without_variance) {
  const std::string nan = "CAST('NaN' AS DOUBLE)";
  // The flag adds the test for NULL inside the NaN branch. With it, the pairs (1, NaN) and (1, 2)
  // of a constant x give NULL and not NaN, since no line can be fitted. CORR passes false, as it
  // tests the number of pairs outside and lets a missing variance be NaN.
  return "CASE WHEN isnan(SUM(" + kPairProbe + ") " + _AGG_WHERE + ") THEN " +
         (none_without_variance
              ? "CASE WHEN " + kNoPairsWithoutVariance + " THEN NULL ELSE " + nan + " END"
              : nan) +
         " ELSE " + value + " END";
}

// The DuckDB template of the finite pairs where a value is a float, the plain one otherwise.
std::string duckdb_float_pairs(const std::string& finite, const std::string& plain) {
  // The choice is made while the template is rendered, from the types of the arguments, so the SQL
  // contains one of the two forms. A single float argument is enough for the longer form: a pair
  // is not finite as soon as one of its values is not. Integers and DECIMALs have neither NaN nor
  // infinity and need no probe.
  return "{% if gto(p('expr_y')).is_xxxfloat() or gto(p('expr_x')).is_xxxfloat() %}" + finite +
         "{% else %}" + plain + "{% endif %}";
}

// The float pairs on DuckDB write each value into the filter of the aggregates and into the sum.
void declare_float_pair_writes(FunctionConfig& f, int times) {
  // Appends, so it can follow other entries. The count for the two values comes from the caller,
  // as it depends on the aggregate, and applies to y and x alike even where one is written less
  // often. The count for the filter is the same for all callers.
  for (const char* param : {"expr_y", "expr_x"})
    f.argument_writes.push_back({.param = param,
                                 .times = times,
                                 .languages = {LanguageEnum::DUCKDB},
                                 .types = {DT::DOUBLE, DT::FLOAT}});
  f.argument_writes.push_back({.param = "where",
                               .times = 6,
                               .languages = {LanguageEnum::DUCKDB},
                               .types = {DT::DOUBLE, DT::FLOAT}});
}

// BigQuery has no FILTER clause: a value the condition leaves out is NULL. The regression
// aggregates leave out a pair with a NULL, so the variance and the averages of their derivations
// take a value as NULL where its partner is.
std::string bigquery_guarded(std::string_view value) {
  // A row for which the condition is false or NULL yields NULL, and the aggregates pass over it,
  // which has the effect of a FILTER. The value stands twice in the template, but one branch is
  // rendered, so the SQL holds it once.
  return "{% if ne(p('where')) %}IF({{ jterm(p('where')) }}, " + std::string(value) +
         ", NULL){% else %}" + std::string(value) + "{% endif %}";
}
// y is NULL wherever x is. For x = NULL and y = 5 the 5 must not enter AVG(y), because the slope
// used beside that average has never seen the row.
const std::string kBigQueryY =
    bigquery_guarded("IF({{ jterm(p('expr_x')) }} IS NULL, NULL, {{ jterm(p('expr_y')) }})");
// The same for x. VAR_POP and AVG read a single column and could not notice a missing y by
// themselves.
const std::string kBigQueryX =
    bigquery_guarded("IF({{ jterm(p('expr_y')) }} IS NULL, NULL, {{ jterm(p('expr_x')) }})");
// The serving runtime has no FILTER clause either: the pair is taken as BigQuery's values.
const std::string kDataFusionPair = bigquery_guarded("{{ jterm(p('expr_y')) }}") + ", " +
                                    bigquery_guarded("{{ jterm(p('expr_x')) }}");
// NULLIF turns a variance of zero into NULL, and so the quotient into NULL; BigQuery's division
// raises an error for a zero divisor. On the example data it is (4 / 3) / (2 / 3) = 2.
const std::string kBigQuerySlope =
    "COVAR_POP(" + kBigQueryY + ", " + kBigQueryX + ") / NULLIF(VAR_POP(" + kBigQueryX + "), 0)";

// Builds the regression records. The BigQuery text is required, as each aggregate is derived there
// in its own way; the DuckDB text may be given and is otherwise composed here; Trino and the
// serving runtime start from the generated templates, which two of the callers then replace in
// part.
FunctionConfig regr_function(std::string_view keyword, std::string bigquery,
                             std::optional<std::string> duckdb = std::nullopt) {
  FunctionConfig f = two_arg_function(keyword);
  const std::string name = f.name;
  // The default DuckDB form has two versions: for floats the aggregate over the finite pairs
  // inside the NaN decision, for other types the generated template. The first needs its own CAST
  // to the result type, while the second is used just as it was generated.
  if (!duckdb)
    duckdb = duckdb_float_pairs(
        "CAST(" + nan_of_pairs(std::string(keyword) + "(" + kPairArgs + ") " + kFinitePairs, true) +
            " AS {{ gt(identifier) }})",
        generate_aggregation_templates(name, LanguageEnum::DUCKDB));
  // Eight is what x reaches in REGR_SLOPE, the longest of the DuckDB forms: one read in the probe,
  // three in the test for pairs without variance, and two in each of the two filtered aggregates,
  // 1 + 3 + 2 * 2. The other regressions hold one filtered aggregate and stay below it.
  declare_float_pair_writes(f, 8);
  // The assignment replaces all the templates make_function had generated, so a dialect missing
  // from this list would have none. The callers find their entry by its language and not by its
  // place in the list.
  f.templates = {
      {LanguageEnum::TRINO, generate_aggregation_templates(name, LanguageEnum::TRINO)},
      {LanguageEnum::DUCKDB, std::move(*duckdb)},
      {LanguageEnum::DATAFUSION, generate_aggregation_templates(name, LanguageEnum::DATAFUSION)},
      {LanguageEnum::BIGQUERY, std::move(bigquery)}};
  f.sqlglot_builder = sqlg::sqlglot_builder(name, _make_regr_sqlglot_builder(name));
  return f;
}

} // namespace

OperatorConfig corr_operator() {
  return two_arg_operator(
      "CORR", 500, "Returns the Pearson correlation coefficient between two expressions.",
      notes({"- Returns a value between -1 (perfect negative correlation) and 1 (perfect positive "
             "correlation)",
             kPairsNote, kFewPairs}),
      "1.0E0", "1.0", 5, "Pearson correlation on a perfect linear pair");
}
FunctionConfig corr_function() {
  // Starts from the ordinary pair record and rewrites the templates for three engines in place.
  // BigQuery's text is left as generated; it is the behaviour the others are brought in line with
  // for fewer than two pairs.
  FunctionConfig f = two_arg_function("CORR");
  // DuckDB's CORR of a single pair is NaN: it is NULL below two pairs, as BigQuery's is.
  auto below_two_pairs = [](const std::string& corr) {
    // The number of pairs is tested outside everything else, so one pair that holds a NaN is NULL
    // and not NaN. REGR_COUNT counts the rows where both values are present, which is the number
    // needed here; COUNT of one of them would include values without a partner.
    return "CAST(CASE WHEN REGR_COUNT(" + kPairArgs + ") " + _AGG_WHERE + " < 2 THEN NULL ELSE " +
           corr + " END AS {{ gt(identifier) }})";
  };
  // On Trino the pairs are counted as COUNT of y where x is present. From two pairs on, a NULL
  // from CORR can then mean just that the result is no finite number, and COALESCE turns it into
  // NaN: three pairs with a constant x give NaN, one pair gives NULL.
  for (auto& t : f.templates) {
    if (t.language == LanguageEnum::DUCKDB)
      t.text = duckdb_float_pairs(
          below_two_pairs(nan_of_pairs("CORR(" + kPairArgs + ") " + kFinitePairs, false)),
          below_two_pairs("CORR(" + kPairArgs + ") " + _AGG_WHERE));
    // Trino's CORR is NULL where it is no finite number (x or y without variance, a NaN or an
    // infinity in a pair): from two pairs on, that is DuckDB's NaN.
    if (t.language == LanguageEnum::TRINO)
      t.text = "CAST(CASE WHEN COUNT(IF({{ jterm(p('expr_x')) }} IS NULL, NULL, {{ "
               "jterm(p('expr_y')) }})) " +
               _AGG_WHERE + " < 2 THEN NULL ELSE COALESCE(CORR(" + kPairArgs + ") " + _AGG_WHERE +
               ", CAST('NaN' AS DOUBLE)) END AS {{ gt(identifier) }})";
    // The serving runtime's releases differ on a single pair (NaN or NULL): NULL below two pairs.
    if (t.language == LanguageEnum::DATAFUSION)
      t.text = "CAST(CASE WHEN REGR_COUNT(" + kDataFusionPair + ") < 2 THEN NULL ELSE CORR(" +
               kDataFusionPair + ") END AS {{ gt(identifier) }})";
  }
  // Four reads of each value: in REGR_COUNT, in the summed probe, as an argument of CORR and in
  // the filter for finite pairs.
  declare_float_pair_writes(f, 4);
  // The generic builder from two_arg_function is replaced too, so the syntax tree goes through a
  // builder made for CORR, as the text goes through templates made for it.
  f.sqlglot_builder = sqlg::sqlglot_builder(f.name, _make_corr_sqlglot_builder(f.name));
  return f;
}
OperatorConfig covar_pop_operator() {
  return two_arg_operator(
      "COVAR_POP", 600, "Returns the population covariance between two expressions.",
      notes({"- Computes the population covariance (divides by N)", kPairsNote, kFewPairs}),
      "1.3333333333333333E0", "1.3333333333333333", 9, "Population covariance");
}
FunctionConfig covar_pop_function() {
  // The covariances need nothing beyond the shared pair record: they use the generated templates
  // and declare no repeated reads.
  return two_arg_function("COVAR_POP");
}
OperatorConfig covar_samp_operator() {
  return two_arg_operator(
      "COVAR_SAMP", 700, "Returns the sample covariance between two expressions.",
      notes({"- Computes the sample covariance (divides by N-1, Bessel's correction)", kPairsNote,
             kFewPairs}),
      "2.0E0", "2.0", 5, "Sample covariance");
}
FunctionConfig covar_samp_function() {
  return two_arg_function("COVAR_SAMP");
}
OperatorConfig regr_slope_operator() {
  // The slope is COVAR_POP over VAR_POP, which is the formula the BigQuery form writes out; the
  // other engines call their own REGR_SLOPE behind a test for zero variance.
  return two_arg_operator(
      "REGR_SLOPE", 800, "Returns the slope of the linear regression line fitted to (x, y) pairs.",
      notes({"- Equivalent to COVAR_POP(y, x) / VAR_POP(x)", kPairsNote, kZeroVar}), "2.0E0", "2.0",
      5, "Regression slope for y = 2x");
}
FunctionConfig regr_slope_function() {
  // DuckDB's REGR_SLOPE divides by a zero variance of x (NaN for one pair or a constant x): the
  // slope is NULL there, as BigQuery's derivation gives.
  auto slope = [](const std::string& filter) {
    // The filter is a parameter because the test and the slope must look at the same pairs: the
    // finite ones in the float form, those of the request's condition in the plain form. REGR_SXX
    // is zero for one pair and for a constant x alike, so one test covers both.
    return "CASE WHEN REGR_SXX(" + kPairArgs + ") " + filter + " = 0 THEN NULL ELSE REGR_SLOPE(" +
           kPairArgs + ") " + filter + " END";
  };
  // Passes its own DuckDB text, so the default in regr_function is not used. Both versions call
  // the same lambda, the first with the filter for finite pairs and inside the NaN decision, the
  // second with the plain filter.
  FunctionConfig f =
      regr_function("REGR_SLOPE", "CAST(" + kBigQuerySlope + " AS {{ gt(identifier) }})",
                    duckdb_float_pairs("CAST(" + nan_of_pairs(slope(kFinitePairs), true) +
                                           " AS {{ gt(identifier) }})",
                                       "CAST(" + slope(_AGG_WHERE) + " AS {{ gt(identifier) }})"));
  // Nor on the serving runtime, whatever its release divides the zero variance into.
  for (auto& t : f.templates)
    if (t.language == LanguageEnum::DATAFUSION)
      t.text = "CAST(CASE WHEN REGR_SXX(" + kDataFusionPair + ") = 0 THEN NULL ELSE REGR_SLOPE(" +
               kDataFusionPair + ") END AS {{ gt(identifier) }})";
  // For the serving runtime the loop before this replaced the generated text. The pair there
  // already holds the condition, so neither call needs a FILTER.
  return f;
}
OperatorConfig regr_intercept_operator() {
  return two_arg_operator(
      "REGR_INTERCEPT", 900,
      "Returns the y-intercept of the linear regression line fitted to (x, y) pairs.",
      notes({"- Equivalent to AVG(y) - REGR_SLOPE(y, x) * AVG(x)", kPairsNote, kZeroVar}), "0.0E0",
      "0.0", 5, "Regression intercept for y = 2x through the origin");
}
FunctionConfig regr_intercept_function() {
  // BigQuery's form is built from the slope: AVG(y) - slope * AVG(x), which is 4 - 2 * 2 = 0 on
  // the example data. Where the slope is NULL for want of variance, the whole expression is NULL
  // too. The averages use the guarded values, so they cover exactly the pairs the slope was taken
  // from.
  return regr_function("REGR_INTERCEPT", "CAST(AVG(" + kBigQueryY + ") - (" + kBigQuerySlope +
                                             ") * AVG(" + kBigQueryX +
                                             ") AS {{ gt(identifier) }})");
}
OperatorConfig regr_r2_operator() {
  return two_arg_operator(
      "REGR_R2", 1000,
      "Returns the coefficient of determination (R\u00b2) of the linear regression.",
      notes({"- Equivalent to POWER(CORR(y, x), 2)",
             "- Returns a value between 0 (no fit) and 1 (perfect fit)", kPairsNote, kFewPairs}),
      "1.0E0", "1.0", 5, "Coefficient of determination for a perfect linear fit");
}
// R² as DuckDB gives it: NULL for a constant x (no line is fitted), 1 for a constant y over a
// varying x (the horizontal line fits every pair), the square of CORR otherwise, where CORR alone
// is NaN for either. `y` and `x` are the paired values (NULL where the partner is), `filter` the
// FILTER clause of a dialect that has one.
std::string r2_template(const std::string& y, const std::string& x, const std::string& filter) {
  // The order of the tests matters: with x and y both constant the first one answers, and the
  // result is NULL, not 1. The filter is put directly behind each closing parenthesis, so a caller
  // that passes one must begin it with a space.
  return "CAST(CASE WHEN VAR_POP(" + x + ")" + filter + " = 0 THEN NULL WHEN VAR_POP(" + y + ")" +
         filter + " = 0 THEN 1 ELSE POWER(CORR(" + y + ", " + x + ")" + filter +
         ", 2) END AS {{ gt(identifier) }})";
}

FunctionConfig regr_r2_function() {
  // The filter is empty for BigQuery, as the condition is already inside kBigQueryY and
  // kBigQueryX. The Trino text below takes the same pairs without the condition and passes the
  // FILTER clause instead; using both would apply the condition twice.
  FunctionConfig f = regr_function("REGR_R2", r2_template(kBigQueryY, kBigQueryX, ""));
  // Trino has no REGR_R2.
  for (auto& t : f.templates)
    if (t.language == LanguageEnum::TRINO)
      t.text = r2_template("IF({{ jterm(p('expr_x')) }} IS NULL, NULL, {{ jterm(p('expr_y')) }})",
                           "IF({{ jterm(p('expr_y')) }} IS NULL, NULL, {{ jterm(p('expr_x')) }})",
                           " " + _AGG_WHERE);
  return f;
}

// --- APPROX_PERCENTILE ------------------------------------------------------------------------

OperatorConfig approx_percentile_operator() {
  // Five values have an exact middle element, so 0.5 gives 3 whether an engine interpolates or
  // picks an element.
  return make_operator(
      {"APPROX_PERCENTILE", Cat::GROUP_BY__STATISTICAL, 1100,
       "Returns the approximate value at the given percentile.",
       notes({"- Uses approximate algorithms for efficient computation on large datasets",
              "- Percentile must be between 0.0 and 1.0 (e.g. 0.5 for median)",
              "- NULL values are excluded from the calculation",
              "- Returns NULL if all values are NULL or group is empty"}),
       Diagram::APPROX_PERCENTILE},
      Examples()
          .ex(zip1("1, 2, 3, 4, 5", "APPROX_PERCENTILE(value, 0.5)"), "3", "3",
              "Approximate median (0.5 quantile)", DT::BIGINT)
          .done());
}
FunctionConfig approx_percentile_function() {
  // The argument text shared by DuckDB and Trino, which differ in the name of the function alone.
  // The other two engines have no FILTER here, so their templates fold the condition into the
  // value.
  const std::string p = "{{ jterm(p('expr')) }}, CAST({{ jterm(p('percentile')) }} AS FLOAT)";
  // BigQuery's APPROX_QUANTILES(value, 100) returns 101 boundaries, from the minimum at offset 0
  // to the maximum at offset 100, and the percentile picks one of them: 0.5 * 100 gives offset 50.
  // The cast to INT64 rounds, so 0.123 reads offset 12, and finer steps than one percent are not
  // told apart.
  return FunctionConfig{
      .name = "AGG_APPROX_PERCENTILE",
      .category = Cat::GROUP_BY__STATISTICAL,
      .templates =
          {{LanguageEnum::DUCKDB,
            "CAST(APPROX_QUANTILE(" + p + ") " + _AGG_WHERE + " AS {{ gt(identifier) }})"},
           {LanguageEnum::TRINO,
            "CAST(APPROX_PERCENTILE(" + p + ") " + _AGG_WHERE + " AS {{ gt(identifier) }})"},
           {LanguageEnum::DATAFUSION,
            "CAST(APPROX_PERCENTILE_CONT({% if ne(p('where')) %}IF({{ jterm(p('where')) }}, {{ "
            "jterm(p('expr')) }}, NULL){% else %}{{ jterm(p('expr')) }}{% endif %}, {{ "
            "jterm(p('percentile')) }}) AS {{ gt(identifier) }})"},
           {LanguageEnum::BIGQUERY,
            "CAST(APPROX_QUANTILES({% if ne(p('where')) %}IF({{ jterm(p('where')) }}, {{ "
            "jterm(p('expr')) }}, NULL){% else %}{{ jterm(p('expr')) }}{% endif %}, 100)"
            "[OFFSET(CAST({{ jterm(p('percentile')) }} * 100 AS INT64))] AS {{ "
            "gt(identifier) }})"}},
      .positions = std::vector<std::string>{"expr", "percentile", "group_by", "where"},
      .eval_strategy = std::vector<EvalStrategyEnum>{FULL, FULL, FULL, FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_approx_percentile", &_sqlg_approx_percentile),
      .formatting_function =
          format::format_aggregation("APPROX_PERCENTILE", {"expr", "percentile"}),
      .has_operator_form = true,
      .doc = function_doc(),
  };
}

// --- Dialect-limited aggregates ---------------------------------------------------------------

namespace {

// Ends a "CAST(" that the caller has opened: it supplies the result type and the closing
// parenthesis. Each text that finishes with it must begin the cast itself.
const std::string kCastTail = " AS {{ gt(identifier) }})";

OperatorConfig duck_operator(std::string_view keyword, Cat category, std::int64_t order,
                             std::string description, std::string further, Diagram diagram,
                             value::Value examples) {
  // The particular notes are appended to the common ones without a separator, so a non-empty
  // `further` has to begin with a line break. The link to the function record is always set here.
  return make_operator({keyword, category, order, std::move(description),
                        _DUCK_ONLY_AGG_NOTES + further, diagram, true},
                       std::move(examples));
}

FunctionConfig duck_function(std::string_view keyword, Cat category, std::string duck_sql,
                             value::Value builder, value::Value formatter,
                             std::vector<std::string> positions,
                             std::vector<EvalStrategyEnum> strategies) {
  // The function record names its operator in linked_operators, as duck_operator names the
  // function, so the two records point at each other. Both derive the names from the keyword and
  // must be given the same one.
  const std::string name = "AGG_" + std::string(keyword);
  // The templates start with the text for DuckDB; the records that support more engines get
  // further entries through with_other_dialects. The builder and the formatter come from the
  // caller, because the quantiles, the median and STRING_AGG do not share one.
  return FunctionConfig{
      .name = name,
      .category = category,
      .templates = _duckdb_only_agg_templates(std::move(duck_sql)),
      .positions = std::move(positions),
      .eval_strategy = std::move(strategies),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = std::move(builder),
      .formatting_function = std::move(formatter),
      .has_operator_form = true,
      .linked_operators = {name + "_OP"},
      .doc = function_doc(),
  };
}

FunctionConfig duck_single(std::string_view keyword, Cat category, std::string_view sql_name) {
  // The keyword names the record and the formatted call, while sql_name is what DuckDB is asked to
  // run. For BIT_AND that is CAST(bit_and(value) with the filter and the result type after it.
  const std::string name = "AGG_" + std::string(keyword);
  return duck_function(keyword, category,
                       "CAST(" + std::string(sql_name) + "({{ jterm(p('expr')) }}) " + _AGG_WHERE +
                           kCastTail,
                       sqlg::sqlglot_builder(name, _make_aggregation_sqlglot_builder(name)),
                       format::format_aggregation(std::string(keyword), {"expr"}),
                       {"expr", "group_by", "where"}, {FULL, FULL, FULL});
}

// The value a quantile reads: DuckDB interpolates DECIMALs at their own scale (1.87 between 1.25
// and 2.50), so the continuous quantile, a DOUBLE, reads their DOUBLEs.
std::string quantile_value(std::string_view keyword, const std::string& value) {
  // The discrete quantile returns one of the values and must keep their type, so it is left alone.
  // For the continuous one the midpoint of 1.25 and 2.50 is 1.875, which a DECIMAL of scale 2
  // cannot hold; reading DOUBLEs first avoids the loss, where a cast of the finished result would
  // come too late.
  if (keyword != "QUANTILE_CONT")
    return value;
  return "{% if gto(p('expr')).is_decimal() %}CAST(" + value + " AS DOUBLE){% else %}" + value +
         "{% endif %}";
}

FunctionConfig duck_quantile(std::string_view keyword, std::string duck_name) {
  // The quantile itself is always cast to DOUBLE, while the value is cast for DECIMALs under the
  // continuous form alone.
  const std::string q = quantile_value(keyword, "{{ jterm(p('expr')) }}") +
                        ", CAST({{ jterm(p('quantile')) }} AS DOUBLE)";
  // The DuckDB function name goes both into the text template and into the tree builder, so both
  // emitters call the same function.
  return duck_function(keyword, Cat::GROUP_BY__STATISTICAL,
                       "CAST(" + duck_name + "(" + q + ") " + _AGG_WHERE + kCastTail,
                       sqlg::sqlglot_builder("AGG_" + std::string(keyword),
                                             _make_quantile_sqlglot_builder(duck_name)),
                       format::format_aggregation(std::string(keyword), {"expr", "quantile"}),
                       {"expr", "quantile", "group_by", "where"}, {FULL, FULL, FULL, FULL});
}

// The caller closes the bracket and names the column: zip_group("2, 3, 4] AS v", "PRODUCT(v)")
// completes ARRAY[2, 3, 4] AS v. The group column has three rows, so the values should be three as
// well.
std::string zip_group(std::string_view values, std::string_view select) {
  return "ZIP(ARRAY[1, 1, 1] AS g, ARRAY[" + std::string(values) + ").TRANSFORM(SELECT " +
         std::string(select) + " GROUP BY g).UNWRAP_ONE()";
}

// One pair of numbers tells the three bitwise aggregates apart: 3 is 011 and 5 is 101 in binary,
// so AND gives 001 = 1, OR gives 111 = 7 and XOR gives 110 = 6.
std::string zip_bits(std::string_view function) {
  return "ZIP(ARRAY[1, 1] AS g, ARRAY[3, 5] AS x).TRANSFORM(SELECT " + std::string(function) +
         "(x) GROUP BY g).UNWRAP_ONE()";
}

// Begins with a line break because duck_operator appends it straight to the common notes.
const std::string kIntegerNote = "\n- Argument type must be an integer type";

// The forms the syntax tree writes for these aggregates on the other back ends, as templates, so
// that both emitters compile the same requests: Trino filters with a FILTER clause; the serving
// runtime has none and reads the value only where the condition holds; BigQuery refuses with the
// aggregate's coded error and text.
const std::string kValue = "{{ jterm(p('expr')) }}";
// A row that fails the condition reads as NULL, and the aggregates that receive it pass over
// NULLs. Every template for the serving runtime built from these helpers has to use this text and
// not kValue, or the request's filter would be lost without an error.
const std::string kServingValue = "{% if ne(p('where')) %}CASE WHEN {{ jterm(p('where')) }} THEN "
                                  "{{ jterm(p('expr')) }} ELSE NULL END{% else %}{{ "
                                  "jterm(p('expr')) }}{% endif %}";
const std::string kQuantile = "CAST({{ jterm(p('quantile')) }} AS DOUBLE)";

// Takes a complete call without its filter. The FILTER clause has to follow the call directly and
// stay inside the cast, which is why it is added here and not by the callers.
std::string trino_call(const std::string& call) {
  return "CAST(" + call + " " + _AGG_WHERE + kCastTail;
}
// Adds no filter, so the call handed in must already read kServingValue.
std::string serving_call(const std::string& call) {
  return "CAST(" + call + kCastTail;
}
// The template raises the error when it is rendered, so the record can be built and listed, and a
// request fails only once it is compiled for BigQuery. Code and message are placed between single
// quotes, so neither may contain one.
std::string bigquery_refusal(const std::string& code, const std::string& message) {
  return "{{ raise_user_exception('" + code + "', '" + message + "') }}";
}
// "<NAME>() is only available on DuckDB, Trino, and DataFusion; got BIGQUERY."
std::string only_elsewhere(const std::string& code, std::string_view keyword) {
  return bigquery_refusal(code, std::string(keyword) +
                                    "() is only available on DuckDB, Trino, and DataFusion; got "
                                    "BIGQUERY.");
}

FunctionConfig with_other_dialects(FunctionConfig f, std::string trino, std::string serving,
                                   std::string bigquery) {
  // The entries are appended, which leaves the DuckDB text at the front of the list. The record is
  // taken by value and returned, so callers move theirs in and use the result.
  f.templates.push_back({LanguageEnum::TRINO, std::move(trino)});
  f.templates.push_back({LanguageEnum::DATAFUSION, std::move(serving)});
  f.templates.push_back({LanguageEnum::BIGQUERY, std::move(bigquery)});
  return f;
}

// MEDIAN and the bitwise aggregates: one call of one value on Trino and the serving runtime.
FunctionConfig duck_single_elsewhere(std::string_view keyword, Cat category,
                                     std::string_view duck_name, std::string_view trino_name,
                                     std::string_view serving_name) {
  // The three names are separate because the engines spell the same aggregate differently: BIT_AND
  // is bit_and on DuckDB and the serving runtime and bitwise_and_agg on Trino. Only the Trino call
  // gets the FILTER clause, the serving one reads the guarded value.
  return with_other_dialects(duck_single(keyword, category, duck_name),
                             trino_call(std::string(trino_name) + "(" + kValue + ")"),
                             serving_call(std::string(serving_name) + "(" + kServingValue + ")"),
                             only_elsewhere("AGGREGATE-NOT-SUPPORTED-DIALECT", keyword));
}

// The serving runtime has approximate percentiles only; Trino's exact ones are read from the
// sorted values.
FunctionConfig duck_quantile_elsewhere(std::string_view keyword, std::string duck_name) {
  // The flag is passed to both Trino helpers, the one that prepares the values and the one that
  // reads the quantile from them. They have to agree, since the first decides what is collected
  // and the second how it is interpreted.
  const bool continuous = keyword == "QUANTILE_CONT";
  // The text that collects the group into an array under the request's filter. It is handed as a
  // whole to the quantile template, which works on the array and not on the rows.
  const std::string values =
      "ARRAY_AGG(" +
      trino_quantile_value_template("gto(p('expr'))", quantile_value(keyword, kValue), continuous) +
      ") " + _AGG_WHERE;
  // On the serving runtime both quantiles become the same approximate call, differing in the cast
  // of DECIMALs alone. BigQuery is refused with a code and wording of their own, not with those of
  // only_elsewhere.
  return with_other_dialects(
      duck_quantile(keyword, std::move(duck_name)),
      "CAST(" + trino_exact_quantile_template("gto(p('expr'))", values, kQuantile, continuous) +
          kCastTail,
      serving_call("approx_percentile_cont(" + quantile_value(keyword, kServingValue) + ", " +
                   kQuantile + ")"),
      bigquery_refusal("QUANTILE-NOT-SUPPORTED-DIALECT",
                       std::string(keyword) + "() is not available for SQL dialect BIGQUERY."));
}

} // namespace

OperatorConfig aggregate_product_operator() {
  // 2 * 3 * 4 is 24; no value is 0 or 1, so each of them affects the result.
  return duck_operator("PRODUCT", Cat::GROUP_BY__NUMERIC, 1150,
                       "Returns the product of the numeric values in the group.", "",
                       Diagram::SINGLE,
                       Examples()
                           .ex(zip_group("2, 3, 4] AS v", "PRODUCT(v)"), "24", "24",
                               "Product over one group", DT::BIGINT)
                           .done());
}
OperatorConfig aggregate_median_operator() {
  // The values 1, 2 and 9 are uneven on purpose: their median is 2 and their mean 4, so the
  // example would expose an average in place of a median.
  return duck_operator("MEDIAN", Cat::GROUP_BY__STATISTICAL, 1160,
                       "Returns the median of the values in the group as DOUBLE.", "",
                       Diagram::SINGLE,
                       Examples()
                           .ex(zip_group("1e0, 2e0, 9e0] AS x", "MEDIAN(x)"), "2e0", "2.0",
                               "Median over one group", DT::DOUBLE, 5)
                           .done());
}
OperatorConfig aggregate_quantile_cont_operator() {
  // The DATE and TIMESTAMP examples use evenly spaced values whose 0.5 quantile is the middle one,
  // with no interpolated fraction to round. They carry both skip tags, while the DOUBLE example
  // runs everywhere.
  return duck_operator(
      "QUANTILE_CONT", Cat::GROUP_BY__STATISTICAL, 1170,
      "Returns the continuous quantile of the group at the given probability in (0, 1); result "
      "type is DOUBLE for numeric inputs and matches the expression type for DATE or TIMESTAMP.",
      "\n- quantile uses DOUBLE (for example 0.5e0 for the median along the continuous "
      "definition)",
      Diagram::QUANTILE,
      Examples()
          .ex(zip_group("1e0, 2e0, 3e0] AS x", "QUANTILE_CONT(x, 0.5e0)"), "2e0", "2.0",
              "Continuous 0.5 quantile over one group", DT::DOUBLE, 5)
          .ex("ZIP(ARRAY[DATE '2024-01-01', DATE '2024-01-02', DATE '2024-01-03'] AS "
              "d).TRANSFORM(SELECT QUANTILE_CONT(d, 0.5e0)).UNWRAP_ONE()",
              "DATE '2024-01-02'", "2024-01-02T00:00:00", "Continuous 0.5 quantile of DATE values",
              DT::DATE, std::nullopt, {kTrinoSkip, kServingSkip})
          .ex("ZIP(ARRAY[TIMESTAMP '2024-01-01 10:00:00', TIMESTAMP '2024-01-02 10:00:00', "
              "TIMESTAMP '2024-01-03 10:00:00'] AS t).TRANSFORM(SELECT QUANTILE_CONT(t, "
              "0.5e0)).UNWRAP_ONE()",
              "TIMESTAMP '2024-01-02 10:00:00'", "2024-01-02T10:00:00",
              "Continuous 0.5 quantile of TIMESTAMP values", DT::TIMESTAMP, std::nullopt,
              {kTrinoSkip, kServingSkip})
          .done());
}
OperatorConfig aggregate_quantile_disc_operator() {
  // Three values have a middle element, so the discrete and the continuous quantile agree on 2
  // here; with an even number of values the discrete one would still return a member of the group.
  return duck_operator(
      "QUANTILE_DISC", Cat::GROUP_BY__STATISTICAL, 1180,
      "Returns an element from the group at the given discrete quantile; result type matches the "
      "aggregated expression.",
      "\n- quantile uses DOUBLE (for example 0.5e0); discrete quantiles pick an actual value from "
      "the multiset",
      Diagram::QUANTILE,
      Examples()
          .ex(zip_group("1e0, 2e0, 3e0] AS x", "QUANTILE_DISC(x, 0.5e0)"), "2e0", "2.0",
              "Discrete 0.5 quantile over one group", DT::DOUBLE, 5)
          .done());
}
OperatorConfig aggregate_bit_agg_and_operator() {
  return duck_operator(
      "BIT_AND", Cat::GROUP_BY__NUMERIC, 1190,
      "Returns the bitwise AND of all integer values in the group.", kIntegerNote, Diagram::SINGLE,
      Examples()
          .ex(zip_bits("BIT_AND"), "1", "1", "Bitwise AND over one group", DT::BIGINT)
          .done());
}
OperatorConfig aggregate_bit_agg_or_operator() {
  return duck_operator(
      "BIT_OR", Cat::GROUP_BY__NUMERIC, 1200,
      "Returns the bitwise OR of all integer values in the group.", kIntegerNote, Diagram::SINGLE,
      Examples().ex(zip_bits("BIT_OR"), "7", "7", "Bitwise OR over one group", DT::BIGINT).done());
}
OperatorConfig aggregate_bit_agg_xor_operator() {
  return duck_operator(
      "BIT_XOR", Cat::GROUP_BY__NUMERIC, 1210,
      "Returns the bitwise XOR of all integer values in the group.", kIntegerNote, Diagram::SINGLE,
      Examples()
          .ex(zip_bits("BIT_XOR"), "6", "6", "Bitwise XOR over one group", DT::BIGINT)
          .done());
}
OperatorConfig aggregate_string_agg_operator() {
  // In the second example the input order is b, a and the keys are 2, 1, so sorting by the key
  // gives 'a|b'. Had the ORDER BY been ignored, the result would be 'b|a', which makes the example
  // a test of the ordering and not just of the delimiter.
  return duck_operator(
      "STRING_AGG", Cat::GROUP_BY__COLLECTION, 1220,
      "Concatenates string values in the group, separated by the given delimiter; optional inner "
      "ORDER BY controls concatenation order.",
      "\n- Inner ORDER BY uses the same shape as ARRAY_AGG(). LIMIT/OFFSET inside the parentheses "
      "are not supported; use ARRAY_AGG(expr ORDER BY ... LIMIT n).JOIN(delimiter) instead.",
      Diagram::STRING_AGG,
      Examples()
          .ex("ZIP(ARRAY[1, 1] AS g, ARRAY['a', 'b'] AS s).TRANSFORM(SELECT STRING_AGG(s, ', ' "
              "ORDER BY s) GROUP BY g).UNWRAP_ONE()",
              "'a, b'", "a, b", "Comma-separated concatenation over one group", DT::VARCHAR)
          .ex("ZIP(ARRAY[1, 1] AS g, ARRAY[2, 1] AS ord, ARRAY['b', 'a'] AS s).TRANSFORM(SELECT "
              "STRING_AGG(s, '|' ORDER BY ord) GROUP BY g).UNWRAP_ONE()",
              "'a|b'", "a|b", "Inner ORDER BY picks concatenation order before joining",
              DT::VARCHAR)
          .done());
}

FunctionConfig aggregate_product_function() {
  // Trino multiplies in a reduction whose initial state is 1 of the feature's type. The serving
  // runtime has no product: it is the exponential of the summed logarithms of the nonzero
  // magnitudes, negative for an odd number of negative values, times 0 when a zero is among the
  // values. So a zero gives 0 of the product's sign, and NaN beside an infinity or a NaN, as a
  // multiplication does; values that are all zeros still have a product, and no value none.
  // That is exact for no integer or DECIMAL, which are refused there.
  const std::string times = "(_tv_lp_a, _tv_lp_b) -> _tv_lp_a * _tv_lp_b";
  const std::string v = kServingValue;
  // 1 when the group has a zero and 0 when it has none. A NULL value falls to the ELSE and counts
  // as no zero.
  const std::string has_zero = "MAX(CASE WHEN " + v + " = 0 THEN 1 ELSE 0 END)";
  // For -2, 3 and -4 there are two negatives, so the sign is 1 - 2 * 0 = 1, and exp(ln 2 + ln 3 +
  // ln 4) is 24. NULLIF keeps zeros away from the logarithm. For zeros alone the sum is NULL, the
  // fallback is 1 - 1 = 0, exp gives 1 and the last factor 0. For no value at all the fallback is
  // NULL as well, and so is the product.
  const std::string product =
      "(1 - 2 * (SUM(CASE WHEN " + v +
      " < 0 THEN 1 ELSE 0 END) % 2)) * exp(COALESCE(SUM(ln(ABS(CAST(NULLIF(" + v +
      ", 0) AS DOUBLE)))), NULLIF(" + has_zero + ", 0) - 1)) * (1 - " + has_zero + ")";
  FunctionConfig f = duck_single("PRODUCT", Cat::GROUP_BY__NUMERIC, "product");
  // Relies on the DuckDB text being the first template. Integers are collected as HUGEINT and
  // multiplied by the integer template, while other types keep product(), whose text is read here
  // before it is overwritten.
  f.templates.front().text = "{% if gto(p('expr')).is_xxxint() %}CAST(" +
                             _duckdb_integer_product_template(
                                 "list(CAST({{ jterm(p('expr')) }} AS HUGEINT)) " + _AGG_WHERE) +
                             kCastTail + "{% else %}" + f.templates.front().text + "{% endif %}";
  // Must come after the change to the front template. Trino splits on integers in the same way as
  // DuckDB; the serving runtime raises for integers and DECIMALs, since a product rebuilt from
  // logarithms is a rounded DOUBLE, and computes floats alone.
  return with_other_dialects(
      std::move(f),
      "{% if gto(p('expr')).is_xxxint() %}CAST(" +
          _trino_integer_product_template("ARRAY_AGG(" + kValue + ") " + _AGG_WHERE) + kCastTail +
          "{% else %}" +
          trino_call("reduce_agg(" + kValue + ", CAST(1 AS {{ gt(identifier) }}), " + times + ", " +
                     times + ")") +
          "{% endif %}",
      "{% if gto(p('expr')).is_xxxint() or gto(p('expr')).is_decimal() "
      "%}" +
          bigquery_refusal("PRODUCT-NOT-SUPPORTED-DIALECT",
                           std::string(kServingExactProduct) + ".") +
          "{% else %}" + serving_call(product) + "{% endif %}",
      only_elsewhere("PRODUCT-NOT-SUPPORTED-DIALECT", "PRODUCT"));
}
FunctionConfig aggregate_median_function() {
  // The values are read as median_decimal_type reads them, the exact mean of a DECIMAL's two
  // middle values as its nearest DOUBLE.
  const std::string type = "gto(p('expr'))";
  // Opens a template condition without closing it: whoever uses this text has to write the else
  // and endif, as `either` and the Trino form do.
  const std::string decimal = "{% if " + median_reads_decimal_template(type) + " %}";
  // Ends a CAST opened just before the value, giving the type the median is to read. It contains
  // the closing parenthesis of that cast, so the callers add one more for the median call itself.
  const std::string read_as = " AS " + median_value_type_template(type) + ")";
  // Wraps one median text in the choice between DECIMAL and other types. A DECIMAL median is
  // turned into its nearest DOUBLE and others are used as they are; the outer cast to the result
  // type covers both branches. DuckDB and the serving runtime share it.
  const auto either = [&](const std::string& median) {
    return "CAST(" + decimal + nearest_double_text(median) + "{% else %}" + median + "{% endif %}" +
           kCastTail;
  };
  const std::string duck_median = "median(CAST(" + kValue + read_as + ") " + _AGG_WHERE;
  // Calls duck_function directly, as duck_single would write the bare value into the call and
  // leave no room for the cast to the reading type.
  FunctionConfig f = duck_function(
      "MEDIAN", Cat::GROUP_BY__STATISTICAL, either(duck_median),
      sqlg::sqlglot_builder("AGG_MEDIAN", _make_aggregation_sqlglot_builder("AGG_MEDIAN")),
      format::format_aggregation("MEDIAN", {"expr"}), {"expr", "group_by", "where"},
      {FULL, FULL, FULL});
  // Trino's median is computed from the collected array, so the cast is applied to each value on
  // its way in and the filter to the collection.
  const std::string values = "ARRAY_AGG(CAST(" + kValue + read_as + ") " + _AGG_WHERE;
  // The Trino text repeats the DECIMAL choice by hand, because its two branches start from
  // different median expressions, where `either` applies one expression to both.
  return with_other_dialects(
      std::move(f),
      "CAST(" + decimal + nearest_double_text(bigquery_form(trino_exact_decimal_median(), values)) +
          "{% else %}" + bigquery_form(kTrinoExactMedian, values) + "{% endif %}" + kCastTail,
      either("median(CAST(" + kServingValue + read_as + ")"),
      only_elsewhere("AGGREGATE-NOT-SUPPORTED-DIALECT", "MEDIAN"));
}
FunctionConfig aggregate_quantile_cont_function() {
  FunctionConfig f = duck_quantile_elsewhere("QUANTILE_CONT", "quantile_cont");
  // On DuckDB and the serving runtime the quantile must be known when the SQL is compiled, so its
  // strategy is overridden for those two. Trino keeps the strategy from the positions, since its
  // form computes the position in the array itself.
  f.eval_strategy_overrides = {
      {LanguageEnum::DUCKDB, {{"quantile", EvalStrategyEnum::COMPILE_TIME}}},
      {LanguageEnum::DATAFUSION, {{"quantile", EvalStrategyEnum::COMPILE_TIME}}}};
  return f;
}
FunctionConfig aggregate_quantile_disc_function() {
  return duck_quantile_elsewhere("QUANTILE_DISC", "quantile_disc");
}
FunctionConfig aggregate_bit_agg_and_function() {
  // The arguments after the category are the names on DuckDB, Trino and the serving runtime, in
  // that order.
  return duck_single_elsewhere("BIT_AND", Cat::GROUP_BY__NUMERIC, "bit_and", "bitwise_and_agg",
                               "bit_and");
}
FunctionConfig aggregate_bit_agg_or_function() {
  return duck_single_elsewhere("BIT_OR", Cat::GROUP_BY__NUMERIC, "bit_or", "bitwise_or_agg",
                               "bit_or");
}
FunctionConfig aggregate_bit_agg_xor_function() {
  return duck_single_elsewhere("BIT_XOR", Cat::GROUP_BY__NUMERIC, "bit_xor", "bitwise_xor_agg",
                               "bit_xor");
}
namespace {

// " ORDER BY k [DESC] [NULLS ...], ..." of the inner ordering (its constant keys left out), else
// `otherwise`; `nulls` the placement written where the request gives none (empty: the dialect's
// own).
std::string string_agg_order(std::string_view nulls, std::string_view otherwise = "") {
  // With an empty `nulls` the placement is written just when the request gives one. With "LAST",
  // ORDER BY k DESC becomes ORDER BY k DESC NULLS LAST, while a placement in the request still
  // wins. The word is put inside a quoted template string, so it has to be a plain keyword.
  const std::string placement =
      nulls.empty()
          ? "{{ ' NULLS ' + jterm(obnull) if ne(obnull) else '' }}"
          : "{{ ' NULLS ' + (jterm(obnull) if ne(obnull) else '" + std::string(nulls) + "') }}";
  // The text brings its own leading space, so it can follow the last argument directly. The terms
  // can be empty even when the request has an ORDER BY, if all its keys were constants;
  // `otherwise` is then used just as if no ordering had been asked for.
  return "{% set terms = sort_terms(gie(p('order_by')), gie(p('order_by_asc_desc')), "
         "gie(p('order_by_nulls'))) if ne(p('order_by')) else [] %}{% if terms %} ORDER BY {% for "
         "ob, obac, obnull in terms %}{{ jterm(ob) }}{{ ' ' + jterm(obac) if ne(obac) else '' }}" +
         placement + "{{ ', ' if not loop.last }}{% endfor %}{% else %}" + std::string(otherwise) +
         "{% endif %}";
}

} // namespace

FunctionConfig aggregate_string_agg_function() {
  const std::string head = "{{ jterm(p('expr')) }}, {{ jterm(p('delimiter')) }}";
  // The DuckDB form puts the ordering inside the call and the filter after it. The three ordering
  // arguments use the ARRAY strategy, like those of ARRAY_AGG, because each holds a list with one
  // entry per sort key.
  FunctionConfig f = duck_function(
      "STRING_AGG", Cat::GROUP_BY__COLLECTION,
      "CAST(string_agg(" + head + string_agg_order("") + ") " + _AGG_WHERE + kCastTail,
      sqlg::sqlglot_builder("_sqlg_string_agg", &_sqlg_string_agg),
      format::format_aggregation_string_agg(),
      {"expr", "delimiter", "group_by", "where", "order_by", "order_by_asc_desc", "order_by_nulls"},
      {FULL, FULL, FULL, FULL, ARRAY, ARRAY, ARRAY});
  // One list is shared by the three engines that support the aggregate, so the delimiter has to be
  // known when the SQL is compiled on all of them. BigQuery needs no entry, as its template
  // refuses the request.
  const std::vector<std::pair<std::string, EvalStrategyEnum>> delimiter = {
      {"delimiter", EvalStrategyEnum::COMPILE_TIME}};
  f.eval_strategy_overrides = {{LanguageEnum::DUCKDB, delimiter},
                               {LanguageEnum::DATAFUSION, delimiter},
                               {LanguageEnum::TRINO, delimiter}};
  // Trino joins the array of the values that are not NULL, in the value's own order where the
  // request names no key that varies (a value written in the request is one text, in no order
  // to keep, and a constant key is refused by other readers of the SQL); the serving runtime
  // places NULL keys last as DuckDB does.
  f.templates.push_back(
      {LanguageEnum::TRINO,
       "CAST(ARRAY_JOIN(ARRAY_AGG({{ jterm(p('expr')) }}" +
           string_agg_order("", "{% if not p('expr').is_literal() %} ORDER BY {{ "
                                "jterm(p('expr')) }}{% endif %}") +
           ") FILTER (WHERE {% if "
           "ne(p('where')) %}({{ jterm(p('where')) }}) AND {% endif %}{{ jterm(p('expr')) }} IS "
           "NOT NULL), {{ jterm(p('delimiter')) }})" +
           kCastTail});
  // The filter is folded into the value, and rows that fail it become NULL, which string_agg
  // passes over; they add neither text nor a delimiter. The explicit LAST makes the order
  // independent of the runtime's own default for descending keys.
  f.templates.push_back({LanguageEnum::DATAFUSION, "CAST(string_agg(" + kServingValue +
                                                       ", {{ jterm(p('delimiter')) }}" +
                                                       string_agg_order("LAST") + ")" + kCastTail});
  // BigQuery's own STRING_AGG orders and skips NULLs its own way: refused as the syntax tree
  // refuses it, with the same code and text.
  f.templates.push_back(
      {LanguageEnum::BIGQUERY,
       "{{ raise_user_exception('STRING-AGG-NOT-SUPPORTED-DIALECT', 'STRING_AGG() is only "
       "available on DuckDB, Trino, and DataFusion; got BIGQUERY.') }}"});
  return f;
}

} // namespace aggregate

const functions::CatalogueModule& aggregate_module() {
  using namespace aggregate;
  // The table is what makes the records above reachable: a new aggregate needs its operator and
  // its function listed here. Each entry pairs an identifier with the function that builds the
  // record and with that function's name as text. The identifier has to match the name in the
  // record, which nothing in this table checks. Records are given as function pointers, so listing
  // one does not build it.
  static const CatalogueEntry entries[] = {
      function_entry("AGGREGATE", &aggregate_function, "aggregate_function"),
      operator_entry("AGG_ANY_VALUE_OP", &any_value_operator, "any_value_operator"),
      function_entry("AGG_ANY_VALUE", &any_value_function, "any_value_function"),
      operator_entry("AGG_ARRAY_AGG_OP", &array_agg_operator, "array_agg_operator"),
      function_entry("AGG_ARRAY_AGG", &array_agg_function, "array_agg_function"),
      operator_entry("AGG_AVG_OP", &avg_operator, "avg_operator"),
      function_entry("AGG_AVG", &avg_function, "avg_function"),
      operator_entry("AGG_BOOL_AND_OP", &bool_and_operator, "bool_and_operator"),
      function_entry("AGG_BOOL_AND", &bool_and_function, "bool_and_function"),
      operator_entry("AGG_BOOL_OR_OP", &bool_or_operator, "bool_or_operator"),
      function_entry("AGG_BOOL_OR", &bool_or_function, "bool_or_function"),
      operator_entry("AGG_COUNT_OP", &count_operator, "count_operator"),
      function_entry("AGG_COUNT", &count_function, "count_function"),
      operator_entry("AGG_COUNT_IF_OP", &count_if_operator, "count_if_operator"),
      function_entry("AGG_COUNT_IF", &count_if_function, "count_if_function"),
      operator_entry("AGG_MAX_OP", &max_operator, "max_operator"),
      function_entry("AGG_MAX", &max_function, "max_function"),
      operator_entry("AGG_MIN_OP", &min_operator, "min_operator"),
      function_entry("AGG_MIN", &min_function, "min_function"),
      operator_entry("AGG_MAX_BY_OP", &max_by_operator, "max_by_operator"),
      function_entry("AGG_MAX_BY", &max_by_function, "max_by_function"),
      operator_entry("AGG_MIN_BY_OP", &min_by_operator, "min_by_operator"),
      function_entry("AGG_MIN_BY", &min_by_function, "min_by_function"),
      operator_entry("AGG_SUM_OP", &sum_operator, "sum_operator"),
      function_entry("AGG_SUM", &sum_function, "sum_function"),
      operator_entry("AGG_APPROX_DISTINCT_OP", &approx_distinct_operator,
                     "approx_distinct_operator"),
      function_entry("AGG_APPROX_DISTINCT", &approx_distinct_function, "approx_distinct_function"),
      operator_entry("AGG_STDDEV_POP_OP", &stddev_pop_operator, "stddev_pop_operator"),
      function_entry("AGG_STDDEV_POP", &stddev_pop_function, "stddev_pop_function"),
      operator_entry("AGG_STDDEV_SAMP_OP", &stddev_samp_operator, "stddev_samp_operator"),
      function_entry("AGG_STDDEV_SAMP", &stddev_samp_function, "stddev_samp_function"),
      operator_entry("AGG_VAR_POP_OP", &var_pop_operator, "var_pop_operator"),
      function_entry("AGG_VAR_POP", &var_pop_function, "var_pop_function"),
      operator_entry("AGG_VAR_SAMP_OP", &var_samp_operator, "var_samp_operator"),
      function_entry("AGG_VAR_SAMP", &var_samp_function, "var_samp_function"),
      operator_entry("AGG_CORR_OP", &corr_operator, "corr_operator"),
      function_entry("AGG_CORR", &corr_function, "corr_function"),
      operator_entry("AGG_COVAR_POP_OP", &covar_pop_operator, "covar_pop_operator"),
      function_entry("AGG_COVAR_POP", &covar_pop_function, "covar_pop_function"),
      operator_entry("AGG_COVAR_SAMP_OP", &covar_samp_operator, "covar_samp_operator"),
      function_entry("AGG_COVAR_SAMP", &covar_samp_function, "covar_samp_function"),
      operator_entry("AGG_REGR_SLOPE_OP", &regr_slope_operator, "regr_slope_operator"),
      function_entry("AGG_REGR_SLOPE", &regr_slope_function, "regr_slope_function"),
      operator_entry("AGG_REGR_INTERCEPT_OP", &regr_intercept_operator, "regr_intercept_operator"),
      function_entry("AGG_REGR_INTERCEPT", &regr_intercept_function, "regr_intercept_function"),
      operator_entry("AGG_REGR_R2_OP", &regr_r2_operator, "regr_r2_operator"),
      function_entry("AGG_REGR_R2", &regr_r2_function, "regr_r2_function"),
      operator_entry("AGG_APPROX_PERCENTILE_OP", &approx_percentile_operator,
                     "approx_percentile_operator"),
      function_entry("AGG_APPROX_PERCENTILE", &approx_percentile_function,
                     "approx_percentile_function"),
      operator_entry("AGG_PRODUCT_OP", &aggregate_product_operator, "aggregate_product_operator"),
      operator_entry("AGG_MEDIAN_OP", &aggregate_median_operator, "aggregate_median_operator"),
      operator_entry("AGG_QUANTILE_CONT_OP", &aggregate_quantile_cont_operator,
                     "aggregate_quantile_cont_operator"),
      operator_entry("AGG_QUANTILE_DISC_OP", &aggregate_quantile_disc_operator,
                     "aggregate_quantile_disc_operator"),
      operator_entry("AGG_BIT_AND_OP", &aggregate_bit_agg_and_operator,
                     "aggregate_bit_agg_and_operator"),
      operator_entry("AGG_BIT_OR_OP", &aggregate_bit_agg_or_operator,
                     "aggregate_bit_agg_or_operator"),
      operator_entry("AGG_BIT_XOR_OP", &aggregate_bit_agg_xor_operator,
                     "aggregate_bit_agg_xor_operator"),
      operator_entry("AGG_STRING_AGG_OP", &aggregate_string_agg_operator,
                     "aggregate_string_agg_operator"),
      function_entry("AGG_PRODUCT", &aggregate_product_function, "aggregate_product_function"),
      function_entry("AGG_MEDIAN", &aggregate_median_function, "aggregate_median_function"),
      function_entry("AGG_QUANTILE_CONT", &aggregate_quantile_cont_function,
                     "aggregate_quantile_cont_function"),
      function_entry("AGG_QUANTILE_DISC", &aggregate_quantile_disc_function,
                     "aggregate_quantile_disc_function"),
      function_entry("AGG_BIT_AND", &aggregate_bit_agg_and_function,
                     "aggregate_bit_agg_and_function"),
      function_entry("AGG_BIT_OR", &aggregate_bit_agg_or_function, "aggregate_bit_agg_or_function"),
      function_entry("AGG_BIT_XOR", &aggregate_bit_agg_xor_function,
                     "aggregate_bit_agg_xor_function"),
      function_entry("AGG_STRING_AGG", &aggregate_string_agg_function,
                     "aggregate_string_agg_function"),
  };
  // Both objects are static, and the entries are declared first because the module is made from
  // them. They are initialised on the first call, and the reference returned stays valid for the
  // rest of the program.
  static const CatalogueModule module{"components.translator.functions.sql.aggregate", entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
