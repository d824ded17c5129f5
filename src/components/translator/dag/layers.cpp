#include "components/translator/dag/layers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "components/translator/dag/name_order.h"
#include "shared/compile_memory.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "value/value.h"

namespace tarnvale::translator {

using shared::ApplicationException;
using shared::UserException;
using value::Value;

namespace {

std::string quoted(const std::string& name) {
  return Value(name).repr();
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i)
      out += sep;
    out += items[i];
  }
  return out;
}

std::size_t code_points(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80)
      ++n;
  return n;
}

const std::vector<std::string>& deps_of(const DependencyMap& map, const std::string& name) {
  static const std::vector<std::string> kNone;
  const auto* deps = map.find(name);
  return deps ? *deps : kNone;
}

Value names_value(const std::vector<std::string>& names);

[[noreturn]] void raise_unplaced(const DependencyMap& node_deps, const LayerMap& placed) {
  std::vector<std::string> texts;
  std::map<std::string, std::vector<std::string>> members; // of each cycle text
  for (const auto& cycle : find_clean_cycles(node_deps)) {
    std::vector<std::string> names(cycle.begin(), cycle.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    texts.push_back(join(names, ", "));
    members.emplace(texts.back(), names);
  }
  std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    std::size_t la = code_points(a), lb = code_points(b);
    return la != lb ? la < lb : a < b;
  });
  // The features of the first cycle go with the error, for a caller that knows where they are
  // written.
  if (!texts.empty())
    throw UserException(
        "CYCLE-DETECTED",
        "Some cycles have been detected in the dependency graph: " + display_name_list(texts),
        nullptr, Value::dict({{"cycle_features", names_value(members.at(texts.front()))}}));
  std::vector<std::string> missing;
  for (const auto& [name, deps] : node_deps)
    if (!placed.contains(name))
      missing.push_back(name);
  std::sort(missing.begin(), missing.end());
  throw UserException("TOPOLOGICAL-ORDER-INCOHERENCES",
                      "Dependency layers are missing for some features: " + join(missing, ", ") +
                          ".");
}

Value names_value(const std::vector<std::string>& names) {
  Value::List items;
  items.reserve(names.size());
  for (const auto& n : names)
    items.emplace_back(n);
  return Value::list(std::move(items));
}

Value deps_value(const DependencyMap& map) {
  Value out = Value::dict();
  for (const auto& [name, deps] : map)
    out.as_dict().set(Value(name), names_value(deps));
  return out;
}

Value layers_value(const LayerMap& map) {
  Value out = Value::dict();
  for (const auto& [name, layer] : map)
    out.as_dict().set(Value(name), Value(layer));
  return out;
}

} // namespace

std::string display_name_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i)
      out += ", ";
    out += quoted(names[i]);
  }
  return out + "]";
}

std::string display_name_set(const std::vector<std::string>& names) {
  std::vector<std::string> sorted(names);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string list = display_name_list(sorted);
  return "{" + list.substr(1, list.size() - 2) + "}";
}

// ---------------------------------------------------------------------------------------------
// Layered sort and filtering

