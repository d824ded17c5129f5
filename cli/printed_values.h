// The printed forms of the values a query answers with: every value prints so that it reads back as
// the same value, and no two values of a column print alike.
//
// Table and csv print a scalar as DuckDB's text of it (its cast to VARCHAR), a list as
// `[a, b]`, a row as `{'name': value}`, a map as `{key=value}`, NULL as NULL. A text inside a
// list, a row or a map is quoted (`'a, b'`, backslash escapes) when it is empty, reads as NULL,
// has a blank at either end, holds a control character or a character of the nested form. In a
// table a text cell is quoted alike when it is empty, reads as NULL, begins with a quote, has a
// blank at either end or holds a control character; csv quotes its own way, NULL is the empty
// field.
//
// JSON prints each value as DuckDB's to_json does, but a JSON value as the text it holds (its
// numbers with every digit as written) and a DECIMAL with its digits and scale (1.50); NaN and
// infinities, which JSON has no number for, are printed as texts ("NaN", "Infinity",
// "-Infinity"), and a JSON value that is the JSON null prints as null like a SQL NULL: each such
// cell gets a coded warning.
#pragma once

#include <duckdb.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnvale::cli {

enum class PrintForm { TABLE, CSV, JSON };

// The rows of one query: its column names and each cell's printed text, nullopt for a NULL
// (a table prints NULL, csv the empty field, JSON null).
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> cells;
};

// The rows of `table` (a query's answer) printed in `form` under the names `columns`.
struct PrintedQuery {
  std::string table;
  std::vector<std::string> columns;
  PrintForm form = PrintForm::TABLE;
};

// The SQL that reads the table's cells for the printer: each leaf of each column as its text.
// `types` are the columns' DuckDB types.
std::string printing_sql(const PrintedQuery& query, const std::vector<duckdb_logical_type>& types);

// The printed rows of the result of `printing_sql`. `warnings` gets one coded line per cell that
// JSON cannot hold as it is.
Rows printed_rows(const PrintedQuery& query, const std::vector<duckdb_logical_type>& types,
                  duckdb_result& result, std::vector<std::string>& warnings);

// A text as a table cell prints it: as it is, or quoted where it could read as another value.
std::string table_text(const std::string& text);

// The width of a text on a terminal: wide characters take two columns, combining ones none.
std::size_t text_width(const std::string& text);

} // namespace tarnvale::cli
