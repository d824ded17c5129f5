// The variant DAG: every feature below the final features once per replacement context that
// reaches it, wired to the nodes that compute its parameters under that context, with one formula
// per node so that nodes computing the same thing merge under one name.
#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/translator/operator_chains.h"
#include "components/translator/rewrites/rewrite_variants.h"
#include "shared/compile_memory.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "value/json.h"
#include "value/unicode.h"

namespace tarnvale::translator {

namespace dm = tarnvale::datamodel;
using shared::ApplicationException;
using value::Value;

namespace {

constexpr std::string_view kCtx = "__CTX_";

std::string base_of(const std::string& node) {
  const auto pos = node.find(kCtx);
  return pos == std::string::npos ? node : node.substr(0, pos);
}

bool is_literal_node(const std::string& node) {
  return !node.empty() && node.front() == '#';
}

std::string list_literal(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i ? ", " : "") + value::py_str_repr(names[i]);
  return out + "]";
}

// How contexts are entered. A context maps each replaced name to the node that computes its
// replacement; that node computes the replacement under the context of the VARIANT's caller,
// restricted to the entries the replacement reads, and never under the VARIANT's own entries: the
// replacements of one VARIANT are made together (a MACRO called as M(y + 1, x) over inputs x and
// y reads the plain y in its first argument), and an argument that reads a name an outer VARIANT
// replaces reads that outer replacement (a VARIANT of a macro call replacing what the argument
// reads). A VARIANT of a VARIANT enters its layers one after the other, the outer one first.
class ContextRules {
public:
  ContextRules(const NodeGetParameters& get_parameters, const NodeGetReplacements& get_replacements,
               const NodeGetLayers& get_layers)
      : get_parameters_(get_parameters), get_replacements_(get_replacements),
        get_layers_(get_layers) {}

  std::vector<Replacements> layers(const std::string& base) const {
    if (get_layers_)
      return get_layers_(base);
    Replacements own = get_replacements_(base);
    if (own.empty())
      return {};
    return {std::move(own)};
  }

  // The context `base` is computed in when it is reached under `context`.
  Replacements enter(const std::string& base, const Replacements& context) {
    Replacements out = context;
    for (const Replacements& layer : layers(base)) {
      const Replacements caller = out;
      for (const auto& [key, replacement] : layer)
        out[key] = value(replacement, caller);
    }
    return out;
  }

  std::string node_of(const std::string& base, const Replacements& context) {
    return create_unique_node_name(base, enter(base, context));
  }

  // The node computing the replacement `replacement` as a caller under `context` sees it: the
  // caller's own replacement of that name, a literal itself, an array of such nodes.
  std::string value(const std::string& replacement, const Replacements& context) {
    if (auto it = context.find(replacement); it != context.end())
      return it->second;
    if (is_literal_node(replacement))
      return replacement;
    if (is_serialized_array(replacement)) {
      Value parsed;
      try {
        parsed = value::json_loads(replacement);
      } catch (const value::ValueError&) {
        return replacement;
      }
      for (Value& item : parsed.items())
        if (item.is_str() && !is_literal_node(item.as_str()))
          item = Value(value(item.as_str(), context));
      return value::json_dumps(parsed);
    }
    Replacements relevant;
    if (!context.empty()) {
      const auto& reached = reach(replacement);
      for (const auto& [key, node] : context)
        if (reached.contains(key))
          relevant.emplace(key, node);
    }
    std::string node = node_of(replacement, relevant);
    values_.emplace(node, std::make_pair(replacement, std::move(relevant)));
    return node;
  }

