#include "catalogue_examples_support.h"
#include "serving_sql_log_support.h"

#include <duckdb.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/metaprogramming.h"
#include "components/orchestrator/orchestrator.h"
#include "components/parser/parser_native.h"
#include "components/translator/antlr.h"
#include "components/translator/eval_strategy.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/inference_rules.h"
#include "components/translator/jterm.h"
#include "components/translator/rewrites/rewrite_misc.h"
#include "components/translator/rewrites/rewrite_transform_method.h"
#include "components/translator/sqlg/nodes.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "datamodel/functions/availability.h"
#include "datamodel/functions/registry.h"
#include "shared/better_enum.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"
#include "sqltree/generator.h"
#include "sqltree/parser.h"
#include "sqltree/transpile.h"
#include "support/googlesql_evaluator.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql::testing_support {

namespace dm = tarnvale::datamodel;
using shared::DataTypeEnum;
using shared::LanguageEnum;
using shared::SqlEmitter;
using value::Value;

namespace {

// What DuckDB answers for X: its text cast to VARCHAR (nullopt for NULL) and typeof(X).
struct Answer {
  std::optional<std::string> text;
  std::string type;
};

// Parses `SELECT <text> AS X` into its catalogue; throws the parse error as text.
dm::LocalFeaturesPtr parse_features(const std::string& text) {
  auto parsed = parser::parse_actions("SELECT " + text + " AS X", {});
  if (parsed.is_failure())
    throw std::runtime_error(std::string("parse: ") + parsed.failure_error().what());
  parser::AntlrActions actions = parsed.unwrap();
  return get_feature_details_from_antlr_actions(actions, Value::dict(), true).local_features;
}

// The written name of an inferred type in the catalogue's type names: BOOLEAN, BIGINT,
// ARRAYBIGINT, ARRAYARRAYGENERIC, ...
std::string type_enum_name(const dm::Type& type) {
  if (type.is_array()) {
    const auto& inner = type.get_array_inner_type();
    if (inner && inner->is_array())
      return "ARRAYARRAYGENERIC";
    return "ARRAY" + (inner ? type_enum_name(*inner) : std::string("UNKNOWN"));
  }
  return std::string(shared::member_name(type.get_family()));
}

// DuckDB's text of a value in the form the examples write it: timestamps with a 'T' between
// date and time, whole days of an interval as "N days", struct keys without quotes
// ({id: 42, name: Alice}).
std::string normalised(std::string v) {
  static const std::regex timestamp(R"(^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}.*)$)");
  static const std::regex one_day(R"(^(-?\d+) day$)");
  static const std::regex struct_key(R"((\{|, )'([^'{}]*)': )");
  // A NULL inside a list or a struct, which the examples write in lower case.
  static const std::regex nested_null(R"((\[|\{|, |: )NULL(?=[,\]\}]))");
  v = std::regex_replace(v, timestamp, "$1T$2");
  v = std::regex_replace(v, one_day, "$1 days");
  if (v.starts_with('[') || v.starts_with('{'))
    v = std::regex_replace(v, nested_null, "$1null");
  return std::regex_replace(v, struct_key, "$1$2: ");
}

// `SELECT <text> AS X` compiled end to end: the query's SQL text.
std::string compile_query(const std::string& text, LanguageEnum language,
                          shared::SqlEmitter emitter) {
  return compile_request("SELECT " + text + " AS X", language, emitter);
}

// The process's DuckDB for the examples, opened once.
class ExampleDuckDb {
public:
  ExampleDuckDb() {
    if (duckdb_open(nullptr, &db_) != DuckDBSuccess || duckdb_connect(db_, &con_) != DuckDBSuccess)
      throw std::runtime_error("DuckDB does not open");
  }
  ~ExampleDuckDb() {
    duckdb_disconnect(&con_);
    duckdb_close(&db_);
  }
  // The one value of a one-row, one-column query ("NULL" for NULL), or the error.
  std::vector<std::string> rows(const std::string& sql) {
    std::lock_guard lock(mutex_);
    duckdb_result result;
    std::vector<std::string> out;
    if (duckdb_query(con_, sql.c_str(), &result) != DuckDBSuccess) {
      out.push_back(std::string("error: ") + duckdb_result_error(&result));
    } else {
      for (idx_t r = 0; r < duckdb_row_count(&result); ++r) {
        std::string row;
        for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
          if (c)
            row += "|";
          if (duckdb_value_is_null(&result, c, r)) {
            row += "NULL";
            continue;
          }
          char* text = duckdb_value_varchar(&result, c, r);
          row += text ? text : "(no text)"; // a type the C API cannot print
          duckdb_free(text);
        }
        out.push_back(row);
      }
    }
    duckdb_destroy_result(&result);
    return out;
  }
  // The one row of a query of two columns: the value's text (nullopt for NULL) and its type.
  Answer value(const std::string& sql, std::string& error) {
    std::lock_guard lock(mutex_);
    duckdb_result result;
    Answer out;
    if (duckdb_query(con_, sql.c_str(), &result) != DuckDBSuccess) {
      error = duckdb_result_error(&result);
    } else if (duckdb_row_count(&result) != 1 || duckdb_column_count(&result) != 2) {
      error = "no single value";
    } else {
      if (!duckdb_value_is_null(&result, 0, 0)) {
        char* text = duckdb_value_varchar(&result, 0, 0);
        out.text = text;
        duckdb_free(text);
      }
      char* type = duckdb_value_varchar(&result, 1, 0);
      out.type = type;
      duckdb_free(type);
    }
    duckdb_destroy_result(&result);
    return out;
  }

private:
  std::mutex mutex_;
  duckdb_database db_ = nullptr;
  duckdb_connection con_ = nullptr;
};

ExampleDuckDb& example_duckdb() {
  static ExampleDuckDb db;
  return db;
}

// The one value of the compiled query, as DuckDB casts it to VARCHAR, and its DuckDB type.
Answer query_value(const std::string& sql, std::string& error) {
  return example_duckdb().value(
      "SELECT CAST(q.X AS VARCHAR), typeof(q.X) FROM (" + sql + "\n) AS q", error);
}

// The catalogue's type name of a DuckDB type: INTEGER is INT, STRUCT(...) is ROW, X[] is
// ARRAYX (a list of lists ARRAYARRAYGENERIC), DECIMAL(p,s) is DECIMAL.
std::string duckdb_type_enum_name(std::string_view t) {
  if (t.ends_with("[]")) {
    const std::string_view inner = t.substr(0, t.size() - 2);
    return inner.ends_with("[]") ? "ARRAYARRAYGENERIC" : "ARRAY" + duckdb_type_enum_name(inner);
  }
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"INTEGER", "INT"},
      {"BLOB", "BINARY"},
      {"BIT", "BITSTRING"},
      {"TIMESTAMP WITH TIME ZONE", "TIMESTAMP"},
      {"\"NULL\"", "an untyped NULL"}};
  for (const auto& [duck, ours] : kNames)
    if (t == duck)
      return std::string(ours);
  if (t.starts_with("DECIMAL("))
    return "DECIMAL";
  if (t.starts_with("STRUCT("))
    return "ROW";
  // A key index is a map of keys to positions.
  if (t.starts_with("MAP("))
    return "INDEX";
  return std::string(t);
}

// Documented types that name no one DuckDB type: generic and unspecified ones, geography.
bool type_is_checked(DataTypeEnum type) {
  const std::string_view name = shared::member_name(type);
  return !name.ends_with("GENERIC") && !name.ends_with("UNSPECIFIED") && name != "UNKNOWN" &&
         name.find("GEOG") == std::string_view::npos &&
         name.find("GEOM") == std::string_view::npos && name != "VARIANT";
}

// The whole query read back in its dialect; the serving dialect is the emitter's own.
std::string check_query_parses_back(const std::string& sql, std::string_view dialect) {
  try {
    sqltree::parse_one(sql, dialect);
    return {};
  } catch (const std::exception& e) {
    return std::string(dialect) + " SQL does not read back (" + e.what() + "):\n" + sql;
  }
}

