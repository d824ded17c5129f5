// RELATED and RELATED_EXTEND in whole requests: the rows DuckDB computes from the SQL of both
// emitters for lookups, aggregations and ON aggregations (keys without a match keep their rows),
// two fetches through one key merged into one, the other dialects' SQL read back by the SQL
// library, the coded errors of the rewrites and the stage with their locations, and the base
// checks that stop faulty RELATED and grain requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/orchestrator/orchestrator.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/query_sql/related.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"
#include "sqltree/parser.h"
#include "support/googlesql_evaluator.h"
#include "value/unicode.h"
#include "value/value.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = functions::sql::testing_support;
using Rows = std::vector<std::string>;

class RelatedRequests : public ts::CatalogueRequestTest {
protected:
  // The sorted rows of `columns` over the request's SQL; both emitters agree at every optimisation
  // level.
  static Rows rows(const std::string& query, const std::string& columns) {
    return ts::rows_on_both_emitters(query, columns);
  }

  // The same rows from the BigQuery SQL of both emitters on the GoogleSQL evaluator, sorted.
  static void expect_bigquery_rows(const std::string& query, const std::string& columns,
                                   const Rows& expected) {
    std::vector<std::string> texts;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      texts.push_back("SELECT " + columns + " FROM (\n" +
                      ts::compile_request(query, LanguageEnum::BIGQUERY, emitter) + "\n) AS q");
    for (auto answer : testing_support::googlesql::rows_of_each(texts)) {
      std::sort(answer.begin(), answer.end());
      EXPECT_EQ(answer, expected);
    }
  }

  // The sorted rows of both emitters at every level on DuckDB and of BigQuery's SQL are
  // `expected`.
  static void expect_rows_everywhere(const std::string& query, const std::string& columns,
                                     const Rows& expected) {
    EXPECT_EQ(rows(query, columns), expected);
    expect_bigquery_rows(query, columns, expected);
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

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// `text` with every `hole` replaced by `value`.
std::string filled(std::string text, const std::string& hole, const std::string& value) {
  for (std::size_t at = text.find(hole); at != std::string::npos;
       at = text.find(hole, at + value.size()))
    text.replace(at, hole.size(), value);
  return text;
}

// Orders and the customers they name; customer 9 has no row of its own.
constexpr const char* kLookups = R"(
WITH
    customer_id := INPUT(BIGINT),
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    tier := CASE WHEN customer_id > 7 THEN 'gold' ELSE 'basic' END
SELECT
    order_id,
    t := RELATED(tier VIA order_customer),
    t2 := RELATED_EXTEND(tier VIA order_customer)
FOR
    (order_id, order_customer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]),
    NESTED customer_id := BIND_VALUES(ARRAY[7, 8])
;)";

constexpr const char* kAggregations = R"(
WITH
    customer_id := INPUT(BIGINT),
    customer_name := INPUT(VARCHAR),
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    name_max := MAX(customer_name) GROUP BY customer_id
SELECT
    order_id,
    name := RELATED(name_max VIA order_customer),
    ext := RELATED_EXTEND(name_max VIA order_customer)
FOR
    (order_id, order_customer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]),
    NESTED (customer_id, customer_name) := BIND_VALUES(
        ARRAY[ROW(7, 'ann'), ROW(7, 'al'), ROW(8, 'bob')])
;)";

// Two aggregates of the customers fetched through one key, once.
constexpr const char* kBatch = R"(
WITH
    customer_id := INPUT(BIGINT),
    customer_name := INPUT(VARCHAR),
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    name_max := MAX(customer_name) GROUP BY customer_id,
    name_count := COUNT(customer_name) GROUP BY customer_id
SELECT
    order_id,
    name := RELATED(name_max VIA order_customer),
    n := RELATED(name_count VIA order_customer)
FOR
    (order_id, order_customer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]),
    NESTED (customer_id, customer_name) := BIND_VALUES(
        ARRAY[ROW(7, 'ann'), ROW(7, 'al'), ROW(8, 'bob')])
;)";

// Orders counted for every user whose id, times ten, they exceed: a match predicate, not a key.
// User 2 matches no order and still has its row.
constexpr const char* kOnAggregation = R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    pred := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * 10,
    t := RELATED(COUNT(o) ON pred)
SELECT
    t
FOR
    u := BIND_VALUES(ARRAY[0, 1, 2]),
    NESTED o := BIND_VALUES(ARRAY[10, 11, 12])
;)";

TEST_F(RelatedRequests, LookupsComputeTheAddedFeatureForEveryRowsKey) {
  EXPECT_EQ(rows(kLookups, "q.ORDER_ID, q.T, q.T2"),
            (Rows{"1|basic|basic", "2|gold|gold", "3|gold|gold"}));
  // A lookup downstream of another, and the base carried beside the looked-up value.
  EXPECT_EQ(rows(R"(
WITH
    customer_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    doubled := customer_id * 2,
    t := RELATED(doubled VIA order_customer),
    again := t + 1
SELECT
    order_customer,
    t,
    again
FOR
    order_customer := BIND_VALUES(ARRAY[7, 8]),
    NESTED customer_id := BIND_VALUES(ARRAY[7])
;)",
                 "q.ORDER_CUSTOMER, q.T, q.AGAIN"),
            (Rows{"7|14|15", "8|16|17"}));
}

// A RELATED aggregation asked again through VARIANT and MACRO, each twice with other keys (an input
// of the orders, a value computed from one): every order gets the name of the customer each key
// names, a key without a customer, a NULL key and a NULL argument included.
TEST_F(RelatedRequests, VariantsAndMacroCallsOfARelatedLookUpTheirOwnKeys) {
  constexpr const char* query = R"(
WITH
    customer_id := INPUT(BIGINT),
    customer_name := INPUT(VARCHAR),
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    alt_customer := INPUT(BIGINT),
    name_max := MAX(customer_name) GROUP BY customer_id,
    nm := RELATED(name_max VIA order_customer),
    m := MACRO(nm USING order_customer)
SELECT
    order_id,
    nm,
    v1 := VARIANT(nm REPLACING order_customer WITH alt_customer),
    v2 := VARIANT(nm REPLACING order_customer WITH alt_customer + 1),
    m1 := m(alt_customer),
    m2 := m(order_customer - 1)
FOR
    (order_id, order_customer, alt_customer) := BIND_VALUES(ARRAY(ROW(1, 7, 8),
        ROW(2, 8, NULL::BIGINT), ROW(3, NULL::BIGINT, 7), ROW(4, 9, 7))),
    NESTED (customer_id, customer_name) := BIND_VALUES(ARRAY(ROW(7, 'ann'), ROW(7, 'al'),
        ROW(8, 'bob')))
;)";
  expect_rows_everywhere(query, "q.ORDER_ID, q.NM, q.V1, q.V2, q.M1, q.M2",
                         {"1|ann|bob|NULL|bob|NULL", "2|bob|NULL|NULL|NULL|ann",
                          "3|NULL|ann|bob|ann|NULL", "4|NULL|ann|bob|ann|bob"});
}

// Orders reading their customers' values in the shapes requests take: the key selected beside
// what it fetches, two aggregates of one grouping fetched by RELATED and by an EXTEND ... VIA, a
// sum over both results, a customers' column nothing reads, a lookup, RELATED_EXTEND, and VARIANT
// and MACRO calls of them with another key; keys without a customer, NULL keys and NULL
// customers' values give NULL (a lookup computes its value from the key alone, NULL included).
TEST_F(RelatedRequests, OrdersReadTheirCustomersValuesInEveryShape) {
  constexpr const char* head = R"(
WITH
    customer_id := INPUT(BIGINT),
    customer_name := INPUT(VARCHAR),
    region := INPUT(BIGINT),
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    alt_customer := INPUT(BIGINT),
    n := COUNT(*) GROUP BY customer_id,
    rmax := MAX(region) GROUP BY customer_id,
    name_max := MAX(customer_name) GROUP BY customer_id,
    base := ROW(order_customer AS cid))";
  constexpr const char* bindings = R"(
FOR
    (order_id, order_customer, alt_customer) := BIND_VALUES(ARRAY(ROW(1, 7, 8), ROW(2, 8, 9),
        ROW(3, 9, 7), ROW(4, NULL::BIGINT, 7), ROW(5, 7, NULL::BIGINT))),
    NESTED (customer_id, customer_name, region) := BIND_VALUES(ARRAY(ROW(7, 'ann', 1),
        ROW(7, 'al', NULL::BIGINT), ROW(8, NULL::VARCHAR, 5), ROW(NULL::BIGINT, 'zed', 9)))
;)";
  struct Case {
    const char* features;
    const char* columns;
    Rows rows;
  };
  const Case cases[] = {
      {R"(,
    ext := EXTEND(base WITH n AS n, rmax AS r VIA cid BIND TO customer_id),
    nn := RELATED(n VIA order_customer BIND TO customer_id)
SELECT
    order_id,
    order_customer,
    en := ext[n],
    er := ext[r],
    nn,
    both := ext[n] + nn)",
       "q.ORDER_ID, q.ORDER_CUSTOMER, q.EN, q.ER, q.NN, q.BOTH",
       {"1|7|2|1|2|4", "2|8|1|5|1|2", "3|9|NULL|NULL|NULL|NULL", "4|NULL|NULL|NULL|NULL|NULL",
        "5|7|2|1|2|4"}},
      {R"(,
    nx := RELATED_EXTEND(name_max VIA order_customer BIND TO customer_id),
    tier := CASE WHEN customer_id > 7 THEN 'gold' ELSE 'basic' END,
    tl := RELATED(tier VIA order_customer),
    ext := EXTEND(base WITH UPPER(name_max) AS u VIA cid BIND TO customer_id),
    eu := ext[u],
    m := MACRO(eu USING order_customer)
SELECT
    order_id,
    nx,
    vx := VARIANT(nx REPLACING order_customer WITH alt_customer),
    tl,
    vt := VARIANT(tl REPLACING order_customer WITH alt_customer),
    eu,
    me := m(alt_customer))",
       "q.ORDER_ID, q.NX, q.VX, q.TL, q.VT, q.EU, q.ME",
       {"1|ann|NULL|basic|gold|ANN|NULL", "2|NULL|NULL|gold|gold|NULL|NULL",
        "3|NULL|ann|gold|basic|NULL|ANN", "4|NULL|ann|basic|basic|NULL|ANN",
        "5|ann|NULL|basic|basic|ANN|NULL"}},
  };
  for (const auto& c : cases) {
    const std::string query = std::string(head) + c.features + bindings;
    SCOPED_TRACE(query);
    expect_rows_everywhere(query, c.columns, c.rows);
  }
}

// A lookup carries the other selected features through its nested query untouched, a ROW whose
// field names a declared entity among them.
TEST_F(RelatedRequests, ALookupCarriesARowWithEntityFields) {
  EXPECT_EQ(rows(R"(
WITH
    customer := ENTITY(),
    customer_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    info := INPUT(ROW<c BIGINT#customer>),
    doubled := customer_id * 2
SELECT
    info,
    t := RELATED(doubled VIA order_customer)
FOR
    (order_customer, info) := BIND_VALUES(ARRAY[ROW(7, ROW(3 AS c)),
        ROW(NULL::BIGINT, NULL::ROW<c BIGINT>)]),
    NESTED customer_id := BIND_VALUES(ARRAY[7])
;)",
                 "CAST(q.INFO AS VARCHAR), q.T"),
            (Rows{"{'c': 3}|14", "NULL|NULL"}));
}

TEST_F(RelatedRequests, AggregationsJoinBackOnTheKeyAndKeepUnmatchedRows) {
  EXPECT_EQ(rows(kAggregations, "q.ORDER_ID, q.NAME, q.EXT"),
            (Rows{"1|ann|ann", "2|bob|bob", "3|NULL|NULL"}));
  // BIND TO may name the aggregate's GROUP BY key, a feature computed from the nested input.
  EXPECT_EQ(rows(R"(
WITH
    customer_id := INPUT(BIGINT),
    customer_name := INPUT(VARCHAR),
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    ck := customer_id + 0,
    name_max := MAX(customer_name) GROUP BY ck
SELECT
    order_id,
    name := RELATED(name_max VIA order_customer BIND TO ck)
FOR
    (order_id, order_customer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]),
    NESTED (customer_id, customer_name) := BIND_VALUES(
        ARRAY[ROW(7, 'ann'), ROW(7, 'al'), ROW(8, 'bob')])
;)",
                 "q.ORDER_ID, q.NAME"),
            (Rows{"1|ann", "2|bob", "3|NULL"}));
}

// The orders of each user, counted by the buyer each order names and read back through the user:
// the count is keyed by its GROUP BY key alone, so it sits at the output's grain. User 3 bought
// nothing.
TEST_F(RelatedRequests, AnAggregateIsAtTheGrainOfItsGroupByKey) {
  EXPECT_EQ(rows(R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    buyer := INPUT(BIGINT#USERS),
    n := COUNT(o) GROUP BY buyer,
    c := RELATED(n VIA u)
SELECT
    u,
    c
FOR
    u := BIND_VALUES(ARRAY[1, 2, 3]),
    NESTED (o, buyer) := BIND_VALUES(ARRAY[ROW(10, 1), ROW(11, 1), ROW(12, 2)])
;)",
                 "q.U, q.C"),
            (Rows{"1|2", "2|1", "3|NULL"}));
}

// Orders grouped by their buyer, beside a lookup through the same key and an aggregate of a
// RELATED aggregation: the lookup is a value of the buyer, so each buyer comes back once, whether
// it has purchases, none, or is NULL.
TEST_F(RelatedRequests, ALookupBesideAggregatesOfItsKeyGivesOneRowPerKey) {
  EXPECT_EQ(rows(R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    user_id := INPUT(BIGINT),
    amount := INPUT(BIGINT),
    total := SUM(amount) GROUP BY user_id,
    score := user_id * 10,
    rt := RELATED(total VIA buyer)
SELECT
    buyer,
    c := COUNT(*) GROUP BY buyer,
    sr := SUM(rt) GROUP BY buyer,
    rs := RELATED(score VIA buyer)
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(2, 8), ROW(2, 9), ROW(1, 7), ROW(1, 8),
        ROW(NULL::BIGINT, 8), ROW(4, NULL::BIGINT), ROW(5, NULL::BIGINT)]),
    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, NULL::BIGINT), ROW(7, 10)])
;)",
                 "q.BUYER, q.C, q.SR, q.RS"),
            (Rows{"7|1|10|70", "8|3|NULL|80", "9|1|NULL|90", "NULL|2|NULL|NULL"}));
}

// Orders, the customers they name and the customers' regions; the keys' entities and the BIND TO
// of T2 are filled in.
constexpr const char* kRegionsOfCustomers = R"(
WITH
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT{customers}),
    customer_id := INPUT(BIGINT{customers}),
    customer_region := INPUT(BIGINT{regions}),
    region_id := INPUT(BIGINT{regions}),
    pop := INPUT(BIGINT),
    total := SUM(pop) GROUP BY region_id,
    t := RELATED(total VIA customer_region),
    t2 := RELATED(t VIA order_customer{bind})
SELECT
    order_id,
    order_customer,
    t2
FOR
    (order_id, order_customer) := BIND_VALUES(ARRAY(ROW(1, 7), ROW(2, 8), ROW(3, 7),
        ROW(4, NULL::BIGINT), ROW(5, 9))),
    NESTED (customer_id, customer_region) := BIND_VALUES(ARRAY(ROW(7, 100), ROW(8, 200),
        ROW(9, NULL::BIGINT), ROW(10, 300))),
    NESTED (region_id, pop) := BIND_VALUES(ARRAY(ROW(100, 5), ROW(100, 6),
        ROW(200, NULL::BIGINT), ROW(300, 2)))