  // The (base, context) pairs the traversal visits for a replaced name whose node is `node`.
  void entries_of(const std::string& node,
                  std::vector<std::pair<std::string, Replacements>>& out) const {
    if (auto it = values_.find(node); it != values_.end()) {
      out.push_back(it->second);
    } else if (is_serialized_array(node)) {
      for (const auto& id : get_identifiers_from_array(node))
        entries_of(id, out);
    } else {
      out.emplace_back(node, Replacements{});
    }
  }

private:
  // Every name the computation of `name` reads, through parameters, array elements and the
  // replacements of VARIANTs on the way.
  const std::unordered_set<std::string>& reach(const std::string& name) {
    if (auto it = reach_.find(name); it != reach_.end())
      return it->second;
    std::unordered_set<std::string> seen = {name};
    std::vector<std::string> stack = {name};
    auto push = [&](const std::string& n) {
      if (is_serialized_array(n)) {
        for (const auto& id : get_identifiers_from_array(n))
          if (seen.insert(id).second)
            stack.push_back(id);
      } else if (!is_literal_node(n) && seen.insert(n).second) {
        stack.push_back(n);
      }
    };
    while (!stack.empty()) {
      const std::string n = std::move(stack.back());
      stack.pop_back();
      for (const auto& p : get_parameters_(n))
        push(p);
      for (const auto& layer : layers(n))
        for (const auto& [key, replacement] : layer)
          push(replacement);
    }
    return reach_.emplace(name, std::move(seen)).first->second;
  }

  const NodeGetParameters& get_parameters_;
  const NodeGetReplacements& get_replacements_;
  const NodeGetLayers& get_layers_;
  std::unordered_map<std::string, std::pair<std::string, Replacements>> values_;
  std::unordered_map<std::string, std::unordered_set<std::string>> reach_;
};

// The context a replacement is computed in when nothing better is known: the node's context
// without the entries that replace something by it.
Replacements replacement_context(const Replacements& context, const std::string& replacement) {
  Replacements out;
  for (const auto& [key, value] : context)
    if (value != replacement)
      out.emplace(key, value);
  return out;
}

bool covers(const Replacements& context, const Replacements& wanted) {
  for (const auto& [key, value] : wanted) {
    auto it = context.find(key);
    if (it == context.end() || it->second != value)
      return false;
  }
  return true;
}

// The DAG nodes with a non-empty context, in level order, indexed by base name so that a lookup
// scans only the copies of one feature.
class ContextualizedNodes {
public:
  void add(const std::string& node, const std::string& base, const Replacements* context) {
    by_base_[base].push_back({node, context});
  }
  std::vector<std::string> exact(const std::string& base, const Replacements& context) const {
    return select(base, [&](const Replacements& c) { return c == context; });
  }
  std::vector<std::string> covering(const std::string& base, const Replacements& context) const {
    return select(base, [&](const Replacements& c) { return covers(c, context); });
  }
  std::vector<std::string> base_only(const std::string& base) const {
    return select(base, [](const Replacements&) { return true; });
  }

private:
  struct Entry {
    std::string node;
    const Replacements* context;
  };
  template <class Pred> std::vector<std::string> select(const std::string& base, Pred pred) const {
    std::vector<std::string> out;
    if (auto it = by_base_.find(base); it != by_base_.end())
      for (const Entry& e : it->second)
        if (pred(*e.context))
          out.push_back(e.node);
    return out;
  }
  std::unordered_map<std::string, std::vector<Entry>> by_base_;
};

// The node the traversal makes of the parameter `p` of a node computed under `context`: a
// replaced parameter is the node of its replacement, and a VARIANT adds its own replacements.
// Naming it this way finds the one copy that computes the parameter for this node, where a
// search among the copies of `p` by context could take a copy that another path made under more
// replacements.
std::string traversal_node(const std::string& p, const Replacements& context, ContextRules& rules) {
  if (auto it = context.find(p); it != context.end())
    return it->second;
  return rules.node_of(p, context);
}

// Each element of an array parameter points at the node the traversal made of it under the
// node's context; an element the traversal did not reach that way keeps the last copy of its
// feature that covers the context.
std::string transform_array_identifiers(const std::string& array_str,
                                        const Replacements& replacements,
                                        const ContextualizedNodes& contextualized,
                                        const NodeGetReplacements& get_replacements,
                                        const dm::OrderedMap<Replacements>& nodes,
                                        ContextRules& rules) {
  if (!is_serialized_array(array_str))
    return array_str;
  Value parsed;
  try {
    parsed = value::json_loads(array_str);
  } catch (const value::ValueError&) {
    return array_str;
  }
  for (Value& item : parsed.items()) {
    if (!item.is_str() || is_literal_node(item.as_str()))
      continue;
    std::string name = item.as_str();
    if (std::string node = traversal_node(name, replacements, rules); nodes.find(node)) {
      item = Value(std::move(node));
    } else if (auto it = replacements.find(name); it != replacements.end()) {
      const Replacements outer = replacement_context(replacements, it->second);
      const auto candidates =
          outer.empty() ? std::vector<std::string>{} : contextualized.covering(it->second, outer);
      item = Value(candidates.empty() ? it->second : candidates.back());
    } else if (!replacements.empty() || !get_replacements(name).empty()) {
      const auto candidates = contextualized.covering(name, replacements);
      if (!candidates.empty())
        item = Value(candidates.back());
    }
  }
  return value::json_dumps(parsed);
}

} // namespace

