// EXTEND in whole requests: the rows DuckDB computes from the SQL of both emitters for ROW and
// ARRAY(ROW) bases, with and without aggregating added features, with VIA ... BIND TO and with
// bindings inferred from entities (empty arrays and unmatched rows kept); NESTED bindings that give
// the outer rows none of theirs; the other dialects' SQL read back by the SQL library; and the
// coded binding errors with their locations.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/parser/parser_native.h"
#include "components/translator/antlr.h"
#include "components/translator/cte_layout.h"
#include "components/translator/fetch.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/debug/feature_fetch.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"
#include "sqltree/parser.h"
#include "sqltree/transpile.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = functions::sql::testing_support;
using Rows = std::vector<std::string>;

class ExtendRequests : public ts::CatalogueRequestTest {
protected:
  // The sorted rows of `columns` over the request's SQL; both emitters agree at every optimisation
  // level.
  static Rows rows(const std::string& query, const std::string& columns) {
    return ts::rows_on_both_emitters(query, columns);
  }

  static shared::UserException error_of(const std::string& query) {
    try {
      ts::compile_request(query, LanguageEnum::DUCKDB, SqlEmitter::JINJA);
    } catch (const shared::UserException& e) {
      return e;
    }
    ADD_FAILURE() << "compiles: " << query;
    return shared::UserException("", "");
  }
};

constexpr const char* kRowPlain = R"(
WITH
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    base := ROW(7 AS uid, 'a' AS name)
SELECT
    ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id)
;)";

constexpr const char* kArrayPlain = R"(
WITH
    order_id := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    user_id := INPUT(BIGINT),
    doubled := user_id * 2
SELECT
    order_id,
    ext := EXTEND(items WITH doubled AS d VIA uid BIND TO user_id)
FOR
    (order_id, items) := BIND_VALUES(ARRAY[
        ROW(1, ARRAY[ROW(7 AS uid, 1 AS qty), ROW(8 AS uid, 2 AS qty)]),
        ROW(2, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>)])
;)";

constexpr const char* kRowAggregation = R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),
    user_id := INPUT(BIGINT),
    amount := INPUT(BIGINT),
    total := SUM(amount) GROUP BY user_id
SELECT
    order_id,
    ext := EXTEND(base WITH total AS t VIA uid BIND TO user_id)
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)";

constexpr const char* kArrayAggregation = R"(
WITH
    order_id := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    user_id := INPUT(BIGINT),
    amount := INPUT(BIGINT),
    total := SUM(amount) GROUP BY user_id
SELECT
    order_id,
    ext := EXTEND(items WITH total AS t VIA uid BIND TO user_id)
FOR
    (order_id, items) := BIND_VALUES(ARRAY[
        ROW(1, ARRAY[ROW(7 AS uid, 1 AS qty), ROW(9 AS uid, 3 AS qty), ROW(8 AS uid, 2 AS qty)]),
        ROW(2, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)";

TEST_F(ExtendRequests, PlainStagesForRowAndArrayBases) {
  EXPECT_EQ(rows(kRowPlain, "CAST(q.EXT AS VARCHAR)"), Rows{"{'uid': 7, 'name': a, 's': 70}"});
  // A feature downstream reads a field the EXTEND added.
  EXPECT_EQ(rows(R"(
WITH
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    base := ROW(7 AS uid, 'a' AS name),
    ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id)
SELECT
    ext,
    s_plus := ext[s] + 1
;)",
                 "CAST(q.EXT AS VARCHAR), q.S_PLUS"),
            Rows{"{'uid': 7, 'name': a, 's': 70}|71"});
  // The order with an empty array keeps its row, with an empty array.
  EXPECT_EQ(rows(kArrayPlain, "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"),
            (Rows{"1|[{'uid': 7, 'qty': 1, 'd': 14}, {'uid': 8, 'qty': 2, 'd': 16}]", "2|[]"}));
}

TEST_F(ExtendRequests, AggregatingStagesJoinTheAggregateBackOnTheBinding) {
  // A base row without an aggregate keeps its row and its fields; the added field is NULL.
  EXPECT_EQ(rows(kRowAggregation, "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"),
            (Rows{"1|{'uid': 7, 'oid': 1, 't': 15}", "2|{'uid': 8, 'oid': 2, 't': 1}",
                  "3|{'uid': 9, 'oid': 3, 't': NULL}"}));
  // An added feature computed from an aggregate aggregates too.
  EXPECT_EQ(rows(R"(
WITH
    user_id := INPUT(BIGINT),
    amount := INPUT(BIGINT),
    total := SUM(amount) GROUP BY user_id,
    doubled := total * 2,
    base := ROW(7 AS uid, 'a' AS name)
SELECT
    ext := EXTEND(base WITH total AS t, doubled AS d VIA uid BIND TO user_id)
FOR
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)",
                 "CAST(q.EXT AS VARCHAR)"),
            Rows{"{'uid': 7, 'name': a, 't': 15, 'd': 30}"});
  // Elements keep their order; an element without an aggregate gets NULL; an empty array stays.
  EXPECT_EQ(rows(kArrayAggregation, "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"),
            (Rows{"1|[{'uid': 7, 'qty': 1, 't': 15}, {'uid': 9, 'qty': 3, 't': NULL}, "
                  "{'uid': 8, 'qty': 2, 't': 1}]",
                  "2|[]"}));
}

// An added value of the key alone over a binding that holds a key twice (and a NULL key twice):
// each base row, and each element of an array, keeps one value, the key's; an order without a
// customer gets NULL. Both emitters at every level, and BigQuery's rows.
TEST_F(ExtendRequests, AValueOfTheKeyAloneOverAKeyHeldTwiceKeepsOneRowPerBaseRow) {
  const std::string head = R"(
WITH
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    customer_id := INPUT(BIGINT),
    customer_region := INPUT(BIGINT),
    base := ROW(order_customer AS cid),
    items := ARRAY(ROW(order_customer AS cid), ROW(8 AS cid)),
    sc := customer_id * 10,
    )";
  const std::string tail = R"(
SELECT
    order_id,
    s
FOR
    (order_id, order_customer) := BIND_VALUES(ARRAY(ROW(1, 7), ROW(2, 8), ROW(3, 7),
        ROW(4, NULL::BIGINT))),
    NESTED (customer_id, customer_region) := BIND_VALUES(ARRAY(ROW(7, 100), ROW(8, 200),
        ROW(7, 200), ROW(NULL::BIGINT, 1), ROW(NULL::BIGINT, 2)))
;)";
  for (const char* read :
       {"ext := EXTEND(base WITH sc AS s VIA cid BIND TO customer_id), s := ext[s]",
        "ext := EXTEND(items WITH sc AS s VIA cid BIND TO customer_id), "
        "s := ext[1][s] * 1000 + ext[2][s] + ARRAY_LENGTH(ext) * 100000"}) {
    const std::string query = head + read + tail;
    SCOPED_TRACE(query);
    const bool array = std::string(read).find("items") != std::string::npos;
    const Rows expected = array ? Rows{"1|270080", "2|280080", "3|270080", "4|NULL"}
                                : Rows{"1|70", "2|80", "3|70", "4|NULL"};
    EXPECT_EQ(rows(query, "q.ORDER_ID, q.S"), expected);
    std::vector<std::string> texts;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      texts.push_back("SELECT q.ORDER_ID, q.S FROM (\n" +
                      ts::compile_request(query, LanguageEnum::BIGQUERY, emitter) + "\n) AS q");
    for (auto answer : testing_support::googlesql::rows_of_each(texts)) {
      std::sort(answer.begin(), answer.end());
      EXPECT_EQ(answer, expected);
    }
  }
}

// An added feature computed by a TRANSFORM of what BIND TO binds: the TRANSFORM is keyed in the
// EXTEND's own query, by the input bound there, and the outer query, which binds no such input,
// gives its rows. ROW and ARRAY(ROW) bases and a NULL key; BigQuery's rows too.
TEST_F(ExtendRequests, AnAddedFeatureComputedByATransform) {
  const std::string head = R"(
WITH
    id := INPUT(BIGINT),
    base := ROW(id AS uid),
    items := ARRAY[ROW(id AS uid), ROW(5 AS uid)],
    uu := INPUT(BIGINT),
    arr := ARRAY[uu, uu * 2],
    tr := TRANSFORM(ZIP(arr AS x) USING (SELECT s := SUM(x))),
    top := ZIP(arr AS x).TRANSFORM(SELECT MAX(x)).UNWRAP_ONE()
SELECT
    id, )";
  const std::string tail = "\nFOR\n    id := BIND_VALUES(ARRAY[1, 2, NULL::BIGINT])\n;";
  const std::vector<ts::RequestRowsCase> cases = {
      {head + "k := EXTEND(base WITH tr AS t, top AS o VIA uid BIND TO uu)" + tail,
       {"ID", "K"},
       {"1|{'uid': 1, 't': [{'s': 3}], 'o': 2}", "2|{'uid': 2, 't': [{'s': 6}], 'o': 4}",
        "NULL|{'uid': NULL, 't': [{'s': NULL}], 'o': NULL}"}},
      {head + "k := EXTEND(items WITH top AS o VIA uid BIND TO uu)" + tail,
       {"ID", "K"},
       {"1|[{'uid': 1, 'o': 2}, {'uid': 5, 'o': 10}]",
        "2|[{'uid': 2, 'o': 4}, {'uid': 5, 'o': 10}]",
        "NULL|[{'uid': NULL, 'o': NULL}, {'uid': 5, 'o': 10}]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(rows(c.query, "q.ID, CAST(q.K AS VARCHAR)"), c.rows);
  }
  ts::expect_rows_on_duckdb_and_bigquery(cases);
}

// A NESTED binding gives rows to the nested queries alone, also when one of its columns is read by
// no selected feature or only by a feature nothing selects: the outer rows are the orders, once
// each, for the keyed and the ON forms of EXTEND and of RELATED.
TEST_F(ExtendRequests, ANestedBindingWithAnUnreadColumnGivesTheOuterQueryNoRows) {
  const std::string orders = R"(
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),)";
  const std::string bindings = R"(
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)";
  struct Case {
    const char* what;
    std::string query;
    const char* columns;
    Rows expected;
  };
  const Case cases[] = {
      {"COUNT(*) reads neither bound column",
       "WITH" + orders + R"(
    user_id := INPUT(BIGINT), amount := INPUT(BIGINT), n := COUNT(*) GROUP BY user_id
SELECT order_id, ext := EXTEND(base WITH n AS n VIA uid BIND TO user_id))" +
           bindings,
       "q.ORDER_ID, q.EXT.n", Rows{"1|2", "2|1", "3|NULL"}},
      {"the aggregate reads its key only",
       "WITH" + orders + R"(
    user_id := INPUT(BIGINT), amount := INPUT(BIGINT), top := MAX(user_id) GROUP BY user_id
SELECT order_id, ext := EXTEND(base WITH top AS m VIA uid BIND TO user_id))" +
           bindings,
       "q.ORDER_ID, q.EXT.m", Rows{"1|7", "2|8", "3|NULL"}},
      {"features nothing selects read both columns in unnamed sub-expressions",
       "WITH" + orders + R"(
    user_id := INPUT(BIGINT), amount := INPUT(BIGINT), total := SUM(amount) GROUP BY user_id,
    big := SUM(amount) FILTER (WHERE amount > user_id) GROUP BY user_id,
    plus := SUM(amount + user_id) GROUP BY user_id
SELECT order_id, ext := EXTEND(base WITH total AS t VIA uid BIND TO user_id))" +
           bindings,
       "q.ORDER_ID, q.EXT.t", Rows{"1|15", "2|1", "3|NULL"}},
      {"an ARRAY base",
       R"(WITH
    order_id := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    user_id := INPUT(BIGINT), amount := INPUT(BIGINT), n := COUNT(*) GROUP BY user_id
SELECT order_id, ext := EXTEND(items WITH n AS n VIA uid BIND TO user_id)
FOR
    (order_id, items) := BIND_VALUES(ARRAY[
        ROW(1, ARRAY[ROW(7 AS uid, 1 AS qty), ROW(9 AS uid, 3 AS qty)]),
        ROW(2, ARRAY[ROW(8 AS uid, 2 AS qty)])]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)",
       "q.ORDER_ID, CAST(q.EXT AS VARCHAR)",
       Rows{"1|[{'uid': 7, 'qty': 1, 'n': 2}, {'uid': 9, 'qty': 3, 'n': NULL}]",
            "2|[{'uid': 8, 'qty': 2, 'n': 1}]"}},
      {"the ON form counts rows",
       "WITH" + orders + R"(
    user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase)
SELECT order_id, ext := EXTEND(base WITH COUNT(*) AS n ON BASE[uid] = user_id))" +
           bindings,
       "q.ORDER_ID, q.EXT.n", Rows{"1|2", "2|1", "3|0"}},
      {"a RELATED aggregation counts rows",
       "WITH" + orders + R"(
    user_id := INPUT(BIGINT), amount := INPUT(BIGINT), n := COUNT(*) GROUP BY user_id
SELECT order_id, n_of_buyer := RELATED(n VIA buyer))" +
           bindings,
       "q.ORDER_ID, q.N_OF_BUYER", Rows{"1|2", "2|1", "3|NULL"}},
      {"a RELATED ON aggregation reads one of two columns",
       R"(WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    w := INPUT(BIGINT#ORDERS),
    pred := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * 10,
    t := RELATED(COUNT(o) ON pred)
SELECT t
FOR
    u := BIND_VALUES(ARRAY[0, 1, 2]),
    NESTED (o, w) := BIND_VALUES(ARRAY[ROW(10, 1), ROW(11, 2), ROW(12, 3)])
;)",
       "q.T", Rows{"0", "2", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows(c.query, c.columns), c.expected);
  }
}

// A top-level binding that only an EXTEND or RELATED body reads gives the outer query no rows,
// also when one of its columns is read by nothing: the constant base comes back once.
TEST_F(ExtendRequests, ATopLevelBindingOnlyABodyReadsGivesTheOuterQueryNoRows) {
  const std::string bindings = R"(
FOR
    (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)";
  const std::string users = R"(WITH
    user_id := INPUT(BIGINT), amount := INPUT(BIGINT),
    n := COUNT(*) GROUP BY user_id,
    top := MAX(user_id) GROUP BY user_id,
    total := SUM(amount) GROUP BY user_id,
    base := ROW(7 AS uid, 'a' AS name),
    k := 8)";
  struct Case {
    const char* what;
    std::string query;
    const char* columns;
    Rows expected;
  };
  const Case cases[] = {
      {"COUNT(*) reads neither bound column",
       users + R"(
SELECT ext := EXTEND(base WITH n AS n VIA uid BIND TO user_id))" +
           bindings,
       "CAST(q.EXT AS VARCHAR)", Rows{"{'uid': 7, 'name': a, 'n': 2}"}},
      {"the aggregate reads its key only",
       users + R"(
SELECT ext := EXTEND(base WITH top AS m VIA uid BIND TO user_id))" +
           bindings,
       "CAST(q.EXT AS VARCHAR)", Rows{"{'uid': 7, 'name': a, 'm': 7}"}},
      {"every bound column read",
       users + R"(
SELECT ext := EXTEND(base WITH total AS t VIA uid BIND TO user_id))" +
           bindings,
       "CAST(q.EXT AS VARCHAR)", Rows{"{'uid': 7, 'name': a, 't': 15}"}},
      {"a RELATED aggregation over a constant",
       users + R"(
SELECT k, cnt := RELATED(n VIA k BIND TO user_id))" +
           bindings,
       "q.K, q.CNT", Rows{"8|1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows(c.query, c.columns), c.expected);
  }
}

// A top-level binding that only an EXTEND body reads gives the outer query no rows also when
// another construct reads the EXTEND result: the EXTEND ON, the TRANSFORM and the ARRAY_MERGE over
// it are keyed by the orders alone, so each order comes back once. Selected, the input gives each
// order a row per bound value, with the same values.
TEST_F(ExtendRequests, ConstructsOverAnExtendResultKeepATopLevelBodyBindingOutOfTheRows) {
  const std::string features = R"(WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    p_user := INPUT(BIGINT#purchase),
    base := ROW(buyer AS uid, order_id AS oid),
    x0 := EXTEND(base WITH score AS sc VIA uid BIND TO user_id),
    x1 := EXTEND(items WITH score AS t VIA uid BIND TO user_id)
SELECT
    order_id,)";
  const std::string constructs = R"(
    f0 := EXTEND(x0 WITH COUNT(*) AS c ON BASE[uid] = p_user),
    f1 := TRANSFORM(x1 USING (SELECT w := SUM(t * qty), k := COUNT(*))),
    f2 := ARRAY_MERGE(x1, ARRAY[ROW(8 AS uid, 'x' AS tag)] VIA uid)
