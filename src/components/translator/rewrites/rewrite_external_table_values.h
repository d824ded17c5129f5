// The literals of inline table sources: each value of a CSV, TSV or JSON payload written as an
// SQL literal of its column's type in the dialect, the reading of array and row cell texts, and the
// templates of the generated sub-queries. The rewrites of the sources (rewrite_external_table.h)
// build on it; it needs nothing of theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/misc/models.h"
#include "shared/enums.h"
#include "shared/jinja.h"
#include "value/value.h"

namespace tarnvale::translator {

using datamodel::LocalFeatures;
using datamodel::TypePtr;
using shared::LanguageEnum;

// --- Module templates ------------------------------------------------------------------------

const shared::TemplateCompiled& TEMPLATE_BIGQUERY_UNNEST();
const shared::TemplateCompiled& TEMPLATE_VALUES_CLAUSE();
const shared::TemplateCompiled& TEMPLATE_VALUES_CLAUSE_SQLITE();
const shared::TemplateCompiled& TEMPLATE_SELECT_QUERY();
const shared::TemplateCompiled& TEMPLATE_CAST_ITEM();
const shared::TemplateCompiled& TEMPLATE_CAST_ITEM_JSON_PARSE();
const shared::TemplateCompiled& TEMPLATE_CAST_ITEM_TRINO_ARRAY_TIMESTAMP();
const shared::TemplateCompiled& TEMPLATE_ON_CONDITION();
const shared::TemplateCompiled& TEMPLATE_CAST_ITEM_TRINO_TIMESTAMP();
const shared::TemplateCompiled& _TMPL_DSV_MISSING_COLUMNS();
const shared::TemplateCompiled& _TMPL_JSON_MISSING_KEYS();
// A day count, "day" or "days", and an optional clock time (case-insensitive).
const std::regex& _DUCKDB_INTERVAL_DAY_TIME();

// --- Inline values -----------------------------------------------------------------------------
// An inline value is a value::Value: none, bool, int (no 64-bit limit), float, str, list, dict.

// The value of an array or row cell text: JSON first, else the literal notation of lists in
// brackets, structs in braces, quoted strings and bare words. None for text neither reads.
value::Value _parse_slt_literal_text(std::string_view text);

// A single-quoted SQL string literal of the value's text (NULL for none).
std::string _escape_sql_string(const value::Value& value,
                               std::optional<LanguageEnum> language = std::nullopt);
// The SQL text of one inline cell for the column's type and the dialect.
std::string _inline_source_value_to_sql(const value::Value& value,
                                        std::optional<LanguageEnum> language = std::nullopt,
                                        const TypePtr& col_type = nullptr);
// DataFusion constructors (MAKE_ARRAY, NAMED_STRUCT) and typed literals of a value.
std::string _datafusion_typed_literal(const value::Value& value, const TypePtr& col_type,
                                      LanguageEnum language);
using IntervalPartsList = std::vector<std::int64_t>;
std::optional<IntervalPartsList> _parse_interval_parts_for_trino_tsv(std::string_view value);
// UserException "INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT" for an interval of years or months: the
// column is cast to Trino's INTERVAL, one of days and times.
std::optional<std::string> _trino_interval_literal_sql(std::string_view value);
std::string _trino_inline_cast_item(std::string_view col, const TypePtr& col_type,
                                    std::string_view alias);
// The VALUES from clause and one cast select item per column.
std::pair<std::string, std::vector<std::string>>
_inline_values_clause_and_select_items(const std::vector<std::vector<std::string>>& escaped_rows,
                                       const std::vector<std::string>& source_columns,
                                       const std::vector<TypePtr>& column_types,
                                       LanguageEnum language);
// "." or " when defining <label>.".
std::string _message_end(std::string_view feature_name, LocalFeatures* local_features);

// The form in which a declared name and a payload's name (a header field, a JSON member, a key
// of a row's object) are compared: a bare name of the request is upper-cased in full before it
// is read (ß is SS), so the payload's name is taken through the same upper case before both are
// lower-cased, and straße in the header is the column straße declared bare.
std::string _inline_name_key(std::string_view name);

} // namespace tarnvale::translator
