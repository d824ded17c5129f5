/*
 * Answers a request's SHOW statements: listings of features, functions, signatures, tests and
 * documentation, and the JDBC catalogue. For the first five, answer_show folds pattern, names and
 * namespaces into one condition, compile_listing turns a Listing into a Quelm query that the
 * engine compiles to DuckDB SQL, and that SQL runs over the registry or over rows built in memory.
 * record_answer then stores the rows, the columns and a static SELECT in the asked dialect.
 * Catalogue rows are memoised per process. The folding writes into the statement itself, so checks
 * and early reads work on deep copies.
 */
#include "components/actions/show_entities.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <shared_mutex>

#include "components/actions/show_create_features.h"
#include "components/actions/show_entities_utils.h"
#include "components/actions/utils.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/core_store.h"
#include "components/registry/docs.h"
#include "components/registry/features.h"
#include "components/translator/utils.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/ordering.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/models.h"
#include "datamodel/types/Type.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "shared/logging.h"
#include "shared/utils.h"
#include "value/json.h"
#include "value/unicode.h"

namespace tarnvale::actions {

using shared::LanguageEnum;
using shared::QuelmActionType;
using shared::UserException;

namespace {

using translator::quelm_identifier_to_clean_sql;
using value::Value;

// A literal of the column's dialect type. Texts in a text column and values whose literal already
// has the column's kind stand as they are; every other literal is cast, so that every row of the
// VALUES list has the types of the answer's columns whatever the first row holds.
std::string format_value(const Value& v, const std::string& type, LanguageEnum language) {
  // Upper-cased for the comparisons below alone; the casts write `type` exactly as the caller
  // spelled it.
  const std::string upper = value::str_upper(type);
  // Trino casts a text to JSON as a JSON string that holds the text: the JSON a column's text
  // writes is parsed instead, so that the answer holds that JSON and not a string of it.
  if (language == LanguageEnum::TRINO && upper == "JSON" && (v.is_str() || v.is_dict()))
    return "JSON_PARSE(" +
           translator::sql_string_literal(
               v.is_str() ? v.as_str() : value::json_dumps(v, shared::my_json_options()),
               language) +
           ")";
  // A dict that did not leave through the Trino JSON branch is written as its JSON text and cast,
  // so {"a": 1} in a JSON column becomes a CAST of that quoted text to JSON.
  if (v.is_dict())
    return "CAST(" +
           translator::sql_string_literal(value::json_dumps(v, shared::my_json_options()),
                                          language) +
           " AS " + type + ")";
  std::string literal = translator::format_static_sql_value(v, language);
  // A text in a VARCHAR column or a boolean in a BOOLEAN column needs no cast. A text in a
  // TIMESTAMP column, or an integer in a VARCHAR column, goes on to the cast below.
  if ((v.is_str() && (upper == "VARCHAR" || upper == "STRING")) ||
      (v.is_bool() && upper == "BOOLEAN"))
    return literal;
  return "CAST(" + literal + " AS " + type + ")";
}

// Joins the column names, each made an identifier of the dialect, with `separator` between them
// and none after the last. An empty list gives an empty text.
std::string column_list(const std::vector<std::string>& keys, LanguageEnum language,
                        std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i)
      out += separator;
    out += quelm_identifier_to_clean_sql(keys[i], language);
  }
  return out;
}

} // namespace

// Writes `data` as a SELECT that needs no table. It first settles the column names and their
// dialect types, then handles the shapes without columns or without rows, and last writes the rows
// as an UNNEST of structs for BigQuery or as a VALUES list for the other dialects.
std::string generate_query_sql_to_return_static_data(const Value& data,
                                                     const std::optional<ColumnSpec>& fixed_columns,
                                                     LanguageEnum language) {
  if (!data.is_list() && !data.is_tuple())
    throw value::TypeError("static data must be a list of rows, not " +
                           std::string(data.type_name()));
  std::vector<std::string> keys;
  std::vector<std::string> types;
  // Given columns fix the names, their order and their types: the type texts are parsed and
  // written again in the target dialect. A key of a row that is not among them is left out of the
  // answer.
  if (fixed_columns) {
    for (const auto& [name, type] : *fixed_columns) {
      keys.push_back(name);
      types.push_back(datamodel::deserialize_type(type)->serialize(language));
    }
  } else {
    // Without given columns the names are gathered over all rows in the order they are first met,
    // each typed as VARCHAR: rows {A, B} and {C, A} give A, B, C. A key that the first row lacks
    // is therefore still a column.
    std::set<std::string> seen;
    for (const Value& row : data.items()) {
      if (!row.is_dict())
        throw value::TypeError("a static data row must be a dict, not " +
                               std::string(row.type_name()));
      for (const Value& key : row.iterate())
        if (seen.insert(key.str()).second) {
          keys.push_back(key.str());
          types.push_back(datamodel::deserialize_type("VARCHAR")->serialize(language));
        }
    }
  }
  // DataFusion has no JSON column type, so such columns are declared as text there and a dict in
  // them is cast to that text type instead.
  if (language == LanguageEnum::DATAFUSION)
    for (std::string& type : types)
      if (value::str_upper(type) == "JSON")
        type = datamodel::deserialize_type("VARCHAR")->serialize(language);
  // No column at all: an empty list of given columns, or rows that hold no key. A SELECT needs
  // something to select, so this one returns a single NULL.
  if (keys.empty())
    return "\nSELECT NULL\n";
  // Only given columns can lead here, since without them an empty list of rows has no keys and has
  // returned above. The query keeps the column names and returns no row; its columns are empty
  // text literals, whatever types were given.
  if (data.items().empty()) {
    std::string out = "SELECT ";
    for (std::size_t i = 0; i < keys.size(); ++i)
      out += (i ? ", '' AS " : "'' AS ") + quelm_identifier_to_clean_sql(keys[i], language);
    // BigQuery takes no VALUES list in FROM, hence the subquery; both forms supply one row, which
    // WHERE FALSE removes.
    return out + (language == LanguageEnum::BIGQUERY
                      ? " FROM (SELECT 1) WHERE FALSE"
                      : " FROM (VALUES (NULL)) AS t(KEY) WHERE FALSE");
  }
  // BigQuery gets an array of structs whose fields are all STRING, so `types` plays no part in its
  // rows; the other dialects cast cell by cell.
  const bool bigquery = language == LanguageEnum::BIGQUERY;
  std::string out = "SELECT\n  " + column_list(keys, language, ",\n  ") + "\nFROM ";
  out += bigquery ? "UNNEST(CAST([\n" : "(VALUES\n";
  // The first row opens without a comma and each later one brings its own before it, so the list
  // never ends in a comma.
  for (std::size_t r = 0; r < data.items().size(); ++r) {
    const Value& row = data.items()[r];
    if (!row.is_dict())
      throw value::TypeError("a static data row must be a dict, not " +
                             std::string(row.type_name()));
    out += r ? (bigquery ? ",\n  STRUCT(" : ",\n  (") : (bigquery ? "  STRUCT(" : "  (");
    for (std::size_t c = 0; c < keys.size(); ++c) {
      if (c)
        out += ", ";
      // The columns are walked, not the row's own keys, so every tuple has the same width and
      // order. A missing key and a None value both become NULL.
      const Value* cell = row.as_dict().find(Value(keys[c]));
      const bool present = cell && !cell->is_none();
      // Outside BigQuery even a NULL carries its column's type, so that a column without a single
      // value still reads as that type.
      if (bigquery)
        out += present ? "'" + translator::sanitize_static_data_in_query(*cell, language) + "'"
                       : std::string("NULL");
      else
        out += present ? format_value(*cell, types[c], language) : "CAST(NULL AS " + types[c] + ")";
    }
    out += ")";
  }
  // The struct values were written without field names; this cast names them by position. For
  // columns A and B it ends in ARRAY<STRUCT<A STRING, B STRING>>, so the order must be that of
  // `keys`, as in the rows.
  if (bigquery) {
    out += "\n] AS ARRAY<STRUCT<";
    for (std::size_t c = 0; c < keys.size(); ++c)
      out += (c ? ", " : "") + quelm_identifier_to_clean_sql(keys[c], language) + " STRING";
    return out + ">>)) AS t";
  }
  // VALUES columns have no names of their own: the alias list gives them, in the same order as the
  // SELECT list above and the cells of each row.
  return out + "\n) AS t (" + column_list(keys, language, ", ") + ")";
}

// ---- SHOW listings ----------------------------------------------------------------------------

namespace {

using ColumnEntry = std::pair<std::string, std::optional<std::string>>;

// True for a boolean true alone: an option that is absent, None or some other kind of value counts
// as not set.
bool flag(const Value& v) {
  return v.is_bool() && v.as_bool();
}

// A Quelm text literal of `text`: its quotes doubled, so a name or pattern stays one value.
std::string quelm_text_literal(const std::string& text) {
  std::string out = "'";
  // Each quote is followed by a second one, so it's is written as 'it''s'.
  for (char c : text) {
    out += c;
    if (c == '\'')
      out += '\'';
  }
  return out + "'";
}

// Reads the entries of COLUMNS, INCLUDE or EXCLUDE as (name, alias) pairs: the text NAME has no
// alias, the pair (NAME, n) has one, and a list of a single item or with a None alias counts as
// having none. None instead of entries gives an empty result.
std::vector<ColumnEntry> column_entries(const Value& entries) {
  std::vector<ColumnEntry> out;
  if (entries.is_none())
    return out;
  for (const Value& entry : entries.iterate()) {
    if (entry.is_str()) {
      out.emplace_back(entry.as_str(), std::nullopt);
    } else if ((entry.is_list() || entry.is_tuple()) && !entry.items().empty()) {
      // The conditional yields a temporary Value, whose life the const reference extends to the
      // end of this block.
      const Value& alias = entry.items().size() > 1 ? entry.items()[1] : Value();
      out.emplace_back(entry.items()[0].str(),
                       alias.is_none() ? std::nullopt : std::optional<std::string>(alias.str()));
    } else {
      throw value::TypeError("a SHOW column entry must be a name or a (name, alias) pair");
    }
  }
  return out;
}

// `displayed` is what the statement asks to see. `computed` also holds the columns the listing
// depends on, even when the statement excludes them.
struct ShowColumns {
  std::vector<ColumnEntry> computed, displayed;
};

// COLUMNS replaces the base columns, INCLUDE adds to them and EXCLUDE takes away. With base NAME
// and DATATYPE, NAME as a dependency and EXCLUDE of NAME, `displayed` is DATATYPE while `computed`
// is still NAME, DATATYPE.
ShowColumns compute_columns_to_display(const Value& options,
                                       const std::vector<std::string>& base_columns_names,
                                       const std::vector<std::string>& dependency_columns_names) {
  if (!options.is_dict())
    throw value::TypeError("SHOW options must be a dict");
  std::vector<ColumnEntry> base, dependencies;
  for (const auto& n : base_columns_names)
    base.emplace_back(n, std::nullopt);
  for (const auto& n : dependency_columns_names)
    dependencies.emplace_back(n, std::nullopt);
  // COLUMNS replaces the defaults even when it names nothing; compile_listing refuses the empty
  // list that results.
  if (const Value* columns = options.as_dict().find(Value("COLUMNS")))
    base = column_entries(*columns);
  const Value* include = options.as_dict().find(Value("INCLUDE"));
  const Value* exclude = options.as_dict().find(Value("EXCLUDE"));
  const std::vector<ColumnEntry> included =
      include ? column_entries(*include) : std::vector<ColumnEntry>{};
  // Exclusion goes by the column's name; an alias written in EXCLUDE has no effect.
  std::set<std::string> excluded;
  if (exclude)
    for (const auto& e : column_entries(*exclude))
      excluded.insert(e.first);
  const std::set<std::string> dependency_set(dependency_columns_names.begin(),
                                             dependency_columns_names.end());
  ShowColumns out;
  // Repeats are judged by name and alias together: NAME and NAME AS n are two columns, a second
  // plain NAME is dropped from `computed`.
  std::set<ColumnEntry> seen;
  for (const std::vector<ColumnEntry>* list :
       std::initializer_list<const std::vector<ColumnEntry>*>{&base, &included, &dependencies})
    for (const auto& e : *list)
      if ((!excluded.contains(e.first) || dependency_set.contains(e.first)) &&
          seen.insert(e).second)
        out.computed.push_back(e);
  // The dependencies are left out here and repeats are kept, so the list follows the statement
  // entry by entry. readable_formulas relies on that when it pairs these entries with the compiled
  // columns by position.
  for (const std::vector<ColumnEntry>* list :
       std::initializer_list<const std::vector<ColumnEntry>*>{&base, &included})
    for (const auto& e : *list)
      if (!excluded.contains(e.first))
        out.displayed.push_back(e);
  return out;
}

// The criterion behind the RECENT option: features created in the seven days before this call,
// with the moment written in UTC to the second.
std::string recent_features_filter() {
  const std::time_t since =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::days(7));
  // gmtime_r fills a struct of the caller's own, where gmtime would share one between threads.
  std::tm utc{};
  gmtime_r(&since, &utc);
  // The formatted moment takes 19 characters and a closing zero, which fits the 32 bytes.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return std::string("CREATED_AT > TIMESTAMP '") + text + "'";
}

// Every member has a default, so a listing names only what it sets.
struct Listing {
  // Passed to the engine as the query's reference; the value "show_features" also turns on the
  // feature listing scope in compile_listing.
  std::string reference{};
  // Two pieces of Quelm around one \x01 byte: the WITH definitions, one a line, then the clause
  // that binds them to their source. compile_listing writes the SELECT list between the two, so a
  // head without that byte cannot be used.
  std::string head{};
  // Shown when the statement has no COLUMNS option.
  std::vector<std::string> base_columns{};
  // Kept among the computed columns whatever EXCLUDE says; a listing with `displayed` set does not
  // select them for that reason alone.
  std::vector<std::string> dependency_columns{};
  // Column and direction, used when the statement has no ORDER BY. Any direction other than "DESC"
  // is left unwritten.
  std::vector<std::pair<std::string, std::string>> default_order{};
  // Takes effect when the statement gives no LIMIT or a LIMIT of 0.
  std::int64_t default_limit = 10000;
  bool displayed = false;        // the SELECT lists the displayed columns, not the computed ones
  std::string extra_condition{}; // ANDed to the statement's criteria, outside its parentheses
  bool alias_only_when_renamed = false; // "NAME AS NAME" is written "NAME"
};