;)";

// Regions' populations read by customers (through RELATED or RELATED_EXTEND), and the customers'
// values read by orders through BIND TO the customers' key: every order gets its customer's value
// once, a repeated customer, a customer without a region, a region whose population is NULL and an
// order without a customer included; with the keys' entities declared or not.
TEST_F(RelatedRequests, ARelatedOverAnotherRelatedResultGivesOneRowPerOuterRow) {
  const std::string query = filled(kRegionsOfCustomers, "{bind}", " BIND TO customer_id");
  struct Shape {
    bool declared;
    const char* inner; // the function of T
    const char* outer; // the function of T2
  };
  for (const auto& [declared, inner, outer] :
       {Shape{false, "RELATED(", "RELATED("}, Shape{true, "RELATED(", "RELATED("},
        Shape{false, "RELATED(", "RELATED_EXTEND("}, Shape{false, "RELATED_EXTEND(", "RELATED("},
        Shape{true, "RELATED_EXTEND(", "RELATED("},
        Shape{false, "RELATED_EXTEND(", "RELATED_EXTEND("}}) {
    const std::string text =
        filled(filled(filled(filled(query, "{customers}", declared ? "#customers" : ""),
                             "{regions}", declared ? "#regions" : ""),
                      "t2 := RELATED(", std::string("t2 := ") + outer),
               "t := RELATED(", std::string("t := ") + inner);
    SCOPED_TRACE(text);
    expect_rows_everywhere(text, "q.ORDER_ID, q.ORDER_CUSTOMER, q.T2",
                           {"1|7|11", "2|8|NULL", "3|7|11", "4|NULL|NULL", "5|9|NULL"});
  }
}

// Orders extended with a value of their customer's key, beside a region total per customer and
// its lookup that nothing selects or reads: the request answers the extension, the unread
// features being neither compiled nor checked; with the regions still bound, the binding nothing
// reads is what the request is refused for. A lookup the selection reads is checked as before.
TEST_F(RelatedRequests, UnreadRelatedFeaturesDoNotFailARequest) {
  const std::string query = filled(
      filled(
          filled(filled(kRegionsOfCustomers, "{bind}", " BIND TO customer_id"), "{customers}", ""),
          "{regions}", ""),
      "t2 := RELATED(t VIA order_customer BIND TO customer_id)",
      "t2 := RELATED(t VIA order_customer BIND TO customer_id),\n    base := ROW(order_customer AS "
      "cid),\n    sc := customer_id * 10,\n    ext := EXTEND(base WITH sc AS s VIA cid BIND TO "
      "customer_id)");
  const std::string selected =
      filled(query, "    order_customer,\n    t2\nFOR", "    order_customer,\n    ext\nFOR");
  ASSERT_NE(selected, query);
  const std::string regions = ",\n    NESTED (region_id, pop) := BIND_VALUES(ARRAY(ROW(100, 5), "
                              "ROW(100, 6),\n        ROW(200, NULL::BIGINT), ROW(300, 2)))";
  const std::string unbound = filled(selected, regions, "");
  ASSERT_NE(unbound, selected);
  expect_rows_everywhere(unbound, "q.ORDER_ID, q.ORDER_CUSTOMER, q.EXT.s",
                         {"1|7|70", "2|8|80", "3|7|70", "4|NULL|NULL", "5|9|90"});
  // A lookup read through another feature is still checked: a region key of another type.
  const std::string read = filled(
      filled(filled(query, "customer_region := INPUT(BIGINT)", "customer_region := INPUT(INT)"),
             "ROW(7, 100), ROW(8, 200)", "ROW(7, 100::INT), ROW(8, 200::INT)"),
      "    order_customer,\n    t2\nFOR", "    order_customer,\n    t2 + 1 AS x\nFOR");
  ASSERT_NE(read.find("customer_region := INPUT(INT)"), std::string::npos);
  ASSERT_NE(read.find("ROW(8, 200::INT)"), std::string::npos);
  ASSERT_NE(read.find("t2 + 1 AS x"), std::string::npos);
  struct Refusal {
    const std::string* query;
    const char* code;
    const char* text;
  };
  for (const auto& [text, code, part] :
       {Refusal{&selected, "FOR-BINDING-NOT-READ", "binds REGION_ID under NESTED"},
        Refusal{&read, "RELATED-BINDING-TYPE-MISMATCH",
                "base CUSTOMER_REGION has type INT but bound key REGION_ID has type BIGINT when "
                "defining feature T."}})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(*text);
      try {
        ts::compile_request(*text, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, code);
        EXPECT_NE(e.message.find(part), std::string::npos) << e.message;
      }
    }
}

// Customers' region totals read by orders through the customers' key, where the customers'
// binding holds a customer twice: the total is a value of each customer row, so an order naming
// that customer would match two; the query stops with a coded error instead of repeating the
// order (or, for an array, its element), whether the total is read by RELATED, RELATED_EXTEND
// (alone or with a second fetch through the key) or an EXTEND ... VIA of a row or of an array of
// rows, on both emitters at every level and on BigQuery. The database reports only the stop's
// text, so it names the feature and the line and column of the call the user wrote. Repeated NULL
// customers match no order and stop nothing.
TEST_F(RelatedRequests, ARelatedOverAKeyHeldTwiceStopsTheQuery) {
  const std::string query = filled(
      filled(filled(kRegionsOfCustomers, "{bind}", " BIND TO customer_id"), "{customers}", ""),
      "{regions}", "");
  const std::string customers = "ROW(7, 100), ROW(8, 200),\n        ROW(9, NULL::BIGINT)";
  ASSERT_NE(query.find(customers), std::string::npos);
  const std::string related = "t2 := RELATED(t VIA order_customer BIND TO customer_id)";
  ASSERT_NE(query.find(related), std::string::npos);
  struct Shape {
    const char* read;
    const char* feature; // the feature the stop names
    const char* call;    // the text it stands at
  };
  for (const auto& [read, feature, call] :
       {Shape{"t2 := RELATED(t VIA order_customer BIND TO customer_id)", "T2", "RELATED(t "},
        Shape{"t2 := RELATED_EXTEND(t VIA order_customer BIND TO customer_id)", "T2",
              "RELATED_EXTEND(t "},
        // Two fetches through the one key, made one: the first names it.
        Shape{"r1 := RELATED_EXTEND(t VIA order_customer BIND TO customer_id),\n    tx := t + "
              "1,\n    r2 := RELATED_EXTEND(tx VIA order_customer BIND TO customer_id),\n    t2 "
              ":= r2 - 1 + r1 - r1",
              "R1", "RELATED_EXTEND(t "},
        Shape{"base := ROW(order_customer AS cid),\n    ext := EXTEND(base WITH t AS t VIA cid "
              "BIND TO customer_id),\n    t2 := ext[t]",
              "EXT", "EXTEND(base"},
        Shape{"items := ARRAY(ROW(order_customer AS cid), ROW(8 AS cid)),\n    ext := "
              "EXTEND(items WITH t AS t VIA cid BIND TO customer_id),\n    t2 := ext[1][t]",
              "EXT", "EXTEND(items"}}) {
    const std::string shaped = filled(query, related, read);
    const std::string twice =
        filled(shaped, customers, "ROW(7, 100), ROW(8, 200), ROW(7, 200), ROW(9, NULL::BIGINT)");
    SCOPED_TRACE(twice);
    const std::size_t at = twice.find(call);
    ASSERT_NE(at, std::string::npos);
    const std::string stop =
        std::string(kRelatedKeyNotUniqueRowMessage) + " when defining feature " + feature +
        " (line " + std::to_string(1 + std::count(twice.begin(), twice.begin() + at, '\n')) +
        ", column " + std::to_string(at - (twice.rfind('\n', at) + 1)) + ").";
    const Rows stopped = rows(twice, "q.ORDER_ID, q.T2");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_NE(stopped[0].find("error: "), std::string::npos) << stopped[0];
    EXPECT_NE(stopped[0].find(stop), std::string::npos) << stopped[0];
    std::vector<std::string> texts;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      texts.push_back("SELECT q.ORDER_ID, q.T2 FROM (\n" +
                      ts::compile_request(twice, LanguageEnum::BIGQUERY, emitter) + "\n) AS q");
    for (const auto& answer : testing_support::googlesql::rows_of_each(texts)) {
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_NE(answer[0].find(stop), std::string::npos) << answer[0];
    }
    // Trino's SQL stops the same way and reads back.
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string trino = ts::compile_request(twice, LanguageEnum::TRINO, emitter);
      EXPECT_NE(trino.find(stop), std::string::npos) << trino;
      EXPECT_NO_THROW(sqltree::parse_one(trino, "trino")) << trino;
    }
    // The same region twice is still two rows of one customer.
    const std::string same =
        filled(shaped, customers, "ROW(7, 100), ROW(8, 200), ROW(7, 100), ROW(9, NULL::BIGINT)");
    EXPECT_NE(rows(same, "q.ORDER_ID, q.T2")[0].find(kRelatedKeyNotUniqueRowMessage),
              std::string::npos);
    const std::string null_twice =
        filled(shaped, customers,
               "ROW(7, 100), ROW(8, 200), ROW(NULL::BIGINT, 100), ROW(NULL::BIGINT, 200), "
               "ROW(9, NULL::BIGINT)");
    expect_rows_everywhere(null_twice, "q.ORDER_ID, q.ORDER_CUSTOMER, q.T2",
                           {"1|7|11", "2|8|NULL", "3|7|11", "4|NULL|NULL", "5|9|NULL"});
  }
}

// Customers' spend per region read by orders through the customer alone: where a customer spends
// in two regions the aggregate holds two rows for the key, and the query stops rather than
// repeating the order, through RELATED, RELATED_EXTEND, a BIND TO or a fetch merged with another
// of the key's aggregates; where each customer has one region, every order reads its one value.
TEST_F(RelatedRequests, AnAggregateOfMoreKeysThanTheOneBoundStopsOnAKeyOfSeveralRows) {
  const std::string query = R"(WITH
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    customer_id := INPUT(BIGINT),
    region := INPUT(VARCHAR),
    spend := INPUT(BIGINT),
    total := SUM(spend) GROUP BY customer_id,
    by_region := SUM(spend) GROUP BY (customer_id, region),
    {read}
SELECT
    order_id,
    t2
FOR
    (order_id, order_customer) := BIND_VALUES(ARRAY(ROW(1, 7), ROW(2, 8), ROW(3, NULL::BIGINT))),
    NESTED (customer_id, region, spend) := BIND_VALUES(ARRAY({customers}))
;)";
  const std::string two_regions = "ROW(7, 'n', 1), ROW(7, 's', 2), ROW(8, 'n', 5)";
  const std::string one_region = "ROW(7, 'n', 1), ROW(7, 'n', 2), ROW(8, 'n', 5)";
  // The stop names the fetch whose rows repeat, also where fetches through one key are made one
  // and another of them is written first.
  struct Read {
    const char* read;
    const char* stopping; // the feature the stop names
  };
  const Read reads[] = {
      {"t2 := RELATED(by_region VIA order_customer)", "T2"},
      {"t2 := RELATED_EXTEND(by_region VIA order_customer)", "T2"},
      {"t2 := RELATED(by_region VIA order_customer BIND TO customer_id)", "T2"},
      {"t1 := RELATED(total VIA order_customer),\n    tb := RELATED(by_region VIA "
       "order_customer),\n    t2 := tb + t1 - t1",
       "TB"},
      {"tb := RELATED(by_region VIA order_customer),\n    t1 := RELATED(total VIA "
       "order_customer),\n    t2 := tb + t1 - t1",
       "TB"},
      {"t1 := RELATED_EXTEND(total VIA order_customer),\n    tb := RELATED_EXTEND(by_region VIA "
       "order_customer),\n    t2 := tb + t1 - t1",
       "TB"},
      {"base := ROW(order_customer AS cid),\n    e1 := EXTEND(base WITH total AS t VIA cid BIND TO "
       "customer_id),\n    tb := EXTEND(base WITH by_region AS r VIA cid BIND TO customer_id),\n "
       "   t2 := tb[r] + e1[t] - e1[t]",
       "TB"},
  };
  for (const auto& [read, stopping_feature] : reads) {
    const std::string shaped = filled(query, "{read}", read);
    const std::string stopping = filled(shaped, "{customers}", two_regions);
    SCOPED_TRACE(stopping);
    // Where the named feature is written: its line, and the column of its call, as every stop
    // reports it.
    const std::string written = stopping_feature == std::string("TB") ? "tb :=" : "t2 :=";
    const auto line =
        1 + std::count(stopping.begin(), stopping.begin() + stopping.find(written), '\n');
    const std::string named = std::string(kRelatedKeyNotUniqueRowMessage) +
                              " when defining feature " + stopping_feature + " (line " +
                              std::to_string(line) + ", column 10)";
    const Rows stopped = rows(stopping, "q.ORDER_ID, q.T2");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_NE(stopped[0].find(named), std::string::npos) << stopped[0];
    std::vector<std::string> texts;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      texts.push_back("SELECT q.ORDER_ID, q.T2 FROM (\n" +
                      ts::compile_request(stopping, LanguageEnum::BIGQUERY, emitter) + "\n) AS q");
    for (const auto& answer : testing_support::googlesql::rows_of_each(texts)) {
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_NE(answer[0].find(named), std::string::npos) << answer[0];
    }
    const std::string one_each = filled(shaped, "{customers}", one_region);
    expect_rows_everywhere(one_each, "q.ORDER_ID, q.T2", {"1|3", "2|5", "3|NULL"});
    ts::expect_rows_on_trino_read_into_duckdb(
        {{one_each, {"ORDER_ID", "T2"}, {"1|3", "2|5", "3|NULL"}}});
    ts::expect_rows_on_serving_in_duckdb(
        {{one_each, {"ORDER_ID", "T2"}, {"1|3", "2|5", "3|NULL"}}});
  }
  // Bound through both its keys, the aggregate holds one row per pair of keys: nothing stops.
  const std::string both_keys = R"(WITH
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    order_region := INPUT(VARCHAR),
    customer_id := INPUT(BIGINT),
    region := INPUT(VARCHAR),
    spend := INPUT(BIGINT),
    by_region := SUM(spend) GROUP BY (customer_id, region),
    base := ROW(order_customer AS cid, order_region AS reg),
    ext := EXTEND(base WITH by_region AS t VIA cid, reg BIND TO customer_id, region),
    t2 := ext[t]
SELECT
    order_id,
    t2
FOR
    (order_id, order_customer, order_region) := BIND_VALUES(ARRAY(ROW(1, 7, 'n'), ROW(2, 7, 's'),
        ROW(3, 8, 's'))),
    NESTED (customer_id, region, spend) := BIND_VALUES(ARRAY(ROW(7, 'n', 1), ROW(7, 's', 2),
        ROW(7, 's', 3), ROW(8, 'n', 5)))
;)";
  expect_rows_everywhere(both_keys, "q.ORDER_ID, q.T2", {"1|1", "2|5", "3|NULL"});
}

// Orders and their customers' spend, a customer of two rows and one whose spend is NULL, an order
// without a customer; the customers' total and what reads it are filled in.
constexpr const char* kCustomerTotals = R"(WITH
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    customer_id := INPUT(BIGINT),
    spend := INPUT(BIGINT),
    total := SUM(spend) GROUP BY customer_id,
    {features}
