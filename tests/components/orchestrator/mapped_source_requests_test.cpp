// EXTERNAL_COLUMNS and INLINE_COLUMNS sources bound with BIND TO in whole requests: the rows
// DuckDB computes from the SQL of both emitters at every optimisation level (a key without a row
// of the source keeps its row), the SQL of the other dialects read back by the SQL library, the
// check of repeated keys reading the cells the source reads and judging the key it is joined on,
// and the coded errors of sources whose keys are not bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = functions::sql::testing_support;
using Rows = std::vector<std::string>;

class MappedSourceRequests : public ts::CatalogueRequestTest {};

// A CSV source looked up for every bound key; key 3 has no row in it.
constexpr const char* kCsvLookup = R"(
WITH
    u := INPUT(BIGINT),
    s := INLINE_COLUMNS(id BIGINT BIND TO u, v DOUBLE FROM CSV(id,v
        1,2.0
        2,3.0))
SELECT u, w := s[v]
FOR u := BIND_VALUES(ARRAY[1, 2, 3]);
)";

// Two sources on two keys: a JSON source bound to both (one text key holds a quote), an SQL
// source bound to one of them.
constexpr const char* kTwoSources = R"(
WITH
    u := INPUT(VARCHAR),
    k := INPUT(BIGINT),
    s := INLINE_COLUMNS(name VARCHAR BIND TO u, id BIGINT BIND TO k, v DOUBLE FROM JSON(
        [{"name": "o'neil", "id": 1, "v": 2.5}, {"name": "ann", "id": 2, "v": 4}])),
    t := EXTERNAL_COLUMNS(id BIGINT BIND TO k, w BIGINT FROM SQL(
        SELECT 1 AS id, 10 AS w UNION ALL SELECT 2, 20))
SELECT u, k, a := s[v], b := t[w]
FOR (u, k) := BIND_VALUES(ARRAY[ROW('o''neil', 1), ROW('ann', 1), ROW('ann', 2)]);
)";

constexpr const char* kNullKeysCsv =
    "WITH u := INPUT(BIGINT), n := u + 1, s := INLINE_COLUMNS(id BIGINT BIND TO u, v DOUBLE FROM "
    "CSV(id,v\nNULL,5.0\n1,2.0\nnull,6.0\n ,7.0\nNULL,8.0)) SELECT u, n, w := s[v] FOR u := "
    "BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
constexpr const char* kNullKeysJson =
    "WITH u := INPUT(BIGINT), n := u + 1, s := INLINE_COLUMNS(id BIGINT BIND TO u, v DOUBLE FROM "
    "JSON([{\"id\": null, \"v\": 5.0}, {\"id\": 1, \"v\": 2.0}, {\"id\": \"NULL\", \"v\": "
    "6.0}, {\"id\": null, \"v\": 8.0}])) SELECT u, n, w := s[v] FOR u := BIND_VALUES(ARRAY[1, "
    "NULL::BIGINT]);";

