// VARIANT features, MACRO and UDF calls and prepared statements: compiled end to end for the four
// back ends through both emitters (DuckDB runs its SQL, the others' SQL reads back), and the
// expansions on the catalogues the parse produces.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/orchestrator/exec_query.h"
#include "components/parser/parser_native.h"
#include "components/translator/antlr.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/udf_sqlg.h"
#include "components/translator/rewrites/rewrite_variants.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/functions/registry.h"
#include "shared/better_enum.h"
#include "shared/context_vars.h"
#include "shared/datafusion_dialect.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"
#include "sqltree/parser.h"
#include "value/unicode.h"
#include "value/value.h"

namespace tarnvale::orchestrator {
namespace {

namespace support = translator::functions::sql::testing_support;
namespace dm = tarnvale::datamodel;
using shared::LanguageEnum;
using shared::SqlEmitter;
using value::Value;

constexpr const char* kChain = "A := 1, B := A + 1, C := B * 10, ";

// One body per dialect, each recognisable in its SQL.
constexpr const char* kUdf =
    "F := UDF(SIGNATURE (x BIGINT) RETURNS BIGINT "
    "IMPLEMENTED AS DUCKDB SQL (x * 100 + 1) IMPLEMENTED AS TRINO SQL (x * 100 + 2) "
    "IMPLEMENTED AS BIGQUERY SQL (x * 100 + 3) IMPLEMENTED AS DATAFUSION SQL (x * 100 + 4)), ";

class ExpansionRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { translator::functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<support::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  // Compiles for every back end and emitter; DuckDB's rows must be `rows` at every optimisation
  // level of the syntax-tree emitter, the other back ends' SQL must read back in their dialect.
  static void expect_everywhere(const std::string& query, const std::vector<std::string>& rows,
                                const std::vector<std::string>& per_dialect = {},
                                bool with_bigquery = true) {
    SCOPED_TRACE(query);
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(shared::member_name(emitter)));
      const LanguageEnum languages[] = {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                        LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION};
      for (std::size_t i = 0; i < 4; ++i) {
        const LanguageEnum language = languages[i];
        if (language == LanguageEnum::BIGQUERY && !with_bigquery)
          continue;
        SCOPED_TRACE(std::string(shared::member_name(language)));
        std::string sql;
        try {
          sql = support::compile_request(query, language, emitter);
        } catch (const shared::UserException& e) {
          ADD_FAILURE() << e.code << ": " << e.message;
          continue;
        }
        if (!per_dialect.empty()) {
          EXPECT_NE(sql.find(per_dialect[i]), std::string::npos) << sql;
        }
        if (language == LanguageEnum::DUCKDB) {
          EXPECT_EQ(support::duckdb_rows(sql), rows) << sql;
          continue;
        }
        if (language == LanguageEnum::DATAFUSION)
          shared::DataFusion();
        const std::string dialect = value::str_lower(shared::get_sqlglot_name(language));
        EXPECT_NO_THROW(sqltree::parse(sql, dialect)) << sql;
      }
    }
    for (const char* level :
         {"none", "flat", "flat_collapsed", "flat_collapsed_pruned", "flat_collapsed_opt"}) {
      SCOPED_TRACE(level);
      EXPECT_EQ(support::duckdb_rows(support::compile_request(query, LanguageEnum::DUCKDB,
                                                              SqlEmitter::SQLGLOT, level)),
                rows);
    }
  }

  std::unique_ptr<support::CompileStagesScope> stages_;
};

TEST_F(ExpansionRequests, AVariantComputesAFeatureWithAndWithoutItsReplacement) {
  expect_everywhere(std::string("WITH ") + kChain +
                        "V := VARIANT(C REPLACING A WITH 5), W := VARIANT(C REPLACING B WITH A), "
                        "SELECT C, V, W, B",
                    {"20|60|10|2"});
  // Two replacements, a replacement by a feature, and a VARIANT used by another feature.
  expect_everywhere("WITH A := 1, B := 2, C := A * 10 + B, D := 7, "
                    "V := VARIANT(C REPLACING A, B WITH D, 3), G := V + C, SELECT G, V",
                    {"85|73"});
  // Arrays: the replaced element of the variant's copy, and a VARIANT named inside a plain array,
  // while the plain array keeps its own elements (BigQuery has no ARRAY_SUM).
  expect_everywhere("WITH A := 1, B := A + 1, L := ARRAY[B, A, 3], V := VARIANT(L REPLACING A "
                    "WITH 5), VB := VARIANT(B REPLACING A WITH 5), M := ARRAY[VB, B], "
                    "SELECT SL := ARRAY_SUM(L), SV := ARRAY_SUM(V), SM := ARRAY_SUM(M)",
                    {"6|14|8"}, {}, false);
}

// A feature's value is the same whatever else the request selects: a feature alone, with what it
// reads and with other variants of what it reads, on both emitters at every optimisation level.
TEST_F(ExpansionRequests, AVariantsValueDoesNotDependOnWhatElseIsSelected) {
  struct Case {
    const char* definitions;
    std::vector<std::pair<std::string, std::string>> selections; // select list, its one row
  };
  const Case cases[] = {
      // A plain array holding a VARIANT next to a variant of that array: the plain array reads
      // the VARIANT's own copy (10 + 2), the variant of the array the copy under both
      // replacements (10 + 20).
      {"a := 1, b := 2, c := a + b, v := VARIANT(c REPLACING a WITH 10), arr := ARRAY[c, v], "
       "w := VARIANT(arr REPLACING b WITH 20), ",
       {{"arr", "[3, 12]"},
        {"w", "[21, 30]"},
        {"arr, w", "[3, 12]|[21, 30]"},
        {"c, v, arr, w", "3|12|[3, 12]|[21, 30]"}}},
      // A VARIANT of a VARIANT keeps the inner replacement: 5 * 100 + 7. Where both replace the
      // same feature the inner one wins, as when the outer reaches the inner through a plain
      // feature (g); an inner replacement by a feature the outer replaces follows the outer
      // (a := d, d := 9).
      {"a := 1, b := 2, d := 3, c := a * 100 + b, v1 := VARIANT(c REPLACING a WITH 5), "
       "v2 := VARIANT(v1 REPLACING b WITH 7), v3 := VARIANT(v1 REPLACING a WITH 7), g := v1 + 0, "
       "v4 := VARIANT(g REPLACING a WITH 7), v5 := VARIANT(c REPLACING a WITH d), "
       "v6 := VARIANT(v5 REPLACING d WITH 9), ",
       {{"v2", "507"},
        {"v1, v2", "502|507"},
        {"c, v1, v2", "102|502|507"},
        {"v3", "502"},
        {"v1, v3, v4", "502|502|502"},
        {"v6", "902"},
        {"d, v5, v6", "3|302|902"}}},
      // A plain feature reading a VARIANT (s = 3 * 1000 + 12) next to variants of it: replacing
      // b reaches into the VARIANT (21 * 1000 + 10 + 20), replacing the VARIANT itself takes
      // its place (3 * 1000 + 7), replacing c by the VARIANT computes c as 12; the macro call
      // m(20) is w again.
      {"a := 1, b := 2, c := a + b, v := VARIANT(c REPLACING a WITH 10), s := c * 1000 + v, "
       "w := VARIANT(s REPLACING b WITH 20), x := VARIANT(s REPLACING v WITH 7), "
       "y := VARIANT(s REPLACING c WITH v), m := MACRO(s USING b), ",
       {{"w", "21030"},
        {"s, w", "3012|21030"},
        {"v, w", "12|21030"},
        {"c, s, v, w", "3|3012|12|21030"},
        {"s, x, y", "3012|3007|12012"},
        {"s, v, z := m(20)", "3012|12|21030"}}},
  };
  // Each output read as text (DuckDB's C API prints no lists).
  auto as_text = [](const std::string& selected) {
    std::string columns;
    for (std::size_t start = 0; start < selected.size();) {
      std::size_t end = selected.find(", ", start);
      if (end == std::string::npos)
        end = selected.size();
      const std::string item = selected.substr(start, end - start);
      columns += std::string(columns.empty() ? "" : ", ") + "CAST(\"" +
                 value::str_upper(item.substr(0, item.find(" :="))) + "\" AS VARCHAR)";
      start = end + 2;
    }
    return columns;
  };
  for (const Case& c : cases)
    for (const auto& [selected, row] : c.selections) {
      const std::string query = std::string("WITH ") + c.definitions + "SELECT " + selected;
      SCOPED_TRACE(query);
      EXPECT_EQ(support::rows_on_both_emitters(query, as_text(selected)),
                std::vector<std::string>{row});
    }
}

