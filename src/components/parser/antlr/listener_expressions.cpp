// Rules of operators, identifiers, types, literals and select items.
//
// Every rule records in its exit callback, so the records of a node's operands exist when the
// node's own record refers to them by identity. A rule checks before it records: a rejected form
// raises its coded user error at the node and leaves nothing of itself in the store.
#include "components/parser/antlr/listener_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "components/parser/typed_literal_validation.h"
#include "components/parser/utils.h"
#include "datamodel/types/Type.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::parser {

using value::Value;

void CustomQuelmListener::_raise_delimiter_mismatch_if_needed(const TreeNode& ctx,
                                                              std::string_view label) const {
  const TreeNode* open = ctx.hasattr("open") ? ctx.get("open") : nullptr;
  const TreeNode* close = ctx.hasattr("close") ? ctx.get("close") : nullptr;
  if (!open || !close)
    return;
  const std::string o(open->getText());
  const std::string c(close->getText());
  if ((o == "(" && c == ")") || (o == "[" && c == "]"))
    return;
  raise_user_exception(&ctx, "PARSER-DELIMITER-MISMATCH",
                       std::string(label) + " constructor opened with '" + o +
                           "' but closed with '" + c + "'.");
}

namespace listener_rules {

namespace {

using shared::StylisticFormEnum;
using Options = CustomQuelmListener::FeatureOptions;

// ---- shared pieces ---------------------------------------------------------------------------

// How a record refers to an operand node: its identity, or the placeholder of an unrecorded one.
Value ref(const CustomQuelmListener& self, const NodeView* node) {
  return self.display_feature_value(node);
}

Value refs(const CustomQuelmListener& self, const NodeList& nodes) {
  Value out = Value::list();
  for (const TreeNode* n : nodes)
    out.items().push_back(ref(self, n));
  return out;
}

// The identity of a digit count, stored as an integer literal token.
Value dig(CustomQuelmListener& self, std::int64_t n) {
  return Value(self.global_state->get_hash_and_log(ParseNode(n), "CustomIntegerLiteral"));
}

std::string text_of(const CustomQuelmListener& self, const NodeView* node) {
  return self.get_text(node).value_or("");
}

// A whole decimal number that fits 64 bits, or none.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  std::int64_t out = 0;
  if (text.empty())
    return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return out;
}

// The digit count of a precision operator ("=.2", "BETWEEN.3"): the number after the first dot,
// none without a dot. A count too large for 64 bits is refused at the node.
std::optional<std::int64_t> precision_digits(const TreeNode& node) {
  const std::string text(node.getText());
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos)
    return std::nullopt;
  if (const auto n = parse_int64(std::string_view(text).substr(dot + 1)))
    return n;
  raise_user_exception(&node, "PARSER-DIGIT-COUNT-OUT-OF-RANGE",
                       "The digit count of a precision operator must be at most "
                       "9223372036854775807; got " +
                           value::py_str_repr(text) + ".");
}

// One function-node record of an operator over its operand nodes.
void record_operator(CustomQuelmListener& self, const TreeNode& ctx, const std::string& function,
                     std::initializer_list<const TreeNode*> operands, StylisticFormEnum form) {
  Value::List params;
  params.reserve(operands.size());
  Options options;
  options.stylistic_form = form;
  options.param_contexts.reserve(operands.size());
  for (const TreeNode* operand : operands) {
    params.push_back(ref(self, operand));
    options.param_contexts.push_back(operand);
  }
  self._register_feature(ctx, function, Value::list(std::move(params)), options);
}

// ---- arithmetic and bitwise operators --------------------------------------------------------

void exitArithmeticBinary(CustomQuelmListener& self, const TreeNode& ctx) {
  const std::string function = self.get_corresponding_function_new(ctx).first;
  record_operator(self, ctx, function, {ctx.get("left"), ctx.get("right")},
                  StylisticFormEnum::OPERATOR);
}

void exitArithmeticUnary(CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* operand = require_tree_node(
      ctx.get("valueExpression"), &ctx, "ARITHMETIC-UNARY-MISSING-OPERAND",
      "Unary + and unary - require an expression immediately after the operator.");
  record_operator(self, ctx, ctx.hasattr("MINUS()") ? "UNARY_MINUS" : "UNARY_PLUS", {operand},
                  StylisticFormEnum::OPERATOR);
}

void exitBitwiseBinary(CustomQuelmListener& self, const TreeNode& ctx) {
  static constexpr std::pair<std::string_view, std::string_view> kOperators[] = {
      {"AMPERSAND()", "BITWISE_AND"},
      {"PIPE()", "BITWISE_OR"},
      {"DOUBLE_LT()", "BITWISE_SHIFT_LEFT"},
  };
  std::optional<std::string> function;
  for (const auto& [accessor, name] : kOperators)
    if (ctx.hasattr(accessor)) {
      function = std::string(name);
      break;
    }
  require_value(function, &ctx, "UNKNOWN-BITWISE-OPERATOR",
                "Quelm only supports bitwise AND (&), OR (|), and left shift (\u00ab) in this "
                "binary bitwise position; got " +
                    value::py_str_repr(ctx.getText()) + ".");
  record_operator(self, ctx, *function, {ctx.get("left"), ctx.get("right")},
                  StylisticFormEnum::OPERATOR);
}

void exitBitwiseShiftRight(CustomQuelmListener& self, const TreeNode& ctx) {
  record_operator(self, ctx, "BITWISE_SHIFT_RIGHT", {ctx.get("left"), ctx.get("right")},
                  StylisticFormEnum::OPERATOR);
}

void exitBitwiseNot(CustomQuelmListener& self, const TreeNode& ctx) {
  record_operator(self, ctx, "BITWISE_NOT", {ctx.get("valueExpression")},
                  StylisticFormEnum::OPERATOR);
}

// The grammar reads `x AT TIME ZONE z` so that it groups as SQL does; no function carries it, and
// the conversions are the catalogue's named functions.
void exitAtTimeZone(CustomQuelmListener&, const TreeNode& ctx) {
  raise_user_exception(&ctx, "AT-TIME-ZONE-NOT-SUPPORTED",
                       "AT TIME ZONE is not supported in Quelm expressions; convert a timestamp "
                       "with UTC_TO_LOCAL(timestamp, zone) or LOCAL_TO_UTC(timestamp, zone).");
}

// ---- logical operators -----------------------------------------------------------------------

// AND, OR and NOT over their boolean operands, never flattened; the keyword tokens are no
// operands, and a connective carries no operand positions.
void _register_logical(CustomQuelmListener& self, const TreeNode& ctx) {
  static constexpr std::pair<std::string_view, std::string_view> kFunctions[] = {
      {"And", "AND"}, {"Or", "OR"}, {"LogicalNot", "NOT"}};
  const std::string cls = self.get_class_name(&ctx).value_or("");
  std::optional<std::string> function;
  for (const auto& [name, fn] : kFunctions)
    if (cls == name)
      function = std::string(fn);
  require_value(function, &ctx, "PARSER-UNKNOWN-LOGICAL-OPERATOR",
                "Internal parser error: unrecognized logical operator node.");
  Value params = Value::list();
  for (const NodeView* child : ctx.children()) {
    const std::string child_cls = self.get_class_name(child).value_or("");
    if (child_cls == "Predicated" || child_cls == "And" || child_cls == "Or" ||
        child_cls == "LogicalNot")
      params.items().push_back(ref(self, child));
  }
  Options options;
  options.stylistic_form = StylisticFormEnum::KEYWORD;
  self._register_feature(ctx, *function, params, options);
}

