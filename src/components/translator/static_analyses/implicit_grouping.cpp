#include "components/translator/static_analyses/implicit_grouping.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/feature_captions.h"
#include "components/translator/feature_grain.h"
#include "components/translator/rewrites/rewrite_variants.h"
#include "components/translator/static_analyses/_codes.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "value/unicode.h"

namespace tarnvale::translator::static_analyses {

using value::Value;

const NameSet _ROW_SOURCE_FUNCTIONS = {
    "INPUT",  "INPUT_TRANSFORM_L",     "RELATED", "EXTERNAL_COLUMNS", "INLINE_COLUMNS",
    "UNNEST", "EXTERNAL_WITH_BINDINGS"};
const NameSet _CONSTANT_FUNCTIONS = {"CONSTANT", "VALUE", "EVAL_CONST", "BIND_VALUE"};

namespace {

std::string upper(std::string_view s) {
  return value::str_upper(s);
}

// A feature without a function name has no kind: it is treated as an ordinary function.
std::string function_of(std::string_view name, LocalFeatures& local_features) {
  return registry::get_feature_function(name, local_features).value_or("");
}

bool is_aggregate(const std::string& function) {
  return registry::is_aggregate_function(function) || is_geospatial_aggregate(function);
}

bool is_non_window_aggregate(const std::string& function) {
  return is_aggregate(function) && !registry::is_window_function(function);
}

bool is_aggregate_or_window(const std::string& function) {
  return is_aggregate(function) || registry::is_window_function(function);
}

std::vector<std::string> direct_dependencies(std::string_view name,
                                             const LocalFeatures& local_features) {
  return compute_direct_dependencies(name, local_features, nullptr,
                                     /*follow_feature_literals=*/false);
}

// The features whose values make a feature's value. A VARIANT is its base over its replacements:
// the features it replaces are not read. A call of a MACRO is the macro's base over the call's
// arguments.
std::vector<std::string> value_dependencies(std::string_view name, LocalFeatures& local_features) {
  std::vector<std::string> deps = direct_dependencies(name, local_features);
  const std::string function = function_of(name, local_features);
  auto feature_names = [&](const datamodel::ExprPtr& array) {
    NameSet out;
    if (array && array->is_array())
      for (auto items = array->get_inner_exprs(&local_features); const auto& item : *items)
        if (item)
          if (auto feature = item->get_value_feature_name())
            out.insert(upper(*feature));
    return out;
  };
  if (function == "VARIANT") {
    NameSet origins = feature_names(registry::get_feature_param(name, "origin", local_features));
    for (const auto& read :
         feature_names(registry::get_feature_param(name, "replacement", local_features)))
      origins.erase(read);
    if (auto base = registry::get_feature_param(name, "base", local_features))
      if (auto base_name = base->get_value_feature_name())
        origins.erase(upper(*base_name));
    std::erase_if(deps, [&](const std::string& dep) { return origins.contains(upper(dep)); });
  } else if (function == "POTENTIAL-MACRO-OR-UDF") {
    // The callee may be an alias of the macro.
    for (auto& dep : deps)
      if (const std::string macro = resolve_callee(dep, local_features);
          function_of(macro, local_features) == "MACRO")
        if (auto base = registry::get_feature_param(macro, "base", local_features))
          if (auto base_name = base->get_value_feature_name())
            dep = *base_name;
  }
  return deps;
}

// The names the SELECT list gives, in SELECT order.
std::vector<std::string> select_names(const QueryAttributes& query_attributes,
                                      const LocalFeatures& local_features) {
  std::vector<std::string> out;
  if (!query_attributes.select)
    return out;
  Value values = query_attributes.select->get_inner_values(&local_features);
  for (const auto& v : values.iterate()) {
    if (v.is_str()) {
      out.push_back(v.as_str());
    } else if (auto f = v.object_as<datamodel::Feature>()) {
      out.push_back(f->name);
    }
  }
  return out;
}

// --- Walks over the dependency graph ----------------------------------------------------------
//
// Both walks of the analysis ask one question: does a feature reach, through direct dependencies,
// a feature that ends the answer negatively ("bad"), without passing a feature that ends its path
// ("stop")? The walk is iterative (chains of any depth) and shares a memo between the features
// one analysis asks about, so that a SELECT list costs one walk of the catalogue in all: a
// feature is remembered once its whole reach is known.

enum class Step : std::uint8_t { STOP, BAD, EXPAND };

struct ReachMemo {
  std::unordered_map<std::string, bool> reaches_bad;
};

using Classify = std::function<Step(const std::string& name, std::vector<std::string>& deps)>;

// `entered` holds the names that count as already seen (they end their path); every name the walk
// enters is added to it. The components of features that depend on each other are found as the
// walk goes (Tarjan's way), so a cycle is settled once, when its first feature is left.
bool reaches_bad(const std::string& start, const Classify& classify, ReachMemo& memo,
                 NameSet& entered) {
  struct Frame {
    std::string name;
    std::vector<std::string> deps;
    std::size_t next = 0;
  };
  std::vector<Frame> path;
  std::unordered_map<std::string, std::size_t> index, low;
  std::vector<std::string> component; // walked features whose component is still open
  std::unordered_set<std::string> open;
  std::size_t counter = 0;

  // Enters a name: its answer when it is known at once (true: it reaches something bad), else
  // none and a new frame. `from` is the frame whose dependency it is.
  auto enter = [&](const std::string& name, const std::string* from) -> std::optional<bool> {
    if (auto it = memo.reaches_bad.find(name); it != memo.reaches_bad.end())
      return it->second;
    if (open.contains(name)) {
      low[*from] = std::min(low[*from], index[name]);
      return false;
    }
    if (entered.contains(name))
      return false;
    entered.insert(name);
    std::vector<std::string> deps;
    switch (classify(name, deps)) {
    case Step::STOP:
      memo.reaches_bad[name] = false;
      return false;
    case Step::BAD:
      memo.reaches_bad[name] = true;
      return true;
    case Step::EXPAND:
      break;
    }
    index[name] = low[name] = counter++;
    component.push_back(name);
    open.insert(name);
    path.push_back({name, std::move(deps), 0});
    return std::nullopt;
  };

  if (auto known = enter(start, nullptr))
    return *known;
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next < top.deps.size()) {
      const std::string dep = top.deps[top.next++];
      const std::string from = top.name;
      std::optional<bool> answer = enter(dep, &from);
      if (answer && *answer) {
        // Every feature on the path reaches what was found.
        for (const auto& frame : path)
          memo.reaches_bad[frame.name] = true;
        return true;
      }
      continue; // `top` may have moved when a frame was pushed
    }
    const std::string name = std::move(top.name);
    path.pop_back();
    if (!path.empty())
      low[path.back().name] = std::min(low[path.back().name], low[name]);
    if (low[name] != index[name])
      continue;
    // A whole component is walked and nothing bad was reached from it.
    while (true) {
      std::string member = std::move(component.back());
      component.pop_back();
      open.erase(member);
      memo.reaches_bad[member] = false;
      if (member == name)
        break;
    }
  }
  return false;
}

