#include "components/translator/dependencies_outer_keys.h"

#include <algorithm>
#include <unordered_map>
#include <set>
#include <string>
#include <unordered_set>

#include "QuelmLexer.h"
#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/fetch.h"
#include "components/translator/namespaces.h"
#include "libs/antlr/quelm_parse.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using datamodel::FeaturePtr;

namespace {

void add_once(std::vector<FeatureName>& out, std::unordered_set<std::string>& seen,
              const std::string& name) {
  if (seen.insert(name).second)
    out.push_back(name);
}

// The names a rewrite recorded under "on_outer_keys", when it did.
std::optional<std::vector<FeatureName>> recorded_outer_keys(const FeaturePtr& feature) {
  ExprPtr recorded = feature->params.get("on_outer_keys");
  if (!recorded || recorded->is_empty())
    return std::nullopt;
  return datamodel::expr_to_feature_names(recorded);
}

bool is_input(const FeaturePtr& f) {
  return f && f->function == "INPUT";
}

// An INPUT, or the column the table rewrite made of a bound INPUT (it reads the binder's rows and
// keeps the input's type): a nested compilation after that rewrite asks the same questions of the
// ON texts as the first one did before it.
bool is_bound_input(const FeaturePtr& f) {
  return is_input(f) || (f && f->function == "EXTRACT_FROM_TABLE");
}

// The catalogue's name for a name as written: itself, else its standard form.
std::optional<FeatureName> local_name(const std::string& name, const LocalFeatures& lf) {
  if (lf.contains(name))
    return name;
  std::string standard = datamodel::standardize_identifier(name);
  if (lf.contains(standard))
    return standard;
  return std::nullopt;
}

std::string unescape_doubled_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'')
      ++i;
  }
  return out;
}

bool is_name_token(const quelm::LexedToken& t) {
  return t.type == QuelmLexer::IDENTIFIER || t.type == QuelmLexer::QUOTED_IDENTIFIER;
}

// The lexer reads keywords in upper case only: letters outside quoted text are upper-cased
// before lexing, as for a whole request. ASCII letters alone, so that every token keeps its
// place in the text as written.
std::string upper_outside_quotes(std::string_view text) {
  std::string out(text);
  char quote = 0;
  for (char& c : out) {
    if (quote) {
      if (c == quote)
        quote = 0; // a doubled quote closes and reopens: the same state
      continue;
    }
    if (c == '\'' || c == '"')
      quote = c;
    else if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The name a token stands for, in the letter case written.
std::string name_of(const quelm::LexedToken& t, const std::u32string& written) {
  std::string text =
      value::encode_utf8(written.substr(t.start, t.stop >= t.start ? t.stop - t.start + 1 : 0));
  if (t.type != QuelmLexer::QUOTED_IDENTIFIER || text.size() < 2)
    return text;
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '"' && text[i + 1] == '"')
      ++i;
  }
  return out;
}

} // namespace

std::vector<FeatureName> extend_on_text_reads(const datamodel::Feature& feature,
                                              LocalFeatures& local_features) {
  std::vector<FeatureName> out;
  if (feature.function != "EXTEND")
    return out;
  std::vector<ExprPtr> texts;
  if (const ExprPtr fields = feature.params.get("on_fields"); fields && fields->is_array())
    for (auto items = fields->get_inner_exprs(&local_features); const auto& e : *items)
      texts.push_back(e);
  if (const ExprPtr condition = feature.params.get("on_condition"))
    texts.push_back(condition);
  for (const auto& e : texts)
    if (e && e->is_literal())
      for (const auto& written : _identifiers_in_quelm_text(e->get_value_str()))
        for (const std::string& candidate : {written, datamodel::standardize_identifier(written)})
          if (local_features.contains(candidate))
            out.push_back(candidate);
  return out;
}

std::vector<FeatureName> _identifiers_in_quelm_text(std::string_view text) {
  std::vector<FeatureName> out;
  if (quelm::find_invalid_utf8(text))
    return out;
  std::vector<quelm::LexedToken> all;
  try {
    all = quelm::lex_all(upper_outside_quotes(text));
  } catch (const std::exception&) {
    return out;
  }
  const std::vector<char32_t> points = value::decode_utf8(text);
  const std::u32string written(points.begin(), points.end());
  std::vector<quelm::LexedToken> tokens;
  for (auto& t : all)
    if (t.channel == 0 && t.type != antlr4::Token::EOF)
      tokens.push_back(std::move(t));
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!is_name_token(tokens[i]))
      continue;
    // A dotted name is one reference.
    std::string name = name_of(tokens[i], written);
    std::size_t last = i;
    while (last + 2 < tokens.size() && tokens[last + 1].type == QuelmLexer::DOT &&
           is_name_token(tokens[last + 2])) {
      name += "." + name_of(tokens[last + 2], written);
      last += 2;
    }
    bool called = last + 1 < tokens.size() && tokens[last + 1].type == QuelmLexer::LEFT_PAREN;
    bool field = i > 0 && tokens[i - 1].type == QuelmLexer::LEFT_BRACKET &&
                 last + 1 < tokens.size() && tokens[last + 1].type == QuelmLexer::RIGHT_BRACKET;
    if (!called && !field)
      add_once(out, seen, name);
    i = last;
  }
  return out;
}

