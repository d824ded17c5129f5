// The step fields of a traversal RECURSE feature: the row that one step of the walk carries to
// the next. Candidates come from the bound and followed features, the body's step references and
// the grain features of the bound and followed features; a candidate is taken when it names a
// feature whose type resolves to a data type, once per name regardless of letter case.
#include <set>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/translator/dependencies.h"
#include "components/translator/query_sql/recurse.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using datamodel::TypePtr;

namespace {

// Scalar types that carry no data.
const std::set<std::string, std::less<>> kNonDataScalarTypes = {"SQLSOURCE",
                                                                "REDISSOURCE",
                                                                "JDBCSOURCE",
                                                                "VIEWSOURCE",
                                                                "HTTPSOURCE",
                                                                "MLSOURCE",
                                                                "SQLCOLUMN",
                                                                "SQLTABLE",
                                                                "TABLE",
                                                                "QUERY",
                                                                "FEATURE",
                                                                "FIELD",
                                                                "TYPE",
                                                                "ENTITY",
                                                                "UDF",
                                                                "MACRO",
                                                                "KEYWORD",
                                                                "VARIANT",
                                                                "PREPARED_STATEMENT",
                                                                "EMPTY",
                                                                "UNSPECIFIED"};

// A feature built with one of these gets the type VARCHAR when the registry has no usable type for
// it. The lookup is exact, so entries must be in upper case.
const std::set<std::string, std::less<>> kStringFunctions = {
    "UPPER", "LOWER", "TRIM", "INITCAP", "REVERSE", "ASCII", "CHR", "LCASE", "UCASE"};

std::string upper(const std::string& s) {
  return value::str_upper(s);
}

// Reads the feature names listed in one parameter, in their order and with duplicates kept. A
// missing or empty parameter gives an empty list, and items that are not plain identifiers are
// skipped.
std::vector<std::string> identifier_items(const datamodel::Feature& feature, std::string_view param,
                                          LocalFeatures& lf) {
  std::vector<std::string> out;
  const ExprPtr* p = feature.params.find(param);
  if (!p || !*p || !(*p)->is_not_empty())
    return out;
  auto list = (*p)->get_inner_exprs(&lf);
  if (!list)
    return out;
  for (const ExprPtr& e : *list)
    if (e && e->is_identifier())
      if (auto id = e->get_value_identifier())
        out.push_back(*id);
  return out;
}

// The null test must come first, since is_unknown is called through the pointer.
bool usable(const TypePtr& t) {
  return t && !t->is_unknown() && _is_data_type(t);
}

// Finds the column source a feature rests on: the feature itself if it is one, otherwise the first
// one among its upstream dependencies in the order they are returned. None means that no such
// source was found.
std::optional<std::string> external_columns_root(const FeatureName& name, LocalFeatures& lf) {
  auto is_root = [&lf](const FeatureName& n) {
    const auto feature = registry::get_feature_or_none(n, lf);
    return feature && feature->function &&
           (*feature->function == "EXTERNAL_COLUMNS" || *feature->function == "INLINE_COLUMNS");
  };
  if (is_root(name))
    return name;
  for (const auto& n : get_upstream_dependencies({name}, lf))
    if (is_root(n))
      return n;
  return std::nullopt;
}

// Finds features that share an ancestor with the named one without being among its ancestors. If B
// depends on A, and C also depends on A, then for B the candidate C is taken through A, while A
// itself is skipped as upstream of B.
std::vector<FeatureName> grain_features(const FeatureName& name, LocalFeatures& lf,
                                        const std::set<std::string, std::less<>>& exclude) {
  std::vector<FeatureName> upstream_list = get_upstream_dependencies({name}, lf);
  // The name joins its own upstream set, so that features built directly on it count as sharing,
  // and so that it is not returned as its own grain feature.
  upstream_list.push_back(name);
  const std::unordered_set<std::string> upstream(upstream_list.begin(), upstream_list.end());
  const std::optional<std::string> root = external_columns_root(name, lf);
  std::vector<FeatureName> out;
  for (const auto& candidate : lf.keys()) {
    if (exclude.contains(candidate) || upper(candidate).starts_with("UNNAMED"))
      continue;
    const auto feature = registry::get_feature_or_none(candidate, lf);
    if (!feature)
      continue;
    // The resolver gives null when it finds no type; the feature's own type is then tried, and it
    // still has to pass the usable test below.
    TypePtr t = _resolve_step_field_type(candidate, lf);
    if (!t)
      t = feature->feature_type;
    if (!usable(t) || upstream.contains(candidate))
      continue;
    // A candidate is refused only when both sides have a root and the roots differ. With root S1,
    // a candidate on S2 is dropped, while one with no root goes on to the ancestor test.
    if (root) {
      const auto own = external_columns_root(candidate, lf);
      if (own && *own != *root)
        continue;
    }
    bool shares = false;
    std::vector<FeatureName> theirs = get_upstream_dependencies({candidate}, lf);
    theirs.push_back(candidate);
    for (const auto& n : theirs)
      if (upstream.contains(n)) {
        shares = true;
        break;
      }
    if (shares)
      out.push_back(candidate);
  }
  return out;
}

} // namespace

// Rows and arrays pass without a look at what they contain. A scalar passes unless its name is
// empty or listed above, so a new scalar type counts as data until it is added to that list; the
// comparison is case-sensitive.
bool _is_data_type(const TypePtr& t) {
  if (!t)
    return false;
  if (t->is_row() || t->is_array())
    return true;
  if (t->is_scalar()) {
    const auto* scalar = dynamic_cast<const datamodel::ScalarType*>(t.get());
    return scalar && !scalar->name.empty() && !kNonDataScalarTypes.contains(scalar->name);
  }
  return false;
}