bool aggregate_derived(std::string_view feature_name, LocalFeatures& local_features,
                       ReachMemo& memo, NameSet* stack = nullptr) {
  NameSet own;
  Classify classify = [&](const std::string& name, std::vector<std::string>& deps) {
    const std::string function = function_of(name, local_features);
    if (registry::is_window_function(function) || is_aggregate(function) ||
        _CONSTANT_FUNCTIONS.contains(function))
      return Step::STOP;
    if (_ROW_SOURCE_FUNCTIONS.contains(function) || function.starts_with("BIND_"))
      return Step::BAD;
    deps = value_dependencies(name, local_features);
    return deps.empty() ? Step::BAD : Step::EXPAND;
  };
  return !reaches_bad(std::string(feature_name), classify, memo, stack ? *stack : own);
}

bool depends_only_on(std::string_view feature_name, const NameSet& select_aggregate_names,
                     LocalFeatures& local_features, ReachMemo& memo) {
  if (select_aggregate_names.empty())
    return false;
  NameSet entered;
  Classify classify = [&](const std::string& name, std::vector<std::string>& deps) {
    if (select_aggregate_names.contains(upper(name)))
      return Step::STOP;
    const std::string function = function_of(name, local_features);
    if (is_non_window_aggregate(function) || _ROW_SOURCE_FUNCTIONS.contains(function))
      return Step::BAD;
    deps = value_dependencies(name, local_features);
    return deps.empty() ? Step::BAD : Step::EXPAND;
  };
  return !reaches_bad(std::string(feature_name), classify, memo, entered);
}

NameSet upper_set(const std::vector<std::string>& names) {
  NameSet out;
  for (const auto& n : names)
    out.insert(upper(n));
  return out;
}

bool where_is_empty(const QueryAttributes& query_attributes) {
  return !query_attributes.where || query_attributes.where->is_empty();
}

[[noreturn]] void raise(std::string_view code, std::string message,
                        shared::Locations at = nullptr) {
  throw shared::UserException(std::string(code), std::move(message), std::move(at));
}

// Where the SELECT output is written, else where the aggregate it resolves to is.
shared::Locations output_place(std::string_view output, std::string_view aggregate,
                               LocalFeatures& local_features) {
  for (const std::string_view name : {output, aggregate})
    if (auto at = datamodel::feature_name_to_location(name, local_features); !at.empty())
      return shared::make_locations(std::move(at));
  return nullptr;
}

} // namespace

// --- Aggregate recognition --------------------------------------------------------------------

