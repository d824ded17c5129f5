// EVAL_CONST features of a CONST block, compiled end to end through both emitters and run on
// DuckDB: each formula is folded into a literal by one nested compilation.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalogue_examples_support.h"
#include "components/orchestrator/orchestrator.h"
#include "components/translator/fetch.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/rewrites/rewrite_eval_const.h"
#include "datamodel/types/Type.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/logging.h"
#include "shared/request_context.h"
#include "value/value.h"

namespace tarnvale::orchestrator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
using value::Value;
namespace dm = tarnvale::datamodel;

class EvalConstRequest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { translator::functions::register_catalogue(); }
  void SetUp() override {
    stages_ = std::make_unique<translator::functions::sql::testing_support::CompileStagesScope>();
    duckdb_open(nullptr, &db_);
    duckdb_connect(db_, &con_);
  }
  void TearDown() override {
    duckdb_disconnect(&con_);
    duckdb_close(&db_);
    stages_.reset();
  }
  // The query's SQL for DuckDB through one emitter, in a request of its own.
  std::string compile(const std::string& query, SqlEmitter emitter) {
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    shared::cv_user_context.assign(
        std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"tests", "tests"}));
    translator::install_inference_operations();
    QueryRequest request;
    request.query = query;
    request.language = LanguageEnum::DUCKDB;
    request.emitter = emitter;
    request.reference = "default";
    const Value response = query_tv_helper(request);
    return response.getitem(Value("data"))
        .getitem(Value("default"))
        .getitem(Value("query_sql"))
        .str();
  }
  // The first row of the SQL, its columns joined by " | ".
  std::string row(const std::string& sql) {
    duckdb_result result;
    std::string out;
    if (duckdb_query(con_, sql.c_str(), &result) != DuckDBSuccess) {
      out = std::string("error: ") + duckdb_result_error(&result);
    } else {
      for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
        char* v = duckdb_value_varchar(&result, c, 0);
        out += (c ? " | " : "") + std::string(v ? v : "NULL");
        duckdb_free(v);
      }
    }
    duckdb_destroy_result(&result);
    return out;
  }
  std::string code_of(const std::string& query, std::string* message = nullptr) {
    try {
      compile(query, SqlEmitter::JINJA);
    } catch (const shared::UserException& e) {
      if (message)
        *message = e.message;
      return e.code;
    }
    return "no error";
  }
  std::unique_ptr<translator::functions::sql::testing_support::CompileStagesScope> stages_;
  duckdb_database db_ = nullptr;
  duckdb_connection con_ = nullptr;
};

TEST_F(EvalConstRequest, FoldsEveryFormulaIntoALiteralThroughBothEmitters) {
  const std::string query =
      "SELECT EVAL_CONST(2 * 10 + 1 AS BIGINT) AS F, EVAL_CONST(CAST(2 AS VARCHAR) AS VARCHAR) AS "
      "G, EVAL_CONST(1.5E0 * 2.0E0 AS DOUBLE) AS H, EVAL_CONST(CAST('2024-01-15' AS DATE) AS DATE) "
      "AS "
      "D";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    const std::string sql = compile(query, emitter);
    EXPECT_EQ(row(sql), "21 | 2 | 3.0 | 2024-01-15") << sql;
  }
  // Names that read only between quotes: a keyword, a name holding "/" or ":".
  const std::string quoted = "WITH \"a/b\" := EVAL_CONST(2 AS BIGINT) SELECT \"from\" := "
                             "EVAL_CONST(1 + 1 AS BIGINT), \"x:y\" := EVAL_CONST('z' AS VARCHAR), "
                             "c := \"a/b\" + 1";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    const std::string sql = compile(quoted, emitter);
    EXPECT_EQ(row(sql), "2 | z | 3") << sql;
  }
}

