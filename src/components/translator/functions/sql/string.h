// The string definitions of the catalogue: characters and code points, concatenation, C-style
// formatting, distances, case conversion, length, padding and trimming, the Luhn check, search,
// splitting, substrings, replacement and the phonetic functions. Their syntax-tree builders live
// in string_sqlg; the definitions name them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

namespace string {

// --- Shared sub-trees ------------------------------------------------------------------------

sqlg::SqlglotNode _sqlg_duckdb_int(const sqlg::SqlglotNode& expr);
sqlg::SqlglotNode _sqlg_singleton_varchar_array(const sqlg::SqlgBuild& b,
                                                const sqlg::SqlglotNode& element);
sqlg::SqlglotNode _sqlg_split_parts(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& string_expr,
                                    const sqlg::SqlglotNode& delimiter);
// At most `limit_expr` parts, the last holding the rest joined again with the delimiter.
sqlg::SqlglotNode _sqlg_split_apply_limit(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& parts,
                                          const sqlg::SqlglotNode& delimiter,
                                          const sqlg::SqlglotNode& limit_expr);
// The start of the occurrence-th (overlapping) match, 0 when there is none, NULL when an
// argument is NULL. "ARRAY-ELEMENT-AT-NOT-SUPPORTED-DIALECT" where 1-based element access lacks.
sqlg::SqlglotNode _sqlg_strpos_nth(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& string_expr,
                                   const sqlg::SqlglotNode& search,
                                   const sqlg::SqlglotNode& occurrence);

// The characters a trim removes when the call names none (space, tab, line feed, carriage
// return), given explicitly where the engine's own default is narrower.
inline constexpr std::string_view _DEFAULT_TRIM_CHARS = " \t\n\r";

// SUBSTR(s, start, length) on BigQuery with DuckDB's rows: the characters at the positions from
// a to a + length (from a + length to a for a negative length) that the text has, a being the
// start, counted from the end when negative (0 and the positions before the text count too).
// BigQuery reads a start of 0 or before the text as 1 and refuses a negative length. The
// text, the start and the length are _TV_P1, _TV_P2 and _TV_P3, each read once.
inline constexpr std::string_view _BIGQUERY_SUBSTR =
    "(SELECT CASE WHEN _tv_s IS NULL OR _tv_lo IS NULL OR _tv_hi IS NULL THEN NULL "
    "WHEN _tv_hi > GREATEST(_tv_lo, 1) THEN SUBSTR(_tv_s, GREATEST(_tv_lo, 1), "
    "_tv_hi - GREATEST(_tv_lo, 1)) ELSE '' END FROM (SELECT _tv_s, LEAST(_tv_a, _tv_a + _tv_l) "
    "AS _tv_lo, GREATEST(_tv_a, _tv_a + _tv_l) AS _tv_hi FROM (SELECT _tv_s, _tv_l, CASE WHEN "
    "_tv_p > 0 THEN _tv_p WHEN _tv_p < 0 THEN LENGTH(_tv_s) + _tv_p + 1 WHEN _tv_p = 0 THEN 0 "
    "END AS _tv_a FROM (SELECT _TV_P1 AS _tv_s, _TV_P2 AS _tv_p, _TV_P3 AS _tv_l))))";

// An empty delimiter is no delimiter: SPLIT and SPLIT_PART stop the query there (DuckDB and
// BigQuery would cut the text into its characters), after a NULL argument has given NULL.
// The values a BigQuery format _tv_fmt_f reads (each placeholder and each "*" width or precision
// in it, "%%" none), as _tv_fmt_c, and whether it ends inside a placeholder, as _tv_fmt_o.
inline constexpr std::string_view kBigqueryFormatCountAndOpen =
    "ARRAY_LENGTH(REGEXP_EXTRACT_ALL(REPLACE(_tv_fmt_f, '%%', ''), '%')) + "
    "ARRAY_LENGTH(REGEXP_EXTRACT_ALL(REPLACE(_tv_fmt_f, '%%', ''), '%[^a-zA-Z%*]*[*]')) + "
    "ARRAY_LENGTH(REGEXP_EXTRACT_ALL(REPLACE(_tv_fmt_f, '%%', ''), '%[^a-zA-Z%]*[.][*]')) AS "
    "_tv_fmt_c, REGEXP_CONTAINS(REPLACE(_tv_fmt_f, '%%', ''), '%[^a-zA-Z%]*$') AS _tv_fmt_o";

inline constexpr std::string_view _SPLIT_EMPTY_DELIMITER = "SPLIT() delimiter must not be empty";
inline constexpr std::string_view _SPLIT_PART_EMPTY_DELIMITER =
    "SPLIT_PART() delimiter must not be empty";

// The call that stops a form by an empty delimiter, in DuckDB's and BigQuery's spelling: its text
// names the feature, which a form cannot hold, so it stands at _TV_STOP (split_template_stop
// fills it in a template, SqlgBuild::stop_text in a tree).
inline std::string split_empty_delimiter_stop(std::string_view fn) {
  return std::string(fn) + "(_TV_STOP)";
}
// `form` with its stops raising `message` from the template of the feature.
inline std::string split_template_stop(std::string form, std::string_view message) {
  const std::string text =
      "{{ stop_text('" + std::string(message) + "', identifier, local_features) }}";
  for (std::size_t at = form.find("_TV_STOP"); at != std::string::npos;
       at = form.find("_TV_STOP", at + text.size()))
    form.replace(at, 8, text);
  return form;
}

// SPLIT_PART(s, d, k) on DuckDB over the text _TV_P1, the delimiter _TV_P2 and the index _TV_P3:
// DuckDB splits at every character for an empty delimiter, where the query stops instead (a NULL
// argument gives NULL first). Each argument is written twice (the function declares it).
inline std::string duckdb_split_part_form() {
  return "CASE WHEN _TV_P2 = '' AND _TV_P1 IS NOT NULL AND _TV_P3 IS NOT NULL THEN " +
         split_empty_delimiter_stop("error") + " ELSE SPLIT_PART(_TV_P1, _TV_P2, _TV_P3) END";
}

// SPLIT(s, d) on DuckDB over the text _TV_P1 and the delimiter _TV_P2: DuckDB's STRING_SPLIT keeps
// the whole text for a NULL delimiter and splits at every character for an empty one. The text is
// written twice, the delimiter three times (the function declares them).
inline std::string duckdb_split_form() {
  return "CASE WHEN _TV_P2 IS NULL THEN NULL WHEN _TV_P2 = '' AND _TV_P1 IS NOT NULL THEN " +
         split_empty_delimiter_stop("error") + " ELSE STRING_SPLIT(_TV_P1, _TV_P2) END";
}

// SPLIT(s, d, limit) on DuckDB over the text _TV_P1, the delimiter _TV_P2 and the limit _TV_P3,
// each written seven times (the function declares them): NULL for a NULL argument or a limit
// below 1, the stop for an empty delimiter, the whole text for a limit of 1, else the parts up to
// the limit, the last of them the text after the (limit - 1)-th delimiter, found from the lengths
// of the parts before it (string_agg and array_to_string take only a constant separator). The
// lambda's parameter is `x`: the template writes it as the syntax-tree emitter prints its own
// ("_tv_lp_x"), which the tree is given bare.
inline std::string duckdb_split_capped_form(std::string_view x = "_tv_x") {
  const std::string v(x);
  return "CASE WHEN _TV_P3 IS NULL OR _TV_P1 IS NULL OR _TV_P2 IS NULL OR _TV_P3 < 1 THEN NULL "
         "WHEN _TV_P2 = '' THEN " +
         split_empty_delimiter_stop("error") +
         " WHEN _TV_P3 = 1 THEN [_TV_P1] WHEN len(string_split(_TV_P1, _TV_P2)) <= _TV_P3 THEN "
         "string_split(_TV_P1, _TV_P2) ELSE list_slice(string_split(_TV_P1, _TV_P2), 1, _TV_P3 - "
         "1) || [substring(_TV_P1, CAST(list_sum(list_transform(list_slice(string_split(_TV_P1, "
         "_TV_P2), 1, _TV_P3 - 1), " +
         v + " -> length(" + v + "))) + (_TV_P3 - 1) * length(_TV_P2) + 1 AS BIGINT))] END";
}

// SPLIT(s, d) on BigQuery, the text _TV_P1 and the delimiter _TV_P2 each written twice (read from
// their columns: the function declares them).
inline std::string bigquery_split_form() {
  return "IF(_TV_P2 = '' AND _TV_P1 IS NOT NULL, " + split_empty_delimiter_stop("ERROR") +
         ", SPLIT(_TV_P1, _TV_P2))";
}

// SUBSTR(s, start[, length]) on Trino with DuckDB's rows: Trino gives '' for a start of 0, for a
// start before the text and for a negative length, where DuckDB counts 0 and the positions before
// the text as positions that hold no character (a start of 0 without a length is the whole text)
// and takes a negative length backwards, as the BigQuery form does. The text, the start and the
// length are _TV_P1, _TV_P2 and _TV_P3, each read from its column (SUBSTR declares them).
inline std::string trino_substr_form(bool with_length) {
  // The start counted from the end: the text once, the start twice.
  const std::string from_end =
      "CASE WHEN _TV_P2 < 0 THEN LENGTH(_TV_P1) + _TV_P2 + 1 ELSE _TV_P2 END";
  if (!with_length)
    return "CASE WHEN _TV_P2 IS NULL THEN NULL ELSE SUBSTRING(_TV_P1, GREATEST(" + from_end +
           ", 1)) END";
  // The characters at the positions [a + LEAST(l, 0), a + GREATEST(l, 0)) that the text has: from
  // the greater of the first and 1, as many as the span holds past position 0 (none where it
  // ends before 1). Trino's GREATEST and LEAST give NULL for a NULL argument, and its SUBSTRING ''
  // from past the text, so each place of the start counted from the end is written once.
  return "SUBSTRING(_TV_P1, GREATEST(" + from_end +
         " + LEAST(_TV_P3, 0), 1), GREATEST(LEAST(ABS(_TV_P3), " + from_end +
         " - 1 + GREATEST(_TV_P3, 0)), 0))";
}

// LPAD or RPAD (`fn`) on Trino with DuckDB's rows: Trino refuses a negative length and any empty
// fill when the query runs, where DuckDB gives '' for the one and cuts a text at least as long as
// the length for the other. The text _TV_P1 and the length _TV_P2 are written three times, the
// fill _TV_P3 twice (each read from its column: the pads declare them).
inline std::string trino_pad_form(const std::string& fn) {
  return "IF(_TV_P3 = '' AND LENGTH(_TV_P1) >= GREATEST(_TV_P2, 0), SUBSTRING(_TV_P1, 1, "
         "GREATEST(_TV_P2, 0)), " +
         fn + "(_TV_P1, GREATEST(_TV_P2, 0), _TV_P3))";
}

// LPAD or RPAD on BigQuery with DuckDB's rows, each argument read once: an empty fill cuts a text
// at least as long as the length (BigQuery refuses any empty fill), a negative length gives ''.
inline std::string bigquery_pad_form(const std::string& fn, std::string_view text,
                                     std::string_view length, std::string_view fill) {
  return "(SELECT IF(_tv_f = '' AND LENGTH(_tv_s) >= _tv_n, LEFT(_tv_s, GREATEST(_tv_n, 0)), " +
         fn + "(_tv_s, GREATEST(_tv_n, 0), _tv_f)) FROM (SELECT " + std::string(text) +
         " AS _tv_s, " + std::string(length) + " AS _tv_n, " + std::string(fill) + " AS _tv_f))";
}

// BigQuery's FORMAT writes a negative whole number under %x, %X and %o with a minus sign and the
// "#" prefix of 0, and stops on a value its format leaves over, where DuckDB writes the 64-bit
// two's complement, no prefix, and leaves the value unread (NULL where it is NULL). The BigQuery
// call of `format_sql` (its text `written` where the call writes it) over `values` (SQL texts;
// `whole` says which are whole numbers) that prints as DuckDB does, each operand read once; a
// format read when the query runs stops (`star_stop`, the stop's SQL text) where a value other
// than a whole number fills a "*" width or precision, as DuckDB's call does.
std::string bigquery_format_call(const std::string& format_sql,
                                 const std::optional<std::string>& written,
                                 const std::vector<std::string>& values,
                                 const std::vector<bool>& whole, const std::string& star_stop);
// DuckDB's printf writes wrong digits of a DOUBLE past about 2^149 under %f, where the others
// write its exact expansion, and pads an infinity or NaN with zeros after it under the 0 flag: the
// DuckDB call of a written format that prints each floating value under %f or %F past 1e30 from
// its exact integer, and a value not finite under the 0 flag padded with blanks (`floating` says
// which values are floating, BOOLEANs among `values` already given as text), each operand read
// once.
std::string duckdb_format_call(const std::string& format_sql,
                               const std::optional<std::string>& written,
                               const std::vector<std::string>& values,
                               const std::vector<bool>& floating);
// DuckDB's printf prints some placeholders apart from C's (the - flag beside the 0 flag, the 0
// flag beside a precision under %d, the # flag under %g or before no places, %.0d of 0, %f past
// 1e30, the 0 flag on an infinity or NaN), which a written format mends or refuses: the DuckDB
// call of a format read when the query runs stops (`stop`, the stop's SQL text) on a row whose
// format holds such a placeholder and, where the answer depends on the value, whose whole
// (`whole`) or floating (`floating`) value meets such a placeholder with such a value, and
// (`star_stop`) where a value other than a whole number fills a "*" width or precision, each
// operand read once; a NULL value gives NULL.
std::string duckdb_held_format_call(const std::string& format_sql,
                                    const std::vector<std::string>& values,
                                    const std::vector<bool>& floating,
                                    const std::vector<bool>& whole, const std::string& stop,
                                    const std::string& star_stop);
inline constexpr std::string_view kDuckdbHeldFormatApart =
    "FORMAT() on DUCKDB cannot print a format read when the query runs as C does where it holds "
    "the - and 0 flags together, the 0 flag beside a precision under %d or %i, the # flag under "
    "%g or before no places, a precision of 0 under %d of 0, %f of a value past 1e30, or the 0 "
    "flag on an infinity or NaN; write the format in the call";
// A "*" width or precision reads a whole number on DuckDB and BigQuery alike, which fail apart on
// another value when the query runs: the call of a format read then stops on it with this text.
inline constexpr std::string_view kHeldFormatStarNotWhole =
    "FORMAT() reads a width or precision given as a value (\"*\") from a whole number alone; a "
    "format read when the query runs gave it a value of another type; cast that value to BIGINT";
// Trino's format is Java's, whose "#" flag writes its prefix on 0 as well, where DuckDB writes 0
// alone, which writes "null" for a NULL value and a TIMESTAMP (`timestamp`, without a time zone)
// in ISO 8601: the Trino call that is NULL where a value is, gives each TIMESTAMP as the text CAST
// gives it and, its format written, prints each whole number under %#x, %#X or %#o as DuckDB does
// (the placeholder applied to 0 without the flag), each operand read once.
std::string trino_format_call(const std::string& format_sql,
                              const std::optional<std::string>& written,
                              const std::vector<std::string>& values,
                              const std::vector<bool>& whole, const std::vector<bool>& timestamp);

// --- Builders ----------------------------------------------------------------------------------

sqlg::SqlglotNode _sqlg_split(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_split_part(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_strpos(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_position(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_chr(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_codepoint(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_concat_fn(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_concat_ws_fn(const sqlg::SqlgBuild& b);
// "FORMAT-NOT-SUPPORTED-DIALECT" on DataFusion.
sqlg::SqlglotNode _sqlg_format_fn(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_hamming_distance(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_levenshtein_distance(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_lower(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_upper(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_title(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_length(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_pad(const sqlg::SqlgBuild& b, bool is_left);
// `side`: empty, "leading" or "trailing" (any other text counts as empty).
sqlg::SqlglotNode _sqlg_trim(const sqlg::SqlgBuild& b, std::string_view side);
sqlg::SqlglotNode _sqlg_substr(const sqlg::SqlgBuild& b);
// `side`: Kind::Left or Kind::Right.
sqlg::SqlglotNode _sqlg_left_right(const sqlg::SqlgBuild& b, sqltree::Kind side);
sqlg::SqlglotNode _sqlg_starts_with(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_ends_with(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_replace(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_reverse(const sqlg::SqlgBuild& b);
// The dialect refusals below come before any operand is compiled.
sqlg::SqlglotNode _sqlg_soundex(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_translate(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_word_stem(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_luhn_check(const sqlg::SqlgBuild& b);

std::string _rr_position_in();
std::string _rr_concat_pipe();

// --- Definition factories, in registration order ---------------------------------------------

datamodel::FunctionConfig chr_function();
datamodel::FunctionConfig codepoint_function();
datamodel::OperatorConfig concat_operator();
datamodel::OperatorConfig concat_pipe_operator();
datamodel::FunctionConfig concat_function();
datamodel::OperatorConfig concat_ws_operator();
datamodel::FunctionConfig concat_ws_function();
datamodel::OperatorConfig format_c_style_operator();
datamodel::FunctionConfig format_c_style_function();
datamodel::FunctionConfig hamming_distance_function();
datamodel::FunctionConfig length_function();
datamodel::FunctionConfig levenshtein_distance_function();
datamodel::FunctionConfig lower_function();
datamodel::FunctionConfig upper_function();
datamodel::FunctionConfig title_function();
datamodel::FunctionConfig lpad_function();
datamodel::FunctionConfig rpad_function();
datamodel::FunctionConfig trim_function();
datamodel::FunctionConfig ltrim_function();
datamodel::FunctionConfig rtrim_function();
datamodel::FunctionConfig lhun_check_function();
datamodel::OperatorConfig position_operator();
datamodel::FunctionConfig position_function();
datamodel::FunctionConfig replace_function();
datamodel::FunctionConfig reverse_function();
datamodel::FunctionConfig soundex_function();
datamodel::FunctionConfig split_function();
datamodel::FunctionConfig split_part_function();
datamodel::FunctionConfig strpos_function();
datamodel::FunctionConfig starts_with_function();
datamodel::FunctionConfig ends_with_function();
datamodel::FunctionConfig substr_function();
datamodel::FunctionConfig left_function();
datamodel::FunctionConfig right_function();
datamodel::FunctionConfig translate_function();
datamodel::FunctionConfig word_stem_function();

} // namespace string

// The module's registration table, in source order.
const functions::CatalogueModule& string_module();

} // namespace tarnvale::translator::functions::sql
