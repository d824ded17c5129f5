// External and inline table sources and inline BIND_COLUMNS become SQL sub-queries.
#include "components/translator/rewrites/rewrite_external_table.h"

#include <gtest/gtest.h>

#include "components/translator/rewrites/rewrite_test_support.h"
#include "components/translator/translator_test_support.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::FeaturePtr;
using datamodel::RowField;
using rewrite_testing::array_of;
using rewrite_testing::DuckDb;
using rewrite_testing::external_columns;
using rewrite_testing::scalar;
using testing_support::catalogue;
using testing_support::feature;
using value::Value;

// Adds nothing to RequestTest; the separate name only gives these tests a suite of their own.
class ExternalTableRewriteTest : public testing_support::RequestTest {};

// The feature and its query parameter must both exist, since neither pointer is checked before
// use; call it after a rewrite that writes a query.
std::string query_of(const LocalFeatures& lf, const std::string& name) {
  return lf.get(name)->param("query")->get_value_str();
}

// Turns the outcome of a call into a string, so that a missing exception shows up as a plain
// mismatch with "no error". Exceptions of other types are not caught and fail the test through the
// framework.
template <class F> std::string code_of(F&& f) {
  try {
    f();
  } catch (const shared::UserException& e) {
    return e.code;
  } catch (const shared::ApplicationException& e) {
    return e.code;
  }
  return "no error";
}

TEST_F(ExternalTableRewriteTest, TableSourceBecomesAnExternalSqlSubQueryThatRuns) {
  // The lists after the source text are the columns, the names of the bound columns and the
  // expressions bound to them. A third member in a column entry is its alias, so amt is published
  // as amount.
  LocalFeatures lf = catalogue({
      feature("customer", "INPUT"),
      external_columns("orders", "TABLE", "sales.orders",
                       {{"id", scalar("BIGINT")},
                        {"amt", scalar("DOUBLE"), "amount"},
                        {"region", scalar("VARCHAR")}},
                       {"id", "region"},
                       {Expression::Identifier("customer"), Expression::LiteralVarchar("E'U")}),
      feature("other", "EXTERNAL_SQL", {{"query", Expression::LiteralVarchar("SELECT 1")}}),
  });
  // The language has to be set before the rewrite, because casts and literals are written for it.
  lf.set_language(LanguageEnum::DUCKDB);
  rewrite_external_table(lf);

  const FeaturePtr f = lf.get("orders");
  EXPECT_EQ(f->function, "EXTERNAL_SQL");
  // The exact key list shows that the parameters of the old definition are gone, not just joined
  // by new ones.
  EXPECT_EQ(f->params.keys(),
            (std::vector<std::string>{"query", "on_condition", "type", "source_table"}));
  // The casts go to the bound columns id and region. The column amt is not bound, so it is only
  // renamed.
  EXPECT_EQ(query_of(lf, "orders"),
            "SELECT CAST(id AS BIGINT) AS id, amt AS amount, CAST(region AS VARCHAR) AS region "
            "FROM sales.orders");
  // Bound columns and expressions are paired by position. An identifier becomes a % reference to
  // the feature, while the text E'U becomes a literal with its quote doubled.
  EXPECT_EQ(f->param("on_condition")->get_value_str(), "SELF.id=%customer AND SELF.region='E''U'");
  EXPECT_EQ(f->param("source_table")->get_value_str(), "sales.orders");
  const TypePtr row = f->param("type")->get_value_type();
  ASSERT_TRUE(row->is_row());
  // The row type must use the alias, because that is the column name the generated query returns.
  EXPECT_EQ(row->get_row_inner_type()[1].name, "amount");
  EXPECT_TRUE(f->properties.as_dict().get(Value("is_impure")).truthy());
  EXPECT_EQ(lf.get("other")->function, "EXTERNAL_SQL");

  // Running the query against a real table shows that it is valid SQL as well as the expected
  // text. The rows helper joins the values of a row with a vertical bar.
  DuckDb db;
  db.exec("CREATE SCHEMA sales");
  db.exec("CREATE TABLE sales.orders (id INT, amt DOUBLE, region VARCHAR)");
  db.exec("INSERT INTO sales.orders VALUES (1, 2.5, 'EU')");
  EXPECT_EQ(db.rows(query_of(lf, "orders")), (std::vector<std::string>{"1|2.5|EU"}));

  // A second run finds nothing left to rewrite.
  const std::string before = query_of(lf, "orders");
  rewrite_external_table(lf);
  EXPECT_EQ(query_of(lf, "orders"), before);
}

