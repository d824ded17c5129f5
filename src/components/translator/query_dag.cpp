/*
 * Builds a dependency graph of a request's features out of the feature catalogue, annotates each
 * node (roles, layer, literal kind, grain, imports, origin) and then answers questions about it.
 * QueryDag::from_local_features runs the build steps in a fixed order, since later steps read what
 * earlier ones wrote: nodes, then edges, then roles, layering and everything that rests on
 * inferred types. The steps share nodes_ and facts_, two sequences that match position by position
 * and hold together only while the build runs. Afterwards the graph is queried through walks over
 * its edges, with the reverse edges made on first demand. The role analysis and the explain
 * reports are callbacks installed from elsewhere, and the code at the end exposes the graph to the
 * request context, to the catalogue operations and to the debug views.
 */
#include "components/translator/query_dag.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include <unordered_map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/core.h"
#include "components/translator/dag/cycles.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/feature_captions.h"
#include "datamodel/functions/registry.h"
#include "shared/debug/views.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/published.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using shared::ApplicationException;
using value::Value;

// --- Enumerations ------------------------------------------------------------------------------

const std::array<std::string_view, 4> DagEnumTable<FeatureOrigin>::names = {
    "LOCAL", "REGISTRY", "SYNTHETIC", "METAPROGRAMMING"};
// Position carries the meaning in these tables: dag_member_from_value casts the index of the
// matching text to the enumerator. "registry" stands at index 1 and so becomes the FeatureOrigin
// whose number is 1. An entry that is moved or inserted has to move alike in the names table and
// in the enum.
const std::array<std::string_view, 4> DagEnumTable<FeatureOrigin>::values = {
    "local", "registry", "synthetic", "metaprogramming"};
const std::array<std::string_view, 5> DagEnumTable<FeatureRole>::names = {
    "FINAL", "INTERMEDIARY", "ISOLATED", "SOURCE", "BINDING"};
const std::array<std::string_view, 5> DagEnumTable<FeatureRole>::values = {
    "final", "intermediary", "isolated", "source", "binding"};
const std::array<std::string_view, 3> DagEnumTable<LiteralKind>::names = {
    "LITERAL", "LITERAL_COMPUTED", "ROW_DEPENDENT"};
// The texts are not simply the names in lower case: LITERAL_COMPUTED is written "computed".
// Parsing has to use these texts, not the member names.
const std::array<std::string_view, 3> DagEnumTable<LiteralKind>::values = {"literal", "computed",
                                                                           "row_dependent"};
const std::array<std::string_view, 2> DagEnumTable<PipelineMode>::names = {"EVALUATION",
                                                                           "PERSISTENCE"};
const std::array<std::string_view, 2> DagEnumTable<PipelineMode>::values = {"evaluation",
                                                                            "persistence"};
const std::array<std::string_view, 5> DagEnumTable<LiteralEdgeKind>::names = {
    "VARIANT_REPLACEMENT", "MACRO_INPUT", "CATALOG_ENTRY", "RELATED_ADD", "VALUE_REFERENCE"};
// These texts are what FeatureNode::to_dict writes beside each literal edge, and they are shorter
// than the member names, such as "variant" for VARIANT_REPLACEMENT.
const std::array<std::string_view, 5> DagEnumTable<LiteralEdgeKind>::values = {
    "variant", "macro", "catalog", "related_add", "value_ref"};

// Scans the value texts for an exact, case-sensitive match and turns its index into the
// enumerator. For LiteralKind, "computed" matches at index 1 and gives the member numbered 1,
// while "Computed" or "LITERAL_COMPUTED" matches nothing and ends in the ValueError below.
template <class E> E dag_member_from_value(std::string_view text) {
  const auto& values = DagEnumTable<E>::values;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == text)
      return static_cast<E>(i);
  throw value::ValueError(Value(text).repr() + " is not a valid " +
                          std::string(DagEnumTable<E>::type_name));
}

// The static lives once per enum E, so the type object is built on the first call and later calls
// return a pointer to that same object. Callers can therefore compare enum types by identity.
template <class E> std::shared_ptr<const value::EnumType> dag_enum_type() {
  static const auto type = [] {
    std::vector<std::string> names, values;
    for (auto n : DagEnumTable<E>::names)
      names.emplace_back(n);
    for (auto v : DagEnumTable<E>::values)
      values.emplace_back(v);
    return value::make_enum_type(std::string(DagEnumTable<E>::type_name), names, values);
  }();
  return type;
}

// The two templates are defined in this source file, so other translation units can link only the
// enums instantiated here. A new enum with a DagEnumTable needs its own line in the list below.
#define TV_DAG_ENUM_INSTANCES(E)                                                                   \
  template E dag_member_from_value<E>(std::string_view);                                           \
  template std::shared_ptr<const value::EnumType> dag_enum_type<E>();
TV_DAG_ENUM_INSTANCES(FeatureOrigin)
TV_DAG_ENUM_INSTANCES(FeatureRole)
TV_DAG_ENUM_INSTANCES(LiteralKind)
TV_DAG_ENUM_INSTANCES(PipelineMode)
TV_DAG_ENUM_INSTANCES(LiteralEdgeKind)
#undef TV_DAG_ENUM_INSTANCES

// --- Function-name sets ------------------------------------------------------------------------

namespace query_dag {
// The sources whose "bound_features" parameter _compute_direct_grain reads. A row feature drawn
// from one of them takes the grain of the features bound there as well.
const NameSet SOURCE_MAPPING_FUNCTIONS = {"EXTERNAL_COLUMNS", "INLINE_COLUMNS"};
// Membership here is not the whole test for a source: facts_of also counts a function whose name
// starts with "EXTERNAL_". The entries without that prefix, such as INPUT or SOURCE_HTTP, are
// sources only because they are listed.
const NameSet SOURCE_FUNCTIONS = {"INPUT",
                                  "INPUT_TRANSFORM_L",
                                  "INPUT_PARAMETER",
                                  "EXTRACT_FROM_TABLE",
                                  "EXTERNAL_SQL_EXTRACT",
                                  "EXTERNAL_VIEW_EXTRACT",
                                  "EXTERNAL_SQL_QUERY",
                                  "EXTERNAL_VIEW_QUERY",
                                  "EXTERNAL_COLUMNS",
                                  "EXTERNAL_REDIS",
                                  "EXTERNAL_HTTP",
                                  "EXTERNAL_JDBC",
                                  "SOURCE_JDBC",
                                  "SOURCE_HTTP",
                                  "SOURCE_REDIS"};
const NameSet BINDING_FUNCTIONS = {"BIND_VALUE",  "BIND_VALUES",  "BIND_SQL",
                                   "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};
const NameSet NESTED_GRAPH_FUNCTIONS = {"TRANSFORM_U", "TRANSFORM_L", "TRANSFORM_A",
                                        "TRANSFORM_C", "EXTEND",      "EXTERNAL_WITH_BINDINGS",
                                        "RELATED"};
// A node with one of these functions gets the METAPROGRAMMING origin whatever its name looks like,
// because _classify_origins tests this first.
const NameSet METAPROGRAMMING_FUNCTIONS = {"EVAL_CONST", "MACRO", "VARIANT", "PREPARED_STATEMENT"};
const NameSet STRUCTURAL_FUNCTIONS = {"ENTITY"};
const NameSet IMPORT_FUNCTIONS = {"TRANSFORM_U", "TRANSFORM_L", "TRANSFORM_A", "TRANSFORM_C"};
// Features that are themselves a grain. _compute_imports leaves them out of a node's imports.
const NameSet GRAIN_FUNCTIONS = {"INPUT", "INPUT_TRANSFORM_L", "ENTITY"};
} // namespace query_dag

namespace {

using query_dag::NameSet;

// The functions whose "imports" and "carry" parameters add edges. CARRY is here but not in
// IMPORT_FUNCTIONS, so it gains the edges while its node's imports list stays empty.
const NameSet kImportDepFunctions = {"TRANSFORM_U", "TRANSFORM_C", "TRANSFORM_L", "TRANSFORM_A",
                                     "CARRY"};

const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l =
      shared::get_logger("tarnvale.components.translator.query_dag");
  return l;
}

void warn(std::string event, shared::LogFields fields) {
  logger().warning(std::move(event), std::move(fields));
}

shared::LogFields with_exception(shared::LogFields fields, const std::exception& e) {
  fields.emplace_back("exc_info", Value(true));
  fields.emplace_back("exception", Value(std::string(e.what())));
  return fields;
}

// What a node's function makes of it, worked out once per node while the graph is built: the
// steps ask these questions of every node, most of them several times.
enum Fact : std::uint16_t {
  // One bit per question, so a function can hold several. TRANSFORM_U has F_IMPORT_DEPS (16),
  // F_IMPORTS (32) and F_NESTED_GRAPH (2048), which gives 2096. The highest bit in use is 1 << 13,
  // which leaves two more before the 16-bit type is full.
  F_SOURCE = 1 << 0,
  F_BINDING = 1 << 1,
  F_ENTITY = 1 << 2,
  F_INPUT = 1 << 3, // INPUT or INPUT_TRANSFORM_L
  F_IMPORT_DEPS = 1 << 4,
  F_IMPORTS = 1 << 5,
  F_GRAIN = 1 << 6,
  F_METAPROGRAMMING = 1 << 7,
  F_EVAL_CONST = 1 << 8,
  F_MACRO = 1 << 9,
  F_VARIANT = 1 << 10,
  F_NESTED_GRAPH = 1 << 11,
  F_CATALOG = 1 << 12, // names catalogue features in its parameters
  F_VALUE = 1 << 13,   // a value or constructor, literal unless its inputs are not
};

// F_VALUE comes from this list, and _infer_literal_kind_from_function tests the same three names
// itself. A function added to one of them only would still be classified as row dependent.
const NameSet kValueFunctions = {"VALUE", "ROW_CONSTRUCTOR", "ARRAY_CONSTRUCTOR"};

// Every function with a fact is named in one of these lists, so one table of their members
// answers for all other functions too (with nothing, unless the name marks an external source).
std::uint16_t facts_of(const std::string& function) {
  // The table is made once and keyed by string_view, which owns no characters. The local sets are
  // static like the table itself, so the names they hold stay in place for as long as it is read.
  static const auto table = [] {
    static const NameSet kEntity = {"ENTITY"}, kInput = {"INPUT", "INPUT_TRANSFORM_L"},
                         kEvalConst = {"EVAL_CONST"}, kMacro = {"MACRO"}, kVariant = {"VARIANT"},
                         kCatalog = {"EXTEND", "EXTERNAL_WITH_BINDINGS", "RELATED"};
    const std::pair<const NameSet*, std::uint16_t> lists[] = {
        {&query_dag::SOURCE_FUNCTIONS, F_SOURCE},
        {&query_dag::BINDING_FUNCTIONS, F_BINDING},
        {&kEntity, F_ENTITY},
        {&kInput, F_INPUT},
        {&kImportDepFunctions, F_IMPORT_DEPS},
        {&query_dag::IMPORT_FUNCTIONS, F_IMPORTS},
        {&query_dag::GRAIN_FUNCTIONS, F_GRAIN},
        {&query_dag::METAPROGRAMMING_FUNCTIONS, F_METAPROGRAMMING},
        {&kEvalConst, F_EVAL_CONST},
        {&kMacro, F_MACRO},
        {&kVariant, F_VARIANT},
        {&query_dag::NESTED_GRAPH_FUNCTIONS, F_NESTED_GRAPH},
        {&kCatalog, F_CATALOG},
        {&kValueFunctions, F_VALUE},
    };
    std::unordered_map<std::string_view, std::uint16_t> t;
    // The facts are or-ed together because one name may stand in several lists: EXTEND is in both
    // NESTED_GRAPH_FUNCTIONS and kCatalog and ends up with both bits.
    for (const auto& [names, fact] : lists)
      for (const auto& name : *names)
        t[name] |= fact;
    // The lookup below returns a table entry without looking at its prefix, so the prefix rule is
    // applied to the listed names here. EXTERNAL_WITH_BINDINGS needs it: it is listed for its
    // nested graph and its catalogue, not in SOURCE_FUNCTIONS, and would otherwise not count as a
    // source.
    for (auto& [name, facts] : t)
      if (name.starts_with("EXTERNAL_"))
        facts |= F_SOURCE;
    return t;
  }();
  if (auto it = table.find(function); it != table.end())
    return it->second;
  // A name outside the table can have one fact at most. An unlisted "EXTERNAL_" function is a
  // source; any other unlisted function, and the empty string of a feature without a function, has
  // none.
  return function.starts_with("EXTERNAL_") ? std::uint16_t{F_SOURCE} : std::uint16_t{0};
}

Value names_value(const std::vector<std::string>& names) {
  Value::List items;
  items.reserve(names.size());
  for (const auto& n : names)
    items.emplace_back(n);
  return Value::list(std::move(items));
}

template <class C> Value name_set_value(const C& names) {
  Value::List items;
  for (const auto& n : names)
    items.emplace_back(n);
  return Value::set(std::move(items));
}

// --- Seams ---

shared::Published<IntermediaryAnalysis>& intermediary_seam() {
  // Held as a function-local static, so it comes into being on first use. An installer that runs
  // during the static initialisation of another translation unit still finds it constructed.
  static shared::Published<IntermediaryAnalysis> s;
  return s;
}

shared::Published<QueryDagReports>& reports_seam() {
  static shared::Published<QueryDagReports> s;
  return s;
}

const IntermediaryAnalysis& current_intermediary_analysis() {
  return intermediary_seam().get();
}

const QueryDagReports& current_reports() {
  return reports_seam().get();
}

} // namespace

