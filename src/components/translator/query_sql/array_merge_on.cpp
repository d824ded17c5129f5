#include "components/translator/query_sql/array_merge_on.h"

#include <map>
#include <set>

#include "components/registry/features.h"
#include "components/translator/feature_captions.h"
#include "components/translator/jterm.h"
#include "components/translator/query_sql/stage_frame.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::Expression;
using datamodel::ExprPtr;
using value::Value;
namespace f = stage_frame;

// An entity row whose left array is empty or NULL keeps its row, as in the VIA form: one
// placeholder element without a position, left out again by the reaggregation; a NULL element of
// the left array stays a NULL element, as in the VIA form. The entity rows
// are told apart by the number each side gives them in the order of their keys, as in the VIA form.
// clang-format off
const std::string_view ARRAY_MERGE_ON_LEFT_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% for key in features_key %}{{ wi(key) }}, {% endfor %}\n"
    "    {% for feature in features_non_affected_filtered %}{{ wi(outer_renames.get(feature, feature)) }}, {% endfor %}\n"
    "    {% for arr in arrays_info %}{{ wi(arr.name) }}, {% endfor %}\n"
    "    {% if numbered %}s._tv_array_merge_row AS _tv_array_merge_row, {% endif %}s._tv_array_merge_left_ord AS _tv_array_merge_left_ord,\n"
    "    s.{{ left.unnested_alias }} IS NULL AS _tv_array_merge_null,\n"
    "    {% for field in left.fields %}(s.{{ left.unnested_alias }}).{{ wi_clean(field.name|lower) }} AS {{ wi(field.name) }}{{ ',' if not loop.last else '' }}{% endfor %}\n"
    "FROM (\n"
    "    SELECT\n"
    "        {% for key in features_key %}{{ wi(key) }}, {% endfor %}\n"
    "        {% for feature in features_non_affected_filtered %}{{ wi(feature) }} AS {{ wi(outer_renames.get(feature, feature)) }}, {% endfor %}\n"
    "        {% for arr in arrays_info %}{{ wi(arr.name) }}, {% endfor %}{% if numbered %}_tv_array_merge_row, {% endif %}\n"
    "        {% if language == LanguageEnum.TRINO %}ELEMENT_AT({{ wi(left.name) }}, _tv_array_merge_position) AS {{ left.unnested_alias }},\n"
    "        _tv_array_merge_position AS _tv_array_merge_left_ord{% else %}UNNEST(CASE WHEN ARRAY_LENGTH({{ wi(left.name) }}) > 0 THEN {{ wi(left.name) }} ELSE [NULL] END) AS {{ left.unnested_alias }},\n"
    "        UNNEST(CASE WHEN ARRAY_LENGTH({{ wi(left.name) }}) > 0 THEN GENERATE_SERIES(1, ARRAY_LENGTH({{ wi(left.name) }})) ELSE [NULL] END) AS _tv_array_merge_left_ord{% endif %}\n"
    "    {% if layer > 0 %}FROM {% if numbered %}(SELECT *, ROW_NUMBER() OVER ({% if features_key|length > 0 %}ORDER BY {% for key in features_key %}{{ wi(key) }}{{ ', ' if not loop.last else '' }}{% endfor %}{% endif %}) AS _tv_array_merge_row FROM {{ ph(cte_prefix, layer - 1) }}) AS array_merge_numbered{% else %}{{ ph(cte_prefix, layer - 1) }}{% endif %}{% endif %}{% if language == LanguageEnum.TRINO %}\n"
    "    {{ 'CROSS JOIN' if layer > 0 else 'FROM' }} UNNEST(CASE WHEN CARDINALITY({{ wi(left.name) }}) > 0 THEN SEQUENCE(1, CARDINALITY({{ wi(left.name) }})) ELSE ARRAY[NULL] END) AS array_merge_positions(_tv_array_merge_position){% endif %}\n"
    ") s\n";

