/*
 * Formats, transpiles and optimizes SQL text through sqltree, and can write each optimization to a
 * log file. The three entry points share one pattern: map the language to a dialect name, load the
 * dialects, do the work, and on a standard exception log a warning and return the input text.
 * Optimization also reports to the file log, which is governed by an atomic switch and a directory
 * kept under a mutex. Loading the binary installs the pretty printer as the debug view for SQL.
 */
#include "components/translator/sql_text_postprocess.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

#include "components/translator/sqlg/dialects.h"
#include "components/translator/sqlg/nodes.h"
#include "shared/debug/views.h"
#include "shared/logging.h"
#include "sqltree/parser.h"
#include "sqltree/transpile.h"
#include "value/unicode.h"

namespace tarnvale::translator {

namespace {

const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l =
      shared::get_logger("tarnvale.components.translator.sql_text_postprocess");
  return l;
}

// Asks the dynamic loader which binary holds this very function. For /opt/pkg/bin/engine.so the
// result is /opt/pkg/logs/optimize; if the lookup fails, the path stays empty and the result is
// the relative logs/optimize.
std::filesystem::path default_log_dir() {
  Dl_info info{};
  std::filesystem::path binary;
  if (dladdr(reinterpret_cast<const void*>(&default_log_dir), &info) != 0 && info.dli_fname)
    binary = std::filesystem::weakly_canonical(std::filesystem::absolute(info.dli_fname));
  // The package directory: the parent of the directory the engine's binary lies in.
  return binary.parent_path().parent_path() / "logs" / "optimize";
}

// Guards g_log_dir, which set_log_dir may change while another thread is logging.
std::mutex g_log_dir_mutex;
std::optional<std::filesystem::path> g_log_dir;

std::string error_text(const std::exception& e) {
  return e.what();
}

} // namespace

// Off at start; _log_optimization reads it on each call, so a change takes effect with the next
// optimization.
std::atomic<bool> _LOG_ENABLED{false};

std::filesystem::path _log_dir() {
  // Worked out once, on the first call, so a later change of working directory does not move it.
  // The function returns a copy, which stays valid after the lock is released.
  static const std::filesystem::path fixed = default_log_dir();
  std::lock_guard lock(g_log_dir_mutex);
  return g_log_dir ? *g_log_dir : fixed;
}

// An empty path drops the override and brings back the default directory.
void set_log_dir(std::filesystem::path dir) {
  std::lock_guard lock(g_log_dir_mutex);
  if (dir.empty())
    g_log_dir.reset();
  else
    g_log_dir = std::move(dir);
}

std::string _dialect_for_language(LanguageEnum language) {
  return sqlg::sqlglot_dialect_name(language);
}