namespace {

// A closed dependency map with its names replaced by their key positions, for the passes that
// lay a graph out several times.
struct IndexedDeps {
  std::vector<const std::string*> names; // key order
  std::vector<std::vector<std::uint32_t>> deps;
};

IndexedDeps index_deps(const DependencyMap& node_deps) {
  // A name's position is its place among the keys, which the map's own index answers.
  IndexedDeps g;
  const std::size_t n = node_deps.size();
  g.names.reserve(n);
  for (const auto& [name, deps] : node_deps)
    g.names.push_back(&name);
  g.deps.resize(n);
  std::size_t k = 0;
  for (const auto& [name, deps] : node_deps) {
    auto& out = g.deps[k++];
    out.reserve(deps.size());
    for (const auto& d : deps) {
      const std::size_t at = node_deps.position_of(d);
      if (at >= n)
        throw ApplicationException(
            "DEPENDENCY-MAP-NOT-CLOSED",
            fmt::format("The dependency map lists {} under {} but has no entry for it", quoted(d),
                        quoted(name)));
      out.push_back(static_cast<std::uint32_t>(at));
    }
  }
  return g;
}

// The layered sort of the natural plus the artificial dependencies (`extra`, by position; may
// be empty). `order` receives the names in placing order; false when some were left unplaced.
bool lay_out(const IndexedDeps& g, const std::vector<std::vector<std::uint32_t>>& extra,
             std::vector<std::int64_t>& layer, std::vector<std::uint32_t>& order) {
  const std::size_t n = g.names.size();
  std::vector<std::uint32_t> remaining(n);
  std::vector<std::uint32_t> start(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t count = g.deps[k].size() + (extra.empty() ? 0 : extra[k].size());
    remaining[k] = static_cast<std::uint32_t>(count);
    for (std::uint32_t d : g.deps[k])
      ++start[d + 1];
    if (!extra.empty())
      for (std::uint32_t d : extra[k])
        ++start[d + 1];
  }
  for (std::size_t k = 0; k < n; ++k)
    start[k + 1] += start[k];
  // Dependents of each name, in key order of the dependents (as a list per name would be).
  std::vector<std::uint32_t> dependents(start[n]);
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (std::uint32_t k = 0; k < n; ++k) {
    for (std::uint32_t d : g.deps[k])
      dependents[fill[d]++] = k;
    if (!extra.empty())
      for (std::uint32_t d : extra[k])
        dependents[fill[d]++] = k;
  }
  layer.assign(n, -1);
  order.clear();
  order.reserve(n);
  std::vector<std::uint32_t> ready, batch;
  for (std::uint32_t k = 0; k < n; ++k)
    if (remaining[k] == 0)
      ready.push_back(k);
  std::int64_t current = 0;
  while (!ready.empty()) {
    batch.swap(ready);
    ready.clear();
    for (std::uint32_t v : batch) {
      layer[v] = current;
      order.push_back(v);
      for (std::uint32_t i = start[v]; i < start[v + 1]; ++i)
        if (--remaining[dependents[i]] == 0)
          ready.push_back(dependents[i]);
    }
    ++current;
  }
  return order.size() == n;
}

DependencyMap named_deps(const IndexedDeps& g, const std::vector<std::vector<std::uint32_t>>& ids) {
  DependencyMap out;
  for (std::size_t k = 0; k < g.names.size(); ++k) {
    std::vector<std::string> names;
    names.reserve(ids[k].size());
    for (std::uint32_t d : ids[k])
      names.push_back(*g.names[d]);
    out.set(*g.names[k], std::move(names));
  }
  return out;
}

// The artificial dependencies of the isolation step, by position (see add_isolation_constraints).
std::vector<std::vector<std::uint32_t>> isolate(const DependencyMap& node_deps,
                                                const IndexedDeps& g,
                                                const std::vector<std::string>& isolated_nodes,
                                                const std::vector<std::string>& shared_nodes) {
  const std::size_t n = g.names.size();
  std::vector<std::vector<std::uint32_t>> artificial(n);
  std::vector<bool> isolated(n, false);
  std::vector<bool> shared(n, false);
  {
    std::unordered_set<std::string_view> wanted(isolated_nodes.begin(), isolated_nodes.end());
    std::unordered_set<std::string_view> sharing(shared_nodes.begin(), shared_nodes.end());
    for (std::size_t k = 0; k < n; ++k) {
      isolated[k] = wanted.contains(*g.names[k]);
      shared[k] = isolated[k] && sharing.contains(*g.names[k]);
    }
  }
  // A cycle among the natural dependencies is reported as the plain layout finds it.
  {
    std::vector<std::int64_t> layer;
    std::vector<std::uint32_t> order;
    if (!lay_out(g, {}, layer, order)) {
      LayerMap placed;
      for (std::uint32_t v : order)
        placed.set(*g.names[v], layer[v]);
      raise_unplaced(compute_total_deps(node_deps, named_deps(g, artificial)), placed);
    }
  }
  // The conflict settled first is always in the lowest layer that has one, and each added
  // dependency pushes one name of that layer out of it without touching the layers below or the
  // order of the names that stay: the names that now wait for the first isolated name become
  // ready when it is placed, among its natural dependents in key order. So one layered sort that
  // settles each layer as it reaches it gives the layout that settling one layer per full layout
  // gives, and only the artificial dependencies' own count adds to its cost. The other names go
  // first, then the further isolated ones, each waiting for the first isolated name.
  std::vector<std::uint32_t> remaining(n);
  std::vector<std::uint32_t> start(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    remaining[k] = static_cast<std::uint32_t>(g.deps[k].size());
    for (std::uint32_t d : g.deps[k])
      ++start[d + 1];
  }
  for (std::size_t k = 0; k < n; ++k)
    start[k + 1] += start[k];
  std::vector<std::uint32_t> dependents(start[n]);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t k = 0; k < n; ++k)
      for (std::uint32_t d : g.deps[k])
        dependents[fill[d]++] = k;
  }
  std::vector<std::uint32_t> ready, batch, waiting;
  std::vector<bool> deferred(n, false);
  for (std::uint32_t k = 0; k < n; ++k)
    if (remaining[k] == 0)
      ready.push_back(k);
  while (!ready.empty()) {
    batch.swap(ready);
    ready.clear();
    std::uint32_t first = 0;
    bool has_first = false;
    waiting.clear();
    for (std::uint32_t v : batch)
      if (isolated[v]) {
        first = v;
        has_first = true;
        break;
      }
    if (has_first) {
      for (std::uint32_t v : batch)
        if (!isolated[v])
          artificial[v].push_back(first), waiting.push_back(v);
      for (std::uint32_t v : batch)
        if (isolated[v] && v != first && !(shared[first] && shared[v]))
          artificial[v].push_back(first), waiting.push_back(v);
      for (std::uint32_t v : waiting)
        deferred[v] = true;
      std::sort(waiting.begin(), waiting.end());
    }
    for (std::uint32_t v : batch) {
      if (deferred[v]) {
        deferred[v] = false;
        continue;
      }
      std::uint32_t i = start[v];
      const std::uint32_t end = start[v + 1];
      auto w = waiting.begin();
      const bool is_first = has_first && v == first;
      while (i < end || (is_first && w != waiting.end())) {
        if (is_first && w != waiting.end() && (i == end || *w < dependents[i])) {
          ready.push_back(*w++);
          continue;
        }
        if (--remaining[dependents[i]] == 0)
          ready.push_back(dependents[i]);
        ++i;
      }
    }
  }
  return artificial;
}

} // namespace

