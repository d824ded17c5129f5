// The structural row functions in whole requests: what DuckDB computes from the SQL of both
// emitters for ROW, MERGE and ARRAY_MERGE (positional, NULL-padded, and joined with VIA), the SQL
// of the other dialects read back by the syntax-tree parser, the coded refusals per dialect, and
// the order in which the module registers its definitions.
#include <algorithm>
#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/quelm/row.h"
#include "datamodel/functions/registry.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::quelm {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = sql::testing_support;

class RowRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  std::string value_of(const std::string& expr) {
    std::vector<std::string> answers;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql =
          ts::compile_request("SELECT " + expr + " AS X", LanguageEnum::DUCKDB, emitter);
      const auto rows = ts::duckdb_rows("SELECT CAST(q.X AS VARCHAR) FROM (" + sql + ") AS q");
      answers.push_back(rows.size() == 1 ? rows.front()
                                         : "(" + std::to_string(rows.size()) + " rows)\n" + sql);
    }
    EXPECT_EQ(answers[0], answers[1]) << expr;
    return answers[1];
  }

  static std::string refusal(const std::string& expr, LanguageEnum language, SqlEmitter emitter) {
    try {
      ts::compile_request("SELECT " + expr + " AS X", language, emitter);
    } catch (const shared::UserException& e) {
      return e.code;
    }
    return "";
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

constexpr const char* kTwoRows =
    "MERGE(ROW(1 AS col1, 'a' AS col2), ROW(1E0 AS col3, TRUE AS col4))";
constexpr const char* kCarry = "CARRY(99 AS n, 'z' AS m INTO ARRAY[ROW(1 AS a, 2 AS b)])";
constexpr const char* kPadded = "ARRAY_MERGE(ARRAY[ROW(1 AS col1, 'a' AS col2), ROW(2 AS col1, "
                                "'b' AS col2)], ARRAY[ROW(1E0 AS col3, TRUE AS col4)])";

TEST_F(RowRequests, MergesGiveTheSameRowsThroughBothEmitters) {
  struct Case {
    const char* expr;
    const char* expected;
  };
  const Case cases[] = {
      {"ROW(42 AS id, 'Alice' AS name)", "{'id': 42, 'name': Alice}"},
      {kTwoRows, "{'col1': 1, 'col2': a, 'col3': 1.0, 'col4': true}"},
      {"MERGE(ROW(1 AS a), ROW(NULL::BIGINT AS b), ROW('x' AS c))", "{'a': 1, 'b': NULL, 'c': x}"},
      {"CARRY(99 AS n INTO ARRAY[ROW(1 AS a), ROW(2 AS a)])",
       "[{'a': 1, 'n': 99}, {'a': 2, 'n': 99}]"},
      // Added values keep their order after the base fields; a row value is carried whole.
      {"CARRY(1 AS p, ROW('x' AS s) AS q INTO ARRAY[ROW(7 AS a, 'b' AS b)])",
       "[{'a': 7, 'b': b, 'p': 1, 'q': {'s': x}}]"},
      {"CARRY(1 AS p INTO ARRAY_MERGE(ARRAY[ROW(1 AS a), ROW(2 AS a)], ARRAY[ROW(3 AS b)]))",
       "[{'a': 1, 'b': 3, 'p': 1}, {'a': 2, 'b': NULL, 'p': 1}]"},
      // An added field named in letters outside ASCII, whose case DuckDB's cast does not fold.
      {"CARRY('x' AS \"Éq\" INTO ARRAY[ROW(1 AS a)])", "[{'a': 1, 'éq': x}]"},
      {kPadded, "[{'col1': 1, 'col2': a, 'col3': 1.0, 'col4': true}, "
                "{'col1': 2, 'col2': b, 'col3': NULL, 'col4': NULL}]"},
      // The longest argument may come last; every shorter one is padded.
      {"ARRAY_MERGE(ARRAY[ROW(1 AS a)], ARRAY[ROW('x' AS b), ROW('y' AS b), ROW('z' AS b)])",
       "[{'a': 1, 'b': x}, {'a': NULL, 'b': y}, {'a': NULL, 'b': z}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(value_of(c.expr), c.expected);
  }
}

// The joined form runs through the merge join rewrite and stage; the stage names the fields of
// the rows it builds in the case the row type holds them, so only the values are compared here.
TEST_F(RowRequests, JoinedMergesPairRowsOnTheirSharedFields) {
  struct Case {
    const char* expr;
    const char* expected; // lower-cased
  };
  const Case cases[] = {
      {"ARRAY_MERGE(ARRAY[ROW(1 AS num, 'A' AS letter), ROW(2 AS num, 'B' AS letter)], "
       "ARRAY[ROW(2 AS num, FALSE AS num_is_odd), ROW(1 AS num, TRUE AS num_is_odd)] VIA num)",
       "[{'num': 1, 'letter': a, 'num_is_odd': true}, {'num': 2, 'letter': b, 'num_is_odd': "
       "false}]"},
      // A left row without a partner keeps its place, the other side's fields NULL.
      {"ARRAY_MERGE(ARRAY[ROW(1 AS num, 'A' AS letter), ROW(3 AS num, 'C' AS letter)], "
       "ARRAY[ROW(1 AS num, TRUE AS num_is_odd)] VIA num)",
       "[{'num': 1, 'letter': a, 'num_is_odd': true}, {'num': 3, 'letter': c, 'num_is_odd': "
       "null}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(value::str_lower(value_of(c.expr)), c.expected);
  }
}

// The merge join's keys are the inputs upstream of it: each bound row joins its own arrays.
TEST_F(RowRequests, JoinedMergesOverBoundInputsJoinPerRow) {
  const std::string query =
      "WITH g := INPUT(BIGINT) SELECT g, X := ARRAY_MERGE(ARRAY[ROW(g AS num, 'A' AS letter), "
      "ROW(5 AS num, 'B' AS letter)], ARRAY[ROW(g AS num, TRUE AS odd)] VIA num) FOR g := "
      "BIND_VALUES(ARRAY[1, 2]) ORDER BY g";
  std::vector<std::vector<std::string>> answers;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
    auto rows = ts::duckdb_rows("SELECT q.G, lower(CAST(q.X AS VARCHAR)) FROM (" + sql +
                                ") AS q ORDER BY q.G");
    answers.push_back(std::move(rows));
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[1],
            (std::vector<std::string>{
                "1|[{'num': 1, 'letter': a, 'odd': true}, {'num': 5, 'letter': b, 'odd': null}]",
                "2|[{'num': 2, 'letter': a, 'odd': true}, {'num': 5, 'letter': b, 'odd': null}]"}));
}

TEST_F(RowRequests, OtherDialectsParseBackOrRefuseWithTheirCodes) {
  struct Case {
    const char* expr;
    LanguageEnum language;
    SqlEmitter emitter;
    const char* code; // "" when it compiles
  };
  const Case cases[] = {
      {kTwoRows, LanguageEnum::TRINO, SqlEmitter::JINJA, ""},
      {kTwoRows, LanguageEnum::TRINO, SqlEmitter::SQLGLOT, ""},
      {kTwoRows, LanguageEnum::BIGQUERY, SqlEmitter::JINJA, ""},
      {kTwoRows, LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT, ""},
      {kCarry, LanguageEnum::TRINO, SqlEmitter::JINJA, ""},
      {kCarry, LanguageEnum::TRINO, SqlEmitter::SQLGLOT, ""},
      {kCarry, LanguageEnum::BIGQUERY, SqlEmitter::JINJA, ""},
      {kCarry, LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT, ""},
      {kPadded, LanguageEnum::TRINO, SqlEmitter::JINJA, ""},
      {kPadded, LanguageEnum::TRINO, SqlEmitter::SQLGLOT, ""},
      {kPadded, LanguageEnum::BIGQUERY, SqlEmitter::JINJA, ""},
      {kPadded, LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expr) + " " + std::string(shared::member_name(c.language)) +
                 (c.emitter == SqlEmitter::JINJA ? " jinja" : " sqlglot"));
    EXPECT_EQ(refusal(c.expr, c.language, c.emitter), c.code);
    if (*c.code)
      continue;
    const std::string sql =
        ts::compile_request(std::string("SELECT ") + c.expr + " AS X", c.language, c.emitter);
    const char* dialect = c.language == LanguageEnum::TRINO ? "trino" : "bigquery";
    EXPECT_NO_THROW(sqltree::parse_one(sql, dialect)) << sql;
  }
}

// A row input bound whole by BIND_VALUES keeps a NULL element NULL (not a row of NULL fields),
// and takes its fields' names from the input's type, by position.
TEST_F(RowRequests, RowInputsBoundWholeKeepTheirNullRows) {
  const std::string bound = "FOR x := BIND_VALUES(ARRAY[ROW(1 AS a, 'p' AS b), NULL::ROW(a "
                            "BIGINT, b VARCHAR), ROW(NULL::BIGINT AS a, NULL::VARCHAR AS b)]);";
  const std::string request = "WITH x := INPUT(ROW(n BIGINT, s VARCHAR)) SELECT missing := x IS "
                              "NULL, n := x[n], s := x[s] " +
                              bound;
  ts::expect_rows_on_duckdb_and_bigquery(
      {{request, {"MISSING", "N", "S"}, {"false|1|p", "true|NULL|NULL", "false|NULL|NULL"}},
       {"WITH x := INPUT(ROW(n BIGINT, s VARCHAR)), k := INPUT(BIGINT) SELECT k, missing := x "
        "IS NULL, n := x[n] FOR CROSS x := BIND_VALUES(ARRAY[ROW(2 AS a, 'q' AS b), NULL::ROW(a "
        "BIGINT, b VARCHAR)]), k := BIND_VALUES(ARRAY[7, NULL::BIGINT]);",
        {"K", "MISSING", "N"},
        {"7|false|2", "7|true|NULL", "NULL|false|2", "NULL|true|NULL"}}});
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      EXPECT_NO_THROW(ts::compile_request(request, language, emitter));
}

// Several fields of a NULL row, taken as a smaller row, renamed or reordered, of a row input or of
// each element of an array of rows, give NULL, not a row of NULL fields; a row whose fields are
// NULL keeps them.
TEST_F(RowRequests, SeveralFieldsOfANullRowAreNull) {
  const std::string request =
      "WITH x := INPUT(ROW(n BIGINT, s VARCHAR, d DOUBLE)) SELECT p := x[n, s], q := x[s AS t, "
      "n], a := ARRAY[x, x][d, n] FOR x := BIND_VALUES(ARRAY[ROW(2 AS n, 'q' AS s, 1.5e0 AS d), "
      "NULL::ROW(n BIGINT, s VARCHAR, d DOUBLE), ROW(NULL::BIGINT AS n, NULL::VARCHAR AS s, "
      "NULL::DOUBLE AS d)]);";
  ts::expect_rows_on_duckdb_and_bigquery(
      {{request,
        {"P", "Q", "A"},
        {"NULL|NULL|[NULL, NULL]",
         "{'n': 2, 's': q}|{'t': q, 'n': 2}|[{'d': 1.5, 'n': 2}, {'d': 1.5, 'n': 2}]",
         "{'n': NULL, 's': NULL}|{'t': NULL, 'n': NULL}|[{'d': NULL, 'n': NULL}, {'d': NULL, "
         "'n': NULL}]"}}});
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      EXPECT_NO_THROW(ts::compile_request(request, language, emitter));
}

// A field the query left untyped (a bare NULL) reads as NULL on the serving runtime too, by name
// and by position; a field read by position is read by its name, on both emitters.
TEST_F(RowRequests, AFieldLeftUntypedReadsAsNullOnTheServingRuntime) {
  ts::expect_rows_on_serving_in_duckdb(
      {{"WITH k := INPUT(BIGINT), r := ROW(NULL AS id, k AS \"Mixed Case\") SELECT k, x := "
        "r[id], p := EXTRACT(r, 1), q := EXTRACT(r, 2) FOR k := BIND_VALUES(ARRAY[1, "
        "NULL::BIGINT]);",
        {"K", "X", "P", "Q"},
        {"1|NULL|NULL|1", "NULL|NULL|NULL|NULL"}}});
}

// A field the query left untyped (a bare NULL, an empty ARRAY()) in a merged or carried row is
// cast as BIGINT, as ROW() casts its own, on every back end: the result type names no type the
// databases lack.
TEST_F(RowRequests, MergedAndCarriedUntypedFieldsAreNullOnEveryBackEnd) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT) SELECT k, m := MERGE(ROW(k AS a), ROW(NULL AS b)), b := m[b], c "
       ":= CARRY(NULL AS z, ARRAY() AS e INTO ARRAY(ROW(k AS x))), am := ARRAY_MERGE(ARRAY(ROW(k "
       "AS a)), ARRAY(ROW(NULL AS b), ROW(NULL AS b))) FOR k := BIND_VALUES(ARRAY(1, "
       "NULL::BIGINT))",
       {"K", "M", "B", "C", "AM"},
       {"1|{'a': 1, 'b': NULL}|NULL|[{'x': 1, 'z': NULL, 'e': []}]|[{'a': 1, 'b': NULL}, {'a': "
        "NULL, 'b': NULL}]",
        "NULL|{'a': NULL, 'b': NULL}|NULL|[{'x': NULL, 'z': NULL, 'e': []}]|[{'a': NULL, 'b': "
        "NULL}, {'a': NULL, 'b': NULL}]"}}};
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string serving =
        ts::compile_request(cases.front().query, LanguageEnum::DATAFUSION, emitter);
    EXPECT_EQ(serving.find("UNSPECIFIED"), std::string::npos) << serving;
  }
}