// Texts keep their quotes, types compare by the family the declaration names, intervals are
// read, and the functions fixed once at compile time are admitted in the formula.
TEST_F(EvalConstRequest, FoldsTextsFamiliesIntervalsAndCompileTimeFunctions) {
  struct Case {
    const char* formula;
    const char* row;
  };
  const Case cases[] = {
      {"EVAL_CONST('2024-01-15' AS VARCHAR)", "2024-01-15"},
      {"EVAL_CONST('it''s' AS VARCHAR)", "it's"},
      {"EVAL_CONST(1.25 * 2 AS DECIMAL)", "2.50"},
      {"EVAL_CONST(ARRAY[1, 2] AS ARRAY(BIGINT))", "[1, 2]"},
      {"EVAL_CONST(ARRAY['a', 'b''c'] AS ARRAY(VARCHAR))", "[a, 'b\\'c']"},
      {"EVAL_CONST(INTERVAL '1 day' AS INTERVAL)", "1 day"},
      {"EVAL_CONST(INTERVAL '90 minutes' AS INTERVAL)", "01:30:00"},
      {"EVAL_CONST(RANDOM() < 2E0 AS BOOLEAN)", "true"},
      {"EVAL_CONST(ROW(1 AS a) AS ROW(a BIGINT))", "{'a': 1}"},
      {"EVAL_CONST(ROW(2 * 3 AS n, 'x''y' AS s, DATE '2024-01-15' AS d) AS ROW(n BIGINT, s "
       "VARCHAR, d DATE))",
       "{'n': 6, 's': 'x\\'y', 'd': 2024-01-15}"},
      {"EVAL_CONST(ROW(ROW(1 AS i) AS r) AS ROW(r ROW(i BIGINT)))", "{'r': {'i': 1}}"},
      {"EVAL_CONST(ARRAY[ROW(1 AS a), ROW(2 AS a)] AS ARRAY(ROW(a BIGINT)))",
       "[{'a': 1}, {'a': 2}]"},
      {"EVAL_CONST(ROW(ARRAY[ROW('x' AS s, ROW(DATE '2024-01-15' AS d) AS w)] AS l, 3 AS n) AS "
       "ROW(l ARRAY(ROW(s VARCHAR, w ROW(d DATE))), n BIGINT))",
       "{'l': [{'s': x, 'w': {'d': 2024-01-15}}], 'n': 3}"},
      {"EVAL_CONST(ARRAY[ARRAY[ROW(1 AS a)], ARRAY[ROW(2 AS a), ROW(3 AS a)]] AS "
       "ARRAY(ARRAY(ROW(a BIGINT))))",
       "[[{'a': 1}], [{'a': 2}, {'a': 3}]]"},
      {"EVAL_CONST(ROW(ROW(1 AS i) AS r, ROW(1 AS i) AS q) AS ROW(r ROW(i BIGINT), q ROW(i "
       "BIGINT)))",
       "{'r': {'i': 1}, 'q': {'i': 1}}"},
      {"EVAL_CONST(ROW(ARRAY[ROW(1 AS a), CAST(NULL AS ROW(a BIGINT))] AS l, CAST(NULL AS ROW(i "
       "BIGINT)) AS r, CAST(ARRAY[] AS ARRAY(ROW(z VARCHAR))) AS e) AS ROW(l ARRAY(ROW(a BIGINT)), "
       "r ROW(i BIGINT), e ARRAY(ROW(z VARCHAR))))",
       "{'l': [{'a': 1}, NULL], 'r': NULL, 'e': []}"},
      {"EVAL_CONST(CAST(NULL AS ARRAY(ROW(a BIGINT))) AS ARRAY(ROW(a BIGINT))) IS NULL", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(emitter)));
      try {
        const std::string sql = compile(std::string("SELECT F := ") + c.formula, emitter);
        EXPECT_EQ(row("SELECT CAST(F AS VARCHAR) FROM (" + sql + ")"), c.row) << sql;
      } catch (const shared::UserException& e) {
        ADD_FAILURE() << e.code << ": " << e.message;
      }
    }
  }
  // The folded row is the row written in its place, field types included, at every depth.
  const char* const written_forms[][2] = {
      {"ROW(1 AS a, 'b' AS b)", "ROW(a BIGINT, b VARCHAR)"},
      {"ROW(ROW(1 AS i) AS r, ARRAY[ROW('s' AS t)] AS l)",
       "ROW(r ROW(i BIGINT), l ARRAY(ROW(t VARCHAR)))"},
      {"ARRAY[ROW(ROW(1 AS i) AS r)]", "ARRAY(ROW(r ROW(i BIGINT)))"},
  };
  for (const auto& [value, type] : written_forms)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(value) + " " + std::string(shared::member_name(emitter)));
      const std::string folded =
          compile(std::string("SELECT F := EVAL_CONST(") + value + " AS " + type + ")", emitter);
      const std::string written = compile(std::string("SELECT F := ") + value, emitter);
      const auto type_of = [&](const std::string& sql) {
        return row("SELECT CAST(TYPEOF(F) AS VARCHAR) FROM (" + sql + ")");
      };
      EXPECT_EQ(type_of(folded), type_of(written)) << folded;
    }
  // A family other than the declared one is still refused.
  EXPECT_EQ(code_of("SELECT F := EVAL_CONST(1.5 AS ARRAY(BIGINT))"), "EVAL-CONST-TYPE-MISMATCH");
  // Outside the evaluation the compile-time functions stay refused.
  EXPECT_EQ(code_of("SELECT F := RANDOM() < 2E0"), "FUNCTION-NOT-SUPPORTED");
}

