#include "components/translator/query_sql/aggregate.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/dialect_keys.h"
#include "components/translator/feature_captions.h"
#include "components/translator/feature_grain.h"
#include "components/translator/query.h"
#include "components/translator/query_sql/sqlg_stages.h"
#include "components/translator/query_sql/stage_frame.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::Expression;
using datamodel::ExprPtr;
using shared::UserException;
using value::Value;
namespace f = stage_frame;

const std::set<std::string, std::less<>> _LITERAL_CAST_FUNCTIONS = {"CAST", "CAST_PG", "TRY_CAST",
                                                                    "UNSAFE_CAST"};

// clang-format off
// Without a previous layer the aggregate reads one row; BigQuery aggregates in no SELECT without
// FROM, so there the row is a one-row subquery. BigQuery groups by no STRUCT: a row key groups by
// its text (equal rows give equal texts), the row itself taken from its group. Members that read
// the results of a finer grouping read their distinct groups: the members of each grain are
// computed apart (with `part_columns`, one column each) and the parts joined on the keys
// (`joined_parts`, `part_of` giving a member's part), or, all of one grain, read from their
// distinct groups (`distinct_source`).
const std::string_view AGGREGATION_TEMPLATE =
    "\n"
    "{% macro term(e) %}{% if joined_parts %}_g{{ part_of(e) }}.{{ wi(e) }}{% else %}{{ jterm(e, force_display_recursively=True) }}{% endif %}{% endmacro %}"
    "SELECT\n"
    "    {% set all_select_items = deduplicate((features_non_affected_exprs or []) + (fields_aggregate or [])) %}\n"
    "    {% for item in written_out_exprs or [] %}CAST({{ jterm(item, force_display_recursively=True) }} AS {{ gt(item) }}) AS {{ wi(item) }}, {% endfor %}{% for item in all_select_items %}{% if joined_parts %}_g0.{{ wi(item) }}{% elif language == LanguageEnum.BIGQUERY and groups_by_text(item) %}ANY_VALUE({{ jterm(item) }}) AS {{ wi(item) }}{% else %}{{ jterm(item) }}{% endif %}, {% endfor %}\n"
    "    {% if part_columns %}\n"
    "        {% for feature_expr in features_to_aggregate %}{{ term(feature_expr) }} AS {{ wi(feature_expr) }}{{ ', ' if not loop.last }}{% endfor %}\n"
    "    {% elif features_to_aggregate|length == 1 %}\n"
    "        {{ term(features_to_aggregate[0]) }}\n"
    "    {% else %}\n"
    "    {% if language == LanguageEnum.DUCKDB %}\n"
    "        STRUCT_PACK(\n"
    "            {% for feature_expr in features_to_aggregate %}{{ wi(feature_expr.get_value())|lower }} := {{ term(feature_expr) }}{{ ',\n"
    "\t' if not loop.last }}{% endfor %}\n"
    "        )\n"
    "        {% elif language == LanguageEnum.TRINO %}\n"
    "        CAST(ROW(\n"
    "            {% for feature_expr in features_to_aggregate %}{{ term(feature_expr) }}{{ ',\n"
    "\t' if not loop.last }}{% endfor %}\n"
    "        ) AS ROW(\n"
    "            {% for feature_expr in features_to_aggregate %}\"{{feature_expr.get_value()}}\" {{ gt(feature_expr) }}{{ ',\n"
    "\t' if not loop.last }}{% endfor %}\n"
    "        ))\n"
    "        {% elif language == LanguageEnum.BIGQUERY %}\n"
    "        STRUCT(\n"
    "            {% for feature_expr in features_to_aggregate %}{{ term(feature_expr) }} AS {{feature_expr.get_value()}}{{ ',\n"
    "\t' if not loop.last }}{% endfor %}\n"
    "        )\n"
    "        {% elif language == LanguageEnum.DATAFUSION %}\n"
    "        named_struct(\n"
    "            {% for feature_expr in features_to_aggregate %}'{{feature_expr.get_value()|lower}}', {{ term(feature_expr) }}{{ ',\n"
    "\t' if not loop.last }}{% endfor %}\n"
    "        )\n"
    "        {% endif %}\n"
    "    {% endif %}{% if not part_columns %} AS {{ wi(feature_final_expr) }}{% endif %}\n"
    "{% if joined_parts %}FROM {% for part in joined_parts %}{% set at = loop.index0 %}{% if not loop.first %}{% if all_select_items %} JOIN {% else %} CROSS JOIN {% endif %}{% endif %}({{ part }}) AS _g{{ at }}{% if not loop.first and all_select_items %} ON {% for item in all_select_items %}{% if language == LanguageEnum.BIGQUERY and groups_by_text(item) %}TO_JSON_STRING(_g0.{{ wi(item) }}) = TO_JSON_STRING(_g{{ at }}.{{ wi(item) }}){% else %}_g0.{{ wi(item) }} IS NOT DISTINCT FROM _g{{ at }}.{{ wi(item) }}{% endif %}{{ ' AND ' if not loop.last }}{% endfor %}{% endif %}{% endfor %}\n"
    "{% elif distinct_source %}FROM ({{ distinct_source }}) AS _rows\n"
    "{% elif layer > 0 %}FROM {{ ph(cte_prefix, layer - 1) }}{% elif language == LanguageEnum.BIGQUERY %}FROM (SELECT 1 AS _unit) AS _unit{% endif %}\n"
    "{% if not joined_parts and ((fields_aggregate and fields_aggregate|length > 0) or (features_non_affected_exprs and features_non_affected_exprs|length > 0)) %}\n"
    "GROUP BY\n"
    "    {% set all_group_by_items = deduplicate((features_non_affected_exprs or []) + (fields_aggregate or [])) %}\n"
    "    {% for item in all_group_by_items %}{% if language == LanguageEnum.BIGQUERY and groups_by_text(item) %}TO_JSON_STRING({{ jterm(item) }}){% else %}{{ jterm(item) }}{% endif %}{{ ', ' if not loop.last }}{% endfor %}\n"
    "{% endif %}\n";

