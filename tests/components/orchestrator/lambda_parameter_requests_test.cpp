// Features named like the parameters of the lambdas that the DuckDB SQL of array and string
// functions writes: a column of that name must not capture a parameter, on either emitter.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"

namespace tarnvale::orchestrator {
namespace {

namespace support = translator::functions::sql::testing_support;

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

} // namespace
} // namespace tarnvale::orchestrator
