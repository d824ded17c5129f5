// External SQL functions and views split into a query feature and an extract feature.
#include "components/translator/rewrites/rewrite_function_external.h"

#include <gtest/gtest.h>

#include "components/translator/rewrites/rewrite_external_table.h"
#include "components/translator/rewrites/rewrite_test_support.h"
#include "components/translator/translator_test_support.h"
#include "shared/exceptions.h"
#include "shared/sql_identifier_canary.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::FeaturePtr;
using datamodel::LocalFeatures;
using datamodel::RowField;
using datamodel::TypePtr;
using rewrite_testing::array_of;
using rewrite_testing::DuckDb;
using rewrite_testing::row_of;
using rewrite_testing::scalar;
using shared::LanguageEnum;
using testing_support::catalogue;
using testing_support::feature;
using value::Value;

class FunctionExternalTest : public testing_support::RequestTest {};

// The two properties let the split be checked from both sides: the extract feature ends up with
// one of them, and the query feature still has is_impure. The on_condition text is never evaluated
// here; it only has to arrive unchanged on the query feature.
FeaturePtr external(const std::string& name, const std::string& query, TypePtr type,
                    const std::string& function = "EXTERNAL_SQL") {
  FeaturePtr f = feature(name, function,
                         {{"query", Expression::LiteralVarchar(query)},
                          {"on_condition", Expression::LiteralVarchar("SELF.id=%k")},
                          {"type", Expression::LiteralType(std::move(type))}});
  f->properties = Value::dict({{Value("is_impure"), Value(true)}, {Value("other"), Value(1)}});
  return f;
}

// The base is an identifier, so it may name an alias as well as the source itself. The fields
// argument may be a single text literal or an array of them, and the rewrite has to take both.
FeaturePtr extract(const std::string& name, const std::string& base, datamodel::ExprPtr fields) {
  return feature(name, "EXTRACT", {{"base", Expression::Identifier(base)}, {"fields", fields}});
}

// Two names are in mixed case on purpose. Requests such as AMOUNT or amount must still find
// Amount, and the names that come out are in lower case.
TypePtr orders_type() {
  return row_of({RowField("Id", scalar("BIGINT")), RowField("Amount", scalar("DOUBLE")),
                 RowField("note", scalar("VARCHAR"))});
}