TEST_F(ExternalTableRewriteTest, ViewSqlAndInlineSourcesPerDialect) {
  // Rewrites a catalogue holding one source whose id is bound to 7. The returned pointer shares
  // ownership, so the feature outlives the local catalogue.
  auto rewrite = [](const std::string& type, const std::string& content, LanguageEnum language) {
    LocalFeatures lf = catalogue({external_columns("src", type, content, {{"id", scalar("BIGINT")}},
                                                   {"id"}, {Expression::LiteralBigint(7)})});
    lf.set_language(language);
    rewrite_external_table(lf);
    return lf.get("src");
  };
  const FeaturePtr view = rewrite("VIEW", "ORDERS_VIEW", LanguageEnum::DUCKDB);
  EXPECT_EQ(view->function, "EXTERNAL_VIEW");
  // A view is named through a % reference, as features are in these queries, whereas a TABLE
  // source puts its table name there directly.
  EXPECT_TRUE(view->param("query")->get_value_str().ends_with(" FROM %ORDERS_VIEW"));
  EXPECT_EQ(view->param("source_table")->get_value_str(), "ORDERS_VIEW");
  EXPECT_EQ(view->param("on_condition")->get_value_str(), "SELF.id=7");

  const FeaturePtr sql = rewrite("SQL", "select * from t -- note", LanguageEnum::DUCKDB);
  // The source is parsed and written again, which changes the case of the keywords and drops the
  // comment. Copied as it stood, "-- note" would swallow the closing parenthesis and the alias
  // that follow on the same line.
  EXPECT_TRUE(sql->param("query")->get_value_str().ends_with(" FROM (SELECT * FROM t) AS _source"))
      << sql->param("query")->get_value_str();
  // A query or an inline payload has no single table to name, so source_table is present but
  // empty.
  EXPECT_TRUE(sql->param("source_table")->is_empty());
  // The block holds the SQL as written, its literals with the quotes the SQL reads, and the
  // query holds them so too.
  const FeaturePtr quoted =
      rewrite("SQL", "SELECT 7 AS id WHERE 'it''s' <> ''", LanguageEnum::DUCKDB);
  const std::string quoted_sql = quoted->param("query")->get_value_str();
  EXPECT_TRUE(quoted_sql.ends_with("FROM (SELECT 7 AS id WHERE 'it''s' <> '') AS _source"))
      << quoted_sql;
  DuckDb db;
  EXPECT_EQ(db.rows(quoted_sql), std::vector<std::string>{"7"});
  // A query written as one string literal is the query it holds.
  const std::string literal_sql =
      rewrite("SQL", "'SELECT 8 AS id UNION ALL SELECT 9'", LanguageEnum::DUCKDB)
          ->param("query")
          ->get_value_str();
  EXPECT_TRUE(literal_sql.ends_with("FROM (SELECT 8 AS id UNION ALL SELECT 9) AS _source"))
      << literal_sql;
  EXPECT_EQ(db.rows(literal_sql), (std::vector<std::string>{"8", "9"}));

  // On BigQuery only the inline forms select AS STRUCT.
  EXPECT_TRUE(rewrite("TABLE", "t", LanguageEnum::BIGQUERY)
                  ->param("query")
                  ->get_value_str()
                  .starts_with("SELECT CAST("));
  EXPECT_TRUE(rewrite("CSV", "id\n1", LanguageEnum::BIGQUERY)
                  ->param("query")
                  ->get_value_str()
                  .starts_with("SELECT AS STRUCT "));
  EXPECT_TRUE(
      rewrite("JSON", R"([{"id": 1}])", LanguageEnum::DUCKDB)->param("source_table")->is_empty());
}

TEST_F(ExternalTableRewriteTest, InlineSourcesRunOnDuckDb) {
  // The CSV text covers the reading rules together: the common indentation is removed, header
  // names match whatever their case, " Ann " is trimmed, a quoted cell keeps its comma and turns
  // doubled quotes into single ones, and a bare NULL becomes an SQL null.
  LocalFeatures lf = catalogue({
      external_columns(
          "csv", "CSV", "\n    ID,Name,when\n    1, Ann ,2024-01-02\n    2,\"B, \"\"C\"\"\",NULL\n",
          {{"id", scalar("BIGINT"), "key"}, {"name", scalar("VARCHAR")}, {"when", scalar("DATE")}},
          {"id"}, {Expression::LiteralBigint(1)}),
      external_columns("json", "JSON", R"([{"id": 1, "tag": "it's"}, {"ID": 2}])",
                       {{"id", scalar("BIGINT")}, {"tag", scalar("VARCHAR")}}, {"id"},
                       {Expression::LiteralBigint(1)}),
  });
  rewrite_external_table(lf);
  DuckDb db;
  EXPECT_EQ(db.rows(query_of(lf, "csv")),
            (std::vector<std::string>{"1|Ann|2024-01-02", "2|B, \"C\"|NULL"}));
  // Each object is read with its own spelling of a member.
  EXPECT_EQ(db.rows(query_of(lf, "json")), (std::vector<std::string>{"1|it's", "2|NULL"}));
  const TypePtr row = lf.get("csv")->param("type")->get_value_type();
  EXPECT_EQ(row->get_row_inner_type()[0].name, "key");
}

