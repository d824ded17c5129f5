// CREATE FEATURES through the request entry on a SQLite registry: the outcome rows run on DuckDB,
// the registry holds what was created, EXPLAIN and a failing commit leave it as it was, and the
// action's checks stop a request before anything is written.
#include <duckdb.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "components/actions/feature_ddl.h"
#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/inference_rules.h"
#include "components/translator/rewrites/rewrite_variants.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"
#include "sqltree/parser.h"
#include "support/googlesql_evaluator.h"
#include "value/json.h"
#include "value/unicode.h"

namespace tarnvale::orchestrator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
using value::Value;
using Rows = std::vector<std::vector<std::string>>;

Rows rows_of(const std::string& sql) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  EXPECT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  EXPECT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
  duckdb_result result;
  Rows rows;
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

// Every back end: its language and emitter.
constexpr std::pair<LanguageEnum, SqlEmitter> kEveryBackend[] = {
    {LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT},
    {LanguageEnum::DUCKDB, SqlEmitter::JINJA},
    {LanguageEnum::TRINO, SqlEmitter::SQLGLOT},
    {LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT},
    {LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT}};

constexpr const char* kCreate = "CREATE FEATURES IN tv.shop AS SELECT customer_id := "
                                "INPUT(BIGINT), doubled := customer_id * 2;";

// The rows of a request's selection on DuckDB, each row's cells joined by "|" ("NULL" for NULL),
// sorted: the form the BigQuery evaluator answers in.
std::vector<std::string> joined_rows(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i)
      line += (i ? "|" : "") + row[i];
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

class FeatureDdlTest : public ::testing::Test {
protected:
  void SetUp() override {
    static const bool installed = [] {
      translator::functions::register_catalogue();
      install_exec_query();
      return true;
    }();
    (void)installed;
    translator::install_inference_rules();
    translator::install_inference_operations();
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnvale_ddl_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "registry.db");
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The records of the default reference of one request, with the identity given.
  Value run(const std::string& text, LanguageEnum language = LanguageEnum::DUCKDB,
            SqlEmitter emitter = SqlEmitter::JINJA, Value identity_attributes = Value::dict(),
            const std::string& optimize = "default") {
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    auto registry_scope = shared::registry_store_scope(Value(store_));
    shared::cv_user_context.assign(std::make_shared<const shared::IdentityCtx>(
        shared::IdentityCtx{"u", "p", identity_attributes}));
    QueryRequest request;
    request.query = text;
    request.language = language;
    request.emitter = emitter;
    request.reference = "default";
    request.optimize = optimize;
    const Value response = query_tv_helper(request);
    return response.getitem(Value("data")).getitem(Value("default"));
  }
  // An empty registry in place of the one the test has written so far.
  void start_empty_registry() {
    store_.reset();
    std::filesystem::remove(dir_ / "registry.db");
    store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "registry.db");
  }
  // The user error that refuses the request, with its place; a request that succeeds is a
  // failure of the test.
  shared::UserException refusal_of(const std::string& text,
                                   SqlEmitter emitter = SqlEmitter::JINJA) {
    try {
      run(text, LanguageEnum::DUCKDB, emitter);
    } catch (const shared::UserException& e) {
      return e;
    }
    ADD_FAILURE() << "the request succeeded: " << text;
    return shared::UserException("", "");
  }
  std::string error_of(const std::string& text, Value identity_attributes = Value::dict()) {
    try {
      run(text, LanguageEnum::DUCKDB, SqlEmitter::JINJA, identity_attributes);
    } catch (const shared::UserException& e) {
      return e.code;
    } catch (const shared::ApplicationException& e) {
      return e.code;
    }
    return "";
  }
  // Each request's rows, sorted, on DuckDB through both emitters at each optimisation level
  // given and on BigQuery.
  void expect_rows_on_every_engine(const std::vector<std::pair<std::string, Rows>>& cases,
                                   const std::vector<std::string>& levels = {"default"}) {
    std::vector<std::string> bigquery_sql;
    for (const auto& [text, rows] : cases) {
      SCOPED_TRACE(text);
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
        for (const auto& level : levels) {
          SCOPED_TRACE(std::string(shared::member_name(emitter)) + " " + level);
          const Value answer = run(text, LanguageEnum::DUCKDB, emitter, Value::dict(), level);
          EXPECT_EQ(rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                            answer.getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL"),
                    rows);
        }
      bigquery_sql.push_back(run(text, LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT)
                                 .getitem(Value("query_sql"))
                                 .as_str());
    }
    const auto answers = testing_support::googlesql::rows_of_each(bigquery_sql);
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(sorted(answers.at(i)), joined_rows(cases[i].second)) << cases[i].first;
  }
  // The registry as a new connection reads it: name, stored formula and dependencies of every
  // feature. The digest in the stored name of a WITH item is written "<digest>", unless kept.
  Rows registry_rows(bool keep_digests = false) {
    sqlite3* db = nullptr;
    Rows rows;
    EXPECT_EQ(sqlite3_open_v2((dir_ / "registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT f.name, c.formula, c.dependencies FROM features f JOIN "
                                 "features_computed c USING (id) ORDER BY f.name",
                                 -1, &st, nullptr),
              SQLITE_OK);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < 3; ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        static const std::regex kDigest("(UNNAMED_[A-Z0-9_]+?)_[0-9A-F]{16}");
        const std::string text = t ? reinterpret_cast<const char*>(t) : "NULL";
        row.push_back(keep_digests ? text : std::regex_replace(text, kDigest, "$1_<digest>"));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  // Takes `name` out of every stored dependency map, as a registry written before a read of it was
  // kept there holds them: a drop of it is then not refused.
  void forget_dependency_in_registry(const std::string& name) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "registry.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(
                  db, "UPDATE features_computed SET dependencies = json_remove(dependencies, ?)",
                  -1, &st, nullptr),
              SQLITE_OK);
    const std::string path = "$.\"" + name + "\"";
    sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }

  std::filesystem::path dir_;
  std::shared_ptr<registry::SQLiteRegistryStore> store_;
};

TEST_F(FeatureDdlTest, CreateWritesTheRegistryAndAnswersWithOutcomeRowsOnBothEmitters) {
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    start_empty_registry();
    const Value answer = run(kCreate, LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()),
              (Rows{{"TV.SHOP.CUSTOMER_ID", "CREATED", "Feature created as not exists"},
                    {"TV.SHOP.DOUBLED", "CREATED", "Feature created as not exists"}}));
    EXPECT_EQ(answer.getitem(Value("query_outputs")).repr(),
              "[('feature_name', 'VARCHAR'), ('status', 'VARCHAR'), ('message', 'VARCHAR')]");
    EXPECT_EQ(registry_rows(), (Rows{{"TV.SHOP.CUSTOMER_ID", "INPUT(BIGINT)", "{}"},
                                     {"TV.SHOP.DOUBLED", "TV.SHOP.CUSTOMER_ID * 2",
                                      "{\"TV.SHOP.CUSTOMER_ID\": 1}"}}));
  }
  // Written again under the same names, the features are the same rows: a plain CREATE refuses.
  EXPECT_EQ(error_of(kCreate), "CREATE-FEATURES-ERRORS");
  const Value replaced = run("CREATE OR REPLACE FEATURES IN tv.shop AS SELECT customer_id := "
                             "INPUT(BIGINT), doubled := customer_id * 3;");
  EXPECT_EQ(rows_of(replaced.getitem(Value("query_sql")).as_str()),
            (Rows{{"TV.SHOP.CUSTOMER_ID", "REPLACED", "Feature was replaced"},
                  {"TV.SHOP.DOUBLED", "REPLACED", "Feature was replaced"}}));
  EXPECT_EQ(registry_rows().at(1).at(1), "TV.SHOP.CUSTOMER_ID * 3");
}

// Replaced by a definition that reads other features, a stored feature's readers in the registry
// depend on what it reads now: what it read before may be dropped, what it reads now may not, and
// the readers give the new definition's rows. EXPLAIN leaves the readers as they were.
TEST_F(FeatureDdlTest, AReplacedFeaturesReadersDependOnWhatItReadsNow) {
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    start_empty_registry();
    run("CREATE FEATURES IN tv.s AS SELECT k := INPUT(BIGINT), b := k * 10, c := b + 1, m := 7;");
    run("CREATE FEATURES IN tv.t AS SELECT d := tv.s.c + 1, x := (tv.s.c + 1) * 2;");
    run("CREATE FEATURES IN tv.u AS SELECT g := tv.t.d * 3;");
    run("EXPLAIN CREATE OR REPLACE FEATURES IN tv.s AS SELECT c := tv.s.k + tv.s.m;",
        LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(registry_rows().at(4).at(2), "{\"TV.S.C\": 1, \"TV.S.B\": 2, \"TV.S.K\": 3}");
    run("CREATE OR REPLACE FEATURES IN tv.s AS SELECT c := tv.s.k + tv.s.m;", LanguageEnum::DUCKDB,
        emitter);
    const Rows rows = registry_rows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows.at(4),
              (std::vector<std::string>{"TV.T.D", "TV.S.C + 1",
                                        "{\"TV.S.C\": 1, \"TV.S.K\": 2, \"TV.S.M\": 2}"}));
    EXPECT_EQ(rows.at(6).at(2), "{\"TV.T.D\": 1, \"TV.S.C\": 2, \"TV.S.K\": 3, \"TV.S.M\": 3}");
    EXPECT_EQ(rows.at(5).at(2).find("TV.S.B"), std::string::npos) << rows.at(5).at(2);
    EXPECT_EQ(error_of("DROP FEATURES WHERE name = 'TV.S.M';"), "DROP-FEATURE-DEPENDENCY");
    const Value dropped =
        run("DROP FEATURES WHERE name = 'TV.S.B';", LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(rows_of(dropped.getitem(Value("query_sql")).as_str()),
              (Rows{{"TV.S.B", "DELETED", "Feature successfully deleted"}}));
    const Value answer =
        run("SELECT tv.u.g, tv.t.x FOR tv.s.k := BIND_VALUES(ARRAY(1, NULL::BIGINT));",
            LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(rows_of("SELECT * FROM (" + answer.getitem(Value("query_sql")).as_str() +
                      "\n) ORDER BY ALL"),
              (Rows{{"27", "18"}, {"NULL", "NULL"}}));
  }
}

// A later request selects the persisted features, alone or under a local feature, on both
// emitters; a later CREATE builds on them (their definitions and types come from the registry).
TEST_F(FeatureDdlTest, ALaterRequestSelectsThePersistedFeatures) {
  run(kCreate);
  run("CREATE FEATURES IN tv.shop AS SELECT tripled := tv.shop.customer_id * 3;");
  EXPECT_EQ(registry_rows().at(2),
            (std::vector<std::string>{"TV.SHOP.TRIPLED", "TV.SHOP.CUSTOMER_ID * 3",
                                      "{\"TV.SHOP.CUSTOMER_ID\": 1}"}));
  EXPECT_EQ(registry_rows().size(), 3u) << "the registry feature is not written again";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const char* text :
         {"SELECT tv.shop.doubled FOR tv.shop.customer_id := BIND_VALUES(ARRAY[1, 2, 3]);",
          "SELECT x := tv.shop.tripled - tv.shop.customer_id FOR tv.shop.customer_id := "
          "BIND_VALUES(ARRAY[1, 2, 3]);",
          "SELECT x := tv.shop.doubled + 0 FOR tv.shop.customer_id := BIND_VALUES(ARRAY[1, 2, "
          "3]);"}) {
      SCOPED_TRACE(text);
      const Value answer = run(text, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()), (Rows{{"2"}, {"4"}, {"6"}}));
    }
}

// A stored UDF is called by its name, through a local alias of it and through a stored alias
// (by the alias's name or a local alias of that), each giving the call's rows: the bound
// DECIMAL(18,4) column is 1.01 in the body (x * 1000 is 1010), and its NULL row stays NULL. A
// stored feature that is no UDF or MACRO is refused at the call, under the name it is called by.
TEST_F(FeatureDdlTest, AStoredUdfIsCalledThroughAnAliasAsByItsName) {
  run("CREATE FEATURES IN tv.u AS SELECT f := UDF(SIGNATURE (x DECIMAL(10,2)) RETURNS BIGINT "
      "IMPLEMENTED AS DUCKDB SQL (x * 1000) IMPLEMENTED AS BIGQUERY SQL (x * 1000)), k := 5;");
  run("CREATE FEATURES IN tv.v AS SELECT g := tv.u.f, j := tv.u.k;");
  expect_rows_on_every_engine({
      {"WITH a := INPUT(DECIMAL(18,4)), h := tv.u.f, i := tv.v.g SELECT a, p := \"tv.u.f\"(a), "
       "q := h(a), r := \"tv.v.g\"(a), s := i(a) FOR a := BIND_VALUES(ARRAY(1.0051::DECIMAL(18,4), "
       "NULL::DECIMAL(18,4)));",
       {{"1.0051", "1010", "1010", "1010", "1010"}, {"NULL", "NULL", "NULL", "NULL", "NULL"}}},
  });
  EXPECT_EQ(error_of("SELECT a := \"tv.v.j\"(1);"), "FUNCTION-NOT-CALLABLE");
  EXPECT_EQ(error_of("WITH h := tv.u.k SELECT a := h(1);"), "FUNCTION-NOT-CALLABLE");
}

// The SQL bodies of a UDF keep their literals as their dialect writes them: on BigQuery a
// backslash-escaped quote, a raw string and a "#" comment, on DuckDB a doubled quote, an escape
// string, a dollar string and a "--" comment, each holding a quote or a ")". Inline in a WITH
// followed by more text and stored, they give the same rows on both emitters and on BigQuery (one
// UDF over the other's result, a NULL row); the registry holds the bodies as written, and SHOW
// CREATE's text, formatted or not, stores them again as they were.
TEST_F(FeatureDdlTest, UdfBodiesKeepTheirLiteralsAsTheirDialectWritesThem) {
  const std::string udfs = "f := UDF(SIGNATURE (v VARCHAR) RETURNS VARCHAR "
                           "IMPLEMENTED AS DUCKDB SQL (v || 'a''b)' || E'\\\\)' -- it's )\n) "
                           "implemented as bigquery sql (v || 'a\\'b)' || r'\\)' # it's )\n)), "
                           "g := UDF(SIGNATURE (w VARCHAR) RETURNS VARCHAR "
                           "IMPLEMENTED AS DUCKDB SQL ($$x')$$ || w /* it's ) */) "
                           "IMPLEMENTED AS BIGQUERY SQL ('''x')''' || \"\\\")\" || w))";
  const std::string bodies[] = {"v || 'a''b)' || E'\\\\)' -- it's )\n",
                                "v || 'a\\'b)' || r'\\)' # it's )\n", "$$x')$$ || w /* it's ) */",
                                "'''x')''' || \"\\\")\" || w"};
  const Rows rows = {{"q", "qa'b)\\)", "x')qa'b)\\)"}, {"NULL", "NULL", "NULL"}};
  const Rows bigquery_rows = {{"NULL", "NULL", "NULL"}, {"q", "qa'b)\\)", "x')\")qa'b)\\)"}};
  const std::string bound = " FOR s := BIND_VALUES(ARRAY('q', NULL::VARCHAR));";
  const std::string inline_text =
      "WITH " + udfs + ", s := INPUT(VARCHAR) SELECT s, a := f(s), b := g(a)" + bound;
  const std::string stored_text =
      "WITH s := INPUT(VARCHAR) SELECT s, a := \"tv.q.f\"(s), b := \"tv.q.g\"(a)" + bound;
  run("CREATE FEATURES IN tv.q AS SELECT " + udfs + ";");
  const Rows stored = registry_rows();
  ASSERT_EQ(stored.size(), 2u);
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NE(stored.at(k / 2).at(1).find("SQL (" + bodies[k] + ")"), std::string::npos)
        << stored.at(k / 2).at(1);
  // The DuckDB body's rows, and on BigQuery its own body's (the one "\")" more in g).
  for (const std::string& text : {inline_text, stored_text}) {
    SCOPED_TRACE(text);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const char* level : {"default", "none"}) {
        SCOPED_TRACE(std::string(shared::member_name(emitter)) + " " + level);
        const Value answer = run(text, LanguageEnum::DUCKDB, emitter, Value::dict(), level);
        EXPECT_EQ(rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                          answer.getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL"),
                  rows);
      }
    const std::string bigquery =
        run(text, LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT).getitem(Value("query_sql")).as_str();
    EXPECT_EQ(sorted(testing_support::googlesql::rows(bigquery)), joined_rows(bigquery_rows))
        << bigquery;
  }
  const std::string shown =
      run("SHOW CREATE FEATURES tv.q.f, tv.q.g;").getitem(Value("code_snippet")).as_str();
  const std::string formatted =
      rows_of(run("FORMAT " + shown).getitem(Value("query_sql")).as_str()).at(0).at(0);
  EXPECT_EQ(rows_of(run("FORMAT " + formatted).getitem(Value("query_sql")).as_str()).at(0).at(0),
            formatted);
  for (const std::string& creation : {shown, formatted}) {
    SCOPED_TRACE(creation);
    start_empty_registry();
    run(creation);
    EXPECT_EQ(registry_rows(), stored);
  }
}

// A MACRO whose body is its input (MACRO(d USING d)) and a VARIANT that replaces its own base
// give the argument, over an INPUT as over a computed feature.
TEST_F(FeatureDdlTest, AMacroOverItsOwnInputGivesItsArgument) {
  const std::string bound = " FOR x := BIND_VALUES(ARRAY(4, NULL::BIGINT));";
  expect_rows_on_every_engine(
      {{"WITH x := INPUT(BIGINT), d := 1 + 2, m := MACRO(d USING d) SELECT x, a := m(x * 2), "
        "d" +
            bound,
        {{"4", "8", "3"}, {"NULL", "NULL", "3"}}},
       {"WITH x := INPUT(BIGINT), m := MACRO(x USING x) SELECT a := m(x + 1), "
        "b := VARIANT(x REPLACING x WITH 7)" +
            bound,
        {{"5", "7"}, {"NULL", "7"}}},
       {"WITH x := INPUT(BIGINT), d := 1 + 2, k := d * 10, m := MACRO(k USING d) SELECT x, "
        "a := m(x), k" +
            bound,
        {{"4", "40", "30"}, {"NULL", "NULL", "30"}}}},
      {"default", "none"});
}

// A macro argument that is a value cannot stand for a grouping key of the macro's aggregate (the
// grouping would fold every row into one group): the call is refused, inline and stored, on both
// emitters. A value for an input that is not a key, or a feature for the key, gives its rows.
TEST_F(FeatureDdlTest, AMacroGivingAGroupingKeyAValueIsRefusedAtTheCall) {
  run("CREATE FEATURES IN tv.g AS SELECT x := INPUT(BIGINT), y := x * 2, s := SUM(y) GROUP BY x, "
      "m := MACRO(s USING x);");
  run("CREATE FEATURES IN tv.g AS SELECT n := MACRO(tv.g.s USING tv.g.y);");
  const std::string bound = " FOR x := BIND_VALUES(ARRAY(1, 1, NULL::BIGINT));";
  for (const std::string& text : std::vector<std::string>{
           "WITH x := INPUT(BIGINT), y := x * 2, s := SUM(y) GROUP BY x, m := MACRO(s USING x) "
           "SELECT r := m(4)" +
               bound,
           "SELECT r := \"tv.g.m\"(4) FOR tv.g.x := BIND_VALUES(ARRAY(1, 1, NULL::BIGINT));"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const shared::UserException e = refusal_of(text, emitter);
      EXPECT_EQ(e.code, "MACRO-GROUPING-KEY-REPLACED") << text;
      EXPECT_NE(std::string(e.what()).find("grouping key"), std::string::npos) << e.what();
    }
  expect_rows_on_every_engine(
      {{"WITH x := INPUT(BIGINT), y := x * 2, s := SUM(y) GROUP BY x, n := MACRO(s USING y) "
        "SELECT x, r := n(4)" +
            bound,
        {{"1", "8"}, {"NULL", "4"}}},
       {"SELECT tv.g.x, r := \"tv.g.n\"(4) FOR tv.g.x := BIND_VALUES(ARRAY(1, 1, NULL::BIGINT));",
        {{"1", "8"}, {"NULL", "4"}}},
       {"WITH x := INPUT(BIGINT), z := x + 1, y := x * 2, s := SUM(y) GROUP BY x, "
        "m := MACRO(s USING x) SELECT r := m(z)" +
            bound,
        {{"8"}, {"NULL"}}}});
}

// A chain of stored features of any depth is loaded whole: the selection over its last feature,
// 80 features above its input, gives its rows (a NULL input row stays NULL) on both emitters.
TEST_F(FeatureDdlTest, ADeepChainOfStoredFeaturesIsLoadedWhole) {
  std::string create = "CREATE FEATURES IN tv.deep AS SELECT f0 := INPUT(BIGINT)";
  for (int i = 1; i <= 80; ++i)
    create += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + 1";
  run(create + ";");
  const std::string select =
      "SELECT z := tv.deep.f80 * 2 FOR tv.deep.f0 := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const Value answer = run(select, LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()), (Rows{{"162"}, {"NULL"}}));
  }
}

// A binding of a persisted input that nothing selected reads gives the query its rows, as for an
// input the request defines: one row per bound value, NULL included, on both emitters; a WHERE
// or ORDER BY term may read persisted features that nothing selected reads.
TEST_F(FeatureDdlTest, ABindingOfAPersistedInputNothingReadsGivesItsRows) {
  run("CREATE FEATURES IN tv.shop AS SELECT customer_id := INPUT(BIGINT), doubled := "
      "customer_id * 2, label := 'x', flag := ROW(customer_id > 1 AS p, 'h' AS q)[p];");
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    for (const auto& [text, rows] : std::vector<std::pair<const char*, Rows>>{
             {"SELECT tv.shop.label FOR tv.shop.customer_id := BIND_VALUES(ARRAY[1, 2, "
              "NULL::BIGINT]);",
              {{"x"}, {"x"}, {"x"}}},
             {"USE tv.shop; SELECT label, n := COUNT(*) GROUP BY label FOR customer_id := "
              "BIND_VALUES(ARRAY[1, 2, 3]);",
              {{"x", "3"}}},
             {"USE tv.shop; SELECT doubled, label FOR customer_id := BIND_VALUES(ARRAY[4]);",
              {{"8", "x"}}},
             // WHERE and ORDER BY terms that read persisted features nothing selected reads.
             {"USE tv.shop; SELECT label FOR customer_id := BIND_VALUES(ARRAY[1, 2, 3]) WHERE "
              "doubled > 2 ORDER BY doubled DESC;",
              {{"x"}, {"x"}}},
             {"USE tv.shop; SELECT label FOR customer_id := BIND_VALUES(ARRAY[1, 2, 3]) WHERE "
              "customer_id + 1 > 3;",
              {{"x"}}},
             // A WHERE that is a persisted feature's name, read through a row it stores unnamed.
             {"USE tv.shop; SELECT doubled FOR customer_id := BIND_VALUES(ARRAY[1, 2, 3]) WHERE "
              "flag;",
              {{"4"}, {"6"}}},
             // The same request with the definitions of its own.
             {"WITH customer_id := INPUT(BIGINT), label := 'x' SELECT label FOR customer_id := "
              "BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);",
              {{"x"}, {"x"}, {"x"}}},
         }) {
      SCOPED_TRACE(text);
      EXPECT_EQ(
          rows_of(run(text, LanguageEnum::DUCKDB, emitter).getitem(Value("query_sql")).as_str()),
          rows);
    }
  }
}

// A FOR NESTED binding of persisted inputs that no nested query and nothing selected reads is
// refused as one of the request's own inputs is, on both emitters; one an EXTEND ON reads
// through its ON text is read.
TEST_F(FeatureDdlTest, ANestedBindingNothingReadsIsRefusedForPersistedInputs) {
  const std::string definitions =
      "buyer := INPUT(BIGINT), user_id := INPUT(BIGINT), amount := INPUT(BIGINT), p_user := "
      "INPUT(BIGINT#purchase), score := buyer * 10, base := ROW(buyer AS uid)";
  run("CREATE FEATURES IN tv.u AS SELECT " + definitions + ";");
  const std::string bindings = " FOR buyer := BIND_VALUES(ARRAY[7, 8]), NESTED (user_id, amount) "
                               ":= BIND_VALUES(ARRAY[ROW(7, 5), ROW(8, 1)]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    for (const std::string& text : {"WITH " + definitions + " SELECT buyer, score" + bindings,
                                    "USE tv.u; SELECT buyer, score" + bindings}) {
      SCOPED_TRACE(text);
      try {
        run(text, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "FOR-BINDING-NOT-READ");
        EXPECT_TRUE(e.message.ends_with(
            "USER_ID under NESTED, which gives rows only to an EXTEND or RELATED that reads it, "
            "and none of the selection does; read it in an EXTEND or RELATED of the selection, or "
            "drop the binding."))
            << e.message;
      }
    }
    const Value answer = run("USE tv.u; SELECT buyer, h := EXTEND(base WITH COUNT(*) AS c ON "
                             "BASE[uid] = p_user)[c] FOR buyer := BIND_VALUES(ARRAY[7, 8]), NESTED "
                             "p_user := BIND_VALUES(ARRAY[7, 7]);",
                             LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                      answer.getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL"),
              (Rows{{"7", "2"}, {"8", "0"}}));
  }
}

// A binding of FOR CROSS that nothing reads gives the query its rows, crossed with those of the
// bindings the selection reads, for inputs persisted or the request's own, on both emitters; one
// only a nested query reads gives the outer query none.
TEST_F(FeatureDdlTest, ACrossBindingNothingReadsGivesItsRows) {
  const std::string definitions =
      "order_id := INPUT(BIGINT), user_id := INPUT(BIGINT), amount := INPUT(BIGINT), n := "
      "COUNT(*) GROUP BY user_id, buyer := INPUT(BIGINT)";
  run("CREATE FEATURES IN tv.c AS SELECT " + definitions + ";");
  const std::string crossed = " FOR CROSS order_id := BIND_VALUES(ARRAY[1, 2]), (user_id, amount) "
                              ":= BIND_VALUES(ARRAY[ROW(7, 1), ROW(NULL::BIGINT, 2), ROW(8, 3)]);";
  const std::string read_by_body =
      " FOR CROSS (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 9)]), (user_id, amount) "
      ":= BIND_VALUES(ARRAY[ROW(7, 1), ROW(7, 2), ROW(8, 3)]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    for (const auto& [tail, rows] : std::vector<std::pair<std::string, Rows>>{
             {" SELECT order_id" + crossed, {{"1"}, {"1"}, {"1"}, {"2"}, {"2"}, {"2"}}},
             {" SELECT order_id, a := amount + 0" + crossed,
              {{"1", "1"}, {"1", "2"}, {"1", "3"}, {"2", "1"}, {"2", "2"}, {"2", "3"}}},
             {" SELECT order_id, r := RELATED(n VIA buyer)" + read_by_body,
              {{"1", "2"}, {"2", "NULL"}}},
         })
      for (const std::string& text : {"WITH " + definitions + tail, "USE tv.c;" + tail}) {
        SCOPED_TRACE(text);
        const Value answer = run(text, LanguageEnum::DUCKDB, emitter);
        EXPECT_EQ(rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                          answer.getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL"),
                  rows);
      }
  }
}

// An EXTEND or RELATED body that reads persisted features takes their dependencies and the
// bindings of their inputs from the registry, as a body the request defines does: the rows of
// the nested query are its binding's (FOR NESTED or top-level), NULL keys included.
TEST_F(FeatureDdlTest, AnExtendBodyOfPersistedFeaturesReadsItsBindings) {
  run("CREATE FEATURES IN tv.shop AS SELECT order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), "
      "base := ROW(buyer AS uid, order_id AS oid), items := INPUT(ARRAY<ROW<uid BIGINT, qty "
      "BIGINT>>), user_id := INPUT(BIGINT), amount := INPUT(BIGINT), n := COUNT(*) GROUP BY "
      "user_id, total := SUM(amount) GROUP BY user_id, top := MAX(user_id) GROUP BY user_id, "
      "cb := ROW(7 AS uid, 'a' AS name);");
  const std::string nested =
      " FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9), ROW(4, "
      "NULL::BIGINT)]), NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), "
      "ROW(8, 1), ROW(8, NULL::BIGINT)]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    for (const auto& [text, rows] : std::vector<std::pair<std::string, Rows>>{
             // A top-level binding only the body reads: the constant base comes back once.
             {"USE tv.shop; SELECT ext := EXTEND(cb WITH n AS n VIA uid BIND TO user_id) FOR "
              "(user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)]);",
              {{"{'uid': 7, 'name': a, 'n': 2}"}}},
             {"USE tv.shop; SELECT order_id, t := EXTEND(base WITH total AS t, n AS n VIA uid BIND "
              "TO user_id)[t]" +
                  nested,
              {{"1", "15"}, {"2", "1"}, {"3", "NULL"}, {"4", "NULL"}}},
             // The body reads the key alone: the other bound column is read by nothing.
             {"USE tv.shop; SELECT order_id, m := EXTEND(base WITH top AS m VIA uid BIND TO "
              "user_id)[m]" +
                  nested,
              {{"1", "7"}, {"2", "8"}, {"3", "NULL"}, {"4", "NULL"}}},
             {"SELECT tv.shop.order_id, n := EXTEND(tv.shop.base WITH tv.shop.n AS n VIA uid BIND "
              "TO tv.shop.user_id)[n] FOR (tv.shop.order_id, tv.shop.buyer) := "
              "BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 9)]), NESTED tv.shop.user_id := "
              "BIND_VALUES(ARRAY[7, 7, 8]);",
              {{"1", "2"}, {"2", "NULL"}}},
             {"USE tv.shop; SELECT order_id, ext := EXTEND(items WITH n AS n VIA uid BIND TO "
              "user_id) FOR (order_id, items) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(7 AS uid, 1 "
              "AS qty), ROW(9 AS uid, 3 AS qty)]), ROW(2, ARRAY[ROW(8 AS uid, 2 AS qty)])]), "
              "NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)]);",
              {{"1", "[{'uid': 7, 'qty': 1, 'n': 2}, {'uid': 9, 'qty': 3, 'n': NULL}]"},
               {"2", "[{'uid': 8, 'qty': 2, 'n': 1}]"}}},
         }) {
      SCOPED_TRACE(text);
      // Rows and lists come back as DuckDB's text of them, in order.
      const Value answer = run(text, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                        answer.getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL"),
                rows);
    }
  }
}

// A RELATED over persisted aggregates, alone or batched, and a persisted EXTEND or RELATED read
// by name, give the rows of the same request written inline on both emitters: the FOR NESTED
// binding of the persisted inputs gives rows to the nested query only.
TEST_F(FeatureDdlTest, RelatedAndStoredNestedStagesOverPersistedFeaturesGiveTheirRows) {
  run("CREATE FEATURES IN tv.shop AS SELECT order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), "
      "base := ROW(buyer AS uid, order_id AS oid), user_id := INPUT(BIGINT), amount := "
      "INPUT(BIGINT), n := COUNT(*) GROUP BY user_id, total := SUM(amount) GROUP BY user_id, k := "
      "8;");
  run("CREATE FEATURES IN tv.shop AS SELECT rel := RELATED(tv.shop.n VIA tv.shop.buyer), ext := "
      "EXTEND(tv.shop.base WITH tv.shop.total AS t VIA uid BIND TO tv.shop.user_id);");
  const std::string nested =
      " FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9), ROW(4, "
      "NULL::BIGINT)]), NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), "
      "ROW(8, 1), ROW(8, NULL::BIGINT)]);";
  const Rows counts = {{"1", "2"}, {"2", "2"}, {"3", "NULL"}, {"4", "NULL"}};
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    for (const auto& [text, rows] : std::vector<std::pair<std::string, Rows>>{
             {"USE tv.shop; SELECT order_id, x := RELATED(n VIA buyer)" + nested, counts},
             {"USE tv.shop; SELECT order_id, x := RELATED(n VIA buyer), y := RELATED(total VIA "
              "buyer)" +
                  nested,
              {{"1", "2", "15"}, {"2", "2", "1"}, {"3", "NULL", "NULL"}, {"4", "NULL", "NULL"}}},
             {"USE tv.shop; SELECT order_id, rel" + nested, counts},
             {"USE tv.shop; SELECT order_id, t := ext[t]" + nested,
              {{"1", "15"}, {"2", "1"}, {"3", "NULL"}, {"4", "NULL"}}},
             {"USE tv.shop; WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), user_id := "
              "INPUT(BIGINT), amount := INPUT(BIGINT), n := COUNT(*) GROUP BY user_id SELECT "
              "order_id, x := RELATED(n VIA buyer)" +
                  nested,
              counts},
             // A RELATED over a constant, bound only for its body.
             {"USE tv.shop; SELECT k, cnt := RELATED(n VIA k BIND TO user_id) FOR (user_id, "
              "amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(8, 1), ROW(8, 5)]);",
              {{"8", "2"}}},
         }) {
      SCOPED_TRACE(text);
      const Value answer = run(text, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                        answer.getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL"),
                rows);
    }
  }
}

// A stored EXTEND that binds its nested query with VIA ... BIND TO reads the BIND TO input in that
// query only: selected by name, through a field, or under an EXTEND of the request over stored
// features, it needs no binding of that input and gives the rows of the same request written
// inline, on both emitters and on BigQuery. The input read by the selection itself is still
// refused unbound.
TEST_F(FeatureDdlTest, AStoredExtendBindsItsBindToInputForItsNestedQueryOnly) {
  const std::string defs =
      "uid := INPUT(BIGINT), amt := INPUT(BIGINT), tier_name := INPUT(VARCHAR), badge := "
      "CONCAT('[', UPPER(tier_name), ']'), tier := IF(amt > 10, 'gold', 'base'), base := "
      "ROW(tier AS t), card := EXTEND(base WITH badge AS b VIA t BIND TO tier_name), cb := card[b]";
  run("CREATE FEATURES IN tv.v AS SELECT " + defs + ";");
  const std::string bound = " FOR (uid, amt) := BIND_VALUES(ARRAY[ROW(1, 10), ROW(1, 20), ROW(2, "
                            "NULL::BIGINT), ROW(NULL::BIGINT, 5), ROW(1, 10)]);";
  const Rows badges = {{"1", "10", "[BASE]"},
                       {"1", "10", "[BASE]"},
                       {"1", "20", "[GOLD]"},
                       {"2", "NULL", "[BASE]"},
                       {"NULL", "5", "[BASE]"}};
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"WITH " + defs + " SELECT uid, amt, cb" + bound, badges},
      {"USE tv.v; SELECT uid, amt, cb" + bound, badges},
      {"USE tv.v; SELECT uid, amt, x := card[b]" + bound, badges},
      {"USE tv.v; WITH c := EXTEND(base WITH badge AS b VIA t BIND TO tier_name) SELECT uid, amt, "
       "x := c[b]" +
           bound,
       badges},
      {"USE tv.v; SELECT amt, card" + bound,
       {{"10", "{'t': base, 'b': '[BASE]'}"},
        {"10", "{'t': base, 'b': '[BASE]'}"},
        {"20", "{'t': gold, 'b': '[GOLD]'}"},
        {"5", "{'t': base, 'b': '[BASE]'}"},
        {"NULL", "{'t': base, 'b': '[BASE]'}"}}},
  };
  expect_rows_on_every_engine(cases);
  EXPECT_EQ(error_of("USE tv.v; SELECT uid, tier_name, cb" + bound), "NOT-VALID-FOR-EVALUATION");
}

// A stored row or array over a stored computed feature is typed once that feature is loaded, also
// where the selection reads it only through another stored feature: an EXTEND whose base row
// reads one binds its key with the key's own type, and a field of such a row has its type, giving
// the rows of the inline form on both emitters and on BigQuery.
TEST_F(FeatureDdlTest, AStoredRowOverAStoredComputedFeatureIsTypedWhereItIsRead) {
  const std::string defs =
      "uid := INPUT(BIGINT), k := INPUT(BIGINT), dbl := k * 2, u1 := uid + 1, card := "
      "EXTEND(ROW(u1 AS t) WITH dbl AS d VIA t BIND TO k), cd := card[d], pair := "
      "ROW(ARRAY(u1) AS a, u1 * 2 AS b), pb := pair[b], total := SUM(cd) GROUP BY uid";
  run("CREATE FEATURES IN tv.w AS SELECT " + defs + ";");
  const std::string bound = " FOR uid := BIND_VALUES(ARRAY[1, 2, NULL::BIGINT, 2]);";
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"WITH " + defs + " SELECT uid, cd, pb" + bound,
       {{"1", "4", "4"}, {"2", "6", "6"}, {"2", "6", "6"}, {"NULL", "NULL", "NULL"}}},
      {"USE tv.w; SELECT uid, cd" + bound, {{"1", "4"}, {"2", "6"}, {"2", "6"}, {"NULL", "NULL"}}},
      {"USE tv.w; SELECT uid, pb" + bound, {{"1", "4"}, {"2", "6"}, {"2", "6"}, {"NULL", "NULL"}}},
      {"USE tv.w; SELECT uid, x := card[t]" + bound,
       {{"1", "2"}, {"2", "3"}, {"2", "3"}, {"NULL", "NULL"}}},
      {"USE tv.w; SELECT uid, y := pair[a]" + bound,
       {{"1", "[2]"}, {"2", "[3]"}, {"2", "[3]"}, {"NULL", "[NULL]"}}},
      {"USE tv.w; SELECT uid, total" + bound, {{"1", "4"}, {"2", "12"}, {"NULL", "NULL"}}},
  };
  expect_rows_on_every_engine(cases);
}

