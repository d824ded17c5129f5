#include "components/actions/database_stops.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "components/actions/select_features.h"
#include "components/translator/dependencies.h"

namespace tarnvale::actions {

using value::Value;

namespace {

// A refusal DuckDB words itself names a line of the generated SQL, which the person did not write:
// a value its cast or aggregate cannot hold, an integer past its type, an input its function cannot
// read. Such a stop is met in a row by the computation of some column, as is a stop the engine
// wrote into the SQL.
bool is_stop_in_a_row(std::string_view error) {
  for (const std::string_view kind :
       {"Conversion Error: ", "Out of Range Error: ", "Invalid Input Error: "})
    if (error.starts_with(kind))
      return true;
  return false;
}

// DuckDB's words, without the excerpt of the generated SQL it appends.
std::string database_words(const std::string& error) {
  const std::size_t excerpt = error.find("\n\nLINE ");
  std::string words = error.substr(0, excerpt);
  while (!words.empty() && std::isspace(static_cast<unsigned char>(words.back())))
    words.pop_back();
  return words;
}

std::string quoted_column(std::string_view name) {
  std::string out = "\"";
  for (const char c : name)
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The refusal naming `feature` and its place, DuckDB's words after them.
shared::UserException refusal_of(const ColumnFeature& feature, const std::string& error) {
  const auto& at = feature.location;
  std::string where;
  if (!at.empty() && at.front().line && at.front().column)
    where = fmt::format(" (line {}, column {})", *at.front().line, *at.front().column);
  const std::string message = fmt::format("When defining {}{}, DuckDB stopped the query: {}",
                                          feature.label, where, database_words(error));
  if (at.empty())
    return shared::UserException("DUCKDB-QUERY-FAILED", message);
  return shared::UserException("DUCKDB-QUERY-FAILED", message, shared::make_locations(at));
}

// "a", "a or b", "a, b or c".
std::string labels_or(const std::vector<std::string>& labels) {
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i)
    out += (i == 0 ? "" : i + 1 == labels.size() ? " or " : ", ") + labels[i];
  return out;
}

// The column a step of `sql` computes on the line DuckDB's excerpt names ("LINE 15: ..."), where
// that line holds one column whole: it ends with the column's quoted name, and names no other.
std::optional<std::string> column_at_excerpt(const std::string& sql, const std::string& error) {
  constexpr std::string_view kExcerpt = "\n\nLINE ";
  const std::size_t excerpt = error.find(kExcerpt);
  if (excerpt == std::string::npos)
    return std::nullopt;
  std::size_t line = 0, i = excerpt + kExcerpt.size();
  for (; i < error.size() && std::isdigit(static_cast<unsigned char>(error[i])) && line < 1000000;
       ++i)
    line = line * 10 + static_cast<std::size_t>(error[i] - '0');
  if (line == 0 || i >= error.size() || error[i] != ':')
    return std::nullopt;
  std::size_t begin = 0;
  for (std::size_t n = 1; n < line; ++n) {
    begin = sql.find('\n', begin);
    if (begin == std::string::npos)
      return std::nullopt;
    ++begin;
  }
  std::string_view text = std::string_view(sql).substr(begin, sql.find('\n', begin) - begin);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  if (text.ends_with(','))
    text.remove_suffix(1);
  constexpr std::string_view kAlias = " AS \"";
  const std::size_t alias = text.find(kAlias);
  if (alias == std::string_view::npos || text.find(kAlias, alias + 1) != std::string_view::npos ||
      !text.ends_with('"'))
    return std::nullopt;
  const std::string_view quoted = text.substr(alias + kAlias.size() - 1);
  std::string name;
  for (std::size_t c = 1; c + 1 < quoted.size(); ++c) {
    if (quoted[c] == '"') {
      if (quoted[c + 1] != '"' || c + 2 >= quoted.size())
        return std::nullopt;
      ++c;
    }
    name += quoted[c];
  }
  return name;
}

// The catalogue of an answered query; none without one.
std::shared_ptr<datamodel::LocalFeatures> catalogue_of(const Value& answered) {
  if (!answered.is_dict())
    return nullptr;
  const Value catalogue = answered.as_dict().get(Value("catalogue"));
  return catalogue.is_object() ? catalogue.object_as<datamodel::LocalFeatures>() : nullptr;
}

// The catalogue name of the feature an output column of an answered query computes: the column's
// name, or the selected feature in its position for an unnamed one.
std::string feature_name_of_answered_column(const Value& answered, const std::string& column) {
  const auto features = catalogue_of(answered);
  if (!features || features->contains(column))
    return column;
  const Value outputs = answered.as_dict().get(Value("outputs"));
  const Value selected = answered.as_dict().get(Value("selected"));
  if (!outputs.is_list() || !selected.is_list() || outputs.len() != selected.len())
    return column;
  for (std::size_t i = 0; i < outputs.items().size(); ++i) {
    const Value& output = outputs.items()[i];
    const Value written =
        output.is_sequence() && output.len() > 0 ? output.getitem(Value(0)) : output;
    if (written.is_str() && written.as_str() == column && selected.items()[i].is_str())
      return selected.items()[i].as_str();
  }
  return column;
}

// Of `names` (with, where `upstream`, the features they read that the request names), the one that
// stops alone in the words of `error` and reads none of the others that do; none where no one
// does, or where `selecting` cannot tell.
std::optional<ColumnFeature> feature_that_stops(const Value& answered,
                                                std::vector<std::string> names, bool upstream,
                                                const std::string& error,
                                                const FailureOf& failure_of,
                                                const Selecting& selecting) {
  const auto features = catalogue_of(answered);
  if (!selecting || !features)
    return std::nullopt;
  if (upstream)
    for (auto read = translator::get_upstream_dependencies(names, *features); const auto& n : read)
      names.push_back(n);
  // Only a feature the request writes has a place to name; an input stops nothing.
  std::vector<std::string> candidates;
  for (const auto& n : names)
    if (features->contains(n) && !n.starts_with("UNNAMED_") &&
        std::ranges::find(candidates, n) == candidates.end())
      if (const auto feature = features->get(n); feature && feature->function != "INPUT")
        if (const auto placed = feature_of_answered_column(answered, n, false);
            placed && !placed->location.empty())
          candidates.push_back(n);
  constexpr std::size_t kMostCandidates = 16;
  if (candidates.empty() || candidates.size() > kMostCandidates)
    return std::nullopt;
  const std::string words = database_words(error);
  std::vector<std::string> stopping;
  for (const auto& n : candidates) {
    const std::optional<std::string> sql = selecting({n});
    if (!sql)
      continue;
    if (const auto stop = failure_of(*sql);
        stop && is_stop_in_a_row(*stop) && database_words(*stop) == words)
      stopping.push_back(n);
  }
  std::vector<std::string> innermost;
  for (const auto& n : stopping) {
    bool reads_another = false;
    for (auto read = translator::get_upstream_dependencies({n}, *features); const auto& r : read)
      if (r != n && std::ranges::find(stopping, r) != stopping.end())
        reads_another = true;
    if (!reads_another)
      innermost.push_back(n);
  }
  if (innermost.size() != 1)
    return std::nullopt;
  auto feature = feature_of_answered_column(answered, innermost.front(), false);
  if (!feature || feature->location.empty())
    return std::nullopt;
  return feature;
}

} // namespace

std::optional<datamodel::Location> place_of_stop(std::string_view text) {
  constexpr std::string_view kRefusal = "Invalid Input Error: ";
  if (!text.starts_with(kRefusal))
    return std::nullopt;
  text.remove_prefix(kRefusal.size());
  const std::size_t at = text.rfind(" (line ");
  if (at == std::string_view::npos || text.rfind(" when defining ", at) == std::string_view::npos ||
      !text.ends_with(")."))
    return std::nullopt;
  const std::string_view place = text.substr(at + 7, text.size() - at - 9);
  const std::size_t comma = place.find(", column ");
  const auto number = [](std::string_view digits) -> std::optional<std::int64_t> {
    if (digits.empty() || digits.size() > 9 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoll(std::string(digits));
  };
  if (comma == std::string_view::npos)
    return std::nullopt;
  const auto line = number(place.substr(0, comma));
  const auto column = number(place.substr(comma + 9));
  if (!line || !column)
    return std::nullopt;
  return datamodel::Location{.line = line, .column = column};
}

shared::UserException database_refusal(const std::string& error) {
  const std::string_view first_line = std::string_view(error).substr(0, error.find('\n'));
  if (const auto at = place_of_stop(first_line))
    return shared::UserException("DUCKDB-QUERY-FAILED", error,
                                 shared::make_locations(std::vector<datamodel::Location>{*at}));
  return shared::UserException("DUCKDB-QUERY-FAILED", error);
}

std::optional<shared::UserException>
refusal_at_feature(const std::string& sql, const std::vector<std::string>& columns,
                   const Value& answered, const std::string& error, const FailureOf& failure_of,
                   const Selecting& selecting) {
  if (!is_stop_in_a_row(error) || !answered.is_dict() || columns.empty())
    return std::nullopt;
  // The feature of a column, or the one it computes inside it that stops.
  const auto narrowed = [&](const std::string& name, const ColumnFeature& found,
                            const std::string& stop) {
    if (auto inner = feature_that_stops(answered, {name}, true, stop, failure_of, selecting))
      return refusal_of(*inner, stop);
    return refusal_of(found, stop);
  };
  if (const auto column = column_at_excerpt(sql, error))
    if (auto feature = feature_of_answered_column(answered, *column, false);
        feature && !feature->location.empty())
      return narrowed(*column, *feature, error);
  const auto stop_over = [&](const std::vector<std::size_t>& read) -> std::optional<std::string> {
    std::vector<std::string> names;
    for (const std::size_t c : read)
      names.push_back(quoted_column(columns[c]));
    const std::string probe = fmt::format(
        "SELECT {} FROM (\n{}\n) AS tv_stop_probe",
        names.empty() ? std::string("COUNT(*)") : fmt::format("{}", fmt::join(names, ", ")), sql);
    return failure_of(probe).and_then([](std::string f) -> std::optional<std::string> {
      if (is_stop_in_a_row(f))
        return f;
      return std::nullopt;
    });
  };
  const auto range = [](std::size_t from, std::size_t to) {
    std::vector<std::size_t> out;
    for (std::size_t c = from; c < to; ++c)
      out.push_back(c);
    return out;
  };
  if (stop_over({}))
    return std::nullopt;
  std::size_t from = 0, to = columns.size();
  std::optional<std::string> stop;
  while (to - from > 1) {
    const std::size_t middle = from + (to - from) / 2;
    if (auto first = stop_over(range(from, middle))) {
      to = middle;
      stop = std::move(first);
    } else if (auto second = stop_over(range(middle, to))) {
      from = middle;
      stop = std::move(second);
    } else {
      return std::nullopt;
    }
  }
  if (!stop)
    stop = stop_over({from});
  if (!stop)
    return std::nullopt;
  // A stop of the engine's own that the column meets names its place itself.
  if (shared::UserException own = database_refusal(*stop); own.location && !own.location->empty())
    return own;
  // Columns that read one computation (the aggregates of one grouping) each stop alone: the column
  // is the feature only when the others, read without it, run.
  std::vector<std::size_t> others;
  for (std::size_t c = 0; c < columns.size(); ++c)
    if (c != from)
      others.push_back(c);
  if (others.empty() || !stop_over(others)) {
    if (auto feature = feature_of_answered_column(answered, columns[from], true))
      return narrowed(feature_name_of_answered_column(answered, columns[from]), *feature, *stop);
    return std::nullopt;
  }
  // Each of those is named, none placed, where compiling them alone cannot tell which of them
  // meets the value.
  constexpr std::size_t kMostColumnsRunAlone = 32;
  if (columns.size() > kMostColumnsRunAlone)
    return std::nullopt;
  std::vector<std::string> labels, names;
  for (std::size_t c = 0; c < columns.size(); ++c)
    if (c == from || stop_over({c})) {
      const auto feature = feature_of_answered_column(answered, columns[c], true);
      if (!feature)
        return std::nullopt;
      labels.push_back(feature->label);
      names.push_back(feature_name_of_answered_column(answered, columns[c]));
    }
  // Compiled alone, the one of them that meets the value is told.
  if (auto alone = feature_that_stops(answered, names, false, *stop, failure_of, selecting))
    return refusal_of(*alone, *stop);
  return shared::UserException("DUCKDB-QUERY-FAILED",
                               fmt::format("When defining {}, DuckDB stopped the query: {}",
                                           labels_or(labels), database_words(*stop)));
}

} // namespace tarnvale::actions
