// Requests whose values the SQL must give exactly: each compiled for DuckDB through both emitters
// in a request of its own and run on the embedded DuckDB.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalogue_examples_support.h"
#include "components/translator/feature_captions.h"
#include "components/translator/functions/catalogue.h"
#include "datamodel/misc/models.h"
#include "request_test_support.h"
#include "shared/compile_memory.h"
#include "shared/config.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"
#include "sqltree/transpile.h"

namespace tarnvale::orchestrator {
namespace {

using request_testing::code_of;
using request_testing::compile;
using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = translator::functions::sql::testing_support;

class RequestValues : public ::testing::Test {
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
  // Every row of the SQL, one a line, its columns joined by " | ".
  std::string rows(const std::string& sql) {
    duckdb_result result;
    std::string out;
    if (duckdb_query(con_, sql.c_str(), &result) != DuckDBSuccess) {
      out = std::string("error: ") + duckdb_result_error(&result);
    } else {
      for (idx_t r = 0; r < duckdb_row_count(&result); ++r) {
        out += r ? "\n" : "";
        for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
          char* v = duckdb_value_varchar(&result, c, r);
          out += (c ? " | " : "") + std::string(v ? v : "NULL");
          duckdb_free(v);
        }
      }
    }
    duckdb_destroy_result(&result);
    return out;
  }
  struct Case {
    const char* query;
    const char* row;
  };
  void expect_rows(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(std::string(shared::member_name(emitter)));
        std::string sql;
        try {
          sql = compile(c.query, emitter);
        } catch (const shared::UserException& e) {
          ADD_FAILURE() << e.code << ": " << e.message;
          continue;
        } catch (const shared::ApplicationException& e) {
          ADD_FAILURE() << e.code << ": " << e.what();
          continue;
        }
        EXPECT_EQ(row(sql), c.row) << sql;
      }
    }
  }

  std::unique_ptr<translator::functions::sql::testing_support::CompileStagesScope> stages_;
  duckdb_database db_ = nullptr;
  duckdb_connection con_ = nullptr;
};

// A minus before an operand that is negative itself stays two minus signs, never a comment.
TEST_F(RequestValues, NegatedNegativesStayNegations) {
  expect_rows({{"SELECT x := - -3, y := -(-3), z := -5, w := - - -2", "3 | 3 | -5 | -2"},
               {"WITH a := -4 SELECT x := -a, y := - -a", "4 | -4"}});
}

// NOT before a sign or a parenthesised operand negates the whole predicate after it, as in SQL:
// NOT (b) IS NULL asks whether b is not NULL, and NOT -n > 1 is a negation, not a column NOT.
TEST_F(RequestValues, NotNegatesThePredicateAfterASignOrParentheses) {
  const std::string query =
      "WITH n := INPUT(BIGINT) SELECT n, x := NOT (n > 0) IS NULL, y := NOT -n > 1, "
      "z := NOT - n * 2 < 0, w := NOT +n = n FOR n := BIND_VALUES(ARRAY[-3, 1, NULL(BIGINT)])";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    EXPECT_EQ(rows(compile(query, emitter) + " ORDER BY 1 NULLS LAST"),
              "-3 | true | false | true | false\n"
              "1 | true | true | false | false\n"
              "NULL | false | NULL | NULL | NULL");
  }
}

// ABS keeps its operand's type: a DECIMAL its width and scale, an integer its own type.
TEST_F(RequestValues, AbsKeepsItsOperandsType) {
  expect_rows({{"SELECT x := ABS(-1.2345) + 0, t := TYPEOF(ABS(-1.2345))", "1.2345 | DECIMAL(5,4)"},
               {"SELECT x := ABS(-3), t := TYPEOF(ABS(-3)), u := TYPEOF(ABS(-2.5E0))",
                "3 | BIGINT | DOUBLE"}});
  EXPECT_EQ(code_of("SELECT x := ABS('a')", SqlEmitter::JINJA), "FUNCTION-SIGNATURE-UNKNOWN_1");
}