// An EXTEND ... ON whose ON text reads an input of the nested rows through a feature computed
// over it: the features the text names are reached through no edge of the graph.
constexpr const char* kExtendOnOverAComputedKey =
    "order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer AS uid, order_id AS "
    "oid), "
    "p_user := INPUT(BIGINT#purchase), pu := UNSAFE_CAST(p_user AS BIGINT) + 0, hits := "
    "EXTEND(base WITH COUNT(*) AS c ON BASE[uid] = pu), c1 := hits[c] + 1";
constexpr const char* kExtendOnBindings =
    " FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9), ROW(4, 7), "
    "ROW(5, "
    "NULL::BIGINT)]), NESTED p_user := BIND_VALUES(ARRAY[7, 7, 9, NULL::BIGINT]);";
const Rows kExtendOnCounts = {{"1", "3"}, {"2", "1"}, {"3", "2"}, {"4", "3"}, {"5", "1"}};

// A stored EXTEND ... ON whose ON text reads a stored feature computed over the nested rows'
// input gives the rows of its inline form on both emitters and on BigQuery: what the text names
// is loaded for the nested query, whose FOR NESTED binding is then read, where the request was
// refused with FOR-BINDING-NOT-READ.
TEST_F(FeatureDdlTest, AStoredExtendOnReadsTheStoredFeaturesItsOnTextNames) {
  run(std::string("CREATE FEATURES IN tv.e AS SELECT ") + kExtendOnOverAComputedKey + ";");
  const std::vector<std::pair<std::string, Rows>> cases = {
      {std::string("WITH ") + kExtendOnOverAComputedKey + " SELECT order_id, c1" +
           kExtendOnBindings,
       kExtendOnCounts},
      {std::string("USE tv.e; SELECT order_id, c1") + kExtendOnBindings, kExtendOnCounts},
      {std::string("USE tv.e; SELECT order_id, hits") + kExtendOnBindings,
       {{"1", "{'uid': 7, 'oid': 1, 'c': 2}"},
        {"2", "{'uid': 8, 'oid': 2, 'c': 0}"},
        {"3", "{'uid': 9, 'oid': 3, 'c': 1}"},
        {"4", "{'uid': 7, 'oid': 4, 'c': 2}"},
        {"5", "{'uid': NULL, 'oid': 5, 'c': 0}"}}},
  };
  expect_rows_on_every_engine(cases);
}

// The text of SHOW CREATE FEATURES of an EXTEND ... ON defines the features its ON text reads: run
// on an empty registry, and formatted, it creates what gives the same rows on both emitters, where
// it was refused with EXTEND-ON-INNER-SOURCE-REQUIRED for lack of them.
TEST_F(FeatureDdlTest, ShowCreateOfAnExtendOnDefinesWhatItsOnTextReads) {
  run(std::string("CREATE FEATURES IN tv.e AS SELECT ") + kExtendOnOverAComputedKey + ";");
  const std::string text =
      run("SHOW CREATE FEATURES tv.e.c1;").getitem(Value("code_snippet")).as_str();
  EXPECT_NE(text.find("TV.E.P_USER := INPUT(BIGINT#TV.E.PURCHASE)"), std::string::npos) << text;
  EXPECT_NE(text.find("TV.E.PU := UNSAFE_CAST(TV.E.P_USER AS BIGINT) + 0"), std::string::npos)
      << text;
  const std::string formatted =
      rows_of(run("FORMAT " + text).getitem(Value("query_sql")).as_str()).at(0).at(0);
  for (const std::string& creation : {text, formatted}) {
    SCOPED_TRACE(creation);
    start_empty_registry();
    run(creation);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(shared::member_name(emitter));
      const Value answer = run(std::string("USE tv.e; SELECT order_id, c1") + kExtendOnBindings,
                               LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                        answer.getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL"),
                kExtendOnCounts);
    }
  }
}

// A WITH item of a stored creation is written back by SHOW CREATE FEATURES as it was written, its
// inline terms (a parenthesised sum, a call) inside it and not as items of generated names, after
// the items it reads: run on an empty registry, the text stores features of the same rows (a NULL
// row included) and is shown again as it was.
TEST_F(FeatureDdlTest, ShowCreateWritesAWithItemWithItsInlineTerms) {
  run("CREATE FEATURES IN tv.w AS WITH h := (x + 1) * 3 - ABS(x), k := ABS(h) + 1 SELECT "
      "x := INPUT(BIGINT), p := h * 2, q := k * 10;");
  const std::string text =
      run("SHOW CREATE FEATURES tv.w.p, tv.w.q;").getitem(Value("code_snippet")).as_str();
  EXPECT_EQ(text, "CREATE FEATURES AS WITH\n"
                  "    H := (TV.W.X + 1) * 3 - ABS(TV.W.X),\n"
                  "    K := ABS(H) + 1\n"
                  "SELECT\n"
                  "    TV.W.X := INPUT(BIGINT),\n"
                  "    TV.W.P := H * 2,\n"
                  "    TV.W.Q := K * 10\n"
                  ";");
  const std::pair<std::string, Rows> selection = {
      "SELECT tv.w.x, tv.w.p, tv.w.q FOR tv.w.x := BIND_VALUES(ARRAY(2, -1, NULL::BIGINT));",
      {{"-1", "-2", "20"}, {"2", "14", "80"}, {"NULL", "NULL", "NULL"}}};
  expect_rows_on_every_engine({selection});
  start_empty_registry();
  run(text);
  expect_rows_on_every_engine({selection}, {"default", "none"});
  EXPECT_EQ(run("SHOW CREATE FEATURES tv.w.p, tv.w.q;").getitem(Value("code_snippet")).as_str(),
            text);
}

// A method call on a WITH item is written back by SHOW CREATE FEATURES as FORMAT writes the same
// call: `TT.UNWRAP_ONE()`, with a blank before the dot only after a name that ends in a digit, as
// FORMAT puts one there. The stored name ends in a digest, which may end in a digit. The text
// formats to itself, and replayed on an empty registry it stores the same definitions, which give
// the same rows (an array with a NULL element and a NULL array included).
TEST_F(FeatureDdlTest, ShowCreateWritesAMethodCallOnAWithItemAsFormatDoes) {
  const std::string create =
      "CREATE FEATURES IN tv.m AS WITH tt := items.TRANSFORM(SELECT s := SUM(amount)), t1 := "
      "ARRAY(2, 3) SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), total := tt.UNWRAP_ONE(), "
      "next := tt.UNWRAP_ONE() + t1.CARDINALITY(), both := CARDINALITY(t1) + 1;";
  run(create);
  const std::string text = run("SHOW CREATE FEATURES tv.m.total, tv.m.next, tv.m.both;")
                               .getitem(Value("code_snippet"))
                               .as_str();
  EXPECT_EQ(text, "CREATE FEATURES AS WITH\n"
                  "    T1 := ARRAY(2, 3),\n"
                  "    TT := TRANSFORM(TV.M.ITEMS USING (SELECT S := SUM(AMOUNT)))\n"
                  "SELECT\n"
                  "    TV.M.ITEMS := INPUT(ARRAY<ROW<AMOUNT BIGINT>>),\n"
                  "    TV.M.BOTH := CARDINALITY(T1) + 1,\n"
                  "    TV.M.NEXT := TT.UNWRAP_ONE() + T1 .CARDINALITY(),\n"
                  "    TV.M.TOTAL := TT.UNWRAP_ONE()\n"
                  ";");
  const std::string formatted =
      rows_of(run("FORMAT " + text).getitem(Value("query_sql")).as_str()).at(0).at(0);
  EXPECT_EQ(rows_of(run("FORMAT " + formatted).getitem(Value("query_sql")).as_str()).at(0).at(0),
            formatted);
  EXPECT_NE(formatted.find("tt.UNWRAP_ONE() + t1 .CARDINALITY()"), std::string::npos) << formatted;
  // Names and formulas: the terms held inline are named anew by each parse.
  const auto definitions = [this] {
    Rows out;
    for (const auto& row : registry_rows())
      out.push_back({row.at(0), row.at(1)});
    return out;
  };
  const Rows stored = definitions();
  const std::pair<std::string, Rows> selection = {
      "SELECT tv.m.total, tv.m.next, tv.m.both FOR tv.m.items := BIND_VALUES(ARRAY(ARRAY(ROW(1 AS "
      "amount), ROW(10 AS amount)), ARRAY(NULL::ROW<amount BIGINT>, ROW(2 AS amount)), "
      "NULL::ARRAY<ROW<amount BIGINT>>));",
      {{"11", "13", "3"}, {"2", "4", "3"}, {"NULL", "NULL", "3"}}};
  expect_rows_on_every_engine({selection});
  for (const std::string& creation : {text, formatted}) {
    SCOPED_TRACE(creation);
    start_empty_registry();
    run(creation);
    EXPECT_EQ(definitions(), stored);
    EXPECT_EQ(run("SHOW CREATE FEATURES tv.m.total, tv.m.next, tv.m.both;")
                  .getitem(Value("code_snippet"))
                  .as_str(),
              text);
  }
  expect_rows_on_every_engine({selection}, {"default", "none"});
}

// WITH items of two creations, one name in both, each read by an item of a name that sorts before
// it: SHOW CREATE FEATURES writes every item after the ones it reads, the second H under a number,
// and the text replayed on an empty registry gives the same rows.
TEST_F(FeatureDdlTest, ShowCreateWritesWithItemsAfterTheItemsTheyRead) {
  run("CREATE FEATURES IN tv.w AS WITH h := a + 1, g := h * 2 SELECT a := INPUT(BIGINT), "
      "r := g + h;");
  run("CREATE FEATURES IN tv.w AS WITH h := r * 3, f := h + 1 SELECT s := f + h + r;");
  const std::string text =
      run("SHOW CREATE FEATURES tv.w.s;").getitem(Value("code_snippet")).as_str();
  EXPECT_EQ(text, "CREATE FEATURES AS WITH\n"
                  "    H_2 := TV.W.R * 3,\n"
                  "    F := H_2 + 1,\n"
                  "    H := TV.W.A + 1,\n"
                  "    G := H * 2\n"
                  "SELECT\n"
                  "    TV.W.A := INPUT(BIGINT),\n"
                  "    TV.W.R := G + H,\n"
                  "    TV.W.S := F + H_2 + TV.W.R\n"
                  ";");
  const std::pair<std::string, Rows> selection = {
      "SELECT tv.w.r, tv.w.s FOR tv.w.a := BIND_VALUES(ARRAY(1, NULL::BIGINT));",
      {{"6", "43"}, {"NULL", "NULL"}}};
  expect_rows_on_every_engine({selection});
  start_empty_registry();
  run(text);
  expect_rows_on_every_engine({selection}, {"default", "none"});
}

// A WITH item that builds an array is stored without its layout: SHOW CREATE FEATURES writes it
// as FORMAT does, `ARRAY(...)`, so that the text replays without a USE-PARENS-ARRAY warning and
// gives the same rows (a NULL element left out of the sum).
TEST_F(FeatureDdlTest, ShowCreateWritesTheArrayOfAWithItemAsFormatDoes) {
  run("CREATE FEATURES IN tv.z AS WITH xb := ARRAY(a, 2) SELECT a := INPUT(BIGINT), "
      "r := ARRAY_SUM(xb), s := ARRAY_SUM(ARRAY(a, 4));");
  const std::string text =
      run("SHOW CREATE FEATURES tv.z.r, tv.z.s;").getitem(Value("code_snippet")).as_str();
  EXPECT_EQ(text, "CREATE FEATURES AS WITH\n"
                  "    XB := ARRAY(TV.Z.A, 2)\n"
                  "SELECT\n"
                  "    TV.Z.A := INPUT(BIGINT),\n"
                  "    TV.Z.R := ARRAY_SUM(XB),\n"
                  "    TV.Z.S := ARRAY_SUM(ARRAY(TV.Z.A, 4))\n"
                  ";");
  const std::pair<std::string, Rows> selection = {
      "SELECT tv.z.r, tv.z.s FOR tv.z.a := BIND_VALUES(ARRAY(1, NULL::BIGINT));",
      {{"2", "4"}, {"3", "5"}}};
  expect_rows_on_every_engine({selection});
  start_empty_registry();
  for (const Value& w : run(text).as_dict().get(Value("warnings"), Value::list()).iterate())
    EXPECT_NE(w.getitem(Value("code")), Value("USE-PARENS-ARRAY")) << w.repr();
  expect_rows_on_every_engine({selection}, {"default", "none"});
  EXPECT_EQ(run("SHOW CREATE FEATURES tv.z.r, tv.z.s;").getitem(Value("code_snippet")).as_str(),
            text);
}

// A definition written with a `--` comment at its end is stored with the comment: SHOW CREATE
// FEATURES writes the separator after it, and the COMMENT clause of its description, on the next
// line, so that the text replays (a comma inside the comment left the next definition unread, a
// description inside it was lost) and gives the same rows, a NULL row included.
TEST_F(FeatureDdlTest, ShowCreateWritesWhatFollowsADefinitionsLineCommentOnTheNextLine) {
  run("CREATE FEATURES IN tv.c AS SELECT x := INPUT(BIGINT), a := x + 1 -- one more\n, "
      "b := a * 2 -- twice\nCOMMENT 'it''s b', d := ('--' || CAST(a AS VARCHAR) -- text\n);");
  const std::string text =
      run("SHOW CREATE FEATURES tv.c.b, tv.c.d;").getitem(Value("code_snippet")).as_str();
  EXPECT_EQ(text, "CREATE FEATURES AS SELECT\n"
                  "    TV.C.X := INPUT(BIGINT),\n"
                  "    TV.C.A := TV.C.X\n"
                  "        + 1 -- one more\n"
                  "    ,\n"
                  "    TV.C.B := TV.C.A\n"
                  "        * 2 -- twice\n"
                  "     COMMENT 'it''s b',\n"
                  "    TV.C.D := ('--' || CAST(TV.C.A AS VARCHAR) -- text\n"
                  "        )\n"
                  ";");
  const std::pair<std::string, Rows> selection = {
      "SELECT tv.c.b, tv.c.d FOR tv.c.x := BIND_VALUES(ARRAY(1, NULL::BIGINT));",
      {{"4", "--2"}, {"NULL", "NULL"}}};
  expect_rows_on_every_engine({selection});
  start_empty_registry();
  run(text);
  expect_rows_on_every_engine({selection}, {"default", "none"});
  EXPECT_EQ(
      rows_of(run("SHOW FEATURES (COLUMNS (NAME, DESCRIPTION)) IN tv.c ORDER BY NAME;")
                  .getitem(Value("query_sql"))
                  .as_str()),
      (Rows{{"TV.C.A", "NULL"}, {"TV.C.B", "it's b"}, {"TV.C.D", "NULL"}, {"TV.C.X", "NULL"}}));
  EXPECT_EQ(run("SHOW CREATE FEATURES tv.c.b, tv.c.d;").getitem(Value("code_snippet")).as_str(),
            text);
}

// A name whose namespace needs quotes ("tv.select", "tv.a/b") is written quoted in the formulas
// the registry stores, though the definition wrote it bare under CREATE FEATURES IN: bare, TV.A/B.X
// would read as a division and TV.SELECT.X be refused. SHOW CREATE FEATURES of a feature over
// such features, in another namespace, replays on an empty registry with the same rows.
TEST_F(FeatureDdlTest, NamesOfNamespacesThatNeedQuotesAreQuotedInStoredFormulas) {
  run("CREATE FEATURES IN \"tv.select\" AS SELECT x := INPUT(BIGINT), y := x + 1;");
  run("CREATE FEATURES IN \"tv.a/b\" AS WITH h := x * 10 SELECT x := INPUT(BIGINT), y := x + h;");
  run("CREATE FEATURES IN tv.c AS SELECT z := \"tv.a/b.y\" * \"tv.select.y\";");
  EXPECT_EQ(
      rows_of(run("SHOW FEATURES (COLUMNS (NAME, FORMULA)) tv.c.z, \"tv.select.y\" ORDER "
                  "BY NAME;")
                  .getitem(Value("query_sql"))
                  .as_str()),
      (Rows{{"TV.C.Z", "\"TV.A/B.Y\" * \"TV.SELECT.Y\""}, {"TV.SELECT.Y", "\"TV.SELECT.X\" + 1"}}));
  const std::string text =
      run("SHOW CREATE FEATURES tv.c.z;").getitem(Value("code_snippet")).as_str();
  EXPECT_EQ(text, "CREATE FEATURES AS WITH\n"
                  "    H := \"TV.A/B.X\" * 10\n"
                  "SELECT\n"
                  "    \"TV.A/B.Y\" := \"TV.A/B.X\" + H,\n"
                  "    \"TV.SELECT.Y\" := \"TV.SELECT.X\" + 1,\n"
                  "    \"TV.A/B.X\" := INPUT(BIGINT),\n"
                  "    \"TV.SELECT.X\" := INPUT(BIGINT),\n"
                  "    TV.C.Z := \"TV.A/B.Y\" * \"TV.SELECT.Y\"\n"
                  ";");
  const std::pair<std::string, Rows> selection = {
      "SELECT \"tv.select.y\", \"tv.a/b.y\", tv.c.z FOR (\"tv.select.x\", \"tv.a/b.x\") := "
      "BIND_VALUES(ARRAY(ROW(1, 2), ROW(NULL::BIGINT, NULL::BIGINT)));",
      {{"2", "22", "44"}, {"NULL", "NULL", "NULL"}}};
  expect_rows_on_every_engine({selection});
  start_empty_registry();
  run(text);
  expect_rows_on_every_engine({selection}, {"default", "none"});
}

// A VARIANT and a MACRO over features of a namespace that needs quotes, stored in another such
// namespace, pass the check query their creation compiles (which wrote the names bare and failed
// as a syntax error) and give the rows of the same definitions in a request, a NULL row included;
// a PREPARED_STATEMENT over them compiles its serving query and is stored.
TEST_F(FeatureDdlTest, AVariantAMacroAndAPreparedStatementOverNamesThatNeedQuotesAreStored) {
  run("CREATE FEATURES IN \"tv.a/b\" AS SELECT x := INPUT(BIGINT), y := x * 2 + 1;");
  run("CREATE FEATURES IN \"tv.select\" AS SELECT v := VARIANT(\"tv.a/b.y\" REPLACING "
      "\"tv.a/b.x\" WITH 5);");
  run("CREATE FEATURES IN \"tv.select\" AS SELECT m := MACRO(\"tv.a/b.y\" USING \"tv.a/b.x\");");
  const Rows rows = {{"1", "3", "11", "9"}, {"NULL", "NULL", "11", "9"}};
  expect_rows_on_every_engine(
      {{"SELECT \"tv.a/b.x\", \"tv.a/b.y\", \"tv.select.v\", q := \"tv.select.m\"(4) FOR "
        "\"tv.a/b.x\" := BIND_VALUES(ARRAY(1, NULL::BIGINT));",
        rows},
       {"WITH x := INPUT(BIGINT), y := x * 2 + 1, v := VARIANT(y REPLACING x WITH 5), m := "
        "MACRO(y USING x) SELECT x, y, v, q := m(4) FOR x := BIND_VALUES(ARRAY(1, NULL::BIGINT));",
        rows}},
      {"default", "none"});
  EXPECT_EQ(rows_of(run("CREATE FEATURES IN \"tv.select\" AS SELECT ps := "
                        "PREPARED_STATEMENT(\"tv.a/b.y\" USING \"tv.a/b.x\");")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"TV.SELECT.PS", "CREATED", "Feature created as not exists"}}));
}

// A VARIANT or a MACRO whose base is a WITH item of its creation (one that reads another WITH
// item through an inline term) is stored, although the registry holds the item only with the
// features that read it; the stored features give the rows of the same definitions in a request
// (a NULL row included), and SHOW CREATE FEATURES of the variant replays on an empty registry.
TEST_F(FeatureDdlTest, AVariantOrMacroOverAWithItemIsStored) {
  run("CREATE FEATURES IN tv.w AS WITH zb := a + 1, zc := (zb * 2) + ABS(a) SELECT "
      "a := INPUT(BIGINT), yv := VARIANT(zc REPLACING a WITH 5), n := zc - a;");
  run("CREATE FEATURES IN tv.m AS WITH zb := a + 1, zc := (zb * 2) + ABS(a) SELECT "
      "a := INPUT(BIGINT), m := MACRO(zc USING a);");
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"SELECT tv.w.a, tv.w.yv, tv.w.n FOR tv.w.a := BIND_VALUES(ARRAY(1, NULL::BIGINT));",
       {{"1", "17", "4"}, {"NULL", "17", "NULL"}}},
      {"SELECT v := INPUT(BIGINT), x := \"TV.M.M\"(v) FOR v := BIND_VALUES(ARRAY(-3, "
       "NULL::BIGINT));",
       {{"-3", "-1"}, {"NULL", "NULL"}}},
      {"WITH zb := a + 1, zc := (zb * 2) + ABS(a) SELECT a := INPUT(BIGINT), "
       "yv := VARIANT(zc REPLACING a WITH 5), n := zc - a FOR a := BIND_VALUES(ARRAY(1, "
       "NULL::BIGINT));",
       {{"1", "17", "4"}, {"NULL", "17", "NULL"}}},
  };
  expect_rows_on_every_engine(cases, {"default", "none"});
  const std::string text =
      run("SHOW CREATE FEATURES tv.w.yv, tv.w.n;").getitem(Value("code_snippet")).as_str();
  start_empty_registry();
  run(text);
  expect_rows_on_every_engine({cases[0]}, {"default", "none"});
}

// A VARIANT or a MACRO whose base is written inline (the macro's reads a WITH item) is stored,
// though the base has no name of its own; the stored features give the rows of the same
// definitions in a request (a NULL row included), and SHOW CREATE FEATURES of each replays on an
// empty registry with the same rows.
TEST_F(FeatureDdlTest, AVariantOrMacroOverAnInlineBaseIsStored) {
  run("CREATE FEATURES IN tv.w AS SELECT a := INPUT(BIGINT), yv := VARIANT((a + 1) REPLACING a "
      "WITH 5), n := a * 2;");
  run("CREATE FEATURES IN tv.m AS WITH zb := a + 1 SELECT a := INPUT(BIGINT), "
      "m := MACRO((zb * 2) - a USING a);");
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"SELECT tv.w.a, tv.w.yv, tv.w.n FOR tv.w.a := BIND_VALUES(ARRAY(1, NULL::BIGINT));",
       {{"1", "6", "2"}, {"NULL", "6", "NULL"}}},
      {"SELECT v := INPUT(BIGINT), x := \"TV.M.M\"(v) FOR v := BIND_VALUES(ARRAY(-3, "
       "NULL::BIGINT));",
       {{"-3", "-1"}, {"NULL", "NULL"}}},
      {"SELECT a := INPUT(BIGINT), yv := VARIANT((a + 1) REPLACING a WITH 5), n := a * 2 "
       "FOR a := BIND_VALUES(ARRAY(1, NULL::BIGINT));",
       {{"1", "6", "2"}, {"NULL", "6", "NULL"}}},
      {"WITH a := INPUT(BIGINT), zb := a + 1, m := MACRO((zb * 2) - a USING a) SELECT "
       "v := INPUT(BIGINT), x := m(v) FOR v := BIND_VALUES(ARRAY(-3, NULL::BIGINT));",
       {{"-3", "-1"}, {"NULL", "NULL"}}},
  };
  expect_rows_on_every_engine(cases, {"default", "none"});
  std::vector<std::string> texts;
  for (const char* show : {"SHOW CREATE FEATURES tv.w.yv, tv.w.n;", "SHOW CREATE FEATURES tv.m.m;"})
    texts.push_back(run(show).getitem(Value("code_snippet")).as_str());
  start_empty_registry();
  for (const auto& text : texts)
    run(text);
  expect_rows_on_every_engine({cases[0], cases[1]}, {"default", "none"});
}

// The features an ON text reads are dependencies of the stored EXTEND ... ON and of what reads it:
// dropping one is refused with DROP-FEATURE-DEPENDENCY and the registry keeps them, as for a
// feature its other parameters read.
TEST_F(FeatureDdlTest, AFeatureAnOnTextReadsIsNotDroppedUnderItsReaders) {
  run(std::string("CREATE FEATURES IN tv.e AS SELECT ") + kExtendOnOverAComputedKey + ";");
  const std::map<std::string, std::string> stored = [&] {
    std::map<std::string, std::string> out;
    for (const auto& row : registry_rows())
      out[row.at(0)] = row.at(2);
    return out;
  }();
  for (const char* reader : {"TV.E.HITS", "TV.E.C1"}) {
    EXPECT_NE(stored.at(reader).find("\"TV.E.PU\""), std::string::npos) << stored.at(reader);
    EXPECT_NE(stored.at(reader).find("\"TV.E.P_USER\""), std::string::npos) << stored.at(reader);
  }
  for (const char* drop : {"DROP FEATURE tv.e.p_user;", "DROP FEATURE tv.e.pu;"}) {
    SCOPED_TRACE(drop);
    EXPECT_EQ(error_of(drop), "DROP-FEATURE-DEPENDENCY");
  }
  EXPECT_EQ(registry_rows().size(), 7u);
  // Dropped with its readers, it goes.
  EXPECT_EQ(error_of("DROP FEATURES tv.e.c1, tv.e.hits, tv.e.pu;"), "");
  EXPECT_EQ(registry_rows().size(), 4u);
}

// A feature that another stored feature reads is refused where the DROP names it: at its name, or
// at the selection that holds it; the registry keeps both.
TEST_F(FeatureDdlTest, ADropOfAFeatureOthersReadStandsAtItsName) {
  run("CREATE FEATURES IN tv.t AS SELECT b := 1, c := b + 1, d := 4;");
  struct Placed {
    const char* drop;
    std::int64_t column;
  };
  for (const Placed& c :
       {Placed{"DROP FEATURE tv.t.b;", 13}, Placed{"DROP FEATURES tv.t.d, tv.t.b;", 5},
        Placed{"DROP FEATURES WHERE name = 'TV.T.B';", 5}}) {
    SCOPED_TRACE(c.drop);
    const shared::UserException e = refusal_of(c.drop);
    EXPECT_EQ(e.code, "DROP-FEATURE-DEPENDENCY");
    ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
    EXPECT_EQ(e.location->front(), (datamodel::Location{1, c.column}));
  }
  EXPECT_EQ(registry_rows().size(), 3u);
}

// A DROP or ALTER that lists names changes all of them or none: a missing name is refused at that
// name and the registry is left as it was; IF EXISTS changes those that exist and reports the
// missing one skipped, on both emitters. Under USE a short name is the feature of that namespace,
// as SHOW, DESCRIBE and SELECT read it: it found nothing.
TEST_F(FeatureDdlTest, ADropOrAlterOfNamesChangesAllOrNone) {
  struct Case {
    const char* text;
    std::int64_t refused_at; // the column of the refusal, or -1
    Rows outcomes;
    std::size_t stored; // features left
  };
  const Case kCases[] = {
      {"DROP FEATURES tv.n.a, tv.n.w;", 22, {}, 2},
      {"ALTER FEATURES tv.n.w, tv.n.a SET description = 'd';", 15, {}, 2},
      {"DROP FEATURES IF EXISTS tv.n.a, tv.n.w;",
       -1,
       {{"TV.N.A", "DELETED", "Feature successfully deleted"},
        {"TV.N.W", "SKIPPED", "Feature skipped as not exists"}},
       1},
      {"ALTER FEATURES IF EXISTS tv.n.w, tv.n.a SET description = 'd';",
       -1,
       {{"TV.N.A", "ALTERED", "Feature successfully altered"},
        {"TV.N.W", "SKIPPED", "Feature skipped as not exists"}},
       2},
      {"USE tv.n; DROP FEATURES a, w;", 27, {}, 2},
      {"USE tv.n; DROP FEATURES a;",
       -1,
       {{"TV.N.A", "DELETED", "Feature successfully deleted"}},
       1},
      {"USE tv.n; DROP FEATURES IF EXISTS a, w;",
       -1,
       {{"TV.N.A", "DELETED", "Feature successfully deleted"},
        {"TV.N.W", "SKIPPED", "Feature skipped as not exists"}},
       1},
      {"USE tv.n AS _n; ALTER FEATURES IF EXISTS _n.w, _n.a SET description = 'd';",
       -1,
       {{"TV.N.A", "ALTERED", "Feature successfully altered"},
        {"TV.N.W", "SKIPPED", "Feature skipped as not exists"}},
       2},
      {"USE tv.n; ALTER FEATURES b, tv.n.a SET description = 'd';",
       -1,
       {{"TV.N.A", "ALTERED", "Feature successfully altered"},
        {"TV.N.B", "ALTERED", "Feature successfully altered"}},
       2}, // A name under an alias the USE declares is the aliased namespace's, as DESCRIBE reads
           // it.
      {"USE tv.n AS _n; DROP FEATURES _n.a, _n.w;", 36, {}, 2},
      {"USE tv.n AS _n; DROP FEATURES _n.a;",
       -1,
       {{"TV.N.A", "DELETED", "Feature successfully deleted"}},
       1},
      {"USE tv.n AS _n; ALTER FEATURES _n.b SET description = 'd';",
       -1,
       {{"TV.N.B", "ALTERED", "Feature successfully altered"}},
       2},
  };
  for (const Case& c : kCases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(c.text) + " " + std::string(shared::member_name(emitter)));
      start_empty_registry();
      run("CREATE FEATURES IN tv.n AS SELECT a := 1, b := 2;");
      if (c.refused_at >= 0) {
        const shared::UserException e = refusal_of(c.text, emitter);
        EXPECT_EQ(e.code, "REGISTRY-FEATURE-MISSING");
        ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
        EXPECT_EQ(e.location->front(), (datamodel::Location{1, c.refused_at}));
      } else {
        const Value answer = run(c.text, LanguageEnum::DUCKDB, emitter);
        EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()), c.outcomes);
      }
      EXPECT_EQ(registry_rows().size(), c.stored);
      EXPECT_EQ(rows_of(run("SHOW FEATURES (COLUMNS (NAME, DESCRIPTION)) IN tv.n ORDER BY NAME;")
                            .getitem(Value("query_sql"))
                            .as_str())
                    .size(),
                c.stored);
      const Rows listed = c.stored == 2 ? Rows{{"TV.N.A"}, {"TV.N.B"}} : Rows{{"TV.N.B"}};
      EXPECT_EQ(rows_of(run("USE tv.n; SHOW FEATURES (COLUMNS (NAME)) b, tv.n.a, w ORDER BY NAME;")
                            .getitem(Value("query_sql"))
                            .as_str()),
                listed);
      EXPECT_EQ(
          rows_of(run("USE tv.n AS _n; SHOW FEATURES (COLUMNS (NAME)) _n.b, _n.a ORDER BY NAME;")
                      .getitem(Value("query_sql"))
                      .as_str()),
          listed);
    }
}

// A stored RELATED ... ON whose predicate is written in the ON (a comparison, an OR of two) carries
// it as terms of its own: its outer key is found through them, and selected by name or read by
// another stored feature it gives the rows of its inline form on both emitters and on BigQuery,
// where it was refused with RELATED-ON-NO-OUTER-KEY.
TEST_F(FeatureDdlTest, AStoredRelatedOnWithAWrittenPredicateGivesItsInlineRows) {
  const std::string defs =
      "u := INPUT(BIGINT#USERS), o := INPUT(BIGINT#ORDERS), t := RELATED(COUNT(o) ON "
      "UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * 10), t3 := RELATED(COUNT(o) ON "
      "UNSAFE_CAST(o AS BIGINT) = UNSAFE_CAST(u AS BIGINT) + 10 OR UNSAFE_CAST(o AS BIGINT) = 12), "
      "both := t * 10 + t3";
  run("CREATE FEATURES IN tv.r AS SELECT " + defs + ";");
  const std::string bound = " FOR u := BIND_VALUES(ARRAY[0, 1, 2, NULL::BIGINT]), NESTED o := "
                            "BIND_VALUES(ARRAY[10, 11, 12, NULL::BIGINT]);";
  const Rows counts = {{"0", "3", "2"}, {"1", "2", "2"}, {"2", "0", "1"}, {"NULL", "0", "1"}};
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"WITH " + defs + " SELECT u, t, t3" + bound, counts},
      {"USE tv.r; SELECT u, t, t3" + bound, counts},
      {"USE tv.r; SELECT u, both" + bound, {{"0", "32"}, {"1", "22"}, {"2", "1"}, {"NULL", "1"}}},
  };
  expect_rows_on_every_engine(cases);
}

// A RELATED ON of the request whose predicate reads stored features relates the grains those
// features have: stored inputs of two entities, and a stored RELATED (one value per user) against
// an input of the request. Each gives the rows of the same request written inline, on both
// emitters at every level asked and on BigQuery.
TEST_F(FeatureDdlTest, ARelatedOnOverStoredFeaturesGivesTheRowsOfItsInlineForm) {
  const std::string inputs = "u := INPUT(BIGINT#USERS), o := INPUT(BIGINT#ORDERS)";
  const std::string stored_related =
      "by_u := UNSAFE_CAST(o AS BIGINT) > COALESCE(UNSAFE_CAST(u AS BIGINT), 0) * 10, n := "
      "RELATED(COUNT(o) ON by_u)";
  run("CREATE FEATURES IN tv.shop AS SELECT " + inputs + ", " + stored_related + ";");
  const std::string bound = " FOR u := BIND_VALUES(ARRAY(0, 1, 1, 2, NULL::BIGINT)), NESTED o := "
                            "BIND_VALUES(ARRAY(10, 11, 12, NULL::BIGINT))";
  const std::string over_inputs =
      "SELECT u, x := RELATED(COUNT(o) ON UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * "
      "10)" +
      bound + ";";
  // u2 > n: a user counted 3 orders above it finds no u2, one counted 0 finds all three.
  const std::string over_related =
      "big := UNSAFE_CAST(u2 AS BIGINT) > n SELECT u, n, t := RELATED(COUNT(*) ON big)" + bound +
      ", NESTED u2 := BIND_VALUES(ARRAY(1, 2, 3));";
  const Rows counts = {{"0", "3"}, {"1", "2"}, {"1", "2"}, {"2", "0"}, {"NULL", "0"}};
  const Rows against_related = {
      {"0", "3", "0"}, {"1", "2", "1"}, {"1", "2", "1"}, {"2", "0", "3"}, {"NULL", "3", "0"}};
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"WITH " + inputs + " " + over_inputs, counts},
      {"USE tv.shop; " + over_inputs, counts},
      {"WITH " + inputs + ", " + stored_related + ", u2 := INPUT(BIGINT#USERS2), " + over_related,
       against_related},
      {"USE tv.shop; WITH u2 := INPUT(BIGINT#USERS2), " + over_related, against_related},
  };
  expect_rows_on_every_engine(cases, {"default", "none", "flat_collapsed_opt"});
}

// A creation refuses an EXTEND VIA ... BIND TO whose key is not of the bound feature's type, with
// the code a request that writes it inline is refused with, at the EXTEND, and writes nothing:
// stored, no request could select it.
TEST_F(FeatureDdlTest, ACreationRefusesAnExtendKeyOfAnotherTypeThanItsBinding) {
  struct Case {
    std::string defs, request;
  };
  const Case cases[] = {
      {"uid := INPUT(BIGINT), tier_name := INPUT(VARCHAR), badge := UPPER(tier_name), card := "
       "EXTEND(ROW(uid AS t) WITH badge AS b VIA t BIND TO tier_name)",
       " SELECT card FOR uid := BIND_VALUES(ARRAY[1]);"},
      {"items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>), who := INPUT(VARCHAR), score := "
       "LENGTH(who), ext := EXTEND(items WITH score AS s VIA uid BIND TO who)",
       " SELECT ext FOR items := BIND_VALUES(ARRAY[ARRAY[ROW(7 AS uid, 1 AS qty)]]);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defs);
    EXPECT_EQ(error_of("WITH " + c.defs + c.request), "EXTEND-BINDING-TYPE-MISMATCH");
    try {
      run("CREATE FEATURES IN tv.k AS SELECT " + c.defs + ";");
      ADD_FAILURE() << "created";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "EXTEND-BINDING-TYPE-MISMATCH");
      ASSERT_TRUE(e.location);
    }
    EXPECT_EQ(registry_rows(), Rows{});
  }
  // Of the same type, the key is stored and read.
  run("CREATE FEATURES IN tv.k AS SELECT uid := INPUT(BIGINT), k := INPUT(BIGINT), dbl := k * 2, "
      "card := EXTEND(ROW(uid AS t) WITH dbl AS d VIA t BIND TO k);");
  EXPECT_EQ(rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                    run("USE tv.k; SELECT uid, card FOR uid := BIND_VALUES(ARRAY[3]);")
                        .getitem(Value("query_sql"))
                        .as_str() +
                    "\n)"),
            (Rows{{"3", "{'t': 3, 'd': 6}"}}));
}