std::string sanitize_replacement_name(std::string_view name) {
  // Only characters a feature name may hold: the value of a replacement may be a literal's text
  // (blanks, quotes), and the node name becomes the name of a catalogue feature.
  std::string out(name);
  for (auto& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_' || c == '.' || c == '/' || c == ':' || c == '@' || c == '#'))
      c = '_';
  }
  return out;
}

std::string create_unique_node_name(std::string_view base_name, const Replacements& replacements) {
  if (replacements.empty())
    return std::string(base_name);
  std::string out = std::string(base_name) + std::string(kCtx);
  bool first = true;
  for (const auto& [key, value] : replacements) {
    if (!first)
      out += "_";
    first = false;
    out += key + "_" + sanitize_replacement_name(value);
  }
  return out;
}

std::vector<std::string> get_identifiers_from_array(const std::string& array_str) {
  std::vector<std::string> out;
  if (!is_serialized_array(array_str))
    return out;
  for (const Value parsed = value::json_loads(array_str); const Value& item : parsed.items())
    if (item.is_str() && !is_literal_node(item.as_str()))
      out.push_back(item.as_str());
  return out;
}

DagTraversal traverse_dag_with_contexts(const std::vector<std::string>& start_nodes,
                                        const NodeGetParameters& get_parameters,
                                        const NodeGetReplacements& get_replacements,
                                        const NodeGetLayers& get_layers) {
  ContextRules rules(get_parameters, get_replacements, get_layers);
  struct Entry {
    std::string base;
    std::shared_ptr<const Replacements> context;
    std::int64_t level;
  };
  DagTraversal out;
  std::unordered_set<std::string> visited;
  std::deque<Entry> queue;
  const auto empty = std::make_shared<const Replacements>();
  for (const auto& start : start_nodes)
    queue.push_back({start, empty, 0});
  while (!queue.empty()) {
    Entry entry = std::move(queue.front());
    queue.pop_front();
    auto context = entry.context;
    if (!rules.layers(entry.base).empty())
      context = std::make_shared<const Replacements>(rules.enter(entry.base, *entry.context));
    std::string name = create_unique_node_name(entry.base, *context);
    if (!visited.insert(name).second)
      continue;
    out.dag_nodes.emplace_back(name, entry.level);
    out.node_contexts.set(name, *context);
    auto visit = [&](const std::string& p) {
      auto it = context->find(p);
      if (it == context->end()) {
        queue.push_back({p, context, entry.level + 1});
        return;
      }
      std::vector<std::pair<std::string, Replacements>> entries;
      rules.entries_of(it->second, entries);
      for (auto& [base, caller] : entries)
        queue.push_back(
            {std::move(base),
             caller.empty() ? empty : std::make_shared<const Replacements>(std::move(caller)),
             entry.level + 1});
    };
    for (const auto& p : get_parameters(entry.base)) {
      if (is_serialized_array(p)) {
        for (const auto& id : get_identifiers_from_array(p))
          visit(id);
      } else {
        visit(p);
      }
    }
  }
  return out;
}

