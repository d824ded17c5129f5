// The plain EXTEND stage (without ON): dispatch, the nested compilations, the stage bodies of both
// roads, the output type and the pipeline records.
#include "components/translator/query_sql/extend.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/feature_captions.h"
#include "components/translator/fetch.h"
#include "components/translator/functions/sql/conversion.h"
#include "components/translator/inference.h"
#include "components/translator/query.h"
#include "components/translator/query_sql/extend_on.h"
#include "components/translator/query_sql/extend_sql.h"
#include "components/translator/query_sql/related.h"
#include "components/translator/query_sql/sql_pipeline_log_common.h"
#include "components/translator/query_sql/stage_frame.h"
#include "components/translator/rewrites/rewrite_features_extend.h"
#include "components/translator/rewrites/rewrite_features_related.h"
#include "components/translator/utils.h"
#include "datamodel/misc/QueryAttributes.h"
#include "datamodel/misc/models.h"
#include "shared/backend_profile.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::TypePtr;
using shared::LanguageEnum;
using value::Value;
namespace f = stage_frame;
using extend_detail::Sql;

namespace {

using K = shared::CteTypeEnum;

std::string value_text(const Value& v) {
  return v.is_str() ? v.as_str() : v.str();
}

bool is_ascii_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::string> inner_values(const ExprPtr& expr, LocalFeatures& lf) {
  std::vector<std::string> out;
  if (!expr || expr->is_empty())
    return out;
  const Value values = expr->get_inner_values(&lf);
  if (values.is_list())
    for (const auto& v : values.items())
      out.push_back(value_text(v));
  return out;
}

std::vector<std::string> concat(std::initializer_list<const std::vector<std::string>*> parts) {
  std::vector<std::string> out;
  for (const auto* p : parts)
    out.insert(out.end(), p->begin(), p->end());
  return out;
}

std::string outer_name(const ExtendStageRecord& r, const std::string& name) {
  const std::string* renamed = r.outer_renames.find(name);
  return renamed ? *renamed : name;
}

// The field names of the EXTEND feature's row (of its element row for an array).
std::vector<std::string> output_field_names(const TypePtr& type) {
  std::vector<std::string> out;
  if (!type)
    return out;
  const datamodel::RowFields* fields = nullptr;
  if (type->is_row())
    fields = &type->get_row_inner_type();
  else if (type->is_array_of_rows())
    fields = &type->get_array_inner_type()->get_row_inner_type();
  if (fields)
    for (const auto& field : *fields)
      out.push_back(field.name);
  return out;
}

// The carried base row with the added values after its fields. DuckDB and BigQuery add them to
// the row as it is: the carried row already has the base's type, so with `typed` each added value
// is cast to its field's type and the row needs no cast to the whole type, which would list every
// field again. Elsewhere the row is written again, field by field, and `typed` is false: it is to
// be cast. A NULL base row is left to `Sql::unless_null`, which keeps it NULL.
struct ExtendedRow {
  std::string sql;
  bool typed = false;
};

ExtendedRow extended_row(const Sql& sql, const ExtendStageRecord& r, const TypePtr& type,
                         bool cast_values) {
  const std::string base = sql.wi(r.base_row_col);
  const std::size_t base_count = r.external_base.size();
  // Where the added values go into the row as it is, only the added fields' names are read: the
  // row is a field longer at each step of a chain, and a copy of all its names at each step grew
  // the chain's compilation with the square of its length.
  const bool inserts =
      (sql.language == LanguageEnum::DUCKDB || sql.language == LanguageEnum::BIGQUERY) && type &&
      type->is_row() &&
      type->get_row_inner_type().size() == base_count + r.features_external_added.size();
  if (!inserts) {
    const std::vector<std::string> field_names = output_field_names(type);
    std::vector<std::string> values;
    for (std::size_t i = 0; i < base_count; ++i)
      values.push_back(r.base_is_chain_row ? extend_detail::chain_value(sql, base, base_count, i)
                                           : sql.field(base, r.external_base.field(i)));
    for (const auto& name : r.features_external_added)
      values.push_back(sql.wi(name));
    return {sql.named_row(values, field_names), false};
  }
  const datamodel::RowFields& fields = type->get_row_inner_type();
  std::vector<std::pair<std::string, std::string>> added;
  for (std::size_t i = 0; i < r.features_external_added.size(); ++i) {
    const std::string column = sql.wi(r.features_external_added[i]);
    added.emplace_back(fields[base_count + i].name,
                       cast_values
                           ? "CAST(" + column + " AS " +
                                 fields[base_count + i].field_type->serialize(sql.language) + ")"
                           : column);
  }
  const std::string out = sql.inserted(base, added);
  return {out, cast_values};
}

} // namespace

namespace {

// The positions of a row's named fields by their upper-cased names, for the fields of the row's
// shared runs (a name written there in place is counted, and the index is then built again).
// Each step of a chain of EXTENDs reads a base row that begins with the fields of the row the
// step before read: the index of the last row asked about is extended by the fields past it,
// where one built for each step, or a walk of each row's names, grew with the square of the
// chain's length.
struct BaseNameIndex {
  std::uint64_t context = 0;
  std::uint64_t renames = 0;
  // Held, so that no field can come back at an old address while the index is kept.
  datamodel::RowFields row;
  std::size_t covered = 0;
  std::unordered_map<std::string, std::vector<std::size_t>> named;
};

// The indexes of the rows last asked about: the stage and the typing of each step's output in
// each catalogue read rows of a chain in turn.
struct BaseNameIndexes {
  std::uint64_t context = 0;
  std::vector<std::shared_ptr<BaseNameIndex>> kept;
};

const shared::ContextVar<std::shared_ptr<BaseNameIndexes>> cv_extend_base_name_indexes{
    "cv_extend_base_name_indexes", nullptr};

void index_names(BaseNameIndex& index, const datamodel::RowFields& fields, std::size_t upto) {
  for (std::size_t i = index.covered; i < upto; ++i)
    if (const datamodel::FieldName& name = fields[i].name; !name.empty())
      index.named[value::str_upper(name.str())].push_back(i);
  index.row = fields;
  index.covered = upto;
}

// The index that answers for the first `fields.indexed_size()` fields of `fields`.
std::shared_ptr<const BaseNameIndex> base_name_index(const datamodel::RowFields& fields) {
  const std::uint64_t context = shared::RequestContext::current().identity();
  const std::uint64_t renames = datamodel::FieldName::renames();
  const std::size_t covered = fields.indexed_size();
  std::shared_ptr<BaseNameIndexes> indexes = cv_extend_base_name_indexes.get();
  if (!indexes || indexes->context != context) {
    indexes = std::make_shared<BaseNameIndexes>();
    indexes->context = context;
    cv_extend_base_name_indexes.assign(indexes);
  }
  std::vector<std::shared_ptr<BaseNameIndex>>& kept = indexes->kept;
  std::erase_if(kept, [renames](const auto& index) { return index->renames != renames; });
  const auto to_front = [&kept](std::size_t i) {
    std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i),
                kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return kept.front();
  };
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (kept[i]->covered >= covered && kept[i]->row.starts_with(fields, covered))
      return to_front(i);
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (fields.starts_with(kept[i]->row, kept[i]->covered)) {
      index_names(*kept[i], fields, covered);
      return to_front(i);
    }
  auto index = std::make_shared<BaseNameIndex>();
  index->context = context;
  index->renames = renames;
  index_names(*index, fields, covered);
  constexpr std::size_t kKept = 4;
  kept.insert(kept.begin(), std::move(index));
  if (kept.size() > kKept)
    kept.resize(kKept);
  return kept.front();
}

// The positions, in order, of the named fields of `fields` whose upper-cased name is `upper`.
std::vector<std::size_t> named_positions(const datamodel::RowFields& fields,
                                         std::string_view upper) {
  std::vector<std::size_t> out;
  const std::shared_ptr<const BaseNameIndex> index = base_name_index(fields);
  const std::size_t covered = std::min(index->covered, fields.indexed_size());
  if (auto it = index->named.find(std::string(upper)); it != index->named.end())
    for (const std::size_t at : it->second)
      if (at < covered)
        out.push_back(at);
  // The fields past the shared runs are few: they are read.
  for (std::size_t i = covered; i < fields.size(); ++i)
    if (const datamodel::FieldName& name = fields[i].name;
        !name.empty() && datamodel::upper_name_is(name, upper))
      out.push_back(i);
  return out;
}

} // namespace

ExtendBaseFields::ExtendBaseFields(TypePtr row, datamodel::OrderedMap<std::string> field_to_feature)
    : row_(std::move(row)), fields_(row_ ? &row_->get_row_inner_type() : nullptr),
      field_to_feature_(std::move(field_to_feature)) {}

std::string ExtendBaseFields::field(std::size_t i) const {
  const datamodel::RowField& f = (*fields_)[i];
  return f.name.empty()
             ? datamodel::create_field_name(std::nullopt, static_cast<std::int64_t>(i + 1))
             : f.name.str();
}

std::string ExtendBaseFields::upper_name(std::size_t i) const {
  return value::str_upper(field(i));
}

std::string ExtendBaseFields::feature(std::size_t i) const {
  std::string upper = upper_name(i);
  const std::string* bound = field_to_feature_.find(upper);
  return bound ? *bound : std::move(upper);
}

std::vector<std::string> ExtendBaseFields::fields() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i)
    out.push_back(field(i));
  return out;
}

std::vector<std::string> ExtendBaseFields::features() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i)
    out.push_back(feature(i));
  return out;
}