// The distinct rows of the previous layer as `told_apart` tells them apart; BigQuery tells no
// STRUCT apart, so there the rows are grouped by every column, a row by its text.
const std::string_view DISTINCT_ROWS_TEMPLATE =
    "{% if language == LanguageEnum.BIGQUERY %}\n"
    "SELECT {% for item in told_apart %}{% if groups_by_text(item) %}ANY_VALUE({{ wi(item) }}) AS {{ wi(item) }}{% else %}{{ wi(item) }}{% endif %}{{ ', ' if not loop.last }}{% endfor %} FROM {{ ph(cte_prefix, layer - 1) }} GROUP BY {% for item in told_apart %}{% if groups_by_text(item) %}TO_JSON_STRING({{ wi(item) }}){% else %}{{ wi(item) }}{% endif %}{{ ', ' if not loop.last }}{% endfor %}\n"
    "{% else %}\n"
    "SELECT DISTINCT {% for item in told_apart %}{{ wi(item) }}{{ ', ' if not loop.last }}{% endfor %} FROM {{ ph(cte_prefix, layer - 1) }}\n"
    "{% endif %}\n";

const std::string_view AGGREGATE_RESELECTION_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% set final_features = deduplicate((written_out_exprs or []) + (features_non_affected_exprs or []) + (fields_aggregate or []) + [feature_final_expr]) %}\n"
    "    {% for item in final_features %}{{ wi(item) }}{{ ', ' if not loop.last }}{% endfor %}\n"
    "FROM {{ ph(cte_prefix, layer, \"aggregation\") }}\n";

// The aggregate joined back to the rows it was computed over: each row keeps its own carried
// columns and receives the value of its group (of the whole input without keys).
const std::string_view AGGREGATE_JOIN_BACK_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% for item in deduplicate((features_non_affected_exprs or []) + (fields_aggregate or [])) %}_rows.{{ wi(item) }}, {% endfor %}\n"
    "    _agg.{{ wi(feature_final_expr) }}\n"
    "{% if distinct_rows %}\n"
    "FROM ({{ distinct_rows_sql }}) AS _rows\n"
    "{% else %}\n"
    "FROM {{ ph(cte_prefix, layer - 1) }} AS _rows\n"
    "{% endif %}\n"
    "{% if fields_aggregate %}\n"
    "JOIN {{ ph(cte_prefix, layer, \"aggregation\") }} AS _agg ON {% for item in fields_aggregate %}{% if language == LanguageEnum.BIGQUERY and groups_by_text(item) %}TO_JSON_STRING(_rows.{{ wi(item) }}) = TO_JSON_STRING(_agg.{{ wi(item) }}){% else %}_rows.{{ wi(item) }} IS NOT DISTINCT FROM _agg.{{ wi(item) }}{% endif %}{{ ' AND ' if not loop.last }}{% endfor %}\n"
    "{% else %}\n"
    "CROSS JOIN {{ ph(cte_prefix, layer, \"aggregation\") }} AS _agg\n"
    "{% endif %}\n";
// clang-format on

namespace {

// What a feature reads, where an EXTEND or RELATED it is reads its own rows in its nested query:
// the reads of the stage it stands in.
std::vector<std::string> stage_reads(const std::string& name, datamodel::LocalFeatures& lf) {
  std::vector<std::string> deps = compute_direct_dependencies(name, lf, nullptr, false);
  if (const datamodel::FeaturePtr f = lf.contains(name) ? lf.get(name) : nullptr)
    keep_reads_outside_nested_query(*f, deps);
  return deps;
}

// Of the aggregates met, the one of the finest grouping (the most GROUP BY keys; the first met of
// those), with its keys.
std::pair<std::string, static_analyses::NameSet>
finest_grouping(const std::vector<std::string>& met, datamodel::LocalFeatures& lf) {
  std::string finest;
  static_analyses::NameSet finest_keys;
  for (const std::string& m : met)
    if (auto keys = static_analyses::_group_by_keys(m, lf);
        finest.empty() || keys.size() > finest_keys.size())
      finest = m, finest_keys = std::move(keys);
  return {std::move(finest), std::move(finest_keys)};
}

Value exprs_value(const std::vector<ExprPtr>& exprs) {
  Value::List items;
  items.reserve(exprs.size());
  for (const auto& e : exprs)
    items.push_back(datamodel::expr_to_value(e));
  return Value::list(std::move(items));
}

[[noreturn]] void raise_for_feature(const std::string& code, const std::string& message,
                                    const std::string& feature_final, const std::string& label,
                                    datamodel::LocalFeatures& lf) {
  throw UserException(
      code, message, shared::make_locations(datamodel::feature_name_to_location(feature_final, lf)),
      Value::dict({{"feature_name", Value(feature_final)}, {"feature_label", Value(label)}}));
}

// The inner feature an element of AGGREGATE's "features" holds: a feature literal's feature, or
// the feature an identifier names.
datamodel::FeaturePtr inner_feature(const ExprPtr& element, datamodel::LocalFeatures& lf) {
  if (auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(element.get()))
    if (auto held = literal->get_value_feature())
      return held;
  if (auto name = element->get_value_feature_name())
    return registry::get_feature(*name, lf);
  throw shared::ApplicationException("AGGREGATE-FEATURES-ELEMENT-NOT-A-FEATURE",
                                     "AGGREGATE features element " + element->repr() +
                                         " holds no feature");
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// How the rows of the previous layer meet an aggregate computed over its own keys alone.
enum class CarriedRows {
  GROUPED,  // every carried column is fixed inside the aggregate's groups: group by them too
  DISTINCT, // some come from an aggregate of another grouping: their distinct rows, joined
  EVERY,    // some vary from row to row: every row, joined
};

// A carried column is fixed inside the groups when each path through its dependencies ends at a
// key, a constant (a cast of a literal included), or an aggregate whose own keys are among the
// aggregate's keys. A path to a row source (or another feature without dependencies) makes it vary
// per row; a path to an aggregate of another grouping makes it a value of that other grain.
bool reaches_aggregate(const std::string& start, datamodel::LocalFeatures& lf) {
  std::unordered_set<std::string> visited;
  std::vector<std::string> stack = compute_direct_dependencies(start, lf, nullptr, false);
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(name).second)
      continue;
    const std::string function = registry::get_feature_function(name, lf).value_or("");
    if (function == "AGGREGATE" ||
        (registry::is_aggregate_function(function) && !registry::is_window_function(function)))
      return true;
    for (auto& d : compute_direct_dependencies(name, lf, nullptr, false))
      stack.push_back(std::move(d));
  }
  return false;
}