TEST_F(MappedSourceRequests, BoundSourcesGiveEachKeyItsRow) {
  struct Case {
    const char* query;
    const char* columns;
    Rows expected;
  };
  const Case cases[] = {
      {kCsvLookup, "q.U, q.W", {"1|2.0", "2|3.0", "3|NULL"}},
      {kTwoSources, "q.U, q.K, q.A, q.B", {"ann|1|NULL|10", "ann|2|4.0|20", "o'neil|1|2.5|10"}},
      // A column bound to a literal narrows the rows a key finds: key 2's row has the tag b.
      {"WITH u := INPUT(BIGINT), s := INLINE_COLUMNS(id BIGINT BIND TO u, tag VARCHAR BIND TO "
       "'a', v DOUBLE FROM TSV(id\ttag\tv\n1\ta\t2.0\n2\tb\t3.0)) SELECT u, w := s[v] FOR u := "
       "BIND_COLUMNS(x FROM SQL(SELECT * FROM (VALUES (1), (2), (3)) AS t(x)));",
       "q.U, q.W",
       {"1|2.0", "2|NULL", "3|NULL"}},
      // A literal holding a quote narrows them to the rows holding that very text.
      {"WITH u := INPUT(BIGINT), s := INLINE_COLUMNS(id BIGINT BIND TO u, tag VARCHAR BIND TO "
       "'it''s', v DOUBLE FROM JSON([{\"id\": 1, \"tag\": \"it's\", \"v\": 2.0}, {\"id\": 1, "
       "\"tag\": \"its\", \"v\": 5.0}, {\"id\": 2, \"tag\": \"it''s\", \"v\": 3.0}])) SELECT u, w "
       ":= s[v] FOR u := BIND_VALUES(ARRAY[1, 2]);",
       "q.U, q.W",
       {"1|2.0", "2|NULL"}},
      // Without inputs the request has one row, and a source bound to a literal gives it its
      // value.
      {"WITH s := INLINE_COLUMNS(id BIGINT BIND TO 2, v DOUBLE FROM CSV(id,v\n1,2.0\n2,3.0)) "
       "SELECT w := s[v];",
       "q.W",
       {"3.0"}},
      // Two sources on one key, one bound to a literal, beside an input of another binding;
      // features read the sources' values further.
      {"WITH u := INPUT(BIGINT), g := INPUT(VARCHAR), s := INLINE_COLUMNS(id BIGINT BIND TO u, v "
       "DOUBLE FROM CSV(id,v\n1,2.0\n2,3.0)), c := INLINE_COLUMNS(id BIGINT BIND TO 2, v DOUBLE "
       "FROM CSV(id,v\n1,20.0\n2,30.0)) SELECT u, g, w := s[v] * 2E0, z := c[v] + 1E0 FOR u := "
       "BIND_VALUES(ARRAY[1, 3]), g := BIND_VALUE('x');",
       "q.U, q.G, q.W, q.Z",
       {"1|x|4.0|31.0", "3|x|NULL|31.0"}},
      // The key is every bound column: an id that repeats only beside another tag, or beside
      // another key of a second input, is no repeated key.
      {"WITH u := INPUT(BIGINT), s := INLINE_COLUMNS(id BIGINT BIND TO u, tag VARCHAR BIND TO "
       "'a', v DOUBLE FROM CSV(id,tag,v\n1,a,2.0\n1,b,3.0\n2,b,4.0)) SELECT u, w := s[v] FOR u := "
       "BIND_VALUES(ARRAY[1, 2]);",
       "q.U, q.W",
       {"1|2.0", "2|NULL"}},
      {"WITH u := INPUT(VARCHAR), k := INPUT(BIGINT), s := INLINE_COLUMNS(name VARCHAR BIND TO u, "
       "id BIGINT BIND TO k, v DOUBLE FROM CSV(name,id,v\nann,1,2.0\nann,2,3.0)) SELECT u, k, w := "
       "s[v] FOR (u, k) := BIND_VALUES(ARRAY[ROW('ann', 1), ROW('ann', 2)]);",
       "q.U, q.K, q.W",
       {"ann|1|2.0", "ann|2|3.0"}},
      // A bound column with an alias is joined and cast under its alias; the payload and the SQL
      // name it by its own name.
      {"WITH u := INPUT(BIGINT), s := INLINE_COLUMNS(id AS k BIGINT BIND TO u, v DOUBLE FROM "
       "CSV(id,v\n1,2.0\n2,3.0)) SELECT u, w := s[v] FOR u := BIND_VALUES(ARRAY[1, 3]);",
       "q.U, q.W",
       {"1|2.0", "3|NULL"}},
      {"WITH u := INPUT(BIGINT), s := EXTERNAL_COLUMNS(id AS k BIGINT BIND TO u, v DOUBLE FROM "
       "SQL(SELECT 1.6 AS id, 2.0 AS v)) SELECT u, w := s[v] FOR u := BIND_VALUES(ARRAY[1, 2]);",
       "q.U, q.W",
       {"1|NULL", "2|2.0"}},
      // Each JSON object is read with its own spelling of a member.
      {"WITH u := INPUT(BIGINT), s := INLINE_COLUMNS(id BIGINT BIND TO u, v DOUBLE FROM "
       "JSON([{\"ID\""
       ": 1, \"v\": 2.0}, {\"id\": 2, \"V\": 3.0}])) SELECT u, w := s[v] FOR u := "
       "BIND_VALUES(ARRAY[1, 2]);",
       "q.U, q.W",
       {"1|2.0", "2|3.0"}},
      // Rows whose key is NULL, however written, are found by no key, a NULL one included: they
      // are no repeated key. The key is also read by another feature.
      {kNullKeysCsv, "q.U, q.N, q.W", {"1|2|2.0", "NULL|NULL|NULL"}},
      {kNullKeysJson, "q.U, q.N, q.W", {"1|2|2.0", "NULL|NULL|NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ts::rows_on_both_emitters(c.query, c.columns), c.expected);
  }
  const std::vector<ts::RequestRowsCase> null_keys = {
      {kNullKeysCsv, {"U", "N", "W"}, {"1|2|2.0", "NULL|NULL|NULL"}},
      {kNullKeysJson, {"U", "N", "W"}, {"1|2|2.0", "NULL|NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(null_keys);
  ts::expect_rows_on_trino_read_into_duckdb(null_keys);
}

// @BIND_KEYSET of a source binds the FOR targets to the keys of its rows: the key columns are
// read under the names of the inputs they are bound to, whatever the source calls them, and a
// source that only the binding reads is used and is read.
TEST_F(MappedSourceRequests, BindKeysetOfASourceBindsTheKeysOfItsRows) {
  struct Case {
    const char* what;
    std::string query;
    const char* columns;
    Rows expected;
  };
  const std::string sql_source = R"(
    s := EXTERNAL_COLUMNS(id BIGINT BIND TO u, v DOUBLE FROM SQL(
        SELECT 1 AS id, 2.0 AS v UNION ALL SELECT 2, 3.0)),)";
  const Case cases[] = {
      {"an SQL source whose key column has another name",
       "WITH u := INPUT(BIGINT)," + sql_source + R"(
    w := s[v]
SELECT u, w FOR u := @BIND_KEYSET(s);)",
       "q.U, q.W", Rows{"1|2.0", "2|3.0"}},
      {"a key column named like its input",
       R"(WITH u := INPUT(BIGINT),
    s := EXTERNAL_COLUMNS(u BIGINT BIND TO u, v DOUBLE FROM SQL(
        SELECT 1 AS u, 2.0 AS v UNION ALL SELECT 2, 3.0))
SELECT u, w := s[v] FOR u := @BIND_KEYSET(s);)",
       "q.U, q.W", Rows{"1|2.0", "2|3.0"}},
      {"a key column with an alias",
       R"(WITH u := INPUT(BIGINT),
    s := EXTERNAL_COLUMNS(id AS k BIGINT BIND TO u, v DOUBLE FROM SQL(
        SELECT 1 AS id, 2.0 AS v UNION ALL SELECT 2, 3.0))
SELECT u, w := s[v] FOR u := @BIND_KEYSET(s);)",
       "q.U, q.W", Rows{"1|2.0", "2|3.0"}},
      {"a CSV source",
       R"(WITH u := INPUT(BIGINT),
    s := INLINE_COLUMNS(id BIGINT BIND TO u, v DOUBLE FROM CSV(id,v
        1,2.0
        2,3.0))
SELECT u, w := s[v] FOR u := @BIND_KEYSET(s);)",
       "q.U, q.W", Rows{"1|2.0", "2|3.0"}},
      {"two keys of a JSON source, one text key holding a quote",
       R"(WITH u := INPUT(VARCHAR), k := INPUT(BIGINT),
    s := INLINE_COLUMNS(name VARCHAR BIND TO u, id BIGINT BIND TO k, v DOUBLE FROM JSON(
        [{"name": "o'neil", "id": 1, "v": 2.5}, {"name": "ann", "id": 2, "v": 4}]))
SELECT u, k, w := s[v] FOR (u, k) := @BIND_KEYSET(s);)",
       "q.U, q.K, q.W", Rows{"ann|2|4.0", "o'neil|1|2.5"}},
      {"a source only the binding reads", "WITH u := INPUT(BIGINT)," + sql_source + R"(
    twice := u * 2
SELECT u, twice FOR u := @BIND_KEYSET(s);)",
       "q.U, q.TWICE", Rows{"1|2", "2|4"}},
      {"the keys of a NESTED binding that an EXTEND aggregates",
       "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer AS uid),\n"
       "    u := INPUT(BIGINT)," +
           sql_source + R"(
    n := COUNT(*) GROUP BY u
SELECT order_id, ext := EXTEND(base WITH n AS n VIA uid BIND TO u)
FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 2), ROW(2, 9)]),
    NESTED u := @BIND_KEYSET(s);)",
       "q.ORDER_ID, q.EXT.n", Rows{"1|1", "2|NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ts::rows_on_both_emitters(c.query, c.columns), c.expected);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      EXPECT_EQ(ts::unused_features(c.query, emitter), Rows{});
  }
  for (LanguageEnum language :
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(language)) +
                   (emitter == SqlEmitter::JINJA ? " template" : " syntax-tree"));
      const std::string sql = ts::compile_request(cases[0].query, language, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(language))) << sql;
    }
}

