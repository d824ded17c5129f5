// Developer mode (debug records kept and written) changes nothing of what a request compiles to:
// the same SQL, and the same refusal at the same memory budget, on both emitters. Its records
// are held on an account of their own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "shared/config.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = functions::sql::testing_support;

class DeveloperModeRequests : public ts::CatalogueRequestTest {};

// n features, each reading the one before, all selected: each layer carries every earlier one.
std::string selected_chain(int n) {
  std::string q = "SELECT f0 := 1";
  for (int i = 1; i < n; ++i)
    q += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + 1";
  return q + ";";
}

// n RECURSE features, each compiling nested requests of its own.
std::string recursions(int n) {
  std::string q = "SELECT ";
  for (int i = 0; i < n; ++i)
    q += (i ? ", w" : "w") + std::to_string(i) + " := ROW(" + std::to_string(i) +
         " AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL 3)";
  return q + ";";
}

// The template emitter names each CTE's query path in a comment in developer mode: the SQL is
// compared without those lines.
std::string without_query_path_comments(const std::string& sql) {
  std::istringstream in(sql);
  std::string out, line;
  while (std::getline(in, line))
    if (!(line.starts_with("/* query_path: ") && line.ends_with("*/")))
      out += line + "\n";
  return out;
}

struct Outcome {
  std::string code; // "" when the request compiled
  std::string sql;
};

// The request compiled through the request entry at `budget` bytes, in developer mode (`debug`
// "debug", the records written to a folder of the test's own) or without.
Outcome compile_at(const std::string& query, SqlEmitter emitter, const std::string& debug,
                   std::size_t budget) {
  const ts::DeveloperModeSettings developer("tv_developer_mode", budget);
  Outcome out;
  try {
    out.sql = without_query_path_comments(
        ts::compile_request(query, LanguageEnum::DUCKDB, emitter, "default", debug));
  } catch (const shared::UserException& e) {
    out.code = e.code;
  }
  return out;
}

// Requests that fit their budget without debug records, and fit it alike with them (a chain of
// 1,000 selected features and 150 RECURSE features stopped in developer mode at these budgets,
// whose debug records were counted against them and made each layer list every carried
// column); and requests past their budget, which stop with the same code either way.
TEST_F(DeveloperModeRequests, ARequestCompilesAlikeWithDebugRecordsOrWithout) {
  struct Case {
    const char* label;
    std::string query;
    std::size_t budget;
    const char* code; // "" when the request fits
  };
  const Case cases[] = {
      {"chain of 1,000 selected features", selected_chain(1000), std::size_t{64} << 20, ""},
      {"150 RECURSE features", recursions(150), std::size_t{48} << 20, ""},
      {"chain of 1,000 past 8 MB", selected_chain(1000), std::size_t{8} << 20,
       "COMPILE-MEMORY-BUDGET-EXCEEDED"},
      {"400 RECURSE features past 48 MB", recursions(400), std::size_t{48} << 20,
       "COMPILE-MEMORY-BUDGET-EXCEEDED"},
  };
  for (const Case& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.label) +
                   (emitter == SqlEmitter::JINJA ? ", templates" : ", syntax tree"));
      const Outcome off = compile_at(c.query, emitter, "off", c.budget);
      const Outcome debug = compile_at(c.query, emitter, "debug", c.budget);
      EXPECT_EQ(off.code, c.code);
      EXPECT_EQ(debug.code, c.code);
      EXPECT_EQ(debug.sql, off.sql);
      if (!*c.code) {
        EXPECT_FALSE(off.sql.empty());
      }
    }
}

} // namespace
} // namespace tarnvale::translator