// ---- constant-evaluation markers and parentheses ---------------------------------------------

void exitParenthesizedExpression(CustomQuelmListener& self, const TreeNode& ctx) {
  record_operator(self, ctx, "PARENTHESIZED", {ctx.get("expression")}, StylisticFormEnum::SPECIAL);
}

void exitEvalAsLiteral(CustomQuelmListener& self, const TreeNode& ctx) {
  record_operator(self, ctx, "EVAL_AS_LITERAL", {ctx.get("expression")},
                  StylisticFormEnum::SPECIAL);
}

// The expression of EVAL_CONST is kept as source text: nothing inside it is stored. The mark is
// scoped, so that inside a TRANSFORM or RECURSE body the body's own mark holds again after it.
void enterExpressionConst(CustomQuelmListener& self, const TreeNode&) {
  self.enter_store_mark(AntlrSetValueEnum::INSIDE_SQL_QUERY, Value("eval_const"));
}

void exitExpressionConst(CustomQuelmListener& self, const TreeNode&) {
  self.leave_store_mark(AntlrSetValueEnum::INSIDE_SQL_QUERY);
}

void exitEvalConst(CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* expression =
      require_tree_node(ctx.get("expressionConst"), &ctx, "EVAL-CONST-MISSING-EXPR",
                        "EVAL_CONST() requires an expression argument; the expression child is "
                        "missing.");
  const std::string text = value::str_strip(expression->getInputStream());
  const std::string text_id =
      self.global_state->get_hash_and_log(ParseNode(text), "CustomStringLiteral");
  Options options;
  options.stylistic_form = StylisticFormEnum::OPERATOR;
  self._register_feature(ctx, "EVAL_CONST",
                         Value::list({Value(text_id), ref(self, ctx.get("standaloneType"))}),
                         options);
}

// ---- comparisons and predicates --------------------------------------------------------------

// One comparison, or a chain of them as one COMPARE_CHAIN record.
void comparison(CustomQuelmListener& self, const TreeNode& ctx, const TreeNode& chained) {
  const NodeList operators = chained.get_list("operators");
  const NodeList rights = chained.get_list("rights");
  const NodeView* left = ctx.getChild(0);
  Options options;
  options.stylistic_form = StylisticFormEnum::OPERATOR;
  options.param_contexts.push_back(left);
  if (operators.size() == 1) {
    const TreeNode& op = *operators.front();
    (void)precision_digits(op);
    const auto [function, digits] = self.get_corresponding_function_new(op);
    const TreeNode* right = rights.empty() ? nullptr : rights.front();
    Value params = Value::list({ref(self, left), ref(self, right)});
    if (digits)
      params.items().push_back(dig(self, *digits));
    if (function == "NOT_EQUALS" && op.getText().find("<>") != std::string::npos)
      options.stylistic_details = Value::dict({{Value("original_operator"), Value("<>")}});
    options.param_contexts.push_back(right);
    self._register_feature(ctx, function, params, options);
    return;
  }
  Value keywords = Value::list();
  Value right_ids = Value::list();
  Value digit_ids = Value::list();
  for (std::size_t i = 0; i < operators.size() && i < rights.size(); ++i) {
    (void)precision_digits(*operators[i]);
    const auto [function, digits] = self.get_corresponding_function_new(*operators[i]);
    keywords.items().push_back(
        Value(self.global_state->get_hash_and_log(ParseNode(function), "KeywordLiteral")));
    right_ids.items().push_back(ref(self, rights[i]));
    digit_ids.items().push_back(digits ? dig(self, *digits) : Value());
  }
  for (const TreeNode* right : rights)
    options.param_contexts.push_back(right);
  self._register_feature(ctx, "COMPARE_CHAIN",
                         Value::list({ref(self, left), keywords, right_ids, digit_ids}), options);
}

void record_keyword(CustomQuelmListener& self, const TreeNode& ctx, const std::string& function,
                    const Value& params, std::vector<const NodeView*> param_contexts) {
  Options options;
  options.stylistic_form = StylisticFormEnum::KEYWORD;
  options.param_contexts = std::move(param_contexts);
  self._register_feature(ctx, function, params, options);
}

// A single-pattern LIKE has no place for an escape character: dropping it would match the
// pattern with other wildcards than written, so the form is refused for the one that carries it.
void refuse_single_pattern_escape(const TreeNode& p) {
  if (p.get("escape"))
    raise_user_exception(&p, "LIKE-ESCAPE-NEEDS-QUANTIFIER",
                         "ESCAPE is only supported with a quantified pattern list; write LIKE ANY "
                         "(pattern) ESCAPE ... (or ILIKE ANY) for a single pattern.");
}

std::string like_function(bool is_ilike, bool neg) {
  if (is_ilike)
    return neg ? "NOT_ILIKE" : "ILIKE";
  return neg ? "NOT_LIKE" : "LIKE";
}

void between(CustomQuelmListener& self, const TreeNode& ctx, const TreeNode& p, bool neg) {
  std::optional<std::int64_t> digits;
  if (const TreeNode* op = p.get("operator_"); op && op->getText().starts_with("BETWEEN."))
    digits = precision_digits(*op);
  const TreeNode* left = ctx.get("leftExpr");
  const TreeNode* lower = p.get("lower");
  const TreeNode* upper = p.get("upper");
  Value params = Value::list({ref(self, left), ref(self, lower), ref(self, upper)});
  if (digits)
    params.items().push_back(dig(self, *digits));
  record_keyword(self, ctx, neg ? "NOT_BETWEEN" : "BETWEEN", params, {left, lower, upper});
}

void like_multi(CustomQuelmListener& self, const TreeNode& ctx, const TreeNode& p, bool neg) {
  const NodeView* left = ctx.getChild(0);
  const NodeList patterns = p.get_list("patterns");
  const bool is_ilike = p.hasattr("ILIKE()");
  std::optional<std::string> quant;
  for (const char* q : {"ANY", "ALL", "NONE"})
    if (!quant && p.hasattr(std::string(q) + "()"))
      quant = q;
  if (!quant) {
    if (patterns.size() != 1)
      raise_user_exception(&p, "LIKE-MULTI-MISSING-QUANTIFIER",
                           "Multiple patterns after LIKE or ILIKE require ANY, ALL, or NONE (for "
                           "example `LIKE ANY (pat1, pat2)` or `ILIKE ALL (pat1, pat2)`).");
    refuse_single_pattern_escape(p);
    const TreeNode* single = patterns.front();
    record_keyword(self, ctx, like_function(is_ilike, neg),
                   Value::list({ref(self, left), ref(self, single)}), {left, single});
    return;
  }
  const std::string function =
      (neg ? "NOT_" : "") + std::string(is_ilike ? "ILIKE_" : "LIKE_") + *quant;
  const TreeNode* escape = p.get("escape");
  std::vector<const NodeView*> contexts = {left, &p};
  if (escape)
    contexts.push_back(escape);
  record_keyword(
      self, ctx, function,
      Value::list({ref(self, left), refs(self, patterns), escape ? ref(self, escape) : Value()}),
      std::move(contexts));
}

