#include "components/translator/query_sql/standard.h"
#include <algorithm>
#include <set>

#include "components/registry/features.h"
#include "components/translator/jterm.h"
#include "components/translator/query.h"
#include "components/translator/query_sql/aggregate.h"
#include "components/translator/query_sql/stage_frame.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/context_vars.h"
#include "shared/jinja.h"
#include "shared/logging.h"
#include "templating/objects.h"

namespace tarnvale::translator {

using value::Value;
namespace f = stage_frame;

// clang-format off
const std::string_view shared_macros =
    "{%- macro where(where_for_this_layer) -%}\n"
    "{% if ne(where_for_this_layer) %}WHERE {% for where in where_for_this_layer.get_inner_exprs(local_features=local_features) %}\n"
    "    {{ '    ' if layer!=last_layer }}{{ 'AND ' if not loop.first }}{{ jterm(where, force_display_recursively=True) }}{% endfor %}{% endif -%}\n"
    "{%- endmacro -%}";

// The lists each node is checked against are read once per stage, not once per node.
const std::string_view STANDARD_TEMPLATE =
    "{% set where_values = where_for_this_layer.get_inner_values(local_features=local_features) %}"
    "{% set selected_values = query_attributes.select.get_inner_values(local_features=local_features) %}"
    "{% set next_layer_reports = query_plan[layer+1].fields_or_features_to_report if layer+1 < query_plan|length else [] %}"
    "SELECT\n"
    "{% for node in nodes.get_inner_exprs(local_features=local_features) -%}\n"
    "{% if is_node_displayed(node.get_value(), where_values, selected_values, next_layer_reports) %}\n"
    "{% set rendered = jterm(node, layer, False) %}"
    "{% set cast_to = literal_column_cast(node.get_value(), rendered) if layer_for_feature_min[node.get_value()]==layer else none %}"
    "{{ '\t' }}{% if cast_to %}CAST({{ rendered }} AS {{ cast_to }}){% else %}{{ rendered }}{% endif %}{% if layer_for_feature_min[node.get_value()]==layer %} AS {{ wi(node.get_value()) }}{% endif %}{{ ', \n"
    "' if not loop.last -}}\n"
    "{% endif %}\n"
    "{% endfor %}\n"
    "{% if layer > 0 %}FROM {{ ph(cte_prefix, layer - 1) }}{% elif language == LanguageEnum.BIGQUERY %}FROM (SELECT 1 AS _unit) AS _unit{% endif %}\n"
    "{{ where(where_for_this_layer) }}";

// Used as written: the leading line break goes to the macro's closing whitespace control, the
// four trailing blanks stay.
const std::string_view STANDARD_ARRAY_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% for feature_non_affected in features_non_affected %}{{ wi(feature_non_affected) }}, {% endfor %}\n"
    "    FILTER(TRANSFORM(\n"
    "        {{ wi(intermediary_array) }},\n"
    "        _tv_lp_x -> CAST(ROW(\n"
    "            {% for node in nodes.get_inner_exprs(local_features=local_features) -%}\n"
    "            {{ jterm(node, layer, check_explicit_node=False, identifier_wrapper=iwi) }}{{ ', ' if not loop.last -}}\n"
    "            {% endfor %}\n"
    "        ) AS ROW(\n"
    "            {% for node in nodes.get_inner_exprs(local_features=local_features) -%}\n"
    "            {{ node.get_value() }} {{ gt(node.get_value()) }}{{ ', ' if not loop.last -}}\n"
    "            {% endfor %}\n"
    "        ))\n"
    "    ), _tv_lp_x -> {% if ne(where_for_this_layer) %}{% for where in where_for_this_layer.get_inner_exprs(local_features=local_features) %}_tv_lp_x.{{ wi(where.get_value()) }}{{ 'AND ' if not loop.last }}{% endfor %}{% else %}TRUE{% endif %}) as {{ wi(intermediary_array) }}\n"
    "FROM {% if layer>0 %}{{ ph(cte_prefix, layer - 1) }}{% else %}source_transform{% endif %}\n"
    "    ";
