// Odd names and texts through literal and identifier rendering: the SQL must stay one statement
// that gives back exactly the text. DuckDB runs it; the other dialects are parsed back with the
// SQL library.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "components/translator/query_literal_forms.h"
#include "components/translator/utils.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::translator {
namespace {

namespace dm = tarnvale::datamodel;
using value::Value;

using namespace std::string_literals;

std::vector<std::string> odd_texts() {
  std::vector<std::string> texts = {
      "plain",
      "it's",
      "''",
      "'",
      "\"",
      "a\"\"b",
      "back\\slash",
      "\\",
      "ends with \\",
      "\\'",
      "\\\\'",
      "line\nbreak",
      "cr\rand\r\nlf",
      "tab\there",
      "-- comment",
      "x -- comment\nSELECT 2",
      "/* block */",
      "*/",
      "/*",
      "a; DROP TABLE t; --",
      "'); DROP TABLE t; --",
      "é€😀",
      "日本語の名前",
      "NUL\0inside"s,
      "\0"s,
      "`",
      "a`b``",
      "${x} {{ x }} {% raw %}",
      "$$ $tag$",
      "? :name @p $1",
      "select",
      "ORDER",
      "Mixed Case",
      " leading and trailing ",
      "",
      "NULL",
      "null",
      "0x41",
      "1e5",
  };
  // Random mixtures of the characters that end or open quotes, comments and escapes.
  const std::vector<std::string> pieces = {"'",  "\"",  "`",  "\\", "\n", "\r", "\t", "--",
                                           "/*", "*/",  ";",  "$",  "é",  "😀",  "a",  "Z",
                                           " ",  "\0"s, "{{", "%",  "?",  "#",  "x'", "e'"};
  std::mt19937 rng(20240611);
  for (int i = 0; i < 400; ++i) {
    std::string text;
    const int n = static_cast<int>(rng() % 10);
    for (int j = 0; j < n; ++j)
      text += pieces[rng() % pieces.size()];
    texts.push_back(text);
  }
  return texts;
}

bool has_nul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

std::string show(const std::string& text) {
  return value::py_str_repr(text);
}

// A text literal as the parser records it: the text between the quotes, each quote doubled.
dm::ExprPtr varchar(const std::string& text) {
  return dm::Expression::LiteralVarchar(shared::replace_multiple(text, {"'"}, "''"));
}

// One connection to an in-memory DuckDB for the whole test program.
class DuckDb {
public:
  DuckDb() {
    if (duckdb_open(nullptr, &db_) != DuckDBSuccess || duckdb_connect(db_, &con_) != DuckDBSuccess)
      throw std::runtime_error("DuckDB did not open");
  }
  ~DuckDb() {
    duckdb_disconnect(&con_);
    duckdb_close(&db_);
  }
  // The number of statements DuckDB finds in the text (0 when it does not parse).
  idx_t statement_count(const std::string& sql) {
    duckdb_extracted_statements statements = nullptr;
    const idx_t n = duckdb_extract_statements(con_, sql.c_str(), &statements);
    duckdb_destroy_extracted(&statements);
    return n;
  }
  // Runs `SELECT <literal> AS <name>, (<literal>) = $1`, the expected text bound by length (so
  // that U+0000 survives), and checks the column name and the comparison.
  void expect_round_trip(const std::string& sql, const std::string& text,
                         const std::string& column) {
    ASSERT_EQ(statement_count(sql), 1u) << sql;
    duckdb_prepared_statement prepared = nullptr;
    ASSERT_EQ(duckdb_prepare(con_, sql.c_str(), &prepared), DuckDBSuccess)
        << sql << ": " << duckdb_prepare_error(prepared);
    ASSERT_EQ(duckdb_bind_varchar_length(prepared, 1, text.data(), text.size()), DuckDBSuccess);
    duckdb_result result;
    const bool ok = duckdb_execute_prepared(prepared, &result) == DuckDBSuccess;
    EXPECT_TRUE(ok) << sql << ": " << duckdb_result_error(&result);
    if (ok) {
      EXPECT_EQ(std::string(duckdb_column_name(&result, 0)), column) << sql;
      EXPECT_TRUE(duckdb_value_boolean(&result, 1, 0)) << sql;
    }
    duckdb_destroy_result(&result);
    duckdb_destroy_prepare(&prepared);
  }
  // The text parses as one statement (a value DuckDB then refuses to convert is no parse error).
  void expect_one_statement(const std::string& sql) {
    ASSERT_EQ(statement_count(sql), 1u) << sql;
    duckdb_prepared_statement prepared = nullptr;
    if (duckdb_prepare(con_, sql.c_str(), &prepared) != DuckDBSuccess) {
      const std::string error = duckdb_prepare_error(prepared);
      EXPECT_EQ(error.find("Parser Error"), std::string::npos) << sql << ": " << error;
    }
    duckdb_destroy_prepare(&prepared);
  }

