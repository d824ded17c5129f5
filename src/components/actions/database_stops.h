// A query the engine wrote that stops on DuckDB, told to the person at the feature that stopped it:
// DuckDB names only a line of the generated SQL, which the person did not write.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "value/value.h"

namespace tarnvale::actions {

// The line and column at the end of a stop text, "... when defining ... (line L, column C).";
// none for any other text. The engine ends every stop it writes so, whether its message starts
// with a code or not ("Division by zero"), so the ending alone tells it.
std::optional<datamodel::Location> place_of_stop(std::string_view text);

// What DuckDB refused, DUCKDB-QUERY-FAILED. A stop the engine wrote into the SQL (a value a call
// cannot take, met in a row) names the feature and the place of the call in the request, as
// DuckDB passes on nothing else of it: that place becomes the error's, so the refusal is shown
// where it was written. Any other refusal has no place here (refusal_at_feature may find one).
shared::UserException database_refusal(const std::string& error);

// Runs a query on the database that failed and reads its rows to their end: its error, none when
// it runs. `Selecting` below compiles the request again selecting only `names` (catalogue names):
// its SQL, none where it does not compile.
inline constexpr std::string_view kProbeLevel = "flat_collapsed_pruned";
using FailureOf = std::function<std::optional<std::string>(const std::string& sql)>;

// The refusal of DuckDB's own words `error` of the answered query `sql` (`answered` its entry of
// cv_answered_queries, `columns` its output columns as DuckDB names them), told at the feature
// that stopped, DuckDB's words after its place, under DUCKDB-QUERY-FAILED. Where DuckDB's excerpt
// names a line that computes one column of a feature the request defines, that is the feature.
// Else, DuckDB computing only the columns a query reads, the query is run again through
// `failure_of` over half of its output columns at a time until one column alone stops it: the
// feature of that column, when the others, read without it, run; columns that each stop alone
// through one computation (the aggregates of one grouping) are all named, none placed. None when
// the stop is no value met in a row, when the rows stop whatever column is read (a filter, a
// join, a grouping), or when the column is no feature.
//
// Where `selecting` is given, the feature found is narrowed to the one that stops: each feature
// the request names that it reads (a feature computed inside it has no column), and each of the
// aggregates of one grouping named together, is compiled alone through `selecting` and run; the
// one of those that stops in the same words and reads no other that does is the feature.
using Selecting = std::function<std::optional<std::string>(const std::vector<std::string>& names)>;
std::optional<shared::UserException>
refusal_at_feature(const std::string& sql, const std::vector<std::string>& columns,
                   const value::Value& answered, const std::string& error,
                   const FailureOf& failure_of, const Selecting& selecting = {});

} // namespace tarnvale::actions