SELECT
    order_id,
    {selected}
FOR
    (order_id, order_customer) := BIND_VALUES(ARRAY(ROW(1, 7), ROW(2, 8), ROW(3, NULL::BIGINT))),
    NESTED (customer_id, spend) := BIND_VALUES(ARRAY(ROW(7, 10), ROW(7, 5), ROW(8, NULL::BIGINT)))
;)";

// An aggregation over a value computed on other rows than its key's gives several rows per key:
// it is refused where the RELATED is written. The totals of customers read by orders (through
// RELATED or RELATED_EXTEND) and read again through the orders' customer (the orders' value is not
// one per customer, BIND TO or not); customers' region totals read by orders without naming the
// customers' key (the key found is the regions'): refused, unless the entities declared tell the
// keys apart first.
TEST_F(RelatedRequests, ARelatedOverAResultOfOtherRowsThanItsKeyIsRefused) {
  const std::string orders = filled(filled(kCustomerTotals, "{features}",
                                           "t := RELATED(total VIA order_customer),\n"
                                           "    t2 := RELATED(t VIA order_customer{bind})"),
                                    "{selected}", "order_customer,\n    t,\n    t2");
  const std::string regions = filled(kRegionsOfCustomers, "{bind}", "");
  const std::string plain_regions = filled(filled(regions, "{customers}", ""), "{regions}", "");
  struct Case {
    std::string query;
    const char* code;
    const char* message; // a part of the message
  };
  const std::string extended = filled(orders, "RELATED(t VIA", "RELATED_EXTEND(t VIA");
  // The totals read by orders through RELATED_EXTEND: refused at T2 as the RELATED above, not at
  // T for the spend its aggregate reads.
  const std::string over_extended = filled(orders, "t := RELATED(", "t := RELATED_EXTEND(");
  const Case cases[] = {
      {filled(over_extended, "{bind}", ""), "RELATED-ADD-NOT-AT-KEY-GRAIN",
       "RELATED() aggregation requires add=T to hold one value per key CUSTOMER_ID; it reads "
       "ORDER_CUSTOMER, bound apart from CUSTOMER_ID, so its values are not one per key when "
       "defining feature T2."},
      {filled(over_extended, "{bind}", " BIND TO customer_id"), "RELATED-ADD-NOT-AT-KEY-GRAIN",
       "requires add=T to hold one value per key CUSTOMER_ID; it reads ORDER_CUSTOMER,"},
      {filled(filled(over_extended, "RELATED(t VIA", "RELATED_EXTEND(t VIA"), "{bind}", ""),
       "RELATED-ADD-NOT-AT-KEY-GRAIN",
       "requires add=T to hold one value per key CUSTOMER_ID; it reads ORDER_CUSTOMER,"},
      {filled(extended, "{bind}", ""), "RELATED-ADD-NOT-AT-KEY-GRAIN",
       "requires add=T to hold one value per key CUSTOMER_ID; it reads ORDER_CUSTOMER,"},
      {filled(orders, "{bind}", ""), "RELATED-ADD-NOT-AT-KEY-GRAIN",
       "RELATED() aggregation requires add=T to hold one value per key CUSTOMER_ID; it reads "
       "ORDER_CUSTOMER, bound apart from CUSTOMER_ID, so its values are not one per key when "
       "defining feature T2. Read T where its rows are, or name with BIND TO the key of the rows "
       "T is computed on."},
      {filled(orders, "{bind}", " BIND TO customer_id"), "RELATED-ADD-NOT-AT-KEY-GRAIN",
       "requires add=T to hold one value per key CUSTOMER_ID; it reads ORDER_CUSTOMER,"},
      {plain_regions, "RELATED-ADD-NOT-AT-KEY-GRAIN",
       "requires add=T to hold one value per key REGION_ID; it reads CUSTOMER_REGION,"},
      {filled(filled(regions, "{customers}", "#customers"), "{regions}", "#regions"),
       "RELATED-ENTITY-MISMATCH",
       "field 'ORDER_CUSTOMER' has entity family 'CUSTOMERS' on the base side but entity family "
       "'REGIONS' on the bound side when defining feature T2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::size_t call = c.query.find("t2 := ") + 6;
    ts::expect_refused_where_written(c.query, c.query.substr(call, c.query.find('\n', call) - call),
                                     c.code, c.message);
    EXPECT_EQ(error_of(c.query).extensions.as_dict().get(value::Value("feature_name")),
              value::Value("T2"));
  }
}

// Customers' totals combined with their key, or with a value of each of their rows, read by
// orders: the key is one value per customer, so every order gets its customer's value once; a
// row's spend beside the total of those rows is one value per row, so the lookup is refused where
// it is written instead of giving an order a row per spend, with RELATED or RELATED_EXTEND, BIND
// TO or not.
TEST_F(RelatedRequests, ARowValueBesideAnAggregateOfItsRowsIsRefused) {
  const std::string query =
      filled(filled(kCustomerTotals, "{features}",
                    "x := {x},\n    t := RELATED(x VIA order_customer{bind})"),
             "{selected}", "t");
  for (const char* function : {"RELATED(", "RELATED_EXTEND("})
    for (const char* bind : {"", " BIND TO customer_id"}) {
      const std::string shape =
          filled(filled(query, "t := RELATED(", std::string("t := ") + function), "{bind}", bind);
      const std::string keyed = filled(shape, "{x}", "total + customer_id");
      SCOPED_TRACE(keyed);
      expect_rows_everywhere(keyed, "q.ORDER_ID, q.T", {"1|22", "2|NULL", "3|NULL"});
      for (const char* x : {"total + spend", "total + customer_id * spend"}) {
        const std::string refused = filled(shape, "{x}", x);
        SCOPED_TRACE(refused);
        const std::size_t call = refused.find("t := ") + 5;
        ts::expect_refused_where_written(
            refused, refused.substr(call, refused.find('\n', call) - call),
            "RELATED-ADD-NOT-AT-KEY-GRAIN",
            "RELATED() aggregation requires add=X to hold one value per key CUSTOMER_ID; it reads "
            "SPEND of each row beside an aggregate of those rows, so its values are not one per "
            "key when defining feature T. Aggregate SPEND too, or read X where its rows are.");
      }
    }
}

TEST_F(RelatedRequests, OnAggregationsRegroupByTheOuterKeysOfThePredicate) {
  EXPECT_EQ(rows(kOnAggregation, "q.T"), (Rows{"0", "2", "3"}));
  const std::string sql =
      ts::compile_request(kOnAggregation, LanguageEnum::DUCKDB, SqlEmitter::JINJA);
  EXPECT_EQ(count_of(sql, "START_OF_QUERY reference: related_on"), 1u) << sql;
  // Each outer row's fold is one value per row: selected beside its key, and read further.
  EXPECT_EQ(rows(R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    pred := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * 10,
    t := RELATED(COUNT(o) ON pred)
SELECT
    u,
    t,
    t2 := t + 1,
    s := RELATED(SUM(UNSAFE_CAST(o AS BIGINT)) ON pred)
FOR
    u := BIND_VALUES(ARRAY[0, 1, 2]),
    NESTED o := BIND_VALUES(ARRAY[10, 11, 12])
;)",
                 "q.U, q.T, q.T2, q.S"),
            (Rows{"0|3|4|33", "1|2|3|23", "2|0|1|NULL"}));
  // The aggregated value is an input of the predicate's inner entity by its declared type: the
  // predicate's ORDERS input is inner too, not an outer key. Orders above 0, 10 and 20 sum their
  // amounts 1 + 2 + 3, 2 + 3 and nothing.
  EXPECT_EQ(rows(R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    amt := INPUT(BIGINT#ORDERS),
    pred := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * 10,
    t := RELATED(SUM(amt) ON pred)
SELECT
    t
FOR
    u := BIND_VALUES(ARRAY[0, 1, 2]),
    NESTED (o, amt) := BIND_VALUES(ARRAY[ROW(10, 1), ROW(11, 2), ROW(12, 3)])
;)",
                 "q.T"),
            (Rows{"5", "6", "NULL"}));
}

// Users bound twice, and a NULL user, count the orders their predicate matches once, as any
// other user: the inner query reads each outer key once, and a NULL key finds its own count. On
// DuckDB through both emitters at every level, and on the BigQuery evaluator.
TEST_F(RelatedRequests, OnAggregationsCountRepeatedAndNullOuterKeysOnce) {
  constexpr const char* query = R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    pred := UNSAFE_CAST(o AS BIGINT) > COALESCE(UNSAFE_CAST(u AS BIGINT), 0) * 10,
    t := RELATED(COUNT(o) ON pred)
SELECT
    u,
    t
FOR
    u := BIND_VALUES(ARRAY[0, 1, 1, 2, NULL::BIGINT]),
    NESTED o := BIND_VALUES(ARRAY[10, 11, 12, NULL::BIGINT])
;)";
  const Rows expected = {"0|3", "1|2", "1|2", "2|0", "NULL|3"};
  EXPECT_EQ(rows(query, "q.U, q.T"), expected);
  expect_bigquery_rows(query, "q.U, q.T", expected);
}

// An aggregate or a window of the inner rows that the ON aggregate reads (a total and a count per
// order, grouped by the order's own entity, and a rank within the order) is the same for every
// outer key: each key has its own copy of the inner rows, so none counts the copies of the others.
// Repeated and NULL outer keys, a NULL order and a NULL amount; both emitters at every level, and
// BigQuery's.
TEST_F(RelatedRequests, AnAggregateReadByAnOnAggregationIsNotMultipliedByTheOuterKeys) {
  constexpr const char* query = R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    amt := INPUT(BIGINT),
    per_order := SUM(amt) GROUP BY o,
    lines := COUNT(*) GROUP BY o,
    rk := ROW_NUMBER() OVER (PARTITION BY o ORDER BY amt),
    pred := UNSAFE_CAST(o AS BIGINT) > COALESCE(UNSAFE_CAST(u AS BIGINT), 0) * 10,
    t := RELATED(SUM(per_order) ON pred),
    m := RELATED(MAX(lines) ON pred),
    n := RELATED(COUNT(o) ON pred),
    r := RELATED(MAX(rk) ON pred)
SELECT
    u,
    t,
    m,
    n,
    r
FOR
    u := BIND_VALUES(ARRAY[0, 1, 1, 2, NULL::BIGINT]),
    NESTED (o, amt) := BIND_VALUES(ARRAY[ROW(10, 1), ROW(10, 2), ROW(12, 3),
        ROW(NULL::BIGINT, 4), ROW(11, NULL::BIGINT)])
;)";
  // Orders 10 (twice, 3 in all), 12 (3) and 11 (NULL) exceed 0; 12 and 11 exceed 10.
  const Rows expected = {"0|9|2|4|2", "1|3|1|2|1", "1|3|1|2|1", "2|NULL|NULL|0|NULL",
                         "NULL|9|2|4|2"};
  EXPECT_EQ(rows(query, "q.U, q.T, q.M, q.N, q.R"), expected);
  expect_bigquery_rows(query, "q.U, q.T, q.M, q.N, q.R", expected);
}

// An ON aggregate whose predicate or value reads an aggregate of the rows it matches (a count
// per outer key, a count or a total of every row) is refused at the RELATED feature, in terms of
// the features the user wrote, on both emitters; a count per outer key combines with the RELATED
// result outside it. An aggregate grouped by the order, in the value
// or in the predicate, still compiles: both emitters at every level, and BigQuery's.
TEST_F(RelatedRequests, OnAggregationsOverAnotherAggregateOfTheirRowsAreRefused) {
  constexpr const char* head =
      "\nWITH u := INPUT(BIGINT#USERS), o := INPUT(BIGINT#ORDERS), amt := INPUT(BIGINT),\n";
  constexpr const char* bound = R"(
FOR
    u := BIND_VALUES(ARRAY[0, 1, 1, 2, NULL::BIGINT]),
    NESTED (o, amt) := BIND_VALUES(ARRAY[ROW(10, 1), ROW(11, 2), ROW(NULL::BIGINT, 4)]);)";
  constexpr const char* by_u =
      "    by_u := UNSAFE_CAST(o AS BIGINT) > COALESCE(UNSAFE_CAST(u AS BIGINT), 0) * 10,\n";
  struct Case {
    std::string body;
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"    n := COUNT(*) GROUP BY u,\n"
       "    by_n := UNSAFE_CAST(o AS BIGINT) > n * 10,\n"
       "    t := RELATED(SUM(amt) ON by_n)\nSELECT u, n, t",
       "RELATED-ON-PREDICATE-READS-AGGREGATE",
       "predicate feature BY_N, which reads feature N, an aggregate over the rows being matched "
       "(grouped by the outer grain keys alone) when defining feature T."},
      {"    everyone := COUNT(*),\n"
       "    by_all := UNSAFE_CAST(o AS BIGINT) > everyone + COALESCE(UNSAFE_CAST(u AS BIGINT), "
       "0),\n"
       "    t := RELATED(SUM(amt) ON by_all)\nSELECT u, t",
       "RELATED-ON-PREDICATE-READS-AGGREGATE", "which reads feature EVERYONE, an aggregate"},
      {"    tot := SUM(amt),\n" + std::string(by_u) +
           "    t := RELATED(MAX(tot) ON by_u)\nSELECT u, t",
       "NESTED-AGGREGATE-SAME-GROUPING",
       "unnamed feature defined with MAX(TOT) aggregates another aggregate over the same rows"},
      {"    tot := SUM(amt),\n" + std::string(by_u) +
           "    t := RELATED(SUM(amt * 100 / tot) ON by_u)\nSELECT u, t",
       "NESTED-AGGREGATE-SAME-GROUPING",
       "unnamed feature defined with SUM(AMT * 100 / TOT) aggregates another aggregate"},
      // A count per user is one value of each outer row, not of the inner rows.
      {"    n := COUNT(*) GROUP BY u,\n" + std::string(by_u) +
           "    t := RELATED(SUM(amt * n) ON by_u)\nSELECT u, n, t",
       "RELATED-ON-VALUE-READS-AGGREGATE",
       "RELATED() ON aggregates the inner rows each outer row matches, but its aggregate reads "
       "feature N, an aggregate grouped by the outer grain keys alone, which is one value per "
       "outer row and none of the inner rows, when defining feature T. Aggregate the inner rows "
       "alone and combine the result with feature N outside the RELATED."},
      {"    n := COUNT(*) GROUP BY u,\n" + std::string(by_u) +
           "    t := RELATED(MAX(n) ON by_u)\nSELECT u, t",
       "RELATED-ON-VALUE-READS-AGGREGATE", "its aggregate reads feature N, an aggregate grouped"},
  };
  for (const auto& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string query = std::string(head) + c.body + bound;
      SCOPED_TRACE(query);
      SCOPED_TRACE(shared::member_name(emitter));
      try {
        ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code);
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
        EXPECT_EQ(e.message.find("INNER_ROW"), std::string::npos) << e.message;
        ASSERT_TRUE(e.location);
        ASSERT_FALSE(e.location->empty());
        const auto at = query.begin() + query.find("\n    t :=") + 1;
        EXPECT_EQ(e.location->front().line, 1 + std::count(query.begin(), at, '\n'));
      }
    }
  // An aggregate grouped by the order is a value of each inner row. Orders 10 (total 1) and 11
  // (total 2) exceed 0 (a NULL key counts as 0), 11 alone exceeds 10 and none 20; order 10
  // alone exceeds 5 times its total plus 1 or 2. The NULL order matches nothing.
  const std::string query =
      std::string(head) + "    per_order := SUM(amt) GROUP BY o,\n" + by_u +
      "    by_total := UNSAFE_CAST(o AS BIGINT) > per_order * 5 + COALESCE(UNSAFE_CAST(u AS "
      "BIGINT), 0),\n"
      "    t := RELATED(MAX(per_order) ON by_u),\n"
      "    p := RELATED(SUM(amt) ON by_total)\nSELECT u, t, p" +
      bound;
  const Rows expected = {"0|2|3", "1|2|1", "1|2|1", "2|NULL|1", "NULL|2|3"};
  EXPECT_EQ(rows(query, "q.U, q.T, q.P"), expected);
  expect_bigquery_rows(query, "q.U, q.T, q.P", expected);
  // The count per user combined outside the RELATED, as the refusal advises: users 0 and NULL
  // (once each) match orders 10 and 11, user 1 (twice) order 11, user 2 none.
  const std::string combined = std::string(head) + "    n := COUNT(*) GROUP BY u,\n" + by_u +
                               "    t := RELATED(SUM(amt) ON by_u) * n\nSELECT u, n, t" + bound;
  const Rows per_user = {"0|1|3", "1|2|4", "2|1|NULL", "NULL|1|3"};
  EXPECT_EQ(rows(combined, "q.U, q.N, q.T"), per_user);
  expect_bigquery_rows(combined, "q.U, q.N, q.T", per_user);
}

