#include "components/translator/query_intermediates.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/query_dag.h"
#include "datamodel/functions/registry.h"
#include "shared/context_vars.h"
#include "shared/enums.h"
#include "shared/request_context.h"
#include "value/value.h"

namespace tarnvale::translator {

namespace {

using datamodel::ExprPtr;
using datamodel::Feature;
using Entry = std::optional<FeatureName>;

bool one_of(std::string_view function, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), function) != names.end();
}

// One list of the walk: entries in the order added, and the names among them for the membership
// test of the cast rule (which reads the lists as they stand at its turn).
struct NodeList {
  std::vector<Entry> entries;
  std::unordered_set<std::string> names;

  void add(Entry entry) {
    if (entry)
      names.insert(*entry);
    entries.push_back(std::move(entry));
  }
  template <class Range> void add_all(const Range& range) {
    for (const auto& name : range)
      add(Entry(name));
  }
  bool holds(const std::string& name) const { return names.contains(name); }
};

// The functions the rules below name, one bit per group or name: one lookup per function
// instead of a comparison with every name of every group.
enum RuleGroup : unsigned {
  BINDERS = 1,
  EXTERNAL_EXTRACTS = 2,
  CASTS = 4,
  TRANSFORMS = 8,
  INDEXES = 16,
  EXTEND = 32,
  RECURSE = 64,
  RELATED = 128,
  AGGREGATE = 256,
  UNNEST = 512,
  ARRAY_MERGE_JOIN = 1024,
  INPUT_TRANSFORM_L = 2048,
};

unsigned rule_groups(std::string_view function) {
  static const std::unordered_map<std::string_view, unsigned> groups = {
      {"BIND_SQL", BINDERS},
      {"BIND_SQL_OR", BINDERS},
      {"BIND_VALUES", BINDERS},
      {"BIND_COLUMNS", BINDERS},
      {"EXTERNAL_WITH_BINDINGS", BINDERS},
      {"EXTERNAL_SQL_EXTRACT", EXTERNAL_EXTRACTS},
      {"EXTERNAL_VIEW_EXTRACT", EXTERNAL_EXTRACTS},
      {"EXTERNAL_VIEW", EXTERNAL_EXTRACTS},
      {"CAST", CASTS},
      {"CAST_PG", CASTS},
      {"TRY_CAST", CASTS},
      {"UNSAFE_CAST", CASTS},
      {"TRANSFORM_L", TRANSFORMS},
      {"TRANSFORM_U", TRANSFORMS},
      {"TRANSFORM_A", TRANSFORMS},
      {"TRANSFORM_C", TRANSFORMS},
      {"INDEX_UNIQUE", INDEXES},
      {"INDEX_MULTI", INDEXES},
      {"EXTEND", EXTEND},
      {"RECURSE", RECURSE},
      {"RELATED", RELATED},
      {"AGGREGATE", AGGREGATE},
      {"UNNEST", UNNEST},
      {"ARRAY_MERGE_JOIN_FN", ARRAY_MERGE_JOIN},
      {"INPUT_TRANSFORM_L", INPUT_TRANSFORM_L},
  };
  const auto found = groups.find(function);
  return found == groups.end() ? 0u : found->second;
}

// What the rules need to know of one function: its groups, and (asked of the function registry
// at its turn, once) whether it is a grouping aggregate or a window function.
struct FunctionRules {
  unsigned groups = 0;
  bool family_known = false;
  bool group_by = false;
  bool window = false;
};

class Classifier {
public:
  Classifier(LocalFeatures& local_features, bool transform_a)
      : lf_(local_features), transform_a_(transform_a) {}