// A persisted TRANSFORM is stored as written (with its METHOD) and read back with the rows of its
// inline form: keyed by a bound input with an empty array and a NULL key, grouped, ordered and
// limited inside, a one-row answer unwrapped by a feature over it, a TRANSFORM over another one's
// result, the CORRELATED method (template emitter; refused by the syntax tree as inline), and one
// over a literal array whose answer is unwrapped where it is defined.
TEST_F(FeatureDdlTest, PersistedTransformsGiveTheRowsOfTheirInlineForms) {
  const std::string definitions =
      "id := INPUT(BIGINT), items := ZIP(ARRAY_SLICE(ARRAY[id, id * 10, id * 100, 7], 1, id) AS "
      "amount, ARRAY_SLICE(ARRAY['a', 'b', 'a', 'b'], 1, id) AS cat), plain := TRANSFORM(items "
      "USING (SELECT twice := amount * 2)), totals := TRANSFORM(items USING (SELECT cat, total := "
      "SUM(amount) GROUP BY cat ORDER BY cat DESC)), top := TRANSFORM(items USING (SELECT amount "
      "ORDER BY amount DESC LIMIT 2)), counted := TRANSFORM(items USING (SELECT n := COUNT(*)) "
      "WITH (METHOD = 'UNNEST')), corr := TRANSFORM(items USING (SELECT twice := amount * 2) WITH "
      "(METHOD = 'CORRELATED')), first_n := counted.UNWRAP_ONE() + 0, over_stored := "
      "TRANSFORM(plain USING (SELECT s := SUM(twice))), total6 := ZIP(ARRAY[1, 2, 3] AS "
      "v).TRANSFORM(SELECT SUM(v)).UNWRAP_ONE(), sums := ZIP(ARRAY[1, 2, 3] AS "
      "v).TRANSFORM(SELECT SUM(v))";
  const Value created = run("CREATE FEATURES IN tv.tr AS SELECT " + definitions + ";");
  EXPECT_EQ(rows_of(created.getitem(Value("query_sql")).as_str()).size(), 11u);
  {
    // Each is stored with the type its rows have, which SHOW and DESCRIBE list.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir_ / "registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT f.name || ' ' || c.datatype FROM features f JOIN "
                                 "features_computed c USING (id) WHERE f.name IN ('TV.TR.CORR', "
                                 "'TV.TR.SUMS', 'TV.TR.TOTALS') ORDER BY f.name",
                                 -1, &st, nullptr),
              SQLITE_OK);
    std::vector<std::string> types;
    while (sqlite3_step(st) == SQLITE_ROW)
      types.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(types,
              (std::vector<std::string>{"TV.TR.CORR ARRAY<ROW<TWICE BIGINT>>",
                                        "TV.TR.SUMS ARRAY<ROW<UNNAMED_FEATURE_3FJVT6 BIGINT>>",
                                        "TV.TR.TOTALS ARRAY<ROW<CAT VARCHAR, TOTAL BIGINT>>"}));
  }
  const std::string bound = " FOR id := BIND_VALUES(ARRAY[0, 1, 3, NULL::BIGINT]);";
  const std::string stored_bound = " FOR tv.tr.id := BIND_VALUES(ARRAY[0, 1, 3, NULL::BIGINT]);";
  auto rows_for = [&](const std::string& text, SqlEmitter emitter) {
    SCOPED_TRACE(text);
    const Value answer = run(text, LanguageEnum::DUCKDB, emitter);
    return rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                   answer.getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL");
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    // The literal arrays' TRANSFORMs have no key beside bound rows: they are read alone.
    for (const auto& [names, binding, count] :
         std::vector<std::tuple<std::vector<std::string>, std::string, std::size_t>>{
             {{"id", "plain", "totals", "top", "counted", "first_n", "over_stored"}, bound, 4},
             {{"total6", "sums"}, ";", 1}}) {
      std::string local, stored;
      for (const auto& n : names) {
        local += (local.empty() ? "" : ", ") + n;
        stored += (stored.empty() ? "" : ", ") + ("tv.tr." + n);
      }
      const Rows inline_rows =
          rows_for("WITH " + definitions + " SELECT " + local + binding, emitter);
      EXPECT_EQ(inline_rows.size(), count);
      const std::string stored_binding = binding == bound ? stored_bound : binding;
      EXPECT_EQ(rows_for("SELECT " + stored + stored_binding, emitter), inline_rows);
      EXPECT_EQ(rows_for("USE tv.tr; SELECT " + local + binding, emitter), inline_rows);
    }
  }
  EXPECT_EQ(rows_for("SELECT tv.tr.id, tv.tr.corr" + stored_bound, SqlEmitter::JINJA),
            rows_for("WITH " + definitions + " SELECT id, corr" + bound, SqlEmitter::JINJA));
  try {
    run("SELECT tv.tr.id, tv.tr.corr" + stored_bound, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
    ADD_FAILURE() << "the syntax tree wrote a correlated TRANSFORM";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "TRANSFORM-NOT-IMPLEMENTED");
  }
}

// A TRANSFORM that imports a feature of its own creation is stored, and selected it reads the
// stored import, named in either case: the inner query's request, run while the creation infers
// its types, stores nothing of what it is handed. The stored TRANSFORMs and a VARIANT of one give
// the rows of their inline forms on both emitters and on BigQuery, a NULL element, a NULL array
// and an empty one included.
TEST_F(FeatureDdlTest, AStoredTransformReadsTheImportItWasCreatedWith) {
  const Value created =
      run("CREATE FEATURES IN tv.imp AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), alt := "
          "INPUT(ARRAY<ROW<amount BIGINT>>), factor := 3, scaled := TRANSFORM(items USING (SELECT "
          "s := SUM(amount) * tv.imp.factor) WITH (IMPORT = ARRAY(FEATURE 'tv.imp.factor'))), "
          "shifted := TRANSFORM(items USING (SELECT t := amount + tv.imp.factor) WITH (IMPORT = "
          "ARRAY(FEATURE 'TV.IMP.FACTOR')));");
  EXPECT_EQ(rows_of(created.getitem(Value("query_sql")).as_str()).size(), 5u);
  const Rows rows = {{"[{'s': 33}]", "[{'t': 4}, {'t': 13}]", "[{'s': 15}]"},
                     {"[{'s': 6}]", "[NULL, {'t': 5}]", "[{'s': NULL}]"},
                     {"[{'s': NULL}]", "[]", "[{'s': NULL}]"}};
  const std::string bound =
      " FOR (tv.imp.items, tv.imp.alt) := BIND_VALUES(ARRAY(ROW(ARRAY(ROW(1 AS amount), ROW(10 AS "
      "amount)), ARRAY(ROW(5 AS amount))), ROW(ARRAY(NULL::ROW<amount BIGINT>, ROW(2 AS "
      "amount)), NULL::ARRAY<ROW<amount BIGINT>>), ROW(NULL::ARRAY<ROW<amount BIGINT>>, "
      "ARRAY()::ARRAY<ROW<amount BIGINT>>)));";
  expect_rows_on_every_engine(
      {{"WITH x := VARIANT(tv.imp.scaled REPLACING tv.imp.items WITH tv.imp.alt) SELECT "
        "tv.imp.scaled, tv.imp.shifted, x" +
            bound,
        rows},
       {"WITH items := INPUT(ARRAY<ROW<amount BIGINT>>), alt := INPUT(ARRAY<ROW<amount BIGINT>>), "
        "factor := 3, scaled := TRANSFORM(items USING (SELECT s := SUM(amount) * factor) WITH "
        "(IMPORT = ARRAY(FEATURE 'factor'))), shifted := TRANSFORM(items USING (SELECT t := "
        "amount + factor) WITH (IMPORT = ARRAY(FEATURE 'factor'))), x := VARIANT(scaled "
        "REPLACING items WITH alt) SELECT scaled, shifted, x FOR (items, alt) := "
        "BIND_VALUES(ARRAY(ROW(ARRAY(ROW(1 AS amount), ROW(10 AS amount)), ARRAY(ROW(5 AS "
        "amount))), ROW(ARRAY(NULL::ROW<amount BIGINT>, ROW(2 AS amount)), "
        "NULL::ARRAY<ROW<amount BIGINT>>), ROW(NULL::ARRAY<ROW<amount BIGINT>>, "
        "ARRAY()::ARRAY<ROW<amount BIGINT>>)));",
        rows}});
}

// A feature of the WITH block is stored under a generated name, if at all: a TRANSFORM that
// imports one (by FEATURE 'name' or by its name) could not find it again once stored, so the
// batch is refused at the TRANSFORM, naming the import, and nothing is written; the same import
// defined in the SELECT list is stored and read.
TEST_F(FeatureDdlTest, ATransformImportingAWithFeatureIsRefusedAtItsCreation) {
  const Rows before = registry_rows();
  for (const char* import : {"FEATURE 'factor'", "factor"}) {
    const std::string text =
        std::string("CREATE FEATURES IN tv.wi AS WITH factor := 3\nSELECT items := "
                    "INPUT(ARRAY<ROW<amount BIGINT>>), scaled := TRANSFORM(items USING (SELECT s "
                    ":= SUM(amount) * factor) WITH (IMPORT = ARRAY(") +
        import + ")));";
    SCOPED_TRACE(text);
    const shared::UserException e = refusal_of(text);
    EXPECT_EQ(e.code, "TRANSFORM-IMPORTS-WITH-FEATURE");
    EXPECT_EQ(e.message, "The TRANSFORM TV.WI.SCALED imports FACTOR, a feature of the WITH block, "
                         "which a stored creation does not keep under its name: define FACTOR in "
                         "the SELECT list to store it with its name.");
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front(), (datamodel::Location{2, 60}));
    EXPECT_EQ(registry_rows(), before);
  }
  run("CREATE FEATURES IN tv.wi AS SELECT factor := 3, items := INPUT(ARRAY<ROW<amount "
      "BIGINT>>), scaled := TRANSFORM(items USING (SELECT s := SUM(amount) * factor) WITH (IMPORT "
      "= ARRAY(FEATURE 'factor')));");
  expect_rows_on_every_engine(
      {{"SELECT tv.wi.scaled FOR tv.wi.items := BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount), ROW(10 "
        "AS amount)), NULL::ARRAY<ROW<amount BIGINT>>));",
        {{"[{'s': 33}]"}, {"[{'s': NULL}]"}}}});
}

// Short names in a TRANSFORM's query and its IMPORT list read the namespace the request reads
// short names in, as the request's own short names do: the features of the CREATE FEATURES IN
// batch, stored, selected by their full names and copied by a VARIANT, and under USE the stored
// features a TRANSFORM of the request's own imports. A name the USE names nowhere stays missing.
TEST_F(FeatureDdlTest, ShortNamesInATransformReadTheNamespaceOfItsRequest) {
  const Value created = run(
      "CREATE FEATURES IN tv.sn AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), alt := "
      "INPUT(ARRAY<ROW<amount BIGINT>>), factor := 3, scaled := TRANSFORM(items USING (SELECT s := "
      "SUM(amount) * factor) WITH (IMPORT = ARRAY(FEATURE 'factor'))), shifted := "
      "TRANSFORM(items USING (SELECT t := amount + factor) WITH (IMPORT = ARRAY(factor)));");
  EXPECT_EQ(rows_of(created.getitem(Value("query_sql")).as_str()).size(), 5u);
  const Rows rows = {{"[{'s': 33}]", "[{'t': 4}, {'t': 13}]", "[{'s': 15}]"},
                     {"[{'s': 6}]", "[NULL, {'t': 5}]", "[{'s': NULL}]"},
                     {"[{'s': NULL}]", "[]", "[{'s': NULL}]"}};
  const std::string values =
      "BIND_VALUES(ARRAY(ROW(ARRAY(ROW(1 AS amount), ROW(10 AS amount)), ARRAY(ROW(5 AS "
      "amount))), ROW(ARRAY(NULL::ROW<amount BIGINT>, ROW(2 AS amount)), NULL::ARRAY<ROW<amount "
      "BIGINT>>), ROW(NULL::ARRAY<ROW<amount BIGINT>>, ARRAY()::ARRAY<ROW<amount BIGINT>>)));";
  expect_rows_on_every_engine(
      {{"WITH x := VARIANT(tv.sn.scaled REPLACING tv.sn.items WITH tv.sn.alt) SELECT "
        "tv.sn.scaled, tv.sn.shifted, x FOR (tv.sn.items, tv.sn.alt) := " +
            values,
        rows},
       {"USE tv.sn; WITH sc := TRANSFORM(items USING (SELECT s := SUM(amount) * factor) WITH "
        "(IMPORT = ARRAY(FEATURE 'factor'))), sh := TRANSFORM(items USING (SELECT t := amount + "
        "factor) WITH (IMPORT = ARRAY(factor))), x := VARIANT(sc REPLACING items WITH alt) SELECT "
        "sc, sh, x FOR (items, alt) := " +
            values,
        rows},
       // A TRANSFORM's query names features by the aliases its request declares, imported or
       // read as stored, and a VARIANT's copy keeps them.
       {"USE tv.sn AS _s; WITH sc := TRANSFORM(_s.items USING (SELECT s := SUM(amount) * "
        "_s.factor) WITH (IMPORT = ARRAY(FEATURE '_s.factor'))), sh := _s.items.TRANSFORM(SELECT t "
        ":= amount + _s.factor), x := VARIANT(sc REPLACING _s.items WITH _s.alt) SELECT sc, sh, x "
        "FOR "
        "(_s.items, _s.alt) := " +
            values,
        rows}});
  // A stored feature is no outer feature of the request: the query reads it without IMPORT by
  // its short name as by its full one, in a TRANSFORM of the request and in one created in the
  // namespace, whose query reads the namespace's stored features alike.
  run("CREATE FEATURES IN tv.sn AS SELECT late := TRANSFORM(items USING (SELECT s := SUM(amount) * "
      "factor)), late_t := items.TRANSFORM(SELECT t := amount + factor);");
  const Rows unimported = {{"[{'s': 33}]", "[{'t': 4}, {'t': 13}]"},
                           {"[{'s': 6}]", "[NULL, {'t': 5}]"},
                           {"[{'s': NULL}]", "[]"}};
  expect_rows_on_every_engine(
      {{"USE tv.sn; WITH sc := TRANSFORM(items USING (SELECT s := SUM(amount) * factor)), sh := "
        "items.TRANSFORM(SELECT t := amount + factor) SELECT sc, sh FOR (items, alt) := " +
            values,
        unimported},
       {"USE tv.sn; WITH sc := TRANSFORM(items USING (SELECT s := SUM(amount) * tv.sn.factor)), "
        "sh := items.TRANSFORM(SELECT t := amount + tv.sn.factor) SELECT sc, sh FOR (items, alt) "
        ":= " +
            values,
        unimported},
       {"SELECT tv.sn.late, tv.sn.late_t FOR (tv.sn.items, tv.sn.alt) := " + values, unimported}});
  // A feature of the request is an outer feature, also where the namespace has one of its name,
  // on either method; so is a stored input, which has a value per row of the outer query.
  run("CREATE FEATURES IN tv.sn AS SELECT bump := INPUT(BIGINT);");
  const struct {
    std::string query;
    const char* at;
    const char* name;
  } outer[] = {
      {"USE tv.sn; WITH factor := 10 SELECT sc := items.TRANSFORM(SELECT t := amount + factor) "
       "FOR items := BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount))));",
       "items.TRANSFORM", "FACTOR"},
      {"USE tv.sn; WITH factor := 10 SELECT sc := TRANSFORM(items USING (SELECT t := amount + "
       "factor) WITH (METHOD = 'CORRELATED')) FOR items := BIND_VALUES(ARRAY(ARRAY(ROW(1 AS "
       "amount))));",
       "TRANSFORM(items", "FACTOR"},
      // One the same CREATE FEATURES IN batch defines is one of the request's as well.
      {"CREATE FEATURES IN tv.sb AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), factor := "
       "3, t := items.TRANSFORM(SELECT w := amount * factor);",
       "items.TRANSFORM", "FACTOR"},
      {"USE tv.sn; SELECT sc := items.TRANSFORM(SELECT t := amount + bump) FOR (items, bump) := "
       "BIND_VALUES(ARRAY(ROW(ARRAY(ROW(1 AS amount)), 5)));",
       "items.TRANSFORM", "TV.SN.BUMP"},
      {"SELECT sc := TRANSFORM(tv.sn.items USING (SELECT t := amount + tv.sn.bump) WITH (METHOD = "
       "'CORRELATED')) FOR (tv.sn.items, tv.sn.bump) := BIND_VALUES(ARRAY(ROW(ARRAY(ROW(1 AS "
       "amount)), 5)));",
       "TRANSFORM(tv", "TV.SN.BUMP"},
  };
  for (const auto& c : outer)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      if (emitter == SqlEmitter::SQLGLOT && c.query.find("CORRELATED") != std::string::npos)
        continue;
      SCOPED_TRACE(c.query + " " + std::string(shared::member_name(emitter)));
      const shared::UserException e = refusal_of(c.query, emitter);
      EXPECT_EQ(e.code, "TRANSFORM-FORBIDDEN-OUTER-FEATURE");
      EXPECT_TRUE(e.message.starts_with(
          std::string("TRANSFORM() inner queries cannot reference outer feature ") + c.name + ";"))
          << e.message;
      ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
      EXPECT_EQ(e.location->front().column, c.query.find(c.at));
    }
  EXPECT_EQ(error_of("USE tv.sn; SELECT sc := TRANSFORM(items USING (SELECT s := SUM(amount) * "
                     "other) WITH (IMPORT = ARRAY(FEATURE 'other'))) FOR items := "
                     "BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount))));"),
            "REGISTRY-FEATURE-MISSING");
  // An alias the request does not declare stays unknown in the query and its IMPORT list, and
  // an IMPORT the catalogue lacks is missing, each at the TRANSFORM; a stored TRANSFORM's query is
  // read again under other declarations, so it may name no alias, which its creation is refused
  // for by a code of its own.
  const struct {
    const char* query;
    const char* code;
  } refused[] = {
      {"USE tv.sn AS _s; SELECT sc := TRANSFORM(_s.items USING (SELECT s := SUM(amount) * "
       "_t.factor)) FOR _s.items := BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount))));",
       "ALIAS-NOT-FOUND"},
      {"USE tv.sn AS _s; SELECT sc := TRANSFORM(_s.items USING (SELECT s := SUM(amount) * "
       "_s.factor) WITH (IMPORT = ARRAY(FEATURE '_t.factor'))) FOR _s.items := "
       "BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount))));",
       "INVALID-FEATURE-NAME"},
      {"SELECT sc := TRANSFORM(tv.sn.items USING (SELECT s := SUM(amount) * tv.sn.factor) WITH "
       "(IMPORT = ARRAY(FEATURE 'tv.sn.other'))) FOR tv.sn.items := "
       "BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount))));",
       "REGISTRY-FEATURE-MISSING"},
      {"USE tv.sn AS _s; CREATE FEATURES IN tv.sa AS SELECT sc := TRANSFORM(_s.items USING "
       "(SELECT s := SUM(amount) * _s.factor));",
       "TRANSFORM-STORED-ALIAS-NOT-SUPPORTED"},
      // An alias the creating request does not declare either is unknown as in any request.
      {"USE tv.sn AS _s; CREATE FEATURES IN tv.sa AS SELECT sc := TRANSFORM(_s.items USING "
       "(SELECT s := SUM(amount) * _t.factor));",
       "ALIAS-NOT-FOUND"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.query);
    const shared::UserException e = refusal_of(c.query);
    EXPECT_EQ(e.code, c.code) << e.message;
    ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
    EXPECT_EQ(e.location->front().column,
              std::string_view(c.query).find(
                  std::string_view(c.query).starts_with("USE") ? "TRANSFORM(_s" : "TRANSFORM(tv"));
  }
  // The refusal says why, and what to write instead, which is created and reads the namespace.
  EXPECT_EQ(refusal_of("USE tv.sn AS _s; CREATE FEATURES IN tv.sa AS SELECT sc := "
                       "TRANSFORM(_s.items USING (SELECT s := SUM(amount) * _s.factor));")
                .message,
            "TRANSFORM() inner queries of features created in a namespace cannot name features "
            "through the namespace alias _S: the query is stored as written and read again by "
            "requests that declare other aliases or none, when defining feature TV.SA.SC. Write "
            "TV.SN.name in place of _S.name in the query.");
  run("USE tv.sn AS _s; CREATE FEATURES IN tv.sa AS SELECT sc := TRANSFORM(_s.items USING (SELECT "
      "s := SUM(amount) * tv.sn.factor));");
  expect_rows_on_every_engine({{"SELECT tv.sa.sc FOR (tv.sn.items, tv.sn.alt) := " + values,
                                {{"[{'s': 33}]"}, {"[{'s': 6}]"}, {"[{'s': NULL}]"}}}});
}

// The features a TRANSFORM imports are stored with it as it reads them, a FEATURE 'name' import
// by its short or full name as for a plain one: SHOW CREATE FEATURES writes the import too, and
// its text replayed on an empty registry selects the same rows on every engine (a NULL element, a
// NULL array and an empty one included); a drop of the import is refused under its readers.
TEST_F(FeatureDdlTest, AStoredTransformKeepsItsImportsAsDependencies) {
  run("CREATE FEATURES IN tv.ti AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), factor := 3, "
      "scaled := TRANSFORM(items USING (SELECT s := SUM(amount) * factor) WITH (IMPORT = "
      "ARRAY(FEATURE 'factor'))), full := TRANSFORM(items USING (SELECT s := SUM(amount) * factor) "
      "WITH (IMPORT = ARRAY(FEATURE 'tv.ti.factor'))), shifted := TRANSFORM(items USING (SELECT t "
      ":= amount + factor) WITH (IMPORT = ARRAY(factor)));");
  for (const auto& row : registry_rows())
    if (row.at(0) != "TV.TI.ITEMS" && row.at(0) != "TV.TI.FACTOR") {
      EXPECT_NE(row.at(2).find("\"TV.TI.FACTOR\""), std::string::npos) << row.at(0) << row.at(2);
    }
  const Rows rows = {{"[{'s': 33}]", "[{'s': 33}]", "[{'t': 4}, {'t': 13}]"},
                     {"[{'s': 6}]", "[{'s': 6}]", "[NULL, {'t': 5}]"},
                     {"[{'s': NULL}]", "[{'s': NULL}]", "[]"},
                     {"[{'s': NULL}]", "[{'s': NULL}]", "[]"}};
  const std::string selection =
      "SELECT tv.ti.scaled, tv.ti.full, tv.ti.shifted FOR tv.ti.items := "
      "BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount), ROW(10 AS amount)), ARRAY(NULL::ROW<amount "
      "BIGINT>, ROW(2 AS amount)), ARRAY()::ARRAY<ROW<amount BIGINT>>, NULL::ARRAY<ROW<amount "
      "BIGINT>>));";
  expect_rows_on_every_engine({{selection, rows}});
  for (const char* drop :
       {"DROP FEATURE tv.ti.factor;", "DROP FEATURES tv.ti.factor, tv.ti.shifted;"}) {
    SCOPED_TRACE(drop);
    EXPECT_EQ(error_of(drop), "DROP-FEATURE-DEPENDENCY");
  }
  // A TRANSFORM the same script writes reads the import as well: refused at the DROP.
  const std::string script =
      "START TRANSACTION; CREATE FEATURES IN tv.ti AS SELECT again := TRANSFORM(items USING "
      "(SELECT s := SUM(amount) * factor) WITH (IMPORT = ARRAY(FEATURE 'factor'))), twice := "
      "again; "
      "DROP FEATURE tv.ti.factor; COMMIT;";
  const shared::UserException e = refusal_of(script);
  EXPECT_EQ(e.code, "DROP-FEATURE-DEPENDENCY");
  EXPECT_EQ(e.message,
            "Drop all dependent features TV.TI.AGAIN, TV.TI.TWICE before dropping this feature.");
  ASSERT_TRUE(e.location && !e.location->empty());
  EXPECT_EQ(e.location->front(),
            (datamodel::Location{1, static_cast<std::int64_t>(script.find("tv.ti.factor;"))}));
  EXPECT_EQ(registry_rows().size(), 5u);
  for (const char* show : {"SHOW CREATE FEATURES tv.ti.scaled;", "SHOW CREATE FEATURES tv.ti.full;",
                           "SHOW CREATE FEATURES tv.ti.scaled, tv.ti.full, tv.ti.shifted;"}) {
    SCOPED_TRACE(show);
    const std::string text = run(show).getitem(Value("code_snippet")).as_str();
    EXPECT_NE(text.find("TV.TI.FACTOR := 3"), std::string::npos) << text;
  }
  const std::string text = run("SHOW CREATE FEATURES tv.ti.scaled, tv.ti.full, tv.ti.shifted;")
                               .getitem(Value("code_snippet"))
                               .as_str();
  start_empty_registry();
  run(text);
  expect_rows_on_every_engine({{selection, rows}});
}

// A stored TRANSFORM whose query no longer compiles (a feature it reads was dropped since, or is
// now of another type) is refused as the stored feature's fault, named with the cause's code and
// text, where the request reads it: selected, read by a feature of the request, or selected
// through another stored feature; on both emitters, the CORRELATED method on the template one.
TEST_F(FeatureDdlTest, AStoredTransformWhoseQueryNoLongerCompilesIsRefusedWhereItIsRead) {
  run("CREATE FEATURES IN tv.dep AS SELECT f := 4;");
  run("CREATE FEATURES IN tv.st AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), t := "
      "TRANSFORM(items USING (SELECT s := SUM(amount) * tv.dep.f)), c := TRANSFORM(items USING "
      "(SELECT s := amount * tv.dep.f) WITH (METHOD = 'CORRELATED')), n := t.UNWRAP_ONE();");
  const std::string bound = " FOR tv.st.items := BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount), ROW(2 "
                            "AS amount)), NULL::ARRAY<ROW<amount BIGINT>>));";
  EXPECT_EQ(
      rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
              run("SELECT tv.st.t, tv.st.c, tv.st.n" + bound).getitem(Value("query_sql")).as_str() +
              "\n) ORDER BY ALL"),
      (Rows{{"[{'s': 12}]", "[{'s': 4}, {'s': 8}]", "12"}, {"[{'s': NULL}]", "[]", "NULL"}}));
  const std::string tail =
      ". Recreate feature TV.ST.T (CREATE OR REPLACE FEATURES), or restore the features its query "
      "reads.";
  const std::string missing =
      "[REGISTRY-FEATURE-MISSING] Feature 'TV.DEP.F' is not defined in this query and was not "
      "found in the registry; available local features: S, AMOUNT";
  struct Case {
    std::string query;
    const char* read_at;
    std::string message;
    bool both_emitters;
  };
  const auto cases_for = [&](const std::string& cause) {
    const std::string t = "The query of the stored TRANSFORM feature TV.ST.T no longer compiles: ";
    return std::vector<Case>{
        {"SELECT a := 1, tv.st.t" + bound, "tv.st.t", t + cause + tail, true},
        {"SELECT a := 1, x := tv.st.n + 1" + bound, "tv.st.n", t + cause + tail, true},
        {"SELECT a := 1, tv.st.n" + bound, "tv.st.n", t + cause + tail, true},
        {"SELECT a := 1, tv.st.c" + bound, "tv.st.c",
         std::regex_replace(t + cause + tail, std::regex("TV\\.ST\\.T"), "TV.ST.C"), false},
    };
  };
  const auto expect_refusals = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases)
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        if (!c.both_emitters && emitter == SqlEmitter::SQLGLOT)
          continue;
        SCOPED_TRACE(c.query + " " + std::string(shared::member_name(emitter)));
        const shared::UserException e = refusal_of(c.query, emitter);
        EXPECT_EQ(e.code, "TRANSFORM-STORED-QUERY-FAILED");
        EXPECT_EQ(e.message, c.message);
        ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
        EXPECT_EQ(e.location->front(),
                  (datamodel::Location{1, static_cast<std::int64_t>(c.query.find(c.read_at))}));
      }
  };
  // The TRANSFORMs' queries read it: its drop is refused, unless the registry was written before
  // those reads were kept with them.
  EXPECT_EQ(error_of("DROP FEATURE tv.dep.f;"), "DROP-FEATURE-DEPENDENCY");
  forget_dependency_in_registry("TV.DEP.F");
  run("DROP FEATURE tv.dep.f;");
  auto dropped = cases_for(missing);
  // The correlated query's own names differ from the UNNEST form's.
  dropped.back().message =
      std::regex_replace(dropped.back().message, std::regex("S, AMOUNT"), "AMOUNT, S");
  expect_refusals(dropped);
  run("CREATE FEATURES IN tv.dep AS SELECT f := 'a';");
  expect_refusals({cases_for("[FUNCTION-SIGNATURE-UNKNOWN_2] MULTIPLY() has no matching "
                             "signature for the inferred argument types when defining feature "
                             "S; got BIGINT * VARCHAR. Expected one of: T * T -> T with T in "
                             "[TINYINT, SMALLINT, INT, BIGINT, FLOAT, DOUBLE, DECIMAL] or "
                             "INTERVAL * BIGINT -> INTERVAL")[0]});
}

