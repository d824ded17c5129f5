// The reports of a built query DAG: the explain document and text, the incremental plan of
// EXPLAIN, the persistence validation and the enrichment of user errors. They read the frozen
// graph and return new values; nothing is cached between calls.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "components/translator/format/format_query.h"
#include "components/translator/query_dag.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/compile_memory.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using value::DictData;
using value::Value;

namespace {

// Turns a built query graph into reports for people and tools: a text, a document value, a list of
// growing queries and a list of issues. The explain document and the nested-grain search share one
// dependencies-first walk of the graph, and the document moves features it finds under an EXTEND
// or RELATED out of the top level into that entry. The growing queries come in two stages: a
// planner decides which names each step selects, defines and binds, then a serializer formats each
// step as query text. The installer at the end hands the document builder and the error enrichment
// to the graph code as callbacks.
const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l =
      shared::get_logger("tarnvale.components.translator.query_dag");
  return l;
}

// An empty vector gives an empty list, not an absent value. Callers rely on the difference: a
// feature without a catalogue writes an absent value for it, one with an empty catalogue writes an
// empty list.
Value names_list(const std::vector<std::string>& names) {
  Value::List items;
  items.reserve(names.size());
  for (const auto& n : names)
    items.emplace_back(n);
  return Value::list(std::move(items));
}

// "UNKNOWN" (explain document) or "?" (explain text) for a type not yet known.
std::string type_text(const datamodel::TypePtr& type, std::string_view unknown) {
  // A missing type pointer and a type object that is itself unknown read the same to the user, so
  // both take the caller's placeholder. The null test has to come first, since the second test
  // dereferences the pointer.
  if (!type || type->is_unknown())
    return std::string(unknown);
  return type->serialize(shared::LanguageEnum::QUELM);
}

std::vector<std::string> sorted_roles(const FeatureRoles& roles) {
  std::vector<std::string> out;
  out.reserve(roles.size());
  for (FeatureRole r : roles)
    out.emplace_back(dag_member_value(r));
  // Sorted by text, so the line does not depend on the iteration order of the role set or on the
  // order in which the enumerators are declared.
  std::sort(out.begin(), out.end());
  return out;
}

bool is_extend_or_related(const FeatureNode& node) {
  return node.function == "EXTEND" || node.function == "RELATED";
}

// The roles as sorted value texts, straight into a list.
// The value text of a member as a value, made once per member: the entries of every document
// share them, as they share their field names.
template <class E> const Value& member_text(E e) {
  using Texts = std::array<Value, std::tuple_size_v<decltype(DagEnumTable<E>::values)>>;
  // Built on first use and kept for the life of the program, so the returned references stay
  // valid. There is one table for each enum type the template is used with.
  static const Texts texts = [] {
    Texts out;
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = Value(DagEnumTable<E>::values[i]);
    return out;
  }();
  // The enumerator's number is the index into the table, so the enum must count up from 0 without
  // gaps and in the same order as the values of its DagEnumTable. A member added in one place and
  // not the other would shift the texts or index past the end.
  return texts[static_cast<std::size_t>(e)];
}

Value sorted_roles_list(const FeatureRoles& roles) {
  // The roles are collected in a fixed array to avoid an allocation for each entry. It has room
  // for five, so the role set must not be able to hold more: a sixth role in the enum means
  // enlarging this array too.
  std::array<FeatureRole, 5> members;
  std::size_t n = 0;
  for (FeatureRole r : roles)
    members[n++] = r;
  // Compares the texts rather than the enumerators, which gives the same order as the role list of
  // the explain text. The range ends at n because the remaining slots of the array were never
  // assigned.
  std::sort(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(n),
            [](FeatureRole a, FeatureRole b) { return dag_member_value(a) < dag_member_value(b); });
  Value::List items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    items.push_back(member_text(members[i]));
  return Value::list(std::move(items));
}

// The field names of a feature entry, made once: every entry of every document shares them, and
// with them the hash each one keeps.
struct EntryKeys {
  Value name{"name"}, edge_kind{"edge_kind"}, function{"function"}, type{"type"},
      formula{"formula"}, grain{"grain"}, direct_grain{"direct_grain"}, origin{"origin"},
      roles{"roles"}, literal_kind{"literal_kind"}, layer{"layer"},
      direct_dependencies{"direct_dependencies"}, all_dependencies{"all_dependencies"},
      has_nested_graph{"has_nested_graph"}, catalog_features{"catalog_features"},
      imports{"imports"}, consumed_by_nested{"consumed_by_nested"},
      nested_features{"nested_features"};
};

// The reference stays valid until the program ends. Making the keys on first use rather than at
// load time also keeps them independent of the order in which static objects of other sources are
// initialised.
const EntryKeys& entry_keys() {
  static const EntryKeys keys;
  return keys;
}