// `fixed`: the keys of carried groupings finer than this one, all carried: a carried column may
// end at one without varying per row, the rows being then those groupings' distinct groups.
CarriedRows carried_rows_by_keys(const std::vector<std::string>& carried,
                                 const std::unordered_set<std::string>& key_names,
                                 datamodel::LocalFeatures& lf,
                                 const std::unordered_set<std::string>* fixed = nullptr) {
  CarriedRows result = CarriedRows::GROUPED;
  std::unordered_set<std::string> visited;
  std::vector<std::string> stack(carried.begin(), carried.end());
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    const std::string upper = value::str_upper(name);
    if (key_names.contains(upper) || !visited.insert(name).second)
      continue;
    // A key of a finer grouping: the rows are that grouping's groups, never this one's.
    if (fixed && fixed->contains(upper)) {
      result = CarriedRows::DISTINCT;
      continue;
    }
    const std::string function = registry::get_feature_function(name, lf).value_or("");
    if (_SCALAR_UNIQUE_FUNCTIONS.contains(function))
      continue;
    // A window over the rows varies from row to row, its keys' groups included; over the rows of
    // an aggregation it is a value of that aggregation's grain, as its aggregates are.
    if (registry::is_window_function(function) && !reaches_aggregate(name, lf))
      return CarriedRows::EVERY;
    if (function == "AGGREGATE" || registry::is_aggregate_function(function)) {
      for (const std::string& own : static_analyses::_group_by_keys(name, lf))
        if (!key_names.contains(own)) {
          result = CarriedRows::DISTINCT;
          break;
        }
      continue;
    }
    std::vector<std::string> deps = compute_direct_dependencies(name, lf, nullptr, false);
    // The bound rows of an input vary per row, whatever their values are written with.
    if (_BINDING_SOURCE_FUNCTIONS.contains(function) || function.starts_with("BIND_"))
      return CarriedRows::EVERY;
    if (deps.empty()) {
      // A cast of a literal (a typed NULL) or an operation on literals is one value for every
      // row; any other feature without dependencies may vary per row.
      if (!_LITERAL_CAST_FUNCTIONS.contains(function) && !is_literal_valued(name, lf))
        return CarriedRows::EVERY;
      continue;
    }
    // What an EXTEND or RELATED computes in its nested query, with bindings of its own, is fixed
    // by its base: a lookup through a key is a value of the key, not of the row.
    if (const datamodel::FeaturePtr f = lf.contains(name) ? lf.get(name) : nullptr)
      keep_reads_outside_nested_query(*f, deps);
    for (auto& d : deps)
      stack.push_back(std::move(d));
  }
  return result;
}

bool is_whole_aggregate(const std::string& name, datamodel::LocalFeatures& lf) {
  const std::string function = registry::get_feature_function(name, lf).value_or("");
  return function == "AGGREGATE" ||
         (registry::is_aggregate_function(function) && !registry::is_window_function(function));
}

// Whether a grouping key that is not carried is still one value per tuple of the carried columns:
// computed from carried columns and constants alone (a key UPPER(g) beside a carried g, or a
// typed NULL), its groups are told apart by what the rows show.
bool key_determined_by_carried(const std::string& key,
                               const std::unordered_set<std::string>& carried_names,
                               datamodel::LocalFeatures& lf) {
  std::unordered_set<std::string> visited;
  std::vector<std::string> stack = {key};
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    if (carried_names.contains(value::str_upper(name)) || !visited.insert(name).second)
      continue;
    const std::string function = registry::get_feature_function(name, lf).value_or("");
    if (_BINDING_SOURCE_FUNCTIONS.contains(function) || function.starts_with("BIND_") ||
        registry::is_aggregate_function(function) || registry::is_window_function(function) ||
        function == "AGGREGATE")
      return false;
    std::vector<std::string> deps = compute_direct_dependencies(name, lf, nullptr, false);
    if (deps.empty()) {
      if (!_LITERAL_CAST_FUNCTIONS.contains(function) && !is_literal_valued(name, lf))
        return false;
      continue;
    }
    for (auto& d : deps)
      stack.push_back(std::move(d));
  }
  return true;
}

CarriedRows carried_rows(const std::vector<std::string>& carried,
                         const std::optional<std::vector<ExprPtr>>& keys,
                         datamodel::LocalFeatures& lf) {
  std::unordered_set<std::string> key_names;
  if (keys)
    for (const ExprPtr& k : *keys) {
      const auto name = k->get_value_feature_name();
      if (!name)
        return CarriedRows::GROUPED; // joining back needs every key as a named column
      key_names.insert(value::str_upper(*name));
    }
  // When every aggregate the carried columns hold (or are computed from) is grouped by carried
  // columns alone, those keys are one value per row of the result: the rows are then the groups,
  // one per distinct tuple of the carried keys, not the rows they were computed over. Where one
  // is grouped by a column that is not carried, its groups are not told apart by what the rows
  // show, and every row stays.
  std::unordered_set<std::string> carried_names;
  for (const std::string& name : carried)
    carried_names.insert(value::str_upper(name));
  std::unordered_set<std::string> fixed;
  std::unordered_set<std::string> visited;
  std::vector<std::string> stack(carried.begin(), carried.end());
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(name).second)
      continue;
    if (is_whole_aggregate(name, lf)) {
      const static_analyses::NameSet own = static_analyses::_group_by_keys(name, lf);
      if (!std::all_of(own.begin(), own.end(), [&](const std::string& k) {
            return carried_names.contains(k) || key_determined_by_carried(k, carried_names, lf);
          })) {
        fixed.clear();
        break;
      }
      fixed.insert(own.begin(), own.end());
      continue;
    }
    for (auto& d : stage_reads(name, lf))
      stack.push_back(std::move(d));
  }
  return carried_rows_by_keys(carried, key_names, lf, &fixed);
}

