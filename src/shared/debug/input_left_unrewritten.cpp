/*
 * Collects the names that the catalogue's binding features refer to, then describes each surviving
 * input against that set, so a reader can tell an input some binding lists from one that none
 * does.
 */
#include "shared/debug/input_left_unrewritten.h"

#include <set>

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::shared {

using value::Value;

Value build_input_left_unrewritten_diagnostic(const datamodel::LocalFeatures& local_features,
                                              const std::vector<std::string>& surviving_inputs,
                                              const std::string& reference) {
  std::set<std::string, std::less<>> bound;
  for (const auto& [name, feature] : local_features.iter_all()) {
    // The prefix test is case-sensitive, and a feature without a function counts as no binding.
    if (!feature || !feature->function || !feature->function->starts_with("BIND_"))
      continue;
    if (auto features = feature->param("features"))
      for (auto inner_exprs = features->get_inner_exprs(&local_features);
           const auto& e : *inner_exprs)
        if (e)
          if (auto n = e->get_value_feature_name())
            bound.insert(*n);
  }
  Value::List items;
  for (const auto& name : surviving_inputs) {
    // A name the catalogue gives no feature for still gets an item, with a null function; "bound"
    // is looked up by name alone.
    datamodel::FeaturePtr f = local_features.get(name);
    items.push_back(Value::dict({{"name", Value(name)},
                                 {"function", f && f->function ? Value(*f->function) : Value()},
                                 {"bound", Value(bound.contains(name))}}));
  }
  return Value::dict({{"reference", Value(reference)},
                      {"surviving_inputs", Value::list(std::move(items))},
                      {"catalogue_size", Value(static_cast<std::int64_t>(local_features.size()))}});
}

} // namespace tarnvale::shared
