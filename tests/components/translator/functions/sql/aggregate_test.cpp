// The aggregate catalogue: its templates and syntax diagrams as texts, the shape of its records,
// and the syntax trees of the aggregates whose form differs per dialect.
#include "components/translator/functions/sql/aggregate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "components/registry/functions.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "datamodel/functions/registry.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using dm::ExprPtr;
using shared::LanguageEnum;
namespace agg = aggregate;

// Splits a text at its line breaks and keeps the empty piece after a final one, which getline
// drops: "a\nb\n" gives "a", "b" and "", while "a\nb" gives two pieces. An empty text gives no
// lines. The line counts in the diagram tests depend on this.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line))
    out.push_back(line);
  if (!text.empty() && text.back() == '\n')
    out.push_back("");
  return out;
}

TEST(AggregateTemplates, GeneratedTextsPerLanguage) {
  // The filter clause is taken from the module under test, so the sums below pin where it stands
  // in the text and not its wording.
  const std::string filter = agg::_AGG_WHERE;
  // A sum of integers is Trino's own, which stops on its overflow.
  EXPECT_EQ(agg::generate_aggregation_templates("AGG_SUM", LanguageEnum::TRINO),
            "CAST(SUM({{ jterm(p('expr')) }}) " + filter + " AS {{ gt(identifier) }})");
  // DuckDB's sum of DECIMALs is checked against the width of its type by an addition; its HUGEINT
  // sum of integers by the cast to the BIGINT.
  EXPECT_EQ(agg::generate_aggregation_templates("AGG_SUM", LanguageEnum::DUCKDB),
            "CAST(SUM({{ jterm(p('expr')) }}) " + filter +
                "{% if gto(p('expr')).is_decimal() %} + CAST(0 AS {{ gt(identifier) }}){% endif "
                "%} AS {{ gt(identifier) }})");
  // BigQuery has no FILTER clause: its aggregates read the guarded values, as DataFusion's (a sum
  // of floats there has a form of its own around them). The serving runtime's sum of integers,
  // which wraps, is added as DECIMAL(38, 0) and checked.
  const std::string guarded_value = "{% if ne(p('where')) %}IF({{ jterm(p('where')) }}, {{ "
                                    "jterm(p('expr')) }}, NULL){% else %}{{ jterm(p('expr')) }}{% "
                                    "endif %}";
  // The guarded value yields NULL for a row that fails the condition, and SUM skips NULL, so the
  // result is that of a FILTER clause.
  const std::string guarded_sum = "SUM(" + guarded_value + ")";
  const std::string cast_tail = " AS {{ gt(identifier) }})";
  // The type test is part of the template and is decided when it is rendered. For a BIGINT,
  // 9223372036854775807 plus 1 still fits a DECIMAL(38, 0), so the sum arrives exact and the range
  // check can refuse it, where a 64-bit sum would already have wrapped.
  EXPECT_EQ(agg::generate_aggregation_templates("AGG_SUM", LanguageEnum::DATAFUSION),
            "CAST({% if gto(p('expr')).is_xxxint() %}" +
                agg::_checked_integer_template(
                    LanguageEnum::DATAFUSION, "SUM(CAST(" + guarded_value + " AS DECIMAL(38, 0)))",
                    "SUM-OUT-OF-RANGE: SUM() result is out of range for ") +
                "{% else %}" + guarded_sum + "{% endif %}" + cast_tail);
  // BigQuery's text is checked in pieces: how it opens, how it closes, and the subquery that names
  // the guarded value in between. The rest of its form for doubles may change without failing
  // here.
  const std::string bigquery_sum =
      agg::generate_aggregation_templates("AGG_SUM", LanguageEnum::BIGQUERY);
  EXPECT_TRUE(bigquery_sum.starts_with("CAST({% if gto(p('expr')).is_double() %}")) << bigquery_sum;
  EXPECT_TRUE(bigquery_sum.ends_with("{% else %}" + guarded_sum + "{% endif %}" + cast_tail))
      << bigquery_sum;
  EXPECT_NE(bigquery_sum.find("(SELECT " + guarded_value + " AS _tv_v)"), std::string::npos)
      << bigquery_sum;
  // The languages without aggregate templates get none, whatever the aggregate.
  for (const char* f : {"AGG_SUM", "AGG_COUNT", "AGG_APPROX_DISTINCT"})
    for (LanguageEnum l : {LanguageEnum::POSTGRES, LanguageEnum::SQL, LanguageEnum::QUELM,
                           LanguageEnum::SQLITE, LanguageEnum::SNOWFLAKE})
      EXPECT_EQ(agg::generate_aggregation_templates(f, l), "") << f;
  // DataFusion guards each value, never the count of MIN and MAX.
  EXPECT_EQ(agg::generate_aggregation_templates("AGG_MAX", LanguageEnum::DATAFUSION),
            "CAST(MAX({% if ne(p('where')) %}IF({{ jterm(p('where')) }}, {{ jterm(p('expr')) }}, "
            "NULL){% else %}{{ jterm(p('expr')) }}{% endif %}{% if ne(p('num_values')) %}, {{ "
            "jterm(p('num_values')) }}{% endif %}) AS {{ gt(identifier) }})");
  // With no value to count, the constant 1 stands for the row. A row that fails the condition
  // gives NULL instead, which COUNT does not count.
  EXPECT_NE(agg::generate_aggregation_templates("AGG_COUNT", LanguageEnum::DATAFUSION)
                .find("{% else %}1{% endif %}, NULL)"),
            std::string::npos);
  // The same approximate count has a different function name in each dialect, so the name is what
  // these two checks look for.
  EXPECT_NE(agg::generate_aggregation_templates("AGG_APPROX_DISTINCT", LanguageEnum::TRINO)
                .find("CAST(approx_distinct("),
            std::string::npos);
  EXPECT_NE(agg::generate_aggregation_templates("AGG_APPROX_DISTINCT", LanguageEnum::BIGQUERY)
                .find("CAST(APPROX_COUNT_DISTINCT("),
            std::string::npos);

  // The order of the languages is pinned as well as their set. PostgreSQL, SQLite and the others
  // that get an empty text do not appear in the list at all.
  const auto all = agg::generate_all_aggregation_templates("AGG_MAX");
  std::vector<LanguageEnum> keys;
  for (const auto& t : all)
    keys.push_back(t.language);
  EXPECT_EQ(keys, (std::vector<LanguageEnum>{LanguageEnum::TRINO, LanguageEnum::DUCKDB,
                                             LanguageEnum::DATAFUSION, LanguageEnum::BIGQUERY}));
  const auto duck = agg::_duckdb_only_agg_templates("x");
  // The size is asserted, not merely expected, because the next lines index the first element.
  ASSERT_EQ(duck.size(), 1u);
  EXPECT_EQ(duck[0].language, LanguageEnum::DUCKDB);
  EXPECT_EQ(duck[0].text, "x");
}