// A definition's own refusal of a dialect, or the catalogue's availability check.
bool refuses_dialect(const shared::UserException& e) {
  // Inference also refuses one optional argument on one dialect (STRPOS's instance, SPLIT's
  // limit on BigQuery).
  return e.code.ends_with("-NOT-SUPPORTED-DIALECT") ||
         e.code.starts_with("FUNCTION-NOT-AVAILABLE") || e.code == "SQL-TEMPLATE-NOT-AVAILABLE" ||
         e.code == "STRPOS-INSTANCE-NOT-SUPPORTED" || e.code == "SPLIT-LIMIT-NOT-SUPPORTED";
}

// Whether a text computes geospatial values: a feature of a geospatial type, or a call of a
// geospatial function (the measurements answer numbers from geometries).
bool computes_geospatial(const dm::LocalFeatures& features, const dm::FunctionRegistry& registry) {
  for (const auto& [name, feature] : features.items()) {
    if (feature->feature_type && feature->feature_type->is_geospatial())
      return true;
    if (!feature->function)
      continue;
    if (const auto config = registry.get_function(*feature->function);
        config && shared::category_name(config->category) == "GEOSPATIAL")
      return true;
  }
  return false;
}

// Whether every function the text calls is offered on DuckDB; a definition offered only
// elsewhere (SOUNDEX on Trino) has its examples compiled there and read back, not run.
bool offered_on_duckdb(const dm::FunctionRegistry& registry, const std::set<std::string>& names) {
  for (const auto& fn : names) {
    const auto config = registry.get_function(fn);
    if (config &&
        !dm::is_available_for_language(dm::tokens_of(config->allowlist),
                                       dm::tokens_of(config->denylist), LanguageEnum::DUCKDB))
      return false;
  }
  return true;
}

// Whether DuckDB's text of a value is the example's: the same text; NULL however the example
// writes it; the empty text for "(empty)"; a DECIMAL of the same value at another scale (DuckDB
// prints the scale the type carries, 4.50, where the example writes 4.5); a DOUBLE within half a
// unit of the example's precision (5 and 5.0 alike).
// The length of an interval text in microseconds, a month counted as 30 days (as the documented
// values count it). Reads DuckDB's form ("1 year 2 months 3 days 04:05:06", "-1 day"), the
// days-and-clock form ("423 days 04:05:06") and the unit-word form ("2 hours 30 mins", "3 mons");
// none for any other text.
std::optional<long double> interval_micros(const std::string& text) {
  static const std::regex clock(R"(^(-)?(\d+):(\d{2}):(\d{2}(?:\.\d+)?)$)");
  static const std::regex amount(R"(^(-?\d+(?:\.\d+)?)$)");
  static const std::pair<std::string_view, long double> kUnits[] = {{"year", 360.0L * 86400e6L},
                                                                    {"years", 360.0L * 86400e6L},
                                                                    {"mon", 30.0L * 86400e6L},
                                                                    {"mons", 30.0L * 86400e6L},
                                                                    {"month", 30.0L * 86400e6L},
                                                                    {"months", 30.0L * 86400e6L},
                                                                    {"day", 86400e6L},
                                                                    {"days", 86400e6L},
                                                                    {"hour", 3600e6L},
                                                                    {"hours", 3600e6L},
                                                                    {"min", 60e6L},
                                                                    {"mins", 60e6L},
                                                                    {"minute", 60e6L},
                                                                    {"minutes", 60e6L},
                                                                    {"sec", 1e6L},
                                                                    {"secs", 1e6L},
                                                                    {"second", 1e6L},
                                                                    {"seconds", 1e6L}};
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  if (words.empty())
    return std::nullopt;
  long double total = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::smatch m;
    if (std::regex_match(words[i], m, clock)) {
      const long double v =
          std::stold(m[2]) * 3600e6L + std::stold(m[3]) * 60e6L + std::stold(m[4]) * 1e6L;
      total += m[1].matched ? -v : v;
      continue;
    }
    if (!std::regex_match(words[i], amount) || i + 1 == words.size())
      return std::nullopt;
    const long double n = std::stold(words[i]);
    const std::string& unit = words[++i];
    bool known = false;
    for (const auto& [name, micros] : kUnits)
      if (unit == name) {
        total += n * micros;
        known = true;
      }
    if (!known)
      return std::nullopt;
  }
  return total;
}

bool agrees(const std::optional<std::string>& given, const std::string& expected,
            std::optional<DataTypeEnum> type, std::optional<std::int64_t> precision) {
  // NULL only as NULL: a text that reads "NULL" is a text.
  if (expected == "NULL" || expected == "null" || expected == "None")
    return !given;
  if (!given)
    return false;
  std::string answer = *given;
  // The examples write a timestamp at midnight as its date, a zoned one read in the session's UTC
  // without its offset, and the timestamps of a list unquoted.
  // DuckDB writes a map's entries as key=value; the examples as key: value.
  if (type == DataTypeEnum::INDEX) {
    static const std::regex entry(R"((\{|, )([^=,{}\[\]]+)=)");
    if (std::regex_replace(answer, entry, "$1$2: ") == expected)
      return true;
  }
  if (type == DataTypeEnum::TIMESTAMP || type == DataTypeEnum::ARRAYTIMESTAMP) {
    static const std::regex listed(R"('(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}[^']*)')");
    static const std::regex utc(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?)\+00$)");
    static const std::regex midnight(R"((\d{4}-\d{2}-\d{2})T00:00:00(?![.\d]))");
    answer = std::regex_replace(answer, listed, "$1T$2");
    answer = std::regex_replace(answer, utc, "$1");
    if (std::regex_replace(answer, midnight, "$1") == expected)
      return true;
  }
  // A date may be written as its midnight.
  if (type == DataTypeEnum::DATE && expected.size() == 19 && expected.ends_with("T00:00:00") &&
      answer == expected.substr(0, 10))
    return true;
  if (type == DataTypeEnum::DOUBLE && precision) {
    char* a_end = nullptr;
    char* e_end = nullptr;
    const double a = std::strtod(answer.c_str(), &a_end);
    const double e = std::strtod(expected.c_str(), &e_end);
    if (!answer.empty() && !expected.empty() && *a_end == '\0' && *e_end == '\0')
      return std::abs(a - e) <= 0.5 * std::pow(10.0, -static_cast<double>(*precision));
  }
  if (answer == expected)
    return true;
  // A list of numbers, element by element (to the documented precision where one is given):
  // DuckDB writes 1.0 where the example writes 1.00.
  if (type == DataTypeEnum::ARRAYDOUBLE && answer.starts_with('[') && expected.starts_with('[') &&
      answer.ends_with(']') && expected.ends_with(']')) {
    auto items = [](const std::string& list) {
      std::vector<std::string> out;
      std::string inner = list.substr(1, list.size() - 2);
      for (std::size_t at = 0; !inner.empty();) {
        const std::size_t comma = inner.find(", ", at);
        out.push_back(inner.substr(at, comma == std::string::npos ? comma : comma - at));
        if (comma == std::string::npos)
          break;
        at = comma + 2;
      }
      return out;
    };
    const auto a = items(answer);
    const auto e = items(expected);
    bool same = a.size() == e.size();
    for (std::size_t i = 0; same && i < a.size(); ++i) {
      if (a[i] == e[i])
        continue;
      char* a_end = nullptr;
      char* e_end = nullptr;
      const double x = std::strtod(a[i].c_str(), &a_end);
      const double y = std::strtod(e[i].c_str(), &e_end);
      same = !a[i].empty() && !e[i].empty() && *a_end == '\0' && *e_end == '\0' && !std::isnan(x) &&
             !std::isnan(y) &&
             std::abs(x - y) <=
                 (precision ? 0.5 * std::pow(10.0, -static_cast<double>(*precision)) : 1e-9);
    }
    if (same)
      return true;
  }
  if (type == DataTypeEnum::INTERVAL) {
    const auto a = interval_micros(answer);
    const auto e = interval_micros(expected);
    return a && e && std::abs(*a - *e) < 0.5L;
  }
  // The examples write a NULL inside a list or a struct in either case.
  if ((expected.starts_with('[') || expected.starts_with('{')) && answer == normalised(expected))
    return true;
  if (expected == "(empty)")
    return answer.empty();
  // Inside a list an empty text is DuckDB's ''.
  if (expected.find("(empty)") != std::string::npos) {
    std::string listed = expected;
    for (std::size_t at = 0; (at = listed.find("(empty)", at)) != std::string::npos; at += 2)
      listed.replace(at, 7, "''");
    return answer == listed;
  }
  if (type == DataTypeEnum::DECIMAL) {
    char* a_end = nullptr;
    char* e_end = nullptr;
    const double a = std::strtod(answer.c_str(), &a_end);
    const double e = std::strtod(expected.c_str(), &e_end);
    return !answer.empty() && !expected.empty() && *a_end == '\0' && *e_end == '\0' && a == e;
  }
  return false;
}

} // namespace

