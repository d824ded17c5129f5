// Transpiled queries compute what the text they were read from computes: each case reads a query
// in one dialect and writes it in another, and where DuckDB is a side it runs there and gives the
// rows the source query means in its own dialect.
#include <gtest/gtest.h>

#include <string>

#include "duckdb_rows.h"
#include "sqltree/builders.h"
#include "sqltree/errors.h"
#include "sqltree/parser.h"

namespace sqltree {
namespace {

struct Case {
  const char* read;
  const char* in;
  const char* write;
  const char* out;  // the text written
  const char* rows; // what the query computes (checked on DuckDB on a DuckDB side; null: the
                    // query names tables that are not there)
};

void check(const Case& c, testing::DuckDb& db) {
  SCOPED_TRACE(std::string(c.read) + " -> " + c.write + ": " + c.in);
  NodePtr tree;
  try {
    tree = parse_one(c.in, c.read);
  } catch (const Error& e) {
    ADD_FAILURE() << e.what();
    return;
  }
  std::string out;
  try {
    out = tree->sql(c.write);
  } catch (const Error& e) {
    ADD_FAILURE() << e.what();
    return;
  }
  EXPECT_EQ(out, c.out);
  // The written text reads back in its dialect as the same text.
  EXPECT_EQ(parse_one(out, c.write)->sql(c.write), out);
  if (!c.rows)
    return;
  if (std::string(c.read) == "duckdb") {
    EXPECT_EQ(db.rows(c.in), c.rows) << "the source on DuckDB";
  }
  if (std::string(c.write) == "duckdb") {
    EXPECT_EQ(db.rows(out), c.rows) << "the written text on DuckDB";
  }
}

void check_all(std::initializer_list<Case> cases) {
  testing::DuckDb db;
  for (const auto& c : cases)
    check(c, db);
}

// Text that reads but has no faithful rendering in a dialect: a coded error naming the construct.
struct Refusal {
  const char* read;
  const char* in;
  const char* write;
  const char* names; // a part of the message
};

void check_refusals(std::initializer_list<Refusal> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.read) + " -> " + c.write + ": " + c.in);
    try {
      std::string out = parse_one(c.in, c.read)->sql(c.write);
      ADD_FAILURE() << "written as " << out;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), kErrUnsupported) << e.what();
      EXPECT_NE(e.message().find(c.names), std::string::npos) << e.message();
    }
  }
}

TEST(Semantics, CaretIsPowerInDuckdbAndXorInBigquery) {
  check_all({
      {"duckdb", "SELECT 2 ^ 3, 2 * 3 ^ 2, 2 ^ 3 ^ 2", "duckdb",
       "SELECT POWER(2, 3), 2 * POWER(3, 2), POWER(POWER(2, 3), 2)", "8.0 | 18.0 | 64.0"},
      {"duckdb", "SELECT 2 ^ 3, XOR(6, 3)", "bigquery", "SELECT POWER(2, 3), 6 ^ 3", "8.0 | 5"},
      {"bigquery", "SELECT 6 ^ 3, 2 ^ 3", "duckdb", "SELECT XOR(6, 3), XOR(2, 3)", "5 | 1"},
      {"postgres", "SELECT 2 ^ 3", "duckdb", "SELECT POWER(2, 3)", "8.0"},
      // postgres's caret binds tighter than a quotient and looser than a sign: operations around
      // and inside it are bracketed, and read back as the same powers
      {"duckdb",
       "SELECT POWER(8.0 / 2, 1.0 / 2), -POWER(2, 2), POWER(-2, 2), POWER(POWER(2, 3), 2), "
       "POWER(2, POWER(3, 2)) / 2",
       "postgres",
       "SELECT (8.0 / 2) ^ (1.0 / 2), -(2 ^ 2), (-2) ^ 2, (2 ^ 3) ^ 2, CAST((2 ^ (3 ^ 2)) AS "
       "DOUBLE PRECISION) / 2",
       "2.0 | -4.0 | 4.0 | 64.0 | 256.0"},
      {"postgres", "SELECT (8.0 / 2) ^ (1.0 / 2), -(2 ^ 2), (-2) ^ 2, 8.0 / 2 ^ 2", "duckdb",
       "SELECT POWER((8.0 / 2), (1.0 / 2)), -(POWER(2, 2)), POWER((-2), 2), 8.0 / POWER(2, 2)",
       "2.0 | -4.0 | 4.0 | 2.0"},
  });
}

// DuckDB and Postgres pass over NULL arguments of GREATEST and LEAST; Trino, BigQuery and the
// others give NULL for any NULL argument.
TEST(Semantics, GreatestKeepsItsNullRule) {
  check_all({
      {"duckdb", "SELECT GREATEST(1, NULL, 3), LEAST(NULL, 2)", "duckdb",
       "SELECT GREATEST(1, NULL, 3), LEAST(NULL, 2)", "3 | 2"},
      {"duckdb", "SELECT GREATEST(a, b) FROM t", "trino",
       "SELECT GREATEST(COALESCE(a, b), COALESCE(b, a)) FROM t", nullptr},
      {"duckdb", "SELECT LEAST(a, b, c) FROM t", "bigquery",
       "SELECT LEAST(COALESCE(a, b, c), COALESCE(b, a, c), COALESCE(c, a, b)) FROM t", nullptr},
      {"trino", "SELECT GREATEST(1, NULL, 3), LEAST(2, 1)", "duckdb",
       "SELECT CASE WHEN 1 IS NULL OR NULL IS NULL OR 3 IS NULL THEN NULL ELSE GREATEST(1, NULL, "
       "3) "
       "END, CASE WHEN 2 IS NULL OR 1 IS NULL THEN NULL ELSE LEAST(2, 1) END",
       "NULL | 1"},
      {"bigquery", "SELECT GREATEST(a, b) FROM t", "snowflake", "SELECT GREATEST(a, b) FROM t",
       nullptr},
      {"duckdb", "SELECT GREATEST(a) FROM t", "trino", "SELECT GREATEST(a) FROM t", nullptr},
  });
  // Built without a rule, the call is the dialect's own.
  EXPECT_EQ(func("GREATEST", {column("a"), column("b")})->sql("trino"), "GREATEST(a, b)");
  // The guarded forms compute the source dialect's answers on DuckDB.
  testing::DuckDb db;
  auto greatest = [](bool ignore) {
    return Node::make(
        Kind::Greatest,
        {{"this", column("a")}, {"expressions", NodeList{column("b")}}, {"ignore_nulls", ignore}});
  };
  auto over = [&](const NodePtr& call) {
    return db.rows("SELECT " + call->sql("duckdb") +
                   " FROM (VALUES (1, NULL), (NULL, NULL), (1, 2)) "
                   "AS t(a, b)");
  };
  EXPECT_EQ(over(greatest(true)), "1; NULL; 2");
  EXPECT_EQ(over(greatest(false)), "NULL; NULL; 2");
}

// DuckDB and Postgres replace the first match unless the options hold 'g'; Trino, BigQuery and
// Snowflake replace every match.
TEST(Semantics, RegexpReplaceKeepsHowManyMatchesItReplaces) {
  check_all({
      {"duckdb", "SELECT REGEXP_REPLACE('aXbX', 'X', '-')", "duckdb",
       "SELECT REGEXP_REPLACE('aXbX', 'X', '-')", "a-bX"},
      {"duckdb", "SELECT REGEXP_REPLACE('aXbX', 'X', '-', 'g')", "duckdb",
       "SELECT REGEXP_REPLACE('aXbX', 'X', '-', 'g')", "a-b-"},
      {"duckdb", "SELECT REGEXP_REPLACE('aXbx', 'x', '-', 'gi')", "duckdb",
       "SELECT REGEXP_REPLACE('aXbx', 'x', '-', 'ig')", "a-b-"},
      {"trino", "SELECT REGEXP_REPLACE('aXbX', 'X', '-')", "duckdb",
       "SELECT REGEXP_REPLACE('aXbX', 'X', '-', 'g')", "a-b-"},
      {"bigquery", "SELECT REGEXP_REPLACE(s, 'X', '-') FROM t", "postgres",
       "SELECT REGEXP_REPLACE(s, 'X', '-', 'g') FROM t", nullptr},
      {"duckdb", "SELECT REGEXP_REPLACE(s, 'X', '-', 'g') FROM t", "trino",
       "SELECT REGEXP_REPLACE(s, 'X', '-') FROM t", nullptr},
      {"duckdb", "SELECT REGEXP_REPLACE(s, 'X', '-') FROM t", "snowflake",
       "SELECT REGEXP_REPLACE(s, 'X', '-', 1, 1) FROM t", nullptr},
      {"duckdb", "SELECT REGEXP_REPLACE(s, 'X', '-', o) FROM t", "duckdb",
       "SELECT REGEXP_REPLACE(s, 'X', '-', o) FROM t", nullptr},
  });
  check_refusals({
      {"duckdb", "SELECT REGEXP_REPLACE(s, 'X', '-') FROM t", "trino", "first match only"},
      {"postgres", "SELECT REGEXP_REPLACE(s, 'X', '-', 'i') FROM t", "bigquery",
       "first match only"},
  });
}

