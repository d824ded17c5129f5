// The JSON catalogue in whole requests: values and paths from columns on DuckDB through both
// emitters, the same requests' BigQuery SQL on the GoogleSQL reference evaluator, the serving
// runtime's path steps, the refusals by dialect and the module's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/json.h"
#include "components/translator/sqlg/dialects.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/parser.h"
#include "sqltree/transpile.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;
namespace gsql = tarnvale::testing_support::googlesql;

class JsonRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  static std::vector<std::string> rows_of(const std::string& query,
                                          const std::string& level = "default") {
    std::vector<std::vector<std::string>> answers;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter, level);
      answers.push_back(ts::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)"));
    }
    EXPECT_EQ(answers[0], answers[1]) << query;
    return answers[1];
  }
  static std::string code_of(const std::string& query, LanguageEnum language, SqlEmitter emitter) {
    try {
      ts::compile_request(query, language, emitter);
    } catch (const shared::UserException& e) {
      return e.code;
    }
    return "";
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

// A path from a column holding NULL gives NULL on DuckDB through both emitters, and so does one
// finding an array for the scalar extraction; BigQuery, which reads a literal path only, refuses
// it when the request compiles.
TEST_F(JsonRequests, ANullPathFromAColumnGivesNull) {
  const std::string query = R"(WITH k := INPUT(BIGINT), p := INPUT(VARCHAR) SELECT k,
      a := JSON_FORMAT(JSON_EXTRACT(JSON_PARSE('{"a":[1]}'), p)),
      b := JSON_EXTRACT_SCALAR(JSON_PARSE('{"a":[1]}'), p)
      FOR (k, p) := BIND_VALUES(ARRAY[ROW(1, NULL::VARCHAR), ROW(2, '$.a'), ROW(3, '$.a[0]')])
      ORDER BY k;)";
  EXPECT_EQ(rows_of(query), (std::vector<std::string>{"1|NULL|NULL", "2|[1]|NULL", "3|1|1"}));
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(code_of(query, LanguageEnum::BIGQUERY, emitter),
              "JSON-EXTRACT-NOT-SUPPORTED-DIALECT");
}

// A literal path's key holding a double quote has no form in DuckDB's or BigQuery's paths: both
// emitters refuse the call when the request compiles; a key holding a single quote, a backslash
// or a blank reads its member, the bracketed key being its text as written (two backslashes are
// two).
TEST_F(JsonRequests, PathKeysHoldingADoubleQuoteAreRefused) {
  for (const char* function : {"JSON_EXTRACT", "JSON_EXTRACT_SCALAR"}) {
    const std::string query =
        std::string("SELECT c := ") + function + R"((JSON_PARSE('{"a\"b": 1}'), '$["a\"b"]'))";
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(query);
        std::string code = std::string(function) + "-NOT-SUPPORTED-DIALECT";
        std::replace(code.begin(), code.end(), '_', '-');
        EXPECT_EQ(code_of(query, language, emitter), code);
      }
  }
  EXPECT_EQ(
      rows_of(R"(SELECT c := JSON_EXTRACT_SCALAR(JSON_PARSE('{"it''s \\ x": 1}'), '$["it''s \ x"]'),
      d := JSON_EXTRACT_SCALAR(JSON_PARSE('{"it''s \\ x": 1}'), '$["it''s \\ x"]'))"),
      (std::vector<std::string>{"1|NULL"}));
}

// A path that is not made of keys and positions (a wildcard, a descent, a negative position) is
// refused when the request compiles, by both emitters, where one emitter handed the path to the
// engine and the other stopped without a code; so is the empty key beside a key of digits, which
// DuckDB's JSON pointer would read as a position (on BigQuery too, for the same answer).
TEST_F(JsonRequests, PathsNoEngineReadsAsWrittenAreRefused) {
  for (const char* path : {"$.a[*]", "$..a", "$[-1]", "$[\"\"][\"0\"]"})
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string query =
            std::string("SELECT c := JSON_EXTRACT_SCALAR(JSON_PARSE('[1]'), '") + path + "');";
        SCOPED_TRACE(query);
        EXPECT_EQ(code_of(query, language, emitter), "JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT");
      }
}

// BigQuery neither compares, orders nor groups JSON values, and DuckDB compares their texts: each
// comparison of JSON, each aggregate that orders or groups them and each array function that
// looks for one among them is refused on BigQuery when the request compiles, by both emitters,
// and compiles on DuckDB. Whether a JSON value is NULL, a count of the values, an extreme of them
// by another key, a previous row's value and a reversed list need none of that.
TEST_F(JsonRequests, ComparisonsOfJsonAreRefusedOnBigQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"q := j = j", "EQUALS-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := j != j", "NOT-EQUALS-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := j < j", "LESS-THAN-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := j >= j", "GREATER-THAN-OR-EQUALS-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := j IS DISTINCT FROM j", "IS-DISTINCT-FROM-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := j IS NOT DISTINCT FROM j", "IS-NOT-DISTINCT-FROM-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := DISPLAYS_AS(j, j)", "DISPLAYS-AS-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := j BETWEEN j AND j", "BETWEEN-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := GREATEST(j, j)", "GREATEST-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := LEAST(NULL, j)", "LEAST-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := CLAMP(j, j, j)", "CLAMP-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := MAX(j) GROUP BY k", "MAX-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := MIN(j) GROUP BY k", "MIN-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := COUNT(DISTINCT j) GROUP BY k", "COUNT-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := APPROX_DISTINCT(j) GROUP BY k", "APPROX-DISTINCT-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := ARRAY_AGG(DISTINCT j) GROUP BY k", "ARRAY-AGG-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := MAX_BY(k, j) GROUP BY k", "MAX-BY-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := JSON_FORMAT(MIN(j) OVER (ORDER BY k))", "MIN-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := ARRAY_COUNT(ARRAY_REMOVE(ARRAY[j], j))", "ARRAY-REMOVE-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := ARRAY_POSITION(ARRAY[j], j)", "ARRAY-POSITION-JSON-NOT-SUPPORTED-DIALECT"},
      {"q := j IS NULL", ""},
      {"q := JSON_FORMAT(j) = 'null'", ""},
      {"q := COUNT(j) GROUP BY k", ""},
      {"q := MIN_BY(j, k) GROUP BY k", ""},
      {"q := JSON_FORMAT(LAG(j) OVER (ORDER BY k))", ""},
      {"q := ARRAY_COUNT(ARRAY_REVERSE(ARRAY[j]))", ""},
  };
  for (const auto& [select, code] : cases) {
    SCOPED_TRACE(select);
    const std::string query =
        std::string("WITH k := INPUT(BIGINT), j := INPUT(JSON) SELECT ") + select +
        " FOR (k, j) := BIND_VALUES(ARRAY[ROW(1, JSON_PARSE('null')), ROW(2, NULL::JSON)]);";
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      EXPECT_EQ(code_of(query, LanguageEnum::BIGQUERY, emitter), code);
      EXPECT_EQ(code_of(query, LanguageEnum::DUCKDB, emitter), "");
    }
  }
}

// A literal path splits into the runtime's steps; anything else stays one argument.
TEST(JsonPaths, ALiteralPathSplitsIntoSteps) {
  const std::pair<const char*, const char*> cases[] = {
      {"$", ""},
      {"$.name", "'name'"},
      {"$.users[0]", "'users', 0"},
      {"$.data.value", "'data', 'value'"},
      {"$[2]", "2"},
      {"$['a b']", "'a b'"},
      {"$[\"a b\"]", "'a b'"},
      {"$['0']", "'0'"},
      {"$.items[0][1]", "'items', 0, 1"},
      {"$.items[007]", "'items', 007"},
      {"$['']", "''"},
      {"$['it''s']", nullptr},
      {"$.a[*]", nullptr},
      {"$..a", nullptr},
      {"$.a.1b", nullptr},
      {"$.a b", nullptr},
      {"$.a .b", nullptr},
      {"a.b", nullptr},
      {"$a", nullptr},
      {"$.\xc3\xa9", nullptr},
      {"$.a-b", nullptr},
      {"$[\xd9\xa3]", nullptr},
      {"$[-1]", nullptr},
  };
  for (const auto& [path, steps] : cases) {
    SCOPED_TRACE(path);
    const auto split = json::_sqlg_df_jsonpath_segments(sqltree::literal_string(path));
    if (!steps) {
      EXPECT_FALSE(split.has_value());
      continue;
    }
    ASSERT_TRUE(split.has_value());
    std::string joined;
    for (const auto& step : *split)
      joined += (joined.empty() ? "" : ", ") + step->sql();
    EXPECT_EQ(joined, steps);
  }
  EXPECT_FALSE(json::_sqlg_df_jsonpath_segments(sqltree::column("p")).has_value());
  EXPECT_FALSE(json::_sqlg_df_jsonpath_segments(sqltree::literal_number("1")).has_value());
  // The root is the value itself; a path that does not split is passed whole.
  const auto value = sqltree::column("j");
  EXPECT_EQ(json::_sqlg_df_json_get(value, sqltree::literal_string("$"), "json_as_text")->sql(),
            "j");
  EXPECT_EQ(
      json::_sqlg_df_json_get(value, sqltree::literal_string("$.a[*]"), "json_as_text")->sql(),
      "JSON_AS_TEXT(j, '$.a[*]')");
}