// A formula that evaluates to NULL folds into a NULL of its type, whatever the family: it
// combines with a bound column of that type on DuckDB and on BigQuery alike.
TEST_F(EvalConstRequest, FoldsANullIntoANullOfItsType) {
  struct Null {
    const char* type;
    const char* bound;
  };
  const Null nulls[] = {
      {"BIGINT", "ARRAY[3, NULL::BIGINT]"},
      {"DOUBLE", "ARRAY[2.5E0, NULL::DOUBLE]"},
      {"VARCHAR", "ARRAY['it''s', NULL::VARCHAR]"},
      {"BOOLEAN", "ARRAY[TRUE, NULL::BOOLEAN]"},
      {"DATE", "ARRAY[DATE '2024-02-29', NULL::DATE]"},
      {"TIMESTAMP", "ARRAY[TIMESTAMP '2024-01-15 10:30:00', NULL::TIMESTAMP]"},
  };
  std::vector<translator::functions::sql::testing_support::RequestRowsCase> cases;
  for (const Null& n : nulls)
    cases.push_back({std::string("WITH v := INPUT(") + n.type + "), n := EVAL_CONST(NULL::" +
                         n.type + " AS " + n.type + ") SELECT v, c := COALESCE(n, v), m := n " +
                         "FOR v := BIND_VALUES(" + n.bound + ")",
                     {"v IS NULL", "c IS NULL", "m IS NULL"},
                     {"false|false|true", "true|true|true"}});
  translator::functions::sql::testing_support::expect_rows_on_duckdb_and_bigquery(cases);
}

