#include "components/orchestrator/orchestrator.h"

#include <fmt/format.h>

#include "libs/antlr/call_stack.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <unordered_set>

#include "components/actions/query_tool_fields.h"
#include "components/actions/show_entities.h"
#include "components/actions/utils.h"
#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/metaprogramming.h"
#include "components/parser/parser_native.h"
#include "components/parser/strict_syntax.h"
#include "components/parser/utils.h"
#include "components/translator/dependencies.h"
#include "components/translator/feature_captions.h"
#include "components/translator/query_dag.h"
#include "components/translator/rewrites/rewrite_variants.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "components/translator/static_analyses/presentation_grain_conflict.h"
#include "datamodel/misc/models.h"
#include "shared/compile_memory.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/flush.h"
#include "shared/debug/output_store.h"
#include "shared/debug/params.h"
#include "shared/events.h"
#include "shared/logging.h"
#include "shared/summaries/client_response.h"
#include "shared/tracing.h"
#include "shared/utils.h"
#include "shared/warning_acknowledgements.h"
#include "value/json.h"

namespace tarnvale::orchestrator {

using shared::AddOutputMode;
using shared::ApplicationException;
using shared::DebugLevel;
using shared::DebugStage;
using shared::OutputOptions;
using shared::UserException;
using value::Value;

const std::set<std::string, std::less<>> _ENFORCE_BIND_SQL_DEPRECATION_REFERENCES = {"default",
                                                                                     "jdbc"};
const shared::ContextVar<Value> cv_explain_failure{"cv_explain_failure", Value()};

namespace {

const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l =
      shared::get_logger("tarnvale._engine.components.orchestrator");
  return l;
}

// Installable services, replaced as a whole so that requests read them without a lock.
template <class T> class Slot {
public:
  T get() const {
    auto p = value_.load();
    return p ? *p : T{};
  }
  T exchange(T next) {
    std::lock_guard lock(write_);
    auto before = value_.load();
    value_.store(std::make_shared<const T>(std::move(next)));
    return before ? *before : T{};
  }

private:
  std::mutex write_;
  std::atomic<std::shared_ptr<const T>> value_;
};

Slot<ExecQueryFn>& exec_slot() {
  static Slot<ExecQueryFn> s;
  return s;
}
Slot<ClientResponseBuilder>& client_response_slot() {
  static Slot<ClientResponseBuilder> s;
  return s;
}

void record(const std::string& key, const Value& value, DebugStage stage, DebugLevel level,
            std::optional<std::string> description = std::nullopt, bool client = false,
            AddOutputMode mode = AddOutputMode::CREATE) {
  shared::add_output_data(key, value,
                          OutputOptions{.stage = stage,
                                        .level = level,
                                        .description = std::move(description),
                                        .mode = mode,
                                        .for_client_response = client});
}

std::string new_uuid4() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uint64_t hi = gen(), lo = gen();
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL; // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL; // RFC 4122 variant
  std::string h = fmt::format("{:016x}{:016x}", hi, lo);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The cleaned text begins, after blanks, with the word FORMAT in any case (a word ends where a
// letter, digit or underscore does not follow). Read by hand: compiling a pattern for it cost a
// whole-process start more than the rest of this check.
bool is_format_request(const std::string& query) {
  const std::string cleaned = parser::clean_query(query);
  auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::size_t i = 0;
  while (i < cleaned.size() && (cleaned[i] == ' ' || (cleaned[i] >= '\t' && cleaned[i] <= '\r')))
    ++i;
  constexpr std::string_view kWord = "FORMAT";
  if (cleaned.size() - i < kWord.size())
    return false;
  for (std::size_t k = 0; k < kWord.size(); ++k)
    if ((cleaned[i + k] & ~0x20) != kWord[k])
      return false;
  const std::size_t end = i + kWord.size();
  return end == cleaned.size() || !is_word(cleaned[end]);
}

// The host's class name of a failure and its text form.
struct FailureText {
  std::string class_name;
  std::string text;
};
FailureText describe_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const UserException& e) {
    return {"UserException", e.message};
  } catch (const ApplicationException& e) {
    return {"ApplicationException", e.message};
  } catch (const value::PyError& e) {
    return {e.kind(), e.what()};
  } catch (const std::invalid_argument& e) {
    return {"ValueError", e.what()};
  } catch (const std::exception& e) {
    return {"Exception", e.what()};
  } catch (...) {
    return {"Exception", "unknown error"};
  }
}

