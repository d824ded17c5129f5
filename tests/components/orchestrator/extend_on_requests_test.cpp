// EXTEND ... ON in whole requests: the rows DuckDB computes from the SQL of both emitters at every
// optimisation level for ROW and ARRAY(ROW) bases (base rows without a match and empty arrays
// kept), texts holding quotes, comment markers and odd field names, the other dialects read
// back, the coded errors of the ON form, the guard against a nested inner compilation and
// concurrent requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/orchestrator/orchestrator.h"
#include "components/parser/parser_native.h"
#include "components/translator/antlr.h"
#include "components/translator/cte_layout.h"
#include "components/translator/fetch.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "sqltree/parser.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = functions::sql::testing_support;
namespace gsql = tarnvale::testing_support::googlesql;
using Rows = std::vector<std::string>;

class ExtendOnRequests : public ts::CatalogueRequestTest {
protected:
  // The sorted rows of `columns` over the request's SQL; both emitters agree at every optimisation
  // level.
  static Rows rows(const std::string& query, const std::string& columns) {
    return ts::rows_on_both_emitters(query, columns);
  }
};

constexpr const char* kArrayOn = R"(
WITH
    order_id := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    user_id := INPUT(BIGINT#purchase),
    amount := INPUT(BIGINT#purchase)
SELECT
    order_id,
    ext := EXTEND(items WITH SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] = user_id)
FOR
    (order_id, items) := BIND_VALUES(ARRAY[
        ROW(1, ARRAY[ROW(7 AS uid, 1 AS qty), ROW(9 AS uid, 3 AS qty), ROW(8 AS uid, 2 AS qty)]),
        ROW(2, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)";

constexpr const char* kRowOn = R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),
    user_id := INPUT(BIGINT#purchase),
    amount := INPUT(BIGINT#purchase)
SELECT
    order_id,
    ext := EXTEND(base WITH SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] = user_id)
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9), ROW(4, 7)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)";

TEST_F(ExtendOnRequests, ArrayBaseAggregatesTheMatchingInnerRowsOfEachElement) {
  // Elements keep their order; an element no inner row matches gets NULL and 0; an empty array
  // stays an empty array.
  EXPECT_EQ(rows(kArrayOn, "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"),
            (Rows{"1|[{'uid': 7, 'qty': 1, 't': 15, 'n': 2}, {'uid': 9, 'qty': 3, 't': NULL, 'n': "
                  "0}, {'uid': 8, 'qty': 2, 't': 1, 'n': 1}]",
                  "2|[]"}));
}

TEST_F(ExtendOnRequests, RowBaseAggregatesTheMatchingInnerRowsOfEachRow) {
  // Two orders of one buyer each get the buyer's aggregate; a buyer without purchases keeps the
  // row, with NULL and 0.
  EXPECT_EQ(
      rows(kRowOn, "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"),
      (Rows{"1|{'uid': 7, 'oid': 1, 't': 15, 'n': 2}", "2|{'uid': 8, 'oid': 2, 't': 1, 'n': 1}",
            "3|{'uid': 9, 'oid': 3, 't': NULL, 'n': 0}",
            "4|{'uid': 7, 'oid': 4, 't': 15, 'n': 2}"}));
  // A feature downstream reads a field the ON form added.
  std::string query = kRowOn;
  const std::string select = "SELECT\n    order_id,";
  query.replace(query.find(select), select.size(), select + "\n    n_plus := ext[n] + 1,");
  EXPECT_EQ(rows(query, "q.ORDER_ID, q.N_PLUS"), (Rows{"1|3", "2|2", "3|1", "4|3"}));
  // Two ON forms over one base keep their own conditions and aggregates.
  std::string two = kRowOn;
  const std::string one = "ext := EXTEND(base WITH SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] "
                          "= user_id)";
  two.replace(two.find(one), one.size(),
              "ext := EXTEND(base WITH SUM(amount) AS t ON BASE[uid] = user_id),\n"
              "    ext2 := EXTEND(base WITH COUNT(*) AS n ON BASE[uid] <> user_id)");
  EXPECT_EQ(rows(two, "q.ORDER_ID, q.EXT.t, q.EXT2.n"),
            (Rows{"1|15|1", "2|1|2", "3|NULL|3", "4|15|1"}));
}

// An ON form over a key that a lookup binds (RELATED, RELATED_EXTEND, or a plain EXTEND ... BIND
// TO): the lookup's nested query computes it over the inner rows of its NESTED binding, as the
// request does over a key of its own rows. A key without inner rows, a NULL key and a NULL
// amount; every back end, every level.
TEST_F(ExtendOnRequests, AnOnFormOverTheKeyOfALookupAggregatesItsInnerRows) {
  const std::string head = R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    cust := INPUT(BIGINT),
    user_id := INPUT(BIGINT#purchase),
    amount := INPUT(BIGINT#purchase),
    spent := EXTEND(ROW(cust AS uid) WITH SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] = user_id),
)";
  const std::string tail = R"(
SELECT order_id, t
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9), ROW(4, 7),
        ROW(5, CAST(NULL AS BIGINT))]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1),
        ROW(8, CAST(NULL AS BIGINT))])
;)";
  const std::vector<std::string> spent = {
      "1|{'uid': 7, 't': 15, 'n': 2}", "2|{'uid': 8, 't': 1, 'n': 2}",
      "3|{'uid': 9, 't': NULL, 'n': 0}", "4|{'uid': 7, 't': 15, 'n': 2}",
      "5|{'uid': NULL, 't': NULL, 'n': 0}"};
  const std::vector<ts::RequestRowsCase> cases = {
      {head + "    t := RELATED(spent VIA buyer BIND TO cust)" + tail, {"ORDER_ID", "T"}, spent},
      {head + "    t := RELATED_EXTEND(spent VIA buyer BIND TO cust)" + tail,
       {"ORDER_ID", "T"},
       spent},
      {head + "    t := EXTEND(ROW(buyer AS b) WITH spent AS s VIA b BIND TO cust)" + tail,
       {"ORDER_ID", "T"},
       {"1|{'b': 7, 's': {'uid': 7, 't': 15, 'n': 2}}",
        "2|{'b': 8, 's': {'uid': 8, 't': 1, 'n': 2}}",
        "3|{'b': 9, 's': {'uid': 9, 't': NULL, 'n': 0}}",
        "4|{'b': 7, 's': {'uid': 7, 't': 15, 'n': 2}}",
        "5|{'b': NULL, 's': {'uid': NULL, 't': NULL, 'n': 0}}"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_serving_in_duckdb(cases);
}

// The inner rows are joined to each outer key on the ON condition's equalities of a BASE field
// and an inner input, not to every key: a NULL key on either side, a key without a match (MAX NULL,
// COUNT 0 kept), a key both selected and matched, an equality beside another test (joined on the
// one, filtered on the rest), either way round. A condition without such an equality (an OR, an
// inequality) joins every inner row and gives its own rows. Every back end, every level.
TEST_F(ExtendOnRequests, TheInnerRowsJoinEachKeyOnTheConditionsEqualities) {
  const std::string head = R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := )";
  const std::string middle = R"(,
    user_id := INPUT(BIGINT#purchase),
    amount := INPUT(BIGINT),
    ext := EXTEND(base WITH MAX(amount) AS t, COUNT(*) AS n ON )";
  const std::string tail = R"()
SELECT order_id, buyer, t := ext[t], n := ext[n]
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9),
        ROW(4, CAST(NULL AS BIGINT)), ROW(5, 7), ROW(6, 11)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1),
        ROW(CAST(NULL AS BIGINT), 4), ROW(9, CAST(NULL AS BIGINT))])
;)";
  struct Case {
    std::string base;
    std::string on;
    bool joins_on_keys;
    std::vector<std::string> rows;
  };
  const std::vector<std::string> matched = {"1|7|10|2",      "2|8|1|1",  "3|9|NULL|1",
                                            "4|NULL|NULL|0", "5|7|10|2", "6|11|NULL|0"};
  const Case cases[] = {
      {"ROW(buyer AS uid)", "BASE[uid] = user_id", true, matched},
      {"ROW(buyer AS uid)", "user_id = BASE[uid]", true, matched},
      {"ROW(buyer AS uid)",
       "BASE[uid] = user_id AND amount > 4",
       true,
       {"1|7|10|2", "2|8|NULL|0", "3|9|NULL|0", "4|NULL|NULL|0", "5|7|10|2", "6|11|NULL|0"}},
      {"ROW(buyer AS uid)",
       "BASE[uid] = user_id OR amount > 9",
       false,
       {"1|7|10|2", "2|8|10|2", "3|9|10|2", "4|NULL|10|1", "5|7|10|2", "6|11|10|1"}},
      // A field of another type than the input's: the join leaves the comparison to the filter.
      {"ROW(CAST(buyer AS INT) AS uid)", "BASE[uid] = user_id", false, matched},
      {"ROW(buyer AS uid)",
       "BASE[uid] <> user_id",
       false,
       {"1|7|1|2", "2|8|10|3", "3|9|10|3", "4|NULL|NULL|0", "5|7|1|2", "6|11|10|4"}},
  };
  std::vector<ts::RequestRowsCase> requests;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.on);
    const std::string query = head + c.base + middle + c.on + tail;
    requests.push_back({query, {"ORDER_ID", "BUYER", "T", "N"}, c.rows});
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(sql.find("ON TRUE") == std::string::npos, c.joins_on_keys) << sql;
    }
  }
  ts::expect_rows_at_every_level(requests);
  ts::expect_rows_on_duckdb_and_bigquery(requests);
  ts::expect_rows_on_trino_read_into_duckdb(requests);
  ts::expect_rows_on_serving_in_duckdb(requests);
}

// The warning codes of a DuckDB request through the request entry.
std::vector<std::string> warning_codes(const std::string& query, SqlEmitter emitter) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"examples", "examples"}));
  orchestrator::QueryRequest request;
  request.query = query;
  request.language = LanguageEnum::DUCKDB;
  request.emitter = emitter;
  request.reference = "default";
  const value::Value answer = orchestrator::query_tv_helper(request)
                                  .getitem(value::Value("data"))
                                  .getitem(value::Value("default"));
  std::vector<std::string> out;
  for (const value::Value& w :
       answer.as_dict().get(value::Value("warnings"), value::Value::list()).iterate())
    out.push_back(w.getitem(value::Value("code")).str());
  return out;
}

// The columns of one NESTED binding are one inner grain, whatever entity keys each: an ON form
// reading an order's number in its condition and its unannotated amount in an aggregate, beside a
// RELATED ON over the same orders (the grain count gave 2, AMT and ORDERS); and one comparing a
// foreign key of the base's own entity with the base row matches rows (it was taken for the base
// row, and a warning said the predicate read the base row alone). A user without a match, a NULL
// amount.
TEST_F(ExtendOnRequests, TheColumnsOfOneNestedBindingAreOneInnerGrain) {
  const std::string head = R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    amt := INPUT(BIGINT),
)";
  const std::string bindings = R"(
FOR
    u := BIND_VALUES(ARRAY[0, 1, 2]),
    NESTED (o, buyer, amt) := BIND_VALUES(ARRAY[ROW(10, 1, 1), ROW(11, 1, 2), ROW(12, 0, 3),
        ROW(13, 0, CAST(NULL AS BIGINT))])