// A value expression with a predicate records the predicate; one without records nothing.
void exitPredicated(CustomQuelmListener& self, const TreeNode& ctx) {
  if (ctx.getChildCount() < 2)
    return;
  const TreeNode* p = ctx.getChild(1) ? ctx.getChild(1)->as_tree() : nullptr;
  if (!p)
    return;
  const std::string cls = self.get_class_name(p).value_or("");
  const NodeView* left = ctx.getChild(0);
  const bool neg = p->hasattr("NOT()");
  if (cls == "ComparisonChained") {
    comparison(self, ctx, *p);
  } else if (cls == "Between") {
    between(self, ctx, *p, neg);
  } else if (cls == "InList") {
    record_keyword(self, ctx, neg ? "NOT_IN_LIST" : "IN_LIST",
                   Value::list({ref(self, left), refs(self, p->get_list("expression"))}), {left});
  } else if (cls == "Like") {
    refuse_single_pattern_escape(*p);
    const TreeNode* pattern = p->get("pattern");
    record_keyword(self, ctx, like_function(p->hasattr("ILIKE()"), neg),
                   Value::list({ref(self, left), ref(self, pattern)}), {left, pattern});
  } else if (cls == "LikeMulti") {
    like_multi(self, ctx, *p, neg);
  } else if (cls == "NullPredicate") {
    const Value type =
        p->hasattr("standaloneType()") ? ref(self, p->get("standaloneType")) : Value();
    record_keyword(self, ctx, neg ? "IS_NOT_NULL" : "IS_NULL", Value::list({ref(self, left), type}),
                   {left});
  } else if (cls == "DisplaysAs" || cls == "DistinctFrom") {
    const TreeNode* right = p->get("right");
    const std::string function = cls == "DisplaysAs"
                                     ? (neg ? "NOT_DISPLAYS_AS" : "DISPLAYS_AS")
                                     : (neg ? "IS_NOT_DISTINCT_FROM" : "IS_DISTINCT_FROM");
    record_keyword(self, ctx, function, Value::list({ref(self, left), ref(self, right)}),
                   {left, right});
  }
}

// ---- identifiers and parameters --------------------------------------------------------------

void register_plain_identifier(CustomQuelmListener& self, const TreeNode& ctx,
                               std::string_view function) {
  self._register_token(ctx, Value::dict({{Value("function"), Value(std::string(function))}}));
}

void exitIdentifierDefault(CustomQuelmListener& self, const TreeNode& ctx) {
  register_plain_identifier(self, ctx, "OTHER_IDENTIFIER");
}
void exitFieldIdentifierDefault(CustomQuelmListener& self, const TreeNode& ctx) {
  register_plain_identifier(self, ctx, "FIELD_IDENTIFIER");
}
void exitNamespaceIdentifierDefault(CustomQuelmListener& self, const TreeNode& ctx) {
  register_plain_identifier(self, ctx, "NAMESPACE_IDENTIFIER");
}

void exitFeatureIdentifierDefault(CustomQuelmListener& self, const TreeNode& ctx) {
  // Empty double quotes name no feature: the name is refused where it is written, where it was
  // refused later with no place, or as a broken invariant.
  if (CustomQuelmListener::_identifier_is_double_quoted(ctx) &&
      self.get_text(&ctx).value_or("").empty() &&
      self.state_value(AntlrSetValueEnum::INSIDE_SQL_QUERY).is_none()) {
    const TreeNode* parent = ctx.parentCtx();
    if (parent &&
        (self.class_is(parent, "SelectSingleExpr") || self.class_is(parent, "SelectSingleAssign")))
      raise_user_exception(&ctx, "INVALID-FEATURE-DEFINITION",
                           "Invalid definition of feature '': a feature needs a name");
    raise_user_exception(&ctx, "INVALID-FEATURE-NAME",
                         "The name \"\" is not a valid feature name: a feature needs a name.");
  }
  if (const TreeNode* parent = ctx.parentCtx())
    if (self.class_is(parent, "SelectSingleExpr") || self.class_is(parent, "SelectSingleAssign"))
      return;
  auto list_of = [&](const char* key) {
    const Value sub = self.state_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
    const Value v = sub.is_dict() ? sub.as_dict().get(Value(key)) : Value();
    return v.is_list() ? v : Value::list();
  };
  const Value tables = list_of("tables");
  const Value aliases = list_of("aliases");
  Value from = Value::dict();
  for (std::size_t i = 0; i < tables.items().size() && i < aliases.items().size(); ++i)
    from.setitem(tables.items()[i], aliases.items()[i]);
  // Where the FROM namespaces are written, carried only where there are some.
  Value from_locations;
  if (from.len() > 0) {
    const Value sub = self.state_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
    if (sub.is_dict())
      from_locations = sub.as_dict().get(Value("table_locations"));
  }
  const std::string name = value::str_upper(self.get_text(&ctx).value_or(""));
  if ((_PARAMETERLESS_RESERVED_FEATURE_NAMES().contains(name) || name == "NULL") &&
      !CustomQuelmListener::_identifier_is_double_quoted(ctx)) {
    CustomQuelmListener::FeatureOptions options;
    options.additional_params = Value::dict({{Value("from"), from}});
    if (from_locations.is_dict())
      options.additional_params.setitem("from_locations", from_locations);
    self._register_feature(ctx, name, Value::list(), options);
    return;
  }
  Value params = Value::dict();
  params.setitem("function", "FEATURE_IDENTIFIER");
  params.setitem("from", from);
  if (from_locations.is_dict())
    params.setitem("from_locations", from_locations);
  self._register_token(ctx, params);
}

void raise_reserved(CustomQuelmListener& self, const TreeNode& ctx, std::string_view code,
                    std::string_view suffix) {
  const std::string text = self.get_text(&ctx).value_or("");
  raise_user_exception(&ctx, code, value::py_str_repr(text) + std::string(suffix));
}

void exitReservedKeywordIdentifier(CustomQuelmListener& self, const TreeNode& ctx) {
  raise_reserved(self, ctx, "IDENTIFIER-IS-KEYWORD",
                 " is a reserved keyword in this position; double-quote it to use as an "
                 "identifier.");
}
void exitReservedKeywordFunctionIdentifier(CustomQuelmListener& self, const TreeNode& ctx) {
  raise_reserved(self, ctx, "FUNCTION-IS-KEYWORD",
                 " cannot be used as a function name; it is a reserved keyword.");
}

// $n becomes INPUT_PARAMETER over the integer literal n. The bare placeholder "?" carries no
// number, and INPUT_PARAMETER needs one: it is refused at the node rather than left to fail
// inside the literal registration.
void exitParameter(CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* position = ctx.hasattr("position") ? ctx.get("position") : nullptr;
  if (!position)
    raise_user_exception(&ctx, "PARAMETER-POSITION-MISSING",
                         "Query parameters must be numbered: write $1, $2, ... instead of " +
                             value::py_str_repr(ctx.getText()) + ".");
  const std::string id =
      self.global_state->get_hash_and_log(position->parse_node(), "IntegerLiteral");
  Options options;
  options.stylistic_form = StylisticFormEnum::OPERATOR;
  self._register_feature(ctx, "INPUT_PARAMETER", Value::list({Value(id)}), options);
}

// A query in parentheses stands in the tree where an expression may: the walk records its blocks
// as a named entry, and the node itself as a marker that the feature builder refuses at its
// position, so the definition that holds it is never dropped without a word.
void exitSubqueryExpression(CustomQuelmListener& self, const TreeNode& ctx) {
  self._register_feature(ctx, "SUBQUERY_EXPRESSION", Value::list(), {});
}

// ---- literals --------------------------------------------------------------------------------

void register_literal(CustomQuelmListener& self, const TreeNode& ctx) {
  self._register_literal(ctx);
}

// A string literal's value is kept as the other literals keep it, a single quote doubled. Two
// spellings name their characters otherwise: a backtick written twice between backticks is one
// backtick, and a U& string names characters by escapes (the escape character, backslash unless
// UESCAPE gives another, followed by four hexadecimal digits, or by + and six, or written twice
// for itself).