// clang-format on

namespace {

bool holds(const Value& list, const Value& item) {
  if (list.is_none())
    return false;
  for (const Value& v : list.iterate())
    if (v.equals(item))
      return true;
  return false;
}

const Value& is_node_displayed_helper() {
  static const Value v = Value::function("_is_node_displayed", [](const value::CallArgs& c) {
    if (c.args.size() != 4)
      throw value::TypeError("_is_node_displayed() takes 4 positional arguments but " +
                             std::to_string(c.args.size()) + " were given");
    return Value(_is_node_displayed(c.args[0], c.args[1], c.args[2], c.args[3]));
  });
  return v;
}

const shared::TemplateCompiled& standard_compiled() {
  static const shared::TemplateCompiled t(std::string(shared_macros) + f::strip(STANDARD_TEMPLATE));
  return t;
}

const shared::TemplateCompiled& standard_array_compiled() {
  static const shared::TemplateCompiled t(std::string(shared_macros) +
                                          std::string(STANDARD_ARRAY_TEMPLATE));
  return t;
}

Value names_value(const std::vector<std::string>& names) {
  Value::List items;
  for (const auto& n : names)
    items.emplace_back(n);
  return Value::list(std::move(items));
}

// The element's name and a dot before the column reference the renderer writes.
const Value& element_field_wrapper() {
  static const Value v = Value::function("iwi", [](const value::CallArgs& c) {
    return Value(std::string(ARRAY_ELEMENT_NAME) + "." +
                 (c.args.empty() ? std::string() : c.args[0].str()));
  });
  return v;
}

// Whether `sql` is one cast of the whole expression to `type_sql`: CAST(... AS type_sql).
bool is_cast_to(std::string_view sql, std::string_view type_sql) {
  const std::string tail = " AS " + std::string(type_sql) + ")";
  if (!sql.starts_with("CAST(") || !sql.ends_with(tail))
    return false;
  // The parenthesis the CAST opens must be the one that closes the text. Quoted text is skipped:
  // a parenthesis inside a string or a quoted name does not count.
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 4; i < sql.size(); ++i) {
    const char ch = sql[i];
    if (quote) {
      if (ch == quote)
        quote = 0;
      continue;
    }
    if (ch == '\'' || ch == '"' || ch == '`')
      quote = ch;
    else if (ch == '(')
      ++depth;
    else if (ch == ')' && --depth == 0)
      return i + 1 == sql.size();
  }
  return false;
}

// The dialect type a feature's column is cast to, or none (integer_literal_column_type).
Value literal_column_cast_helper(const datamodel::LocalFeaturesPtr& local_features,
                                 const Value& language, SharedIntegerColumnTypes types) {
  if (!types)
    types = std::make_shared<std::optional<IntegerColumnTypes>>();
  return Value::function(
      "literal_column_cast",
      [local_features, language, types = std::move(types)](const value::CallArgs& c) -> Value {
        if (c.args.empty() || !local_features)
          return Value();
        const auto dialect = shared::from_dynamic<shared::LanguageEnum>(language);
        if (!*types)
          types->emplace(*local_features, dialect);
        const datamodel::TypePtr type = (**types)(c.args[0].str());
        if (!type)
          return Value();
        const std::string type_sql = type->serialize(dialect);
        // The rendered expression, when given: one that casts to the type already is left alone.
        if (c.args.size() > 1 && is_cast_to(c.args[1].str(), type_sql))
          return Value();
        return Value(type_sql);
      });
}

bool is_integer_type(const datamodel::TypePtr& type) {
  return type &&
         (type->is_xxxint() || (type->is_array() && is_integer_type(type->get_array_inner_type())));
}

