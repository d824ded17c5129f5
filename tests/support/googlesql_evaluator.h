// BigQuery SQL run for real: the GoogleSQL reference evaluator (installed into .deps/ by
// scripts/bootstrap) answers a batch of SQL texts through tests/support/googlesql/evaluate.js,
// which starts the service on a free loopback port for the batch and stops it afterwards.
//
// The rows come back in the form the DuckDB helpers of the tests give (each row's cells joined by
// "|", "NULL" for NULL, a value as DuckDB writes it cast to VARCHAR), so a test compares the rows
// of both engines directly. A missing node or package is an error, never a skip.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnvale::testing_support::googlesql {

struct Answer {
  // The analyser's or the evaluator's message when the query failed there.
  std::optional<std::string> error;
  // Whether the query was valid and failed on a value while it ran (the analyser accepted it).
  bool failed_while_running = false;
  std::vector<std::string> column_names;
  // BigQuery's names of the column types (INT64, ARRAY<STRING>, STRUCT<a INT64>).
  std::vector<std::string> column_types;
  // Each row's cells joined by "|", "NULL" for NULL.
  std::vector<std::string> rows;
  // The same cells one by one, nullopt for NULL (a text "NULL" stays a text).
  std::vector<std::vector<std::optional<std::string>>> cells;
};

// One answer per SQL text, in order, from one run of the service. Throws std::runtime_error when
// the evaluator cannot be run (node or the package missing, the service not starting, no answer
// in time), so the test that asked fails.
std::vector<Answer> evaluate(const std::vector<std::string>& sql_texts);

// The rows of one query, as `duckdb_rows` of the request tests gives them: an error is the one
// row "error: ...".
std::vector<std::string> rows(const std::string& sql);

// The same for several queries at once (one service for all of them).
std::vector<std::vector<std::string>> rows_of_each(const std::vector<std::string>& sql_texts);

} // namespace tarnvale::testing_support::googlesql