// The keys ride along so that the join matches the rows of one entity row only; under names of
// their own, so that a predicate reading a key reads the left side's.
const std::string_view ARRAY_MERGE_ON_RIGHT_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% for key in features_key %}{{ wi(key) }} AS {{ wi('_TV_XRIGHT_' ~ key) }}, {% endfor %}{% if numbered %}s._tv_array_merge_row AS _tv_array_merge_right_row, {% endif %}s._tv_array_merge_right_ord AS _tv_array_merge_right_ord,\n"
    "    {% for field in right.fields %}(s.{{ right.unnested_alias }}).{{ wi_clean(field.name|lower) }} AS {{ wi(field.name) }}{{ ',' if not loop.last else '' }}{% endfor %}\n"
    "FROM (\n"
    "    SELECT\n"
    "        {% for key in features_key %}{{ wi(key) }}, {% endfor %}{% if numbered %}_tv_array_merge_row, {% endif %}{% if language == LanguageEnum.TRINO %}ELEMENT_AT({{ wi(right.name) }}, _tv_array_merge_position) AS {{ right.unnested_alias }},\n"
    "        _tv_array_merge_position AS _tv_array_merge_right_ord{% else %}UNNEST({{ wi(right.name) }}) AS {{ right.unnested_alias }},\n"
    "        UNNEST(GENERATE_SERIES(1, ARRAY_LENGTH({{ wi(right.name) }}))) AS _tv_array_merge_right_ord{% endif %}\n"
    "    {% if layer > 0 %}FROM {% if numbered %}(SELECT *, ROW_NUMBER() OVER ({% if features_key|length > 0 %}ORDER BY {% for key in features_key %}{{ wi(key) }}{{ ', ' if not loop.last else '' }}{% endfor %}{% endif %}) AS _tv_array_merge_row FROM {{ ph(cte_prefix, layer - 1) }}) AS array_merge_numbered{% else %}{{ ph(cte_prefix, layer - 1) }}{% endif %}{% endif %}{% if language == LanguageEnum.TRINO %}\n"
    "    {{ 'CROSS JOIN' if layer > 0 else 'FROM' }} UNNEST(CASE WHEN CARDINALITY({{ wi(right.name) }}) > 0 THEN SEQUENCE(1, CARDINALITY({{ wi(right.name) }})) ELSE ARRAY[] END) AS array_merge_positions(_tv_array_merge_position){% endif %}\n"
    ") s\n";

const std::string_view ARRAY_MERGE_ON_JOIN_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% for key in features_key %}l.{{ wi(key) }} AS {{ wi(key) }}, {% endfor %}\n"
    "    {% for feature in features_non_affected_filtered %}l.{{ wi(outer_renames.get(feature, feature)) }} AS {{ wi(outer_renames.get(feature, feature)) }}, {% endfor %}\n"
    "    {% for arr in arrays_info %}l.{{ wi(arr.name) }} AS {{ wi(arr.name) }}, {% endfor %}\n"
    "    {% if numbered %}l._tv_array_merge_row AS _tv_array_merge_row, {% endif %}l._tv_array_merge_left_ord AS _tv_array_merge_left_ord,\n"
    "    r._tv_array_merge_right_ord AS _tv_array_merge_right_ord, l._tv_array_merge_null AS _tv_array_merge_null,\n"
    "    {% for field in output_fields %}{{ wi(field.name) }} AS {{ wi(field.name) }}{{ ',' if not loop.last else '' }}{% endfor %}\n"
    "FROM {{ ph(cte_prefix, layer, \"left_unnested\") }} l\n"
    "LEFT JOIN {{ ph(cte_prefix, layer, \"right_unnested\") }} r\n"
    "    ON {% if numbered %}l._tv_array_merge_row = r._tv_array_merge_right_row AND ({{ on_predicate }}){% else %}{{ on_predicate }}{% endif %}\n";

const std::string_view ARRAY_MERGE_ON_REAGGREGATION_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% for key in features_key %}{{ wi(key) }}, {% endfor %}\n"
    "    {% for feature in features_non_affected_filtered %}ANY_VALUE({{ wi(outer_renames.get(feature, feature)) }}) AS {{ wi(feature) }}, {% endfor %}\n"
    "    {% for arr in arrays_info %}ANY_VALUE({{ wi(arr.name) }}) AS {{ wi(arr.name) }}, {% endfor %}\n"
    "    CASE WHEN ANY_VALUE({{ wi(left.name) }}) IS NULL THEN NULL ELSE COALESCE({{ 'LIST' if language == LanguageEnum.DUCKDB else 'ARRAY_AGG' }}(CASE WHEN _tv_array_merge_null THEN NULL ELSE {{ merged_row() }} END ORDER BY _tv_array_merge_left_ord, _tv_array_merge_right_ord) FILTER (WHERE _tv_array_merge_left_ord IS NOT NULL), {{ 'ARRAY[]' if language == LanguageEnum.TRINO else '[]' }}) END AS {{ wi(feature_final) }}\n"
    "FROM {{ ph(cte_prefix, layer, \"joined\") }}\n"
    "{% if features_key|length > 0 or numbered %}\n"
    "GROUP BY {% for key in features_key %}{{ wi(key) }}{{ ', ' if not loop.last or numbered else '' }}{% endfor %}{% if numbered %}_tv_array_merge_row{% endif %}\n"
    "{% endif %}\n";
// clang-format on