// What the STANDARD template reads, found before anything is written.
struct StandardInputs {
  const Value* jterm = nullptr;
  const Value* wi = nullptr;
  const Value* ne = nullptr;
  const Value* ph = nullptr;
  const Value* cte_prefix = nullptr;
  const Value* layer = nullptr;
  std::int64_t last_layer = 0;
  // BigQuery computes no window over a SELECT without FROM: the first layer reads one row there.
  bool one_row_source = false;
  const value::DictData* layer_map = nullptr;
  const Value* where = nullptr;
  std::shared_ptr<datamodel::Expr> where_expr;
  Value where_values, selected_values, next_layer_reports;
  datamodel::ExprList nodes;
  const Value* literal_cast = nullptr;
  // Where the carried columns may go as one stand-in, and the stage they are the report list of.
  CarriedColumnStandIns* stand_ins = nullptr;
  QueryPlanStagePtr stage;
  datamodel::LocalFeaturesPtr lf;
  // Windows computed over an aggregation's groups, each grain joined back as `_grain<i>`.
  std::vector<GrainWindows> grains;
};

// Whether the stage's carried columns may go as one stand-in star: the stage reads a layer
// before it and filters none of its rows, so that every node is written; the nodes are the
// features it computes (each at this layer) followed by the ones it carries (each from an earlier
// layer), so that the carried ones are the last columns and each is written as its column.
// `earlier_only` tells whether every carried one is computed in an earlier layer (none is a
// column a binder gives in its place).
bool carries_as_stand_in(const StandardInputs& in, bool& earlier_only) {
  earlier_only = false;
  if (!in.stand_ins || !in.stage || in.layer->as_int() <= 0 || !in.where_expr->is_empty())
    return false;
  const auto& compute = in.stage->fields_or_features_to_compute;
  const auto& report = in.stage->fields_or_features_to_report;
  if (report.empty() || in.nodes->size() != compute.size() + report.size())
    return false;
  const std::int64_t layer = in.layer->as_int();
  bool earlier = true;
  for (std::size_t i = 0; i < in.nodes->size(); ++i) {
    const datamodel::ExprPtr& node = (*in.nodes)[i];
    const bool carried = i >= compute.size();
    const std::string& name = carried ? report[i - compute.size()] : compute[i];
    if (!node->is_identifier() || node->get_value_str() != name)
      return false;
    const Value* min_layer = in.layer_map->find(Value(name));
    if (!min_layer || min_layer->equals(*in.layer) == carried)
      return false;
    earlier = earlier && (!carried || (min_layer->is_int() && min_layer->as_int() < layer));
  }
  earlier_only = earlier;
  return true;
}