FOR CROSS
    (order_id, buyer, items) := BIND_VALUES(ARRAY[ROW(1, 8, ARRAY[ROW(8 AS uid, 2 AS qty)]),
        ROW(2, NULL::BIGINT, ARRAY[ROW(NULL::BIGINT AS uid, 1 AS qty), ROW(8 AS uid, 1 AS qty)])]),
    user_id := BIND_VALUES(ARRAY[8, NULL::BIGINT]),
    NESTED p_user := BIND_VALUES(ARRAY[9, 8, 8, NULL::BIGINT])
;)";
  const char* columns = "q.ORDER_ID, q.F0.c, CAST(q.F1 AS VARCHAR), CAST(q.F2 AS VARCHAR)";
  const std::string first = "2|[{'w': 160, 'k': 1}]|[{'uid': 8, 'qty': 2, 't': 80, 'tag': x}]";
  const std::string second = "0|[{'w': 80, 'k': 2}]|[{'uid': NULL, 'qty': 1, 't': NULL, 'tag': "
                             "NULL}, {'uid': 8, 'qty': 1, 't': 80, 'tag': x}]";
  EXPECT_EQ(rows(features + constructs, columns), (Rows{"1|" + first, "2|" + second}));
  EXPECT_EQ(rows(features + "\n    user_id," + constructs, std::string(columns) + ", q.USER_ID"),
            (Rows{"1|" + first + "|8", "1|" + first + "|NULL", "2|" + second + "|8",
                  "2|" + second + "|NULL"}));
}

// The top-level bound input an EXTEND over a constant base binds to, when the query also selects
// it (or a feature of it), is the outer query's: each bound row keeps its own value, and the
// constant base stays a value of the row, not a table the stage reads from.
TEST_F(ExtendRequests, ASelectedTopLevelBoundInputBesideAConstantBaseKeepsItsRows) {
  const std::string users = R"(WITH
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    cnt := COUNT(*) GROUP BY user_id,
    base := ROW(7 AS uid, 'a' AS name))";
  const std::string bindings = R"(
FOR user_id := BIND_VALUES(ARRAY[7, 8])
;)";
  struct Case {
    const char* what;
    std::string query;
    const char* columns;
    Rows expected;
  };
  const Case cases[] = {
      {"the input selected",
       users + R"(
SELECT user_id, ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id))" +
           bindings,
       "q.USER_ID, CAST(q.EXT AS VARCHAR)",
       Rows{"7|{'uid': 7, 'name': a, 's': 70}", "8|{'uid': 7, 'name': a, 's': 70}"}},
      {"the input and the added feature selected",
       users + R"(
SELECT user_id, score, ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id))" +
           bindings,
       "q.USER_ID, q.SCORE, CAST(q.EXT AS VARCHAR)",
       Rows{"7|70|{'uid': 7, 'name': a, 's': 70}", "8|80|{'uid': 7, 'name': a, 's': 70}"}},
      {"an aggregating added feature",
       users + R"(
SELECT user_id, ext := EXTEND(base WITH cnt AS n VIA uid BIND TO user_id))" +
           bindings,
       "q.USER_ID, CAST(q.EXT AS VARCHAR)",
       Rows{"7|{'uid': 7, 'name': a, 'n': 1}", "8|{'uid': 7, 'name': a, 'n': 1}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows(c.query, c.columns), c.expected);
  }
}

// An input bound under NESTED has rows only in the nested queries: the outer query that also
// selects it beside an EXTEND binding to it is refused at the binding, on both emitters and at
// every level; bound at the top level, the same selection gives every outer row its own value.
TEST_F(ExtendRequests, ASelectedInputBoundUnderNestedIsRefusedAtItsBinding) {
  const std::string orders = R"(WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),
    user_id := INPUT(BIGINT),)";
  struct Case {
    const char* what;
    std::string query;
  };
  const Case cases[] = {
      {"an aggregating EXTEND", orders + R"(
    amount := INPUT(BIGINT), total := SUM(amount) GROUP BY user_id
SELECT order_id, user_id, ext := EXTEND(base WITH total AS t VIA uid BIND TO user_id)
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)"},
      {"the input alone in the selection", orders + R"(
    amount := INPUT(BIGINT), n := COUNT(*) GROUP BY user_id
SELECT user_id, ext := EXTEND(base WITH n AS n VIA uid BIND TO user_id)
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)"},
      {"a plain EXTEND", orders + R"(
    score := user_id * 10
SELECT order_id, user_id, ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id)
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8)]),
    NESTED user_id := BIND_VALUES(ARRAY[7, 8])
;)"},
  };
  for (const Case& c : cases)
    for (const char* level : {"default", "none", "flat", "flat_collapsed", "flat_collapsed_pruned",
                              "flat_collapsed_opt"})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(std::string(c.what) + ", " + level);
        try {
          ts::compile_request(c.query, LanguageEnum::DUCKDB, emitter, level);
          ADD_FAILURE() << "compiles";
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "INPUT-BOUND-AS-NESTED") << e.message;
          EXPECT_NE(e.message.find("Bound with NESTED instead: USER_ID."), std::string::npos)
              << e.message;
          const std::string& text = c.query;
          const std::size_t binding = text.find("BIND_VALUES", text.find("NESTED"));
          ASSERT_TRUE(e.location && !e.location->empty());
          EXPECT_EQ(e.location->front().line,
                    1 + std::count(text.begin(), text.begin() + binding, '\n'));
          EXPECT_EQ(e.location->front().column, binding - text.rfind('\n', binding) - 1);
        }
      }
  EXPECT_EQ(rows(orders + R"(
    score := user_id * 10
SELECT order_id, user_id, ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id)
FOR
    (order_id, buyer, user_id) := BIND_VALUES(ARRAY[ROW(1, 7, 100), ROW(2, 8, 200)])
;)",
                 "q.ORDER_ID, q.USER_ID, CAST(q.EXT AS VARCHAR)"),
            (Rows{"1|100|{'uid': 7, 'oid': 1, 's': 70}", "2|200|{'uid': 8, 'oid': 2, 's': 80}"}));
}

// Aggregates of one grouping are computed by one aggregation, whichever EXTEND reads them: all in
// one EXTEND, each in a link of a chain, or over two bases.
TEST_F(ExtendRequests, AggregatesOfOneGroupingAggregateTogether) {
  const std::string users = R"(
    user_id := INPUT(BIGINT), amount := INPUT(BIGINT),
    n := COUNT(*) GROUP BY user_id,
    total := SUM(amount) GROUP BY user_id,
    top := MAX(amount) GROUP BY user_id)";
  const std::string purchases = R"(
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)";
  struct Case {
    const char* what;
    std::string query;
    const char* columns;
    Rows expected;
  };
  const Case cases[] = {
      {"one EXTEND",
       R"(WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),)" +
           users + R"(
SELECT order_id, ext := EXTEND(base WITH n AS n, total AS t, top AS m VIA uid BIND TO user_id)
FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]),)" +
           purchases,
       "q.ORDER_ID, CAST(q.EXT AS VARCHAR)",
       Rows{"1|{'uid': 7, 'oid': 1, 'n': 2, 't': 15, 'm': 10}",
            "2|{'uid': 8, 'oid': 2, 'n': 1, 't': 1, 'm': 1}",
            "3|{'uid': 9, 'oid': 3, 'n': NULL, 't': NULL, 'm': NULL}"}},
      {"a binding inferred from entities",
       R"(WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT#USERS),
    base := ROW(buyer AS uid, order_id AS oid),
    user_id := INPUT(BIGINT#USERS), amount := INPUT(BIGINT),
    total := SUM(amount) GROUP BY user_id,
    top := MAX(amount) GROUP BY user_id
SELECT order_id, ext := EXTEND(base WITH total AS t, top AS m)
FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]),)" +
           purchases,
       "q.ORDER_ID, q.EXT.t, q.EXT.m", Rows{"1|15|10", "2|1|1", "3|NULL|NULL"}},
      {"a binding inferred from the GROUP BY, not from what a FILTER reads",
       R"(WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT#USERS),
    product := INPUT(BIGINT#PRODUCTS),
    base := ROW(buyer AS uid, product AS pid, order_id AS oid),
    user_id := INPUT(BIGINT#USERS), product_id := INPUT(BIGINT#PRODUCTS), amount := INPUT(BIGINT),
    total := SUM(amount) GROUP BY user_id,
    top := MAX(amount) FILTER (WHERE UNSAFE_CAST(product_id AS BIGINT) > 0) GROUP BY user_id
SELECT order_id, ext := EXTEND(base WITH total AS t, top AS m)
FOR (order_id, buyer, product) := BIND_VALUES(ARRAY[ROW(1, 7, 100), ROW(2, 8, 200)]),
    NESTED (user_id, product_id, amount) := BIND_VALUES(
        ARRAY[ROW(7, 100, 10), ROW(7, 200, 5), ROW(8, 100, 1)])
;)",
       "q.ORDER_ID, q.EXT.t, q.EXT.m", Rows{"1|15|10", "2|1|1"}},
      {"a chain",
       R"(WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),)" +
           users + R"(
SELECT order_id,
    ext := base.EXTEND(total AS t VIA uid BIND TO user_id).EXTEND(top AS m VIA uid BIND TO user_id)
FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]),)" +
           purchases,
       "q.ORDER_ID, q.EXT.t, q.EXT.m", Rows{"1|15|10", "2|1|1", "3|NULL|NULL"}},
      {"two bases",
       R"(WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), seller := INPUT(BIGINT),
    b1 := ROW(buyer AS uid), b2 := ROW(seller AS uid),)" +
           users + R"(
SELECT order_id, x := EXTEND(b1 WITH total AS t VIA uid BIND TO user_id),
    y := EXTEND(b2 WITH top AS m VIA uid BIND TO user_id)
FOR (order_id, buyer, seller) := BIND_VALUES(ARRAY[ROW(1, 7, 8), ROW(2, 8, 9), ROW(3, 9, 7)]),)" +
           purchases,
       "q.ORDER_ID, q.X.t, q.Y.m", Rows{"1|15|1", "2|1|NULL", "3|NULL|10"}},
      {"an ARRAY base",
       R"(WITH order_id := INPUT(BIGINT), items := INPUT(ARRAY<ROW<uid BIGINT>>),)" + users +
           R"(
SELECT order_id, ext := EXTEND(items WITH total AS t, top AS m VIA uid BIND TO user_id)
FOR (order_id, items) := BIND_VALUES(ARRAY[
        ROW(1, ARRAY[ROW(8 AS uid), ROW(9 AS uid), ROW(7 AS uid)]),
        ROW(2, ARRAY[]::ARRAY<ROW<uid BIGINT>>)]),)" +
           purchases,
       "q.ORDER_ID, CAST(q.EXT AS VARCHAR)",
       Rows{"1|[{'uid': 8, 't': 1, 'm': 1}, {'uid': 9, 't': NULL, 'm': NULL}, "
            "{'uid': 7, 't': 15, 'm': 10}]",
            "2|[]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows(c.query, c.columns), c.expected);
  }
  // Their GROUP BY key still has to be bound.
  const shared::UserException unbound = error_of(R"(
WITH user_id := INPUT(BIGINT), amount := INPUT(BIGINT),
    total := SUM(amount) GROUP BY user_id, top := MAX(amount) GROUP BY user_id,
    base := ROW(7 AS uid)
SELECT ext := EXTEND(base WITH total AS t, top AS m VIA uid BIND TO user_id)
FOR NESTED amount := BIND_VALUES(ARRAY[1, 2]);)");
  EXPECT_EQ(unbound.code, "EXTEND-MISSING-INPUT-FOR-GROUPBY") << unbound.message;
}

// EXTENDs over one base share a lookup only when they join on the same pairs and aggregate alike:
// user stats through the buyer and product stats through the product each join their own
// aggregation, and a plain EXTEND beside an aggregating one is computed for every base row.
TEST_F(ExtendRequests, ExtendsOnOneBaseWithOtherBindingsOrKindsJoinApart) {
  const std::string stats = R"(
    user_total := SUM(amount) GROUP BY user_id, user_n := COUNT(*) GROUP BY user_id,
    product_total := SUM(amount) GROUP BY product_id, product_n := COUNT(*) GROUP BY product_id)";
  const std::string purchases = R"(
    NESTED (user_id, product_id, amount) := BIND_VALUES(
        ARRAY[ROW(7, 100, 10), ROW(7, 200, 5), ROW(8, 100, 1)])
;)";
  const std::string orders = R"(
FOR (order_id, buyer, product) := BIND_VALUES(ARRAY[ROW(1, 7, 100), ROW(2, 8, 200), ROW(3, 9, 100)]),)";
  const Rows by_user_and_product = {"1|15|2|11|2", "2|1|1|5|1", "3|NULL|NULL|11|2"};
  struct Case {
    const char* what;
    std::string query;
    const char* columns;
    Rows expected;
  };
  const Case cases[] = {
      {"VIA the buyer and VIA the product",
       R"(WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), product := INPUT(BIGINT),
    base := ROW(buyer AS uid, product AS pid, order_id AS oid),
    user_id := INPUT(BIGINT), product_id := INPUT(BIGINT), amount := INPUT(BIGINT),)" +
           stats + R"(
SELECT order_id,
    u := EXTEND(base WITH user_total AS t, user_n AS n VIA uid BIND TO user_id),
    p := EXTEND(base WITH product_total AS t, product_n AS n VIA pid BIND TO product_id))" +
           orders + purchases,
       "q.ORDER_ID, q.U.t, q.U.n, q.P.t, q.P.n", by_user_and_product},
      {"bindings inferred from entities",
       R"(WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT#USERS),
    product := INPUT(BIGINT#PRODUCTS),
    base := ROW(buyer AS uid, product AS pid, order_id AS oid),
    user_id := INPUT(BIGINT#USERS), product_id := INPUT(BIGINT#PRODUCTS),
    amount := INPUT(BIGINT),)" +
           stats + R"(
SELECT order_id,
    u := EXTEND(base WITH user_total AS t, user_n AS n),
    p := EXTEND(base WITH product_total AS t, product_n AS n))" +
           orders + purchases,
       "q.ORDER_ID, q.U.t, q.U.n, q.P.t, q.P.n", by_user_and_product},
      {"an ARRAY base",
       R"(WITH order_id := INPUT(BIGINT), items := INPUT(ARRAY<ROW<uid BIGINT, pid BIGINT>>),
    user_id := INPUT(BIGINT), product_id := INPUT(BIGINT), amount := INPUT(BIGINT),)" +
           stats + R"(
SELECT order_id,
    u := EXTEND(items WITH user_total AS t VIA uid BIND TO user_id),
    p := EXTEND(items WITH product_total AS t VIA pid BIND TO product_id)
FOR (order_id, items) := BIND_VALUES(ARRAY[
        ROW(1, ARRAY[ROW(7 AS uid, 200 AS pid), ROW(9 AS uid, 100 AS pid)]),
        ROW(2, ARRAY[]::ARRAY<ROW<uid BIGINT, pid BIGINT>>)]),)" +
           purchases,
       "q.ORDER_ID, CAST(q.U AS VARCHAR), CAST(q.P AS VARCHAR)",
       Rows{"1|[{'uid': 7, 'pid': 200, 't': 15}, {'uid': 9, 'pid': 100, 't': NULL}]|"
            "[{'uid': 7, 'pid': 200, 't': 5}, {'uid': 9, 'pid': 100, 't': 11}]",
            "2|[]|[]"}},
      {"a plain EXTEND beside an aggregating one with the same binding",
       R"(WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), product := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),
    user_id := INPUT(BIGINT), product_id := INPUT(BIGINT), amount := INPUT(BIGINT),
    label := user_id * 10,)" +
           stats + R"(
SELECT order_id,
    l := EXTEND(base WITH label AS l VIA uid BIND TO user_id),
    u := EXTEND(base WITH user_total AS t VIA uid BIND TO user_id))" +
           orders + purchases,
       "q.ORDER_ID, q.L.l, q.U.t", Rows{"1|70|15", "2|80|1", "3|90|NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows(c.query, c.columns), c.expected);
  }
}