std::string traceback_text(const std::exception_ptr& failure) {
  FailureText f = describe_failure(failure);
  std::string code;
  try {
    std::rethrow_exception(failure);
  } catch (const UserException& e) {
    code = e.code;
  } catch (const ApplicationException& e) {
    code = e.code;
  } catch (...) {
  }
  std::string text = "Traceback (most recent call last):\n  File \"orchestrator\", in "
                     "query_tv_helper\n";
  text += f.class_name + ": " + (code.empty() ? f.text : "[" + code + "] " + f.text);
  return text;
}

// {"code", "message"[, "location"]} of a failure.
Value error_entry(const std::exception_ptr& failure) {
  Value entry = Value::dict();
  try {
    std::rethrow_exception(failure);
  } catch (const UserException& e) {
    entry.as_dict().set(Value("code"), Value(e.code));
    entry.as_dict().set(Value("message"), Value(e.message));
    if (e.location && !e.location->empty()) {
      Value locations = Value::list();
      for (const auto& loc : *e.location)
        locations.items().push_back(loc.to_dict());
      entry.as_dict().set(Value("location"), locations);
    }
    return entry;
  } catch (...) {
  }
  FailureText f = describe_failure(failure);
  entry.as_dict().set(Value("code"), Value(f.class_name));
  entry.as_dict().set(Value("message"), Value(f.text));
  return entry;
}

// The request's debug setting for as long as the request runs, restored on every exit: a nested
// compilation that passes "off" must not end the caller's debug records, and while a request
// that encloses it debugs, it keeps all of its records (that request's artifacts show them).
class DebugSettingScope {
public:
  // The enclosing flag is set first, from the caller's setting as it stands.
  DebugSettingScope(bool mode, const std::string& level)
      : enclosing_token_(shared::cv_debug_mode_enclosing.set(
            mode || shared::cv_debug_mode.get() || shared::cv_debug_mode_enclosing.get())),
        mode_token_(shared::cv_debug_mode.set(mode)),
        level_token_(shared::cv_debug_level.set(level)) {}
  ~DebugSettingScope() {
    try {
      shared::cv_debug_level.reset(level_token_);
      shared::cv_debug_mode.reset(mode_token_);
      shared::cv_debug_mode_enclosing.reset(enclosing_token_);
    } catch (...) { // a context switched under the call: nothing left to restore
    }
  }
  DebugSettingScope(const DebugSettingScope&) = delete;
  DebugSettingScope& operator=(const DebugSettingScope&) = delete;

private:
  shared::ContextToken enclosing_token_;
  shared::ContextToken mode_token_;
  shared::ContextToken level_token_;
};

// The keys of each namespace in writing order. The request lists every namespace; a nested
// compilation lists only its own and those of the compilations nested in it: what came before it
// is in the request's index, so that each compilation's index holds only what it added and the
// indexes of a request grow with its steps, not with their square.
Value step_index() {
  Value data = shared::get_output_data();
  Value index = Value::dict();
  const shared::OutputDataStack stack = shared::get_output_data_stack();
  const bool nested = stack && stack->size() >= 2;
  const std::string own = shared::get_current_reference();
  const auto is_own = [&](const std::string& ns) {
    return ns == own || (ns.size() > own.size() && ns.starts_with(own) && ns[own.size()] == '.');
  };
  for (const auto& [key, ns] : data.as_dict().entries()) {
    if (key.is_str() && (key.as_str() == "metadata" || key.as_str() == "warnings"))
      continue;
    if (nested && !(key.is_str() && is_own(key.as_str())))
      continue;
    if (!ns.is_dict())
      throw ApplicationException("STEP-INDEX-INVALID-TYPE", "Invalid type for " + key.str() + ": " +
                                                                std::string(ns.type_name()));
    Value keys = Value::list();
    for (const auto& k : ns.as_dict().keys())
      keys.items().push_back(k);
    index.as_dict().set(key, keys);
  }
  return index;
}

Value response(const std::string& debug_level, bool debug_mode, Value reference) {
  Value out = Value::dict();
  out.as_dict().set(Value("data"), shared::get_output_data());
  out.as_dict().set(Value("errors"), Value());
  out.as_dict().set(Value("debug"),
                    Value(debug_mode ? debug_level : std::string(shared::DEBUG_OFF)));
  out.as_dict().set(Value("reference"), std::move(reference));
  return out;
}

struct RequestState {
  bool debug_parsed = false;
  bool debug_mode = false;
  std::string debug_level = "debug";
  std::string original_query;
  std::shared_ptr<const parser::AntlrActions> actions; // set once the parse completed
  // The debug folder of this run once its first flush chose it: the failure handler's flush
  // writes into the same folder.
  std::optional<std::string> debug_dir;
};

Value incremental_query_dicts(const translator::QueryDag& graph, datamodel::LocalFeatures& lf,
                              const std::optional<std::vector<std::string>>& final_nodes,
                              bool has_for_cross) {
  Value::List out;
  for (const auto& q : graph.incremental_queries(&lf, final_nodes, has_for_cross))
    out.push_back(translator::incremental_query_to_dict(q));
  return Value::list(std::move(out));
}