// The aggregates an AGGREGATE computes side by side (the feature itself for an aggregate).
std::vector<std::string> aggregated_members(const std::string& feature,
                                            datamodel::LocalFeatures& lf) {
  if (registry::get_feature_function(feature, lf).value_or("") != "AGGREGATE")
    return {feature};
  std::vector<std::string> members;
  const ExprPtr features = registry::get_feature_param(feature, "features", lf);
  for (auto inner_exprs = features->get_inner_exprs(&lf); const ExprPtr& element : *inner_exprs)
    members.push_back(inner_feature(element, lf)->name);
  return members;
}

// Whether an aggregate of a later layer of the plan aggregates carried columns (reads one through
// features that are no aggregates): it counts the rows, so that every row must stay, also when
// each carried column is fixed inside this aggregate's groups.
bool later_aggregate_reads(const std::vector<std::string>& carried, const Value& jinja_params,
                           std::int64_t layer, datamodel::LocalFeatures& lf) {
  const Value plan = f::entry_or(jinja_params, "query_plan");
  // Carrying no column beside its keys, the aggregation still gives a later one its rows to count.
  if (!plan.is_sequence())
    return false;
  const std::unordered_set<std::string> carried_names(carried.begin(), carried.end());
  auto is_aggregate = [&](const std::string& name) { return is_whole_aggregate(name, lf); };
  std::unordered_set<std::string> visited;
  for (const Value& item : plan.iterate()) {
    const auto stage = item.object_as<QueryPlanStage>();
    if (!stage || stage->layer <= layer)
      continue;
    for (const std::string& start : stage->fields_or_features_to_compute) {
      if (!lf.contains(start) || !is_aggregate(start))
        continue;
      // Its GROUP BY keys it reads to group by, not to aggregate: the rows of this aggregation keep
      // every key's value, so an aggregate of its results grouped by those keys counts its groups.
      // One that aggregates no feature (COUNT(*)) counts the rows. An AGGREGATE of several is read
      // aggregate by aggregate; one over the results of a finer grouping reads their distinct
      // groups itself (`finer_grain`).
      std::vector<std::string> stack;
      for (const std::string& aggregate : aggregated_members(start, lf)) {
        if (finer_grain(aggregate, lf))
          continue;
        std::vector<std::string> read = reads_beside_group_keys(aggregate, lf);
        if (read.empty())
          return true;
        for (std::string& dependency : read)
          stack.push_back(std::move(dependency));
      }
      while (!stack.empty()) {
        std::string name = std::move(stack.back());
        stack.pop_back();
        if (carried_names.contains(name))
          return true;
        if (!lf.contains(name) || is_aggregate(name) || !visited.insert(name).second)
          continue;
        for (auto& d : stage_reads(name, lf))
          stack.push_back(std::move(d));
      }
    }
  }
  return false;
}

// The keys of the carried aggregates of another grouping that the previous layer holds: the
// distinct rows are those of their groups, so that two groups alike in their values stay two.
std::vector<std::string> carried_group_keys(const std::vector<std::string>& carried,
                                            const Value& jinja_params, std::int64_t layer,
                                            datamodel::LocalFeatures& lf) {
  std::unordered_map<std::string, std::string> previous; // upper-cased -> as the layer holds it
  if (const Value plan = f::entry_or(jinja_params, "query_plan"); plan.is_sequence())
    for (const Value& item : plan.iterate())
      if (const auto stage = item.object_as<QueryPlanStage>(); stage && stage->layer == layer - 1) {
        for (const auto* names :
             {&stage->fields_or_features_to_compute, &stage->fields_or_features_to_report})
          for (const std::string& n : *names)
            previous.emplace(value::str_upper(n), n);
        // An aggregation's join-back holds its own GROUP BY keys beside what it carries.
        for (const std::string& n : stage->fields_or_features_to_compute) {
          const std::string function = registry::get_feature_function(n, lf).value_or("");
          if (function == "AGGREGATE" || registry::is_aggregate_function(function))
            for (const std::string& key : static_analyses::_group_by_keys(n, lf))
              previous.emplace(value::str_upper(key), key);
        }
      }
  std::vector<std::string> out;
  for (const std::string& name : carried) {
    const std::string function = registry::get_feature_function(name, lf).value_or("");
    if (function != "AGGREGATE" && !registry::is_aggregate_function(function))
      continue;
    for (const std::string& key : static_analyses::_group_by_keys(name, lf))
      if (auto it = previous.find(key);
          it != previous.end() && std::find(out.begin(), out.end(), it->second) == out.end())
        out.push_back(it->second);
  }
  return out;
}

// The group_by keys of an aggregate: none without a grouping, one for a key that is no array.
std::optional<std::vector<ExprPtr>> group_by_exprs(const ExprPtr& group_by,
                                                   datamodel::LocalFeatures& lf) {
  if (group_by->is_array())
    return *group_by->get_inner_exprs(&lf);
  if (group_by->is_not_empty())
    return std::vector<ExprPtr>{group_by};
  return std::nullopt;
}

// How the stage of an aggregate at `layer` meets the rows of the previous layer.
CarriedRows stage_rows(const std::vector<std::string>& carried,
                       const std::optional<std::vector<ExprPtr>>& keys, const Value& jinja_params,
                       std::int64_t layer, datamodel::LocalFeatures& lf) {
  if (layer <= 0)
    return CarriedRows::GROUPED;
  CarriedRows rows = carried_rows(carried, keys, lf);
  if (rows != CarriedRows::EVERY && later_aggregate_reads(carried, jinja_params, layer, lf))
    rows = CarriedRows::EVERY;
  return rows;
}

struct AggregationPart {
  std::vector<ExprPtr> members;
  std::vector<ExprPtr> distinct_columns; // none: the previous layer's rows as they are
};

