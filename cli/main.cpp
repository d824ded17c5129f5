// The `tarnvale` command: the engine for people at a terminal.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <iostream>
#include <iterator>
#include <optional>

#include "request.h"
#include "shared/backend_profile.h"

namespace {

using namespace tarnvale::shared;

struct CommandHelp {
  std::string_view name, synopsis, purpose;
};

constexpr CommandHelp kCommands[] = {
    {"compile",
     "compile [--backend duckdb|jj_duckdb|trino|bigquery|serving] [--registry FILE]\n"
     "          [--optimize LEVEL] [--format text|json] [FILE|-]",
     "print the SQL of the query (default back end duckdb); of an EXPLAIN, the explanation"},
    {"run",
     "run [--backend duckdb|jj_duckdb] [--registry FILE] [--optimize LEVEL]\n"
     "          [--format table|csv|json] [--allow-external-access] [FILE|-]",
     "compile, run the SQL on an embedded DuckDB and print the rows"},
    {"format", "format [FILE|-]",
     "print the query in its canonical layout; a text it cannot lay out is printed as\n"
     "it is under a banner saying why, and the command exits 1"},
};

std::string usage_text() {
  std::string out = "usage: tarnvale <command>\n\ncommands:\n";
  for (const auto& c : kCommands) {
    std::string purpose(c.purpose);
    for (std::size_t at = purpose.find('\n'); at != std::string::npos; at = purpose.find('\n', at))
      purpose.replace(at, 1, "\n               "), at += 16;
    out += fmt::format("  {}\n               {}\n", c.synopsis, purpose);
  }
  out += "  backends     list the back ends with the SQL language and emitter of each\n"
         "  --version    print the version\n"
         "  --help       print this help\n"
         "\n"
         "compile and run keep the feature registry in ~/.tarnvale/registry.db, which the first\n"
         "run creates (with its folder); --registry FILE names another, created alike.\n"
         "`tarnvale <command> --help` describes one command.\n";
  return out;
}

const std::string kUsage = usage_text();

// The help of one command: its synopsis, what it does and what its options take.
std::string command_help(std::string_view command) {
  for (const auto& c : kCommands) {
    if (c.name != command)
      continue;
    std::string out = fmt::format("usage: tarnvale {}\n\n{}\n", c.synopsis, c.purpose);
    if (command != "format")
      out += "\n  --backend NAME   the back end whose SQL language and emitter compile the query\n"
             "  --registry FILE  the feature registry (default ~/.tarnvale/registry.db); a\n"
             "                   missing file is created, with its folder\n"
             "  --optimize LEVEL the optimisation level of the SQL, on both emitters: default,\n"
             "                   none, flat, flat_collapsed, flat_collapsed_pruned,\n"
             "                   flat_collapsed_opt\n";
    if (command == "run")
      out += "  --format FORMAT  table (default), csv or json; a script prints one table per\n"
             "                   answer, or one JSON document with a list of rows per answer:\n"
             "                   its SELECT statements' in their order, then one of all its\n"
             "                   registry changes; a SHOW, DESCRIBE or SHOW CREATE FEATURES\n"
             "                   answer takes the place of the first of these, and one such\n"
             "                   answer the place of the others (warning CLI-ANSWER-REPLACED)\n"
             "  --allow-external-access\n"
             "                   let the SQL read and write files and reach the network\n"
             "                   (read_text, glob, COPY, ATTACH in SQL(...) sources); without\n"
             "                   it that SQL stops with DUCKDB-QUERY-FAILED\n";
    if (command == "compile")
      out += "  --format FORMAT  text (default) or json: how an EXPLAIN request prints its\n"
             "                   explanation (the graph as text, or the explain document)\n";
    // The options stand apart from the purpose, as in every command's help.
    if (command == "format")
      out += "\n";
    out += "  FILE             the query text; standard input when absent or -\n";
    // `tarnvale backends` lists the names in capitals and the synopses write them in small letters:
    // either is read.
    if (command != "format")
      out += "\nThe values of --backend, --optimize and --format are read in any case.\n";
    if (command == "run")
      out += "\nA registry change (CREATE, ALTER, DROP FEATURES) that fails for a feature prints\n"
             "its row, names it after CLI-REGISTRY-CHANGE-FAILED and exits 1.\n";
    if (command == "compile")
      out += "\nA registry change (CREATE, ALTER, DROP FEATURES) is made by compile as by run;\n"
             "its SQL returns the outcome of each feature, and one that fails for a feature is\n"
             "named after CLI-REGISTRY-CHANGE-FAILED, the command exiting 1.\n";
    return out;
  }
  return kUsage;
}

constexpr std::string_view kBackendsHelp =
    "usage: tarnvale backends\n\n"
    "list the back ends with the SQL language and emitter of each: the names that\n"
    "--backend of compile and run takes\n";

int print_backends() {
  struct Row {
    std::string backend, language, emitter, label;
  };
  std::vector<Row> rows = {{"BACKEND", "LANGUAGE", "EMITTER", "LABEL"}};
  for (const auto& [key, profile] : BACKEND_PROFILES)
    rows.push_back(
        {std::string(member_name(key)), std::string(member_name(profile.compilation_language())),
         std::string(member_name(profile.compilation_emitter())), profile.harness_label()});
  std::size_t w[3] = {0, 0, 0};
  for (const auto& r : rows) {
    w[0] = std::max(w[0], r.backend.size());
    w[1] = std::max(w[1], r.language.size());
    w[2] = std::max(w[2], r.emitter.size());
  }
  for (const auto& r : rows)
    fmt::print("{:<{}}  {:<{}}  {:<{}}  {}\n", r.backend, w[0], r.language, w[1], r.emitter, w[2],
               r.label);
  return 0;
}

// The query text of FILE, or of standard input for "-" or no file.
std::optional<std::string> read_input(const std::optional<std::string>& file) {
  // Read with the C library, whose error flag tells a text that cannot be read (a folder, a
  // failing disk) from an empty one: a stream reads either as no text, an empty query.
  const bool standard_input = !file || *file == "-";
  errno = 0;
  std::FILE* in = standard_input ? stdin : std::fopen(file->c_str(), "rb");
  std::string content;
  bool failed = in == nullptr;
  int error = errno;
  if (in) {
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
      content.append(buffer, n);
    error = errno;
    failed = std::ferror(in) != 0;
    if (!standard_input)
      std::fclose(in);
  }
  if (failed) {
    fmt::print(stderr, "FILE-NOT-READABLE: cannot read {}{}\n",
               standard_input ? std::string("the standard input") : "'" + *file + "'",
               error ? std::string(": ") + std::strerror(error) : std::string());
    return std::nullopt;
  }
  return content;
}

int request_command(std::string_view command, const std::vector<std::string_view>& args) {
  tarnvale::cli::RequestOptions options;
  std::optional<std::string> file;
  const bool is_format = command == "format";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // The next word, unless it is an option: `--registry --format json` lacks its file rather
    // than naming one "--format".
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size() || args[i + 1].starts_with("--"))
        return std::nullopt;
      return std::string(args[++i]);
    };
    std::optional<std::string>* target = nullptr;
    std::string* plain = nullptr;
    if (!is_format && a == "--backend")
      plain = &options.backend;
    else if (!is_format && a == "--registry")
      target = &options.registry;
    else if (!is_format && a == "--optimize")
      plain = &options.optimize;
    else if (command == "run" && a == "--format")
      plain = &options.format;
    else if (command == "compile" && a == "--format")
      target = &options.compile_format;
    else if (command == "run" && a == "--allow-external-access") {
      options.allow_external_access = true;
      continue;
    } else if (a == "--help" || a == "-h") {
      fmt::print("{}", command_help(command));
      return 0;
    } else if (a.starts_with("--")) {
      fmt::print(stderr, "USAGE-ERROR: unknown option '{}' of {}\n\n{}", a, command, kUsage);
      return 1;
    } else if (!file) {
      file = std::string(a);
      continue;
    } else {
      fmt::print(stderr, "USAGE-ERROR: one query file at most\n\n{}", kUsage);
      return 1;
    }
    auto v = value();
    if (!v) {
      fmt::print(stderr, "USAGE-ERROR: {} needs a value\n\n{}", a, kUsage);
      return 1;
    }
    if (target)
      *target = *v;
    else
      *plain = *v;
  }
  auto text = read_input(file);
  if (!text)
    return 1;
  if (command == "compile")
    return tarnvale::cli::compile_command(*text, options);
  if (command == "run")
    return tarnvale::cli::run_command(*text, options);
  return tarnvale::cli::format_command(*text);
}