// Installs the callback that _compute_roles asks for the intermediary and isolated features. While
// the installed callback is empty, a full build does not fail: it logs a warning and gives no node
// either of those two roles.
IntermediaryAnalysis set_intermediary_analysis(IntermediaryAnalysis analysis) {
  return intermediary_seam().replace(std::move(analysis));
}

QueryDagReports set_query_dag_reports(QueryDagReports reports) {
  return reports_seam().replace(std::move(reports));
}

// Looks at the explain_json callback alone. QueryDag::enrich_user_exception tests its own callback
// separately, so a true result here speaks only for the explain document.
bool query_dag_reports_installed() {
  return static_cast<bool>(current_reports().explain_json);
}

// --- Records -----------------------------------------------------------------------------------

std::vector<FeatureName> FeatureNode::all_dependency_names() const {
  std::vector<FeatureName> out;
  out.reserve(all_dependencies.size());
  for (const auto& [name, kind] : all_dependencies)
    out.push_back(name);
  return out;
}

// Writes each edge as a (name, kind) pair in which None marks a structural edge and a text marks a
// literal one. Optional fields that hold nothing appear as None under their key, so the set of
// keys is the same for every node.
Value FeatureNode::to_dict() const {
  Value::List deps;
  for (const auto& [n, kind] : all_dependencies)
    deps.push_back(Value::tuple({Value(n), kind ? Value(dag_member_value(*kind)) : Value()}));
  Value::List roles_list;
  for (auto r : roles)
    roles_list.emplace_back(dag_member_value(r));
  Value::List positions;
  for (const auto& p : position_info)
    positions.push_back(p.to_dict());
  return Value::dict(
      {{"name", Value(name)},
       {"function", Value(function)},
       {"feature_type",
        feature_type ? Value(feature_type->serialize(shared::LanguageEnum::QUELM)) : Value()},
       {"origin", Value(dag_member_value(origin))},
       {"query_clause", query_clause ? Value(shared::member_value(*query_clause)) : Value()},
       {"declaration_order", declaration_order ? Value(*declaration_order) : Value()},
       {"position_info", Value::list(std::move(positions))},
       {"direct_dependencies", names_value(direct_dependencies)},
       {"all_dependencies", Value::list(std::move(deps))},
       {"layer", Value(layer)},
       {"roles", Value::list(std::move(roles_list))},
       {"literal_kind", Value(dag_member_value(literal_kind))},
       {"has_nested_graph", Value(has_nested_graph)},
       {"catalog_features", catalog_features ? names_value(*catalog_features) : Value()},
       {"formula", formula ? Value(*formula) : Value()},
       {"grain", names_value(grain)},
       {"direct_grain", names_value(direct_grain)},
       {"imports", names_value(imports)}});
}

Value MetaprogrammingInfo::to_dict() const {
  Value::List macros;
  for (const auto& [a, b] : macros_used)
    macros.push_back(Value::tuple({Value(a), Value(b)}));
  return Value::dict({{"const_values", const_values},
                      {"eval_const_features", names_value(eval_const_features)},
                      {"eval_const_resolved", eval_const_resolved},
                      {"macros_used", Value::list(std::move(macros))},
                      {"variants_expanded", names_value(variants_expanded)}});
}

// Tells whether a layering kept from the graph build may still be used for this catalogue. It
// holds only while the edit stamp, the language and the function registry are those recorded when
// it was kept. The registry is compared both by address and by revision, because the same object
// can change its content. Without a registry the revision counts as 0, the number
// _compute_layering records in that case.
bool CatalogueLayering::holds_for(const LocalFeatures& catalogue) const {
  const std::shared_ptr<const datamodel::FunctionRegistry> registry =
      datamodel::get_function_registry();
  return layering && catalogue.edit_stamp() == stamp && catalogue.language == language &&
         registry.get() == function_registry &&
         (registry ? registry->revision() : 0) == function_registry_revision;
}

// --- Construction ------------------------------------------------------------------------------

std::shared_ptr<QueryDag> QueryDag::from_local_features(LocalFeatures& local_features,
                                                        const QueryDagBuildOptions& options) {
  auto dag = std::make_shared<QueryDag>();
  dag->pipeline_mode_ = options.pipeline_mode;
  dag->stage_ = options.stage;
  dag->include_formulas_ = options.include_formulas;
  // Only the presence of the option counts here: a given but empty list means a graph without
  // outputs. The additional dependencies below differ, as an empty set of them falls back to the
  // catalogue's own.
  dag->final_nodes_ = options.final_nodes ? *options.final_nodes : local_features.final_nodes;
  const AdditionalDependencies additional =
      options.additional_dependencies && !options.additional_dependencies->empty()
          ? *options.additional_dependencies
          : local_features.additional_dependencies;

  // This has to come first, since it fills nodes_ and facts_ in the same order and the steps below
  // walk both with one running counter. The edges come next, because an edge is kept only when its
  // target already has a node.
  dag->_build_nodes(local_features);
  dag->_compute_dependencies(local_features, additional);
  // The lightweight build stops after the edges and the roles that can be read off directly.
  // Layers, literal kinds, grain and imports keep their initial values and topological_order_
  // stays empty.
  if (options.lightweight) {
    dag->_assign_lightweight_roles(dag->final_nodes_);
  } else {
    // The order matters. The layering picks the intermediary and isolated features out of the
    // roles, and it infers types, whose entities _compute_grain and _compute_direct_grain read
    // from the inputs. The direct grain also takes its starting order from topological_order_.
    dag->_compute_roles(dag->final_nodes_, local_features);
    dag->_compute_layering(local_features,
                           options.layering_roots ? *options.layering_roots : dag->final_nodes_,
                           additional, options.keep_layering);
    dag->_classify_literals(local_features);
    dag->_compute_grain(local_features);
    dag->_compute_direct_grain(local_features, options.grain_local_features);
    dag->_compute_imports();
  }
  dag->_classify_origins(options.parsed_feature_names);
  dag->_build_metaprogramming_info(local_features);
  // From here on _reverse_deps may build the reverse edges; until it is set, downstream_of returns
  // an empty set. facts_ is released on the next line, so no step that reads it can run after the
  // build.
  dag->has_reverse_deps_ = true;
  dag->facts_ = {};
  return dag;
}