// The members of an aggregation split by the rows they read. One over the results of a finer
// grouping whose stage kept its rows (for an aggregate that counts them) reads those results'
// distinct groups: the aggregation's keys, the finer keys and what it reads of the previous layer.
// Empty when every member reads the previous layer's rows as they are.
std::vector<AggregationPart> aggregation_parts(const std::vector<ExprPtr>& members,
                                               const std::vector<ExprPtr>& keys,
                                               const Value& jinja_params, std::int64_t layer,
                                               datamodel::LocalFeatures& lf) {
  const Value plan = f::entry_or(jinja_params, "query_plan");
  if (layer <= 0 || !plan.is_sequence())
    return {};
  std::unordered_map<std::string, std::shared_ptr<const QueryPlanStage>> stage_of;
  std::unordered_map<std::string, std::string> previous; // upper-cased -> as the layer holds it
  for (const Value& item : plan.iterate())
    if (const auto stage = item.object_as<QueryPlanStage>()) {
      for (const std::string& n : stage->fields_or_features_to_compute)
        stage_of.emplace(n, stage);
      if (stage->layer == layer - 1)
        for (const auto* names :
             {&stage->fields_or_features_to_compute, &stage->fields_or_features_to_report})
          for (const std::string& n : *names)
            previous.emplace(value::str_upper(n), n);
    }
  AggregationPart rows;
  std::vector<std::pair<std::set<std::string>, AggregationPart>> finer;
  for (const ExprPtr& member : members) {
    const std::string name = member->get_value_str();
    const std::optional<FinerGrain> grain = finer_grain(name, lf);
    const auto stage = grain ? stage_of.find(grain->aggregate) : stage_of.end();
    if (stage == stage_of.end() || stage->second->cte_type != shared::CteTypeEnum::AGGREGATE ||
        stage_rows(
            stage->second->fields_or_features_to_report,
            group_by_exprs(registry::get_feature_param(grain->aggregate, "group_by", lf), lf),
            jinja_params, stage->second->layer, lf) == CarriedRows::GROUPED) {
      rows.members.push_back(member);
      continue;
    }
    std::set<std::string> grain_keys;
    for (const std::string& k : grain->keys)
      grain_keys.insert(value::str_upper(k));
    auto part = std::find_if(finer.begin(), finer.end(),
                             [&](const auto& p) { return p.first == grain_keys; });
    if (part == finer.end()) {
      AggregationPart fresh;
      fresh.distinct_columns = keys;
      for (const std::string& k : grain->keys) {
        const auto held = previous.find(value::str_upper(k));
        if (held == previous.end())
          throw shared::ApplicationException("AGGREGATE-FINER-KEY-NOT-CARRIED",
                                             "The layer before " + name + " holds no column " + k +
                                                 " to tell apart the groups of " +
                                                 grain->aggregate);
        fresh.distinct_columns.push_back(Expression::Identifier(held->second));
      }
      finer.emplace_back(grain_keys, std::move(fresh));
      part = std::prev(finer.end());
    }
    part->second.members.push_back(member);
    // What the member reads of the previous layer: the columns its definition reaches first.
    std::unordered_set<std::string> visited;
    for (std::vector<std::string> stack = compute_direct_dependencies(name, lf, nullptr, false);
         !stack.empty();) {
      std::string read = std::move(stack.back());
      stack.pop_back();
      if (!visited.insert(read).second)
        continue;
      if (const auto held = previous.find(value::str_upper(read)); held != previous.end()) {
        part->second.distinct_columns.push_back(Expression::Identifier(held->second));
        continue;
      }
      if (lf.contains(read))
        for (auto& d : compute_direct_dependencies(read, lf, nullptr, false))
          stack.push_back(std::move(d));
    }
  }
  if (finer.empty())
    return {};
  std::vector<AggregationPart> parts;
  if (!rows.members.empty())
    parts.push_back(std::move(rows));
  for (auto& [grain_keys, part] : finer) {
    part.distinct_columns =
        shared::deduplicate_identifier_expr_preserve_order(part.distinct_columns);
    parts.push_back(std::move(part));
  }
  return parts;
}

} // namespace

std::optional<FinerGrain> finer_grain(const std::string& aggregate, datamodel::LocalFeatures& lf) {
  if (!lf.contains(aggregate) ||
      registry::get_feature_function(aggregate, lf).value_or("") == "AGGREGATE" ||
      !is_whole_aggregate(aggregate, lf))
    return std::nullopt;
  const std::vector<std::string> reads = reads_beside_group_keys(aggregate, lf);
  if (reads.empty())
    return std::nullopt;
  const static_analyses::NameSet own = static_analyses::_group_by_keys(aggregate, lf);
  // Its GROUP BY keys computed from aggregates (SUM(s) GROUP BY s > 5 over s GROUP BY g): they
  // group the finer groups, as a coarser key of theirs does.
  std::vector<std::string> derived;
  for (const std::string& key : own)
    if (is_whole_aggregate(key, lf) || reaches_aggregate(key, lf))
      derived.push_back(key);
  // The aggregates met first on the paths of what it reads and of its derived keys.
  std::vector<std::string> met;
  std::unordered_set<std::string> visited;
  std::vector<std::string> start = reads;
  start.insert(start.end(), derived.begin(), derived.end());
  for (std::vector<std::string> stack = std::move(start); !stack.empty();) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    if (!lf.contains(name) || !visited.insert(name).second)
      continue;
    if (is_whole_aggregate(name, lf)) {
      met.push_back(std::move(name));
      continue;
    }
    // A window is computed over the rows its stage reads, one value a row.
    if (registry::is_window_function(registry::get_feature_function(name, lf).value_or("")))
      return std::nullopt;
    for (auto& d : stage_reads(name, lf))
      stack.push_back(std::move(d));
  }
  if (met.empty())
    return std::nullopt;
  const auto grouping = finest_grouping(met, lf);
  const std::string& finest = grouping.first;
  const static_analyses::NameSet& finest_keys = grouping.second;
  const auto within = [](const static_analyses::NameSet& inner,
                         const static_analyses::NameSet& outer) {
    return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
  };
  for (const std::string& m : met)
    if (!within(static_analyses::_group_by_keys(m, lf), finest_keys))
      return std::nullopt;
  static_analyses::NameSet plain;
  for (const std::string& key : own)
    if (std::find(derived.begin(), derived.end(), key) == derived.end())
      plain.insert(key);
  if ((derived.empty() && own.size() >= finest_keys.size()) || !within(plain, finest_keys))
    return std::nullopt;
  const std::unordered_set<std::string> finest_names(finest_keys.begin(), finest_keys.end());
  if (carried_rows_by_keys(reads, finest_names, lf) != CarriedRows::GROUPED ||
      carried_rows_by_keys(derived, finest_names, lf) != CarriedRows::GROUPED)
    return std::nullopt;
  FinerGrain grain{.aggregate = finest, .keys = {}};
  if (const ExprPtr group_by = registry::get_feature_param(finest, "group_by", lf))
    grain.keys = datamodel::expr_to_feature_names(group_by);
  return grain;
}

