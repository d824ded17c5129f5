#include "components/translator/query_sql/source_query.h"

#include "components/registry/features.h"
#include "components/translator/dependencies.h"
#include "components/translator/feature_captions.h"
#include "components/translator/jterm.h"
#include "components/translator/query_sql/stage_frame.h"
#include "components/translator/sqlg/nodes.h"
#include "components/translator/utils.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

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

[[noreturn]] void raise_malformed(std::string_view condition) {
  throw shared::ApplicationException("SOURCE-ON-CONDITION-MALFORMED",
                                     "The ON condition of an external source is not a list of "
                                     "SELF.column=value equalities: " +
                                         std::string(condition));
}

// The end of the quoted text that begins at `at` (its closing quote's position plus one): BigQuery
// escapes a quote with a backslash, the other dialects double it.
std::size_t quoted_end(std::string_view text, std::size_t at, shared::LanguageEnum language) {
  const bool backslash = language == shared::LanguageEnum::BIGQUERY;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (backslash && text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] != '\'')
      continue;
    if (!backslash && i + 1 < text.size() && text[i + 1] == '\'') {
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::string_view::npos;
}

// The condition read and written again by the SQL library: it holds the literals the source's
// binding wrote, which reach the query only as the library's own literals.
std::string rewritten_condition(const std::string& condition, shared::LanguageEnum language) {
  const std::string dialect = sqlg::sqlglot_dialect_name(language);
  return sqltree::parse_one(condition, dialect)->sql(dialect);
}

} // namespace

std::vector<std::string> source_carried_columns(const std::vector<std::string>& report,
                                                datamodel::LocalFeatures& lf) {
  static const std::set<std::string, std::less<>> kBinders = {"BIND_SQL", "BIND_SQL_OR",
                                                              "BIND_VALUES", "BIND_COLUMNS"};
  std::vector<std::string> out;
  auto add = [&](const std::string& name) {
    if (std::find(out.begin(), out.end(), name) == out.end())
      out.push_back(name);
  };
  for (const auto& name : report) {
    const datamodel::FeaturePtr f = lf.get(name);
    if (f && f->function && kBinders.contains(*f->function)) {
      for (const auto& bound : referenced_names(f->param("features"), lf))
        add(bound);
      continue;
    }
    add(name);
  }
  return out;
}