// A stored feature a stored TRANSFORM's query reads without IMPORT, by its full name or by its
// short name (in the TRANSFORM's namespace, or under USE), on either method, is a dependency of the
// TRANSFORM as any other read feature is: the registry keeps it with the TRANSFORM's dependencies,
// its drop is refused while the TRANSFORM (or what reads the TRANSFORM) is stored, also once it is
// replaced, and goes once they are dropped, and SHOW CREATE FEATURES defines it.
TEST_F(FeatureDdlTest, WhatAStoredTransformsQueryReadsIsOneOfItsDependencies) {
  const char* const base[] = {
      "CREATE FEATURES IN tv.sd AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), factor := 3;",
      "CREATE FEATURES IN tv.sf AS SELECT factor := 5;"};
  const std::string bound = " FOR tv.sd.items := BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount), ROW(10 "
                            "AS amount)), ARRAY(NULL::ROW<amount BIGINT>, ROW(2 AS amount)), "
                            "NULL::ARRAY<ROW<amount BIGINT>>));";
  const Rows summed = {{"[{'s': 33}]"}, {"[{'s': 6}]"}, {"[{'s': NULL}]"}};
  const char* const one_reader = "Drop all dependent feature TV.SD.T before dropping this feature.";
  const struct {
    const char* create;
    const char* read;
    const char* readers;
    const char* refusal;
    bool correlated;
    Rows rows;
  } cases[] = {
      {"CREATE FEATURES IN tv.sd AS SELECT t := TRANSFORM(items USING (SELECT s := SUM(amount) * "
       "tv.sd.factor)), n := t.UNWRAP_ONE();",
       "TV.SD.FACTOR", "TV.SD.N, TV.SD.T",
       "Drop all dependent features TV.SD.N, TV.SD.T before dropping this feature.", false, summed},
      {"CREATE FEATURES IN tv.sd AS SELECT t := items.TRANSFORM(SELECT s := SUM(amount) * factor);",
       "TV.SD.FACTOR", "TV.SD.T", one_reader, false, summed},
      {"USE tv.sd; CREATE FEATURES AS SELECT tv.sd.t := TRANSFORM(items USING (SELECT s := "
       "SUM(amount) * factor));",
       "TV.SD.FACTOR", "TV.SD.T", one_reader, false, summed},
      {"CREATE FEATURES IN tv.sd AS SELECT t := TRANSFORM(items USING (SELECT s := amount * "
       "tv.sf.factor) WITH (METHOD = 'CORRELATED'));",
       "TV.SF.FACTOR",
       "TV.SD.T",
       one_reader,
       true,
       {{"[NULL, {'s': 10}]"}, {"[]"}, {"[{'s': 5}, {'s': 50}]"}}},
      {"USE tv.sd; CREATE FEATURES IN tv.sd AS SELECT t := TRANSFORM(items USING (SELECT s := "
       "amount * factor) WITH (METHOD = 'CORRELATED'));",
       "TV.SD.FACTOR",
       "TV.SD.T",
       one_reader,
       true,
       {{"[NULL, {'s': 6}]"}, {"[]"}, {"[{'s': 3}, {'s': 30}]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.create);
    start_empty_registry();
    for (const char* created : base)
      run(created);
    run(c.create);
    for (const auto& row : registry_rows())
      if (row.at(0) == "TV.SD.T") {
        EXPECT_NE(row.at(2).find(std::string("\"") + c.read + "\""), std::string::npos)
            << row.at(2);
      }
    const Rows described = rows_of(
        run("DESCRIBE (FIELDS (dependencies)) tv.sd.t;").getitem(Value("query_sql")).as_str());
    ASSERT_EQ(described.size(), 1u);
    EXPECT_NE(described[0].at(0).find(std::string("\"") + c.read + "\": 1"), std::string::npos)
        << described[0].at(0);
    const std::string selection = "SELECT tv.sd.t" + bound;
    if (c.correlated)
      // The syntax tree refuses the CORRELATED method as inline: its rows are the template's.
      EXPECT_EQ(rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                        run(selection).getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL"),
                c.rows);
    else
      expect_rows_on_every_engine({{selection, c.rows}});
    const std::string drop = std::string("DROP FEATURE ") + c.read + ";";
    const shared::UserException e = refusal_of(drop);
    EXPECT_EQ(e.code, "DROP-FEATURE-DEPENDENCY");
    EXPECT_EQ(e.message, c.refusal);
    // Replaced, it is read still: the readers' dependencies are written again from their queries.
    run(std::string("CREATE OR REPLACE FEATURES AS SELECT ") + c.read + " := 7;");
    EXPECT_EQ(refusal_of(drop).message, c.refusal);
    const std::string text =
        run("SHOW CREATE FEATURES tv.sd.t;").getitem(Value("code_snippet")).as_str();
    EXPECT_NE(text.find(std::string(c.read) + " := "), std::string::npos) << text;
    // Once what reads it is dropped, it goes.
    EXPECT_EQ(error_of(std::string("DROP FEATURES ") + c.readers + ";"), "");
    EXPECT_EQ(error_of(drop), "");
  }
  // A short name a field of the rows holds reads the field: no stored feature of that name is kept
  // with the TRANSFORM, nor written by SHOW CREATE FEATURES.
  start_empty_registry();
  run(base[0]);
  run("CREATE FEATURES IN tv.sd AS SELECT counts := INPUT(ARRAY<ROW<factor BIGINT>>), t := "
      "counts.TRANSFORM(SELECT s := SUM(factor));");
  const std::string text =
      run("SHOW CREATE FEATURES tv.sd.t;").getitem(Value("code_snippet")).as_str();
  EXPECT_EQ(text.find("TV.SD.FACTOR"), std::string::npos) << text;
  EXPECT_EQ(error_of("DROP FEATURE tv.sd.factor;"), "");
}

// SHOW CREATE FEATURES of a stored TRANSFORM whose query reads stored features without IMPORT
// writes them, with what they read, in a CREATE before the TRANSFORM's: the query reads the
// registry, and a feature of its own CREATE would be an outer feature, which it may not read. Run
// one by one on an empty registry, the texts store the same definitions, which give the same rows
// (a NULL element and a NULL array included) on every engine.
TEST_F(FeatureDdlTest, ShowCreateOfAStoredTransformCreatesWhatItsQueryReadsBeforeIt) {
  const std::string bound = " FOR tv.s.items := BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount), ROW(10 "
                            "AS amount)), ARRAY(NULL::ROW<amount BIGINT>, ROW(2 AS amount)), "
                            "NULL::ARRAY<ROW<amount BIGINT>>));";
  const std::string stored = "SHOW FEATURES (COLUMNS (NAME, DATATYPE, FORMULA)) ORDER BY NAME;";
  const struct {
    std::vector<std::string> creates;
    const char* shown;
    std::size_t texts;
    const char* selected;
    Rows rows;
  } cases[] = {
      // By its full name in another namespace, over a feature of its own.
      {{"CREATE FEATURES IN tv.d AS SELECT g := 2, f := g + 1;",
        "CREATE FEATURES IN tv.s AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), t := "
        "TRANSFORM(items USING (SELECT s := SUM(amount) * tv.d.f));"},
       "tv.s.t",
       2,
       "tv.s.t",
       {{"[{'s': 33}]"}, {"[{'s': 6}]"}, {"[{'s': NULL}]"}}},
      // By its short name in the TRANSFORM's namespace, which also holds the rows, on the method
      // form, and a feature over the TRANSFORM selected beside it.
      {{"CREATE FEATURES IN tv.s AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), g := 2, "
        "factor := g + 1;",
        "CREATE FEATURES IN tv.s AS SELECT t := items.TRANSFORM(SELECT s := SUM(amount) * factor), "
        "n := t.UNWRAP_ONE();"},
       "tv.s.n",
       2,
       "tv.s.t, tv.s.n",
       {{"[{'s': 33}]", "33"}, {"[{'s': 6}]", "6"}, {"[{'s': NULL}]", "NULL"}}},
      // A feature the TRANSFORM's own CREATE replaces, which its query finds stored, by its full
      // and by its short name.
      {{"CREATE FEATURES IN tv.s AS SELECT factor := 4;",
        "CREATE OR REPLACE FEATURES IN tv.s AS SELECT factor := 3, items := "
        "INPUT(ARRAY<ROW<amount BIGINT>>), t := TRANSFORM(items USING (SELECT s := SUM(amount) * "
        "tv.s.factor)), u := items.TRANSFORM(SELECT s := SUM(amount) * factor);"},
       "tv.s.t, tv.s.u",
       2,
       "tv.s.t, tv.s.u",
       {{"[{'s': 33}]", "[{'s': 33}]"},
        {"[{'s': 6}]", "[{'s': 6}]"},
        {"[{'s': NULL}]", "[{'s': NULL}]"}}},
      // A query that reads a stored feature over another namespace's, which reads one of its
      // own: what the query reads in one CREATE before the TRANSFORM's. (A stored TRANSFORM is
      // no such feature: one TRANSFORM may not be read inside another's query.)
      {{"CREATE FEATURES IN tv.d AS SELECT g := 2, f := g + 1;",
        "CREATE FEATURES IN tv.e AS SELECT six := tv.d.f * 2;",
        "CREATE FEATURES IN tv.s AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), t := "
        "TRANSFORM(items USING (SELECT s := SUM(amount) * tv.e.six + tv.d.g));"},
       "tv.s.t",
       2,
       "tv.s.t",
       {{"[{'s': 14}]"}, {"[{'s': 68}]"}, {"[{'s': NULL}]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.creates.back());
    start_empty_registry();
    for (const std::string& create : c.creates)
      run(create);
    const Rows texts = rows_of(run(std::string("SHOW CREATE FEATURES ") + c.shown + ";")
                                   .getitem(Value("query_sql"))
                                   .as_str());
    EXPECT_EQ(texts.size(), c.texts);
    const Rows before = rows_of(run(stored).getitem(Value("query_sql")).as_str());
    start_empty_registry();
    for (const auto& text : texts) {
      SCOPED_TRACE(text.at(0));
      EXPECT_EQ(error_of(text.at(0)), "");
    }
    EXPECT_EQ(rows_of(run(stored).getitem(Value("query_sql")).as_str()), before);
    if (c.selected)
      expect_rows_on_every_engine({{std::string("SELECT ") + c.selected + bound, c.rows}});
  }
}

// A stored TRANSFORM read inside another TRANSFORM's query, directly or through a feature over
// it, is a TRANSFORM inside a TRANSFORM: its rows are keyed by nothing of the query's, which has
// several. The CREATE that would store such a query is refused where it writes the TRANSFORM, and
// a request that writes one inline where it writes it; nothing is stored, and the stored TRANSFORM
// itself still gives its value.
TEST_F(FeatureDdlTest, AStoredTransformReadInsideAnotherTransformsQueryIsRefusedWhereItIsWritten) {
  run("CREATE FEATURES IN tv.d AS SELECT g := 2, f := 4;");
  run("CREATE FEATURES IN tv.e AS SELECT six := ZIP(ARRAY(1, 2, 3) AS v).TRANSFORM(SELECT SUM(v) "
      "* tv.d.f).UNWRAP_ONE(), c := six + 1, w := ZIP(ARRAY(1, 2) AS v).TRANSFORM(SELECT w := v);");
  const Rows before = registry_rows();
  const struct {
    std::string query;
    const char* at;
  } cases[] = {
      {"CREATE FEATURES IN tv.s AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), t := "
       "TRANSFORM(items USING (SELECT s := SUM(amount) * tv.e.six + tv.d.g));",
       "TRANSFORM(items"},
      {"CREATE FEATURES IN tv.s AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), t := "
       "items.TRANSFORM(SELECT s := SUM(amount) * tv.e.c);",
       "items.TRANSFORM"},
      {"SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), t := items.TRANSFORM(SELECT s := "
       "SUM(amount) * tv.e.six) FOR items := BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount)), "
       "NULL::ARRAY<ROW<amount BIGINT>>));",
       "items.TRANSFORM"},
      {"SELECT x := ZIP(ARRAY(1, 2) AS amount).TRANSFORM(SELECT s := SUM(amount) * tv.e.c);",
       "ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const shared::UserException e = refusal_of(c.query, emitter);
      EXPECT_EQ(e.code, "TRANSFORM-FORBIDDEN-TRANSFORM") << e.message;
      EXPECT_NE(e.message.find("TRANSFORM() inner queries cannot include TRANSFORM(); use "
                               "successive TRANSFORM() calls on the array instead"),
                std::string::npos)
          << e.message;
      ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
      EXPECT_EQ(e.location->front(),
                (datamodel::Location{1, static_cast<std::int64_t>(c.query.find(c.at))}));
    }
  }
  EXPECT_EQ(registry_rows(), before);
  expect_rows_on_every_engine({{"SELECT tv.e.six, tv.e.c;", {{"24", "25"}}}});
  // Beside several rows of the request's own, the stored TRANSFORM has no key either: refused
  // where the request reads it, which is no place its stored definition has in the request. Only
  // selected, itself or through a stored feature over it, it was refused with no place at all.
  for (const char* read : {"x := tv.e.c * 2", "tv.e.c", "tv.e.six", "tv.e.w"}) {
    const std::string query =
        std::string("SELECT i := INPUT(BIGINT), ") + read + " FOR i := BIND_VALUES(ARRAY(1, 2));";
    SCOPED_TRACE(query);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const shared::UserException e = refusal_of(query, emitter);
      EXPECT_EQ(e.code, "TRANSFORM-MISSING-AGGREGATION-KEY") << e.message;
      ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
      EXPECT_EQ(e.location->front(),
                (datamodel::Location{1, static_cast<std::int64_t>(query.find("tv.e."))}));
    }
  }
}

// What a stored TRANSFORM's query reads brings what that feature reads, at every depth, as a
// plain feature over it does: a feature over the TRANSFORM and a TRANSFORM whose query reads a
// feature over another hold the whole chain in their dependencies, and a drop anywhere in it is
// refused naming every reader, as for the plain chain beside them.
TEST_F(FeatureDdlTest, WhatAStoredTransformsQueryReadsBringsWhatThatFeatureReads) {
  run("CREATE FEATURES IN tv.d AS SELECT g := 2, f := g + 1;");
  run("CREATE FEATURES IN tv.s AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), b := tv.d.f + "
      "1, t := TRANSFORM(items USING (SELECT s := SUM(amount) * tv.d.f));");
  run("CREATE FEATURES IN tv.e AS SELECT c := tv.s.t, w := TRANSFORM(tv.s.items USING (SELECT s := "
      "SUM(amount) * tv.s.b)), p := tv.s.b + 1;");
  const struct {
    const char* name;
    const char* dependencies;
  } chains[] = {
      {"tv.e.p", R"([{"dependencies": {"TV.S.B": 1, "TV.D.F": 2, "TV.D.G": 3}}])"},
      {"tv.e.w", R"([{"dependencies": {"TV.S.ITEMS": 1, "TV.S.B": 1, "TV.D.F": 2, "TV.D.G": 3}}])"},
      {"tv.e.c", R"([{"dependencies": {"TV.S.T": 1, "TV.S.ITEMS": 2, "TV.D.F": 2, "TV.D.G": 3}}])"},
  };
  for (const auto& c : chains) {
    SCOPED_TRACE(c.name);
    const Rows described =
        rows_of(run(std::string("DESCRIBE (FIELDS (dependencies)) ") + c.name + ";")
                    .getitem(Value("query_sql"))
                    .as_str());
    ASSERT_EQ(described.size(), 1u);
    EXPECT_EQ(described[0].at(0), c.dependencies);
  }
  EXPECT_EQ(refusal_of("DROP FEATURE tv.d.g;").message,
            "Drop all dependent features TV.D.F, TV.E.C, TV.E.P, TV.E.W, TV.S.B, TV.S.T before "
            "dropping this feature.");
  EXPECT_EQ(refusal_of("DROP FEATURE tv.d.f;").message,
            "Drop all dependent features TV.E.C, TV.E.P, TV.E.W, TV.S.B, TV.S.T before dropping "
            "this feature.");
  // Replaced by a definition that reads nothing, the deepest one is read by none of them; by one
  // that reads another feature, that one is read by all of them.
  run("CREATE OR REPLACE FEATURES IN tv.d AS SELECT f := 5;");
  EXPECT_EQ(error_of("DROP FEATURE tv.d.g;"), "");
  run("CREATE FEATURES IN tv.d AS SELECT h := 7;");
  run("CREATE OR REPLACE FEATURES IN tv.d AS SELECT f := tv.d.h + 1;");
  EXPECT_EQ(refusal_of("DROP FEATURE tv.d.h;").message,
            "Drop all dependent features TV.D.F, TV.E.C, TV.E.P, TV.E.W, TV.S.B, TV.S.T before "
            "dropping this feature.");
  expect_rows_on_every_engine(
      {{"SELECT tv.e.c, tv.e.w, tv.e.p FOR tv.s.items := BIND_VALUES(ARRAY(ARRAY(ROW(1 AS "
        "amount)), ARRAY(NULL::ROW<amount BIGINT>), NULL::ARRAY<ROW<amount BIGINT>>));",
        {{"[{'s': 8}]", "[{'s': 9}]", "10"},
         {"[{'s': NULL}]", "[{'s': NULL}]", "10"},
         {"[{'s': NULL}]", "[{'s': NULL}]", "10"}}}});
}

// Entity shapes created in a namespace and selected by name give the rows of the same
// definitions written in the request, on both emitters, with NULL keys and keys no nested row
// matches: each case is created in a namespace of its own and selected under USE.
TEST_F(FeatureDdlTest, PersistedEntityShapesGiveTheRowsOfTheirInlineForms) {
  struct Case {
    std::string definitions;
    std::string selected;
    std::string bindings;
    Rows rows;
  };
  const std::string purchases = "(user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 5), ROW(7, "
                                "NULL::BIGINT), ROW(8, 10), ROW(NULL::BIGINT, 4)])";
  const std::vector<Case> cases = {
      // Top-level bindings crossed: the purchases are read by the RELATED and EXTEND bodies only,
      // and give the outer query no rows.
      {"buyer := INPUT(BIGINT), user_id := INPUT(BIGINT), amount := INPUT(BIGINT), big := "
       "SUM(amount) GROUP BY user_id, base := ROW(buyer AS uid), rel := RELATED(big VIA buyer), "
       "ext := EXTEND(base WITH big AS b VIA uid BIND TO user_id)",
       "buyer, rel, ext",
       "CROSS buyer := BIND_VALUES(ARRAY[7, 8, 9, NULL::BIGINT]), " + purchases,
       {{"7", "5", "{'uid': 7, 'b': 5}"},
        {"8", "10", "{'uid': 8, 'b': 10}"},
        {"9", "NULL", "{'uid': 9, 'b': NULL}"},
        {"NULL", "NULL", "{'uid': NULL, 'b': NULL}"}}},
      // RELATED_EXTEND features that fetch through the same key are one batch, whose row the
      // fetch makes after it loaded them: a lookup and an aggregate, each twice.
      {"buyer := INPUT(BIGINT), user_id := INPUT(BIGINT), amount := INPUT(BIGINT), score := "
       "user_id * 10, big := SUM(amount) GROUP BY user_id, s1 := RELATED_EXTEND(score VIA buyer), "
       "s2 := RELATED_EXTEND(score VIA buyer), b1 := RELATED_EXTEND(big VIA buyer), b2 := "
       "RELATED_EXTEND(big VIA buyer)",
       "buyer, s1, s2, b1, b2",
       "buyer := BIND_VALUES(ARRAY[7, 8, 9, NULL::BIGINT]), NESTED " + purchases,
       {{"7", "70", "70", "5", "5"},
        {"8", "80", "80", "10", "10"},
        {"9", "90", "90", "NULL", "NULL"},
        {"NULL", "NULL", "NULL", "NULL", "NULL"}}},
      // A RELATED over an aggregate that an EXTEND body computes in one grouping with another:
      // the RELATED reads the aggregate as stored, with its GROUP BY key.
      {"buyer := INPUT(BIGINT), user_id := INPUT(BIGINT), amount := INPUT(BIGINT), top := "
       "MAX(amount) GROUP BY user_id, big := SUM(amount) GROUP BY user_id, dbl := top * 2, base "
       ":= ROW(buyer AS uid), both := EXTEND(base WITH big AS b, dbl AS d VIA uid BIND TO "
       "user_id), rel := RELATED(top VIA buyer), d1 := both[d] + 1",
       "buyer, rel, d1, both",
       "buyer := BIND_VALUES(ARRAY[7, 8, 9, NULL::BIGINT]), NESTED " + purchases,
       {{"7", "5", "11", "{'uid': 7, 'b': 5, 'd': 10}"},
        {"8", "10", "21", "{'uid': 8, 'b': 10, 'd': 20}"},
        {"9", "NULL", "NULL", "{'uid': 9, 'b': NULL, 'd': NULL}"},
        {"NULL", "NULL", "NULL", "{'uid': NULL, 'b': NULL, 'd': NULL}"}}},
      // An EXTEND ON whose WITH and ON texts name the inputs of another entity by the names the
      // batch gives them.
      {"buyer := INPUT(BIGINT), p_user := INPUT(BIGINT#purchase), base := ROW(buyer AS uid), hits "
       ":= EXTEND(base WITH COUNT(*) AS c, MAX(UNSAFE_CAST(p_user AS BIGINT) * 10) AS m ON "
       "BASE[uid] = p_user)",
       "buyer, hits",
       "buyer := BIND_VALUES(ARRAY[7, 8, NULL::BIGINT]), NESTED p_user := BIND_VALUES(ARRAY[7, 7, "
       "9, NULL::BIGINT])",
       {{"7", "{'uid': 7, 'c': 2, 'm': 70}"},
        {"8", "{'uid': 8, 'c': 0, 'm': NULL}"},
        {"NULL", "{'uid': NULL, 'c': 0, 'm': NULL}"}}},
      // ... and a feature of the batch computed from them, which the inner query reads without
      // creating it.
      {"buyer := INPUT(BIGINT), p_user := INPUT(BIGINT#purchase), pu10 := UNSAFE_CAST(p_user AS "
       "BIGINT) * 10, base := ROW(buyer AS uid), hits := EXTEND(base WITH COUNT(*) AS c, "
       "MAX(pu10) AS m ON BASE[uid] = p_user AND pu10 < 90)",
       "buyer, hits",
       "buyer := BIND_VALUES(ARRAY[7, 8, 9, NULL::BIGINT]), NESTED p_user := "
       "BIND_VALUES(ARRAY[7, 7, 9, NULL::BIGINT])",
       {{"7", "{'uid': 7, 'c': 2, 'm': 70}"},
        {"8", "{'uid': 8, 'c': 0, 'm': NULL}"},
        {"9", "{'uid': 9, 'c': 0, 'm': NULL}"},
        {"NULL", "{'uid': NULL, 'c': 0, 'm': NULL}"}}},
      // An EXTEND ON of the request's own, under USE, whose texts name the persisted inputs by
      // their short names.
      {"buyer := INPUT(BIGINT), p_user := INPUT(BIGINT#purchase), base := ROW(buyer AS uid)",
       "buyer, hits := EXTEND(base WITH COUNT(*) AS c, MAX(UNSAFE_CAST(p_user AS BIGINT) * 10) AS "
       "m ON BASE[uid] = p_user)",
       "buyer := BIND_VALUES(ARRAY[7, 8, NULL::BIGINT]), NESTED p_user := BIND_VALUES(ARRAY[7, 7, "
       "9, NULL::BIGINT])",
       {{"7", "{'uid': 7, 'c': 2, 'm': 70}"},
        {"8", "{'uid': 8, 'c': 0, 'm': NULL}"},
        {"NULL", "{'uid': NULL, 'c': 0, 'm': NULL}"}}},
      // RELATED_EXTEND features of the request's own over persisted ones: a lookup (with and
      // without BIND TO), an aggregate and a feature computed from one, read by their short
      // names under USE.
      {"buyer := INPUT(BIGINT), user_id := INPUT(BIGINT), amount := INPUT(BIGINT), score := "
       "user_id * 10, big := SUM(amount) GROUP BY user_id, dbl := big * 2",
       "buyer, s := RELATED_EXTEND(score VIA buyer), sb := RELATED_EXTEND(score VIA buyer BIND TO "
       "user_id), b := RELATED_EXTEND(big VIA buyer), d := RELATED_EXTEND(dbl VIA buyer)",
       "buyer := BIND_VALUES(ARRAY[7, 8, 9, NULL::BIGINT]), NESTED " + purchases,
       {{"7", "70", "70", "5", "10"},
        {"8", "80", "80", "10", "20"},
        {"9", "90", "90", "NULL", "NULL"},
        {"NULL", "NULL", "NULL", "NULL", "NULL"}}},
      // RELATED ON, persisted and of the request's own over a persisted predicate: the FOR NESTED
      // binding tells the inner entity from the outer one, also for COUNT(*), which reads none.
      {"buyer := INPUT(BIGINT#users), p_user := INPUT(BIGINT#purchase), pm := UNSAFE_CAST(p_user "
       "AS BIGINT) = UNSAFE_CAST(buyer AS BIGINT), c := RELATED(COUNT(*) ON pm), cp := "
       "RELATED(COUNT(p_user) ON pm)",
       "buyer, c, cp, x := RELATED(COUNT(*) ON pm)",
       "buyer := BIND_VALUES(ARRAY[7, 8, NULL::BIGINT]), NESTED p_user := BIND_VALUES(ARRAY[7, 7, "
       "9, NULL::BIGINT])",
       {{"7", "2", "2", "2"}, {"8", "0", "0", "0"}, {"NULL", "0", "0", "0"}}},
  };
  auto rows_for = [&](const std::string& text, SqlEmitter emitter) {
    SCOPED_TRACE(text);
    const Value answer = run(text, LanguageEnum::DUCKDB, emitter);
    return rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                   answer.getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL");
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string ns = "tv.shape" + std::to_string(i);
    run("CREATE FEATURES IN " + ns + " AS SELECT " + c.definitions + ";");
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(shared::member_name(emitter));
      const std::string tail = " SELECT " + c.selected + " FOR " + c.bindings + ";";
      EXPECT_EQ(rows_for("WITH " + c.definitions + tail, emitter), c.rows);
      EXPECT_EQ(rows_for("USE " + ns + ";" + tail, emitter), c.rows);
    }
  }
}

// Features persisted in one namespace over the persisted features of another (RELATED,
// RELATED_EXTEND, EXTEND VIA and EXTEND ON, whose ON text names them qualified) are created as the
// same definitions in one namespace are, and give the rows of their inline form on both emitters.
TEST_F(FeatureDdlTest, FeaturesOverAnotherNamespacesFeaturesGiveTheirInlineRows) {
  const std::string base =
      "buyer := INPUT(BIGINT), user_id := INPUT(BIGINT), amount := INPUT(BIGINT), p_user := "
      "INPUT(BIGINT#purchase), big := SUM(amount) GROUP BY user_id, score := user_id * 10, base := "
      "ROW(buyer AS uid)";
  const std::string over =
      "rel := RELATED(@big VIA @buyer), rx := RELATED_EXTEND(@score VIA @buyer), ext := "
      "EXTEND(@base WITH @big AS b VIA uid BIND TO @user_id), hits := EXTEND(@base WITH COUNT(*) "
      "AS c ON BASE[uid] = @p_user)";
  const std::string bindings =
      " FOR @buyer := BIND_VALUES(ARRAY[7, 8, 9, NULL::BIGINT]), NESTED (@user_id, @amount) := "
      "BIND_VALUES(ARRAY[ROW(7, 5), ROW(7, NULL::BIGINT), ROW(8, 10), ROW(NULL::BIGINT, 4)]), "
      "NESTED @p_user := BIND_VALUES(ARRAY[7, 7, 9, NULL::BIGINT]);";
  auto in = [](std::string text, const std::string& prefix) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
      text.replace(at, 1, prefix);
    return text;
  };
  run("CREATE FEATURES IN tv.b AS SELECT " + base + ";");
  run("CREATE FEATURES IN tv.o AS SELECT " + in(over, "tv.b.") + ";");
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    for (const std::string& text :
         {"WITH " + base + ", " + in(over, "") + " SELECT buyer, rel, rx, ext, hits" +
              in(bindings, ""),
          "USE tv.o; SELECT tv.b.buyer, rel, rx, ext, hits" + in(bindings, "tv.b.")}) {
      SCOPED_TRACE(text);
      const Value answer = run(text, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(
          rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                  answer.getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL"),
          (Rows{{"7", "5", "70", "{'uid': 7, 'b': 5}", "{'uid': 7, 'c': 2}"},
                {"8", "10", "80", "{'uid': 8, 'b': 10}", "{'uid': 8, 'c': 0}"},
                {"9", "NULL", "90", "{'uid': 9, 'b': NULL}", "{'uid': 9, 'c': 1}"},
                {"NULL", "NULL", "NULL", "{'uid': NULL, 'b': NULL}", "{'uid': NULL, 'c': 0}"}}));
    }
  }
}

// A RELATED(COUNT(*) ON ...) whose entities are both bound at the top level cannot tell the
// aggregated entity from the outer one: refused at compile time, a RELATED of the request (over
// stored features too) by the static check of the query's anchor and a persisted one by the
// stage, on both emitters. Aggregating an input of the entity tells them apart.
TEST_F(FeatureDdlTest, ARelatedOnWithNoInnerSourceIsRefused) {
  const std::string definitions =
      "buyer := INPUT(BIGINT#users), p_user := INPUT(BIGINT#purchase), pm := UNSAFE_CAST(p_user "
      "AS BIGINT) = UNSAFE_CAST(buyer AS BIGINT), c := RELATED(COUNT(*) ON pm), cp := "
      "RELATED(COUNT(p_user) ON pm)";
  run("CREATE FEATURES IN tv.ron AS SELECT " + definitions + ";");
  const std::string crossed = " FOR CROSS buyer := BIND_VALUES(ARRAY[7, 8, NULL::BIGINT]), p_user "
                              ":= BIND_VALUES(ARRAY[7, 7, 9, NULL::BIGINT]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    for (const auto& [text, code] : std::vector<std::pair<std::string, std::string>>{
             {"USE tv.ron; SELECT buyer, c" + crossed, "RELATED-ON-INNER-SOURCE-REQUIRED"},
             {"USE tv.ron; SELECT buyer, x := RELATED(COUNT(*) ON pm)" + crossed,
              "STATIC-ANALYSIS-RELATED-ON-ANCHOR"},
             {"WITH " + definitions + " SELECT buyer, c" + crossed,
              "STATIC-ANALYSIS-RELATED-ON-ANCHOR"},
         }) {
      SCOPED_TRACE(text);
      try {
        run(text, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, code);
      }
    }
    const Value answer =
        run("USE tv.ron; SELECT buyer, cp" + crossed, LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                      answer.getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL"),
              (Rows{{"7", "2"}, {"8", "0"}, {"NULL", "0"}}));
  }
}

// The constants of a CONST block are not persisted: an EVAL_CONST that reads one is refused at
// CREATE, named or inside another definition, and nothing is written; one over literals alone is
// persisted and reads back with the rows of its inline form on both emitters.
TEST_F(FeatureDdlTest, PersistedEvalConstsReadNoConstantOfTheRequest) {
  for (const char* text :
       {"CREATE FEATURES IN tv.k AS CONST kk := 4 SELECT a := INPUT(BIGINT), d := EVAL_CONST(kk * "
        "2 AS BIGINT);",
        "CREATE FEATURES IN tv.k AS CONST kk := 4 SELECT a := INPUT(BIGINT), d := a + "
        "EVAL_CONST(kk * 2 AS BIGINT);"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(text), "PERSIST-EVAL-CONST-READS-CONSTANT");
    EXPECT_EQ(registry_rows().size(), 0u);
  }
  // A field name is no constant, and a CONST block the formulas do not read refuses nothing.
  const std::string definitions =
      "a := INPUT(BIGINT), d := a + EVAL_CONST(4 * 2 AS BIGINT), u := EVAL_CONST(UPPER('x') AS "
      "VARCHAR), r := EVAL_CONST(ROW(1 AS kx) AS ROW<kx BIGINT>)";
  run("CREATE FEATURES IN tv.k AS CONST kk := 4 SELECT " + definitions + ";");
  const std::string tail = " SELECT d, u, r FOR a := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    for (const std::string& text : {"WITH " + definitions + tail, "USE tv.k;" + tail}) {
      SCOPED_TRACE(text);
      const Value answer = run(text, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(rows_of("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" +
                        answer.getitem(Value("query_sql")).as_str() + "\n) ORDER BY ALL"),
                (Rows{{"9", "X", "{'kx': 1}"}, {"NULL", "X", "{'kx': 1}"}}));
    }
  }
}

// A persisted feature whose stored input the request leaves unbound is refused as an unbound
// input on both emitters, the same as a local one, rather than when its SQL is written.
TEST_F(FeatureDdlTest, APersistedFeaturesUnboundInputIsNamed) {
  run(kCreate);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const char* text : {"SELECT tv.shop.doubled;", "SELECT x := tv.shop.doubled + 1;"}) {
      SCOPED_TRACE(text);
      try {
        run(text, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "the request succeeded";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "NOT-VALID-FOR-EVALUATION");
        EXPECT_NE(std::string(e.what()).find("still unbound: TV.SHOP.CUSTOMER_ID."),
                  std::string::npos)
            << e.what();
      }
    }
}

// A name a creation reads that neither the batch nor the registry defines is named as missing, at
// the name as written, as a selection names it: also where an operation or a call reads it, whose
// types would otherwise be reported unknown. Nothing of the batch is written.
TEST_F(FeatureDdlTest, AMissingFeatureACreationReadsIsNamed) {
  run(kCreate);
  struct Case {
    const char* text;
    const char* missing;
    int column;
  };
  constexpr Case kCases[] = {
      {"CREATE FEATURES IN tv.shop AS SELECT y := tv.nope.z + 1;", "TV.NOPE.Z", 42},
      {"CREATE FEATURES IN tv.shop AS SELECT y := UPPER(tv.nope.z);", "TV.NOPE.Z", 48},
      {"CREATE FEATURES IN tv.shop AS SELECT y := tv.nope.z;", "TV.NOPE.Z", 42},
      {"CREATE FEATURES IN tv.shop AS SELECT y := customer_id * 2, w := y + nope;", "TV.SHOP.NOPE",
       68},
      // Inside `||` and inside a list argument, as the request's own selection names it.
      {"CREATE FEATURES IN tv.shop AS SELECT y := 'a' || nope;", "TV.SHOP.NOPE", 49},
      {"CREATE FEATURES IN tv.shop AS SELECT y := COALESCE(customer_id, nope);", "TV.SHOP.NOPE",
       64},
      {"CREATE FEATURES IN tv.shop AS SELECT y := CONCAT('a', tv.nope.z);", "TV.NOPE.Z", 54},
      {"SELECT y := 'a' || nope;", "NOPE", 19},
      {"SELECT y := COALESCE(1,\n  nope);", "NOPE", 2},
      {"SELECT w := 1 + nope, y := ARRAY(2, nope);", "NOPE", 16},
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.text);
      try {
        run(c.text, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "the request succeeded";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "REGISTRY-FEATURE-MISSING");
        EXPECT_NE(e.message.find(std::string("Feature '") + c.missing + "' is not defined"),
                  std::string::npos)
            << e.message;
        ASSERT_TRUE(e.location && !e.location->empty()) << e.what();
        const bool second_line = std::string_view(c.text).find('\n') != std::string_view::npos;
        EXPECT_EQ(e.location->front(), (datamodel::Location{second_line ? 2 : 1, c.column}));
      }
      EXPECT_EQ(registry_rows().size(), 2u);
    }
}

// Alterations and drops as the action receives the records of ALTER FEATURE and DROP FEATURE
// statements (the plural statements name their features through a SHOW request). An ALTER that
// moves a feature joins the request's transaction: under EXPLAIN it is reported and rolled back.
// A script that replaces a feature and drops what its new definition no longer reads is carried
// out: the reader of the replaced feature gives the rows of the new definition, and what it read
// through it is gone from its dependencies. A drop that a feature left as it was, or the new
// definition, still reads is refused and leaves the registry as it was.
TEST_F(FeatureDdlTest, AReplacementMayDropWhatItNoLongerReads) {
  run("CREATE FEATURES IN tv.r AS SELECT x := INPUT(BIGINT), w := INPUT(BIGINT), y := x + 1, "
      "z := y * 2, q := w * 3;");
  const Rows before = registry_rows();
  struct Refused {
    std::string script;
    std::string readers;
    int column;
  };
  // Refused where the DROP names what is still read: by a stored feature, or by a definition the
  // script writes, whether or not the definition it replaces read the name.
  const Refused refused[] = {
      {"START TRANSACTION; CREATE OR REPLACE FEATURES IN tv.r AS SELECT y := 5; DROP FEATURE "
       "tv.r.w; COMMIT;",
       "feature TV.R.Q", 85},
      {"START TRANSACTION; CREATE OR REPLACE FEATURES IN tv.r AS SELECT y := x + w; DROP "
       "FEATURES IN tv.r WHERE NAME = 'TV.R.X'; COMMIT;",
       "feature TV.R.Y", 81},
      {"START TRANSACTION; CREATE OR REPLACE FEATURES IN tv.r AS SELECT y := x + w; DROP FEATURE "
       "tv.r.x; COMMIT;",
       "feature TV.R.Y", 89},
      {"START TRANSACTION; CREATE OR REPLACE FEATURES IN tv.r AS SELECT y := q + 1, z := q; DROP "
       "FEATURE tv.r.q; COMMIT;",
       "features TV.R.Y, TV.R.Z", 97},
      // IF POSSIBLE asks for the same drop: refused alike, whoever reads the name.
      {"START TRANSACTION; CREATE OR REPLACE FEATURES IN tv.r AS SELECT y := x + w; DROP "
       "FEATURES IF POSSIBLE tv.r.x; COMMIT;",
       "feature TV.R.Y", 81},
      {"START TRANSACTION; CREATE OR REPLACE FEATURES IN tv.r AS SELECT y := 5; DROP FEATURES "
       "IF POSSIBLE tv.r.w; COMMIT;",
       "feature TV.R.Q", 77},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.script);
    const shared::UserException e = refusal_of(r.script);
    EXPECT_EQ(e.code, "DROP-FEATURE-DEPENDENCY");
    EXPECT_EQ(e.message, "Drop all dependent " + r.readers + " before dropping this feature.");
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front(), (datamodel::Location{1, r.column}));
    EXPECT_EQ(registry_rows(), before);
  }
  EXPECT_EQ(rows_of(run("START TRANSACTION; CREATE OR REPLACE FEATURES IN tv.r AS SELECT y := w "
                        "+ 1; DROP FEATURE tv.r.x; COMMIT;")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"TV.R.Y", "REPLACED", "Feature was replaced"},
                  {"TV.R.X", "DELETED", "Feature successfully deleted"}}));
  EXPECT_FALSE(store_->is_feature("TV.R.X"));
  EXPECT_EQ(store_->get_downstream_of("TV.R.W"),
            (std::vector<std::string>{"TV.R.Y", "TV.R.Z", "TV.R.Q"}));
  expect_rows_on_every_engine(
      {{"SELECT tv.r.w, tv.r.y, tv.r.z FOR tv.r.w := BIND_VALUES(ARRAY(4, NULL::BIGINT));",
        {{"4", "5", "10"}, {"NULL", "NULL", "NULL"}}}},
      {"default", "none", "flat_collapsed_opt"});
}

// A SELECT statement of a script reads the registry as the statements before it leave it: after a
// DROP the feature is missing where the selection names it, before a CREATE the new feature is
// not there yet; a SELECT before the DROP still reads the stored feature. A refused script leaves
// the registry as it was.
TEST_F(FeatureDdlTest, AScriptsSelectionSeesTheRegistryAsTheStatementsBeforeItLeaveIt) {
  run("CREATE FEATURES IN tv.o AS SELECT a := INPUT(BIGINT), b := a + 1, c := b * 10;");
  const Rows before = registry_rows();
  struct Refused {
    std::string script;
    std::string missing;
    int column;
  };
  const Refused refused[] = {
      {"START TRANSACTION; DROP FEATURES tv.o.c; SELECT tv.o.c FOR tv.o.a := BIND_VALUES(ARRAY(1, "
       "NULL::BIGINT)); COMMIT;",
       "TV.O.C", 48},
      // Read through a definition of the selection, on a later one of two selections.
      {"START TRANSACTION; SELECT tv.o.b FOR tv.o.a := BIND_VALUE(1); DROP FEATURES tv.o.c; "
       "SELECT y := tv.o.c + 1 FOR tv.o.a := BIND_VALUE(1); COMMIT;",
       "TV.O.C", 96},
      // Created only after the selection that reads it.
      {"START TRANSACTION; SELECT tv.o.d FOR tv.o.a := BIND_VALUE(1); CREATE FEATURES IN tv.o AS "
       "SELECT d := a * 2; COMMIT;",
       "TV.O.D", 26},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.script);
    const shared::UserException e = refusal_of(r.script);
    EXPECT_EQ(e.code, "REGISTRY-FEATURE-MISSING");
    EXPECT_TRUE(e.message.starts_with("Feature '" + r.missing + "' is not defined in this query"))
        << e.message;
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front(), (datamodel::Location{1, r.column}));
    EXPECT_EQ(registry_rows(), before);
  }
  // Selected before its drop, on both emitters: the stored feature's rows, NULL row included.
  for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(static_cast<int>(emitter));
    run("CREATE OR REPLACE FEATURES IN tv.o AS SELECT c := b * 10;");
    const Value answer = run("START TRANSACTION; SELECT tv.o.c FOR tv.o.a := BIND_VALUES(ARRAY(1, "
                             "NULL::BIGINT)); DROP FEATURES tv.o.c; COMMIT;",
                             LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()), (Rows{{"20"}, {"NULL"}}));
    EXPECT_FALSE(store_->is_feature("TV.O.C"));
  }
  // Dropped and written again before the selection: the new definition answers.
  (void)run("START TRANSACTION; DROP FEATURES tv.o.b; CREATE FEATURES IN tv.o AS SELECT b := a "
            "+ 5; SELECT tv.o.b FOR tv.o.a := BIND_VALUES(ARRAY(1, NULL::BIGINT)); COMMIT;");
  EXPECT_EQ(registry_rows().size(), 2u);
  expect_rows_on_every_engine(
      {{"SELECT tv.o.b FOR tv.o.a := BIND_VALUES(ARRAY(1, NULL::BIGINT));", {{"6"}, {"NULL"}}}},
      {"default", "none"});
  // A star selection after a drop lists what the drop leaves.
  run("CREATE FEATURES IN tv.o AS SELECT c := b * 10;");
  const Value starred =
      run("START TRANSACTION; DROP FEATURES tv.o.c; SELECT *(FEATURES IN tv.o WHERE FUNCTION != "
          "'INPUT') FOR tv.o.a := BIND_VALUES(ARRAY(1, NULL::BIGINT)); COMMIT;");
  EXPECT_EQ(rows_of(starred.getitem(Value("query_sql")).as_str()), (Rows{{"6"}, {"NULL"}}));
  EXPECT_FALSE(store_->is_feature("TV.O.C"));
}

