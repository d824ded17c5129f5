// Call documents: the choice of form for one call, the functional form with its arguments, and the
// chained form.
#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/format/helpers_detail.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/format/jterm_format_detail.h"
#include "components/translator/grammar_functions.h"
#include "components/translator/query_literal_forms.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::format {

using namespace detail;
using shared::ApplicationException;
using value::Value;

// --- Argument collection ----------------------------------------------------------------------

std::vector<std::string> _get_positions(std::string_view function_name) {
  try {
    datamodel::FunctionConfigPtr config = registry::get_function_config(function_name);
    if (config && config->positions)
      return *config->positions;
  } catch (const std::exception&) {
  }
  return {};
}

ExprPtr _feature_param_by_name(std::string_view identifier, LocalFeatures& local_features,
                               std::string_view name) {
  // A quoted name is kept in the catalogue under its written text, which the registry's lookup
  // would refuse as no valid unquoted name.
  if (local_features.contains(identifier))
    if (const ExprPtr* expr = local_features.at(identifier)->params.find(name))
      return *expr;
  return registry::get_feature_param(identifier, name, local_features);
}

bool _expr_is_nonempty(const ExprPtr& expr) {
  if (!expr)
    throw value::TypeError("an expression is needed, not None");
  return !expr->is_empty();
}

const Value& expr_is_nonempty_function() {
  static const Value fn = Value::function("_expr_is_nonempty", [](const value::CallArgs& args) {
    if (args.args.size() != 1 || !args.kwargs.empty())
      throw value::TypeError("_expr_is_nonempty() takes 1 positional argument");
    return Value(_expr_is_nonempty(expr_of(args.args[0], "expr")));
  });
  return fn;
}

Value make_param_accessor(std::string identifier, LocalFeatures& local_features) {
  LocalFeatures* lf = &local_features;
  return Value::function("_feature_param_by_name", [identifier = std::move(identifier),
                                                    lf](const value::CallArgs& args) {
    if (args.args.size() != 1 || !args.args[0].is_str())
      throw value::TypeError("p() takes one parameter name");
    return datamodel::expr_to_value(_feature_param_by_name(identifier, *lf, args.args[0].as_str()));
  });
}

namespace {

struct CollectedArg {
  DocPtr doc;
  bool trailing_line_comment = false;
};

std::vector<CollectedArg> collect(const std::vector<std::string>& positions, const Value& p,
                                  const Value& ne, const Value& recurse, LocalFeatures* lf,
                                  bool test_trailing) {
  std::vector<CollectedArg> out;
  for (const std::string& name : positions) {
    ExprPtr expr;
    try {
      expr = call_p(p, name);
    } catch (const value::KeyError&) {
      continue;
    } catch (const ApplicationException&) {
      continue;
    }
    if (!expr || !call_ne(ne, expr))
      continue;
    std::vector<ExprPtr> items;
    if (expr->is_array()) {
      for (auto inner_exprs = registry::get_inner_exprs_universal(expr, lf);
           const ExprPtr& e : *inner_exprs)
        items.push_back(e);
    } else {
      items.push_back(expr);
    }
    for (const ExprPtr& e : items) {
      CollectedArg arg;
      if (test_trailing)
        arg.trailing_line_comment = _arg_has_trailing_line_comment(e, lf);
      arg.doc = call_recurse(recurse, e, std::nullopt);
      out.push_back(std::move(arg));
    }
  }
  return out;
}

std::vector<DocPtr> docs_of(const std::vector<CollectedArg>& args) {
  std::vector<DocPtr> out;
  out.reserve(args.size());
  for (const auto& a : args)
    out.push_back(a.doc);
  return out;
}

} // namespace

std::vector<DocPtr> _collect_args(const std::vector<std::string>& positions, const Value& p,
                                  const Value& ne, const Value& recurse, LocalFeatures* lf) {
  return docs_of(collect(positions, p, ne, recurse, lf, false));
}

