// The rewrites of external and inline table sources, and of inline BIND_COLUMNS sources.
//
// `rewrite_external_table` turns every EXTERNAL_COLUMNS feature of the closure into an
// EXTERNAL_SQL (or EXTERNAL_VIEW) feature over a generated sub-query; `rewrite_bind_columns` turns
// BIND_COLUMNS over CSV, TSV or JSON text into a BIND_SQL binding, and leaves BIND_COLUMNS over
// SQL and BIND_SQL_OR to the emitters, every query the user wrote (a string literal stands for the
// query it holds) replaced by that query as the library writes it (UserException
// "BIND-COLUMNS-SQL-PARSE-ERROR" or "BIND-SQL-OR-SQL-PARSE-ERROR" when it is not exactly one
// query). Both change the catalogue in place; the catalogue's methods of the same names reach them
// once
// `install_external_table_rewrites` has run, which linking this module in does.
//
// Text the user writes never enters the generated SQL as text: SQL sources are parsed and written
// again in the target dialect, table names are read as (dotted) names and written as identifiers,
// column names and aliases are written as identifiers of the dialect, and inline values become
// escaped string literals.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/rewrites/rewrite_external_table_values.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/misc/models.h"
#include "shared/enums.h"
#include "shared/jinja.h"
#include "value/value.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using datamodel::TypePtr;
using shared::LanguageEnum;

// --- The rewrites ----------------------------------------------------------------------------

void rewrite_external_table(LocalFeatures& local_features);
// The rewrite of one EXTERNAL_COLUMNS feature, for a source only a binding of the query reads.
void rewrite_external_table_feature(const std::string& name, const datamodel::FeaturePtr& feature,
                                    LocalFeatures& local_features);
void rewrite_bind_columns(LocalFeatures& local_features);
// Installs the two as the catalogue operations "rewrite_external_table" and
// "rewrite_bind_columns".
void install_external_table_rewrites();

// --- Select items and ON conditions --------------------------------------------------------------

std::vector<std::string>
_build_select_items_with_aliases(const std::vector<std::string>& source_columns,
                                 const std::vector<std::string>& aliases,
                                 const std::optional<std::vector<TypePtr>>& column_types = {},
                                 const std::optional<std::vector<std::string>>& bound_columns = {},
                                 std::optional<LanguageEnum> language = std::nullopt);
std::vector<std::string>
_apply_aliases_to_select_items(const std::vector<std::string>& base_select_items,
                               const std::vector<std::string>& aliases,
                               const std::vector<TypePtr>& column_types, LanguageEnum language);
using ColumnTypesByName = std::vector<std::pair<std::string, TypePtr>>;
std::vector<std::string>
_build_on_conditions(const std::vector<std::string>& bound_columns,
                     const std::vector<ExprPtr>& bound_feature_exprs, std::string_view feature_name,
                     LocalFeatures& local_features,
                     const ColumnTypesByName& column_types_by_bound_col = {},
                     std::optional<LanguageEnum> language = std::nullopt);
std::string _render_literal_on_condition(std::string_view bound_col,
                                         const value::Value& literal_value,
                                         const TypePtr& col_type = nullptr,
                                         std::optional<LanguageEnum> language = std::nullopt);

// --- Inline sources -----------------------------------------------------------------------------

// The cells of an inline CSV or TSV payload as the source's rows read them, for every reader of
// the payload (the source's sub-query and the checks of its keys): the header's fields as
// written, each data row's fields trimmed.
struct InlineDsvCells {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // The header position a declared column reads: its name against the header fields, both in
  // the form _inline_name_key compares, the later of two equal ones; none when no field matches.
  std::optional<std::size_t> position(std::string_view column) const;
};
// The member of one object of an inline JSON payload that a declared column reads, for every
// reader of the payload: the later of the members whose names equal the column's in the form
// _inline_name_key compares; none when no member matches.
std::optional<value::Value> _inline_json_member(const value::Value& object,
                                                std::string_view column);
// The value a cell of an inline source (a CSV or TSV field as read, a JSON member as decoded)
// holds once written into its column of a number, day, time, boolean or text type, for the checks
// of its keys: 01 and 1 are one key in an integer column, true and "t" in a boolean one, 1 and "1"
// in a text one, as the join reads them. None for a NULL, for a column of any other type, for a
// cell the column holds as written and for a value the column cannot hold (the source refuses
// it).
std::optional<value::Value> _inline_key_value(const value::Value& cell, const TypePtr& type);
// A payload the delimited reader rejects, with the reader's description.
struct InlineDsvFault {
  std::string description;
};
// The payload dedented (the blanks and tabs every line with other characters starts with) and
// trimmed.
std::string _inline_dsv_text(std::string_view content);
// The cells of a payload `_inline_dsv_text` prepared; no header for an empty text. InlineDsvFault
// for text the reader rejects.
InlineDsvCells _read_inline_dsv(std::string_view text, char delimiter);

using FromAndItems = std::pair<std::string, std::vector<std::string>>;
FromAndItems
_parse_dsv_to_source(std::string_view dsv_content, const std::vector<std::string>& source_columns,
                     const std::vector<TypePtr>& column_types, std::string_view feature_name,
                     const std::vector<datamodel::Location>& location, LanguageEnum language,
                     std::string_view format_name, LocalFeatures* local_features = nullptr);
FromAndItems _parse_json_to_source(std::string_view json_content,
                                   const std::vector<std::string>& source_columns,
                                   const std::vector<TypePtr>& column_types,
                                   std::string_view feature_name,
                                   const std::vector<datamodel::Location>& location,
                                   LanguageEnum language, LocalFeatures* local_features = nullptr);

// --- SQL text the user wrote --------------------------------------------------------------------

// The library's dialect of a language; the generic dialect for languages it has none of.
std::string source_sql_dialect(LanguageEnum language);
// One SQL query, parsed in the dialect and written again by the library; a query written as one
// string literal ('SELECT ...') is read from the literal's value. Text that is not exactly one
// query: UserException `code` with the message given and the parser's text as "hint"
// (extensions), at `location`.
std::string parse_one_query(std::string_view sql, LanguageEnum language, std::string_view code,
                            std::string_view message,
                            const std::vector<datamodel::Location>& location = {});
// The same for query text as a string literal of the query language holds it, its quotes doubled:
// the text is undoubled before it is read. The query written is SQL as the stages paste it.
std::string reparse_user_query(std::string_view sql, LanguageEnum language, std::string_view code,
                               std::string_view message,
                               const std::vector<datamodel::Location>& location = {});

} // namespace tarnvale::translator
