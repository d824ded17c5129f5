#include "components/translator/feature_captions.h"

#include <memory>
#include <utility>
#include <vector>

#include "datamodel/misc/models.h"
#include "shared/debug/views.h"
#include "shared/exceptions.h"
#include "shared/published.h"
#include "value/unicode.h"

namespace tarnvale::translator {

namespace {

shared::Published<FormulaRenderer>& renderer_slot() {
  static shared::Published<FormulaRenderer> slot;
  return slot;
}

const FormulaRenderer& current_renderer() {
  return renderer_slot().get();
}

// One left-to-right pass removing every "/* ... */" (shortest body, line breaks included).
std::string remove_block_comments_once(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "/*") == 0) {
      std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) {
        // No closing marker anywhere after this one: the rest stays as written.
        out.append(text.substr(i));
        break;
      }
      i = close + 2;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string collapse_whitespace(std::string_view text) {
  std::u32string out;
  bool in_space = false;
  for (char32_t cp : value::decode_utf8(text)) {
    if (value::py_isspace(cp)) {
      if (!in_space)
        out.push_back(U' ');
      in_space = true;
      continue;
    }
    in_space = false;
    out.push_back(cp);
  }
  return value::encode_utf8(out);
}

} // namespace

FormulaRenderer set_formula_renderer(FormulaRenderer renderer) {
  return renderer_slot().replace(std::move(renderer));
}

bool is_unnamed_feature_name(std::string_view name) {
  for (std::string_view prefix : _UNNAMED_PREFIXES)
    if (name.starts_with(prefix))
      return true;
  return name.starts_with("UNNAMED_");
}

bool _is_unnamed(std::string_view name) {
  return is_unnamed_feature_name(name);
}

std::string _strip_block_comments_for_error_display(std::string_view formula) {
  std::string text(formula);
  for (;;) {
    std::string next = remove_block_comments_once(text);
    if (next == text)
      break;
    text = std::move(next);
  }
  return value::str_strip(collapse_whitespace(text));
}

