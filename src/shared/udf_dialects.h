// The SQL languages a request may hold text of its own in: a UDF's bodies (IMPLEMENTED AS <dialect>
// SQL (...)) and the raw SQL blocks of the back end. The request's reading takes such text in its
// language's quoting, so that a ")" in a literal or a comment ends nothing; the UDF's compiling
// parses the bodies in the same languages.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shared/enums.h"
#include "sqltree/tokenizer.h"

namespace tarnvale::shared {

// The dialects a UDF body may be written for: the SQL languages of the back ends.
inline constexpr std::array<LanguageEnum, 4> UDF_SQL_DIALECTS = {
    LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION};

// The member an IMPLEMENTED AS dialect word names (trimmed, any case); none for a word that names
// none of the four.
std::optional<LanguageEnum> udf_sql_dialect(std::string_view dialect_name);
bool is_udf_sql_dialect(std::string_view dialect_name);
// The refusal of a word that names none of them.
inline constexpr std::string_view kUdfUnknownDialect = "UDF-UNKNOWN-DIALECT";
std::string udf_unknown_dialect_message(std::string_view dialect_name);

// How the dialect writes its tokens, for the four dialects above; null for any other language.
const sqltree::TokenizerSettings* sql_tokenizer_settings(LanguageEnum language);

// The byte length of the SQL body that starts `rest` (the text after the body's "("), read in the
// quoting of the dialect that `dialect_name` names, so that a ")" in its literals or comments ends
// nothing; npos for a word that names none of the four dialects (the UDF's own error tells) or a
// body the dialect cannot read to its closing ")".
std::size_t udf_sql_body_length(std::string_view dialect_name, std::string_view rest);

} // namespace tarnvale::shared