void qualify_extend_on_texts(LocalFeatures& local_features, const NamespaceContext* context) {
  // Each text with the names `qualified` gives a name for replaced in place, as written elsewhere.
  auto requalified = [](std::string_view text,
                        const auto& qualified) -> std::optional<std::string> {
    if (quelm::find_invalid_utf8(text))
      return std::nullopt;
    std::vector<quelm::LexedToken> tokens;
    try {
      for (auto& t : quelm::lex_all(upper_outside_quotes(text)))
        if (t.channel == 0 && t.type != antlr4::Token::EOF)
          tokens.push_back(std::move(t));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    const std::vector<char32_t> points = value::decode_utf8(text);
    const std::u32string written(points.begin(), points.end());
    std::u32string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!is_name_token(tokens[i]))
        continue;
      std::size_t last = i;
      while (last + 2 < tokens.size() && tokens[last + 1].type == QuelmLexer::DOT &&
             is_name_token(tokens[last + 2]))
        last += 2;
      const bool called =
          last + 1 < tokens.size() && tokens[last + 1].type == QuelmLexer::LEFT_PAREN;
      const bool field = i > 0 && tokens[i - 1].type == QuelmLexer::LEFT_BRACKET &&
                         last + 1 < tokens.size() &&
                         tokens[last + 1].type == QuelmLexer::RIGHT_BRACKET;
      if (last == i && !called && !field)
        if (const std::optional<std::string> name = qualified(name_of(tokens[i], written))) {
          out.append(written, copied, tokens[i].start - copied);
          const std::vector<char32_t> q = value::decode_utf8(*name);
          out.append(q.begin(), q.end());
          copied = tokens[i].stop + 1;
        }
      i = last;
    }
    if (copied == 0)
      return std::nullopt;
    out.append(written, copied, std::u32string::npos);
    return value::encode_utf8(out);
  };
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (!feature || feature->function != "EXTEND")
      continue;
    const ExprPtr condition = feature->params.get("on_condition");
    const std::size_t dot = name.rfind('.');
    // A feature of the request's own (no namespace) reads persisted features under the names
    // its USE gives them.
    if (!condition || !condition->is_not_empty() || (dot == std::string::npos && !context))
      continue;
    const std::string ns = dot == std::string::npos ? "" : name.substr(0, dot + 1);
    auto qualified = [&](const std::string& written) -> std::optional<std::string> {
      static const std::set<std::string, std::less<>> kBaseRowNames = {"BASE", "UNNESTED_DATA_ID",
                                                                       "UNNESTED"};
      const std::string standard = datamodel::standardize_identifier(written);
      if (kBaseRowNames.contains(value::str_upper(written)) || local_features.contains(written) ||
          local_features.contains(standard))
        return std::nullopt;
      if (!ns.empty())
        return local_features.contains(ns + standard) ? std::optional<std::string>(ns + standard)
                                                      : std::nullopt;
      std::optional<std::string> stored;
      try {
        stored = registry_feature_name_if_referenced(standard, *context);
      } catch (const shared::UserException&) {
        return std::nullopt;
      }
      if (!stored || !registry::get_feature_from_registry(*stored))
        return std::nullopt;
      return stored;
    };
    auto renamed = [&](const ExprPtr& e) {
      const std::optional<std::string> text = requalified(e->get_value_str(), qualified);
      return text
                 ? datamodel::Expression::Literal(value::Value(*text), e->get_type(&local_features))
                 : e;
    };
    feature->params.set("on_condition", renamed(condition));
    if (const ExprPtr fields = feature->params.get("on_fields"); fields && fields->is_not_empty()) {
      std::vector<ExprPtr> items;
      for (auto inner = fields->get_inner_exprs(&local_features); const ExprPtr& e : *inner)
        items.push_back(renamed(e));
      feature->params.set("on_fields", std::make_shared<datamodel::ArrayExpr>(std::move(items)));
    }
  }
}

