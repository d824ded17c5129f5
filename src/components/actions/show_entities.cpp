#include "components/actions/show_entities.h"

#include <fmt/format.h>

#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/generator.h"
#include "value/unicode.h"

namespace tarnvale::actions {

namespace {

using value::Value;

sqltree::NodePtr literal_of(const Value& v) {
  if (v.is_none())
    return sqltree::null();
  if (v.is_bool())
    return sqltree::boolean(v.as_bool());
  if (v.is_int() && !v.is_big_int())
    return sqltree::literal_number(v.as_int());
  if (v.is_float())
    return sqltree::literal_number(v.as_float());
  if (v.is_str())
    return sqltree::literal_string(v.as_str());
  if (v.is_decimal())
    return sqltree::literal_number(v.decimal_text());
  throw shared::ApplicationException(
      "STATIC-DATA-VALUE-NOT-SUPPORTED",
      fmt::format("A value of type {} cannot be returned as a literal row value", v.type_name()));
}

} // namespace

std::string generate_query_sql_to_return_static_data(const Value& data,
                                                     const std::optional<ColumnSpec>& fixed_columns,
                                                     shared::LanguageEnum language) {
  if (!data.is_list())
    throw value::TypeError("static data must be a list of rows, not " +
                           std::string(data.type_name()));
  const std::string dialect = value::str_lower(std::string(shared::get_sqlglot_name(language)));
  ColumnSpec columns;
  if (fixed_columns) {
    columns = *fixed_columns;
  } else if (!data.items().empty()) {
    const Value& first = data.items().front();
    if (!first.is_dict())
      throw value::TypeError("a static data row must be a dict");
    for (const Value& key : first.iterate())
      columns.emplace_back(key.str(), "");
  }
  auto select_of = [&](const Value* row) {
    sqltree::NodeList projections;
    for (const auto& [name, type] : columns) {
      Value cell;
      if (row) {
        if (!row->is_dict())
          throw value::TypeError("a static data row must be a dict");
        cell = row->as_dict().get(Value(name));
      }
      sqltree::NodePtr expr = literal_of(cell);
      if (!type.empty())
        expr = sqltree::cast(expr, type, "duckdb");
      projections.push_back(sqltree::alias_(expr, name, false, true));
    }
    return sqltree::generate(*sqltree::select(std::move(projections)), dialect);
  };
  if (data.items().empty())
    return select_of(nullptr) + " LIMIT 0";
  std::string out;
  for (const Value& row : data.items()) {
    if (!out.empty())
      out += " UNION ALL ";
    out += select_of(&row);
  }
  return out;
}

void show_entities(const parser::AntlrActions& actions, bool /*is_explain_only*/,
                   shared::LanguageEnum /*language*/) {
  if (!actions.any_of_type(shared::QuelmActionType::SHOW_ENTITIES))
    return;
  throw shared::ApplicationException("SHOW-ENTITIES-ACTION-NOT-BUILT",
                                     "SHOW statements are answered by the SHOW action, which this "
                                     "build does not provide");
}

} // namespace tarnvale::actions