// The text between the quotes of a single-quoted string starting at `at`, a doubled quote read as
// one; `at` ends past the closing quote.
std::optional<std::string> quoted_text(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '\'')
    return std::nullopt;
  std::string out;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] != '\'') {
      out.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\'') {
      out.push_back('\'');
      ++i;
    } else {
      at = i + 1;
      return out;
    }
  }
  return std::nullopt;
}

std::string unicode_string_value(const TreeNode& ctx) {
  const std::string raw(ctx.text());
  auto refuse = [&](const std::string& why) -> std::string {
    raise_user_exception(&ctx, "LITERAL-UNICODE-INVALID-ESCAPE",
                         "The Unicode string " + raw + " " + why + ".");
  };
  std::size_t at = 2; // past U&
  const std::optional<std::string> body = quoted_text(raw, at);
  if (!body)
    return refuse("is not one quoted text");
  char escape = '\\';
  if (at < raw.size()) {
    std::string rest = raw.substr(at);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
      rest.erase(0, 1);
    if (rest.size() < 7 || value::str_upper(rest.substr(0, 7)) != "UESCAPE")
      return refuse("is followed by something other than UESCAPE");
    rest.erase(0, 7);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
      rest.erase(0, 1);
    std::size_t e = 0;
    const std::optional<std::string> given = quoted_text(rest, e);
    if (!given || given->size() != 1 || std::isxdigit(static_cast<unsigned char>((*given)[0])) ||
        (*given)[0] == '+' || (*given)[0] == '\'' || (*given)[0] == '"' ||
        std::isspace(static_cast<unsigned char>((*given)[0])) ||
        static_cast<unsigned char>((*given)[0]) >= 0x80)
      return refuse("names an escape character that is not one character other than a "
                    "hexadecimal digit, +, a quote or a blank");
    escape = (*given)[0];
  }
  std::u32string out;
  const std::vector<char32_t> chars = value::decode_utf8(*body);
  auto hex = [&](std::size_t from, std::size_t count) -> std::optional<char32_t> {
    if (from + count > chars.size())
      return std::nullopt;
    char32_t v = 0;
    for (std::size_t k = from; k < from + count; ++k) {
      const char32_t c = chars[k];
      if (c > 0x7f || !std::isxdigit(static_cast<unsigned char>(c)))
        return std::nullopt;
      v = v * 16 +
          static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(c))
                                    ? c - '0'
                                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return v;
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != static_cast<char32_t>(escape)) {
      out.push_back(chars[i]);
      continue;
    }
    if (i + 1 < chars.size() && chars[i + 1] == static_cast<char32_t>(escape)) {
      out.push_back(chars[i]);
      ++i;
      continue;
    }
    const bool six = i + 1 < chars.size() && chars[i + 1] == U'+';
    const std::size_t from = i + (six ? 2 : 1), count = six ? 6 : 4;
    std::optional<char32_t> cp = hex(from, count);
    if (!cp)
      return refuse(std::string("has an escape not followed by ") +
                    (six ? "six hexadecimal digits" : "four hexadecimal digits or +"));
    i = from + count - 1;
    // A high surrogate followed by the escape of a low one is the character of the pair.
    if (*cp >= 0xD800 && *cp <= 0xDBFF && i + 1 < chars.size() &&
        chars[i + 1] == static_cast<char32_t>(escape)) {
      if (const std::optional<char32_t> low = hex(i + 2, 4);
          low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        i += 5;
      }
    }
    if (*cp == 0 || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))
      return refuse("names a code point that is no character of a text");
    out.push_back(*cp);
  }
  return shared::replace_multiple(value::encode_utf8(out), {"'"}, "''");
}

void exitStringLiteral(CustomQuelmListener& self, const TreeNode& ctx) {
  const std::string raw(ctx.text());
  if (raw.starts_with('`')) {
    // The parse gives the text between the backticks with its single quotes doubled.
    std::string text = text_of(self, &ctx);
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
      value.push_back(text[i]);
      if (text[i] == '`' && i + 1 < text.size() && text[i + 1] == '`')
        ++i;
    }
    self._register_literal(
        ctx, Value::dict({{Value("value"), Value(value)},
                          {Value("stylistic_details"),
                           Value::dict({{Value("quote_style"), Value("BACKTICK")}})}}));
    return;
  }
  if (raw.size() > 2 && (raw[0] == 'U' || raw[0] == 'u') && raw[1] == '&') {
    self._register_literal(ctx, Value::dict({{Value("value"), Value(unicode_string_value(ctx))}}));
    return;
  }
  self._register_literal(ctx);
}

void exitBinaryLiteral(CustomQuelmListener& self, const TreeNode& ctx) {
  const std::string hex = text_of(self, &ctx);
  if (const auto message = validate_binary_literal_string(hex))
    raise_user_exception(&ctx, "LITERAL-BINARY-INVALID-FORMAT", *message);
  Value params = Value::dict();
  params.setitem("value", normalize_binary_literal_hex(hex).value_or(""));
  params.setitem("type", "BinaryLiteral");
  self._register_literal(ctx, params);
}

// ---- typed literals and constructors ---------------------------------------------------------

bool typed_literal_name_allowed(std::string_view name) {
  // clang-format off
  static const std::set<std::string, std::less<>> kNames = {
      "TINYINT", "SMALLINT", "INT", "BIGINT", "FLOAT", "DOUBLE", "DECIMAL", "VARCHAR", "BOOLEAN",
      "DATE", "TIMESTAMP", "TIMESTAMPTZ", "INTERVAL", "JSON", "BITSTRING", "BINARY",
      "GEOM_POINT", "GEOM_LINESTRING", "GEOM_POLYGON", "GEOM_MULTIPOINT", "GEOM_MULTILINESTRING",
      "GEOM_MULTIPOLYGON", "GEOM_MULTIANY",
      "GEOG_POINT", "GEOG_LINESTRING", "GEOG_POLYGON", "GEOG_MULTIPOINT", "GEOG_MULTILINESTRING",
      "GEOG_MULTIPOLYGON", "GEOG_MULTIANY",
      "TYPE", "FEATURE", "FIELD", "INT8", "INT16", "INT32", "INT64", "INTEGER", "FLOAT32", "FLOAT64"};
  // clang-format on
  return kNames.contains(name);
}

// The interval text of INTERVAL - 'text': every amount of the quantity-and-unit form with its
// sign turned ("3 DAYS 1 MINUTE" -> "-3 DAYS -1 MINUTE"), so that the value reads back as the
// negated interval. The text has passed the interval check: trimmed, it is amounts and units
// joined by single blanks, or an ISO-8601 duration, which has no signed form.
std::string negated_interval_text(const std::string& text, const shared::Locations& locations) {
  const std::string trimmed = value::str_strip(text);
  if (trimmed.empty())
    return trimmed;
  if (value::str_upper(trimmed).starts_with('P'))
    throw shared::UserException("LITERAL-INTERVAL-INVALID-FORMAT",
                                "A minus sign before an INTERVAL text needs the quantity and unit "
                                "form (for example INTERVAL - '3 DAYS'); got " +
                                    value::py_str_repr(trimmed) + ".",
                                locations);
  std::string out;
  bool amount = true;
  for (std::size_t at = 0; at <= trimmed.size();) {
    const std::size_t end = std::min(trimmed.find(' ', at), trimmed.size());
    std::string_view word = std::string_view(trimmed).substr(at, end - at);
    if (!out.empty())
      out += ' ';
    if (amount)
      out += word.starts_with('-') ? std::string(word.substr(1)) : "-" + std::string(word);
    else
      out += word;
    amount = !amount;
    at = end + 1;
  }
  return out;
}

