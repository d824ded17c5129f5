/*
 * Parses SQL text under a named dialect, prints the tree back and compares the result with literal
 * strings, so the reader and the generator are checked together. Canonical texts go through one
 * shared helper and must come back character for character; tables of input and expected text
 * cover spellings that change on the way. Other tests walk the tree itself, or print it in a
 * different dialect from the one that read it, to pin down what the tree stores. The failure tests
 * catch the thrown error and check its text and position. No state is shared between tests, so
 * they can run in any order.
 */
#include "sqltree/parser.h"

#include <gtest/gtest.h>

#include "sqltree/builders.h"
#include "sqltree/generator.h"

namespace sqltree {
namespace {

// Canonical text of each dialect reads back to itself.
void expect_identity(std::string_view dialect, const std::vector<const char*>& corpus) {
  for (const char* sql : corpus) {
    // Failures in this loop share the same source line, so the trace is what tells which text and
    // dialect broke.
    SCOPED_TRACE(std::string(dialect) + ": " + sql);
    NodePtr tree;
    // A fatal assertion returns from this helper, not from the test that called it. A text that
    // fails to parse therefore skips the rest of its own corpus, while a later expect_identity
    // call in the same test still runs. It has to be fatal because the next line dereferences
    // tree.
    ASSERT_NO_THROW(tree = parse_one(sql, dialect));
    EXPECT_EQ(tree->sql(dialect), sql);
  }
}
// A text added here must already be in the printed spelling, for example NOT y IS NULL and not y
// IS NOT NULL. The corpus also uses one token in two roles: the arrow in x -> x + 1 opens a lambda
// body, while in j -> '$.a' it is an operator on j.
TEST(ParserRoundTrip, DuckDB) {
  expect_identity(
      "duckdb",
      {
          R"sql(SELECT a, b + 1 AS c FROM t WHERE x > 1 AND NOT y IS NULL)sql",
          R"sql(SELECT DISTINCT a FROM t AS x LEFT JOIN u ON x.a = u.a INNER JOIN v USING (id) WHERE x.b IN (1, 2) ORDER BY a DESC LIMIT 10 OFFSET 5)sql",
          R"sql(WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT n FROM r)sql",
          R"sql(WITH a AS MATERIALIZED (SELECT 1 AS x), b AS NOT MATERIALIZED (SELECT x FROM a) SELECT x FROM b)sql",
          R"sql(SELECT [1, 2, 3][1], {'a': 1, 'b': 'x'}, LIST_TRANSFORM(l, x -> x + 1), CAST(a AS INT), TRY_CAST(b AS TEXT))sql",
          R"sql(SELECT ROW_NUMBER() OVER (PARTITION BY a ORDER BY b ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM t)sql",
          R"sql(SELECT SUM(x) FILTER(WHERE x > 0), LAG(x, 1) OVER (ORDER BY y RANGE BETWEEN 1 PRECEDING AND 1 FOLLOWING) FROM t)sql",
          R"sql(SELECT * FROM t CROSS JOIN UNNEST(arr) AS w(c))sql",
          R"sql(SELECT a FROM t UNION SELECT b FROM u EXCEPT SELECT c FROM v)sql",
          R"sql(SELECT x IS NOT DISTINCT FROM y, x IS DISTINCT FROM z, a LIKE 'x%' ESCAPE '!', a ILIKE 'y', NOT b IN (1, 2), c BETWEEN 1 AND 2)sql",
          R"sql(SELECT INTERVAL '1' DAY, :name, ?, j -> '$.a', j ->> 'b', CASE x WHEN 1 THEN 'a' END)sql",
          R"sql(SELECT DATE_DIFF('DAY', a, b), DATE_TRUNC('MONTH', d), STRING_AGG(x, ','), EXTRACT(YEAR FROM d))sql",
          R"sql(SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1 QUALIFY ROW_NUMBER() OVER (PARTITION BY a ORDER BY b) = 1)sql",
          R"sql(SELECT EXISTS(SELECT 1 FROM t), a IN (SELECT b FROM u), (1, 2), (a + b) * c, -x, ~y)sql",
          // ALL as the whole sort key is the keyword; quoted, or inside an expression, a column.
          R"sql(SELECT a, b FROM t ORDER BY ALL DESC LIMIT 2)sql",
          R"sql(SELECT a FROM t UNION ALL SELECT b FROM u ORDER BY ALL)sql",
          R"sql(SELECT a FROM t ORDER BY "ALL", a)sql",
      });
}

// ELEMENT_AT(x, 1) and x[1] stand side by side and both must survive, so the tree has to remember
// which form was read. FILTER(l, v -> v > 0) is an ordinary call with a lambda, unlike the
// FILTER(WHERE ...) that follows an aggregate in the duckdb corpus.
TEST(ParserRoundTrip, Trino) {
  expect_identity(
      "trino",
      {
          R"sql(SELECT ELEMENT_AT(x, 1), x[1], TRANSFORM(l, v -> v * 2), FILTER(l, v -> v > 0), REDUCE(l, 0, (s, v) -> s + v, s -> s) FROM t)sql",
          R"sql(SELECT CAST(ROW(1, 'a') AS ROW(x INTEGER, y VARCHAR)), ROW(1, 2), DATE_ADD('DAY', 1, d), SEQUENCE(1, 5))sql",
          R"sql(SELECT APPROX_PERCENTILE(x, 0.5), ARBITRARY(y), CARDINALITY(z), BITWISE_AND(a, b), MAX_BY(a, b) FROM t)sql",
          R"sql(SELECT DATE_DIFF('DAY', a, b), DATE_TRUNC('MONTH', d), ARRAY_JOIN(a, ','), JSON_EXTRACT(j, '$.a'), CONTAINS(a, 1))sql",
          R"sql(SELECT TRY_CAST(x AS BIGINT), CAST(x AS TIMESTAMP WITH TIME ZONE), CAST(y AS ARRAY(VARCHAR)), CAST(z AS MAP(VARCHAR, INTEGER)))sql",
          R"sql(SELECT a FROM t WHERE LOWER(a) LIKE LOWER('x') ORDER BY a NULLS FIRST)sql",
      });
}

// The unit sits last and bare in DATE_DIFF(a, b, DAY), where the trino corpus has it first and as
// a string. UNION DISTINCT is spelled out, where duckdb prints plain UNION. The quotes around
// `select` must be kept, since without them the name would read as the keyword.
TEST(ParserRoundTrip, BigQuery) {
  expect_identity(
      "bigquery",
      {
          R"sql(SELECT x[OFFSET(0)], x[SAFE_ORDINAL(2)], STRUCT(1 AS a, 'b' AS c), ARRAY(SELECT 1), [1, 2])sql",
          R"sql(SELECT DATE_DIFF(a, b, DAY), DATE_ADD(d, INTERVAL 1 DAY), DATE_TRUNC(d, MONTH), SAFE_CAST(x AS INT64) FROM `p`.`d`.`t`)sql",
          R"sql(SELECT * FROM t CROSS JOIN UNNEST(arr) AS v WITH OFFSET AS o)sql",
          R"sql(SELECT a FROM t UNION DISTINCT SELECT b FROM u UNION ALL SELECT c FROM v)sql",
          R"sql(SELECT 'it\'s', `select`, ARRAY_LENGTH(a), COUNTIF(x > 1), LOGICAL_AND(b), TIMESTAMP_TRUNC(t, HOUR) FROM t)sql",
          R"sql(SELECT CAST(x AS STRUCT<a INT64, b ARRAY<STRING>>), PARSE_TIMESTAMP('%Y', s), FORMAT_TIMESTAMP('%Y', t))sql",
      });
}

// Both null placements in the ORDER BY text are the opposite of the postgres defaults, so dropping
// either one would change the sort. INTERVAL '2 DAYS' stays a single string here, whereas duckdb
// splits the number from the unit.
TEST(ParserRoundTrip, Postgres) {
  expect_identity(
      "postgres",
      {
          R"sql(SELECT CAST(x AS TEXT), ARRAY[1, 2], a ~ 'x', a ~* 'y', ARRAY_LENGTH(a, 1), INTERVAL '2 DAYS')sql",
          R"sql(SELECT a FROM t ORDER BY a NULLS FIRST, b DESC NULLS LAST)sql",
          R"sql(SELECT CAST(x AS DOUBLE PRECISION), CAST(y AS INT[]), x -> 'a', x ->> 'b', GENERATE_SERIES(1, 3))sql",
          R"sql(SELECT DISTINCT ON (a) a, b FROM t)sql",
      });
}
TEST(ParserRoundTrip, SnowflakeAndSqlite) {
  // DATEDIFF takes a bare unit as its first argument, and ARRAY_CONTAINS takes the value before
  // the array. Adjacent literals in this list are joined by C++ into one SQL text, so the comma
  // after a literal is what ends an entry.
  expect_identity("snowflake",
                  {
                      "SELECT IFF(a, 1, 2), DATEDIFF(DAY, a, b), DATEADD(DAY, 1, d), "
                      "ARRAY_CONTAINS(CAST(x AS VARIANT), arr), LISTAGG(x, ',')",
                      "SELECT OBJECT_CONSTRUCT('a', 1), [1, 2], x[0], TRY_CAST(a AS INT), a ILIKE "
                      "'x' FROM t QUALIFY ROW_NUMBER() OVER (ORDER BY a) = 1",
                  });
  expect_identity("sqlite", {
                                "SELECT IIF(a, 1, 2), GROUP_CONCAT(x, ','), INSTR(a, 'b'), a || b, "
                                "CAST(a AS INTEGER) FROM t LIMIT 1 OFFSET 2",
                                "SELECT \"a\", X'AB' FROM t",
                            });
}

TEST(ParserRoundTrip, DefaultDialectAndStatements) {
  // F(a => 1) and G(b := 2) each keep their own operator, so the tree must tell the two
  // named-argument spellings apart. The parentheses in (1 + 2) * 3 must be printed, or the product
  // would bind first and change the value.
  expect_identity("", {
                          "SELECT a FROM db.t AS x WHERE x.a >= 1 OR x.b <> 2",
                          "SELECT (1 + 2) * 3, -x, NOT a, a || b, x % 2",
                          "SELECT a FROM t INTERSECT SELECT b FROM u",
                          "SELECT COUNT(DISTINCT a), COUNT(*) FROM t",
                          "SELECT CURRENT_DATE, CURRENT_TIMESTAMP",
                          "SELECT F(a => 1), G(b := 2)",
                          "SELECT x AT TIME ZONE 'UTC'",
                      });
}

// Texts that are not canonical come back in the canonical spelling.
TEST(Parser, NormalisedSpellings) {
  // The same dialect reads sql and prints expected, so a difference between the two comes from
  // normalisation and not from translation.
  struct Case {
    const char* dialect;
    const char* sql;
    const char* expected;
  };
  // Negated predicates become NOT around the plain one: x NOT LIKE 'a' prints as NOT x LIKE 'a'.
  // Named windows are expanded where they are used: with w AS (PARTITION BY a), OVER (w ORDER BY
  // y) becomes OVER (PARTITION BY a ORDER BY y), and the WINDOW clause disappears. The raw string
  // r'\d+' holds one backslash, which an ordinary bigquery literal has to write as two.
  const Case cases[] = {
      {"duckdb", "select a from t where b is not null", "SELECT a FROM t WHERE NOT b IS NULL"},
      {"duckdb", "SELECT a FROM t, u", "SELECT a FROM t CROSS JOIN u"},
      {"duckdb", "SELECT a::INT, DATE '2020-01-01'",
       "SELECT CAST(a AS INT), CAST('2020-01-01' AS DATE)"},
      {"duckdb", "SELECT INTERVAL 5 HOUR, INTERVAL '2 days'",
       "SELECT INTERVAL '5' HOUR, INTERVAL '2' DAYS"},
      {"duckdb", "SELECT struct_pack(a := 1), ROW(1, 2)", "SELECT {'a': 1}, ROW(1, 2)"},
      {"duckdb", "SELECT x NOT LIKE 'a', y NOT BETWEEN 1 AND 2",
       "SELECT NOT x LIKE 'a', NOT y BETWEEN 1 AND 2"},
      {"duckdb", "SELECT a FROM t LIMIT 1 OFFSET 2", "SELECT a FROM t LIMIT 1 OFFSET 2"},
      {"duckdb", "SELECT a FROM t OFFSET 2 LIMIT 1", "SELECT a FROM t LIMIT 1 OFFSET 2"},
      {"duckdb", "SELECT a FROM t FETCH FIRST 3 ROWS ONLY", "SELECT a FROM t LIMIT 3"},
      {"duckdb", "FROM t", "SELECT * FROM t"},
      {"duckdb", "SELECT 'a' 'b', \"x\"\"y\"", "SELECT 'ab', \"x\"\"y\""},
      {"duckdb", "SELECT a -- note\n FROM /* c */ t", "SELECT a FROM t"},
      {"postgres", "SELECT x ISNULL, y NOTNULL", "SELECT x IS NULL, NOT y IS NULL"},
      {"postgres", "SELECT $$it's$$, E'a\\'b'", "SELECT 'it''s', 'a''b'"},
      {"bigquery", "SELECT \"dq\", r'\\d+', SAFE_CAST(x AS INT64)",
       "SELECT 'dq', '\\\\d+', SAFE_CAST(x AS INT64)"},
      {"bigquery", "SELECT x[0] FROM `proj.ds.tbl`", "SELECT x[0] FROM `proj`.`ds`.`tbl`"},
      {"duckdb",
       "SELECT SUM(x) OVER w, RANK() OVER (w ORDER BY y) FROM t WINDOW w AS (PARTITION BY a) "
       "QUALIFY ROW_NUMBER() OVER w = 1",
       "SELECT SUM(x) OVER (PARTITION BY a), RANK() OVER (PARTITION BY a ORDER BY y) FROM t "
       "QUALIFY ROW_NUMBER() OVER (PARTITION BY a) = 1"},
      // Read after the alias too, but always written before it, where trino and postgres want it.
      {"trino", "SELECT a FROM t CROSS JOIN UNNEST(x) AS u(v, n) WITH ORDINALITY",
       "SELECT a FROM t CROSS JOIN UNNEST(x) WITH ORDINALITY AS u(v, n)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dialect) + ": " + c.sql);
    // An exception from parse_one is not caught here, so it ends the test and the later rows do
    // not run.
    EXPECT_EQ(parse_one(c.sql, c.dialect)->sql(c.dialect), c.expected);
  }
}

TEST(Parser, TreeShapes) {
  // x IS NOT NULL is NOT (x IS NULL); placeholders keep their names.
  auto t = parse_one("SELECT a AS b FROM s.t AS u WHERE u.x IS NOT NULL AND y = :Region", "duckdb");
  // The fatal assertions in this test guard steps that go deeper into the tree; the remaining
  // checks are non-fatal, so one run can report several mismatches.
  ASSERT_EQ(t->kind(), Kind::Select);
  auto proj = t->expressions().at(0);
  EXPECT_EQ(proj->kind(), Kind::Alias);
  EXPECT_EQ(proj->alias(), "b");
  auto table = t->find({Kind::Table});
  ASSERT_TRUE(table);
  EXPECT_EQ(table->name(), "t");
  // A qualified name is split: for s.t the last part is the name and the part before it is stored
  // under "db".
  EXPECT_EQ(table->text("db"), "s");
  EXPECT_EQ(table->alias(), "u");
  // The "where" node wraps the condition, so this_() is needed once to reach the AND. From there
  // this_() is the left operand and expression() the right one.
  auto where = t->node("where")->this_();
  EXPECT_EQ(where->kind(), Kind::And);
  EXPECT_EQ(where->this_()->kind(), Kind::Not);
  EXPECT_EQ(where->this_()->this_()->kind(), Kind::Is);
  auto ph = t->find({Kind::Placeholder});
  ASSERT_TRUE(ph);
  EXPECT_EQ(ph->name(), "Region");
  // The path runs AND, NOT, IS, column. The qualifier reads "u", as written in the query; parsing
  // does not resolve the alias to the table t.
  auto col = where->this_()->this_()->this_();
  EXPECT_EQ(col->kind(), Kind::Column);
  EXPECT_EQ(col->text("table"), "u");

  // Lambda parameters are identifiers in the body, other names stay columns.
  auto l = parse_one("SELECT LIST_TRANSFORM(xs, x -> x + y)", "duckdb")->find({Kind::Lambda});
  ASSERT_TRUE(l);
  // For a lambda, this_() is the body, here x + y. Both operands are bare names in the text, so
  // the parameter list is what tells them apart.
  auto body = l->this_();
  EXPECT_EQ(body->this_()->kind(), Kind::Identifier);
  EXPECT_EQ(body->expression()->kind(), Kind::Column);

  // Precedence: AND binds tighter than OR, * tighter than +, comparison over arithmetic.
  auto e = parse_one("a OR b AND c = 1 + 2 * 3");
  ASSERT_EQ(e->kind(), Kind::Or);
  auto rhs = e->expression();
  ASSERT_EQ(rhs->kind(), Kind::And);
  ASSERT_EQ(rhs->expression()->kind(), Kind::EQ);
  ASSERT_EQ(rhs->expression()->expression()->kind(), Kind::Add);
  EXPECT_EQ(rhs->expression()->expression()->expression()->kind(), Kind::Mul);
  // NOT covers a = b but stops before AND, so the root is the AND. If NOT bound more loosely than
  // AND, the root would be a NOT over both conditions.
  EXPECT_EQ(parse_one("NOT a = b AND c")->kind(), Kind::And);
  // The cast binds tighter than +, so the left operand of the sum is the cast of x and not x
  // alone.
  EXPECT_EQ(parse_one("x::INT + 1")->this_()->kind(), Kind::Cast);

  // Set operations take the trailing ORDER BY / LIMIT.
  auto u = parse_one("SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY a LIMIT 2");
  ASSERT_EQ(u->kind(), Kind::Union);
  EXPECT_FALSE(u->flag("distinct"));
  EXPECT_TRUE(u->has("order"));
  EXPECT_TRUE(u->has("limit"));
  // If the right-hand SELECT kept the ORDER BY, the sort would apply to that branch and not to the
  // combined rows.
  EXPECT_FALSE(u->expression()->has("order"));

  // Function names the dialect prints for a kind read back as that kind.
  EXPECT_EQ(parse_one("CARDINALITY(x)", "trino")->kind(), Kind::ArraySize);
  EXPECT_EQ(parse_one("LIST_FILTER(x, v -> v > 1)", "duckdb")->kind(), Kind::ArrayFilter);
  // A function name with no kind of its own becomes an Anonymous node, which keeps the name in the
  // case it was written.
  EXPECT_EQ(parse_one("my_udf(1, 2)")->kind(), Kind::Anonymous);
  EXPECT_EQ(parse_one("my_udf(1, 2)")->text("this"), "my_udf");
}

// Fixed texts of the function catalogue, with placeholders and lambdas, in their dialects.
TEST(Parser, CatalogueTexts) {
  struct Case {
    const char* dialect;
    const char* sql;
    const char* expected;
  };
  // These are bare expressions or parenthesised subqueries, laid out over several lines in places;
  // line breaks and indentation vanish in print. Types and names take the dialect's spelling:
  // DOUBLE becomes DOUBLE PRECISION in postgres, and CEILING becomes CEIL in trino. Inside the
  // REDUCE lambdas, s.prod and s.cnt are fields of the parameter s and must come back with that
  // prefix. Number literals such as 1.0E0 keep their written form.
  const Case cases[] = {
      {"trino",
       "CASE\n  WHEN :start = :stop THEN ARRAY[:start]\n  ELSE REDUCE(\n    SEQUENCE(1, 10000),\n"
       "    ARRAY[:start],\n    (acc, i) -> IF(ELEMENT_AT(acc, -1) + :step > :stop, acc,\n"
       "      CONCAT(acc, ARRAY[ELEMENT_AT(acc, -1) + :step])),\n    acc -> acc\n  )\nEND",
       "CASE WHEN :start = :stop THEN ARRAY[:start] ELSE REDUCE(SEQUENCE(1, 10000), ARRAY[:start], "
       "(acc, i) -> IF(ELEMENT_AT(acc, -1) + :step > :stop, acc, CONCAT(acc, "
       "ARRAY[ELEMENT_AT(acc, -1) + :step])), acc -> acc) END"},
      {"trino", "CAST(CEIL((:stop - :start) * 1E0 / :step) AS BIGINT)",
       "CAST(CEIL((:stop - :start) * 1E0 / :step) AS BIGINT)"},
      {"trino",
       "REDUCE(_TV_ARR, CAST(ROW(1.0E0, 0) AS ROW(prod DOUBLE, cnt INTEGER)), (s, x) -> IF(x IS "
       "NULL, s, CAST(ROW(s.prod * CAST(x AS DOUBLE), s.cnt + 1) AS ROW(prod DOUBLE, cnt "
       "INTEGER))), s -> IF(s.cnt = 0, NULL, s.prod))",
       "REDUCE(_TV_ARR, CAST(ROW(1.0E0, 0) AS ROW(prod DOUBLE, cnt INTEGER)), (s, x) -> IF(x IS "
       "NULL, s, CAST(ROW(s.prod * CAST(x AS DOUBLE), s.cnt + 1) AS ROW(prod DOUBLE, cnt "
       "INTEGER))), s -> IF(s.cnt = 0, NULL, s.prod))"},
      {"postgres",
       "(\n  SELECT CASE WHEN COUNT(x) = 0 THEN NULL ELSE CAST(ROUND(EXP(SUM(LN(CAST(x AS "
       "DOUBLE)))), 12) AS DOUBLE) END\n  FROM (SELECT UNNEST(_TV_ARR) AS x) AS t\n  WHERE x IS "
       "NOT NULL\n)",
       "(SELECT CASE WHEN COUNT(x) = 0 THEN NULL ELSE CAST(ROUND(EXP(SUM(LN(CAST(x AS DOUBLE "
       "PRECISION)))), 12) AS DOUBLE PRECISION) END FROM (SELECT UNNEST(_TV_ARR) AS x) AS t WHERE "
       "NOT x IS NULL)"},
      {"trino",
       "(SELECT CAST(AVG(val) AS DOUBLE) FROM (SELECT val, ROW_NUMBER() OVER (ORDER BY val) AS "
       "rn, COUNT(*) OVER () AS n FROM UNNEST(_TV_ARR) AS t(val) WHERE val IS NOT NULL) WHERE rn "
       "IN (CAST(FLOOR((n + 1) / 2.0) AS BIGINT), CAST(CEILING((n + 1) / 2.0) AS BIGINT)))",
       "(SELECT CAST(AVG(val) AS DOUBLE) FROM (SELECT val, ROW_NUMBER() OVER (ORDER BY val) AS "
       "rn, COUNT(*) OVER () AS n FROM UNNEST(_TV_ARR) AS t(val) WHERE NOT val IS NULL) WHERE rn "
       "IN (CAST(FLOOR((n + 1) / 2.0) AS BIGINT), CAST(CEIL((n + 1) / 2.0) AS BIGINT)))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(parse_one(c.sql, c.dialect)->sql(c.dialect), c.expected);
  }
  // A template whose placeholders are filled with trees.
  auto tmpl = parse_one(
      "ST_Transform(:geo, ST_CRS(:geo), 'EPSG:' || CAST(:srid AS VARCHAR), always_xy := true)",
      "duckdb");
  // Two entries fill three placeholders, because :geo occurs twice and both places receive the
  // column.
  auto filled = replace_placeholders(tmpl, {{"geo", column("c")}, {"srid", literal_number(3857)}});
  // Printing upper-cases the function names and turns VARCHAR into duckdb's TEXT, but the argument
  // name always_xy keeps its case.
  EXPECT_EQ(filled->sql("duckdb"),
            "ST_TRANSFORM(c, ST_CRS(c), 'EPSG:' || CAST(3857 AS TEXT), always_xy := TRUE)");
  // Three is two :geo plus one :srid. If the replacement edited the template in place, the count
  // would be zero and the template could not be filled a second time.
  EXPECT_EQ(tmpl->find_all({Kind::Placeholder}).size(), 3u); // the template is unchanged
}

TEST(Parser, TablesAndPlaceholdersInTreeOrder) {
  // Table references breadth first, each rendered alone with its alias.
  auto tree = parse_one("SELECT * FROM a JOIN cat.db.b ON TRUE JOIN a AS x ON TRUE "
                        "WHERE k IN (SELECT k FROM `c`) AND r = :Region OR s = :region",
                        "bigquery");
  std::vector<std::string> tables;
  for (const auto& t : tree->find_all({Kind::Table}))
    tables.push_back(t->sql("bigquery"));
  // Table a is listed twice, once plain and once as a AS x, so repeated references are not merged.
  // `c` comes last because it sits inside the subquery, and it keeps its backticks.
  EXPECT_EQ(tables, (std::vector<std::string>{"a", "cat.db.b", "a AS x", "`c`"}));
  std::vector<std::string> names;
  for (const auto& p : tree->find_all({Kind::Placeholder}))
    names.push_back(p->name());
  // breadth first: the OR operand is shallower than the AND operand
  EXPECT_EQ(names, (std::vector<std::string>{"region", "Region"}));
}

TEST(Parser, SubscriptsKeepTheirBase) {
  // Integer subscripts are stored 0-based; other indexes keep the reading dialect's base.
  struct Case {
    const char* dialect;
    const char* sql;
    // One tree, read in the row's dialect, is expected to print as both of these.
    const char *duckdb, *bigquery;
  };
  // From duckdb, x[1] is stored as 0 and prints in bigquery as OFFSET(0). The index i has no value
  // to shift, so the conversion shows in the text: duckdb's x[i] becomes ORDINAL(i), which also
  // counts from 1, and bigquery's OFFSET(i) becomes x[i + 1]. ORDINAL(2) returns unchanged to
  // bigquery, so the wrapper is remembered along with the index. String keys such as 'key' are not
  // shifted.
  const Case cases[] = {
      {"duckdb", "x[1]", "x[1]", "x[OFFSET(0)]"},
      {"duckdb", "x[i]", "x[i]", "x[ORDINAL(i)]"},
      {"bigquery", "x[OFFSET(i)]", "x[i + 1]", "x[OFFSET(i)]"},
      {"bigquery", "x[ORDINAL(2)]", "x[2]", "x[ORDINAL(2)]"},
      {"trino", "x[3]", "x[3]", "x[OFFSET(2)]"},
      {"duckdb", "m['key']", "m['key']", "m['key']"},
      // A bare subscript of BigQuery's stays bare there: a JSON value takes no OFFSET.
      {"bigquery", "j['arr'][1]", "j['arr'][2]", "j['arr'][1]"},
      {"bigquery", "j[0]['a']", "j[1]['a']", "j[0]['a']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto t = parse_one(c.sql, c.dialect);
    // The same tree is printed twice, so the generator must not adjust the stored index in place;
    // otherwise the second text would be off by one.
    EXPECT_EQ(t->sql("duckdb"), c.duckdb);
    EXPECT_EQ(t->sql("bigquery"), c.bigquery);
  }
}

TEST(Parser, OrderKeysRecordTheReadersNullPlacement) {
  // postgres puts NULLs last when ascending; duckdb and trino too; bigquery first.
  EXPECT_EQ(parse_one("SELECT a FROM t ORDER BY a", "postgres")->sql("bigquery"),
            "SELECT a FROM t ORDER BY a NULLS LAST");
  EXPECT_EQ(parse_one("SELECT a FROM t ORDER BY a", "bigquery")->sql("duckdb"),
            "SELECT a FROM t ORDER BY a NULLS FIRST");
  // Direction matters as well: duckdb keeps NULLs last when descending, while postgres puts them
  // first, hence the explicit NULLS LAST.
  EXPECT_EQ(parse_one("SELECT a FROM t ORDER BY a DESC", "duckdb")->sql("postgres"),
            "SELECT a FROM t ORDER BY a DESC NULLS LAST");
}

TEST(Parser, Statements) {
  // The empty statement between the semicolons and the final semicolon add no tree, so two remain.
  auto all = parse("SELECT 1; ; SELECT 2;", "duckdb");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]->sql(), "SELECT 2");
  // Text without a statement gives parse an empty list, whereas parse_one throws "No expression
  // was parsed" for empty input.
  EXPECT_TRUE(parse("  -- only a comment\n").empty());
  // One statement, or an error at the start of the second: none is dropped unseen.
  EXPECT_EQ(parse_one("SELECT 1;; ")->sql(), "SELECT 1");
  // The second statement follows on the same line, on a new line after an indent, and after an
  // empty statement, so the reported position has to be right in three layouts.
  for (const char* two :
       {"SELECT 1; SELECT 2", "SELECT 1;\n  DROP TABLE t", "SELECT 1;;SELECT 2;"}) {
    SCOPED_TRACE(two);
    try {
      parse_one(two, "duckdb");
      // Without this line, a text that parses without an error would let the test pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const SqlParseError& e) {
      EXPECT_TRUE(e.description().starts_with("Expected one statement, found a second one"))
          << e.description();
      const std::string_view text(two);
      // The search starts at 1 to skip the S of the first SELECT. No other S or D occurs in
      // "SELECT 1", so the match is the first letter of the second statement; a new text in the
      // list must keep that true.
      const std::size_t second = text.find_first_of("SD", 1);
      const std::size_t line_start = text.rfind('\n', second);
      EXPECT_EQ(e.line(),
                std::string_view(two, second).find('\n') == std::string_view::npos ? 1u : 2u);
      // Columns count from 1 after the last newline. In the DROP text the newline is at index 9
      // and the D at 12, giving 12 - 10 + 1 = 3; without a newline, the S at index 10 gives column
      // 11.
      EXPECT_EQ(e.column(),
                second - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1);
    }
  }
  // A word of a statement family before '(' is a call.
  EXPECT_EQ(parse_one("REPLACE('ab', 'a', 'c')")->sql("duckdb"), "REPLACE('ab', 'a', 'c')");
  EXPECT_EQ(parse_one("SELECT REPEAT('a', 2)", "bigquery")->sql("bigquery"),
            "SELECT REPEAT('a', 2)");
}

TEST(Parser, ErrorsNameWhatWasExpected) {
  struct Case {
    const char* sql;
    const char* description; // the start of it
    // Both count from 1. An error at the end of input points one past the last character: "SELECT
    // 1 +" has 10 characters and reports column 11.
    std::size_t line, column;
  };
  // The position is that of the offending token. In SELECT a b c, b is taken as an alias, so the
  // error falls on c at column 12. An unterminated string is reported at its opening quote. An
  // unknown window name is reported at the end of the query, at column 56, since the WINDOW clause
  // that could define it comes after its use.
  const Case cases[] = {
      {"SELECT 1 +", "Expected an expression, got end of input", 1, 11},
      {"SELECT * FROM", "Expected a table name, got end of input", 1, 14},
      {"SELECT (1, 2", "Expected ')', got end of input", 1, 13},
      {"SELECT a FROM t WHERE", "Expected an expression, got end of input", 1, 22},
      {"SELECT CAST(a AS) FROM t", "Expected a data type, got ')'", 1, 17},
      {"SELECT a\nFROM t\nWHERE b = = 1", "Expected an expression, got '='", 3, 11},
      {"SELECT a b c FROM t", "Invalid expression / Unexpected token", 1, 12},
      {"SELECT CASE END", "Expected WHEN in CASE", 1, 13},
      {"SELECT x FROM t JOIN", "Expected a table name", 1, 21},
      {"WITH a AS SELECT 1", "Expected '(' opening the body", 1, 11},
      {"", "No expression was parsed", 1, 1},
      {"SELECT 'abc", "Unterminated string", 1, 8},
      {"SELECT SUM(x) OVER v FROM t WINDOW w AS (PARTITION BY a)", "Unknown window name 'v'", 1,
       56},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      parse_one(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const SqlParseError& e) {
      // Searching backwards from position 0 can match only at the start, so this tests a prefix
      // and the description may continue after it.
      EXPECT_EQ(e.description().rfind(c.description, 0), 0u) << e.description();
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.column(), c.column);
      // The position must also appear in the readable message, not just in the separate line and
      // column values.
      EXPECT_NE(e.message().find("Line " + std::to_string(c.line) + ", Col: "), std::string::npos);
    }
  }
}

TEST(Parser, DeepNestingFailsCleanly) {
  // The nesting limit has to act before the call stack runs out, because a stack overflow would
  // end the process instead of throwing.
  std::string deep(20000, '(');
  EXPECT_THROW(parse_one("SELECT " + deep), SqlParseError);
  std::string ok = "SELECT " + std::string(50, '(') + "1" + std::string(50, ')');
  EXPECT_NO_THROW(parse_one(ok));
  // Long operator chains nest the tree as deeply as parentheses do.
  auto chain = [](const std::string& unit, int n) {
    std::string out = "SELECT x";
    for (int i = 0; i < n; ++i)
      out += unit;
    return out;
  };
  for (const char* unit : {" + 1", " AND y", "[1]", "::INT", " UNION SELECT 1"}) {
    SCOPED_TRACE(unit);
    // These chains are valid SQL, so depth is the reason to refuse them. Together with the next
    // parse, this requires the limit to let 500 units through and stop 5000, for operators,
    // subscripts, casts and set operations alike.
    EXPECT_THROW(parse_one(chain(unit, 5000)), SqlParseError);
    auto tree = parse_one(chain(unit, 500));
    // Copying and printing must also cope with the deepest tree the parser accepts here, not just
    // the parsing itself.
    EXPECT_FALSE(tree->copy()->sql("duckdb").empty());
  }
}

TEST(Parser, UnknownDialect) {
  try {
    parse_one("SELECT 1", "nodialect");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kErrUnknownDialect);
  }
}

} // namespace
} // namespace sqltree