// Use is collected over the whole catalogue. Here e1 reaches orders through al2 and al1 and asks
// for AMOUNT, while e2 names orders directly and asks for id and amount. The union is amount and
// id, so note, which nobody extracts, must stay out of the row.
TEST_F(FunctionExternalTest, UsedFieldsAreWrappedIntoOneRowColumn) {
  LocalFeatures lf = catalogue({
      external("orders", "SELECT 1 AS id, 2.5 AS amount, ''n'' AS note", orders_type()),
      feature("al1", "ALIAS", {{"feature", Expression::Identifier("orders")}}),
      feature("al2", "ALIAS", {{"feature", Expression::Identifier("al1")}}),
      extract("e1", "al2", Expression::LiteralVarchar("AMOUNT")),
      extract("e2", "orders",
              std::make_shared<datamodel::ArrayExpr>(std::vector<datamodel::ExprPtr>{
                  Expression::LiteralVarchar("id"), Expression::LiteralVarchar("amount")})),
  });
  rewrite_function_external(lf);
  // The query half gets the upper-cased source name plus _QUERY. The extract half keeps the name
  // orders, so aliases and extracts that refer to orders still find a feature.
  const FeaturePtr q = lf.get("ORDERS_QUERY");
  const FeaturePtr e = lf.get("orders");
  ASSERT_TRUE(q && e);
  EXPECT_EQ(q->function, "EXTERNAL_SQL_QUERY");
  EXPECT_EQ(e->function, "EXTERNAL_SQL_EXTRACT");
  EXPECT_EQ(q->param("on_condition")->get_value_str(), "SELF.id=%k");
  EXPECT_TRUE(q->param("source_table")->is_empty());
  // The two halves are tied together by name only: source holds the key of the query feature and
  // column holds the name of the packed row in its result. A change to either name has to reach
  // both halves.
  EXPECT_EQ(e->param("source")->get_value_str(), "ORDERS_QUERY");
  EXPECT_EQ(e->param("column")->get_value_str(), "final_row");
  const auto& fields = e->param("type")->get_value_type()->get_row_inner_type();
  // Amount was requested twice and appears once. The type is narrowed to the requested fields, and
  // their order is not the declared one, where Id comes first.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "amount");
  EXPECT_EQ(fields[1].name, "id");
  EXPECT_EQ(e->properties.as_dict().size(), 1u);
  EXPECT_TRUE(q->properties.as_dict().get(Value("is_impure")).truthy());
  // The split pair moves to the end of the catalogue, query feature first.
  const auto keys = lf.keys();
  EXPECT_EQ(std::vector<std::string>(keys.end() - 2, keys.end()),
            (std::vector<std::string>{"ORDERS_QUERY", "orders"}));

  const std::string sql = q->param("query")->get_value_str();
  // Each field reads its column under the name the row type declares.
  EXPECT_NE(sql.find("struct_pack(amount := Amount, id := Id) AS final_row"), std::string::npos)
      << sql;
  DuckDb db;
  // The user's query is held with its quotes doubled, as query-language literals hold them; the
  // wrapping query is SQL as the stages paste it.
  EXPECT_NE(sql.find("'n' AS note"), std::string::npos) << sql;
  // This proves that the SQL runs, not just that its text looks right. DuckDB matches column names
  // without regard to case, so Amount finds the user's column amount. The helper joins the columns
  // with a bar, which gives 2.5|1.
  EXPECT_EQ(db.rows("SELECT final_row.amount, final_row.id FROM (" + sql + ")"),
            std::vector<std::string>{"2.5|1"});
}

