// Names and values written to break out of generated SQL (quotes, comment markers, semicolons)
// reach it only as identifiers and literals: every query stays one statement that reads what it
// should and gives the text back unchanged.
#include <gtest/gtest.h>

#include "components/translator/rewrites/rewrite_bind_keyset.h"
#include "components/translator/rewrites/rewrite_external_table.h"
#include "components/translator/rewrites/rewrite_function_external.h"
#include "components/translator/rewrites/rewrite_misc.h"
#include "components/translator/rewrites/rewrite_test_support.h"
#include "components/translator/translator_test_support.h"
#include "components/translator/utils.h"
#include "shared/exceptions.h"
#include "value/json.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using rewrite_testing::DuckDb;
using rewrite_testing::external_columns;
using rewrite_testing::scalar;
using rewrite_testing::texts;
using testing_support::catalogue;
using testing_support::feature;
using value::Value;

// A value's position is its id in the accounts table and in the inline sources, so order and
// number matter: the last test expects the first value at id 0 and counts seven accounts, these
// six plus one.
const std::vector<std::string> kHostileValues = {
    "x'); DROP TABLE secret; --", "' OR 1=1 --", "/* */ 'a' /*", "semi;colon", "back\\slash'",
    "\"double\" quotes",
};

// Each test gets a new fixture object and with it a DuckDb of its own. The secret table is the
// marker: no generated query should read it, and its single row must survive every test.
class HostileInputTest : public testing_support::RequestTest {
protected:
  void SetUp() override {
    RequestTest::SetUp();
    db_.exec("CREATE TABLE secret (s VARCHAR)");
    db_.exec("INSERT INTO secret VALUES ('hidden')");
    db_.exec("CREATE TABLE accounts (id INT, region VARCHAR)");
    // The id is the index, so a row read back can be traced to its value. The text goes through
    // sql_string_literal because plain concatenation would end the literal at the first quote, as
    // in the value at index 0.
    for (std::size_t i = 0; i < kHostileValues.size(); ++i)
      db_.exec("INSERT INTO accounts VALUES (" + std::to_string(i) + ", " +
               sql_string_literal(kHostileValues[i], LanguageEnum::DUCKDB) + ")");
    // This region equals none of the values above, so a filter that lets too much through shows up
    // as an extra row.
    db_.exec("INSERT INTO accounts VALUES (99, 'EU')");
  }

  // One statement, reading only the given tables, and the secret still there.
  void expect_contained(const std::string& sql, const std::vector<std::string>& tables) {
    // A text DuckDB cannot read counts as -1 statements and fails here too. The check on the
    // secret's row itself is made in TearDown, after the query has been run.
    SCOPED_TRACE(sql);
    EXPECT_EQ(db_.statement_count(sql), 1);
    std::vector<std::string> read;
    // Lineage names starting with "_source" are left out of the comparison. What remains must
    // equal the given list exactly, so an empty list means that no other table is read.
    for (const auto& t : _sql_lineage(sql, LanguageEnum::DUCKDB))
      if (!t.starts_with("_source"))
        read.push_back(t);
    EXPECT_EQ(read, tables);
  }

  // Runs after each test, so a statement that slipped through fails the test that ran it. The
  // check comes before the base class ends its part of the fixture.
  void TearDown() override {
    EXPECT_EQ(db_.rows("SELECT s FROM secret"), std::vector<std::string>{"hidden"});
    RequestTest::TearDown();
  }

  DuckDb db_;
};

