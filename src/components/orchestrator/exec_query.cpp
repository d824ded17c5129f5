#include "components/orchestrator/exec_query.h"

#include "components/orchestrator/metaprogramming.h"
#include "components/orchestrator/orchestrator.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <typeindex>
#include <unordered_set>
#include <utility>

#include "components/actions/describe.h"
#include "components/actions/feature_ddl.h"
#include "components/actions/format_features.h"
#include "components/actions/prepare_prepared_statement.h"
#include "components/actions/query_tool_fields.h"
#include "components/actions/select_features.h"
#include "components/actions/show_create_features.h"
#include "components/actions/show_entities.h"
#include "components/actions/use_global_properties.h"
#include "components/actions/utils.h"
#include "components/parser/parser_native.h"
#include "components/parser/strict_syntax.h"
#include "components/parser/utils.h"
#include "components/registry/features.h"
#include "components/translator/antlr.h"
#include "components/translator/base_operations.h"
#include "components/translator/closure.h"
#include "components/translator/core.h"
#include "components/translator/cte_layout.h"
#include "components/translator/dependencies.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/eval_strategy.h"
#include "components/translator/feature_captions.h"
#include "components/translator/fetch.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/functions/sql/udf_sqlg.h"
#include "components/translator/inference.h"
#include "components/translator/inference_rules.h"
#include "components/translator/namespaces.h"
#include "components/translator/query_dag.h"
#include "components/translator/query_intermediates.h"
#include "components/translator/query_sql/extend.h"
#include "components/translator/query_sql/recurse.h"
#include "components/translator/query_sql/related.h"
#include "components/translator/query_sql/stage_builders.h"
#include "components/translator/query_sql/transform_c.h"
#include "components/translator/query_sql/transform_u.h"
#include "components/translator/query_validations.h"
#include "components/translator/rewrites/rewrite_bind_keyset.h"
#include "components/translator/rewrites/rewrite_eval_const.h"
#include "components/translator/rewrites/rewrite_external_table.h"
#include "components/translator/rewrites/rewrite_features_tables.h"
#include "components/translator/rewrites/rewrite_function_external.h"
#include "components/translator/rewrites/rewrite_misc.h"
#include "components/translator/rewrites/rewrite_variants.h"
#include "components/translator/sqlg/create.h"
#include "components/translator/static_analyses.h"
#include "components/translator/static_analyses/_codes.h"
#include "components/translator/static_analyses/related_join_condition.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/orchestrator_closure_init.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/format_settings.h"
#include "shared/logging.h"
#include "shared/tracing.h"
#include "shared/utils.h"
#include "shared/warning_acknowledgements.h"
#include "value/json.h"
#include "value/unicode.h"