// The diagrams are compared by line count and a few fixed lines, so a changed line elsewhere in
// them passes while an added or lost one does not.
TEST(AggregateDiagrams, TextAndRailroadForms) {
  EXPECT_EQ(lines(agg::aggregation_operator_text_diagram("AVG")),
            (std::vector<std::string>{"AVG(expr)", " [ FILTER (WHERE condition) ]",
                                      "  [ GROUP BY feature [, feature ...] ]"}));
  EXPECT_EQ(lines(agg::aggregation_operator_text_diagram_two_args("CORR"))[0],
            "CORR(expr_y, expr_x)");
  EXPECT_TRUE(agg::aggregation_operator_text_diagram("").starts_with("(expr)\n"));
  const auto sum = lines(agg::generate_aggregation_railroad("SUM"));
  ASSERT_EQ(sum.size(), 24u);
  EXPECT_EQ(sum[0], "");
  EXPECT_EQ(sum[3], "    Terminal(\"SUM\"),");
  EXPECT_EQ(sum[23], ")");
  EXPECT_EQ(lines(agg::generate_aggregation_railroad_two_args("CORR")).size(), 26u);
  EXPECT_EQ(lines(agg::generate_aggregation_railroad_quantile("QUANTILE_CONT")).size(), 26u);
  EXPECT_EQ(lines(agg::generate_aggregation_railroad_approx_percentile()).size(), 26u);
  const auto string_agg = lines(agg::generate_aggregation_railroad_string_agg());
  ASSERT_EQ(string_agg.size(), 33u);
  EXPECT_EQ(string_agg[15], "    Terminal(\")\"),");
  for (const auto& line : string_agg)
    EXPECT_FALSE(!line.empty() && line.back() == ' ') << line;
}