// A predicate that reads another RELATED result of the outer row (each user's count of orders, a
// value computed from its largest amount, the row of its least amount, a lookup through the user)
// matches the inner rows against that value: the first result is carried into the second's inner
// query with the user, selected or not, NULL or not, and a third RELATED may read the second.
// Repeated and NULL users, a NULL order and a NULL amount; both emitters at every level, and
// BigQuery's.
TEST_F(RelatedRequests, AnOnPredicateReadsAnotherOnResultOfTheOuterRow) {
  constexpr const char* head = R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    amt := INPUT(BIGINT#ORDERS),
    by_u := UNSAFE_CAST(o AS BIGINT) > COALESCE(UNSAFE_CAST(u AS BIGINT), 0) * 10,
)";
  constexpr const char* bound = R"(
FOR
    u := BIND_VALUES(ARRAY(0, 1, 1, 2, NULL::BIGINT)),
    NESTED (o, amt) := BIND_VALUES(ARRAY(ROW(10, 1), ROW(11, 2), ROW(12, 3),
        ROW(NULL::BIGINT, 4), ROW(13, NULL::BIGINT)));)";
  // Users 0 and NULL match orders 10 to 13 (4 of them), user 1 orders 11 to 13, user 2 none:
  // amounts above 4 (none), above 3 (the 4 of the NULL order) and above 0 (all, 10 in all).
  // Amounts times 3 above that total, of the orders the user matches: none without a total, the
  // amounts 2 and 3 of user 1, none of user 2.
  const std::string counted = std::string(head) + R"(
    n := RELATED(COUNT(o) ON by_u),
    big := UNSAFE_CAST(amt AS BIGINT) > n,
    t := RELATED(SUM(UNSAFE_CAST(amt AS BIGINT)) ON big),
    over_t := UNSAFE_CAST(amt AS BIGINT) * 3 > t AND by_u,
    r := RELATED(COUNT(*) ON over_t)
SELECT u, n, t, r)" + bound;
  expect_rows_everywhere(counted, "q.U, q.N, q.T, q.R",
                         {"0|4|NULL|0", "1|3|4|2", "1|3|4|2", "2|0|10|0", "NULL|4|NULL|0"});
  // The largest amount less 2 (1, 1, NULL for user 2), not selected: amounts from 1 match.
  const std::string unselected = std::string(head) + R"(
    m := RELATED(MAX(UNSAFE_CAST(amt AS BIGINT)) ON by_u),
    low := m - 2,
    big := UNSAFE_CAST(amt AS BIGINT) >= low,
    t := RELATED(COUNT(*) ON big)
SELECT u, t)" + bound;
  expect_rows_everywhere(unselected, "q.U, q.T", {"0|4", "1|4", "1|4", "2|0", "NULL|4"});
  // A row (the order of the least amount), which BigQuery groups and joins by its text: amounts
  // above 1, above 2, none for user 2.
  const std::string row = std::string(head) + R"(
    least_ := RELATED(MIN_BY(ROW(UNSAFE_CAST(o AS BIGINT) AS oo, UNSAFE_CAST(amt AS BIGINT) AS aa),
        UNSAFE_CAST(amt AS BIGINT)) ON by_u),
    above := UNSAFE_CAST(amt AS BIGINT) > least_[aa],
    t := RELATED(COUNT(*) ON above)
SELECT u, least_, t)" + bound;
  expect_rows_everywhere(row, "q.U, q.LEAST_.oo, q.T",
                         {"0|10|3", "1|11|2", "1|11|2", "2|NULL|0", "NULL|10|3"});
  // An order of the ORDERS entity (the one of the largest amount: 12 for users 0, 1 and NULL):
  // every order before it.
  const std::string order = std::string(head) + R"(
    best := RELATED(MAX_BY(o, amt) ON by_u),
    earlier := UNSAFE_CAST(o AS BIGINT) < UNSAFE_CAST(best AS BIGINT),
    t := RELATED(COUNT(*) ON earlier)
SELECT u, best, t)" + bound;
  expect_rows_everywhere(order, "q.U, q.BEST, q.T",
                         {"0|12|2", "1|12|2", "1|12|2", "2|NULL|0", "NULL|12|2"});
  // A lookup through the user (its limit, NULL for user 2 and for the NULL user): the orders the
  // user matches whose amount exceeds it.
  const std::string looked_up =
      std::string(head) + R"(
    k := INPUT(BIGINT),
    user_limit := INPUT(BIGINT),
    lk := MAX(user_limit) GROUP BY k,
    thr := RELATED(lk VIA u),
    by_thr := UNSAFE_CAST(amt AS BIGINT) > thr AND by_u,
    t := RELATED(COUNT(*) ON by_thr)
SELECT u, thr, t)" +
      std::string(bound).insert(std::string(bound).find("    NESTED"),
                                "    NESTED (k, user_limit) := BIND_VALUES(ARRAY("
                                "ROW(0, 1), ROW(1, 2), ROW(2, NULL::BIGINT))),\n");
  expect_rows_everywhere(looked_up, "q.U, q.THR, q.T",
                         {"0|1|2", "1|2|1", "1|2|1", "2|NULL|0", "NULL|NULL|0"});
  std::string extended = looked_up;
  extended.replace(extended.find("RELATED(lk VIA u)"), 7, "RELATED_EXTEND");
  expect_rows_everywhere(extended, "q.U, q.THR, q.T",
                         {"0|1|2", "1|2|1", "1|2|1", "2|NULL|0", "NULL|NULL|0"});
}

// A predicate that reads an EXTEND ... ON result of the outer row (the user's row with its count
// of orders) matches the inner rows against a field of it, the row selected or not: amounts
// above 4, above 3 and above 0 of users 0, 1 and 2 (the NULL user counts as 0). Both emitters at
// every level, and BigQuery's.
TEST_F(RelatedRequests, AnOnPredicateReadsAnExtendResultOfTheOuterRow) {
  const std::string query = R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    amt := INPUT(BIGINT#ORDERS),
    base := ROW(%UID% AS uid),
    ext := EXTEND(base WITH COUNT(o) AS c ON UNSAFE_CAST(o AS BIGINT) >
        COALESCE(UNSAFE_CAST(BASE[uid] AS BIGINT), 0) * 10),
    big := UNSAFE_CAST(amt AS BIGINT) > ext[c],
    t := RELATED(SUM(UNSAFE_CAST(amt AS BIGINT)) ON big)
SELECT u, %SELECTED%t
FOR
    u := BIND_VALUES(ARRAY(0, 1, 1, 2, NULL::BIGINT)),
    NESTED (o, amt) := BIND_VALUES(ARRAY(ROW(10, 1), ROW(11, 2), ROW(12, 3), ROW(NULL::BIGINT, 4),
        ROW(13, NULL::BIGINT)));)";
  // The user's key in the row as it is (a field of the USERS entity) or cast to a plain number.
  for (const char* uid : {"UNSAFE_CAST(u AS BIGINT)", "u"})
    for (const char* selected : {"ext, ", ""}) {
      std::string text = query;
      text.replace(text.find("%UID%"), 5, uid);
      text.replace(text.find("%SELECTED%"), 10, selected);
      SCOPED_TRACE(text);
      expect_rows_everywhere(text, "q.U, q.T", {"0|NULL", "1|4", "1|4", "2|10", "NULL|NULL"});
    }
}