// The registry drops before it creates, so a drop written after the creation of the same feature
// would leave the feature stored: it is refused at the DROP, by name or by a selection, and the
// registry stays as it was; written before the creation, it is carried out.
TEST_F(FeatureDdlTest, ADropAfterTheCreationOfItsFeatureIsRefused) {
  run("CREATE FEATURES IN tv.d AS SELECT a := INPUT(BIGINT), b := a + 1;");
  const Rows before = registry_rows();
  for (const auto& [script, column] :
       {std::pair{"START TRANSACTION; CREATE OR REPLACE FEATURES IN tv.d AS SELECT b := a * 10; "
                  "DROP FEATURES tv.d.b; COMMIT;",
                  82},
        std::pair{"START TRANSACTION; CREATE OR REPLACE FEATURES IN tv.d AS SELECT b := a * 10; "
                  "DROP FEATURES IN tv.d WHERE NAME = 'TV.D.B'; COMMIT;",
                  82}}) {
    SCOPED_TRACE(script);
    const shared::UserException e = refusal_of(script);
    EXPECT_EQ(e.code, "DROP-FEATURES-AFTER-CREATE");
    EXPECT_TRUE(e.message.starts_with("Feature 'TV.D.B' is created by an earlier statement"))
        << e.message;
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front(), (datamodel::Location{1, column}));
    EXPECT_EQ(registry_rows(), before);
  }
  // A selection by namespace lists the registry, which holds no feature the script creates: a
  // new feature in the namespace (or below it, for FROM) is refused alike; one deeper than the
  // IN level is not dropped, and the drop carries out what it lists.
  for (const char* drop :
       {"DROP FEATURES IN tv.d;", "DROP FEATURES FROM tv;", "DROP FEATURES IN tv UP TO LEVEL 2;"}) {
    const std::string script = std::string("START TRANSACTION; CREATE FEATURES IN tv.d AS SELECT "
                                           "c := a * 3; ") +
                               drop + " COMMIT;";
    SCOPED_TRACE(script);
    const shared::UserException e = refusal_of(script);
    EXPECT_EQ(e.code, "DROP-FEATURES-AFTER-CREATE");
    EXPECT_TRUE(e.message.starts_with("Feature 'TV.D.C' is created by an earlier statement"))
        << e.message;
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front(), (datamodel::Location{1, 70}));
    EXPECT_EQ(registry_rows(), before);
  }
  run("CREATE FEATURES IN tv.dn AS SELECT k := INPUT(BIGINT);");
  EXPECT_EQ(rows_of(run("START TRANSACTION; CREATE FEATURES IN tv.dn.deep AS SELECT m := 1; DROP "
                        "FEATURES IN tv.dn; COMMIT;")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"TV.DN.DEEP.M", "CREATED", "Feature created as not exists"},
                  {"TV.DN.K", "DELETED", "Feature successfully deleted"}}));
  EXPECT_TRUE(store_->is_feature("TV.DN.DEEP.M"));
  run("DROP FEATURES tv.dn.deep.m;");
  EXPECT_EQ(registry_rows(), before);
  EXPECT_EQ(rows_of(run("START TRANSACTION; DROP FEATURES tv.d.b; CREATE FEATURES IN tv.d AS "
                        "SELECT b := a * 10; COMMIT;")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"TV.D.B", "CREATED", "Feature created as not exists"}}));
  expect_rows_on_every_engine(
      {{"SELECT tv.d.b FOR tv.d.a := BIND_VALUES(ARRAY(2, NULL::BIGINT));", {{"20"}, {"NULL"}}}});
}

// The registry alters before it drops, so an alteration written after the drop of its feature
// was carried out and then dropped, told as done. A script reads in its written order: an ALTER
// that names a feature an earlier DROP drops, or whose selection finds only such features, is
// refused at the ALTER and nothing is written; a selection that finds others alters those, and
// IF EXISTS skips the dropped one.
TEST_F(FeatureDdlTest, AnAlterAfterTheDropOfItsFeatureIsRefusedOrFindsTheRest) {
  run("CREATE FEATURES IN tv.ad AS SELECT k := INPUT(BIGINT), m := k + 1;");
  const Rows before = registry_rows();
  for (const auto& [script, name, column] : {
           std::tuple{"START TRANSACTION; DROP FEATURES tv.ad.m; ALTER FEATURES tv.ad.m SET "
                      "description = 'x'; COMMIT;",
                      "TV.AD.M", 57},
           std::tuple{"START TRANSACTION; DROP FEATURES tv.ad.m; ALTER FEATURE tv.ad.m SET "
                      "description = 'x'; COMMIT;",
                      "TV.AD.M", 56},
           std::tuple{"START TRANSACTION; DROP FEATURES tv.ad.m; ALTER FEATURES tv.ad.k, tv.ad.m "
                      "SET description = 'x'; COMMIT;",
                      "TV.AD.M", 66},
           std::tuple{"START TRANSACTION; USE tv.ad; DROP FEATURE m; ALTER FEATURES m SET "
                      "description = 'x'; COMMIT;",
                      "TV.AD.M", 61},
           std::tuple{"START TRANSACTION; DROP FEATURES tv.ad.m; ALTER FEATURES IN tv.ad WHERE "
                      "NAME = 'TV.AD.M' SET description = 'x'; COMMIT;",
                      "TV.AD.M", 48},
       }) {
    SCOPED_TRACE(script);
    const shared::UserException e = refusal_of(script);
    EXPECT_EQ(e.code, "ALTER-FEATURES-AFTER-DROP");
    EXPECT_TRUE(e.message.starts_with(std::string("Feature '") + name +
                                      "' is dropped by an earlier statement"))
        << e.message;
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front(), (datamodel::Location{1, column}));
    EXPECT_EQ(registry_rows(), before);
    EXPECT_EQ(store_->get_feature("TV.AD.K")->description, std::nullopt);
  }
  // Written before the drop, or selecting what the drop leaves, the alteration is carried out.
  for (const char* script :
       {"START TRANSACTION; DROP FEATURES tv.ad.m; ALTER FEATURES IN tv.ad SET description = 'x'; "
        "COMMIT;",
        "START TRANSACTION; DROP FEATURES tv.ad.m; ALTER FEATURES IF EXISTS tv.ad.m, tv.ad.k SET "
        "description = 'x'; COMMIT;",
        "START TRANSACTION; ALTER FEATURES tv.ad.k, tv.ad.m SET description = 'x'; DROP FEATURES "
        "tv.ad.m; COMMIT;"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(rows_of(run(script).getitem(Value("query_sql")).as_str()),
              (Rows{{"TV.AD.K", "ALTERED", "Feature successfully altered"},
                    {"TV.AD.M", "DELETED", "Feature successfully deleted"}}));
    EXPECT_FALSE(store_->is_feature("TV.AD.M"));
    EXPECT_EQ(store_->get_feature("TV.AD.K")->description, std::optional<std::string>("x"));
    start_empty_registry();
    run("CREATE FEATURES IN tv.ad AS SELECT k := INPUT(BIGINT), m := k + 1;");
  }
}

// A CONST read as a feature by a definition to store is refused as a constant, with or without
// the namespace IN gives the names the definitions read, and nothing is stored; injected, its
// value is stored in the formula.
TEST_F(FeatureDdlTest, AConstantReadAsAFeatureIsNotStored) {
  for (const auto& [text, column] :
       {std::pair{"CONST k := 5 CREATE FEATURES IN tv.k AS SELECT x := k + 1;", 52},
        std::pair{"CREATE FEATURES IN tv.k AS CONST k := 5 SELECT x := k + 1;", 52},
        std::pair{"CONST k := 5 CREATE FEATURES AS SELECT x := k + 1;", 44}}) {
    SCOPED_TRACE(text);
    const shared::UserException e = refusal_of(text);
    EXPECT_EQ(e.code, "CONST-USED-AS-FEATURE");
    EXPECT_TRUE(e.message.starts_with("CONST 'k' is a compile-time constant")) << e.message;
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front(), (datamodel::Location{1, column}));
    EXPECT_TRUE(registry_rows().empty());
  }
  run("CREATE FEATURES IN tv.k AS CONST k := 5 SELECT a := INPUT(BIGINT), x := a + "
      "@eval_as_literal(k);");
  expect_rows_on_every_engine(
      {{"SELECT tv.k.x FOR tv.k.a := BIND_VALUES(ARRAY(1, NULL::BIGINT));", {{"6"}, {"NULL"}}}});
}

// A script that fails after its drops and alterations were written leaves the registry as it was
// for the requests after it on the same store: the next request's commit keeps only its own.
TEST_F(FeatureDdlTest, AFailedScriptLeavesNothingForTheNextCommit) {
  run(kCreate);
  run("CREATE FEATURES IN tv.old AS SELECT o := 1, p := 2;");
  const Rows before = registry_rows();
  for (const char* script :
       {"START TRANSACTION; DROP FEATURE tv.old.o; ALTER FEATURE tv.old.p SET description = 'd'; "
        "CREATE FEATURES IN tv.t AS SELECT x := INPUT(BIGINT), y := x * 2, "
        "v := VARIANT(y REPLACING x WITH 'q'); COMMIT;",
        "START TRANSACTION; DROP FEATURE tv.old.o; CREATE FEATURES IN tv.t AS SELECT "
        "c := tv.old.o + 1; COMMIT;",
        // Refused at a statement that answers after the changes: they are not kept either.
        "START TRANSACTION; DROP FEATURE tv.old.o; DESCRIBE tv.old.o; COMMIT;",
        "START TRANSACTION; ALTER FEATURE tv.old.p SET description = 'd'; SHOW CREATE FEATURES "
        "tv.old.p, tv.gone.x; COMMIT;",
        "START TRANSACTION; DROP FEATURE tv.old.o; DESCRIBE (FIELDS (nope)) tv.old.p; COMMIT;",
        "START TRANSACTION; DROP FEATURE tv.old.o; SHOW FEATURES WHERE nope = 1; COMMIT;",
        "START TRANSACTION; ALTER FEATURE tv.old.p SET description = 'd'; SHOW FUNCTIONS ORDER "
        "BY nope; COMMIT;",
        "START TRANSACTION; DROP FEATURE tv.old.o; SHOW FEATURES IN tv.old WHERE NAME = 1; "
        "COMMIT;"}) {
    SCOPED_TRACE(script);
    (void)refusal_of(script);
    run("CREATE FEATURES IN tv.next AS SELECT n := 3;");
    run("DROP FEATURE tv.next.n;");
    EXPECT_EQ(registry_rows(), before);
    EXPECT_EQ(store_->get_feature("TV.OLD.P")->description, std::nullopt);
  }
}

// A SHOW answers after the script's registry changes are committed, yet lists the registry as
// the statements before it leave it: written before a creation it lists no new feature, written
// after a drop it lists no dropped one; its answer keeps its place after the changes' rows. One
// refused before a creation keeps none of the script's changes.
TEST_F(FeatureDdlTest, AShowOfAScriptListsTheRegistryTheStatementsBeforeItLeave) {
  run("CREATE FEATURES IN tv.sh AS SELECT a := 1;");
  const std::string show = "SHOW FEATURES (COLUMNS (NAME, FORMULA)) IN tv.sh ORDER BY NAME;";
  EXPECT_EQ(rows_of(run("START TRANSACTION; " + show +
                        " CREATE FEATURES IN tv.sh AS SELECT b := a + 1; COMMIT;")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"TV.SH.A", "1"}}));
  EXPECT_TRUE(store_->is_feature("TV.SH.B"));
  EXPECT_EQ(rows_of(run("START TRANSACTION; CREATE FEATURES IN tv.sh AS SELECT c := 3; " + show +
                        " COMMIT;")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"TV.SH.A", "1"}, {"TV.SH.B", "TV.SH.A + 1"}, {"TV.SH.C", "3"}}));
  EXPECT_EQ(rows_of(run("START TRANSACTION; DROP FEATURES tv.sh.c; " + show + " COMMIT;")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"TV.SH.A", "1"}, {"TV.SH.B", "TV.SH.A + 1"}}));
  const Rows before = registry_rows();
  (void)refusal_of("START TRANSACTION; SHOW FEATURES WHERE nope = 1; CREATE FEATURES IN tv.sh AS "
                   "SELECT d := 4; COMMIT;");
  EXPECT_EQ(registry_rows(), before);
}

TEST_F(FeatureDdlTest, AlterationsAndDropsShareTheRequestsTransaction) {
  run(kCreate);
  auto request = [&](bool explain, std::vector<Value> records) {
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    auto registry_scope = shared::registry_store_scope(Value(store_));
    std::vector<parser::AntlrAction> actions;
    for (auto& r : records)
      actions.emplace_back(r);
    translator::GetFeatureDetailsFromAntlrActionsOutput details;
    details.local_features = std::make_shared<datamodel::LocalFeatures>();
    actions::feature_ddl(parser::AntlrActions(std::move(actions)), Value::dict(), explain,
                         LanguageEnum::DUCKDB, details);
    return rows_of(
        shared::get_output_data().getitem(Value("default")).getitem(Value("query_sql")).as_str());
  };
  auto move_first =
      Value::dict({{Value("action_type"), shared::to_value(shared::QuelmActionType::ALTER_FEATURE)},
                   {Value("feature"), Value("TV.SHOP.DOUBLED")},
                   {Value("if_exists"), Value(false)},
                   {Value("alterations"), Value::dict()},
                   {Value("positions"), Value::list({Value::list({Value("FIRST")})})}});
  auto position = [&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2((dir_ / "registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT position FROM features WHERE name = 'TV.SHOP.DOUBLED'", -1, &st,
                       nullptr);
    std::string out = "none";
    if (sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_type(st, 0) == SQLITE_NULL
                ? "NULL"
                : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  };
  EXPECT_EQ(request(true, {move_first}), (Rows{{"TV.SHOP.DOUBLED", "NEW_POSITION", "1"}}));
  EXPECT_EQ(position(), "NULL") << "EXPLAIN leaves the registry as it was";
  EXPECT_EQ(request(false, {move_first}), (Rows{{"TV.SHOP.DOUBLED", "NEW_POSITION", "1"}}));
  EXPECT_EQ(position(), "1.0");

  // Altered and dropped in one request: one row, the drop's.
  auto drop =
      Value::dict({{Value("action_type"), shared::to_value(shared::QuelmActionType::DROP_FEATURE)},
                   {Value("feature"), Value("TV.SHOP.DOUBLED")},
                   {Value("if_exists"), Value(false)},
                   {Value("if_possible"), Value(false)}});
  EXPECT_EQ(request(false, {move_first, drop}),
            (Rows{{"TV.SHOP.DOUBLED", "DELETED", "Feature successfully deleted"}}));
  EXPECT_EQ(position(), "none");
  EXPECT_EQ(registry_rows().size(), 1u);
}

// Each ALTER and DROP FEATURES of a script acts on the features its own selection finds, not on
// those of the script's first selection: a second DROP that finds nothing fails the script.
TEST_F(FeatureDdlTest, EachSelectionOfAScriptFindsItsOwnFeatures) {
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    start_empty_registry();
    run("CREATE FEATURES IN tv.z AS SELECT p := 1, q := 2, r := 3, s := 4;");
    auto described = [&] {
      return rows_of(run("SHOW FEATURES (COLUMNS (NAME, DESCRIPTION)) IN tv.z ORDER BY NAME;")
                         .getitem(Value("query_sql"))
                         .as_str());
    };
    const Value changed = run("START TRANSACTION; ALTER FEATURES WHERE name = 'TV.Z.P' SET "
                              "description = 'of p'; ALTER FEATURES WHERE name = 'TV.Z.Q' SET "
                              "description = 'of q'; DROP FEATURES WHERE name = 'TV.Z.R'; COMMIT;",
                              LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(rows_of(changed.getitem(Value("query_sql")).as_str()),
              (Rows{{"TV.Z.P", "ALTERED", "Feature successfully altered"},
                    {"TV.Z.Q", "ALTERED", "Feature successfully altered"},
                    {"TV.Z.R", "DELETED", "Feature successfully deleted"}}));
    EXPECT_EQ(described(), (Rows{{"TV.Z.P", "of p"}, {"TV.Z.Q", "of q"}, {"TV.Z.S", "NULL"}}));
    try {
      run("START TRANSACTION; DROP FEATURES WHERE name = 'TV.Z.P'; DROP FEATURES WHERE name = "
          "'TV.Z.NONE'; COMMIT;",
          LanguageEnum::DUCKDB, emitter);
      ADD_FAILURE() << "a DROP that finds nothing fails the script";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "DROP-FEATURES-EXPRESSION-EMPTY");
      EXPECT_EQ(e.message, "No features found in expression: *(FEATURES WHERE NAME = 'TV.Z.NONE')");
    }
    EXPECT_EQ(described().size(), 3u) << "nothing of the failed script is dropped";
    const Value dropped = run("START TRANSACTION; DROP FEATURES WHERE name = 'TV.Z.P'; DROP "
                              "FEATURES WHERE name = 'TV.Z.S'; COMMIT;",
                              LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(rows_of(dropped.getitem(Value("query_sql")).as_str()),
              (Rows{{"TV.Z.P", "DELETED", "Feature successfully deleted"},
                    {"TV.Z.S", "DELETED", "Feature successfully deleted"}}));
    EXPECT_EQ(described(), (Rows{{"TV.Z.Q", "of q"}}));
  }
}

// ALTER FEATURE names one feature: a name that the registry lacks is an error at the name (a
// warning-free skip with IF EXISTS), while a selection that matches nothing alters nothing.
TEST_F(FeatureDdlTest, AlteringOneFeatureThatDoesNotExistFailsAtItsName) {
  run(kCreate);
  // The answer rows; none when the request answers with nothing.
  auto rows = [&](const std::string& text) {
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    auto registry_scope = shared::registry_store_scope(Value(store_));
    shared::cv_user_context.assign(
        std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"u", "p", Value::dict()}));
    QueryRequest request;
    request.query = text;
    request.language = LanguageEnum::DUCKDB;
    request.emitter = SqlEmitter::JINJA;
    request.reference = "default";
    const Value data = query_tv_helper(request).getitem(Value("data"));
    const Value* answer = data.as_dict().find(Value("default"));
    const Value* sql = answer ? answer->as_dict().find(Value("query_sql")) : nullptr;
    return sql ? rows_of(sql->as_str()) : Rows{};
  };
  struct Failure {
    std::string text;
    std::int64_t line, column;
  };
  const Failure failures[] = {
      {"ALTER FEATURE tv.nothere SET status = 'PROD';", 1, 14},
      // A move alone, or beside an alteration, moves nothing that is not there.
      {"ALTER FEATURE tv.nothere SET POSITION FIRST;", 1, 14},
      {"ALTER FEATURE tv.shop.nothere SET description = 'x', POSITION AFTER tv.shop.doubled;", 1,
       14},
      // The first statement's feature exists; the error points at the second one's name.
      {"START TRANSACTION;\nALTER FEATURE tv.shop.doubled SET description = 'd';\nALTER FEATURE\n"
       "   tv.gone SET description = 'x';\nCOMMIT;",
       4, 3},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.text);
    try {
      run(f.text);
      ADD_FAILURE() << "the request succeeded";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "ALTER-FEATURES-NOT-FOUND");
      ASSERT_TRUE(e.location && !e.location->empty());
      EXPECT_EQ(e.location->front(), (datamodel::Location{f.line, f.column}));
    }
  }
  EXPECT_EQ(rows("ALTER FEATURE IF EXISTS tv.nothere SET status = 'PROD';"),
            (Rows{{"TV.NOTHERE", "SKIPPED", "Feature skipped as not exists"}}));
  EXPECT_EQ(rows("ALTER FEATURE tv.shop.doubled SET description = 'd';"),
            (Rows{{"TV.SHOP.DOUBLED", "ALTERED", "Feature successfully altered"}}));
  // Selections: nothing matches, nothing is altered and nothing fails, but a warning says so.
  for (const char* text : {"ALTER FEATURES IN tv.nowhere SET status = 'PROD';",
                           "ALTER FEATURE tv.nothere, tv.gone SET status = 'PROD';",
                           "ALTER FEATURES tv.nothere SET status = 'PROD';"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rows(text), Rows{});
    const Value warnings = run(text).getitem(Value("warnings"));
    ASSERT_EQ(warnings.len(), 1u) << warnings.repr();
    EXPECT_EQ(warnings.items()[0].getitem(Value("code")), Value("ALTER-FEATURES-EXPRESSION-EMPTY"));
    EXPECT_TRUE(warnings.items()[0]
                    .getitem(Value("message"))
                    .as_str()
                    .starts_with("No features found in expression: *(FEATURE"));
  }
  // A status is one of the feature statuses, in any case: another text would leave the stored
  // feature unreadable, so the alteration is refused with its reason where the statement names
  // the feature, and the feature keeps what it had.
  const std::string read_back = "SELECT tv.shop.doubled FOR tv.shop.customer_id := "
                                "BIND_VALUES(ARRAY[4, NULL::BIGINT]);";
  struct Refused {
    const char* text;
    const char* code;
    const char* message;
    int column;
  };
  const Refused refused[] = {
      {"ALTER FEATURE tv.shop.doubled SET status = 'PROD';", "INVALID-FEATURE-STATUS",
       "Status 'PROD' of feature 'TV.SHOP.DOUBLED' is not a feature status. Valid statuses are: "
       "TMP, DEV, BETA, ACTIVE, DEPRECATED, HARD_DEPRECATED.",
       14},
      // The move beside a refused alteration is not made either.
      {"ALTER FEATURE tv.shop.doubled SET status = 'PROD', POSITION FIRST;",
       "INVALID-FEATURE-STATUS",
       "Status 'PROD' of feature 'TV.SHOP.DOUBLED' is not a feature status. Valid statuses are: "
       "TMP, DEV, BETA, ACTIVE, DEPRECATED, HARD_DEPRECATED.",
       14},
      {"ALTER FEATURES IN tv.shop SET owner = 'me';", "INVALID-FEATURE-PROPERTY",
       "Property 'owner' cannot be altered. Valid properties are: description, status.", 6},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.text);
    const shared::UserException e = refusal_of(r.text);
    EXPECT_EQ(e.code, r.code);
    EXPECT_EQ(e.message, r.message);
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front(), (datamodel::Location{1, r.column}));
  }
  EXPECT_EQ(rows(read_back), (Rows{{"8"}, {"NULL"}}));
  EXPECT_EQ(rows("ALTER FEATURE tv.shop.doubled SET status = 'beta';"),
            (Rows{{"TV.SHOP.DOUBLED", "ALTERED", "Feature successfully altered"}}));
  EXPECT_EQ(rows(read_back), (Rows{{"8"}, {"NULL"}}));
  // Placed first in a namespace that holds no position yet: the failed move took no place.
  EXPECT_EQ(rows("ALTER FEATURE tv.shop.doubled SET POSITION FIRST;"),
            (Rows{{"TV.SHOP.DOUBLED", "NEW_POSITION", "1"}}));
  EXPECT_EQ(store_->get_feature("TV.SHOP.DOUBLED")->status, shared::FeatureStatusEnum::BETA);
}

// A transaction whose alteration cannot be stored is refused whole: the features it creates and
// drops beside it are not written either.
TEST_F(FeatureDdlTest, ATransactionWithARefusedAlterationWritesNothing) {
  run(kCreate);
  run("CREATE FEATURES IN tv.old AS SELECT o := 1;");
  const Rows before = registry_rows();
  for (const char* alter : {"ALTER FEATURE tv.shop.doubled SET status = 'PROD';",
                            "ALTER FEATURES IN tv.shop SET colour = 'red';",
                            "ALTER FEATURE tv.shop.doubled SET description = 'd', owner = 'me';"}) {
    const std::string text = std::string("START TRANSACTION;\n") +
                             "CREATE FEATURES IN tv.more AS SELECT m := tv.shop.doubled + 1;\n" +
                             "DROP FEATURE tv.old.o;\n" + alter + "\nCOMMIT;";
    SCOPED_TRACE(text);
    const shared::UserException e = refusal_of(text);
    EXPECT_TRUE(e.code == "INVALID-FEATURE-STATUS" || e.code == "INVALID-FEATURE-PROPERTY")
        << e.code;
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front().line, 4);
    EXPECT_EQ(registry_rows(), before);
  }
  EXPECT_EQ(store_->get_feature("TV.SHOP.DOUBLED")->description, std::nullopt);
}

// The registry alters before it creates: altering a feature in the request that creates it is
// refused at the altered name, IF EXISTS or not, and nothing of the request is written; so is an
// alteration written after the replacement of a stored feature, which the replacement would undo.
TEST_F(FeatureDdlTest, AlteringAFeatureTheRequestCreatesIsRefusedAtItsName) {
  for (const char* alter : {"ALTER FEATURE", "ALTER FEATURE IF EXISTS"}) {
    const std::string text = std::string("START TRANSACTION;\n") + kCreate + "\n" + alter +
                             " tv.shop.doubled SET description = 'd';\nCOMMIT;";
    SCOPED_TRACE(text);
    try {
      run(text);
      ADD_FAILURE() << "the request succeeded";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "ALTER-FEATURES-CREATED-IN-SAME-REQUEST");
      ASSERT_TRUE(e.location && !e.location->empty());
      EXPECT_EQ(e.location->front(),
                (datamodel::Location{3, static_cast<std::int64_t>(std::string(alter).size()) + 1}));
    }
    EXPECT_EQ(registry_rows(), Rows{});
  }
  // Once stored, a later request alters it. A replacement would undo an alteration written
  // after it, by name or by a selection: refused alike, and the stored feature stays as it was.
  run(kCreate);
  const Rows stored = registry_rows();
  for (const auto& [alter, column] : {std::pair{"ALTER FEATURE tv.shop.doubled", 14},
                                      std::pair{"ALTER FEATURES tv.shop.doubled", 6}}) {
    const std::string text =
        std::string("START TRANSACTION;\nCREATE OR REPLACE FEATURES IN tv.shop AS ") +
        "SELECT doubled := customer_id * 3;\n" + alter + " SET description = 'd';\nCOMMIT;";
    SCOPED_TRACE(text);
    const shared::UserException e = refusal_of(text);
    EXPECT_EQ(e.code, "ALTER-FEATURES-CREATED-IN-SAME-REQUEST");
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front(), (datamodel::Location{3, column}));
    EXPECT_EQ(registry_rows(), stored);
  }
  // Written before the replacement, the alteration is carried out first and then overwritten by
  // the replacement's definition, which the answer told only as REPLACED: refused alike.
  for (const auto& [alter, column] : {std::pair{"ALTER FEATURE tv.shop.doubled", 14},
                                      std::pair{"ALTER FEATURES tv.shop.doubled", 6}}) {
    const std::string text = std::string("START TRANSACTION;\n") + alter +
                             " SET description = 'd';\nCREATE OR REPLACE FEATURES IN tv.shop AS "
                             "SELECT doubled := customer_id * 3;\nCOMMIT;";
    SCOPED_TRACE(text);
    const shared::UserException e = refusal_of(text);
    EXPECT_EQ(e.code, "ALTER-FEATURES-CREATED-IN-SAME-REQUEST");
    EXPECT_NE(e.message.find("in the request that replaces it"), std::string::npos) << e.message;
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front(), (datamodel::Location{2, column}));
    EXPECT_EQ(registry_rows(), stored);
  }
  const Value altered = run("ALTER FEATURE tv.shop.doubled SET description = 'd';");
  EXPECT_EQ(rows_of(altered.getitem(Value("query_sql")).as_str()),
            (Rows{{"TV.SHOP.DOUBLED", "ALTERED", "Feature successfully altered"}}));
}

// Each CREATE FEATURES of a script stores its features in its own IN namespace; a bare name of a
// later statement stands for what an earlier statement defined. A later request selects them on
// both emitters.
TEST_F(FeatureDdlTest, EachStatementOfAScriptCreatesInItsOwnNamespace) {
  struct Case {
    std::string script;
    Rows outcomes; // name and status
    Rows stored;   // name, formula and dependencies
  };
  const Case kCases[] = {
      {"START TRANSACTION; CREATE FEATURES IN tv.m AS SELECT a := INPUT(BIGINT), b := a * 2; "
       "CREATE FEATURES IN tv.n AS SELECT q1 := 1; COMMIT;",
       {{"TV.M.A", "CREATED"}, {"TV.M.B", "CREATED"}, {"TV.N.Q1", "CREATED"}},
       {{"TV.M.A", "INPUT(BIGINT)", "{}"},
        {"TV.M.B", "TV.M.A * 2", "{\"TV.M.A\": 1}"},
        {"TV.N.Q1", "1", "{}"}}},
      {"START TRANSACTION; CREATE FEATURES IN tv.m AS SELECT a := 1, b := a * 2; "
       "CREATE FEATURES IN tv.n AS SELECT q1 := 1; COMMIT;",
       {{"TV.M.A", "CREATED"}, {"TV.M.B", "CREATED"}, {"TV.N.Q1", "CREATED"}},
       {{"TV.M.A", "1", "{}"},
        {"TV.M.B", "TV.M.A * 2", "{\"TV.M.A\": 1}"},
        {"TV.N.Q1", "1", "{}"}}},
      {"START TRANSACTION; CREATE FEATURES IN tv.m AS SELECT a := INPUT(BIGINT); "
       "CREATE FEATURES IN tv.n AS SELECT b := a * 2, q1 := b + 1; COMMIT;",
       {{"TV.M.A", "CREATED"}, {"TV.N.B", "CREATED"}, {"TV.N.Q1", "CREATED"}},
       {{"TV.M.A", "INPUT(BIGINT)", "{}"},
        {"TV.N.B", "TV.M.A * 2", "{\"TV.M.A\": 1}"},
        {"TV.N.Q1", "TV.N.B + 1", "{\"TV.N.B\": 1, \"TV.M.A\": 2}"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.script);
    std::filesystem::remove(dir_ / "registry.db");
    store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "registry.db");
    Rows outcomes;
    for (const auto& row : rows_of(run(c.script).getitem(Value("query_sql")).as_str()))
      outcomes.push_back({row.at(0), row.at(1)});
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(registry_rows(), c.stored);
  }
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    const Value answer = run("SELECT tv.n.q1 FOR tv.m.a := BIND_VALUES(ARRAY[1, 3]);",
                             LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()), (Rows{{"3"}, {"7"}}));
  }
}

// A selection after a CREATE FEATURES in a script of several selections reads what the CREATE
// defines, and the CREATE is made once, by the script: each selection answers with its rows, on
// both emitters, and the registry holds each feature once.
TEST_F(FeatureDdlTest, ASelectionAfterACreateInAScriptReadsItsDefinitions) {
  const std::string script =
      "START TRANSACTION; SELECT d := 4; CREATE FEATURES IN tv.w AS SELECT k := INPUT(BIGINT), "
      "j := k * 2; CREATE FEATURE tv.w.one AS 1 + 1; SELECT tv.w.j, tv.w.one FOR tv.w.k := "
      "BIND_VALUES(ARRAY[3, NULL::BIGINT]); COMMIT;";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    start_empty_registry();
    const Value answer = run(script, LanguageEnum::DUCKDB, emitter);
    // The answers in the order they were recorded: "query_sql", then that key with a suffix.
    std::vector<Rows> answers;
    const auto entries = answer.as_dict().entries();
    for (const auto& [key, sql] : entries)
      if (key.is_str() && (key.as_str() == "query_sql" || key.as_str().starts_with("query_sql_")))
        answers.push_back(rows_of(sql.as_str()));
    EXPECT_EQ(answers,
              (std::vector<Rows>{{{"4"}},
                                 {{"6", "2"}, {"NULL", "2"}},
                                 {{"TV.W.K", "CREATED", "Feature created as not exists"},
                                  {"TV.W.J", "CREATED", "Feature created as not exists"},
                                  {"TV.W.ONE", "CREATED", "Feature created as not exists"}}}));
    EXPECT_EQ(registry_rows(), (Rows{{"TV.W.J", "TV.W.K * 2", "{\"TV.W.K\": 1}"},
                                     {"TV.W.K", "INPUT(BIGINT)", "{}"},
                                     {"TV.W.ONE", "1 + 1", "{}"}}));
  }
}

// A CONST block written before the statement it serves, CREATE FEATURES alone or a transaction,
// folds its constants into the stored definitions; what follows the block is the statement,
// never part of the last constant's value. A later request selects the features on both emitters.
TEST_F(FeatureDdlTest, AConstBlockBeforeCreateFeaturesFoldsIntoTheStoredDefinitions) {
  const std::string body = "CREATE FEATURES IN tv.c AS SELECT cid := INPUT(BIGINT), scaled := cid "
                           "* @eval_as_literal(RATE), tag := @eval_as_literal(LABEL)";
  for (const std::string& text :
       {"CONST RATE := 3, LABEL := 'it''s' " + body + ";",
        "CONST RATE := 1 + 2, LABEL := 'it''s', " + body + ";",
        "CONST RATE := 3,\n  LABEL := 'it''s' -- the label\n" + body + ";",
        "CONST RATE := 3, LABEL := 'it''s' START TRANSACTION; " + body + "; COMMIT;",
        "CONST RATE := 3, LABEL := 'it''s' START TRANSACTION; DROP FEATURES IF EXISTS IN "
        "tv.gone; " +
            body + "; COMMIT;",
        // What FORMAT prints for the first: the block at the head of the query.
        std::string("CREATE FEATURES IN TV.C AS\nCONST\n    rate := 3,\n    label := 'it''s'\n"
                    "SELECT\n    cid := INPUT(BIGINT),\n    scaled := cid * @eval_as_literal(rate),"
                    "\n    tag := @eval_as_literal(label)\n;")}) {
    SCOPED_TRACE(text);
    std::filesystem::remove(dir_ / "registry.db");
    store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "registry.db");
    Rows outcomes;
    for (const auto& row : rows_of(run(text).getitem(Value("query_sql")).as_str()))
      outcomes.push_back({row.at(0), row.at(1)});
    EXPECT_EQ(outcomes,
              (Rows{{"TV.C.CID", "CREATED"}, {"TV.C.SCALED", "CREATED"}, {"TV.C.TAG", "CREATED"}}));
    EXPECT_EQ(registry_rows(), (Rows{{"TV.C.CID", "INPUT(BIGINT)", "{}"},
                                     {"TV.C.SCALED", "TV.C.CID * 3", "{\"TV.C.CID\": 1}"},
                                     {"TV.C.TAG", "'it''s'", "{}"}}));
  }
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    const Value answer =
        run("SELECT tv.c.scaled, tv.c.tag FOR tv.c.cid := BIND_VALUES(ARRAY[2, NULL::BIGINT]);",
            LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()),
              (Rows{{"6", "it's"}, {"NULL", "it's"}}));
  }
  // A constant that the block fails to evaluate refuses the statement, which writes nothing.
  EXPECT_EQ(error_of("CONST RATE := UPPER(1) " + body + ";"), "CONST-EVALUATION-FAILED");
  EXPECT_EQ(registry_rows().size(), 3u);
}

// Every USE statement of a request declares its namespaces for the whole request: two of them,
// aliased or not, resolve the features of both, on both emitters, as one USE of both does; two
// namespaces without alias are refused however they are declared.
TEST_F(FeatureDdlTest, TheNamespacesOfSeveralUseStatementsAddUp) {
  run("START TRANSACTION; CREATE FEATURES IN tv.ua AS SELECT aid := INPUT(BIGINT), x := aid * 2; "
      "CREATE FEATURES IN tv.ub AS SELECT bid := INPUT(BIGINT), y := bid * 3; COMMIT;");
  const std::string aliased = " SELECT _A.x, _B.y FOR (_A.aid, _B.bid) := "
                              "BIND_VALUES(ARRAY[ROW(1, 5), ROW(NULL::BIGINT, 6)]);";
  const std::string bare =
      " SELECT x, _B.y FOR (aid, _B.bid) := BIND_VALUES(ARRAY[ROW(1, 5), ROW(NULL::BIGINT, 6)]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    for (const std::string& text :
         {"USE tv.ua AS _A, tv.ub AS _B;" + aliased, "USE tv.ua AS _A; USE tv.ub AS _B;" + aliased,
          "USE tv.ub AS _B; USE tv.ua AS _A; USE tv.ua AS _A;" + aliased,
          "USE tv.ua; USE tv.ub AS _B;" + bare, "USE tv.ub AS _B; USE tv.ua;" + bare}) {
      SCOPED_TRACE(text);
      const Value answer = run(text, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()),
                (Rows{{"2", "15"}, {"NULL", "18"}}));
    }
  }
  EXPECT_EQ(error_of("USE tv.ua; USE tv.ub; SELECT x FOR aid := BIND_VALUES(ARRAY[1]);"),
            "MULTIPLE-UNNAMED-NAMESPACES");
  // Creating in the namespace a USE without alias names is creating in that one namespace: bare
  // names reach both its stored and its new features; another namespace is still refused.
  const Rows rows = {{"3", "4"}, {"NULL", "NULL"}};
  EXPECT_EQ(rows_of(run("USE tv.ua; CREATE TEMPORARY FEATURES IN tv.ua AS SELECT z := x + 1; "
                        "SELECT z, w := z + 1 FOR aid := BIND_VALUES(ARRAY[1, NULL::BIGINT]);")
                        .getitem(Value("query_sql"))
                        .as_str()),
            rows);
  run("USE tv.ua; CREATE FEATURES IN tv.ua AS SELECT z := x + 1;");
  EXPECT_EQ(rows_of(run("SELECT tv.ua.z, w := tv.ua.z + 1 FOR tv.ua.aid := "
                        "BIND_VALUES(ARRAY[1, NULL::BIGINT]);")
                        .getitem(Value("query_sql"))
                        .as_str()),
            rows);
  EXPECT_EQ(error_of("USE tv.ua; CREATE FEATURES IN tv.uc AS SELECT v := x + 1;"),
            "MULTIPLE-UNNAMED-NAMESPACES");
}

