// Trino's SQL of the float comparisons with a tolerance, of the cosine of vectors without length
// and of R²: no Trino runs here, so each text is read back as Trino and checked for the
// constructs that give DuckDB's rows (the staging of BigQuery's forms, which the evaluator
// checks) and for the absence of DuckDB's own names, through both emitters.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class TrinoFloatForms : public ts::CatalogueRequestTest {};

struct Case {
  std::string expr;                 // over the bound DOUBLE columns v and w
  std::vector<std::string> present; // in the SQL of both emitters
  std::vector<std::string> absent;  // in neither
};

std::string request(const std::string& expr) {
  return "WITH v := INPUT(DOUBLE), w := INPUT(DOUBLE) SELECT r := " + expr +
         " FOR CROSS v := BIND_VALUES(ARRAY[1.005e0, -2.5e0, NULL::DOUBLE]), w := "
         "BIND_VALUES(ARRAY[1e0, NULL::DOUBLE]);";
}

void expect_forms(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.expr + (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)"));
      const std::string sql = ts::compile_request(request(c.expr), LanguageEnum::TRINO, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
      for (const std::string& p : c.present)
        EXPECT_TRUE(std::regex_search(sql, std::regex(p, std::regex::icase))) << p << "\n" << sql;
      for (const std::string& a : c.absent)
        EXPECT_FALSE(std::regex_search(sql, std::regex(a, std::regex::icase))) << a << "\n" << sql;
    }
}

// DuckDB's names and its DECIMAL staging, which Trino does not take or rounds otherwise (its cast
// of a DOUBLE to a DECIMAL rounds the float's shortest text).
const std::vector<std::string> kDuckDbOnly = {R"(\bISNAN\()", R"(\bISINF\()", "::BOOLEAN",
                                              R"(\bDECIMAL\s*\()", R"(\bTRY_CAST\()"};

TEST_F(TrinoFloatForms, ToleranceComparisonsStageByRoundingTheScaledFloat) {
  const std::vector<std::string> staged = {R"(\bis_nan\()", R"(\bis_infinite\()",
                                           R"(CAST\(NULL AS BOOLEAN\))", R"(ROUND\()"};
  std::vector<Case> cases;
  for (const char* expr :
       {"EQUALS(v, w, 2)", "NOT_EQUALS(v, w, 2)", "LESS_THAN(v, w, 2)",
        "LESS_THAN_OR_EQUALS(v, w, 2)", "GREATER_THAN(v, w, 0)", "GREATER_THAN_OR_EQUALS(v, w, 3)",
        "BETWEEN(v, w, 2e0, 2)", "NOT_BETWEEN(v, w, 2e0, 1)", "v <.2 w", "v <.2 w <=.1 3e0",
        "v < w", "v = w", "BETWEEN(v, w, 2e0)"})
    cases.push_back({expr, staged, kDuckDbOnly});
  expect_forms(cases);
}

TEST_F(TrinoFloatForms, CosineOfAVectorWithoutLengthAndRSquaredOfAConstantAreGuarded) {
  expect_forms({
      {"COSINE_SIMILARITY(ARRAY[v, w], ARRAY[w, v])",
       {R"(NULLIF\(\s*SQRT\()"},
       {R"(list_cosine_similarity)"}},
      {"REGR_R2(v, w)",
       {R"(WHEN VAR_POP\()", R"(THEN 1\b)", R"(POWER\(\s*CORR\()"},
       {R"(\bREGR_R2\()"}},
  });
}

} // namespace
} // namespace tarnvale::translator::functions::sql
