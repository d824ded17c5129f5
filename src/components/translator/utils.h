// Small SQL-writing helpers used by the templates and emitters: literals, identifiers and
// layout of generated query text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/functions/function.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "value/value.h"

namespace tarnvale::translator {

using shared::LanguageEnum;

// Signatures of every combination of alternatives (see datamodel::generate_signatures).
std::vector<std::pair<datamodel::FunctionSignature, value::Value>>
generate_signatures(const std::vector<datamodel::SignatureSlot>& slots);

// The body of a single-quoted SQL string literal denoting `text` in the language: quotes doubled;
// BIGQUERY escapes backslashes, quotes, line feeds, carriage returns and tabs with a backslash, and
// SNOWFLAKE (which reads backslash escapes too) doubles backslashes. The caller adds the quotes.
// A text holding U+0000 cannot stand in SQL text: UserException "SQL-STRING-NUL-CHARACTER" (QUELM
// keeps it).
std::string sql_literal_string(std::string_view text, LanguageEnum language);
// The complete string literal: the body between single quotes. DUCKDB writes a text holding U+0000
// as a parenthesised concatenation with CHR(0), the one dialect here that stores the character.
std::string sql_string_literal(std::string_view text, LanguageEnum language);
// The same for a static value shown in a result row (its text form; "" for none).
std::string sanitize_static_data_in_query(const value::Value& v, LanguageEnum language);

// The one rule by which generated SQL and Quelm spell a name. ALWAYS quotes it; WHEN_NEEDED keeps a
// plain name bare, so the dialect resolves it by its own case rules, and quotes any other. Plain in
// SQL: [A-Za-z_][A-Za-z0-9_]* and none of the words a supported dialect reserves; in QUELM: such
// segments (which may also hold "@") joined by ".", a feature's namespace path.
// Quoting: "name" with "" for a quote; BIGQUERY `name` with the escapes of its strings. An empty
// name: UserException "SQL-IDENTIFIER-EMPTY"; one holding U+0000 in a SQL language:
// "SQL-IDENTIFIER-NUL-CHARACTER".
enum class IdentifierQuoting : std::uint8_t { ALWAYS, WHEN_NEEDED };
// UserException "SQL-IDENTIFIER-NUL-CHARACTER" when the name holds U+0000 and the language is a SQL
// language (QUELM keeps it): no identifier of a dialect holds the character.
void refuse_nul_in_sql_name(std::string_view name, LanguageEnum language);
// UserException "SQL-IDENTIFIER-NUL-CHARACTER" at `location` when SQL text the user wrote (a
// source's query, a UDF's body), which is read and written again, holds U+0000: no dialect reads
// the character in its text, and none may be handed it. `what` names the text in the message.
void refuse_nul_in_sql_text(std::string_view sql, std::string_view what, LanguageEnum language,
                            shared::Locations location);
std::string sql_identifier(std::string_view name, LanguageEnum language,
                           IdentifierQuoting quoting = IdentifierQuoting::WHEN_NEEDED);
// True when `sql_identifier` with WHEN_NEEDED quotes the name in the language.
bool sql_identifier_needs_quotes(std::string_view name, LanguageEnum language);
// True when `word` (any letter case) is reserved by one of the SQL dialects the engine writes.
bool is_reserved_sql_word(std::string_view word);

// The SQL text of a feature or field name: sql_identifier with WHEN_NEEDED.
std::string quelm_identifier_to_flexible_sql(std::string_view name, LanguageEnum language);
// The SQL identifier of a column the engine generates: the same rule.
std::string quelm_identifier_to_clean_sql(std::string_view name, LanguageEnum language);
// The name bare where the dialect reads it bare; a name that needs quotes keeps them, so that it
// still reads as one identifier.
std::string quelm_identifier_to_flexible_sql_wo_quotes(std::string_view name,
                                                       LanguageEnum language);

// A row field name (its exact spelling) in Quelm text: bare when the parser reads it bare as that
// name (an identifier, or a keyword it also takes as a name; ORDER is neither), else between
// double quotes with a double quote inside doubled, so that the parser reads the very name back.
std::string quelm_field_name_text(std::string_view name);
// The name between double quotes as the parser reads it back (a doubled single quote written
// single), whatever its characters.
std::string quelm_quoted_name_text(std::string_view name);
// The name a column name of the request stands for, from the form the parse keeps of it: the
// text between its quotes (a doubled double quote for one) with each single quote doubled once
// more. A source's column is read under this name.
std::string quelm_name_as_named(std::string_view kept);
// The parts of a table name as a TABLE(...) source writes it (parser::table_name_parts).
std::optional<std::vector<std::string>> table_name_parts(std::string_view written);
// The SQL of such a table name: each part by sql_identifier with WHEN_NEEDED.
std::optional<std::string> sql_table_name(std::string_view written, LanguageEnum language);
// A feature or field name as FORMAT writes it when the request wrote it bare: bare when the parser
// reads it back bare as that name, else between double quotes (a keyword such as SELECT, a name
// such as "x-y"). A namespace path (a name with ".") is quoted whole when one of its parts would
// not read bare: quotes enclose a whole name, and bare TV.A/B.X would read as a division. One kept
// with the quotes of a part stays as written.
std::string quelm_name_text(std::string_view name);
// A feature's name as Quelm text that reads back as that feature: bare when it reads bare, a
// dotted name when each of its parts does; else quoted whole (TV.A/B.X, TV.SELECT.X).
bool feature_name_reads_bare_in_quelm(std::string_view name);
std::string quelm_feature_name_text(std::string_view name);

// Text from outside the engine (a reference, a name) as it may stand inside a block comment: a
// blank goes between the two characters of every "*/" and "/*", so that the text neither closes
// the comment nor, in the dialects whose comments nest (DuckDB's), opens another one that would
// swallow the query. Everything else stays as written, so the comment still reads as the text.
std::string sql_comment_text(std::string_view text);

// Identifier writers for templates: called with a column name and an optional wrapper
// function name, they give the column reference (wrapped as W(ref)). The plain writer always
// quotes the name (an exact reference); the clean writer writes its flexible form. Both follow
// sql_identifier.
using IdentifierWriter =
    std::function<std::string(std::string_view column, const std::optional<std::string>& wrapper)>;
IdentifierWriter wi_sql_factory(LanguageEnum language);
IdentifierWriter wi_sql_clean_factory(LanguageEnum language);

// The lines of a query text, split at the line breaks outside its quoted texts (strings, quoted
// names): a line break inside one is the text's, and what follows it is no line of the layout.
// A quote inside a line comment opens nothing. With `block_comments_are_text`, a line break
// inside a block comment is the comment's as well.
std::vector<std::string_view> lines_outside_quotes(std::string_view text,
                                                   bool block_comments_are_text = false);
// Every non-empty line of lines_outside_quotes prefixed with `spaces` blanks.
std::string indent(std::string_view text, int spaces = 4);
// Layout clean-up of generated SQL that never changes its meaning: trailing blanks removed,
// runs of blank lines reduced to one, leading and trailing blank lines dropped. Text inside
// quotes and comments is left as it is.
std::string beautify(std::string_view sql, std::optional<LanguageEnum> language = std::nullopt);

// "AGG_SUM" -> "SUM", "WF_RANK" -> "RANK"; other names unchanged.
std::string strip_leading_agg_or_wf_prefix(std::string_view name);

// A SQL literal of a static value: NULL, TRUE/FALSE, numbers, quoted texts, DATE/TIMESTAMP
// literals, arrays in the language's array syntax. value::TypeError for values with no literal.
std::string format_static_sql_value(const value::Value& v, LanguageEnum language);

} // namespace tarnvale::translator