TEST_F(JsonRequests, ValuesAndPathsFromColumnsGiveTheSameRowsThroughBothEmitters) {
  const std::string query =
      "WITH s := INPUT(VARCHAR), p := INPUT(VARCHAR), j := JSON_PARSE(s) "
      "SELECT p, JSON_FORMAT(JSON_EXTRACT(j, p)) AS ex, JSON_EXTRACT_SCALAR(j, p) AS v, "
      "JSON_TYPE(j) AS t, JSON_ARRAY_COUNT(JSON_EXTRACT(j, '$.items')) AS n, "
      "JSON_KEYS(j) AS k, JSON_FORMAT(TRY_JSON_PARSE(p)) AS bad "
      "FOR (s, p) := BIND_VALUES(ARRAY[ROW('{\"a\": {\"b\": [1, 2]}, \"items\": []}', '$.a.b[1]'), "
      "ROW('{\"a\": \"it''s\"}', '$.a'), ROW('[1, 2]', '$[0]')]) ORDER BY p;";
  const std::vector<std::string> expected = {"$.a|\"it's\"|it's|OBJECT|NULL|[a]|NULL",
                                             "$.a.b[1]|2|2|OBJECT|0|[a, items]|NULL",
                                             "$[0]|1|1|ARRAY|NULL|NULL|NULL"};
  EXPECT_EQ(rows_of(query), expected);
  // At a named level the SQL library reads the template's SQL again: a path from a column stays.
  EXPECT_EQ(rows_of(query, "flat"), expected);
  EXPECT_EQ(rows_of("SELECT JSON_PARSE_AS('{\"name\": \"A\", \"tags\": [\"x\"]}', "
                    "TYPE 'ROW(name VARCHAR, tags ARRAY(VARCHAR))') AS r, "
                    "JSON_PARSE_AS('7', TYPE 'BIGINT') + 1 AS n;"),
            (std::vector<std::string>{"{'name': A, 'tags': [x]}|8"}));
}

// A JSON true reads as the text true and a JSON null's type as the text NULL, bound or written
// as literals; a missing path or a NULL document gives NULL (shown here as <>).
TEST_F(JsonRequests, BoundDocumentsGiveTheLiteralsScalarsAndTypes) {
  const std::string query = R"(WITH k := INPUT(BIGINT), j := INPUT(JSON) SELECT k,
      v := JSON_EXTRACT_SCALAR(j, '$.active'),
      t := CONCAT_WS('', '<', JSON_TYPE(JSON_EXTRACT(j, '$.active')), '>'),
      w := CONCAT_WS('', '<', JSON_TYPE(j), '>'),
      lv := JSON_EXTRACT_SCALAR(JSON_PARSE('{"active": true}'), '$.active'),
      lt := CONCAT_WS('', '<', JSON_TYPE(JSON_PARSE('null')), '>')
      FOR (k, j) := BIND_VALUES(ARRAY[ROW(1, JSON_PARSE('{"active": true}')),
        ROW(2, JSON_PARSE('{"active": null}')), ROW(3, JSON_PARSE('{"active": "x"}')),
        ROW(4, JSON_PARSE('{}')), ROW(5, NULL::JSON), ROW(6, JSON_PARSE('null'))])
      ORDER BY k;)";
  EXPECT_EQ(rows_of(query), (std::vector<std::string>{
                                "1|true|<BOOLEAN>|<OBJECT>|true|<NULL>",
                                "2|NULL|<NULL>|<OBJECT>|true|<NULL>",
                                "3|x|<VARCHAR>|<OBJECT>|true|<NULL>",
                                "4|NULL|<>|<OBJECT>|true|<NULL>",
                                "5|NULL|<>|<>|true|<NULL>",
                                "6|NULL|<>|<NULL>|true|<NULL>",
                            }));
}

// Only an object has keys: an array, a scalar, a JSON null and a SQL NULL give NULL on Trino as on
// DuckDB, next to the objects' keys, where Trino's cast to a map would fail the whole query.
TEST_F(JsonRequests, KeysOfWhatIsNoObjectAreNullOnTrino) {
  const std::string query = R"(WITH k := INPUT(BIGINT), j := INPUT(JSON) SELECT k,
      n := ARRAY_LENGTH(JSON_KEYS(j)),
      f := ARRAY_SORT(JSON_KEYS(JSON_EXTRACT(j, '$.inner')))
      FOR (k, j) := BIND_VALUES(ARRAY[ROW(1, JSON_PARSE('{"b": 1, "inner": {"y": 2, "x": [3]}}')),
        ROW(2, JSON_PARSE('[1, 2]')), ROW(3, JSON_PARSE('42')), ROW(4, JSON_PARSE('"s"')),
        ROW(5, JSON_PARSE('null')), ROW(6, NULL::JSON), ROW(7, JSON_PARSE('{"inner": [1]}')),
        ROW(8, JSON_PARSE('{}'))]);)";
  ts::expect_trino_rows_at_levels(query, "k, CAST(n AS VARCHAR), CAST(f AS VARCHAR)",
                                  {"1|2|[x, y]", "2|NULL|NULL", "3|NULL|NULL", "4|NULL|NULL",
                                   "5|NULL|NULL", "6|NULL|NULL", "7|1|NULL", "8|0|NULL"},
                                  {"default", "none", "flat_collapsed_pruned"}, {});
}

// An object or an array has no scalar: NULL on Trino at every level, where the SQL library read the
// template's JSON_EXTRACT_SCALAR again as a text extraction (its JSON text), and refused it over a
// computed document.
TEST_F(JsonRequests, ScalarsOfObjectsAndArraysAreNullOnTrinoAtEveryLevel) {
  const std::string query = R"(WITH k := INPUT(BIGINT), j := INPUT(JSON) SELECT k,
      s := JSON_EXTRACT_SCALAR(j, '$.a'), t := JSON_EXTRACT_SCALAR(JSON_EXTRACT(j, '$.a'), '$')
      FOR (k, j) := BIND_VALUES(ARRAY[ROW(1, JSON_PARSE('{"a":{"b":1}}')),
        ROW(2, JSON_PARSE('{"a":[1]}')), ROW(3, JSON_PARSE('{"a":"x"}')), ROW(4, NULL::JSON)]);)";
  ts::expect_trino_rows_at_levels(query, "k, s, t",
                                  {"1|NULL|NULL", "2|NULL|NULL", "3|x|x", "4|NULL|NULL"},
                                  {"default", "none", "flat", "flat_collapsed_pruned"}, {});
}

// Literal paths with bracketed keys (a space, a dot, a quote inside the key) read the same keys on
// both emitters, over a bound document with a NULL row.
TEST_F(JsonRequests, BracketedKeysInALiteralPathReadTheirKeysOnBothEmitters) {
  const std::string query = R"(WITH j := INPUT(JSON) SELECT
      a := JSON_FORMAT(JSON_EXTRACT(j, '$["a b"]')), b := JSON_EXTRACT_SCALAR(j, '$[''c.d''][0]'),
      c := JSON_EXTRACT_SCALAR(j, '$["it''s"]'), d := JSON_EXTRACT_SCALAR(j, '$.x["a b"]')
      FOR j := BIND_VALUES(ARRAY[
        JSON_PARSE('{"a b": 1, "c.d": [2], "it''s": "q", "x": {"a b": "y"}}'), NULL::JSON]);)";
  EXPECT_EQ(rows_of(query), (std::vector<std::string>{"1|2|q|y", "NULL|NULL|NULL|NULL"}));
}

