// One request of the command line: the text compiled, formatted or run, its answer printed, its
// failures reported with their place in the text.
#pragma once

#include <optional>
#include <string>

namespace tarnvale::cli {

struct RequestOptions {
  std::string backend = "duckdb";
  std::optional<std::string> registry; // default ~/.tarnvale/registry.db
  std::string optimize = "default";
  std::string format = "table";              // table, csv, json
  std::optional<std::string> compile_format; // text (default), json: an EXPLAIN's explanation
  bool allow_external_access = false;        // run: the SQL may reach files and the network
};

// Each returns the process exit code and writes the answer to standard output, failures and
// warnings to standard error.
int compile_command(const std::string& text, const RequestOptions& options);
int run_command(const std::string& text, const RequestOptions& options);
int format_command(const std::string& text);

// "CODE: message", then "line L, column C", the line of the text and a caret under the column
// when the error has a location.
std::string describe_error(const std::string& code, const std::string& message,
                           std::optional<long> line, std::optional<long> column,
                           const std::string& text);

} // namespace tarnvale::cli