DagRecord node_analysis(const DagTraversal& traversal, const NodeGetParameters& get_parameters,
                        const NodeGetFunction& get_function,
                        const NodeGetReplacements& get_replacements,
                        const NodeGetLayers& get_layers) {
  ContextRules rules(get_parameters, get_replacements, get_layers);
  auto nodes = traversal.dag_nodes;
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  ContextualizedNodes contextualized;
  for (const auto& [node, level] : nodes) {
    const Replacements& context = traversal.node_contexts.at(node);
    if (!context.empty())
      contextualized.add(node, base_of(node), &context);
  }
  auto choose = [](const std::vector<std::string>& candidates, const std::string& unique,
                   const char* code, const char* text) -> std::string {
    if (candidates.size() == 1)
      return candidates.front();
    if (std::find(candidates.begin(), candidates.end(), unique) != candidates.end())
      return unique;
    throw ApplicationException(code, text + list_literal(candidates));
  };
  DagRecord info;
  for (const auto& [node, level] : nodes) {
    const std::string base = base_of(node);
    const Replacements& context = traversal.node_contexts.at(node);
    DagNode entry;
    entry.original_name = base;
    entry.level = level;
    entry.original_parameters = get_parameters(base);
    for (const std::string& p : entry.original_parameters) {
      if (is_serialized_array(p)) {
        entry.transformed_parameters.push_back(transform_array_identifiers(
            p, context, contextualized, get_replacements, traversal.node_contexts, rules));
        continue;
      }
      if (std::string reached = traversal_node(p, context, rules);
          traversal.node_contexts.find(reached) ||
          (context.contains(p) && is_serialized_array(reached))) {
        entry.transformed_parameters.push_back(std::move(reached));
        continue;
      }
      const std::string unique = create_unique_node_name(p, context);
      if (!get_replacements(p).empty()) {
        auto candidates = contextualized.exact(p, context);
        if (candidates.empty())
          candidates = contextualized.covering(p, context);
        if (candidates.empty())
          candidates = contextualized.base_only(p);
        entry.transformed_parameters.push_back(choose(candidates, unique, "VARIANT-AMBIGUOUS-A1",
                                                      "Case A1: Too many or not enough choice: "));
        continue;
      }
      if (context.empty()) {
        entry.transformed_parameters.push_back(p);
        continue;
      }
      if (auto it = context.find(p); it != context.end()) {
        const std::string& replacement = it->second;
        const Replacements outer = replacement_context(context, replacement);
        if (outer.empty() && get_replacements(replacement).empty()) {
          entry.transformed_parameters.push_back(replacement);
          continue;
        }
        auto candidates = contextualized.exact(replacement, outer);
        if (candidates.empty())
          candidates = contextualized.covering(replacement, outer);
        const std::string unique = create_unique_node_name(replacement, outer);
        if (candidates.size() != 1 &&
            std::find(candidates.begin(), candidates.end(), unique) == candidates.end() &&
            is_literal_node(replacement)) {
          // A literal replacement computes the same under every context: the last copy serves,
          // and with none the literal itself.
          entry.transformed_parameters.push_back(candidates.empty() ? replacement
                                                                    : candidates.back());
          continue;
        }
        entry.transformed_parameters.push_back(choose(candidates, unique, "VARIANT-AMBIGUOUS-B1",
                                                      "Case B1: Too many or not enough choice: "));
        continue;
      }
      auto candidates = contextualized.exact(p, context);
      if (candidates.empty())
        candidates = contextualized.covering(p, context);
      entry.transformed_parameters.push_back(choose(candidates, unique, "VARIANT-AMBIGUOUS-B2",
                                                    "Case B2: Too many or not enough choice: "));
    }
    entry.function = get_function(base);
    entry.replacements = context;
    info.set(node, std::move(entry));
  }
  return info;
}

// ---------------------------------------------------------------------------------------------
// Formulas

namespace {

// A formula that has grown long stands in its parents' formulas as its digest: a catalogue whose
// features share inputs many times over would otherwise spell each shared input once per path,
// which grows exponentially with the depth. Equal formulas keep equal digests.
constexpr std::size_t kInlineFormulaLimit = 256;

std::string as_operand(std::string formula) {
  if (formula.size() <= kInlineFormulaLimit)
    return formula;
  return "~" + shared::sha256_hex(formula);
}

std::string generate_formula(const DagNode& node) {
  if (node.function == "INPUT")
    return node.function + "(_" + node.original_name + "_)";
  return node.function + "()";
}

// The formulas of the nodes, computed with an explicit stack: the DAG below a node may be as
// deep as the catalogue's longest chain of features.
struct FormulaBuilder {
  const DagRecord& info;
  dm::OrderedMap<std::string> expressions;
  std::unordered_set<std::string> computing;

