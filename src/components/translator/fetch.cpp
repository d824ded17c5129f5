#include "components/translator/fetch.h"

#include "components/translator/rewrites/rewrite_misc.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/core.h"
#include "components/translator/cte_layout.h"
#include "components/translator/dependencies.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/dialect_keys.h"
#include "components/translator/operator_chains.h"
#include "components/translator/query.h"
#include "components/translator/query_sql/recurse.h"
#include "components/translator/query_sql/standard.h"
#include "components/translator/rewrites/rewrite_bind_keyset.h"
#include "components/translator/rewrites/rewrite_transform_method.h"
#include "components/translator/sqlg/create.h"
#include "components/translator/sqlg/nodes.h"
#include "components/translator/sqlg/optimization.h"
#include "components/translator/sqlg/optimization/fold_cte_runs.h"
#include "components/translator/sqlg/optimization/lift_windows_out_of_unnest.h"
#include "components/translator/sqlg/optimization/materialize_window_runs.h"
#include "components/translator/sqlg/render.h"
#include "components/translator/utils.h"
#include "shared/compile_memory.h"
#include "shared/config.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/feature_fetch.h"
#include "shared/debug/input_left_unrewritten.h"
#include "shared/debug/output_store.h"
#include "shared/debug/registry_feature_missing.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "sqltree/errors.h"
#include "sqltree/generator.h"
#include "sqltree/json.h"
#include "sqltree/optimizer.h"
#include "sqltree/parser.h"