std::vector<std::string> grain_window_keys(const std::string& window,
                                           datamodel::LocalFeatures& lf) {
  if (!lf.contains(window) ||
      !registry::is_window_function(registry::get_feature_function(window, lf).value_or("")))
    return {};
  std::string finest;
  std::size_t finest_size = 0;
  std::unordered_set<std::string> visited;
  for (std::vector<std::string> stack = compute_direct_dependencies(window, lf, nullptr, false);
       !stack.empty();) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    if (!lf.contains(name) || !visited.insert(name).second)
      continue;
    if (is_whole_aggregate(name, lf)) {
      if (const std::size_t size = static_analyses::_group_by_keys(name, lf).size();
          finest.empty() || size > finest_size)
        finest = name, finest_size = size;
      continue;
    }
    for (auto& d : stage_reads(name, lf))
      stack.push_back(std::move(d));
  }
  if (finest.empty())
    return {};
  const ExprPtr group_by = registry::get_feature_param(finest, "group_by", lf);
  return group_by ? datamodel::expr_to_feature_names(group_by) : std::vector<std::string>{};
}

std::vector<GrainWindows> grain_windows(const std::vector<std::string>& computed,
                                        const Value& jinja_params, std::int64_t layer,
                                        datamodel::LocalFeatures& lf) {
  std::vector<GrainWindows> out;
  const Value plan = f::entry_or(jinja_params, "query_plan");
  if (layer <= 0 || !plan.is_sequence())
    return out;
  // The previous layer's names are gathered only for a layer that computes such a window: each
  // layer of a long chain carries every field before it, and gathering them at each layer made
  // the chain's compilation grow with the square of its length.
  std::vector<const std::string*> windows;
  for (const std::string& window : computed)
    if (lf.contains(window) &&
        registry::is_window_function(registry::get_feature_function(window, lf).value_or("")) &&
        reaches_aggregate(window, lf))
      windows.push_back(&window);
  if (windows.empty())
    return out;
  std::unordered_map<std::string, std::string> previous; // upper-cased -> as the layer holds it
  for (const Value& item : plan.iterate())
    if (const auto stage = item.object_as<QueryPlanStage>(); stage && stage->layer == layer - 1) {
      for (const auto* names :
           {&stage->fields_or_features_to_compute, &stage->fields_or_features_to_report})
        for (const std::string& n : *names)
          previous.emplace(value::str_upper(n), n);
      // An aggregation's join-back holds its own GROUP BY keys beside what it carries.
      for (const std::string& n : stage->fields_or_features_to_compute)
        if (lf.contains(n) && is_whole_aggregate(n, lf))
          for (const std::string& key : static_analyses::_group_by_keys(n, lf))
            previous.emplace(value::str_upper(key), key);
    }
  for (const std::string* window_at : windows) {
    const std::string& window = *window_at;
    // The columns of the previous layer the window reads first, and the aggregates met first
    // beyond them (two aggregates of one grouping reach the window as fields of their bundle).
    std::vector<std::string> met;
    std::vector<std::string> reads;
    std::unordered_set<std::string> visited;
    std::vector<std::pair<std::string, bool>> stack;
    for (auto& d : compute_direct_dependencies(window, lf, nullptr, false))
      stack.emplace_back(std::move(d), false);
    while (!stack.empty()) {
      auto [name, beyond] = std::move(stack.back());
      stack.pop_back();
      // A column read directly and through another is read either way.
      if (!visited.insert(name + (beyond ? "\n" : "")).second)
        continue;
      if (!beyond)
        if (const auto held = previous.find(value::str_upper(name)); held != previous.end()) {
          reads.push_back(held->second);
          beyond = true;
        }
      if (!lf.contains(name))
        continue;
      if (is_whole_aggregate(name, lf)) {
        met.push_back(name);
        continue;
      }
      for (auto& d : stage_reads(name, lf))
        stack.emplace_back(std::move(d), beyond);
    }
    if (met.empty())
      continue;
    // The finest grouping met, which holds the keys of every other: the grain of the window.
    const auto grouping = finest_grouping(met, lf);
    const std::string& finest = grouping.first;
    const static_analyses::NameSet& finest_keys = grouping.second;
    const bool nested = std::all_of(met.begin(), met.end(), [&](const std::string& m) {
      const static_analyses::NameSet keys = static_analyses::_group_by_keys(m, lf);
      return std::includes(finest_keys.begin(), finest_keys.end(), keys.begin(), keys.end());
    });
    const std::unordered_set<std::string> key_names(finest_keys.begin(), finest_keys.end());
    if (!nested || carried_rows_by_keys(reads, key_names, lf) != CarriedRows::GROUPED)
      continue;
    std::vector<std::string> keys;
    if (const ExprPtr group_by = registry::get_feature_param(finest, "group_by", lf))
      for (const std::string& key : datamodel::expr_to_feature_names(group_by)) {
        const auto held = previous.find(value::str_upper(key));
        if (held == previous.end()) {
          keys.clear();
          break;
        }
        keys.push_back(held->second);
      }
    if (keys.size() != finest_keys.size())
      continue;
    std::vector<std::string> other_reads;
    for (std::string& r : reads)
      if (!key_names.contains(value::str_upper(r)) &&
          std::find(other_reads.begin(), other_reads.end(), r) == other_reads.end())
        other_reads.push_back(std::move(r));
    auto grain =
        std::find_if(out.begin(), out.end(), [&](const GrainWindows& g) { return g.keys == keys; });
    if (grain == out.end()) {
      out.push_back({.windows = {}, .keys = keys, .reads = {}});
      grain = std::prev(out.end());
    }
    grain->windows.push_back(window);
    for (std::string& r : other_reads)
      if (std::find(grain->reads.begin(), grain->reads.end(), r) == grain->reads.end())
        grain->reads.push_back(std::move(r));
  }
  const Value language = f::entry_or(jinja_params, "language");
  if (!language.truthy() ||
      shared::from_dynamic<shared::LanguageEnum>(language) != shared::LanguageEnum::BIGQUERY)
    return out;
  for (GrainWindows& grain : out)
    for (const auto* names : {&grain.keys, &grain.reads})
      for (const std::string& name : *names)
        if (!bigquery_groups_by(Expression::Identifier(name)->get_type(&lf)))
          grain.by_text.push_back(name);
  return out;
}