TEST_F(ExternalTableRewriteTest, FaultsOfTheDefinition) {
  // Each definition gets a catalogue of its own, because the rewrite changes the catalogue it is
  // given.
  auto run = [](FeaturePtr f) {
    LocalFeatures lf = catalogue({std::move(f)});
    return code_of([&] { rewrite_external_table(lf); });
  };
  const std::vector<rewrite_testing::SourceColumn> id = {{"id", scalar("BIGINT")}};
  const auto one = std::vector<datamodel::ExprPtr>{Expression::LiteralBigint(1)};
  // With no bound columns and no expressions the two counts agree, so this case needs a check of
  // its own, apart from the comparison of lengths tested next.
  EXPECT_EQ(run(external_columns("f", "TABLE", "t", id, {}, {})),
            "EXTERNAL-TABLE-NO-BOUND-COLUMNS");
  // One bound column against no expression: pairing by position would run past the end of the
  // shorter list.
  EXPECT_EQ(run(external_columns("f", "TABLE", "t", id, {"id"}, {})),
            "EXTERNAL-TABLE-INVALID-COLUMNS");
  EXPECT_EQ(run(external_columns("f", "PARQUET", "t", id, {"id"}, one)),
            "EXTERNAL-TABLE-UNKNOWN-SOURCE");
  // Source types are matched with their case, so "table" is as unknown as PARQUET.
  EXPECT_EQ(run(external_columns("f", "table", "t", id, {"id"}, one)),
            "EXTERNAL-TABLE-UNKNOWN-SOURCE");
  // Two statements are refused, and so below is a single statement that is not a query: the text
  // has to fit inside the parentheses of a FROM.
  EXPECT_EQ(run(external_columns("f", "SQL", "SELECT 1; SELECT 2", id, {"id"}, one)),
            "EXTERNAL-TABLE-SQL-PARSE-ERROR");
  EXPECT_EQ(run(external_columns("f", "SQL", "DROP TABLE t", id, {"id"}, one)),
            "EXTERNAL-TABLE-SQL-PARSE-ERROR");
  // The name is placed straight after FROM, so anything beyond a name would become part of the
  // query. A second statement and a trailing WHERE are both refused.
  EXPECT_EQ(run(external_columns("f", "TABLE", "t; DROP TABLE t", id, {"id"}, one)),
            "EXTERNAL-TABLE-INVALID-TABLE-NAME");
  EXPECT_EQ(run(external_columns("f", "TABLE", "t WHERE 1=1", id, {"id"}, one)),
            "EXTERNAL-TABLE-INVALID-TABLE-NAME");
  EXPECT_EQ(run(external_columns("f", "VIEW", "V; x", id, {"id"}, one)),
            "EXTERNAL-TABLE-INVALID-VIEW-NAME");
  // A call or an arithmetic expression is neither a literal nor a feature identifier.
  EXPECT_EQ(run(external_columns(
                "f", "TABLE", "t", id, {"id"},
                {std::make_shared<datamodel::ArrayExpr>(std::vector<datamodel::ExprPtr>{})})),
            "EXTERNAL-TABLE-UNSUPPORTED-BOUND-EXPRESSION");

  // The message of the missing BIND TO names the feature; the feature stays as it was.
  LocalFeatures lf = catalogue({external_columns("f", "TABLE", "t", id, {}, {})});
  // This case is run by hand because it needs the message and the catalogue after the failure,
  // while the helper returns only the code.
  try {
    rewrite_external_table(lf);
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.message,
              "EXTERNAL_COLUMNS() requires at least one BIND TO column when defining feature f.");
  }
  // The function name is unchanged, so a failed definition is not left half rewritten.
  EXPECT_EQ(lf.get("f")->function, "EXTERNAL_COLUMNS");
}

