// Features named like the parameters of the lambdas that the DuckDB and Trino SQL of array, string
// and business functions writes: a column of that name must not capture a parameter, on either
// emitter. DuckDB runs its SQL; Trino's is read back and its lambdas checked.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/registry.h"
#include "shared/enums.h"
#include "sqltree/parser.h"

namespace tarnvale::orchestrator {
namespace {

namespace support = translator::functions::sql::testing_support;
using shared::LanguageEnum;
using shared::SqlEmitter;

constexpr std::string_view kPrefix = "_tv_lp_";

// What in the lambdas (and list comprehensions) of `sql`, read in `dialect`, a column named like
// it could capture: a parameter not under the reserved prefix ("x"), or a name the body reads
// bare, unquoted and without the prefix ("read x": a parameter renamed where its reads were
// not). Feature columns print quoted, so they are not counted.
std::set<std::string> capturable_names(const std::string& sql, std::string_view dialect) {
  std::set<std::string> found;
  const sqltree::NodePtr tree = sqltree::parse_one(sql, dialect);
  for (const sqltree::NodePtr& node : tree->walk()) {
    sqltree::NodeList parameters;
    if (node->kind() == sqltree::Kind::Lambda)
      parameters = node->expressions();
    else if (node->kind() == sqltree::Kind::Comprehension)
      parameters = {node->expression()};
    else
      continue;
    for (const sqltree::NodePtr& p : parameters)
      if (!p->name().starts_with(kPrefix))
        found.insert(p->name());
    for (const sqltree::NodePtr& read : node->this_()->walk()) {
      if (read->kind() != sqltree::Kind::Column)
        continue;
      const sqltree::NodePtr bare = read->has("table") ? read->node("table") : read->this_();
      if (bare && bare->kind() == sqltree::Kind::Identifier && !bare->flag("quoted") &&
          !bare->name().starts_with(kPrefix))
        found.insert("read " + bare->name());
    }
  }
  return found;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names)
    out += (out.empty() ? "" : ", ") + n;
  return out;
}

class LambdaParameterRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { translator::functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<support::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

private:
  std::unique_ptr<support::CompileStagesScope> stages_;
};

// Bound features named x, i, s, d, j, n, p and w, one row of values and one of NULLs, selected
// beside each call.
constexpr const char* kInputs =
    "WITH x := INPUT(BIGINT), i := INPUT(BIGINT), s := INPUT(VARCHAR), d := INPUT(VARCHAR), "
    "j := INPUT(BIGINT), n := INPUT(BIGINT), p := INPUT(BIGINT), w := INPUT(VARCHAR), "
    "arr := ARRAY[ROW(x AS f3), ROW(2 AS f3)], nums := ARRAY[x, i, 3], b1 := x > 0, "
    "b2 := x > 5, flags := ARRAY[b1, TRUE], flags2 := ARRAY[b2, FALSE] "
    "SELECT x, i, s, d, j, n, p, w, ";
constexpr const char* kBindings =
    " FOR (x, i, s, d, j, n, p, w) := BIND_VALUES(ARRAY[ROW(1, 2, 'a,b,c', ',', 1, 3, 4, "
    "'hello world'), ROW(NULL::BIGINT, NULL::BIGINT, NULL::VARCHAR, NULL::VARCHAR, "
    "NULL::BIGINT, NULL::BIGINT, NULL::BIGINT, NULL::VARCHAR)]);";
constexpr const char* kColumns =
    "CAST(x AS VARCHAR), CAST(i AS VARCHAR), s, d, CAST(j AS VARCHAR), CAST(n AS VARCHAR), "
    "CAST(p AS VARCHAR), w, CAST(y AS VARCHAR)";

TEST_F(LambdaParameterRequests, NoFeatureCapturesALambdaParameter) {
  struct Case {
    const char* call;
    const char* of_values; // y on the row of values
    const char* of_nulls;  // y on the row of NULLs
  };
  const Case cases[] = {
      {"arr[f3]", "[1, 2]", "[NULL, 2]"},
      {"UNWRAP(arr)", "[1, 2]", "[NULL, 2]"},
      {"ARRAY_REMOVE(nums, 3)", "[1, 2]", "[NULL, NULL]"},
      {"ARRAY_EXCEPT(nums, ARRAY[i])", "[1, 3]", "[3]"},
      {"ALL_FN(flags)", "true", "NULL"},
      {"ANY_FN(flags2)", "false", "NULL"},
      {"GREATEST(x, i)", "2", "NULL"},
      {"SPLIT(s, d, 2)", "[a, 'b,c']", "NULL"},
      {"CONTAINS_SEQUENCE(nums, ARRAY[i, 3])", "true", "true"},
      {"NGRAMS(nums, 2)", "[[1, 2], [2, 3]]", "[[NULL, NULL], [NULL, 3]]"},
      {"ARRAY_ENUMERATE(nums)",
       "[{'index': 1, 'value': 1}, {'index': 2, 'value': 2}, "
       "{'index': 3, 'value': 3}]",
       "[{'index': 1, 'value': NULL}, {'index': 2, 'value': NULL}, {'index': 3, 'value': 3}]"},
      {"ARRAY_ROTATE(nums, j)", "[2, 3, 1]", "NULL"},
      {"ZIP(nums, ARRAY[s, w])",
       "[{'field_1': 1, 'field_2': 'a,b,c'}, {'field_1': 2, 'field_2': hello world}, "
       "{'field_1': 3, 'field_2': NULL}]",
       "[{'field_1': NULL, 'field_2': NULL}, {'field_1': NULL, 'field_2': NULL}, "
       "{'field_1': 3, 'field_2': NULL}]"},
      {"ARRAY_SUM(ARRAY[x::DECIMAL(10, 2), 2.25::DECIMAL(10, 2)])", "3.250", "2.250"},
      {"ROUND(x::DECIMAL(10, 2) + 0.25::DECIMAL(10, 2), j)", "1.30", "NULL"},
      {"COMBINATIONS(nums)", "[[1, 2], [1, 3], [2, 3]]", "[[NULL, NULL], [NULL, 3], [NULL, 3]]"},
      {"PERMUTATIONS(nums)", "[[1, 2], [1, 3], [2, 1], [2, 3], [3, 1], [3, 2]]",
       "[[NULL, NULL], [NULL, 3], [NULL, NULL], [NULL, 3], [3, NULL], [3, NULL]]"},
      {"REPEAT(x, j)", "[1]", "NULL"},
      {"ARRAY_NOT(flags)", "[false, false]", "[NULL, false]"},
      {"nums = ARRAY[1, 2, 3]", "true", "NULL"},
      // The test for NULL elements reads its own parameter, not the NULL of the column x.
      {"ARRAY[COALESCE(p, 4), 2] = ARRAY[4, 2]", "true", "true"},
      {"nums IN (ARRAY[1, 2, 3], ARRAY[3, 2, 1])", "true", "NULL"},
      {"TITLE(w)", "Hello World", "NULL"},
      {"STRPOS(s, d, 1)", "2", "NULL"},
      {"HAMMING_DISTANCE(s, d || d || d || d || d)", "3", "NULL"},
      {"LEVENSHTEIN_DISTANCE(s, w)", "11", "NULL"},
      // The NULL replacement is read inside the list comprehension, beside a feature named x; a
      // NULL replacement leaves the NULL elements out.
      {"ARRAY_JOIN(ARRAY[s, NULL::VARCHAR], '-', CAST(n AS VARCHAR))", "a,b,c-3", ""},
  };
  for (const Case& c : cases) {
    const std::string query = std::string(kInputs) + "y := " + c.call + kBindings;
    SCOPED_TRACE(query);
    EXPECT_EQ(support::rows_on_both_emitters(query, kColumns),
              (std::vector<std::string>{std::string("1|2|a,b,c|,|1|3|4|hello world|") + c.of_values,
                                        std::string("NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|") +
                                            c.of_nulls}));
  }
}

// Features named like the parameters and comprehension variables of the Trino forms (the series
// of SEQUENCE, the folds of the array statistics, the activity bits, ZIP, ARRAY_MERGE, CARRY,
// SCD_AT_TIME and ACCUMULATION_AT_TIME, the pattern quantifiers, the key lookups, the TRANSFORM
// stage and an inline source's timestamps), each read inside the lambda: no lambda of either
// emitter's SQL names a parameter such a feature could take the place of.
TEST_F(LambdaParameterRequests, TrinoLambdasBesideFeaturesNamedLikeTheirParameters) {
  const std::string inputs =
      "WITH x := INPUT(BIGINT), i := INPUT(BIGINT), j := INPUT(BIGINT), s := INPUT(VARCHAR), "
      "d := INPUT(VARCHAR), y := INPUT(DOUBLE), acc := INPUT(BIGINT), date := INPUT(DATE), "
      "later := INPUT(DATE), ts := INPUT(TIMESTAMP), pos := INPUT(BIGINT), pat := INPUT(VARCHAR), "
      "nums := ARRAY[x, i, j], dbls := ARRAY[y, 2E0], arr := ARRAY[ROW(x AS f3), ROW(i AS f3)], "
      "scd := ARRAY[ROW(ts AS time_update, s AS value)] SELECT x, z := ";
  const std::string bindings =
      " FOR (x, i, j, s, d, y, acc, date, later, ts, pos, pat) := BIND_VALUES(ARRAY[ROW(1, 5, 2, "
      "'a', 'b', 1.5E0, 3, DATE '2024-01-02', DATE '2024-01-05', TIMESTAMP '2024-01-02 00:00:00', "
      "1, 'a%')]);";
  const std::vector<std::string> queries = [&] {
    std::vector<std::string> out;
    for (const char* call : {
             "SEQUENCE(x, i, j)",
             "SEQUENCE(date, later, INTERVAL_PARSE('1 day'))",
             "ZIP_FN(nums, ARRAY[s, d])",
             "ARRAY_MERGE(arr, ARRAY[ROW(s AS g)])",
             "ARRAY_SUM(nums) + ARRAY_AVG(nums)::BIGINT",
             "NORMALIZE(nums)",
             "DOT_PRODUCT(dbls, dbls) + COSINE_SIMILARITY(dbls, dbls) + "
             "EUCLIDEAN_DISTANCE(dbls, dbls)",
             "TO_ACTIVITY_BITS(ARRAY[date, later], date)",
             "FROM_ACTIVITY_BITS(acc, date)",
             "CARRY(x AS n INTO arr)",
             "SCD_AT_TIME(scd, ts)[value]",
             "ACCUMULATION_AT_TIME(ARRAY[ROW(10 AS order_id, ts AS time_create, ts AS "
             "time_update, NULL(TIMESTAMP) AS time_delete, scd AS status)], ts)[status]",
             "LIKE_ANY(s, ARRAY[pat, d])",
             "ELEMENTS_AT_KEY(INDEX_MULTI(arr BY f3), pos)",
             "ZIP(nums AS x).TRANSFORM(SELECT SUM(x)).UNWRAP_ONE()",
         })
      out.push_back(inputs + call + bindings);
    // An inline source's column x of timestamps is read through a lambda over its JSON text.
    out.push_back("WITH u := INPUT(BIGINT), src := INLINE_COLUMNS(id BIGINT BIND TO u, x "
                  "ARRAY<TIMESTAMP> FROM JSON([{\"id\": 1, \"x\": [\"2024-01-02 03:04:05\"]}])) "
                  "SELECT u, x := src[x] FOR u := BIND_VALUES(ARRAY[1, 2]);");
    return out;
  }();
  for (const std::string& query : queries)
    for (const auto emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query);
      SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template" : "syntax tree");
      const std::string sql = support::compile_request(query, LanguageEnum::TRINO, emitter);
      if (emitter == SqlEmitter::JINJA) { // the syntax tree calls some of them by name instead
        EXPECT_NE(sql.find(" -> "), std::string::npos) << sql;
      }
      EXPECT_EQ(joined(capturable_names(sql, "trino")), "") << sql;
      // A series of dates by an INTERVAL is the fold of steps on both emitters (the template
      // divided the dates' difference by the interval, which Trino has no form of).
      if (query.find("INTERVAL_PARSE") != std::string::npos) {
        EXPECT_NE(sql.find("SEQUENCE(1, 10000)"), std::string::npos) << sql;
      }
    }
}

