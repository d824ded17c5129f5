// SHOW, DESCRIBE and the feature statements that resolve their features through SHOW, through the
// request entry on a SQLite registry: every answer is a query of literal rows that runs on DuckDB.
#include <duckdb.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "components/actions/show_entities.h"
#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/docs.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/inference_rules.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"
#include "sqltree/transpile.h"
#include "support/googlesql_evaluator.h"
#include "value/json.h"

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
  // Nested values are read as DuckDB's text of them.
  const std::string text = "SELECT COLUMNS(*)::VARCHAR FROM (" + sql + "\n)";
  if (duckdb_query(con, text.c_str(), &result) != DuckDBSuccess) {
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

class ShowEntitiesTest : public ::testing::Test {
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
           ("tarnvale_show_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "registry.db");
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  Value run(const std::string& text, LanguageEnum language = LanguageEnum::DUCKDB,
            SqlEmitter emitter = SqlEmitter::JINJA, bool with_identity = true) {
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    auto registry_scope = shared::registry_store_scope(Value(store_));
    if (with_identity)
      shared::cv_user_context.assign(std::make_shared<const shared::IdentityCtx>(
          shared::IdentityCtx{"u", "p", Value::dict()}));
    QueryRequest request;
    request.query = text;
    request.language = language;
    request.emitter = emitter;
    request.reference = "default";
    const Value response = query_tv_helper(request);
    return response.getitem(Value("data")).getitem(Value("default"));
  }
  std::string error_of(const std::string& text) {
    try {
      run(text);
    } catch (const shared::UserException& e) {
      return e.code;
    } catch (const shared::ApplicationException& e) {
      return e.code;
    }
    return "";
  }
  // A request refused with `code`, a message that begins with `message_start`, at `line` and
  // `column` of the request.
  struct Refusal {
    std::string query;
    std::string code;
    std::string message_start;
    std::int64_t line, column;
  };
  void expect_refusal(const Refusal& refusal, SqlEmitter emitter = SqlEmitter::JINJA) {
    SCOPED_TRACE(refusal.query);
    try {
      run(refusal.query, LanguageEnum::DUCKDB, emitter);
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, refusal.code);
      EXPECT_TRUE(e.message.starts_with(refusal.message_start)) << e.message;
      // Nothing of a query the engine wrote itself.
      EXPECT_EQ(e.message.find("INPUT("), std::string::npos) << e.message;
      ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
      EXPECT_EQ(e.location->front().line, refusal.line);
      EXPECT_EQ(e.location->front().column, refusal.column);
    }
  }
  // The first column of the answer's rows, as DuckDB runs its query.
  std::vector<std::string> names_of(const std::string& text) {
    std::vector<std::string> names;
    for (const auto& r : rows_of(run(text).getitem(Value("query_sql")).as_str()))
      names.push_back(r.at(0));
    std::sort(names.begin(), names.end());
    return names;
  }
  void create_shop() {
    run("CREATE FEATURES IN tv.shop AS SELECT a := 1, b := tv.shop.a + 1, "
        "note := 'it''s \\ a -- note';");
    run("CREATE FEATURES IN tv.shop.deep AS SELECT c := tv.shop.b * 2;");
    run("CREATE FEATURES IN tv.other AS SELECT d := 4;");
  }

  std::filesystem::path dir_;
  std::shared_ptr<registry::SQLiteRegistryStore> store_;
};

using Names = std::vector<std::string>;

TEST_F(ShowEntitiesTest, ShowFeaturesFiltersTheRegistry) {
  create_shop();
  struct Case {
    const char* query;
    Names names;
  };
  const Case cases[] = {
      {"SHOW FEATURES;",
       {"TV.OTHER.D", "TV.SHOP.A", "TV.SHOP.B", "TV.SHOP.DEEP.C", "TV.SHOP.NOTE"}},
      {"SHOW FEATURES IN tv.shop;", {"TV.SHOP.A", "TV.SHOP.B", "TV.SHOP.NOTE"}},
      {"SHOW FEATURES IN tv.shop UP TO LEVEL 2;",
       {"TV.SHOP.A", "TV.SHOP.B", "TV.SHOP.DEEP.C", "TV.SHOP.NOTE"}},
      {"SHOW FEATURES IN tv UP TO LEVEL 99;",
       {"TV.OTHER.D", "TV.SHOP.A", "TV.SHOP.B", "TV.SHOP.DEEP.C", "TV.SHOP.NOTE"}},
      // FROM takes the namespace with everything below it; a level does not narrow it.
      {"SHOW FEATURES FROM tv.shop;", {"TV.SHOP.A", "TV.SHOP.B", "TV.SHOP.DEEP.C", "TV.SHOP.NOTE"}},
      {"SHOW FEATURES FROM tv UP TO LEVEL 1;",
       {"TV.OTHER.D", "TV.SHOP.A", "TV.SHOP.B", "TV.SHOP.DEEP.C", "TV.SHOP.NOTE"}},
      {"SHOW FEATURES FROM tv.shop.deep;", {"TV.SHOP.DEEP.C"}},
      {"SHOW FEATURES LIKE 'TV.SHOP.%' WHERE FUNCTION = 'ADD';", {"TV.SHOP.B"}},
      {"SHOW FEATURES TV.SHOP.A, TV.OTHER.D;", {"TV.OTHER.D", "TV.SHOP.A"}},
      {"SHOW FEATURES LIKE 'it''s%';", {}},
      {"SHOW ALL FEATURES LIKE 'nothing%';",
       {"TV.OTHER.D", "TV.SHOP.A", "TV.SHOP.B", "TV.SHOP.DEEP.C", "TV.SHOP.NOTE"}},
      {"SHOW RECENT FEATURES IN tv.other;", {"TV.OTHER.D"}},
      {"SHOW FEATURES WHERE FUNCTION = 'MULTIPLY' LIMIT 1 OFFSET 0;", {"TV.SHOP.DEEP.C"}},
      {"SHOW FEATURES LIMIT 1 OFFSET 10;", {}},
      // A written OR stays within the namespace, the pattern and the level beside it.
      {"SHOW FEATURES IN tv.shop WHERE FUNCTION = 'ADD' OR FUNCTION = 'MULTIPLY';", {"TV.SHOP.B"}},
      {"SHOW FEATURES LIKE 'TV.OTHER.%' WHERE FUNCTION = 'ADD' OR FUNCTION = 'MULTIPLY';", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(names_of(c.query), c.names);
  }
  EXPECT_EQ(
      names_of("SHOW FUNCTIONS (COLUMNS (NAME)) LIKE 'ARRAY_SUM' WHERE NAME = 'ADD' OR NAME = "
               "'ARRAY_SUM';"),
      Names{"ARRAY_SUM"});
  // The stored texts come back as values, in the registry's columns.
  const Value answer = run("SHOW FEATURES TV.SHOP.NOTE;");
  const Rows rows = rows_of(answer.getitem(Value("query_sql")).as_str());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at(4), "'it''s \\ a -- note'");
  EXPECT_EQ(answer.getitem(Value("query_outputs")).items().at(0).repr(), "('NAME', 'VARCHAR')");
  EXPECT_EQ(answer.getitem(Value("query_outputs")).len(), 12u);
}

TEST_F(ShowEntitiesTest, TheAnswerReadsBackInEveryDialect) {
  create_shop();
  for (auto language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::SNOWFLAKE}) {
    const std::string sql =
        run("SHOW FEATURES TV.SHOP.NOTE;", language).getitem(Value("query_sql")).as_str();
    EXPECT_NE(sql.find("TV.SHOP.NOTE"), std::string::npos) << sql;
  }
  // Trino casts a text to JSON as a JSON string of it: the JSON columns are parsed from their
  // text, so that the answer holds the registry's JSON (read into DuckDB's dialect, as Trino's
  // JSON_PARSE means): arrays and objects, not strings.
  const std::string trino = run("SHOW FEATURES (COLUMNS (NAME, INPUTS, DEPENDENCIES)) IN tv.shop "
                                "ORDER BY NAME;",
                                LanguageEnum::TRINO)
                                .getitem(Value("query_sql"))
                                .as_str();
  EXPECT_FALSE(std::regex_search(trino, std::regex("CAST\\('[^']*' AS JSON\\)"))) << trino;
  const std::vector<std::string> duck = sqltree::transpile(trino, "trino", "duckdb");
  ASSERT_EQ(duck.size(), 1u) << trino;
  EXPECT_EQ(
      rows_of("SELECT NAME, json_type(INPUTS), INPUTS, DEPENDENCIES FROM (" + duck.front() + ")"),
      (Rows{{"TV.SHOP.A", "ARRAY", "[]", "{}"},
            {"TV.SHOP.B", "ARRAY", "[]", "{\"TV.SHOP.A\":1}"},
            {"TV.SHOP.NOTE", "ARRAY", "[]", "{}"}}))
      << trino;
}

TEST_F(ShowEntitiesTest, RefusedShowForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"SHOW MY FEATURES;", "SHOW-OPTION-MY-NOT-IMPLEMENTED"},
      {"SHOW FEATURES IN tv UP TO LEVEL 0;", "IN-LEVEL-OUT-OF-RANGE"},
      {"SHOW FEATURES IN tv UP TO LEVEL 100;", "IN-LEVEL-OUT-OF-RANGE"},
      // Levels of more digits than a machine integer holds are out of range as well.
      {"SHOW FEATURES IN tv UP TO LEVEL 9223372036854775807;", "IN-LEVEL-OUT-OF-RANGE"},
      {"SHOW FEATURES IN tv UP TO LEVEL 9223372036854775808;", "IN-LEVEL-OUT-OF-RANGE"},
      {"SHOW FEATURES IN tv UP TO LEVEL 99999999999999999999999;", "IN-LEVEL-OUT-OF-RANGE"},
      {"SHOW FEATURES WHERE NO_SUCH_COLUMN = 1;", "SHOW-UNKNOWN-COLUMN"},
      {"SHOW SIGNATURES WHERE NO_SUCH_COLUMN = 1;", "SHOW-UNKNOWN-COLUMN"},
  };
  for (const auto& [query, code] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(error_of(query), code);
  }
}