TEST_F(ExpansionRequests, ReplacementsOfBoundInputsPerRow) {
  expect_everywhere("WITH price := INPUT(DOUBLE), alt := price + 1e0, total := price * 2e0, "
                    "V := VARIANT(total REPLACING price WITH alt), M := MACRO(total USING price) "
                    "SELECT price, total, V, X := M(alt * 10e0) "
                    "FOR price := BIND_VALUES(ARRAY[10e0, 20e0]) ORDER BY price",
                    {"10.0|20.0|22.0|220.0", "20.0|40.0|42.0|420.0"});
}

// A computed feature replaced takes what it reads with it: an input only the replaced feature
// reads needs no binding, where one the base, the replacement or another selected feature still
// reads does (CodedRefusals). So does a replaced input for a feature over the VARIANT. The
// variant's rows are those of the bound input it still reads.
TEST_F(ExpansionRequests, AReplacedComputedFeatureTakesTheInputsOnlyItReads) {
  expect_everywhere("WITH x := INPUT(BIGINT), z := x + 1, y := z * 2, "
                    "v := VARIANT(y REPLACING z WITH 5) SELECT v",
                    {"10"});
  expect_everywhere("WITH x := INPUT(BIGINT), z := x + 1, y := z * 2, "
                    "v := VARIANT(y REPLACING z WITH 5), s := v + 1 SELECT s",
                    {"11"});
  expect_everywhere("WITH x := INPUT(BIGINT), y := x * 2, v := VARIANT(y REPLACING x WITH 5), "
                    "s := v + 1 SELECT s",
                    {"11"});
  expect_everywhere("WITH x := INPUT(BIGINT), w := INPUT(BIGINT), z := x + w, y := z * 2 + w, "
                    "v := VARIANT(y REPLACING z WITH w + 5) SELECT w, v "
                    "FOR w := BIND_VALUES(ARRAY[1, NULL::BIGINT]) ORDER BY w",
                    {"1|13", "NULL|NULL"});
}

TEST_F(ExpansionRequests, AMacroCallIsItsBaseOverTheCallsArguments) {
  expect_everywhere(std::string("WITH ") + kChain +
                        "M := MACRO(C USING A), SELECT X := M(7), Y := M(A + 2), C",
                    {"80|40|20"});
}

// A MACRO whose base is an aggregate is called as an aggregate of its arguments, next to its
// base, over all rows or per group; a row-level argument does not make the call a row value.
TEST_F(ExpansionRequests, AMacroOfAnAggregateAggregatesItsArguments) {
  const std::string head = "WITH g := INPUT(BIGINT), x := INPUT(BIGINT), b := SUM(x * 2), "
                           "c := SUM(x * 2) GROUP BY g, m := MACRO(b USING x), "
                           "n := MACRO(c USING x) ";
  const std::string rows = " FOR CROSS g := BIND_VALUES(ARRAY[1, 2]), x := "
                           "BIND_VALUES(ARRAY[1, NULL::BIGINT, -3])";
  support::expect_rows_on_duckdb_and_bigquery({
      {head + "SELECT b, p := m(x + 1), q := m(NULL::BIGINT), r := m(5) FOR x := "
              "BIND_VALUES(ARRAY[1, NULL::BIGINT, -3])",
       {"b", "p", "q", "r"},
       {"-4|0|NULL|30"}},
      {head + "SELECT g, c, p := n(x + 1), q := n(NULL::BIGINT)" + rows,
       {"g", "c", "p", "q"},
       {"1|-4|0|NULL", "2|-4|0|NULL"}},
  });
}

// A MACRO whose aggregate or window reads its input itself, called on another input: the input
// it stands for is bound nowhere and read by nothing the request computes (it stopped the request
// with an internal error when the SQL was written). A VARIANT of the aggregate alike; a NULL value
// among the rows, both emitters at every level and the BigQuery evaluator.
TEST_F(ExpansionRequests, AMacroOfAnAggregateOrWindowOfItsInputTakesAnotherInput) {
  const std::vector<support::RequestRowsCase> cases = {
      {"WITH x := INPUT(BIGINT), y := SUM(x), m := MACRO(y USING x), v := INPUT(BIGINT) SELECT a "
       ":= m(v), b := VARIANT(y REPLACING x WITH v * 2) FOR v := BIND_VALUES(ARRAY(1, "
       "NULL::BIGINT, 3, 7));",
       {"A", "B"},
       {"11|22"}},
      {"WITH x := INPUT(BIGINT), y := x - LAG(x) OVER (ORDER BY x), m := MACRO(y USING x), v := "
       "INPUT(BIGINT) SELECT v, a := m(v), b := m(v * 2) FOR v := BIND_VALUES(ARRAY(1, "
       "NULL::BIGINT, 3, 7));",
       {"V", "A", "B"},
       {"1|NULL|NULL", "3|2|4", "7|4|8", "NULL|NULL|NULL"}},
      {"WITH x := INPUT(BIGINT), w := INPUT(BIGINT), y := SUM(x) OVER (ORDER BY w), m := MACRO(y "
       "USING x), v := INPUT(BIGINT) SELECT w, a := m(v) FOR (w, v) := BIND_VALUES(ARRAY(ROW(1, "
       "2), ROW(2, 3), ROW(3, NULL::BIGINT)));",
       {"W", "A"},
       {"1|2", "2|5", "3|5"}},
  };
  support::expect_rows_at_every_level(cases);
  support::expect_rows_on_duckdb_and_bigquery(cases);
}