TEST(AggregateCatalogue, RecordsNodeTablesAndRegistration) {
  const CatalogueModule& module = aggregate_module();
  // The count has to be raised with each entry added to the table. It is asserted because an empty
  // table would have no front or back to read.
  ASSERT_EQ(module.entries.size(), 65u);
  EXPECT_EQ(module.entries.front().name, "AGGREGATE");
  EXPECT_EQ(module.entries.back().name, "AGG_STRING_AGG");
  std::vector<std::string_view> single;
  for (const auto& [name, kind] : agg::_SQLG_SINGLE_ARG_AGG())
    single.push_back(name);
  EXPECT_EQ(single, (std::vector<std::string_view>{"SUM", "AVG", "ANY_VALUE", "COUNT_IF",
                                                   "STDDEV_POP", "STDDEV_SAMP", "VAR_POP",
                                                   "VAR_SAMP", "BOOL_AND", "BOOL_OR"}));

  // The extremum sets relate the result to the value's type only.
  for (const auto* set : {&agg::signatures_min_max(), &agg::signatures_min_max_by()})
    for (const auto& [signature, options] : *set)
      EXPECT_EQ(signature.back(), signature.front());
  // In a signature the value's type comes first and the result's last. When a number of values is
  // asked for, the result is the list type of the value, so a BIGINT gives an array of BIGINT.
  for (const auto& [signature, options] : agg::signatures_min_max_values())
    EXPECT_EQ(signature.back(), shared::type_to_typelist(signature.front()));
  EXPECT_EQ(agg::signatures_min_max_values().front().first.back(),
            shared::DataTypeEnum::ARRAYBIGINT);

  // A registry of its own keeps this test apart from the process-wide catalogue, and registering
  // into it also checks that the table's names match their records.
  dm::FunctionRegistry registry;
  register_module(registry, module);
  struct Positions {
    const char* function;
    std::vector<std::string> positions;
  };
  const Positions cases[] = {
      {"AGG_SUM", {"expr", "group_by", "where"}},
      {"AGG_COUNT", {"expr", "is_distinct", "group_by", "where"}},
      {"AGG_APPROX_DISTINCT", {"expr", "group_by", "where", "precision"}},
      {"AGG_MAX_BY", {"expr", "group_by", "where", "expr_min_max", "num_values"}},
      {"AGG_CORR", {"expr_y", "expr_x", "group_by", "where"}},
      {"AGG_APPROX_PERCENTILE", {"expr", "percentile", "group_by", "where"}},
      {"AGG_STRING_AGG",
       {"expr", "delimiter", "group_by", "where", "order_by", "order_by_asc_desc",
        "order_by_nulls"}},
      {"AGGREGATE", {"group_by", "features"}},
  };
  // The order of positions is compared too. It differs between records: the percentile stands
  // before the grouping, while the key and the count of the extremum forms come after the
  // condition.
  for (const auto& c : cases)
    EXPECT_EQ(*registry.get_function(c.function)->positions, c.positions) << c.function;

  // An alias finds the record under its canonical name, so the name that comes back differs from
  // the one asked for.
  EXPECT_EQ(registry.get_function("AGG_ARBITRARY")->name, "AGG_ANY_VALUE");
  EXPECT_EQ(registry.get_function("AGG_ARG_MIN")->name, "AGG_MIN_BY");
  const auto array_agg = registry.get_function("AGG_ARRAY_AGG");
  EXPECT_EQ(*array_agg->denylist, std::vector<std::string>{"BIGQUERY"});
  for (const auto& [signature, options] : array_agg->signatures)
    EXPECT_EQ(signature.back(), shared::type_to_typelist(signature.front()));
  // The loop above would pass on an empty set, so this makes sure it had something to check.
  EXPECT_FALSE(array_agg->signatures.empty());
  const auto bit_xor = registry.get_function("AGG_BIT_XOR");
  // The link is kept in both directions, function to operator and operator to function, and
  // renaming either side means changing both records.
  EXPECT_EQ(bit_xor->linked_operators, std::vector<std::string>{"AGG_BIT_XOR_OP"});
  EXPECT_EQ(*registry.get_operator("AGG_BIT_XOR_OP")->linked_functions,
            std::vector<std::string>{"AGG_BIT_XOR"});
  // A template for every back end the syntax tree answers, BigQuery's a refusal.
  std::vector<LanguageEnum> languages;
  for (const auto& t : bit_xor->templates)
    languages.push_back(t.language);
  // DuckDB comes first here, whereas the generated template lists begin with Trino.
  EXPECT_EQ(languages,
            (std::vector<LanguageEnum>{LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                       LanguageEnum::DATAFUSION, LanguageEnum::BIGQUERY}));
  // The two quantile functions differ in this: the continuous one overrides evaluation strategies
  // and the discrete one does not.
  EXPECT_EQ(registry.get_function("AGG_QUANTILE_CONT")->eval_strategy_overrides.size(), 2u);
  EXPECT_TRUE(registry.get_function("AGG_QUANTILE_DISC")->eval_strategy_overrides.empty());
  EXPECT_EQ(registry.get_function("AGGREGATE")->category, shared::FunctionCategoryEnum::INTERNAL);
  // Only SUM's notes end with a line break.
  EXPECT_TRUE(registry.get_operator("AGG_SUM_OP")->doc->notes()->ends_with("aggregation\n"));
  EXPECT_TRUE(registry.get_operator("AGG_AVG_OP")->doc->notes()->ends_with("aggregation"));
  EXPECT_EQ(registry.get_operator("AGG_PRODUCT_OP")->doc->notes(), agg::_DUCK_ONLY_AGG_NOTES);
}

