#include "request.h"

#include "printed_values.h"

#include <duckdb.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "components/actions/database_stops.h"
#include "components/actions/duckdb_connection.h"
#include "components/actions/format_features.h"
#include "components/actions/select_features.h"
#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/metaprogramming.h"
#include "components/orchestrator/orchestrator.h"
#include "components/parser/parser_native.h"
#include "components/parser/utils.h"
#include "components/registry/docs.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/antlr.h"
#include "components/translator/closure.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/udf_sqlg.h"
#include "components/translator/query_dag.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "datamodel/misc/models.h"
#include "libs/antlr/call_stack.h"
#include "shared/backend_profile.h"
#include "shared/context_vars.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"
#include "shared/utils.h"
#include "value/json.h"
#include "value/unicode.h"

#include "components/actions/duckdb_api.h"

namespace tarnvale::cli {

using value::Value;

namespace {

// The byte order mark an editor may write before a text, which the engine reads as no character.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::optional<std::string> text_line(const std::string& text, long line) {
  std::istringstream in(text);
  std::string l;
  for (long i = 1; std::getline(in, l); ++i)
    if (i == line) {
      // A text written with CR LF line ends: the CR is no character of the line.
      if (l.ends_with('\r'))
        l.pop_back();
      // The columns are counted after the mark, so the line is shown without it.
      if (i == 1 && l.starts_with(kByteOrderMark))
        l.erase(0, kByteOrderMark.size());
      // A control character other than a tab would act on the terminal (a lone CR sends the
      // caret's line back over the text): each shows as its symbol, one character for one, so
      // the caret keeps its column.
      std::string shown;
      for (const char c : l) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
          const char32_t symbol = byte == 0x7F ? 0x2421 : 0x2400 + byte;
          shown += static_cast<char>(0xE0 | (symbol >> 12));
          shown += static_cast<char>(0x80 | ((symbol >> 6) & 0x3F));
          shown += static_cast<char>(0x80 | (symbol & 0x3F));
        } else {
          shown += c;
        }
      }
      return shown;
    }
  return std::nullopt;
}

// The failures an error was raised for, each under the one before: an error such as "Failed to
// alter feature" says why only through what caused it.
void print_nested_causes(const std::exception& e, int depth = 0) {
  const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
  if (!nested || !nested->nested_ptr() || depth >= 8)
    return;
  try {
    nested->rethrow_nested();
  } catch (const shared::UserException& cause) {
    fmt::print(stderr, "  caused by {}: {}\n", cause.code, cause.message);
    print_nested_causes(cause, depth + 1);
  } catch (const shared::ApplicationException& cause) {
    fmt::print(stderr, "  caused by {}: {}\n", cause.code, cause.message);
    print_nested_causes(cause, depth + 1);
  } catch (const std::exception& cause) {
    fmt::print(stderr, "  caused by: {}\n", cause.what());
    print_nested_causes(cause, depth + 1);
  } catch (...) {
  }
}

template <class E> int report(const E& e, const std::string& text) {
  std::optional<long> line, column;
  if (e.location && !e.location->empty()) {
    const auto& loc = e.location->front();
    if (loc.line)
      line = *loc.line;
    if (loc.column)
      column = *loc.column;
  }
  fmt::print(stderr, "{}", describe_error(e.code, e.message, line, column, text));
  // An error of a batch ("see causes") names what failed with each feature, one line a feature.
  const Value causes =
      e.extensions.is_dict() ? e.extensions.as_dict().get(Value("causes")) : Value();
  if (causes.is_list())
    for (const Value& cause : causes.items()) {
      if (!cause.is_dict()) {
        fmt::print(stderr, "  {}\n", cause.str());
        continue;
      }
      const auto& d = cause.as_dict();
      fmt::print(stderr, "  {}: {}\n", d.get(Value("feature_name")).str(),
                 d.get(Value("message")).str());
    }
  print_nested_causes(e);
  return 1;
}