// The JDBC catalogue belongs to the host; this one records what it was asked. The IN value
// reaches it as the parse records it (upper case), each "__" read as a dot.
TEST_F(ShowEntitiesTest, JdbcListingsAnswerTheHostsCatalogue) {
  std::vector<std::string> asked;
  actions::set_jdbc_catalogue(
      {.get_schemas =
           [&](LanguageEnum, const std::string& project) {
             asked.push_back("schemas " + project);
             return Value::list({Value::list({Value("a__b"), Value("tv")})});
           },
       .get_tables_by_schema =
           [&](LanguageEnum, const std::string& project, const std::string& schema) {
             asked.push_back("tables " + project + " " + schema);
             if (schema == "GONE")
               return Value();
             if (schema == "EMPTY")
               return Value::list();
             return Value::list({Value::list(
                 {Value("tv"), Value("a__b"), Value("it's -- a\\ table"), Value("TABLE")})});
           },
       .get_columns_by_table =
           [&](LanguageEnum, const std::string& project, const std::string& schema,
               const std::string& table) {
             asked.push_back("columns " + project + " [" + schema + "] [" + table + "]");
             return Value::list({Value::list({Value("tv"), Value("a__b"), Value("t"), Value("c"),
                                              Value("12"), Value("VARCHAR")})});
           }});
  struct Case {
    const char* query;
    Rows rows;
    const char* asked;
  };
  const Case cases[] = {
      {"SHOW JDBC/CATALOGS;", {{"tv"}}, ""},
      {"SHOW JDBC/SCHEMAS;", {{"a__b", "tv"}}, "schemas p"},
      {"SHOW JDBC/TABLES IN a__b;", {{"tv", "a__b", "it's -- a\\ table", "TABLE"}}, "tables p A.B"},
      {"SHOW JDBC/TABLES IN empty;", {}, "tables p EMPTY"},
      {"SHOW JDBC/COLUMNS IN a__b.t__u;",
       {{"tv", "a__b", "t", "c", "12", "VARCHAR"}},
       "columns p [A.B] [T.U]"},
      {"SHOW JDBC/COLUMNS IN x.y.t;",
       {{"tv", "a__b", "t", "c", "12", "VARCHAR"}},
       "columns p [X.Y] [T]"},
      {"SHOW JDBC/COLUMNS IN t;", {{"tv", "a__b", "t", "c", "12", "VARCHAR"}}, "columns p [] [T]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    asked.clear();
    const Value answer = run(c.query);
    EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()), c.rows);
    EXPECT_EQ(asked.empty() ? "" : asked.at(0), c.asked);
    EXPECT_EQ(answer.getitem(Value("entities")).len(), c.rows.size());
  }
  const Value columns = run("SHOW JDBC/COLUMNS IN a.t;").getitem(Value("query_outputs"));
  ASSERT_EQ(columns.len(), 6u);
  EXPECT_EQ(columns.items().at(5).repr(), "('TYPE_NAME', 'VARCHAR')");
  // The other dialects read the same literal rows.
  for (auto language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::SNOWFLAKE})
    EXPECT_NE(
        run("SHOW JDBC/TABLES IN a__b;", language).getitem(Value("query_sql")).as_str().find("it"),
        std::string::npos);

  const std::pair<const char*, const char*> refused[] = {
      {"SHOW JDBC/TABLES;", "JDBC-SEARCHES-WO-IN"},
      {"SHOW JDBC/COLUMNS;", "JDBC-SEARCHES-WO-IN"},
      {"SHOW JDBC/TABLES IN gone;", "JDBC-SHOW-RESULT-UNAVAILABLE"},
  };
  for (const auto& [query, code] : refused) {
    SCOPED_TRACE(query);
    EXPECT_EQ(error_of(query), code);
  }
  // An IN the host cannot answer had no place.
  expect_refusal({"SHOW JDBC/TABLES\n  IN gone;", "JDBC-SHOW-RESULT-UNAVAILABLE",
                  "Could not build JDBC SHOW result for 'JDBC TABLES'", 2, 5});
  // Even the one fixed catalog is answered only to a known caller.
  try {
    run("SHOW JDBC/CATALOGS;", LanguageEnum::DUCKDB, SqlEmitter::JINJA, false);
    ADD_FAILURE() << "answered without an identity";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "UNAUTHORIZED");
  }
  actions::set_jdbc_catalogue({});
  EXPECT_EQ(error_of("SHOW JDBC/SCHEMAS;"), "JDBC-CATALOGUE-NOT-INSTALLED");
  EXPECT_EQ(rows_of(run("SHOW JDBC/CATALOGS;").getitem(Value("query_sql")).as_str()), Rows{{"tv"}});
}

// `_` is a character of a name, and `%` or `\` may stand in an IN text: none is a wildcard there.
TEST_F(ShowEntitiesTest, NamespacesWithWildcardCharactersMatchOnlyThemselves) {
  run("CREATE FEATURES IN tv.a_b AS SELECT x := 1;");
  run("CREATE FEATURES IN tv.a_b.deep AS SELECT z := 3;");
  run("CREATE FEATURES IN tv.axb AS SELECT y := 2;");
  struct Case {
    const char* query;
    Names names;
  };
  const Case cases[] = {
      {"SHOW FEATURES IN tv.a_b;", {"TV.A_B.X"}},
      {"SHOW FEATURES IN \"tv.a_b\";", {"TV.A_B.X"}},
      {"SHOW FEATURES IN tv.a_b UP TO LEVEL 2;", {"TV.A_B.DEEP.Z", "TV.A_B.X"}},
      {"SHOW FEATURES FROM tv.a_b;", {"TV.A_B.DEEP.Z", "TV.A_B.X"}},
      {"SHOW FEATURES IN \"tv.a%\";", {}},
      {"SHOW FEATURES FROM \"tv.a%\";", {}},
      {"SHOW FEATURES IN \"tv.a\\b\";", {}},
      {"SHOW FEATURES IN \"tv.a'\";", {}},
      {"SHOW FEATURES IN tv UP TO LEVEL 2;", {"TV.AXB.Y", "TV.A_B.X"}},
      // A LIKE pattern is the user's own: its wildcards stay wildcards.
      {"SHOW FEATURES LIKE 'TV.A_B.%';", {"TV.AXB.Y", "TV.A_B.DEEP.Z", "TV.A_B.X"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(names_of(c.query), c.names);
  }
  for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(static_cast<int>(emitter));
    EXPECT_EQ(rows_of(run("SELECT tv.a_b.*;", LanguageEnum::DUCKDB, emitter)
                          .getitem(Value("query_sql"))
                          .as_str()),
              (Rows{{"1"}}));
  }
  run("DROP FEATURES IN tv.a_b;");
  EXPECT_EQ(names_of("SHOW FEATURES;"), (Names{"TV.AXB.Y", "TV.A_B.DEEP.Z"}));
}

TEST_F(ShowEntitiesTest, NamespaceConditionAndRecentFilter) {
  EXPECT_EQ(actions::generate_sql_filter_for_namespaces({"a.b"}, 2),
            "\n    ((NAME LIKE 'a.b.%' AND NAME NOT LIKE 'a.b.%.%.%' ))\n    ");
  // A quote in a namespace stays inside its literal.
  EXPECT_NE(actions::generate_sql_filter_for_namespaces({"it's"}, 1).find("'it''s.%'"),
            std::string::npos);
}

TEST_F(ShowEntitiesTest, ShowFunctionsListsTheCatalogueOnceEveryFiveMinutes) {
  const std::size_t before = actions::show_function_rows_builds();
  const Value answer = run("SHOW FUNCTIONS LIKE 'DATE_A%';");
  const Rows rows = rows_of(answer.getitem(Value("query_sql")).as_str());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at(0), "DATE_ADD");
  EXPECT_EQ(rows[0].at(1), "[Date And Time, Date/timestamp arithmetic]");
  EXPECT_EQ(names_of("SHOW FUNCTIONS DATE_ADD, DATE_DIFF LIMIT 5;"),
            (Names{"DATE_ADD", "DATE_DIFF"}));
  EXPECT_LE(actions::show_function_rows_builds(), before + 1);
  // Operators with documentation are listed beside the functions.
  EXPECT_GT(
      rows_of(
          run("SHOW FUNCTIONS WHERE NOT HAS_OPERATOR_FORM;").getitem(Value("query_sql")).as_str())
          .size(),
      10u);
}