// A path read from a column is read as the same path written in the query: bracketed keys (which
// DuckDB reads in no JSON path), quoted members, positions, a JSON pointer and a bare key give
// the written path's values through both emitters at several levels; a path the written form is
// refused for (a negative position, a wildcard, a descent) stops the query with the same code.
TEST_F(JsonRequests, PathsFromColumnsAreReadAsWrittenPathsAre) {
  const std::string document =
      R"({"a": [5, 6], "a b": 1, "c.d": [2], "it's": "q", "x": {"a b": "y"}})";
  const char* const paths[] = {R"($["a b"])", "$['c.d'][0]", R"($["it's"])", R"($.x["a b"])",
                               "$.a[1]",      "/a/0",        R"($."a b")",   "a"};
  const auto quoted = [](std::string text) {
    for (std::size_t at = 0; (at = text.find('\'', at)) != std::string::npos; at += 2)
      text.insert(at, "'");
    return "'" + text + "'";
  };
  std::string bound, written;
  for (const char* path : paths) {
    bound += std::string(bound.empty() ? "" : ", ") + "ROW(" + quoted(path) + ", " +
             quoted(document) + ")";
  }
  bound += ", ROW(NULL::VARCHAR, " + quoted(document) + ")";
  const std::string from_columns =
      "WITH p := INPUT(VARCHAR), s := INPUT(VARCHAR) SELECT p, x := "
      "JSON_FORMAT(JSON_EXTRACT(JSON_PARSE(s), p)), y := JSON_EXTRACT_SCALAR(JSON_PARSE(s), p) "
      "FOR (p, s) := BIND_VALUES(ARRAY[" +
      bound + "]);";
  std::vector<std::string> expected;
  for (const char* path : paths) {
    const std::string written_query =
        "WITH s := INPUT(VARCHAR) SELECT x := JSON_FORMAT(JSON_EXTRACT(JSON_PARSE(s), " +
        quoted(path) + ")), y := JSON_EXTRACT_SCALAR(JSON_PARSE(s), " + quoted(path) +
        ") FOR s := BIND_VALUES(ARRAY[" + quoted(document) + "]);";
    const auto rows = ts::rows_on_both_emitters(written_query, "q.X, q.Y", {"default"});
    ASSERT_EQ(rows.size(), 1u) << written_query;
    expected.push_back(std::string(path) + "|" + rows.front());
  }
  expected.push_back("NULL|NULL|NULL");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> read = ts::rows_on_both_emitters(
      from_columns, "q.P, q.X, q.Y", {"default", "none", "flat_collapsed_opt"});
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, expected);
  // The written values themselves, so that the comparison cannot pass on two wrong answers alike.
  EXPECT_NE(std::find(expected.begin(), expected.end(), "$[\"a b\"]|1|1"), expected.end());
  EXPECT_NE(std::find(expected.begin(), expected.end(), "$.x[\"a b\"]|\"y\"|y"), expected.end());

  for (const char* path : {"$.a[-1]", "$.a[*]", "$..a"})
    for (const char* function : {"JSON_EXTRACT", "JSON_EXTRACT_SCALAR"}) {
      const std::string code = std::string(function) == "JSON_EXTRACT"
                                   ? "JSON-EXTRACT-NOT-SUPPORTED-DIALECT"
                                   : "JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT";
      const std::string call = std::string(function) + "(JSON_PARSE(s), ";
      const std::string written_query = "WITH s := INPUT(VARCHAR) SELECT x := " + call +
                                        quoted(path) + ") FOR s := BIND_VALUES(ARRAY[" +
                                        quoted(document) + "]);";
      const std::string column_query =
          "WITH s := INPUT(VARCHAR), p := INPUT(VARCHAR) SELECT x := " + call +
          "p) FOR (p, s) := BIND_VALUES(ARRAY[ROW(" + quoted(path) + ", " + quoted(document) +
          ")]);";
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(column_query);
        EXPECT_EQ(code_of(written_query, LanguageEnum::DUCKDB, emitter), code);
        const auto rows =
            ts::duckdb_rows("SELECT * FROM (" +
                            ts::compile_request(column_query, LanguageEnum::DUCKDB, emitter) + ")");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NE(rows.front().find("error: "), std::string::npos) << rows.front();
        EXPECT_NE(rows.front().find(code + ": A JSON path read from a column"), std::string::npos)
            << rows.front();
      }
    }
}

// A written path that is no JSONPath of keys and positions is refused on Trino as on DuckDB, with
// the function's own code at the feature's place, through both emitters (the syntax tree has no
// form of it, and the template would hand it to Trino as written).
TEST_F(JsonRequests, WrittenPathsOfAnotherFormAreRefusedOnTrinoWithTheFunctionsCode) {
  const std::string head = "WITH s := INPUT(VARCHAR)\nSELECT n := 1,\n  x := ";
  for (const char* path : {"$.a[-1]", "$.a[*]", "$..a"})
    for (const char* function : {"JSON_EXTRACT", "JSON_EXTRACT_SCALAR"}) {
      std::string code = std::string(function) + "-NOT-SUPPORTED-DIALECT";
      std::replace(code.begin(), code.end(), '_', '-');
      const std::string query = head + function + "(JSON_PARSE(s), '" + path +
                                "') FOR s := BIND_VALUES(ARRAY['{\"a\": [5, 6]}']);";
      for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DUCKDB})
        for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
          SCOPED_TRACE(query + " on " + std::string(shared::member_name(language)));
          try {
            ts::compile_request(query, language, emitter);
            ADD_FAILURE() << "compiles";
          } catch (const shared::UserException& e) {
            EXPECT_EQ(e.code, code) << e.message;
            EXPECT_NE(e.message.find(std::string("The JSON path '") + path + "'"),
                      std::string::npos)
                << e.message;
            EXPECT_NE(e.message.find("SQL dialect " + std::string(shared::member_name(language))),
                      std::string::npos)
                << e.message;
            EXPECT_NE(e.message.find("when defining X"), std::string::npos) << e.message;
            ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
            EXPECT_EQ(e.location->front().line, 3);
            EXPECT_EQ(e.location->front().column, 7); // the call defining x
          }
        }
    }
}