// The explain text's display form of a value: a text between single quotes, whatever it holds
// (a single quote inside is escaped), a number as its digits (a decimal keeps its scale), lists
// and mappings of such forms; the truth values and the absent value as True, False and None.
std::string display_form(const Value& v) {
  if (v.is_str()) {
    // The quoting and the escapes come from the value's own representation; what follows only
    // changes the kind of the outer quotes where that is needed.
    std::string quoted = v.repr();
    if (quoted.starts_with('\''))
      return quoted;
    // A text holding a single quote and no double quote is given double quotes: between single
    // quotes, the same escapes hold and its single quotes are escaped.
    std::string out = "'";
    // Skips the first and last characters, which are the outer double quotes. For the text it's
    // the representation is "it's"; the loop copies i, t, then a backslash and the quote, then s,
    // and the result is 'it\'s'. Escapes already present are copied as they are.
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
      if (quoted[i] == '\'')
        out += '\\';
      out += quoted[i];
    }
    return out + "'";
  }
  if (v.is_decimal())
    return v.decimal_text();
  // Tuples are written with square brackets as lists are, so the text does not tell the two apart.
  // Elements go through this same function, which keeps the quoting rule at any depth.
  if (v.is_list() || v.is_tuple()) {
    std::string out = "[";
    const auto& items = v.items();
    for (std::size_t i = 0; i < items.size(); ++i)
      out += (i ? ", " : "") + display_form(items[i]);
    return out + "]";
  }
  if (v.is_dict()) {
    std::string out = "{";
    bool first = true;
    const auto entries = v.as_dict().entries();
    for (const auto& [key, value] : entries) {
      out += (first ? "" : ", ") + display_form(key) + ": " + display_form(value);
      first = false;
    }
    return out + "}";
  }
  return v.repr();
}

} // namespace

// --- Explain text ------------------------------------------------------------------------------