// A value of the declared family that differs in its time zone or its width and scale folds into
// the declared type: compared with a bound column of that type, it is the instant or the rounded
// number asked for on every back end (a TIMESTAMP folded where a TIMESTAMPTZ is asked is another
// type, read in each target's own zone).
TEST_F(EvalConstRequest, FoldsIntoTheDeclaredTimeZoneWidthAndScale) {
  struct Asked {
    const char* formula;
    const char* type;
    const char* bound; // a value equal to the folded one
  };
  const Asked asked[] = {
      {"TIMESTAMP '2024-01-01 10:00:00'", "TIMESTAMPTZ",
       "CAST(TIMESTAMP '2024-01-01 10:00:00' AS TIMESTAMPTZ)"},
      {"CAST(TIMESTAMP '2024-01-01 10:00:00' AS TIMESTAMPTZ)", "TIMESTAMP",
       "TIMESTAMP '2024-01-01 10:00:00'"},
      {"CAST(1.55 AS DECIMAL(10, 3))", "DECIMAL(10, 1)", "CAST(1.6 AS DECIMAL(10, 1))"},
      {"CAST(-2 AS DECIMAL(4, 0))", "DECIMAL(12, 4)", "CAST(-2 AS DECIMAL(12, 4))"},
      // The default's width and scale, written out, are asked for as any other.
      {"CAST(1.2346 AS DECIMAL(10, 4))", "DECIMAL(18, 3)", "CAST(1.235 AS DECIMAL(18, 3))"},
  };
  std::vector<translator::functions::sql::testing_support::RequestRowsCase> cases;
  for (const Asked& a : asked)
    cases.push_back({std::string("WITH v := INPUT(") + a.type + "), f := EVAL_CONST(" + a.formula +
                         " AS " + a.type +
                         ") SELECT vn := v IS NULL, same := f = v, n := COALESCE(v, f) = f " +
                         "FOR v := BIND_VALUES(ARRAY[" + a.bound + ", NULL::" + a.type + "])",
                     {"vn", "same", "n"},
                     {"false|true|true", "true|NULL|true"}});
  // (Each selects whether its bound value is NULL, not the value: an instant's text is each
  // engine's own.) The time drawn at compile time is an instant too.
  cases.push_back(
      {"WITH v := INPUT(TIMESTAMPTZ), f := EVAL_CONST(CURRENT_TIMESTAMP() AS "
       "TIMESTAMPTZ) SELECT vn := v IS NULL, later := f > v FOR v := BIND_VALUES(ARRAY[CAST("
       "TIMESTAMP '2024-01-01 00:00:00' AS TIMESTAMPTZ), NULL::TIMESTAMPTZ])",
       {"vn", "later"},
       {"false|true", "true|NULL"}});
  // So are the items of a list and the fields of a row.
  cases.push_back(
      {"WITH v := INPUT(TIMESTAMPTZ), f := EVAL_CONST(ARRAY[TIMESTAMP '2024-01-01 "
       "10:00:00'] AS ARRAY(TIMESTAMPTZ)), g := EVAL_CONST(ROW(CAST(1.55 AS DECIMAL(10, "
       "3)) AS d) AS ROW(d DECIMAL(10, 1))) SELECT vn := v IS NULL, same := f[1] = v, d := g[d] = "
       "CAST(1.6 AS DECIMAL(10, 1)) FOR v := BIND_VALUES(ARRAY[CAST(TIMESTAMP "
       "'2024-01-01 10:00:00' AS TIMESTAMPTZ), NULL::TIMESTAMPTZ])",
       {"vn", "same", "d"},
       {"false|true|true", "true|NULL|true"}});
  translator::functions::sql::testing_support::expect_rows_on_duckdb_and_bigquery(cases);
  translator::functions::sql::testing_support::expect_rows_on_trino_read_into_duckdb(cases);
  translator::functions::sql::testing_support::expect_rows_on_serving_in_duckdb(cases);
  // A cast the declared width cannot hold is refused with a code, never folded into another
  // value; an INT where a BIGINT is asked is another family.
  EXPECT_EQ(code_of("SELECT f := EVAL_CONST(CAST(123456.5 AS DECIMAL(10, 1)) AS DECIMAL(4, 1))"),
            "EVAL-CONST-EVALUATION-FAILED");
  EXPECT_EQ(code_of("SELECT f := EVAL_CONST(CAST(3 AS INT) AS BIGINT)"),
            "EVAL-CONST-TYPE-MISMATCH");
}