// The columns that a listing's query defines: the names that its head gives, one a line, before
// " := ".
std::vector<std::string> listing_column_names(const Listing& listing) {
  // Only the part of the head before the \x01 byte is read. Its line `NAME := INPUT(VARCHAR),`
  // gives NAME, while a line such as WITH, which defines nothing, gives none. A definition must
  // therefore start its own line to be known as a column.
  std::vector<std::string> names;
  const std::string_view head = std::string_view(listing.head).substr(0, listing.head.find('\x01'));
  std::size_t start = 0;
  while (start < head.size()) {
    // The last line may have no line break: find then returns npos, and the minimum takes the end
    // of the text.
    const std::size_t end = std::min(head.find('\n', start), head.size());
    const std::string_view line = head.substr(start, end - start);
    if (const std::size_t at = line.find(" := "); at != std::string_view::npos)
      names.emplace_back(line.substr(0, at));
    start = end + 1;
  }
  return names;
}

// True for one ASCII identifier: a letter or underscore, then letters, digits and underscores. An
// empty text, a dotted name and an expression such as `A + 1` are not plain.
bool is_plain_column_name(std::string_view text) {
  if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_'))
    return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// The refusal of a name that the listing has no column for, naming the columns it has.
UserException unknown_column_error(const Listing& listing, const Value& data,
                                   const std::string& name, std::vector<datamodel::Location> at) {
  // The name comes from the statement as written; if it is no text the message simply leaves it
  // out.
  const Value entity = data.as_dict().get(Value("entity"));
  std::string existing;
  // The names are listed in the order in which the head defines them.
  for (const auto& c : listing_column_names(listing))
    existing += (existing.empty() ? "" : ", ") + c;
  return UserException("SHOW-UNKNOWN-COLUMN",
                       "SHOW " + (entity.is_str() ? entity.as_str() : std::string("")) +
                           " has no column " + name + "; its columns are " + existing + ".",
                       at.empty() ? shared::Locations() : shared::make_locations(std::move(at)));
}

// Where the statement writes the text recorded under `key` (its `index`-th one): the locations
// that the parser recorded for it, else none.
std::vector<datamodel::Location> written_at(const Value& data, const std::string& key,
                                            std::size_t index) {
  // The parser's record maps a key such as COLUMNS, WHERE or ORDER_BY to a list with one item per
  // written text, each item holding the locations of that text. A missing record, key or index
  // gives no location, so callers can ask without checking first.
  const Value locations = data.as_dict().get(Value("column_locations"));
  if (locations.is_dict())
    if (const Value* list = locations.as_dict().find(Value(key));
        list && list->is_list() && index < list->items().size())
      return datamodel::locations_from_dicts(list->items()[index]);
  return {};
}

// For errors that are raised whether or not the place is known: no recorded location becomes an
// empty Locations.
shared::Locations located(std::vector<datamodel::Location> at) {
  return at.empty() ? shared::Locations() : shared::make_locations(std::move(at));
}

// The first name in `text` that would read a feature of the registry rather than a column of the
// listing: a dotted name, outside quotes and comments and not called as a function, whose first
// part is no column (a column's own parts stay the compilation's). Its offset and its text.
std::optional<std::pair<std::size_t, std::string>>
first_registry_name(std::string_view text, const std::vector<std::string>& columns) {
  // Both helpers check the bound themselves, so the scan below can ask about the position just
  // past the text.
  const auto word = [&](std::size_t i) {
    return i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_');
  };
  const auto starts_word = [&](std::size_t i) {
    return i < text.size() && (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_');
  };
  // One pass from left to right that jumps over whatever cannot hold a reference. In `NAME = 'a.b'
  // AND TV.X > 1` the quoted a.b is skipped, NAME and AND have no dot, and the result is offset 17
  // with the text TV.X.
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      // A quoted text or name ends at its closing quote; a doubled quote stays inside.
      std::size_t j = i + 1;
      // A doubled quote is stepped over as two characters, so 'it''s' ends at its last quote. A
      // quote that is never closed takes the rest of the text with it.
      while (j < text.size() && !(text[j] == c && (j + 1 >= text.size() || text[j + 1] != c)))
        j += text[j] == c ? 2 : 1;
      i = j + 1;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      // A line comment ends before the line break, or with the text when there is none.
      i = std::min(text.find('\n', i), text.size());
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // A number takes its dots and letters along: neither 1.5 nor 2e3 leaves a piece behind that
      // could be taken for a name.
      while (word(i) || (i < text.size() && text[i] == '.'))
        ++i;
    } else if (starts_word(i)) {
      const std::size_t start = i;
      while (word(i))
        ++i;
      const std::size_t head_end = i;
      // A further part needs a dot directly followed by a letter or underscore. In `A.B.1` the
      // name is A.B and the scan goes on from the last dot.
      while (i + 1 < text.size() && text[i] == '.' && starts_word(i + 1))
        for (++i; word(i);)
          ++i;
      // Blanks between a name and its parenthesis are allowed, so `TV.F (x)` is still seen as a
      // call.
      std::size_t next = i;
      while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next])))
        ++next;
      const std::string head = value::str_upper(text.substr(start, head_end - start));
      // The first part is compared in upper case, as the heads write their columns: `meta.owner`
      // is a part of the column META and passes, `tv.price` is returned when the listing has no
      // column TV.
      if (head_end < i && (next >= text.size() || text[next] != '(') &&
          std::find(columns.begin(), columns.end(), head) == columns.end())
        return std::pair(start, std::string(text.substr(start, i - start)));
    } else {
      // Operators, blanks, parentheses and the bytes of non-ASCII characters are passed over one
      // at a time.
      ++i;
    }
  }
  return std::nullopt;
}

// A plain name among the statement's COLUMNS and INCLUDE entries and ORDER BY terms that the
// listing does not define is refused where it is written, before the listing's query is
// compiled (where it would be a missing feature of a query the user never wrote). Expressions
// are left to the compilation, whose errors are shown where the user wrote them (below).
void check_listing_columns(const Listing& listing, const Value& data, const Value& options) {
  // Covers COLUMNS, INCLUDE and ORDER BY; an unknown name in EXCLUDE is not refused, it just
  // removes nothing. `options` must be a dict here, which compile_listing makes sure of.
  const std::vector<std::string> columns = listing_column_names(listing);
  const auto check = [&](const std::string& key, std::size_t index, const std::string& text) {
    // Blanks are cut and the case is folded first, so ` name ` finds the column NAME.
    const std::string name = value::str_upper(value::str_strip(text));
    // The three bare words that are values, not references.
    if (name == "TRUE" || name == "FALSE" || name == "NULL")
      return;
    // Dotted names come first, because the test for a plain name below would let them pass as
    // expressions.
    if (const auto stored = first_registry_name(name, columns))
      throw unknown_column_error(listing, data, value::str_upper(stored->second),
                                 written_at(data, key, index));
    // Anything that is not one bare word is an expression and goes to the engine; a bare word
    // passes if the listing has it as a column.
    if (!is_plain_column_name(name) ||
        std::find(columns.begin(), columns.end(), name) != columns.end())
      return;
    throw unknown_column_error(listing, data, name, written_at(data, key, index));
  };
  for (const char* key : {"COLUMNS", "INCLUDE"})
    if (const Value* entries = options.as_dict().find(Value(key))) {
      const std::vector<ColumnEntry> listed = column_entries(*entries);
      // The index into the entries is also the index under which the parser recorded their
      // locations.
      for (std::size_t i = 0; i < listed.size(); ++i)
        check(key, i, listed[i].first);
    }
  const Value order_by = data.as_dict().get(Value("order_by"));
  if (order_by.is_list())
    for (std::size_t i = 0; i < order_by.items().size(); ++i) {
      // A term that is no dict, or whose column is no text, is not judged here.
      const Value column = order_by.items()[i].is_dict()
                               ? order_by.items()[i].as_dict().get(Value("column"))
                               : Value();
      if (column.is_str())
        check("ORDER_BY", i, column.as_str());
    }
}

// A text of the statement inside the listing's query: its bytes there, and where the statement
// writes it. `as_written`: the query holds the text as the user wrote it, so a position inside
// it maps to the same position in the request; else to the text's start.
struct WrittenSpan {
  // Byte offsets in the query, with `end` just past the last byte.
  std::size_t begin = 0, end = 0;
  // Empty when the parser recorded no place; raise_where_written passes over such spans.
  std::vector<datamodel::Location> at;
  bool as_written = false;
};

// In UTF-8 the bytes after a character's first have the form 10xxxxxx. Skipping them counts
// characters: é is the bytes C3 A9, and A9 & C0 is 80, so the pair counts once.
bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The byte offset of a location (lines from 1, columns in characters from 0) in `text`.
std::optional<std::size_t> offset_of(std::string_view text, const datamodel::Location& at) {
  // A location without line or column, or outside their ranges, has no offset.
  if (!at.line || !at.column || *at.line < 1 || *at.column < 0)
    return std::nullopt;
  std::size_t i = 0;
  // Skips one line break for each line before the wanted one; a text with fewer lines has no such
  // place.
  for (std::int64_t line = 1; line < *at.line; ++line) {
    i = text.find('\n', i);
    if (i == std::string_view::npos)
      return std::nullopt;
    ++i;
  }
  for (std::int64_t column = 0; column < *at.column; ++column) {
    if (i >= text.size() || text[i] == '\n')
      return std::nullopt;
    ++i;
    while (i < text.size() && is_continuation_byte(text[i]))
      ++i;
  }
  return i;
}

// The location reached from `start` over `text`.
datamodel::Location advanced(datamodel::Location start, std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      start.line = start.line.value_or(1) + 1;
      start.column = 0;
    } else if (!is_continuation_byte(c)) {
      start.column = start.column.value_or(0) + 1;
    }
  }
  return start;
}

// A failure of the listing's compilation that lies inside a text of the statement is the user's
// error in that text: it is raised with its own code and message where the user wrote it, not as
// a failure of a query the user never wrote (which it would carry whole). A name the listing has
// no column for is refused as such. Any other failure passes on unchanged.
void raise_where_written(const UserException& e, const std::string& query,
                         const std::vector<WrittenSpan>& spans, const Listing& listing,
                         const Value& data) {
  // Returning from here means that the failure could not be placed in the user's text; the caller
  // then throws the original again.
  const std::optional<UserException> cause = nested_cause(e, {});
  if (!cause)
    return;
  if (!e.location || e.location->empty()) {
    // A failure without a place (a function of the condition that looks a feature up as the
    // SQL is written) is the user's error all the same when the statement writes a text of its
    // own: it stands where that text names the feature the message names, else at the text.
    const auto written = std::find_if(spans.begin(), spans.end(),
                                      [](const WrittenSpan& s) { return !s.at.empty(); });
    if (written == spans.end())
      return;
    // The fallback place is the start of the first text with a known location; the search below
    // can replace it with a more exact one.
    std::vector<datamodel::Location> at = written->at;
    const std::string& message = cause->message;
    std::string named;
    // The name is cut out of two message forms: `Feature 'X' ...` gives what stands between the
    // quotes, from character 9, and `Feature X ...` gives the word from character 8. With any
    // other message `named` stays empty and the fallback place stands.
    if (message.starts_with("Feature '"))
      named = message.substr(9, message.find('\'', 9) - 9);
    else if (message.starts_with("Feature "))
      named = message.substr(8, message.find(' ', 8) - 8);
    // Both sides are upper-cased so that the name is found in whatever case the statement writes
    // it.
    const std::string upper = value::str_upper(query);
    const std::string wanted = value::str_upper(named);
    // A hit counts if it lies wholly within a span that repeats the statement's text character for
    // character, since only there does an offset in the query translate to one in the request.
    for (const WrittenSpan& span : spans)
      if (const std::size_t i = upper.find(wanted, span.begin);
          !wanted.empty() && span.as_written && !span.at.empty() && i != std::string::npos &&
          i + wanted.size() <= span.end) {
        // The location moves from the start of the written text over the characters that precede
        // the name.
        at = span.at;
        at.front() =
            advanced(at.front(), std::string_view(query).substr(span.begin, i - span.begin));
        break;
      }
    throw UserException(cause->code, cause->message, shared::make_locations(std::move(at)),
                        cause->extensions);
  }
  // The first location of the error is a place in the generated query. It is turned into a byte
  // offset, since the spans are kept in bytes.
  const std::optional<std::size_t> offset = offset_of(query, e.location->front());
  if (!offset)
    return;
  // The end is exclusive, so an error right behind a text does not belong to it. With overlapping
  // spans the one recorded first wins.
  const auto span = std::find_if(spans.begin(), spans.end(), [&](const WrittenSpan& s) {
    return s.begin <= *offset && *offset < s.end && !s.at.empty();
  });
  if (span == spans.end())
    return;
  std::vector<datamodel::Location> at = span->at;
  // Only a text copied as written lets the error move inside it; for the others the start of the
  // entry is the place shown.
  if (span->as_written)
    at.front() =
        advanced(at.front(), std::string_view(query).substr(span->begin, *offset - span->begin));
  // The missing name is the one the message quotes; the error stands at the start of the
  // expression that reads it, so the name is looked for from there, as a whole word.
  static constexpr std::string_view kMissing = "Feature '";
  if (const std::string& message = cause->message;
      cause->code == "REGISTRY-FEATURE-MISSING" && message.starts_with(kMissing)) {
    // Without a closing quote the rest of the message is taken as the name.
    const std::size_t close = message.find('\'', kMissing.size());
    const std::string name = value::str_upper(message.substr(
        kMissing.size(), close == std::string::npos ? std::string::npos : close - kMissing.size()));
    // Keeps the search to whole words: looking for NAM must not stop inside NAME or MY_NAM.
    const auto word_char = [&](std::size_t i) {
      return i < query.size() &&
             (std::isalnum(static_cast<unsigned char>(query[i])) || query[i] == '_');
    };
    // The query is cut at the end of the span before the search, so a hit in a later part of the
    // query cannot be taken for the user's.
    const std::string upper = value::str_upper(query.substr(0, span->end));
    for (std::size_t i = upper.find(name, *offset); !name.empty() && i != std::string::npos;
         i = upper.find(name, i + 1))
      if (!(i > 0 && word_char(i - 1)) && !word_char(i + name.size())) {
        if (span->as_written)
          at.front() = advanced(span->at.front(),
                                std::string_view(query).substr(span->begin, i - span->begin));
        break;
      }
    // Thrown also when the name was not found again; the location is then the one worked out from
    // the error itself.
    throw unknown_column_error(listing, data, name, std::move(at));
  }
  throw UserException(cause->code, cause->message, shared::make_locations(std::move(at)),
                      cause->extensions);
}