  struct Frame {
    const DagNode* node; // null for an array parameter
    std::string name;
    std::vector<std::string> items;
    std::size_t next = 0;
    std::vector<std::string> parts{}; // filled as the walk comes back
  };

  static std::vector<std::string> array_items(const std::string& param) {
    std::vector<std::string> out;
    for (const Value parsed = value::json_loads(param); const Value& item : parsed.items())
      out.push_back(item.is_str() ? item.as_str() : value::json_dumps(item));
    return out;
  }

  std::string finish(const Frame& f) const {
    std::string formula;
    if (!f.node) {
      formula = "ARRAY(";
      for (std::size_t i = 0; i < f.parts.size(); ++i)
        formula += (i ? "," : "") + as_operand(f.parts[i]);
      return formula + ")";
    }
    if (f.node->function == "INPUT" || f.node->transformed_parameters.empty())
      return generate_formula(*f.node);
    formula = f.node->function + "(";
    for (std::size_t i = 0; i < f.parts.size(); ++i)
      formula += (i ? "," : "") + as_operand(f.parts[i]);
    return formula + ")";
  }

  std::string node_expression(const std::string& root) {
    if (const std::string* done = expressions.find(root))
      return *done;
    std::vector<Frame> stack;
    const DagNode& entry = info.at(root);
    computing.insert(root);
    stack.push_back({&entry, root, entry.transformed_parameters});
    std::string result;
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.items.size()) {
        std::string formula = finish(top);
        if (top.node) {
          computing.erase(top.name);
          expressions.set(top.name, formula);
        }
        stack.pop_back();
        if (stack.empty())
          result = std::move(formula);
        else
          stack.back().parts.push_back(std::move(formula)), ++stack.back().next;
        continue;
      }
      const std::string param = top.items[top.next];
      if (const std::string* done = expressions.find(param)) {
        top.parts.push_back(*done);
        ++top.next;
      } else if (const DagNode* node = info.find(param)) {
        if (computing.contains(param)) {
          // On a cycle through the nodes being computed: the node's short form.
          top.parts.push_back(generate_formula(*node));
          ++top.next;
        } else {
          computing.insert(param);
          stack.push_back({node, param, node->transformed_parameters});
        }
      } else if (is_serialized_array(param)) {
        stack.push_back({nullptr, param, array_items(param)});
      } else if (is_literal_node(param)) {
        top.parts.push_back(param + "()");
        ++top.next;
      } else {
        for (const Frame& f : stack)
          if (f.node)
            computing.erase(f.name);
        throw ApplicationException("VARIANT-PROBLEM-TRANSFORMED-PARAM",
                                   "Impossible to find transformed parameter " + param +
                                       " in expressions or node_info");
      }
    }
    return result;
  }
};

std::string canonical_param(const std::string& param,
                            const std::unordered_map<std::string, std::string>& canonical) {
  if (auto it = canonical.find(param); it != canonical.end())
    return it->second;
  if (is_serialized_array(param)) {
    Value parsed = value::json_loads(param);
    for (Value& item : parsed.items())
      if (item.is_str())
        item = Value(canonical_param(item.as_str(), canonical));
    return value::json_dumps(parsed);
  }
  return param;
}

} // namespace

dm::OrderedMap<std::string> compute_path_expressions_with_contexts(const DagRecord& info) {
  FormulaBuilder builder{info, {}, {}};
  for (const auto& [node, entry] : info)
    builder.node_expression(node);
  return std::move(builder.expressions);
}

