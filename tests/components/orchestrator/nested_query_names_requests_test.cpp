// Requests whose stages compile a nested query (EXTEND, EXTEND ON, RELATED): the nested query's
// WITH block sits inside a CTE of the query around it, so a nested CTE that took an outer CTE's
// name would hide the outer one from the nested bodies that read it. The rows DuckDB computes
// from both emitters at every optimisation level, and the CTE names of each query, all WITH
// blocks together, given once.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "catalogue_examples_support.h"
#include "sqltree/node.h"
#include "sqltree/parser.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = functions::sql::testing_support;
using Rows = std::vector<std::string>;

class NestedQueryNames : public ts::CatalogueRequestTest {};

// The CTE names `sql` defines more than once, over all its WITH blocks (letter case ignored, as
// the engines compare unquoted names).
std::vector<std::string> repeated_cte_names(const std::string& sql) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> repeated;
  for (const sqltree::NodePtr& cte :
       sqltree::parse_one(sql, "duckdb")->find_all({sqltree::Kind::CTE})) {
    std::string name = cte->alias();
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!seen.insert(name).second)
      repeated.push_back(name);
  }
  return repeated;
}

struct Case {
  const char* name;
  const char* query;
  const char* columns;
  Rows expected;
};

// Each request's nested query gives one of its CTEs the name of an outer CTE that the nested
// query reads, when each compilation names its CTEs by itself.
const Case kCases[] = {
    // The nested query's CTE of VAL and the outer one of BASE: the aggregate read the nested
    // keys three times over.
    {"ExtendOnWhoseInnerFeatureSortsBeforeTheBase",
     R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),
    user_id := INPUT(BIGINT#purchase),
    val := INPUT(BIGINT#purchase)
SELECT
    order_id,
    ext := EXTEND(base WITH SUM(val) AS t, COUNT(*) AS n ON BASE[uid] = user_id)
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9), ROW(4, 7)]),
    NESTED (user_id, val) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)",
     "q.ORDER_ID, q.EXT.t, q.EXT.n",
     {"1|15|2", "2|1|1", "3|NULL|0", "4|15|2"}},
    // A base field named like the base: the nested query's CTE of the field took the name of
    // the outer CTE of the base.
    {"PlainExtendWithABaseFieldNamedLikeTheBase",
     R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS base),
    user_id := INPUT(BIGINT),
    score := user_id * 10
SELECT
    order_id,
    ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id)
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8)])
;)",
     "q.ORDER_ID, CAST(q.EXT AS VARCHAR)",
     {"1|{'uid': 7, 'base': 1, 's': 70}", "2|{'uid': 8, 'base': 2, 's': 80}"}},
    // Each node's label and the label of the node it points to; the key and the added feature
    // are selected as well, so the outer query has CTEs of their names too.
    {"RelatedLookupWhoseKeyAndAddedFeatureAreSelected",
     R"(
WITH
    id := INPUT(BIGINT),
    next_id := INPUT(BIGINT),
    label := id * 10,
    nxt := RELATED(label VIA next_id)
SELECT
    id,
    next_id,
    label,
    nxt
FOR
    (id, next_id) := BIND_VALUES(ARRAY[ROW(1, 2), ROW(2, 3), ROW(3, 4)])
;)",
     "q.ID, q.NEXT_ID, q.LABEL, q.NXT",
     {"1|2|10|20", "2|3|20|30", "3|4|30|40"}},
    // Two EXTEND ON forms over one base: two nested queries beside each other, each with its
    // own aggregate and condition.
    {"TwoExtendOnFormsOverOneBase",
     R"(
WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid, order_id AS oid),
    user_id := INPUT(BIGINT#purchase),
    val := INPUT(BIGINT#purchase)
SELECT
    order_id,
    ext := EXTEND(base WITH SUM(val) AS t ON BASE[uid] = user_id),
    ext2 := EXTEND(base WITH COUNT(*) AS n ON BASE[uid] <> user_id)
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9), ROW(4, 7)]),
    NESTED (user_id, val) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])
;)",
     "q.ORDER_ID, q.EXT.t, q.EXT2.n",
     {"1|15|1", "2|1|2", "3|NULL|3", "4|15|1"}},
};

TEST_F(NestedQueryNames, NestedQueriesReadTheOuterCtesTheyName) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ts::rows_on_both_emitters(c.query, c.columns), c.expected);
  }
}

TEST_F(NestedQueryNames, EachCteNameIsGivenOncePerQuery) {
  for (const Case& c : kCases)
    for (const char* level : {"default", "none", "flat", "flat_collapsed_opt"})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(std::string(c.name) + ", optimisation " + level +
                     (emitter == SqlEmitter::JINJA ? ", template" : ", syntax-tree"));
        const std::string sql = ts::compile_request(c.query, LanguageEnum::DUCKDB, emitter, level);
        EXPECT_EQ(repeated_cte_names(sql), std::vector<std::string>{}) << sql;
      }
}

} // namespace
} // namespace tarnvale::translator