// The listing's Quelm query compiled for DuckDB by the engine itself: (SQL, output columns).
// `written_where` is the condition as the statement writes it, the first of the criteria;
// `unshown` are columns the answer needs but the statement does not list, selected after its own.
std::pair<std::string, ColumnSpec> compile_listing(const Listing& listing, const Value& data,
                                                   const std::string& written_where = "",
                                                   const std::vector<ColumnEntry>& unshown = {}) {
  // A statement without options behaves like one with an empty set. Options of another kind than a
  // dict are refused later by compute_columns_to_display.
  Value options = data.as_dict().get(Value("options"));
  if (options.is_none() || (options.is_dict() && options.as_dict().size() == 0))
    options = Value::dict();
  if (options.is_dict())
    check_listing_columns(listing, data, options);
  // A stored feature named in the condition would be compiled as an input that nothing binds.
  if (const auto stored = first_registry_name(written_where, listing_column_names(listing))) {
    // The offset of the name in the condition moves the location from the start of WHERE to the
    // name itself, when that start is known.
    std::vector<datamodel::Location> at = written_at(data, "WHERE", 0);
    if (!at.empty())
      at.front() = advanced(at.front(), std::string_view(written_where).substr(0, stored->first));
    throw unknown_column_error(listing, data, value::str_upper(stored->second), std::move(at));
  }
  const ShowColumns columns =
      compute_columns_to_display(options, listing.base_columns, listing.dependency_columns);
  // A listing of no column has no query: the option that took the columns away is refused.
  if ((listing.displayed ? columns.displayed : columns.computed).empty()) {
    // Tells the two causes apart: a COLUMNS option of length 0, or an EXCLUDE that left nothing.
    // The message and the place shown both follow from it.
    const Value* written = options.as_dict().find(Value("COLUMNS"));
    const bool none_named = written && written->len() == 0;
    const Value entity = data.as_dict().get(Value("entity"));
    throw UserException(
        "SHOW-NO-COLUMNS",
        "SHOW " + (entity.is_str() ? entity.as_str() : std::string("")) +
            " would list no column: " +
            (none_named ? "COLUMNS names none" : "EXCLUDE removes every one it shows") +
            "; name at least one column to show.",
        located(written_at(data, none_named ? "COLUMNS_OPTION" : "EXCLUDE_OPTION", 0)));
  }
  // Filled while the query is put together: each span is taken from q.size() just before its text
  // is appended, so spans and appends must keep their order.
  std::vector<WrittenSpan> spans;
  // The COLUMNS and INCLUDE entries as the statement writes them, each at its first place.
  std::map<std::string, std::vector<datamodel::Location>> entries_at;
  for (const char* key : {"COLUMNS", "INCLUDE"})
    if (const Value* entries = options.as_dict().find(Value(key))) {
      const std::vector<ColumnEntry> listed = column_entries(*entries);
      // emplace keeps the first place when an entry is written twice.
      for (std::size_t i = 0; i < listed.size(); ++i)
        entries_at.emplace(listed[i].first, written_at(data, key, i));
    }
  const Value where = data.as_dict().get(Value("where"));
  // Without a condition the criteria are TRUE, so the WHERE below always has an operand.
  std::string criteria = where.is_str() && !where.as_str().empty() ? where.as_str() : "TRUE";
  // The head is split at its \x01 byte: the definitions go before SELECT, and the binding clause
  // follows the column list.
  const std::size_t split = listing.head.find('\x01');
  std::string q = listing.head.substr(0, split) + "SELECT\n";
  for (const auto& [col, alias] : listing.displayed ? columns.displayed : columns.computed) {
    // For a listing with alias_only_when_renamed, an alias equal to its column is not written.
    // Elsewhere the alias stands as given.
    const bool renamed = alias && !(listing.alias_only_when_renamed && *alias == col);
    if (const auto entry = entries_at.find(col); entry != entries_at.end()) {
      // The 2 is the indentation written before the column. The entry's span ends with the column,
      // and the alias gets a span of its own that starts at the " AS " after it.
      spans.push_back({q.size() + 2, q.size() + 2 + col.size(), entry->second});
      // A name the query cannot give a column (a blank inside it) is the entry's fault too.
      if (renamed)
        spans.push_back(
            {q.size() + 2 + col.size(), q.size() + 6 + col.size() + alias->size(), entry->second});
    }
    // Every entry ends in a comma, the last one too, so the unshown columns can follow without a
    // special case.
    q += "  " + col + (renamed ? " AS " + *alias : "") + ",\n";
  }
  // Selected last, so that in the answer they stand behind all columns of the statement;
  // readable_formulas takes such a column off the end again.
  for (const auto& [col, alias] : unshown)
    q += "  " + col + (alias ? " AS " + *alias : "") + ",\n";
  q += listing.head.substr(split + 1);
  // The written condition leads the criteria, bracketed when other criteria follow it.
  const bool bracketed = !written_where.empty() && criteria.starts_with("(" + written_where + ")");
  // The written condition is recognised by its text at the front of the criteria. If the ALL
  // option has replaced the criteria by TRUE, neither test matches and no span is recorded for it.
  if (bracketed || (!written_where.empty() && criteria.starts_with(written_where))) {
    // The text about to be appended starts with `WHERE (`, seven characters, and one more
    // parenthesis if the condition is bracketed. With q at 100 bytes, the unbracketed condition `a
    // = 1` takes bytes 107 to 112.
    const std::size_t from = q.size() + 7 + (bracketed ? 1 : 0);
    spans.push_back({from, from + written_where.size(), written_at(data, "WHERE", 0), true});
    // The parentheses around the condition are the condition as a whole (its type, say): an
    // error there stands at the condition's start.
    spans.push_back({q.size() + 6, q.size() + 7, written_at(data, "WHERE", 0)});
  }
  // The parentheses hold the criteria together before the extra condition is added: without them
  // `a OR b AND extra` would apply the extra condition to b alone.
  q += "WHERE (" + criteria + ")" + listing.extra_condition + "\n";
  const Value order_by = data.as_dict().get(Value("order_by"));
  std::vector<std::pair<std::string, std::string>> order = listing.default_order;
  // An ORDER BY in the statement replaces the default order as a whole; the two are never mixed.
  const bool ordered_as_written = order_by.is_list() && !order_by.items().empty();
  if (ordered_as_written) {
    order.clear();
    for (const Value& item : order_by.items()) {
      const Value direction = item.as_dict().get(Value("order"));
      order.emplace_back(item.as_dict().get(Value("column")).str(),
                         direction.is_str() ? value::str_upper(direction.as_str()) : "");
    }
  }
  // Each listing in this file has a default order, so at least one term follows.
  q += "ORDER BY ";
  for (std::size_t i = 0; i < order.size(); ++i) {
    q += i ? ", " : "";
    // The defaults have no place in the statement and get no span. The texts of the statement
    // point to their start only, since `as_written` stays false.
    if (ordered_as_written)
      spans.push_back(
          {q.size(), q.size() + order[i].first.size(), written_at(data, "ORDER_BY", i)});
    // Ascending is the order of a term without a keyword, so ASC needs no text.
    q += order[i].first + (order[i].second == "DESC" ? " DESC" : "");
  }
  const Value limit = data.as_dict().get(Value("limit"));
  // A limit that is absent, no integer or 0 gives way to the listing's own.
  q += "\nLIMIT " + std::to_string(limit.is_int() && limit.as_int() != 0 ? limit.as_int()
                                                                         : listing.default_limit);
  const Value offset = data.as_dict().get(Value("offset"));
  if (offset.is_int())
    q += "\nOFFSET " + std::to_string(offset.as_int());
  // The query is always compiled for DuckDB, because the listing's rows are read there whatever
  // dialect the client asked for; that dialect matters in record_answer.
  orchestrator::QueryRequest request{.query = q,
                                     .language = LanguageEnum::DUCKDB,
                                     .emitter = shared::SqlEmitter::JINJA,
                                     .reference = listing.reference};
  Value response;
  // The scope object lives until the function returns, so the compilation below runs inside it.
  const auto listing_scope = shared::feature_listing_scope(listing.reference == "show_features");
  try {
    response = orchestrator::safe_query_tv_helper(request);
  } catch (const UserException& e) {
    // Throws the user-facing error itself if it can place the failure in the statement. When it
    // returns, the bare throw passes the original on with its type and content unchanged.
    raise_where_written(e, q, spans, listing, data);
    throw;
  }
  const Value details = orchestrator::get_details_from_response(response);
  const Value sql = details.as_dict().get(Value("query_sql"));
  const Value outputs = details.as_dict().get(Value("query_outputs"));
  if (!sql.is_str())
    throw value::TypeError("the listing's query_sql must be a text");
  ColumnSpec spec;
  // Each output is a (name, type) pair, in the order of the SELECT list.
  for (const Value& pair : outputs.iterate())
    spec.emplace_back(pair.items().at(0).str(), pair.items().at(1).str());
  return {sql.as_str(), spec};
}

// The listing's head: every column an INPUT of its type, bound by one BIND_COLUMNS over `sql`
// (whose columns are the inputs' names in lower case), so that the criteria, the order and the
// limit of the statement are compiled by the engine like any query's.
std::string bound_columns_head(const std::vector<std::pair<std::string, std::string>>& columns,
                               const std::string& sql) {
  // For columns A VARCHAR and B JSON over a query q this gives `A := INPUT(VARCHAR),` and `B :=
  // INPUT(JSON)` on lines of their own after WITH, then the \x01 byte, then `FOR (A, B) :=
  // BIND_COLUMNS(a, b FROM SQL(q))`. One definition a line is what listing_column_names reads the
  // names from.
  std::string head = "WITH\n";
  std::string names, sources;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    head += columns[i].first + " := INPUT(" + columns[i].second + ")" +
            (i + 1 < columns.size() ? ",\n" : "\n");
    names += (i ? ", " : "") + columns[i].first;
    sources += (i ? ", " : "") + value::str_lower(columns[i].first);
  }
  return head +
         "\x01"
         "FOR (" +
         names + ") := BIND_COLUMNS(" + sources + " FROM SQL(" + sql + "))\n";
}

const std::vector<std::pair<std::string, std::string>>& feature_columns() {
  // Each name here must also be an output of the SELECT in features_head, in lower case, since the
  // binding asks for it by that name. A column added in one place has to be added in the other.
  static const std::vector<std::pair<std::string, std::string>> columns = {
      {"PROJECT_ID", "VARCHAR"},
      {"NAME", "VARCHAR"},
      {"FUNCTION", "VARCHAR"},
      {"PARAMS", "JSON"},
      {"STATUS", "VARCHAR"},
      // A move places a feature halfway between two others: its position is a fraction, and a
      // whole number would show neighbours as equal and list them out of their order.
      {"POSITION", "DOUBLE"},
      {"DESCRIPTION", "VARCHAR"},
      {"META", "JSON"},
      {"CREATED_AT", "TIMESTAMP"},
      {"CREATED_BY", "VARCHAR"},
      {"UPDATED_AT", "TIMESTAMP"},
      {"UPDATED_BY", "VARCHAR"},
      {"UNNAMED_DEPENDENCIES", "JSON"},
      {"DATATYPE", "VARCHAR"},
      {"SIGNATURE", "VARCHAR"},
      {"DEPENDENCIES", "JSON"},
      {"RESTRICTIONS", "JSON"},
      {"PROPERTIES", "JSON"},
      {"INPUTS", "JSON"},
      {"FORMULA", "VARCHAR"}};
  return columns;
}

// Built anew for every listing instead of once, because the registry's database prefix is read at
// the time of the call.
std::string features_head() {
  const std::string db = get_registry_db_prefix();
  std::string sql =
      "SELECT CAST(f.project_id AS VARCHAR) AS project_id, f.name, f.function, "
      "CAST(f.params AS JSON) AS params, f.status, CAST(f.position AS DOUBLE) AS position, "
      "f.description, CAST(f.meta AS JSON) AS meta, CAST(f.created_at AS TIMESTAMP) AS "
      "created_at, COALESCE(cb.email, f.created_by) AS created_by, CAST(f.updated_at AS "
      "TIMESTAMP) AS updated_at, COALESCE(ub.email, f.updated_by) AS updated_by, "
      "CAST(f.unnamed_dependencies AS JSON) AS unnamed_dependencies, fc.datatype, fc.signature, "
      "CAST(fc.dependencies AS JSON) AS dependencies, CAST(fc.restrictions AS JSON) AS "
      "restrictions, CAST(fc.properties AS JSON) AS properties, CAST(fc.inputs AS JSON) AS "
      "inputs, fc.formula";
  // An inner join: a feature without its row in features_computed is not listed.
  sql += " FROM " + db + ".features f JOIN " + db + ".features_computed fc ON f.id = fc.id";
  // The joins to the users are outer ones and compare ids as text. A feature whose creator or
  // editor matches no user stays in the listing, and COALESCE then shows the stored value in place
  // of an e-mail.
  sql += " LEFT JOIN " + db + ".access_users cb ON f.created_by = CAST(cb.id AS VARCHAR)";
  sql += " LEFT JOIN " + db + ".access_users ub ON f.updated_by = CAST(ub.id AS VARCHAR)";
  return bound_columns_head(feature_columns(), sql);
}