// On Trino, a path read from a column is read as the written path is: bracketed keys, quoted
// members and positions give the written path's values through both emitters at several levels,
// the SQL read into DuckDB; a path that is no JSONPath of keys and positions (a negative position,
// a wildcard, a descent, and a JSON pointer or a bare key, which Trino reads as no path) stops the
// query with the code the written path is refused with on DuckDB, naming the feature and its place.
TEST_F(JsonRequests, PathsFromColumnsOnTrinoAreReadAsWrittenPathsAre) {
  const std::string document =
      R"({"a": [5, 6], "a b": 1, "c.d": [2], "it's": "q", "x": {"a b": "y"}})";
  const auto quoted = [](std::string text) {
    for (std::size_t at = 0; (at = text.find('\'', at)) != std::string::npos; at += 2)
      text.insert(at, "'");
    return "'" + text + "'";
  };
  struct Read {
    const char* path;
    const char* row; // P|X|Y
  };
  const Read reads[] = {{R"($["a b"])", R"($["a b"]|1|1)"},
                        {"$['c.d'][0]", "$['c.d'][0]|2|2"},
                        {R"($["it's"])", R"($["it's"]|"q"|q)"},
                        {R"($.x["a b"])", R"($.x["a b"]|"y"|y)"},
                        {"$.a[1]", "$.a[1]|6|6"},
                        {R"($."a b")", R"($."a b"|1|1)"}};
  std::string bound;
  std::vector<std::string> expected;
  for (const Read& r : reads) {
    bound += std::string(bound.empty() ? "" : ", ") + "ROW(" + quoted(r.path) + ", " +
             quoted(document) + ")";
    expected.emplace_back(r.row);
  }
  bound += ", ROW(NULL::VARCHAR, " + quoted(document) + ")";
  expected.emplace_back("NULL|NULL|NULL");
  // The SQL library writes no Trino path read from a column into DuckDB's dialect: the Trino form
  // of the path is read into DuckDB alone, and each request's Trino SQL holds it.
  const std::string form = json::_trino_column_path_form();
  for (const Read& r : reads) {
    SCOPED_TRACE(r.path);
    std::string sql = form;
    for (std::size_t at = sql.find("_TV_P1"); at != std::string::npos; at = sql.find("_TV_P1"))
      sql.replace(at, 6, "p");
    sql.replace(sql.find("_TV_STOP"), 8, "'stopped'");
    std::vector<std::string> duck;
    ASSERT_NO_THROW(duck = sqltree::transpile("SELECT " + sql + " AS q FROM (SELECT " +
                                                  quoted(r.path) + " AS p) AS t",
                                              "trino", "duckdb"));
    ASSERT_EQ(duck.size(), 1u);
    const auto converted = ts::duckdb_rows(duck.front());
    ASSERT_EQ(converted.size(), 1u);
    // The converted path reads on DuckDB what the written one reads there.
    const std::string written =
        "WITH s := INPUT(VARCHAR) SELECT x := JSON_FORMAT(JSON_EXTRACT(JSON_PARSE(s), " +
        quoted(r.path) + ")), y := JSON_EXTRACT_SCALAR(JSON_PARSE(s), " + quoted(r.path) +
        ") FOR s := BIND_VALUES(ARRAY[" + quoted(document) + "]);";
    const auto rows = ts::rows_on_both_emitters(written, "q.X, q.Y", {"default"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::string(r.path) + "|" + rows.front(), r.row);
    EXPECT_EQ(ts::duckdb_rows("SELECT CAST(JSON_EXTRACT(" + quoted(document) + ", " +
                              quoted(converted.front()) +
                              ") AS VARCHAR) || '|' || "
                              "JSON_EXTRACT_STRING(" +
                              quoted(document) + ", " + quoted(converted.front()) + ")"),
              std::vector<std::string>{rows.front()})
        << converted.front();
  }
  // (At a named level the SQL library reads the template's Trino SQL again and refuses a path
  // that is not a literal, as it did before the path was checked.)
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const char* level : {"default", "none", "flat", "flat_collapsed_opt"}) {
      if (emitter == SqlEmitter::JINJA && std::string_view(level) != "default")
        continue;
      SCOPED_TRACE(std::string(level) + (emitter == SqlEmitter::JINJA ? " template" : " tree"));
      std::string trino;
      ASSERT_NO_THROW(trino = ts::compile_request(
                          "WITH p := INPUT(VARCHAR), s := INPUT(VARCHAR) SELECT p, x := "
                          "JSON_FORMAT(JSON_EXTRACT(JSON_PARSE(s), p)), y := "
                          "JSON_EXTRACT_SCALAR(JSON_PARSE(s), p) "
                          "FOR (p, s) := BIND_VALUES(ARRAY[" +
                              bound + "]);",
                          LanguageEnum::TRINO, emitter, level));
      EXPECT_NO_THROW(sqltree::parse_one(trino, "trino")) << trino;
      for (const char* code :
           {"'JSON-EXTRACT-NOT-SUPPORTED-DIALECT: A JSON path read from a column",
            "'JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT: A JSON path read from "
            "a column"})
        EXPECT_NE(trino.find(code), std::string::npos) << trino;
    }

  // The stops, each read into DuckDB alone as above.
  for (const char* path : {"$.a[-1]", "$.a[*]", "$..a", "/a/0", "a", R"($."a\"b")"}) {
    SCOPED_TRACE(path);
    std::string sql = form;
    for (std::size_t at = sql.find("_TV_P1"); at != std::string::npos; at = sql.find("_TV_P1"))
      sql.replace(at, 6, "p");
    sql.replace(sql.find("_TV_STOP"), 8, "'stopped'");
    std::vector<std::string> duck;
    ASSERT_NO_THROW(duck = sqltree::transpile("SELECT " + sql + " AS q FROM (SELECT " +
                                                  quoted(path) + " AS p) AS t",
                                              "trino", "duckdb"));
    ASSERT_EQ(duck.size(), 1u);
    const auto rows = ts::duckdb_rows(duck.front());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows.front().find("error: "), std::string::npos) << rows.front();
    EXPECT_NE(rows.front().find("stopped"), std::string::npos) << rows.front();
  }
}
// The serving runtime takes a literal path as its steps (a JSONPath text would be read as one key),
// through both emitters alike: a name, a quoted key (its quotes kept as data) or an index each,
// the value itself for '$'; a NULL path is passed on (its answer is NULL). Every dialect's SQL
// reads back.
TEST_F(JsonRequests, TheServingRuntimeTakesPathSteps) {
  const std::pair<const char*, const char*> paths[] = {
      {"'$.users[0].n'", "JSON_AS_TEXT(\"j\", 'users', 0, 'n')"},
      {"'$[\"it''s\"][1]'", "JSON_AS_TEXT(\"j\", 'it''s', 1)"},
      {"'$[''a.b'']'", "JSON_AS_TEXT(\"j\", 'a.b')"},
      {"'$'", "\"j\" AS \"x\""},
      {"NULL", "JSON_AS_TEXT(\"j\", NULL)"}};
  for (const auto& [path, expected] : paths)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(path);
      const std::string request =
          std::string("WITH j := INPUT(JSON), p := INPUT(VARCHAR) SELECT j, p, X := "
                      "JSON_EXTRACT_SCALAR(j, ") +
          path +
          ") FOR (j, p) := BIND_VALUES(ARRAY[ROW(JSON_PARSE('{\"users\": [{\"n\": 1}]}'), "
          "'$.users'), ROW(NULL::JSON, NULL::VARCHAR)]);";
      const std::string sql = ts::compile_request(request, LanguageEnum::DATAFUSION, emitter);
      // The runtime's SQL read in its dialect and written again, for both emitters' spellings.
      sqlg::load_sqlg_dialects();
      const std::string again = sqltree::parse_one(sql, "datafusion")->sql("datafusion");
      std::string folded = again;
      for (char& c : folded)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::string want = expected;
      for (char& c : want)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_NE(folded.find(want), std::string::npos) << again;
    }
  const std::string exprs[] = {"JSON_EXTRACT(j, p)",
                               "JSON_EXTRACT_SCALAR(j, p)",
                               "JSON_FORMAT(j)",
                               "JSON_PARSE(p)",
                               "TRY_JSON_PARSE(p)",
                               "JSON_KEYS(j)",
                               "JSON_ARRAY_COUNT(j)",
                               "JSON_TYPE(j)",
                               "JSON_PARSE_AS(p, TYPE 'ARRAY(BIGINT)')"};
  for (const auto& expr : exprs)
    for (LanguageEnum language :
         {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(expr + " " + std::string(shared::member_name(language)));
        const std::string query = "WITH j := INPUT(JSON), p := INPUT(VARCHAR) SELECT " + expr +
                                  " AS X FOR j := BIND_VALUE(JSON_PARSE('[1]')), p := "
                                  "BIND_VALUE('$[0]');";
        std::string sql;
        try {
          sql = ts::compile_request(query, language, emitter);
        } catch (const shared::UserException& e) {
          // The refusals: no type names on Trino or the runtime, no array count on the runtime,
          // on BigQuery and the runtime no path that is not a literal.
          const bool unavailable =
              (expr == "JSON_TYPE(j)" &&
               (language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION)) ||
              (expr == "JSON_ARRAY_COUNT(j)" && language == LanguageEnum::DATAFUSION);
          const bool path_from_column =
              (language == LanguageEnum::BIGQUERY || language == LanguageEnum::DATAFUSION) &&
              expr.starts_with("JSON_EXTRACT");
          EXPECT_TRUE(unavailable || path_from_column) << e.code << ": " << e.message;
          EXPECT_EQ(e.code, unavailable ? "FUNCTION-NOT-AVAILABLE_2"
                            : expr.starts_with("JSON_EXTRACT_SCALAR")
                                ? "JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT"
                                : "JSON-EXTRACT-NOT-SUPPORTED-DIALECT");
          continue;
        }
        EXPECT_FALSE(language != LanguageEnum::TRINO && expr.starts_with("JSON_EXTRACT"))
            << "BigQuery and the runtime take a JSONPath from a literal only:\n"
            << sql;
        EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(language))) << sql;
      }
}

// A path the runtime cannot take as steps (one from a column, bound with a NULL row beside a
// real one, or one that is not made of keys and positions) would be read as one key and find
// nothing on every row: both emitters refuse it at the path, with the function's code.
TEST_F(JsonRequests, TheServingRuntimeRefusesPathsItWouldReadAsOneKey) {
  for (const char* function : {"JSON_EXTRACT", "JSON_EXTRACT_SCALAR"})
    for (const char* path : {"p", "'$..n'", "'$.a[*]'", "'$[-1]'", "'NULL'", "CONCAT('$.', 'a')"})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string query =
            std::string("WITH j := INPUT(JSON), p := INPUT(VARCHAR) SELECT j, p, X := ") +
            function + "(j, " + path +
            ") FOR (j, p) := BIND_VALUES(ARRAY[ROW(JSON_PARSE('{\"a\": 1}'), '$.a'), "
            "ROW(NULL::JSON, NULL::VARCHAR)]);";
        SCOPED_TRACE(query);
        std::string code = std::string(function) + "-NOT-SUPPORTED-DIALECT";
        std::replace(code.begin(), code.end(), '_', '-');
        try {
          ts::compile_request(query, LanguageEnum::DATAFUSION, emitter);
          ADD_FAILURE() << "compiled";
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, code) << e.message;
          EXPECT_NE(e.message.find("reads a path text as one key when defining feature X."),
                    std::string::npos)
              << e.message;
        }
      }
}

