// SQL written through function templates, run: DuckDB executes what the renderer and the bind-keys
// helper write and gives back the expected values; the other dialects are parsed back with the
// SQL library. Odd names and texts stay one statement that means exactly what they hold.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/translator/jterm.h"
#include "components/translator/utils.h"
#include "datamodel/functions/registry.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::translator {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using dm::ExprPtr;
using value::Value;

using namespace std::string_literals;

// Owns one in-memory database and its connection for the length of a test. Failures of a statement
// are recorded as test failures and the helpers still free what they were given, so a loop over
// many texts goes on to the next one.
class DuckDb {
public:
  DuckDb() {
    // A null path opens a database in memory. The connection is tried only once the open has
    // succeeded.
    if (duckdb_open(nullptr, &db_) != DuckDBSuccess || duckdb_connect(db_, &con_) != DuckDBSuccess)
      throw std::runtime_error("DuckDB did not open");
  }
  ~DuckDb() {
    // The connection belongs to the database, so it is closed first.
    duckdb_disconnect(&con_);
    duckdb_close(&db_);
  }
  void exec(const std::string& sql) {
    duckdb_result result;
    const bool ok = duckdb_query(con_, sql.c_str(), &result) == DuckDBSuccess;
    // The error text belongs to the result and must be read before the result is destroyed. A
    // failed query also leaves a result to destroy.
    EXPECT_TRUE(ok) << sql << ": " << duckdb_result_error(&result);
    duckdb_destroy_result(&result);
  }
  // Splits the text with DuckDB's own parser and runs nothing, so even a text holding DROP TABLE
  // can be counted without effect. Text that cannot be parsed yields 0, which the callers'
  // comparison with 1 also catches.
  idx_t statement_count(const std::string& sql) {
    duckdb_extracted_statements statements = nullptr;
    const idx_t n = duckdb_extract_statements(con_, sql.c_str(), &statements);
    duckdb_destroy_extracted(&statements);
    return n;
  }
  // The rows of a one-column query as text ("<NULL>" for NULL), binding `params` by length so
  // that U+0000 survives; none when the statement fails.
  std::optional<std::vector<std::string>> rows(const std::string& sql,
                                               const std::vector<std::string>& params = {}) {
    // A text that broke out of its quotes would show here as a second statement. The check does
    // not stop the call, so the error from DuckDB is reported as well.
    EXPECT_EQ(statement_count(sql), 1u) << sql;
    duckdb_prepared_statement prepared = nullptr;
    if (duckdb_prepare(con_, sql.c_str(), &prepared) != DuckDBSuccess) {
      ADD_FAILURE() << sql << ": " << duckdb_prepare_error(prepared);
      // A statement that failed to prepare still holds its error and must be destroyed, after that
      // error has been read.
      duckdb_destroy_prepare(&prepared);
      return std::nullopt;
    }
    // DuckDB counts parameters from 1, hence i + 1: the first element of `params` is bound to $1.
    for (std::size_t i = 0; i < params.size(); ++i)
      duckdb_bind_varchar_length(prepared, i + 1, params[i].data(), params[i].size());
    duckdb_result result;
    std::optional<std::vector<std::string>> out;
    if (duckdb_execute_prepared(prepared, &result) == DuckDBSuccess) {
      // Makes a result without rows an empty vector, distinct from the nullopt of a failed
      // statement.
      out.emplace();
      for (idx_t r = 0; r < duckdb_row_count(&result); ++r) {
        // The text is allocated by DuckDB and must go back through duckdb_free. A null pointer
        // stands for SQL NULL, so it is tested before a string is built from it.
        char* text = duckdb_value_varchar(&result, 0, r);
        out->push_back(text ? std::string(text) : std::string("<NULL>"));
        duckdb_free(text);
      }
    } else {
      ADD_FAILURE() << sql << ": " << duckdb_result_error(&result);
    }
    duckdb_destroy_result(&result);
    duckdb_destroy_prepare(&prepared);
    return out;
  }

  // The name DuckDB gives the first column of a query.
  std::string column_name(const std::string& sql) {
    EXPECT_EQ(statement_count(sql), 1u) << sql;
    duckdb_result result;
    // The column name is owned by the result, so it is copied into this string before the result
    // is destroyed.
    std::string out;
    if (duckdb_query(con_, sql.c_str(), &result) == DuckDBSuccess)
      out = duckdb_column_name(&result, 0);
    else
      ADD_FAILURE() << sql << ": " << duckdb_result_error(&result);
    duckdb_destroy_result(&result);
    return out;
  }

private:
  duckdb_database db_ = nullptr;
  duckdb_connection con_ = nullptr;
};