// One row per documented call form (an operator's row is its diagram), one per example; both
// lists are filtered, projected and ordered by the statement like SHOW FUNCTIONS.
TEST_F(ShowEntitiesTest, ShowSignaturesAndTestsListTheCatalogue) {
  struct Case {
    const char* query;
    Rows rows;
  };
  const Case cases[] = {
      {"SHOW SIGNATURES (COLUMNS (NAME, SIGNATURE, PARAMETER_TYPES, RETURN_TYPE)) DATE_ADD;",
       {{"DATE_ADD", "DATE_ADD(timestamp: DATE, unit: VARCHAR, value: BIGINT) -> DATE",
         "[DATE, VARCHAR, BIGINT]", "DATE"},
        {"DATE_ADD", "DATE_ADD(timestamp: TIMESTAMP, unit: VARCHAR, value: BIGINT) -> TIMESTAMP",
         "[TIMESTAMP, VARCHAR, BIGINT]", "TIMESTAMP"}}},
      {"SHOW SIGNATURES (COLUMNS (NAME, SIGNATURE, PARAMETER_NAMES)) ARRAY_MERGE;",
       {{"ARRAY_MERGE",
         "ARRAY_MERGE(array_of_rows [, array_of_rows ...] [ JOIN ON field [, field ...] ])",
         "NULL"}}},
      // A function that documents no signature is listed by its type signatures.
      {"SHOW SIGNATURES (COLUMNS (NAME, SIGNATURE, PARAMETER_NAMES, PARAMETER_TYPES)) ALL_FN;",
       {{"ALL_FN", "ALL_FN(ARRAYBOOLEAN) -> BOOLEAN", "[array]", "[ARRAYBOOLEAN]"}}},
      {"SHOW SIGNATURES (COLUMNS (NAME, GENERICS)) ADD;",
       {{"ADD", "{\"T\": {\"family\": \"numeric\", \"types\": [\"TINYINT\", \"SMALLINT\", "
                "\"INTEGER\", \"BIGINT\", \"FLOAT\", \"DOUBLE\", \"DECIMAL\"], "
                "\"description\": \"T: numeric\"}}"},
        {"ADD", "NULL"}}}, // the operator's row: its diagram, no generic types
      {"SHOW TESTS (COLUMNS (NAME, COMMAND_CALL, EXPECTED_OUTPUT, EXPECTED_TYPE, SKIPIF)) WHERE "
       "NAME = 'ARRAY_MERGE_JOIN_FN';",
       {{"ARRAY_MERGE_JOIN_FN",
         "ARRAY_MERGE(ARRAY[ROW(1 AS num, 'A' AS letter), ROW(2 AS num, 'B' AS letter)], "
         "ARRAY[ROW(1 AS num, TRUE AS num_is_odd), ROW(2 AS num, FALSE AS num_is_odd)] VIA num)",
         "[{num: 1, letter: A, num_is_odd: true}, {num: 2, letter: B, num_is_odd: false}]",
         "ARRAYROW", "NULL"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(rows_of(run(c.query).getitem(Value("query_sql")).as_str()), c.rows);
  }
  // Every row is listed under its position in its category, numbered from 1.
  const Rows orders = rows_of(run("SHOW TESTS (COLUMNS (DISPLAY_ORDER)) LIKE 'DATE_A%' LIMIT 3;")
                                  .getitem(Value("query_sql"))
                                  .as_str());
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_NE(orders[0][0], orders[1][0]);
  EXPECT_GT(rows_of(run("SHOW TESTS;").getitem(Value("query_sql")).as_str()).size(), 1000u);
}

// The documentation the engine ships with, listed with the columns derived from each page and
// answered in the page form the statement asks for.
TEST_F(ShowEntitiesTest, ShowDocsListsTheShippedDocumentation) {
  ASSERT_GT(registry::initialize_docs_dict(), 0);
  EXPECT_EQ(rows_of(run("SHOW DOCS (COLUMNS (NAME, CATEGORY, TITLE, TAGS, RELATED_TAGS)) WHERE "
                        "NAME IN ('docs/01-quelm.md', "
                        "'function_reference/core__types/cast/cast.md');")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"docs/01-quelm.md", "DOC_PAGE", "Quelm", "[quelm]", "[function-reference]"},
                  {"function_reference/core__types/cast/cast.md", "DOC_PAGE", "CAST", "[cast]",
                   "NULL"}}));
  const Value markdown =
      run("SHOW DOCS (COLUMNS (NAME, CONTENT)) WHERE NAME = 'docs/01-quelm.md';");
  const Rows md = rows_of(markdown.getitem(Value("query_sql")).as_str());
  ASSERT_EQ(md.size(), 1u);
  EXPECT_TRUE(md[0][1].starts_with("---\ncategory: DOC_PAGE\ntags: quelm\n")) << md[0][1];
  EXPECT_TRUE(md[0][1].ends_with(".\n")) << md[0][1];
  const Value site = run(
      "SHOW DOCS (LANGUAGE 'SVELTE', COLUMNS (NAME, CONTENT)) WHERE NAME = 'docs/01-quelm.md';");
  EXPECT_EQ(site.getitem(Value("query_outputs")).repr(),
            "[('NAME', 'VARCHAR'), ('CONTENT', 'VARCHAR'), ('SVELTE_PATH', 'VARCHAR')]");
  const Rows page = rows_of(site.getitem(Value("query_sql")).as_str());
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0][2], "src/routes/docs/01-quelm/+page.md");
  // The site page drops the category line of its front matter.
  EXPECT_TRUE(page[0][1].starts_with("---\ntags: quelm\n")) << page[0][1];
  EXPECT_GT(rows_of(run("SHOW DOCS;").getitem(Value("query_sql")).as_str()).size(), 1000u);
  // LIKE and a list of names narrow the pages, alone or with WHERE.
  EXPECT_EQ(names_of("SHOW DOCS LIKE 'docs/01-q%';"), (Names{"docs/01-quelm.md"}));
  EXPECT_EQ(names_of("SHOW DOCS \"docs/01-quelm.md\", \"docs/nope.md\";"),
            (Names{"docs/01-quelm.md"}));
  EXPECT_EQ(names_of("SHOW DOCS LIKE 'docs/%' WHERE NAME = 'docs/01-quelm.md';"),
            (Names{"docs/01-quelm.md"}));
}

TEST_F(ShowEntitiesTest, DropAndAlterFeaturesResolveTheirFeaturesThroughShow) {
  create_shop();
  const Value dropped = run("DROP FEATURES LIKE 'TV.SHOP.DEEP.%';");
  EXPECT_EQ(rows_of(dropped.getitem(Value("query_sql")).as_str()),
            (Rows{{"TV.SHOP.DEEP.C", "DELETED", "Feature successfully deleted"}}));
  const Value altered = run("ALTER FEATURES IN tv.other SET DESCRIPTION = 'it''s d';");
  EXPECT_EQ(rows_of(altered.getitem(Value("query_sql")).as_str()),
            (Rows{{"TV.OTHER.D", "ALTERED", "Feature successfully altered"}}));
  EXPECT_EQ(names_of("SHOW FEATURES WHERE DESCRIPTION = 'it''s d';"), (Names{"TV.OTHER.D"}));
  EXPECT_EQ(names_of("SHOW FEATURES;"),
            (Names{"TV.OTHER.D", "TV.SHOP.A", "TV.SHOP.B", "TV.SHOP.NOTE"}));
  // Each statement of a script resolves its own selection.
  run("START TRANSACTION; DROP FEATURES IN tv.other; DROP FEATURES LIKE 'TV.SHOP.N%'; COMMIT;");
  EXPECT_EQ(names_of("SHOW FEATURES;"), (Names{"TV.SHOP.A", "TV.SHOP.B"}));
}

// A star selection stands, where it is written in the SELECT list, for the stored features that
// its SHOW form lists, in that order: beside the request's own features, under FOR bindings with
// NULL rows and a WHERE condition, on both emitters and on BigQuery.
TEST_F(ShowEntitiesTest, StarSelectionsSelectTheStoredFeaturesTheyList) {
  create_shop();
  run("CREATE FEATURES IN tv.q AS SELECT price := INPUT(BIGINT), twice := price * 2;");
  const std::string bound = " FOR tv.q.price := BIND_VALUES(ARRAY(1, NULL::BIGINT))";
  struct Case {
    std::string query;
    Rows rows;
  };
  const Case cases[] = {
      {"SELECT *(FEATURES IN tv.other);", {{"4"}}},
      {"SELECT *(FEATURES IN tv.shop);", {{"it's \\ a -- note", "1", "2"}}},
      {"SELECT x := 3, *(FEATURES LIKE 'TV.OTHER.%'), y := x + 1;", {{"3", "4", "4"}}},
      // Blanks or a comment between the star and its parenthesis were read as part of a name.
      {"SELECT x := 3, * (FEATURES IN tv.other);", {{"3", "4"}}},
      {"SELECT x := 3, * /* ( c */\n  ( FEATURES IN tv.q )" + bound + ";",
       {{"3", "2", "1"}, {"3", "NULL", "NULL"}}},
      // A namespace that holds nothing adds no column.
      {"SELECT x := 3, *(FEATURES IN tv.empty);", {{"3"}}},
      {"SELECT tv.other.d, *(FEATURES IN tv.q)" + bound + ";",
       {{"4", "2", "1"}, {"4", "NULL", "NULL"}}},
      {"SELECT *(FEATURES IN tv.q)" + bound + " WHERE tv.q.twice > 1;", {{"2", "1"}}},
      // A namespace star lists the features directly in the namespace, as IN does.
      {"SELECT tv.shop.*;", {{"it's \\ a -- note", "1", "2"}}},
      {"SELECT x := 3, tv.other:*;", {{"3", "4"}}},
      {"SELECT * FROM tv.other;", {{"4"}}},
      // Each star of a request lists its own features.
      {"SELECT *(FEATURES IN tv.other), tv.q.*" + bound + ";",
       {{"4", "2", "1"}, {"4", "NULL", "NULL"}}},
      // A star over an alias lists the aliased namespace, as the namespace's own star does.
      {"USE tv.q AS _q; SELECT _q.*, tv.other.d FOR _q.price := BIND_VALUES(ARRAY(1, "
       "NULL::BIGINT));",
       {{"2", "1", "4"}, {"NULL", "NULL", "4"}}},
      {"SELECT _o.* FROM tv.other AS _o;", {{"4"}}},
      // The names a star writes read as the request's USE declares them, as a selection's own
      // names do: under USE the star listed no stored feature.
      {"USE tv.q; SELECT price, *(FEATURES twice) FOR price := BIND_VALUES(ARRAY(1, "
       "NULL::BIGINT));",
       {{"1", "2"}, {"NULL", "NULL"}}},
      {"USE tv.q AS _q; SELECT *(FEATURES _q.twice), y := _q.price + 1 FOR _q.price := "
       "BIND_VALUES(ARRAY(1, NULL::BIGINT));",
       {{"2", "2"}, {"NULL", "NULL"}}},
  };
  // BigQuery's texts run together, on one start of its evaluator.
  std::vector<std::string> bigquery_sql;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Rows sorted = c.rows;
    std::sort(sorted.begin(), sorted.end());
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      Rows rows =
          rows_of(run(c.query, LanguageEnum::DUCKDB, emitter).getitem(Value("query_sql")).as_str());
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, sorted);
    }
    bigquery_sql.push_back(run(c.query, LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT)
                               .getitem(Value("query_sql"))
                               .str());
  }
  const auto answers = testing_support::googlesql::rows_of_each(bigquery_sql);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(cases[i].query);
    std::vector<std::string> joined, answer = answers[i];
    for (const auto& row : cases[i].rows) {
      std::string text;
      for (const auto& cell : row)
        text += (text.empty() ? "" : "|") + cell;
      joined.push_back(text);
    }
    std::sort(joined.begin(), joined.end());
    std::sort(answer.begin(), answer.end());
    EXPECT_EQ(answer, joined);
  }
  // A star over an empty namespace alone selects nothing.
  EXPECT_EQ(error_of("SELECT *(FEATURES IN tv.empty);"), "SELECT-FEATURES-NO-FEATURES");
  // A star that lists a feature the list also names repeats it.
  EXPECT_EQ(error_of("SELECT tv.other.d, *(FEATURES IN tv.other);"), "DUPLICATE-FEATURE-IN-OUTPUT");
  EXPECT_EQ(error_of("USE tv.q AS _q; SELECT _z.*;"), "ALIAS-NOT-FOUND");
  // A short name after a star names no feature of the request: the refusal says so, and how a
  // stored feature is bound, rather than listing an empty set of features.
  for (const char* query : {"SELECT tv.q.* FOR price := BIND_VALUES(ARRAY(1));",
                            "SELECT x := 3, tv.q.* FOR price := BIND_VALUES(ARRAY(1));"}) {
    SCOPED_TRACE(query);
    try {
      run(query);
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "BIND-TARGET-FEATURE-NOT-FOUND");
      EXPECT_EQ(e.message.find("[]"), std::string::npos) << e.message;
      EXPECT_TRUE(e.message.ends_with(
          " A stored feature is bound by its full name (namespace.name), or by its short name "
          "after USE of its namespace."))
          << e.message;
    }
  }
  EXPECT_EQ(error_of("USE tv.q; SELECT tv.q.* FOR price := BIND_VALUES(ARRAY(1));"), "");
}

