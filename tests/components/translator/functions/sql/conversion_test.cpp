// The conversion definitions over typed columns: what DuckDB computes from the SQL of both
// emitters, the dialect shapes of the casts, the DataFusion row rebuild and EXTRACT, and the coded
// refusals.
#include "components/translator/functions/sql/conversion.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "components/translator/functions/sql/bitwise.h"
#include "components/translator/functions/sql/encoding.h"
#include "components/translator/jterm.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "datamodel/functions/registry.h"
#include "datamodel/types/Type.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using namespace conversion;
using dm::Expression;
using dm::ExprPtr;
using shared::LanguageEnum;
using sqlg::testing_support::duckdb;
using value::Value;

// Columns A and B of given Quelm types and DuckDB values; the call under test is feature F of the
// given result type.
class ConversionTest : public sqlg::testing_support::SqlgTest {
protected:
  void SetUp() override {
    SqlgTest::SetUp();
    // The encoding module is needed beside the conversion one for the BASE64, HEX and URL calls.
    // The bitwise module is only read by the catalogue test, which has a registry of its own.
    for (const auto* module : {&conversion_module(), &encoding_module()})
      functions::put_module_functions(*dm::get_local_function_registry(), *module);
  }
  // The type is a type text for deserialize_type, and the value is SQL pasted as it stands into a
  // CAST, so a string brings its own quotes: 'a b' is written with them. A default Column has null
  // pointers, which the scalar cast table uses to say that there is no column.
  struct Column {
    const char* type;
    const char* value;
  };
  // Declares the columns as INPUT features and keeps them for from(), so the types the emitters
  // see and the data DuckDB reads come from one list.
  void columns(std::vector<Column> cols) {
    cols_ = std::move(cols);
    // Two names, so two columns at most: a third would index past this array.
    const char* names[] = {"A", "B"};
    for (std::size_t i = 0; i < cols_.size(); ++i)
      feature(names[i], "INPUT", {}, dm::deserialize_type(cols_[i].type));
  }
  // The result type is stated by the test, not worked out from the arguments. Each call declares F
  // anew, so a text of the previous F has to be taken before this is called.
  void call(const char* function, std::vector<std::pair<std::string, ExprPtr>> params,
            const char* result_type) {
    feature("F", function, std::move(params), dm::deserialize_type(result_type));
  }
  // The target is used twice, as the as_type argument and as the type of F, so that the two cannot
  // differ within a case.
  void cast(const char* function, ExprPtr value, const char* type) {
    call(function,
         {{"expr", value}, {"as_type", Expression::LiteralType(dm::deserialize_type(type))}}, type);
  }
  static ExprPtr col(const char* name) { return Expression::Identifier(name); }
  std::string by_template(LanguageEnum language) {
    // A and B are listed as nodes of their own, so the text names them as columns while F is
    // written out. The names then resolve against the subquery built by from().
    Value names = Value::list({Value("A"), Value("B")});
    Value jterm = jterm_factory({.local_features = lf_,
                                 .language = language,
                                 .explicit_nodes = names,
                                 .get_function_template_func = function_template_lookup(language)});
    return render_jterm(jterm, Expression::Identifier("F"));
  }
  // Exceptions from the lowering pass through; error_code() relies on that.
  sqlg::SqlglotNode tree(LanguageEnum language) {
    return sqlg::expr_to_sqlglot(Expression::Identifier("F"), context(language));
  }
  std::string by_tree(LanguageEnum language) {
    return sqlg::testing_support::sql_of(tree(language), language);
  }
  // Builds the one-row source of a query. For a BIGINT column with the value 1 it gives SELECT
  // CAST(1 AS BIGINT) AS "A".
  std::string from() const {
    std::string out = "SELECT ";
    const char* names[] = {"A", "B"};
    for (std::size_t i = 0; i < cols_.size(); ++i)
      out += std::string(i ? ", " : "") + "CAST(" + cols_[i].value + " AS " +
             dm::deserialize_type(cols_[i].type)->serialize(LanguageEnum::DUCKDB) + ") AS \"" +
             names[i] + "\"";
    // With no columns a constant keeps the SELECT valid and still gives the one row over which the
    // outer expression is evaluated.
    if (cols_.empty())
      out += "1";
    return out;
  }
  // The one value as DuckDB prints it, or the error DuckDB raises.
  std::string run(const std::string& sql) {
    // The outer cast turns rows and arrays into one text that can be compared, in DuckDB's
    // notation: a string inside a row shows without quotes, as in {'x': 1, 'y': x}.
    const std::string query = "SELECT CAST(" + sql + " AS VARCHAR) FROM (" + from() + ") AS t";
    // A query that does not prepare comes back as a text with the error and the SQL, so the
    // comparison in the test fails and shows both.
    if (auto error = duckdb().prepare_error(query); !error.empty())
      return "prepare: " + error + "\n" + query;
    return duckdb().value(query);
  }
  // The template's result is first and the tree's second, so a failed comparison shows which
  // emitter went astray.
  std::pair<std::string, std::string> both() {
    return {run(by_template(LanguageEnum::DUCKDB)), run(by_tree(LanguageEnum::DUCKDB))};
  }
  // Lowers F through the tree only and gives the code and the message in one string. Only a
  // UserException is turned into text; any other exception leaves the method and fails the test.
  std::string error_code(LanguageEnum language) {
    try {
      tree(language);
    } catch (const shared::UserException& e) {
      return e.code + ": " + e.message;
    }
    return "no error";
  }
  // Set by columns() and read by from(), so run() sees the columns declared last.
  std::vector<Column> cols_;
};

using Both = std::pair<std::string, std::string>;