std::vector<FeatureName> aggregate_sql_operand_dependencies(std::string_view feature_name,
                                                            LocalFeatures& local_features) {
  FeaturePtr feature = registry::get_feature(feature_name, local_features);
  std::set<std::string, std::less<>> compile_time;
  if (feature->function) {
    std::vector<std::string> positions =
        registry::get_function_positions(*feature->function).value_or(std::vector<std::string>{});
    std::vector<shared::EvalStrategyEnum> strategies =
        registry::get_function_eval_strategy(*feature->function, local_features.get_language());
    for (std::size_t i = 0; i < positions.size() && i < strategies.size(); ++i)
      if (strategies[i] == shared::EvalStrategyEnum::COMPILE_TIME ||
          strategies[i] == shared::EvalStrategyEnum::LITERAL)
        compile_time.insert(positions[i]);
  }
  std::vector<FeatureName> out;
  std::unordered_set<std::string> seen;
  for (const auto& [param, expr] : feature->params) {
    if (param == "group_by" || param == "where" || compile_time.contains(param))
      continue;
    for (const auto& name : datamodel::expr_to_feature_names(expr))
      add_once(out, seen, name);
  }
  return out;
}

namespace {

const std::unordered_set<std::string_view> kExtendNestedParams = {"features", "binding_features",
                                                                  "catalog"};
const std::unordered_set<std::string_view> kRelatedNestedParams = {"add", "binding_features", "on",
                                                                   "catalog"};

bool binds_for_nested_queries(const datamodel::Feature& binder) {
  const ExprPtr nested = binder.params.get("nested");
  return nested && nested->is_literal() && nested->get_value() == value::Value(true);
}

} // namespace

std::vector<FeatureName> extend_on_outer_keys(std::string_view feature_name,
                                              LocalFeatures& local_features) {
  FeaturePtr feature = registry::get_feature(feature_name, local_features);
  if (auto recorded = recorded_outer_keys(feature))
    return *recorded;

  std::vector<std::string> texts;
  if (ExprPtr fields = feature->params.get("on_fields"))
    for (auto inner_exprs = fields->get_inner_exprs(&local_features); const auto& e : *inner_exprs)
      texts.push_back(unescape_doubled_quotes(e->get_value_str()));
  if (ExprPtr condition = feature->params.get("on_condition");
      condition && condition->is_not_empty())
    texts.push_back(unescape_doubled_quotes(condition->get_value_str()));

  static const std::set<std::string, std::less<>> kInnerNames = {"BASE", "UNNESTED_DATA_ID",
                                                                 "UNNESTED"};
  std::set<FeatureName> roots; // sorted by code point
  bool names_base_row = false;
  for (const auto& text : texts) {
    if (value::str_strip(text).empty())
      continue;
    for (const auto& name : _identifiers_in_quelm_text(text)) {
      if (value::str_upper(name) == "BASE")
        names_base_row = true;
      if (!kInnerNames.contains(value::str_upper(name)))
        if (auto local = local_name(name, local_features))
          roots.insert(*local);
    }
  }
  // The inner aggregate is grouped by the keys, so that, for a ROW base, they must tell apart the
  // base rows the texts read: BASE reaches the outer grain through the inputs of the base.
  if (names_base_row)
    if (ExprPtr base = feature->params.get("base"); base && base->is_identifier())
      if (auto name = local_name(*base->get_value_identifier(), local_features)) {
        const FeaturePtr base_feature = local_features.get(*name);
        const bool row =
            base_feature && ((base_feature->feature_type && base_feature->feature_type->is_row()) ||
                             base_feature->function == "ROW");
        if (row)
          roots.insert(*name);
      }
  // An EXTEND without ON texts has no keys: the catalogue's bindings are not read for it (every
  // step of a chain of EXTENDs asks).
  if (roots.empty())
    return {};
  // Inputs bound only for nested queries (FOR NESTED ...) are the inner source, never a key of
  // the outer rows.
  std::unordered_set<std::string> nested_inputs;
  for (const auto& [binder_name, binder] : local_features.iter_all()) {
    if (!binder || !binder->function || !binder->function->starts_with("BIND_") ||
        !binds_for_nested_queries(*binder))
      continue;
    if (ExprPtr bound = binder->params.get("features"))
      for (const auto& name : datamodel::expr_to_feature_names(bound))
        nested_inputs.insert(name);
  }

  // A base that is itself an EXTEND result reaches its own BIND TO inputs only through its nested
  // query: they key none of the outer rows. An aggregate on the way is keyed by its groups; an
  // aggregate of the whole input has one row, keyed by nothing.
  std::vector<FeatureName> out;
  std::unordered_set<std::string> seen;
  for (const auto& root : roots)
    for (const auto& input : outer_row_inputs({root}, local_features, true))
      if (!nested_inputs.contains(input))
        add_once(out, seen, input);
  return out;
}