// A value CARRY adds without AS is named field_N after its place among the added values (not
// after the feature it reads, nor the base's fields), as its documentation says, on every back
// end; a later read of the field by that name finds it, and a NULL input stays a NULL field.
TEST_F(RowRequests, CarriedValuesWithoutANameAreNamedByTheirPlace) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<ROW<x BIGINT>>) SELECT k, c := CARRY(k, 'z' AS "
       "m, k + 1 INTO a), f := c[1][field_3] FOR (k, a) := BIND_VALUES(ARRAY(ROW(1, ARRAY(ROW(7 AS "
       "x))), ROW(NULL::BIGINT, ARRAY(ROW(8 AS x), NULL::ROW<x BIGINT>))))",
       {"K", "C", "F"},
       {"1|[{'x': 7, 'field_1': 1, 'm': z, 'field_3': 2}]|2",
        "NULL|[{'x': 8, 'field_1': NULL, 'm': z, 'field_3': NULL}, NULL]|NULL"}}};
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  // The runtime's ZIP_MERGE builds the rows there: the names are those of the struct it zips in.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string serving =
        ts::compile_request(cases.front().query, LanguageEnum::DATAFUSION, emitter);
    for (const char* name : {"'field_1'", "'m'", "'field_3'"})
      EXPECT_NE(serving.find(name), std::string::npos) << name << "\n" << serving;
  }
  const auto op = datamodel::get_global_function_registry().get_operator("CARRY_OP");
  ASSERT_NE(op, nullptr);
  ASSERT_TRUE(op->doc && op->doc->notes());
  EXPECT_NE(op->doc->notes()->find("default to field_N, N the value's position among the carried "
                                   "values (field_1 for the first)"),
            std::string::npos)
      << *op->doc->notes();
}