  void classify(const FeatureName& name, const Feature& feature) {
    static const std::string kNoFunction;
    const std::string& function = feature.function ? *feature.function : kNoFunction;
    auto both = [&] {
      isolated_.add(name);
      intermediary_.add(name);
    };

    if (transform_a_) // rule 0
      intermediary_.add(name);

    FunctionRules& rules = rules_of(function);
    const unsigned groups = rules.groups;
    if (groups & BINDERS) {
      intermediary_.add(name);
      isolated_.add(name);
      const ExprPtr* features = feature.params.find("features");
      if (!features)
        throw value::KeyError("'features'");
      intermediary_.add_all(datamodel::expr_to_feature_names(*features));
    }
    if (groups & EXTERNAL_EXTRACTS)
      intermediary_.add(name);
    // The rules below read types (of operands, of keys, through the outer keys and operands
    // they look up): what they find may change once inference types a feature.
    if (groups & CASTS) {
      read_types();
      cast_operand(name, feature);
    }
    if (groups & EXTEND) {
      read_types();
      both();
      intermediary_.add(param(name, feature, "base")->get_value_feature_name());
      intermediary_.add_all(extend_on_outer_keys(name, lf_));
    }
    if (groups & RECURSE) {
      both();
      intermediary_.add(param(name, feature, "from")->get_value_feature_name());
    }
    if (groups & RELATED) {
      read_types();
      both();
      add_identifier(param(name, feature, "base"));
      intermediary_.add_all(related_on_outer_keys(name, lf_));
      intermediary_.add_all(related_on_outer_values(name, lf_));
    }
    if (groups & AGGREGATE)
      both();
    if (groups & UNNEST) {
      both();
      add_identifier(param(name, feature, "base"));
    }
    if (groups & ARRAY_MERGE_JOIN) {
      read_types();
      both();
      for (auto inner_exprs = param(name, feature, "expressions")->get_inner_exprs(&lf_);
           const ExprPtr& e : *inner_exprs)
        add_identifier(e);
      if (feature.params.contains("feature_keys"))
        add_keys(feature, nullptr);
    }
    // One lookup of the function's record serves both family questions below, once per
    // function of the walk; a name the registry does not know belongs to no family.
    if (!rules.family_known) {
      const datamodel::FunctionConfigPtr config =
          datamodel::get_function_registry()->get_function(function, true);
      const std::string_view family =
          config ? shared::category_name(config->category) : std::string_view();
      rules.group_by =
          config && family == shared::member_value(shared::FunctionCategoryEnum::GROUP_BY);
      rules.window =
          config && family == shared::member_value(shared::FunctionCategoryEnum::WINDOW_FUNCTION);
      rules.family_known = true;
    }
    if (rules.group_by) {
      read_types();
      both();
      intermediary_.add_all(aggregate_sql_operand_dependencies(name, lf_));
      for (auto inner_exprs = param(name, feature, "group_by")->get_inner_exprs(&lf_);
           const ExprPtr& e : *inner_exprs)
        intermediary_.add(e->get_value_feature_name());
      const ExprPtr where = param(name, feature, "where");
      if (where->is_identifier())
        intermediary_.add(where->get_value_feature_name());
    }
    if (rules.window) {
      read_types();
      intermediary_.add(name);
      for (const char* which : {"expressions", "partition_by", "order_by"}) {
        const ExprPtr p = param(name, feature, which);
        if (!p->is_array())
          continue;
        for (auto inner_exprs = p->get_inner_exprs(&lf_); const ExprPtr& e : *inner_exprs)
          if (e->is_identifier())
            intermediary_.add(e->get_value_feature_name());
      }
    }
    if (groups & TRANSFORMS) {
      read_types();
      if (function != "TRANSFORM_C")
        isolated_.add(name);
      intermediary_.add(name);
      intermediary_.add(param(name, feature, "from")->get_value_feature_name());
      if (feature.params.contains("feature_keys"))
        add_keys(feature, &lf_);
    }
    if (groups & INPUT_TRANSFORM_L)
      intermediary_.add(name);
    if (groups & INDEXES)
      intermediary_.add(name);
  }

  NodeList& intermediary() { return intermediary_; }
  NodeList& isolated() { return isolated_; }
  bool types_read() const { return types_read_; }

private:
  // Said to the catalogue, for its refresh, and kept for the shared analysis below.
  void read_types() {
    lf_.note_types_read();
    types_read_ = true;
  }

