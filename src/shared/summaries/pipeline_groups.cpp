/*
 * Turns logged pipeline outputs into ordered rows, groups them by feature, and picks and labels
 * the namespaces worth showing for debugging. Collecting comes first: each numbered item is split
 * into namespace and key, looked up in the output dictionary, cleaned of logging wrappers and
 * sorted by step. Grouping then reads those rows in sequence, so it depends on that order. The
 * word for the pipeline kind ties the parts together, since both the item marker and the entry key
 * are built from it. No state is kept between calls apart from constant rule tables.
 */
#include "shared/summaries/pipeline_groups.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "shared/exceptions.h"

namespace tarnvale::shared {

using value::Value;

namespace {

bool ends_with(const std::string& s, std::string_view tail) {
  // The size test must come first: with a tail longer than the string, the unsigned subtraction
  // would wrap and compare would throw.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

std::string entry_name(PipelineKind kind) {
  return std::string(pipeline_kind_word(kind)) + "_pipeline_entry";
}
// Accepts the bare entry name or the name plus an underscore suffix, so extend_pipeline_entry and
// extend_pipeline_entry_x match while extend_pipeline_entryx does not.
bool is_entry_key(PipelineKind kind, const std::string& key) {
  const std::string entry = entry_name(kind);
  return key == entry || key.starts_with(entry + "_");
}

// Undoes one of two text forms. Text with a class prefix loses that prefix and is otherwise
// returned untouched; other text has each backslash followed by n turned into a real line break. A
// prefix with an empty or unterminated name doesn't count and takes the second path.
std::string unwrap_text(const std::string& text) {
  // "<class 'NAME'>" followed by the value's own text, which may span lines.
  static constexpr std::string_view open = "<class '";
  if (text.starts_with(open)) {
    const std::size_t close = text.find('\'', open.size());
    if (close != std::string::npos && close > open.size() && text.compare(close, 2, "'>") == 0)
      return text.substr(close + 2);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Trims blanks, allows one sign and requires at least one digit, so " +07 " gives 7, while "", "+"
// and "1.5" raise the application exception. Digits beyond the 64-bit range pass this check and
// make stoll throw std::out_of_range instead.
std::int64_t step_number(const std::string& text) {
  std::size_t i = 0;
  // Python's int() accepts surrounding blanks and one sign.
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  std::size_t end = text.size();
  while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  std::size_t digits = i;
  if (digits < end && (text[digits] == '+' || text[digits] == '-'))
    ++digits;
  const bool ok = digits < end &&
                  std::all_of(text.begin() + digits, text.begin() + end,
                              [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (!ok)
    throw ApplicationException("PIPELINE-STEP-NOT-A-NUMBER",
                               "The step number '" + text + "' is not a whole number");
  return std::stoll(text.substr(i, end - i));
}

} // namespace

// The returned word is part of the key format: entry_name and parse_numbering_item both build
// their search text from it, so changing a word changes which logged keys are recognised.
const char* pipeline_kind_word(PipelineKind kind) {
  switch (kind) {
  case PipelineKind::EXTEND:
    return "extend";
  case PipelineKind::RELATED:
    return "related";
  case PipelineKind::RECURSE:
    return "recurse";
  }
  return "recurse";
}

// Recurses through dictionaries and lists, building new containers and cleaning text at any depth.
// Dictionary keys stay as they are, and values of other types are returned unchanged.
Value unwrap_logged_value(const Value& value) {
  if (value.is_str())
    return Value(unwrap_text(value.as_str()));
  if (value.is_dict()) {
    Value out = Value::dict();
    for (const auto& [k, v] : value.as_dict().entries())
      out.as_dict().set(k, unwrap_logged_value(v));
    return out;
  }
  if (value.is_list()) {
    Value::List out;
    for (const Value& v : value.items())
      out.push_back(unwrap_logged_value(v));
    return Value::list(std::move(out));
  }
  return value;
}

// Splits at the first marker. For EXTEND, "default.default.extend_pipeline_entry" becomes
// "default.default" and "extend_pipeline_entry"; without the marker the result is empty.
std::optional<std::pair<std::string, std::string>> parse_numbering_item(PipelineKind kind,
                                                                        const std::string& item) {
  const std::string marker = std::string(".") + pipeline_kind_word(kind) + "_";
  const std::size_t p = item.find(marker);
  if (p == std::string::npos)
    return std::nullopt;
  // Skipping one character drops the dot but keeps the kind word, because the stored key begins
  // with it.
  return std::make_pair(item.substr(0, p), item.substr(p + 1));
}

std::vector<CollectedRow>
collect_pipeline_outputs(PipelineKind kind, const Value& output_dict,
                         const std::vector<std::pair<std::string, std::string>>& index_mapping,
                         const std::optional<std::string>& namespace_) {
  // Items that don't parse, belong to another namespace or have no stored output are skipped
  // silently, so the result may be shorter than the mapping.
  std::vector<CollectedRow> rows;
  for (const auto& [item, step] : index_mapping) {
    auto split = parse_numbering_item(kind, item);
    if (!split || (namespace_ && split->first != *namespace_))
      continue;
    const Value* outputs = output_dict.as_dict().find(split->first);
    if (!outputs || !outputs->is_dict())
      continue;
    const Value* stored = outputs->as_dict().find(split->second);
    if (!stored)
      continue;
    // Parsed only once an output is found, so a malformed step on a skipped item raises nothing.
    const std::int64_t n = step_number(step);
    rows.push_back({n, split->first, split->second, unwrap_logged_value(*stored)});
  }
  // Sorting on the number puts step 10 after step 9, which text order would not. Stability keeps
  // rows with equal steps in mapping order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CollectedRow& a, const CollectedRow& b) { return a.step < b.step; });
  return rows;
}

// Removes a trailing underscore plus eight lowercase letters or digits, but only if at least one
// is a digit. "table_1a2b3c4d" becomes "table", whereas "extend_pipeline" stays whole because
// "pipeline" is eight letters with no digit.
std::string pipeline_artifact_base(const std::string& name) {
  if (name.size() < 9 || name[name.size() - 9] != '_')
    return name;
  const std::string_view tail(name.data() + name.size() - 8, 8);
  bool digit = false;
  for (char c : tail) {
    if (std::isdigit(static_cast<unsigned char>(c)))
      digit = true;
    else if (c < 'a' || c > 'z')
      return name;
  }
  return digit ? name.substr(0, name.size() - 9) : name;
}

bool namespace_has_kind_pipeline_entry(PipelineKind kind, const Value& output_dict,
                                       const std::string& namespace_) {
  const Value* outputs = output_dict.as_dict().find(namespace_);
  if (!outputs || !outputs->is_dict())
    return false;
  for (const Value& key : outputs->as_dict().keys())
    if (key.is_str() && is_entry_key(kind, key.as_str()))
      return true;
  return false;
}

// Each entry row opens a group and is its first member; later rows join it until the next entry.
// Rows before the first entry belong to no group and are dropped.
std::vector<FeatureGroup> group_pipeline_outputs_by_feature(PipelineKind kind,
                                                            const std::vector<CollectedRow>& rows) {
  std::vector<FeatureGroup> out;
  std::optional<FeatureGroup> current;
  for (const CollectedRow& row : rows) {
    if (is_entry_key(kind, row.key)) {
      if (current)
        out.push_back(std::move(*current));
      // Stays as the group name when the entry value is not a dictionary, or its feature name is
      // absent or none.
      std::string name = "?";
      if (row.value.is_dict())
        if (const Value* v = row.value.as_dict().find("feature_name"); v && !v->is_none())
          name = v->str();
      current = FeatureGroup{std::move(name), {row}};
    } else if (current) {
      current->second.push_back(row);
    }
  }
  // The last group has no following entry to close it, so it is added here.
  if (current)
    out.push_back(std::move(*current));
  return out;
}

std::vector<std::string> pipeline_debug_namespaces(PipelineKind kind,
                                                   const std::string& root_namespace,
                                                   const Value& output_dict) {
  // The dot keeps siblings out: with root "default", "default.x" qualifies but "default2" does
  // not.
  const std::string prefix = root_namespace + ".";
  // The root is listed even when the output has no such key. The set also removes duplicates and
  // gives the result sorted order.
  std::set<std::string> names = {root_namespace};
  auto selected = [&](const std::string& ns) {
    switch (kind) {
    case PipelineKind::EXTEND:
      return contains(ns, "extend_with_aggregation") ||
             contains(ns, "extend_without_aggregation") || ends_with(ns, ".rewrite_table");
    case PipelineKind::RELATED:
      return contains(ns, "related") || ends_with(ns, ".rewrite_table");
    case PipelineKind::RECURSE:
      return contains(ns, "recurse") || contains(ns, "inference_for_") ||
             ends_with(ns, ".rewrite_table");
    }
    return false;
  };
  for (const Value& key : output_dict.as_dict().keys()) {
    const std::string ns = key.str();
    if (ns == "metadata" || (ns != root_namespace && !ns.starts_with(prefix)))
      continue;
    if (ns == root_namespace || selected(ns))
      names.insert(ns);
  }
  return {names.begin(), names.end()};
}

// Rules are tried in order and the first match wins, so specific ones must precede general ones. A
// doubled segment also ends with the single one, and the broad contains rule at the end of each
// table would otherwise swallow the nested names above it.
std::string classify_pipeline_debug_namespace(PipelineKind kind, const std::string& ns) {
  struct Rule {
    enum { ENDS, IS, CONTAINS } test;
    const char* text;
    const char* label;
  };
  static const std::vector<Rule> extend_rules = {
      {Rule::ENDS, ".extend_with_aggregation.extend_with_aggregation",
       "stack duplicate (inner fetch for EXTEND with aggregation)"},
      {Rule::ENDS, ".extend_with_aggregation",
       "EXTEND with-aggregation inner query (fetch_sql_query)"},
      {Rule::ENDS, ".extend_without_aggregation.extend_without_aggregation",
       "stack duplicate (inner fetch for EXTEND without aggregation)"},
      {Rule::ENDS, ".extend_without_aggregation",
       "EXTEND without-aggregation inner query (fetch_sql_query)"},
      {Rule::ENDS, ".rewrite_table", "BIND_VALUES rewrite side-effect (not EXTEND-specific)"},
      {Rule::IS, "default.default", "outer SQL fetch (EXTEND pipeline logs live here)"},
      {Rule::IS, "default", "top-level user query orchestrator"},
      {Rule::CONTAINS, ".extend_", "nested EXTEND compile"},
  };
  static const std::vector<Rule> related_rules = {
      {Rule::ENDS, ".related_lookup.related_lookup",
       "stack duplicate (inner fetch for RELATED lookup)"},
      {Rule::ENDS, ".related_lookup", "RELATED lookup inner query (fetch_sql_query)"},
      {Rule::ENDS, ".related_aggregation.related_aggregation",
       "stack duplicate (inner fetch for RELATED aggregation)"},
      {Rule::ENDS, ".related_aggregation", "RELATED aggregation inner query (fetch_sql_query)"},
      {Rule::ENDS, ".rewrite_table", "BIND_VALUES rewrite side-effect (not RELATED-specific)"},
      {Rule::IS, "default.default", "outer SQL fetch (RELATED pipeline logs live here)"},
      {Rule::IS, "default", "top-level user query orchestrator"},
      {Rule::CONTAINS, ".related", "nested RELATED compile"},
  };
  // The step rule (third) is handled in the loop below.
  static const std::vector<Rule> recurse_rules = {
      {Rule::ENDS, ".inference_for_RESULT.inference_for_RESULT",
       "stack duplicate (inner fetch during output-type inference)"},
      {Rule::ENDS, ".inference_for_RESULT",
       "output-type inference for RECURSE (orchestrator phase)"},
      {Rule::CONTAINS, ".recurse_step_sql_", nullptr},
      {Rule::ENDS, ".recurse_sql_RESULT.recurse_sql_RESULT",
       "stack duplicate (inner fetch for RECURSE body compile)"},
      {Rule::ENDS, ".recurse_sql_RESULT", "RECURSE body compile (single inner Quelm \u2192 SQL)"},
      {Rule::ENDS, ".rewrite_table", "BIND_VALUES rewrite side-effect (not RECURSE-specific)"},
      {Rule::IS, "default.default", "outer SQL fetch (RECURSE pipeline logs live here)"},
      {Rule::IS, "default", "top-level user query orchestrator"},
      {Rule::CONTAINS, ".recurse_", "nested RECURSE compile"},
  };
  const std::vector<Rule>& rules = kind == PipelineKind::EXTEND    ? extend_rules
                                   : kind == PipelineKind::RELATED ? related_rules
                                                                   : recurse_rules;
  for (const Rule& rule : rules) {
    const bool match = rule.test == Rule::ENDS ? ends_with(ns, rule.text)
                       : rule.test == Rule::IS ? ns == rule.text
                                               : contains(ns, rule.text);
    if (!match)
      continue;
    // A null label marks the step rule, whose text depends on the namespace itself.
    if (rule.label)
      return rule.label;
    // The matched rule text contains a dot, so rfind always succeeds here.
    const std::size_t dot = ns.rfind('.');
    const std::string step = ns.substr(dot + 1);
    // A repeated last segment marks the duplicate: "a.recurse_step_sql_2.recurse_step_sql_2" takes
    // this branch, "a.recurse_step_sql_2" the one below.
    if (ends_with(ns, "." + step + "." + step))
      return "stack duplicate (inner fetch for step features `" + step + "`)";
    return "step `sf` subquery fetch (fetch_sql_query)";
  }
  return "other pipeline segment";
}

} // namespace tarnvale::shared