std::vector<SourceConditionTerm> parse_source_on_condition(std::string_view condition,
                                                           shared::LanguageEnum language) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  // A byte of a letter outside ASCII is part of a name too: a bound column may be named so.
  const auto word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < condition.size() && blank(condition[at]))
      ++at;
  };
  // Whether the keyword stands at `from` as a word of its own.
  const auto keyword_at = [&](std::size_t from, std::string_view keyword) {
    if (from + keyword.size() > condition.size())
      return false;
    for (std::size_t i = 0; i < keyword.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(condition[from + i])) != keyword[i])
        return false;
    const std::size_t after = from + keyword.size();
    return (from == 0 || !word_char(condition[from - 1])) &&
           (after == condition.size() || !word_char(condition[after]));
  };
  // A name of the language: a run of word characters and dots, or a double-quoted name.
  const auto read_name = [&]() -> std::string_view {
    const std::size_t begin = at;
    if (at < condition.size() && condition[at] == '"') {
      const std::size_t close = condition.find('"', at + 1);
      if (close == std::string_view::npos || close == at + 1)
        raise_malformed(condition);
      at = close + 1;
      return condition.substr(begin, at - begin);
    }
    while (at < condition.size() && (word_char(condition[at]) || condition[at] == '.'))
      ++at;
    if (at == begin)
      raise_malformed(condition);
    return condition.substr(begin, at - begin);
  };

  std::vector<SourceConditionTerm> terms;
  skip_blanks();
  if (at == condition.size())
    return terms;
  while (true) {
    skip_blanks();
    if (!keyword_at(at, "SELF"))
      raise_malformed(condition);
    at += 4;
    skip_blanks();
    if (at == condition.size() || condition[at] != '.')
      raise_malformed(condition);
    ++at;
    skip_blanks();
    SourceConditionTerm term{.column = std::string(read_name()), .feature = {}, .literal = {}};
    skip_blanks();
    if (at == condition.size() || condition[at] != '=')
      raise_malformed(condition);
    ++at;
    skip_blanks();
    if (at < condition.size() && condition[at] == '%') {
      ++at;
      skip_blanks();
      const std::string_view name = read_name();
      // Feature names are upper-cased by the language unless quoted.
      term.feature = name.front() == '"' ? std::string(name.substr(1, name.size() - 2))
                                         : value::str_upper(std::string(name));
    } else {
      // A literal runs to the next AND outside its quotes and parentheses.
      const std::size_t begin = at;
      int depth = 0;
      while (at < condition.size()) {
        const char c = condition[at];
        if (c == '\'') {
          at = quoted_end(condition, at, language);
          if (at == std::string_view::npos)
            raise_malformed(condition);
          continue;
        }
        if (c == '(')
          ++depth;
        else if (c == ')' && --depth < 0)
          raise_malformed(condition);
        else if (depth == 0 && keyword_at(at, "AND"))
          break;
        ++at;
      }
      if (depth != 0)
        raise_malformed(condition);
      std::size_t stop = at;
      while (stop > begin && blank(condition[stop - 1]))
        --stop;
      term.literal = std::string(condition.substr(begin, stop - begin));
      if (term.literal.empty())
        raise_malformed(condition);
    }
    terms.push_back(std::move(term));
    skip_blanks();
    if (at == condition.size())
      return terms;
    if (!keyword_at(at, "AND"))
      raise_malformed(condition);
    at += 3;
  }
}

bool is_lookup_source(const datamodel::Feature& source) {
  return source.function == std::optional<std::string>("EXTERNAL_SQL_QUERY");
}

void refuse_view_source(const datamodel::Feature& source, datamodel::LocalFeatures& scope) {
  if (source.function != std::optional<std::string>("EXTERNAL_VIEW_QUERY"))
    return;
  // The query feature is named after the source's own feature, which the split leaves holding
  // the extract under that name.
  std::string feature = source.name;
  constexpr std::string_view kQuerySuffix = "_QUERY";
  if (value::str_upper(feature).ends_with(kQuerySuffix)) {
    const std::string base = feature.substr(0, feature.size() - kQuerySuffix.size());
    if (scope.contains(base))
      feature = base;
  }
  const std::string label = feature_label(feature, &scope);
  throw shared::UserException(
      "EXTERNAL-VIEW-NOT-SUPPORTED",
      "EXTERNAL_VIEW() sources are not available in the serving runtime's SQL, which reads no "
      "rows of an online view (read the data with EXTERNAL_COLUMNS() from a TABLE or SQL source) "
      "when defining " +
          label + ".",
      shared::make_locations(datamodel::feature_name_to_location(feature, scope)),
      Value::dict({{"feature_name", Value(feature)}, {"feature_label", Value(label)}}));
}

std::vector<std::string> source_condition_features(const datamodel::Feature& source,
                                                   shared::LanguageEnum language) {
  std::vector<std::string> out;
  if (source.function != std::optional<std::string>("EXTERNAL_SQL_QUERY"))
    return out;
  const ExprPtr condition = source.param("on_condition");
  if (!condition || condition->is_empty())
    return out;
  for (const auto& term : parse_source_on_condition(condition->get_value_str(), language))
    if (term.feature && std::find(out.begin(), out.end(), *term.feature) == out.end())
      out.push_back(*term.feature);
  return out;
}

