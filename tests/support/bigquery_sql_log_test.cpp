// The BigQuery SQL of the request tests, run on the GoogleSQL reference evaluator: every text that
// the request tests compiled for BigQuery, at every optimisation level (kept in
// TV_BIGQUERY_SQL_LOG with DuckDB's rows of the same request at the same level), must be accepted
// by the analyser and give DuckDB's rows, in any order, or stop where DuckDB stops for the same
// reason, unless bigquery_sql_listed.txt lists the request with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/googlesql_evaluator.h"

namespace tarnvale::testing_support {
namespace {

namespace gsql = googlesql;

struct Entry {
  std::string origin;
  std::string request;
  std::string level;
  std::string sql;
  std::vector<std::string> duckdb_rows; // "error: ..." when DuckDB failed
  std::string bigquery_error;           // the request compiled at other levels, not at this one
};

// A request as one line: blanks and line breaks collapsed, so the list file keys it on one line.
std::string one_line(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank)
      out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// A cell text with a decimal fraction loses its trailing zeros: BigQuery's NUMERIC has no declared
// scale, so 3.0 and 3 are one value there, and DuckDB writes the scale of its DECIMAL type.
std::string without_trailing_zeros(const std::string& row) {
  std::string out;
  std::size_t i = 0;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto word_char = [&](char c) {
    return is_digit(c) || c == '.' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  while (i < row.size()) {
    if (!is_digit(row[i]) || (i > 0 && word_char(row[i - 1]))) {
      out += row[i++];
      continue;
    }
    std::size_t end = i;
    while (end < row.size() && is_digit(row[end]))
      ++end;
    std::string number = row.substr(i, end - i);
    if (end + 1 < row.size() && row[end] == '.' && is_digit(row[end + 1])) {
      std::size_t fraction_end = end + 1;
      while (fraction_end < row.size() && is_digit(row[fraction_end]))
        ++fraction_end;
      if (fraction_end == row.size() || !word_char(row[fraction_end])) {
        std::string fraction = row.substr(end + 1, fraction_end - end - 1);
        while (!fraction.empty() && fraction.back() == '0')
          fraction.pop_back();
        number += fraction.empty() ? "" : "." + fraction;
      } else {
        number = row.substr(i, fraction_end - i);
      }
      end = fraction_end;
    }
    out += number;
    i = end;
  }
  return out;
}

// A NaN has no sign to compare: DuckDB writes some as -nan.
std::string without_nan_sign(std::string row) {
  for (std::size_t at = row.find("-nan"); at != std::string::npos; at = row.find("-nan", at))
    row.erase(at, 1);
  return row;
}

// A cell of a DECIMAL of no whole digits gets its zero: DuckDB writes .5 and -.5.
std::string with_whole_zero(std::string row) {
  for (std::size_t at = 0; at < row.size(); ++at)
    if (row[at] == '.' &&
        (at == 0 || row[at - 1] == '|' || (row[at - 1] == '-' && (at == 1 || row[at - 2] == '|'))))
      row.insert(at++, 1, '0');
  return row;
}

std::vector<std::string> comparable(std::vector<std::string> rows) {
  for (auto& row : rows)
    row = without_nan_sign(without_trailing_zeros(with_whole_zero(row)));
  std::sort(rows.begin(), rows.end());
  return rows;
}

// An engine's message without DuckDB's heading ("Invalid Input Error: ") and the lines it adds
// after the message (the SQL's line, a list of candidates).
std::string message_of(std::string message) {
  static const std::regex heading("^[A-Za-z ]+ Error: ");
  message = std::regex_replace(message, heading, "", std::regex_constants::format_first_only);
  if (const auto end = message.find('\n'); end != std::string::npos)
    message.erase(end);
  while (!message.empty() && message.back() == ' ')
    message.pop_back();
  return message;
}

// The code of a stop the SQL makes itself ("SUM-OUT-OF-RANGE: ..."), empty for none.
std::string stop_code(const std::string& message) {
  static const std::regex code("\\b([A-Z][A-Z0-9]*(-[A-Z0-9]+)+): ");
  std::smatch m;
  return std::regex_search(message, m, code) ? std::string(m[1]) : std::string();
}

// What a failure is by its words (an overflow, a division by zero, a text of no JSON ...): every
// kind they tell, none when they tell no known one.
std::set<std::string> failure_kinds(const std::string& message) {
  struct Kind {
    std::regex words;
    const char* kind;
  };
  static const std::vector<Kind> kinds = [] {
    const auto icase = std::regex::ECMAScript | std::regex::icase;
    std::vector<Kind> out;
    // DuckDB tells a missing argument of FORMAT by an index out of range.
    out.push_back({std::regex("argument index .* out of range|too few arguments to FORMAT", icase),
                   "format argument missing"});
    // A text of digits that no integer type of its width holds is out of its range.
    out.push_back({std::regex("could not convert string '[-+]?[0-9]+' to U?INT[0-9]*", icase),
                   "out of range"});
    out.push_back({std::regex("out of range|overflow", icase), "out of range"});
    // BigQuery tells a power past the largest float (an integer power through POW) in its words.
    out.push_back({std::regex("floating point error in function: POW", icase), "out of range"});
    // DuckDB tells a DECIMAL that no integer type of the cast's width holds by the rounded value.
    out.push_back(
        {std::regex("failed to cast decimal value [-+]?[0-9]+ to type U?INT[0-9]*", icase),
         "out of range"});
    out.push_back({std::regex("division by zero|divide by zero", icase), "division by zero"});
    out.push_back({std::regex("time ?zone", icase), "time zone"});
    out.push_back({std::regex("radix", icase), "radix"});
    out.push_back({std::regex("is no JSON|input to PARSE_JSON", icase), "no JSON"});
    out.push_back(
        {std::regex("holds a lone backslash|rewrite schema error", icase), "replacement not read"});
    out.push_back(
        {std::regex("a group that the pattern lacks|only has [0-9]+ parenthesized", icase),
         "no such group"});
    out.push_back(
        {std::regex("could not convert|could not cast|bad .* value|invalid .* value", icase),
         "not converted"});
    return out;
  }();
  std::set<std::string> found;
  for (const Kind& k : kinds)
    if (std::regex_search(message, k.words))
      found.insert(k.kind);
  return found;
}

// Whether DuckDB's failure and the evaluator's are one: the same message, the same stop of the
// SQL's own, or (where one engine stops in its own words) failures of a kind both tell.
bool same_failure(const std::string& duckdb, const std::string& bigquery) {
  const std::string d = message_of(duckdb), b = message_of(bigquery);
  if (d == b)
    return true;
  const std::string d_code = stop_code(d), b_code = stop_code(b);
  if (!d_code.empty() && !b_code.empty())
    return d_code == b_code;
  const std::set<std::string> d_kinds = failure_kinds(d), b_kinds = failure_kinds(b);
  return std::any_of(d_kinds.begin(), d_kinds.end(),
                     [&](const std::string& k) { return b_kinds.contains(k); });
}

std::string env_or_fail(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

// The listed requests: "request<TAB>reason" a line, the request as `one_line` writes it.
std::map<std::string, std::string> listed() {
  std::ifstream in(env_or_fail("TV_SOURCE_DIR") + "/tests/support/bigquery_sql_listed.txt");
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with('#'))
      continue;
    const auto tab = line.find('\t');
    if (tab != std::string::npos)
      out.emplace(line.substr(0, tab), line.substr(tab + 1));
  }
  return out;
}

std::vector<Entry> read_log() {
  std::ifstream in(env_or_fail("TV_BIGQUERY_SQL_LOG"));
  if (!in)
    throw std::runtime_error("the BigQuery SQL log of the request tests is missing");
  std::vector<Entry> out;
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    const auto record = nlohmann::json::parse(line);
    Entry e;
    e.origin = record.value("origin", "");
    e.request = record.at("request").get<std::string>();
    e.level = record.value("level", "");
    if (record.contains("bigquery_error")) {
      e.bigquery_error = record.at("bigquery_error").get<std::string>();
      out.push_back(std::move(e));
      continue;
    }
    e.sql = record.at("sql").get<std::string>();
    if (!seen.insert(e.sql).second)
      continue;
    if (record.contains("duckdb_rows"))
      e.duckdb_rows = record.at("duckdb_rows").get<std::vector<std::string>>();
    else
      e.duckdb_rows = {"error: " + record.value("duckdb_error", std::string("?"))};
    out.push_back(std::move(e));
  }
  return out;
}

TEST(BigQuerySqlLogTest, EveryRequestTextRunsOnTheEvaluatorWithDuckDBsRows) {
  const std::vector<Entry> entries = read_log();
  ASSERT_FALSE(entries.empty()) << "the request tests kept no BigQuery SQL";
  std::vector<std::string> texts;
  for (const Entry& e : entries)
    if (e.bigquery_error.empty())
      texts.push_back(e.sql);
  const std::vector<gsql::Answer> evaluated = gsql::evaluate(texts);
  ASSERT_EQ(evaluated.size(), texts.size());
  std::vector<gsql::Answer> answers;
  for (std::size_t i = 0, next = 0; i < entries.size(); ++i)
    answers.push_back(entries[i].bigquery_error.empty() ? evaluated[next++] : gsql::Answer{});
  const auto list = listed();
  std::set<std::string> listed_and_met;
  int agree = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const gsql::Answer& a = answers[i];
    std::string fault;
    const bool duckdb_failed = e.duckdb_rows.size() == 1 && e.duckdb_rows[0].starts_with("error: ");
    if (!e.bigquery_error.empty()) {
      fault = "it compiles for BigQuery at other levels, not at this one: " + e.bigquery_error;
    } else if (a.error && !a.failed_while_running) {
      fault = "the evaluator rejects it: " + *a.error;
    } else if (a.error && !duckdb_failed) {
      fault = "it stops on the evaluator, not on DuckDB: " + *a.error;
    } else if (a.error) {
      // A value both engines refuse while running, for one reason.
      if (!same_failure(e.duckdb_rows[0].substr(7), *a.error))
        fault = "both stop, for other reasons:\n  BigQuery: " + *a.error +
                "\n  DuckDB: " + e.duckdb_rows[0].substr(7);
    } else {
      const std::vector<std::string> bigquery = comparable(a.rows);
      const std::vector<std::string> duckdb = comparable(e.duckdb_rows);
      if (bigquery != duckdb) {
        std::ostringstream why;
        why << "other rows than DuckDB's:\n  BigQuery:";
        for (const auto& r : bigquery)
          why << "\n    " << r;
        why << "\n  DuckDB:";
        for (const auto& r : duckdb)
          why << "\n    " << r;
        fault = why.str();
      }
    }
    const std::string key = one_line(e.request);
    if (fault.empty()) {
      ++agree;
      continue;
    }
    if (list.contains(key)) {
      listed_and_met.insert(key);
      continue;
    }
    ADD_FAILURE() << e.origin << " (optimisation " << e.level << ")\n"
                  << e.request << "\n"
                  << fault << "\nSQL:\n"
                  << e.sql << "\nlist line: " << key;
  }
  for (const auto& [key, reason] : list)
    EXPECT_TRUE(listed_and_met.contains(key))
        << "listed but gives DuckDB's rows now (or no test compiles it): " << key;
  std::cout << entries.size() << " texts; " << agree << " give DuckDB's rows; "
            << listed_and_met.size() << " listed\n";
}

} // namespace
} // namespace tarnvale::testing_support