// Columns V (BIGINT), W (BIGINT), D (DATE), S (VARCHAR) and the condition C (BOOLEAN); the call
// under test is feature F.
class AggregateTreeTest : public sqlg::testing_support::SqlgTest {
protected:
  // The base fixture is set up first, then the aggregates are put into the local registry and the
  // five columns are declared as input features. The calls under test refer to both.
  void SetUp() override {
    SqlgTest::SetUp();
    functions::put_module_functions(*dm::get_local_function_registry(), aggregate_module());
    // The first element spells out std::pair so that the type of the list can be deduced; the bare
    // braces after it could not supply one.
    for (auto [name, type] : {std::pair{"V", "BIGINT"},
                              {"W", "BIGINT"},
                              {"D", "DATE"},
                              {"S", "VARCHAR"},
                              {"C", "BOOLEAN"}})
      feature(name, "INPUT", {}, dm::deserialize_type(type));
  }
  // Defines feature F as a call of the given function. The empty grouping is added here, so the
  // cases leave it out, and since the parameters are taken by value the case's own list is not
  // changed.
  void call(const char* function, std::vector<std::pair<std::string, ExprPtr>> params,
            const char* type) {
    params.emplace_back("group_by", Expression::Empty());
    feature("F", function, std::move(params), dm::deserialize_type(type));
  }
  // Lowers F to a syntax tree for the dialect and prints it in that same dialect. The context
  // names the five columns but not F, so the columns come out as plain references and F as its
  // full expression.
  std::string sql(LanguageEnum language) {
    return sqlg::testing_support::sql_of(
        sqlg::expr_to_sqlglot(Expression::Identifier("F"),
                              context(language, {"V", "W", "D", "S", "C"})),
        language);
  }
  static ExprPtr id(const char* name) { return Expression::Identifier(name); }
  // Builds an array of text literals, the form in which STRING_AGG takes its directions and null
  // placements.
  static ExprPtr texts(std::vector<const char*> items) {
    std::vector<ExprPtr> literals;
    for (const char* item : items)
      literals.push_back(Expression::LiteralVarchar(item));
    return std::make_shared<dm::ArrayExpr>(std::move(literals));
  }
};