std::vector<std::string> written_source_condition_features(const datamodel::Feature& source,
                                                           shared::LanguageEnum language) {
  std::vector<std::string> out;
  if (source.function != std::optional<std::string>("EXTERNAL_SQL") &&
      source.function != std::optional<std::string>("EXTERNAL_VIEW"))
    return out;
  const ExprPtr condition = source.param("on_condition");
  if (!condition || condition->is_empty())
    return out;
  std::string text = condition->get_value_str();
  const bool generated = source.computed_properties.is_dict() &&
                         source.computed_properties.as_dict().contains(Value("sql_generated"));
  if (!generated)
    for (std::size_t pos = 0; (pos = text.find("''", pos)) != std::string::npos; ++pos)
      text.erase(pos, 1);
  try {
    for (const auto& term : parse_source_on_condition(text, language))
      if (term.feature && std::find(out.begin(), out.end(), *term.feature) == out.end())
        out.push_back(*term.feature);
  } catch (const shared::ApplicationException& e) {
    if (e.code != "SOURCE-ON-CONDITION-MALFORMED")
      throw;
    out.clear();
  }
  return out;
}

std::string lookup_join_condition(const datamodel::Feature& source, const std::string& alias,
                                  const std::map<std::string, std::string>& source_of,
                                  const std::vector<std::string>& carried, bool has_previous,
                                  shared::LanguageEnum language,
                                  const std::function<std::string(const std::string&)>& written) {
  const ExprPtr condition = source.param("on_condition");
  if (!condition || condition->is_empty())
    return "TRUE";
  auto column_of = [&](const std::string& feature) {
    const std::string column = sql_identifier(feature, language, IdentifierQuoting::ALWAYS);
    if (auto at = source_of.find(feature); at != source_of.end())
      return at->second + "." + column;
    if (has_previous && std::find(carried.begin(), carried.end(), feature) != carried.end())
      return "_previous." + column;
    return "(" + written(feature) + ")";
  };
  std::string out;
  for (const auto& term : parse_source_on_condition(condition->get_value_str(), language)) {
    if (!out.empty())
      out += " AND ";
    out += alias + "." + quelm_identifier_to_flexible_sql(term.column, language) + " = " +
           (term.feature ? column_of(*term.feature) : term.literal);
  }
  return out;
}

std::string
write_stage_columns(const std::string& sql,
                    const std::function<std::optional<std::string>(const std::string&)>& provided,
                    bool has_previous, const datamodel::LocalFeatures& lf,
                    shared::LanguageEnum language) {
  const std::string dialect = sqlg::sqlglot_dialect_name(language);
  const auto tree =
      sqltree::parse_one(sql, dialect)
          ->transform([&](const sqltree::NodePtr& node) -> sqltree::NodePtr {
            if (node->kind() != sqltree::Kind::Column || node->has("db"))
              return node;
            // A field of a provided row, F.field as the language writes it.
            if (node->has("table")) {
              if (auto written = provided(node->text("table")))
                return sqltree::parse_one("(" + *written + ")." + node->node("this")->sql(dialect),
                                          dialect);
              return node;
            }
            const std::string name = node->text("this");
            if (auto written = provided(name))
              return sqltree::parse_one(*written, dialect);
            if (has_previous && lf.contains(name))
              return sqltree::column(name, "_previous", "", "", true);
            return node;
          });
  return tree->sql(dialect);
}

bool rests_on_provided(const std::string& feature, const std::vector<std::string>& provided,
                       const datamodel::LocalFeatures& lf) {
  if (std::find(provided.begin(), provided.end(), feature) != provided.end())
    return true;
  for (const auto& up : get_upstream_dependencies({feature}, lf, nullptr, false))
    if (std::find(provided.begin(), provided.end(), up) != provided.end())
      return true;
  return false;
}