std::optional<std::string> _formula_for(std::string_view name, LocalFeatures* local_features) {
  // A label never shows a generated name because formatting failed: every failure is "no
  // formula", and the caller falls back to the intermediary phrase.
  try {
    if (!local_features)
      throw shared::ApplicationException("FEATURE-FORMULA-NO-CATALOGUE",
                                         "A formula needs the request's local features");
    const FormulaRenderer& render = current_renderer();
    if (!render)
      throw shared::ApplicationException(
          "FEATURE-FORMULA-FORMATTER-NOT-AVAILABLE",
          "Formulas of unnamed features need the query formatter, which this build does not "
          "provide");
    return _strip_block_comments_for_error_display(value::str_strip(render(name, *local_features)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// The aggregate a grouping's packed copy was made from: the feature that reads the copy's field
// out of the grouping's row (an EXTRACT of an "AGGREGATE_" base). Asked only for names of the
// copies' form, so the walk runs where such a copy is named, on the way to a message.
std::optional<std::string> packed_aggregate_member(std::string_view name,
                                                   LocalFeatures& local_features) {
  if (!name.starts_with("FEATURE_OR_FIELD_"))
    return std::nullopt;
  for (const auto& [member, feature] : local_features.items()) {
    if (!feature || feature->function != "EXTRACT")
      continue;
    const datamodel::ExprPtr base = feature->param("base");
    const datamodel::ExprPtr fields = feature->param("fields");
    if (base && fields && base->get_value_str().starts_with("AGGREGATE_") &&
        fields->get_value_str() == name)
      return member;
  }
  return std::nullopt;
}

} // namespace

std::string written_feature_name(std::string_view name, LocalFeatures* local_features) {
  if (local_features)
    if (auto member = packed_aggregate_member(name, *local_features))
      return *member;
  return std::string(name);
}

std::string feature_label(std::string_view name, LocalFeatures* local_features) {
  // A grouping of several aggregates computes each under a made name; messages name the
  // aggregate the user wrote.
  // The copy holds the aggregate as written, so an unnamed one shows its own formula.
  if (local_features)
    if (auto member = packed_aggregate_member(name, *local_features)) {
      if (!_is_unnamed(*member))
        return "feature " + *member;
      if (auto formula = _formula_for(name, local_features))
        return "unnamed feature defined with " + *formula;
      return std::string(_UNNAMED_INTERMEDIARY_LABEL);
    }
  if (_is_unnamed(name)) {
    if (local_features)
      if (auto formula = _formula_for(name, local_features))
        return "unnamed feature defined with " + *formula;
    return std::string(_UNNAMED_INTERMEDIARY_LABEL);
  }
  // A feature recomputed under a VARIANT's replacements bears a made name ("B__CTX_A_#..."); the
  // user wrote the feature before it, and the message stands where that feature is written.
  if (const std::size_t at = name.find("__CTX_"); at != std::string_view::npos && at > 0)
    return feature_label(name.substr(0, at), local_features);
  return "feature " + std::string(name);
}

namespace {

// Whether the formula of the unnamed feature `name` surely prints more than `items` pieces: each
// call it makes, each literal and each name it reads is at least one character. Counted without
// formatting and given up on as soon as the count passes `items`, so that the answer costs the
// same however large the formula is: the stops of a chain of n nested calls each ask it, and
// formatting every link's whole formula to find it too long made the chain compile in the square
// of its length.
bool formula_surely_longer(std::string_view name, LocalFeatures& local_features,
                           std::size_t items) {
  const datamodel::FeaturePtr top = local_features.get(name);
  if (!top)
    return false;
  std::size_t count = 0;
  std::vector<const datamodel::Feature*> features{top.get()};
  std::vector<std::pair<const datamodel::Expr*, const datamodel::Feature*>> exprs;
  while (!features.empty() || !exprs.empty()) {
    if (count > items)
      return true;
    if (!features.empty()) {
      const datamodel::Feature* feature = features.back();
      features.pop_back();
      ++count;
      for (const auto& [param, expr] : feature->params)
        if (expr)
          exprs.emplace_back(expr.get(), feature);
      continue;
    }
    const auto [expr, owner] = exprs.back();
    exprs.pop_back();
    if (expr->is_empty())
      continue;
    if (const datamodel::ArrayExpr* array = expr->as_array_constructor()) {
      if (array->value)
        for (const auto& item : *array->value)
          if (item)
            exprs.emplace_back(item.get(), owner);
      continue;
    }
    if (const datamodel::RowExpr* row = expr->as_row_constructor()) {
      if (row->value)
        for (const auto& item : *row->value)
          if (item)
            exprs.emplace_back(item.get(), owner);
      continue;
    }
    if (const auto* identifier = dynamic_cast<const datamodel::IdentifierExpr*>(expr);
        identifier && _is_unnamed(identifier->value)) {
      // An unnamed feature it reads is written out inside it.
      datamodel::FeaturePtr inner = local_features.get(identifier->value);
      if (!inner && owner->unnamed_dependencies)
        if (const datamodel::FeaturePtr* held =
                owner->unnamed_dependencies->find(identifier->value))
          inner = *held;
      if (inner) {
        features.push_back(inner.get());
        continue;
      }
    }
    ++count;
  }
  return count > items;
}

} // namespace

std::string run_time_stop_message(std::string_view message, std::string_view name,
                                  LocalFeatures* local_features) {
  constexpr std::size_t kLongestFormulaShown = 80;
  std::string text(message);
  if (text.ends_with("."))
    text.pop_back();
  // A formula that surely passes the length shown is not formatted (the count is of pieces of
  // at least one character each, a call and its literal argument counted apart: twice the length
  // leaves room for that).
  const std::string written = written_feature_name(name, local_features);
  const bool unnamed = _is_unnamed(written);
  std::string label = unnamed && local_features && written == name &&
                              formula_surely_longer(name, *local_features, 2 * kLongestFormulaShown)
                          ? std::string(_UNNAMED_INTERMEDIARY_LABEL)
                          : feature_label(name, local_features);
  if (label.size() > kLongestFormulaShown && unnamed)
    label = std::string(_UNNAMED_INTERMEDIARY_LABEL);
  text += " when defining " + label;
  if (local_features) {
    const std::vector<datamodel::Location> at =
        datamodel::feature_name_to_location(name, *local_features);
    if (!at.empty() && at.front().line && at.front().column)
      text += " (line " + std::to_string(*at.front().line) + ", column " +
              std::to_string(*at.front().column) + ")";
  }
  return text + ".";
}

std::vector<std::string> readable_feature_names(const std::vector<FeatureName>& feature_names,
                                                LocalFeatures* local_features) {
  std::vector<std::string> out;
  out.reserve(feature_names.size());
  for (const auto& name : feature_names) {
    if (!_is_unnamed(name)) {
      out.push_back(name);
      continue;
    }
    auto formula = _formula_for(name, local_features);
    out.push_back(formula ? *formula : std::string(_UNNAMED_INTERMEDIARY_LABEL));
  }
  return out;
}

std::string reference_piece(std::string_view feature_name) {
  std::string out;
  for (const char c : feature_name)
    out += c == '.' ? std::string("%2E") : std::string(1, c);
  return out;
}

namespace {

std::string name_of_reference_piece(std::string_view piece) {
  std::string out(piece);
  for (std::size_t at = out.find("%2E"); at != std::string::npos; at = out.find("%2E", at + 1))
    out.replace(at, 3, ".");
  return out;
}

} // namespace

std::string nested_query_reference_label(const std::optional<std::string>& reference) {
  if (!reference || reference->empty())
    return "a nested query";
  std::string_view ref(*reference);
  std::size_t dot = ref.rfind('.');
  std::string_view tail = dot == std::string_view::npos ? ref : ref.substr(dot + 1);
  constexpr std::string_view kInference = "inference_for_";
  if (tail.starts_with(kInference)) {
    std::string_view rest = tail.substr(kInference.size());
    if (_is_unnamed(rest))
      return "type inference for an unnamed expression";
    return "type inference for feature " + name_of_reference_piece(rest);
  }
  if (tail.starts_with("recurse_sql_") || tail.starts_with("recurse_step_sql_"))
    return "a recursive query step";
  if (tail.starts_with("internal_quelm_"))
    return "an internal nested Quelm query";
  if (_is_unnamed(tail))
    return "evaluation of an unnamed expression";
  return "'" + std::string(tail) + "'";
}

// The debug summaries show generated features by these captions.
void install_caption_debug_views() {
  shared::install_debug_views([](shared::DebugViews& v) {
    v.feature_display = [](const std::string& name, LocalFeatures& catalogue) {
      return readable_feature_names({name}, &catalogue).front();
    };
    v.feature_formula = [](const std::string& name, LocalFeatures& catalogue) {
      return feature_label(name, &catalogue);
    };
  });
}

namespace {
const bool kCaptionViewsInstalled = (install_caption_debug_views(), true);
} // namespace

} // namespace tarnvale::translator