LayerMap get_topological_layers(const DependencyMap& node_deps) {
  IndexedDeps g = index_deps(node_deps);
  std::vector<std::int64_t> layer;
  std::vector<std::uint32_t> order;
  bool complete = lay_out(g, {}, layer, order);
  LayerMap out;
  for (std::uint32_t v : order)
    out.set(*g.names[v], layer[v]);
  if (!complete)
    raise_unplaced(node_deps, out);
  return out;
}

DependencyMap filter_dag_preserve_dependencies(const DependencyMap& dag,
                                               const std::vector<std::string>& explicit_nodes) {
  // What a non-explicit name reaches is the same from every explicit start, so it is worked out
  // once per strongly connected region of non-explicit names (every member of a region reaches
  // what the others reach), regions after the regions they lead to.
  // A key is known by its position in the map; an explicit name that is no key by a lookup of
  // its own.
  constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  const std::size_t n = dag.size();
  std::vector<std::size_t> explicit_at(n, kUnset); // key position -> explicit id
  std::unordered_map<std::string_view, std::size_t> explicit_off_map;
  std::vector<const std::string*> explicit_list;
  for (const auto& e : explicit_nodes) {
    const std::size_t p = dag.position_of(e);
    if (p < n) {
      if (explicit_at[p] == kUnset) {
        explicit_at[p] = explicit_list.size();
        explicit_list.push_back(&e);
      }
    } else if (explicit_off_map.emplace(e, explicit_list.size()).second) {
      explicit_list.push_back(&e);
    }
  }

  // The non-explicit keys, in key order.
  std::vector<std::size_t> hidden_at(n, kUnset); // key position -> hidden id
  std::vector<std::size_t> hidden;               // hidden id -> key position
  for (std::size_t p = 0; p < n; ++p)
    if (explicit_at[p] == kUnset) {
      hidden_at[p] = hidden.size();
      hidden.push_back(p);
    }

  // A dependency as the walk reads it: an explicit id, a hidden id, or neither.
  struct Ref {
    bool is_explicit;
    std::size_t id;
  };
  auto ref_of = [&](const std::string& d) -> std::optional<Ref> {
    const std::size_t p = dag.position_of(d);
    if (p < n)
      return explicit_at[p] != kUnset ? Ref{true, explicit_at[p]} : Ref{false, hidden_at[p]};
    if (!explicit_off_map.empty())
      if (auto e = explicit_off_map.find(d); e != explicit_off_map.end())
        return Ref{true, e->second};
    return std::nullopt;
  };

  const std::size_t h = hidden.size();
  std::vector<std::size_t> region(h, kUnset);
  std::vector<std::vector<std::size_t>> reach; // per region: explicit ids, first-found order
  std::vector<std::size_t> stamp(explicit_list.size(), kUnset);

  auto add_reach = [&](std::vector<std::size_t>& into, std::size_t mark, std::size_t e) {
    if (stamp[e] != mark) {
      stamp[e] = mark;
      into.push_back(e);
    }
  };
  std::size_t mark_seq = 0;
  // The non-explicit names' edges, read once: among themselves for the component walk, and all
  // of them for what each region reaches.
  std::vector<std::vector<Ref>> hidden_refs(h);
  std::vector<std::vector<std::size_t>> hidden_successors(h);
  for (std::size_t v = 0; v < h; ++v)
    for (const auto& d : (dag.begin() + static_cast<std::ptrdiff_t>(hidden[v]))->second)
      if (const std::optional<Ref> r = ref_of(d)) {
        hidden_refs[v].push_back(*r);
        if (!r->is_explicit)
          hidden_successors[v].push_back(r->id);
      }
  // Each component of the non-explicit names, after those it leads to: what it reaches.
  auto close_region = [&](const std::vector<std::size_t>& popped) {
    const std::size_t r = reach.size();
    std::vector<std::size_t> members(popped.rbegin(), popped.rend());
    for (std::size_t m : members)
      region[m] = r;
    std::vector<std::size_t> found;
    std::size_t mark = mark_seq++;
    for (std::size_t m : members)
      for (const Ref& d : hidden_refs[m]) {
        if (d.is_explicit) {
          add_reach(found, mark, d.id);
        } else if (region[d.id] != r) {
          for (std::size_t e2 : reach[region[d.id]])
            add_reach(found, mark, e2);
        }
      }
    reach.push_back(std::move(found));
  };
  for_each_strong_component(
      h, [&](std::size_t v) -> const std::vector<std::size_t>& { return hidden_successors[v]; },
      close_region);

  DependencyMap out;
  for (std::size_t i = 0; i < explicit_list.size(); ++i) {
    std::vector<std::string> result;
    if (const auto* deps = dag.find(*explicit_list[i])) {
      std::vector<std::size_t> found;
      std::size_t mark = mark_seq++;
      for (const auto& d : *deps) {
        const std::optional<Ref> r = ref_of(d);
        if (!r)
          continue;
        if (r->is_explicit)
          add_reach(found, mark, r->id);
        else
          for (std::size_t e2 : reach[region[r->id]])
            add_reach(found, mark, e2);
      }
      result.reserve(found.size());
      for (std::size_t e : found)
        result.push_back(*explicit_list[e]);
    }
    out.append_new(*explicit_list[i], std::move(result));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Bounds and isolation

DependencyMap compute_total_deps(const DependencyMap& node_deps,
                                 const DependencyMap& artificial_deps) {
  DependencyMap out;
  auto add = [&](const std::string& name) {
    if (out.contains(name))
      return;
    std::vector<std::string> all = deps_of(node_deps, name);
    const auto& extra = deps_of(artificial_deps, name);
    all.insert(all.end(), extra.begin(), extra.end());
    out.set(name, std::move(all));
  };
  for (const auto& [name, deps] : node_deps)
    add(name);
  for (const auto& [name, deps] : artificial_deps)
    add(name);
  return out;
}

DependencyMap add_isolation_constraints(const DependencyMap& node_deps,
                                        const std::vector<std::string>& isolated_nodes,
                                        const std::vector<std::string>& shared_isolated_nodes) {
  if (isolated_nodes.empty())
    return {};
  IndexedDeps g = index_deps(node_deps);
  return named_deps(g, isolate(node_deps, g, isolated_nodes, shared_isolated_nodes));
}

LayerBounds compute_layer_bounds(const DependencyMap& node_deps,
                                 const std::vector<std::string>& final_nodes,
                                 const std::vector<std::string>& isolated_nodes,
                                 const std::vector<std::string>& shared_isolated_nodes) {
  LayerBounds b;
  IndexedDeps g = index_deps(node_deps);
  const std::size_t n = g.names.size();
  std::vector<std::vector<std::uint32_t>> artificial;
  if (!isolated_nodes.empty()) {
    artificial = isolate(node_deps, g, isolated_nodes, shared_isolated_nodes);
    b.artificial_deps = named_deps(g, artificial);
  }
  std::vector<std::int64_t> layer;
  std::vector<std::uint32_t> order;
  if (!lay_out(g, artificial, layer, order)) {
    LayerMap placed;
    for (std::uint32_t v : order)
      placed.set(*g.names[v], layer[v]);
    raise_unplaced(compute_total_deps(node_deps, b.artificial_deps), placed);
  }
  if (n == 0)
    throw ApplicationException("LAYER-BOUNDS-EMPTY-GRAPH",
                               "compute_layer_bounds needs at least one feature to lay out");
  // One entry per name in each map: filled without growing.
  b.min_layers.reserve(order.size());
  b.max_layers_natural.reserve(n);
  for (std::uint32_t v : order)
    b.min_layers.append_new(*g.names[v], layer[v]);
  // The last layer each name is needed in: one before its latest dependent, natural or artificial.
  std::vector<std::int64_t> latest(n, -1);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::uint32_t d : g.deps[k])
      latest[d] = std::max(latest[d], layer[k]);
    if (!artificial.empty())
      for (std::uint32_t d : artificial[k])
        latest[d] = std::max(latest[d], layer[k]);
  }
  std::int64_t last = 0;
  for (std::size_t k = 0; k < n; ++k) {
    last = std::max(last, layer[k]);
    b.max_layers_natural.append_new(*g.names[k], latest[k] < 0 ? layer[k] : latest[k] - 1);
  }
  b.max_layers_final = b.max_layers_natural;
  for (const auto& f : final_nodes)
    b.max_layers_final.set(f, last);
  return b;
}