namespace {

// What a VARIANT or a call of a MACRO recomputes: its base, read with each replaced feature
// (origin, macro input) as its replacement (argument); an empty replacement is no feature.
struct Recomputation {
  std::string base;
  std::vector<std::pair<std::string, std::string>> replaced;
};

std::optional<Recomputation> recomputation(std::string_view feature_name,
                                           const std::string& function,
                                           LocalFeatures& local_features) {
  auto names_of = [&](const datamodel::ExprPtr& array) {
    std::vector<std::string> out;
    if (array && array->is_array())
      for (auto items = array->get_inner_exprs(&local_features); const auto& item : *items) {
        auto name = item ? item->get_value_feature_name() : std::nullopt;
        out.push_back(name ? *name : std::string());
      }
    return out;
  };
  auto name_of = [](const datamodel::ExprPtr& expr) {
    auto name = expr ? expr->get_value_feature_name() : std::nullopt;
    return name ? *name : std::string();
  };
  Recomputation out;
  std::vector<std::string> origins, replacements;
  if (function == "VARIANT") {
    out.base = name_of(registry::get_feature_param(feature_name, "base", local_features));
    origins = names_of(registry::get_feature_param(feature_name, "origin", local_features));
    replacements =
        names_of(registry::get_feature_param(feature_name, "replacement", local_features));
  } else if (function == "POTENTIAL-MACRO-OR-UDF") {
    std::optional<std::string> macro;
    for (const auto& dep : direct_dependencies(feature_name, local_features))
      if (std::string callee = resolve_callee(dep, local_features);
          function_of(callee, local_features) == "MACRO") {
        macro = std::move(callee);
        break;
      }
    if (!macro)
      return std::nullopt;
    out.base = name_of(registry::get_feature_param(*macro, "base", local_features));
    origins = names_of(registry::get_feature_param(*macro, "inputs", local_features));
    // A call with fewer arguments than the macro has inputs is refused for its arity where its
    // type is inferred; it recomputes nothing here.
    const datamodel::FeaturePtr call = registry::get_feature_or_none(feature_name, local_features);
    for (std::size_t i = 0; i < origins.size(); ++i) {
      const datamodel::ExprPtr argument =
          call ? call->param("position_" + std::to_string(i)) : nullptr;
      if (!argument)
        return std::nullopt;
      replacements.push_back(name_of(argument));
    }
  } else {
    return std::nullopt;
  }
  if (out.base.empty())
    return std::nullopt;
  for (std::size_t i = 0; i < origins.size() && i < replacements.size(); ++i)
    if (!origins[i].empty())
      out.replaced.emplace_back(origins[i], replacements[i]);
  return out;
}

// The aggregate a feature reads directly. A VARIANT, and a call of a MACRO, is its base over its
// replacements: it reads the aggregate its base is or reads, a replaced aggregate being read as
// its replacement (a VARIANT replacing SUM(x) by x reads no aggregate).
std::optional<std::string> wrapped_aggregate(std::string_view feature_name,
                                             const std::string& function,
                                             LocalFeatures& local_features) {
  std::string name(feature_name);
  std::string kind = function;
  // Replaced name (upper-cased) -> what is read in its place ("" for no feature).
  std::unordered_map<std::string, std::string> reads_as;
  auto read = [&](const std::string& dep) -> std::string {
    auto it = reads_as.find(upper(dep));
    return it == reads_as.end() ? dep : it->second;
  };
  NameSet seen;
  while (seen.insert(upper(name)).second) {
    auto recomputed = recomputation(name, kind, local_features);
    if (!recomputed) {
      for (const auto& dep : direct_dependencies(name, local_features))
        if (const std::string read_dep = read(dep);
            !read_dep.empty() && is_non_window_aggregate(function_of(read_dep, local_features)))
          return read_dep;
      return std::nullopt;
    }
    // Its replacements are computed where it is read, under the replacements around it; they
    // then stand in its base for what they replace.
    name = read(recomputed->base);
    std::vector<std::pair<std::string, std::string>> entered;
    for (const auto& [origin, replacement] : recomputed->replaced)
      entered.emplace_back(upper(origin), replacement.empty() ? "" : read(replacement));
    for (auto& [origin, replacement] : entered)
      reads_as[origin] = std::move(replacement);
    if (name.empty())
      return std::nullopt;
    kind = function_of(name, local_features);
    if (is_non_window_aggregate(kind))
      return name;
    if (kind == "RELATED")
      return std::nullopt;
  }
  return std::nullopt;
}

} // namespace

bool _directly_wraps_aggregate(std::string_view feature_name, LocalFeatures& local_features) {
  const std::string function = function_of(feature_name, local_features);
  if (is_non_window_aggregate(function))
    return true;
  // A RELATED aggregation folds the related rows of each outer row in a query of its own: its
  // value is one per outer row, not a total of the request's rows.
  if (function == "RELATED")
    return false;
  return wrapped_aggregate(feature_name, function, local_features).has_value();
}

std::string _resolve_select_aggregate_feature(std::string_view select_feature_name,
                                              LocalFeatures& local_features) {
  const std::string function = function_of(select_feature_name, local_features);
  if (is_non_window_aggregate(function))
    return std::string(select_feature_name);
  return wrapped_aggregate(select_feature_name, function, local_features)
      .value_or(std::string(select_feature_name));
}

NameSet _select_aggregate_names(const QueryAttributes& query_attributes,
                                LocalFeatures& local_features) {
  NameSet out;
  for (const auto& name : select_names(query_attributes, local_features))
    if (_directly_wraps_aggregate(name, local_features))
      out.insert(upper(name));
  return out;
}

bool _depends_only_on_select_aggregates(std::string_view feature_name,
                                        const NameSet& select_aggregate_names,
                                        LocalFeatures& local_features) {
  ReachMemo memo;
  return depends_only_on(feature_name, select_aggregate_names, local_features, memo);
}

bool _is_aggregate_derived_expression(std::string_view feature_name, LocalFeatures& local_features,
                                      NameSet* stack) {
  ReachMemo memo;
  return aggregate_derived(feature_name, local_features, memo, stack);
}

// --- Non-aggregate outputs and an aggregate's keys and inputs ---------------------------------