bool reaches_rows_only_through_whole_aggregates(const FeatureName& name,
                                                LocalFeatures& local_features) {
  const std::vector<FeatureName> nested = nested_bound_inputs(local_features);
  const auto outer = [&](bool at_aggregate_grain) {
    std::vector<FeatureName> inputs = outer_row_inputs({name}, local_features, at_aggregate_grain);
    std::erase_if(inputs, [&](const FeatureName& n) {
      return std::find(nested.begin(), nested.end(), n) != nested.end();
    });
    return inputs;
  };
  return outer(true).empty() && !outer(false).empty();
}

const std::unordered_set<std::string_view>* nested_query_params(const datamodel::Feature& feature) {
  if (feature.function == "EXTEND")
    return &kExtendNestedParams;
  if (feature.function == "RELATED" || feature.function == "RELATED_EXTEND")
    return &kRelatedNestedParams;
  return nullptr;
}

void keep_reads_outside_nested_query(const datamodel::Feature& feature,
                                     std::vector<FeatureName>& deps) {
  const auto* nested = nested_query_params(feature);
  if (!nested)
    return;
  std::unordered_set<std::string> kept;
  for (const auto& [param, e] : feature.params)
    if (!nested->contains(param))
      for (auto& n : datamodel::expr_to_feature_names(e))
        kept.insert(std::move(n));
  std::erase_if(deps, [&](const FeatureName& d) { return !kept.contains(d); });
}

std::vector<FeatureName> outer_row_inputs(const std::vector<FeatureName>& names,
                                          LocalFeatures& local_features, bool at_aggregate_grain) {
  std::unordered_set<std::string> outer;
  for (std::vector<FeatureName> stack = names; !stack.empty();) {
    FeatureName name = std::move(stack.back());
    stack.pop_back();
    if (!local_features.contains(name) || !outer.insert(name).second)
      continue;
    std::vector<FeatureName> deps = compute_direct_dependencies(name, local_features);
    const FeaturePtr f = local_features.get(name);
    if (f)
      keep_reads_outside_nested_query(*f, deps);
    if (at_aggregate_grain && f && f->function &&
        (*f->function == "AGGREGATE" || (registry::is_aggregate_function(*f->function) &&
                                         !registry::is_window_function(*f->function)))) {
      const ExprPtr group_by = f->params.get("group_by");
      std::unordered_set<std::string> keys;
      if (group_by)
        for (auto& k : datamodel::expr_to_feature_names(group_by))
          keys.insert(std::move(k));
      std::erase_if(deps, [&](const FeatureName& d) { return !keys.contains(d); });
    }
    for (auto& d : deps)
      stack.push_back(std::move(d));
  }
  // An input reached only through a nested query is bound inside it, also when a binding of the
  // outer query binds it too: what the nested query computes from it is the same for every outer
  // row, and a top-level binding that only a body reads gives the outer query no rows.
  std::vector<FeatureName> reached = names;
  for (auto& dep : get_upstream_dependencies(names, local_features))
    reached.push_back(std::move(dep));
  std::vector<FeatureName> out;
  std::unordered_set<std::string> seen;
  for (const auto& name : reached)
    if (outer.contains(name) &&
        is_bound_input(local_features.contains(name) ? local_features.get(name) : nullptr))
      add_once(out, seen, name);
  return out;
}

namespace {

// The entity that keys an INPUT: its inferred type's annotation, else its declared type's, so
// that the answer does not wait for inference.
std::optional<std::string> input_entity(const FeaturePtr& input) {
  if (input->feature_type && !input->feature_type->is_unknown())
    return input->feature_type->entity;
  if (ExprPtr declared = input->params.get("type"); declared && declared->is_literal())
    if (auto t = datamodel::type_from_value(declared->get_value()))
      return t->entity;
  return std::nullopt;
}

} // namespace

std::vector<FeatureName> nested_bound_inputs(LocalFeatures& local_features) {
  std::vector<FeatureName> out;
  std::unordered_set<std::string> seen;
  for (const auto& [binder_name, binder] : local_features.iter_all()) {
    if (!binder || !binder->function || !binder->function->starts_with("BIND_"))
      continue;
    const ExprPtr nested = binder->params.get("nested");
    if (!nested || !nested->is_literal() || nested->get_value() != value::Value(true))
      continue;
    if (const ExprPtr bound = binder->params.get("features"))
      for (const auto& name : datamodel::expr_to_feature_names(bound))
        if (local_features.contains(name) && is_input(local_features.get(name)))
          add_once(out, seen, name);
  }
  return out;
}

