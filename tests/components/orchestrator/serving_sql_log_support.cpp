#include "serving_sql_log_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "sqltree/generator.h"
#include "sqltree/kinds.h"
#include "sqltree/parser.h"

namespace tarnvale::orchestrator::request_testing {

namespace {

struct Log {
  explicit Log(const char* variable) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0')
      return;
    name = path;
    out.open(path, std::ios::trunc);
  }
  bool kept() const { return !name.empty(); }
  void write(nlohmann::json record) {
    const std::lock_guard lock(mutex);
    if (!out)
      throw std::runtime_error("the SQL log cannot be written: " + name);
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
      record["origin"] = std::string(test->test_suite_name()) + "." + test->name();
    // Replacement of invalid UTF-8 keeps a byte-level test text from stopping the log.
    out << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
        << std::flush;
  }
  std::string name;
  std::ofstream out;
  std::mutex mutex;
};

thread_local int bigquery_pauses = 0;

} // namespace

BigQueryLogPause::BigQueryLogPause() {
  ++bigquery_pauses;
}
BigQueryLogPause::~BigQueryLogPause() {
  --bigquery_pauses;
}

namespace {

// The kinds printed in brackets: every operator, binary or unary, but those that are not one in
// the text (a field's dot, a named argument, a collation, a quantifier's operand).
const std::unordered_map<sqltree::Kind, sqltree::KindRenderer>& bracketing_renderers() {
  static const auto renderers = [] {
    using sqltree::Kind;
    std::unordered_map<Kind, sqltree::KindRenderer> out;
    for (const Kind k : sqltree::all_kinds()) {
      const bool operator_kind = sqltree::kind_is(k, Kind::Binary) ||
                                 sqltree::kind_is(k, Kind::Predicate) || k == Kind::Not ||
                                 k == Kind::Neg || k == Kind::BitwiseNot;
      if (!operator_kind || k == Kind::Dot || k == Kind::PropertyEQ || k == Kind::Kwarg ||
          k == Kind::Escape || k == Kind::Collate || k == Kind::Any || k == Kind::All)
        continue;
      out.emplace(k, [](sqltree::Generator& g, const sqltree::Node& n) {
        // LIKE's pattern and its ESCAPE are one operator.
        if (const auto parent = n.parent(); parent && parent->kind() == Kind::Escape)
          return g.inherited(n);
        return "(" + g.inherited(n) + ")";
      });
    }
    return out;
  }();
  return renderers;
}

// The serving text as this library reads it, written again as it is (`plain`) and with every
// operator bracketed: the serving parser's tree of the bracketed text has the operators the text
// means, whatever precedence either parser gives them, and that of the plain text must be the
// same. (Written again, a template's text takes the generator's own spelling of what is not an
// operator, a typed literal or a unit's case; the brackets are then all that differs.)
std::pair<std::string, std::string> plain_and_bracketed(const std::string& sql) {
  const sqltree::NodePtr tree = sqltree::parse_one(sql, "datafusion");
  sqltree::GenerateOptions options;
  options.overrides = bracketing_renderers();
  sqltree::Generator bracketing("datafusion", options);
  return {sqltree::Generator("datafusion").generate(*tree), bracketing.generate(*tree)};
}

} // namespace

void keep_serving_sql(const std::string& request, const std::string& sql) {
  static Log log("TV_SERVING_SQL_LOG");
  if (!log.kept())
    return;
  nlohmann::json record = {{"request", request}, {"sql", sql}};
  try {
    auto [plain, bracketed] = plain_and_bracketed(sql);
    record["plain"] = std::move(plain);
    record["bracketed"] = std::move(bracketed);
  } catch (const std::exception& e) {
    record["bracketed_error"] = e.what();
  }
  log.write(std::move(record));
}

void keep_bigquery_sql(const std::string& request, const std::string& sql, const std::string& level,
                       const CompileAt& compile_at) {
  static Log log("TV_BIGQUERY_SQL_LOG");
  if (!log.kept() || bigquery_pauses > 0)
    return;
  // The compilations below are the log's own.
  const BigQueryLogPause not_kept;
  static std::mutex seen_mutex;
  static std::unordered_set<std::string> seen;
  const auto first_time = [&](const std::string& text) {
    const std::lock_guard lock(seen_mutex);
    return seen.insert(text).second;
  };
  const auto keep = [&](const std::string& text, const std::string& at) {
    if (!first_time(text))
      return;
    nlohmann::json record = {{"request", request}, {"sql", text}, {"level", at}};
    try {
      const std::string duckdb = compile_at(shared::LanguageEnum::DUCKDB, at);
      // Each column as DuckDB's text of it, the form the evaluator's cells take.
      record["duckdb_rows"] = translator::functions::sql::testing_support::duckdb_rows(
          "SELECT COLUMNS(*)::VARCHAR FROM (\n" + duckdb + "\n) AS q");
    } catch (const std::exception& e) {
      record["duckdb_error"] = e.what();
    }
    log.write(std::move(record));
  };
  keep(sql, level);
  namespace opt = translator::sqlg::optimization;
  const opt::SqlgOptimizationLevel own = opt::normalize_sqlg_optimization_level(level);
  for (const opt::SqlgOptimizationLevel other : opt::ALL_SQLG_OPTIMIZATION_LEVELS) {
    if (other == own)
      continue;
    const std::string at(opt::sqlg_optimization_level_value(other));
    std::string text;
    try {
      text = compile_at(shared::LanguageEnum::BIGQUERY, at);
    } catch (const std::exception& e) {
      // A request compiles at every level or at none: the log's reader reports this one.
      log.write({{"request", request}, {"level", at}, {"bigquery_error", e.what()}});
      continue;
    }
    keep(text, at);
  }
}

} // namespace tarnvale::orchestrator::request_testing
