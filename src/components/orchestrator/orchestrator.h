// The entry of the engine (`tarnvale._engine.components.orchestrator`; the module lives in the
// orchestrator area's folder): `query_tv_helper` compiles one Quelm request and answers with the
// response mapping {"data", "errors", "debug", "reference"}; `safe_query_tv_helper` is the same
// entry behind the nested-query error wrapper; `get_details_from_response` reads one reference's
// outputs back from a response. Besides them: the format comparison log and the two upstream
// functions the executor hands to the closure partition.
//
// All request state lives in the calling thread's request context; requests in separate contexts
// run side by side without sharing anything, and nested calls re-enter on the same thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "components/parser/antlr/models.h"
#include "datamodel/expr_and_features/classes.h"
#include "shared/backend_profile.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"
#include "value/value.h"

namespace tarnvale::translator {
class QueryDag;
}

namespace tarnvale::orchestrator {

using shared::LanguageEnum;
using shared::SqlEmitter;

// The nine parameters of the entry, in their positional order.
struct QueryRequest {
  std::string query;
  std::optional<LanguageEnum> language;
  std::optional<SqlEmitter> emitter;
  std::string debug = "off";
  std::optional<std::vector<std::string>> options = std::nullopt;
  std::string optimize = "default";
  std::optional<std::string> reference = std::nullopt;
  value::Value features_non_affected = value::Value(); // a list, or None
  value::Value transform_funcs = value::Value();       // a dict, or None (an empty dict is used)
};

// What the entry hands to the statement executor, all by keyword.
struct ExecQueryArgs {
  // The executor works on a copy of the statements, unless these arguments hold the only reference
  // to them: then it takes them (leaving them moved from) and lets go of each part once its last
  // reader is done.
  std::shared_ptr<parser::AntlrActions> antlr_actions;
  LanguageEnum language;
  SqlEmitter emitter;
  std::string query; // the text that was parsed
  std::optional<std::vector<std::string>> options;
  bool debug_mode = false;
  std::optional<std::string> reference;
  value::Value features_non_affected; // a list, or None
  value::Value const_values;          // a dict
  value::Value const_literals;        // a dict: each constant as the Quelm literal of its type
  value::Value transform_funcs;       // a dict
  std::optional<std::string> original_query;
};
using ExecQueryFn = std::function<void(const ExecQueryArgs&)>;
// Installs the statement executor (its module does so when linked in); an empty function removes
// it. Returns the previous one. Without one the hand-off raises ApplicationException
// "EXEC-QUERY-NOT-AVAILABLE".
ExecQueryFn set_exec_query(ExecQueryFn fn);
// Runs the installed executor.
void exec_query(const ExecQueryArgs& args);

// References whose requests are examined for a user-written BIND_SQL call.
extern const std::set<std::string, std::less<>> _ENFORCE_BIND_SQL_DEPRECATION_REFERENCES;
inline constexpr const char* _FORMAT_COMPARE_DIR = "logs/format_compare";

// The request entry. Argument checks (ApplicationException "LANGUAGE-REQUIRED",
// "EMITTER-REQUIRED", "REFERENCE-REQUIRED") come before anything changes. Every later failure is
// recorded ("exception_traceback", debug artifacts) and propagates as the very error raised, with
// this request's reference left on the output-data stack; a parsed request holding an EXPLAIN
// answers its failure with a partial explanation instead. The debug mode and level of the
// context are the request's while it runs and are restored on every exit, so a nested
// compilation with another setting does not change the caller's.
// The work runs with at least REQUEST_STACK_NEED bytes of stack (on the thread's reserve stack
// when the calling thread has less left).
value::Value query_tv_helper(const QueryRequest& request);
// The error entry ("code", "message", "location") of the failure a partial explanation answers,
// set when the entry answers an EXPLAIN request's failure: the answer is a normal response whose
// document may hold no "error" (a FIELDS list that does not name it), and a caller that reports
// success or failure to a person (the command line's exit status) reads the failure here.
extern const shared::ContextVar<value::Value> cv_explain_failure;
inline constexpr std::size_t REQUEST_STACK_NEED = std::size_t{64} << 20;

// The nested entry: `query_tv_helper` behind `with_query_error_handling`.
value::Value safe_query_tv_helper(const QueryRequest& request);

// What the error wrapper reads of the wrapped call's arguments.
struct NestedRunInfo {
  std::optional<std::string> reference;
  std::optional<std::vector<std::string>> options;
  std::string query = "<unknown>";
};
// Runs `run` and translates its failure: application errors, dialect and availability errors pass
// unchanged, a "transform_u" run keeps its static-analysis errors and turns a missing outer
// feature into "TRANSFORM-FORBIDDEN-OUTER-FEATURE" (carrying the inner message under the extension
// "missing_feature_message", which the TRANSFORM's caller reads and drops); any other user error
// becomes the user error
// "INTERNAL-NESTED-QUERY-FAILED", any other error the application error of that code.
value::Value _with_query_error_handling_wrapper(const std::function<value::Value()>& run,
                                                const NestedRunInfo& info);
// Raises again the user error `error` of a nested run the engine wrote around the user's own text
// (a RECURSE body, a TRANSFORM query) at the place of `feature` in the request: the wrapper's
// "INTERNAL-NESTED-QUERY-FAILED" gives way to the cause's code, message and hint, since the text
// is the user's, and a line and column of the inner text, which would point into the request at a
// place that holds something else, give way to the feature's place. Where that place is unknown
// the exception being handled travels on unchanged; called only from inside a handler.
[[noreturn]] void rethrow_nested_user_error_at_feature(const shared::UserException& error,
                                                       std::string_view feature,
                                                       const datamodel::LocalFeatures& lf);
// As above, at `place` in the request (not empty), where the caller found the cause in the text
// the user wrote.
[[noreturn]] void rethrow_nested_user_error_at(const shared::UserException& error,
                                               std::vector<datamodel::Location> place);
// The user error of a TRANSFORM's query that reads the outer feature `name`, which it may read only
// imported (a pure definition) or carried onto the rows.
shared::UserException transform_forbidden_outer_feature_error(const std::string& name,
                                                              value::Value extensions = {});
std::optional<shared::UserException>
_try_remap_transform_u_user_exception(const shared::UserException& exc,
                                      const std::optional<std::vector<std::string>>& options);
std::optional<std::string> _extract_missing_feature_name_from_registry_error(std::string_view msg);

// The outputs a nested run collected under `reference` (else the response's own reference): the
// very dict stored in the response, else the client-facing answer built from the output data.
// ApplicationException "DATA-NOT-FOUND" / "REFERENCE-NOT-FOUND".
value::Value get_details_from_response(const value::Value& response,
                                       const std::optional<std::string>& reference = std::nullopt);
// Builds the client-facing answer of a request's output data; `build_client_response`
// (shared/summaries/client_response.h) is installed at load. With none installed, a response whose
// reference has no outputs of its own fails with ApplicationException
// "CLIENT-RESPONSE-BUILDER-NOT-AVAILABLE".
using ClientResponseBuilder = std::function<value::Value(const value::Value& data, bool debug)>;
ClientResponseBuilder set_client_response_builder(ClientResponseBuilder builder);

// Appends a query and its formatted text to the three comparison logs under
// `_FORMAT_COMPARE_DIR` (relative to the working directory). Failures propagate.
void _log_format_compare(const std::string& original, const std::string& formatted);

// The closure partition's upstream functions over a base catalogue: the names upstream of one
// feature, structural edges only / feature literals followed too.
using UpstreamFn = std::function<std::set<std::string>(const std::string&)>;
struct UpstreamFns {
  UpstreamFn structural_upstream_fn;
  UpstreamFn full_upstream_fn;
};
UpstreamFns closure_upstream_functions(std::shared_ptr<datamodel::LocalFeatures> local_features);

} // namespace tarnvale::orchestrator