const Listing& features_listing() {
  // The head is left empty: answer_show copies this listing and sets the head from features_head
  // before compiling. With `displayed` set, the dependency column PARAMS is selected only when the
  // statement asks for it.
  static const Listing listing{.reference = "show_features",
                               .base_columns = {"NAME", "DATATYPE", "FUNCTION", "INPUTS", "FORMULA",
                                                "RESTRICTIONS", "STATUS", "DEPENDENCIES",
                                                "CREATED_AT", "CREATED_BY", "UPDATED_AT",
                                                "UPDATED_BY"},
                               .dependency_columns = {"NAME", "DATATYPE", "FUNCTION", "PARAMS"},
                               .default_order = {{"POSITION", "DESC"}, {"CREATED_AT", "DESC"}},
                               .default_limit = 1000,
                               .displayed = true};
  return listing;
}

const std::vector<std::pair<std::string, std::string>>& function_columns() {
  // The names must be the keys that function_rows sets, since the head below selects them from the
  // table of those rows. The types are Quelm's; the head translates the array types for DuckDB.
  static const std::vector<std::pair<std::string, std::string>> columns = {
      {"NAME", "VARCHAR"},
      {"CATEGORY", "ARRAY(VARCHAR)"},
      {"SUBCATEGORY", "VARCHAR"},
      {"DISPLAY_ORDER", "ARRAY(BIGINT)"},
      {"DESCRIPTION", "VARCHAR"},
      {"ALIASES", "ARRAY(VARCHAR)"},
      {"OPERATOR", "VARCHAR"},
      {"HAS_OPERATOR_FORM", "BOOLEAN"},
      {"PARAMETERS", "ARRAY(VARCHAR)"},
      {"ALLOWLIST", "ARRAY(VARCHAR)"},
      {"DENYLIST", "ARRAY(VARCHAR)"},
      {"RESTRICTIONS", "ARRAY(VARCHAR)"},
      {"INFERENCE_MODE", "VARCHAR"},
      {"EVAL_STRATEGY", "ARRAY(VARCHAR)"},
      {"TAGS", "ARRAY(VARCHAR)"},
      {"SIGNATURES_COUNT", "BIGINT"},
      {"EXAMPLES_COUNT", "BIGINT"},
      {"LINKED_FUNCTIONS", "ARRAY(VARCHAR)"},
      {"NOTES", "VARCHAR"},
      {"SEE_ALSO", "ARRAY(VARCHAR)"}};
  return columns;
}

const Listing& functions_listing() {
  // Built once per process, on first use; nothing in it depends on the request.
  static const Listing listing{
      .reference = "show_functions",
      .head =
          [] {
            // Every column typed, so that a column no row fills (all NULL) still reads as its type.
            std::string sql = "SELECT ";
            const auto& columns = function_columns();
            for (std::size_t i = 0; i < columns.size(); ++i) {
              const std::string lower = value::str_lower(columns[i].first);
              // DuckDB writes an array type with brackets, so ARRAY(VARCHAR) becomes VARCHAR[].
              // The other types used here have the same name in both languages.
              const std::string type = columns[i].second == "ARRAY(VARCHAR)"  ? "VARCHAR[]"
                                       : columns[i].second == "ARRAY(BIGINT)" ? "BIGINT[]"
                                                                              : columns[i].second;
              // One item reads `CAST(NAME AS VARCHAR) AS name`; the lower-case alias is the source
              // name that bound_columns_head binds.
              sql += (i ? ", CAST(" : "CAST(") + columns[i].first + " AS " + type + ") AS " + lower;
            }
            return bound_columns_head(columns, sql + " FROM data_table");
          }(),
      .base_columns = {"NAME", "CATEGORY", "DISPLAY_ORDER", "DESCRIPTION", "ALIASES", "OPERATOR",
                       "PARAMETERS", "ALLOWLIST", "DENYLIST", "RESTRICTIONS", "NOTES", "SEE_ALSO"},
      .default_order = {{"DISPLAY_ORDER", ""}, {"NAME", ""}}};
  return listing;
}

// The head of a listing over the rows of `data_table`: every column cast to its type, so that a
// column no row fills (all NULL) still reads as its type. `sources` renames a table column.
std::string data_table_head(const std::vector<std::pair<std::string, std::string>>& columns,
                            const std::map<std::string, std::string>& sources = {}) {
  // The rows' columns are cast in the inner SQL, and bound_columns_head then declares the Quelm
  // inputs over it.
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string lower = value::str_lower(columns[i].first);
    const std::string type = columns[i].second == "ARRAY(VARCHAR)"  ? "VARCHAR[]"
                             : columns[i].second == "ARRAY(BIGINT)" ? "BIGINT[]"
                                                                    : columns[i].second;
    // A source text is written as it stands: COMMAND_CALL with the source "CALL", quotes included,
    // gives `CAST("CALL" AS VARCHAR) AS command_call`. A column without an entry is read under its
    // own name.
    const auto source = sources.find(columns[i].first);
    sql += (i ? ", CAST(" : "CAST(") +
           (source == sources.end() ? columns[i].first : source->second) + " AS " + type + ") AS " +
           lower;
  }
  return bound_columns_head(columns, sql + " FROM data_table");
}

const Listing& signatures_listing() {
  // UNIQID, RETURN_DESCRIPTION, NOTES and OPERATOR are defined but not among the base columns: a
  // statement sees them through COLUMNS or INCLUDE, and can use them in its condition and order.
  static const Listing listing{.reference = "show_signatures",
                               .head = data_table_head({{"UNIQID", "BIGINT"},
                                                        {"NAME", "VARCHAR"},
                                                        {"CATEGORY", "ARRAY(VARCHAR)"},
                                                        {"DISPLAY_ORDER", "ARRAY(BIGINT)"},
                                                        {"LABEL", "VARCHAR"},
                                                        {"DESCRIPTION", "VARCHAR"},
                                                        {"SIGNATURE", "VARCHAR"},
                                                        {"PARAMETER_NAMES", "ARRAY(VARCHAR)"},
                                                        {"PARAMETER_TYPES", "ARRAY(VARCHAR)"},
                                                        {"RETURN_TYPE", "VARCHAR"},
                                                        {"RETURN_DESCRIPTION", "VARCHAR"},
                                                        {"GENERICS", "JSON"},
                                                        {"NOTES", "VARCHAR"},
                                                        {"OPERATOR", "VARCHAR"}}),
                               .base_columns = {"NAME", "CATEGORY", "DISPLAY_ORDER", "LABEL",
                                                "DESCRIPTION", "SIGNATURE", "PARAMETER_NAMES",
                                                "PARAMETER_TYPES", "RETURN_TYPE", "GENERICS"},
                               .default_order = {{"DISPLAY_ORDER", ""}, {"NAME", ""}}};
  return listing;
}

const Listing& tests_listing() {
  // The column is called COMMAND_CALL in statements and CALL in the rows of append_example_rows;
  // the source map in the head joins the two names.
  static const Listing listing{
      .reference = "show_tests",
      // The rows name the call CALL, a word DuckDB keeps for itself: it is read quoted.
      .head = data_table_head({{"NAME", "VARCHAR"},
                               {"CATEGORY", "ARRAY(VARCHAR)"},
                               {"DISPLAY_ORDER", "ARRAY(BIGINT)"},
                               {"COMMAND_CALL", "VARCHAR"},
                               {"EXPECTED_QUELM", "VARCHAR"},
                               {"EXPECTED_OUTPUT", "VARCHAR"},
                               {"EXPECTED_TYPE", "VARCHAR"},
                               {"NOTE", "VARCHAR"},
                               {"ONLYIF", "ARRAY(VARCHAR)"},
                               {"SKIPIF", "ARRAY(VARCHAR)"},
                               {"RESTRICTIONS", "ARRAY(VARCHAR)"}},
                              {{"COMMAND_CALL", "\"CALL\""}}),
      .base_columns = {"NAME", "CATEGORY", "DISPLAY_ORDER", "COMMAND_CALL", "EXPECTED_QUELM",
                       "EXPECTED_OUTPUT", "EXPECTED_TYPE", "NOTE", "ONLYIF", "SKIPIF",
                       "RESTRICTIONS"},
      .default_order = {{"DISPLAY_ORDER", ""}, {"NAME", ""}}};
  return listing;
}

// The columns of the documentation rows (`documentation_show_rows`), which the listing reads from
// "data_table" even when there is no entry.
const std::vector<std::pair<std::string, std::string>>& docs_row_columns() {
  // These types are DuckDB's own, since the list describes the table and not the Quelm inputs;
  // hence BIGINT[] where the listing's head says ARRAY(BIGINT).
  static const std::vector<std::pair<std::string, std::string>> columns = {
      {"ID", "VARCHAR"},          {"NAME", "VARCHAR"},           {"CATEGORY", "VARCHAR"},
      {"CONTENT", "VARCHAR"},     {"DISPLAY_ORDER", "BIGINT[]"}, {"TAGS", "VARCHAR"},
      {"RELATED_TAGS", "VARCHAR"}};
  return columns;
}

// The documentation entries: the page or sample text with the columns SHOW DOCS derives from it
// (the title of the front matter, the tag lists).
const Listing& docs_listing() {
  // Columns that the listing recomputes come in under a SOURCE_ name, which leaves CATEGORY, TAGS
  // and RELATED_TAGS free for the derived values. Tags `a, b` become a list of two. An empty text
  // splits into one empty item, which is turned into NULL, so a page without tags shows none
  // instead of a blank one.
  static const Listing listing{
      .reference = "show_docs",
      .head = "WITH\n"
              "NAME := INPUT(VARCHAR),\n"
              "SOURCE_CATEGORY := INPUT(VARCHAR),\n"
              "DISPLAY_ORDER := INPUT(ARRAY(BIGINT)),\n"
              "CONTENT := INPUT(VARCHAR),\n"
              "SOURCE_TAGS := INPUT(VARCHAR),\n"
              "SOURCE_RELATED_TAGS := INPUT(VARCHAR),\n"
              "CATEGORY := IF(NAME LIKE '%syntax_reference%page.md', 'SYNTAX_REFERENCE', "
              "SOURCE_CATEGORY),\n"
              "TITLE := REGEX_EXTRACT_FIRST(CONTENT, 'title(?:_page)?:\\s*(.+)', 1),\n"
              "TAGS_UNFILTERED := SPLIT(SOURCE_TAGS, ', '),\n"
              "RELATED_TAGS_UNFILTERED := SPLIT(SOURCE_RELATED_TAGS, ', '),\n"
              "TAGS := IF(ARRAY_COUNT(TAGS_UNFILTERED) = 1 AND TAGS_UNFILTERED[1] = '', "
              "NULL::VARCHAR[], TAGS_UNFILTERED),\n"
              "RELATED_TAGS := IF(ARRAY_COUNT(RELATED_TAGS_UNFILTERED) = 1 AND "
              "RELATED_TAGS_UNFILTERED[1] = '', NULL::VARCHAR[], RELATED_TAGS_UNFILTERED)\n"
              "\x01"
              "FOR (NAME, SOURCE_CATEGORY, DISPLAY_ORDER, CONTENT, SOURCE_TAGS, "
              "SOURCE_RELATED_TAGS) := BIND_COLUMNS(name, category, display_order, content, tags, "
              "related_tags FROM SQL(SELECT CAST(NAME AS VARCHAR) AS name, CAST(CATEGORY AS "
              "VARCHAR) AS category, CAST(DISPLAY_ORDER AS BIGINT[]) AS display_order, "
              "CAST(CONTENT AS VARCHAR) AS content, CAST(TAGS AS VARCHAR) AS tags, "
              "CAST(RELATED_TAGS AS VARCHAR) AS related_tags FROM data_table))\n",
      .base_columns = {"NAME", "CATEGORY", "DISPLAY_ORDER", "TITLE", "TAGS", "RELATED_TAGS"},
      .default_order = {{"DISPLAY_ORDER", ""}, {"NAME", ""}},
      .displayed = true,
      // Metadata files describe a folder of pages; they are never pages of their own.
      .extra_condition = " AND NAME NOT LIKE '%metadata.md'",
      .alias_only_when_renamed = true};
  return listing;
}

// ---- the function rows --------------------------------------------------------------------------

std::string trim(std::string_view s) {
  // Blanks are the six ASCII ones. A text of nothing else gives an empty result, which also keeps
  // find_last_not_of from being used without a match.
  const auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos)
    return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\n\r\f\v") - b + 1));
}

// A text that is present but empty stays an empty text; only an absent one becomes None.
Value text_or_none(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value();
}

// An absent list and an empty one look alike in the rows: both are None, which the listing shows
// as NULL.
Value texts_or_none(const std::optional<std::vector<std::string>>& list) {
  if (!list || list->empty())
    return Value();
  Value out = Value::list();
  for (const auto& s : *list)
    out.items().push_back(Value(s));
  return out;
}

// Underscores become blanks and each run of letters starts with a capital: DATE_TIME gives Date
// Time. A digit ends a word as well, so a1b gives A1B.
std::string title_case(std::string_view text) {
  std::string out(text);
  bool start = true;
  for (char& c : out) {
    if (c == '_')
      c = ' ';
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
    if (letter)
      c = static_cast<char>(start ? std::toupper(static_cast<unsigned char>(c))
                                  : std::tolower(static_cast<unsigned char>(c)));
    start = !letter;
  }
  return out;
}