TEST(ConversionTemplates, AssembleEachDialectFromTheFallback) {
  const std::string duck = _duckdb_cast("CAST");
  // A DECIMAL's text comes first (its zero before the point), then DuckDB's own branches.
  EXPECT_TRUE(duck.starts_with("{% set _tv_ds = gto(p('expr')) %}")) << duck;
  EXPECT_NE(duck.find("{% else %}            {%- if gto(p('as_type')).is_json()"),
            std::string::npos)
      << duck;
  // printf_mapping turns %% into % and %(name)s into its value, so neither spelling may be left in
  // a finished template.
  EXPECT_EQ(duck.find("%%"), std::string::npos);
  EXPECT_EQ(duck.find("%("), std::string::npos);
  const std::string fallback = "CAST({{ jterm(p('expr')) }} AS {{ jterm(p('as_type')) }})";
  // The last else, the plain cast and the last endif must follow in this order, which makes the
  // plain cast the body of the closing branch. Were it absent, rfind would give npos, the largest
  // size, and the second comparison would fail.
  EXPECT_LT(duck.rfind("{%- else -%}"), duck.rfind(fallback));
  EXPECT_LT(duck.rfind(fallback), duck.rfind("{%- endif -%}"));
  // Trino's cast is the fallback but for the year-month literal its INTERVAL refuses.
  const std::string trino = _trino_cast("CAST");
  EXPECT_EQ(trino.find("%("), std::string::npos) << trino;
  EXPECT_NE(trino.find("{% else %}" + fallback + "{% endif %}"), std::string::npos) << trino;
  const std::string bq = _bigquery_cast("SAFE_CAST");
  EXPECT_NE(bq.find("SAFE_CAST({{ jterm(p('expr')) }} AS"), std::string::npos);
  // The JSON branch, the integer branch and the fallback name the cast given.
  auto json_branch = [](const std::string& text) {
    // Cuts out the text from the JSON test up to the next elif, so that the checks below cannot be
    // met by a cast in some other branch. Without a JSON branch the slice is empty and the
    // searches in it fail.
    const std::size_t at = text.find("{%- if target.is_json()");
    return at == std::string::npos ? std::string()
                                   : text.substr(at, text.find("{%- elif", at) - at);
  };
  EXPECT_NE(json_branch(bq).find("SAFE_CAST({{ jterm(p('expr')) }} AS JSON)"), std::string::npos);
  // The blank before CAST matters: SAFE_CAST( ends in CAST(, so without it the search would also
  // be met by the wrong cast name.
  EXPECT_NE(json_branch(_bigquery_cast("CAST")).find(" CAST({{ jterm(p('expr')) }} AS JSON)"),
            std::string::npos);
  // The integer branch casts twice around ROUND, and both casts take the given name. The quote
  // that opens the CAST pattern below keeps SAFE_CAST from matching it.
  EXPECT_NE(bq.find("SAFE_CAST(ROUND(SAFE_CAST("), std::string::npos) << bq;
  EXPECT_NE(_bigquery_cast("CAST").find("\"CAST(ROUND(CAST("), std::string::npos);
  // A placeholder with no entry in the map raises an exception and is not left in the text.
  EXPECT_THROW(printf_mapping("%(missing)s", {}), shared::ApplicationException);
  EXPECT_EQ(printf_mapping("100%% %(a)s", {{"a", "b"}}), "100% b");
}