// Two calls of one MACRO of a grouped aggregate, or two VARIANTs of it, over an input the request
// binds nowhere (the threshold the call gives): each call is its base over its own argument, in
// its FILTER and its operand alike, and the base itself, which nothing selects, is neither
// computed nor grouped by the calls. A NULL value, a NULL group and a group of NULL values only.
TEST_F(ExpansionRequests, TwoCallsOfAMacroOfAnAggregateNeedNoBindingOfItsInput) {
  const std::string head =
      "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), lim := INPUT(BIGINT), above := SUM(v) "
      "FILTER (WHERE v > lim) GROUP BY g, n := COUNT(*) FILTER (WHERE v > lim) GROUP BY g, "
      "scaled := SUM(v * lim) GROUP BY g, m := MACRO(above USING lim), mc := MACRO(n USING lim), ";
  const std::string rows = " FOR (g, v) := BIND_VALUES(ARRAY[ROW(1, 3), ROW(1, 6), ROW(1, "
                           "NULL::BIGINT), ROW(2, 10), ROW(NULL::BIGINT, 1), ROW(3, "
                           "NULL::BIGINT)])";
  const std::vector<support::RequestRowsCase> cases = {
      {head +
           "ms := MACRO(scaled USING lim) SELECT g, a0 := m(0), a5 := m(5), c0 := mc(0), c9 "
           ":= mc(9), d := m(0) - m(5), s2 := ms(2)" +
           rows,
       {"G", "A0", "A5", "C0", "C9", "D", "S2"},
       {"1|9|6|2|0|3|18", "2|10|10|1|1|0|20", "3|NULL|NULL|0|0|NULL|NULL",
        "NULL|1|NULL|1|0|NULL|2"}},
      {head +
           "v0 := VARIANT(scaled REPLACING lim WITH 0), v5 := VARIANT(scaled REPLACING lim "
           "WITH 5) SELECT g, v0, v5" +
           rows,
       {"G", "V0", "V5"},
       {"1|0|45", "2|0|50", "3|NULL|NULL", "NULL|0|5"}},
  };
  support::expect_rows_at_every_level(cases);
  support::expect_rows_on_duckdb_and_bigquery(cases);
}

// A VARIANT of a feature computed from an aggregate is an aggregate too: it is selected next to
// its base and to other aggregates, the feature it replaces being read nowhere. One that replaces
// the aggregate itself by a row value is a row value.
TEST_F(ExpansionRequests, AVariantOfAnAggregateIsSelectedWithAggregates) {
  const std::string head = "WITH x := INPUT(BIGINT), k := x + 1, t := SUM(k) + 1, c := MAX(x), "
                           "v := VARIANT(t REPLACING x WITH 3), w := VARIANT(t REPLACING k WITH "
                           "-1) ";
  const std::string rows = " FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT, -3])";
  support::expect_rows_on_duckdb_and_bigquery({
      {head + "SELECT t, v, c, w" + rows, {"t", "v", "c", "w"}, {"1|13|1|-2"}},
      {head + "SELECT v, c" + rows, {"v", "c"}, {"13|1"}},
  });
  // The aggregate replaced by a row value leaves a row value: x + 1 and 2x + 1 on each row.
  support::expect_rows_on_duckdb_and_bigquery({
      {"WITH x := INPUT(BIGINT), s := SUM(x), t := s + 1, v := VARIANT(t REPLACING s WITH x), "
       "m := MACRO(t USING s) SELECT x, v, z := m(x * 2)" +
           rows,
       {"x", "v", "z"},
       {"1|2|3", "NULL|NULL|NULL", "-3|-2|-5"}},
  });
}

// A VARIANT of an aggregate grouped by a key computed from what it replaces is grouped by the
// variant's key, whose column is named after the key's: one row per pair of keys the rows hold, at
// every optimisation level (the folded levels took that column for a field of the key's and
// carried it ungrouped into the key's aggregation). Both emitters, and BigQuery.
TEST_F(ExpansionRequests, AVariantOfAnAggregateGroupedByAComputedKeyIsGroupedByItsOwnKey) {
  // band per v: 0, 0, 1, 0, 1; with v + 3: 0, 1, 1, 0, 1. s per g: 10 | 5 | NULL | 10, with 2v:
  // 20 | 10 | NULL | 20.
  const std::vector<support::RequestRowsCase> cases = {
      {"WITH v := INPUT(BIGINT), band := CASE WHEN v > 5 THEN 1 ELSE 0 END, n := COUNT(*) GROUP "
       "BY band, n2 := VARIANT(n REPLACING v WITH v + 3) SELECT band, n, n2 FOR v := "
       "BIND_VALUES(ARRAY[1, 4, 7, NULL::BIGINT, 9])",
       {"BAND", "N", "N2"},
       {"0|3|2", "0|3|3", "1|2|3"}},
      {"WITH g := INPUT(BIGINT), v := INPUT(BIGINT), s := SUM(v) GROUP BY g, tier := CASE WHEN s "
       "> 5 THEN 'high' ELSE 'low' END, t := SUM(s) GROUP BY tier, t2 := VARIANT(t REPLACING v "
       "WITH v * 2) SELECT g, v, tier, t, t2 FOR (g, v) := BIND_VALUES(ARRAY[ROW(1, 10), ROW(1, "
       "NULL::BIGINT), ROW(NULL::BIGINT, 5), ROW(2, NULL::BIGINT), ROW(3, 10)])",
       {"G", "V", "TIER", "T", "T2"},
       {"1|10|high|20|50", "1|NULL|high|20|50", "3|10|high|20|50", "NULL|5|low|5|50",
        "2|NULL|low|5|NULL"}},
  };
  support::expect_rows_at_every_level(cases);
  support::expect_rows_on_duckdb_and_bigquery(cases);
}

// A replacement is computed as the caller of the VARIANT or MACRO sees it, as the request written
// out by hand would compute it: a VARIANT of a macro call replacing what the call's argument
// reads (v: (7 + 1) * 10 + y; w: (x + 1) * 10 + x), a macro over a macro call, a variant of a
// variant whose inner replacement reads what the outer one replaces (h: (5 + 1) * 10 + 5; k: the
// inner one's own origin, (10 + y) * 10 + y), and replacements made together, never one inside
// another (p, q, r, s swap x and y).
TEST_F(ExpansionRequests, AReplacementIsComputedAsTheCallerSeesIt) {
  const std::string head =
      "WITH x := INPUT(BIGINT), y := INPUT(BIGINT), b := x * 10 + y, m := MACRO(b USING x), "
      "m2 := MACRO(b USING x, y), f := m(x + 1), m3 := MACRO(f USING y), "
      "g := VARIANT(b REPLACING x WITH y + 1), n := VARIANT(b REPLACING x WITH x + y) ";
  const std::string rows = " FOR CROSS x := BIND_VALUES(ARRAY[1, NULL::BIGINT]), y := "
                           "BIND_VALUES(ARRAY[2, NULL::BIGINT])";
  support::expect_rows_on_duckdb_and_bigquery({
      {head +
           "SELECT x, y, f, v := VARIANT(f REPLACING x WITH 7), w := VARIANT(f REPLACING y "
           "WITH x), z := m3(x), h := VARIANT(g REPLACING y WITH 5), "
           "k := VARIANT(n REPLACING x WITH 10)" +
           rows,
       {"x", "y", "f", "v", "w", "z", "h", "k"},
       {"1|2|22|82|21|21|65|122", "NULL|2|NULL|82|NULL|NULL|65|122",
        "1|NULL|NULL|NULL|21|21|65|NULL", "NULL|NULL|NULL|NULL|NULL|NULL|65|NULL"}},
      {head +
           "SELECT x, y, p := m2(y, x), q := m2(y + 1, x), r := m2(y, x + 1), "
           "s := VARIANT(b REPLACING x, y WITH y, x)" +
           rows,
       {"x", "y", "p", "q", "r", "s"},
       {"1|2|21|31|22|21", "NULL|2|NULL|NULL|NULL|NULL", "1|NULL|NULL|NULL|NULL|NULL",
        "NULL|NULL|NULL|NULL|NULL|NULL"}},
  });
}

TEST_F(ExpansionRequests, AUdfCallIsTheBodyOfTheCompilationsDialect) {
  expect_everywhere(std::string("WITH ") + kChain + kUdf + "SELECT Y := F(C), Z := F(2)",
                    {"2001|201"}, {"* 100 + 1", "* 100 + 2", "* 100 + 3", "* 100 + 4"});
}