std::vector<std::size_t> ExtendBaseFields::named_upper(std::string_view upper) const {
  std::vector<std::size_t> out;
  if (!fields_)
    return out;
  const datamodel::RowFields& fields = *fields_;
  // An unnamed field is known by the name its position gives it, `field_<position>`.
  std::optional<std::size_t> unnamed;
  constexpr std::string_view kUnnamed = "FIELD_";
  if (upper.starts_with(kUnnamed) && upper.size() > kUnnamed.size() &&
      upper.size() <= kUnnamed.size() + 18 && upper[kUnnamed.size()] != '0' &&
      std::all_of(upper.begin() + static_cast<std::ptrdiff_t>(kUnnamed.size()), upper.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    const std::size_t position = std::stoull(std::string(upper.substr(kUnnamed.size())));
    if (position >= 1 && position <= fields.size() && fields[position - 1].name.empty())
      unnamed = position - 1;
  }
  out = named_positions(fields, upper);
  if (unnamed)
    out.insert(std::lower_bound(out.begin(), out.end(), *unnamed), *unnamed);
  return out;
}

std::vector<std::size_t>
ExtendBaseFields::positions_held_by(const datamodel::LocalFeatures& catalogue) const {
  std::vector<std::size_t> out;
  // A feature a VIA field is bound to is that field's value: an unbound field of the feature's
  // name would give the inner query a second column of that name, which some engines refuse as
  // ambiguous and others read in place of the bound one.
  const auto bound_elsewhere = [this](std::string_view name) {
    for (const auto& [upper, bound] : field_to_feature_)
      if (bound == name && !named_upper(upper).empty())
        return true;
    return false;
  };
  // A catalogue larger than a few names is read field by field.
  constexpr std::size_t kFew = 16;
  if (catalogue.features.size() + field_to_feature_.size() > kFew) {
    for (std::size_t i = 0; i < size(); ++i) {
      const std::string name = feature(i);
      if (catalogue.contains(name) &&
          (field_to_feature_.contains(upper_name(i)) || !bound_elsewhere(name)))
        out.push_back(i);
    }
    return out;
  }
  // Each field stands for one feature: the positions of distinct features never meet.
  for (const auto& [name, held] : catalogue.features) {
    for (const auto& [upper, bound] : field_to_feature_)
      if (bound == name)
        for (const std::size_t i : named_upper(upper))
          out.push_back(i);
    if (!field_to_feature_.contains(name) && !bound_elsewhere(name))
      for (const std::size_t i : named_upper(name))
        out.push_back(i);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool ExtendBaseFields::stands_for(std::string_view feature) const {
  for (const auto& [upper, bound] : field_to_feature_)
    if (bound == feature && !named_upper(upper).empty())
      return true;
  return !field_to_feature_.contains(feature) && !named_upper(feature).empty();
}

bool ExtendBaseFields::stands_for_ignoring_case(std::string_view name) const {
  const std::string upper = value::str_upper(name);
  // A name beyond ASCII is compared with each field's feature as it is upper-cased.
  if (!is_ascii_text(upper)) {
    for (std::size_t i = 0; i < size(); ++i)
      if (value::str_upper(feature(i)) == upper)
        return true;
    return false;
  }
  for (const auto& [field_upper, bound] : field_to_feature_)
    if (value::str_upper(bound) == upper && !named_upper(field_upper).empty())
      return true;
  // An unbound field's feature is its upper-cased name, which upper-casing again keeps.
  return !field_to_feature_.contains(upper) && !named_upper(upper).empty();
}

bool reads_extend_lookup(const std::string& name, LocalFeatures& lf) {
  if (registry::get_feature_function(name, lf).value_or("") != "EXTRACT")
    return false;
  const ExprPtr base = registry::get_feature(name, lf)->param("base");
  const std::optional<datamodel::FeatureName> lookup =
      base && base->is_identifier() ? base->get_value_identifier() : std::nullopt;
  return lookup && lf.contains(*lookup) &&
         registry::get_feature_function(*lookup, lf).value_or("") == "EXTEND";
}

// --- Bodies --------------------------------------------------------------------------------------

std::string extend_overwrite_query(const ExtendStageRecord& r, bool base_already_reported,
                                   LanguageEnum language, const ExtendPlaceholder& ph,
                                   std::int64_t layer) {
  const Sql sql(language);
  const std::string previous = ph(layer - 1, std::nullopt);
  std::vector<std::string> carried_items;
  std::vector<std::string> carried_outer;
  for (const auto& name : r.features_non_affected) {
    const std::string outer = outer_name(r, name);
    carried_items.push_back(outer == name ? sql.wi(name) : sql.wi(name) + " AS " + sql.wi(outer));
    carried_outer.push_back(sql.wi(outer));
  }
  std::string select;
  auto add = [&select](const std::string& item) {
    select += (select.empty() ? "\n\t" : ",\n\t") + item;
  };
  // The base row whole, then the fields the added features read.
  auto add_base = [&](const std::string& row) {
    add(row + " AS " + r.base_row_col);
    for (const std::size_t i : r.base_fields_read)
      add((r.base_is_chain_row ? extend_detail::chain_value(sql, row, r.external_base.size(), i)
                               : sql.field(row, r.external_base.field(i))) +
          " AS " + sql.wi(r.external_base.feature(i)));
  };
  if (r.unique_id_col.empty() || r.features_internal.empty()) {
    for (const auto& item : carried_items)
      add(item);
    add_base(sql.wi(r.base));
    return "SELECT" + select + "\nFROM " + previous;
  }
  std::string numbered = "ROW_NUMBER() OVER () AS " + r.unique_id_col;
  for (const auto& item : carried_items)
    numbered += ",\n\t" + item;
  if (!base_already_reported)
    numbered += ",\n\t" + sql.wi(r.base);
  add(r.unique_id_col);
  add("ordinality_num AS " + r.ordinality_col);
  for (const auto& item : carried_outer)
    add(item);
  add_base(sql.element(sql.wi(r.base), "ordinality_num"));
  return "WITH base2 AS (\nSELECT\n\t" + numbered + "\nFROM " + previous + "\n)\nSELECT" + select +
         "\nFROM base2\n" + sql.positions(sql.wi(r.base), 0);
}

ExtendBodies extend_stage_bodies(ExtendForm form, const ExtendSqlgArgs& a, LocalFeatures& lf,
                                 LanguageEnum language, const ExtendPlaceholder& ph,
                                 std::int64_t layer) {
  const Sql sql(language);
  const ExtendStageRecord& r = a.external_params;
  const TypePtr type = registry::held_feature_type(a.feature_final, lf);
  // The type's text and field names are written only where a value is cast or a row named: a
  // step of an EXTEND chain whose row is already typed needs neither, and its row grows a field
  // a step.
  std::optional<std::string> type_text;
  const auto type_sql = [&]() -> const std::string& {
    if (!type_text)
      type_text = type->serialize(language);
    return *type_text;
  };
  std::optional<std::vector<std::string>> output_names;
  const auto field_names = [&]() -> const std::vector<std::string>& {
    if (!output_names)
      output_names = output_field_names(type);
    return *output_names;
  };
  const std::string feat = sql.wi(a.feature_final);
  const std::string previous = ph(layer - 1, std::nullopt);
  const std::vector<std::string> previous_deps =
      layer > 0 ? std::vector<std::string>{previous} : std::vector<std::string>{};
  ExtendBodies out;

  if (form == ExtendForm::ROW || form == ExtendForm::ARRAY_OF_ROWS) {
    const std::string sub = ph(layer, "base_other_key");
    out.sub_ctes.push_back({"base_other_key", indent(a.inner_sql, 4), previous_deps, true});
    std::string select;
    const bool array = form == ExtendForm::ARRAY_OF_ROWS;
    if (array)
      select = r.unique_id_col + ",";
    for (const auto& name : r.features_non_affected)
      select +=
          "\n\t" +
          (array ? "ANY_VALUE(" + sql.wi(outer_name(r, name)) + ")" : sql.wi(outer_name(r, name))) +
          " AS " + sql.wi(name) + ", ";
    // The values the chain's next step reads, its own after the base's, without a row type.
    const auto chain_row = [&] {
      const std::string base = sql.wi(r.base_row_col);
      const std::size_t base_count = r.external_base.size();
      extend_detail::ChainTrees trees;
      if (r.base_is_chain_row)
        trees = extend_detail::ChainTrees::read(sql, base, base_count);
      else
        for (std::size_t i = 0; i < base_count; ++i)
          trees.push(sql, sql.field(base, r.external_base.field(i)));
      for (const auto& name : r.features_external_added)
        trees.push(sql, sql.wi(name));
      return sql.unless_null(base, trees.write(sql));
    };
    if (array && r.writes_chain_row) {
      // Only the next step reads the array, and it reads a NULL array as an empty one: the rows
      // are gathered as they are.
      select += "\n" + sql.gathered(chain_row(), r.ordinality_col, true) + " AS " + feat;
    } else if (array) {
      const ExtendedRow row = extended_row(sql, r, type->get_array_inner_type(), true);
      const std::string gathered =
          sql.gathered(sql.unless_null(sql.wi(r.base_row_col), row.sql), r.ordinality_col, true);
      // Typed rows gather into an array of the feature's type: neither it nor the empty array
      // of a row without elements is cast, which would write the whole row type twice a step.
      select += row.typed ? "\nCOALESCE(" + gathered + ", []) AS " + feat
                          : "\nCOALESCE(CAST(" + gathered + " AS " + type_sql() + "), " +
                                sql.empty_array(type_sql()) + ") AS " + feat;
    } else if (r.writes_chain_row) {
      select += "\n" + chain_row() + " AS " + feat;
    } else {
      const ExtendedRow row = extended_row(sql, r, type, true);
      select +=
          "\n" +
          sql.unless_null(sql.wi(r.base_row_col),
                          row.typed ? row.sql : "CAST(" + row.sql + " AS " + type_sql() + ")") +
          " AS " + feat;
    }
    out.main_body = "SELECT " + select + "\nFROM " + sub;
    if (array)
      out.main_body += "\nGROUP BY " + r.unique_id_col;
    out.main_depends_on = {sub};
    return out;
  }

  const std::string aggregation = ph(layer, "base_aggregation");
  const std::string framed = "/* QUELM START (" + sql_comment_text(a.feature_final) + ") */ " +
                             a.inner_sql + " /* QUELM END (" + sql_comment_text(a.feature_final) +
                             ") */";
  std::vector<std::string> on;
  // Where the aggregation holds a row per row of a binding rather than per key, each key's rows
  // are counted beside them: a base row matching more than one stops the query instead of being
  // repeated.
  std::string joined = aggregation;
  const auto added_value = [&](const std::string& name) {
    const std::string value = "base_aggregation." + sql.wi(name);
    return a.key_rows_checked
               ? value_of_one_key_row(language, "base_aggregation." + sql.wi("__tv_key_rows"),
                                      value, a.key_rows_message)
               : value;
  };
  if (a.key_rows_checked) {
    std::vector<std::string> keys;
    for (const auto& [field, feature] : a.binding_field_to_feature)
      keys.push_back(sql.wi(feature));
    joined = counted_key_rows(aggregation, keys, sql.wi("__tv_key_rows"));
  }
  if (form == ExtendForm::ROW_WITH_AGGREGATION) {
    std::vector<std::string> values;
    for (const auto& field : r.external_base.fields())
      values.push_back(sql.field("previous_layer." + sql.wi(a.base_feature_name), field));
    for (const auto& name : r.features_external_added)
      values.push_back(added_value(name));
    std::string select;
    for (const auto& name : r.features_non_affected)
      select += "\n\tprevious_layer." + sql.wi(name) + " AS " + sql.wi(name) + ", ";
    select += "\n" +
              sql.unless_null("previous_layer." + sql.wi(a.base_feature_name),
                              "CAST(" + sql.named_row(values, field_names()) + " AS " + type_sql() +
                                  ")") +
              " AS " + feat;
    for (const auto& [field, feature] : a.binding_field_to_feature)
      on.push_back(sql.field("previous_layer." + sql.wi(a.base_feature_name), field) +
                   " = base_aggregation." + sql.wi(feature));
    std::string condition;
    for (std::size_t i = 0; i < on.size(); ++i)
      condition += (i ? " AND " : "") + on[i];
    out.sub_ctes.push_back({"base_aggregation", indent(framed, 4), {}, true});
    out.main_body = "SELECT " + select + "\nFROM " + previous + " AS previous_layer\nLEFT JOIN " +
                    joined + " AS base_aggregation\nON " + condition;
    out.main_depends_on = previous_deps;
    out.main_depends_on.push_back(aggregation);
    return out;
  }

  // ARRAY of ROW with aggregation: number the rows, look every element up, gather them back. The
  // numbered rows are read once, in the one query that unnests and regroups them: an engine may
  // compute a CTE again for each reference, and ROW_NUMBER() OVER () need not number the rows the
  // same way twice. Position 0 keeps a row whose array is empty or NULL.
  std::string numbered = "SELECT\nROW_NUMBER() OVER () AS " + r.unique_id_col;
  bool base_carried = false;
  for (const auto& name : r.features_non_affected) {
    numbered += ",\n\t" + sql.wi(name);
    base_carried = base_carried || name == a.base_feature_name;
  }
  if (!base_carried)
    numbered += ",\n\t" + sql.wi(a.base_feature_name);
  numbered += "\nFROM " + previous;

  const std::string element = "u.extend_element";
  std::vector<std::string> values;
  for (const auto& field : r.external_base.fields())
    values.push_back(sql.field(element, field));
  for (const auto& name : r.features_external_added)
    values.push_back(added_value(name));
  for (const auto& [field, feature] : a.binding_field_to_feature)
    on.push_back(sql.field(element, field) + " = base_aggregation." + sql.wi(feature));
  std::string condition;
  for (std::size_t i = 0; i < on.size(); ++i)
    condition += (i ? " AND " : "") + on[i];
  std::string elements = "SELECT numbered." + r.unique_id_col + " AS " + r.unique_id_col +
                         ", ordinality_num AS " + r.ordinality_col + ", " +
                         sql.element("numbered." + sql.wi(a.base_feature_name), "ordinality_num") +
                         " AS extend_element";
  for (const auto& name : r.features_non_affected)
    elements += ",\n\tnumbered." + sql.wi(name) + " AS " + sql.wi(name);
  elements += "\nFROM (\n" + indent(numbered, 4) + "\n) AS numbered\n" +
              sql.positions("numbered." + sql.wi(a.base_feature_name), 0);
  std::string main = "SELECT u." + r.unique_id_col + " AS " + r.unique_id_col + ",";
  for (const auto& name : r.features_non_affected)
    main += "\n\tANY_VALUE(u." + sql.wi(name) + ") AS " + sql.wi(name) + ", ";
  main += "\nCOALESCE(CAST(" +
          sql.gathered(sql.unless_null(element, sql.named_row(values, field_names())),
                       "u." + r.ordinality_col, true) +
          " AS " + type_sql() + "), " + sql.empty_array(type_sql()) + ") AS " + feat +
          "\nFROM (\n" + indent(elements, 4) + "\n) AS u\nLEFT JOIN " + joined +
          " AS base_aggregation\nON " + condition + "\nGROUP BY u." + r.unique_id_col;
  out.sub_ctes.push_back({"base_aggregation", indent(framed, 4), {}, true});
  out.main_body = main;
  out.main_depends_on = previous_deps;
  out.main_depends_on.push_back(aggregation);
  return out;
}

namespace {

// --- Pipeline records
// ------------------------------------------------------------------------------

Value binding_pairs_record(const std::vector<std::string>& fields,
                           const std::vector<std::string>& features, LocalFeatures& labels) {
  Value::List out;
  for (std::size_t i = 0; i < std::min(fields.size(), features.size()); ++i)
    out.push_back(
        Value::dict({{"field", Value(fields[i])}, {"feature", feature_ref(features[i], labels)}}));
  return Value::list(std::move(out));
}

void log_assembly_and_final(const std::string& feature_final, const std::string& mode,
                            const ExtendBodies& bodies, const ExtendPlaceholder& ph,
                            std::int64_t layer, const std::string& cte_prefix,
                            LocalFeatures& labels, const std::string& inner_sql,
                            const Value& join_on) {
  if (!f::collecting_records())
    return;
  Value::List assembly;
  Value::List final_list;
  for (const auto& sub : bodies.sub_ctes) {
    const std::string token = ph(layer, sub.sub_name);
    assembly.push_back(Value::dict({{"sub_name", Value(sub.sub_name)},
                                    {"sub_placeholder", Value(token)},
                                    {"sub_body", Value(sub.inner ? inner_sql : sub.body)},
                                    {"sub_body_cte_indent", Value(std::int64_t{1})}}));
    final_list.push_back(
        Value::dict({{"sub_name", Value(sub.sub_name)}, {"sub_placeholder", Value(token)}}));
  }
  const std::string main = ph(layer, std::nullopt);
  f::record_sql_generation("extend_assembly",
                           Value::dict({{"feature_name", Value(feature_final)},
                                        {"mode", Value(mode)},
                                        {"sub_ctes", Value::list(std::move(assembly))},
                                        {"main_placeholder", Value(main)},
                                        {"main_body", Value(bodies.main_body)},
                                        {"join_on", join_on},
                                        {"output_column", feature_ref(feature_final, labels)}}));
  f::record_sql_generation("extend_pipeline_final",
                           Value::dict({{"feature_name", Value(feature_final)},
                                        {"mode", Value(mode)},
                                        {"layer", Value(layer)},
                                        {"cte_prefix", Value(cte_prefix)},
                                        {"sub_ctes", Value::list(std::move(final_list))},
                                        {"main_placeholder", Value(main)}}));
}

} // namespace

std::string _extend_finish_stage(const Value& jinja_params, const std::string& feature_final,
                                 ExtendBodies bodies, shared::CteTypeEnum default_kind) {
  const Value layout = f::entry(jinja_params, "cte_layout");
  const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(jinja_params, "layer");
  const std::string path = f::query_path(jinja_params);
  const std::string sep = f::separator(layer, f::int_entry(jinja_params, "last_layer"));
  const Value cte_type = f::entry_or(jinja_params, "cte_type", shared::to_value(default_kind));
  const std::optional<std::string> name =
      f::feature_name_for_stage(jinja_params).value_or(feature_final);
  const bool root = f::flag_entry(jinja_params, "is_root_cte_layout");
  if (!root) {
    // A nested compilation's text names the CTEs by their inline names.
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& sub : bodies.sub_ctes)
      names.emplace_back(f::placeholder(layout, prefix, layer, sub.sub_name),
                         f::legacy_name(prefix, layer, sub.sub_name));
    if (layer > 0)
      names.emplace_back(f::placeholder(layout, prefix, layer - 1),
                         f::legacy_name(prefix, layer - 1));
    auto replace = [&names](std::string& body) {
      for (const auto& [from, to] : names)
        for (auto at = body.find(from); at != std::string::npos;
             at = body.find(from, at + to.size()))
          body.replace(at, from.size(), to);
    };
    for (auto& sub : bodies.sub_ctes)
      if (!sub.inner)
        replace(sub.body);
    replace(bodies.main_body);
  }
  for (const auto& sub : bodies.sub_ctes)
    f::register_cte(layout, {.placeholder = f::placeholder(layout, prefix, layer, sub.sub_name),
                             .body = sub.body,
                             .depends_on = sub.depends_on,
                             .cte_type = cte_type,
                             .feature_name = name,
                             .query_path = path});
  f::register_cte(layout, {.placeholder = f::placeholder(layout, prefix, layer),
                           .body = bodies.main_body,
                           .depends_on = bodies.main_depends_on,
                           .cte_type = cte_type,
                           .feature_name = name,
                           .query_path = path});
  if (root)
    return "";
  std::string out;
  for (const auto& sub : bodies.sub_ctes)
    out += f::cte_text(f::legacy_name(prefix, layer, sub.sub_name), sub.body) + ", \n";
  return out + f::cte_text(f::legacy_name(prefix, layer), bodies.main_body) + sep;
}

namespace {

// --- The stage
// ----------------------------------------------------------------------------------------

struct Stage {
  FeatureName feature_final;
  LocalFeaturesPtr lf;
  Value jinja_params;
  LanguageEnum language;
  ExtendStageRecord record;
  std::vector<std::pair<std::string, std::string>> binding_pairs;
  bool array = false;
};

LocalFeaturesPtr labels_of(const LocalFeaturesPtr& lf) {
  auto base = shared::get_local_features_base();
  return base ? (*base | *lf) : std::make_shared<LocalFeatures>(*lf);
}

FetchSqlQueryOutput nested_fetch(const Stage& s, const LocalFeaturesPtr& catalogue,
                                 const std::vector<std::string>& select,
                                 const std::string& reference) {
  datamodel::QueryAttributesFields fields;
  fields.select = Expression::IdentifierList(select);
  auto attributes = std::make_shared<datamodel::QueryAttributes>(fields);
  if (f::collecting_records())
    f::record_sql_generation("extend_fetch_sql_query_call",
                             fetch_sql_query_call_payload({.feature_name = s.feature_final,
                                                           .query_attributes = attributes,
                                                           .local_features_specific = catalogue,
                                                           .language = shared::to_value(s.language),
                                                           .reference = reference}));
  FetchSqlQueryOutput out = fetch_sql_query({.query_attributes = attributes,
                                             .local_features_specific = catalogue,
                                             .language = s.language,
                                             .reference = reference,
                                             .with_inputs_and_outputs = f::collecting_records()});
  if (f::collecting_records()) {
    auto pair = [](const NameAndType& p) {
      return Value::tuple({Value(p.first), Value(p.second)});
    };
    Value::List inputs;
    for (const auto& input : out.inputs) {
      if (const auto* single = std::get_if<NameAndType>(&input)) {
        inputs.push_back(pair(*single));
        continue;
      }
      Value::List group;
      for (const auto& p : std::get<std::vector<NameAndType>>(input))
        group.push_back(pair(p));
      inputs.push_back(Value::list(std::move(group)));
    }
    Value::List outputs;
    for (const auto& p : out.outputs)
      outputs.push_back(pair(p));
    f::record_sql_generation(
        "extend_fetch_sql_query_result",
        fetch_sql_query_result_payload({.feature_name = s.feature_final,
                                        .reference = reference,
                                        .query_sql = out.query,
                                        .outputs = Value::list(std::move(outputs)),
                                        .inputs = Value::list(std::move(inputs)),
                                        .label_local_features = catalogue,
                                        .terminal_cte = out.terminal_cte}));
  }
  return out;
}

// --- Chains (extend.h) ---------------------------------------------------------------------------

bool chain_back_end(LanguageEnum language) {
  return language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION;
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The row type of a row, or of the elements of an array of rows; null for any other type.
const datamodel::Type* row_of(const TypePtr& type) {
  if (type && type->is_row())
    return type.get();
  if (type && type->is_array_of_rows())
    return type->get_array_inner_type().get();
  return nullptr;
}

// A plain EXTEND of a ROW or of an ARRAY of ROWs: no ON form, nothing aggregated.
bool plain_row_extend(const FeatureName& name, LocalFeatures& lf) {
  const datamodel::FeaturePtr feature = registry::get_feature(name, lf);
  if (!feature || feature->function != std::optional<std::string>("EXTEND") ||
      extend_on_is_active(name, lf))
    return false;
  const ExprPtr base = feature->param("base");
  if (!base || !base->is_identifier())
    return false;
  const TypePtr base_type = registry::held_feature_type(value_text(base->get_value()), lf);
  return row_of(base_type) &&
         !extend_features_aggregate(inner_values(feature->param("features"), lf), lf);
}

// Whether the extraction `row` of the lookup is the lookup's row as it is: every field, in order,
// under its own name, of the lookup's type (the syntax-tree emitter then writes the lookup's
// column itself).
bool extracts_whole_row(const FeatureName& row, const TypePtr& lookup_type, LocalFeatures& lf,
                        LanguageEnum language) {
  const datamodel::FeaturePtr feature = registry::get_feature(row, lf);
  const TypePtr row_type = registry::held_feature_type(row, lf);
  // The syntax-tree emitter compares the types' DuckDB texts, the templates their texts in the
  // target language: both must hold for either emitter to write the lookup's column itself.
  // Equal types write equal texts: the texts are compared only when the types differ (a row a
  // field longer at each step of a chain is not written twice per step for nothing).
  if (!feature || !row_type ||
      (!datamodel::types_equal(row_type, lookup_type) &&
       (row_type->serialize(LanguageEnum::DUCKDB) != lookup_type->serialize(LanguageEnum::DUCKDB) ||
        row_type->serialize(language) != lookup_type->serialize(language))))
    return false;
  const ExprPtr fields = feature->param("fields");
  const ExprPtr positions = feature->param("positions");
  const ExprPtr as_fields = feature->param("as_fields");
  if (!fields || !fields->is_array())
    return false;
  // The lists are read where they are held, and a list that extends another is not written out:
  // a chain's are a field longer at each step.
  using functions::sql::conversion::ExtractionItems;
  // Lists written out are kept while their items are read.
  std::vector<datamodel::ExprList> written;
  const auto items = [&](const ExprPtr& e) {
    if (!e || !e->is_array())
      return ExtractionItems();
    if (const datamodel::ArrayExpr* list = e->as_array_constructor())
      return ExtractionItems(*list);
    const datamodel::ExprList& held = written.emplace_back(e->get_inner_exprs(&lf));
    return held ? ExtractionItems(*held) : ExtractionItems();
  };
  ExtractionItems field_items = items(fields);
  ExtractionItems position_items = items(positions);
  const bool as_are_fields = as_fields == fields;
  ExtractionItems as_items = as_are_fields ? ExtractionItems() : items(as_fields);
  return functions::sql::conversion::_extract_keeps_whole_row(lookup_type, std::move(field_items),
                                                              std::move(position_items),
                                                              std::move(as_items), as_are_fields);
}

namespace {

// What one state of a catalogue holds, worked out once: each step of a chain asks which features
// read its lookup and its row, and which extract its lookup, and a walk of the whole catalogue per
// step made a chain's compilation grow with the square of its length. An index is kept for the
// catalogues last asked about, each while its counts of edits, its keys and its held features stay
// as they were.
struct CatalogueIndex {
  std::uint64_t context = 0;
  const LocalFeatures* catalogue = nullptr;
  LocalFeatures::EditStamp stamp;
  std::size_t additional_dependencies = 0;
  // Held so that no feature can come back at an old address while the index is kept.
  std::vector<datamodel::FeaturePtr> held;
};

// Who reads whom.
struct ReaderIndex : CatalogueIndex {
  std::unordered_map<FeatureName, std::vector<FeatureName>> readers;
  // Features whose dependencies could not be worked out: they may read anything.
  std::vector<FeatureName> unknown;
};

// The EXTRACT features of each base they name, in the catalogue's order.
struct ExtractionIndex : CatalogueIndex {
  std::unordered_map<FeatureName, std::vector<FeatureName>> by_base;
};

bool index_holds(const CatalogueIndex& index, const LocalFeatures& lf) {
  if (index.context != shared::RequestContext::current().identity() || index.catalogue != &lf ||
      !(index.stamp == lf.edit_stamp()) ||
      index.additional_dependencies != lf.additional_dependencies.size() ||
      index.held.size() != lf.features.size())
    return false;
  std::size_t i = 0;
  for (const auto& [name, feature] : lf.features)
    if (index.held[i++] != feature)
      return false;
  return true;
}

// The indexes of one kind of this request: a context copied for another request starts from the
// copy's list, which the identity check makes it replace, never change.
template <class Index> struct KeptIndexes {
  std::uint64_t context = 0;
  std::vector<std::shared_ptr<Index>> kept;
};

// The kept index of `lf`, or the one `fill` makes (given the index with its held features, before
// its key is taken) when none holds.
template <class Index, class Fill>
std::shared_ptr<const Index>
kept_index(const shared::ContextVar<std::shared_ptr<KeptIndexes<Index>>>& cv, LocalFeatures& lf,
           const Fill& fill) {
  std::shared_ptr<KeptIndexes<Index>> indexes = cv.get();
  if (!indexes || indexes->context != shared::RequestContext::current().identity()) {
    indexes = std::make_shared<KeptIndexes<Index>>();
    indexes->context = shared::RequestContext::current().identity();
    cv.assign(indexes);
  }
  std::vector<std::shared_ptr<Index>>& kept = indexes->kept;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (index_holds(*kept[i], lf)) {
      std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i),
                  kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return kept.front();
    }
  auto index = std::make_shared<Index>();
  for (const auto& [name, feature] : lf.iter_all())
    index->held.push_back(feature);
  fill(*index);
  // Taken after the walk: working out dependencies may count edits of its own.
  index->context = shared::RequestContext::current().identity();
  index->catalogue = &lf;
  index->stamp = lf.edit_stamp();
  index->additional_dependencies = lf.additional_dependencies.size();
  constexpr std::size_t kKept = 4;
  kept.insert(kept.begin(), std::move(index));
  if (kept.size() > kKept)
    kept.resize(kKept);
  return kept.front();
}

const shared::ContextVar<std::shared_ptr<KeptIndexes<ReaderIndex>>> cv_extend_reader_indexes{
    "cv_extend_reader_indexes", nullptr};
const shared::ContextVar<std::shared_ptr<KeptIndexes<ExtractionIndex>>>
    cv_extend_extraction_indexes{"cv_extend_extraction_indexes", nullptr};

std::shared_ptr<const ReaderIndex> reader_index(LocalFeatures& lf) {
  return kept_index(cv_extend_reader_indexes, lf, [&lf](ReaderIndex& index) {
    for (const auto& [name, feature] : lf.iter_all()) {
      if (!feature)
        continue;
      try {
        for (const FeatureName& dep : compute_direct_dependencies(name, lf)) {
          std::vector<FeatureName>& readers = index.readers[dep];
          if (!holds(readers, name))
            readers.push_back(name);
        }
      } catch (const shared::ApplicationException&) {
        index.unknown.push_back(name);
      }
    }
  });
}

// The EXTRACT features whose base is `base`, as `_extend_consumer_feature_names` finds them.
std::vector<FeatureName> extractions_of(const FeatureName& base, LocalFeatures& lf) {
  const std::shared_ptr<const ExtractionIndex> index =
      kept_index(cv_extend_extraction_indexes, lf, [&lf](ExtractionIndex& index) {
        for (const auto& [name, feature] : lf.iter_all())
          if (std::optional<FeatureName> base = _extract_base_of(feature))
            index.by_base[*std::move(base)].push_back(name);
      });
  auto it = index->by_base.find(base);
  return it == index->by_base.end() ? std::vector<FeatureName>{} : it->second;
}

} // namespace

// An EXTEND ... ON of a ROW, or of an ARRAY of ROWs, whose texts read the base row through its
// fields alone: the step of a chain that binds, in its inner query, a row of those fields built
// from its base's chain row.
bool on_row_chain_step(const FeatureName& name, LocalFeatures& lf) {
  const datamodel::FeaturePtr feature = registry::get_feature(name, lf);
  if (!feature || feature->function != std::optional<std::string>("EXTEND") ||
      !extend_on_is_active(name, lf))
    return false;
  const ExprPtr base = feature->param("base");
  if (!base || !base->is_identifier())
    return false;
  const TypePtr base_type = registry::held_feature_type(value_text(base->get_value()), lf);
  return base_type && (base_type->is_row() || base_type->is_array_of_rows()) &&
         extend_on_base_fields_read(name, lf).has_value();
}

// The number of fields a chain step adds to its base's.
std::size_t added_field_count(const FeatureName& name, LocalFeatures& lf) {
  const datamodel::FeaturePtr feature = registry::get_feature(name, lf);
  return inner_values(feature->param(extend_on_is_active(name, lf) ? "as_fields" : "features"), lf)
      .size();
}

// Whether the EXTEND lookup writes its row as a chain row, worked out.
bool find_writes_chain_row(const FeatureName& lookup, LocalFeatures& lf, LanguageEnum language) {
  if (!(plain_row_extend(lookup, lf) || on_row_chain_step(lookup, lf)))
    return false;
  // The row is the base's fields and then the added ones, each once.
  const TypePtr type = registry::held_feature_type(lookup, lf);
  const TypePtr base_type = registry::held_feature_type(
      value_text(registry::get_feature(lookup, lf)->param("base")->get_value()), lf);
  if (!row_of(type) || !row_of(base_type) || type->is_row() != base_type->is_row() ||
      row_of(type)->get_row_inner_type().size() !=
          row_of(base_type)->get_row_inner_type().size() + added_field_count(lookup, lf))
    return false;
  const std::vector<FeatureName> extractions = extractions_of(lookup, lf);
  if (extractions.size() != 1)
    return false;
  const FeatureName& row = extractions.front();
  if (holds(lf.final_nodes, row) || !extracts_whole_row(row, type, lf, language))
    return false;
  // Held here: what the loop below asks may compile another catalogue, whose index can push this
  // one out of the request's list.
  const std::shared_ptr<const ReaderIndex> held_index = reader_index(lf);
  const ReaderIndex& index = *held_index;
  // What it reads is not known: it may read the row.
  for (const FeatureName& name : index.unknown)
    if (name != row && name != lookup)
      return false;
  const auto readers_of = [&index](const FeatureName& name) -> const std::vector<FeatureName>* {
    auto it = index.readers.find(name);
    return it == index.readers.end() ? nullptr : &it->second;
  };
  if (const auto* readers = readers_of(lookup))
    for (const FeatureName& name : *readers)
      if (name != row && name != lookup)
        return false;
  bool read = false;
  if (const auto* readers = readers_of(row))
    for (const FeatureName& name : *readers) {
      if (name == row || name == lookup)
        continue;
      // A next step of the chain reads the row as its base and nowhere else (an ON form's texts
      // read it as BASE, never by its name).
      const datamodel::FeaturePtr feature = registry::get_feature(name, lf);
      const ExprPtr base = feature ? feature->param("base") : nullptr;
      if (!(plain_row_extend(name, lf) || on_row_chain_step(name, lf)) || !base ||
          value_text(base->get_value()) != row ||
          holds(inner_values(feature->param("features"), lf), row) ||
          holds(inner_values(feature->param("binding_features"), lf), row))
        return false;
      read = true;
    }
  return read;
}

// The answers of one state of a catalogue: a step asks of its own lookup, and the next step asks
// again of it as its base's lookup, each time comparing the whole row, a field longer at each
// step, with its extraction's lists. The query's final features are no part of the stamp: they
// are kept and compared.
struct ChainRowAnswers : CatalogueIndex {
  std::vector<FeatureName> final_nodes;
  mutable std::unordered_map<FeatureName, bool> trino, datafusion;
};

const shared::ContextVar<std::shared_ptr<KeptIndexes<ChainRowAnswers>>> cv_extend_chain_rows{
    "cv_extend_chain_rows", nullptr};

std::shared_ptr<const ChainRowAnswers> chain_row_answers(LocalFeatures& lf) {
  std::shared_ptr<const ChainRowAnswers> answers = kept_index(
      cv_extend_chain_rows, lf, [&lf](ChainRowAnswers& a) { a.final_nodes = lf.final_nodes; });
  if (answers->final_nodes == lf.final_nodes)
    return answers;
  auto fresh = std::make_shared<ChainRowAnswers>(*answers);
  fresh->final_nodes = lf.final_nodes;
  fresh->trino.clear();
  fresh->datafusion.clear();
  cv_extend_chain_rows.get()->kept.front() = fresh;
  return fresh;
}

// Whether the EXTEND lookup writes its row as a chain row.
bool writes_chain_row(const FeatureName& lookup, LocalFeatures& lf, LanguageEnum language) {
  if (!chain_back_end(language))
    return false;
  const auto in = [language](const ChainRowAnswers& a) -> std::unordered_map<FeatureName, bool>& {
    return language == LanguageEnum::TRINO ? a.trino : a.datafusion;
  };
  if (const std::shared_ptr<const ChainRowAnswers> answers = chain_row_answers(lf)) {
    const auto& known = in(*answers);
    if (auto it = known.find(lookup); it != known.end())
      return it->second;
  }
  const bool answer = find_writes_chain_row(lookup, lf, language);
  // Kept for the catalogue as it is now: working the answer out may have counted edits.
  in(*chain_row_answers(lf)).emplace(lookup, answer);
  return answer;
}

// Whether the stage's base is the chain row of the EXTEND before it.
bool base_is_chain_row(const FeatureName& base, LocalFeatures& lf, LanguageEnum language) {
  if (!chain_back_end(language) || !reads_extend_lookup(base, lf))
    return false;
  const ExprPtr lookup = registry::get_feature(base, lf)->param("base");
  return writes_chain_row(value_text(lookup->get_value()), lf, language);
}

} // namespace

bool extend_base_is_chain_row(const FeatureName& base, LocalFeatures& lf, LanguageEnum language) {
  return base_is_chain_row(base, lf, language);
}

bool extend_writes_chain_row(const FeatureName& lookup, LocalFeatures& lf, LanguageEnum language) {
  return writes_chain_row(lookup, lf, language);
}

namespace {

datamodel::FeaturePtr input_stub(const std::string& name, TypePtr type) {
  datamodel::Params params;
  params.set("type", Expression::LiteralType(std::move(type)));
  return datamodel::create_feature_or_raise({.name = name, .function = "INPUT", .params = params});
}

std::string emit(const Stage& s, ExtendForm form, const ExtendSqlgArgs& args) {
  const SqlgStageServices services = current_sqlg_stage_services();
  std::function<std::string(const ExtendSqlgArgs&)> fn;
  const char* name = "";
  switch (form) {
  case ExtendForm::ROW:
    fn = services.emit_extend_row_without_aggregation_sqlglot;
    name = "emit_extend_row_without_aggregation_sqlglot";
    break;
  case ExtendForm::ARRAY_OF_ROWS:
    fn = services.emit_extend_array_of_rows_without_aggregation_sqlglot;
    name = "emit_extend_array_of_rows_without_aggregation_sqlglot";
    break;
  case ExtendForm::ROW_WITH_AGGREGATION:
    fn = services.emit_extend_row_with_aggregation_sqlglot;
    name = "emit_extend_row_with_aggregation_sqlglot";
    break;
  case ExtendForm::ARRAY_OF_ROWS_WITH_AGGREGATION:
    fn = services.emit_extend_array_of_rows_with_aggregation_sqlglot;
    name = "emit_extend_array_of_rows_with_aggregation_sqlglot";
    break;
  }
  if (!fn)
    raise_sqlg_stage_not_available(name);
  return fn(args);
}

// The stage's record is handed on, not copied: it lists every field of the base row, a field
// longer at each step of a chain. The stage reads it through `args` from here on. So is the
// inner query's tree: it casts the base row to its type, a field longer at each step, and held
// by `args` alone the emitter takes it as it is rather than copying it.
std::string finish(Stage& s, ExtendForm form, FetchSqlQueryOutput&& fetched, LocalFeatures& labels,
                   bool key_rows_checked = false,
                   const std::optional<std::string>& key_rows_added = std::nullopt) {
  ExtendSqlgArgs args{.jinja_params = s.jinja_params,
                      .feature_final = s.feature_final,
                      .external_params = std::move(s.record),
                      .inner_sql = fetched.query,
                      .inner_tree = std::move(fetched.query_tree),
                      .base_feature_name = {},
                      .binding_field_to_feature = s.binding_pairs,
                      .key_rows_checked = key_rows_checked};
  const ExtendStageRecord& r = args.external_params;
  args.base_feature_name = r.base;
  if (key_rows_checked)
    args.key_rows_message = key_not_unique_message(s.feature_final, *s.lf, key_rows_added);
  if (f::has_sqlg_plan(s.jinja_params))
    return emit(s, form, args);
  const Value layout = f::entry(s.jinja_params, "cte_layout");
  const std::string prefix = f::text_entry(s.jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(s.jinja_params, "layer");
  const ExtendPlaceholder ph = [&](std::int64_t l, const std::optional<std::string>& sub) {
    return f::placeholder(layout, prefix, l, sub);
  };
  ExtendBodies bodies = extend_stage_bodies(form, args, *s.lf, s.language, ph, layer);
  Value join_on;
  if (form == ExtendForm::ROW_WITH_AGGREGATION) {
    std::string display;
    for (const auto& [field, feature] : s.binding_pairs)
      display += (display.empty() ? "" : " AND ") +
                 ("previous_layer." + r.base + "." + field + " = base_aggregation." + feature);
    join_on = Value::dict({{"display", Value(display)}});
  }
  log_assembly_and_final(s.feature_final, r.pipeline_mode, bodies, ph, layer, prefix, labels,
                         fetched.query, join_on);
  return _extend_finish_stage(s.jinja_params, s.feature_final, std::move(bodies),
                              s.array ? K::EXTEND_ARRAY_OF_ROWS : K::EXTEND_ROW);
}

// The catalogue the added features' bodies are read from: the request's, with the added features
// the stage's catalogue made after it was taken copied in (the row that a batch of RELATED_EXTEND
// features over persisted ones fetches is made in the fetch that loaded them). A persisted one is
// read from the registry instead, as it was stored.
LocalFeaturesPtr body_source(const Stage& s, const std::vector<std::string>& added) {
  LocalFeaturesPtr base = shared::get_local_features_base();
  if (!base || base->features.empty())
    return s.lf;
  LocalFeaturesPtr source = base;
  for (const auto& name : added)
    if (!source->contains(name) && s.lf->contains(name) && !registry::is_feature(name, *base)) {
      if (source == base)
        source = base->clone();
      source->set(name, s.lf->get(name));
    }
  return source;
}

std::string without_aggregation(Stage& s, const datamodel::RowFields& base_fields,
                                LocalFeatures& labels) {
  ExtendStageRecord& r = s.record;
  LocalFeatures& lf = *s.lf;
  const std::vector<std::string> pass_through = pass_through_features_excluding_added_overlap(
      r.features_non_affected, r.features_external_added);
  const std::unordered_set<std::string> added(r.features_external_added.begin(),
                                              r.features_external_added.end());
  std::vector<std::string> overlapping;
  for (const auto& name : r.features_non_affected)
    if (added.contains(name))
      overlapping.push_back(name);
  std::vector<std::string> carried_inner;
  for (const auto& name : r.features_non_affected)
    carried_inner.push_back(outer_name(r, name));
  const std::string* base_rename = r.outer_renames.find(r.base);
  const bool base_already_reported =
      std::find(r.features_non_affected.begin(), r.features_non_affected.end(), r.base) !=
          r.features_non_affected.end() &&
      (!base_rename || *base_rename == r.base);

  // The added features' bodies are sliced as if every base field were bound: a binder of a base
  // field's name stays out of the inner query whether or not the field is read.
  std::vector<std::string> slice_bound = r.features_internal;
  for (const auto& name : pass_through)
    slice_bound.push_back(outer_name(r, name));
  for (const auto& name : overlapping)
    slice_bound.push_back(r.outer_renames.at(name));
  // The base fields' features are asked about by name, not listed: the row is a field wider at
  // each step of a chain.
  LocalFeatures slices;
  const LocalFeaturesPtr source = body_source(s, r.features_external_added);
  for (const auto& name : r.features_external_added)
    slices.update(*get_local_features_dependencies_extend_within(
        name, *source, [&](const FeatureName& bound) {
          return std::find(slice_bound.begin(), slice_bound.end(), bound) != slice_bound.end() ||
                 r.external_base.stands_for(bound);
        }));

  // The base row travels whole; of its fields only those the bodies read (a VIA field's bound
  // feature, a field of a read feature's name) are unpacked and bound.
  r.base_row_col = "BASE_ROW_" + _extend_col_suffix(s.feature_final);
  std::vector<std::string> base_read;
  r.base_fields_read = r.external_base.positions_held_by(slices);
  for (const std::size_t i : r.base_fields_read)
    base_read.push_back(r.external_base.feature(i));
  const std::vector<std::string> base_row_col{r.base_row_col};

  const Value layout = f::entry(s.jinja_params, "cte_layout");
  const Value plan = f::entry_or(s.jinja_params, "sqlg_plan");
  const std::string prefix = f::text_entry(s.jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(s.jinja_params, "layer");
  // A nested compilation's text names the previous layer by its inline name, which its WITH list
  // defines; elsewhere the token, which the layout resolves when it assembles the query.
  const bool inline_names =
      !f::has_sqlg_plan(s.jinja_params) && !f::flag_entry(s.jinja_params, "is_root_cte_layout");
  r.base_is_chain_row = base_is_chain_row(r.base, lf, s.language);
  r.writes_chain_row = writes_chain_row(s.feature_final, lf, s.language);
  const std::string overwrite = extend_overwrite_query(
      r, base_already_reported, s.language,
      [&](std::int64_t l, const std::optional<std::string>& sub) {
        return inline_names ? f::legacy_name(prefix, l, sub)
                            : f::placeholder(layout, prefix, l, sub);
      },
      layer);

  // The columns of the overwrite query, bound to INPUT features of the inner catalogue.
  const std::vector<std::string> bound =
      concat({&r.features_internal, &carried_inner, &base_row_col, &base_read});
  auto inner = std::make_shared<LocalFeatures>();
  datamodel::Params overwrite_params;
  overwrite_params.set("query", Expression::Literal(Value(overwrite), shared::DataTypeEnum::QUERY));
  overwrite_params.set("features", Expression::IdentifierList(bound));
  overwrite_params.set("nested", Expression::Literal(Value(false), shared::DataTypeEnum::BOOLEAN));
  inner->set("SQL_OVERWRITE",
             datamodel::create_feature_or_raise(
                 {.name = "SQL_OVERWRITE", .function = "BIND_SQL", .params = overwrite_params}));
  // A carried column that holds another chain's row (its lookup's, or a feature's that reads it)
  // is no value of its declared type yet, its fields sitting in the chain's trees: typed, it would
  // be cast to a row of other fields, which the back end refuses or fills by position, so it is
  // carried as it is for its own next step.
  const auto carried_stub = [&](const std::string& column, const std::string& name) {
    datamodel::FeaturePtr stub =
        input_stub(column, carried_value_type(registry::held_feature_type(name, lf)));
    if (writes_chain_row(name, lf, s.language) || base_is_chain_row(name, lf, s.language))
      stub->meta.setitem(Value("typed_value"), Value(true));
    return stub;
  };
  for (const auto& name : pass_through)
    inner->set(outer_name(r, name), carried_stub(outer_name(r, name), name));
  for (const auto& name : overlapping)
    inner->set(r.outer_renames.at(name), carried_stub(r.outer_renames.at(name), name));
  for (const auto& name : r.features_internal)
    inner->set(name, input_stub(name, std::make_shared<datamodel::ScalarType>("BIGINT")));
  TypePtr base_row_type = registry::held_feature_type(r.base, lf);
  if (base_row_type && base_row_type->is_array_of_rows())
    base_row_type = base_row_type->get_array_inner_type();
  const TypePtr carried_row_type = carried_value_type(base_row_type);
  datamodel::FeaturePtr base_row_stub = input_stub(r.base_row_col, carried_row_type);
  // The row is typed as it is given: typing the stub would write the whole row's text for its
  // signature, a field longer at each step of a chain, once per pass of the nested compilation.
  // Kept records show the stub typed by the inner compilation's first round, as it always was.
  if (!f::collecting_records() && carried_row_type && !carried_row_type->is_unknown())
    base_row_stub->feature_type = carried_row_type;
  // On every back end the row of an earlier EXTEND, and each element of its array of rows,
  // already has its declared type (on DuckDB and BigQuery its added values are cast and its own
  // base row is typed in turn; on the others the row is built again and cast whole), so a chain's
  // next step binds it without a cast that would write the whole row type again at every step.
  if (shared::language_to_backend(s.language) && reads_extend_lookup(r.base, lf))
    base_row_stub->meta.setitem(Value("typed_value"), Value(true));
  inner->set(r.base_row_col, base_row_stub);
  for (const std::size_t i : r.base_fields_read) {
    const std::string name = r.external_base.feature(i);
    inner->set(name, input_stub(name, base_fields[i].field_type));
  }

  r.final_nodes = f::unique_names(concat({&r.features_internal, &carried_inner, &base_row_col,
                                          &base_read, &r.features_external_added}));
  std::vector<std::string> to_bind = r.features_internal;
  for (const auto& name : pass_through)
    to_bind.push_back(outer_name(r, name));
  for (const auto& name : overlapping)
    to_bind.push_back(r.outer_renames.at(name));
  to_bind.push_back(r.base_row_col);
  to_bind.insert(to_bind.end(), base_read.begin(), base_read.end());

  // The slices hold the catalogue's own definitions, which the nested compilation must not
  // change: they are copied. The stubs are this stage's own and typed by values that are never
  // changed in place: a copy of them would copy the carried row, a field longer each step of a
  // chain.
  LocalFeaturesPtr merged = LocalFeatures(slices.features).clone();
  merged->update(inner->features);
  merged->language = inner->language ? inner->language : slices.language;
  merged->emitter = inner->emitter ? inner->emitter : slices.emitter;
  merged->load_unnamed_features("extend_inner_without_aggregation");
  merged->set_compilation_target(s.language, lf.get_emitter());

  if (f::collecting_records()) {
    Value context = Value::dict(
        {{"feature_name", Value(s.feature_final)},
         {"mode", Value(r.pipeline_mode)},
         {"features_to_bind", feature_refs(to_bind, *merged)},
         {"final_nodes", feature_refs(r.final_nodes, *merged)},
         {"supplement_steps",
          f::text_list({"sql_overwrite_from_features_overwrite_template",
                        "input_stubs_for_features_non_affected",
                        "input_stubs_for_features_internal", "input_stubs_for_base_fields",
                        "merge_dependencies_for_features_external_added",
                        "load_unnamed_features"})}});
    const Value lists =
        inner_scope_feature_lists(*merged, slices.sorted_names(), inner->sorted_names());
    for (const auto& [k, v] : lists.as_dict().entries())
      context.as_dict().set(k, v);
    context.as_dict().set(Value("overwrite_query"), Value(overwrite));
    f::record_sql_generation("extend_inner_context", context);
  }
  (void)plan;
  return finish(s, s.array ? ExtendForm::ARRAY_OF_ROWS : ExtendForm::ROW,
                nested_fetch(s, merged, r.final_nodes, "extend_without_aggregation"), labels);
}

std::string with_aggregation(Stage& s, LocalFeatures& labels) {
  ExtendStageRecord& r = s.record;
  LocalFeatures& lf = *s.lf;
  const std::vector<std::string> base_features = r.external_base.features();
  r.final_nodes =
      f::unique_names(concat({&r.features_internal, &base_features, &r.features_external_added}));
  const LocalFeaturesPtr source_ptr = body_source(s, r.features_external_added);
  LocalFeatures& source = *source_ptr;
  if (!source.get_language())
    source.set_compilation_target(s.language, lf.get_emitter());
  // The aggregation is computed over the added features' own bindings, apart from the base's
  // rows: it selects the bound features (the join keys) beside the added ones.
  LocalFeaturesPtr standalone = build_standalone_inner_features_for_aggregation(
      r.features_external_added, source, {}, "extend_inner_aggregation_standalone");
  standalone->set_compilation_target(s.language, lf.get_emitter());
  std::vector<std::string> keys;
  for (const auto& [field, feature] : s.binding_pairs)
    keys.push_back(feature);
  const std::vector<std::string> select =
      f::unique_names(concat({&keys, &r.features_external_added}));
  if (f::collecting_records()) {
    Value context = Value::dict(
        {{"feature_name", Value(s.feature_final)},
         {"mode",
          Value(s.array ? "EXTEND_ARRAY_OF_ROWS_WITH_AGGREGATION" : "EXTEND_ROW_WITH_AGGREGATION")},
         {"features_to_bind", feature_refs(r.features_internal, *standalone)},
         {"final_nodes", feature_refs(r.final_nodes, *standalone)},
         {"supplement_steps", f::text_list({"merge_dependencies_for_features_external_added",
                                            "input_stubs_for_features_internal",
                                            "extend_aggregate_group_by_with_features_internal",
                                            "load_unnamed_features"})}});
    // The inner scope's counts and key lists sit beside the fixed fields, where the pipeline
    // summary reads them.
    const Value lists = inner_scope_feature_lists(*standalone, standalone->sorted_names());
    for (const auto& [k, v] : lists.as_dict().entries())
      context.as_dict().set(k, v);
    f::record_sql_generation("extend_inner_context", context);
  }
  // An added value of each row of a key's binding (a RELATED result read through the key's
  // rows) is one per key only while the binding holds each key once.
  // The stop names the first added value that repeats a key's rows (of a row of several fetches
  // made one, the first of its values that does): the others cannot.
  std::optional<std::string> key_rows_added;
  for (const auto& name : r.features_external_added)
    for (const auto& [field, key] : s.binding_pairs)
      if (!key_rows_added && _added_value_reads_key_rows(name, key, source)) {
        key_rows_added = name;
        if (const datamodel::FeaturePtr added = source.get(name);
            added && added->function == "ROW_CONSTRUCTOR")
          for (const ExprPtr& e :
               *registry::get_feature_param(name, "expressions", source)->get_inner_exprs(&source))
            if (e && e->is_identifier() && key_rows_added == name &&
                _added_value_reads_key_rows(*e->get_value_identifier(), key, source))
              key_rows_added = *e->get_value_identifier();
      }
  return finish(
      s, s.array ? ExtendForm::ARRAY_OF_ROWS_WITH_AGGREGATION : ExtendForm::ROW_WITH_AGGREGATION,
      nested_fetch(s, standalone, select, "extend_with_aggregation"), labels,
      key_rows_added.has_value(), key_rows_added);
}

} // namespace

bool binds_one_row(const FeatureName& binder, LocalFeatures& lf) {
  const datamodel::FeaturePtr feature = registry::get_feature(binder, lf);
  if (!feature)
    return false;
  if (feature->function == "BIND_VALUE")
    return true;
  // BIND_VALUE, once rewritten: the scalar BIND_VALUES of its one value.
  const ExprPtr scalar = feature->function == "BIND_VALUES" ? feature->param("scalar") : nullptr;
  return scalar && scalar->is_literal() && scalar->get_value() == Value(true);
}

bool binds_nested_rows(const FeatureName& binder, LocalFeatures& lf) {
  const datamodel::FeaturePtr feature = registry::get_feature(binder, lf);
  const ExprPtr nested = feature ? feature->param("nested") : nullptr;
  return nested && nested->is_literal() && nested->get_value() == Value(true);
}

namespace {

// The names the `added` features read beside the `binding_features` that the bindings bind:
// those of a NESTED binding of several rows that binds none of the `binding_features`
// (`elsewhere`), those of a binding that binds one of them (`beside`), and those of the outer
// rows' own binding of several rows (`outer`), which every base row has one value of. One walk of
// the inputs and the bindings gives all three.
struct AddedInputsBound {
  std::vector<FeatureName> elsewhere;
  std::vector<FeatureName> beside;
  std::vector<FeatureName> outer;
};

AddedInputsBound added_inputs_bound(const std::vector<std::string>& added,
                                    const std::vector<std::string>& binding_features,
                                    LocalFeatures& lf) {
  std::vector<FeatureName> read;
  for (const auto& name : added) {
    std::vector<FeatureName> reached = get_upstream_dependencies({name}, lf, nullptr, false);
    reached.push_back(name);
    // A bound input may already read its binding's table: what counts is the name a binding
    // binds.
    for (const auto& input : reached)
      if (std::find(binding_features.begin(), binding_features.end(), input) ==
          binding_features.end())
        read.push_back(input);
  }
  AddedInputsBound found;
  if (read.empty())
    return found;
  for (const auto& [binder, bound] : _extend_on_iter_binders(lf)) {
    const bool holds_binding = std::any_of(bound.begin(), bound.end(), [&](const auto& b) {
      return std::find(binding_features.begin(), binding_features.end(), b) !=
             binding_features.end();
    });
    // A binding of one row gives every row its value.
    if (!holds_binding && binds_one_row(binder, lf))
      continue;
    std::vector<FeatureName>& out = holds_binding                   ? found.beside
                                    : binds_nested_rows(binder, lf) ? found.elsewhere
                                                                    : found.outer;
    for (const auto& n : read)
      if (std::find(bound.begin(), bound.end(), n) != bound.end())
        out.push_back(n);
  }
  for (auto* names : {&found.elsewhere, &found.beside, &found.outer}) {
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
  }
  return found;
}

} // namespace

std::vector<FeatureName>
added_inputs_of_other_bindings(const std::vector<std::string>& added,
                               const std::vector<std::string>& binding_features,
                               LocalFeatures& lf) {
  return added_inputs_bound(added, binding_features, lf).elsewhere;
}

std::vector<FeatureName>
added_inputs_beside_binding(const std::vector<std::string>& added,
                            const std::vector<std::string>& binding_features, LocalFeatures& lf) {
  return added_inputs_bound(added, binding_features, lf).beside;
}

std::vector<FeatureName>
added_inputs_of_outer_rows(const std::vector<std::string>& added,
                           const std::vector<std::string>& binding_features, LocalFeatures& lf) {
  return added_inputs_bound(added, binding_features, lf).outer;
}

namespace {

// A plain added feature is computed for each base row from the inputs its VIA ... BIND TO pairs
// give the row's values. An input of another binding of several rows has rows of its own, none
// of them the base row's: the row would come back once per row of that binding, or not compute.
// Another column of the key's binding is a value of the key's rows, which the base row is not
// given either.
void refuse_added_inputs_of_other_rows(const FeatureName& feature_final,
                                       const std::vector<std::string>& added,
                                       const std::vector<std::string>& binding_features,
                                       LocalFeatures& lf) {
  // A binding inferred from entities is not known yet: its stage reads the pairs.
  if (binding_features.empty())
    return;
  const auto joined = [&lf](const std::vector<FeatureName>& names) {
    std::string labels;
    for (const auto& l : readable_feature_names(names, &lf))
      labels += (labels.empty() ? "" : ", ") + l;
    return labels;
  };
  const std::string head = "EXTEND() computes each added feature from the inputs its VIA ... BIND "
                           "TO pairs bind to the base row, but an added feature also reads ";
  std::string code, message;
  const AddedInputsBound bound = added_inputs_bound(added, binding_features, lf);
  if (const std::vector<FeatureName>& elsewhere = bound.elsewhere; !elsewhere.empty()) {
    code = "EXTEND-ADDED-READS-OTHER-BINDING";
    message = head + joined(elsewhere) + ", bound in another FOR binding, when defining " +
              feature_label(feature_final, &lf) +
              ". Add only what the base row determines and combine it with the other inputs "
              "outside EXTEND().";
  } else if (const std::vector<FeatureName>& beside = bound.beside; !beside.empty()) {
    code = "EXTEND-ADDED-READS-BINDING-COLUMN";
    message = head + joined(beside) + ", bound together with " + joined(binding_features) +
              " in one FOR binding, when defining " + feature_label(feature_final, &lf) +
              ". Aggregate it instead, e.g. ANY_VALUE(" + joined({beside.front()}) + ") GROUP BY " +
              joined({binding_features.front()}) + ".";
  } else {
    return;
  }
  const std::string label = feature_label(feature_final, &lf);
  throw shared::UserException(
      code, message, shared::make_locations(datamodel::feature_name_to_location(feature_final, lf)),
      Value::dict({{"feature_name", Value(feature_final)}, {"feature_label", Value(label)}}));
}

} // namespace

std::string query_extend(const FeatureName& feature_final, const LocalFeaturesPtr& local_features,
                         const Value& jinja_params,
                         const std::optional<std::vector<FeatureName>>& features_non_affected,
                         std::optional<LanguageEnum> language, const Value& /*cte_layout*/) {
  if (!language)
    throw shared::ApplicationException("LANGUAGE-NOT-SET", "Language should not be None");
  LocalFeatures& lf = *local_features;
  datamodel::FeaturePtr feature = registry::get_feature(feature_final, lf);
  if (ExprPtr on = feature->param("on_condition"); on && on->is_not_empty())
    return query_extend_on_placeholder(feature_final, local_features, jinja_params,
                                       features_non_affected.value_or(std::vector<FeatureName>{}),
                                       *language);

  const Value cte_type = f::entry(jinja_params, "cte_type");
  const std::string kind = cte_type.is_enum() ? std::string(cte_type.enum_name()) : cte_type.str();
  Stage s{.feature_final = feature_final,
          .lf = local_features,
          .jinja_params = jinja_params,
          .language = *language,
          .record = {},
          .binding_pairs = {},
          .array = kind == "EXTEND_ARRAY_OF_ROWS"};
  ExtendStageRecord& r = s.record;
  const std::vector<std::string> binding_fields =
      inner_values(registry::get_feature_param(feature_final, "binding_fields", lf), lf);
  const std::vector<std::string> binding_features =
      inner_values(registry::get_feature_param(feature_final, "binding_features", lf), lf);
  datamodel::OrderedMap<std::string> field_to_feature;
  for (std::size_t i = 0; i < std::min(binding_fields.size(), binding_features.size()); ++i) {
    field_to_feature.set(value::str_upper(binding_fields[i]), binding_features[i]);
    s.binding_pairs.emplace_back(binding_fields[i], binding_features[i]);
  }
  r.base = value_text(registry::get_feature_param(feature_final, "base", lf)->get_value());
  r.features_non_affected = features_non_affected.value_or(std::vector<FeatureName>{});
  const TypePtr base_row = extend_base_row_type(r.base, lf);
  const datamodel::RowFields& base_fields = base_row->get_row_inner_type();
  r.external_base = ExtendBaseFields(base_row, std::move(field_to_feature));
  for (auto items =
           registry::get_feature_param(feature_final, "features", lf)->get_inner_exprs(&lf);
       const ExprPtr& e : *items)
    r.features_external_added.push_back(value_text(e->get_value()));
  const std::string suffix = _extend_col_suffix(feature_final);
  r.unique_id_col = "UNIQUE_ID_" + suffix;
  r.ordinality_col = "ORDINALITY_NUMBER_" + suffix;
  if (s.array)
    r.features_internal = {r.unique_id_col, r.ordinality_col};

  // The rewrite grouped the members that aggregate alike, by the same question.
  const bool has_aggregation = extend_features_aggregate(r.features_external_added, lf);
  // The inputs of the outer rows' own binding that the added features read are computed before
  // the stage (the rewrite gave the stage an edge onto each): they are carried into the inner
  // query, where binding their rows again would give each base row once per row of the binding.
  if (!has_aggregation && !binding_features.empty())
    for (const auto& n :
         added_inputs_of_outer_rows(r.features_external_added, binding_features, lf))
      if (std::find(r.features_non_affected.begin(), r.features_non_affected.end(), n) ==
          r.features_non_affected.end())
        r.features_non_affected.push_back(n);
  const std::unordered_set<std::string> added(r.features_external_added.begin(),
                                              r.features_external_added.end());
  // A feature outside the stage named as a base field's feature is read under another name.
  for (const auto& name : r.features_non_affected)
    if (added.contains(name) || r.external_base.stands_for_ignoring_case(name))
      r.outer_renames.set(name, "XOUTER_" + name);
  r.pipeline_mode = has_aggregation ? (s.array ? "EXTEND_ARRAY_OF_ROWS_WITH_AGGREGATION"
                                               : "EXTEND_ROW_WITH_AGGREGATION")
                                    : kind;
  if (has_aggregation && s.binding_pairs.empty())
    throw shared::UserException(
        "EXTEND-AGGREGATION-WITHOUT-BINDING",
        "EXTEND() with an aggregating feature joins the aggregate back on VIA ... BIND TO ... "
        "pairs; none is given when defining " +
            feature_label(feature_final, &lf) + ".");

  // The labels are read by the records alone: the union with the base catalogue is made only
  // when they are kept, as it copies the whole catalogue at each step of a chain.
  const LocalFeaturesPtr labels =
      f::collecting_records() ? labels_of(local_features) : local_features;
  if (f::collecting_records()) {
    const Value pairs = binding_pairs_record(binding_fields, binding_features, *labels);
    Value entry =
        Value::dict({{"feature_name", Value(feature_final)}, {"mode", Value(r.pipeline_mode)}});
    const auto user_query = format_user_feature_expression(feature_final, lf);
    entry.as_dict().set(Value("user_query"), user_query ? Value(*user_query) : Value());
    entry.as_dict().set(Value("base"), feature_ref(r.base, *labels));
    entry.as_dict().set(Value("features_added"), feature_refs(r.features_external_added, *labels));
    entry.as_dict().set(Value("binding_pairs"), pairs);
    entry.as_dict().set(Value("features_non_affected"),
                        feature_refs(r.features_non_affected, *labels));
    if (s.array) {
      entry.as_dict().set(Value("unique_id_col"), Value(r.unique_id_col));
      entry.as_dict().set(Value("ordinality_col"), Value(r.ordinality_col));
    }
    f::record_sql_generation("extend_pipeline_entry", entry);
    const std::vector<std::string> base_features = r.external_base.features();
    f::record_sql_generation(
        "extend_pipeline_resolve",
        Value::dict({{"feature_name", Value(feature_final)},
                     {"has_aggregation", Value(has_aggregation)},
                     {"mode", Value(r.pipeline_mode)},
                     {"binding_pairs", pairs},
                     {"features_with_internal_bindings",
                      feature_refs(concat({&r.features_internal, &base_features}), *labels)}}));
    f::record_sql_generation(
        "extend_pipeline_index",
        Value::dict({{"feature_name", Value(feature_final)},
                     {"mode", Value(r.pipeline_mode)},
                     {"stages_in_order",
                      f::text_list({"extend_pipeline_entry", "extend_pipeline_resolve",
                                    "extend_inner_context", "extend_fetch_sql_query_call",
                                    "extend_fetch_sql_query_result", "extend_assembly",
                                    "extend_pipeline_final"})}}));
  }
  return has_aggregation ? with_aggregation(s, *labels)
                         : without_aggregation(s, base_fields, *labels);
}

// --- Output type ---------------------------------------------------------------------------------

bool extend_on_is_active(std::string_view feature_name, LocalFeatures& local_features) {
  datamodel::FeaturePtr feature = registry::get_feature(feature_name, local_features);
  ExprPtr on = feature->param("on_condition");
  if (on && on->is_not_empty())
    return true;
  ExprPtr fields = feature->param("on_fields");
  if (!fields || !fields->is_array())
    return false;
  auto items = fields->get_inner_exprs(&local_features);
  return items && !items->empty();
}

TypePtr compute_extend_output_type(std::string_view feature_final, LocalFeatures& lf) {
  const std::string function = registry::get_feature_function(feature_final, lf).value_or("");
  if (function != "EXTEND")
    throw shared::UserException("EXTEND-FUNCTION-ERROR", "Expected EXTEND() when defining " +
                                                             feature_label(feature_final, &lf) +
                                                             "; got " + function + ".");
  if (extend_on_is_active(feature_final, lf)) {
    const auto& hook = inference_stage_hooks().query_extend_on_return_output_type;
    if (!hook)
      raise_inference_stage_not_available("query_extend_on_return_output_type", "the EXTEND stage");
    return hook(feature_final, lf, "compute_extend_output_type");
  }
  const std::string base =
      value_text(registry::get_feature_param(feature_final, "base", lf)->get_value());
  // The base's fields are read where its type holds them: the row of a step of a chain of
  // EXTENDs is a field longer than the last, and a copy of its fields at each step made the
  // chain's typing grow with the square of its length.
  const TypePtr base_row = extend_base_row_type(base, lf);
  const datamodel::RowFields& read_fields = base_row->get_row_inner_type();
  const auto base_field_name = [&](std::size_t i) {
    return datamodel::create_field_name(read_fields[i].name.empty()
                                            ? std::nullopt
                                            : std::optional<std::string>(read_fields[i].name),
                                        static_cast<std::int64_t>(i + 1));
  };
  // Whether every base field has a name of its own, learnt again by each added name's check (the
  // runs answer it from their index): the last one, after the added fields are typed.
  std::optional<bool> all_named;
  std::vector<datamodel::RowField> added_fields;
  std::vector<std::string> names;
  for (auto items =
           registry::get_feature_param(feature_final, "features", lf)->get_inner_exprs(&lf);
       const ExprPtr& e : *items) {
    // A literal is recorded by its value, which would be looked up as a feature name.
    if (e->is_literal())
      throw shared::UserException(
          "EXTEND-ADD-NOT-A-FEATURE",
          "EXTEND() WITH adds features or expressions over features; a literal value names no "
          "feature when defining " +
              feature_label(feature_final, &lf) +
              ". Define the value as a feature (name := value) and add that name.",
          shared::make_locations(
              datamodel::param_item_location(feature_final, "features", names.size(), lf)),
          Value::dict({{"feature_name", Value(std::string(feature_final))}}));
    names.push_back(value_text(e->get_value()));
  }
  std::vector<std::string> as_names;
  for (auto items =
           registry::get_feature_param(feature_final, "as_fields", lf)->get_inner_exprs(&lf);
       const ExprPtr& e : *items) {
    const Value v = e->get_value();
    as_names.push_back(v.is_none() ? std::string() : value_text(v));
  }
  const std::size_t n = std::min(names.size(), as_names.size());
  for (std::size_t i = 0; i < n; ++i) {
    TypePtr type = registry::get_feature_type(names[i], lf);
    if (!type || type->is_unknown()) {
      // Typed in a copy prepared for a query of exactly the WITH features.
      const LocalFeaturesPtr base_lf = shared::get_local_features_base();
      LocalFeaturesPtr typing = base_lf ? (*base_lf | lf)->clone() : lf.clone();
      if (lf.get_language())
        typing->set_compilation_target(*lf.get_language(), lf.get_emitter());
      typing->set_final_nodes(names);
      typing->refresh();
      typing->prepare_query();
      type = registry::get_feature_type(names[i], *typing);
    }
    const std::string field = as_names[i].empty() ? names[i] : as_names[i];
    std::string field_name = datamodel::create_field_name(field, static_cast<std::int64_t>(i + 1));
    // A row cannot hold one name twice: the engines refuse such a struct.
    const std::string upper = value::str_upper(field_name);
    bool taken = false;
    all_named = read_fields.all_named();
    if (*all_named) {
      // The index of the base row's names answers: a step of a chain of EXTENDs then reads the
      // fields it adds, not every field of its base again.
      taken = !named_positions(read_fields, upper).empty();
    } else {
      std::size_t k = 0;
      for (auto it = read_fields.begin(); it != read_fields.end() && !taken; ++it, ++k)
        taken = it->name.empty() ? datamodel::upper_name_is(base_field_name(k), upper)
                                 : datamodel::upper_name_is(it->name, upper);
    }
    for (std::size_t k = 0; k < added_fields.size() && !taken; ++k)
      taken = datamodel::upper_name_is(added_fields[k].name, upper);
    if (taken)
      throw shared::UserException(
          "EXTEND-DUPLICATE-FIELD",
          "EXTEND() cannot add field '" + field_name +
              "' because that name already exists on the base row when defining " +
              feature_label(feature_final, &lf) + ".",
          shared::make_locations(datamodel::feature_name_to_location(feature_final, lf)),
          Value::dict({{"feature_name", Value(std::string(feature_final))}}));
    added_fields.emplace_back(std::move(field_name), type);
  }
  // Which inputs the key binds is known only from a whole binding.
  check_extend_binding_count(FeatureName(feature_final), lf);
  if (!extend_features_aggregate(names, lf)) {
    const std::vector<std::string> bound =
        inner_values(registry::get_feature_param(feature_final, "binding_features", lf), lf);
    refuse_added_inputs_of_other_rows(FeatureName(feature_final), names, bound, lf);
  }
  // The base's type is only asked for its shape: a base the catalogue holds is read in place.
  const ExprPtr base_param = registry::get_feature_param(feature_final, "base", lf);
  const std::optional<FeatureName> base_id =
      base_param->is_identifier() &&
              dynamic_cast<const datamodel::IdentifierExpr*>(base_param.get())
          ? base_param->get_value_identifier()
          : std::nullopt;
  const TypePtr base_type = base_id && lf.contains(std::string_view(*base_id))
                                ? registry::held_feature_type(*base_id, lf)
                                : registry::get_expr_type(base_param, lf);
  if (!base_type || (!base_type->is_row() && !base_type->is_array_of_rows()))
    _raise_extend_base_must_be_row_or_array(feature_label(feature_final, &lf), base_type);
  // The base's fields that keep their name and type are the base's own: the rows of an EXTEND
  // chain share their earlier fields instead of holding a copy each, a step longer each time.
  const datamodel::RowFields& base_fields =
      (base_type->is_row() ? base_type : base_type->get_array_inner_type())->get_row_inner_type();
  if (!all_named)
    all_named = std::none_of(read_fields.begin(), read_fields.end(),
                             [](const datamodel::RowField& f) { return f.name.empty(); });
  datamodel::RowFields row;
  if (*all_named && base_fields.starts_with(read_fields)) {
    // Mostly the base's fields are read where the base's type holds them, all named: the row
    // shares the base's list of them and adds its own, where a list of every field at each step
    // made a chain of EXTENDs hold the square of its length.
    row = read_fields;
  } else {
    for (std::size_t i = 0; i < read_fields.size(); ++i) {
      const datamodel::RowFields::Ptr& read = read_fields.ptr(i);
      // The same object, named, is the base's own without comparing its name.
      if (i < base_fields.size() &&
          ((base_fields.ptr(i) == read && !read->name.empty()) ||
           (base_fields[i].field_type == read->field_type &&
            (read->name.empty() ? base_fields[i].name == base_field_name(i)
                                : base_fields[i].name == read->name))))
        row.push_ptr(base_fields.ptr(i));
      else
        row.push_back(datamodel::RowField(base_field_name(i), read->field_type));
    }
  }
  for (std::size_t i = 0; i < added_fields.size(); ++i)
    if (const std::size_t at = read_fields.size() + i;
        at < base_fields.size() && base_fields[at].name == added_fields[i].name &&
        base_fields[at].field_type == added_fields[i].field_type)
      row.push_ptr(base_fields.ptr(at));
    else
      row.push_back(std::move(added_fields[i]));
  if (base_type->is_row())
    return std::make_shared<datamodel::RowType>(std::move(row));
  return std::make_shared<datamodel::ArrayType>(
      std::make_shared<datamodel::RowType>(std::move(row)));
}

void install_extend_inference_hooks() {
  InferenceStageHooks hooks = inference_stage_hooks();
  hooks.extend_on_is_active = [](std::string_view name, LocalFeatures& lf) {
    return extend_on_is_active(name, lf);
  };
  hooks.compute_extend_output_type = [](std::string_view name, LocalFeatures& lf) {
    return compute_extend_output_type(name, lf);
  };
  set_inference_stage_hooks(std::move(hooks));
  install_extend_on_inference_hooks();
}

} // namespace tarnvale::translator