// An EXTEND ON whose WITH aggregates a grouped aggregate of the inner rows (a total per order):
// the total is the same for every base row and every element of an array base, not multiplied by
// how many there are. Orders 10, 11 and 12 total 1, 2 and 3; a NULL order totals 4 and matches
// nothing. Both emitters at every level.
TEST_F(ExtendRequests, AnOnAggregateOfAGroupedAggregateIsNotMultipliedByTheBaseRows) {
  const std::string definitions = R"(
WITH
    k := INPUT(BIGINT),
    o := INPUT(BIGINT#ORDERS),
    amt := INPUT(BIGINT#ORDERS),
    per := SUM(amt) GROUP BY o,
    base := ROW(k AS uid),
    bases := ARRAY(ROW(k AS uid), ROW(k + 10 AS uid)),
    x := EXTEND(base WITH SUM(per) AS s ON UNSAFE_CAST(o AS BIGINT) > BASE[uid]),
    y := EXTEND(bases WITH SUM(per) AS s ON UNSAFE_CAST(o AS BIGINT) > BASE[uid]))";
  const std::string bindings = R"(
FOR
    k := BIND_VALUES(ARRAY[0, 10, 10, NULL::BIGINT]),
    NESTED (o, amt) := BIND_VALUES(ARRAY[ROW(10, 1), ROW(11, 2), ROW(12, 3), ROW(NULL::BIGINT, 4)])
;)";
  EXPECT_EQ(rows(definitions + " SELECT k, x" + bindings, "q.K, q.X.s"),
            (Rows{"0|6", "10|5", "10|5", "NULL|NULL"}));
  EXPECT_EQ(rows(definitions + " SELECT k, y" + bindings, "q.K, q.Y[1].s, q.Y[2].s"),
            (Rows{"0|6|5", "10|5|NULL", "10|5|NULL", "NULL|NULL|NULL"}));
  // The total is read by the WITH text, as written: it is no unused feature; the other EXTEND is.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(ts::unused_features(definitions + " SELECT k, x" + bindings, emitter),
              (std::vector<std::string>{"Y"}));
}

// An engine may compute a CTE again for each reference to it, and ROW_NUMBER() OVER () may number
// the rows in another order each time. DuckDB does both once the CTEs are written NOT MATERIALIZED
// and the numbering orders by random(): the array aggregation still gives each order its own
// elements, as it reads the numbered rows once.
TEST_F(ExtendRequests, ArrayAggregationReadsItsNumberedRowsOnce) {
  constexpr const char* query = R"(
WITH
    order_id := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<uid BIGINT>>),
    user_id := INPUT(BIGINT),
    amount := INPUT(BIGINT),
    total := SUM(amount) GROUP BY user_id
SELECT
    order_id,
    ext := EXTEND(items WITH total AS t VIA uid BIND TO user_id)
FOR
    (order_id, items) := BIND_VALUES(ARRAY[
        ROW(1, ARRAY[ROW(7 AS uid), ROW(9 AS uid), ROW(8 AS uid)]),
        ROW(2, ARRAY[]::ARRAY<ROW<uid BIGINT>>),
        ROW(3, NULL::ARRAY<ROW<uid BIGINT>>),
        ROW(4, ARRAY[ROW(8 AS uid)]),
        ROW(5, ARRAY[ROW(7 AS uid), ROW(7 AS uid)])]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)";
  constexpr const char* columns = "q.ORDER_ID, CAST(q.EXT AS VARCHAR)";
  const Rows expected = {"1|[{'uid': 7, 't': 15}, {'uid': 9, 't': NULL}, {'uid': 8, 't': 1}]",
                         "2|[]", "3|[]", "4|[{'uid': 8, 't': 1}]",
                         "5|[{'uid': 7, 't': 15}, {'uid': 7, 't': 15}]"};
  EXPECT_EQ(rows(query, columns), expected);
  const std::regex cte(R"((WITH|,)(\s*)([A-Za-z_]\w*) AS \()");
  for (const char* level : {"default", "none", "flat_collapsed_opt"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(level) + (emitter == SqlEmitter::JINJA ? " template" : " tree"));
      std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter, level);
      const std::string stable = "ROW_NUMBER() OVER ()";
      const auto at = sql.find(stable);
      ASSERT_NE(at, std::string::npos) << sql;
      sql.replace(at, stable.size(), "ROW_NUMBER() OVER (ORDER BY random())");
      sql = std::regex_replace(sql, cte, "$1$2$3 AS NOT MATERIALIZED (");
      for (int run = 0; run < 8; ++run)
        EXPECT_EQ(ts::duckdb_rows(std::string("SELECT ") + columns + " FROM (" + sql +
                                  ") AS q ORDER BY ALL"),
                  expected)
            << sql;
    }
}

TEST_F(ExtendRequests, ChainedExtendsAddTheirFieldsInTurn) {
  constexpr const char* chained = R"(
WITH
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    bonus := user_id + 1,
    base := ROW(7 AS uid, 'a' AS name)
SELECT
    ext := base.EXTEND(score AS s VIA uid BIND TO user_id).EXTEND(bonus AS b VIA uid BIND TO user_id)
;)";
  EXPECT_EQ(rows(chained, "CAST(q.EXT AS VARCHAR)"),
            Rows{"{'uid': 7, 'name': a, 's': 70, 'b': 8}"});
}

// Selected features named like a base field in another letter case (`oid` beside the field
// `Oid`) or like a bound field (`uid`) keep their own values beside each step of a chain, a NULL
// key and row included.
TEST_F(ExtendRequests, SelectedFeaturesNamedLikeBaseFieldsKeepTheirValuesBesideAChain) {
  constexpr const char* query = R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS Oid),
    customer_id := INPUT(BIGINT),
    score := customer_id * 10,
    oid := order_id + 100,
    uid := buyer + 1000,
    e1 := EXTEND(base WITH score AS s1 VIA uid BIND TO customer_id),
    e2 := EXTEND(e1 WITH score + 1 AS s2 VIA uid BIND TO customer_id)
SELECT order_id, oid, uid, e1, e2
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, CAST(NULL AS BIGINT))]),
    NESTED customer_id := BIND_VALUES(ARRAY[7, 8])
;)";
  EXPECT_EQ(rows(query, "q.ORDER_ID, q.OID, q.UID, CAST(q.E1 AS VARCHAR), CAST(q.E2 AS VARCHAR)"),
            (Rows{"1|101|1007|{'uid': 7, 'oid': 1, 's1': 70}|{'uid': 7, 'oid': 1, 's1': 70, "
                  "'s2': 71}",
                  "2|102|NULL|{'uid': NULL, 'oid': 2, 's1': NULL}|{'uid': NULL, 'oid': 2, 's1': "
                  "NULL, 's2': NULL}"}));
}

// The base fields a stage binds are found by their names in any letter case: a VIA field written
// in another case than the row's and an unnamed field by the name its position gives it, and a
// feature outside named like a base field keeps its own value beside the row. Far along a chain the
// same holds of a field and a feature named like one dozens of steps back. DuckDB and the BigQuery
// evaluator, both emitters.
TEST_F(ExtendRequests, BaseFieldsAreFoundByTheirNamesInAnyCaseAlongAChain) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {R"(
WITH
    k := INPUT(BIGINT),
    user_id := INPUT(BIGINT),
    q := INPUT(BIGINT),
    base := INPUT(ROW<Uid BIGINT, Qty BIGINT, note VARCHAR>),
    score := user_id * 10 + q,
    Note := k + 100,
    ext := EXTEND(base WITH score AS s VIA UID, QTY BIND TO user_id, q),
    ext2 := EXTEND(ext WITH score + 1 AS s2 VIA uid, s BIND TO user_id, q)
SELECT k, note, ext2
FOR (k, base) := BIND_VALUES(ARRAY[ROW(1, ROW(7 AS uid, 2 AS qty, 'x' AS note)),
        ROW(2, NULL::ROW<uid BIGINT, qty BIGINT, note VARCHAR>)]),
    NESTED (user_id, q) := BIND_VALUES(ARRAY[ROW(7, 2), ROW(7, 72)])
;)",
       {"K", "NOTE", "EXT2"},
       {"1|101|{'uid': 7, 'qty': 2, 'note': x, 's': 72, 's2': 143}", "2|102|NULL"}},
      {R"(
WITH
    k := INPUT(BIGINT),
    uid := INPUT(BIGINT),
    user_id := INPUT(BIGINT),
    q := INPUT(BIGINT),
    base := ROW(uid AS uid, k + 1),
    score := user_id * 10 + q,
    e1 := EXTEND(base WITH score AS s1 VIA uid, field_2 BIND TO user_id, q),
    e2 := EXTEND(e1 WITH score AS s2 VIA UID, FIELD_2 BIND TO user_id, q)
SELECT k, e2
FOR (k, uid) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, NULL::BIGINT)]),
    NESTED (user_id, q) := BIND_VALUES(ARRAY[ROW(7, 2), ROW(7, 3)])
;)",
       {"K", "E2"},
       {"1|{'uid': 7, 'field_2': 2, 's1': 72, 's2': 72}",
        "2|{'uid': NULL, 'field_2': 3, 's1': NULL, 's2': NULL}"}},
  });
  std::string chain = "WITH k := INPUT(BIGINT), uid := INPUT(BIGINT), user_id := INPUT(BIGINT), "
                      "score := user_id * 10, S40 := k + 100, base := ROW(uid AS uid, k AS kk)";
  std::string previous = "base";
  for (int i = 1; i <= 70; ++i) {
    const std::string e = "e" + std::to_string(i);
    chain += ",\n" + e + " := EXTEND(" + previous + " WITH score + " + std::to_string(i) + " AS s" +
             std::to_string(i) + " VIA uid BIND TO user_id)";
    previous = e;
  }
  EXPECT_EQ(rows(chain + ",\nfin := EXTEND(" + previous +
                     " WITH user_id AS t VIA S35 BIND TO user_id)\nSELECT k, s40, fin[t] AS t, "
                     "fin[s40] AS f40\nFOR (k, uid) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, "
                     "NULL::BIGINT)]);",
                 "q.K || ' ' || q.S40 || ' ' || COALESCE(CAST(q.T AS VARCHAR), 'NULL') || ' ' || "
                 "COALESCE(CAST(q.F40 AS VARCHAR), 'NULL')"),
            (Rows{"1 101 105 110", "2 102 NULL NULL"}));
}

// The base row travels whole and only the fields the added features read are taken out of it:
// the fields nobody reads come back as they were, a NULL base row stays NULL (a row of NULL fields
// does not), a NULL element of an array alike, and each EXTEND of a chain adds its field
// to the row the one before made (one binding reads a field that one added). DuckDB and the
// BigQuery evaluator, both emitters.
TEST_F(ExtendRequests, TheBaseRowTravelsWholeAndUnreadFieldsComeBack) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {R"(
WITH
    k := INPUT(BIGINT),
    user_id := INPUT(BIGINT),
    q := INPUT(BIGINT),
    base := INPUT(ROW<uid BIGINT, qty BIGINT, note VARCHAR>),
    score := user_id * 10,
    both := user_id + q,
    ext := EXTEND(base WITH score AS s, both AS b VIA uid, qty BIND TO user_id, q)
SELECT k, ext, base
FOR (k, base) := BIND_VALUES(ARRAY[
    ROW(1, ROW(7 AS uid, 2 AS qty, 'x' AS note)),
    ROW(2, NULL::ROW<uid BIGINT, qty BIGINT, note VARCHAR>),
    ROW(3, ROW(NULL AS uid, NULL AS qty, NULL AS note)::ROW<uid BIGINT, qty BIGINT, note VARCHAR>),
    ROW(4, ROW(8 AS uid, NULL::BIGINT AS qty, 'y' AS note))])
;)",
       {"K", "EXT", "BASE"},
       {"1|{'uid': 7, 'qty': 2, 'note': x, 's': 70, 'b': 9}|{'uid': 7, 'qty': 2, 'note': x}",
        "2|NULL|NULL",
        "3|{'uid': NULL, 'qty': NULL, 'note': NULL, 's': NULL, 'b': NULL}|"
        "{'uid': NULL, 'qty': NULL, 'note': NULL}",
        "4|{'uid': 8, 'qty': NULL, 'note': y, 's': 80, 'b': NULL}|"
        "{'uid': 8, 'qty': NULL, 'note': y}"}},
      {R"(
WITH
    k := INPUT(BIGINT),
    uid := INPUT(BIGINT),
    user_id := INPUT(BIGINT),
    base := ROW(uid AS uid, k AS kk, 'n' AS note),
    score := user_id * 10,
    e1 := EXTEND(base WITH score AS s1 VIA uid BIND TO user_id),
    e2 := EXTEND(e1 WITH score AS s2 VIA uid BIND TO user_id),
    e3 := EXTEND(e2 WITH score AS s3 VIA uid BIND TO user_id)
SELECT k, e3, e1, base
FOR (k, uid) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, NULL::BIGINT)])
;)",
       {"K", "E3", "E1", "BASE"},
       {"1|{'uid': 7, 'kk': 1, 'note': n, 's1': 70, 's2': 70, 's3': 70}|"
        "{'uid': 7, 'kk': 1, 'note': n, 's1': 70}|{'uid': 7, 'kk': 1, 'note': n}",
        "2|{'uid': NULL, 'kk': 2, 'note': n, 's1': NULL, 's2': NULL, 's3': NULL}|"
        "{'uid': NULL, 'kk': 2, 'note': n, 's1': NULL}|{'uid': NULL, 'kk': 2, 'note': n}"}},
      {R"(
WITH
    k := INPUT(BIGINT),
    user_id := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    q := INPUT(BIGINT),
    score := user_id * 10 + q,
    e1 := EXTEND(items WITH score AS s VIA uid, qty BIND TO user_id, q),
    e2 := EXTEND(e1 WITH score AS s2 VIA uid, s BIND TO user_id, q)
SELECT k, e2
FOR (k, items) := BIND_VALUES(ARRAY[
    ROW(1, ARRAY[ROW(7 AS uid, 1 AS qty), NULL::ROW<uid BIGINT, qty BIGINT>,
        ROW(NULL AS uid, 3 AS qty)::ROW<uid BIGINT, qty BIGINT>]),
    ROW(2, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    ROW(3, NULL::ARRAY<ROW<uid BIGINT, qty BIGINT>>)])
;)",
       {"K", "E2"},
       {"1|[{'uid': 7, 'qty': 1, 's': 71, 's2': 141}, NULL, {'uid': NULL, 'qty': 3, 's': NULL, "
        "'s2': NULL}]",
        "2|[]", "3|[]"}},
  });
}

// A NULL base row has no fields to extend: every EXTEND form gives NULL for it, and a NULL element
// of an array of rows stays a NULL element in its place, through plain and aggregating steps and
// every later step of a chain; a row whose key matches nothing still gets its row with NULL added
// values, and an empty or NULL array still gives []. DuckDB and the BigQuery evaluator, both
// emitters; the other dialects read the SQL back.
const std::vector<ts::RequestRowsCase>& null_base_cases() {
  static const std::vector<ts::RequestRowsCase> cases = {
      {R"(
WITH
    k := INPUT(BIGINT),
    base := INPUT(ROW<uid BIGINT, n BIGINT>),
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    amount := INPUT(BIGINT),
    total := SUM(amount) GROUP BY user_id,
    e1 := EXTEND(base WITH score AS s1 VIA uid BIND TO user_id),
    e2 := EXTEND(e1 WITH total AS t VIA uid BIND TO user_id),
    e3 := e2.EXTEND(score AS s3 VIA n BIND TO user_id)
SELECT k, e1, e3
FOR (k, base) := BIND_VALUES(ARRAY[
    ROW(1, ROW(7 AS uid, 3 AS n)),
    ROW(2, ROW(9 AS uid, NULL::BIGINT AS n)),
    ROW(3, NULL::ROW<uid BIGINT, n BIGINT>)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)",
       {"K", "E1", "E3"},
       {"1|{'uid': 7, 'n': 3, 's1': 70}|{'uid': 7, 'n': 3, 's1': 70, 't': 15, 's3': 30}",
        "2|{'uid': 9, 'n': NULL, 's1': 90}|{'uid': 9, 'n': NULL, 's1': 90, 't': NULL, 's3': NULL}",
        "3|NULL|NULL"}},
      {R"(
WITH
    k := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    amount := INPUT(BIGINT),
    total := SUM(amount) GROUP BY user_id,
    e1 := EXTEND(items WITH total AS t VIA uid BIND TO user_id),
    e2 := EXTEND(e1 WITH score AS s VIA uid BIND TO user_id)
SELECT k, e1, e2
FOR (k, items) := BIND_VALUES(ARRAY[
    ROW(1, ARRAY[ROW(7 AS uid, 1 AS qty), NULL::ROW<uid BIGINT, qty BIGINT>,
        ROW(9 AS uid, 2 AS qty)]),
    ROW(2, ARRAY[NULL::ROW<uid BIGINT, qty BIGINT>]),
    ROW(3, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    ROW(4, NULL::ARRAY<ROW<uid BIGINT, qty BIGINT>>)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)",
       {"K", "E1", "E2"},
       {"1|[{'uid': 7, 'qty': 1, 't': 15}, NULL, {'uid': 9, 'qty': 2, 't': NULL}]|"
        "[{'uid': 7, 'qty': 1, 't': 15, 's': 70}, NULL, {'uid': 9, 'qty': 2, 't': NULL, 's': 90}]",
        "2|[NULL]|[NULL]", "3|[]|[]", "4|[]|[]"}},
  };
  return cases;
}

TEST_F(ExtendRequests, ANullBaseRowOrElementStaysNullInEveryForm) {
  ts::expect_rows_on_duckdb_and_bigquery(null_base_cases());
  ts::expect_rows_on_serving_in_duckdb(null_base_cases());
  // The row is built only where the base is not NULL.
  for (const std::string& sql : ts::expect_read_back_on_trino_and_serving(null_base_cases()))
    EXPECT_TRUE(std::regex_search(sql, std::regex(R"(IS NULL\s+THEN NULL\s+ELSE)"))) << sql;
}

// Two EXTENDs of one base and binding share a lookup, whose added field each renames; a chain goes
// on from each.
constexpr const char* kTwoExtendsShareALookup = R"(
WITH
    k := INPUT(BIGINT),
    uid := INPUT(BIGINT),
    user_id := INPUT(BIGINT),
    base := ROW(uid AS uid, k AS kk),
    score := user_id * 10,
    a1 := EXTEND(base WITH score AS s VIA uid BIND TO user_id),
    b1 := EXTEND(base WITH score AS t VIA uid BIND TO user_id),
    a2 := EXTEND(a1 WITH score AS S2 VIA uid BIND TO user_id),
    b2 := EXTEND(b1 WITH score AS u VIA kk BIND TO user_id)
SELECT k, a2, b2
FOR (k, uid) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, NULL::BIGINT)])
;)";