std::string QueryDag::explain_text() const {
  std::vector<std::string> lines;
  lines.push_back(
      fmt::format("=== QueryDag ({}, {}) ===", stage_, dag_member_value(pipeline_mode_)));
  lines.emplace_back();
  if (metaprogramming_) {
    const MetaprogrammingInfo& meta = *metaprogramming_;
    lines.emplace_back("Metaprogramming:");
    // The constants are held as a general value, so its kind is tested before its length is asked
    // for; an empty mapping writes no line.
    if (meta.const_values.is_dict() && meta.const_values.len() > 0)
      lines.push_back("  CONST: " + display_form(meta.const_values));
    if (!meta.eval_const_features.empty())
      lines.push_back("  EVAL_CONST features: " +
                      display_form(names_list(meta.eval_const_features)));
    for (const auto& [call_site, definition] : meta.macros_used)
      lines.push_back(fmt::format("  MACRO: {} -> {}", call_site, definition));
    lines.emplace_back();
  }
  lines.emplace_back("Features:");
  for (const auto& layer : topological_order_)
    for (const auto& name : layer) {
      // A layer may list a name that has no node; such a name is left out of the text. The number
      // printed in front of a feature is the layer stored in its node, not the position of this
      // loop.
      const FeatureNode* node = nodes_.find(name);
      if (!node)
        continue;
      const std::vector<std::string> roles = sorted_roles(node->roles);
      const std::string roles_text =
          roles.empty() ? "-" : fmt::format("{}", fmt::join(roles, ", "));
      const std::string deps_text =
          node->direct_dependencies.empty()
              ? "(none)"
              : fmt::format("{}", fmt::join(node->direct_dependencies, ", "));
      lines.push_back(fmt::format("  [{}] {}: {}() -> {}  [{}] [{}] deps=[{}]", node->layer, name,
                                  node->function, type_text(node->feature_type, "?"),
                                  dag_member_value(node->origin), roles_text, deps_text));
    }
  lines.emplace_back();
  lines.emplace_back("Output schema:");
  for (const auto& [name, type] : output_schema())
    lines.push_back(fmt::format("  {}: {}", name, type_text(type, "?")));
  if (const std::vector<FeatureName> unused = unused_features(); !unused.empty()) {
    lines.emplace_back();
    lines.push_back("Warnings: unused features: " + display_form(names_list(unused)));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// --- Depth-first order -------------------------------------------------------------------------

std::vector<FeatureName> QueryDag::_dfs_order() const {
  // Nodes are marked by position; a name without a node (listed, never expanded) by name.
  const std::size_t n = nodes_.size();
  std::vector<char> seen(n, 0);
  std::unordered_set<std::string_view> seen_other;
  // Marks a name as visited: its node (null for none) when it was not yet, else nothing.
  auto visit = [&](const FeatureName& name) -> std::optional<const FeatureNode*> {
    const std::size_t i = nodes_.position_of(name);
    if (i < n) {
      if (seen[i])
        return std::nullopt;
      seen[i] = 1;
      return &(nodes_.begin() + static_cast<std::ptrdiff_t>(i))->second;
    }
    if (!seen_other.insert(name).second)
      return std::nullopt;
    return nullptr;
  };
  std::vector<FeatureName> order;
  order.reserve(n);
  // An explicit stack keeps deep dependency chains off the thread's stack. A frame is a name and
  // the index of its next edge over direct dependencies followed by all dependencies.
  struct Frame {
    // Points into the graph's own storage (the outputs, the node keys or a dependency list), which
    // does not change during the walk. A name passed in from a temporary would dangle here.
    const FeatureName* name;
    const FeatureNode* node;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](const FeatureName& name) {
    const std::optional<const FeatureNode*> first = visit(name);
    if (!first)
      return;
    stack.push_back({&name, *first});
    while (!stack.empty()) {
      Frame& top = stack.back();
      const FeatureName* next_name = nullptr;
      const FeatureNode* next_node = nullptr;
      if (top.node) {
        const std::size_t direct = top.node->direct_dependencies.size();
        const std::size_t total = direct + top.node->all_dependencies.size();
        while (top.next < total && !next_name) {
          // The position is advanced before the dependency is looked at, so when control returns
          // to this frame after a descent it goes on with the following edge. With 2 direct and 3
          // other entries, positions 0 and 1 read the first list and 2 to 4 the second; names in
          // both are dropped by the visited mark.
          const std::size_t i = top.next++;
          const FeatureName& dep = i < direct ? top.node->direct_dependencies[i]
                                              : top.node->all_dependencies[i - direct].first;
          if (const std::optional<const FeatureNode*> dep_node = visit(dep)) {
            next_name = &dep;
            next_node = *dep_node;
          }
        }
      }
      if (next_name) {
        // Adding a frame may move the stack's storage and leave the reference to the top frame
        // dangling, so the loop restarts at once and takes a fresh one.
        stack.push_back({next_name, next_node});
        continue;
      }
      // Reached when the frame has no unvisited dependency left, which is what puts dependencies
      // first. A name without a node arrives here directly, as it has no edges to follow.
      order.push_back(*top.name);
      stack.pop_back();
    }
  };
  for (const auto& name : final_nodes_)
    enter(name);
  for (const auto& [name, node] : nodes_)
    enter(name);
  return order;
}

// --- Nested grain features -----------------------------------------------------------------------

std::vector<FeatureName> QueryDag::_nested_grain_features_for(std::string_view feature_name) const {
  const FeatureNode* node = nodes_.find(std::string(feature_name));
  if (!node || !is_extend_or_related(*node))
    return {};
  std::unordered_set<std::string> base_grain;
  for (const auto& dep : node->direct_dependencies)
    if (const FeatureNode* d = nodes_.find(dep))
      base_grain.insert(d->grain.begin(), d->grain.end());
  // With no base grain every candidate that has a grain would count as foreign, so nothing is
  // reported as nested.
  if (base_grain.empty())
    return {};
  std::set<FeatureName> candidates;
  const EdgeSelector all = EdgeSelector::all();
  // Kept apart from the candidates because the final filter treats the catalogue's own entries
  // differently from what merely lies upstream of them.
  std::set<FeatureName> catalog;
  if (node->catalog_features)
    for (const auto& c : *node->catalog_features) {
      catalog.insert(c);
      candidates.insert(c);
      for (auto up = upstream_of(c, all); const auto& u : up)
        candidates.insert(u);
    }
  // Direct dependencies belong to the outer side and define the base grain, so they are not
  // candidates through this route. They can still become one through the catalogue or as the
  // upstream of another candidate.
  const std::set<FeatureName> direct(node->direct_dependencies.begin(),
                                     node->direct_dependencies.end());
  for (const auto& [dep, kind] : node->all_dependencies) {
    if (direct.contains(dep))
      continue;
    candidates.insert(dep);
    for (auto up = upstream_of(dep, all); const auto& u : up)
      candidates.insert(u);
  }
  std::unordered_map<std::string, std::size_t> dfs_index;
  {
    const std::vector<FeatureName> order = _dfs_order();
    for (std::size_t i = 0; i < order.size(); ++i)
      dfs_index.emplace(order[i], i);
  }
  std::vector<FeatureName> sorted(candidates.begin(), candidates.end());
  auto key = [&](const FeatureName& n) {
    auto it = dfs_index.find(n);
    // A name the walk did not reach would sort as position 0. The sort is stable and starts from a
    // set, so names with equal positions stay in alphabetical order and the result is the same on
    // each run.
    return it == dfs_index.end() ? std::size_t{0} : it->second;
  };
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const FeatureName& a, const FeatureName& b) { return key(a) < key(b); });
  std::vector<FeatureName> out;
  for (const auto& name : sorted) {
    const FeatureNode* c = nodes_.find(name);
    if (!c || c->is_synthetic() || c->origin == FeatureOrigin::REGISTRY)
      continue;
    // A feature without a grain cannot be compared with the base, so it counts as nested only when
    // the catalogue names it itself; one found merely upstream is left at the top level.
    if (c->grain.empty()) {
      if (catalog.contains(name))
        out.push_back(name);
      continue;
    }
    // One shared column is enough to stay outside. With a base grain of customer_id, a candidate
    // at order_id is nested, while one at customer_id and order_id is not.
    const bool shares = std::any_of(c->grain.begin(), c->grain.end(),
                                    [&](const std::string& g) { return base_grain.contains(g); });
    if (!shares)
      out.push_back(name);
  }
  return out;
}