// A column that a listing does not have, named in COLUMNS, INCLUDE or ORDER BY, is refused at the
// name with the listing's columns; an expression over the columns and a column of any case pass.
TEST_F(ShowEntitiesTest, AnUnknownShowColumnIsRefusedWhereItIsWritten) {
  create_shop();
  struct Case {
    const char* query;
    std::int64_t column;
    const char* message_start;
  };
  const Case cases[] = {
      {"SHOW FUNCTIONS (COLUMNS (NAME, EXAMPLES));", 31,
       "SHOW FUNCTIONS has no column EXAMPLES; its columns are NAME, CATEGORY, "},
      {"SHOW FEATURES (COLUMNS (name, examples));", 30,
       "SHOW FEATURES has no column EXAMPLES; its columns are PROJECT_ID, NAME, "},
      {"SHOW FUNCTIONS (INCLUDE (EXAMPLES AS x));", 25, "SHOW FUNCTIONS has no column EXAMPLES;"},
      {"SHOW TESTS ORDER BY NAME, EXAMPLE DESC;", 26, "SHOW TESTS has no column EXAMPLE;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    try {
      run(c.query);
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "SHOW-UNKNOWN-COLUMN");
      EXPECT_TRUE(e.message.starts_with(c.message_start)) << e.message;
      EXPECT_EQ(e.message.find("Query:"), std::string::npos) << e.message;
      ASSERT_TRUE(e.location && !e.location->empty());
      EXPECT_EQ(e.location->front().line, 1);
      EXPECT_EQ(e.location->front().column, c.column);
    }
  }
  const Value shown = run("SHOW FEATURES (COLUMNS (name, UPPER(FUNCTION) AS f, TRUE AS t)) IN "
                          "tv.other ORDER BY position;");
  EXPECT_EQ(rows_of(shown.getitem(Value("query_sql")).as_str()),
            (Rows{{"TV.OTHER.D", "VALUE", "true"}}));
}

// A statement that selects nothing because its star lists no stored feature is refused at the
// star, which the message names as written; a star that lists nothing beside other selections
// adds no column (above).
TEST_F(ShowEntitiesTest, AStarThatListsNothingIsShownWhereItIsWritten) {
  create_shop();
  const std::string code = "SELECT-FEATURES-NO-FEATURES";
  const Refusal cases[] = {
      {"SELECT *(FEATURES LIKE 'zz%');", code,
       "No features to select: *(FEATURES LIKE 'zz%') lists no stored feature.", 1, 7},
      {"SELECT\n  tv.empty.*, *(FEATURES IN tv.nil);", code,
       "No features to select: TV.EMPTY.* lists no stored feature.", 2, 2},
      {"USE tv.empty AS _e; SELECT _e.*;", code,
       "No features to select: _E.* lists no stored feature.", 1, 27},
      {"SELECT\n  * /* c */ (FEATURES IN tv.nil);", code,
       "No features to select: * /* c */ (FEATURES IN TV.NIL) lists no stored feature.", 2, 2},
  };
  for (const auto& c : cases)
    expect_refusal(c);
  // A star after the name of one of the request's features (a row, whose fields were meant) read
  // as the namespace of that name: beside other selections it selected nothing, in silence.
  const std::string row = "WITH k := INPUT(BIGINT), r := INPUT(ROW<a BIGINT, b VARCHAR>) SELECT ";
  const std::string bound = " FOR (k, r) := BIND_VALUES(ARRAY[ROW(1, ROW(2 AS a, 'x' AS b)), "
                            "ROW(2, NULL::ROW<a BIGINT, b VARCHAR>)]);";
  const std::string over_feature = " lists no stored feature: it selects the features of "
                                   "namespace R, and R is a feature of this request, not a "
                                   "namespace. Select it by its name; a row's fields are "
                                   "selected by theirs (R[FIELD, ...]).";
  const Refusal over_features[] = {
      {row + "k, r.*" + bound, "SELECT-STAR-OVER-FEATURE", "R.*" + over_feature, 1, 72},
      {row + "r:*, k" + bound, "SELECT-STAR-OVER-FEATURE", "R:*" + over_feature, 1, 69},
      // Not a row: the star still selected nothing.
      {"WITH k := INPUT(BIGINT) SELECT k, k.* FOR k := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "SELECT-STAR-OVER-FEATURE", "K.* lists no stored feature", 1, 34},
  };
  for (const auto& c : over_features)
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      expect_refusal(c, emitter);
  // The fields by name, beside a star over a namespace that holds nothing, which adds no column.
  for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    Rows rows =
        rows_of(run(row + "k, tv.empty.*, w := r[a, b]" + bound, LanguageEnum::DUCKDB, emitter)
                    .getitem(Value("query_sql"))
                    .as_str());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Rows{{"1", "{'a': 2, 'b': x}"}, {"2", "NULL"}}));
  }
}

// A feature that neither the request nor the registry holds is refused as missing at its name:
// selected (also by its short name after USE, and in a statement of a script), described, or
// asked for by SHOW CREATE FEATURES in the Quelm text or in a dialect.
TEST_F(ShowEntitiesTest, AMissingStoredFeatureIsShownAtItsName) {
  create_shop();
  const std::string code = "REGISTRY-FEATURE-MISSING";
  const std::string message = "Feature 'TV.SHOP.ZZ' is not defined in this query";
  const Refusal cases[] = {
      {"SELECT tv.shop.zz;", code, message, 1, 7},
      {"SELECT tv.shop.a,\n  tv.shop.zz;", code, message, 2, 2},
      {"USE tv.shop; SELECT a, zz;", code, message, 1, 23},
      {"START TRANSACTION; SELECT tv.shop.a; SELECT tv.shop.zz; COMMIT;", code, message, 1, 44},
      {"DESCRIBE tv.shop.a, tv.shop.zz;", code, message, 1, 20},
      {"SHOW CREATE FEATURES tv.shop.zz;", code, message, 1, 21},
      {"SHOW CREATE FEATURES tv.shop.b, tv.shop.zz;", code, message, 1, 32},
      {"SHOW CREATE FEATURES (LANGUAGE DUCKDB) tv.shop.zz;", code, message, 1, 39},
  };
  for (const auto& c : cases)
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      expect_refusal(c, emitter);
}