std::pair<std::vector<DocPtr>, bool>
_collect_args_with_trailing(const std::vector<std::string>& positions, const Value& p,
                            const Value& ne, const Value& recurse, LocalFeatures* lf) {
  std::vector<CollectedArg> args = collect(positions, p, ne, recurse, lf, true);
  bool any = false;
  for (const auto& a : args)
    any = any || a.trailing_line_comment;
  return {docs_of(args), any};
}

namespace {

// The arguments of a call with the comments that follow each: the comments the parse filed under
// the argument's key (its parameter name, or "__variadic_<i>" for the elements of an array
// parameter), its own trailing line comments and those the source lines assign to its index.
std::vector<helpers_detail::CommentedOperand>
commented_args(const std::vector<std::string>& positions, const FormatterArgs& a,
               const std::optional<ParamTrailing>& by_index) {
  std::vector<helpers_detail::CommentedOperand> out;
  LocalFeatures* lf = a.catalogue();
  for (const std::string& name : positions) {
    ExprPtr expr;
    try {
      expr = a.param(name);
    } catch (const value::KeyError&) {
      continue;
    } catch (const ApplicationException&) {
      continue;
    }
    if (!expr || !a.nonempty(expr))
      continue;
    if (expr->is_array()) {
      const datamodel::ExprList items = registry::get_inner_exprs_universal(expr, lf);
      for (std::size_t j = 0; j < items->size(); ++j) {
        const std::string key = "__variadic_" + std::to_string(j);
        out.push_back(helpers_detail::commented_operand(a, key, (*items)[j]));
        out.back().leading = helpers_detail::listed_operand_comments(a, "__leading_" + key);
      }
    } else {
      out.push_back(helpers_detail::commented_operand(a, name, expr));
      out.back().leading = helpers_detail::listed_operand_comments(a, "__leading_" + name);
    }
  }
  if (by_index)
    for (const auto& [i, c] : *by_index) {
      if (i < 0 || static_cast<std::size_t>(i) >= out.size() || c.empty())
        continue;
      auto& comments = out[static_cast<std::size_t>(i)].comments;
      if (std::find(comments.begin(), comments.end(), c) == comments.end())
        comments.push_back(c);
    }
  return out;
}

} // namespace

namespace {

std::pair<ParamTrailing, Value> call_operand_comments(const Feature& feature) {
  // The comments the source lines place after argument i, else those a variadic call's elements
  // take in order; with the comments the parse filed under the arguments' keys.
  ParamTrailing by_line = _build_param_trailing_from_meta(feature);
  const Value* listed =
      feature.meta.is_dict() ? feature.meta.as_dict().find("inline_operand_comments") : nullptr;
  Value operand_comments = by_line.empty() && feature.meta.is_dict()
                               ? _merge_variadic_param_trailing_into_inline(feature)
                               : (listed && listed->is_dict() ? *listed : Value::dict());
  return {std::move(by_line), std::move(operand_comments)};
}

} // namespace

DocPtr _build_functional(std::string_view function_name, const std::vector<std::string>& positions,
                         const Value& p, const Value& ne, const Value& recurse, LocalFeatures* lf,
                         const std::optional<ParamTrailing>& param_trailing_by_arg_idx,
                         const Value& operand_comments) {
  const std::string name = _display_function_name(function_name);
  FormatterArgs a{recurse, p, ne, lf ? catalogue_value(*lf) : Value(), Value(), Value()};
  a.stylistic_details =
      Value::dict({{Value("inline_operand_comments"),
                    operand_comments.is_dict() ? operand_comments : Value::dict()}});
  const std::vector<helpers_detail::CommentedOperand> args =
      commented_args(positions, a, param_trailing_by_arg_idx);
  if (args.empty())
    return text(name + "()");
  // A line comment that follows an argument stays before the comma behind it, which starts the
  // next line: read back, it follows the same argument.
  return helpers_detail::commented_call_layout(name, args, true);
}

// --- Chained calls ----------------------------------------------------------------------------