std::vector<FeatureName> reads_beside_group_keys(std::string_view aggregate,
                                                 LocalFeatures& local_features) {
  std::vector<FeatureName> deps = compute_direct_dependencies(aggregate, local_features);
  const FeaturePtr f = local_features.contains(aggregate) ? local_features.get(aggregate) : nullptr;
  if (const ExprPtr group_by = f ? f->params.get("group_by") : nullptr) {
    std::unordered_set<std::string> keys;
    for (const auto& k : datamodel::expr_to_feature_names(group_by))
      keys.insert(value::str_upper(k));
    std::erase_if(deps, [&](const FeatureName& d) { return keys.contains(value::str_upper(d)); });
  }
  return deps;
}

std::vector<FeatureName> related_on_outer_keys(std::string_view feature_name,
                                               LocalFeatures& local_features) {
  FeaturePtr feature = registry::get_feature(feature_name, local_features);
  if (auto recorded = recorded_outer_keys(feature))
    return *recorded;
  ExprPtr on = feature->params.get("on");
  if (!on || on->is_empty())
    return {};

  // What the aggregated side reads: the inputs it folds and the entities that key them. The
  // GROUP BY keys of an aggregate on the way are not folded: an aggregate grouped by an outer key
  // (a count per user) is one value per outer row, and the predicate naming that key still
  // relates it to the inner rows.
  std::vector<FeatureName> folded;
  if (ExprPtr add = feature->params.get("add")) {
    std::unordered_set<std::string> visited;
    for (std::vector<FeatureName> stack = datamodel::expr_to_feature_names(add); !stack.empty();) {
      const FeatureName name = std::move(stack.back());
      stack.pop_back();
      if (!local_features.contains(name) || !visited.insert(name).second)
        continue;
      const FeaturePtr f = local_features.get(name);
      if (is_input(f)) {
        folded.push_back(name);
        continue;
      }
      const std::vector<FeatureName> deps =
          f && f->function &&
                  (*f->function == "AGGREGATE" || registry::is_aggregate_function(*f->function))
              ? reads_beside_group_keys(name, local_features)
              : compute_direct_dependencies(name, local_features);
      for (auto& d : deps)
        stack.push_back(std::move(d));
    }
  }
  // An input a FOR NESTED binding binds gives rows to the nested queries alone: it keys no outer
  // row, also when the aggregate reads no column (COUNT(*)). When the inner rows are such a
  // binding's, an input bound at the top level that the aggregate reads (a user's own rate) is of
  // the outer rows.
  const std::vector<FeatureName> nested = nested_bound_inputs(local_features);
  const std::unordered_set<std::string> nested_set(nested.begin(), nested.end());
  const bool inner_rows_nested =
      !nested.empty() && (folded.empty() || std::ranges::any_of(folded, [&](const auto& n) {
                            return nested_set.contains(n);
                          }));
  std::unordered_set<std::string> top_level_bound;
  if (inner_rows_nested)
    for (const auto& [binder_name, binder] : local_features.iter_all())
      if (binder && binder->function && binder->function->starts_with("BIND_") &&
          !binds_for_nested_queries(*binder))
        if (const ExprPtr bound = binder->params.get("features"))
          for (auto& name : datamodel::expr_to_feature_names(bound))
            if (!nested_set.contains(name))
              top_level_bound.insert(std::move(name));
  std::unordered_set<std::string> inner_inputs;
  std::unordered_set<std::string> inner_entities;
  for (const auto& name : folded) {
    if (top_level_bound.contains(name))
      continue;
    inner_inputs.insert(name);
    if (auto entity = input_entity(local_features.get(name)))
      inner_entities.insert(*entity);
  }
  for (const auto& name : nested) {
    inner_inputs.insert(name);
    if (auto entity = input_entity(local_features.get(name)))
      inner_entities.insert(*entity);
  }

  std::vector<FeatureName> reached = datamodel::expr_to_feature_names(on);
  std::vector<FeatureName> upstream = get_upstream_dependencies(reached, local_features);
  reached.insert(reached.end(), upstream.begin(), upstream.end());
  std::vector<FeatureName> out;
  std::unordered_set<std::string> seen;
  for (const auto& name : reached) {
    FeaturePtr f = local_features.get(name);
    if (!is_input(f) || inner_inputs.contains(name))
      continue;
    if (auto entity = input_entity(f); entity && inner_entities.contains(*entity))
      continue;
    add_once(out, seen, name);
  }
  // The outer inputs the aggregate reads are values of each outer row too, which the inner query
  // reads from the outer rows with the keys.
  for (const auto& name : folded)
    if (top_level_bound.contains(name))
      add_once(out, seen, name);
  return out;
}