// The encodings read the UTF-8 bytes of the text: a backslash is a byte of its own and any
// character beyond ASCII is its bytes.
TEST_F(RequestValues, EncodingsReadTheUtf8BytesOfTheText) {
  expect_rows({{"SELECT a := HEX_ENCODE('\\x41'), b := HEX_ENCODE('\xC3\xA9'), "
                "c := BASE64_ENCODE('\xC3\xA9'), d := HEX_DECODE(HEX_ENCODE('\xE2\x82\xAC!'))",
                "5C783431 | C3A9 | w6k= | \xE2\x82\xAC!"}});
  // Well-formed percent escapes decode, in either case of hex digit, beside a NULL row.
  EXPECT_EQ(
      ts::rows_on_both_emitters("WITH s := INPUT(VARCHAR) SELECT s, u := URL_DECODE(s) FOR s := "
                                "BIND_VALUES(ARRAY[NULL::VARCHAR, 'a%20b%2f', '%E2%82%ac', '']);",
                                "CAST(s AS VARCHAR), CAST(u AS VARCHAR)"),
      (std::vector<std::string>{"|", "%E2%82%ac|\xE2\x82\xAC", "a%20b%2f|a b/", "NULL|NULL"}));
  // Whole bytes in either case of digit decode beside a NULL row; no digits decode to no text.
  EXPECT_EQ(
      ts::rows_on_both_emitters("WITH s := INPUT(VARCHAR) SELECT s, h := HEX_DECODE(s) FOR s := "
                                "BIND_VALUES(ARRAY[NULL::VARCHAR, 'c3A9', '4142', '']);",
                                "CAST(s AS VARCHAR), CAST(h AS VARCHAR)"),
      (std::vector<std::string>{"|", "4142|AB", "c3A9|\xC3\xA9", "NULL|NULL"}));
}

// A shift of a bitstring by its length or more, however large the count, gives all zeros of its
// length; a NULL count or string gives NULL.
TEST_F(RequestValues, BitstringShiftsPastTheLengthGiveZeros) {
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          "WITH b := INPUT(BITSTRING), n := INPUT(BIGINT) SELECT n, l := "
          "BITWISE_SHIFT_LEFT(b, n), r := b >> n FOR (b, n) := BIND_VALUES(ARRAY["
          "ROW('1001011'::BITSTRING, 3), ROW('1001011'::BITSTRING, 7), "
          "ROW('1001011'::BITSTRING, 3000000000), ROW('1001011'::BITSTRING, NULL::BIGINT), "
          "ROW(NULL::BITSTRING, 0)]);",
          "CAST(n AS VARCHAR), CAST(l AS VARCHAR), CAST(r AS VARCHAR)"),
      (std::vector<std::string>{"0|NULL|NULL", "3|1011000|0001001", "3000000000|0000000|0000000",
                                "7|0000000|0000000", "NULL|NULL|NULL"}));
}

// The layout of the SQL never reaches inside a literal: line breaks in text, written or bound,
// come back exactly.
TEST_F(RequestValues, TextWithLineBreaksComesBackAsWritten) {
  expect_rows(
      {{"SELECT s := 'x\ny', t := 'a\n  b\n'", "x\ny | a\n  b\n"},
       {"WITH u := INPUT(VARCHAR) SELECT s := 'x\ny', u FOR u := BIND_VALUES(ARRAY['a\nb'])",
        "x\ny | a\nb"},
       // The queries nested in the SQL of EXTEND, TRANSFORM and RELATED are indented as a whole;
       // the lines of their literals are not.
       {"WITH t := INPUT(VARCHAR), badge := CONCAT('x\n', t) "
        "SELECT c := EXTEND(ROW('y' AS a) WITH badge AS b VIA a BIND TO t)[b]",
        "x\ny"},
       {"WITH p := ZIP(ARRAY['a\nb', 'b'] AS s) "
        "SELECT c := ARRAY_COUNT(TRANSFORM(p USING (SELECT s WHERE s = 'a\nb')))",
        "1"},
       {"WITH x := INPUT(BIGINT), k := INPUT(BIGINT), name := CONCAT('n\n', CAST(k AS VARCHAR)) "
        "SELECT c := RELATED(name VIA x) FOR x := BIND_VALUES(ARRAY[2]), "
        "NESTED k := BIND_VALUES(ARRAY[1, 2])",
        "n\n2"}});
}