std::string _strip_sql_comments(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // Quoted text up to its closing quote; a doubled quote stands for one.
      std::size_t j = i + 1;
      while (j < sql.size()) {
        if (sql[j] == c) {
          // Skipping both quotes keeps 'it''s' one piece; stopping at the first would treat the
          // rest as unquoted text.
          if (j + 1 < sql.size() && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unterminated quote runs to the end of the input, and the rest is copied unchanged.
      const std::size_t end = j < sql.size() ? j + 1 : sql.size();
      out.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const std::size_t close = sql.find("*/", i + 2);
      if (close != std::string_view::npos) {
        i = close + 2;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

const std::vector<sqltree::Rule>& SAFE_OPTIMIZATION_RULES() {
  // Built on the first call and shared by later ones.
  static const std::vector<sqltree::Rule> rules = {sqltree::rule("eliminate_ctes"),
                                                   sqltree::rule("simplify")};
  return rules;
}

std::string sqlglot_pretty_print(LanguageEnum language, std::string_view sql) {
  const std::string dialect = _dialect_for_language(language);
  try {
    // Must precede parsing, which looks dialects up by name. Being inside the try, a failed load
    // also falls back to the original text.
    sqlg::load_sqlg_dialects();
    const std::vector<std::string> results =
        sqltree::transpile(_strip_sql_comments(sql), dialect, dialect, true);
    if (results.empty())
      return std::string(sql);
    return results.front();
  } catch (const std::exception& e) {
    logger().warning("sqlglot_pretty_print: failed, returning original SQL",
                     {{"error", value::Value(error_text(e))}, {"dialect", value::Value(dialect)}});
    return std::string(sql);
  }
}

std::string sqlglot_transpile(LanguageEnum source_language, LanguageEnum target_language,
                              std::string_view sql) {
  const std::string read_dialect = _dialect_for_language(source_language);
  const std::string write_dialect = _dialect_for_language(target_language);
  try {
    sqlg::load_sqlg_dialects();
    // Here the text goes in with its comments, unlike in the other two entry points.
    const std::vector<std::string> results =
        sqltree::transpile(sql, read_dialect, write_dialect, true);
    if (results.empty())
      return std::string(sql);
    return results.front();
  } catch (const std::exception& e) {
    logger().warning("sqlglot_transpile: failed, returning original SQL",
                     {{"error", value::Value(error_text(e))},
                      {"source", value::Value(read_dialect)},
                      {"target", value::Value(write_dialect)}});
    return std::string(sql);
  }
}

std::string sqltree_optimize(LanguageEnum language, std::string_view sql) {
  const std::string dialect = _dialect_for_language(language);
  try {
    sqlg::load_sqlg_dialects();
    const sqltree::NodePtr tree = sqltree::parse_one(_strip_sql_comments(sql), dialect);
    const sqltree::NodePtr optimized = sqltree::optimize(tree, dialect, SAFE_OPTIMIZATION_RULES());
    std::string result = optimized->sql(dialect, true);
    // _log_optimization handles its own standard exceptions, so a failed log write does not send a
    // good result into the fallback below.
    _log_optimization(sql, result, dialect);
    return result;
  } catch (const std::exception& e) {
    const std::string error = error_text(e);
    logger().warning("sqltree_optimize: failed, returning original SQL",
                     {{"error", value::Value(error)}, {"dialect", value::Value(dialect)}});
    // A failure is logged with the input on both sides, so its reduction reads 0 and the error
    // line tells it apart.
    _log_optimization(sql, sql, dialect, error);
    return std::string(sql);
  }
}

void _log_optimization(std::string_view original, std::string_view optimized,
                       std::string_view dialect, const std::optional<std::string>& error) {
  if (!_LOG_ENABLED.load())
    return;
  try {
    const std::filesystem::path dir = _log_dir();
    std::filesystem::create_directories(dir);
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The microseconds within the current second, padded to six digits in the name (123 becomes
    // 000123), keep files of the same second apart and in order.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
        1000000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    char name[96];
    std::snprintf(name, sizeof name, "%s_%06lld_", stamp, static_cast<long long>(micros));
    const std::filesystem::path file = dir / (std::string(name) + std::string(dialect) + ".sql");

    // Lengths count code points, not bytes, so non-ASCII text is not overstated.
    const auto original_length = static_cast<long long>(value::codepoint_length(original));
    const auto optimized_length = static_cast<long long>(value::codepoint_length(optimized));
    const long long reduction = original_length - optimized_length;
    // From 200 to 150 characters is a reduction of 50, or 25.0%; output that grew gives negative
    // figures. The test avoids dividing by zero for empty input.
    const double pct = original_length ? static_cast<double>(reduction) /
                                             static_cast<double>(original_length) * 100
                                       : 0.0;
    char reduction_line[96];
    std::snprintf(reduction_line, sizeof reduction_line, "-- reduction: %lld chars (%.1f%%)",
                  reduction, pct);
    std::string text = "-- dialect: " + std::string(dialect) + "\n";
    text += "-- original length: " + std::to_string(original_length) + " chars\n";
    text += "-- optimized length: " + std::to_string(optimized_length) + " chars\n";
    text += std::string(reduction_line) + "\n";
    if (error && !error->empty())
      text += "-- ERROR: " + *error + "\n";
    text += "\n-- ========== ORIGINAL ==========\n";
    text += std::string(original) + "\n\n";
    text += "-- ========== OPTIMIZED ==========\n";
    text += std::string(optimized) + "\n";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
      throw std::runtime_error("cannot open " + file.string() + " for writing");
    out << text;
    // Closing flushes the buffer, so the check after it also catches write errors that show up
    // only then.
    out.close();
    if (!out)
      throw std::runtime_error("cannot write " + file.string());
  } catch (const std::exception& e) {
    // The log is a side output: a failure is noted at debug level and the caller still gets its
    // SQL.
    logger().debug("_log_optimization: could not write log file",
                   {{"error", value::Value(error_text(e))}});
  }
}

// The pipeline summaries lay the SQL of each stage out for reading.
void install_pretty_sql_debug_view() {
  shared::install_debug_views([](shared::DebugViews& v) {
    // The view receives only the text, with no language, so it is always read as DuckDB; text that
    // fails to parse is shown as it came.
    v.pretty_sql = [](const std::string& sql) {
      return sqlglot_pretty_print(LanguageEnum::DUCKDB, sql);
    };
  });
}

namespace {
// The comma expression exists for its side effect: the view is installed during static
// initialization, without a call from elsewhere.
const bool kSqlViewInstalled = (install_pretty_sql_debug_view(), true);
} // namespace

} // namespace tarnvale::translator