// An outer key that is a row, bound beside a user: BigQuery reads each pair of keys once and joins
// the counts back by the row's text, a NULL row apart from a row of NULL fields and a repeated pair
// counted once per row, as DuckDB does, through both emitters.
TEST_F(RelatedRequests, OnAggregationsOverARowOuterKeyGiveTheSameRowsOnBigQuery) {
  constexpr const char* query = R"(
WITH
    u := INPUT(BIGINT#USERS),
    p := INPUT(ROW<x BIGINT>),
    o := INPUT(BIGINT#ORDERS),
    pred := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * 10 + COALESCE(p[x], 0),
    t := RELATED(COUNT(o) ON pred)
SELECT
    u,
    p,
    t
FOR
    (u, p) := BIND_VALUES(ARRAY[ROW(0, ROW(0 AS x)), ROW(0, ROW(11 AS x)), ROW(0, ROW(11 AS x)),
        ROW(1, ROW(NULL::BIGINT AS x)), ROW(1, NULL::ROW<x BIGINT>)]),
    NESTED o := BIND_VALUES(ARRAY[10, 11, 12, NULL::BIGINT])
;)";
  const Rows expected = {"0|{'x': 0}|3", "0|{'x': 11}|1", "0|{'x': 11}|1", "1|NULL|2",
                         "1|{'x': NULL}|2"};
  Rows duckdb = rows(query, "q.U, CAST(q.P AS VARCHAR), q.T");
  std::sort(duckdb.begin(), duckdb.end());
  EXPECT_EQ(duckdb, expected);
  expect_bigquery_rows(query, "q.U, q.P, q.T", expected);
}

// A row input with a field of the outer entity (a user's row: its id and its limit) is the outer
// anchor by itself: the predicate relates the users of its rows to the orders, whichever field it
// reads. A row bound twice counts its orders once per row; a NULL limit and a NULL row match
// nothing. Both emitters at every level, and BigQuery's.
TEST_F(RelatedRequests, OnAggregationsOverARowOfTheOuterEntityAlone) {
  constexpr const char* query = R"(
WITH
    users := ENTITY(),
    usr := INPUT(ROW<id BIGINT#USERS, lim BIGINT>),
    o := INPUT(BIGINT#ORDERS),
    over_limit := UNSAFE_CAST(o AS BIGINT) > usr[lim],
    over_id := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(usr[id] AS BIGINT) * 10,
    t := RELATED(COUNT(o) ON over_limit),
    s := RELATED(SUM(UNSAFE_CAST(o AS BIGINT)) ON over_id)
SELECT
    usr,
    t,
    t1 := t + 1,
    s
FOR
    usr := BIND_VALUES(ARRAY[ROW(1 AS id, 0 AS lim), ROW(2 AS id, 10 AS lim),
        ROW(2 AS id, 10 AS lim), ROW(3 AS id, NULL::BIGINT AS lim), NULL::ROW<id BIGINT, lim BIGINT>]),
    NESTED o := BIND_VALUES(ARRAY[10, 11, 12, 25, NULL::BIGINT])
;)";
  // Orders above 0: all four; above 10: 11, 12 and 25; above 10 times the id: 11, 12, 25 (23 +
  // 25 = 48 for id 1), 25 for id 2, none for id 3.
  const Rows expected = {"NULL|0|1|NULL", "{'id': 1, 'lim': 0}|4|5|48",
                         "{'id': 2, 'lim': 10}|3|4|25", "{'id': 2, 'lim': 10}|3|4|25",
                         "{'id': 3, 'lim': NULL}|0|1|NULL"};
  Rows duckdb = rows(query, "CAST(q.USR AS VARCHAR), q.T, q.T1, q.S");
  std::sort(duckdb.begin(), duckdb.end());
  EXPECT_EQ(duckdb, expected);
  expect_bigquery_rows(query, "q.USR, q.T, q.T1, q.S", expected);
}

// A predicate over two inputs of the outer entity bound together in one tuple binding: both are
// outer keys, and the inner query reads them together from the outer rows, each pair once (a
// pair bound twice counts its orders once per row). A NULL in either key matches nothing. Both
// emitters at every level, and BigQuery's.
TEST_F(RelatedRequests, OnAggregationsReadOuterKeysBoundTogether) {
  constexpr const char* query = R"(
WITH
    u := INPUT(BIGINT#USERS),
    lim := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    pred := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(lim AS BIGINT) + UNSAFE_CAST(u AS BIGINT),
    t := RELATED(COUNT(o) ON pred)
SELECT
    u,
    lim,
    t
FOR
    (u, lim) := BIND_VALUES(ARRAY[ROW(1, 0), ROW(2, 8), ROW(2, 8), ROW(3, 20),
        ROW(1, NULL::BIGINT), ROW(NULL::BIGINT, 5)]),
    NESTED o := BIND_VALUES(ARRAY[10, 11, 12, NULL::BIGINT])
;)";
  const Rows expected = {"1|0|3", "1|NULL|0", "2|8|2", "2|8|2", "3|20|0", "NULL|5|0"};
  EXPECT_EQ(rows(query, "q.U, q.LIM, q.T"), expected);
  expect_bigquery_rows(query, "q.U, q.LIM, q.T", expected);
}

// Several ON aggregates in one request: three of one predicate over two outer keys bound together
// (a user and a limit, both selected), another over the user alone, and features over their
// results. NULL keys, a NULL order and a NULL amount; a user no order matches keeps its row. Both
// emitters at every level, and BigQuery's.
TEST_F(RelatedRequests, SeveralOnAggregatesOfOneOrTwoOuterKeys) {
  constexpr const char* query = R"(
WITH
    u := INPUT(BIGINT#USERS),
    lim := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    amt := INPUT(BIGINT#ORDERS),
    pred := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT)
        AND UNSAFE_CAST(amt AS BIGINT) <= UNSAFE_CAST(lim AS BIGINT),
    t := RELATED(SUM(UNSAFE_CAST(amt AS BIGINT)) ON pred),
    c := RELATED(COUNT(*) ON pred),
    mx := RELATED(MAX(UNSAFE_CAST(amt AS BIGINT)) ON pred),
    cheap := UNSAFE_CAST(amt AS BIGINT) < UNSAFE_CAST(u AS BIGINT) + 5,
    r := RELATED(COUNT(o) ON cheap)
SELECT
    u, lim, t, c, mx, gap := mx * c - t, r, rt := r + t
FOR
    (u, lim) := BIND_VALUES(ARRAY[ROW(0, 5), ROW(1, 100), ROW(1, 100), ROW(NULL::BIGINT, 5),
        ROW(2, NULL::BIGINT), ROW(50, 1)]),
    NESTED (o, amt) := BIND_VALUES(ARRAY[ROW(1, 3), ROW(2, 7), ROW(3, NULL::BIGINT),
        ROW(NULL::BIGINT, 4), ROW(4, 5)])
;)";
  // User 0 (limit 5): orders 1 and 4 (amounts 3 and 5); cheap below 5: order 1 (the amount 4 has
  // no order). User 1 (limit 100): orders 2 and 4; cheap below 6: orders 1 and 4. A NULL user or
  // limit matches nothing by the first predicate; user 2's cheap orders are 1 and 4, user 50's
  // 1, 2 and 4.
  const Rows expected = {"0|5|8|2|5|2|1|9",
                         "1|100|12|2|7|2|2|14",
                         "1|100|12|2|7|2|2|14",
                         "2|NULL|NULL|0|NULL|NULL|2|NULL",
                         "50|1|NULL|0|NULL|NULL|3|NULL",
                         "NULL|5|NULL|0|NULL|NULL|0|NULL"};
  expect_rows_everywhere(query, "q.U, q.LIM, q.T, q.C, q.MX, q.GAP, q.R, q.RT", expected);
}

// An ON aggregate may read values of the outer row it is computed for: the user the predicate
// names, or a rate bound with the user that the predicate does not name. Each outer row's value
// folds its own matching orders (two rates of one user apart); a NULL rate, a NULL amount and a
// NULL user give NULL; another RELATED's result for the row is read alike. The same product
// outside any RELATED is still refused. Both emitters at
// every level, and BigQuery's.
TEST_F(RelatedRequests, OnAggregatesReadValuesOfTheOuterRow) {
  constexpr const char* query = R"(
WITH
    u := INPUT(BIGINT#USERS),
    rate := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    amt := INPUT(BIGINT#ORDERS),
    pred := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * 10,
    t := RELATED(SUM(UNSAFE_CAST(amt AS BIGINT) * UNSAFE_CAST(rate AS BIGINT)) ON pred),
    w := RELATED(MAX(UNSAFE_CAST(amt AS BIGINT) + UNSAFE_CAST(u AS BIGINT)) ON pred)
SELECT
    u, rate, t, w
FOR
    (u, rate) := BIND_VALUES(ARRAY[ROW(0, 2), ROW(1, 3), ROW(1, 3), ROW(NULL::BIGINT, 1),
        ROW(2, NULL::BIGINT), ROW(1, 4)]),
    NESTED (o, amt) := BIND_VALUES(ARRAY[ROW(10, 1), ROW(11, 2), ROW(12, 3), ROW(NULL::BIGINT, 9),
        ROW(13, NULL::BIGINT)])
;)";
  // User 0 matches the amounts 1, 2 and 3; user 1 the amounts 2 and 3; user 2 none.
  const Rows expected = {"0|2|12|3", "1|3|15|4",         "1|3|15|4",
                         "1|4|20|4", "2|NULL|NULL|NULL", "NULL|1|NULL|NULL"};
  expect_rows_everywhere(query, "q.U, q.RATE, q.T, q.W", expected);
  std::string outside = query;
  const std::string select = "SELECT\n    u, rate, t, w";
  outside.replace(
      outside.find(select), select.size(),
      "SELECT\n    u, t, bad := UNSAFE_CAST(amt AS BIGINT) * UNSAFE_CAST(rate AS BIGINT)");
  EXPECT_EQ(error_of(outside).code, "STATIC-ANALYSIS-GRAIN-BEYOND-BINDING");
  // Or the result of another RELATED ... ON for that row: each order's amount against the user's
  // total of them (6 for user 0, 5 for user 1).
  expect_rows_everywhere(R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    amt := INPUT(BIGINT#ORDERS),
    pred := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * 10,
    t := RELATED(SUM(UNSAFE_CAST(amt AS BIGINT)) ON pred),
    excess := RELATED(MAX(UNSAFE_CAST(amt AS BIGINT) * 10 - t) ON pred)
SELECT
    u, t, excess
FOR
    u := BIND_VALUES(ARRAY[0, 1, NULL::BIGINT, 3]),
    NESTED (o, amt) := BIND_VALUES(ARRAY[ROW(10, 1), ROW(11, 2), ROW(12, 3), ROW(NULL::BIGINT, 9)])
;)",
                         "q.U, q.T, q.EXCESS",
                         {"0|6|24", "1|5|25", "3|NULL|NULL", "NULL|NULL|NULL"});
}

// An aggregate over the ON aggregates of the outer rows (a total of every user's count, beside a
// count of the users) folds the outer rows: the ON aggregate is one value per row, computed by
// its own nested query, and is no aggregate of the same rows. A user bound twice counts twice, a
// NULL user counts no order. Both emitters at every level, and BigQuery's.
TEST_F(RelatedRequests, AnAggregateOverOnAggregatesFoldsTheOuterRows) {
  constexpr const char* query = R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    pred := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * 10,
    t := RELATED(COUNT(o) ON pred),
    total := SUM(t),
    most := MAX(t),
    n_users := COUNT(u)
SELECT
    total, most, n_users
FOR
    u := BIND_VALUES(ARRAY[0, 1, 1, 2, NULL::BIGINT]),
    NESTED o := BIND_VALUES(ARRAY[10, 11, 12, NULL::BIGINT])
;)";
  // Counts 3, 2, 2, 0 and 0.
  const Rows expected = {"7|3|4"};
  expect_rows_everywhere(query, "q.TOTAL, q.MOST, q.N_USERS", expected);
}

// An inner binding of no row is no match for any outer key: COUNT and COUNT_IF give 0 and SUM
// NULL, as for a key the predicate matches nothing, also under a predicate that holds for a NULL
// inner input (which COUNT_IF of it would count). Rows of both emitters at every level, and
// BigQuery's.
TEST_F(RelatedRequests, AnInnerBindingOfNoRowMatchesNoOuterKey) {
  constexpr const char* query = R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    pred := %PRED%,
    t := RELATED(COUNT(o) ON pred),
    z := RELATED(COUNT_IF(o IS NULL) ON pred),
    s := RELATED(SUM(UNSAFE_CAST(o AS BIGINT)) ON pred)
SELECT
    u,
    t,
    z,
    s
FOR
    u := BIND_VALUES(ARRAY[0, 1, NULL::BIGINT]),
    NESTED o := BIND_VALUES(%INNER%)
;)";
  auto request = [&](const std::string& pred, const std::string& inner) {
    std::string q = query;
    q.replace(q.find("%PRED%"), 6, pred);
    q.replace(q.find("%INNER%"), 7, inner);
    return q;
  };
  const std::string above = "UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * 10";
  const std::string or_null = "o IS NULL OR " + above;
  const std::vector<std::string> columns = {"U", "T", "Z", "S"};
  const std::vector<ts::RequestRowsCase> cases = {
      {request(above, "ARRAY[]::BIGINT[]"), columns, {"0|0|0|NULL", "1|0|0|NULL", "NULL|0|0|NULL"}},
      {request(or_null, "ARRAY[]::BIGINT[]"),
       columns,
       {"0|0|0|NULL", "1|0|0|NULL", "NULL|0|0|NULL"}},
      // The same predicate over inner rows, one of them NULL, which it matches for every key.
      {request(or_null, "ARRAY[10, 11, NULL::BIGINT]"),
       columns,
       {"0|2|1|21", "1|1|1|11", "NULL|0|1|NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(rows(c.query, "q.U, q.T, q.Z, q.S"), c.rows);
  }
  ts::expect_rows_on_duckdb_and_bigquery(cases);
}

// The FILTER of an ON aggregate chooses among the inner rows its outer row matches: a count of the
// large orders, a sum whose condition reads the outer row's limit and a count of NULL amounts,
// beside the unfiltered aggregates of the same predicate and a rank over one of them. A NULL amount
// matches no limit; an outer row that matches nothing gets 0 and NULL. Both emitters at every
// level, and BigQuery's.
TEST_F(RelatedRequests, TheFilterOfAnOnAggregateKeepsItsRowsAmongTheMatches) {
  constexpr const char* query = R"(
WITH
    u := INPUT(BIGINT#USERS),
    lim := INPUT(BIGINT),
    o := INPUT(BIGINT#ORDERS),
    amt := INPUT(BIGINT),
    pred := UNSAFE_CAST(o AS BIGINT) = UNSAFE_CAST(u AS BIGINT) AND amt <= lim,
    n := RELATED(COUNT(o) ON pred),
    s := RELATED(SUM(amt) ON pred),
    big := RELATED(COUNT(o) FILTER (WHERE amt > 5) ON pred),
    wide := RELATED(SUM(amt) FILTER (WHERE amt * 20 > lim) ON pred),
    missing := RELATED(COUNT(*) FILTER (WHERE amt IS NULL) ON pred),
    r := RANK() OVER (ORDER BY big DESC, u)
SELECT u, lim, n, s, big, wide, missing, r
FOR (u, lim) := BIND_VALUES(ARRAY[ROW(1, 100), ROW(2, 3), ROW(3, NULL::BIGINT),
        ROW(NULL::BIGINT, 100)]),
    NESTED (o, amt) := BIND_VALUES(ARRAY[ROW(1, 10), ROW(1, 2), ROW(2, 1), ROW(2, 9), ROW(3, 1),
        ROW(NULL::BIGINT, 1), ROW(1, NULL::BIGINT)])
;)";
  expect_rows_everywhere(query, "q.U, q.LIM, q.N, q.S, q.BIG, q.WIDE, q.MISSING, q.R",
                         {"1|100|2|12|1|10|0|1", "2|3|1|1|0|1|0|2", "3|NULL|0|NULL|0|NULL|0|3",
                          "NULL|100|0|NULL|0|NULL|0|4"});
}

// An ON aggregate is grouped by the outer row's keys: a GROUP BY written on it, inline or on the
// named aggregate it reads, is refused at the GROUP BY on both emitters instead of being dropped.
// One that names the outer key alone gives the rows of the aggregate without it.
TEST_F(RelatedRequests, AGroupByOnAnOnAggregateIsRefusedUnlessItNamesTheOuterKeys) {
  constexpr const char* head = R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    amt := INPUT(BIGINT),
    pred := UNSAFE_CAST(o AS BIGINT) > COALESCE(UNSAFE_CAST(u AS BIGINT), 0) * 10,
)";
  constexpr const char* bound = R"(
FOR
    u := BIND_VALUES(ARRAY[0, 1, 1, NULL::BIGINT]),
    NESTED (o, amt) := BIND_VALUES(ARRAY[ROW(10, 1), ROW(11, 1), ROW(12, 2),
        ROW(NULL::BIGINT, NULL::BIGINT)])
;)";
  const std::vector<std::string> refused = {
      "    n := RELATED(COUNT(*) GROUP BY amt ON pred)\nSELECT u, n",
      "    n := RELATED(SUM(amt) GROUP BY (u, amt) ON pred)\nSELECT u, n",
      "    n := RELATED(COUNT(*) FILTER (WHERE amt > 1) GROUP BY o ON pred)\nSELECT u, n",
      "    per_amt := COUNT(*) GROUP BY amt,\n    n := RELATED(per_amt ON pred)\nSELECT u, n",
  };
  for (const auto& body : refused)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string query = std::string(head) + body + bound;
      SCOPED_TRACE(query);
      SCOPED_TRACE(shared::member_name(emitter));
      try {
        ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "RELATED-ON-GROUP-BY-NOT-SUPPORTED");
        EXPECT_NE(e.message.find("grouped by the outer row's keys (feature U); a GROUP BY on its "
                                 "aggregate is not supported when defining feature N."),
                  std::string::npos)
            << e.message;
        ASSERT_TRUE(e.location);
        ASSERT_FALSE(e.location->empty());
        // At the first grouping key.
        const std::size_t at = query.find_first_not_of("( ", query.find("GROUP BY") + 8);
        const auto& where = e.location->front();
        EXPECT_EQ(where.line, 1 + std::count(query.begin(), query.begin() + at, '\n'));
        ASSERT_TRUE(where.column);
        EXPECT_EQ(*where.column, std::int64_t(at - query.rfind('\n', at) - 1));
      }
    }
  // Users 0 and NULL match orders 10 to 12, user 1 (twice) orders 11 and 12, the NULL order
  // nothing.
  const Rows expected = {"0|3", "1|2", "1|2", "NULL|3"};
  for (const char* add : {"COUNT(*) GROUP BY u", "COUNT(*)"})
    expect_rows_everywhere(std::string(head) + "    n := RELATED(" + add +
                               " ON pred)\nSELECT u, n" + bound,
                           "q.U, q.N", expected);
}

// An aggregate that reads no column (COUNT(*), SUM(1)) counts the inner rows each outer key
// matches: the inputs of a FOR NESTED binding are the inner rows it folds, never outer keys, and a
// feature over it is of the outer rows. Over inner rows with a NULL and over none; rows of both
// emitters at every level, and BigQuery's.
TEST_F(RelatedRequests, AnAggregateOfNoColumnCountsTheMatchingInnerRows) {
  constexpr const char* query = R"(
WITH
    u := INPUT(BIGINT#USERS),
    o := INPUT(BIGINT#ORDERS),
    pred := UNSAFE_CAST(o AS BIGINT) > UNSAFE_CAST(u AS BIGINT) * 10,
    t := RELATED(COUNT(*) ON pred),
    s := RELATED(SUM(1) ON pred),
    m := t + 1
SELECT
    u,
    t,
    s,
    m
FOR
    u := BIND_VALUES(ARRAY[0, 1, 2, NULL::BIGINT]),
    NESTED o := BIND_VALUES(%INNER%)
;)";
  auto request = [&](const std::string& inner) {
    std::string q = query;
    q.replace(q.find("%INNER%"), 7, inner);
    return q;
  };
  const std::vector<std::string> columns = {"U", "T", "S", "M"};
  const std::vector<ts::RequestRowsCase> cases = {
      {request("ARRAY[10, 11, 12, NULL::BIGINT]"),
       columns,
       {"0|3|3|4", "1|2|2|3", "2|0|NULL|1", "NULL|0|NULL|1"}},
      {request("ARRAY[]::BIGINT[]"),
       columns,
       {"0|0|NULL|1", "1|0|NULL|1", "2|0|NULL|1", "NULL|0|NULL|1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(rows(c.query, "q.U, q.T, q.S, q.M"), c.rows);
  }
  ts::expect_rows_on_duckdb_and_bigquery(cases);
}

TEST_F(RelatedRequests, FetchesThroughOneKeyShareOneLookup) {
  EXPECT_EQ(rows(kBatch, "q.ORDER_ID, q.NAME, q.N"), (Rows{"1|ann|2", "2|bob|1", "3|NULL|NULL"}));
  // The template road's text holds each nested compilation between its markers.
  const std::string sql = ts::compile_request(kBatch, LanguageEnum::DUCKDB, SqlEmitter::JINJA);
  EXPECT_EQ(count_of(sql, "START_OF_QUERY reference: related_aggregation"), 1u) << sql;
  // Another base keeps its own fetch.
  std::string apart = kBatch;
  apart.replace(apart.find("RELATED(name_count VIA order_customer)"),
                std::string("RELATED(name_count VIA order_customer)").size(),
                "RELATED(name_count VIA order_id)");
  EXPECT_EQ(rows(apart, "q.ORDER_ID, q.NAME, q.N"),
            (Rows{"1|ann|NULL", "2|bob|NULL", "3|NULL|NULL"}));
  EXPECT_EQ(count_of(ts::compile_request(apart, LanguageEnum::DUCKDB, SqlEmitter::JINJA),
                     "START_OF_QUERY reference: related_aggregation"),
            2u);
}

TEST_F(RelatedRequests, OtherDialectsReadBack) {
  struct Case {
    LanguageEnum language;
    const char* dialect;
  };
  for (const Case c : {Case{LanguageEnum::TRINO, "trino"}, Case{LanguageEnum::BIGQUERY, "bigquery"},
                       Case{LanguageEnum::DATAFUSION, "datafusion"}})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      int compiled = 0;
      for (const char* query : {kLookups, kAggregations, kBatch, kOnAggregation, R"(
WITH
    customer_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    tier := CASE WHEN customer_id > 7 THEN 'gold' ELSE 'basic' END
SELECT
    order_customer,
    t := RELATED(tier VIA order_customer)
FOR
    order_customer := BIND_VALUES(ARRAY[7, 9]),
    NESTED customer_id := BIND_VALUES(ARRAY[7, 8])
;)"}) {
        SCOPED_TRACE(std::string(c.dialect) + query);
        std::string sql;
        try {
          sql = ts::compile_request(query, c.language, emitter);
        } catch (const shared::UserException& e) {
          // A FOR binding the dialect lacks is the binding's refusal, not the stage's.
          EXPECT_TRUE(e.code.ends_with("-NOT-SUPPORTED-DIALECT")) << e.what();
          continue;
        }
        ++compiled;
        EXPECT_NO_THROW(sqltree::parse_one(sql, c.dialect)) << sql;
      }
      EXPECT_GT(compiled, 0) << c.dialect;
    }
}

TEST_F(RelatedRequests, ErrorsCarryCodesMessagesAndLocations) {
  constexpr const char* head = R"(WITH
    customer_id := INPUT(BIGINT),
    customer_name := INPUT(VARCHAR),
    other := INPUT(BIGINT),
    amount := INPUT(BIGINT),
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    both_inputs := customer_id + other,
    constant := 5,
    cust_label := UPPER(customer_name),
    total := SUM(amount) GROUP BY customer_id
SELECT
    order_id,
)";
  constexpr const char* bound = R"(
FOR
    (order_id, order_customer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8)]),
    NESTED (customer_id, customer_name, other, amount) := BIND_VALUES(
        ARRAY[ROW(7, 'ann', 1, 2)])
