// Expansion of prepared statements, macro calls, UDF calls and VARIANT features.
//
// The fetch chain runs them in this order: a prepared statement becomes a VARIANT of its base
// over its parameter features, a call of a MACRO becomes a VARIANT of the macro's base over the
// call's arguments, a call of a UDF becomes a plain call of the UDF, and then every VARIANT is
// expanded into plain features. A VARIANT recomputes its base with some features of the base's
// dependency chain replaced; a feature reached under such a replacement becomes a feature of its
// own ("<name>__CTX_<origin>_<replacement>..."), unless it computes the same formula as another
// node, with which it is then merged.
//
// The variant machinery works on text: an expression is serialized as a feature name, a literal
// ("#" + digest + ":" + type + "_" + value), "#EMPTY" or the JSON list of its elements. Every
// serialized expression is recorded in the request's expression catalogue, so that reading a
// text back gives the very object that was written (its types and attributes intact). Each
// outermost request starts a catalogue of its own, which the compilations nested in it share and
// which goes with the request: no request reads, or changes, another's expression objects, and
// nothing is left behind once a request ends.
//
// The macro, UDF and prepared-statement expansions collect their new features and apply them in
// one update after their walk, so that a failure leaves the catalogue unchanged. The variant
// expansion validates every VARIANT before it writes anything; errors after that keep the writes
// made before them.
#pragma once

#include <array>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/expr_and_features/ordered_map.h"
#include "shared/request_context.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using datamodel::LocalFeatures;

// --- serialization ------------------------------------------------------------------------------

// The first 8 lower-case hexadecimal characters of the SHA-256 digest of the UTF-8 text.
std::string hash_str(std::string_view text);

// The text -> expression catalogue of one request (a context used outside the request entry has
// one of its own).
class ExprCatalog;
// A new, empty catalogue for the calling context until the guard ends: the request entry's, for
// each outermost request.
[[nodiscard]] shared::ScopedValue<std::shared_ptr<ExprCatalog>> expr_catalog_scope();

// The serialized form of an expression; records it (and, for an array, its elements first) in
// the expression catalogue. ApplicationException "EXPR-NOT-AN-EXPR" (null),
// "SERIALIZATION-TYPE-NOT-SUPPORTED" (rows and other kinds).
std::string serialize_expr(const ExprPtr& expr, const LocalFeatures& local_features);
// The object recorded under the text; else a new array (of an undetermined element type) for a
// serialized array, else a new identifier of the text.
ExprPtr deserialize_expr(const std::string& data, const LocalFeatures& local_features);

// A replacement context: serialized origin -> serialized replacement, kept sorted by key (the
// node names list entries in key order).
using Replacements = std::map<std::string, std::string>;

// The feature map of one feature: its parameters serialized in the order of its function's
// positions (a VARIANT: its base alone, and its replacements, origin to replacement, paired by
// position up to the shorter array; a repeated origin keeps the later replacement).
struct SerializedFeature {
  std::string name;
  std::string function;
  std::vector<std::string> parameters;
  std::optional<Replacements> replacements; // VARIANT only
  // A VARIANT read to the end of its chain of bases: the replacements of each VARIANT on the way,
  // the outermost first. Each one's replacements are computed where the one before it applies.
  std::vector<Replacements> layers;
};
// ApplicationException "PARAMETER-NOT-FOUND" for a position the parameter map lacks.
SerializedFeature feature_obj_to_dict(const datamodel::Feature& feature,
                                      const LocalFeatures& local_features);
// Position -> expression read back, paired up to the shorter of the two lists.
datamodel::Params deserialize_params(std::string_view function,
                                     const std::vector<std::string>& params_list,
                                     const LocalFeatures& local_features);

bool is_serialized_array(std::string_view node);
// The one string of a one-item JSON list; the text itself otherwise.
std::string extract_string_from_json_list_of_one(const std::string& input);
// The items of a serialized array re-pointed through the replacements (literals and unmapped
// names kept); any other text unchanged.
std::string apply_replacements_to_array(const std::string& array_str,
                                        const Replacements& replacements);

// The three pieces of the literal reference form "#ref:type 'value'" (reference, type, value
// without its quotes); none for any other text.
std::optional<std::array<std::string, 3>> extract_ref_type_and_value(std::string_view input);
// A value of the same shape in which every dict key that is a tuple is its display text.
value::Value convert_dict_keys(const value::Value& obj);

// The number of texts the expression catalogues alive in the process hold together.
std::size_t expr_catalog_size();

// --- the variant DAG ----------------------------------------------------------------------------

std::string sanitize_replacement_name(std::string_view name);
// The base name under the empty context; else base + "__CTX_" + the entries (key, "_", value
// with "-" as "_") in key order joined by "_".
std::string create_unique_node_name(std::string_view base_name, const Replacements& replacements);
// The names of a serialized array (strings that are not literals), in order; empty otherwise.
std::vector<std::string> get_identifiers_from_array(const std::string& array_str);