// The year of the clock is the one value a clock-dependent example can document: it wrote the
// year it was written in, and its answer is compared with the year the clock reads now.
static std::string documented_or_clock_year(const dm::Example& example) {
  if (example.call.find("CURRENT_TIMESTAMP") == std::string::npos ||
      !example.call.starts_with("EXTRACT(YEAR FROM"))
    return std::get<0>(example.out);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return std::to_string(utc.tm_year + 1900);
}

bool agrees_with_out(const std::optional<std::string>& text, const dm::Example& example) {
  const auto& [out_value, out_type, out_precision] = example.out;
  // A text is compared as written; only the texts engines print for other values differ in form
  // from the examples'.
  const std::optional<std::string> answer =
      text && out_type != DataTypeEnum::VARCHAR ? std::optional(normalised(*text)) : text;
  return agrees(answer, documented_or_clock_year(example), out_type, out_precision);
}

struct CompileStagesScope::Saved {
  std::vector<std::pair<std::string, InferenceHandler>> handlers;
  InferenceStageHooks hooks;
};

CompileStagesScope::CompileStagesScope() : saved_(std::make_unique<Saved>()) {
  // The road's stages are installed once per process; installing them first makes the state this
  // scope brings back the installed one, so later requests of the process still find them.
  orchestrator::install_road_stages();
  saved_->hooks = inference_stage_hooks();
  for (const auto& [name, rule] : inference_rules())
    saved_->handlers.emplace_back(std::string(name), set_inference_handler(name, rule));
  install_eval_strategy_predicates();
}

CompileStagesScope::~CompileStagesScope() {
  for (auto& [name, handler] : saved_->handlers)
    set_inference_handler(name, std::move(handler));
  set_inference_stage_hooks(std::move(saved_->hooks));
}

Value request_details(const std::string& query, LanguageEnum language, shared::SqlEmitter emitter,
                      const std::string& optimize, const std::string& debug) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"examples", "examples"}));
  orchestrator::QueryRequest request;
  request.query = query;
  request.language = language;
  request.emitter = emitter;
  request.optimize = optimize;
  request.debug = debug;
  request.reference = "default";
  return orchestrator::query_tv_helper(request).getitem(Value("data")).getitem(Value("default"));
}

DeveloperModeSettings::DeveloperModeSettings(const std::string& folder,
                                             std::optional<std::size_t> budget)
    : saved_(shared::get_settings()),
      logs_((std::filesystem::temp_directory_path() / (folder + "_" + std::to_string(::getpid())))
                .string()) {
  shared::Settings s = saved_;
  s.is_dev = true;
  s.debug_log_dir = logs_;
  if (budget)
    s.max_compile_memory_bytes = *budget;
  shared::set_settings(s);
}

DeveloperModeSettings::~DeveloperModeSettings() {
  shared::set_settings(saved_);
  std::error_code ignored;
  std::filesystem::remove_all(logs_, ignored);
}

std::string compile_request(const std::string& query, LanguageEnum language,
                            shared::SqlEmitter emitter, const std::string& optimize,
                            const std::string& debug) {
  std::string sql =
      request_details(query, language, emitter, optimize, debug).getitem(Value("query_sql")).str();
  if (language == LanguageEnum::DATAFUSION)
    orchestrator::request_testing::keep_serving_sql(query, sql);
  if (language == LanguageEnum::BIGQUERY)
    orchestrator::request_testing::keep_bigquery_sql(
        query, sql, optimize, [&](LanguageEnum other, const std::string& level) {
          return compile_request(query, other, emitter, level, debug);
        });
  return sql;
}

std::vector<std::string> unused_features(const std::string& query, shared::SqlEmitter emitter) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"examples", "examples"}));
  orchestrator::QueryRequest request;
  request.query = query;
  request.language = LanguageEnum::DUCKDB;
  request.emitter = emitter;
  request.reference = "default";
  const Value answer =
      orchestrator::query_tv_helper(request).getitem(Value("data")).getitem(Value("default"));
  std::vector<std::string> out;
  for (const Value& w : answer.as_dict().get(Value("warnings"), Value::list()).iterate())
    if (w.getitem(Value("code")) == Value("UNUSED-FEATURE"))
      out.push_back(w.getitem(Value("feature")).str());
  return out;
}

std::vector<std::string> duckdb_rows(const std::string& sql) {
  return example_duckdb().rows(sql);
}

void expect_rows_on_duckdb_and_bigquery(const std::vector<RequestRowsCase>& cases) {
  const auto sorted = [](std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  std::vector<std::string> texts, labels;
  std::vector<const RequestRowsCase*> of_text;
  for (const RequestRowsCase& c : cases) {
    std::string duck_columns, bigquery_columns;
    for (const std::string& column : c.columns) {
      duck_columns += (duck_columns.empty() ? "" : ", ") + ("CAST(q." + column + " AS VARCHAR)");
      bigquery_columns += (bigquery_columns.empty() ? "" : ", ") + ("q." + column);
    }
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string label =
          c.query + (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)");
      SCOPED_TRACE(label);
      const std::string duck = compile_request(c.query, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(sorted(duckdb_rows("SELECT " + duck_columns + " FROM (" + duck + ") AS q")),
                sorted(c.rows))
          << duck;
      texts.push_back("SELECT " + bigquery_columns + " FROM (\n" +
                      compile_request(c.query, LanguageEnum::BIGQUERY, emitter) + "\n) AS q");
      labels.push_back(label);
      of_text.push_back(&c);
    }
  }
  const auto answers = tarnvale::testing_support::googlesql::rows_of_each(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(sorted(answers[i]), sorted(of_text[i]->rows)) << labels[i] << ", BigQuery:\n"
                                                            << texts[i];
}

void expect_refused_where_written(const std::string& query, const std::string& written,
                                  const std::string& code, const std::string& message) {
  const std::size_t at = query.find(written);
  ASSERT_NE(at, std::string::npos) << written;
  const std::size_t line_start = query.rfind('\n', at) + 1;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    try {
      compile_request(query, LanguageEnum::DUCKDB, emitter);
      ADD_FAILURE() << "compiles: " << query;
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, code) << e.message;
      EXPECT_NE(e.message.find(message), std::string::npos) << e.message;
      ASSERT_TRUE(e.location) << e.code;
      ASSERT_FALSE(e.location->empty()) << e.code;
      EXPECT_EQ(e.location->front().line, 1 + std::count(query.begin(), query.begin() + at, '\n'));
      EXPECT_EQ(e.location->front().column, at - line_start);
    }
  }
}

void expect_rows_on_trino_read_into_duckdb(const std::vector<RequestRowsCase>& cases) {
  const auto sorted = [](std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  for (const RequestRowsCase& c : cases) {
    std::string columns;
    for (const std::string& column : c.columns)
      columns += (columns.empty() ? "" : ", ") + ("CAST(q." + column + " AS VARCHAR)");
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.query + (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)"));
      const std::string trino = compile_request(c.query, LanguageEnum::TRINO, emitter);
      std::vector<std::string> duck;
      EXPECT_NO_THROW(duck = sqltree::transpile(trino, "trino", "duckdb")) << trino;
      ASSERT_EQ(duck.size(), 1u) << trino;
      EXPECT_EQ(sorted(duckdb_rows("SELECT " + columns + " FROM (" + duck.front() + ") AS q")),
                sorted(c.rows))
          << trino;
    }
  }
}