// Double quotes enclose a whole feature name: a dotted name with one part quoted names no feature
// in any statement, and the refusal says so at that part, with the name to write instead; the
// name written whole in quotes is the stored feature.
TEST_F(ShowEntitiesTest, ANameWithOneQuotedPartIsRefusedAtThatPart) {
  run("CREATE FEATURES IN \"tv.a/b\" AS SELECT x := 1;");
  const std::string code = "INVALID-FEATURE-NAME";
  const std::string why = " is not a valid feature name: double quotes enclose a whole feature "
                          "name, not one part of a dotted name";
  const std::string first = "The name \"TV.A/B\".X" + why + "; write it \"TV.A/B.X\".";
  const Refusal cases[] = {
      {"SELECT \"tv.a/b\".x;", code, first, 1, 7},
      {"SELECT y := 1,\n  tv.\"a/b\".x;", code,
       "The name TV.\"A/B\".X" + why + "; write it \"TV.A/B.X\".", 2, 5},
      {"SELECT y := \"tv.a/b\".x + 1;", code, first, 1, 12},
      {"SELECT y := 1 + \"tv\".\"a/b\";", code,
       "The name \"TV\".\"A/B\"" + why + "; write it \"TV.A/B\".", 1, 16},
      // A definition that is the name alone is refused at the name, not at what it defines.
      {"SELECT y := \"tv\".\"a/b\";", code,
       "The name \"TV\".\"A/B\"" + why + "; write it \"TV.A/B\".", 1, 12},
      {"SELECT z := 2, y :=  tv.\"a/b\";", code,
       "The name TV.\"A/B\"" + why + "; write it \"TV.A/B\".", 1, 24},
      {"SHOW FEATURES IN \"tv.a/b\".x;", code, first, 1, 17},
      {"SHOW FEATURES FROM\n  tv.\"a/b\";", code,
       "The name TV.\"A/B\"" + why + "; write it \"TV.A/B\".", 2, 5},
      // A star over such a namespace, at its quoted part; a star that writes none (FROM's, an
      // alias's), at the quoted part where the FROM writes it, which alone is named.
      {"SELECT y := 1, tv.\"a/b\".*;", code, "The name TV.\"A/B\"" + why + "; write it \"TV.A/B\".",
       1, 18},
      {"SELECT * FROM tv.\"a/b\";", code, "The name TV.\"A/B\"" + why + "; write it \"TV.A/B\".", 1,
       17},
      {"SELECT *  FROM   tv.\"a/b\";", code, "The name TV.\"A/B\"" + why + "; write it \"TV.A/B\".",
       1, 20},
      {"SELECT *\n  FROM tv.c,\n   tv.\"a/b\";", code,
       "The name TV.\"A/B\"" + why + "; write it \"TV.A/B\".", 3, 6},
      {"SELECT * FROM \"tv\".a;", code, "The name \"TV\".A" + why + "; write it \"TV.A\".", 1, 14},
      {"SELECT _x.*  FROM   tv.\"a/b\" AS _x;", code,
       "The name TV.\"A/B\"" + why + "; write it \"TV.A/B\".", 1, 23},
      {"SELECT *(FEATURES IN \"tv.a/b\".x);", code, first, 1, 21},
      {"SELECT y := 1,\n  *(FEATURES IN tv.\"a/b\");", code,
       "The name TV.\"A/B\"" + why + "; write it \"TV.A/B\".", 2, 19},
      {"CREATE FEATURES AS SELECT tv.a.\"b\" := 1;", code,
       "The name TV.A.\"B\"" + why + "; write it \"TV.A.B\".", 1, 31},
      {"CREATE FEATURES IN tv.q AS SELECT y := \"tv.a/b\".x + 1;", code, first, 1, 39},
      {"SHOW CREATE FEATURES \"tv.a/b\".x;", code, first, 1, 21},
      {"DESCRIBE \"tv.a/b\".x;", code, first, 1, 9},
      {"DROP FEATURE \"tv.a/b\".x;", code, first, 1, 13},
      {"DROP FEATURE IF EXISTS\n  \"tv.a/b\".x;", code, first, 2, 2},
      {"ALTER FEATURE \"tv.a/b\".x SET DESCRIPTION = 'd';", code, first, 1, 14},
      // No name to offer: the parts joined are no feature name either.
      {"SELECT y := \"tv.a b\".x + 1;", code, "The name \"TV.A B\".X" + why + ".", 1, 12},
  };
  for (const auto& c : cases)
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      expect_refusal(c, emitter);
  // A quote doubled inside a name quoted whole is no quoted part; the name is shown as meant,
  // each quote once, and a definition that is the name alone is refused at the name.
  const std::string chars = " is not a valid feature name: a feature name is made of letters";
  const Refusal whole[] = {
      {"SELECT y := \"a\"\"b\" + 1;", code, "The name \"A\"B\"" + chars, 1, 12},
      {"SELECT y := \"a'b\" + 1;", code, "The name \"A'B\"" + chars, 1, 12},
      {"SELECT y := \"a b\";", code, "The name \"A B\"" + chars, 1, 12},
      {"DESCRIBE \"tv.a\"\"b.x\";", code, "The name \"TV.A\"B.X\"" + chars, 1, 9},
  };
  for (const auto& c : whole)
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      expect_refusal(c, emitter);
  EXPECT_EQ(names_of("SHOW FEATURES IN \"tv.a/b\";"), (std::vector<std::string>{"TV.A/B.X"}));
  // The name written whole in quotes is the stored one, in each statement.
  EXPECT_EQ(names_of("SELECT \"tv.a/b.x\";"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(names_of("SELECT \"tv.a/b\".*;"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(names_of("SELECT * FROM \"tv.a/b\";"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(names_of("SELECT *(FEATURES IN \"tv.a/b\");"), (std::vector<std::string>{"1"}));
  EXPECT_NE(run("SHOW CREATE FEATURES \"tv.a/b.x\";")
                .getitem(Value("code_snippet"))
                .as_str()
                .find("\"TV.A/B.X\" := 1"),
            std::string::npos);
  run("ALTER FEATURE \"tv.a/b.x\" SET DESCRIPTION = 'd';");
  run("DROP FEATURE \"tv.a/b.x\";");
  EXPECT_EQ(error_of("SELECT \"tv.a/b.x\";"), "REGISTRY-FEATURE-MISSING");
}

// A selected name quoted whole that is no feature name is refused where the SELECT list writes
// it, shown as meant: a quote it holds, doubled in the request, once.
TEST_F(ShowEntitiesTest, ASelectedNameThatIsNoFeatureNameIsRefusedAtIt) {
  const std::string code = "INVALID-FEATURE-NAME-TO-SELECT";
  const std::string why = " is not a valid feature identifier for SELECT.";
  const Refusal cases[] = {
      {"SELECT \"x y\", 1;", code, "The name 'X Y'" + why, 1, 7},
      {"SELECT a,\n   \"it's\" FOR a := BIND_VALUES(1);", code, "The name \"IT'S\"" + why, 2, 3},
      {"SELECT a, \"a\"\"b c\" FOR a := BIND_VALUES(1);", code, "The name 'A\"B C'" + why, 1, 10},
      {"SELECT a, \"it''s x\" FOR a := BIND_VALUES(1);", code, "The name \"IT''S X\"" + why, 1, 10},
  };
  for (const auto& c : cases)
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      expect_refusal(c, emitter);
}

// An alias that no USE or FROM declares is refused where the request uses it, in a feature name
// or a star; used in two statements of a script, it is refused without a place.
TEST_F(ShowEntitiesTest, AnUndeclaredAliasIsShownWhereItIsUsed) {
  create_shop();
  const std::string code = "ALIAS-NOT-FOUND";
  const std::string message = "Namespace alias '_Z' is not declared in USE or FROM";
  const Refusal cases[] = {
      {"USE tv.shop AS _s; SELECT _s.a,\n  _z.a;", code, message, 2, 2},
      {"SELECT x := 1 + _z.a;", code, message, 1, 16},
      {"USE tv.shop AS _s; SELECT _z.*;", code, message, 1, 26},
  };
  for (const auto& c : cases)
    expect_refusal(c);
  EXPECT_EQ(error_of("START TRANSACTION; SELECT _z.d FROM tv.other AS _z; SELECT _z.d; COMMIT;"),
            code);
}

// An error that the compilation of a listing finds in a text of the statement (its condition, an
// expression among its columns or its order) is the user's error, at the place in the request
// where it is written: a name the listing has no column for is SHOW-UNKNOWN-COLUMN, naming the
// name; any other keeps its own code and message; none carries the listing's own query.
TEST_F(ShowEntitiesTest, AnErrorInAShowClauseIsShownWhereItIsWritten) {
  create_shop();
  const Refusal cases[] = {
      {"SHOW FEATURES WHERE nosuch = 1;", "SHOW-UNKNOWN-COLUMN",
       "SHOW FEATURES has no column NOSUCH; its columns are PROJECT_ID, NAME, ", 1, 20},
      {"SHOW FEATURES WHERE NAME = 'é' AND\n  UPPER(nosuch) = 'X';", "SHOW-UNKNOWN-COLUMN",
       "SHOW FEATURES has no column NOSUCH;", 2, 8},
      {"SHOW FEATURES LIKE 'TV%' WHERE NAME = 1;", "COMPARISON-BINARY-TYPES-NOT-SAME",
       "Comparison EQUALS() requires both operands to have the same type", 1, 31},
      {"SHOW FEATURES IN tv.shop WHERE NOSUCH(NAME);", "REGISTRY-FUNCTION-NOT-FOUND",
       "Function 'NOSUCH' not found.", 1, 31},
      {"SHOW FEATURES ORDER BY UPPER(nosuch);", "SHOW-UNKNOWN-COLUMN",
       "SHOW FEATURES has no column NOSUCH;", 1, 23},
      {"SHOW FEATURES (COLUMNS (NAME, UPPER(nosuch) AS f));", "SHOW-UNKNOWN-COLUMN",
       "SHOW FEATURES has no column NOSUCH;", 1, 30},
      {"SHOW FUNCTIONS WHERE \"nosuch\" = 1;", "SHOW-UNKNOWN-COLUMN",
       "SHOW FUNCTIONS has no column NOSUCH; its columns are NAME, CATEGORY, ", 1, 22},
      {"SHOW TESTS WHERE NAME = 'ABS' AND nosuch;", "SHOW-UNKNOWN-COLUMN",
       "SHOW TESTS has no column NOSUCH;", 1, 34},
      // A stored feature is no column of the listing (nothing would give it a value).
      {"SHOW FEATURES WHERE NAME = 'tv.shop.a' OR tv.shop.a = 1;", "SHOW-UNKNOWN-COLUMN",
       "SHOW FEATURES has no column TV.SHOP.A;", 1, 42},
      {"SHOW FEATURES ORDER BY tv.shop.b DESC;", "SHOW-UNKNOWN-COLUMN",
       "SHOW FEATURES has no column TV.SHOP.B;", 1, 23},
      // A listing left no column to show, by an empty COLUMNS or an EXCLUDE of every one.
      {"SHOW FEATURES (COLUMNS) IN tv.shop;", "SHOW-NO-COLUMNS",
       "SHOW FEATURES would list no column: COLUMNS names none;", 1, 15},
      {"SHOW FUNCTIONS (COLUMNS (NAME),\n  EXCLUDE (NAME));", "SHOW-NO-COLUMNS",
       "SHOW FUNCTIONS would list no column: EXCLUDE removes every one it shows;", 2, 2},
      // A quoted alias no column can be named by stands at its entry, on every listing.
      {"SHOW FEATURES (COLUMNS (NAME AS \"my name\", STATUS));", "INVALID-FEATURE-NAME",
       "The name \"MY NAME\" is not a valid feature name", 1, 24},
      {"SHOW FUNCTIONS (INCLUDE (NAME AS \"a b\"));", "INVALID-FEATURE-NAME",
       "The name \"A B\" is not a valid feature name", 1, 25},
  };
  for (const auto& c : cases)
    expect_refusal(c);
  // A condition over the columns still lists.
  EXPECT_EQ(rows_of(run("SHOW FEATURES (COLUMNS (NAME)) WHERE UPPER(FUNCTION) = 'VALUE' AND "
                        "NAME LIKE 'TV.SHOP.%' ORDER BY NAME;")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"TV.SHOP.A"}, {"TV.SHOP.NOTE"}}));
}

// A property keeps the text of its value as written: a text in single quotes or a number, and for
// the status a bare name of any case. A value that would be stored as another text (an
// expression's tokens run together, a bare name or TRUE upper-cased, NULL as a word) is refused at
// the value and changes nothing.
TEST_F(ShowEntitiesTest, AlterStoresAPropertyAsWrittenAndRefusesAnyOtherValue) {
  create_shop();
  const auto shown = [&] {
    return rows_of(run("SHOW FEATURES (COLUMNS (NAME, DESCRIPTION, STATUS)) WHERE NAME = "
                       "'TV.SHOP.A';")
                       .getitem(Value("query_sql"))
                       .as_str());
  };
  struct Stored {
    const char* assignments;
    const char* description;
    const char* status;
  };
  for (const Stored& c :
       {Stored{"description = 'Mixed  Case -- kept'", "Mixed  Case -- kept", "DEV"},
        Stored{"description = 'it''s', status = beta", "it's", "BETA"},
        Stored{"DESCRIPTION = -12.50, Status = 'dev'", "-12.50", "DEV"}}) {
    SCOPED_TRACE(c.assignments);
    run(std::string("ALTER FEATURES WHERE NAME = 'TV.SHOP.A' SET ") + c.assignments + ";");
    EXPECT_EQ(shown(), (Rows{{"TV.SHOP.A", c.description, c.status}}));
  }
  struct Refused {
    const char* assignments;
    std::int64_t column;
  };
  for (const Refused& c :
       {Refused{"description = 1 + 2", 58}, Refused{"description = 'a' || 'b'", 58},
        Refused{"description = hello", 58}, Refused{"description = \"Hi\"", 58},
        Refused{"description = TRUE", 58}, Refused{"description = NULL", 58},
        Refused{"status = 'beta', description = UPPER('x')", 75}, Refused{"status = NULL", 53},
        Refused{"status = tv.beta", 53}}) {
    SCOPED_TRACE(c.assignments);
    try {
      run(std::string("ALTER FEATURES WHERE NAME = 'TV.SHOP.A' SET ") + c.assignments + ";");
      ADD_FAILURE() << "the alteration was accepted";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "ALTER-FEATURES-PROPERTY-VALUE-NOT-LITERAL");
      ASSERT_TRUE(e.location && !e.location->empty());
      EXPECT_EQ(e.location->front(), (datamodel::Location{1, c.column}));
    }
    EXPECT_EQ(shown(), (Rows{{"TV.SHOP.A", "-12.50", "DEV"}}));
  }
}

// EXPLAIN and DESCRIBE read FIELDS, FORMAT JSON and VERBOSE: any other option, or another
// format, is refused where it is written, a failing explanation included; an unknown field of an
// EXPLAIN stands at the field as a DESCRIBE's does.
TEST_F(ShowEntitiesTest, ExplainAndDescribeRefuseOptionsTheyDoNotRead) {
  create_shop();
  const Refusal refusals[] = {
      {"EXPLAIN (FORMAT BOGUS) SELECT x := 1;", "QUERY-TOOL-OPTION-VALUE-UNKNOWN",
       "EXPLAIN (FORMAT ...) only accepts JSON; got 'BOGUS'.", 1, 16},
      {"EXPLAIN (VERBOSE,\n  width 3) SELECT x := nope;", "QUERY-TOOL-OPTION-UNKNOWN",
       "EXPLAIN (...) only accepts options FIELDS, FORMAT, VERBOSE; unknown option: WIDTH.", 2, 2},
      {"EXPLAIN (INCLUDE (x)) SELECT x := 1;", "QUERY-TOOL-OPTION-UNKNOWN",
       "EXPLAIN (...) only accepts options", 1, 9},
      {"EXPLAIN (FIELDS (stage,\n  nope)) SELECT x := 1;", "QUERY-TOOL-FIELDS-UNKNOWN",
       "EXPLAIN (FIELDS (...)) only accepts top-level fields", 2, 2},
      {"DESCRIBE (FORMAT x) tv.shop.b;", "QUERY-TOOL-OPTION-VALUE-UNKNOWN",
       "DESCRIBE (FORMAT ...) only accepts JSON; got 'X'.", 1, 17},
      {"DESCRIBE (FORMAT) tv.shop.b;", "QUERY-TOOL-OPTION-VALUE-UNKNOWN",
       "DESCRIBE (FORMAT ...) only accepts JSON; got no value.", 1, 10},
      {"DESCRIBE (FIELDS (name), language 'x') tv.shop.b;", "QUERY-TOOL-OPTION-UNKNOWN",
       "DESCRIBE (...) only accepts options FIELDS, FORMAT, VERBOSE; unknown option: LANGUAGE.", 1,
       25},
  };
  for (const Refusal& r : refusals)
    expect_refusal(r);
  // FORMAT only writes such a request again.
  EXPECT_NO_THROW(run("FORMAT EXPLAIN (BOGUS 1) SELECT x := 1;"));
  // What they read is answered as before.
  EXPECT_EQ(rows_of(run("DESCRIBE (FORMAT 'json', VERBOSE, FIELDS (name)) tv.shop.b;")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"[{\"name\": \"TV.SHOP.B\"}]"}}));
  EXPECT_EQ(rows_of(run("EXPLAIN (format JSON, VERBOSE, FIELDS (stage)) SELECT x := 1;")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"{\"stage\": \"base\"}"}}));
}