;)";
  struct Case {
    const char* select;
    const char* code;
    const char* message; // a part of the message
  };
  const Case cases[] = {
      {"    x := RELATED(both_inputs VIA order_customer)", "RELATED-MULTIPLE-INPUTS_1",
       "RELATED() lookup requires add=BOTH_INPUTS to depend on exactly one INPUT feature when "
       "defining feature X; got CUSTOMER_ID, OTHER."},
      {"    x := RELATED_EXTEND(both_inputs VIA order_customer)", "RELATED-MULTIPLE-INPUTS_2",
       "RELATED(BOTH_INPUTS VIA ORDER_CUSTOMER) cannot be used because BOTH_INPUTS depends on "
       "multiple INPUT features: CUSTOMER_ID, OTHER. Use EXTEND instead to specify which INPUT to "
       "bind to when defining feature X."},
      {"    x := RELATED_EXTEND(constant VIA order_customer)", "RELATED-NO-INPUT_2",
       "RELATED(CONSTANT VIA ORDER_CUSTOMER) cannot be used because CONSTANT does not depend on "
       "any INPUT feature."},
      {"    x := RELATED(cust_label VIA order_customer)", "RELATED-BINDING-TYPE-MISMATCH",
       "base ORDER_CUSTOMER has type BIGINT but bound key CUSTOMER_NAME has type VARCHAR when "
       "defining feature X."},
      // The VIA base is the value each row is matched by, not a constant.
      {"    x := RELATED(cust_label VIA 7)", "RELATED-BASE-NOT-FEATURE",
       "RELATED() VIA requires a feature of the current rows as its base, the value each row is "
       "matched by; got the literal 7 when defining feature X."},
      // A BIND TO target that no row of the added side holds as its key.
      {"    x := RELATED(cust_label VIA order_customer BIND TO customer_id + 0)",
       "RELATED-BIND-TO-NOT-KEY",
       "RELATED() BIND TO requires the key the added feature is read by: an INPUT feature, or "
       "the GROUP BY key of an aggregation; got CUSTOMER_ID + 0 when defining feature X."},
      {"    x := RELATED(total VIA order_customer BIND TO both_inputs)", "RELATED-BIND-TO-NOT-KEY",
       "got BOTH_INPUTS when defining feature X."},
      {"    x := RELATED(cust_label VIA order_customer BIND TO 7)", "RELATED-BIND-TO-NOT-KEY",
       "got the literal 7 when defining feature X."},
      // Without VIA (or a chain's base) no row says which key it is matched by.
      {"    x := RELATED(SUM(amount) GROUP BY customer_id)", "RELATED-BASE-REQUIRED",
       "RELATED() without ON requires a VIA base feature when defining feature X."},
      {"    x := RELATED(cust_label)", "RELATED-BASE-REQUIRED",
       "RELATED() without ON requires a VIA base feature when defining feature X."},
  };
  for (const auto& c : cases) {
    const std::string query = std::string(head) + c.select + bound;
    SCOPED_TRACE(query);
    const shared::UserException e = error_of(query);
    EXPECT_EQ(e.code, c.code);
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    EXPECT_EQ(e.extensions.as_dict().get(value::Value("feature_name")), value::Value("X"));
    ASSERT_TRUE(e.location) << e.code;
    ASSERT_FALSE(e.location->empty());
    const auto line = 1 + std::count(query.begin(), query.begin() + query.find("x :="), '\n');
    EXPECT_EQ(e.location->front().line, line) << e.code;
  }
  // A refused key binding of RELATED_EXTEND names its VIA base as written, alone or when two
  // fetches through one key are made one (the refusal then names the first as the user wrote it).
  const char* const refused[][2] = {
      {"    x := RELATED_EXTEND(cust_label VIA order_customer)", "'ORDER_CUSTOMER'"},
      {"    x := RELATED_EXTEND(cust_label VIA order_customer),\n"
       "    y := RELATED_EXTEND(cust_label VIA order_customer)",
       "'ORDER_CUSTOMER'"},
      {"    x := RELATED_EXTEND(cust_label VIA order_customer + 1)", "'ORDER_CUSTOMER + 1'"},
  };
  for (const auto& [select, base] : refused) {
    const std::string query = std::string(head) + select + bound;
    SCOPED_TRACE(query);
    const shared::UserException e = error_of(query);
    EXPECT_EQ(e.code, "EXTEND-BINDING-TYPE-MISMATCH");
    EXPECT_NE(e.message.find(std::string("VIA base ") + base +
                             " has type BIGINT but bound feature 'CUSTOMER_NAME' has type VARCHAR "
                             "when defining feature X."),
              std::string::npos)
        << e.message;
    EXPECT_EQ(e.message.find("RELATED_BASE_"), std::string::npos) << e.message;
    ASSERT_TRUE(e.location && !e.location->empty());
    EXPECT_EQ(e.location->front().line,
              1 + std::count(query.begin(), query.begin() + query.find("x :="), '\n'));
  }
}

// Blank lines before the request count: the error stands on the line and column of the user's
// text, not of the text the parser reads.
TEST_F(RelatedRequests, ErrorLocationsCountLeadingBlankLines) {
  constexpr const char* body = R"(WITH
    customer_id := INPUT(BIGINT),
    customer_name := INPUT(VARCHAR),
    order_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    cust_label := UPPER(customer_name)
SELECT
    order_id,
    x := RELATED(cust_label VIA order_customer)
FOR
    (order_id, order_customer) := BIND_VALUES(ARRAY[ROW(1, 7)]),
    NESTED (customer_id, customer_name) := BIND_VALUES(ARRAY[ROW(7, 'ann')])
;)";
  for (const char* lead : {"", "\n", "\n\n", "\n  \n\t"}) {
    const std::string query = std::string(lead) + body;
    SCOPED_TRACE(query);
    const std::size_t at = query.find("RELATED(cust_label");
    const std::size_t line_start = query.rfind('\n', at) + 1;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      try {
        ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "RELATED-BINDING-TYPE-MISMATCH");
        ASSERT_TRUE(e.location);
        ASSERT_FALSE(e.location->empty());
        EXPECT_EQ(e.location->front().line,
                  1 + std::count(query.begin(), query.begin() + at, '\n'));
        EXPECT_EQ(e.location->front().column, at - line_start);
      }
    }
  }
}

// Customers served by an EXTERNAL_SQL query keyed by their id, which only the source's ON text
// names, and orders that look up their buyer's name and credit: two orders of customer 7, one of
// customer 8 whose credit is NULL, one of customer 9 whose name is NULL, one of a customer the
// source lacks and one without a buyer. `on` is the source's condition, `query` its SQL and
// `bindings` the FOR clause.
std::string external_sql_customers(const std::string& on, const std::string& query,
                                   const std::string& select, const std::string& bindings) {
  return "WITH\n    order_id := INPUT(BIGINT),\n    buyer := INPUT(BIGINT),\n"
         "    customer_id := INPUT(BIGINT),\n    region := INPUT(VARCHAR),\n"
         "    customers := EXTERNAL_SQL('" +
         query + "'\n        ON '" + on +
         "' AS ROW<id BIGINT, name VARCHAR, credit DOUBLE, active BOOLEAN>),\n"
         "    customer_name := customers[name],\n"
         "    credit_left := customers[credit] - 20E0\nSELECT\n    " +
         select + "\nFOR\n    " + bindings + "\n;";
}

// A lookup of a feature read from an EXTERNAL_SQL source depends on the input its ON condition
// compares the key column with: each order gets its buyer's row, a buyer the source lacks and a
// NULL buyer get NULL, on both emitters at every optimisation level, on DuckDB and on BigQuery;
// the other dialects read the SQL back. A condition naming two inputs is refused at the lookup.
TEST_F(RelatedRequests, LookupsReadAnExternalSqlSourceThroughTheInputItsConditionNames) {
  const std::string duck_values =
      "SELECT * FROM (VALUES (7, ''ann'', 120.5, TRUE), (8, ''bob'', NULL, FALSE), "
      "(9, NULL, 3.0, TRUE)) AS c(id, name, credit, active)";
  const std::string orders =
      "(order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 7), ROW(4, 5), "
      "ROW(5, NULL::BIGINT), ROW(6, 9)])";
  const std::string lookups = "order_id,\n    who := RELATED(customer_name VIA buyer),\n"
                              "    left := RELATED(credit_left VIA buyer)";
  const std::string query =
      external_sql_customers("SELF.id = %customer_id", duck_values, lookups, orders);
  EXPECT_EQ(rows(query, "q.ORDER_ID, q.WHO, q.LEFT"),
            (Rows{"1|ann|100.5", "2|bob|NULL", "3|ann|100.5", "4|NULL|NULL", "5|NULL|NULL",
                  "6|NULL|-17.0"}));
  // Blanks, lower case and a literal beside the key: the inactive customer 8 has no row.
  EXPECT_EQ(rows(external_sql_customers("self.id=%customer_id and SELF.active = TRUE", duck_values,
                                        lookups, orders),
                 "q.ORDER_ID, q.WHO, q.LEFT"),
            (Rows{"1|ann|100.5", "2|NULL|NULL", "3|ann|100.5", "4|NULL|NULL", "5|NULL|NULL",
                  "6|NULL|-17.0"}));
  // An order bound with BIND TO the key reads the same rows.
  EXPECT_EQ(rows(external_sql_customers("SELF.id = %customer_id", duck_values,
                                        "order_id,\n    who := RELATED(customer_name VIA buyer "
                                        "BIND TO customer_id)",
                                        orders),
                 "q.ORDER_ID, q.WHO"),
            (Rows{"1|ann", "2|bob", "3|ann", "4|NULL", "5|NULL", "6|NULL"}));

  // BigQuery binds one column per input: the buyers alone, on the reference evaluator.
  const std::string bigquery_query = external_sql_customers(
      "SELF.id = %customer_id",
      "SELECT 7 AS id, ''ann'' AS name, 120.5 AS credit, TRUE AS active UNION ALL SELECT 8, "
      "''bob'', NULL, FALSE UNION ALL SELECT 9, NULL, 3.0, TRUE",
      "buyer,\n    who := RELATED(customer_name VIA buyer),\n"
      "    left := RELATED(credit_left VIA buyer)",
      "buyer := BIND_VALUES(ARRAY[7, 8, 5, 9])");
  std::vector<std::string> texts;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    texts.push_back("SELECT q.BUYER, q.WHO, q.LEFT FROM (\n" +
                    ts::compile_request(bigquery_query, LanguageEnum::BIGQUERY, emitter) +
                    "\n) AS q ORDER BY q.BUYER");
  for (const auto& answer : testing_support::googlesql::rows_of_each(texts))
    EXPECT_EQ(answer, (Rows{"5|NULL|NULL", "7|ann|100.5", "8|bob|NULL", "9|NULL|-17.0"}));
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string trino = ts::compile_request(query, LanguageEnum::TRINO, emitter);
    EXPECT_NO_THROW(sqltree::parse_one(trino, "trino")) << trino;
  }

  const std::string two_inputs = external_sql_customers(
      "SELF.id = %customer_id AND SELF.name = %region", duck_values, lookups, orders);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    try {
      ts::compile_request(two_inputs, LanguageEnum::DUCKDB, emitter);
      ADD_FAILURE() << "compiles: " << two_inputs;
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "RELATED-MULTIPLE-INPUTS_1");
      EXPECT_EQ(e.message, "RELATED() lookup requires add=CUSTOMER_NAME to depend on exactly one "
                           "INPUT feature when defining feature WHO; got CUSTOMER_ID, REGION.");
      ASSERT_TRUE(e.location);
      ASSERT_FALSE(e.location->empty());
      const std::size_t at = two_inputs.find("RELATED(customer_name");
      EXPECT_EQ(e.location->front().line,
                1 + std::count(two_inputs.begin(), two_inputs.begin() + at, '\n'));
      EXPECT_EQ(e.location->front().column, at - (two_inputs.rfind('\n', at) + 1));
    }
  }
}

// Customers looked up through a computed key (cid := customer_id * 1), their column of the
// input's name beside it, and regions looked up through a field read from the customers: an ON
// condition that names a computed feature, or a feature of another source, is no cycle.
// Customer 8 has no name and no region, customer 9 a region the regions lack; `select` and
// `bindings` complete the request.
std::string chained_external_sql(const std::string& customers, const std::string& regions,
                                 const std::string& select, const std::string& bindings) {
  return "WITH\n    order_id := INPUT(BIGINT),\n    buyer := INPUT(BIGINT),\n"
         "    customer_id := INPUT(BIGINT),\n    cid := customer_id * 1,\n"
         "    customers := EXTERNAL_SQL('" +
         customers +
         "'\n        ON 'SELF.customer_id = %cid' AS ROW<customer_id BIGINT, name VARCHAR, "
         "region BIGINT>),\n    customer_name := customers[name],\n"
         "    region := customers[region],\n    regions := EXTERNAL_SQL('" +
         regions +
         "'\n        ON 'SELF.rid = %region' AS ROW<rid BIGINT, rname VARCHAR>),\n"
         "    region_name := regions[rname]\nSELECT\n    " +
         select + "\nFOR\n    " + bindings + "\n;";
}

