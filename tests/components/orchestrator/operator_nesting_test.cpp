// Operators nested in operators, generated from a table of inner expressions and outer forms: each
// inner expression stands in each outer form of its type, once through a WITH feature (which the
// emitters inline) and once written in parentheses. Both emitters must give DuckDB the same rows,
// at every optimisation level of the syntax-tree emitter, and the two spellings the same values;
// the other dialects' SQL of both emitters is read back by the SQL library.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/sqlg/nodes.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"

namespace tarnvale::orchestrator {
namespace {

namespace support = translator::functions::sql::testing_support;
namespace opt = translator::sqlg::optimization;
using shared::LanguageEnum;
using shared::SqlEmitter;

struct Family {
  std::vector<std::string> inners;
  std::vector<std::string> outers; // "{}" is where the inner expression stands
};

// Inner values are chosen so that a different grouping gives a different value or an error.
const Family kFamilies[] = {
    {{"'A' NOT LIKE '%'", "'z' BETWEEN 'a' AND 'c'", "2 BETWEEN 3 AND 4", "1 NOT BETWEEN 0 AND 2",
      "NOT TRUE", "TRUE OR FALSE", "FALSE AND TRUE", "1 = 2", "1 < 2", "2 = 1 = 2", "1 < 2 <= 2",
      "NULL IS NULL", "1 IS NOT NULL", "1 IS DISTINCT FROM 2", "1 IS NOT DISTINCT FROM 2",
      "3 IN (1, 2)", "3 NOT IN (1, 2)", "'ab' LIKE 'a%'", "1 <> 1"},
     {"{} = FALSE", "{} <= TRUE", "FALSE < {}", "{} != TRUE", "{} IS NOT DISTINCT FROM {}",
      "{} IS DISTINCT FROM TRUE", "{} IS NULL", "{} IS NOT NULL", "NOT {}", "{} AND FALSE",
      "TRUE AND {}", "{} OR TRUE", "FALSE OR {}", "{} = {}", "{} IN (FALSE)",
      "{} BETWEEN FALSE AND FALSE", "FALSE = {} = FALSE", "IF({}, 1, 0)"}},
    {{"1 + 2", "5 - 3", "2 * 3", "7 // 2", "7 % 4", "10 - 2 - 3", "2 * 3 + 1"},
     {"{} * 2", "2 * {}", "10 - {}", "{} - 1", "-{}", "{} // 2", "20 // {}", "{} % 3", "{} = 3",
      "{} < 4", "{} BETWEEN 2 AND 3", "{} IN (3, 4)", "{} IS NULL", "1 < {} < 6", "{} + {}",
      "100 - {} - {}"}},
};

std::string fill(const std::string& outer, const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (outer.compare(i, 2, "{}") == 0) {
      out += value;
      ++i;
    } else {
      out += outer[i];
    }
  }
  return out;
}

// One request per inner expression: W<i> through the WITH feature, P<i> in parentheses.
std::string request_of(const std::string& inner, const std::vector<std::string>& outers) {
  std::string text = "WITH b := " + inner + " SELECT ";
  for (std::size_t i = 0; i < outers.size(); ++i) {
    const std::string n = std::to_string(i);
    text += (i ? ", " : "") + std::string("w") + n + " := " + fill(outers[i], "b") + ", p" + n +
            " := " + fill(outers[i], "(" + inner + ")");
  }
  return text + ";";
}

std::string compile(const std::string& text, LanguageEnum language, SqlEmitter emitter,
                    const std::string& level = "default") {
  try {
    return support::compile_request(text, language, emitter, level);
  } catch (const shared::UserException& e) {
    ADD_FAILURE() << "compile error " << e.code << ": " << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "compile error: " << e.what();
  }
  return "";
}

// The request's one row, column by column.
std::vector<std::string> row_of(const std::string& sql) {
  const auto rows = support::duckdb_rows(sql);
  EXPECT_EQ(rows.size(), 1u) << sql;
  std::vector<std::string> cells;
  if (rows.empty())
    return cells;
  std::string cell;
  for (char c : rows.front()) {
    if (c == '|') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += c;
    }
  }
  cells.push_back(cell);
  return cells;
}

class OperatorNesting : public ::testing::Test {
protected:
  static void SetUpTestSuite() { translator::functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<support::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }
  std::unique_ptr<support::CompileStagesScope> stages_;
};

TEST_F(OperatorNesting, BothEmittersGroupAsTheRequestDoes) {
  int requests = 0;
  for (const Family& family : kFamilies)
    for (const std::string& inner : family.inners) {
      const std::string text = request_of(inner, family.outers);
      SCOPED_TRACE(text);
      const std::string templates = compile(text, LanguageEnum::DUCKDB, SqlEmitter::JINJA);
      const auto expected = row_of(templates);
      ASSERT_EQ(expected.size(), 2 * family.outers.size())
          << (expected.empty() ? "" : expected.front()) << "\n"
          << templates;
      for (std::size_t i = 0; i < family.outers.size(); ++i) {
        SCOPED_TRACE(family.outers[i]);
        EXPECT_EQ(expected[2 * i], expected[2 * i + 1]) << "WITH feature against parentheses";
        EXPECT_EQ(expected[2 * i].rfind("error", 0), std::string::npos) << templates;
      }
      for (opt::SqlgOptimizationLevel level : opt::ALL_SQLG_OPTIMIZATION_LEVELS) {
        const std::string name(opt::sqlg_optimization_level_value(level));
        const std::string tree = compile(text, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT, name);
        EXPECT_EQ(row_of(tree), expected) << name << "\n" << tree << "\n" << templates;
      }
      for (auto language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
        for (auto emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
          const std::string sql = compile(text, language, emitter);
          EXPECT_NO_THROW(sqltree::parse_one(sql, translator::sqlg::sqlglot_dialect_name(language)))
              << sql;
        }
      ++requests;
    }
  EXPECT_EQ(requests, 26);
}

} // namespace
} // namespace tarnvale::orchestrator