// A request over bound columns and the rows of its columns, in any order, as DuckDB casts them to
// VARCHAR. The JSON texts are written without blanks and with their keys in order: BigQuery writes
// them so (DuckDB keeps a parsed text as it was given).
using RowsCase = ts::RequestRowsCase;

class JsonBigQueryRows : public ts::CatalogueRequestTest {
protected:
  static void expect_rows(const std::vector<RowsCase>& cases) {
    ts::expect_rows_on_duckdb_and_bigquery(cases);
  }
};

// A SQL NULL stays NULL and a JSON null stays the JSON null, through a bound column, a cast to
// JSON and the NULL literal of JSON: JSON_FORMAT gives NULL for the one and the text null for the
// other.
TEST_F(JsonBigQueryRows, SqlNullStaysApartFromJsonNull) {
  expect_rows({
      {"WITH A1 := INPUT(JSON) SELECT X := JSON_FORMAT(A1) FOR A1 := "
       "BIND_VALUES(ARRAY[NULL::JSON]);",
       {"X"},
       {"NULL"}},
      {R"(WITH k := INPUT(BIGINT), j := INPUT(JSON) SELECT k, f := JSON_FORMAT(j),
          c := JSON_FORMAT(CAST(j AS JSON)), t := JSON_FORMAT(TRY_CAST(j AS JSON)),
          n := CAST(j AS JSON) IS NULL, l := JSON_FORMAT(NULL::JSON), m := NULL::JSON IS NULL
          FOR (k, j) := BIND_VALUES(ARRAY[ROW(1, NULL::JSON), ROW(2, JSON_PARSE('null')),
            ROW(3, JSON_PARSE('{"a":[1,null],"b":"x"}')), ROW(4, JSON_PARSE('"s"')),
            ROW(5, JSON_PARSE('[]'))]);)",
       {"K", "F", "C", "T", "N", "L", "M"},
       {"1|NULL|NULL|NULL|true|NULL|true", "2|null|null|null|false|NULL|true",
        "3|{\"a\":[1,null],\"b\":\"x\"}|{\"a\":[1,null],\"b\":\"x\"}|{\"a\":[1,null],\"b\":\"x\"}|"
        "false|NULL|true",
        "4|\"s\"|\"s\"|\"s\"|false|NULL|true", "5|[]|[]|[]|false|NULL|true"}},
      // JSON_TYPE's names differ by engine; whether it has one does not.
      {R"(WITH k := INPUT(BIGINT), j := INPUT(JSON) SELECT k, t := JSON_TYPE(j) IS NULL,
          c := JSON_ARRAY_COUNT(j), p := JSON_FORMAT(JSON_PARSE(JSON_FORMAT(j)))
          FOR (k, j) := BIND_VALUES(ARRAY[ROW(1, NULL::JSON), ROW(2, JSON_PARSE('null')),
            ROW(3, JSON_PARSE('[1,null]')), ROW(4, JSON_PARSE('{"a":1}'))]);)",
       {"K", "T", "C", "P"},
       {"1|true|NULL|NULL", "2|false|NULL|null", "3|false|2|[1,null]", "4|false|NULL|{\"a\":1}"}},
  });
}

// A JSON literal is the document its text holds: a quote written doubled inside it is one quote
// of the document, beside a bound document holding the same text and a NULL row.
TEST_F(JsonBigQueryRows, JsonLiteralsHoldTheQuotesTheirTextWritesDoubled) {
  expect_rows({
      {R"(WITH k := INPUT(BIGINT), j := INPUT(JSON) SELECT k,
          l := JSON_EXTRACT_SCALAR(JSON '{"a":"O''Brien"}', '$.a'),
          f := JSON_FORMAT(JSON '{"a":"it''s"}'), same := JSON_FORMAT(j) = JSON_FORMAT(JSON '{"a":"it''s"}')
          FOR (k, j) := BIND_VALUES(ARRAY[ROW(1, JSON_PARSE('{"a":"it''s"}')), ROW(2, NULL::JSON)]);)",
       {"K", "L", "F", "SAME"},
       {"1|O'Brien|{\"a\":\"it's\"}|true", "2|O'Brien|{\"a\":\"it's\"}|NULL"}},
  });
}

// A JSON text with a number wider than BIGINT or more precise than DOUBLE is JSON: it parses, its
// other values read as they stand, and TRY_JSON_PARSE gives it, not NULL; on BigQuery the number
// is the nearest DOUBLE, as its JSON literal takes it.
TEST_F(JsonBigQueryRows, WideNumbersParse) {
  expect_rows({
      {R"(WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k,
          n := JSON_ARRAY_COUNT(JSON_PARSE(s)), t := TRY_JSON_PARSE(s) IS NULL,
          a := JSON_EXTRACT_SCALAR(JSON_PARSE(s), '$[1].name'),
          l := JSON_ARRAY_COUNT(JSON '[123456789012345678901]')
          FOR (k, s) := BIND_VALUES(ARRAY[ROW(1, '[123456789012345678901, {"name": "x"}]'),
            ROW(2, '[0.1000000000000000055511151231257827, {"name": "y"}]'), ROW(3, NULL::VARCHAR)]);)",
       {"K", "N", "T", "A", "L"},
       {"1|2|false|x|1", "2|2|false|y|1", "3|NULL|true|NULL|1"}},
  });
}

// An array cast to JSON is the JSON array of its elements (a NULL element is the JSON null); a
// NULL array is a SQL NULL, not the JSON null.
TEST_F(JsonBigQueryRows, ArraysCastToJsonKeepANullArrayNull) {
  expect_rows({
      {R"(WITH v := INPUT(ARRAY(BIGINT)) SELECT r := JSON_FORMAT(CAST(v AS JSON)),
          t := JSON_FORMAT(TRY_CAST(v AS JSON)), z := CAST(v AS JSON) IS NULL
          FOR v := BIND_VALUES(ARRAY[ARRAY[1, 2], NULL::ARRAY(BIGINT), ARRAY[NULL::BIGINT],
            ARRAY[]::ARRAY(BIGINT)]);)",
       {"R", "T", "Z"},
       {"[1,2]|[1,2]|false", "NULL|NULL|true", "[null]|[null]|false", "[]|[]|false"}},
      {R"(WITH v := INPUT(ARRAY(VARCHAR)) SELECT r := JSON_FORMAT(CAST(v AS JSON)),
          n := JSON_ARRAY_COUNT(CAST(v AS JSON))
          FOR v := BIND_VALUES(ARRAY[ARRAY['a"b', NULL::VARCHAR, 'it''s'], NULL::ARRAY(VARCHAR)]);)",
       {"R", "N"},
       {"[\"a\\\"b\",null,\"it's\"]|3", "NULL|NULL"}},
      {R"(WITH v := INPUT(ARRAY(BOOLEAN)) SELECT r := JSON_FORMAT(CAST(v AS JSON))
          FOR v := BIND_VALUES(ARRAY[ARRAY[TRUE, NULL::BOOLEAN], NULL::ARRAY(BOOLEAN)]);)",
       {"R"},
       {"[true,null]", "NULL"}},
      {R"(WITH v := INPUT(ARRAY(DATE)) SELECT r := JSON_FORMAT(CAST(v AS JSON))
          FOR v := BIND_VALUES(ARRAY[ARRAY[DATE '2024-01-02'], NULL::ARRAY(DATE)]);)",
       {"R"},
       {"[\"2024-01-02\"]", "NULL"}},
      // A NULL element of a list of JSON values is the JSON null too.
      {R"(WITH v := INPUT(ARRAY(JSON)) SELECT r := JSON_FORMAT(CAST(v AS JSON)),
          t := JSON_FORMAT(TRY_CAST(v AS JSON))
          FOR v := BIND_VALUES(ARRAY[ARRAY[JSON_PARSE('{"a":1}'), JSON_PARSE('null'), NULL::JSON],
            NULL::ARRAY(JSON), ARRAY[]::ARRAY(JSON)]);)",
       {"R", "T"},
       {"[{\"a\":1},null,null]|[{\"a\":1},null,null]", "NULL|NULL", "[]|[]"}},
      // A timestamp is the text DuckDB writes for it, BigQuery's JSON form being another.
      {R"(WITH v := INPUT(ARRAY(TIMESTAMP)) SELECT r := JSON_FORMAT(CAST(v AS JSON))
          FOR v := BIND_VALUES(ARRAY[ARRAY[TIMESTAMP '2024-01-02 03:04:05',
            TIMESTAMP '2024-01-02 03:04:05.120', NULL::TIMESTAMP], NULL::ARRAY(TIMESTAMP)]);)",
       {"R"},
       {"[\"2024-01-02 03:04:05\",\"2024-01-02 03:04:05.12\",null]", "NULL"}},
      {R"(WITH v := INPUT(ARRAY(TIMESTAMPTZ)) SELECT r := JSON_FORMAT(TRY_CAST(v AS JSON))
          FOR v := BIND_VALUES(ARRAY[ARRAY[TIMESTAMPTZ '2024-01-02 03:04:05'],
            NULL::ARRAY(TIMESTAMPTZ)]);)",
       {"R"},
       {"[\"2024-01-02 03:04:05+00\"]", "NULL"}},
  });
}