TEST_F(ExternalTableRewriteTest, OnConditionsPerDialectAndBinding) {
  // K holds a constant under the UNNAMED_FEATURE_ prefix and x is an input, which gives the
  // conditions one feature to write as a value and one to refer to by name.
  LocalFeatures lf = catalogue({
      feature("x", "INPUT"),
      feature("UNNAMED_FEATURE_K", "VALUE", {{"value", Expression::LiteralVarchar("k'1")}}),
  });
  // Only d and ts have a declared type here. The other columns of the table below are missing from
  // the map, and their literals are written from the expression alone.
  const ColumnTypesByName types = {{"d", scalar("DATE")}, {"ts", scalar("TIMESTAMP")}};
  struct Case {
    std::string col;
    datamodel::ExprPtr expr;
    LanguageEnum language;
    std::string condition;
  };
  // The C++ text "a'b\\" is a'b followed by one backslash. DuckDB doubles the quote and keeps the
  // backslash as it is; BigQuery puts a backslash before each of them. Trino does not compare a
  // date with plain text, so its literals carry DATE or TIMESTAMP. The name "elsewhere" is not in
  // the catalogue and still becomes a reference, while UNNAMED_FEATURE_K is replaced by its value.
  const std::vector<Case> cases = {
      {"n", Expression::LiteralBigint(42), LanguageEnum::DUCKDB, "SELF.n=42"},
      {"s", Expression::LiteralVarchar("a'b\\"), LanguageEnum::DUCKDB, "SELF.s='a''b\\'"},
      {"s", Expression::LiteralVarchar("a'b\\"), LanguageEnum::BIGQUERY, "SELF.s='a\\'b\\\\'"},
      {"d", Expression::LiteralVarchar("2024-01-02"), LanguageEnum::TRINO,
       "SELF.d=DATE '2024-01-02'"},
      {"d", Expression::LiteralVarchar("2024-01-02"), LanguageEnum::DUCKDB, "SELF.d='2024-01-02'"},
      {"ts", Expression::LiteralVarchar("2024-01-02 03:04:05"), LanguageEnum::TRINO,
       "SELF.ts=TIMESTAMP '2024-01-02 03:04:05'"},
      {"ts", Expression::LiteralVarchar("2024-01-02 03:04:05"), LanguageEnum::DUCKDB,
       "SELF.ts='2024-01-02 03:04:05'"},
      {"c", Expression::Identifier("x"), LanguageEnum::DUCKDB, "SELF.c=%x"},
      {"c", Expression::Identifier("elsewhere"), LanguageEnum::DUCKDB, "SELF.c=%elsewhere"},
      {"c", Expression::Identifier("UNNAMED_FEATURE_K"), LanguageEnum::DUCKDB, "SELF.c='k''1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(_build_on_conditions({c.col}, {c.expr}, "f", lf, types, c.language),
              std::vector<std::string>{c.condition});
  }
  // No bound columns give no conditions rather than an error; the rewrite itself refuses such a
  // definition before any SQL is written.
  EXPECT_TRUE(_build_on_conditions({}, {}, "f", lf).empty());
}