// The EXTEND feature is its lookup's row when the lookup names the fields as the feature does,
// and the lookup's row renamed when two EXTENDs share one lookup under other names; a chain goes
// on from either, and from an aggregating EXTEND, with NULL keys giving NULL added values.
TEST_F(ExtendRequests, AnExtendReadsItsLookupRowAsItIsOrRenamed) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {kTwoExtendsShareALookup,
       {"K", "A2", "B2"},
       {"1|{'uid': 7, 'kk': 1, 's': 70, 's2': 70}|{'uid': 7, 'kk': 1, 't': 70, 'u': 10}",
        "2|{'uid': NULL, 'kk': 2, 's': NULL, 's2': NULL}|{'uid': NULL, 'kk': 2, 't': NULL, 'u': "
        "20}"}},
      {R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),
    user_id := INPUT(BIGINT),
    amount := INPUT(BIGINT),
    user_total := SUM(amount) GROUP BY user_id,
    e1 := EXTEND(base WITH user_total AS total VIA uid BIND TO user_id),
    e2 := EXTEND(e1 WITH user_id * 2 AS twice VIA uid BIND TO user_id)
SELECT order_id, e2
FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 9)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)",
       {"ORDER_ID", "E2"},
       {"1|{'uid': 7, 'oid': 1, 'total': 15, 'twice': 14}",
        "2|{'uid': 9, 'oid': 2, 'total': NULL, 'twice': 18}"}},
  });
}

// An EXTEND result read by another construct: the TRANSFORM, the ARRAY_MERGE and the EXTEND ON
// over it are keyed by the outer rows alone (the EXTEND's BIND TO input is bound inside its own
// nested query), and a RECURSE takes it as its seed row; plain and aggregating EXTENDs alike.
// A chain of EXTENDs binds each step's base row, already of its type, as it is on DuckDB and
// BigQuery: only the first step casts the row it carries, each step's row is its lookup's, and
// NULL fields stay NULL along the chain.
TEST_F(ExtendRequests, AChainBindsEachEarlierRowAsItIs) {
  const std::string query = R"(
WITH
    k := INPUT(BIGINT),
    base := INPUT(ROW<uid BIGINT, n INTEGER, tag VARCHAR>),
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    e1 := EXTEND(base WITH score AS s1 VIA uid BIND TO user_id),
    e2 := EXTEND(e1 WITH score AS s2 VIA uid BIND TO user_id),
    e3 := EXTEND(e2 WITH score + 1 AS s3 VIA uid BIND TO user_id)
SELECT k, e3, n_again := e3[n] + 0
FOR (k, base) := BIND_VALUES(ARRAY[
    ROW(1, ROW(7 AS uid, 3::INTEGER AS n, 'a' AS tag)),
    ROW(2, ROW(NULL::BIGINT AS uid, NULL::INTEGER AS n, 'b' AS tag))])
;)";
  ts::expect_rows_on_duckdb_and_bigquery({
      {query,
       {"K", "E3", "N_AGAIN"},
       {"1|{'uid': 7, 'n': 3, 'tag': a, 's1': 70, 's2': 70, 's3': 71}|3",
        "2|{'uid': NULL, 'n': NULL, 'tag': b, 's1': NULL, 's2': NULL, 's3': NULL}|NULL"}},
  });
  const std::regex carried_cast(R"re(CAST\("BASE_ROW_[0-9A-F]+" AS)re");
  const std::regex carried_cast_bq(R"re(CAST\(`BASE_ROW_[0-9A-F]+` AS)re");
  const std::regex row_rebuilt(R"re(IF\(\s*`EXTEND_)re");
  for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
    const auto casts = std::distance(std::sregex_iterator(sql.begin(), sql.end(), carried_cast),
                                     std::sregex_iterator());
    EXPECT_EQ(casts, 1) << sql;
    const std::string bq = ts::compile_request(query, LanguageEnum::BIGQUERY, emitter);
    EXPECT_EQ(std::distance(std::sregex_iterator(bq.begin(), bq.end(), carried_cast_bq),
                            std::sregex_iterator()),
              1)
        << bq;
    EXPECT_FALSE(std::regex_search(bq, row_rebuilt)) << bq;
  }
}

// Trino and the serving dialect cannot add a field to a row in place: a step whose row only the
// chain's next step reads hands it on as a chain row (its values without a row type), and the
// row is built field by field and cast whole once, where it is read: the selected E3. That row
// has its declared type, so the EXTEND feature is its lookup's row as it is. A NULL base row still
// gives NULL at every step, and an extraction that renames the lookup's fields is still written,
// under the feature's names.
TEST_F(ExtendRequests, TrinoAndServingBuildAChainsRowOnceWhereItIsRead) {
  const std::string chain = R"(
WITH
    k := INPUT(BIGINT),
    base := INPUT(ROW<uid BIGINT, n BIGINT>),
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    e1 := EXTEND(base WITH score AS s1 VIA uid BIND TO user_id),
    e2 := EXTEND(e1 WITH score AS s2 VIA uid BIND TO user_id),
    e3 := EXTEND(e2 WITH score + 1 AS s3 VIA n BIND TO user_id)
SELECT k, e3
FOR (k, base) := BIND_VALUES(ARRAY[
    ROW(1, ROW(7 AS uid, 3 AS n)),
    ROW(2, NULL::ROW<uid BIGINT, n BIGINT>)])
;)";
  ts::expect_rows_on_duckdb_and_bigquery({
      {chain, {"K", "E3"}, {"1|{'uid': 7, 'n': 3, 's1': 70, 's2': 70, 's3': 31}", "2|NULL"}},
  });
  // The emitters differ in layout and in the case of the names they write.
  const auto count = [](const std::string& sql, const std::string& pattern) {
    const std::regex re(pattern, std::regex::icase);
    return std::distance(std::sregex_iterator(sql.begin(), sql.end(), re), std::sregex_iterator());
  };
  struct Shape {
    std::string carried_cast;   // the first step's cast of the row it carries
    std::string row_built;      // a step's row, built only where its base row is not NULL
    std::string chain_row;      // a step's chain row, alike
    std::string lookup_rebuilt; // an EXTEND feature written again from its lookup's row
    std::string renamed_row;    // B1: the lookup's row under B1's field names
  };
  const Shape trino{
      R"re(CAST\("BASE_ROW_[0-9A-F]+" AS ROW)re",
      R"re(WHEN "BASE_ROW_[0-9A-F]+" IS NULL\s+THEN NULL\s+ELSE CAST\(ROW\()re",
      R"re(WHEN "BASE_ROW_[0-9A-F]+" IS NULL\s+THEN NULL\s+ELSE ROW\()re",
      R"re((IF\(|CASE WHEN)\s*"EXTEND_[0-9A-Z]+" IS NULL)re",
      R"re("EXTEND_[0-9A-Z]+"\.[^,()]+\)\s*(END\s*|\)\s*)AS ROW\(uid BIGINT, kk BIGINT, t BIGINT\)\)\s*AS "B1")re"};
  const Shape serving{
      R"re(CAST\("BASE_ROW_[0-9A-F]+" AS STRUCT|WHEN "BASE_ROW_[0-9A-F]+" IS NULL\s+THEN NULL\s+ELSE NAMED_STRUCT\(\s*'(?!i1'))re",
      R"re(WHEN "BASE_ROW_[0-9A-F]+" IS NULL\s+THEN NULL\s+ELSE CAST\(NAMED_STRUCT\()re",
      R"re(WHEN "BASE_ROW_[0-9A-F]+" IS NULL\s+THEN NULL\s+ELSE NAMED_STRUCT\(\s*'i1')re",
      R"re(EXTRACT_FIELD\(\s*"EXTEND_)re",
      R"re(EXTRACT_FIELD\(\s*"EXTEND_[0-9A-Z]+",\s*NAMED_STRUCT\([^)]*\)\s*,\s*NAMED_STRUCT\(\s*'uid', '_'\s*,\s*'kk', '_'\s*,\s*'t', '_'\s*\)\s*\)\s*AS "B1")re"};
  const std::vector<std::string> texts = ts::expect_read_back_on_trino_and_serving(
      {{chain, {}, {}}, {kTwoExtendsShareALookup, {}, {}}});
  // Trino, then the serving dialect; each through both emitters, the chain before the renaming.
  ASSERT_EQ(texts.size(), 8u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& sql = texts[i];
    const Shape& shape = i < 4 ? trino : serving;
    SCOPED_TRACE(sql);
    EXPECT_EQ(count(sql, shape.carried_cast), 1);
    if (i % 2 == 0) {
      EXPECT_EQ(count(sql, shape.chain_row), 2);
      EXPECT_EQ(count(sql, shape.row_built), 1);
      EXPECT_EQ(count(sql, shape.lookup_rebuilt), 0);
    } else {
      // A1 and B1 share a lookup whose added field neither names as it does: both are written
      // again, B1 under its own names; A2 and B2 go on from them as those extractions typed them.
      EXPECT_EQ(count(sql, shape.chain_row), 0);
      EXPECT_EQ(count(sql, shape.row_built), 3);
      EXPECT_EQ(count(sql, shape.lookup_rebuilt), 2);
      EXPECT_EQ(count(sql, shape.renamed_row), 1);
    }
  }
}

// A chain of n EXTENDs of a two-field base row, each adding SCORE under the name s<i>; the base
// row of UID 8 is NULL, that of a NULL UID has NULL fields, and UID 7 and 9 find their SCORE.
std::string extend_chain(int n, const std::string& select, const std::string& more = "") {
  std::string q = "WITH uid := INPUT(BIGINT), base := IF(uid = 8, NULL::ROW<uid BIGINT, oid "
                  "BIGINT>, ROW(uid AS uid, uid + 100 AS oid)), customer_id := INPUT(BIGINT), "
                  "score := customer_id * 10";
  std::string previous = "base";
  for (int i = 1; i <= n; ++i) {
    const std::string e = "e" + std::to_string(i);
    q += ",\n" + e + " := EXTEND(" + previous + " WITH score AS s" + std::to_string(i) +
         " VIA uid BIND TO customer_id)";
    previous = e;
  }
  return q + more + "\nSELECT " + select +
         "\nFOR uid := BIND_VALUES(ARRAY[7, 8, 9, NULL::BIGINT]), NESTED customer_id := "
         "BIND_VALUES(ARRAY[7, 9, 71, 91]);";
}

// The row of `extend_chain` after n steps for UID 7, 9 and NULL, as DuckDB prints it.
std::string chain_row(const std::string& uid, int n) {
  const bool found = uid != "NULL";
  std::string row = "{'uid': " + uid + ", 'oid': " + (found ? "10" + uid : "NULL");
  for (int i = 1; i <= n; ++i)
    row += ", 's" + std::to_string(i) + "': " + (found ? uid + "0" : "NULL");
  return row + "}";
}

Rows sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The rows of Trino SQL read into DuckDB's dialect and run there: the chain rows and their
// reading by position are checked by an engine, which Trino's SQL cannot be here.
Rows rows_of_trino_sql_on_duckdb(const std::string& trino_sql, const std::string& columns) {
  const std::vector<std::string> duckdb = sqltree::transpile(trino_sql, "trino", "duckdb");
  EXPECT_EQ(duckdb.size(), 1u);
  if (duckdb.empty())
    return {};
  return sorted(ts::duckdb_rows("SELECT " + columns + " FROM (" + duckdb.front() + ") AS q"));
}

std::ptrdiff_t occurrences(const std::string& sql, const std::string& pattern) {
  const std::regex re(pattern, std::regex::icase);
  return std::distance(std::sregex_iterator(sql.begin(), sql.end(), re), std::sregex_iterator());
}

// On Trino and the serving dialect a step of a chain writes as much SQL whatever its place: the
// base's fields are not listed again at each step, so a field's name occurs as often in a chain of
// 16 steps as in one of 8, and only the selected row's step writes the row type. The rows are the
// chain's rows on every back end (Trino's run on DuckDB once read into its dialect).
TEST_F(ExtendRequests, AChainsStepsWriteNoEarlierFieldOnTrinoAndServing) {
  const auto rows_of = [](int n) {
    return sorted({"7|" + chain_row("7", n), "8|NULL", "9|" + chain_row("9", n),
                   "NULL|" + chain_row("NULL", n)});
  };
  const std::string short_chain = extend_chain(8, "uid, e8");
  const std::string long_chain = extend_chain(16, "uid, e16");
  ts::expect_rows_on_duckdb_and_bigquery({
      {short_chain, {"UID", "E8"}, rows_of(8)},
      {long_chain, {"UID", "E16"}, rows_of(16)},
  });
  const std::vector<std::string> texts =
      ts::expect_read_back_on_trino_and_serving({{short_chain, {}, {}}, {long_chain, {}, {}}});
  // Trino, then the serving dialect; each through both emitters, the short chain first.
  ASSERT_EQ(texts.size(), 8u);
  for (std::size_t i = 0; i < texts.size(); i += 2) {
    SCOPED_TRACE(texts[i + 1]);
    const std::string& short_sql = texts[i];
    const std::string& long_sql = texts[i + 1];
    // OID, which no step reads, and S1, which the first step adds.
    for (const char* field : {R"re(\boid\b)re", R"re(\bs1\b)re"})
      EXPECT_EQ(occurrences(long_sql, field), occurrences(short_sql, field)) << field;
    EXPECT_EQ(occurrences(long_sql, R"re(oid BIGINT, s1 BIGINT)re"), 1);
    if (i < 4) {
      EXPECT_EQ(rows_of_trino_sql_on_duckdb(long_sql, "CAST(q.UID AS VARCHAR), CAST(q.E16 AS "
                                                      "VARCHAR)"),
                rows_of(16));
    }
  }
}

