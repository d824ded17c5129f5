#include "components/translator/query_sql/array_merge_join.h"

#include <set>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/translator/feature_captions.h"
#include "components/translator/query_sql/array_merge_on.h"
#include "components/translator/query_sql/stage_frame.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "shared/sql_identifier_canary.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using value::Value;
namespace f = stage_frame;

// An entity row whose first array is empty or NULL keeps its row: the first array expands to one
// placeholder element without a position, which the reaggregation leaves out, giving [] for an
// empty array and NULL for a NULL one. A NULL element of the first array stays a NULL element
// (_tv_array_merge_null): it has no fields to join on or to merge.
//
// The entity rows are told apart by a number, not by their keys: two rows alike in every key stay
// two rows, each merging its own arrays, and a NULL key meets its own row's elements. Each
// expansion numbers the rows in the order of their keys, so that every expansion gives a row the
// same number but among rows alike in every key, whose arrays are alike too. A merge whose arrays
// read no input of the outer rows has no keys at all: its rows are all alike, numbered in any
// order, and each still gathers its own merged array (grouped by nothing, they would collapse
// into one row holding every row's elements).
// clang-format off
const std::string_view ARRAY_MERGE_EXPANSION_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% for key in features_key %}{{ wi(key) }}, {% endfor %}{% if numbered %}_tv_array_merge_row, {% endif %}\n"
    "    {% if is_first %}\n"
    "    {% for feature in features_non_affected_filtered %}{{ wi(feature) }}{% if feature in outer_renames %} AS {{ wi(outer_renames[feature]) }}{% endif %}, {% endfor %}\n"
    "    {% for arr in arrays_info %}{{ wi(arr.name) }}, {% endfor %}\n"
    "    {% if language == LanguageEnum.TRINO %}ELEMENT_AT({{ wi(array_info.name) }}, _tv_array_merge_position) AS {{ array_info.unnested_alias }},\n"
    "    _tv_array_merge_position AS {{ array_info.ord_col }}{% else %}UNNEST(CASE WHEN ARRAY_LENGTH({{ wi(array_info.name) }}) > 0 THEN {{ wi(array_info.name) }} ELSE [NULL] END) AS {{ array_info.unnested_alias }},\n"
    "    UNNEST(CASE WHEN ARRAY_LENGTH({{ wi(array_info.name) }}) > 0 THEN GENERATE_SERIES(1, ARRAY_LENGTH({{ wi(array_info.name) }})) ELSE [NULL] END) AS {{ array_info.ord_col }}{% endif %}\n"
    "    {% else %}\n"
    "    {% if language == LanguageEnum.TRINO %}ELEMENT_AT({{ wi(array_info.name) }}, _tv_array_merge_position) AS {{ array_info.unnested_alias }},\n"
    "    _tv_array_merge_position AS {{ array_info.ord_col }}{% else %}UNNEST({{ wi(array_info.name) }}) AS {{ array_info.unnested_alias }},\n"
    "    UNNEST(GENERATE_SERIES(1, ARRAY_LENGTH({{ wi(array_info.name) }}))) AS {{ array_info.ord_col }}{% endif %}\n"
    "    {% endif %}\n"
    "FROM {% if numbered %}(SELECT *, ROW_NUMBER() OVER ({% if features_key|length > 0 %}ORDER BY {% for key in features_key %}{{ wi(key) }}{{ ', ' if not loop.last else '' }}{% endfor %}{% endif %}) AS _tv_array_merge_row FROM {{ ph(cte_prefix, layer - 1) }}) AS array_merge_numbered{% else %}{{ ph(cte_prefix, layer - 1) }}{% endif %}{% if language == LanguageEnum.TRINO %}\n"
    "CROSS JOIN UNNEST(CASE WHEN CARDINALITY({{ wi(array_info.name) }}) > 0 THEN SEQUENCE(1, CARDINALITY({{ wi(array_info.name) }})) ELSE ARRAY[{{ 'NULL' if is_first else '' }}] END) AS array_merge_positions(_tv_array_merge_position){% endif %}\n";