// The body the template writes from those inputs, calling the helpers in the template's order.
std::string standard_text(const StandardInputs& in, const datamodel::LocalFeatures* lf) {
  const std::int64_t layer = in.layer->as_int();
  std::string out = "SELECT\n";
  const std::size_t count = in.nodes->size();
  // The carried columns, the last nodes, go as one stand-in; the renderer's refusal of a name is
  // still raised here.
  bool earlier_only = false;
  const std::size_t written = in.grains.empty() && carries_as_stand_in(in, earlier_only)
                                  ? in.stage->fields_or_features_to_compute.size()
                                  : count;
  auto id = [&](const Value& name) {
    std::string text;
    templating::append_output(text, in.wi->call(value::CallArgs{{name}, {}}));
    return text;
  };
  // The windows of each grain as its subquery computes them.
  std::vector<std::string> grain_columns(in.grains.size());
  auto grain_of = [&](const std::string& name) {
    for (std::size_t g = 0; g < in.grains.size(); ++g)
      if (std::find(in.grains[g].windows.begin(), in.grains[g].windows.end(), name) !=
          in.grains[g].windows.end())
        return static_cast<std::ptrdiff_t>(g);
    return std::ptrdiff_t{-1};
  };
  for (std::size_t i = 0; i < written; ++i) {
    const datamodel::ExprPtr& node = (*in.nodes)[i];
    const Value name = node->get_value();
    if (_is_node_displayed(name, in.where_values, in.selected_values, in.next_layer_reports)) {
      const Value rendered = in.jterm->call(
          value::CallArgs{{datamodel::expr_to_value(node), *in.layer, Value(false)}, {}});
      const Value* min_layer = in.layer_map->find(name);
      const bool computed_here = min_layer && min_layer->equals(*in.layer);
      const Value cast_to =
          computed_here ? in.literal_cast->call(value::CallArgs{{name, rendered}, {}}) : Value();
      out += "\n\t";
      if (const std::ptrdiff_t g = computed_here ? grain_of(name.str()) : -1; g >= 0) {
        std::string& column = grain_columns[static_cast<std::size_t>(g)];
        column += ", ";
        if (cast_to.truthy()) {
          column += "CAST(";
          templating::append_output(column, rendered);
          column += " AS ";
          templating::append_output(column, cast_to);
          column += ')';
        } else {
          templating::append_output(column, rendered);
        }
        column += " AS " + id(name);
        out += "_grain" + std::to_string(g) + "." + id(name);
      } else if (cast_to.truthy()) {
        out += "CAST(";
        templating::append_output(out, rendered);
        out += " AS ";
        templating::append_output(out, cast_to);
        out += ')';
      } else {
        templating::append_output(out, rendered);
      }
      if (computed_here) {
        out += " AS ";
        templating::append_output(out, in.wi->call(value::CallArgs{{name}, {}}));
      }
      if (i + 1 < count)
        out += ", \n";
    }
    out += '\n';
  }
  if (written < count) {
    for (std::size_t i = written; i < count; ++i)
      registry::raise_if_const_used_as_feature((*in.nodes)[i]->get_value_str(), *lf);
    // Written back, each is the renderer's column, as in the loop above.
    out += "\n\t";
    out += in.stand_ins->add(
        in.stage->fields_or_features_to_report,
        // The nodes are made again from the names, as the stage's were: a chain's carried
        // nodes, n²/2 of them, are not kept meanwhile.
        [jterm = *in.jterm, layer = *in.layer, stage = in.stage, local_features = in.lf]() {
          const JtermRenderScope scope;
          const datamodel::ExprList nodes =
              datamodel::feature_names_to_expr(stage->fields_or_features_to_report)
                  ->get_inner_exprs(local_features.get());
          std::string text;
          for (std::size_t i = 0; i < nodes->size(); ++i) {
            text += "\n\t";
            templating::append_output(
                text, jterm.call(value::CallArgs{
                          {datamodel::expr_to_value((*nodes)[i]), layer, Value(false)}, {}}));
            if (i + 1 < nodes->size())
              text += ", \n";
            text += '\n';
          }
          return text;
        },
        layer, earlier_only);
    out += ".*\n";
  }
  out += '\n';
  if (layer > 0) {
    out += "FROM ";
    templating::append_output(out,
                              in.ph->call(value::CallArgs{{*in.cte_prefix, Value(layer - 1)}, {}}));
  } else if (in.one_row_source) {
    out += "FROM (SELECT 1 AS _unit) AS _unit";
  }
  out += '\n';
  // Each grain's windows over its distinct groups, joined back to the rows on its keys.
  for (std::size_t g = 0; g < in.grains.size(); ++g) {
    if (grain_columns[g].empty())
      continue;
    const GrainWindows& grain = in.grains[g];
    const std::string alias = "_grain" + std::to_string(g);
    auto by_text = [&](const std::string& name) {
      return std::find(grain.by_text.begin(), grain.by_text.end(), name) != grain.by_text.end();
    };
    std::string keys;
    std::string on;
    for (std::size_t k = 0; k < grain.keys.size(); ++k) {
      const std::string key = id(Value(grain.keys[k]));
      const std::string key_alias = "_grain_key" + std::to_string(k);
      keys += (k ? ", " : "") + key + " AS " + key_alias;
      on += (k ? " AND " : "");
      on += by_text(grain.keys[k])
                ? "TO_JSON_STRING(" + key + ") = TO_JSON_STRING(" + alias + "." + key_alias + ")"
                : key + " IS NOT DISTINCT FROM " + alias + "." + key_alias;
    }
    std::string previous;
    templating::append_output(previous,
                              in.ph->call(value::CallArgs{{*in.cte_prefix, Value(layer - 1)}, {}}));
    // BigQuery tells no STRUCT or ARRAY apart: there the groups are those of every column's text.
    std::string told_apart;
    std::string grouped;
    std::size_t n = 0;
    for (const auto* names : {&grain.keys, &grain.reads})
      for (const std::string& name : *names) {
        const std::string column = id(Value(name));
        const bool text = by_text(name);
        told_apart += (n ? ", " : "") + (text ? "ANY_VALUE(" + column + ") AS " + column : column);
        grouped += (n++ ? ", " : "") + (text ? "TO_JSON_STRING(" + column + ")" : column);
      }
    const std::string groups =
        grain.by_text.empty()
            ? "SELECT DISTINCT " + told_apart + " FROM " + previous
            : "SELECT " + told_apart + " FROM " + previous + " GROUP BY " + grouped;
    // Without keys the one group has no key column: the windows alone are selected.
    std::string columns = keys.empty() ? grain_columns[g].substr(2) : keys + grain_columns[g];
    out += (on.empty() ? "CROSS JOIN (SELECT " : "JOIN (SELECT ") + columns + " FROM (" + groups +
           ") AS _groups) AS " + alias + (on.empty() ? "" : " ON " + on) + "\n";
  }
  // The WHERE macro.
  if (in.ne->call(value::CallArgs{{*in.where}, {}}).truthy()) {
    out += "WHERE ";
    bool first = true;
    for (auto inner = in.where_expr->get_inner_exprs(lf); const datamodel::ExprPtr& e : *inner) {
      out += "\n    ";
      if (layer != in.last_layer)
        out += "    ";
      if (!first)
        out += "AND ";
      first = false;
      templating::append_output(
          out, in.jterm->call(value::CallArgs{{datamodel::expr_to_value(e)},
                                              {{"force_display_recursively", Value(true)}}}));
    }
  }
  return out;
}