TEST_F(ShowEntitiesTest, DescribeFindsTheRequestsOwnFeaturesFirst) {
  create_shop();
  const Value answer = run("DESCRIBE tv.shop.a, tv.shop.a;");
  const Rows rows = rows_of(answer.getitem(Value("query_sql")).as_str());
  ASSERT_EQ(rows.size(), 1u);
  const Value payload = value::json_loads(rows[0][0]);
  ASSERT_EQ(payload.len(), 2u);
  EXPECT_EQ(payload.items()[0], payload.items()[1]);
  const Value fields = run("DESCRIBE (FIELDS (name, Function)) tv.shop.b;");
  EXPECT_EQ(rows_of(fields.getitem(Value("query_sql")).as_str()),
            (Rows{{"[{\"name\": \"TV.SHOP.B\", \"function\": \"ADD\"}]"}}));
  EXPECT_EQ(error_of("DESCRIBE (FIELDS (name, nope)) tv.shop.b;"), "QUERY-TOOL-FIELDS-UNKNOWN");
  // A feature the request defines has the type its compilation inferred, an input and one read
  // from a stored feature too; a stored feature keeps its own.
  struct Typed {
    std::string request, described;
  };
  const Typed typed[] = {
      {"SELECT b := 1 + 1; DESCRIBE (FIELDS (name, feature_type)) b;",
       "[{\"name\": \"B\", \"feature_type\": \"BIGINT\"}]"},
      {"WITH k := INPUT(BIGINT), d := CAST(k AS DOUBLE) * 2E0 SELECT d FOR k := "
       "BIND_VALUES(ARRAY(1)); "
       "DESCRIBE (FIELDS (name, feature_type)) d, k, tv.shop.b;",
       "[{\"name\": \"D\", \"feature_type\": \"DOUBLE\"}, {\"name\": \"K\", \"feature_type\": "
       "\"BIGINT\"}, {\"name\": \"TV.SHOP.B\", \"feature_type\": \"BIGINT\"}]"},
      {"SELECT s := tv.shop.b * 2; DESCRIBE (FIELDS (name, feature_type)) s;",
       "[{\"name\": \"S\", \"feature_type\": \"BIGINT\"}]"}};
  for (const Typed& t : typed) {
    SCOPED_TRACE(t.request);
    EXPECT_EQ(rows_of(run(t.request).getitem(Value("query_sql")).as_str()), (Rows{{t.described}}));
  }
  // At the first unknown field as written.
  expect_refusal({"DESCRIBE (FIELDS (name,\n \"nope\", zz)) tv.shop.b;",
                  "QUERY-TOOL-FIELDS-UNKNOWN",
                  "DESCRIBE (FIELDS (...)) only accepts top-level fields", 2, 1});
  try {
    run("DESCRIBE (FIELDS (zz, name, nope, zz)) tv.shop.b;");
    ADD_FAILURE() << "unknown fields accepted";
  } catch (const shared::UserException& e) {
    EXPECT_TRUE(
        e.message.starts_with("DESCRIBE (FIELDS (...)) only accepts top-level fields "
                              "CHAINING_OPERATOR, COMPUTED_PROPERTIES, DECLARATION_ORDER, "))
        << e.message;
    EXPECT_TRUE(e.message.ends_with("; unknown fields: NOPE, ZZ. Remove or correct the unknown "
                                    "names."))
        << e.message;
  }
  // A registry feature shows the formula SHOW FEATURES lists for it.
  EXPECT_EQ(
      rows_of(run("DESCRIBE (FIELDS (formula)) tv.shop.b;").getitem(Value("query_sql")).as_str()),
      (Rows{{"[{\"formula\": \"TV.SHOP.A + 1\"}]"}}));
  EXPECT_EQ(rows_of(run("SHOW FEATURES (COLUMNS (FORMULA)) WHERE NAME = 'TV.SHOP.B';")
                        .getitem(Value("query_sql"))
                        .as_str()),
            (Rows{{"TV.SHOP.A + 1"}}));
  EXPECT_EQ(error_of("DESCRIBE tv.shop.missing;"), "REGISTRY-FEATURE-MISSING");
  // A request answers once: DESCRIBE does not replace the rows a SHOW of it recorded, and says
  // so at the name it describes; a level out of range is refused at its number.
  expect_refusal({"SHOW FEATURES; DESCRIBE tv.shop.a;", "ENTITIES-OVERWRITTEN",
                  "Entities already defined", 1, 24});
  expect_refusal(
      {"SHOW CREATE FEATURES (LANGUAGE 'SNOWFLAKE') tv.shop.a;", "SHOW-CREATE-LANGUAGE-UNSUPPORTED",
       "SHOW CREATE FEATURES (LANGUAGE SNOWFLAKE) only accepts QUELM or a SQL dialect", 1, 31});
  for (const char* level : {"0", "100", "99999999999999999999999"})
    expect_refusal({std::string("SHOW FEATURES IN tv\n  UP TO LEVEL ") + level + ";",
                    "IN-LEVEL-OUT-OF-RANGE", "IN level must be between 1 and 99", 2, 14});
  // MY and a JDBC listing that needs IN had no place.
  const Refusal words[] = {
      {"SHOW RECENT\n  MY FEATURES;", "SHOW-OPTION-MY-NOT-IMPLEMENTED",
       "SHOW FEATURES MY is not supported yet.", 2, 2},
      {"SHOW /* c */ JDBC/TABLES;", "JDBC-SEARCHES-WO-IN",
       "JDBC entities searches must use the IN criteria.", 1, 13},
  };
  for (const auto& c : words)
    expect_refusal(c);
  const Value local = run("SELECT tv.shop.a := 'local'; DESCRIBE tv.shop.a;");
  EXPECT_NE(rows_of(local.getitem(Value("query_sql")).as_str())[0][0].find("local"),
            std::string::npos);
}