const std::string_view ARRAY_MERGE_JOIN_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% for field in arrays_info[0].fields %}\n"
    "    {{ arrays_info[0].alias }}.{{ arrays_info[0].unnested_alias }}.{{ wi_clean(field.name|lower) }} AS {{ wi_clean(field.name) }}{{ ',' if not loop.last or subsequent_non_join_fields else '' }}\n"
    "    {% endfor %}\n"
    "    {% for item in subsequent_non_join_fields %}\n"
    "    {{ item.alias }}.{{ item.unnested_alias }}.{{ wi_clean(item.field_name|lower) }} AS {{ wi_clean(item.field_name) }}{{ ',' if not loop.last else '' }}\n"
    "    {% endfor %}\n"
    "    {% for key in features_key %}, {{ arrays_info[0].alias }}.{{ wi(key) }} AS {{ wi(key) }}{% endfor %}{% if numbered %}, {{ arrays_info[0].alias }}._tv_array_merge_row AS _tv_array_merge_row{% endif %}\n"
    "    {% for feature in features_non_affected_filtered %}, {{ arrays_info[0].alias }}.{{ wi(outer_renames.get(feature, feature)) }} AS {{ wi(outer_renames.get(feature, feature)) }}{% endfor %}\n"
    "    {% for arr in arrays_info %}, {{ arrays_info[0].alias }}.{{ wi(arr.name) }} AS {{ wi(arr.name) }}{% endfor %}\n"
    "    {% for array_info in arrays_info %}, {{ array_info.alias }}.{{ array_info.ord_col }} AS {{ array_info.ord_col }}{% endfor %}\n"
    "    , {{ arrays_info[0].alias }}.{{ arrays_info[0].unnested_alias }} IS NULL AS _tv_array_merge_null\n"
    "FROM {{ ph(cte_prefix, layer, \"unnested_0\") }} {{ arrays_info[0].alias }}\n"
    "{% for array_info in arrays_info[1:] %}\n"
    "LEFT JOIN {{ ph(cte_prefix, layer, \"unnested_\" ~ loop.index|string) }} {{ array_info.alias }}\n"
    "    ON {% if numbered %}{{ arrays_info[0].alias }}._tv_array_merge_row = {{ array_info.alias }}._tv_array_merge_row{% if join_field_names %} AND {% endif %}{% endif %}\n"
    "    {% for join_field in join_field_names %}{{ arrays_info[0].alias }}.{{ arrays_info[0].unnested_alias }}.{{ wi_clean(join_field) }} = {{ array_info.alias }}.{{ array_info.unnested_alias }}.{{ wi_clean(join_field) }}{{ ' AND ' if not loop.last else '' }}{% endfor %}\n"
    "{% endfor %}\n";

const std::string_view ARRAY_MERGE_ROW_MACRO =
    "{% macro merged_row() %}{% if language == LanguageEnum.TRINO %}"
    "CAST(ROW({% for field in output_fields %}{{ wi(field.name) }}{{ ', ' if not loop.last else '' }}{% endfor %}) AS ROW({% for field in output_fields %}{{ wi(field.row_key) }} {{ field.field_type.serialize(language=LanguageEnum.TRINO) }}{{ ', ' if not loop.last else '' }}{% endfor %}))"
    "{% else %}{\n"
    "        {% for field in output_fields %}\n"
    "        {{ wi(field.row_key) }}: {{ wi(field.name) }}{{ ',' if not loop.last else '' }}\n"
    "        {% endfor %}\n"
    "    }{% endif %}{% endmacro %}";