namespace tarnvale::orchestrator {

using datamodel::LocalFeatures;
using datamodel::LocalFeaturesPtr;
using shared::ApplicationException;
using shared::DebugLevel;
using shared::DebugStage;
using shared::QuelmActionType;
using shared::UserException;
using translator::QueryDag;
using value::Value;
using Names = std::vector<std::string>;

// _ENFORCE_BIND_SQL_DEPRECATION_REFERENCES is defined with the module body (orchestrator.cpp).

namespace {

// The graph shows the catalogue before its VARIANT features are expanded. An expanded variant is
// the tree it becomes, typed again (with everything that reads it) as the fetch types it: the
// graph takes those types, so that what it reports is what the rows hold. The expansion runs on
// a copy; one that fails leaves the types as they are, and the fetch reports its error.
void retype_expanded_variants(translator::QueryDag& dag, const LocalFeatures& catalogue) {
  if (!catalogue.holds_function_of(datamodel::functions_among({"VARIANT"})))
    return;
  const LocalFeaturesPtr expanded = catalogue.clone();
  // The copy's passes are not the request's: their traces stay out of its debug records.
  const auto quiet = shared::scoped_set(shared::cv_debug_mode, false);
  const auto quiet_enclosing = shared::scoped_set(shared::cv_debug_mode_enclosing, false);
  try {
    expanded->rewrite_variants();
    translator::compute_local_features_with_inferred_attributes(expanded->final_nodes, *expanded,
                                                                /*follow_feature_literals=*/true);
  } catch (const shared::UserException&) {
    return;
  }
  dag.retype_from(*expanded);
}

const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l = shared::get_logger("tarnvale.components.orchestrator");
  return l;
}

void record(const std::string& key, const Value& value, DebugStage stage, DebugLevel level,
            bool for_client_response = false, std::optional<std::string> description = {},
            shared::AddOutputMode mode = shared::AddOutputMode::CREATE) {
  shared::add_output_data(key, value,
                          {.stage = stage,
                           .level = level,
                           .description = std::move(description),
                           .mode = mode,
                           .for_client_response = for_client_response});
}

Value names_value(const Names& names) {
  Value::List out;
  out.reserve(names.size());
  for (const auto& n : names)
    out.push_back(Value(n));
  return Value::list(std::move(out));
}

Names sorted_names(const std::set<std::string>& s) {
  return Names(s.begin(), s.end());
}

// The functions of FOR-clause bindings.
const std::unordered_set<std::string_view> kBinderFunctions = {
    "BIND_VALUE", "BIND_VALUES", "BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};

// The names as a set to look names up in (the names must outlive it).
std::unordered_set<std::string_view> lookup_set(const Names& names) {
  return {names.begin(), names.end()};
}

// Whether the debug records are kept: what only they show need not be built otherwise.
bool keeps_debug_records() {
  return shared::should_collect(shared::cv_debug_mode.get(), false);
}

// The graph's explain form for the debug records; the plain field form where a caller has taken
// the reports out (the EXPLAIN answer itself needs them and says so).
Value dag_record(const QueryDag& dag) {
  return translator::query_dag_reports_installed() ? dag.explain_json() : dag.to_dict();
}

bool defines_features(QuelmActionType kind) {
  return kind == QuelmActionType::CREATE_FEATURES || kind == QuelmActionType::CREATE_FEATURE;
}

// Lets go of the parse records of the statements' feature definitions, which only the feature
// details read: in a wide request they are among the largest things still held while the SQL is
// built. Each statement gets a mapping of its own without them, so that a caller that kept the
// statements keeps its records.
void release_definition_records(parser::AntlrActions& actions) {
  const Value records_key("features");
  for (auto& action : actions.actions) {
    if (!defines_features(action.get_action_type()) || !action.data.as_dict().find(records_key))
      continue;
    Value rest = action.data.copy();
    rest.as_dict().erase(records_key);
    action.data = std::move(rest);
  }
}

// The catalogue names the definitions of each statement of a script build, by statement number,
// from one walk of the script.
std::map<std::int64_t, std::set<std::string>>
names_defined_by_statement(const parser::AntlrActions& script, const Value& ids_to_feature_names,
                           const LocalFeatures& catalogue) {
  std::map<std::int64_t, std::vector<parser::AntlrAction>> by_number;
  for (const auto& action : script)
    if (defines_features(action.get_action_type()))
      by_number[actions::statement_number(action)].push_back(action);
  std::map<std::int64_t, std::set<std::string>> out;
  for (auto& [number, definitions] : by_number)
    out[number] = actions::statement_feature_names(
        parser::AntlrActions(std::move(definitions), script.debug_logs, script.comment_attachments),
        number, ids_to_feature_names, catalogue);
  return out;
}

// Whether a statement that reads `reads` needs the definitions of the statement that builds
// `defined`: one of them is read, or it builds none the catalogue names (kept, as nothing tells
// it apart).
bool lends_to(const std::set<std::string>& defined, const std::set<std::string>& reads) {
  return defined.empty() || std::any_of(defined.begin(), defined.end(),
                                        [&](const std::string& n) { return reads.contains(n); });
}

// One SELECT statement of a script with the USE namespaces of the statements before it and those
// of their definitions that `lends` keeps (those the statement reads: copying every earlier
// definition for every statement made a script of n statements cost n squared). The records are
// copies: what compiling this statement writes into them stays its own.
// `kinds` holds the type and statement number of each action of the script, read once for all
// its statements.
parser::AntlrActions
statement_actions(const parser::AntlrActions& script,
                  const std::vector<std::pair<QuelmActionType, std::int64_t>>& kinds,
                  std::int64_t number, const std::function<bool(std::int64_t)>& lends) {
  std::vector<parser::AntlrAction> out;
  std::size_t index = 0;
  for (const auto& action : script) {
    const auto [kind, n] = kinds[index++];
    const bool earlier = n < number && ((defines_features(kind) && lends(n)) ||
                                        kind == QuelmActionType::USE_GLOBAL_PROPERTIES);
    const bool own =
        n == number && (defines_features(kind) || kind == QuelmActionType::SELECT_FEATURES);
    if (!earlier && !own)
      continue;
    out.emplace_back(action.data.deepcopy());
    // An earlier statement lends its definitions, not its registry change, which the script's
    // own run of its registry statements makes once: in this statement's request the definitions
    // are temporary ones, so that this request neither stores them again nor is taken for a
    // script of registry changes outside a transaction.
    if (earlier && defines_features(kind)) {
      Value& data = out.back().data;
      Value properties = data.as_dict().get(Value("properties"));
      if (!properties.is_dict())
        properties = Value::dict();
      properties.setitem("mode_temporary", "TEMPORARY");
      data.setitem("properties", properties);
      data.setitem("action_type", shared::to_value(QuelmActionType::CREATE_FEATURES));
    }
  }
  return parser::AntlrActions(std::move(out), script.debug_logs, script.comment_attachments);
}

// The statements of a script that no SELECT statement owns (registry changes, SHOW, DESCRIBE),
// with the transaction around them; none when there are no such statements.
std::optional<parser::AntlrActions>
statements_besides_selections(const parser::AntlrActions& script) {
  std::vector<parser::AntlrAction> out;
  bool any = false;
  for (const auto& action : script) {
    const QuelmActionType kind = action.get_action_type();
    if (kind == QuelmActionType::SELECT_FEATURES || action.is_temporary_create())
      continue;
    if (kind != QuelmActionType::START_TRANSACTION && kind != QuelmActionType::COMMIT_TRANSACTION &&
        kind != QuelmActionType::USE_GLOBAL_PROPERTIES)
      any = true;
    out.push_back(action);
  }
  if (!any)
    return std::nullopt;
  return parser::AntlrActions(std::move(out), script.debug_logs, script.comment_attachments);
}

// The names statement `number` of a script selects or filters on besides what it defines: a bare
// `SELECT b` defines nothing, yet it uses the b of an earlier statement.
std::set<std::string> statement_selected_names(const parser::AntlrActions& script,
                                               std::int64_t number,
                                               const Value& ids_to_feature_names,
                                               const LocalFeatures& catalogue) {
  std::vector<parser::AntlrAction> selections;
  for (const auto& action : script)
    if (actions::statement_number(action) == number &&
        action.get_action_type() == QuelmActionType::SELECT_FEATURES)
      selections.push_back(action);
  const parser::AntlrActions selection(std::move(selections), script.debug_logs,
                                       script.comment_attachments);
  std::set<std::string> out;
  for (Names names = actions::select_list_feature_names(selection, ids_to_feature_names);
       auto& name : names)
    if (catalogue.contains(name))
      out.insert(std::move(name));
  for (Names names =
           actions::select_clause_dependency_feature_names(selection, ids_to_feature_names);
       auto& name : names)
    if (catalogue.contains(name))
      out.insert(std::move(name));
  return out;
}

// What statement `number` of a script needs of the catalogue: its own definitions and the names
// it selects, with everything they are computed from.
Names statement_seeds(const parser::AntlrActions& script, std::int64_t number,
                      const Value& ids_to_feature_names, const LocalFeatures& catalogue,
                      const std::set<std::string>& own) {
  std::set<std::string> seeds = own;
  seeds.merge(statement_selected_names(script, number, ids_to_feature_names, catalogue));
  return Names(seeds.begin(), seeds.end());
}

// A statement of a script keeps, of what the statements before it defined, only what its seeds
// use: the FOR bindings, WHERE and ORDER BY items and unused definitions of the others are theirs.
void keep_what_the_statement_uses(LocalFeatures& catalogue, const Names& seeds) {
  translator::QueryDagBuildOptions o;
  o.stage = "parsed";
  o.lightweight = true;
  const auto dag = QueryDag::from_local_features(catalogue, o);
  const actions::UpstreamReach used(*dag, seeds, translator::EdgeSelector::all(), true);
  for (const auto& name : catalogue.keys())
    if (!used.contains(name))
      catalogue.pop(name);
}

// The implementation of each catalogue operation as the road's stages installed it (empty until
// then). A replacement (a test's stand-in) may change the features of a catalogue in place.
std::vector<std::pair<std::string_view, std::type_index>>& installed_operation_types() {
  static std::vector<std::pair<std::string_view, std::type_index>> types;
  return types;
}

} // namespace

void install_road_stages() {
  static std::once_flag once;
  std::call_once(once, [] {
    translator::install_closure_operations();
    translator::install_query_dag_operations();
    translator::install_feature_details_operations();
    translator::install_intermediary_analysis();
    translator::install_layering_operations();
    translator::install_inference_operations();
    translator::install_inference_rules();
    translator::install_eval_strategy_predicates();
    translator::install_closed_expression_evaluation();
    translator::install_extend_inference_hooks();
    translator::install_related_inference_hooks();
    translator::install_misc_rewrites();
    translator::install_external_table_rewrites();
    translator::install_bind_keyset_rewrite();
    translator::install_function_external_rewrite();
    translator::install_rewrite_features_tables();
    translator::install_base_catalogue_operations();
    translator::static_analyses::install_base_checks();
    translator::install_fetch_rewrite_operations();
    translator::functions::sql::udf_sqlg::install_udf_builders();
    translator::install_cte_layout();
    translator::install_sql_stage_builders();
    translator::install_recurse_stage();
    translator::install_transform_u_stage();
    translator::install_transform_c_stage();
    translator::install_transform_nested_entry([](const translator::TransformNestedRequest& r) {
      QueryRequest request{.query = r.query,
                           .language = r.language,
                           .emitter = r.emitter,
                           .debug = r.debug,
                           .options = r.options,
                           .reference = r.reference,
                           .transform_funcs = r.transform_funcs};
      return get_details_from_response(safe_query_tv_helper(request));
    });
    translator::sqlg::install_sqlg_create();
    translator::format::install_formula_renderer();
    for (const auto& [name, stage] : datamodel::local_features_operations())
      installed_operation_types().emplace_back(
          name, std::type_index(datamodel::get_local_features_operation(name).target_type()));
  });
}

namespace {

// The internal rewrites of the graph's copy act on features of these functions only: a
// catalogue holding none leaves them nothing to change.
bool graph_rewrites_act_on(const LocalFeatures& catalogue) {
  static const std::set<std::string, std::less<>> kRewritten = {
      "BIND_VALUE",   "BIND_VALUES",  "BIND_KEYSET",   "BIND_SQL_OR",
      "BIND_COLUMNS", "EXTERNAL_SQL", "EXTERNAL_VIEW", "EXTERNAL_COLUMNS"};
  for (const auto& [name, feature] : catalogue.iter_full_closure())
    if (feature && feature->function && kRewritten.contains(*feature->function))
      return true;
  return false;
}

// Whether every catalogue operation is the one the road's stages installed.
bool operations_as_installed() {
  const auto& installed = installed_operation_types();
  for (const auto& [name, type] : installed)
    if (std::type_index(datamodel::get_local_features_operation(name).target_type()) != type)
      return false;
  return !installed.empty();
}

// Whether the request's base may hold the parsed catalogue's features themselves, not copies of
// them. The base's own steps change a feature in place only through the rewrites of the features
// of these functions; the rest of them set the base's own fields (its target, closure, final
// nodes, dependencies) and add the unnamed features the held ones carry. After the base, the
// parsed catalogue is read by the selection's checks of its FOR bindings and by the persistence
// of definitions: of one SELECT statement, with no other statement that reads it (DESCRIBE,
// SHOW, changes of the registry), and with no persisted definition. The catalogue operations and
// the selection's stages must be the built-in ones (the grain checks read the base and never
// change it; the base checks only read the catalogue they are given).
bool base_may_share_parsed_features(const parser::AntlrActions& actions,
                                    const LocalFeatures& parsed) {
  static const std::set<std::string, std::less<>> kRewrittenInPlace = {
      "TRANSFORM", "EVAL_CONST", "ELEMENT_AT_KEY", "ELEMENTS_AT_KEY", "RELATED", "RELATED_EXTEND"};
  std::size_t selections = 0;
  for (const auto& action : actions) {
    switch (action.get_action_type()) {
    case QuelmActionType::SELECT_FEATURES:
      ++selections;
      break;
    case QuelmActionType::CREATE_FEATURE:
    case QuelmActionType::CREATE_FEATURES:
    case QuelmActionType::USE_GLOBAL_PROPERTIES:
    case QuelmActionType::START_TRANSACTION:
    case QuelmActionType::COMMIT_TRANSACTION:
      break;
    default:
      return false;
    }
  }
  if (selections != 1 || parsed.is_frozen())
    return false;
  for (const auto& [name, feature] : parsed.iter_full_closure()) {
    if (!feature)
      continue;
    if (feature->function && kRewrittenInPlace.contains(*feature->function))
      return false;
    if (feature->properties.is_dict())
      if (const Value* mode = feature->properties.as_dict().find("mode_temporary");
          mode && *mode == Value("PERSISTENT"))
        return false;
  }
  return operations_as_installed() && actions::compile_stages_are_built_in();
}

// One environment per call: the upstream functions read its fields when they run.
struct ExecutorEnvironment {
  LocalFeaturesPtr local_features_base;
  translator::AdditionalDependencies additional_deps;
};

std::string reference_text(const std::optional<std::string>& reference) {
  return reference.value_or("");
}

// The incremental queries of EXPLAIN, from a parsed-stage graph over the request's parsed
// catalogue with the SELECT list as its outputs. The graph's layering infers types, which needs
// the request's target: the parsed catalogue is given it here, once every action has run.
std::vector<Value>
incremental_query_maps(const translator::GetFeatureDetailsFromAntlrActionsOutput& details,
                       const Names& select_outputs, bool has_for_cross,
                       shared::LanguageEnum language, shared::SqlEmitter emitter) {
  if (!details.local_features)
    return {};
  if (!details.local_features->get_language())
    details.local_features->set_compilation_target(language, emitter);
  std::optional<Names> finals;
  if (!select_outputs.empty())
    finals = select_outputs;
  translator::QueryDagBuildOptions o;
  o.final_nodes = finals;
  o.stage = "parsed";
  const auto graph = parsed_graph_over_stored_features(*details.local_features, o);
  std::vector<Value> out;
  for (const auto& q :
       graph->incremental_queries(details.local_features.get(), finals, has_for_cross))
    out.push_back(translator::incremental_query_to_dict(q));
  return out;
}

} // namespace

std::shared_ptr<QueryDag>
parsed_graph_over_stored_features(LocalFeatures& catalogue,
                                  translator::QueryDagBuildOptions options) {
  std::set<std::string> parsed;
  for (const auto& [name, feature] : catalogue.features)
    parsed.insert(name);
  options.parsed_feature_names = std::move(parsed);
  // One preload brings every stored feature the roots read, down to the inputs (the layering
  // loads one level of them a build). A request that reads no stored feature has none to load.
  const std::vector<std::string> roots =
      options.final_nodes ? *options.final_nodes : catalogue.final_nodes;
  std::vector<std::string> reached = translator::get_upstream_dependencies(
      roots, catalogue, nullptr, /*follow_feature_literals=*/false);
  reached.insert(reached.end(), roots.begin(), roots.end());
  if (std::ranges::any_of(reached, [&](const std::string& name) {
        return !catalogue.contains(name) && registry::is_feature(name, catalogue);
      }))
    try {
      translator::_preload_registry_dependencies_for_fetch(catalogue, roots);
    } catch (const shared::UserException&) {
      // A name the registry cannot give stays a name the graph does not hold: the compilation
      // reports it, and the graph shows what there is.
    }
  return QueryDag::from_local_features(catalogue, options);
}

// A namespace star written with an alias (`_x.*`, the alias declared by USE or FROM) stands for
// the aliased namespace: its text is rewritten to name the namespace, in the SELECT statement and
// in the parse record of the star, as if the namespace itself were written. An alias that is not
// declared is refused as an aliased feature name is.
void resolve_star_aliases(const parser::AntlrActions& antlr_actions, Value& antlr_features) {
  if (!antlr_features.is_list())
    return;
  static constexpr std::string_view kOpen = "*(IN ";
  const auto resolved = [](const std::string& star, const translator::AliasMapping& aliases) {
    if (!star.starts_with(kOpen) || !star.ends_with(")"))
      return star;
    std::string out(kOpen);
    std::string_view rest = std::string_view(star).substr(kOpen.size());
    rest.remove_suffix(1);
    for (bool first = true; !rest.empty(); first = false) {
      const std::size_t comma = rest.find(", ");
      const std::string_view ns = rest.substr(0, comma);
      out += first ? "" : ", ";
      if (ns.starts_with("_") && ns.find('.') == std::string_view::npos) {
        // The alias of a name `_x.*` is the namespace the feature names would be in.
        const std::string qualified =
            translator::NamespaceResolver::_resolve_alias(std::string(ns) + ".*", aliases);
        out += qualified.substr(0, qualified.size() - 2);
      } else {
        out += ns;
      }
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    return out + ")";
  };
  for (const auto& statement : antlr_actions.where_type(QuelmActionType::SELECT_FEATURES)) {
    const Value features = statement.get("features");
    if (!features.is_list() ||
        std::none_of(features.items().begin(), features.items().end(),
                     [](const Value& f) { return f.is_str() && f.as_str().starts_with("*(IN _"); }))
      continue;
    const Value number = statement.get("query_num");
    Value records = Value::list();
    for (const Value& record : antlr_features.items())
      if (record.is_dict() && record.as_dict().get(Value("query_num")).equals(number))
        records.items().push_back(record);
    translator::AliasMapping aliases =
        translator::namespace_context_from_antlr_features(records).get_alias_mapping();
    // The statement's own FROM tables with their aliases, which a statement that reads no
    // feature by name records nowhere else.
    const Value properties = statement.get("properties");
    const Value from =
        properties.is_dict() ? properties.as_dict().get(Value("query_properties_qs")) : Value();
    if (from.is_dict()) {
      const Value tables = from.as_dict().get(Value("tables"));
      const Value names = from.as_dict().get(Value("aliases"));
      if (tables.is_list() && names.is_list())
        for (std::size_t i = 0; i < tables.items().size() && i < names.items().size(); ++i)
          if (tables.items()[i].is_str() && names.items()[i].is_str())
            aliases.set(value::str_upper(names.items()[i].as_str()),
                        value::str_upper(tables.items()[i].as_str()));
    }
    // Where each star is written stays known under its new text.
    const Value stars = from.is_dict() ? from.as_dict().get(Value("star_items")) : Value();
    Value rewritten = Value::list();
    for (const Value& f : features.items()) {
      if (!f.is_str()) {
        rewritten.items().push_back(f);
        continue;
      }
      const std::string star = resolved(f.as_str(), aliases);
      if (stars.is_dict() && star != f.as_str())
        if (const Value* item = stars.as_dict().find(f))
          stars.setitem(star, *item);
      rewritten.items().push_back(Value(star));
    }
    statement.setitem("features", rewritten);
    for (Value& record : records.items())
      if (actions::is_select_star_antlr_value(record))
        record.setitem("value", Value(resolved(record.getitem(Value("value")).as_str(), aliases)));
  }
}

parser::ParserOpts parser_opts_for(const std::optional<std::string>& reference, bool debug_mode,
                                   std::string_view text) {
  parser::ParserOpts opts;
  opts.debug = debug_mode;
  opts.user_wrote_bind_sql =
      _ENFORCE_BIND_SQL_DEPRECATION_REFERENCES.contains(reference_text(reference)) &&
      parser::query_contains_user_bind_sql(text);
  return opts;
}

namespace {
std::vector<std::pair<std::string, std::vector<datamodel::Location>>>
name_places(const parser::AntlrActions& actions);
std::set<std::string, std::less<>> defined_names(const parser::AntlrActions& actions);

// Where the first statement of a request begins, past blanks and comments: where the START
// TRANSACTION an unwrapped script lacks belongs. Lines count from 1 and columns, in characters,
// from 0, as the parser's places do.
datamodel::Location first_statement_place(std::string_view text) {
  std::int64_t line = 1, column = 0;
  std::size_t at = 0;
  const auto step = [&](std::size_t to) {
    for (; at < to && at < text.size(); ++at) {
      if (text[at] == '\n') {
        ++line;
        column = 0;
      } else if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
        ++column;
      }
    }
  };
  const auto past = [&](std::string_view rest, std::string_view end) {
    const std::size_t found = rest.find(end);
    return found == std::string_view::npos ? text.size() : at + found + end.size();
  };
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    if (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' || rest.front() == '\n')
      step(at + 1);
    else if (rest.starts_with("--"))
      step(past(rest, "\n"));
    else if (rest.starts_with("/*"))
      step(past(rest, "*/"));
    else
      break;
  }
  return datamodel::Location{line, column};
}
bool place_before(const datamodel::Location& a, const datamodel::Location& b);
} // namespace

void exec_query(parser::AntlrActions& antlr_actions, shared::LanguageEnum language,
                shared::SqlEmitter emitter, const std::string& query,
                const ExecQueryOptions& args) {
  shared::ScopedSpan exec_span("exec_query");
  install_road_stages();
  // 1. The environment of this call.
  auto env = std::make_shared<ExecutorEnvironment>();
  // 2. Statement checks.
  if (antlr_actions.size() == 0)
    throw UserException("NO-ACTION-FOUND", "The parser produced no executable actions for this "
                                           "input. Check that the text is valid Quelm.");
  // 3. Defaults.
  std::optional<std::vector<std::string>> options =
      args.options && !args.options->empty() ? args.options : std::vector<std::string>{};
  const Value transform_funcs =
      args.transform_funcs.is_none() ? Value::dict() : args.transform_funcs;
  const bool debug_mode = args.debug_mode;
  const auto& reference = args.reference;
  // 4. Statement kinds.
  const bool is_explain_only = antlr_actions.is_explain_only();
  const bool is_explain_parsing_only = antlr_actions.is_explain_parsing_only();
  const bool is_format_only = antlr_actions.is_format_only();
  // 5.
  if (is_explain_only) {
    record("request_kind", Value("explain"), DebugStage::INPUT, DebugLevel::INFO, false,
           "EXPLAIN query");
    record("antlr_actions", antlr_actions.to_dict_list(), DebugStage::PARSING, DebugLevel::DEBUG);
  }
  // An option the explanation does not read is refused before anything is compiled for it; a
  // FORMAT of the request only writes it again.
  if (is_explain_only && !is_format_only)
    actions::check_answer_options(antlr_actions, QuelmActionType::EXPLAIN,
                                  actions::EXPLAIN_AND_DESCRIBE_OPTIONS, "EXPLAIN");
  // 6.
  if (antlr_actions.is_multistatement() && !antlr_actions.has_transaction_boundaries())
    throw UserException("MULTISTATEMENT-QUERY-NOT-WRAPPED",
                        "Multi-statement scripts must start with START TRANSACTION, end with "
                        "COMMIT, and every statement must be terminated with a semicolon.",
                        shared::make_locations(std::vector{first_statement_place(query)}));
  // 7, 8, 9.
  const bool is_prepared_statement = antlr_actions.is_prepared_statement();
  Value used_global_properties = actions::use_global_properties(antlr_actions);
  if (!is_format_only)
    actions::check_use_aliases(antlr_actions);
  used_global_properties.as_dict().set(Value("query"), Value(query));
  if (is_explain_only)
    record("used_global_properties", used_global_properties, DebugStage::PARSING,
           DebugLevel::DEBUG);
  // 10, 11, 12.
  translator::GetFeatureDetailsFromAntlrActionsOutput details;
  {
    shared::ScopedSpan span("get_feature_details_from_antlr");
    details = translator::get_feature_details_from_antlr_actions(
        antlr_actions, used_global_properties, is_format_only);
  }
  if (is_explain_only)
    record("feature_details",
           Value::dict({{Value("antlr_features"), details.antlr_features},
                        {Value("ids_to_feature_names"), details.ids_to_feature_names},
                        {Value("ids_to_exprs"), details.ids_to_exprs},
                        {Value("local_features"), Value(details.local_features)}}),
           DebugStage::PARSING, DebugLevel::DEBUG, true);
  // A dotted name that neither the request nor the registry holds reads as the request's feature
  // of its last part (q.b, with b defined here): the definitions that read it name that feature,
  // so that every stage finds what they read. A CONST written bare inside CREATE FEATURES IN (or
  // under USE) is given the namespace as any name is: it reads as that CONST again, which the
  // lookups of every statement then refuse as a constant used as a feature.
  if (!is_format_only && args.const_values.is_dict() && args.const_values.truthy())
    details.local_features->set_const_values(args.const_values);
  if (!is_format_only) {
    std::map<datamodel::FeatureName, datamodel::FeatureName> suffixed;
    LocalFeatures& lf = *details.local_features;
    std::set<std::string> written_bare;
    if (details.antlr_features.is_list())
      for (const Value& record : details.antlr_features.items())
        if (const Value* used =
                record.is_dict() ? record.as_dict().find(Value("feature_used")) : nullptr;
            used && used->is_str() && used->as_str().find('.') == std::string::npos)
          written_bare.insert(datamodel::standardize_identifier(used->as_str()));
    for (const auto& [name, feature] : lf.iter_all())
      if (feature)
        for (const auto& [param, expr] : feature->params)
          for (const auto& read : datamodel::expr_to_feature_names(expr)) {
            const std::size_t dot = read.rfind('.');
            if (dot == std::string::npos || suffixed.contains(read) || lf.contains(read) ||
                !shared::is_valid_name(read))
              continue;
            const std::string suffix = read.substr(dot + 1);
            const bool bare_const =
                written_bare.contains(datamodel::standardize_identifier(suffix)) &&
                registry::_const_display_name(suffix, lf);
            if (suffix == name || (!lf.contains(suffix) && !bare_const) ||
                translator::is_unnamed_feature_name(suffix) ||
                registry::get_feature_from_registry(read))
              continue;
            suffixed.emplace(read, suffix);
          }
    if (!suffixed.empty())
      for (const auto& [name, feature] : lf.iter_all()) {
        if (!feature)
          continue;
        for (auto& [param, expr] : feature->params)
          expr = actions::_rename_feature_references(expr, suffixed);
        if (feature->dependencies) {
          datamodel::OrderedMap<std::int64_t> renamed;
          for (const auto& [dep, depth] : *feature->dependencies) {
            const auto to = suffixed.find(dep);
            renamed.set(to == suffixed.end() ? dep : to->second, depth);
          }
          feature->dependencies = std::move(renamed);
        }
      }
  }
  // Quotes let a reserved word be a name; they do not make any text one. FORMAT still writes such a
  // name back; compiling it is refused at its definition.
  // A name that is only read is refused alike, where it is read, before any stage looks it up.
  if (!is_format_only) {
    const auto refuse = [](const std::string& name, std::vector<datamodel::Location> at) {
      throw actions::invalid_feature_name_error(name, std::move(at));
    };
    const auto invalid = [](const std::string& name) {
      return !translator::is_unnamed_feature_name(name) && !name.starts_with("_") &&
             !shared::is_valid_name(name);
    };
    for (const auto& [name, feature] : details.local_features->iter_all())
      if (!translator::is_unnamed_feature_name(name) && !shared::is_valid_name(name))
        refuse(name, datamodel::feature_name_to_location(name, *details.local_features));
    // A definition that is the name alone (`y := "tv"."a/b"`) has no place of its own for it:
    // the refusal stands where the definition writes the name, the first such place from it on.
    const auto read_at = [&](const std::string& read) {
      std::vector<datamodel::Location> at =
          registry::_location_for_missing_reference(read, *details.local_features);
      if (at.empty() || shared::cv_request_nesting.get() > 1)
        return at;
      const auto places = name_places(antlr_actions);
      const std::vector<datamodel::Location>* nearest = nullptr;
      for (const auto& [written, place] : places)
        if (written == read && !place_before(place.front(), at.front()) &&
            (!nearest || place_before(place.front(), nearest->front())))
          nearest = &place;
      return nearest ? *nearest : at;
    };
    for (const auto& [name, feature] : details.local_features->iter_all())
      if (feature)
        for (const auto& [param, expr] : feature->params)
          for (const auto& read : datamodel::expr_to_feature_names(expr))
            if (invalid(read) && !details.local_features->contains(read))
              refuse(read, read_at(read));
  }
  // Each SELECT statement of a script is compiled on its own, with its own selection, closure and
  // clauses; the statements before it lend it only the definitions it uses.
  std::optional<std::set<std::string>> own_names;
  if (args.statement_scope) {
    own_names =
        actions::statement_feature_names(antlr_actions, *args.statement_scope,
                                         details.ids_to_feature_names, *details.local_features);
    keep_what_the_statement_uses(*details.local_features,
                                 statement_seeds(antlr_actions, *args.statement_scope,
                                                 details.ids_to_feature_names,
                                                 *details.local_features, *own_names));
  }
  // A SELECT statement of a script reads the registry as the statements before it leave it, so
  // one written beside registry changes is compiled on its own too: a later creation lends it no
  // definition, an earlier drop leaves it without the feature.
  const bool changes_registry = std::any_of(
      antlr_actions.begin(), antlr_actions.end(), [](const parser::AntlrAction& action) {
        const QuelmActionType kind = action.get_action_type();
        return kind == QuelmActionType::DROP_FEATURES || kind == QuelmActionType::ALTER_FEATURES ||
               kind == QuelmActionType::ALTER_FEATURE ||
               (defines_features(kind) && !action.is_temporary_create());
      });
  const std::size_t select_statements = actions::select_statement_numbers(antlr_actions).size();
  const bool per_statement =
      !args.statement_scope && !is_explain_only && !is_explain_parsing_only && !is_format_only &&
      !is_prepared_statement &&
      (select_statements > 1 || (select_statements == 1 && changes_registry));
  const auto is_own = [&](const std::string& name) {
    return !own_names || own_names->contains(name);
  };
  record("local_features_parsing", Value(details.local_features), DebugStage::PARSING,
         DebugLevel::DEBUG, is_explain_only);
  // 13. The parsed graph.
  const bool include_formulas = is_explain_only || is_explain_parsing_only || debug_mode;
  std::shared_ptr<QueryDag> query_dag_parsed;
  {
    shared::ScopedSpan span("query_dag_parsed");
    translator::QueryDagBuildOptions o;
    o.stage = "parsed";
    o.lightweight = true;
    o.include_formulas = include_formulas;
    query_dag_parsed = QueryDag::from_local_features(*details.local_features, o);
    if (keeps_debug_records())
      record("query_dag_parsed", dag_record(*query_dag_parsed), DebugStage::QUERY_DAG,
             DebugLevel::DEBUG);
    shared::set_query_dag_parsed(translator::query_dag_view(query_dag_parsed));
  }
  // 14. The catalogue hook (a script's statements each call it with their own catalogue).
  if (const Value* hook = transform_funcs.as_dict().find("local_features_parsing");
      hook && !per_statement) {
    Value replaced = hook->call({{Value(details.local_features)}, {}});
    auto catalogue = replaced.object_as<LocalFeatures>();
    if (!catalogue)
      throw value::TypeError("the local_features_parsing hook must return LocalFeatures");
    details.local_features = catalogue;
    record("local_features_parsing_after_transform", Value(catalogue), DebugStage::PARSING,
           DebugLevel::DEBUG);
  }
  // 15. FORMAT statement.
  if (is_format_only) {
    shared::ScopedSpan span("format_features_action");
    actions::format_features(antlr_actions, language, details, query, options, debug_mode,
                             reference, args.features_non_affected, transform_funcs);
    return;
  }
  // 16. Format before execution.
  {
    const shared::FormatBeforeExecSettings settings = shared::current_format_before_exec();
    // The scan of the text for instructions comes last: most requests run with the setting off.
    if (settings.enabled && reference == std::optional<std::string>("default") &&
        !args.statement_scope && !is_explain_only && !is_explain_parsing_only &&
        !(args.original_query && query_has_metaprogramming(*args.original_query))) {
      auto for_format = translator::get_feature_details_from_antlr_actions(
          antlr_actions, used_global_properties, true);
      actions::FormattedQueryOptions fo;
      fo.width = settings.width;
      fo.escaped = settings.escaped;
      fo.options = options;
      fo.fix_strict = settings.fix;
      std::optional<std::string> formatted =
          actions::get_formatted_query(antlr_actions, for_format, fo);
      if (formatted) {
        record("format_before_exec_original", Value(query), DebugStage::INPUT, DebugLevel::TRACE);
        record("format_before_exec_formatted", Value(*formatted), DebugStage::INPUT,
               DebugLevel::TRACE);
        if (settings.logging)
          _log_format_compare(query, *formatted);
        logger().info("format-before-exec: re-running with formatted query",
                      {{"original", Value(query)}, {"formatted", Value(*formatted)}});
        // The inner run of this request runs unformatted; other requests keep their settings.
        shared::FormatBeforeExecSettings inner = settings;
        inner.enabled = false;
        shared::ScopedValue<std::optional<shared::FormatBeforeExecSettings>> suppressed(
            shared::cv_format_before_exec, inner);
        suppressed.enter();
        parser::init_strict_syntax_collector();
        auto reparsed =
            parser::parse_actions(*formatted, parser_opts_for(reference, debug_mode, *formatted));
        if (reparsed.is_failure())
          throw reparsed.failure_error();
        parser::AntlrActions reparsed_actions = reparsed.unwrap();
        ExecQueryOptions inner_args = args;
        inner_args.options = options;
        inner_args.original_query = std::nullopt;
        exec_query(reparsed_actions, language, emitter, *formatted, inner_args);
        suppressed.exit();
        return;
      }
    }
  }
  if (per_statement) {
    const auto numbers = actions::select_statement_numbers(antlr_actions);
    // Walked from the last statement back, so that each statement learns what the ones after it
    // use in one pass over the script.
    std::vector<std::set<std::string>> used_later(numbers.size());
    std::vector<std::set<std::string>> reads(numbers.size());
    const auto defined = names_defined_by_statement(antlr_actions, details.ids_to_feature_names,
                                                    *details.local_features);
    std::set<std::string> used;
    for (std::size_t i = numbers.size(); i-- > 0;) {
      used_later[i] = used;
      const auto own = defined.find(numbers[i]);
      const Names seeds = statement_seeds(
          antlr_actions, numbers[i], details.ids_to_feature_names, *details.local_features,
          own == defined.end() ? std::set<std::string>() : own->second);
      const actions::UpstreamReach reach(*query_dag_parsed, seeds, translator::EdgeSelector::all(),
                                         true);
      for (std::string& name : reach.sorted()) {
        used.insert(name);
        reads[i].insert(std::move(name));
      }
    }
    std::vector<std::pair<QuelmActionType, std::int64_t>> kinds;
    kinds.reserve(antlr_actions.size());
    for (const auto& action : antlr_actions)
      kinds.emplace_back(action.get_action_type(), actions::statement_number(action));
    const bool drops = antlr_actions.includes_any({QuelmActionType::DROP_FEATURES});
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      parser::AntlrActions statement =
          statement_actions(antlr_actions, kinds, numbers[i], [&](std::int64_t n) {
            const auto it = defined.find(n);
            return it == defined.end() || lends_to(it->second, reads[i]);
          });
      ExecQueryOptions statement_args = args;
      statement_args.options = options;
      statement_args.statement_scope = numbers[i];
      statement_args.used_by_later_statements = std::move(used_later[i]);
      std::set<std::string> dropped =
          drops ? actions::features_dropped_before(antlr_actions, numbers[i])
                : std::set<std::string>();
      auto withdrawn = shared::scoped_set(
          registry::cv_withdrawn_features,
          dropped.empty() ? nullptr
                          : std::make_shared<const std::set<std::string>>(std::move(dropped)));
      exec_query(statement, language, emitter, query, statement_args);
    }
    if (auto rest = statements_besides_selections(antlr_actions))
      exec_query(*rest, language, emitter, query, args);
    return;
  }
  // 17 - 24. The SELECT list.
  Names select_outputs, closure_seed_feature_names;
  const bool has_feature_statements = antlr_actions.includes_any({QuelmActionType::SELECT_FEATURES,
                                                                  QuelmActionType::CREATE_FEATURES,
                                                                  QuelmActionType::CREATE_FEATURE});
  LocalFeaturesPtr local_features_for_graph;
  // Whether the graph's copy of the base can be the first fetch's compilation (see below).
  bool graph_serves_first_fetch = false;
  std::shared_ptr<QueryDag> query_dag_base;
  if (has_feature_statements) {
    resolve_star_aliases(antlr_actions, details.antlr_features);
    Names select_list =
        actions::select_list_feature_names(antlr_actions, details.ids_to_feature_names);
    for (const Value& record_ : details.antlr_features.iterate())
      if (actions::is_select_star_antlr_value(record_))
        select_list.push_back(record_.as_dict().get(Value("value")).as_str());
    Names selected_feature_expressions = select_list;
    if (std::find(options->begin(), options->end(), "transform_u") != options->end()) {
      // The star of a TRANSFORM_U body stands for the body's inputs.
      Value::List inputs;
      for (const auto& n : actions::transform_u_star_inputs(*details.local_features))
        inputs.push_back(Value(n));
      Names replaced;
      for (const Value& v :
           shared::replace_item_by_items(selected_feature_expressions, "*", inputs))
        replaced.push_back(v.str());
      selected_feature_expressions = std::move(replaced);
    }
    // A selected name with one part quoted is refused with the reason (placed where the SELECT
    // list writes it, as a missing one is).
    for (const auto& expression : selected_feature_expressions)
      if (!expression.starts_with("*") && actions::has_quoted_name_part(expression)) {
        UserException refused = actions::invalid_feature_name_error(expression, {});
        refused.extensions = Value::dict({{"feature_name", Value(expression)}});
        throw refused;
      }
    // Where the SELECT lists write the star `expression` (as the parse records it), its text and
    // where the FROM of its statement writes each namespace.
    struct StarPlace {
      std::vector<datamodel::Location> first;
      std::string second;
      Value tables;
    };
    const auto star_place = [&](const std::string& expression) {
      StarPlace place;
      for (const auto& statement : antlr_actions.where_type(QuelmActionType::SELECT_FEATURES)) {
        const Value properties = statement.get("properties");
        const Value qs =
            properties.is_dict() ? properties.as_dict().get(Value("query_properties_qs")) : Value();
        const Value stars = qs.is_dict() ? qs.as_dict().get(Value("star_items")) : Value();
        const Value item = stars.is_dict() ? stars.as_dict().get(Value(expression)) : Value();
        if (!item.is_dict())
          continue;
        place.first = datamodel::locations_from_dicts(item.as_dict().get(Value("location")));
        if (const Value written = item.as_dict().get(Value("written")); written.is_str())
          place.second = written.as_str();
        place.tables = item.as_dict().get(Value("table_locations"));
        if (!place.first.empty())
          break;
      }
      return place;
    };
    // A star over such a namespace (tv."a/b".*) alike, at the quoted part the star writes, or,
    // for a star that writes none (FROM's, or an alias's, _x.*), at the quoted part where the FROM
    // writes that namespace; the FROM's namespaces are refused one by one.
    for (const auto& expression : selected_feature_expressions) {
      if (!expression.starts_with("*(IN ") || !expression.ends_with(")"))
        continue;
      const std::string ns = expression.substr(5, expression.size() - 6);
      if (!actions::has_quoted_name_part(ns))
        continue;
      auto [at, written, tables] = star_place(expression);
      if (const std::size_t quote = written.find('"'); quote != std::string::npos) {
        if (!at.empty() && at.front().column)
          *at.front().column += static_cast<std::int64_t>(
              value::codepoint_length(std::string_view(written).substr(0, quote)));
        throw actions::invalid_feature_name_error(ns, std::move(at), false);
      }
      for (std::string_view rest = ns; !rest.empty();) {
        const std::size_t comma = rest.find(", ");
        const std::string one(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
        if (!actions::has_quoted_name_part(one))
          continue;
        const Value from = tables.is_dict() ? tables.as_dict().get(Value(one)) : Value();
        if (auto in_from = datamodel::locations_from_dicts(from); !in_from.empty())
          throw actions::invalid_feature_name_error(one, std::move(in_from));
        throw actions::invalid_feature_name_error(one, std::move(at), false);
      }
    }
    // NAME.* selects the features of namespace NAME. Where NAME is a feature of the request (a
    // row whose fields the user meant, most often) and no namespace of that name holds any, the
    // star would select nothing in silence: it is refused at the star instead.
    const auto refuse_star_over_feature = [&](const std::string& expression) {
      if (!expression.starts_with("*(IN ") || !expression.ends_with(")"))
        return;
      const std::string ns = expression.substr(5, expression.size() - 6);
      if (ns.find(", ") != std::string::npos)
        return;
      auto [at, written, tables] = star_place(expression);
      if (written.empty() || written == "*")
        return;
      const std::string name = value::str_upper(ns);
      if (!details.local_features->contains(name))
        return;
      throw UserException("SELECT-STAR-OVER-FEATURE",
                          written +
                              " lists no stored feature: it selects the features of namespace " +
                              ns + ", and " + name +
                              " is a feature of this request, not a namespace. Select it by its "
                              "name; a row's fields are selected by theirs (" +
                              ns + "[FIELD, ...]).",
                          at.empty() ? nullptr : shared::make_locations(std::move(at)),
                          Value::dict({{"feature_name", Value(name)}}));
    };
    try {
      const actions::SelectionUseScope selection_use(antlr_actions);
      for (const auto& expression : selected_feature_expressions) {
        Names named = actions::feature_expressions_to_feature_names({expression});
        if (named.empty())
          refuse_star_over_feature(expression);
        for (auto& n : named)
          select_outputs.push_back(std::move(n));
      }
    } catch (const UserException& e) {
      // A star's own SHOW refused what the star's clause writes: the cause is the user's, at its
      // place in the star, which holds the clause after "*(" where the SHOW has it after "SHOW ".
      const Value query =
          e.extensions.is_dict() ? e.extensions.as_dict().get(Value("nested_query")) : Value();
      if (e.code != "INTERNAL-NESTED-QUERY-FAILED" || !query.is_str() ||
          !query.as_str().starts_with("SHOW ") || shared::cv_request_nesting.get() > 1)
        throw;
      auto at = star_place("*(" + query.as_str().substr(5) + ")").first;
      if (at.empty())
        throw;
      actions::place_inside_clause(at, e, 2);
      if (auto cause = actions::nested_cause(e, std::move(at)))
        throw *cause;
      throw;
    }
    if (!select_outputs.empty())
      closure_seed_feature_names = actions::select_closure_seed_feature_names(
          select_outputs, antlr_actions, details.ids_to_feature_names);
    // A condition written as a literal (WHERE TRUE) is kept as that expression, not as a feature:
    // its generated name is in no catalogue, and as a final node it would fail the layering.
    std::erase_if(closure_seed_feature_names, [&](const std::string& n) {
      return translator::is_unnamed_feature_name(n) && !details.local_features->contains(n);
    });
    // A selected dotted name is a column of its own: a local feature under its bare suffix lends
    // it no definition, so a name that neither the request nor the registry holds is missing.
    for (const std::string& name : closure_seed_feature_names) {
      const std::size_t dot = name.rfind('.');
      if (dot == std::string::npos || details.local_features->contains(name))
        continue;
      const datamodel::FeaturePtr found =
          registry::get_feature_or_none(name, *details.local_features);
      if (found && found == details.local_features->get(name.substr(dot + 1)))
        registry::raise_missing_feature(name, *details.local_features);
    }

    shared::ScopedSpan setup_span("setup_local_features_base");
    // The base is rewritten in place; the parsed catalogue is read after it as parsed. Where the
    // base's steps change no feature in place and nothing else reads the parsed catalogue (the
    // debug records, EXPLAIN, a hook, a script's statements and nested compilations all do), the
    // two share the features.
    const bool share_parsed_features =
        !keeps_debug_records() && !is_explain_only && !is_explain_parsing_only &&
        !is_prepared_statement && !args.statement_scope && shared::cv_request_nesting.get() <= 1 &&
        transform_funcs.as_dict().empty() &&
        base_may_share_parsed_features(antlr_actions, *details.local_features);
    // The last reading of the parse features and of the records they were made from: the steps
    // below read the catalogue and the identity maps only, and the two are the largest things the
    // request would still hold while it copies the catalogue, builds its graphs and its SQL.
    const translator::NamespaceContext namespace_context =
        translator::namespace_context_from_antlr_features(details.antlr_features);
    details.antlr_features = Value();
    if (!is_prepared_statement && !is_explain_only)
      release_definition_records(antlr_actions);
    env->local_features_base = share_parsed_features
                                   ? details.local_features->clone_sharing_features()
                                   : details.local_features->clone();
    LocalFeatures& base = *env->local_features_base;
    base.set_compilation_target(language, emitter);

    // --- Base catalogue set-up and canonical rewrites ---
    if (args.const_values.is_dict() && args.const_values.truthy()) {
      base.set_const_values(args.const_values);
      base.const_literals = args.const_literals;
    }
    // The catalogue's names, each once.
    const Names all_local_feature_names = base.keys();
    // Without a SELECT list every name is selected; else the list's names, each once, are looked
    // up in the set that kept them once.
    Names effective_select_outputs;
    std::unordered_set<std::string_view> selected;
    if (select_outputs.empty()) {
      effective_select_outputs = all_local_feature_names;
    } else {
      effective_select_outputs.reserve(select_outputs.size());
      selected.reserve(select_outputs.size());
      for (const auto& n : select_outputs)
        if (selected.insert(n).second)
          effective_select_outputs.push_back(n);
    }
    if (!select_outputs.empty()) {
      std::set<std::string> unselected;
      for (const auto& n : all_local_feature_names)
        if (!selected.contains(n))
          unselected.insert(n);
      if (!unselected.empty())
        logger().warning("local_features_not_in_select_outputs",
                         {{"feature_names", names_value(sorted_names(unselected))}});
    }
    std::optional<actions::UpstreamReach> reachable;
    Names nodes_off_closure;
    if (!select_outputs.empty()) {
      reachable.emplace(*query_dag_parsed, closure_seed_feature_names,
                        translator::EdgeSelector::all(), true);
      // A binding gives the query its rows although no selected feature reads it, and it is
      // built from unnamed values of its own. Any other unnamed sub-expression belongs to the
      // feature that holds it: left in for a feature nothing selects, it reads its inputs in
      // the outer query, which then joins the rows of their bindings.
      Names binders;
      for (const auto& [name, node] : query_dag_parsed->nodes())
        if (kBinderFunctions.contains(node.function))
          binders.push_back(name);
      const actions::UpstreamReach binder_values(*query_dag_parsed, binders,
                                                 translator::EdgeSelector::all(), true);
      for (const auto& n : all_local_feature_names) {
        if (reachable->contains(n))
          continue;
        const translator::FeatureNode* node = query_dag_parsed->nodes().find(n);
        if (!node || node->function == "ENTITY" ||
            (node->origin == translator::FeatureOrigin::SYNTHETIC && binder_values.contains(n)))
          continue;
        nodes_off_closure.push_back(n);
      }
    }
    const auto off = lookup_set(nodes_off_closure);
    Names kept;
    for (const auto& n : all_local_feature_names)
      if (!off.contains(n))
        kept.push_back(n);
    // The seeds are each listed once, and so are the catalogue's names that follow them.
    Names final_nodes = closure_seed_feature_names;
    {
      const auto seeds = lookup_set(closure_seed_feature_names);
      for (const auto& n : kept)
        if (!seeds.contains(n))
          final_nodes.push_back(n);
    }
    if (shared::orchestrator_closure_init_wanted())
      shared::log_orchestrator_closure_init(shared::build_orchestrator_closure_init_snapshot(
          {effective_select_outputs, closure_seed_feature_names, all_local_feature_names,
           reachable ? reachable->sorted() : Names{}, nodes_off_closure, kept, final_nodes}));
    base.set_final_nodes(final_nodes);
    base.set_nodes_off_closure(nodes_off_closure);
    base.refresh();
    {
      shared::ScopedSpan span("user_level_rewrites");
      // While the request collects output, each rewrite's feature changes are traced as well.
      std::optional<LocalFeatures::FunctionSnapshot> functions;
      if (LocalFeatures::mutations_traced())
        functions = base.function_snapshot();
      auto snapshot = [&](const char* key) {
        record(key, Value(env->local_features_base), DebugStage::REWRITES_USER, DebugLevel::DEBUG);
        if (functions) {
          base.record_feature_mutations(key, *functions);
          functions = base.function_snapshot();
        }
      };
      base.rewrite_transform_method();
      snapshot("rewrite_transform_method");
      base.rewrite_eval_const();
      snapshot("rewrite_eval_const");
      base.rewrite_element_at_key_or_keys();
      snapshot("rewrite_element_at_key_or_keys");
      base.rewrite_features_related_batch();
      snapshot("rewrite_features_related_batch");
      base.rewrite_related();
      snapshot("rewrite_related");
    }
    base.refresh();
    {
      shared::ScopedSpan span("compute_local_features_base");
      actions::validate_bind_target_features(base);
      actions::validate_no_query_parameters(base);
      base.compute_local_features_base(language);
      record("local_features_base", Value(env->local_features_base), DebugStage::REWRITES_CANONICAL,
             DebugLevel::DEBUG);
      base.validate_entity_marker_features();
      base.validate_input_row_entity_annotations();
      base.validate_external_columns_field_entities();
    }
    translator::validate_bind_keyset_params_are_constant(base);
    {
      auto bind_dependencies = translator::compute_bind_dependencies(base);
      if (bind_dependencies.size() > 0) {
        auto merged = base.additional_dependencies;
        for (const auto& [name, names] : bind_dependencies) {
          datamodel::FeatureDependencyList list =
              merged.contains(name) ? *merged.find(name) : datamodel::FeatureDependencyList{};
          list.insert(list.end(), names.begin(), names.end());
          merged.set(name, std::move(list));
        }
        base.set_additional_dependencies(std::move(merged));
      }
    }

    // --- Closure partition, freezing and base graph ---
    if (!select_outputs.empty()) {
      env->additional_deps = base.additional_dependencies;
      // The partition of the catalogue around the seeds, following structural edges for the
      // direct tier and feature literals as well for the indirect one (the upstream walks of the
      // executor's environment), computed in one walk per tier for all seeds together.
      auto partition = translator::compute_catalogue_closure_partition(
          *env->local_features_base, closure_seed_feature_names, &env->additional_deps);
      base.set_closure(partition);
      query_dag_parsed->set_closure(partition);
      const auto covered = partition->all_names();
      const auto keys = base.keys();
      // The catalogue's names are each held once: the same names when as many, all covered.
      const bool same_names =
          keys.size() == covered.size() &&
          std::all_of(keys.begin(), keys.end(), [&](const auto& n) { return covered.contains(n); });
      if (!same_names) {
        const std::set<std::string> catalogue_names(keys.begin(), keys.end());
        const std::set<std::string>& partition_names = covered;
        std::set<std::string> missing, extra;
        for (const auto& n : catalogue_names)
          if (!partition_names.contains(n))
            missing.insert(n);
        for (const auto& n : partition_names)
          if (!catalogue_names.contains(n))
            extra.insert(n);
        auto tier = [](const std::vector<std::string>& t) {
          return names_value(sorted_names(std::set<std::string>(t.begin(), t.end())));
        };
        record("closure_partition_coverage_error",
               Value::dict({{Value("missing_from_partition"), names_value(sorted_names(missing))},
                            {Value("extra_in_partition"), names_value(sorted_names(extra))},
                            {Value("partition_size"),
                             Value(static_cast<std::int64_t>(partition_names.size()))},
                            {Value("features_size"),
                             Value(static_cast<std::int64_t>(catalogue_names.size()))},
                            {Value("seeds"), tier(partition->seeds)},
                            {Value("direct_deps"), tier(partition->direct_deps)},
                            {Value("indirect_deps"), tier(partition->indirect_deps)},
                            {Value("unused"), tier(partition->unused)}}),
               DebugStage::REWRITES_CANONICAL, DebugLevel::DEBUG);
        auto quoted = [](const std::set<std::string>& s) {
          Names q;
          for (const auto& n : s)
            q.push_back("'" + n + "'");
          return "[" + fmt::format("{}", fmt::join(q, ", ")) + "]";
        };
        throw ApplicationException(
            "CLOSURE-PARTITION-COVERAGE",
            fmt::format("Closure partition does not cover all features: {} in partition vs {} in "
                        "features. Missing from partition: {}. Extra in partition: {}.",
                        partition_names.size(), catalogue_names.size(), quoted(missing),
                        quoted(extra)));
      }
      const std::set<std::string> legacy(nodes_off_closure.begin(), nodes_off_closure.end());
      const std::set<std::string> unused(partition->unused.begin(), partition->unused.end());
      std::set<std::string> only_legacy, only_partition;
      for (const auto& n : legacy)
        if (!unused.contains(n))
          only_legacy.insert(n);
      for (const auto& n : unused)
        if (!legacy.contains(n))
          only_partition.insert(n);
      if (!only_legacy.empty() || !only_partition.empty())
        record(
            "closure_partition_drift__orchestrator",
            Value::dict(
                {{Value("only_in_legacy_off_closure"), names_value(sorted_names(only_legacy))},
                 {Value("only_in_partition_unused"), names_value(sorted_names(only_partition))}}),
            DebugStage::REWRITES_CANONICAL, DebugLevel::DEBUG);
    } else {
      base.recompute_closure();
    }
    // The later stages read the canonical base and rewrite copies of it; after the graph below,
    // this request reads `base` no more, so it serves them itself. A request that keeps its debug
    // records holds `base` in them, frozen as it stands here, and hands on a copy instead.
    if (keeps_debug_records()) {
      auto canonical_base_copy = base.clone();
      shared::set_local_features_base(canonical_base_copy);
      base.freeze();
      Value features = Value::dict();
      for (const auto& [name, feature] : canonical_base_copy->iter_all())
        features.as_dict().set(Value(name), Value(feature->clone()));
      record("frozen_canonical_base", features, DebugStage::REWRITES_CANONICAL, DebugLevel::DEBUG);
    } else {
      shared::set_local_features_base(env->local_features_base);
    }
    local_features_for_graph = base.clone();
    // When the internal rewrites find nothing to change, the graph's copy differs from the base
    // only by what the graph's layering infers, which the fetch would infer again on a copy of
    // its own: the first fetch takes this copy as its compilation. Not when the copy is read
    // after the action (EXPLAIN) or held by the records, nor when the fetch compiles for
    // another language than the layering inferred for.
    graph_serves_first_fetch = !keeps_debug_records() && !is_explain_only &&
                               language != shared::LanguageEnum::SNOWFLAKE &&
                               !graph_rewrites_act_on(base);
    const std::uint64_t outputs_before_graph = shared::stored_output_count();
    // The stored features EXPLAIN loads for its graph, in the order they were loaded.
    Names preloaded_names;
    {
      shared::ScopedSpan span("internal_rewrites_for_graph");
      LocalFeatures& g = *local_features_for_graph;
      auto snap = [&](const char* key) {
        record(key, Value(local_features_for_graph), DebugStage::REWRITES_INTERNAL,
               DebugLevel::DEBUG);
      };
      g.rewrite_bind_value();
      g.rewrite_bound_feature_definitions(true);
      snap("graph_after_bind");
      g.rewrite_external_table();
      snap("graph_after_external_table");
      g.rewrite_bind_keyset();
      snap("graph_after_bind_keyset");
      g.rewrite_bind_columns();
      snap("graph_after_bind_columns");
      g.rewrite_function_external();
      snap("graph_after_function_external");
      // EXPLAIN shows the stored features the selection reads as nodes of their own (origin
      // registry), with the edges to them; the fetch loads them later into copies of its own. A
      // name the registry cannot give is left to the compilation, which reports it.
      if (is_explain_only) {
        LocalFeaturesPtr trial = g.clone();
        try {
          translator::_preload_registry_dependencies_for_fetch(*trial, trial->final_nodes);
          for (const auto& [name, _] : trial->features)
            if (!g.features.contains(name))
              preloaded_names.push_back(name);
          local_features_for_graph = trial;
        } catch (const shared::UserException&) {
          preloaded_names.clear();
        }
      }
    }
    shared::ScopedSpan dag_span("query_dag_base");
    // As the graph's options and the registry check take them (an optional, never copied).
    std::optional<std::set<std::string>> parsed_feature_names;
    {
      // The graph reads the names while it is built; they are taken back after.
      const auto parsed_keys = details.local_features->keys();
      translator::QueryDagBuildOptions o;
      o.stage = "base";
      o.parsed_feature_names.emplace(parsed_keys.begin(), parsed_keys.end());
      o.include_formulas = include_formulas;
      o.grain_local_features = &base;
      // The graph's outputs are what the SELECT lists; the catalogue's final nodes also hold
      // every feature it keeps (bindings, their values, the features beside the selection),
      // which the layering still places, as it places the stored features loaded for EXPLAIN:
      // the compilation writes a stored feature read once into its reader, the graph shows it.
      if (!select_outputs.empty())
        o.final_nodes = effective_select_outputs;
      if (o.final_nodes || !preloaded_names.empty()) {
        Names roots = local_features_for_graph->final_nodes;
        const auto listed = lookup_set(local_features_for_graph->final_nodes);
        for (const auto& n : preloaded_names)
          if (!listed.contains(n))
            roots.push_back(n);
        o.layering_roots = std::move(roots);
      }
      // The first fetch lays out the same catalogue for the selected features: when they are all
      // the catalogue's final nodes, the graph lays it out as the fetch would and hands that
      // layering on with the catalogue. (With other final nodes, the whole plan the fetch asks
      // for would carry each of them through every later layer, for no fetch to take.)
      o.keep_layering = graph_serves_first_fetch &&
                        local_features_for_graph->final_nodes == closure_seed_feature_names;
      query_dag_base = QueryDag::from_local_features(*local_features_for_graph, o);
      parsed_feature_names = std::move(o.parsed_feature_names);
    }
    // Inference does more than type: the compilations it nests store their outputs under the
    // reference of whoever infers, where the fetch's stages look them up, and the features it
    // loads take their places in the catalogue's order. A graph whose layering did either is
    // not handed on, and the fetch infers again on a copy of its own.
    if (shared::stored_output_count() != outputs_before_graph ||
        local_features_for_graph->size() != base.size())
      graph_serves_first_fetch = false;
    query_dag_base->backfill_from_parsed(*query_dag_parsed);
    retype_expanded_variants(*query_dag_base, *local_features_for_graph);
    if (query_dag_parsed->closure())
      query_dag_base->set_closure(query_dag_parsed->closure());
    if (keeps_debug_records())
      record("query_dag_base", dag_record(*query_dag_base), DebugStage::QUERY_DAG_BASE,
             DebugLevel::DEBUG);
    shared::set_query_dag_base(translator::query_dag_view(query_dag_base));

    // --- Base warnings and base static checks ---
    // The features nothing selected reads: no SQL computes them.
    std::unordered_set<std::string> unread;
    if (!select_outputs.empty()) {
      const actions::UpstreamReach base_reachable(*query_dag_base, closure_seed_feature_names,
                                                  translator::EdgeSelector::all(), true);
      std::unordered_set<std::string> referenced;
      for (const auto& [_, node] : query_dag_base->nodes()) {
        referenced.insert(node.direct_dependencies.begin(), node.direct_dependencies.end());
        for (const auto& [dep, kind] : node.all_dependencies)
          referenced.insert(dep);
        // A traversal reads the features its body names through step[...] from the rows it
        // steps to, and a TRANSFORM the features it imports by name (FEATURE 'f'): no edge of
        // the graph shows either.
        // A @BIND_KEYSET binding reads the keyset or source it names, which its rewrite turned
        // into the binding's own query: the graph holds no edge to it.
        if (node.function == "BIND_KEYSET" && local_features_for_graph->contains(node.name))
          if (const datamodel::FeaturePtr binder = local_features_for_graph->get(node.name);
              binder && binder->computed_properties.is_dict())
            if (const Value* record =
                    binder->computed_properties.as_dict().find(Value("keyset_resolution"));
                record && record->is_dict())
              if (const Value* requested = record->as_dict().find(Value("requested_feature"));
                  requested && requested->is_str())
                referenced.insert(requested->as_str());
        // An EXTEND ... ON reads the features its ON texts name, as written.
        if (node.function == "EXTEND" && local_features_for_graph->contains(node.name))
          if (const datamodel::FeaturePtr extend = local_features_for_graph->get(node.name))
            for (auto& read : translator::extend_on_text_reads(*extend, *local_features_for_graph))
              referenced.insert(std::move(read));
        const bool is_recurse = node.function == "RECURSE";
        const bool is_transform = node.function.starts_with("TRANSFORM");
        if (is_recurse || is_transform)
          if (const datamodel::FeaturePtr feature = local_features_for_graph->contains(node.name)
                                                        ? local_features_for_graph->get(node.name)
                                                        : nullptr)
            for (const auto& read :
                 is_recurse
                     ? translator::recurse_step_read_features(*feature, *local_features_for_graph)
                     : translator::transform_import_features(*feature, *local_features_for_graph))
              referenced.insert(read);
      }
      // A UDF is used by the calls of it, which name it as their function, not as a dependency:
      // the functions called are gathered once a UDF is otherwise found unused.
      // The body of a RECURSE or a TRANSFORM is a query of its own, compiled apart: a call of
      // the UDF there is found in its text (a parse would add its records to the request's),
      // its string literals left out.
      std::optional<std::unordered_set<std::string>> called_functions;
      std::optional<std::vector<std::string>> nested_texts;
      auto is_called = [&](const std::string& udf) {
        if (!called_functions) {
          called_functions.emplace();
          for (const auto& [_, node] : query_dag_base->nodes())
            called_functions->insert(value::str_upper(node.function));
        }
        if (called_functions->contains(value::str_upper(udf)))
          return true;
        if (!nested_texts) {
          nested_texts.emplace();
          for (const auto& [_, node] : query_dag_base->nodes()) {
            if (node.function != "RECURSE" && !node.function.starts_with("TRANSFORM"))
              continue;
            const datamodel::FeaturePtr f = local_features_for_graph->contains(node.name)
                                                ? local_features_for_graph->get(node.name)
                                                : nullptr;
            const datamodel::ExprPtr raw = f ? f->param("raw_query") : nullptr;
            const Value text = raw ? raw->get_value() : Value();
            if (!text.is_str())
              continue;
            std::string code;
            bool quoted = false;
            for (const char c : text.as_str()) {
              if (c == '\'')
                quoted = !quoted;
              else if (!quoted)
                code += c;
            }
            nested_texts->push_back(value::str_upper(code));
          }
        }
        const std::string name = value::str_upper(udf);
        const auto is_name_char = [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
        };
        for (const std::string& text : *nested_texts)
          for (std::size_t at = text.find(name); at != std::string::npos;
               at = text.find(name, at + 1)) {
            std::size_t after = at + name.size();
            if ((at > 0 && is_name_char(text[at - 1])) ||
                (after < text.size() && is_name_char(text[after])))
              continue;
            while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after])))
              ++after;
            if (after < text.size() && text[after] == '(')
              return true;
          }
        return false;
      };
      // A prepared statement reads its parameters from the features named after its inputs and
      // its own hash, which its expansion (after this graph) puts in the inputs' places.
      for (auto closure = local_features_for_graph->iter_full_closure();
           const auto& [name, feature] : closure) {
        if (!feature || feature->function != "PREPARED_STATEMENT")
          continue;
        const datamodel::ExprPtr inputs = feature->param("inputs");
        if (!inputs)
          continue;
        const std::string id = value::str_upper(translator::hash_str(name));
        for (const Value::List names =
                 inputs->get_inner_values(local_features_for_graph.get()).iterate();
             const Value& input : names)
          if (input.is_str())
            referenced.insert(translator::_generate_new_feature_name(input.as_str(), id));
      }
      for (const auto& name : *parsed_feature_names) {
        if (base_reachable.contains(name) || referenced.contains(name) || !is_own(name) ||
            args.used_by_later_statements.contains(name))
          continue;
        const translator::FeatureNode* node = query_dag_base->nodes().find(name);
        if (!node || node->origin == translator::FeatureOrigin::SYNTHETIC ||
            node->function == "ENTITY" || (node->function == "UDF" && is_called(name)))
          continue;
        unread.insert(name);
        shared::add_output_warning(Value::dict(
            {{Value("code"), Value("UNUSED-FEATURE")},
             {Value("message"),
              Value("Feature '" + name + "' is defined but not used by any selected output.")},
             {Value("feature"), Value(name)}}));
      }
    }
    for (const auto& [local_name, registry_name] : query_dag_base->shadowed_registry_features(
             parsed_feature_names, [&](std::string_view name) {
               return translator::registry_feature_name_if_referenced(name, namespace_context);
             })) {
      if (!is_own(local_name))
        continue;
      shared::add_output_warning(Value::dict(
          {{Value("code"), Value("LOCAL-FEATURE-NAME-COLLISION")},
           {Value("message"),
            Value("Feature '" + local_name +
                  "' is local to this query and does not shadow persisted feature '" +
                  registry_name + "'; persisted features that depend on '" + registry_name +
                  "' keep the persisted value. Assign to the fully qualified name '" +
                  registry_name + "' to override it everywhere.")},
           {Value("feature"), Value(local_name)},
           {Value("registry_feature"), Value(registry_name)}}));
    }
    translator::CheckContext check_context;
    check_context.local_features = &base;
    // A RELATED ON predicate over stored features (a key stored with its entity, a stored
    // aggregate) relates the grains those features have: the check reads them from a graph of a
    // copy of the catalogue that holds them, as the fetch loads them. A name the registry cannot
    // give is left to the compilation, which reports it.
    LocalFeaturesPtr registry_catalogue;
    if (const auto unloaded = translator::static_analyses::related_on_unloaded_reads(
            *query_dag_base, *local_features_for_graph);
        !unloaded.empty()) {
      registry_catalogue = local_features_for_graph->clone();
      bool loaded = true;
      try {
        translator::_preload_registry_dependencies_for_fetch(*registry_catalogue, unloaded);
      } catch (const shared::UserException&) {
        loaded = false;
      }
      if (loaded) {
        translator::QueryDagBuildOptions o;
        o.stage = "base";
        o.parsed_feature_names = parsed_feature_names;
        o.grain_local_features = &base;
        check_context.registry_graph = QueryDag::from_local_features(*registry_catalogue, o);
        check_context.registry_local_features = registry_catalogue.get();
      }
    }
    check_context.parsed_feature_names = std::move(*parsed_feature_names); // read no more here
    for (const auto& issue :
         translator::run_checks(translator::BASE_CHECKS(), *query_dag_base, check_context)) {
      // A feature that mixes entity grains fails the request only where it is computed; one that
      // nothing selected reads is named, as it would fail once selected.
      const bool unread_mixed_grain =
          issue.code == translator::static_analyses::codes::GRAIN_BEYOND_BINDING &&
          unread.contains(issue.feature_name);
      if (issue.severity == "error" && !unread_mixed_grain) {
        if (issue.feature_name.empty())
          throw UserException(issue.code, issue.message);
        throw UserException(
            issue.code, issue.message,
            shared::make_locations(datamodel::feature_name_to_location(issue.feature_name, base)),
            Value::dict({{"feature_name", Value(issue.feature_name)}}));
      }
      if (!issue.feature_name.empty() && !is_own(issue.feature_name))
        continue;
      Value warning = Value::dict({{Value("code"), Value(issue.code)},
                                   {Value("message"), Value(issue.message)},
                                   {Value("feature"), Value(issue.feature_name)}});
      // A warning on a feature stands where the feature is defined, as its error would.
      if (!issue.feature_name.empty()) {
        Value::List at;
        for (const auto& l : datamodel::feature_name_to_location(issue.feature_name, base))
          at.push_back(l.to_dict());
        if (!at.empty())
          warning.setitem(Value("location"), Value::list(std::move(at)));
      }
      shared::add_output_warning(warning);
    }
  }

  // --- Action dispatch ---
  if (is_prepared_statement) {
    actions::prepare_prepared_statement(antlr_actions, used_global_properties, is_explain_only,
                                        language, details);
    return;
  }
  if (is_explain_parsing_only)
    return;
  {
    shared::ScopedSpan span("select_features_action");
    // An EXPLAIN answers with its document, whose SQL replaces the selects' own; debug mode keeps
    // that SQL in its records.
    auto unread_sql = shared::scoped_set(
        translator::cv_unread_sql_nesting,
        is_explain_only && !debug_mode ? shared::cv_request_nesting.get() : std::int64_t{-1});
    actions::select_features(antlr_actions, language, details, options, debug_mode, reference,
                             args.features_non_affected, transform_funcs,
                             graph_serves_first_fetch ? std::move(local_features_for_graph)
                                                      : nullptr,
                             graph_serves_first_fetch ? query_dag_base->kept_layering()
                                                      : translator::CatalogueLayering{});
  }
  // A SHOW written before every registry change of a script lists the registry as the script
  // found it, though it answers after the changes are committed.
  const actions::ShowRowsByStatement shown_before =
      is_explain_only ? nullptr
                      : actions::show_feature_rows_before_changes(antlr_actions, language);
  {
    shared::ScopedSpan span("feature_ddl_action");
    actions::feature_ddl(antlr_actions, used_global_properties, is_explain_only, language, details,
                         args.const_values);
  }
  {
    auto before = shared::scoped_set(actions::cv_show_rows_before_changes, shown_before);
    actions::show_entities(antlr_actions, is_explain_only, language);
  }
  actions::show_create_features(antlr_actions, used_global_properties, is_explain_only, language,
                                details);
  actions::describe(antlr_actions, used_global_properties, is_explain_only, language, details,
                    query_dag_base.get());
  if (!is_explain_only)
    return;

  // --- EXPLAIN response ---
  shared::finalize_output_warnings(
      args.original_query && !args.original_query->empty() ? *args.original_query : query);
  // The FIELDS asked for are checked whatever form the explanation is shown in: a request that
  // names a field the document lacks fails as text as it does as the document.
  const std::optional<std::vector<std::string>> fields = actions::checked_fields(
      antlr_actions, QuelmActionType::EXPLAIN, actions::EXPLAIN_FIELDS_ALLOWLIST, "EXPLAIN");
  if (query_dag_base && cv_explain_text_only.get() && shared::cv_request_nesting.get() <= 1) {
    record("explain_text", Value(query_dag_base->explain_text()), DebugStage::OUTPUT,
           DebugLevel::INFO, true, "EXPLAIN text", shared::AddOutputMode::OVERWRITE);
    return;
  }
  const actions::ColumnSpec output_schema = {{"OUTPUT", "VARCHAR"}};
  Value payload = Value::dict();
  if (has_feature_statements) {
    payload = query_dag_base->explain_json();
    if (!payload.is_dict())
      throw value::TypeError("explain_json must give a dict");
    Value::List keysets;
    for (const auto& [name, feature] : local_features_for_graph->iter_all()) {
      if (!feature->computed_properties.is_dict())
        throw value::TypeError("computed_properties must be a dict");
      if (const Value* k = feature->computed_properties.as_dict().find("keyset_resolution"))
        keysets.push_back(*k);
    }
    payload.as_dict().set(Value("keyset_resolutions"), Value::list(std::move(keysets)));
    Value::List warnings;
    const Value data = shared::get_output_data();
    const Value d = data.is_dict() ? data.as_dict().get(Value("default"), Value::dict()) : Value();
    if (d.is_dict())
      if (const Value* w = d.as_dict().find("warnings"); w && w->is_list())
        warnings = w->items();
    payload.as_dict().set(Value("warnings"), Value::list(std::move(warnings)));
  }
  try {
    std::vector<Value> incremental = incremental_query_maps(
        details, select_outputs, actions::select_has_for_cross(antlr_actions), language, emitter);
    if (!incremental.empty())
      payload.as_dict().set(Value("incremental_queries"), Value::list(std::move(incremental)));
  } catch (const std::exception& e) {
    // The memory budget stops the request: a document without its queries would hide it.
    if (const auto* user = dynamic_cast<const UserException*>(&e);
        user && user->code == "COMPILE-MEMORY-BUDGET-EXCEEDED")
      throw;
    std::string type = "Exception";
    if (dynamic_cast<const ApplicationException*>(&e))
      type = "ApplicationException";
    else if (dynamic_cast<const UserException*>(&e))
      type = "UserException";
    logger().debug("explain_incremental_queries_failed",
                   {{"error", Value(std::string(e.what()))}, {"error_type", Value(type)}});
  }
  // The FIELDS list of the EXPLAIN statement keeps only the named top-level keys.
  payload = actions::project_payload_fields(payload, fields, actions::EXPLAIN_FIELDS_ALLOWLIST,
                                            "EXPLAIN");
  // The base graph for a person to read, beside the document that the SQL answers with.
  if (query_dag_base)
    record("explain_text", Value(query_dag_base->explain_text()), DebugStage::OUTPUT,
           DebugLevel::INFO, true, "EXPLAIN text", shared::AddOutputMode::OVERWRITE);
  // One text of the document, shared by its record and the SQL: each incremental query in it
  // repeats the ones before, so that it is the largest text of the request.
  // The document is read as JSON: a decimal keeps its digits, a NaN or an infinity is named.
  value::JsonDumpOptions json_options;
  json_options.strict_numbers = true;
  const Value json(value::json_dumps(payload, shared::my_json_options(json_options)));
  payload = Value();
  // The document itself beside the SQL that answers with it: a reader that runs no engine of the
  // request's language (the command line compiling for another back end) prints it from here.
  record("explain_document", json, DebugStage::OUTPUT, DebugLevel::INFO, true, "EXPLAIN document",
         shared::AddOutputMode::OVERWRITE);
  std::string sql = actions::generate_query_sql_to_return_static_data(
      Value::list({Value::dict({{Value("OUTPUT"), json}})}), output_schema, language);
  record("query_sql", Value(std::move(sql)), DebugStage::OUTPUT, DebugLevel::INFO, true,
         std::nullopt, shared::AddOutputMode::OVERWRITE);
  record("query_outputs", Value::list({Value::tuple({Value("OUTPUT"), Value("VARCHAR")})}),
         DebugStage::OUTPUT, DebugLevel::INFO, true, std::nullopt,
         shared::AddOutputMode::OVERWRITE);
}