// The place of the first byte of `text` that is no part of a UTF-8 character: its line (from 1)
// and its column (code points before it on its line, from 0), as the engine's errors count them.
std::optional<std::pair<long, long>> first_byte_not_utf8(std::string_view text) {
  long line = 1, column = 0;
  for (std::size_t i = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
       i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
    if (i + n > text.size() || !value::is_valid_utf8(text.substr(i, n)))
      return std::pair{line, column};
    if (lead == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    i += n;
  }
  return std::nullopt;
}

// The registry changes a request committed before a later statement of it failed: they stay,
// which the person must be told after the failure.
std::vector<std::string>& changes_kept_by_failed_request() {
  static std::vector<std::string> kept;
  return kept;
}

template <class E> int reported_with_changes_kept(const E& e, const std::string& text) {
  const int rc = report(e, text);
  const std::vector<std::string>& kept = changes_kept_by_failed_request();
  if (!kept.empty())
    fmt::print(stderr,
               "CLI-REGISTRY-CHANGES-KEPT: the request's registry change{} {} made before it "
               "failed, and {} kept:\n",
               kept.size() == 1 ? "" : "s", kept.size() == 1 ? "was" : "were",
               kept.size() == 1 ? "is" : "are");
  for (const std::string& m : kept)
    fmt::print(stderr, "  {}\n", m);
  return rc;
}

// Runs `body` as one request and turns its failures into messages.
template <class F> int answered(const std::string& text, F&& body) {
  // The engine reads the text as UTF-8, with a byte that is none read as U+FFFD: a literal would
  // hold another text than the one written, so such a text is refused where the byte stands.
  if (const auto at = first_byte_not_utf8(text)) {
    fmt::print(
        stderr, "{}",
        describe_error("CLI-INPUT-NOT-UTF8",
                       "The query text is not UTF-8: the bytes here are no UTF-8 character; write "
                       "the text in UTF-8.",
                       at->first, at->second, text));
    return 1;
  }
  try {
    return body();
  } catch (const shared::UserException& e) {
    return reported_with_changes_kept(e, text);
  } catch (const shared::ApplicationException& e) {
    return reported_with_changes_kept(e, text);
  } catch (const shared::OperationException& e) {
    fmt::print(stderr, "{}\n", e.what());
    return 1;
  } catch (const std::system_error& e) {
    // The answer could not be written: the command says so once, with the system's reason, when
    // it ends (CLI-OUTPUT-NOT-WRITTEN); no internal fault.
    if (std::ferror(stdout))
      throw;
    fmt::print(stderr, "INTERNAL-ERROR: {}\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "INTERNAL-ERROR: {}\n", e.what());
    return 1;
  }
}

// The engine's log lines are off, and only a request that lists the documentation loads it: one
// that found none says so, once, so that a missing or unreadable data file shows.
template <class F> int guarded(const std::string& text, F&& body) {
  const int rc = answered(text, std::forward<F>(body));
  if (const std::optional<std::string> problem = registry::docs_load_problem())
    fmt::print(stderr, "warning: DOCS-NOT-LOADED: {}\n", *problem);
  return rc;
}

void install_engine() {
  static const bool installed = [] {
    // No command reads the documentation registry, so it is not loaded: it is most of the start.
    translator::functions::register_catalogue();
    translator::install_closure_operations();
    translator::install_query_dag_operations();
    translator::install_feature_details_operations();
    // `format` reads UDF definitions without running a request.
    translator::functions::sql::udf_sqlg::install_udf_builders();
    orchestrator::install_exec_query();
    return true;
  }();
  (void)installed;
}

parser::AntlrActions parse_or_throw(const std::string& text) {
  auto parsed = parser::parse_actions(text, {});
  if (parsed.is_failure())
    throw parsed.failure_error();
  return parsed.unwrap();
}

std::filesystem::path registry_path(const RequestOptions& options) {
  if (options.registry)
    return *options.registry;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".tarnvale" / "registry.db";
}

// The person's registry, which keeps the features whose change failed ("name: message"): an
// ALTER or DROP FEATURES answers such a feature with a row whose status is ERROR, and the command
// that made it is no success, whether it prints the rows or their SQL.
class WatchedRegistry : public registry::SQLiteRegistryStore {
public:
  using SQLiteRegistryStore::SQLiteRegistryStore;
  std::vector<std::string> failed;
  std::vector<std::string> made; // "name (STATUS)" of each change the registry keeps
  bool committed = false;

  void commit() override {
    SQLiteRegistryStore::commit();
    committed = true;
  }

  registry::FeatureResults persist_features(datamodel::LocalFeatures& features) override {
    return noted(SQLiteRegistryStore::persist_features(features));
  }
  registry::FeatureResults drop_features(const registry::FeatureRequests& features,
                                         bool check_readers) override {
    return noted(SQLiteRegistryStore::drop_features(features, check_readers));
  }
  registry::FeatureResults alter_features(const registry::FeatureRequests& features) override {
    return noted(SQLiteRegistryStore::alter_features(features));
  }

private:
  registry::FeatureResults noted(registry::FeatureResults results) {
    for (const auto& [name, outcome] : results)
      if (outcome.first == registry::STATUS_ERROR)
        failed.push_back(name + ": " + outcome.second);
      else if (outcome.first != registry::STATUS_SKIPPED &&
               outcome.first != registry::STATUS_NOT_FOUND)
        made.push_back(name + " (" + outcome.first + ")");
    return results;
  }
};

// A registry the command cannot open or create is the person's to mend (a folder where the file
// should be, a file that is no database): a coded error naming the path, not an internal one.
std::shared_ptr<WatchedRegistry> open_registry(const std::filesystem::path& path) {
  try {
    return std::make_shared<WatchedRegistry>(path);
  } catch (const registry::DatabaseError& e) {
    throw shared::UserException("CLI-REGISTRY-NOT-OPENED", "Cannot open the feature registry '" +
                                                               path.string() + "': " + e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    throw shared::UserException("CLI-REGISTRY-NOT-OPENED",
                                "Cannot create the folder of the feature registry '" +
                                    path.string() + "': " + e.code().message());
  }
}

// The line and column of the first entry of a report's "location" list, where it has them.
std::pair<std::optional<long>, std::optional<long>> first_location(const Value& report) {
  const Value location = report.is_dict() ? report.as_dict().get(Value("location")) : Value();
  if (!location.is_list() || location.items().empty() || !location.items().front().is_dict())
    return {};
  const auto& at = location.items().front().as_dict();
  auto number = [&](const char* key) -> std::optional<long> {
    const Value v = at.get(Value(key));
    return v.is_int() ? std::optional<long>(static_cast<long>(v.as_int())) : std::nullopt;
  };
  return {number("line"), number("column")};
}

// Prints the reports listed under `key` as warnings, each with its place in the text when it has
// one; how many there were.
std::size_t print_reports(const Value& ns, const char* key, const std::string& text) {
  const Value reports = ns.is_dict() ? ns.as_dict().get(Value(key)) : Value();
  if (!reports.is_list())
    return 0;
  for (const Value& r : reports.items()) {
    const auto [line, column] = first_location(r);
    fmt::print(stderr, "warning: {}",
               describe_error(r.getitem(Value("code")).str(), r.getitem(Value("message")).str(),
                              line, column, text));
  }
  return reports.items().size();
}

// Prints the request's warnings and, unless the request opted out of strict syntax, the forms it
// accepted but that strict syntax writes otherwise; how many were printed.
std::size_t print_warnings(const Value& ns, const std::string& text) {
  std::size_t printed = print_reports(ns, "warnings", text);
  if (!shared::get_non_strict_mode())
    printed += print_reports(ns, "strict_syntax_infringements", text);
  return printed;
}

// The SQL a request answers with, for the back end's language and emitter, through the request
// entry: one query per SELECT statement, in statement order (the first is recorded under
// "query_sql", each later one under that key with a suffix).
// What a request answered with: its SQL texts, and for an EXPLAIN the document and its text.
struct Compiled {
  std::vector<std::string> queries;
  bool explain = false;
  std::string explain_text;                // empty for a request without features
  std::string explain_document;            // the JSON text the EXPLAIN's SQL answers with
  std::vector<std::string> failed_changes; // "name: message" of each registry change that failed
  std::vector<std::string> made_changes;   // "name (STATUS)" of each registry change made
  Value explain_failure; // the error entry of a failed EXPLAIN request, which answers it
  // Per query, its entry of actions::cv_answered_queries; none for a query the request answered
  // otherwise (a metadata answer).
  std::vector<Value> answered;
};

// Names each registry change that failed below the answer, and the failure an EXPLAIN's answer
// holds; the command's exit code. The answer of a failed EXPLAIN is printed, as it is the
// explanation asked for, but the request failed: its error is also said where every other
// command's is, and the command exits as they do.
int exit_code(const Compiled& compiled, const std::string& text) {
  if (compiled.explain_failure.is_dict()) {
    const auto [line, column] = first_location(compiled.explain_failure);
    const auto& entry = compiled.explain_failure.as_dict();
    fmt::print(stderr, "{}",
               describe_error(entry.get(Value("code")).str(), entry.get(Value("message")).str(),
                              line, column, text));
    return 1;
  }
  const auto& failed = compiled.failed_changes;
  if (failed.empty())
    return 0;
  fmt::print(stderr, "CLI-REGISTRY-CHANGE-FAILED: {} registry change{} failed\n", failed.size(),
             failed.size() == 1 ? "" : "s");
  for (const std::string& f : failed)
    fmt::print(stderr, "  {}\n", f);
  return 1;
}

// What the command must know of the request's statements before it runs: whether it is an
// EXPLAIN request, which answers with its one explanation row, and whether a metadata answer
// (SHOW, DESCRIBE, SHOW CREATE FEATURES) takes the place of another statement's. Only a cleaned
// text holding one of those keywords can lex such a statement, so any other is answered without a
// parse; the parse runs before the request, in a context of its own, so that its records are gone
// before the request makes its own.
struct Statements {
  bool explain = false;
  bool answer_replaced = false;
  bool temporary_only = false; // creates temporary features and does nothing else
  bool read = true;            // false: the text holds a keyword above but did not parse here
};

Statements statements_of(const std::string& text) {
  const std::string cleaned = parser::clean_query(text);
  Statements out;
  if (cleaned.find("EXPLAIN") == std::string::npos && cleaned.find("SHOW") == std::string::npos &&
      cleaned.find("DESC") == std::string::npos && cleaned.find("TEMPORARY") == std::string::npos)
    return out;
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  auto parsed = parser::parse_actions(text, {});
  if (!parsed.is_success()) {
    out.read = false;
    return out;
  }
  const parser::AntlrActions& actions = parsed.unwrap();
  // A FORMAT of an EXPLAIN answers with the text laid out, not with an explanation.
  out.explain = actions.is_explain_only() && !actions.is_format_only();
  using shared::QuelmActionType;
  std::size_t metadata = 0, answering = 0;
  // The DESCRIBE statements of a request answer together, in one payload, and so do its SHOW
  // CREATE FEATURES statements: only the first of each kind is an answer of its own.
  bool describe = false, show_create = false;
  std::size_t temporary = 0, others = 0;
  for (const auto& action : actions.actions) {
    switch (action.get_action_type()) {
    case QuelmActionType::CREATE_FEATURE:
    case QuelmActionType::CREATE_FEATURES: {
      const Value properties = action.get("properties");
      const Value mode =
          properties.is_dict() ? properties.as_dict().get(Value("mode_temporary")) : Value();
      ++(mode.is_str() && mode.as_str() == "TEMPORARY" ? temporary : others);
      break;
    }
    case QuelmActionType::SELECT_FEATURES:
    case QuelmActionType::ALTER_FEATURE:
    case QuelmActionType::ALTER_FEATURES:
    case QuelmActionType::DROP_FEATURE:
    case QuelmActionType::DROP_FEATURES:
    case QuelmActionType::SHOW_ENTITIES:
    case QuelmActionType::DESCRIBE:
    case QuelmActionType::SHOW_CREATE_FEATURES:
      ++others;
      break;
    default:
      break;
    }
    switch (action.get_action_type()) {
    case QuelmActionType::DESCRIBE:
    case QuelmActionType::SHOW_CREATE_FEATURES: {
      bool& seen = action.get_action_type() == QuelmActionType::DESCRIBE ? describe : show_create;
      if (!seen)
        ++metadata, ++answering;
      seen = true;
      break;
    }
    case QuelmActionType::SHOW_ENTITIES:
      ++metadata;
      ++answering;
      break;
    case QuelmActionType::SELECT_FEATURES:
    case QuelmActionType::CREATE_FEATURES:
    case QuelmActionType::ALTER_FEATURE:
    case QuelmActionType::ALTER_FEATURES:
    case QuelmActionType::DROP_FEATURE:
    case QuelmActionType::DROP_FEATURES:
      ++answering;
      break;
    default:
      break;
    }
  }
  // A metadata answer is recorded in the place of the request's first answer.
  out.answer_replaced = !out.explain && metadata > 0 && answering > 1;
  out.temporary_only = !out.explain && temporary > 0 && others == 0;
  return out;
}

// The command line answers one request a process, and the process ends once it has printed the
// answer: what the request's context holds (its catalogues, graphs and recorded outputs, every
// feature of a wide query) goes back to the system with the process instead of being freed piece
// by piece. The context lets go of its DuckDB connection here, as its end did, so that the
// connection ends as it did before.
void keep_until_exit(std::shared_ptr<shared::RequestContext> context) {
  shared::cv_duckdb_connection.assign(nullptr);
  static auto* const kept = new std::vector<std::shared_ptr<shared::RequestContext>>();
  kept->push_back(std::move(context));
}

// An option's value as the command compares it: the engine reads a back end and a level in any
// case and without the blanks around them, and every value of the command is read alike.
std::string folded_option(std::string_view value) {
  const std::size_t b = value.find_first_not_of(" \t");
  const std::size_t e = value.find_last_not_of(" \t");
  std::string out(b == std::string_view::npos ? std::string_view() : value.substr(b, e - b + 1));
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

constexpr std::string_view kFormatExplainOnly =
    "--format chooses how an EXPLAIN request prints its explanation; this request prints SQL";

// `explain_text_only`: an EXPLAIN is shown as its text, so its document is asked for only where the
// request has no graph to show.
// `probe`, where given: the request compiled again only to tell which feature stopped its query,
// selecting those features at the level that computes them apart; it says nothing of its own.
Compiled compile_request(const std::string& text, const RequestOptions& options,
                         bool explain_text_only = false,
                         const std::vector<std::string>* probe = nullptr) {
  install_engine();
  const shared::BackendProfile& profile = shared::resolve_backend_profile(options.backend);
  try {
    translator::sqlg::optimization::normalize_sqlg_optimization_level(options.optimize);
  } catch (const std::invalid_argument& e) {
    throw shared::UserException("OPTIMIZE-LEVEL-UNKNOWN", e.what());
  }
  const Statements statements = statements_of(text);
  const bool explain = statements.explain;
  // Refused before the request runs: its registry changes would be committed by then, and kept
  // though the command answers with an error. A text not read here is the request's to refuse.
  if (options.compile_format && !explain && statements.read)
    throw shared::UserException("CLI-FORMAT-EXPLAIN-ONLY", std::string(kFormatExplainOnly));
  auto store = open_registry(registry_path(options));
  const auto context = std::make_shared<shared::RequestContext>();
  shared::ContextScope scope(context);
  shared::reset_context_vars();
  auto registry_scope = shared::registry_store_scope(Value(store));
  // The person at the terminal, on their own registry.
  const char* user = std::getenv("USER");
  shared::cv_user_context.assign(std::make_shared<const shared::IdentityCtx>(
      shared::IdentityCtx{user && *user ? user : "local", "local"}));
  if (explain && explain_text_only)
    orchestrator::cv_explain_text_only.assign(true);
  // A query that stops on DuckDB is told at the feature that stopped it (refusal_at_feature).
  actions::cv_answered_queries.assign(Value::list({}));
  orchestrator::QueryRequest request;
  request.query = text;
  request.language = profile.compilation_language();
  request.emitter = profile.compilation_emitter();
  request.optimize = options.optimize;
  if (probe) {
    Value::List names;
    for (const auto& n : *probe)
      names.push_back(Value(n));
    actions::cv_probe_selection.assign(Value::list(std::move(names)));
    request.optimize = std::string(actions::kProbeLevel);
  }
  request.reference = "default";
  Value response;
  try {
    response = orchestrator::query_tv_helper(request);
  } catch (...) {
    if (store->committed)
      changes_kept_by_failed_request() = store->made;
    throw;
  }
  const Value data = response.is_dict() ? response.as_dict().get(Value("data")) : Value();
  const Value ns = data.is_dict() ? data.as_dict().get(Value("default")) : Value();
  const std::size_t warned = probe ? 0 : print_warnings(ns, text);
  // Each command is a request of its own, so features it creates as temporary are gone when it
  // ends: the answer acknowledges them, but no later command finds them.
  if (statements.temporary_only && !probe)
    fmt::print(stderr, "warning: CLI-TEMPORARY-FEATURES-NOT-KEPT: The request only creates "
                       "temporary features, which last as long as the request: select them in "
                       "the same request, or create them without TEMPORARY to keep them\n");
  // Said of an answer the request gave: a request that failed gave none.
  if (statements.answer_replaced && !probe)
    fmt::print(stderr, "warning: CLI-ANSWER-REPLACED: A SHOW, DESCRIBE or SHOW CREATE FEATURES "
                       "answer takes the place of another statement's answer in one request: "
                       "run it as a request of its own to see both\n");
  // An EXPLAIN request answers with its one explanation row, whatever its statements compiled.
  std::vector<std::string> queries;
  if (ns.is_dict())
    for (const auto& [key, sql] : ns.as_dict().entries())
      if (key.is_str() && sql.is_str() &&
          (key.as_str() == "query_sql" || (!explain && key.as_str().starts_with("query_sql_"))))
        queries.push_back(sql.as_str());
  // A request may answer with nothing to run: a USE alone, a DROP FEATURES IF EXISTS that finds
  // nothing to drop. Its warnings are all it has to say.
  // Each command is a request of its own, so a USE alone names features for no statement: said
  // once, so that the empty answer is not taken for a query that found nothing.
  if (queries.empty() && !explain && warned == 0 && !probe)
    fmt::print(stderr, "warning: CLI-NO-ANSWER: The request holds no statement that answers: a "
                       "USE statement applies to the statements after it in the same text\n");
  Compiled out;
  out.queries = std::move(queries);
  out.failed_changes = store->failed;
  out.made_changes = store->made;
  out.explain = explain;
  out.explain_failure = orchestrator::cv_explain_failure.get();
  const Value noted = actions::cv_answered_queries.get();
  for (const std::string& sql : out.queries) {
    Value answered;
    if (noted.is_list())
      for (const Value& entry : noted.items())
        if (entry.is_dict() && entry.as_dict().get(Value("sql")).is_str() &&
            entry.as_dict().get(Value("sql")).as_str() == sql)
          answered = entry;
    out.answered.push_back(answered);
  }
  if (explain && ns.is_dict()) {
    const Value t = ns.as_dict().get(Value("explain_text"));
    out.explain_text = t.is_str() ? t.as_str() : std::string();
    const Value d = ns.as_dict().get(Value("explain_document"));
    if (d.is_str())
      out.explain_document = d.as_str();
    else if (!explain_text_only || out.explain_text.empty())
      throw shared::ApplicationException("CLI-NO-EXPLAIN-DOCUMENT",
                                         "The EXPLAIN request answered with no document");
  }
  keep_until_exit(context);
  return out;
}

// A database opened as the engine opens its own, so the query's SQL reaches files only when the
// person asked for it (--allow-external-access).
class DuckDbSession {
public:
  DuckDbSession() {
    try {
      db_ = actions::DuckDbDatabase::open_in_memory();
    } catch (const actions::DuckDbError& e) {
      throw shared::ApplicationException(
          "DUCKDB-OPEN-FAILED", std::string("Cannot open an in-memory DuckDB: ") + e.what());
    }
    if (duckdb_connect(db_->raw(), &con_) != DuckDBSuccess)
      throw shared::ApplicationException("DUCKDB-OPEN-FAILED", "Cannot open an in-memory DuckDB");
  }
  ~DuckDbSession() { duckdb_disconnect(&con_); }
  DuckDbSession(const DuckDbSession&) = delete;
  DuckDbSession& operator=(const DuckDbSession&) = delete;

  // Runs `sql`; the result is kept only while `on_result` reads it.
  template <class F> void query(const std::string& sql, F&& on_result) {
    duckdb_result result;
    const bool ok = duckdb_query(con_, sql.c_str(), &result) == DuckDBSuccess;
    const std::string error = ok ? "" : duckdb_result_error(&result);
    if (ok) {
      try {
        on_result(result);
      } catch (...) {
        duckdb_destroy_result(&result);
        throw;
      }
    }
    duckdb_destroy_result(&result);
    if (!ok)
      throw actions::database_refusal(error);
  }

  // The names of the columns of `sql`, as DuckDB binds it (nothing runs).
  std::vector<std::string> column_names(const std::string& sql) {
    duckdb_prepared_statement prepared = nullptr;
    std::vector<std::string> names;
    if (duckdb_prepare(con_, sql.c_str(), &prepared) == DuckDBSuccess) {
      const idx_t n = duckdb_prepared_statement_column_count(prepared);
      for (idx_t c = 0; c < n; ++c) {
        const char* name = duckdb_prepared_statement_column_name(prepared, c);
        names.emplace_back(name ? name : "");
        duckdb_free(const_cast<char*>(name));
      }
    }
    const char* failure = names.empty() && prepared ? duckdb_prepare_error(prepared) : nullptr;
    const std::string error = failure ? failure : "DuckDB cannot prepare the query";
    duckdb_destroy_prepare(&prepared);
    if (names.empty())
      throw actions::database_refusal(error);
    return names;
  }

  // The error of `sql` where it fails, none where it runs; its rows are read to their end.
  std::optional<std::string> failure_of(const std::string& sql) {
    duckdb_result result;
    const bool ok = duckdb_query(con_, sql.c_str(), &result) == DuckDBSuccess;
    std::optional<std::string> error;
    if (!ok)
      error = duckdb_result_error(&result);
    duckdb_destroy_result(&result);
    return error;
  }

private:
  std::shared_ptr<actions::DuckDbDatabase> db_;
  duckdb_connection con_ = nullptr;
};

// The query runs once, into a table of its own; the printer then reads each leaf of every cell as
// DuckDB writes it (its text, or its JSON for json), so every time unit and every DECIMAL digit
// show as DuckDB shows them, and lays the values out itself (printed_values.h).
Rows run_on_duckdb(DuckDbSession& duckdb, const std::string& sql, PrintForm form,
                   const Value& answered, std::vector<std::string>& warnings,
                   const actions::Selecting& selecting) {
  static constexpr std::string_view kTable = "tv_cli_rows";
  PrintedQuery query{std::string(kTable), duckdb.column_names(sql), form};
  try {
    duckdb.query(fmt::format("CREATE OR REPLACE TEMP TABLE {} AS {}\n", kTable, sql),
                 [](duckdb_result&) {});
  } catch (const shared::UserException& e) {
    if (e.location && !e.location->empty())
      throw;
    if (auto placed = actions::refusal_at_feature(
            sql, query.columns, answered, e.message,
            [&](const std::string& probe) { return duckdb.failure_of(probe); }, selecting))
      throw *placed;
    throw;
  }
  std::vector<duckdb_logical_type> types;
  struct TypesGuard {
    std::vector<duckdb_logical_type>& t;
    ~TypesGuard() {
      for (auto& type : t)
        duckdb_destroy_logical_type(&type);
    }
  } guard{types};
  duckdb.query(fmt::format("SELECT * FROM {} LIMIT 0", kTable), [&](duckdb_result& result) {
    for (idx_t c = 0; c < duckdb_column_count(&result); ++c)
      types.push_back(duckdb_column_logical_type(&result, c));
  });
  Rows rows;
  duckdb.query(printing_sql(query, types),
               [&](duckdb_result& result) { rows = printed_rows(query, types, result, warnings); });
  duckdb.query(fmt::format("DROP TABLE {}", kTable), [](duckdb_result&) {});
  return rows;
}

// NULL is the empty field; an empty text is quoted, so that a reader tells the two apart.
std::string csv_cell(const std::optional<std::string>& v) {
  if (!v)
    return "";
  if (!v->empty() && v->find_first_of(",\"\n\r") == std::string::npos)
    return *v;
  std::string out = "\"";
  for (char c : *v)
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string json_rows(const Rows& rows) {
  std::vector<std::string> objects;
  for (const auto& row : rows.cells) {
    std::vector<std::string> members;
    for (std::size_t c = 0; c < row.size(); ++c)
      members.push_back(value::json_dumps(Value(rows.columns[c])) + ": " + row[c].value_or("null"));
    objects.push_back("{" + fmt::format("{}", fmt::join(members, ", ")) + "}");
  }
  return "[" + fmt::format("{}", fmt::join(objects, ", ")) + "]";
}

void print_rows(const Rows& rows, const std::string& format) {
  if (format == "csv") {
    std::vector<std::string> header;
    for (const auto& c : rows.columns)
      header.push_back(csv_cell(c));
    fmt::print("{}\n", fmt::join(header, ","));
    for (const auto& row : rows.cells) {
      std::vector<std::string> cells;
      for (const auto& v : row)
        cells.push_back(csv_cell(v));
      fmt::print("{}\n", fmt::join(cells, ","));
    }
    return;
  }
  // A column name prints as a text does, where it could not be read as itself.
  std::vector<std::string> header;
  for (const auto& c : rows.columns)
    header.push_back(c.empty() ? c : table_text(c));
  std::vector<std::size_t> width;
  for (const auto& c : header)
    width.push_back(text_width(c));
  for (const auto& row : rows.cells)
    for (std::size_t c = 0; c < row.size(); ++c)
      width[c] = std::max(width[c], row[c] ? text_width(*row[c]) : std::size_t{4});
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c)
        out += "  ";
      out += cells[c];
      if (c + 1 < cells.size())
        out += std::string(width[c] - text_width(cells[c]), ' ');
    }
    fmt::print("{}\n", out);
  };
  line(header);
  std::vector<std::string> rule;
  for (auto w : width)
    rule.push_back(std::string(w, '-'));
  line(rule);
  for (const auto& row : rows.cells) {
    std::vector<std::string> cells;
    for (const auto& v : row)
      cells.push_back(v ? *v : "NULL");
    line(cells);
  }
}

} // namespace

std::string describe_error(const std::string& code, const std::string& message,
                           std::optional<long> line, std::optional<long> column,
                           const std::string& text) {
  std::string out = code + ": " + message + "\n";
  if (!line)
    return out;
  out += fmt::format("line {}, column {}\n", *line, column.value_or(0));
  if (auto l = text_line(text, *line)) {
    out += *l + "\n";
    // The column counts code points; the caret's line repeats the tabs of the text before it and
    // gives each other character as many blanks as the terminal gives it columns (two for a wide
    // one), so the caret stands under its character however the terminal sets tab stops.
    std::string pad;
    long seen = 0;
    for (std::size_t i = 0; i < l->size() && seen < column.value_or(0); ++seen) {
      std::size_t end = i + 1;
      while (end < l->size() && ((*l)[end] & 0xC0) == 0x80)
        ++end;
      const std::string character = l->substr(i, end - i);
      pad += character == "\t" ? std::string("\t") : std::string(text_width(character), ' ');
      i = end;
    }
    out += pad +
           std::string(static_cast<std::size_t>(std::max(0L, column.value_or(0) - seen)), ' ') +
           "^\n";
  }
  return out;
}

int compile_command(const std::string& text, const RequestOptions& options) {
  return guarded(text, [&] {
    const std::string format = folded_option(options.compile_format.value_or("text"));
    if (format != "text" && format != "json")
      throw shared::UserException("CLI-FORMAT-UNKNOWN",
                                  "--format takes text or json, not '" + format + "'");
    const Compiled compiled = compile_request(text, options, format == "text");
    if (!compiled.explain) {
      if (options.compile_format) {
        // Only a text the request read otherwise than the command gets here, its changes made.
        changes_kept_by_failed_request() = compiled.made_changes;
        throw shared::UserException("CLI-FORMAT-EXPLAIN-ONLY", std::string(kFormatExplainOnly));
      }
      // One statement prints its query alone, to be run or wrapped as it stands; a script
      // prints each statement's query ended by a semicolon, so the text runs as a script.
      if (compiled.queries.size() == 1)
        fmt::print("{}\n", compiled.queries.front());
      else
        for (const std::string& query : compiled.queries)
          fmt::print("{};\n", query);
      return exit_code(compiled, text);
    }
    // The document (its FIELDS applied) is the one the request's SQL answers with, taken from the
    // answer itself: that SQL is in the back end's language, which the embedded DuckDB need not
    // read. A request without features (EXPLAIN of registry changes only) has no graph to show:
    // its document holds what the request reported.
    if (format == "json" || compiled.explain_text.empty()) {
      if (compiled.explain_document.empty())
        throw shared::ApplicationException("CLI-NO-EXPLAIN-DOCUMENT",
                                           "The EXPLAIN request answered with no document");
      fmt::print("{}\n", compiled.explain_document);
    } else
      fmt::print("{}\n", compiled.explain_text);
    return exit_code(compiled, text);
  });
}

int run_command(const std::string& text, const RequestOptions& options) {
  return guarded(text, [&] {
    const std::string backend = folded_option(options.backend);
    if (backend != "duckdb" && backend != "jj_duckdb")
      throw shared::UserException("CLI-BACKEND-NOT-RUNNABLE",
                                  "run executes on the embedded DuckDB: use --backend duckdb or "
                                  "jj_duckdb");
    const std::string format = folded_option(options.format);
    if (format != "table" && format != "csv" && format != "json")
      throw shared::UserException("CLI-FORMAT-UNKNOWN", "--format takes table, csv or json, not '" +
                                                            options.format + "'");
    // Before any database opens: the engine's databases and the one the rows come from alike.
    actions::set_external_access_allowed(options.allow_external_access);
    // Every query runs before any rows are printed: a failing one leaves no partial answer.
    const bool json = format == "json";
    const PrintForm form = json              ? PrintForm::JSON
                           : format == "csv" ? PrintForm::CSV
                                             : PrintForm::TABLE;
    const Compiled compiled = compile_request(text, options);
    const std::vector<std::string>& queries = compiled.queries;
    if (queries.empty()) {
      // A request that answers with nothing to run (a DROP FEATURES IF EXISTS that finds nothing)
      // still prints one JSON document: no rows.
      if (json)
        fmt::print("[]\n");
      return exit_code(compiled, text);
    }
    std::vector<Rows> results;
    std::vector<std::string> warnings;
    DuckDbSession duckdb;
    // Which feature a stop came from is asked of the request compiled again, only where that
    // changes nothing: one query, no registry change made or tried.
    actions::Selecting selecting;
    if (queries.size() == 1 && compiled.made_changes.empty() && compiled.failed_changes.empty())
      selecting = [&](const std::vector<std::string>& names) -> std::optional<std::string> {
        try {
          Compiled probed = compile_request(text, options, false, &names);
          if (probed.queries.size() == 1 && probed.made_changes.empty())
            return probed.queries.front();
        } catch (const shared::UserException&) {
        }
        return std::nullopt;
      };
    try {
      for (std::size_t q = 0; q < queries.size(); ++q)
        results.push_back(
            run_on_duckdb(duckdb, queries[q], form, compiled.answered[q], warnings, selecting));
    } catch (const shared::UserException& e) {
      // The registry changes were made when the request compiled, before its SQL ran: they stay
      // when a query of the script fails on the database, which the person must be told.
      report(e, text);
      const auto& made = compiled.made_changes;
      if (!made.empty())
        fmt::print(stderr,
                   "CLI-REGISTRY-CHANGES-KEPT: the request's registry change{} {} made before "
                   "its SQL failed, and {} kept:\n",
                   made.size() == 1 ? "" : "s", made.size() == 1 ? "was" : "were",
                   made.size() == 1 ? "is" : "are");
      for (const std::string& m : made)
        fmt::print(stderr, "  {}\n", m);
      return 1;
    }
    for (const std::string& w : warnings)
      fmt::print(stderr, "warning: {}\n", w);
    if (json) {
      // One document: the rows of a query, or for a script one list of rows per statement.
      std::vector<std::string> documents;
      for (const Rows& rows : results)
        documents.push_back(json_rows(rows));
      if (documents.size() == 1)
        fmt::print("{}\n", documents.front());
      else
        fmt::print("[{}]\n", fmt::join(documents, ", "));
      return exit_code(compiled, text);
    }
    // A script's results stand apart, one blank line between them.
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (i > 0)
        fmt::print("\n");
      print_rows(results[i], format);
    }
    return exit_code(compiled, text);
  });
}