const std::string_view ARRAY_MERGE_REAGGREGATION_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% for key in features_key %}{{ wi(key) }}, {% endfor %}\n"
    "    {% for feature in features_non_affected_filtered %}ANY_VALUE({{ wi(outer_renames.get(feature, feature)) }}) AS {{ wi(feature) }}, {% endfor %}\n"
    "    {% for arr in arrays_info %}ANY_VALUE({{ wi(arr.name) }}) AS {{ wi(arr.name) }}, {% endfor %}\n"
    "    CASE WHEN ANY_VALUE({{ wi(arrays_info[0].name) }}) IS NULL THEN NULL ELSE COALESCE({{ 'LIST' if language == LanguageEnum.DUCKDB else 'ARRAY_AGG' }}(CASE WHEN _tv_array_merge_null THEN NULL ELSE {{ merged_row() }} END ORDER BY {% for array_info in arrays_info %}{{ array_info.ord_col }}{{ ', ' if not loop.last else '' }}{% endfor %}) FILTER (WHERE {{ arrays_info[0].ord_col }} IS NOT NULL), {{ 'ARRAY[]' if language == LanguageEnum.TRINO else '[]' }}) END AS {{ wi(feature_final) }}\n"
    "FROM {{ ph(cte_prefix, layer, \"joined\") }}\n"
    "{% if numbered %}\n"
    "GROUP BY {% for key in features_key %}{{ wi(key) }}, {% endfor %}_tv_array_merge_row\n"
    "{% elif features_key|length > 0 %}\n"
    "GROUP BY {% for key in features_key %}{{ wi(key) }}{{ ', ' if not loop.last else '' }}{% endfor %}\n"
    "{% endif %}\n";

const std::string_view ARRAY_MERGE_MAIN_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% for key in features_key %}{{ wi(key) }}, {% endfor %}\n"
    "    {% for feature in features_non_affected_filtered %}{{ wi(feature) }}, {% endfor %}\n"
    "    {% for arr in arrays_info %}{{ wi(arr.name) }}, {% endfor %}\n"
    "    {{ wi(feature_final) }}\n"
    "FROM {{ ph(cte_prefix, layer, \"reaggregated\") }}\n";
// clang-format on

namespace {

std::string text_of(const Value& v) {
  return v.is_str() ? v.as_str() : v.str();
}

Value names_value(const std::vector<std::string>& names) {
  Value::List items;
  items.reserve(names.size());
  for (const auto& n : names)
    items.emplace_back(n);
  return Value::list(std::move(items));
}

Value field_value(const datamodel::RowField& field) {
  return Value::dict({{Value("name"), Value(field.name.str())},
                      {Value("field_type"), datamodel::type_to_value(field.field_type)}});
}

Value fields_value(const std::vector<datamodel::RowField>& fields) {
  Value::List items;
  items.reserve(fields.size());
  for (const auto& field : fields)
    items.push_back(field_value(field));
  return Value::list(std::move(items));
}

// The merged rows' fields, each with the key its row is built under: the spelling every DuckDB
// row field of the generated SQL has, so that a merged row reads like a row built anywhere else
// (the query text reaches the catalogue in upper case).
Value output_fields_value(const std::vector<datamodel::RowField>& fields) {
  Value::List items;
  items.reserve(fields.size());
  for (const auto& field : fields) {
    Value item = field_value(field);
    item.as_dict().set(Value("row_key"), Value(shared::duckdb_row_type_field_name(field.name)));
    items.push_back(std::move(item));
  }
  return Value::list(std::move(items));
}

Value array_value(const ArrayMergeArray& a) {
  return Value::dict({{Value("name"), Value(a.name)},
                      {Value("alias"), Value(a.alias)},
                      {Value("unnested_alias"), Value(a.unnested_alias)},
                      {Value("ord_col"), Value(a.ord_col)},
                      {Value("fields"), fields_value(a.fields)},
                      {Value("non_join_fields"), fields_value(a.non_join_fields)}});
}

std::vector<std::string> inner_values(const ExprPtr& expr, datamodel::LocalFeatures& lf) {
  std::vector<std::string> out;
  for (auto inner_exprs = expr->get_inner_exprs(&lf); const ExprPtr& e : *inner_exprs)
    out.push_back(text_of(e->get_value()));
  return out;
}

} // namespace

