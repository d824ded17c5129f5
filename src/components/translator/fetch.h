// The fetch pipeline: one feature catalogue and the clauses of one query turned into the final
// SQL of one query for one target language.
//
// `fetch_sql_query` pushes its reference onto the output-data stack (at most
// `MAX_REFERENCE_RECURSION` dotted pieces), works in TRINO for a SNOWFLAKE request, loads the
// persisted features its final nodes depend on, infers per layer, runs the catalogue validations
// and the fixed chain of rewrites (each followed by a "specific_after_..." snapshot), builds the
// query through the catalogue's emitter, optimises (syntax-tree emitter; a nested fetch at level
// NONE), renders and frames it between the START_OF_QUERY / END_OF_QUERY reference comments, and
// returns it with its inputs, outputs, terminal CTE and syntax tree.
//
// The stack entry it pushed is popped on every exit: after the last record of a successful fetch
// (before the inputs and outputs are computed under the caller's reference), and when a step
// fails, so that a failed nested fetch never counts towards the nesting of the next one.
//
// Nested callers (the table rewrite, the EXTEND, RELATED, RECURSE and TRANSFORM stages, prepared
// statements) call it again on catalogues of their own. A nested fetch joins the CTE layout of
// the top-level one only when it is given that layout; without one it assembles its own WITH
// block and returns self-contained SQL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "components/translator/query_dag.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/enums.h"
#include "shared/request_context.h"
#include "value/value.h"

namespace tarnvale::translator {

using datamodel::FeatureName;
using datamodel::LocalFeatures;
using datamodel::LocalFeaturesPtr;
using shared::LanguageEnum;

// A depth of stored-feature chains the host may read; the registry preload itself follows a
// chain to its end, however deep.
inline constexpr int _MAX_REGISTRY_PRELOAD_ITERATIONS = 64;
// The most "."-separated pieces the current reference may have.
inline constexpr std::size_t MAX_REFERENCE_RECURSION = 10;

// (feature name, type written in Quelm).
using NameAndType = std::pair<std::string, std::string>;
// A feature bound alone (BIND_VALUE), or the features one binding binds together.
using QueryInput = std::variant<NameAndType, std::vector<NameAndType>>;

struct FetchSqlQueryOutput {
  std::string query;
  std::vector<QueryInput> inputs;
  std::vector<NameAndType> outputs;
  std::optional<std::string> terminal_cte = std::nullopt;
  // The optimised syntax tree with the syntax-tree emitter (a node value), else none. Left out of
  // the serialised and printed forms.
  value::Value query_tree = {};

  // {"query", "inputs", "outputs", "terminal_cte"}: pairs as two-element lists.
  value::Value model_dump() const;
  std::string repr() const;
};

struct FetchSqlQueryArgs {
  std::shared_ptr<datamodel::QueryAttributes> query_attributes;
  LocalFeaturesPtr local_features_specific;
  std::optional<std::vector<FeatureName>> features_non_affected = std::nullopt;
  std::optional<LanguageEnum> language = std::nullopt;
  // "inference_only", "transform_a", "optimize:<level>", and what the stages read.
  std::optional<std::vector<std::string>> options = std::nullopt;
  bool debug_mode = false;
  std::optional<std::string> reference = std::nullopt;
  // The CteLayout of the top-level fetch, or none.
  value::Value cte_layout = {};
  // A layering of `local_features_specific` made before the fetch (the request's graph lays out
  // the catalogue it hands on): the fetch's first layering takes it when the catalogue still
  // stands as that layering left it and the question asked is the same.
  CatalogueLayering earlier_layering = {};
  // Whether the answer lists the query's inputs and outputs with their type texts. A caller that
  // reads the SQL alone leaves them out: the text of a row carried along a chain of EXTENDs is a
  // field longer at each step.
  bool with_inputs_and_outputs = true;
};

// ApplicationException "LANGUAGE-REQUIRED", "REFERENCE-REQUIRED" (nothing pushed),
// "EXCEEDED-MAX-REFERENCE-RECURSION", "FETCH-EMITTER-REQUIRED", "QUERY-TREE-EXPECTED",
// "SQL-QUERY-STRING-EXPECTED", "SQLGLOT-LATE-TRANSLATION-NOT-IMPLEMENTED"; a missing query or
// catalogue: "FETCH-ARGUMENT-REQUIRED". Errors of the steps pass through unchanged.
FetchSqlQueryOutput fetch_sql_query(const FetchSqlQueryArgs& args);

// The request nesting (`shared::cv_request_nesting`) whose top-level fetches compile SQL that
// nobody reads (an EXPLAIN outside debug mode answers with its document: its selects are compiled
// for their errors alone); -1 for none. Such a fetch still writes the columns its steps carry as
// one stand-in a step where a select would (listing them costs steps times features), and leaves
// out the other passes that only lay the SQL out again (the carried columns of a tree built without
// stand-ins starred, DuckDB's shorter WITH block on the syntax-tree road).
extern const shared::ContextVar<std::int64_t> cv_unread_sql_nesting;

// Loads the roots from the registry, then the upstream dependencies of the names loaded last,
// until an iteration brings nothing new (the whole upstream closure is loaded); each
// load names its caller and each iteration leaves an entry in the feature-fetch trace. Refreshes
// are suppressed meanwhile (the flag is false again on every exit).
void _preload_registry_dependencies_for_fetch(LocalFeatures& local_features,
                                              const std::vector<FeatureName>& roots);

// A copy of the catalogue with the persisted features the root reaches (itself included) loaded
// from the registry, for a nested query that reads its body from a catalogue of the request;
// null when the catalogue holds them all already.
LocalFeaturesPtr with_registry_dependencies_of(LocalFeatures& local_features,
                                               const FeatureName& root);

// The inputs (per binding of the structural closure: a BIND_VALUE feature alone, the features of
// a BIND_VALUES / BIND_SQL / BIND_SQL_OR / BIND_COLUMNS / BIND_KEYSET binding together) and the
// outputs (the SELECT names the catalogue holds), each with its type in Quelm; `query` is "".
// A composite binding without "features": ApplicationException "FETCH-BINDING-FEATURES-MISSING".
FetchSqlQueryOutput
compute_sql_query_inputs_and_outputs(const datamodel::QueryAttributes& query_attributes,
                                     LocalFeatures& local_features);

// The operations the fetch's rewrite chain needs of stages this build does not provide yet,
// installed where none is: each passes a catalogue without its construct through unchanged and
// raises ApplicationException "REWRITE-NOT-AVAILABLE" naming the construct when the catalogue
// uses it. Also installs the built rewrites of the chain where a slot is empty. Called by every
// fetch; idempotent.
void install_fetch_rewrite_operations();

} // namespace tarnvale::translator