namespace tarnvale::translator {

using shared::ApplicationException;
using shared::DebugLevel;
using shared::DebugStage;
using value::Value;

namespace {

// A query's WHERE keeps the rows its condition holds for: a condition of another type (a text, a
// number, a row) is refused where it is written, not handed to a database that would refuse it
// (or, as DuckDB does for a number, read it as a truth value). NULL and a type not known yet pass.
void refuse_where_not_boolean(const datamodel::QueryAttributes& query_attributes,
                              LocalFeatures& lf) {
  const datamodel::ExprPtr& where = query_attributes.where;
  if (!where || where->is_empty())
    return;
  const datamodel::TypePtr type = where->get_type(&lf);
  if (!type || type->is_boolean() || type->is_unknown() || type->is_unspecified() ||
      type->is_empty())
    return;
  std::vector<datamodel::Location> at =
      datamodel::position_info_to_locations(query_attributes.where_position);
  if (const std::optional<FeatureName> name = where->get_value_feature_name(); at.empty() && name)
    at = datamodel::feature_name_to_location(*name, lf);
  throw shared::UserException("QUERY-WHERE-NOT-BOOLEAN",
                              "The WHERE condition of a query must be a BOOLEAN expression; got " +
                                  type->serialize(shared::LanguageEnum::QUELM) + ".",
                              at.empty() ? shared::Locations()
                                         : shared::make_locations(std::move(at)));
}

// Features that should have been replaced by a binding or table rewrite before the query build.
const std::set<std::string, std::less<>> kSourceKinds = {
    "INPUT",         "INPUT_TRANSFORM_L",   "EXTERNAL_SQL", "EXTERNAL_SQL_QUERY", "SOURCE_JDBC",
    "EXTERNAL_VIEW", "EXTERNAL_VIEW_QUERY", "SOURCE_REDIS", "SOURCE_HTTP"};

// How a bound input that the query would leave out is bound, for the advice of its error.
enum class UnreadBinding {
  TOP_LEVEL,            // at the top level, read by nothing selected
  NESTED,               // under NESTED, read by no EXTEND or RELATED of the selection
  READ_BY_NESTED_QUERY, // at the top level, read only inside an EXTEND or RELATED of the selection
};

// FOR-BINDING-NOT-READ for the bound input `input`, located where `located_at` is defined. An
// input bound under NESTED gives rows only to the EXTEND and RELATED queries that read it, and
// selecting it is refused; one bound at the top level gives rows to the outer query, which an
// EXTEND or RELATED body does not read: the message says what the user can do instead.
shared::UserException binding_not_read(const FeatureName& input, const FeatureName& located_at,
                                       UnreadBinding how, LocalFeatures& lf) {
  std::string message;
  switch (how) {
  case UnreadBinding::NESTED:
    message = "The FOR clause binds " + input +
              " under NESTED, which gives rows only to an EXTEND or RELATED that reads it, and "
              "none of the selection does; read it in an EXTEND or RELATED of the selection, or "
              "drop the binding.";
    break;
  case UnreadBinding::READ_BY_NESTED_QUERY:
    message = "The FOR clause binds " + input +
              " at the top level, which gives rows to the outer query, but only an EXTEND or "
              "RELATED of the selection reads it; write NESTED before its binding in the FOR "
              "clause so that it gives that EXTEND or RELATED its rows.";
    break;
  case UnreadBinding::TOP_LEVEL:
    message = "The FOR clause binds " + input +
              ", which no selected feature reads; select it, or compute the selection from it, so "
              "that the query has the binding's rows.";
    break;
  }
  return shared::UserException(
      "FOR-BINDING-NOT-READ", message,
      shared::make_locations(datamodel::feature_name_to_location(located_at, lf)),
      Value::dict({{"feature_name", Value(input)}}));
}

// The inputs a FOR clause binds, at the top level or under NESTED.
std::unordered_set<std::string> for_bound_inputs(LocalFeatures& lf) {
  std::unordered_set<std::string> out;
  for (const auto& [name, binder] : lf.iter_all())
    if (binder && binder->function && binder->function->starts_with("BIND_"))
      if (const datamodel::ExprPtr bound = binder->param("features"))
        for (auto& input : datamodel::expr_to_feature_names(bound))
          out.insert(std::move(input));
  return out;
}

bool has_option(const std::vector<std::string>& options, std::string_view option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}

Value text_list(const std::vector<std::string>& items) {
  Value::List out;
  out.reserve(items.size());
  for (const auto& s : items)
    out.emplace_back(s);
  return Value::list(std::move(out));
}

void record(const std::string& key, const Value& value, DebugStage stage,
            DebugLevel level = DebugLevel::DEBUG,
            std::optional<std::string> description = std::nullopt) {
  shared::add_output_data(key, value,
                          {.stage = stage, .level = level, .description = std::move(description)});
}

Value function_map(const LocalFeatures& lf) {
  Value out = Value::dict();
  for (const auto& [name, feature] : lf.iter_all())
    out.as_dict().set(Value(name),
                      feature && feature->function ? Value(*feature->function) : Value());
  return out;
}

std::string last_piece(std::string_view reference) {
  const std::size_t dot = reference.rfind('.');
  return std::string(dot == std::string_view::npos ? reference : reference.substr(dot + 1));
}

std::size_t piece_count(std::string_view reference) {
  return static_cast<std::size_t>(std::count(reference.begin(), reference.end(), '.')) + 1;
}

std::string printed_type(const Value& v) {
  return fmt::format("<class '{}'>", v.type_name());
}

// The stack entry a fetch pushed: popped once, at the normal exit or when a step fails.
class PushedReference {
public:
  explicit PushedReference(const std::string& reference) {
    shared::set_output_data_stack(reference);
  }
  ~PushedReference() {
    if (!popped_)
      shared::pop_output_data_stack();
  }
  PushedReference(const PushedReference&) = delete;
  PushedReference& operator=(const PushedReference&) = delete;
  void pop() {
    if (!popped_)
      shared::pop_output_data_stack();
    popped_ = true;
  }

private:
  bool popped_ = false;
};

// The names an expression lists, a feature literal standing for its feature's name.
std::vector<std::string> listed_names(const datamodel::ExprPtr& expr,
                                      const LocalFeatures& local_features) {
  std::vector<std::string> out;
  if (!expr)
    return out;
  for (const auto& v : expr->get_inner_values(&local_features).iterate()) {
    if (v.is_str())
      out.push_back(v.as_str());
    else if (auto f = v.object_as<datamodel::Feature>())
      out.push_back(f->name);
  }
  return out;
}

NameAndType name_and_type(const std::string& name, LocalFeatures& local_features) {
  return {name, registry::held_feature_type(name, local_features)->serialize(LanguageEnum::QUELM)};
}

std::optional<std::string> terminal_cte_of(const Value& cte_layout) {
  if (cte_layout.is_none())
    return std::nullopt;
  if (auto layout = cte_layout.object_as<CteLayout>())
    return layout->get_terminal_cte();
  Value name = cte_layout.getattr("get_terminal_cte").call({});
  return name.is_none() ? std::nullopt : std::optional<std::string>(name.as_str());
}

// The steps of the chain below after its layering rewrite features of these functions only: the
// lookups, traversals and transforms, and the table rewrite the external sources, the inputs and
// the bindings of rows. A catalogue that holds none leaves those steps nothing to change, so the
// layering made before them still stands after them.
bool rewrites_after_layering_change_nothing(const LocalFeatures& lf) {
  static const std::set<std::string, std::less<>> kRewritten = {"EXTEND",
                                                                "RELATED",
                                                                "TRANSFORM_U",
                                                                "RECURSE",
                                                                "ARRAY_MERGE_JOIN_FN",
                                                                "EXTERNAL_SQL_EXTRACT",
                                                                "EXTERNAL_VIEW_EXTRACT",
                                                                "EXTERNAL_SQL_QUERY",
                                                                "EXTERNAL_VIEW_QUERY",
                                                                "BIND_SQL",
                                                                "BIND_SQL_OR",
                                                                "BIND_VALUES",
                                                                "BIND_COLUMNS",
                                                                "INPUT",
                                                                "INPUT_TRANSFORM_L"};
  auto rewritten = [](const datamodel::FeaturePairs& pairs) {
    return std::any_of(pairs.begin(), pairs.end(), [](const auto& p) {
      return p.second && p.second->function && kRewritten.contains(*p.second->function);
    });
  };
  return !rewritten(lf.iter_all()) && !rewritten(lf.iter_full_closure());
}

// The LIKE rewrite changes patterns of held features in place, outside an operation: a changed
// pattern is counted as an edit, so that what was found about the catalogue before is looked at
// again.
void rewrite_like_trailing_escape_counted(LocalFeatures& lf) {
  std::vector<std::pair<datamodel::FeaturePtr, datamodel::ExprPtr>> patterns;
  for (const auto& [name, feature] : lf.features)
    if (feature && feature->function)
      if (const auto param = like_pattern_param(*feature->function))
        patterns.emplace_back(feature, feature->param(*param));
  if (patterns.empty())
    return;
  rewrite_like_trailing_escape(lf);
  for (const auto& [feature, pattern] : patterns)
    if (feature->param(*like_pattern_param(*feature->function)) != pattern) {
      lf.note_edit();
      return;
    }
}

// A path starting with / is a JSON pointer on DuckDB, which reads its tokens (~1 a slash, ~0 a
// tilde) as keys and its tokens of digits as positions; the other engines would read the whole
// text as one key. The same steps as a JSONPath, so that every engine reads what DuckDB reads;
// nullopt for a token DuckDB does not read or a key holding a double quote (which no JSONPath
// names).
std::optional<std::string> json_pointer_as_path(const std::string& pointer) {
  std::string out = "$";
  std::size_t i = 1;
  for (;;) {
    const std::size_t next = std::min(pointer.find('/', i), pointer.size());
    std::string token;
    for (std::size_t k = i; k < next; ++k) {
      if (pointer[k] == '~') {
        if (k + 1 >= next || (pointer[k + 1] != '0' && pointer[k + 1] != '1'))
          return std::nullopt;
        token += pointer[++k] == '0' ? '~' : '/';
      } else {
        token += pointer[k];
      }
    }
    if (token.find('"') != std::string::npos)
      return std::nullopt;
    const bool digits =
        !token.empty() && token.find_first_not_of("0123456789") == std::string::npos;
    out += digits ? "[" + token + "]" : ".\"" + token + "\"";
    if (next == pointer.size())
      return out;
    i = next + 1;
  }
}

// DuckDB reads no bracketed key ($["a b"]) in a JSON path, and BigQuery's JSON_QUERY reads only
// the quoted member ($."a b"): a literal path is written in the form the syntax tree gives it, so
// that both emitters pass the engine the same path. A bracketed key is its text as written: on
// DuckDB, which reads escapes in a quoted member, its backslashes are escaped, and a path naming
// the empty key is the JSON pointer DuckDB reads for it. The form written reads back as itself.
void rewrite_json_paths(LocalFeatures& lf) {
  const std::optional<shared::LanguageEnum> language = lf.get_language();
  const bool duckdb = language && *language == shared::LanguageEnum::DUCKDB;
  for (const auto& entry : lf.features) {
    // Named, not bound: the refusal below captures them.
    const auto& name = entry.first;
    const auto& feature = entry.second;
    if (!feature || !feature->function ||
        (*feature->function != "JSON_EXTRACT" && *feature->function != "JSON_EXTRACT_SCALAR"))
      continue;
    const datamodel::ExprPtr path = feature->param("json_path");
    if (!path || !path->is_literal() || !path->get_value().is_str())
      continue;
    // A text literal holds its quotes doubled, as written between the SQL quotes.
    const std::string& text = path->get_value().as_str();
    const std::string unquoted = shared::replace_multiple(text, {"''"}, "'");
    std::optional<std::string> canonical =
        duckdb || !unquoted.starts_with('/')
            ? sqltree::canonical_json_path(unquoted)
            : json_pointer_as_path(unquoted).and_then(
                  [](const std::string& path) { return sqltree::canonical_json_path(path); });
    const bool refused_dialect = language && (*language == shared::LanguageEnum::DUCKDB ||
                                              *language == shared::LanguageEnum::BIGQUERY);
    // Trino's JSONPath names keys and positions alone as well: the syntax tree has no form of
    // another path, and the template would hand it to the engine as written.
    const bool trino = language && *language == shared::LanguageEnum::TRINO;
    auto refuse = [&](const std::string& why) {
      std::string code = *feature->function + "-NOT-SUPPORTED-DIALECT";
      std::replace(code.begin(), code.end(), '_', '-');
      throw shared::UserException(
          code,
          "The JSON path " + Value(unquoted).repr() + " " + why + " SQL dialect " +
              std::string(shared::member_name(*language)) + " can name, when defining " + name +
              ".",
          shared::make_locations(datamodel::feature_name_to_location(name, lf)),
          Value::dict({{"feature_name", Value(name)}}));
    };
    // A path of another form than keys and positions (a wildcard, a negative position) would
    // reach the engine as written through one emitter and be refused by the other.
    if (!canonical) {
      if (refused_dialect || trino)
        refuse("is not made of keys and positions ($.key, $['key'], $[\"key\"], $[0]), which is "
               "all a path of");
      continue;
    }
    // A key holding a double quote has no form DuckDB or BigQuery read ($."a\"b" reads as
    // no path there): both emitters refuse it at the call, not the engine when the query runs.
    if (!sqltree::canonical_json_path(*canonical) && refused_dialect)
      refuse("names a key holding a double quote, which no JSON path of");
    // DuckDB's JSON pointer, its one form of an empty key, cannot tell a key of digits from a
    // position: such a path is refused on BigQuery too, so that both engines answer alike.
    const std::optional<std::string> for_duckdb = sqltree::canonical_json_path(unquoted, "duckdb");
    if (!for_duckdb && refused_dialect)
      refuse("names the empty key and a key of digits, which no one JSON path of DuckDB can "
             "name; refused on");
    if (duckdb)
      canonical = for_duckdb;
    std::string written = shared::replace_multiple(*canonical, {"'"}, "''");
    if (written == text)
      continue;
    feature->params.set("json_path", datamodel::Expression::LiteralVarchar(std::move(written)));
    lf.note_edit();
  }
}

bool read_for_binding_rows(LocalFeatures& lf, const std::vector<FeatureName>& final_nodes);

// The three catalogue validations and the fixed chain of rewrites, a snapshot after each rewrite.
// Gives the layering made in the chain when the steps after it leave the catalogue as it was.
// `first_layering`, when given, is the layering of the catalogue made just before, which edited
// nothing: the preparation takes it when the steps before it edit nothing either.
std::shared_ptr<const KeptLayering>
run_rewrite_chain(LocalFeatures& lf, const Value& catalogue,
                  const std::shared_ptr<datamodel::QueryAttributes>& query_attributes,
                  std::vector<FeatureName>& final_nodes, const std::vector<std::string>& options,
                  LanguageEnum language, std::shared_ptr<const KeptLayering> first_layering,
                  bool reads_for_bindings) {
  const LocalFeatures::EditStamp after_layering = lf.edit_stamp();
  // While the request collects output, each rewrite's feature changes are traced as well.
  std::optional<LocalFeatures::FunctionSnapshot> functions;
  if (LocalFeatures::mutations_traced())
    functions = lf.function_snapshot();
  auto snapshot = [&](const char* key) {
    record(key, catalogue, DebugStage::REWRITES);
    if (functions) {
      lf.record_feature_mutations(key, *functions);
      functions = lf.function_snapshot();
    }
  };
  lf.validate_entity_marker_features();
  lf.validate_input_row_entity_annotations();
  lf.validate_external_columns_field_entities();
  lf.rewrite_external_table();
  snapshot("specific_after_external_table");
  lf.rewrite_bind_keyset();
  snapshot("specific_after_bind_keyset");
  lf.rewrite_function_external();
  snapshot("specific_after_function_external");
  lf.rewrite_bind_columns();
  snapshot("specific_after_bind_columns");
  lf.rewrite_bind_value();
  lf.rewrite_bound_feature_definitions(/*strict_mode=*/true);
  snapshot("specific_after_bind");
  lf.rewrite_eval_const();
  snapshot("specific_after_eval_const");
  lf.rewrite_element_at_key_or_keys();
  snapshot("specific_after_element_at_key_or_keys");
  lf.rewrite_features_related_batch();
  snapshot("specific_after_related_batch");
  lf.rewrite_related();
  snapshot("specific_after_related");
  lf.rewrite_prepared_statements();
  snapshot("specific_after_prepared_statements");
  const LocalFeatures::EditStamp before_replacements = lf.edit_stamp();
  lf.rewrite_macros();
  snapshot("specific_after_macros");
  lf.rewrite_udfs();
  snapshot("specific_after_udfs");
  lf.rewrite_variants();
  snapshot("specific_after_variants");
  // A macro call or a variant reads its replacement where its base read the replaced input: a
  // binding of that input is now read by nothing and gives the query its rows as such a binding
  // does, with the edges onto it asked again of the rewritten catalogue.
  if (reads_for_bindings && lf.edit_stamp() != before_replacements)
    read_for_binding_rows(lf, final_nodes);
  rewrite_like_trailing_escape_counted(lf);
  // Trino refuses no path here: it is given the pointer's steps, and every other path as its
  // SQL library writes it anyway.
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::BIGQUERY ||
      language == LanguageEnum::TRINO)
    rewrite_json_paths(lf);
  lf.rewrite_features_agg_full_table();
  snapshot("specific_after_agg_full_table");
  if (has_option(options, "transform_a")) {
    final_nodes = lf.rewrite_features_agg_transform(Value(query_attributes));
    snapshot("specific_after_agg_transform");
  }
  lf.set_final_nodes(final_nodes);
  lf.set_options(options);
  // Every rewrite above that found nothing to rewrite counted no edit: with no count since the
  // layering, the catalogue is the one it laid out. The refresh then sets the partition and the
  // name lists, which the layering's question holds: asked the same question, the layering
  // gives the same answer, and the preparation takes it.
  if (lf.edit_stamp() != after_layering)
    first_layering = nullptr;
  if (!lf.refresh())
    first_layering = nullptr;
  std::shared_ptr<const KeptLayering> prepared;
  {
    LayeringReuse reuse(lf, std::move(first_layering));
    lf.prepare_query();
    if (rewrites_after_layering_change_nothing(lf))
      prepared = reuse.latest();
  }
  // Without a feature these steps rewrite, they change nothing: what the refresh and the
  // inference above found stands after them, as the layering does.
  std::optional<LocalFeatures::UnchangedSteps> unchanged;
  if (prepared)
    unchanged.emplace(lf);
  lf.audit();
  lf.rewrite_features_extend();
  snapshot("specific_after_extend");
  lf.rewrite_features_related();
  snapshot("specific_after_related");
  lf.rewrite_features_transform_u();
  snapshot("specific_after_transform_u");
  lf.rewrite_features_recurse();
  snapshot("specific_after_recurse");
  lf.rewrite_features_array_merge_join();
  snapshot("specific_after_array_merge_join");
  lf.rewrite_features_tables(language);
  snapshot("specific_after_tables");
  return prepared;
}

} // namespace