ArrayMergePreparation prepare_array_merge(const std::string& feature_final,
                                          datamodel::LocalFeatures& lf,
                                          const std::vector<std::string>& features_non_affected) {
  ArrayMergePreparation p;
  const datamodel::ExprList arguments =
      registry::get_feature_param(feature_final, "expressions", lf)->get_inner_exprs(&lf);
  for (const auto& name :
       inner_values(registry::get_feature_param(feature_final, "joined", lf), lf))
    p.join_field_names.push_back(value::str_lower(name));
  const std::set<std::string> joined(p.join_field_names.begin(), p.join_field_names.end());
  p.features_key = inner_values(registry::get_feature_param(feature_final, "feature_keys", lf), lf);

  for (std::size_t i = 0; i < arguments->size(); ++i) {
    const ExprPtr& argument = (*arguments)[i];
    ArrayMergeArray a;
    a.name = text_of(argument->get_value());
    a.alias = "u" + std::to_string(i);
    a.unnested_alias = "_tv_array_" + std::to_string(i) + "_unnested";
    a.ord_col = "_tv_array_merge_ord_" + std::to_string(i);
    const datamodel::TypePtr type = registry::get_expr_type(argument, lf);
    for (const auto& field : type->get_array_inner_type()->get_row_inner_type())
      a.fields.push_back(field);
    p.arrays_info.push_back(std::move(a));
  }

  std::set<std::string> listed_join_fields;
  for (const auto& a : p.arrays_info)
    for (const auto& field : a.fields) {
      if (!field.name.empty() && joined.contains(value::str_lower(field.name))) {
        if (listed_join_fields.insert(value::str_lower(field.name)).second)
          p.output_fields.push_back(field);
        continue;
      }
      p.output_fields.push_back(field);
    }
  std::set<std::string> upper_field_names;
  for (auto& a : p.arrays_info)
    for (const auto& field : a.fields) {
      if (field.name.empty())
        continue;
      upper_field_names.insert(value::str_upper(field.name));
      if (!joined.contains(value::str_lower(field.name)))
        a.non_join_fields.push_back(field);
    }

  const std::set<std::string> keys(p.features_key.begin(), p.features_key.end());
  std::set<std::string> array_names;
  for (const auto& a : p.arrays_info)
    array_names.insert(a.name);
  for (const auto& name : features_non_affected)
    if (!keys.contains(name) && !array_names.contains(name))
      p.features_non_affected_filtered.push_back(name);
  // A carried feature may itself be named XOUTER_<name> (or a field may be): the alias takes one
  // more X until it names nothing else the expansion holds.
  std::set<std::string> taken = upper_field_names;
  for (const auto& names : {p.features_key, p.features_non_affected_filtered})
    for (const auto& name : names)
      taken.insert(value::str_upper(name));
  for (const auto& name : array_names)
    taken.insert(value::str_upper(name));
  for (const auto& name : p.features_non_affected_filtered)
    if (upper_field_names.contains(value::str_upper(name))) {
      std::string alias = "XOUTER_" + name;
      while (taken.contains(value::str_upper(alias)))
        alias = "X" + alias;
      taken.insert(value::str_upper(alias));
      p.outer_renames.set(name, alias);
    }
  for (std::size_t i = 1; i < p.arrays_info.size(); ++i)
    for (const auto& field : p.arrays_info[i].non_join_fields)
      p.subsequent_non_join_fields.push_back(
          {p.arrays_info[i].alias, p.arrays_info[i].unnested_alias, field.name});
  p.on_param = registry::get_feature_param(feature_final, "on", lf);
  return p;
}

Value array_merge_render_values(const Value& jinja_params,
                                const datamodel::LocalFeaturesPtr& local_features,
                                const std::string& feature_final, const ArrayMergePreparation& p) {
  Value values = jinja_params.copy();
  auto& d = values.as_dict();
  Value::List arrays;
  for (const auto& a : p.arrays_info)
    arrays.push_back(array_value(a));
  Value::List subsequent;
  for (const auto& s : p.subsequent_non_join_fields)
    subsequent.push_back(Value::dict({{Value("alias"), Value(s.alias)},
                                      {Value("unnested_alias"), Value(s.unnested_alias)},
                                      {Value("field_name"), Value(s.field_name)}}));
  Value renames = Value::dict();
  for (const auto& [k, v] : p.outer_renames)
    renames.as_dict().set(Value(k), Value(v));
  d.set(Value("local_features"), Value(local_features));
  d.set(Value("feature_final"), Value(feature_final));
  d.set(Value("features_non_affected_filtered"), names_value(p.features_non_affected_filtered));
  d.set(Value("arrays_info"), Value::list(std::move(arrays)));
  d.set(Value("join_field_names"), names_value(p.join_field_names));
  d.set(Value("features_key"), names_value(p.features_key));
  d.set(Value("output_fields"), output_fields_value(p.output_fields));
  d.set(Value("subsequent_non_join_fields"), Value::list(std::move(subsequent)));
  d.set(Value("outer_renames"), renames);
  d.set(Value("numbered"), Value(f::int_entry(jinja_params, "layer") > 0));
  return values;
}

