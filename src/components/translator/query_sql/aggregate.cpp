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
#include "components/translator/query.h"
#include "components/translator/query_sql/sqlg_stages.h"
#include "components/translator/query_sql/stage_frame.h"
#include "components/translator/static_analyses/implicit_grouping.h"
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

const std::set<std::string, std::less<>> _SCALAR_UNIQUE_FUNCTIONS = {"CONSTANT", "VALUE",
                                                                     "BIND_VALUE", "EVAL_CONST"};
const std::set<std::string, std::less<>> _BINDING_SOURCE_FUNCTIONS = {"EXTERNAL_WITH_BINDINGS"};
const std::set<std::string, std::less<>> _LITERAL_CAST_FUNCTIONS = {"CAST", "CAST_PG", "TRY_CAST",
                                                                    "UNSAFE_CAST"};

// clang-format off
// Without a previous layer the aggregate reads one row; BigQuery aggregates in no SELECT without
// FROM, so there the row is a one-row subquery. BigQuery groups by no STRUCT: a row key groups by
// its text (equal rows give equal texts), the row itself taken from its group.
const std::string_view AGGREGATION_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% set all_select_items = deduplicate((features_non_affected_exprs or []) + (fields_aggregate or [])) %}\n"
    "    {% for item in written_out_exprs or [] %}CAST({{ jterm(item, force_display_recursively=True) }} AS {{ gt(item) }}) AS {{ wi(item) }}, {% endfor %}{% for item in all_select_items %}{% if language == LanguageEnum.BIGQUERY and groups_by_text(item) %}ANY_VALUE({{ jterm(item) }}) AS {{ wi(item) }}{% else %}{{ jterm(item) }}{% endif %}, {% endfor %}\n"
    "    {% if features_to_aggregate|length == 1 %}\n"
    "        {{ jterm(features_to_aggregate[0], force_display_recursively=True) }}\n"
    "    {% else %}\n"
    "    {% if language == LanguageEnum.DUCKDB %}\n"
    "        STRUCT_PACK(\n"
    "            {% for feature_expr in features_to_aggregate %}{{ wi(feature_expr.get_value())|lower }} := {{ jterm(feature_expr, force_display_recursively=True) }}{{ ',\n"
    "\t' if not loop.last }}{% endfor %}\n"
    "        )\n"
    "        {% elif language == LanguageEnum.TRINO %}\n"
    "        CAST(ROW(\n"
    "            {% for feature_expr in features_to_aggregate %}{{ jterm(feature_expr, force_display_recursively=True) }}{{ ',\n"
    "\t' if not loop.last }}{% endfor %}\n"
    "        ) AS ROW(\n"
    "            {% for feature_expr in features_to_aggregate %}\"{{feature_expr.get_value()}}\" {{ gt(feature_expr) }}{{ ',\n"
    "\t' if not loop.last }}{% endfor %}\n"
    "        ))\n"
    "        {% elif language == LanguageEnum.BIGQUERY %}\n"
    "        STRUCT(\n"
    "            {% for feature_expr in features_to_aggregate %}{{ jterm(feature_expr, force_display_recursively=True) }} AS {{feature_expr.get_value()}}{{ ',\n"
    "\t' if not loop.last }}{% endfor %}\n"
    "        )\n"
    "        {% elif language == LanguageEnum.DATAFUSION %}\n"
    "        named_struct(\n"
    "            {% for feature_expr in features_to_aggregate %}'{{feature_expr.get_value()|lower}}', {{ jterm(feature_expr, force_display_recursively=True) }}{{ ',\n"
    "\t' if not loop.last }}{% endfor %}\n"
    "        )\n"
    "        {% endif %}\n"
    "    {% endif %} AS {{ wi(feature_final_expr) }}\n"
    "{% if layer > 0 %}FROM {{ ph(cte_prefix, layer - 1) }}{% elif language == LanguageEnum.BIGQUERY %}FROM (SELECT 1 AS _unit) AS _unit{% endif %}\n"
    "{% if (fields_aggregate and fields_aggregate|length > 0) or (features_non_affected_exprs and features_non_affected_exprs|length > 0) %}\n"
    "GROUP BY\n"
    "    {% set all_group_by_items = deduplicate((features_non_affected_exprs or []) + (fields_aggregate or [])) %}\n"
    "    {% for item in all_group_by_items %}{% if language == LanguageEnum.BIGQUERY and groups_by_text(item) %}TO_JSON_STRING({{ jterm(item) }}){% else %}{{ jterm(item) }}{% endif %}{{ ', ' if not loop.last }}{% endfor %}\n"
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
    "{% set told_apart = deduplicate((features_non_affected_exprs or []) + (fields_aggregate or []) + (distinct_keys_exprs or [])) %}\n"
    "{% if language == LanguageEnum.BIGQUERY %}\n"
    "FROM (SELECT {% for item in told_apart %}{% if groups_by_text(item) %}ANY_VALUE({{ wi(item) }}) AS {{ wi(item) }}{% else %}{{ wi(item) }}{% endif %}{{ ', ' if not loop.last }}{% endfor %} FROM {{ ph(cte_prefix, layer - 1) }} GROUP BY {% for item in told_apart %}{% if groups_by_text(item) %}TO_JSON_STRING({{ wi(item) }}){% else %}{{ wi(item) }}{% endif %}{{ ', ' if not loop.last }}{% endfor %}) AS _rows\n"
    "{% else %}\n"
    "FROM (SELECT DISTINCT {% for item in told_apart %}{{ wi(item) }}{{ ', ' if not loop.last }}{% endfor %} FROM {{ ph(cte_prefix, layer - 1) }}) AS _rows\n"
    "{% endif %}\n"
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
  CarriedRows result = CarriedRows::GROUPED;
  std::unordered_set<std::string> visited;
  std::vector<std::string> stack(carried.begin(), carried.end());
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    if (key_names.contains(value::str_upper(name)) || !visited.insert(name).second)
      continue;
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