// A source column named with a quote is read under the name the request wrote, with or without
// a name of its own, from EXTERNAL_COLUMNS and from BIND_COLUMNS.
TEST_F(RequestValues, SourceColumnsNamedWithQuotesAreRead) {
  expect_rows({{"WITH k := INPUT(BIGINT), t := EXTERNAL_COLUMNS(id BIGINT BIND TO k, \"it's\" AS x "
                "VARCHAR, \"a''b\" VARCHAR, \"c\"\"d\" AS y VARCHAR FROM SQL(SELECT 1 AS id, 'q' "
                "AS \"it's\", 'r' AS \"a''b\", 's' AS \"c\"\"d\")) SELECT c := t[x], d := "
                "t[\"a''b\"], f := t[y] FOR k := BIND_VALUES(ARRAY[1])",
                "q | r | s"},
               {"WITH x := INPUT(VARCHAR), y := INPUT(VARCHAR) SELECT x, y FOR (x, y) := "
                "BIND_COLUMNS(\"it's\", \"a\"\"b\" FROM SQL(SELECT 'q' AS \"it's\", 'r' AS "
                "\"a\"\"b\"))",
                "q | r"}});
  // An empty name is no column: both emitters refuse it when the request compiles.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(code_of("WITH x := INPUT(VARCHAR) SELECT x FOR x := BIND_COLUMNS(\"\" FROM "
                      "SQL(SELECT 1 AS x))",
                      emitter),
              "SQL-IDENTIFIER-EMPTY");
}

// Intervals with minutes or seconds beyond a clock's range are read at their size and sign.
TEST_F(RequestValues, IntervalsBeyondTheClockKeepTheirAmounts) {
  expect_rows({{"SELECT t := INTERVAL '90 minutes', u := INTERVAL '75 seconds', "
                "v := INTERVAL '-90 minutes', w := INTERVAL '1 day 30 minutes'",
                "01:30:00 | 00:01:15 | -01:30:00 | 1 day 00:30:00"}});
}

// A timestamp with a time zone is written in the form each dialect reads.
TEST_F(RequestValues, TimestampsWithZoneInEveryDialectsForm) {
  const std::string query = "SELECT t := TIMESTAMPTZ '2024-01-15 10:00:00'";
  struct Case {
    LanguageEnum language;
    const char* dialect;
    const char* form;
  };
  for (const Case& c :
       {Case{LanguageEnum::TRINO, "trino",
             "CAST('2024-01-15 10:00:00+00' AS TIMESTAMP WITH TIME ZONE)"},
        Case{LanguageEnum::BIGQUERY, "bigquery", "CAST('2024-01-15 10:00:00+00' AS TIMESTAMP)"}}) {
    SCOPED_TRACE(c.dialect);
    const std::string sql = compile(query, SqlEmitter::JINJA, c.language);
    EXPECT_NE(sql.find(c.form), std::string::npos) << sql;
    EXPECT_EQ(sql.find("TIMESTAMPTZ"), std::string::npos) << sql;
    EXPECT_NO_THROW(sqltree::parse_one(sql, c.dialect)) << sql;
  }
}