  // The text DuckDB gives for CAST(<sql> AS VARCHAR); none when the statement fails.
  std::optional<std::string> value_text(const std::string& sql) {
    duckdb_result result;
    std::optional<std::string> out;
    if (duckdb_query(con_, ("SELECT CAST((" + sql + ") AS VARCHAR)").c_str(), &result) ==
        DuckDBSuccess) {
      char* text = duckdb_value_varchar(&result, 0, 0);
      out = text ? std::string(text) : std::string("<NULL>");
      duckdb_free(text);
    }
    duckdb_destroy_result(&result);
    return out;
  }

private:
  duckdb_database db_ = nullptr;
  duckdb_connection con_ = nullptr;
};

TEST(LiteralRenderingFuzzTest, DuckDbGivesBackEveryTextAndName) {
  DuckDb duckdb;
  for (const std::string& text : odd_texts()) {
    SCOPED_TRACE(show(text));
    const std::string literal = display_literal_token(varchar(text), LanguageEnum::DUCKDB);
    std::string alias = "v";
    if (!text.empty() && !has_nul(text)) {
      alias = text;
      // Both spellings of the name: the exact one and the flexible one.
      const std::string exact =
          sql_identifier(text, LanguageEnum::DUCKDB, IdentifierQuoting::ALWAYS);
      duckdb.expect_round_trip("SELECT " + literal + " AS " + exact + ", (" + literal + ") = $1",
                               text, text);
      const std::string flexible = quelm_identifier_to_flexible_sql(text, LanguageEnum::DUCKDB);
      duckdb.expect_round_trip("SELECT " + literal + " AS " + flexible + ", (" + literal + ") = $1",
                               text, text);
    } else {
      duckdb.expect_round_trip("SELECT " + literal + " AS v, (" + literal + ") = $1", text, "v");
    }
    // Every other form that carries a text stays one statement.
    if (has_nul(text))
      continue;
    for (const char* type : {"DATE", "TIMESTAMP", "JSON", "BITSTRING", "SQLCOLUMN"})
      duckdb.expect_one_statement(
          "SELECT " +
          display_literal_token(dm::Expression::Literal(Value(text), dm::scalar_type(type)),
                                LanguageEnum::DUCKDB));
  }
}

TEST(LiteralRenderingFuzzTest, DuckDbFormsMeanTheirValues) {
  DuckDb duckdb;
  auto lit = [](Value v, dm::TypePtr type) {
    return std::make_shared<dm::LiteralExpr>(std::move(v), std::move(type));
  };
  auto T = [](const char* name) { return dm::scalar_type(name); };
  auto interval = [&](std::vector<std::int64_t> amounts) {
    return lit(Value(dm::serialize_interval(amounts)), T("INTERVAL"));
  };
  const dm::TypePtr bigints = dm::array_type(T("BIGINT"));
  struct Case {
    dm::ExprPtr node;
    const char* value;
  };
  const Case cases[] = {
      {lit(Value(42), T("INT")), "42"},
      {lit(Value(std::nan("")), T("DOUBLE")), "nan"},
      {lit(Value(std::nan("")), T("BIGINT")), "nan"},
      {lit(Value::decimal("1.5"), dm::decimal_type(10, 2)), "1.50"},
      {dm::Expression::LiteralBoolean(true), "true"},
      {std::make_shared<dm::LiteralExpr>(
           dm::make_expr_list({dm::Expression::LiteralBigint(1), dm::Expression::LiteralBigint(2)}),
           bigints),
       "[1, 2]"},
      {lit(Value::date({2024, 3, 5}), T("DATE")), "2024-03-05"},
      {lit(Value("2024-01-01 10:00:00"), T("TIMESTAMP")), "2024-01-01 10:00:00"},
      {interval({1, 2, 3, 4, 5, 6}), "1 year 2 months 3 days 04:05:06"},
      {interval({0, 0, 0, 0, 0, 30, 500}), "00:00:30.5"},
      // Fixed notation of the seconds: "0:0:5e-05" would be five seconds.
      {interval({0, 0, 0, 0, 0, 0, 0, 50}), "00:00:00.00005"},
      {interval({0, 0, -3}), "-3 days"},
      {lit(Value("0A1B"), T("BINARY")), "\\x0A\\x1B"},
      {lit(Value("0101"), T("BITSTRING")), "0101"},
      {lit(Value("{\"a\": [1, \"it's\"]}"), T("JSON")), "{\"a\": [1, \"it's\"]}"},
      {lit(Value("x'y"), T("SQLCOLUMN")), "x'y"},
  };
  for (const auto& c : cases) {
    const std::string sql = display_literal_token(c.node, LanguageEnum::DUCKDB);
    SCOPED_TRACE(sql);
    EXPECT_EQ(duckdb.value_text(sql), std::optional<std::string>(c.value));
  }
}

TEST(LiteralRenderingFuzzTest, OtherDialectsParseBackToTheSameText) {
  struct Dialect {
    LanguageEnum language;
    const char* name; // the SQL library's dialect that reads it
  };
  const Dialect dialects[] = {
      {LanguageEnum::TRINO, "trino"},         {LanguageEnum::BIGQUERY, "bigquery"},
      {LanguageEnum::SNOWFLAKE, "snowflake"}, {LanguageEnum::POSTGRES, "postgres"},
      {LanguageEnum::SQLITE, "sqlite"},       {LanguageEnum::DATAFUSION, ""},
      {LanguageEnum::DUCKDB, "duckdb"},
  };
  for (const auto& d : dialects) {
    for (const std::string& text : odd_texts()) {
      SCOPED_TRACE(std::string(shared::member_name(d.language)) + " " + show(text));
      if (has_nul(text) && d.language != LanguageEnum::DUCKDB) {
        // No string literal of these dialects holds U+0000: a coded refusal, never cut text.
        try {
          display_literal_token(varchar(text), d.language);
          ADD_FAILURE() << "a text with U+0000 was written";
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "SQL-STRING-NUL-CHARACTER");
        }
        continue;
      }
      if (has_nul(text))
        continue; // DuckDB's concatenation form is checked on DuckDB itself
      const std::string literal = display_literal_token(varchar(text), d.language);
      // The SQL library reads BigQuery's quoted names without their escapes, unlike BigQuery
      // itself: names that need them are checked on the string literal only.
      const bool bigquery_escapes = d.language == LanguageEnum::BIGQUERY &&
                                    text.find_first_of("`\\\n\r\t") != std::string::npos;
      const bool named = !text.empty() && !bigquery_escapes;
      const std::string name = named ? text : "v";
      for (auto quoting : {IdentifierQuoting::ALWAYS, IdentifierQuoting::WHEN_NEEDED}) {
        const std::string sql =
            "SELECT " + literal + " AS " + sql_identifier(name, d.language, quoting);
        SCOPED_TRACE(sql);
        sqltree::NodeList statements;
        try {
          statements = sqltree::parse(sql, d.name);
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          continue;
        }
        ASSERT_EQ(statements.size(), 1u);
        const auto& items = statements[0]->expressions();
        ASSERT_EQ(items.size(), 1u);
        ASSERT_TRUE(items[0]->this_());
        EXPECT_EQ(items[0]->this_()->text("this"), text);
        EXPECT_EQ(items[0]->text("alias"), name);
      }
    }
  }
}

TEST(LiteralRenderingFuzzTest, NamesThatCannotBeWritten) {
  struct Case {
    std::string name;
    LanguageEnum language;
    const char* code;
  };
  const Case cases[] = {
      {"", LanguageEnum::DUCKDB, "SQL-IDENTIFIER-EMPTY"},
      {"", LanguageEnum::BIGQUERY, "SQL-IDENTIFIER-EMPTY"},
      {"a\0b"s, LanguageEnum::DUCKDB, "SQL-IDENTIFIER-NUL-CHARACTER"},
      {"a\0b"s, LanguageEnum::TRINO, "SQL-IDENTIFIER-NUL-CHARACTER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.name));
    for (auto quoting : {IdentifierQuoting::ALWAYS, IdentifierQuoting::WHEN_NEEDED}) {
      try {
        sql_identifier(c.name, c.language, quoting);
        ADD_FAILURE() << "written";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code);
      }
    }
  }
  // Quelm text keeps U+0000: it stays inside the request.
  EXPECT_EQ(sql_identifier("a\0b"s, LanguageEnum::QUELM), "\"a\0b\""s);
}

} // namespace
} // namespace tarnvale::translator