std::vector<std::string>
_presentation_non_aggregate_select_names(const QueryAttributes& query_attributes,
                                         LocalFeatures& local_features, bool in_transform_u) {
  NameSet select_aggregates = _select_aggregate_names(query_attributes, local_features);
  ReachMemo derived_memo, aggregates_memo;
  std::unordered_map<std::string, bool> constant_memo;
  std::vector<std::string> names;
  for (const auto& name : select_names(query_attributes, local_features)) {
    std::string function = function_of(name, local_features);
    // A value built of literals alone (an array of literals, a sum of constants) is one value
    // beside the aggregates, as a literal is.
    if (_CONSTANT_FUNCTIONS.contains(function) || is_aggregate_or_window(function) ||
        is_constant_feature(name, local_features, constant_memo) ||
        _directly_wraps_aggregate(name, local_features) ||
        (in_transform_u && function == "INPUT") ||
        aggregate_derived(name, local_features, derived_memo) ||
        depends_only_on(name, select_aggregates, local_features, aggregates_memo))
      continue;
    names.push_back(upper(name));
  }
  return names;
}

std::vector<std::string> _non_aggregate_select_names(const QueryAttributes& query_attributes,
                                                     LocalFeatures& local_features) {
  NameSet select_aggregates = _select_aggregate_names(query_attributes, local_features);
  ReachMemo derived_memo, aggregates_memo;
  std::vector<std::string> names;
  for (const auto& name : select_names(query_attributes, local_features)) {
    std::string function = function_of(name, local_features);
    if (is_aggregate_or_window(function) || _directly_wraps_aggregate(name, local_features) ||
        _is_feature_scalar_safe(name, local_features) ||
        aggregate_derived(name, local_features, derived_memo) ||
        depends_only_on(name, select_aggregates, local_features, aggregates_memo))
      continue;
    names.push_back(upper(name));
  }
  return names;
}

NameSet _aggregate_direct_input_names(std::string_view aggregate_feature_name,
                                      LocalFeatures& local_features) {
  NameSet group_keys = _group_by_keys(aggregate_feature_name, local_features);
  NameSet names;
  for (const auto& dep : direct_dependencies(aggregate_feature_name, local_features)) {
    std::string dep_upper = upper(dep);
    if (group_keys.contains(dep_upper))
      continue;
    std::string function = function_of(dep, local_features);
    if (_CONSTANT_FUNCTIONS.contains(function) || is_aggregate_or_window(function))
      continue;
    names.insert(std::move(dep_upper));
  }
  return names;
}

// --- WHERE analysis ---------------------------------------------------------------------------

bool _non_aggregate_overlaps_aggregate_measure(const std::vector<std::string>& non_aggregate_select,
                                               std::string_view aggregate_feature_name,
                                               LocalFeatures& local_features) {
  if (non_aggregate_select.size() > 1)
    return true;
  NameSet measure_inputs = _aggregate_direct_input_names(aggregate_feature_name, local_features);
  for (const auto& output : non_aggregate_select) {
    if (measure_inputs.contains(upper(output)))
      return true;
    for (const auto& dep : direct_dependencies(output, local_features))
      if (measure_inputs.contains(upper(dep)))
        return true;
  }
  return false;
}

bool _where_references_row_level(const QueryAttributes& query_attributes,
                                 LocalFeatures& local_features) {
  if (where_is_empty(query_attributes))
    return false;
  NameSet selected = upper_set(select_names(query_attributes, local_features));
  for (const auto& root : datamodel::expr_to_feature_names(query_attributes.where)) {
    if (selected.contains(upper(root)))
      continue;
    std::string function = function_of(root, local_features);
    if (is_aggregate(function) || registry::is_window_function(function))
      continue;
    if (_is_feature_scalar_safe(root, local_features))
      continue;
    return true;
  }
  return false;
}

NameSet _where_row_keys(const QueryAttributes& query_attributes, LocalFeatures& local_features) {
  NameSet result;
  if (where_is_empty(query_attributes))
    return result;
  auto roots = datamodel::expr_to_feature_names(query_attributes.where);
  if (roots.empty())
    return result;
  NameSet selected = upper_set(select_names(query_attributes, local_features));
  NameSet candidates;
  for (const auto& root : roots) {
    if (selected.contains(upper(root)))
      continue;
    if (is_aggregate(function_of(root, local_features)))
      continue;
    auto upstream = get_upstream_dependencies({root}, local_features, nullptr,
                                              /*follow_feature_literals=*/false);
    bool over_aggregate = std::any_of(upstream.begin(), upstream.end(), [&](const auto& name) {
      return local_features.features.contains(name) &&
             is_aggregate(function_of(name, local_features));
    });
    if (over_aggregate)
      continue;
    candidates.insert(root);
    candidates.insert(upstream.begin(), upstream.end());
  }
  for (const auto& name : candidates) {
    std::string function = function_of(name, local_features);
    if (function == "INPUT" || function == "INPUT_TRANSFORM_L")
      result.insert(upper(name));
  }
  return result;
}

// --- Errors -----------------------------------------------------------------------------------

