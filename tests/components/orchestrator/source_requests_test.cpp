// Redis and HTTP sources in whole requests for the serving runtime: the call names its source as
// a literal, the HTTP parameters in their fixed order, both emitters read back; other engines
// refuse the connections.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class SourceRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }
  std::unique_ptr<ts::CompileStagesScope> stages_;
};

const char* const kQuery =
    "WITH r := SOURCE_REDIS('redis://localhost:6379'), h := "
    "SOURCE_HTTP('https://api.example.com' WITH (method = 'POST')), k := INPUT(VARCHAR) "
    "SELECT v := EXTERNAL_REDIS(KEY k FIELD 'f' FROM r), "
    "j := EXTERNAL_HTTP(FROM h WITH (path = '/x', method = 'GET')) FOR k := BIND_VALUE('a');";

TEST_F(SourceRequests, CallsNameTheirSourceAsALiteralOnTheServingRuntime) {
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(static_cast<int>(emitter));
    const std::string sql = ts::compile_request(kQuery, LanguageEnum::DATAFUSION, emitter);
    EXPECT_NE(sql.find("('R', "), std::string::npos) << sql;
    const std::size_t method = sql.find("'method'");
    const std::size_t path = sql.find("'path'");
    ASSERT_NE(method, std::string::npos) << sql;
    EXPECT_LT(method, path) << sql;
    EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(LanguageEnum::DATAFUSION)))
        << sql;
  }
}

// A connection's settings stand under the names they were written with, whatever their order:
// the method is not taken for the path.
TEST_F(SourceRequests, ConnectionSettingsKeepTheirNames) {
  const char* const query = "WITH h := SOURCE_HTTP('https://a' WITH (timeout = 3, method = "
                            "'POST', path = '/p')) SELECT h;";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(static_cast<int>(emitter));
    const std::string sql = ts::compile_request(query, LanguageEnum::DATAFUSION, emitter);
    for (const char* setting : {"'method', 'POST'", "'path', '/p'", "'timeout', 3"})
      EXPECT_NE(sql.find(setting), std::string::npos) << setting << "\n" << sql;
  }
}

// The serving runtime gives the rows of no online view to the SQL that reads it: a request over a
// view source, with or without an ON condition, is refused with its code on both emitters.
TEST_F(SourceRequests, ViewSourcesAreRefusedOnTheServingRuntime) {
  const char* const requests[] = {
      "WITH k := INPUT(BIGINT), t := EXTERNAL_COLUMNS(id BIGINT BIND TO k, w BIGINT FROM "
      "VIEW(ORDERS_VIEW)) SELECT k, w := t[w] FOR k := BIND_VALUES(ARRAY[1, 2]);",
      "WITH k := INPUT(BIGINT), t := EXTERNAL_VIEW('SELECT id, w FROM %ORDERS_VIEW' ON "
      "'SELF.id=%k' AS ROW(id BIGINT, w BIGINT)) SELECT k, w := t[w] FOR k := BIND_VALUE(1);",
      "WITH t := EXTERNAL_VIEW('SELECT 1 AS w FROM %ORDERS_VIEW' AS ROW(w BIGINT)) "
      "SELECT w := t[w];",
  };
  for (const char* request : requests)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(request);
      SCOPED_TRACE(static_cast<int>(emitter));
      std::string code, message;
      std::optional<datamodel::Location> at;
      try {
        ts::compile_request(request, LanguageEnum::DATAFUSION, emitter);
      } catch (const shared::UserException& e) {
        code = e.code;
        message = e.message;
        if (e.location && !e.location->empty())
          at = e.location->front();
      }
      EXPECT_EQ(code, "EXTERNAL-VIEW-NOT-SUPPORTED");
      // At the source's definition in the user's text.
      const std::string text = request;
      const std::size_t source = text.find(":= EXTERNAL_") + 3;
      ASSERT_TRUE(at);
      EXPECT_EQ(at->line, 1);
      EXPECT_EQ(at->column, static_cast<std::int64_t>(source));
      EXPECT_EQ(message, "EXTERNAL_VIEW() sources are not available in the serving runtime's SQL, "
                         "which reads no rows of an online view (read the data with "
                         "EXTERNAL_COLUMNS() from a TABLE or SQL source) when defining feature T.");
    }
  // An EXTERNAL_SQL source beside it is still read as a lookup, and its SQL reads back.
  const std::string sql = ts::compile_request(
      "WITH t := EXTERNAL_SQL('SELECT 1 AS w' AS ROW(w BIGINT)) SELECT w := t[w];",
      LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT);
  EXPECT_NE(sql.find("LEFT JOIN"), std::string::npos) << sql;
  EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(LanguageEnum::DATAFUSION)));
}

TEST_F(SourceRequests, OtherEnginesRefuseTheConnections) {
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO}) {
    std::string code;
    try {
      ts::compile_request(kQuery, language, SqlEmitter::SQLGLOT);
    } catch (const shared::UserException& e) {
      code = e.code;
    }
    EXPECT_EQ(code.rfind("FUNCTION-NOT-AVAILABLE", 0), 0u) << code;
  }
}

} // namespace
} // namespace tarnvale::translator::functions::sql
