// Requests compiled end to end through the request entry for every back end and both emitters:
// the DuckDB SQL runs on the embedded DuckDB with the expected rows, the SQL of the other back ends
// is read back by the SQL library in its dialect.
#include "serving_sql_log_support.h"

#include <duckdb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/inference_rules.h"
#include "datamodel/misc/models.h"
#include "shared/backend_profile.h"
#include "shared/context_vars.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::orchestrator {
namespace {

using value::Value;

std::vector<std::vector<std::string>> rows_of(const std::string& sql) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  EXPECT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  EXPECT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
  duckdb_result result;
  std::vector<std::vector<std::string>> rows;
  if (duckdb_query(con, sql.c_str(), &result) != DuckDBSuccess) {
    ADD_FAILURE() << sql << ": " << duckdb_result_error(&result);
  } else {
    for (idx_t r = 0; r < duckdb_row_count(&result); ++r) {
      std::vector<std::string> row;
      for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
        char* text = duckdb_value_varchar(&result, c, r);
        row.push_back(text ? text : "NULL");
        duckdb_free(text);
      }
      rows.push_back(std::move(row));
    }
  }
  duckdb_destroy_result(&result);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return rows;
}

// The answer of the request entry: the records of the client response.
Value answer_of(const std::string& text, shared::LanguageEnum language, shared::SqlEmitter emitter,
                const std::string& level = "default");

Value answer_of(const std::string& text, shared::BackendEnum backend) {
  const shared::BackendProfile& profile = shared::resolve_backend_profile(backend);
  return answer_of(text, profile.compilation_language(), profile.compilation_emitter());
}

Value answer_of(const std::string& text, shared::LanguageEnum language, shared::SqlEmitter emitter,
                const std::string& level) {
  static const auto store = [] {
    translator::functions::register_catalogue();
    install_exec_query();
    auto dir =
        std::filesystem::temp_directory_path() / ("tarnvale_e2e_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return std::make_shared<registry::SQLiteRegistryStore>(dir / "registry.db");
  }();
  // Other suites of this program swap the inference rules and put back what they found.
  translator::install_inference_rules();
  translator::install_inference_operations();
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  auto registry_scope = shared::registry_store_scope(Value(store));
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"u", "p"}));
  QueryRequest request;
  request.query = text;
  request.language = language;
  request.emitter = emitter;
  request.optimize = level;
  request.reference = "default";
  const Value response = query_tv_helper(request);
  return response.getitem(Value("data")).getitem(Value("default"));
}

std::string compile(const std::string& text, shared::BackendEnum backend) {
  std::string sql = answer_of(text, backend).getitem(Value("query_sql")).str();
  if (backend == shared::BackendEnum::SERVING)
    request_testing::keep_serving_sql(text, sql);
  if (backend == shared::BackendEnum::BIGQUERY) {
    const auto emitter = shared::resolve_backend_profile(backend).compilation_emitter();
    request_testing::keep_bigquery_sql(
        text, sql, "default", [&](shared::LanguageEnum language, const std::string& level) {
          return answer_of(text, language, emitter, level).getitem(Value("query_sql")).str();
        });
  }
  return sql;
}

// The SQL of every SELECT statement of a script in statement order: the first under
// "query_sql", each later one under that key with a suffix.
std::vector<std::string> compile_script(const std::string& text, shared::BackendEnum backend) {
  std::vector<std::string> out;
  for (const auto& [key, sql] : answer_of(text, backend).as_dict().entries())
    if (key.as_str() == "query_sql" || key.as_str().starts_with("query_sql_"))
      out.push_back(sql.str());
  return out;
}