// Writes one CSV field: wrapped in double quotes, with each inner double quote doubled, so a"b
// becomes "a""b". Commas and semicolons inside then belong to the field; backslashes and single
// quotes pass through unchanged.
std::string csv_field(const std::string& v) {
  std::string out = "\"";
  for (char c : v)
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

TEST_F(HostileInputTest, InlineSourcesCarryNamesAndValuesAsIdentifiersAndLiterals) {
  // The quote in this column name would close a quoted identifier if it were not doubled in the
  // generated SQL.
  const std::string name_col = "n\"; DROP TABLE secret; --";
  std::string csv = "id," + csv_field(name_col) + "\n";
  std::string json = "[";
  for (std::size_t i = 0; i < kHostileValues.size(); ++i) {
    csv += std::to_string(i) + "," + csv_field(kHostileValues[i]) + "\n";
    // The key is the same column name with its quote escaped for JSON by hand; json_dumps escapes
    // the value. Both payloads therefore carry identical rows.
    json += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(i) + ", \"" +
            "n\\\"; DROP TABLE secret; --\": " + value::json_dumps(Value(kHostileValues[i])) + "}";
  }
  json += "]";
  // The second column is found in the source by its hostile name but leaves the query under its
  // alias, which holds a single quote and a comment opener of its own.
  const std::vector<rewrite_testing::SourceColumn> columns = {
      {"id", scalar("BIGINT")}, {name_col, scalar("VARCHAR"), "alias'/*"}};
  for (const auto& [type, payload] :
       std::vector<std::pair<std::string, std::string>>{{"CSV", csv}, {"JSON", json}}) {
    SCOPED_TRACE(type);
    LocalFeatures lf = catalogue(
        {external_columns("src", type, payload, columns, {"id"}, {Expression::LiteralBigint(1)})});
    lf.set_language(LanguageEnum::DUCKDB);
    rewrite_external_table(lf);
    const std::string sql = lf.get("src")->param("query")->get_value_str();
    // The content is inline, so the query may not read any table.
    expect_contained(sql, {});
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kHostileValues.size(); ++i)
      expected.push_back(std::to_string(i) + "|" + kHostileValues[i]);
    // Wrapping the query in parentheses also shows that nothing in it comments out the rest of the
    // text. The ORDER BY puts the rows in index order, to match the expected list.
    EXPECT_EQ(db_.rows("SELECT id, \"alias'/*\" FROM (" + sql + ") ORDER BY id"), expected);
  }
}

TEST_F(HostileInputTest, InlineBindColumnsGiveOneQueryOverItsRows) {
  // The CSV column r is bound to a feature whose name holds a quote and a comment marker; that
  // name becomes the output column.
  std::string csv = "r\n";
  for (const auto& v : kHostileValues)
    csv += csv_field(v) + "\n";
  LocalFeatures lf = catalogue({
      feature("k\"; --", "INPUT", {{"type", Expression::LiteralType(scalar("VARCHAR"))}}),
      feature("b", "BIND_COLUMNS",
              {{"columns", texts({"r"})},
               {"source_type", Expression::LiteralVarchar("CSV")},
               {"source_content", Expression::LiteralVarchar(csv)},
               {"features", Expression::IdentifierList({"k\"; --"})}}),
  });
  rewrite_bind_columns(lf);
  const std::string sql = lf.get("b")->param("query")->get_value_str();
  expect_contained(sql, {});
  // Inside a quoted SQL identifier the name's quote is written twice. The comparison is by
  // position, so the rows have to come back in the order they were written.
  EXPECT_EQ(db_.rows("SELECT \"k\"\"; --\" FROM (" + sql + ")"), kHostileValues);
}

// The row's field region supplies :region in the keyset's query. The query ends in a line comment,
// so the rewrite has to cope with that as well as with the value.
TEST_F(HostileInputTest, KeysetParametersEnterBindSqlAsLiterals) {
  for (const auto& v : kHostileValues) {
    SCOPED_TRACE(v);
    LocalFeatures lf = catalogue({
        feature("customer", "INPUT"),
        feature("ks", "KEYSET",
                {{"query", Expression::LiteralVarchar(
                               "SELECT id FROM accounts WHERE region = :region -- trailing")},
                 {"entity", Expression::Identifier("customer_entity")}}),
        feature(
            "r", "ROW_CONSTRUCTOR",
            {{"fields", texts({"region"})},
             {"expressions", std::make_shared<datamodel::ArrayExpr>(
                                 std::vector<datamodel::ExprPtr>{Expression::LiteralVarchar(v)})}}),
        feature("b", "BIND_KEYSET",
                {{"keyset_or_source", Expression::Identifier("ks")},
                 {"params", Expression::Identifier("r")},
                 {"features", Expression::IdentifierList({"customer"})}}),
    });
    rewrite_bind_keyset(lf);
    ASSERT_EQ(lf.get("b")->function, "BIND_SQL");
    const std::string sql = lf.get("b")->param("query")->get_value_str();
    expect_contained(sql, {"accounts"});
    const auto rows = db_.rows(sql);
    // Taken as a literal, ' OR 1=1 -- matches only the account with id 1; taken as SQL, its
    // condition would let other accounts through. Fatal, because rows[0] is read next.
    ASSERT_EQ(rows.size(), 1u);
    // Looks the id up again to show that the one match is the account holding exactly this value.
    EXPECT_EQ(db_.rows("SELECT region FROM accounts WHERE id = " + rows[0]),
              std::vector<std::string>{v});
  }
}