// --- Explain document -------------------------------------------------------------------------

Value QueryDag::_serialize_feature_entry(const FeatureName& fname,
                                         const std::optional<FeatureName>& consumed_by_nested,
                                         std::optional<std::int64_t> layer_override) const {
  const FeatureNode* node = nodes_.find(fname);
  if (!node)
    throw value::KeyError(fname);
  return _serialize_node_entry(fname, *node, consumed_by_nested, layer_override);
}

Value QueryDag::_serialize_node_entry(const FeatureName& fname, const FeatureNode& found,
                                      const std::optional<FeatureName>& consumed_by_nested,
                                      std::optional<std::int64_t> layer_override) const {
  const FeatureNode* node = &found;
  const EntryKeys& k = entry_keys();
  Value::List all_deps;
  all_deps.reserve(node->all_dependencies.size());
  for (const auto& [dep, kind] : node->all_dependencies) {
    Value edge = Value::dict(2);
    DictData& e = edge.as_dict();
    e.insert_absent(k.name, Value(dep));
    // A dependency without an edge kind keeps the field with an absent value, so edges have the
    // same two fields throughout.
    e.insert_absent(k.edge_kind, kind ? member_text(*kind) : Value());
    all_deps.push_back(std::move(edge));
  }
  // The nested features are the caller's to add, after this entry's own fields.
  const std::size_t fields = 14 + (node->imports.empty() ? 0 : 1) + (consumed_by_nested ? 1 : 0) +
                             (is_extend_or_related(*node) ? 1 : 0);
  Value entry = Value::dict(fields);
  DictData& d = entry.as_dict();
  // The insertions below use distinct keys on a new dictionary, which is the condition for
  // inserting without replacing. Their order is kept as the field order of the entry, so moving a
  // line changes the document.
  d.insert_absent(k.name, Value(fname));
  d.insert_absent(k.function, Value(node->function));
  d.insert_absent(k.type, Value(type_text(node->feature_type, "UNKNOWN")));
  d.insert_absent(k.formula, node->formula ? Value(*node->formula) : Value());
  d.insert_absent(k.grain, names_list(node->grain));
  d.insert_absent(k.direct_grain, names_list(node->direct_grain));
  d.insert_absent(k.origin, member_text(node->origin));
  d.insert_absent(k.roles, sorted_roles_list(node->roles));
  d.insert_absent(k.literal_kind, member_text(node->literal_kind));
  // Nested entries pass a layer counted from the start of their own group; top-level entries pass
  // none and show the layer of the node.
  d.insert_absent(k.layer, Value(layer_override ? *layer_override : node->layer));
  d.insert_absent(k.direct_dependencies, names_list(node->direct_dependencies));
  d.insert_absent(k.all_dependencies, Value::list(std::move(all_deps)));
  d.insert_absent(k.has_nested_graph, Value(node->has_nested_graph));
  d.insert_absent(k.catalog_features,
                  node->catalog_features ? names_list(*node->catalog_features) : Value());
  if (!node->imports.empty())
    d.insert_absent(k.imports, names_list(node->imports));
  if (consumed_by_nested)
    d.insert_absent(k.consumed_by_nested, Value(*consumed_by_nested));
  return entry;
}

