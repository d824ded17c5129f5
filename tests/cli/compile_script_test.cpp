// What `tarnvale compile` prints, run by DuckDB as a person would paste it: a script's SQL as a
// script of one statement per request statement, a single statement's SQL as one query that can
// be wrapped in another.
#include <duckdb.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Printed {
  std::string out;
  int status = -1;
};

// Runs `tarnvale compile --backend <backend>` on `request` with a fresh registry, the
// environment assignments `env` before the command; with `with_errors` what it prints on its
// error stream is part of `out`.
Printed compile(const std::string& request, const std::string& backend, const std::string& env = "",
                bool with_errors = false) {
  const char* tv = std::getenv("TV_TARNVALE");
  if (tv == nullptr)
    return {};
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tv_compile_script_" + std::to_string(::getpid()) + "_" + backend);
  std::filesystem::create_directories(dir);
  const auto request_file = dir / "request.quelm";
  std::ofstream(request_file) << request;
  const std::string command = env + " " + std::string(tv) + " compile --backend " + backend +
                              " --registry " + (dir / "registry.db").string() + " " +
                              request_file.string() + (with_errors ? " 2>&1" : " 2>/dev/null");
  Printed printed;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return printed;
  std::array<char, 4096> chunk{};
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
    printed.out.append(chunk.data(), n);
  printed.status = ::pclose(pipe);
  std::filesystem::remove_all(dir);
  return printed;
}

class Duck {
public:
  Duck() {
    duckdb_open(nullptr, &db_);
    duckdb_connect(db_, &con_);
  }
  ~Duck() {
    duckdb_disconnect(&con_);
    duckdb_close(&db_);
  }
  // The statements DuckDB reads in `sql`, each run on its own: per statement, the cells of its
  // first row as DuckDB's text of them; an error text in place of a statement that fails.
  std::vector<std::vector<std::string>> run_script(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    duckdb_extracted_statements statements = nullptr;
    const idx_t count = duckdb_extract_statements(con_, sql.c_str(), &statements);
    if (count == 0) {
      rows.push_back({std::string("error: ") + duckdb_extract_statements_error(statements)});
      duckdb_destroy_extracted(&statements);
      return rows;
    }
    for (idx_t i = 0; i < count; ++i) {
      duckdb_prepared_statement prepared = nullptr;
      duckdb_result result;
      if (duckdb_prepare_extracted_statement(con_, statements, i, &prepared) != DuckDBSuccess) {
        rows.push_back({std::string("error: ") + duckdb_prepare_error(prepared)});
      } else if (duckdb_execute_prepared(prepared, &result) != DuckDBSuccess) {
        rows.push_back({std::string("error: ") + duckdb_result_error(&result)});
        duckdb_destroy_result(&result);
      } else {
        std::vector<std::string> cells;
        for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
          char* text = duckdb_value_varchar(&result, c, 0);
          cells.emplace_back(text ? text : "NULL");
          duckdb_free(text);
        }
        rows.push_back(std::move(cells));
        duckdb_destroy_result(&result);
      }
      duckdb_destroy_prepare(&prepared);
    }
    duckdb_destroy_extracted(&statements);
    return rows;
  }

private:
  duckdb_database db_ = nullptr;
  duckdb_connection con_ = nullptr;
};

using Rows = std::vector<std::vector<std::string>>;

TEST(CompileScript, ScriptPrintsOneRunnableStatementPerRequestStatement) {
  ASSERT_NE(std::getenv("TV_TARNVALE"), nullptr);
  // The semicolon inside the literal is text: only the statements' own ends split the script.
  const std::string script = "SELECT a := 1;\nSELECT b := 2.5, c := 'x;y';\n";
  for (const std::string backend : {"duckdb", "jj_duckdb"}) {
    SCOPED_TRACE(backend);
    const Printed printed = compile(script, backend);
    ASSERT_EQ(printed.status, 0) << printed.out;
    Duck duck;
    EXPECT_EQ(duck.run_script(printed.out), (Rows{{"1"}, {"2.5", "x;y"}})) << printed.out;
  }
}