TEST_F(ExternalTableRewriteTest, SelectItemsAndAliases) {
  const std::vector<TypePtr> types = {scalar("BIGINT"), scalar("VARCHAR"), scalar("BIGINT")};
  // The fourth argument lists the columns to cast. An unchanged name needs no AS, but a cast
  // column does even when the alias is the same, since the result of a cast does not reliably keep
  // the column's name.
  EXPECT_EQ(_build_select_items_with_aliases({"a", "b", "c"}, {"a", "bee", "c"}, types, {{"c"}},
                                             LanguageEnum::DUCKDB),
            (std::vector<std::string>{"a", "b AS bee", "CAST(c AS BIGINT) AS c"}));
  // Without a dialect or types nothing is cast.
  EXPECT_EQ(_build_select_items_with_aliases({"c"}, {"c"}, std::nullopt, {{"c"}}, std::nullopt),
            std::vector<std::string>{"c"});
  // A name that is no plain identifier is quoted as one.
  EXPECT_EQ(_build_select_items_with_aliases({"my col"}, {"x\"y"}, std::nullopt, {},
                                             LanguageEnum::DUCKDB),
            std::vector<std::string>{"\"my col\" AS \"x\"\"y\""});
  // The parse doubles a single quote inside a quoted name: the source's column is read under the
  // name as written, the alias keeps the form of the row's field.
  EXPECT_EQ(_build_select_items_with_aliases({"it''s", "k"}, {"it''s", "a''b"}, std::nullopt, {},
                                             LanguageEnum::DUCKDB),
            (std::vector<std::string>{"\"it's\" AS \"it''s\"", "k AS \"a''b\""}));

  const TypePtr dec = scalar("DECIMAL");
  // The items are finished SQL whose last alias is exchanged. The AS that belongs to a CAST, as in
  // AS ARRAY(BIGINT), must be left alone, and an item whose alias equals its name stays bare.
  EXPECT_EQ(_apply_aliases_to_select_items({"CAST(id AS BIGINT) AS id", "name",
                                            "CAST(JSON_PARSE(t) AS ARRAY(BIGINT)) AS t", "same"},
                                           {"key", "label", "tags", "same"},
                                           {scalar("BIGINT"), scalar("VARCHAR"), dec, dec},
                                           LanguageEnum::DUCKDB),
            (std::vector<std::string>{"CAST(id AS BIGINT) AS key", "name AS label",
                                      "CAST(JSON_PARSE(t) AS ARRAY(BIGINT)) AS tags", "same"}));
  // Quoted column names are read as names, whatever they hold.
  EXPECT_EQ(_apply_aliases_to_select_items({"CAST(\"x AS (y\" AS BIGINT) AS \"x AS (y\""}, {"k"},
                                           {scalar("BIGINT")}, LanguageEnum::DUCKDB),
            std::vector<std::string>{"CAST(\"x AS (y\" AS BIGINT) AS k"});
  // The type brings a second pair of parentheses and a comma of its own, so neither the first
  // closing parenthesis nor a comma marks the end of the cast.
  EXPECT_EQ(_apply_aliases_to_select_items({"CAST(\"x AS (y\" AS DECIMAL(5, 2)) AS \"x AS (y\""},
                                           {"k"}, {scalar("BIGINT")}, LanguageEnum::DUCKDB),
            std::vector<std::string>{"CAST(\"x AS (y\" AS DECIMAL(5, 2)) AS k"});
  // For Trino the T between date and time is replaced by a space inside the cast, so
  // 2024-01-02T03:04:05 reaches it as 2024-01-02 03:04:05.
  EXPECT_EQ(_apply_aliases_to_select_items({"CAST(ts AS TIMESTAMP) AS ts"}, {"stamp"},
                                           {scalar("TIMESTAMP")}, LanguageEnum::TRINO),
            std::vector<std::string>{"CAST(REPLACE(ts, 'T', ' ') AS TIMESTAMP) AS stamp"});
}