// Works in two passes over the same order. The first finds which features are nested under which
// parent; the second writes entries and skips the nested ones at the top level. They cannot be
// merged, because the order puts dependencies first: a nested feature is usually met before the
// parent that claims it.
Value QueryDag::_explain_document() const {
  const std::vector<FeatureName> order = _dfs_order();
  // Runs parallel to the order, so both passes index it instead of looking names up again. A name
  // without a node holds null here and gets no entry.
  std::vector<const FeatureNode*> order_nodes;
  order_nodes.reserve(order.size());
  for (const auto& name : order)
    order_nodes.push_back(nodes_.find(name));
  std::unordered_map<std::string, std::vector<FeatureName>> nested_by_parent;
  std::unordered_set<std::string> nested_under;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const FeatureName& name = order[i];
    const FeatureNode* node = order_nodes[i];
    if (!node || !is_extend_or_related(*node))
      continue;
    std::vector<FeatureName> nested = _nested_grain_features_for(name);
    if (nested.empty())
      continue;
    // Must run before the list is moved into the map on the next line, which leaves it without its
    // contents.
    nested_under.insert(nested.begin(), nested.end());
    nested_by_parent.emplace(name, std::move(nested));
  }
  Value::List features, synthetic;
  features.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const FeatureName& name = order[i];
    const FeatureNode* node = order_nodes[i];
    if (!node || (!nested_under.empty() && nested_under.contains(name)))
      continue;
    Value entry = _serialize_node_entry(name, *node);
    if (auto it = nested_by_parent.find(name); it != nested_by_parent.end()) {
      // The lowest layer in the group becomes its layer 0; negative layers are ignored for that
      // and clamped to 0. Layers 3, 4 and -1 give an offset of 3 and are written as 0, 1 and 0.
      std::optional<std::int64_t> offset;
      for (const auto& n : it->second)
        if (const FeatureNode* c = nodes_.find(n); c && c->layer >= 0)
          offset = offset ? std::min(*offset, c->layer) : c->layer;
      Value::List nested;
      for (const auto& n : it->second) {
        const FeatureNode* c = nodes_.find(n);
        const std::int64_t layer = c ? std::max<std::int64_t>(0, c->layer - offset.value_or(0)) : 0;
        // Passes the parent's name, which the nested entry records as its consumer. A feature
        // found under two parents is written once under each of them.
        nested.push_back(_serialize_feature_entry(n, name, layer));
      }
      entry.as_dict().set(entry_keys().nested_features, Value::list(std::move(nested)));
    }
    // Features the user did not write in this request, whether generated or read from the
    // registry, go to their own list. Both lists keep the dependencies-first order.
    if (node->is_synthetic() || node->origin == FeatureOrigin::REGISTRY)
      synthetic.push_back(std::move(entry));
    else
      features.push_back(std::move(entry));
  }
  std::vector<std::string> literal, computed, registry;
  // These lists cover all the nodes, nested features included, and follow the order of the node
  // table rather than the walk.
  for (const auto& [name, node] : nodes_) {
    if (node.literal_kind == LiteralKind::LITERAL)
      literal.push_back(name);
    if (node.literal_kind == LiteralKind::LITERAL_COMPUTED)
      computed.push_back(name);
    if (node.origin == FeatureOrigin::REGISTRY)
      registry.push_back(name);
  }
  Value::List layers;
  for (const auto& layer : topological_order_)
    layers.push_back(names_list(layer));
  Value::List schema;
  {
    const EntryKeys& k = entry_keys();
    const auto outputs = output_schema();
    schema.reserve(outputs.size());
    for (const auto& [name, type] : outputs) {
      Value column = Value::dict(2);
      column.as_dict().insert_absent(k.name, Value(name));
      column.as_dict().insert_absent(k.type, Value(type_text(type, "UNKNOWN")));
      schema.push_back(std::move(column));
    }
  }
  Value doc = Value::dict({
      {Value("stage"), Value(stage_)},
      {Value("pipeline_mode"), Value(std::string(dag_member_value(pipeline_mode_)))},
      {Value("features"), Value::list(std::move(features))},
      {Value("synthetic_features"), Value::list(std::move(synthetic))},
      {Value("final_nodes"), names_list(final_nodes_)},
      {Value("topological_layers"), Value::list(std::move(layers))},
      {Value("output_schema"), Value::list(std::move(schema))},
      {Value("registry_dependencies"), names_list(registry)},
      {Value("unused_features"), names_list(unused_features())},
      {Value("literal_features"), names_list(literal)},
      {Value("computed_literal_features"), names_list(computed)},
  });
  // The field is added only when the graph carries this information, so readers of the document
  // must allow for its absence.
  if (metaprogramming_) {
    const MetaprogrammingInfo& meta = *metaprogramming_;
    Value::List macros;
    for (const auto& [call_site, definition] : meta.macros_used)
      macros.push_back(Value::dict(
          {{Value("call_site"), Value(call_site)}, {Value("definition"), Value(definition)}}));
    doc.as_dict().set(
        Value("metaprogramming"),
        Value::dict({{Value("const_values"), meta.const_values},
                     {Value("eval_const_features"), names_list(meta.eval_const_features)},
                     {Value("eval_const_resolved"), meta.eval_const_resolved},
                     {Value("macros_used"), Value::list(std::move(macros))},
                     {Value("variants_expanded"), names_list(meta.variants_expanded)}}));
  }
  return doc;
}

// --- Error enrichment -------------------------------------------------------------------------