TEST_F(MappedSourceRequests, OtherDialectsReadTheLookupBack) {
  for (LanguageEnum language :
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(language)) +
                   (emitter == SqlEmitter::JINJA ? " template" : " syntax-tree"));
      const std::string sql = ts::compile_request(kCsvLookup, language, emitter);
      EXPECT_NE(sql.find("LEFT JOIN"), std::string::npos) << sql;
      EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(language))) << sql;
    }
}

// The check of repeated keys reads the cells the source reads: of two header fields of one name
// the later is the column, data fields are trimmed, and 01 or +1 is the key 1 of an integer
// column, which the join found twice.
TEST_F(MappedSourceRequests, TheKeyCheckReadsTheCellsTheSourceReads) {
  const std::string head = "WITH u := INPUT(BIGINT), s := INLINE_COLUMNS(id BIGINT BIND TO u, v "
                           "DOUBLE FROM CSV(";
  const std::string tail = ")) SELECT u, w := s[v] FOR u := BIND_VALUES(ARRAY[1, 7, 8]);";
  // The later ID column holds 7 and 8: one row per key, key 1 has none.
  EXPECT_EQ(ts::rows_on_both_emitters(head + "ID,id,v\n1,7,2.0\n1,8,3.0" + tail, "q.U, q.W"),
            (Rows{"1|NULL", "7|2.0", "8|3.0"}));
  for (const char* payload : {"id,ID,v\n7,1,2.0\n8,1,3.0", "id,v\n1,2.0\n 1,3.0",
                              "id,v\n01,2.0\n1,3.0", "id,v\n+1,2.0\n1,3.0"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(payload);
      try {
        ts::compile_request(head + payload + tail, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "STATIC-ANALYSIS-BIND-TO-REPEATED-KEY");
        EXPECT_NE(e.message.find("feature S has duplicate values for BIND TO key ID (value 1 "
                                 "appears more than once)"),
                  std::string::npos)
            << e.message;
      }
    }
}

// The key that repeats is the one the source is joined on, named as BIND TO names it and read as
// the source reads it: every bound column together, an alias's column by its own name, each JSON
// object's member in whatever case it is written.
TEST_F(MappedSourceRequests, TheRepeatedKeyIsTheJoinedKey) {
  struct Case {
    const char* source;
    const char* key; // the key and value part of the message
    const char* binding = "BIND_VALUES(ARRAY[1])";
    const char* input = "BIGINT";
  };
  const Case cases[] = {
      // A JSON number or boolean is written into a text column as its text, and true, "t" and 1
      // are one boolean: the join found both rows.
      {"id VARCHAR BIND TO u, v DOUBLE FROM JSON([{\"id\": 1, \"v\": 2.0}, {\"id\": \"1\", "
       "\"v\": 3.0}])",
       "BIND TO key ID (value 1 appears", "BIND_VALUES(ARRAY['1'])", "VARCHAR"},
      {"id BOOLEAN BIND TO u, v DOUBLE FROM JSON([{\"id\": true, \"v\": 2.0}, {\"id\": \"t\", "
       "\"v\": 3.0}])",
       "BIND TO key ID (value t appears", "BIND_VALUES(ARRAY[TRUE])", "BOOLEAN"},
      {"id BOOLEAN BIND TO u, v DOUBLE FROM CSV(id,v\n1,2.0\nTRUE,3.0)",
       "BIND TO key ID (value TRUE appears", "BIND_VALUES(ARRAY[TRUE])", "BOOLEAN"},
      // A keyset drawn from the rows takes each row's key, a NULL one too: two NULL keys give
      // the request two rows for one key.
      {"id BIGINT BIND TO u, v DOUBLE FROM CSV(id,v\nNULL,2.0\n1,4.0\nnull,3.0)",
       "BIND TO key ID (value null appears", "@BIND_KEYSET(s)"},
      {"id BIGINT BIND TO u, v DOUBLE FROM CSV(id,v\n,2.0\n1,4.0\nNULL,3.0)), t := s, z := (1",
       "BIND TO key ID (value NULL appears", "@BIND_KEYSET(t)"},
      {"id BIGINT BIND TO u, tag VARCHAR BIND TO 'a', v DOUBLE FROM "
       "CSV(id,tag,v\n1,a,2.0\n1,a,3.0)",
       "BIND TO key (ID, TAG) (value (1, a) appears"},
      {"id AS k BIGINT BIND TO u, v DOUBLE FROM CSV(id,v\n1,2.0\n1,3.0)",
       "BIND TO key K (value 1 appears"},
      {"id BIGINT BIND TO u, v DOUBLE FROM JSON([{\"ID\": 1, \"v\": 2.0}, {\"id\": 1, \"v\": "
       "3.0}])",
       "BIND TO key ID (value 1 appears"},
      // A text and a number of one value are one key of a number column.
      {"id BIGINT BIND TO u, v DOUBLE FROM JSON([{\"id\": \"1\", \"v\": 2.0}, {\"id\": 1, "
       "\"v\": 3.0}])",
       "BIND TO key ID (value 1 appears"},
      {"id DOUBLE BIND TO u, v DOUBLE FROM CSV(id,v\n1.50,2.0\n1.5,3.0)",
       "BIND TO key ID (value 1.5 appears"},
  };
  for (const auto& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.source);
      try {
        ts::compile_request(std::string("WITH u := INPUT(") + c.input + "), s := INLINE_COLUMNS(" +
                                c.source + ") SELECT u, w := s[v] FOR u := " + c.binding + ";",
                            LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "STATIC-ANALYSIS-BIND-TO-REPEATED-KEY");
        EXPECT_NE(e.message.find(std::string("feature S has duplicate values for ") + c.key),
                  std::string::npos)
            << e.message;
      }
    }
}