;)";
  const std::vector<ts::RequestRowsCase> cases = {
      {head + R"(    buyer := INPUT(BIGINT),
    pred := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * 10,
    t := RELATED(COUNT(o) ON pred),
    ext := EXTEND(ROW(u AS uid) WITH SUM(amt) AS s ON UNSAFE_CAST(o AS BIGINT) >
        UNSAFE_CAST(BASE[uid] AS BIGINT) * 10)
SELECT u, ext, t)" +
           bindings,
       {"U", "EXT", "T"},
       {"0|{'uid': 0, 's': 6}|4", "1|{'uid': 1, 's': 5}|3", "2|{'uid': 2, 's': NULL}|0"}},
      {head + R"(    buyer := INPUT(BIGINT#USERS),
    ext := EXTEND(ROW(u AS uid) WITH COUNT(o) AS n, SUM(amt) AS s ON buyer = BASE[uid])
SELECT u, ext)" +
           bindings,
       {"U", "EXT"},
       {"0|{'uid': 0, 'n': 2, 's': 3}", "1|{'uid': 1, 'n': 2, 's': 3}",
        "2|{'uid': 2, 'n': 0, 's': NULL}"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  for (const auto& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const std::string& code : warning_codes(c.query, emitter))
        EXPECT_FALSE(code.starts_with("EXTEND-ON-")) << code << "\n" << c.query;
}

// A WITH expression may hold its aggregates inside other calls and operations, and an aggregate
// may carry a FILTER of its own: each aggregate call counts the matching inner rows (its own
// condition joined to the match), and the expression around it is computed from their results.
TEST_F(ExtendOnRequests, ExpressionsAroundAggregatesAndTheirOwnFiltersCountTheMatchingRows) {
  const std::string one = "WITH SUM(amount) AS t, COUNT(*) AS n ON";
  const std::string around =
      "WITH COALESCE(MAX(UNSAFE_CAST(amount AS BIGINT)), 0) AS m, "
      "SUM(UNSAFE_CAST(amount AS BIGINT)) FILTER (WHERE UNSAFE_CAST(amount AS BIGINT) > 5) + "
      "COUNT(*) AS s, COUNT(*) FILTER (WHERE UNSAFE_CAST(amount AS BIGINT) < 6) AS few ON";
  std::string row = kRowOn;
  row.replace(row.find(one), one.size(), around);
  EXPECT_EQ(rows(row, "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"),
            (Rows{"1|{'uid': 7, 'oid': 1, 'm': 10, 's': 12, 'few': 1}",
                  "2|{'uid': 8, 'oid': 2, 'm': 1, 's': NULL, 'few': 1}",
                  "3|{'uid': 9, 'oid': 3, 'm': 0, 's': NULL, 'few': 0}",
                  "4|{'uid': 7, 'oid': 4, 'm': 10, 's': 12, 'few': 1}"}));
  std::string array = kArrayOn;
  array.replace(array.find(one), one.size(), around);
  EXPECT_EQ(rows(array, "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"),
            (Rows{"1|[{'uid': 7, 'qty': 1, 'm': 10, 's': 12, 'few': 1}, {'uid': 9, 'qty': 3, 'm': "
                  "0, 's': NULL, 'few': 0}, {'uid': 8, 'qty': 2, 'm': 1, 's': NULL, 'few': 1}]",
                  "2|[]"}));
}

// A feature bound with the base's inputs, though not part of the base, belongs to the outer rows:
// the condition compares each outer row's own value with the inner rows.
TEST_F(ExtendOnRequests, AFeatureBoundWithTheBaseIsOfTheOuterRows) {
  const std::string on = "ON BASE[uid] = user_id)";
  const std::string correlated = "ON BASE[uid] = user_id AND UNSAFE_CAST(amount AS BIGINT) > "
                                 "order_id + 3)";
  std::string row = kRowOn;
  row.replace(row.find("ROW(buyer AS uid, order_id AS oid)"), 34, "ROW(buyer AS uid)");
  row.replace(row.find(on), on.size(), correlated);
  EXPECT_EQ(rows(row, "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"),
            (Rows{"1|{'uid': 7, 't': 15, 'n': 2}", "2|{'uid': 8, 't': NULL, 'n': 0}",
                  "3|{'uid': 9, 't': NULL, 'n': 0}", "4|{'uid': 7, 't': 10, 'n': 1}"}));
  std::string array = kArrayOn;
  array.replace(array.find(on), on.size(), correlated);
  EXPECT_EQ(rows(array, "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"),
            (Rows{"1|[{'uid': 7, 'qty': 1, 't': 15, 'n': 2}, {'uid': 9, 'qty': 3, 't': NULL, 'n': "
                  "0}, {'uid': 8, 'qty': 2, 't': NULL, 'n': 0}]",
                  "2|[]"}));
}

// The WITH and ON texts are Quelm as the user wrote it: quotes inside literals, comment markers
// inside literals and a field whose name needs quotes mean in the inner query what they mean in
// the request.
TEST_F(ExtendOnRequests, TextsWithQuotesCommentMarkersAndOddNamesMeanWhatWasWritten) {
  constexpr const char* query = R"(
WITH
    order_id := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<"odd name" VARCHAR, qty BIGINT>>),
    purchase := INPUT(ROW<label VARCHAR, amount BIGINT>)
SELECT
    order_id,
    ext := EXTEND(items
        WITH SUM(purchase[amount]) AS t,
             MAX(CONCAT(purchase[label], ' -- it''s /* x */')) AS m
        ON BASE["odd name"] = purchase[label] AND purchase[label] <> 'it''s -- not /* this */')
FOR
    (order_id, items) := BIND_VALUES(ARRAY[ROW(1, ARRAY[
        ROW('a''b' AS "odd name", 1 AS qty),
        ROW('it''s -- not /* this */' AS "odd name", 3 AS qty),
        ROW('c' AS "odd name", 2 AS qty)])]),
    NESTED purchase := BIND_VALUES(ARRAY[
        ROW('a''b', 10), ROW('a''b', 5), ROW('it''s -- not /* this */', 1), ROW('c', 4)])
;)";
  EXPECT_EQ(rows(query, "CAST(q.EXT AS VARCHAR)"),
            Rows{"[{'odd name': 'a\\'b', 'qty': 1, 't': 15, 'm': 'a\\'b -- it\\'s /* x */'}, "
                 "{'odd name': 'it\\'s -- not /* this */', 'qty': 3, 't': NULL, 'm': NULL}, "
                 "{'odd name': c, 'qty': 2, 't': 4, 'm': 'c -- it\\'s /* x */'}]"});
  // An added field may be named by any quoted text, as in the keyed form, and read downstream;
  // a NULL key matches nothing.
  std::string row = kRowOn;
  const std::string items = "SUM(amount) AS t, COUNT(*) AS n";
  row.replace(row.find(items), items.size(), "SUM(amount) AS \"the total\", COUNT(*) AS \"n n\"");
  row.replace(row.find("ROW(3, 9)"), 9, "ROW(3, NULL::BIGINT)");
  const std::string select = "SELECT\n    order_id,";
  row.replace(row.find(select), select.size(), select + "\n    n_plus := ext[\"n n\"] + 1,");
  EXPECT_EQ(rows(row, "q.ORDER_ID, CAST(q.EXT AS VARCHAR), q.N_PLUS"),
            (Rows{"1|{'uid': 7, 'oid': 1, 'the total': 15, 'n n': 2}|3",
                  "2|{'uid': 8, 'oid': 2, 'the total': 1, 'n n': 1}|2",
                  "3|{'uid': NULL, 'oid': 3, 'the total': NULL, 'n n': 0}|1",
                  "4|{'uid': 7, 'oid': 4, 'the total': 15, 'n n': 2}|3"}));
}

// Each outer row counts the inner rows that match it once: two orders alike in every input, and
// an order whose key is NULL, get their own match like any other row (the inner query reads the
// outer rows once per key, and a NULL key finds its own aggregate); a NULL buyer matches nothing.
TEST_F(ExtendOnRequests, OuterRowsAlikeOrWithANullKeyCountTheirMatchesOnce) {
  constexpr const char* query = R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),
    user_id := INPUT(BIGINT#purchase),
    amount := INPUT(BIGINT#purchase)
SELECT
    order_id,
    ext := EXTEND(base WITH SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] = user_id)
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(1, 7), ROW(NULL::BIGINT, 8),
        ROW(2, NULL::BIGINT), ROW(3, 9)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1),
        ROW(NULL::BIGINT, 4)])
;)";
  const Rows expected = {
      "1|{'uid': 7, 'oid': 1, 't': 15, 'n': 2}", "1|{'uid': 7, 'oid': 1, 't': 15, 'n': 2}",
      "2|{'uid': NULL, 'oid': 2, 't': NULL, 'n': 0}", "3|{'uid': 9, 'oid': 3, 't': NULL, 'n': 0}",
      "NULL|{'uid': 8, 'oid': NULL, 't': 1, 'n': 1}"};
  EXPECT_EQ(rows(query, "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"), expected);
  std::vector<std::string> texts;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    texts.push_back("SELECT q.ORDER_ID, q.EXT FROM (\n" +
                    ts::compile_request(query, LanguageEnum::BIGQUERY, emitter) + "\n) AS q");
  const auto answers = gsql::rows_of_each(texts);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Rows answer = answers[i];
    std::sort(answer.begin(), answer.end());
    EXPECT_EQ(answer, expected) << texts[i];
  }
}

// Two ON keys, a number and a text of the purchases' entity, match together: orders alike, a NULL
// shop or buyer, a purchase with a NULL shop or buyer and a shop differing only in case.
TEST_F(ExtendOnRequests, ANumberKeyAndATextKeyOfTheInnerEntityMatchTogether) {
  constexpr const char* query = R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    shop := INPUT(VARCHAR),
    base := ROW(buyer AS uid, shop AS s),
    user_id := INPUT(BIGINT#purchase),
    pshop := INPUT(VARCHAR#purchase),
    amount := INPUT(BIGINT#purchase)
SELECT
    order_id,
    ext := EXTEND(base WITH SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] = user_id
        AND BASE[s] = pshop)
FOR
    (order_id, buyer, shop) := BIND_VALUES(ARRAY(ROW(1, 7, 'x'), ROW(2, 7, 'y'),
        ROW(3, 7, NULL::VARCHAR), ROW(4, 7, 'x'), ROW(5, NULL::BIGINT, 'x'), ROW(6, 8, 'x'))),
    NESTED (user_id, pshop, amount) := BIND_VALUES(ARRAY(ROW(7, 'x', 10), ROW(7, 'x', 5),
        ROW(7, 'y', 1), ROW(7, NULL::VARCHAR, 100), ROW(NULL::BIGINT, 'x', 3), ROW(8, 'X', 4)))
;)";
  const std::vector<ts::RequestRowsCase> cases = {
      {query,
       {"ORDER_ID", "EXT.t", "EXT.n"},
       {"1|15|2", "2|1|1", "3|NULL|0", "4|15|2", "5|NULL|0", "6|NULL|0"}}};
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
}

// Each order counts its buyer's purchases above the buyer's cap, a RELATED result of the order's
// row. Read by name in the condition, it brings the customers' rows into the inner source: the
// refusal, at the EXTEND, says to put it into the base row; read there it counts each order's
// matches, a buyer without a cap, an order without a buyer and a buyer without a customer's row
// matching nothing.
TEST_F(ExtendOnRequests, AnOuterRelatedResultIsReadThroughTheBaseRow) {
  constexpr const char* query = R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    customer_id := INPUT(BIGINT),
    cap := INPUT(BIGINT),
    lim := MAX(cap) GROUP BY customer_id,
    r := RELATED(lim VIA buyer),
    base := ROW(buyer AS uid{field}),
    user_id := INPUT(BIGINT#purchase),
    amount := INPUT(BIGINT#purchase)
SELECT
    order_id,
    ex := EXTEND(base WITH COUNT(*) AS n ON BASE[uid] = user_id
        AND UNSAFE_CAST(amount AS BIGINT) > {cap})
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY(ROW(1, 7), ROW(2, 8), ROW(3, NULL::BIGINT),
        ROW(4, 9))),
    NESTED (customer_id, cap) := BIND_VALUES(ARRAY(ROW(7, 4), ROW(8, NULL::BIGINT))),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY(ROW(7, 10), ROW(7, 3), ROW(8, 2),
        ROW(NULL::BIGINT, 5)))
;)";
  const auto filled = [](std::string text, const std::string& field, const std::string& cap) {
    text.replace(text.find("{field}"), 7, field);
    return text.replace(text.find("{cap}"), 5, cap);
  };
  // Read in the ON condition, the RELATED result is refused where the condition begins.
  ts::expect_refused_where_written(
      filled(query, "", "r"), "BASE[uid] = user_id", "EXTEND-ON-INNER-GRAIN-COUNT",
      "EXTEND() ON requires one logical inner grain; got 2 (CUSTOMER_ID, PURCHASE) when defining "
      "feature EX. Aggregate each inner grain separately, then combine the results. R is a "
      "RELATED result, read here with the rows behind it; to read it as a value of the "
      "base's rows, put it into the base row (ROW(..., R AS f)) and read BASE[f].");
  // Read in a WITH text, the RELATED result is refused at that text.
  std::string in_with = filled(query, "", "0");
  const std::string one = "COUNT(*) AS n ON";
  in_with.replace(in_with.find(one), one.size(), "COUNT(*) AS n, MAX(r) AS m ON");
  ts::expect_refused_where_written(
      in_with, "MAX(r)", "EXTEND-ON-INNER-GRAIN-COUNT",
      "EXTEND() ON requires one logical inner grain; got 2 (CUSTOMER_ID, PURCHASE) when defining "
      "feature EX. Aggregate each inner grain separately, then combine the results. R is a "
      "RELATED result");
  const std::vector<ts::RequestRowsCase> cases = {{filled(query, ", r AS lim", "BASE[lim]"),
                                                   {"ORDER_ID", "EX.n"},
                                                   {"1|1", "2|0", "3|0", "4|0"}}};
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
}