void QueryDag::_enrich_user_exception(shared::UserException& error) const {
  if (!error.extensions.is_dict())
    return;
  const Value* found = error.extensions.as_dict().find("feature_name");
  if (!found || !found->truthy() || !found->is_str())
    return;
  // A copy: the entries set below may move the extensions' storage.
  const std::string name = found->as_str();
  const FeatureNode* node = nodes_.find(name);
  if (!node)
    return;
  value::DictData& ext = error.extensions.as_dict();
  ext.set(Value("graph_origin"), Value(std::string(dag_member_value(node->origin))));
  Value::List roles;
  for (FeatureRole r : node->roles)
    roles.emplace_back(std::string(dag_member_value(r)));
  ext.set(Value("graph_roles"), Value::list(std::move(roles)));
  ext.set(Value("graph_function"), Value(node->function));
  ext.set(Value("graph_type"),
          node->feature_type && !node->feature_type->is_unknown()
              ? Value(node->feature_type->serialize(shared::LanguageEnum::QUELM))
              : Value());
  if (!node->direct_dependencies.empty())
    ext.set(Value("direct_dependencies"), names_list(node->direct_dependencies));
  // The outputs are tried in their declared order and the first real path wins. A path of a single
  // name says nothing about how an output reaches the feature, so it is passed over and the next
  // output is tried.
  for (const auto& output : final_nodes_) {
    std::optional<std::vector<FeatureName>> path = path_between(output, name);
    if (path && path->size() > 1) {
      ext.set(Value("dependency_path_from_output"), names_list(*path));
      break;
    }
  }
}

// --- Incremental steps and queries ---------------------------------------------------------------