// DuckDB writes an interval in JSON in its own words, which BigQuery has no form for, and a
// decimal with its scale's digits, all of them, where BigQuery's JSON holds a DOUBLE (12.300 was
// 12.3 there, 12345678901234567.891 was 1.2345678901234568e+16): the cast is refused when the
// request compiles, by both emitters, naming the feature.
TEST_F(JsonBigQueryRows, ArraysOfIntervalsAndDecimalsCastToJsonAreRefusedOnBigQuery) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"WITH v := INPUT(ARRAY(INTERVAL)) SELECT r := CAST(v AS JSON) "
       "FOR v := BIND_VALUES(ARRAY[ARRAY[INTERVAL '1 day']]);",
       "[\"1 day\"]", "CAST-ARRAY-INTERVAL-JSON-NOT-SUPPORTED-DIALECT"},
      {"WITH v := INPUT(ARRAY(DECIMAL(20, 3))) SELECT r := CAST(v AS JSON) "
       "FOR v := BIND_VALUES(ARRAY[ARRAY[12.300::DECIMAL(20, 3), "
       "12345678901234567.891::DECIMAL(20, 3), NULL::DECIMAL(20, 3)]]);",
       "[12.300,12345678901234567.891,null]", "CAST-ARRAY-DECIMAL-JSON-NOT-SUPPORTED-DIALECT"},
  };
  for (const auto& [query, duckdb_text, code] : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(query) + (emitter == SqlEmitter::JINJA ? " template" : " tree"));
      EXPECT_EQ(ts::duckdb_rows("SELECT CAST(q.r AS VARCHAR) FROM (" +
                                ts::compile_request(query, LanguageEnum::DUCKDB, emitter) +
                                ") AS q"),
                (std::vector<std::string>{duckdb_text}));
      try {
        ts::compile_request(query, LanguageEnum::BIGQUERY, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, code) << e.message;
        EXPECT_NE(e.message.find(" is not available for SQL dialect BIGQUERY when defining feature "
                                 "R."),
                  std::string::npos)
            << e.message;
      }
    }
}

// Extraction at a literal path: a JSON null found there is the JSON null for JSON_EXTRACT and
// NULL for JSON_EXTRACT_SCALAR, and so is an object or an array found there, which has no scalar
// (the root of an object too); a missing member and a NULL document give NULL. Bracketed keys read
// the same members on both engines.
TEST_F(JsonBigQueryRows, ExtractionsKeepTheirNullsAndTexts) {
  const std::vector<RowsCase> cases = {
      {R"(WITH k := INPUT(BIGINT), j := INPUT(JSON) SELECT k,
          x := JSON_FORMAT(JSON_EXTRACT(j, '$.a')), s := JSON_EXTRACT_SCALAR(j, '$.a'),
          z := JSON_EXTRACT(j, '$.a') IS NULL, r := JSON_EXTRACT_SCALAR(j, '$')
          FOR (k, j) := BIND_VALUES(ARRAY[ROW(1, NULL::JSON), ROW(2, JSON_PARSE('null')),
            ROW(3, JSON_PARSE('{"a":null}')), ROW(4, JSON_PARSE('{"a":[1,{"b":2}]}')),
            ROW(5, JSON_PARSE('{"a":{"b":"x"}}')), ROW(6, JSON_PARSE('{"a":"x"}')),
            ROW(7, JSON_PARSE('{"a":1.50}')), ROW(8, JSON_PARSE('{"b":true}')),
            ROW(9, JSON_PARSE('"top"'))]);)",
       {"K", "X", "S", "Z", "R"},
       {"1|NULL|NULL|true|NULL", "2|NULL|NULL|true|NULL", "3|null|NULL|false|NULL",
        "4|[1,{\"b\":2}]|NULL|false|NULL", "5|{\"b\":\"x\"}|NULL|false|NULL",
        "6|\"x\"|x|false|NULL", "7|1.5|1.5|false|NULL", "8|NULL|NULL|true|NULL",
        "9|NULL|NULL|true|top"}},
      {R"(WITH j := INPUT(JSON) SELECT a := JSON_FORMAT(JSON_EXTRACT(j, '$["a b"]')),
          b := JSON_EXTRACT_SCALAR(j, '$[''c.d''][0]'), c := JSON_EXTRACT_SCALAR(j, '$["it''s"]'),
          d := JSON_EXTRACT_SCALAR(j, '$.x["a b"]')
          FOR j := BIND_VALUES(ARRAY[
            JSON_PARSE('{"a b":1,"c.d":[2],"it''s":"q","x":{"a b":"y"}}'), NULL::JSON]);)",
       {"A", "B", "C", "D"},
       {"1|2|q|y", "NULL|NULL|NULL|NULL"}},
  };
  expect_rows(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// A position past the end, in an empty array above all, finds nothing: NULL, never the JSON
// null, beside a null element, which is one; on Trino too.
TEST_F(JsonBigQueryRows, PositionsPastTheEndAreNull) {
  const std::vector<RowsCase> cases = {
      {R"(WITH k := INPUT(BIGINT), j := INPUT(JSON) SELECT k,
          x := JSON_FORMAT(JSON_EXTRACT(j, '$[0]')), s := JSON_EXTRACT_SCALAR(j, '$[0]'),
          z := JSON_EXTRACT(j, '$[0]') IS NULL, n := JSON_EXTRACT_SCALAR(j, '$.a[1]')
          FOR (k, j) := BIND_VALUES(ARRAY[ROW(1, JSON_PARSE('[]')), ROW(2, JSON_PARSE('[null]')),
            ROW(3, JSON_PARSE('[[]]')), ROW(4, JSON_PARSE('{"a":[]}')), ROW(5, JSON_PARSE('{"a":[1]}')),
            ROW(6, JSON_PARSE('{"0":1}')), ROW(7, NULL::JSON)]);)",
       {"K", "X", "S", "Z", "N"},
       {"1|NULL|NULL|true|NULL", "2|null|NULL|false|NULL", "3|[]|NULL|false|NULL",
        "4|NULL|NULL|true|NULL", "5|NULL|NULL|true|NULL", "6|NULL|NULL|true|NULL",
        "7|NULL|NULL|true|NULL"}},
  };
  expect_rows(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// Bracketed keys are their text as written, on both engines: a backslash is one character of the
// key (the last one too), the empty key and keys holding a slash or a tilde read their members
// (DuckDB through its JSON pointer), at the top and below; a position reads an array's element
// only and a key of digits an object's member only. Over a bound document with a NULL row.
TEST_F(JsonBigQueryRows, BracketedKeysWithBackslashesAndEmptyKeysReadTheirMembers) {
  expect_rows({
      {R"(WITH j := INPUT(JSON) SELECT a := JSON_EXTRACT_SCALAR(j, '$["a\b"]'),
          b := JSON_EXTRACT_SCALAR(j, '$[''a\\b'']'), m := JSON_FORMAT(JSON_EXTRACT(j, '$[""]')),
          f := JSON_EXTRACT_SCALAR(j, '$[""][""]'), g := JSON_EXTRACT_SCALAR(j, '$[""].x[1]'),
          h := JSON_EXTRACT_SCALAR(j, '$["s/t~u"][""]'), k := JSON_EXTRACT_SCALAR(j, '$["x\"]'),
          p := JSON_EXTRACT_SCALAR(j, '$[0]'), q := JSON_EXTRACT_SCALAR(j, '$["0"]')
          FOR j := BIND_VALUES(ARRAY[JSON_PARSE('{"a\\b":1,"a\\\\b":2,"":{"":3,"x":[4,5]},"s/t~u":{"":6},"x\\":7,"0":8}'),
            JSON_PARSE('{"":null}'), JSON_PARSE('[1]'), NULL::JSON]);)",
       {"A", "B", "M", "F", "G", "H", "K", "P", "Q"},
       {"1|2|{\"\":3,\"x\":[4,5]}|3|5|6|7|NULL|8", "NULL|NULL|null|NULL|NULL|NULL|NULL|NULL|NULL",
        "NULL|NULL|NULL|NULL|NULL|NULL|NULL|1|NULL",
        "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"}},
  });
}

// A literal path starting with / is read as the JSON pointer DuckDB reads it as (its tokens keys,
// ~1 a slash and ~0 a tilde, a token of digits a position), on every engine, where the others
// read the whole text as one key; over a bound document with a NULL row.
TEST_F(JsonBigQueryRows, PathsStartingWithASlashReadTheirTokensOnEveryEngine) {
  const std::vector<RowsCase> cases = {
      {R"(WITH j := INPUT(JSON) SELECT a := JSON_EXTRACT_SCALAR(j, '/a/b'),
          b := JSON_EXTRACT_SCALAR(j, '/x~1y'), c := JSON_FORMAT(JSON_EXTRACT(j, '/l/1')),
          d := JSON_EXTRACT_SCALAR(j, '/t~0/0'), f := JSON_EXTRACT_SCALAR(j, '/a')
          FOR j := BIND_VALUES(ARRAY[JSON_PARSE('{"a":{"b":1},"/a/b":5,"x/y":2,"l":[0,{"m":3}],"t~":["u"]}'),
            JSON_PARSE('{"/a/b":5,"a":"s"}'), NULL::JSON]);)",
       {"A", "B", "C", "D", "F"},
       {"1|2|{\"m\":3}|u|NULL", "NULL|NULL|NULL|NULL|s", "NULL|NULL|NULL|NULL|NULL"}},
  };
  expect_rows(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// Parsing keeps a NULL text NULL and the text null the JSON null; a text that is no JSON is NULL
// for the error-free parse.
TEST_F(JsonBigQueryRows, ParsesKeepTheirNulls) {
  expect_rows({
      {R"(WITH s := INPUT(VARCHAR) SELECT s, p := JSON_FORMAT(JSON_PARSE(s)),
          t := JSON_FORMAT(TRY_JSON_PARSE(s)), z := JSON_PARSE(s) IS NULL
          FOR s := BIND_VALUES(ARRAY[NULL::VARCHAR, 'null', '{"a":1}', '[1,2]', '"x"']);)",
       {"S", "P", "T", "Z"},
       {"NULL|NULL|NULL|true", "null|null|null|false", "{\"a\":1}|{\"a\":1}|{\"a\":1}|false",
        "[1,2]|[1,2]|[1,2]|false", "\"x\"|\"x\"|\"x\"|false"}},
      {R"(WITH s := INPUT(VARCHAR) SELECT s, t := JSON_FORMAT(TRY_JSON_PARSE(s)),
          z := TRY_JSON_PARSE(s) IS NULL FOR s := BIND_VALUES(ARRAY['nope', '{a: 1}', 'null']);)",
       {"S", "T", "Z"},
       {"nope|NULL|true", "{a: 1}|NULL|true", "null|null|false"}},
      // NaN, the infinities and a comma before a closing bracket are no JSON, though DuckDB's
      // reader takes them; inside a string they are its text.
      {R"(WITH s := INPUT(VARCHAR) SELECT s, t := JSON_FORMAT(TRY_JSON_PARSE(s))
          FOR s := BIND_VALUES(ARRAY['NaN', '-Infinity', 'inf', '[1,]', '{"a":[2 , ] }',
            '[1,"]",]', '["nan","inf"]', '"a,]"', '{"x":"y\",]"}', NULL::VARCHAR]);)",
       {"S", "T"},
       {"NaN|NULL", "-Infinity|NULL", "inf|NULL", "[1,]|NULL", "{\"a\":[2 , ] }|NULL",
        "[1,\"]\",]|NULL", "[\"nan\",\"inf\"]|[\"nan\",\"inf\"]", "\"a,]\"|\"a,]\"",
        "{\"x\":\"y\\\",]\"}|{\"x\":\"y\\\",]\"}", "NULL|NULL"}},
  });
}

