// Call documents: the choice of form for one call, the functional form with its arguments, and the
// chained form.
#include <unordered_map>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/format/jterm_format_detail.h"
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

DocPtr _build_functional(std::string_view function_name, const std::vector<std::string>& positions,
                         const Value& p, const Value& ne, const Value& recurse, LocalFeatures* lf,
                         const std::optional<ParamTrailing>& param_trailing_by_arg_idx) {
  const std::string name = _display_function_name(function_name);
  if (param_trailing_by_arg_idx && !param_trailing_by_arg_idx->empty()) {
    const std::vector<DocPtr> args = _collect_args(positions, p, ne, recurse, lf);
    if (args.empty())
      return text(name + "()");
    std::unordered_map<std::int64_t, std::string> comment_at;
    for (const auto& [i, c] : *param_trailing_by_arg_idx)
      comment_at.emplace(i, c);
    std::vector<DocPtr> body;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const bool last = i + 1 == args.size();
      auto it = comment_at.find(static_cast<std::int64_t>(i));
      const bool has_comment = it != comment_at.end() && !it->second.empty();
      body.push_back(args[i]);
      if (!last)
        body.push_back(COMMA);
      if (has_comment)
        body.push_back(text(" " + it->second));
      if (!last)
        body.push_back(hardline());
    }
    return group(
        concat(text(name + "("), indent(concat(hardline(), concat(body))), hardline(), text(")")));
  }
  const std::vector<CollectedArg> args = collect(positions, p, ne, recurse, lf, true);
  if (args.empty())
    return text(name + "()");
  bool any_trailing = false;
  for (const auto& a : args)
    any_trailing = any_trailing || a.trailing_line_comment;
  if (any_trailing) {
    // An argument that ends in a line comment takes the comma that follows it onto the next line:
    // written after the comment, the comma would become part of it.
    std::vector<DocPtr> body;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) {
        if (args[i - 1].trailing_line_comment)
          body.insert(body.end(), {hardline(), COMMA, SPACE});
        else
          body.insert(body.end(), {COMMA, hardline()});
      }
      body.push_back(args[i].doc);
    }
    return group(
        concat(text(name + "("), indent(concat(hardline(), concat(body))), hardline(), text(")")));
  }
  return group(concat(text(name + "("),
                      indent(concat(softline(), join_with_comma_line(docs_of(args)))), softline(),
                      text(")")));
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

DocPtr build_transform(const std::string& op, const std::vector<std::string>& positions,
                       const Value& p, const Value& ne, const Value& recurse) {
  ExprPtr from, raw_query, by, imports, method;
  try {
    from = call_p(p, "from");
    raw_query = call_p(p, "raw_query");
    by = call_p(p, "by");
    imports = call_p(p, "imports");
    method = call_p(p, "method");
  } catch (const std::exception&) {
    ExprPtr base = positions.empty() ? nullptr : try_param(p, positions.front());
    if (!base)
      return text("TRANSFORM()");
    return group(concat(call_recurse(recurse, base, std::nullopt), text(op), text("TRANSFORM()")));
  }
  const DocPtr f = call_recurse(recurse, from, std::nullopt);
  const DocPtr q = call_recurse(recurse, raw_query, std::nullopt);
  std::vector<DocPtr> settings;
  if (call_ne(ne, by))
    settings.push_back(concat(text("KEY = "), call_recurse(recurse, by, std::nullopt)));
  if (call_ne(ne, method))
    settings.push_back(concat(text("METHOD = "), call_recurse(recurse, method, std::nullopt)));
  if (call_ne(ne, imports))
    settings.push_back(concat(text("IMPORT = "), call_recurse(recurse, imports, std::nullopt)));
  DocPtr t =
      group(concat(text("TRANSFORM("), indent(concat(softline(), q)), softline(), text(")")));
  if (!settings.empty())
    t = group(concat(t, text(" WITH ("), join_with_comma_line(settings), text(")")));
  return group(concat(f, text(op), t));
}

} // namespace

DocPtr _build_chained(std::string_view function_name,
                      std::optional<ChainingOperatorEnum> chaining_operator,
                      const std::vector<std::string>& positions, const Value& p, const Value& ne,
                      const Value& recurse, LocalFeatures* lf) {
  const std::string name =
      _display_function_name(chained_display_user_name(function_name).value_or(function_name));
  const std::string op = operator_text(chaining_operator);

  if (function_name == "TRANSFORM")
    return build_transform(op, positions, p, ne, recurse);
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

  const DocPtr base = call_recurse(recurse, call_p(p, positions.front()), std::nullopt);
  const std::vector<std::string> rest(positions.begin() + 1, positions.end());
  const std::vector<DocPtr> args = _collect_args(rest, p, ne, recurse, lf);
  if (args.empty())
    return group(concat(base, text(op), text(name + "()")));
  return chained_call_layout(base, op, name, args);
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
    return _build_functional(display_name(function_name, details), positions, p, ne, recurse, &lf,
                             _build_param_trailing_from_meta(*feature));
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
          DocPtr base = call_recurse(recurse, call_p(p, "from"), std::nullopt);
          doc = group(concat(base, text(operator_text(feature->chaining_operator)), doc));
        } catch (const std::exception&) {
          // Without a base the formatter's own text stands alone.
        }
      }
      return parenthesised(doc, prec, parent_ctx);
    }
    return _build_chained(name, feature->chaining_operator, positions, p, ne, recurse, &lf);
  }
  // 6. Every other form: the registered formatter, else the functional form.
  const datamodel::FunctionConfigPtr config = config_or_null(function_name);
  if (has_formatter(config)) {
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