// The key a source is looked up by is an input of the request like any other it reads.
TEST_F(MappedSourceRequests, AnUnboundKeyIsRefused) {
  const std::string query = "WITH u := INPUT(BIGINT), s := INLINE_COLUMNS(id BIGINT BIND TO u, v "
                            "DOUBLE FROM CSV(id,v\n1,2.0)) SELECT w := s[v];";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    try {
      ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
      ADD_FAILURE() << "compiles";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "NOT-VALID-FOR-EVALUATION");
      EXPECT_NE(e.message.find("still unbound: U."), std::string::npos) << e.message;
    }
  }
}

// Sources keyed on the buyers' ids, which are bound under NESTED (1, 2, 2, or the keys of the
// source: 1, 2) for what orders 1 (buyer 2) and 2 (buyer 9) look up about their buyer. Read in
// the buyers' own query, through an EXTEND, RELATED or RELATED_EXTEND, the source gives each
// order its buyer's values; read by the orders' query, beside the lookup or in WHERE, it would
// give each order once per buyer row, and the request is refused at the feature that reads it.
TEST_F(MappedSourceRequests, ASourceKeyedOnANestedInputIsReadInTheNestedQueryOnly) {
  struct Source {
    const char* what;
    const char* text;
  };
  const Source sources[] = {
      {"SQL", "EXTERNAL_COLUMNS(id BIGINT BIND TO u, v DOUBLE FROM SQL(\n"
              "        SELECT 1 AS id, 2.0 AS v UNION ALL SELECT 2, 3.0))"},
      {"CSV", "INLINE_COLUMNS(id BIGINT BIND TO u, v DOUBLE FROM CSV(id,v\n"
              "        1,2.0\n"
              "        2,3.0))"},
      {"JSON", "INLINE_COLUMNS(id BIGINT BIND TO u, v DOUBLE FROM JSON(\n"
               "        [{\"id\": 1, \"v\": 2.0}, {\"id\": 2, \"v\": 3.0}]))"},
      {"EXTERNAL_SQL", "EXTERNAL_SQL('SELECT 1 AS id, 2.0 AS v UNION ALL SELECT 2, 3.0'\n"
                       "        ON 'SELF.id = %u' AS ROW<id BIGINT, v DOUBLE>)"},
  };
  const auto query = [](const Source& source, const std::string& binding, const std::string& select,
                        const std::string& where = "") {
    return std::string(R"(WITH
    order_id := INPUT(BIGINT),
    buyer := INPUT(BIGINT),
    base := ROW(buyer AS uid),
    u := INPUT(BIGINT),
    s := )") +
           source.text +
           R"(,
    n := COUNT(*) GROUP BY u,
    m := SUM(s[v]) GROUP BY u,
    sv := s[v]
SELECT
    order_id,
    )" + select +
           R"(
FOR
    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 2), ROW(2, 9)]),
    NESTED u := )" +
           binding + where + "\n;";
  };
  struct Binding {
    const char* text;
    bool repeats; // buyer 2 has two rows
  };
  const Binding bindings[] = {{"BIND_VALUES(ARRAY[1, 2, 2])", true}, {"@BIND_KEYSET(s)", false}};
  struct Read {
    const char* select;
    const char* columns;
    Rows repeated, once; // the rows with buyer 2 twice, and once
  };
  const Read reads[] = {
      {"x := EXTEND(base WITH n AS n VIA uid BIND TO u)",
       "q.ORDER_ID, q.X.n",
       {"1|2", "2|NULL"},
       {"1|1", "2|NULL"}},
      {"x := EXTEND(base WITH m AS m VIA uid BIND TO u)",
       "q.ORDER_ID, q.X.m",
       {"1|6.0", "2|NULL"},
       {"1|3.0", "2|NULL"}},
      {"x := RELATED(m VIA buyer)", "q.ORDER_ID, q.X", {"1|6.0", "2|NULL"}, {"1|3.0", "2|NULL"}},
      {"x := RELATED_EXTEND(m VIA buyer)",
       "q.ORDER_ID, q.X",
       {"1|6.0", "2|NULL"},
       {"1|3.0", "2|NULL"}},
      {"x := RELATED(sv VIA buyer)", "q.ORDER_ID, q.X", {"1|3.0", "2|NULL"}, {"1|3.0", "2|NULL"}},
  };
  for (const Source& source : sources)
    for (const Binding& binding : bindings) {
      SCOPED_TRACE(std::string(source.what) + " source, NESTED u := " + binding.text);
      for (const Read& read : reads) {
        const std::string text = query(source, binding.text, read.select);
        SCOPED_TRACE(text);
        EXPECT_EQ(ts::rows_on_both_emitters(text, read.columns),
                  binding.repeats ? read.repeated : read.once);
      }
      struct Refused {
        std::string select, where, feature;
        const char* at; // the last text of this form in the request is where the error points
      };
      std::vector<Refused> refused = {
          {"x := EXTEND(base WITH n AS n VIA uid BIND TO u),\n    sv", "", "feature SV", "s[v]"},
          {"x := RELATED(m VIA buyer),\n    sv", "", "feature SV", "s[v]"},
          {"x := RELATED_EXTEND(m VIA buyer),\n    w := sv * 2E0", "", "feature W", "sv * 2E0"}};
      refused.push_back({"x := RELATED(m VIA buyer)", "\nWHERE sv IS NOT NULL",
                         "unnamed feature defined with SV IS NOT NULL", "sv IS NOT NULL"});
      for (const Refused& r : refused) {
        const std::string text = query(source, binding.text, r.select, r.where);
        SCOPED_TRACE(text);
        for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
          try {
            ts::compile_request(text, LanguageEnum::DUCKDB, emitter);
            ADD_FAILURE() << "compiles";
          } catch (const shared::UserException& e) {
            EXPECT_EQ(e.code, "INPUT-BOUND-AS-NESTED") << e.message;
            EXPECT_NE(e.message.find("Bound with NESTED instead: U, read outside RELATED/EXTEND "
                                     "when defining " +
                                     r.feature),
                      std::string::npos)
                << e.message;
            ASSERT_TRUE(e.location);
            ASSERT_FALSE(e.location->empty());
            EXPECT_EQ(e.location->front().line,
                      1 + std::count(text.begin(), text.begin() + text.rfind(r.at), '\n'))
                << e.message;
          }
        }
      }
    }
}

} // namespace
} // namespace tarnvale::translator
