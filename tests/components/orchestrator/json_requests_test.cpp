// The JSON catalogue in whole requests: values and paths from columns on DuckDB through both
// emitters, the serving runtime's path steps, the refusals by dialect and the module's order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/json.h"
#include "components/translator/sqlg/nodes.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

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

// The serving runtime takes a literal path as steps through the syntax tree and whole through
// the template; a path from a column reaches it unchanged. Every dialect's SQL reads back.
TEST_F(JsonRequests, TheServingRuntimeTakesPathSteps) {
  const std::string tree = ts::compile_request(
      "SELECT JSON_EXTRACT_SCALAR(JSON_PARSE('{\"users\": [{\"n\": 1}]}'), '$.users[0].n') AS X",
      LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT);
  EXPECT_NE(tree.find("'users', 0, 'n'"), std::string::npos) << tree;
  const std::string text = ts::compile_request(
      "SELECT JSON_EXTRACT_SCALAR(JSON_PARSE('{\"users\": [{\"n\": 1}]}'), '$.users[0].n') AS X",
      LanguageEnum::DATAFUSION, SqlEmitter::JINJA);
  EXPECT_NE(text.find("'$.users[0].n'"), std::string::npos) << text;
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
          // and on BigQuery no path that is not a literal and no list parsed from JSON.
          const bool unavailable =
              (expr == "JSON_TYPE(j)" &&
               (language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION)) ||
              (expr == "JSON_ARRAY_COUNT(j)" && language == LanguageEnum::DATAFUSION);
          const bool path_from_column =
              language == LanguageEnum::BIGQUERY && expr.starts_with("JSON_EXTRACT");
          const bool list_from_json =
              language == LanguageEnum::BIGQUERY && expr.starts_with("JSON_PARSE_AS");
          EXPECT_TRUE(unavailable || path_from_column || list_from_json)
              << e.code << ": " << e.message;
          EXPECT_EQ(e.code, unavailable      ? "FUNCTION-NOT-AVAILABLE_2"
                            : list_from_json ? "JSON-PARSE-AS-NOT-SUPPORTED-DIALECT"
                            : expr.starts_with("JSON_EXTRACT_SCALAR")
                                ? "JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT"
                                : "JSON-EXTRACT-NOT-SUPPORTED-DIALECT");
          continue;
        }
        EXPECT_FALSE(language == LanguageEnum::BIGQUERY && expr.starts_with("JSON_EXTRACT"))
            << "BigQuery takes a JSONPath from a literal only:\n"
            << sql;
        EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(language))) << sql;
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