TEST_F(ExternalTableRewriteTest, InlinePayloadFaults) {
  const std::vector<std::string> cols = {"id", "name"};
  const std::vector<TypePtr> types = {scalar("BIGINT"), scalar("VARCHAR")};
  struct Case {
    const char* format;
    const char* payload;
    const char* code;
    // A null message means that only the code is compared, as for the two parse errors, whose
    // wording is not fixed here.
    const char* message;
  };
  // Tabs in a CSV header leave a single column named "id\tname", so both declared columns are
  // missing. Header names are not trimmed: " name" does not match name, which also explains the
  // two spaces in that message. A blank line counts as a row of 0 cells, and a leading tab in TSV
  // adds an empty cell, making 3. CSV rows are counted from 1, JSON elements from 0.
  const Case cases[] = {
      {"CSV", "  \n ", "EXTERNAL-COLUMNS-INLINE-EMPTY",
       "EXTERNAL_COLUMNS() inline CSV payload must not be empty after dedenting and trimming."},
      {"CSV", "id,name", "EXTERNAL-COLUMNS-INLINE-NO-DATA",
       "EXTERNAL_COLUMNS() inline CSV must include at least one data row after the header line."},
      {"CSV", "id\tname\n1\tx", "EXTERNAL-COLUMNS-INLINE-MISSING-COLUMNS",
       "EXTERNAL_COLUMNS() inline CSV requires every declared column in the file header "
       "(case-insensitive match); missing: id, name; header columns: id\tname."},
      {"CSV", "id, name\n1,x", "EXTERNAL-COLUMNS-INLINE-MISSING-COLUMNS",
       "EXTERNAL_COLUMNS() inline CSV requires every declared column in the file header "
       "(case-insensitive match); missing: name; header columns: id,  name."},
      {"CSV", "id,name\n1,x\n\n2,y", "EXTERNAL-COLUMNS-INLINE-COLUMN-MISMATCH",
       "Each CSV data row must have the same column count as the header (2); row 2 has 0."},
      {"CSV", "id,name\n1,x\n2", "EXTERNAL-COLUMNS-INLINE-COLUMN-MISMATCH",
       "Each CSV data row must have the same column count as the header (2); row 2 has 1."},
      {"TSV", "id\tname\n\t1\tx", "EXTERNAL-COLUMNS-INLINE-COLUMN-MISMATCH",
       "Each TSV data row must have the same column count as the header (2); row 1 has 3."},
      {"CSV", "id,name\n1,x\ry", "EXTERNAL-COLUMNS-INLINE-PARSE-ERROR", nullptr},
      {"JSON", " ", "EXTERNAL-COLUMNS-JSON-EMPTY",
       "EXTERNAL_COLUMNS() JSON literal must not be empty after trimming."},
      {"JSON", "[{", "EXTERNAL-COLUMNS-JSON-PARSE-ERROR", nullptr},
      {"JSON", R"({"id": 1})", "EXTERNAL-COLUMNS-JSON-NOT-ARRAY",
       "EXTERNAL_COLUMNS() JSON literal must be an array of objects; got dict."},
      {"JSON", "[]", "EXTERNAL-COLUMNS-JSON-EMPTY-ARRAY",
       "EXTERNAL_COLUMNS() JSON array must contain at least one object."},
      {"JSON", R"([{"id": 1}, 2])", "EXTERNAL-COLUMNS-JSON-NOT-OBJECT",
       "Each element of the EXTERNAL_COLUMNS() JSON array must be an object; index 1 has type "
       "int."},
      {"JSON", R"([{"id": 1, "z": 2}, {"b": 3}])", "EXTERNAL-COLUMNS-JSON-MISSING-KEYS",
       "EXTERNAL_COLUMNS() JSON array requires every declared field on the objects "
       "(case-insensitive match); missing: name; keys seen across objects: b, id, z."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    try {
      // The two parsers are called directly and without a catalogue, so the messages end without a
      // feature label.
      if (std::string_view(c.format) == "JSON")
        _parse_json_to_source(c.payload, cols, types, "f", {}, LanguageEnum::DUCKDB);
      else
        _parse_dsv_to_source(c.payload, cols, types, "f", {}, LanguageEnum::DUCKDB, c.format);
      // This records a failure without leaving the function, so the remaining payloads are still
      // tried.
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, c.code);
      if (c.message) {
        EXPECT_EQ(e.message, c.message);
      }
    }
  }
  // With a catalogue the messages end with the feature's label.
  LocalFeatures lf;
  try {
    // The last argument is the catalogue; even an empty one is enough for the label to be added.
    _parse_json_to_source("[]", cols, types, "f", {}, LanguageEnum::DUCKDB, &lf);
  } catch (const shared::UserException& e) {
    EXPECT_TRUE(e.message.ends_with(" when defining feature f.")) << e.message;
  }
  // Header fields: A after a wins for a; TSV reads tab-separated headers.
  EXPECT_EQ(_parse_dsv_to_source("a,A\n1,2", {"a"}, {scalar("BIGINT")}, "f", {},
                                 LanguageEnum::DUCKDB, "CSV")
                .first,
            "(VALUES ('2')) AS _source(a)");
  // BigQuery converts the whole array of structs to typed fields at once, INT64 and STRING, so the
  // select items are the bare column names.
  EXPECT_EQ(
      _parse_dsv_to_source("id\tname\n1\tx", cols, types, "f", {}, LanguageEnum::BIGQUERY, "TSV"),
      FromAndItems("UNNEST(CAST([STRUCT('1', 'x')] AS ARRAY<STRUCT<id INT64, name "
                   "STRING>>))",
                   {"id", "name"}));
}