std::string serving_sql_on_duckdb(const std::string& serving) {
  sqltree::NodePtr tree = sqltree::parse_one(serving, "datafusion");
  // Innermost first, so that a replaced node's arguments are already DuckDB's.
  std::vector<sqltree::NodePtr> nodes = tree->walk(false);
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    sqltree::NodePtr node = *it;
    // The runtime's FIRST_VALUE aggregate without an order takes a row's value, NULL as any, as
    // DuckDB's FIRST does.
    if (node->kind() == sqltree::Kind::FirstValue &&
        !node->parent()->find_ancestor({sqltree::Kind::Window}) &&
        node->parent()->kind() != sqltree::Kind::Window) {
      node->replace(sqltree::anonymous("first", {node->this_()}));
      continue;
    }
    // The runtime's factorial takes and gives a BIGINT, DuckDB's an INTEGER and a HUGEINT.
    if (node->kind() == sqltree::Kind::Factorial ||
        (node->kind() == sqltree::Kind::Anonymous &&
         value::str_upper(node->name()) == "FACTORIAL")) {
      const sqltree::NodePtr n =
          node->kind() == sqltree::Kind::Factorial ? node->this_() : node->expressions().front();
      node->replace(sqltree::cast(
          sqltree::anonymous("factorial", {sqltree::cast(n, "INTEGER", "duckdb", false)}), "BIGINT",
          "duckdb", false));
      continue;
    }
    if (node->kind() != sqltree::Kind::Anonymous)
      continue;
    const std::string name = value::str_upper(node->name());
    if (name == "MAKE_ARRAY") {
      node->replace(sqltree::anonymous("list_value", node->expressions()));
      continue;
    }
    // Its get_field reads a struct's field by name, as DuckDB's struct_extract.
    if (name == "GET_FIELD") {
      node->replace(sqltree::anonymous("struct_extract", node->expressions()));
      continue;
    }
    // Its array_element counts from 1, a negative position from the end, as DuckDB's
    // list_extract.
    if (name == "ARRAY_ELEMENT") {
      node->replace(sqltree::anonymous("list_extract", node->expressions()));
      continue;
    }
    // The runtime's EXTRACT_FIELD(row, NAMED_STRUCT(fields), NAMED_STRUCT(aliases)), its
    // structs already DuckDB's here: one field's value, or a struct of the fields under their
    // aliases, NULL for a NULL row.
    if (name == "EXTRACT_FIELD" && node->expressions().size() >= 2) {
      const sqltree::NodeList& args = node->expressions();
      const auto names_of = [](const sqltree::NodePtr& s) {
        std::vector<std::string> out;
        for (const sqltree::NodePtr& f : s->expressions())
          out.push_back(f->this_()->text("this"));
        return out;
      };
      const std::vector<std::string> fields = names_of(args[1]);
      const std::vector<std::string> aliases = args.size() > 2 ? names_of(args[2]) : fields;
      const auto read = [&](const std::string& field) {
        return sqltree::anonymous("struct_extract",
                                  {args[0]->copy(), sqltree::literal_string(field)});
      };
      if (fields.size() == 1) {
        node->replace(read(fields.front()));
        continue;
      }
      sqltree::NodeList values;
      for (std::size_t i = 0; i < fields.size(); ++i)
        values.push_back(sqltree::make(sqltree::Kind::PropertyEQ,
                                       {{"this", sqltree::to_identifier(aliases.at(i), true)},
                                        {"expression", read(fields[i])}}));
      node->replace(
          sqltree::case_()
              ->when(sqltree::is_(args[0]->copy(), sqltree::null()), sqltree::null(), false)
              ->else_(sqltree::make(sqltree::Kind::Struct, {{"expressions", std::move(values)}}),
                      false));
      continue;
    }
    if (name != "NAMED_STRUCT")
      continue;
    const sqltree::NodeList& args = node->expressions();
    const sqltree::NodePtr parent = node->parent();
    // The runtime's releases cast a struct to a struct type by position or by field name: a
    // struct cast at once gives one answer under both only where it already has the type's
    // field names in the type's order. DuckDB then casts it by name.
    if (parent && parent->kind() == sqltree::Kind::Cast && parent->this_() == node) {
      const sqltree::NodePtr to = parent->node("to");
      if (to && sqltree::data_type_name(*to) == "STRUCT") {
        std::vector<std::string> given, wanted;
        for (std::size_t i = 0; i + 1 < args.size(); i += 2)
          given.push_back(args[i]->text("this"));
        for (const sqltree::NodePtr& field : to->expressions())
          wanted.push_back(field->this_()->text("this"));
        const auto listed = [](const std::vector<std::string>& names) {
          std::string out;
          for (const std::string& name : names)
            out += (out.empty() ? "" : ", ") + name;
          return out;
        };
        if (given != wanted)
          throw std::runtime_error("a NAMED_STRUCT of fields (" + listed(given) +
                                   ") is cast to a struct of fields (" + listed(wanted) +
                                   "), whose answer depends on how the runtime casts");
      }
    }
    sqltree::NodeList fields;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2)
      fields.push_back(sqltree::make(sqltree::Kind::PropertyEQ,
                                     {{"this", sqltree::to_identifier(args[i]->text("this"), true)},
                                      {"expression", args[i + 1]}}));
    node->replace(sqltree::make(sqltree::Kind::Struct, {{"expressions", std::move(fields)}}));
  }
  return sqltree::generate(*tree, "duckdb");
}

void expect_duckdb_and_serving_rows(const std::string& query, std::vector<std::string> expected) {
  std::sort(expected.begin(), expected.end());
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::DATAFUSION})
    for (const char* level : {"default", "none", "flat_collapsed_pruned"})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        std::string sql = compile_request(query, language, emitter, level);
        SCOPED_TRACE(sql);
        if (language == LanguageEnum::DATAFUSION) {
          ASSERT_NO_THROW(sql = serving_sql_on_duckdb(sql));
        }
        auto rows = duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (" + sql + ") AS q");
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected) << sql;
      }
}

void expect_serving_rows_read_into_duckdb(const std::string& query, const std::string& columns,
                                          std::vector<std::string> expected) {
  std::sort(expected.begin(), expected.end());
  // DuckDB's collation orders rows otherwise than std::sort ("10|" after "1|").
  std::vector<std::string> duckdb = rows_on_both_emitters(query, columns);
  std::sort(duckdb.begin(), duckdb.end());
  EXPECT_EQ(duckdb, expected) << query;
  for (const char* level : {"default", "none", "flat_collapsed_opt"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string serving = compile_request(query, LanguageEnum::DATAFUSION, emitter, level);
      SCOPED_TRACE(serving);
      std::string sql;
      ASSERT_NO_THROW(sql = serving_sql_on_duckdb(serving));
      auto rows = duckdb_rows("SELECT " + columns + " FROM (" + sql + ") AS q");
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, expected) << sql;
    }
}

void expect_rows_on_serving_in_duckdb(const std::vector<RequestRowsCase>& cases) {
  for (const RequestRowsCase& c : cases) {
    std::string columns;
    for (const std::string& column : c.columns)
      columns += (columns.empty() ? "" : ", ") + ("CAST(q." + column + " AS VARCHAR)");
    std::vector<std::string> expected = c.rows;
    std::sort(expected.begin(), expected.end());
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.query + (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)"));
      const std::string serving = compile_request(c.query, LanguageEnum::DATAFUSION, emitter);
      std::string sql;
      ASSERT_NO_THROW(sql = serving_sql_on_duckdb(serving)) << serving;
      auto rows = duckdb_rows("SELECT " + columns + " FROM (" + sql + ") AS q");
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, expected) << serving << "\n" << sql;
    }
  }
}