std::string
_replace_placeholders_for_nested(std::string body,
                                 const datamodel::OrderedMap<std::string>& placeholder_to_legacy) {
  for (const auto& [from, to] : placeholder_to_legacy) {
    if (from.empty())
      continue;
    for (std::size_t at = body.find(from); at != std::string::npos;
         at = body.find(from, at + to.size()))
      body.replace(at, from.size(), to);
  }
  return body;
}

std::string _array_merge_join_finish_stage(const Value& cte_layout, const Value& jinja_params,
                                           const Value& cte_type,
                                           const std::optional<std::string>& feature_name,
                                           const std::vector<SubCte>& sub_ctes,
                                           const std::string& main_body,
                                           const std::vector<std::string>& main_depends_on) {
  const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(jinja_params, "layer");
  const std::string path = f::query_path(jinja_params);
  const std::string sep = f::separator(layer, f::int_entry(jinja_params, "last_layer"));
  for (const auto& [sub, body, deps] : sub_ctes)
    f::register_cte(cte_layout, {.placeholder = f::placeholder(cte_layout, prefix, layer, sub),
                                 .body = body,
                                 .depends_on = deps,
                                 .cte_type = cte_type,
                                 .feature_name = feature_name,
                                 .query_path = path});
  f::register_cte(cte_layout, {.placeholder = f::placeholder(cte_layout, prefix, layer),
                               .body = main_body,
                               .depends_on = main_depends_on,
                               .cte_type = cte_type,
                               .feature_name = feature_name,
                               .query_path = path});
  if (f::flag_entry(jinja_params, "is_root_cte_layout"))
    return "";
  std::string out;
  for (const auto& [sub, body, deps] : sub_ctes)
    out += f::cte_text(f::legacy_name(prefix, layer, sub), body) + ", \n";
  return out + f::cte_text(f::legacy_name(prefix, layer), main_body) + sep;
}