  // A catalogue holds few distinct functions, most features sharing the one of the feature
  // walked before: that one is compared first, then the functions met so far.
  FunctionRules& rules_of(const std::string& function) {
    if (last_rules_ && last_function_ == function)
      return *last_rules_;
    auto [it, inserted] = rules_.try_emplace(function);
    if (inserted)
      it->second.groups = rule_groups(function);
    last_function_ = function;
    last_rules_ = &it->second;
    return it->second;
  }

  // The final nodes as a set, built the first time a rule asks (few walks meet a cast).
  const std::unordered_set<std::string>& finals() {
    if (!finals_)
      finals_.emplace(lf_.final_nodes.begin(), lf_.final_nodes.end());
    return *finals_;
  }

  // The parameter of a walked feature. A name the catalogue holds is the walked feature itself;
  // an unnamed dependency the catalogue only carries is read the same way. A missing parameter
  // is the lookup's own error.
  ExprPtr param(const FeatureName& name, const Feature& feature, std::string_view param_name) {
    if (const ExprPtr* e = feature.params.find(param_name))
      return *e ? *e : datamodel::Expression::Empty();
    ExprPtr e = registry::get_feature_param(name, param_name, lf_);
    return e ? e : datamodel::Expression::Empty();
  }

  void add_identifier(const ExprPtr& e) {
    if (e && e->is_identifier())
      intermediary_.add(e->get_value_identifier());
  }

  // The key rule: identifiers of "feature_keys", and feature literals among them (their type
  // asked with `types_from`, or with no catalogue).
  void add_keys(const Feature& feature, const LocalFeatures* types_from) {
    for (auto inner_exprs = feature.params.at("feature_keys")->get_inner_exprs(&lf_);
         const ExprPtr& e : *inner_exprs) {
      if (e->is_identifier())
        intermediary_.add(e->get_value_identifier());
      else if (e->is_literal())
        if (datamodel::TypePtr t = e->get_type(types_from); t && t->is_feature())
          intermediary_.add(e->get_value_feature_name());
    }
  }

  // Under DuckDB, the operand of a cast to an array of rows needs a stage of its own when the
  // cast is final or already intermediary or isolated at its turn in the walk.
  void cast_operand(const FeatureName& name, const Feature& feature) {
    const ExprPtr expr = param(name, feature, "expr");
    const datamodel::TypePtr type = registry::get_expr_type(expr, lf_);
    const value::Value operand = expr->get_value();
    if (lf_.get_language() != shared::LanguageEnum::DUCKDB)
      return;
    if (operand.is_str() && operand.as_str() == "NULL")
      return;
    if (expr->is_literal() || !type || !type->is_array_of_rows())
      return;
    if (!finals().contains(name) && !intermediary_.holds(name) && !isolated_.holds(name))
      return;
    intermediary_.add(operand.is_str() ? Entry(operand.as_str()) : std::nullopt);
  }

  LocalFeatures& lf_;
  bool transform_a_;
  bool types_read_ = false;
  std::optional<std::unordered_set<std::string>> finals_;
  std::unordered_map<std::string, FunctionRules> rules_;
  std::string last_function_;
  FunctionRules* last_rules_ = nullptr;
  NodeList intermediary_;
  NodeList isolated_;
};

} // namespace

std::vector<FeatureName>
_sanitize_nodes(const std::vector<std::optional<FeatureName>>& feature_names,
                const LocalFeatures& local_features) {
  std::vector<FeatureName> out;
  std::unordered_set<std::string_view> seen;
  for (const auto& name : feature_names)
    if (name && local_features.contains(*name) && seen.insert(*name).second)
      out.push_back(*name);
  return out;
}