// The STANDARD stage's body as STANDARD_TEMPLATE writes it, the template engine left out: the
// same helpers of the stage parameters are called with the same arguments, in the template's
// order, and a failure of one is reported as the template's render reports it. None when the
// parameters are not of the shapes the stage is always given, before any helper is called: the
// template then renders them, and fails where it fails as it always did.
std::optional<std::string> standard_body(const Value& jinja_params,
                                         const datamodel::LocalFeaturesPtr& local_features,
                                         const Value& where, const Value& literal_cast,
                                         CarriedColumnStandIns* stand_ins, QueryPlanStagePtr stage,
                                         std::vector<GrainWindows> grains) {
  if (!jinja_params.is_dict() || !local_features)
    return std::nullopt;
  const value::DictData& params = jinja_params.as_dict();
  StandardInputs in;
  in.jterm = params.find("jterm");
  in.wi = params.find("wi");
  in.ne = params.find("ne");
  in.ph = params.find("ph");
  in.cte_prefix = params.find("cte_prefix");
  in.layer = params.find("layer");
  const Value* last_layer = params.find("last_layer");
  const Value* layer_map = params.find("layer_for_feature_min");
  const Value* attributes = params.find("query_attributes");
  const Value* plan = params.find("query_plan");
  const Value* nodes = params.find("nodes");
  for (const Value* v : {in.jterm, in.wi, in.ne, in.ph, in.cte_prefix, in.layer, last_layer,
                         layer_map, attributes, plan, nodes})
    if (!v)
      return std::nullopt;
  if (!in.layer->is_int() || in.layer->is_big_int() || in.layer->as_int() < 0 ||
      !last_layer->is_int() || last_layer->is_big_int() || !layer_map->is_dict() ||
      !plan->is_list())
    return std::nullopt;
  const auto qa = attributes->object_as<datamodel::QueryAttributes>();
  const auto nodes_expr = nodes->object_as<datamodel::Expr>();
  in.where_expr = where.object_as<datamodel::Expr>();
  if (!qa || !qa->select || !nodes_expr || !in.where_expr)
    return std::nullopt;
  in.last_layer = last_layer->as_int();
  if (const Value* language = params.find("language"))
    in.one_row_source = language->truthy() && shared::from_dynamic<shared::LanguageEnum>(
                                                  *language) == shared::LanguageEnum::BIGQUERY;
  in.layer_map = &layer_map->as_dict();
  in.where = &where;
  in.literal_cast = &literal_cast;
  in.stand_ins = stand_ins;
  in.lf = local_features;
  in.stage = std::move(stage);
  in.grains = std::move(grains);

  const datamodel::LocalFeatures* lf = local_features.get();
  // One render writes many features: the renderer indexes its name lists once for all of them.
  const JtermRenderScope scope;
  try {
    in.where_values = in.where_expr->get_inner_values(lf);
    in.next_layer_reports = Value::list();
    const auto next = static_cast<std::size_t>(in.layer->as_int() + 1);
    const Value* next_stage = next < plan->items().size() ? &plan->items()[next] : nullptr;
    if (next_stage && !next_stage->is_object())
      return std::nullopt;
    // The selection and the next layer's report list only tell whether a name the WHERE reads
    // is written: without a WHERE every node is, and they are not read.
    if (in.where_values.truthy()) {
      in.selected_values = qa->select->get_inner_values(lf);
      if (next_stage) {
        std::optional<Value> reports =
            next_stage->as_object()->getattr("fields_or_features_to_report");
        if (!reports)
          return std::nullopt;
        in.next_layer_reports = std::move(*reports);
      }
    }
    in.nodes = nodes_expr->get_inner_exprs(lf);
    if (!in.nodes || std::any_of(in.nodes->begin(), in.nodes->end(),
                                 [](const datamodel::ExprPtr& e) { return !e; }))
      return std::nullopt;
    return standard_text(in, lf);
  } catch (const std::exception& e) {
    // What the template's render says of a failure of the helpers it calls.
    shared::get_logger("tarnvale.shared.exceptions")
        .error("Error rendering template",
               {{"template", Value(standard_compiled().source())}, {"error", Value(e.what())}});
    throw;
  }
}

} // namespace