// An EVAL_CONST keys an inline source as a literal would, also where it is selected itself and
// so computed in a step after the source's: the join compares the folded value. A NULL key
// matches no row.
TEST_F(EvalConstRequest, KeysAnInlineSourceThroughBindTo) {
  const std::string data = "FROM TSV(id\tv\n1\ta\n2\tb\nx\tc))";
  std::vector<translator::functions::sql::testing_support::RequestRowsCase> cases = {
      {"WITH u := INPUT(BIGINT), k := EVAL_CONST(1 + 1 AS BIGINT), s := INLINE_COLUMNS(id "
       "BIGINT BIND TO k, v VARCHAR FROM TSV(id\tv\n1\ta\n2\tb)) SELECT u, k, y := k * u, w "
       ":= s[v] FOR u := BIND_VALUES(ARRAY[1, NULL::BIGINT])",
       {"u", "k", "y", "w"},
       {"1|2|2|b", "NULL|2|NULL|b"}},
      {"WITH u := INPUT(BIGINT), k := EVAL_CONST('x' AS VARCHAR), s := INLINE_COLUMNS(id "
       "VARCHAR BIND TO k, v VARCHAR " +
           data + " SELECT u, k, w := s[v] FOR u := BIND_VALUES(ARRAY[1, NULL::BIGINT])",
       {"u", "k", "w"},
       {"1|x|c", "NULL|x|c"}},
      {"WITH u := INPUT(BIGINT), k := EVAL_CONST(NULL::BIGINT AS BIGINT), s := "
       "INLINE_COLUMNS(id BIGINT BIND TO k, v VARCHAR FROM TSV(id\tv\n1\ta)) SELECT u, kn := k "
       "IS NULL, w := s[v] FOR u := BIND_VALUES(ARRAY[1, NULL::BIGINT])",
       {"u", "kn", "w"},
       {"1|true|NULL", "NULL|true|NULL"}},
  };
  translator::functions::sql::testing_support::expect_rows_on_duckdb_and_bigquery(cases);
  translator::functions::sql::testing_support::expect_rows_on_trino_read_into_duckdb(cases);
  translator::functions::sql::testing_support::expect_rows_on_serving_in_duckdb(cases);
  // A named constant that is no EVAL_CONST is still refused as a key.
  EXPECT_EQ(code_of("WITH k := 2, s := INLINE_COLUMNS(id BIGINT BIND TO k, v VARCHAR FROM "
                    "TSV(id\tv\n2\tb)) SELECT k, w := s[v]"),
            "EVAL-STRATEGY-NOT-COMPILE-TIME");
}

// The folded literal is the value DuckDB computed, every digit and unit of it: a DECIMAL of 38
// digits (alone or in a list), a TIMESTAMPTZ, a blob (alone, in a list, in a row); a value the
// engine cannot hold is refused with a code rather than folded into another.
TEST_F(EvalConstRequest, FoldsTheValueDuckDbComputedOrRefusesIt) {
  struct Case {
    const char* value;
    const char* type;
  };
  const Case cases[] = {
      {"CAST('12345678901234567890.123' AS DECIMAL(38, 3))", "DECIMAL(38, 3)"},
      {"CAST('-0.5' AS DECIMAL(38, 37))", "DECIMAL(38, 37)"},
      {"ARRAY[CAST('12345678901234567890.1' AS DECIMAL(38, 1)), NULL::DECIMAL(38, 1)]",
       "ARRAY(DECIMAL(38, 1))"},
      {"CAST(TIMESTAMP '2024-01-02 03:04:05.123456' AS TIMESTAMPTZ)", "TIMESTAMPTZ"},
      {"X'00FF41'", "BINARY"},
      {"X''", "BINARY"},
      {"ARRAY[X'27', X'00FF', X'']", "ARRAY(BINARY)"},
      {"ROW(X'41' AS b, ARRAY[X'27'] AS l)", "ROW(b BINARY, l ARRAY(BINARY))"},
      {"CAST('0101' AS BITSTRING)", "BITSTRING"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(emitter)));
      try {
        const std::string sql = compile(std::string("SELECT F := EVAL_CONST(") + c.value + " AS " +
                                            c.type + "), G := " + c.value,
                                        emitter);
        const std::string both = row("SELECT CAST(F AS VARCHAR), CAST(G AS VARCHAR), "
                                     "CAST(F IS NOT DISTINCT FROM G AS VARCHAR) FROM (" +
                                     sql + ")");
        const std::size_t bar = both.find(" | ");
        EXPECT_EQ(both.substr(0, bar) + " | true", both.substr(bar + 3)) << sql;
      } catch (const shared::UserException& e) {
        ADD_FAILURE() << e.code << ": " << e.message;
      }
    }
  }
  for (const char* date : {"-0001-03-04", "10000-01-01", "infinity"}) {
    SCOPED_TRACE(date);
    EXPECT_EQ(code_of(std::string("SELECT F := EVAL_CONST(CAST('") + date + "' AS DATE) AS DATE)"),
              "DUCKDB-VALUE-NOT-HELD");
  }
}