void _raise_implicit_grouping(std::string_view aggregate_feature_name,
                              const std::vector<std::string>& implicit_keys,
                              LocalFeatures& local_features) {
  std::string defining_feature_label = feature_label(aggregate_feature_name, &local_features);
  std::vector<std::string> sorted_keys = implicit_keys;
  std::sort(sorted_keys.begin(), sorted_keys.end());
  Value::List labels;
  for (auto& label : readable_feature_names(sorted_keys, &local_features))
    labels.emplace_back(std::move(label));
  std::string message =
      shared::TemplateCompiled(
          "Bare aggregates mixed with non-aggregate features in SELECT are implicitly grouped by "
          "{{ implicit_labels | join(', ') }}; {{ defining_feature_label }} has no explicit GROUP "
          "BY, so it returns each row's own value instead of a true aggregate. For a global "
          "aggregate broadcast to every row, use OVER () on the aggregate.")
          .render({{"defining_feature_label", Value(defining_feature_label)},
                   {"implicit_labels", Value::list(std::move(labels))}});
  // Stands where the aggregate is written.
  std::vector<datamodel::Location> at =
      datamodel::feature_name_to_location(aggregate_feature_name, local_features);
  throw shared::UserException(
      std::string(codes::IMPLICIT_GROUPING), std::move(message),
      at.empty() ? nullptr : shared::make_locations(std::move(at)),
      Value::dict({{"feature_name", Value(std::string(aggregate_feature_name))}}));
}

void _raise_aggregate_where_without_group_key(shared::Locations at) {
  raise(codes::AGGREGATE_WHERE_WITHOUT_GROUP_KEY,
        "Bare aggregate with row-filtering WHERE and no explicit GROUP BY does not define a single "
        "total; use FILTER (WHERE ...) on the aggregate for pre-aggregate filtering, or add an "
        "explicit GROUP BY and use presentation WHERE for post-aggregate filtering.",
        std::move(at));
}

void _raise_missing_explicit_group_by(const MissingGroupByArgs& args) {
  raise(codes::AGGREGATE_MISSING_EXPLICIT_GROUP_BY,
        args.with_where
            ? "Aggregates with a grouping dimension must declare GROUP BY on the aggregate; use "
              "GROUP BY for grouped output, FILTER (WHERE ...) for pre-aggregate row filtering, "
              "or presentation WHERE for post-aggregate filtering after GROUP BY."
            : "Aggregates with a grouping dimension must declare GROUP BY on the aggregate; "
              "listing the key in SELECT does not define the group.",
        args.at);
}

// --- Rules and entry --------------------------------------------------------------------------

void _validate_presentation_aggregates(LocalFeatures& local_features,
                                       const QueryAttributes& query_attributes,
                                       bool in_transform_u) {
  NameSet select_aggregates = _select_aggregate_names(query_attributes, local_features);
  if (select_aggregates.empty())
    return;
  auto non_aggregate_select =
      _presentation_non_aggregate_select_names(query_attributes, local_features, in_transform_u);
  bool where_row_level = _where_references_row_level(query_attributes, local_features);
  for (const auto& select_feature_name : select_names(query_attributes, local_features)) {
    if (!select_aggregates.contains(upper(select_feature_name)))
      continue;
    std::string aggregate = _resolve_select_aggregate_feature(select_feature_name, local_features);
    if (!_group_by_keys(aggregate, local_features).empty())
      continue;
    if (non_aggregate_select.empty() && where_row_level)
      _raise_aggregate_where_without_group_key(
          output_place(select_feature_name, aggregate, local_features));
    if (_non_aggregate_overlaps_aggregate_measure(non_aggregate_select, aggregate, local_features))
      _raise_implicit_grouping(aggregate, non_aggregate_select, local_features);
    if (!non_aggregate_select.empty())
      _raise_missing_explicit_group_by(
          {.with_where = where_row_level,
           .at = output_place(select_feature_name, aggregate, local_features)});
  }
}

// A geospatial aggregate folds the rows of the step that computes it, where the other outputs
// computed before it are carried as columns: a constant or an ordinary aggregate there stands
// ungrouped beside it, which every database refuses. Only outputs computed from the geospatial
// aggregates themselves, in that step or after it, may stand beside them.
void _validate_geospatial_aggregate_neighbours(LocalFeatures& local_features,
                                               const QueryAttributes& query_attributes) {
  NameSet select_aggregates = _select_aggregate_names(query_attributes, local_features);
  NameSet geospatial;
  std::string first;
  for (const auto& name : select_names(query_attributes, local_features)) {
    if (!select_aggregates.contains(upper(name)))
      continue;
    const std::string aggregate = _resolve_select_aggregate_feature(name, local_features);
    if (!is_geospatial_aggregate(function_of(aggregate, local_features)))
      continue;
    geospatial.insert(upper(name));
    if (first.empty())
      first = function_of(aggregate, local_features);
  }
  if (geospatial.empty())
    return;
  for (const auto& name : select_names(query_attributes, local_features)) {
    if (geospatial.contains(upper(name)) ||
        _depends_only_on_select_aggregates(name, geospatial, local_features))
      continue;
    raise(codes::GEOSPATIAL_AGGREGATE_BESIDE_OUTPUT,
          first + "() folds the rows without a grouping of its own: " +
              feature_label(name, &local_features) +
              " cannot stand beside it unless computed from it. Select it in a query of its own.",
          output_place(name, name, local_features));
  }
}