TEST_F(FunctionExternalTest, RowExpressionPerDialect) {
  // An array of rows that itself holds a row is the hard case for dialects that must rebuild the
  // value field by field, since it needs both a lambda over the elements and a path into the inner
  // row.
  const TypePtr nested = row_of(
      {RowField("items", array_of(row_of(
                             {RowField("Id", scalar("BIGINT")),
                              RowField("Tags", row_of({RowField("Name", scalar("VARCHAR"))}))}))),
       RowField("n", scalar("BIGINT"))});
  // Each call builds a new catalogue because the rewrite changes it in place. Listing src as a
  // final node makes all its fields count as used although no extract exists. The language has to
  // be set before the rewrite, which picks the row syntax from it.
  auto wrapped = [&](LanguageEnum language, const std::string& query) {
    LocalFeatures lf = catalogue({external("src", query, nested)});
    lf.final_nodes = {"src"};
    lf.set_language(language);
    rewrite_function_external(lf);
    const std::string sql = lf.get("SRC_QUERY")->param("query")->get_value_str();
    // What the wrapping writes reads back as one query of the dialect.
    EXPECT_NO_THROW(parse_one_query(sql, language, "X", "x")) << sql;
    return sql;
  };
  // The query yields no items column. That does no harm in this test, since the wrapped text is
  // only searched and parsed, never run.
  const std::string big = wrapped(LanguageEnum::BIGQUERY, "SELECT 1 AS n");
  EXPECT_NE(big.find("SELECT AS STRUCT *, STRUCT(items, n) AS final_row"), std::string::npos)
      << big;
  // A Trino ROW constructor carries no field names, so the values must stand in the order of the
  // row type. SQLite has no row type, and the fields are packed into a JSON object under quoted
  // lower-case keys instead.
  EXPECT_NE(wrapped(LanguageEnum::TRINO, "SELECT 1 AS n").find("ROW(items, n) AS final_row"),
            std::string::npos);
  EXPECT_NE(wrapped(LanguageEnum::SQLITE, "SELECT 1 AS n")
                .find("json_object('items', ITEMS, 'n', N) AS final_row"),
            std::string::npos);
  // The type names are taken from the serializer, so the expected text below follows whatever
  // spelling it uses for this dialect.
  const std::string bigint = scalar("BIGINT")->serialize(LanguageEnum::DATAFUSION);
  const std::string varchar = scalar("VARCHAR")->serialize(LanguageEnum::DATAFUSION);
  const std::string df = wrapped(LanguageEnum::DATAFUSION, "SELECT 1 AS n");
  // The array is rebuilt one element at a time, with x0 as the lambda's parameter. Inside it each
  // leaf is read by its path and cast to the declared type, while the top-level scalar n is passed
  // through as it is.
  EXPECT_NE(df.find("named_struct('items', array_transform(items, x0 -> named_struct('id', "
                    "CAST(x0['id'] AS " +
                    bigint +
                    "), 'tags', named_struct('name', "
                    "CAST(x0['tags']['name'] AS " +
                    varchar + ")))), 'n', n)"),
            std::string::npos)
      << df;
  // A query that builds rows with row(...) has fields named by position, so the paths change. Tags
  // is the second field of the element, hence c1, and Name is the first field inside it, hence c0.
  const std::string positional = wrapped(LanguageEnum::DATAFUSION, "SELECT row(1) AS n");
  EXPECT_NE(positional.find("x0['c1']['c0']"), std::string::npos) << positional;
  EXPECT_TRUE(_datafusion_external_sql_has_positional_row("select row(1)"));
  EXPECT_FALSE(_datafusion_external_sql_has_positional_row("select arrow(1)") &&
               !_datafusion_external_sql_has_positional_row("select ROW(1)"));

  // With the debug suffix the generated names carry it; nested names do not.
  shared::DEBUG_IDENTIFIER_SUFFIX_ENABLED = true;
  const std::string suffixed = wrapped(LanguageEnum::DUCKDB, "SELECT 1 AS n");
  // The flag is global state, so it is put back at once; otherwise names built by later tests
  // would carry the suffix too.
  shared::DEBUG_IDENTIFIER_SUFFIX_ENABLED = false;
  // The suffix goes on the packed fields and on final_row. The columns on the right keep their
  // plain names, because they belong to the user's query.
  EXPECT_NE(suffixed.find("struct_pack(items__x := items, n__x := n) AS final_row__x"),
            std::string::npos)
      << suffixed;
}

// Field names that are reserved words or hold other characters are written as one name each: the
// wrapping runs on DuckDB and reads back in the other dialects.
TEST_F(FunctionExternalTest, AwkwardFieldNamesStayNames) {
  // Written without quotes, the second name would close the struct call and end the statement, and
  // the first would be read as a keyword.
  const TypePtr type =
      row_of({RowField("order", scalar("BIGINT")), RowField("a b);", scalar("VARCHAR"))});
  auto wrapped = [&](LanguageEnum language) {
    LocalFeatures lf =
        catalogue({external("src", "SELECT 1 AS \"order\", ''x'' AS \"a b);\"", type)});
    lf.final_nodes = {"src"};
    lf.set_language(language);
    rewrite_function_external(lf);
    const std::string sql = lf.get("SRC_QUERY")->param("query")->get_value_str();
    EXPECT_NO_THROW(parse_one_query(sql, language, "X", "x")) << sql;
    return sql;
  };
  DuckDb db;
  EXPECT_EQ(db.rows("SELECT final_row.\"order\", final_row.\"a b);\" FROM (" +
                    wrapped(LanguageEnum::DUCKDB) + ")"),
            std::vector<std::string>{"1|x"});
  // These dialects are only parsed, since DuckDB is the one engine at hand. The returned text is
  // not needed because the check sits inside the lambda, and the trace tells which dialect failed.
  for (LanguageEnum language :
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
    SCOPED_TRACE(shared::member_name(language));
    wrapped(language);
  }
}