// A UDF called only in a RECURSE or TRANSFORM body is used there (it was reported unused); one
// that a body names only inside a string literal is not.
TEST_F(ExpansionRequests, AUdfCalledInANestedBodyIsUsed) {
  const std::string udf = "WITH f := UDF(SIGNATURE (x BIGINT) RETURNS BIGINT IMPLEMENTED AS "
                          "DUCKDB SQL (x + 1)), xs := INPUT(ARRAY<ROW<v BIGINT>>) ";
  const std::string rows = " FOR xs := BIND_VALUES(ARRAY[ARRAY[ROW(1 AS v)], "
                           "NULL::ARRAY<ROW<v BIGINT>>]);";
  struct Case {
    std::string select;
    std::vector<std::string> unused;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"SELECT t := xs.TRANSFORM(SELECT w := f(v))", {}, {"[]", "[{'w': 2}]"}},
      {"SELECT t := ROW(1 AS n).RECURSE(SELECT F (prev[n]) AS n MAX_LEVEL 1)",
       {},
       {"[{'level': 0, 'is_cycle': false, 'n': 1}, {'level': 1, 'is_cycle': false, 'n': 2}]",
        "[{'level': 0, 'is_cycle': false, 'n': 1}, {'level': 1, 'is_cycle': false, 'n': 2}]"}},
      {"SELECT t := xs.TRANSFORM(SELECT w := 'f(v)')", {"F"}, {"[]", "[{'w': 'f(v)'}]"}},
  };
  for (const Case& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.select);
      EXPECT_EQ(support::unused_features(udf + c.select + rows, emitter), c.unused);
      std::vector<std::string> got = support::duckdb_rows(
          "SELECT t::VARCHAR FROM (" +
          support::compile_request(udf + c.select + rows, LanguageEnum::DUCKDB, emitter) +
          ") ORDER BY ALL");
      EXPECT_EQ(got, c.rows);
    }
}

// A body that reads its parameter several times writes its argument's SQL at each read: the
// argument is then a column of its own, so that calls over calls grow their SQL linearly (three
// reads at every level multiplied it by three a level), on every back end and both emitters; the
// rows stay the body's, a NULL row and a window's argument among them.
TEST_F(ExpansionRequests, AUdfReadingItsParameterTwiceGrowsItsSqlLinearly) {
  std::string bodies;
  for (const char* dialect : {"DUCKDB", "TRINO", "BIGQUERY", "DATAFUSION"})
    bodies += std::string(" IMPLEMENTED AS ") + dialect + " SQL (x * x + x)";
  const std::string head =
      "WITH v := INPUT(BIGINT), f := UDF(SIGNATURE (x BIGINT) RETURNS BIGINT" + bodies + ") ";
  auto nested = [](int depth) {
    std::string e = "v";
    for (int i = 0; i < depth; ++i)
      e = "f(" + e + ")";
    return e;
  };
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                LanguageEnum::DATAFUSION})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(language)) +
                   (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)"));
      auto size = [&](int depth) {
        return support::compile_request(head + "SELECT a := " + nested(depth) +
                                            " FOR v := BIND_VALUE(1);",
                                        language, emitter)
            .size();
      };
      EXPECT_LT(size(6), 5 * size(1));
    }
  const std::vector<support::RequestRowsCase> cases = {
      {head + "SELECT v, a := " + nested(3) +
           ", b := f(v + 1), c := f(SUM(v) OVER ()) FOR v := BIND_VALUES(ARRAY(1, NULL::BIGINT, "
           "2));",
       {"V", "A", "B", "C"},
       {"1|42|6|12", "2|1806|12|12", "NULL|NULL|NULL|12"}},
  };
  support::expect_rows_at_every_level(cases);
  support::expect_rows_on_duckdb_and_bigquery(cases);
}

// An alias of a UDF or of a MACRO, or an alias of an alias, is called as what it names: the same
// rows as the direct call, per bound row (a NULL row stays NULL), beside the direct call.
TEST_F(ExpansionRequests, AnAliasOfAUdfOrAMacroIsCalledAsWhatItNames) {
  support::expect_rows_on_duckdb_and_bigquery({
      {"WITH x := INPUT(BIGINT), f := UDF(SIGNATURE (v BIGINT) RETURNS BIGINT IMPLEMENTED AS "
       "DUCKDB SQL (v * 10 + 1) IMPLEMENTED AS BIGQUERY SQL (v * 10 + 1)), g := f, h := g, "
       "b := x * 2, m := MACRO(b USING x), n := m SELECT x, p := f(x), q := g(x), r := h(x + 1), "
       "s := m(x), t := n(x + 1) FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT])",
       {"x", "p", "q", "r", "s", "t"},
       {"1|11|11|21|2|4", "NULL|NULL|NULL|NULL|NULL|NULL"}},
  });
}

TEST_F(ExpansionRequests, AnArgumentNeverEntersTheBodysLiterals) {
  std::string bodies;
  for (const char* dialect : {"DUCKDB", "TRINO", "BIGQUERY", "DATAFUSION"})
    bodies += std::string(" IMPLEMENTED AS ") + dialect + " SQL ('<' || x || '> x' -- x\n)";
  expect_everywhere("WITH F := UDF(SIGNATURE (x VARCHAR) RETURNS VARCHAR" + bodies +
                        ") SELECT W := F('a''b'), V := F('{{ x }}')",
                    {"<a'b> x|<{{ x }}> x"});
}

TEST_F(ExpansionRequests, APreparedStatementReadsItsParameterFeatures) {
  // The parameter feature of input A: its name after the last dot, "_" and the statement's id.
  std::string id = translator::hash_str("P");
  for (auto& c : id)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(translator::_generate_new_feature_name("NS.A", id), "A_" + id);
  expect_everywhere(std::string("WITH ") + kChain + "A_" + id +
                        " := 42, P := PREPARED_STATEMENT(C USING A), SELECT P, C",
                    {"430|20"});
}

// A statement over INPUT features reads its parameter features instead, which the request binds
// (two executions with different parameters) or defines: its inputs need a binding only where
// another selected feature still reads them. Each answer is the base written over the parameters.
TEST_F(ExpansionRequests, APreparedStatementOverInputsIsExecutedWithItsParameters) {
  std::string id = translator::hash_str("P");
  for (auto& c : id)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string x = "X_" + id, y = "Y_" + id;
  const std::string head = "WITH x := INPUT(BIGINT), y := INPUT(DOUBLE), b := CAST(x + 1 AS "
                           "DOUBLE) * y, P := PREPARED_STATEMENT(b USING x, y), ";
  support::expect_rows_on_duckdb_and_bigquery({
      {head + x + " := INPUT(BIGINT), " + y + " := INPUT(DOUBLE) SELECT " + x + ", " + y +
           ", P FOR CROSS " + x + " := BIND_VALUES(ARRAY[1, NULL::BIGINT]), " + y +
           " := BIND_VALUES(ARRAY[2.5E0, NULL::DOUBLE])",
       {x, y, "P"},
       {"1|2.5|5.0", "1|NULL|NULL", "NULL|2.5|NULL", "NULL|NULL|NULL"}},
      {head + x + " := INPUT(BIGINT), " + y + " := -1E0 SELECT " + x + ", P FOR " + x +
           " := BIND_VALUES(ARRAY[-3, NULL::BIGINT])",
       {x, "P"},
       {"-3|2.0", "NULL|NULL"}},
      {head + x + " := 4, " + y +
           " := 0.5E0 SELECT x, b, P FOR CROSS x := BIND_VALUES(ARRAY[1, "
           "NULL::BIGINT]), y := BIND_VALUES(ARRAY[2E0])",
       {"x", "b", "P"},
       {"1|4.0|2.5", "NULL|NULL|2.5"}},
      // Inputs written as a tuple share a position and are each read from their own parameter.
      {"WITH x := INPUT(BIGINT), y := INPUT(DOUBLE), b := CAST(x + 1 AS DOUBLE) * y, P := "
       "PREPARED_STATEMENT(b USING (x, y)), " +
           x + " := 4, " + y + " := 0.5E0 SELECT P",
       {"P"},
       {"2.5"}},
  });
  // A parameter nobody defined was reported under its derived name alone, at the statement.
  const struct {
    std::string tail, written, input, parameter;
  } missing[] = {
      {"(x, y)), " + x + " := 4", "y)", "Y", y},
      {"x, y)", "x, y)", "X", x},
  };
  for (const auto& c : missing) {
    const std::string query = "WITH x := INPUT(BIGINT), y := INPUT(DOUBLE), b := CAST(x + 1 AS "
                              "DOUBLE) * y, P := PREPARED_STATEMENT(b USING " +
                              c.tail + " SELECT P";
    SCOPED_TRACE(query);
    support::expect_refused_where_written(query, c.written, "REGISTRY-FEATURE-MISSING",
                                          "PREPARED_STATEMENT() feature P reads its input " +
                                              c.input + " from the parameter feature '" +
                                              c.parameter +
                                              "', which is not defined in this query");
  }
}