void expect_trino_rows_at_levels(const std::string& query, const std::string& columns,
                                 const std::vector<std::string>& expected,
                                 const std::vector<std::string>& levels,
                                 const std::function<void(const std::string&)>& check) {
  const auto sorted = [](std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  // DuckDB's collation orders "10|" after "1|", which std::sort does not.
  EXPECT_EQ(sorted(rows_on_both_emitters(query, columns, levels)), sorted(expected)) << query;
  for (const std::string& level : levels)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query + (emitter == SqlEmitter::JINJA ? " (template, " : " (syntax tree, ") +
                   level + ")");
      const std::string trino = compile_request(query, LanguageEnum::TRINO, emitter, level);
      std::vector<std::string> duck;
      ASSERT_NO_THROW(duck = sqltree::transpile(trino, "trino", "duckdb")) << trino;
      ASSERT_EQ(duck.size(), 1u) << trino;
      EXPECT_EQ(sorted(duckdb_rows("SELECT " + columns + " FROM (" + duck.front() +
                                   ") AS q ORDER BY ALL")),
                sorted(expected))
          << trino;
      if (check)
        check(trino);
    }
}

std::vector<std::string>
expect_read_back_on_trino_and_serving(const std::vector<RequestRowsCase>& cases) {
  std::vector<std::string> texts;
  for (const auto& [language, dialect] :
       {std::pair{LanguageEnum::TRINO, "trino"}, std::pair{LanguageEnum::DATAFUSION, "datafusion"}})
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(dialect) + c.query);
        try {
          texts.push_back(compile_request(c.query, language, emitter));
        } catch (const shared::UserException& e) {
          EXPECT_TRUE(e.code.ends_with("-NOT-SUPPORTED-DIALECT")) << e.what();
          continue;
        }
        EXPECT_NO_THROW(sqltree::parse_one(texts.back(), dialect)) << texts.back();
      }
  return texts;
}

void expect_rows_at_every_level(const std::vector<RequestRowsCase>& cases) {
  for (const RequestRowsCase& c : cases) {
    SCOPED_TRACE(c.query);
    std::string columns;
    for (const std::string& column : c.columns)
      columns += (columns.empty() ? "" : ", ") + ("CAST(q." + column + " AS VARCHAR)");
    std::vector<std::string> expected = c.rows;
    std::sort(expected.begin(), expected.end());
    // DuckDB orders a NULL after every text, the joined row's "NULL" sorts before lower case.
    std::vector<std::string> rows = rows_on_both_emitters(c.query, columns);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected);
  }
}

void expect_bigquery_stops(const std::vector<BigQueryStopCase>& cases,
                           const std::vector<std::string>& levels) {
  std::vector<std::string> texts, labels;
  std::vector<const BigQueryStopCase*> of_text;
  for (const BigQueryStopCase& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const std::string& level : levels) {
        texts.push_back(compile_request(c.query, LanguageEnum::BIGQUERY, emitter, level));
        labels.push_back(c.query + "\n" +
                         (emitter == SqlEmitter::JINJA ? "template" : "syntax tree") +
                         ", optimisation " + level + "\n" + c.message);
        of_text.push_back(&c);
      }
  const auto answers = tarnvale::testing_support::googlesql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    ASSERT_TRUE(answers[i].error) << texts[i];
    EXPECT_TRUE(answers[i].failed_while_running) << *answers[i].error;
    EXPECT_NE(answers[i].error->find(of_text[i]->message), std::string::npos) << *answers[i].error;
  }
}

void expect_lambda_free_rows_at_every_level(const std::string& query,
                                            const std::vector<std::string>& rows) {
  std::vector<std::pair<SqlEmitter, std::string>> runs = {{SqlEmitter::JINJA, "default"}};
  for (sqlg::optimization::SqlgOptimizationLevel level :
       sqlg::optimization::ALL_SQLG_OPTIMIZATION_LEVELS)
    runs.emplace_back(SqlEmitter::SQLGLOT,
                      sqlg::optimization::sqlg_optimization_level_value(level));
  for (const auto& [emitter, level] : runs) {
    SCOPED_TRACE(level);
    const std::string sql = compile_request(query, LanguageEnum::DUCKDB, emitter, level);
    std::string lower = sql;
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower.find("transform(["), std::string::npos) << sql;
    EXPECT_EQ(duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)"), rows) << sql;
  }
}

std::vector<std::string> rows_on_both_emitters(const std::string& query, const std::string& columns,
                                               const std::vector<std::string>& levels) {
  static const std::vector<std::string> kEveryLevel = {
      "default", "none", "flat", "flat_collapsed", "flat_collapsed_pruned", "flat_collapsed_opt"};
  std::vector<std::vector<std::string>> answers;
  for (const std::string& level : levels.empty() ? kEveryLevel : levels)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(emitter == SqlEmitter::JINJA ? "template" : "syntax-tree") +
                   " emitter, optimisation " + level);
      const std::string sql = compile_request(query, LanguageEnum::DUCKDB, emitter, level);
      answers.push_back(duckdb_rows("SELECT " + columns + " FROM (" + sql + ") AS q ORDER BY ALL"));
      EXPECT_EQ(answers.back(), answers.front()) << sql;
    }
  return answers.front();
}

bool duckdb_has_spatial() {
  static const bool has = [] {
    const auto rows = example_duckdb().rows("SELECT ST_AsText(ST_Point(1, 2))");
    return rows.size() == 1 && !rows[0].starts_with("error: ");
  }();
  return has;
}

std::vector<std::string> functions_of(const std::string& text) {
  std::vector<std::string> out;
  // A call the parser could not find in the catalogue is kept as a possible macro call that
  // names its callee.
  for (const auto& [name, feature] : parse_features(text)->items()) {
    if (!feature->function)
      continue;
    std::optional<std::string> callee;
    if (*feature->function == "POTENTIAL-MACRO-OR-UDF")
      for (const auto& [param, expr] : feature->params)
        if (param == "function" && expr)
          callee = expr->get_value_identifier();
    out.push_back(callee ? *callee : *feature->function);
  }
  return out;
}

// The text as the request entry parses it: metaprogramming instructions evaluated (under the
// reference a request gives them) and injected.
std::string expanded_for_typing(const std::string& text) {
  if (!orchestrator::query_has_metaprogramming(text))
    return text;
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"examples", "examples"}));
  shared::set_output_data_stack("default");
  std::string expanded = orchestrator::replace_metaprogramming_instructions(text).first;
  shared::pop_output_data_stack();
  return expanded;
}

// Whether `text` calls `name`: the name, not part of a longer one, before an opening parenthesis.
bool calls(const std::string& text, std::string_view name) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::string upper = text;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::size_t at = upper.find(name); at != std::string::npos; at = upper.find(name, at + 1)) {
    std::size_t after = at + name.size();
    while (after < upper.size() && upper[after] == ' ')
      ++after;
    if ((at == 0 || !word(upper[at - 1])) && after < upper.size() && upper[after] == '(')
      return true;
  }
  return false;
}

// The catalogue module that declares `name`, or none.
std::optional<std::string_view> module_declaring(const std::string& name) {
  for (const functions::CatalogueModule* module : functions::catalogue_modules())
    for (const auto& entry : module->entries)
      if (entry.name == name)
        return module->path;
  return std::nullopt;
}

