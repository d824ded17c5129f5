#include "components/translator/query_intermediates.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/query_dag.h"
#include "datamodel/functions/registry.h"
#include "shared/enums.h"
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

// The groups of functions the rules below name, one bit each: one lookup per feature instead
// of a comparison with every name of every group.
enum RuleGroup : unsigned {
  BINDERS = 1,
  EXTERNAL_EXTRACTS = 2,
  CASTS = 4,
  TRANSFORMS = 8,
  INDEXES = 16,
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
  };
  const auto found = groups.find(function);
  return found == groups.end() ? 0u : found->second;
}

class Classifier {
public:
  Classifier(LocalFeatures& local_features, bool transform_a)
      : lf_(local_features), transform_a_(transform_a),
        finals_(local_features.final_nodes.begin(), local_features.final_nodes.end()) {}

  void classify(const FeatureName& name, const Feature& feature) {
    const std::string function = feature.function.value_or("");
    auto both = [&] {
      isolated_.add(name);
      intermediary_.add(name);
    };

    if (transform_a_) // rule 0
      intermediary_.add(name);

    const unsigned groups = rule_groups(function);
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
      lf_.note_types_read();
      cast_operand(name, feature);
    }
    if (function == "EXTEND") {
      lf_.note_types_read();
      both();
      intermediary_.add(param(name, feature, "base")->get_value_feature_name());
      intermediary_.add_all(extend_on_outer_keys(name, lf_));
    }
    if (function == "RECURSE") {
      both();
      intermediary_.add(param(name, feature, "from")->get_value_feature_name());
    }
    if (function == "RELATED") {
      lf_.note_types_read();
      both();
      add_identifier(param(name, feature, "base"));
      intermediary_.add_all(related_on_outer_keys(name, lf_));
    }
    if (function == "AGGREGATE")
      both();
    if (function == "UNNEST") {
      both();
      add_identifier(param(name, feature, "base"));
    }
    if (function == "ARRAY_MERGE_JOIN_FN") {
      lf_.note_types_read();
      both();
      for (auto inner_exprs = param(name, feature, "expressions")->get_inner_exprs(&lf_);
           const ExprPtr& e : *inner_exprs)
        add_identifier(e);
      if (feature.params.contains("feature_keys"))
        add_keys(feature, nullptr);
    }
    // One lookup of the function's record serves both family questions below; a name the
    // registry does not know belongs to no family.
    const datamodel::FunctionConfigPtr config =
        datamodel::get_function_registry()->get_function(function, true);
    const std::string_view family =
        config ? shared::category_name(config->category) : std::string_view();
    if (config && family == shared::member_value(shared::FunctionCategoryEnum::GROUP_BY)) {
      lf_.note_types_read();
      both();
      intermediary_.add_all(aggregate_sql_operand_dependencies(name, lf_));
      for (auto inner_exprs = param(name, feature, "group_by")->get_inner_exprs(&lf_);
           const ExprPtr& e : *inner_exprs)
        intermediary_.add(e->get_value_feature_name());
      const ExprPtr where = param(name, feature, "where");
      if (where->is_identifier())
        intermediary_.add(where->get_value_feature_name());
    }
    if (config && family == shared::member_value(shared::FunctionCategoryEnum::WINDOW_FUNCTION)) {
      lf_.note_types_read();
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
      lf_.note_types_read();
      if (function != "TRANSFORM_C")
        isolated_.add(name);
      intermediary_.add(name);
      intermediary_.add(param(name, feature, "from")->get_value_feature_name());
      if (feature.params.contains("feature_keys"))
        add_keys(feature, &lf_);
    }
    if (function == "INPUT_TRANSFORM_L")
      intermediary_.add(name);
    if (groups & INDEXES)
      intermediary_.add(name);
  }

  NodeList& intermediary() { return intermediary_; }
  NodeList& isolated() { return isolated_; }

private:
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
    if (!finals_.contains(name) && !intermediary_.holds(name) && !isolated_.holds(name))
      return;
    intermediary_.add(operand.is_str() ? Entry(operand.as_str()) : std::nullopt);
  }

  LocalFeatures& lf_;
  bool transform_a_;
  std::unordered_set<std::string> finals_;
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

const std::unordered_set<std::string_view> kExtendBodyParams = {"features", "binding_features",
                                                                "catalog"};
// A RELATED stage compiles its ADD feature (and ON predicate) in a nested query of its own; the
// outer query computes its VIA base and the outer keys of the predicate. A RELATED_EXTEND not
// expanded yet reads the same way.
const std::unordered_set<std::string_view> kRelatedBodyParams = {"add", "binding_features", "on",
                                                                 "catalog"};

const std::unordered_set<std::string_view>* body_params(const Feature& f) {
  if (f.function == "EXTEND")
    return &kExtendBodyParams;
  if (f.function == "RELATED" || f.function == "RELATED_EXTEND")
    return &kRelatedBodyParams;
  return nullptr;
}
const std::unordered_set<std::string_view> kBinders = {
    "BIND_VALUE", "BIND_VALUES", "BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};

bool is_binder(const Feature& f) {
  return f.function && kBinders.contains(*f.function);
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
// query neither intermediate columns nor rows.
std::unordered_set<std::string> extend_body_only(LocalFeatures& lf,
                                                 const datamodel::FeaturePairs& closure) {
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
  std::vector<FeatureName> roots;
  for (const auto& [name, feature] : closure)
    if (!body.contains(name))
      roots.push_back(name);
  std::unordered_set<std::string> outer;
  walk(std::move(roots), outer, true);
  std::erase_if(body, [&](const std::string& n) { return outer.contains(n); });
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

std::pair<std::vector<FeatureName>, std::vector<FeatureName>>
compute_intermediary_and_isolated_features(LocalFeatures& local_features,
                                           const std::optional<std::vector<std::string>>& options) {
  const bool transform_a =
      options && std::find(options->begin(), options->end(), "transform_a") != options->end();
  Classifier classifier(local_features, transform_a);
  const datamodel::FeaturePairs closure = local_features.iter_structural_closure();
  const std::unordered_set<std::string> body_only = extend_body_only(local_features, closure);
  auto binds_only_body = [&](const Feature& f) {
    if (body_only.empty() || !is_binder(f))
      return false;
    const ExprPtr* bound = f.params.find("features");
    if (!bound || !*bound)
      return false;
    const auto names = datamodel::expr_to_feature_names(*bound);
    return !names.empty() && std::all_of(names.begin(), names.end(), [&](const FeatureName& n) {
      return body_only.contains(n);
    });
  };
  for (const auto& [name, feature] : closure)
    if (feature && !body_only.contains(name) && !binds_only_body(*feature))
      classifier.classify(name, *feature);
  std::vector<FeatureName> intermediary =
      _sanitize_nodes(classifier.intermediary().entries, local_features);
  std::vector<FeatureName> isolated =
      _sanitize_nodes(classifier.isolated().entries, local_features);
  return {std::move(intermediary), std::move(isolated)};
}

void install_intermediary_analysis() {
  set_intermediary_analysis(
      [](LocalFeatures& local_features, const std::optional<std::vector<std::string>>& options) {
        return compute_intermediary_and_isolated_features(local_features, options);
      });
}

} // namespace tarnvale::translator