// Makes one node per catalogue entry and its entry in facts_. An entry without a feature ends the
// build with an exception, while a type, position or catalogue parameter that is missing or cannot
// be read only leaves the node with less in it.
void QueryDag::_build_nodes(LocalFeatures& local_features) {
  static const Value kPositionInfo("position_info");
  // The features as they stand when the build starts, read in place rather than from a copy of
  // the whole catalogue; a step below that loads a feature only appends it.
  const std::size_t count = local_features.features.size();
  facts_.clear();
  facts_.reserve(count);
  // One node per feature: the nodes are placed once, neither moved by growth nor re-indexed.
  nodes_.reserve(nodes_.size() + count);
  // The loop goes by index up to the count taken above, not by iterator. _formula_for and
  // _extract_catalog_features are given the catalogue in modifiable form and may append to it,
  // which could move its storage; features appended that way get no node.
  for (std::size_t i = 0; i < count; ++i) {
    const auto& entry = *(local_features.features.begin() + static_cast<std::ptrdiff_t>(i));
    // The pointer is copied out of the entry, so the feature is still reachable here after a load
    // has moved the catalogue's entries.
    const FeaturePtr feature = entry.second;
    if (!feature)
      throw ApplicationException("QUERY-DAG-FEATURE-MISSING",
                                 "The catalogue holds no feature under " +
                                     Value(entry.first).repr());
    Value position;
    if (feature->meta.is_dict())
      position = feature->meta.as_dict().get(kPositionInfo);
    // The node is made in its place in the graph and filled there; from here on its own name
    // stands for the entry's (which a catalogue that loads a feature may move).
    const std::size_t before = nodes_.size();
    nodes_.set(entry.first,
               FeatureNode(entry.first, feature->function.value_or(""), feature->feature_type));
    // set either appends a node or replaces the one already under that name, and only the first
    // makes the graph grow. For entries A, B, A the third leaves two nodes, so facts_[0] is
    // overwritten below. Pushing a third fact instead would put facts_ out of step with every node
    // that follows.
    const bool added = nodes_.size() > before;
    FeatureNode& node = added ? (nodes_.end() - 1)->second : *nodes_.find(entry.first);
    const FeatureName& name = node.name;
    std::optional<std::string> formula;
    // A formula stored on the feature wins, and one is worked out only when that is missing or
    // empty. Without include_formulas_ neither happens and the node's formula stays absent.
    if (include_formulas_) {
      if (feature->formula && !feature->formula->empty())
        formula = feature->formula;
      else
        formula = _formula_for(name, &local_features);
    }
    const std::uint16_t facts = facts_of(node.function);
    if (added)
      facts_.push_back(facts);
    else // a name met twice keeps its first place and takes the later feature
      facts_[nodes_.position_of(name)] = facts;
    // Before inference an INPUT's type (and so its entity, the grain of what rests on it) is the
    // one it declares.
    if ((facts & F_INPUT) && node.feature_type->is_unknown())
      if (const ExprPtr declared = feature->param("type"); declared && declared->is_literal())
        try {
          // A declared type that cannot be read is passed over and the node keeps its unknown
          // type. The layering may still supply one later through _take_inferred_types.
          if (datamodel::TypePtr t = declared->get_value_type())
            node.feature_type = t;
        } catch (const shared::ApplicationException&) {
        }
    node.query_clause = feature->query_clause;
    node.declaration_order = feature->declaration_order;
    node.position_info = datamodel::position_info_to_locations(position);
    node.has_nested_graph = facts & F_NESTED_GRAPH;
    if (facts & F_CATALOG)
      node.catalog_features = _extract_catalog_features(name, *feature, local_features);
    node.formula = std::move(formula);
  }
}

// Collects the features named in a catalogue parameter: "features", "binding_features" and
// "catalog" for EXTEND and EXTERNAL_WITH_BINDINGS, "add" for RELATED. Names come in order of first
// appearance, without repeats across the parameters. When nothing is found the result is absent,
// not an empty list.
std::optional<std::vector<FeatureName>>
QueryDag::_extract_catalog_features(std::string_view feature_name,
                                    const datamodel::Feature& feature,
                                    LocalFeatures& local_features) {
  static const std::vector<std::string_view> kExtendParams = {"features", "binding_features",
                                                              "catalog"};
  static const std::vector<std::string_view> kRelatedParams = {"add"};
  const std::string function = feature.function.value_or("");
  const std::vector<std::string_view>* params = nullptr;
  if (function == "EXTEND" || function == "EXTERNAL_WITH_BINDINGS")
    params = &kExtendParams;
  else if (function == "RELATED")
    params = &kRelatedParams;
  else
    return std::nullopt;

  std::vector<FeatureName> out;
  std::unordered_set<std::string> taken;
  for (auto param : *params) {
    const ExprPtr* value = feature.params.find(param);
    if (!value || !*value || !(*value)->is_not_empty())
      continue;
    // Failures are contained at two levels. An element that cannot be read is skipped and its
    // neighbours are still taken, while a parameter whose list cannot be opened is logged and the
    // next parameter is tried. Names collected before either failure are kept.
    try {
      datamodel::ExprList inner = (*value)->get_inner_exprs(&local_features);
      for (const auto& e : *inner) {
        if (!e)
          continue;
        if (e->is_identifier()) {
          try {
            std::optional<FeatureName> name = e->get_value_identifier();
            if (name && !name->empty() && taken.insert(*name).second)
              out.push_back(*name);
          } catch (const std::exception&) {
          }
          continue;
        }
        // A feature may be written out in place instead of being named. It then arrives as a
        // literal that holds the feature, and the name is taken from that feature.
        auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(e.get());
        if (e->is_literal() && literal) {
          try {
            if (FeaturePtr held = literal->get_value_feature())
              if (taken.insert(held->name).second)
                out.push_back(held->name);
          } catch (const std::exception&) {
          }
        }
      }
    } catch (const std::exception&) {
      warn("query_dag.extract_catalog_features: failed to read param",
           {{"feature", Value(feature_name)}, {"param", Value(param)}});
    }
  }
  if (out.empty())
    return std::nullopt;
  return out;
}

// The kind follows from the function of the feature that owns the edge, not from the feature it
// points to, which is why _compute_dependencies asks once per node and reuses the answer. When the
// function cannot be read, the edge counts as a plain value reference.
LiteralEdgeKind QueryDag::_infer_literal_edge_kind(std::string_view feature_name,
                                                   std::string_view /*dep_name*/,
                                                   LocalFeatures& local_features) {
  std::optional<std::string> function;
  try {
    function = registry::get_feature_function(feature_name, local_features);
  } catch (const std::exception&) {
    return LiteralEdgeKind::VALUE_REFERENCE;
  }
  if (function == "VARIANT")
    return LiteralEdgeKind::VARIANT_REPLACEMENT;
  if (function == "MACRO" || function == "PREPARED_STATEMENT")
    return LiteralEdgeKind::MACRO_INPUT;
  if (function == "RELATED")
    return LiteralEdgeKind::RELATED_ADD;
  if (function == "EXTEND" || function == "EXTERNAL_WITH_BINDINGS")
    return LiteralEdgeKind::CATALOG_ENTRY;
  return LiteralEdgeKind::VALUE_REFERENCE;
}

// Gives each node two edge lists. direct_dependencies has the structural edges; all_dependencies
// has these without a kind plus the edges found only by following feature literals, with a kind.
// With structural [a, b] and full [a, b, c], the second list becomes (a, none), (b, none), (c,
// kind). Both keep only names that have a node.
void QueryDag::_compute_dependencies(LocalFeatures& local_features,
                                     const AdditionalDependencies& additional) {
  // In the "parsed" stage a definition whose dependencies cannot be computed is passed over
  // without a log entry. The fallbacks below work the same in every stage.
  const bool quiet = stage_ == "parsed";
  std::size_t at = 0;
  for (auto& [name, node] : nodes_) {
    const std::uint16_t facts = facts_[at++];
    std::vector<FeatureName> structural;
    // Without a feature literal in what the definition reads, following literals finds the same
    // names: the structural list is the full one too.
    bool literal_met = true;
    try {
      structural =
          compute_direct_dependencies(name, local_features, &additional, false, &literal_met);
    } catch (const std::exception& e) {
      if (!quiet)
        warn("query_dag.compute_deps: structural deps failed",
             with_exception({{"feature", Value(name)}}, e));
      // After a failed structural pass the flag is forced to true so that the full pass still
      // runs. The direct list is then empty, so whatever the full pass finds is recorded as
      // literal edges.
      structural.clear();
      literal_met = true;
    }
    node.direct_dependencies.clear();
    node.direct_dependencies.reserve(structural.size());
    for (const auto& d : structural)
      if (nodes_.contains(d))
        node.direct_dependencies.push_back(d);

    std::vector<FeatureName> full;
    try {
      // The second pass is the costly one and is skipped when the first met no feature literal.
      // Moving structural away is fine at this point, because node.direct_dependencies already has
      // its own copies of the names it needs.
      if (literal_met)
        full = compute_direct_dependencies(name, local_features, &additional, true);
      else
        full = std::move(structural);
    } catch (const std::exception& e) {
      if (!quiet)
        warn("query_dag.compute_deps: full deps failed",
             with_exception({{"feature", Value(name)}}, e));
      // Only the computing branch can arrive here, and it has not moved structural, so the names
      // of the first pass are still there to fall back on.
      full = structural;
    }
    // A few structural edges are searched in place; many through a set of views of them.
    const std::vector<FeatureName>& structural_kept = node.direct_dependencies;
    constexpr std::size_t kSearchedInPlace = 16;
    // The set holds views of the strings in node.direct_dependencies, so that list must not change
    // while is_direct is in use. The loop below appends to all_dependencies only.
    std::unordered_set<std::string_view> direct;
    if (structural_kept.size() > kSearchedInPlace)
      direct.insert(structural_kept.begin(), structural_kept.end());
    auto is_direct = [&](const FeatureName& d) {
      return structural_kept.size() > kSearchedInPlace
                 ? direct.contains(d)
                 : std::find(structural_kept.begin(), structural_kept.end(), d) !=
                       structural_kept.end();
    };
    std::optional<LiteralEdgeKind> kind; // the same for every literal edge of this feature
    node.all_dependencies.clear();
    node.all_dependencies.reserve(full.size());
    // The names of `full` are this step's own: each edge takes its name over.
    for (auto& d : full) {
      if (!nodes_.contains(d))
        continue;
      if (is_direct(d)) {
        node.all_dependencies.emplace_back(std::move(d), std::nullopt);
        continue;
      }
      if (!kind)
        kind = _infer_literal_edge_kind(name, d, local_features);
      node.all_dependencies.emplace_back(std::move(d), kind);
    }
    // Runs after both lists are filled, because it adds only the names that neither of them has
    // yet.
    if (facts & F_IMPORT_DEPS)
      _extract_import_deps(name, node, local_features);
  }
}