// ---------------------------------------------------------------------------------------------
// Plan and validation

std::vector<std::uint32_t> positions_by_name(const LayerMap& layers) {
  std::vector<std::uint32_t> order(layers.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = static_cast<std::uint32_t>(i);
  sort_by_name(order, [&](std::uint32_t i) {
    return std::string_view((layers.begin() + static_cast<std::ptrdiff_t>(i))->first);
  });
  return order;
}

LayerPlan create_layer_plan(const LayerMap& min_layers, const LayerMap& max_layers_final) {
  return create_layer_plan(min_layers, max_layers_final, positions_by_name(min_layers));
}

LayerPlan create_layer_plan(const LayerMap& min_layers, const LayerMap& max_layers_final,
                            const std::vector<std::uint32_t>& by_name) {
  LayerPlan plan;
  if (min_layers.empty())
    return plan;
  std::int64_t last = 0;
  for (const auto& [name, layer] : min_layers)
    last = std::max(last, layer);
  std::vector<LayerEntry> layers(static_cast<std::size_t>(last + 1));
  // Each list sized first: a chain of n names carried to the end fills n lists of up to n names,
  // which grown one name at a time would be moved over and over and hold up to twice their room.
  std::vector<std::size_t> computed_count(layers.size(), 0);
  std::vector<std::ptrdiff_t> reported_step(layers.size() + 1, 0);
  for (const auto& [name, m] : min_layers) {
    const std::int64_t top = std::min(max_layers_final.at(name), last);
    ++computed_count[static_cast<std::size_t>(m)];
    if (top > m) {
      ++reported_step[static_cast<std::size_t>(m + 1)];
      --reported_step[static_cast<std::size_t>(top + 1)];
    }
  }
  std::ptrdiff_t reported_count = 0;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    // The plan of a long chain carried to its end holds the square of its length: the memory
    // budget is checked layer by layer.
    shared::check_compile_memory_at();
    reported_count += reported_step[l];
    layers[l].computed.reserve(computed_count[l]);
    layers[l].reported.reserve(static_cast<std::size_t>(reported_count));
  }
  // Names taken in byte order fill every list of the plan in that order.
  for (std::uint32_t i : by_name) {
    const auto& [name, m] = *(min_layers.begin() + static_cast<std::ptrdiff_t>(i));
    shared::check_compile_memory_at();
    std::int64_t top = std::min(max_layers_final.at(name), last);
    layers[static_cast<std::size_t>(m)].computed.push_back(name);
    for (std::int64_t l = m + 1; l <= top; ++l)
      layers[static_cast<std::size_t>(l)].reported.push_back(name);
  }
  for (std::size_t l = 0; l < layers.size(); ++l)
    plan.emplace(static_cast<std::int64_t>(l), std::move(layers[l]));
  return plan;
}