// A type keyword and a text, validated for the type and recorded under the canonical name. The
// record is made even inside an EXTEND ON condition, unlike the plain literals.
void exitTypeConstructor(CustomQuelmListener& self, const TreeNode& ctx) {
  GlobalListenerState& state = *self.global_state;
  const std::string type = get_canonical_type(text_of(self, ctx.get("datatype")));
  const bool nested = !state.get_value(AntlrSetValueEnum::NESTED_QUERY_NAME).is_none();
  if (type == "HUGEINT")
    _reject_hugeint_type(&ctx);
  if (type == "INT128")
    _reject_int128_type(&ctx);
  if (!typed_literal_name_allowed(type))
    raise_user_exception(&ctx, "LITERAL-TYPE-NON-SUPPORTED",
                         "Typed literals only support the built-in scalar and meta type names; " +
                             value::py_str_repr(type) + " is not allowed here.");
  const TreeNode* sign = ctx.hasattr("sign") ? ctx.get("sign") : nullptr;
  // A sign before the text of any other type would reach no record and silently change the
  // value's meaning: refused, with the form that says the same thing.
  if (sign && type != "INTERVAL")
    raise_user_exception(&ctx, "LITERAL-SIGN-NOT-SUPPORTED",
                         "A sign between the type and the text is only allowed in INTERVAL "
                         "literals; write the sign inside the text instead (for example " +
                             type + " '-5').");
  // The text the literal stands for: the string's text keeps each single quote doubled, as a text
  // literal holds it, but the typed value (a JSON document) is read and written as itself.
  std::string text = shared::replace_multiple(text_of(self, ctx.get("value")), {"''"}, "'");
  const auto locations = shared::make_locations(get_error_locations(&ctx));
  validate_typed_literal_string(type, text, locations);
  if (sign && text_of(self, sign) == "-")
    text = negated_interval_text(text, locations);
  if (type == "BINARY")
    text = normalize_binary_literal_hex(text).value_or("");
  Value record = Value::dict();
  record.setitem("function", nested ? "FIELD_LITERAL" : "FEATURE_LITERAL");
  record.setitem("value", text);
  record.setitem("type", type);
  for (const auto& [k, v] : get_position_info(&ctx).as_dict().entries())
    record.setitem(k, v);
  record.setitem("declaration_order", self._declaration_counter++);
  record.setitem("stylistic_form", std::string(shared::member_value(StylisticFormEnum::LITERAL)));
  if (self._current_query_clause)
    record.setitem("query_clause", std::string(shared::member_value(*self._current_query_clause)));
  state.set_value(AntlrSetValueEnum::REGISTER_TOKEN, record, self.get_hash(&ctx));
}

Value constructor_details(std::string_view keyword, bool brackets) {
  return Value::dict({{Value("constructor_keyword"), Value(keyword)},
                      {Value("constructor_brackets"), Value(brackets ? "BRACKETS" : "PARENS")}});
}

void exitArrayConstructor(CustomQuelmListener& self, const TreeNode& ctx) {
  self._raise_delimiter_mismatch_if_needed(ctx, "Array");
  const bool list = ctx.hasattr("LIST()");
  const bool brackets = ctx.hasattr("LEFT_BRACKET()");
  if (list)
    raise_syntax_infringement(&ctx, "USE-ARRAY", "Use ARRAY() instead of LIST()");
  if (brackets)
    raise_syntax_infringement(&ctx, "USE-PARENS-ARRAY",
                              "Use ARRAY(...) instead of ARRAY[...] for array constructor syntax");
  const Value elements =
      ctx.hasattr("expression()") ? refs(self, ctx.get_list("expression")) : Value::list();
  Options options;
  options.stylistic_form = StylisticFormEnum::OPERATOR;
  options.stylistic_details = constructor_details(list ? "LIST" : "ARRAY", brackets);
  self._register_feature(ctx, "ARRAY_CONSTRUCTOR", Value::list({elements}), options);
}

void exitRowConstructor(CustomQuelmListener& self, const TreeNode& ctx) {
  self._raise_delimiter_mismatch_if_needed(ctx, "Row");
  const bool strukt = ctx.hasattr("STRUCT()");
  const bool brackets = ctx.hasattr("LEFT_BRACKET()");
  if (strukt)
    raise_syntax_infringement(&ctx, "USE-ROW", "Use ROW() instead of STRUCT()");
  if (brackets)
    raise_syntax_infringement(&ctx, "USE-PARENS-ROW",
                              "Use ROW(...) instead of ROW[...] for row constructor syntax");
  const NodeList fields = ctx.get_list("rowValueField");
  Value values = Value::list();
  for (const TreeNode* field : fields)
    values.items().push_back(ref(self, field->get("expr")));
  // Unnamed fields all fall under the identity of a missing node.
  Value names = Value::list();
  for (const TreeNode* field : fields) {
    const TreeNode* name = field->get("as_fieldname");
    names.items().push_back(Value(self.global_state->get_hash_and_log(
        name ? name->parse_node() : ParseNode(), "FieldLiteral", true)));
  }
  Options options;
  options.stylistic_form = StylisticFormEnum::OPERATOR;
  options.stylistic_details = constructor_details(strukt ? "STRUCT" : "ROW", brackets);
  self._register_feature(ctx, "ROW_CONSTRUCTOR", Value::list({values, names}), options);
}

// ---- type expressions ------------------------------------------------------------------------
//
// The nested type nodes of one standalone type build its type bottom-up on a stack kept in the
// store under CURRENT_TYPE: every type pushes itself, an ARRAY pops its element, a row field
// pops its type, a ROW pops its fields. The standalone type's exit records what remains.

// A row field between its own exit and the exit of its ROW.
class RowFieldEntry final : public value::Object {
public:
  explicit RowFieldEntry(datamodel::RowField field) : field(std::move(field)) {}
  datamodel::RowField field;
  std::string type_name() const override { return "RowField"; }
  std::string repr() const override {
    return "RowField(name=" + value::py_str_repr(field.name) +
           ", field_type=" + (field.field_type ? field.field_type->repr() : "None") + ")";
  }
};

Value _get_current_type_stack(CustomQuelmListener& self, const TreeNode& ctx) {
  const Value stack = self.state_value(AntlrSetValueEnum::CURRENT_TYPE);
  if (stack.is_none())
    raise_user_exception(&ctx, "TYPE-STACK-MID-PARSE-MISSING",
                         "Type parsing requires an active type stack while processing " +
                             self.get_class_name(&ctx).value_or("") + "; got fragment " +
                             value::py_str_repr(text_of(self, &ctx)) + ".");
  return stack;
}

Value pop_entry(Value& stack) {
  auto& items = stack.items();
  if (items.empty())
    throw shared::ApplicationException("TYPE-STACK-EXHAUSTED",
                                       "A type rule found no entry left on the type stack");
  Value top = items.back();
  items.pop_back();
  return top;
}

datamodel::TypePtr pop_type(Value& stack) {
  const Value top = pop_entry(stack);
  if (auto type = top.object_as<datamodel::Type>())
    return type;
  throw shared::ApplicationException("TYPE-STACK-EXHAUSTED",
                                     "A type rule expected a type on top of the type stack, got " +
                                         top.repr());
}

void push_type(Value& stack, datamodel::TypePtr type) {
  stack.items().push_back(datamodel::type_to_value(type));
}