// Builds the list value that the jterm options take for their explicit nodes.
Value names(std::initializer_list<const char*> items) {
  Value out = Value::list();
  for (const char* n : items)
    out.items().push_back(Value(n));
  return out;
}

// Fixture that renders features through small templates. Each test gets its own request context,
// functions and catalogue; `feature` fills the catalogue, and `render` turns one expression into
// SQL for a chosen dialect, following identifiers into the features they name.
class JtermSqlTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The scope comes first, because the context variables reset next and the functions registered
    // below are set up within it.
    scope_ = std::make_unique<shared::ContextScope>(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    // The outer parentheses keep the sum whole when it is placed inside another expression, as
    // when H adds D and E.
    add_function("ZQ_ADD",
                 {{LanguageEnum::SQL, "({{ jterm(p('left')) }} + {{ jterm(p('right')) }})"}});
    // Each template writes a different prefix, so the rendered text itself tells which one was
    // chosen.
    add_function("ZQ_LABEL", {{LanguageEnum::DUCKDB, "('duck:' || {{ jterm(p('x')) }})"},
                              {LanguageEnum::BIGQUERY, "CONCAT('bq:', {{ jterm(p('x')) }})"},
                              {LanguageEnum::SQL, "CONCAT('sql:', {{ jterm(p('x')) }})"}});
    // The target type is not a parameter: it is taken from the feature being rendered, so a
    // feature that uses this function needs a type.
    add_function("ZQ_CAST",
                 {{LanguageEnum::SQL, "CAST({{ jterm(p('expr')) }} AS {{ gt(identifier) }})"}});
    // Walks the items of an array argument and puts a comma after each one but the last.
    add_function("ZQ_COALESCE",
                 {{LanguageEnum::SQL, "COALESCE({% for e in gie(p('expressions')) %}{{ jterm(e) "
                                      "}}{{ ', ' if not loop.last }}{% endfor %})"}});
    add_function("ZQ_LIST_LEN", {{LanguageEnum::DUCKDB, "len({{ jterm(p('array')) }})"},
                                 {LanguageEnum::SQL, "CARDINALITY({{ jterm(p('array')) }})"}});
    lf_ = std::make_shared<dm::LocalFeatures>();
    feature("A", "INPUT", {}, dm::scalar_type("BIGINT"));
    feature("B", "INPUT", {}, dm::scalar_type("VARCHAR"));
  }
  void TearDown() override { scope_.reset(); }

  // A function registered here exists only through its templates; its other fields keep their
  // defaults.
  static void add_function(const std::string& name, std::vector<dm::FunctionTemplate> templates) {
    dm::get_local_function_registry()->put_function(std::make_shared<const dm::FunctionConfig>(
        dm::FunctionConfig{.name = name, .templates = std::move(templates)}));
  }

  void feature(const std::string& name, const std::string& function,
               std::vector<std::pair<std::string, ExprPtr>> params = {},
               dm::TypePtr type = nullptr) {
    dm::FeatureFields f;
    f.name = name;
    f.function = function;
    for (auto& [k, v] : params)
      f.params.set(k, v);
    // Without a type the field keeps its default, which is enough for templates that do not ask
    // for it.
    if (type)
      f.feature_type = type;
    lf_->set(name, std::make_shared<dm::Feature>(std::move(f)));
  }

  std::string render(LanguageEnum language, const ExprPtr& node) {
    // A and B are listed as explicit nodes, so they are written as plain column names and the
    // rendering stops there. Other features are expanded through their templates.
    Value jterm = jterm_factory({.local_features = lf_,
                                 .language = language,
                                 .explicit_nodes = names({"A", "B"}),
                                 .get_function_template_func = function_template_lookup(language)});
    return render_jterm(jterm, node);
  }

  std::unique_ptr<shared::ContextScope> scope_;
  dm::LocalFeaturesPtr lf_;
};