LayerPlanVerdict validate_layer_plan(const LayerPlan& plan, const DependencyMap& node_deps,
                                     const std::vector<std::string>& final_nodes,
                                     const std::optional<DependencyMap>& artificial_deps) {
  LayerPlanVerdict verdict;
  if (plan.empty()) {
    verdict.messages.push_back("Empty plan");
    return verdict;
  }
  auto& msgs = verdict.messages;

  // Every name once as a position, so that the checks below test marks instead of hashing texts:
  // a key of `node_deps` is its place there (which the map's own index answers), any other name
  // comes after the keys.
  const std::size_t keys = node_deps.size();
  std::vector<const std::string*> names;
  names.reserve(keys);
  for (const auto& [name, list] : node_deps)
    names.push_back(&name);
  std::unordered_map<std::string_view, std::uint32_t> other;
  auto id = [&](const std::string& name) -> std::uint32_t {
    if (const std::size_t p = node_deps.position_of(name); p < keys)
      return static_cast<std::uint32_t>(p);
    auto [it, added] = other.emplace(name, static_cast<std::uint32_t>(names.size()));
    if (added)
      names.push_back(&name);
    return it->second;
  };
  // The dependencies in force: the natural ones followed by the artificial ones, when given.
  std::vector<std::uint32_t> key_order;
  std::vector<std::vector<std::uint32_t>> deps;
  std::vector<char> is_key;
  auto grow = [&] {
    if (deps.size() < names.size()) {
      deps.resize(names.size());
      is_key.resize(names.size(), 0);
    }
  };
  auto add_deps = [&](const DependencyMap& map) {
    for (const auto& [name, list] : map) {
      std::uint32_t k = id(name);
      std::vector<std::uint32_t> ids;
      ids.reserve(list.size());
      for (const auto& d : list)
        ids.push_back(id(d));
      grow();
      if (!is_key[k]) {
        is_key[k] = 1;
        key_order.push_back(k);
      }
      deps[k].insert(deps[k].end(), ids.begin(), ids.end());
    }
  };
  add_deps(node_deps);
  if (artificial_deps)
    add_deps(*artificial_deps);
  struct Layer {
    std::int64_t number;
    std::vector<std::uint32_t> computed, reported;
  };
  std::vector<Layer> layers;
  for (const auto& [number, entry] : plan) {
    Layer l{number, {}, {}};
    for (const auto& n : entry.computed)
      l.computed.push_back(id(n));
    for (const auto& n : entry.reported)
      l.reported.push_back(id(n));
    layers.push_back(std::move(l));
  }
  std::vector<std::uint32_t> finals;
  for (const auto& f : final_nodes)
    finals.push_back(id(f));
  grow();
  const std::size_t n = names.size();
  auto show_set = [&](const std::vector<std::uint32_t>& ids) {
    std::vector<std::string> shown;
    for (std::uint32_t i : ids)
      shown.push_back(*names[i]);
    return display_name_set(shown);
  };
  auto show_list = [&](const std::vector<std::uint32_t>& ids) {
    std::vector<std::string> shown;
    for (std::uint32_t i : ids)
      shown.push_back(*names[i]);
    return display_name_list(shown);
  };

  constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
  std::vector<char> computed_so_far(n, 0);
  std::vector<std::uint32_t> computed_order;
  std::vector<std::int64_t> in_c(n, kNever), in_r(n, kNever), available(n, kNever);
  for (std::size_t li = 0; li < layers.size(); ++li) {
    const Layer& layer = layers[li];
    const std::int64_t L = layer.number;
    for (std::uint32_t c : layer.computed)
      in_c[c] = L;
    for (std::uint32_t r : layer.reported)
      in_r[r] = L;
    std::vector<std::uint32_t> both, again;
    for (std::uint32_t c : layer.computed) {
      if (in_r[c] == L)
        both.push_back(c);
      if (computed_so_far[c])
        again.push_back(c);
    }
    if (!both.empty())
      msgs.push_back(
          fmt::format("Layer {}: nodes {} are both computed and reported", L, show_set(both)));
    if (!again.empty())
      msgs.push_back(fmt::format("Layer {}: nodes {} computed multiple times", L, show_set(again)));
    for (std::uint32_t c : layer.computed)
      if (!computed_so_far[c]) {
        computed_so_far[c] = 1;
        computed_order.push_back(c);
      }
    if (L == 0) {
      if (!layer.reported.empty())
        msgs.push_back(fmt::format("Layer 0: cannot report nodes {} - nothing computed yet",
                                   show_set(layer.reported)));
      for (std::uint32_t c : layer.computed)
        if (!deps[c].empty())
          msgs.push_back(
              fmt::format("Layer 0: node '{}' has dependencies {} but none can be available yet",
                          *names[c], show_list(deps[c])));
    } else {
      if (li == 0 || layers[li - 1].number != L - 1)
        throw ApplicationException(
            "LAYER-PLAN-LAYER-MISSING",
            fmt::format("The layer plan has layer {} but no layer {}", L, L - 1));
      for (std::uint32_t p : layers[li - 1].computed)
        available[p] = L;
      for (std::uint32_t p : layers[li - 1].reported)
        available[p] = L;
    }
    for (std::uint32_t r : layer.reported)
      if (available[r] != L && in_c[r] != L)
        msgs.push_back(fmt::format("Layer {}: node '{}' reported but not available", L, *names[r]));
    for (std::uint32_t c : layer.computed) {
      std::vector<std::uint32_t> missing;
      for (std::uint32_t d : deps[c])
        if (available[d] != L)
          missing.push_back(d);
      if (!missing.empty())
        msgs.push_back(fmt::format(
            "Layer {}: node '{}' computed but dependencies {} not available from previous layer", L,
            *names[c], show_set(missing)));
    }
  }

  const Layer& last = layers.back();
  std::vector<char> at_end(n, 0);
  for (std::uint32_t c : last.computed)
    at_end[c] = 1;
  for (std::uint32_t r : last.reported)
    at_end[r] = 1;
  std::vector<std::uint32_t> finals_missing;
  for (std::uint32_t f : finals)
    if (!at_end[f])
      finals_missing.push_back(f);
  if (!finals_missing.empty())
    msgs.push_back(fmt::format("Final nodes {} not available in last layer {}",
                               show_set(finals_missing), last.number));

  std::vector<std::uint32_t> never, unknown;
  for (std::uint32_t k : key_order)
    if (!computed_so_far[k])
      never.push_back(k);
  for (std::uint32_t c : computed_order)
    if (!is_key[c])
      unknown.push_back(c);
  if (!never.empty())
    msgs.push_back(fmt::format("Nodes {} never computed", show_set(never)));
  if (!unknown.empty())
    msgs.push_back(fmt::format("Unknown nodes {} computed", show_set(unknown)));

  // A reported name is consumed when a later layer computes a name that depends on it: the last
  // layer that consumes each name is found in one pass.
  std::vector<std::int64_t> last_consumer(n, kNever);
  for (const Layer& layer : layers)
    for (std::uint32_t c : layer.computed)
      for (std::uint32_t d : deps[c])
        last_consumer[d] = std::max(last_consumer[d], layer.number);
  std::vector<char> is_final(n, 0);
  for (std::uint32_t f : finals)
    is_final[f] = 1;
  for (const Layer& layer : layers)
    for (std::uint32_t r : layer.reported)
      if (!is_final[r] && last_consumer[r] <= layer.number)
        msgs.push_back(fmt::format("Layer {}: node '{}' reported but never consumed", layer.number,
                                   *names[r]));
  verdict.is_valid = msgs.empty();
  return verdict;
}