const shared::ContextVar<std::shared_ptr<CarriedColumnStandIns>> cv_template_carried_stand_ins{
    "cv_template_carried_stand_ins", nullptr};

std::string CarriedColumnStandIns::add(const std::vector<std::string>& names,
                                       std::function<std::string()> listed, std::int64_t layer,
                                       bool earlier_only) {
  std::string marker = "__TV_CARRIED_" + std::to_string(listed_.size()) + "__";
  if (earlier_only && last_names_ && last_layer_ + 1 == layer)
    bases_.emplace(&names, last_names_);
  last_names_ = earlier_only ? &names : nullptr;
  last_layer_ = layer;
  markers_.emplace(marker, &names);
  listed_.emplace_back(marker, std::move(listed));
  return marker;
}

// A stand-in is written as "\n\t" marker ".*\n", where the template writes each column as
// "\n\t" column ", \n" (no comma after the last) "\n".
std::string CarriedColumnStandIns::listed(std::string_view text) const {
  static constexpr std::string_view kOpen = "\n\t__TV_CARRIED_";
  static constexpr std::string_view kClose = "__.*\n";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found = text.find(kOpen); found != std::string_view::npos;
       found = text.find(kOpen, found + 1)) {
    std::size_t end = found + kOpen.size();
    std::size_t index = 0;
    const std::size_t digits = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - digits < 9)
      index = index * 10 + static_cast<std::size_t>(text[end++] - '0');
    if (end == digits || index >= listed_.size() || text.substr(end, kClose.size()) != kClose)
      continue;
    out.append(text.substr(at, found - at));
    out += listed_[index].second();
    at = end + kClose.size();
    found = at - 1;
  }
  out.append(text.substr(at));
  return out;
}