TEST(EndToEnd, SelectionsCompileForEveryBackEndAndRunOnDuckDb) {
  struct Case {
    std::string text;
    std::vector<std::vector<std::string>> rows;
  };
  const Case cases[] = {
      {"SELECT x := 1;", {{"1"}}},
      {"WITH v := TRUE, w := FALSE SELECT a := COALESCE(CASE WHEN v THEN 'vip' END, 'std'), "
       "b := COALESCE(CASE WHEN w THEN 'vip' END, 'std');",
       {{"vip", "std"}}},
      // An input bound by a FOR over BIND_VALUES: one row per bound value.
      {"WITH is_vip := INPUT(BOOLEAN), tier := CASE WHEN is_vip THEN 'vip' END "
       "SELECT is_vip, label := COALESCE(tier, 'standard') "
       "FOR is_vip := BIND_VALUES(ARRAY[TRUE, FALSE]);",
       {{"false", "standard"}, {"true", "vip"}}},
      // A doubled quote in a text literal is one quote of the value, through both emitters.
      {"SELECT a := 'it''s', b := '''';", {{"it's", "'"}}},
      // Names that read like the parser's node identities are the user's names.
      {"WITH id_customer := 41 SELECT id_user := id_customer + 1;", {{"42"}}},
      {"SELECT 1 AS id_user, ID_ABCDEFGH := 2;", {{"1", "2"}}},
      // A dotted name stored nowhere reads as the request's feature of its last part, with its
      // rows, NULL included.
      {"WITH k := INPUT(BIGINT) SELECT k, a := q.k, b := ns.q.k * 2 "
       "FOR k := BIND_VALUES(ARRAY(3, NULL::BIGINT));",
       {{"3", "3", "6"}, {"NULL", "NULL", "NULL"}}},
  };
  using shared::BackendEnum;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (BackendEnum backend : {BackendEnum::DUCKDB, BackendEnum::JJ_DUCKDB}) {
      SCOPED_TRACE(std::string(shared::member_name(backend)));
      const std::string sql = compile(c.text, backend);
      EXPECT_NE(sql.find("/* START_OF_QUERY reference: default */"), std::string::npos) << sql;
      auto rows = rows_of(sql);
      std::sort(rows.begin(), rows.end()); // the bound rows come in no fixed order
      EXPECT_EQ(rows, c.rows);
    }
    for (BackendEnum backend : {BackendEnum::TRINO, BackendEnum::BIGQUERY, BackendEnum::SERVING}) {
      SCOPED_TRACE(std::string(shared::member_name(backend)));
      const std::string sql = compile(c.text, backend);
      const std::string dialect = value::str_lower(std::string(shared::get_sqlglot_name(
          shared::resolve_backend_profile(backend).compilation_language())));
      EXPECT_NO_THROW(sqltree::parse_one(sql, dialect)) << sql;
    }
  }
}

// Each SELECT statement of a script is compiled on its own, a later one using what an earlier one
// defined; a transaction around them changes nothing.
TEST(EndToEnd, EachSelectOfAScriptCompilesToItsOwnQuery) {
  using shared::BackendEnum;
  for (const std::string text : {"SELECT a := 1; SELECT b := a + 1, c := 'x';",
                                 "START TRANSACTION; SELECT a := 1; SELECT b := a + 1, c := 'x'; "
                                 "COMMIT;"}) {
    SCOPED_TRACE(text);
    for (BackendEnum backend : {BackendEnum::DUCKDB, BackendEnum::JJ_DUCKDB}) {
      SCOPED_TRACE(std::string(shared::member_name(backend)));
      const auto queries = compile_script(text, backend);
      ASSERT_EQ(queries.size(), 2u);
      EXPECT_EQ(rows_of(queries[0]), (std::vector<std::vector<std::string>>{{"1"}}));
      EXPECT_EQ(rows_of(queries[1]), (std::vector<std::vector<std::string>>{{"2", "x"}}));
    }
    const auto trino = compile_script(text, BackendEnum::TRINO);
    ASSERT_EQ(trino.size(), 2u);
    for (const auto& sql : trino)
      EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
  }
}