// Each order gets the row of its customer's computed key, and the region of that row's region
// field, at the top level and through RELATED, on both emitters at every optimisation level and
// on BigQuery; a NULL key, a key the source lacks and a NULL field give NULL.
TEST_F(RelatedRequests, ExternalSqlConditionsReadComputedFeaturesAndOtherSources) {
  const std::string customers =
      "SELECT * FROM (VALUES (7, ''ann'', 70), (8, NULL, NULL), (9, ''cy'', 90)) "
      "AS c(customer_id, name, region)";
  const std::string regions =
      "SELECT * FROM (VALUES (70, ''north''), (80, ''south'')) AS r(rid, rname)";
  const std::string keys = "ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 5), ROW(4, NULL::BIGINT), "
                           "ROW(5, 9)]";
  const Rows expected = {"1|ann|north", "2|NULL|NULL", "3|NULL|NULL", "4|NULL|NULL", "5|cy|NULL"};
  const std::string top =
      chained_external_sql(customers, regions, "order_id,\n    customer_name,\n    region_name",
                           "(order_id, customer_id) := BIND_VALUES(" + keys + ")");
  EXPECT_EQ(rows(top, "q.ORDER_ID, q.CUSTOMER_NAME, q.REGION_NAME"), expected);
  const std::string related =
      chained_external_sql(customers, regions,
                           "order_id,\n    who := RELATED(customer_name VIA buyer),\n"
                           "    r := RELATED(region_name VIA buyer)",
                           "(order_id, buyer) := BIND_VALUES(" + keys + ")");
  EXPECT_EQ(rows(related, "q.ORDER_ID, q.WHO, q.R"), expected);
  // The region alone: the customers' lookup is joined for the key of the regions' only.
  EXPECT_EQ(rows(chained_external_sql(customers, regions, "order_id,\n    region_name",
                                      "(order_id, customer_id) := BIND_VALUES(" + keys + ")"),
                 "q.ORDER_ID, q.REGION_NAME"),
            (Rows{"1|north", "2|NULL", "3|NULL", "4|NULL", "5|NULL"}));

  // BigQuery binds one column per input: the keys alone, on the reference evaluator.
  const std::string bigquery = chained_external_sql(
      "SELECT 7 AS customer_id, ''ann'' AS name, 70 AS region UNION ALL SELECT 8, NULL, NULL "
      "UNION ALL SELECT 9, ''cy'', 90",
      "SELECT 70 AS rid, ''north'' AS rname UNION ALL SELECT 80, ''south''",
      "customer_id,\n    customer_name,\n    region_name",
      "customer_id := BIND_VALUES(ARRAY[7, 8, 5, 9])");
  std::vector<std::string> texts;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    texts.push_back("SELECT q.CUSTOMER_ID, q.CUSTOMER_NAME, q.REGION_NAME FROM (\n" +
                    ts::compile_request(bigquery, LanguageEnum::BIGQUERY, emitter) +
                    "\n) AS q ORDER BY q.CUSTOMER_ID");
  for (const auto& answer : testing_support::googlesql::rows_of_each(texts))
    EXPECT_EQ(answer, (Rows{"5|NULL|NULL", "7|ann|north", "8|NULL|NULL", "9|cy|NULL"}));
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const std::string* request : {&top, &related}) {
      const std::string trino = ts::compile_request(*request, LanguageEnum::TRINO, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(trino, "trino")) << trino;
    }

  // Sources whose conditions read each other's rows are a cycle.
  const shared::UserException cycle = error_of(
      "WITH\n    a := EXTERNAL_SQL('SELECT 1 AS k, 2 AS v' ON 'SELF.k = %bv' AS ROW<k BIGINT, "
      "v BIGINT>),\n    av := a[v],\n    b := EXTERNAL_SQL('SELECT 2 AS k, 1 AS v' ON 'SELF.k = "
      "%av' AS ROW<k BIGINT, v BIGINT>),\n    bv := b[v]\nSELECT av, bv\n;");
  EXPECT_EQ(cycle.code, "CYCLE-DETECTED");
}

// A lookup (RELATED, RELATED_EXTEND, or a plain EXTEND ... VIA) computes the added feature from
// its key alone; another column of the binding that holds the key has no value there, so such a
// lookup is refused at the call, and the aggregation it names instead gives the rows.
TEST_F(RelatedRequests, LookupsReadingAnotherColumnOfTheKeysBindingAreRefused) {
  const auto query = [](const std::string& with, const std::string& item,
                        const std::string& nested) {
    return "WITH\n    customer_id := INPUT(BIGINT),\n    customer_name := INPUT(VARCHAR),\n"
           "    order_id := INPUT(BIGINT),\n    order_customer := INPUT(BIGINT)" +
           with + "\nSELECT\n    order_id,\n    " + item +
           "\nFOR\n    (order_id, order_customer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), "
           "ROW(3, 9)]),\n    NESTED " +
           nested + "\n;";
  };
  const std::string label =
      ",\n    label := CONCAT(customer_name, '#', CAST(customer_id AS VARCHAR))";
  const std::string both =
      "(customer_id, customer_name) := BIND_VALUES(ARRAY[ROW(7, 'ann'), ROW(8, 'bob')])";
  EXPECT_EQ(
      rows(query(label, "t := RELATED(ANY_VALUE(label) GROUP BY customer_id VIA order_customer)",
                 both),
           "q.ORDER_ID, q.T"),
      (Rows{"1|ann#7", "2|bob#8", "3|NULL"}));
  struct Case {
    std::string query, feature, message;
    const char* code = "RELATED-LOOKUP-READS-BINDING-COLUMN";
    const char* call = "RELATED(";
  };
  // Orders, and customers bound under NESTED with their region beside the key; T2 still reads
  // the regions' binding, T4 is the lookup asked.
  const std::string lookup = "t2 := RELATED(t VIA order_customer BIND TO customer_id)";
  const std::string regions = filled(
      filled(filled(kRegionsOfCustomers, "{bind}", " BIND TO customer_id"), "{customers}", ""),
      "{regions}", "");
  ASSERT_NE(regions.find(lookup), std::string::npos);
  ASSERT_NE(regions.find("    t2\nFOR"), std::string::npos);
  const auto region_read = [&](const std::string& read) {
    return filled(filled(regions, lookup, lookup + ",\n    " + read), "    t2\nFOR",
                  "    t2,\n    t4\nFOR");
  };
  const Case cases[] = {
      {query(label, "t := RELATED(label VIA order_customer BIND TO customer_id)", both), "T",
       "RELATED() lookup computes add=LABEL from its key CUSTOMER_ID alone, but it also reads "
       "CUSTOMER_NAME, bound together with CUSTOMER_ID in one FOR binding, when defining feature "
       "T. Aggregate it instead, e.g. ANY_VALUE(LABEL) GROUP BY CUSTOMER_ID."},
      {query("", "n := RELATED(customer_name VIA order_customer BIND TO customer_id)", both), "N",
       "it also reads CUSTOMER_NAME, bound together with CUSTOMER_ID in one FOR binding"},
      {query(label, "t := RELATED_EXTEND(label VIA order_customer BIND TO customer_id)", both), "T",
       "RELATED() lookup computes add=LABEL from its key CUSTOMER_ID alone, but it also reads "
       "CUSTOMER_NAME, bound together with CUSTOMER_ID in one FOR binding, when defining feature "
       "T. Aggregate it instead, e.g. ANY_VALUE(LABEL) GROUP BY CUSTOMER_ID.",
       "RELATED-LOOKUP-READS-BINDING-COLUMN", "RELATED_EXTEND("},
      {region_read("t4 := RELATED_EXTEND(customer_region VIA order_customer BIND TO customer_id)"),
       "T4",
       "RELATED() lookup computes add=CUSTOMER_REGION from its key CUSTOMER_ID alone, but it also "
       "reads CUSTOMER_REGION, bound together with CUSTOMER_ID in one FOR binding, when defining "
       "feature T4.",
       "RELATED-LOOKUP-READS-BINDING-COLUMN", "RELATED_EXTEND("},
      {query(label + ",\n    base := ROW(order_customer AS cid)",
             "t := EXTEND(base WITH label AS l VIA cid BIND TO customer_id)", both),
       "T",
       "EXTEND() computes each added feature from the inputs its VIA ... BIND TO pairs bind to "
       "the base row, but an added feature also reads CUSTOMER_NAME, bound together with "
       "CUSTOMER_ID in one FOR binding, when defining feature T. Aggregate it instead, e.g. "
       "ANY_VALUE(CUSTOMER_NAME) GROUP BY CUSTOMER_ID.",
       "EXTEND-ADDED-READS-BINDING-COLUMN", "EXTEND("},
      {region_read("sc := customer_region * 10,\n    ext := EXTEND(ROW(order_customer AS cid) "
                   "WITH sc AS s VIA cid BIND TO customer_id),\n    t4 := ext[s]"),
       "EXT", "an added feature also reads CUSTOMER_REGION, bound together with CUSTOMER_ID",
       "EXTEND-ADDED-READS-BINDING-COLUMN", "EXTEND("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      try {
        ts::compile_request(c.query, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code);
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
        EXPECT_EQ(e.extensions.as_dict().get(value::Value("feature_name")),
                  value::Value(c.feature));
        ASSERT_TRUE(e.location);
        ASSERT_FALSE(e.location->empty());
        const std::size_t at = c.query.find(c.call);
        EXPECT_EQ(e.location->front().line,
                  1 + std::count(c.query.begin(), c.query.begin() + at, '\n'));
        EXPECT_EQ(e.location->front().column, at - (c.query.rfind('\n', at) + 1));
      }
    }
  }
  // The value of the key's row, aggregated by the key, is one per order.
  const Rows regions_of_orders{"1|11|100", "2|NULL|200", "3|11|100", "4|NULL|NULL", "5|NULL|NULL"};
  for (const std::string read :
       {"r := ANY_VALUE(customer_region) GROUP BY customer_id,\n    t4 := RELATED_EXTEND(r VIA "
        "order_customer BIND TO customer_id)",
        "sc := ANY_VALUE(customer_region) GROUP BY customer_id,\n    ext := "
        "EXTEND(ROW(order_customer AS cid) WITH sc AS s VIA cid BIND TO customer_id),\n    t4 := "
        "ext[s]"}) {
    SCOPED_TRACE(read);
    expect_rows_everywhere(region_read(read), "q.ORDER_ID, q.T2, q.T4", regions_of_orders);
  }
}

// A lookup, or a plain EXTEND, computes the added feature from its key and the outer row; an input
// of another NESTED binding of several rows has no one value there, so the request is refused at
// the feature instead of repeating each order per row of that binding. A BIND_VALUE binds one row:
// its value is every order's; an input of the orders' own binding is the order's.
TEST_F(RelatedRequests, LookupsReadingAnInputOfAnotherBindingAreRefused) {
  const auto query = [](const std::string& item, const std::string& bindings) {
    return "WITH\n    customer_id := INPUT(BIGINT),\n    rate := INPUT(BIGINT),\n"
           "    order_id := INPUT(BIGINT),\n    order_customer := INPUT(BIGINT),\n"
           "    label := customer_id * 10 + rate,\n    base := ROW(order_customer AS cid)\n"
           "SELECT\n    order_id,\n    " +
           item + "\nFOR\n" + bindings + "\n;";
  };
  const std::string nested = "    (order_id, order_customer) := BIND_VALUES(ARRAY[ROW(1, 7), "
                             "ROW(2, 8)]),\n    NESTED customer_id := BIND_VALUES(ARRAY[7, 8]),\n"
                             "    NESTED rate := BIND_VALUES(ARRAY[1, 2])";
  const std::string outer = "    (order_id, order_customer, rate) := BIND_VALUES(ARRAY[ROW(1, 7, "
                            "1), ROW(2, 8, 2)]),\n    NESTED customer_id := BIND_VALUES(ARRAY[7, "
                            "8])";
  const std::string lookup = "RELATED() lookup computes add=LABEL from its key CUSTOMER_ID alone, "
                             "but it also reads RATE, bound in another FOR binding, when defining "
                             "feature T. Look up only what the key determines and combine it with "
                             "the other inputs outside RELATED().";
  const std::string extend =
      "EXTEND() computes each added feature from the inputs its VIA ... BIND TO pairs bind to the "
      "base row, but an added feature also reads RATE, bound in another FOR binding, when "
      "defining feature T. Add only what the base row determines and combine it with the other "
      "inputs outside EXTEND().";
  struct Case {
    std::string item;
    const char* code;
    const std::string* message;
  };
  const Case cases[] = {
      {"t := RELATED(label VIA order_customer BIND TO customer_id)",
       "RELATED-LOOKUP-READS-OTHER-BINDING", &lookup},
      {"t := RELATED_EXTEND(label VIA order_customer BIND TO customer_id)",
       "RELATED-LOOKUP-READS-OTHER-BINDING", &lookup},
      {"t := EXTEND(base WITH label AS l VIA cid BIND TO customer_id)",
       "EXTEND-ADDED-READS-OTHER-BINDING", &extend},
  };
  for (const Case& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string q = query(c.item, nested);
      SCOPED_TRACE(q);
      try {
        ts::compile_request(q, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, *c.message);
        EXPECT_EQ(e.extensions.as_dict().get(value::Value("feature_name")), value::Value("T"));
        ASSERT_TRUE(e.location);
        ASSERT_FALSE(e.location->empty());
        EXPECT_EQ(e.location->front().line, 10);
        EXPECT_EQ(e.location->front().column, 9);
      }
    }
  // The orders' own rate: order 3 has no customer, order 4 no rate.
  const std::string outer_rows =
      "    (order_id, order_customer, rate) := BIND_VALUES(ARRAY[ROW(1, 7, 1), ROW(2, 8, 2), "
      "ROW(3, CAST(NULL AS BIGINT), 3), ROW(4, 7, CAST(NULL AS BIGINT))]),\n    NESTED "
      "customer_id := BIND_VALUES(ARRAY[7, 8])";
  for (const auto& [item, columns] :
       {std::pair{cases[0].item, "q.ORDER_ID, q.T"}, std::pair{cases[1].item, "q.ORDER_ID, q.T"},
        std::pair{cases[2].item, "q.ORDER_ID, q.T.l"}}) {
    SCOPED_TRACE(item);
    expect_rows_everywhere(query(item, outer_rows), columns, {"1|71", "2|82", "3|NULL", "4|NULL"});
    EXPECT_EQ(rows(query(item, outer), columns), (Rows{"1|71", "2|82"}));
  }
  const std::string one_row = "    (order_id, order_customer) := BIND_VALUES(ARRAY[ROW(1, 7), "
                              "ROW(2, 8)]),\n    NESTED customer_id := BIND_VALUES(ARRAY[7, 8]),\n"
                              "    rate := BIND_VALUE(3)";
  EXPECT_EQ(rows(query("t := RELATED(label VIA order_customer BIND TO customer_id)", one_row),
                 "q.ORDER_ID, q.T"),
            (Rows{"1|73", "2|83"}));
  EXPECT_EQ(rows(query("t := EXTEND(base WITH label AS l VIA cid BIND TO customer_id)", one_row),
                 "q.ORDER_ID, q.T.l"),
            (Rows{"1|73", "2|83"}));
}