// The EXPLAIN answer to the request's own failure; throws when it cannot answer.
Value explain_recovery(const QueryRequest& request, const RequestState& state,
                       const std::exception_ptr& failure) {
  // Nested compilations that failed inside the request left their references on the stack.
  for (;;) {
    auto stack = shared::get_output_data_stack();
    if (!stack || stack->size() <= 1)
      break;
    shared::pop_output_data_stack();
  }
  // An option the explanation does not read refuses the request itself: no explanation, partial
  // or whole, answers it.
  if (state.actions && !state.actions->is_format_only())
    actions::check_answer_options(*state.actions, shared::QuelmActionType::EXPLAIN,
                                  actions::EXPLAIN_AND_DESCRIBE_OPTIONS, "EXPLAIN");
  Value entry = error_entry(failure);
  Value payload = Value::dict();
  payload.as_dict().set(Value("error"), entry);
  payload.as_dict().set(Value("inference_error"), entry);

  Value local_features, feature_details;
  Value data = shared::get_output_data();
  Value default_ns = data.as_dict().get(Value("default"));
  if (default_ns.is_dict()) {
    local_features = default_ns.as_dict().get(Value("local_features_parsing"));
    feature_details = default_ns.as_dict().get(Value("feature_details"));
  }
  auto lf = local_features.object_as<datamodel::LocalFeatures>();
  if (lf) {
    // The selected features, each once: a selected feature that another selected one reads is
    // marked selected at its reference too.
    std::vector<std::string> final_nodes;
    std::unordered_set<std::string> selected;
    if (!feature_details.is_none()) {
      Value features;
      if (feature_details.is_dict())
        features = feature_details.as_dict().get(Value("antlr_features"));
      else if (feature_details.is_object())
        features = feature_details.as_object()->getattr("antlr_features").value_or(Value());
      if (features.is_sequence())
        for (const auto& f : features.items()) {
          if (!f.is_dict() || !f.as_dict().get(Value("to_select"), Value(false)).truthy())
            continue;
          Value name = f.as_dict().get(Value("feature_absolute_name"));
          if (name.is_str() && selected.insert(name.as_str()).second)
            final_nodes.push_back(name.as_str());
        }
    }
    std::optional<std::vector<std::string>> finals;
    if (!final_nodes.empty())
      finals = final_nodes;
    // The graph's layering infers types, which needs the request's target.
    if (!lf->get_language())
      lf->set_compilation_target(*request.language, *request.emitter);
    try {
      translator::QueryDagBuildOptions options;
      options.final_nodes = finals;
      options.stage = "parsed";
      options.include_formulas = true;
      // The stored features the selection reads are loaded first, as the answer of a request
      // that succeeds loads them: steps over them then bind the stored inputs they read.
      auto graph = parsed_graph_over_stored_features(*lf, options);
      payload.as_dict().set(Value("partial"), Value(true));
      Value explain = graph->explain_json();
      if (!explain.is_dict())
        throw value::TypeError("explain_json must return a mapping");
      for (const char* key : {"features", "synthetic_features", "final_nodes"})
        payload.as_dict().set(Value(key), explain.as_dict().get(Value(key), Value::list()));
      Value queries = incremental_query_dicts(
          *graph, *lf, finals, state.actions && actions::select_has_for_cross(*state.actions));
      if (queries.len() > 0)
        payload.as_dict().set(Value("incremental_queries"), queries);
    } catch (...) {
      FailureText f = describe_failure(std::current_exception());
      logger().debug("explain_recovery_incremental_queries_failed",
                     {{"error", Value(f.text)}, {"error_type", Value(f.class_name)}});
    }
  }

  auto fields = actions::checked_fields(*state.actions, shared::QuelmActionType::EXPLAIN,
                                        actions::EXPLAIN_FIELDS_ALLOWLIST, "EXPLAIN");
  Value projected = actions::project_payload_fields(payload, fields,
                                                    actions::EXPLAIN_FIELDS_ALLOWLIST, "EXPLAIN");
  if (!projected.is_dict())
    throw value::TypeError("the projected EXPLAIN payload must be a mapping");
  std::string json = value::json_dumps(projected, shared::my_json_options());
  record("explain_document", Value(json), DebugStage::OUTPUT, DebugLevel::INFO, "EXPLAIN document",
         true, AddOutputMode::OVERWRITE);
  Value row = Value::dict();
  row.as_dict().set(Value("OUTPUT"), Value(json));
  const std::vector<std::pair<std::string, std::string>> schema = {{"OUTPUT", "VARCHAR"}};
  std::string sql = actions::generate_query_sql_to_return_static_data(Value::list({row}), schema,
                                                                      *request.language);
  Value outputs = Value::list({Value::tuple({Value("OUTPUT"), Value("VARCHAR")})});
  record("query_sql", Value(sql), DebugStage::OUTPUT, DebugLevel::INFO, std::nullopt, true,
         AddOutputMode::OVERWRITE);
  record("query_outputs", outputs, DebugStage::OUTPUT, DebugLevel::INFO, std::nullopt, true,
         AddOutputMode::OVERWRITE);
  shared::finalize_output_warnings(state.original_query);
  shared::pop_output_data_stack();
  cv_explain_failure.assign(entry);
  return response(state.debug_level, state.debug_mode,
                  request.reference ? Value(*request.reference) : Value());
}

