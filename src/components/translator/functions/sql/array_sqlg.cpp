#include "components/translator/functions/sql/array_sqlg.h"

#include "shared/better_enum.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql {

sqlg::SqlglotNode _sqlg_df_select_unnest(const sqlg::SqlglotNode& array, std::string_view column,
                                         std::string_view table_alias) {
  auto unnest = sqltree::make(sqltree::Kind::Unnest, {{"expressions", sqltree::NodeList{array}}});
  auto projection = sqltree::make(
      sqltree::Kind::Alias, {{"this", unnest}, {"alias", sqltree::to_identifier(column, true)}});
  return sqltree::make(
      sqltree::Kind::Subquery,
      {{"this", sqltree::select({projection})},
       {"alias", sqltree::make(sqltree::Kind::TableAlias,
                               {{"this", sqltree::to_identifier(table_alias, false)}})}});
}

sqlg::SqlglotNode
_sqlg_struct_pack(const sqlg::SqlgBuild& b,
                  const std::vector<std::pair<std::string, sqlg::SqlglotNode>>& fields) {
  sqltree::NodeList entries;
  entries.reserve(fields.size());
  for (const auto& [name, value] : fields)
    entries.push_back(
        sqltree::make(sqltree::Kind::PropertyEQ,
                      {{"this", sqlg::_row_field_identifier(name, b.ctx->base_language)},
                       {"expression", value}}));
  return sqltree::make(sqltree::Kind::Struct, {{"expressions", std::move(entries)}});
}

sqlg::SqlglotNode _sqlg_array_len(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array) {
  const sqltree::Kind kind = b.ctx->base_language == shared::LanguageEnum::DUCKDB
                                 ? sqltree::Kind::Length
                                 : sqltree::Kind::ArraySize;
  return sqltree::make(kind, {{"this", array}});
}

sqlg::SqlglotNode _sqlg_df_int(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& index) {
  return sqltree::cast(
      index, sqltree::DataType::build("INT", sqlg::sqlglot_dialect_name(b.ctx->base_language)),
      false);
}

sqlg::SqlglotNode _sqlg_df_array_slice(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array,
                                       const sqlg::SqlglotNode& start, const sqlg::SqlglotNode& end,
                                       const sqlg::SqlglotNode& step) {
  std::vector<sqltree::Node::ArgEntry> args = {{"this", array}, {"start", _sqlg_df_int(b, start)}};
  if (end)
    args.push_back({"end", _sqlg_df_int(b, end)});
  if (step)
    args.push_back({"step", _sqlg_df_int(b, step)});
  return sqltree::make(sqltree::Kind::ArraySlice, std::move(args));
}

sqlg::SqlglotNode _sqlg_row_field(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& row,
                                  std::string_view field_name) {
  if (b.ctx->base_language == shared::LanguageEnum::DATAFUSION)
    return sqltree::make(sqltree::Kind::Bracket,
                         {{"this", row},
                          {"expressions", sqltree::NodeList{sqltree::literal_string(
                                              value::str_lower(field_name))}}});
  return sqltree::make(
      sqltree::Kind::Dot,
      {{"this", row},
       {"expression", sqlg::_row_field_identifier(field_name, b.ctx->base_language)}});
}

sqlg::SqlglotNode _sqlg_array_element_at(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array,
                                         const sqlg::SqlglotNode& index) {
  switch (b.ctx->base_language) {
  case shared::LanguageEnum::DUCKDB:
    return sqlg::sqlg_func("list_element", {array, index});
  case shared::LanguageEnum::TRINO:
    return sqltree::bracket(array, index, 1, true);
  case shared::LanguageEnum::DATAFUSION:
    return sqlg::sqlg_func("array_element", {array, _sqlg_df_int(b, index)});
  default:
    b.raise_user_exception("ARRAY-ELEMENT-AT-NOT-SUPPORTED-DIALECT",
                           "1-based array element access is not available for SQL dialect " +
                               std::string(shared::member_name(b.ctx->base_language)) +
                               " when defining " + b.defining_feature_label() + ".");
  }
}

sqlg::SqlglotNode _sqlg_positional_row(const sqltree::NodeList& values) {
  return sqltree::anonymous("row", values);
}

} // namespace tarnvale::translator::functions::sql