std::vector<FeatureName> related_on_outer_values(std::string_view feature_name,
                                                 LocalFeatures& local_features) {
  const FeaturePtr feature = registry::get_feature(feature_name, local_features);
  const ExprPtr on = feature ? feature->params.get("on") : nullptr;
  if (!on || on->is_empty())
    return {};
  const std::vector<FeatureName> keys = related_on_outer_keys(feature_name, local_features);
  const std::unordered_set<std::string> outer(keys.begin(), keys.end());
  std::vector<FeatureName> out;
  std::unordered_set<std::string> seen, visited;
  for (std::vector<FeatureName> stack = datamodel::expr_to_feature_names(on); !stack.empty();) {
    const FeatureName name = std::move(stack.back());
    stack.pop_back();
    if (!local_features.contains(name) || !visited.insert(name).second)
      continue;
    const FeaturePtr f = local_features.get(name);
    if (!f || is_input(f))
      continue;
    // An EXTEND through a key (a RELATED_EXTEND's row among them) is read as before, inside the
    // inner query; an EXTEND ... ON aggregates rows of its own, as a RELATED does.
    const auto on_text = [&f](const char* param) {
      const ExprPtr e = f->params.get(param);
      return e && e->is_not_empty();
    };
    if (f->function == "RELATED" ||
        (f->function == "EXTEND" && (on_text("on_condition") || on_text("on_fields")))) {
      // Its nested query is its own: the predicate reads its result, a value of the rows it
      // reads outside that query. Of the outer rows when those are the outer keys alone.
      const ExprPtr its_on = f->params.get("on");
      const std::vector<FeatureName> reads = its_on && its_on->is_not_empty()
                                                 ? related_on_outer_keys(name, local_features)
                                                 : outer_row_inputs({name}, local_features);
      if (!reads.empty() &&
          std::ranges::all_of(reads, [&](const FeatureName& r) { return outer.contains(r); }))
        add_once(out, seen, name);
      continue;
    }
    // What another nested query computes is no value of the outer rows.
    std::vector<FeatureName> deps = compute_direct_dependencies(name, local_features);
    keep_reads_outside_nested_query(*f, deps);
    for (auto& d : deps)
      stack.push_back(std::move(d));
  }
  return out;
}

} // namespace tarnvale::translator

namespace tarnvale::translator {

namespace {

constexpr std::string_view kInner = "inner";
// The names by which the ON texts read the base row.
const std::set<std::string, std::less<>> kOnBaseRowNames = {"BASE", "UNNESTED_DATA_ID", "UNNESTED"};
constexpr std::string_view kOuter = "outer";

struct OnTexts {
  std::vector<std::string> with;
  std::string condition;
};

OnTexts on_texts(const FeaturePtr& feature, LocalFeatures& local_features) {
  OnTexts out;
  if (ExprPtr fields = feature->params.get("on_fields"))
    for (auto inner_exprs = fields->get_inner_exprs(&local_features); const auto& e : *inner_exprs)
      out.with.push_back(unescape_doubled_quotes(e->get_value_str()));
  if (ExprPtr condition = feature->params.get("on_condition");
      condition && condition->is_not_empty())
    out.condition = unescape_doubled_quotes(condition->get_value_str());
  return out;
}

// What the texts of one EXTEND ON feature reach: the base's grain, and per text the roles and
// the inner grains.
class OnReferences {
public:
  OnReferences(std::string_view feature_name, LocalFeatures& local_features)
      : lf_(&local_features), feature_(registry::get_feature(feature_name, local_features)) {
    load_persisted_references(local_features);
    std::vector<FeatureName> outer;
    if (ExprPtr base = feature_->params.get("base"); base && base->is_identifier())
      if (auto name = local_name(*base->get_value_identifier(), *lf_)) {
        outer.push_back(*name);
        // A base computed by a nested query (an EXTEND or RELATED result) reads that query's
        // inputs inside it: they are no inputs of the base's rows.
        for (const auto& input : outer_row_inputs({*name}, *lf_))
          outer.push_back(input);
      }
    if (auto recorded = recorded_outer_keys(feature_))
      outer.insert(outer.end(), recorded->begin(), recorded->end());
    add_co_bound_inputs(outer);
    for (const auto& name : outer) {
      FeaturePtr f = lf_->get(name);
      if (!is_bound_input(f))
        continue;
      outer_inputs_.insert(name);
      if (auto entity = input_entity(f))
        outer_entities_.insert(*entity);
    }
    read_bindings();
  }