// A list of one or two titles: the category, and its subcategory's display title when it has one.
Value format_category(shared::FunctionCategoryEnum category) {
  Value out = Value::list({Value(title_case(shared::category_name(category)))});
  const auto sub = shared::subcategory_name(category);
  if (sub && !sub->empty())
    out.items().push_back(Value(datamodel::subcategory_display_title(category)));
  return out;
}

Value clean_operator(const std::optional<std::string>& operator_template) {
  if (!operator_template || operator_template->empty())
    return Value();
  // Removes the template braces with the blanks just inside them, so `{{ a }} + {{ b }}` reads `a
  // + b`. The pattern is static because building a regex costs far more than using it.
  static const std::regex braces(R"(\{\{\s*|\s*\}\})");
  const std::string cleaned = std::string(trim(std::regex_replace(*operator_template, braces, "")));
  // A template that held nothing but braces and blanks counts as no operator.
  return cleaned.empty() ? Value() : Value(cleaned);
}

// Only items of the type Example are counted; a value that is no list counts as zero.
std::int64_t count_examples(const Value& examples) {
  std::int64_t n = 0;
  if (examples.is_list())
    for (const Value& e : examples.items())
      n += e.type_name() == std::string_view("Example") ? 1 : 0;
  return n;
}

// The pair the listings sort by: the category's place first, then the documented place within it,
// 0 if there is none.
Value display_order(shared::FunctionCategoryEnum category, std::optional<std::int64_t> documented) {
  return Value::list(
      {Value(datamodel::get_member_display_order(category)), Value(documented.value_or(0))});
}

// Sorts the rows and replaces the second number of DISPLAY_ORDER by a rank that starts at 1 in
// each category place. The orders [2, 5], [2, 0] and [3, 7] come out as [2, 1] for the old [2, 0],
// [2, 2] for the old [2, 5], and [3, 1]. The first number stays as it is.
void sequentialize_display_order(std::vector<Value>& rows) {
  // Equal orders are settled by name. Each row must already have NAME and a DISPLAY_ORDER of two
  // integers.
  auto key = [](const Value& row) {
    const Value& order = row.as_dict().get(Value("DISPLAY_ORDER"));
    return std::make_tuple(order.items()[0].as_int(), order.items()[1].as_int(),
                           row.as_dict().get(Value("NAME")).str());
  };
  // Rows with the same order and name, such as several signatures of one function, keep the
  // sequence in which they were built.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Value& a, const Value& b) { return key(a) < key(b); });
  std::int64_t run_position = 0, rank = 0;
  bool first = true;
  for (Value& row : rows) {
    const std::int64_t position = row.as_dict().get(Value("DISPLAY_ORDER")).items()[0].as_int();
    // The rank starts again when the category place changes. `first` covers the first row, whose
    // place might happen to equal the initial 0.
    rank = (first || position != run_position) ? 1 : rank + 1;
    run_position = position;
    first = false;
    row.as_dict().set(Value("DISPLAY_ORDER"), Value::list({Value(position), Value(rank)}));
  }
}

// Builds one row per public function, then one per documented operator, with the same set of keys
// in both. The ranks are given at the end, over both kinds together.
Value function_rows() {
  std::vector<Value> rows;
  const auto registry = datamodel::get_function_registry();
  for (const auto& [name, config] : registry->get_all_functions()) {
    if (!datamodel::is_function_public(*config))
      continue;
    const auto& doc = config->doc;
    Value row = Value::dict();
    auto set = [&](const char* key, Value v) { row.as_dict().set(Value(key), std::move(v)); };
    set("NAME", Value(name));
    set("CATEGORY", format_category(config->category));
    // The subcategory DEFAULT stands for having none and is shown as None.
    const std::string sub(shared::member_value(config->subcategory));
    set("SUBCATEGORY", sub == "DEFAULT" ? Value() : Value(sub));
    set("DISPLAY_ORDER",
        display_order(config->category, doc ? doc->display_order().value_or(0) : 0));
    set("DESCRIPTION", doc ? text_or_none(doc->description()) : Value());
    set("ALIASES", texts_or_none(config->aliases));
    set("OPERATOR", clean_operator(config->operator_));
    set("HAS_OPERATOR_FORM", Value(config->has_operator_form));
    // A function without positions has an empty list here, unlike the text lists made by
    // texts_or_none, which become None.
    Value parameters = Value::list();
    for (const auto& p : config->positions.value_or(std::vector<std::string>{}))
      parameters.items().push_back(Value(p));
    set("PARAMETERS", parameters);
    set("ALLOWLIST", texts_or_none(config->allowlist));
    set("DENYLIST", texts_or_none(config->denylist));
    set("RESTRICTIONS", texts_or_none(config->allowlist));
    set("INFERENCE_MODE", Value(std::string(shared::member_value(config->inference_mode))));
    // Stays None when the function names no strategy, so the column reads NULL and not an empty
    // list.
    Value strategies;
    if (config->eval_strategy && !config->eval_strategy->empty()) {
      strategies = Value::list();
      for (const auto s : *config->eval_strategy)
        strategies.items().push_back(Value(std::string(shared::member_value(s))));
    }
    set("EVAL_STRATEGY", strategies);
    Value tags;
    if (doc && !doc->tags().empty()) {
      std::vector<std::string> names;
      for (const auto t : doc->tags())
        names.emplace_back(shared::member_name(t));
      // Sorted by name, so that the list does not depend on the order in which the documentation
      // holds its tags.
      std::sort(names.begin(), names.end());
      tags = Value::list();
      for (auto& t : names)
        tags.items().push_back(Value(t));
    }
    set("TAGS", tags);
    set("SIGNATURES_COUNT", Value(static_cast<std::int64_t>(doc ? doc->signatures().size() : 0)));
    // The examples of the function itself and those of its documented signatures are added up.
    std::int64_t examples = count_examples(config->examples);
    if (doc)
      for (const auto& s : doc->signatures())
        examples += count_examples(s.examples);
    set("EXAMPLES_COUNT", Value(examples));
    set("LINKED_FUNCTIONS", Value());
    set("NOTES", doc ? text_or_none(doc->notes()) : Value());
    set("SEE_ALSO", doc && !doc->see_also().empty()
                        ? texts_or_none(std::optional<std::vector<std::string>>(doc->see_also()))
                        : Value());
    rows.push_back(std::move(row));
  }
  // An operator is listed only when it is documented. It is shown under its display name, and
  // under its registry key when that name is absent or empty.
  for (const auto& [key, op] : datamodel::get_global_function_registry().get_all_operators()) {
    const auto& doc = op->doc;
    if (!doc)
      continue;
    Value row = Value::dict();
    auto set = [&](const char* k, Value v) { row.as_dict().set(Value(k), std::move(v)); };
    set("NAME", Value(op->display_name && !op->display_name->empty() ? *op->display_name : key));
    set("CATEGORY", format_category(op->category));
    const std::string sub(shared::member_value(op->subcategory));
    set("SUBCATEGORY", sub == "DEFAULT" ? Value() : Value(sub));
    set("DISPLAY_ORDER", display_order(op->category, doc->display_order().value_or(0)));
    set("DESCRIPTION", text_or_none(doc->description()));
    set("ALIASES", Value());
    set("OPERATOR", Value());
    set("HAS_OPERATOR_FORM", Value(false));
    set("PARAMETERS", Value());
    set("ALLOWLIST", texts_or_none(op->allowlist));
    set("DENYLIST", texts_or_none(op->denylist));
    set("RESTRICTIONS", texts_or_none(op->allowlist));
    set("INFERENCE_MODE", Value());
    set("EVAL_STRATEGY", Value());
    set("TAGS", Value());
    const auto& diagram = doc->text_diagram();
    // An operator's signature is its text diagram, so it counts as one or none. signature_rows
    // makes its operator rows by the same test, a diagram that is not blank.
    const bool drawn = diagram && !trim(*diagram).empty();
    set("SIGNATURES_COUNT", Value(static_cast<std::int64_t>(drawn ? 1 : 0)));
    std::int64_t examples = count_examples(op->examples);
    for (const auto& s : doc->signatures())
      examples += count_examples(s.examples);
    set("EXAMPLES_COUNT", Value(examples));
    set("LINKED_FUNCTIONS", texts_or_none(op->linked_functions));
    set("NOTES", text_or_none(doc->notes()));
    set("SEE_ALSO", doc->see_also().empty()
                        ? Value()
                        : texts_or_none(std::optional<std::vector<std::string>>(doc->see_also())));
    rows.push_back(std::move(row));
  }
  // Must come after both loops: operators and functions of one category place share one sequence
  // of ranks.
  sequentialize_display_order(rows);
  Value out = Value::list();
  out.items() = std::move(rows);
  return out;
}

// Catalogue rows kept for the whole process: a hit reads under a shared lock, a miss builds
// without any lock held and takes the exclusive lock only to store.
class CatalogueMemo {
public:
  using Clock = std::chrono::steady_clock;
  // Returns a copy of the rows. Callers that miss at the same moment each build their own and the
  // last to store wins, which costs work but keeps readers from waiting on a build. If `build`
  // throws, nothing is stored and the next call tries again.
  Value get(const std::function<Value()>& build) {
    // Read before the build, so the lifetime counts from the start of the call and the time spent
    // building is part of it.
    const auto now = Clock::now();
    {
      std::shared_lock lock(mutex_);
      // The copy is made while the shared lock is still held, so no writer can replace the rows
      // meanwhile.
      if (rows_ && now - stored_at_ < std::chrono::seconds(kTtlSeconds))
        return *rows_;
    }
    auto rows = std::make_shared<const Value>(build());
    // Held only for the three updates below.
    std::unique_lock lock(mutex_);
    rows_ = rows;
    stored_at_ = now;
    builds_.fetch_add(1);
    return *rows;
  }
  // Counts finished builds since the process started. The counter is atomic, so it is read without
  // the lock.
  std::size_t builds() const { return builds_.load(); }
  // Five minutes; after that the next call builds the rows again.
  static constexpr int kTtlSeconds = 300;

private:
  // Guards `rows_` and `stored_at_`, which have to change together.
  std::shared_mutex mutex_;
  std::shared_ptr<const Value> rows_;
  // Has no meaning until `rows_` is set, which is why get tests `rows_` first.
  Clock::time_point stored_at_{};
  std::atomic<std::size_t> builds_{0};
};

// One memo for each catalogue, created on first use; C++ makes the initialisation of a local
// static happen once even when several threads arrive together.
CatalogueMemo& function_rows_memo() {
  static CatalogueMemo memo;
  return memo;
}

CatalogueMemo& signature_rows_memo() {
  static CatalogueMemo memo;
  return memo;
}

CatalogueMemo& test_rows_memo() {
  static CatalogueMemo memo;
  return memo;
}

CatalogueMemo& docs_rows_memo() {
  static CatalogueMemo memo;
  return memo;
}

// The builder that docs_rows_memo calls on a miss.
Value docs_rows() {
  return registry::documentation_show_rows(registry::loaded_docs_dict());
}

// ---- the signature and test rows --------------------------------------------------------------

const shared::StructuredLogger& logger() {
  // Holds a reference to the logger, looked up once.
  static const shared::StructuredLogger& l =
      shared::get_logger("tarnvale.components.actions.show_entities");
  return l;
}

// A documented signature's own category, when it names a member; else the definition's.
shared::FunctionCategoryEnum category_of(const std::optional<std::string>& written,
                                         shared::FunctionCategoryEnum fallback) {
  if (!written || written->empty())
    return fallback;
  // A written category that is no value of the enumeration falls back as well, without an error.
  return shared::try_from_value<shared::FunctionCategoryEnum>(*written).value_or(fallback);
}

// Like texts_or_none, for a plain list: no items gives None.
Value list_or_none(const std::vector<std::string>& texts) {
  if (texts.empty())
    return Value();
  Value out = Value::list();
  for (const auto& t : texts)
    out.items().push_back(Value(t));
  return out;
}

std::string render_signature_string(const std::string& name, const datamodel::DocSignature& sig) {
  // Writes for example `F(a: BIGINT, b: VARCHAR = x, c: DATE [optional]) -> DOUBLE`: an optional
  // parameter shows its default or, without one, the word optional, and the arrow is left out when
  // there is no return type. The template is compiled once and shared by all calls.
  static const shared::TemplateCompiled compiled(
      "{{ name }}({% for p in params %}{{ p.name }}: {{ p.type }}{% if p.optional and p.default "
      "%} = {{ p.default }}{% elif p.optional %} [optional]{% endif %}{% if not loop.last %}, "
      "{% endif %}{% endfor %}){% if return_type %} -> {{ return_type.type }}{% endif %}");
  Value params = Value::list();
  for (const auto& p : sig.parameters)
    params.items().push_back(Value::dict({{Value("name"), Value(p.name)},
                                          {Value("type"), Value(p.type)},
                                          {Value("optional"), Value(p.optional)},
                                          {Value("default"), p.default_value}}));
  // Stays None without a documented return type, which the template tests before it writes the
  // arrow.
  Value return_type;
  if (sig.return_type)
    return_type = Value::dict({{Value("type"), Value(sig.return_type->type)}});
  return compiled.render({{"name", Value(name)}, {"params", params}, {"return_type", return_type}});
}

// The row's identifier: a hash of its other columns written as JSON with sorted keys.
void add_uniqid(Value& row) {
  // Sorted keys and fixed separators make the text depend on the values alone, not on the order in
  // which the columns were set. The row must be complete before the call.
  // sequentialize_display_order runs later, so the hash covers the documented display order and
  // not the final rank.
  value::JsonDumpOptions options = shared::my_json_options();
  options.sort_keys = true;
  options.ensure_ascii = true;
  options.item_separator = ", ";
  options.key_separator = ": ";
  const std::string text = value::json_dumps(row, options);
  // The unsigned hash is stored as a signed 64-bit integer to fit the BIGINT column, so an
  // identifier may be negative.
  row.as_dict().set(Value("UNIQID"),
                    Value(static_cast<std::int64_t>(std::hash<std::string>{}(text))));
}