namespace {

datamodel::LocalFeaturesPtr union_of(const datamodel::LocalFeatures& a,
                                     const datamodel::LocalFeatures& b) {
  return a | b;
}

const Value& identifier_unchanged() {
  static const Value v = Value::function("identifier_wrapper", [](const value::CallArgs& c) {
    return c.args.empty() ? Value("") : Value(c.args[0].str());
  });
  return v;
}

} // namespace

void _raise_array_merge_on_arity(const std::string& feature_final,
                                 datamodel::LocalFeatures& local_features,
                                 std::int64_t array_count) {
  const std::string label = feature_label(feature_final, &local_features);
  throw shared::UserException(
      "ARRAY-MERGE-ON-ARITY",
      "ARRAY_MERGE() ON only joins exactly two arrays when defining " + label + "; got " +
          std::to_string(array_count) + ".",
      shared::make_locations(datamodel::feature_name_to_location(feature_final, local_features)),
      Value::dict({{"feature_name", Value(feature_final)}, {"feature_label", Value(label)}}));
}

std::pair<datamodel::LocalFeaturesPtr, std::vector<std::string>>
_build_array_merge_on_scope(const std::string& feature_final, const ExprPtr& on_param,
                            const std::vector<ArrayMergeArray>& arrays_info,
                            datamodel::LocalFeatures& lf,
                            std::optional<shared::LanguageEnum> base_language) {
  std::vector<std::string> field_names;
  datamodel::LocalFeatures field_features;
  for (const auto& a : arrays_info)
    for (const auto& field : a.fields) {
      if (field.name.empty())
        continue;
      field_names.push_back(field.name);
      datamodel::Params params;
      params.set("type", Expression::LiteralType(field.field_type));
      field_features.set(field.name, datamodel::create_feature_or_raise(datamodel::FeatureFields{
                                         .name = field.name,
                                         .function = std::string("INPUT_TRANSFORM_L"),
                                         .params = std::move(params)}));
    }
  // Features the ARRAY_MERGE feature lists under "fields"; no feature lists none.
  datamodel::LocalFeatures listed;
  if (const auto feature = registry::get_feature(feature_final, lf))
    if (const ExprPtr fields = feature->param("fields"); fields && fields->is_not_empty())
      for (auto inner_exprs = fields->get_inner_exprs(&lf); const ExprPtr& e : *inner_exprs)
        if (auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(e.get()))
          if (auto held = literal->get_value_feature())
            listed.set(held->name, held);

  const auto base = shared::get_local_features_base();
  auto joined = union_of(base ? *base : datamodel::LocalFeatures(), lf);
  joined = union_of(*joined, field_features);
  joined = union_of(*joined, listed);
  datamodel::LocalFeaturesPtr scope = joined->clone();
  scope->set_language(base_language);
  scope->set_emitter(lf.get_emitter());
  std::vector<std::string> final_nodes;
  if (auto name = on_param->get_value_identifier())
    final_nodes.push_back(*name);
  scope->set_final_nodes(final_nodes);
  scope->load_unnamed_features("array_merge_on_predicate");
  scope->refresh();
  scope->prepare_query();
  return {scope, field_names};
}

datamodel::TypePtr compute_array_merge_on_predicate_type(const std::string& feature_final,
                                                         datamodel::LocalFeatures& lf) {
  const ExprPtr on = registry::get_feature_param(feature_final, "on", lf);
  if (on->is_empty())
    return nullptr;
  std::vector<ArrayMergeArray> entries;
  for (auto inner_exprs =
           registry::get_feature_param(feature_final, "expressions", lf)->get_inner_exprs(&lf);
       const ExprPtr& argument : *inner_exprs) {
    const datamodel::TypePtr type = registry::get_expr_type(argument, lf);
    if (!type->is_array_of_rows())
      return registry::get_expr_type(on, lf);
    ArrayMergeArray entry;
    for (const auto& field : type->get_array_inner_type()->get_row_inner_type())
      entry.fields.push_back(field);
    entries.push_back(std::move(entry));
  }
  auto [scope, names] =
      _build_array_merge_on_scope(feature_final, on, entries, lf, lf.get_language());
  if (auto name = on->get_value_identifier())
    return registry::get_feature_type(*name, *scope);
  return registry::get_expr_type(on, *scope);
}

std::string _render_array_merge_on_predicate(const std::string& feature_final,
                                             const ExprPtr& on_param,
                                             const std::vector<ArrayMergeArray>& arrays_info,
                                             datamodel::LocalFeatures& lf,
                                             shared::LanguageEnum language) {
  auto [scope, names] =
      _build_array_merge_on_scope(feature_final, on_param, arrays_info, lf, language);
  const Value jterm =
      jterm_factory({.local_features = scope,
                     .language = language,
                     .get_function_template_func = function_template_lookup(language),
                     .identifier_wrapper_factory = identifier_unchanged()});
  return render_jterm(jterm, on_param, {.layer = 0, .check_explicit_node = true});
}