// A namespace outside the root is refused where it is first written, whether USE, CREATE FEATURES
// IN or FROM declares it, in whichever statement of a script; two namespaces without alias are
// still reported first, as before.
TEST_F(FeatureDdlTest, ANamespaceOutsideTheRootIsRefusedWhereItIsWritten) {
  struct Case {
    const char* text;
    datamodel::Location at;
  };
  for (const Case& c : {
           Case{"USE shop; SELECT x := 1;", {1, 4}},
           Case{"USE tv.a AS _a,\n  shop AS _s; SELECT _s.x;", {2, 2}},
           Case{"USE tv.a AS _a; SELECT y := 1;\nUSE shop AS _s, shop AS _t; SELECT _s.x;", {2, 4}},
           Case{"CREATE FEATURES IN shop AS SELECT x := INPUT(BIGINT);", {1, 19}},
           Case{"CREATE TEMPORARY FEATURES IN shop AS SELECT x := 1; SELECT x;", {1, 29}},
           Case{"SELECT _s.x FROM tv.a AS _a,\n    shop AS _s;", {2, 4}},
       }) {
    SCOPED_TRACE(c.text);
    try {
      run(c.text);
      ADD_FAILURE() << "the request succeeded";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "INVALID-NAMESPACE-NAME");
      EXPECT_EQ(e.message, "Namespace names must start with 'TV.'; got 'SHOP'.");
      ASSERT_TRUE(e.location && !e.location->empty());
      EXPECT_EQ(e.location->front(), c.at);
    }
  }
  EXPECT_TRUE(registry_rows().empty());
  EXPECT_EQ(error_of("USE tv.a; CREATE FEATURES IN shop AS SELECT x := 1;"),
            "MULTIPLE-UNNAMED-NAMESPACES");
}

// A second namespace without an alias is refused where it is written: a second USE, a CREATE
// FEATURES IN that no USE names, a FROM table.
TEST_F(FeatureDdlTest, ASecondUnnamedNamespaceIsRefusedWhereItIsWritten) {
  struct Case {
    const char* text;
    datamodel::Location at;
  };
  for (const Case& c : {
           Case{"USE tv.a; CREATE FEATURES IN tv.b AS SELECT z := 1;", {1, 29}},
           Case{"USE tv.a;\nUSE tv.b; SELECT z := 1;", {2, 4}},
           Case{"USE tv.a; SELECT x := y\n  FROM tv.b;", {2, 7}},
       }) {
    SCOPED_TRACE(c.text);
    try {
      run(c.text);
      ADD_FAILURE() << "the request succeeded";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "MULTIPLE-UNNAMED-NAMESPACES");
      ASSERT_TRUE(e.location && !e.location->empty());
      EXPECT_EQ(e.location->front(), c.at);
    }
  }
  EXPECT_TRUE(registry_rows().empty());
}

// The registry drops a request's features before it creates its features: a feature dropped and
// created again in one transaction is reported created, as the registry holds it.
TEST_F(FeatureDdlTest, DroppedAndCreatedAgainIsReportedCreated) {
  run("CREATE FEATURES IN tv.y AS SELECT q1 := 1, q2 := 2;");
  const Value answer = run("START TRANSACTION; DROP FEATURES IN tv.y; "
                           "CREATE FEATURES IN tv.y AS SELECT q1 := 5; COMMIT;");
  EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()),
            (Rows{{"TV.Y.Q1", "CREATED", "Feature created as not exists"},
                  {"TV.Y.Q2", "DELETED", "Feature successfully deleted"}}));
  EXPECT_EQ(registry_rows(), (Rows{{"TV.Y.Q1", "5", "{}"}}));
}

// The checks of drops and alterations, on the records of their statements: before the store is
// looked up, and with nothing written.
TEST_F(FeatureDdlTest, DropAndAlterChecks) {
  auto code_of = [&](Value record, bool with_store, Value identity) {
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    std::optional<shared::ScopedValue<Value>> registry_scope;
    if (with_store)
      registry_scope.emplace(shared::registry_store_scope(Value(store_)));
    shared::cv_user_context.assign(
        std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"u", "p", identity}));
    translator::GetFeatureDetailsFromAntlrActionsOutput details;
    details.local_features = std::make_shared<datamodel::LocalFeatures>();
    try {
      actions::feature_ddl(parser::AntlrActions({parser::AntlrAction(record)}), Value::dict(),
                           false, LanguageEnum::DUCKDB, details);
    } catch (const shared::UserException& e) {
      return e.code;
    } catch (const shared::ApplicationException& e) {
      return e.code;
    }
    return std::string();
  };
  auto drop = [](Value extra) {
    Value r = Value::dict(
        {{Value("action_type"), shared::to_value(shared::QuelmActionType::DROP_FEATURE)},
         {Value("feature"), Value("TV.SHOP.DOUBLED")},
         {Value("if_exists"), Value(true)},
         {Value("if_possible"), Value(false)}});
    for (const Value& k : extra.iterate())
      r.as_dict().set(k, extra.getitem(k));
    return r;
  };
  const Value refused = Value::dict({{Value("allow_persistence"), Value(false)}});
  try {
    run("DROP FEATURES;");
    ADD_FAILURE() << "the request succeeded";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "DROP-FEATURES-WITHOUT-SPECIFICATIONS");
    EXPECT_EQ(e.message, "You cannot DROP FEATURES without any specifications.");
  }
  // A selection that matches nothing is shown where it is written, from its first line to its last.
  try {
    run("DROP FEATURES\n  WHERE name = 'TV.SHOP.NONE';");
    ADD_FAILURE() << "the request succeeded";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "DROP-FEATURES-EXPRESSION-EMPTY");
    EXPECT_EQ(e.message,
              "No features found in expression: *(FEATURES\n  WHERE NAME = 'TV.SHOP.NONE')");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(*e.location, (shared::LocationList{{1, 5}, {2, 15}}));
  }
  EXPECT_EQ(code_of(drop(Value::dict({{Value("action_type"),
                                       shared::to_value(shared::QuelmActionType::DROP_FEATURES)},
                                      {Value("features_expression"), Value("*(FEATURES)")}})),
                    true, Value::dict()),
            "DROP-FEATURES-WITHOUT-SPECIFICATIONS")
      << "even with IF EXISTS";
  EXPECT_EQ(code_of(drop(Value::dict()), false, refused), "PERSIST-NOT-ALLOWED");
  EXPECT_EQ(code_of(drop(Value::dict()), false, Value::dict()), "NO-REGISTRY-STORE");
  EXPECT_EQ(code_of(drop(Value::dict()), true, Value::dict()), "");
}

// A persisted prepared statement carries its query for the serving runtime: the stored SQL reads
// back in the DataFusion dialect, runs over its input table, and its schemas hold serving types.
TEST_F(FeatureDdlTest, APreparedStatementStoresItsServingQueryAndSchemas) {
  run("CREATE FEATURES IN tv.ps AS SELECT a := INPUT(BIGINT), b := a + 1;");
  const Value answer =
      run("CREATE FEATURES IN tv.ps AS SELECT ps := PREPARED_STATEMENT(tv.ps.b USING tv.ps.a);");
  EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()),
            (Rows{{"TV.PS.PS", "CREATED", "Feature created as not exists"}}));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_ / "registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT c.properties FROM features f JOIN features_computed c USING (id) "
                     "WHERE f.name = 'TV.PS.PS'",
                     -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const Value properties =
      value::json_loads(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  const Value details = properties.getitem(Value("prepared_statement_details"));
  const std::string sql = details.getitem(Value("query_sql")).as_str();
  EXPECT_NO_THROW(sqltree::parse_one(sql, "datafusion")) << sql;
  const Value inputs = details.getitem(Value("input_schema")).getitem(Value("input_table_1"));
  ASSERT_EQ(inputs.len(), 1u);
  const std::string column = inputs.items()[0].getitem(Value(0)).as_str();
  EXPECT_TRUE(column.starts_with("a_") && column.size() == 18) << column;
  EXPECT_EQ(details.getitem(Value("output_schema")).repr(),
            "[['tv.ps.a', 'bigint'], ['tv.ps.ps', 'bigint']]");
  for (const Value& pair : inputs.items())
    EXPECT_TRUE(
        actions::is_serving_prepared_statement_schema_type(pair.getitem(Value(1)).as_str()));
  EXPECT_EQ(rows_of("CREATE TABLE input_table_1 AS SELECT 41::BIGINT AS " + column + ";\n" + sql),
            (Rows{{"41", "42"}}));
  EXPECT_TRUE(details.getitem(Value("logging_level")).is_none());
}

// Window features stored over stored inputs, one of them over another's result, give the rows of
// the same definitions written inline, with a NULL value in a partition, on every engine.
TEST_F(FeatureDdlTest, StoredWindowFeaturesGiveTheRowsOfTheirInlineForms) {
  const std::string defs =
      "l := LAG(v IGNORE NULLS) OVER (PARTITION BY g ORDER BY id ASC), f := FIRST_VALUE(v IGNORE "
      "NULLS) WITHIN (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC), n := ROW_NUMBER() "
      "WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC), su := SUM(v) OVER (PARTITION BY g "
      "ORDER BY id ASC ROWS BETWEEN 1 PRECEDING AND CURRENT ROW), t := l + su";
  const std::string inputs = "g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(BIGINT), b := "
                             "INPUT(BOOLEAN)";
  run("CREATE FEATURES IN tv.win AS SELECT " + inputs + ", " + defs + ";");
  const std::string rows =
      "BIND_VALUES(ARRAY(ROW(1, 1, 30, TRUE), ROW(1, 2, 10, FALSE), ROW(1, 3, 20, TRUE), ROW(2, "
      "1, 7, TRUE), ROW(2, 2, NULL::BIGINT, TRUE), ROW(2, 3, 4, FALSE)))";
  const Rows expected = {
      {"1", "1", "NULL", "NULL", "1", "30", "NULL"}, {"1", "2", "30", "10", "NULL", "40", "70"},
      {"1", "3", "10", "10", "2", "30", "40"},       {"2", "1", "NULL", "NULL", "1", "7", "NULL"},
      {"2", "2", "7", "NULL", "2", "7", "14"},       {"2", "3", "7", "4", "NULL", "4", "11"}};
  expect_rows_on_every_engine(
      {{"SELECT tv.win.g, tv.win.id, tv.win.l, tv.win.f, tv.win.n, tv.win.su, tv.win.t FOR "
        "(tv.win.g, tv.win.id, tv.win.v, tv.win.b) := " +
            rows + ";",
        expected},
       {"WITH " + inputs + ", " + defs +
            " SELECT g, id, l, f, n, su, t FOR (g, id, v, b) := " + rows + ";",
        expected}},
      {"default", "none", "flat_collapsed_opt"});
}

// A stored statement's serving query follows a replacement of what it reads, directly or through
// another feature: the serving runtime answers as a selection of the statement does.
TEST_F(FeatureDdlTest, AReplacementUnderAPreparedStatementCompilesItsServingQueryAgain) {
  run("CREATE FEATURES IN tv.ps AS SELECT a := INPUT(BIGINT), b := a + 1, c := b * 2;");
  run("CREATE FEATURES IN tv.ps AS SELECT ps := PREPARED_STATEMENT(tv.ps.c USING tv.ps.a);");
  auto served = [&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2((dir_ / "registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT c.properties FROM features f JOIN features_computed c USING (id) "
                       "WHERE f.name = 'TV.PS.PS'",
                       -1, &st, nullptr);
    Value properties;
    if (sqlite3_step(st) == SQLITE_ROW)
      properties = value::json_loads(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    const Value details = properties.getitem(Value("prepared_statement_details"));
    const std::string column = details.getitem(Value("input_schema"))
                                   .getitem(Value("input_table_1"))
                                   .items()[0]
                                   .getitem(Value(0))
                                   .as_str();
    return rows_of("CREATE TABLE input_table_1 AS SELECT * FROM (VALUES (4::BIGINT), "
                   "(NULL::BIGINT)) AS t(" +
                   column + ");\n" + details.getitem(Value("query_sql")).as_str());
  };
  EXPECT_EQ(served(), (Rows{{"4", "10"}, {"NULL", "NULL"}}));
  run("CREATE OR REPLACE FEATURES IN tv.ps AS SELECT b := a * 100;");
  EXPECT_EQ(served(), (Rows{{"4", "800"}, {"NULL", "NULL"}}));
  const std::string id = value::str_upper(translator::hash_str("TV.PS.PS"));
  EXPECT_EQ(
      rows_of(run("WITH A_" + id + " := 4 SELECT tv.ps.ps;").getitem(Value("query_sql")).as_str()),
      (Rows{{"800"}}));
}

// A stored statement serves each input from a column named after the input's last name part: two
// inputs that share it would read one column, and one input listed twice had two bindings in the
// statement's own query. Both are refused at the input that repeats, and nothing is stored.
TEST_F(FeatureDdlTest, APreparedStatementRefusesInputsServedFromOneColumn) {
  run("CREATE FEATURES IN tv.pa AS SELECT x := INPUT(BIGINT);");
  run("CREATE FEATURES IN tv.pb AS SELECT x := INPUT(BIGINT), y := INPUT(BIGINT), d := x - "
      "tv.pa.x;");
  const Rows before = registry_rows();
  struct Case {
    const char* inputs;
    const char* code;
    std::int64_t column;
  };
  constexpr Case kCases[] = {
      {"(tv.pa.x, tv.pb.x)", "PREPARED-STATEMENT-INPUTS-SHARE-PARAMETER", 83},
      {"tv.pb.y, tv.pa.x, tv.pb.x", "PREPARED-STATEMENT-INPUTS-SHARE-PARAMETER", 91},
      {"tv.pb.y, tv.pb.y", "PREPARED-STATEMENT-INPUT-REPEATED", 82},
  };
  for (const Case& c : kCases) {
    const std::string text = std::string("CREATE FEATURES IN tv.pb AS SELECT p := "
                                         "PREPARED_STATEMENT(tv.pb.d USING ") +
                             c.inputs + ");";
    SCOPED_TRACE(text);
    const shared::UserException e = refusal_of(text);
    EXPECT_EQ(e.code, c.code) << e.message;
    ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
    EXPECT_EQ(e.location->front().column, c.column);
    EXPECT_EQ(registry_rows(), before);
  }
}

// A VARIANT (a literal and a feature as replacements), a MACRO and a PREPARED_STATEMENT created
// in one request serve a later one from the registry, on both emitters. A stored macro is called
// by its name in double quotes (unquoted, `tv.shop.m(7)` is the chained call M(tv.shop, 7)); a
// stored statement reads its parameter features, which the later request defines.
TEST_F(FeatureDdlTest, StoredVariantsMacrosAndPreparedStatementsServeLaterRequests) {
  run("CREATE FEATURES IN tv.shop AS SELECT price := INPUT(BIGINT), qty := INPUT(BIGINT), "
      "total := price * qty, alt := qty + 1;");
  for (const char* create :
       {"CREATE FEATURES IN tv.shop AS SELECT v := VARIANT(total REPLACING price WITH 5);",
        "CREATE FEATURES IN tv.shop AS SELECT w := VARIANT(total REPLACING price, qty WITH 2, "
        "alt);",
        "CREATE FEATURES IN tv.shop AS SELECT m := MACRO(total USING price);",
        "CREATE FEATURES IN tv.shop AS SELECT p := PREPARED_STATEMENT(total USING price, qty);"}) {
    SCOPED_TRACE(create);
    EXPECT_EQ(rows_of(run(create).getitem(Value("query_sql")).as_str()).at(0).at(1), "CREATED");
  }
  const std::string id = value::str_upper(translator::hash_str("TV.SHOP.P"));
  struct Case {
    std::string query;
    Rows rows;
  };
  const Case cases[] = {
      {"SELECT tv.shop.v FOR tv.shop.qty := BIND_VALUES(ARRAY[1, 3]);", {{"5"}, {"15"}}},
      {"SELECT tv.shop.w FOR tv.shop.qty := BIND_VALUES(ARRAY[1, 3]);", {{"4"}, {"8"}}},
      {"SELECT x := \"TV.SHOP.M\"(7) FOR tv.shop.qty := BIND_VALUES(ARRAY[1, 3]);",
       {{"7"}, {"21"}}},
      {"WITH PRICE_" + id + " := 4, QTY_" + id + " := 5 SELECT tv.shop.p;", {{"20"}}},
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query + " " + std::string(shared::member_name(emitter)));
      const Value answer = run(c.query, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()), c.rows);
      // The statement's parameter features are used by it, not reported unused.
      for (const Value& w : answer.as_dict().get(Value("warnings"), Value::list()).iterate())
        EXPECT_NE(w.getitem(Value("code")), Value("UNUSED-FEATURE")) << w.repr();
    }
}

// The callee of a call is looked up by the name as written (quotes removed), among the request's
// own features first and then in the registry under that name or its canonical form. So a stored
// macro is called by its registry name in double quotes, a macro of the request shadows it, and
// the unquoted `tv.shop.m(7)` is the chained call M(tv.shop, 7).
TEST_F(FeatureDdlTest, AStoredMacroIsCalledByItsRegistryName) {
  run("CREATE FEATURES IN tv.shop AS SELECT price := INPUT(BIGINT), qty := INPUT(BIGINT), "
      "total := price * qty, alt := qty + 1;");
  run("CREATE FEATURES IN tv.shop AS SELECT m := MACRO(total USING price);");
  struct Case {
    std::string query;
    Rows rows;
  };
  const Case cases[] = {
      // Quoted names keep their case; the canonical form finds the stored feature.
      {"SELECT x := \"tv.shop.m\"(7) FOR tv.shop.qty := BIND_VALUES(ARRAY[1, 3]);",
       {{"7"}, {"21"}}},
      // A macro defined by the request is found first under the bare name; the stored one stays
      // reachable by its registry name.
      {"USE tv.shop; WITH m := MACRO(alt USING qty) SELECT x := m(7), y := \"TV.SHOP.M\"(7) "
       "FOR qty := BIND_VALUES(ARRAY[1, 3]);",
       {{"8", "7"}, {"8", "21"}}},
      {"WITH \"TV.SHOP.M\" := MACRO(tv.shop.alt USING tv.shop.qty) SELECT y := \"TV.SHOP.M\"(7) "
       "FOR tv.shop.qty := BIND_VALUES(ARRAY[1, 3]);",
       {{"8"}, {"8"}}},
      // Arguments are any expressions of the request, features under USE aliases included.
      {"USE tv.shop AS _s; SELECT x := \"TV.SHOP.M\"(_s.qty) + \"TV.SHOP.M\"(1) "
       "FOR _s.qty := BIND_VALUES(ARRAY[1, 3]);",
       {{"2"}, {"12"}}},
  };
  struct Failure {
    std::string query;
    std::string message;
    int column;
  };
  const Failure failures[] = {
      {"SELECT x := m(7) FOR tv.shop.qty := BIND_VALUES(ARRAY[1, 3]);", "Function 'M' not found.",
       12},
      {"SELECT x := tv.shop.m(7) FOR tv.shop.qty := BIND_VALUES(ARRAY[1, 3]);",
       "Function 'M' not found.", 12},
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query + " " + std::string(shared::member_name(emitter)));
      EXPECT_EQ(
          rows_of(run(c.query, LanguageEnum::DUCKDB, emitter).getitem(Value("query_sql")).as_str()),
          c.rows);
    }
    for (const Failure& f : failures) {
      SCOPED_TRACE(f.query + " " + std::string(shared::member_name(emitter)));
      try {
        run(f.query, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "the request succeeded";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "REGISTRY-FUNCTION-NOT-FOUND");
        EXPECT_EQ(e.message, f.message);
        ASSERT_TRUE(e.location && !e.location->empty());
        EXPECT_EQ(e.location->front(), (datamodel::Location{1, f.column}));
      }
    }
  }
  EXPECT_EQ(registry_rows().size(), 5u);
}

// A RECURSE body is a query of its own, which binds its PREV row and nothing else: a stored
// MACRO called there takes the body's arguments, a stored constant is read, and a stored feature
// over an INPUT is refused at the body as that INPUT unbound (it reached the SQL as an INPUT call
// no emitter can write, an internal error on one emitter and a placeholder refusal on the other).
TEST_F(FeatureDdlTest, ARecurseBodyReadsStoredFeaturesThatNeedNoBinding) {
  run("CREATE FEATURES IN tv.rb AS SELECT a := INPUT(BIGINT), inc := a + 1, m := MACRO(inc "
      "USING a), ten := 10;");
  const std::string levels = "CAST(list_transform(X, e -> e.n) AS VARCHAR)";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    const auto rows = [&](const std::string& query) {
      return rows_of(
          "SELECT " + levels + " FROM (" +
          run(query, LanguageEnum::DUCKDB, emitter).getitem(Value("query_sql")).as_str() + ")");
    };
    EXPECT_EQ(rows("SELECT ROW(1 AS n).RECURSE(SELECT \"TV.RB.M\"(prev[n]) + tv.rb.ten AS n "
                   "MAX_LEVEL 2) AS X;"),
              (Rows{{"[1, 12, 23]"}}));
    const shared::UserException e = refusal_of(
        "SELECT ROW(1 AS n).RECURSE(SELECT prev[n] + tv.rb.inc AS n MAX_LEVEL 2) AS X;", emitter);
    EXPECT_EQ(e.code, "NOT-VALID-FOR-EVALUATION");
    EXPECT_NE(e.message.find("still unbound: TV.RB.A."), std::string::npos) << e.message;
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front().line, 1);
  }
}

// Under USE a call of a name that is no catalogue function finds a stored UDF or MACRO as a
// feature reference does: in the namespace without an alias, or through an alias written
// "_alias.name", unless the request defines the name. A catalogue function keeps its name (ABS
// is the catalogue's, the stored TV.U.ABS is reached through the alias); CREATE FEATURES IN
// calls its own namespace's. A name found nowhere, an alias not declared, and an unquoted
// `_alias.name(...)` (a call on a feature `_alias`), are refused at the call.
TEST_F(FeatureDdlTest, CallsUnderUseFindTheStoredUdfsAndMacrosOfTheNamespace) {
  run("CREATE FEATURES IN tv.u AS SELECT a := INPUT(BIGINT), b := a * 10, f := UDF(SIGNATURE (x "
      "BIGINT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (x + 1) IMPLEMENTED AS BIGQUERY SQL (x + "
      "1)), m := MACRO(b USING a), \"abs\" := UDF(SIGNATURE (x BIGINT) RETURNS BIGINT IMPLEMENTED "
      "AS DUCKDB SQL (x * 7) IMPLEMENTED AS BIGQUERY SQL (x * 7));");
  EXPECT_EQ(rows_of(run("CREATE FEATURES IN tv.u AS SELECT g := f(a), n := m(3);")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"TV.U.G", "CREATED", "Feature created as not exists"},
                  {"TV.U.N", "CREATED", "Feature created as not exists"}}));
  const std::string bound = " FOR a := BIND_VALUES(ARRAY(-1, NULL::BIGINT));";
  const std::string aliased = " FOR _q.a := BIND_VALUES(ARRAY(-1, NULL::BIGINT));";
  expect_rows_on_every_engine(
      {
          {"USE tv.u; SELECT a, p := f(a), q := m(a), r := abs(a), s := m(a + 1), g, n" + bound,
           {{"-1", "0", "-10", "1", "0", "0", "30"},
            {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "30"}}},
          {"USE tv.u AS _q; SELECT x := \"_Q.F\"(_q.a), y := \"_q.m\"(_q.a), z := "
           "\"_Q.ABS\"(_q.a), w := abs(_q.a)" +
               aliased,
           {{"0", "-10", "-7", "1"}, {"NULL", "NULL", "NULL", "NULL"}}},
          // The request's own UDF is called under its name; the stored one by its registry name.
          {"USE tv.u; WITH f := UDF(SIGNATURE (x BIGINT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL "
           "(x * 100) IMPLEMENTED AS BIGQUERY SQL (x * 100)) SELECT y := f(a), z := \"TV.U.F\"(a)" +
               bound,
           {{"-100", "0"}, {"NULL", "NULL"}}},
      },
      {"default", "none"});
  struct Failure {
    std::string query;
    std::string code;
    std::string message;
    int column;
  };
  const Failure failures[] = {
      {"USE tv.u; SELECT x := zz(1);", "REGISTRY-FUNCTION-NOT-FOUND", "Function 'ZZ' not found.",
       22},
      {"USE tv.u AS _q; SELECT x := \"_R.F\"(1);", "ALIAS-NOT-FOUND",
       "Namespace alias '_R' is not declared in USE or FROM for this statement; declare it before "
       "using _alias.feature references.",
       28},
      {"SELECT x := \"_Q.F\"(1);", "ALIAS-NOT-FOUND",
       "Namespace alias '_Q' is not declared in USE or FROM for this statement; declare it before "
       "using _alias.feature references.",
       12},
      // Unquoted, `_q.f(3)` calls F on a feature _Q, a name no feature may have: refused where
      // it is written, in a selection and in a creation.
      {"USE tv.u AS _q; SELECT y := 1, x := 2 + _q.f(3);", "FEATURE-NAME-UNDERSCORE",
       "Feature names must not start with an underscore (reserved for namespace aliases); got "
       "'_Q'.",
       40},
      {"START TRANSACTION; USE tv.u AS _q; CREATE FEATURES IN tv.v AS SELECT x := _q.f(3); "
       "COMMIT;",
       "FEATURE-NAME-UNDERSCORE",
       "Feature names must not start with an underscore (reserved for namespace aliases); got "
       "'_Q'.",
       74},
      // An alias is referred to with its underscore; Q.F names no alias reference.
      {"USE tv.u AS q; SELECT x := \"Q.F\"(1);", "REGISTRY-FUNCTION-NOT-FOUND",
       "Function 'Q.F' not found.", 27},
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const Failure& f : failures) {
      SCOPED_TRACE(f.query + " " + std::string(shared::member_name(emitter)));
      const shared::UserException e = refusal_of(f.query, emitter);
      EXPECT_EQ(e.code, f.code);
      EXPECT_EQ(e.message, f.message);
      ASSERT_TRUE(e.location && !e.location->empty());
      EXPECT_EQ(e.location->front(), (datamodel::Location{1, f.column}));
    }
}

// A call of a stored UDF is typed as the function's result wherever it is read: in arithmetic, in
// another call, as a macro's argument, as a VARIANT's replacement and in a stored feature, the
// rows those of the same features written in the request.
TEST_F(FeatureDdlTest, AStoredUdfsResultIsTypedWhereverItIsRead) {
  const std::string udf = "UDF(SIGNATURE (x BIGINT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL "
                          "(x + 1) IMPLEMENTED AS BIGQUERY SQL (x + 1))";
  run("CREATE FEATURES IN tv.u AS SELECT a := INPUT(BIGINT), b := a * 10, f := " + udf + ";");
  run("CREATE FEATURES IN tv.u AS SELECT m := MACRO(b USING a);");
  run("CREATE FEATURES IN tv.u AS SELECT g := f(a) + 1, h := m(f(a));");
  const std::string inline_with =
      "WITH a := INPUT(BIGINT), b := a * 10, f := " + udf + ", m := MACRO(b USING a) ";
  const std::string selected = "SELECT g := f(a) + 1, h := f(f(a)), q := m(f(a)), "
                               "v := VARIANT(b REPLACING a WITH f(a)), w := m(a) + f(a) ";
  const std::string bound = "FOR a := BIND_VALUES(ARRAY(1, NULL::BIGINT));";
  const Rows rows = {{"3", "3", "20", "20", "12"}, {"NULL", "NULL", "NULL", "NULL", "NULL"}};
  expect_rows_on_every_engine(
      {{inline_with + selected + bound, rows},
       {"USE tv.u; " + selected + bound, rows},
       {"SELECT g := \"TV.U.F\"(tv.u.a) + 1, h := \"TV.U.F\"(\"TV.U.F\"(tv.u.a)), q := "
        "\"TV.U.M\"(\"TV.U.F\"(tv.u.a)), v := VARIANT(tv.u.b REPLACING tv.u.a WITH "
        "\"TV.U.F\"(tv.u.a)), w := \"TV.U.M\"(tv.u.a) + \"TV.U.F\"(tv.u.a) FOR tv.u.a := "
        "BIND_VALUES(ARRAY(1, NULL::BIGINT));",
        rows},
       {"SELECT tv.u.g, tv.u.h FOR tv.u.a := BIND_VALUES(ARRAY(1, NULL::BIGINT));",
        {{"3", "20"}, {"NULL", "NULL"}}}},
      {"default", "none", "flat_collapsed_opt"});
  // A call that matches no signature, or passes too many arguments, is refused at the call as
  // the same call of a UDF of the request is.
  struct Failure {
    std::string query, code, message;
  };
  const Failure failures[] = {
      {"SELECT g := \"TV.U.F\"('x');", "FUNCTION-SIGNATURE-UNKNOWN_2",
       "TV.U.F() has no matching signature for the inferred argument types when defining feature "
       "G; got TV.U.F(VARCHAR). Expected one of: TV.U.F(BIGINT) -> BIGINT."},
      {"SELECT g := \"TV.U.F\"(1, 2);", "INVALID-ARGUMENT-COUNT",
       "Function TV.U.F() expects 1 argument but 2 were provided"},
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const Failure& f : failures) {
      SCOPED_TRACE(f.query);
      const shared::UserException e = refusal_of(f.query, emitter);
      EXPECT_EQ(e.code, f.code);
      EXPECT_EQ(e.message, f.message);
      ASSERT_TRUE(e.location && !e.location->empty());
      EXPECT_EQ(e.location->front(), (datamodel::Location{1, 12}));
    }
  // On a back end the UDF has no body for, the refusal stands at the call the request writes, or
  // at the selected stored feature whose call it is: beside a stored call and a stored macro's,
  // the call lost its place, and a stored feature's call had none.
  const std::pair<std::string, std::int64_t> no_body[] = {
      {"USE tv.u; SELECT a, p := f(a), g, n FOR a := BIND_VALUES(ARRAY(-1, NULL::BIGINT));", 25},
      {"SELECT tv.u.a,\n  tv.u.g, tv.u.h FOR tv.u.a := BIND_VALUES(ARRAY(1, NULL::BIGINT));", 2},
  };
  run("CREATE FEATURES IN tv.u AS SELECT n := m(3);");
  for (const LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION})
    for (const auto& [query, column] : no_body) {
      SCOPED_TRACE(query + " " + std::string(shared::member_name(language)));
      try {
        run(query, language, SqlEmitter::SQLGLOT);
        ADD_FAILURE() << "the request succeeded";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "UDF-NOT-SUPPORTED-DIALECT");
        ASSERT_TRUE(e.location && !e.location->empty());
        EXPECT_EQ(e.location->front().column, column);
      }
    }
}

// The check queries of a stored MACRO or VARIANT read their features' types from the registry: a
// check that fails over features created by the same statement, or over a name stored nowhere,
// is refused with the check's error, at the definition and without the check's own query, and
// nothing is written.
TEST_F(FeatureDdlTest, CheckQueriesOfMacrosAndVariantsReadTheRegistry) {
  run("CREATE FEATURES IN tv.shop AS SELECT price := INPUT(BIGINT), qty := INPUT(BIGINT), "
      "total := price * qty, alt := qty + 1, scaled := alt * price;");
  struct Failure {
    std::string create;
    std::string code;
    std::string message_part;
  };
  const Failure failures[] = {
      {"CREATE FEATURES IN tv.shop AS SELECT m := MACRO(total USING price, nope);",
       "REGISTRY-FEATURE-MISSING",
       "Feature 'TV.SHOP.NOPE' is not defined in this query and was not found in the registry"},
      // A check over features of the same statement that fails: the batch is not written.
      {"CREATE FEATURES IN tv.z AS SELECT a := INPUT(BIGINT), b := a * 2, "
       "v := VARIANT(b REPLACING a WITH 'q');",
       "FUNCTION-SIGNATURE-UNKNOWN_2", "MULTIPLY() has no matching signature"},
  };
  const Rows before = registry_rows();
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.create);
    try {
      run(f.create);
      ADD_FAILURE() << "the request succeeded";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, f.code);
      EXPECT_TRUE(e.message.starts_with(f.message_part)) << e.message;
      EXPECT_EQ(e.message.find("Query:"), std::string::npos) << e.message;
      // At the MACRO or VARIANT the statement defines last; a missing name at that name.
      ASSERT_TRUE(e.location && !e.location->empty()) << e.code;
      const std::size_t at =
          f.code == "REGISTRY-FEATURE-MISSING" ? f.create.find("nope") : f.create.rfind(":= ") + 3;
      EXPECT_EQ(e.location->front(), (datamodel::Location{1, static_cast<std::int64_t>(at)}));
    }
    EXPECT_EQ(registry_rows(), before);
  }
  // Replacing a computed feature is a VARIANT's own business: its check binds only the
  // replacements.
  EXPECT_EQ(rows_of(run("CREATE FEATURES IN tv.shop AS SELECT v := VARIANT(scaled REPLACING "
                        "alt WITH 3);")
                        .getitem(Value("query_sql"))
                        .as_str())
                .at(0)
                .at(1),
            "CREATED");
  EXPECT_EQ(rows_of(run("SELECT tv.shop.v FOR tv.shop.price := BIND_VALUES(ARRAY[2, 5]);")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"6"}, {"15"}}));
}

// A stored feature over a stored VARIANT and over the variant's base is created, though the
// request that creates it reads nothing under the base, and gives the rows of the same features
// written in the request, by short and by qualified names.
TEST_F(FeatureDdlTest, AStoredFeatureOverAStoredVariantGivesTheRowsOfTheInlineOne) {
  run("CREATE FEATURES IN tv.v AS SELECT a := INPUT(BIGINT), b := a + 1, c := b * 10;");
  run("CREATE FEATURES IN tv.v AS SELECT vv := VARIANT(c REPLACING a WITH 5);");
  EXPECT_EQ(rows_of(run("CREATE FEATURES IN tv.v AS SELECT d := vv + c;")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"TV.V.D", "CREATED", "Feature created as not exists"}}));
  const Rows rows = {{"60", "80", "140"}, {"60", "NULL", "NULL"}};
  const std::string bound = " FOR a := BIND_VALUES(ARRAY(1, NULL::BIGINT));";
  expect_rows_on_every_engine(
      {{"USE tv.v; SELECT vv, d, f := d + vv" + bound, rows},
       {"SELECT tv.v.vv, tv.v.d, f := tv.v.d + tv.v.vv FOR tv.v.a := BIND_VALUES(ARRAY(1, "
        "NULL::BIGINT));",
        rows},
       {"WITH a := INPUT(BIGINT), b := a + 1, c := b * 10, vv := VARIANT(c REPLACING a WITH 5), "
        "d := vv + c SELECT vv, d, f := d + vv" +
            bound,
        rows}},
      {"default", "none", "flat_collapsed_opt"});
}

// A MACRO over a computed input is stored as it compiles in a request: its check passes the
// computed feature to the call instead of binding it, and the stored macro gives the rows of the
// same macro written in the request, called by its short and its qualified name.
TEST_F(FeatureDdlTest, AStoredMacroOverAComputedInputGivesTheRowsOfTheInlineOne) {
  run("CREATE FEATURES IN tv.shop AS SELECT price := INPUT(BIGINT), qty := INPUT(BIGINT), "
      "total := price * qty, alt := qty + 1, scaled := alt * price;");
  EXPECT_EQ(rows_of(run("CREATE FEATURES IN tv.shop AS SELECT m := MACRO(scaled USING alt);")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"TV.SHOP.M", "CREATED", "Feature created as not exists"}}));
  const std::string bound = " FOR (price, qty) := BIND_VALUES(ARRAY(ROW(2, 3), ROW(NULL::BIGINT, "
                            "1), ROW(4, NULL::BIGINT)));";
  const Rows rows = {{"10", "60", "12"}, {"20", "NULL", "NULL"}, {"NULL", "NULL", "NULL"}};
  expect_rows_on_every_engine(
      {{"USE tv.shop; SELECT i := m(5), s := m(qty * 10), "
        "t := \"TV.SHOP.M\"(qty) + total" +
            bound,
        rows},
       {"WITH price := INPUT(BIGINT), qty := INPUT(BIGINT), total := price * qty, "
        "alt := qty + 1, scaled := alt * price, m := MACRO(scaled USING alt) "
        "SELECT i := m(5), s := m(qty * 10), t := m(qty) + total" +
            bound,
        rows}},
      {"default", "none", "flat_collapsed_opt"});
}