// A row parameter, or an array of rows, takes any row; its body reads the fields by name. A NULL
// row reaches the body as NULL.
TEST_F(ExpansionRequests, AUdfTakesRowParameters) {
  EXPECT_EQ(
      support::rows_on_both_emitters(
          "WITH F := UDF(SIGNATURE (r ROW(amount BIGINT)) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL "
          "(r.amount * 2)), G := UDF(SIGNATURE (rs ARRAY<ROW<amount BIGINT>>) RETURNS BIGINT "
          "IMPLEMENTED AS DUCKDB SQL (len(rs))), k := INPUT(BIGINT), a := INPUT(ROW(amount "
          "BIGINT)), b := INPUT(ARRAY<ROW<amount BIGINT>>) SELECT k, x := F(a), y := G(b) "
          "FOR (k, a, b) := BIND_VALUES(ARRAY[ROW(1, ROW(3 AS amount), ARRAY[ROW(1 AS amount), "
          "ROW(2 AS amount)]), ROW(2, NULL::ROW(amount BIGINT), NULL::ARRAY<ROW<amount BIGINT>>), "
          "ROW(3, ROW(NULL::BIGINT AS amount), ARRAY[]::ROW(amount BIGINT)[])]);",
          "CAST(k AS VARCHAR), CAST(x AS VARCHAR), CAST(y AS VARCHAR)", {"default"}),
      (std::vector<std::string>{"1|6|2", "2|NULL|NULL", "3|NULL|0"}));
}

constexpr const char* kRowsBesideAggregate =
    "WITH k := INPUT(BIGINT), x := INPUT(BIGINT), y := INPUT(BIGINT), r := ROW(k AS a, x AS b), "
    "t := SUM(x) + 1, v := VARIANT(t REPLACING x WITH y), m := MACRO(t USING x) ";
constexpr const char* kRowsOfThree = " FOR (k, x, y) := BIND_VALUES(ARRAY[ROW(1, 1, 20), "
                                     "ROW(2, NULL::BIGINT, 30), ROW(3, 4, NULL::BIGINT)])";

constexpr const char* kExtendOfTotals =
    "WITH user_id := INPUT(BIGINT), amount := INPUT(BIGINT), total := SUM(amount) GROUP BY "
    "user_id, base := ARRAY[ROW(7 AS uid, 'a' AS name), ROW(8 AS uid, 'b' AS name)], "
    "ext := EXTEND(base WITH total AS t VIA uid BIND TO user_id), ";
constexpr const char* kNestedAmounts = " FOR NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, "
                                       "10), ROW(7, 5), ROW(8, 1), ROW(8, NULL::BIGINT)])";

constexpr const char* kRelatedScores =
    "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), customer_id := INPUT(BIGINT), "
    "score := customer_id * 10, t := RELATED(score VIA buyer), ";
constexpr const char* kOrdersAndCustomers =
    " FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, NULL::BIGINT)]), "
    "NESTED customer_id := BIND_VALUES(ARRAY[7, 8])";

// The key a RELATED looks up by belongs to the outer query: a VARIANT or a macro call replacing
// it looks up other rows, as the RELATED written over the replacement does.
TEST_F(ExpansionRequests, AVariantOfARelatedReplacesItsKey) {
  const std::vector<std::string> rows = {"1|70|80", "2|80|90", "3|NULL|100"};
  for (const char* selection :
       {"v := VARIANT(t REPLACING buyer WITH order_id + 7) SELECT order_id, t, v",
        "m := MACRO(t USING buyer) SELECT order_id, t, v := m(order_id + 7)",
        "SELECT order_id, t, v := RELATED(score VIA order_id + 7)"}) {
    SCOPED_TRACE(selection);
    EXPECT_EQ(support::rows_on_both_emitters(
                  kRelatedScores + std::string(selection) + kOrdersAndCustomers,
                  "CAST(order_id AS VARCHAR), CAST(t AS VARCHAR), CAST(v AS VARCHAR)"),
              rows);
  }
}

// The base of an EXTEND belongs to the outer query: a VARIANT replacing it extends the other rows.
TEST_F(ExpansionRequests, AVariantOfAnExtendReplacesItsBase) {
  EXPECT_EQ(support::rows_on_both_emitters(
                kExtendOfTotals +
                    std::string("b2 := ARRAY[ROW(8 AS uid, 'z' AS name), ROW(9 AS "
                                "uid, 'y' AS name)], v := VARIANT(ext REPLACING "
                                "base WITH b2) SELECT ext, v") +
                    kNestedAmounts,
                "CAST(ext AS VARCHAR), CAST(v AS VARCHAR)"),
            (std::vector<std::string>{"[{'uid': 7, 'name': a, 't': 15}, {'uid': 8, 'name': b, "
                                      "'t': 1}]|[{'uid': 8, 'name': z, 't': 1}, {'uid': 9, "
                                      "'name': y, 't': NULL}]"}));
}