// --- Result record ------------------------------------------------------------------------------

namespace {

// A FOR clause gives the query its rows. An aggregate of the outer query that reads none of
// them (COUNT(*), SUM(1), MAX of a constant) still aggregates them: it gets an extra edge onto one
// bound input of each binding, so that the layering places it after the bindings' rows, and what
// reads it is computed at its grain, one row. When no selected feature reads a bound input then (a
// constant), the selection is still computed over those rows: each selected feature gets the
// edges, and the table rewrite sees the inputs. A NESTED binding gives rows to the nested queries
// that read it and never to the outer query: it gets no such edge. Returns whether an edge was
// added.
bool read_for_binding_rows(LocalFeatures& lf, const std::vector<FeatureName>& final_nodes) {
  static const std::set<std::string, std::less<>> kRowBinders = {"BIND_VALUES", "BIND_SQL",
                                                                 "BIND_SQL_OR", "BIND_COLUMNS"};
  std::vector<FeatureName> anchors;                // one bound input per binding
  std::vector<std::vector<FeatureName>> inputs_of; // each binding's bound inputs, as anchors
  std::vector<bool> nested_binding;                // FOR NESTED, as anchors
  std::unordered_set<std::string> bound;
  for (const FeatureName& binder : lf.isolated_features) {
    datamodel::FeaturePtr f = lf.contains(binder) ? lf.get(binder) : nullptr;
    if (!f || !f->function || !kRowBinders.contains(*f->function))
      continue;
    datamodel::ExprPtr features = f->param("features");
    if (!features || features->is_empty())
      continue;
    bool anchored = false;
    for (const FeatureName& target : datamodel::expr_to_feature_names(features)) {
      datamodel::FeaturePtr t = lf.contains(target) ? lf.get(target) : nullptr;
      if (!t || !t->function || *t->function != "INPUT")
        continue;
      bound.insert(target);
      if (!anchored) {
        anchors.push_back(target);
        inputs_of.emplace_back();
        const datamodel::ExprPtr nested = f->param("nested");
        nested_binding.push_back(nested && nested->is_literal() &&
                                 nested->get_value() == Value(true));
        anchored = true;
      }
      inputs_of.back().push_back(target);
    }
  }
  if (std::ranges::find(nested_binding, false) == nested_binding.end())
    return false;
  // Whether each feature reads a bound input, settled children first on an explicit stack.
  std::unordered_map<std::string, bool> reads;
  auto reads_bound = [&](const FeatureName& root) {
    std::vector<std::pair<FeatureName, bool>> stack{{root, false}};
    while (!stack.empty()) {
      auto [name, expanded] = stack.back();
      stack.pop_back();
      if (reads.contains(name) && !expanded)
        continue;
      if (bound.contains(name) || !lf.contains(name)) {
        reads[name] = bound.contains(name);
        continue;
      }
      const std::vector<FeatureName> deps = compute_direct_dependencies(name, lf, nullptr, false);
      if (!expanded) {
        reads.emplace(name, false); // a cycle reads nothing through itself
        stack.emplace_back(name, true);
        for (const FeatureName& d : deps)
          if (!reads.contains(d))
            stack.emplace_back(d, false);
        continue;
      }
      bool any = false;
      for (const FeatureName& d : deps)
        if (auto it = reads.find(d); it != reads.end() && it->second)
          any = true;
      reads[name] = any;
    }
    return reads[root];
  };
  auto anchor = [&](const FeatureName& name) {
    FeatureDependencyList deps;
    if (const auto* held = lf.additional_dependencies.find(name))
      deps = *held;
    for (std::size_t i = 0; i < anchors.size(); ++i)
      if (!nested_binding[i] && std::ranges::find(deps, anchors[i]) == deps.end())
        deps.push_back(anchors[i]);
    lf.additional_dependencies.set(name, std::move(deps));
  };
  // The aggregates the selection reaches in the outer query: what an EXTEND or RELATED computes
  // in its nested query aggregates the rows of its own bindings.
  std::vector<FeatureName> row_free_aggregates;
  {
    std::unordered_set<std::string> seen;
    std::vector<FeatureName> stack(final_nodes.rbegin(), final_nodes.rend());
    while (!stack.empty()) {
      FeatureName name = std::move(stack.back());
      stack.pop_back();
      if (!lf.contains(name) || !seen.insert(name).second)
        continue;
      const datamodel::FeaturePtr f = lf.get(name);
      if (f && f->function && registry::is_aggregate_function(*f->function) &&
          !registry::is_window_function(*f->function) && !reads_bound(name))
        row_free_aggregates.push_back(name);
      std::vector<FeatureName> deps = compute_direct_dependencies(name, lf, nullptr, false);
      if (f)
        keep_reads_outside_nested_query(*f, deps);
      for (auto it = deps.rbegin(); it != deps.rend(); ++it)
        stack.push_back(std::move(*it));
    }
  }
  for (const FeatureName& name : row_free_aggregates)
    anchor(name);
  // What was settled before the edges were added no longer holds.
  if (!row_free_aggregates.empty())
    reads.clear();
  // A selection that reads the rows already places everything it computes after them: those of
  // the bindings it reads. A binding of FOR CROSS that nothing reads, not even a nested query,
  // still gives the query its rows: each selected feature gets an edge onto it.
  if (std::ranges::any_of(final_nodes, [&](const FeatureName& name) {
        return lf.contains(name) && reads_bound(name);
      })) {
    std::unordered_set<std::string> reached(final_nodes.begin(), final_nodes.end());
    for (auto& n : get_upstream_dependencies(final_nodes, lf, nullptr, false))
      reached.insert(std::move(n));
    FeatureDependencyList unread;
    for (std::size_t i = 0; i < anchors.size(); ++i)
      if (!nested_binding[i] && std::ranges::none_of(inputs_of[i], [&](const FeatureName& input) {
            return reached.contains(input);
          }))
        unread.push_back(anchors[i]);
    if (unread.empty())
      return !row_free_aggregates.empty();
    for (const FeatureName& name : final_nodes) {
      if (!lf.contains(name))
        continue;
      FeatureDependencyList deps;
      if (const auto* held = lf.additional_dependencies.find(name))
        deps = *held;
      for (const FeatureName& a : unread)
        if (std::ranges::find(deps, a) == deps.end())
          deps.push_back(a);
      lf.additional_dependencies.set(name, std::move(deps));
    }
    return true;
  }
  bool added = !row_free_aggregates.empty();
  for (const FeatureName& name : final_nodes) {
    if (!lf.contains(name))
      continue;
    anchor(name);
    added = true;
  }
  return added;
}

Value pair_value(const NameAndType& p) {
  return Value::list({Value(p.first), Value(p.second)});
}

} // namespace

