// Inline cell values as SQL literals, the array / row cell reader and the module's templates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "components/translator/rewrites/rewrite_external_table.h"
#include "datamodel/types/Type.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "value/json.h"

namespace tarnvale::translator {
namespace {

using datamodel::ArrayType;
using datamodel::RowField;
using datamodel::RowType;
using datamodel::ScalarType;
using value::Value;

TypePtr scalar(const std::string& name) {
  return std::make_shared<ScalarType>(name);
}
TypePtr array_of(TypePtr t) {
  return std::make_shared<ArrayType>(std::move(t));
}
// The order of the fields given here matters: the NAMED_STRUCT expectations below list them in
// that same order, whatever the order of keys in the cell.
TypePtr row_of(std::vector<RowField> fields) {
  return std::make_shared<RowType>(datamodel::RowFields(std::move(fields)));
}

// The reader's result in JSON text (floats as Python writes them), "None" for the null result.
std::string read(std::string_view text) {
  const Value v = _parse_slt_literal_text(text);
  // A string result is printed with JSON quotes, so the bare word None can't be mistaken for a
  // cell whose text is None.
  return v.is_none() ? "None" : value::json_dumps(v);
}

// Results are compared as JSON text, so the expected column also pins types and order: 7 is a
// number, "0x1F" stayed a string, and 1000.0 is a float where 1000 is an integer. A repeated key
// keeps its first position but takes the last value, so {a: 1, b: 2, a: 3} gives a = 3 ahead of b.
TEST(SltLiteralTextTest, ReadsJsonFirstThenTheLiteralNotation) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Which reader accepts a text changes its meaning. [NaN] passes as JSON and yields the number,
  // but in [inf, NaN] the bare inf is not JSON, so the literal notation reads both as strings.
  // There only commas separate items, hence [1 2] is the single string "1 2". Quotes keep a word
  // as text: 'NULL' is a string and NULL is null, and a bare timestamp with seconds has its T
  // replaced by a space while a quoted one keeps it. A backslash before a quote stays in the value
  // and stops that quote from closing the string.
  const Case cases[] = {
      // JSON alone decides when the text is JSON.
      {R"([1, 2.5, "x", null, true])", R"([1, 2.5, "x", null, true])"},
      {R"("[1, 2]")", R"("[1, 2]")"},
      {"[NaN]", "[NaN]"},
      {R"("a\"b")", R"("a\"b")"},
      // The literal notation.
      {"[1, 'two', NULL, TRUE, False]", R"([1, "two", null, true, false])"},
      {"{a: 1, 'b c': [x, y], d: {e: NULL}}", R"({"a": 1, "b c": ["x", "y"], "d": {"e": null}})"},
      {"{\"q\": 1}", R"({"q": 1})"},
      {"[ ]", "[]"},
      {"{ }", "{}"},
      {"['', [ ], { }]", R"(["", [], {}])"},
      {"[hello world, 2]", R"(["hello world", 2])"},
      {"[1 2]", R"(["1 2"])"},
      {"{a: 1 b: 2}", R"({"a": "1 b: 2"})"},
      {"hello, world", R"("hello, world")"},
      {"(1, 2)", "\"(1, 2)\""},
      {"['NULL', '42', '2024-01-02T03:04:05']", R"(["NULL", "42", "2024-01-02T03:04:05"])"},
      {R"(['a\'b'])", R"(["a\\'b"])"},
      {"[2024-01-02T03:04:05]", R"(["2024-01-02 03:04:05"])"},
      {"[2024-01-02T03:04]", R"(["2024-01-02T03:04"])"},
      {"[2024-01-02]", R"(["2024-01-02"])"},
      {"[1e3, 1.0, 007, +5, 1_000]", "[1000.0, 1.0, 7, 5, 1000]"},
      {"[0x1F]", R"(["0x1F"])"},
      {"[1e999]", "[Infinity]"},
      {"[inf, NaN]", R"(["inf", "NaN"])"},
      {"[123456789012345678901234567890]", "[123456789012345678901234567890]"},
      {"{a: 1, b: 2, a: 3}", R"({"a": 3, "b": 2})"},
      {"{'': 1}", R"({"": 1})"},
      {"{_x1: 1, \xc3\xa9t\xc3\xa9: 2}", "{\"_x1\": 1, \"\\u00e9t\\u00e9\": 2}"},
      // Unreadable text gives the null result.
      {"[1,,2]", "None"},
      {"[1,]", "None"},
      {"[,1]", "None"},
      {"{a: 1,}", "None"},
      {"{1: 2}", "None"},
      {"{a b: 1}", "None"},
      {"{a-b: 1}", "None"},
      {"{a: }", "None"},
      {"{a: 1, 2}", "None"},
      {"[1, 2] x", "None"},
      {"[1, [2, 3] 4]", "None"},
      {"", "None"},
      {"   ", "None"},
      {"NuLL", "None"},
      {"['abc", "None"},
      {"['abc\\'", "None"},
      {"[1, 2", "None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read(c.text), c.expected);
  }
}

TEST(SltLiteralTextTest, DeepNestingGivesTheNullResultInsteadOfFailing) {
  // The brackets balance, and shallow nesting such as ['', [ ], { }] reads normally, so depth
  // alone must produce the null result here. An exception escaping the reader would fail the test.
  EXPECT_EQ(read(std::string(5000, '[') + std::string(5000, ']')), "None");
}

TEST(InlineValuesTest, StringLiteralsEscapePerDialect) {
  struct Case {
    Value value;
    const char* duckdb;
    const char* bigquery;
  };
  // Mind the two levels of escaping: these are C++ strings, so the DuckDB form of x, newline, y
  // holds a real line break, while the BigQuery form holds a backslash followed by n. Values that
  // aren't strings are first turned into text and then quoted, lists and objects as JSON, so the
  // quote inside {"k": "it's"} is escaped after serialization. Only the null value comes out
  // without quotes.
  const Case cases[] = {
      {Value("O'Brien"), "'O''Brien'", "'O\\'Brien'"},
      {Value("a\\b"), "'a\\b'", "'a\\\\b'"},
      {Value("x\ny"), "'x\ny'", "'x\\ny'"},
      {Value("t\tr\r"), "'t\tr\r'", "'t\\tr\\r'"},
      {Value(true), "'true'", "'true'"},
      {Value(42), "'42'", "'42'"},
      {Value(1.0), "'1.0'", "'1.0'"},
      {Value(0.00001), "'1e-05'", "'1e-05'"},
      {value::json_loads(R"([1, "a"])"), R"('[1, "a"]')", R"('[1, "a"]')"},
      {value::json_loads(R"({"k": "it's"})"), R"('{"k": "it''s"}')", R"('{"k": "it\'s"}')"},
      {Value(), "NULL", "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.repr());
    EXPECT_EQ(_escape_sql_string(c.value, LanguageEnum::DUCKDB), c.duckdb);
    EXPECT_EQ(_escape_sql_string(c.value, LanguageEnum::TRINO), c.duckdb);
    // Leaving out the language must give the same literal as DuckDB, with quotes doubled and
    // backslashes untouched.
    EXPECT_EQ(_escape_sql_string(c.value), c.duckdb);
    EXPECT_EQ(_escape_sql_string(c.value, LanguageEnum::BIGQUERY), c.bigquery);
  }
  // Snowflake reads backslash escapes: a trailing backslash must not close the literal.
  EXPECT_EQ(_escape_sql_string(Value("a\\"), LanguageEnum::SNOWFLAKE), "'a\\\\'");
}

TEST(InlineValuesTest, TrinoIntervalCells) {
  struct Case {
    const char* cell;
    const char* sql;
  };
  // The literal has the shape 'days hours:minutes:seconds', and units are not carried upwards: 30
  // hours stays 30:0:0.0 and 90 minutes stays 0:90:0.0. Mixed signs are netted first, so -1 day
  // 02:00:00 is -24 h + 2 h = -22 h, written '-0 22:0:0.0'; the zero days must keep the minus sign
  // or the value would turn positive. Likewise 59.9996 seconds rounds to 60.0 without adding a
  // minute. A blank cell becomes a zero interval, and text that is no interval stays a quoted
  // string.
  const Case cases[] = {
      {"3 days", "INTERVAL '3 0:0:0.0' DAY TO SECOND"},
      {"1 day 2 hours", "INTERVAL '1 2:0:0.0' DAY TO SECOND"},
      {"1 day 30 hours", "INTERVAL '1 30:0:0.0' DAY TO SECOND"},
      {"P1DT2H", "INTERVAL '1 2:0:0.0' DAY TO SECOND"},
      {"2 days 01:02:03.5", "INTERVAL '2 1:2:3.5' DAY TO SECOND"},
      {"-1 day", "INTERVAL '-1 0:0:0.0' DAY TO SECOND"},
      // One sign before the fields: Trino refuses a field with a sign of its own.
      {"-90 minutes", "INTERVAL '-0 0:90:0.0' DAY TO SECOND"},
      {"-1 day 02:00:00", "INTERVAL '-0 22:0:0.0' DAY TO SECOND"},
      {"500 milliseconds", "INTERVAL '0 0:0:0.5' DAY TO SECOND"},
      {"1 days 00:00:59.9996", "INTERVAL '1 0:0:60.0' DAY TO SECOND"},
      {"", "INTERVAL '0' DAY"},
      {"  ", "INTERVAL '0' DAY"},
      {"abc", "'abc'"},
      {" null ", "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(_inline_source_value_to_sql(Value(c.cell), LanguageEnum::TRINO, scalar("INTERVAL")),
              c.sql);
  }
  // Trino adds no interval of one kind to one of the other: no interval column holds both; and
  // the column is cast to its INTERVAL, of days and times, which years and months alone are not.
  for (const char* both : {"1 year 1 day", "P1MT1S", "1 year 2 months", "14 months", "P1Y"}) {
    SCOPED_TRACE(both);
    // A try block rather than EXPECT_THROW, because both the error code and the message are
    // inspected. ADD_FAILURE records a missing exception without stopping, so the remaining cells
    // are still tried.
    try {
      _inline_source_value_to_sql(Value(both), LanguageEnum::TRINO, scalar("INTERVAL"));
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT");
      // The message has to contain the cell in its repr form, so that the user can tell which
      // value was refused.
      EXPECT_NE(e.message.find(Value(both).repr()), std::string::npos) << e.message;
    }
  }
}

TEST(InlineValuesTest, DayTimeIntervalPattern) {
  // The sign, the singular or plural unit, its letter case, the clock part and the fraction of a
  // second may all vary.
  for (const char* yes : {"3 days", "1 day 02:03:04", "-2 DAYS 00:00:01.5"})
    EXPECT_TRUE(std::regex_match(std::string(yes), _DUCKDB_INTERVAL_DAY_TIME())) << yes;
  // regex_match needs the whole text to fit, so the leading "3 days" is not enough when "4 hours"
  // follows: time is accepted only in clock form, and only after a day count.
  for (const char* no : {"3 days 4 hours", "02:03:04"})
    EXPECT_FALSE(std::regex_match(std::string(no), _DUCKDB_INTERVAL_DAY_TIME())) << no;
}

TEST(InlineValuesTest, CellsOfArrayAndRowColumnsPerDialect) {
  const TypePtr ints = array_of(scalar("BIGINT"));
  const TypePtr ab = row_of({RowField("a", scalar("BIGINT")), RowField("b", scalar("VARCHAR"))});
  // Type names are taken from the serializer instead of being spelled out, so the expectations
  // follow whatever DataFusion name a type is given.
  const std::string bigint_df = scalar("BIGINT")->serialize(LanguageEnum::DATAFUSION);
  const std::string varchar_df = scalar("VARCHAR")->serialize(LanguageEnum::DATAFUSION);
  struct Case {
    Value value;
    LanguageEnum language;
    TypePtr type;
    std::string sql;
  };
  // For Trino the cell stays a string: valid JSON passes unchanged, the literal notation is
  // rewritten as JSON ([a, b] becomes ["a", "b"]), and unreadable text is quoted as it came.
  // DataFusion gets constructor calls instead, with nulls cast to the element or field type. Row
  // keys match fields without regard to case, so "A" fills a; the unknown zz is dropped and the
  // absent b becomes a typed NULL. A cell that doesn't read as a list falls back to a quoted
  // string.
  const Case cases[] = {
      {Value("[1, 2]"), LanguageEnum::TRINO, ints, "'[1, 2]'"},
      {Value("[a, b]"), LanguageEnum::TRINO, ints, R"('["a", "b"]')"},
      {Value("[1, 2"), LanguageEnum::TRINO, ints, "'[1, 2'"},
      {Value("[1, 2]"), LanguageEnum::DATAFUSION, ints, "MAKE_ARRAY(1, 2)"},
      {Value("[]"), LanguageEnum::DATAFUSION, ints, "MAKE_ARRAY()"},
      {Value("[1, null]"), LanguageEnum::DATAFUSION, ints,
       "MAKE_ARRAY(1, CAST(NULL AS " + bigint_df + "))"},
      {Value("not a list ("), LanguageEnum::DATAFUSION, ints, "'not a list ('"},
      {Value(5), LanguageEnum::DATAFUSION, ints, "'5'"},
      {Value(), LanguageEnum::DATAFUSION, ints,
       "CAST(NULL AS " + ints->serialize(LanguageEnum::DATAFUSION) + ")"},
      {value::json_loads(R"({"A": 1, "zz": 3})"), LanguageEnum::DATAFUSION, ab,
       "NAMED_STRUCT('a', 1, 'b', CAST(NULL AS " + varchar_df + "))"},
      {Value("{a: true, b: 'x'}"), LanguageEnum::DATAFUSION, ab,
       "NAMED_STRUCT('a', true, 'b', 'x')"},
      {Value("[1, 2]"), LanguageEnum::DUCKDB, ints, "'[1, 2]'"},
      {Value("NULL"), LanguageEnum::DUCKDB, ints, "NULL"},
      {Value(""), LanguageEnum::DUCKDB, scalar("VARCHAR"), "''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.repr() + " " + std::string(shared::member_value(c.language)));
    EXPECT_EQ(_inline_source_value_to_sql(c.value, c.language, c.type), c.sql);
  }
  // The field type decides the literal: from the same input text, DATE keeps only the part before
  // the T, while TIMESTAMP keeps the text whole.
  const TypePtr dates = row_of({RowField("d", scalar("DATE")), RowField("t", scalar("TIMESTAMP"))});
  EXPECT_EQ(_datafusion_typed_literal(
                value::json_loads(R"({"d": "2024-01-15T10:00:00", "t": "2024-01-15T10:00:00"})"),
                dates, LanguageEnum::DATAFUSION),
            "NAMED_STRUCT('d', DATE '2024-01-15', 't', TIMESTAMP '2024-01-15T10:00:00')");
}

TEST(InlineValuesTest, ValuesClauseAndCastItems) {
  // The cells are already SQL literals. The clause inserts them as they are, which is why NULL
  // stays a keyword and '1' keeps its quotes until the select item casts it.
  const std::vector<std::vector<std::string>> rows = {{"'1'", "'a'"}, {"'2'", "NULL"}};
  const std::vector<std::string> cols = {"id", "name"};
  const std::vector<TypePtr> types = {scalar("BIGINT"), scalar("VARCHAR")};
  auto [from, items] =
      _inline_values_clause_and_select_items(rows, cols, types, LanguageEnum::DUCKDB);
  EXPECT_EQ(from, "(VALUES ('1', 'a'), ('2', NULL)) AS _source(id, name)");
  EXPECT_EQ(items, (std::vector<std::string>{"CAST(id AS BIGINT) AS id",
                                             "CAST(name AS VARCHAR) AS name"}));
  // For SQLite the alias is a plain t with no column list, so the select items must read column1,
  // column2 and so on, and bring the real names back through AS.
  auto [sqlite_from, sqlite_items] =
      _inline_values_clause_and_select_items(rows, cols, types, LanguageEnum::SQLITE);
  EXPECT_TRUE(sqlite_from.ends_with(") AS t")) << sqlite_from;
  ASSERT_EQ(sqlite_items.size(), 2u);
  EXPECT_TRUE(sqlite_items[0].starts_with("CAST(column1 AS ")) << sqlite_items[0];
  EXPECT_TRUE(sqlite_items[1].ends_with(" AS name")) << sqlite_items[1];

  // Trino cast items by column type.
  const TypePtr ts = scalar("TIMESTAMP");
  // A timestamp has its T swapped for a space before the cast. In an array that has to happen per
  // element, hence TRANSFORM; other arrays are parsed from the cell's JSON text in one go.
  EXPECT_TRUE(_trino_inline_cast_item("c", ts, "c").starts_with("CAST(REPLACE(c, 'T', ' ')"));
  EXPECT_TRUE(_trino_inline_cast_item("c", array_of(ts), "c").starts_with("TRANSFORM("));
  EXPECT_NE(_trino_inline_cast_item("c", array_of(ts), "c")
                .find("AS " + ts->serialize(LanguageEnum::TRINO) + ")) AS c"),
            std::string::npos);
  EXPECT_TRUE(_trino_inline_cast_item("c", array_of(scalar("BIGINT")), "c")
                  .starts_with("CAST(JSON_PARSE(c)"));
  // The first argument is the column read and the last one the output name, which may differ.
  EXPECT_EQ(_trino_inline_cast_item("c", scalar("BIGINT"), "d"), "CAST(c AS BIGINT) AS d");
}

TEST(InlineValuesTest, TemplatesJoinTheirLists) {
  auto list = [](std::vector<std::string> v) {
    return Value::list(Value::List(v.begin(), v.end()));
  };
  // Items are joined without any quoting, so callers must pass finished SQL fragments.
  EXPECT_EQ(
      TEMPLATE_VALUES_CLAUSE().render({{"rows", Value::list({list({"1", "2"}), list({"3", "4"})})},
                                       {"column_names", list({"a", "b"})}}),
      "(VALUES (1, 2), (3, 4)) AS _source(a, b)");
  // A single condition must come out without a stray AND.
  EXPECT_EQ(TEMPLATE_ON_CONDITION().render({{"conditions", list({"x"})}}), "x");
  EXPECT_EQ(TEMPLATE_ON_CONDITION().render({{"conditions", list({"x", "y", "z"})}}),
            "x AND y AND z");
  EXPECT_EQ(TEMPLATE_SELECT_QUERY().render({{"select_prefix", Value("SELECT")},
                                            {"select_items", list({"x", "y AS z"})},
                                            {"from_clause", Value("t")}}),
            "SELECT x, y AS z FROM t");
  EXPECT_EQ(_message_end("F", nullptr), ".");
}

} // namespace
} // namespace tarnvale::translator