// Every documented example's SQL for DuckDB and Trino, through both emitters: no lambda of it
// names a parameter a column could capture.
TEST_F(LambdaParameterRequests, EveryExampleNamesItsLambdaParametersUnderThePrefix) {
  const auto& registry = datamodel::get_global_function_registry();
  int compiled = 0;
  std::vector<std::string> faults;
  auto check = [&](const value::Value& examples) {
    for (const auto& ex : datamodel::examples_of(examples))
      for (const auto language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO})
        for (const auto emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
          std::string sql;
          try {
            sql = support::compile_request("SELECT " + ex->call + " AS X", language, emitter);
          } catch (const std::exception&) {
            continue; // refused there: nothing to read
          }
          ++compiled;
          const std::string dialect = language == LanguageEnum::TRINO ? "trino" : "duckdb";
          const std::string names = joined(capturable_names(sql, dialect));
          if (!names.empty())
            faults.push_back(dialect + (emitter == SqlEmitter::JINJA ? " template: " : " tree: ") +
                             ex->call + ": " + names);
        }
  };
  for (const auto* module : translator::functions::catalogue_modules())
    for (const auto& entry : module->entries) {
      if (entry.is_operator()) {
        check(registry.get_operator(entry.name)->examples);
        continue;
      }
      const auto fn = registry.get_function(entry.name);
      check(fn->examples);
      if (fn->doc)
        for (const auto& signature : fn->doc->signatures())
          if (signature.examples.is_list())
            check(signature.examples);
    }
  EXPECT_GT(compiled, 5000);
  EXPECT_EQ(faults, std::vector<std::string>{});
}

} // namespace
} // namespace tarnvale::orchestrator