// A timestamp with a time zone written without one is the instant in UTC, whatever zone the
// database's session reads texts in: a literal, bound values (a day alone, a fraction, NULL), an
// external column's values beside one written with its offset, and Trino's SQL read into DuckDB,
// on both emitters.
TEST_F(RequestValues, TimestampsWithZoneWrittenWithoutOneAreInstantsInUtc) {
  const std::string query =
      "WITH v := INPUT(TIMESTAMPTZ) SELECT v, w := TIMESTAMPTZ '2024-07-01 12:00:00' "
      "FOR v := BIND_VALUES(ARRAY[TIMESTAMPTZ '2024-01-15 10:00:00', TIMESTAMPTZ '1969-12-31', "
      "TIMESTAMPTZ '2024-03-10 02:30:00.25', NULL::TIMESTAMPTZ])";
  for (const char* session : {"Asia/Kolkata", "America/Santiago"})
    for (const auto& [language, emitter] : {std::pair{LanguageEnum::DUCKDB, SqlEmitter::JINJA},
                                            std::pair{LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT},
                                            std::pair{LanguageEnum::TRINO, SqlEmitter::JINJA},
                                            std::pair{LanguageEnum::TRINO, SqlEmitter::SQLGLOT}}) {
      std::string sql =
          translator::functions::sql::testing_support::compile_request(query, language, emitter);
      if (language == LanguageEnum::TRINO)
        sql = sqltree::transpile(sql, "trino", "duckdb").at(0);
      SCOPED_TRACE(std::string(session) + "\n" + sql);
      // The fixture's own DuckDB: its session's zone is this test's alone.
      EXPECT_EQ(rows("SET TimeZone = '" + std::string(session) +
                     "'; SELECT epoch(q.v), epoch(q.w) FROM (" + sql + ") AS q ORDER BY 1"),
                "-86400.0 | 1719835200.0\n1705312800.0 | 1719835200.0\n"
                "1710037800.25 | 1719835200.0\nNULL | 1719835200.0");
      std::string external = translator::functions::sql::testing_support::compile_request(
          "WITH a := INPUT(TIMESTAMPTZ) SELECT a FOR a := BIND_COLUMNS(a FROM JSON([{\"a\": "
          "\"2024-01-15 10:00:00\"}, {\"a\": \"2024-01-15 12:00:00+02:00\"}, {\"a\": "
          "\"2024-01-15\"}, {\"a\": null}]))",
          language, emitter);
      if (language == LanguageEnum::TRINO)
        external = sqltree::transpile(external, "trino", "duckdb").at(0);
      EXPECT_EQ(rows("SELECT epoch(q.a) FROM (" + external + ") AS q ORDER BY 1"),
                "1705276800.0\n1705312800.0\n1705312800.0\nNULL")
          << external;
    }
}

// Integer arithmetic computes in its declared BIGINT, never in the narrower type the database
// gives a small literal or a column that holds one.
TEST_F(RequestValues, IntegerArithmeticComputesInItsDeclaredType) {
  expect_rows({{"WITH a := 100000 SELECT b := a * a", "10000000000"},
               {"WITH a := 100000 SELECT a, b := a * a, c := a + 2147483647, d := -2147483647 - a",
                "100000 | 10000000000 | 2147583647 | -2147583647"},
               {"SELECT y := 2147483647 + 1, z := 3 * 4 - 2, w := INTERVAL '1 day' * 3",
                "2147483648 | 10 | 3 days"}});
}

std::string fill_step(const std::string& step, const std::string& operand) {
  const std::size_t at = step.find("{}");
  return step.substr(0, at) + operand + step.substr(at + 2);
}

std::string repeated(std::string_view piece, int times, std::string_view separator) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += std::string(i ? separator : "") + std::string(piece);
  return out;
}

// Long chains of one operator run on the database whatever their length, on both emitters, with
// the value of the chain row by row (a NULL operand makes the chain NULL).
TEST_F(RequestValues, LongOperatorChainsRunWithTheirValues) {
  const std::string ints = " FOR a := BIND_VALUES(ARRAY[1, NULL(BIGINT), 3])";
  const std::string bools = " FOR b := BIND_VALUES(ARRAY[TRUE, NULL(BOOLEAN), FALSE])";
  std::string nested = "1";
  for (int i = 0; i < 700; ++i)
    nested = "(1 + " + nested + ")";
  struct Chain {
    std::string query;
    std::string rows;
  };
  const Chain chains[] = {
      {"WITH a := INPUT(BIGINT) SELECT s := " + repeated("a", 5000, " + ") + ints,
       "5000\nNULL\n15000"},
      {"SELECT s := " + nested, "701"},
      {"WITH a := INPUT(BIGINT) SELECT s := " + repeated("(a - 1)", 1200, " + ") + ints,
       "0\nNULL\n2400"},
      {"WITH a := INPUT(BIGINT) SELECT s := " + repeated("a + a", 2500, " - ") + " - -a" + ints,
       "3\nNULL\n9"},
      {"WITH a := INPUT(BIGINT) SELECT p := 2 * " + repeated("a", 30, " * ") + ints,
       "2\nNULL\n411782264189298"},
      {"WITH b := INPUT(BOOLEAN) SELECT n := " + repeated("NOT", 2000, " ") + " b" + bools,
       "true\nNULL\nfalse"},
      {"WITH b := INPUT(BOOLEAN) SELECT n := " + repeated("NOT (", 601, "") + "b" +
           std::string(601, ')') + bools,
       "false\nNULL\ntrue"},
      {"WITH v := INPUT(VARCHAR) SELECT c := " + repeated("v || '-'", 600, " || ") +
           " FOR v := BIND_VALUES(ARRAY['x', NULL(VARCHAR)])",
       repeated("x-", 600, "") + "\nNULL"},
  };
  for (const Chain& c : chains) {
    SCOPED_TRACE(c.query.substr(0, 80));
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(emitter)));
      try {
        EXPECT_EQ(rows(compile(c.query, emitter)), c.rows);
      } catch (const shared::UserException& e) {
        ADD_FAILURE() << e.code << ": " << e.message;
      }
    }
  }
}