Value generics_of(const datamodel::DocSignature& sig) {
  // A signature without type parameters has None here, which signature_rows leaves out when it
  // turns the maps into JSON text.
  if (sig.generics_types.empty())
    return Value();
  Value out = Value::dict();
  for (const auto& g : sig.generics_types) {
    const std::string family(datamodel::doc_generic_type_family_value(g.family));
    std::vector<std::string> types = g.custom_types;
    // Types named by the documentation win. Otherwise the families numeric and comparable get
    // their usual types, and any other family has an empty list.
    if (types.empty() && family == "numeric")
      types = {"TINYINT", "SMALLINT", "INTEGER", "BIGINT", "FLOAT", "DOUBLE", "DECIMAL"};
    else if (types.empty() && family == "comparable")
      types = {"BIGINT", "DOUBLE", "VARCHAR", "BOOLEAN", "DATE", "TIMESTAMP"};
    Value listed = Value::list();
    for (const auto& t : types)
      listed.items().push_back(Value(t));
    out.as_dict().set(Value(g.name), Value::dict({{Value("family"), Value(family)},
                                                  {Value("types"), listed},
                                                  {Value("description"), Value(g.display())}}));
  }
  return out;
}

// The signature's own text if it has one that is not empty, else the function's, which may itself
// be None.
Value non_empty_or(const std::optional<std::string>& own, const std::optional<std::string>& other) {
  return own && !own->empty() ? Value(*own) : text_or_none(other);
}

// What a signature takes from its function where it documents nothing of its own. The operator
// template is the exception: signatures have none, so it applies to all of them.
struct SignatureDefaults {
  shared::FunctionCategoryEnum category;
  std::optional<std::string> description;
  std::int64_t display_order = 0;
  std::optional<std::string> notes;
  std::optional<std::string> operator_template;
};

void append_signature_rows(std::vector<Value>& rows, const std::string& name,
                           const std::vector<datamodel::DocSignature>& signatures,
                           const SignatureDefaults& d) {
  for (const auto& sig : signatures) {
    // A signature with neither parameters nor a return type has nothing to show. If that holds for
    // all of them, no row is added and signature_rows logs a warning.
    if (sig.parameters.empty() && !sig.return_type)
      continue;
    // The signature's own category decides both the CATEGORY column and the first sorting number,
    // so one function's signatures may stand in different categories.
    const shared::FunctionCategoryEnum category = category_of(sig.category, d.category);
    std::vector<std::string> names, types;
    for (const auto& p : sig.parameters) {
      names.push_back(p.name);
      types.push_back(p.type);
    }
    Value row = Value::dict();
    auto set = [&](const char* key, Value v) { row.as_dict().set(Value(key), std::move(v)); };
    set("NAME", Value(name));
    set("CATEGORY", format_category(category));
    set("DISPLAY_ORDER", Value::list({Value(datamodel::get_member_display_order(category)),
                                      Value(sig.display_order.value_or(d.display_order))}));
    set("LABEL", text_or_none(sig.label));
    set("DESCRIPTION", non_empty_or(sig.description, d.description));
    set("SIGNATURE", Value(render_signature_string(name, sig)));
    set("PARAMETER_NAMES", list_or_none(names));
    set("PARAMETER_TYPES", list_or_none(types));
    set("RETURN_TYPE", sig.return_type ? Value(sig.return_type->type) : Value());
    set("RETURN_DESCRIPTION", sig.return_type ? Value(sig.return_type->description) : Value());
    set("GENERICS", generics_of(sig));
    set("NOTES", non_empty_or(sig.sig_notes, d.notes));
    set("OPERATOR", clean_operator(d.operator_template));
    // Called last, since the identifier covers all the other columns.
    add_uniqid(row);
    rows.push_back(std::move(row));
  }
}

// The rows of a public function that documents no signature: one per type signature.
void append_fallback_signature_rows(std::vector<Value>& rows, const std::string& name,
                                    const datamodel::FunctionConfig& config) {
  const auto& doc = config.doc;
  // Each key of the map is a list of types whose last one is the result: BIGINT, DOUBLE is written
  // `F(BIGINT) -> DOUBLE`, and DOUBLE alone `F() -> DOUBLE`.
  for (const auto& [signature, _] : config.signatures) {
    // An empty key has no result type, and back() below must not be called on an empty list.
    if (signature.empty())
      continue;
    std::vector<std::string> types;
    for (const auto t : signature)
      types.emplace_back(shared::member_name(t));
    // Copied before pop_back removes it, which leaves the parameters alone in `types`.
    const std::string result = types.back();
    types.pop_back();
    // Built by hand and not with list_or_none: a function without parameters shows an empty list
    // here, not NULL.
    Value parameter_types = Value::list();
    for (const auto& t : types)
      parameter_types.items().push_back(Value(t));
    Value row = Value::dict();
    auto set = [&](const char* key, Value v) { row.as_dict().set(Value(key), std::move(v)); };
    set("NAME", Value(name));
    set("CATEGORY", format_category(config.category));
    set("DISPLAY_ORDER", Value::list({Value(datamodel::get_member_display_order(config.category)),
                                      Value(doc ? doc->display_order().value_or(0) : 0)}));
    set("LABEL", Value());
    set("DESCRIPTION", doc ? text_or_none(doc->description()) : Value());
    set("SIGNATURE", Value(fmt::format("{}({}) -> {}", name, fmt::join(types, ", "), result)));
    set("PARAMETER_NAMES",
        config.positions && !config.positions->empty() ? list_or_none(*config.positions) : Value());
    set("PARAMETER_TYPES", parameter_types);
    set("RETURN_TYPE", Value(result));
    set("RETURN_DESCRIPTION", Value());
    set("GENERICS", Value());
    set("NOTES", Value());
    set("OPERATOR", clean_operator(config.operator_));
    add_uniqid(row);
    rows.push_back(std::move(row));
  }
}

// The operator's display name, or its registry key when that is absent or empty. Signature and
// test rows both use it, so an operator has the same name in both listings.
std::string operator_name(const std::string& key, const datamodel::OperatorConfig& op) {
  return op.display_name && !op.display_name->empty() ? *op.display_name : key;
}

// Documented signatures come first in the choice: a function that has some never falls back to its
// type signatures, even when none of them can be rendered. Operators add one row each, with their
// diagram as the signature.
Value signature_rows() {
  std::vector<Value> rows;
  const auto registry = datamodel::get_function_registry();
  for (const auto& [name, config] : registry->get_all_functions()) {
    if (!datamodel::is_function_public(*config))
      continue;
    const auto& doc = config->doc;
    if (doc && !doc->signatures().empty()) {
      // The row count before and after tells whether anything was added, without a separate result
      // from the helper.
      const std::size_t before = rows.size();
      append_signature_rows(rows, name, doc->signatures(),
                            {.category = config->category,
                             .description = doc->description(),
                             .display_order = doc->display_order().value_or(0),
                             .notes = doc->notes(),
                             .operator_template = config->operator_});
      if (rows.size() == before)
        logger().warning("No renderable signatures found for function " + name);
      continue;
    }
    const std::size_t before = rows.size();
    append_fallback_signature_rows(rows, name, *config);
    if (rows.size() == before)
      logger().warning("No signatures found for function " + name);
  }
  for (const auto& [key, op] : datamodel::get_global_function_registry().get_all_operators()) {
    const auto& doc = op->doc;
    if (!doc)
      continue;
    // A missing diagram and a blank one are treated alike: the operator has no row.
    const std::string diagram = trim(doc->text_diagram().value_or(""));
    if (diagram.empty())
      continue;
    Value row = Value::dict();
    auto set = [&](const char* k, Value v) { row.as_dict().set(Value(k), std::move(v)); };
    set("NAME", Value(operator_name(key, *op)));
    set("CATEGORY", format_category(op->category));
    set("DISPLAY_ORDER", display_order(op->category, doc->display_order().value_or(0)));
    set("LABEL", Value());
    set("DESCRIPTION", text_or_none(doc->description()));
    set("SIGNATURE", Value(diagram));
    // Set to None one by one, so that an operator's row has the same keys as a function's.
    for (const char* k :
         {"PARAMETER_NAMES", "PARAMETER_TYPES", "RETURN_TYPE", "RETURN_DESCRIPTION", "GENERICS"})
      set(k, Value());
    set("NOTES", text_or_none(doc->notes()));
    set("OPERATOR", Value());
    add_uniqid(row);
    rows.push_back(std::move(row));
  }
  // Done while each DISPLAY_ORDER still holds the category place and the documented order, which
  // the ranking reads.
  sequentialize_display_order(rows);
  // The generic-type maps travel to the listing's table as their JSON text.
  for (Value& row : rows)
    if (const Value generics = row.as_dict().get(Value("GENERICS")); !generics.is_none())
      row.as_dict().set(Value("GENERICS"),
                        Value(value::json_dumps(generics, shared::my_json_options())));
  Value out = Value::list();
  out.items() = std::move(rows);
  return out;
}

// One row per example. The key CALL is read by tests_listing as COMMAND_CALL, and the rest keep
// their names; a key renamed here has to change there as well.
void append_example_rows(std::vector<Value>& rows, const std::string& name,
                         shared::FunctionCategoryEnum category, const Value& examples,
                         std::int64_t order) {
  for (const auto& ex : datamodel::examples_of(examples)) {
    Value row = Value::dict();
    auto set = [&](const char* key, Value v) { row.as_dict().set(Value(key), std::move(v)); };
    set("NAME", Value(name));
    set("CATEGORY", format_category(category));
    set("DISPLAY_ORDER",
        Value::list({Value(datamodel::get_member_display_order(category)), Value(order)}));
    set("CALL", Value(ex->call));
    set("EXPECTED_QUELM", Value(ex->quelm));
    set("EXPECTED_OUTPUT", Value(std::get<0>(ex->out)));
    // The expected output is a pair of the value and its type; the type may be absent and is then
    // None.
    const auto& type = std::get<1>(ex->out);
    set("EXPECTED_TYPE", type ? Value(std::string(shared::member_name(*type))) : Value());
    set("NOTE", Value(ex->note));
    set("ONLYIF", list_or_none(ex->onlyif));
    set("SKIPIF", list_or_none(ex->skipif));
    set("RESTRICTIONS", Value());
    rows.push_back(std::move(row));
  }
}

// A template because functions and operators document themselves with different types; both need
// only display_order() and signatures(), whose items carry their own examples.
template <class Doc>
void collect_examples(std::vector<Value>& rows, const std::string& name,
                      shared::FunctionCategoryEnum category, const Value& examples,
                      const std::shared_ptr<const Doc>& doc) {
  const std::int64_t documented = doc ? doc->display_order().value_or(0) : 0;
  // The definition's own examples are taken even without documentation, with order 0.
  append_example_rows(rows, name, category, examples, documented);
  if (!doc)
    return;
  // Examples of a signature go under the category and order of that signature where it has its
  // own, else under those of the definition.
  for (const auto& sig : doc->signatures()) {
    if (!sig.examples.is_list() || sig.examples.items().empty())
      continue;
    append_example_rows(rows, name, category_of(sig.category, category), sig.examples,
                        sig.display_order.value_or(documented));
  }
}

// Public functions and documented operators give the rows, as in function_rows, and the ranks are
// given once all are gathered.
Value test_rows() {
  std::vector<Value> rows;
  const auto registry = datamodel::get_function_registry();
  for (const auto& [name, config] : registry->get_all_functions())
    if (datamodel::is_function_public(*config))
      collect_examples(rows, name, config->category, config->examples, config->doc);
  for (const auto& [key, op] : datamodel::get_global_function_registry().get_all_operators())
    if (op->doc)
      collect_examples(rows, operator_name(key, *op), op->category, op->examples, op->doc);
  sequentialize_display_order(rows);
  Value out = Value::list();
  out.items() = std::move(rows);
  return out;
}

// Works out the statement's columns by the same rules as compile_listing, so the two agree on
// names and order. Options that are no dict count as none given.
ShowColumns displayed_columns(const Listing& listing, const Value& data) {
  Value options = data.as_dict().get(Value("options"));
  if (!options.is_dict())
    options = Value::dict();
  return compute_columns_to_display(options, listing.base_columns, listing.dependency_columns);
}

// A formula is made readable from its row's feature: a listing of FORMULA without NAME selects
// the name too, under a column name of its own that none of the statement's takes.
std::optional<ColumnEntry> unshown_name_column(const Listing& listing, const Value& data) {
  // Example: with COLUMNS (FORMULA) the result is NAME under the key LISTED_FEATURE_NAME. A
  // statement without FORMULA, or one that lists NAME itself, needs no extra column.
  const ShowColumns shown = displayed_columns(listing, data);
  const auto lists = [&](const std::string& column) {
    return std::any_of(shown.displayed.begin(), shown.displayed.end(),
                       [&](const ColumnEntry& e) { return e.first == column; });
  };
  if (!lists("FORMULA") || lists("NAME"))
    return std::nullopt;
  std::string key = "LISTED_FEATURE_NAME";
  // Compared in upper case with the names under which the columns appear, the alias if there is
  // one. An underscore is added until the key is free, and the loop ends because the list is
  // finite.
  while (std::any_of(shown.displayed.begin(), shown.displayed.end(), [&](const ColumnEntry& e) {
    return value::str_upper(e.second.value_or(e.first)) == key;
  }))
    key += "_";
  return ColumnEntry{"NAME", key};
}