  const FeaturePtr& feature() const { return feature_; }

  // Adds the roles and inner grains that one text references.
  void scan(const std::string& text, std::set<std::string>& roles,
            std::set<std::string>* grains) const {
    if (value::str_strip(text).empty())
      return;
    for (const auto& written : _identifiers_in_quelm_text(text)) {
      if (kOnBaseRowNames.contains(value::str_upper(written))) {
        roles.insert(std::string(kOuter));
        continue;
      }
      scan_name(written, roles, grains);
    }
  }

  // Adds the roles and inner grains that one name, as a text writes it, references.
  void scan_name(const std::string& written, std::set<std::string>& roles,
                 std::set<std::string>* grains) const {
    auto name = local_name(written, *lf_);
    if (!name)
      return;
    std::vector<FeatureName> reached = {*name};
    for (const auto& dep : get_upstream_dependencies({*name}, *lf_))
      reached.push_back(dep);
    for (const auto& r : reached) {
      FeaturePtr f = lf_->get(r);
      if (!is_bound_input(f))
        continue;
      std::optional<std::string> entity = input_entity(f);
      // An input of a NESTED binding is of the inner rows, whatever entity keys it (a foreign
      // key of the base's entity among them).
      if (outer_inputs_.contains(r) ||
          (entity && outer_entities_.contains(*entity) && !nested_inputs_.contains(r))) {
        roles.insert(std::string(kOuter));
        continue;
      }
      roles.insert(std::string(kInner));
      if (grains) {
        const auto bound = binding_grains_.find(r);
        grains->insert(bound != binding_grains_.end() ? bound->second : entity ? *entity : r);
      }
    }
  }

private:
  // The texts and the base may name persisted features that the catalogue does not hold yet (a
  // CREATE over another namespace's features, checked before anything is loaded): they are read,
  // with what they read, from the registry into a copy, as the fetch would load them.
  void load_persisted_references(LocalFeatures& local_features) {
    std::vector<FeatureName> roots;
    auto want = [&](const std::string& written) {
      if (local_name(written, local_features))
        return;
      for (const std::string& candidate : {written, datamodel::standardize_identifier(written)})
        if (registry::is_feature(candidate, local_features)) {
          roots.push_back(candidate);
          return;
        }
    };
    if (ExprPtr base = feature_->params.get("base"); base && base->is_identifier()) {
      const FeatureName base_name = *base->get_value_identifier();
      if (local_features.contains(base_name))
        for (const auto& dep : get_upstream_dependencies({base_name}, local_features))
          want(dep);
      else
        want(base_name);
    }
    const OnTexts texts = on_texts(feature_, local_features);
    std::vector<std::string> all = texts.with;
    all.push_back(texts.condition);
    for (const auto& text : all)
      for (const auto& written : _identifiers_in_quelm_text(text))
        want(written);
    if (roots.empty())
      return;
    loaded_ = local_features.clone();
    _preload_registry_dependencies_for_fetch(*loaded_, roots);
    lf_ = loaded_.get();
  }

  // The inputs of each binding are columns of its rows, one grain: the entity of one of them names
  // it (one other than the outer rows' where there is one: a foreign key of the base's entity
  // keys no row of its own binding), else the first name the binding binds. Also the inputs of
  // NESTED bindings.
  void read_bindings() {
    for (const auto& [binder_name, binder] : lf_->iter_all()) {
      if (!binder || !binder->function || !binder->function->starts_with("BIND_"))
        continue;
      const ExprPtr bound = binder->params.get("features");
      if (!bound)
        continue;
      std::vector<FeatureName> inputs;
      std::set<std::string> inner_entities, entities;
      for (const auto& n : datamodel::expr_to_feature_names(bound)) {
        const FeaturePtr f = lf_->contains(n) ? lf_->get(n) : nullptr;
        if (!is_bound_input(f))
          continue;
        inputs.push_back(n);
        if (auto entity = input_entity(f)) {
          entities.insert(*entity);
          if (!outer_entities_.contains(*entity))
            inner_entities.insert(*entity);
        }
      }
      if (inputs.empty())
        continue;
      const std::string grain = !inner_entities.empty() ? *inner_entities.begin()
                                : !entities.empty()     ? *entities.begin()
                                                        : inputs.front();
      const ExprPtr nested = binder->params.get("nested");
      const bool for_nested =
          nested && nested->is_literal() && nested->get_value() == value::Value(true);
      for (const auto& n : inputs) {
        binding_grains_.emplace(n, grain);
        if (for_nested)
          nested_inputs_.insert(n);
      }
    }
  }

