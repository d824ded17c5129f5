// Literal and interval lowering per dialect: the SQL each literal prints as, its value on the
// embedded DuckDB, and the other dialects' texts read back by the SQL library.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "components/translator/sqlg/expr.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/generator.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::translator::sqlg {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using dm::ExprPtr;
using testing_support::duckdb;
using testing_support::expect_duckdb_prepares;
using testing_support::expect_parses_back;
using testing_support::sql_of;
using value::Value;

// The type decides how the value is lowered, not the kind of C++ value passed in: Value("NULL")
// typed INT prints as NULL, while the same value typed VARCHAR prints as the string 'NULL'.
ExprPtr lit(Value v, dm::TypePtr t) {
  return Expression::Literal(std::move(v), std::move(t));
}
// Takes the name of a scalar type. Decimals, timestamps with or without a zone, arrays and rows
// need arguments of their own, so the tests build those with the other dm factories.
dm::TypePtr T(const char* name) {
  return dm::scalar_type(name);
}
// Builds the tree and prints it for the same language. Both steps need it, since the tree itself
// differs per dialect (ROW against STRUCT, say) and so does the quoting. Exceptions from either
// step pass through, which lets code_of wrap a call to it.
std::string lowered(const ExprPtr& e, LanguageEnum language) {
  return sql_of(_literal_to_exp(*e, language), language);
}

// Turns the outcome of f into a string that EXPECT_EQ can compare. When f returns normally the
// result is "no error", so a missing exception shows up as a readable mismatch. An exception of a
// type other than the two caught here leaves the helper and fails the test.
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

// Rows are brace-initialised by position, so the order of the fields matters. The last two have
// defaults and may be left out, but a row that sets parse_query has to give duckdb_query as well,
// as the keyword and type rows do.
struct Case {
  const char* what;
  ExprPtr literal;
  const char* duckdb;
  // A SQL NULL reads as "<NULL>" here, which keeps it apart from a string whose characters are
  // NULL, expected as "NULL".
  const char* duckdb_value; // what DuckDB gives back
  const char* trino;
  const char* bigquery;
  // The DuckDB query the lowered text stands in ("{}"), for literals that cannot be selected alone.
  const char* duckdb_query = "SELECT {}";
  // The query the other dialects' texts are read back in.
  const char* parse_query = "SELECT {} FROM t";
};

// Replaces the first "{}": fill("SELECT {} FROM t", "5") gives "SELECT 5 FROM t". The query has to
// contain the placeholder; without it find returns npos and replace throws std::out_of_range. The
// query is taken by value, so the caller's template stays unchanged.
std::string fill(std::string query, const std::string& text) {
  return query.replace(query.find("{}"), 2, text);
}

// DuckDB's text is compared and then executed. Trino's and BigQuery's texts are compared and then
// parsed, which shows that the grammar accepts them but not what they evaluate to. The checks are
// EXPECTs, so one bad row does not hide the rows after it.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string duck = lowered(c.literal, LanguageEnum::DUCKDB);
    EXPECT_EQ(duck, c.duckdb);
    // Runs the text that was just produced, not the expected one, so a wrong spelling can still be
    // seen to have the right or the wrong value.
    EXPECT_EQ(duckdb().value(fill(c.duckdb_query, duck)), c.duckdb_value);
    const std::string trino = lowered(c.literal, LanguageEnum::TRINO);
    EXPECT_EQ(trino, c.trino);
    // The text is streamed into the failure message because EXPECT_NO_THROW reports the
    // expression, not the SQL that was parsed.
    EXPECT_NO_THROW(sqltree::parse_one(fill(c.parse_query, trino), "trino")) << trino;
    const std::string bigquery = lowered(c.literal, LanguageEnum::BIGQUERY);
    EXPECT_EQ(bigquery, c.bigquery);
    EXPECT_NO_THROW(sqltree::parse_one(fill(c.parse_query, bigquery), "bigquery")) << bigquery;
  }
}

// A single row to resolve field references against. Amount finds the column amount and gives 41,
// as DuckDB matches identifiers without regard to case; order total contains a space, so it gives
// 7 only when the lowering has quoted it.
constexpr const char* kFields = "SELECT {} FROM (SELECT 41 AS amount, 7 AS \"order total\")";