// Whether an aggregate of a later layer of the plan aggregates carried columns (reads one through
// features that are no aggregates): it counts the rows, so that every row must stay, also when
// each carried column is fixed inside this aggregate's groups.
bool later_aggregate_reads(const std::vector<std::string>& carried, const Value& jinja_params,
                           std::int64_t layer, datamodel::LocalFeatures& lf) {
  const Value plan = f::entry_or(jinja_params, "query_plan");
  if (carried.empty() || !plan.is_sequence())
    return false;
  const std::unordered_set<std::string> carried_names(carried.begin(), carried.end());
  auto is_aggregate = [&](const std::string& name) {
    const std::string function = registry::get_feature_function(name, lf).value_or("");
    return function == "AGGREGATE" ||
           (registry::is_aggregate_function(function) && !registry::is_window_function(function));
  };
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
      // aggregate by aggregate.
      const auto keys = static_analyses::_group_by_keys(start, lf);
      std::vector<std::string> aggregates{start};
      if (registry::get_feature_function(start, lf).value_or("") == "AGGREGATE") {
        aggregates.clear();
        const ExprPtr features = registry::get_feature_param(start, "features", lf);
        for (auto inner_exprs = features->get_inner_exprs(&lf); const ExprPtr& element : *inner_exprs)
          aggregates.push_back(inner_feature(element, lf)->name);
      }
      std::vector<std::string> stack;
      for (const std::string& aggregate : aggregates) {
        std::size_t read = 0;
        for (std::string& dependency : compute_direct_dependencies(aggregate, lf, nullptr, false))
          if (!keys.contains(value::str_upper(dependency)))
            stack.push_back(std::move(dependency)), ++read;
        if (read == 0)
          return true;
      }
      while (!stack.empty()) {
        std::string name = std::move(stack.back());
        stack.pop_back();
        if (carried_names.contains(name))
          return true;
        if (!lf.contains(name) || is_aggregate(name) || !visited.insert(name).second)
          continue;
        std::vector<std::string> deps = compute_direct_dependencies(name, lf, nullptr, false);
        // What an EXTEND or RELATED computes in its nested query reads its own rows.
        if (const datamodel::FeaturePtr feature = lf.get(name))
          keep_reads_outside_nested_query(*feature, deps);
        for (auto& d : deps)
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

} // namespace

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
  std::optional<std::vector<ExprPtr>> fields_aggregate;
  if (group_by->is_array())
    fields_aggregate = *group_by->get_inner_exprs(&lf);
  else if (group_by->is_not_empty())
    fields_aggregate = std::vector<ExprPtr>{group_by};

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
  CarriedRows rows =
      stage_layer > 0 ? carried_rows(carried, fields_aggregate, lf) : CarriedRows::GROUPED;
  if (rows != CarriedRows::EVERY && stage_layer > 0 &&
      later_aggregate_reads(carried, jinja_params, stage_layer, lf))
    rows = CarriedRows::EVERY;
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
                 .written_out = written_out});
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
  std::string aggregation_body;
  std::string reselection_body;
  if (keep_rows) {
    templating::Kwargs keys_only = extras;
    for (auto& [key, v] : keys_only)
      if (key == "features_non_affected_exprs")
        v = exprs_value({});
    aggregation_body = f::render(aggregation, jinja_params, keys_only);
    reselection_body = f::render(join_back, jinja_params, extras);
  } else {
    aggregation_body = f::render(aggregation, jinja_params, extras);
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

bool is_constant_feature(const std::string& feature_name, datamodel::LocalFeatures& lf,
                         std::unordered_map<std::string, bool>& memo) {
  if (auto known = memo.find(feature_name); known != memo.end())
    return known->second;
  memo[feature_name] = false;
  const std::optional<std::string> function =
      lf.contains(feature_name) ? registry::get_feature_function(feature_name, lf) : std::nullopt;
  bool result = false;
  if (function && _SCALAR_UNIQUE_FUNCTIONS.contains(*function)) {
    result = true;
  } else if (function && !reads_rows(*function)) {
    // A variant of a constant is written out as its base with the replacements put in: an
    // operation on literals, which reads no feature.
    const std::vector<std::string> deps =
        compute_direct_dependencies(feature_name, lf, nullptr, false);
    // A literal the parser set apart (an element of a bound list) is no value of the request's.
    result = deps.empty()
                 ? !is_unnamed_feature_name(feature_name) && is_literal_valued(feature_name, lf)
                 : std::all_of(deps.begin(), deps.end(), [&](const std::string& d) {
                     return is_constant_feature(d, lf, memo);
                   });
  }
  memo[feature_name] = result;
  return result;
}

bool reads_rows(std::string_view function) {
  // The functions whose stages make rows of their own, or read those of a nested query.
  static const std::set<std::string, std::less<>> kStageFunctions = {
      "AGGREGATE",         "UNNEST",      "EXTEND",
      "RELATED",           "RECURSE",     "INPUT",
      "INPUT_TRANSFORM_L", "TRANSFORM_U", "TRANSFORM_L",
      "TRANSFORM_A",       "TRANSFORM_C", "ARRAY_MERGE_JOIN_FN"};
  if (_SCALAR_UNIQUE_FUNCTIONS.contains(function))
    return false;
  return kStageFunctions.contains(function) || registry::is_aggregate_function(function) ||
         registry::is_window_function(function) || function.starts_with("BIND_") ||
         function.starts_with("EXTERNAL_") || function.starts_with("SOURCE_");
}

bool is_literal_valued(std::string_view feature_name, datamodel::LocalFeatures& lf) {
  if (!lf.contains(feature_name) ||
      !compute_direct_dependencies(feature_name, lf, nullptr, false).empty())
    return false;
  const std::string function = registry::get_feature_function(feature_name, lf).value_or("");
  return !function.empty() && !reads_rows(function);
}

bool _is_feature_scalar_safe(std::string_view feature_name, datamodel::LocalFeatures& lf) {
  std::unordered_set<std::string> visited;
  std::vector<std::string> stack{std::string(feature_name)};
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(name).second)
      continue;
    const std::string function = registry::get_feature_function(name, lf).value_or("");
    if (_SCALAR_UNIQUE_FUNCTIONS.contains(function) || _BINDING_SOURCE_FUNCTIONS.contains(function))
      continue;
    std::vector<std::string> deps = compute_direct_dependencies(name, lf, nullptr, false);
    if (deps.empty())
      return false;
    for (auto& d : deps)
      stack.push_back(std::move(d));
  }
  return true;
}

} // namespace tarnvale::translator