void _validate_transform_mixed_group_keys(LocalFeatures& local_features,
                                          const QueryAttributes& query_attributes) {
  NameSet select_aggregates = _select_aggregate_names(query_attributes, local_features);
  if (select_aggregates.empty())
    return;
  NameSet where_keys = _where_row_keys(query_attributes, local_features);
  // SELECT name -> key set of its aggregate, in SELECT order, one entry per name.
  std::vector<std::pair<std::string, NameSet>> aggregate_group_bys;
  std::unordered_map<std::string, std::size_t> position;
  for (const auto& name : select_names(query_attributes, local_features)) {
    if (!select_aggregates.contains(upper(name)))
      continue;
    std::string aggregate = _resolve_select_aggregate_feature(name, local_features);
    NameSet keys = _group_by_keys(aggregate, local_features);
    auto [it, added] = position.emplace(name, aggregate_group_bys.size());
    if (added)
      aggregate_group_bys.emplace_back(name, std::move(keys));
    else
      aggregate_group_bys[it->second].second = std::move(keys);
  }
  if (aggregate_group_bys.empty())
    return;
  NameSet grouped;
  for (const auto& [_, keys] : aggregate_group_bys)
    grouped.insert(keys.begin(), keys.end());
  NameSet all_group_keys = where_keys;
  all_group_keys.insert(grouped.begin(), grouped.end());
  if (all_group_keys.size() <= 1)
    return;
  const auto off_grain =
      std::find_if(aggregate_group_bys.begin(), aggregate_group_bys.end(),
                   [&](const auto& entry) { return entry.second != all_group_keys; });
  if (off_grain == aggregate_group_bys.end())
    return;
  // Told at the first aggregate output that does not group by every key.
  const shared::Locations at = output_place(
      off_grain->first, _resolve_select_aggregate_feature(off_grain->first, local_features),
      local_features);

  // A set orders its members by their bytes, which is the order of the upper-cased names.
  std::vector<std::string> sorted_keys(all_group_keys.begin(), all_group_keys.end());
  std::string keys_display;
  for (const auto& label : readable_feature_names(sorted_keys, &local_features))
    keys_display += (keys_display.empty() ? "" : ", ") + label;

  std::vector<std::string> where_only_keys;
  for (const auto& key : where_keys)
    if (!grouped.contains(key))
      where_only_keys.push_back(key);
  if (!where_only_keys.empty()) {
    Value::List where_key_labels;
    for (auto& label : readable_feature_names(where_only_keys, &local_features))
      where_key_labels.emplace_back(std::move(label));
    std::vector<std::string> lowered;
    for (const auto& key : all_group_keys)
      lowered.push_back(value::str_lower(key));
    std::sort(lowered.begin(), lowered.end());
    Value::List key_names;
    for (auto& key : lowered)
      key_names.emplace_back(std::move(key));
    raise(codes::TRANSFORM_GROUP_BY_KEYS_NOT_EXPLICIT,
          shared::TemplateCompiled(
              "TRANSFORM() inner queries aggregations must explicitly list all GROUP BY keys; "
              "this TRANSFORM groups by {{ keys_display }} and uses "
              "{{ where_key_labels | join(', ') }} as a post-aggregate filter, so you must group "
              "by {{ key_names | join(' and ') }} explicitly. If the filter is pre-aggregate, use "
              "FILTER (WHERE ...) instead.")
              .render({{"keys_display", Value(keys_display)},
                       {"where_key_labels", Value::list(std::move(where_key_labels))},
                       {"key_names", Value::list(std::move(key_names))}}),
          at);
  }
  raise(codes::TRANSFORM_GRAIN_CONFLICT,
        shared::TemplateCompiled(
            "One TRANSFORM() emits a single row grain; this TRANSFORM mixes aggregates grouped by "
            "{{ keys_display }}, which are incompatible grains. Split them into separate "
            "TRANSFORM() calls (one per grain), or rewrite so every aggregate uses the same GROUP "
            "BY keys.")
            .render({{"keys_display", Value(keys_display)}}),
        at);
}

namespace {

struct OrderByGrainLabels {
  Value::List labels;
  Value::List key_labels;
};

// What an ORDER BY grain failure names: the sort inputs that are no key, in the order the terms
// read them, and the keys in name order.
OrderByGrainLabels _order_by_grain_labels(const std::vector<std::string>& ungrouped,
                                          const NameSet& grouped, bool lower_case,
                                          LocalFeatures& local_features) {
  const auto read = [&](const std::vector<std::string>& names) {
    Value::List out;
    for (auto& label : readable_feature_names(names, &local_features))
      out.emplace_back(lower_case ? value::str_lower(label) : std::move(label));
    return out;
  };
  return {.labels = read(ungrouped),
          .key_labels = read(std::vector<std::string>(grouped.begin(), grouped.end()))};
}

// The GROUP BY keys of the SELECT's aggregate outputs, which an ORDER BY under them may read, and
// the first such output (where a failure is told); none without an ORDER BY or an aggregate
// output. The keys are upper-cased for a check that compares them so, as written otherwise (the
// inner query of a TRANSFORM names them in its failure as it wrote them).
struct OrderByAggregateKeys {
  NameSet keys;
  std::string first_output;
};

std::optional<OrderByAggregateKeys>
_order_by_aggregate_keys(LocalFeatures& local_features, const QueryAttributes& query_attributes,
                         bool upper_keys) {
  if (!query_attributes.order_by || query_attributes.order_by->is_empty())
    return std::nullopt;
  const NameSet select_aggregates = _select_aggregate_names(query_attributes, local_features);
  if (select_aggregates.empty())
    return std::nullopt;
  OrderByAggregateKeys out;
  for (const auto& name : select_names(query_attributes, local_features)) {
    if (!select_aggregates.contains(upper(name)))
      continue;
    if (out.first_output.empty())
      out.first_output = name;
    for (const auto& key :
         _group_by_keys(_resolve_select_aggregate_feature(name, local_features), local_features))
      out.keys.insert(upper_keys ? upper(key) : key);
  }
  return out;
}

} // namespace