// A refusal of a dialect counts for the example only when its own feature X raised it, or the
// availability check refused a function the example's text calls or the documented record (a
// function, or the operator NAME_OP of function NAME); one raised while building anything else
// is that feature's failure.
bool refused_by_example(const shared::UserException& e, const std::string& text,
                        std::string_view record) {
  // A definition with templates for some dialects only: the template lookup names the function
  // it found no template for.
  if (e.code == "NO-TEMPLATE-FOUND") {
    static constexpr std::string_view kFor = "registered for ";
    const std::size_t at = e.message.find(kFor);
    const std::size_t call = e.message.find("()", at);
    if (at == std::string::npos || call == std::string::npos)
      return false;
    const std::string refused = e.message.substr(at + kFor.size(), call - at - kFor.size());
    return record == refused || record == refused + "_OP" || calls(text, refused);
  }
  if (!refuses_dialect(e))
    return false;
  if (e.extensions.is_dict())
    if (const Value* name = e.extensions.as_dict().find("feature_name"); name && name->is_str())
      if (name->as_str() == "X")
        return true;
  // The documented call nested in another one (ROUND(SAMPLE_GAUSSIAN(...), 4)) is an unnamed
  // feature defined with the record.
  if (e.extensions.is_dict())
    if (const Value* label = e.extensions.as_dict().find("feature_label"); label && label->is_str())
      if (label->as_str().starts_with("unnamed feature defined with " + std::string(record) + "("))
        return true;
  // "F() is not ..." or "F(), G() are not ...": the functions the dialect refuses.
  std::vector<std::string> refused;
  for (std::size_t at = 0;;) {
    const std::size_t call = e.message.find("()", at);
    if (call == std::string::npos || e.message.find_first_of(" (", at) != call)
      break;
    refused.push_back(e.message.substr(at, call - at));
    if (e.message.compare(call + 2, 2, ", ") != 0)
      break;
    at = call + 4;
  }
  const std::vector<std::string> used = functions_of(text);
  for (const std::string& name : refused)
    if (record == name || record == name + "_OP" || calls(text, name) ||
        std::find(used.begin(), used.end(), name) != used.end())
      return true;
  return false;
}

std::optional<std::pair<std::string, std::vector<std::string>>>
split_call(const std::string& text) {
  std::size_t open = 0;
  while (open < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[open])) || text[open] == '_'))
    ++open;
  if (open == 0 || open >= text.size() || text[open] != '(' || text.back() != ')')
    return std::nullopt;
  std::vector<std::string> args;
  int depth = 0;
  char quote = 0;
  std::size_t start = open + 1;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (--depth == 0) {
        if (i + 1 != text.size())
          return std::nullopt; // an accessor or an operator after the call
        args.push_back(text.substr(start, i - start));
      }
    } else if (c == ',' && depth == 1) {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (args.size() == 1 && value::str_strip(args[0]).empty())
    args.clear();
  for (auto& a : args)
    a = value::str_strip(a);
  return std::make_pair(text.substr(0, open), std::move(args));
}

namespace {

// The inferred type of `SELECT <text> AS X` in the query language, or nullopt when the text is
// no value of its own (a keyword, a unit written bare).
std::optional<std::string> type_of_text(const std::string& text) {
  try {
    auto features = parse_features(text);
    features->set_compilation_target(LanguageEnum::DUCKDB, SqlEmitter::JINJA);
    compute_local_features_with_inferred_attributes({"X"}, *features, true);
    const auto type = features->get("X")->feature_type;
    if (!type || type->is_unknown())
      return std::nullopt;
    return type->serialize(LanguageEnum::QUELM);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The answers of both emitters for a request, or the reason there is none: `compiled` is false
// when the request is refused at compilation.
struct FormAnswers {
  bool compiled = false;
  std::string refusal;
  std::vector<std::pair<std::string, Answer>> answers; // per emitter; an error as its text
};

// The BigQuery text of a form, kept by compile_request with DuckDB's rows for the evaluator to
// run; a refusal of the dialect is the definition's own answer there.
void keep_bigquery_text(const std::string& query, SqlEmitter emitter) {
  try {
    compile_request(query, LanguageEnum::BIGQUERY, emitter);
  } catch (const shared::UserException&) {
  }
}

FormAnswers answers_of(const std::string& query) {
  FormAnswers out;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    std::string sql;
    try {
      sql = compile_request(query, LanguageEnum::DUCKDB, emitter);
    } catch (const shared::UserException& e) {
      out.refusal = e.code + ": " + e.message;
      out.compiled = false;
      return out;
    }
    std::string error;
    Answer a = query_value(sql, error);
    if (!error.empty())
      a = Answer{"error: " + error, "error"};
    out.answers.emplace_back(emitter == SqlEmitter::JINJA ? "template" : "syntax tree",
                             std::move(a));
  }
  out.compiled = true;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    keep_bigquery_text(query, emitter);
  return out;
}

// The column form and every NULL form as the rows of one table, each row numbered by a column
// I: DuckDB computes them together, in one vector, as it does a real column. Each row must give
// what its own one-row form gives (a form whose one-row run failed or was refused is only
// compared between the emitters), and the query must run wherever every one-row form ran.
void check_table_form(
    const std::string& name, const std::vector<std::string>& types,
    const std::vector<std::string>& prefixes, const std::vector<std::string>& suffixes,
    const std::vector<std::pair<std::vector<std::string>, std::optional<FormAnswers>>>& rows,
    const std::string& call, ExampleForms& forms, const std::string& tail) {
  if (rows.size() < 2)
    return;
  std::string inputs = "I := INPUT(BIGINT)", names = "I", call_args, table;
  for (std::size_t i = 0; i < types.size(); ++i) {
    const std::string n = "A" + std::to_string(i + 1);
    inputs += ", " + n + " := INPUT(" + types[i] + ")";
    names += ", " + n;
    call_args += (i ? ", " : "") + prefixes[i] + n + suffixes[i];
  }
  bool every_row_ran = true;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string row = std::to_string(r);
    // A row written without field names unifies with no typed row of the column: it is cast to
    // the column's type.
    for (std::size_t i = 0; i < types.size(); ++i)
      row += ", " +
             (types[i].find("ROW<") != std::string::npos && !rows[r].first[i].starts_with("NULL::")
                  ? "CAST(" + rows[r].first[i] + " AS " + types[i] + ")"
                  : rows[r].first[i]);
    table += (r ? ", ROW(" : "ROW(") + row + ")";
    if (rows[r].second)
      for (const auto& [emitter, answer] : rows[r].second->answers)
        every_row_ran = every_row_ran && !(answer.text && answer.text->starts_with("error: "));
  }
  const std::string query = "WITH " + inputs + " SELECT I, X := " + name + "(" + call_args + ")" +
                            tail + " FOR (" + names + ") := BIND_VALUES(ARRAY[" + table + "]);";
  std::vector<std::vector<std::optional<std::string>>> per_emitter;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string label = emitter == SqlEmitter::JINJA ? "template" : "syntax tree";
    std::string sql;
    try {
      sql = compile_request(query, LanguageEnum::DUCKDB, emitter);
    } catch (const shared::UserException& e) {
      forms.column_faults.push_back(call + " as a table of its forms is refused by " + label +
                                    ": " + e.code + ": " + e.message);
      return;
    }
    keep_bigquery_text(query, emitter);
    std::vector<std::optional<std::string>> texts;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::string error;
      Answer a =
          query_value("SELECT * FROM (" + sql + "\n) AS r WHERE r.I = " + std::to_string(r), error);
      if (!error.empty()) {
        if (every_row_ran)
          forms.column_faults.push_back(call + " as a table of its forms fails on " + label +
                                        ", where each row runs alone: " + error);
        return;
      }
      texts.push_back(a.text);
    }
    const std::size_t e = per_emitter.size();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (!rows[r].second)
        continue;
      const Answer& alone = rows[r].second->answers[e].second;
      if (alone.text && alone.text->starts_with("error: "))
        continue;
      if (texts[r] != alone.text)
        forms.column_faults.push_back(call + " as a table of its forms gives " +
                                      texts[r].value_or("NULL") + " in row " + std::to_string(r) +
                                      " on " + label + ", alone " + alone.text.value_or("NULL"));
    }
    per_emitter.push_back(std::move(texts));
  }
  if (per_emitter.size() == 2 && per_emitter[0] != per_emitter[1])
    forms.column_faults.push_back(call + " as a table of its forms: the emitters disagree");
}