// A listed formula reads as SHOW CREATE FEATURES writes it: an older registry's bare names that
// need quotes are quoted, so that the text can be run again as it is shown. The column `unshown`
// that holds the rows' names only for this is taken out of the rows and the columns.
void readable_formulas(Value& rows, const Listing& listing, const Value& data, ColumnSpec& columns,
                       const std::optional<ColumnEntry>& unshown) {
  if (!rows.is_list())
    return;
  // The rows hold the columns under the names the statement gives them (NAME AS n).
  const ShowColumns shown = displayed_columns(listing, data);
  // The answer's columns are matched to the statement's entries by position: displayed entry i is
  // compiled column i, whatever name the alias gave it.
  std::optional<Value> formula_key, name_key;
  for (std::size_t i = 0; i < shown.displayed.size() && i < columns.size(); ++i) {
    if (shown.displayed[i].first == "FORMULA")
      formula_key = Value(columns[i].first);
    else if (shown.displayed[i].first == "NAME")
      name_key = Value(columns[i].first);
  }
  // The extra column was selected last, so it is the back of `columns`. Taking it out here keeps
  // it from the recorded outputs, and the loop below takes it out of the rows.
  if (unshown && columns.size() > shown.displayed.size()) {
    name_key = Value(columns.back().first);
    columns.pop_back();
  }
  // Without a formula, or without a name to find the feature by, the rows stay as they are.
  if (!formula_key || !name_key)
    return;
  datamodel::LocalFeatures none;
  for (Value& row : rows.items()) {
    if (!row.is_dict())
      continue;
    // Points into the row, so assigning through it changes the answer in place.
    Value* formula = row.as_dict().find(*formula_key);
    const Value* name = row.as_dict().find(*name_key);
    // A name that needs quotes is a stored one, which has a namespace and so a dot.
    if (formula && formula->is_str() && formula->as_str().find('.') != std::string::npos && name &&
        name->is_str())
      if (const datamodel::FeaturePtr feature = registry::get_feature_or_none(name->as_str(), none))
        *formula = Value(quote_bare_stored_names(formula->as_str(), *feature, none));
    // Last in the loop, since `name` points at the entry that is erased here.
    if (unshown)
      row.as_dict().erase(*name_key);
  }
}

// Stores the answer for the client: the rows, a SELECT in the asked dialect that returns the same
// rows without reading the registry, and the names and types of the columns. The DuckDB SQL that
// produced them goes to the trace output only.
void record_answer(const Value& rows, const ColumnSpec& columns, const std::string& internal_sql,
                   LanguageEnum language) {
  const shared::OutputOptions client{.stage = shared::DebugStage::OUTPUT,
                                     .level = shared::DebugLevel::INFO,
                                     .for_client_response = true};
  shared::add_output_data("entities", rows, client);
  // query_sql and query_outputs are written in overwrite mode, so the answer's values replace any
  // that were recorded under those names before.
  shared::OutputOptions overwrite = client;
  overwrite.mode = shared::AddOutputMode::OVERWRITE;
  shared::add_output_data("query_sql",
                          Value(generate_query_sql_to_return_static_data(rows, columns, language)),
                          overwrite);
  Value outputs = Value::list();
  for (const auto& [name, type] : columns)
    outputs.items().push_back(Value::tuple({Value(name), Value(type)}));
  shared::add_output_data("query_outputs", outputs, overwrite);
  shared::add_output_data(
      "show_entities internal postgres query: ", Value(internal_sql),
      {.stage = shared::DebugStage::REQUEST_OVERFLOW, .level = shared::DebugLevel::TRACE});
}

// A namespace's name may hold `_` (and, in an IN text, `%` or `\`): as its own characters they
// must not act as LIKE wildcards, or IN a_b would list the features of axb too. A name free of
// them keeps the plain pattern; the others are escaped, which Quelm writes with LIKE ANY.
std::string namespace_filter(const std::vector<std::string>& namespaces, int level) {
  // For TV.A at level 1 the filter is `NAME LIKE 'TV.A.%' AND NAME NOT LIKE 'TV.A.%.%'`: TV.A.X is
  // listed, TV.A.B.X is not. Each further level adds one `.%` to the second pattern and so allows
  // one more nested namespace.
  std::string out = "\n";
  for (std::size_t i = 0; i < namespaces.size(); ++i) {
    const std::string& ns = namespaces[i];
    const bool escaped = ns.find_first_of("%_\\") != std::string::npos;
    std::string prefix;
    // The name a_b becomes `a\_b`, matching that underscore alone; the `.%` added after the loop
    // stays a true wildcard.
    for (char c : ns) {
      if (escaped && (c == '%' || c == '_' || c == '\\'))
        prefix += '\\';
      prefix += c;
    }
    prefix += ".%";
    std::string deeper = prefix;
    for (int l = 0; l < level; ++l)
      deeper += ".%";
    if (escaped)
      out += fmt::format(
          "    {}((NAME LIKE ANY ({}) ESCAPE '\\' AND NOT NAME LIKE ANY ({}) ESCAPE '\\' ))\n",
          i ? "OR " : "", quelm_text_literal(prefix), quelm_text_literal(deeper));
    else
      out += fmt::format("    {}((NAME LIKE {} AND NAME NOT LIKE {} ))\n", i ? "OR " : "",
                         quelm_text_literal(prefix), quelm_text_literal(deeper));
  }
  return out + "    ";
}

// Installed before requests run and read-only afterwards, so reading it needs no lock.
JdbcCatalogue& jdbc_catalogue() {
  static JdbcCatalogue catalogue;
  return catalogue;
}

// Returns the helper if the host has installed it. A listing whose helper is empty ends in an
// ApplicationException instead of a call through an empty function.
template <typename Fn> const Fn& jdbc_helper(const Fn& helper) {
  if (!helper)
    throw shared::ApplicationException(
        "JDBC-CATALOGUE-NOT-INSTALLED",
        "The JDBC catalogue listings need the host's JDBC catalogue, which is not installed.");
  return helper;
}

// A client names a dotted schema or table with "__" in place of each dot.
std::string jdbc_dotted(std::string text) {
  // Each search starts one character after the last replacement, past the dot just written:
  // a__b__c becomes a.b.c.
  for (std::size_t at = text.find("__"); at != std::string::npos; at = text.find("__", at + 1))
    text.replace(at, 2, ".");
  return text;
}