LayerPlanVerdict validate_layer_bounds(const LayerMap& min_layers, const LayerMap& max_layers_final,
                                       const DependencyMap& node_deps,
                                       const std::vector<std::string>& final_nodes,
                                       const std::optional<DependencyMap>& artificial_deps,
                                       const std::vector<std::uint32_t>* by_name) {
  LayerPlanVerdict verdict;
  if (min_layers.empty()) {
    verdict.messages.push_back("Empty plan");
    return verdict;
  }
  auto& msgs = verdict.messages;
  // The plan holds each name of `min_layers` in one span of layers: computed in its first, then
  // reported up to its last. Membership in a layer is a comparison of the span's ends, so nothing
  // here lists a layer's reported names (a chain of n final names reports n²/2 of them). A name
  // is known by its position in `min_layers`.
  std::int64_t last = 0;
  for (const auto& [name, layer] : min_layers)
    last = std::max(last, layer);
  struct Span {
    std::int64_t first, top;
  };
  const std::size_t n = min_layers.size();
  std::vector<Span> span(n);
  std::size_t at = 0;
  for (const auto& [name, m] : min_layers)
    span[at++] = Span{m, std::min(max_layers_final.at(name), last)};
  auto name_at = [&](std::size_t p) -> const std::string& {
    return (min_layers.begin() + static_cast<std::ptrdiff_t>(p))->first;
  };
  // Each layer's computed names in byte order: taken in that order, they fill the layers sorted.
  std::vector<std::uint32_t> own_order;
  if (!by_name) {
    own_order = positions_by_name(min_layers);
    by_name = &own_order;
  }
  std::vector<std::vector<std::uint32_t>> computed(static_cast<std::size_t>(last + 1));
  for (std::uint32_t p : *by_name)
    computed[static_cast<std::size_t>(span[p].first)].push_back(p);
  // In layer `l`, computed there or reported from an earlier layer.
  auto in_layer = [&](const std::string& name, std::int64_t l) {
    const std::size_t p = min_layers.position_of(name);
    if (p >= n)
      return false;
    const Span s = span[p];
    return s.first == l || (s.first + 1 <= l && l <= s.top);
  };
  // The dependencies in force: the natural ones followed by the artificial ones, when given.
  const DependencyMap* extra =
      artificial_deps && !artificial_deps->empty() ? &*artificial_deps : nullptr;
  auto deps_in_force = [&](const std::string& name) {
    std::vector<const std::string*> out;
    if (const auto* ds = node_deps.find(name))
      for (const auto& d : *ds)
        out.push_back(&d);
    if (extra)
      if (const auto* ds = extra->find(name))
        for (const auto& d : *ds)
          out.push_back(&d);
    return out;
  };
  auto is_key = [&](const std::string& name) {
    return node_deps.contains(name) || (extra && extra->contains(name));
  };
  auto texts = [](const std::vector<const std::string*>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string* n : names)
      out.push_back(*n);
    return out;
  };

  // A reported name is consumed when a later layer computes a name that depends on it.
  constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
  std::vector<std::int64_t> last_consumer(n, kNever);
  for (std::int64_t l = 0; l <= last; ++l)
    for (std::uint32_t p : computed[static_cast<std::size_t>(l)]) {
      const std::string& c = name_at(p);
      const std::vector<const std::string*> ds = deps_in_force(c);
      if (l == 0 && !ds.empty())
        msgs.push_back(
            fmt::format("Layer 0: node '{}' has dependencies {} but none can be available yet", c,
                        display_name_list(texts(ds))));
      std::vector<const std::string*> missing;
      for (const std::string* d : ds) {
        if (!in_layer(*d, l - 1))
          missing.push_back(d);
        if (const std::size_t q = min_layers.position_of(*d); q < n)
          last_consumer[q] = std::max(last_consumer[q], l);
      }
      if (!missing.empty())
        msgs.push_back(fmt::format(
            "Layer {}: node '{}' computed but dependencies {} not available from previous layer", l,
            c, display_name_set(texts(missing))));
    }

  std::vector<std::string> finals_missing;
  for (const auto& f : final_nodes)
    if (!in_layer(f, last))
      finals_missing.push_back(f);
  if (!finals_missing.empty())
    msgs.push_back(fmt::format("Final nodes {} not available in last layer {}",
                               display_name_set(finals_missing), last));

  // The keys in force in their order: the natural ones, then the artificial ones not among them.
  std::vector<std::string> never, unknown;
  for (const auto& [k, ds] : node_deps)
    if (!min_layers.contains(k))
      never.push_back(k);
  if (extra)
    for (const auto& [k, ds] : *extra)
      if (!node_deps.contains(k) && !min_layers.contains(k))
        never.push_back(k);
  for (const auto& names : computed)
    for (std::uint32_t p : names)
      if (!is_key(name_at(p)))
        unknown.push_back(name_at(p));
  if (!never.empty())
    msgs.push_back(fmt::format("Nodes {} never computed", display_name_set(never)));
  if (!unknown.empty())
    msgs.push_back(fmt::format("Unknown nodes {} computed", display_name_set(unknown)));

  // The layers that report a name past its last consumer are one stretch at the end of its span.
  std::vector<char> is_final(n, 0);
  for (const auto& f : final_nodes)
    if (const std::size_t p = min_layers.position_of(f); p < n)
      is_final[p] = 1;
  std::vector<std::pair<std::int64_t, const std::string*>> idle;
  at = 0;
  for (const auto& [name, m] : min_layers) {
    const std::size_t p = at++;
    if (is_final[p])
      continue;
    for (std::int64_t l = std::max(m + 1, last_consumer[p]); l <= span[p].top; ++l)
      idle.emplace_back(l, &name);
  }
  std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, *a.second) < std::tie(b.first, *b.second);
  });
  for (const auto& [l, name] : idle)
    msgs.push_back(fmt::format("Layer {}: node '{}' reported but never consumed", l, *name));
  verdict.is_valid = msgs.empty();
  return verdict;
}