Value FetchSqlQueryOutput::model_dump() const {
  Value::List in;
  for (const auto& input : inputs) {
    if (const auto* single = std::get_if<NameAndType>(&input)) {
      in.push_back(pair_value(*single));
    } else {
      Value::List group;
      for (const auto& p : std::get<std::vector<NameAndType>>(input))
        group.push_back(pair_value(p));
      in.push_back(Value::list(std::move(group)));
    }
  }
  Value::List out;
  for (const auto& p : outputs)
    out.push_back(pair_value(p));
  return Value::dict({{"query", Value(query)},
                      {"inputs", Value::list(std::move(in))},
                      {"outputs", Value::list(std::move(out))},
                      {"terminal_cte", terminal_cte ? Value(*terminal_cte) : Value()}});
}

std::string FetchSqlQueryOutput::repr() const {
  Value d = model_dump();
  return fmt::format(
      "FetchSqlQueryOutput(query={}, inputs={}, outputs={}, terminal_cte={})",
      d.as_dict().get(Value("query")).repr(), d.as_dict().get(Value("inputs")).repr(),
      d.as_dict().get(Value("outputs")).repr(), d.as_dict().get(Value("terminal_cte")).repr());
}

// --- Inputs and outputs ---------------------------------------------------------------------

namespace {

// The bindings that bind the features their "features" parameter lists.
const std::set<std::string, std::less<>> kListBindings = {"BIND_VALUES", "BIND_SQL", "BIND_SQL_OR",
                                                          "BIND_COLUMNS", "BIND_KEYSET"};

} // namespace

FetchSqlQueryOutput
compute_sql_query_inputs_and_outputs(const datamodel::QueryAttributes& query_attributes,
                                     LocalFeatures& local_features) {
  FetchSqlQueryOutput out;
  for (const auto& [name, feature] : local_features.iter_structural_closure()) {
    const std::string function = feature && feature->function ? *feature->function : "";
    if (function == "BIND_VALUE")
      out.inputs.emplace_back(name_and_type(name, local_features));
    if (kListBindings.contains(function)) {
      datamodel::ExprPtr features = feature->param("features");
      if (!features)
        throw ApplicationException(
            "FETCH-BINDING-FEATURES-MISSING",
            fmt::format("The binding {} ({}) has no parameter 'features'", name, function));
      std::vector<NameAndType> group;
      for (const auto& bound : listed_names(features, local_features))
        group.push_back(name_and_type(bound, local_features));
      out.inputs.emplace_back(std::move(group));
    }
  }
  for (const auto& name : listed_names(query_attributes.select, local_features))
    if (local_features.contains(name))
      out.outputs.push_back(name_and_type(name, local_features));
  return out;
}

// --- Registry preload -------------------------------------------------------------------------

namespace {

// The roots and the stored inputs that a binding of the catalogue binds without holding them: a
// FOR binding may bind a persisted input that nothing selected reads, and then still gives the
// query its rows, as it does for an input the request defines.
std::vector<FeatureName> with_bound_stored_inputs(const std::vector<FeatureName>& roots,
                                                  LocalFeatures& local_features) {
  std::vector<FeatureName> out = roots;
  std::unordered_set<std::string> listed(roots.begin(), roots.end());
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (!feature || !feature->function || !kListBindings.contains(*feature->function))
      continue;
    for (const auto& bound : listed_names(feature->param("features"), local_features))
      if (!bound.starts_with("UNNAMED_") && !local_features.contains(bound) &&
          registry::is_feature(bound, local_features) && listed.insert(bound).second)
        out.push_back(bound);
  }
  return out;
}

// The features the nested queries of the selection's stages (EXTEND and RELATED bodies) read.
std::unordered_set<std::string> read_by_nested_queries(const std::vector<FeatureName>& roots,
                                                       LocalFeatures& local_features) {
  std::vector<FeatureName> reached = get_upstream_dependencies(roots, local_features, nullptr,
                                                               /*follow_feature_literals=*/false);
  reached.insert(reached.end(), roots.begin(), roots.end());
  std::vector<FeatureName> bodies;
  for (const FeatureName& name : reached) {
    const datamodel::FeaturePtr f =
        local_features.contains(name) ? local_features.get(name) : nullptr;
    if (const auto* params = f ? nested_query_params(*f) : nullptr)
      for (const auto& [param, e] : f->params)
        if (params->contains(param))
          for (auto& n : datamodel::expr_to_feature_names(e))
            bodies.push_back(std::move(n));
  }
  std::unordered_set<std::string> read(bodies.begin(), bodies.end());
  for (auto& n : get_upstream_dependencies(bodies, local_features, nullptr, false))
    read.insert(std::move(n));
  return read;
}