Value run_request(const QueryRequest& request, shared::ScopedSpan& span) {
  const double start = now_seconds();
  if (!request.language)
    throw ApplicationException("LANGUAGE-REQUIRED", "Language must be provided");
  if (!request.emitter)
    throw ApplicationException("EMITTER-REQUIRED", "Emitter must be provided");
  if (!request.reference)
    throw ApplicationException("REFERENCE-REQUIRED", "Reference is required");
  // Every reading of the request's text (its expansion, its parse, the stored features it loads)
  // takes its raw SQL blocks in the back end's quoting.
  const auto raw_sql_language = shared::scoped_set(
      parser::cv_raw_sql_language, std::optional<shared::LanguageEnum>(*request.language));
  shared::set_output_data_stack(*request.reference);
  // A stage may compile under one reference several times in a request (a SHOW for each star
  // selection, DROP or ALTER FEATURES of a script): each reads its own answer.
  shared::forget_earlier_nested_answers();
  Value transform_funcs =
      request.transform_funcs.is_none() ? Value::dict() : request.transform_funcs;

  RequestState state;
  std::optional<DebugSettingScope> debug_scope;
  try {
    auto [debug_mode, debug_level] = shared::parse_debug(Value(request.debug));
    state.debug_mode = debug_mode;
    state.debug_level = debug_level;
    debug_scope.emplace(debug_mode, debug_level);
    state.debug_parsed = true;

    auto options = translator::sqlg::optimization::inject_optimize_option(
        request.options, translator::sqlg::optimization::LevelArg(request.optimize));

    span.set_attribute("quelm.query", Value(request.query));
    span.set_attribute("quelm.language",
                       Value(std::string(shared::member_value(*request.language))));
    span.set_attribute("quelm.debug_mode", Value(debug_mode));

    auto identity = shared::get_current_identity_from_context();
    record("user", identity ? identity->to_json() : Value(), DebugStage::INPUT, DebugLevel::INFO);
    record("query_text", Value(request.query), DebugStage::INPUT, DebugLevel::INFO,
           "Original query text for debug story");
    state.original_query = request.query;

    std::string to_parse;
    Value const_values;
    Value const_literals = Value::dict();
    std::vector<ExpansionSpan> expansions;
    // FORMAT prints instructions and CONST blocks as written; nothing is expanded.
    if (is_format_request(request.query)) {
      if (query_contains_eval_as_text(request.query))
        throw UserException("FORMAT-EVAL-AS-TEXT-NOT-SUPPORTED",
                            "Queries containing @eval_as_text() cannot be formatted because "
                            "@eval_as_text() injects arbitrary text.",
                            eval_as_text_place(request.query));
      to_parse = request.query;
      const_values = Value::dict();
    } else {
      ExpandedRequest expanded = expand_metaprogramming(request.query);
      to_parse = std::move(expanded.text);
      const_values = std::move(expanded.values);
      const_literals = std::move(expanded.literals);
      expansions = std::move(expanded.spans);
    }
    // What the request's text says is placed in the text the user wrote: an instruction's value
    // may be longer or shorter than the instruction.
    const auto written_places = [&](const Value& places) {
      std::vector<datamodel::Location> read = datamodel::locations_from_dicts(places);
      const shared::Locations mapped = written_locations(shared::make_locations(std::move(read)),
                                                         to_parse, request.query, expansions);
      Value out = Value::list();
      for (const datamodel::Location& l : *mapped)
        out.items().push_back(l.to_dict());
      return out;
    };
    const auto warnings_in_written_text = [&] {
      if (expansions.empty())
        return;
      Value output_data = shared::get_output_data();
      if (!output_data.is_dict())
        return;
      const auto namespaces = output_data.as_dict().entries();
      for (const auto& [key, ns] : namespaces) {
        const Value warnings = ns.is_dict() ? ns.as_dict().get(Value("warnings")) : Value();
        if (!warnings.is_list())
          continue;
        Value placed = Value::list();
        for (const Value& w : warnings.items()) {
          const Value* at = w.is_dict() ? w.as_dict().find("location") : nullptr;
          if (!at || !at->is_list()) {
            placed.items().push_back(w);
            continue;
          }
          Value moved = Value::dict();
          const auto fields = w.as_dict().entries();
          for (const auto& [k, v] : fields)
            moved.as_dict().set(k, v);
          moved.as_dict().set(Value("location"), written_places(*at));
          placed.items().push_back(moved);
        }
        ns.as_dict().set(Value("warnings"), placed);
      }
      shared::cv_output_data.assign(output_data);
    };
    try {

      parser::init_strict_syntax_collector();
      std::shared_ptr<parser::AntlrActions> parsed_actions;
      {
        shared::ScopedSpan parse_span("parse_actions");
        parser::ParserOpts opts;
        opts.debug = debug_mode;
        opts.user_wrote_bind_sql =
            _ENFORCE_BIND_SQL_DEPRECATION_REFERENCES.contains(*request.reference) &&
            parser::query_contains_user_bind_sql(to_parse);
        parser::ParseActionsResult parsed = parser::parse_actions(to_parse, opts);
        if (parsed.is_failure()) {
          // What the expansion left is empty, but the request was not: it held CONST blocks alone.
          if (to_parse != request.query && parsed.failure_error().code == "EMPTY-QUERY")
            throw UserException("EMPTY-QUERY",
                                "The request holds CONST definitions but no statement that uses "
                                "them: write one after them, such as SELECT x := "
                                "@eval_as_literal(NAME).");
          throw parsed.failure_error();
        }
        parsed_actions = std::make_shared<parser::AntlrActions>(parsed.unwrap());
        state.actions = parsed_actions;
      }
      parser::enforce_strict_syntax(to_parse);
      if (auto collector = parser::get_strict_syntax_collector();
          collector && collector->has_infringements())
        record("strict_syntax_infringements", collector->to_dict_list(), DebugStage::OUTPUT,
               DebugLevel::INFO, std::nullopt, true);

      auto caller = shared::get_current_identity_required();
      shared::emit_event(shared::QueryParsed(caller->id, caller->project_id, to_parse,
                                             *request.language, state.actions));
      if (parsed_actions->debug_logs && !parsed_actions->debug_logs->empty())
        record("debug_logs", Value(*parsed_actions->debug_logs), DebugStage::PARSING,
               DebugLevel::TRACE, "ANTLR parser debug logs from native bridge");
      record("antlr_actions_native", parsed_actions->to_dict_list(), DebugStage::PARSING,
             DebugLevel::DEBUG);

      // An EXPLAIN answers its own failure from its statements; any other request hands them to
      // the executor for good, which frees their records once they are read.
      if (!parsed_actions->is_explain_only())
        state.actions.reset();
      const auto parsed_text = shared::scoped_set(shared::cv_parsed_request_text, to_parse);
      exec_query(ExecQueryArgs{.antlr_actions = std::move(parsed_actions),
                               .language = *request.language,
                               .emitter = *request.emitter,
                               .query = to_parse,
                               .options = options,
                               .debug_mode = debug_mode,
                               .reference = request.reference,
                               .features_non_affected = request.features_non_affected,
                               .const_values = const_values,
                               .const_literals = const_literals,
                               .transform_funcs = transform_funcs,
                               .original_query = state.original_query});
      warnings_in_written_text();
    } catch (UserException& e) {
      warnings_in_written_text();
      const shared::Locations read = e.location;
      e.location = written_locations(read, to_parse, request.query, expansions);
      // A message that names its place ("at line 2:73") names the same one.
      if (read && e.location && !read->empty() && read->front() != e.location->front()) {
        const auto text = [](const datamodel::Location& l) {
          return "line " + std::to_string(l.line.value_or(0)) + ":" +
                 std::to_string(l.column.value_or(0));
        };
        const std::string was = text(read->front());
        if (const std::size_t at = e.message.find(was);
            at != std::string::npos &&
            (at + was.size() == e.message.size() ||
             !std::isdigit(static_cast<unsigned char>(e.message[at + was.size()]))))
          e.message.replace(at, was.size(), text(e.location->front()));
      }
      throw;
    }

    const double end = now_seconds();
    record("execution_id", Value::uuid(new_uuid4()), DebugStage::OUTPUT, DebugLevel::INFO);
    record("total_time_in_seconds", Value(end - start), DebugStage::OUTPUT, DebugLevel::INFO);
    record("step_index", step_index(), DebugStage::REQUEST_OVERFLOW, DebugLevel::INFO);
    std::string reference = shared::get_current_reference();
    shared::write_debug_artifacts_if_dev(debug_mode, debug_level, &state.debug_dir);
    shared::finalize_output_warnings(state.original_query);
    shared::pop_output_data_stack();
    return response(debug_level, debug_mode, Value(reference));
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    record("exception_traceback", Value(traceback_text(failure)), DebugStage::REQUEST_OVERFLOW,
           DebugLevel::INFO);
    if (!state.debug_parsed)
      throw;
    // The request's own failure is what its caller must see: debug files that cannot be written
    // now (the failure may be the first flush itself) are only logged.
    try {
      const auto* user = [&]() -> const UserException* {
        try {
          std::rethrow_exception(failure);
        } catch (const UserException& e) {
          return &e;
        } catch (...) {
          return nullptr;
        }
      }();
      // A request the memory budget stopped keeps its own records, not those of the thousands of
      // compilations it may have nested.
      const bool over_budget = user && user->code == "COMPILE-MEMORY-BUDGET-EXCEEDED";
      shared::write_debug_artifacts_if_dev(state.debug_mode, state.debug_level, &state.debug_dir,
                                           !over_budget);
    } catch (const std::exception& e) {
      logger().warning("Failed to write the debug artifacts of a failed request",
                       {{"error", Value(std::string(e.what()))}});
    } catch (...) {
      logger().warning("Failed to write the debug artifacts of a failed request",
                       {{"error", Value("an error of no known kind")}});
    }
    if (!state.actions || !state.actions->is_explain_only())
      throw;
    try {
      return explain_recovery(request, state, failure);
    } catch (...) {
      std::rethrow_exception(failure);
    }
  }
}