// Adds the features named in "imports" and "carry" as value-reference edges. They are given a
// kind, and that is what lets _compute_imports recognise them later. A name already known by
// either edge list is left as it is, so a structural edge never gains a second, literal entry.
// Elements that are not plain identifiers are skipped, and edges added before a failure stay.
void QueryDag::_extract_import_deps(const FeatureName& feature_name, FeatureNode& node,
                                    LocalFeatures& local_features) {
  if (!kImportDepFunctions.contains(node.function))
    return;
  try {
    const FeaturePtr* feature = local_features.features.find(feature_name);
    if (!feature || !*feature)
      return;
    std::unordered_set<std::string> known(node.direct_dependencies.begin(),
                                          node.direct_dependencies.end());
    for (const auto& [n, kind] : node.all_dependencies)
      known.insert(n);
    for (std::string_view param : {"imports", "carry"}) {
      const ExprPtr* value = (*feature)->params.find(param);
      if (!value || !*value || !(*value)->is_not_empty())
        continue;
      datamodel::ExprList inner;
      try {
        inner = (*value)->get_inner_exprs(&local_features);
      } catch (const std::exception&) {
        continue;
      }
      for (const auto& e : *inner) {
        if (!e || !e->is_identifier())
          continue;
        std::optional<FeatureName> name = e->get_value_identifier();
        if (name && nodes_.contains(*name) && known.insert(*name).second)
          node.all_dependencies.emplace_back(*name, LiteralEdgeKind::VALUE_REFERENCE);
      }
    }
  } catch (const std::exception& e) {
    warn("query_dag.extract_import_deps: failed",
         with_exception({{"feature", Value(feature_name)}}, e));
  }
}

// Combines the roles worked out by the installed analysis with those a function shows by itself. A
// feature can have several: an INPUT that is also an output is both FINAL and SOURCE. If the
// analysis is absent or throws, the build goes on with both of its lists empty.
void QueryDag::_compute_roles(const std::vector<FeatureName>& final_nodes,
                              LocalFeatures& local_features) {
  std::vector<FeatureName> intermediary, isolated;
  try {
    const IntermediaryAnalysis& analysis = current_intermediary_analysis();
    if (!analysis)
      throw ApplicationException("INTERMEDIARY-ANALYSIS-NOT-AVAILABLE",
                                 "The intermediary and isolated features need the feature-set "
                                 "analyses, which this build does not provide");
    std::tie(intermediary, isolated) = analysis(local_features, local_features.options);
  } catch (const std::exception& e) {
    warn("query_dag.compute_roles: intermediary/isolated computation failed",
         with_exception({}, e));
    intermediary.clear();
    isolated.clear();
  }
  // The listed roles by node position: each listed name is looked up once, and names without a
  // node have no role to take.
  std::vector<std::uint8_t> listed(nodes_.size(), 0);
  // Each role is one bit of the byte at the node's position: 1 for final, 2 for intermediary, 4
  // for isolated. A name listed as both final and isolated ends with 5 and receives both roles
  // below. The bound check drops names that have no node.
  auto mark = [&](const std::vector<FeatureName>& names, std::uint8_t bit) {
    for (const auto& n : names)
      if (const std::size_t i = nodes_.position_of(n); i < listed.size())
        listed[i] |= bit;
  };
  mark(final_nodes, 1);
  mark(intermediary, 2);
  mark(isolated, 4);
  std::size_t at = 0;
  for (auto& [name, node] : nodes_) {
    const std::uint8_t bits = listed[at];
    const std::uint16_t facts = facts_[at++];
    FeatureRoles roles;
    if (bits & 1)
      roles.insert(FeatureRole::FINAL);
    if (bits & 2)
      roles.insert(FeatureRole::INTERMEDIARY);
    if (bits & 4)
      roles.insert(FeatureRole::ISOLATED);
    if (facts & F_SOURCE)
      roles.insert(FeatureRole::SOURCE);
    if (facts & F_BINDING)
      roles.insert(FeatureRole::BINDING);
    node.roles = std::move(roles);
  }
}

// Does the same as _compute_roles without running the analysis. INTERMEDIARY and ISOLATED are
// therefore not set in a lightweight graph, and their absence there says nothing about the
// feature.
void QueryDag::_assign_lightweight_roles(const std::vector<FeatureName>& final_nodes) {
  std::vector<std::uint8_t> output(nodes_.size(), 0);
  for (const auto& n : final_nodes)
    if (const std::size_t i = nodes_.position_of(n); i < output.size())
      output[i] = 1;
  std::size_t at = 0;
  for (auto& [name, node] : nodes_) {
    const bool is_final = output[at];
    const std::uint16_t facts = facts_[at++];
    FeatureRoles roles;
    if (is_final)
      roles.insert(FeatureRole::FINAL);
    if (facts & F_SOURCE)
      roles.insert(FeatureRole::SOURCE);
    if (facts & F_BINDING)
      roles.insert(FeatureRole::BINDING);
    node.roles = std::move(roles);
  }
}

// Asks for the features per layer and copies the earliest layer of each into its node. A failure
// does not stop the build, and the types inferred up to that point are still taken over. With keep
// set, the layering may also be stored in kept_layering_ for later use, under the conditions
// checked below.
void QueryDag::_compute_layering(LocalFeatures& local_features,
                                 const std::vector<FeatureName>& final_nodes,
                                 const AdditionalDependencies& additional, bool keep) {
  ComputeFeaturesPerLayerOutputPtr layering;
  std::optional<LayeringReuse> reuse;
  std::pair<std::size_t, std::uint64_t> held_before;
  try {
    std::vector<FeatureName> intermediary, isolated;
    for (const auto& [name, node] : nodes_) {
      if (node.roles.contains(FeatureRole::INTERMEDIARY))
        intermediary.push_back(name);
      if (node.roles.contains(FeatureRole::ISOLATED))
        isolated.push_back(name);
    }
    // The graph keeps each node's computing layer only: every kept definition is final here, so
    // the whole plan would carry each of them through every later layer. A layering kept for the
    // fetch is the one the fetch would make, the whole plan; kept only without isolated
    // features, whose artificial dependencies the fetch's records would need.
    if (keep && isolated.empty())
      reuse.emplace(local_features);
    // Taken just before the call and compared with the same two figures after it. A difference
    // shows that the layering changed which features the catalogue holds, and then it is not kept.
    held_before = {local_features.features.size(), local_features.features.key_lineage()};
    layering =
        compute_features_per_layer(final_nodes, local_features, intermediary, isolated, &additional,
                                   false, reuse ? LayeringDetail::PLAN : LayeringDetail::BOUNDS);
  } catch (const std::exception& e) {
    warn("query_dag.compute_layering: layering failed, falling back to flat",
         with_exception({}, e));
    // The fallback is a single layer with every node in node order. It says nothing about
    // dependencies, which is one reason _compute_direct_grain works out its own order instead of
    // trusting the layers. The nodes' layer fields are left untouched.
    topological_order_ = {nodes_.keys()};
    // The features typed before the failure keep the types they were given.
    _take_inferred_types(local_features);
    return;
  }
  _take_inferred_types(local_features);
  // The graph's layering records nothing (the request is not nested yet), while the fetch does:
  // the kept layering carries the round the fetch's own layering would record (one that found
  // no fault and isolated no feature: no errors, no artificial dependencies).
  // Only a layering that loaded no feature is handed on: one that did read the catalogue before
  // the load. The types it wrote are kept with it, as the part of a layering before its
  // inference reads no types.
  const bool loaded_none = held_before == std::pair{local_features.features.size(),
                                                    local_features.features.key_lineage()};
  // A layering is kept only if reuse was set up, one was recorded, it produced no messages and no
  // feature was loaded on the way. If any of these fails, kept_layering_ stays as it was and the
  // graph itself is not affected.
  if (const std::shared_ptr<const KeptLayering> kept = reuse ? reuse->latest() : nullptr;
      kept && kept->without_messages && loaded_none) {
    // The recorded layering is shared and const, so its missing round is filled into a copy.
    auto recorded = std::make_shared<KeptLayering>(*kept);
    if (recorded->round.is_none())
      recorded->round = layering_round_record(
          recorded->question.follow_feature_literals, recorded->question.final_nodes,
          recorded->question.isolated_features, recorded->layering->features_per_layer_max, {}, {});
    const std::shared_ptr<const datamodel::FunctionRegistry> registry =
        datamodel::get_function_registry();
    // The stamp is read now, after the layering has written its inferred types into the catalogue.
    // One read before the call would not cover those writes, and CatalogueLayering::holds_for
    // compares against exactly this number.
    kept_layering_ = {.layering = std::move(recorded),
                      .stamp = local_features.edit_stamp(),
                      .language = local_features.language,
                      .function_registry = registry.get(),
                      .function_registry_revision = registry ? registry->revision() : 0};
  }
  // The layering may also have placed features that it loaded itself. They have no node here and
  // are skipped, but their names do stay in topological_order_, so readers of that list must
  // expect names that nodes_ does not know.
  for (const auto& [name, layer] : layering->layer_for_feature_min)
    if (FeatureNode* node = nodes_.find(name))
      node->layer = layer;
  topological_order_.clear();
  for (const auto& [layer, names] : layering->features_per_layer_min)
    topological_order_.push_back(names);
}

// The layering infers the types of the features it reaches into the catalogue, after the nodes
// took the types the features held before: a node shows the type its feature was given.
void QueryDag::_take_inferred_types(const LocalFeatures& local_features) {
  // An unknown or missing type never replaces what a node holds, so a type declared by an INPUT
  // survives when inference found nothing. Comparing the pointers is enough, since a node that
  // already shares the feature's type object needs no update.
  for (auto& [name, node] : nodes_)
    if (const FeaturePtr* feature = local_features.features.find(name); feature && *feature)
      if (const datamodel::TypePtr& type = (*feature)->feature_type;
          type && !type->is_unknown() && type != node.feature_type)
        node.feature_type = type;
}