// The entity of a trailing "#name", recorded as a feature reference; none without one.
std::optional<std::string> entity_annotation(CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* node = ctx.hasattr("entity") ? ctx.get("entity") : nullptr;
  if (!node)
    return std::nullopt;
  const std::optional<std::string> entity = self.get_text(node);
  if (entity && !entity->empty())
    self.global_state->get_hash_and_log(ParseNode(*entity), "FeatureLiteral");
  return entity;
}

// A width, scale or precision, refused at the node when it does not fit 64 bits.
std::int64_t type_parameter(const CustomQuelmListener& self, const TreeNode& ctx,
                            const TreeNode* node) {
  const std::string text = text_of(self, node);
  if (const auto n = parse_int64(text))
    return *n;
  raise_user_exception(&ctx, "TYPE-PARAMETER-OUT-OF-RANGE",
                       "Type parameters must be whole numbers of at most 9223372036854775807; "
                       "got " +
                           value::py_str_repr(text) + ".");
}

void enterStandaloneType(CustomQuelmListener& self, const TreeNode&) {
  self.global_state->set_value(AntlrSetValueEnum::CURRENT_TYPE, Value::list());
}

void exitStandaloneType(CustomQuelmListener& self, const TreeNode& ctx) {
  GlobalListenerState& state = *self.global_state;
  const Value stack = state.get_value(AntlrSetValueEnum::CURRENT_TYPE);
  if (stack.is_none())
    raise_user_exception(&ctx, "TYPE-STACK-STANDALONE-MISSING",
                         "Standalone type parsing requires an active type stack; none was found "
                         "(internal parser state is inconsistent).");
  if (!stack.items().empty()) {
    Value token = Value::dict();
    token.setitem("function", "TYPE_LITERAL");
    token.setitem("value", stack.items().front());
    token.setitem("type", "TypeLiteral");
    state.set_value(AntlrSetValueEnum::REGISTER_TOKEN, token, self.get_hash(&ctx));
  }
  state.drop_value(AntlrSetValueEnum::CURRENT_TYPE);
}

void exitScalarType(CustomQuelmListener& self, const TreeNode& ctx) {
  Value stack = _get_current_type_stack(self, ctx);
  const std::string name = get_canonical_type(text_of(self, ctx.get("base")));
  if (name == "HUGEINT")
    _reject_hugeint_type(&ctx);
  const auto entity = entity_annotation(self, ctx);
  push_type(stack, std::make_shared<datamodel::ScalarType>(
                       datamodel::ScalarType::Args{.name = name, .entity = entity}));
}

void exitScalarTypeAlias(CustomQuelmListener& self, const TreeNode& ctx) {
  Value stack = _get_current_type_stack(self, ctx);
  const std::string alias = text_of(self, ctx.get("base"));
  if (alias == "INT128")
    _reject_int128_type(&ctx);
  const std::string name = get_canonical_type(alias);
  if (alias != name)
    raise_syntax_infringement(&ctx, "USE-CANONICAL-TYPE",
                              "Use canonical type " + name + " instead of alias " + alias);
  const auto entity = entity_annotation(self, ctx);
  push_type(stack, std::make_shared<datamodel::ScalarType>(
                       datamodel::ScalarType::Args{.name = name, .entity = entity}));
}

void exitDecimalType(CustomQuelmListener& self, const TreeNode& ctx) {
  Value stack = _get_current_type_stack(self, ctx);
  const auto [default_width, default_scale] = datamodel::get_decimal_default_width_and_scale();
  const bool explicit_params = ctx.hasattr("width");
  const std::int64_t width =
      explicit_params ? type_parameter(self, ctx, ctx.get("width")) : default_width;
  const std::int64_t scale =
      ctx.hasattr("scale") ? type_parameter(self, ctx, ctx.get("scale")) : default_scale;
  // Every target stores a DECIMAL in at most 38 digits, its scale within its width.
  if (width < 1 || width > datamodel::kMaxDecimalWidth || scale < 0 || scale > width)
    raise_user_exception(&ctx, "DECIMAL-PARAMETERS-OUT-OF-RANGE",
                         "DECIMAL(" + std::to_string(width) + "," + std::to_string(scale) +
                             ") is not a DECIMAL type: its width must be between 1 and " +
                             std::to_string(datamodel::kMaxDecimalWidth) +
                             " and its scale between 0 and the width.");
  const auto entity = entity_annotation(self, ctx);
  push_type(stack, std::make_shared<datamodel::ScalarType>(datamodel::ScalarType::Args{
                       .name = "DECIMAL",
                       .width = width,
                       .scale = scale,
                       .entity = entity,
                       .stylistic_details =
                           Value::dict({{Value("has_explicit_params"), Value(explicit_params)}})}));
}

void exitTimestampType(CustomQuelmListener& self, const TreeNode& ctx) {
  Value stack = _get_current_type_stack(self, ctx);
  const bool has_precision = ctx.hasattr("precision");
  const std::optional<std::int64_t> precision =
      has_precision ? std::optional(type_parameter(self, ctx, ctx.get("precision"))) : std::nullopt;
  const std::string base = ctx.hasattr("base") ? text_of(self, ctx.get("base")) : "";
  const bool with_time_zone = value::str_upper(base) == "TIMESTAMPTZ";
  const auto entity = entity_annotation(self, ctx);
  push_type(stack,
            std::make_shared<datamodel::ScalarType>(datamodel::ScalarType::Args{
                .name = "TIMESTAMP",
                .precision = precision,
                .with_time_zone = with_time_zone,
                .entity = entity,
                .stylistic_details = Value::dict(
                    {{Value("has_explicit_params"), Value(has_precision || with_time_zone)}})}));
}

void exitArrayType(CustomQuelmListener& self, const TreeNode& ctx) {
  if (ctx.hasattr("entity"))
    raise_user_exception(&ctx, "ENTITY-ANNOTATION-NOT-SUPPORTED-ARRAY-TYPE",
                         "ARRAY type syntax does not support a trailing entity annotation (#" +
                             text_of(self, ctx.get("entity")) +
                             "); annotate the element type instead (for example "
                             "ARRAY<BIGINT#ORDERS>).");
  const bool uses_list = ctx.hasattr("LIST()");
  const bool uses_parens = ctx.hasattr("LEFT_PAREN()");
  const bool is_suffix = ctx.hasattr("LEFT_BRACKET()") && !ctx.hasattr("ARRAY()") && !uses_list;
  if (uses_list)
    raise_syntax_infringement(&ctx, "USE-ARRAY", "Use type ARRAY instead of type LIST");
  if (uses_parens)
    raise_syntax_infringement(&ctx, "USE-ANGLE-BRACKETS-ARRAY",
                              "Use ARRAY<...> instead of ARRAY(...) for type syntax");
  Value details = Value::dict();
  details.setitem("type_keyword", uses_list ? "LIST" : "ARRAY");
  details.setitem("type_brackets", uses_parens ? "PARENS" : (is_suffix ? "SUFFIX" : "ANGLE"));
  Value stack = _get_current_type_stack(self, ctx);
  datamodel::TypePtr element = pop_type(stack);
  push_type(stack, std::make_shared<datamodel::ArrayType>(std::move(element), details));
}