// VARIANTs and macro calls over aggregates, windows and bound rows with NULLs, as users write them:
// the rows of their bases written out, on DuckDB and BigQuery, Trino read into DuckDB and the
// serving runtime's SQL in DuckDB. Among them a base grouped by a key that two replacements turn
// into features of it: the rows are still the key's groups.
TEST_F(ExpansionRequests, VariantsAndMacroCallsGiveTheirRowsOnEveryBackEnd) {
  const std::vector<support::RequestRowsCase> cases = {
      {"WITH g := INPUT(VARCHAR), x := INPUT(BIGINT), s := SUM(x) GROUP BY g, c := COUNT(x) GROUP "
       "BY g, v := VARIANT(s REPLACING x WITH x * 10), w := VARIANT(c REPLACING x WITH NULLIF(x, "
       "2)) SELECT g, s, c, v, w FOR (g, x) := BIND_VALUES(ARRAY(ROW('a', 1), ROW('a', 2), "
       "ROW('b', NULL::BIGINT), ROW('b', 3)))",
       {"g", "s", "c", "v", "w"},
       {"a|3|2|30|1", "b|3|1|30|1"}},
      {"WITH x := INPUT(BIGINT), y := x * 2, r := SUM(y) OVER (ORDER BY x), l := LAG(y) OVER "
       "(ORDER BY x), v := VARIANT(r REPLACING y WITH x), w := VARIANT(l REPLACING x WITH -x) "
       "SELECT x, r, v, l, w FOR x := BIND_VALUES(ARRAY(1, NULL::BIGINT, 3, 2))",
       {"x", "r", "v", "l", "w"},
       {"NULL|12|6|6|-2", "1|2|1|NULL|-4", "2|6|3|2|-6", "3|12|6|4|NULL"}},
      {"WITH x := INPUT(BIGINT), k := INPUT(BIGINT), y := x * k, m := MACRO(y USING x), t := m(x) "
       "+ 1, n := MACRO(t USING x), SELECT x, k, a := m(10), b := n(x + 1), c := n(k) FOR (x, k) "
       ":= BIND_VALUES(ARRAY(ROW(1, 2), ROW(NULL::BIGINT, 3), ROW(4, NULL::BIGINT)))",
       {"x", "k", "a", "b", "c"},
       {"NULL|3|30|NULL|10", "1|2|20|5|5", "4|NULL|NULL|NULL|NULL"}},
      {"WITH g := INPUT(VARCHAR), x := INPUT(BIGINT), s := SUM(x) GROUP BY g, v := VARIANT(s "
       "REPLACING g WITH UPPER(g)), w := VARIANT(s REPLACING g WITH NULL::VARCHAR) SELECT g, s, v, "
       "w FOR (g, x) := BIND_VALUES(ARRAY(ROW('a', 1), ROW('A', 2), ROW('b', NULL::BIGINT), "
       "ROW('b', 3)))",
       {"g", "s", "v", "w"},
       {"A|2|3|6", "a|1|3|6", "b|3|3|6"}},
      {"WITH k := INPUT(BIGINT), x := INPUT(BIGINT), y := x + k, s := SUM(y) GROUP BY k, c := "
       "COUNT(*) GROUP BY k, r := s / c, v := VARIANT(r REPLACING y WITH x * k) SELECT k, s, c, r, "
       "v FOR (k, x) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(1, 2), ROW(2, NULL::BIGINT), ROW(2, 3), "
       "ROW(NULL::BIGINT, 5)))",
       {"k", "s", "c", "r", "v"},
       {"NULL|NULL|1|NULL|NULL", "1|5|2|2.5|1.5", "2|5|2|2.5|3.0"}},
      // X_5C62E091: the parameter feature of input x of statement P (see above).
      {"WITH g := INPUT(VARCHAR), x := INPUT(BIGINT), X_5C62E091 := INPUT(BIGINT), s := SUM(x) "
       "GROUP BY g, c := COUNT(*) GROUP BY g, t := s * 10 + c, P := PREPARED_STATEMENT(t USING x) "
       "SELECT g, P, c FOR (g, X_5C62E091) := BIND_VALUES(ARRAY(ROW('a', 1), ROW('a', 2), "
       "ROW('b', NULL::BIGINT), ROW('b', 3)))",
       {"g", "P", "c"},
       {"a|32|2", "b|32|2"}},
      {"WITH g := INPUT(VARCHAR), x := INPUT(BIGINT), s := SUM(x) GROUP BY g, r := s - LAG(s) OVER "
       "(ORDER BY g), v := VARIANT(r REPLACING x WITH -x), w := VARIANT(r REPLACING s WITH "
       "COUNT(x) GROUP BY g) SELECT g, s, r, v, w FOR (g, x) := BIND_VALUES(ARRAY(ROW('a', 1), "
       "ROW('a', 2), ROW('b', NULL::BIGINT), ROW('b', 3), ROW('c', 10)))",
       {"g", "s", "r", "v", "w"},
       {"a|3|NULL|NULL|NULL", "b|3|0|0|-1", "c|10|7|-7|0"}},
  };
  support::expect_rows_on_duckdb_and_bigquery(cases);
  support::expect_rows_on_trino_read_into_duckdb(cases);
  support::expect_rows_on_serving_in_duckdb(cases);
}

// A VARIANT whose replacement's TRANSFORM names an output like a field of the rows it reads.
constexpr const char* kShadowingReplacement =
    "WITH items := INPUT(ARRAY<ROW<id BIGINT, v BIGINT>>), x := CARDINALITY(items), y := "
    "VARIANT(x REPLACING items WITH TRANSFORM(items USING (SELECT id, v := v * -1))) SELECT x, y "
    "FOR items := BIND_VALUES(ARRAY[ARRAY[ROW(1, 2)]])";