TEST_F(ConversionTest, IntervalTextAgreesAcrossEmittersAndCastNames) {
  struct Case {
    const char* interval;
    const char* expected;
  };
  // The unit is singular for 1 and for -1 and plural otherwise, units of zero are left out, and an
  // interval of nothing but zeros reads 0 seconds.
  const Case cases[] = {{"INTERVAL '1 year'", "1 year"},
                        {"INTERVAL '2 years'", "2 years"},
                        {"INTERVAL '1 day 2 hours'", "1 day 2 hours"},
                        {"INTERVAL '-1 day'", "-1 day"},
                        {"INTERVAL '-2 days'", "-2 days"},
                        {"INTERVAL '3 months 1 minute'", "3 months 1 minute"},
                        {"INTERVAL '0 days'", "0 seconds"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    columns({{"INTERVAL", c.interval}});
    for (const char* fn : {"CAST", "TRY_CAST", "UNSAFE_CAST"}) {
      SCOPED_TRACE(fn);
      cast(fn, col("A"), "VARCHAR");
      // The target is a text that can always be built, so all three cast names give the same words
      // from both emitters.
      EXPECT_EQ(both(), (Both{c.expected, c.expected}));
    }
    cast("CAST", col("A"), "VARCHAR");
    // Taken now because the next line declares F anew as TRY_CAST. The two trees must be equal, so
    // the words are built without any trace of the try form.
    const std::string cast_tree = by_tree(LanguageEnum::DUCKDB);
    cast("TRY_CAST", col("A"), "VARCHAR");
    EXPECT_EQ(by_tree(LanguageEnum::DUCKDB), cast_tree);
    // F is the TRY_CAST at this point. The SQL comment in the text is the mark that the template
    // went through its interval branch.
    EXPECT_NE(by_template(LanguageEnum::DUCKDB).find("/* Convert INTERVAL to VARCHAR */"),
              std::string::npos);
  }
  // Trino's and BigQuery's own texts of an interval are a clock and a canonical form, so the
  // words are built there (their values are run in the orchestrator tests).
  cast("CAST", col("A"), "VARCHAR");
  // A is still the INTERVAL column of the last pass of the loop. These checks say only that the
  // plain cast is not what is written.
  EXPECT_NE(by_tree(LanguageEnum::TRINO), "CAST(\"A\" AS VARCHAR)");
  EXPECT_NE(by_tree(LanguageEnum::BIGQUERY), "CAST(`A` AS STRING)");
}

TEST_F(ConversionTest, TheParts) {
  // Builds the words for one unit. A count of 0 gives an empty text, so the unit vanishes; ABS
  // lets -1 take the singular, giving -1 day, while 2 gives 2 days. The unit's word carries the
  // blank that parts it from the number.
  const auto part = _sqlg_interval_unit_part(sqltree::column("v"), "day", "day", "days");
  EXPECT_EQ(sqlg::testing_support::sql_of(part, LanguageEnum::DUCKDB),
            "CASE WHEN CAST(EXTRACT('day' FROM v) AS BIGINT) <> 0 THEN "
            "CONCAT(CAST(EXTRACT('day' FROM v) AS TEXT), CASE WHEN ABS(CAST(EXTRACT('day' FROM v) "
            "AS BIGINT)) = 1 THEN ' day' ELSE ' days' END) ELSE '' END");
}

// Field names play no part in the matching: the first source field fills the first target field
// whatever the two are called.
TEST_F(ConversionTest, RowCastsMatchFieldsByPositionOnDuckDb) {
  struct Case {
    const char* name;
    Column a;
    const char* target;
    const char* expected;
  };
  // Amount 7 becomes total 7.0 and the text 2 becomes the number 2, so values are converted while
  // the names change. Field names come out in lower case. A NULL row has to remain NULL and not
  // turn into a row of NULL fields.
  const Case cases[] = {
      {"a row takes the target's names in field order",
       {"ROW<a BIGINT, b VARCHAR>", "{'a': 1, 'b': 'x'}"},
       "ROW<x BIGINT, y VARCHAR>",
       "{'x': 1, 'y': x}"},
      {"field types are converted as the names change",
       {"ROW<Amount BIGINT, b VARCHAR>", "{'amount': 7, 'b': '2'}"},
       "ROW<total DOUBLE, n BIGINT>",
       "{'total': 7.0, 'n': 2}"},
      {"a NULL row stays NULL",
       {"ROW<a BIGINT, b VARCHAR>", "NULL"},
       "ROW<x BIGINT, y VARCHAR>",
       "<NULL>"},
      {"an array of rows is zipped field by field",
       {"ARRAY<ROW<a BIGINT, b VARCHAR>>", "[{'a': 1, 'b': 'x'}, {'a': 2, 'b': 'y'}]"},
       "ARRAY<ROW<x BIGINT, y VARCHAR>>",
       "[{'x': 1, 'y': x}, {'x': 2, 'y': y}]"},
      {"a NULL array of rows stays NULL",
       {"ARRAY<ROW<a BIGINT, b VARCHAR>>", "NULL"},
       "ARRAY<ROW<x BIGINT, y VARCHAR>>",
       "<NULL>"},
      {"a row holding a row takes the outer names",
       {"ROW<a BIGINT, r ROW<p BIGINT>>", "{'a': 1, 'r': {'p': 2}}"},
       "ROW<x BIGINT, q ROW<p DOUBLE>>",
       "{'x': 1, 'q': {'p': 2.0}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    columns({c.a});
    // Every value in the table converts, so CAST and TRY_CAST must give the same result.
    for (const char* fn : {"CAST", "TRY_CAST"}) {
      SCOPED_TRACE(fn);
      cast(fn, col("A"), c.target);
      EXPECT_EQ(both(), (Both{c.expected, c.expected}));
    }
  }
}

TEST_F(ConversionTest, DuckDbRowFieldReads) {
  // A column given with its table is read without it: field A of t.r is r."a", the field's name in
  // lower case and quoted. A base that is not a column is subscripted instead, as in F()['a'], and
  // the fields of a list are read by a comprehension over its elements.
  const auto t_r = sqltree::column("r", "t");
  EXPECT_EQ(sqlg::testing_support::sql_of(_sqlg_row_field_column(t_r, "A", LanguageEnum::DUCKDB),
                                          LanguageEnum::DUCKDB),
            "r.\"a\"");
  EXPECT_EQ(sqlg::testing_support::sql_of(
                _sqlg_row_field_column(sqltree::anonymous("f", {}), "A", LanguageEnum::DUCKDB),
                LanguageEnum::DUCKDB),
            "F()['a']");
  EXPECT_EQ(sqlg::testing_support::sql_of(
                _sqlg_duckdb_list_comprehension_field(sqltree::column("a"), "Amount"),
                LanguageEnum::DUCKDB),
            "[_tv_lp_item['amount'] FOR _tv_lp_item IN a]");
}

TEST(ConversionCasts, NestedStructCastsCollapseIntoOne) {
  auto type = [](const char* text) { return sqltree::DataType::build(text, "duckdb"); };
  const auto x = sqltree::column("x");
  // Three casts deep: x to a struct of b, then by a try-cast to a struct of c, then to a struct of
  // a. The cases pass chain->this_(), the operand of the outermost cast, so two casts are left to
  // strip before x is reached.
  const auto chain = sqltree::cast(
      sqltree::try_cast(sqltree::cast(x, type("STRUCT(b INTEGER)")), type("STRUCT(c INTEGER)")),
      type("STRUCT(a INTEGER)"));
  struct Case {
    const char* name;
    sqltree::NodePtr node;
    const char* target;
    sqltree::NodePtr expected;
  };
  // Stripping depends on both sides: the target must be a struct or an array of structs, and only
  // casts to such types are taken off. A cast to VARCHAR changes the value itself, so it stays.
  const Case cases[] = {
      {"casts and try-casts to structs are stripped", chain->this_(), "STRUCT(a INTEGER)", x},
      {"an array-of-struct target strips alike", chain->this_(), "STRUCT(a INTEGER)[]", x},
      {"a VARCHAR cast stays", sqltree::cast(x, type("VARCHAR")), "STRUCT(a INTEGER)",
       sqltree::cast(x, type("VARCHAR"))},
      {"a scalar target strips nothing", chain->this_(), "INTEGER", chain->this_()},
      {"an array of scalars strips nothing", chain->this_(), "INTEGER[]", chain->this_()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as SQL, since the nodes are pointers and an equal tree need not be the same object.
    EXPECT_EQ(sqlg::testing_support::sql_of(
                  _sqlg_unwrap_nested_struct_casts(c.node, type(c.target)), LanguageEnum::DUCKDB),
              sqlg::testing_support::sql_of(c.expected, LanguageEnum::DUCKDB));
  }
  // Three inputs that must give false: an array with no element type, an array of arrays of
  // structs, as only one array level counts, and a node that is not a type at all.
  EXPECT_FALSE(_sqlg_is_struct_or_array_struct_type(sqltree::DataType::build("ARRAY")));
  EXPECT_FALSE(_sqlg_is_struct_or_array_struct_type(type("STRUCT(a INTEGER)[][]")));
  EXPECT_FALSE(_sqlg_is_struct_or_array_struct_type(x));
}

TEST_F(ConversionTest, DataFusionRebuildsRowsUnderTheTargetNames) {
  columns({{"ROW<a BIGINT, b VARCHAR>", "NULL"}});
  cast("CAST", col("A"), "ROW<x BIGINT, Total VARCHAR>");
  // Source fields are read by their own names and written under the target's, in lower case, so
  // Total becomes 'total'. The test for NULL comes first because NAMED_STRUCT would make a NULL
  // row into a row whose fields are NULL.
  const std::string expected = "CASE WHEN \"a\" IS NULL THEN NULL ELSE NAMED_STRUCT('x', "
                               "CAST(\"a\"['a'] AS BIGINT), 'total', CAST(\"a\"['b'] AS VARCHAR)) "
                               "END";
  EXPECT_EQ(by_tree(LanguageEnum::DATAFUSION), expected);
  // TRY_CAST rebuilds alike: no try-cast anywhere.
  cast("TRY_CAST", col("A"), "ROW<x BIGINT, Total VARCHAR>");
  EXPECT_EQ(by_tree(LanguageEnum::DATAFUSION), expected);
  // The template rebuilds CAST's rows only.
  cast("CAST", col("A"), "ROW<x BIGINT, Total VARCHAR>");
  // Only the start of the rebuilt row is looked for here, not the whole text as for the tree.
  EXPECT_NE(by_template(LanguageEnum::DATAFUSION).find("NAMED_STRUCT('x', CAST("),
            std::string::npos);
  cast("TRY_CAST", col("A"), "ROW<x BIGINT, Total VARCHAR>");
  EXPECT_EQ(by_template(LanguageEnum::DATAFUSION).find("NAMED_STRUCT"), std::string::npos);
  // A JSON target wins over a row source in the templates.
  cast("CAST", col("A"), "JSON");
  // The row becomes text here, with no NAMED_STRUCT. The template also keeps the column's case,
  // "A", where the tree for this dialect writes "a".
  EXPECT_EQ(by_template(LanguageEnum::DATAFUSION), "CAST(\"A\" AS VARCHAR)");
  EXPECT_EQ(by_template(LanguageEnum::BIGQUERY),
            "(SELECT IF(_tv_j IS NULL, NULL, TO_JSON(_tv_j)) FROM (SELECT `A` AS _tv_j))");

  // Nested rows are rebuilt at every depth; a row against an array of rows is a plain cast.
  columns({{"ROW<a ROW<p BIGINT>, b ROW<q BIGINT>>", "NULL"}});
  cast("CAST", col("A"), "ROW<x ROW<z BIGINT>, y ARRAY<ROW<q BIGINT>>>");
  const std::string nested = by_tree(LanguageEnum::DATAFUSION);
  // The inner row is rebuilt from "a"['a'] with a NULL test of its own, so a NULL inner row inside
  // a row that is not NULL stays NULL.
  EXPECT_NE(nested.find("'x', CASE WHEN \"a\"['a'] IS NULL THEN NULL ELSE NAMED_STRUCT('z', "
                        "CAST(\"a\"['a']['p'] AS BIGINT)) END"),
            std::string::npos)
      << nested;
  // Source field b is a row and target field y an array of rows; with no pairing of fields between
  // them, the value is cast as a whole.
  EXPECT_NE(nested.find("'y', CAST(\"a\"['b'] AS"), std::string::npos) << nested;

  // An array of rows is the runtime's own CAST where the names stay, as no lambda rebuilds each
  // element; renaming its fields is refused.
  columns({{"ARRAY<ROW<a BIGINT>>", "NULL"}});
  // The names a and A differ only in case, which does not count as a renaming, so the engine's own
  // cast is allowed.
  cast("CAST", col("A"), "ARRAY<ROW<A DOUBLE>>");
  EXPECT_EQ(by_tree(LanguageEnum::DATAFUSION), "CAST(\"a\" AS ARRAY<STRUCT<\"a\" DOUBLE>>)");
  // From a to x is a true renaming, and it raises a UserException at compile time.
  cast("CAST", col("A"), "ARRAY<ROW<x DOUBLE>>");
  try {
    by_tree(LanguageEnum::DATAFUSION);
    ADD_FAILURE() << "a renaming CAST of an array of rows is written";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "CAST-ARRAY-ROW-RENAME-NOT-SUPPORTED-DIALECT");
  }
}

TEST_F(ConversionTest, DataFusionRowArityMismatchesAreCoded) {
  columns({{"ROW<a BIGINT, b VARCHAR>", "NULL"}});
  cast("CAST", col("A"), "ROW<x BIGINT, y VARCHAR, z BIGINT>");
  // The row has two fields and the target three. The message states both counts and the feature
  // being defined.
  EXPECT_EQ(error_code(LanguageEnum::DATAFUSION),
            "CAST-ROW-ARITY: CAST to ROW requires the same number of fields as the source; got 2 "
            "source and 3 target when defining feature F.");
  columns({{"ARRAY<ROW<a BIGINT, b VARCHAR>>", "NULL"}});
  cast("CAST", col("A"), "ARRAY<ROW<x BIGINT>>");
  // Arrays of rows have a code of their own, apart from the one for plain rows, and their count is
  // checked as well when the target is the shorter side.
  EXPECT_EQ(error_code(LanguageEnum::DATAFUSION),
            "CAST-ARRAY-ROW-ARITY: CAST to ARRAY<ROW> requires the same number of fields as the "
            "source; got 2 source and 1 target when defining feature F.");
  columns({{"ROW<a ROW<p BIGINT>>", "NULL"}});
  cast("CAST", col("A"), "ROW<x ROW<p BIGINT, q BIGINT>>");
  // The outer rows have one field each; it is the inner pair, one field against two, that differs,
  // and it is reported under the same code as an outer mismatch. The first 15 characters are
  // exactly that code and its colon.
  EXPECT_EQ(error_code(LanguageEnum::DATAFUSION).substr(0, 15), "CAST-ROW-ARITY:");
  // DuckDB checks nothing at compile time.
  EXPECT_EQ(error_code(LanguageEnum::DUCKDB), "no error");
}

TEST_F(ConversionTest, DialectFormsOfScalarCasts) {
  struct Case {
    const char* name;
    const char* function;
    Column a;
    ExprPtr value; // null: the column A
    const char* target;
    LanguageEnum language;
    const char* expected;
  };
  // The expected texts show two ways to treat a text that does not match. The TRY_CAST filters
  // turn it into NULL or an empty text, which the try form then makes NULL. CAST on Trino and
  // BigQuery tests the text first and raises a message that quotes it and names the feature, and
  // there a NULL is let through by the IS NULL test.
  const Case cases[] = {
      {"Trino respells a non-finite literal",
       "CAST",
       {},
       Expression::LiteralVarchar(" -inf "),
       "DOUBLE",
       LanguageEnum::TRINO,
       "CAST('-Infinity' AS DOUBLE)"},
      // Any other text passes the filter DuckDB's cast has, so that another engine reading the SQL
      // refuses what DuckDB refuses.
      {"Trino filters another literal",
       "TRY_CAST",
       {},
       Expression::LiteralVarchar("abc"),
       "DOUBLE",
       LanguageEnum::TRINO,
       "TRY_CAST(REGEXP_EXTRACT('abc', "
       "'^\\s*([+-]?(([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?|[iI][nN][fF]([iI][nN][iI][tT]"
       "[yY])?|[nN][aA][nN]))\\s*$', 1) AS DOUBLE)"},
      {"Trino filters a VARCHAR feature, stopping on a text it refuses",
       "CAST",
       {"VARCHAR", "'nan'"},
       nullptr,
       "DOUBLE",
       LanguageEnum::TRINO,
       "CAST(IF(\"A\" IS NULL OR REGEXP_LIKE(\"A\", "
       "'^\\s*([+-]?(([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?|[iI][nN][fF]([iI][nN][iI][tT]"
       "[yY])?|[nN][aA][nN]))\\s*$'), REGEXP_EXTRACT(\"A\", "
       "'^\\s*([+-]?(([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?|[iI][nN][fF]([iI][nN][iI][tT]"
       "[yY])?|[nN][aA][nN]))\\s*$', 1), "
       "FAIL(CONCAT('CAST-TEXT-NOT-CONVERTED: Could not convert string ''', \"A\", ''' to "
       "DOUBLE when defining feature F.'))) AS DOUBLE)"},
      {"Trino writes a timestamp's text",
       "CAST",
       {"TIMESTAMP", "NULL"},
       nullptr,
       "VARCHAR",
       LanguageEnum::TRINO,
       "IF(REGEXP_LIKE(CAST(\"A\" AS VARCHAR), '\\.\\d+$'), TRIM('.' FROM TRIM('0' FROM "
       "CAST(\"A\" AS VARCHAR))), CAST(\"A\" AS VARCHAR))"},
      {"Trino casts a date plainly",
       "CAST",
       {"DATE", "NULL"},
       nullptr,
       "VARCHAR",
       LanguageEnum::TRINO,
       "CAST(\"A\" AS VARCHAR)"},
      // A float's, a DECIMAL's or a date's text in the forms DuckDB's cast takes alone, its
      // blanks left aside; any other text empty.
      {"DataFusion filters text cast to a float",
       "TRY_CAST",
       {"VARCHAR", "NULL"},
       nullptr,
       "DOUBLE",
       LanguageEnum::DATAFUSION,
       "TRY_CAST(REGEXP_REPLACE(\"a\", "
       "'(?s)^[[:space:]]*([+-]?(([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?|[iI][nN][fF]([iI]["
       "nN][iI][tT][yY])?|[nN][aA][nN]))[[:space:]]*$|^.*$', '\\1', 'g') AS DOUBLE)"},
      // Any blanks, not spaces alone, around an integer's digits; any other text empty.
      {"DataFusion takes an integer's text alone",
       "TRY_CAST",
       {"VARCHAR", "NULL"},
       nullptr,
       "BIGINT",
       LanguageEnum::DATAFUSION,
       "TRY_CAST(REGEXP_REPLACE(\"a\", '(?s)^[[:space:]]*([+-]?[0-9]+)[[:space:]]*$|^.*$', "
       "'\\1', 'g') AS BIGINT)"},
      {"DataFusion filters text cast to a date",
       "CAST",
       {"VARCHAR", "NULL"},
       nullptr,
       "DATE",
       LanguageEnum::DATAFUSION,
       "CAST(REGEXP_REPLACE(\"a\", "
       "'(?s)^[[:space:]]*((-?([0-9]{4}|[1-9][0-9]{4,})-[0-9]{1,2}-[0-9]{1,2}( "
       "[(]BC[)])?|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}[T "
       "](([01]?[0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9]([.][0-9]+)?)?|24:00(:00([.]0+)?)?)( "
       "?(Z|[+-][0-9]{2}(:?[0-9]{2})?))?|-?[iI][nN][fF][iI][nN][iI][tT][yY]))[[:space:]]*$|^.*$', "
       "'\\1', 'g') AS DATE)"},
      // (A text cast to an integer reads a fraction too: its form is the rows tests'.)
      // (A float's text passes in the forms every engine reads: BigQuery's reads hexadecimal.)
      {"BigQuery's try-cast is SAFE_CAST",
       "TRY_CAST",
       {"VARCHAR", "NULL"},
       nullptr,
       "DOUBLE",
       LanguageEnum::BIGQUERY,
       "SAFE_CAST(REGEXP_REPLACE(`A`, '(?s)^([[:space:]]*[+-]?(([0-9]+[.]?[0-9]*|[.][0-9]+)([eE]["
       "+-]?[0-9]+)?|[iI][nN][fF]([iI][nN][iI][tT][yY])?|[nN][aA][nN])[[:space:]]*)$|^.*$', "
       "'\\\\1') AS FLOAT64)"},
      // A DECIMAL's text too; CAST stops on any other with a message quoting it, the text named
      // once.
      {"BigQuery filters a DECIMAL's text, stopping on a text it refuses",
       "CAST",
       {"VARCHAR", "NULL"},
       nullptr,
       "DECIMAL(18, 4)",
       LanguageEnum::BIGQUERY,
       "CAST(IF(`A` IS NULL OR REGEXP_CONTAINS(`A`, "
       "'^([[:space:]]*[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?[[:space:]]*)$'), `A`, "
       "ERROR(CONCAT('CAST-TEXT-NOT-CONVERTED: Could not convert string \\'', `A`, '\\' to "
       "DECIMAL(18,4) when defining feature F.'))) AS NUMERIC(18, 4))"},
      {"BigQuery casts rows plainly",
       "CAST",
       {"ROW<a BIGINT>", "NULL"},
       nullptr,
       "ROW<x BIGINT>",
       LanguageEnum::BIGQUERY,
       "CAST(`A` AS STRUCT<x INT64>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case built on a literal has a null type here and so declares no column.
    columns(c.a.type ? std::vector<Column>{c.a} : std::vector<Column>{});
    cast(c.function, c.value ? c.value : col("A"), c.target);
    EXPECT_EQ(by_tree(c.language), c.expected);
    // Only for the cases that read column A: UNSAFE_CAST must write the same tree as CAST.
    if (!c.value) {
      // Saved before F is declared again on the next line.
      const std::string cast_tree = by_tree(c.language);
      cast("UNSAFE_CAST", col("A"), c.target);
      // Turned into a string because comparing two char pointers would compare addresses. For a
      // TRY_CAST case nothing is claimed about UNSAFE_CAST.
      if (std::string(c.function) == "CAST") {
        EXPECT_EQ(by_tree(c.language), cast_tree);
      }
    }
  }
  struct Spelling {
    const char* text;
    std::optional<std::string> expected;
  };
  // Blanks around the word and its case are ignored, and a plus sign is dropped. A signed nan, an
  // ordinary number and an empty text have no such spelling and give nullopt.
  const Spelling spellings[] = {{" NaN ", "NaN"},          {"INF", "Infinity"},
                                {"+Infinity", "Infinity"}, {"-INF", "-Infinity"},
                                {"-nan", std::nullopt},    {"1.5", std::nullopt},
                                {"", std::nullopt}};
  for (const auto& s : spellings)
    EXPECT_EQ(_trino_nonfinite_float_spelling(s.text), s.expected) << s.text;
}

TEST_F(ConversionTest, TrinoTimestampTextDropsTrailingFractionZeros) {
  // The Trino form, run on DuckDB over the same texts Trino produces.
  struct Case {
    const char* text;
    const char* expected;
  };
  // The three shapes are a fraction with trailing zeros, one of zeros alone, whose point goes too,
  // and none at all. The last shows why the form tests for a fraction first: trimming zeros from
  // 10:10:30 would leave 10:10:3.
  const Case cases[] = {{"2024-01-02 10:10:30.500", "2024-01-02 10:10:30.5"},
                        {"2024-01-02 10:10:30.000", "2024-01-02 10:10:30"},
                        {"2024-01-02 10:10:30", "2024-01-02 10:10:30"}};
  for (const auto& c : cases) {
    const auto node = _sqlg_timestamp_to_varchar_trino(sqltree::literal_string(c.text));
    // A VARCHAR cast of a text is the text itself, so DuckDB computes what Trino would.
    EXPECT_EQ(duckdb().value("SELECT " + sqlg::testing_support::sql_of(node, LanguageEnum::DUCKDB)),
              c.expected)
        << c.text;
    sqlg::testing_support::expect_parses_back(
        sqlg::testing_support::sql_of(node, LanguageEnum::TRINO), LanguageEnum::TRINO);
  }
}

ExprPtr array(std::vector<ExprPtr> items) {
  return std::make_shared<dm::ArrayExpr>(std::move(items));
}
// Makes a field-name literal, which is what the fields and as_fields arguments of EXTRACT hold.
ExprPtr field(const char* name) {
  return Expression::LiteralField(name);
}

TEST_F(ConversionTest, ExtractByNameAndByPositionAgreeOnDuckDb) {
  struct Case {
    const char* name;
    Column base;
    // Parallel lists, or single values when one field is read. Slot i is given either by position
    // or by name, with the other left empty, and an entry in as_fields renames that slot's result.
    ExprPtr positions, fields, as_fields;
    const char* type;
    const char* expected;
  };
  // The type declares the field as B while the value has the key b, so the reads below also show
  // that the two are matched without regard to case.
  const Column row = {"ROW<a BIGINT, B VARCHAR>", "{'a': 1, 'b': 'x'}"};
  const Column rows = {"ARRAY<ROW<a BIGINT, B VARCHAR>>",
                       "[{'a': 1, 'b': 'x'}, {'a': 2, 'b': 'y'}]"};
  // Positions count from 1, so 2 reads B. Over an array the read is made for every element: one
  // field gives an array of its values, [1, 2], and two fields give an array of new rows. Names
  // appear in lower case in the results.
  const Case cases[] = {
      {"a field by name", row, Expression::Empty(), field("B"), Expression::Empty(), "VARCHAR",
       "x"},
      {"a field by position", row, Expression::LiteralBigint(2), Expression::Empty(),
       Expression::Empty(), "VARCHAR", "x"},
      {"two fields, the second renamed", row, array({Expression::Empty(), Expression::Empty()}),
       array({field("B"), field("a")}), array({Expression::Empty(), field("z")}),
       "ROW<B VARCHAR, z BIGINT>", "{'b': x, 'z': 1}"},
      {"two fields by position", row,
       array({Expression::LiteralBigint(2), Expression::LiteralBigint(1)}),
       array({Expression::Empty(), Expression::Empty()}),
       array({Expression::Empty(), Expression::Empty()}), "ROW<B VARCHAR, a BIGINT>",
       "{'b': x, 'a': 1}"},
      {"one field of every element", rows, Expression::Empty(), field("a"), Expression::Empty(),
       "ARRAY<BIGINT>", "[1, 2]"},
      {"two fields of every element", rows, array({Expression::Empty(), Expression::Empty()}),
       array({field("B"), field("a")}), array({Expression::Empty(), Expression::Empty()}),
       "ARRAY<ROW<B VARCHAR, a BIGINT>>", "[{'b': x, 'a': 1}, {'b': y, 'a': 2}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    columns({c.base});
    call("EXTRACT",
         {{"base", col("A")},
          {"positions", c.positions},
          {"fields", c.fields},
          {"as_fields", c.as_fields}},
         c.type);
    EXPECT_EQ(both(), (Both{c.expected, c.expected}));
    // Trino and BigQuery do not run here, so their trees are only checked to be readable in their
    // own dialect.
    sqlg::testing_support::expect_parses_back(by_tree(LanguageEnum::TRINO), LanguageEnum::TRINO);
    sqlg::testing_support::expect_parses_back(by_tree(LanguageEnum::BIGQUERY),
                                              LanguageEnum::BIGQUERY);
  }
}

// A list that extends another (the fields of a chain's steps, each a field longer) answers as
// the same list written out, at its shared part and at its own.
TEST_F(ConversionTest, ExtractOfTheWholeRowReadsListsThatExtendOthers) {
  const dm::TypePtr row = dm::deserialize_type("ROW<a BIGINT, B VARCHAR, c BIGINT>");
  // Builds a list in two steps: one that holds the prefix, then one that shares its first count
  // items and adds the tail. With a count of 1, the prefix a, B and the tail c make the list a, c.
  const auto held = [](std::vector<ExprPtr> prefix, std::size_t count, std::vector<ExprPtr> tail) {
    return dm::ArrayExpr::extending(dm::ArrayExpr::extending(nullptr, 0, std::move(prefix), {}),
                                    count, std::move(tail), {});
  };
  const ExprPtr e = Expression::Empty();
  struct Case {
    const char* name;
    std::shared_ptr<dm::ArrayExpr> fields, positions, as_fields;
    bool whole;
  };
  // Held in a variable because the last case passes this very object again as as_fields, and the
  // test tells that case by comparing the pointers.
  const auto fields = held({field("a"), field("B")}, 2, {field("c")});
  // The row counts as whole only if its fields are all there, in order, under their own names in
  // any case, with no position given and no other name shown. A position makes it false even where
  // it is the field's own, as 3 is for c.
  const Case cases[] = {
      {"every field in order", fields, held({e, e}, 2, {e}), held({e, e}, 2, {e}), true},
      {"names in another case", held({field("A"), field("b")}, 2, {field("C")}),
       held({e, e}, 2, {e}), nullptr, true},
      {"another name added", held({field("a"), field("B")}, 2, {field("d")}), held({e, e}, 2, {e}),
       nullptr, false},
      {"another name shared", held({field("a"), field("x")}, 2, {field("c")}), held({e, e}, 2, {e}),
       nullptr, false},
      {"a field fewer", held({field("a"), field("B")}, 1, {field("c")}), held({e, e}, 1, {e}),
       nullptr, false},
      {"an added position", fields, held({e, e}, 2, {Expression::LiteralBigint(3)}), nullptr,
       false},
      {"an added field shown renamed", fields, held({e, e}, 2, {e}), held({e, e}, 2, {field("z")}),
       false},
      {"names shown as the fields", fields, held({e, e}, 2, {e}), fields, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExtractionItems none;
    const bool as_are_fields = c.as_fields == c.fields;
    const auto items = [](const std::shared_ptr<dm::ArrayExpr>& list) {
      return list ? ExtractionItems(*list) : ExtractionItems();
    };
    // When the shown names are the field list itself, the third list is passed empty and the flag
    // says so.
    EXPECT_EQ(_extract_keeps_whole_row(row, items(c.fields), items(c.positions),
                                       as_are_fields ? none : items(c.as_fields), as_are_fields),
              c.whole);
    // The same items as plain vectors, for the overload that takes lists written out. It has no
    // flag, so the field list is passed a second time where the shown names are the fields.
    const std::vector<ExprPtr> written_fields = *c.fields->items();
    const std::vector<ExprPtr> written_positions = *c.positions->items();
    const std::vector<ExprPtr> written_as =
        c.as_fields && !as_are_fields ? *c.as_fields->items() : std::vector<ExprPtr>{};
    EXPECT_EQ(_extract_keeps_whole_row(row, written_fields, written_positions,
                                       as_are_fields ? written_fields : written_as),
              c.whole);
    // The emitter writes the same SQL from the lists held in place as from the lists written out.
    columns({{"ROW<a BIGINT, B VARCHAR, c BIGINT>", "NULL"}});
    const ExprPtr shown = c.as_fields ? ExprPtr(c.as_fields) : Expression::Empty();
    call("EXTRACT",
         {{"base", col("A")},
          {"positions", c.positions},
          {"fields", c.fields},
          {"as_fields", shown}},
         "ROW<a BIGINT, B VARCHAR, c BIGINT>");
    // Taken before F is declared again with the written-out lists.
    const std::string in_place = by_tree(LanguageEnum::DUCKDB);
    // A null pointer here stands for the case where the shown names are the fields. The call below
    // then passes written_list for both arguments, so that they are one object again as in the
    // first call.
    const ExprPtr written_shown = !c.as_fields    ? Expression::Empty()
                                  : as_are_fields ? nullptr
                                                  : array(written_as);
    const ExprPtr written_list = array(written_fields);
    call("EXTRACT",
         {{"base", col("A")},
          {"positions", array(written_positions)},
          {"fields", written_list},
          {"as_fields", written_shown ? written_shown : written_list}},
         "ROW<a BIGINT, B VARCHAR, c BIGINT>");
    EXPECT_EQ(in_place, by_tree(LanguageEnum::DUCKDB));
    // The whole row is cast as it is; otherwise it is built again field by field.
    EXPECT_EQ(in_place.starts_with("CAST(\"A\" AS STRUCT("), c.whole) << in_place;
  }
}

// The answer for a row its extraction takes whole is kept for the next step of a chain, whose
// row begins with the same fields and whose lists extend the step's: only the fields past the
// shared ones are compared again, and a name written in place since, a list that does not extend
// the kept one or a field of another name past them still gives no whole row.
TEST_F(ConversionTest, ExtractOfTheWholeRowKeepsItsAnswerForTheNextStepOfAChain) {
  // In force until the end of the test, so every call below runs under the same request context.
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  dm::RowFields first;
  std::vector<ExprPtr> names, empties;
  // Forty fields, f0 to f39, each with its name in the field list and an empty slot in the list of
  // positions.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i);
    first.emplace_back(name, dm::scalar_type("BIGINT"));
    names.push_back(field(name.c_str()));
    empties.push_back(Expression::Empty());
  }
  const auto held = [](std::vector<ExprPtr> items) {
    return dm::ArrayExpr::extending(nullptr, 0, std::move(items), {});
  };
  // Shares the whole of the given list and adds one item, as a chain does from one step to the
  // next.
  const auto longer = [](const std::shared_ptr<dm::ArrayExpr>& list, ExprPtr item) {
    return dm::ArrayExpr::extending(list, list->size(), {std::move(item)}, {});
  };
  // Makes the row type afresh from the names the row has at the time of the call, which is how the
  // renaming at the end of the test gets through.
  const auto whole = [](const dm::RowFields& row, const std::shared_ptr<dm::ArrayExpr>& fields,
                        const std::shared_ptr<dm::ArrayExpr>& positions) {
    return _extract_keeps_whole_row(dm::row_type(row), ExtractionItems(*fields),
                                    ExtractionItems(*positions), ExtractionItems(), false);
  };
  const auto fields = held(names);
  const auto positions = held(empties);
  // The answer the later steps build on. It is fatal because they would prove nothing if this one
  // were not a whole row.
  ASSERT_TRUE(whole(first, fields, positions));

  dm::RowFields next = first;
  next.emplace_back("s", dm::scalar_type("BIGINT"));
  const auto next_positions = longer(positions, Expression::Empty());
  // The row now has 41 fields. The added one decides: s matches the row's last name, t does not,
  // and an item in the added position slot rules the whole row out as well.
  EXPECT_TRUE(whole(next, longer(fields, field("s")), next_positions));
  EXPECT_FALSE(whole(next, longer(fields, field("t")), next_positions));
  EXPECT_FALSE(whole(next, longer(fields, field("s")), longer(positions, field("s"))));
  // Lists of their own, not extending the kept ones, are read whole.
  std::vector<ExprPtr> other_names = names;
  // The change lies at index 5, among the fields already compared for the first answer. This list
  // shares nothing with the kept one, so the difference has to be found even though its last name,
  // s, is right.
  other_names[5] = field("g5");
  other_names.push_back(field("s"));
  EXPECT_FALSE(whole(next, held(other_names), next_positions));
  // A shared field renamed in place after the answer was kept.
  ASSERT_TRUE(whole(next, longer(fields, field("s")), next_positions));
  // The row says g3 where the list still says f3, so the answer just kept for the same names must
  // not be given again.
  next[3].name = "g3";
  EXPECT_FALSE(whole(next, longer(fields, field("s")), next_positions));
}

TEST_F(ConversionTest, ExtractShapesPerDialect) {
  columns({{"ROW<a BIGINT, B VARCHAR>", "NULL"}});
  call("EXTRACT",
       {{"base", col("A")},
        {"positions", Expression::Empty()},
        {"fields", field("B")},
        {"as_fields", Expression::Empty()}},
       "VARCHAR");
  // One read in three forms: a field access in DuckDB, a call that carries the field's name as the
  // key of a struct in DataFusion, and a JSON path in SQLite. The name is in lower case in each.
  EXPECT_EQ(by_tree(LanguageEnum::DUCKDB), "CAST(\"A\".\"b\" AS TEXT)");
  EXPECT_EQ(by_tree(LanguageEnum::DATAFUSION), "EXTRACT_FIELD(\"a\", NAMED_STRUCT('b', '_'))");
  EXPECT_EQ(by_tree(LanguageEnum::SQLITE), "CAST(JSON_EXTRACT(\"A\", '$.b') AS TEXT)");
  call("EXTRACT",
       {{"base", col("A")},
        {"positions", Expression::Empty()},
        {"fields", field("B")},
        {"as_fields", field("Z")}},
       "VARCHAR");
  // A renamed result adds a second struct that holds the name to show.
  EXPECT_EQ(by_tree(LanguageEnum::DATAFUSION),
            "EXTRACT_FIELD(\"a\", NAMED_STRUCT('b', '_'), NAMED_STRUCT('z', '_'))");
  call("EXTRACT",
       {{"base", col("A")},
        {"positions", array({Expression::Empty(), Expression::Empty()})},
        {"fields", array({field("a"), field("B")})},
        {"as_fields", array({Expression::Empty(), field("Z")})}},
       "ROW<a BIGINT, z VARCHAR>");
  // With several fields the second struct names every one of them, not only the renamed: a stays a
  // while b becomes z, so the two structs line up slot by slot.
  EXPECT_EQ(
      by_tree(LanguageEnum::DATAFUSION),
      "EXTRACT_FIELD(\"a\", NAMED_STRUCT('a', '_', 'b', '_'), NAMED_STRUCT('a', '_', 'z', '_'))");
  // The template's text is parsed and printed again, so that both sides have the printer's
  // spelling. The SELECT is there to make it a whole statement, and the expression is its first
  // item.
  EXPECT_EQ(by_tree(LanguageEnum::DATAFUSION),
            sqlg::testing_support::sql_of(
                sqltree::parse_one("SELECT " + by_template(LanguageEnum::DATAFUSION), "datafusion")
                    ->expressions()
                    .front(),
                LanguageEnum::DATAFUSION));
  // Trino's struct of the read fields takes the aliases from the CAST; a NULL row stays NULL.
  EXPECT_EQ(by_tree(LanguageEnum::TRINO), "CAST(IF(\"A\" IS NULL, NULL, ROW(\"A\".\"a\", "
                                          "\"A\".\"b\")) AS ROW(a BIGINT, z VARCHAR))");

  // DataFusion reads by name: an item given by its index is named from the row type.
  call("EXTRACT",
       {{"base", col("A")},
        {"positions", Expression::LiteralBigint(2)},
        {"fields", Expression::Empty()},
        {"as_fields", Expression::Empty()}},
       "VARCHAR");
  // Position 2 is looked up in the row type and becomes the name b, so the text equals the one for
  // a read by name.
  EXPECT_EQ(by_tree(LanguageEnum::DATAFUSION), "EXTRACT_FIELD(\"a\", NAMED_STRUCT('b', '_'))");

  // A scalar base is refused by name outside DataFusion.
  columns({{"BIGINT", "NULL"}});
  // A single field first, then lists of one: the two forms are refused with different messages
  // under the same code.
  call("EXTRACT",
       {{"base", col("A")},
        {"positions", Expression::Empty()},
        {"fields", field("a")},
        {"as_fields", Expression::Empty()}},
       "BIGINT");
  EXPECT_EQ(error_code(LanguageEnum::DUCKDB),
            "EXTRACT-NOT-SUPPORTED: EXTRACT() is not available for base type BIGINT when defining "
            "feature F.");
  // DataFusion accepts the scalar base at compile time; no refusal is raised while the tree is
  // built.
  EXPECT_EQ(error_code(LanguageEnum::DATAFUSION), "no error");
  call("EXTRACT",
       {{"base", col("A")},
        {"positions", array({Expression::Empty()})},
        {"fields", array({field("a")})},
        {"as_fields", array({Expression::Empty()})}},
       "BIGINT");
  // A list with one item still counts as the form for several fields, as the message shows.
  EXPECT_EQ(error_code(LanguageEnum::TRINO),
            "EXTRACT-NOT-SUPPORTED: EXTRACT() multi-field form is not available for base type "
            "BIGINT when defining feature F.");
}

TEST_F(ConversionTest, SmallNodesPerDialect) {
  call("NULL", {{"type", Expression::Empty()}}, "UNSPECIFIED");
  // With no type given, the NULL takes each dialect's text type: TEXT, VARCHAR or STRING.
  EXPECT_EQ(by_tree(LanguageEnum::DUCKDB), "CAST(NULL AS TEXT)");
  EXPECT_EQ(by_tree(LanguageEnum::TRINO), "CAST(NULL AS VARCHAR)");
  EXPECT_EQ(by_tree(LanguageEnum::BIGQUERY), "CAST(NULL AS STRING)");
  EXPECT_EQ(by_template(LanguageEnum::BIGQUERY),
            "CAST(NULL AS STRING) /* NULL::UNSPECIFIED is by convention VARCHAR */");
  call("NULL", {{"type", Expression::LiteralType(dm::scalar_type("BIGINT"))}}, "BIGINT");
  EXPECT_EQ(by_tree(LanguageEnum::DUCKDB), "CAST(NULL AS BIGINT)");
  EXPECT_EQ(by_template(LanguageEnum::DUCKDB), "CAST(NULL AS BIGINT)");
  call("EMPTY", {}, "EMPTY");
  // EMPTY has no value to compute, so both emitters write it as a string constant that holds its
  // own name.
  EXPECT_EQ(by_tree(LanguageEnum::TRINO), "'EMPTY()'");
  EXPECT_EQ(by_template(LanguageEnum::TRINO), "'EMPTY()'");
  columns({{"BIGINT", "1"}});
  call("PARENTHESIZED", {{"expr", col("A")}}, "BIGINT");
  EXPECT_EQ(by_tree(LanguageEnum::DUCKDB), "(\"A\")");
  EXPECT_EQ(by_template(LanguageEnum::DUCKDB), "(\"A\")");
  // TYPEOF is fixed at compile time; SQLTYPEOF asks the engine, upper-cased by Trino's template.
  call("TYPEOF", {{"expr", col("A")}}, "VARCHAR");
  // The text is a constant taken from the declared type of A; the column is not read at all.
  // SQLTYPEOF below does keep A in the SQL.
  EXPECT_EQ(by_tree(LanguageEnum::TRINO), "'BIGINT'");
  EXPECT_EQ(by_template(LanguageEnum::TRINO), "'BIGINT'");
  call("SQLTYPEOF", {{"expr", col("A")}}, "VARCHAR");
  EXPECT_EQ(both(), (Both{"BIGINT", "BIGINT"}));
  EXPECT_EQ(by_template(LanguageEnum::TRINO), "UPPER(TYPEOF(\"A\"))");
  // The tree leaves out the UPPER that the template has, so the two emitters differ here and each
  // text is pinned by itself.
  EXPECT_EQ(by_tree(LanguageEnum::TRINO), "TYPEOF(\"A\")");
}

TEST_F(ConversionTest, EncodingsRefuseEveryDialectButDuckDb) {
  columns({{"VARCHAR", "'a b'"}});
  const char* names[] = {"BASE64_ENCODE", "BASE64_DECODE", "HEX_ENCODE",
                         "HEX_DECODE",    "URL_ENCODE",    "URL_DECODE"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // An argument that would fail to lower does not change the error.
    call(name, {{"expr", col("NO_SUCH_FEATURE")}}, "VARCHAR");
    for (LanguageEnum language : {LanguageEnum::POSTGRES, LanguageEnum::TRINO}) {
      // Lives to the end of this pass and so covers the error_code() call, where the refusal
      // checked is the encoding's own.
      const auto skip = shared::skip_function_availability();
      // The whole message is compared. It names the function, the dialect and the feature, and not
      // the unknown argument.
      EXPECT_EQ(error_code(language), std::string("ENCODING-NOT-SUPPORTED-DIALECT: ") + name +
                                          "() is not available for SQL dialect " +
                                          std::string(shared::member_name(language)) +
                                          " when defining feature F.");
    }
  }
  call("URL_ENCODE", {{"expr", col("A")}}, "VARCHAR");
  // A blank is encoded as %20 and not as a plus sign.
  EXPECT_EQ(both(), (Both{"a%20b", "a%20b"}));
  call("BASE64_ENCODE", {{"expr", col("A")}}, "VARCHAR");
  // The text's UTF-8 bytes: a cast to BLOB would read backslash escapes.
  EXPECT_EQ(by_tree(LanguageEnum::DUCKDB), "TO_BASE64(ENCODE(\"A\"))");
}

TEST(ConversionCatalogue, RegistersInSourceOrder) {
  struct Case {
    const functions::CatalogueModule* module;
    std::vector<std::string> names;
  };
  // Each list holds every entry in the module's own order, function and operator records together,
  // so a new or moved record has to be entered here as well.
  const Case cases[] = {
      {&conversion_module(),
       {"CAST", "CAST_PG", "UNSAFE_CAST", "TRY_CAST", "PARENTHESIZED", "BACKTICK_CONSTRUCTOR",
        "NULL", "EMPTY", "EXTRACT", "EXTRACT_OP", "TYPEOF", "SQLTYPEOF"}},
      {&encoding_module(),
       {"BASE64_ENCODE", "BASE64_DECODE", "HEX_ENCODE", "HEX_DECODE", "URL_ENCODE", "URL_DECODE"}},
      // Each operator record directly ahead of its function, BIT_COUNT last.
      {&bitwise_module(),
       {"BITWISE_AND_OP", "BITWISE_AND", "BITWISE_OR_OP", "BITWISE_OR", "BITWISE_XOR_OP",
        "BITWISE_XOR", "BITWISE_NOT_OP", "BITWISE_NOT", "BITWISE_SHIFT_LEFT_OP",
        "BITWISE_SHIFT_LEFT", "BITWISE_SHIFT_RIGHT_OP", "BITWISE_SHIFT_RIGHT", "BIT_COUNT"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& entry : c.module->entries)
      names.emplace_back(entry.name);
    EXPECT_EQ(names, c.names);
    dm::FunctionRegistry registry;
    // Registering into an empty registry has no check of its own: it passes if it does not throw.
    functions::register_module(registry, *c.module);
  }
  // Records that differ only where their tables say so.
  const auto cast_pg = cast_pg_function();
  // CAST_PG has the plain cast for Trino, without the branch for year-month literals that CAST's
  // own Trino template has.
  EXPECT_EQ(cast_pg.template_for(LanguageEnum::TRINO)->text,
            "CAST({{ jterm(p('expr')) }} AS {{ jterm(p('as_type')) }})");
  // CAST has no template under the generic SQL key, so a lookup by that key finds nothing.
  EXPECT_EQ(cast_function().template_for(LanguageEnum::SQL), nullptr);
  EXPECT_TRUE(cast_pg.doc->has_tag(dm::Tag::SKIP_DOC_GENERATION));
  EXPECT_TRUE(cast_pg.examples.items().empty());
  EXPECT_EQ(try_cast_function().template_for(LanguageEnum::BIGQUERY)->text,
            _bigquery_cast("SAFE_CAST"));
  // Called without a language, extract_template() gives the Trino text.
  EXPECT_EQ(extract_template(), extract_template(LanguageEnum::TRINO));
  // SQLite has no EXTRACT template, though the tree emitter does write the call for it, as a
  // JSON_EXTRACT.
  EXPECT_EQ(extract_function().template_for(LanguageEnum::SQLITE), nullptr);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