// The forms of a geospatial example where no engine here runs them: each is compiled for DuckDB
// and Trino through both emitters and read back in its dialect. A refusal (Trino's own refusal of
// the function aside) or SQL that does not read back is a column fault; the NULL forms that read
// back are counted, their values unknown.
void read_back_forms(const std::function<std::string(const std::vector<std::string>&)>& query_of,
                     const std::vector<std::string>& values, const std::vector<std::string>& types,
                     const std::string& call, ExampleForms& forms) {
  try {
    compile_request(query_of(values), LanguageEnum::DUCKDB, SqlEmitter::JINJA);
  } catch (const shared::UserException&) {
    return; // an argument the definition takes only as written
  }
  forms.has_forms = true;
  const auto reads_back = [&](const std::vector<std::string>& row, const std::string& what) {
    const std::string query = query_of(row);
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string label =
            std::string(shared::member_name(language)) +
            (emitter == SqlEmitter::JINJA ? " by template" : " by syntax tree");
        std::string sql;
        try {
          sql = compile_request(query, language, emitter);
        } catch (const shared::UserException& e) {
          if (language == LanguageEnum::TRINO && refuses_dialect(e))
            continue;
          forms.column_faults.push_back(what + " is refused on " + label + ": " + e.code + ": " +
                                        e.message);
          return false;
        }
        if (const std::string problem =
                check_query_parses_back(sql, sqlg::sqlglot_dialect_name(language));
            !problem.empty()) {
          forms.column_faults.push_back(what + " on " + label + ": " + problem);
          return false;
        }
      }
    return true;
  };
  reads_back(values, call + " on columns");
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::vector<std::string> nulled = values;
    nulled[i] = "NULL::" + types[i];
    if (reads_back(nulled, call + " with argument " + std::to_string(i + 1) + " NULL"))
      ++forms.nulls_read_back;
  }
}

} // namespace

ExampleForms run_example_forms(const dm::Example& example) {
  ExampleForms forms;
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"examples", "examples"}));
  install_inference_operations();
  // A call read through a cast or a field of its value (NAME(...)::VARCHAR, NAME(...)[field]) has
  // the forms of the call, read alike.
  std::string tail;
  std::optional<std::pair<std::string, std::vector<std::string>>> call = split_call(example.call);
  if (!call) {
    static const std::regex kTail(
        R"(^(.*\))(::[A-Za-z_][A-Za-z0-9_]*|\[[A-Za-z_][A-Za-z0-9_]*\])$)");
    std::smatch m;
    if (std::regex_match(example.call, m, kTail)) {
      call = split_call(m[1].str());
      tail = m[2].str();
    }
  }
  // The aggregates' and windows' examples run over the rows of a ZIP of written arrays
  // (ZIP(ARRAY[...] AS g, ...).TRANSFORM(SELECT ...)): their forms bind those arrays, a NULL one
  // giving its field NULL in every row.
  if (!call && example.call.starts_with("ZIP(")) {
    const std::string_view kTransform = ").TRANSFORM(";
    if (const std::size_t at = example.call.find(kTransform); at != std::string::npos)
      if (auto zip = split_call(example.call.substr(0, at + 1)); zip && zip->first == "ZIP") {
        call = zip;
        tail = example.call.substr(at + 1);
      }
  }
  if (!call || call->second.empty() || orchestrator::query_has_metaprogramming(example.call))
    return forms;
  const std::string name = call->first;
  // The type functions answer for the type their argument is written in, which binding changes.
  if (name == "TYPEOF" || name == "SQLTYPEOF")
    return forms;
  // Without the spatial extension DuckDB runs no geospatial SQL (nor does the BigQuery evaluator):
  // those forms are compiled and read back below, not run.
  bool read_back_only = false;
  if (!duckdb_has_spatial()) {
    try {
      read_back_only =
          computes_geospatial(*parse_features(example.call), *dm::get_function_registry());
    } catch (const std::exception&) {
      return forms;
    }
  }
  // An argument named by AS (ZIP's arrays) keeps its name after the bound input, and one keyed by
  // BY (an index's array) its key. An argument built by a keyed call (an index of an array BY a
  // field), which no input can hold, binds the array it is built from, keyed alike.
  std::vector<std::string> values = call->second, suffixes(values.size()), prefixes(values.size());
  static const std::regex kNamed(R"(^(.*\S)\s+(AS|BY)\s+([A-Za-z_][A-Za-z0-9_]*)$)");
  static const std::regex kKeyedCall(
      R"(^([A-Za-z_][A-Za-z0-9_]*)\((.*\S)\s+BY\s+([A-Za-z_][A-Za-z0-9_]*)\)$)");
  for (std::size_t i = 0; i < values.size(); ++i)
    if (std::smatch m; std::regex_match(values[i], m, kKeyedCall) &&
                       split_call(values[i]).has_value() &&
                       split_call(values[i])->second.size() == 1) {
      prefixes[i] = m[1].str() + "(";
      suffixes[i] = " BY " + m[3].str() + ")";
      values[i] = m[2].str();
    } else if (std::regex_match(values[i], m, kNamed) && !m[1].str().ends_with(" ORDER") &&
               !m[1].str().ends_with(" GROUP") && !m[1].str().ends_with(" PARTITION")) {
      suffixes[i] = " " + m[2].str() + " " + m[3].str();
      values[i] = m[1].str();
    }
  std::vector<std::string> types;
  for (const std::string& a : values) {
    const auto t = type_of_text(a);
    if (!t)
      return forms;
    types.push_back(*t);
  }
  // WITH A1 := INPUT(T1), ... SELECT X := NAME(A1, ...) FOR (A1, ...) := BIND_VALUES(ARRAY[ROW(
  // v1, ...)]), with the values given.
  const auto bound_query = [&](const std::vector<std::string>& values) {
    std::string inputs, names, call_args, row;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string n = "A" + std::to_string(i + 1);
      inputs += (i ? ", " : "") + n + " := INPUT(" + types[i] + ")";
      names += (i ? ", " : "") + n;
      call_args += (i ? ", " : "") + prefixes[i] + n + suffixes[i];
      row += (i ? ", " : "") + values[i];
    }
    const std::string target = values.size() == 1 ? names : "(" + names + ")";
    const std::string bound = values.size() == 1 ? row : "ROW(" + row + ")";
    return "WITH " + inputs + " SELECT X := " + name + "(" + call_args + ")" + tail + " FOR " +
           target + " := BIND_VALUES(ARRAY[" + bound + "]);";
  };
  if (read_back_only) {
    read_back_forms(bound_query, values, types, example.call, forms);
    return forms;
  }
  const FormAnswers column = answers_of(bound_query(values));
  if (!column.compiled)
    return forms; // an argument the definition takes only as written
  forms.has_forms = true;
  const auto& [out_value, out_type, out_precision] = example.out;
  const auto shown = [](const Answer& a) { return a.text.value_or("NULL"); };
  // The column form gives the literal form's value: where an example's written output cannot
  // stand for the value (a text that reads NULL, a case the output was written in), the literal
  // call's own answer by the same emitter, which the example runner holds to the documentation,
  // is the value.
  const FormAnswers literal = answers_of("SELECT X := " + example.call + ";");
  for (std::size_t e = 0; e < column.answers.size(); ++e) {
    const auto& [emitter, answer] = column.answers[e];
    std::optional<std::string> text = answer.text;
    if (text && out_type != DataTypeEnum::VARCHAR && !text->starts_with("error: "))
      text = normalised(*text);
    const bool as_literal = literal.compiled && text && !text->starts_with("error: ") &&
                            literal.answers[e].second.text == answer.text;
    if (!as_literal && !agrees(text, out_value, out_type, out_precision))
      forms.column_faults.push_back(example.call + " on columns by " + emitter + " gives " +
                                    text.value_or("NULL") + ", expected " + out_value);
  }
  // The single-row answers of each row of the table form below: the column form's, then each
  // NULL form's.
  std::vector<std::pair<std::vector<std::string>, std::optional<FormAnswers>>> table_rows;
  table_rows.emplace_back(values, column);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::vector<std::string> nulled_values = values;
    nulled_values[i] = "NULL::" + types[i];
    const FormAnswers nulled = answers_of(bound_query(nulled_values));
    table_rows.emplace_back(nulled_values, nulled.compiled ? std::optional(nulled) : std::nullopt);
    const std::string what = example.call + " with argument " + std::to_string(i + 1) + " NULL";
    if (!nulled.compiled) {
      forms.nulls_give_other.push_back(what + " is refused: " + nulled.refusal);
      continue;
    }
    const Answer& first = nulled.answers[0].second;
    const Answer& second = nulled.answers[1].second;
    if (first.text != second.text)
      forms.column_faults.push_back(what + ": the emitters disagree (" + shown(first) + " and " +
                                    shown(second) + ")");
    else if (!first.text)
      ++forms.nulls_give_null;
    else
      forms.nulls_give_other.push_back(what + " gives " + shown(first));
  }
  if (values.size() > 1) {
    std::vector<std::string> nulls;
    for (const std::string& t : types)
      nulls.push_back("NULL::" + t);
    table_rows.emplace_back(nulls, std::nullopt);
  }
  check_table_form(name, types, prefixes, suffixes, table_rows, example.call, forms, tail);
  return forms;
}