TEST_F(JtermSqlTest, FeaturesRunOnDuckDbAndParseInTheOtherDialects) {
  using dm::Expression;
  auto array = [](std::vector<ExprPtr> items) {
    return std::make_shared<dm::ArrayExpr>(std::move(items));
  };
  // With A = 41 this gives 42, and the later features build on it: D casts it to 42.0, E is
  // COALESCE(NULL, 42, 5) = 42, and H adds the two to 84.0.
  feature("C", "ZQ_ADD",
          {{"left", Expression::Identifier("A")}, {"right", Expression::LiteralBigint(1)}});
  feature("D", "ZQ_CAST", {{"expr", Expression::Identifier("C")}}, dm::scalar_type("DOUBLE"));
  // The typed null comes first, so the result shows that C is really taken and the 5 after it is
  // not.
  feature("E", "ZQ_COALESCE",
          {{"expressions", array({Expression::Literal(Value(), dm::scalar_type("BIGINT")),
                                  Expression::Identifier("C"), Expression::LiteralBigint(5)})}});
  feature("F", "ZQ_LABEL", {{"x", Expression::Identifier("B")}});
  // A quote, a backslash and a comment mark in one literal: if any of them ended the string early,
  // the rest of the SELECT would be lost or misread.
  feature("G", "ZQ_LABEL", {{"x", Expression::LiteralVarchar("it's \\ -- not a comment")}});
  feature("H", "ZQ_ADD",
          {{"left", Expression::Identifier("D")}, {"right", Expression::Identifier("E")}});
  // The array holds a column and an expanded expression, so its length of 2 does not depend on the
  // values.
  feature("L", "ZQ_LIST_LEN",
          {{"array", array({Expression::Identifier("A"), Expression::Identifier("C")})}});
  struct Case {
    const char* feature;
    const char* duckdb_value;
  };
  const Case cases[] = {
      {"C", "42"},
      {"D", "42.0"},
      {"E", "42"},
      {"F", "duck:x'y"},
      {"G", "duck:it's \\ -- not a comment"},
      {"H", "84.0"},
      {"L", "2"},
  };
  DuckDb duckdb;
  for (const auto& c : cases) {
    const std::string sql = render(LanguageEnum::DUCKDB, Expression::Identifier(c.feature));
    SCOPED_TRACE(sql);
    // The single row supplies A = 41 and B = x'y. The column names are quoted in the alias to
    // match the quoted names that the renderer writes.
    EXPECT_EQ(duckdb.rows("SELECT " + sql + " FROM (VALUES (41, 'x''y')) AS t(\"A\", \"B\")"),
              std::vector<std::string>{c.duckdb_value});
  }
  struct Dialect {
    LanguageEnum language;
    const char* name;
  };
  for (const Dialect& d :
       {Dialect{LanguageEnum::TRINO, "trino"}, Dialect{LanguageEnum::BIGQUERY, "bigquery"},
        Dialect{LanguageEnum::DATAFUSION, ""}}) {
    for (const auto& c : cases) {
      const std::string sql = render(d.language, Expression::Identifier(c.feature));
      SCOPED_TRACE(std::string(shared::member_name(d.language)) + ": " + sql);
      // These dialects are parsed and not run, so this proves the syntax and says nothing about
      // values.
      EXPECT_NO_THROW(sqltree::parse_one("SELECT " + sql + " FROM t", d.name));
    }
  }
  // Each dialect takes its own template, else the generic one.
  EXPECT_EQ(render(LanguageEnum::BIGQUERY, Expression::Identifier("F")), "CONCAT('bq:', `B`)");
  // TRINO has no template of its own for ZQ_LABEL and gets the generic SQL one, with names in
  // double quotes.
  EXPECT_EQ(render(LanguageEnum::TRINO, Expression::Identifier("F")), "CONCAT('sql:', \"B\")");
  // The nested sum and the cast are both visible here: DOUBLE is written as FLOAT64, the name
  // BigQuery uses.
  EXPECT_EQ(render(LanguageEnum::BIGQUERY, Expression::Identifier("D")),
            "CAST((`A` + 1) AS FLOAT64)");
}

std::vector<std::string> odd_texts() {
  // Texts that could end a string, a quoted name, a comment or a template early. The entries must
  // stay distinct, because the bind-keys test expects each one to match a single row. The last
  // needs its `s` suffix: as a plain C string it would end at the zero character.
  return {"it's",
          "''",
          "\"",
          "a\"\"b",
          "back\\slash",
          "\\",
          "ends with \\",
          "\\'",
          "line\nbreak",
          "cr\rand\r\nlf",
          "-- comment",
          "x -- c\nSELECT 2",
          "/* block */",
          "*/",
          "a; DROP TABLE t; --",
          "'); DROP TABLE t; --",
          "é€😀",
          "`",
          "a`b``",
          "{{ x }} {% raw %}",
          "$$ $tag$",
          "? :name $1",
          "select",
          "Mixed Case",
          " padded ",
          "NUL\0inside"s};
}