TEST_F(ExternalTableRewriteTest, InlineBindColumnsBecomeBindSql) {
  // The catalogue holds an inline binding, b, next to a TABLE binding, t, so that one run shows
  // both what is rewritten and what is left alone.
  LocalFeatures lf = catalogue({
      feature("k", "INPUT", {{"type", Expression::LiteralType(scalar("BIGINT"))}}),
      feature("label", "INPUT", {{"type", Expression::LiteralType(scalar("VARCHAR"))}}),
      feature("b", "BIND_COLUMNS",
              {{"columns", rewrite_testing::texts({"id", "name"})},
               {"source_type", Expression::LiteralVarchar("CSV")},
               {"source_content", Expression::LiteralVarchar("id,name\n1,a\n2,b")},
               {"features", Expression::IdentifierList({"k", "label"})}}),
      feature("t", "BIND_COLUMNS",
              {{"columns", rewrite_testing::texts({"id"})},
               {"source_type", Expression::LiteralVarchar("TABLE")},
               {"source_content", Expression::LiteralVarchar("tbl")},
               {"features", Expression::IdentifierList({"k"})},
               {"nested", Expression::LiteralBoolean(true)}}),
  });
  // Held from before the rewrite, so that the check below can tell by address that the same
  // expression was passed on and not rebuilt.
  const datamodel::ExprPtr features = lf.get("b")->param("features");
  rewrite_bind_columns(lf);
  const FeaturePtr b = lf.get("b");
  EXPECT_EQ(b->function, "BIND_SQL");
  EXPECT_EQ(b->params.keys(), (std::vector<std::string>{"query", "features", "nested"}));
  EXPECT_EQ(b->param("features"), features);
  // The original binding had no nested parameter; the rewrite adds one that is false.
  EXPECT_FALSE(b->param("nested")->get_value_bool());
  DuckDb db;
  // The columns must be named after the features k and label and no longer after id and name, or
  // this outer SELECT would not find them.
  EXPECT_EQ(db.rows("SELECT k, label FROM (" + query_of(lf, "b") + ")"),
            (std::vector<std::string>{"1|a", "2|b"}));
  // A TABLE source has no inline text to turn into a query, so the binding keeps its function and
  // all five parameters, its own nested among them.
  EXPECT_EQ(lf.get("t")->function, "BIND_COLUMNS");
  EXPECT_EQ(lf.get("t")->params.size(), 5u);

  // An SQL source stays a BIND_COLUMNS binding, its query read and written again by the library;
  // written as a string literal, its text becomes the query the literal holds. Anything but one
  // query, quoted or not, is refused.
  auto sql_binding = [](const std::string& content) {
    return catalogue({
        feature("k", "INPUT", {{"type", Expression::LiteralType(scalar("BIGINT"))}}),
        feature("s", "BIND_COLUMNS",
                {{"columns", rewrite_testing::texts({"id"})},
                 {"source_type", Expression::LiteralVarchar("SQL")},
                 {"source_content", Expression::LiteralVarchar(content)},
                 {"features", Expression::IdentifierList({"k"})}}),
    });
  };
  LocalFeatures bare = sql_binding("SELECT  1 AS id");
  rewrite_bind_columns(bare);
  EXPECT_EQ(bare.get("s")->function, "BIND_COLUMNS");
  // The double space is gone, which shows that the text was parsed and written again and not
  // merely checked.
  EXPECT_EQ(bare.get("s")->param("source_content")->get_value_str(), "SELECT 1 AS id");
  // Blanks around the literal are ignored. Inside it the doubled quotes stand for single ones, so
  // the query held is SELECT 'a' AS id UNION ALL SELECT 'b'.
  LocalFeatures literal = sql_binding(" 'SELECT ''a'' AS id UNION ALL SELECT ''b''' ");
  rewrite_bind_columns(literal);
  EXPECT_EQ(literal.get("s")->function, "BIND_COLUMNS");
  const std::string held = literal.get("s")->param("source_content")->get_value_str();
  EXPECT_EQ(db.rows(held), (std::vector<std::string>{"a", "b"})) << held;
  // The third text begins and ends with a quote but is an expression, so looking at its ends is
  // not enough to call it a literal. In the last one the comment opens twice and closes once: read
  // without nesting, a second statement follows; read with nesting, the comment never ends. It
  // must be refused either way.
  for (const char* wrong : {"'SELECT 1; SELECT 2'", "'DROP TABLE t'", "'SELECT 1' || 'x'",
                            "SELECT 1; SELECT 2", "DROP TABLE t", "SELECT 1 /* /* */ ; SELECT 2"}) {
    LocalFeatures refused = sql_binding(wrong);
    EXPECT_EQ(code_of([&] { rewrite_bind_columns(refused); }), "BIND-COLUMNS-SQL-PARSE-ERROR")
        << wrong;
  }

  // Text that no literal holds is refused the same way: the source's SQL is never written unread,
  // whatever expression carries it.
  for (const datamodel::ExprPtr& content : {Expression::Identifier("t"), Expression::Empty()}) {
    LocalFeatures refused = sql_binding("");
    // Replaces the text with an expression that is no string at all; the empty text passed above
    // is never read.
    refused.get("s")->params.set("source_content", content);
    EXPECT_EQ(code_of([&] { rewrite_bind_columns(refused); }), "BIND-COLUMNS-SQL-PARSE-ERROR");
  }
  // So are the queries of a BIND_SQL_OR, the keyset rewrite's as much as the user's.
  auto sql_or = [](const datamodel::ExprPtr& query, bool from_keyset) {
    LocalFeatures lf = catalogue({
        feature("k", "INPUT", {{"type", Expression::LiteralType(scalar("BIGINT"))}}),
        feature("o", "BIND_SQL_OR",
                {{"queries",
                  std::make_shared<datamodel::ArrayExpr>(std::vector<datamodel::ExprPtr>{query})},
                 {"features", Expression::IdentifierList({"k"})}}),
    });
    if (from_keyset)
      lf.get("o")->computed_properties =
          Value::dict({{"keyset_resolution", Value::dict({{"requested_feature", Value("src")}})}});
    return lf;
  };
  for (const bool from_keyset : {false, true}) {
    SCOPED_TRACE(from_keyset);
    // The comment and the double space disappear, the sign that the query was parsed and written
    // anew. The list is changed in place of the old one, so it is read again from the feature
    // after the rewrite.
    LocalFeatures read =
        sql_or(Expression::Literal(Value("SELECT  1 AS k -- c"), shared::DataTypeEnum::QUERY),
               from_keyset);
    rewrite_bind_columns(read);
    EXPECT_EQ((*read.get("o")->param("queries")->get_inner_exprs())[0]->get_value_str(),
              "SELECT 1 AS k");
    // One entry is text with a second statement, the other no text at all; both end in the same
    // code.
    for (const datamodel::ExprPtr& query :
         {Expression::Literal(Value("SELECT 1 AS k; DROP TABLE t"), shared::DataTypeEnum::QUERY),
          Expression::Identifier("t")}) {
      LocalFeatures refused = sql_or(query, from_keyset);
      EXPECT_EQ(code_of([&] { rewrite_bind_columns(refused); }), "BIND-SQL-OR-SQL-PARSE-ERROR");
    }
  }

  // Bad inline text leaves the binding as it was.
  LocalFeatures bad = catalogue({
      feature("k", "INPUT", {{"type", Expression::LiteralType(scalar("BIGINT"))}}),
      feature("b", "BIND_COLUMNS",
              {{"columns", rewrite_testing::texts({"id"})},
               {"source_type", Expression::LiteralVarchar("JSON")},
               {"source_content", Expression::LiteralVarchar("{}")},
               {"features", Expression::IdentifierList({"k"})}}),
  });
  // An inline binding goes through the same payload checks as EXTERNAL_COLUMNS, so it reports that
  // function's code and not one beginning with BIND-COLUMNS.
  EXPECT_EQ(code_of([&] { rewrite_bind_columns(bad); }), "EXTERNAL-COLUMNS-JSON-NOT-ARRAY");
  EXPECT_EQ(bad.get("b")->function, "BIND_COLUMNS");
}

} // namespace
} // namespace tarnvale::translator