// Answers a JDBC listing without the Quelm engine: the rows come from the host's catalogue as
// lists of values in the order of kColumns, and are turned into named rows for the static SQL.
void answer_jdbc(const std::string& name, const parser::AntlrAction& action,
                 LanguageEnum language) {
  // The order of the names is a contract with the helpers, whose rows are matched to it by
  // position.
  static const std::map<std::string, std::vector<std::string>> kColumns = {
      {"JDBC CATALOGS", {"TABLE_CAT"}},
      {"JDBC SCHEMAS", {"TABLE_SCHEM", "TABLE_CATALOG"}},
      {"JDBC TABLES", {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE"}},
      {"JDBC COLUMNS",
       {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME"}},
  };
  const auto known = kColumns.find(name);
  if (known == kColumns.end())
    throw UserException("UNKNOWN-ENTITY", fmt::format("Unknown SHOW entity '{}'.", name));
  // Read before any listing, so all four need an identity in scope.
  const std::string project = shared::get_current_identity_required()->project_id;
  const JdbcCatalogue& catalogue = jdbc_catalogue();
  Value rows;
  if (name == "JDBC CATALOGS") {
    // The one listing with a fixed answer: a single catalogue, no helper and no IN.
    rows = Value::list({Value::list({Value("tv")})});
  } else if (name == "JDBC SCHEMAS") {
    rows = jdbc_helper(catalogue.get_schemas)(language, project);
  } else {
    // Tables need a schema to look in and columns need a table, so these two cannot do without IN.
    const Value in = action.get("in_");
    if (!in.is_str())
      throw UserException("JDBC-SEARCHES-WO-IN", "JDBC entities searches must use the IN criteria.",
                          located(written_at(action.data, "ENTITY", 0)));
    const std::string& search = in.as_str();
    if (name == "JDBC TABLES") {
      rows = jdbc_helper(catalogue.get_tables_by_schema)(language, project, jdbc_dotted(search));
    } else {
      // The last dot parts schema and table, and the double underscores are turned into dots only
      // afterwards: `tv__a.b__c` gives the schema tv.a and the table b.c. Without a dot the whole
      // text is the table and the schema is empty.
      const std::size_t dot = search.rfind('.');
      const std::string schema = dot == std::string::npos ? "" : search.substr(0, dot);
      const std::string table = dot == std::string::npos ? search : search.substr(dot + 1);
      rows = jdbc_helper(catalogue.get_columns_by_table)(language, project, jdbc_dotted(schema),
                                                         jdbc_dotted(table));
    }
  }
  // A helper answers None when it has no result, which is reported to the user at the IN text. An
  // empty list is a valid answer without rows.
  if (rows.is_none())
    throw UserException(
        "JDBC-SHOW-RESULT-UNAVAILABLE",
        fmt::format("Could not build JDBC SHOW result for '{}'; verify IN criteria and project "
                    "access.",
                    name),
        located(written_at(action.data, "IN", 0)));
  if (!rows.is_list())
    throw value::TypeError("the rows of a JDBC listing must be a list, not " +
                           std::string(rows.type_name()));
  const std::vector<std::string>& names = known->second;
  // Every column is declared VARCHAR, whatever its values, and the static SQL casts them so.
  ColumnSpec columns;
  for (const std::string& column : names)
    columns.emplace_back(column, "VARCHAR");
  // Two forms of the rows are recorded: the SQL is made from these dicts, while "entities"
  // receives the plain lists as the helper gave them.
  Value row_maps = Value::list();
  for (const Value& row : rows.items()) {
    // The width is checked because the values are named by position; a shorter row would otherwise
    // be read past its end.
    if (!row.is_sequence() || row.items().size() != names.size())
      throw value::TypeError(
          fmt::format("a {} row must be a list of {} values", name, names.size()));
    Value map = Value::dict();
    for (std::size_t i = 0; i < names.size(); ++i)
      map.setitem(Value(names[i]), row.items()[i]);
    row_maps.items().push_back(std::move(map));
  }
  const std::string sql = generate_query_sql_to_return_static_data(row_maps, columns, language);
  const shared::OutputOptions client{.stage = shared::DebugStage::OUTPUT,
                                     .level = shared::DebugLevel::INFO,
                                     .for_client_response = true};
  shared::add_output_data("entities", rows, client);
  Value outputs = Value::list();
  for (const auto& [column, type] : columns)
    outputs.items().push_back(Value::tuple({Value(column), Value(type)}));
  shared::OutputOptions overwrite = client;
  overwrite.mode = shared::AddOutputMode::OVERWRITE;
  shared::add_output_data("query_outputs", outputs, overwrite);
  shared::add_output_data("query_sql", Value(sql), overwrite);
}

} // namespace

// A feature name the SHOW lists, read as the request's USE declares names, as DESCRIBE reads
// them: a name under a declared alias is the aliased namespace's; a short name is that of the
// namespace the USE names without an alias where it holds one, and a name stored under no
// namespace keeps its own lookup. An alias the request does not declare is left as written.
std::string listed_feature_name(const std::string& written,
                                const std::optional<std::string>& use_namespace,
                                const Value& use_aliases) {
  // Examples: with _P declared as TV.PRICES, `_p.x` gives TV.PRICES.X. With USE TV.A and a stored
  // TV.A.X, `x` gives TV.A.X; without such a feature it stays `x`.
  const std::string upper = value::str_upper(written);
  // A leading underscore marks an alias, which ends at the first dot. A name without a dot has no
  // alias part and is returned as written.
  if (upper.starts_with("_")) {
    const std::size_t dot = upper.find('.');
    const Value* aliased = dot != std::string::npos && use_aliases.is_dict()
                               ? use_aliases.as_dict().find(Value(upper.substr(0, dot)))
                               : nullptr;
    return aliased && aliased->is_str() ? aliased->as_str() + upper.substr(dot) : written;
  }
  // Names that start at TV. or LOCAL. are already complete and take no namespace in front.
  if (!use_namespace || upper.starts_with("TV.") || upper.starts_with("LOCAL."))
    return written;
  const std::string qualified = *use_namespace + "." + upper;
  const auto store = registry::registry_store_in_scope();
  // Qualified only when the registry in scope really holds that feature; without a registry the
  // name stays as written.
  return store && store->is_feature(qualified) ? qualified : written;
}

namespace {

// `check_only`: refuses what the answer would refuse, answering nothing; a listing of the registry
// is compiled and not run, since the registry it would read is not yet the one it answers from.
// Where the rows of the statements read before a script's registry changes are gathered.
const shared::ContextVar<std::shared_ptr<std::map<std::int64_t, Value>>> cv_show_rows_capture{
    "cv_show_rows_capture", nullptr};

// The filters are gathered in a fixed order, folded into `where` by each branch, and compiled with
// the listing of the entity. With `check_only` the listing of features stops before it reads the
// registry; the other listings run in full, and it is the caller that discards what they record.
void answer_show(const parser::AntlrAction& action, LanguageEnum language,
                 const std::optional<std::string>& use_namespace, const Value& use_aliases,
                 bool check_only = false) {
  const Value entity = action.get("entity");
  const std::string name = entity.is_str() ? entity.as_str() : "";
  // The written condition has to stay first: compile_listing finds it at the front of the folded
  // criteria, and error positions inside it depend on that.
  std::vector<std::string> filters;
  const Value where = action.get("where");
  const std::string written_where = where.is_str() ? where.as_str() : "";
  if (!where.is_none())
    filters.push_back(where.str());
  // Feature names are read upper-cased wherever they are written, and stored so: a pattern over
  // them matches as a name does, whatever the case it is written in.
  if (const Value pattern = action.get("pattern"); !pattern.is_none())
    filters.push_back("NAME LIKE " +
                      quelm_text_literal(name == "FEATURE" || name == "FEATURES"
                                             ? datamodel::standardize_identifier(pattern.str())
                                             : pattern.str()));
  if (const Value names = action.get("names"); !names.is_none()) {
    // The list is read as identifiers, which come upper-cased: the pages, named by paths in
    // their own case, are matched on the upper-case form of their names.
    const std::string listed =
        name == "DOC" || name == "DOCS" ? std::string("UPPER(NAME) = ") : std::string("NAME = ");
    std::string any = "(";
    bool first = true;
    const bool features = name == "FEATURE" || name == "FEATURES";
    // The names become alternatives in one parenthesis, `(NAME = 'A' OR NAME = 'B')`, and so count
    // as a single filter.
    for (const Value& n : names.iterate()) {
      any += (first ? "" : " OR ") + listed +
             quelm_text_literal(features ? listed_feature_name(n.str(), use_namespace, use_aliases)
                                         : n.str());
      first = false;
    }
    filters.push_back(any + ")");
  }
  // Each criterion is bracketed when there are several: a written `a OR b` joined bare to the
  // namespace or name filters would read as `a OR (b AND filter)` and list rows outside them.
  auto combined = [&] {
    // One filter stands alone without brackets, and compile_listing knows both forms. With no
    // filter the result is an empty text, which is read there as TRUE.
    if (filters.size() == 1)
      return Value(filters.front());
    std::string out;
    for (std::size_t i = 0; i < filters.size(); ++i)
      out += (i ? " AND (" : "(") + filters[i] + ")";
    return Value(out);
  };
  if (name == "FEATURE" || name == "FEATURES") {
    // Options and namespaces are checked before anything is compiled, so these errors come ahead
    // of any about columns or the condition.
    if (flag(action.get("option_my")))
      throw UserException("SHOW-OPTION-MY-NOT-IMPLEMENTED",
                          "SHOW FEATURES MY is not supported yet.",
                          located(written_at(action.data, "MY", 0)));
    // Has to be added before combined() is called, like the namespace filters below.
    if (flag(action.get("option_recent")))
      filters.push_back(recent_features_filter());
    const Value from = action.get("from_");
    const Value in = action.get("in_");
    if (!from.is_none() && !in.is_none())
      throw UserException("CANNOT-USE-FROM-AND-IN", "Cannot use both FROM and IN");
    // Quotes enclose a whole name: a namespace with one part quoted names none, and would list
    // nothing as if it were empty.
    for (const Value& ns : {from, in})
      if (ns.is_str() && has_quoted_name_part(ns.as_str()))
        throw invalid_feature_name_error(ns.as_str(), written_at(action.data, "IN", 0));
    if (!from.is_none()) {
      if (!from.is_str())
        throw UserException("FROM-NOT-STRING", "FROM must be a string");
      // FROM means the whole tree below the namespace: 99, the deepest level that IN accepts,
      // serves as no limit.
      filters.push_back(generate_sql_filter_for_namespaces({from.as_str()}, 99));
    }
    if (!in.is_none()) {
      const Value level_text = action.get("in_level");
      // IN without a level lists the features directly in the namespace and none of those nested
      // deeper.
      Value level_value(std::int64_t{1});
      if (!level_text.is_none() && !level_text.str().empty())
        level_value = value::to_int(level_text);
      if (!in.is_str())
        throw UserException("IN-NAMESPACE-NOT-STRING", "IN namespace must be a string");
      // A level of more digits than a machine integer holds is out of range like any other.
      const std::int64_t level = level_value.is_big_int() ? 0 : level_value.as_int();
      if (level < 1 || level > 99) {
        std::vector<datamodel::Location> at = written_at(action.data, "IN_LEVEL", 0);
        throw UserException("IN-LEVEL-OUT-OF-RANGE", "IN level must be between 1 and 99",
                            at.empty() ? shared::Locations()
                                       : shared::make_locations(std::move(at)));
      }
      filters.push_back(generate_sql_filter_for_namespaces({in.as_str()}, static_cast<int>(level)));
    }
    // Writes the folded condition into the statement's own data. Folding the same statement twice
    // would wrap the filters around an already folded condition, which is why the check and the
    // early reading are given copies.
    action.setitem("where", combined());
    // ALL drops every filter gathered above, the written condition included, though the condition
    // is still searched for registry names.
    if (flag(action.get("option_all")))
      action.setitem("where", Value("TRUE"));
    // A copy of the shared static listing, so that setting its head does not touch other requests.
    Listing listing = features_listing();
    listing.head = features_head();
    // Decided before compiling, because the extra NAME column has to be part of the query.
    const std::optional<ColumnEntry> unshown = unshown_name_column(listing, action.data);
    auto [sql, columns] =
        compile_listing(listing, action.data, written_where,
                        unshown ? std::vector{*unshown} : std::vector<ColumnEntry>{});
    // The compilation has already raised whatever the statement does wrong.
    if (check_only)
      return;
    const std::int64_t number = statement_number(action);
    Value rows;
    // If this statement's rows were read before the script changed the registry, they are the
    // answer. They are copied, because readable_formulas edits the rows in place.
    if (const ShowRowsByStatement& before = cv_show_rows_before_changes.get();
        before && before->contains(number))
      rows = before->at(number).deepcopy();
    else
      rows = query_duckdb(sql);
    // Stored before the formulas are edited and the extra name column is removed, so that the
    // later answer can go through the same steps with the raw rows.
    if (const auto& capture = cv_show_rows_capture.get())
      capture->emplace(number, rows.deepcopy());
    readable_formulas(rows, listing, action.data, columns, unshown);
    record_answer(rows, columns, sql, language);
    return;
  }
  if (name == "FUNCTION" || name == "FUNCTIONS") {
    action.setitem("where", combined());
    // The memo holds all rows of the catalogue; the statement's condition, order and limit are
    // applied by the SQL on each request.
    const Value rows = function_rows_memo().get(function_rows);
    const auto [sql, columns] = compile_listing(functions_listing(), action.data, written_where);
    record_answer(query_dict_with_duckdb(rows, sql), columns, sql, language);
    return;
  }
  if (name == "SIGNATURE" || name == "SIGNATURES") {
    action.setitem("where", combined());
    const Value rows = signature_rows_memo().get(signature_rows);
    const auto [sql, columns] = compile_listing(signatures_listing(), action.data, written_where);
    record_answer(query_dict_with_duckdb(rows, sql), columns, sql, language);
    return;
  }
  if (name == "TEST" || name == "TESTS") {
    action.setitem("where", combined());
    const Value rows = test_rows_memo().get(test_rows);
    const auto [sql, columns] = compile_listing(tests_listing(), action.data, written_where);
    record_answer(query_dict_with_duckdb(rows, sql), columns, sql, language);
    return;
  }
  if (name == "DOC" || name == "DOCS") {
    // A LIKE pattern and a list of names narrow the pages as they narrow the other listings.
    action.setitem("where", combined());
    const Value rows = docs_rows_memo().get(docs_rows);
    // Not const as in the other branches: the SVELTE format adds a column below.
    auto [sql, columns] = compile_listing(docs_listing(), action.data, written_where);
    const Value options = action.get("options");
    const Value* written = options.is_dict() ? options.as_dict().find(Value("LANGUAGE")) : nullptr;
    // LANGUAGE written without a value names no page format: the statement's to mend.
    if (written && !written->is_str())
      throw UserException("SHOW-DOCS-LANGUAGE-MISSING",
                          "SHOW DOCS (LANGUAGE ...) needs a page format after LANGUAGE: MD, HTML, "
                          "MDWS, SVELTE or RAW.",
                          located(written_at(action.data, "LANGUAGE", 0)));
    // Markdown is the format when the option is absent.
    const std::string format = written ? written->as_str() : "MD";
    // The columns are passed along so that the table exists with its types even when there is no
    // documentation entry to derive them from.
    Value answer = query_dict_with_duckdb(rows, sql, docs_row_columns());
    // One lookup serves all rows of the answer.
    DocsLookup docs;
    for (Value& row : answer.items()) {
      if (!row.is_dict())
        throw value::TypeError("a SHOW DOCS row must be a dict");
      // Runs on the rows the query left, so only pages that are listed are converted.
      convert_content(row, format, docs);
    }
    // The extra column is declared here because the compiled query does not know it; without this
    // the static SQL would leave its values out.
    if (format == "SVELTE")
      columns.emplace_back("SVELTE_PATH", "VARCHAR");
    record_answer(answer, columns, sql, language);
    return;
  }
  if (name.starts_with("JDBC ") || name.starts_with("JDBC/")) {
    // Both accepted prefixes are five characters long, so `JDBC/TABLES` and `JDBC TABLES` reach
    // the same listing.
    answer_jdbc("JDBC " + name.substr(5), action, language);
    return;
  }
  throw UserException("UNKNOWN-ENTITY", fmt::format("Unknown SHOW entity '{}'.", name),
                      located(written_at(action.data, "ENTITY", 0)));
}

} // namespace

// The filter for callers outside the unnamed namespace; several namespaces are joined with OR.
std::string generate_sql_filter_for_namespaces(const std::vector<std::string>& namespaces,
                                               int level) {
  return namespace_filter(namespaces, level);
}

// Has to run before the first request: the catalogue is read without a lock.
void set_jdbc_catalogue(JdbcCatalogue catalogue) {
  jdbc_catalogue() = std::move(catalogue);
}

// Lets a caller see whether the function rows came from the memo or were built again.
std::size_t show_function_rows_builds() {
  return function_rows_memo().builds();
}

namespace {

// Answers the request's SHOW statements one after the other under its USE declarations. `only`
// limits this to the statements with those numbers, and `check_only` checks without answering.
void answer_shows(const parser::AntlrActions& actions, LanguageEnum language, bool check_only,
                  const std::set<std::int64_t>* only = nullptr) {
  // The request's own USE wins; the namespace and the aliases carried in the context are used only
  // where the request declares none.
  std::optional<std::string> use_namespace = use_unnamed_namespace(actions);
  if (!use_namespace && !shared::cv_selection_use_namespace.get().empty())
    use_namespace = shared::cv_selection_use_namespace.get();
  Value use_aliases = use_namespace_aliases(actions);
  if (use_aliases.is_none())
    use_aliases = shared::cv_selection_use_aliases.get();
  for (const auto& action : actions.where_type(QuelmActionType::SHOW_ENTITIES)) {
    if (only) {
      if (only->contains(statement_number(action))) {
        // The same statement is answered again after the registry changes and must then still hold
        // its condition as written.
        const parser::AntlrAction copy(action.data.deepcopy());
        answer_show(copy, language, use_namespace, use_aliases);
      }
      continue;
    }
    if (!check_only) {
      answer_show(action, language, use_namespace, use_aliases);
      continue;
    }
    // The answer writes its folded condition into the statement: the check works on a copy.
    const parser::AntlrAction copy(action.data.deepcopy());
    answer_show(copy, language, use_namespace, use_aliases, true);
  }
}

} // namespace

// Changes the statements it answers: each one's folded condition replaces its `where`.
void show_entities(const parser::AntlrActions& actions, bool /*is_explain_only*/,
                   LanguageEnum language) {
  answer_shows(actions, language, false);
}

// Empty by default, in which case a listing of features reads the registry as it is at that
// moment.
const shared::ContextVar<ShowRowsByStatement> cv_show_rows_before_changes{
    "cv_show_rows_before_changes", nullptr};

// In a script that runs SHOW FEATURES as statement 1, a DROP as 2 and SHOW FEATURES as 3, the
// first change is 2, so the rows of statement 1 are read now and statement 3 is left for later. A
// null result means that there is nothing to read ahead.
ShowRowsByStatement show_feature_rows_before_changes(const parser::AntlrActions& actions,
                                                     LanguageEnum language) {
  std::optional<std::int64_t> first_change;
  for (const auto& a : actions) {
    const QuelmActionType kind = a.get_action_type();
    // What counts as a change: any drop or alter, and a create whose mode is PERSISTENT. Other
    // creates do not change what a listing reads.
    const bool change =
        kind == QuelmActionType::DROP_FEATURES || kind == QuelmActionType::DROP_FEATURE ||
        kind == QuelmActionType::ALTER_FEATURES || kind == QuelmActionType::ALTER_FEATURE ||
        ((kind == QuelmActionType::CREATE_FEATURE || kind == QuelmActionType::CREATE_FEATURES) &&
         a.get_property("mode_temporary") == Value("PERSISTENT"));
    // The smallest number is kept, so the order in which the actions are stored does not matter.
    if (change && (!first_change || statement_number(a) < *first_change))
      first_change = statement_number(a);
  }
  if (!first_change)
    return nullptr;
  std::set<std::int64_t> before;
  for (const auto& a : actions.where_type(QuelmActionType::SHOW_ENTITIES)) {
    // Only listings of features read the registry's rows; the others have the same answer before
    // and after a change.
    const std::string entity = value::str_upper(a.get("entity").str());
    if ((entity == "FEATURE" || entity == "FEATURES") && statement_number(a) < *first_change)
      before.insert(statement_number(a));
  }
  if (before.empty())
    return nullptr;
  // Shared with the context variable, through which answer_show adds the rows, so the map fills
  // while answer_shows runs.
  auto rows = std::make_shared<std::map<std::int64_t, Value>>();
  // The scoped values are put back when this function ends, by any of its exits.
  auto capture = shared::scoped_set(cv_show_rows_capture, rows);
  // What the reading records is no answer of the request: the answers are recorded in their
  // place, after the registry changes.
  auto discarded = shared::scoped_set(shared::cv_output_data, Value::dict());
  try {
    answer_shows(actions, language, false, &before);
  } catch (const UserException&) {
    // A failure here is not reported: the result is null and the statement meets its error, if it
    // still has one, when it is answered in its turn.
    return nullptr;
  } catch (const shared::ApplicationException&) {
    return nullptr;
  }
  return rows;
}

void check_show_statements(const parser::AntlrActions& actions, LanguageEnum language) {
  // Leaves early, so that requests without a SHOW do not pay for the scope below.
  if (!actions.includes_any({QuelmActionType::SHOW_ENTITIES}))
    return;
  // What the check records is no answer of the request.
  auto discarded = shared::scoped_set(shared::cv_output_data, Value::dict());
  // Throws the first error that the answer would raise; returning means that the statements
  // passed.
  answer_shows(actions, language, true);
}

} // namespace tarnvale::actions