// An aggregating inner query gives one row per group, so a sort term read from the elements'
// fields has no single value in a row unless every such field is a group key: the sort would
// spread each group over its elements and repeat the answer once per element. The same keys rule
// as for a row-level WHERE, told at the ORDER BY.
void _validate_transform_order_by_grain(LocalFeatures& local_features,
                                        const QueryAttributes& query_attributes) {
  auto gathered = _order_by_aggregate_keys(local_features, query_attributes, /*upper_keys=*/false);
  if (!gathered)
    return;
  const NameSet& grouped = gathered->keys;
  const std::string& first_aggregate_output = gathered->first_output;
  NameSet selected = upper_set(select_names(query_attributes, local_features));
  std::vector<std::string> ungrouped;
  NameSet seen;
  for (const auto& root : datamodel::expr_to_feature_names(query_attributes.order_by)) {
    if (selected.contains(upper(root)) || grouped.contains(upper(root)))
      continue;
    const std::string function = function_of(root, local_features);
    if (is_aggregate(function) || registry::is_window_function(function))
      continue;
    if (_is_aggregate_derived_expression(root, local_features))
      continue;
    std::vector<std::string> candidates{root};
    for (const auto& name : get_upstream_dependencies({root}, local_features, nullptr,
                                                      /*follow_feature_literals=*/false))
      candidates.push_back(name);
    for (const auto& name : candidates) {
      const std::string key = upper(name);
      if (grouped.contains(key) || selected.contains(key) || seen.contains(key))
        continue;
      if (function_of(name, local_features) != "INPUT_TRANSFORM_L")
        continue;
      seen.insert(key);
      ungrouped.push_back(name);
    }
  }
  if (ungrouped.empty())
    return;
  // Element fields are named as the inner query writes them.
  auto [labels, key_labels] =
      _order_by_grain_labels(ungrouped, grouped, /*lower_case=*/true, local_features);
  raise(codes::TRANSFORM_GROUP_BY_KEYS_NOT_EXPLICIT,
        shared::TemplateCompiled(
            "TRANSFORM() inner queries aggregations must explicitly list all GROUP BY keys; "
            "this TRANSFORM {% if key_labels %}groups by {{ key_labels | join(', ') }}{% else %}"
            "aggregates the whole array{% endif %} and orders by "
            "{{ labels | join(', ') }}, which {{ 'is' if labels | length == 1 else 'are' }} no "
            "GROUP BY key, so an aggregated row has no single value to sort by. Group by "
            "{{ labels | join(' and ') }} explicitly, or order by a grouped key or an "
            "aggregate.")
            .render({{"key_labels", Value::list(std::move(key_labels))},
                     {"labels", Value::list(std::move(labels))}}),
        output_place(first_aggregate_output,
                     _resolve_select_aggregate_feature(first_aggregate_output, local_features),
                     local_features));
}

