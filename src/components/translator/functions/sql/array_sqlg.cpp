#include "components/translator/functions/sql/array_sqlg.h"

#include "sqltree/builders.h"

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

} // namespace tarnvale::translator::functions::sql