namespace tarnvale::translator {
namespace {

TEST_F(ExternalTableRewriteTest, GeneratedSqlReadsBackInEveryDialect) {
  // The array, timestamp and interval columns are there because dialects differ most in how they
  // write such types and casts; tags also has an alias, so renaming and casting meet in one query.
  const std::vector<rewrite_testing::SourceColumn> columns = {
      {"id", scalar("BIGINT")},
      {"tags", array_of(scalar("BIGINT")), "labels"},
      {"at", scalar("TIMESTAMP")},
      {"span", scalar("INTERVAL")},
  };
  // The array cell of the CSV row is quoted, otherwise its comma would split it in two. The
  // timestamp appears once with a T and once with a space. Both inline sources hold exactly one
  // row.
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"TABLE", "db.t"},
      {"SQL", "SELECT 1 AS id"},
      {"CSV", "id,tags,at,span\n1,\"[1, 2]\",2024-01-02T03:04:05,1 day"},
      {"JSON", R"([{"id": 1, "tags": [1], "at": "2024-01-02 03:04:05", "span": "2 days"}])"},
  };
  DuckDb db;
  for (const LanguageEnum language :
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::SQLITE, LanguageEnum::DUCKDB}) {
    // A new catalogue is built for each pair of language and source, since a rewritten feature
    // would not be rewritten again for the next language.
    for (const auto& [type, content] : sources) {
      LocalFeatures lf = catalogue({external_columns("src", type, content, columns, {"id"},
                                                     {Expression::LiteralBigint(1)})});
      lf.set_language(language);
      rewrite_external_table(lf);
      const std::string sql = query_of(lf, "src");
      SCOPED_TRACE(sql);
      // The parser reads the generated text back under the rules of the language it was written
      // for, which catches syntax that belongs to another dialect even where no engine is
      // available to run it.
      EXPECT_NO_THROW(parse_one_query(sql, language, "X", "x"));
      // Only the inline sources carry their own data. The table db.t does not exist in this
      // database, and the SQL source returns id alone, without the other declared columns, so
      // those two are parsed but not run.
      if (language == LanguageEnum::DUCKDB && (type == "CSV" || type == "JSON")) {
        EXPECT_EQ(db.rows(sql).size(), 1u);
      }
    }
  }
}

} // namespace
} // namespace tarnvale::translator