// An aggregated row stands for many input rows, so a sort term, or a WHERE, read from an input
// the outputs are not grouped by has no single value in it: the term would be added to the
// outputs and split each aggregated row over those inputs, repeating its answer once per input
// row (the WHERE keeps each such copy whose input passes). Outputs, aggregates, window functions
// and grouped keys (selected or not) each have one value a row; a source read is computed per
// input row, even one looked up by grouped keys.
void _validate_order_by_grain(LocalFeatures& local_features,
                              const QueryAttributes& query_attributes) {
  const bool has_order_by = query_attributes.order_by && !query_attributes.order_by->is_empty();
  const bool has_where = query_attributes.where && !query_attributes.where->is_empty();
  if (!has_order_by && !has_where)
    return;
  const NameSet select_aggregates = _select_aggregate_names(query_attributes, local_features);
  if (select_aggregates.empty())
    return;
  NameSet grouped;
  bool any_grouped = false;
  for (const auto& name : select_names(query_attributes, local_features)) {
    if (!select_aggregates.contains(upper(name)))
      continue;
    const NameSet keys =
        _group_by_keys(_resolve_select_aggregate_feature(name, local_features), local_features);
    any_grouped = any_grouped || !keys.empty();
    for (const auto& key : keys)
      grouped.insert(upper(key));
  }
  // Row-level outputs set a grain of their own, which the rules on the SELECT judge.
  for (const auto& name :
       _presentation_non_aggregate_select_names(query_attributes, local_features, false))
    if (!grouped.contains(upper(name)))
      return;
  const NameSet selected = upper_set(select_names(query_attributes, local_features));
  static const NameSet kRowSources = {"INPUT", "EXTERNAL_COLUMNS", "INLINE_COLUMNS", "UNNEST",
                                      "EXTERNAL_WITH_BINDINGS"};
  auto key_value = [&](const std::string& name) {
    const std::string key = upper(name);
    return selected.contains(key) || grouped.contains(key) ||
           _is_feature_scalar_safe(name, local_features);
  };
  // The walk stops where a feature has one value per aggregated row.
  auto one_value_a_row = [&](const std::string& name) {
    if (key_value(name))
      return true;
    const std::string function = function_of(name, local_features);
    return is_aggregate(function) || registry::is_window_function(function) ||
           _is_aggregate_derived_expression(name, local_features);
  };
  NameSet seen;
  auto ungrouped_reads = [&](const datamodel::ExprPtr& term, std::vector<std::string>& out) {
    const std::size_t before = out.size();
    std::vector<std::string> pending = datamodel::expr_to_feature_names(term);
    NameSet visited;
    while (!pending.empty()) {
      std::string name = std::move(pending.back());
      pending.pop_back();
      if (!visited.insert(upper(name)).second || one_value_a_row(name))
        continue;
      if (kRowSources.contains(function_of(name, local_features))) {
        if (seen.insert(upper(name)).second)
          out.push_back(name);
        continue;
      }
      for (auto& dep : direct_dependencies(name, local_features))
        pending.push_back(std::move(dep));
    }
    return out.size() > before;
  };
  const auto raise_ungrouped = [&](const std::vector<std::string>& ungrouped,
                                   std::vector<datamodel::Location> at, const char* clause,
                                   const char* reads, const char* purpose, const char* instead) {
    auto [labels, key_labels] =
        _order_by_grain_labels(ungrouped, grouped, /*lower_case=*/false, local_features);
    if (at.empty())
      at = datamodel::feature_name_to_location(ungrouped.front(), local_features);
    throw shared::UserException(
        std::string(codes::AGGREGATE_MISSING_EXPLICIT_GROUP_BY),
        shared::TemplateCompiled(
            "Aggregates with a grouping dimension must declare GROUP BY on the aggregate; SELECT "
            "{% if key_labels %}groups by {{ key_labels | join(', ') }}{% else %}aggregates the "
            "whole input{% endif %} and {{ clause }} {{ reads }} {{ labels | join(', ') }}, "
            "which {{ 'is' if labels | length == 1 else 'are' }} no GROUP BY key, so an "
            "aggregated row has no single value to {{ purpose }}. Group by "
            "{{ labels | join(' and ') }} explicitly, or {{ instead }}.")
            .render({{"key_labels", Value::list(std::move(key_labels))},
                     {"labels", Value::list(std::move(labels))},
                     {"clause", Value(clause)},
                     {"reads", Value(reads)},
                     {"purpose", Value(purpose)},
                     {"instead", Value(instead)}}),
        at.empty() ? nullptr : shared::make_locations(std::move(at)),
        Value::dict({{"feature_name", Value(upper(ungrouped.front()))}}));
  };
  std::vector<std::string> ungrouped;
  // A WHERE under grouped aggregates filters their rows; beside whole-input aggregates alone it
  // is the row-level filter that the rules on the SELECT judge.
  if (has_where && any_grouped && ungrouped_reads(query_attributes.where, ungrouped))
    raise_ungrouped(ungrouped,
                    datamodel::position_info_to_locations(query_attributes.where_position), "WHERE",
                    "reads", "filter on",
                    "filter on an output, a grouped key or an aggregate; to filter the rows an "
                    "aggregate reads, use FILTER (WHERE ...) on the aggregate");
  if (!has_order_by)
    return;
  std::vector<datamodel::Location> at;
  const auto terms = query_attributes.order_by->get_inner_exprs(&local_features);
  const std::vector<Value>& positions = query_attributes.order_by_positions;
  for (std::size_t i = 0; terms && i < terms->size(); ++i)
    // The terms and their positions are parallel only while no rewrite has changed the terms.
    if (ungrouped_reads((*terms)[i], ungrouped) && at.empty() && positions.size() == terms->size())
      at = datamodel::position_info_to_locations(positions[i]);
  if (!ungrouped.empty())
    raise_ungrouped(ungrouped, std::move(at), "ORDER BY", "reads", "sort by",
                    "order by an output, a grouped key or an aggregate");
}

namespace {

struct ValidatorSlot {
  std::mutex write;
  std::atomic<std::shared_ptr<const PresentationGrainValidator>> validator;
};

ValidatorSlot& validator_slot() {
  static ValidatorSlot slot;
  return slot;
}

} // namespace

PresentationGrainValidator set_presentation_grain_validator(PresentationGrainValidator validator) {
  ValidatorSlot& slot = validator_slot();
  std::lock_guard lock(slot.write);
  auto previous = slot.validator.load();
  slot.validator.store(
      validator ? std::make_shared<const PresentationGrainValidator>(std::move(validator))
                : nullptr);
  return previous ? *previous : PresentationGrainValidator();
}

void validate_aggregate_grain(LocalFeatures& local_features,
                              const QueryAttributes& query_attributes,
                              const AggregateGrainOptions& options) {
  _validate_presentation_aggregates(local_features, query_attributes, options.in_transform_u);
  auto presentation = validator_slot().validator.load();
  if (!presentation)
    throw shared::ApplicationException(
        "PRESENTATION-GRAIN-ANALYSIS-NOT-AVAILABLE",
        "The presentation grain analysis (static_analyses.presentation_grain_conflict) is not "
        "provided by this build");
  (*presentation)(local_features, query_attributes, options);
  _validate_geospatial_aggregate_neighbours(local_features, query_attributes);
  if (options.in_transform_u) {
    _validate_transform_mixed_group_keys(local_features, query_attributes);
    _validate_transform_order_by_grain(local_features, query_attributes);
  } else {
    _validate_order_by_grain(local_features, query_attributes);
  }
}

} // namespace tarnvale::translator::static_analyses