// A text that is no JSON though DuckDB's reader takes it (NaN, an infinity, a comma before a
// closing bracket) stops the parse on both engines, as a JSON literal holding it is refused; the
// same words inside a string are its text.
TEST_F(JsonBigQueryRows, ParseStopsAtWhatOnlyDuckDbsReaderTakes) {
  std::vector<std::string> texts;
  for (const char* value : {"NaN", "-Infinity", "[1,]", "{\"a\":[2 , ] }"}) {
    const std::string query =
        std::string("WITH s := INPUT(VARCHAR) SELECT r := "
                    "JSON_FORMAT(JSON_PARSE(s)) FOR s := BIND_VALUES(ARRAY['") +
        value + "', NULL::VARCHAR]);";
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query);
      const auto rows = ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows[0].find("JSON_PARSE() takes JSON text only; NaN, an infinity or a comma "
                             "before a closing bracket is no JSON when defining unnamed feature "
                             "defined with JSON_PARSE(S) (line 1, column " +
                             std::to_string(query.find("JSON_PARSE(s)")) + ")"),
                std::string::npos)
          << rows[0];
      texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
    }
  }
  const auto answers = gsql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_TRUE(answers[i].failed_while_running) << texts[i];
  expect_rows({{R"(WITH s := INPUT(VARCHAR) SELECT s, p := JSON_FORMAT(JSON_PARSE(s))
                  FOR s := BIND_VALUES(ARRAY['["nan",",]"]', '{"inf":"x,}"}', NULL::VARCHAR]);)",
                {"S", "P"},
                {"[\"nan\",\",]\"]|[\"nan\",\",]\"]", "{\"inf\":\"x,}\"}|{\"inf\":\"x,}\"}",
                 "NULL|NULL"}}});
}

// Any other text that is no JSON (a word, an object of unquoted keys, an empty or blank text, an
// array left open) stops DuckDB's parse naming the feature and where its call is written, through
// both emitters at each level, as the parse of NaN does, where DuckDB's own cast named neither; the
// rows before it, NULL and a document read by another feature, pass. BigQuery stops as well.
TEST_F(JsonBigQueryRows, ParseStopsAtAnyTextThatIsNoJson) {
  std::vector<std::string> texts;
  for (const char* value : {"nope", "{a: 1}", "", " ", "[1, 2", "tru"}) {
    const std::string query =
        std::string("WITH s := INPUT(VARCHAR) SELECT\n    s,\n    j := JSON_PARSE(s),\n    k := "
                    "JSON_EXTRACT_SCALAR(j, '$.a')\nFOR s := BIND_VALUES(ARRAY[NULL::VARCHAR, "
                    "'{\"a\": 1}', '") +
        value + "']);";
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      for (const char* level : {"default", "none", "flat_collapsed_opt"}) {
        SCOPED_TRACE(query + "\n" + level);
        const auto rows =
            ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter, level));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NE(rows[0].find("JSON-PARSE-INVALID-TEXT: JSON_PARSE() takes JSON text only; the "
                               "text is no JSON when defining feature J (line 3, column 9)."),
                  std::string::npos)
            << rows[0];
      }
      texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
    }
  }
  const auto answers = gsql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_TRUE(answers[i].failed_while_running) << texts[i];
  const std::vector<RowsCase> cases = {
      {"WITH s := INPUT(VARCHAR) SELECT s, j := JSON_FORMAT(JSON_PARSE(s)), k := "
       "JSON_EXTRACT_SCALAR(JSON_PARSE(s), '$.a') FOR s := BIND_VALUES(ARRAY[NULL::VARCHAR, "
       "'{\"a\":1}', 'null', '[]']);",
       {"S", "J", "K"},
       {"NULL|NULL|NULL", "{\"a\":1}|{\"a\":1}|1", "null|null|NULL", "[]|[]|NULL"}}};
  expect_rows(cases);
  ts::expect_rows_at_every_level(cases);
}