// Whether an integer feature is computed from integer literals: its own, or those of the integer
// features it names, which the emitters write inline where they share its layer.
bool IntegerColumnTypes::from_literals(const std::string& name) {
  if (const auto known = memo_.find(name); known != memo_.end())
    return known->second;
  const datamodel::FeaturePtr feature = local_features_.get(name);
  return from_literals(name, feature,
                       integer_literal_column_type(name, feature, local_features_) != nullptr);
}

bool IntegerColumnTypes::from_literals(const std::string& name,
                                       const datamodel::FeaturePtr& feature, bool literal_column) {
  const auto [slot, fresh] = memo_.try_emplace(name, false); // a cycle ends the walk
  if (!fresh)
    return slot->second;
  // The walk below may add entries: the map keeps its elements where they are, not its iterators.
  bool& memo = slot->second;
  bool found = false;
  if (feature && is_integer_type(feature->feature_type)) {
    if (literal_column)
      found = true;
    else if (feature->function && *feature->function != "VALUE")
      for (const auto& [param, expr] : feature->params)
        if ((found = holds_literal(expr)))
          break;
  }
  memo = found;
  return found;
}

bool IntegerColumnTypes::holds_literal(const datamodel::ExprPtr& expr) {
  if (!expr)
    return false;
  if (expr->is_identifier())
    return from_literals(expr->get_value_str());
  const auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(expr.get());
  if (literal && std::holds_alternative<Value>(literal->value))
    return std::get<Value>(literal->value).is_int() && is_integer_type(expr->get_type());
  if (literal ? !literal->holds_list()
              : !dynamic_cast<const datamodel::ArrayExpr*>(expr.get()) &&
                    !dynamic_cast<const datamodel::RowExpr*>(expr.get()))
    return false;
  for (auto inner = expr->get_inner_exprs(&local_features_); const datamodel::ExprPtr& e : *inner)
    if (holds_literal(e))
      return true;
  return false;
}

datamodel::TypePtr IntegerColumnTypes::operator()(const std::string& name) {
  const datamodel::FeaturePtr feature = local_features_.get(name);
  if (datamodel::TypePtr literal = integer_literal_column_type(name, feature, local_features_))
    return literal;
  if (language_ != shared::LanguageEnum::DUCKDB && language_ != shared::LanguageEnum::TRINO)
    return nullptr;
  if (!feature || !feature->function || *feature->function == "ALIAS" ||
      !from_literals(name, feature, false))
    return nullptr;
  return feature->feature_type;
}

datamodel::TypePtr integer_literal_column_type(const std::string& name,
                                               const datamodel::LocalFeatures& local_features) {
  return integer_literal_column_type(name, local_features.get(name), local_features);
}

datamodel::TypePtr integer_literal_column_type(const std::string& name,
                                               const datamodel::FeaturePtr& feature,
                                               const datamodel::LocalFeatures& local_features) {
  if (!feature || !feature->feature_type || !feature->feature_type->is_xxxint())
    return nullptr;
  // An alias writes what it names: follow aliases to the definition (a cycle ends the walk).
  datamodel::FeaturePtr definition = feature;
  std::set<std::string> seen;
  if (definition->function == "ALIAS")
    seen.insert(name);
  while (definition && definition->function == "ALIAS") {
    const datamodel::ExprPtr named = definition->param("feature");
    if (!named || !named->is_identifier() || !seen.insert(named->get_value_str()).second)
      return nullptr;
    definition = local_features.get(named->get_value_str());
  }
  if (!definition || definition->function != "VALUE")
    return nullptr;
  const datamodel::ExprPtr value = definition->param("value");
  if (!value || !value->is_literal())
    return nullptr;
  const auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(value.get());
  if (!literal || !std::holds_alternative<Value>(literal->value) ||
      !std::get<Value>(literal->value).is_int())
    return nullptr;
  return feature->feature_type;
}