TEST_F(ExpansionRequests, CodedRefusals) {
  struct Case {
    std::string query;
    const char* code;
  };
  const Case cases[] = {
      {std::string("WITH ") + kChain + "M := MACRO(C USING A), SELECT X := M(1, 2)",
       "MACRO-ARITY-MISMATCH"},
      // A call with no argument is refused for its arity too, not by a later stage reading its
      // first argument.
      {std::string("WITH ") + kChain + "M := MACRO(C USING A), SELECT X := M()",
       "MACRO-ARITY-MISMATCH"},
      {std::string("WITH ") + kChain +
           "F := UDF(SIGNATURE (x BIGINT) RETURNS BIGINT IMPLEMENTED AS TRINO SQL (x)), "
           "SELECT Y := F(C)",
       "UDF-NOT-SUPPORTED-DIALECT"},
      {std::string("WITH ") + kChain +
           "F := UDF(SIGNATURE (x BIGINT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (y)), "
           "SELECT Y := F(C)",
       "UDF-UNKNOWN-COLUMN"},
      {std::string("WITH ") + kChain +
           "F := UDF(SIGNATURE (x BIGINT) RETURNS ROW(v BIGINT) IMPLEMENTED AS DUCKDB SQL "
           "({'v': x})), SELECT Y := F(C)",
       "UDF-SIGNATURE-ROW-RESULT"},
      // A macro of an aggregate called through an alias is an aggregate as the direct call is.
      {kRowsBesideAggregate + std::string(", n := m SELECT k, r, z := n(y)") + kRowsOfThree,
       "STATIC-ANALYSIS-IMPLICIT-GROUPING"},
      // Replaced features and replacements are paired by position: one without the other is
      // refused, never dropped.
      {std::string("WITH ") + kChain + "V := VARIANT(C REPLACING A, B WITH 5) SELECT C, V",
       "VARIANT-REPLACEMENT-COUNT-MISMATCH"},
      {std::string("WITH ") + kChain + "V := VARIANT(C REPLACING A WITH 5, 6) SELECT V",
       "VARIANT-REPLACEMENT-COUNT-MISMATCH"},
      // A VARIANT giving a grouping key a literal is refused as the macro call doing so is,
      // never left to the aggregate stage to fail on a grouping that is no feature.
      {"WITH g := INPUT(VARCHAR), x := INPUT(BIGINT), s := SUM(x) GROUP BY g, t := s + 1, "
       "v := VARIANT(t REPLACING g WITH 'all') SELECT g, t, v FOR (g, x) := "
       "BIND_VALUES(ARRAY[ROW('a', 1), ROW('b', NULL::BIGINT)])",
       "VARIANT-GROUPING-KEY-REPLACED"},
      // A feature that is no UDF or MACRO, or an alias of one, is no function to call.
      {"WITH k := 1 SELECT a := k(3)", "FUNCTION-NOT-CALLABLE"},
      {"WITH k := 1, h := k SELECT a := h(3)", "FUNCTION-NOT-CALLABLE"},
      // An argument of another type kind than its parameter declares is refused, never
      // converted: a DOUBLE for a DECIMAL, an INT for a BIGINT, a number for a VARCHAR.
      {"WITH a := INPUT(DOUBLE), F := UDF(SIGNATURE (x DECIMAL(10,2)) RETURNS DECIMAL(10,2) "
       "IMPLEMENTED AS DUCKDB SQL (x)) SELECT Y := F(a) FOR a := BIND_VALUES(ARRAY[1.5E0])",
       "FUNCTION-SIGNATURE-UNKNOWN_2"},
      {"WITH a := INPUT(INT), F := UDF(SIGNATURE (x BIGINT) RETURNS BIGINT IMPLEMENTED AS "
       "DUCKDB SQL (x)) SELECT Y := F(a) FOR a := BIND_VALUES(ARRAY[1::INT])",
       "FUNCTION-SIGNATURE-UNKNOWN_2"},
      {"WITH F := UDF(SIGNATURE (x VARCHAR) RETURNS VARCHAR IMPLEMENTED AS DUCKDB SQL (x)) "
       "SELECT Y := F(1)",
       "FUNCTION-SIGNATURE-UNKNOWN_2"},
      // An aggregate of an aggregate of the same rows, made by a replacement: refused whether
      // or not the base is selected too.
      {"WITH x := INPUT(BIGINT), k := x + 1, t := SUM(k) + 1, c := COUNT(x), "
       "v := VARIANT(t REPLACING k WITH c) SELECT t, v FOR x := BIND_VALUES(ARRAY[1, "
       "NULL::BIGINT])",
       "NESTED-AGGREGATE-SAME-GROUPING"},
      {"WITH x := INPUT(BIGINT), k := x + 1, t := SUM(k) + 1, c := COUNT(x), "
       "v := VARIANT(t REPLACING k WITH c) SELECT v FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT])",
       "NESTED-AGGREGATE-SAME-GROUPING"},
      // A VARIANT or a macro call of a feature computed from an aggregate is an aggregate beside
      // row values, as its base written out is: refused, never the total on every row.
      {kRowsBesideAggregate + std::string("SELECT r, v") + kRowsOfThree,
       "STATIC-ANALYSIS-IMPLICIT-GROUPING"},
      {kRowsBesideAggregate + std::string("SELECT k, r, z := m(y)") + kRowsOfThree,
       "STATIC-ANALYSIS-IMPLICIT-GROUPING"},
      {kRowsBesideAggregate + std::string("SELECT k, w := VARIANT(v REPLACING y WITH k)") +
           kRowsOfThree,
       "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY"},
      // A replacement does not reach into the query of its own that computes an EXTEND's added
      // features: refused, never the EXTEND without the replacement.
      {kExtendOfTotals + std::string("v := VARIANT(ext REPLACING amount WITH 3) SELECT v") +
           kNestedAmounts,
       "VARIANT-NESTED-QUERY-IN-PATH"},
      {kExtendOfTotals +
           std::string("m := MACRO(ext USING amount) SELECT ext, v := m(amount + 1)") +
           kNestedAmounts,
       "VARIANT-NESTED-QUERY-IN-PATH"},
      {kRelatedScores +
           std::string("v := VARIANT(t REPLACING score WITH customer_id + 1) "
                       "SELECT order_id, t, v") +
           kOrdersAndCustomers,
       "VARIANT-NESTED-QUERY-IN-PATH"},
      // Nor into a TRANSFORM's query, which reads its IMPORT by name: a replaced imported
      // feature, or one it reads, is refused, never the TRANSFORM without the replacement.
      {"WITH items := INPUT(ARRAY<ROW<v BIGINT>>), base := 5, factor := base * 2, other := 7, t := "
       "TRANSFORM(items USING (SELECT s := SUM(v) * factor) WITH (IMPORT = ARRAY(FEATURE "
       "'factor'))), w := VARIANT(t REPLACING factor WITH other) SELECT t, w FOR items := "
       "BIND_VALUES(ARRAY[ARRAY[ROW(1 AS v), ROW(NULL::BIGINT AS v)]])",
       "VARIANT-NESTED-QUERY-IN-PATH"},
      {"WITH items := INPUT(ARRAY<ROW<v BIGINT>>), base := 5, factor := base * 2, t := "
       "TRANSFORM(items USING (SELECT s := SUM(v) * factor) WITH (IMPORT = ARRAY(FEATURE "
       "'factor'))), m := MACRO(t USING base) SELECT t, x := m(3) FOR items := "
       "BIND_VALUES(ARRAY[ARRAY[ROW(1 AS v), ROW(NULL::BIGINT AS v)]])",
       "VARIANT-NESTED-QUERY-IN-PATH"},
      // A mistake in the query of a replacement's TRANSFORM is the user's own, told by its code.
      {kShadowingReplacement, "TRANSFORM-OUTPUT-SHADOWS-INPUT"},
      // An input the base reads beside the replaced feature, one the replacement reads and one a
      // selected feature reads are still to bind.
      {"WITH x := INPUT(BIGINT), z := x + 1, y := z * 2 + x, v := VARIANT(y REPLACING z WITH 5) "
       "SELECT v",
       "NOT-VALID-FOR-EVALUATION"},
      {"WITH x := INPUT(BIGINT), z := x + 1, y := z * 2, v := VARIANT(y REPLACING z WITH z + 1) "
       "SELECT v",
       "NOT-VALID-FOR-EVALUATION"},
      {"WITH x := INPUT(BIGINT), z := x + 1, y := z * 2, v := VARIANT(y REPLACING z WITH 5) "
       "SELECT v, y",
       "NOT-VALID-FOR-EVALUATION"},
      {"WITH x := INPUT(BIGINT), y := x * 2, v := VARIANT(y REPLACING x WITH 5), s := v + x "
       "SELECT s",
       "NOT-VALID-FOR-EVALUATION"},
      // A replacement read in the main query still needs the main query's binding.
      {kRelatedScores +
           std::string("v := VARIANT(order_id REPLACING order_id WITH customer_id) "
                       "SELECT order_id, t, v") +
           kOrdersAndCustomers,
       "INPUT-BOUND-AS-NESTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      try {
        support::compile_request(c.query, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        // The template emitter, which finds no template for the dialect before any builder runs,
        // refuses with the same code.
        EXPECT_EQ(e.code, c.code) << e.message;
      }
    }
  }
  support::expect_refused_where_written(kShadowingReplacement, "TRANSFORM(",
                                        "TRANSFORM-OUTPUT-SHADOWS-INPUT",
                                        "V shadows the input field.");
  // A feature recomputed under the replacements (B here, selected through C too) is named as
  // written, never by the name its copy bears.
  support::expect_refused_where_written(
      "WITH a := INPUT(BIGINT), b := a + 1, c := b / 2, v := VARIANT(c REPLACING a WITH 'x') "
      "SELECT a, c, v FOR a := BIND_VALUES(ARRAY[2, NULL::BIGINT])",
      "a + 1", "FUNCTION-SIGNATURE-UNKNOWN_2", "when defining feature B; got VARCHAR + BIGINT.");
}