// An exact match wins; otherwise the first key that is equal without regard to case is returned in
// its registered spelling. So "ORDER_ID" yields "order_id" when only the latter exists.
std::optional<FeatureName> _resolve_step_feature_name(const std::string& name,
                                                      LocalFeatures& local_features) {
  if (registry::get_feature_or_none(name, local_features))
    return name;
  const std::string want = upper(name);
  for (const auto& n : local_features.keys())
    if (upper(n) == want)
      return n;
  return std::nullopt;
}

// Tries the registered type, then the string functions, then the field an EXTRACT takes from its
// base. The result can be null, and a type found through EXTRACT is returned without the usable
// test, so callers apply that themselves.
TypePtr _resolve_step_field_type(const FeatureName& feat_name, LocalFeatures& local_features) {
  const TypePtr registered = registry::get_feature_type(feat_name, local_features);
  if (usable(registered))
    return registered;
  const auto feature = registry::get_feature_or_none(feat_name, local_features);
  if (!feature || !feature->function)
    return nullptr;
  const std::string& function = *feature->function;
  if (kStringFunctions.contains(function))
    return std::make_shared<datamodel::ScalarType>("VARCHAR");
  if (function != "EXTRACT")
    return nullptr;
  const ExprPtr base = registry::get_feature_param(feat_name, "base", local_features);
  const ExprPtr fields = registry::get_feature_param(feat_name, "fields", local_features);
  if (!fields || fields->is_empty())
    return nullptr;
  const std::string field = upper(fields->get_value_str());
  const FeatureName base_name = base->get_value_identifier().value_or("");
  TypePtr base_type = registry::get_feature_type(base_name, local_features);
  // A base whose type is not known yet gets the type of its own step field (an EXTRACT chain ends
  // at the first base whose type is known; feature graphs have no cycles).
  if (!base_type || base_type->is_unknown())
    base_type = _resolve_step_field_type(base_name, local_features);
  if (!base_type || base_type->is_unknown())
    return nullptr;
  // This points into the type held by base_type, which must stay unchanged until the search below
  // ends. For an array of rows the element's row is searched: a field id of type T gives T, not an
  // array of T.
  const datamodel::RowFields* row = nullptr;
  if (base_type->is_row())
    row = &base_type->get_row_inner_type();
  else if (base_type->is_array_of_rows())
    row = &base_type->get_array_inner_type()->get_row_inner_type();
  if (!row)
    return nullptr;
  for (const auto& f : *row)
    if (upper(f.name) == field)
      return f.field_type;
  return nullptr;
}

// Merges the grain features of the bound features, then of the followed ones, keeping the first
// occurrence of a name. Names are compared exactly here; the caller drops those that differ only
// in case.
std::vector<FeatureName> _collect_step_grain_features(const FeatureName& feature_name,
                                                      LocalFeatures& local_features) {
  const auto feature = registry::get_feature(feature_name, local_features);
  std::vector<FeatureName> out;
  std::unordered_set<std::string> seen;
  // The RECURSE feature can itself share ancestors with what it binds, so it is kept out of its
  // own step row.
  const std::set<std::string, std::less<>> exclude = {feature_name};
  for (const char* param : {"bind_features", "follow_features"})
    for (const auto& name : identifier_items(*feature, param, local_features))
      for (const auto& g : grain_features(name, local_features, exclude))
        if (seen.insert(g).second)
          out.push_back(g);
  return out;
}

// The order of the result is the order of collection: bound features, followed features, step
// references, grain features. When two names differ only in case, the earlier one keeps its place
// and spelling.
std::vector<RowField> _build_traversal_step_fields(const FeatureName& feature_name,
                                                   LocalFeatures& local_features,
                                                   const std::vector<std::string>& step_ref_names) {
  const auto feature = registry::get_feature(feature_name, local_features);
  std::vector<FeatureName> ordered;
  std::set<std::string, std::less<>> seen_upper;
  // Takes an optional so that a reference that resolved to nothing can be passed straight in. A
  // name is marked as seen only after it passes the tests, so a rejected spelling does not block a
  // later one that differs in case.
  auto append = [&](const std::optional<FeatureName>& name) {
    if (!name || seen_upper.contains(upper(*name)))
      return;
    if (!registry::get_feature_or_none(*name, local_features))
      return;
    if (!usable(_resolve_step_field_type(*name, local_features)))
      return;
    seen_upper.insert(upper(*name));
    ordered.push_back(*name);
  };
  for (const char* param : {"bind_features", "follow_features"})
    for (const auto& name : identifier_items(*feature, param, local_features))
      append(name);
  // References come from the body's text, so their case may differ from the registered name; they
  // are resolved first, whereas the bound and followed names above are looked up as written.
  for (const auto& ref : step_ref_names)
    append(_resolve_step_feature_name(ref, local_features));
  for (const auto& g : _collect_step_grain_features(feature_name, local_features))
    append(g);
  // Types are looked up again here, since append keeps names only.
  std::vector<RowField> out;
  for (const auto& name : ordered) {
    TypePtr t = _resolve_step_field_type(name, local_features);
    if (!t)
      t = registry::get_feature_type(name, local_features);
    out.emplace_back(name, t);
  }
  return out;
}

} // namespace tarnvale::translator