const Value& deduplicate_helper() {
  static const Value v = Value::function("deduplicate", [](const value::CallArgs& c) {
    std::vector<ExprPtr> items;
    if (!c.args.empty())
      for (const Value& item : c.args[0].iterate()) {
        auto e = item.object_as<datamodel::Expr>();
        if (!e)
          throw shared::ApplicationException("ITEM-IS-NOT-AN-IDENTIFIER-EXPR",
                                             "item=" + item.repr() + " is not an IdentifierExpr");
        items.push_back(e);
      }
    return exprs_value(shared::deduplicate_identifier_expr_preserve_order(items));
  });
  return v;
}

std::string query_aggregate(const std::string& feature_final,
                            const datamodel::LocalFeaturesPtr& local_features,
                            const Value& jinja_params,
                            const std::optional<std::vector<std::string>>& features_non_affected,
                            const std::optional<std::vector<std::string>>&) {
  datamodel::LocalFeatures& lf = *local_features;
  const std::vector<std::string> carried =
      features_non_affected.value_or(std::vector<std::string>{});
  const std::string function = registry::get_feature_function(feature_final, lf).value_or("");
  const ExprPtr group_by = registry::get_feature_param(feature_final, "group_by", lf);

  if (!group_by->is_array() && !group_by->is_empty()) {
    const std::string label = feature_label(feature_final, &lf);
    raise_for_feature("AGGREGATE-GROUP-BY-NOT-ARRAY",
                      "AGGREGATE() group_by must be an ARRAY (or empty) when defining " + label +
                          "; got " +
                          group_by->get_type(&lf)->serialize(shared::LanguageEnum::QUELM) + ".",
                      feature_final, label, lf);
  }
  const std::optional<std::vector<ExprPtr>> fields_aggregate = group_by_exprs(group_by, lf);

  std::vector<ExprPtr> carried_exprs;
  if (!carried.empty())
    carried_exprs = *datamodel::feature_names_to_expr(carried)->get_inner_exprs(&lf);

  std::vector<ExprPtr> to_aggregate;
  if (function == "AGGREGATE") {
    const ExprPtr features = registry::get_feature_param(feature_final, "features", lf);
    for (auto inner_exprs = features->get_inner_exprs(&lf); const ExprPtr& element : *inner_exprs) {
      const datamodel::FeaturePtr inner = inner_feature(element, lf);
      const std::string inner_function = inner->function.value_or("None");
      if (!registry::is_aggregate_function(inner_function)) {
        const std::string label = feature_label(feature_final, &lf);
        raise_for_feature("ONLY-AGGREGATE-FUNCTIONS-ALLOWED",
                          "AGGREGATE() may only contain aggregate functions when defining " +
                              label + "; got " + inner_function + " for column " +
                              readable_feature_names({inner->name}, &lf)[0] + ".",
                          feature_final, label, lf);
      }
      to_aggregate.push_back(Expression::Identifier(inner->name));
    }
  } else if (registry::is_aggregate_function(function)) {
    to_aggregate.push_back(Expression::Identifier(feature_final));
  }

  const std::int64_t stage_layer = f::int_entry(jinja_params, "layer");
  const CarriedRows rows = stage_rows(carried, fields_aggregate, jinja_params, stage_layer, lf);
  const bool keep_rows = rows != CarriedRows::GROUPED;
  std::vector<ExprPtr> distinct_keys;
  if (rows == CarriedRows::DISTINCT)
    for (const std::string& key : carried_group_keys(carried, jinja_params, stage_layer, lf))
      distinct_keys.push_back(Expression::Identifier(key));

  // Constants carried through an aggregation of all rows are written out as their values instead
  // of being grouped by: a grouping by a constant gives no row for no input rows, where the
  // aggregate of all rows gives its one row.
  std::vector<ExprPtr> written_out;
  if (!keep_rows && !carried.empty() && (!fields_aggregate || fields_aggregate->empty())) {
    std::unordered_map<std::string, bool> memo;
    if (std::all_of(carried.begin(), carried.end(),
                    [&](const std::string& c) { return is_constant_feature(c, lf, memo); })) {
      written_out = carried_exprs;
      carried_exprs.clear();
    }
  }

  // The keys the aggregation groups by: the carried columns too when they are fixed in its groups.
  std::vector<ExprPtr> aggregation_keys = keep_rows ? std::vector<ExprPtr>{} : carried_exprs;
  if (fields_aggregate)
    aggregation_keys.insert(aggregation_keys.end(), fields_aggregate->begin(),
                            fields_aggregate->end());
  const std::vector<AggregationPart> parts = aggregation_parts(
      to_aggregate, shared::deduplicate_identifier_expr_preserve_order(aggregation_keys),
      jinja_params, stage_layer, lf);

  if (f::has_sqlg_plan(jinja_params)) {
    const auto emit = current_sqlg_stage_services().emit_aggregate_sqlglot;
    if (!emit)
      raise_sqlg_stage_not_available("emit_aggregate_sqlglot");
    return emit({.jinja_params = jinja_params,
                 .feature_final = feature_final,
                 .features_non_affected_exprs = carried_exprs,
                 .features_to_aggregate = to_aggregate,
                 .fields_aggregate = fields_aggregate,
                 .keep_rows = keep_rows,
                 .distinct_rows = rows == CarriedRows::DISTINCT,
                 .distinct_keys = distinct_keys,
                 .written_out = written_out,
                 .parts = [&] {
                   std::vector<AggregateSqlgPart> out;
                   for (const AggregationPart& part : parts)
                     out.push_back(
                         {.members = part.members, .distinct_columns = part.distinct_columns});
                   return out;
                 }()});
  }

  const templating::Kwargs extras = {
      {"feature_final_expr", Value(std::make_shared<datamodel::IdentifierExpr>(feature_final))},
      {"features_non_affected_exprs", exprs_value(carried_exprs)},
      {"features_to_aggregate", exprs_value(to_aggregate)},
      {"fields_aggregate", fields_aggregate ? exprs_value(*fields_aggregate) : Value()},
      {"deduplicate", deduplicate_helper()},
      // BigQuery groups by no ARRAY, STRUCT or JSON value: such a column is grouped by its text.
      {"groups_by_text",
       Value::function("groups_by_text",
                       [local_features](const value::CallArgs& c) {
                         const auto e =
                             c.args.empty() ? nullptr : c.args[0].object_as<datamodel::Expr>();
                         return Value(e && !bigquery_groups_by(e->get_type(local_features.get())));
                       })},
      {"distinct_rows", Value(rows == CarriedRows::DISTINCT)},
      {"distinct_keys_exprs", exprs_value(distinct_keys)},
      {"written_out_exprs", exprs_value(written_out)},
  };
  static const shared::TemplateCompiled aggregation(f::strip(AGGREGATION_TEMPLATE));
  static const shared::TemplateCompiled reselection(f::strip(AGGREGATE_RESELECTION_TEMPLATE));
  static const shared::TemplateCompiled join_back(f::strip(AGGREGATE_JOIN_BACK_TEMPLATE));
  static const shared::TemplateCompiled distinct_rows(f::strip(DISTINCT_ROWS_TEMPLATE));
  auto with = [](templating::Kwargs kwargs, const std::string& key, Value v) {
    for (auto& [k, held] : kwargs)
      if (k == key) {
        held = std::move(v);
        return kwargs;
      }
    kwargs.emplace_back(key, std::move(v));
    return kwargs;
  };
  auto distinct_sql = [&](const std::vector<ExprPtr>& told_apart) {
    return Value(f::render(distinct_rows, jinja_params,
                           with(extras, "told_apart", exprs_value(told_apart))));
  };
  const templating::Kwargs keys_only =
      keep_rows ? with(extras, "features_non_affected_exprs", exprs_value({})) : extras;
  std::string aggregation_body;
  if (parts.size() == 1) {
    aggregation_body =
        f::render(aggregation, jinja_params,
                  with(keys_only, "distinct_source", distinct_sql(parts[0].distinct_columns)));
  } else if (parts.size() > 1) {
    // Each part one column per member over its own rows; the parts joined on the keys.
    Value::List part_sql;
    std::unordered_map<std::string, std::int64_t> part_index;
    for (const AggregationPart& part : parts) {
      templating::Kwargs kwargs =
          with(keys_only, "features_to_aggregate", exprs_value(part.members));
      kwargs = with(std::move(kwargs), "part_columns", Value(true));
      kwargs = with(std::move(kwargs), "written_out_exprs", exprs_value({}));
      if (!part.distinct_columns.empty())
        kwargs = with(std::move(kwargs), "distinct_source", distinct_sql(part.distinct_columns));
      for (const ExprPtr& member : part.members)
        part_index.emplace(member->get_value_str(), static_cast<std::int64_t>(part_sql.size()));
      part_sql.push_back(Value(f::render(aggregation, jinja_params, kwargs)));
    }
    templating::Kwargs kwargs = with(keys_only, "joined_parts", Value::list(std::move(part_sql)));
    kwargs = with(std::move(kwargs), "part_of",
                  Value::function("part_of", [part_index](const value::CallArgs& c) {
                    const auto e =
                        c.args.empty() ? nullptr : c.args[0].object_as<datamodel::Expr>();
                    const auto at = e ? part_index.find(e->get_value_str()) : part_index.end();
                    if (at == part_index.end())
                      throw shared::ApplicationException("AGGREGATE-MEMBER-WITHOUT-PART",
                                                         "An aggregated member has no part");
                    return Value(at->second);
                  }));
    aggregation_body = f::render(aggregation, jinja_params, kwargs);
  } else {
    aggregation_body = f::render(aggregation, jinja_params, keys_only);
  }
  std::string reselection_body;
  if (keep_rows) {
    std::vector<ExprPtr> told_apart = carried_exprs;
    if (fields_aggregate)
      told_apart.insert(told_apart.end(), fields_aggregate->begin(), fields_aggregate->end());
    told_apart.insert(told_apart.end(), distinct_keys.begin(), distinct_keys.end());
    reselection_body = f::render(
        join_back, jinja_params,
        rows == CarriedRows::DISTINCT
            ? with(extras, "distinct_rows_sql",
                   distinct_sql(shared::deduplicate_identifier_expr_preserve_order(told_apart)))
            : extras);
  } else {
    reselection_body = f::render(reselection, jinja_params, extras);
  }

  const Value layout = f::entry(jinja_params, "cte_layout");
  const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(jinja_params, "layer");
  const std::string path = f::query_path(jinja_params);
  const std::string name = f::feature_name_for_stage(jinja_params).value_or(feature_final);
  const Value kind = shared::to_value(shared::CteTypeEnum::AGGREGATE);

  const std::string sub = f::placeholder(layout, prefix, layer, "aggregation");
  f::register_cte(layout, {.placeholder = sub,
                           .body = aggregation_body,
                           .depends_on = f::previous_layer(layout, prefix, layer),
                           .cte_type = kind,
                           .feature_name = name,
                           .query_path = path});
  std::vector<std::string> reselection_deps = {sub};
  if (keep_rows)
    for (auto& d : f::previous_layer(layout, prefix, layer))
      reselection_deps.push_back(std::move(d));
  f::register_cte(layout, {.placeholder = f::placeholder(layout, prefix, layer),
                           .body = reselection_body,
                           .depends_on = reselection_deps,
                           .cte_type = kind,
                           .feature_name = name,
                           .query_path = path});
  const std::string sep = f::separator(layer, f::int_entry(jinja_params, "last_layer"));
  if (f::flag_entry(jinja_params, "is_root_cte_layout"))
    return "";
  const std::string legacy_sub = f::legacy_name(prefix, layer, "aggregation");
  replace_all(reselection_body, sub, legacy_sub);
  return legacy_sub + " AS (\n" + aggregation_body + "\n), \n" +
         f::cte_text(f::legacy_name(prefix, layer), reselection_body) + sep;
}

} // namespace tarnvale::translator