// The text of SHOW CREATE FEATURES, run on an empty registry, creates the same features again.
TEST_F(ShowEntitiesTest, ShowCreateFeaturesRecreatesEqualFeatures) {
  create_shop();
  run("ALTER FEATURES IN tv.shop SET DESCRIPTION = 'it''s -- kept';");
  const std::string listing =
      "SHOW FEATURES (COLUMNS (NAME, DATATYPE, FUNCTION, FORMULA, DESCRIPTION, DEPENDENCIES)) "
      "ORDER BY NAME;";
  const Rows before = rows_of(run(listing).getitem(Value("query_sql")).as_str());
  const Value answer = run("SHOW CREATE FEATURES TV.SHOP.DEEP.C, TV.SHOP.NOTE;");
  const std::string text = answer.getitem(Value("code_snippet")).as_str();
  EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()), (Rows{{text}}));
  store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "again.db");
  run(text);
  EXPECT_EQ(rows_of(run(listing).getitem(Value("query_sql")).as_str()),
            (Rows{before[1], before[2], before[3], before[4]}))
      << text; // TV.OTHER.D was not asked for
  // A dialect's SQL computes the features; another language is refused.
  const Value duck = run("SHOW CREATE FEATURES (LANGUAGE DUCKDB) TV.SHOP.DEEP.C;");
  EXPECT_EQ(rows_of(duck.getitem(Value("code_snippet")).as_str()), (Rows{{"4"}}));
  EXPECT_EQ(error_of("SHOW CREATE FEATURES (LANGUAGE 'SNOWFLAKE') TV.SHOP.A;"),
            "SHOW-CREATE-LANGUAGE-UNSUPPORTED");
}

// A registry written before stored formulas quoted the names that need it holds them bare: SHOW
// CREATE writes them quoted, so that its text replays; a quoted name, a text and a name that only
// a longer token holds stay as stored.
TEST_F(ShowEntitiesTest, ShowCreateQuotesTheBareNamesOfAnOlderRegistry) {
  run("CREATE FEATURES IN \"tv.a/b\" AS SELECT x := 1, y := \"tv.a/b.x\" + 3, "
      "z := ABS(\"tv.a/b.x\" * 2) + 3, w := CAST(\"tv.a/b.y\" AS VARCHAR) || 'TV.A/B.X';");
  const std::string listing =
      "SHOW FEATURES (COLUMNS (NAME, DATATYPE, FUNCTION, FORMULA)) ORDER BY NAME;";
  const Rows before = rows_of(run(listing).getitem(Value("query_sql")).as_str());
  const std::string renamed = "SHOW FEATURES (COLUMNS (FORMULA AS f, NAME AS n)) ORDER BY NAME;";
  const Rows renamed_before = rows_of(run(renamed).getitem(Value("query_sql")).as_str());
  // Without NAME among the columns, each row's formula is still that of its feature; a column
  // the statement names as the listing would name the row's name is its own.
  const std::vector<std::string> unnamed = {
      "SHOW FEATURES (COLUMNS (FORMULA)) ORDER BY NAME;",
      "SHOW FEATURES (COLUMNS (DATATYPE, FORMULA AS listed_feature_name)) ORDER BY NAME;",
      "SHOW FEATURES (EXCLUDE (NAME)) ORDER BY NAME;"};
  std::vector<Rows> unnamed_before;
  for (const auto& q : unnamed)
    unnamed_before.push_back(rows_of(run(q).getitem(Value("query_sql")).as_str()));
  store_.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_ / "registry.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  // The older writer's texts: every name bare.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE features_computed SET formula = replace(formula, '\"', '')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "registry.db");
  // The listing's FORMULA reads as SHOW CREATE writes it, as the newer writer stored it, also
  // under names of the statement's.
  EXPECT_EQ(rows_of(run(listing).getitem(Value("query_sql")).as_str()), before);
  EXPECT_EQ(rows_of(run(renamed).getitem(Value("query_sql")).as_str()), renamed_before);
  for (std::size_t i = 0; i < unnamed.size(); ++i) {
    SCOPED_TRACE(unnamed[i]);
    const Value answer = run(unnamed[i]);
    EXPECT_EQ(rows_of(answer.getitem(Value("query_sql")).as_str()), unnamed_before[i]);
    EXPECT_EQ(answer.getitem(Value("query_sql")).as_str().find("LISTED_FEATURE_NAME_"),
              std::string::npos);
  }
  const std::string text = run("SHOW CREATE FEATURES \"TV.A/B.Y\", \"TV.A/B.Z\", \"TV.A/B.W\";")
                               .getitem(Value("code_snippet"))
                               .as_str();
  EXPECT_EQ(text, "CREATE FEATURES AS SELECT\n"
                  "    \"TV.A/B.X\" := 1,\n"
                  "    \"TV.A/B.Y\" := \"TV.A/B.X\" + 3,\n"
                  "    \"TV.A/B.Z\" := ABS(\"TV.A/B.X\" * 2) + 3,\n"
                  "    \"TV.A/B.W\" := CAST(\"TV.A/B.Y\" AS VARCHAR) || 'TV.A/B.X'\n"
                  ";");
  store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "again.db");
  run(text);
  EXPECT_EQ(rows_of(run(listing).getitem(Value("query_sql")).as_str()), before) << text;
  for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(rows_of(run("SELECT \"TV.A/B.W\", \"TV.A/B.Z\";", LanguageEnum::DUCKDB, emitter)
                          .getitem(Value("query_sql"))
                          .as_str()),
              (Rows{{"4TV.A/B.X", "5"}}));
}

// A feature that reads an INPUT has no SQL without the input's binding: a dialect's SQL of it is
// refused with a code in every dialect; a variant that replaces the input has SQL, unless its
// replacement reads the input again.
TEST_F(ShowEntitiesTest, ShowCreateInADialectRefusesAFeatureThatReadsAnInput) {
  run("CREATE FEATURES IN tv.i AS SELECT price := INPUT(BIGINT), total := price * 2;");
  run("CREATE FEATURES IN tv.i AS SELECT v := VARIANT(total REPLACING price WITH (5));");
  run("CREATE FEATURES IN tv.i AS SELECT u := VARIANT(total REPLACING price WITH price + 1);");
  // An INPUT of the WITH block is stored with the features that read it, under a generated name.
  run("CREATE FEATURES IN tv.i AS WITH base := INPUT(BIGINT) SELECT twice := base * 2;");
  for (const char* language : {"DUCKDB", "BIGQUERY", "TRINO", "DATAFUSION"}) {
    for (const char* name : {"TV.I.PRICE", "TV.I.TOTAL", "TV.I.U", "TV.I.TWICE"}) {
      const std::string query =
          std::string("SHOW CREATE FEATURES (LANGUAGE ") + language + ") " + name + ";";
      SCOPED_TRACE(query);
      try {
        run(query);
        ADD_FAILURE() << "the request succeeded";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "SHOW-CREATE-LANGUAGE-NO-SQL");
        EXPECT_EQ(e.message, std::string("SHOW CREATE FEATURES (LANGUAGE ") + language +
                                 ") could not produce SQL for the requested features.");
        // At the language asked for, which is what the request cannot have.
        ASSERT_TRUE(e.location && !e.location->empty());
        EXPECT_EQ(e.location->front().line, 1);
        EXPECT_EQ(e.location->front().column, 31);
      }
    }
  }
  const Value duck = run("SHOW CREATE FEATURES (LANGUAGE DUCKDB) TV.I.V;");
  EXPECT_EQ(rows_of(duck.getitem(Value("code_snippet")).as_str()), (Rows{{"10"}}));
}

// The rows with the generated names of unnamed terms left out: each registry draws its own.
Rows without_unnamed(Rows rows) {
  static const std::regex generated("UNNAMED_FEATURE_[A-Z0-9]+");
  for (auto& row : rows)
    for (auto& cell : row)
      cell = std::regex_replace(cell, generated, "UNNAMED");
  return rows;
}

// The WITH items of a stored creation come back as WITH items of their names, each after the ones
// it reads, so that the text defines every name its definitions read and stores the same formulas
// again.
TEST_F(ShowEntitiesTest, ShowCreateFeaturesWritesTheWithItemsOfAStoredCreation) {
  run("CREATE FEATURES IN tv.w AS WITH k := INPUT(BIGINT), h := k * 2, g := h + 1 SELECT x := "
      "CONCAT(CAST(g AS VARCHAR), 'UNNAMED_H');");
  const std::string listing =
      "SHOW FEATURES (COLUMNS (NAME, FUNCTION, FORMULA, DEPENDENCIES)) ORDER BY NAME;";
  const Rows before = rows_of(run(listing).getitem(Value("query_sql")).as_str());
  const std::string text =
      run("SHOW CREATE FEATURES tv.w.x;").getitem(Value("code_snippet")).as_str();
  EXPECT_EQ(text, "CREATE FEATURES AS WITH\n    K := INPUT(BIGINT),\n    H := K * 2,\n    G := H + "
                  "1\nSELECT\n    TV.W.X := CONCAT(CAST(G AS VARCHAR), 'UNNAMED_H')\n;");
  store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "again.db");
  run(text);
  EXPECT_EQ(without_unnamed(rows_of(run(listing).getitem(Value("query_sql")).as_str())),
            without_unnamed(before));
}