// Written as one balanced sum, a BIGINT chain still stops where its value leaves the type, with
// the engine's own overflow, and still computes in BIGINT where its operands
// are small literals.
TEST_F(RequestValues, IntegerChainsKeepTheirOverflow) {
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    const std::string over = rows(
        compile("WITH a := INPUT(BIGINT) SELECT s := a + a + a + a FOR a := BIND_VALUES(ARRAY[" +
                    std::to_string(std::int64_t{1} << 62) + "])",
                emitter));
    // DuckDB's own overflow of the addition stops the query.
    EXPECT_TRUE(over.starts_with("error: Out of Range Error: Overflow in addition of INT64"))
        << over;
    EXPECT_EQ(rows(compile("SELECT s := " + repeated("2147483647", 8, " + "), emitter)),
              "17179869176");
  }
}

// A chain of `n` features A1 … A<n-1> over A0, each written by `step` over the one before.
std::string feature_chain(const std::string& first, const std::string& step, int n,
                          const std::string& tail = "") {
  std::string text = "WITH A0 := " + first;
  for (int i = 1; i < n; ++i)
    text += ", A" + std::to_string(i) + " := " + fill_step(step, "A" + std::to_string(i - 1));
  return text + " SELECT A" + std::to_string(n - 1) + tail;
}

// An expression nested deeper than a database parses, and SQL past the size budget, stop
// compiling with their codes on both emitters.
TEST_F(RequestValues, DepthAndSizeLimitsAreCodedErrors) {
  // Each feature writes one level or several (a call between two casts, a subtraction in a cast):
  // the stop is at the feature whose SQL crosses the depth, with its place, before the database
  // refuses the query.
  const std::string deep_chains[] = {
      feature_chain("INPUT(BIGINT)", "ABS({})", 1101, " FOR A0 := BIND_VALUES(ARRAY[1])"),
      feature_chain("1", "ROUND({}, 1)", 600),
      feature_chain("1", "{} - 1.5", 600),
      feature_chain("INPUT(BIGINT)", "ROUND({}, 1)", 600,
                    " FOR A0 := BIND_VALUES(ARRAY[1, NULL(BIGINT)])"),
  };
  // Shorter chains of the same steps run, with their values.
  EXPECT_EQ(rows(compile(feature_chain("1", "ROUND({}, 1)", 80), SqlEmitter::SQLGLOT)), "1");
  EXPECT_EQ(rows(compile(feature_chain("1", "{} - 1.5", 80), SqlEmitter::JINJA)), "-117.5");
  EXPECT_EQ(rows(compile(feature_chain("1", "{} - 1.5", 80), SqlEmitter::SQLGLOT)), "-117.5");
  const shared::Settings kept = shared::get_settings();
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    for (const std::string& deep : deep_chains) {
      SCOPED_TRACE(deep.substr(0, 60));
      try {
        compile(deep, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "SQL-EXPRESSION-TOO-DEEP") << e.message;
        const value::Value* feature = e.extensions.as_dict().find("feature_name");
        ASSERT_NE(feature, nullptr);
        const std::string name = feature->as_str();
        ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
        EXPECT_EQ(e.location->front().line, 1);
        EXPECT_EQ(e.location->front().column,
                  static_cast<std::int64_t>(deep.find(", " + name + " := ") + name.size() + 6))
            << name;
      }
    }
    shared::Settings small = kept;
    small.max_sql_bytes = 10000;
    shared::set_settings(small);
    EXPECT_EQ(code_of("WITH a := INPUT(BIGINT) SELECT s := " + repeated("a", 5000, " + ") +
                          " FOR a := BIND_VALUES(ARRAY[1])",
                      emitter),
              "SQL-SIZE-BUDGET-EXCEEDED");
    // A call nested 14 deep writes its argument once a level: its SQL is some kilobytes, well
    // within a budget of 1 MB, and gives the call's rows.
    small.max_sql_bytes = 1 << 20;
    shared::set_settings(small);
    std::string title = "v";
    for (int i = 0; i < 14; ++i)
      title = "TITLE(" + title + ")";
    const std::string titled = "WITH v := INPUT(VARCHAR) SELECT t := " + title +
                               " FOR v := BIND_VALUES(ARRAY['a b', NULL(VARCHAR)])";
    EXPECT_EQ(code_of(titled, emitter), "no error");
    if (code_of(titled, emitter) == "no error") {
      EXPECT_EQ(rows("SELECT t FROM (" + compile(titled, emitter) + ") ORDER BY 1 NULLS LAST"),
                "A B\nNULL");
    }
    shared::set_settings(kept);
  }
}