  // A binding that is not for nested queries gives its features one row each per outer row: when
  // it binds one of the base's inputs, the others it binds are of the base's grain too.
  void add_co_bound_inputs(std::vector<FeatureName>& outer) const {
    const std::unordered_set<std::string> base_inputs(outer.begin(), outer.end());
    for (const auto& [binder_name, binder] : lf_->iter_all()) {
      if (!binder || !binder->function || !binder->function->starts_with("BIND_"))
        continue;
      if (const ExprPtr nested = binder->params.get("nested");
          nested && nested->is_literal() && nested->get_value() == value::Value(true))
        continue;
      const ExprPtr bound = binder->params.get("features");
      if (!bound)
        continue;
      const std::vector<FeatureName> names = datamodel::expr_to_feature_names(bound);
      if (std::ranges::any_of(names, [&](const auto& n) { return base_inputs.contains(n); }))
        outer.insert(outer.end(), names.begin(), names.end());
    }
  }

  LocalFeatures* lf_;
  datamodel::LocalFeaturesPtr loaded_;
  FeaturePtr feature_;
  std::unordered_set<std::string> outer_inputs_;
  std::set<std::string> outer_entities_;
  std::unordered_map<std::string, std::string> binding_grains_;
  std::unordered_set<std::string> nested_inputs_;
};

} // namespace

std::pair<std::set<std::string>, std::set<std::string>>
extend_on_reference_roles(std::string_view feature_name, LocalFeatures& local_features) {
  OnReferences references(feature_name, local_features);
  OnTexts texts = on_texts(references.feature(), local_features);
  std::set<std::string> predicate;
  references.scan(texts.condition, predicate, nullptr);
  std::set<std::string> all = predicate;
  for (const auto& t : texts.with)
    references.scan(t, all, nullptr);
  return {predicate, all};
}

std::vector<std::string> extend_on_inner_reads(std::string_view feature_name,
                                               const std::string& text,
                                               LocalFeatures& local_features) {
  OnReferences references(feature_name, local_features);
  std::vector<std::string> out;
  if (value::str_strip(text).empty())
    return out;
  for (const auto& written : _identifiers_in_quelm_text(text)) {
    if (kOnBaseRowNames.contains(value::str_upper(written)) ||
        std::find(out.begin(), out.end(), written) != out.end())
      continue;
    std::set<std::string> roles;
    references.scan_name(written, roles, nullptr);
    if (roles.contains(std::string(kInner)))
      out.push_back(written);
  }
  return out;
}

namespace {

// The inner grains the texts reach, the WITH texts first, and the text by which they grow past one.
std::pair<std::set<std::string>, std::optional<std::size_t>>
scanned_inner_grains(std::string_view feature_name, LocalFeatures& local_features) {
  OnReferences references(feature_name, local_features);
  OnTexts texts = on_texts(references.feature(), local_features);
  std::set<std::string> roles;
  std::set<std::string> grains;
  std::optional<std::size_t> past_one;
  for (std::size_t i = 0; i <= texts.with.size(); ++i) {
    references.scan(i < texts.with.size() ? texts.with[i] : texts.condition, roles, &grains);
    if (grains.size() > 1 && !past_one)
      past_one = i;
  }
  return {std::move(grains), past_one};
}

} // namespace

std::set<std::string> extend_on_inner_grains(std::string_view feature_name,
                                             LocalFeatures& local_features) {
  return scanned_inner_grains(feature_name, local_features).first;
}

std::optional<std::size_t> extend_on_text_past_one_grain(std::string_view feature_name,
                                                         LocalFeatures& local_features) {
  return scanned_inner_grains(feature_name, local_features).second;
}

std::vector<FeatureName> extend_on_related_results_read(std::string_view feature_name,
                                                        LocalFeatures& local_features) {
  const FeaturePtr feature = registry::get_feature(feature_name, local_features);
  if (!feature)
    return {};
  const OnTexts texts = on_texts(feature, local_features);
  std::vector<std::string> all = texts.with;
  all.push_back(texts.condition);
  std::vector<FeatureName> out;
  for (const auto& text : all)
    for (const auto& written : _identifiers_in_quelm_text(text))
      if (auto name = local_name(written, local_features)) {
        const FeaturePtr f = local_features.get(*name);
        if (f && (f->function == "RELATED" || f->function == "RELATED_EXTEND") &&
            std::ranges::find(out, *name) == out.end())
          out.push_back(*name);
      }
  return out;
}

} // namespace tarnvale::translator