// A step's row that another feature reads, or that is selected beside the chain's last row, is
// built where it is; the chain goes on from that row, and only the steps read by the next step
// alone hand on chain rows. A step adding two fields, and a step bound by a field an earlier step
// added, read the chain row at those fields' places; a NULL base row stays NULL throughout.
TEST_F(ExtendRequests, AChainsRowIsBuiltWhereverItIsReadWhole) {
  const std::string read_beside = extend_chain(5, "uid, e3, e5, x := e3[s2]");
  const std::string two_fields = extend_chain(
      1, "uid, e4, t := e4[t2]",
      ",\ne2 := EXTEND(e1 WITH score AS s2, score + 1 AS t2 VIA uid BIND TO customer_id),"
      "\ne3 := EXTEND(e2 WITH score AS s3 VIA uid BIND TO customer_id),"
      "\ne4 := EXTEND(e3 WITH score AS s4 VIA t2 BIND TO customer_id)");
  const Rows read_beside_rows =
      sorted({"7|" + chain_row("7", 3) + "|" + chain_row("7", 5) + "|70", "8|NULL|NULL|NULL",
              "9|" + chain_row("9", 3) + "|" + chain_row("9", 5) + "|90",
              "NULL|" + chain_row("NULL", 3) + "|" + chain_row("NULL", 5) + "|NULL"});
  const Rows two_fields_rows = sorted(
      {"7|{'uid': 7, 'oid': 107, 's1': 70, 's2': 70, 't2': 71, 's3': 70, 's4': 710}|71",
       "8|NULL|NULL",
       "9|{'uid': 9, 'oid': 109, 's1': 90, 's2': 90, 't2': 91, 's3': 90, 's4': 910}|91",
       "NULL|{'uid': NULL, 'oid': NULL, 's1': NULL, 's2': NULL, 't2': NULL, 's3': NULL, 's4': "
       "NULL}|NULL"});
  ts::expect_rows_on_duckdb_and_bigquery({
      {read_beside, {"UID", "E3", "E5", "X"}, read_beside_rows},
      {two_fields, {"UID", "E4", "T"}, two_fields_rows},
  });
  const std::vector<std::string> texts =
      ts::expect_read_back_on_trino_and_serving({{read_beside, {}, {}}, {two_fields, {}, {}}});
  ASSERT_EQ(texts.size(), 8u);
  struct Shape {
    std::string row_built, chain_row;
  };
  const Shape trino{R"re(WHEN "BASE_ROW_[0-9A-F]+" IS NULL\s+THEN NULL\s+ELSE CAST\(ROW\()re",
                    R"re(WHEN "BASE_ROW_[0-9A-F]+" IS NULL\s+THEN NULL\s+ELSE ROW\()re"};
  const Shape serving{
      R"re(WHEN "BASE_ROW_[0-9A-F]+" IS NULL\s+THEN NULL\s+ELSE CAST\(NAMED_STRUCT\()re",
      R"re(WHEN "BASE_ROW_[0-9A-F]+" IS NULL\s+THEN NULL\s+ELSE NAMED_STRUCT\(\s*'i1')re"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& sql = texts[i];
    const Shape& shape = i < 4 ? trino : serving;
    SCOPED_TRACE(sql);
    if (i % 2 == 0) {
      // E3 and E5 built; E1, E2 and E4 handed on.
      EXPECT_EQ(occurrences(sql, shape.row_built), 2);
      EXPECT_EQ(occurrences(sql, shape.chain_row), 3);
      if (i < 4) {
        EXPECT_EQ(rows_of_trino_sql_on_duckdb(sql, "CAST(q.UID AS VARCHAR), CAST(q.E3 AS VARCHAR), "
                                                   "CAST(q.E5 AS VARCHAR), CAST(q.X AS VARCHAR)"),
                  read_beside_rows);
      }
    } else {
      EXPECT_EQ(occurrences(sql, shape.row_built), 1);
      EXPECT_EQ(occurrences(sql, shape.chain_row), 3);
      if (i < 4) {
        EXPECT_EQ(rows_of_trino_sql_on_duckdb(
                      sql, "CAST(q.UID AS VARCHAR), CAST(q.E4 AS VARCHAR), CAST(q.T AS VARCHAR)"),
                  two_fields_rows);
      }
    }
  }
  // The optimisations keep the chain rows' reading by position.
  for (const char* level :
       {"none", "flat", "flat_collapsed", "flat_collapsed_pruned", "flat_collapsed_opt"})
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(level);
      EXPECT_EQ(rows_of_trino_sql_on_duckdb(
                    ts::compile_request(two_fields, LanguageEnum::TRINO, emitter, level),
                    "CAST(q.UID AS VARCHAR), CAST(q.E4 AS VARCHAR), CAST(q.T AS VARCHAR)"),
                two_fields_rows);
      const std::string serving =
          ts::compile_request(two_fields, LanguageEnum::DATAFUSION, emitter, level);
      EXPECT_NO_THROW(sqltree::parse_one(serving, "datafusion")) << serving;
    }
}

// A step's row that is selected, and that only the chain's next step reads, is built typed where it
// is on Trino and the serving dialect: the selected E3 prints as a row of its fields, not as the
// values the next step reads, through both emitters.
TEST_F(ExtendRequests, AChainsSelectedStepPrintsItsRowOnTrinoAndServing) {
  const std::string selected = extend_chain(5, "uid, e3, e5");
  const Rows rows = sorted({"7|" + chain_row("7", 3) + "|" + chain_row("7", 5), "8|NULL|NULL",
                            "9|" + chain_row("9", 3) + "|" + chain_row("9", 5),
                            "NULL|" + chain_row("NULL", 3) + "|" + chain_row("NULL", 5)});
  ts::expect_rows_on_duckdb_and_bigquery({{selected, {"UID", "E3", "E5"}, rows}});
  const std::vector<std::string> texts =
      ts::expect_read_back_on_trino_and_serving({{selected, {}, {}}});
  // Trino, then the serving dialect; each through both emitters.
  ASSERT_EQ(texts.size(), 4u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(rows_of_trino_sql_on_duckdb(
                  texts[i], "CAST(q.UID AS VARCHAR), CAST(q.E3 AS VARCHAR), CAST(q.E5 AS VARCHAR)"),
              rows)
        << texts[i];
}

// `head`, a WITH text, with n steps e1 .. en after it, the first over `base`, each
// EXTEND(<the step before> WITH <added><i><rest>); ORDER_ID and the last step are selected, under
// `tail`, a FOR clause.
std::string extend_steps(const std::string& head, const std::string& base, int n,
                         const std::string& added, const std::string& rest,
                         const std::string& tail) {
  std::string q = head;
  std::string previous = base;
  for (int i = 1; i <= n; ++i) {
    const std::string e = "e" + std::to_string(i);
    q += ",\n" + e + " := EXTEND(" + previous + " WITH " + added + std::to_string(i) + rest + ")";
    previous = e;
  }
  return q + "\nSELECT order_id, " + previous + "\n" + tail;
}

// The arrays of two-field rows of three orders: order 1's holds a row of UID 7, one of UID 9, a
// NULL element and a row of a NULL UID; order 2's array is empty and order 3's NULL.
constexpr const char* kOrderItems =
    "WITH order_id := INPUT(BIGINT), items := IF(order_id = 3, NULL::ARRAY<ROW<uid BIGINT, qty "
    "BIGINT>>, IF(order_id = 2, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>, ARRAY[ROW(7 AS uid, "
    "order_id AS qty), ROW(9 AS uid, order_id + 2 AS qty), NULL::ROW<uid BIGINT, qty BIGINT>, "
    "ROW(NULL::BIGINT AS uid, order_id + 3 AS qty)]))";

// The rows of the orders of `kOrderItems` after n steps, each adding the field <name><i>: `seven`
// to UID 7's row, `nine` to UID 9's, NULL to that of the NULL UID.
Rows order_items_rows(int n, const std::string& name, const std::string& seven,
                      const std::string& nine) {
  const auto row = [&](const std::string& uid, const std::string& qty, const std::string& value) {
    std::string out = "{'uid': " + uid + ", 'qty': " + qty;
    for (int i = 1; i <= n; ++i)
      out += ", '" + name + std::to_string(i) + "': " + value;
    return out + "}";
  };
  return {"1|[" + row("7", "1", seven) + ", " + row("9", "3", nine) + ", NULL, " +
              row("NULL", "4", "NULL") + "]",
          "2|[]", "3|[]"};
}

// A chain of n EXTENDs of the orders' arrays, each adding SCORE under the name s<i>.
std::string extend_array_chain(int n) {
  return extend_steps(std::string(kOrderItems) +
                          ", customer_id := INPUT(BIGINT), score := customer_id * 10",
                      "items", n, "score AS s", " VIA uid BIND TO customer_id",
                      "FOR order_id := BIND_VALUES(ARRAY[1, 2, 3]), NESTED customer_id := "
                      "BIND_VALUES(ARRAY[7, 9]);");
}

Rows array_chain_rows(int n) {
  return order_items_rows(n, "s", "70", "90");
}

// Chains of `short_n` and `long_n` steps from `chain`: their rows (`rows_of`) on DuckDB and
// BigQuery, and the long one's through both emitters at three optimisation levels; on DuckDB and
// BigQuery each of `patterns` occurs as often in the long chain's SQL as in the short one's.
void expect_rows_and_steady_steps(const std::function<std::string(int)>& chain,
                                  const std::function<Rows(int)>& rows_of, int short_n, int long_n,
                                  const std::vector<std::string>& patterns) {
  const std::string short_chain = chain(short_n);
  const std::string long_chain = chain(long_n);
  const std::string short_last = "E" + std::to_string(short_n);
  const std::string long_last = "E" + std::to_string(long_n);
  ts::expect_rows_on_duckdb_and_bigquery({
      {short_chain, {"ORDER_ID", short_last}, rows_of(short_n)},
      {long_chain, {"ORDER_ID", long_last}, rows_of(long_n)},
  });
  EXPECT_EQ(ts::rows_on_both_emitters(long_chain,
                                      "q.ORDER_ID, CAST(q." + long_last + " AS VARCHAR)",
                                      {"default", "none", "flat_collapsed_opt"}),
            sorted(rows_of(long_n)));
  for (const LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY})
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      const std::string short_sql = ts::compile_request(short_chain, language, emitter);
      const std::string long_sql = ts::compile_request(long_chain, language, emitter);
      SCOPED_TRACE(long_sql);
      for (const auto& pattern : patterns)
        EXPECT_EQ(occurrences(long_sql, pattern), occurrences(short_sql, pattern)) << pattern;
    }
}

// A step of a chain of EXTENDs of an array of rows writes as much SQL whatever its place: on
// DuckDB and BigQuery it adds its fields to the typed rows it is given, and neither binds nor
// gathers them with a cast to the whole row type; on Trino and the serving dialect a step whose
// array only the next step reads hands its elements on as chain rows, and the rows are typed
// once, in the selected array. The row type through S1, and the names of the fields no step
// reads or adds later, are written as often in a chain of 16 steps as in one of 8. The rows are
// the chain's rows on every back end and at every optimisation level (Trino's run on DuckDB once
// read into its dialect).
TEST_F(ExtendRequests, AChainOverAnArrayOfRowsWritesNoEarlierFieldAtEachStep) {
  const std::string through_s1_pattern = R"re(qty"?( |:)?(BIGINT|INT64|Int64)[^,]*, "?s1)re";
  expect_rows_and_steady_steps(extend_array_chain, array_chain_rows, 8, 16, {through_s1_pattern});
  const auto through_s1 = [&](const std::string& sql) {
    return occurrences(sql, through_s1_pattern);
  };
  const std::string short_chain = extend_array_chain(8);
  const std::string long_chain = extend_array_chain(16);
  const std::vector<std::string> texts =
      ts::expect_read_back_on_trino_and_serving({{short_chain, {}, {}}, {long_chain, {}, {}}});
  // Trino, then the serving dialect; each through both emitters, the short chain first.
  ASSERT_EQ(texts.size(), 8u);
  for (std::size_t i = 0; i < texts.size(); i += 2) {
    SCOPED_TRACE(texts[i + 1]);
    EXPECT_EQ(through_s1(texts[i + 1]), through_s1(texts[i]));
    for (const char* field : {R"re(\bqty\b)re", R"re(\bs1\b)re"})
      EXPECT_EQ(occurrences(texts[i + 1], field), occurrences(texts[i], field)) << field;
    if (i < 4) {
      EXPECT_EQ(rows_of_trino_sql_on_duckdb(texts[i], "CAST(q.ORDER_ID AS VARCHAR), CAST(q.E8 AS "
                                                      "VARCHAR)"),
                sorted(array_chain_rows(8)));
      EXPECT_EQ(rows_of_trino_sql_on_duckdb(texts[i + 1], "CAST(q.ORDER_ID AS VARCHAR), CAST(q.E16 "
                                                          "AS VARCHAR)"),
                sorted(array_chain_rows(16)));
    }
  }
  for (const char* level : {"none", "flat_collapsed_opt"})
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(level);
      EXPECT_EQ(rows_of_trino_sql_on_duckdb(
                    ts::compile_request(long_chain, LanguageEnum::TRINO, emitter, level),
                    "CAST(q.ORDER_ID AS VARCHAR), CAST(q.E16 AS VARCHAR)"),
                sorted(array_chain_rows(16)));
      const std::string serving =
          ts::compile_request(long_chain, LanguageEnum::DATAFUSION, emitter, level);
      EXPECT_NO_THROW(sqltree::parse_one(serving, "datafusion")) << serving;
    }
}