std::pair<DagRecord, DagRecord>
enhance_and_declutter_dag(const DagRecord& node_info,
                          const dm::OrderedMap<std::string>& expressions) {
  struct Group {
    std::vector<std::string> nodes;
    std::vector<std::string> bases; // first-seen order
    std::set<std::string> base_set;
  };
  DagRecord enhanced;
  dm::OrderedMap<Group> groups;
  for (const auto& [node, entry] : node_info) {
    DagNode e = entry;
    e.formula = expressions.at(node);
    e.hash = hash_str(*e.formula);
    Group& g = groups[*e.hash];
    g.nodes.push_back(node);
    if (g.base_set.insert(e.original_name).second)
      g.bases.push_back(e.original_name);
    enhanced.set(node, std::move(e));
  }
  std::map<std::set<std::string>, std::size_t> set_counts;
  std::unordered_map<std::string, std::size_t> groups_of_base;
  for (const auto& [hash, g] : groups) {
    ++set_counts[g.base_set];
    for (const auto& base : g.bases)
      ++groups_of_base[base];
  }
  std::unordered_map<std::string, std::string> canonical;
  dm::OrderedMap<std::vector<std::string>> reverse;
  for (const auto& [hash, g] : groups) {
    // A group takes a feature's plain name only when no other group computes that feature: the
    // name then denotes one computation. Otherwise its shortest node name, which no other group
    // holds.
    std::string name;
    if (set_counts[g.base_set] == 1)
      for (const auto& base : g.bases)
        if (groups_of_base[base] == 1) {
          name = base;
          break;
        }
    if (name.empty()) {
      name = g.nodes.front();
      for (const auto& n : g.nodes)
        if (n.size() < name.size())
          name = n;
    }
    for (const auto& n : g.nodes)
      canonical[n] = name;
  }
  for (const auto& [node, entry] : enhanced)
    reverse[canonical.at(node)].push_back(node);
  DagRecord decluttered;
  for (const auto& [node, entry] : enhanced) {
    const std::string& name = canonical.at(node);
    DagNode e = entry;
    for (auto& p : e.transformed_parameters)
      p = canonical_param(p, canonical);
    std::vector<std::string> others;
    for (const auto& n : reverse.at(name))
      if (n != name)
        others.push_back(n);
    if (!others.empty())
      e.equivalent_nodes = std::move(others);
    decluttered.set(name, std::move(e));
  }
  return {std::move(enhanced), std::move(decluttered)};
}

// ---------------------------------------------------------------------------------------------
// The builder

namespace {

// The feature map of the feature at the end of a VARIANT's chain of bases, with the replacements
// of every VARIANT on the way as its layers, the outermost first: a variant of a variant computes
// the inner one under the outer one's replacements, as it would reading the inner one through a
// plain feature (the inner one's replacement wins for an origin both replace, and is computed
// where the outer ones apply).
SerializedFeature end_of_variant_chain(const std::string& node, SerializedFeature variant,
                                       LocalFeatures& local_features) {
  std::set<std::string> seen = {node};
  std::string base = variant.parameters.at(0);
  std::vector<Replacements> layers = {*variant.replacements};
  Replacements replacements = *variant.replacements;
  while (true) {
    if (!seen.insert(base).second)
      throw ApplicationException("VARIANT-CYCLE",
                                 "VARIANT " + node + " varies itself through " + base);
    SerializedFeature inner = feature_obj_to_dict(
        *registry::get_feature(extract_string_from_json_list_of_one(base), local_features),
        local_features);
    if (inner.function != "VARIANT") {
      inner.replacements = std::move(replacements);
      inner.layers = std::move(layers);
      return inner;
    }
    for (const auto& [key, replacement] : *inner.replacements)
      replacements[key] = replacement;
    layers.push_back(*inner.replacements);
    base = inner.parameters.at(0);
  }
}

// The getters of the variant machinery over a catalogue. One feature map per name: resolving and
// serializing a feature again for every node and parameter that names it would cost a lookup and
// a serialization each time.
struct CatalogueGraph {
  explicit CatalogueGraph(LocalFeatures& lf) : local_features(lf) {}

  const SerializedFeature& feature_dict(const std::string& node) {
    if (auto it = cache.find(node); it != cache.end())
      return it->second;
    SerializedFeature map;
    if (is_literal_node(node) || is_serialized_array(node)) {
      map.function = node;
    } else {
      const std::string name = extract_string_from_json_list_of_one(node);
      map = feature_obj_to_dict(*registry::get_feature(name, local_features), local_features);
      if (map.function == "VARIANT")
        map = end_of_variant_chain(node, std::move(map), local_features);
    }
    return cache.emplace(node, std::move(map)).first->second;
  }