// The serving runtime tells field names apart by case: the fields CARRY adds are named as the
// row type names them (lower case), which is the name a later read of the field asks for, on
// both emitters. Its array_length is NULL for an empty array in some versions: both emitters read
// the base's length from the base bound in a one-row subquery, not from array_length of it.
TEST_F(RowRequests, ServingCarryNamesItsAddedFieldsAsTheirReadsDo) {
  const std::string query =
      "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<ROW<x BIGINT>>) SELECT k, c := CARRY(k AS "
      "\"Mixed\", 1 AS Upper INTO a), m := c[1][Mixed], u := c[1][upper] FOR (k, a) := "
      "BIND_VALUES(ARRAY(ROW(1, ARRAY(ROW(1 AS x)))))";
  const auto count = [](const std::string& text, const std::regex& pattern) {
    return std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                         std::sregex_iterator());
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string serving = ts::compile_request(query, LanguageEnum::DATAFUSION, emitter);
    for (const std::string name : {"mixed", "upper"}) {
      // Built once and read once, each time in lower case.
      EXPECT_EQ(count(serving, std::regex("'" + name + "'", std::regex::icase)), 2) << name << "\n"
                                                                                    << serving;
      EXPECT_EQ(count(serving, std::regex("'" + name + "'")), 2) << name << "\n" << serving;
    }
    EXPECT_EQ(count(serving, std::regex(R"(array_length\(\s*"?a"?\s*\))", std::regex::icase)), 0)
        << serving;
    EXPECT_EQ(count(serving, std::regex(R"(ARRAY_LENGTH\(_tv_n, 1\))", std::regex::icase)), 1)
        << serving;
  }
}