TEST_F(HostileInputTest, BoundValuesStayLiteralExpressions) {
  for (const auto& v : kHostileValues) {
    SCOPED_TRACE(v);
    const datamodel::ExprPtr literal = Expression::LiteralVarchar(v);
    LocalFeatures lf = catalogue({
        feature("x", "INPUT"),
        feature("bv", "BIND_VALUE",
                {{"value", literal}, {"features", Expression::IdentifierList({"x"})}}),
    });
    rewrite_bind_value(lf);
    // The rewrite moves the value into a separate array feature and leaves its name in the "array"
    // parameter, so the value is reached in two steps.
    const std::string array = lf.get("bv")->param("array")->get_value_str();
    const auto elements = *lf.get(array)->param("expressions")->get_inner_exprs();
    ASSERT_EQ(elements.size(), 1u);
    // The value is the literal itself, never text of a query; written as a literal it is one
    // statement that gives it back.
    EXPECT_EQ(elements[0], literal);
    const std::string sql =
        "SELECT " + format_static_sql_value(elements[0]->get_value(), LanguageEnum::DUCKDB);
    expect_contained(sql, {});
    EXPECT_EQ(db_.rows(sql), std::vector<std::string>{v});
  }
}

TEST_F(HostileInputTest, ExternalSqlIsReadBeforeItIsWrapped) {
  // A line comment at the end of the user's query would swallow the wrapping parenthesis if the
  // text were spliced; read and written again it cannot.
  LocalFeatures lf = catalogue({
      feature("ext", "EXTERNAL_SQL",
              {{"query", Expression::LiteralVarchar("SELECT id, region FROM accounts -- c")},
               {"on_condition", Expression::Empty()},
               {"type", Expression::LiteralType(rewrite_testing::row_of(
                            {datamodel::RowField("id", scalar("BIGINT")),
                             datamodel::RowField("region", scalar("VARCHAR"))}))}}),
  });
  // The rewrite is given ext as the only selected feature.
  lf.final_nodes = {"ext"};
  rewrite_function_external(lf);
  // The user's query ends up in a feature named EXT_QUERY, which the rewrite adds to the
  // catalogue.
  const std::string sql = lf.get("EXT_QUERY")->param("query")->get_value_str();
  expect_contained(sql, {"accounts"});
  // Six hostile regions plus the EU row: the wrapped query still returns every account.
  EXPECT_EQ(db_.rows("SELECT count(*) FROM (" + sql + ")"), std::vector<std::string>{"7"});

  // A SQL source whose literal holds a quote, a semicolon and a comment marker stays one query.
  LocalFeatures source = catalogue({external_columns(
      "src", "SQL", "SELECT id FROM accounts WHERE region = 'x''); DROP TABLE secret; --'",
      {{"id", scalar("BIGINT")}}, {"id"}, {Expression::LiteralBigint(1)})});
  rewrite_external_table(source);
  const std::string source_sql = source.get("src")->param("query")->get_value_str();
  expect_contained(source_sql, {"accounts"});
  // The literal reads as the one value it is: the first account's region.
  EXPECT_EQ(db_.rows(source_sql), std::vector<std::string>{"0"});

  // A query that hides a second statement is refused.
  LocalFeatures two = catalogue({
      feature("ext", "EXTERNAL_SQL",
              {{"query", Expression::LiteralVarchar("SELECT 1 AS id; DROP TABLE secret")},
               {"on_condition", Expression::Empty()},
               {"type", Expression::LiteralType(rewrite_testing::row_of(
                            {datamodel::RowField("id", scalar("BIGINT"))}))}}),
  });
  two.final_nodes = {"ext"};
  // The refusal has to come from the rewrite itself, since no SQL from this catalogue is run here.
  EXPECT_THROW(rewrite_function_external(two), shared::UserException);
}

} // namespace
} // namespace tarnvale::translator