// Customers and what their orders (bound under NESTED) add up to. A feature the main query
// computes from the orders' inputs, beside the RELATED or in WHERE, or a VIA base bound under
// NESTED, would give each customer once per order: the request is refused at that feature.
TEST_F(RelatedRequests, OrderInputsReadByTheCustomersQueryAreRefused) {
  const auto query = [](const std::string& select, const std::string& where = "") {
    return R"(WITH
    customer_id := INPUT(BIGINT),
    order_customer := INPUT(BIGINT),
    amount := INPUT(BIGINT),
    spent := SUM(amount) GROUP BY order_customer,
    big_order := amount > 8
SELECT
    customer_id,
    s := RELATED(spent VIA customer_id))" +
           select + R"(
FOR
    customer_id := BIND_VALUES(ARRAY[7, 8, 9]),
    NESTED (order_customer, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 20)]))" +
           where + R"(
;)";
  };
  EXPECT_EQ(rows(query(""), "q.CUSTOMER_ID, q.S"), (Rows{"7|15", "8|20", "9|NULL"}));
  struct Case {
    std::string select, where, feature, input;
    const char* at; // the text the error points at
  };
  const Case cases[] = {
      {",\n    big_order", "", "BIG_ORDER", "AMOUNT", "amount > 8"},
      {",\n    share := amount * 100 / RELATED(spent VIA customer_id)", "", "SHARE", "AMOUNT",
       "amount * 100"},
      {",\n    spent", "", "SPENT", "AMOUNT", "SUM(amount)"},
      {"", "\nWHERE big_order", "BIG_ORDER", "AMOUNT", "amount > 8"},
      {",\n    t := RELATED(spent VIA order_customer)", "", "T", "ORDER_CUSTOMER",
       "RELATED(spent VIA order_customer)"},
  };
  for (const auto& c : cases) {
    const std::string text = query(c.select, c.where);
    SCOPED_TRACE(text);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      try {
        ts::compile_request(text, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "INPUT-BOUND-AS-NESTED");
        EXPECT_NE(e.message.find("Bound with NESTED instead: " + c.input +
                                 ", read outside RELATED/EXTEND when defining feature " +
                                 c.feature + "."),
                  std::string::npos)
            << e.message;
        EXPECT_EQ(e.extensions.as_dict().get(value::Value("feature_name")),
                  value::Value(c.feature));
        ASSERT_TRUE(e.location);
        ASSERT_FALSE(e.location->empty());
        const auto at = text.find(c.at);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(e.location->front().line, 1 + std::count(text.begin(), text.begin() + at, '\n'));
      }
    }
  }
}

// The values of an inline source collected per user by a RELATED aggregation: the nested query
// reads the source's rows again, and the outer query, whose users the source is joined to,
// carries the source's columns up to it (it carried the source's own name, a column no step
// gave, and DuckDB refused the query). A user without a row and a NULL user get NULL, a row
// without a value its NULL; the values and their count side by side.
TEST_F(RelatedRequests, ARelatedAggregationCollectsTheRowsOfAnInlineSource) {
  const std::string query = R"(WITH
    users := ENTITY(),
    u := INPUT(BIGINT#USERS),
    s := INLINE_COLUMNS(id BIGINT#USERS BIND TO u, v DOUBLE FROM CSV(id,v
1,2.0
2,3.0
3,
)),
    t := u.RELATED(ARRAY_AGG(s[v]) GROUP BY s[id]),
    c := u.RELATED(COUNT(s[v]) GROUP BY s[id])
SELECT u, t, c
FOR u := BIND_VALUES(ARRAY[1, 2, 3, 4, CAST(NULL AS BIGINT)]);)";
  const Rows expected = {"1|[2.0]|1", "2|[3.0]|1", "3|[NULL]|0", "4|NULL|NULL", "NULL|NULL|NULL"};
  EXPECT_EQ(rows(query, "q.U, CAST(q.T AS VARCHAR), q.C"), expected);
  ts::expect_rows_on_trino_read_into_duckdb({{query, {"U", "T", "C"}, expected}});
}

// A foreign key bound under NESTED beside the aggregated orders, declared with the users' entity,
// makes the users' own key read as one of the orders': the refusal says so and how to declare it,
// and declared so the request counts each user's orders.
TEST_F(RelatedRequests, AForeignKeyOfTheOuterEntityIsToldFromTheMissingOuterKey) {
  const auto query = [](const std::string& buyer, const std::string& pred) {
    return "WITH\n    u := INPUT(BIGINT#USERS),\n    o := INPUT(BIGINT#ORDERS),\n    buyer := "
           "INPUT(" +
           buyer + "),\n    pred := " + pred +
           ",\n    t := RELATED(COUNT(o) ON pred)\nSELECT u, t\nFOR\n    u := "
           "BIND_VALUES(ARRAY[1, 2, 3]),\n    NESTED (o, buyer) := BIND_VALUES(ARRAY[ROW(10, 1), "
           "ROW(11, 1), ROW(12, 2), ROW(13, CAST(NULL AS BIGINT))])\n;";
  };
  const std::string refused = query("BIGINT#USERS", "buyer = u AND o IS NOT NULL");
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    try {
      ts::compile_request(refused, LanguageEnum::DUCKDB, emitter);
      ADD_FAILURE() << "compiles";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "RELATED-ON-NO-OUTER-KEY");
      EXPECT_EQ(e.message,
                "RELATED() ON requires an outer grain key (an INPUT feature the predicate "
                "references outside the aggregated entity) when defining feature T. The predicate "
                "reads U of the outer rows, but BUYER, bound under NESTED with the aggregated "
                "rows, is declared with its entity USERS, so U is read as an input of the "
                "aggregated rows. Declare BUYER with the entity of the rows it is bound with and "
                "compare it with UNSAFE_CAST(U AS ...).");
      ASSERT_TRUE(e.location && !e.location->empty());
      EXPECT_EQ(e.location->front().line, 6);
    }
  expect_rows_everywhere(query("BIGINT#ORDERS", "buyer = UNSAFE_CAST(u AS BIGINT)"), "q.U, q.T",
                         {"1|2", "2|1", "3|0"});
}

// The checks of the request's base graph see the entities the INPUT features declare: each fault
// stops the request with its code before any SQL is built.
TEST_F(RelatedRequests, BaseChecksStopFaultyRelatedAndGrainRequests) {
  constexpr const char* head =
      "WITH u := INPUT(BIGINT#USERS), o := INPUT(BIGINT#ORDERS), amt := INPUT(BIGINT), ";
  constexpr const char* bound =
      " FOR u := BIND_VALUES(ARRAY[1]), NESTED (o, amt) := BIND_VALUES(ARRAY[ROW(1, 2)]);";
  struct Case {
    const char* body;
    const char* code;
    const char* message; // a part of the message
    const char* feature; // the feature the error names
  };
  const Case cases[] = {
      {"inner1 := u.RELATED(SUM(amt) GROUP BY o), outer1 := u.RELATED(inner1 + amt) SELECT u, "
       "outer1",
       "STATIC-ANALYSIS-RELATED-BODY-PARENT-GRAIN",
       "feature OUTER1 aggregates to entity ORDERS, USERS but its expression depends on feature "
       "INNER1",
       "outer1"},
      {"x := u = o SELECT u, x", "STATIC-ANALYSIS-GRAIN-BEYOND-BINDING",
       "feature X is at grain ORDERS, USERS but the query outputs at USERS grain only.", "x"},
      // A count by buyer is at the users' grain; combined with an order it is not.
      {"buyer := INPUT(BIGINT#USERS), n := COUNT(o) GROUP BY buyer, y := n + o SELECT u, y",
       "STATIC-ANALYSIS-GRAIN-BEYOND-BINDING",
       "feature Y is at grain ORDERS, USERS but the query outputs at USERS grain only.", "y"},
      {"pred := (amt > 1) AND (o = o), t := RELATED(SUM(amt) ON pred) SELECT t",
       "STATIC-ANALYSIS-RELATED-ON-GRAIN-COUNT", "got 1 (ORDERS) when defining feature T.", "t"},
      {"pred := u = o, t := RELATED(COUNT(o) ON pred) SELECT t",
       "STATIC-ANALYSIS-RELATED-ON-ENTITY-MISMATCH",
       "RELATED ON equality requires both keys to share an entity family; got 'USERS' and "
       "'ORDERS' when defining feature T.",
       "t"},
      {"p := INPUT(BIGINT#PRODUCTS), pred := (o = o) AND (p = p), t := RELATED(COUNT(o) ON pred) "
       "SELECT t",
       "STATIC-ANALYSIS-RELATED-ON-ANCHOR",
       "the predicate spans ORDERS, PRODUCTS but the query anchor is USERS when defining feature "
       "T.",
       "t"},
      // An inline source holds one row per value of its BIND TO key: grouping by it changes
      // nothing.
      {"users := ENTITY(), s := INLINE_COLUMNS(id BIGINT#USERS BIND TO u, v DOUBLE FROM "
       "CSV(id,v\n1,2.0\n2,3.0)), t := u.RELATED(SUM(s[v]) GROUP BY s[id]) SELECT u, t",
       "STATIC-ANALYSIS-RELATED-REDUNDANT-GROUPING",
       "feature T groups by S[ID], which is exactly the BIND TO key for its target entity USERS",
       "t"},
  };
  for (const auto& c : cases) {
    const std::string query = std::string(head) + c.body + bound;
    SCOPED_TRACE(query);
    const shared::UserException e = error_of(query);
    EXPECT_EQ(e.code, c.code);
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    // The error stands where the faulty feature is defined, and names it.
    EXPECT_EQ(e.extensions.as_dict().get(value::Value("feature_name")),
              value::Value(value::str_upper(c.feature)));
    ASSERT_TRUE(e.location) << e.code;
    ASSERT_FALSE(e.location->empty()) << e.code;
    const std::string definition = std::string(", ") + c.feature + " := ";
    const std::size_t at = query.find(definition) + definition.size();
    const std::size_t line_start =
        query.rfind('\n', at) == std::string::npos ? 0 : query.rfind('\n', at) + 1;
    EXPECT_EQ(e.location->front().line, 1 + std::count(query.begin(), query.begin() + at, '\n'));
    EXPECT_EQ(e.location->front().column, at - line_start) << e.code;
  }
}

// A feature at two entity grains that nothing selected reads is computed by no SQL: the request
// runs, and the grain issue comes back as a warning beside UNUSED-FEATURE. Read by the selection
// (directly, through another feature or by WHERE) it still stops the request.
TEST_F(RelatedRequests, AnUnreadFeatureAtTwoGrainsIsNamedWithoutFailingTheRequest) {
  const std::string head =
      "WITH u := INPUT(BIGINT#USERS), o := INPUT(BIGINT#ORDERS), amt := "
      "INPUT(BIGINT#ORDERS), mixed := UNSAFE_CAST(u AS BIGINT) + UNSAFE_CAST(amt AS BIGINT), "
      "pred := UNSAFE_CAST(o AS BIGINT) = UNSAFE_CAST(u AS BIGINT), "
      "t := RELATED(SUM(UNSAFE_CAST(amt AS BIGINT)) ON pred) ";
  const std::string bound = " FOR u := BIND_VALUES(ARRAY[1, NULL::BIGINT, 2]), NESTED (o, amt) := "
                            "BIND_VALUES(ARRAY[ROW(1, 5), ROW(1, 7), ROW(2, NULL::BIGINT)])";
  const std::string query = head + "SELECT u, t" + bound + ";";
  expect_rows_everywhere(query, "q.U, q.T", {"1|12", "2|NULL", "NULL|NULL"});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const value::Value details = ts::request_details(query, LanguageEnum::DUCKDB, emitter);
    std::vector<std::string> codes;
    for (const value::Value& w :
         details.as_dict().get(value::Value("warnings"), value::Value::list()).iterate())
      if (w.getitem(value::Value("feature")) == value::Value("MIXED"))
        codes.push_back(w.getitem(value::Value("code")).str());
    EXPECT_EQ(codes,
              (std::vector<std::string>{"UNUSED-FEATURE", "STATIC-ANALYSIS-GRAIN-BEYOND-BINDING"}));
  }
  // The first feature of the mixed grain that the selection reads is named.
  const std::pair<std::string, std::string> read[] = {
      {"SELECT u, mixed" + bound, "MIXED"},
      {"SELECT u, m2 := mixed * 2" + bound, "M2"},
      {"SELECT u, t" + bound + " WHERE mixed > 1", "MIXED"}};
  for (const auto& [tail, feature] : read) {
    SCOPED_TRACE(tail);
    const shared::UserException e = error_of(head + tail + ";");
    EXPECT_EQ(e.code, "STATIC-ANALYSIS-GRAIN-BEYOND-BINDING");
    EXPECT_EQ(e.extensions.as_dict().get(value::Value("feature_name")), value::Value(feature));
  }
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

// With output collected, the stage leaves its entry, resolution, index and final records.
TEST_F(RelatedRequests, TheStageLeavesItsPipelineRecords) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"examples", "examples"}));
  const value::Value response = orchestrator::query_tv_helper({.query = kAggregations,
                                                               .language = LanguageEnum::DUCKDB,
                                                               .emitter = SqlEmitter::JINJA,
                                                               .debug = "debug",
                                                               .reference = "default"});
  const value::Value data = response.as_dict().get(value::Value("data"));
  std::vector<value::Value> entries, resolves, indexes, finals;
  records_under(data, "related_pipeline_entry", entries);
  records_under(data, "related_pipeline_resolve", resolves);
  records_under(data, "related_pipeline_index", indexes);
  records_under(data, "related_pipeline_final", finals);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].as_dict().get(value::Value("feature_name")).str(), "NAME");
  EXPECT_EQ(entries[0].as_dict().get(value::Value("mode")).str(), "aggregation");
  ASSERT_EQ(resolves.size(), 1u);
  EXPECT_EQ(resolves[0].as_dict().get(value::Value("is_aggregation")), value::Value(true));
  EXPECT_NE(resolves[0].as_dict().get(value::Value("groupby_key")).repr().find("CUSTOMER_ID"),
            std::string::npos)
      << resolves[0].repr();
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].as_dict().get(value::Value("stages_in_order")).items().size(), 7u);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].as_dict().get(value::Value("mode")).str(), "aggregation");
  EXPECT_EQ(finals[0].as_dict().get(value::Value("sub_name")).str(), "base_aggregation");
}

TEST(RelatedStageText, TheLegacyTextOfANestedCompilation) {
  using value::Value;
  const Value nested = Value::dict({{"cte_prefix", Value("CTE_A_")},
                                    {"layer", Value(std::int64_t{2})},
                                    {"last_layer", Value(std::int64_t{3})}});
  EXPECT_EQ(_related_finish_stage(nested, "base_related", "__SUB__", "  inner",
                                  "SELECT __SUB__.x FROM __SUB__"),
            "CTE_A_2_base_related AS (\n  inner\n),\nCTE_A_2 AS (\nSELECT "
            "CTE_A_2_base_related.x FROM CTE_A_2_base_related\n), \n");
  const Value last = Value::dict({{"cte_prefix", Value("CTE_A_")},
                                  {"layer", Value(std::int64_t{3})},
                                  {"last_layer", Value(std::int64_t{3})}});
  EXPECT_EQ(_related_finish_stage(last, "base_aggregation", "__ABSENT__", "q", "SELECT 1"),
            "CTE_A_3_base_aggregation AS (\nq\n),\nCTE_A_3 AS (\nSELECT 1\n)");
  // A root compilation's CTEs live in the layout alone; nothing else is read.
  EXPECT_EQ(
      _related_finish_stage(Value::dict({{"is_root_cte_layout", Value(true)}}), "s", "p", "b", "m"),
      "");
}

} // namespace
} // namespace tarnvale::translator