// A stored MACRO or VARIANT over an aggregate or a window reads inputs its USING or REPLACING
// list leaves out: its check binds none of them, and the definition is created all the same. Its
// calls then give the rows of the same MACRO written in the request, NULL keys and values among
// them; a binding nothing reads is still refused.
TEST_F(FeatureDdlTest, StoredMacrosOverAggregatesReadInputsTheirUsingListLeavesOut) {
  run("CREATE FEATURES IN tv.q AS SELECT g := INPUT(BIGINT), v := INPUT(BIGINT), "
      "lim := INPUT(BIGINT), x := INPUT(BIGINT), above := SUM(v) FILTER (WHERE v > lim) GROUP "
      "BY g, w := MAX(v + lim) OVER (PARTITION BY g);");
  for (const char* create : {"CREATE FEATURES IN tv.q AS SELECT m := MACRO(above USING lim);",
                             "CREATE FEATURES IN tv.q AS SELECT mw := MACRO(w USING lim);",
                             "CREATE FEATURES IN tv.q AS SELECT va := VARIANT(above REPLACING lim "
                             "WITH x);"}) {
    SCOPED_TRACE(create);
    EXPECT_EQ(rows_of(run(create).getitem(Value("query_sql")).as_str()).at(0).at(1), "CREATED");
  }
  const std::string rows = " FOR (tv.q.g, tv.q.v) := BIND_VALUES(ARRAY[ROW(1, 3), ROW(1, 7), "
                           "ROW(2, NULL::BIGINT), ROW(NULL::BIGINT, 9), ROW(2, 6)])";
  const Rows sums = {{"1", "10", "7"}, {"2", "6", "6"}, {"NULL", "9", "9"}};
  const Rows maxima = {{"1", "3", "7", "12"},
                       {"1", "7", "7", "12"},
                       {"2", "6", "6", "11"},
                       {"2", "NULL", "6", "11"},
                       {"NULL", "9", "9", "14"}};
  expect_rows_on_every_engine(
      {
          {"SELECT tv.q.g, a0 := \"TV.Q.M\"(0), a5 := \"TV.Q.M\"(5)" + rows + ";", sums},
          {"WITH m := MACRO(tv.q.above USING tv.q.lim) SELECT tv.q.g, a0 := m(0), a5 := m(5)" +
               rows + ";",
           sums},
          // One feature over the results of two calls.
          {"SELECT tv.q.g, d := \"TV.Q.M\"(0) - \"TV.Q.M\"(5)" + rows + ";",
           {{"1", "3"}, {"2", "0"}, {"NULL", "0"}}},
          {"SELECT tv.q.g, tv.q.v, a0 := \"TV.Q.MW\"(0), a5 := \"TV.Q.MW\"(5)" + rows + ";",
           maxima},
          {"WITH m := MACRO(tv.q.w USING tv.q.lim) SELECT tv.q.g, tv.q.v, a0 := m(0), "
           "a5 := m(5)" +
               rows + ";",
           maxima},
          {"SELECT tv.q.g, tv.q.va" + rows + ", tv.q.x := BIND_VALUE(4);",
           {{"1", "7"}, {"2", "6"}, {"NULL", "9"}}},
      },
      {"default", "none", "flat_collapsed_opt"});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    const shared::UserException e = refusal_of("SELECT tv.q.g, a := \"TV.Q.M\"(1)" + rows +
                                                   ", NESTED tv.q.x := BIND_VALUES(ARRAY[7]);",
                                               emitter);
    EXPECT_EQ(e.code, "FOR-BINDING-NOT-READ");
    EXPECT_NE(e.message.find("binds TV.Q.X"), std::string::npos) << e.message;
  }
}

// A name of a called MACRO's USING list that nothing defines is the user's missing feature, at
// the name, in a request as in a CREATE: not a demand to bind the input the macro would have
// replaced. Laid out by FORMAT, which lays its own text out the same, the request is refused at the
// name's new place. A macro, or a call of it, that nothing selected reads stays a warning.
TEST_F(FeatureDdlTest, AnUndefinedNameOfAMacrosUsingListIsRefusedAtTheName) {
  run("CREATE FEATURES IN tv.shop AS SELECT price := INPUT(BIGINT), doubled := price * 2;");
  const std::string local = "WITH x := INPUT(BIGINT), d := x * 2, ";
  struct Case {
    std::string query;
    std::string missing;          // as the message names it
    std::string written = "nope"; // the name as written, in any case
  };
  const Case cases[] = {
      {"WITH m := MACRO(tv.shop.doubled USING tv.shop.nope) SELECT a := m(1);", "TV.SHOP.NOPE",
       "tv.shop.nope"},
      {"USE tv.shop; WITH m := MACRO(doubled USING nope) SELECT a := m(1);", "TV.SHOP.NOPE"},
      {local + "m := MACRO(d USING nope) SELECT a := m(1);", "NOPE"},
      {local + "m := MACRO(d USING x, nope) SELECT a := m(1, 2);", "NOPE"},
      {local + "m := MACRO(d USING nope) SELECT a := m(1) + 1 FOR x := BIND_VALUES(ARRAY(1, 2));",
       "NOPE"},
  };
  const auto expect_refused_at_name = [&](const std::string& query, const Case& c,
                                          SqlEmitter emitter) {
    const shared::UserException e = refusal_of(query, emitter);
    EXPECT_EQ(e.code, "REGISTRY-FEATURE-MISSING") << e.message;
    EXPECT_TRUE(e.message.starts_with("Feature '" + c.missing +
                                      "' is not defined in this query and was not found in the "
                                      "registry; available local features: "))
        << e.message;
    const std::size_t at = value::str_lower(query).find(c.written);
    const std::size_t line_start = query.rfind('\n', at) + 1;
    ASSERT_TRUE(e.location && !e.location->empty()) << e.code;
    EXPECT_EQ(e.location->front(),
              (datamodel::Location{1 + std::count(query.begin(), query.begin() + at, '\n'),
                                   static_cast<std::int64_t>(at - line_start)}));
  };
  const auto formatted = [&](const std::string& query) {
    return rows_of(run("FORMAT " + query).getitem(Value("query_sql")).as_str()).at(0).at(0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string laid_out = formatted(c.query);
    EXPECT_EQ(formatted(laid_out), laid_out);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(emitter)));
      expect_refused_at_name(c.query, c, emitter);
      expect_refused_at_name(laid_out, c, emitter);
    }
  }
  for (const std::string& unread : {local + "m := MACRO(d USING nope) SELECT a := 1;",
                                    local + "m := MACRO(d USING nope), u := m(1) SELECT a := 1;"}) {
    SCOPED_TRACE(unread);
    EXPECT_EQ(rows_of(run(unread).getitem(Value("query_sql")).as_str()), (Rows{{"1"}}));
  }
}

// A VARIANT or a MACRO over features of its own statement, or of an earlier CREATE of the same
// transaction, is created with them and serves a later request on both emitters (a NULL input
// row stays NULL). The text SHOW CREATE FEATURES prints for it, run on an empty registry, stores
// the same features.
TEST_F(FeatureDdlTest, AVariantOrMacroOverFeaturesOfItsOwnBatchIsCreated) {
  run("CREATE FEATURES IN tv.z AS SELECT a := INPUT(BIGINT), b := a * 2, "
      "v := VARIANT(b REPLACING a WITH 5);");
  run("START TRANSACTION; CREATE FEATURES IN tv.y AS SELECT p := INPUT(BIGINT), q := p + 1; "
      "CREATE FEATURES IN tv.w AS SELECT m := MACRO(tv.y.q USING tv.y.p); COMMIT;");
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    EXPECT_EQ(rows_of(run("SELECT tv.z.b, tv.z.v, n := \"TV.W.M\"(tv.z.a) FOR tv.z.a := "
                          "BIND_VALUES(ARRAY(1, NULL::BIGINT));",
                          LanguageEnum::DUCKDB, emitter)
                          .getitem(Value("query_sql"))
                          .as_str()),
              (Rows{{"2", "10", "2"}, {"NULL", "10", "NULL"}}));
  }
  for (const char* name : {"tv.z.v", "tv.w.m"}) {
    SCOPED_TRACE(name);
    start_empty_registry();
    run("CREATE FEATURES IN tv.z AS SELECT a := INPUT(BIGINT), b := a * 2, "
        "v := VARIANT(b REPLACING a WITH 5);");
    run("CREATE FEATURES IN tv.y AS SELECT p := INPUT(BIGINT), q := p + 1;");
    run("CREATE FEATURES IN tv.w AS SELECT m := MACRO(tv.y.q USING tv.y.p);");
    const std::string text =
        run("SHOW CREATE FEATURES " + std::string(name) + ";").getitem(Value("code_snippet")).str();
    Rows stored = registry_rows();
    start_empty_registry();
    run(text);
    // The empty registry holds the feature and what it reads, as the first one stores them.
    Rows again = registry_rows();
    std::erase_if(stored, [&](const auto& row) {
      return std::none_of(again.begin(), again.end(),
                          [&](const auto& other) { return other.at(0) == row.at(0); });
    });
    EXPECT_EQ(again, stored) << text;
    EXPECT_EQ(again.size(), 3u) << text;
  }
}

// A request stores one VARIANT or MACRO at most: SHOW CREATE FEATURES of several answers one
// CREATE per such feature, a row each, in the order they build on each other (a feature over a
// VARIANT after it). Each row, run as a request of its own in that order on an empty registry,
// stores the same features, which give the same rows.
TEST_F(FeatureDdlTest, ShowCreateOfSeveralVariantsAndMacrosAnswersOneCreateEach) {
  run("CREATE FEATURES IN tv.z AS SELECT a := INPUT(BIGINT), b := a * 2, "
      "v := VARIANT(b REPLACING a WITH 5);");
  run("CREATE FEATURES IN tv.w AS SELECT m := MACRO(tv.z.b USING tv.z.a);");
  run("CREATE FEATURES IN tv.u AS SELECT up := tv.z.v + 1;");
  run("CREATE FEATURES IN tv.u AS SELECT v2 := VARIANT(tv.u.up REPLACING tv.z.a WITH 7);");
  const std::string select = "SELECT tv.z.b, tv.u.up, tv.u.v2, n := \"TV.W.M\"(tv.z.a) FOR "
                             "tv.z.a := BIND_VALUES(ARRAY(1, NULL::BIGINT));";
  const Rows expected{{"2", "11", "11", "2"}, {"NULL", "11", "11", "NULL"}};
  const Rows creates = rows_of(
      run("SHOW CREATE FEATURES tv.u.v2, tv.w.m, tv.z.v;").getitem(Value("query_sql")).as_str());
  ASSERT_EQ(creates.size(), 3u);
  for (const auto& row : creates)
    EXPECT_TRUE(row.at(0).starts_with("CREATE FEATURES AS SELECT")) << row.at(0);
  Rows stored = registry_rows();
  start_empty_registry();
  for (const auto& row : creates)
    run(row.at(0));
  EXPECT_EQ(registry_rows(), stored);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    EXPECT_EQ(
        rows_of(run(select, LanguageEnum::DUCKDB, emitter).getitem(Value("query_sql")).as_str()),
        expected);
  }
}

// A stored VARIANT or a call of a stored MACRO whose base reads a stored input that is not
// theirs to supply needs that input bound by the request: unbound, it is refused as unbound (not
// left to the SQL writer); bound, it gives its rows, a NULL row included, on both emitters.
TEST_F(FeatureDdlTest, AStoredVariantOrMacroNeedsTheOtherInputsItsBaseReads) {
  run("CREATE FEATURES IN tv.a AS SELECT x := INPUT(BIGINT), z := INPUT(BIGINT), y := x * 2 + z;");
  run("CREATE FEATURES IN tv.b AS SELECT v := VARIANT(tv.a.y REPLACING tv.a.x WITH 5);");
  run("CREATE FEATURES IN tv.b AS SELECT m := MACRO(tv.a.y USING tv.a.x);");
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    for (const char* query : {"SELECT tv.b.v;", "SELECT n := \"TV.B.M\"(4);"}) {
      SCOPED_TRACE(query);
      try {
        run(query, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "the request succeeded";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "NOT-VALID-FOR-EVALUATION");
        EXPECT_TRUE(e.message.ends_with("still unbound: TV.A.Z.")) << e.message;
      }
    }
    // Where the request's text reads the input, or through a macro or variant that does not
    // supply it, the error stands there: at the call of the stored MACRO, at the local MACRO that
    // lacks it in USING, at the VARIANT that does not replace it.
    struct Placed {
      const char* query;
      long column;
      const char* unbound = "TV.A.Z";
    };
    for (const Placed& c :
         {Placed{"SELECT n := \"TV.B.M\"(4);", 12},
          Placed{"SELECT k := INPUT(BIGINT), m := MACRO(tv.a.y USING tv.a.x), "
                 "n := m(k) FOR k := BIND_VALUES(ARRAY(1, NULL::BIGINT));",
                 32},
          Placed{"SELECT n := 1 + VARIANT(tv.a.y REPLACING tv.a.x WITH 5);", 16},
          // A stored input selected itself stands where it is selected;
          // one a selected stored feature or VARIANT reads, at that name.
          Placed{"SELECT n := 1, tv.a.z;", 15},
          Placed{"SELECT n := 1, tv.a.y;", 15, "TV.A.X, TV.A.Z"},
          Placed{"USE tv.a; SELECT y, n := 1;", 17, "TV.A.X, TV.A.Z"},
          // Read by a definition of the request, at the stored name it
          // writes: after an operator, in a list argument, in a WITH item.
          Placed{"SELECT n := 1 + tv.a.y;", 16, "TV.A.X, TV.A.Z"},
          Placed{"USE tv.a; SELECT n := COALESCE(1, y);", 34, "TV.A.X, TV.A.Z"},
          Placed{"USE tv.a; WITH t := 2 * y SELECT n := 'a' || t::VARCHAR;", 24, "TV.A.X, TV.A.Z"},
          // Read by another clause only: at the name there.
          Placed{"USE tv.a; SELECT n := 1 ORDER BY y;", 33, "TV.A.X, TV.A.Z"},
          Placed{"SELECT tv.b.v;", 7}, Placed{"SELECT n := 1,\n tv.b.v;", 1}}) {
      SCOPED_TRACE(c.query);
      const shared::UserException e = refusal_of(c.query, emitter);
      EXPECT_EQ(e.code, "NOT-VALID-FOR-EVALUATION");
      EXPECT_TRUE(e.message.ends_with(std::string("still unbound: ") + c.unbound + "."))
          << e.message;
      ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
      EXPECT_EQ(e.location->front().line,
                std::string_view(c.query).ends_with("\n tv.b.v;") ? 2 : 1);
      EXPECT_EQ(e.location->front().column, c.column);
    }
    EXPECT_EQ(rows_of(run("SELECT tv.b.v, n := \"TV.B.M\"(4) FOR tv.a.z := "
                          "BIND_VALUES(ARRAY(1, NULL::BIGINT));",
                          LanguageEnum::DUCKDB, emitter)
                          .getitem(Value("query_sql"))
                          .as_str()),
              (Rows{{"11", "9"}, {"NULL", "NULL"}}));
  }
}

// A variant of the request that replaces a stored input, or a macro of the request over it,
// supplies that input as a local one does: the request binds only the inputs the expansion still
// reads. An input the selection also reads directly still needs its binding.
TEST_F(FeatureDdlTest, AVariantOrMacroOfTheRequestSuppliesTheStoredInputItReplaces) {
  run("CREATE FEATURES IN tv.n AS SELECT d := INPUT(BIGINT), w := INPUT(BIGINT), v := d * 2, "
      "r := ROW(w AS p)[p] + d;");
  struct Case {
    std::string query;
    Rows rows;
  };
  const Case cases[] = {
      {"WITH vv := VARIANT(tv.n.v REPLACING tv.n.d WITH 3) SELECT vv;", {{"6"}}},
      {"WITH vv := VARIANT(tv.n.r REPLACING tv.n.d WITH 3) SELECT vv FOR tv.n.w := "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       {{"4"}, {"NULL"}}},
      {"WITH m := MACRO(tv.n.r USING tv.n.d) SELECT x := m(5), y := m(tv.n.w) FOR tv.n.w := "
       "BIND_VALUES(ARRAY[7, NULL::BIGINT]);",
       {{"12", "14"}, {"NULL", "NULL"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(rows_of(run(c.query).getitem(Value("query_sql")).as_str()), c.rows);
  }
  for (const char* query : {"WITH vv := VARIANT(tv.n.v REPLACING tv.n.d WITH 3) SELECT vv, "
                            "z := tv.n.d + 1;",
                            "WITH m := MACRO(tv.n.v USING tv.n.d) SELECT x := m(tv.n.d);"}) {
    SCOPED_TRACE(query);
    try {
      run(query);
      ADD_FAILURE() << "the request succeeded";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "NOT-VALID-FOR-EVALUATION");
      EXPECT_NE(e.message.find("still unbound: TV.N.D."), std::string::npos) << e.message;
    }
  }
}

// A replacement that reads the input it replaces (VARIANT(y REPLACING x WITH x + 1)) reads the
// selection's own input: unbound, the request is refused as unbound, at the name written for a
// VARIANT the registry holds and at the replacement's read of it for one the request writes;
// bound, each row is the base over the replaced value, a NULL row kept, on both emitters.
TEST_F(FeatureDdlTest, AVariantWhoseReplacementReadsTheReplacedInputNeedsItBound) {
  run("CREATE FEATURES IN tv.a AS SELECT x := INPUT(BIGINT), y := x * 2;");
  run("CREATE FEATURES IN tv.b AS SELECT v := VARIANT(tv.a.y REPLACING tv.a.x WITH tv.a.x + 1);");
  const std::string local = "WITH x := INPUT(BIGINT), y := x * 2 SELECT v := VARIANT(y REPLACING x "
                            "WITH x + 1)";
  struct Placed {
    std::string query;
    std::string unbound;
    long column;
  };
  const Placed refused[] = {
      {"SELECT tv.b.v;", "TV.A.X", 7},
      {"USE tv.b; SELECT k := 1, v;", "TV.A.X", 25},
      {"SELECT v := VARIANT(tv.a.y REPLACING tv.a.x WITH tv.a.x + 1);", "TV.A.X", 49},
      {local + ";", "X", 10},
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    for (const Placed& c : refused) {
      SCOPED_TRACE(c.query);
      const shared::UserException e = refusal_of(c.query, emitter);
      EXPECT_EQ(e.code, "NOT-VALID-FOR-EVALUATION");
      EXPECT_NE(e.message.find("still unbound: " + c.unbound + "."), std::string::npos)
          << e.message;
      ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
      EXPECT_EQ(e.location->front(), (datamodel::Location{1, c.column}));
    }
  }
  // Bound, the same rows on both emitters and on the BigQuery evaluator (the NULL row sorted last).
  const Rows rows = {{"4", "2"}, {"NULL", "NULL"}};
  expect_rows_on_every_engine({
      {"SELECT tv.b.v, w := tv.a.y FOR tv.a.x := BIND_VALUES(ARRAY(1, NULL::BIGINT));", rows},
      {"SELECT v := VARIANT(tv.a.y REPLACING tv.a.x WITH tv.a.x + 1), w := tv.a.y FOR tv.a.x := "
       "BIND_VALUES(ARRAY(1, NULL::BIGINT));",
       rows},
      {local + ", w := y FOR x := BIND_VALUES(ARRAY(1, NULL::BIGINT));", rows},
  });
}

// A VARIANT whose replacement is an expression (a parenthesised literal, a sum, a call) is checked
// with the expression's type, as a literal replacement is, and stored; a replacement of another
// type is refused by the check.
TEST_F(FeatureDdlTest, AVariantReplacedByAnExpressionIsStored) {
  run("CREATE FEATURES IN tv.v AS SELECT a := INPUT(BIGINT), b := a + 1, s := INPUT(VARCHAR), "
      "t := s || 'x';");
  for (const char* variant :
       {"c1 := VARIANT(b REPLACING a WITH (-5))", "c2 := VARIANT(b REPLACING a WITH 2 + 3)",
        "c3 := VARIANT(t REPLACING s WITH UPPER(s))"}) {
    SCOPED_TRACE(variant);
    EXPECT_EQ(rows_of(run(std::string("CREATE FEATURES IN tv.v AS SELECT ") + variant + ";")
                          .getitem(Value("query_sql"))
                          .as_str())
                  .at(0)
                  .at(1),
              "CREATED");
  }
  EXPECT_EQ(rows_of(run("SELECT tv.v.c1, tv.v.c2, tv.v.c3 FOR CROSS tv.v.a := "
                        "BIND_VALUES(ARRAY[1]), tv.v.s := BIND_VALUES(ARRAY['ab', NULL::VARCHAR]);")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"-4", "6", "ABx"}, {"-4", "6", "NULL"}}));
  try {
    run("CREATE FEATURES IN tv.v AS SELECT c4 := VARIANT(b REPLACING a WITH 'x' || 'y');");
    ADD_FAILURE() << "a VARCHAR replacement of a BIGINT was stored";
  } catch (const shared::UserException& e) {
    // The check's own error, at the VARIANT, without the check's query.
    EXPECT_EQ(e.code, "FUNCTION-SIGNATURE-UNKNOWN_2");
    EXPECT_EQ(e.message.find("Query:"), std::string::npos) << e.message;
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front(), (datamodel::Location{1, 40}));
  }
}

// A WITH feature is stored as an unnamed feature under a generated name that the features using
// it refer to; a binding feature is persisted with a warning.
TEST_F(FeatureDdlTest, WithFeaturesAreStoredUnnamedAndBindingsWarn) {
  const Value answer =
      run("CREATE FEATURES IN tv.w AS WITH h := a * 2 SELECT a := INPUT(BIGINT), x := h + 1;");
  EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()),
            (Rows{{"TV.W.A", "CREATED", "Feature created as not exists"},
                  {"TV.W.X", "CREATED", "Feature created as not exists"}}));
  EXPECT_EQ(registry_rows().at(1).at(1), "UNNAMED_H_<digest> + 1");
  const Value later = run("SELECT tv.w.x FOR tv.w.a := BIND_VALUES(ARRAY[1, 5]);");
  EXPECT_EQ(rows_of(later.getitem(Value("query_sql")).as_str()), (Rows{{"3"}, {"11"}}));

  const Value bound =
      run("CREATE FEATURES IN tv.b AS SELECT a := INPUT(BIGINT) FOR a := BIND_VALUES(ARRAY[1]);");
  const Value warnings = bound.getitem(Value("warnings"));
  ASSERT_EQ(warnings.len(), 1u) << warnings.repr();
  EXPECT_EQ(warnings.items()[0].getitem(Value("code")), Value("BIND-IN-PERSISTENCE"));
  EXPECT_EQ(warnings.items()[0].getitem(Value("severity")), Value("warning"));
  // Told where the binding is written.
  EXPECT_EQ(warnings.items()[0].getitem(Value("location")).repr(), "[{'line': 1, 'column': 62}]");

  // A binding of several features is one binding feature: one warning, stored like the single
  // form.
  for (const char* statement :
       {"CREATE FEATURES IN tv.t2 AS WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT (a, b) "
        ":= BIND_VALUES(ARRAY[ROW(1, 2)]);",
        "CREATE FEATURES IN tv.t3 AS WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT a, b FOR "
        "(a, b) := BIND_VALUES(ARRAY[ROW(1, 2)]);"}) {
    SCOPED_TRACE(statement);
    const Value tuple = run(statement);
    const Value issued = tuple.getitem(Value("warnings"));
    ASSERT_EQ(issued.len(), 1u) << issued.repr();
    EXPECT_EQ(issued.items()[0].getitem(Value("code")), Value("BIND-IN-PERSISTENCE"));
    const Rows created = rows_of(tuple.getitem(Value("query_sql")).as_str());
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].at(1), "CREATED");
  }
}

// WITH items of one name in several creations are each their creation's own, also one that reads
// another (h over g), while an equal definition shares its stored feature: the rows read each
// creation's own values.
TEST_F(FeatureDdlTest, WithItemsOfOneNameInSeveralCreationsKeepTheirOwnValues) {
  run("CREATE FEATURES IN tv.a AS SELECT x := INPUT(BIGINT), y := x * 2;");
  run("CREATE FEATURES IN tv.c AS WITH g := 7 SELECT w := VARIANT(tv.a.y REPLACING tv.a.x WITH "
      "g);");
  run("CREATE FEATURES IN tv.d AS WITH g := 9 SELECT q := g + 1;");
  run("CREATE FEATURES IN tv.e AS WITH g := 7, h := g * 3 SELECT p := h + tv.a.x;");
  run("CREATE FEATURES IN tv.f AS WITH g := 8, h := g * 3 SELECT r := h;");
  expect_rows_on_every_engine(
      {{"SELECT tv.d.q, tv.c.w, tv.e.p, tv.f.r FOR tv.a.x := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
        {{"10", "14", "22", "24"}, {"10", "14", "NULL", "24"}}}});
  // One stored name for g := 7, read by w and by p's h, another for g := 9, one for each h.
  std::map<std::string, std::string> dependencies;
  for (const auto& row : registry_rows(true))
    dependencies[row.at(0)] = row.at(2);
  auto stored = [&](const std::string& feature, const std::string& item) {
    std::smatch found;
    const std::regex name("UNNAMED_" + item + "_[0-9A-F]{16}");
    return std::regex_search(dependencies.at(feature), found, name) ? found.str() : "none";
  };
  EXPECT_EQ(stored("TV.C.W", "G"), stored("TV.E.P", "G"));
  const std::set<std::string> gs = {stored("TV.C.W", "G"), stored("TV.D.Q", "G"),
                                    stored("TV.F.R", "G")};
  EXPECT_EQ(gs.size(), 3u) << dependencies.at("TV.C.W") << " " << dependencies.at("TV.D.Q");
  EXPECT_NE(stored("TV.E.P", "H"), stored("TV.F.R", "H"));
  EXPECT_FALSE(gs.contains("none"));
}

// A WITH definition of a bare literal stays local to its CREATE FEATURES IN, a comment beside it
// or not: stored unnamed, it gives later requests its value, and a temporary creation reads it.
TEST_F(FeatureDdlTest, WithLiteralsOfACreateInANamespaceAreLocal) {
  run("CREATE FEATURES IN tv.w AS WITH k := 3 /* three */, j := 'x' SELECT a := k, b := "
      "CONCAT(j, 'y');");
  EXPECT_EQ(registry_rows(),
            (Rows{{"TV.W.A", "UNNAMED_K_<digest>", "{\"UNNAMED_K_<digest>\": 1}"},
                  {"TV.W.B", "CONCAT(UNNAMED_J_<digest>, 'y')", "{\"UNNAMED_J_<digest>\": 1}"}}));
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    for (const auto& [text, rows] : std::vector<std::pair<std::string, Rows>>{
             {"SELECT tv.w.a, tv.w.b;", {{"3", "xy"}}},
             {"CREATE TEMPORARY FEATURES IN tv.t AS WITH k := 5 SELECT n := INPUT(BIGINT), c := "
              "k * n; SELECT tv.t.c FOR tv.t.n := BIND_VALUES(ARRAY[2, NULL::BIGINT]);",
              {{"10"}, {"NULL"}}}}) {
      SCOPED_TRACE(text);
      EXPECT_EQ(
          rows_of(run(text, LanguageEnum::DUCKDB, emitter).getitem(Value("query_sql")).as_str()),
          rows);
    }
  }
}

// A comment beside a literal operand is the statement's comment, not a feature of its own: the
// features are stored with it in their formula and read back; an unnamed selection is still
// refused.
TEST_F(FeatureDdlTest, CommentsBesideLiteralOperandsStoreTheWrittenFeatures) {
  struct Case {
    std::string text;
    std::string formula; // of TV.C.B
    Rows rows;           // of TV.C.B for the inputs 4 and NULL
  };
  const Case cases[] = {
      {"CREATE FEATURES IN tv.c AS SELECT a := INPUT(BIGINT), b := a * 2 /* doubled */;",
       "TV.C.A * 2 /* doubled */",
       {{"8"}, {"NULL"}}},
      {"CREATE FEATURES IN tv.c AS SELECT a := INPUT(BIGINT), b := COALESCE(a, 1 -- one\n);",
       "COALESCE(\n    TV.C.A,\n    1 -- one\n)",
       {{"4"}, {"1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove(dir_ / "registry.db");
    store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "registry.db");
    run(c.text);
    const Rows stored = registry_rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1], (std::vector<std::string>{"TV.C.B", c.formula, "{\"TV.C.A\": 1}"}));
    EXPECT_EQ(rows_of(run("SELECT tv.c.b FOR tv.c.a := BIND_VALUES(ARRAY[4, NULL::BIGINT]);")
                          .getitem(Value("query_sql"))
                          .as_str()),
              c.rows);
  }
  EXPECT_EQ(error_of("CREATE FEATURES IN tv.d AS SELECT a := 1, 2 + 3 /* c */;"),
            "CANNOT-PERSIST-UNNAMED-FEATURE");
}

// Under EXPLAIN the outcomes are computed and the transaction is rolled back.
TEST_F(FeatureDdlTest, ExplainCreateLeavesTheRegistryUnchanged) {
  const Value answer = run(std::string("EXPLAIN ") + kCreate);
  const Rows rows = rows_of(answer.getitem(Value("query_sql")).as_str());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0][0].find("\"stage\": \"base\""), std::string::npos) << rows[0][0];
  EXPECT_TRUE(registry_rows().empty());
}

// A batch that fails on one feature after others were written leaves the registry as it was:
// neither the new features nor the replaced ones stay.
TEST_F(FeatureDdlTest, AFailingBatchLeavesTheRegistryAsItWas) {
  run(kCreate);
  const Rows before = registry_rows();
  std::string added;
  for (int i = 0; i < 40; ++i)
    added += ", n" + std::to_string(i) + " := customer_id + " + std::to_string(i);
  struct Case {
    std::string text;
    std::string code;
  };
  const Case kCases[] = {
      {"CREATE FEATURES IN tv.shop AS SELECT customer_id := INPUT(BIGINT)" + added +
           ", doubled := customer_id * 2;",
       "CREATE-FEATURES-ERRORS"},
      {"CREATE OR REPLACE FEATURES IN tv.shop AS SELECT customer_id := INPUT(BIGINT)" + added +
           ", doubled := 'text';",
       "REPLACE-FEATURE-TYPE-MISMATCH"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(error_of(c.text), c.code);
    EXPECT_EQ(registry_rows(), before);
  }
}

// A replacement that would change a stored feature's type is refused at the new definition.
TEST_F(FeatureDdlTest, AReplacementThatChangesATypeIsShownAtItsDefinition) {
  run(kCreate);
  try {
    run("CREATE OR REPLACE FEATURES IN tv.shop AS SELECT customer_id := INPUT(BIGINT),\n"
        "  doubled := CAST(customer_id AS VARCHAR);");
    FAIL() << "the replacement succeeded";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "REPLACE-FEATURE-TYPE-MISMATCH");
    EXPECT_EQ(e.message, "Cannot replace feature TV.SHOP.DOUBLED: type would change from BIGINT "
                         "to VARCHAR. Drop the feature first if you want to change its type.");
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front().line, 2);
    EXPECT_EQ(e.location->front().column, 13);
  }
}

// A commit that fails rolls the transaction back and fails the request with its own code.
TEST_F(FeatureDdlTest, AFailingCommitRollsBack) {
  store_->session()->set_step_hook([](std::string_view step) {
    if (step == "commit")
      throw std::runtime_error("disk full");
  });
  try {
    run(kCreate);
    FAIL() << "the request succeeded";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "FEATURE-TRANSACTION-FAILED");
    EXPECT_EQ(e.message, "Failed to complete feature operation due to a database error.");
    try {
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no cause";
    } catch (const std::runtime_error& cause) {
      EXPECT_STREQ(cause.what(), "disk full");
    }
  }
  store_->session()->set_step_hook(nullptr);
  EXPECT_TRUE(registry_rows().empty());
}

// Checks that stop a request before the registry is written.
TEST_F(FeatureDdlTest, ChecksComeBeforeAnyWrite) {
  EXPECT_EQ(error_of(kCreate, Value::dict({{Value("allow_persistence"), Value(false)}})),
            "PERSIST-NOT-ALLOWED");
  EXPECT_EQ(error_of("CREATE FEATURES IN tv.shop AS SELECT a := INPUT(BIGINT), "
                     "m1 := MACRO(a USING a), m2 := MACRO(a USING a);"),
            "PERSIST-FEATURE-INDEPENDENTLY-REQUIRED");
  EXPECT_TRUE(registry_rows().empty());
}

// A creation selects no rows: a WHERE on its query is refused at the filter, persistent or
// temporary, bare or in parentheses, and nothing is stored; a WHERE of a query nested in a
// definition is part of that definition and is kept.
TEST_F(FeatureDdlTest, AWhereOnACreationIsRefusedAtTheFilter) {
  struct Case {
    const char* text;
    std::int64_t column;
  };
  for (const Case& c : {
           Case{"CREATE FEATURES IN tv.w AS SELECT a := INPUT(BIGINT), b := a + 1 WHERE b > 1;",
                71},
           Case{"CREATE TEMPORARY FEATURES IN tv.w AS (SELECT a := INPUT(BIGINT) WHERE a > 1); "
                "SELECT tv.w.a FOR tv.w.a := BIND_VALUES(ARRAY[1, 2]);",
                70},
           Case{"CREATE FEATURES IN tv.w AS WITH k := 2 SELECT a := INPUT(BIGINT) WHERE a > k;",
                71},
       }) {
    SCOPED_TRACE(c.text);
    try {
      run(c.text);
      ADD_FAILURE() << "the request succeeded";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "CREATE-FEATURES-WHERE-NOT-SUPPORTED");
      ASSERT_TRUE(e.location && !e.location->empty());
      EXPECT_EQ(e.location->front(), (datamodel::Location{1, c.column}));
    }
  }
  EXPECT_TRUE(registry_rows().empty());
  run("CREATE FEATURES IN tv.w AS SELECT p := INPUT(ARRAY(ROW(v BIGINT))), c := TRANSFORM(p "
      "USING (SELECT v WHERE v > 1));");
  EXPECT_EQ(rows_of(run("SELECT n := ARRAY_LENGTH(tv.w.c) FOR tv.w.p := "
                        "BIND_VALUES(ARRAY[ZIP(ARRAY[1, 2, NULL::BIGINT] AS v)]);")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"1"}}));
}

// ORDER BY, LIMIT and OFFSET on the query of a creation have no rows to act on either: each is
// refused at its clause (the first as written, a query in parentheses included), stored or
// temporary, and nothing is stored; an ORDER BY and LIMIT inside a definition are part of it.
TEST_F(FeatureDdlTest, AnOrderOrALimitOnACreationIsRefusedAtTheClause) {
  struct Case {
    const char* text;
    const char* code;
    std::int64_t column;
  };
  for (const Case& c : {
           Case{"CREATE FEATURES IN tv.o AS SELECT a := INPUT(BIGINT), b := a + 1 ORDER BY b;",
                "CREATE-FEATURES-ORDER-BY-NOT-SUPPORTED", 74},
           Case{"CREATE FEATURES IN tv.o AS SELECT a := INPUT(BIGINT) ORDER BY a DESC LIMIT 1;",
                "CREATE-FEATURES-ORDER-BY-NOT-SUPPORTED", 62},
           Case{"CREATE TEMPORARY FEATURES IN tv.o AS (SELECT a := INPUT(BIGINT) LIMIT 2); "
                "SELECT tv.o.a FOR tv.o.a := BIND_VALUES(ARRAY[1, 2, 3]);",
                "CREATE-FEATURES-LIMIT-NOT-SUPPORTED", 64},
           Case{"CREATE FEATURES IN tv.o AS WITH k := 2 SELECT a := INPUT(BIGINT) OFFSET 1 "
                "LIMIT 1;",
                "CREATE-FEATURES-LIMIT-NOT-SUPPORTED", 65},
           Case{"CREATE FEATURES IN tv.o AS (SELECT a := INPUT(BIGINT) LIMIT 1) ORDER BY a;",
                "CREATE-FEATURES-LIMIT-NOT-SUPPORTED", 54},
       }) {
    SCOPED_TRACE(c.text);
    try {
      run(c.text);
      ADD_FAILURE() << "the request succeeded";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, c.code);
      ASSERT_TRUE(e.location && !e.location->empty());
      EXPECT_EQ(e.location->front(), (datamodel::Location{1, c.column}));
    }
  }
  EXPECT_TRUE(registry_rows().empty());
  run("CREATE FEATURES IN tv.o AS SELECT p := INPUT(ARRAY(ROW(v BIGINT))), c := TRANSFORM(p "
      "USING (SELECT v ORDER BY v DESC LIMIT 2));");
  Rows kept = rows_of(run("SELECT n := ARRAY_LENGTH(tv.o.c) FOR tv.o.p := "
                          "BIND_VALUES(ARRAY[ZIP(ARRAY[1, 3, NULL::BIGINT] AS v), "
                          "ZIP(ARRAY[5] AS v)]);")
                          .getitem(Value("query_sql"))
                          .as_str());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (Rows{{"1"}, {"2"}}));
}