TEST_F(EvalConstRequest, RefusesMistypedAndUnresolvableFormulas) {
  std::string message;
  EXPECT_EQ(code_of("SELECT EVAL_CONST(1 + 1 AS VARCHAR) AS F", &message),
            "EVAL-CONST-TYPE-MISMATCH");
  EXPECT_EQ(message, "eval_const formula in F evaluated to BIGINT, expected VARCHAR. Evaluation "
                     "query: SELECT (1 + 1) AS F, TYPEOF((1 + 1)) AS F_TYPE");
  EXPECT_EQ(code_of("SELECT EVAL_CONST(Z + 1 AS BIGINT) AS F", &message),
            "EVAL-CONST-UNRESOLVABLE-DEPENDENCIES");
}

// A user's error in a formula comes back with its own code, located in the text the user wrote
// (line from 1, column from 0 in characters): in the formula that causes it when a request holds
// several, on a later line of a formula that spans lines, after a character of several bytes.
TEST_F(EvalConstRequest, AFormulasOwnErrorIsTheUsersAtTheFormula) {
  struct Case {
    const char* query;
    const char* code;
    const char* where;
  };
  const Case cases[] = {
      {"SELECT f := EVAL_CONST(NO_SUCH_FN(1) AS BIGINT)", "REGISTRY-FUNCTION-NOT-FOUND", "1:23"},
      // A signature error stands at the argument whose type no signature takes.
      {"SELECT g := 1, f := EVAL_CONST(UPPER(1) AS BIGINT)", "FUNCTION-SIGNATURE-UNKNOWN_2",
       "1:37"},
      {"SELECT g := 1, f := EVAL_CONST( /* c */ UPPER(1) AS BIGINT)",
       "FUNCTION-SIGNATURE-UNKNOWN_2", "1:46"},
      {"CONST A := 1 SELECT f := EVAL_CONST(A + 'x' AS BIGINT)", "FUNCTION-SIGNATURE-UNKNOWN_2",
       "1:36"},
      {"SELECT f := EVAL_CONST('\xC3\xA9' || UPPER(1) AS VARCHAR)", "FUNCTION-SIGNATURE-UNKNOWN_2",
       "1:36"},
      {"SELECT h := EVAL_CONST(2 AS BIGINT),\n  f := EVAL_CONST(1 +\n     UPPER(1) AS BIGINT),\n"
       "  k := EVAL_CONST(3 AS BIGINT)",
       "FUNCTION-SIGNATURE-UNKNOWN_2", "3:11"},
      {"SELECT h := EVAL_CONST(ARRAY[1, 'a'] AS ARRAY(BIGINT)), f := EVAL_CONST(NO_SUCH_FN(2) AS "
       "BIGINT)",
       "ARRAY-CONSTRUCTOR-MIXED-TYPES", "1:23"},
      // A call without its AS type is refused at the call.
      {"SELECT f := EVAL_CONST(1 + 2)", "EVAL-CONST-MISSING-TYPE", "1:12"},
      {"WITH k := EVAL_CONST(1 + 2) SELECT k", "EVAL-CONST-MISSING-TYPE", "1:10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    try {
      compile(c.query, SqlEmitter::JINJA);
      ADD_FAILURE() << "the request compiled";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, c.code) << e.message;
      ASSERT_TRUE(e.location && !e.location->empty()) << e.code;
      EXPECT_EQ(std::to_string(e.location->front().line.value_or(-1)) + ":" +
                    std::to_string(e.location->front().column.value_or(-1)),
                c.where);
      EXPECT_EQ(e.message.find("Query:"), std::string::npos) << e.message;
    }
  }
  // A failure of the evaluation run is not the user's text: it keeps its own code, unlocated.
  EXPECT_EQ(code_of("SELECT f := EVAL_CONST(CAST('x' AS BIGINT) AS BIGINT)"),
            "EVAL-CONST-EVALUATION-FAILED");
}