// Each link of a chain of divisions stops a row that divides by zero with a text naming the link:
// its formula while short, the intermediary phrase past that. Finding a formula too long to show
// formats none of it, so the formula text formatted for the chain grows with the chain (it grew
// with its square: every link formatted the whole chain below it).
TEST_F(RequestValues, StopTextsOfAChainOfDivisionsFormatTextLinearInTheChain) {
  std::size_t formatted = 0;
  translator::FormulaRenderer renderer;
  renderer = translator::set_formula_renderer(
      [&](std::string_view name, datamodel::LocalFeatures& lf) -> std::string {
        std::string text = renderer(name, lf);
        formatted += text.size();
        return text;
      });
  const auto chain = [](int n) {
    std::string e = "X";
    for (int i = 1; i < n; ++i)
      e += " / X";
    return "WITH X := INPUT(DOUBLE), R := " + e +
           " SELECT R FOR X := BIND_VALUES(ARRAY(2e0, 0e0, NULL(DOUBLE)))";
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    std::size_t per_size[2] = {};
    for (int k = 0; k < 2; ++k) {
      formatted = 0;
      const std::string sql = compile(chain(300 << k), emitter);
      per_size[k] = formatted;
      EXPECT_NE(sql.find("when defining unnamed feature defined with X / X / X ("),
                std::string::npos);
      EXPECT_NE(sql.find("when defining an unnamed intermediary feature ("), std::string::npos);
      EXPECT_NE(rows(sql).find("Division by zero when defining"), std::string::npos);
    }
    // Twice the chain formats about as much text again, never four times as much.
    EXPECT_LT(per_size[1], 3 * per_size[0] + 4096) << per_size[0] << " then " << per_size[1];
    EXPECT_LT(per_size[1], std::size_t{100} * 600) << per_size[1];
  }
  translator::set_formula_renderer(std::move(renderer));
}

// A chain of n EXTENDs, each extending the row the one before made, selected at its end.
std::string extend_chain(int n) {
  std::string chain = "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer "
                      "AS uid, order_id AS oid), customer_id := INPUT(BIGINT), score := "
                      "customer_id * 10";
  std::string previous = "base";
  for (int i = 1; i <= n; ++i) {
    const std::string e = "e" + std::to_string(i);
    chain += ", " + e + " := EXTEND(" + previous + " WITH score AS s" + std::to_string(i) +
             " VIA uid BIND TO customer_id)";
    previous = e;
  }
  return chain + " SELECT order_id, " + previous +
         " FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8)]), NESTED "
         "customer_id := BIND_VALUES(ARRAY[7, 8])";
}