// A statement of a script selects, binds and filters with its own clauses only: a constant
// selection beside a statement that binds three rows stays one row, two statements with FOR
// bindings of their own each get their own rows, and a later statement that uses an earlier
// definition binds it its own way.
TEST(EndToEnd, EachStatementOfAScriptHasItsOwnSeedsAndClauses) {
  using shared::BackendEnum;
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    std::string text;
    std::vector<Rows> rows; // per statement
  };
  const Case cases[] = {
      {"SELECT z := 7; WITH k := INPUT(BIGINT) SELECT k, v := k * 10 "
       "FOR k := BIND_VALUES(ARRAY[1, 2, 3]);",
       {{{"7"}}, {{"1", "10"}, {"2", "20"}, {"3", "30"}}}},
      {"WITH k := INPUT(BIGINT) SELECT k, v := k * 10 FOR k := BIND_VALUES(ARRAY[1, 2, 3]); "
       "WITH j := INPUT(BIGINT) SELECT j, w := j + 1 FOR j := BIND_VALUES(ARRAY[5, 6]);",
       {{{"1", "10"}, {"2", "20"}, {"3", "30"}}, {{"5", "6"}, {"6", "7"}}}},
      {"START TRANSACTION; WITH k := INPUT(BIGINT), j := INPUT(BIGINT) SELECT k, v := k * 10 "
       "FOR k := BIND_VALUES(ARRAY[1, 2, 3]) WHERE v > 10 ORDER BY v; "
       "SELECT w := j + 1 FOR j := BIND_VALUES(ARRAY[7]); SELECT z := 'x'; COMMIT;",
       {{{"2", "20"}, {"3", "30"}}, {{"8"}}, {{"x"}}}},
      // A later statement binds again an input an earlier statement bound: its own values.
      {"WITH k := INPUT(BIGINT) SELECT k, v := k * 10 FOR k := BIND_VALUES(ARRAY[1, 2, 3]); "
       "SELECT k, w := k + 1 FOR k := BIND_VALUES(ARRAY[5, 6]); "
       "SELECT k FOR k := BIND_VALUE(9);",
       {{{"1", "10"}, {"2", "20"}, {"3", "30"}}, {{"5", "6"}, {"6", "7"}}, {{"9"}}}},
      // A later statement selects an earlier definition by its bare name, or filters on one.
      {"WITH a := 1, b := 2 SELECT a; SELECT b;", {{{"1"}}, {{"2"}}}},
      {"START TRANSACTION; WITH a := 1, b := 2, d := TRUE SELECT a; "
       "SELECT b, c := b + a WHERE d ORDER BY b; COMMIT;",
       {{{"1"}}, {{"2", "3"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (BackendEnum backend : {BackendEnum::DUCKDB, BackendEnum::JJ_DUCKDB}) {
      SCOPED_TRACE(std::string(shared::member_name(backend)));
      const auto queries = compile_script(c.text, backend);
      ASSERT_EQ(queries.size(), c.rows.size());
      for (std::size_t i = 0; i < queries.size(); ++i) {
        auto rows = rows_of(queries[i]);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.rows[i]) << queries[i];
      }
    }
  }
  // A definition is reported unused once, by the statement that defines it, and not at all when
  // a later statement uses it.
  const std::pair<std::string, std::vector<std::string>> warned[] = {
      {"WITH a := 1 SELECT b := 2; SELECT c := b + 1; SELECT d := 3;", {"A"}},
      {"WITH a := 1 SELECT b := 2; SELECT c := b + 1; SELECT d := a + 3;", {}},
      {"WITH a := 1, b := 2 SELECT a; SELECT b;", {}},
      {"WITH a := 1, b := 2 SELECT a; SELECT c := b;", {}},
      {"WITH a := 1, b := 2 SELECT c := 3; SELECT b;", {"A"}},
  };
  for (const auto& [text, expected] : warned) {
    SCOPED_TRACE(text);
    const Value warnings =
        answer_of(text, BackendEnum::DUCKDB).as_dict().get(Value("warnings"), Value::list());
    std::vector<std::string> unused;
    for (const Value& w : warnings.iterate())
      if (w.getitem(Value("code")) == Value("UNUSED-FEATURE"))
        unused.push_back(w.getitem(Value("feature")).str());
    EXPECT_EQ(unused, expected);
  }
}

// DuckDB reads an integer literal that fits 32 bits as INTEGER: a feature that is such a literal
// still answers in its declared type, and a literal inlined into a call stays an argument the
// call accepts (ROUND wants an INTEGER precision).
TEST(EndToEnd, IntegerLiteralFeaturesAnswerInTheirDeclaredType) {
  using shared::BackendEnum;
  struct Case {
    std::string text;
    std::vector<std::string> columns;
    std::vector<std::string> row; // the values, then the DuckDB type of each column
  };
  const Case cases[] = {
      {"SELECT X := 1, Y := 2147483647;", {"X", "Y"}, {"1", "2147483647", "BIGINT", "BIGINT"}},
      {"WITH m := 2 SELECT R := ROUND(1.2345, m), N := m;",
       {"R", "N"},
       {"1.2300", "2", "DECIMAL(5,4)", "BIGINT"}},
      {"WITH a := 100000 SELECT P := a * a, Q := a;",
       {"P", "Q"},
       {"10000000000", "100000", "BIGINT", "BIGINT"}},
      // A feature computed from integer literals, its own or those of a literal feature or a
      // call written inline, answers in the declared type too; the literals inside stay
      // arguments the calls accept.
      {"WITH m := 3 SELECT B := ABS(-3), G := GREATEST(1, m), I := IF(TRUE, 1, 2), "
       "C := ABS(GREATEST(-7, -9)), R := ROUND(ABS(-1.2345), 2);",
       {"B", "G", "I", "C", "R"},
       {"3", "3", "1", "7", "1.23", "BIGINT", "BIGINT", "BIGINT", "BIGINT", "DECIMAL(5,2)"}},
      // Functions that DuckDB answers as INTEGER whatever their input.
      {"SELECT P := ARRAY_POSITION(ARRAY['A', 'B'], 'B'), K := CODEPOINT('A');",
       {"P", "K"},
       {"2", "65", "BIGINT", "BIGINT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (BackendEnum backend : {BackendEnum::DUCKDB, BackendEnum::JJ_DUCKDB}) {
      SCOPED_TRACE(std::string(shared::member_name(backend)));
      std::string sql = compile(c.text, backend);
      while (!sql.empty() &&
             (std::isspace(static_cast<unsigned char>(sql.back())) || sql.back() == ';'))
        sql.pop_back();
      std::string values, types;
      for (const auto& column : c.columns) {
        values += (values.empty() ? "" : ", ") + std::string("\"") + column + "\"";
        types += ", typeof(\"" + column + "\")";
      }
      EXPECT_EQ(rows_of("SELECT " + values + types + " FROM (\n" + sql + "\n) AS answer"),
                std::vector<std::vector<std::string>>{c.row})
          << sql;
    }
  }
}

// Trino too reads a small integer literal as INTEGER: the column of a feature computed from one
// is cast to the declared BIGINT on both emitters. BigQuery's ABS of an INT64 is one.
TEST(EndToEnd, IntegerColumnsAreCastWhereTheEngineTypesLiteralsNarrower) {
  using shared::LanguageEnum;
  using shared::SqlEmitter;
  const std::string text = "SELECT B := ABS(-3), T := ROUND(ABS(-1.25), 1);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    const std::string trino =
        answer_of(text, LanguageEnum::TRINO, emitter).getitem(Value("query_sql")).str();
    // ABS is Trino's own, which stops past the type, brought to the declared type by the cast.
    EXPECT_NE(trino.find("CAST(ABS(-3) AS BIGINT) AS \"B\""), std::string::npos) << trino;
    // A feature of another type keeps its own form.
    EXPECT_EQ(trino.find("AS BIGINT) AS \"T\""), std::string::npos) << trino;
    const std::string bigquery =
        answer_of(text, LanguageEnum::BIGQUERY, emitter).getitem(Value("query_sql")).str();
    EXPECT_NE(bigquery.find("ABS(-3) AS `B`"), std::string::npos) << bigquery;
    EXPECT_EQ(bigquery.find("BIGNUMERIC"), std::string::npos) << bigquery;
    EXPECT_EQ(bigquery.find("AS INT64) AS `T`"), std::string::npos) << bigquery;
  }
}

// A refused request is a user error with a code, at the text it is about.
struct ErrorCase {
  std::string text;
  shared::BackendEnum backend;
  std::string code;
  long line, column;
};

void expect_user_error_at(const ErrorCase& c) {
  SCOPED_TRACE(c.text);
  try {
    compile(c.text, c.backend);
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, c.code) << e.message;
    ASSERT_TRUE(e.location && !e.location->empty()) << e.code << ": " << e.message;
    EXPECT_EQ(e.location->front().line, c.line);
    EXPECT_EQ(e.location->front().column, c.column);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a user error: " << e.what();
  }
}

TEST(EndToEnd, ErrorsStandAtTheTextTheyAreAbout) {
  using shared::BackendEnum;
  const ErrorCase cases[] = {
      {"WITH \"q name\" := 1 SELECT y := \"q name\" + 1", BackendEnum::DUCKDB,
       "INVALID-FEATURE-NAME", 1, 5},
      {"SELECT \"q name\" := 1", BackendEnum::DUCKDB, "INVALID-FEATURE-NAME", 1, 7},
      {"SELECT x := FOO(1)", BackendEnum::DUCKDB, "REGISTRY-FUNCTION-NOT-FOUND", 1, 12},
      {"SELECT y := 1,\n  x := HEX_ENCODE('a')", BackendEnum::TRINO, "FUNCTION-NOT-AVAILABLE_2", 2,
       7},
      {"WITH _x := 1 SELECT y := 2", BackendEnum::DUCKDB, "FEATURE-NAME-UNDERSCORE", 1, 5},
      {"SELECT \"_x\" := 1", BackendEnum::DUCKDB, "FEATURE-NAME-UNDERSCORE", 1, 7},
      {"DESCRIBE \"a b\"", BackendEnum::DUCKDB, "INVALID-FEATURE-NAME", 1, 9},
      {"USE tv.q; SHOW CREATE FEATURES x, \"tv.q.IT'S\"", BackendEnum::JJ_DUCKDB,
       "INVALID-FEATURE-NAME", 1, 34},
      {"WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT c := a + b\n"
       "FOR a := BIND_VALUES(ARRAY[1, 2]), b := BIND_VALUES(ARRAY[3])",
       BackendEnum::DUCKDB, "FOR-CROSS-REQUIRED", 2, 40},
      {"SELECT x := missing + 1", BackendEnum::DUCKDB, "REGISTRY-FEATURE-MISSING", 1, 12},
      // A name that is no feature stands where it is written among the arguments, not at the
      // definition that reads it.
      {"SELECT x := 2 * missing", BackendEnum::JJ_DUCKDB, "REGISTRY-FEATURE-MISSING", 1, 16},
      {"SELECT X := DATE_TRUNC(TIMESTAMP '2024-01-01 10:00:00', NANOSECOND)", BackendEnum::DUCKDB,
       "REGISTRY-FEATURE-MISSING", 1, 56},
      {"SELECT y := 1,\n  X := DATE_TRUNC(TIMESTAMP '2024-01-01 10:00:00', NANOSECOND)",
       BackendEnum::BIGQUERY, "REGISTRY-FEATURE-MISSING", 2, 51},
      // A dotted name ending in the name of the feature it defines is no field of a row and not
      // that feature itself: a missing feature, at the definition that reads it.
      {"WITH r := INPUT(ROW<a BIGINT>) SELECT a := r.a FOR r := BIND_VALUES(ARRAY(ROW(1)))",
       BackendEnum::DUCKDB, "REGISTRY-FEATURE-MISSING", 1, 38},
      {"WITH r := INPUT(ROW<a BIGINT>) SELECT a := r.a + 1 FOR r := BIND_VALUES(ARRAY(ROW(1)))",
       BackendEnum::JJ_DUCKDB, "REGISTRY-FEATURE-MISSING", 1, 43},
      {"SELECT a := x.y.a", BackendEnum::JJ_DUCKDB, "REGISTRY-FEATURE-MISSING", 1, 7},
      // A form the grammar reads but no function carries is refused where it is written, alone
      // or inside parentheses.
      {"WITH t := TIMESTAMP '2024-01-02 03:04:05' SELECT x := t AT TIME ZONE 'UTC'",
       BackendEnum::DUCKDB, "AT-TIME-ZONE-NOT-SUPPORTED", 1, 54},
      {"WITH t := TIMESTAMP '2024-01-02 03:04:05'\nSELECT x := (t AT TIME ZONE 'UTC')",
       BackendEnum::JJ_DUCKDB, "AT-TIME-ZONE-NOT-SUPPORTED", 2, 13},
      // A query in parentheses is no expression: refused at its opening parenthesis, in a WITH
      // definition, a selected one and inside an operator, also with a FOR of its own.
      {"WITH b := 2, w := (SELECT b) SELECT w", BackendEnum::DUCKDB,
       "SUBQUERY-EXPRESSION-NOT-SUPPORTED", 1, 18},
      {"WITH b := 2\nSELECT w := (SELECT b FOR (k) := BIND_VALUE(1))", BackendEnum::DUCKDB,
       "SUBQUERY-EXPRESSION-NOT-SUPPORTED", 2, 12},
      {"SELECT w := 1 + (SELECT 2)", BackendEnum::TRINO, "SUBQUERY-EXPRESSION-NOT-SUPPORTED", 1,
       16},
      // A request binds no query parameters: each form is refused where it is written.
      {"SELECT x := $1", BackendEnum::DUCKDB, "QUERY-PARAMETER-NOT-BOUND", 1, 12},
      {"SELECT y := 1,\n  x := 2 * $12", BackendEnum::BIGQUERY, "QUERY-PARAMETER-NOT-BOUND", 2, 11},
      {"SELECT x := ? + 1", BackendEnum::DUCKDB, "PARAMETER-POSITION-MISSING", 1, 12},
      {"SELECT x := :name", BackendEnum::DUCKDB, "SYNTAX-ERROR", 1, 12},
      // A keyword named as a feature, and a feature named like the function it calls.
      {"WITH nested := 1 SELECT y := 2", BackendEnum::DUCKDB, "IDENTIFIER-IS-KEYWORD", 1, 5},
      {"WITH signup := DATE '2024-01-01'\nSELECT dow := DOW(signup)", BackendEnum::DUCKDB,
       "CYCLE-DETECTED", 2, 14},
  };
  for (const ErrorCase& c : cases)
    expect_user_error_at(c);
  // The refused name is shown as written between its quotes, wherever it stands.
  for (const char* text :
       {"SELECT \"it's\" := 1", "SELECT x := \"it's\" + 1", "DESCRIBE \"it's\""}) {
    SCOPED_TRACE(text);
    try {
      compile(text, BackendEnum::DUCKDB);
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_TRUE(e.message.starts_with("The name \"IT'S\" is not a valid feature name"))
          << e.message;
    }
  }
  // A name outside ASCII reads upper-cased throughout, each letter by its own capital: never half
  // upper-cased, and never as another name (ß has no capital of its own; SS would be a valid name).
  struct Shown {
    const char* text;
    const char* name;
  };
  const Shown shown[] = {
      {"SELECT \"\u00e9a\" := 1", "\u00c9A"},
      {"SELECT x := \"\u00e9a b\" + 1", "\u00c9A B"},
      {"CREATE TEMPORARY FEATURES IN tv.u AS SELECT \"stra\u00dfe\" := 1", "TV.U.STRA\u00dfE"},
      {"DESCRIBE \"stra\u00dfe\"", "STRA\u00dfE"},
      {"USE tv.q; SHOW CREATE FEATURES \"\u00e9a\"", "\u00c9A"},
      // A letter whose capital is ASCII keeps its form: "I" or "S" would be valid names.
      {"SELECT \"\u0131\" := 1", "\u0131"},
      {"SELECT x := \"\u017fa\" + 1", "\u017fA"},
  };
  for (const Shown& c : shown) {
    SCOPED_TRACE(c.text);
    try {
      compile(c.text, BackendEnum::DUCKDB);
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "INVALID-FEATURE-NAME");
      EXPECT_TRUE(e.message.starts_with("The name \"" + std::string(c.name) +
                                        "\" is not a valid feature name"))
          << e.message;
    }
  }
  // A text of blanks and comments holds no statement, which the error says.
  for (std::string text : {"", " \n\t", "-- a note\n/* and a block */\n"}) {
    SCOPED_TRACE(text);
    try {
      compile(text, BackendEnum::DUCKDB);
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "EMPTY-QUERY") << e.message;
    }
  }
  // CONST blocks alone leave no statement either; the error says what the text held.
  try {
    compile("CONST rate := 3", BackendEnum::DUCKDB);
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "EMPTY-QUERY");
    EXPECT_TRUE(e.message.starts_with("The request holds CONST definitions but no statement"))
        << e.message;
  }
}