// Each statement is compiled with the earlier definitions it reads, through a chain of them (c
// reads b, which reads a; t is a temporary feature over a), and none of those it does not read.
TEST(CompileScript, StatementsReadEarlierDefinitionsThroughAChain) {
  ASSERT_NE(std::getenv("TV_TARNVALE"), nullptr);
  const std::string script = "SELECT a := 1, u := 'x';\n"
                             "CREATE TEMPORARY FEATURES AS SELECT t := a + 4;\n"
                             "SELECT b := a + 10;\n"
                             "SELECT z := 7;\n"
                             "SELECT c := b * 2, a, t;\n";
  for (const std::string backend : {"duckdb", "jj_duckdb"}) {
    SCOPED_TRACE(backend);
    const Printed printed = compile(script, backend);
    ASSERT_EQ(printed.status, 0) << printed.out;
    Duck duck;
    EXPECT_EQ(duck.run_script(printed.out), (Rows{{"1", "x"}, {"11"}, {"7"}, {"22", "1", "5"}}))
        << printed.out;
    // The last statement's SQL computes what it reads and nothing of the statements it does not.
    const std::string last = printed.out.substr(printed.out.rfind("START_OF_QUERY"));
    EXPECT_EQ(last.find("\"U\""), std::string::npos) << last;
    EXPECT_EQ(last.find("\"Z\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"T\""), std::string::npos) << last;
  }
}

TEST(CompileScript, SingleStatementPrintsOneQueryThatCanBeWrapped) {
  ASSERT_NE(std::getenv("TV_TARNVALE"), nullptr);
  for (const std::string backend : {"duckdb", "jj_duckdb"}) {
    SCOPED_TRACE(backend);
    const Printed printed = compile("SELECT a := 1, b := 'p;q';", backend);
    ASSERT_EQ(printed.status, 0) << printed.out;
    Duck duck;
    EXPECT_EQ(duck.run_script("SELECT * FROM (" + printed.out + ") AS t"), (Rows{{"1", "p;q"}}))
        << printed.out;
  }
}

// The compile-memory budget is a setting of the environment: a request past it prints the
// budget's error and fails, and a budget that is no number of bytes is refused.
TEST(CompileScript, CompileMemoryBudgetComesFromTheEnvironment) {
  ASSERT_NE(std::getenv("TV_TARNVALE"), nullptr);
  std::string chain = "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer "
                      "AS uid, order_id AS oid), customer_id := INPUT(BIGINT), score := "
                      "customer_id * 10";
  for (int i = 1; i <= 60; ++i)
    chain += ", e" + std::to_string(i) + " := EXTEND(" +
             (i == 1 ? std::string("base") : "e" + std::to_string(i - 1)) + " WITH score AS s" +
             std::to_string(i) + " VIA uid BIND TO customer_id)";
  chain += " SELECT order_id, e60 FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, "
           "8)]), NESTED customer_id := BIND_VALUES(ARRAY[7, 8]);";
  for (const std::string backend : {"duckdb", "jj_duckdb"}) {
    SCOPED_TRACE(backend);
    const Printed small = compile(chain, backend, "TV_MAX_COMPILE_MEMORY_BYTES=4000000", true);
    EXPECT_NE(small.status, 0);
    EXPECT_TRUE(small.out.starts_with("COMPILE-MEMORY-BUDGET-EXCEEDED: Compiling ")) << small.out;
    EXPECT_NE(small.out.find("the memory budget of 4000000 bytes"), std::string::npos) << small.out;
    EXPECT_EQ(compile(chain, backend).status, 0);
  }
  const Printed bad = compile("SELECT a := 1;", "duckdb", "TV_MAX_COMPILE_MEMORY_BYTES=-5", true);
  EXPECT_NE(bad.status, 0);
  EXPECT_TRUE(bad.out.starts_with("SETTINGS-INVALID: TV_MAX_COMPILE_MEMORY_BYTES must be a "
                                  "positive number of bytes, got '-5'"))
      << bad.out;
}