// A constant of any type reads in a formula as the literal written inline does: its type kept (a
// DOUBLE, an INTERVAL, a typed NULL, the NULLs of an array, an empty array, a row, a narrower
// number, a blob, a bit string, a JSON, an instant), on both emitters, through EVAL_CONST and
// through @eval_as_literal alike.
TEST_F(EvalConstRequest, ReadsEveryConstantAsTheLiteralWrittenInline) {
  struct Case {
    const char* literal;
    const char* type; // as EVAL_CONST declares it
  };
  const Case cases[] = {
      {"1.5E0", "DOUBLE"},
      {"1.25", "DECIMAL"},
      {"'it''s -- /* x */'", "VARCHAR"},
      {"DATE '2024-01-15'", "DATE"},
      {"TIMESTAMP '2024-01-02 00:00:00.000120'", "TIMESTAMP"},
      {"INTERVAL '1 month 2 days 3 seconds'", "INTERVAL"},
      {"INTERVAL '-90 minutes'", "INTERVAL"},
      {"NULL::BIGINT", "BIGINT"},
      {"NULL::DATE", "DATE"},
      {"CAST(NULL AS ARRAY(BIGINT))", "ARRAY(BIGINT)"},
      {"ARRAY['a', NULL::VARCHAR]", "ARRAY(VARCHAR)"},
      {"ARRAY[]::BIGINT[]", "ARRAY(BIGINT)"},
      {"ARRAY[1, 2]", "ARRAY(BIGINT)"},
      {"ARRAY[ARRAY[1], ARRAY[2, 3]]", "ARRAY(ARRAY(BIGINT))"},
      {"ROW(1 AS a, 'x' AS b)", "ROW(a BIGINT, b VARCHAR)"},
      {"ARRAY[ROW(DATE '2024-01-15' AS d)]", "ARRAY(ROW(d DATE))"},
      {"CAST(1 AS TINYINT)", "TINYINT"},
      {"CAST(-2 AS SMALLINT)", "SMALLINT"},
      {"CAST(3 AS INT)", "INT"},
      {"CAST(0.1 AS FLOAT)", "FLOAT"},
      {"ARRAY[CAST(1 AS TINYINT), NULL::TINYINT]", "ARRAY(TINYINT)"},
      {"X'00FF27'", "BINARY"},
      {"ROW(X'41' AS b, ARRAY[X'27'] AS l)", "ROW(b BINARY, l ARRAY(BINARY))"},
      {"CAST('0101' AS BITSTRING)", "BITSTRING"},
      {"JSON '{\"a\": \"it''s\"}'", "JSON"},
      {"CAST(TIMESTAMP '2024-01-02 03:04:05.25' AS TIMESTAMPTZ)", "TIMESTAMPTZ"},
  };
  auto typed = [&](const std::string& sql) {
    return row("SELECT TYPEOF(V), CAST(V AS VARCHAR), TYPEOF(W), CAST(W AS VARCHAR) FROM (" + sql +
               ")");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(emitter)));
      try {
        const std::string inline_rows = typed(
            compile(std::string("SELECT V := ") + c.literal + ", W := " + c.literal, emitter));
        const std::string sql =
            compile(std::string("CONST K := ") + c.literal + " SELECT V := EVAL_CONST(K AS " +
                        c.type + "), W := @eval_as_literal(K)",
                    emitter);
        EXPECT_EQ(typed(sql), inline_rows) << sql;
      } catch (const shared::UserException& e) {
        ADD_FAILURE() << e.code << ": " << e.message;
      }
    }
  }
}