std::optional<std::pair<std::string, std::string>>
lookup_extract_column(const datamodel::Feature& provided, const std::vector<std::string>& lookups,
                      shared::LanguageEnum language) {
  if (provided.function != std::optional<std::string>("EXTERNAL_SQL_EXTRACT"))
    return std::nullopt;
  const ExprPtr source = provided.param("source");
  const ExprPtr column = provided.param("column");
  if (!source || !source->is_identifier() || !column || column->is_empty())
    return std::nullopt;
  const std::string name = *source->get_value_identifier();
  if (std::find(lookups.begin(), lookups.end(), name) == lookups.end())
    return std::nullopt;
  return std::make_pair(name, quelm_identifier_to_clean_sql(column->get_value_str(), language));
}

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
  std::vector<std::string> joins;
  const std::vector<std::string> carried_columns = source_carried_columns(report, lf);
  for (const auto& name : carried_columns)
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
    std::vector<std::string> lookups;
    std::map<std::string, std::string> lookup_alias;
    auto next_alias = [&] {
      return "_source_" + std::to_string(from.size() + joins.size() - (layer > 0 ? 1 : 0));
    };
    const std::vector<std::string> sources =
        referenced_names(registry::get_feature_param(name, "sources", lf), lf);
    for (const auto& source_name : sources) {
      const datamodel::FeaturePtr source = registry::get_feature(source_name, *scope);
      if (is_lookup_source(*source)) {
        lookups.push_back(source_name);
        continue;
      }
      refuse_view_source(*source, *scope);
      const std::string alias = next_alias();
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
    // A provided feature as the stage reads it: a lookup's row column once the lookup is joined
    // (none before, `pending` set), a source's column, else a column of its own name.
    bool pending = false;
    auto provided_sql = [&](const std::string& p) -> std::optional<std::string> {
      if (std::find(provided.begin(), provided.end(), p) == provided.end())
        return std::nullopt;
      const datamodel::FeaturePtr definition = registry::get_feature(p, *scope);
      std::string column = sql_identifier(p, language, IdentifierQuoting::ALWAYS);
      if (auto extract = lookup_extract_column(*definition, lookups, language)) {
        const auto joined = lookup_alias.find(extract->first);
        if (joined == lookup_alias.end()) {
          pending = true;
          return std::nullopt;
        }
        column = joined->second + "." + extract->second;
      } else if (auto at = source_of.find(p); at != source_of.end()) {
        column = at->second + "." + column;
      }
      const datamodel::TypePtr type = registry::get_feature_type(p, *scope);
      return "CAST(" + column + " AS " + type->serialize(language) + ")";
    };
    // Lookups come after every source whose features their conditions read, and after the
    // lookups that provide the features their conditions rest on.
    std::vector<std::string> waiting = lookups;
    while (!waiting.empty()) {
      std::vector<std::string> still_waiting;
      for (const auto& source_name : waiting) {
        const datamodel::FeaturePtr source = registry::get_feature(source_name, *scope);
        pending = false;
        if (from.empty())
          from.push_back("(SELECT 1 AS _unit) AS _unit");
        const std::string alias = next_alias();
        const std::string condition = lookup_join_condition(
            *source, alias, source_of, carried_columns, layer > 0, language,
            [&](const std::string& feature) {
              const std::string sql =
                  rests_on_provided(feature, provided, *scope)
                      ? render_jterm(renderer, Expression::Identifier(feature),
                                     {.force_display_recursively = true})
                      : render_jterm(jterm, Expression::Identifier(feature),
                                     {.layer = layer, .check_explicit_node = false});
              return write_stage_columns(sql, provided_sql, layer > 0, lf, language);
            });
        if (pending) {
          still_waiting.push_back(source_name);
          continue;
        }
        joins.push_back("LEFT JOIN (" + literal_text(source->param("query")) + ") AS " + alias +
                        " ON " + rewritten_condition(condition, language));
        lookup_alias.emplace(source_name, alias);
      }
      if (still_waiting.size() == waiting.size())
        throw shared::ApplicationException(
            "SOURCE-LOOKUPS-CYCLIC", "The ON conditions of the lookups " + still_waiting.front() +
                                         " and others rest on each other's rows");
      waiting = std::move(still_waiting);
    }
    for (const auto& p : provided)
      provided_items.push_back(*provided_sql(p) + " AS " +
                               sql_identifier(p, language, IdentifierQuoting::ALWAYS));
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
  for (const auto& join : joins)
    sql += "\n" + join;
  out.source_query = std::move(sql);
  return out;
}

} // namespace tarnvale::translator