void exitRowType(CustomQuelmListener& self, const TreeNode& ctx) {
  const auto entity = entity_annotation(self, ctx);
  const bool uses_struct = ctx.hasattr("STRUCT()");
  const bool uses_parens = ctx.hasattr("LEFT_PAREN()");
  if (uses_struct)
    raise_syntax_infringement(&ctx, "USE-ROW", "Use type ROW instead of type STRUCT");
  if (uses_parens)
    raise_syntax_infringement(&ctx, "USE-ANGLE-BRACKETS-ROW",
                              "Use ROW<...> instead of ROW(...) for type syntax");
  Value details = Value::dict();
  details.setitem("type_keyword", uses_struct ? "STRUCT" : "ROW");
  details.setitem("type_brackets", uses_parens ? "PARENS" : "ANGLE");
  Value stack = _get_current_type_stack(self, ctx);
  const std::size_t n = ctx.get_list("rowField").size();
  std::vector<datamodel::RowField> fields(n);
  for (std::size_t i = n; i-- > 0;) {
    const Value entry = pop_entry(stack);
    const auto field = entry.object_as<RowFieldEntry>();
    if (!field)
      throw shared::ApplicationException("TYPE-STACK-EXHAUSTED",
                                         "A ROW type expected its fields on top of the type "
                                         "stack, got " +
                                             entry.repr());
    fields[i] = field->field;
  }
  // Fields are read by name, letter case aside, and every back end writes them in lower case:
  // two names that differ only in case would be one field to DuckDB and an ambiguous read
  // elsewhere.
  std::vector<std::string> seen, duplicated;
  for (const datamodel::RowField& field : fields) {
    std::string lower = value::str_lower(field.name);
    if (std::find(seen.begin(), seen.end(), lower) == seen.end())
      seen.push_back(std::move(lower));
    else if (std::find(duplicated.begin(), duplicated.end(), field.name) == duplicated.end())
      duplicated.push_back(field.name);
  }
  if (!duplicated.empty()) {
    std::string list;
    for (const std::string& name : duplicated)
      list += (list.empty() ? "" : ", ") + name;
    raise_user_exception(
        &ctx, "ROW-TYPE-FIELD-NAME-DUPLICATED",
        "ROW<> type field names must be unique, letter case aside; duplicated: " + list + ".");
  }
  push_type(stack, std::make_shared<datamodel::RowType>(datamodel::RowFields(std::move(fields)),
                                                        entity, details));
}

void exitRowField(CustomQuelmListener& self, const TreeNode& ctx) {
  Value stack = _get_current_type_stack(self, ctx);
  if (stack.items().empty())
    raise_user_exception(&ctx, "POP-EMPTY-LIST",
                         "ROW type parsing expected a field type on the stack before this field "
                         "name; the stack was empty.");
  if (!ctx.hasattr("fieldIdentifier()"))
    raise_user_exception(&ctx, "ROW-FIELD-ERROR",
                         "ROW<> fields must be written as name followed by type, for example "
                         "ROW(x BIGINT, y VARCHAR); anonymous positional fields are not allowed.");
  datamodel::TypePtr type = pop_type(stack);
  // The parse keeps a quoted name's quotes doubled; a field is named by its exact spelling.
  const std::string name = name_as_named(text_of(self, ctx.get("fieldIdentifier")));
  stack.items().push_back(
      Value(std::make_shared<RowFieldEntry>(datamodel::RowField(name, std::move(type)))));
}

// ---- select items ----------------------------------------------------------------------------

// The fields of a select item's name record, made once per thread: a wide select list makes one
// record per item.
struct NameRecordKeys {
  Value alias_placement{"alias_placement"};
  Value quoted{"quoted"};
  Value function{"function"};
  Value as_name{"as_name"};
  Value feature_used{"feature_used"};
  Value context{"context"};
  Value namespace_{"namespace"};
  Value expression{"expression"};
  Value declaration_order{"declaration_order"};
  Value stylistic_details{"stylistic_details"};
  // Values that every name record holds.
  Value assignment{"ASSIGNMENT"};
  Value as{"AS"};
  Value feature_or_field_identifier{"FEATURE_OR_FIELD_IDENTIFIER"};
  Value as_name_context{"AS_NAME"};
  Value main{"MAIN"};
};

// The entries that merge_position_info adds.
constexpr std::size_t kPositionFields = 6;

const NameRecordKeys& name_record_keys() {
  thread_local const NameRecordKeys keys;
  return keys;
}

void _exit_select_single(CustomQuelmListener& self, const TreeNode& ctx) {
  GlobalListenerState& state = *self.global_state;
  // The first node the name answers (null for a name the node lacks), and how it answers.
  const FirstLookup asname = ctx.lookup_first("asname");
  const TreeNode* name_node = asname.node;
  const TreeNode* expression = ctx.get("expression");
  if (self._current_query_clause == shared::QueryClauseEnum::WITH && !name_node) {
    const std::string text = value::str_strip(expression ? expression->getInputStream() : "");
    raise_user_exception(&ctx, "WITH-UNNAMED-FEATURE-NOT-ALLOWED",
                         "WITH requires every definition to use a feature name; got bare "
                         "expression " +
                             value::py_str_repr(text) +
                             ". Use NAME := expression or expression AS NAME (bare expressions "
                             "are allowed in SELECT but not in WITH).");
  }
  // One text value of the identity for every entry that holds it.
  const Value expression_id =
      expression ? self.get_hash_value(*expression) : Value(self.get_hash(expression));
  // The item's records change no other key of the store: the query name read once holds for all.
  const Value ns = state.get_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS);
  std::string name_text;
  Value name_value;
  if (name_node) {
    const NameRecordKeys& k = name_record_keys();
    Value details = Value::dict();
    details.as_dict().insert_absent(
        k.alias_placement, self.class_is(&ctx, "SelectSingleAssign") ? k.assignment : k.as);
    CustomQuelmListener::_mark_double_quoted_identifier(details, *name_node);
    name_text = self.get_text(name_node).value_or("");
    const Value* quoted = details.as_dict().find(k.quoted);
    self._raise_if_parameterless_reserved_feature_name(*name_node, name_text,
                                                       quoted && quoted->truthy());
    // Its fields are distinct fixed keys: each is appended without a lookup.
    Value record = Value::dict(8 + kPositionFields + 1); // and the name create_features adds
    value::DictData& fields = record.as_dict();
    fields.insert_absent(k.function, k.feature_or_field_identifier);
    fields.insert_absent(k.as_name, true);
    // One text value of the name for the record and the select list.
    const std::string used = self.raise_if_feature_used_still_id(name_text);
    name_value = Value(name_text);
    fields.insert_absent(k.feature_used, used == name_text ? name_value : Value(used));
    fields.insert_absent(k.context, k.as_name_context);
    fields.insert_absent(k.namespace_,
                         ns.is_none() || (ns.is_str() && ns.as_str().empty()) ? k.main : ns);
    fields.insert_absent(k.expression, expression_id);
    fields.insert_absent(k.declaration_order, self._declaration_counter);
    fields.insert_absent(k.stylistic_details, details);
    append_position_info(fields, name_node);
    state.set_value_by_id(AntlrSetValueEnum::REGISTER_TOKEN, std::move(record),
                          self.get_hash_value(*name_node));
    ++self._declaration_counter;
  }
  if (const TreeNode* comment_node = ctx.get("comment"))
    if (const auto comment = self.get_text(comment_node))
      state.set_value_by_id(AntlrSetValueEnum::FEATURE_COMMENTS, Value(*comment), expression_id);
  if (ns.is_none())
    state.set_value_by_id(AntlrSetValueEnum::SELECT_FEATURE,
                          name_node && !name_text.empty() ? name_value : expression_id,
                          expression_id);
  const bool single_name = name_node && asname.kind == Lookup::Kind::MEMBER && !asname.is_list;
  self._select_list_entries[&ctx] =
      Value::tuple({expression_id, single_name ? name_value : Value()});
}