TEST_F(FeatureDdlTest, TemporaryCreatesAreAcknowledged) {
  const Value answer = run("CREATE TEMPORARY FEATURES AS SELECT t := 1;");
  EXPECT_EQ(answer.getitem(Value("query_sql")), Value("SELECT 'ok' AS message"));
  EXPECT_EQ(rows_of("SELECT 'ok' AS message"), (Rows{{"ok"}}));
  EXPECT_TRUE(registry_rows().empty());
}

// FORMAT of a script of temporary creations and selections prints every statement: its text
// formats to itself, runs to the rows of the script as written and stores nothing.
TEST_F(FeatureDdlTest, FormatOfTemporaryCreationsBesideSelectionsRunsToTheSameRows) {
  // The rows of each query the request answers with, in the order of its statements.
  auto answers = [&](const std::string& text) {
    std::vector<Rows> out;
    const Value answer = run(text);
    const auto entries = answer.as_dict().entries();
    for (const auto& [key, sql] : entries)
      if (key.is_str() && sql.is_str() &&
          (key.as_str() == "query_sql" || key.as_str().starts_with("query_sql_")))
        out.push_back(rows_of(sql.as_str()));
    return out;
  };
  auto format = [&](const std::string& text) {
    const Rows answer = rows_of(run("FORMAT; " + text).getitem(Value("query_sql")).as_str());
    return answer.at(0).at(0);
  };
  const char* scripts[] = {
      "CREATE TEMPORARY FEATURES AS SELECT a := 1, b := a + 1;\nSELECT b;",
      "CREATE TEMPORARY FEATURES AS WITH k := INPUT(BIGINT) SELECT v := k * 2; CREATE TEMPORARY "
      "FEATURES AS SELECT w := v + 1; SELECT v, w FOR k := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
      "SELECT c := 3; CREATE TEMPORARY FEATURES IN tv.tmp AS SELECT a := c * 2; SELECT tv.tmp.a, "
      "d := tv.tmp.a + c;",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    const std::string once = format(script);
    EXPECT_NE(once.find("CREATE TEMPORARY FEATURES"), std::string::npos) << once;
    EXPECT_EQ(format(once), once);
    const std::vector<Rows> written = answers(script);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(answers(once), written) << once;
  }
  EXPECT_TRUE(registry_rows().empty());
}

// Each incremental query of an EXPLAIN compiles through the entry and runs on DuckDB, selecting
// the columns it expects: over local features and over stored ones, whose steps bind the stored
// inputs they read.
TEST_F(FeatureDdlTest, IncrementalQueriesOfExplainCompileAndRun) {
  run("CREATE FEATURES IN tv.a AS SELECT x := INPUT(BIGINT), y := x * 2, w := x + 10;");
  run("CREATE FEATURES IN tv.c AS SELECT f0 := INPUT(BIGINT), f1 := f0 + 1, f2 := f1 * 2, "
      "f3 := f2 + f1;");
  struct Step {
    std::string feature_added;
    std::string expected_columns;
    Rows rows;
    std::string hint = {}; // checked where given
  };
  struct Case {
    const char* request;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"WITH p := INPUT(BIGINT), q := INPUT(BIGINT) SELECT t := p * q, u := t + 1 "
       "FOR (p, q) := BIND_VALUES(ARRAY[ROW(2, 3)]);",
       {{"T", "['T']", {{"6"}}}, {"U", "['T', 'U']", {{"6", "7"}}, "adds ADD()"}}},
      // A selected stored feature, and a local feature over it.
      {"SELECT tv.a.y, z := tv.a.y + 1 FOR tv.a.x := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       {{"TV.A.Y", "['TV.A.Y']", {{"2"}, {"NULL"}}},
        {"Z", "['TV.A.Y', 'Z']", {{"2", "3"}, {"NULL", "NULL"}}}}},
      // A local feature of the WITH clause over a stored one: the step binds the stored input.
      {"WITH v := tv.a.y + 1 SELECT u := v * 3 FOR tv.a.x := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       {{"U", "['U']", {{"9"}, {"NULL"}}}}},
      // Two stored features of one input.
      {"SELECT tv.a.y, tv.a.w FOR tv.a.x := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       {{"TV.A.W", "['TV.A.W']", {{"11"}, {"NULL"}}},
        {"TV.A.Y", "['TV.A.W', 'TV.A.Y']", {{"11", "2"}, {"NULL", "NULL"}}}}},
      // Stored features three levels above their input, one over two others: the steps bind
      // the input at the bottom.
      {"SELECT tv.c.f3, z := tv.c.f3 + tv.c.f1 FOR tv.c.f0 := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       {{"TV.C.F3", "['TV.C.F3']", {{"6"}, {"NULL"}}},
        {"Z", "['TV.C.F3', 'Z']", {{"6", "8"}, {"NULL", "NULL"}}}}},
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(shared::member_name(emitter)) + ": " + c.request);
      const Value answer = run(std::string("EXPLAIN (FIELDS(INCREMENTAL_QUERIES)) ") + c.request,
                               LanguageEnum::DUCKDB, emitter);
      const Rows doc = rows_of(answer.getitem(Value("query_sql")).as_str());
      ASSERT_EQ(doc.size(), 1u);
      const Value queries = value::json_loads(doc[0][0]).getitem(Value("incremental_queries"));
      ASSERT_EQ(queries.len(), c.steps.size()) << doc[0][0];
      std::size_t i = 0;
      for (const Value& q : queries.items()) {
        const Step& expected = c.steps[i++];
        const std::string text = q.getitem(Value("query")).as_str();
        SCOPED_TRACE(text);
        EXPECT_EQ(q.getitem(Value("feature_added")), Value(expected.feature_added));
        EXPECT_EQ(q.getitem(Value("expected_columns")).repr(), expected.expected_columns);
        if (!expected.hint.empty()) {
          EXPECT_EQ(q.getitem(Value("hint")), Value(expected.hint));
        }
        const Value step = run(text, LanguageEnum::DUCKDB, emitter);
        Value::List columns;
        const Value outputs = step.getitem(Value("query_outputs"));
        for (const Value& column : outputs.items())
          columns.push_back(column.getitem(Value(0)));
        EXPECT_EQ(Value::list(std::move(columns)).repr(), expected.expected_columns);
        EXPECT_EQ(rows_of(step.getitem(Value("query_sql")).as_str()), expected.rows);
      }
    }
  // A stored feature is selected by its name, not defined again in the step.
  const Value answer = run("EXPLAIN (FIELDS(INCREMENTAL_QUERIES)) SELECT tv.a.y "
                           "FOR tv.a.x := BIND_VALUES(ARRAY[1]);");
  const Value queries =
      value::json_loads(rows_of(answer.getitem(Value("query_sql")).as_str())[0][0])
          .getitem(Value("incremental_queries"));
  ASSERT_EQ(queries.len(), 1u);
  EXPECT_EQ(queries.items()[0].getitem(Value("query")),
            Value("SELECT\n    TV.A.Y\nFOR\n    TV.A.X := BIND_VALUES(ARRAY[1])\n;"));
}

// The explain document of realistic requests, on every back end and both emitters: each feature
// shows the type its layering inferred, in its entry and in the output schema; each incremental
// step reports the layer of the feature it adds, and its query compiles and runs, answering the
// columns it expects.
TEST_F(FeatureDdlTest, ExplainDocumentShowsInferredTypesAndTheLayerOfEachStep) {
  struct Case {
    const char* request;
    std::vector<std::pair<std::string, std::string>> types;  // selected feature, type
    std::vector<std::pair<std::string, std::int64_t>> steps; // feature added, layer
  };
  const Case cases[] = {
      // One feature over another's result.
      {"WITH x := INPUT(BIGINT) SELECT a := x + 1, b := a * 2 "
       "FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       {{"A", "BIGINT"}, {"B", "BIGINT"}},
       {{"A", 2}, {"B", 3}}},
      // Two bindings crossed: each step keeps FOR CROSS, without which they are refused.
      {"WITH x := INPUT(BIGINT), y := INPUT(BIGINT) SELECT a := x + y, b := a * 2 "
       "FOR CROSS x := BIND_VALUES(ARRAY[1, NULL::BIGINT]), y := BIND_VALUES(ARRAY[10, 20]);",
       {{"A", "BIGINT"}, {"B", "BIGINT"}},
       {{"A", 2}, {"B", 3}}},
      // A key both selected and used, two aggregates of one grouping, a binder column that
      // nothing reads.
      {"WITH g := INPUT(BIGINT), v := INPUT(BIGINT), w := INPUT(VARCHAR) "
       "SELECT g, s := SUM(v) GROUP BY g, n := COUNT(v) GROUP BY g, r := s + g "
       "FOR (g, v, w) := BIND_VALUES(ARRAY[ROW(1, 10, 'p'), ROW(1, NULL::BIGINT, 'q'), "
       "ROW(2, 5, NULL::VARCHAR)]);",
       {{"G", "BIGINT"}, {"S", "BIGINT"}, {"N", "BIGINT"}, {"R", "BIGINT"}},
       {{"S", 1}, {"N", 2}, {"R", 4}}},
      // An EXTEND whose catalogue entry reads an input it binds, and a RELATED over a NESTED
      // binding that nothing before it reads.
      {"WITH is_vip := INPUT(BOOLEAN), tier := CASE WHEN is_vip THEN 'vip' END, "
       "tier_name := INPUT(VARCHAR), tier_badge := CONCAT('[', UPPER(tier_name), ']'), "
       "level_id := INPUT(BIGINT), level_score := INPUT(BIGINT), "
       "best_score := MAX(level_score) GROUP BY level_id, level := IF(is_vip, 2, 1) "
       "SELECT label := COALESCE(tier, 'standard'), "
       "card := EXTEND(ROW(label AS tier) WITH tier_badge AS badge VIA tier BIND TO tier_name), "
       "level_best := RELATED(best_score VIA level) "
       "FOR is_vip := BIND_VALUES(ARRAY[TRUE, FALSE, NULL::BOOLEAN]), "
       "NESTED (level_id, level_score) := BIND_VALUES(ARRAY[ROW(1, 10), ROW(2, 30), "
       "ROW(2, NULL::BIGINT)]);",
       {{"LABEL", "VARCHAR"},
        {"CARD", "ROW<TIER VARCHAR, BADGE VARCHAR>"},
        {"LEVEL_BEST", "BIGINT"}},
       {{"LABEL", 2}, {"LEVEL_BEST", 3}, {"CARD", 5}}},
  };
  for (const Case& c : cases)
    for (const auto& [language, emitter] : kEveryBackend) {
      SCOPED_TRACE(std::string(shared::member_name(language)) + " " +
                   std::string(shared::member_name(emitter)) + ": " + c.request);
      const Value doc =
          value::json_loads(run(std::string("EXPLAIN ") + c.request, language, emitter)
                                .getitem(Value("explain_document"))
                                .as_str());
      for (const auto& [name, type] : c.types) {
        SCOPED_TRACE(name);
        std::string in_entry, in_schema;
        const Value features = doc.getitem(Value("features"));
        for (const Value& f : features.items())
          if (f.getitem(Value("name")) == Value(name))
            in_entry = f.getitem(Value("type")).as_str();
        const Value schema = doc.getitem(Value("output_schema"));
        for (const Value& o : schema.items())
          if (o.getitem(Value("name")) == Value(name))
            in_schema = o.getitem(Value("type")).as_str();
        EXPECT_EQ(in_entry, type);
        EXPECT_EQ(in_schema, type);
      }
      std::vector<std::pair<std::string, std::int64_t>> steps;
      const Value queries = doc.getitem(Value("incremental_queries"));
      for (const Value& q : queries.items())
        steps.emplace_back(q.getitem(Value("feature_added")).as_str(),
                           q.getitem(Value("layer")).as_int());
      EXPECT_EQ(steps, c.steps);
      if (language != LanguageEnum::DUCKDB || emitter != SqlEmitter::JINJA)
        continue;
      for (const Value& q : queries.items()) {
        const std::string text = q.getitem(Value("query")).as_str();
        SCOPED_TRACE(text);
        const Value step = run(text);
        Value::List columns;
        const Value outputs = step.getitem(Value("query_outputs"));
        for (const Value& column : outputs.items())
          columns.push_back(column.getitem(Value(0)));
        EXPECT_EQ(Value::list(std::move(columns)).repr(),
                  q.getitem(Value("expected_columns")).repr());
        EXPECT_FALSE(rows_of(step.getitem(Value("query_sql")).as_str()).empty());
      }
    }
}

// The explain document's outputs are the selection: the bindings, their values and a WHERE
// condition are features of the graph, not outputs. Every feature it lists has its layer, after
// the layers of what it reads, and stands in the topological layers, a stored feature that only a
// feature of the request reads included (the SQL computes that one inside its reader). The
// requests' own rows are those the selection gives.
TEST_F(FeatureDdlTest, ExplainOutputsAreTheSelectionAndEveryFeatureHasItsLayer) {
  run("CREATE FEATURES IN tv.c AS SELECT f0 := INPUT(BIGINT), f1 := f0 + 1, f2 := f1 * 2, "
      "f3 := f2 + f1;");
  struct Case {
    std::string request;
    std::vector<std::string> outputs;
    std::vector<std::pair<std::string, std::int64_t>> layers; // checked where given
    Rows rows;
  };
  const std::vector<Case> cases = {
      // A key both selected and used, two aggregates of one grouping, a binder column that
      // nothing reads.
      {"WITH g := INPUT(BIGINT), v := INPUT(BIGINT), w := INPUT(VARCHAR) "
       "SELECT g, s := SUM(v) GROUP BY g, n := COUNT(v) GROUP BY g, r := s + g "
       "FOR (g, v, w) := BIND_VALUES(ARRAY[ROW(1, 10, 'p'), ROW(1, NULL::BIGINT, 'q'), "
       "ROW(2, 5, NULL::VARCHAR)]);",
       {"G", "S", "N", "R"},
       {},
       {{"1", "10", "1", "11"}, {"2", "5", "1", "7"}}},
      // A condition the selection is filtered by.
      {"WITH g := INPUT(BIGINT) SELECT g, h := g * 2 FOR g := BIND_VALUES(ARRAY[1, 2, "
       "NULL::BIGINT]) WHERE g > 1;",
       {"G", "H"},
       {},
       {{"2", "4"}}},
      // A stored feature read by a local one only, over stored features three levels above
      // their input.
      {"SELECT z := tv.c.f3 * 10 FOR tv.c.f0 := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       {"Z"},
       {{"TV.C.F0", 0}, {"TV.C.F1", 1}, {"TV.C.F2", 2}, {"TV.C.F3", 3}, {"Z", 4}},
       {{"60"}, {"NULL"}}},
      // The same stored feature selected, and read by a local one beside a stored one.
      {"SELECT tv.c.f3, z := tv.c.f3 + tv.c.f1 FOR tv.c.f0 := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       {"TV.C.F3", "Z"},
       {{"TV.C.F2", 2}, {"TV.C.F3", 3}, {"Z", 4}},
       {{"6", "8"}, {"NULL", "NULL"}}},
  };
  for (const Case& c : cases)
    for (const auto& [language, emitter] : kEveryBackend) {
      SCOPED_TRACE(std::string(shared::member_name(language)) + " " +
                   std::string(shared::member_name(emitter)) + ": " + c.request);
      const Value answer = run("EXPLAIN " + c.request, language, emitter);
      const Value doc = value::json_loads(answer.getitem(Value("explain_document")).as_str());
      std::vector<std::string> finals, schema, marked_final;
      const Value final_nodes = doc.getitem(Value("final_nodes"));
      for (const Value& n : final_nodes.items())
        finals.push_back(n.as_str());
      const Value output_schema = doc.getitem(Value("output_schema"));
      for (const Value& o : output_schema.items())
        schema.push_back(o.getitem(Value("name")).as_str());
      EXPECT_EQ(finals, c.outputs);
      EXPECT_EQ(schema, c.outputs);
      std::set<std::string> in_layers;
      const Value layers = doc.getitem(Value("topological_layers"));
      for (const Value& layer : layers.items())
        for (const Value& n : layer.items())
          in_layers.insert(n.as_str());
      std::map<std::string, std::int64_t> layer_of;
      std::vector<std::pair<std::string, std::vector<std::string>>> reads;
      for (const char* list : {"features", "synthetic_features"}) {
        const Value features = doc.getitem(Value(list));
        for (const Value& f : features.items()) {
          const std::string name = f.getitem(Value("name")).as_str();
          layer_of[name] = f.getitem(Value("layer")).as_int();
          EXPECT_TRUE(in_layers.contains(name)) << name << " is in no layer";
          const Value roles = f.getitem(Value("roles"));
          if (std::ranges::any_of(roles.items(),
                                  [](const Value& r) { return r == Value("final"); }))
            marked_final.push_back(name);
          std::vector<std::string> deps;
          const Value direct = f.getitem(Value("direct_dependencies"));
          for (const Value& d : direct.items())
            deps.push_back(d.as_str());
          reads.emplace_back(name, std::move(deps));
        }
      }
      std::ranges::sort(marked_final);
      std::vector<std::string> outputs = c.outputs;
      std::ranges::sort(outputs);
      EXPECT_EQ(marked_final, outputs);
      for (const auto& [name, deps] : reads) {
        EXPECT_GE(layer_of[name], 0) << name;
        for (const auto& d : deps)
          if (layer_of.contains(d)) {
            EXPECT_GT(layer_of[name], layer_of[d]) << name << " reads " << d;
          }
      }
      for (const auto& [name, layer] : c.layers)
        EXPECT_EQ(layer_of.at(name), layer) << name;
      // The text lists the same features, and the selection alone as its output schema.
      const std::string text = answer.getitem(Value("explain_text")).as_str();
      std::string shown_schema = "Output schema:";
      for (const auto& o : c.outputs)
        shown_schema += "\n  " + o + ": ";
      std::string schema_in_text = text.substr(text.find("Output schema:"));
      schema_in_text = std::regex_replace(schema_in_text, std::regex(": [^\n]*"), ": ");
      schema_in_text = schema_in_text.substr(0, schema_in_text.find("\n\nWarnings"));
      EXPECT_EQ(schema_in_text, shown_schema);
      for (const auto& [name, layer] : layer_of)
        EXPECT_NE(text.find("] " + name + ": "), std::string::npos) << name << "\n" << text;
    }
  std::vector<std::pair<std::string, Rows>> rows;
  for (const Case& c : cases)
    rows.emplace_back(c.request, c.rows);
  expect_rows_on_every_engine(rows, {"default", "none"});
}

// The metaprogramming an EXPLAIN shows holds each constant form: the CONST values, a text with a
// quote, a DECIMAL with every digit and its scale, doubles JSON has no number for, and the
// EVAL_CONST features. The document is strict JSON wherever its row is read; the text writes
// texts between single quotes and numbers as their digits.
TEST_F(FeatureDdlTest, ExplainShowsEveryConstantFormAsItsReaderReadsIt) {
  const std::string request =
      "CONST a := 2, s := 'it''s', d := 1.50, big := 12345678901234567890.123456789, "
      "f := CAST('inf' AS DOUBLE), g := CAST('nan' AS DOUBLE), h := -CAST('inf' AS DOUBLE) "
      "WITH k := INPUT(BIGINT) "
      "SELECT x := EVAL_CONST(a + 1 AS BIGINT), y := k + @eval_as_literal(a), "
      "t := @eval_as_literal(s) "
      "FOR k := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
  const std::string document =
      "{\"metaprogramming\": {\"const_values\": {\"a\": 2, \"s\": \"it's\", \"d\": 1.50, "
      "\"big\": 12345678901234567890.123456789, \"f\": \"Infinity\", \"g\": \"NaN\", "
      "\"h\": \"-Infinity\"}, \"eval_const_features\": [\"X\"], \"eval_const_resolved\": {}, "
      "\"macros_used\": [], \"variants_expanded\": []}}";
  const std::string shown =
      "Metaprogramming:\n  CONST: {'a': 2, 's': 'it\\'s', 'd': 1.50, "
      "'big': 12345678901234567890.123456789, 'f': inf, 'g': nan, 'h': -inf}\n"
      "  EVAL_CONST features: ['X']\n\nFeatures:\n";
  std::vector<std::string> bigquery_sql;
  for (const auto& [language, emitter] : kEveryBackend) {
    SCOPED_TRACE(std::string(shared::member_name(language)) + " " +
                 std::string(shared::member_name(emitter)));
    const Value answer = run("EXPLAIN (FIELDS(METAPROGRAMMING)) " + request, language, emitter);
    EXPECT_EQ(answer.getitem(Value("explain_document")), Value(document));
    const std::string text = answer.getitem(Value("explain_text")).as_str();
    EXPECT_NE(text.find(shown), std::string::npos) << text;
    const std::string sql = answer.getitem(Value("query_sql")).as_str();
    if (language == LanguageEnum::DUCKDB) {
      EXPECT_EQ(rows_of(sql), (Rows{{document}}));
    }
    if (language == LanguageEnum::BIGQUERY)
      bigquery_sql.push_back(sql);
  }
  EXPECT_EQ(testing_support::googlesql::rows_of_each(bigquery_sql).at(0),
            std::vector<std::string>{document});
  expect_rows_on_every_engine({{request, {{"3", "3", "it's"}, {"3", "NULL", "it's"}}}});
}

// The partial answer of a failing EXPLAIN lists each selected feature once, although a selected
// feature that another reads is marked selected where it is read too; its features keep the types
// inferred before the failure, and its steps still follow the selection.
TEST_F(FeatureDdlTest, PartialExplainListsEachSelectedFeatureOnce) {
  const Value doc =
      value::json_loads(run("EXPLAIN WITH x := INPUT(BIGINT) SELECT a := x + 1, b := a * 2 "
                            "FOR x := BIND_VALUES(ARRAY[1, NULL]);")
                            .getitem(Value("explain_document"))
                            .as_str());
  EXPECT_EQ(doc.getitem(Value("error")).getitem(Value("code")),
            Value("ARRAY-CONSTRUCTOR-MIXED-TYPES"));
  EXPECT_EQ(doc.getitem(Value("partial")), Value(true));
  EXPECT_EQ(doc.getitem(Value("final_nodes")).repr(), "['A', 'B']");
  std::map<std::string, std::string> types;
  const Value features = doc.getitem(Value("features"));
  for (const Value& f : features.items())
    types[f.getitem(Value("name")).as_str()] = f.getitem(Value("type")).as_str();
  EXPECT_EQ(types["X"], "BIGINT");
  Value::List added;
  const Value queries = doc.getitem(Value("incremental_queries"));
  for (const Value& q : queries.items())
    added.push_back(q.getitem(Value("feature_added")));
  EXPECT_EQ(Value::list(std::move(added)).repr(), "['A', 'B']");
}

// EXPLAIN of a selection over stored features shows them as nodes of origin registry, listed
// among the synthetic features and the registry dependencies, with the edges that lead to them,
// their types and layers, and the stored feature selected in the output schema.
TEST_F(FeatureDdlTest, ExplainShowsTheStoredFeaturesASelectionReads) {
  run(kCreate);
  const Value doc = value::json_loads(
      run("EXPLAIN SELECT tv.shop.doubled, z := tv.shop.doubled + 1 FOR tv.shop.customer_id := "
          "BIND_VALUES(ARRAY[1, 2]);")
          .getitem(Value("explain_document"))
          .as_str());
  std::map<std::string, std::string> seen; // name: origin type layer deps
  for (const char* list : {"features", "synthetic_features"}) {
    const Value entries = doc.getitem(Value(list));
    for (const Value& f : entries.items())
      seen[f.getitem(Value("name")).as_str()] =
          std::string(list) + " " + f.getitem(Value("origin")).as_str() + " " +
          f.getitem(Value("type")).as_str() + " " + f.getitem(Value("layer")).repr() + " " +
          f.getitem(Value("direct_dependencies")).repr();
  }
  EXPECT_EQ(seen["Z"], "features local BIGINT 2 ['TV.SHOP.DOUBLED']");
  EXPECT_EQ(seen["TV.SHOP.DOUBLED"],
            "synthetic_features registry BIGINT 1 ['TV.SHOP.CUSTOMER_ID']");
  EXPECT_EQ(seen["TV.SHOP.CUSTOMER_ID"], "synthetic_features registry BIGINT 0 []");
  EXPECT_EQ(doc.getitem(Value("registry_dependencies")).repr(),
            "['TV.SHOP.DOUBLED', 'TV.SHOP.CUSTOMER_ID']");
  EXPECT_EQ(doc.getitem(Value("output_schema")).items().at(0).repr(),
            "{'name': 'TV.SHOP.DOUBLED', 'type': 'BIGINT'}");
  // A name neither the request nor the registry holds still ends in the compilation's own error.
  const Value missing = value::json_loads(
      run("EXPLAIN SELECT z := tv.shop.nowhere + 1;").getitem(Value("explain_document")).as_str());
  EXPECT_EQ(missing.getitem(Value("partial")), Value(true));
}

// EXPLAIN of a selection over a stored EXTEND VIA ... BIND TO explains it, as the selection
// compiles: the BIND TO input needs no binding of the outer query there either, where the
// explanation was a partial one ending in NOT-VALID-FOR-EVALUATION. The input the selection reads
// itself still does.
TEST_F(FeatureDdlTest, ExplainOfAStoredExtendNeedsNoBindingOfItsBindToInput) {
  run("CREATE FEATURES IN tv.v AS SELECT uid := INPUT(BIGINT), tier_name := INPUT(VARCHAR), badge "
      ":= UPPER(tier_name), tier := IF(uid > 1, 'gold', 'base'), base := ROW(tier AS t), card := "
      "EXTEND(base WITH badge AS b VIA t BIND TO tier_name), cb := card[b];");
  const std::string bound = " FOR tv.v.uid := BIND_VALUES(ARRAY[1, 2]);";
  const Value doc = value::json_loads(
      run("EXPLAIN SELECT tv.v.uid, tv.v.cb" + bound).getitem(Value("explain_document")).as_str());
  EXPECT_FALSE(doc.as_dict().contains(Value("error"))) << doc.repr();
  EXPECT_EQ(doc.getitem(Value("output_schema")).items().at(1).repr(),
            "{'name': 'TV.V.CB', 'type': 'VARCHAR'}");
  const Value unbound =
      value::json_loads(run("EXPLAIN SELECT tv.v.uid, tv.v.tier_name, tv.v.cb" + bound)
                            .getitem(Value("explain_document"))
                            .as_str());
  EXPECT_EQ(unbound.getitem(Value("error")).getitem(Value("code")),
            Value("NOT-VALID-FOR-EVALUATION"));
  // It stands where the SELECT list names it: the message's next sentence, the bindings it
  // expects, was read as part of its name, and the refusal had no place.
  EXPECT_EQ(unbound.getitem(Value("error")).getitem(Value("location")).repr(),
            "[{'line': 1, 'column': 25}]");
}

// The steps of an EXPLAIN over stored features are those of the same request written with local
// features, on every back end: as many, each adding a feature of the same layer, kind and hint.
TEST_F(FeatureDdlTest, ExplainStepsOverStoredFeaturesMatchTheSameRequestOverLocalOnes) {
  run("CREATE FEATURES IN tv.a AS SELECT x := INPUT(BIGINT), y := x * 2;");
  run("CREATE FEATURES IN tv.s AS SELECT k := INPUT(BIGINT), v := INPUT(BIGINT), "
      "s := SUM(v) GROUP BY k, n := COUNT(v) GROUP BY k, r := s + k;");
  const std::pair<const char*, const char*> cases[] = {
      {"WITH v := tv.a.y + 1 SELECT u := v * 3 FOR tv.a.x := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "WITH x := INPUT(BIGINT), y := x * 2, v := y + 1 SELECT u := v * 3 "
       "FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT]);"},
      {"SELECT tv.a.y, z := tv.a.y + 1 FOR tv.a.x := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "WITH x := INPUT(BIGINT) SELECT y := x * 2, z := y + 1 "
       "FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT]);"},
      // A key both selected and used, two aggregates of one grouping, one feature over another's
      // result.
      {"SELECT tv.s.k, tv.s.s, tv.s.n, q := tv.s.r * 2 FOR (tv.s.k, tv.s.v) := "
       "BIND_VALUES(ARRAY[ROW(1, 10), ROW(1, NULL::BIGINT), ROW(2, 5)]);",
       "WITH k := INPUT(BIGINT), v := INPUT(BIGINT), r := s + k SELECT k, s := SUM(v) GROUP BY k, "
       "n := COUNT(v) GROUP BY k, q := r * 2 FOR (k, v) := "
       "BIND_VALUES(ARRAY[ROW(1, 10), ROW(1, NULL::BIGINT), ROW(2, 5)]);"},
  };
  auto steps_of = [&](const std::string& request, LanguageEnum language, SqlEmitter emitter) {
    const Value doc =
        value::json_loads(run("EXPLAIN (FIELDS(INCREMENTAL_QUERIES)) " + request, language, emitter)
                              .getitem(Value("explain_document"))
                              .as_str());
    std::vector<std::string> out;
    const Value queries = doc.getitem(Value("incremental_queries"));
    for (const Value& q : queries.items())
      out.push_back(q.getitem(Value("layer")).repr() + " " +
                    q.getitem(Value("literal_kind")).as_str() + " " +
                    q.getitem(Value("hint")).as_str());
    return out;
  };
  for (const auto& [stored, local] : cases)
    for (const auto& [language, emitter] : kEveryBackend) {
      SCOPED_TRACE(std::string(shared::member_name(language)) + " " +
                   std::string(shared::member_name(emitter)) + ": " + stored);
      const std::vector<std::string> expected = steps_of(local, language, emitter);
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(steps_of(stored, language, emitter), expected);
    }
}

// The partial answer of a failing EXPLAIN over stored features shows them as nodes of origin
// registry, and its steps bind the stored inputs they read: the steps before the breaking feature
// run, and the step that adds it fails as the request did, on both emitters.
TEST_F(FeatureDdlTest, PartialExplainOverStoredFeaturesBindsTheStoredInputs) {
  run("CREATE FEATURES IN tv.c AS SELECT f0 := INPUT(BIGINT), f1 := f0 + 1, f2 := f1 * 2, "
      "f3 := f2 + f1;");
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    const Value doc = value::json_loads(
        run("EXPLAIN SELECT tv.c.f3, z := tv.c.f3 + tv.c.f1, bad := UPPER(tv.c.f3) "
            "FOR tv.c.f0 := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
            LanguageEnum::DUCKDB, emitter)
            .getitem(Value("explain_document"))
            .as_str());
    const std::string code = doc.getitem(Value("error")).getitem(Value("code")).as_str();
    EXPECT_EQ(code, "FUNCTION-SIGNATURE-UNKNOWN_2");
    EXPECT_EQ(doc.getitem(Value("partial")), Value(true));
    std::map<std::string, std::string> stored; // name: direct dependencies
    const Value synthetic = doc.getitem(Value("synthetic_features"));
    for (const Value& f : synthetic.items())
      if (f.getitem(Value("origin")) == Value("registry"))
        stored[f.getitem(Value("name")).as_str()] = f.getitem(Value("direct_dependencies")).repr();
    EXPECT_EQ(stored, (std::map<std::string, std::string>{{"TV.C.F0", "[]"},
                                                          {"TV.C.F1", "['TV.C.F0']"},
                                                          {"TV.C.F2", "['TV.C.F1']"},
                                                          {"TV.C.F3", "['TV.C.F2', 'TV.C.F1']"}}));
    // The stored feature selected comes first: it reads nothing the request declares.
    struct Step {
      const char* feature_added;
      const char* expected_columns;
      Rows rows; // none: the step fails as the request did
    };
    const Step steps[] = {{"TV.C.F3", "['TV.C.F3']", {{"6"}, {"NULL"}}},
                          {"Z", "['TV.C.F3', 'Z']", {{"6", "8"}, {"NULL", "NULL"}}},
                          {"BAD", "['TV.C.F3', 'Z', 'BAD']", {}}};
    const Value queries = doc.getitem(Value("incremental_queries"));
    ASSERT_EQ(queries.len(), std::size(steps)) << doc.repr();
    std::size_t i = 0;
    for (const Value& q : queries.items()) {
      const Step& expected = steps[i++];
      const std::string text = q.getitem(Value("query")).as_str();
      SCOPED_TRACE(text);
      EXPECT_EQ(q.getitem(Value("feature_added")), Value(expected.feature_added));
      EXPECT_EQ(q.getitem(Value("expected_columns")).repr(), expected.expected_columns);
      EXPECT_NE(text.find("TV.C.F0 := BIND_VALUES(ARRAY[1, NULL::BIGINT])"), std::string::npos);
      if (expected.rows.empty())
        EXPECT_EQ(error_of(text), code);
      else
        EXPECT_EQ(
            rows_of(run(text, LanguageEnum::DUCKDB, emitter).getitem(Value("query_sql")).as_str()),
            expected.rows);
    }
  }
}

// A variant or macro call reads its replacement where the base read the replaced input: the
// replaced input's CROSS binding is then read by nothing and gives the query its rows, as in the
// request written by hand with the replacement made; a NESTED one is refused as it is there. The
// stored base may also hold a row term over an input the variant leaves in place.
TEST_F(FeatureDdlTest, AVariantOrMacroOverAReplacedBoundInputGivesTheHandWrittenRows) {
  run("CREATE FEATURES IN tv.n AS SELECT d := INPUT(BIGINT), w := INPUT(BIGINT), v := ROW(w AS "
      "p)[p] + d, g := INPUT(BIGINT), x := INPUT(BIGINT), y := INPUT(BIGINT), a := x * 10 + y;");
  const std::string cross = " FOR CROSS tv.n.g := BIND_VALUES(ARRAY[1, NULL::BIGINT]), tv.n.x := "
                            "BIND_VALUES(ARRAY[5, 6]), tv.n.y := BIND_VALUES(ARRAY[7]);";
  const std::string local = "WITH g := INPUT(BIGINT), x := INPUT(BIGINT), y := INPUT(BIGINT), "
                            "a := x * 10 + y, ";
  const std::string local_cross = " FOR CROSS g := BIND_VALUES(ARRAY[1, NULL::BIGINT]), x := "
                                  "BIND_VALUES(ARRAY[5, 6]), y := BIND_VALUES(ARRAY[7]);";
  const Rows replaced = {
      {"1", "7", "17"}, {"1", "7", "17"}, {"NULL", "7", "NULL"}, {"NULL", "7", "NULL"}};
  struct Case {
    std::string query;
    Rows rows;
  };
  const Case cases[] = {
      {"WITH vv := VARIANT(tv.n.v REPLACING tv.n.d WITH 3) SELECT vv FOR tv.n.w := "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       {{"4"}, {"NULL"}}},
      {"WITH m := MACRO(tv.n.v USING tv.n.d) SELECT x := m(3) FOR tv.n.w := "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       {{"4"}, {"NULL"}}},
      {"SELECT tv.n.g, tv.n.y, h := tv.n.g * 10 + tv.n.y" + cross, replaced},
      {"WITH h := VARIANT(tv.n.a REPLACING tv.n.x WITH tv.n.g) SELECT tv.n.g, tv.n.y, h" + cross,
       replaced},
      {"WITH m := MACRO(tv.n.a USING tv.n.x) SELECT tv.n.g, tv.n.y, h := m(tv.n.g)" + cross,
       replaced},
      {local + "h := VARIANT(a REPLACING x WITH g) SELECT g, y, h" + local_cross, replaced},
      {local + "m := MACRO(a USING x) SELECT g, y, h := m(g)" + local_cross, replaced},
      {local + "h := VARIANT(a REPLACING x WITH g) SELECT g, y, h FOR CROSS g := "
               "BIND_VALUES(ARRAY[1, NULL::BIGINT]), x := BIND_VALUES(ARRAY[5]), y := "
               "BIND_VALUES(ARRAY[7]);",
       {{"1", "7", "17"}, {"NULL", "7", "NULL"}}},
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      Rows rows =
          rows_of(run(c.query, LanguageEnum::DUCKDB, emitter).getitem(Value("query_sql")).as_str());
      std::ranges::sort(rows);
      Rows expected = c.rows;
      std::ranges::sort(expected);
      EXPECT_EQ(rows, expected);
    }
  EXPECT_EQ(error_of(local + "h := VARIANT(a REPLACING x WITH g) SELECT g, y, h FOR CROSS g := "
                             "BIND_VALUES(ARRAY[1]), NESTED x := BIND_VALUES(ARRAY[5]), y := "
                             "BIND_VALUES(ARRAY[7]);"),
            "FOR-BINDING-NOT-READ");
}

} // namespace
} // namespace tarnvale::orchestrator