// The codes a nested compilation's failure keeps unwrapped. The compile-memory budget among them
// is the enclosing request's (a nested compilation shares its meter).
bool nested_code_passes(std::string_view code) {
  return code.ends_with("-NOT-SUPPORTED-DIALECT") || code == "NO-TEMPLATE-FOUND" ||
         code == "COMPILE-MEMORY-BUDGET-EXCEEDED" || code == "FUNCTION-NOT-AVAILABLE" ||
         code.starts_with("FUNCTION-NOT-AVAILABLE_");
}

std::string rstrip(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.pop_back();
  return text;
}

} // namespace

namespace {
// The statement executor of this module installs itself when it is part of the program; naming it
// here keeps it part of every program that holds the entry.
[[maybe_unused]] const bool executor_installed = (install_exec_query(), true);
// A nested compilation reads its inner results through the client payload, in every mode.
[[maybe_unused]] const bool client_response_installed =
    (set_client_response_builder(shared::build_client_response), true);
} // namespace

ExecQueryFn set_exec_query(ExecQueryFn fn) {
  return exec_slot().exchange(std::move(fn));
}

void exec_query(const ExecQueryArgs& args) {
  ExecQueryFn fn = exec_slot().get();
  if (!fn)
    throw ApplicationException("EXEC-QUERY-NOT-AVAILABLE",
                               "The request reached the statement executor (exec_query), which "
                               "this build does not provide");
  fn(args);
}