namespace {

// A RELATED stage compiles its ADD feature (and ON predicate) in a nested query of its own; the
// outer query computes its VIA base and the outer keys of the predicate. A RELATED_EXTEND not
// expanded yet reads the same way.
const std::unordered_set<std::string_view>* body_params(const Feature& f) {
  return nested_query_params(f);
}
const std::unordered_set<std::string_view> kBinders = {
    "BIND_VALUE", "BIND_VALUES", "BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};

bool is_binder(const Feature& f) {
  return f.function && kBinders.contains(*f.function);
}

// A binding written FOR NESTED ...
bool binds_nested(const Feature& f) {
  const ExprPtr* nested = f.params.find("nested");
  return nested && *nested && (*nested)->is_literal() &&
         (*nested)->get_value() == value::Value(true);
}

// The catalogue's features named by the WITH and ON texts of an EXTEND ON feature.
std::vector<FeatureName> extend_on_text_features(const Feature& f, LocalFeatures& lf) {
  std::vector<std::string> texts;
  if (const ExprPtr* fields = f.params.find("on_fields"); fields && *fields)
    for (auto items = (*fields)->get_inner_exprs(&lf); const auto& e : *items)
      texts.push_back(e->get_value_str());
  if (const ExprPtr* condition = f.params.find("on_condition");
      condition && *condition && (*condition)->is_not_empty())
    texts.push_back((*condition)->get_value_str());
  std::vector<FeatureName> out;
  for (const auto& text : texts)
    for (const auto& name : _identifiers_in_quelm_text(text)) {
      if (lf.contains(name))
        out.push_back(name);
      else if (const std::string standard = datamodel::standardize_identifier(name);
               lf.contains(standard))
        out.push_back(standard);
    }
  return out;
}

// The features only the bodies of EXTEND lookups and RELATED features use: the added features, the
// features bound to the base fields and what they rest on, when nothing outside a body reads them.
// Their stage compiles them in a nested query with bindings of its own, so they give the outer
// query neither intermediate columns nor rows. `outer_reads` receives what the outer query reads:
// the selected features and what the features outside the bodies rest on, a bound name counted
// only when something reads it.
std::unordered_set<std::string> extend_body_only(LocalFeatures& lf,
                                                 const datamodel::FeaturePairs& closure,
                                                 std::unordered_set<std::string>& outer_reads) {
  std::vector<FeatureName> stack;
  for (const auto& [name, feature] : closure)
    if (const auto* params = feature ? body_params(*feature) : nullptr) {
      for (const auto& [param, e] : feature->params)
        if (params->contains(param))
          for (auto& n : datamodel::expr_to_feature_names(e))
            stack.push_back(std::move(n));
      // The ON form's inner query reads the features its texts name.
      for (const auto& n : extend_on_text_features(*feature, lf))
        stack.push_back(n);
    }
  std::unordered_set<std::string> body;
  if (stack.empty())
    return body;
  auto walk = [&lf](std::vector<FeatureName> from, std::unordered_set<std::string>& into,
                    bool outer) {
    while (!from.empty()) {
      FeatureName name = std::move(from.back());
      from.pop_back();
      if (!into.insert(name).second || !lf.contains(name))
        continue;
      const datamodel::FeaturePtr f = lf.get(name);
      if (outer && f && is_binder(*f))
        continue; // a binding does not make what it binds a feature of the query
      std::vector<FeatureName> deps = compute_direct_dependencies(name, lf, nullptr, false);
      if (const auto* params = outer && f ? body_params(*f) : nullptr) {
        std::unordered_set<std::string> kept;
        for (const auto& [param, e] : f->params)
          if (!params->contains(param))
            for (auto& n : datamodel::expr_to_feature_names(e))
              kept.insert(std::move(n));
        std::erase_if(deps, [&](const FeatureName& d) { return !kept.contains(d); });
      }
      for (auto& d : deps)
        from.push_back(std::move(d));
    }
  };
  walk(std::move(stack), body, false);
  // What the query selects is the outer query's own, though a body reads it too. The seeds of a
  // catalogue that keeps every definition for later fetches (the request's base) hold the
  // bindings as well, which no selection names: those are not a selection.
  std::unordered_set<std::string> selected;
  if (const datamodel::ClosurePartitionPtr partition = lf.get_closure())
    if (std::none_of(partition->seeds.begin(), partition->seeds.end(), [&](const FeatureName& n) {
          const datamodel::FeaturePtr f = lf.contains(n) ? lf.get(n) : nullptr;
          return f && is_binder(*f);
        }))
      selected.insert(partition->seeds.begin(), partition->seeds.end());
  std::erase_if(body, [&](const std::string& n) { return selected.contains(n); });
  std::vector<FeatureName> roots;
  for (const auto& [name, feature] : closure)
    if (!body.contains(name))
      roots.push_back(name);
  // The results of nested queries of the outer rows that an ON predicate reads are the outer
  // query's: the RELATED reads them from its previous layer.
  std::unordered_set<std::string> outer;
  {
    std::vector<FeatureName> carried;
    for (const auto& name : roots)
      if (const datamodel::FeaturePtr f = lf.contains(name) ? lf.get(name) : nullptr;
          f && f->function == "RELATED" && f->params.contains("on"))
        for (auto& v : related_on_outer_values(name, lf))
          carried.push_back(std::move(v));
    roots.insert(roots.end(), carried.begin(), carried.end());
  }
  walk(roots, outer, true);
  std::erase_if(body, [&](const std::string& n) { return outer.contains(n); });
  std::unordered_set<std::string> bound;
  for (const auto& [name, feature] : closure)
    if (feature && is_binder(*feature))
      if (const ExprPtr* names = feature->params.find("features"); names && *names)
        for (auto& n : datamodel::expr_to_feature_names(*names))
          bound.insert(std::move(n));
  const std::unordered_set<std::string> finals(lf.final_nodes.begin(), lf.final_nodes.end());
  std::erase_if(roots, [&](const FeatureName& n) {
    return body.contains(n) || (bound.contains(n) && !finals.contains(n));
  });
  walk(std::move(roots), outer_reads, true);
  return body;
}

} // namespace

bool isolates_by_function(std::string_view function) {
  return one_of(function,
                {"BIND_SQL", "BIND_SQL_OR", "BIND_VALUES", "BIND_COLUMNS", "EXTERNAL_WITH_BINDINGS",
                 "EXTEND", "RECURSE", "RELATED", "AGGREGATE", "UNNEST", "ARRAY_MERGE_JOIN_FN",
                 "TRANSFORM_L", "TRANSFORM_U", "TRANSFORM_A"}) ||
         registry::is_aggregate_function(function);
}

namespace {

using Lists = std::pair<std::vector<FeatureName>, std::vector<FeatureName>>;

bool asks_transform_a(const std::optional<std::vector<std::string>>& options) {
  return options && std::find(options->begin(), options->end(), "transform_a") != options->end();
}

// The analysis; `types_read` says whether a rule read a type.
Lists analyse(LocalFeatures& local_features, bool transform_a, bool& types_read) {
  Classifier classifier(local_features, transform_a);
  const datamodel::FeaturePairs closure = local_features.iter_structural_closure();
  std::unordered_set<std::string> outer_reads;
  const std::unordered_set<std::string> body_only =
      extend_body_only(local_features, closure, outer_reads);
  auto binds_only_body = [&](const Feature& f) {
    if (body_only.empty() || !is_binder(f))
      return false;
    const ExprPtr* bound = f.params.find("features");
    if (!bound || !*bound)
      return false;
    const auto names = datamodel::expr_to_feature_names(*bound);
    if (names.empty())
      return false;
    auto in_body = [&](const FeatureName& n) { return body_only.contains(n); };
    // A NESTED binding gives rows to the nested queries only: a bound name nothing reads (the
    // AMOUNT beside the key of a COUNT(*)) must not join its rows to the outer query.
    if (binds_nested(f))
      return std::any_of(names.begin(), names.end(), in_body);
    // At the top level a bound name the outer query never reads gives it no rows either: the
    // AMOUNT beside the key of a COUNT(*) that only a body reads.
    return std::any_of(names.begin(), names.end(), in_body) &&
           std::none_of(names.begin(), names.end(),
                        [&](const FeatureName& n) { return outer_reads.contains(n); });
  };
  for (const auto& [name, feature] : closure)
    if (feature && !body_only.contains(name) && !binds_only_body(*feature))
      classifier.classify(name, *feature);
  std::vector<FeatureName> intermediary =
      _sanitize_nodes(classifier.intermediary().entries, local_features);
  std::vector<FeatureName> isolated =
      _sanitize_nodes(classifier.isolated().entries, local_features);
  types_read = classifier.types_read();
  return {std::move(intermediary), std::move(isolated)};
}

} // namespace

std::pair<std::vector<FeatureName>, std::vector<FeatureName>>
compute_intermediary_and_isolated_features(LocalFeatures& local_features,
                                           const std::optional<std::vector<std::string>>& options) {
  bool types_read = false;
  return analyse(local_features, asks_transform_a(options), types_read);
}

namespace {

// One analysis of a catalogue in this request: what it read besides the definitions, and what
// it found. The counts of edits are the catalogue's when the analysis returned; the held
// features are held here, so that none can come back at an old address.
struct AnalysisMemo {
  std::uint64_t context = 0;
  const LocalFeatures* catalogue = nullptr;
  std::uint64_t key_lineage = 0;
  std::uint64_t edits = 0;
  // Compared only when a rule read a type: types are all the inference writes.
  bool types_read = false;
  std::uint64_t type_edits = 0;
  // Run inside the refresh operation, whose return counts one edit more.
  bool counted_on_return = false;
  std::vector<datamodel::FeaturePtr> held;
  datamodel::ClosurePartitionPtr closure;
  std::vector<FeatureName> final_nodes;
  std::vector<FeatureName> nodes_off_closure;
  bool transform_a = false;
  std::optional<shared::LanguageEnum> language;
  std::optional<shared::SqlEmitter> emitter;
  bool for_cross = false;
  std::vector<std::pair<FeatureName, datamodel::FeatureDependencyList>> additional_dependencies;
  const void* function_registry = nullptr;
  std::uint64_t function_registry_revision = 0;
  Lists found;
};

// Per request: a context copied for another request starts from the copy's memo, which the
// identity check below makes it ignore (and replace, never change).
const shared::ContextVar<std::shared_ptr<AnalysisMemo>> cv_intermediary_analysis_memo{
    "cv_intermediary_analysis_memo", nullptr};

// The catalogue whose refresh operation the calling thread runs, if any.
thread_local const LocalFeatures* in_refresh_operation_of = nullptr;

const void* function_registry_of(std::uint64_t& revision) {
  const std::shared_ptr<const datamodel::FunctionRegistry> registry =
      datamodel::get_function_registry();
  revision = registry ? registry->revision() : 0;
  return registry.get();
}

// Whether the catalogue is as the memo's analysis found it: no edit counted since but the
// refresh operations' own counts around it (its return, and the entry of the one running now),
// the same features held in the same order, and the same final nodes, partition, target,
// extra edges, function registry and "transform_a".
bool memo_holds(const AnalysisMemo& memo, const LocalFeatures& lf, bool transform_a) {
  // A memo of another context is not read further: that context may be changing it.
  if (memo.context != shared::RequestContext::current().identity() || memo.catalogue != &lf)
    return false;
  const LocalFeatures::EditStamp stamp = lf.edit_stamp();
  const std::uint64_t expected =
      memo.edits + (memo.counted_on_return ? 1 : 0) + (in_refresh_operation_of == &lf ? 1 : 0);
  if (stamp.key_lineage == 0 || memo.key_lineage != stamp.key_lineage || stamp.edits != expected ||
      (memo.types_read && stamp.type_edits != memo.type_edits) || memo.held.size() != stamp.size ||
      memo.closure != lf.get_closure() || memo.transform_a != transform_a ||
      memo.language != lf.language || memo.emitter != lf.emitter ||
      memo.for_cross != lf.for_cross || memo.final_nodes != lf.final_nodes ||
      memo.nodes_off_closure != lf.nodes_off_closure ||
      memo.additional_dependencies.size() != lf.additional_dependencies.size())
    return false;
  std::size_t i = 0;
  for (const auto& [name, feature] : lf.features)
    if (memo.held[i++] != feature)
      return false;
  i = 0;
  for (const auto& [name, deps] : lf.additional_dependencies) {
    const auto& [held_name, held_deps] = memo.additional_dependencies[i++];
    if (held_name != name || held_deps != deps)
      return false;
  }
  std::uint64_t revision = 0;
  const void* registry = function_registry_of(revision);
  return memo.function_registry == registry && memo.function_registry_revision == revision;
}

// Takes down what the analysis just read into `memo`, reusing its room.
void remember(AnalysisMemo& memo, const LocalFeatures& lf, bool transform_a, bool types_read,
              const Lists& found) {
  const LocalFeatures::EditStamp stamp = lf.edit_stamp();
  memo.context = shared::RequestContext::current().identity();
  memo.catalogue = &lf;
  memo.key_lineage = stamp.key_lineage;
  memo.edits = stamp.edits;
  memo.types_read = types_read;
  memo.type_edits = stamp.type_edits;
  memo.counted_on_return = in_refresh_operation_of == &lf;
  memo.held.clear();
  memo.held.reserve(lf.features.size());
  for (const auto& [name, feature] : lf.features)
    memo.held.push_back(feature);
  memo.closure = lf.get_closure();
  memo.final_nodes = lf.final_nodes;
  memo.nodes_off_closure = lf.nodes_off_closure;
  memo.transform_a = transform_a;
  memo.language = lf.language;
  memo.emitter = lf.emitter;
  memo.for_cross = lf.for_cross;
  memo.additional_dependencies.clear();
  for (const auto& [name, deps] : lf.additional_dependencies)
    memo.additional_dependencies.emplace_back(name, deps);
  memo.function_registry = function_registry_of(memo.function_registry_revision);
  memo.found = found;
}

} // namespace

RefreshOperationScope::RefreshOperationScope(const LocalFeatures& local_features)
    : previous_(in_refresh_operation_of) {
  in_refresh_operation_of = &local_features;
}

RefreshOperationScope::~RefreshOperationScope() {
  in_refresh_operation_of = previous_;
}

std::pair<std::vector<FeatureName>, std::vector<FeatureName>>
shared_intermediary_and_isolated_features(LocalFeatures& local_features,
                                          const std::optional<std::vector<std::string>>& options) {
  const bool transform_a = asks_transform_a(options);
  const std::shared_ptr<AnalysisMemo> memo = cv_intermediary_analysis_memo.get();
  if (memo && memo_holds(*memo, local_features, transform_a)) {
    // This context's own memo: the next run compares with the counts of now.
    memo->edits = local_features.edit_count();
    memo->counted_on_return = in_refresh_operation_of == &local_features;
    return memo->found;
  }
  // A memo is kept only for a run that returned: a failure raises again on the next run.
  bool types_read = false;
  Lists found = analyse(local_features, transform_a, types_read);
  if (memo && memo->context == shared::RequestContext::current().identity()) {
    remember(*memo, local_features, transform_a, types_read, found);
  } else {
    auto own = std::make_shared<AnalysisMemo>();
    remember(*own, local_features, transform_a, types_read, found);
    cv_intermediary_analysis_memo.assign(std::move(own));
  }
  return found;
}

void install_intermediary_analysis() {
  set_intermediary_analysis(
      [](LocalFeatures& local_features, const std::optional<std::vector<std::string>>& options) {
        return shared_intermediary_and_isolated_features(local_features, options);
      });
}

} // namespace tarnvale::translator