// A stored input keyed by a stored entity is recreated with the entity, which the text defines
// first: run on an empty registry, it creates the same features, and the input serves its rows.
TEST_F(ShowEntitiesTest, ShowCreateFeaturesDefinesTheEntityOfAnInput) {
  run("CREATE FEATURES IN tv.en AS SELECT customers := ENTITY(), cid := INPUT(BIGINT#customers), "
      "twice := UNSAFE_CAST(cid AS BIGINT) * 2, loose := INPUT(BIGINT#tv.en.nowhere);");
  const std::string listing =
      "SHOW FEATURES (COLUMNS (NAME, DATATYPE, FUNCTION, FORMULA)) ORDER BY NAME;";
  const Rows before = rows_of(run(listing).getitem(Value("query_sql")).as_str());
  const std::string text =
      run("SHOW CREATE FEATURES tv.en.twice;").getitem(Value("code_snippet")).as_str();
  EXPECT_EQ(text, "CREATE FEATURES AS SELECT\n    TV.EN.CUSTOMERS := ENTITY(),\n    TV.EN.CID := "
                  "INPUT(BIGINT#TV.EN.CUSTOMERS),\n    TV.EN.TWICE := UNSAFE_CAST(TV.EN.CID AS "
                  "BIGINT) * 2\n;");
  // An entity the registry does not hold is named by the input's type only.
  EXPECT_EQ(run("SHOW CREATE FEATURES tv.en.loose;").getitem(Value("code_snippet")).as_str(),
            "CREATE FEATURES AS SELECT\n    TV.EN.LOOSE := INPUT(BIGINT#TV.EN.NOWHERE)\n;");
  store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "again.db");
  run(text);
  Rows expected;
  for (const auto& row : before)
    if (row[0] != "TV.EN.LOOSE")
      expected.push_back(row);
  EXPECT_EQ(rows_of(run(listing).getitem(Value("query_sql")).as_str()), expected);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(rows_of(run("SELECT tv.en.cid, tv.en.twice FOR tv.en.cid := BIND_VALUES(ARRAY(1, "
                          "NULL::BIGINT));",
                          LanguageEnum::DUCKDB, emitter)
                          .getitem(Value("query_sql"))
                          .as_str()),
              (Rows{{"1", "2"}, {"NULL", "NULL"}}));
}

// Every kind of registry feature the tests create, SHOW CREATE FEATURES of all of them run on an
// empty registry: the same features with the same functions and formulas. Names that only read back
// quoted, the written form of a call and the named features behind unnamed terms come back too.
TEST_F(ShowEntitiesTest, ShowCreateFeaturesRoundTripsEveryRegistryFeature) {
  create_shop();
  for (const char* create : {
           "CREATE FEATURES IN tv.m AS SELECT price := INPUT(BIGINT), qty := INPUT(BIGINT), "
           "total := price * qty, alt := qty + 1;",
           "CREATE FEATURES IN tv.m AS SELECT v := VARIANT(total REPLACING price WITH 5);",
           "CREATE FEATURES IN tv.m AS SELECT mac := MACRO(total USING price);",
           "CREATE FEATURES IN tv.m AS SELECT ps := PREPARED_STATEMENT(total USING price, qty);",
           "CREATE FEATURES IN tv.s AS SELECT p := 6, q := 3, \"P/TV.S.Q\" := 6, \"P/Q\" := 7, "
           "\"SELECT\" := 8, cat := 'a' || 'b', x1 := 1, x2 := x1 + 1, y := ABS(x2) + 1, "
           "r := ROUND(x2 * 1.5, 1), w := CASE WHEN x1 > 0 THEN 'p' ELSE 'n' END;",
           "CREATE FEATURES IN tv.s AS SELECT z := \"TV.S.P/Q\" + \"TV.S.SELECT\" + tv.s.p;",
           // Parentheses around a whole definition are a feature of their own.
           "CREATE FEATURES IN tv.g AS SELECT sum := (tv.s.x1 + 1), one := (tv.s.x1), "
           "both := (tv.g.sum), twice := (tv.s.x1 + 1) * 2;",
       })
    run(create);
  run("ALTER FEATURES IN tv.s SET DESCRIPTION = 'it''s \"s\"';");
  const std::string listing =
      "SHOW FEATURES (COLUMNS (NAME, DATATYPE, FUNCTION, FORMULA, DESCRIPTION, DEPENDENCIES)) "
      "ORDER BY NAME;";
  const Rows before = rows_of(run(listing).getitem(Value("query_sql")).as_str());
  ASSERT_GT(before.size(), 20u);
  // A batch persists at most one variant, macro or prepared statement: each is asked alone.
  std::string show = "SHOW CREATE FEATURES ";
  std::vector<std::string> alone;
  for (const auto& row : before) {
    const std::string quoted = "\"" + row[0] + "\"";
    if (row[2] == "VARIANT" || row[2] == "MACRO" || row[2] == "PREPARED_STATEMENT")
      alone.push_back("SHOW CREATE FEATURES " + quoted + ";");
    else
      show += (show.ends_with(' ') ? "" : ", ") + quoted;
  }
  ASSERT_EQ(alone.size(), 3u);
  std::vector<std::string> texts = {run(show + ";").getitem(Value("code_snippet")).as_str()};
  for (const auto& one : alone)
    texts.push_back(run(one).getitem(Value("code_snippet")).as_str());
  const std::string& text = texts.front();
  EXPECT_NE(text.find("TV.S.CAT := 'a' || 'b'"), std::string::npos) << text;
  EXPECT_NE(text.find("\"TV.S.P/TV.S.Q\" := 6"), std::string::npos) << text;
  // A variant, macro or prepared statement is stored over features already in the registry: its
  // text, which defines them again, replaces them.
  store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "again.db");
  run(texts[0]);
  for (std::size_t i = 1; i < texts.size(); ++i) {
    ASSERT_TRUE(texts[i].starts_with("CREATE FEATURES AS ")) << texts[i];
    run("CREATE OR REPLACE FEATURES AS " + texts[i].substr(19));
  }
  EXPECT_EQ(without_unnamed(rows_of(run(listing).getitem(Value("query_sql")).as_str())),
            without_unnamed(before))
      << texts[0] << texts[1] << texts[2] << texts[3];
  // One feature alone brings every registry feature it reads, through unnamed terms as well.
  store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "again.db");
  const std::string y = run("SHOW CREATE FEATURES TV.S.Y;").getitem(Value("code_snippet")).as_str();
  store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "two.db");
  run(y);
  EXPECT_EQ(names_of("SHOW FEATURES;"), (Names{"TV.S.X1", "TV.S.X2", "TV.S.Y"})) << y;
  // The dialect's SQL names a feature as one name, whatever characters it holds.
  store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "again.db");
  const Value duck = run("SHOW CREATE FEATURES (LANGUAGE DUCKDB) \"TV.S.P/TV.S.Q\";");
  EXPECT_EQ(rows_of(duck.getitem(Value("code_snippet")).as_str()), (Rows{{"6"}}));
}

// The dependency-graph criteria read the listing's NAME and DEPENDENCIES: C depends on B (depth 1)
// and A (depth 2), B on A.
TEST_F(ShowEntitiesTest, DependencyGraphFunctionsFilterShowFeatures) {
  create_shop();
  EXPECT_EQ(names_of("SHOW FEATURES WHERE IS_UPSTREAM_OF('TV.SHOP.DEEP.C');"),
            (Names{"TV.SHOP.A", "TV.SHOP.B"}));
  EXPECT_EQ(names_of("SHOW FEATURES WHERE IS_DOWNSTREAM_OF('TV.SHOP.A');"),
            (Names{"TV.SHOP.B", "TV.SHOP.DEEP.C"}));
  EXPECT_EQ(names_of("SHOW FEATURES WHERE IS_DOWNSTREAM_OF('TV.SHOP.DEEP.C');"), Names{});
  const Value depths = run("SHOW FEATURES (COLUMNS (NAME, D := DEPTH_RELATIVE_TO('TV.SHOP.B'))) "
                           "WHERE DEPTH_RELATIVE_TO('TV.SHOP.B') IS NOT NULL ORDER BY NAME;");
  EXPECT_EQ(rows_of(depths.getitem(Value("query_sql")).as_str()),
            (Rows{{"TV.SHOP.A", "0"}, {"TV.SHOP.DEEP.C", "1"}}));
  // A target without recorded dependencies cannot be placed upstream of anything: the user's
  // error at the name in the condition, without the listing's query.
  try {
    run("SHOW FEATURES WHERE STATUS = 'DEV'\n  AND IS_UPSTREAM_OF('tv.shop.a');");
    ADD_FAILURE() << "listed";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "FEATURE-HAS-NO-DEPENDENCIES");
    EXPECT_EQ(e.message, "Feature tv.shop.a has no recorded dependency map; GET_DEPENDENCIES_OF() "
                         "requires the target feature to declare dependencies in the registry or "
                         "graph.");
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front(), (datamodel::Location{2, 22}));
  }
  // Outside the listing no row carries NAME and DEPENDENCIES: refused, on either emitter.
  for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    try {
      run("SELECT x := IS_DOWNSTREAM_OF('a');", LanguageEnum::DUCKDB, emitter);
      ADD_FAILURE() << "compiled outside the listing";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "FUNCTION-NOT-SUPPORTED");
    }
  try {
    run("SELECT x := IS_DOWNSTREAM_OF('a');", LanguageEnum::TRINO, SqlEmitter::SQLGLOT);
    ADD_FAILURE() << "refused on Trino";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "FUNCTION-NOT-AVAILABLE_2");
  }
}

} // namespace
} // namespace tarnvale::orchestrator
