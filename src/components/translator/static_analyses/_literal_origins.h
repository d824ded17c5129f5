// Sources whose rows are written in the request itself (inline CSV, TSV or JSON): whether a
// source is one, and which key values its text holds for chosen key columns. The text is known
// when the request is compiled, so a check can prove facts about a source's keys before any SQL
// runs; sources read at run time (tables, views, SQL queries) are never literal.
//
// Text that cannot be read leads to no conclusion: `key_tuples_for_columns` answers none and the
// caller passes over the source. Nothing is cached; every call reads the parameters and parses
// the text again.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "value/value.h"

namespace tarnvale::translator::static_analyses {

using NameSet = std::set<std::string, std::less<>>;

// The column-binding source functions.
extern const NameSet SOURCE_FUNCTIONS;
// The values of "source_type" that mark inline content (compared exactly).
extern const NameSet LITERAL_SOURCE_TYPES;

// One value per requested key column, in the order of the requested columns: a tuple value.
// CSV and TSV cells are texts as the source's sub-query reads them (quotes removed, data fields
// trimmed, a later header field of the same name winning); JSON members are
// their decoded values, objects and arrays replaced by their canonical JSON text (keys sorted,
// ", " and ": " separators, non-ASCII escaped). Two tuples are equal as values are: texts
// exactly, numbers by numeric value (true and 1 included), none only to none.
using KeyTuple = value::Value;

// A rejection of the CSV reader (a carriage return inside an unquoted field, a field beyond the
// size limit).
struct CsvFormatError : value::ValueError {
  explicit CsvFormatError(const std::string& message) : value::ValueError("csv.Error", message) {}
};
// The largest field the CSV reader accepts, in bytes.
inline constexpr std::size_t CSV_FIELD_SIZE_LIMIT = 131072;

// The feature's function is EXTERNAL_COLUMNS or INLINE_COLUMNS and its "source_type" is "CSV",
// "TSV" or "JSON". Lookup failures pass through; "source_type" is read only of a source.
bool is_literal_bind_source(std::string_view source_name, datamodel::LocalFeatures& local_features);

// The key tuples of a literal source's text for the key columns, one per usable row in content
// order; none when the source type is not literal, there is no content, or the text cannot be
// read (a CSV rejection, JSON that does not decode, no key columns against a data row); an empty
// list when there is no data row or a key column is missing. The function name is not looked at.
std::optional<std::vector<KeyTuple>>
key_tuples_for_columns(std::string_view source_name, const std::vector<std::string>& key_columns,
                       datamodel::LocalFeatures& local_features);

// The first tuple that equals an earlier one (that later occurrence); none when all differ.
std::optional<KeyTuple> first_duplicate(const std::vector<KeyTuple>& key_tuples);

// The tuples with each cell of a key column of a number, day or time type replaced by the value
// the source writes it as (01 and 1 are one key of an integer column, as the join reads them):
// what the checks compare. A cell the source writes as NULL becomes none, whatever its spelling.
// The types are the source's "types" for its "source_columns".
void _key_tuples_as_written(std::vector<KeyTuple>& tuples, std::string_view source_name,
                            const std::vector<std::string>& key_columns,
                            datamodel::LocalFeatures& local_features);

// Whether the source writes the cell (a CSV or TSV field as read, a JSON member as decoded) of a
// column of that type as NULL.
bool _inline_cell_is_null(const value::Value& cell, const datamodel::TypePtr& type);

// --- Steps -------------------------------------------------------------------------------------

// A parameter's text; none when it holds nothing.
std::optional<std::string> _param_str(std::string_view feature_name, std::string_view param_name,
                                      datamodel::LocalFeatures& local_features);
// The common indentation (spaces and tabs, compared character by character) removed from the
// lines that hold anything else, lines of blanks emptied, then both ends trimmed.
std::string _prepare_literal_text(std::string_view content);
// CsvFormatError for text the reader rejects.
std::vector<KeyTuple> _key_tuples_from_dsv(std::string_view content,
                                           const std::vector<std::string>& key_columns,
                                           char delimiter);
std::vector<KeyTuple> _key_tuples_from_json(std::string_view content,
                                            const std::vector<std::string>& key_columns);

} // namespace tarnvale::translator::static_analyses