// Where a star item is written and how, under the text it is selected by, in the query's
// properties: a star that lists nothing is shown there.
void note_star_item(CustomQuelmListener& self, const std::string& star, const TreeNode& ctx) {
  GlobalListenerState& state = *self.global_state;
  const Value properties = state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
  if (!properties.is_dict())
    return;
  Value updated = properties.copy();
  const Value held = updated.as_dict().get(Value("star_items"));
  Value stars = held.is_dict() ? held.copy() : Value::dict();
  Value item = Value::dict({{Value("written"), Value(value::str_strip(ctx.getInputStream()))},
                            {Value("location"), error_location_dicts(&ctx)}});
  // A star over the FROM namespaces writes none of them: a refusal of one stands where the FROM
  // writes it.
  if (const Value tables = properties.as_dict().get(Value("table_locations")); tables.is_dict())
    item.setitem("table_locations", tables);
  stars.setitem(star, item);
  updated.setitem("star_items", stars);
  state.set_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY, updated);
}

// A star item is selected under its text: "*", or "*(IN " and a namespace or the query's FROM
// tables and ")", the form later stages read back.
void _exit_select_all(CustomQuelmListener& self, const TreeNode& ctx) {
  GlobalListenerState& state = *self.global_state;
  const Value properties = state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
  std::string star = "*";
  if (ctx.hasattr("namespaceIdentifier()")) {
    star = "*(IN " + text_of(self, ctx.get("namespaceIdentifier")) + ")";
  } else if (properties.is_dict()) {
    const Value tables = properties.as_dict().get(Value("tables"));
    if (tables.is_list() && !tables.items().empty()) {
      std::string joined;
      for (const Value& t : tables.items())
        joined += (joined.empty() ? "" : ", ") + (t.is_str() ? t.as_str() : t.str());
      star = "*(IN " + joined + ")";
    }
  }
  const std::string id = state.get_hash_and_log(ParseNode(star), "QueryLiteral");
  state.set_value(AntlrSetValueEnum::SELECT_FEATURE, Value(star), id);
  note_star_item(self, star, ctx);
}

// Where the parenthesis after the star of `text` stands, past blanks and comments; npos when
// something else comes first.
std::size_t star_parenthesis(std::string_view text) {
  std::size_t i = 1;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos)
        return std::string_view::npos;
      i = end + 2;
    } else if (text.substr(i, 2) == "--") {
      i = text.find('\n', i);
    } else {
      return text[i] == '(' ? i : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// Nothing inside the parentheses of *(...) is recorded; the item is selected under its text.
void enterSelectSome(CustomQuelmListener& self, const TreeNode&) {
  self.enter_store_mark(AntlrSetValueEnum::INSIDE_SQL_QUERY, Value("select_some"));
}

void exitSelectSome(CustomQuelmListener& self, const TreeNode& ctx) {
  GlobalListenerState& state = *self.global_state;
  self.leave_store_mark(AntlrSetValueEnum::INSIDE_SQL_QUERY);
  std::string text = value::str_strip(ctx.getInputStream());
  // Later stages read the item by its "*(" head: blanks or a comment written between the star and
  // its parenthesis would leave the item read as a name. They move inside the parenthesis, where
  // a comment is kept as the selection's own.
  if (const std::size_t paren = star_parenthesis(text); paren != std::string::npos && paren > 1) {
    // The blanks after a line comment end it: only those before the first comment go.
    std::size_t from = 1;
    while (from < paren && std::isspace(static_cast<unsigned char>(text[from])))
      ++from;
    text = "*(" + text.substr(from, paren - from) + text.substr(paren + 1);
  }
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  const bool empty =
      open == std::string::npos || close == std::string::npos || close <= open ||
      value::str_strip(std::string_view(text).substr(open + 1, close - open - 1)).empty();
  if (empty)
    raise_user_exception(&ctx, "SELECT-SOME-ERROR",
                         "Parenthesized SELECT filters cannot be empty; add at least one feature, "
                         "namespace, or IN-clause between the parentheses.");
  const std::string id = state.get_hash_and_log(ParseNode(text), "QueryLiteral");
  state.set_value(AntlrSetValueEnum::SELECT_FEATURE, Value(text), id);
  note_star_item(self, text, ctx);
}

} // namespace

void register_expression_rules(RuleTable& table) {
  table.exit("ArithmeticBinary", exitArithmeticBinary);
  table.exit("ArithmeticUnary", exitArithmeticUnary);
  table.exit("BitwiseBinary", exitBitwiseBinary);
  table.exit("BitwiseShiftRight", exitBitwiseShiftRight);
  table.exit("BitwiseNot", exitBitwiseNot);
  table.exit_outside_sql("AtTimeZone", exitAtTimeZone);
  for (const char* connective : {"And", "Or", "LogicalNot"})
    table.exit(connective, _register_logical);
  table.exit("ParenthesizedExpression", exitParenthesizedExpression);
  table.exit("EvalAsLiteral", exitEvalAsLiteral);
  table.enter("ExpressionConst", enterExpressionConst);
  table.exit("ExpressionConst", exitExpressionConst);
  table.exit("EvalConst", exitEvalConst);
  table.exit("Predicated", exitPredicated);
  table.exit("ReservedKeywordIdentifier", exitReservedKeywordIdentifier);
  table.exit("ReservedKeywordFunctionIdentifier", exitReservedKeywordFunctionIdentifier);
  table.exit("IdentifierDefault", exitIdentifierDefault);
  table.exit("FeatureIdentifierDefault", exitFeatureIdentifierDefault);
  table.exit("FieldIdentifierDefault", exitFieldIdentifierDefault);
  table.exit("NamespaceIdentifierDefault", exitNamespaceIdentifierDefault);
  table.exit("Parameter", exitParameter);
  table.exit_outside_sql("SubqueryExpression", exitSubqueryExpression);
  for (const char* literal :
       {"NullLiteral", "IntegerLiteral", "DecimalLiteral", "DoubleLiteral", "BooleanLiteral"})
    table.exit(literal, register_literal);
  table.exit("StringLiteral", exitStringLiteral);
  table.exit("BinaryLiteral", exitBinaryLiteral);
  table.exit("TypeConstructor", exitTypeConstructor);
  table.exit("ArrayConstructor", exitArrayConstructor);
  table.exit("RowConstructor", exitRowConstructor);
  // The type rules do nothing inside an embedded SQL query.
  table.enter_outside_sql("StandaloneType", enterStandaloneType);
  table.exit_outside_sql("StandaloneType", exitStandaloneType);
  table.exit_outside_sql("ScalarType", exitScalarType);
  table.exit_outside_sql("ScalarTypeAlias", exitScalarTypeAlias);
  table.exit_outside_sql("DecimalType", exitDecimalType);
  table.exit_outside_sql("TimestampType", exitTimestampType);
  table.exit_outside_sql("ArrayType", exitArrayType);
  table.exit_outside_sql("RowType", exitRowType);
  table.exit_outside_sql("RowField", exitRowField);
  table.exit("SelectSingleExpr", _exit_select_single);
  table.exit("SelectSingleAssign", _exit_select_single);
  table.exit("SelectAll", _exit_select_all);
  table.exit("SelectAllBare", _exit_select_all);
  table.enter("SelectSome", enterSelectSome);
  table.exit("SelectSome", exitSelectSome);
}

} // namespace listener_rules

} // namespace tarnvale::parser