std::string query_array_merge_join(const std::string& feature_final, const Value& jinja_params,
                                   const datamodel::LocalFeaturesPtr& local_features,
                                   const std::vector<std::string>& features_non_affected,
                                   shared::LanguageEnum language) {
  datamodel::LocalFeatures& lf = *local_features;
  const ArrayMergePreparation p = prepare_array_merge(feature_final, lf, features_non_affected);
  const bool on_form = p.on_param->is_not_empty();
  // The stage unnests and packs its rows in DuckDB's terms (list and struct literals, a filtered
  // list aggregate), which BigQuery reads as none of them, in either form.
  if (language == shared::LanguageEnum::BIGQUERY) {
    const std::string label = feature_label(feature_final, &lf);
    throw shared::UserException(
        on_form ? "ARRAY-MERGE-ON-NOT-SUPPORTED-DIALECT" : "ARRAY-MERGE-VIA-NOT-SUPPORTED-DIALECT",
        std::string("ARRAY_MERGE() with ") + (on_form ? "ON" : "VIA") +
            " is not available for SQL dialect BIGQUERY when defining " + label + ".",
        shared::make_locations(datamodel::feature_name_to_location(feature_final, lf)),
        Value::dict({{"feature_name", Value(feature_final)}, {"feature_label", Value(label)}}));
  }

  if (f::has_sqlg_plan(jinja_params)) {
    ArrayMergeSqlgArgs args{.jinja_params = jinja_params,
                            .feature_final = feature_final,
                            .arrays_info = p.arrays_info,
                            .join_field_names = p.join_field_names,
                            .features_key = p.features_key,
                            .output_fields = p.output_fields,
                            .subsequent_non_join_fields = p.subsequent_non_join_fields,
                            .outer_renames = p.outer_renames,
                            .features_non_affected_filtered = p.features_non_affected_filtered,
                            .on_predicate = nullptr};
    const SqlgStageServices services = current_sqlg_stage_services();
    if (!on_form) {
      if (!services.emit_array_merge_join_sqlglot)
        raise_sqlg_stage_not_available("emit_array_merge_join_sqlglot");
      return services.emit_array_merge_join_sqlglot(args);
    }
    if (p.arrays_info.size() != 2)
      _raise_array_merge_on_arity(feature_final, lf,
                                  static_cast<std::int64_t>(p.arrays_info.size()));
    args.on_predicate =
        array_merge_on_predicate_exp(feature_final, p.on_param, p.arrays_info, lf, language);
    if (!services.emit_array_merge_on_sqlglot)
      raise_sqlg_stage_not_available("emit_array_merge_on_sqlglot");
    return services.emit_array_merge_on_sqlglot(args);
  }

  const Value layout = f::entry(jinja_params, "cte_layout");
  const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(jinja_params, "layer");
  const Value cte_type = f::entry_or(jinja_params, "cte_type",
                                     shared::to_value(shared::CteTypeEnum::ARRAY_MERGE_JOIN));
  const std::optional<std::string> feature_name =
      f::feature_name_for_stage(jinja_params).value_or(feature_final);
  const Value render_kwargs =
      array_merge_render_values(jinja_params, local_features, feature_final, p);
  if (on_form)
    return _query_array_merge_on({.feature_final = feature_final,
                                  .jinja_params = jinja_params,
                                  .local_features = local_features,
                                  .language = language,
                                  .prepared = p,
                                  .cte_type = cte_type,
                                  .feature_name = feature_name,
                                  .render_kwargs = render_kwargs});

  const std::string previous = f::placeholder(layout, prefix, layer - 1);
  std::vector<SubCte> sub_ctes;
  std::vector<std::string> expansions;
  datamodel::OrderedMap<std::string> legacy;
  if (layer > 0)
    legacy.set(previous, f::legacy_name(prefix, layer - 1));
  static const shared::TemplateCompiled expansion(f::strip(ARRAY_MERGE_EXPANSION_TEMPLATE));
  static const shared::TemplateCompiled join(f::strip(ARRAY_MERGE_JOIN_TEMPLATE));
  static const shared::TemplateCompiled reaggregation(std::string(ARRAY_MERGE_ROW_MACRO) +
                                                      f::strip(ARRAY_MERGE_REAGGREGATION_TEMPLATE));
  static const shared::TemplateCompiled main(f::strip(ARRAY_MERGE_MAIN_TEMPLATE));
  const Value arrays = render_kwargs.as_dict().get(Value("arrays_info"));
  for (std::size_t i = 0; i < p.arrays_info.size(); ++i) {
    const std::string sub = "unnested_" + std::to_string(i);
    const std::string token = f::placeholder(layout, prefix, layer, sub);
    expansions.push_back(token);
    legacy.set(token, f::legacy_name(prefix, layer, sub));
    const std::string body = f::render(
        expansion, render_kwargs, {{"is_first", Value(i == 0)}, {"array_info", arrays.items()[i]}});
    sub_ctes.emplace_back(sub, body, f::previous_layer(layout, prefix, layer));
  }
  const std::string joined = f::placeholder(layout, prefix, layer, "joined");
  const std::string reaggregated = f::placeholder(layout, prefix, layer, "reaggregated");
  legacy.set(joined, f::legacy_name(prefix, layer, "joined"));
  legacy.set(reaggregated, f::legacy_name(prefix, layer, "reaggregated"));
  std::string join_body = f::render(join, render_kwargs);
  std::string reaggregation_body = f::render(reaggregation, render_kwargs);
  std::string main_body = f::render(main, render_kwargs);
  if (!f::flag_entry(jinja_params, "is_root_cte_layout")) {
    for (auto& [sub, body, deps] : sub_ctes)
      body = _replace_placeholders_for_nested(body, legacy);
    join_body = _replace_placeholders_for_nested(join_body, legacy);
    reaggregation_body = _replace_placeholders_for_nested(reaggregation_body, legacy);
    main_body = _replace_placeholders_for_nested(main_body, legacy);
  }
  sub_ctes.emplace_back("joined", join_body, expansions);
  sub_ctes.emplace_back("reaggregated", reaggregation_body, std::vector<std::string>{joined});
  return _array_merge_join_finish_stage(layout, jinja_params, cte_type, feature_name, sub_ctes,
                                        main_body, {reaggregated});
}

} // namespace tarnvale::translator