ClientResponseBuilder set_client_response_builder(ClientResponseBuilder builder) {
  return client_response_slot().exchange(std::move(builder));
}

value::Value query_tv_helper(const QueryRequest& request) {
  // The SELECT checks reach the presentation grain analysis through its installed validator; a
  // program that compiles requests holds it.
  static const bool grain_check_installed =
      (translator::static_analyses::install_presentation_grain_validator(), true);
  (void)grain_check_installed;
  // Inference, rendering and the SQL trees recurse with the nesting of the request; a host thread
  // may have a small stack, so the work runs where REQUEST_STACK_NEED bytes are known to be left.
  // A nested compilation shares the placeholder list of the request that encloses it, so the
  // outermost request sees every placeholder that could reach its SQL. It shares its expression
  // catalogue too, which the outermost request starts and lets go of: another request never
  // meets this one's expression objects.
  const std::int64_t nesting = shared::cv_request_nesting.get();
  std::optional<shared::ScopedValue<shared::TemplatePlaceholders>> placeholders;
  std::optional<shared::ScopedValue<std::shared_ptr<translator::ExprCatalog>>> expr_catalog;
  if (nesting == 0) {
    placeholders.emplace(shared::scoped_set(shared::cv_template_placeholders,
                                            std::make_shared<std::vector<std::string>>()));
    expr_catalog.emplace(translator::expr_catalog_scope());
  }
  auto nested_scope = shared::scoped_set(shared::cv_request_nesting, nesting + 1);
  return quelm::with_stack(REQUEST_STACK_NEED, [&] {
    // The memory budget counts on the thread that does the work; a nested request shares the
    // meter of the request that encloses it.
    const shared::CompileMemoryMeter memory;
    shared::ScopedSpan span("query_tv_helper");
    return run_request(request, span);
  });
}