// The first rows settle when a value counts as null: the text "NULL" does for INT and DATE but not
// for VARCHAR, and a literal without a value does too. The BOOLEAN rows show that text other than
// a spelling of true becomes FALSE without an error: "yes" gives FALSE.
TEST(SqlgLiterals, ScalarsPerDialect) {
  // The special values are spelled differently per dialect: DuckDB and BigQuery get nan, inf and
  // -inf, Trino gets NaN, Infinity and -Infinity.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each row gives its name, the literal, DuckDB's text and value, then Trino's and BigQuery's
  // texts. Some rows need their own query: a zoned timestamp is cast to TIMESTAMP so that the
  // compared value has no offset, DAY can stand only inside EXTRACT, and a type only inside CAST.
  // The binary text is hexadecimal, so bytes 41 and 42 come back as AB. The decimal 3.14159 with
  // scale 2 comes back as 3.14.
  check({
      {"empty", Expression::Empty(), "NULL", "<NULL>", "NULL", "NULL"},
      {"NULL marker of an integer", lit(Value("NULL"), T("INT")), "NULL", "<NULL>", "NULL", "NULL"},
      {"NULL marker of a date", lit(Value("NULL"), T("DATE")), "NULL", "<NULL>", "NULL", "NULL"},
      {"a value-less literal", lit(Value(), T("BIGINT")), "NULL", "<NULL>", "NULL", "NULL"},
      {"a VARCHAR holding NULL stays a string", lit(Value("NULL"), T("VARCHAR")), "'NULL'", "NULL",
       "'NULL'", "'NULL'"},
      {"null in lower case is no marker", lit(Value("null"), T("VARCHAR")), "'null'", "null",
       "'null'", "'null'"},
      {"doubled quotes read as one", lit(Value("it''s"), T("VARCHAR")), "'it''s'", "it's",
       "'it''s'", "'it\\'s'"},
      {"BIGINT is a bare number", lit(Value(5), T("BIGINT")), "5", "5", "5", "5"},
      {"INT is a cast", lit(Value(5), T("INT")), "CAST('5' AS INT)", "5", "CAST('5' AS INTEGER)",
       "5"},
      {"SMALLINT", lit(Value(-3), T("SMALLINT")), "CAST('-3' AS SMALLINT)", "-3",
       "CAST('-3' AS SMALLINT)", "-3"},
      {"DOUBLE", lit(Value(1.5), T("DOUBLE")), "CAST('1.5' AS DOUBLE)", "1.5",
       "CAST('1.5' AS DOUBLE)", "CAST('1.5' AS FLOAT64)"},
      {"FLOAT", lit(Value(0.25), T("FLOAT")), "CAST('0.25' AS REAL)", "0.25",
       "CAST('0.25' AS REAL)", "CAST('0.25' AS FLOAT64)"},
      {"NaN", lit(Value(nan), T("DOUBLE")), "CAST('nan' AS DOUBLE)", "nan", "CAST('NaN' AS DOUBLE)",
       "CAST('nan' AS FLOAT64)"},
      {"infinity", lit(Value(inf), T("DOUBLE")), "CAST('inf' AS DOUBLE)", "inf",
       "CAST('Infinity' AS DOUBLE)", "CAST('inf' AS FLOAT64)"},
      {"minus infinity", lit(Value(-inf), T("DOUBLE")), "CAST('-inf' AS DOUBLE)", "-inf",
       "CAST('-Infinity' AS DOUBLE)", "CAST('-inf' AS FLOAT64)"},
      {"DECIMAL is rounded to its scale", lit(Value("3.14159"), dm::decimal_type(10, 2)),
       "CAST(ROUND(3.14159, 2) AS DECIMAL(10, 2))", "3.14",
       "CAST(ROUND(3.14159, 2) AS DECIMAL(10, 2))", "ROUND(CAST('3.14159' AS NUMERIC), 2)"},
      {"BOOLEAN from text", lit(Value("True"), T("BOOLEAN")), "TRUE", "true", "TRUE", "TRUE"},
      {"BOOLEAN from other text", lit(Value("yes"), T("BOOLEAN")), "FALSE", "false", "FALSE",
       "FALSE"},
      {"BOOLEAN from a truth value", lit(Value(false), T("BOOLEAN")), "FALSE", "false", "FALSE",
       "FALSE"},
      {"DATE", lit(Value("2024-01-02"), T("DATE")), "CAST('2024-01-02' AS DATE)", "2024-01-02",
       "CAST('2024-01-02' AS DATE)", "CAST('2024-01-02' AS DATE)"},
      {"DATE from a date and time", lit(Value("2024-01-02 10:11:12"), T("DATE")),
       "CAST('2024-01-02' AS DATE)", "2024-01-02", "CAST('2024-01-02' AS DATE)",
       "CAST('2024-01-02' AS DATE)"},
      {"TIMESTAMP", lit(Value("2024-01-02 03:04:05"), dm::timestamp_type(false)),
       "CAST('2024-01-02 03:04:05' AS TIMESTAMP)", "2024-01-02 03:04:05",
       "CAST('2024-01-02 03:04:05' AS TIMESTAMP)", "CAST('2024-01-02 03:04:05' AS TIMESTAMP)"},
      {"TIMESTAMP with a time zone", lit(Value("2024-01-02 03:04:05+00"), dm::timestamp_type(true)),
       "CAST('2024-01-02 03:04:05+00' AS TIMESTAMPTZ)", "2024-01-02 03:04:05",
       "CAST('2024-01-02 03:04:05+00' AS TIMESTAMP WITH TIME ZONE)",
       "CAST('2024-01-02 03:04:05+00' AS TIMESTAMP)", "SELECT CAST({} AS TIMESTAMP)"},
      {"JSON", lit(Value("{\"a\": 1}"), T("JSON")), "JSON '{\"a\": 1}'", "{\"a\": 1}",
       "'{\"a\": 1}'", "PARSE_JSON('{\"a\": 1}', wide_number_mode => 'round')"},
      {"BINARY", lit(Value("4142"), T("BINARY")), "UNHEX('4142')", "AB", "X'4142'",
       "FROM_HEX('4142')"},
      {"a field reference", lit(Value("Amount"), T("FIELD")), "Amount", "41", "Amount", "Amount",
       kFields},
      {"a field reference that needs quotes", lit(Value("order total"), T("FIELD")),
       "\"order total\"", "7", "\"order total\"", "`order total`", kFields},
      {"a keyword", lit(Value("DAY"), T("KEYWORD")), "DAY", "2", "DAY", "DAY",
       "SELECT EXTRACT({} FROM DATE '2024-01-02')", "SELECT EXTRACT({} FROM d) FROM t"},
      {"a type", Expression::LiteralType(dm::decimal_type(12, 3)), "DECIMAL(12, 3)", "1.500",
       "DECIMAL(12, 3)", "NUMERIC(12, 3)", "SELECT CAST(1.5 AS {})", "SELECT CAST(x AS {}) FROM t"},
      {"a query", lit(Value("SELECT 1"), T("QUERY")), "'SELECT 1'", "SELECT 1", "'SELECT 1'",
       "'SELECT 1'"},
      {"a table name", lit(Value("db.t"), T("SQLTABLE")), "'db.t'", "db.t", "'db.t'", "'db.t'"},
  });
}