// Trino's median takes positions from the count n. For 1, 2, 4, 9 both halves of n point to the
// middle, items 2 and 3, giving 2 + (4 - 2) * 0.5 = 3; for five values the ceiling of 2.5 picks
// item 3 directly. DECIMAL(20, 1) holds the 19 digits of a BIGINT and one decimal, so the half is
// not lost.
TEST_F(AggregateTreeTest, DialectFormsOfTheSpecialAggregates) {
  // Stands for an argument left out. The cases list such arguments explicitly instead of dropping
  // them.
  const ExprPtr none = Expression::Empty();
  struct Case {
    const char* function;
    std::vector<std::pair<std::string, ExprPtr>> params;
    const char* type;
    LanguageEnum language;
    // The expected text shows each dialect's quoting: DataFusion's names are in lower case,
    // DuckDB's and Trino's keep their case, and BigQuery's stand in backticks.
    const char* sql;
  };
  // BigQuery's slope is covariance over variance: the pairs (y, x) = (2, 1) and (4, 2) give 0.5 /
  // 0.25 = 2, and a zero variance becomes NULL through NULLIF. A percentile of 0.5 becomes offset
  // 50 in the 101 bounds of 100 quantiles. In the DataFusion STRING_AGG case one direction is
  // given for two keys, so V falls back to ascending while each key takes its own null placement.
  // A limit of 2 with no offset is the slice from 1 to 2.
  const Case cases[] = {
      {"AGG_SUM",
       {{"expr", id("V")}, {"where", id("C")}},
       "BIGINT",
       LanguageEnum::DUCKDB,
       // The HUGEINT sum brought back within the BIGINT by its cast, which stops past it.
       "CAST(SUM(\"V\") FILTER(WHERE \"C\") AS BIGINT)"},
      {"AGG_SUM",
       {{"expr", id("V")}, {"where", none}},
       "BIGINT",
       LanguageEnum::TRINO,
       "CAST(SUM(\"V\") AS BIGINT)"},
      {"AGG_SUM",
       {{"expr", id("V")}, {"where", none}},
       "BIGINT",
       LanguageEnum::DATAFUSION,
       "CAST(CASE WHEN NOT SUM(CAST(\"v\" AS DECIMAL(38, 0))) BETWEEN -9223372036854775808 AND "
       "9223372036854775807 THEN CAST(CASE WHEN SUM(CAST(\"v\" AS DECIMAL(38, 0))) IS NULL THEN "
       "NULL ELSE 'SUM-OUT-OF-RANGE: SUM() result is out of range for BIGINT when defining feature "
       "F.' END AS BIGINT) ELSE SUM(CAST(\"v\" AS DECIMAL(38, 0))) END AS BIGINT)"},
      {"AGG_COUNT",
       {{"expr", none}, {"is_distinct", none}, {"where", id("C")}},
       "BIGINT",
       LanguageEnum::DATAFUSION,
       "CAST(COUNT(CASE WHEN \"c\" THEN 1 ELSE NULL END) AS BIGINT)"},
      {"AGG_COUNT",
       {{"expr", id("V")}, {"is_distinct", Expression::LiteralBoolean(true)}, {"where", id("C")}},
       "BIGINT",
       LanguageEnum::DUCKDB,
       "CAST(COUNT(DISTINCT \"V\") FILTER(WHERE \"C\") AS BIGINT)"},
      {"AGG_MAX",
       {{"expr", id("V")}, {"where", id("C")}, {"num_values", Expression::LiteralBigint(3)}},
       "ARRAY<BIGINT>",
       LanguageEnum::DATAFUSION,
       "CAST(ARRAY_SLICE(ARRAY_SORT(ARRAY_AGG(CASE WHEN \"c\" THEN \"v\" ELSE NULL END) "
       "FILTER(WHERE (CASE WHEN \"c\" THEN \"v\" ELSE NULL END IS NOT NULL)), 'DESC', 'NULLS "
       "LAST'), 1, 3) AS ARRAY<BIGINT>)"},
      {"AGG_MAX_BY",
       {{"expr", id("S")}, {"where", none}, {"expr_min_max", id("W")}, {"num_values", none}},
       "VARCHAR",
       LanguageEnum::DATAFUSION,
       // The rows of a NULL key are passed over.
       "CAST(FIRST_VALUE(\"s\" ORDER BY \"w\" DESC NULLS LAST) FILTER(WHERE (\"w\" IS NOT "
       "NULL)) AS VARCHAR)"},
      {"AGG_COVAR_SAMP",
       {{"expr_y", id("V")}, {"expr_x", id("W")}, {"where", none}},
       "DOUBLE",
       LanguageEnum::TRINO,
       "CAST(COVAR_SAMP(CAST(\"V\" AS DOUBLE), CAST(\"W\" AS DOUBLE)) AS DOUBLE)"},
      {"AGG_REGR_SLOPE",
       {{"expr_y", id("V")}, {"expr_x", id("W")}, {"where", id("C")}},
       "DOUBLE",
       LanguageEnum::BIGQUERY,
       // A value whose partner is NULL counts as NULL in the variance too.
       "CAST(COVAR_POP(IF(`C`, IF((`W` IS NOT NULL), `V`, NULL), NULL), IF(`C`, IF((`V` IS NOT "
       "NULL), `W`, NULL), NULL)) / NULLIF(VAR_POP(IF(`C`, IF((`V` IS NOT NULL), `W`, NULL), "
       "NULL)), 0) AS FLOAT64)"},
      {"AGG_REGR_R2",
       {{"expr_y", id("V")}, {"expr_x", id("W")}, {"where", none}},
       "DOUBLE",
       LanguageEnum::TRINO,
       "CAST(CASE WHEN VAR_POP(IF((\"V\" IS NOT NULL), \"W\", NULL)) = 0 THEN NULL WHEN "
       "VAR_POP(IF((\"W\" IS NOT NULL), \"V\", NULL)) = 0 THEN 1 ELSE POWER(CORR(\"V\", \"W\"), 2) "
       "END AS DOUBLE)"},
      {"AGG_APPROX_PERCENTILE",
       {{"expr", id("V")}, {"percentile", Expression::LiteralDouble(0.5)}, {"where", none}},
       "BIGINT",
       LanguageEnum::BIGQUERY,
       "CAST(APPROX_QUANTILES(`V`, 100)[OFFSET(CAST(CAST('0.5' AS FLOAT64) * 100 AS INT64))] AS "
       "INT64)"},
      {"AGG_AVG",
       {{"expr", id("D")}, {"where", id("C")}},
       "DATE",
       LanguageEnum::DATAFUSION,
       "CAST(CAST(AVG(CAST(CASE WHEN \"c\" THEN \"d\" ELSE NULL END AS BIGINT)) AS BIGINT) AS "
       "DATE)"},
      {"AGG_STRING_AGG",
       {{"expr", id("S")},
        {"delimiter", Expression::LiteralVarchar(",")},
        {"where", none},
        {"order_by", none},
        {"order_by_asc_desc", none},
        {"order_by_nulls", none}},
       "VARCHAR",
       LanguageEnum::TRINO,
       "CAST(ARRAY_JOIN(ARRAY_AGG(\"S\" ORDER BY \"S\") FILTER(WHERE (\"S\" IS NOT NULL)), ',') AS "
       "VARCHAR)"},
      // Directions and null placements in any letter case; DataFusion folds STRING_AGG's
      // condition into the value but keeps ARRAY_AGG's FILTER.
      {"AGG_STRING_AGG",
       {{"expr", id("S")},
        {"delimiter", Expression::LiteralVarchar(",")},
        {"where", id("C")},
        {"order_by", Expression::IdentifierList({"W", "V"})},
        {"order_by_asc_desc", texts({"desc"})},
        {"order_by_nulls", texts({"last", "First"})}},
       "VARCHAR",
       LanguageEnum::DATAFUSION,
       "CAST(STRING_AGG(CASE WHEN \"c\" THEN \"s\" ELSE NULL END, ',' ORDER BY \"w\" DESC NULLS "
       "LAST, \"v\" ASC NULLS FIRST) AS VARCHAR)"},
      {"AGG_ARRAY_AGG",
       {{"expr", id("V")},
        {"is_distinct", Expression::LiteralBoolean(false)},
        {"where", id("C")},
        {"order_by", none},
        {"order_by_asc_desc", none},
        {"order_by_nulls", none},
        {"limit", Expression::LiteralBigint(2)},
        {"offset", none}},
       "ARRAY<BIGINT>",
       LanguageEnum::DATAFUSION,
       "ARRAY_SLICE(ARRAY_AGG(\"v\") FILTER(WHERE \"c\"), 1, 2)"},
      {"AGG_PRODUCT",
       {{"expr", id("V")}, {"where", id("C")}},
       "BIGINT",
       LanguageEnum::TRINO,
       // Integers multiplied exactly from the array of the values, each partial product
       // checked against the type; a zero gives 0 however large the others.
       "CAST(TRANSFORM(ARRAY[FILTER(ARRAY_AGG(\"V\") FILTER(WHERE \"C\"), _tv_lp_e -> (_tv_lp_e "
       "IS NOT NULL))], _tv_lp_l -> CASE WHEN CARDINALITY(_tv_lp_l) = 0 THEN NULL WHEN "
       "CONTAINS(_tv_lp_l, 0) THEN 0 ELSE REDUCE(_tv_lp_l, CAST(1 AS DECIMAL(38, 0)), (_tv_lp_s, "
       "_tv_lp_x) -> TRANSFORM(ARRAY[_tv_lp_s * _tv_lp_x], _tv_lp_p -> IF(_tv_lp_p BETWEEN "
       "-9223372036854775808 AND 9223372036854775807, _tv_lp_p, CAST(FAIL('PRODUCT-OUT-OF-RANGE: "
       "PRODUCT() result is "
       "out of range for BIGINT when defining feature F.') AS DECIMAL(38, 0))))[1], _tv_lp_s -> "
       "_tv_lp_s) END)[1] AS BIGINT)"},
      {"AGG_MEDIAN",
       {{"expr", id("V")}, {"where", none}},
       "DOUBLE",
       LanguageEnum::TRINO,
       // The exact median from the sorted values, not the approximate percentile: integers are
       // read one digit of scale finer, their mean's nearest DOUBLE taken.
       "CAST(CAST(ELEMENT_AT(TRANSFORM(ARRAY[ARRAY_SORT(FILTER(ARRAY_AGG(CAST(\"V\" AS "
       "DECIMAL(20, 1))), "
       "_tv_lp_v -> (_tv_lp_v IS NOT NULL)))], _tv_lp_a -> CASE WHEN CARDINALITY(_tv_lp_a) = 0 "
       "THEN NULL WHEN CARDINALITY(_tv_lp_a) % 2 = 1 THEN ELEMENT_AT(_tv_lp_a, "
       "CAST(CEIL(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT)) ELSE ELEMENT_AT(_tv_lp_a, "
       "CAST(CEIL(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT)) + (ELEMENT_AT(_tv_lp_a, "
       "CAST(FLOOR(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT) + 1) - ELEMENT_AT(_tv_lp_a, "
       "CAST(CEIL(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT))) * 0.5 END), 1) AS VARCHAR) AS "
       "DOUBLE)"},
  };
  for (const auto& c : cases) {
    // One function appears under several dialects, so the trace needs both names to point to a
    // single case.
    SCOPED_TRACE(std::string(c.function) + " " + std::string(shared::member_name(c.language)));
    // F is defined anew for each case and has to be in place before the text is asked for.
    call(c.function, c.params, c.type);
    const std::string text = sql(c.language);
    EXPECT_EQ(text, c.sql);
    // Equal text proves only that the output matches what was written above. Reading it back in
    // the same dialect also catches an expected text that the dialect's own parser would reject.
    sqlg::testing_support::expect_parses_back(text, c.language);
  }
}