std::vector<IncrementalStep> QueryDag::compute_incremental_steps(
    const std::optional<std::vector<FeatureName>>& user_select_features) const {
  if (topological_order_.empty())
    return {};
  std::unordered_set<std::string> targets;
  // An empty selection counts as no selection: both fall back to the graph's outputs instead of
  // planning nothing.
  if (user_select_features && !user_select_features->empty())
    targets.insert(user_select_features->begin(), user_select_features->end());
  else
    targets.insert(final_nodes_.begin(), final_nodes_.end());
  std::vector<FeatureName> for_features;
  for (const auto& [name, node] : nodes_)
    if (query_dag::BINDING_FUNCTIONS.contains(node.function))
      for_features.push_back(name);
  const std::unordered_set<std::string> for_set(for_features.begin(), for_features.end());
  using shared::QueryClauseEnum;
  static const std::set<QueryClauseEnum> non_select = {
      QueryClauseEnum::FOR,   QueryClauseEnum::FROM,     QueryClauseEnum::CONST,
      QueryClauseEnum::WITH,  QueryClauseEnum::ORDER_BY, QueryClauseEnum::LIMIT,
      QueryClauseEnum::OFFSET};
  // Decides whether a feature may have a step of its own. One that fails still enters the
  // accumulated names, so that later steps can define it. A node without a recorded clause passes
  // the clause test.
  auto is_selectable = [&](const FeatureNode& node) {
    if (node.roles.contains(FeatureRole::SOURCE) || node.roles.contains(FeatureRole::BINDING) ||
        node.is_synthetic() || query_dag::STRUCTURAL_FUNCTIONS.contains(node.function))
      return false;
    return !(node.query_clause && non_select.contains(*node.query_clause));
  };
  // A copy, since the reordering below must not touch the graph. It applies to a single layer
  // only: with several, the layers themselves carry the dependency order between features.
  std::vector<std::vector<FeatureName>> layers = topological_order_;
  if (layers.size() == 1) {
    // The request's features in the order it declares them. A stored feature reads none of
    // them, and its declaration order is that of the statement that stored it: it comes first.
    auto key = [&](const FeatureName& n) -> std::pair<bool, std::int64_t> {
      const FeatureNode* node = nodes_.find(n);
      if (node && node->origin == FeatureOrigin::REGISTRY)
        return {false, 0};
      // The pair sorts false before true, then by declaration. A stored s with local features a
      // (declared 1) and b (declared 2) comes out as s, a, b. A missing declaration order counts
      // as 0, and equal keys keep the layer's order.
      return {true, node && node->declaration_order ? *node->declaration_order : 0};
    };
    std::stable_sort(layers[0].begin(), layers[0].end(),
                     [&](const FeatureName& a, const FeatureName& b) { return key(a) < key(b); });
  }
  // A stored feature is read from the registry by its name: a step defines none in its WITH.
  auto is_stored = [&](const FeatureName& n) {
    const FeatureNode* node = nodes_.find(n);
    return node && node->origin == FeatureOrigin::REGISTRY;
  };
  std::vector<IncrementalStep> steps;
  std::vector<FeatureName> accumulated;
  // Views of the node names in `accumulated`.
  std::unordered_set<std::string_view> taken;
  auto take = [&](const FeatureNode& node) {
    if (taken.insert(node.name).second)
      accumulated.push_back(node.name);
  };
  // The layers hold the features computed in a layer of their own; one written into its reader
  // (an intermediate feature read once, an input or a catalogue entry reached only through an
  // EXTEND or RELATED) is in none. Each step's text defines everything its features read, so a
  // node's upstream comes before it: every edge, literal ones and catalogue entries included,
  // dependencies first, each name once.
  auto take_upstream = [&](const FeatureNode& root) {
    // Presents two lists as one numbered sequence: first the dependencies, then the catalogue if
    // there is one. Null marks the end. With 2 dependencies and 1 catalogue entry, indexes 0 and 1
    // read the first list, 2 the second, and 3 ends it.
    auto dependency = [](const FeatureNode& n, std::size_t i) -> const FeatureName* {
      if (i < n.all_dependencies.size())
        return &n.all_dependencies[i].first;
      i -= n.all_dependencies.size();
      return n.catalog_features && i < n.catalog_features->size() ? &(*n.catalog_features)[i]
                                                                  : nullptr;
    };
    std::vector<std::pair<const FeatureNode*, std::size_t>> path = {{&root, 0}};
    std::unordered_set<std::string_view> on_path = {root.name};
    while (!path.empty()) {
      auto& [node, next] = path.back();
      if (const FeatureName* d = dependency(*node, next++)) {
        // The second test stops cycles: a name still being expanded is not taken yet, so without
        // it the walk would go around for ever.
        if (taken.contains(*d) || on_path.contains(*d))
          continue;
        if (const FeatureNode* dn = nodes_.find(*d)) {
          on_path.insert(dn->name);
          // May move the stack's storage, after which the two references taken from its last
          // element are no longer valid; the loop continues without using them.
          path.emplace_back(dn, 0);
        }
        continue;
      }
      if (node != &root)
        take(*node);
      // Has to come before the pop, because the node is read through a reference into the element
      // being removed.
      on_path.erase(node->name);
      path.pop_back();
    }
  };
  // A step binds the FOR bindings of what it defines: a binding joins once an input it binds is
  // defined, and brings the rest of what it binds and reads. A binding that binds nothing the step
  // reads would be refused (a NESTED one gives rows to no nested query then).
  std::vector<bool> binds(for_features.size(), false);
  auto join_bindings = [&] {
    // Repeats until a whole pass adds nothing, because the upstream of one binding may hold the
    // input of another. Suppose the first binding reads y and the second reads x and y: once x is
    // taken, the second joins and brings y, and the next pass lets the first join. Inputs that are
    // themselves bindings or look synthetic do not make a binding join.
    for (bool joined = true; joined;) {
      joined = false;
      for (std::size_t i = 0; i < for_features.size(); ++i) {
        if (binds[i])
          continue;
        // The lookup cannot fail, as the names were collected from the node table at the top of
        // this function.
        const FeatureNode& b = *nodes_.find(for_features[i]);
        if (std::ranges::none_of(b.all_dependencies, [&](const DependencyEdge& d) {
              return taken.contains(d.first) && !for_set.contains(d.first) &&
                     !_looks_synthetic(d.first);
            }))
          continue;
        binds[i] = joined = true;
        take_upstream(b);
      }
    }
  };
  for (std::size_t layer_index = 0; layer_index < layers.size(); ++layer_index)
    for (const auto& name : layers[layer_index]) {
      const FeatureNode* node = nodes_.find(name);
      if (!node)
        continue;
      // Runs for each node of the layers, before the test that may skip it, so features that get
      // no step are still available to later ones. Upstream first keeps the accumulated names in
      // dependency order.
      take_upstream(*node);
      take(*node);
      if (!is_selectable(*node) || !targets.contains(name))
        continue;
      // Has to precede the lists below, because a joining binding can add names to the accumulated
      // ones. Joining only when a step is made also means that the bindings follow from what this
      // step has defined.
      join_bindings();
      IncrementalStep step;
      step.feature_added = name;
      // A name of the steps so far is selected when it is a target outside the FOR clause; the
      // step's own feature is selected in any case (last, where it is not a target).
      auto selected = [&](const FeatureName& a) {
        return targets.contains(a) && !for_set.contains(a);
      };
      for (const auto& a : accumulated)
        if (selected(a))
          step.select_names.push_back(a);
      if (!selected(name))
        step.select_names.push_back(name);
      // What remains after the selected names goes into the WITH, in dependency order, except
      // bindings, which have a list of their own, and synthetic or unnamed features and stored
      // ones.
      for (const auto& a : accumulated)
        if (!selected(a) && a != name && !for_set.contains(a) && !_looks_synthetic(a) &&
            !a.starts_with("UNNAMED_") && !is_stored(a))
          step.with_names.push_back(a);
      for (std::size_t i = 0; i < for_features.size(); ++i)
        if (binds[i])
          step.for_features.push_back(for_features[i]);
      // The position within the layers walked here, counted from 0, not the layer number stored in
      // the node.
      step.layer = static_cast<std::int64_t>(layer_index);
      step.is_nested_boundary = node->has_nested_graph;
      step.literal_kind = node->literal_kind;
      step.function = node->function;
      steps.push_back(std::move(step));
      shared::check_compile_memory_at();
    }
  return steps;
}