// JSON_PARSE_AS casts the value's text as DuckDB casts a text: an object's or an array's JSON
// text for VARCHAR, a number's text (an exponent read, halves rounded away from zero) for an
// integer, DuckDB's words for a boolean; a NULL text and the JSON null give NULL.
TEST_F(JsonBigQueryRows, ParseAsCastsTheTextAsDuckDbDoes) {
  expect_rows({
      {R"(WITH s := INPUT(VARCHAR) SELECT s, v := JSON_PARSE_AS(s, TYPE 'VARCHAR'),
          b := JSON_PARSE_AS(s, TYPE 'BIGINT'), t := JSON_PARSE_AS(s, TYPE 'TINYINT'),
          d := JSON_PARSE_AS(s, TYPE 'DOUBLE')
          FOR s := BIND_VALUES(ARRAY[NULL::VARCHAR, 'null', '1', '2.5', '-2.5', '1e2', '"7"',
            '-128']);)",
       {"S", "V", "B", "T", "D"},
       {"NULL|NULL|NULL|NULL|NULL", "null|NULL|NULL|NULL|NULL", "1|1|1|1|1.0", "2.5|2.5|3|3|2.5",
        "-2.5|-2.5|-3|-3|-2.5", "1e2|100.0|100|100|100.0", "\"7\"|7|7|7|7.0",
        "-128|-128|-128|-128|-128.0"}},
      {R"(WITH s := INPUT(VARCHAR) SELECT s, v := JSON_PARSE_AS(s, TYPE 'VARCHAR')
          FOR s := BIND_VALUES(ARRAY['{"a":1}', '[1,{"b":null}]', '"it''s"', 'true']);)",
       {"S", "V"},
       {"{\"a\":1}|{\"a\":1}", "[1,{\"b\":null}]|[1,{\"b\":null}]", "\"it's\"|it's", "true|true"}},
      {R"(WITH s := INPUT(VARCHAR) SELECT s, o := JSON_PARSE_AS(s, TYPE 'BOOLEAN')
          FOR s := BIND_VALUES(ARRAY[NULL::VARCHAR, 'null', 'true', 'false', '1', '0', '"yes"',
            '"n"', '"T"']);)",
       {"S", "O"},
       {"NULL|NULL", "null|NULL", "true|true", "false|false", "1|true", "0|false", "\"yes\"|true",
        "\"n\"|false", "\"T\"|true"}},
  });
}

// A text that DuckDB's cast refuses stops the query on both engines, never a NULL on one of them.
TEST_F(JsonBigQueryRows, ParseAsRefusesWhatDuckDbRefusesWhileRunning) {
  const std::string values[][2] = {
      {"'300'", "TINYINT"}, {"'2'", "BOOLEAN"}, {"'{\"a\":1}'", "BIGINT"}, {"'[1]'", "BOOLEAN"}};
  std::vector<std::string> texts;
  for (const auto& [value, type] : values) {
    const std::string query = "WITH s := INPUT(VARCHAR) SELECT r := JSON_PARSE_AS(s, TYPE '" +
                              type + "') FOR s := BIND_VALUES(ARRAY[" + value + "]);";
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query);
      const auto rows = ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_TRUE(rows[0].starts_with("error:")) << rows[0];
      texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
    }
  }
  const auto answers = gsql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_TRUE(answers[i].failed_while_running) << texts[i];
    EXPECT_TRUE(answers[i].error.has_value()) << texts[i];
  }
}

// A DOUBLE in JSON is written as DuckDB writes it on every engine: its shortest digits, in
// positions while the decimal exponent lies between -7 and 21, an integral value with ".0",
// else with an exponent of no plus sign and no leading zeros, where BigQuery wrote 1e-07, 1e+15
// and 1.5e+300, and a negative zero keeps its sign (BigQuery's TO_JSON wrote 0.0); integers keep
// all their digits, past 2^53 too. The extraction of a number reads the same text, a string
// holding a number's digits its own.
TEST_F(JsonBigQueryRows, NumbersInJsonReadAsDuckDbWritesThem) {
  const std::vector<RowsCase> cases = {
      {R"(WITH k := INPUT(BIGINT), d := INPUT(DOUBLE) SELECT k, a := JSON_FORMAT(CAST(ARRAY[d, -d] AS JSON)),
          s := JSON_EXTRACT_SCALAR(CAST(ARRAY[d] AS JSON), '$[0]')
          FOR (k, d) := BIND_VALUES(ARRAY[ROW(1, 1e-07), ROW(2, 1e21), ROW(3, 0.1e0), ROW(4, 1.5e300),
            ROW(5, NULL::DOUBLE), ROW(6, 123456789.0e0), ROW(7, 1e16), ROW(8, 1e-5), ROW(9, 2.5e-320),
            ROW(10, 1e15), ROW(11, 100.0e0), ROW(12, 1.0e-4), ROW(13, 123456789012345680000.0e0),
            ROW(14, 1e-6), ROW(15, 1.7976931348623157e308), ROW(16, 12.5e-8), ROW(17, 0.0e0)]);)",
       {"K", "A", "S"},
       {"1|[1e-7,-1e-7]|1e-7", "2|[1e21,-1e21]|1e21", "3|[0.1,-0.1]|0.1",
        "4|[1.5e300,-1.5e300]|1.5e300", "5|[null,null]|NULL",
        "6|[123456789.0,-123456789.0]|123456789.0",
        "7|[10000000000000000.0,-10000000000000000.0]|10000000000000000.0",
        "8|[0.00001,-0.00001]|0.00001", "9|[2.5e-320,-2.5e-320]|2.5e-320",
        "10|[1000000000000000.0,-1000000000000000.0]|1000000000000000.0", "11|[100.0,-100.0]|100.0",
        "12|[0.0001,-0.0001]|0.0001",
        "13|[123456789012345680000.0,-123456789012345680000.0]|123456789012345680000.0",
        "14|[0.000001,-0.000001]|0.000001",
        "15|[1.7976931348623157e308,-1.7976931348623157e308]|1.7976931348623157e308",
        "16|[1.25e-7,-1.25e-7]|1.25e-7", "17|[0.0,-0.0]|0.0"}},
      {R"(WITH k := INPUT(BIGINT), d := INPUT(BIGINT) SELECT k, a := JSON_FORMAT(CAST(ARRAY[d] AS JSON))
          FOR (k, d) := BIND_VALUES(ARRAY[ROW(1, 9007199254740993), ROW(2, -9223372036854775808),
            ROW(3, NULL::BIGINT)]);)",
       {"K", "A"},
       {"1|[9007199254740993]", "2|[-9223372036854775808]", "3|[null]"}},
      {R"(WITH s := INPUT(VARCHAR) SELECT s, a := JSON_FORMAT(JSON_PARSE(s)),
          x := JSON_EXTRACT_SCALAR(JSON_PARSE(s), '$.a[0]')
          FOR s := BIND_VALUES(ARRAY['{"a":[1e-7,"1e-07",-2.5e-9,7]}', '{"a":["x1.5e+300"]}']);)",
       {"S", "A", "X"},
       {"{\"a\":[1e-7,\"1e-07\",-2.5e-9,7]}|{\"a\":[1e-7,\"1e-07\",-2.5e-9,7]}|1e-7",
        "{\"a\":[\"x1.5e+300\"]}|{\"a\":[\"x1.5e+300\"]}|x1.5e+300"}},
  };
  expect_rows(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  // A FLOAT's as the DOUBLE it is, its negative zero with its sign. BigQuery's one float type is
  // FLOAT64, which keeps the digits a FLOAT rounds away.
  const std::vector<RowsCase> floats = {
      {R"(WITH k := INPUT(BIGINT), v := INPUT(VARCHAR), f := CAST(v AS FLOAT) SELECT k,
          a := JSON_FORMAT(CAST(ARRAY[f, -f] AS JSON))
          FOR (k, v) := BIND_VALUES(ARRAY[ROW(1, '0.1'), ROW(2, '0'), ROW(3, '16777217'),
            ROW(4, '1e16'), ROW(5, NULL::VARCHAR)]);)",
       {"K", "A"},
       {"1|[0.10000000149011612,-0.10000000149011612]", "2|[0.0,-0.0]",
        "3|[16777216.0,-16777216.0]", "4|[10000000272564224.0,-10000000272564224.0]",
        "5|[null,null]"}}};
  ts::expect_rows_at_every_level(floats);
  ts::expect_rows_on_trino_read_into_duckdb(floats);
  std::vector<std::string> bigquery;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    bigquery.push_back("SELECT q.K, q.A FROM (\n" +
                       ts::compile_request(floats[0].query, LanguageEnum::BIGQUERY, emitter) +
                       "\n) AS q");
  for (auto rows : gsql::rows_of_each(bigquery)) {
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "1|[0.1,-0.1]", "2|[0.0,-0.0]", "3|[16777217.0,-16777217.0]",
                        "4|[10000000000000000.0,-10000000000000000.0]", "5|[null,null]"}));
  }
}

TEST(JsonModule, RegistersItsDefinitionsInOrder) {
  EXPECT_EQ(functions::function_names(json_module()),
            (std::vector<std::string>{"JSON_EXTRACT", "JSON_EXTRACT_SCALAR", "JSON_FORMAT",
                                      "JSON_PARSE", "JSON_PARSE_AS", "JSON_ARRAY_COUNT",
                                      "JSON_KEYS", "JSON_TYPE", "TRY_JSON_PARSE"}));
}

} // namespace
} // namespace tarnvale::translator::functions::sql