  LocalFeatures& local_features;
  std::unordered_map<std::string, SerializedFeature> cache;
  NodeGetParameters get_parameters = [this](const std::string& node) {
    return feature_dict(node).parameters;
  };
  NodeGetFunction get_function = [this](const std::string& node) {
    const SerializedFeature& f = feature_dict(node);
    return f.function.empty() ? "UNKNOWN_FUNCTION_" + node : f.function;
  };
  NodeGetReplacements get_replacements = [this](const std::string& node) {
    return feature_dict(node).replacements.value_or(Replacements{});
  };
  NodeGetLayers get_layers = [this](const std::string& node) { return feature_dict(node).layers; };
};

} // namespace

Replacements variant_replacements(const std::string& name, LocalFeatures& local_features) {
  CatalogueGraph graph(local_features);
  if (graph.feature_dict(name).layers.empty())
    return {};
  ContextRules rules(graph.get_parameters, graph.get_replacements, graph.get_layers);
  return rules.enter(name, {});
}

namespace {

// The DAG holds a copy of the varied chain per VARIANT: many VARIANTs of a long chain stop
// between its passes once the compilation holds more than its budget, at the last VARIANT the
// request selects, rather than after the passes have doubled what it holds.
void check_variant_budget(LocalFeatures& local_features) {
  if (!shared::compile_memory_exceeded())
    return;
  std::string variant;
  for (auto it = local_features.final_nodes.rbegin(); it != local_features.final_nodes.rend(); ++it)
    if (const FeaturePtr feature = local_features.get(*it);
        feature && feature->function == "VARIANT") {
      variant = *it;
      break;
    }
  raise_compile_memory_budget_exceeded(variant, &local_features);
}

} // namespace

DagRecord dag_with_variants(LocalFeatures& local_features) {
  CatalogueGraph graph(local_features);
  const auto& [get_parameters, get_function, get_replacements, get_layers] =
      std::tie(graph.get_parameters, graph.get_function, graph.get_replacements, graph.get_layers);
  const DagTraversal traversal = traverse_dag_with_contexts(
      local_features.final_nodes, get_parameters, get_replacements, get_layers);
  check_variant_budget(local_features);
  const DagRecord info =
      node_analysis(traversal, get_parameters, get_function, get_replacements, get_layers);
  check_variant_budget(local_features);
  const auto expressions = compute_path_expressions_with_contexts(info);
  check_variant_budget(local_features);
  auto [enhanced, decluttered] = enhance_and_declutter_dag(info, expressions);
  check_variant_budget(local_features);
  for (auto& [name, entry] : decluttered)
    if (entry.equivalent_nodes && entry.equivalent_nodes->size() > 1)
      entry.replacements.reset();
  return std::move(decluttered);
}

std::string shape_decluttered_info(const DagRecord& dag) {
  auto quote = [](const std::string& s) { return value::py_str_repr(s); };
  auto list = [&](const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
      out += (i ? ", " : "") + quote(items[i]);
    return out + "]";
  };
  std::vector<std::string> pieces = {"\n*** Decluttered Node Info:"};
  std::vector<std::string> names = dag.keys();
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const DagNode& e = dag.at(name);
    pieces.push_back("\n" + name + ":");
    pieces.push_back("  original_name: " + e.original_name);
    pieces.push_back("  level: " + std::to_string(e.level));
    pieces.push_back("  function: " + e.function);
    pieces.push_back("  original_parameters: " + list(e.original_parameters));
    pieces.push_back("  transformed_parameters: " + list(e.transformed_parameters));
    if (e.replacements) {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : *e.replacements) {
        out += (first ? "" : ", ") + quote(k) + ": " + quote(v);
        first = false;
      }
      pieces.push_back("  replacements: " + out + "}");
    }
    if (e.formula)
      pieces.push_back("  formula: " + *e.formula);
    if (e.hash)
      pieces.push_back("  hash: " + *e.hash);
    if (e.equivalent_nodes)
      pieces.push_back("  equivalent_nodes: " + list(*e.equivalent_nodes));
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    out += (i ? "\n" : "") + pieces[i];
  return out;
}

} // namespace tarnvale::translator