// Odd names as columns and odd texts as parameters of templates: one statement, same text back.
TEST_F(JtermSqlTest, OddNamesAndTextsThroughTemplatesGiveBackTheirText) {
  DuckDb duckdb;
  for (const std::string& text : odd_texts()) {
    SCOPED_TRACE(value::py_str_repr(text));
    // The literal as the parser records it: each quote doubled.
    feature("G", "ZQ_LABEL",
            {{"x", Expression::LiteralVarchar(shared::replace_multiple(text, {"'"}, "''"))}});
    const std::string label = render(LanguageEnum::DUCKDB, Expression::Identifier("G"));
    // The comparison is made inside DuckDB, with the expected text bound as a parameter. Thus the
    // text is never quoted a second time by the test, and one that holds U+0000 is compared in
    // full.
    EXPECT_EQ(duckdb.rows("SELECT (" + label + ") = $1", {"duck:" + text}),
              std::vector<std::string>{"true"});
    if (text.find('\0') != std::string::npos)
      continue; // no SQL name holds U+0000: the identifier writer refuses it (tested there)
    // A name that is no feature of the catalogue is a column reference naming exactly it.
    const std::string column = render(LanguageEnum::DUCKDB, Expression::Identifier(text));
    // Used as an alias, the quoted name must come back from DuckDB unchanged. A name that was cut
    // or escaped wrongly would differ or fail to parse.
    EXPECT_EQ(duckdb.column_name("SELECT 7 AS " + column), text);
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
      SCOPED_TRACE(shared::member_name(language));
      const bool bigquery = language == LanguageEnum::BIGQUERY;
      std::string sql = "SELECT " + render(language, Expression::Identifier("G"));
      // The SQL library reads BigQuery's quoted names without their escapes, unlike BigQuery
      // itself: names that need them are checked in the string literal only.
      if (!bigquery || text.find_first_of("`\\\n\r\t") == std::string::npos)
        sql += " AS " + render(language, Expression::Identifier(text));
      // The trailing FROM must still belong to the same statement, so a text that closed its
      // quotes early would give an error or a count other than 1.
      EXPECT_EQ(sqltree::parse(sql + " FROM t", bigquery ? "bigquery" : "trino").size(), 1u);
    }
  }
}

// The bind-keys sample query runs against its fixed table: the date is one string literal,
// whatever it holds, and the limit holds.
TEST_F(JtermSqlTest, BindKeysQueryRunsOnDuckDb) {
  DuckDb duckdb;
  // Schema, table and column names must match those that the bind-keys query is written against.
  duckdb.exec("CREATE SCHEMA test_tarnvale_demo");
  duckdb.exec("CREATE TABLE test_tarnvale_demo.tutorial1_mdim_orders (order_id INTEGER, "
              "ds_update VARCHAR)");
  // Ten rows share one date, more than the limit of 3 used below, so the limit alone decides how
  // many come back.
  duckdb.exec("INSERT INTO test_tarnvale_demo.tutorial1_mdim_orders SELECT i, '2024-01-31' FROM "
              "range(10) t(i)");
  // The first and third arguments hold line breaks, one followed by a semicolon and DROP. `rows`
  // counts the statements, so a break that let the rest run as SQL of its own would be noticed.
  auto ks = [](const std::string& date, std::int64_t quantity) {
    return _get_bind_keys_query_wrapped(
        *Expression::LiteralVarchar("CUSTOMER\n; DROP"), *Expression::LiteralBigint(quantity),
        *Expression::LiteralVarchar("ABS\rOLUTE"), *Expression::LiteralVarchar("RANDOM"),
        *Expression::LiteralVarchar("ds_update"), *Expression::LiteralVarchar(date),
        LanguageEnum::DUCKDB);
  };
  auto result = duckdb.rows(ks("2024-01-31", 3));
  // Stops here if the query failed, since the size cannot be read from an empty optional.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 3u);
  // New ids start at 101, clear of the 0 to 9 inserted above.
  int n = 100;
  for (const std::string& date : odd_texts()) {
    SCOPED_TRACE(value::py_str_repr(date));
    // The date is bound rather than written into the INSERT, so the table holds the exact text
    // whatever the query builder does with it.
    duckdb.rows("INSERT INTO test_tarnvale_demo.tutorial1_mdim_orders VALUES (" +
                    std::to_string(++n) + ", $1)",
                {date});
    // Just one row carries this date, so the result must be its id even though the limit allows 5.
    // More ids would mean that the condition had been widened, and none that the literal had
    // changed.
    EXPECT_EQ(duckdb.rows(ks(date, 5)), std::vector<std::string>{std::to_string(n)});
  }
}

} // namespace
} // namespace tarnvale::translator