namespace {

constexpr std::string_view kNotFormattedBanner = "/* Formatting not supported for this query: ";

// FORMAT's answer to one request text.
std::string formatted_answer(const std::string& text) {
  // An @eval_as_text() instruction stands for text known only when the request runs: it is
  // printed as written, where it stands.
  // A CONST block before a statement other than a query is read where the grammar has it.
  const std::string read = orchestrator::const_blocks_in_their_queries(text);
  const orchestrator::ShieldedEvalAsText shielded = orchestrator::shield_eval_as_text(read);
  parser::AntlrActions actions = parse_or_throw(shielded.text);
  auto details = translator::get_feature_details_from_antlr_actions(actions, Value::dict(), true);
  return orchestrator::answer_as_written(
      orchestrator::restore_eval_as_text(
          actions::format_answer_text(actions, details, shielded.text, std::nullopt), shielded),
      read, text);
}

// The statements of a script as written: each up to its ";", with the comments after the ";" on
// its line; comments after the last ";" are the last statement's. Quoted texts, comments and
// parentheses (a raw SQL block) hold no end of a statement.
std::vector<std::string> script_statements(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0, i = 0;
  int depth = 0;
  const auto end_here = [&](std::size_t end) {
    out.emplace_back(text.substr(start, end - start));
    start = end;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      const std::size_t close = text.find(c, i + 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else if (text.compare(i, 2, "--") == 0) {
      i = std::min(text.find('\n', i), text.size());
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else if (c == '(' || c == ')') {
      depth += c == '(' ? 1 : -1;
      ++i;
    } else if (c == ';' && depth == 0) {
      ++i;
      // The rest of the line goes with it when it holds only blanks and comments.
      std::size_t j = i;
      for (;;) {
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r'))
          ++j;
        if (text.compare(j, 2, "/*") == 0) {
          const std::size_t close = text.find("*/", j + 2);
          if (close == std::string_view::npos ||
              text.substr(j, close - j).find('\n') != std::string_view::npos)
            break;
          j = close + 2;
        } else {
          break;
        }
      }
      if (text.compare(j, 2, "--") == 0)
        j = std::min(text.find('\n', j), text.size());
      if (j >= text.size() || text[j] == '\n')
        i = j;
      end_here(i);
    } else {
      ++i;
    }
  }
  // What follows the last ";": its statement's when it holds no code.
  const std::string rest(text.substr(start));
  if (!out.empty() &&
      parser::strip_sql_comments(rest).find_first_not_of(" \t\r\n") == std::string::npos)
    out.back() += rest;
  else
    out.push_back(rest);
  return out;
}

// START TRANSACTION or COMMIT as written in `statement`, its words in capitals and a blank
// between them; the comments around it are kept. With a comment among the words it stays as
// written.
std::string transaction_word(const std::string& statement, bool start) {
  std::size_t code = 0;
  for (;;) {
    code = statement.find_first_not_of(" \t\r\n", code);
    if (code == std::string::npos)
      return statement;
    if (statement.compare(code, 2, "--") == 0)
      code = statement.find('\n', code);
    else if (statement.compare(code, 2, "/*") == 0)
      code = statement.find("*/", code) + 2;
    else
      break;
    if (code == std::string::npos || code == 1)
      return statement;
  }
  const std::size_t end = std::min(statement.find(';', code), statement.size());
  std::string words;
  bool blank = false;
  for (char c : std::string_view(statement).substr(code, end - code)) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = !words.empty();
      continue;
    }
    if (blank)
      words.push_back(' ');
    blank = false;
    words.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  const std::string canonical = start ? "START TRANSACTION" : "COMMIT";
  if (words != canonical)
    return statement;
  return statement.substr(0, code) + canonical + statement.substr(end);
}

// A script whose statements FORMAT takes one by one, each formatted alone, in order; none when
// a statement is one FORMAT does not take or fails. START TRANSACTION and COMMIT are written as
// they stand.
std::optional<std::string> formatted_statement_by_statement(const std::string& text) {
  std::vector<std::string> answers;
  try {
    for (const std::string& statement : script_statements(text)) {
      shared::reset_context_vars();
      const parser::AntlrActions actions = parse_or_throw(statement);
      if (actions.actions.size() == 1 &&
          (actions.any_of_type(shared::QuelmActionType::START_TRANSACTION) ||
           actions.any_of_type(shared::QuelmActionType::COMMIT_TRANSACTION))) {
        const bool start = actions.any_of_type(shared::QuelmActionType::START_TRANSACTION);
        answers.push_back(transaction_word(value::str_strip(statement), start));
        continue;
      }
      std::string answer = formatted_answer(statement);
      if (answer.starts_with(kNotFormattedBanner))
        return std::nullopt;
      answers.push_back(std::move(answer));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (answers.size() < 2)
    return std::nullopt;
  return fmt::format("{}", fmt::join(answers, "\n"));
}

} // namespace

int format_command(const std::string& text) {
  return guarded(text, [&] {
    install_engine();
    // Parse and formatter recurse with the request's nesting: they run where a request's stack
    // is known to be left, as a request through the entry does.
    const std::string answer = quelm::with_stack(orchestrator::REQUEST_STACK_NEED, [&] {
      shared::ContextScope scope(std::make_shared<shared::RequestContext>());
      shared::reset_context_vars();
      std::string whole = formatted_answer(text);
      // A script FORMAT does not take as one request (its statements are not all queries) is
      // formatted statement by statement when it takes each of them.
      if (whole.starts_with(std::string(kNotFormattedBanner) +
                            "multi-statement queries are not supported"))
        if (std::optional<std::string> each = formatted_statement_by_statement(text))
          return *each;
      return whole;
    });
    fmt::print("{}\n", answer);
    // A text the formatter leaves as it is comes back under a banner that says why: the answer
    // stands, but nothing was formatted.
    if (answer.starts_with(kNotFormattedBanner)) {
      const std::size_t end = answer.find(" */");
      fmt::print(stderr, "CLI-NOT-FORMATTED: {}\n",
                 answer.substr(3, end == std::string::npos ? std::string::npos : end - 3));
      return 1;
    }
    return 0;
  });
}

} // namespace tarnvale::cli