// What the nested queries of the selection's stages read: their bodies, and the features the ON
// texts of an EXTEND name as written, with what these read.
std::unordered_set<std::string> read_inside_nested_queries(const std::vector<FeatureName>& roots,
                                                           LocalFeatures& local_features) {
  std::unordered_set<std::string> read = read_by_nested_queries(roots, local_features);
  std::vector<FeatureName> reached = get_upstream_dependencies(roots, local_features, nullptr,
                                                               /*follow_feature_literals=*/false);
  reached.insert(reached.end(), roots.begin(), roots.end());
  std::vector<FeatureName> on_reads;
  for (const FeatureName& name : reached)
    if (const datamodel::FeaturePtr f =
            local_features.contains(name) ? local_features.get(name) : nullptr)
      for (auto& r : extend_on_text_reads(*f, local_features))
        on_reads.push_back(std::move(r));
  for (auto& n : get_upstream_dependencies(on_reads, local_features, nullptr, false))
    read.insert(std::move(n));
  read.insert(on_reads.begin(), on_reads.end());
  return read;
}

} // namespace

void _preload_registry_dependencies_for_fetch(LocalFeatures& local_features,
                                              const std::vector<FeatureName>& roots) {
  if (roots.empty())
    return;
  struct SuppressRefresh {
    LocalFeatures& lf;
    explicit SuppressRefresh(LocalFeatures& l) : lf(l) { lf._suppress_refresh = true; }
    ~SuppressRefresh() { lf._suppress_refresh = false; }
  } suppress(local_features);

  local_features.load_features(roots, "preload_registry_deps.roots");
  local_features.load_unnamed_features("preload_registry_deps.roots_unnamed");
  auto size = [&] { return static_cast<std::int64_t>(local_features.features.size()); };
  shared::record_preload_registry_deps(
      {.iteration = 0, .frontier = roots, .upstream = {}, .pending = roots, .keys_after = size()});

  std::vector<FeatureName> frontier = roots;
  std::unordered_set<std::string> seen;
  for (const auto& key : local_features.keys())
    seen.insert(key);
  // The chain is followed to its end: every iteration that goes on adds a name to `seen`, so a
  // finite registry ends it, and a cycle ends at its first repeated name. Stopping at a fixed
  // depth would leave the deeper stored features out, and the request would fail on a feature
  // the registry holds.
  for (int n = 1;; ++n) {
    std::vector<FeatureName> upstream = get_upstream_dependencies(
        frontier, local_features, nullptr, /*follow_feature_literals=*/false);
    // What the ON text of a stored EXTEND or RELATED names is read by its nested query, through no
    // edge of the graph: loaded as well, it is there for that query as a feature the request
    // defines is.
    for (const auto& name : frontier)
      if (const datamodel::FeaturePtr f =
              local_features.contains(name) ? local_features.get(name) : nullptr)
        for (auto& read : on_condition_reads(*f, local_features))
          upstream.push_back(std::move(read));
    std::vector<FeatureName> pending;
    for (const auto& name : upstream)
      if (!seen.contains(name))
        pending.push_back(name);
    if (pending.empty())
      break;
    const std::string label = "preload_registry_deps.iter_" + std::to_string(n);
    local_features.load_features(pending, label);
    local_features.load_unnamed_features(label + "_unnamed");
    shared::record_preload_registry_deps({.iteration = n,
                                          .frontier = frontier,
                                          .upstream = upstream,
                                          .pending = pending,
                                          .keys_after = size()});
    seen.insert(pending.begin(), pending.end());
    frontier = std::move(pending);
  }
}

LocalFeaturesPtr with_registry_dependencies_of(LocalFeatures& local_features,
                                               const FeatureName& root) {
  std::vector<FeatureName> reached = get_upstream_dependencies({root}, local_features, nullptr,
                                                               /*follow_feature_literals=*/false);
  reached.push_back(root);
  if (std::ranges::none_of(reached, [&](const FeatureName& name) {
        return !local_features.contains(name) && registry::is_feature(name, local_features);
      }))
    return nullptr;
  LocalFeaturesPtr loaded = local_features.clone();
  _preload_registry_dependencies_for_fetch(*loaded, {root});
  return loaded;
}

namespace {

// Whether the options name an optimisation level other than the default sentinel.
bool named_optimization_level(const std::vector<std::string>& options) {
  namespace opt = sqlg::optimization;
  for (const std::string& entry : options)
    if (entry.starts_with(opt::_OPTIMIZE_OPTION_PREFIX))
      return std::string_view(entry).substr(opt::_OPTIMIZE_OPTION_PREFIX.size()) !=
             opt::SQLG_OPTIMIZATION_DEFAULT_SENTINEL;
  return false;
}

// Whether the SQL text may open as many CTEs as the DuckDB WITH block shortening takes: a cheap
// count of "AS (" before the SQL library reads the text.
bool might_hold_long_with_block(std::string_view sql) {
  const std::size_t needed = sqlg::optimization::FoldCteRunsLimits{}.min_ctes;
  std::size_t seen = 0;
  for (std::size_t at = sql.find("AS ("); at != std::string_view::npos && seen < needed;
       at = sql.find("AS (", at + 4))
    ++seen;
  return seen >= needed;
}

// A long query lists the columns each step carries from the one before: n steps that each add
// one carry n²/2 names (a chain of 1,000 selected features is 22 MB of SQL, which DuckDB takes
// 20 s and 5 GB to read). The SQL library's rule writes them as the source's star where no reader
// sees their order. Columns the compilation wrote as stand-ins are starred as the rule would
// star them listed, and listed otherwise.
sqltree::NodePtr carried_by_star(const sqltree::NodePtr& tree,
                                 const sqltree::CarriedStandIns& stand_ins = {},
                                 const sqltree::CarriedStandInBases& bases = {}) {
  return sqlg::optimization::has_long_with_block(tree,
                                                 sqlg::optimization::FoldCteRunsLimits{}.min_ctes)
             ? sqltree::star_carried_columns(tree, stand_ins, bases)
             : sqltree::list_carried_stand_ins(tree, stand_ins);
}

// Whether the syntax-tree compilation of a top-level fetch may write carried columns as
// stand-ins: its level runs no pass that reads the columns a CTE lists (the flat layout only
// reorders and renames CTEs). Debug records change nothing here: the compilation does the same
// work with them or without, and the records of the CTEs as built show the stand-ins (see
// record_carried_stand_ins).
bool may_write_carried_stand_ins(const std::vector<std::string>& options) {
  namespace opt = sqlg::optimization;
  opt::SqlgOptimizationLevel level;
  try {
    level = opt::parse_sqlg_optimization_level(options);
  } catch (const std::invalid_argument&) {
    return false; // refused where the level is read
  }
  return level == opt::SqlgOptimizationLevel::FLAT || level == opt::SqlgOptimizationLevel::NONE;
}

// The records of the CTEs as they are built show the carried columns a stage wrote as a stand-in
// star ("__TV_CARRIED_<n>__".*), which the query's SQL then lists or stars: this record says how
// many columns each stands for (the names are those its stage of "query_plan" reports).
void record_carried_stand_ins(const sqltree::CarriedStandIns& markers) {
  if (markers.empty() || !shared::should_collect(shared::cv_debug_mode.get(), false))
    return;
  const shared::DebugMemoryScope debug_account;
  std::vector<std::pair<std::int64_t, const sqltree::CarriedStandIns::value_type*>> ordered;
  for (const auto& entry : markers) {
    std::int64_t index = 0;
    for (const char c : entry.first)
      if (c >= '0' && c <= '9')
        index = index * 10 + (c - '0');
    ordered.emplace_back(index, &entry);
  }
  std::ranges::sort(ordered, {}, &decltype(ordered)::value_type::first);
  Value::List items;
  for (const auto& [index, entry] : ordered)
    items.push_back(Value::dict({{"stand_in", Value(entry->first)},
                                 {"columns", Value(static_cast<std::int64_t>(
                                                 entry->second ? entry->second->size() : 0))}}));
  record("carried_stand_ins", Value::list(std::move(items)), DebugStage::SQL_GENERATION,
         DebugLevel::DEBUG, "The carried columns each stand-in star of the CTE records stands for");
}

} // namespace

// --- The fetch --------------------------------------------------------------------------------

const shared::ContextVar<std::int64_t> cv_unread_sql_nesting{"cv_unread_sql_nesting", -1};