std::optional<std::string> _extract_missing_feature_name_from_registry_error(std::string_view msg) {
  static const std::regex first("Feature '([^']+)' is not defined");
  static const std::regex second("feature_name='([^']+)'");
  std::match_results<std::string_view::const_iterator> m;
  if (std::regex_search(msg.begin(), msg.end(), m, first))
    return m[1].str();
  if (std::regex_search(msg.begin(), msg.end(), m, second))
    return m[1].str();
  return std::nullopt;
}

std::optional<UserException>
_try_remap_transform_u_user_exception(const UserException& exc,
                                      const std::optional<std::vector<std::string>>& options) {
  if (!options || std::find(options->begin(), options->end(), "transform_u") == options->end())
    return std::nullopt;
  if (exc.code.starts_with("STATIC-ANALYSIS-"))
    return exc;
  if (exc.code != "REGISTRY-FEATURE-MISSING")
    return std::nullopt;
  auto name = _extract_missing_feature_name_from_registry_error(exc.message);
  if (!name)
    return std::nullopt;
  // The inner error travels along: only the TRANSFORM's caller knows the outer features, and a
  // name that is none of them is a name no feature has, which it reports as the inner query did.
  return transform_forbidden_outer_feature_error(
      *name, Value::dict({{Value("missing_feature_message"), Value(exc.message)}}));
}

UserException transform_forbidden_outer_feature_error(const std::string& name, Value extensions) {
  return UserException("TRANSFORM-FORBIDDEN-OUTER-FEATURE",
                       "TRANSFORM() inner queries cannot reference outer feature " + name +
                           "; use CARRY() to broadcast it onto each row, EXTEND() for "
                           "cross-entity data, or IMPORT on TRANSFORM(... USING (...) IMPORT "
                           "...) for pure outer definitions.",
                       nullptr, std::move(extensions));
}

value::Value _with_query_error_handling_wrapper(const std::function<value::Value()>& run,
                                                const NestedRunInfo& info) {
  Value reference = info.reference ? Value(*info.reference) : Value();
  try {
    Value result = run();
    if (!result.is_dict())
      throw value::TypeError("the nested query must return a dict");
    return result;
  } catch (const UserException& inner) {
    if (auto remapped = _try_remap_transform_u_user_exception(inner, info.options)) {
      if (remapped->code == inner.code && remapped->message == inner.message)
        throw;
      throw *remapped;
    }
    if (nested_code_passes(inner.code))
      throw;
    logger().debug("internal_nested_query_failed",
                   {{"reference", reference},
                    {"inner_error", Value(std::string(inner.what()))},
                    {"query", Value(info.query)},
                    {"cause_code", Value(inner.code)},
                    {"cause_message", Value(inner.message)}});
    Value extensions = Value::dict();
    extensions.as_dict().set(Value("nested_reference"), reference);
    extensions.as_dict().set(Value("nested_query"), Value(info.query));
    extensions.as_dict().set(Value("cause_code"), Value(inner.code));
    extensions.as_dict().set(Value("cause_message"), Value(inner.message));
    if (inner.extensions.is_dict() && !inner.extensions.as_dict().empty()) {
      if (const Value* hint = inner.extensions.as_dict().find("hint"))
        extensions.as_dict().set(Value("cause_hint"), *hint);
    }
    std::string label = translator::nested_query_reference_label(info.reference);
    throw UserException("INTERNAL-NESTED-QUERY-FAILED",
                        "Nested query failure in " + label + ": [" + inner.code + "] " +
                            rstrip(inner.message) + " Query: " + info.query,
                        inner.location, extensions);
  } catch (const ApplicationException&) {
    throw;
  } catch (const std::exception& other) {
    FailureText f = describe_failure(std::current_exception());
    logger().error("Internal nested query failed",
                   {{"reference", reference}, {"error", Value(f.class_name + ": " + f.text)}});
    std::string label = translator::nested_query_reference_label(info.reference);
    Value extensions = Value::dict();
    extensions.as_dict().set(Value("nested_reference"), reference);
    extensions.as_dict().set(Value("nested_query"), Value(info.query));
    throw ApplicationException("INTERNAL-NESTED-QUERY-FAILED",
                               "Nested query failure in " + label + ": " + f.text +
                                   " Query: " + info.query,
                               nullptr, extensions);
  }
}

void rethrow_nested_user_error_at_feature(const UserException& error, std::string_view feature,
                                          const datamodel::LocalFeatures& lf) {
  std::vector<datamodel::Location> place = datamodel::feature_name_to_location(feature, lf);
  if (place.empty())
    throw;
  rethrow_nested_user_error_at(error, std::move(place));
}