const shared::ContextVar<bool> cv_explain_text_only{"cv_explain_text_only", false};

namespace {

// Each parse record of a name that the request's definitions read (`feature_used` a text), with
// its statement and its place, as long as `visit` returns true.
void visit_name_records(
    const parser::AntlrActions& actions,
    const std::function<bool(const value::DictData&, const std::string&, std::int64_t)>& visit) {
  for (const auto& action : actions)
    if (defines_features(action.get_action_type()))
      if (const Value records = action.get("features"); records.is_list())
        for (const Value& record : records.items()) {
          if (!record.is_dict())
            continue;
          const auto& d = record.as_dict();
          const Value used = d.get(Value("feature_used"));
          if (used.is_str() &&
              !visit(d, value::str_upper(used.as_str()), actions::statement_number(action)))
            return;
        }
}

std::vector<datamodel::Location> record_place(const value::DictData& d) {
  return datamodel::position_info_to_locations(
      Value::tuple({d.get(Value("start_line")), d.get(Value("start_column")),
                    d.get(Value("stop_line")), d.get(Value("stop_column"))}));
}

// Every place where the request's definitions write a feature name, with the name as written
// (upper case), read before the compilation releases the records.
std::vector<std::pair<std::string, std::vector<datamodel::Location>>>
name_places(const parser::AntlrActions& actions) {
  std::vector<std::pair<std::string, std::vector<datamodel::Location>>> out;
  visit_name_records(actions, [&](const value::DictData& d, const std::string& used, std::int64_t) {
    if (d.get(Value("function")) == Value("FEATURE_IDENTIFIER"))
      if (std::vector<datamodel::Location> at = record_place(d); !at.empty())
        out.emplace_back(used, std::move(at));
    return true;
  });
  return out;
}

// The names the request's definitions define (upper case).
std::set<std::string, std::less<>> defined_names(const parser::AntlrActions& actions) {
  std::set<std::string, std::less<>> out;
  visit_name_records(actions, [&](const value::DictData& d, const std::string& used, std::int64_t) {
    if (d.get(Value("function")) == Value("FEATURE_IDENTIFIER") && d.get(Value("as_name")).truthy())
      out.insert(used);
    return true;
  });
  return out;
}

bool place_before(const datamodel::Location& a, const datamodel::Location& b) {
  return std::pair(a.line.value_or(0), a.column.value_or(0)) <
         std::pair(b.line.value_or(0), b.column.value_or(0));
}

// Where the request writes each feature name that a SELECT list names directly: the feature it
// names, as written, and its place. The records are read before the compilation releases them.
std::vector<std::pair<std::string, std::vector<datamodel::Location>>>
selected_name_places(const parser::AntlrActions& actions) {
  std::unordered_set<Value, value::ValueHash, value::ValueEq> selected;
  for (const auto& statement : actions.where_type(QuelmActionType::SELECT_FEATURES))
    if (const Value features = statement.get("features"); features.is_list())
      for (const Value& id : features.items())
        selected.insert(id);
  std::vector<std::pair<std::string, std::vector<datamodel::Location>>> out;
  if (selected.empty())
    return out;
  visit_name_records(actions, [&](const value::DictData& d, const std::string& used, std::int64_t) {
    if (d.get(Value("function")) == Value("FEATURE_IDENTIFIER") &&
        selected.contains(d.get(Value("feature_name"))))
      if (std::vector<datamodel::Location> at = record_place(d); !at.empty())
        out.emplace_back(used, std::move(at));
    return true;
  });
  return out;
}

// Where the request first writes a name under the alias `alias` (upper case): a feature name
// `_x.name` or a star `_x.*`; empty when it writes none, or writes it in several statements (of
// which the refused one is not known).
std::vector<datamodel::Location> alias_place(const parser::AntlrActions& actions,
                                             const std::string& alias) {
  std::vector<datamodel::Location> first;
  std::optional<std::int64_t> statement;
  bool several = false;
  visit_name_records(actions,
                     [&](const value::DictData& d, const std::string& used, std::int64_t number) {
                       if (!used.starts_with(alias + "."))
                         return true;
                       several = statement && *statement != number;
                       statement = number;
                       if (first.empty())
                         first = record_place(d);
                       return !several;
                     });
  if (several)
    return {};
  if (!first.empty())
    return first;
  for (const auto& statement : actions.where_type(QuelmActionType::SELECT_FEATURES)) {
    const Value properties = statement.get("properties");
    const Value qs =
        properties.is_dict() ? properties.as_dict().get(Value("query_properties_qs")) : Value();
    const Value stars = qs.is_dict() ? qs.as_dict().get(Value("star_items")) : Value();
    if (!stars.is_dict())
      continue;
    const auto star_entries = stars.as_dict().entries();
    for (const auto& [star, item] : star_entries) {
      if (!star.is_str() || !item.is_dict() || !star.as_str().starts_with("*(IN ") ||
          !star.as_str().ends_with(")"))
        continue;
      const std::string& text = star.as_str();
      const std::string over = ", " + text.substr(5, text.size() - 6) + ", ";
      if (!over.contains(", " + alias + ", "))
        continue;
      // A star writes no alias: a FROM's alias is refused where the FROM writes it.
      if (const Value tables = item.as_dict().get(Value("table_locations")); tables.is_dict())
        if (auto at = datamodel::locations_from_dicts(tables.as_dict().get(Value(alias)));
            !at.empty())
          return at;
      if (text == "*(IN " + alias + ")")
        if (auto at = datamodel::locations_from_dicts(item.as_dict().get(Value("location")));
            !at.empty())
          return at;
    }
  }
  return {};
}

// Where a SELECT list first writes the star item selected as `star` ("*"); empty when none does.
std::vector<datamodel::Location> star_place(const parser::AntlrActions& actions,
                                            const std::string& star) {
  for (const auto& statement : actions.where_type(QuelmActionType::SELECT_FEATURES)) {
    const Value properties = statement.get("properties");
    const Value qs =
        properties.is_dict() ? properties.as_dict().get(Value("query_properties_qs")) : Value();
    const Value stars = qs.is_dict() ? qs.as_dict().get(Value("star_items")) : Value();
    const Value item = stars.is_dict() ? stars.as_dict().get(Value(star)) : Value();
    if (item.is_dict())
      if (auto at = datamodel::locations_from_dicts(item.as_dict().get(Value("location")));
          !at.empty())
        return at;
  }
  return {};
}

} // namespace