std::vector<IncrementalQuery>
QueryDag::serialize_incremental_queries(const std::vector<IncrementalStep>& steps,
                                        LocalFeatures& local_features, bool has_for_cross) const {
  std::vector<IncrementalQuery> out;
  out.reserve(steps.size());
  // Each step repeats the definitions of the steps before it: each is built once.
  format::FeatureDefMemo feature_defs;
  for (const auto& step : steps) {
    // Each query repeats the ones before it: the document grows with the square of the steps,
    // and stops at the memory budget (outside the guard below, which keeps a step's own failure).
    shared::check_compile_memory_at();
    std::string query_text;
    try {
      datamodel::QueryAttributesFields fields;
      fields.select = datamodel::feature_names_to_expr(step.select_names);
      const datamodel::QueryAttributes attributes(std::move(fields));
      format::FormatQuelmOptions options;
      options.with_features = step.with_names;
      options.select_features = step.select_names;
      options.for_features = step.for_features;
      // The flag describes the request as a whole, so it is dropped for an early step that has no
      // binding yet.
      options.has_for_cross = has_for_cross && !step.for_features.empty();
      options.feature_defs = &feature_defs;
      // A stored feature is selected by its name, not written again as a local definition.
      format::FeatureList stored;
      for (const auto& n : step.select_names)
        if (const FeatureNode* node = nodes_.find(n);
            node && node->origin == FeatureOrigin::REGISTRY)
          stored.push_back(n);
      // The option is left unset rather than set to an empty list when the step selects no stored
      // feature.
      if (!stored.empty())
        options.reference_only = std::move(stored);
      query_text = format::format_quelm(attributes, local_features, options);
    } catch (const std::exception& e) {
      logger().warning("query_dag.serialize_incremental: format failed",
                       {{"feature", Value(step.feature_added)},
                        {"exc_info", Value(true)},
                        {"exception", Value(std::string(e.what()))}});
      query_text = "-- (serialization failed for step adding " + step.feature_added + ")";
    }
    std::vector<std::string> hint_parts;
    if (!step.function.empty())
      hint_parts.push_back("adds " + step.function + "()");
    if (step.is_nested_boundary)
      hint_parts.emplace_back("enters nested query");
    IncrementalQuery q;
    q.feature_added = step.feature_added;
    q.query = value::str_strip(query_text);
    q.expected_columns = step.select_names;
    q.layer = step.layer;
    q.is_nested_boundary = step.is_nested_boundary;
    // A nested SUM step reads "adds SUM() — enters nested query". With no function and no nested
    // query there are no parts, and the hint names the feature instead.
    q.hint = hint_parts.empty() ? "adds " + step.feature_added
                                : fmt::format("{}", fmt::join(hint_parts, " \u2014 "));
    q.literal_kind = step.literal_kind;
    out.push_back(std::move(q));
  }
  return out;
}

std::vector<IncrementalQuery>
QueryDag::incremental_queries(LocalFeatures* local_features,
                              const std::optional<std::vector<FeatureName>>& user_select,
                              bool has_for_cross) const {
  // Without layers there is nothing to plan, and without the local features there are no
  // definitions to format, so both cases give an empty list rather than an error. The pointer is
  // dereferenced only after this test.
  if (topological_order_.empty() || !local_features)
    return {};
  shared::check_compile_memory_at();
  return serialize_incremental_queries(compute_incremental_steps(user_select), *local_features,
                                       has_for_cross);
}

// The keys are what readers of the document see, so renaming one changes the output format even
// when the struct stays the same. The literal kind is written as its text, not as a number.
Value incremental_query_to_dict(const IncrementalQuery& q) {
  return Value::dict(
      {{Value("feature_added"), Value(q.feature_added)},
       {Value("query"), Value(q.query)},
       {Value("expected_columns"), names_list(q.expected_columns)},
       {Value("layer"), Value(q.layer)},
       {Value("is_nested_boundary"), Value(q.is_nested_boundary)},
       {Value("hint"), Value(q.hint)},
       {Value("literal_kind"), Value(std::string(dag_member_value(q.literal_kind)))}});
}

// --- Persistence validation ---------------------------------------------------------------------

std::vector<ValidationIssue> QueryDag::persistence_validation() const {
  std::vector<ValidationIssue> issues;
  for (const auto& [name, node] : nodes_)
    if (query_dag::BINDING_FUNCTIONS.contains(node.function))
      issues.push_back({.feature_name = name,
                        .code = "BIND-IN-PERSISTENCE",
                        .message = "Binding feature '" + name + "' (" + node.function +
                                   ") cannot be persisted."});
  return issues;
}

void install_query_dag_reports() {
  // The callbacks capture nothing and receive the graph as an argument, so they can be kept for
  // the life of the program and used for any graph. The text report, the incremental queries and
  // the persistence check are not registered here; they are called on the graph directly.
  set_query_dag_reports(
      {.explain_json = [](const QueryDag& dag) { return dag._explain_document(); },
       .enrich_user_exception =
           [](const QueryDag& dag, shared::UserException& error) {
             dag._enrich_user_exception(error);
           }});
}

} // namespace tarnvale::translator