// Aggregates and CASE forms the database would refuse are coded errors at the user's text, or
// compile: a constant group key, an aggregate of an aggregate over the same rows, and an
// argument the dialect lacks.
TEST(EndToEnd, AggregateMisusesStandAtTheirText) {
  using shared::BackendEnum;
  const ErrorCase cases[] = {
      {"WITH v := INPUT(BIGINT) SELECT s := SUM(v) GROUP BY 1 FOR v := BIND_VALUES(ARRAY[1, 2])",
       BackendEnum::DUCKDB, "GROUP-BY-CONSTANT", 1, 52},
      {"WITH v := INPUT(BIGINT) SELECT s := SUM(SUM(v)) FOR v := BIND_VALUES(ARRAY[1, 2])",
       BackendEnum::DUCKDB, "NESTED-AGGREGATE-SAME-GROUPING", 1, 36},
      {"WITH v := INPUT(BIGINT), t := SUM(v)\nSELECT s := SUM(t + 1) FOR v := "
       "BIND_VALUES(ARRAY[1])",
       BackendEnum::JJ_DUCKDB, "NESTED-AGGREGATE-SAME-GROUPING", 2, 12},
      {"WITH k := INPUT(BIGINT) SELECT d := APPROX_DISTINCT(k, 0.01) "
       "FOR k := BIND_VALUES(ARRAY[1, 2, 2])",
       BackendEnum::DUCKDB, "ARGUMENT-NOT-SUPPORTED-DIALECT", 1, 36},
      {"WITH k := INPUT(BIGINT) SELECT d := APPROX_DISTINCT(k, 0.01) "
       "FOR k := BIND_VALUES(ARRAY[1, 2, 2])",
       BackendEnum::BIGQUERY, "ARGUMENT-NOT-SUPPORTED-DIALECT", 1, 36},
  };
  for (const ErrorCase& c : cases)
    expect_user_error_at(c);
  // Trino takes the precision; an inner aggregate with a grouping of its own is fine.
  EXPECT_NO_THROW(
      sqltree::parse_one(compile("WITH k := INPUT(BIGINT) SELECT d := APPROX_DISTINCT(k, 0.01) "
                                 "FOR k := BIND_VALUES(ARRAY[1, 2, 2])",
                                 BackendEnum::TRINO),
                         "trino"));
  for (BackendEnum backend : {BackendEnum::DUCKDB, BackendEnum::JJ_DUCKDB}) {
    SCOPED_TRACE(std::string(shared::member_name(backend)));
    EXPECT_EQ(rows_of(compile("WITH k := INPUT(BIGINT), v := INPUT(BIGINT) "
                              "SELECT s := SUM(SUM(v) GROUP BY k) "
                              "FOR (k, v) := BIND_VALUES(ARRAY[ROW(1, 2), ROW(1, 3), ROW(2, 5)])",
                              backend)),
              (std::vector<std::vector<std::string>>{{"10"}}));
    // A value CASE without ELSE gives NULL where nothing matches.
    auto rows = rows_of(compile("WITH k := INPUT(BIGINT) SELECT k, x := CASE k WHEN 1 THEN 'a' END "
                                "FOR k := BIND_VALUES(ARRAY[1, 2])",
                                backend));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1", "a"}, {"2", "NULL"}}));
  }
  for (BackendEnum backend : {BackendEnum::TRINO, BackendEnum::BIGQUERY})
    EXPECT_NO_THROW(
        sqltree::parse_one(compile("WITH k := INPUT(BIGINT) SELECT x := CASE k WHEN 1 THEN 'a' END "
                                   "FOR k := BIND_VALUES(ARRAY[1, 2])",
                                   backend),
                           backend == BackendEnum::TRINO ? "trino" : "bigquery"));
}