// Taking every field of a row by name, in order, is the row written once; a NULL row stays NULL,
// as several fields of it do, and so does a NULL element of an array of rows. Other orders and
// names rebuild the row.
TEST_F(RowRequests, TakingEveryFieldOfARowKeepsANullRowNull) {
  const std::string inputs = "WITH r := INPUT(ROW(a BIGINT, b VARCHAR)), k := INPUT(BIGINT) ";
  ts::expect_rows_on_duckdb_and_bigquery(
      {{inputs + "SELECT k, w := r[a, b], c := r[A, B], s := r[b, a] FOR (k, r) := "
                 "BIND_VALUES(ARRAY[ROW(1, ROW(1 AS a, 'x' AS b)), ROW(2, NULL::ROW(a BIGINT, b "
                 "VARCHAR))]);",
        {"K", "W", "C", "S"},
        {"1|{'a': 1, 'b': x}|{'a': 1, 'b': x}|{'b': x, 'a': 1}", "2|NULL|NULL|NULL"}}});
  EXPECT_EQ(ts::rows_on_both_emitters(
                "WITH arr := INPUT(ARRAY(ROW(a BIGINT, b VARCHAR))), k := INPUT(BIGINT) SELECT k, "
                "v := arr[a, b] FOR (k, arr) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(1 AS a, 'x' AS "
                "b), NULL::ROW(a BIGINT, b VARCHAR)]), ROW(2, NULL::ARRAY(ROW(a BIGINT, b "
                "VARCHAR)))]);",
                "q.K, CAST(q.V AS VARCHAR)"),
            (std::vector<std::string>{"1|[{'a': 1, 'b': x}, NULL]", "2|NULL"}));
}