TEST(CompileScript, ACallMissingAnArgumentPrintsTheCodedErrorAtTheCall) {
  ASSERT_NE(std::getenv("TV_TARNVALE"), nullptr);
  const std::string request = "WITH a := INPUT(ARRAY<BIGINT>) SELECT x := ELEMENT_AT_POS(a) FOR a "
                              ":= BIND_VALUE(ARRAY[1]);";
  for (const std::string backend : {"duckdb", "jj_duckdb"}) {
    SCOPED_TRACE(backend);
    const Printed printed = compile(request, backend, "", true);
    EXPECT_NE(printed.status, 0);
    EXPECT_TRUE(printed.out.starts_with(
        "INVALID-ARGUMENT-COUNT: Function ELEMENT_AT_POS() requires the argument position when "
        "defining feature X; 1 argument was provided\nline 1, column 43\n"))
        << printed.out;
  }
}

TEST(CompileScript, RefusedRequestsPrintTheirCodeAtThePlaceWritten) {
  ASSERT_NE(std::getenv("TV_TARNVALE"), nullptr);
  struct Case {
    const char* request;
    const char* printed; // the start of what is printed: code, message, place
  };
  const Case cases[] = {
      // The place is where the START TRANSACTION the script lacks belongs.
      {"-- two stores\nCREATE FEATURES AS SELECT a := 1;\nCREATE FEATURES AS SELECT b := 2;",
       "MULTISTATEMENT-QUERY-NOT-WRAPPED: Multi-statement scripts must start with START "
       "TRANSACTION, end with COMMIT, and every statement must be terminated with a semicolon.\n"
       "line 2, column 0\n"},
      {"WITH a := 1, b := 2 SELECT x := RELATED(a, b);",
       "FUNCTION-NOT-SUPPORTED-AS-GENERIC: RELATED() cannot be written as RELATED(...); use "
       "RELATED(<add> VIA <base> [BIND TO <feature>]) or RELATED(<aggregate> ON "
       "<predicate>).\nline 1, column 32\n"},
      {"SELECT x := EXTEND(ROW(1 AS b) WITH 1 AS a);",
       "EXTEND-ADD-NOT-A-FEATURE: EXTEND() WITH adds features or expressions over features; a "
       "literal value names no feature when defining feature X. Define the value as a feature "
       "(name := value) and add that name.\nline 1, column 12\n"},
      {"WITH k := INPUT(BIGINT), x := EXTERNAL_COLUMNS(a BIGINT BIND TO k, v BIGINT FROM "
       "TABLE(a..b)) SELECT k, w := x[v] FOR k := BIND_VALUES(ARRAY[1]);",
       "EXTERNAL-TABLE-INVALID-TABLE-NAME: EXTERNAL_COLUMNS() table source must name one table "
       "when defining feature X.\nline 1, column 81\n"},
      {"SELECT x := FORMAT('n=%s');",
       "INVALID-ARGUMENT-COUNT: The format string of FORMAT() takes 1 value when defining feature "
       "X; 0 were provided\nline 1, column 12\n"},
      {"WITH f := 'n=%s' SELECT x := FORMAT(f, 7);",
       "FORMAT-VALUE-TYPE-MISMATCH: The placeholder %s of FORMAT() takes a VARCHAR value; value 1 "
       "is BIGINT when defining feature X. Cast the value, or write a placeholder of its "
       "type.\nline 1, column 29\n"},
      {"SELECT x := FORMAT('%#g', 2.5e0);",
       "FORMAT-NOT-SUPPORTED-DIALECT: FORMAT() on SQL dialect DUCKDB does not read the placeholder "
       "'%#g' as the other back ends do (its # flag writes the decimal point apart from C's) when "
       "defining feature X.\nline 1, column 12\n"},
      {"WITH k := INPUT(BIGINT) SELECT k FOR k := BIND_COLUMNS(k FROM JSON([{\"k\": 1.5}]));",
       "EXTERNAL-COLUMNS-JSON-VALUE-NOT-OF-TYPE: EXTERNAL_COLUMNS() JSON value 1.5 of key 'k' is "
       "no BIGINT"},
      {"WITH d := INPUT(DATE) SELECT d FOR d := BIND_COLUMNS(d FROM CSV(d\n2024-02-30\n));",
       "EXTERNAL-COLUMNS-INLINE-VALUE-NOT-OF-TYPE: EXTERNAL_COLUMNS() inline CSV value "
       "'2024-02-30' "
       "of column 'd' is no DATE"},
      {"SELECT x := COALESCE_FN();",
       "INVALID-ARGUMENT-COUNT: Function COALESCE() requires at least 1 value when defining "
       "feature X; 0 were provided\nline 1, column 12\n"},
      {"WITH k := INPUT(BIGINT) SELECT k FOR k := BIND_COLUMNS(k FROM TABLE((a)(b)));",
       "BIND-COLUMNS-INVALID-TABLE-NAME: BIND_COLUMNS() table source must name one table: at most "
       "a catalog, a schema and a table, none of them empty (e.g. FROM "
       "TABLE(my_schema.my_table)).\nline 1, column 67\n"},
      // An unnamed selection left out of every named feature had no place.
      {"CREATE FEATURES IN tv.d AS SELECT a := 1, 2 + 3;",
       "CANNOT-PERSIST-UNNAMED-FEATURE: Cannot persist unnamed feature. an unnamed intermediary "
       "feature must be a dependency of named features.\nline 1, column 42\n"},
      // So had a second macro of one batch: it stands at the second.
      {"CREATE FEATURES IN tv.shop AS SELECT a := INPUT(BIGINT), m1 := MACRO(a USING a),\n"
       "    m2 := MACRO(a USING a);",
       "PERSIST-FEATURE-INDEPENDENTLY-REQUIRED: Persist at most one of VARIANT, MACRO, or "
       "PREPARED_STATEMENT per CREATE FEATURES batch; got multiple: TV.SHOP.M1, TV.SHOP.M2.\n"
       "line 2, column 10\n"},
      // An aggregate with no window form was refused under an internal name, as not found.
      {"WITH g := INPUT(BIGINT), v := INPUT(DOUBLE) SELECT g, r := APPROX_PERCENTILE(v, 0.5) OVER "
       "(PARTITION BY g) FOR (g, v) := BIND_VALUES(ARRAY[ROW(1, 2.0e0), ROW(1, NULL::DOUBLE)]);",
       "APPROX-PERCENTILE-NOT-SUPPORTED-DIALECT: APPROX_PERCENTILE() over a window is not "
       "available for any SQL dialect; it is an aggregate of GROUP BY only.\nline 1, column 59\n"},
      // An alias only another statement of the script declares had no place.
      {"START TRANSACTION;\nSELECT _z.d FROM tv.other AS _z;\nSELECT  _z.d;\nCOMMIT;",
       "ALIAS-NOT-FOUND: Namespace alias '_Z' is not declared in USE or FROM for this statement; "
       "declare it before using _alias.feature references.\nline 3, column 8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    for (const std::string backend : {"duckdb", "jj_duckdb"}) {
      SCOPED_TRACE(backend);
      const Printed printed = compile(c.request, backend, "", true);
      EXPECT_NE(printed.status, 0);
      EXPECT_TRUE(printed.out.starts_with(c.printed)) << printed.out;
    }
  }
}

TEST(CompileScript, ACommentInsideTableParenthesesIsNoPartOfTheName) {
  ASSERT_NE(std::getenv("TV_TARNVALE"), nullptr);
  const Printed commented = compile(
      "WITH k := INPUT(BIGINT) SELECT k FOR k := BIND_COLUMNS(k FROM TABLE( /* c */ s.t ));",
      "duckdb", "", true);
  EXPECT_EQ(commented.status, 0) << commented.out;
  EXPECT_NE(commented.out.find("FROM s.t AS _source"), std::string::npos) << commented.out;
}

} // namespace