bool _is_node_displayed(const Value& node_value, const Value& where_values,
                        const Value& select_values, const Value& next_layer_to_report_values) {
  return !holds(where_values, node_value) || holds(select_values, node_value) ||
         holds(next_layer_to_report_values, node_value);
}

datamodel::ExprPtr where_for_layer(const Value& jinja_params) {
  const Value by_layer = f::entry(jinja_params, "where_by_layer");
  const Value layer = f::entry(jinja_params, "layer");
  if (by_layer.is_dict())
    if (const Value* found = by_layer.as_dict().find(layer); found && !found->is_none())
      return datamodel::expr_from_value(*found);
  return datamodel::Expression::Empty();
}

std::string query_standard(const Value& jinja_params,
                           const datamodel::LocalFeaturesPtr& local_features,
                           SharedIntegerColumnTypes column_types, CarriedColumnStandIns* stand_ins,
                           QueryPlanStagePtr stage) {
  const Value layout = f::entry(jinja_params, "cte_layout");
  const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(jinja_params, "layer");
  const Value where = datamodel::expr_to_value(where_for_layer(jinja_params));
  const Value cast = literal_column_cast_helper(local_features, f::entry(jinja_params, "language"),
                                                std::move(column_types));
  std::vector<GrainWindows> grains;
  if (local_features)
    if (const Value plan = f::entry_or(jinja_params, "query_plan"); plan.is_sequence())
      for (const Value& item : plan.iterate())
        if (const auto at = item.object_as<QueryPlanStage>(); at && at->layer == layer)
          grains = grain_windows(at->fields_or_features_to_compute, jinja_params, layer,
                                 *local_features);
  // Written here in debug mode too, so that a request compiles alike with debug records or
  // without (the template would list every carried column, and computes every window over the
  // rows).
  std::optional<std::string> direct = standard_body(jinja_params, local_features, where, cast,
                                                    stand_ins, std::move(stage), std::move(grains));
  const std::string body = direct ? std::move(*direct)
                                  : f::render(standard_compiled(), jinja_params,
                                              {{"local_features", Value(local_features)},
                                               {"where_for_this_layer", where},
                                               {"is_node_displayed", is_node_displayed_helper()},
                                               {"literal_column_cast", cast}});
  return f::finish_layer_stage(jinja_params, body, f::previous_layer(layout, prefix, layer),
                               shared::CteTypeEnum::STANDARD);
}

std::string
query_standard_array(const Value& jinja_params, const datamodel::LocalFeaturesPtr& local_features,
                     const std::optional<std::vector<std::string>>& features_non_affected,
                     const std::optional<std::vector<std::string>>&) {
  const Value carried = names_value(features_non_affected.value_or(std::vector<std::string>{}));
  const Value layout = f::entry(jinja_params, "cte_layout");
  const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(jinja_params, "layer");
  const std::string body =
      f::render(standard_array_compiled(), jinja_params,
                {{"local_features", Value(local_features)},
                 {"where_for_this_layer", datamodel::expr_to_value(where_for_layer(jinja_params))},
                 {"features_non_affected", carried},
                 {"intermediary_array", Value("intermediary_array")},
                 {"iwi", element_field_wrapper()}});
  return f::finish_layer_stage(jinja_params, body, f::previous_layer(layout, prefix, layer),
                               shared::CteTypeEnum::STANDARD_ARRAY);
}

} // namespace tarnvale::translator