ExampleOutcome run_example(const dm::Example& example, std::string_view record) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  // Typing a TRANSFORM compiles its inner query as a nested request of this context.
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"examples", "examples"}));
  install_inference_operations();
  const auto registry = dm::get_function_registry();
  try {
    // What the texts call that the catalogue does not hold yet.
    std::set<std::string> missing;
    // An empty quelm stands for a result of several rows, which has no literal of its own.
    std::vector<const std::string*> texts = {&example.call};
    if (!example.quelm.empty())
      texts.push_back(&example.quelm);
    for (const std::string* text : texts)
      for (const auto& fn : functions_of(*text))
        if (!registry->is_function_registered_or_alias(fn)) {
          // A wait is for a function no module registers; one that a module declares but the
          // request cannot find is a failure of the example.
          if (auto module = module_declaring(fn);
              module || dm::get_global_function_registry().is_function_registered_or_alias(fn))
            return {ExampleOutcome::Status::FAILED,
                    "`" + *text + "` calls " + fn + ", which " +
                        std::string(module.value_or("the process-wide catalogue")) +
                        " registers, but the request's catalogue does not hold it"};
          missing.insert(fn);
        }
    if (!missing.empty()) {
      std::string names;
      for (const auto& m : missing)
        names += (names.empty() ? "" : ", ") + m;
      return {ExampleOutcome::Status::WAITING, names};
    }
    const auto& [out_value, out_type, out_precision] = example.out;
    std::vector<std::string> outcome_gaps;
    std::set<std::string> called;
    for (const std::string* text : texts)
      for (const auto& fn : functions_of(*text))
        called.insert(fn);
    const bool on_duckdb = offered_on_duckdb(*registry, called);
    if (!on_duckdb)
      outcome_gaps.push_back("duckdb: not offered");
    // Each answer with what it answers: the call or the quelm, by template or by syntax tree.
    std::vector<std::pair<std::string, Answer>> answers;
    bool needs_spatial = false;
    for (const std::string* text : texts) {
      const bool is_call = text == &example.call;
      auto features = parse_features(expanded_for_typing(*text));
      features->set_compilation_target(on_duckdb ? LanguageEnum::DUCKDB : LanguageEnum::TRINO,
                                       shared::SqlEmitter::JINJA);
      // The lookups through an index learn their array from the rewrite chain, as in a request.
      translator::rewrite_element_at_key_or_keys(*features);
      translator::rewrite_transform_method(*features);
      compute_local_features_with_inferred_attributes({"X"}, *features, true);
      const auto type = features->get("X")->feature_type;
      if (text == &example.call && out_type && type &&
          type_enum_name(*type) != shared::member_name(*out_type))
        return {ExampleOutcome::Status::FAILED, "type of `" + *text + "` is " +
                                                    type_enum_name(*type) + ", expected " +
                                                    std::string(shared::member_name(*out_type))};
      // Without the spatial extension DuckDB cannot run (or prepare) geospatial SQL: it is read
      // back instead.
      const bool spatial_text =
          on_duckdb && !duckdb_has_spatial() && computes_geospatial(*features, *registry);
      needs_spatial = needs_spatial || spatial_text;
      // DuckDB runs the compiled query of both emitters.
      for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
        if (!on_duckdb)
          break;
        const std::string sql = compile_query(*text, LanguageEnum::DUCKDB, emitter);
        if (spatial_text) {
          if (auto problem = check_query_parses_back(sql, "duckdb"); !problem.empty())
            return {ExampleOutcome::Status::FAILED, problem};
          continue;
        }
        std::string error;
        Answer answer = query_value(sql, error);
        if (!error.empty())
          return {ExampleOutcome::Status::FAILED,
                  "DuckDB rejects the query of `" + *text + "`: " + error + "\n" + sql};
        // A text is compared as written; only the texts DuckDB prints for other values differ
        // in form from the examples'.
        if (answer.text && out_type != DataTypeEnum::VARCHAR)
          answer.text = normalised(*answer.text);
        answers.emplace_back(
            std::string(is_call ? "call" : "quelm") +
                (emitter == shared::SqlEmitter::JINJA ? " by template" : " by syntax tree"),
            std::move(answer));
      }
      if (!is_call)
        continue;
      // The other back ends: the SQL of each emitter is produced and read back in its dialect.
      // A refusal is the definition's own only when X raised it, and each emitter answers for
      // itself.
      for (LanguageEnum language :
           {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
        const std::string dialect = sqlg::sqlglot_dialect_name(language);
        for (shared::SqlEmitter emitter :
             {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
          std::string sql;
          try {
            // The BigQuery examples run on the evaluator in a test of their own.
            const orchestrator::request_testing::BigQueryLogPause not_kept;
            sql = compile_query(*text, language, emitter);
          } catch (const shared::UserException& e) {
            if (!refused_by_example(e, *text, record))
              throw;
            const std::string gap = dialect + ": " + e.code;
            if (std::find(outcome_gaps.begin(), outcome_gaps.end(), gap) == outcome_gaps.end())
              outcome_gaps.push_back(gap);
            continue;
          }
          if (auto problem = check_query_parses_back(sql, dialect); !problem.empty())
            return {ExampleOutcome::Status::FAILED, problem};
        }
      }
    }
    // A clock-dependent example holds in the years after it was written too (the type is
    // compared below as for every example); its written Quelm answer is the year it was written.
    const std::string expected_value = documented_or_clock_year(example);
    const bool clock_year = expected_value != out_value;
    for (const auto& [what, a] : answers)
      if (!(clock_year && what.starts_with("quelm")) &&
          !agrees(a.text, expected_value, out_type, out_precision))
        return {ExampleOutcome::Status::FAILED,
                what + " gives " + a.text.value_or("NULL") + ", expected " + expected_value};
    // DuckDB computes in the documented type. Bare integer literals still compute in INTEGER
    // where BIGINT is documented: such an example is counted apart, never as passed.
    bool integer_for_bigint = false;
    for (const auto& [what, a] : answers) {
      // A quelm written as a bare NULL shows the value only: it has no type of its own.
      if (what.starts_with("quelm") && example.quelm == "NULL")
        continue;
      if (!out_type || !type_is_checked(*out_type) ||
          duckdb_type_enum_name(a.type) == shared::member_name(*out_type))
        continue;
      if ((a.type == "INTEGER" && *out_type == DataTypeEnum::BIGINT) ||
          (a.type == "INTEGER[]" && *out_type == DataTypeEnum::ARRAYBIGINT)) {
        integer_for_bigint = true;
        continue;
      }
      return {ExampleOutcome::Status::FAILED, what + " gives a DuckDB " + a.type + ", documented " +
                                                  std::string(shared::member_name(*out_type))};
    }
    ExampleOutcome passed;
    passed.dialect_gaps = std::move(outcome_gaps);
    if (integer_for_bigint)
      passed.status = ExampleOutcome::Status::INTEGER_FOR_BIGINT;
    if (needs_spatial)
      passed.status = ExampleOutcome::Status::NEEDS_SPATIAL;
    return passed;
  } catch (const std::exception& e) {
    return {ExampleOutcome::Status::FAILED, e.what()};
  }
}

} // namespace tarnvale::translator::functions::sql::testing_support