// A constant is named in any case, quoted or not, in its definition and in a formula alike.
TEST_F(EvalConstRequest, ReadsConstantsWhateverTheCaseOfTheirNames) {
  const std::string query = "CONST k1 := 10, Kx := 'a' SELECT x := EVAL_CONST(k1 * 2 AS BIGINT), "
                            "y := EVAL_CONST(K1 + 1 AS BIGINT), z := EVAL_CONST(kX || 'b' AS "
                            "VARCHAR)";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    const std::string sql = compile(query, emitter);
    EXPECT_EQ(row(sql), "20 | 11 | ab") << sql;
  }
  // A name written between quotes is the same name without them.
  const std::string quoted =
      "CONST \"a.b\" := 10, \"Kx\" := 'a' SELECT x := EVAL_CONST(\"a.b\" * 2 "
      "AS BIGINT), y := EVAL_CONST(\"A.B\" + 1 AS BIGINT), z := "
      "EVAL_CONST(kx || 'b' AS VARCHAR)";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    const std::string sql = compile(quoted, emitter);
    EXPECT_EQ(row(sql), "20 | 11 | ab") << sql;
  }
  EXPECT_EQ(code_of("CONST k1 := 10 SELECT x := EVAL_CONST(k2 * 2 AS BIGINT)"),
            "EVAL-CONST-UNRESOLVABLE-DEPENDENCIES");
}

dm::FeaturePtr eval_const(const std::string& name, const std::string& formula, const char* type) {
  dm::FeatureFields f;
  f.name = name;
  f.function = "EVAL_CONST";
  f.params.set("formula", dm::Expression::LiteralVarchar(formula));
  f.params.set("type", dm::Expression::LiteralType(dm::deserialize_type(type)));
  return std::make_shared<dm::Feature>(std::move(f));
}

// The rewrite over a catalogue of its own, inside a request, with the constants it is given.
TEST_F(EvalConstRequest, BindsEveryConstantAndReplacesOnlyTheClosure) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  shared::set_output_data_stack("default");
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"tests", "tests"}));
  translator::install_inference_operations();
  translator::install_fetch_rewrite_operations();
  dm::LocalFeatures lf;
  lf.set("F", eval_const("F", "A + 1", "BIGINT"));
  lf.set("G", eval_const("G", "B", "VARCHAR"));
  lf.set("OFF", eval_const("OFF", "NOT_A_CONSTANT", "BIGINT"));
  lf.set_nodes_off_closure({"OFF"});
  lf.set_const_values(Value::dict({{Value("A"), Value(41)},
                                   {Value("B"), Value("x y")},
                                   {Value("UNUSED"), Value::list({Value(1), Value()})}}));
  shared::ScopedLogCapture capture;
  translator::rewrite_eval_const(lf);
  EXPECT_EQ(*lf.get("F")->function, "VALUE");
  EXPECT_EQ(lf.get("F")->param("value")->get_value(), Value(42));
  EXPECT_EQ(lf.get("G")->param("value")->get_value().repr(), "'x y'");
  EXPECT_EQ(*lf.get("OFF")->function, "EVAL_CONST"); // off the closure: left alone
  // The second run finds nothing to do.
  translator::rewrite_eval_const(lf);
  EXPECT_EQ(lf.get("F")->param("value")->get_value(), Value(42));
  bool logged = false;
  for (const auto& r : capture.records())
    logged |= r.event == "Replaced EVAL_CONST F with literal value 42 (BIGINT)";
  EXPECT_TRUE(logged);

  // Two unresolvable formulas: the plural wording, causes by name; nothing is replaced.
  dm::LocalFeatures bad;
  bad.set("Z2", eval_const("Z2", "Q + 1", "BIGINT"));
  bad.set("Z1", eval_const("Z1", "(1 +", "BIGINT"));
  bad.set("OK", eval_const("OK", "1", "BIGINT"));
  try {
    translator::rewrite_eval_const(bad);
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "EVAL-CONST-UNRESOLVABLE-DEPENDENCIES");
    EXPECT_TRUE(e.message.starts_with("2 EVAL_CONST features use constants")) << e.message;
    const Value causes = e.extensions.getitem(Value("causes"));
    ASSERT_EQ(causes.items().size(), 2u);
    EXPECT_EQ(causes.items()[0].getitem(Value("feature_name")), Value("Z1"));
    EXPECT_EQ(causes.items()[1].getitem(Value("message")),
              Value("formula 'Q + 1' references constants not defined in CONST"));
  }
  EXPECT_EQ(*bad.get("OK")->function, "EVAL_CONST");
}

} // namespace
} // namespace tarnvale::orchestrator
