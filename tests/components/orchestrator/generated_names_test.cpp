// Generated names and parse identities in whole requests: an inline expression is named after six
// characters of the hash of where it stands, a parse node after eight of its place or text, so two
// of them (or one and a name the request writes) can meet on one name. Such requests must still
// compute every expression on its own, on both emitters at every optimisation level.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "shared/enums.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = functions::sql::testing_support;
using Rows = std::vector<std::string>;

class GeneratedNames : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }
  std::unique_ptr<ts::CompileStagesScope> stages_;
};

struct Piece {
  int line; // 1 is the line of SELECT
  int column;
  const char* text;
};

// "SELECT" and then each piece at its line and column (0-based), blank lines and blanks between.
std::string placed(const std::vector<Piece>& pieces) {
  std::string text = "SELECT";
  int line = 1;
  std::size_t column = text.size();
  for (const Piece& p : pieces) {
    for (; line < p.line; ++line, column = 0)
      text += '\n';
    text += std::string(static_cast<std::size_t>(p.column) - column, ' ') + p.text;
    column = static_cast<std::size_t>(p.column) + std::string(p.text).size();
  }
  return text + ";";
}

TEST_F(GeneratedNames, ExpressionsWhoseShortNamesMeetStayApart) {
  struct Case {
    const char* what;
    std::string query;
    Rows rows;
    const char* columns = "*";
  };
  // A product written at line 85, column 9 and one at line 85, column 41 hash to the same short
  // name.
  const Case cases[] = {
      {"two operands of one sum", placed({{85, 9, "1 * 2 +"}, {85, 41, "3 * 4 AS total"}}), {"14"}},
      {"two selected expressions", placed({{85, 9, "1 * 2,"}, {85, 41, "3 * 4"}}), {"2|12"}},
      // 4 * 5 at line 1, column 23 is named UNNAMED_FEATURE_25HD7Q unless the request says so.
      {"a name the request writes",
       "SELECT 1 + 2 + 3 AS s, 4 * 5, UNNAMED_FEATURE_25HD7Q := 10",
       {"6|20|10"}},
      // The two names hash alike in eight characters: the parse identities of the names and
      // the arrays of their bound values must still be two.
      {"bound values whose names hash alike",
       "WITH b647593 := INPUT(BIGINT), b685941 := INPUT(BIGINT) SELECT b647593, b685941 FOR "
       "b647593 := BIND_VALUE(1), b685941 := BIND_VALUE(2)",
       {"1|2"}},
      // "C30435|.r" and "C438716|.r" hash alike: the inner rows of the two folded constants
      // are two features.
      {"inner rows of folded constants whose places hash alike",
       "SELECT C30435 := EVAL_CONST(ROW(ROW(1 AS i) AS r) AS ROW(r ROW(i BIGINT))), C438716 := "
       "EVAL_CONST(ROW(ROW(2 AS i) AS r) AS ROW(r ROW(i BIGINT)))",
       {"{'r': {'i': 1}}|{'r': {'i': 2}}"},
       "CAST(q.C30435 AS VARCHAR), CAST(q.C438716 AS VARCHAR)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ts::rows_on_both_emitters(c.query, c.columns), c.rows);
  }
}

// A long sum holds thousands of inline expressions: before, two of them met on one name and
// joined the chain into a cycle.
TEST_F(GeneratedNames, ALongSumCompiles) {
  std::string sum = "SELECT s := 1";
  for (int i = 2; i <= 4000; ++i)
    sum += " + " + std::to_string(i);
  const std::string sql = ts::compile_request(sum, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
  EXPECT_NE(sql.find("4000"), std::string::npos);
  EXPECT_NE(sql.find("3999"), std::string::npos);
}

} // namespace
} // namespace tarnvale::translator