FetchSqlQueryOutput fetch_sql_query(const FetchSqlQueryArgs& args) {
  if (!args.query_attributes || !args.local_features_specific)
    throw ApplicationException(
        "FETCH-ARGUMENT-REQUIRED",
        "fetch_sql_query needs query_attributes and local_features_specific");
  const auto& query_attributes = args.query_attributes;
  const LocalFeaturesPtr& lf_ptr = args.local_features_specific;
  LocalFeatures& lf = *lf_ptr;
  const Value catalogue(lf_ptr);

  std::vector<FeatureName> features_non_affected =
      args.features_non_affected.value_or(std::vector<FeatureName>{});
  if (!args.language)
    throw ApplicationException("LANGUAGE-REQUIRED", "Language must be provided");
  if (!args.reference)
    throw ApplicationException("REFERENCE-REQUIRED", "Reference is required");
  const std::string& reference = *args.reference;

  // The compilations this one encloses write their WITH blocks inside its CTEs: they name their
  // CTEs from its table.
  const auto cte_names = open_cte_name_table();
  PushedReference pushed(reference);
  const std::string current_reference = shared::get_current_reference();
  if (piece_count(current_reference) > MAX_REFERENCE_RECURSION)
    throw ApplicationException(
        "EXCEEDED-MAX-REFERENCE-RECURSION",
        fmt::format("Reference cannot exceed {} levels of recursion", MAX_REFERENCE_RECURSION));
  const LanguageEnum language_final = *args.language;
  const LanguageEnum language =
      language_final == LanguageEnum::SNOWFLAKE ? LanguageEnum::TRINO : language_final;
  if (!lf.emitter)
    throw ApplicationException(
        "FETCH-EMITTER-REQUIRED",
        "fetch_sql_query requires emitter on local_features_specific; set it before calling.");
  lf.set_language(language);
  const std::vector<std::string> options = args.options.value_or(std::vector<std::string>{});
  install_fetch_rewrite_operations();

  const std::vector<FeatureName> query_final_nodes = query_attributes->closure_final_nodes();
  const bool is_rewrite_table_fetch = last_piece(reference) == "rewrite_table";
  std::vector<FeatureName> final_nodes;
  if (is_rewrite_table_fetch && !lf.final_nodes.empty()) {
    std::unordered_set<std::string> listed;
    for (const std::vector<FeatureName>* list :
         std::initializer_list<const std::vector<FeatureName>*>{&lf.final_nodes,
                                                                &query_final_nodes})
      for (const auto& name : *list)
        if (listed.insert(name).second)
          final_nodes.push_back(name);
  } else {
    final_nodes = query_final_nodes;
  }

  record("fetch_params",
         Value::dict({{"query_attributes", Value(query_attributes)},
                      {"local_features_specific", catalogue},
                      {"features_non_affected", text_list(features_non_affected)}}),
         DebugStage::NESTED_ROOT);
  lf.set_final_nodes(final_nodes);
  // The snapshots below cost a walk of the catalogue each: built only for kept records.
  const bool recording = shared::should_collect(shared::cv_debug_mode.get(), false);
  if (recording)
    record("fetch_sql_query__registry_deps",
           shared::build_fetch_sql_query_registry_deps(lf, final_nodes, current_reference),
           DebugStage::NESTED_ROOT, DebugLevel::DEBUG,
           "Registry dep snapshot at nested fetch entry (H8)");
  std::vector<std::pair<std::vector<FeatureName>*, FeatureName>> top_level_bindings;
  std::vector<FeatureName> nested_bindings;
  std::unordered_set<std::string> defined_before_preload;
  for (const auto& key : lf.keys())
    defined_before_preload.insert(key);
  _preload_registry_dependencies_for_fetch(lf, with_bound_stored_inputs(final_nodes, lf));
  {
    std::vector<FeatureName> loaded;
    for (const auto& key : lf.keys())
      if (!defined_before_preload.contains(key))
        loaded.push_back(key);
    raise_for_unbound_stored_inputs(lf, loaded, current_reference);
    // The request's analysis placed its FOR bindings before the persisted features they bind
    // for were loaded: one only an EXTEND or RELATED body reads through them, NESTED or a CROSS
    // of top-level bindings, looked like the outer query's and gave its keys a column the outer
    // steps then read. The refresh places them again, now that the bodies are known; a top-level
    // one the refresh leaves unplaced that no nested query of the selection reads through (it
    // binds an input nothing selected reads) still gives the query its rows, and is put back.
    if (!loaded.empty()) {
      auto is_binding = [&](const FeatureName& name) {
        const datamodel::FeaturePtr f = lf.contains(name) ? lf.get(name) : nullptr;
        return f && f->function && f->function->starts_with("BIND_");
      };
      for (auto* list : {&lf.intermediary_nodes, &lf.isolated_features}) {
        for (const FeatureName& name : *list)
          if (is_binding(name)) {
            const datamodel::ExprPtr nested = lf.get(name)->param("nested");
            if (!(nested && nested->is_literal() && nested->get_value() == Value(true)))
              top_level_bindings.emplace_back(list, name);
            else
              nested_bindings.push_back(name);
          }
        std::erase_if(*list, is_binding);
      }
      // A persisted TRANSFORM is stored as written, with its METHOD: the request's own rewrite
      // of the method ran before it was loaded. It is typed again, as an inline one is: the
      // nested compilation that types it also leaves the inner query the stage reads. The
      // registry's copy stays as stored.
      for (const auto& name : loaded)
        if (const datamodel::FeaturePtr f = lf.get(name); f && f->function == "TRANSFORM") {
          auto copy = std::make_shared<datamodel::Feature>(*f);
          copy->feature_type = datamodel::unknown_type();
          lf.set(name, copy);
          rewrite_transform_method_of(name, copy, lf);
        }
    }
  }
  // Taken only while nothing the layering reads has changed since it, up to the fetch's own.
  std::shared_ptr<const KeptLayering> earlier_layering;
  if (args.earlier_layering.holds_for(lf))
    earlier_layering = args.earlier_layering.layering;
  if (recording)
    record("specific_at_entry", function_map(lf), DebugStage::NESTED_ROOT);
  // A refresh that sets the closure and the name lists only leaves the catalogue as the earlier
  // layering read it: the lists are part of the question it answered.
  if (!lf.refresh())
    earlier_layering = nullptr;
  if (!top_level_bindings.empty()) {
    const std::unordered_set<std::string> read = read_by_nested_queries(final_nodes, lf);
    for (const auto& [list, name] : top_level_bindings) {
      if (!lf.contains(name) || std::ranges::find(*list, name) != list->end() ||
          std::ranges::any_of(listed_names(lf.get(name)->param("features"), lf),
                              [&](const FeatureName& bound) { return read.contains(bound); }))
        continue;
      list->push_back(name);
      earlier_layering = nullptr;
    }
  }
  // A FOR NESTED binding gives rows to the nested queries that read what it binds, and to
  // nothing else: one that neither they nor the selection read is refused, as for the inputs the
  // request defines, rather than left out of the query.
  if (!is_rewrite_table_fetch && !nested_bindings.empty()) {
    const std::unordered_set<std::string> read = read_inside_nested_queries(final_nodes, lf);
    std::unordered_set<std::string> reached(final_nodes.begin(), final_nodes.end());
    for (auto& n : get_upstream_dependencies(final_nodes, lf, nullptr, false))
      reached.insert(std::move(n));
    for (const FeatureName& name : nested_bindings) {
      if (!lf.contains(name))
        continue;
      const std::vector<std::string> bound = listed_names(lf.get(name)->param("features"), lf);
      if (bound.empty() || std::ranges::any_of(bound, [&](const std::string& b) {
            return read.contains(b) || reached.contains(b);
          }))
        continue;
      throw binding_not_read(bound.front(), name, UnreadBinding::NESTED, lf);
    }
  }
  if (!is_rewrite_table_fetch && read_for_binding_rows(lf, final_nodes)) {
    lf.refresh();
    earlier_layering = nullptr;
  }
  const LocalFeatures::EditStamp after_refresh = lf.edit_stamp();
  validate_bind_keyset_params_are_constant(lf);
  if (lf.edit_stamp() != after_refresh)
    earlier_layering = nullptr;
  // Kept for the preparation after the rewrites, which asks the same question of a catalogue
  // that they may leave as it was. Only a layering that edited nothing is handed on: one that
  // loaded or typed features read the catalogue before it did so.
  std::shared_ptr<const KeptLayering> first_layering;
  {
    LayeringReuse reuse(lf, std::move(earlier_layering));
    const LocalFeatures::EditStamp before = lf.edit_stamp();
    lf.compute_features_per_layer(Value(), /*follow_feature_literals=*/false);
    if (lf.edit_stamp() == before)
      first_layering = reuse.latest();
  }
  if (recording)
    record("specific_after_compute_per_layer", function_map(lf), DebugStage::NESTED_ROOT);

  // A CREATE types a TRANSFORM's query without compiling it: what the query may not read is
  // refused here, where the feature is defined, not first where it is selected.
  if (has_option(options, "transform_u") || has_option(options, "transform_c"))
    raise_transform_forbidden_if_needed(lf, /*transforms_only=*/true);
  if (has_option(options, "inference_only")) {
    pushed.pop();
    return compute_sql_query_inputs_and_outputs(*query_attributes, lf);
  }
  // The terms are typed now; a dialect that cannot sort by one refuses it before any SQL is
  // written.
  refuse_order_by_types(*query_attributes, lf);
  refuse_where_not_boolean(*query_attributes, lf);
  record("specific_before_rewrites", catalogue, DebugStage::REWRITES);

  // Taken before the rewrites, which may replace the binders.
  const std::unordered_set<std::string> bound_inputs =
      is_rewrite_table_fetch ? std::unordered_set<std::string>{} : for_bound_inputs(lf);
  std::shared_ptr<const KeptLayering> prepared =
      run_rewrite_chain(lf, catalogue, query_attributes, final_nodes, options, language,
                        std::move(first_layering), !is_rewrite_table_fetch);

  std::vector<FeatureName> surviving_inputs;
  for (const auto& [name, feature] : lf.iter_structural_closure())
    if (feature && feature->function && kSourceKinds.contains(*feature->function))
      surviving_inputs.push_back(name);
  if (!surviving_inputs.empty())
    record("input_left_unrewritten_diagnostic",
           shared::build_input_left_unrewritten_diagnostic(lf, surviving_inputs,
                                                           shared::get_current_reference()),
           DebugStage::REQUEST_OVERFLOW, DebugLevel::INFO,
           "Diagnostic snapshot for AE/INPUT-LEFT-UNREWRITTEN");

  // A bound input the table rewrite did not reach would be computed from nothing, and the
  // selection over no rows of its binding: refused rather than written as SQL. An input no FOR
  // clause binds stays an input of the query (the check of a stored MACRO or VARIANT binds only
  // the inputs it replaces, and an aggregate over it lists the others to compute).
  if (!is_rewrite_table_fetch)
    for (const auto* nodes : {&lf.intermediary_nodes, &lf.isolated_features})
      for (const FeatureName& name : *nodes)
        if (datamodel::FeaturePtr f = lf.contains(name) ? lf.get(name) : nullptr;
            f && f->function && *f->function == "INPUT" && bound_inputs.contains(name)) {
          const std::vector<FeatureName> nested = nested_bound_inputs(lf);
          throw binding_not_read(name, name,
                                 std::ranges::find(nested, name) != nested.end()
                                     ? UnreadBinding::NESTED
                                 : read_inside_nested_queries(final_nodes, lf).contains(name)
                                     ? UnreadBinding::READ_BY_NESTED_QUERY
                                     : UnreadBinding::TOP_LEVEL,
                                 lf);
        }

  if (is_rewrite_table_fetch) {
    lf.set_final_nodes(datamodel::expr_to_feature_names(query_attributes->select));
    lf.refresh();
    // This preparation may load the features the selection names: the layering made before
    // is not handed on.
    lf.prepare_query();
    prepared = nullptr;
  }

  std::shared_ptr<sqlg::CarriedStandInTable> stand_ins;
  {
    const shared::OutputDataStack stack = shared::get_output_data_stack();
    if (lf.is_sqlglot_emitter() && language != LanguageEnum::QUERYPLAN &&
        !(stack && stack->size() > 2) && may_write_carried_stand_ins(options))
      stand_ins = std::make_shared<sqlg::CarriedStandInTable>();
  }
  auto stand_ins_scope = shared::scoped_set(sqlg::cv_carried_stand_ins, stand_ins);
  // On the template road, carried columns go as stand-ins where the SQL library may read the
  // template's SQL to shorten a long WITH block, which is where it stars them.
  std::shared_ptr<CarriedColumnStandIns> template_stand_ins;
  {
    const shared::OutputDataStack stack = shared::get_output_data_stack();
    if (!lf.is_sqlglot_emitter() && language == LanguageEnum::DUCKDB &&
        language_final == language && !named_optimization_level(options) &&
        !(stack && stack->size() > 2))
      template_stand_ins = std::make_shared<CarriedColumnStandIns>();
  }
  auto template_stand_ins_scope =
      shared::scoped_set(cv_template_carried_stand_ins, template_stand_ins);
  // A RECURSE step's star is SQL of its own, whatever the level or the debug mode: the top-level
  // compilation may write it.
  bool recurse_source_star = false;
  {
    const shared::OutputDataStack stack = shared::get_output_data_stack();
    recurse_source_star = language != LanguageEnum::QUERYPLAN && !(stack && stack->size() > 2);
  }
  auto recurse_source_star_scope =
      shared::scoped_set(cv_recurse_carries_source_star, recurse_source_star);
  Value created = create_query({.query_attributes = query_attributes,
                                .local_features_specific = lf_ptr,
                                .features_non_affected = features_non_affected,
                                .language = language,
                                .options = options,
                                .debug_mode = args.debug_mode,
                                .reference = reference,
                                .cte_layout = args.cte_layout,
                                .layering_unchanged_since = std::move(prepared)});
  stand_ins_scope.exit();
  template_stand_ins_scope.exit();
  recurse_source_star_scope.exit();
  if (template_stand_ins && template_stand_ins->empty())
    template_stand_ins.reset();
  if (stand_ins)
    record_carried_stand_ins(stand_ins->markers());
  if (template_stand_ins)
    record_carried_stand_ins(template_stand_ins->markers());
  Value query_tree;
  std::string query;
  // The plan dump answers QUERYPLAN on either road: text, never a tree.
  if (lf.is_sqlglot_emitter() && language != LanguageEnum::QUERYPLAN) {
    auto node = created.object_as<sqlg::SqlglotNodeObject>();
    if (!node)
      throw ApplicationException(
          "QUERY-TREE-EXPECTED",
          "SQL emission expected create_query to return an expression tree; got " +
              printed_type(created) + ".");
    const std::string dialect = sqlg::sqlglot_dialect_name(language);
    namespace opt = sqlg::optimization;
    opt::SqlgOptimizationLevel level = opt::parse_sqlg_optimization_level(options);
    const shared::OutputDataStack stack = shared::get_output_data_stack();
    const bool is_nested_fetch = stack && stack->size() > 2;
    if (is_nested_fetch)
      level = opt::SqlgOptimizationLevel::NONE;
    // The passes get the only reference to the tree, so that it goes once the first pass has
    // its own copy.
    sqltree::NodePtr input = node->node();
    node.reset();
    created = Value();
    sqltree::NodePtr tree =
        opt::run_sqlg_optimization(std::move(input), level, dialect, !is_nested_fetch);
    // A table still named by a placeholder token is a stage that was never built. A nested
    // fetch may read a CTE of the compilation that encloses it (an EXTEND body reads the stage
    // before it): the top-level fetch, whose tree holds the nested one, makes the check.
    std::vector<std::string> unresolved;
    if (!is_nested_fetch)
      for (const sqltree::NodePtr& table : tree->find_all({sqltree::Kind::Table}))
        if (const std::string name = table->name(); name.starts_with("__CTEPH_"))
          unresolved.push_back(name);
    if (!unresolved.empty())
      raise_unresolved_placeholders(unresolved);
    const bool unread = shared::cv_request_nesting.get() == cv_unread_sql_nesting.get();
    // Unread SQL resolves its stand-ins too: starred they cost a column a step.
    if (!is_nested_fetch && (!unread || stand_ins))
      tree = stand_ins ? carried_by_star(tree, stand_ins->markers(), stand_ins->bases())
                       : carried_by_star(tree);
    if (language == LanguageEnum::DUCKDB && !is_nested_fetch && !unread) {
      opt::materialize_window_runs(tree);
      tree = opt::fold_cte_runs(tree);
    }
    if (language == LanguageEnum::BIGQUERY)
      opt::lift_windows_out_of_unnest(tree);
    query_tree = sqlg::node_to_value(tree);
    const std::string body = sqlg::sqlglot_expression_to_sql(*tree, dialect, /*pretty=*/true);
    if (args.debug_mode) {
      record("query_tree_sqlglot", Value(sqltree::dump(*tree)), DebugStage::SQL_GENERATION);
      record("sqlg_optimization_level",
             Value(std::string(opt::sqlg_optimization_level_value(level))),
             DebugStage::SQL_GENERATION);
    }
    query = frame_query_text(body, reference);
  } else {
    if (!created.is_str())
      throw ApplicationException(
          "SQL-QUERY-STRING-EXPECTED",
          "Jinja SQL backend expected create_query to return a string; got " +
              printed_type(created) + ".");
    // Carried columns written as stand-ins are starred where the WITH block is long enough for
    // the SQL library to shorten it (below); everywhere else they are written back as listed.
    std::optional<std::string> starred;
    if (template_stand_ins && might_hold_long_with_block(created.as_str())) {
      const std::string dialect = sqlg::sqlglot_dialect_name(language);
      try {
        sqltree::NodePtr tree = sqltree::parse_one(created.as_str(), dialect);
        if (sqlg::optimization::has_long_with_block(
                tree, sqlg::optimization::FoldCteRunsLimits{}.min_ctes)) {
          tree = carried_by_star(tree, template_stand_ins->markers(), template_stand_ins->bases());
          sqlg::optimization::materialize_window_runs(tree);
          starred = frame_query_text(
              sqlg::sqlglot_expression_to_sql(*sqlg::optimization::fold_cte_runs(tree), dialect,
                                              /*pretty=*/true),
              reference);
        }
      } catch (const sqltree::Error&) {
      } catch (const shared::UserException& e) {
        if (e.code != sqltree::kErrUnsupported)
          throw;
      }
    }
    if (template_stand_ins && !starred)
      created = Value(template_stand_ins->listed(created.as_str()));
    query = starred ? std::string() : beautify(created.as_str(), language);
    // The frame ends with a line feed; the layout clean-up keeps the comments, not that.
    if (!starred && created.as_str().ends_with('\n') && !query.ends_with('\n'))
      query += '\n';
    // A level the request names applies on this road too: the SQL library reads the template's
    // SQL and the level's passes run over it, as over the syntax tree of the other road. Without
    // a named level the template's own layout stays.
    namespace opt = sqlg::optimization;
    const shared::OutputDataStack stack = shared::get_output_data_stack();
    const bool is_nested_fetch = stack && stack->size() > 2;
    if (starred) {
      query = std::move(*starred);
    } else if (named_optimization_level(options) && !is_nested_fetch) {
      const opt::SqlgOptimizationLevel level = opt::parse_sqlg_optimization_level(options);
      const std::string dialect = sqlg::sqlglot_dialect_name(language);
      sqltree::NodePtr tree;
      try {
        tree = sqltree::parse_one(created.as_str(), dialect);
      } catch (const sqltree::Error& e) {
        throw ApplicationException("TEMPLATE-SQL-NOT-READABLE",
                                   std::string("The SQL library cannot read the template SQL to "
                                               "optimise it: ") +
                                       e.what());
      }
      // Handed over, so that the parsed tree goes once the first pass has its copy.
      tree = opt::run_sqlg_optimization(std::move(tree), level, dialect,
                                        /*apply_required_steps=*/false);
      if (language == LanguageEnum::DUCKDB) {
        tree = carried_by_star(tree);
        opt::materialize_window_runs(tree);
        tree = opt::fold_cte_runs(tree);
      }
      if (language == LanguageEnum::BIGQUERY)
        opt::lift_windows_out_of_unnest(tree);
      query = frame_query_text(sqlg::sqlglot_expression_to_sql(*tree, dialect, /*pretty=*/true),
                               reference);
    } else if (language == LanguageEnum::DUCKDB && !is_nested_fetch &&
               shared::cv_request_nesting.get() != cv_unread_sql_nesting.get() &&
               (might_hold_long_with_block(created.as_str()) ||
                opt::might_hold_window_runs(created.as_str()))) {
      // The template's own layout stays, unless its WITH block is too long for DuckDB to read or
      // stacks more windows than DuckDB plans in good time: then the SQL library reads it, and
      // the block is shortened and its window runs cut as on the other road. SQL the library
      // cannot read or write again (an expression nested past its depth) goes as the template
      // wrote it.
      const std::string dialect = sqlg::sqlglot_dialect_name(language);
      try {
        sqltree::NodePtr tree = sqltree::parse_one(created.as_str(), dialect);
        const bool long_block = opt::has_long_with_block(tree, opt::FoldCteRunsLimits{}.min_ctes);
        if (long_block)
          tree = carried_by_star(tree);
        if (opt::materialize_window_runs(tree) > 0 || long_block)
          query =
              frame_query_text(sqlg::sqlglot_expression_to_sql(*opt::fold_cte_runs(tree), dialect,
                                                               /*pretty=*/true),
                               reference);
      } catch (const sqltree::Error&) {
      } catch (const shared::UserException& e) {
        if (e.code != sqltree::kErrUnsupported)
          throw;
      }
    } else if (language == LanguageEnum::BIGQUERY && !is_nested_fetch &&
               opt::might_hold_window_in_unnest(created.as_str())) {
      // A window the template wrote inside an UNNEST (a checked windowed sum) is one BigQuery
      // refuses: the SQL library reads the text and computes the window beside its rows, as on
      // the other road. SQL it cannot read goes as the template wrote it.
      const std::string dialect = sqlg::sqlglot_dialect_name(language);
      try {
        sqltree::NodePtr tree = sqltree::parse_one(created.as_str(), dialect);
        if (opt::lift_windows_out_of_unnest(tree) > 0)
          query = frame_query_text(sqlg::sqlglot_expression_to_sql(*tree, dialect,
                                                                   /*pretty=*/true),
                                   reference);
      } catch (const sqltree::Error&) {
      } catch (const shared::UserException& e) {
        if (e.code != sqltree::kErrUnsupported)
          throw;
      }
    }
    if (language_final != language)
      throw ApplicationException("SQLGLOT-LATE-TRANSLATION-NOT-IMPLEMENTED",
                                 "Late SQL translation is not implemented yet: language_final=" +
                                     shared::to_value(language_final).repr() +
                                     " != language=" + shared::to_value(language).repr());
  }
  // The size budget is of the SQL the request answers with, counted the same on both emitters;
  // a nested fetch is part of the query of the one that encloses it.
  if (const shared::OutputDataStack stack = shared::get_output_data_stack();
      !(stack && stack->size() > 2) && query.size() > shared::get_settings().max_sql_bytes)
    raise_query_sql_size_budget_exceeded(query.size());
  record("specific_final", catalogue, DebugStage::SQL_GENERATION);
  shared::add_output_data(
      "query_sql", Value(query),
      {.stage = DebugStage::OUTPUT, .level = DebugLevel::DEBUG, .for_client_response = false});
  pushed.pop();

  FetchSqlQueryOutput out = args.with_inputs_and_outputs
                                ? compute_sql_query_inputs_and_outputs(*query_attributes, lf)
                                : FetchSqlQueryOutput{};
  out.query = std::move(query);
  out.terminal_cte = terminal_cte_of(args.cte_layout);
  out.query_tree = std::move(query_tree);
  return out;
}

} // namespace tarnvale::translator