// A bound row value feeds its input's fields by position, whatever its own fields are named: in
// another order (in any letter case), otherwise, or not at all, and so does a row within it; the
// row bound whole takes its fields by position as well. Every back end, both emitters, every
// level.
TEST_F(RowRequests, ABoundRowFeedsItsInputsFieldsByPosition) {
  const std::string pair = "WITH k := INPUT(BIGINT), r := INPUT(ROW<a BIGINT, b BIGINT>) SELECT k, "
                           "r, a := r[a] FOR (k, r) := BIND_VALUES(ARRAY[";
  const std::vector<ts::RequestRowsCase> cases = {
      {pair + "ROW(1, ROW(1 AS b, 2 AS a)), ROW(2, ROW(3 AS B, 4 AS A)), ROW(3, NULL::ROW(b "
              "BIGINT, a BIGINT))]);",
       {"K", "R", "A"},
       {"1|{'a': 1, 'b': 2}|1", "2|{'a': 3, 'b': 4}|3", "3|NULL|NULL"}},
      {pair + "ROW(1, ROW(1, 2))]);", {"K", "R", "A"}, {"1|{'a': 1, 'b': 2}|1"}},
      {pair + "ROW(1, ROW(1 AS x, 2 AS y))]);", {"K", "R", "A"}, {"1|{'a': 1, 'b': 2}|1"}},
      {"WITH k := INPUT(BIGINT), r := INPUT(ROW<x ROW<a BIGINT, b BIGINT>, y BIGINT>) SELECT k, "
       "r FOR (k, r) := BIND_VALUES(ARRAY[ROW(1, ROW(ROW(1 AS b, 2 AS a) AS x, 5 AS y))]);",
       {"K", "R"},
       {"1|{'x': {'a': 1, 'b': 2}, 'y': 5}"}},
      {"WITH r := INPUT(ROW<x ROW<a BIGINT, b BIGINT>>) SELECT r FOR r := "
       "BIND_VALUES(ARRAY[ROW(ROW(1 AS b, 2 AS a) AS x), NULL::ROW(x ROW(b BIGINT, a BIGINT))]);",
       {"R"},
       {"{'x': {'a': 1, 'b': 2}}", "NULL"}},
      {"WITH r := INPUT(ROW<a BIGINT, b BIGINT>) SELECT r FOR r := BIND_VALUES(ARRAY[ROW(1 AS b, "
       "2 AS a), NULL::ROW(b BIGINT, a BIGINT)]);",
       {"R"},
       {"{'a': 1, 'b': 2}", "NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string columns;
    for (const auto& column : c.columns)
      columns += (columns.empty() ? "" : ", ") + std::string("CAST(q.") + column + " AS VARCHAR)";
    std::vector<std::string> got = ts::rows_on_both_emitters(c.query, columns);
    std::vector<std::string> expected = c.rows;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_serving_in_duckdb(cases);
}

// The rows of a bound array feed their input's element rows by position too, as a bound row does:
// fields in another order, of other types by name but alike by position, in a row within a row,
// with NULL arrays, NULL elements and NULL fields. The serving runtime, with no lambda to build
// each row again, refuses such an array; one whose rows are named as its input's it takes.
TEST_F(RowRequests, ABoundArrayOfRowsFeedsItsInputsRowsByPosition) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH x := INPUT(ARRAY<ROW<a BIGINT, b BIGINT>>) SELECT x FOR x := BIND_VALUES(ARRAY["
       "ARRAY[ROW(1 AS b, 2 AS a), NULL::ROW(b BIGINT, a BIGINT)], NULL::ARRAY<ROW<b BIGINT, a "
       "BIGINT>>, ARRAY[ROW(NULL::BIGINT AS b, 3 AS a)]]);",
       {"X"},
       {"[{'a': 1, 'b': 2}, NULL]", "NULL", "[{'a': NULL, 'b': 3}]"}},
      {"WITH k := INPUT(BIGINT), x := INPUT(ARRAY<ROW<a BIGINT, b VARCHAR>>) SELECT k, x, n := "
       "ARRAY_LENGTH(x) FOR (k, x) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(1 AS b, 't' AS a), "
       "NULL::ROW(b BIGINT, a VARCHAR)]), ROW(2, NULL::ARRAY<ROW<b BIGINT, a VARCHAR>>), ROW(3, "
       "ARRAY[ROW(NULL::BIGINT AS b, NULL::VARCHAR AS a)])]);",
       {"K", "X", "N"},
       {"1|[{'a': 1, 'b': t}, NULL]|2", "2|NULL|NULL", "3|[{'a': NULL, 'b': NULL}]|1"}},
      {"WITH r := INPUT(ROW<k BIGINT, x ARRAY<ROW<a BIGINT, b VARCHAR>>>) SELECT r FOR r := "
       "BIND_VALUES(ARRAY[ROW(1 AS k, ARRAY[ROW(1 AS b, 't' AS a)] AS x), ROW(2 AS k, "
       "NULL::ARRAY<ROW<b BIGINT, a VARCHAR>> AS x), NULL::ROW(k BIGINT, x ARRAY<ROW<b BIGINT, a "
       "VARCHAR>>)]);",
       {"R"},
       {"{'k': 1, 'x': [{'a': 1, 'b': t}]}", "{'k': 2, 'x': NULL}", "NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string columns;
    for (const auto& column : c.columns)
      columns += (columns.empty() ? "" : ", ") + std::string("CAST(q.") + column + " AS VARCHAR)";
    std::vector<std::string> got = ts::rows_on_both_emitters(c.query, columns);
    std::vector<std::string> expected = c.rows;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  for (const auto& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.query);
      try {
        ts::compile_request(c.query, LanguageEnum::DATAFUSION, emitter);
        ADD_FAILURE() << "compiles for the serving runtime";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "BIND-VALUES-ROW-NOT-SUPPORTED-DIALECT") << e.message;
        EXPECT_NE(e.message.find("when defining"), std::string::npos) << e.message;
      }
    }
  const std::vector<ts::RequestRowsCase> alike = {
      {"WITH x := INPUT(ARRAY<ROW<a BIGINT, b VARCHAR>>) SELECT x FOR x := BIND_VALUES(ARRAY["
       "ARRAY[ROW(1 AS a, 't' AS b), NULL::ROW(a BIGINT, b VARCHAR)], NULL::ARRAY<ROW<a BIGINT, b "
       "VARCHAR>>]);",
       {"X"},
       {"[{'a': 1, 'b': t}, NULL]", "NULL"}},
  };
  ts::expect_rows_on_serving_in_duckdb(alike);
  ts::expect_rows_on_duckdb_and_bigquery(alike);
  // Fields whose types differ by position are refused in an array as in a row alone.
  for (const char* bound : {"r := INPUT(ROW<a BIGINT, b VARCHAR>) SELECT r FOR r := "
                            "BIND_VALUES(ARRAY[ROW('t' AS b, 1 AS a)]);",
                            "r := INPUT(ARRAY<ROW<a BIGINT, b VARCHAR>>) SELECT r FOR r := "
                            "BIND_VALUES(ARRAY[ARRAY[ROW('t' AS b, 1 AS a)]]);"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(bound);
      try {
        ts::compile_request(std::string("WITH ") + bound, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "BOUND-FEATURE-WRONG-TYPE") << e.message;
      }
    }
}

// Which extractions the template emitter writes as the row itself: every field by name in
// order, whatever their letter case or an alias naming the field again; another order, a new name
// or a field left out is rebuilt field by field. Along a chain of EXTENDs each step's lookup row
// is already of the next step's type, so only the first step casts the row it carries.
TEST_F(RowRequests, TheTemplateEmitterWritesARowTakenWholeOnce) {
  struct Case {
    std::string_view extraction;
    bool whole;
    std::string_view row; // of k = 1; k = 2 binds a NULL row
  };
  constexpr Case kCases[] = {
      {"r[a, b]", true, "{'a': 1, 'b': x}"},       {"r[A, B]", true, "{'a': 1, 'b': x}"},
      {"r[a AS A, b]", true, "{'a': 1, 'b': x}"},  {"r[b, a]", false, "{'b': x, 'a': 1}"},
      {"r[a AS c, b]", false, "{'c': 1, 'b': x}"}, {"r[a]", false, "1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.extraction);
    const std::string request =
        "WITH r := INPUT(ROW(a BIGINT, b VARCHAR)), k := INPUT(BIGINT) SELECT k, x := " +
        std::string(c.extraction) +
        " FOR (k, r) := BIND_VALUES(ARRAY[ROW(1, ROW(1 AS a, 'x' AS b)), ROW(2, NULL::ROW(a "
        "BIGINT, b VARCHAR))]);";
    ts::expect_rows_on_duckdb_and_bigquery(
        {{request, {"K", "X"}, {"1|" + std::string(c.row), std::string("2|NULL")}}});
    const std::string sql = ts::compile_request(request, LanguageEnum::DUCKDB, SqlEmitter::JINJA);
    EXPECT_EQ(sql.find("\"R\".\"a\"") == std::string::npos, c.whole) << sql;
  }

  constexpr int kSteps = 12;
  std::string chain = "WITH k := INPUT(BIGINT), base := INPUT(ROW(uid BIGINT, n BIGINT)), "
                      "user_id := INPUT(BIGINT), score := user_id * 10";
  for (int i = 1; i <= kSteps; ++i)
    chain += ", e" + std::to_string(i) + " := EXTEND(" +
             (i == 1 ? std::string("base") : "e" + std::to_string(i - 1)) + " WITH score AS s" +
             std::to_string(i) + " VIA uid BIND TO user_id)";
  chain += " SELECT k, e" + std::to_string(kSteps) +
           " FOR (k, base) := BIND_VALUES(ARRAY[ROW(1, ROW(7 AS uid, 3 AS n)), ROW(2, "
           "NULL::ROW(uid BIGINT, n BIGINT))]);";
  std::string first = "1|{'uid': 7, 'n': 3";
  for (int i = 1; i <= kSteps; ++i)
    first += ", 's" + std::to_string(i) + "': 70";
  ts::expect_rows_on_duckdb_and_bigquery(
      {{chain, {"K", "E" + std::to_string(kSteps)}, {first + "}", std::string("2|NULL")}}});
  const std::string sql = ts::compile_request(chain, LanguageEnum::DUCKDB, SqlEmitter::JINJA);
  const std::regex carried_cast(R"re(CAST\("BASE_ROW_[0-9A-F]+" AS)re");
  EXPECT_EQ(std::distance(std::sregex_iterator(sql.begin(), sql.end(), carried_cast),
                          std::sregex_iterator()),
            1)
      << sql;
}

TEST_F(RowRequests, TrinoCarryRebuildsEachRowFromItsOneBasedFields) {
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(std::string("SELECT ") + kCarry + " AS X",
                                                LanguageEnum::TRINO, emitter);
    EXPECT_NE(sql.find("x[1]"), std::string::npos) << sql;
    EXPECT_NE(sql.find("x[2]"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("x[0]"), std::string::npos) << sql;
  }
}

TEST_F(RowRequests, TrinoReadsEachFieldByItsOneBasedPositionOnBothEmitters) {
  // Rows written in place, and rows of bound columns.
  const std::string requests[] = {
      std::string("SELECT ") + kTwoRows + " AS X",
      "WITH A := INPUT(ROW(col1 BIGINT, col2 VARCHAR)), B := INPUT(ROW(col3 DOUBLE, col4 "
      "BOOLEAN)) SELECT X := MERGE(A, B) FOR (A, B) := BIND_VALUES(ARRAY[ROW(ROW(1 AS col1, 'a' "
      "AS col2), ROW(1E0 AS col3, TRUE AS col4))])"};
  for (const std::string& request : requests)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = ts::compile_request(request, LanguageEnum::TRINO, emitter);
      EXPECT_NE(sql.find("[2]"), std::string::npos) << sql;
      EXPECT_EQ(sql.find("[0]"), std::string::npos) << sql;
      EXPECT_EQ(sql.find("[3]"), std::string::npos) << sql;
    }
}

// Trino's SQL of MERGE of bound rows reads each field by position (r[1], a field of a row of
// named fields), and gives DuckDB's rows once read into DuckDB's dialect; a NULL row makes the
// merged row NULL. The serving runtime's merge has no DuckDB form to run it in.
TEST_F(RowRequests, MergedBoundRowsGiveTheSameRowsOnTrino) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), r := INPUT(ROW<a BIGINT, b BIGINT>) SELECT k, m := MERGE(r, "
       "ROW(k AS c)), c := m[c], a := m[a] FOR (k, r) := BIND_VALUES(ARRAY[ROW(1, ROW(1 AS b, 2 AS "
       "a)), ROW(2, NULL::ROW(b BIGINT, a BIGINT))]);",
       {"K", "M", "C", "A"},
       {"1|{'a': 1, 'b': 2, 'c': 1}|1|1", "2|NULL|NULL|NULL"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

TEST_F(RowRequests, TheModuleRegistersItsDefinitionsInOrder) {
  std::vector<std::string> names;
  for (const auto& entry : row_module().entries)
    names.emplace_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "ROW_CONSTRUCTOR", "EXTEND", "EXTEND_OP", "CARRY", "CARRY_OP",
                       "RELATED_EXTEND", "RELATED", "TRANSFORM_C", "TRANSFORM", "TRANSFORM_OP",
                       "RECURSE", "RECURSE_OP", "TRANSFORM_U", "MERGE_OP", "MERGE_FN",
                       "ARRAY_MERGE_OP", "ARRAY_MERGE_FN", "ARRAY_MERGE_JOIN_FN", "UNNEST"}));
}

// The records the cross-entity, transform and recursion stages read: parameter names in call
// order, one strategy per parameter, the operator links both ways, and availability.
TEST_F(RowRequests, StageDrivenRecordsCarryTheirParametersLinksAndAvailability) {
  using shared::EvalStrategyEnum;
  const auto& registry = datamodel::get_global_function_registry();
  struct Case {
    const char* name;
    std::vector<std::string> positions;
    std::vector<std::string> operators;
  };
  const Case cases[] = {
      {"EXTEND",
       {"base", "features", "as_fields", "binding_fields", "binding_features", "on_fields",
        "on_condition", "on_outer_keys", "catalog"},
       {"EXTEND_OP"}},
      {"RELATED_EXTEND", {"base", "add", "binding_features"}, {}},
      {"RELATED", {"base", "add", "binding_features", "on", "catalog", "on_outer_keys"}, {}},
      {"TRANSFORM", {"from", "raw_query", "by", "imports", "method"}, {"TRANSFORM_OP"}},
      {"TRANSFORM_C", {"from", "raw_query", "by", "imports"}, {}},
      {"TRANSFORM_U", {"from", "raw_query", "by", "imports"}, {}},
      {"RECURSE",
       {"from", "raw_query", "via_fields", "bind_features", "follow_features", "max_level"},
       {"RECURSE_OP"}},
      {"UNNEST", {"base"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fn = registry.get_function(c.name);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(*fn->positions, c.positions);
    EXPECT_EQ(*fn->eval_strategy,
              std::vector<EvalStrategyEnum>(c.positions.size(), EvalStrategyEnum::DYNAMIC_FULL));
    EXPECT_EQ(fn->linked_operators, c.operators);
    for (const auto& op_name : c.operators) {
      const auto op = registry.get_operator(op_name);
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(*op->linked_functions, std::vector<std::string>{c.name});
    }
  }
  EXPECT_EQ(*registry.get_function("RECURSE")->allowlist, std::vector<std::string>{"DUCKDB"});
  EXPECT_EQ(*registry.get_operator("RECURSE_OP")->allowlist, std::vector<std::string>{"DUCKDB"});
  EXPECT_EQ(*registry.get_function("TRANSFORM_C")->denylist,
            std::vector<std::string>{"DATAFUSION"});
  EXPECT_EQ(*registry.get_operator("EXTEND_OP")->doc->display_order(), 900);
  EXPECT_EQ(*registry.get_operator("RECURSE_OP")->doc->display_order(), 1050);
}

// A row base gives a row and an array of rows an array of rows; the ON parts may be absent, the
// others may not. TRANSFORM admits absent KEY, IMPORT and METHOD, RECURSE absent VIA, BIND TO,
// FOLLOW and MAX_LEVEL; every form gives an array of rows.
TEST_F(RowRequests, StageDrivenSignaturesAdmitTheirOptionalParts) {
  using DT = shared::DataTypeEnum;
  const auto& registry = datamodel::get_global_function_registry();
  const auto results_for_first = [&](const char* name, DT first) {
    std::set<DT> results;
    for (const auto& [signature, _] : registry.get_function(name)->signatures)
      if (signature.front() == first)
        results.insert(signature.back());
    return results;
  };
  EXPECT_EQ(results_for_first("EXTEND", DT::ROW), std::set<DT>{DT::ROW});
  EXPECT_EQ(results_for_first("EXTEND", DT::ARRAYROW), std::set<DT>{DT::ARRAYROW});
  EXPECT_EQ(registry.get_function("EXTEND")->signatures.size(), 24u);
  for (const auto& [signature, _] : registry.get_function("EXTEND")->signatures) {
    for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 8u})
      EXPECT_NE(signature[i], DT::EMPTY);
  }
  EXPECT_EQ(registry.get_function("TRANSFORM")->signatures.size(), 8u);
  EXPECT_EQ(registry.get_function("TRANSFORM_C")->signatures.size(), 4u);
  EXPECT_EQ(registry.get_function("RECURSE")->signatures.size(), 16u);
  for (const char* name : {"TRANSFORM", "TRANSFORM_C", "TRANSFORM_U", "RECURSE"})
    EXPECT_EQ(results_for_first(name, name == std::string("RECURSE") ? DT::ROW : DT::ARRAYROW),
              std::set<DT>{DT::ARRAYROW})
        << name;
  EXPECT_EQ(registry.get_function("UNNEST")->signatures.front().first,
            (datamodel::FunctionSignature{DT::ARRAYROW, DT::ROW}));
}

// Registered, these constructs reach their coded stops in whole requests (not a crash, not an
// answer); UNNEST's stage is built and gives one row per element on both emitters.
TEST_F(RowRequests, StageDrivenConstructsStopCodedAndUnnestRuns) {
  const std::pair<const char*, const char*> stops[] = {
      {"EXTEND(ROW(1 AS a) WITH ROW(2 AS b) AS bb)", "EXTEND-BINDING-INFERENCE-FAILED"},
      // The body reads its own output, not prev[a]: its nested compilation finds the cycle.
      {"ROW(1 AS a).RECURSE(SELECT a + 1 AS a WHILE a < 3 MAX_LEVEL 3)", "CYCLE-DETECTED"},
  };
  for (const auto& [expr, code] : stops)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(expr);
      std::string got;
      try {
        ts::compile_request(std::string("SELECT ") + expr + " AS X", LanguageEnum::DUCKDB, emitter);
      } catch (const shared::UserException& e) {
        got = e.code;
      } catch (const shared::ApplicationException& e) {
        got = e.code;
      }
      EXPECT_EQ(got, code);
    }
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(
        "SELECT UNNEST(ARRAY[ROW(1 AS a, 'x' AS b), ROW(2 AS a, 'y' AS b)]) AS X",
        LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(ts::duckdb_rows("SELECT CAST(q.X AS VARCHAR) FROM (" + sql + ") AS q"),
              (std::vector<std::string>{"{'a': 1, 'b': x}", "{'a': 2, 'b': y}"}))
        << sql;
  }
}

} // namespace
} // namespace tarnvale::translator::functions::quelm