// Requests the database used to refuse compile on every dialect and both emitters, and give the
// same rows on DuckDB: an aggregate ordered by a constant, arrays and rows holding an untyped
// empty array, and a LIKE pattern whose last backslash escapes nothing.
TEST(EndToEnd, ValidRequestsTheDatabaseRefusedCompile) {
  using shared::BackendEnum;
  using shared::LanguageEnum;
  using shared::SqlEmitter;
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    std::string text;
    Rows rows;
    // STRING_AGG is refused on BigQuery with a code of its own and has no Trino template yet.
    bool on_other_dialects = true;
    // The code BigQuery refuses the request with, where it cannot hold the values.
    const char* bigquery_refusal = nullptr;
  };
  const Case cases[] = {
      {"WITH v := INPUT(VARCHAR) SELECT s := STRING_AGG(v, ',' ORDER BY 'z', v DESC) "
       "FOR v := BIND_VALUES(ARRAY['a', 'b'])",
       {{"b,a"}},
       false},
      // Keys that are all constant leave no ORDER BY; one after a constant still orders.
      {"WITH v := INPUT(VARCHAR) SELECT s := ARRAY_AGG(v ORDER BY 1, v DESC), "
       "t := ARRAY_AGG(v ORDER BY 2 DESC NULLS FIRST LIMIT 1), u := STRING_AGG(v, '-' ORDER BY "
       "'z') "
       "FOR v := BIND_VALUES(ARRAY['b', 'a', 'c'])",
       {{"[c, b, a]", "[b]", "b-a-c"}},
       false},
      {"SELECT x := ARRAY[ARRAY[]], y := ARRAY[ARRAY[NULL]]",
       {{"[[]]", "[[NULL]]"}},
       true,
       "ARRAY-OF-ARRAYS-NOT-SUPPORTED-DIALECT"},
      {"SELECT x := ROW(ARRAY[] AS c), y := ROW(NULL AS c, 1 AS d)",
       {{"{'c': []}", "{'c': NULL, 'd': 1}"}}},
      {"SELECT a := 'a\\' LIKE '\\', b := '\\' LIKE '\\', c := 'x\\' LIKE '%\\', "
       "d := '100%' LIKE '100\\%', f := '1000' LIKE '100\\%'",
       {{"false", "true", "true", "true", "false"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(static_cast<int>(emitter));
      // Lists and structs read as DuckDB writes them as text.
      const std::string duck =
          answer_of(c.text, LanguageEnum::DUCKDB, emitter).getitem(Value("query_sql")).str();
      EXPECT_EQ(rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (\n" + duck + "\n)"), c.rows);
      for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
        if (!c.on_other_dialects)
          continue;
        if (language == LanguageEnum::BIGQUERY && c.bigquery_refusal) {
          try {
            answer_of(c.text, language, emitter);
            ADD_FAILURE() << "compiled for BigQuery";
          } catch (const shared::UserException& e) {
            EXPECT_EQ(e.code, c.bigquery_refusal) << e.message;
          }
          continue;
        }
        const std::string sql =
            answer_of(c.text, language, emitter).getitem(Value("query_sql")).str();
        EXPECT_EQ(sql.find("UNSPECIFIED"), std::string::npos) << sql;
        EXPECT_NO_THROW(
            sqltree::parse_one(sql, language == LanguageEnum::TRINO ? "trino" : "bigquery"))
            << sql;
      }
    }
  }
}

// A literal WHERE condition filters by its value on both emitters.
TEST(EndToEnd, ALiteralConditionFiltersByItsValue) {
  using shared::BackendEnum;
  for (BackendEnum backend : {BackendEnum::DUCKDB, BackendEnum::JJ_DUCKDB}) {
    SCOPED_TRACE(std::string(shared::member_name(backend)));
    EXPECT_EQ(rows_of(compile("SELECT x := 1 WHERE TRUE", backend)),
              (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_TRUE(rows_of(compile("SELECT x := 1 WHERE FALSE", backend)).empty());
  }
}

} // namespace
} // namespace tarnvale::orchestrator