void install_exec_query() {
  set_exec_query([](const ExecQueryArgs& a) {
    if (!a.antlr_actions)
      throw ApplicationException("EXEC-QUERY-NO-ACTIONS", "exec_query needs the parsed statements");
    parser::AntlrActions actions = a.antlr_actions.use_count() == 1
                                       ? std::move(*a.antlr_actions)
                                       : parser::AntlrActions(*a.antlr_actions);
    ExecQueryOptions o;
    o.options = a.options;
    o.debug_mode = a.debug_mode;
    o.reference = a.reference;
    o.features_non_affected = a.features_non_affected;
    o.const_values = a.const_values;
    o.const_literals = a.const_literals;
    o.transform_funcs = a.transform_funcs;
    o.original_query = a.original_query;
    // Only the request's own text is the user's: a nested compilation's places are in a query
    // the engine wrote.
    const auto places =
        shared::cv_request_nesting.get() <= 1
            ? selected_name_places(actions)
            : std::vector<std::pair<std::string, std::vector<datamodel::Location>>>();
    const auto names =
        shared::cv_request_nesting.get() <= 1
            ? name_places(actions)
            : std::vector<std::pair<std::string, std::vector<datamodel::Location>>>();
    const auto defined = shared::cv_request_nesting.get() <= 1
                             ? defined_names(actions)
                             : std::set<std::string, std::less<>>();
    try {
      exec_query(actions, a.language, a.emitter, a.query, o);
    } catch (const UserException& e) {
      // A missing name found while a definition is typed stands at that definition, and so does
      // an unbound input that a stored feature the definition reads leads to: each is refused at
      // that name, the first place the definition's text writes it (inside an operator or a list
      // argument, as alone).
      if (e.location && !e.location->empty()) {
        std::optional<std::string> named;
        // A name the request defines is missing only to a query compiled on its own (a RECURSE
        // body, which reads no outer feature): that query's feature is the place, not another
        // place where the request writes the name for what it is.
        if (e.code == "REGISTRY-FEATURE-MISSING") {
          named = _extract_missing_feature_name_from_registry_error(e.message);
          if (named && defined.contains(value::str_upper(*named)))
            throw;
        } else if (e.code == "NOT-VALID-FOR-EVALUATION" && e.extensions.is_dict()) {
          if (const Value leading = e.extensions.as_dict().get(Value("feature_name"));
              leading.is_str())
            named = leading.as_str();
        } else if (static constexpr std::string_view kConstRead = "CONST '";
                   e.code == "CONST-USED-AS-FEATURE" && e.message.starts_with(kConstRead)) {
          // A constant a definition reads is refused where it reads it, not at the definition
          // (x := k stood at x).
          if (const std::size_t close = e.message.find('\'', kConstRead.size());
              close != std::string::npos)
            named = e.message.substr(kConstRead.size(), close - kConstRead.size());
        }
        if (named) {
          const std::string wanted = value::str_upper(*named);
          const datamodel::Location& from = e.location->front();
          const std::vector<datamodel::Location>* nearest = nullptr;
          for (const auto& [written, at] : names)
            if ((written == wanted || wanted.ends_with("." + written)) && !at.empty() &&
                !place_before(at.front(), from) &&
                (!nearest || place_before(at.front(), nearest->front())))
              nearest = &at;
          if (nearest && nearest->front() != from)
            throw UserException(e.code, e.message, shared::make_locations(*nearest), e.extensions);
        }
      }
      if (e.location && !e.location->empty())
        throw;
      // An alias that no USE or FROM declares is refused where the request first uses it.
      static constexpr std::string_view kAlias = "Namespace alias '";
      if (e.code == "ALIAS-NOT-FOUND" && shared::cv_request_nesting.get() <= 1 &&
          e.message.starts_with(kAlias)) {
        const std::size_t close = e.message.find('\'', kAlias.size());
        const std::string alias =
            value::str_upper(e.message.substr(kAlias.size(), close - kAlias.size()));
        if (auto at = alias_place(actions, alias); close != std::string::npos && !at.empty())
          throw UserException(e.code, e.message, shared::make_locations(std::move(at)),
                              e.extensions);
        throw;
      }
      // A feature name beginning with "_" is refused where the request first writes it: `_q.f(3)`
      // calls f on a feature `_q`, where `"_q.f"(3)` calls f of the namespace aliased `_q`.
      if (e.code == "FEATURE-NAME-UNDERSCORE")
        for (const auto& [written, at] : names)
          if (written.starts_with('_') && e.message.ends_with(" '" + written + "'."))
            throw UserException(e.code, e.message, shared::make_locations(at), e.extensions);
      // A selected stored input, or a stored variant or macro, left unbound is refused where the
      // SELECT list names the first of them, or else the selected stored feature that reads it.
      static constexpr std::string_view kUnbound = "still unbound: ";
      if (const std::size_t from = e.message.rfind(kUnbound);
          e.code == "NOT-VALID-FOR-EVALUATION" && from != std::string::npos) {
        // The list of names ends where the message's next sentence begins (the bindings it
        // expects, say).
        std::string first = e.message.substr(from + kUnbound.size());
        first = value::str_upper(first.substr(0, std::min(first.find(", "), first.find(". "))));
        if (first.ends_with('.'))
          first.pop_back();
        const Value leading =
            e.extensions.is_dict() ? e.extensions.as_dict().get(Value("feature_name")) : Value();
        for (const std::string& name :
             {first, leading.is_str() ? value::str_upper(leading.as_str()) : std::string()})
          for (const auto& [written, at] : places)
            if (!name.empty() && (written == name || name.ends_with("." + written)))
              throw UserException(e.code, e.message, shared::make_locations(at), e.extensions);
        // Named where another clause reads it (WHERE, ORDER BY): at its first place.
        if (leading.is_str())
          for (const std::string name = value::str_upper(leading.as_str());
               const auto& [written, at] : names)
            if (written == name || name.ends_with("." + written))
              throw UserException(e.code, e.message, shared::make_locations(at), e.extensions);
        throw;
      }
      // A constant read as a feature where no definition reads it (the SELECT list, ORDER BY)
      // stands where the request writes it there: first where the SELECT list names it.
      static constexpr std::string_view kConst = "CONST '";
      if (e.code == "CONST-USED-AS-FEATURE" && e.message.starts_with(kConst))
        if (const std::size_t close = e.message.find('\'', kConst.size());
            close != std::string::npos) {
          const std::string wanted =
              value::str_upper(e.message.substr(kConst.size(), close - kConst.size()));
          for (const auto* written_at : {&places, &names})
            for (const auto& [written, at] : *written_at)
              if (written == wanted && !at.empty())
                throw UserException(e.code, e.message, shared::make_locations(at), e.extensions);
        }
      // A refusal of a call inside a stored feature stands where the SELECT list names the selected
      // feature that reads it.
      if (e.extensions.is_dict())
        if (const Value reader = e.extensions.as_dict().get(Value("selected_reader"));
            reader.is_str())
          for (const std::string name = value::str_upper(reader.as_str());
               const auto& [written, at] : places)
            if (written == name || name.ends_with("." + written))
              throw UserException(e.code, e.message, shared::make_locations(at), e.extensions);
      if (e.code == "INVALID-FEATURE-NAME" && e.extensions.is_dict())
        if (const Value named = e.extensions.as_dict().get(Value("feature_name")); named.is_str())
          for (const auto& [written, at] : places)
            if (written == named.as_str())
              throw actions::invalid_feature_name_error(written, at);
      if (e.code == "SELECT-STAR-NOT-SUPPORTED" && shared::cv_request_nesting.get() <= 1)
        if (auto at = star_place(actions, "*"); !at.empty())
          throw UserException(e.code, e.message, shared::make_locations(std::move(at)),
                              e.extensions);
      // A name the SELECT list repeats is refused where it is written again.
      if (e.code == "DUPLICATE-FEATURE-IN-OUTPUT" && e.extensions.is_dict())
        if (const Value named = e.extensions.as_dict().get(Value("feature_name")); named.is_str()) {
          const std::string wanted = value::str_upper(named.as_str());
          std::vector<const std::vector<datamodel::Location>*> written_at;
          for (const auto& [written, at] : places)
            if ((written == wanted || wanted.ends_with("." + written)) && !at.empty())
              written_at.push_back(&at);
          std::sort(written_at.begin(), written_at.end(), [](const auto* a, const auto* b) {
            return place_before(a->front(), b->front());
          });
          if (written_at.size() >= 2)
            throw UserException(e.code, e.message, shared::make_locations(*written_at[1]),
                                e.extensions);
        }
      if (e.code == "INVALID-FEATURE-NAME-TO-SELECT" && e.extensions.is_dict())
        if (const Value named = e.extensions.as_dict().get(Value("feature_name")); named.is_str()) {
          for (const auto& [written, at] : places)
            if (written == named.as_str() && !at.empty())
              throw UserException(e.code, e.message, shared::make_locations(at), e.extensions);
          // A star item with more text after it is no name: it stands where the item is written.
          if (named.as_str().starts_with('*') && shared::cv_request_nesting.get() <= 1)
            if (auto at = star_place(actions, named.as_str()); !at.empty())
              throw UserException(e.code, e.message, shared::make_locations(std::move(at)),
                                  e.extensions);
        }
      // A refusal of a selected feature whose text is the registry's (a stored feature) stands
      // where the SELECT list names it.
      if (e.code != "REGISTRY-FEATURE-MISSING" && e.extensions.is_dict())
        if (const Value named = e.extensions.as_dict().get(Value("feature_name")); named.is_str())
          for (const std::string wanted = value::str_upper(named.as_str());
               const auto& [written, at] : places)
            if ((written == wanted || wanted.ends_with("." + written)) && !at.empty())
              throw UserException(e.code, e.message, shared::make_locations(at), e.extensions);
      // A selected feature that neither the request nor the registry holds is refused where the
      // SELECT list names it.
      if (e.code != "REGISTRY-FEATURE-MISSING")
        throw;
      const auto missing = _extract_missing_feature_name_from_registry_error(e.message);
      if (!missing)
        throw;
      const std::string wanted = value::str_upper(*missing);
      // A name written through an alias (`_a.x`) is missing under the aliased namespace.
      const auto through_alias = [&](const std::string& written) {
        const std::size_t dot = written.find('.');
        return written.starts_with('_') && dot != std::string::npos &&
               wanted.ends_with(written.substr(dot));
      };
      // The name as written comes before a shorter name it ends with (`y` beside `tv.y`).
      for (const bool exact : {true, false})
        for (const auto& [written, at] : places)
          if (written == wanted ||
              (!exact && (wanted.ends_with("." + written) || through_alias(written))))
            throw UserException(e.code, e.message, shared::make_locations(at), e.extensions);
      // Read by another clause alone (ORDER BY): at the first place the request writes it.
      for (const auto& [written, at] : names)
        if (written == wanted || wanted.ends_with("." + written) || through_alias(written))
          throw UserException(e.code, e.message, shared::make_locations(at), e.extensions);
      throw;
    }
  });
}

namespace {
const bool kExecQueryInstalled = (install_exec_query(), true);
} // namespace

} // namespace tarnvale::orchestrator