// ---------------------------------------------------------------------------------------------
// Audit

std::string return_audit_layers(const DependencyMap& node_deps,
                                const std::vector<std::string>& final_nodes,
                                const std::vector<std::string>& isolated_nodes,
                                const LayerMap& min_layers, const LayerMap& max_layers_natural,
                                const LayerMap& max_layers_final, const LayerPlan& plan,
                                bool is_valid, const std::vector<std::string>& errors,
                                const std::optional<DependencyMap>& artificial_deps) {
  std::vector<std::string> lines;
  auto json = [](const Value& v) { return shared::pprint(v, true); };
  lines.push_back("Column dependencies: " + json(deps_value(node_deps)));
  lines.push_back("Final nodes: " + json(names_value(final_nodes)));
  lines.push_back("Isolated nodes: " + json(names_value(isolated_nodes)));
  lines.emplace_back();
  lines.push_back("Min layers: " + json(layers_value(min_layers)));
  lines.push_back("Max layers (natural): " + json(layers_value(max_layers_natural)));
  lines.push_back("Max layers (with finals): " + json(layers_value(max_layers_final)));
  lines.emplace_back();
  if (artificial_deps && !artificial_deps->empty()) {
    lines.push_back("Artificial dependencies for isolation:");
    for (const auto& [name, deps] : *artificial_deps)
      if (!deps.empty())
        lines.push_back("  " + name + ": " + display_name_list(deps));
    lines.emplace_back();
  }
  lines.push_back("Nodes extended due to internal reporting:");
  for (const auto& [name, deps] : node_deps) {
    std::int64_t lo = min_layers.at(name), hi = max_layers_natural.at(name);
    if (lo < hi)
      lines.push_back(
          fmt::format("  {}: lives from layer {} to {} (needed by dependents)", name, lo, hi));
  }
  lines.emplace_back();
  lines.push_back("Nodes extended due to final node requirements:");
  for (const auto& [name, deps] : node_deps) {
    std::int64_t lo = max_layers_natural.at(name), hi = max_layers_final.at(name);
    if (lo < hi)
      lines.push_back(
          fmt::format("  {}: extended from {} to {} (final node dependency)", name, lo, hi));
  }
  lines.emplace_back();
  lines.push_back("Layer execution plan:");
  for (const auto& [layer, entry] : plan) {
    lines.push_back(fmt::format("Layer {}:", layer));
    lines.push_back("  Computed: " + display_name_list(entry.computed));
    lines.push_back("  Reported: " + display_name_list(entry.reported));
    lines.emplace_back();
  }
  lines.emplace_back();
  lines.push_back(std::string("Plan valid: ") + (is_valid ? "True" : "False"));
  if (!errors.empty()) {
    lines.push_back("Errors:");
    for (const auto& e : errors)
      lines.push_back("  - " + e);
  }
  return join(lines, "\n");
}

std::string non_trivial_test_report() {
  DependencyMap node_deps{{"a", {}},    {"b", {}},         {"c", {"a"}},
                          {"d", {"a"}}, {"e", {"c", "d"}}, {"f", {"b"}},
                          {"g", {"e"}}, {"h", {"f"}},      {"i", {"g", "h"}}};
  std::vector<std::string> isolated{"h", "d"};
  std::vector<std::string> finals{"g", "i", "f"};
  LayerBounds b = compute_layer_bounds(node_deps, finals, isolated);
  LayerPlan plan = create_layer_plan(b.min_layers, b.max_layers_final);
  LayerPlanVerdict v = validate_layer_plan(plan, node_deps, finals, b.artificial_deps);
  return return_audit_layers(node_deps, finals, isolated, b.min_layers, b.max_layers_natural,
                             b.max_layers_final, plan, v.is_valid, v.messages, b.artificial_deps);
}

void non_trivial_test() {
  std::cout << non_trivial_test_report() << "\n";
}

} // namespace tarnvale::translator