// A base row bound in FOR is its own outer key: BigQuery groups by no STRUCT, so the inner query
// groups by the text of the row and the outer rows join on it. Rows alike, a NULL row, a row of
// NULL fields and a base computed from the bound row beside a scalar key give DuckDB's rows on
// BigQuery through both emitters.
TEST_F(ExtendOnRequests, ABaseRowBoundInForIsGroupedByItsTextOnBigQuery) {
  const std::string head =
      "WITH order_id := INPUT(BIGINT), brow := INPUT(ROW<uid BIGINT, oid BIGINT>), "
      "user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase), ";
  const std::string bound =
      " FOR (order_id, brow) := BIND_VALUES(ARRAY[ROW(1, ROW(7 AS uid, 1 AS oid)), "
      "ROW(2, ROW(8 AS uid, 2 AS oid)), ROW(3, NULL::ROW<uid BIGINT, oid BIGINT>), "
      "ROW(4, ROW(7 AS uid, 1 AS oid)), ROW(5, ROW(NULL::BIGINT AS uid, NULL::BIGINT AS oid))]), "
      "NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1), "
      "ROW(NULL::BIGINT, 4)])";
  const struct {
    std::string query;
    Rows expected;
  } cases[] = {
      {head +
           "b := brow SELECT order_id, ext := EXTEND(brow WITH SUM(amount) AS t, COUNT(*) AS n "
           "ON BASE[uid] = user_id)" +
           bound,
       {"1|{'uid': 7, 'oid': 1, 't': 15, 'n': 2}", "2|{'uid': 8, 'oid': 2, 't': 1, 'n': 1}",
        "3|NULL", "4|{'uid': 7, 'oid': 1, 't': 15, 'n': 2}",
        "5|{'uid': NULL, 'oid': NULL, 't': NULL, 'n': 0}"}},
      {head +
           "base := ROW(brow[uid] AS uid, order_id AS oid) SELECT order_id, brow, ext := "
           "EXTEND(base WITH SUM(amount) AS t ON BASE[uid] = user_id)" +
           bound,
       {"1|{'uid': 7, 'oid': 1}|{'uid': 7, 'oid': 1, 't': 15}",
        "2|{'uid': 8, 'oid': 2}|{'uid': 8, 'oid': 2, 't': 1}",
        "3|NULL|{'uid': NULL, 'oid': 3, 't': NULL}",
        "4|{'uid': 7, 'oid': 1}|{'uid': 7, 'oid': 4, 't': 15}",
        "5|{'uid': NULL, 'oid': NULL}|{'uid': NULL, 'oid': 5, 't': NULL}"}},
  };
  std::vector<std::string> texts;
  std::vector<const Rows*> expected;
  for (const auto& c : cases) {
    const bool selects_brow = c.query.find("order_id, brow,") != std::string::npos;
    const std::string columns = selects_brow
                                    ? "q.ORDER_ID, CAST(q.BROW AS VARCHAR), CAST(q.EXT AS VARCHAR)"
                                    : "q.ORDER_ID, CAST(q.EXT AS VARCHAR)";
    EXPECT_EQ(rows(c.query, columns), c.expected) << c.query;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      texts.push_back(std::string("SELECT q.ORDER_ID, ") + (selects_brow ? "q.BROW, " : "") +
                      "q.EXT FROM (\n" +
                      ts::compile_request(c.query, LanguageEnum::BIGQUERY, emitter) + "\n) AS q");
      expected.push_back(&c.expected);
    }
  }
  const auto answers = gsql::rows_of_each(texts);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Rows answer = answers[i];
    std::sort(answer.begin(), answer.end());
    EXPECT_EQ(answer, *expected[i]) << texts[i];
  }
}

