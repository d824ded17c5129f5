// Post-processing of finished SQL text with the SQL library: pretty printing in one dialect,
// transpiling between dialects, and a conservative optimisation that needs no schema.
//
// None of the three lets a library failure through: when the library cannot read, rewrite or
// print a text, the operation returns its input unchanged and logs a warning event. Only the
// dialect lookup, which runs first, raises ("LANGUAGE-NOT-AVAILABLE" for a language without a SQL
// dialect). Each optimisation can also be written, input beside output, to a log file under the
// optimisation log directory; that log is off unless a developer switches it on.
//
// The module keeps nothing between calls; the switch and the directory are read at every call.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/enums.h"
#include "sqltree/optimizer.h"

namespace tarnvale::translator {

using shared::LanguageEnum;

// The SQL re-emitted in pretty form for the dialect (block comments dropped; of several statements
// only the first), or `sql` unchanged.
std::string sqlglot_pretty_print(LanguageEnum language, std::string_view sql);
// The SQL rewritten from the source dialect into the target dialect in pretty form (comments
// handed to the library as they are), or `sql` unchanged. The source language is looked up first.
std::string sqlglot_transpile(LanguageEnum source_language, LanguageEnum target_language,
                              std::string_view sql);
// The SQL through `SAFE_OPTIMIZATION_RULES` in pretty form, or `sql` unchanged.
std::string sqltree_optimize(LanguageEnum language, std::string_view sql);

// The library's dialect name of a language: `get_sqlglot_name` lower-cased.
std::string _dialect_for_language(LanguageEnum language);
// `sql` without its block comments: each /* ... */ that begins outside a quoted string ('...') or
// quoted identifier ("..."), up to the first */ after it, removed; nothing else changed. An opener
// without a closer, line comments and quoted text stay as they are.
std::string _strip_sql_comments(std::string_view sql);

// The library rules the optimisation applies, in order: eliminate_ctes, then simplify.
const std::vector<sqltree::Rule>& SAFE_OPTIMIZATION_RULES();

// The optimisation log: off at load; read at every call.
extern std::atomic<bool> _LOG_ENABLED;
// Where the log files go: logs/optimize under the package directory (the parent of the directory
// of the binary that holds the engine). Not created until a log is written.
std::filesystem::path _log_dir();
// Points the log somewhere else (a developer's choice, or a test's); empty restores the default.
void set_log_dir(std::filesystem::path dir);
// Writes one log file <timestamp>_<dialect>.sql with the input, the output, their lengths and the
// reduction, and the error when there was one. Does nothing while the log is off; a file that
// cannot be written is a debug event, never an error.
void _log_optimization(std::string_view original, std::string_view optimized,
                       std::string_view dialect, const std::optional<std::string>& error = {});

// Installs the SQL layout of the pipeline summaries (done at load).
void install_pretty_sql_debug_view();

} // namespace tarnvale::translator