// A request whose compilation comes to hold more memory than the budget stops with the budget's
// code at its place, on both emitters, and compiles once the budget allows it.
TEST_F(RequestValues, CompileMemoryBudgetIsACodedError) {
  // Each EXTEND extends the row the previous one made: the compilation holds more the longer the
  // chain.
  const std::string chain = extend_chain(100);
  const shared::Settings kept = shared::get_settings();
  constexpr std::size_t kBudget = std::size_t{4} << 20;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    shared::Settings small = kept;
    small.max_compile_memory_bytes = kBudget;
    shared::set_settings(small);
    try {
      compile(chain, emitter);
      ADD_FAILURE() << "compiled within the budget";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "COMPILE-MEMORY-BUDGET-EXCEEDED") << e.message;
      const value::Value* budget = e.extensions.as_dict().find("max_compile_memory_bytes");
      ASSERT_NE(budget, nullptr);
      EXPECT_TRUE(budget->equals(value::Value(static_cast<std::int64_t>(kBudget))));
      // The budget stops the request at the feature being compiled, or, crossed while the
      // request's parts are built (its layers), at the request.
      if (const value::Value* feature = e.extensions.as_dict().find("feature_name"))
        EXPECT_FALSE(feature->as_str().empty());
      else
        EXPECT_TRUE(e.message.starts_with("Compiling the request takes more")) << e.message;
    }
    // A CONST block evaluates each constant in a compilation of its own, counted against the
    // request's budget: the error is the budget's, wherever the budget was crossed. Each such
    // compilation binds only the constants it names and holds little: the budget here is one that
    // a single evaluation crosses.
    std::string constants = "CONST k0 := 1";
    for (int i = 1; i <= 100; ++i)
      constants += ", k" + std::to_string(i) + " := k" + std::to_string(i - 1) + " + 1";
    constants += " SELECT x := EVAL_CONST(k100 AS BIGINT)";
    small.max_compile_memory_bytes = 1 << 16;
    shared::set_settings(small);
    try {
      compile(constants, emitter);
      ADD_FAILURE() << "compiled within the budget";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "COMPILE-MEMORY-BUDGET-EXCEEDED") << e.message;
      EXPECT_TRUE(e.message.starts_with("Evaluating CONST 'k")) << e.message;
    }
    shared::set_settings(kept);
    EXPECT_EQ(code_of(chain, emitter), "no error");
    EXPECT_EQ(row(compile(constants, emitter)), "101");
  }
}

// A large request is stopped by the memory budget while it is read, before any feature is
// compiled, at a place of the request; an EXPLAIN of it has no statement read to answer with and
// stops as the request does (as it does on a syntax error). Read within the budget, an EXPLAIN
// whose description outgrows it answers with the error and what it could describe, without the
// incremental queries.
TEST_F(RequestValues, CompileMemoryBudgetStopsALargeRequestBeforeItsFeaturesAreCompiled) {
  std::string chain = "SELECT f0 := 1";
  for (int i = 1; i < 3000; ++i)
    chain += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + 1";
  const shared::Settings kept = shared::get_settings();
  shared::Settings small = kept;
  small.max_compile_memory_bytes = std::size_t{8} << 20;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    shared::set_settings(small);
    try {
      compile(chain, emitter);
      ADD_FAILURE() << "compiled within the budget";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "COMPILE-MEMORY-BUDGET-EXCEEDED") << e.message;
      EXPECT_TRUE(e.message.starts_with("Compiling the request takes more than the memory budget "
                                        "of 8388608 bytes"))
          << e.message;
      ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
      EXPECT_EQ(e.location->front().line, 1);
    }
    EXPECT_EQ(code_of("EXPLAIN " + chain, emitter), "COMPILE-MEMORY-BUDGET-EXCEEDED");
    shared::Settings read = kept;
    read.max_compile_memory_bytes = std::size_t{64} << 20;
    shared::set_settings(read);
    std::string explained;
    try {
      explained = compile("EXPLAIN " + chain, emitter);
    } catch (const shared::UserException& e) {
      ADD_FAILURE() << "read within the budget, the EXPLAIN stopped: " << e.message;
    }
    EXPECT_NE(explained.find("COMPILE-MEMORY-BUDGET-EXCEEDED"), std::string::npos);
    EXPECT_EQ(explained.find("incremental_queries"), std::string::npos);
    // The graph it could describe before the stop, far within the budget.
    EXPECT_LT(explained.size(), std::size_t{4} << 20) << explained.substr(0, 300);
    shared::set_settings(kept);
    EXPECT_EQ(code_of(chain, emitter), "no error");
  }
}