// The rows of ORDER_ID and `last` of a request on Trino through both emitters (its SQL run on
// DuckDB once read into its dialect); the serving dialect reads its SQL back.
void expect_rows_on_trino_read_back_on_serving(const std::string& request, const std::string& last,
                                               const Rows& rows) {
  const std::vector<std::string> texts =
      ts::expect_read_back_on_trino_and_serving({{request, {}, {}}});
  // Trino, then the serving dialect; each through both emitters.
  ASSERT_EQ(texts.size(), 4u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(rows_of_trino_sql_on_duckdb(texts[i], "CAST(q.ORDER_ID AS VARCHAR), CAST(q." + last +
                                                        " AS VARCHAR)"),
              sorted(rows))
        << texts[i];
}

// The purchases of users 7 (two), 8 (one) and of a NULL user, an amount each of one more than its
// user.
constexpr const char* kPurchases = "user_id := INPUT(BIGINT#purchase), amount := "
                                   "COALESCE(UNSAFE_CAST(user_id AS BIGINT), 0) + 1";
constexpr const char* kPurchasesBinding =
    "NESTED user_id := BIND_VALUES(ARRAY[7, 7, 8, NULL::BIGINT]);";

// A chain of n EXTEND ... ON steps of a two-field base row, each adding the SUM of the matching
// purchases' amounts under the name t<i>. Buyer 7 has two purchases, buyer 8 one and buyer 9
// none; order 4's buyer is NULL (which no purchase matches, not even one of a NULL user) and
// order 5's row is NULL.
std::string extend_on_chain(int n) {
  return extend_steps(
      "WITH order_id := INPUT(BIGINT), buyer := IF(order_id = 4, NULL::BIGINT, order_id + 6), "
      "base := IF(order_id = 5, NULL::ROW<uid BIGINT, oid BIGINT>, ROW(buyer AS uid, order_id AS "
      "oid)), " +
          std::string(kPurchases),
      "base", n, "SUM(amount) AS t", " ON BASE[uid] = user_id",
      "FOR order_id := BIND_VALUES(ARRAY[1, 2, 3, 4, 5]), " + std::string(kPurchasesBinding));
}

// The rows of `extend_on_chain(n)`, as DuckDB prints them.
Rows on_chain_rows(int n) {
  const auto row = [n](const std::string& order, const std::string& uid, const std::string& t) {
    std::string out = order + "|{'uid': " + uid + ", 'oid': " + order;
    for (int i = 1; i <= n; ++i)
      out += ", 't" + std::to_string(i) + "': " + t;
    return out + "}";
  };
  return {row("1", "7", "16"), row("2", "8", "9"), row("3", "9", "NULL"), row("4", "NULL", "NULL"),
          "5|NULL"};
}

// On DuckDB and BigQuery a step of a chain of EXTEND ... ON forms binds the earlier step's row as
// it is in its inner query and adds its aggregates to that row in place: the row type through T1
// is written as often in a chain of 12 steps as in one of 6. The rows are the chain's rows on
// every back end, at every optimisation level (Trino's run on DuckDB once read into its dialect).
TEST_F(ExtendRequests, AChainOfOnFormsBindsAndExtendsEachEarlierRowAsItIs) {
  expect_rows_and_steady_steps(extend_on_chain, on_chain_rows, 6, 12,
                               {R"re(oid"? (BIGINT|INT64)[^,]*, "?t1)re"});
  expect_rows_on_trino_read_back_on_serving(extend_on_chain(12), "E12", on_chain_rows(12));
}

// On Trino and the serving dialect a step of a chain of EXTEND ... ON forms whose row only the next
// step reads hands it on as a chain row, and the next step's inner query binds a row of the fields
// its texts read, taken out of it; a row read otherwise (E2, selected) is built typed where it is.
// Over an array of rows each element is handed on alike. The rows stay the chain's through both
// emitters: a NULL buyer, a NULL row or element, buyers of two purchases, of one and of none; a
// step reading fields other than the first (OID or QTY, which match a NULL buyer's row, and T1, an
// earlier step's), one adding two aggregates, plain steps between ON forms, and a step that reads
// its base row whole.
TEST_F(ExtendRequests, AChainOfOnFormsHandsOnChainRowsOnTrinoAndServing) {
  // `head`, then E1 over `base` and E2 reading `field` besides UID, then the `later` steps;
  // ORDER_ID, E2 and `last` selected.
  const auto chain = [](const std::string& head, const std::string& base, const std::string& field,
                        const std::string& later, const std::string& last,
                        const std::string& orders) {
    return head + ", " + kPurchases + ", e1 := EXTEND(" + base +
           " WITH SUM(amount) AS t1 ON BASE[uid] = user_id), e2 := EXTEND(e1 WITH COUNT(*) AS n, "
           "MAX(amount) AS m ON BASE[uid] = user_id AND BASE[" +
           field + "] > 0), " + later + " SELECT order_id, e2, " + last +
           " FOR order_id := BIND_VALUES(ARRAY[" + orders + "]), " + kPurchasesBinding;
  };
  const std::string row_chain = chain(
      "WITH order_id := INPUT(BIGINT), buyer := IF(order_id = 4, NULL::BIGINT, order_id + 6), "
      "base := IF(order_id = 5, NULL::ROW<uid BIGINT, oid BIGINT>, ROW(buyer AS uid, order_id AS "
      "oid))",
      "base", "oid",
      "e3 := EXTEND(e2 WITH SUM(amount) AS t3 ON BASE[uid] = user_id), "
      "e4 := EXTEND(e3 WITH MIN(amount) AS t4 ON BASE[oid] + 3 = user_id AND BASE[t1] IS NULL)",
      "e4", "1, 2, 3, 4, 5");
  const Rows row_rows = {
      "1|{'uid': 7, 'oid': 1, 't1': 16, 'n': 2, 'm': 8}|{'uid': 7, 'oid': 1, 't1': 16, 'n': 2, "
      "'m': 8, 't3': 16, 't4': NULL}",
      "2|{'uid': 8, 'oid': 2, 't1': 9, 'n': 1, 'm': 9}|{'uid': 8, 'oid': 2, 't1': 9, 'n': 1, 'm': "
      "9, 't3': 9, 't4': NULL}",
      "3|{'uid': 9, 'oid': 3, 't1': NULL, 'n': 0, 'm': NULL}|{'uid': 9, 'oid': 3, 't1': NULL, "
      "'n': 0, 'm': NULL, 't3': NULL, 't4': NULL}",
      "4|{'uid': NULL, 'oid': 4, 't1': NULL, 'n': 0, 'm': NULL}|{'uid': NULL, 'oid': 4, 't1': "
      "NULL, 'n': 0, 'm': NULL, 't3': NULL, 't4': 8}",
      "5|NULL|NULL"};
  const std::string array_chain =
      chain(kOrderItems, "items", "qty",
            "e3 := EXTEND(e2 WITH MIN(amount) AS t3 ON BASE[qty] + 4 = user_id AND BASE[t1] IS "
            "NULL)",
            "e3", "1, 2, 3");
  const Rows array_rows = {
      "1|[{'uid': 7, 'qty': 1, 't1': 16, 'n': 2, 'm': 8}, {'uid': 9, 'qty': 3, 't1': NULL, 'n': 0, "
      "'m': NULL}, NULL, {'uid': NULL, 'qty': 4, 't1': NULL, 'n': 0, 'm': NULL}]|[{'uid': 7, "
      "'qty': 1, 't1': 16, 'n': 2, 'm': 8, 't3': NULL}, {'uid': 9, 'qty': 3, 't1': NULL, 'n': 0, "
      "'m': NULL, 't3': 8}, NULL, {'uid': NULL, 'qty': 4, 't1': NULL, 'n': 0, 'm': NULL, 't3': 9}]",
      "2|[]|[]", "3|[]|[]"};
  ts::expect_rows_on_duckdb_and_bigquery({{row_chain, {"ORDER_ID", "E2", "E4"}, row_rows},
                                          {array_chain, {"ORDER_ID", "E2", "E3"}, array_rows}});
  const std::vector<std::string> texts =
      ts::expect_read_back_on_trino_and_serving({{row_chain, {}, {}}, {array_chain, {}, {}}});
  // Trino, then the serving dialect; each through both emitters, the row chain first.
  ASSERT_EQ(texts.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) {
    const bool row = i % 2 == 0;
    EXPECT_EQ(rows_of_trino_sql_on_duckdb(texts[i], std::string("CAST(q.ORDER_ID AS VARCHAR), "
                                                                "CAST(q.E2 AS VARCHAR), CAST(q.") +
                                                        (row ? "E4" : "E3") + " AS VARCHAR)"),
              sorted(row ? row_rows : array_rows))
        << texts[i];
  }
  // Plain steps and ON forms in turn hand each other their chain rows.
  const std::string mixed =
      "WITH order_id := INPUT(BIGINT), buyer := IF(order_id = 4, NULL::BIGINT, order_id + 6), "
      "base := IF(order_id = 5, NULL::ROW<uid BIGINT, oid BIGINT>, ROW(buyer AS uid, order_id AS "
      "oid)), " +
      std::string(kPurchases) +
      ", customer_id := INPUT(BIGINT), score := customer_id * 10, "
      "e1 := EXTEND(base WITH score AS s1 VIA uid BIND TO customer_id), "
      "e2 := EXTEND(e1 WITH SUM(amount) AS t2 ON BASE[uid] = user_id), "
      "e3 := EXTEND(e2 WITH score AS s3 VIA uid BIND TO customer_id), "
      "e4 := EXTEND(e3 WITH COUNT(*) AS n4 ON BASE[s3] = amount * 10 - 10) "
      "SELECT order_id, e4 FOR order_id := BIND_VALUES(ARRAY[1, 2, 3, 4, 5]), NESTED customer_id "
      ":= BIND_VALUES(ARRAY[7, 9]), " +
      kPurchasesBinding;
  const Rows mixed_rows = {"1|{'uid': 7, 'oid': 1, 's1': 70, 't2': 16, 's3': 70, 'n4': 2}",
                           "2|{'uid': 8, 'oid': 2, 's1': 80, 't2': 9, 's3': 80, 'n4': 1}",
                           "3|{'uid': 9, 'oid': 3, 's1': 90, 't2': NULL, 's3': 90, 'n4': 0}",
                           "4|{'uid': NULL, 'oid': 4, 's1': NULL, 't2': NULL, 's3': NULL, 'n4': 0}",
                           "5|NULL"};
  ts::expect_rows_on_duckdb_and_bigquery({{mixed, {"ORDER_ID", "E4"}, mixed_rows}});
  expect_rows_on_trino_read_back_on_serving(mixed, "E4", mixed_rows);
  // A step that reads its base row whole (ARRAY_AGG(BASE)) is given it typed.
  const std::string whole =
      "WITH order_id := INPUT(BIGINT), buyer := IF(order_id = 4, NULL::BIGINT, order_id + 6), "
      "base := IF(order_id = 5, NULL::ROW<uid BIGINT, oid BIGINT>, ROW(buyer AS uid, order_id AS "
      "oid)), " +
      std::string(kPurchases) +
      ", e1 := EXTEND(base WITH SUM(amount) AS t1 ON BASE[uid] = user_id), "
      "e2 := EXTEND(e1 WITH ARRAY_AGG(BASE) AS bs ON BASE[uid] = user_id), "
      "e3 := EXTEND(e2 WITH SUM(amount) AS t3 ON BASE[uid] = user_id) "
      "SELECT order_id, e3 FOR order_id := BIND_VALUES(ARRAY[1, 2, 3, 4, 5]), " +
      kPurchasesBinding;
  const Rows whole_rows = {
      "1|{'uid': 7, 'oid': 1, 't1': 16, 'bs': [{'uid': 7, 'oid': 1, 't1': 16}, {'uid': 7, 'oid': "
      "1, 't1': 16}], 't3': 16}",
      "2|{'uid': 8, 'oid': 2, 't1': 9, 'bs': [{'uid': 8, 'oid': 2, 't1': 9}], 't3': 9}",
      "3|{'uid': 9, 'oid': 3, 't1': NULL, 'bs': NULL, 't3': NULL}",
      "4|{'uid': NULL, 'oid': 4, 't1': NULL, 'bs': NULL, 't3': NULL}", "5|NULL"};
  // ARRAY_AGG is not offered on BigQuery.
  EXPECT_EQ(ts::rows_on_both_emitters(whole, "q.ORDER_ID, CAST(q.E3 AS VARCHAR)", {"default"}),
            sorted(whole_rows));
  expect_rows_on_trino_read_back_on_serving(whole, "E3", whole_rows);
}

// A chain of n EXTEND ... ON steps of the orders' arrays, each adding the SUM of the matching
// purchases' amounts under the name t<i>: UID 7 has two purchases, UID 9 none.
std::string extend_on_array_chain(int n) {
  return extend_steps(std::string(kOrderItems) + ", " + kPurchases, "items", n, "SUM(amount) AS t",
                      " ON BASE[uid] = user_id",
                      "FOR order_id := BIND_VALUES(ARRAY[1, 2, 3]), " +
                          std::string(kPurchasesBinding));
}

Rows on_array_chain_rows(int n) {
  return order_items_rows(n, "t", "16", "NULL");
}

// On DuckDB and BigQuery a step of a chain of EXTEND ... ON forms over an array of rows carries
// each element of the earlier step's array whole, binds it as it is in its inner query and adds
// its aggregates to it in place: the row type through T1, and the name of a field no step reads,
// are written as often in a chain of 12 steps as in one of 6; on Trino and the serving dialect a
// step whose array only the next step reads gathers its elements as chain rows. The rows are the
// chain's rows on DuckDB, at every optimisation level, on BigQuery, and on Trino through both
// emitters (its SQL run on DuckDB once read into its dialect); the serving dialect reads its SQL
// back.
TEST_F(ExtendRequests, AChainOfOnFormsOverAnArrayCarriesEachElementWhole) {
  expect_rows_and_steady_steps(extend_on_array_chain, on_array_chain_rows, 6, 12,
                               {R"re(qty"? (BIGINT|INT64)[^,]*, "?t1)re", R"re(\bqty\b)re"});
  expect_rows_on_trino_read_back_on_serving(extend_on_array_chain(12), "E12",
                                            on_array_chain_rows(12));
}

TEST_F(ExtendRequests, AnExtendResultFeedsTheConstructsThatReadIt) {
  const std::string items = R"(WITH
    order_id := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    user_id := INPUT(BIGINT),)";
  const std::string item_rows = R"(
FOR
    (order_id, items) := BIND_VALUES(ARRAY[
        ROW(1, ARRAY[ROW(7 AS uid, 1 AS qty), ROW(9 AS uid, 3 AS qty), ROW(8 AS uid, 2 AS qty)]),
        ROW(2, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>),
        ROW(3, ARRAY[ROW(8 AS uid, 5 AS qty)])]))";
  const std::string purchases = R"(,
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)]))";
  const std::string orders = R"(WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),
    user_id := INPUT(BIGINT),)";
  const std::string order_rows = R"(
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]))";
  const std::string graph = R"(WITH
    node := INPUT(BIGINT),
    next_node := CASE node WHEN 1 THEN 2 WHEN 2 THEN 3 WHEN 3 THEN 1 WHEN 4 THEN 5 END,
    weight := node * 10,)";
  struct Case {
    const char* what;
    std::string query;
    const char* columns;
    Rows expected;
  };
  const Case cases[] = {
      {"a TRANSFORM without KEY over a plain EXTEND", items + R"(
    doubled := user_id * 2,
    ext := EXTEND(items WITH doubled AS d VIA uid BIND TO user_id),
    s := TRANSFORM(ext USING (SELECT t := SUM(d * qty), n := COUNT(*)))
SELECT order_id, s)" + item_rows + ";",
       "q.ORDER_ID, CAST(q.S AS VARCHAR)",
       Rows{"1|[{'t': 100, 'n': 3}]", "2|[{'t': NULL, 'n': 0}]", "3|[{'t': 80, 'n': 1}]"}},
      {"a TRANSFORM without KEY over an aggregating EXTEND", items + R"(
    amount := INPUT(BIGINT), total := SUM(amount) GROUP BY user_id,
    ext := EXTEND(items WITH total AS t VIA uid BIND TO user_id),
    s := TRANSFORM(ext USING (SELECT w := SUM(t * qty), n := COUNT(t)))
SELECT order_id, s)" + item_rows + purchases + ";",
       "q.ORDER_ID, CAST(q.S AS VARCHAR)",
       Rows{"1|[{'w': 17, 'n': 2}]", "2|[{'w': NULL, 'n': 0}]", "3|[{'w': 5, 'n': 1}]"}},
      {"an ARRAY_MERGE over a plain EXTEND", items + R"(
    doubled := user_id * 2,
    ext := EXTEND(items WITH doubled AS d VIA uid BIND TO user_id),
    m := ARRAY_MERGE(ext, ARRAY[ROW(8 AS uid, 'x' AS tag)] VIA uid)
SELECT order_id, m
FOR
    (order_id, items) := BIND_VALUES(ARRAY[
        ROW(1, ARRAY[ROW(7 AS uid, 1 AS qty), ROW(9 AS uid, 3 AS qty), ROW(8 AS uid, 2 AS qty)]),
        ROW(3, ARRAY[ROW(8 AS uid, 5 AS qty)])]);)",
       "q.ORDER_ID, CAST(q.M AS VARCHAR)",
       Rows{"1|[{'uid': 7, 'qty': 1, 'd': 14, 'tag': NULL}, {'uid': 9, 'qty': 3, 'd': 18, 'tag': "
            "NULL}, {'uid': 8, 'qty': 2, 'd': 16, 'tag': x}]",
            "3|[{'uid': 8, 'qty': 5, 'd': 16, 'tag': x}]"}},
      {"an EXTEND ON over a plain EXTEND, reading its added field", orders + R"(
    score := user_id * 10,
    ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id),
    p_user := INPUT(BIGINT#purchase), p_amount := INPUT(BIGINT#purchase),
    ext2 := EXTEND(ext WITH COUNT(*) AS n, SUM(p_amount) AS total
                   ON BASE[uid] = p_user AND UNSAFE_CAST(p_amount AS BIGINT) * 10 > BASE[s])
SELECT order_id, ext2)" + order_rows + R"(,
    NESTED (p_user, p_amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 9), ROW(9, 1)]);)",
       "q.ORDER_ID, CAST(q.EXT2 AS VARCHAR)",
       Rows{"1|{'uid': 7, 'oid': 1, 's': 70, 'n': 1, 'total': 10}",
            "2|{'uid': 8, 'oid': 2, 's': 80, 'n': 1, 'total': 9}",
            "3|{'uid': 9, 'oid': 3, 's': 90, 'n': 0, 'total': NULL}"}},
      {"an EXTEND ON over an aggregating EXTEND", orders + R"(
    amount := INPUT(BIGINT), total := SUM(amount) GROUP BY user_id,
    ext := EXTEND(base WITH total AS t VIA uid BIND TO user_id),
    p_user := INPUT(BIGINT#purchase), p_amount := INPUT(BIGINT#purchase),
    ext2 := EXTEND(ext WITH MAX(p_amount) AS top ON BASE[uid] = p_user)
SELECT order_id, ext2)" + order_rows + purchases + R"(,
    NESTED (p_user, p_amount) := BIND_VALUES(ARRAY[ROW(7, 4), ROW(9, 6), ROW(9, 2)]);)",
       "q.ORDER_ID, CAST(q.EXT2 AS VARCHAR)",
       Rows{"1|{'uid': 7, 'oid': 1, 't': 15, 'top': 4}",
            "2|{'uid': 8, 'oid': 2, 't': 1, 'top': NULL}",
            "3|{'uid': 9, 'oid': 3, 't': NULL, 'top': 6}"}},
      {"a traversal RECURSE seeded by a plain EXTEND", graph + R"(
    seed := EXTEND(ROW(node AS start) WITH weight AS total VIA start BIND TO node),
    path := seed.RECURSE(SELECT prev[total] + step[weight] AS total
                         VIA start BIND TO node FOLLOW next_node MAX_LEVEL 2)
SELECT node, path
FOR node := BIND_VALUES(ARRAY[1, 2, 3, 4, 5]);)",
       "q.NODE, CAST(list_transform(q.PATH, r -> r.total) AS VARCHAR)",
       Rows{"1|[10, 20, 40]", "2|[20, 40, 70]", "3|[30, 60, 70]", "4|[40, 80, 130]",
            "5|[50, 100]"}},
      {"an iterative RECURSE seeded by an aggregating EXTEND", R"(WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    user_id := INPUT(BIGINT), amount := INPUT(BIGINT), total := SUM(amount) GROUP BY user_id,
    seed := EXTEND(ROW(buyer AS uid) WITH total AS t VIA uid BIND TO user_id),
    grown := seed.RECURSE(SELECT prev[t] * 2 AS t MAX_LEVEL 2)
SELECT order_id, grown)" + order_rows + purchases + ";",
       "q.ORDER_ID, CAST(list_transform(q.GROWN, r -> r.t) AS VARCHAR)",
       Rows{"1|[15, 30, 60]", "2|[1, 2, 4]", "3|[NULL, NULL, NULL]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows(c.query, c.columns), c.expected);
  }
}

