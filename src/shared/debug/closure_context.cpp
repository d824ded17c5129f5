/*
 * Sorts a catalogue's input and binding features by where their names stand in its closure and
 * returns the result as one dictionary. The closure's four name lists are first turned into a
 * single name-to-tier map, then one pass over the catalogue looks up each feature of interest in
 * that map.
 */
#include "shared/debug/closure_context.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::shared {

using value::Value;

namespace {

// name -> tier, the first tier that lists a name winning.
std::unordered_map<std::string, std::string> tiers(const datamodel::ClosurePartition& closure) {
  // A name may stand in several lists, and emplace leaves an existing entry alone, so the order of
  // the lists below is their precedence: a name in both seeds and unused comes out as "seed".
  std::unordered_map<std::string, std::string> out;
  for (const auto& [names, tier] :
       {std::pair{&closure.seeds, "seed"}, std::pair{&closure.direct_deps, "direct"},
        std::pair{&closure.indirect_deps, "indirect"}, std::pair{&closure.unused, "unused"}})
    for (const auto& n : *names)
      out.emplace(n, tier);
  return out;
}

} // namespace

Value build_rewrite_tables_closure_context(const datamodel::LocalFeatures& local_features) {
  datamodel::ClosurePartitionPtr closure = local_features.get_closure();
  const auto tier_by_name =
      closure ? tiers(*closure) : std::unordered_map<std::string, std::string>{};
  // Keeps two kinds of absence apart: "unknown" when there is no closure to ask, "off_closure"
  // when there is one but none of its lists has the name.
  auto tier_of = [&](const std::string& name) -> std::string {
    if (!closure)
      return "unknown";
    auto it = tier_by_name.find(name);
    return it == tier_by_name.end() ? "off_closure" : it->second;
  };
  Value inputs = Value::dict();
  Value binders = Value::dict();
  for (const auto& [name, f] : local_features.iter_all()) {
    // A null feature or one without a function counts as the empty name, which matches neither
    // branch below, so it is left out.
    const std::string function = f && f->function ? *f->function : "";
    if (function == "INPUT" || function == "INPUT_TRANSFORM_L")
      inputs.as_dict().set(Value(name), Value(tier_of(name)));
    else if (function.starts_with("BIND_"))
      binders.as_dict().set(Value(name), Value(tier_of(name)));
  }
  Value::List final_nodes;
  for (const auto& n : local_features.final_nodes)
    final_nodes.emplace_back(n);
  return Value::dict({{"final_nodes", Value::list(std::move(final_nodes))},
                      {"has_closure", Value(closure != nullptr)},
                      {"inputs", inputs},
                      {"binders", binders}});
}

} // namespace tarnvale::shared