// A request large in text (each level of the nesting reads the one below twice) stops with the
// memory budget's code while it is read, at a place of the request, holding not much more than
// the budget: the records its text makes were built whole, past any budget, before the first
// check.
TEST_F(RequestValues, CompileMemoryBudgetStopsALargeRequestWhileItIsRead) {
  std::string e = "X";
  for (int i = 0; i < 11; ++i)
    e = "COALESCE(CASE WHEN " + e + " > 0 THEN " + e + " ELSE 0 END, 0)";
  const std::string request =
      "WITH X := INPUT(BIGINT), R := " + e + " SELECT R FOR X := BIND_VALUES(ARRAY(1))";
  const shared::Settings kept = shared::get_settings();
  shared::Settings small = kept;
  constexpr std::int64_t kBudget = std::int64_t{16} << 20;
  small.max_compile_memory_bytes = kBudget;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(std::string(shared::member_name(emitter)));
    shared::set_settings(small);
    std::int64_t peak = 0;
    {
      // The request's own meter is nested in this one, which counts for both.
      const shared::CompileMemoryMeter meter;
      try {
        compile(request, emitter);
        ADD_FAILURE() << "compiled within the budget";
      } catch (const shared::UserException& ex) {
        EXPECT_EQ(ex.code, "COMPILE-MEMORY-BUDGET-EXCEEDED") << ex.message;
        EXPECT_TRUE(ex.message.starts_with("Compiling the request takes more")) << ex.message;
        EXPECT_TRUE(ex.location && !ex.location->empty()) << ex.message;
        if (ex.location && !ex.location->empty()) {
          EXPECT_EQ(ex.location->front().line, 1);
        }
      }
      peak = shared::current_compile_memory()->peak;
    }
    shared::set_settings(kept);
    EXPECT_LT(peak, 2 * kBudget) << peak;
  }
}

// A chain of EXTENDs holds about as much per step however long it is: each step's extraction lists
// every field of its row, and those lists share their field literals. 400 steps took 74 MB when
// each list held literals of its own.
TEST_F(RequestValues, ALongChainOfExtendsCompilesWithinASmallBudget) {
  const std::string chain = extend_chain(400);
  const shared::Settings kept = shared::get_settings();
  shared::Settings small = kept;
  small.max_compile_memory_bytes = std::size_t{64} << 20;
  shared::set_settings(small);
  const std::string outcome = code_of(chain, SqlEmitter::SQLGLOT);
  shared::set_settings(kept);
  EXPECT_EQ(outcome, "no error");
}

// Many VARIANTs of a long chain copy the chain once each while the VARIANTs are rewritten: the
// budget stops the rewrite itself, at the last VARIANT selected, before any of them is compiled.
TEST_F(RequestValues, CompileMemoryBudgetStopsTheRewriteOfManyVariants) {
  std::string query = "WITH f0 := INPUT(BIGINT)";
  for (int i = 1; i < 200; ++i)
    query +=
        ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + " + std::to_string(i);
  query += " SELECT f199";
  for (int j = 0; j < 30; ++j)
    query +=
        ", v" + std::to_string(j) + " := VARIANT(f199 REPLACING f0 WITH " + std::to_string(j) + ")";
  query += " FOR f0 := BIND_VALUES(ARRAY[1, 2])";
  const shared::Settings kept = shared::get_settings();
  shared::Settings small = kept;
  small.max_compile_memory_bytes = std::size_t{8} << 20;
  shared::set_settings(small);
  try {
    compile(query, SqlEmitter::SQLGLOT);
    ADD_FAILURE() << "compiled within the budget";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "COMPILE-MEMORY-BUDGET-EXCEEDED") << e.message;
    const value::Value* feature = e.extensions.as_dict().find("feature_name");
    ASSERT_NE(feature, nullptr);
    EXPECT_EQ(feature->as_str(), "V29");
  }
  shared::set_settings(kept);
  EXPECT_EQ(code_of(query, SqlEmitter::SQLGLOT), "no error");
}

} // namespace
} // namespace tarnvale::orchestrator