namespace {

std::string operator_text(std::optional<ChainingOperatorEnum> op) {
  if (op == ChainingOperatorEnum::ARROW)
    return " -> ";
  if (op == ChainingOperatorEnum::PIPE)
    return " |> ";
  return ".";
}

DocPtr chained_call_layout(const DocPtr& base, const std::string& op, const std::string& name,
                           const std::vector<DocPtr>& args) {
  return group(concat(base, text(op), text(name + "("),
                      indent(concat(softline(), join_with_comma_line(args))), softline(),
                      text(")")));
}

// The parameter, or null when the accessor fails or gives nothing.
ExprPtr try_param(const Value& p, std::string_view name) {
  try {
    return call_p(p, name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

DocPtr build_transform(std::string op, const std::vector<std::string>& positions, const Value& p,
                       const Value& ne, const Value& recurse, LocalFeatures* lf,
                       const std::optional<ParamTrailing>& by_index,
                       const Value& operand_comments) {
  ExprPtr from, raw_query, by, imports, method;
  try {
    from = call_p(p, "from");
    raw_query = call_p(p, "raw_query");
    by = call_p(p, "by");
    imports = call_p(p, "imports");
  } catch (const std::exception&) {
    ExprPtr base = positions.empty() ? nullptr : try_param(p, positions.front());
    if (!base)
      return text("TRANSFORM()");
    return group(concat(call_recurse(recurse, base, std::nullopt), text(op), text("TRANSFORM()")));
  }
  // Once the method has chosen the stage, the call keeps no method of its own.
  method = try_param(p, "method");
  // The rows with the comments written after them, before the chaining operator (given to the
  // call, they went above the item); after a line comment the operator starts the next line.
  FormatterArgs a{recurse, p, ne, lf ? catalogue_value(*lf) : Value(), Value(), Value()};
  a.stylistic_details =
      Value::dict({{Value("inline_operand_comments"),
                    operand_comments.is_dict() ? operand_comments : Value::dict()}});
  helpers_detail::CommentedOperand rows = helpers_detail::commented_operand(a, "from", from);
  if (by_index)
    for (const auto& [i, c] : *by_index)
      if (i == 0 && !c.empty() &&
          std::find(rows.comments.begin(), rows.comments.end(), c) == rows.comments.end())
        rows.comments.push_back(c);
  DocPtr f = helpers_detail::with_comments(rows);
  if (!rows.comments.empty() && rows.comments.back().starts_with("--")) {
    f = concat(f, hardline());
    if (op.starts_with(" "))
      op = op.substr(1);
  }
  DocPtr q = call_recurse(recurse, raw_query, std::nullopt);
  // A query that ends in a line comment closes with its own line break; the break before ")"
  // is that one, or the call would print a line of blanks.
  if (q->is(DocKind::CONCAT) && !q->parts().empty() && q->parts().back()->is(DocKind::HARDLINE))
    q = concat(std::vector<DocPtr>(q->parts().begin(), q->parts().end() - 1));
  // The settings with the comments written after their values, as the call form writes them.
  std::vector<helpers_detail::CommentedOperand> settings;
  for (const auto& [param, value, keyword] :
       {std::tuple<const char*, ExprPtr, const char*>{"by", by, "KEY = "},
        {"method", method, "METHOD = "},
        {"imports", imports, "IMPORT = "}}) {
    if (value && call_ne(ne, value)) {
      helpers_detail::CommentedOperand setting = helpers_detail::commented_operand(a, param, value);
      setting.doc = concat(text(keyword), setting.doc);
      settings.push_back(std::move(setting));
    }
  }
  DocPtr t =
      group(concat(text("TRANSFORM("), indent(concat(softline(), q)), softline(), text(")")));
  if (!settings.empty() && helpers_detail::any_comment(settings)) {
    t = group(concat(t, text(" WITH "), helpers_detail::commented_list_layout("(", settings, ")")));
  } else if (!settings.empty()) {
    std::vector<DocPtr> docs;
    for (const auto& setting : settings)
      docs.push_back(setting.doc);
    t = group(concat(t, text(" WITH ("), join_with_comma_line(docs), text(")")));
  }
  return group(concat(f, text(op), t));
}

} // namespace

DocPtr _build_chained(std::string_view function_name,
                      std::optional<ChainingOperatorEnum> chaining_operator,
                      const std::vector<std::string>& positions, const Value& p, const Value& ne,
                      const Value& recurse, LocalFeatures* lf,
                      const std::optional<ParamTrailing>& by_index, const Value& operand_comments) {
  const std::string name =
      _display_function_name(chained_display_user_name(function_name).value_or(function_name));
  const std::string op = operator_text(chaining_operator);

  if (function_name == "TRANSFORM")
    return build_transform(op, positions, p, ne, recurse, lf, by_index, operand_comments);
  if (positions.empty())
    return text(name + "()");

  const bool single_array =
      (function_name == "CONCAT_FN" && positions == std::vector<std::string>{"exprs"}) ||
      (function_name == "COALESCE_FN" && positions == std::vector<std::string>{"values"});
  if (single_array) {
    ExprPtr arr = try_param(p, positions.front());
    if (arr && call_ne(ne, arr) && arr->is_array()) {
      datamodel::ExprList inner = registry::get_inner_exprs_universal(arr, lf);
      if (!inner->empty()) {
        const DocPtr base = call_recurse(recurse, inner->front(), std::nullopt);
        std::vector<DocPtr> args;
        for (std::size_t i = 1; i < inner->size(); ++i)
          args.push_back(call_recurse(recurse, (*inner)[i], std::nullopt));
        if (args.empty())
          return group(concat(base, text(op), text(name + "()")));
        return chained_call_layout(base, op, name, args);
      }
    }
  }

  FormatterArgs a{recurse, p, ne, lf ? catalogue_value(*lf) : Value(), Value(), Value()};
  a.stylistic_details =
      Value::dict({{Value("inline_operand_comments"),
                    operand_comments.is_dict() ? operand_comments : Value::dict()}});
  helpers_detail::CommentedOperand base =
      helpers_detail::commented_operand(a, positions.front(), call_p(p, positions.front()));
  if (by_index)
    for (const auto& [i, c] : *by_index)
      if (i == 0 && !c.empty() &&
          std::find(base.comments.begin(), base.comments.end(), c) == base.comments.end())
        base.comments.push_back(c);
  const std::vector<std::string> rest(positions.begin() + 1, positions.end());
  ParamTrailing rest_by_index;
  if (by_index)
    for (const auto& [i, c] : *by_index)
      if (i > 0)
        rest_by_index.emplace_back(i - 1, c);
  const std::vector<helpers_detail::CommentedOperand> args = commented_args(rest, a, rest_by_index);
  DocPtr head = base.doc;
  std::string chain = op;
  if (!base.comments.empty() || base.doc->ends_in_line_comment()) {
    // The base's line comment ends its line: the operator starts the next one, as written.
    head = concat(head, helpers_detail::comments_doc(base.comments), hardline());
    if (chain.starts_with(" "))
      chain = chain.substr(1);
  } else if (chain == ".") {
    // "7.ROUND()" would read as the number "7." and a name.
    const std::optional<char> last = last_char(base.doc);
    if (last && *last >= '0' && *last <= '9')
      chain = " .";
  }
  if (args.empty())
    return group(concat(head, text(chain), text(name + "()")));
  if (helpers_detail::any_comment(args))
    return group(concat(head, text(chain),
                        helpers_detail::commented_list_layout(name + "(", args, ")", true)));
  std::vector<DocPtr> docs;
  for (const auto& arg : args)
    docs.push_back(arg.doc);
  if (head != base.doc) // the line break after the base's comment leaves the call's group whole
    return concat(head, chained_call_layout(EMPTY, chain, name, docs));
  return chained_call_layout(head, chain, name, docs);
}

// --- Choice of form ---------------------------------------------------------------------------

namespace {

datamodel::FunctionConfigPtr config_or_null(std::string_view function_name) {
  try {
    return registry::get_function_config(function_name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool has_formatter(const datamodel::FunctionConfigPtr& config) {
  return config && !config->formatting_function.is_none();
}

DocPtr parenthesised(const DocPtr& doc, Prec prec, const ExprContext& parent_ctx) {
  if (needs_parens(prec, parent_ctx))
    return group(concat(text("("), doc, text(")")));
  return doc;
}

std::string display_name(std::string_view function_name, const Value& details) {
  if (const Value* original = detail_entry(details, "original_function_name");
      original && !original->is_none())
    return original->str();
  return std::string(function_name);
}

} // namespace

namespace {

// A long chain of one operator (a + b + c + ..., a AND b AND ...) nests one call in the first
// operand of the next. Formatted by recursion it would take stack in proportion to its length;
// instead the calls down its first operands are formatted from the innermost out, each call's
// document kept here until the enclosing call asks for it. Only calls without comments of their
// own take part: their document does not depend on the place they are printed at (parentheses
// are decided where they are asked for).
thread_local std::unordered_map<const Feature*, DocPtr> tl_spine_docs;
thread_local int tl_spine_depth = 0;

class SpineScope {
public:
  SpineScope() { ++tl_spine_depth; }
  ~SpineScope() {
    if (--tl_spine_depth == 0)
      tl_spine_docs.clear();
  }
  SpineScope(const SpineScope&) = delete;
  SpineScope& operator=(const SpineScope&) = delete;
};

// Chains shorter than this are formatted by plain recursion.
constexpr std::size_t kSpineMin = 32;

bool has_own_comments(const Feature& f) {
  if (f.meta.is_none())
    return false;
  if (!f.meta.is_dict())
    return true;
  for (const char* key :
       {"leading_comments", "trailing_comments", "inline_operand_comments", "comments_by_clause"})
    if (const Value* v = f.meta.as_dict().find(key); v && v->truthy())
      return true;
  return false;
}

void format_spine_first(const FeaturePtr& feature, std::string_view function_name,
                        const std::vector<std::string>& positions, LocalFeatures& lf,
                        const Value& jterm_fn, const datamodel::FunctionConfigPtr& config) {
  if (positions.empty())
    return;
  std::vector<std::pair<std::string, FeaturePtr>> spine;
  FeaturePtr current = feature;
  while (true) {
    const ExprPtr first = current->params.get(positions.front());
    if (!first || !first->is_identifier())
      break;
    const std::optional<FeatureName> name = first->get_value_identifier();
    if (!name || !is_inline_feature_name(*name) || !lf.contains(*name))
      break;
    FeaturePtr next = lf.at(*name);
    if (!next || next->function != function_name ||
        next->stylistic_form != feature->stylistic_form || has_own_comments(*next) ||
        tl_spine_docs.contains(next.get()))
      break;
    spine.emplace_back(*name, next);
    current = next;
  }
  if (spine.size() < kSpineMin)
    return;
  const Value recurse = make_recurse(jterm_fn);
  const Value& ne = expr_is_nonempty_function();
  const Value catalogue = catalogue_value(lf);
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    const auto& [name, node] = *it;
    Value details =
        node->stylistic_details.is_dict() ? node->stylistic_details.copy() : Value::dict();
    tl_spine_docs[node.get()] = _call_formatting_function(
        config->formatting_function, recurse, make_param_accessor(name, lf), ne, catalogue,
        form_value(node->stylistic_form), chaining_value(node->chaining_operator), details);
  }
}

} // namespace

DocPtr _build_function_doc(std::string_view identifier, std::string_view function_name,
                           std::optional<StylisticFormEnum> stylistic_form,
                           const FeaturePtr& feature, LocalFeatures& lf, const Value& jterm_fn,
                           ExprContext parent_ctx, bool lowercase_identifiers) {
  using F = StylisticFormEnum;
  const datamodel::Params& params = feature->params;
  const std::vector<std::string> positions = _get_positions(function_name);
  const Value details =
      feature->stylistic_details.is_dict() && !feature->stylistic_details.as_dict().empty()
          ? feature->stylistic_details
          : Value::dict();
  const Prec prec = function_precedence(function_name);
  const Value recurse = make_recurse(jterm_fn);
  const Value p = make_param_accessor(std::string(identifier), lf);
  const Value& ne = expr_is_nonempty_function();
  const Value catalogue = catalogue_value(lf);
  const Value form = form_value(stylistic_form);
  const Value chaining = chaining_value(feature->chaining_operator);

  auto call_registered = [&](const datamodel::FunctionConfigPtr& config, const Value& d) {
    return _call_formatting_function(config->formatting_function, recurse, p, ne, catalogue, form,
                                     chaining, d);
  };
  // The details with the comments the parse found after the call's operands.
  auto with_operand_comments = [&]() {
    Value copy = details.copy();
    Value merged = _merge_variadic_param_trailing_into_inline(*feature);
    if (merged.is_dict() && !merged.as_dict().empty())
      copy.as_dict().set(Value("inline_operand_comments"), merged);
    return copy;
  };

  // A call the parse kept as a user's macro or UDF call although it was written as an operator, a
  // keyword or a special form: the catalogue has no function of that name to print it with, and
  // the user's form cannot be told from the call. Printing it as a call of the name would write a
  // text that does not read back.
  if (function_name == POTENTIAL_MACRO_OR_UDF && stylistic_form && *stylistic_form != F::FUNCTION &&
      *stylistic_form != F::CHAINED_FUNCTION) {
    std::string called = "?";
    if (const ExprPtr* f = params.find("function"); f && *f)
      called = (*f)->get_value_str();
    // Forms whose formatters exist ahead of their functions: their parameters are the call's
    // positions in order.
    static const std::vector<
        std::tuple<std::string_view, const Value& (*)(), std::vector<std::string>>>
        kReady = {{"CONST_DEFINITION", &format_const_definition, {"name", "value"}},
                  {"EVAL_AS_LITERAL", &format_at_literal, {"expr"}}};
    for (const auto& [ready_name, formatter, names] : kReady) {
      if (called != ready_name)
        continue;
      const Value by_position = make_param_accessor(std::string(identifier), lf);
      // A structured binding cannot be captured by every compiler this code builds with.
      const std::vector<std::string>& param_names = names;
      const Value mapped = Value::function(
          "_ready_form_param", [by_position, names = param_names](const value::CallArgs& args) {
            if (args.args.size() != 1 || !args.args[0].is_str())
              throw value::TypeError("p() takes one parameter name");
            const std::string& n = args.args[0].as_str();
            for (std::size_t i = 0; i < names.size(); ++i)
              if (names[i] == n) {
                value::CallArgs at;
                at.args.push_back(Value("position_" + std::to_string(i)));
                return by_position.call(at);
              }
            throw value::KeyError("no parameter " + n);
          });
      Value ready_details = with_operand_comments();
      if (const Value* listed = detail_entry(ready_details, "inline_operand_comments");
          listed && listed->is_dict()) {
        Value renamed = Value::dict();
        for (const auto& [k, v] : listed->as_dict().entries()) {
          std::string key = k.str();
          for (std::size_t i = 0; i < names.size(); ++i)
            if (key == "position_" + std::to_string(i))
              key = names[i];
          renamed.as_dict().set(Value(key), v);
        }
        ready_details.as_dict().set(Value("inline_operand_comments"), renamed);
      }
      return _call_formatting_function(formatter(), recurse, mapped, ne, catalogue, form, chaining,
                                       ready_details);
    }
    throw ApplicationException(
        "FORMAT-JTERM-FORMATTING-FUNCTION-MISSING",
        "Function '" + called +
            "' has stylistic_form=" + std::string(shared::member_name(*stylistic_form)) +
            " but no formatting_function \xe2\x80\x94 add one to its FunctionConfig");
  }
  // 1. The literal value itself.
  if (stylistic_form == F::LITERAL || (!stylistic_form && function_name == "VALUE")) {
    if (ExprPtr v = params.get("value"))
      return call_recurse(recurse, v, std::nullopt);
    // A literal record without its value shows its first parameter as a literal (NULL when it has
    // none).
    const ExprPtr first = params.empty() ? datamodel::Expression::Empty() : params.values().front();
    return text(display_literal_token(first, shared::LanguageEnum::QUELM, lowercase_identifiers));
  }
  // 2. An alias prints as the aliased expression.
  if (!stylistic_form && function_name == "ALIAS")
    return call_recurse(recurse, call_p(p, "feature"), std::nullopt);
  // 3. A bare identifier.
  if (stylistic_form == F::IDENTIFIER)
    return _quote_identifier(identifier, details, lowercase_identifiers);
  // 4. Functional form.
  if (stylistic_form == F::FUNCTION) {
    if (function_name == "POTENTIAL-MACRO-OR-UDF")
      return call_registered(registry::get_function_config(function_name), with_operand_comments());
    {
      auto [by_line, operand_comments] = call_operand_comments(*feature);
      return _build_functional(display_name(function_name, details), positions, p, ne, recurse, &lf,
                               std::move(by_line), operand_comments);
    }
  }
  // 5. Chained forms.
  if (stylistic_form == F::CHAINED_OPERATOR || stylistic_form == F::CHAINED_FUNCTION) {
    if (function_name == "POTENTIAL-MACRO-OR-UDF")
      return call_registered(registry::get_function_config(function_name), with_operand_comments());
    const std::string name = display_name(function_name, details);
    const datamodel::FunctionConfigPtr config = config_or_null(function_name);
    if (has_formatter(config) && !_CHAINED_SKIP_REGISTERED_FORMATTER().contains(function_name)) {
      // The operands' comments reach a chained form's formatter as they reach the others.
      DocPtr doc = call_registered(config, with_operand_comments());
      if (function_name == "RECURSE") {
        try {
          // The seed with the comments written after it, before the chaining operator: given
          // to the call, they went above the item.
          FormatterArgs seed_args{recurse, p, ne, catalogue_value(lf), Value(), Value()};
          seed_args.stylistic_details = with_operand_comments();
          const helpers_detail::CommentedOperand seed =
              helpers_detail::commented_operand(seed_args, "from", call_p(p, "from"));
          DocPtr base = helpers_detail::with_comments(seed);
          std::string op = operator_text(feature->chaining_operator);
          // After a line comment the operator starts the next line, as written.
          if (!seed.comments.empty() && seed.comments.back().starts_with("--")) {
            base = concat(base, hardline());
            if (op.starts_with(" "))
              op = op.substr(1);
          }
          doc = group(concat(base, text(op), doc));
        } catch (const std::exception&) {
          // Without a base the formatter's own text stands alone.
        }
      }
      return parenthesised(doc, prec, parent_ctx);
    }
    auto [by_line, operand_comments] = call_operand_comments(*feature);
    return _build_chained(name, feature->chaining_operator, positions, p, ne, recurse, &lf,
                          std::move(by_line), operand_comments);
  }
  // 6. Every other form: the registered formatter, else the functional form.
  const datamodel::FunctionConfigPtr config = config_or_null(function_name);
  if (has_formatter(config)) {
    if (const auto done = tl_spine_docs.find(feature.get()); done != tl_spine_docs.end())
      return parenthesised(done->second, prec, parent_ctx);
    SpineScope spine_scope;
    format_spine_first(feature, function_name, positions, lf, jterm_fn, config);
    return parenthesised(call_registered(config, with_operand_comments()), prec, parent_ctx);
  }
  if (stylistic_form) {
    throw ApplicationException(
        "FORMAT-JTERM-FORMATTING-FUNCTION-MISSING",
        "Function '" + std::string(function_name) +
            "' has stylistic_form=" + std::string(shared::member_name(*stylistic_form)) +
            " but no formatting_function \xe2\x80\x94 add one to its FunctionConfig");
  }
  return _build_functional(display_name(function_name, details), positions, p, ne, recurse, &lf);
}

} // namespace tarnvale::translator::format
