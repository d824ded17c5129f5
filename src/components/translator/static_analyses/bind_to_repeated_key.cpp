#include "components/translator/static_analyses/bind_to_repeated_key.h"

#include <algorithm>
#include <set>

#include "components/registry/features.h"
#include "components/translator/static_analyses/_helpers.h"
#include "components/translator/static_analyses/_literal_origins.h"
#include "value/unicode.h"

namespace tarnvale::translator::static_analyses {

using value::Value;

namespace {

std::string joined_label(const std::vector<std::string>& parts) {
  if (parts.size() == 1)
    return parts.front();
  std::string out = "(";
  for (std::size_t i = 0; i < parts.size(); ++i)
    out += (i ? ", " : "") + parts[i];
  return out + ")";
}

// The feature a chain of aliases among the request's features ends at.
std::string unaliased(std::string name, datamodel::LocalFeatures& lf) {
  std::set<std::string> seen;
  while (seen.insert(name).second && lf.contains(name)) {
    const auto feature = lf.get(name);
    if (!feature || feature->function.value_or("") != "ALIAS")
      break;
    const auto target = feature->param("feature");
    if (!target || !target->is_identifier())
      break;
    name = target->get_value_str();
  }
  return name;
}

// Whether a @BIND_KEYSET binds its targets to the keys of the source's rows (named itself or
// through an alias): every row then gives a row of the request, a NULL key's too.
bool drives_a_keyset(std::string_view source_name, datamodel::LocalFeatures& lf) {
  for (const auto& [name, binder] :
       lf.iter_full_closure_if_holding(datamodel::functions_among({"BIND_KEYSET"}))) {
    if (!binder || binder->function.value_or("") != "BIND_KEYSET")
      continue;
    const auto ref = binder->param("keyset_or_source");
    if (ref && ref->is_identifier() &&
        value::str_upper(unaliased(ref->get_value_str(), lf)) == value::str_upper(source_name))
      return true;
  }
  return false;
}

} // namespace

// The join compares every BIND TO column with its target at once, a feature's value or a
// literal alike: the key is all of them together, and a value that repeats only beside different
// values of another bound column is no repeated key.
std::vector<std::vector<std::string>>
BindToRepeatedKeyCheck::_bind_column_groups(std::string_view source_name,
                                            datamodel::LocalFeatures& lf) {
  const auto bound_columns = registry::get_feature_param(source_name, "bound_columns", lf);
  const auto bound_features = registry::get_feature_param(source_name, "bound_features", lf);
  std::vector<std::vector<std::string>> groups;
  if (!bound_columns || bound_columns->is_empty() || !bound_features || bound_features->is_empty())
    return groups;
  const auto cols = bound_columns->get_inner_exprs(&lf);
  const auto feats = bound_features->get_inner_exprs(&lf);
  std::vector<std::string> key;
  for (std::size_t i = 0; i < std::min(cols->size(), feats->size()); ++i) {
    const auto& col = (*cols)[i];
    const auto& feat = (*feats)[i];
    if (!col || col->is_empty() || !feat || !(feat->is_identifier() || feat->is_literal()))
      continue;
    key.push_back(col->get_value_str());
  }
  if (!key.empty())
    groups.push_back(std::move(key));
  return groups;
}

std::string BindToRepeatedKeyCheck::_source_column(std::string_view source_name,
                                                   const std::string& bound_column,
                                                   datamodel::LocalFeatures& lf) {
  const auto columns = registry::get_feature_param(source_name, "source_columns", lf);
  const auto aliases = registry::get_feature_param(source_name, "aliases", lf);
  if (!columns || columns->is_empty() || !aliases || aliases->is_empty())
    return bound_column;
  const auto names = columns->get_inner_exprs(&lf);
  const auto written = aliases->get_inner_exprs(&lf);
  const std::string wanted = value::str_lower(bound_column);
  for (std::size_t i = 0; i < std::min(names->size(), written->size()); ++i) {
    const auto& alias = (*written)[i];
    if (alias && !alias->is_empty() && value::str_lower(alias->get_value_str()) == wanted)
      return (*names)[i]->get_value_str();
  }
  return bound_column;
}

std::vector<ValidationIssue> BindToRepeatedKeyCheck::run(const QueryDag&,
                                                         const CheckContext& context) const {
  std::vector<ValidationIssue> issues;
  datamodel::LocalFeatures* lf = context.local_features;
  if (!lf || context.parsed_feature_names.empty())
    return issues;
  for (const auto& source_name : sorted_feature_names(context.parsed_feature_names)) {
    if (!is_literal_bind_source(source_name, *lf))
      continue;
    const bool keyed_rows = drives_a_keyset(source_name, *lf);
    for (const auto& bind_cols : _bind_column_groups(source_name, *lf)) {
      std::vector<std::string> read_columns;
      for (const auto& column : bind_cols)
        read_columns.push_back(_source_column(source_name, column, *lf));
      const auto key_tuples = key_tuples_for_columns(source_name, read_columns, *lf);
      if (!key_tuples || key_tuples->empty())
        continue;
      // Compared as the source writes them, shown as written. A row whose key holds a NULL is
      // found by no lookup (the join compares with =), so two of them inflate nothing; a keyset
      // drawn from the rows still takes each of them.
      std::vector<KeyTuple> all_written = *key_tuples;
      _key_tuples_as_written(all_written, source_name, read_columns, *lf);
      std::vector<KeyTuple> written;
      std::vector<std::size_t> row_of;
      for (std::size_t row = 0; row < all_written.size(); ++row) {
        const Value::List& cells = all_written[row].items();
        if (!keyed_rows &&
            std::any_of(cells.begin(), cells.end(), [](const Value& v) { return v.is_none(); }))
          continue;
        written.push_back(std::move(all_written[row]));
        row_of.push_back(row);
      }
      const auto duplicate = first_duplicate(written);
      if (!duplicate)
        continue;
      const auto at = std::find_if(written.begin(), written.end(), [&](const KeyTuple& t) {
        return value::ValueEq{}(t, *duplicate);
      });
      const auto later = std::find_if(std::next(at), written.end(), [&](const KeyTuple& t) {
        return value::ValueEq{}(t, *duplicate);
      });
      const KeyTuple& shown =
          (*key_tuples)[row_of[static_cast<std::size_t>(later - written.begin())]];
      std::vector<std::string> values;
      for (const Value& v : shown.items())
        values.push_back(v.str());
      issues.push_back(ValidationIssue{
          .feature_name = source_name,
          .code = std::string(id),
          .message = "A BIND TO key must resolve to at most one row per value; " +
                     feature_label(source_name, lf) + " has duplicate values for BIND TO key " +
                     joined_label(bind_cols) + " (value " + joined_label(values) +
                     " appears more than once). Duplicate keys silently inflate the result \u2014 "
                     "pre-aggregate or de-duplicate in the mapping source so each key is unique.",
          .severity = "error"});
    }
  }
  return issues;
}

} // namespace tarnvale::translator::static_analyses