sqltree::NodePtr array_merge_on_predicate_exp(const std::string& feature_final,
                                              const ExprPtr& on_param,
                                              const std::vector<ArrayMergeArray>& arrays_info,
                                              datamodel::LocalFeatures& lf,
                                              shared::LanguageEnum language) {
  auto [scope, names] =
      _build_array_merge_on_scope(feature_final, on_param, arrays_info, lf, language);
  // The field names, in both letter cases, are columns of the joined rows.
  auto ctx = std::make_shared<sqlg::SqlgContext>();
  ctx->local_features = scope;
  ctx->base_language = language;
  ctx->language = language;
  std::set<std::string> seen;
  for (const auto& name : names)
    for (const std::string& form : {name, value::str_upper(name)})
      if (seen.insert(form).second)
        ctx->explicit_nodes.push_back(form);
  sqltree::NodePtr tree = sqlg::expr_to_sqlglot(on_param, ctx);
  if (tree)
    for (const auto& node : tree->walk())
      if (node->kind() == sqltree::Kind::Column)
        if (auto identifier = node->this_();
            identifier && identifier->kind() == sqltree::Kind::Identifier)
          identifier->set("this", value::str_lower(identifier->text("this")));
  return tree;
}

std::string _query_array_merge_on(const ArrayMergeOnArgs& a) {
  const ArrayMergePreparation& p = a.prepared;
  datamodel::LocalFeatures& lf = *a.local_features;
  if (p.arrays_info.size() != 2)
    _raise_array_merge_on_arity(a.feature_final, lf,
                                static_cast<std::int64_t>(p.arrays_info.size()));
  const std::string predicate =
      _render_array_merge_on_predicate(a.feature_final, p.on_param, p.arrays_info, lf, a.language);
  const Value layout = f::entry(a.jinja_params, "cte_layout");
  const std::string prefix = f::text_entry(a.jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(a.jinja_params, "layer");

  const std::string previous = f::placeholder(layout, prefix, layer - 1);
  datamodel::OrderedMap<std::string> legacy;
  std::map<std::string, std::string> token;
  for (const char* sub : {"left_unnested", "right_unnested", "joined", "reaggregated"}) {
    token[sub] = f::placeholder(layout, prefix, layer, sub);
    legacy.set(token[sub], f::legacy_name(prefix, layer, sub));
  }
  if (layer > 0)
    legacy.set(previous, f::legacy_name(prefix, layer - 1));

  const Value arrays = a.render_kwargs.as_dict().get(Value("arrays_info"));
  const templating::Kwargs extras = {{"left", arrays.items()[0]},
                                     {"right", arrays.items()[1]},
                                     {"on_predicate", Value(predicate)},
                                     {"numbered", Value(layer > 0)}};
  static const shared::TemplateCompiled left(f::strip(ARRAY_MERGE_ON_LEFT_TEMPLATE));
  static const shared::TemplateCompiled right(f::strip(ARRAY_MERGE_ON_RIGHT_TEMPLATE));
  static const shared::TemplateCompiled join(f::strip(ARRAY_MERGE_ON_JOIN_TEMPLATE));
  static const shared::TemplateCompiled reaggregation(
      std::string(ARRAY_MERGE_ROW_MACRO) + f::strip(ARRAY_MERGE_ON_REAGGREGATION_TEMPLATE));
  static const shared::TemplateCompiled main(f::strip(ARRAY_MERGE_MAIN_TEMPLATE));
  std::vector<std::string> bodies;
  for (const auto* t : {&left, &right, &join, &reaggregation, &main})
    bodies.push_back(f::render(*t, a.render_kwargs, extras));
  if (!f::flag_entry(a.jinja_params, "is_root_cte_layout"))
    for (auto& body : bodies)
      body = _replace_placeholders_for_nested(body, legacy);
  const std::vector<std::string> deps = f::previous_layer(layout, prefix, layer);
  return _array_merge_join_finish_stage(
      layout, a.jinja_params, a.cte_type, a.feature_name,
      {{"left_unnested", bodies[0], deps},
       {"right_unnested", bodies[1], deps},
       {"joined", bodies[2], {token["left_unnested"], token["right_unnested"]}},
       {"reaggregated", bodies[3], {token["joined"]}}},
      bodies[4], {token["reaggregated"]});
}

} // namespace tarnvale::translator