// There are two ways to be skipped: orders has fields, but no extract reaches it and it is not a
// final node; empty is a final node, but its row type declares no fields. Both must keep their
// original function.
TEST_F(FunctionExternalTest, UnusedSourcesAreSkippedAndRecorded) {
  LocalFeatures lf = catalogue({
      external("orders", "SELECT 1", orders_type()),
      external("empty", "SELECT 1", row_of({}), "EXTERNAL_VIEW"),
      extract("e", "elsewhere", Expression::LiteralVarchar("x")),
  });
  lf.final_nodes = {"empty"};
  rewrite_function_external(lf);
  EXPECT_EQ(lf.get("orders")->function, "EXTERNAL_SQL");
  EXPECT_EQ(lf.get("empty")->function, "EXTERNAL_VIEW");
  const Value skips = output("external_function_rewrite__skips");
  ASSERT_TRUE(skips.is_list());
  ASSERT_EQ(skips.items().size(), 2u);
  const auto& first = skips.items()[0].as_dict();
  EXPECT_EQ(first.get(Value("reason")), Value("no_extract_fields"));
  EXPECT_EQ(first.get(Value("in_final_nodes")), Value(false));
  // The record lists the extracts with their base before and after alias resolution. As elsewhere
  // is not in the catalogue, it resolves to itself and both entries are equal.
  EXPECT_EQ(first.get(Value("extract_bases")),
            Value::list({Value::dict({{Value("extract"), Value("e")},
                                      {Value("base"), Value("elsewhere")},
                                      {Value("resolved_base"), Value("elsewhere")}})}));
  EXPECT_EQ(skips.items()[1].as_dict().get(Value("in_final_nodes")), Value(true));
}

TEST_F(FunctionExternalTest, FaultsAndAliasChains) {
  // Nothing uses x, yet the call must fail: the type is checked even for a source that would
  // otherwise be skipped.
  LocalFeatures bad_type = catalogue({external("x", "SELECT 1", scalar("BIGINT"))});
  try {
    rewrite_function_external(bad_type);
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "EXTERNAL-INVALID-TYPE");
    EXPECT_EQ(e.message, "The type returned by EXTERNAL functions must be ROW, not BIGINT.");
    EXPECT_EQ(e.extensions.as_dict().get(Value("feature_name")), Value("x"));
  }
  LocalFeatures missing = catalogue({external("orders", "SELECT 1", orders_type()),
                                     extract("e", "orders", Expression::LiteralVarchar("Nope"))});
  try {
    rewrite_function_external(missing);
    FAIL();
  } catch (const shared::UserException& e) {
    // The message shows names in lower case, so Nope becomes nope, and lists the valid fields
    // alphabetically rather than as declared.
    EXPECT_EQ(e.code, "EXTERNAL-EXTRACT-FIELD-NOT-FOUND");
    EXPECT_EQ(e.message, "EXTRACT field 'nope' is not declared on the EXTERNAL row type when "
                         "defining feature orders. Valid fields: amount, id, note.");
  }
  // The failed call must not leave the source half split.
  EXPECT_EQ(missing.get("orders")->function, "EXTERNAL_SQL");

  LocalFeatures cycle = catalogue({
      feature("a", "ALIAS", {{"feature", Expression::Identifier("b")}}),
      feature("b", "ALIAS", {{"feature", Expression::Identifier("a")}}),
  });
  // From a the walk goes to b and back to a, where it has to stop instead of looping; the result
  // is a. A name that is not in the catalogue is returned unchanged.
  EXPECT_EQ(_resolve_alias_chain("a", cycle), "a");
  EXPECT_EQ(_resolve_alias_chain("nowhere", cycle), "nowhere");
}

} // namespace
} // namespace tarnvale::translator
