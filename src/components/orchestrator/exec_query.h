// The statement executor of the request pipeline (module components.orchestrator): one call per
// request after the parse. It checks the statement list, turns the statements into the request's
// catalogue and parsed query DAG, answers FORMAT, builds, rewrites, partitions and freezes the base
// catalogue with its base query DAG, reports the base warnings and checks, and hands the statements
// to the actions; an EXPLAIN request ends with its JSON explanation. Everything it produces is
// output data of the current reference; every failure is raised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/orchestrator/orchestrator.h"
#include "components/parser/antlr/models.h"
#include "components/translator/query_dag.h"
#include "datamodel/expr_and_features/classes.h"
#include "shared/backend_profile.h"
#include "shared/enums.h"
#include "shared/request_context.h"
#include "value/value.h"

namespace tarnvale::orchestrator {

struct ExecQueryOptions {
  std::optional<std::vector<std::string>> options = std::nullopt;
  bool debug_mode = false;
  std::optional<std::string> reference = std::nullopt;
  value::Value features_non_affected = value::Value();
  value::Value const_values = value::Value();    // a dict or none
  value::Value const_literals = value::Value();  // a dict or none: name -> typed Quelm literal
  value::Value transform_funcs = value::Value(); // a dict of callables or none
  std::optional<std::string> original_query = std::nullopt;
  // The number of the one statement of a script this call compiles: the actions hold the
  // definitions of the statements before it and that statement's own actions; only its own
  // selection, clauses and warnings count.
  std::optional<std::int64_t> statement_scope = std::nullopt;
  // With `statement_scope`: the names that later statements of the script use, which are not
  // unused however little this statement needs them.
  std::set<std::string> used_by_later_statements = {};
};

// Set by a caller that shows an EXPLAIN as its text alone (the command line's text format): a
// request with features then answers with the graph's text, and neither the explain document, whose
// incremental queries grow with the square of the features, nor the SQL that returns it is built.
// Its "query_sql" is then what the statements recorded, not an answer to run. Only the caller's
// own request reads it; nested compilations are no EXPLAIN.
extern const shared::ContextVar<bool> cv_explain_text_only;

// UserException "NO-ACTION-FOUND", "MULTISTATEMENT-QUERY-NOT-WRAPPED", and whatever the stages and
// actions raise.
void exec_query(parser::AntlrActions& antlr_actions, shared::LanguageEnum language,
                shared::SqlEmitter emitter, const std::string& query,
                const ExecQueryOptions& args = {});

// Installs, once per process, the catalogue operations, analyses and query stages that the road of
// a request calls (exec_query does so before its first request).
void install_road_stages();

// Installs this executor as the one the request entry hands requests to (done when the module is
// linked in).
void install_exec_query();

// The graph of stage "parsed" behind EXPLAIN's incremental queries, over `catalogue` once the
// stored features that the options' final nodes (else the catalogue's) read are loaded into it:
// those are nodes of origin registry, so that a step over one binds the stored inputs it reads.
// The options' parsed feature names are the catalogue's names before the load.
std::shared_ptr<translator::QueryDag>
parsed_graph_over_stored_features(datamodel::LocalFeatures& catalogue,
                                  translator::QueryDagBuildOptions options);

// The parse options of a text under the BIND_SQL rule.
parser::ParserOpts parser_opts_for(const std::optional<std::string>& reference, bool debug_mode,
                                   std::string_view text);

} // namespace tarnvale::orchestrator