// A ROW base built from an aggregate is one row per group: its rows are keyed by the aggregate's
// GROUP BY key (a NULL key a group of its own), not by the rows the aggregate reads; a row-level
// field beside it keeps every row.
TEST_F(ExtendOnRequests, ABaseOfAnAggregateIsOneRowPerGroup) {
  const std::string head = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), t := SUM(v) GROUP BY g, "
                           "user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase), ";
  const std::string rows_of = " FOR (g, v) := BIND_VALUES(ARRAY[ROW(1, 3), ROW(1, 1), ROW(2, 5), "
                              "ROW(NULL::BIGINT, 2), ROW(NULL::BIGINT, 9)]), "
                              "NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(1, 10), "
                              "ROW(3, 5), ROW(4, 1), ROW(NULL::BIGINT, 7)]);";
  const std::vector<ts::RequestRowsCase> cases = {
      {head +
           "base := ROW(g AS uid, t AS tot), "
           "ext := EXTEND(base WITH SUM(amount) AS s, COUNT(*) AS n ON BASE[uid] = user_id) "
           "SELECT g, ext" +
           rows_of,
       {"G", "EXT"},
       {"1|{'uid': 1, 'tot': 4, 's': 10, 'n': 1}", "2|{'uid': 2, 'tot': 5, 's': NULL, 'n': 0}",
        "NULL|{'uid': NULL, 'tot': 11, 's': NULL, 'n': 0}"}},
      {head +
           "base := ROW(g AS uid, t AS tot), "
           "ext := EXTEND(base WITH SUM(amount) AS s ON BASE[tot] > UNSAFE_CAST(user_id AS "
           "BIGINT)) SELECT g, ext" +
           rows_of,
       {"G", "EXT"},
       {"1|{'uid': 1, 'tot': 4, 's': 15}", "2|{'uid': 2, 'tot': 5, 's': 16}",
        "NULL|{'uid': NULL, 'tot': 11, 's': 16}"}},
      {head +
           "base := ROW(v AS uid, t AS tot), "
           "ext := EXTEND(base WITH SUM(amount) AS s ON BASE[uid] = user_id) "
           "SELECT g, v, ext" +
           rows_of,
       {"G", "V", "EXT"},
       {"1|1|{'uid': 1, 'tot': 4, 's': 10}", "1|3|{'uid': 3, 'tot': 4, 's': 5}",
        "2|5|{'uid': 5, 'tot': 5, 's': NULL}", "NULL|2|{'uid': 2, 'tot': 11, 's': NULL}",
        "NULL|9|{'uid': 9, 'tot': 11, 's': NULL}"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_at_every_level(cases);
}

// A ROW base of aggregates of the whole input is one row, as the aggregates are: the ON form
// gives that one row, matched against every inner row; a row-level feature selected beside it
// has every row, each with the one extended row.
TEST_F(ExtendOnRequests, ABaseOfAWholeInputAggregateIsOneRow) {
  const std::string head =
      "WITH v := INPUT(BIGINT), t := SUM(v), c := COUNT(*), b := ROW(t AS tot, c AS cnt), "
      "user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase), "
      "ext := EXTEND(b WITH SUM(amount) AS s, COUNT(*) AS n ON BASE[tot] > UNSAFE_CAST(user_id "
      "AS BIGINT)) ";
  const std::string rows_of = " FOR v := BIND_VALUES(ARRAY[1, 2, NULL::BIGINT, 4]), "
                              "NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(1, 10), "
                              "ROW(3, 5), ROW(9, 1), ROW(NULL::BIGINT, 7)]);";
  const std::string one = "{'tot': 7, 'cnt': 4, 's': 15, 'n': 2}";
  const std::vector<ts::RequestRowsCase> cases = {
      {head + "SELECT ext" + rows_of, {"EXT"}, {one}},
      {head + "SELECT t, ext" + rows_of, {"T", "EXT"}, {"7|" + one}},
      {head + "SELECT v, ext" + rows_of,
       {"V", "EXT"},
       {"1|" + one, "2|" + one, "4|" + one, "NULL|" + one}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  // An ARRAY(ROW) base gathered from every row is one array likewise (BigQuery has no ARRAY_AGG
  // of rows here).
  std::vector<ts::RequestRowsCase> every_level = cases;
  every_level.push_back(
      {"WITH v := INPUT(BIGINT), items := ARRAY_AGG(ROW(v AS uid) ORDER BY v), "
       "user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase), "
       "ext := EXTEND(items WITH SUM(amount) AS s ON BASE[uid] = user_id) SELECT ext" +
           rows_of,
       {"EXT"},
       {"[{'uid': 1, 's': 10}, {'uid': 2, 's': NULL}, {'uid': 4, 's': NULL}, {'uid': NULL, 's': "
        "NULL}]"}});
  ts::expect_rows_at_every_level(every_level);
}

// An inner binding of no row is no match for any outer row: COUNT gives 0 and the others NULL, as
// for a row nothing matches, also under a condition that holds for NULL inner inputs; an ARRAY(ROW)
// base gives that to each element. Rows of both emitters at every level, and BigQuery's.
TEST_F(ExtendOnRequests, AnInnerBindingOfNoRowMatchesNoOuterRow) {
  constexpr const char* row_base = R"(
WITH
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid),
    user_id := INPUT(BIGINT#purchase),
    ext := EXTEND(base WITH COUNT(*) AS n, MAX(user_id) AS m ON %ON%)
SELECT
    buyer,
    %FIELD%
FOR
    buyer := BIND_VALUES(ARRAY[7, 8, NULL::BIGINT]),
    NESTED user_id := BIND_VALUES(%INNER%)
;)";
  auto request = [&](const std::string& on, const std::string& field, const std::string& inner) {
    std::string q = row_base;
    q.replace(q.find("%ON%"), 4, on);
    q.replace(q.find("%FIELD%"), 7, field);
    q.replace(q.find("%INNER%"), 7, inner);
    return q;
  };
  const std::string equal = "BASE[uid] = user_id";
  const std::string or_null = "BASE[uid] = user_id OR user_id IS NULL";
  const std::string none = "ARRAY[]::BIGINT[]";
  const std::string some = "ARRAY[7, 7, NULL::BIGINT]";
  const std::vector<ts::RequestRowsCase> cases = {
      {request(equal, "n := ext[n]", none), {"BUYER", "N"}, {"7|0", "8|0", "NULL|0"}},
      {request(or_null, "n := ext[n]", none), {"BUYER", "N"}, {"7|0", "8|0", "NULL|0"}},
      {request(or_null, "m := ext[m]", none), {"BUYER", "M"}, {"7|NULL", "8|NULL", "NULL|NULL"}},
      // The same condition over inner rows, one of them NULL: it matches for every outer row.
      {request(or_null, "n := ext[n]", some), {"BUYER", "N"}, {"7|3", "8|1", "NULL|1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(rows(c.query, "q.BUYER, q." + c.columns[1]), c.rows);
  }
  ts::expect_rows_on_duckdb_and_bigquery(cases);

  std::string array = kArrayOn;
  const std::string inner = "BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])";
  array.replace(array.find(inner), inner.size(),
                "BIND_VALUES(ARRAY[]::ARRAY<ROW<user_id BIGINT, amount BIGINT>>)");
  EXPECT_EQ(rows(array, "q.ORDER_ID, CAST(q.EXT AS VARCHAR)"),
            (Rows{"1|[{'uid': 7, 'qty': 1, 't': NULL, 'n': 0}, {'uid': 9, 'qty': 3, 't': NULL, "
                  "'n': 0}, {'uid': 8, 'qty': 2, 't': NULL, 'n': 0}]",
                  "2|[]"}));
}

// A request that selects the very names the inner query selects (the outer key and the fields
// the ON form adds) still has the inner query read the stage's rows: the two compilations' CTE
// tokens are alike, and the inner query names the stage's CTE apart. Aggregates of no column
// among them; rows of both emitters at every level, and BigQuery's.
TEST_F(ExtendOnRequests, ARequestSelectingTheInnerQuerysNamesReadsTheStagesRows) {
  constexpr const char* query = R"(
WITH
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid),
    user_id := INPUT(BIGINT#purchase),
    ext := EXTEND(base WITH %WITH% ON BASE[uid] = user_id)
SELECT
    buyer,
    %SELECT%
FOR
    buyer := BIND_VALUES(ARRAY[7, 8, NULL::BIGINT]),
    NESTED user_id := BIND_VALUES(ARRAY[7, 7, NULL::BIGINT])
;)";
  auto request = [&](const std::string& with, const std::string& select) {
    std::string q = query;
    q.replace(q.find("%WITH%"), 6, with);
    q.replace(q.find("%SELECT%"), 8, select);
    return q;
  };
  const std::vector<ts::RequestRowsCase> cases = {
      {request("SUM(1) AS n", "n := ext[n]"), {"BUYER", "N"}, {"7|2", "8|NULL", "NULL|NULL"}},
      {request("COUNT(*) AS n, MAX(user_id) AS m", "n := ext[n], m := ext[m]"),
       {"BUYER", "N", "M"},
       {"7|2|7", "8|0|NULL", "NULL|0|NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string columns = "q.BUYER";
    for (std::size_t i = 1; i < c.columns.size(); ++i)
      columns += ", q." + c.columns[i];
    EXPECT_EQ(rows(c.query, columns), c.rows);
  }
  ts::expect_rows_on_duckdb_and_bigquery(cases);
}

// An ON form beside a keyed EXTEND that aggregates the same nested rows, over a ROW base and over
// an ARRAY(ROW) base: the keyed form has the nested binding's inputs read from their binder, and
// the ON form's inner query still binds them as the request does (also AMOUNT, which the row form's
// ON texts do not read). Unmatched and NULL keys give COUNT 0 and NULL. Rows of both emitters at
// every level, and BigQuery's.
TEST_F(ExtendOnRequests, BesideOrOverAKeyedAggregatingExtendOfTheSameNestedRows) {
  auto request = [](const std::string& select) {
    return R"(
WITH
    id := INPUT(BIGINT),
    base := ROW(CASE id WHEN 4 THEN NULL::BIGINT ELSE id + 6 END AS uid),
    items := ARRAY[ROW(id + 6 AS uid), ROW(8 AS uid)],
    nid := INPUT(BIGINT#purchase),
    n0 := UNSAFE_CAST(nid AS BIGINT),
    user_id := CASE n0 WHEN 1 THEN 7 WHEN 2 THEN 7 WHEN 3 THEN 8 END,
    amount := n0 * 10,
    total := SUM(amount) GROUP BY user_id
SELECT
    id, )" +
           select +
           R"(
FOR
    id := BIND_VALUES(ARRAY[1, 2, 3, 4]),
    NESTED nid := BIND_VALUES(ARRAY[1, 2, 3, 4])
;)";
  };
  const std::vector<ts::RequestRowsCase> cases = {
      {request("o := EXTEND(base WITH COUNT(*) AS n ON BASE[uid] = user_id), "
               "k := EXTEND(base WITH total AS t VIA uid BIND TO user_id)"),
       {"ID", "O", "K"},
       {"1|{'uid': 7, 'n': 2}|{'uid': 7, 't': 30}", "2|{'uid': 8, 'n': 1}|{'uid': 8, 't': 30}",
        "3|{'uid': 9, 'n': 0}|{'uid': 9, 't': NULL}",
        "4|{'uid': NULL, 'n': 0}|{'uid': NULL, 't': NULL}"}},
      {request("o := EXTEND(items WITH SUM(amount) AS s ON BASE[uid] = user_id), "
               "k := EXTEND(items WITH total AS t VIA uid BIND TO user_id)"),
       {"ID", "O", "K"},
       {"1|[{'uid': 7, 's': 30}, {'uid': 8, 's': 30}]|[{'uid': 7, 't': 30}, {'uid': 8, 't': 30}]",
        "2|[{'uid': 8, 's': 30}, {'uid': 8, 's': 30}]|[{'uid': 8, 't': 30}, {'uid': 8, 't': 30}]",
        "3|[{'uid': 9, 's': NULL}, {'uid': 8, 's': 30}]|[{'uid': 9, 't': NULL}, {'uid': 8, 't': "
        "30}]",
        "4|[{'uid': 10, 's': NULL}, {'uid': 8, 's': 30}]|[{'uid': 10, 't': NULL}, {'uid': 8, 't': "
        "30}]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(rows(c.query, "q.ID, CAST(q.O AS VARCHAR), CAST(q.K AS VARCHAR)"), c.rows);
  }
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  // Over the row of such a keyed EXTEND, and under it: the keyed form's nested inputs key none
  // of the base's rows, so the ON texts read them as the inner source.
  const std::vector<ts::RequestRowsCase> stacked = {
      {request("o := EXTEND(EXTEND(base WITH total AS t VIA uid BIND TO user_id) WITH COUNT(*) "
               "AS n ON BASE[uid] = user_id)"),
       {"ID", "O"},
       {"1|{'uid': 7, 't': 30, 'n': 2}", "2|{'uid': 8, 't': 30, 'n': 1}",
        "3|{'uid': 9, 't': NULL, 'n': 0}", "4|{'uid': NULL, 't': NULL, 'n': 0}"}},
      {request("o := EXTEND(EXTEND(base WITH COUNT(*) AS n ON BASE[uid] = user_id) WITH total "
               "AS t VIA uid BIND TO user_id)"),
       {"ID", "O"},
       {"1|{'uid': 7, 'n': 2, 't': 30}", "2|{'uid': 8, 'n': 1, 't': 30}",
        "3|{'uid': 9, 'n': 0, 't': NULL}", "4|{'uid': NULL, 'n': 0, 't': NULL}"}},
  };
  for (const auto& c : stacked) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(rows(c.query, "q.ID, CAST(q.O AS VARCHAR)"), c.rows);
  }
  ts::expect_rows_on_duckdb_and_bigquery(stacked);
}

// A NULL base row has no fields to extend: the ON form gives NULL for it, and a NULL element of
// an array of rows stays a NULL element in its place, also under and over a VIA form; a row no
// inner row matches still gets its row with NULL and 0, an empty or NULL array []. DuckDB, the
// BigQuery evaluator, the serving runtime's SQL and Trino's, both run in DuckDB, both emitters: the
// VIA form's result that the next ON form extends is carried past another VIA form's inner query
// as the chain row it is, never cast to the row type of its fields.
TEST_F(ExtendOnRequests, ANullBaseRowOrElementStaysNull) {
  const std::string head = R"(
WITH
    k := INPUT(BIGINT),
    user_id := INPUT(BIGINT#purchase),
    amount := INPUT(BIGINT#purchase),
    uid2 := INPUT(BIGINT),
    score := uid2 * 10,)";
  const std::string nested =
      ",\n    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])\n;";
  const std::vector<ts::RequestRowsCase> cases = {
      {head + R"(
    uid1 := INPUT(BIGINT),
    n1 := INPUT(BIGINT),
    b := CASE WHEN uid1 IS NULL THEN NULL::ROW<uid BIGINT, n BIGINT> ELSE ROW(uid1 AS uid, n1 AS n) END,
    o := EXTEND(b WITH SUM(amount) AS t, COUNT(*) AS c ON BASE[uid] = user_id),
    v := EXTEND(o WITH score AS s VIA n BIND TO uid2),
    w := EXTEND(EXTEND(b WITH score AS s VIA n BIND TO uid2)
        WITH COUNT(*) AS c ON BASE[uid] = user_id)
SELECT k, o, v, w
FOR (k, uid1, n1) := BIND_VALUES(ARRAY[ROW(1, 7, 8), ROW(2, NULL::BIGINT, 8), ROW(3, 9, NULL::BIGINT)]))" +
           nested,
       {"K", "O", "V", "W"},
       {"1|{'uid': 7, 'n': 8, 't': 15, 'c': 2}|{'uid': 7, 'n': 8, 't': 15, 'c': 2, 's': 80}|"
        "{'uid': 7, 'n': 8, 's': 80, 'c': 2}",
        "2|NULL|NULL|NULL",
        "3|{'uid': 9, 'n': NULL, 't': NULL, 'c': 0}|"
        "{'uid': 9, 'n': NULL, 't': NULL, 'c': 0, 's': NULL}|"
        "{'uid': 9, 'n': NULL, 's': NULL, 'c': 0}"}},
      {head + R"(
    items := INPUT(ARRAY<ROW<uid BIGINT, n BIGINT>>),
    o := EXTEND(items WITH SUM(amount) AS t ON BASE[uid] = user_id),
    v := EXTEND(o WITH score AS s VIA n BIND TO uid2)
SELECT k, o, v
FOR (k, items) := BIND_VALUES(ARRAY[
    ROW(1, ARRAY[ROW(7 AS uid, 8 AS n), NULL::ROW<uid BIGINT, n BIGINT>, ROW(9 AS uid, 7 AS n)]),
    ROW(2, ARRAY[NULL::ROW<uid BIGINT, n BIGINT>]),
    ROW(3, ARRAY[]::ARRAY<ROW<uid BIGINT, n BIGINT>>),
    ROW(4, NULL::ARRAY<ROW<uid BIGINT, n BIGINT>>)]))" +
           nested,
       {"K", "O", "V"},
       {"1|[{'uid': 7, 'n': 8, 't': 15}, NULL, {'uid': 9, 'n': 7, 't': NULL}]|"
        "[{'uid': 7, 'n': 8, 't': 15, 's': 80}, NULL, {'uid': 9, 'n': 7, 't': NULL, 's': 70}]",
        "2|[NULL]|[NULL]", "3|[]|[]", "4|[]|[]"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_read_back_on_trino_and_serving(cases);
  ts::expect_rows_on_serving_in_duckdb(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// A VIA form's result that an ON form extends is a chain row on Trino and the serving runtime:
// another VIA form of the same base, whose inner query carries it, or one over a longer chain
// beside an ON form of the base, leave it as it is. Rows of DuckDB, of the serving runtime's SQL
// and of Trino's, both run in DuckDB, through both emitters.
TEST_F(ExtendOnRequests, AChainRowCarriedPastAnotherExtendKeepsItsFields) {
  const std::string head =
      "WITH k := INPUT(BIGINT), user_id := INPUT(BIGINT#purchase), amount := "
      "INPUT(BIGINT#purchase), uid2 := INPUT(BIGINT), score := uid2 * 10, uid1 := INPUT(BIGINT), "
      "n1 := INPUT(BIGINT), b := ROW(uid1 AS uid, n1 AS n), e1 := EXTEND(b WITH score AS s VIA n "
      "BIND TO uid2), ";
  const std::string tail =
      " FOR (k, uid1, n1) := BIND_VALUES(ARRAY[ROW(1, 7, 8), ROW(2, 9, NULL::BIGINT)]), NESTED "
      "(user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)]);";
  const std::vector<ts::RequestRowsCase> cases = {
      {head +
           "w := EXTEND(e1 WITH COUNT(*) AS c ON BASE[uid] = user_id), e3 := EXTEND(b WITH score "
           "AS t VIA uid BIND TO uid2) SELECT k, w, e3" +
           tail,
       {"K", "W", "E3"},
       {"1|{'uid': 7, 'n': 8, 's': 80, 'c': 2}|{'uid': 7, 'n': 8, 't': 70}",
        "2|{'uid': 9, 'n': NULL, 's': NULL, 'c': 0}|{'uid': 9, 'n': NULL, 't': 90}"}},
      {head +
           "e2 := EXTEND(e1 WITH score AS s2 VIA uid BIND TO uid2), e3 := EXTEND(e2 WITH COUNT(*) "
           "AS c ON BASE[uid] = user_id), x := EXTEND(b WITH SUM(amount) AS t ON BASE[uid] = "
           "user_id) SELECT k, e3, x" +
           tail,
       {"K", "E3", "X"},
       {"1|{'uid': 7, 'n': 8, 's': 80, 's2': 70, 'c': 2}|{'uid': 7, 'n': 8, 't': 15}",
        "2|{'uid': 9, 'n': NULL, 's': NULL, 's2': 90, 'c': 0}|{'uid': 9, 'n': NULL, 't': NULL}"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_serving_in_duckdb(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// The inner query has names of its own (BASE for the base row, UNNESTED_DATA_ID for an element):
// a request's input of such a name, the base itself or another outer key, is the request's, and
// the ON form reads its rows. Rows of both emitters at every level, and BigQuery's where its
// grouping compiles (a ROW key is not grouped there).
TEST_F(ExtendOnRequests, AnInputNamedLikeTheInnerQuerysOwnNamesIsTheRequests) {
  const std::string nested =
      " NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)]);";
  const std::string purchase =
      "user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase), ";
  const ts::RequestRowsCase row_input = {
      "WITH order_id := INPUT(BIGINT), base := INPUT(ROW<uid BIGINT, oid BIGINT>), " + purchase +
          "ext := EXTEND(base WITH SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] = user_id) "
          "SELECT order_id, ext FOR (order_id, base) := BIND_VALUES(ARRAY[ROW(1, ROW(7 AS uid, 1 "
          "AS oid)), ROW(2, ROW(8 AS uid, 2 AS oid)), ROW(3, ROW(NULL::BIGINT AS uid, 3 AS oid)), "
          "ROW(4, NULL::ROW<uid BIGINT, oid BIGINT>)]), " +
          nested,
      {"ORDER_ID", "EXT"},
      {"1|{'uid': 7, 'oid': 1, 't': 15, 'n': 2}", "2|{'uid': 8, 'oid': 2, 't': 1, 'n': 1}",
       "3|{'uid': NULL, 'oid': 3, 't': NULL, 'n': 0}", "4|NULL"}};
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH base := INPUT(BIGINT), b := ROW(base AS uid), " + purchase +
           "ext := EXTEND(b WITH SUM(amount) AS t ON BASE[uid] = user_id) SELECT base, ext "
           "FOR base := BIND_VALUES(ARRAY[7, 8, NULL::BIGINT]), " +
           nested,
       {"BASE", "EXT"},
       {"7|{'uid': 7, 't': 15}", "8|{'uid': 8, 't': 1}", "NULL|{'uid': NULL, 't': NULL}"}},
      {"WITH order_id := INPUT(BIGINT), base := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>), " +
           purchase +
           "ext := EXTEND(base WITH SUM(amount) AS t ON BASE[uid] = user_id) "
           "SELECT order_id, ext FOR (order_id, base) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(7 AS "
           "uid, 1 AS qty), ROW(NULL::BIGINT AS uid, 3 AS qty), ROW(8 AS uid, 2 AS qty)]), "
           "ROW(2, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>)]), " +
           nested,
       {"ORDER_ID", "EXT"},
       {"1|[{'uid': 7, 'qty': 1, 't': 15}, {'uid': NULL, 'qty': 3, 't': NULL}, {'uid': 8, 'qty': "
        "2, 't': 1}]",
        "2|[]"}},
      {"WITH unnested_data_id := INPUT(BIGINT), unnested := INPUT(BIGINT), "
       "b := ROW(unnested_data_id AS uid, unnested AS u), " +
           purchase +
           "ext := EXTEND(b WITH SUM(amount) AS t ON BASE[uid] = user_id) "
           "SELECT unnested_data_id, ext FOR (unnested_data_id, unnested) := "
           "BIND_VALUES(ARRAY[ROW(7, 1), ROW(8, 2), ROW(NULL::BIGINT, 3)]), " +
           nested,
       {"UNNESTED_DATA_ID", "EXT"},
       {"7|{'uid': 7, 'u': 1, 't': 15}", "8|{'uid': 8, 'u': 2, 't': 1}",
        "NULL|{'uid': NULL, 'u': 3, 't': NULL}"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  std::vector<ts::RequestRowsCase> every_level = cases;
  every_level.push_back(row_input);
  ts::expect_rows_at_every_level(every_level);
}

// A base row input whose field names an entity (a user's row) keeps it in the inner query, which
// defines that entity as the request does. A row bound twice counts its orders once per row, a
// NULL limit matches nothing and a NULL row stays NULL; rows of both emitters at every level, and
// BigQuery's.
TEST_F(ExtendOnRequests, ABaseRowWithAFieldOfAnEntity) {
  const std::string query = R"(
WITH
    users := ENTITY(),
    usr := INPUT(ROW<id BIGINT#USERS, lim BIGINT>),
    o := INPUT(BIGINT#ORDERS),
    ext := EXTEND(usr WITH COUNT(o) AS n ON UNSAFE_CAST(o AS BIGINT) > BASE[lim])
SELECT
    id := usr[id],
    n := ext[n],
    n1 := ext[n] + 1
FOR
    usr := BIND_VALUES(ARRAY[ROW(1 AS id, 0 AS lim), ROW(2 AS id, 10 AS lim),
        ROW(2 AS id, 10 AS lim), ROW(3 AS id, NULL::BIGINT AS lim),
        NULL::ROW<id BIGINT, lim BIGINT>]),
    NESTED o := BIND_VALUES(ARRAY[10, 11, 12, 25, NULL::BIGINT])
;)";
  // Orders above 0: four of them; above 10: three.
  const std::vector<ts::RequestRowsCase> cases = {
      {query, {"id", "n", "n1"}, {"1|4|5", "2|3|4", "2|3|4", "3|0|1", "NULL|NULL|NULL"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
}

// An ON form over the result of another: the base row holds the fields the first added, whose
// types carry the entity of the rows they aggregate, and the second form reads them as BASE
// fields. ROW over ROW and ARRAY(ROW) over ARRAY(ROW), NULL keys, a NULL element and an empty
// array kept; rows of both emitters at every level, and BigQuery's.
TEST_F(ExtendOnRequests, AnOnFormOverAnotherOnFormsResult) {
  const std::string head = "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), "
                           "items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>), "
                           "user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase), ";
  const std::string second = "WITH COUNT(*) AS n, MAX(amount) AS m ON BASE[uid] = user_id AND "
                             "UNSAFE_CAST(BASE[t] AS BIGINT) > UNSAFE_CAST(amount AS BIGINT))";
  const std::string rows_of =
      " FOR (order_id, buyer, items) := BIND_VALUES(ARRAY[ROW(1, 7, ARRAY[ROW(7 AS uid, 1 AS "
      "qty), ROW(NULL::BIGINT AS uid, 3 AS qty), NULL::ROW<uid BIGINT, qty BIGINT>, ROW(8 AS uid, "
      "2 AS qty)]), ROW(2, 8, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>), ROW(3, NULL::BIGINT, "
      "ARRAY[ROW(9 AS uid, 4 AS qty)])]), NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, "
      "10), ROW(7, 5), ROW(8, 1)]);";
  const std::vector<ts::RequestRowsCase> cases = {
      {head +
           "b := ROW(buyer AS uid, order_id AS oid), "
           "e1 := EXTEND(b WITH SUM(amount) AS t ON BASE[uid] = user_id), "
           "e2 := EXTEND(e1 " +
           second + " SELECT order_id, e2" + rows_of,
       {"ORDER_ID", "E2"},
       {"1|{'uid': 7, 'oid': 1, 't': 15, 'n': 2, 'm': 10}",
        "2|{'uid': 8, 'oid': 2, 't': 1, 'n': 0, 'm': NULL}",
        "3|{'uid': NULL, 'oid': 3, 't': NULL, 'n': 0, 'm': NULL}"}},
      {head +
           "e1 := EXTEND(items WITH SUM(amount) AS t ON BASE[uid] = user_id), "
           "e2 := EXTEND(e1 " +
           second + " SELECT order_id, e2" + rows_of,
       {"ORDER_ID", "E2"},
       {"1|[{'uid': 7, 'qty': 1, 't': 15, 'n': 2, 'm': 10}, {'uid': NULL, 'qty': 3, 't': NULL, "
        "'n': 0, 'm': NULL}, NULL, {'uid': 8, 'qty': 2, 't': 1, 'n': 0, 'm': NULL}]",
        "2|[]", "3|[{'uid': 9, 'qty': 4, 't': NULL, 'n': 0, 'm': NULL}]"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_at_every_level(cases);
}

// A base field, or the base row, read outside the aggregates of a WITH text is the outer row's
// one value: each outer row, and each element, keeps one result, and a field read both inside an
// aggregate and outside it means the matching inner rows inside and the base row outside. A key
// without a match, a NULL key and an element no inner row matches give NULL; rows of both emitters
// at every level, BigQuery's and Trino's.
TEST_F(ExtendOnRequests, ABaseFieldBesideAnAggregateIsOneValueOfTheOuterRow) {
  const std::string head = "WITH order_id := INPUT(BIGINT), user_id := INPUT(BIGINT#purchase), "
                           "amount := COALESCE(UNSAFE_CAST(user_id AS BIGINT), 0) + 1, ";
  const std::string with = " WITH MIN(amount) + BASE[oid] AS t, SUM(amount * BASE[oid]) + "
                           "BASE[oid] AS s, COUNT(*) * BASE[oid] - BASE[uid] AS n, "
                           "COUNT(*) + IF(BASE IS NULL, 10, 1) AS w "
                           "ON BASE[uid] = user_id)";
  const std::string nested = ", NESTED user_id := BIND_VALUES(ARRAY[7, 7, 8, NULL::BIGINT]);";
  const std::vector<ts::RequestRowsCase> cases = {
      {head +
           "buyer := IF(order_id = 4, NULL::BIGINT, order_id + 6), "
           "base := ROW(buyer AS uid, order_id AS oid) "
           "SELECT order_id, ex := EXTEND(base" +
           with + " FOR order_id := BIND_VALUES(ARRAY[1, 2, 3, 4])" + nested,
       {"ORDER_ID", "EX"},
       {"1|{'uid': 7, 'oid': 1, 't': 9, 's': 17, 'n': -5, 'w': 3}",
        "2|{'uid': 8, 'oid': 2, 't': 11, 's': 20, 'n': -6, 'w': 2}",
        "3|{'uid': 9, 'oid': 3, 't': NULL, 's': NULL, 'n': -9, 'w': 1}",
        "4|{'uid': NULL, 'oid': 4, 't': NULL, 's': NULL, 'n': NULL, 'w': 1}"}},
      {head +
           "items := IF(order_id = 1, ARRAY[ROW(7 AS uid, 1 AS oid), ROW(9 AS uid, 3 AS oid), "
           "ROW(8 AS uid, 2 AS oid), ROW(NULL::BIGINT AS uid, 4 AS oid)], "
           "ARRAY[ROW(8 AS uid, 5 AS oid), ROW(8 AS uid, 5 AS oid)]) "
           "SELECT order_id, ex := EXTEND(items" +
           with + " FOR order_id := BIND_VALUES(ARRAY[1, 2])" + nested,
       {"ORDER_ID", "EX"},
       {"1|[{'uid': 7, 'oid': 1, 't': 9, 's': 17, 'n': -5, 'w': 3}, "
        "{'uid': 9, 'oid': 3, 't': NULL, 's': NULL, 'n': -9, 'w': 1}, "
        "{'uid': 8, 'oid': 2, 't': 11, 's': 20, 'n': -6, 'w': 2}, "
        "{'uid': NULL, 'oid': 4, 't': NULL, 's': NULL, 'n': NULL, 'w': 1}]",
        "2|[{'uid': 8, 'oid': 5, 't': 14, 's': 50, 'n': -3, 'w': 2}, "
        "{'uid': 8, 'oid': 5, 't': 14, 's': 50, 'n': -3, 'w': 2}]"}},
      // One ON form over another's result reads the field the first added beside its count.
      {head +
           "base := ROW(order_id + 6 AS uid, order_id AS oid), "
           "e1 := EXTEND(base WITH MIN(amount) + BASE[oid] AS t ON BASE[uid] = user_id), "
           "e2 := EXTEND(e1 WITH COUNT(*) + BASE[t] AS c ON BASE[uid] = user_id) "
           "SELECT order_id, e2 FOR order_id := BIND_VALUES(ARRAY[1, 2, 3])" +
           nested,
       {"ORDER_ID", "E2"},
       {"1|{'uid': 7, 'oid': 1, 't': 9, 'c': 11}", "2|{'uid': 8, 'oid': 2, 't': 11, 'c': 12}",
        "3|{'uid': 9, 'oid': 3, 't': NULL, 'c': NULL}"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// A value of each inner row beside the aggregates has no one value per base row: it is refused
// where the EXTEND stands, on both emitters, over a row and over an array of rows, whether the
// WITH text names the inner feature itself or one reading it. What the outer row holds stays
// readable beside the aggregates.
TEST_F(ExtendOnRequests, AnInnerValueBesideTheAggregatesIsRefused) {
  const std::string head = "WITH order_id := INPUT(BIGINT), user_id := INPUT(BIGINT#purchase), "
                           "amount := COALESCE(UNSAFE_CAST(user_id AS BIGINT), 0) + 1, "
                           "twice := amount * 2, ";
  const std::string row = head +
                          "buyer := IF(order_id = 4, NULL::BIGINT, order_id + 6), "
                          "base := ROW(buyer AS uid, order_id AS oid)\n"
                          "SELECT order_id, ext := EXTEND(base WITH %WITH% ON BASE[uid] = user_id)"
                          " FOR order_id := BIND_VALUES(ARRAY[1, 2, 3, 4]), ";
  const std::string array = head +
                            "items := ARRAY[ROW(7 AS uid, 1 AS oid), ROW(8 AS uid, 2 AS oid)]\n"
                            "SELECT order_id, ext := EXTEND(items WITH %WITH% ON BASE[uid] = "
                            "user_id) FOR order_id := BIND_VALUES(ARRAY[1, 2]), ";
  const std::string nested = "NESTED user_id := BIND_VALUES(ARRAY[7, 7, 8, NULL::BIGINT]);";
  auto with = [&](std::string query, const std::string& text) {
    return query.replace(query.find("%WITH%"), 6, text) + nested;
  };
  // The error stands at the WITH text that reads the inner value, the text the user must change.
  struct Case {
    std::string with;
    const char* message;
    const char* at;
  };
  const Case cases[] = {
      {"MIN(amount) + amount AS t",
       "EXTEND() WITH expressions used with ON must aggregate the values of the inner rows "
       "because one base row may match multiple inner rows; field T reads AMOUNT outside its "
       "aggregates when defining feature EXT. Put it inside an aggregate such as MAX(), MIN(), "
       "COUNT(), or ARRAY_AGG().",
       "MIN(amount) + amount AS t"},
      {"COUNT(*) AS n, IF(user_id IS NULL, twice, MAX(amount) + BASE[oid]) AS t",
       "field T reads USER_ID, TWICE outside its aggregates when defining feature EXT. Put them "
       "inside",
       "IF(user_id IS NULL"},
      {"COUNT(*) AS n,\n    t := MIN(amount) + amount", "field T reads AMOUNT outside",
       "MIN(amount) + amount"},
  };
  for (const std::string& query : {row, array})
    for (const Case& c : cases) {
      const std::string text = with(query, c.with);
      SCOPED_TRACE(text);
      ts::expect_refused_where_written(text, c.at, "EXTEND-ON-INNER-VALUE-OUTSIDE-AGGREGATE",
                                       c.message);
    }

  const std::vector<ts::RequestRowsCase> kept = {
      {with(row, "MIN(amount) + order_id AS t, MAX(twice + BASE[oid]) * BASE[oid] AS m"),
       {"ORDER_ID", "EXT"},
       {"1|{'uid': 7, 'oid': 1, 't': 9, 'm': 17}", "2|{'uid': 8, 'oid': 2, 't': 11, 'm': 40}",
        "3|{'uid': 9, 'oid': 3, 't': NULL, 'm': NULL}",
        "4|{'uid': NULL, 'oid': 4, 't': NULL, 'm': NULL}"}},
  };
  ts::expect_rows_at_every_level(kept);
  ts::expect_rows_on_duckdb_and_bigquery(kept);
}

TEST_F(ExtendOnRequests, OtherDialectsReadBack) {
  struct Case {
    LanguageEnum language;
    const char* dialect;
  };
  for (const Case c : {Case{LanguageEnum::TRINO, "trino"}, Case{LanguageEnum::BIGQUERY, "bigquery"},
                       Case{LanguageEnum::DATAFUSION, "datafusion"}})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const char* query : {kRowOn, kArrayOn}) {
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

// The line of the EXTEND feature in `query`, leading blank lines counted.
std::int32_t extend_line(const std::string& query) {
  return static_cast<std::int32_t>(
      1 + std::count(query.begin(),
                     query.begin() + static_cast<std::ptrdiff_t>(query.find("ext :=")), '\n'));
}

// An error of a WITH text or of the ON condition stands at that text, the one to change, whether
// the checks of the call or the inner query's compilation find it; an error of the whole call
// stands at the EXTEND.
TEST_F(ExtendOnRequests, TheOnFormsErrorsCarryTheirMessageLocationAndFeature) {
  struct Case {
    const char* name;
    std::string query;
    const char* code;
    const char* message;
    const char* at = "EXTEND("; // the text the error stands at, the first after "ext :="
  };
  auto with_on = [](const std::string& with_and_on) {
    return std::string(kRowOn).replace(std::string(kRowOn).find("SUM(amount) AS t"),
                                       std::string("SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] "
                                                   "= user_id")
                                           .size(),
                                       with_and_on);
  };
  // EXT counts, for each order, the purchases of its buyer over E1, an ON form of its own.
  auto chained = [](const std::string& key) {
    std::string query = kRowOn;
    const std::string one =
        "ext := EXTEND(base WITH SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] = user_id)";
    return query.replace(query.find(one), one.size(),
                         "e1 := EXTEND(base WITH SUM(amount) AS t ON BASE[uid] = user_id),\n    "
                         "ext := EXTEND(e1 WITH COUNT(*) AS n ON " +
                             key + " = user_id)");
  };
  EXPECT_EQ(rows(chained("BASE[uid]"), "q.ORDER_ID, q.EXT.t, q.EXT.n"),
            (Rows{"1|15|2", "2|1|1", "3|NULL|0", "4|15|2"}));
  auto replaced = [](std::string text, const std::string& part, const std::string& by) {
    return text.replace(text.find(part), part.size(), by);
  };
  const Case cases[] = {
      {"bare base field", with_on("COUNT(*) AS n ON uid = user_id"), "EXTEND-ON-BARE-BASE-FIELD",
       "Base row field UID must use BASE[UID] inside EXTEND() WITH or ON when defining feature "
       "EXT.",
       "uid = user_id"},
      {"two bare base fields", with_on("COUNT(*) AS n ON uid = user_id AND oid > 0"),
       "EXTEND-ON-BARE-BASE-FIELD",
       "Base row fields OID, UID must use BASE[OID], BASE[UID] inside EXTEND() WITH or ON",
       "uid = user_id AND"},
      {"a bare base field in the condition of a chained call",
       replaced(with_on("COUNT(*) AS n ON BASE[uid] = user_id AND oid > 0"), "EXTEND(base WITH",
                "base.EXTEND("),
       "EXTEND-ON-BARE-BASE-FIELD",
       "Base row field OID must use BASE[OID] inside EXTEND() WITH or ON when defining feature "
       "EXT.",
       "BASE[uid] = user_id AND"},
      {"unknown BASE field", with_on("COUNT(*) AS n ON BASE[nope] = user_id"),
       "EXTEND-ON-BASE-FIELD-NOT-FOUND",
       "BASE[...] must name an existing field of the EXTEND() base row; got NOPE when defining "
       "feature EXT. Use one of: UID, OID.",
       "BASE[nope] = user_id"},
      {"no aggregate", with_on("amount AS t ON BASE[uid] = user_id"),
       "EXTEND-ON-REQUIRES-AGGREGATION",
       "EXTEND() WITH expressions used with ON must aggregate because one base row may match "
       "multiple inner rows; field T is not aggregate when defining feature EXT. Use an "
       "aggregate such as MAX(), MAX_BY(), COUNT(), or ARRAY_AGG().",
       "amount AS t"},
      {"entity families", with_on("COUNT(*) AS n ON BASE[uid] = user_id AND buyer = user_id"),
       "EXTEND-ON-ENTITY-FAMILY-MISMATCH",
       "EXTEND() ON cannot compare entity family 'CUSTOMER' to 'PURCHASE' with = when defining "
       "feature EXT; compare keys from the same entity family or remove the incorrect entity "
       "annotation.",
       "BASE[uid] = user_id AND buyer"},
      // A row holds each name once: the engines would refuse the struct when the query runs.
      {"an added name of the base row", with_on("COUNT(*) AS Uid ON BASE[uid] = user_id"),
       "EXTEND-DUPLICATE-FIELD",
       "EXTEND() cannot add field 'UID' because that name already exists on the base row when "
       "defining feature EXT."},
      {"an added name twice", with_on("COUNT(*) AS n, MAX(amount) AS N ON BASE[uid] = user_id"),
       "EXTEND-DUPLICATE-FIELD", "EXTEND() cannot add field 'N' because"},
      // An error the inner query finds in the user's texts is told by its own code, where they
      // wrote what it reads.
      {"a name nothing defines", with_on("SUM(amount) + nothere AS t ON BASE[uid] = user_id"),
       "REGISTRY-FEATURE-MISSING",
       "Feature 'NOTHERE' is not defined in this query and was not found in the registry",
       "nothere AS t"},
      {"an annotated input in arithmetic of the condition",
       with_on("COUNT(*) AS n ON BASE[uid] < user_id + 1"), "ANNOTATIONS-NOT-ALLOWED",
       "Function ADD() does not support entity annotations in its parameter 'expr1' when "
       "defining unnamed feature defined with USER_ID + 1. Check your usage of this function or "
       "remove the annotation with UNSAFE_CAST() (inside EXTEND() WITH or ON when defining "
       "feature EXT).",
       "user_id + 1"},
      {"a condition that is not BOOLEAN",
       with_on("COUNT(*) AS n ON UNSAFE_CAST(user_id AS BIGINT) + BASE[uid]"),
       "EXTEND-ON-NOT-BOOLEAN",
       "EXTEND() ON requires a BOOLEAN expression; the predicate is not BOOLEAN when defining "
       "feature EXT. Add a comparison such as =, <, <=, >, or >=.",
       "UNSAFE_CAST(user_id AS BIGINT) + BASE[uid]"},
      {"an annotated input in arithmetic of a WITH text",
       with_on("SUM(amount * 2) AS t ON BASE[uid] = user_id"), "ANNOTATIONS-NOT-ALLOWED",
       "(inside EXTEND() WITH or ON when defining feature EXT).", "amount * 2"},
      // A base that is an ON form itself is read through BASE[...], not by its name.
      {"an ON base read by its name", chained("E1[uid]"), "EXTEND-ON-BASE-BY-NAME",
       "EXTEND() WITH or ON reads its base feature E1 by name; read the base row's fields as "
       "BASE[field] when defining feature EXT.",
       "E1[uid] = user_id"},
      {"a bare base field in a WITH text",
       with_on("SUM(amount) AS t,\n        MAX(oid) AS m ON BASE[uid] = user_id"),
       "EXTEND-ON-BARE-BASE-FIELD",
       "Base row field OID must use BASE[OID] inside EXTEND() WITH or ON when defining feature "
       "EXT.",
       "MAX(oid)"},
      {"an unknown BASE field in a WITH text",
       with_on("SUM(amount) AS t, MAX(BASE[nope]) AS m ON BASE[uid] = user_id"),
       "EXTEND-ON-BASE-FIELD-NOT-FOUND", "got NOPE when defining feature EXT.", "MAX(BASE[nope])"},
      {"no aggregate in a WITH text of its own line",
       with_on("SUM(amount) AS t,\n        a := amount ON BASE[uid] = user_id"),
       "EXTEND-ON-REQUIRES-AGGREGATION", "field A is not aggregate when defining feature EXT.",
       "amount ON"},
      {"two WITH texts without an aggregate",
       with_on("SUM(amount) AS t, amount AS a, amount + 1 AS b ON BASE[uid] = user_id"),
       "EXTEND-ON-REQUIRES-AGGREGATION", "fields A, B are not aggregate", "amount AS a"},
      {"an ON base read by its name in a WITH text",
       replaced(chained("BASE[uid]"), "COUNT(*) AS n ON", "COUNT(*) AS n, MAX(E1[uid]) AS m ON"),
       "EXTEND-ON-BASE-BY-NAME",
       "EXTEND() WITH or ON reads its base feature E1 by name; read the base row's fields as "
       "BASE[field] when defining feature EXT.",
       "MAX(E1[uid])"},
      {"no outer key", R"(
WITH user_id := INPUT(BIGINT), base := ROW(7 AS uid)
SELECT ext := EXTEND(base WITH COUNT(*) AS n ON BASE[uid] = user_id)
FOR NESTED user_id := BIND_VALUES(ARRAY[7, 8]);)",
       "EXTEND-ON-NO-OUTER-KEY",
       "EXTEND() ON with a ROW base requires an outer grain key reachable from the ON "
       "fields/condition when defining feature EXT; none was found."},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.code) == "EXTEND-ON-ENTITY-FAMILY-MISMATCH")
      c.query.replace(c.query.find("buyer := INPUT(BIGINT)"), 22,
                      "buyer := INPUT(BIGINT#customer.id)");
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      try {
        ts::compile_request(c.query, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles: " << c.query;
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code) << e.message;
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
        if (std::string_view(c.code) == "EXTEND-ON-NO-OUTER-KEY")
          continue; // an error of the stage, not of the validations
        ASSERT_TRUE(e.location) << e.code;
        ASSERT_FALSE(e.location->empty());
        const std::size_t at = c.query.find(c.at, c.query.find("ext :="));
        ASSERT_NE(at, std::string::npos) << c.at;
        EXPECT_EQ(e.location->front().line,
                  1 + std::count(c.query.begin(), c.query.begin() + at, '\n'));
        EXPECT_EQ(e.location->front().column, at - (c.query.rfind('\n', at) + 1));
        EXPECT_EQ(e.extensions.as_dict().get(value::Value("feature_name")).str(), "EXT");
      }
  }
}

// The inner query copies the user's WITH and ON texts among text of its own (the match condition
// given to every aggregate, parentheses around the aggregates of an expression, a FILTER of the
// user's own joined to the condition); an error its compilation finds in a copy stands where the
// user wrote it, on a later line of a text written over several, in a text of a second EXTEND, for
// a ROW or an ARRAY(ROW) base, and on a parenthesis of the engine's at the text it opens; an error
// of a feature of the request that a text reads stands where that feature is defined.
TEST_F(ExtendOnRequests, AnErrorTheInnerQueryFindsStandsWhereTheTextIsWritten) {
  const auto with_on = [](std::string query, const std::string& with_and_on) {
    const std::string one = "SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] = user_id";
    return query.replace(query.find(one), one.size(), with_and_on);
  };
  struct Case {
    std::string query;
    const char* code;
    const char* at; // the text the error stands at, written once
  };
  std::string second = kRowOn;
  second.replace(second.find("    ext := "), 0,
                 "    e0 := EXTEND(base WITH MAX(amount) AS m ON BASE[oid] = user_id),\n");
  std::string reading_bad = kRowOn;
  reading_bad.replace(reading_bad.find("\nSELECT"), 0,
                      ",\n    bad := UNSAFE_CAST(amount AS BIGINT) + 'x'");
  const Case cases[] = {
      {with_on(kRowOn, "COUNT(*) AS n ON BASE[uid] = user_id\n        AND amount > 'x' + 1"),
       "FUNCTION-SIGNATURE-UNKNOWN_2", "'x' + 1"},
      {with_on(kRowOn, "COUNT(*) AS n ON BASE[uid] = user_id\n        AND   amount > nothere"),
       "REGISTRY-FEATURE-MISSING", "nothere"},
      {with_on(kRowOn, "COUNT(*) AS n,\n        SUM(amount || 'a') AS s ON BASE[uid] = user_id"),
       "OPERATOR-CONCAT-INFIX-VARCHAR-REQUIRED", "amount || 'a'"},
      {with_on(kRowOn, "COUNT(*) AS n, MAX(amount) FILTER (WHERE amount > 'q' * 2) + 1 AS s ON "
                       "BASE[uid] = user_id"),
       "FUNCTION-SIGNATURE-UNKNOWN_2", "'q' * 2"},
      // The sum of an aggregate and a base field is the engine's parenthesis first.
      {with_on(kRowOn, "MAX(amount) + BASE[uid] AS s ON BASE[uid] = user_id"),
       "ANNOTATIONS-NOT-ALLOWED", "MAX(amount) + BASE"},
      {with_on(kArrayOn, "COUNT(*) AS n ON BASE[uid] = user_id AND UPPER(amount) = 'A'"),
       "ANNOTATIONS-NOT-ALLOWED", "UPPER(amount)"},
      {with_on(kArrayOn, "SUM(BASE[qty] * amount) AS s ON BASE[uid] = user_id"),
       "ANNOTATIONS-NOT-ALLOWED", "BASE[qty] * amount"},
      {with_on(second, "SUM(amount) AS t ON BASE[uid] = user_id + 1"), "ANNOTATIONS-NOT-ALLOWED",
       "user_id + 1"},
      // A feature of the request the condition reads is wrong where it is defined.
      {with_on(reading_bad, "COUNT(*) AS n ON BASE[uid] = user_id AND bad > 1"),
       "FUNCTION-SIGNATURE-UNKNOWN_2", "UNSAFE_CAST(amount AS BIGINT) + 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ts::expect_refused_where_written(c.query, c.at, c.code,
                                     "inside EXTEND() WITH or ON when defining feature EXT).");
  }
}

// A name the WITH or ON text reads that nothing defines offers the request's features, not the
// inner query's own names (its flag, its aggregates, its keys), nor the EXTEND feature itself:
// over a row base and over an array base, read in the condition or in an aggregate.
TEST_F(ExtendOnRequests, AMissingNameOffersOnlyTheRequestsFeatures) {
  const auto with_on = [](std::string query, const std::string& with_and_on) {
    const std::string one = "SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] = user_id";
    return query.replace(query.find(one), one.size(), with_and_on);
  };
  struct Case {
    std::string query;
    const char* at;
    const char* message;
  };
  const Case cases[] = {
      {with_on(kRowOn, "SUM(amount) AS t ON BASE[uid] = user_idd"), "user_idd",
       "Feature 'USER_IDD' is not defined in this query and was not found in the registry; "
       "available local features: ORDER_ID, BUYER, BASE, USER_ID, AMOUNT (read inside EXTEND() "
       "WITH or ON when defining feature EXT)."},
      {with_on(kArrayOn, "SUM(amount) + amountt AS t ON BASE[uid] = user_id"), "amountt",
       "Feature 'AMOUNTT' is not defined in this query and was not found in the registry; "
       "available local features: ORDER_ID, ITEMS, USER_ID, AMOUNT (read inside EXTEND() WITH or "
       "ON when defining feature EXT)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ts::expect_refused_where_written(c.query, c.at, "REGISTRY-FEATURE-MISSING", c.message);
  }
}

// A name read inside an aggregate of a WITH text, or inside its FILTER, that nothing defines stands
// where it is written, not at the aggregate, nor at a place of the request that the inner query's
// own line and column happen to name; over a row base and over an array base.
TEST_F(ExtendOnRequests, AMissingNameInsideAnAggregateStandsAtTheName) {
  const auto with_on = [](std::string query, const std::string& with_and_on) {
    const std::string one = "SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] = user_id";
    return query.replace(query.find(one), one.size(), with_and_on);
  };
  struct Case {
    std::string query;
    const char* at;
  };
  const Case cases[] = {
      {with_on(kRowOn, "SUM(nosuch) AS t ON BASE[uid] = user_id"), "nosuch"},
      {with_on(kRowOn, "SUM(amount) AS t, MAX(nosuch) AS m ON BASE[uid] = user_id"), "nosuch"},
      {with_on(kRowOn, "COUNT(*) AS n, SUM(amount) FILTER (WHERE nosuch > 1) AS m ON BASE[uid] = "
                       "user_id"),
       "nosuch"},
      // The same letters in a literal before it are text, not the name.
      {with_on(kRowOn, "MAX(IF('nosuch' = 'a', amount, \"NOSUCH\")) AS m ON BASE[uid] = user_id"),
       "\"NOSUCH\""},
      {with_on(kArrayOn, "COUNT(*) AS n,\n        MAX(Nosuch) AS m ON BASE[uid] = user_id"),
       "Nosuch"},
      {with_on(kArrayOn, "COUNT(*) FILTER (WHERE nosuch) AS n ON BASE[uid] = user_id"), "nosuch"},
      // Nor are they in a comment.
      {with_on(kRowOn, "MAX(IF(TRUE, /* nosuch */ amount, nosuch)) AS m ON BASE[uid] = user_id"),
       "nosuch)"},
      {with_on(kArrayOn, "COUNT(*) AS n, MAX(amount -- nosuch below\n        + nosuch) AS m ON "
                         "BASE[uid] = user_id"),
       "nosuch)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ts::expect_refused_where_written(c.query, c.at, "REGISTRY-FEATURE-MISSING",
                                     "Feature 'NOSUCH' is not defined in this query");
  }
}

// An aggregate the dialect refuses, met while the inner query compiles, is refused at the EXTEND
// the user wrote and names it, on both emitters, whatever the added field is called.
TEST_F(ExtendOnRequests, ADialectsRefusalInsideTheOnFormStandsAtTheExtend) {
  const std::string query = R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),
    user_id := INPUT(BIGINT#purchase),
    amount := INPUT(BIGINT#purchase)
SELECT
    order_id,
    ext := EXTEND(base WITH STRING_AGG(UNSAFE_CAST(amount AS VARCHAR), ',') AS %AS% ON BASE[uid] = user_id)
FOR
    (order_id, buyer) := BIND_COLUMNS(order_id, buyer FROM SQL(SELECT 1 AS order_id, 7 AS buyer)),
    NESTED (user_id, amount) := BIND_COLUMNS(user_id, amount FROM SQL(SELECT 7 AS user_id, 2 AS amount))
;)";
  for (const char* as : {"s", "\"s s\""})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      std::string text = query;
      text.replace(text.find("%AS%"), 4, as);
      SCOPED_TRACE(std::string(as) + (emitter == SqlEmitter::JINJA ? " template" : " tree"));
      try {
        ts::compile_request(text, LanguageEnum::BIGQUERY, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "STRING-AGG-NOT-SUPPORTED-DIALECT");
        EXPECT_EQ(e.message, "STRING_AGG() is only available on DuckDB, Trino, and DataFusion; got "
                             "BIGQUERY when defining feature EXT.");
        ASSERT_TRUE(e.location);
        ASSERT_FALSE(e.location->empty());
        EXPECT_EQ(e.location->front().line, extend_line(text));
        EXPECT_EQ(e.extensions.as_dict().get(value::Value("feature_name")).str(), "EXT");
      }
    }
}

// A request of its own whose EXTEND depth is set to `depth` before it runs.
value::Value run_at_depth(const std::string& query, std::int64_t depth) {
  orchestrator::QueryRequest request;
  request.query = query;
  request.language = LanguageEnum::DUCKDB;
  request.emitter = SqlEmitter::JINJA;
  request.reference = "default";
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"examples", "examples"}));
  shared::cv_extend_on_compile_depth.assign(depth);
  return orchestrator::query_tv_helper(request);
}

// The WITH and ON texts reaching another EXTEND ... ON (its result, or a feature computed from it)
// are refused at that other EXTEND, with the form that works: extending its result, whose rows
// the same aggregate then gives.
TEST_F(ExtendOnRequests, TextsReadingAnotherOnFormAreToldToExtendItsResult) {
  const std::string head = R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),
    items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    user_id := INPUT(BIGINT#purchase),
    ext1 := EXTEND(base WITH COUNT(*) AS c ON BASE[uid] = user_id),
    c1 := ext1[c] + 0
SELECT
    order_id,
)";
  const std::string rows_of = R"(
FOR
    (order_id, buyer, items) := BIND_VALUES(ARRAY[ROW(1, 7, ARRAY[ROW(7 AS uid, 1 AS qty)]),
        ROW(2, 9, ARRAY[ROW(8 AS uid, 2 AS qty)]), ROW(3, NULL::BIGINT, ARRAY[ROW(NULL::BIGINT AS uid, 3 AS qty)])]),
    NESTED user_id := BIND_VALUES(ARRAY[7, 8, 7, NULL::BIGINT])
;)";
  const std::string at = "EXTEND(base WITH COUNT(*) AS c";
  const std::string through_c1 = "feature C1, computed from feature EXT1. Extend that result "
                                 "instead (EXTEND(EXT1 WITH ... ON ...)) and read its fields as "
                                 "BASE[...].";
  struct Case {
    const char* name;
    std::string extend;
    std::string read;
  };
  const Case cases[] = {
      {"an aggregate of a feature computed from it",
       "ext := EXTEND(base WITH MAX(c1) AS n ON BASE[uid] = user_id)", through_c1},
      {"its result itself", "ext := EXTEND(base WITH MAX(ext1[c]) AS n ON BASE[uid] = user_id)",
       "feature EXT1 itself."},
      {"the condition", "ext := EXTEND(base WITH COUNT(*) AS n ON BASE[uid] = user_id AND c1 > 0)",
       through_c1},
      {"an ARRAY(ROW) base", "ext := EXTEND(items WITH MAX(c1) AS n ON BASE[uid] = user_id)",
       through_c1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::expect_refused_where_written(head + "    " + c.extend + rows_of, at,
                                     "EXTEND-ON-RECURSIVE-COMPILE",
                                     "EXTEND() ON WITH and ON texts cannot read the result of "
                                     "another EXTEND() ON when defining feature EXT; they read " +
                                         c.read);
  }
  // The form offered: order 1's buyer has two purchases, order 2's none, order 3's key is NULL.
  const std::vector<ts::RequestRowsCase> offered = {
      {head +
           "    ext := EXTEND(ext1 WITH MAX(BASE[c]) AS n, COUNT(*) AS m ON BASE[uid] = "
           "user_id)" +
           rows_of,
       {"ORDER_ID", "EXT"},
       {"1|{'uid': 7, 'oid': 1, 'c': 2, 'n': 2, 'm': 2}",
        "2|{'uid': 9, 'oid': 2, 'c': 0, 'n': NULL, 'm': 0}",
        "3|{'uid': NULL, 'oid': 3, 'c': 0, 'n': NULL, 'm': 0}"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(offered);
  ts::expect_rows_at_every_level(offered);
}

TEST_F(ExtendOnRequests, AnInnerCompilationNeverRunsInsideAnother) {
  // At depth 1 even the first inner compilation is refused; the depth is left as it was.
  {
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    try {
      run_at_depth(kRowOn, 1);
      ADD_FAILURE() << "compiles";
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code, "EXTEND-ON-RECURSIVE-COMPILE");
      EXPECT_EQ(e.message, "EXTEND() ON inner compilation must not recurse when defining "
                           "feature EXT.");
    }
    EXPECT_EQ(shared::cv_extend_on_compile_depth.get(), 1);
  }
  // After an inner request that fails the depth is back to 0 and the next request compiles.
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  std::string failing = kRowOn;
  failing.replace(failing.find("ON BASE[uid] = user_id"), 22, "ON BASE[uid] = no_such_feature");
  EXPECT_ANY_THROW(run_at_depth(failing, 0));
  EXPECT_EQ(shared::cv_extend_on_compile_depth.get(), 0);
  EXPECT_NO_THROW(run_at_depth(kRowOn, 0));
}

// A bare name that is a base field and a feature too means the feature: the request compiles with
// a warning that names the BASE[...] form.
TEST_F(ExtendOnRequests, ABareBaseFieldThatIsAlsoAFeatureOnlyWarns) {
  std::string query = kArrayOn;
  query.replace(query.find("ON BASE[uid] = user_id"), 22, "ON uid = user_id");
  query.replace(query.find("    amount := INPUT(BIGINT#purchase)"), 36,
                "    amount := INPUT(BIGINT#purchase),\n    uid := 7");
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  ASSERT_NO_THROW(run_at_depth(query, 0));
  const value::Value data = shared::get_output_data();
  const value::Value warnings =
      data.as_dict().get(value::Value("default")).as_dict().get(value::Value("warnings"));
  ASSERT_TRUE(warnings.is_list());
  std::vector<std::string> messages;
  for (const auto& w : warnings.items())
    if (w.as_dict().get(value::Value("code")).str() == "EXTEND-ON-BASE-FIELD-SHADOWED") {
      messages.push_back(w.as_dict().get(value::Value("message")).str());
      EXPECT_EQ(w.as_dict().get(value::Value("feature")).str(), "EXT");
    }
  ASSERT_FALSE(messages.empty());
  // The request's answer adds how to acknowledge the warning.
  EXPECT_TRUE(messages[0].starts_with(
      "Bare identifier UID resolves to an outer feature, not the current base row; use BASE[UID] "
      "for the base field when defining feature EXT."))
      << messages[0];
}

// A compilation handed the layout of an enclosing one writes the stage as inline CTE text, its
// inner query reading the element rows by their inline name; once the layout names the other
// stages it gives the rows of the root compilation.
TEST_F(ExtendOnRequests, NestedCompilationsWriteTheStageInline) {
  constexpr const char* query = R"(
WITH user_id := INPUT(BIGINT),
    base := ARRAY[ROW(7 AS uid, 'a' AS name), ROW(9 AS uid, 'b' AS name)]
SELECT ext := EXTEND(base WITH COUNT(*) AS n ON BASE[uid] = user_id)
FOR NESTED user_id := BIND_VALUES(ARRAY[7, 7, 8]);)";
  std::vector<std::string> answers;
  for (const bool handed : {false, true}) {
    SCOPED_TRACE(handed ? "handed a layout" : "own layout");
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    shared::cv_user_context.assign(
        std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"examples", "examples"}));
    auto parsed = parser::parse_actions(query, {});
    ASSERT_FALSE(parsed.is_failure());
    parser::AntlrActions actions = parsed.unwrap();
    auto lf =
        get_feature_details_from_antlr_actions(actions, value::Value::dict(), true).local_features;
    lf->set_compilation_target(LanguageEnum::DUCKDB, SqlEmitter::JINJA);
    shared::set_output_data_stack("extend_on_test");
    compute_local_features_with_inferred_attributes(lf->keys(), *lf, true);
    datamodel::QueryAttributesFields fields;
    fields.select = datamodel::Expression::IdentifierList({"EXT"});
    auto layout = std::make_shared<CteLayout>();
    const FetchSqlQueryOutput out =
        fetch_sql_query({.query_attributes = std::make_shared<datamodel::QueryAttributes>(fields),
                         .local_features_specific = lf,
                         .language = LanguageEnum::DUCKDB,
                         .reference = "extend_on_test",
                         .cte_layout = handed ? value::Value(layout) : value::Value()});
    const std::string sql = handed ? layout->replace_placeholders(out.query) : out.query;
    if (handed) {
      EXPECT_NE(out.query.find("_unnested_data AS ("), std::string::npos) << out.query;
    }
    const auto got = ts::duckdb_rows("SELECT CAST(q.EXT AS VARCHAR) FROM (" + sql + ") AS q");
    ASSERT_EQ(got.size(), 1u) << sql;
    answers.push_back(got[0]);
  }
  EXPECT_EQ(answers[0], "[{'uid': 7, 'name': a, 'n': 2}, {'uid': 9, 'name': b, 'n': 0}]");
  EXPECT_EQ(answers[1], answers[0]);
}

// Requests on several threads, each with its own data: each gets its own rows.
TEST_F(ExtendOnRequests, ConcurrentRequestsGiveTheirOwnResults) {
  constexpr int kThreads = 8;
  std::vector<std::string> queries, sql(kThreads), errors(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    std::string q = kRowOn;
    q.replace(q.find("ROW(7, 10), ROW(7, 5)"), 21,
              "ROW(7, " + std::to_string(100 + i) + "), ROW(7, 5)");
    queries.push_back(q);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      try {
        sql[i] = ts::compile_request(queries[i], LanguageEnum::DUCKDB,
                                     i % 2 ? SqlEmitter::SQLGLOT : SqlEmitter::JINJA);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  for (auto& t : threads)
    t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(errors[i], "");
    EXPECT_EQ(ts::duckdb_rows("SELECT q.ORDER_ID, q.EXT.t FROM (" + sql[i] +
                              ") AS q WHERE q.ORDER_ID = 1"),
              Rows{"1|" + std::to_string(105 + i)});
  }
}

} // namespace
} // namespace tarnvale::translator