// A constructor is as literal as its inputs: with no structural dependency it is LITERAL, with at
// least one it is LITERAL_COMPUTED. An ARRAY_CONSTRUCTOR over constants written in place is the
// first case, one that names another feature is the second. It needs the edges, so it cannot run
// before _compute_dependencies.
LiteralKind QueryDag::_infer_literal_kind_from_function(const FeatureNode& node) {
  if (node.function == "VALUE" || node.function == "ROW_CONSTRUCTOR" ||
      node.function == "ARRAY_CONSTRUCTOR")
    return node.direct_dependencies.empty() ? LiteralKind::LITERAL : LiteralKind::LITERAL_COMPUTED;
  return LiteralKind::ROW_DEPENDENT;
}

// A status already recorded on the catalogue's feature decides, and the function is consulted only
// when there is none. Any status other than the two literal ones falls to the default branch and
// counts as row dependent.
void QueryDag::_classify_literals(LocalFeatures& local_features) {
  std::size_t at = 0;
  for (auto& [name, node] : nodes_) {
    const std::uint16_t facts = facts_[at++];
    const FeaturePtr* feature = local_features.features.find(name);
    if (feature && *feature && (*feature)->literal_status) {
      switch (*(*feature)->literal_status) {
      case shared::LiteralStatusEnum::LITERAL:
        node.literal_kind = LiteralKind::LITERAL;
        break;
      case shared::LiteralStatusEnum::LITERAL_COMPUTED:
        node.literal_kind = LiteralKind::LITERAL_COMPUTED;
        break;
      default:
        node.literal_kind = LiteralKind::ROW_DEPENDENT;
      }
      continue;
    }
    node.literal_kind =
        (facts & F_VALUE) ? _infer_literal_kind_from_function(node) : LiteralKind::ROW_DEPENDENT;
  }
}

namespace {

// The entity annotated on a node's scalar type, or none.
std::optional<std::string> entity_from_type(const FeatureNode& node) {
  // A type that is not scalar, or whose entity is the empty string, counts as having no entity. An
  // empty name must not get into a grain, where it would look like a key.
  const auto& t = node.feature_type;
  if (t && t->is_scalar() && t->entity && !t->entity->empty())
    return t->entity;
  return std::nullopt;
}

} // namespace

void QueryDag::_compute_grain(LocalFeatures& /*local_features*/) {
  // The grain of a node comes from everything upstream of it over all edges, itself included:
  // the ENTITY features there, else the entities of the inputs there. Instead of one walk per
  // node, the entities reachable from each strongly connected region are gathered once, regions
  // after the regions they reach, so the step is linear in nodes and edges (times the number of
  // entities, which is small).
  // A node's id is its position in the graph, which the graph's own index answers.
  const std::size_t n = nodes_.size();
  // Turns the graph into numbers. Edges run from a node to what it depends on, and the selector
  // includes catalogue features, whose names may have no node; those are dropped by the bound
  // check.
  std::vector<FeatureNode*> node_at;
  node_at.reserve(n);
  for (auto& [name, node] : nodes_)
    node_at.push_back(&node);
  std::vector<std::vector<std::size_t>> edges(n);
  for (std::size_t v = 0; v < n; ++v)
    for (const auto& d : iter_deps(*node_at[v], EdgeSelector::all()))
      if (const std::size_t w = nodes_.position_of(d); w < n)
        edges[v].push_back(w);

  using Entities = std::shared_ptr<const std::set<std::string>>;
  struct Region {
    Entities entity_features, input_entities;
  };
  // Marks a node whose region is not closed yet. The value lies beyond any index into regions, so
  // looking up such a region would be out of range; the order in which the components arrive rules
  // that out.
  constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  std::vector<std::size_t> region_of(n, kUnset);
  std::vector<Region> regions;
  const auto empty = std::make_shared<const std::set<std::string>>();

  // Called once per strongly connected component, after the components it depends on. The members
  // are given their region number before anything is merged, so that edges inside the component
  // are recognised and skipped; the region itself is appended only at the end, at index r.
  auto close = [&](const std::vector<std::size_t>& members) {
    const std::size_t r = regions.size();
    for (std::size_t w : members)
      region_of[w] = r;
    // A region reusing the one set it reaches keeps chains from copying their sets.
    auto merge = [&](auto own, auto of) -> Entities {
      // Gathers the names the members contribute themselves and the distinct sets of the regions
      // they reach. Sets are told apart by pointer. If d reads b and c, and both pass on the set
      // of a unchanged, then reached holds that set once and d can share it too.
      std::set<std::string> mine;
      std::vector<Entities> reached;
      for (std::size_t m : members) {
        if (auto e = own(*node_at[m], facts_[m]))
          mine.insert(*e);
        for (std::size_t t : edges[m])
          if (region_of[t] != r) {
            const Entities& s = of(regions[region_of[t]]);
            if (!s->empty() && std::find(reached.begin(), reached.end(), s) == reached.end())
              reached.push_back(s);
          }
      }
      if (mine.empty() && reached.empty())
        return empty;
      // Nothing of its own and a single set below: the region points to that set instead of
      // copying it. Sharing works because the sets are const once made.
      if (mine.empty() && reached.size() == 1)
        return reached.front();
      for (const auto& s : reached)
        mine.insert(s->begin(), s->end());
      return std::make_shared<const std::set<std::string>>(std::move(mine));
    };
    Region region;
    // The two kinds of set are gathered separately and chosen between only per node, because an
    // ENTITY further down the graph overrides input entities that were met earlier.
    region.entity_features = merge(
        [](const FeatureNode& node, std::uint16_t facts) -> std::optional<std::string> {
          if (facts & F_ENTITY)
            return node.name;
          return std::nullopt;
        },
        [](const Region& g) -> const Entities& { return g.entity_features; });
    region.input_entities = merge(
        [](const FeatureNode& node, std::uint16_t facts) -> std::optional<std::string> {
          return (facts & F_INPUT) ? entity_from_type(node) : std::nullopt;
        },
        [](const Region& g) -> const Entities& { return g.input_entities; });
    regions.push_back(std::move(region));
  };

  for_each_strong_component(
      n, [&](std::size_t v) -> const std::vector<std::size_t>& { return edges[v]; }, close);
  for (std::size_t v = 0; v < n; ++v) {
    const Region& g = regions[region_of[v]];
    // Any ENTITY upstream displaces the input entities completely. A node over inputs of the
    // entities user and country has the grain [country, user]; if an ENTITY feature named city is
    // upstream as well, the grain is [city] alone. The std::set gives the names sorted and without
    // repeats.
    const auto& chosen = !g.entity_features->empty() ? *g.entity_features : *g.input_entities;
    node_at[v]->grain.assign(chosen.begin(), chosen.end());
  }
}

namespace {

// The GROUP BY keys of an aggregate feature, when it names each of them by a feature; absent for
// any other feature.
std::optional<std::vector<FeatureName>> _group_by_key_names(const FeatureName& name,
                                                            LocalFeatures& local_features) {
  // The answer is all or nothing. If one GROUP BY key is an expression and not a named feature,
  // the whole result is absent and the caller stays with the node's dependencies, since a partial
  // list of keys would claim a coarser grain than the rows have. An empty GROUP BY is also
  // reported as absent.
  std::optional<std::string> function;
  ExprPtr group_by;
  try {
    function = registry::get_feature_function(name, local_features);
    if (!function || !registry::is_aggregate_function(*function))
      return std::nullopt;
    group_by = registry::get_feature_param(name, "group_by", local_features);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!group_by || group_by->is_empty() || !group_by->is_array())
    return std::nullopt;
  std::vector<FeatureName> keys;
  // The list is held by a variable in the loop's own header. Dereferencing the returned pointer
  // directly in the range would let the temporary go before the first iteration.
  for (auto inner = group_by->get_inner_exprs(&local_features); const auto& key : *inner) {
    if (!key || !key->is_identifier())
      return std::nullopt;
    keys.push_back(*key->get_value_identifier());
  }
  if (keys.empty())
    return std::nullopt;
  return keys;
}

} // namespace

