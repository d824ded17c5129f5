// The renderer: one node at a time, literals through the literal forms, features either as column
// references or through their function's SQL template, whose `jterm` calls render the feature's
// parameters in turn.
#include "components/translator/jterm.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/feature_captions.h"
#include "components/translator/functions/sql/udf_sqlg.h"
#include "components/translator/jterm_detail.h"
#include "components/translator/operator_chains.h"
#include "components/translator/query_literal_forms.h"
#include "datamodel/misc/models.h"
#include "libs/antlr/call_stack.h"
#include "shared/config.h"
#include "shared/datafusion_dialect.h"
#include "shared/exceptions.h"
#include "shared/server_lifecycle.h"
#include "value/unicode.h"

namespace tarnvale::translator {

namespace dm = tarnvale::datamodel;
namespace udf_sqlg = functions::sql::udf_sqlg;
using datamodel::Expr;
using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using datamodel::LocalFeaturesPtr;
using shared::ApplicationException;
using shared::TemplateCompiled;
using shared::UserException;
using value::CallArgs;
using value::Value;
using namespace jterm_detail;

namespace {

constexpr std::pair<const char*, const char*> kLanguageRequired = {
    "JTERM-LANGUAGE-REQUIRED", "language must be set on jterm_factory or on local_features"};
constexpr std::pair<const char*, const char*> kTemplateFactoryRequired = {
    "JTERM-TEMPLATE-FACTORY-REQUIRED", "get_function_template_func is required"};

constexpr std::string_view kInputTransformL = "INPUT_TRANSFORM_L";

// Every item rendered by a full renderer call with this call's per-call values.
const TemplateCompiled& array_template() {
  static const TemplateCompiled t(
      "ARRAY[{% for expr in gie_func(node) %}{{ jterm_recursive(expr, layer, check_explicit_node, "
      "force_display_recursively, forced_explicit_nodes, field_identifier, identifier_wrapper) "
      "}}{{ ',' if not loop.last }}{% endfor %}]");
  return t;
}

// Arguments of the renderer, in declaration order.
enum Arg : std::size_t {
  NODE,
  LAYER,
  CHECK_EXPLICIT_NODE,
  FORCE_DISPLAY_RECURSIVELY,
  FORCED_EXPLICIT_NODES,
  FIELD_IDENTIFIER,
  IDENTIFIER_WRAPPER,
  LOCAL_FEATURES,
  LANGUAGE,
  EXPLICIT_NODES,
  LAYER_FOR_FEATURE_MIN,
  GET_FUNCTION_TEMPLATE_FUNC,
  IDENTIFIER_WRAPPER_FACTORY,
  FIELD_IDENTIFIER_FACTORY,
  FEATURES_NON_AFFECTED,
};

Value or_new_list(const Value& v) {
  return v.truthy() ? v : Value::list();
}

// The renderer helper with the eight values fixed; an empty list of features not affected
// becomes a list of this helper's own.
Value make_renderer(const Value& local_features, const Value& language, const Value& explicit_nodes,
                    const Value& layer_for_feature_min, const Value& get_function_template_func,
                    const Value& identifier_wrapper_factory, const Value& field_identifier_factory,
                    const Value& features_non_affected) {
  return bind_slots(jterm_function(),
                    {{LOCAL_FEATURES, local_features},
                     {LANGUAGE, language},
                     {EXPLICIT_NODES, explicit_nodes},
                     {LAYER_FOR_FEATURE_MIN, layer_for_feature_min},
                     {GET_FUNCTION_TEMPLATE_FUNC, get_function_template_func},
                     {IDENTIFIER_WRAPPER_FACTORY, identifier_wrapper_factory},
                     {FIELD_IDENTIFIER_FACTORY, field_identifier_factory},
                     {FEATURES_NON_AFFECTED, or_new_list(features_non_affected)}});
}

// What one render keeps: its nesting depth and, per catalogue, the fields of TRANSFORM_L inputs
// by upper-case name. A render reads catalogues and changes none, so each catalogue is indexed
// once per render instead of scanned once per identifier. The index holds its catalogue, so no
// other catalogue takes its address meanwhile, and is rebuilt when the catalogue's size changed.
struct FieldIndex {
  LocalFeaturesPtr catalogue;
  std::size_t size = 0;
  std::unordered_map<std::string, std::string> first_by_upper;
};
// The same for the lists of names a render tests identifiers against (the explicit nodes of a
// stage): a set per list instead of a scan per identifier.
struct NameSet {
  Value list;
  std::size_t size = 0;
  std::unordered_set<std::string> names;
};
// The names a feature's template is rendered with, kept for the next feature of the same
// catalogues and language at the same depth of the render: the helpers that depend on those alone
// are made once, and only the feature's own entries are set again. A level's vocabulary is read
// only while its own template renders; the renders it starts run one level deeper.
struct Vocabulary {
  Value template_features; // held, so that no other catalogue takes its address meanwhile
  Value local_features;
  LanguageEnum language = LanguageEnum::DUCKDB;
  shared::SqlEmitter emitter = shared::SqlEmitter::JINJA;
  templating::Kwargs entries;
};
struct RenderState {
  std::size_t depth = 0;
  std::uintptr_t frame = 0;        // of the innermost level, 0 outside a render
  std::uintptr_t widest_level = 0; // the most stack one level took in this render
  std::size_t scopes = 0;
  std::size_t name_list_scopes = 0; // the name sets outlive the renders while one is open
  std::vector<FieldIndex> indexes;
  std::vector<NameSet> name_sets;
  std::vector<std::unique_ptr<Vocabulary>> vocabularies; // by depth
  // By depth, the bytes the renders one level deeper gave (a render's readers at depth 0): the
  // size budget stops a template that pastes its arguments before it joins them.
  std::vector<std::size_t> written;
};
thread_local RenderState tl_render;

void end_render_if_done() {
  if (tl_render.depth == 0 && tl_render.scopes == 0) {
    tl_render.indexes.clear();
    if (tl_render.name_list_scopes == 0)
      tl_render.name_sets.clear();
    tl_render.vocabularies.clear();
    tl_render.written.clear();
  }
}

// Deep enough for the features one stage writes in place; the SQL of a deeper nesting comes near
// the depth a database parses (see `kMaxInlineDepth`), and a template writes a level or more per
// feature.
constexpr std::size_t kMaxRenderDepth = 512;
// What a level may need below the deepest one the guard lets in (the template engine, the literal
// forms, the error being raised), besides a few times the widest level seen so far.
constexpr std::uintptr_t kStackReserve = 64 * 1024;
constexpr std::uintptr_t kWidestLevelsKept = 4;

class RenderDepth {
public:
  // `node` and `local_features` name the feature in the error of a render too deep.
  RenderDepth(const Value& node, const Value& local_features) : outer_frame_(tl_render.frame) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Hosts give threads very different stacks (Python threads may have 1 or 2 MB, a request may
    // run on a reserve stack, a sanitizer build has frames several times larger), so the guard
    // reads the stack it runs on instead of assuming one.
    const quelm::StackExtent stack = quelm::current_stack_extent();
    if (outer_frame_ > here && outer_frame_ <= stack.high) // both levels on this stack
      tl_render.widest_level = std::max(tl_render.widest_level, outer_frame_ - here);
    const std::uintptr_t needed = kStackReserve + kWidestLevelsKept * tl_render.widest_level;
    const bool stack_short =
        stack.known() && here > stack.low && here <= stack.high && here - stack.low < needed;
    // A literal or an array at the limit goes on only to the features of its items, which the
    // guard stops there with a feature to name.
    if (stack_short || (tl_render.depth >= kMaxRenderDepth && is_feature_node(node)))
      too_deep(node, local_features, stack_short ? tl_render.depth : kMaxRenderDepth, stack_short);
    tl_render.frame = here;
    ++tl_render.depth;
  }
  ~RenderDepth() {
    tl_render.frame = outer_frame_;
    if (--tl_render.depth == 0)
      tl_render.widest_level = 0;
    end_render_if_done();
  }
  RenderDepth(const RenderDepth&) = delete;
  RenderDepth& operator=(const RenderDepth&) = delete;

private:
  static bool is_feature_node(const Value& node) {
    auto expr = node.object_as<Expr>();
    return expr && expr->is_identifier();
  }
  [[noreturn]] static void too_deep(const Value& node, const Value& local_features,
                                    std::size_t depth, bool stack_short) {
    auto expr = node.object_as<Expr>();
    LocalFeatures* lf = local_features.is_none() ? nullptr : &local_features_arg(local_features);
    raise_expression_too_deep(expr && expr->is_identifier() ? *expr->get_value_identifier()
                                                            : std::string(),
                              lf, depth, stack_short);
  }
  std::uintptr_t outer_frame_;
};

// The bytes a render of `identifier` gave, counted for the render that asked for them.
void charge_written(std::size_t bytes, const std::string& identifier, LocalFeatures& lf) {
  const std::size_t budget = shared::get_settings().max_sql_bytes;
  const std::size_t level = tl_render.depth; // this render's; its reader's is one less
  std::vector<std::size_t>& written = tl_render.written;
  if (written.size() < level)
    written.resize(level);
  written[level - 1] += bytes;
  if (bytes > budget)
    raise_sql_size_budget_exceeded(identifier, &lf);
  // The renders the query itself asks for, each within the budget, add up to the query's SQL:
  // it is the query that grows past the budget, as the other emitter says once it is written.
  if (written[level - 1] > budget) {
    if (level == 1)
      raise_query_sql_size_budget_exceeded(written[0]);
    raise_sql_size_budget_exceeded(identifier, &lf);
  }
}

const FieldIndex& field_index(const LocalFeaturesPtr& lf) {
  for (FieldIndex& index : tl_render.indexes)
    if (index.catalogue == lf) {
      if (index.size == lf->size())
        return index;
      index.catalogue = nullptr; // stale: rebuilt below
    }
  std::erase_if(tl_render.indexes, [](const FieldIndex& i) { return !i.catalogue; });
  FieldIndex index{lf, lf->size(), {}};
  for (const auto& [name, feature] : lf->features)
    if (feature && feature->function == kInputTransformL)
      index.first_by_upper.emplace(value::str_upper(name), name);
  tl_render.indexes.push_back(std::move(index));
  return tl_render.indexes.back();
}

// Whether a list of names (or any other container) holds the name. Short lists and lists that
// hold other values than texts are scanned.
bool holds(const Value& names, const std::string& name) {
  if (!names.truthy())
    return false;
  constexpr std::size_t kScanned = 16;
  if (!names.is_list() || names.items().size() <= kScanned)
    return names.contains(Value(name));
  const Value::List& items = names.items();
  for (NameSet& set : tl_render.name_sets)
    if (set.list.is(names)) {
      if (set.size == items.size())
        return set.names.contains(name);
      set.list = Value();
    }
  std::erase_if(tl_render.name_sets, [](const NameSet& s) { return s.list.is_none(); });
  NameSet set{names, items.size(), {}};
  for (const Value& item : items) {
    if (!item.is_str() && !item.is_enum())
      return names.contains(Value(name));
    set.names.insert(item.as_str());
  }
  const bool found = set.names.contains(name);
  // A few lists are tested in one render; the oldest go past that.
  constexpr std::size_t kSetsKept = 16;
  if (tl_render.name_sets.size() >= kSetsKept)
    tl_render.name_sets.erase(tl_render.name_sets.begin());
  tl_render.name_sets.push_back(std::move(set));
  return found;
}

// Whether a name the catalogue does not hold names no TRANSFORM_L feature, told without asking
// the store. Such a name is a feature only when the store holds it, and the lookup then answers
// with the catalogue's feature of its standard name before the stored one: when that feature is
// of another function, the store's answer changes nothing.
bool shadowed_by_other_function(const std::string& name, const LocalFeatures& lf) {
  const dm::FeaturePtr local = lf.get(dm::standardize_identifier(name));
  return local && local->function != kInputTransformL;
}

// The field of a TRANSFORM_L input that the identifier names, by exact, upper- or lower-case
// name, else by the first catalogue name equal to it in upper case.
std::optional<std::string> transform_l_field(const std::string& identifier,
                                             const LocalFeaturesPtr& lf) {
  const std::string upper = value::str_upper(identifier);
  const std::string lower = value::str_lower(identifier);
  // A spelling equal to one asked before has its answer already: no.
  for (const std::string* candidate : {&identifier, &upper, &lower})
    if ((candidate == &identifier || *candidate != identifier) &&
        (candidate != &lower || lower != upper) &&
        (lf->contains(*candidate) || !shadowed_by_other_function(*candidate, *lf)) &&
        registry::is_feature(*candidate, *lf) &&
        registry::get_feature_function(*candidate, *lf) == kInputTransformL)
      return *candidate;
  const FieldIndex& index = field_index(lf);
  auto it = index.first_by_upper.find(upper);
  if (it == index.first_by_upper.end())
    return std::nullopt;
  // A hit is checked against the catalogue itself.
  if (dm::FeaturePtr f = lf->get(it->second); f && f->function == kInputTransformL)
    return it->second;
  return std::nullopt;
}

// The template a lookup gave, in the kinds the renderer takes.
struct AcceptedTemplate {
  std::shared_ptr<const TemplateCompiled> compiled;
  const templating::Template* jinja = nullptr;
  Value holder; // keeps `jinja` alive
};

AcceptedTemplate accept_template(const Value& found, const std::string& identifier,
                                 LocalFeatures& lf) {
  if (auto handle = found.object_as<TemplateHandle>()) {
    if (handle->compiled()) {
      // A placeholder of that form must not reach SQL, where it would fail only when run.
      if (handle->compiled()->source().starts_with("[***"))
        throw ApplicationException("EARLY-SQL-EVALUATION-FAILURE",
                                   "SQL output for identifier=" + Value(identifier).repr() +
                                       " will fail during SQL evaluation. Template: " +
                                       handle->compiled()->source() + ".");
      return {handle->compiled_ptr(), nullptr, found};
    }
    return {nullptr, handle->jinja(), found};
  }
  if (found.is_str())
    return {std::make_shared<const TemplateCompiled>(found.as_str()), nullptr, found};
  throw UserException("UNSUPPORTED-TEMPLATE-TYPE",
                      "The SQL template for " + feature_label(identifier, &lf) +
                          " must be a string, Jinja Template, or TemplateCompiled; got " +
                          std::string(found.type_name()) + ".");
}

std::string render_accepted(const AcceptedTemplate& t, const templating::Kwargs& vocabulary) {
  return t.compiled ? t.compiled->render(vocabulary) : t.jinja->render(vocabulary);
}

// The positions of a feature's own entries in its vocabulary.
constexpr std::size_t kJtermEntry = 0;
constexpr std::size_t kTryJtermEntry = 1;
constexpr std::size_t kPEntry = 3;
constexpr std::size_t kIdentifierEntry = 15;
constexpr std::size_t kFunctionEntry = 16;
constexpr std::size_t kSignatureEntry = 17;
constexpr std::size_t kChainEntry = 27;

// The vocabulary of a feature's template at the current depth, its feature's own entries left to
// the caller: that of the feature before when it rendered with the same catalogues, language and
// emitter, else made anew.
templating::Kwargs& feature_vocabulary(const Value& template_features,
                                       const LocalFeaturesPtr& template_lf,
                                       const Value& local_features, const LocalFeatures& lf,
                                       LanguageEnum lang, const Value& lang_value) {
  auto& levels = tl_render.vocabularies;
  if (levels.size() <= tl_render.depth)
    levels.resize(tl_render.depth + 1);
  std::unique_ptr<Vocabulary>& kept = levels[tl_render.depth];
  const shared::SqlEmitter emitter = lf.get_emitter();
  if (kept && kept->template_features.is(template_features) &&
      kept->local_features.is(local_features) && kept->language == lang && kept->emitter == emitter)
    return kept->entries;
  kept = std::make_unique<Vocabulary>(Vocabulary{
      .template_features = template_features,
      .local_features = local_features,
      .language = lang,
      .emitter = emitter,
      .entries = {
          {"jterm", Value()},
          {"try_jterm", Value()},
          {"ne", Value(ne_function())},
          {"p", Value()},
          {"gt", get_type_factory(lang, Value("str"), template_lf)},
          {"gtf", get_type_factory(LanguageEnum::QUELM, Value("str"), template_lf)},
          {"gto", get_type_factory(lang, Value("object"), template_lf)},
          {"gta", get_type_factory(LanguageEnum::DATAFUSION_ARROW, Value("str"), template_lf)},
          {"gie", bind_slots(get_inner_exprs_function(), {{1, template_features}})},
          {"ks", get_bind_keys_query_factory(lang, template_lf)},
          {"wi", wi_sql_helper(lang)},
          {"wi_clean", wi_sql_clean_helper(lang)},
          {"wl", wl_sql_helper(lang)},
          {"dtn", dtn_helper()},
          {"qtvh", query_tv_helper_factory(lang, emitter, false)},
          {"identifier", Value()},
          {"function", Value()},
          {"signature", Value()},
          {"local_features", local_features},
          {"is_list", is_list_helper()},
          {"raise_user_exception", raise_user_exception_helper()},
          {"zip", zip_helper()},
          {"sort_terms", sort_terms_helper()},
          {"language", lang_value},
          {"LanguageEnum", language_enum_value()},
          {"registry_version", Value(shared::package_version())},
          {"registry_version_row_sql", registry_version_row_sql_helper()},
          {"chain", Value()},
          {"bigquery_json_access", bigquery_json_access_helper()},
          {"bigquery_extract_all", bigquery_extract_all_helper()},
          {"bigquery_extract_all_gap", bigquery_extract_all_gap_helper()},
          {"duckdb_extract_all", duckdb_extract_all_helper()},
          {"trino_replacement", trino_replacement_helper()},
          {"regex_quote_open", regex_quote_open_helper()},
          {"trino_pattern", trino_pattern_helper()},
          {"bigquery_format_call", bigquery_format_call_helper()},
          {"trino_format_call", trino_format_call_helper()},
          {"duckdb_format_call", duckdb_format_call_helper()},
          {"duckdb_held_format_call", duckdb_held_format_call_helper()},
          {"bigquery_interval_of_text", bigquery_interval_of_text_helper()},
          {"trino_interval_of_iso8601", trino_interval_of_iso8601_helper()},
          {"trino_interval_of_text", trino_interval_of_text_helper()},
          {"trino_mixed_interval", trino_mixed_interval_helper()},
          {"trino_year_month_interval", trino_year_month_interval_helper()},
          {"bigquery_number_texts", bigquery_number_texts_helper()},
          {"trino_row_text_widened", trino_row_text_widened_helper()},
          {"trino_interval_shift", trino_interval_shift_helper()},
          {"serving_json_path_steps", serving_json_path_steps_helper()},
          {"json_parse_as_nested", json_parse_as_nested_helper(lang_value)},
          {"extract_whole_row", extract_whole_row_helper(template_features, lang_value)},
          {"stop_text", stop_text_helper(lang_value)},
          {"wt", wt_sql_helper(lang)},
      }});
  // Each feature overwrites its own entries by position: the positions must name them.
  const templating::Kwargs& entries = kept->entries;
  if (entries[kJtermEntry].first != "jterm" || entries[kTryJtermEntry].first != "try_jterm" ||
      entries[kPEntry].first != "p" || entries[kChainEntry].first != "chain" ||
      entries[kIdentifierEntry].first != "identifier" ||
      entries[kFunctionEntry].first != "function" || entries[kSignatureEntry].first != "signature")
    throw ApplicationException("TEMPLATE-VOCABULARY-OUT-OF-PLACE",
                               "A template vocabulary's own entries stand out of place.");
  return kept->entries;
}

// A chain of one operator under the feature being rendered, collected as `operator_chains` does
// on the other emitter (see there why). Its parameters past the first three are bound per feature:
// the feature, its template's catalogue, the nested renderer and the names that renderer writes as
// columns. `kind` "binary" answers the SQL of an ADD or MULTIPLY chain, balanced, each operand
// cast to `cast_type` when one is given; "signed" that of a chain of ADD, SUBTRACT and
// UNARY_MINUS, balanced, through a form of the two operands and their operator; "serving" the
// serving runtime's checked integer chain of sums and products (`serving_checked_chain_form`),
// `op` giving the type's bounds and the stop; "checked" that of
// an ADD or MULTIPLY chain through one form below its top and another at it; "array" the pieces
// of a CONCAT_FN chain; "not" the SQL of a run of NOTs, cancelled in pairs; "bracket" a
// PARENTHESIZED feature's SQL on the serving runtime.
Value chain_body(std::span<const Value> a) {
  const std::string kind = text_of(a[0]);
  const std::string op = text_of(a[1]);
  const Value& cast_type = a[2];
  const std::string identifier = text_of(a[3]);
  const Value& template_features = a[4];
  const Value& nested = a[5];
  const Value& explicit_nodes = a[6];
  const Value& layer_map = a[7];
  LocalFeatures& lf = local_features_arg(template_features);
  const LocalFeaturesPtr lf_ptr = local_features_ptr(template_features);
  // The renderer's own test for a call with its default options (layer 0, nothing forced).
  const InlinedFeature inlined = [&](const datamodel::FeatureName& name) {
    if (transform_l_field(name, lf_ptr) || holds(explicit_nodes, name) ||
        !registry::is_feature(name, lf))
      return false;
    if (layer_map.is_dict())
      if (const Value* min_layer = layer_map.as_dict().find(name))
        return min_layer->equals(Value(0));
    return true;
  };
  const auto render = [&](const ExprPtr& e) {
    return text_of(nested.call(CallArgs{{datamodel::expr_to_value(e)}, {}}));
  };
  // The serving runtime's brackets of a PARENTHESIZED feature: none around a text that reads as
  // one operand, as the dialect prints the bracket node.
  if (kind == "bracket") {
    const std::string inner = render(registry::get_feature_param(identifier, "expr", lf));
    return Value(shared::datafusion_reads_as_one_operand(inner) ? inner : "(" + inner + ")");
  }
  if (kind == "not") {
    const NegationRun run = negation_run(identifier, lf, inlined);
    const std::string operand = render(run.operand);
    return Value(run.count % 2 ? "(NOT " + operand + ")" : "(" + operand + ")");
  }
  if (kind == "array") {
    Value out = Value::list();
    for (const ExprPtr& e : chain_operands(identifier, {"exprs"}, true, lf, inlined))
      out.items().push_back(datamodel::expr_to_value(e));
    return out;
  }
  const std::string type = cast_type.truthy() ? text_of(cast_type) : std::string();
  if (kind == "serving") {
    // `op` is the SQL "low AND high" of the type, a bar, and the stop's text.
    const std::size_t bar = op.find('|');
    if (bar == std::string::npos)
      throw ApplicationException("JTERM-SERVING-CHAIN-FORM",
                                 "a serving chain's form lacks the bounds of its type");
    const auto paren = [](const char* o) {
      return std::function<std::string(std::string, std::string)>(
          [o](std::string l, std::string r) { return "(" + l + " " + o + " " + r + ")"; });
    };
    const std::function<std::string(std::string, bool, std::string)> signed_join =
        [](std::string l, bool minus, std::string r) {
          return "(" + l + (minus ? " - " : " + ") + r + ")";
        };
    const auto summed = [&](std::vector<SignedTerm<std::string>> parts) {
      SignedTerm<std::string> sum = balanced_signed(std::move(parts), signed_join);
      return sum.negative ? signed_join("0", true, std::move(sum.value)) : std::move(sum.value);
    };
    const std::vector<ProductTerm> chain = product_chain_terms(identifier, lf, inlined);
    bool products = false;
    std::string known;
    std::vector<SignedTerm<std::string>> wide, bound;
    std::vector<std::string> doubled;
    for (const ProductTerm& term : chain) {
      std::vector<std::string> w, g;
      for (const ExprPtr& factor : term.factors) {
        const std::string x = render(factor);
        if (known.empty() && factor && factor->is_identifier())
          known = x;
        const std::string d = "CAST(" + x + " AS DOUBLE)";
        g.push_back("GREATEST(ABS(" + d + "), 1)");
        // A literal is never NULL: the sum that looks for a NULL operand leaves it out.
        if (chain.size() == 1 || !(factor && factor->is_literal()))
          doubled.push_back(d);
        w.push_back("CAST(" + x + " AS DECIMAL(38, 0))");
      }
      products = products || term.factors.size() > 1;
      wide.push_back({balanced(std::move(w), paren("*")), term.negative});
      bound.push_back({balanced(std::move(g), paren("*")), false});
    }
    const bool one_product = chain.size() == 1;
    const std::string w = summed(std::move(wide));
    const std::string g = products ? summed(std::move(bound)) : std::string();
    const std::string d = !products || doubled.empty() ? w
                          : one_product                ? balanced(std::move(doubled), paren("*"))
                                                       : balanced(std::move(doubled), paren("+"));
    const std::string form =
        serving_checked_chain_form(products, one_product, std::string_view(op).substr(0, bar));
    // One pass over the form: what it puts in place holds no placeholder of its own.
    const std::string_view stop = std::string_view(op).substr(bar + 1);
    std::string out;
    for (std::size_t i = 0; i < form.size();) {
      if (form.compare(i, 8, "_TV_STOP") == 0) {
        out += stop;
        i += 8;
      } else if (form.compare(i, 5, "_TV_P") == 0 && i + 5 < form.size()) {
        const char which = form[i + 5];
        out += which == '1' ? w : which == '2' ? g : which == '3' ? d : known.empty() ? w : known;
        i += 6;
      } else {
        out += form[i++];
      }
    }
    return Value(out);
  }
  if (kind == "signed") {
    // `op` is a form of the operands and their operator: _TV_L, _TV_O and _TV_R, in that order.
    const std::size_t left_at = op.find("_TV_L");
    const std::size_t op_at =
        left_at == std::string::npos ? std::string::npos : op.find("_TV_O", left_at);
    const std::size_t right_at =
        op_at == std::string::npos ? std::string::npos : op.find("_TV_R", op_at);
    if (right_at == std::string::npos)
      throw ApplicationException("JTERM-SIGNED-CHAIN-FORM",
                                 "a signed chain's form lacks _TV_L, _TV_O or _TV_R");
    const std::function<std::string(std::string, bool, std::string)> join =
        [&](std::string l, bool minus, std::string r) {
          return op.substr(0, left_at) + l + op.substr(left_at + 5, op_at - left_at - 5) +
                 (minus ? "-" : "+") + op.substr(op_at + 5, right_at - op_at - 5) + r +
                 op.substr(right_at + 5);
        };
    std::vector<SignedTerm<std::string>> terms;
    for (const SignedOperand& o : signed_chain_operands(identifier, lf, inlined)) {
      const std::string sql = render(o.expr);
      terms.push_back({type.empty() ? sql : "CAST(" + sql + " AS " + type + ")", o.negative});
    }
    SignedTerm<std::string> sum = balanced_signed(std::move(terms), join);
    // A whole chain taken away is taken from 0, in the form's own type.
    return Value(sum.negative ? join("0", true, std::move(sum.value)) : std::move(sum.value));
  }
  if (kind == "checked") {
    // `op` is two forms of the two operands, _TV_L and _TV_R: one for the joins below the top,
    // then _TV_TOP, then one for the top join.
    const std::size_t top_at = op.find("_TV_TOP");
    if (top_at == std::string::npos)
      throw ApplicationException("JTERM-CHECKED-CHAIN-FORM",
                                 "a checked chain's form lacks _TV_TOP");
    const auto joined_by = [](std::string form) {
      const std::size_t left_at = form.find("_TV_L");
      const std::size_t right_at =
          left_at == std::string::npos ? std::string::npos : form.find("_TV_R", left_at);
      if (right_at == std::string::npos)
        throw ApplicationException("JTERM-CHECKED-CHAIN-FORM",
                                   "a checked chain's form lacks _TV_L or _TV_R");
      return std::function<std::string(std::string, std::string)>(
          [form = std::move(form), left_at, right_at](std::string l, std::string r) {
            return form.substr(0, left_at) + l + form.substr(left_at + 5, right_at - left_at - 5) +
                   r + form.substr(right_at + 5);
          });
    };
    std::vector<std::string> terms;
    for (const ExprPtr& e : chain_operands(identifier, {"expr1", "expr2"}, false, lf, inlined))
      terms.push_back(type.empty() ? render(e) : "CAST(" + render(e) + " AS " + type + ")");
    return Value(balanced_checked(std::move(terms), joined_by(op.substr(0, top_at)),
                                  joined_by(op.substr(top_at + 7))));
  }
  if (kind != "binary")
    throw ApplicationException("JTERM-UNKNOWN-CHAIN",
                               "the template emitter has no chain " + Value(kind).repr());
  std::vector<std::string> terms;
  for (const ExprPtr& e : chain_operands(identifier, {"expr1", "expr2"}, false, lf, inlined))
    terms.push_back(type.empty() ? render(e) : "CAST(" + render(e) + " AS " + type + ")");
  // An operator may come as a form of the two operands, _TV_L and _TV_R (their first
  // occurrences; a text the form holds further on, such as a stop's message, stays as it is).
  const std::size_t left_at = op.find("_TV_L");
  const std::size_t right_at =
      left_at == std::string::npos ? std::string::npos : op.find("_TV_R", left_at);
  const bool form = right_at != std::string::npos;
  const std::function<std::string(std::string, std::string)> join = [&](std::string l,
                                                                        std::string r) {
    if (form)
      return op.substr(0, left_at) + l + op.substr(left_at + 5, right_at - left_at - 5) + r +
             op.substr(right_at + 5);
    return "(" + l + " " + op + " " + r + ")";
  };
  const bool joined = terms.size() > 1;
  std::string sql = balanced(std::move(terms), join);
  // The caller writes the chain inside a cast: its outermost parentheses add nothing.
  return Value(joined && !form ? sql.substr(1, sql.size() - 2) : sql);
}

// The template of a feature's function. A function with no template for the dialect is refused
// at the feature's text; a UDF without a body for the dialect is refused as the syntax-tree
// emitter refuses it, so that both emitters give one answer.
Value template_of(const Value& lookup, const Value& function_value, const std::string& identifier,
                  LanguageEnum lang, LocalFeatures& lf) {
  try {
    return lookup.call(CallArgs{{function_value}, {}});
  } catch (const UserException& e) {
    if (e.code != "NO-TEMPLATE-FOUND" || (e.location && !e.location->empty()) ||
        !function_value.is_str())
      throw;
    std::vector<datamodel::Location> at = datamodel::feature_name_to_location(identifier, lf);
    const shared::Locations place = at.empty() ? nullptr : shared::make_locations(std::move(at));
    const auto config = registry::get_function_config(function_value.as_str());
    if (!config || config->category != shared::FunctionCategoryEnum::UDF)
      throw UserException(e.code, e.message, place, e.extensions);
    std::vector<LanguageEnum> implemented;
    for (const auto& entry : config->templates)
      implemented.push_back(entry.language);
    const std::string label = feature_label(identifier, &lf);
    throw UserException(
        std::string(udf_sqlg::kUdfNotSupportedDialect),
        udf_sqlg::udf_not_supported_dialect_message(config->name, lang, implemented, label), place,
        Value::dict({{Value("feature_name"), Value(written_feature_name(identifier, &lf))},
                     {Value("feature_label"), Value(label)}}));
  }
}

Value jterm_body(std::span<const Value> a) {
  const RenderDepth depth(a[NODE], a[LOCAL_FEATURES]);
  if (tl_render.written.size() <= tl_render.depth)
    tl_render.written.resize(tl_render.depth + 1);
  tl_render.written[tl_render.depth] = 0;
  const Value features_non_affected = or_new_list(a[FEATURES_NON_AFFECTED]);
  const Value forced = or_new_list(a[FORCED_EXPLICIT_NODES]);
  const Value field_identifier =
      a[FIELD_IDENTIFIER].truthy() ? a[FIELD_IDENTIFIER] : a[FIELD_IDENTIFIER_FACTORY];
  const Value wrapper =
      a[IDENTIFIER_WRAPPER].truthy() ? a[IDENTIFIER_WRAPPER] : a[IDENTIFIER_WRAPPER_FACTORY];
  const Value& local_features = a[LOCAL_FEATURES];
  LocalFeatures& lf = local_features_arg(local_features);

  std::optional<LanguageEnum> resolved;
  if (a[LANGUAGE].truthy())
    resolved = language_arg(a[LANGUAGE]);
  else
    resolved = lf.get_language();
  if (!resolved)
    throw ApplicationException(kLanguageRequired.first, kLanguageRequired.second);
  const LanguageEnum lang = *resolved;
  const Value lang_value = shared::to_value(lang);

  const Value& node_value = a[NODE];
  if (node_value.is_list())
    throw ApplicationException("JTERM-SHOULD-NOT-BE-A-LIST",
                               "node=" + node_value.repr() + " should not be a list!");
  auto node = node_value.object_as<Expr>();
  if (!node)
    throw ApplicationException("JTERM-MUST-BE-AN-EXPR",
                               "node=" + node_value.repr() +
                                   " must be a Expr! Not type(node)=" + class_repr(node_value));

  if (node->is_array()) {
    Value item_renderer = make_renderer(local_features, a[LANGUAGE], a[EXPLICIT_NODES],
                                        a[LAYER_FOR_FEATURE_MIN], a[GET_FUNCTION_TEMPLATE_FUNC],
                                        wrapper, field_identifier, features_non_affected);
    return Value(array_template().render(
        {{"node", node_value},
         {"gie_func", bind_slots(get_inner_exprs_function(), {{1, local_features}})},
         {"jterm_recursive", item_renderer},
         {"layer", a[LAYER]},
         {"check_explicit_node", a[CHECK_EXPLICIT_NODE]},
         {"force_display_recursively", a[FORCE_DISPLAY_RECURSIVELY]},
         {"forced_explicit_nodes", forced},
         {"field_identifier", field_identifier},
         {"identifier_wrapper", wrapper}}));
  }
  if (node->is_row())
    throw ApplicationException("JTERM-SHOULD-NOT-BE-ROW",
                               "node=" + node_value.repr() + " should not be a row!");
  if (node->is_empty())
    return Value("");
  if (node->is_literal())
    return Value(display_literal_token(node, lang));
  if (!node->is_identifier()) {
    // A computation reaches the renderer as an identifier of the feature that holds it.
    std::string kind;
    if (auto k = node->getattr("kind"); k && k->truthy())
      kind = k->str();
    else
      kind = node->type_name();
    throw UserException("SQL-GEN-NODE-NOT-LITERAL-OR-IDENTIFIER",
                        "SQL generation only accepts a literal or a simple feature identifier; got "
                        "expression kind " +
                            kind + ".");
  }

  const std::string identifier = *node->get_value_identifier();
  registry::raise_if_const_used_as_feature(identifier, lf);
  const Value& explicit_nodes = a[EXPLICIT_NODES];
  const Value& layer_map = a[LAYER_FOR_FEATURE_MIN];

  // A field of a TRANSFORM_L input is always a column of the transform's row.
  if (auto field = transform_l_field(identifier, local_features_ptr(local_features)))
    return Value(write_identifier(lang, value::str_lower(*field), wrapper));

  // Every condition is asked, in this order (is_feature may consult the registry store).
  bool column_reference = holds(forced, identifier);
  column_reference |= a[CHECK_EXPLICIT_NODE].truthy() && holds(explicit_nodes, identifier);
  column_reference |= !registry::is_feature(identifier, lf);
  if (layer_map.is_dict()) {
    if (const Value* min_layer = layer_map.as_dict().find(identifier))
      column_reference |= !min_layer->equals(a[LAYER]);
  } else if (layer_map.truthy() && layer_map.contains(Value(identifier))) {
    column_reference |= !layer_map.getitem(Value(identifier)).equals(a[LAYER]);
  }
  if (column_reference && !a[FORCE_DISPLAY_RECURSIVELY].truthy())
    return Value(write_identifier(lang, identifier, wrapper));

  check_compile_memory(identifier, &lf);
  const std::optional<std::string> function = registry::get_feature_function(identifier, lf);
  const Value function_value = function ? Value(*function) : Value();
  const Value& lookup = a[GET_FUNCTION_TEMPLATE_FUNC];
  if (lookup.is_none())
    throw ApplicationException(kTemplateFactoryRequired.first, kTemplateFactoryRequired.second);
  const Value found = template_of(lookup, function_value, identifier, lang, lf);
  if (found.is_none())
    throw ApplicationException("JTERM-CANNOT-FIND-TEMPLATE",
                               "Can't find template for identifier=" + Value(identifier).repr());

  // The TRANSFORM_L template, and whatever it renders, sees the transform's input fields.
  Value template_features = local_features;
  if (function == "TRANSFORM_L") {
    LocalFeaturesPtr fields = transform_l_local_fields(identifier, lf);
    template_features = local_features_value(*fields | lf);
  }

  // The explicit nodes followed by the forced ones. Renderers only read the list, so without
  // forced names the nested renderer shares the caller's instead of copying it for every node.
  Value explicit_for_nested;
  if (forced.len() == 0 && explicit_nodes.is_list()) {
    explicit_for_nested = explicit_nodes;
  } else {
    explicit_for_nested = Value::list();
    if (explicit_nodes.truthy())
      for (const Value& name : explicit_nodes.iterate())
        explicit_for_nested.items().push_back(name);
    for (const Value& name : forced.iterate())
      explicit_for_nested.items().push_back(name);
  }
  Value nested = make_renderer(template_features, lang_value, explicit_for_nested,
                               layer_map.truthy() ? layer_map : Value::dict(), lookup, wrapper,
                               field_identifier, features_non_affected);
  Value try_jterm =
      bind_slots(try_jterm_function(), {{1, nested}, {2, a[LAYER]}, {3, a[CHECK_EXPLICIT_NODE]}});

  const AcceptedTemplate accepted = accept_template(found, identifier, lf);

  LocalFeaturesPtr template_lf = local_features_ptr(template_features);
  Value signature;
  if (auto feature = registry::get_feature(identifier, lf); feature && feature->signature)
    signature = Value(*feature->signature);
  templating::Kwargs& vocabulary =
      feature_vocabulary(template_features, template_lf, local_features, lf, lang, lang_value);
  vocabulary[kJtermEntry].second = std::move(nested);
  vocabulary[kTryJtermEntry].second = std::move(try_jterm);
  vocabulary[kPEntry].second =
      bind_slots(p_function(), {{1, Value(identifier)}, {2, template_features}});
  vocabulary[kIdentifierEntry].second = Value(identifier);
  vocabulary[kFunctionEntry].second = function_value;
  vocabulary[kSignatureEntry].second = std::move(signature);
  vocabulary[kChainEntry].second =
      bind_slots(chain_function(), {{3, Value(identifier)},
                                    {4, template_features},
                                    {5, vocabulary[kJtermEntry].second},
                                    {6, explicit_for_nested},
                                    {7, layer_map}});
  std::string sql;
  try {
    sql = render_accepted(accepted, vocabulary);
  } catch (const UserException& e) {
    // A template's refusal (of the dialect, or of an argument the definition cannot take) names
    // the feature it was defining, as the refusals of the builders do; the innermost feature adds
    // it, the ones around it find it there.
    // A name or text the dialect cannot write stands at the feature that writes it.
    if ((!e.location || e.location->empty()) &&
        (e.code == "SQL-IDENTIFIER-EMPTY" || e.code == "SQL-IDENTIFIER-NUL-CHARACTER" ||
         e.code == "SQL-STRING-NUL-CHARACTER"))
      if (auto at = datamodel::feature_name_to_location(identifier, lf); !at.empty())
        throw UserException(e.code, e.message, shared::make_locations(std::move(at)), e.extensions);
    const bool refusal = dynamic_cast<const jterm_detail::TemplateRefusal*>(&e) != nullptr ||
                         e.code.ends_with("-NOT-SUPPORTED-DIALECT");
    if (!refusal || !e.message.ends_with(".") ||
        e.message.find(" when defining ") != std::string::npos)
      throw;
    // It stands at the feature's text, as a builder's refusal does.
    shared::Locations location = e.location;
    if (!location || location->empty()) {
      const auto* at = dynamic_cast<const jterm_detail::TemplateRefusal*>(&e);
      location = shared::make_locations(
          at && !at->param_name.empty()
              ? datamodel::param_name_to_location(identifier, at->param_name, lf)
              : datamodel::feature_name_to_location(identifier, lf));
    }
    const std::string label = feature_label(identifier, &lf);
    Value extensions = e.extensions.is_dict() ? e.extensions : Value::dict();
    if (!extensions.as_dict().find(Value("feature_name")))
      extensions.as_dict().set(Value("feature_name"), Value(written_feature_name(identifier, &lf)));
    if (!extensions.as_dict().find(Value("feature_label")))
      extensions.as_dict().set(Value("feature_label"), Value(label));
    throw UserException(e.code,
                        e.message.substr(0, e.message.size() - 1) + " when defining " + label + ".",
                        std::move(location), std::move(extensions));
  }
  charge_written(sql.size(), identifier, lf);
  check_compile_memory(identifier, &lf);
  return Value(std::move(sql));
}

Value jterm_factory_body(std::span<const Value> a) {
  return make_renderer(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

Value try_jterm_body(std::span<const Value> a) {
  return Value(_try_jterm(datamodel::expr_from_value(a[0]), a[1], a[2], a[3]));
}

HelperFunctionPtr make(std::string name, std::vector<HelperParam> params,
                       HelperFunction::Body body) {
  return std::make_shared<HelperFunction>(std::move(name), std::move(params), body);
}

// The module's functions with their parameters, in the order the module defines them.
struct ModuleFunctions {
  HelperFunctionPtr jterm = make("_jterm_wrapped",
                                 {{"node"},
                                  {"layer", false, Value(0)},
                                  {"check_explicit_node", false, Value(true)},
                                  {"force_display_recursively", false, Value(false)},
                                  {"forced_explicit_nodes", false, Value()},
                                  {"field_identifier", false, Value()},
                                  {"identifier_wrapper", false, Value()},
                                  {"local_features", true},
                                  {"language", true, Value()},
                                  {"explicit_nodes", true, Value()},
                                  {"layer_for_feature_min", true, Value()},
                                  {"get_function_template_func", true, Value()},
                                  {"identifier_wrapper_factory", true, Value()},
                                  {"field_identifier_factory", true, Value(false)},
                                  {"features_non_affected", true, Value()}},
                                 &jterm_body);
  HelperFunctionPtr jterm_factory = make("jterm_factory",
                                         {{"local_features"},
                                          {"language", false, Value()},
                                          {"explicit_nodes", false, Value()},
                                          {"layer_for_feature_min", false, Value()},
                                          {"get_function_template_func", false, Value()},
                                          {"identifier_wrapper_factory", false, Value()},
                                          {"field_identifier_factory", false, Value(false)},
                                          {"features_non_affected", false, Value()}},
                                         &jterm_factory_body);
  HelperFunctionPtr try_jterm = make(
      "_try_jterm", {{"param"}, {"jterm"}, {"layer"}, {"check_explicit_node"}}, &try_jterm_body);
  HelperFunctionPtr ne = make("ne", {{"node"}}, &ne_body);
  HelperFunctionPtr chain = make("chain",
                                 {{"kind"},
                                  {"op", false, Value("")},
                                  {"cast_type", false, Value()},
                                  {"identifier"},
                                  {"local_features"},
                                  {"jterm"},
                                  {"explicit_nodes"},
                                  {"layer_map"}},
                                 &chain_body);
  HelperFunctionPtr p_factory =
      make("p_factory", {{"feature_name"}, {"local_features"}}, &p_factory_body);
  HelperFunctionPtr p =
      make("_p_wrapped", {{"param_name"}, {"feature_name"}, {"local_features"}}, &p_body);
  HelperFunctionPtr gie_factory =
      make("get_inner_exprs_factory", {{"local_features"}}, &get_inner_exprs_factory_body);
  HelperFunctionPtr gie =
      make("_get_inner_exprs_wrapped", {{"expr"}, {"local_features"}}, &get_inner_exprs_body);
  HelperFunctionPtr type_factory =
      make("get_type_factory", {{"language"}, {"output_format"}, {"local_features"}},
           &get_type_factory_body);
  HelperFunctionPtr type_object =
      make("_get_type_object", {{"node"}, {"local_features"}}, &type_object_body);
  HelperFunctionPtr type_str = make("_get_type_str",
                                    {{"node"},
                                     {"include_parameters", false, Value(true)},
                                     {"language", true},
                                     {"local_features", true}},
                                    &type_str_body);
  HelperFunctionPtr bind_keys_factory = make(
      "get_bind_keys_query_factory", {{"language"}, {"local_features"}}, &bind_keys_factory_body);
  HelperFunctionPtr bind_keys = make("_get_bind_keys_query_wrapped",
                                     {{"entity"},
                                      {"quantity"},
                                      {"quantity_type"},
                                      {"selection_type"},
                                      {"date_constraint"},
                                      {"date"},
                                      {"language"}},
                                     &bind_keys_body);
  HelperFunctionPtr qtvh_factory = make(
      "query_tv_helper_factory", {{"language"}, {"emitter"}, {"debug_mode", false, Value(false)}},
      &query_tv_helper_factory_body);
  HelperFunctionPtr qtvh = make(
      "_query_tv_helper_wrapped",
      {{"query"}, {"reference"}, {"language"}, {"emitter"}, {"debug_mode"}}, &query_tv_helper_body);

  std::vector<HelperFunctionPtr> all = {
      jterm_factory, jterm,        try_jterm,    ne,          p_factory, p,
      gie_factory,   gie,          type_factory, type_object, type_str,  bind_keys_factory,
      bind_keys,     qtvh_factory, qtvh};
};

const ModuleFunctions& module_functions() {
  static const ModuleFunctions m;
  return m;
}

} // namespace

namespace jterm_detail {

const HelperFunctionPtr& ne_function() {
  return module_functions().ne;
}
const HelperFunctionPtr& p_function() {
  return module_functions().p;
}
const HelperFunctionPtr& get_inner_exprs_function() {
  return module_functions().gie;
}
const HelperFunctionPtr& type_object_function() {
  return module_functions().type_object;
}
const HelperFunctionPtr& type_str_function() {
  return module_functions().type_str;
}
const HelperFunctionPtr& bind_keys_query_function() {
  return module_functions().bind_keys;
}
const HelperFunctionPtr& query_tv_helper_function() {
  return module_functions().qtvh;
}
const HelperFunctionPtr& jterm_function() {
  return module_functions().jterm;
}
const HelperFunctionPtr& try_jterm_function() {
  return module_functions().try_jterm;
}
const HelperFunctionPtr& chain_function() {
  return module_functions().chain;
}

} // namespace jterm_detail

const std::vector<HelperFunctionPtr>& jterm_module_functions() {
  return module_functions().all;
}

const HelperFunctionPtr& jterm_module_function(std::string_view name) {
  for (const HelperFunctionPtr& f : module_functions().all)
    if (f->name() == name)
      return f;
  throw ApplicationException("JTERM-UNKNOWN-FUNCTION",
                             "the template emitter has no function " + std::string(name));
}

JtermRenderScope::JtermRenderScope() {
  ++tl_render.scopes;
}

JtermRenderScope::~JtermRenderScope() {
  --tl_render.scopes;
  end_render_if_done();
}

JtermNameListScope::JtermNameListScope() {
  ++tl_render.name_list_scopes;
}

JtermNameListScope::~JtermNameListScope() {
  if (--tl_render.name_list_scopes == 0 && tl_render.depth == 0 && tl_render.scopes == 0)
    tl_render.name_sets.clear();
}

Value jterm_factory(const JtermFactoryArgs& args) {
  return make_renderer(local_features_value(args.local_features),
                       args.language ? shared::to_value(*args.language) : Value(),
                       args.explicit_nodes, args.layer_for_feature_min,
                       args.get_function_template_func, args.identifier_wrapper_factory,
                       args.field_identifier_factory, args.features_non_affected);
}

std::string render_jterm(const Value& jterm, const ExprPtr& node, const JtermCall& call) {
  Value out =
      jterm.call(CallArgs{{datamodel::expr_to_value(node)},
                          {{"layer", Value(call.layer)},
                           {"check_explicit_node", Value(call.check_explicit_node)},
                           {"force_display_recursively", Value(call.force_display_recursively)},
                           {"forced_explicit_nodes", call.forced_explicit_nodes},
                           {"field_identifier", call.field_identifier},
                           {"identifier_wrapper", call.identifier_wrapper}}});
  return text_of(out);
}

std::string _try_jterm(const ExprPtr& param, const Value& jterm, const Value& layer,
                       const Value& check_explicit_node) {
  if (!param)
    throw value::AttributeError("'NoneType' object has no attribute 'get_type'");
  if (!ne(*param))
    return "None";
  Value text =
      jterm.call(CallArgs{{datamodel::expr_to_value(param), layer, check_explicit_node}, {}});
  return "Some(" + text_of(text) + ")";
}

templating::Kwargs stage_template_vocabulary(const StageVocabularyArgs& args) {
  const Value lf = local_features_value(args.local_features);
  const Value lang = shared::to_value(args.language);
  return {
      {"jterm", make_renderer(lf, lang, args.explicit_nodes, args.layer_for_feature_min,
                              args.get_function_template_func, args.identifier_wrapper,
                              Value(false), Value())},
      {"ne", Value(ne_function())},
      {"wi", wi_sql_helper(args.language)},
      {"wi_clean", wi_sql_clean_helper(args.language)},
      {"wl", wl_sql_helper(args.language)},
      {"dtn", dtn_helper()},
      {"gt", get_type_factory(args.language, Value("str"), args.local_features)},
      {"gto", get_type_factory(args.language, Value("object"), args.local_features)},
      {"gie", get_inner_exprs_factory(args.local_features)},
      {"ks", get_bind_keys_query_factory(args.language, args.local_features)},
      {"qtvh", query_tv_helper_factory(args.language, args.local_features->get_emitter(), false)},
      {"local_features", lf},
      {"language", lang},
      {"LanguageEnum", language_enum_value()},
      {"zip", zip_helper()},
  };
}

} // namespace tarnvale::translator