TEST(Semantics, LogArgumentsFollowEachDialect) {
  check_all({
      // bigquery: LOG(x, base), and LOG(x) is the natural logarithm
      {"bigquery", "SELECT LOG(8, 2), LOG(100, 10), ROUND(LOG(EXP(2)), 6)", "duckdb",
       "SELECT LOG(2, 8), LOG(10, 100), ROUND(LN(EXP(2)), 6)", "3.0 | 2.0 | 2.0"},
      // duckdb: LOG(base, x), and LOG(x) is base 10
      {"duckdb", "SELECT LOG(2, 8), LOG(100)", "bigquery", "SELECT LOG(8, 2), LOG(100, 10)",
       "3.0 | 2.0"},
      {"duckdb", "SELECT LOG(2, 8), LOG(100)", "trino", "SELECT LOG2(8), LOG10(100)", "3.0 | 2.0"},
      {"duckdb", "SELECT LOG(100)", "duckdb", "SELECT LOG(10, 100)", "2.0"},
      {"trino", "SELECT LOG(2, 8)", "duckdb", "SELECT LOG(2, 8)", "3.0"},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

TEST(Semantics, HexDigitsKeepTheirCase) {
  check_all({
      {"bigquery", "SELECT TO_HEX(CAST('Z' AS BYTES))", "duckdb",
       "SELECT LOWER(HEX(CAST('Z' AS BLOB)))", "5a"},
      {"duckdb", "SELECT HEX('Z'), TO_HEX('Z'), HEX(255)", "bigquery",
       "SELECT UPPER(TO_HEX(CAST('Z' AS BYTES))), UPPER(TO_HEX(CAST('Z' AS BYTES))), "
       "UPPER(FORMAT('%x', 255))",
       "5A | 5A | FF"},
      {"duckdb", "SELECT LOWER(HEX('Z'))", "bigquery", "SELECT TO_HEX(CAST('Z' AS BYTES))", "5a"},
      {"bigquery", "SELECT TO_HEX(x)", "bigquery", "SELECT TO_HEX(x)", ""},
      {"trino", "SELECT TO_HEX(CAST('Z' AS VARBINARY))", "duckdb", "SELECT HEX(CAST('Z' AS BLOB))",
       "5A"},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// BigQuery's REGEXP_EXTRACT gives back the pattern's only group (or the whole match), DuckDB's
// and Trino's the group they are asked for (the whole match by default); DuckDB's gives '' where
// nothing matches, the others NULL.
TEST(Semantics, RegexpExtractKeepsItsGroupAndItsNoMatchValue) {
  check_all({
      {"bigquery",
       "SELECT REGEXP_EXTRACT('abc', 'a(b)c'), REGEXP_EXTRACT('abbc', 'b+'), "
       "REGEXP_EXTRACT('xyz', 'b')",
       "duckdb",
       "SELECT REGEXP_EXTRACT_ALL('abc', 'a(b)c', 1)[1], REGEXP_EXTRACT_ALL('abbc', 'b+')[1], "
       "REGEXP_EXTRACT_ALL('xyz', 'b')[1]",
       "b | bb | NULL"},
      {"duckdb",
       "SELECT REGEXP_EXTRACT('abc', 'a(b)(c)', 2), REGEXP_EXTRACT('abc', 'a(b)c'), "
       "REGEXP_EXTRACT('xyz', 'b'), REGEXP_EXTRACT(NULL, 'b')",
       "bigquery",
       "SELECT COALESCE(REGEXP_EXTRACT('abc', 'a(?:b)(c)'), IF('abc' IS NULL, NULL, '')), "
       "REGEXP_EXTRACT('abc', '(?:a(?:b)c)|$'), REGEXP_EXTRACT('xyz', '(?:b)|$'), "
       "REGEXP_EXTRACT(NULL, '(?:b)|$')",
       "c | abc |  | NULL"},
      {"duckdb",
       "SELECT REGEXP_EXTRACT(x, 'a(b)c', 1), REGEXP_EXTRACT(x, 'b') FROM (SELECT 'abc' AS x)",
       "trino",
       "SELECT COALESCE(REGEXP_EXTRACT(x, 'a(b)c', 1), IF(x IS NULL, NULL, '')), "
       "REGEXP_EXTRACT(x, '(?:b)|$') FROM (SELECT 'abc' AS x)",
       "b | b"},
      {"trino", "SELECT REGEXP_EXTRACT('abc', 'a(b)c', 1), REGEXP_EXTRACT('abc', 'x')", "duckdb",
       "SELECT REGEXP_EXTRACT_ALL('abc', 'a(b)c', 1)[1], REGEXP_EXTRACT_ALL('abc', 'x')[1]",
       "b | NULL"},
      {"duckdb", "SELECT REGEXP_EXTRACT('abc', 'a(b)c', 1)", "duckdb",
       "SELECT REGEXP_EXTRACT('abc', 'a(b)c', 1)", "b"},
      {"bigquery", "SELECT REGEXP_EXTRACT_ALL('abab', 'a(b)')", "duckdb",
       "SELECT REGEXP_EXTRACT_ALL('abab', 'a(b)', 1)", "[b, b]"},
      {"bigquery", "SELECT REGEXP_EXTRACT(x, r), REGEXP_EXTRACT(x, 'b', 2)", "bigquery",
       "SELECT REGEXP_EXTRACT(x, r), REGEXP_EXTRACT(x, 'b', 2)", ""},
  });
  check_refusals({
      {"bigquery", "SELECT REGEXP_EXTRACT(x, r)", "duckdb", "pattern known only when the query"},
      {"bigquery", "SELECT REGEXP_EXTRACT(x, 'a', 2)", "duckdb", "from a position"},
      {"duckdb", "SELECT REGEXP_EXTRACT(x || 'a', 'a(b)', 1)", "bigquery", "of an expression"},
      {"duckdb", "SELECT REGEXP_EXTRACT(x, 'a')", "postgres", "'' where nothing matches"},
      {"duckdb", "SELECT REGEXP_EXTRACT(x, p)", "bigquery", "not a literal"},
  });
  // BigQuery refuses a pattern of more than one group itself.
  EXPECT_THROW(parse_one("SELECT REGEXP_EXTRACT(x, '(a)(b)')", "bigquery"), SqlParseError);
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

TEST(Semantics, BytesLiteralsStayBytes) {
  check_all({
      {"bigquery", R"(SELECT TO_HEX(b'\x0a\xffZ'), b'ab' = CAST('ab' AS BYTES), rb'\x')", "duckdb",
       R"(SELECT LOWER(HEX(CAST('\x0A\xFFZ' AS BLOB))), CAST('ab' AS BLOB) = CAST('ab' AS BLOB), CAST('\x5Cx' AS BLOB))",
       R"(0aff5a | true | \x5Cx)"},
      {"duckdb", R"(SELECT '\x41\x0A'::BLOB, CAST('it''s' AS BLOB))", "bigquery",
       R"(SELECT b'A\x0A', b'it\x27s')", R"(A\x0A | it\x27s)"},
      {"duckdb", R"(SELECT '\x41\x0A'::BLOB)", "trino", "SELECT X'410A'", R"(A\x0A)"},
      {"duckdb", R"(SELECT '\x41\x0A'::BLOB)", "duckdb", R"(SELECT CAST('A\x0A' AS BLOB))",
       R"(A\x0A)"},
      {"trino", "SELECT X'410A'", "duckdb", "SELECT UNHEX('410A')", R"(A\x0A)"},
  });
}

// BigQuery's escapes inside strings stand for characters; control characters print as escapes.
TEST(Semantics, BigqueryStringEscapes) {
  check_all({
      {"bigquery", R"(SELECT 'a\x41\101\u00e9\U0001F600', "\"q\"", '''x'y''')", "duckdb",
       "SELECT 'aAAé😀', '\"q\"', 'x''y'", "aAAé😀 | \"q\" | x'y"},
      {"duckdb", "SELECT 'a' || CHR(10) || 'b', 'tab\there'", "bigquery",
       R"(SELECT 'a' || CHR(10) || 'b', 'tab\there')", "a\nb | tab\there"},
  });
  check_all({
      // adjacent literals concatenate, whatever their quotes
      {"bigquery", R"(SELECT 'a' "b" r'\d' """c""", b'x' b'\x00')", "duckdb",
       R"(SELECT 'ab\dc', CAST('x\x00' AS BLOB))", R"(ab\dc | x\x00)"},
  });
  EXPECT_EQ(parse_one("SELECT 'a\nb'", "duckdb")->sql("bigquery"), R"(SELECT 'a\nb')");
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

TEST(Semantics, UnionByNameIsKept) {
  check_all({
      {"duckdb", "SELECT 1 AS a, 2 AS b UNION ALL BY NAME SELECT 3 AS b, 4 AS a", "duckdb",
       "SELECT 1 AS a, 2 AS b UNION ALL BY NAME SELECT 3 AS b, 4 AS a", "1 | 2; 4 | 3"},
      {"duckdb", "SELECT 1 AS a, 2 AS b UNION BY NAME SELECT 2 AS b, 1 AS a", "snowflake",
       "SELECT 1 AS a, 2 AS b UNION BY NAME SELECT 2 AS b, 1 AS a", "1 | 2"},
  });
  check_refusals({
      {"duckdb", "SELECT 1 AS a UNION ALL BY NAME SELECT 2 AS a", "bigquery", "UNION ALL BY NAME"},
      {"duckdb", "SELECT 1 AS a UNION BY NAME SELECT 2 AS a", "trino", "UNION BY NAME"},
      {"duckdb", "SELECT 1 AS a UNION BY NAME SELECT 2 AS a", "postgres", "UNION BY NAME"},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

TEST(Semantics, HexIntegerLiteralsReadAsNumbersWhereTheDialectHasThem) {
  check_all({
      {"bigquery", "SELECT 0xA, 0xff + 1, 0x7FFFFFFFFFFFFFFF", "duckdb",
       "SELECT 10, 255 + 1, 9223372036854775807", "10 | 256 | 9223372036854775807"},
      {"trino", "SELECT 0b101, 0o17, 0X1F, 0x1_0", "duckdb", "SELECT 5, 15, 31, 16",
       "5 | 15 | 31 | 16"},
      // duckdb reads 0xA as the number 0 named xA
      {"duckdb", "SELECT 0xA", "bigquery", "SELECT 0 AS xA", "0"},
  });
  EXPECT_THROW(parse_one("SELECT 0x1G", "bigquery"), SqlParseError);
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// A qualified interval's sign is the whole interval's, its fields are not carried, and its
// milliseconds count every field: DuckDB refuses the qualifiers and reads a sign per unit.
TEST(Semantics, QualifiedIntervalsKeepTheirSignAndFields) {
  check_all({
      {"trino",
       "SELECT INTERVAL '-1 2:03:04.5' DAY TO SECOND, INTERVAL '1 30:0:0' DAY TO SECOND, "
       "INTERVAL '-1-14' YEAR TO MONTH, INTERVAL '2:30' HOUR TO MINUTE",
       "duckdb",
       "SELECT INTERVAL '-1 days -2 hours -03 minutes -04.5 seconds', INTERVAL '1 days 30 hours 0 "
       "minutes 0 seconds', INTERVAL '-1 years -14 months', INTERVAL '2 hours 30 minutes'",
       "-1 day -02:03:04.5 | 1 day 30:00:00 | -2 years -2 months | 02:30:00"},
      {"trino",
       "SELECT TO_MILLISECONDS(INTERVAL '-1 2:0:0.5' DAY TO SECOND), TO_MILLISECONDS(CAST(NULL AS "
       "INTERVAL DAY TO SECOND))",
       "duckdb",
       "SELECT (EPOCH_US(INTERVAL '-1 days -2 hours -0 minutes -0.5 seconds') // 1000), "
       "(EPOCH_US(CAST(NULL AS INTERVAL DAY TO SECOND)) // 1000)",
       "-93600500 | NULL"},
  });
}

// Trino's DATE_ADD(unit, n, t) with the unit's name read from a column: DuckDB adds n of the
// unit it names, in any case (a month from the 31st is the month's last day), a NULL name or count
// gives NULL and a name that is no unit stops the query, as on Trino; written for Trino, the call
// stays as it was read.
TEST(Semantics, TrinoDateAddOfAUnitReadFromAColumn) {
  testing::DuckDb db;
  const std::string from =
      " FROM (VALUES (TIMESTAMP '2024-01-31 10:00:00', 'MONTH', 1), (TIMESTAMP '2024-01-31 "
      "10:00:00', 'Day', -2), (TIMESTAMP '2024-01-31 10:00:00', NULL, 1), (TIMESTAMP '2024-01-31 "
      "10:00:00', 'quarter', NULL), (TIMESTAMP '2024-01-31 10:00:00', 'millisecond', 5), (NULL, "
      "'hour', 3)) AS t(a, \"u\", n)";
  for (const char* call : {"DATE_ADD(\"u\", n, a)", "DATE_ADD(t.\"u\", n, a)"}) {
    SCOPED_TRACE(call);
    const std::string in = std::string("SELECT ") + call + from;
    const std::string out = parse_one(in, "trino")->sql("duckdb");
    EXPECT_EQ(parse_one(out, "duckdb")->sql("duckdb"), out);
    EXPECT_EQ(db.rows(out), "2024-02-29 10:00:00; 2024-01-29 10:00:00; NULL; NULL; 2024-01-31 "
                            "10:00:00.005; NULL")
        << out;
    EXPECT_EQ(parse_one(in, "trino")->sql("trino").find(std::string("SELECT ") + call), 0u);
  }
  const std::string wrong = parse_one("SELECT DATE_ADD(\"u\", 1, TIMESTAMP '2024-01-31 "
                                      "10:00:00') FROM (VALUES ('days')) AS t(\"u\")",
                                      "trino")
                                ->sql("duckdb");
  EXPECT_NE(db.rows(wrong).find("ERROR: Invalid Input Error: DATE_ADD: the unit is not one of"),
            std::string::npos)
      << wrong;
}

// A quarter is three months, whatever the month lengths; a week is seven days.
TEST(Semantics, IntervalUnitsKeepTheirLength) {
  check_all({
      {"duckdb",
       "SELECT DATE '2024-01-31' + INTERVAL '1 quarter', DATE '2024-01-01' + INTERVAL 2 WEEK",
       "duckdb",
       "SELECT CAST('2024-01-31' AS DATE) + INTERVAL '1' QUARTER, CAST('2024-01-01' AS DATE) + "
       "INTERVAL '2' WEEK",
       "2024-04-30 00:00:00 | 2024-01-15 00:00:00"},
      {"duckdb", "SELECT INTERVAL '1 quarter', INTERVAL (x) WEEK FROM (SELECT 2 AS x)", "trino",
       "SELECT INTERVAL '3' MONTH, (x * INTERVAL '7' DAY) FROM (SELECT 2 AS x)",
       "3 months | 14 days"},
      {"duckdb", "SELECT INTERVAL '2' QUARTERS", "postgres", "SELECT INTERVAL '6 MONTH'",
       "6 months"},
      {"bigquery", "SELECT DATE_ADD(DATE '2024-01-31', INTERVAL 1 QUARTER)", "duckdb",
       "SELECT CAST(CAST('2024-01-31' AS DATE) + INTERVAL '1' QUARTER AS DATE)", "2024-04-30"},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// Four days around the first Sunday and Monday of 2024 (a Saturday, a Sunday, a Monday and a
// Wednesday), as each dialect writes them.
constexpr const char* kDaysIn =
    "(SELECT DATE '2024-01-06' AS d UNION ALL SELECT DATE '2024-01-07' UNION ALL SELECT DATE "
    "'2024-01-08' UNION ALL SELECT DATE '2024-01-10')";
constexpr const char* kDaysOut =
    "(SELECT CAST('2024-01-06' AS DATE) AS d UNION ALL SELECT CAST('2024-01-07' AS DATE) UNION "
    "ALL SELECT CAST('2024-01-08' AS DATE) UNION ALL SELECT CAST('2024-01-10' AS DATE))";

std::string days(const std::string& head, const char* from, const std::string& tail) {
  return head + " FROM " + from + tail;
}

// BigQuery's WEEK starts on Sunday, its ISOWEEK and the other dialects' week on Monday, and
// WEEK(<day>) on that day; in a difference BigQuery counts the week starts crossed, DuckDB whole
// weeks; day-of-week numbers start at 1 on Sunday (BigQuery), 0 on Sunday (DuckDB) or 1 on Monday
// (Trino, DuckDB's isodow).
TEST(Semantics, WeeksStartWhereEachDialectStartsThem) {
  const std::string bq_trunc = "SELECT DATE_TRUNC(d, WEEK), DATE_TRUNC(d, ISOWEEK), "
                               "DATE_TRUNC(d, WEEK(WEDNESDAY))";
  const std::string dd_trunc =
      "SELECT CAST((DATE_TRUNC('WEEK', d - INTERVAL '6' DAY) + INTERVAL '6' DAY) AS DATE), "
      "DATE_TRUNC('WEEK', d), CAST((DATE_TRUNC('WEEK', d - INTERVAL '2' DAY) + INTERVAL '2' DAY) "
      "AS DATE)";
  const std::string bq_extract = "SELECT EXTRACT(WEEK FROM d), EXTRACT(ISOWEEK FROM d), "
                                 "EXTRACT(WEEK(MONDAY) FROM d), EXTRACT(DAYOFWEEK FROM d)";
  const std::string dd_extract = "SELECT CAST(STRFTIME(d, '%U') AS BIGINT), EXTRACT(WEEK FROM d), "
                                 "CAST(STRFTIME(d, '%W') AS BIGINT), (EXTRACT(DOW FROM d) + 1)";
  const std::string bq_diff = "SELECT DATE_DIFF(d, DATE '2024-01-06', WEEK), "
                              "DATE_DIFF(d, DATE '2024-01-06', ISOWEEK)";
  const std::string dd_diff =
      "SELECT (DATE_DIFF('DAY', DATE_TRUNC('WEEK', CAST('2024-01-06' AS DATE) - INTERVAL '6' "
      "DAY), DATE_TRUNC('WEEK', d - INTERVAL '6' DAY)) // 7), (DATE_DIFF('DAY', "
      "DATE_TRUNC('WEEK', CAST('2024-01-06' AS DATE)), DATE_TRUNC('WEEK', d)) // 7)";
  const std::string dd_in = "SELECT DATE_TRUNC('week', d), EXTRACT(week FROM d), EXTRACT(dow FROM "
                            "d), date_diff('week', DATE '2024-01-01', d), isodow(d)";
  const std::string bq_out =
      "SELECT DATE_TRUNC(d, ISOWEEK), EXTRACT(ISOWEEK FROM d), (EXTRACT(DAYOFWEEK FROM d) - 1), "
      "DIV(DATE_DIFF(d, CAST('2024-01-01' AS DATE), DAY), 7), (MOD(EXTRACT(DAYOFWEEK FROM d) + 5, "
      "7) + 1)";
  const std::string in_order = " ORDER BY d", dd_order = " ORDER BY d NULLS FIRST",
                    bq_order = " ORDER BY d NULLS LAST";
  std::string t[] = {
      days(bq_trunc, kDaysIn, in_order),
      days(dd_trunc, kDaysOut, dd_order),
      days(bq_extract, kDaysIn, in_order),
      days(dd_extract, kDaysOut, dd_order),
      days(bq_diff, kDaysIn, in_order),
      days(dd_diff, kDaysOut, dd_order),
      days(dd_in, kDaysIn, in_order),
      days(bq_out, kDaysOut, bq_order),
      days("SELECT dayofweek(d), isodow(d)", kDaysIn, in_order),
      days("SELECT MOD(DAY_OF_WEEK(d), 7), DAY_OF_WEEK(d)", kDaysOut, in_order),
      days("SELECT day_of_week(d), EXTRACT(DOW FROM d)", kDaysIn, in_order),
      days("SELECT EXTRACT(ISODOW FROM d), EXTRACT(ISODOW FROM d)", kDaysOut, in_order),
      days("SELECT YEAR_OF_WEEK(d), EXTRACT(YOW FROM d), EXTRACT(DAY_OF_YEAR FROM d), "
           "EXTRACT(DAY_OF_MONTH FROM d)",
           kDaysIn, in_order),
      days("SELECT EXTRACT(ISOYEAR FROM d), EXTRACT(ISOYEAR FROM d), EXTRACT(DOY FROM d), "
           "EXTRACT(DAY FROM d)",
           kDaysOut, in_order),
      days("SELECT EXTRACT(isoyear FROM d)", kDaysIn, in_order),
      days("SELECT YEAR_OF_WEEK(d)", kDaysOut, in_order)};
  testing::DuckDb db;
  for (const Case& c : std::initializer_list<Case>{
           {"bigquery", t[0].c_str(), "duckdb", t[1].c_str(),
            "2023-12-31 | 2024-01-01 | 2024-01-03; 2024-01-07 | 2024-01-01 | 2024-01-03; "
            "2024-01-07 | 2024-01-08 | 2024-01-03; 2024-01-07 | 2024-01-08 | 2024-01-10"},
           {"bigquery", t[2].c_str(), "duckdb", t[3].c_str(),
            "0 | 1 | 1 | 7; 1 | 1 | 1 | 1; 1 | 2 | 2 | 2; 1 | 2 | 2 | 4"},
           {"bigquery", t[4].c_str(), "duckdb", t[5].c_str(), "0 | 0; 1 | 0; 1 | 1; 1 | 1"},
           {"duckdb", t[6].c_str(), "bigquery", t[7].c_str(),
            "2024-01-01 | 1 | 6 | 0 | 6; 2024-01-01 | 1 | 0 | 0 | 7; 2024-01-08 | 2 | 1 | 1 | 1; "
            "2024-01-08 | 2 | 3 | 1 | 3"},
           {"duckdb", t[8].c_str(), "trino", t[9].c_str(), "6 | 6; 0 | 7; 1 | 1; 3 | 3"},
           {"trino", t[10].c_str(), "duckdb", t[11].c_str(), "6 | 6; 7 | 7; 1 | 1; 3 | 3"},
           // the year of the ISO week, which Trino's EXTRACT has no ISOYEAR for
           {"trino", t[12].c_str(), "duckdb", t[13].c_str(),
            "2024 | 2024 | 6 | 6; 2024 | 2024 | 7 | 7; 2024 | 2024 | 8 | 8; 2024 | 2024 | 10 | 10"},
           {"duckdb", t[14].c_str(), "trino", t[15].c_str(), "2024; 2024; 2024; 2024"},
           // an instant cut to the day in a time zone, and to the hour in UTC
           {"bigquery",
            "SELECT TIMESTAMP_TRUNC(TIMESTAMP '2024-01-01 03:00:00+00', DAY, "
            "'America/New_York'), TIMESTAMP_TRUNC(TIMESTAMP '2024-01-01 03:30:00+00', HOUR)",
            "duckdb",
            "SELECT DATE_TRUNC('DAY', CAST('2024-01-01 03:00:00+00' AS TIMESTAMPTZ) AT TIME ZONE "
            "'America/New_York') AT TIME ZONE 'America/New_York', DATE_TRUNC('HOUR', "
            "CAST('2024-01-01 03:30:00+00' AS TIMESTAMPTZ) AT TIME ZONE 'UTC') AT TIME ZONE 'UTC'",
            "2023-12-31 05:00:00+00 | 2024-01-01 03:00:00+00"},
           {"bigquery",
            "SELECT DATE_TRUNC(d, WEEK(MONDAY)), TIMESTAMP_TRUNC(ts, DAY, 'UTC'), "
            "EXTRACT(WEEK(FRIDAY) "
            "FROM d), DATE_DIFF(a, b, WEEK(SUNDAY))",
            "bigquery",
            "SELECT DATE_TRUNC(d, ISOWEEK), TIMESTAMP_TRUNC(ts, DAY, 'UTC'), EXTRACT(WEEK(FRIDAY) "
            "FROM d), DATE_DIFF(a, b, WEEK)",
            ""},
       })
    check(c, db);
  check_refusals({
      {"bigquery", "SELECT DATE_TRUNC(d, WEEK)", "trino", "WEEK(SUNDAY)"},
      {"bigquery", "SELECT EXTRACT(WEEK(FRIDAY) FROM d)", "duckdb", "WEEK(FRIDAY)"},
      {"bigquery", "SELECT TIMESTAMP_TRUNC(ts, DAY, z || '')", "duckdb", "time zone"},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// Set-returning UNNEST: BigQuery names the elements by the alias and counts offsets from 0, DuckDB
// names the table by the alias and its columns in parentheses, and counts ordinality from 1.
TEST(Semantics, UnnestKeepsItsRowsAndNames) {
  check_all({
      {"bigquery", "SELECT x, off FROM UNNEST([5, 6]) AS x WITH OFFSET AS off ORDER BY off",
       "duckdb",
       "SELECT x, off FROM (SELECT x, off - 1 AS off FROM UNNEST([5, 6]) WITH ORDINALITY AS "
       "_unnest(x, off)) AS x ORDER BY off NULLS FIRST",
       "5 | 0; 6 | 1"},
      {"duckdb", "SELECT x, o FROM UNNEST([5, 6]) WITH ORDINALITY AS u(x, o) ORDER BY o",
       "bigquery",
       "SELECT x, o FROM (SELECT x, o + 1 AS o FROM UNNEST([5, 6]) AS x WITH OFFSET AS o) AS u "
       "ORDER BY o NULLS LAST",
       "5 | 1; 6 | 2"},
      {"bigquery", "SELECT x FROM UNNEST([1, 2]) AS x", "duckdb",
       "SELECT x FROM UNNEST([1, 2]) AS x(x)", "1; 2"},
      {"duckdb", "SELECT x FROM UNNEST([1, 2]) AS t(x)", "bigquery",
       "SELECT x FROM UNNEST([1, 2]) AS x", "1; 2"},
      // BigQuery knows the element by its own name only: a qualifier naming the range variable
      // goes, unless a nearer query has a source of that name.
      {"duckdb",
       "SELECT t.x, (SELECT MAX(t.x) FROM (SELECT 5 AS x) AS t) FROM UNNEST([1, 2]) AS t(x)",
       "bigquery", "SELECT x, (SELECT MAX(t.x) FROM (SELECT 5 AS x) AS t) FROM UNNEST([1, 2]) AS x",
       "1 | 5; 2 | 5"},
      // arrays of structs: the alias is the struct, its fields by name
      {"bigquery",
       "SELECT s.a FROM (SELECT [STRUCT(1 AS a, 2 AS b), STRUCT(3 AS a, 4 AS b)] AS arr) AS t, "
       "UNNEST(t.arr) AS s ORDER BY s.a",
       "duckdb",
       "SELECT s.a FROM (SELECT [{'a': 1, 'b': 2}, {'a': 3, 'b': 4}] AS arr) AS t CROSS JOIN "
       "UNNEST(t.arr) AS s(s) ORDER BY s.a NULLS FIRST",
       "1; 3"},
      // without an alias, an array of structs gives one column per field; a field's own list
      // or struct stays one value
      {"bigquery",
       "SELECT * FROM UNNEST([STRUCT(1 AS a, 'x' AS b), STRUCT(3 AS a, NULL AS b)]) ORDER BY a",
       "duckdb",
       "SELECT * FROM (SELECT UNNEST([{'a': 1, 'b': 'x'}, {'a': 3, 'b': NULL}], max_depth := 2)) "
       "ORDER BY a NULLS FIRST",
       "1 | x; 3 | NULL"},
      {"bigquery",
       "SELECT a, b FROM UNNEST([STRUCT(1 AS a, [1, 2] AS b), STRUCT(2 AS a, [] AS b)]) ORDER BY a",
       "duckdb",
       "SELECT a, b FROM (SELECT UNNEST([{'a': 1, 'b': [1, 2]}, {'a': 2, 'b': []}], max_depth := "
       "2)) ORDER BY a NULLS FIRST",
       "1 | [1, 2]; 2 | []"},
      {"bigquery",
       "SELECT COUNT(*), MAX(k) FROM UNNEST(ARRAY<STRUCT<k INT64, v STRING>>[(1, 'x'), (2, 'y')])",
       "duckdb",
       "SELECT COUNT(*), MAX(k) FROM (SELECT UNNEST(CAST([(1, 'x'), (2, 'y')] AS STRUCT(k BIGINT, "
       "v TEXT)[]), max_depth := 2))",
       "2 | 2"},
      // Trino spreads the fields of rows also under an alias, whose columns rename them in order
      {"trino",
       "SELECT a, b FROM UNNEST(CAST(ARRAY[ROW(1, 'x'), ROW(3, NULL)] AS ARRAY(ROW(k BIGINT, v "
       "VARCHAR)))) AS t(a, b) ORDER BY a",
       "duckdb",
       "SELECT a, b FROM (SELECT UNNEST(CAST([ROW(1, 'x'), ROW(3, NULL)] AS STRUCT(k BIGINT, v "
       "TEXT)[]), max_depth := 2)) AS t(a, b) ORDER BY a",
       "1 | x; 3 | NULL"},
      {"trino",
       "SELECT COUNT(*), MAX(k) FROM UNNEST(CAST(ARRAY[ROW(1, 'x'), ROW(2, 'y')] AS ARRAY(ROW(k "
       "BIGINT, v VARCHAR))))",
       "duckdb",
       "SELECT COUNT(*), MAX(k) FROM (SELECT UNNEST(CAST([ROW(1, 'x'), ROW(2, 'y')] AS STRUCT(k "
       "BIGINT, v TEXT)[]), max_depth := 2))",
       "2 | 2"},
      // a path into an earlier source is the UNNEST of that array
      {"bigquery", "SELECT x FROM (SELECT [1, 2] AS arr) AS t, t.arr AS x ORDER BY x", "duckdb",
       "SELECT x FROM (SELECT [1, 2] AS arr) AS t CROSS JOIN UNNEST(t.arr) AS x(x) ORDER BY x "
       "NULLS FIRST",
       "1; 2"},
      {"bigquery", "SELECT x FROM t, t.arr AS x JOIN d.u ON TRUE", "bigquery",
       "SELECT x FROM t CROSS JOIN UNNEST(t.arr) AS x JOIN d.u ON TRUE", ""},
      // membership, NULLs counted as IN counts them
      {"bigquery", "SELECT 1 IN UNNEST([1, NULL]), 2 IN UNNEST([1, NULL]), 2 IN UNNEST([1, 2])",
       "duckdb",
       "SELECT 1 IN (SELECT UNNEST([1, NULL])), 2 IN (SELECT UNNEST([1, NULL])), 2 IN (SELECT "
       "UNNEST([1, 2]))",
       "true | NULL | true"},
      {"bigquery", "SELECT 2 IN UNNEST([1, 2])", "trino",
       "SELECT 2 IN (SELECT * FROM UNNEST(ARRAY[1, 2]))", ""},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

constexpr const char* kRowsIn = "(SELECT 1 AS y, 'a' AS x UNION ALL SELECT 2, NULL UNION ALL "
                                "SELECT 3, 'c' UNION ALL SELECT 4, 'd') AS t";

// Modifiers inside an aggregate's parentheses: NULL clauses, ORDER BY, LIMIT and HAVING MAX.
TEST(Semantics, AggregateModifiersInsideTheCall) {
  auto with = [](const std::string& head) { return head + " FROM " + kRowsIn; };
  std::string in1 = with("SELECT ARRAY_AGG(x IGNORE NULLS ORDER BY y DESC LIMIT 2), "
                         "STRING_AGG(x, ',' ORDER BY y LIMIT 3), ANY_VALUE(x HAVING MAX y), "
                         "ARRAY_AGG(DISTINCT x IGNORE NULLS ORDER BY x), STRING_AGG(x ORDER BY "
                         "y DESC)");
  std::string out1 = with(
      "SELECT (ARRAY_AGG(x ORDER BY y DESC) FILTER(WHERE NOT x IS NULL))[1:2], "
      "ARRAY_TO_STRING((ARRAY_AGG(x ORDER BY y NULLS FIRST) FILTER(WHERE NOT x IS NULL))[1:3], "
      "','), ARG_MAX_NULL(x, CASE WHEN NOT y IS NULL THEN (y, NOT x IS NULL) END), "
      "ARRAY_AGG(DISTINCT x ORDER BY x NULLS FIRST) FILTER(WHERE NOT x IS "
      "NULL), STRING_AGG(x ORDER BY y DESC)");
  std::string in2 = with("SELECT y, LAST_VALUE(x IGNORE NULLS) OVER (ORDER BY y)") + " ORDER BY y";
  std::string out2 = with("SELECT y, LAST_VALUE(x IGNORE NULLS) OVER (ORDER BY y NULLS FIRST)") +
                     " ORDER BY y NULLS FIRST";
  std::string in4 = with("SELECT STRING_AGG(DISTINCT x, '-' ORDER BY x)");
  std::string out4 = with("SELECT STRING_AGG(DISTINCT x, '-' ORDER BY x NULLS FIRST)");
  std::string in3 = with("SELECT ARRAY_AGG(x ORDER BY y LIMIT 2), STRING_AGG(x, '-' ORDER BY y)");
  std::string out3 = with("SELECT ARRAY_AGG(x ORDER BY y LIMIT 2), STRING_AGG(x, '-' ORDER BY y)");
  testing::DuckDb db;
  for (const Case& c : std::initializer_list<Case>{
           {"bigquery", in1.c_str(), "duckdb", out1.c_str(),
            "[d, c] | a,c,d | d | [a, c, d] | d,c,a"},
           {"bigquery", in2.c_str(), "duckdb", out2.c_str(), "1 | a; 2 | a; 3 | c; 4 | d"},
           {"bigquery", in3.c_str(), "bigquery", out3.c_str(), ""},
           {"bigquery", in4.c_str(), "duckdb", out4.c_str(), "a-c-d"},
           {"bigquery", "SELECT STRING_AGG(DISTINCT x, '-' ORDER BY x)", "snowflake",
            "SELECT LISTAGG(DISTINCT x, '-') WITHIN GROUP (ORDER BY x NULLS FIRST)", ""},
           {"bigquery", "SELECT ARRAY_AGG(x IGNORE NULLS ORDER BY y LIMIT 2)", "trino",
            "SELECT SLICE((ARRAY_AGG(x ORDER BY y NULLS FIRST) FILTER(WHERE NOT x IS NULL)), 1, 2)",
            ""},
           // values that are all NULL join into NULL; a FILTER goes on the ARRAY_AGG
           {"duckdb", "SELECT STRING_AGG(x, ',') FILTER (WHERE c OR d) FROM t", "trino",
            "SELECT ARRAY_JOIN(ARRAY_AGG(x) FILTER(WHERE (c OR d) AND NOT x IS NULL), ',') FROM t",
            nullptr},
           {"bigquery", "SELECT STRING_AGG(x, ',' ORDER BY y)", "trino",
            "SELECT ARRAY_JOIN(ARRAY_AGG(x ORDER BY y NULLS FIRST) FILTER(WHERE NOT x IS NULL), "
            "',')",
            ""},
           {"duckdb",
            "SELECT first_value(x IGNORE NULLS) OVER (ORDER BY y) FROM (SELECT 1 AS x, 2 AS y)",
            "trino",
            "SELECT FIRST_VALUE(x) IGNORE NULLS OVER (ORDER BY y) FROM (SELECT 1 AS x, 2 AS y)",
            "1"},
       })
    check(c, db);
  check_refusals({
      {"bigquery", "SELECT FIRST_VALUE(x IGNORE NULLS) OVER (ORDER BY y)", "postgres",
       "IGNORE NULLS"},
      {"bigquery", "SELECT ARRAY_AGG(x LIMIT 2)", "postgres", "LIMIT"},
  });
  EXPECT_THROW(parse_one("SELECT SUM(x HAVING MAX y)", "bigquery"), SqlParseError);
  EXPECT_THROW(parse_one("SELECT SUM(x LIMIT 2)", "bigquery"), SqlParseError);
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// BigQuery table paths: dashed project ids, parts that start with a digit, more than three parts,
// wildcard tables and paths in one pair of backticks.
TEST(Semantics, BigqueryTablePaths) {
  check_all({
      {"bigquery", "SELECT * FROM my-project.ds.t", "bigquery", "SELECT * FROM `my-project`.ds.t",
       nullptr},
      {"bigquery", "SELECT * FROM my-project-123.ds.t AS x JOIN p-1.d.t2 USING (a)", "bigquery",
       "SELECT * FROM `my-project-123`.ds.t AS x JOIN `p-1`.d.t2 USING (a)", nullptr},
      {"bigquery", "SELECT * FROM `my-project.ds.t`", "duckdb",
       "SELECT * FROM \"my-project\".\"ds\".\"t\"", nullptr},
      {"bigquery", "SELECT table_name FROM proj.ds.INFORMATION_SCHEMA.TABLES", "bigquery",
       "SELECT table_name FROM proj.ds.INFORMATION_SCHEMA.TABLES", nullptr},
      {"bigquery", "SELECT * FROM region-us.INFORMATION_SCHEMA.JOBS", "bigquery",
       "SELECT * FROM `region-us`.INFORMATION_SCHEMA.JOBS", nullptr},
      {"bigquery", "SELECT * FROM ds.events_* WHERE _TABLE_SUFFIX > '2024'", "bigquery",
       "SELECT * FROM `ds.events_*` WHERE _TABLE_SUFFIX > '2024'", nullptr},
      {"bigquery", "SELECT * FROM `proj.ds.events_2024*` AS e", "bigquery",
       "SELECT * FROM `proj.ds.events_2024*` AS e", nullptr},
      {"bigquery", "SELECT * FROM ds.20240101, ds.2024_t", "bigquery",
       "SELECT * FROM ds.`20240101` CROSS JOIN ds.`2024_t`", nullptr},
      // outside table paths a dash is a minus
      {"bigquery", "SELECT a-b FROM t WHERE x-1 > 0", "bigquery",
       "SELECT a - b FROM t WHERE x - 1 > 0", nullptr},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// The date and time functions of BigQuery in DuckDB, computing what BigQuery computes:
// constructors, formats (strftime-like elements, their shorthands), differences as whole units or
// as unit starts crossed, interval arithmetic, UNIX epochs, LAST_DAY and date arrays.
TEST(Semantics, DateAndTimeFunctions) {
  check_all({
      {"bigquery",
       "SELECT DATE(2024, 1, 31), DATE(DATETIME '2024-01-31 23:00:00'), DATE(TIMESTAMP '2024-01-31 "
       "23:00:00+00', 'Asia/Tokyo')",
       "duckdb",
       "SELECT MAKE_DATE(2024, 1, 31), CAST(CAST('2024-01-31 23:00:00' AS TIMESTAMP) AS DATE), "
       "CAST(CAST('2024-01-31 23:00:00+00' AS TIMESTAMPTZ) AT TIME ZONE 'Asia/Tokyo' AS DATE)",
       "2024-01-31 | 2024-01-31 | 2024-02-01"},
      {"bigquery",
       "SELECT TIME(12, 30, 5), DATETIME(2024, 1, 2, 3, 4, 5), DATETIME(DATE '2024-01-02', TIME "
       "'03:04:05'), TIMESTAMP('2024-01-01 00:00:00'), DATETIME(TIMESTAMP '2024-01-01 "
       "00:00:00+00', 'Asia/Tokyo')",
       "duckdb",
       "SELECT MAKE_TIME(12, 30, 5), MAKE_TIMESTAMP(2024, 1, 2, 3, 4, 5), (CAST('2024-01-02' AS "
       "DATE) + CAST('03:04:05' AS TIME)), CAST('2024-01-01 00:00:00' AS TIMESTAMP) AT TIME ZONE "
       "'UTC', CAST(CAST('2024-01-01 00:00:00+00' AS TIMESTAMPTZ) AT TIME ZONE 'Asia/Tokyo' AS "
       "TIMESTAMP)",
       "12:30:05 | 2024-01-02 03:04:05 | 2024-01-02 03:04:05 | 2024-01-01 00:00:00+00 | 2024-01-01 "
       "09:00:00"},
      {"bigquery",
       "SELECT PARSE_DATE('%Y%m%d', '20240131'), FORMAT_DATE('%F', DATE '2024-01-31'), "
       "PARSE_TIMESTAMP('%Y-%m-%d %H:%M:%S', '2024-01-31 10:00:00'), FORMAT_TIMESTAMP('%F %T', "
       "TIMESTAMP '2024-01-31 10:00:00+00'), PARSE_DATETIME('%d/%m/%Y %H:%M', '31/01/2024 10:30'), "
       "FORMAT_DATETIME('%d/%m/%Y', DATETIME '2024-01-31 10:30:00')",
       "duckdb",
       "SELECT CAST(STRPTIME('20240131', '%Y%m%d') AS DATE), STRFTIME(CAST('2024-01-31' AS DATE), "
       "'%Y-%m-%d'), STRPTIME('2024-01-31 10:00:00', '%Y-%m-%d %H:%M:%S'), "
       "STRFTIME(CAST('2024-01-31 10:00:00+00' AS TIMESTAMPTZ) AT TIME ZONE 'UTC', '%Y-%m-%d "
       "%H:%M:%S'), STRPTIME('31/01/2024 10:30', '%d/%m/%Y %H:%M'), STRFTIME(CAST('2024-01-31 "
       "10:30:00' AS TIMESTAMP), '%d/%m/%Y')",
       "2024-01-31 | 2024-01-31 | 2024-01-31 10:00:00 | 2024-01-31 10:00:00 | 2024-01-31 "
       "10:30:00 | 31/01/2024"},
      // a parsed TIMESTAMP is a TIMESTAMP, its clock in UTC, whatever zone the text is read in
      {"bigquery",
       "SELECT PARSE_TIMESTAMP('%F %T%z', '2024-01-31 10:00:00+0200'), PARSE_TIMESTAMP('%F %T', "
       "'2024-01-31 10:00:00', 'Europe/Paris'), PARSE_TIMESTAMP('%F %T', CAST(NULL AS STRING))",
       "duckdb",
       "SELECT STRPTIME('2024-01-31 10:00:00+0200', '%Y-%m-%d %H:%M:%S%z') AT TIME ZONE 'UTC', "
       "(STRPTIME('2024-01-31 10:00:00', '%Y-%m-%d %H:%M:%S') AT TIME ZONE 'Europe/Paris') AT "
       "TIME ZONE 'UTC', STRPTIME(CAST(NULL AS TEXT), '%Y-%m-%d %H:%M:%S')",
       "2024-01-31 08:00:00 | 2024-01-31 09:00:00 | NULL"},
      {"bigquery",
       "SELECT TIMESTAMP_DIFF(TIMESTAMP '2024-01-01 01:00:00.5+00', TIMESTAMP '2024-01-01 "
       "00:00:01+00', SECOND), DATETIME_DIFF(DATETIME '2024-01-01 01:30:00', DATETIME '2024-01-01 "
       "00:59:00', HOUR), DATETIME_TRUNC(DATETIME '2024-01-01 01:30:00', HOUR)",
       "duckdb",
       "SELECT DATE_SUB('SECOND', CAST('2024-01-01 00:00:01+00' AS TIMESTAMPTZ), CAST('2024-01-01 "
       "01:00:00.5+00' AS TIMESTAMPTZ)), DATE_DIFF('HOUR', CAST('2024-01-01 00:59:00' AS "
       "TIMESTAMP), CAST('2024-01-01 01:30:00' AS TIMESTAMP)), DATE_TRUNC('HOUR', CAST('2024-01-01 "
       "01:30:00' AS TIMESTAMP))",
       "3599 | 1 | 2024-01-01 01:00:00"},
      {"bigquery",
       "SELECT TIMESTAMP_ADD(TIMESTAMP '2024-01-01 00:00:00+00', INTERVAL 3 HOUR), "
       "TIMESTAMP_SUB(TIMESTAMP '2024-01-01 00:00:00+00', INTERVAL 1 SECOND)",
       "duckdb",
       "SELECT CAST('2024-01-01 00:00:00+00' AS TIMESTAMPTZ) + INTERVAL '3' HOUR, CAST('2024-01-01 "
       "00:00:00+00' AS TIMESTAMPTZ) - INTERVAL '1' SECOND",
       "2024-01-01 03:00:00+00 | 2023-12-31 23:59:59+00"},
      {"bigquery",
       "SELECT UNIX_SECONDS(TIMESTAMP '2024-01-01 00:00:01.9+00'), UNIX_MILLIS(TIMESTAMP "
       "'2024-01-01 00:00:01.9+00'), UNIX_MICROS(TIMESTAMP '1970-01-01 00:00:01+00'), "
       "TIMESTAMP_SECONDS(86400), TIMESTAMP_MILLIS(1500), TIMESTAMP_MICROS(1500000)",
       "duckdb",
       "SELECT CAST(FLOOR(EPOCH(CAST('2024-01-01 00:00:01.9+00' AS TIMESTAMPTZ))) AS BIGINT), "
       "EPOCH_MS(CAST('2024-01-01 00:00:01.9+00' AS TIMESTAMPTZ)), EPOCH_US(CAST('1970-01-01 "
       "00:00:01+00' AS TIMESTAMPTZ)), TO_TIMESTAMP(86400), EPOCH_MS(1500) AT TIME ZONE 'UTC', "
       "MAKE_TIMESTAMP(1500000) AT TIME ZONE 'UTC'",
       "1704067201 | 1704067201900 | 1000000 | 1970-01-02 00:00:00+00 | 1970-01-01 00:00:01.5+00 | "
       "1970-01-01 00:00:01.5+00"},
      {"bigquery",
       "SELECT LAST_DAY(DATE '2024-02-10'), LAST_DAY(DATE '2024-02-10', YEAR), LAST_DAY(DATE "
       "'2024-02-10', QUARTER), GENERATE_DATE_ARRAY(DATE '2024-01-30', DATE '2024-02-02'), "
       "GENERATE_DATE_ARRAY(DATE '2024-01-01', DATE '2024-01-15', INTERVAL 1 WEEK)",
       "duckdb",
       "SELECT LAST_DAY(CAST('2024-02-10' AS DATE)), MAKE_DATE(YEAR(CAST('2024-02-10' AS DATE)), "
       "12, 31), CAST(DATE_TRUNC('QUARTER', CAST('2024-02-10' AS DATE)) + INTERVAL '3' MONTH - "
       "INTERVAL '1' DAY AS DATE), CAST(GENERATE_SERIES(CAST('2024-01-30' AS DATE), "
       "CAST('2024-02-02' AS DATE), INTERVAL '1' DAY) AS DATE[]), "
       "CAST(GENERATE_SERIES(CAST('2024-01-01' AS DATE), CAST('2024-01-15' AS DATE), INTERVAL '1' "
       "WEEK) AS DATE[])",
       "2024-02-29 | 2024-12-31 | 2024-03-31 | [2024-01-30, 2024-01-31, 2024-02-01, 2024-02-02] | "
       "[2024-01-01, 2024-01-08, 2024-01-15]"},

      {"duckdb",
       "SELECT strftime(DATE '2024-01-31', '%d/%m/%Y'), strptime('2024-01-31 10:00', '%Y-%m-%d "
       "%H:%M')",
       "bigquery",
       "SELECT FORMAT_DATETIME('%d/%m/%Y', CAST('2024-01-31' AS DATE)), PARSE_DATETIME('%F %R', "
       "'2024-01-31 10:00')",
       "31/01/2024 | 2024-01-31 10:00:00"},
      {"bigquery", "SELECT FORMAT_DATETIME('%Y-%m-%d %H:%M', dt), PARSE_DATE('%d %B %Y', s)",
       "trino", "SELECT DATE_FORMAT(dt, '%Y-%m-%d %H:%i'), CAST(DATE_PARSE(s, '%d %M %Y') AS DATE)",
       nullptr},
      {"trino", "SELECT DATE_FORMAT(ts, '%Y-%m-%d %H:%i:%s'), DATE_DIFF('hour', a, b)", "duckdb",
       "SELECT STRFTIME(ts, '%Y-%m-%d %H:%M:%S'), DATE_SUB('HOUR', a, b)", nullptr},
      {"duckdb", "SELECT date_diff('month', DATE '2024-01-31', DATE '2024-02-01')", "trino",
       "SELECT DATE_DIFF('MONTH', DATE_TRUNC('MONTH', CAST('2024-01-31' AS DATE)), "
       "DATE_TRUNC('MONTH', CAST('2024-02-01' AS DATE)))",
       "1"},
      {"bigquery",
       "SELECT DATETIME_DIFF(a, b, HOUR), DATETIME_TRUNC(dt, HOUR), DATE(ts, 'UTC'), "
       "TIMESTAMP_TRUNC(ts, DAY), FORMAT_TIMESTAMP('%F', ts, 'Asia/Tokyo')",
       "bigquery",
       "SELECT DATETIME_DIFF(a, b, HOUR), DATETIME_TRUNC(dt, HOUR), DATE(ts, 'UTC'), "
       "TIMESTAMP_TRUNC(ts, DAY), FORMAT_TIMESTAMP('%F', ts, 'Asia/Tokyo')",
       nullptr},
  });
  check_refusals({
      {"duckdb", "SELECT strftime(d, f)", "trino", "not a literal"},
      {"bigquery", "SELECT PARSE_DATE('%U', s)", "postgres", "date format element %U"},
      {"bigquery", "SELECT LAST_DAY(d, ISOYEAR)", "duckdb", "LAST_DAY of a ISOYEAR"},
  });
  // An element only BigQuery has stays as written there and is refused by name elsewhere.
  EXPECT_EQ(parse_one("SELECT FORMAT_DATE('%Q %e', d)", "bigquery")->sql("bigquery"),
            "SELECT FORMAT_DATETIME('%Q %e', d)");
  check_refusals({{"bigquery", "SELECT FORMAT_DATE('%Q', d)", "duckdb", "element %Q"},
                  {"bigquery", "SELECT PARSE_DATE('%e-%m', s)", "trino", "element %e"}});
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// Common analytic functions: safe and integer division, digests as bytes or hex text, approximate
// quantiles, UUIDs, case-insensitive search, JSON extraction with normalised paths, array
// concatenation, JSON text and CAST ... FORMAT; exact and integer division between dialects.
// DuckDB's date functions take their part first, and it may be computed: such a call is no node
// of a known part, and reads back as written (a part read from another argument would count
// other units, or swap the instants). So does a JSON path computed by the query, which is in
// DuckDB's own path syntax.
TEST(Semantics, ComputedDatePartsAndJsonPathsKeepTheirCall) {
  const char* from = "FROM (SELECT 'hour' AS u, CAST('2024-01-01 23:00:00' AS TIMESTAMP) AS a, "
                     "CAST('2024-01-02 01:30:00' AS TIMESTAMP) AS b) AS t";
  const std::string diff = std::string("SELECT DATE_DIFF(u, a, b), DATEDIFF(u, a, b) ") + from;
  const std::string sub = std::string("SELECT DATE_SUB(u, a, b) ") + from;
  const std::string trunc = std::string("SELECT DATE_TRUNC(u, b) ") + from;
  const std::string known =
      std::string("SELECT DATE_DIFF('day', a, b), DATE_TRUNC('day', b) ") + from;
  const char* json = "SELECT JSON_EXTRACT(CAST('{\"a\": [1, 2]}' AS JSON), p), "
                     "JSON_EXTRACT_STRING(CAST('{\"a\": [1, 2]}' AS JSON), p) FROM (SELECT "
                     "'$.a[1]' AS p) AS t";
  check_all({
      {"duckdb", json, "duckdb", json, "2 | 2"},
      {"duckdb", diff.c_str(), "duckdb", diff.c_str(), "2 | 2"},
      {"duckdb", sub.c_str(), "duckdb", sub.c_str(), "2"},
      {"duckdb", trunc.c_str(), "duckdb", trunc.c_str(), "2024-01-02 01:00:00"},
      {"duckdb", known.c_str(), "duckdb",
       (std::string("SELECT DATE_DIFF('DAY', a, b), DATE_TRUNC('DAY', b) ") + from).c_str(),
       "1 | 2024-01-02"},
  });
}

// ARRAY_AGG keeps NULLs: the rows FILTER leaves out are skipped outright on BigQuery, a NULL value
// of a row it keeps stops the query there (BigQuery's array cannot hold it, and skipping it would
// shorten the array), and an IGNORE NULLS written after a call inside the aggregate stays the
// aggregate's.
TEST(Semantics, ArrayAggSkipsTheRowsItsFilterLeavesOut) {
  check_all({
      {"duckdb",
       "SELECT ARRAY_AGG(x ORDER BY x) FILTER (WHERE x > 1) FROM (SELECT UNNEST([1, 2, 3]) AS x) "
       "AS t",
       "bigquery",
       "SELECT ARRAY_AGG(IF(x > 1, COALESCE(x, ERROR('ARRAY_AGG with FILTER: a row the "
       "condition keeps has a NULL value, and an array cannot hold a NULL element')), NULL) "
       "IGNORE NULLS ORDER BY x NULLS LAST) FROM (SELECT UNNEST([1, 2, 3]) AS x) AS t",
       "[2, 3]"},
      {"bigquery", "SELECT ARRAY_AGG(IF(o > 0, STRUCT(a, b), NULL) IGNORE NULLS ORDER BY o) FROM t",
       "bigquery", "SELECT ARRAY_AGG(IF(o > 0, STRUCT(a, b), NULL) IGNORE NULLS ORDER BY o) FROM t",
       nullptr},
  });
}

TEST(Semantics, AnalyticFunctions) {
  check_all({
      {"bigquery",
       "SELECT SAFE_DIVIDE(7, 2), SAFE_DIVIDE(1, 0), DIV(7, 2), DIV(-7, 2), TO_HEX(MD5('abc')), "
       "TO_HEX(SHA1('abc')), TO_HEX(SHA256('abc'))",
       "duckdb",
       "SELECT 7 / NULLIF(2, 0), 1 / NULLIF(0, 0), 7 // 2, -7 // 2, MD5('abc'), SHA1('abc'), "
       "SHA256('abc')",
       "3.5 | NULL | 3 | -3 | 900150983cd24fb0d6963f7d28e17f72 | "
       "a9993e364706816aba3e25717850c26c9cd0d89d | "
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"bigquery", "SELECT APPROX_QUANTILES(x, 2) FROM UNNEST([1, 2, 3, 4, 5]) AS x", "duckdb",
       "SELECT APPROX_QUANTILE(x, [0.0, 0.5, 1.0]) FROM UNNEST([1, 2, 3, 4, 5]) AS x(x)",
       "[1, 3, 5]"},
      {"bigquery", "SELECT LENGTH(GENERATE_UUID())", "duckdb",
       "SELECT LENGTH(CAST(UUID() AS TEXT))", "36"},
      {"bigquery",
       "SELECT JSON_QUERY('{\"a\": {\"b\": 1}}', '$.a'), JSON_VALUE('{\"a\": {\"b\": 1}}', '$.a'), "
       "JSON_VALUE('{\"a\": \"x\"}', '$.a'), JSON_EXTRACT_SCALAR('{\"k y\": 2}', '$[\"k y\"]')",
       "duckdb",
       "SELECT '{\"a\": {\"b\": 1}}' -> '$.a', JSON_VALUE('{\"a\": {\"b\": 1}}', '$.a') ->> '$', "
       "JSON_VALUE('{\"a\": \"x\"}', '$.a') ->> '$', JSON_VALUE('{\"k y\": 2}', '$.\"k y\"') ->> "
       "'$'",
       "{\"b\":1} | NULL | x | 2"},
      {"bigquery",
       "SELECT ARRAY_CONCAT_AGG(a ORDER BY i) FROM (SELECT 1 AS i, [1, 2] AS a UNION ALL SELECT 2, "
       "[3]) AS t",
       "duckdb",
       "SELECT FLATTEN(ARRAY_AGG(a ORDER BY i NULLS FIRST)) FROM (SELECT 1 AS i, [1, 2] AS a UNION "
       "ALL SELECT 2, [3]) AS t",
       "[1, 2, 3]"},
      {"bigquery", "SELECT TO_JSON_STRING(STRUCT(1 AS a, 'x' AS b)), TO_JSON_STRING([1, 2])",
       "duckdb", "SELECT CAST(TO_JSON({'a': 1, 'b': 'x'}) AS TEXT), CAST(TO_JSON([1, 2]) AS TEXT)",
       "{\"a\":1,\"b\":\"x\"} | [1,2]"},
      {"bigquery",
       "SELECT CAST(DATE '2024-01-31' AS STRING FORMAT 'YYYY/MM/DD'), CAST('31.01.2024' AS DATE "
       "FORMAT 'DD.MM.YYYY')",
       "duckdb",
       "SELECT STRFTIME(CAST('2024-01-31' AS DATE), '%Y/%m/%d'), CAST(STRPTIME('31.01.2024', "
       "'%d.%m.%Y') AS DATE)",
       "2024/01/31 | 2024-01-31"},
      {"duckdb", "SELECT 7 // 2, md5('abc'), approx_quantile(x, 0.5) FROM range(5) AS t(x)",
       "bigquery",
       "SELECT DIV(7, 2), TO_HEX(MD5('abc')), APPROX_QUANTILES(x, 2)[OFFSET(1)] FROM range(5) AS "
       "t(x)",
       "3 | 900150983cd24fb0d6963f7d28e17f72 | 2"},
      {"duckdb", "SELECT 7 / 2", "trino", "SELECT CAST(7 AS DOUBLE) / 2", "3.5"},
      {"trino", "SELECT 7 / 2, 7.0 / 2, CAST(7 AS DOUBLE) / 2", "duckdb",
       "SELECT 7 // 2, 7.0 / 2, CAST(7 AS DOUBLE) / 2", "3 | 3.5 | 3.5"},
      {"duckdb", "SELECT j ->> '$.a' AS v FROM (SELECT '{\"a\": {\"b\": 1}}'::JSON AS j)",
       "bigquery",
       "SELECT COALESCE(JSON_VALUE(j, '$.a'), JSON_QUERY(j, '$.a')) AS v FROM (SELECT "
       "CAST('{\"a\": {\"b\": 1}}' AS JSON) AS j)",
       "{\"b\":1}"},
  });
  check_refusals({
      {"trino", "SELECT a / b", "duckdb", "A division"},
      {"bigquery", "SELECT CONTAINS_SUBSTR(s, x)", "duckdb", "CONTAINS_SUBSTR"},
      {"duckdb", "SELECT approx_quantile(x, 0.123456789)", "bigquery", "APPROX_QUANTILE"},
      {"bigquery", "SELECT CAST(d AS STRING FORMAT 'YYYY-Q')", "duckdb", "format YYYY-Q"},
      {"bigquery", "SELECT CAST(d AS STRING FORMAT 'YYYY')", "postgres", "FORMAT"},
      {"bigquery", "SELECT JSON_QUERY(j, '$.a[*]')", "duckdb", "JSON path"},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

constexpr const char* kSalesIn =
    "(SELECT 'a' AS k, 1 AS v, 'x' AS g UNION ALL SELECT 'b', 2, 'x' UNION ALL SELECT 'a', 3, 'y')";

// PIVOT and UNPIVOT (BigQuery and DuckDB name the new columns alike unless aggregates have
// aliases), GROUPING SETS, typed empty arrays, DuckDB MAP literals and words as names.
TEST(Semantics, PivotsGroupingSetsMapsAndNames) {
  const std::string pivot_in =
      std::string("SELECT * FROM ") + kSalesIn + " PIVOT(SUM(v) FOR k IN ('a', 'b')) ORDER BY g";
  const std::string unpivot_in = "SELECT k, v FROM (SELECT 1 AS a, 2 AS b, NULL AS c) "
                                 "UNPIVOT(v FOR k IN (a, b, c)) ORDER BY k";
  const std::string sets_in = std::string("SELECT g, k, SUM(v) FROM ") + kSalesIn +
                              " GROUP BY GROUPING SETS ((g, k), (g), ()) ORDER BY g, k";
  testing::DuckDb db;
  for (const Case& c : std::initializer_list<Case>{
           {"bigquery", pivot_in.c_str(), "duckdb",
            "SELECT * FROM (SELECT 'a' AS k, 1 AS v, 'x' AS g UNION ALL SELECT 'b', 2, 'x' UNION "
            "ALL SELECT 'a', 3, 'y') PIVOT(SUM(v) FOR k IN ('a', 'b')) ORDER BY g NULLS FIRST",
            "x | 1 | 2; y | 3 | NULL"},
           {"bigquery", unpivot_in.c_str(), "duckdb",
            "SELECT k, v FROM (SELECT 1 AS a, 2 AS b, NULL AS c) UNPIVOT(v FOR k IN (a, b, c)) "
            "ORDER BY k NULLS FIRST",
            "a | 1; b | 2"},
           {"duckdb",
            "SELECT * FROM (SELECT 1 AS a, NULL AS b) UNPIVOT INCLUDE NULLS (v FOR k IN (a, b)) "
            "ORDER BY k",
            "bigquery",
            "SELECT * FROM (SELECT 1 AS a, NULL AS b) UNPIVOT INCLUDE NULLS(v FOR k IN (a, b)) "
            "ORDER BY k "
            "NULLS LAST",
            "a | 1; b | NULL"},
           {"bigquery", sets_in.c_str(), "duckdb",
            "SELECT g, k, SUM(v) FROM (SELECT 'a' AS k, 1 AS v, 'x' AS g UNION ALL SELECT 'b', 2, "
            "'x' UNION ALL SELECT 'a', 3, 'y') GROUP BY GROUPING SETS ((g, k), (g), ()) ORDER BY "
            "g NULLS FIRST, k NULLS FIRST",
            "NULL | NULL | 6; x | NULL | 3; x | a | 1; x | b | 2; y | NULL | 3; y | a | 3"},
           {"bigquery", "SELECT ARRAY_LENGTH(ARRAY<INT64>[]), ARRAY<STRING>['x']", "duckdb",
            "SELECT ARRAY_LENGTH(CAST([] AS BIGINT[])), CAST(['x'] AS TEXT[])", "0 | [x]"},
           {"duckdb", "SELECT MAP {'a': 1, 'b': 2}['b'], MAP {}", "duckdb",
            "SELECT MAP(['a', 'b'], [1, 2])['b'], MAP([], [])", "2 | {}"},
           // A number in brackets is a map's key and a text's character position: only a list's
           // position counts from the dialect's first.
           {"duckdb",
            "SELECT MAP {1: 'x', 2: 'y'}[2], CAST(MAP {1: 'x'} AS MAP(INT, VARCHAR))[1], "
            "'abc'[2], CAST('abc' AS VARCHAR)[3], ('ab' || 'c')[1], [4, 5][2]",
            "duckdb",
            "SELECT MAP([1, 2], ['x', 'y'])[2], CAST(MAP([1], ['x']) AS MAP(INT, TEXT))[1], "
            "'abc'[2], CAST('abc' AS TEXT)[3], ('ab' || 'c')[1], [4, 5][2]",
            "y | x | b | c | a | 5"},
           {"duckdb", "SELECT MAP {'a': 1}", "trino", "SELECT MAP(ARRAY['a'], ARRAY[1])", "{a=1}"},
           {"bigquery",
            "SELECT date, time, timestamp, value, key, name, type, year FROM (SELECT 1 AS date, 2 "
            "AS time, 3 AS timestamp, 4 AS value, 5 AS key, 6 AS name, 7 AS type, 8 AS year)",
            "duckdb",
            "SELECT date, time, timestamp, value, key, name, type, year FROM (SELECT 1 AS date, 2 "
            "AS time, 3 AS timestamp, 4 AS value, 5 AS key, 6 AS name, 7 AS type, 8 AS year)",
            "1 | 2 | 3 | 4 | 5 | 6 | 7 | 8"},
           {"bigquery", "SELECT `select`, `from` FROM t AS `order`", "duckdb",
            "SELECT \"select\", \"from\" FROM t AS \"order\"", nullptr},
       })
    check(c, db);
  check_refusals({
      {"bigquery", "SELECT * FROM t PIVOT(SUM(v) AS s FOR k IN ('a', 'b'))", "duckdb", "PIVOT"},
      {"duckdb", "SELECT * FROM t PIVOT(SUM(v) FOR k IN (1, 2))", "bigquery", "PIVOT"},
      {"bigquery", "SELECT * FROM t PIVOT(SUM(v) FOR k IN ('a'))", "trino", "PIVOT"},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// What is out of scope is refused by name: statements other than queries (scripting, data
// definition and manipulation, access control, transactions, utilities), inline routines, ML
// table functions, postgres containment operators, duckdb's prefix aliases and COLUMNS
// unpacking; duckdb-only constructs that do read refuse to print elsewhere.
TEST(Semantics, OutOfScopeConstructsAreNamed) {
  struct Out {
    const char* dialect;
    const char* sql;
    const char* names;
  };
  for (const Out& o : std::initializer_list<Out>{
           {"bigquery", "DECLARE x INT64 DEFAULT 1", "procedural statement (DECLARE)"},
           {"bigquery", "IF x THEN SELECT 1; END IF", "procedural statement (IF)"},
           {"bigquery", "IF (x) THEN SELECT 1; END IF", "procedural statement (IF)"},
           {"bigquery", "SET x = 2", "procedural statement (SET)"},
           {"bigquery", "BEGIN SELECT 1; END", "procedural statement (BEGIN)"},
           {"duckdb", "CALL pragma_version()", "procedural statement (CALL)"},
           {"duckdb", "EXECUTE p(1)", "procedural statement (EXECUTE)"},
           // data definition, with the kind of object
           {"bigquery", "CREATE OR REPLACE TEMP FUNCTION f(x INT64) AS (x + 1)",
            "data definition statement (CREATE OR REPLACE TEMP FUNCTION)"},
           {"", "CREATE TABLE t (a INT)", "data definition statement (CREATE TABLE)"},
           {"duckdb", "CREATE MACRO m(a) AS a + 1", "data definition statement (CREATE MACRO)"},
           {"trino", "DROP TABLE IF EXISTS t", "data definition statement (DROP TABLE)"},
           {"duckdb", "ALTER TABLE t ADD COLUMN b INT", "data definition statement (ALTER TABLE)"},
           {"bigquery", "TRUNCATE TABLE t", "data definition statement (TRUNCATE)"},
           // data manipulation, also after WITH
           {"", "INSERT INTO t SELECT * FROM u", "data manipulation statement (INSERT)"},
           {"bigquery", "UPDATE t SET a = 1 WHERE TRUE", "data manipulation statement (UPDATE)"},
           {"duckdb", "DELETE FROM t WHERE a = 1", "data manipulation statement (DELETE)"},
           {"bigquery", "MERGE t USING s ON t.a = s.a WHEN MATCHED THEN DELETE",
            "data manipulation statement (MERGE)"},
           {"", "WITH a AS (SELECT 1 AS x) INSERT INTO t SELECT x FROM a",
            "data manipulation statement (INSERT)"},
           {"duckdb", "COPY t TO 'x.csv'", "data manipulation statement (COPY)"},
           {"bigquery", "EXPORT DATA OPTIONS (uri = 'x') AS SELECT 1",
            "data manipulation statement (EXPORT)"},
           // access, transactions, utilities
           {"bigquery", "GRANT `roles/viewer` ON TABLE t TO 'u'", "access control statement"},
           {"trino", "COMMIT", "transaction statement (COMMIT)"},
           {"trino", "START TRANSACTION", "transaction statement (START)"},
           {"duckdb", "PRAGMA threads = 4", "utility statement (PRAGMA)"},
           {"duckdb", "ATTACH 'x.db'", "utility statement (ATTACH)"},
           {"trino", "SHOW TABLES", "utility statement (SHOW)"},
           {"postgres", "SET search_path = s", "utility statement (SET)"},
           {"duckdb", "SELECT * FROM ML.PREDICT(MODEL m, (SELECT 1))", "BigQuery ML"},
           {"bigquery", "WITH FUNCTION f(x int) RETURNS int RETURN x + 1 SELECT f(1)",
            "WITH FUNCTION"},
           {"trino", "SELECT 1 FROM (WITH FUNCTION f() RETURNS int RETURN 1 SELECT f())",
            "WITH FUNCTION"},
           {"postgres", "SELECT a @> b", "operator @>"},
           {"postgres", "SELECT j #> '{a}'", "operator #>"},
           {"postgres", "SELECT a && b", "operator &&"},
           {"postgres", "SELECT j ? 'a'", "operator ?"},
           {"postgres", "SELECT j ?| ARRAY['a']", "operator ?|"},
           {"bigquery", "SELECT *COLUMNS('a.*') FROM t", "COLUMNS unpacking"},
       }) {
    SCOPED_TRACE(o.sql);
    try {
      parse_one(o.sql, o.dialect);
      ADD_FAILURE() << "parsed";
    } catch (const SqlParseError& e) {
      EXPECT_EQ(e.code(), kErrSqlParse);
      EXPECT_NE(e.description().find(o.names), std::string::npos) << e.description();
    }
  }
  check_refusals({
      {"duckdb", "SELECT COLUMNS('a.*') FROM t", "bigquery", "COLUMNS"},
      {"duckdb", "SELECT [x * 2 FOR x IN l]", "trino", "list comprehension"},
  });
  check_all({
      {"duckdb", "SELECT COLUMNS('a.*') FROM (SELECT 1 AS ab, 2 AS b)", "duckdb",
       "SELECT COLUMNS('a.*') FROM (SELECT 1 AS ab, 2 AS b)", "1"},
      {"duckdb", "FROM (SELECT 1 AS a) SELECT a", "bigquery", "SELECT a FROM (SELECT 1 AS a)", "1"},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// TIME_TRUNC cuts a time of day; dialects whose DATE_TRUNC takes no TIME cut the timestamp of
// that time on a fixed day.
TEST(Semantics, TimeTruncCutsATimeOfDay) {
  check_all({
      {"bigquery",
       "SELECT TIME_TRUNC(TIME '12:34:56.789123', HOUR), TIME_TRUNC(TIME '12:34:56.789123', "
       "MINUTE), TIME_TRUNC(TIME '12:34:56.789123', SECOND), TIME_TRUNC(TIME "
       "'12:34:56.789123', MILLISECOND), TIME_TRUNC(TIME '12:34:56.789123', MICROSECOND)",
       "duckdb",
       "SELECT CAST(DATE_TRUNC('HOUR', CAST('1970-01-01' AS DATE) + CAST('12:34:56.789123' AS "
       "TIME)) AS TIME), CAST(DATE_TRUNC('MINUTE', CAST('1970-01-01' AS DATE) + "
       "CAST('12:34:56.789123' AS TIME)) AS TIME), CAST(DATE_TRUNC('SECOND', CAST('1970-01-01' "
       "AS DATE) + CAST('12:34:56.789123' AS TIME)) AS TIME), CAST(DATE_TRUNC('MILLISECOND', "
       "CAST('1970-01-01' AS DATE) + CAST('12:34:56.789123' AS TIME)) AS TIME), "
       "CAST(DATE_TRUNC('MICROSECOND', CAST('1970-01-01' AS DATE) + CAST('12:34:56.789123' AS "
       "TIME)) AS TIME)",
       "12:00:00 | 12:34:00 | 12:34:56 | 12:34:56.789 | 12:34:56.789123"},
      // an operand that is an operation keeps its parentheses after the day is added
      {"bigquery",
       "SELECT TIME_TRUNC(t + INTERVAL 90 MINUTE, HOUR) FROM (SELECT TIME '10:45:00' "
       "AS t)",
       "duckdb",
       "SELECT CAST(DATE_TRUNC('HOUR', CAST('1970-01-01' AS DATE) + (t + INTERVAL '90' MINUTE)) AS "
       "TIME) FROM (SELECT CAST('10:45:00' AS TIME) AS t)",
       "12:00:00"},
      {"bigquery", "SELECT TIME_TRUNC(t, MINUTE)", "bigquery", "SELECT TIME_TRUNC(t, MINUTE)",
       nullptr},
      {"bigquery", "SELECT TIME_TRUNC(t, MINUTE)", "trino", "SELECT DATE_TRUNC('MINUTE', t)",
       nullptr},
      {"bigquery", "SELECT TIME_TRUNC(t, SECOND)", "snowflake", "SELECT DATE_TRUNC('SECOND', t)",
       nullptr},
      {"bigquery", "SELECT TIME_TRUNC(t, HOUR)", "postgres",
       "SELECT CAST(DATE_TRUNC('HOUR', CAST('1970-01-01' AS DATE) + t) AS TIME)", nullptr},
  });
  check_refusals({
      {"bigquery", "SELECT TIME_TRUNC(t, MICROSECOND)", "trino", "TIME_TRUNC to microseconds"},
      {"bigquery", "SELECT TIME_TRUNC(t, DAY)", "duckdb", "TIME_TRUNC to this unit"},
      {"duckdb", "SELECT TIME_TRUNC(t, HOUR)", "duckdb", "TIME_TRUNC to this unit"},
      {"bigquery", "SELECT TIME_TRUNC(t, HOUR)", "sqlite", "TIME_TRUNC"},
  });
}

// A path into an earlier source with WITH OFFSET is the UNNEST of that array with its 0-based
// positions, the offset column named `offset` unless an alias names it.
TEST(Semantics, ImplicitUnnestWithOffset) {
  check_all({
      {"bigquery",
       "SELECT x, off FROM (SELECT [5, 6] AS arr) AS t, t.arr AS x WITH OFFSET AS off ORDER BY off",
       "duckdb",
       "SELECT x, off FROM (SELECT [5, 6] AS arr) AS t CROSS JOIN LATERAL (SELECT x, off - 1 AS "
       "off FROM UNNEST(t.arr) WITH ORDINALITY AS _unnest(x, off)) AS x ORDER BY off NULLS FIRST",
       "5 | 0; 6 | 1"},
      {"bigquery",
       "SELECT x, offset FROM (SELECT [5, 6] AS arr) AS t CROSS JOIN t.arr AS x WITH OFFSET "
       "ORDER BY offset DESC",
       "duckdb",
       "SELECT x, \"offset\" FROM (SELECT [5, 6] AS arr) AS t CROSS JOIN LATERAL (SELECT x, "
       "\"offset\" - 1 AS \"offset\" FROM UNNEST(t.arr) WITH ORDINALITY AS _unnest(x, "
       "\"offset\")) AS x ORDER BY \"offset\" DESC",
       "6 | 1; 5 | 0"},
      {"bigquery", "SELECT x, o FROM t, t.arr AS x WITH OFFSET o LIMIT 1 OFFSET 2", "bigquery",
       "SELECT x, o FROM t CROSS JOIN UNNEST(t.arr) AS x WITH OFFSET AS o LIMIT 1 OFFSET 2",
       nullptr},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// Postgres and Snowflake write date formats as word templates (YYYY-MM-DD HH24:MI): TO_CHAR,
// TO_DATE and TO_TIMESTAMP read and write them through the other dialects' notations.
TEST(Semantics, DateTemplatesOfPostgresAndSnowflake) {
  check_all({
      {"postgres",
       "SELECT TO_CHAR(TIMESTAMP '2024-03-05 14:07:09.123456', 'YYYY-MM-DD\"T\"HH24:MI:SS.US'), "
       "TO_CHAR(DATE '2024-03-05', 'FMDD Mon YYYY, Dy'), TO_CHAR(TIMESTAMP '2024-03-05 "
       "14:07:09', 'HH12:MI AM FMMonth FMDay DDD'), TO_DATE('05/03/24', 'DD/MM/YY'), "
       "TO_TIMESTAMP('2024-03-05 14:07', 'YYYY-MM-DD HH24:MI')",
       "duckdb",
       "SELECT STRFTIME(CAST('2024-03-05 14:07:09.123456' AS TIMESTAMP), "
       "'%Y-%m-%dT%H:%M:%S.%f'), STRFTIME(CAST('2024-03-05' AS DATE), '%-d %b %Y, %a'), "
       "STRFTIME(CAST('2024-03-05 14:07:09' AS TIMESTAMP), '%I:%M %p %B %A %j'), "
       "CAST(STRPTIME('05/03/24', '%d/%m/%y') AS DATE), CAST(STRPTIME('2024-03-05 14:07', "
       "'%Y-%m-%d %H:%M') AS TIMESTAMPTZ)",
       "2024-03-05T14:07:09.123456 | 5 Mar 2024, Tue | 02:07 PM March Tuesday 065 | 2024-03-05 | "
       "2024-03-05 14:07:00+00"},
      {"snowflake",
       "SELECT TO_CHAR(CAST('2024-03-05 14:07:09.123' AS TIMESTAMP), 'DY, DD MON YYYY "
       "HH12:MI:SS.FF3 AM'), TO_VARCHAR(CAST('2024-03-05' AS DATE), 'MMMM yyyy'), "
       "TO_DATE('20240305', 'YYYYMMDD'), TO_TIMESTAMP('05.03.2024 14:07:09', 'DD.MM.YYYY "
       "HH24:MI:SS')",
       "duckdb",
       "SELECT STRFTIME(CAST('2024-03-05 14:07:09.123' AS TIMESTAMP), '%a, %d %b %Y "
       "%I:%M:%S.%g %p'), STRFTIME(CAST('2024-03-05' AS DATE), '%B %Y'), "
       "CAST(STRPTIME('20240305', '%Y%m%d') AS DATE), STRPTIME('05.03.2024 14:07:09', "
       "'%d.%m.%Y %H:%M:%S')",
       "Tue, 05 Mar 2024 02:07:09.123 PM | March 2024 | 2024-03-05 | 2024-03-05 14:07:09"},
      // letters and quotes outside elements are quoted text; % is a plain character
      {"duckdb",
       "SELECT strftime(d, '%d %B %Y at %H:%M \"x\" 100%%'), strptime(s, '%Y-%m-%d %H:%M:%S')",
       "postgres",
       "SELECT TO_CHAR(d, 'DD FMMonth YYYY \"at\" HH24:MI \"\\\"x\\\"\" \"100%\"'), "
       "CAST(TO_TIMESTAMP(s, 'YYYY-MM-DD HH24:MI:SS') AS TIMESTAMP)",
       nullptr},
      {"duckdb", "SELECT strftime(d, '%d %B %Y'), strptime(s, '%Y-%m-%d %H:%M:%S')", "snowflake",
       "SELECT TO_CHAR(d, 'DD MMMM YYYY'), TO_TIMESTAMP_NTZ(s, 'YYYY-MM-DD HH24:MI:SS')", nullptr},
      {"bigquery",
       "SELECT PARSE_DATE('%Y%m%d', s), FORMAT_TIMESTAMP('%b %d, %Y %I:%M %p', ts), "
       "PARSE_TIMESTAMP('%F %T', s, 'Europe/Paris')",
       "postgres",
       "SELECT TO_DATE(s, 'YYYYMMDD'), TO_CHAR(ts AT TIME ZONE 'UTC', 'Mon DD, YYYY HH12:MI AM'), "
       "CAST(TO_TIMESTAMP(s, 'YYYY-MM-DD HH24:MI:SS') AS TIMESTAMP) AT TIME ZONE 'Europe/Paris'",
       nullptr},
      {"bigquery", "SELECT FORMAT_TIMESTAMP('%F', ts, 'Asia/Tokyo'), PARSE_DATETIME('%F %R', s)",
       "snowflake",
       "SELECT TO_CHAR(CONVERT_TIMEZONE('Asia/Tokyo', ts), 'YYYY-MM-DD'), TO_TIMESTAMP_NTZ(s, "
       "'YYYY-MM-DD HH24:MI')",
       nullptr},
      // a format that is not a literal stays in its dialect; TO_CHAR of a number is not a date
      {"postgres", "SELECT TO_DATE(s, f), TO_CHAR(x, '999D99')", "postgres",
       "SELECT TO_DATE(s, f), TO_CHAR(x, '999D99')", nullptr},
      {"snowflake", "SELECT TO_TIMESTAMP(x, 3), TO_CHAR(x)", "snowflake",
       "SELECT TO_TIMESTAMP(x, 3), TO_CHAR(x)", nullptr},
  });
  check_refusals({
      {"duckdb", "SELECT strftime(d, '%-d')", "snowflake", "date format element %-d"},
      {"bigquery", "SELECT PARSE_TIMESTAMP('%F', s)", "snowflake", "instant"},
      {"postgres", "SELECT TO_DATE(s, f)", "duckdb", "written for postgres"},
  });
  // A literal template with an element no other notation states is a parse error naming it:
  // postgres pads Month and Day to nine characters and writes MON in capitals.
  struct Bad {
    const char* read;
    const char* in;
    const char* names;
  };
  for (const Bad& b : {Bad{"postgres", "SELECT TO_DATE(s, 'Month DD')", "element Month"},
                       Bad{"postgres", "SELECT TO_DATE(s, 'DD MON')", "element MON"},
                       Bad{"postgres", "SELECT TO_TIMESTAMP(s, 'YYYY \"x')", "unclosed quote"},
                       Bad{"snowflake", "SELECT TO_DATE(s, 'YYYY-MM-DD HH')", "element H"}}) {
    SCOPED_TRACE(b.in);
    try {
      parse_one(b.in, b.read);
      ADD_FAILURE() << "read";
    } catch (const SqlParseError& e) {
      EXPECT_NE(e.message().find(b.names), std::string::npos) << e.message();
    }
  }
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// CONTAINS_SUBSTR searches after NFKC normalisation with case folding of both texts: full-width
// letters, ligatures and ß fold into what they stand for, invisible formatting characters drop
// out, and a combining accent composes with the letter before it, which then no longer matches.
TEST(Semantics, ContainsSubstrSearchesFoldedTexts) {
  const char* in =
      "SELECT s, CONTAINS_SUBSTR(s, 'WORLD'), CONTAINS_SUBSTR(s, 'cafe'), CONTAINS_SUBSTR(s, "
      "'Café'), CONTAINS_SUBSTR(s, 'FILE'), CONTAINS_SUBSTR(s, 'ß'), CONTAINS_SUBSTR(s, '') FROM "
      "UNNEST(['Hello World', 'ＨＥＬＬＯ　ＷＯＲＬＤ', 'wor\\u00ADld', 'CAFE\\u0301', 'cafe', "
      "'ﬁle', 'STRASSE', 'Straße', CAST(NULL AS STRING)]) AS s WITH OFFSET AS o ORDER BY o";
  NodePtr tree = parse_one(in, "bigquery");
  const std::string duckdb = tree->sql("duckdb");
  EXPECT_NE(duckdb.find("CONTAINS(NFC_NORMALIZE("), std::string::npos) << duckdb;
  EXPECT_NE(duckdb.find(", 'ss')"), std::string::npos) << duckdb; // ß folded here
  EXPECT_EQ(parse_one(duckdb, "duckdb")->sql("duckdb"), duckdb);
  testing::DuckDb db;
  EXPECT_EQ(db.rows(duckdb),
            "Hello World | true | false | false | false | false | true; "
            "ＨＥＬＬＯ　ＷＯＲＬＤ | true | false | false | false | false | true; "
            "wor\u00ADld | true | false | false | false | false | true; "
            "CAFE\u0301 | false | false | true | false | false | true; "
            "cafe | false | true | false | false | false | true; "
            "ﬁle | false | false | false | true | false | true; "
            "STRASSE | false | false | false | false | true | true; "
            "Straße | false | false | false | false | true | true; "
            "NULL | NULL | NULL | NULL | NULL | NULL | NULL");
  // Trino has the same steps; BigQuery keeps its call.
  const std::string trino = tree->sql("trino");
  EXPECT_NE(trino.find("STRPOS(NORMALIZE("), std::string::npos) << trino;
  EXPECT_EQ(parse_one(trino, "trino")->sql("trino"), trino);
  EXPECT_NE(tree->sql("bigquery").find("CONTAINS_SUBSTR(s, 'Café')"), std::string::npos);
  check_refusals({
      {"bigquery", "SELECT CONTAINS_SUBSTR(s, x)", "trino", "not a literal"},
      {"bigquery", "SELECT CONTAINS_SUBSTR(s, 'a')", "postgres", "CONTAINS_SUBSTR"},
      {"bigquery", "SELECT CONTAINS_SUBSTR(s, 'a')", "snowflake", "CONTAINS_SUBSTR"},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

constexpr const char* kGroupsIn =
    "(SELECT 'a' AS k, 1 AS v, 'x' AS g UNION ALL SELECT 'b', 2, 'x' UNION ALL SELECT 'a', 3, 'y')";

// Named windows (one built on another, one extended at its OVER), several grouping sets crossed,
// ROLLUP, and BigQuery names that DuckDB reserves.
TEST(Semantics, NamedWindowsGroupingSetsAndReservedNames) {
  const std::string windows =
      "SELECT g, v, SUM(v) OVER w1, FIRST_VALUE(v) OVER (w2 ROWS BETWEEN 1 PRECEDING AND CURRENT "
      "ROW) FROM (SELECT 'a' AS g, 1 AS v UNION ALL SELECT 'a', 2 UNION ALL SELECT 'b', 3) WINDOW "
      "w1 AS (PARTITION BY g), w2 AS (w1 ORDER BY v DESC) ORDER BY g, v";
  const std::string crossed = std::string("SELECT g, k, SUM(v) FROM ") + kGroupsIn +
                              " GROUP BY GROUPING SETS ((g), ()), GROUPING SETS ((k), ()) ORDER "
                              "BY g, k";
  const std::string rollup = std::string("SELECT g, k, SUM(v) FROM ") + kGroupsIn +
                             " GROUP BY ROLLUP (g, k) ORDER BY g, k";
  testing::DuckDb db;
  for (const Case& c : std::initializer_list<Case>{
           {"bigquery", windows.c_str(), "duckdb",
            "SELECT g, v, SUM(v) OVER (PARTITION BY g), FIRST_VALUE(v) OVER (PARTITION BY g ORDER "
            "BY v DESC ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) FROM (SELECT 'a' AS g, 1 AS v "
            "UNION ALL SELECT 'a', 2 UNION ALL SELECT 'b', 3) ORDER BY g NULLS FIRST, v NULLS "
            "FIRST",
            "a | 1 | 3 | 2; a | 2 | 3 | 2; b | 3 | 3 | 3"},
           {"duckdb", crossed.c_str(), "trino",
            "SELECT g, k, SUM(v) FROM (SELECT 'a' AS k, 1 AS v, 'x' AS g UNION ALL SELECT 'b', 2, "
            "'x' UNION ALL SELECT 'a', 3, 'y') GROUP BY GROUPING SETS ((g), ()), GROUPING SETS "
            "((k), ()) ORDER BY g, k",
            "x | a | 1; x | b | 2; x | NULL | 3; y | a | 3; y | NULL | 3; NULL | a | 4; NULL | b | "
            "2; NULL | NULL | 6"},
           {"bigquery", rollup.c_str(), "duckdb",
            "SELECT g, k, SUM(v) FROM (SELECT 'a' AS k, 1 AS v, 'x' AS g UNION ALL SELECT 'b', 2, "
            "'x' UNION ALL SELECT 'a', 3, 'y') GROUP BY ROLLUP(g, k) ORDER BY g NULLS FIRST, k "
            "NULLS FIRST",
            "NULL | NULL | 6; x | NULL | 3; x | a | 1; x | b | 2; y | NULL | 3; y | a | 3"},
           {"bigquery",
            "SELECT offset, column, show, only FROM (SELECT 1 AS offset, 2 AS column, 3 AS show, 4 "
            "AS only)",
            "duckdb",
            "SELECT \"offset\", \"column\", \"show\", \"only\" FROM (SELECT 1 AS \"offset\", 2 AS "
            "\"column\", 3 AS \"show\", 4 AS \"only\")",
            "1 | 2 | 3 | 4"},
       })
    check(c, db);
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// BigQuery's date functions of each operand type keep their type's call in BigQuery (DATETIME_ADD
// is no DATE_ADD, TIME_DIFF no TIMESTAMP_DIFF), and LAST_DAY of a week ends where that week ends.
TEST(Semantics, BigqueryDateCallsKeepTheirOperandType) {
  check_all({
      {"bigquery",
       "SELECT DATETIME_ADD(dt, INTERVAL 1 QUARTER), DATETIME_SUB(dt, INTERVAL 2 HOUR), "
       "TIME_ADD(t, INTERVAL 5 MINUTE), TIME_SUB(t, INTERVAL 5 MINUTE), TIME_DIFF(t1, t2, MINUTE), "
       "LAST_DAY(d, WEEK(MONDAY)), LAST_DAY(d, ISOWEEK)",
       "bigquery",
       "SELECT DATETIME_ADD(dt, INTERVAL 1 QUARTER), DATETIME_SUB(dt, INTERVAL 2 HOUR), "
       "TIME_ADD(t, INTERVAL 5 MINUTE), TIME_SUB(t, INTERVAL 5 MINUTE), TIME_DIFF(t1, t2, MINUTE), "
       "LAST_DAY(d, WEEK(MONDAY)), LAST_DAY(d, ISOWEEK)",
       nullptr},
      // BigQuery's DATE_ADD gives a DATE, DuckDB's DATE plus an interval a timestamp
      {"bigquery",
       "SELECT DATE_ADD(DATE '2024-01-31', INTERVAL 1 MONTH), DATE_SUB(DATE '2024-03-31', "
       "INTERVAL 1 MONTH)",
       "duckdb",
       "SELECT CAST(CAST('2024-01-31' AS DATE) + INTERVAL '1' MONTH AS DATE), "
       "CAST(CAST('2024-03-31' AS DATE) - INTERVAL '1' MONTH AS DATE)",
       "2024-02-29 | 2024-02-29"},
      // times of day wrap around midnight; a difference counts whole units
      {"bigquery",
       "SELECT TIME_ADD(TIME '23:30:00', INTERVAL 60 MINUTE), TIME_SUB(TIME '00:10:00', INTERVAL "
       "20 MINUTE), TIME_DIFF(TIME '10:05:10', TIME '10:00:30', MINUTE), TIME_DIFF(TIME "
       "'09:00:00', TIME '10:59:00', HOUR), DATETIME_ADD(DATETIME '2024-01-31 10:00:00', INTERVAL "
       "1 MONTH)",
       "duckdb",
       "SELECT CAST('23:30:00' AS TIME) + INTERVAL '60' MINUTE, CAST('00:10:00' AS TIME) - "
       "INTERVAL '20' MINUTE, DATE_SUB('MINUTE', CAST('10:00:30' AS TIME), CAST('10:05:10' AS "
       "TIME)), DATE_SUB('HOUR', CAST('10:59:00' AS TIME), CAST('09:00:00' AS TIME)), "
       "CAST('2024-01-31 10:00:00' AS TIMESTAMP) + INTERVAL '1' MONTH",
       "00:30:00 | 23:50:00 | 4 | -1 | 2024-02-29 10:00:00"},
      // a negative amount keeps its sign inside the quoted amount DuckDB reads
      {"trino",
       "SELECT DATE_ADD('month', -1, TIMESTAMP '2024-03-31 12:00:00'), DATE_ADD('second', -1.5, "
       "TIMESTAMP '2024-01-01 00:00:00'), DATE_ADD('day', -(-2), TIMESTAMP '2024-02-28 00:00:00')",
       "duckdb",
       "SELECT CAST('2024-03-31 12:00:00' AS TIMESTAMP) + INTERVAL '-1' MONTH, CAST('2024-01-01 "
       "00:00:00' AS TIMESTAMP) + INTERVAL '-1.5' SECOND, CAST('2024-02-28 00:00:00' AS "
       "TIMESTAMP) + INTERVAL (-(-2)) DAY",
       "2024-02-29 12:00:00 | 2023-12-31 23:59:58.5 | 2024-03-01 00:00:00"},
      {"bigquery", "SELECT TIME_ADD(t, INTERVAL 5 MINUTE), TIME_DIFF(a, b, SECOND)", "trino",
       "SELECT DATE_ADD('MINUTE', 5, t), DATE_DIFF('SECOND', b, a)", nullptr},
      // 2024-03-06 is a Wednesday, 2024-03-09 a Saturday
      {"bigquery",
       "SELECT LAST_DAY(DATE '2024-03-06', WEEK(MONDAY)), LAST_DAY(DATE '2024-03-06', WEEK), "
       "LAST_DAY(DATE '2024-03-06', ISOWEEK), LAST_DAY(DATE '2024-03-06', WEEK(THURSDAY)), "
       "LAST_DAY(DATE '2024-03-09', WEEK)",
       "duckdb",
       "SELECT CAST(DATE_TRUNC('WEEK', CAST('2024-03-06' AS DATE)) + INTERVAL '6' DAY AS DATE), "
       "CAST(DATE_TRUNC('WEEK', CAST('2024-03-06' AS DATE) - INTERVAL '6' DAY) + INTERVAL '12' DAY "
       "AS DATE), CAST(DATE_TRUNC('WEEK', CAST('2024-03-06' AS DATE)) + INTERVAL '6' DAY AS DATE), "
       "CAST(DATE_TRUNC('WEEK', CAST('2024-03-06' AS DATE) - INTERVAL '3' DAY) + INTERVAL '9' DAY "
       "AS DATE), CAST(DATE_TRUNC('WEEK', CAST('2024-03-09' AS DATE) - INTERVAL '6' DAY) + "
       "INTERVAL '12' DAY AS DATE)",
       "2024-03-10 | 2024-03-09 | 2024-03-10 | 2024-03-06 | 2024-03-09"},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// CONCAT gives NULL for a NULL argument in BigQuery and Trino and passes over it in DuckDB and
// Postgres; SUBSTRING's start of 0 or below the beginning means a different first character in
// each. Both keep the rule of the dialect they were read in.
TEST(Semantics, ConcatAndSubstringKeepTheirRules) {
  check_all({
      {"bigquery",
       "SELECT CONCAT('a', NULL), CONCAT('a', 'b', x), CONCAT(a || b), CONCAT(a), "
       "CONCAT(CAST(NULL AS STRING)) FROM (SELECT 'x' AS x, 'p' AS a, 'q' AS b)",
       "duckdb",
       "SELECT 'a' || NULL, 'a' || 'b' || x, (a || b) || '', a || '', CAST(NULL AS TEXT) || '' "
       "FROM (SELECT 'x' AS x, 'p' AS a, 'q' AS b)",
       "NULL | abx | pq | p | NULL"},
      {"duckdb", "SELECT CONCAT('a', NULL, x) FROM (SELECT 'x' AS x)", "bigquery",
       "SELECT CONCAT('a', '', COALESCE(x, '')) FROM (SELECT 'x' AS x)", "ax"},
      {"postgres", "SELECT CONCAT(a, NULL)", "trino", "SELECT CONCAT(COALESCE(a, ''), '')",
       nullptr},
      {"trino", "SELECT CONCAT(a, b)", "snowflake", "SELECT CONCAT(a, b)", nullptr},
      {"bigquery",
       "SELECT SUBSTR('abc', 0, 2), SUBSTR('abc', 2), SUBSTR(s, STRPOS(s, '@') + 1), SUBSTR(s, 1 + "
       "STRPOS(s, 'h')) FROM (SELECT 'me@host' AS s)",
       "duckdb",
       "SELECT SUBSTRING('abc', 1, 2), SUBSTRING('abc', 2), SUBSTRING(s, STRPOS(s, '@') + 1), "
       "SUBSTRING(s, 1 + STRPOS(s, 'h')) FROM (SELECT 'me@host' AS s)",
       "ab | bc | host | ost"},
      {"postgres", "SELECT SUBSTRING('abc', 0, 2)", "duckdb", "SELECT SUBSTRING('abc', 0, 2)", "a"},
      {"bigquery", "SELECT SUBSTR(s, -2)", "bigquery", "SELECT SUBSTRING(s, -2)", nullptr},
      // BigQuery has neither % nor ILIKE
      {"duckdb", "SELECT -7 % 2, 7 % -2, 'ABC' ILIKE 'a%'", "bigquery",
       "SELECT MOD(-7, 2), MOD(7, -2), LOWER('ABC') LIKE LOWER('a%')", "-1 | 1 | true"},
      // BigQuery's SPLIT splits at commas unless told otherwise
      {"bigquery", "SELECT SPLIT('a,b'), SPLIT('a;b', ';')", "duckdb",
       "SELECT STR_SPLIT('a,b', ','), STR_SPLIT('a;b', ';')", "[a, b] | [a, b]"},
  });
  check_refusals({
      {"bigquery", "SELECT SUBSTR(s, -2)", "duckdb", "SUBSTRING from a start"},
      {"duckdb", "SELECT SUBSTRING(s, 0, 2)", "bigquery", "SUBSTRING from a start"},
      {"bigquery", "SELECT SUBSTR(s, n)", "trino", "SUBSTRING from a start"},
      // the length of an empty text is 0
      {"bigquery", "SELECT SUBSTR(s, LENGTH(s))", "duckdb", "SUBSTRING from a start"},
      {"duckdb", "SELECT SUBSTRING(s, -1)", "postgres", "SUBSTRING from a start"},
  });
  // Built without a rule, the calls are the dialect's own.
  EXPECT_EQ(func("CONCAT", {column("a"), column("b")})->sql("duckdb"), "CONCAT(a, b)");
  EXPECT_EQ(
      Node::make(Kind::Substring, {{"this", column("s")}, {"start", column("n")}})->sql("trino"),
      "SUBSTRING(s, n)");
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// FORMAT's pattern is printf's in BigQuery and Trino but {} placeholders in DuckDB, whose printf
// is PRINTF: patterns move between them where their conversions mean the same.
TEST(Semantics, FormatPatternsKeepTheirNotation) {
  check_all({
      {"bigquery", "SELECT FORMAT('%d-%s %5.2f %%', 5, 'x', 3.14159)", "duckdb",
       "SELECT PRINTF('%d-%s %5.2f %%', 5, 'x', 3.14159)", "5-x  3.14 %"},
      {"duckdb", "SELECT format('{}-{} 100%', 5, 'x'), printf('%03d', 5)", "bigquery",
       "SELECT FORMAT('%s-%s 100%%', 5, 'x'), FORMAT('%03d', 5)", "5-x 100% | 005"},
      {"duckdb", "SELECT format('{}-{}', 5, 'x')", "trino", "SELECT FORMAT('%s-%s', 5, 'x')",
       "5-x"},
      {"duckdb", "SELECT format('{:>5}', 5), printf('%c', 65)", "duckdb",
       "SELECT FORMAT('{:>5}', 5), PRINTF('%c', 65)", "    5 | A"},
      {"bigquery", "SELECT FORMAT('%t', x)", "bigquery", "SELECT FORMAT('%t', x)", nullptr},
  });
  check_refusals({
      {"bigquery", "SELECT FORMAT('%t', x)", "duckdb", "FORMAT with this pattern"},
      {"duckdb", "SELECT format('{:>5}', 5)", "bigquery", "FORMAT with this pattern"},
      {"bigquery", "SELECT FORMAT(f, x)", "duckdb", "FORMAT with this pattern"},
      {"bigquery", "SELECT FORMAT('%s', x)", "postgres", "FORMAT with this pattern"},
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// Trino's SPLIT_PART past the last part is NULL and its ARRAY_POSITION of a missing value 0;
// DuckDB gives '' and NULL. Each keeps the answers of the dialect it was read in.
TEST(Semantics, SplitPartAndArrayPositionKeepTheirMissingValues) {
  check_all({
      {"trino",
       "SELECT SPLIT_PART('a,b', ',', 3), SPLIT_PART('a,,b', ',', 2), ARRAY_POSITION(ARRAY[1, 2], "
       "5), ARRAY_POSITION(ARRAY[1, 2], 2), ARRAY_POSITION(a, 1) FROM (SELECT CAST(NULL AS "
       "ARRAY(INTEGER)) AS a)",
       "duckdb",
       "SELECT STR_SPLIT('a,b', ',')[3], STR_SPLIT('a,,b', ',')[2], COALESCE(LIST_POSITION([1, 2], "
       "5), ARRAY_LENGTH([1, 2]) * 0), COALESCE(LIST_POSITION([1, 2], 2), ARRAY_LENGTH([1, 2]) * "
       "0), COALESCE(LIST_POSITION(a, 1), ARRAY_LENGTH(a) * 0) FROM (SELECT CAST(NULL AS INT[]) AS "
       "a)",
       "NULL |  | 0 | 2 | NULL"},
      {"duckdb", "SELECT split_part('a,b', ',', 3), list_position([1, 2], 5)", "trino",
       "SELECT COALESCE(SPLIT_PART('a,b', ',', 3), ''), NULLIF(ARRAY_POSITION(ARRAY[1, 2], 5), 0)",
       " | NULL"},
      {"trino", "SELECT SPLIT_PART(s, ',', 3), ARRAY_POSITION(a, 5)", "trino",
       "SELECT SPLIT_PART(s, ',', 3), ARRAY_POSITION(a, 5)", nullptr},
  });
  check_refusals({
      {"trino", "SELECT SPLIT_PART(s, ',', 3)", "postgres", "SPLIT_PART"},
  });
}

// DuckDB's list and string functions that Trino and BigQuery name otherwise: the counterpart of
// the same meaning, or a refusal naming the construct; unknown names pass as the user's own.
TEST(Semantics, DuckdbListFunctionsTakeTheTargetsFormOrRefuse) {
  check_all({
      // Slices count from 1 and keep both ends; an empty range is an empty list.
      {"duckdb",
       "SELECT l[2:3], l[:2], l[2:], l[3:2], list_slice(l, 2, 3) FROM (SELECT [1, 2, 3, 4] AS l)",
       "trino",
       "SELECT SLICE(l, 2, 2), SLICE(l, 1, 2), SLICE(l, 2, CARDINALITY(l)), SLICE(l, 3, 0), "
       "SLICE(l, 2, 2) FROM (SELECT ARRAY[1, 2, 3, 4] AS l)",
       "[2, 3] | [1, 2] | [2, 3, 4] | [] | [2, 3]"},
      // A step: the open end before it is written "-", as DuckDB writes it; [::step] leaves
      // both bounds open.
      {"duckdb",
       "SELECT l[:-:-1], l[ : : -1], l[3:1:-1], l[1:-:2], l[:2], l[2:] FROM (SELECT [1, 2, 3] AS "
       "l UNION ALL SELECT NULL) ORDER BY l",
       "duckdb",
       "SELECT l[:-:-1], l[:-:-1], l[3:1:-1], l[1:-:2], l[:2], l[2:] FROM (SELECT [1, 2, 3] AS l "
       "UNION ALL SELECT NULL) ORDER BY l",
       "[3, 2, 1] | [3, 2, 1] | [3, 2, 1] | [1, 3] | [1, 2] | [2, 3]; NULL | NULL | NULL | NULL | "
       "NULL | NULL"},
      {"duckdb", "SELECT l[::-1], l[::2] FROM t", "duckdb", "SELECT l[:-:-1], l[:-:2] FROM t",
       nullptr},
      {"duckdb", "SELECT l[2:3] FROM (SELECT CAST(NULL AS INT[]) AS l)", "trino",
       "SELECT SLICE(l, 2, 2) FROM (SELECT CAST(NULL AS ARRAY(INTEGER)) AS l)", "NULL"},
      {"trino", "SELECT SLICE(ARRAY[1, 2, 3, 4], 2, 2)", "duckdb",
       "SELECT ARRAY_SLICE([1, 2, 3, 4], 2, 3)", "[2, 3]"},
      {"trino", "SELECT SLICE(l, 2, CARDINALITY(l)) FROM t", "trino",
       "SELECT SLICE(l, 2, CARDINALITY(l)) FROM t", nullptr},
      // BigQuery's ARRAY_SLICE takes offsets from 0, a negative one from the end.
      {"duckdb", "SELECT list_slice(l, 2, 3), list_slice(l, -2, -1), list_slice(l, 1, n) FROM t",
       "bigquery",
       "SELECT ARRAY_SLICE(l, 1, 2), ARRAY_SLICE(l, -2, -1), ARRAY_SLICE(l, 0, IF((n) > 0, (n) - "
       "1, n)) FROM t",
       nullptr},
      {"bigquery", "SELECT ARRAY_SLICE(l, 0, 1) FROM t", "bigquery",
       "SELECT ARRAY_SLICE(l, 0, 1) FROM t", nullptr},
      // DuckDB counts a map's entries with CARDINALITY only, a list's with ARRAY_LENGTH only.
      {"trino",
       "SELECT CARDINALITY(MAP(ARRAY[1, 2], ARRAY['a', 'b'])), CARDINALITY(CAST(NULL AS "
       "MAP(BIGINT, "
       "VARCHAR))), CARDINALITY(ARRAY[1])",
       "duckdb",
       "SELECT CARDINALITY(MAP([1, 2], ['a', 'b'])), CARDINALITY(CAST(NULL AS MAP(BIGINT, TEXT))), "
       "ARRAY_LENGTH([1])",
       "2 | NULL | 1"},
      // LEN of an evident list is its length; of anything else the string's.
      {"duckdb", "SELECT LEN([1, 2, 3]), LEN('abc'), LEN(STRING_SPLIT('a,b', ','))", "trino",
       "SELECT CARDINALITY(ARRAY[1, 2, 3]), LENGTH('abc'), CARDINALITY(SPLIT('a,b', ','))",
       "3 | 3 | 2"},
      {"duckdb", "SELECT LEN(CAST(l AS INT[])), LENGTH(s) FROM t", "bigquery",
       "SELECT ARRAY_LENGTH(CAST(l AS ARRAY<INT64>)), LENGTH(s) FROM t", nullptr},
      {"duckdb", "SELECT LEN(l[1:2]), LEN(ARRAY_AGG(x)) FROM t", "trino",
       "SELECT CARDINALITY(SLICE(l, 1, 2)), CARDINALITY(ARRAY_AGG(x)) FROM t", nullptr},
      {"duckdb", "SELECT STRING_SPLIT('a,b', ','), STRING_TO_ARRAY('', ',')", "trino",
       "SELECT SPLIT('a,b', ','), SPLIT('', ',')", "[a, b] | ['']"},
      {"duckdb", "SELECT STRING_SPLIT(s, ',') FROM t", "bigquery", "SELECT SPLIT(s, ',') FROM t",
       nullptr},
      // EPOCH keeps the fraction of a second.
      {"duckdb", "SELECT EPOCH(CAST('1970-01-01 00:00:01.5' AS TIMESTAMP))", "bigquery",
       "SELECT UNIX_MICROS(CAST('1970-01-01 00:00:01.5' AS DATETIME)) / 1000000", "1.5"},
      {"duckdb", "SELECT EPOCH(ts) FROM t", "trino", "SELECT TO_UNIXTIME(ts) FROM t", nullptr},
      // Names DuckDB does not know may be the user's functions.
      {"duckdb", "SELECT my_udf(l), list_zip(a, b) FROM t", "duckdb",
       "SELECT MY_UDF(l), LIST_ZIP(a, b) FROM t", nullptr},
      {"duckdb", "SELECT my_udf(l) FROM t", "bigquery", "SELECT my_udf(l) FROM t", nullptr},
      {"bigquery", "SELECT list_zip(a, b) FROM t", "bigquery", "SELECT list_zip(a, b) FROM t",
       nullptr},
      // Trino's NONE_MATCH is no element matching, NULL where an unknown match leaves it open.
      {"trino", "SELECT NONE_MATCH(l, x -> x > 1) FROM t", "trino",
       "SELECT NOT ANY_MATCH(l, x -> x > 1) FROM t", nullptr},
  });
  check_refusals({
      {"duckdb", "SELECT INITCAP(s) FROM t", "trino", "INITCAP"},
      {"trino", "SELECT NONE_MATCH(l, x -> x) FROM t", "duckdb", "ANY_MATCH"},
      {"trino", "SELECT ALL_MATCH(l, x -> x) FROM t", "duckdb", "ALL_MATCH"},
      {"duckdb", "SELECT l[2:3] FROM t", "bigquery", "list slice"},
      {"duckdb", "SELECT l[a:3] FROM t", "trino", "bounds"},
      {"duckdb", "SELECT l[-2:] FROM t", "trino", "bounds"},
      {"duckdb", "SELECT l[1:4:2] FROM t", "trino", "step"},
      {"duckdb", "SELECT f(l)[2:] FROM t", "trino", "computed list"},
      {"duckdb", "SELECT list_zip(a, b) FROM t", "trino", "LIST_ZIP"},
      {"duckdb", "SELECT list_zip(a, b) FROM t", "bigquery", "LIST_ZIP"},
      {"duckdb", "SELECT list_has_any(a, b) FROM t", "trino", "LIST_HAS_ANY"},
  });
}

// Rows of a trino query over bound columns written in duckdb's dialect, with the text written
// reading back as itself.
std::string trino_rows_on_duckdb(const std::string& trino, testing::DuckDb& db) {
  std::string out;
  try {
    out = parse_one(trino, "trino")->sql("duckdb");
  } catch (const Error& e) {
    return std::string("REFUSED: ") + e.what();
  }
  EXPECT_EQ(parse_one(out, "duckdb")->sql("duckdb"), out);
  return db.rows(out);
}

// Trino's SEQUENCE by a step of months adds i steps to the start for the i-th element, up to the
// stop, either way; a step away from the stop stops the query, a NULL bound or step gives NULL.
// DuckDB's own GENERATE_SERIES, which adds one step to the element before, keeps its answer.
TEST(Semantics, TrinoMonthSequencesCountFromTheStartOnDuckdb) {
  testing::DuckDb db;
  const auto seq = [&](const std::string& args) {
    return trino_rows_on_duckdb("SELECT SEQUENCE(" + args + ")", db);
  };
  EXPECT_EQ(seq("DATE '2024-01-31', DATE '2024-03-31', INTERVAL '1' MONTH"),
            "['2024-01-31 00:00:00', '2024-02-29 00:00:00', '2024-03-31 00:00:00']");
  EXPECT_EQ(seq("DATE '2024-01-31', DATE '2024-04-30', INTERVAL '0-2' YEAR TO MONTH"),
            "['2024-01-31 00:00:00', '2024-03-31 00:00:00']");
  EXPECT_EQ(seq("DATE '2024-03-31', DATE '2024-01-01', INTERVAL '-1' MONTH"),
            "['2024-03-31 00:00:00', '2024-02-29 00:00:00', '2024-01-31 00:00:00']");
  EXPECT_EQ(seq("DATE '2024-02-29', DATE '2026-03-01', INTERVAL '1' YEAR"),
            "['2024-02-29 00:00:00', '2025-02-28 00:00:00', '2026-02-28 00:00:00']");
  EXPECT_EQ(seq("DATE '2024-01-31', DATE '2024-01-31', INTERVAL '1' MONTH"),
            "['2024-01-31 00:00:00']");
  EXPECT_EQ(seq("CAST(NULL AS DATE), DATE '2024-01-31', INTERVAL '1' MONTH"), "NULL");
  EXPECT_NE(seq("DATE '2024-01-31', DATE '2024-03-31', INTERVAL '-1' MONTH").find("ERROR: "),
            std::string::npos);
  EXPECT_EQ(db.rows(parse_one("SELECT GENERATE_SERIES(DATE '2024-01-31', DATE '2024-03-31', "
                              "INTERVAL '1' MONTH)",
                              "duckdb")
                        ->sql("duckdb")),
            db.rows("SELECT GENERATE_SERIES(DATE '2024-01-31', DATE '2024-03-31', INTERVAL '1' "
                    "MONTH)"));
}

// Trino's SLICE counts a negative start from the end and takes at most `length` positions; a
// start outside the array gives an empty array, a start of 0 and a negative length stop the
// query, any NULL argument gives NULL. Arguments computed by the query are computed once.
TEST(Semantics, TrinoSliceKeepsItsStartRulesOnDuckdb) {
  testing::DuckDb db;
  struct Slice {
    const char* a;
    const char* s;
    const char* n;
    const char* rows;
  };
  const Slice cases[] = {
      {"ARRAY[1, 2, 3, 4]", "2", "2", "[2, 3]"},
      {"ARRAY[1, 2, 3, 4]", "-2", "5", "[3, 4]"},
      {"ARRAY[1, 2, 3, 4]", "-4", "1", "[1]"},
      {"ARRAY[1, 2, 3, 4]", "-5", "2", "[]"},
      {"ARRAY[1, 2, 3, 4]", "5", "1", "[]"},
      {"ARRAY[1, 2, 3, 4]", "1", "0", "[]"},
      {"ARRAY[1, NULL, 3]", "2", "9223372036854775807", "[NULL, 3]"},
      {"CAST(ARRAY[] AS ARRAY(BIGINT))", "1", "1", "[]"},
      {"CAST(NULL AS ARRAY(BIGINT))", "1", "1", "NULL"},
      {"ARRAY[1, 2]", "CAST(NULL AS BIGINT)", "1", "NULL"},
      {"ARRAY[1, 2]", "0", "CAST(NULL AS BIGINT)", "NULL"},
      {"ARRAY[1, 2]", "0", "1", "ERROR: Invalid Input Error: SLICE: array indices start at 1"},
      {"ARRAY[1, 2]", "1", "-1", "ERROR: Invalid Input Error: SLICE: length must not be negative"},
  };
  for (const Slice& c : cases) {
    SCOPED_TRACE(std::string(c.a) + ", " + c.s + ", " + c.n);
    // From columns, where DuckDB folds nothing, and computed arguments.
    EXPECT_EQ(trino_rows_on_duckdb(std::string("SELECT SLICE(a, s, n) FROM (SELECT ") + c.a +
                                       " AS a, " + c.s + " AS s, " + c.n + " AS n) AS t",
                                   db),
              c.rows);
    EXPECT_EQ(trino_rows_on_duckdb(std::string("SELECT SLICE(SLICE(a, 1, 9), s + 0, n * 1) FROM "
                                               "(SELECT ") +
                                       c.a + " AS a, " + c.s + " AS s, " + c.n + " AS n) AS t",
                                   db),
              c.rows);
  }
  // REVERSE of a slice reverses the array; of a text, the text's code points (a combining mark
  // moves apart from its letter, which DuckDB's own REVERSE keeps with it).
  EXPECT_EQ(trino_rows_on_duckdb("SELECT REVERSE(SLICE(a, s, 2)), REVERSE(t) FROM (SELECT ARRAY[1, "
                                 "2, 3] AS a, 1 AS s, 'ab\u20ace\u0301' AS t) AS x",
                                 db),
            "[2, 1] | \u0301e\u20acba");
  // The engine's own call stays as it is on trino and has no form elsewhere.
  EXPECT_EQ(parse_one("SELECT SLICE(a, s, n) FROM t", "trino")->sql("trino"),
            "SELECT SLICE(a, s, n) FROM t");
  check_refusals({{"trino", "SELECT SLICE(a, s, n) FROM t", "bigquery", "SLICE"}});
  // A computed argument is written once: each slice around another adds the same text.
  const auto nested = [](int depth) {
    std::string a = "x";
    for (int i = 0; i < depth; ++i)
      a = "SLICE(" + a + ", s + 1, 2)";
    return parse_one("SELECT " + a + " FROM t", "trino")->sql("duckdb").size();
  };
  EXPECT_EQ(nested(4) - nested(3), nested(3) - nested(2));
  EXPECT_EQ(nested(5) - nested(4), nested(3) - nested(2));
}

// Trino's LEVENSHTEIN_DISTANCE edits code points, where DuckDB's own LEVENSHTEIN edits bytes: an
// accented letter for a plain one is one edit, an emoji for a letter one; NULL for a NULL text.
// Each text is written once, so nested distances grow the text linearly.
TEST(Semantics, TrinoLevenshteinEditsCodePointsOnDuckdb) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb("SELECT s, LEVENSHTEIN_DISTANCE(s, t) FROM (VALUES ('\u00e9', "
                                 "'e'), ('\U0001F600b', 'ab'), ('kitten', 'sitting'), ('', "
                                 "'\u65e5'), ('a', NULL)) AS v(s, t) ORDER BY 1",
                                 db),
            " | 1; a | NULL; kitten | 3; \u00e9 | 1; \U0001F600b | 1");
  const auto nested = [](int depth) {
    std::string a = "x";
    for (int i = 0; i < depth; ++i)
      a = "CAST(LEVENSHTEIN_DISTANCE(" + a + ", y) AS VARCHAR)";
    return parse_one("SELECT " + a + " FROM t", "trino")->sql("duckdb").size();
  };
  EXPECT_EQ(nested(4) - nested(3), nested(3) - nested(2));
}

// Trino's REGEXP_EXTRACT_ALL lists each match once, an empty one found after a skip included
// (DuckDB's own call listed it twice: '$' found two ends of 'abc'), NULL for a group a match leaves
// out; a pattern whose \Q quote runs to its end still quotes only itself.
TEST(Semantics, TrinoExtractAllListsEachEmptyMatchOnceOnDuckdb) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT CAST(REGEXP_EXTRACT_ALL(s, p) AS VARCHAR), CAST(REGEXP_EXTRACT_ALL(s, "
                "'(a)|b', 1) AS VARCHAR) FROM (VALUES (1, 'abc', '$'), (2, 'ab', 'b|$'), (3, "
                "'a|b', 'a\\Q|'), (4, 'abab', 'b*'), (5, NULL, 'a')) AS t(k, s, p) ORDER BY k",
                db),
            "[''] | [a, NULL]; [b, ''] | [a, NULL]; [a|] | [a, NULL]; ['', b, '', b, ''] | [a, "
            "NULL, a, NULL]; NULL | NULL");
}

// Trino's SPLIT with a limit holds at most that many parts, the last one the rest of the text;
// a limit below 1 stops the query, as trino's does.
TEST(Semantics, TrinoSplitWithALimitKeepsTheRestOnDuckdb) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT CAST(SPLIT(s, d, n) AS VARCHAR) FROM (VALUES (1, 'a--b--c', '--', 2), (2, "
                "'a,b', ',', 5), (3, '\u00e9,\u00fc,x', ',', 1), (4, NULL, ',', 1), (5, 'a', ',', "
                "NULL)) AS t(k, s, d, n) ORDER BY k",
                db),
            "[a, b--c]; [a, b]; ['\u00e9,\u00fc,x']; NULL; NULL");
  EXPECT_NE(trino_rows_on_duckdb("SELECT SPLIT(s, ',', n) FROM (VALUES ('a', 0)) AS t(s, n)", db)
                .find("Limit must be positive"),
            std::string::npos);
}

// Trino's CHR takes a BIGINT, which DuckDB's CHR takes cast; Trino's HAMMING_DISTANCE counts the
// code points that differ and stops the query for texts of different lengths.
TEST(Semantics, TrinoCodePointsAndHammingOnDuckdb) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb("SELECT CHR(n), HAMMING_DISTANCE(a, b) FROM (VALUES (1, "
                                 "CAST(233 AS BIGINT), '\u00e9x', 'ex'), (2, NULL, 'a', NULL)) AS "
                                 "t(k, n, a, b) ORDER BY k",
                                 db),
            "\u00e9 | 1; NULL | NULL");
  EXPECT_NE(
      trino_rows_on_duckdb("SELECT HAMMING_DISTANCE(a, 'abc') FROM (VALUES ('ab')) AS t(a)", db)
          .find("must have the same length"),
      std::string::npos);
}

// Trino's ARRAY_DISTINCT keeps each element once in the order of its first occurrence, a NULL
// element one of them; its NGRAMS gives the runs of n adjacent elements, or the whole array as the
// only run where it holds no more than n (an empty one included), and stops the query for a count
// below 1. Both are NULL for a NULL array.
TEST(Semantics, TrinoDistinctElementsAndNgramsOnDuckdb) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT CAST(ARRAY_DISTINCT(a) AS VARCHAR), CAST(NGRAMS(a, n) AS VARCHAR) FROM "
                "(VALUES (1, ARRAY[3, 1, NULL, 3, NULL, 2], 2), (2, NULL, 2), (3, ARRAY[1, 2], "
                "5), (4, CAST(ARRAY[] AS ARRAY(INTEGER)), 1), (5, ARRAY[4, 5], NULL)) AS t(k, a, "
                "n) ORDER BY k",
                db),
            "[3, 1, NULL, 2] | [[3, 1], [1, NULL], [NULL, 3], [3, NULL], [NULL, 2]]; NULL | NULL; "
            "[1, 2] | [[1, 2]]; [] | [[]]; [4, 5] | NULL");
  EXPECT_NE(trino_rows_on_duckdb("SELECT NGRAMS(a, n) FROM (VALUES (ARRAY[1], 0)) AS t(a, n)", db)
                .find("N must be positive"),
            std::string::npos);
}

// Trino's subscript by a written position reads a row's field: of a column that a step defines as
// a row of named fields, inside an IF too (written as a CASE), as DuckDB's STRUCT_EXTRACT_AT, which
// subscripts such rows by name only; the subscript of an array column stays its element.
TEST(Semantics, TrinoSubscriptsOfDefinedRowsOnDuckdb) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "WITH s AS (SELECT k, CAST(ROW(k, 'x') AS ROW(a BIGINT, b VARCHAR)) AS r, "
                "ARRAY[k, 5] AS l FROM (VALUES (1), (2)) AS v(k)), t AS (SELECT * FROM s) "
                "SELECT IF(r IS NULL, NULL, r[2]), r[1], l[2] FROM t ORDER BY k",
                db),
            "x | 1 | 5; x | 2 | 5");
}

// Trino's REGEXP_REPLACE names a group by $ and takes a character after a backslash as itself: a
// written replacement is written in RE2's syntax on DuckDB ('\1' is the text 1 there, '$10' of a
// pattern of one group is group 1 and a 0); without a replacement the matches are removed.
TEST(Semantics, TrinoReplacementsKeepTheirSyntaxOnDuckdb) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb("SELECT REGEXP_REPLACE(s, '(a)', '<$1>\\1\\$\\\\'), "
                                 "REGEXP_REPLACE(s, '(a)', '$10'), REGEXP_REPLACE(s, 'a') FROM "
                                 "(VALUES ('aba')) AS t(s)",
                                 db),
            "<a>1$\\b<a>1$\\ | a0ba0 | b");
  // A replacement read from a column is rewritten token by token when the query runs; an empty
  // one is empty, a NULL one NULL.
  EXPECT_EQ(trino_rows_on_duckdb("SELECT COALESCE(REGEXP_REPLACE(s, '(a)', r), 'NULL') FROM "
                                 "(VALUES (1, 'aba', '<$1>\\$\\\\'), (2, 'ab', ''), (3, 'ab', "
                                 "NULL), (4, 'ab', '$12\\1')) AS t(k, s, r) ORDER BY k",
                                 db),
            "<a>$\\b<a>$\\; b; NULL; a21b");
  EXPECT_NE(trino_rows_on_duckdb("SELECT REGEXP_REPLACE(s, p, r) FROM (VALUES ('ab', '(a)', "
                                 "'$12')) AS t(s, p, r)",
                                 db)
                .find("group followed by a digit"),
            std::string::npos);
  check_refusals({{"trino", "SELECT REGEXP_REPLACE(s, 'a', 'x$') FROM t", "duckdb", "$"},
                  {"trino", "SELECT REGEXP_REPLACE(s, 'a', '${n}') FROM t", "duckdb", "$"}});
}

// Trino's digests take bytes and give bytes: TO_HEX of one is upper case, LOWER(TO_HEX(...)) is
// DuckDB's own hex text of the text's UTF-8 bytes; XXHASH64 and SHA512 have no DuckDB form.
TEST(Semantics, TrinoDigestsOfBytesGiveBytesOnDuckdb) {
  testing::DuckDb db;
  EXPECT_EQ(
      trino_rows_on_duckdb(
          "SELECT LOWER(TO_HEX(MD5(TO_UTF8(s)))), TO_HEX(SHA256(TO_UTF8(s))), "
          "LOWER(TO_HEX(SHA1(TO_UTF8(s)))), TO_HEX(MD5(TO_UTF8(s))) FROM (VALUES ('é'), ('')) "
          "AS t(s) ORDER BY 4, 1",
          db),
      "66ddcd97cfdeabb2f6fb8a999b4bc76f | "
      "4A99557E4033C3539DE2EB65472017CAD5F9557F7A0625A09F1C3F6E2BA69C4C | "
      "bf15be717ac1b080b4f1c456692825891ff5073d | 66DDCD97CFDEABB2F6FB8A999B4BC76F; "
      "d41d8cd98f00b204e9800998ecf8427e | "
      "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855 | "
      "da39a3ee5e6b4b0d3255bfef95601890afd80709 | D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(
      trino_rows_on_duckdb(
          "SELECT LOWER(TO_HEX(MD5(TO_UTF8(s)))) FROM (SELECT CAST(NULL AS VARCHAR) AS s)", db),
      "NULL");
  // A cast of a text to VARBINARY gives its UTF-8 bytes too, a backslash in it a character.
  EXPECT_EQ(
      trino_rows_on_duckdb("SELECT LOWER(TO_HEX(MD5(CAST(s AS VARBINARY)))), TO_HEX(CAST(s AS "
                           "VARBINARY)), TO_HEX(CAST('a\\x41' AS VARBINARY)) FROM (VALUES "
                           "('\u00e9')) AS t(s)",
                           db),
      "66ddcd97cfdeabb2f6fb8a999b4bc76f | C3A9 | 615C783431");
  // The trino text reads back as itself.
  EXPECT_EQ(parse_one("SELECT LOWER(TO_HEX(MD5(TO_UTF8(s)))), SHA256(TO_UTF8(s)) FROM t", "trino")
                ->sql("trino"),
            "SELECT LOWER(TO_HEX(MD5(TO_UTF8(s)))), SHA256(TO_UTF8(s)) FROM t");
  check_refusals({{"trino", "SELECT XXHASH64(TO_UTF8(s)) FROM t", "duckdb", "XXHASH64"},
                  {"trino", "SELECT SHA512(TO_UTF8(s)) FROM t", "duckdb", "SHA2"},
                  {"trino", "SELECT TO_UTF8(s) FROM t", "bigquery", "TO_UTF8"}});
}

// Trino's UNNEST of an array of rows gives a column per field, named by the alias in order;
// DuckDB spreads the fields of its one column of structs. A NULL row gives NULL fields.
TEST(Semantics, TrinoUnnestOfRowsGivesAColumnPerField) {
  check_all({
      {"trino",
       "SELECT k, CARDINALITY(x) FROM UNNEST(CAST(ARRAY[CAST(ROW(1, ARRAY['a', 'b']) AS ROW(k "
       "BIGINT, x ARRAY(VARCHAR))), NULL] AS ARRAY(ROW(k BIGINT, x ARRAY(VARCHAR))))) AS t(k, x)",
       "duckdb",
       "SELECT k, ARRAY_LENGTH(x) FROM (SELECT UNNEST(CAST([CAST(ROW(1, ['a', 'b']) AS STRUCT(k "
       "BIGINT, x TEXT[])), NULL] AS STRUCT(k BIGINT, x TEXT[])[]), max_depth := 2)) AS t(k, x)",
       "1 | 2; NULL | NULL"},
      // An array of scalars keeps its one column.
      {"trino", "SELECT v FROM UNNEST(ARRAY[1, 2]) AS t(v)", "duckdb",
       "SELECT v FROM UNNEST([1, 2]) AS t(v)", "1; 2"},
  });
  // Several arrays side by side, the shorter padded with NULL, an array of rows spread into its
  // fields, positions from 1; an empty or NULL array has no row (a LEFT JOIN keeps its row).
  testing::DuckDb db;
  EXPECT_EQ(
      trino_rows_on_duckdb(
          "SELECT k, u.x, u.y, u.n, u.o FROM (VALUES (1, ARRAY[CAST(ROW(1, 'a') AS ROW(x "
          "BIGINT, y VARCHAR)), NULL, CAST(ROW(3, 'c') AS ROW(x BIGINT, y VARCHAR))], "
          "ARRAY[true]), (2, CAST(ARRAY[] AS ARRAY(ROW(x BIGINT, y VARCHAR))), NULL)) AS t(k, "
          "l, f) LEFT JOIN UNNEST(t.l, t.f) WITH ORDINALITY AS u(x, y, n, o) ON TRUE ORDER BY "
          "k, o",
          db),
      "1 | 1 | a | true | 1; 1 | NULL | NULL | NULL | 2; 1 | 3 | c | NULL | 3; 2 | NULL | NULL "
      "| NULL | NULL");
  EXPECT_EQ(trino_rows_on_duckdb("SELECT a, b FROM (VALUES (ARRAY[1, 2], ARRAY['x'])) AS t(l, m) "
                                 "CROSS JOIN UNNEST(l, m) AS u(a, b) ORDER BY a",
                                 db),
            "1 | x; 2 | NULL");
  // An array whose lambda builds its rows is spread too, alone or beside another array: a row of
  // one field gives the field (a row of its own included).
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT CAST(v AS VARCHAR), v.fb FROM UNNEST(TRANSFORM(ARRAY[CAST(ROW(1, 'x') AS "
                "ROW(fa BIGINT, fb VARCHAR)), NULL], r -> ROW(r))) AS t(v) ORDER BY 1",
                db),
            "{'fa': 1, 'fb': x} | x; NULL | NULL");
  EXPECT_EQ(trino_rows_on_duckdb("SELECT a, b, o FROM UNNEST(TRANSFORM(ARRAY[1, 2], x -> ROW(x)), "
                                 "ARRAY[true]) WITH ORDINALITY AS t(a, b, o) ORDER BY o",
                                 db),
            "1 | true | 1; 2 | NULL | 2");
  // A column of rows of one field beside another array is spread where the query defines it as
  // such, through a CTE, a subquery and a star: a NULL row gives a NULL field. An array of arrays
  // defined so keeps its arrays.
  EXPECT_EQ(trino_rows_on_duckdb(
                "WITH c AS (SELECT k, CAST(l AS ARRAY(ROW(a INTEGER))) AS l FROM (VALUES (1, "
                "ARRAY[ROW(5), NULL, ROW(NULL)]), (2, NULL)) AS v(k, l)), d AS (SELECT * FROM c) "
                "SELECT k, u.a, u.n, u.o FROM (SELECT k, l AS \"L\" FROM d) AS s CROSS JOIN "
                "UNNEST(s.\"L\", TRANSFORM(\"L\", e -> e IS NULL)) WITH ORDINALITY AS u(a, n, o) "
                "ORDER BY k, o",
                db),
            "1 | 5 | false | 1; 1 | NULL | true | 2; 1 | NULL | false | 3");
  EXPECT_EQ(trino_rows_on_duckdb("WITH c AS (SELECT CAST(ARRAY[ARRAY[1, 2], NULL] AS "
                                 "ARRAY(ARRAY(INTEGER))) AS l) SELECT CAST(a AS VARCHAR), o FROM "
                                 "c CROSS JOIN UNNEST(l, ARRAY[true]) WITH ORDINALITY AS u(a, b, "
                                 "o) ORDER BY o",
                                 db),
            "[1, 2] | 1; NULL | 2");
  // So does a grouping that keeps one value of such a column per group (ARBITRARY).
  EXPECT_EQ(trino_rows_on_duckdb(
                "WITH c AS (SELECT k, CAST(l AS ARRAY(ROW(a INTEGER))) AS l FROM (VALUES (1, "
                "ARRAY[ROW(5), ROW(6)]), (1, ARRAY[ROW(5), ROW(6)])) AS v(k, l)) SELECT k, u.a, "
                "u.n, u.o FROM (SELECT k, ARBITRARY(l) AS l FROM c GROUP BY k) AS s CROSS JOIN "
                "UNNEST(s.l, TRANSFORM(s.l, e -> e IS NULL)) WITH ORDINALITY AS u(a, n, o) "
                "ORDER BY o",
                db),
            "1 | 5 | false | 1; 1 | 6 | false | 2");
  // And a column a step computes as an aggregate of such rows (a NULL element kept NULL), sliced
  // and falling back to an empty array.
  EXPECT_EQ(
      trino_rows_on_duckdb(
          "WITH c AS (SELECT k, SLICE(ARRAY_AGG(CASE WHEN w IS NULL THEN NULL ELSE "
          "CAST(ROW(w) AS ROW(w BIGINT)) END ORDER BY w), 1, 9999) AS l FROM (VALUES (1, 5), "
          "(1, NULL), (1, 4)) AS v(k, w) GROUP BY k), d AS (SELECT k, COALESCE(l, ARRAY[]) AS "
          "l FROM c) SELECT k, u.w, u.n, u.o FROM d CROSS JOIN UNNEST(d.l, TRANSFORM(d.l, e "
          "-> e IS NULL)) WITH ORDINALITY AS u(w, n, o) ORDER BY o",
          db),
      "1 | 4 | false | 1; 1 | 5 | false | 2; 1 | NULL | true | 3");
  // The lambda of a TRANSFORM over such a column takes its rows: a field by position is read by
  // position, a NULL row giving NULL, up to an inner lambda that names the element again.
  EXPECT_EQ(
      trino_rows_on_duckdb(
          "WITH c AS (SELECT CAST(ARRAY[ROW(5, 'x'), NULL, ROW(NULL, 'z')] AS ARRAY(ROW(a "
          "INTEGER, b VARCHAR))) AS l) SELECT CAST(TRANSFORM(l, e -> IF(e IS NULL, NULL, "
          "ROW(e[2], e[1] + 1))) AS VARCHAR), CAST(TRANSFORM(l, e -> TRANSFORM(ARRAY[ARRAY[7]], e "
          "-> e[1])) AS VARCHAR) FROM c",
          db),
      "[(x, 6), NULL, (z, NULL)] | [[7], [7], [7]]");
  // Alone, too: a column of rows of one field gives the field.
  EXPECT_EQ(trino_rows_on_duckdb("WITH c AS (SELECT CAST(ARRAY[ROW(5), NULL] AS ARRAY(ROW(a "
                                 "INTEGER))) AS l) SELECT u.a FROM c CROSS JOIN UNNEST(l) AS u(a) "
                                 "ORDER BY 1",
                                 db),
            "5; NULL");
  // Each array is computed once, its positions counted too.
  const std::string sql = parse_one("SELECT * FROM t CROSS JOIN UNNEST(SEQUENCE(1, n), "
                                    "SEQUENCE(1, m)) WITH ORDINALITY AS u(a, b, o)",
                                    "trino")
                              ->sql("duckdb");
  for (const char* array : {"GENERATE_SERIES(1, n)", "GENERATE_SERIES(1, m)"}) {
    const std::size_t first = sql.find(array);
    EXPECT_NE(first, std::string::npos) << sql;
    EXPECT_EQ(sql.find(array, first + 1), std::string::npos) << sql;
  }
}

// Trino's CONCAT_WS of an array joins the elements that are not NULL ('' where none are), and
// is NULL for a NULL array or separator: an array written out joins as its pieces, any other one
// (a separator from a column too) runs on DuckDB with the same rows.
TEST(Semantics, TrinoConcatWsOfAnArrayJoinsItsElements) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT CONCAT_WS('-', ARRAY[s, NULL, 'é']), CONCAT_WS(d, ARRAY[]), "
                "CONCAT_WS('', CAST(ARRAY[NULL, NULL] AS ARRAY(VARCHAR))), CONCAT_WS(d, SPLIT(s, "
                "',')), CONCAT_WS(n, SPLIT(s, ',')), CONCAT_WS('-', CAST(NULL AS ARRAY(VARCHAR))), "
                "CONCAT_WS(d || '', SPLIT(s, ',')), CONCAT_WS('', SPLIT(s, ',')) FROM (VALUES "
                "('a,b', 'ü', CAST(NULL AS VARCHAR))) AS t(s, d, n)",
                db),
            "a,b-é |  |  | aüb | NULL | NULL | aüb | ab");
  EXPECT_EQ(
      parse_one("SELECT CONCAT_WS('-', ARRAY[s, t]), CONCAT_WS(d, SPLIT(s, ',')) FROM t", "trino")
          ->sql("trino"),
      "SELECT CONCAT_WS('-', s, t), CONCAT_WS(d, SPLIT(s, ',')) FROM t");
  check_refusals({{"trino", "SELECT CONCAT_WS(d, SPLIT(s, ',')) FROM t", "bigquery", "CONCAT_WS"}});
}

// Trino's ARRAY_REMOVE keeps the NULL elements and is NULL for a NULL element or array; DuckDB
// has no such function.
TEST(Semantics, TrinoArrayRemoveKeepsNullElements) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT ARRAY_REMOVE(a, 2), ARRAY_REMOVE(a, CAST(NULL AS BIGINT)), "
                "ARRAY_REMOVE(a, k + 1), ARRAY_REMOVE(CAST(NULL AS ARRAY(BIGINT)), k) FROM (VALUES "
                "(ARRAY[1, 2, NULL, 2, 3], 1)) AS t(a, k)",
                db),
            "[1, NULL, 3] | NULL | [1, NULL, 3] | NULL");
  EXPECT_EQ(parse_one("SELECT ARRAY_REMOVE(a, 2) FROM t", "trino")->sql("trino"),
            "SELECT ARRAY_REMOVE(a, 2) FROM t");
  check_refusals({{"trino", "SELECT ARRAY_REMOVE(a, 2) FROM t", "bigquery", "ARRAY_REMOVE"}});
}

// Trino's ARRAY_UNION, ARRAY_INTERSECT and ARRAY_EXCEPT give each element once in the order of
// its first occurrence, a NULL element compared as any other, and NULL for a NULL array; DuckDB's
// list functions drop the NULL elements. A computed array is computed once.
TEST(Semantics, TrinoArraySetsKeepNullElementsInTheirOrder) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT ARRAY_UNION(a, b), ARRAY_INTERSECT(a, b), ARRAY_EXCEPT(a, b), "
                "ARRAY_EXCEPT(b, a), ARRAY_UNION(a, n), ARRAY_INTERSECT(n, b), ARRAY_EXCEPT(a, n), "
                "ARRAY_UNION(ARRAY_EXCEPT(a, ARRAY[k]), ARRAY[k + 4, k]) FROM (VALUES "
                "(ARRAY[3, 1, NULL, 3, 1], ARRAY[2, NULL, 2, 1], CAST(NULL AS ARRAY(INTEGER)), 1), "
                "(ARRAY[], ARRAY[NULL, NULL], NULL, 2)) AS t(a, b, n, k)",
                db),
            "[3, 1, NULL, 2] | [1, NULL] | [3] | [2] | NULL | NULL | NULL | [3, NULL, 5, 1]; "
            "[NULL] | [] | [] | [NULL] | NULL | NULL | NULL | [6, 2]");
  const std::string sql =
      parse_one("SELECT ARRAY_UNION(ARRAY_EXCEPT(a, b), SPLIT(s, ',')) FROM t", "trino")
          ->sql("duckdb");
  EXPECT_EQ(sql.find("SPLIT", sql.find("SPLIT") + 1), std::string::npos) << sql;
  EXPECT_EQ(parse_one("SELECT ARRAY_UNION(a, b), ARRAY_EXCEPT(a, b) FROM t", "trino")->sql("trino"),
            "SELECT ARRAY_UNION(a, b), ARRAY_EXCEPT(a, b) FROM t");
  check_refusals({{"trino", "SELECT ARRAY_EXCEPT(a, b) FROM t", "bigquery", "ARRAY_EXCEPT"}});
}

// Trino's ARRAY_POSITION of a NULL element is NULL, where DuckDB's finds the first NULL
// element; a computed array or element is computed once (the 0 of a missing element reads the
// array twice).
TEST(Semantics, TrinoArrayPositionOfANullElementIsNull) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb("SELECT ARRAY_POSITION(a, x), ARRAY_POSITION(a, x + 1), "
                                 "ARRAY_POSITION(a, CAST(NULL AS INTEGER)), ARRAY_POSITION(a, 7), "
                                 "ARRAY_POSITION(FILTER(a, y -> y > 1), 5), "
                                 "ARRAY_POSITION(TRANSFORM(a, y -> y IS NULL), true) "
                                 "FROM (VALUES (ARRAY[1, NULL, 2], 1), (ARRAY[1, NULL, 2], NULL), "
                                 "(NULL, 1)) AS t(a, x)",
                                 db),
            "1 | 3 | NULL | 0 | 0 | 2; NULL | NULL | NULL | 0 | 0 | 2; "
            "NULL | NULL | NULL | NULL | NULL | NULL");
  for (const char* trino : {"SELECT ARRAY_POSITION(a, UPPER(s)) FROM t",
                            "SELECT ARRAY_POSITION(SPLIT(s, ','), 'b') FROM t"}) {
    const std::string sql = parse_one(trino, "trino")->sql("duckdb");
    const char* once = std::string(trino).find("UPPER") != std::string::npos ? "UPPER" : "SPLIT";
    EXPECT_EQ(sql.find(once, sql.find(once) + 1), std::string::npos) << sql;
  }
}

// Trino's TO_ISO8601 writes a date as its day and a timestamp (of the milliseconds its casts
// give) with its fraction; a zoned timestamp, whose offset is not known, stops the query.
TEST(Semantics, TrinoIsoTextsFollowTheValuesType) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb("SELECT TO_ISO8601(d), TO_ISO8601(t), TO_ISO8601(t + INTERVAL "
                                 "'1' DAY), TO_ISO8601(CAST(d AS TIMESTAMP)) FROM (VALUES (DATE "
                                 "'2024-02-29', TIMESTAMP '2024-03-15 10:30:00.25'), (NULL, "
                                 "NULL)) AS v(d, t)",
                                 db),
            "2024-02-29 | 2024-03-15T10:30:00.250 | 2024-03-16T10:30:00.250 | "
            "2024-02-29T00:00:00.000; NULL | NULL | NULL | NULL");
  // A cast writes the precision: its digits of the fraction.
  EXPECT_EQ(trino_rows_on_duckdb("SELECT TO_ISO8601(CAST(t AS TIMESTAMP(6))), "
                                 "TO_ISO8601(CAST(t AS TIMESTAMP(0))), TO_ISO8601(CAST(t AS "
                                 "TIMESTAMP(3))) FROM (VALUES (TIMESTAMP '2024-03-15 "
                                 "10:30:00.123456'), (NULL)) AS v(t)",
                                 db),
            "2024-03-15T10:30:00.123456 | 2024-03-15T10:30:00 | 2024-03-15T10:30:00.123; NULL | "
            "NULL | NULL");
  EXPECT_EQ(trino_rows_on_duckdb("SELECT TO_ISO8601(CAST(t AS TIMESTAMP(2))) FROM v", db)
                .rfind("REFUSED: ", 0),
            0u);
  EXPECT_NE(trino_rows_on_duckdb("SELECT TO_ISO8601(CAST('2024-01-01 00:00:00 UTC' AS TIMESTAMP "
                                 "WITH TIME ZONE))",
                                 db)
                .find("ERROR: "),
            std::string::npos);
}

// Trino's WITH_TIMEZONE reads a wall time in a zone and AT_TIMEZONE moves the instant to another
// zone, whose wall time a cast to TIMESTAMP gives; DuckDB's values hold no zone, so AT_TIMEZONE
// alone, or of a value not known to be zoned (trino reads a naive one in the session's zone),
// has no form.
TEST(Semantics, TrinoZonedTimestampsGiveTheirWallTimes) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT CAST(AT_TIMEZONE(WITH_TIMEZONE(t, 'UTC'), z) AS TIMESTAMP), "
                "CAST(AT_TIMEZONE(WITH_TIMEZONE(t, z), 'UTC') AS TIMESTAMP), "
                "CAST(WITH_TIMEZONE(t, z) AS TIMESTAMP), TO_UNIXTIME(WITH_TIMEZONE(t, z)) FROM "
                "(VALUES (TIMESTAMP '2024-03-15 09:50:00', 'Europe/Paris'), (TIMESTAMP "
                "'2024-07-01 00:30:00', 'America/New_York'), (NULL, 'UTC'), (TIMESTAMP "
                "'2024-01-01 00:00:00', NULL)) AS v(t, z)",
                db),
            "2024-03-15 10:50:00 | 2024-03-15 08:50:00 | 2024-03-15 09:50:00 | 1710492600.0; "
            "2024-06-30 20:30:00 | 2024-07-01 04:30:00 | 2024-07-01 00:30:00 | 1719808200.0; "
            "NULL | NULL | NULL | NULL; NULL | NULL | NULL | NULL");
  // A wall time the clocks show twice is trino's first reading of it; one they skip is read an
  // hour later.
  EXPECT_EQ(trino_rows_on_duckdb("SELECT CAST(AT_TIMEZONE(WITH_TIMEZONE(t, z), 'UTC') AS "
                                 "TIMESTAMP) FROM (VALUES (TIMESTAMP '2024-11-03 01:30:00', "
                                 "'America/New_York'), (TIMESTAMP '2024-10-27 02:30:00', "
                                 "'Europe/Paris'), (TIMESTAMP '2024-03-31 02:30:00', "
                                 "'Europe/Paris')) AS v(t, z)",
                                 db),
            "2024-11-03 05:30:00; 2024-10-27 00:30:00; 2024-03-31 01:30:00");
  EXPECT_NE(trino_rows_on_duckdb("SELECT CAST(AT_TIMEZONE(t, 'UTC') AS TIMESTAMP) FROM (VALUES "
                                 "TIMESTAMP '2024-01-01 00:00:00') AS v(t)",
                                 db)
                .find("ERROR: "),
            std::string::npos);
  check_refusals({{"trino", "SELECT AT_TIMEZONE(WITH_TIMEZONE(t, 'UTC'), z) FROM v", "duckdb",
                   "AT_TIMEZONE"}});
}

// Trino's FAIL stops the query with its message where it is reached, and only there.
TEST(Semantics, TrinoFailStopsTheQueryWhereItIsReached) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb("SELECT CASE WHEN x < 0 THEN CAST(FAIL('negative') AS BIGINT) "
                                 "ELSE x END FROM (VALUES 1, 2) AS t(x)",
                                 db),
            "1; 2");
  EXPECT_NE(trino_rows_on_duckdb("SELECT CASE WHEN x < 0 THEN CAST(FAIL('negative') AS BIGINT) "
                                 "ELSE x END FROM (VALUES 1, -2) AS t(x)",
                                 db)
                .find("negative"),
            std::string::npos);
}

// Trino's remainder by zero of integers and decimals stops the query, where DuckDB's is NULL; a
// NULL dividend gives NULL first, and a computed operand is computed once. Of floats it is NaN
// on both.
TEST(Semantics, TrinoRemainderByZeroStopsTheQuery) {
  testing::DuckDb db;
  EXPECT_EQ(
      trino_rows_on_duckdb("SELECT IS_NAN(x % y), IS_NAN(MOD(x, y)), IS_NAN(CAST(2 AS REAL) % "
                           "CAST(0 AS REAL)), n % y FROM (VALUES (CAST(1.5 AS DOUBLE), "
                           "CAST(0 AS DOUBLE), CAST(NULL AS DOUBLE))) AS t(x, y, n)",
                           db),
      "true | true | true | NULL");
  EXPECT_EQ(trino_rows_on_duckdb("SELECT x % y, MOD(x + 1, y), MOD(x, 4), n % y FROM (VALUES (7, "
                                 "2, CAST(NULL AS INTEGER)), (-7, 3, 1)) AS t(x, y, n)",
                                 db),
            "1 | 0 | 3 | NULL; -1 | 0 | -3 | 1");
  EXPECT_EQ(trino_rows_on_duckdb("SELECT CAST(NULL AS INTEGER) % y, MOD(x, 4) FROM (VALUES (7, 0)) "
                                 "AS t(x, y)",
                                 db),
            "NULL | 3");
  for (const char* zero : {"SELECT x % y FROM (VALUES (7, 0)) AS t(x, y)",
                           "SELECT MOD(x, y) FROM (VALUES (CAST(7.5 AS DECIMAL(3, 1)), "
                           "CAST(0 AS DECIMAL(3, 1)))) AS t(x, y)"})
    EXPECT_NE(trino_rows_on_duckdb(zero, db).find("Division by zero"), std::string::npos) << zero;
  const std::string sql = parse_one("SELECT MOD(UPPER(s), 2 * y) FROM t", "trino")->sql("duckdb");
  EXPECT_EQ(sql.find("UPPER", sql.find("UPPER") + 1), std::string::npos) << sql;
}

// Trino's sums, differences and products of DECIMALs keep their digits past 18 (a DECIMAL(10, 2)
// squared is a DECIMAL(20, 4)), where DuckDB computes two narrow operands in 18 and stops: cast
// to such a type, as one of more than 18 digits, they give Trino's values, in a chain and through
// parentheses too; an integer product cast to a narrow DECIMAL and a DOUBLE product are DuckDB's.
TEST(Semantics, TrinoDecimalArithmeticKeepsItsDigitsPastEighteen) {
  testing::DuckDb db;
  const std::string values =
      " FROM (VALUES (CAST(12345678.99 AS DECIMAL(10, 2)), "
      "CAST(9999999999999999.99 AS DECIMAL(18, 2)), 3, CAST(1.5 AS DOUBLE)), "
      "(NULL, NULL, NULL, NULL)) AS t(d, e, i, f)";
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT CAST(d * d AS DECIMAL(20, 4)), CAST((d * d) * d AS DECIMAL(30, 6)), "
                "CAST(d * (d * d) AS DECIMAL(30, 6)), CAST(e + e AS DECIMAL(19, 2)), CAST(-e - e "
                "AS DECIMAL(19, 2)), CAST(i * d + d AS DECIMAL(22, 2)), CAST(i * i AS "
                "DECIMAL(10, 0)), CAST(f * f AS DECIMAL(20, 4))" +
                    values,
                db),
            "152415789724127.4201 | 1881676412941417786411.473699 | "
            "1881676412941417786411.473699 | 19999999999999999.98 | -19999999999999999.98 | "
            "49382715.96 | 9 | 2.2500; NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL");
  // Trino's own SQL keeps the arithmetic as written.
  EXPECT_EQ(parse_one("SELECT CAST(d * d AS DECIMAL(20, 4)) FROM t", "trino")->sql("trino"),
            "SELECT CAST(d * d AS DECIMAL(20, 4)) FROM t");
}

// Calls whose edge cases Trino answers otherwise than DuckDB: JSON_ARRAY_LENGTH is NULL but for
// an array (of a text that is no JSON too), REGEXP_SPLIT by a NULL pattern is NULL, SPLIT_PART's
// index counts from 1 and stops the query below it, ROUND of an integer to tens stops it past
// the type's end, ARRAY_HISTOGRAM counts the elements that are not NULL, and a cast of an array
// of rows matches their fields by position; a computed argument is computed once.
TEST(Semantics, TrinoEdgeCasesOfJsonSplitsAndRounding) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb("SELECT JSON_ARRAY_LENGTH(j), JSON_ARRAY_LENGTH(LOWER(j)) FROM "
                                 "(VALUES ('[1, 2]'), ('{\"a\": [1]}'), ('3'), ('x'), "
                                 "(CAST(NULL AS VARCHAR)), ('[]')) AS t(j)",
                                 db),
            "2 | 2; NULL | NULL; NULL | NULL; NULL | NULL; NULL | NULL; 0 | 0");
  EXPECT_EQ(trino_rows_on_duckdb("SELECT CAST(REGEXP_SPLIT(s, p) AS VARCHAR), CAST(REGEXP_SPLIT(s, "
                                 "LOWER(p)) AS VARCHAR), SPLIT_PART(s, '1', n), SPLIT_PART(s, '1', "
                                 "n + 1) FROM (VALUES ('a1b', '1', 2), ('a1b', CAST(NULL AS "
                                 "VARCHAR), 3), (CAST(NULL AS VARCHAR), '1', CAST(NULL AS "
                                 "INTEGER))) AS t(s, p, n)",
                                 db),
            "[a, b] | [a, b] | b | NULL; NULL | NULL | NULL | NULL; NULL | NULL | NULL | NULL");
  EXPECT_EQ(trino_rows_on_duckdb("SELECT ROUND(x, -1), ROUND(x + 0, -2), ROUND(x, 0), "
                                 "ROUND(CAST(x AS DOUBLE), -1) FROM (VALUES (CAST(15 AS BIGINT)), "
                                 "(CAST(-15 AS BIGINT)), (CAST(NULL AS BIGINT))) AS t(x)",
                                 db),
            "20 | 0 | 15 | 20.0; -20 | 0 | -15 | -20.0; NULL | NULL | NULL | NULL");
  // Trino keeps an infinity or a NaN rounded to tens or more, where DuckDB's own round gives 0;
  // NULL digits still give NULL.
  EXPECT_EQ(trino_rows_on_duckdb("SELECT k, ROUND(x, -1), ROUND(x, d), ROUND(x, 1) FROM (VALUES "
                                 "(1, CAST('Infinity' AS DOUBLE), -3), (2, CAST('-Infinity' AS "
                                 "DOUBLE), CAST(NULL AS INTEGER)), (3, CAST('NaN' AS DOUBLE), -2), "
                                 "(4, 1234.5E0, -2)) AS t(k, x, d) ORDER BY k",
                                 db),
            "1 | inf | inf | inf; 2 | -inf | NULL | -inf; 3 | nan | nan | nan; 4 | 1230.0 | "
            "1200.0 | 1234.5");
  for (const char* stops :
       {"SELECT SPLIT_PART(s, ',', n) FROM (VALUES ('a,b', -1)) AS t(s, n)",
        "SELECT SPLIT_PART('a,b', ',', 0)",
        "SELECT ROUND(x, -1) FROM (VALUES (CAST(9223372036854775807 AS BIGINT))) AS t(x)",
        "SELECT ROUND(x, -2) FROM (VALUES (CAST(-9223372036854775808 AS BIGINT))) AS t(x)"})
    EXPECT_EQ(trino_rows_on_duckdb(stops, db).rfind("ERROR: ", 0), 0u) << stops;
  EXPECT_EQ(trino_rows_on_duckdb("SELECT CAST(ARRAY_HISTOGRAM(a) AS VARCHAR), "
                                 "CAST(ARRAY_HISTOGRAM(a || ARRAY[3]) AS VARCHAR) FROM (VALUES (1, "
                                 "ARRAY[1, 1, NULL]), (2, ARRAY[CAST(NULL AS INTEGER)]), (3, "
                                 "CAST(ARRAY[] AS ARRAY(INTEGER))), (4, CAST(NULL AS "
                                 "ARRAY(INTEGER)))) AS t(k, a) ORDER BY k",
                                 db),
            "{1=2} | {1=2, 3=1}; {} | {3=1}; {} | {3=1}; NULL | NULL");
  // A cast of an array of rows matches each row's fields by position, as a cast of a row does.
  EXPECT_EQ(
      trino_rows_on_duckdb("SELECT CAST(CAST(a AS ARRAY(ROW(p BIGINT, q VARCHAR))) AS VARCHAR), "
                           "CAST(CAST(MAP_ENTRIES(ARRAY_HISTOGRAM(n)) AS ARRAY(ROW(value "
                           "BIGINT, count BIGINT))) AS VARCHAR) FROM (VALUES (ARRAY[CAST(ROW(1, "
                           "'x') AS ROW(q BIGINT, p VARCHAR)), NULL], ARRAY[5, 5]), (NULL, "
                           "NULL)) AS t(a, n)",
                           db),
      "[{'p': 1, 'q': x}, NULL] | [{'value': 5, 'count': 2}]; NULL | NULL");
  // So does a row's field that holds an array of rows.
  EXPECT_EQ(
      trino_rows_on_duckdb("SELECT CAST(CAST(r AS ROW(k BIGINT, x ARRAY(ROW(p BIGINT, q "
                           "VARCHAR)))) AS VARCHAR) FROM (VALUES (CAST(ROW(1, ARRAY[CAST("
                           "ROW(2, 'y') AS ROW(q BIGINT, p VARCHAR)), NULL]) AS ROW(k BIGINT, "
                           "x ARRAY(ROW(q BIGINT, p VARCHAR))))), (NULL)) AS t(r)",
                           db),
      "{'k': 1, 'x': [{'p': 2, 'q': y}, NULL]}; NULL");
  const std::string sql =
      parse_one("SELECT JSON_ARRAY_LENGTH(UPPER(j)), ROUND(ABS(x), -1) FROM t", "trino")
          ->sql("duckdb");
  EXPECT_EQ(sql.find("UPPER", sql.find("UPPER") + 1), std::string::npos) << sql;
  EXPECT_EQ(sql.find("ABS", sql.find("ABS") + 1), std::string::npos) << sql;
}

// Trino's CONTAINS_SEQUENCE tells whether the elements of the sequence stand in a row in the
// array, NULL elements matched as any other; an empty sequence stands in any array.
TEST(Semantics, TrinoContainsSequenceLooksForTheElementsInARow) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT CONTAINS_SEQUENCE(a, ARRAY[2, 3]), CONTAINS_SEQUENCE(a, ARRAY[1, 3]), "
                "CONTAINS_SEQUENCE(a, ARRAY[NULL, 4]), CONTAINS_SEQUENCE(a, ARRAY[]), "
                "CONTAINS_SEQUENCE(a, a), CONTAINS_SEQUENCE(ARRAY[2], a), CONTAINS_SEQUENCE(a, n), "
                "CONTAINS_SEQUENCE(n, ARRAY[1]) FROM (VALUES (ARRAY[1, 2, 3, NULL, 4], "
                "CAST(NULL AS ARRAY(INTEGER)))) AS t(a, n)",
                db),
            "true | false | true | true | true | false | NULL | NULL");
}

// Trino's SQRT, LN, LOG10, LOG2, LOG, ASIN and ACOS give NaN out of their domain (-Infinity for a
// logarithm of 0) where DuckDB stops the query; NULL stays NULL.
TEST(Semantics, TrinoMathGivesNanOutOfItsDomain) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT x, SQRT(x), LN(x), LOG10(x), LOG2(x * 2), LOG(2, x), LOG(x, 8), ASIN(x), "
                "ACOS(x - 1) FROM (VALUES CAST(-1 AS DOUBLE), 0, 1, 4, NAN(), NULL) AS t(x) "
                "ORDER BY x NULLS LAST",
                db),
            "-1.0 | nan | nan | nan | nan | nan | nan | -1.5707963267948966 | nan; "
            "0.0 | 0.0 | -inf | -inf | -inf | -inf | -0.0 | 0.0 | 3.141592653589793; "
            "1.0 | 1.0 | 0.0 | 0.0 | 1.0 | 0.0 | inf | 1.5707963267948966 | 1.5707963267948966; "
            "4.0 | 2.0 | 1.3862943611198906 | 0.6020599913279624 | 3.0 | 2.0 | 1.5 | nan | nan; "
            "nan | nan | nan | nan | nan | nan | nan | nan | nan; "
            "NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL");
  EXPECT_EQ(parse_one("SELECT SQRT(x), LN(x), LOG10(x), LOG(b, x), ACOS(x) FROM t", "trino")
                ->sql("trino"),
            "SELECT SQRT(x), LN(x), LOG10(x), LOG(b, x), ACOS(x) FROM t");
}

// Trino's ARRAY_JOIN leaves the NULL elements out (or puts its replacement in their place), joins
// the elements of any type as text, gives '' where none are joined and NULL for a NULL separator
// or replacement; DuckDB's ARRAY_TO_STRING gives NULL for no element and joins with a comma
// where the separator is NULL.
TEST(Semantics, TrinoArrayJoinKeepsItsEmptyAndNullRules) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT ARRAY_JOIN(a, '-'), ARRAY_JOIN(a, d, 'n'), ARRAY_JOIN(b, ''), "
                "ARRAY_JOIN(CAST(ARRAY[] AS ARRAY(VARCHAR)), '-'), ARRAY_JOIN(ARRAY[NULL, 'x'], "
                "'-', CAST(NULL AS VARCHAR)), ARRAY_JOIN(a, CAST(NULL AS VARCHAR)), "
                "ARRAY_JOIN(CAST(ARRAY[NULL] AS ARRAY(VARCHAR)), d) FROM (VALUES (ARRAY['é', NULL, "
                "'ü'], ARRAY[1, NULL, 3], '+')) AS t(a, b, d)",
                db),
            "é-ü | é+n+ü | 13 |  | NULL | NULL | ");
  EXPECT_EQ(
      parse_one("SELECT ARRAY_JOIN(a, '-'), ARRAY_JOIN(a, s, 'n') FROM t", "trino")->sql("trino"),
      "SELECT ARRAY_JOIN(a, '-'), ARRAY_JOIN(a, s, 'n') FROM t");
  // DuckDB's own call keeps its rule.
  EXPECT_EQ(parse_one("SELECT ARRAY_TO_STRING(a, '-') FROM t", "duckdb")->sql("duckdb"),
            "SELECT ARRAY_TO_STRING(a, '-') FROM t");
}

// Trino's TO_BASE writes lower-case digits and a '-' before those of a negative number's
// magnitude, the smallest BIGINT included, with a radix of any integer type; DuckDB's own call
// writes upper case, takes an INTEGER radix and stops at a negative number.
TEST(Semantics, TrinoToBaseKeepsItsSignAndCase) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT TO_BASE(n, r), UPPER(TO_BASE(n, 16)), TO_BASE(n + 0, r + 0) FROM (VALUES "
                "(CAST(-255 AS BIGINT), CAST(16 AS BIGINT)), (-9223372036854775807 - 1, 36), (0, "
                "2), (35, 36), (NULL, 2), (5, NULL)) AS t(n, r)",
                db),
            "-ff | -FF | -ff; -1y2p0ij32e8e8 | -8000000000000000 | -1y2p0ij32e8e8; 0 | 0 | 0; z | "
            "23 | z; NULL | NULL | NULL; NULL | 5 | NULL");
  EXPECT_EQ(trino_rows_on_duckdb("SELECT TO_BASE(n, 1) FROM (VALUES (5)) AS t(n)", db),
            "ERROR: Invalid Input Error: 'to_base' radix must be between 2 and 36");
  EXPECT_EQ(parse_one("SELECT TO_BASE(n, 2) FROM t", "trino")->sql("trino"),
            "SELECT TO_BASE(n, 2) FROM t");
}

// Trino's FROM_BASE reads the digits of its radix in either case after a sign, up to the
// smallest and largest BIGINT; a text of no digit or of another character, a radix outside 2 to
// 36 and a value beyond BIGINT stop the query.
TEST(Semantics, TrinoFromBaseReadsSignedDigits) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb(
                "SELECT FROM_BASE(s, r) FROM (VALUES ('ff', 16), ('-FF', 16), ('+101', 2), "
                "('-8000000000000000', 16), ('zz', 36), (NULL, 16), ('7fffffffffffffff', 16), "
                "('1', NULL)) AS t(s, r)",
                db),
            "255; -255; 5; -9223372036854775808; 1295; NULL; 9223372036854775807; NULL");
  struct Stop {
    const char* text;
    const char* radix;
    const char* error;
  };
  for (const Stop& c : {Stop{"''", "16", "not a number of the radix"},
                        Stop{"'-'", "16", "not a number of the radix"},
                        Stop{"'12'", "2", "not a number of the radix"},
                        Stop{"'a b'", "16", "not a number of the radix"},
                        Stop{"'1'", "37", "radix must be between 2 and 36"},
                        Stop{"'8000000000000000'", "16", "out of range"}}) {
    SCOPED_TRACE(c.text);
    const std::string rows =
        trino_rows_on_duckdb(std::string("SELECT FROM_BASE(s, r) FROM (SELECT ") + c.text +
                                 " AS s, " + c.radix + " AS r) AS t",
                             db);
    EXPECT_NE(rows.find(c.error), std::string::npos) << rows;
  }
}

// Trino's BIT_COUNT(x, bits) counts the bits of x as a `bits`-bit two's complement integer: a
// negative x counts its sign bits up to the width only, an x the width cannot hold stops the
// query.
TEST(Semantics, TrinoBitCountCountsWithinItsWidth) {
  testing::DuckDb db;
  EXPECT_EQ(trino_rows_on_duckdb("SELECT BIT_COUNT(x, 64), BIT_COUNT(x, 8) FROM (VALUES "
                                 "(CAST(7 AS BIGINT)), (-1), (-128), (127), (0), (NULL)) AS t(x)",
                                 db),
            "3 | 3; 64 | 8; 57 | 1; 7 | 7; 0 | 0; NULL | NULL");
  EXPECT_EQ(trino_rows_on_duckdb("SELECT BIT_COUNT(-9223372036854775807 - 1, 64), "
                                 "BIT_COUNT(CAST(-2 AS INTEGER), 2)",
                                 db),
            "1 | 1");
  for (const char* x : {"128", "-129"}) {
    SCOPED_TRACE(x);
    const std::string rows = trino_rows_on_duckdb(
        std::string("SELECT BIT_COUNT(x + 0, 8) FROM (SELECT CAST(") + x + " AS BIGINT) AS x) AS t",
        db);
    EXPECT_NE(rows.find("representable"), std::string::npos) << rows;
  }
}

// RPAD is read as the padding it is, as LPAD is: a length of another dialect is an INTEGER on
// DuckDB, whose RPAD refused a BIGINT length.
TEST(Semantics, RightPaddingIsReadAsPadding) {
  check_all({
      {"trino", "SELECT RPAD(s, 3, 'x'), LPAD(s, 2, 'x') FROM t", "duckdb",
       "SELECT RPAD(s, 3, 'x'), LPAD(s, 2, 'x') FROM t", nullptr},
      {"trino", "SELECT RPAD(s, n, '\u00fc') FROM (VALUES ('a', CAST(3 AS BIGINT))) AS t(s, n)",
       "duckdb",
       "SELECT CASE WHEN s IS NULL OR n IS NULL THEN NULL WHEN NOT n BETWEEN 0 AND 2147483647 "
       "THEN ERROR('Target length must be in the range [0..2147483647]') ELSE RPAD(s, CAST(n AS "
       "INT), '\u00fc') END FROM (VALUES ('a', CAST(3 AS BIGINT))) AS t(s, n)",
       "a\u00fc\u00fc"},
  });
}

// Trino's functions of no DuckDB function of the same meaning, each case run on DuckDB with the
// rows Trino gives: APPROX_PERCENTILE of a DOUBLE fraction or an array of them (a weighted one
// refused, DuckDB having none); CORR and REGR_SLOPE, NULL where DuckDB's are NaN; COUNT_IF counts 0
// where no value is TRUE (no row, only NULLs, a FILTER or a window frame included); REDUCE_AGG
// folds the values that are not NULL from its initial state and is NULL where none is; LENGTH of
// bytes is their number; LPAD and RPAD are NULL for a NULL argument and stop the query at an empty
// fill or a negative length, a text longer than the length included.
TEST(Semantics, TrinoAggregatesLengthsAndPaddingGiveTrinosRowsOnDuckdb) {
  struct RowsCase {
    const char* trino;
    const char* rows;
  };
  const RowsCase cases[] = {
      {"SELECT COUNT_IF(x > 1), COUNT_IF(x IS NULL) FROM (VALUES (1), (2), (NULL)) AS t(x)",
       "1 | 1"},
      {"SELECT COUNT_IF(x > 1), COUNT_IF(x > 1) FILTER (WHERE x < 2) FROM (VALUES "
       "(CAST(NULL AS BIGINT))) AS t(x)",
       "0 | 0"},
      {"SELECT COUNT_IF(x > 1) FROM (VALUES (5)) AS t(x) WHERE x < 0", "0"},
      {"SELECT k, COUNT_IF(x > 1) FROM (VALUES (1, NULL), (2, 3)) AS t(k, x) GROUP BY k ORDER "
       "BY k",
       "1 | 0; 2 | 1"},
      {"SELECT x, COUNT_IF(x > 1) OVER (ORDER BY x ROWS BETWEEN CURRENT ROW AND CURRENT ROW) "
       "FROM (VALUES (1), (2)) AS t(x) ORDER BY x",
       "1 | 0; 2 | 1"},
      {"SELECT REDUCE_AGG(x, 0, (a, b) -> a + b, (a, b) -> a + b), REDUCE_AGG(x, CAST(1 AS "
       "BIGINT), (a, b) -> a * b, (a, b) -> a * b) FILTER (WHERE x > 2) FROM (VALUES (2), (3), "
       "(NULL), (4)) AS t(x)",
       "9 | 12"},
      {"SELECT REDUCE_AGG(x, 0, (a, b) -> a + b, (a, b) -> a + b) FROM (VALUES (CAST(NULL AS "
       "BIGINT)), (NULL)) AS t(x)",
       "NULL"},
      {"SELECT REDUCE_AGG(x, 0, (a, b) -> a + b, (a, b) -> a + b) FROM (VALUES (1)) AS t(x) "
       "WHERE x > 3",
       "NULL"},
      {"SELECT REDUCE_AGG(s, '', (a, b) -> a || b, (a, b) -> a || b) FROM (VALUES ('a'), "
       "(NULL)) AS t(s)",
       "a"},
      {"SELECT x, REDUCE_AGG(x, 0, (a, b) -> a + b, (a, b) -> a + b) OVER (ORDER BY x) FROM "
       "(VALUES (1), (2), (NULL)) AS t(x) ORDER BY x",
       "1 | 1; 2 | 3; NULL | 3"},
      {"SELECT APPROX_PERCENTILE(x, 0.5e0), APPROX_PERCENTILE(x, 0.5), APPROX_PERCENTILE(x, "
       "ARRAY[0.25e0, 1e0]), APPROX_PERCENTILE(y, 0.5e0) FROM (VALUES (1, CAST(NULL AS DOUBLE)), "
       "(2, NULL), (3, NULL), (NULL, NULL)) AS t(x, y)",
       "2 | 2 | [1, 3] | NULL"},
      {"SELECT CORR(v, w), REGR_SLOPE(v, w), REGR_SLOPE(w, v), CORR(v, w) FILTER (WHERE v > 5) "
       "FROM (VALUES (5e0, 1e0), (6e0, 1e0)) AS t(v, w)",
       "NULL | NULL | 0.0 | NULL"},
      {"SELECT v, REGR_SLOPE(v, w) OVER (ORDER BY v), CORR(v, w) OVER () FROM (VALUES (5e0, "
       "1e0), (6e0, 2e0)) AS t(v, w) ORDER BY v",
       "5.0 | NULL | 1.0; 6.0 | 1.0 | 1.0"},
      {"SELECT CAST(REPEAT('x', n) AS VARCHAR), CAST(REPEAT(n, 2) AS VARCHAR) FROM (VALUES (2), "
       "(0), (NULL)) AS t(n) ORDER BY 1",
       "[] | [0, 0]; [x, x] | [2, 2]; NULL | [NULL, NULL]"},
      {"SELECT REPEAT('x', n) FROM (VALUES (-1)) AS t(n)",
       "ERROR: Invalid Input Error: count argument of repeat function must be greater than or "
       "equal to 0"},
      {"SELECT REDUCE(a, 0, (s, x) -> s + x, s -> s * 10), REDUCE(a, 0, (s, x) -> s + "
       "COALESCE(x, 0), s -> s), REDUCE(a || ARRAY[5], 0, (s, x) -> s + x, s -> COALESCE(s, -1)) "
       "FROM (VALUES (ARRAY[1, 2], 1), (ARRAY[1, NULL], 2), (ARRAY[], 3), (NULL, 4)) AS t(a, k) "
       "ORDER BY k",
       "30 | 3 | 8; NULL | 1 | -1; 0 | 0 | 5; NULL | NULL | NULL"},
      {"SELECT REDUCE(a, CAST(ROW(0, 0) AS ROW(s BIGINT, c BIGINT)), (st, x) -> CAST(ROW(st.s + x, "
       "st.c + 1) AS ROW(s BIGINT, c BIGINT)), st -> st.s * 10 + st.c), CAST(REDUCE(a, ROW(0, 1), "
       "(st, x) -> ROW(st[1] + x, st[2] * 2), st -> st) AS VARCHAR) FROM (VALUES (ARRAY[1, 2, 3], "
       "1), (ARRAY[], 2), (NULL, 3), (ARRAY[NULL, 4], 4)) AS t(a, k) ORDER BY k",
       "63 | (6, 8); 0 | (0, 1); NULL | NULL; NULL | (NULL, 4)"},
      {"SELECT INFINITY(), -INFINITY() < x, IS_NAN(NAN()), IS_FINITE(x), IS_FINITE(x * "
       "INFINITY()), ROUND(y, d), ROUND(y, 1), CAST(ROW(1, 'a') AS ROW(p BIGINT, q VARCHAR))[2], "
       "(CAST(ROW(1, 'a') AS ROW(p BIGINT, q VARCHAR)))[1] FROM (VALUES (2e0, 2.25e0, CAST(1 AS "
       "BIGINT))) AS t(x, y, d)",
       "inf | true | true | true | false | 2.3 | 2.3 | a | 1"},
      {"SELECT CAST(CAST(r AS ROW(a BIGINT, b VARCHAR)) AS VARCHAR), CAST(CAST(ROW(1, 'x') AS "
       "ROW(p BIGINT, q VARCHAR)) AS VARCHAR), CAST(CAST(s AS ROW(a BIGINT, n ROW(z DOUBLE))) AS "
       "VARCHAR) FROM (VALUES (CAST(ROW(1, 'x') AS ROW(fa BIGINT, fb VARCHAR)), CAST(ROW(2, "
       "ROW(3)) AS ROW(u BIGINT, v ROW(w BIGINT)))), (NULL, NULL)) AS t(r, s) ORDER BY 1",
       "{'a': 1, 'b': x} | {'p': 1, 'q': x} | {'a': 2, 'n': {'z': 3.0}}; NULL | {'p': 1, 'q': x} "
       "| NULL"},
      {"SELECT LENGTH(CAST(s AS VARBINARY)), LENGTH(TO_UTF8(s)), LENGTH(X'0102'), "
       "LENGTH(FROM_HEX('ab')), LENGTH(FROM_BASE64('YQ==')), LENGTH(s), LENGTH(CAST(NULL AS "
       "VARBINARY)), LENGTH(MD5(TO_UTF8(s))) FROM (VALUES ('\u00e9t\u00e9')) AS t(s)",
       "5 | 5 | 2 | 1 | 1 | 3 | NULL | 16"},
      {"SELECT LPAD(s, n, f), RPAD(s, n, f), LPAD(s, 4, 'x'), RPAD(s, 1, 'x') FROM (VALUES "
       "('\u00e9t\u00e9', 5, '\u00fc'), ('ab', 1, 'xy'), ('ab', 0, 'x'), (NULL, -1, ''), "
       "('a', NULL, ''), ('a', 2, NULL)) AS t(s, n, f) ORDER BY 1, 2",
       " |  | xxab | a; a | a | xxab | a; \u00fc\u00fc\u00e9t\u00e9 | \u00e9t\u00e9\u00fc\u00fc "
       "| x\u00e9t\u00e9 | \u00e9; NULL | NULL | NULL | NULL; NULL | NULL | xxxa | a; NULL | "
       "NULL | xxxa | a"},
      {"SELECT LPAD('abc', 2, '')", "ERROR: Invalid Input Error: Padding string must not be empty"},
      {"SELECT RPAD(s, 5, '') FROM (VALUES ('abc')) AS t(s)",
       "ERROR: Invalid Input Error: Padding string must not be empty"},
      {"SELECT RPAD(s, n, 'x') FROM (VALUES ('abc', -1)) AS t(s, n)",
       "ERROR: Invalid Input Error: Target length must be in the range [0..2147483647]"},
      {"SELECT LPAD(s, 5, '') FROM (VALUES (CAST(NULL AS VARCHAR))) AS t(s)", "NULL"},
  };
  testing::DuckDb db;
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.trino);
    EXPECT_EQ(trino_rows_on_duckdb(c.trino, db), c.rows);
  }
  // Each argument is written once.
  const std::string pad =
      parse_one("SELECT LPAD(s || 'x', n + 1, f || 'y') FROM t", "trino")->sql("duckdb");
  for (const char* argument : {"s || 'x'", "n + 1", "f || 'y'"}) {
    const std::size_t first = pad.find(argument);
    EXPECT_NE(first, std::string::npos) << pad;
    EXPECT_EQ(pad.find(argument, first + 1), std::string::npos) << pad;
  }
  // The trino texts read back as themselves.
  for (const char* text :
       {"SELECT COUNT_IF(x > 1), REDUCE_AGG(x, 0, (a, b) -> a + b, (a, b) -> a + b) FROM t",
        "SELECT APPROX_PERCENTILE(x, w, 0.5), APPROX_PERCENTILE(x, 0.5e0) FROM t",
        "SELECT CORR(v, w), REGR_SLOPE(v, w) OVER (ORDER BY v) FROM t",
        "SELECT LPAD(s, n, f), LENGTH(TO_UTF8(s)) FROM t"})
    EXPECT_EQ(parse_one(text, "trino")->sql("trino"), text);
  check_refusals({{"trino", "SELECT APPROX_PERCENTILE(x, w, 0.5) FROM t", "duckdb",
                   "APPROX_QUANTILE with weights"}});
  // DuckDB's own COUNT_IF, LPAD and CORR keep their rules.
  EXPECT_EQ(
      parse_one("SELECT COUNT_IF(x), LPAD(s, n, f), CORR(v, w) FROM t", "duckdb")->sql("duckdb"),
      "SELECT COUNT_IF(x), LPAD(s, CAST(n AS INT), f), CORR(v, w) FROM t");
}

// Trino's cast of a parsed JSON reads the value it holds: SQL NULL for null, a string's own text,
// a fraction rounded to an integer, and refuses an object or an array for a scalar type. Each
// value comes from a column, so DuckDB cannot fold the cast of a literal.
TEST(Semantics, TrinoCastOfParsedJsonReadsTheValue) {
  struct JsonCast {
    const char* type;
    const char* json; // the text parsed, as SQL
    const char* rows; // "ERROR" for any refusal
  };
  const JsonCast cases[] = {
      {"VARCHAR", "CAST(NULL AS VARCHAR)", "NULL"},
      {"VARCHAR", "'null'", "NULL"},
      {"VARCHAR", "'\"it''s\"'", "it's"},
      {"VARCHAR", "'\"null\"'", "null"},
      {"VARCHAR", "'1'", "1"},
      {"VARCHAR", "'-2.5'", "-2.5"},
      {"VARCHAR", "'1e2'", "100.0"},
      {"VARCHAR", "'true'", "true"},
      {"VARCHAR", "'{\"a\":1}'", "ERROR"},
      {"VARCHAR", "'[1]'", "ERROR"},
      {"BIGINT", "'null'", "NULL"},
      {"BIGINT", "'2.5'", "3"},
      {"BIGINT", "'-2.5'", "-3"},
      {"BIGINT", "'1e2'", "100"},
      {"BIGINT", "'\"7\"'", "7"},
      {"BIGINT", "'true'", "1"},
      {"BIGINT", "'\"x\"'", "ERROR"},
      {"BIGINT", "'\"2.5\"'", "ERROR"},
      {"BIGINT", "'\" 7\"'", "ERROR"},
      {"SMALLINT", "'\"-7\"'", "-7"},
      {"BIGINT", "'[1]'", "ERROR"},
      {"TINYINT", "'-128'", "-128"},
      {"TINYINT", "'128'", "ERROR"},
      {"DOUBLE", "'null'", "NULL"},
      {"DOUBLE", "'2.5'", "2.5"},
      {"DOUBLE", "'\"2.5\"'", "2.5"},
      {"DOUBLE", "'1'", "1.0"},
      {"DOUBLE", "'{}'", "ERROR"},
      {"BOOLEAN", "'null'", "NULL"},
      {"BOOLEAN", "'true'", "true"},
      {"BOOLEAN", "'\"false\"'", "false"},
      {"BOOLEAN", "'0'", "false"},
      {"BOOLEAN", "'2.5'", "true"},
      {"BOOLEAN", "'\"7\"'", "ERROR"},
      {"BOOLEAN", "'[true]'", "ERROR"},
      // A row reads an object's members by name in any case (a missing one as NULL) and an
      // array's elements by position, each by the cast of its field's type.
      {"ROW(a BIGINT, b VARCHAR)", "'{\"b\": \"q\", \"a\": 1}'", "{'a': 1, 'b': q}"},
      {"ROW(a BIGINT, b VARCHAR)", "'{\"B\": 2.5, \"x\": 0}'", "{'a': NULL, 'b': 2.5}"},
      {"ROW(a BIGINT, b VARCHAR)", "'[3, \"r\"]'", "{'a': 3, 'b': r}"},
      {"ROW(a BIGINT, b VARCHAR)", "'[3]'", "ERROR"},
      {"ROW(a BIGINT, b VARCHAR)", "'null'", "NULL"},
      {"ROW(a BIGINT, b VARCHAR)", "'7'", "ERROR"},
      {"ROW(a BIGINT, b VARCHAR)", "'{\"a\": \"x\"}'", "ERROR"},
      {"ROW(a ROW(c BIGINT), d DOUBLE)", "'{\"d\": 1, \"a\": {\"C\": \"5\"}}'",
       "{'a': {'c': 5}, 'd': 1.0}"}, // A list reads each element by the cast of its type.
      {"ARRAY(BIGINT)", "'[1, 2.5, \"7\", null]'", "[1, 3, 7, NULL]"},
      {"ARRAY(BIGINT)", "'null'", "NULL"},
      {"ARRAY(BIGINT)", "'{\"a\": 1}'", "ERROR"},
      {"ARRAY(VARCHAR)", "'[\"x\", {\"a\": 1}]'", "ERROR"},
      {"ARRAY(ROW(a BIGINT))", "'[{\"A\": 1}, null, [2]]'", "[{'a': 1}, NULL, {'a': 2}]"},
      {"ARRAY(ARRAY(DOUBLE))", "'[[1], []]'", "[[1.0], []]"},
      {"ROW(a JSON, b ARRAY(JSON))", "'{\"a\": {\"k\": [1]}, \"b\": [null, 2]}'",
       "{'a': '{\"k\":[1]}', 'b': [NULL, 2]}"},
      // A quote in a field's name is data in the SQL, its messages' texts too.
      {"ROW(\"it's\" BIGINT)", "'{\"it''s\": 2.5}'", "{'it\\'s': 3}"},
      {"ROW(\"it's\" BIGINT)", "'7'", "ERROR"},
  };
  testing::DuckDb db;
  for (const auto& c : cases) {
    const std::string in = std::string("SELECT CAST(JSON_PARSE(s) AS ") + c.type +
                           ") FROM (VALUES (" + c.json + "), (CAST(NULL AS VARCHAR))) AS t(s)";
    SCOPED_TRACE(in);
    const std::string out = parse_one(in, "trino")->sql("duckdb");
    std::string rows = db.rows(out);
    if (rows.rfind("ERROR", 0) == 0)
      rows = "ERROR";
    else
      EXPECT_TRUE(rows.ends_with("; NULL")) << rows;
    EXPECT_EQ(rows.substr(0, rows.find(';')), c.rows);
  }
  // A cast the reading does not change keeps DuckDB's own form, and Trino reads its text back.
  EXPECT_EQ(parse_one("SELECT CAST(JSON_PARSE(s) AS JSON) FROM t", "trino")->sql("duckdb"),
            "SELECT CAST(JSON(s) AS JSON) FROM t");
  EXPECT_EQ(parse_one("SELECT CAST(JSON_PARSE(s) AS VARCHAR) FROM t", "trino")->sql("trino"),
            "SELECT CAST(JSON_PARSE(s) AS VARCHAR) FROM t");
}

// A text casts to an integer type on trino as digits with an optional sign between blanks: DuckDB's
// own cast also rounds a fraction and reads exponents, hexadecimal digits and digit separators.
// Such a text stops the query, or gives NULL for a TRY_CAST; a value of another type casts as
// DuckDB casts it.
TEST(Semantics, TrinoCastOfATextToAnIntegerReadsDigitsOnly) {
  struct Case {
    const char* text;
    const char* cast; // the cast's row, "ERROR" where it stops the query
  };
  const Case cases[] = {
      {"'12'", "12"},     {"' 12\t'", "12"},  {"'+7'", "7"},       {"'-0'", "0"},
      {"'1.5'", "ERROR"}, {"'1e2'", "ERROR"}, {"'0x1F'", "ERROR"}, {"'1_000'", "ERROR"},
      {"''", "ERROR"},    {"'1 2'", "ERROR"},
  };
  testing::DuckDb db;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string refused = c.cast == std::string_view("ERROR") ? "ERROR" : "";
    for (const std::string type : {"BIGINT", "INTEGER", "SMALLINT"}) {
      const std::string values =
          std::string(" FROM (VALUES (") + c.text + "), (CAST(NULL AS VARCHAR))) AS t(s)";
      const std::string cast =
          db.rows(parse_one("SELECT CAST(s AS " + type + ")" + values, "trino")->sql("duckdb"));
      EXPECT_EQ(cast.starts_with("ERROR") ? "ERROR" : cast,
                refused.empty() ? std::string(c.cast) + "; NULL" : refused);
      EXPECT_EQ(
          db.rows(parse_one("SELECT TRY_CAST(s AS " + type + ")" + values, "trino")->sql("duckdb")),
          (refused.empty() ? std::string(c.cast) : std::string("NULL")) + "; NULL");
    }
  }
  // A number, an arithmetic and a cast to a number cast as DuckDB casts them.
  EXPECT_EQ(parse_one("SELECT CAST(1.5 AS BIGINT), CAST(x + 1 AS INTEGER), CAST(CAST(x AS DOUBLE) "
                      "AS BIGINT) FROM t",
                      "trino")
                ->sql("duckdb"),
            "SELECT CAST(1.5 AS BIGINT), CAST(x + 1 AS INT), CAST(CAST(x AS DOUBLE) AS BIGINT) "
            "FROM t");
  EXPECT_EQ(db.rows(parse_one("SELECT CAST(x AS BIGINT) FROM (VALUES (2.5)) AS t(x)", "trino")
                        ->sql("duckdb")),
            "3");
}

// Trino's truncation keeps its operand's type: a timestamp cut to a day or longer stays a
// timestamp (DuckDB's own is a DATE), a date stays a date, whether the operand's type is evident
// or only known to the engine.
TEST(Semantics, TrinoDateTruncKeepsItsOperandsType) {
  struct Case {
    const char* call;
    const char* rows;
  };
  const Case cases[] = {
      {"DATE_TRUNC('week', CAST(s AS TIMESTAMP))",
       "2024-03-04 00:00:00 | TIMESTAMP; NULL | TIMESTAMP"},
      {"DATE_TRUNC('month', t)", "2024-03-01 00:00:00 | TIMESTAMP; NULL | TIMESTAMP"},
      {"DATE_TRUNC('year', d)", "2024-01-01 | DATE; NULL | DATE"},
      {"DATE_TRUNC('quarter', CAST(s AS DATE))", "2024-01-01 | DATE; NULL | DATE"},
      {"DATE_TRUNC('hour', t)", "2024-03-10 01:00:00 | TIMESTAMP; NULL | TIMESTAMP"},
  };
  testing::DuckDb db;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string in =
        std::string("SELECT x, TYPEOF(x) FROM (SELECT ") + c.call +
        " AS x FROM (VALUES ('2024-03-10 01:30:00', TIMESTAMP '2024-03-10 01:30:00', DATE "
        "'2024-03-10'), (NULL, NULL, NULL)) AS v(s, t, d)) AS q ORDER BY x NULLS LAST";
    EXPECT_EQ(db.rows(parse_one(in, "trino")->sql("duckdb")), c.rows);
  }
}

// Trino's REGEXP_LIKE reads a written pattern's anchors wherever they stand, which DuckDB's
// optimiser reads as a prefix, suffix or equality test; its MILLISECOND counts within the second,
// of an instant or an interval alike, where DuckDB's counts within the minute.
TEST(Semantics, TrinoAnchorsAndMillisecondsReadAsTrinoReadsThem) {
  struct Case {
    const char* select;
    const char* rows;
  };
  const Case cases[] = {
      {"REGEXP_LIKE(s, '$$'), REGEXP_LIKE(s, '^^'), REGEXP_LIKE(s, 'a^'), REGEXP_LIKE(s, '$$a')",
       "true | true | false | false; NULL | NULL | NULL | NULL"},
      {"REGEXP_LIKE(s, '^a.c$'), REGEXP_LIKE(s, 'b')", "true | true; NULL | NULL"},
      {"MILLISECOND(CAST('2024-01-01 10:20:35.250' AS TIMESTAMP)), MILLISECOND(i)",
       "250 | 500; 250 | NULL"},
  };
  testing::DuckDb db;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    const std::string in = std::string("SELECT ") + c.select +
                           " FROM (VALUES ('abc', INTERVAL '5.5' SECOND), (NULL, NULL)) AS t(s, i) "
                           "ORDER BY s NULLS LAST";
    EXPECT_EQ(db.rows(parse_one(in, "trino")->sql("duckdb")), c.rows);
  }
}

} // namespace
} // namespace sqltree