// DataFusion: the serving runtime's spellings, each text read back in the dialect.
TEST(SqlgLiterals, DataFusionTexts) {
  // The second field is named in upper case on purpose: the row case below expects 'b' in the
  // output, which shows that field names are lower-cased.
  const auto row_type = dm::row_type({{"a", T("INT")}, {"B", T("VARCHAR")}});
  // Has no value column, unlike the table for the other dialects: nothing is executed here, the
  // text is compared and parsed.
  struct DfCase {
    const char* what;
    ExprPtr literal;
    const char* expected;
  };
  // A row alternates names and values, and each value is lowered by its field's type: 1 as an INT
  // becomes a cast, while 1 and 2 as BIGINT array elements stay bare. An empty inner array still
  // prints as a call, MAKE_ARRAY(). The field reference is lower-cased before it is quoted.
  const DfCase cases[] = {
      {"BIGINT", lit(Value(5), T("BIGINT")), "5"},
      {"INT", lit(Value(5), T("INT")), "CAST('5' AS INT)"},
      {"DOUBLE", lit(Value(1.5), T("DOUBLE")), "CAST('1.5' AS DOUBLE)"},
      {"VARCHAR", lit(Value("it's"), T("VARCHAR")), "'it''s'"},
      {"BOOLEAN", lit(Value(true), T("BOOLEAN")), "TRUE"},
      {"DATE", lit(Value("2024-01-02"), T("DATE")), "CAST('2024-01-02' AS DATE)"},
      {"TIMESTAMP with a time zone", lit(Value("2024-01-02 03:04:05+00"), dm::timestamp_type(true)),
       "CAST('2024-01-02 03:04:05+00' AS TIMESTAMPTZ)"},
      {"JSON", lit(Value("{\"a\": 1}"), T("JSON")), "'{\"a\": 1}'"},
      {"array", lit(Value::list({Value(1), Value(2)}), dm::array_type(T("BIGINT"))),
       "MAKE_ARRAY(1, 2)"},
      {"nested array",
       lit(Value::list({Value::list({Value("x")}), Value::list({})}),
           dm::array_type(dm::array_type(T("VARCHAR")))),
       "MAKE_ARRAY(MAKE_ARRAY('x'), MAKE_ARRAY())"},
      {"row", lit(Value::list({Value(1), Value("x")}), row_type),
       "NAMED_STRUCT('a', CAST('1' AS INT), 'b', 'x')"},
      {"a field reference", lit(Value("Order Total"), T("FIELD")), "\"order total\""},
      {"a type", Expression::LiteralType(dm::array_type(T("VARCHAR"))), "ARRAY<VARCHAR>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = lowered(c.literal, LanguageEnum::DATAFUSION);
    EXPECT_EQ(text, c.expected);
    // A type cannot be selected by itself, so its row is wrapped in a CAST. The row is recognised
    // by its name, which means that renaming "a type" in the table would yield SELECT
    // ARRAY<VARCHAR> FROM t. The conversion to std::string makes the comparison look at characters
    // and not at pointers.
    const std::string query = std::string(c.what) == "a type"
                                  ? "SELECT CAST(x AS " + text + ") FROM t"
                                  : "SELECT " + text + " FROM t";
    EXPECT_NO_THROW(sqltree::parse_one(query, "datafusion")) << query;
  }
}

TEST(SqlgLiterals, TrinoReadsFloatTextsAsNumbers) {
  // A text that reads as a number is checked for NaN and the infinities; any other stays as is.
  EXPECT_EQ(lowered(lit(Value("nan"), T("DOUBLE")), LanguageEnum::TRINO), "CAST('NaN' AS DOUBLE)");
  // FLOAT goes through the same check as DOUBLE and differs in the target type, which is REAL on
  // Trino.
  EXPECT_EQ(lowered(lit(Value("-inf"), T("FLOAT")), LanguageEnum::TRINO),
            "CAST('-Infinity' AS REAL)");
  // Text that is no number is not refused by the lowering; it ends up in the cast unchanged.
  EXPECT_EQ(lowered(lit(Value("abc"), T("DOUBLE")), LanguageEnum::TRINO), "CAST('abc' AS DOUBLE)");
  // The trailing zero survives, so the number that was read serves the check and is not printed
  // back: 2.50 does not turn into 2.5.
  EXPECT_EQ(lowered(lit(Value("2.50"), T("DOUBLE")), LanguageEnum::TRINO),
            "CAST('2.50' AS DOUBLE)");
}

// Covers the composite literals, whose parts are lowered one by one with the type of their field
// or element. Field names appear in DataFusion's form but not in the ROW and STRUCT texts.
TEST(SqlgLiterals, ArraysAndRowsPerDialect) {
  auto row_type = dm::row_type({{"a", T("INT")}, {"B", T("VARCHAR")}});
  ExprPtr row = lit(Value::list({Value(1), Value("x")}), row_type);
  // The INT field is spelled as a lone INT literal would be in each dialect: a cast on DuckDB and
  // Trino, the bare number 1 on BigQuery.
  EXPECT_EQ(lowered(row, LanguageEnum::DUCKDB), "ROW(CAST('1' AS INT), 'x')");
  EXPECT_EQ(lowered(row, LanguageEnum::TRINO), "ROW(CAST('1' AS INTEGER), 'x')");
  EXPECT_EQ(lowered(row, LanguageEnum::BIGQUERY), "STRUCT(1, 'x')");
  // DataFusion: named_struct('a', 'x', 'b', 'y'), field names lower-cased.
  ExprPtr text_row = lit(Value::list({Value("x"), Value("y")}),
                         dm::row_type({{"a", T("VARCHAR")}, {"B", T("VARCHAR")}}));
  // Inspects the tree instead of the SQL because printing hides the function's spelling: the
  // generator writes NAMED_STRUCT in capitals, whereas the node holds named_struct.
  SqlglotNode df = _literal_to_exp(*text_row, LanguageEnum::DATAFUSION);
  // Fatal on a mismatch, since the checks below read the node as a call with a name and arguments.
  ASSERT_EQ(df->kind(), sqltree::Kind::Anonymous);
  EXPECT_EQ(df->text("this"), "named_struct");
  std::vector<std::string> args;
  for (const auto& a : df->expressions())
    args.push_back(a->text("this"));
  // Names and values alternate, so two fields give four arguments. The field declared as B arrives
  // as b.
  EXPECT_EQ(args, (std::vector<std::string>{"a", "x", "b", "y"}));
  // The cast to VARCHAR makes DuckDB return the whole row as one text that can be compared.
  EXPECT_EQ(duckdb().value("SELECT CAST(" + lowered(row, LanguageEnum::DUCKDB) + " AS VARCHAR)"),
            "(1, x)");
  expect_parses_back(lowered(row, LanguageEnum::TRINO), LanguageEnum::TRINO);
  expect_parses_back(lowered(row, LanguageEnum::BIGQUERY), LanguageEnum::BIGQUERY);
  // A row whose type has another number of fields than it has values.
  ExprPtr short_row = lit(Value::list({Value("x")}), text_row->get_type());
  // One value against the two fields of text_row's type. The mismatch is reported as an error, so
  // no field is silently dropped or left without a value.
  EXPECT_EQ(code_of([&] { _literal_to_exp(*short_row, LanguageEnum::DATAFUSION); }),
            "SQLG-ROW-FIELD-COUNT");

  // Arrays of arrays lower recursively, in every dialect; plain values take the element type.
  auto inner = dm::array_type(T("BIGINT"));
  // The type is peeled one level at a time: the outer elements are lowered as arrays of BIGINT and
  // their elements as BIGINT, hence bare numbers. The empty inner list checks that recursion with
  // nothing to lower still prints an empty array.
  ExprPtr nested =
      lit(Value::list({Value::list({Value(1), Value(2)}), Value::list({})}), dm::array_type(inner));
  EXPECT_EQ(lowered(nested, LanguageEnum::DUCKDB), "[[1, 2], []]");
  EXPECT_EQ(duckdb().value("SELECT " + lowered(nested, LanguageEnum::DUCKDB)), "[[1, 2], []]");
  EXPECT_EQ(lowered(nested, LanguageEnum::TRINO), "ARRAY[ARRAY[1, 2], ARRAY[]]");
  EXPECT_EQ(lowered(nested, LanguageEnum::BIGQUERY), "[[1, 2], []]");
  // The NULL marker works inside an array as well, because each element is lowered with the
  // element type. "NULL" as a DOUBLE becomes a real NULL and not a cast of the text.
  ExprPtr items = lit(Value::list({Value(1.5), Value("NULL")}), dm::array_type(T("DOUBLE")));
  EXPECT_EQ(lowered(items, LanguageEnum::DUCKDB), "[CAST('1.5' AS DOUBLE), NULL]");
  // Confirms on DuckDB that the cast element and the bare NULL fit into one list.
  EXPECT_EQ(duckdb().value("SELECT " + lowered(items, LanguageEnum::DUCKDB)), "[1.5, NULL]");
}

// Checks that a literal with no spelling in a dialect is refused with a UserException that names
// the dialect, and that literals outside the lowering's rules end in errors of their own codes.
TEST(SqlgLiterals, WhatADialectCannotSay) {
  // Hides the namespace-level Case inside this test; these rows hold an expected error in place of
  // expected texts.
  struct Case {
    ExprPtr literal;
    LanguageEnum language;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {lit(Value("0101"), T("BITSTRING")), LanguageEnum::TRINO, "BITSTRING-NOT-SUPPORTED-DIALECT",
       "BITSTRING literals are not available for SQL dialect TRINO."},
      {lit(Value("0101"), T("BITSTRING")), LanguageEnum::DATAFUSION,
       "BITSTRING-NOT-SUPPORTED-DIALECT",
       "BITSTRING literals are not available for SQL dialect DATAFUSION."},
      {lit(Value("4142"), T("BINARY")), LanguageEnum::DATAFUSION,
       "BINARY-LITERAL-NOT-SUPPORTED-DIALECT",
       "BINARY literals are not available for SQL dialect DATAFUSION."},
      {lit(Value("POINT(1 2)"), T("GEOM_POINT")), LanguageEnum::BIGQUERY,
       "GEOSPATIAL-LITERAL-NOT-SUPPORTED-DIALECT",
       "Geospatial literals are not available for SQL dialect BIGQUERY."},
      {lit(Value("POINT(1 2)"), T("GEOM_POINT")), LanguageEnum::DATAFUSION,
       "GEOSPATIAL-LITERAL-NOT-SUPPORTED-DIALECT",
       "Geospatial literals are not available for SQL dialect DATAFUSION."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Written out instead of using code_of because the message and the location are compared too.
    // Just UserException is caught, so an error of an unrelated type fails the test.
    try {
      _literal_to_exp(*c.literal, c.language);
      // Reached when nothing was thrown. Without it such a row would run no expectation and pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
      // The lowering raises the error without attaching a source location.
      EXPECT_FALSE(e.location);
    }
  }
  // A BITSTRING literal where the dialect has bit strings.
  const std::string bits = lowered(lit(Value("0101"), T("BITSTRING")), LanguageEnum::DUCKDB);
  EXPECT_EQ(bits, "CAST('0101' AS BIT)");
  // Cast to VARCHAR so that the bits come back as text; the leading zero has to survive, which
  // rules out a reading as a number.
  EXPECT_EQ(duckdb().value("SELECT CAST(" + bits + " AS VARCHAR)"), "0101");
  // Literals no rule covers are broken invariants.
  EXPECT_EQ(
      code_of([&] { _literal_to_exp(*lit(Value(1), dm::unknown_type()), LanguageEnum::DUCKDB); }),
      "LITERAL-NOT-SCALAR");
  // UNSPECIFIED is built as a scalar type, so it gets past the check that stops unknown_type()
  // above and fails later, with a different code.
  EXPECT_EQ(
      code_of([&] { _literal_to_exp(*lit(Value("x"), T("UNSPECIFIED")), LanguageEnum::DUCKDB); }),
      "LITERAL-NOT-IMPLEMENTED");
}

// The installed builders are shared state that outlives the test, so the current table is
// remembered first and put back at the end. In between, three situations are distinguished: no
// table at all, a table with a fitting entry, and a table that lacks the entry.
TEST(SqlgLiterals, GeospatialLiteralsGoThroughTheInstalledBuilders) {
  auto previous = installed_spatial_builders();
  // With no table installed a geospatial literal cannot be lowered even for a dialect that has
  // such literals; the error code differs from the one for a table with a missing entry.
  install_spatial_builders(nullptr);
  EXPECT_EQ(code_of([&] {
              _literal_to_exp(*lit(Value("POINT(1 2)"), T("GEOM_POINT")), LanguageEnum::DUCKDB);
            }),
            "SQLG-STAGE-NOT-AVAILABLE");
  // The table is keyed by lower-case function name and then by dialect name. GEOM_POINT is looked
  // up under st_geomfromtext and GEOG_POINT under st_geogfromtext, as the expectations below show.
  auto table = std::make_shared<SpatialBuilders>();
  (*table)["st_geomfromtext"]["duckdb"] = [](const sqltree::NodeList& a) {
    // A builder receives the argument nodes and returns the call that replaces the literal. The
    // expected SQL is in capitals because the generator upper-cases function names.
    return sqlg_func("ST_GeomFromText", a);
  };
  (*table)["st_geomfromtext"]["trino"] = [](const sqltree::NodeList& a) {
    return sqlg_func("ST_GeometryFromText", a);
  };
  (*table)["st_geogfromtext"]["trino"] = [](const sqltree::NodeList& a) {
    // A builder may return more than a renamed call: Trino makes a geography by wrapping the
    // parsed geometry in a conversion.
    return sqlg_func("to_spherical_geography", {sqlg_func("ST_GeometryFromText", a)});
  };
  install_spatial_builders(table);
  EXPECT_EQ(lowered(lit(Value("POINT(1 2)"), T("GEOM_POINT")), LanguageEnum::DUCKDB),
            "ST_GEOMFROMTEXT('POINT(1 2)')");
  EXPECT_EQ(lowered(lit(Value("POINT(1 2)"), T("GEOG_POINT")), LanguageEnum::TRINO),
            "TO_SPHERICAL_GEOGRAPHY(ST_GEOMETRYFROMTEXT('POINT(1 2)'))");
  // The table has a DuckDB entry for geometries but none for geographies. The lookup does not fall
  // back to the other function or to Trino's builder; it reports the gap.
  EXPECT_EQ(code_of([&] {
              _literal_to_exp(*lit(Value("POINT(1 2)"), T("GEOG_POINT")), LanguageEnum::DUCKDB);
            }),
            "SQLG-SPATIAL-BUILDER-MISSING");
  // Puts back what was installed before, so that tests running later in the same process do not
  // meet the builders made up here.
  install_spatial_builders(previous);
}

// Interval literals from their stored components.
ExprPtr interval(std::vector<std::int64_t> components) {
  // The components run from years, months, days, hours, minutes and seconds down to milliseconds,
  // microseconds and nanoseconds. Trailing ones may be left out and count as zero: {1, 2} is one
  // year and two months, and {} is the zero interval.
  return lit(Value(dm::serialize_interval(components)), T("INTERVAL"));
}

// Lowers each interval to the four spellings in use: DuckDB's single text, BigQuery's sum of
// one-unit intervals, Trino's qualified literal, and a list of units for other dialects, tested
// here through Postgres.
TEST(SqlgIntervals, FourFormsPerDialect) {
  struct Case {
    // Signed amounts, each of which may exceed its unit's usual range, such as 90 minutes or 75
    // seconds.
    std::vector<std::int64_t> components;
    const char* duckdb;
    const char* duckdb_value;
    const char* bigquery;
    const char* trino;
    // Lists each non-zero component with its own unit and sign. Fractions are not folded into the
    // seconds: 5 seconds and 500 milliseconds stay two entries, where the other three forms write
    // 5.5.
    const char* other;
  };
  // Trino's sums, traced: {1, -12, 3} has 12 - 12 = 0 months, so just the 3 days are printed; {0,
  // 0, 1, -2} is 24 - 2 = 22 hours, printed as 0 22:0:0.0; when all amounts are negative the sign
  // moves to the front, giving -0 1:30:5.5. BigQuery leaves out zero units but needs one term for
  // the zero interval, INTERVAL 0 SECOND. One nanosecond reads as 00:00:00 on DuckDB, whose
  // intervals stop at microseconds.
  const Case cases[] = {
      {{1, 2},
       "INTERVAL '1 years 2 months 0 days 0:0:0.0'",
       "1 year 2 months",
       "INTERVAL 1 YEAR + INTERVAL 2 MONTH",
       "INTERVAL '1-2' YEAR TO MONTH",
       "INTERVAL '1 YEARS 2 MONTHS'"},
      {{0, 0, 3, 4, 0, 5, 500},
       "INTERVAL '0 years 0 months 3 days 4:0:5.5'",
       "3 days 04:00:05.5",
       "INTERVAL 3 DAY + INTERVAL 4 HOUR + INTERVAL '5.5' SECOND",
       "INTERVAL '3 4:0:5.5' DAY TO SECOND",
       "INTERVAL '3 DAYS 4 HOURS 5 SECONDS 500 MILLISECONDS'"},
      {{},
       "INTERVAL '0 years 0 months 0 days 0:0:0.0'",
       "00:00:00",
       "INTERVAL 0 SECOND",
       "INTERVAL '0' DAY",
       "INTERVAL '0 SECOND'"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0},
       "INTERVAL '0 years 0 months 0 days 0:0:0.0'",
       "00:00:00",
       "INTERVAL 0 SECOND",
       "INTERVAL '0' DAY",
       "INTERVAL '0 SECOND'"},
      {{0, 0, -3},
       "INTERVAL '0 years 0 months -3 days 0:0:0.0'",
       "-3 days",
       "INTERVAL -3 DAY",
       "INTERVAL '-3 0:0:0.0' DAY TO SECOND",
       "INTERVAL '-3 DAYS'"},
      // Amounts of one kind that cancel out leave an interval of the other kind only.
      {{1, -12, 3},
       "INTERVAL '1 years -12 months 3 days 0:0:0.0'",
       "3 days",
       "INTERVAL 1 YEAR + INTERVAL -12 MONTH + INTERVAL 3 DAY",
       "INTERVAL '3 0:0:0.0' DAY TO SECOND",
       "INTERVAL '1 YEARS -12 MONTHS 3 DAYS'"},
      // DuckDB reads no exponent in the clock (it takes 0:0:1e-09 for one second) and no minute
      // or second outside [0, 60): those amounts are written with unit words.
      {{0, 0, 0, 0, 0, 0, 0, 0, 1},
       "INTERVAL '0 years 0 months 0 days 0 hours 0 minutes 0.000000001 seconds'",
       "00:00:00",
       // BigQuery and Trino read no exponent either.
       "INTERVAL '0.000000001' SECOND",
       "INTERVAL '0 0:0:0.000000001' DAY TO SECOND",
       "INTERVAL '1 NANOSECONDS'"},
      // No carrying between units; seconds in their shortest text.
      {{0, 0, 0, 0, 90},
       "INTERVAL '0 years 0 months 0 days 0 hours 90 minutes 0.0 seconds'",
       "01:30:00",
       "INTERVAL 90 MINUTE",
       "INTERVAL '0 0:90:0.0' DAY TO SECOND",
       "INTERVAL '90 MINUTES'"},
      {{0, 0, 0, 0, 0, 0, 1500},
       "INTERVAL '0 years 0 months 0 days 0:0:1.5'",
       "00:00:01.5",
       "INTERVAL '1.5' SECOND",
       "INTERVAL '0 0:0:1.5' DAY TO SECOND",
       "INTERVAL '1500 MILLISECONDS'"},
      {{0, 0, 0, 0, 0, 0, 0, 100},
       "INTERVAL '0 years 0 months 0 days 0:0:0.0001'",
       "00:00:00.0001",
       "INTERVAL '0.0001' SECOND",
       "INTERVAL '0 0:0:0.0001' DAY TO SECOND",
       "INTERVAL '100 MICROSECONDS'"},
      {{0, 0, 0, 0, 0, 30},
       "INTERVAL '0 years 0 months 0 days 0:0:30.0'",
       "00:00:30",
       "INTERVAL '30.0' SECOND",
       "INTERVAL '0 0:0:30.0' DAY TO SECOND",
       "INTERVAL '30 SECONDS'"},
      // Each component keeps its own sign, in the per-unit text too. Trino's literal has one sign
      // before its fields: amounts of both signs are summed.
      {{-1, -2},
       "INTERVAL '-1 years -2 months 0 days 0:0:0.0'",
       "-1 year -2 months",
       "INTERVAL -1 YEAR + INTERVAL -2 MONTH",
       "INTERVAL '-1-2' YEAR TO MONTH",
       "INTERVAL '-1 YEARS -2 MONTHS'"},
      {{0, 0, 1, -2},
       "INTERVAL '0 years 0 months 1 days -2:0:0.0'",
       "1 day -02:00:00",
       "INTERVAL 1 DAY + INTERVAL -2 HOUR",
       "INTERVAL '0 22:0:0.0' DAY TO SECOND",
       "INTERVAL '1 DAYS -2 HOURS'"},
      {{0, 0, 0, -1, -30, -5, -500},
       "INTERVAL '0 years 0 months 0 days -1 hours -30 minutes -5.5 seconds'",
       "-01:30:05.5",
       "INTERVAL -1 HOUR + INTERVAL -30 MINUTE + INTERVAL '-5.5' SECOND",
       "INTERVAL '-0 1:30:5.5' DAY TO SECOND",
       "INTERVAL '-1 HOURS -30 MINUTES -5 SECONDS -500 MILLISECONDS'"},
      {{0, 0, 0, 0, 0, 75},
       "INTERVAL '0 years 0 months 0 days 0 hours 0 minutes 75.0 seconds'",
       "00:01:15",
       "INTERVAL '75.0' SECOND",
       "INTERVAL '0 0:0:75.0' DAY TO SECOND",
       "INTERVAL '75 SECONDS'"},
  };
  for (const Case& c : cases) {
    // The rows have no names, so DuckDB's expected text identifies the failing one.
    SCOPED_TRACE(c.duckdb);
    const ExprPtr e = interval(c.components);
    const std::string duck = lowered(e, LanguageEnum::DUCKDB);
    EXPECT_EQ(duck, c.duckdb);
    // Evaluating the text catches spellings that DuckDB accepts but understands differently, which
    // a comparison of texts alone would miss.
    EXPECT_EQ(duckdb().value("SELECT " + duck), c.duckdb_value);
    EXPECT_EQ(lowered(e, LanguageEnum::BIGQUERY), c.bigquery);
    expect_parses_back(lowered(e, LanguageEnum::BIGQUERY), LanguageEnum::BIGQUERY);
    EXPECT_EQ(lowered(e, LanguageEnum::TRINO), c.trino);
    expect_parses_back(lowered(e, LanguageEnum::TRINO), LanguageEnum::TRINO);
    // Postgres stands for the dialects without a form of their own; the last check in the loop
    // ties DataFusion and SQLite to one shared node.
    EXPECT_EQ(lowered(e, LanguageEnum::POSTGRES), c.other);
    expect_parses_back(lowered(e, LanguageEnum::POSTGRES), LanguageEnum::POSTGRES);
    // DuckDB reads the per-unit text (but for nanoseconds) as the serving runtime does: it must
    // be the interval DuckDB's own form gives.
    if (std::string_view(c.other).find("NANOSECONDS") == std::string_view::npos) {
      // Both spellings must reach the same value: 5 SECONDS 500 MILLISECONDS and the clock's 5.5
      // each give 04:00:05.5 beside the 3 days.
      EXPECT_EQ(duckdb().value(std::string("SELECT ") + c.other), c.duckdb_value);
    }
    // The per-unit form is the same node whatever dialect takes it.
    EXPECT_TRUE(_interval_literal_to_exp(*e, LanguageEnum::DATAFUSION)
                    ->equals(*_interval_literal_to_exp(*e, LanguageEnum::SQLITE)));
  }
}

// Looks at the node structure behind the printed forms, at the split between Trino's two interval
// kinds, and at the upper limit on the number of components.
TEST(SqlgIntervals, SumAndQualifiedFormsAreTrees) {
  // BigQuery: numeric amounts, a string seconds amount, a left-deep sum.
  SqlglotNode sum =
      _interval_literal_to_exp(*interval({0, 0, 3, 4, 0, 5, 500}), LanguageEnum::BIGQUERY);
  // Fatal, because the lines below walk into the operands. The expected shape is Add(Add(3 DAY, 4
  // HOUR), '5.5' SECOND); the zero minutes contribute no term.
  ASSERT_EQ(sum->kind(), sqltree::Kind::Add);
  ASSERT_EQ(sum->this_()->kind(), sqltree::Kind::Add);
  // Follows the left operands down to the first interval and its amount, the number 3. The right
  // operand of the outer sum is the seconds interval, whose amount is a string.
  EXPECT_TRUE(sum->this_()->this_()->this_()->is_number());
  EXPECT_TRUE(sum->expression()->this_()->is_string());
  EXPECT_EQ(sum->expression()->text("unit"), "SECOND");
  // A single non-zero unit is one interval.
  EXPECT_EQ(_interval_literal_to_exp(*interval({0, 0, 2}), LanguageEnum::BIGQUERY)->kind(),
            sqltree::Kind::Interval);
  // Trino adds no interval of one kind to one of the other: a literal of both is refused, and
  // moves a timestamp one kind after the other, YEAR TO MONTH first.
  for (const std::vector<std::int64_t>& both :
       {std::vector<std::int64_t>{1, 2, 3}, {0, 1, 0, 0, 0, 0, 0, 0, 1}, {0, -1, 1}}) {
    // The three rows mix 14 months with 3 days, one month with a single nanosecond, and amounts of
    // opposite sign. Even the smallest remainder of the second kind makes the literal mixed.
    EXPECT_EQ(code_of([&] { _interval_literal_to_exp(*interval(both), LanguageEnum::TRINO); }),
              "INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT");
    // The predicate has to agree with the refusal above, so that a caller can ask first and choose
    // the shift instead of the plain literal.
    EXPECT_TRUE(is_trino_mixed_interval_literal(*interval(both)));
  }
  // Three components are non-zero, yet the months cancel out. The test for a mixed literal
  // therefore goes by the total of each kind, not by which components are set.
  EXPECT_FALSE(is_trino_mixed_interval_literal(*interval({1, -12, 3})));
  EXPECT_FALSE(is_trino_mixed_interval_literal(*interval({0, 0, 3})));
  const SqlglotNode moved =
      _trino_interval_literal_shift(sqltree::column("t"), *interval({1, 2, 3}), sqltree::Kind::Sub);
  // The given operation is applied to both parts, so a subtraction subtracts twice. The order
  // affects the result because month arithmetic clamps to the month's end: 31 March 2024 less one
  // month is 29 February, less three days 26 February, whereas taking the days first leads to 28
  // February.
  EXPECT_EQ(sqltree::generate(*moved, "trino"),
            "(t - INTERVAL '1-2' YEAR TO MONTH) - INTERVAL '3 0:0:0.0' DAY TO SECOND");
  // Ten components are too many.
  EXPECT_THROW(
      _interval_literal_to_exp(*lit(Value::list({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), T("INTERVAL")),
                               LanguageEnum::DUCKDB),
      value::ValueError);
}

namespace {

// A text compared on DuckDB with the same text bound as a parameter (so that no SQL spelling of
// ours takes part on the right side).
bool duckdb_text_equals(const std::string& sql_literal, const std::string& text) {
  // A null path opens an in-memory database, so each call starts empty and shares nothing with the
  // connection used by the other tests.
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  duckdb_open(nullptr, &db);
  duckdb_connect(db, &con);
  // The parentheses keep the literal together as the left operand of the comparison, and the query
  // yields a single boolean.
  const std::string sql = "SELECT (" + sql_literal + ") = $1";
  duckdb_prepared_statement prepared = nullptr;
  // Stays false on the failure paths, so the caller's expectation fails along with the reported
  // DuckDB error.
  bool equal = false;
  if (duckdb_prepare(con, sql.c_str(), &prepared) == DuckDBSuccess) {
    // Parameters are numbered from 1. The length is passed explicitly because a text may contain a
    // NUL character, at which a zero-terminated bind would end.
    duckdb_bind_varchar_length(prepared, 1, text.data(), text.size());
    duckdb_result result;
    if (duckdb_execute_prepared(prepared, &result) == DuckDBSuccess)
      equal = duckdb_value_boolean(&result, 0, 0);
    else
      ADD_FAILURE() << sql << ": " << duckdb_result_error(&result);
    // Needed after a failed execution too, since the result owns the error message. It comes after
    // the message has been read.
    duckdb_destroy_result(&result);
  } else {
    // The message belongs to the prepared statement, which is why the statement is destroyed
    // further down and not here; a failed prepare still has to be destroyed.
    ADD_FAILURE() << sql << ": " << duckdb_prepare_error(prepared);
  }
  // Released in the reverse order of creation: the statement depends on the connection, and the
  // connection on the database.
  duckdb_destroy_prepare(&prepared);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return equal;
}

} // namespace

// Odd texts as string literals and as column names: one statement that means exactly the text.
TEST(SqlgLiterals, OddTextsKeepTheirMeaning) {
  using namespace std::string_literals;
  // The texts hold quotes, backslashes, comment marks, statement ends, parameter marks, a keyword
  // and non-ASCII characters, each of which would change the statement if it were not quoted
  // properly. The last two need the s suffix: built from a plain char pointer, a std::string would
  // end at the NUL.
  const std::vector<std::string> texts = {"it's",
                                          "\"",
                                          "a\"\"b",
                                          "back\\slash",
                                          "ends with \\",
                                          "\\'",
                                          "line\nbreak",
                                          "-- comment",
                                          "x -- c\nSELECT 2",
                                          "/* block */",
                                          "*/",
                                          "'); DROP TABLE t; --",
                                          "é€😀",
                                          "`",
                                          "a`b``",
                                          "? :name $1",
                                          "select",
                                          "Mixed Case",
                                          "NUL\0inside"s,
                                          "\0"s};
  for (const std::string& text : texts) {
    SCOPED_TRACE(value::py_str_repr(text));
    // VARCHAR literals read '' as ': texts without one keep every character.
    const ExprPtr literal = lit(Value(text), T("VARCHAR"));
    // Runs for the texts with a NUL as well, so DuckDB's spelling has to carry that character
    // through.
    EXPECT_TRUE(duckdb_text_equals(lowered(literal, LanguageEnum::DUCKDB), text));
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
      if (text.find('\0') != std::string::npos) {
        // No other dialect's text can hold the character.
        EXPECT_EQ(code_of([&] { lowered(literal, language); }), "SQL-STRING-NUL-CHARACTER");
        // Moves on to the next dialect; the outer loop still holds the text.
        continue;
      }
      const std::string sql = lowered(literal, language);
      const auto tree = sqltree::parse_one("SELECT " + sql, sqlglot_dialect_name(language));
      // Compares the text the parser read, not the SQL, so each dialect may escape in its own way:
      // a quote is doubled on Trino and gets a backslash on BigQuery.
      EXPECT_EQ(tree->selects().at(0)->text("this"), text) << sql;
    }
    // Leaves the outer loop's round, so texts with a NUL are tested as strings but not as column
    // names.
    if (text.find('\0') != std::string::npos)
      continue;
    // A column named by the text.
    const std::string column = sql_of(col(text), LanguageEnum::DUCKDB);
    // The name is used twice, as the alias inside and as the reference outside. The 7 comes back
    // when DuckDB reads both as the same identifier and nothing in the text ends the quoting
    // early.
    EXPECT_EQ(duckdb().value("SELECT " + column + " FROM (SELECT 7 AS " + column + ")"), "7");
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
      const std::string sql = sql_of(col(text), language);
      const auto tree =
          sqltree::parse_one("SELECT " + sql + " FROM t", sqlglot_dialect_name(language));
      // The parsed column's name must equal the original text, with the dialect's quotes removed
      // and doubled ones undone, and with its case kept, as Mixed Case requires.
      EXPECT_EQ(tree->selects().at(0)->name(), text) << sql;
    }
  }
}

} // namespace
} // namespace tarnvale::translator::sqlg