// The same VARIANT and MACRO texts (names and literals alike) in requests on eight threads at once,
// each request in a context of its own, on both emitters, with debug records (and so repeated
// output keys) in half of them: every request reads back its own expressions, whose types its own
// inference sets, and answers as it does alone.
TEST_F(ExpansionRequests, ConcurrentVariantRequestsEachReadTheirOwnExpressions) {
  auto query = [](int k) {
    static const char* const kReplacements[] = {"5", "D", "7"};
    return std::string("WITH ") + kChain + "D := 2.5, V := VARIANT(C REPLACING A WITH " +
           kReplacements[k] + "), W := VARIANT(V REPLACING B WITH A), M := MACRO(C USING A) " +
           "SELECT C, V, W, X := M(7)";
  };
  std::vector<std::vector<std::string>> alone;
  for (int k = 0; k < 3; ++k)
    alone.push_back(support::duckdb_rows(
        support::compile_request(query(k), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT)));
  EXPECT_EQ(alone[0], (std::vector<std::string>{"20|60|10|80"}));
  EXPECT_EQ(alone[1], (std::vector<std::string>{"20|35.0|10|80"}));

  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        const int k = (t + i) % 3;
        const SqlEmitter emitter = i % 2 ? SqlEmitter::JINJA : SqlEmitter::SQLGLOT;
        try {
          const auto rows = support::duckdb_rows(support::compile_request(
              query(k), LanguageEnum::DUCKDB, emitter, "default", t % 2 ? "debug" : "off"));
          if (rows != alone[k])
            failures[t] = "request " + std::to_string(i) + " answered " + rows.at(0);
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
      }
    });
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(failures[t], "") << "thread " << t;
}

// A request's expressions go with it: requests that each replace by a literal of their own (new
// texts every time) leave the expression catalogues alive in the process as they found them.
TEST_F(ExpansionRequests, NoRequestLeavesItsExpressionsBehind) {
  const std::size_t before = translator::expr_catalog_size();
  for (int i = 0; i < 200; ++i) {
    const std::string sql = support::compile_request(
        std::string("WITH ") + kChain + "V := VARIANT(C REPLACING A WITH " +
            std::to_string(1000 + i) + "), M := MACRO(C USING A) SELECT V, X := M(" +
            std::to_string(i) + ")",
        LanguageEnum::DUCKDB, i % 2 ? SqlEmitter::JINJA : SqlEmitter::SQLGLOT);
    ASSERT_EQ(translator::expr_catalog_size(), before) << "after request " << i;
    if (i % 50 == 0) {
      EXPECT_EQ(support::duckdb_rows(sql),
                (std::vector<std::string>{std::to_string((1000 + i + 1) * 10) + "|" +
                                          std::to_string((i + 1) * 10)}));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The expansions on the parse's catalogue

class ExpansionCatalogue : public ::testing::Test {
protected:
  static void SetUpTestSuite() { translator::functions::register_catalogue(); }
  void SetUp() override {
    stages_ = std::make_unique<support::CompileStagesScope>();
    install_road_stages();
    scope_ = std::make_unique<shared::ContextScope>(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
  }
  void TearDown() override {
    scope_.reset();
    stages_.reset();
  }
  dm::LocalFeaturesPtr parsed(const std::string& query, std::vector<std::string> final_nodes) {
    auto result = parser::parse_actions(query, {});
    if (result.is_failure())
      throw std::runtime_error(result.failure_error().what());
    parser::AntlrActions actions = result.unwrap();
    auto lf = translator::get_feature_details_from_antlr_actions(actions, Value::dict(), true)
                  .local_features;
    lf->set_final_nodes(std::move(final_nodes));
    return lf;
  }
  static std::vector<std::string> functions(const dm::LocalFeatures& lf) {
    std::vector<std::string> out;
    for (const auto& [name, feature] : lf.items())
      out.push_back(name + ":" + feature->function.value_or(""));
    return out;
  }
  template <class F> static std::string code_of(F&& f) {
    try {
      f();
    } catch (const shared::UserException& e) {
      return e.code + ": " + e.message;
    } catch (const shared::ApplicationException& e) {
      return "application error " + e.code + ": " + e.message;
    } catch (const value::PyError& e) {
      return std::string("internal error: ") + e.what();
    }
    return "no error";
  }
  std::unique_ptr<support::CompileStagesScope> stages_;
  std::unique_ptr<shared::ContextScope> scope_;
};

TEST_F(ExpansionCatalogue, AFailedExpansionLeavesTheCatalogueAsItWas) {
  // The second call fails after the first was expanded in the walk: neither is applied.
  auto lf = parsed(std::string("WITH ") + kChain +
                       "M := MACRO(C USING A), SELECT X := M(7), Y := M(7, 8)",
                   {"X", "Y"});
  const auto before = functions(*lf);
  const std::string error = code_of([&] { translator::rewrite_macros(*lf); });
  EXPECT_TRUE(error.starts_with("MACRO-ARITY-MISMATCH: MACRO 'M' requires 1 argument when "
                                "defining feature Y; got 2."))
      << error;
  EXPECT_EQ(functions(*lf), before);

  // Calls of a name the parse did not know (as calls of a stored UDF are): the record of the
  // function it names has two parameters, the second call passes one argument.
  auto udf = parsed(std::string("WITH ") + kChain +
                        "M := MACRO(C USING A), SELECT X := M(7, 8), "
                        "Y := M(7)",
                    {"X", "Y"});
  dm::get_local_function_registry()->put_function(std::make_shared<const dm::FunctionConfig>(
      translator::functions::sql::udf_sqlg::build_udf_function_config_dict(
          "M", {"x", "y"}, {{"BIGINT", "BIGINT", "BIGINT"}}, {{LanguageEnum::DUCKDB, "x + y"}})));
  const auto udf_before = functions(*udf);
  const std::string udf_error = code_of([&] { translator::rewrite_udfs(*udf); });
  EXPECT_NE(udf_error.find("position_1"), std::string::npos) << udf_error;
  EXPECT_EQ(functions(*udf), udf_before);

  auto prepared = parsed(std::string("WITH ") + kChain +
                             "P := PREPARED_STATEMENT(C USING A), Q := PREPARED_STATEMENT(B USING "
                             "A), SELECT P, Q",
                         {"P", "Q"});
  const auto prepared_before = functions(*prepared);
  EXPECT_EQ(code_of([&] { translator::rewrite_prepared_statements(*prepared); }),
            "TOO_MANY_PREPARED_STATEMENTS: There should be only one stored "
            "procedure in the DAG");
  EXPECT_EQ(functions(*prepared), prepared_before);
}

TEST_F(ExpansionCatalogue, CallsBecomeVariantsAndPlainCalls) {
  auto lf = parsed(std::string("WITH ") + kChain + kUdf +
                       "M := MACRO(C USING A), SELECT X := M(7), Y := F(C)",
                   {"X", "Y"});
  translator::rewrite_macros(*lf);
  translator::rewrite_udfs(*lf);
  const auto x = lf->get("X");
  ASSERT_EQ(x->function, "VARIANT");
  EXPECT_EQ(x->param("base")->get_value_str(), "C");
  EXPECT_EQ(x->param("origin")->get_inner_values().repr(), "['A']");
  const auto y = lf->get("Y");
  EXPECT_EQ(value::str_upper(y->function.value_or("")), "F");
  EXPECT_EQ(y->params.keys(), std::vector<std::string>{"X"});

  // A call whose callee is gone (as a stored call of a dropped MACRO would be).
  auto orphan =
      parsed(std::string("WITH ") + kChain + "M := MACRO(C USING A), SELECT X := M(7)", {"X"});
  orphan->pop("M");
  EXPECT_EQ(code_of([&] { translator::rewrite_macros(*orphan); }),
            "MACRO-NOT-FOUND: MACRO 'M' is not defined when defining feature X.");
}

} // namespace
} // namespace tarnvale::orchestrator