// A plain EXTEND carries the other selected features through its nested query untouched, rows
// whose fields name entities among them: a ROW input keyed by a declared entity, and an EXTEND ON
// result whose aggregate keeps its inner entity's annotation (no ENTITY() defines it). Both come
// back as they went in, on DuckDB and on the BigQuery evaluator.
TEST_F(ExtendRequests, RowsWithEntityFieldsPassThroughAPlainExtend) {
  struct Case {
    const char* what;
    std::string query;
    const char* duck_columns;
    const char* bigquery_columns;
    Rows expected;
  };
  const Case cases[] = {
      {"a ROW input keyed by an entity", R"(
WITH
    customer := ENTITY(),
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    info := INPUT(ROW<c BIGINT#customer>),
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    base := ROW(buyer AS uid, order_id AS oid)
SELECT
    info,
    ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id)
FOR
    (order_id, buyer, info) := BIND_VALUES(ARRAY[ROW(1, 8, ROW(3 AS c)),
        ROW(2, NULL::BIGINT, NULL::ROW<c BIGINT>)])
;)",
       "CAST(q.INFO AS VARCHAR), CAST(q.EXT AS VARCHAR)", "q.INFO, q.EXT",
       Rows{"{'c': 3}|{'uid': 8, 'oid': 1, 's': 80}", "NULL|{'uid': NULL, 'oid': 2, 's': NULL}"}},
      {"an EXTEND ON result whose aggregate keeps an undeclared entity", R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    p_user := INPUT(BIGINT#purchase),
    base := ROW(buyer AS uid, order_id AS oid)
SELECT
    top := EXTEND(base WITH MAX(p_user) AS m ON BASE[uid] = p_user),
    ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id)
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 8), ROW(2, NULL::BIGINT)]),
    NESTED p_user := BIND_VALUES(ARRAY[8, NULL::BIGINT])
;)",
       "CAST(q.TOP AS VARCHAR), CAST(q.EXT AS VARCHAR)", "q.TOP, q.EXT",
       Rows{"{'uid': 8, 'oid': 1, 'm': 8}|{'uid': 8, 'oid': 1, 's': 80}",
            "{'uid': NULL, 'oid': 2, 'm': NULL}|{'uid': NULL, 'oid': 2, 's': NULL}"}},
  };
  std::vector<std::string> texts;
  std::vector<const Case*> of_text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows(c.query, c.duck_columns), c.expected);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      texts.push_back(std::string("SELECT ") + c.bigquery_columns + " FROM (\n" +
                      ts::compile_request(c.query, LanguageEnum::BIGQUERY, emitter) + "\n) AS q");
      of_text.push_back(&c);
    }
  }
  const auto answers = testing_support::googlesql::rows_of_each(texts);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(of_text[i]->what);
    Rows answer = answers[i], expected = of_text[i]->expected;
    std::sort(answer.begin(), answer.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(answer, expected) << texts[i];
  }
}

TEST_F(ExtendRequests, BindingsInferredFromEntitiesAndSharedBases) {
  constexpr const char* inferred = R"(
WITH
    user_id := INPUT(BIGINT#USERS),
    score := UNSAFE_CAST(user_id AS BIGINT) * 10,
    base := ROW(UNSAFE_CAST(7 AS BIGINT#USERS) AS uid, 'a' AS name)
SELECT
    one := EXTEND(base WITH score AS s),
    two := EXTEND(base WITH score AS again)
FOR
    NESTED user_id := BIND_VALUES(ARRAY[7, 8])
;)";
  EXPECT_EQ(rows(inferred, "CAST(q.ONE AS VARCHAR), CAST(q.TWO AS VARCHAR)"),
            Rows{"{'uid': 7, 'name': a, 's': 70}|{'uid': 7, 'name': a, 'again': 70}"});
}

constexpr const char* kConstantArray = R"(
WITH
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    base := ARRAY[ROW(7 AS uid, 'a' AS name), ROW(8 AS uid, 'b' AS name)]
SELECT
    ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id)
;)";

constexpr const char* kConstantArrayAggregation = R"(
WITH
    user_id := INPUT(BIGINT),
    amount := INPUT(BIGINT),
    total := SUM(amount) GROUP BY user_id,
    base := ARRAY[ROW(7 AS uid, 'a' AS name), ROW(8 AS uid, 'b' AS name)]
SELECT
    ext := EXTEND(base WITH total AS t VIA uid BIND TO user_id)
FOR
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)";

TEST_F(ExtendRequests, OtherDialectsReadBack) {
  struct Case {
    LanguageEnum language;
    const char* dialect;
  };
  for (const Case c : {Case{LanguageEnum::TRINO, "trino"}, Case{LanguageEnum::BIGQUERY, "bigquery"},
                       Case{LanguageEnum::DATAFUSION, "datafusion"}})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const char* query :
           {kRowPlain, kConstantArray, kRowAggregation, kConstantArrayAggregation}) {
        SCOPED_TRACE(std::string(c.dialect) + query);
        std::string sql;
        try {
          sql = ts::compile_request(query, c.language, emitter);
        } catch (const shared::UserException& e) {
          // A FOR binding the dialect lacks is the binding's refusal, not the stage's.
          EXPECT_TRUE(e.code.ends_with("-NOT-SUPPORTED-DIALECT")) << e.what();
          continue;
        }
        EXPECT_NO_THROW(sqltree::parse_one(sql, c.dialect)) << sql;
      }
}

TEST_F(ExtendRequests, BindingErrorsCarryCodesMessagesAndLocations) {
  struct Case {
    const char* query;
    const char* code;
    const char* message; // a part of the message
  };
  const Case cases[] = {
      {R"(WITH user_id := INPUT(BIGINT), score := user_id * 10, base := ROW(7 AS uid)
SELECT ext := EXTEND(base WITH score AS s VIA userid BIND TO user_id);)",
       "EXTEND-BINDING-FIELD-NOT-FOUND",
       "Binding field(s) ['USERID'] not found in the base row fields. Available base fields: "
       "['UID']."},
      {R"(WITH user_id := INPUT(BIGINT), score := user_id * 10, base := ROW(7 AS uid)
SELECT ext := EXTEND(base WITH score AS s)
FOR NESTED user_id := BIND_VALUES(ARRAY[7]);)",
       "EXTEND-BINDING-INFERENCE-FAILED",
       "Cannot infer EXTEND binding: no matching entities between base fields (none) and "
       "upstream entities (none) (input features: ['USER_ID'])."},
      {R"(WITH user_id := INPUT(INT), score := user_id * 10, base := ROW(7 AS uid)
SELECT ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id);)",
       "EXTEND-BINDING-TYPE-MISMATCH",
       "base field 'UID' has type BIGINT but bound feature 'USER_ID' has type INT when "
       "defining feature EXT."},
      {R"(WITH user_id := INPUT(BIGINT#ORDERS), score := UNSAFE_CAST(user_id AS BIGINT) * 10,
    base := ROW(UNSAFE_CAST(7 AS BIGINT#USERS) AS uid)
SELECT ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id);)",
       "EXTEND-ENTITY-MISMATCH",
       "field 'UID' has entity family 'USERS' on the base side but entity family 'ORDERS' on "
       "the bound side when defining feature EXT."},
      {R"(WITH user_id := INPUT(BIGINT), amount := INPUT(BIGINT),
    total := SUM(amount) GROUP BY user_id, base := ROW(7 AS uid)
SELECT ext := EXTEND(base WITH total AS t VIA uid BIND TO user_id)
FOR NESTED amount := BIND_VALUES(ARRAY[1, 2]);)",
       "EXTEND-MISSING-INPUT-FOR-GROUPBY", "got unbound INPUT USER_ID, while AMOUNT is already"},
      // An added field cannot take a name the row already holds, in any letter case.
      {R"(WITH user_id := INPUT(BIGINT), score := user_id * 10, base := ROW(7 AS uid, 'a' AS name)
SELECT ext := EXTEND(base WITH score AS Name VIA uid BIND TO user_id);)",
       "EXTEND-DUPLICATE-FIELD",
       "EXTEND() cannot add field 'NAME' because that name already exists on the base row when "
       "defining feature EXT."},
      // A letter past the ASCII ones may upper-case into one (the dotless i into I).
      {R"(WITH user_id := INPUT(BIGINT), score := user_id * 10, base := ROW(7 AS uid, 'a' AS fıle)
SELECT ext := EXTEND(base WITH score AS FILE VIA uid BIND TO user_id);)",
       "EXTEND-DUPLICATE-FIELD",
       "EXTEND() cannot add field 'FILE' because that name already exists on the base row when "
       "defining feature EXT."},
      {R"(WITH order_id := INPUT(BIGINT), items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    user_id := INPUT(BIGINT), qty := user_id * 2
SELECT order_id, ext := EXTEND(items WITH qty VIA uid BIND TO user_id)
FOR (order_id, items) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(7 AS uid, 1 AS qty)])]);)",
       "EXTEND-DUPLICATE-FIELD",
       "EXTEND() cannot add field 'QTY' because that name already exists on the base row when "
       "defining feature EXT."},
      // An unnamed field of the base row holds the name of its position.
      {R"(WITH user_id := INPUT(BIGINT), score := user_id * 10, base := ROW(7 AS uid, 'a')
SELECT ext := EXTEND(base WITH score AS field_2 VIA uid BIND TO user_id);)",
       "EXTEND-DUPLICATE-FIELD",
       "EXTEND() cannot add field 'FIELD_2' because that name already exists on the base row "
       "when defining feature EXT."},
      // A bound field missing from a row of several fields: the message lists them all.
      {R"(WITH user_id := INPUT(BIGINT), score := user_id * 10, base := ROW(7 AS uid, 8 AS Oid)
SELECT ext := EXTEND(base WITH score AS s VIA oid_x BIND TO user_id);)",
       "EXTEND-BINDING-FIELD-NOT-FOUND",
       "Binding field(s) ['OID_X'] not found in the base row fields. Available base fields: "
       "['UID', 'OID']."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const shared::UserException e = error_of(c.query);
    EXPECT_EQ(e.code, c.code);
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    ASSERT_TRUE(e.location) << e.code;
    ASSERT_FALSE(e.location->empty());
    const std::string text = c.query;
    const auto line = 1 + std::count(text.begin(), text.begin() + text.find("ext :="), '\n');
    EXPECT_EQ(e.location->front().line, line) << "the line of the EXTEND feature";
  }
  // The hint names what to bind.
  const shared::UserException group_by = error_of(cases[4].query);
  EXPECT_EQ(group_by.extensions.as_dict().get(value::Value("hint")).str(),
            "Add USER_ID := BIND_SQL(...) (or BIND_VALUES / BIND_COLUMNS) to FOR.");
}

// Each EXTEND pairs its own VIA fields with its own BIND TO features: another EXTEND over the same
// base does not complete them (paired by the order the EXTENDs are met, they could join on the
// wrong columns). The refusal names the EXTEND that is short, before what its added features read
// is judged by the half binding; both emitters.
TEST_F(ExtendRequests, EachExtendPairsItsOwnViaFieldsWithItsOwnBindTo) {
  const auto request = [](const std::string& extends) {
    return "WITH\n    user_id := INPUT(BIGINT),\n    kind := INPUT(VARCHAR),\n"
           "    score := CAST(user_id * 10 AS VARCHAR) || kind,\n"
           "    base := ROW(7 AS uid, 'a' AS k)\nSELECT\n" +
           extends +
           "\nFOR (user_id, kind) := BIND_VALUES(ARRAY[ROW(7, 'a'), ROW(NULL::BIGINT, "
           "NULL::VARCHAR)])\n;";
  };
  const std::string e1 = "    e1 := EXTEND(base WITH score AS s VIA uid, k BIND TO user_id)";
  const std::string e2 = "    e2 := EXTEND(base WITH score AS t BIND TO kind)";
  const std::string tail = " Each EXTEND() pairs its own VIA fields with its own BIND TO "
                           "features, one to one, when defining feature ";
  const struct {
    std::string extends;
    std::string at;
    std::string message;
  } cases[] = {
      {e1, "EXTEND(base WITH score AS s", "got 2 fields and 1 features." + tail + "E1."},
      {e2, "EXTEND(base WITH score AS t", "got 0 fields and 1 features." + tail + "E2."},
      {e1 + ",\n" + e2, "EXTEND(base WITH score AS", "EXTEND() BIND TO requires the same number"},
  };
  for (const auto& c : cases)
    ts::expect_refused_where_written(request(c.extends), c.at, "EXTEND-WRONG-BINDING", c.message);
  // Each with a whole binding of its own, the two compile, also on the NULL key.
  EXPECT_EQ(rows(request("    e1 := EXTEND(base WITH score AS s VIA uid, k BIND TO user_id, "
                         "kind),\n    e2 := EXTEND(base WITH score AS t VIA uid, k BIND TO "
                         "user_id, kind)"),
                 "q.E1.s, q.E2.t"),
            (Rows{"70a|70a"}));
}

// A base field named like the feature a VIA field is bound to: the bound field gives the feature
// its value, wherever the other field stands in the row, and the row keeps both fields as they
// are. A second column of the name was refused by BigQuery as ambiguous and read by DuckDB in
// place of the bound one when it came first. ROW and ARRAY(ROW) bases, with and without an
// aggregate, a NULL row; every back end.
TEST_F(ExtendRequests, ABaseFieldNamedLikeABindToFeatureLeavesTheBindingItsValue) {
  const std::string head = R"(
WITH
    k := INPUT(BIGINT),
    user_id := INPUT(BIGINT),
    q := INPUT(BIGINT),
    amount := INPUT(BIGINT),
    score := user_id * 10 + q,
    total := SUM(amount) GROUP BY user_id,
    base := INPUT(ROW<uid BIGINT, qty BIGINT, user_id BIGINT, k BIGINT>),
    lead := INPUT(ROW<user_id BIGINT, uid BIGINT, qty BIGINT>),
    items := INPUT(ARRAY<ROW<user_id BIGINT, uid BIGINT, qty BIGINT>>),
)";
  const std::string tail = R"(
SELECT k, ext
FOR
    (k, base, lead, items) := BIND_VALUES(ARRAY[
        ROW(1, ROW(7 AS uid, 2 AS qty, 5 AS user_id, 9 AS k), ROW(5 AS user_id, 7 AS uid,
            2 AS qty), ARRAY[ROW(5 AS user_id, 7 AS uid, 2 AS qty), ROW(7 AS user_id, 5 AS uid,
            1 AS qty)]),
        ROW(2, NULL::ROW<uid BIGINT, qty BIGINT, user_id BIGINT, k BIGINT>,
            NULL::ROW<user_id BIGINT, uid BIGINT, qty BIGINT>,
            ARRAY[]::ARRAY<ROW<user_id BIGINT, uid BIGINT, qty BIGINT>>)]),
    NESTED (user_id, q, amount) := BIND_VALUES(ARRAY[ROW(7, 2, 10), ROW(5, 2, 1), ROW(7, 1, 4)])
;)";
  const std::vector<ts::RequestRowsCase> cases = {
      {head + "    ext := EXTEND(base WITH score AS s VIA uid, qty BIND TO user_id, q)" + tail,
       {"K", "EXT"},
       {"1|{'uid': 7, 'qty': 2, 'user_id': 5, 'k': 9, 's': 72}", "2|NULL"}},
      {head + "    ext := EXTEND(lead WITH score AS s VIA uid, qty BIND TO user_id, q)" + tail,
       {"K", "EXT"},
       {"1|{'user_id': 5, 'uid': 7, 'qty': 2, 's': 72}", "2|NULL"}},
      {head + "    ext := EXTEND(items WITH score AS s VIA uid, qty BIND TO user_id, q)" + tail,
       {"K", "EXT"},
       {"1|[{'user_id': 5, 'uid': 7, 'qty': 2, 's': 72}, {'user_id': 7, 'uid': 5, 'qty': 1, "
        "'s': 51}]",
        "2|[]"}},
      {head + "    ext := EXTEND(lead WITH total AS t VIA uid BIND TO user_id)" + tail,
       {"K", "EXT"},
       {"1|{'user_id': 5, 'uid': 7, 'qty': 2, 't': 14}", "2|NULL"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_serving_in_duckdb(cases);
}

// An added feature that reads an input the base row is not given is refused: one of another
// NESTED binding of several rows first, then another column of the key's binding. An input of the
// outer rows' own binding, or one bound to one row, has one value per base row and compiles. On
// both emitters, at the EXTEND call.
TEST_F(ExtendRequests, AnAddedFeatureReadingInputsOfOtherRowsIsRefusedByWhatItReads) {
  const auto request = [](const std::string& added) {
    return "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), rate := INPUT(BIGINT), base := "
           "ROW(buyer AS uid), customer_id := INPUT(BIGINT), amount := INPUT(BIGINT), coupon := "
           "INPUT(BIGINT), ext := EXTEND(base WITH " +
           added +
           " AS s VIA uid BIND TO customer_id) SELECT order_id, ext FOR (order_id, buyer) := "
           "BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, CAST(NULL AS BIGINT))]), rate := BIND_VALUE(3), "
           "NESTED (customer_id, amount) := BIND_VALUES(ARRAY[ROW(7, 1), ROW(8, 2)])" +
           (added.find("coupon") != std::string::npos
                ? ", NESTED coupon := BIND_VALUES(ARRAY[5, 6]);"
                : ";");
  };
  const struct {
    const char* added;
    const char* code; // "" where it compiles
    const char* read;
  } cases[] = {
      {"customer_id + coupon", "EXTEND-ADDED-READS-OTHER-BINDING", "COUPON, bound in another"},
      {"coupon + order_id", "EXTEND-ADDED-READS-OTHER-BINDING", "COUPON, bound in another"},
      {"amount * 2", "EXTEND-ADDED-READS-BINDING-COLUMN",
       "AMOUNT, bound together with CUSTOMER_ID"},
      {"amount + order_id", "EXTEND-ADDED-READS-BINDING-COLUMN",
       "AMOUNT, bound together with CUSTOMER_ID"},
      {"customer_id * rate", "", ""},
      {"customer_id + order_id", "", ""},
  };
  for (const auto& c : cases) {
    const std::string query = request(c.added);
    SCOPED_TRACE(query);
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      try {
        ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
        EXPECT_STREQ(c.code, "") << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code) << e.message;
        EXPECT_NE(e.message.find(c.read), std::string::npos) << e.message;
        ASSERT_TRUE(e.location && !e.location->empty()) << e.code;
        EXPECT_EQ(e.location->front().column, query.find("EXTEND(")) << e.message;
      }
    }
  }
  EXPECT_EQ(rows(request("customer_id * rate"), "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"),
            (Rows{"1|{'uid': 7, 's': 21}", "2|{'uid': NULL, 's': NULL}"}));
  EXPECT_EQ(rows(request("customer_id + order_id"), "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"),
            (Rows{"1|{'uid': 7, 's': 8}", "2|{'uid': NULL, 's': NULL}"}));
}

