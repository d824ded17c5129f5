#include "components/translator/query_sql/source_query.h"

#include "components/registry/features.h"
#include "components/translator/jterm.h"
#include "components/translator/query_sql/stage_frame.h"
#include "components/translator/utils.h"
#include "shared/exceptions.h"

#include <map>

namespace tarnvale::translator {

using datamodel::Expression;
using datamodel::ExprPtr;
using value::Value;
namespace f = stage_frame;

namespace {

constexpr std::string_view kSourceFunction = "EXTERNAL_WITH_BINDINGS";

std::vector<std::string> names_of(const Value& list) {
  std::vector<std::string> out;
  for (const Value& v : list.iterate())
    out.push_back(v.as_str());
  return out;
}

std::vector<std::string> referenced_names(const ExprPtr& expr, datamodel::LocalFeatures& lf) {
  std::vector<std::string> out;
  if (!expr || expr->is_empty())
    return out;
  for (auto inner_exprs = expr->get_inner_exprs(&lf); const ExprPtr& e : *inner_exprs)
    if (auto name = e->get_value_feature_name())
      out.push_back(*name);
  return out;
}

// The definitions an EXTERNAL_WITH_BINDINGS feature carries, a later one of a name winning.
datamodel::LocalFeatures carried_catalogue(const datamodel::Feature& source,
                                           datamodel::LocalFeatures& lf) {
  datamodel::LocalFeatures out;
  if (const ExprPtr catalog = source.param("catalog"); catalog && catalog->is_not_empty())
    for (auto inner_exprs = catalog->get_inner_exprs(&lf); const ExprPtr& e : *inner_exprs)
      if (auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(e.get()))
        if (auto held = literal->get_value_feature())
          out.set(held->name, held);
  return out;
}

const Value& identifier_unchanged() {
  static const Value v = Value::function("identifier_wrapper", [](const value::CallArgs& c) {
    return c.args.empty() ? Value("") : Value(c.args[0].str());
  });
  return v;
}

// A dotted table name with each part written as an identifier of the language.
std::string table_identifier(std::string_view dotted, shared::LanguageEnum language) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = dotted.find('.', start);
    const std::string_view part =
        dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    out += (out.empty() ? "" : ".") + sql_identifier(part, language);
    if (dot == std::string_view::npos)
      return out;
    start = dot + 1;
  }
}

std::string literal_text(const ExprPtr& e) {
  return e ? e->get_value_str() : std::string();
}

} // namespace

SourceQuery create_source_query(const Value& jinja_params,
                                const datamodel::LocalFeaturesPtr& local_features) {
  datamodel::LocalFeatures& lf = *local_features;
  const auto language =
      shared::from_dynamic<shared::LanguageEnum>(f::entry(jinja_params, "language"));
  const std::int64_t layer = f::int_entry(jinja_params, "layer");
  const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
  const Value layout = f::entry(jinja_params, "cte_layout");
  const Value stage = f::entry(jinja_params, "query_plan").getitem(Value(layer));
  const std::vector<std::string> compute = names_of(stage.getattr("fields_or_features_to_compute"));
  const std::vector<std::string> report = names_of(stage.getattr("fields_or_features_to_report"));

  SourceQuery out;
  std::vector<std::string> items;
  std::vector<std::string> from;
  for (const auto& name : report)
    items.push_back("_previous." + sql_identifier(name, language, IdentifierQuoting::ALWAYS));
  if (layer > 0)
    from.push_back(f::placeholder(layout, prefix, layer - 1) + " AS _previous");

  std::vector<std::string> provided_items;
  const Value jterm = f::entry_or(jinja_params, "jterm");
  const JtermRenderScope render_scope;
  for (const auto& name : compute) {
    const datamodel::FeaturePtr feature = registry::get_feature(name, lf);
    if (feature->function != kSourceFunction) {
      // Another feature of the layer: written as the row stage writes it.
      items.push_back(render_jterm(jterm, Expression::Identifier(name),
                                   {.layer = layer, .check_explicit_node = false}) +
                      " AS " + sql_identifier(name, language, IdentifierQuoting::ALWAYS));
      continue;
    }
    datamodel::LocalFeatures carried = carried_catalogue(*feature, lf);
    const datamodel::LocalFeaturesPtr scope = lf | carried;
    const std::vector<std::string> provided =
        referenced_names(registry::get_feature_param(name, "features", lf), lf);
    Value explicit_nodes = Value::list();
    for (const auto& p : provided)
      explicit_nodes.items().emplace_back(p);
    const Value renderer =
        jterm_factory({.local_features = scope,
                       .language = language,
                       .explicit_nodes = explicit_nodes,
                       .get_function_template_func = function_template_lookup(language),
                       .identifier_wrapper_factory = identifier_unchanged()});
    std::map<std::string, std::string> source_of;
    for (const auto& source_name :
         referenced_names(registry::get_feature_param(name, "sources", lf), lf)) {
      const datamodel::FeaturePtr source = registry::get_feature(source_name, *scope);
      const std::string alias = "_source_" + std::to_string(from.size() - (layer > 0 ? 1 : 0));
      const std::string function = source->function.value_or("");
      const ExprPtr query = source->param("query");
      std::string sql;
      if ((function == "BIND_VALUES" || function == "BIND_COLUMNS") && query &&
          query->is_literal() && !literal_text(query).empty())
        sql = "(" + literal_text(query) + ")";
      else
        sql = render_jterm(renderer, Expression::Identifier(source_name),
                           {.force_display_recursively = true});
      from.push_back(sql + " AS " + alias);
      const std::vector<std::string> bound = referenced_names(source->param("features"), *scope);
      for (const auto& b : bound)
        source_of.emplace(b, alias);
      if (function == "BIND_COLUMNS" && literal_text(source->param("source_type")) != "SQL") {
        SourceValidation validation{
            .table = table_identifier(literal_text(source->param("source_content")), language),
            .columns = {}};
        const ExprPtr columns = source->param("columns");
        const datamodel::ExprList column_exprs =
            columns ? columns->get_inner_exprs(scope.get()) : datamodel::make_expr_list();
        for (std::size_t i = 0; i < column_exprs->size() && i < bound.size(); ++i)
          validation.columns.emplace_back(
              sql_identifier(literal_text((*column_exprs)[i]), language, IdentifierQuoting::ALWAYS),
              registry::get_feature_type(bound[i], *scope));
        out.validations.push_back(std::move(validation));
      }
    }
    for (const auto& p : provided) {
      auto at = source_of.find(p);
      const std::string column = sql_identifier(p, language, IdentifierQuoting::ALWAYS);
      const datamodel::TypePtr type = registry::get_feature_type(p, *scope);
      provided_items.push_back("CAST(" + (at == source_of.end() ? "" : at->second + ".") + column +
                               " AS " + type->serialize(language) + ") AS " + column);
    }
  }
  items.insert(items.end(), provided_items.begin(), provided_items.end());
  if (from.empty())
    throw shared::ApplicationException("SOURCE-STAGE-WITHOUT-SOURCE",
                                       "A SOURCE stage needs a previous layer or a source to read");

  std::string sql = "SELECT\n";
  for (std::size_t i = 0; i < items.size(); ++i)
    sql += "    " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  if (items.empty())
    sql += "    *\n";
  sql += "FROM " + from[0];
  for (std::size_t i = 1; i < from.size(); ++i)
    sql += "\nCROSS JOIN " + from[i];
  out.source_query = std::move(sql);
  return out;
}

} // namespace tarnvale::translator
