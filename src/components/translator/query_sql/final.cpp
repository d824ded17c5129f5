#include "components/translator/query_sql/final.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "components/translator/jterm.h"
#include "components/translator/query_sql/stage_frame.h"
#include "components/translator/utils.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/context_vars.h"
#include "shared/jinja.h"
#include "shared/logging.h"
#include "templating/objects.h"

namespace tarnvale::translator {

using value::Value;
namespace f = stage_frame;

// clang-format off
// Trimming leaves the first expression: the SELECT text begins with two line breaks.
const std::string_view FINAL_TEMPLATE =
    "{{ '\n"
    "' }}\n"
    "/*\n"
    "reference = {{ reference }} [final layer={{ last_layer+1 }}]\n"
    "CteTypeEnum.FINAL\n"
    "*/\n"
    "\n"
    "SELECT\n"
    "    {% for feature in query_attributes.select.get_inner_exprs(local_features=local_features) %}{{ jterm(feature) }} AS {{ wi_clean(feature) }}{{ ', ' if not loop.last }}{% endfor %}\n"
    "FROM {{ ph(cte_prefix, last_layer) }}\n"
    "{% if query_attributes.where.is_not_empty() %}WHERE {{ jterm(query_attributes.where) }}\n"
    "{% endif %}\n"
    "{% if query_attributes.order_by.is_not_empty() %}ORDER BY\n"
    "    {% for ob, obac, obnull in zip(query_attributes.order_by.get_inner_exprs(local_features=local_features), query_attributes.order_by_asc_desc.get_inner_exprs(local_features=local_features), query_attributes.order_by_nulls.get_inner_exprs(local_features=local_features)) %}\n"
    "    {% if language == LanguageEnum.BIGQUERY and gto(ob).is_xxxfloat() %}IS_NAN({{ jterm(ob) }}){{ ' ' + jterm(obac) if ne(obac) else '' }}{{ ' NULLS ' + jterm(obnull) if ne(obnull) else ' NULLS LAST' }}, {% endif %}{{ jterm(ob) }}\n"
    "    {{ ' ' + jterm(obac) if ne(obac) else '' }}\n"
    "    {{ ' NULLS ' + jterm(obnull) if ne(obnull) else (' NULLS LAST' if language == LanguageEnum.BIGQUERY or (language == LanguageEnum.DATAFUSION and ne(obac) and jterm(obac)|upper == 'DESC') else '') }}\n"
    "    {{ ', ' if not loop.last }}\n"
    "    {% endfor %}\n"
    "{% endif %}\n"
    "{% if query_attributes.limit.is_not_empty() and not discard_limit_offset %}LIMIT {{ jterm(query_attributes.limit) }}{% endif %}\n"
    "{% if query_attributes.offset.is_not_empty() and not discard_limit_offset %}OFFSET {{ jterm(query_attributes.offset) }}{% endif %}";

const std::string_view FINAL_ARRAY_TEMPLATE =
    "SELECT\n"
    "            {% for feature in features_non_affected %}{{ '\n"
    "\t' }}{{ wi(feature) }}, {% endfor %}\n"
    "            TRANSFORM(\n"
    "                {% if ne(query_attributes.limit) %}SLICE({% endif %}\n"
    "                    {% if ne(query_attributes.order_by) %}\n"
    "                    ARRAY_SORT(\n"
    "                    {% endif %}\n"
    "                        {% if ne(query_attributes.having) %}\n"
    "                            FILTER(intermediary_array, _tv_lp_x -> {{ jterm(query_attributes.having) }}),  -- Having clause\n"
    "                        {% else %}\n"
    "                            intermediary_array,  -- No having clause\n"
    "                        {% endif %}\n"
    "                    {% if ne(query_attributes.order_by) %}\n"
    "                        (_tv_lp_x, _tv_lp_y) ->\n"
    "                            {% for ob, obac, obnull in zip(query_attributes.order_by.get_inner_exprs(local_features=local_features), query_attributes.order_by_asc_desc.get_inner_exprs(local_features=local_features), query_attributes.order_by_nulls.get_inner_exprs(local_features=local_features)) %}\n"
    "                            CASE\n"
    "                                WHEN _tv_lp_x.{{ jterm(ob, identifier_wrapper=iwi) }} IS NULL AND _tv_lp_y.{{ jterm(ob, identifier_wrapper=iwi) }} IS NULL THEN 0\n"
    "                                WHEN _tv_lp_x.{{ jterm(ob, identifier_wrapper=iwi) }} IS NULL THEN -1\n"
    "                                WHEN _tv_lp_y.{{ jterm(ob, identifier_wrapper=iwi) }} IS NULL THEN 1\n"
    "                                WHEN _tv_lp_x.{{ jterm(ob, identifier_wrapper=iwi) }} < _tv_lp_y.{{ jterm(ob, identifier_wrapper=iwi) }} THEN -1\n"
    "                                WHEN _tv_lp_x.{{ jterm(ob, identifier_wrapper=iwi) }} > _tv_lp_y.{{ jterm(ob, identifier_wrapper=iwi) }} THEN 1\n"
    "                                ELSE 0\n"
    "                            END{% if jterm(obac) == 'DESC' %} * -1{% endif %}\n"
    "                            {{',' if not loop.last}}\n"
    "                            {% endfor %}\n"
    "                    ),\n"
    "                    {% endif %}\n"
    "                    {% if ne(query_attributes.limit) %}1, {{ jterm(query_attributes.limit) }}), {% endif %}\n"
    "                _tv_lp_x -> CAST(\n"
    "                    ROW({% for field in query_attributes.select.get_inner_exprs(local_features=local_features) %}{{ jterm(field) }}{{ ', ' if not loop.last }}{% endfor %})\n"
    "                    AS ROW({% for field in query_attributes.select.get_inner_exprs(local_features=local_features) %}{{ wi(field) }} {{ gt(field) }}{{ ', ' if not loop.last }}{% endfor %})\n"
    "                )\n"
    "            ) AS feature_transformed\n"
    "        FROM {{ ph(cte_prefix, last_layer) }}";
// clang-format on

namespace {

const shared::TemplateCompiled& final_compiled() {
  static const shared::TemplateCompiled t(f::strip(FINAL_TEMPLATE));
  return t;
}

const shared::TemplateCompiled& final_array_compiled() {
  static const shared::TemplateCompiled t(f::strip(FINAL_ARRAY_TEMPLATE));
  return t;
}

// The query attributes with the direction and nulls lists as long as the ORDER BY keys: the
// templates walk the three lists together, and a shorter one would silently drop the keys past
// its end. The stage parameters' own attributes are left as they are.
Value order_by_aligned(const Value& jinja_params) {
  const Value given = f::entry(jinja_params, "query_attributes");
  auto attributes = given.object_as<datamodel::QueryAttributes>();
  if (!attributes || !attributes->order_by || attributes->order_by->is_empty())
    return given;
  const auto* lf_value = jinja_params.as_dict().find("local_features");
  const auto lf = lf_value ? lf_value->object_as<datamodel::LocalFeatures>() : nullptr;
  const std::size_t keys = attributes->order_by->get_inner_exprs(lf.get())->size();
  auto padded = [&](const datamodel::ExprPtr& list) -> datamodel::ExprPtr {
    std::vector<datamodel::ExprPtr> items;
    if (list && list->is_not_empty())
      items = *list->get_inner_exprs(lf.get());
    if (items.size() >= keys)
      return list;
    items.resize(keys, datamodel::Expression::Empty());
    return std::make_shared<datamodel::ArrayExpr>(std::move(items));
  };
  datamodel::ExprPtr directions = padded(attributes->order_by_asc_desc);
  datamodel::ExprPtr nulls = padded(attributes->order_by_nulls);
  if (directions == attributes->order_by_asc_desc && nulls == attributes->order_by_nulls)
    return given;
  auto aligned = std::make_shared<datamodel::QueryAttributes>(*attributes);
  aligned->order_by_asc_desc = directions;
  aligned->order_by_nulls = nulls;
  return Value(aligned);
}

// The FINAL stage's body as FINAL_TEMPLATE writes it for a query without ORDER BY, the template
// engine left out: the same helpers of the stage parameters are called with the same arguments,
// in the template's order, and a failure of one is reported as the template's render reports
// it. None when the parameters are not of the shapes the stage is always given, or the query
// sorts, before any helper is called: the template then renders them.
std::optional<std::string> final_body(const Value& jinja_params,
                                      const std::optional<std::string>& reference, bool discard) {
  if (!jinja_params.is_dict())
    return std::nullopt;
  const value::DictData& params = jinja_params.as_dict();
  const Value* jterm = params.find("jterm");
  const Value* wi_clean = params.find("wi_clean");
  const Value* ph = params.find("ph");
  const Value* cte_prefix = params.find("cte_prefix");
  const Value* last_layer = params.find("last_layer");
  const Value* attributes = params.find("query_attributes");
  const Value* local_features = params.find("local_features");
  for (const Value* v : {jterm, wi_clean, ph, cte_prefix, last_layer, attributes, local_features})
    if (!v)
      return std::nullopt;
  if (!last_layer->is_int() || last_layer->is_big_int() ||
      last_layer->as_int() == std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  const auto qa = attributes->object_as<datamodel::QueryAttributes>();
  const auto lf = local_features->object_as<datamodel::LocalFeatures>();
  if (!qa || !lf || !qa->select || !qa->where || !qa->order_by || !qa->limit || !qa->offset ||
      qa->order_by->is_not_empty())
    return std::nullopt;

  const JtermRenderScope scope;
  try {
    auto call = [](const Value& helper, Value arg) {
      return helper.call(value::CallArgs{{std::move(arg)}, {}});
    };
    std::string out = "\n\n/*\nreference = ";
    templating::append_output(out, reference ? Value(sql_comment_text(*reference)) : Value());
    out += " [final layer=";
    out += std::to_string(last_layer->as_int() + 1);
    out += "]\nCteTypeEnum.FINAL\n*/\n\nSELECT\n    ";
    const auto features = qa->select->get_inner_exprs(lf.get());
    if (!features) // a selection of no list: the template says what it makes of it
      return std::nullopt;
    for (std::size_t i = 0; i < features->size(); ++i) {
      const Value feature = datamodel::expr_to_value((*features)[i]);
      templating::append_output(out, call(*jterm, feature));
      out += " AS ";
      templating::append_output(out, call(*wi_clean, feature));
      if (i + 1 < features->size())
        out += ", ";
    }
    out += "\nFROM ";
    templating::append_output(out, ph->call(value::CallArgs{{*cte_prefix, *last_layer}, {}}));
    out += '\n';
    if (qa->where->is_not_empty()) {
      out += "WHERE ";
      templating::append_output(out, call(*jterm, datamodel::expr_to_value(qa->where)));
      out += '\n';
    }
    out += "\n\n";
    if (qa->limit->is_not_empty() && !discard) {
      out += "LIMIT ";
      templating::append_output(out, call(*jterm, datamodel::expr_to_value(qa->limit)));
    }
    out += '\n';
    if (qa->offset->is_not_empty() && !discard) {
      out += "OFFSET ";
      templating::append_output(out, call(*jterm, datamodel::expr_to_value(qa->offset)));
    }
    return out;
  } catch (const std::exception& e) {
    // What the template's render says of a failure of the helpers it calls.
    shared::get_logger("tarnvale.shared.exceptions")
        .error("Error rendering template",
               {{"template", Value(final_compiled().source())}, {"error", Value(e.what())}});
    throw;
  }
}

const Value& name_unchanged() {
  static const Value v = Value::function("iwi", [](const value::CallArgs& c) {
    return c.args.empty() ? Value("") : Value(c.args[0].str());
  });
  return v;
}

} // namespace

std::string query_final(const Value& jinja_params,
                        const std::optional<std::vector<std::string>>& options,
                        const std::optional<std::string>& reference) {
  const std::vector<std::string> given = options.value_or(std::vector<std::string>{});
  const bool discard = std::find(given.begin(), given.end(), "transform_u") != given.end();
  std::optional<std::string> direct;
  if (!shared::cv_debug_mode.get())
    direct = final_body(jinja_params, reference, discard);
  std::string body;
  if (direct) {
    body = std::move(*direct);
  } else {
    // The template's values are made before the list that passes them: a value that fails to be
    // made (parameters without query attributes) must not leave a half-built list of values to
    // unwind, which GCC 12 destroys past its scope.
    Value query_attributes = order_by_aligned(jinja_params);
    Value comment = reference ? Value(sql_comment_text(*reference)) : Value();
    body = f::render(final_compiled(), jinja_params,
                     {{"reference", std::move(comment)},
                      {"discard_limit_offset", Value(discard)},
                      {"query_attributes", std::move(query_attributes)}});
  }
  return f::finish_final_stage(jinja_params, body, shared::CteTypeEnum::FINAL);
}

std::string query_final_array(const Value& jinja_params,
                              const std::optional<std::vector<std::string>>& features_non_affected,
                              const std::optional<std::vector<std::string>>&) {
  Value::List carried;
  for (const auto& n : features_non_affected.value_or(std::vector<std::string>{}))
    carried.emplace_back(n);
  const std::string body = f::render(final_array_compiled(), jinja_params,
                                     {{"features_non_affected", Value::list(std::move(carried))},
                                      {"iwi", name_unchanged()},
                                      {"query_attributes", order_by_aligned(jinja_params)}});
  return f::finish_final_stage(jinja_params, body, shared::CteTypeEnum::FINAL_ARRAY);
}

} // namespace tarnvale::translator