// The two refusals differ in kind. A dialect without the aggregate raises a user error that names
// the dialect and the feature, while a base function with no builder raises an application error.
TEST_F(AggregateTreeTest, RefusalsAndGaps) {
  // STRING_AGG refuses BigQuery before it lowers anything: an unknown feature in the value does
  // not mask the dialect error.
  call("AGG_STRING_AGG",
       {{"expr", id("NO_SUCH_FEATURE")},
        {"delimiter", Expression::LiteralVarchar(",")},
        {"where", Expression::Empty()},
        {"order_by", Expression::Empty()},
        {"order_by_asc_desc", Expression::Empty()},
        {"order_by_nulls", Expression::Empty()}},
       "VARCHAR");
  try {
    sql(LanguageEnum::BIGQUERY);
    // Reached only if nothing was thrown; without it a refusal that went missing would pass
    // unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "STRING-AGG-NOT-SUPPORTED-DIALECT");
    // The whole message is compared, since it tells the user which dialects are accepted, which
    // one was asked for and which feature was being defined.
    EXPECT_EQ(e.message, "STRING_AGG() is only available on DuckDB, Trino, and DataFusion; got "
                         "BIGQUERY when defining feature F.");
  }
  try {
    // The node table lists SUM in capitals and names are matched as written, so the lower-case
    // form finds no builder. The argument is a valid star node, which leaves the name as the one
    // thing to refuse.
    agg::_sqlg_agg_node("sum", {sqltree::star()});
    ADD_FAILURE() << "no error";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "AGGREGATE-FN-NOT-IMPLEMENTED");
    EXPECT_EQ(e.message, "SQL emission has no aggregate builder for base function 'sum'.");
  }
}

} // namespace
} // namespace tarnvale::translator::functions::sql