void rethrow_nested_user_error_at(const UserException& error,
                                  std::vector<datamodel::Location> place) {
  const Value* cause =
      error.extensions.is_dict() ? error.extensions.as_dict().find("cause_code") : nullptr;
  const Value* cause_message =
      error.extensions.is_dict() ? error.extensions.as_dict().find("cause_message") : nullptr;
  if (error.code == "INTERNAL-NESTED-QUERY-FAILED" && cause && cause->is_str() && cause_message &&
      cause_message->is_str()) {
    Value extensions = Value::dict();
    if (const Value* hint = error.extensions.as_dict().find("cause_hint"))
      extensions.as_dict().set(Value("hint"), *hint);
    throw UserException(cause->as_str(), cause_message->as_str(),
                        shared::make_locations(std::move(place)), extensions);
  }
  throw UserException(error.code, error.message, shared::make_locations(std::move(place)),
                      error.extensions);
}

value::Value safe_query_tv_helper(const QueryRequest& request) {
  NestedRunInfo info{
      .reference = request.reference, .options = request.options, .query = request.query};
  return _with_query_error_handling_wrapper([&] { return query_tv_helper(request); }, info);
}

value::Value get_details_from_response(const value::Value& response,
                                       const std::optional<std::string>& reference_arg) {
  if (!response.is_dict())
    throw value::TypeError("response must be a dict");
  const Value* data = response.as_dict().find("data");
  if (!data)
    throw ApplicationException("DATA-NOT-FOUND", "Data not found in response=" + response.repr());
  std::optional<std::string> reference = reference_arg;
  if (!reference) {
    if (const Value* r = response.as_dict().find("reference")) {
      if (r->is_str())
        reference = r->as_str();
      else if (!r->is_none())
        throw value::TypeError("the response's reference must be a text or None");
    }
  }
  if (!reference)
    throw ApplicationException("REFERENCE-NOT-FOUND",
                               "Reference not found in response=" + response.repr());
  if (data->is_dict()) {
    if (const Value* found = data->as_dict().find(*reference); found && found->is_dict())
      return *found;
  }
  Value debug = response.as_dict().get(Value("debug"), Value("off"));
  bool debug_mode = shared::parse_debug(debug).first;
  ClientResponseBuilder build = client_response_slot().get();
  if (!build)
    throw ApplicationException("CLIENT-RESPONSE-BUILDER-NOT-AVAILABLE",
                               "Reference " + *reference +
                                   " has no outputs of its own, and the client-facing answer "
                                   "(build_client_response) is not provided by this build");
  Value details = build(*data, debug_mode);
  if (!details.is_dict())
    throw value::TypeError("build_client_response must return a dict");
  if (details.len() > 0)
    return details;
  Value keys = Value::list();
  if (data->is_dict())
    for (const auto& k : data->as_dict().keys())
      keys.items().push_back(k);
  throw ApplicationException("REFERENCE-NOT-FOUND",
                             "Reference " + *reference + " not found in " + keys.repr());
}

void _log_format_compare(const std::string& original, const std::string& formatted) {
  namespace fs = std::filesystem;
  const fs::path dir(_FORMAT_COMPARE_DIR);
  fs::create_directories(dir);
  std::string digest = shared::sha256_hex(original);
  std::string marker = "--* QUERY " + digest.substr(0, 8) + " *--\n";
  auto strip_newlines = [](std::string text) {
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  };
  auto append = [&](const char* name, const std::string& body) {
    std::ofstream out(dir / name, std::ios::app | std::ios::binary);
    if (!out)
      throw std::runtime_error("cannot open " + (dir / name).string() + " for appending");
    out << body;
    out.close();
    if (!out)
      throw std::runtime_error("cannot write " + (dir / name).string());
  };
  append("original.txt", marker + strip_newlines(original) + "\n\n");
  append("formatted.txt", marker + strip_newlines(formatted) + "\n\n");
  append("original_formatted.txt", marker + "\n--- ORIGINAL ---\n" + strip_newlines(original) +
                                       "\n" + "\n--- FORMATTED ---\n" + strip_newlines(formatted) +
                                       "\n\n");
}

UpstreamFns closure_upstream_functions(std::shared_ptr<datamodel::LocalFeatures> local_features) {
  auto make = [local_features](bool follow) -> UpstreamFn {
    return [local_features, follow](const std::string& name) {
      auto upstream = translator::get_upstream_dependencies(
          {name}, *local_features, &local_features->additional_dependencies, follow);
      return std::set<std::string>(upstream.begin(), upstream.end());
    };
  };
  return UpstreamFns{.structural_upstream_fn = make(false), .full_upstream_fn = make(true)};
}

} // namespace tarnvale::orchestrator