int dispatch(const std::vector<std::string_view>& args) {
  if (args.size() == 1 && args[0] == "--version") {
    fmt::print("tarnvale {}\n", TV_VERSION);
    return 0;
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    fmt::print("{}", kUsage);
    return 0;
  }
  if (args.size() == 1 && args[0] == "backends")
    return print_backends();
  if (!args.empty() && args[0] == "backends") {
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
      fmt::print("{}", kBackendsHelp);
      return 0;
    }
    fmt::print(stderr, "USAGE-ERROR: backends takes no argument but --help, not '{}'\n\n{}",
               args[1], kUsage);
    return 1;
  }
  if (!args.empty() && (args[0] == "compile" || args[0] == "run" || args[0] == "format"))
    return request_command(args[0], {args.begin() + 1, args.end()});
  // A missing or unknown command is a usage error like an unknown option: the same code, status 1.
  if (args.empty())
    fmt::print(stderr, "USAGE-ERROR: a command is required\n\n{}", kUsage);
  else
    fmt::print(stderr, "USAGE-ERROR: unknown command '{}'\n\n{}", args[0], kUsage);
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  // The engine's own log lines are for its developers (TV_LOG_LEVEL=warn shows them); a person
  // sees the answer, the compiler warnings and the errors.
  setenv("TV_LOG_LEVEL", "off", 0);
  // The reason of the first write that failed: a later flush of what is left finds the error
  // flag set and tells no reason of its own.
  int error = 0;
  int rc = 1;
  try {
    rc = dispatch({argv + 1, argv + argc});
  } catch (const std::system_error& e) {
    if (!std::ferror(stdout))
      throw;
    error = e.code().value();
  }
  errno = 0;
  std::cout.flush();
  if (!error && !std::cout)
    error = errno;
  // An answer that could not be written (a full disk, a closed file) is no answer: the person or
  // script reading the exit status must not take it for one.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (!error && !flushed)
    error = errno;
  if (!flushed || std::ferror(stdout) || !std::cout) {
    fmt::print(stderr,
               "CLI-OUTPUT-NOT-WRITTEN: the answer could not be written to standard output{}\n",
               error ? std::string(": ") + std::strerror(error) : std::string());
    rc = 1;
  }
  // A request's own objects are gone by now; what is left are the process-wide tables
  // (catalogue, grammar caches), whose teardown would cost a sixth of a short run.
  std::fflush(nullptr);
  std::_Exit(rc);
}