using NodeGetParameters = std::function<std::vector<std::string>(const std::string&)>;
using NodeGetFunction = std::function<std::string(const std::string&)>;
using NodeGetReplacements = std::function<Replacements(const std::string&)>;
// The replacement layers of a node, the outermost first (empty for a feature that is no
// VARIANT). Without it, a node's one layer is what its replacements getter gives.
using NodeGetLayers = std::function<std::vector<Replacements>(const std::string&)>;

struct DagTraversal {
  std::vector<std::pair<std::string, std::int64_t>> dag_nodes; // (node name, level)
  datamodel::OrderedMap<Replacements> node_contexts;
};
// Breadth first from the start nodes; every (base, context) pair once, at its smallest level.
// A context maps a replaced name to the node that computes its replacement: the replacement as
// the caller of the VARIANT sees it (under the caller's replacements that reach it), never under
// the VARIANT's own replacements.
DagTraversal traverse_dag_with_contexts(const std::vector<std::string>& start_nodes,
                                        const NodeGetParameters& get_parameters,
                                        const NodeGetReplacements& get_replacements,
                                        const NodeGetLayers& get_layers = {});

// One node of the variant DAG.
struct DagNode {
  std::string original_name;
  std::int64_t level = 0;
  std::string function;
  std::vector<std::string> original_parameters;
  std::vector<std::string> transformed_parameters;
  std::optional<Replacements> replacements;
  std::optional<std::string> formula;
  std::optional<std::string> hash;
  std::optional<std::vector<std::string>> equivalent_nodes;
};
using DagRecord = datamodel::OrderedMap<DagNode>;

// Wires each node's parameters to the nodes that compute them under the node's context.
// ApplicationException "VARIANT-AMBIGUOUS-A1", "VARIANT-AMBIGUOUS-B1", "VARIANT-AMBIGUOUS-B2".
DagRecord node_analysis(const DagTraversal& traversal, const NodeGetParameters& get_parameters,
                        const NodeGetFunction& get_function,
                        const NodeGetReplacements& get_replacements,
                        const NodeGetLayers& get_layers = {});
// The formula of every node. ApplicationException "VARIANT-PROBLEM-TRANSFORMED-PARAM".
datamodel::OrderedMap<std::string> compute_path_expressions_with_contexts(const DagRecord& info);
// (enhanced nodes, decluttered nodes keyed by canonical names).
std::pair<DagRecord, DagRecord>
enhance_and_declutter_dag(const DagRecord& node_info,
                          const datamodel::OrderedMap<std::string>& expressions);
// The decluttered DAG of the catalogue's final nodes.
DagRecord dag_with_variants(LocalFeatures& local_features);
// The context under which the VARIANT `name`, selected, computes the feature at the end of its
// chain of bases: its own replacements and those of the VARIANTs it varies, an inner one's winning
// for an origin both replace (computed under the outer ones). Empty for a feature that is no
// VARIANT.
Replacements variant_replacements(const std::string& name, LocalFeatures& local_features);
// The debug text of a DAG record.
std::string shape_decluttered_info(const DagRecord& dag);

// --- the expansions -----------------------------------------------------------------------------

// UserException "VARIANT-EXTERNAL-IN-PATH" when an EXTERNAL_ or INLINE_ feature reachable from
// the base (not below a replaced feature) depends on a replaced feature;
// "VARIANT-NESTED-QUERY-IN-PATH" when a replaced feature is, or is read by, a feature that an
// EXTEND or RELATED reachable so computes in a nested query of its own.
void _validate_no_external_or_inline_in_path(const std::string& base_name,
                                             const std::vector<std::string>& origin_names,
                                             LocalFeatures& local_features,
                                             const std::string& context_label,
                                             const std::string& variant_feature_name);

// The message and hint of a MACRO called with the wrong number of arguments (shared with type
// inference, which checks the same call).
struct MacroArityTexts {
  std::string message;
  std::string hint;
};
MacroArityTexts macro_arity_mismatch_texts(std::string_view macro_name_display,
                                           std::int64_t expected_arity,
                                           std::string_view defining_feature_label,
                                           std::int64_t actual_arity);

// The parameter feature that replaces an input of a prepared statement: the input's name after
// its last "." + "_" + the statement's identifier.
std::string _generate_new_feature_name(std::string_view feature_name, std::string_view rewrite_id);

// The feature a call names, through the ALIAS features on the way (g := f, then g(x) calls f):
// the name itself where it names no ALIAS; a chain that comes back to a name ends there.
std::string resolve_callee(std::string_view name, LocalFeatures& local_features);

// Refuses, at the input as written, a prepared statement two of whose inputs end in the same
// name part (TV.A.X and TV.B.X): their parameter features, and the columns they are served from,
// would be one, and both inputs would read the same value. With `repeats_refused`, the same input
// listed twice is refused too: a stored statement serves each input from a column of its own.
void check_prepared_statement_inputs(const std::string& statement_name,
                                     const std::vector<std::string>& inputs,
                                     LocalFeatures& local_features, bool repeats_refused);

void rewrite_prepared_statements(LocalFeatures& local_features);
void rewrite_macros(LocalFeatures& local_features);
void rewrite_udfs(LocalFeatures& local_features);
void rewrite_variants(LocalFeatures& local_features);

// Installs the four expansions as the catalogue operations of the same names.
void install_variant_rewrites();

} // namespace tarnvale::translator