void QueryDag::_compute_direct_grain(LocalFeatures& local_features,
                                     LocalFeatures* grain_local_features) {
  // The alternative catalogue, used when it is given and not empty, serves only to look up source
  // mappings and their bound features. Everything else about a node is read from local_features.
  LocalFeatures& source_features = grain_local_features && grain_local_features->size() > 0
                                       ? *grain_local_features
                                       : local_features;
  // Entities and inputs are the fixed points from which all other direct grains are derived. An
  // ENTITY is keyed by its own name and an INPUT by the entity of its type, or by nothing if it
  // has none. They are set before the ordered pass, which then skips them.
  std::size_t at = 0;
  for (auto& [name, node] : nodes_) {
    const std::uint16_t facts = facts_[at++];
    if (facts & F_ENTITY)
      node.direct_grain = {name};
    else if (facts & F_INPUT) {
      auto entity = entity_from_type(node);
      node.direct_grain = entity ? std::vector<std::string>{*entity} : std::vector<std::string>{};
    }
  }

  auto source_mapping_for_row_feature =
      [&](const FeatureName& feature_name) -> std::optional<FeatureName> {
    std::optional<std::string> function;
    try {
      function = registry::get_feature_function(feature_name, local_features);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // Finds the source a row feature is drawn from. An EXTRACT names it in "base". An
    // EXTRACT_FROM_TABLE takes one step more: its "source" is a record, written in place or named,
    // which must itself be an EXTRACT, and the base of that record is the answer. Any other shape
    // gives no source.
    if (function && std::string_view(*function) == "EXTRACT") {
      ExprPtr base = registry::get_feature_param(feature_name, "base", local_features);
      if (base && base->is_identifier())
        return base->get_value_identifier();
      return std::nullopt;
    }
    if (function && std::string_view(*function) == "EXTRACT_FROM_TABLE") {
      ExprPtr source = registry::get_feature_param(feature_name, "source", local_features);
      if (!source || source->is_empty())
        return std::nullopt;
      FeaturePtr record;
      try {
        if (auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(source.get()))
          record = literal->get_value_feature();
        else if (source->is_identifier())
          record = registry::get_feature(*source->get_value_identifier(), local_features);
      } catch (const std::exception&) {
        return std::nullopt;
      }
      if (!record || record->function != "EXTRACT")
        return std::nullopt;
      ExprPtr base = record->param("base");
      if (base && base->is_identifier())
        return base->get_value_identifier();
      return std::nullopt;
    }
    return std::nullopt;
  };
  // The two kinds of empty answer differ. An absent result means the grain cannot be told, because
  // the expression is no identifier or has no node; an empty set means the feature is known and
  // keyed by nothing. _related_grain gives up on the first and uses the second.
  auto grain_of = [&](const ExprPtr& expr) -> std::optional<std::set<std::string>> {
    if (!expr || !expr->is_identifier())
      return std::nullopt;
    const FeatureNode* dep = nodes_.find(*expr->get_value_identifier());
    if (!dep)
      return std::nullopt;
    return std::set<std::string>(dep->direct_grain.begin(), dep->direct_grain.end());
  };
  // A RELATED value is one per row it is fetched for: by the VIA base's rows, or by the outer
  // rows of an ON predicate, whose other entities are the related rows it folds.
  auto _related_grain = [&](const FeatureName& name) -> std::optional<std::vector<std::string>> {
    ExprPtr base, on, add;
    try {
      if (registry::get_feature_function(name, local_features) != "RELATED")
        return std::nullopt;
      const FeaturePtr feature = registry::get_feature(name, local_features);
      if (!feature)
        return std::nullopt;
      base = feature->params.get("base");
      on = feature->params.get("on");
      add = feature->params.get("add");
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // With an ON predicate keyed by customer and order and an added feature keyed by order,
    // erasing the folded entity leaves [customer]. If either grain cannot be told, the result is
    // absent and the node falls back to the union over its dependencies.
    std::optional<std::set<std::string>> grain;
    if (on && !on->is_empty()) {
      grain = grain_of(on);
      const auto folded = grain_of(add);
      if (!grain || !folded)
        return std::nullopt;
      for (const auto& entity : *folded)
        grain->erase(entity);
      // The inputs of FOR NESTED bindings are rows it folds too, whatever the aggregate reads
      // (COUNT(*) reads none).
      for (const auto& input : nested_bound_inputs(local_features))
        if (const FeatureNode* node = nodes_.find(input))
          for (const auto& entity : node->direct_grain)
            grain->erase(entity);
    } else {
      grain = grain_of(base);
    }
    if (!grain)
      return std::nullopt;
    return std::vector<std::string>(grain->begin(), grain->end());
  };
  // Returns the features that a source mapping binds its rows to. A source of any other function,
  // one that cannot be read or one without bound features gives an empty list, which adds nothing
  // to the caller's grain.
  auto bind_to_targets_for_source = [&](const FeatureName& source_name) {
    std::vector<FeatureName> out;
    std::optional<std::string> function;
    try {
      function = registry::get_feature_function(source_name, source_features);
    } catch (const std::exception&) {
      return out;
    }
    if (!function || !query_dag::SOURCE_MAPPING_FUNCTIONS.contains(*function))
      return out;
    ExprPtr bound = registry::get_feature_param(source_name, "bound_features", source_features);
    if (!bound || bound->is_empty())
      return out;
    for (auto inner_exprs = bound->get_inner_exprs(&source_features); const auto& e : *inner_exprs)
      if (e && e->is_identifier())
        out.push_back(*e->get_value_identifier());
    return out;
  };

  // Layers in order, then the nodes no layer holds; each node after the nodes it depends on,
  // which a layering leaves out when they make up the body of a RELATED placed in a layer (a
  // stored RELATED loaded after the features that read it). A name the layering placed that is
  // no node of this graph (a feature it loaded on the way) has no grain to set and is passed over.
  const std::size_t n = nodes_.size();
  // The seeds name each node position once, even if its name appears in several layers or in none.
  // The walk below starts from them in this order, so nodes that do not depend on each other keep
  // their layer order.
  std::vector<std::size_t> seeds;
  seeds.reserve(n);
  std::vector<char> seeded(n, 0);
  for (const auto& layer : topological_order_)
    for (const auto& name : layer)
      if (const std::size_t i = nodes_.position_of(name); i < n && !seeded[i]) {
        seeded[i] = 1;
        seeds.push_back(i);
      }
  for (std::size_t i = 0; i < n; ++i)
    if (!seeded[i])
      seeds.push_back(i);
  std::vector<std::size_t> order;
  order.reserve(n);
  // 0 unvisited, 1 on the walk, 2 placed. A graph with a cycle (which the layering reports)
  // has no such order and keeps the seeds' own.
  bool cyclic = false;
  std::vector<char> state(n, 0);
  std::vector<std::pair<std::size_t, std::size_t>> walk; // (node, next dependency to visit)
  // A depth-first walk with its own stack, so a long dependency chain cannot exhaust the call
  // stack. A node is placed only once its dependencies are done: if c reads b and b reads a, a
  // seed of c gives the order a, b, c.
  for (const std::size_t seed : seeds) {
    if (state[seed])
      continue;
    state[seed] = 1;
    walk.emplace_back(seed, 0);
    while (!walk.empty()) {
      // Both references point into the walk vector, and the emplace_back below may move its
      // storage. That is why next is advanced before a dependency is pushed, and why the loop then
      // continues and takes fresh references.
      auto& [at, next] = walk.back();
      const auto& deps =
          (nodes_.begin() + static_cast<std::ptrdiff_t>(at))->second.direct_dependencies;
      if (next < deps.size()) {
        const std::size_t d = nodes_.position_of(deps[next++]);
        if (d < n && !state[d]) {
          state[d] = 1;
          walk.emplace_back(d, 0);
        } else if (d < n && state[d] == 1) {
          // The dependency is still on the walk, so the path has come back to itself, as with a
          // reading b and b reading a. One such edge is enough to discard the order for the whole
          // graph.
          cyclic = true;
        }
        continue;
      }
      state[at] = 2;
      order.push_back(at);
      walk.pop_back();
    }
  }
  // In a cyclic graph a node may then read the direct grain of a dependency that has not been
  // worked out yet, and takes whatever is there at that moment.
  if (cyclic)
    order = std::move(seeds);

  for (std::size_t i : order) {
    if (facts_[i] & (F_ENTITY | F_INPUT))
      continue;
    FeatureNode* node = &(nodes_.begin() + static_cast<std::ptrdiff_t>(i))->second;
    std::set<std::string> entities;
    // Works on a copy, since bound targets are added and GROUP BY keys may replace the list, while
    // the node's real edges must stay as they are.
    std::vector<FeatureName> grain_deps = node->direct_dependencies;
    // The three rules apply in rising order of weight. Bound targets of the source extend the
    // dependencies, the keys of an aggregate replace the extended list, and a RELATED grain
    // replaces the union altogether.
    if (auto source = source_mapping_for_row_feature(node->name))
      for (const auto& target : bind_to_targets_for_source(*source))
        if (std::find(grain_deps.begin(), grain_deps.end(), target) == grain_deps.end())
          grain_deps.push_back(target);
    // An aggregate's value is keyed by its GROUP BY keys alone: the rows it folds away no longer
    // key it.
    if (auto keys = _group_by_key_names(node->name, local_features))
      grain_deps = std::move(*keys);
    if (auto grain = _related_grain(node->name)) {
      node->direct_grain = std::move(*grain);
      continue;
    }
    // The direct grain is the union over the dependencies: one keyed by user and one keyed by day
    // give [day, user]. A node that depends on nothing gets an empty grain. Unlike _compute_grain,
    // this step works on direct grains already settled, so what an aggregate folds away does not
    // come back further down.
    for (const auto& d : grain_deps)
      if (const FeatureNode* dep = nodes_.find(d))
        entities.insert(dep->direct_grain.begin(), dep->direct_grain.end());
    node->direct_grain.assign(entities.begin(), entities.end());
  }
}

// Keeps, from the literal edges of a TRANSFORM function, the features that count as imported.
// Structural edges, ENTITY and INPUT features and names with a synthetic prefix are left out. The
// edges added by _extract_import_deps are a main supply of these names.
void QueryDag::_compute_imports() {
  std::size_t at = 0;
  for (auto& [name, node] : nodes_) {
    if (!(facts_[at++] & F_IMPORTS))
      continue;
    const std::unordered_set<std::string> direct(node.direct_dependencies.begin(),
                                                 node.direct_dependencies.end());
    std::vector<FeatureName> imports;
    for (const auto& [n, kind] : node.all_dependencies) {
      if (!kind || direct.contains(n))
        continue;
      const std::size_t dep = nodes_.position_of(n);
      // position_of answers with the size of the graph for an unknown name, so that test has to
      // stand before facts_ is indexed.
      if (dep == nodes_.size() || (facts_[dep] & F_GRAIN) || _looks_synthetic(n))
        continue;
      imports.push_back(n);
    }
    node.imports = std::move(imports);
  }
}

bool QueryDag::_looks_synthetic(std::string_view name) {
  for (auto prefix : query_dag::SYNTHETIC_NAME_PREFIXES)
    if (name.starts_with(prefix))
      return true;
  return false;
}

// The first matching rule wins, so a MACRO feature with a synthetic name counts as
// METAPROGRAMMING. A feature counts as coming from the registry only by comparison with the names
// that were parsed; without that set, everything left over is LOCAL.
void QueryDag::_classify_origins(const std::optional<std::set<FeatureName>>& parsed) {
  std::size_t at = 0;
  for (auto& [name, node] : nodes_) {
    if (facts_[at++] & F_METAPROGRAMMING)
      node.origin = FeatureOrigin::METAPROGRAMMING;
    else if (_looks_synthetic(name))
      node.origin = FeatureOrigin::SYNTHETIC;
    else if (parsed && !parsed->contains(name))
      node.origin = FeatureOrigin::REGISTRY;
    else
      node.origin = FeatureOrigin::LOCAL;
  }
}

// Collects what the request used of constants, macros and variants. The record is attached only
// when something was found, so its absence means that nothing was.
void QueryDag::_build_metaprogramming_info(LocalFeatures& local_features) {
  MetaprogrammingInfo info;
  const Value& consts = local_features.const_values;
  if (consts.is_dict() && consts.as_dict().size() > 0) {
    // The entries go into a new dict, so keys added to the catalogue's constants later do not show
    // up in the graph.
    Value copy = Value::dict();
    for (const auto& [k, v] : consts.as_dict().entries())
      copy.as_dict().set(k, v);
    info.const_values = copy;
  }
  std::size_t at = 0;
  for (const auto& [name, node] : nodes_) {
    const std::uint16_t facts = facts_[at++];
    if (facts & F_EVAL_CONST)
      info.eval_const_features.push_back(name);
    if (facts & F_MACRO) {
      // A macro is listed as (feature, macro name), the name being the identifier in "base". If
      // that is missing or unreadable, the feature is left out of the list, although its origin
      // still shows it as metaprogramming.
      std::string macro;
      try {
        const FeaturePtr* feature = local_features.features.find(name);
        if (feature && *feature)
          if (ExprPtr base = (*feature)->param("base"); base && base->is_identifier())
            macro = base->get_value_identifier().value_or("");
      } catch (const std::exception&) {
        macro.clear();
      }
      if (!macro.empty())
        info.macros_used.emplace_back(name, macro);
    }
    if (facts & F_VARIANT)
      info.variants_expanded.push_back(name);
  }
  bool any = info.const_values.as_dict().size() > 0 || !info.eval_const_features.empty() ||
             info.eval_const_resolved.as_dict().size() > 0 || !info.macros_used.empty() ||
             !info.variants_expanded.empty();
  if (any)
    metaprogramming_ = std::move(info);
  else
    metaprogramming_.reset();
}

// Builds the reverse edges when they are first asked for. The graph is const to its readers, and
// call_once makes concurrent first calls wait for a single build. The index is not rebuilt
// afterwards, so structural edges must not change once it exists.
const std::optional<QueryDag::ReverseDeps>& QueryDag::_reverse_deps() const {
  if (has_reverse_deps_)
    std::call_once(reverse_deps_built_, [this] { _build_reverse_deps(); });
  return reverse_deps_;
}

// Turns each structural edge around, so that a dependency leads to the set of features that read
// it. Literal edges are left out, and downstream_of therefore does not see readers that reach a
// feature only through one.
void QueryDag::_build_reverse_deps() const {
  ReverseDeps reverse;
  for (const auto& [name, node] : nodes_)
    for (const auto& d : node.direct_dependencies)
      reverse[d].insert(name);
  reverse_deps_ = std::move(reverse);
}

// --- Queries -----------------------------------------------------------------------------------

std::vector<FeatureName> QueryDag::iter_deps(const FeatureNode& node,
                                             const EdgeSelector& selector) const {
  // ALL adds the catalogue features to the listed edges, and such a name need not have a node, so
  // callers have to check. KINDS starts from the structural edges and adds the literal ones of the
  // chosen kinds; with no kind chosen it gives the same as STRUCTURAL. Each mode returns names the
  // caller owns.
  switch (selector.mode()) {
  case EdgeSelector::Mode::STRUCTURAL:
    return node.direct_dependencies;
  case EdgeSelector::Mode::ALL: {
    std::vector<FeatureName> out = node.all_dependency_names();
    if (node.catalog_features && !node.catalog_features->empty()) {
      std::unordered_set<std::string> listed(out.begin(), out.end());
      for (const auto& c : *node.catalog_features)
        if (listed.insert(c).second)
          out.push_back(c);
    }
    return out;
  }
  case EdgeSelector::Mode::KINDS: {
    std::vector<FeatureName> out = node.direct_dependencies;
    if (selector.edge_kinds().empty())
      return out;
    std::unordered_set<std::string> listed(out.begin(), out.end());
    for (const auto& [n, kind] : node.all_dependencies)
      if (kind && selector.edge_kinds().contains(*kind) && listed.insert(n).second)
        out.push_back(n);
    // Catalogue features are kept in a list of their own on the node, so asking for CATALOG_ENTRY
    // edges has to consult that list as well as the recorded edge kinds.
    if (selector.edge_kinds().contains(LiteralEdgeKind::CATALOG_ENTRY) && node.catalog_features)
      for (const auto& c : *node.catalog_features)
        if (listed.insert(c).second)
          out.push_back(c);
    return out;
  }
  }
  return {};
}

// Walks breadth first over the chosen edges and returns everything reached. Names without a node
// are part of the result but lead no further. In a cycle the start is reached again; the visited
// set ends the walk there.
std::set<FeatureName> QueryDag::upstream_of(std::string_view name,
                                            const EdgeSelector& selector) const {
  std::set<FeatureName> visited;
  std::deque<FeatureName> queue{FeatureName(name)};
  while (!queue.empty()) {
    FeatureName current = std::move(queue.front());
    queue.pop_front();
    if (!visited.insert(current).second)
      continue;
    const FeatureNode* node = nodes_.find(current);
    if (!node)
      continue;
    for (auto& d : iter_deps(*node, selector))
      if (!visited.contains(d))
        queue.push_back(std::move(d));
  }
  // The start was marked as visited to stop cycles, but a feature is not reported as its own
  // dependency.
  visited.erase(FeatureName(name));
  return visited;
}

std::set<FeatureName> QueryDag::downstream_of(std::string_view name) const {
  std::set<FeatureName> visited;
  const std::optional<ReverseDeps>& reverse_deps = _reverse_deps();
  if (!reverse_deps)
    return visited;
  std::deque<FeatureName> queue{FeatureName(name)};
  while (!queue.empty()) {
    FeatureName current = std::move(queue.front());
    queue.pop_front();
    if (!visited.insert(current).second)
      continue;
    if (const auto* dependents = reverse_deps->find(current))
      for (const auto& d : *dependents)
        if (!visited.contains(d))
          queue.push_back(d);
  }
  visited.erase(FeatureName(name));
  return visited;
}

// Finds a shortest chain of structural edges from a feature to something it depends on, with both
// ends included. The direction matters: asking from the dependency to its reader gives no path.
// Equal names give a path of one, even if the graph has no such node.
std::optional<std::vector<FeatureName>> QueryDag::path_between(std::string_view source,
                                                               std::string_view target) const {
  if (source == target)
    return std::vector<FeatureName>{FeatureName(source)};
  if (!nodes_.contains(source) || !nodes_.contains(target))
    return std::nullopt;
  std::unordered_map<std::string, std::string> came_from;
  std::unordered_set<std::string> visited{std::string(source)};
  std::deque<std::string> queue{std::string(source)};
  while (!queue.empty()) {
    std::string current = std::move(queue.front());
    queue.pop_front();
    const FeatureNode* node = nodes_.find(current);
    if (!node)
      continue;
    for (const auto& d : node->direct_dependencies) {
      if (visited.contains(d))
        continue;
      came_from[d] = current;
      if (d == target) {
        // The path is rebuilt backwards and then reversed. For c reading b and b reading a,
        // came_from holds b to c and a to b; starting at a this gives [a, b, c], returned as [c,
        // b, a].
        std::vector<FeatureName> path{d};
        for (std::string at = d; at != source;) {
          at = came_from.at(at);
          path.push_back(at);
        }
        std::reverse(path.begin(), path.end());
        return path;
      }
      visited.insert(d);
      queue.push_back(d);
    }
  }
  return std::nullopt;
}

std::vector<FeatureName>
QueryDag::features_by_function(const std::vector<std::string>& functions) const {
  const std::unordered_set<std::string> wanted(functions.begin(), functions.end());
  std::vector<FeatureName> out;
  for (const auto& [name, node] : nodes_)
    if (wanted.contains(node.function))
      out.push_back(name);
  return out;
}

std::vector<FeatureName>
QueryDag::input_features_of(std::string_view name, bool include_literal_edges,
                            const std::optional<query_dag::NameSet>& input_functions) const {
  static const query_dag::NameSet kInputs = {"INPUT", "INPUT_TRANSFORM_L"};
  const query_dag::NameSet& wanted = input_functions ? *input_functions : kInputs;
  // The upstream set leaves out the feature itself, so it is added back: an INPUT asked about its
  // own inputs answers with itself. Since the set is ordered, the result comes sorted by name.
  std::set<FeatureName> candidates =
      upstream_of(name, EdgeSelector::from_bool(include_literal_edges));
  candidates.insert(FeatureName(name));
  std::vector<FeatureName> out;
  for (const auto& c : candidates)
    if (const FeatureNode* node = nodes_.find(c); node && wanted.contains(node->function))
      out.push_back(c);
  return out;
}

std::vector<FeatureName> QueryDag::unused_features() const {
  std::vector<FeatureName> out;
  auto is_local = [&](const FeatureName& n) {
    const FeatureNode* node = nodes_.find(n);
    return node && node->origin == FeatureOrigin::LOCAL;
  };
  // A closure attached to the graph has the answer already and takes the place of the walk. Its
  // names are still filtered, so only local features are reported on either path.
  if (closure_) {
    for (const auto& n : closure_->unused)
      if (is_local(n))
        out.push_back(n);
    return out;
  }
  // Without outputs nothing could be reached, and every local feature would seem unused. The
  // answer is an empty list instead.
  if (final_nodes_.empty())
    return out;
  // What the outputs reach over every edge: one walk from all of them at once gives the union of
  // their upstream sets. Only nodes can be unused, so the walk marks node positions and passes
  // over names without a node (which have no edges to follow).
  const std::size_t n = nodes_.size();
  std::vector<char> used(n, 0);
  std::vector<std::size_t> pending;
  auto reach = [&](const FeatureName& name) {
    if (const std::size_t i = nodes_.position_of(name); i < n && !used[i]) {
      used[i] = 1;
      pending.push_back(i);
    }
  };
  for (const auto& f : final_nodes_)
    reach(f);
  while (!pending.empty()) {
    const std::size_t i = pending.back();
    pending.pop_back();
    for (const auto& d :
         iter_deps((nodes_.begin() + static_cast<std::ptrdiff_t>(i))->second, EdgeSelector::all()))
      reach(d);
  }
  // The counter is advanced in the first operand of the condition, which is evaluated for every
  // node. With the origin test placed first, short-circuiting would skip the increment and shift
  // the marks against the nodes.
  std::size_t at = 0;
  for (const auto& [name, node] : nodes_)
    if (!used[at++] && node.origin == FeatureOrigin::LOCAL)
      out.push_back(name);
  return out;
}

// Puts back the formulas and functions that the parsed graph shows for the same names. Only those
// two fields change: origin, roles and literal kind were derived from the function at build time
// and are not worked out again. Empty texts in the parsed graph do not overwrite anything.
void QueryDag::backfill_from_parsed(const QueryDag& parsed) {
  // The rewrites resolved each EVAL_CONST into its value before this graph was built: the
  // metaprogramming the request used is the one the parsed functions show.
  std::vector<FeatureName> eval_const;
  for (auto& [name, node] : nodes_) {
    const FeatureNode* source = parsed.nodes_.find(name);
    if (!source)
      continue;
    if (source->formula && !source->formula->empty())
      node.formula = source->formula;
    if (!source->function.empty())
      node.function = source->function;
    if (node.function == "EVAL_CONST")
      eval_const.push_back(name);
  }
  if (eval_const.empty())
    return;
  if (!metaprogramming_)
    metaprogramming_.emplace();
  std::vector<FeatureName>& listed = metaprogramming_->eval_const_features;
  if (listed.empty()) {
    listed = std::move(eval_const);
    return;
  }
  // Those the graph listed itself keep their places; the others follow in node order.
  const std::unordered_set<std::string> known(listed.begin(), listed.end());
  for (auto& name : eval_const)
    if (!known.contains(name))
      listed.push_back(std::move(name));
}

// Takes over the types known to an expanded catalogue. Types are compared by their text, so a node
// whose type reads the same keeps its own object. Missing and unknown types are ignored, and a
// known type is never lost to them.
void QueryDag::retype_from(const datamodel::LocalFeatures& expanded) {
  for (auto& [name, node] : nodes_) {
    const datamodel::FeaturePtr feature = expanded.get(name);
    if (!feature || !feature->feature_type || feature->feature_type->is_unknown())
      continue;
    if (!node.feature_type || node.feature_type->str() != feature->feature_type->str())
      node.feature_type = feature->feature_type;
  }
}

// Reports pairs of a local feature and the registry feature its name would otherwise resolve to.
// Only features written in the request count, and those of a WITH clause are passed over. Without
// parsed names or a resolver the result is empty.
std::vector<std::pair<FeatureName, FeatureName>>
QueryDag::shadowed_registry_features(const std::optional<std::set<FeatureName>>& parsed,
                                     const RegistryNameResolver& namespace_context) const {
  std::vector<std::pair<FeatureName, FeatureName>> out;
  if (!parsed || parsed->empty() || !namespace_context)
    return out;
  std::set<std::pair<std::string, std::string>> reported;
  for (const auto& local : *parsed) { // std::set: ascending code-point order
    const FeatureNode* node = nodes_.find(local);
    if (!node || node->origin != FeatureOrigin::LOCAL ||
        node->query_clause == shared::QueryClauseEnum::WITH)
      continue;
    std::optional<FeatureName> registry_name = namespace_context(local);
    if (!registry_name)
      continue;
    // Names are compared in standardized form, so two spellings that standardize alike are not
    // reported as shadowing each other.
    std::string local_std = datamodel::standardize_identifier(local);
    std::string registry_std = datamodel::standardize_identifier(*registry_name);
    if (local_std == registry_std)
      continue;
    // A node that came from the registry already proves that the feature exists. Only without one
    // is the registry itself asked.
    const FeatureNode* known = nodes_.find(*registry_name);
    bool exists = known && known->origin == FeatureOrigin::REGISTRY;
    if (!exists)
      exists = registry::get_feature_from_registry(*registry_name) != nullptr;
    if (!exists)
      continue;
    // Two local spellings that standardize to the same pair are reported once. The set is walked
    // in ascending order, so the first spelling in that order is kept, as it was written.
    if (!reported.emplace(local_std, registry_std).second)
      continue;
    out.emplace_back(local, *registry_name);
  }
  return out;
}

// Follows the order of the outputs. An output without a node is skipped, so the result can be
// shorter than final_nodes_ and should be matched by name, not by position.
std::vector<std::pair<FeatureName, datamodel::TypePtr>> QueryDag::output_schema() const {
  std::vector<std::pair<FeatureName, datamodel::TypePtr>> out;
  for (const auto& f : final_nodes_)
    if (const FeatureNode* node = nodes_.find(f))
      out.emplace_back(f, node->feature_type);
  return out;
}

// The document is made by the installed reports. Unlike the role analysis, whose absence only
// costs two roles, a missing report callback is an exception for the caller.
Value QueryDag::explain_json() const {
  const QueryDagReports& reports = current_reports();
  if (!reports.explain_json)
    throw ApplicationException("QUERY-DAG-REPORTS-NOT-AVAILABLE",
                               "QueryDag.explain_json needs the query DAG reports, which this "
                               "build does not provide");
  return reports.explain_json(*this);
}

void QueryDag::enrich_user_exception(shared::UserException& error) const {
  const QueryDagReports& reports = current_reports();
  if (!reports.enrich_user_exception)
    throw ApplicationException("QUERY-DAG-REPORTS-NOT-AVAILABLE",
                               "QueryDag.enrich_user_exception needs the query DAG reports, which "
                               "this build does not provide");
  reports.enrich_user_exception(*this, error);
}

Value QueryDag::to_dict() const {
  Value nodes = Value::dict();
  for (const auto& [name, node] : nodes_)
    nodes.as_dict().set(Value(name), node.to_dict());
  Value::List layers;
  for (const auto& layer : topological_order_)
    layers.push_back(names_value(layer));
  return Value::dict({{"stage", Value(stage_)},
                      {"pipeline_mode", Value(dag_member_value(pipeline_mode_))},
                      {"final_nodes", names_value(final_nodes_)},
                      {"topological_order", Value::list(std::move(layers))},
                      {"metaprogramming", metaprogramming_ ? metaprogramming_->to_dict() : Value()},
                      {"nodes", nodes}});
}

std::string QueryDag::repr() const {
  return fmt::format("QueryDag(stage={}, nodes={}, layers={})", Value(stage_).repr(), nodes_.size(),
                     topological_order_.size());
}

// Answers the few attribute names that are exposed and gives an absent result for all others. The
// layers and the nodes are cut out of a complete to_dict, so each access to them serialises the
// whole graph.
std::optional<Value> QueryDag::getattr(std::string_view name) const {
  if (name == "stage")
    return Value(stage_);
  if (name == "final_nodes")
    return names_value(final_nodes_);
  if (name == "pipeline_mode")
    return dag_to_value(pipeline_mode_);
  if (name == "topological_order")
    return to_dict().getitem(Value("topological_order"));
  if (name == "nodes")
    return to_dict().getitem(Value("nodes"));
  return std::nullopt;
}

// --- The request's view and the catalogue operation ----------------------------------------------

namespace {

// Lets shared code that knows only the QueryDagView interface ask about the graph. It shares
// ownership, so the graph lives at least as long as the view, and query_dag_of gets the full graph
// back from it through dag().
class ContextView final : public shared::QueryDagView {
public:
  explicit ContextView(std::shared_ptr<const QueryDag> dag) : dag_(std::move(dag)) {}
  std::optional<std::string> stage() const override { return dag_->stage(); }
  std::optional<std::size_t> node_count() const override { return dag_->nodes().size(); }
  Value final_nodes() const override { return names_value(dag_->final_nodes()); }
  void enrich_user_exception(shared::UserException& error) const override {
    dag_->enrich_user_exception(error);
  }

  const std::shared_ptr<const QueryDag>& dag() const { return dag_; }

private:
  std::shared_ptr<const QueryDag> dag_;
};

} // namespace

std::shared_ptr<const shared::QueryDagView> query_dag_view(std::shared_ptr<const QueryDag> dag) {
  return std::make_shared<ContextView>(std::move(dag));
}

std::shared_ptr<const QueryDag>
query_dag_of(const std::shared_ptr<const shared::QueryDagView>& view) {
  // A null view and a view of another class both fail the cast, and the caller gets a null pointer
  // in either case.
  const auto* context_view = dynamic_cast<const ContextView*>(view.get());
  return context_view ? context_view->dag() : nullptr;
}

// Installs the reports and makes the build callable by name on a catalogue. Only "stage" and
// "lightweight" are read from the arguments; the outputs and additional dependencies come from the
// catalogue, since those options stay unset.
void install_query_dag_operations() {
  install_query_dag_reports();
  datamodel::register_local_features_operation(
      "build_query_dag", [](LocalFeatures& lf, const value::CallArgs& args) -> Value {
        QueryDagBuildOptions options;
        // An argument that is missing or None leaves the default of QueryDagBuildOptions in place.
        if (const Value* stage = args.kwarg("stage"); stage && !stage->is_none())
          options.stage = stage->as_str();
        if (const Value* light = args.kwarg("lightweight"); light && !light->is_none())
          options.lightweight = light->truthy();
        return Value(QueryDag::from_local_features(lf, options));
      });
}

// The EXPLAIN summary shows a recorded graph as its EXPLAIN document.
void install_query_graph_debug_view() {
  shared::install_debug_views([](shared::DebugViews& v) {
    v.query_graph_json = [](const value::Value& output) -> std::optional<value::Value> {
      // The hook can be handed outputs that are not graphs. For these it gives no document, which
      // is not an error. For a graph, explain_json still throws if the reports have not been
      // installed.
      auto dag = output.is_object() ? output.object_as<QueryDag>() : nullptr;
      if (!dag)
        return std::nullopt;
      return dag->explain_json();
    };
  });
}

namespace {
// Initialising this constant runs the installation while the program's static objects are set up,
// with no call needed from elsewhere. The comma operator drops the void result and leaves true.
const bool kGraphViewInstalled = (install_query_graph_debug_view(), true);
} // namespace

} // namespace tarnvale::translator