// An added feature reading inputs of the outer rows' own binding beside its key: each base row
// takes the values of its own outer row, once, whether the request selects those inputs or not
// (bound again in the inner query they gave each base row once per outer row). A ROW and an
// ARRAY(ROW) base, an input read through another feature, a NULL key and a NULL input, a NESTED
// binding of the key; every back end, every level.
TEST_F(ExtendRequests, AnAddedFeatureReadsTheOuterRowsOwnInputs) {
  const std::string head = R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    rate := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    user_id := INPUT(BIGINT),
    score := user_id * 10 + order_id,
    bonus := rate * 2,
    paid := user_id + bonus,
)";
  const std::string bindings = R"(
FOR
    (order_id, buyer, rate, items) := BIND_VALUES(ARRAY[
        ROW(1, 7, 100, ARRAY[ROW(7 AS uid, 1 AS qty), ROW(8 AS uid, 2 AS qty)]),
        ROW(2, 8, CAST(NULL AS BIGINT), ARRAY[ROW(9 AS uid, 3 AS qty)]),
        ROW(3, CAST(NULL AS BIGINT), 300, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>)]))";
  const std::string nested_key = ",\n    NESTED user_id := BIND_VALUES(ARRAY[7, 8])";
  const std::vector<ts::RequestRowsCase> cases = {
      {head +
           "    ext := EXTEND(ROW(buyer AS uid) WITH score AS s VIA uid BIND TO user_id)\n"
           "SELECT order_id, ext" +
           bindings + ";",
       {"ORDER_ID", "EXT"},
       {"1|{'uid': 7, 's': 71}", "2|{'uid': 8, 's': 82}", "3|{'uid': NULL, 's': NULL}"}},
      {head +
           "    ext := EXTEND(ROW(buyer AS uid) WITH score AS s VIA uid BIND TO user_id)\n"
           "SELECT ext" +
           bindings + nested_key + ";",
       {"EXT"},
       {"{'uid': 7, 's': 71}", "{'uid': 8, 's': 82}", "{'uid': NULL, 's': NULL}"}},
      {head +
           "    ext := EXTEND(ROW(buyer AS uid) WITH score AS s, paid AS p VIA uid BIND TO "
           "user_id)\nSELECT order_id, ext" +
           bindings + ";",
       {"ORDER_ID", "EXT"},
       {"1|{'uid': 7, 's': 71, 'p': 207}", "2|{'uid': 8, 's': 82, 'p': NULL}",
        "3|{'uid': NULL, 's': NULL, 'p': NULL}"}},
      {head +
           "    ext := EXTEND(items WITH score AS s, paid AS p VIA uid BIND TO user_id)\n"
           "SELECT order_id, ext" +
           bindings + nested_key + ";",
       {"ORDER_ID", "EXT"},
       {"1|[{'uid': 7, 'qty': 1, 's': 71, 'p': 207}, {'uid': 8, 'qty': 2, 's': 81, 'p': 208}]",
        "2|[{'uid': 9, 'qty': 3, 's': 92, 'p': NULL}]", "3|[]"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_serving_in_duckdb(cases);
}

// The last step of a chain of 60 EXTENDs is checked against the whole row the chain built: a field
// added under a name an early step gave (in another letter case), and a binding field the row does
// not hold, are refused with their codes, at the step that wrote them.
TEST_F(ExtendRequests, TheLastStepOfALongChainIsCheckedAgainstTheWholeRow) {
  std::string chain = "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer "
                      "AS uid, order_id AS oid), customer_id := INPUT(BIGINT), score := "
                      "customer_id * 10";
  std::string previous = "base";
  for (int i = 1; i < 60; ++i) {
    const std::string e = "e" + std::to_string(i);
    chain += ",\n" + e + " := EXTEND(" + previous + " WITH score AS s" + std::to_string(i) +
             " VIA uid BIND TO customer_id)";
    previous = e;
  }
  const std::string bindings = "\nFOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, "
                               "8)]), NESTED customer_id := BIND_VALUES(ARRAY[7, 8]);";
  struct Case {
    std::string last;
    const char* code;
    const char* message; // a part of the message
  };
  const Case cases[] = {
      {"EXTEND(" + previous + " WITH score AS S7 VIA uid BIND TO customer_id)",
       "EXTEND-DUPLICATE-FIELD",
       "EXTEND() cannot add field 'S7' because that name already exists on the base row when "
       "defining feature EXT."},
      {"EXTEND(" + previous + " WITH score AS s60 VIA userid BIND TO customer_id)",
       "EXTEND-BINDING-FIELD-NOT-FOUND", "Binding field(s) ['USERID'] not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string query = chain + "\nSELECT order_id, ext := " + c.last + bindings;
    const shared::UserException e = error_of(query);
    EXPECT_EQ(e.code, c.code);
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    ASSERT_TRUE(e.location);
    ASSERT_FALSE(e.location->empty());
    EXPECT_EQ(e.location->front().line, 61) << "the line of the last step";
  }
  // Named apart, the same step compiles and adds its field after the 59 of the chain.
  EXPECT_EQ(rows(chain + "\nSELECT order_id, ext := EXTEND(" + previous +
                     " WITH score AS s60 VIA uid BIND TO customer_id)" + bindings,
                 "q.ORDER_ID || ' ' || CAST(q.EXT.s60 AS VARCHAR) || ' ' || "
                 "CAST(q.EXT.s7 AS VARCHAR)"),
            (Rows{"1 70 70", "2 80 80"}));
}

// An aggregate written inline in a keyed EXTEND that the back end or its arguments refuse is
// named by its text, at its place in the request, with the same code and message on both
// emitters (a template's refusal names the feature as a builder's does).
TEST_F(ExtendRequests, ARefusedInlineAggregateIsNamedByItsTextAtItsPlace) {
  struct Case {
    const char* aggregate;
    LanguageEnum language;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"MAX_BY(amount, amount, 0) GROUP BY user_id", LanguageEnum::DUCKDB,
       "NUM-VALUES-NOT-POSITIVE",
       "MAX_BY() takes a number of values of at least 1 when defining unnamed feature defined "
       "with MAX_BY(AMOUNT, AMOUNT, 0) GROUP BY USER_ID."},
      {"MIN(amount, 0) FILTER (WHERE amount > 1) GROUP BY user_id", LanguageEnum::BIGQUERY,
       "NUM-VALUES-NOT-POSITIVE",
       "MIN() takes a number of values of at least 1 when defining unnamed feature defined with "
       "MIN(AMOUNT, 0) FILTER (WHERE AMOUNT > 1) GROUP BY USER_ID."},
      {"MEDIAN(amount) GROUP BY user_id", LanguageEnum::BIGQUERY, "AGGREGATE-NOT-SUPPORTED-DIALECT",
       "MEDIAN() is only available on DuckDB, Trino, and DataFusion; got BIGQUERY when defining "
       "unnamed feature defined with MEDIAN(AMOUNT) GROUP BY USER_ID."},
      {"STRING_AGG(CAST(amount AS VARCHAR), ',') GROUP BY user_id", LanguageEnum::BIGQUERY,
       "STRING-AGG-NOT-SUPPORTED-DIALECT",
       "STRING_AGG() is only available on DuckDB, Trino, and DataFusion; got BIGQUERY when "
       "defining unnamed feature defined with STRING_AGG(CAST(AMOUNT AS VARCHAR), ',') GROUP BY "
       "USER_ID."},
  };
  for (const Case& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(c.aggregate) +
                   (emitter == SqlEmitter::JINJA ? ", templates" : ", syntax tree"));
      const std::string query = std::string(R"(WITH
    order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer AS uid, order_id AS oid),
    user_id := INPUT(BIGINT), amount := INPUT(BIGINT)
SELECT order_id, ext := EXTEND(base WITH )") +
                                c.aggregate +
                                R"( AS m VIA uid BIND TO user_id)
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, NULL::BIGINT)]);)";
      try {
        ts::compile_request(query, c.language, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, c.message);
        ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
        EXPECT_EQ(e.location->front().line, 4);
        EXPECT_EQ(e.location->front().column, 41) << "the aggregate's own text";
      }
    }
}

// A compilation handed the layout of an enclosing one writes its stages as inline CTE text under
// the layer names; once the layout names the other stages it gives the rows the root
// compilation gives.
TEST_F(ExtendRequests, NestedCompilationsWriteTheStageInline) {
  constexpr const char* query = R"(
WITH user_id := INPUT(BIGINT), score := user_id * 10,
    base := ARRAY[ROW(7 AS uid, 'a' AS name), ROW(8 AS uid, 'b' AS name)]
SELECT ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id);)";
  std::vector<std::string> answers;
  for (const bool handed : {false, true}) {
    SCOPED_TRACE(handed ? "handed a layout" : "own layout");
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    auto parsed = parser::parse_actions(query, {});
    ASSERT_FALSE(parsed.is_failure());
    parser::AntlrActions actions = parsed.unwrap();
    auto lf =
        get_feature_details_from_antlr_actions(actions, value::Value::dict(), true).local_features;
    lf->set_compilation_target(LanguageEnum::DUCKDB, SqlEmitter::JINJA);
    compute_local_features_with_inferred_attributes(lf->keys(), *lf, true);
    datamodel::QueryAttributesFields fields;
    fields.select = datamodel::Expression::IdentifierList({"EXT"});
    auto layout = std::make_shared<CteLayout>();
    const FetchSqlQueryOutput out =
        fetch_sql_query({.query_attributes = std::make_shared<datamodel::QueryAttributes>(fields),
                         .local_features_specific = lf,
                         .language = LanguageEnum::DUCKDB,
                         .reference = "extend_test",
                         .cte_layout = handed ? value::Value(layout) : value::Value()});
    // The stages of the enclosing compilation's layout are named when it assembles the query.
    const std::string sql = handed ? layout->replace_placeholders(out.query) : out.query;
    if (handed) {
      EXPECT_NE(out.query.find("_base_other_key AS ("), std::string::npos) << out.query;
    }
    const auto rows = ts::duckdb_rows("SELECT CAST(q.EXT AS VARCHAR) FROM (" + sql + ") AS q");
    ASSERT_EQ(rows.size(), 1u) << sql;
    answers.push_back(rows[0]);
  }
  EXPECT_EQ(answers[0], "[{'uid': 7, 'name': a, 's': 70}, {'uid': 8, 'name': b, 's': 80}]");
  EXPECT_EQ(answers[1], answers[0]);
}

// Every record of the output data whose key begins with `key`, at any depth.
void records_under(const value::Value& data, const std::string& key,
                   std::vector<value::Value>& out) {
  if (data.is_dict()) {
    for (const auto& [k, v] : data.as_dict().entries()) {
      if (k.is_str() && k.as_str().starts_with(key))
        out.push_back(v);
      records_under(v, key, out);
    }
  } else if (data.is_list()) {
    for (const auto& v : data.items())
      records_under(v, key, out);
  }
}

// With output collected, a stage leaves its pipeline records and each dependency slice its trace
// event.
TEST_F(ExtendRequests, TheStageLeavesItsPipelineRecords) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  shared::cv_debug_mode.assign(true);
  auto parsed = parser::parse_actions(kConstantArray, {});
  ASSERT_FALSE(parsed.is_failure());
  parser::AntlrActions actions = parsed.unwrap();
  auto lf =
      get_feature_details_from_antlr_actions(actions, value::Value::dict(), true).local_features;
  lf->set_compilation_target(LanguageEnum::DUCKDB, SqlEmitter::JINJA);
  compute_local_features_with_inferred_attributes(lf->keys(), *lf, true);
  datamodel::QueryAttributesFields fields;
  fields.select = datamodel::Expression::IdentifierList({"EXT"});
  fetch_sql_query({.query_attributes = std::make_shared<datamodel::QueryAttributes>(fields),
                   .local_features_specific = lf,
                   .language = LanguageEnum::DUCKDB,
                   .reference = "extend_test"});
  const value::Value data = shared::get_output_data();
  std::vector<value::Value> entries, assemblies, indexes, slices;
  records_under(data, "extend_pipeline_entry", entries);
  records_under(data, "extend_assembly", assemblies);
  records_under(data, "extend_pipeline_index", indexes);
  ASSERT_EQ(entries.size(), 1u);
  const auto& entry = entries[0].as_dict();
  EXPECT_EQ(entry.get(value::Value("mode")).str(), "EXTEND_ARRAY_OF_ROWS");
  EXPECT_TRUE(entry.get(value::Value("unique_id_col")).str().starts_with("UNIQUE_ID_"));
  ASSERT_EQ(assemblies.size(), 1u);
  const value::Value subs = assemblies[0].as_dict().get(value::Value("sub_ctes"));
  ASSERT_EQ(subs.items().size(), 1u);
  EXPECT_EQ(subs.items()[0].as_dict().get(value::Value("sub_name")).str(), "base_other_key");
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].as_dict().get(value::Value("stages_in_order")).items().size(), 7u);
  records_under(data, shared::FEATURE_FETCH_TRACE_KEY, slices);
  bool slice_event = false;
  for (const auto& trace : slices)
    if (trace.is_list())
      for (const auto& event : trace.items())
        slice_event = slice_event ||
                      (event.is_dict() &&
                       event.as_dict().get(value::Value("event")).str() == "extend_deps_slice");
  EXPECT_TRUE(slice_event);
}

// What BIND TO binds is bound inside the EXTEND only: a feature beside the EXTEND that reads the
// same input, itself or through an added feature, reads it in the outer rows, where it needs a
// binding of its own. Without one the request is refused at the input; with one (a NULL row
// among them) the outer rows carry it while the EXTEND still takes its key from the base row.
TEST_F(ExtendRequests, AnInputBoundByBindToAndReadBesideTheExtendNeedsAnOuterBinding) {
  const auto request = [](const std::string& other, const std::string& binding) {
    return "WITH user_id := INPUT(BIGINT), score := user_id * 10,\n"
           "    base := ARRAY[ROW(7 AS uid, 'a' AS name)]\nSELECT\n"
           "    ext := EXTEND(base WITH score, score AS again VIA uid BIND TO user_id),\n"
           "    other := " +
           other + binding + "\n;";
  };
  for (const char* other : {"user_id + 1", "score"}) {
    SCOPED_TRACE(other);
    ts::expect_refused_where_written(request(other, ""), "INPUT(BIGINT)",
                                     "NOT-VALID-FOR-EVALUATION", "still unbound: USER_ID.");
  }
  const std::string bound = "\nFOR user_id := BIND_VALUES(ARRAY[1, NULL::BIGINT])";
  const std::string ext = "[{'uid': 7, 'name': a, 'score': 70, 'again': 70}]";
  EXPECT_EQ(rows(request("user_id + 1", bound), "CAST(q.EXT AS VARCHAR), q.OTHER"),
            (Rows{ext + "|2", ext + "|NULL"}));
  EXPECT_EQ(rows(request("score", bound), "CAST(q.EXT AS VARCHAR), q.OTHER"),
            (Rows{ext + "|10", ext + "|NULL"}));
  // Read by the EXTEND alone, the input needs no binding.
  EXPECT_EQ(rows(request("1", ""), "CAST(q.EXT AS VARCHAR), q.OTHER"), (Rows{ext + "|1"}));
}

} // namespace
} // namespace tarnvale::translator
