// Rules of function calls: every written form of a call becomes one function record whose
// parameters keep fixed positions, or a coded error at the call node.
#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "components/parser/antlr/listener_rules.h"
#include "components/parser/explicit_call_form.h"
#include "shared/udf_dialects.h"
#include "value/unicode.h"

namespace tarnvale::parser {

using shared::ChainingOperatorEnum;
using shared::StylisticFormEnum;
using value::Value;

namespace {

// The reference of a recorded child: its feature name, else its identity, else the unknown
// marker; a missing node gives the marker of the absent node, as the store answers it.
Value ref(const CustomQuelmListener& self, const NodeView* node) {
  // Reads what was already recorded for the child, so a rule that calls this depends on the child
  // having been walked first. An exit rule meets that, because an ANTLR walk leaves the children
  // before their parent.
  return self.display_feature_value(node);
}

// The literal id of a node, a text, a number or a truth value, after its token entry is filed.
Value lit(const CustomQuelmListener& self, const ParseNode& node, const std::string& kind,
          bool can_be_none = false) {
  // `can_be_none` goes straight to the store. Callers set it for optional keywords such as ASC or
  // NULLS FIRST, where nothing written is a normal case and still has to fill its place in a
  // parallel list.
  return Value(self.global_state->get_hash_and_log(node, kind, can_be_none));
}
// A null node is turned into an empty ParseNode instead of being dereferenced. This lets callers
// pass the result of `written()` directly, as the ORDER BY and ZIP rules do with `can_be_none`
// set.
Value lit(const CustomQuelmListener& self, const NodeView* node, const std::string& kind,
          bool can_be_none = false) {
  return lit(self, node ? node->parse_node() : ParseNode(), kind, can_be_none);
}

// The literal id of an index or slice bound. One the walk already filed as an integer literal
// keeps that one record: a second, bare record of the same node would hide the comments attached
// to the first.
Value index_lit(const CustomQuelmListener& self, const NodeView* node) {
  if (node) {
    // The hash of the parse node is both the key of its token entry and the id that is returned,
    // so giving back `h` refers to the record already filed without adding another.
    const std::string h = self.global_state->get_hash(node->parse_node());
    const Value filed = self.global_state->get_value(AntlrSetValueEnum::REGISTER_TOKEN, h);
    // An entry can hold several records for one node, hence the scan of the whole list. Any record
    // of type IntegerLiteral is enough to reuse the id.
    if (filed.is_list())
      for (const Value& record : filed.items())
        if (record.is_dict() && record.contains(Value("type")) &&
            record.getitem(Value("type")) == Value("IntegerLiteral"))
          return Value(h);
  }
  // Reached for a null node, for a node with no entry, and for one filed only as something else,
  // such as an expression used as a bound.
  return lit(self, node, "IntegerLiteral");
}

// Gives one reference per node, in written order, with duplicates kept. A null node still yields
// an entry, so an index into the result matches the same index into `nodes`.
Value refs(const CustomQuelmListener& self, const NodeList& nodes) {
  Value::List out;
  out.reserve(nodes.size());
  for (const TreeNode* n : nodes)
    out.push_back(ref(self, n));
  return Value::list(std::move(out));
}

// The same as above for the plain views that `expression_children` returns. NodeList holds
// TreeNode pointers, so the two vector types cannot share one overload.
Value refs(const CustomQuelmListener& self, const std::vector<const NodeView*>& nodes) {
  Value::List out;
  out.reserve(nodes.size());
  for (const NodeView* n : nodes)
    out.push_back(ref(self, n));
  return Value::list(std::move(out));
}

// Drops the accessor mark from a member name: "offsetLimit()" becomes "offsetLimit", while "where"
// comes back unchanged. The result is a view into the argument and must not outlive it.
std::string_view without_call(std::string_view name) {
  return name.ends_with("()") ? name.substr(0, name.size() - 2) : name;
}

// The node of a member or accessor ("x()") the query wrote, else null.
const TreeNode* written(const TreeNode& ctx, std::string_view member) {
  // The presence test uses the name as given, with its parentheses if any, but the fetch uses the
  // bare name. Passing "ordering" or "offsetLimit()" therefore asks `hasattr` two different kinds
  // of question, and callers must keep the spelling the node answers to.
  return ctx.hasattr(member) ? ctx.get(without_call(member)) : nullptr;
}

// The nodes of a list member or accessor the query wrote, else none.
NodeList written_list(const TreeNode& ctx, std::string_view member) {
  // An absent member and a member with no entries both end as an empty list, so callers test
  // `empty()` and do not need a separate presence check.
  return ctx.hasattr(member) ? ctx.get_list(without_call(member)) : NodeList{};
}

// Missing text becomes an empty string. Comparisons with a keyword then simply fail, and the
// caller goes on to its own fallback or error.
std::string text_of(const CustomQuelmListener& self, const NodeView* node) {
  return self.get_text(node).value_or("");
}

// The short way to `_register_feature` for rules that need no `additional_params`. Rules that also
// keep item positions fill FeatureOptions themselves. `ctx` is the node the record belongs to,
// which for chained keyword calls is the parent of the node being left.
void record(CustomQuelmListener& self, const NodeView& ctx, const std::string& function,
            Value params, StylisticFormEnum form, Value stylistic_details = Value(),
            std::vector<const NodeView*> param_contexts = {},
            std::optional<ChainingOperatorEnum> chaining_operator = std::nullopt) {
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = form;
  options.stylistic_details = std::move(stylistic_details);
  options.param_contexts = std::move(param_contexts);
  options.chaining_operator = chaining_operator;
  self._register_feature(ctx, function, params, options);
}

// Kept as a stylistic detail when a call is recorded under another function's name, so the keyword
// the user wrote is not lost. For example PRINTF is recorded as FORMAT_FN with the original name
// PRINTF.
Value original_name(std::string_view written_name) {
  return Value::dict({{Value("original_function_name"), Value(written_name)}});
}

// Picks the group of direct children whose class is Expression, in the order the listener gives
// them. Other children, such as the function name, fall in other groups. A call without arguments
// has no such group and gives an empty vector.
std::vector<const NodeView*> expression_children(const CustomQuelmListener& self,
                                                 const NodeView& ctx) {
  for (auto& [cls, nodes] : self.get_children_by_classname(&ctx))
    if (cls == "Expression")
      return nodes;
  return {};
}

// The first entry of a list value, and the list without it.
std::pair<Value, Value> split_first(const Value& list) {
  // [a, b, c] gives a and [b, c]; [a] gives a and an empty list. An empty input gives a null first
  // entry, so the callers' two-slot layout still holds.
  if (list.items().empty())
    return {Value(), Value::list()};
  Value rest = Value::list();
  for (std::size_t i = 1; i < list.items().size(); ++i)
    rest.items().push_back(list.items()[i]);
  return {list.items().front(), rest};
}

// An empty string counts as not numeric. The EXTRACT rule relies on this: a selector that is
// nothing but minus signs is stripped to an empty string and is then treated as a field, not a
// position.
bool is_ascii_digits(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s)
    if (c < '0' || c > '9')
      return false;
  return true;
}

// Exact, case-sensitive comparison. Callers that want case ignored must convert the name first.
bool in(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (n == name)
      return true;
  return false;
}

// The FOR-binding constructs, BIND_KEYSET among them: as a call their binding would be empty.
bool is_bind_construct(const std::string& name) {
  return get_bind_functions().contains(name) || name == "BIND_KEYSET";
}

// The records made of a form of their own (a constant definition, ARRAY_MERGE joined VIA a field or
// ON a match) or by a rewrite (an external source with the features it binds): a call would hold
// none of that form's parts. Refused with the form a user writes instead.
void refuse_internal_record(const TreeNode& ctx, const std::optional<std::string>& function) {
  // An absent name is let through here, because both callers report it later through
  // `require_value` with an error code of its own.
  if (!function)
    return;
  // Compares in upper case, so any spelling of an internal name is caught, while the message below
  // shows the name as the user typed it.
  const std::string name = value::str_upper(*function);
  std::string_view form;
  if (name == "CONST_DEFINITION")
    form = "CONST name := value before SELECT, read with @eval_as_literal(name)";
  else if (name == "ARRAY_MERGE_JOIN_FN")
    form = "ARRAY_MERGE(a, b VIA field) or ARRAY_MERGE(a, b ON predicate)";
  else if (name == "EXTERNAL_WITH_BINDINGS")
    form = "EXTERNAL_COLUMNS(...) or INLINE_COLUMNS(...) with BIND TO, or a FOR binding";
  else
    return;
  raise_user_exception(&ctx, "FUNCTION-NOT-SUPPORTED-AS-GENERIC",
                       *function + "() cannot be written as a call; use " + std::string(form) +
                           ".");
}

// ---- generic and chained calls ----------------------------------------------------------------

void exitGenericFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  // The checks run from the most specific refusal to the general case and must come before the
  // renaming and the argument layout below. After them the name is recorded as it stands, so a
  // construct that slipped past would be filed with parameters in the wrong places.
  std::optional<std::string> function = self.get_text(ctx.get("function"));
  if (function == "UNNEST")
    self._reject_unnest_inside_transform_cua(ctx);
  // A name in this table has a dedicated operator form whose parameters are laid out differently.
  // The message names that form when a hint exists and otherwise only says that one is required.
  if (function && get_operators_that_look_like_functions().contains(*function)) {
    const std::optional<std::string> hint = get_dedicated_operator_syntax_hint(*function);
    const std::string message =
        hint ? *function + "() cannot be written as " + *function + "(...); use " + *hint + "."
             : *function + "() must use its dedicated operator syntax, not generic function-call "
                           "form.";
    raise_user_exception(&ctx, "FUNCTION-NOT-SUPPORTED-AS-GENERIC", message);
  }
  // RELATED(a, b) reaches here as a list of arguments; read by position it would join the first
  // argument VIA the second, the reverse of what the written form says, or fail on the third.
  if (function == "RELATED" || function == "RELATED_EXTEND")
    raise_user_exception(
        &ctx, "FUNCTION-NOT-SUPPORTED-AS-GENERIC",
        *function + "() cannot be written as " + *function + "(...); use " + *function +
            "(<add> VIA <base> [BIND TO <feature>])" +
            (function == "RELATED" ? " or RELATED(<aggregate> ON <predicate>)" : "") + ".");
  refuse_internal_record(ctx, function);
  // Tested before `require_value`, so `function` may still be absent here and is checked first.
  if (function && is_bind_construct(*function))
    raise_user_exception(&ctx, "BIND-CONSTRUCT-INVALID-GENERIC-CALL",
                         *function +
                             "() is only valid in FOR bindings with its dedicated syntax, not as "
                             "a generic " +
                             *function + "(...) function call.");
  // The nodes are kept next to their references: `arg_ctxs[i]` is where `args[i]` was written.
  // EXTRACT reads the text of its second argument through this, and the general case passes the
  // nodes on as parameter places.
  const std::vector<const NodeView*> arg_ctxs = expression_children(self, ctx);
  Value stylistic_details;
  // The alias is renamed only after all the refusals, which look at the written name.
  // ARRAY_FLATTEN(x) becomes FLATTEN with parameters {x} and keeps its written name as a stylistic
  // detail.
  if (function == "ARRAY_FLATTEN") {
    stylistic_details = original_name("ARRAY_FLATTEN");
    function = "FLATTEN";
  }
  Value args = refs(self, arg_ctxs);
  const std::string name = require_value(function, &ctx, "PARSER-MISSING-FUNCTION-NAME",
                                         "Generic function call is missing a function name.");
  // EXTRACT is laid out in the same four slots as bracket field access: base, position, field, new
  // field name. The plain argument order would put a field name in the position slot.
  if (name == "EXTRACT") {
    const std::size_t count = args.items().size();
    if (count < 2)
      raise_user_exception(&ctx, "EXTRACT-CALL-ARG-COUNT",
                           "EXTRACT() call form requires at least two arguments: EXTRACT(base, "
                           "field_or_position).");
    if (count > 2)
      raise_user_exception(&ctx, "EXTRACT-CALL-ARG-COUNT",
                           "EXTRACT() call form accepts EXTRACT(base, field_or_position); use "
                           "bracket syntax for multiple fields.");
    const Value base_arg = args.items()[0];
    const Value selector_arg = args.items()[1];
    // The choice of slot is made from the text of the selector, not its recorded value. Leading
    // minus signs are removed first, so that a negative position still counts as a number.
    std::string selector = value::str_strip(text_of(self, arg_ctxs[1]));
    const std::size_t digits_from = selector.find_first_not_of('-');
    selector = digits_from == std::string::npos ? std::string() : selector.substr(digits_from);
    // EXTRACT(x, -2) leaves "2", all digits, and gives {x, -2, null, null}. EXTRACT(x, name) gives
    // {x, null, name, null}. The selector stored is the original reference, with its sign, not the
    // stripped text.
    args = is_ascii_digits(selector) ? Value::list({base_arg, selector_arg, Value(), Value()})
                                     : Value::list({base_arg, Value(), selector_arg, Value()});
    // The argument nodes are left out here, because after the move into four slots their indexes
    // no longer match the parameters.
    record(self, ctx, name, args, StylisticFormEnum::FUNCTION, stylistic_details);
    return;
  }
  record(self, ctx, name, args, StylisticFormEnum::FUNCTION, stylistic_details, arg_ctxs);
}

// Handles base.F(args) written with an ordinary argument list. The base becomes the first
// argument, and the parameters are then arranged as the function's standalone form expects, so
// that both spellings produce the same kind of record.
void exitChainableFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  std::optional<std::string> function = self.get_text(ctx.get("function"));
  const std::string written_name = function.value_or("");
  if (function == "TRANSFORM" || function == "RECURSE")
    raise_user_exception(&ctx, "SYNTAX-ERROR-IN-CHAINABLE",
                         "Chained " + written_name + "() must use its dedicated syntax; use `." +
                             written_name + "(SELECT ...)`, not function-call argument lists.");
  const TreeNode* chain_ctx = ctx.get("chainableExpression");
  // The base is not part of this list: in x.F(a, b) it holds a and b. The argument counts tested
  // below therefore exclude the base.
  const NodeList extra_ctxs = ctx.hasattr("expression()") ? ctx.get_list("expression") : NodeList{};
  // Base first, then the arguments in order, so x.F(a, b) gives the nodes of x, a, b.
  std::vector<const NodeView*> param_ctxs{chain_ctx};
  param_ctxs.insert(param_ctxs.end(), extra_ctxs.begin(), extra_ctxs.end());

  // x.RELATED(y) is recorded as {x, y, []}: base, what is added, and an empty list of binding
  // features. The keyword rule `exitChainedRelatedFunction` fills the same three slots.
  if (function == "RELATED" || function == "RELATED_EXTEND") {
    if (extra_ctxs.size() != 1)
      raise_user_exception(&ctx, "RELATED-CHAIN-ARG-COUNT",
                           "Chained " + written_name +
                               "() requires exactly one expression argument when using `.` / "
                               "`->` / `|>` function-call syntax.");
    record(self, ctx, written_name,
           Value::list({ref(self, chain_ctx), ref(self, extra_ctxs.front()), Value::list()}),
           StylisticFormEnum::CHAINED_OPERATOR, Value(), param_ctxs,
           self._detect_chaining_operator(ctx));
    return;
  }
  // These take a list of values with a parallel list of names. An argument list cannot carry
  // names, so one null is added per value: x.CARRY(a, b) gives {x, [a, b], [null, null]}.
  if (function == "CARRY" || function == "EXTEND") {
    Value as_fields = Value::list();
    for (std::size_t i = 0; i < extra_ctxs.size(); ++i)
      as_fields.items().push_back(Value());
    Value params = Value::list({ref(self, chain_ctx), refs(self, extra_ctxs), as_fields});
    // EXTEND has two more list slots than CARRY. They are filled with empty lists, since this form
    // has no place for the clauses that would supply them.
    if (function == "EXTEND") {
      params.items().push_back(Value::list());
      params.items().push_back(Value::list());
    }
    record(self, ctx, written_name, params, StylisticFormEnum::CHAINED_FUNCTION, Value(),
           param_ctxs, self._detect_chaining_operator(ctx));
    return;
  }
  if (function && in(*function, {"VARIANT", "MACRO", "UDF", "PREPARED_STATEMENT"}))
    raise_user_exception(&ctx, "FUNCTION-NOT-SUPPORTED-AS-CHAINABLE",
                         *function + "() cannot be used as a chained `.` call; call it as a normal "
                                     "function instead.");
  refuse_internal_record(ctx, function);
  if (function && is_bind_construct(*function))
    raise_user_exception(&ctx, "BIND-CONSTRUCT-INVALID-CHAINED-CALL",
                         *function +
                             "() is only valid in FOR bindings with its dedicated syntax, not as "
                             "a chained `.` call.");

  Value args;
  const CallFormMap& call_forms = get_operators_that_look_like_functions();
  // POSITION is kept out of the mapping and falls to the plain layout below, so x.POSITION(y)
  // gives {x, y}. That is the order `exitPositionIn` uses: what is searched in, then what is
  // searched for.
  const std::string* mapped =
      function && *function != "POSITION" ? call_forms.find(*function) : nullptr;
  if (mapped) {
    function = *mapped;
    // These two keep their first argument apart from the rest. With x as the base, x.F(a, b) gives
    // {x, [a, b]}, as `exitConcatsFunction` does for the standalone call.
    if (*mapped == "CONCAT_WS_FN" || *mapped == "FORMAT_FN") {
      args = Value::list({ref(self, chain_ctx), refs(self, extra_ctxs)});
    } else {
      // The other mapped functions are variadic and take a single parameter that is itself a list:
      // x.F(a, b) gives {[x, a, b]}. Dropping the outer list would turn one parameter into three.
      Value all = Value::list({ref(self, chain_ctx)});
      for (const TreeNode* n : extra_ctxs)
        all.items().push_back(ref(self, n));
      args = Value::list({all});
    }
  } else {
    // An unmapped function takes its arguments by position: x.F(a, b) gives {x, a, b}.
    args = Value::list({ref(self, chain_ctx)});
    for (const TreeNode* n : extra_ctxs)
      args.items().push_back(ref(self, n));
  }
  const std::string name = require_value(function, &ctx, "PARSER-MISSING-FUNCTION-NAME",
                                         "Chained function call is missing a function name.");
  record(self, ctx, name, args, StylisticFormEnum::CHAINED_FUNCTION, Value(), param_ctxs,
         self._detect_chaining_operator(ctx));
}

// ---- aggregate calls ---------------------------------------------------------------------------

enum class AggregateLayout : std::uint8_t {
  // A layout stands for one parameter order together with its rules on argument counts. A value
  // added here needs a case in the switch of `exitAggregateFunction`; without it `params` stays
  // unset and the call is refused as not recognized.
  ARRAY_AGG,
  COUNT,
  SINGLE,
  // The three TWO_ layouts produce the same parameter order and differ in the code and wording of
  // the error when the count is wrong.
  TWO_REGR,
  TWO_PERCENTILE,
  TWO_QUANTILE,
  STRING_AGG,
  MIN_MAX,
  ORDERED,
};

// Built on the first call and shared afterwards. The keys are views of string literals, which live
// as long as the program, so storing views is sound. Lookup is exact, so the name must arrive in
// the upper-case spelling used here.
const std::unordered_map<std::string_view, AggregateLayout>& aggregate_layouts() {
  static const std::unordered_map<std::string_view, AggregateLayout> table = [] {
    std::unordered_map<std::string_view, AggregateLayout> t;
    t.emplace("ARRAY_AGG", AggregateLayout::ARRAY_AGG);
    t.emplace("COUNT", AggregateLayout::COUNT);
    for (std::string_view name : {"SUM", "AVG", "ANY_VALUE", "COUNT_IF", "APPROX_DISTINCT",
                                  "BOOL_AND", "BOOL_OR", "STDDEV_POP", "STDDEV_SAMP", "VAR_POP",
                                  "VAR_SAMP", "PRODUCT", "MEDIAN", "BIT_AND", "BIT_OR", "BIT_XOR"})
      t.emplace(name, AggregateLayout::SINGLE);
    for (std::string_view name :
         {"CORR", "COVAR_POP", "COVAR_SAMP", "REGR_SLOPE", "REGR_INTERCEPT", "REGR_R2"})
      t.emplace(name, AggregateLayout::TWO_REGR);
    t.emplace("APPROX_PERCENTILE", AggregateLayout::TWO_PERCENTILE);
    t.emplace("QUANTILE_CONT", AggregateLayout::TWO_QUANTILE);
    t.emplace("QUANTILE_DISC", AggregateLayout::TWO_QUANTILE);
    t.emplace("STRING_AGG", AggregateLayout::STRING_AGG);
    t.emplace("MIN", AggregateLayout::MIN_MAX);
    t.emplace("MAX", AggregateLayout::MIN_MAX);
    for (std::string_view name : {"MIN_BY", "MAX_BY", "ARG_MIN", "ARG_MAX"})
      t.emplace(name, AggregateLayout::ORDERED);
    return t;
  }();
  return table;
}

// Turns an absent ORDER BY into null, which the ARRAY_AGG and STRING_AGG layouts store in place of
// an empty list. `group_by` is not passed through this and stays an empty list when there is no
// GROUP BY.
Value none_if_empty(const Value& list) {
  return list.items().empty() ? Value() : list;
}

// A group key the walk filed as a literal: a constant groups nothing.
bool is_literal_key(const CustomQuelmListener& self, const NodeView* node) {
  // Looks up the token entry under the hash of the key's own parse node. `node` is dereferenced at
  // once, so it must not be null.
  const Value filed = self.global_state->get_value(AntlrSetValueEnum::REGISTER_TOKEN,
                                                   self.global_state->get_hash(node->parse_node()));
  if (filed.is_list())
    for (const Value& record : filed.items())
      if (record.is_dict()) {
        // Decides by the function of the record, not by the text of the key, so a literal is
        // recognised however it was written.
        const Value function = record.as_dict().get(Value("function"));
        if (function == Value("FEATURE_LITERAL") || function == Value("OTHER_LITERAL"))
          return true;
      }
  return false;
}

// Turns the written clauses of an aggregate into the fixed parameter order of its AGG_ function.
// All clauses are read first, then the combinations that are not allowed are refused, and only
// then is the layout chosen, so a misplaced DISTINCT, LIMIT or ORDER BY is reported before a wrong
// argument count.
void exitAggregateFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  // Checked before anything is recorded, and raised at the key itself and not at the whole call,
  // so the user sees which key is meant.
  for (const TreeNode* key : written_list(ctx, "groupby"))
    if (is_literal_key(self, key))
      raise_user_exception(key, "GROUP-BY-CONSTANT",
                           "GROUP BY " + std::string(key->getInputStream()) +
                               " groups by a constant, not by a position: every row falls in one "
                               "group. Group by a feature or an expression of one, or write the "
                               "aggregate without GROUP BY.");
  // With no written argument, as in COUNT(*), the list holds one null and not zero entries. The
  // argument count is then 1: `allow_at_most(1)` passes, and the layouts that need two arguments
  // refuse it.
  const Value expressions =
      ctx.hasattr("expr") ? refs(self, ctx.get_list("expr")) : Value::list({Value()});
  const std::string function = text_of(self, ctx.get("function"));
  const TreeNode* where_ctx = written(ctx, "where");
  const Value where = where_ctx ? ref(self, where_ctx) : Value();
  const Value group_by = refs(self, written_list(ctx, "groupby"));
  // A constant key orders nothing (the database would refuse it): the SQL leaves it out, the
  // record keeps it as written.
  const NodeList order_items = written_list(ctx, "orderby");
  // The next three lists run in parallel, one entry per ORDER BY item. ORDER BY a DESC, b gives
  // two entries in each; the direction and null order of b are filed as absent keywords so that
  // the lists stay equally long.
  Value order_by = Value::list();
  for (const TreeNode* item : order_items)
    order_by.items().push_back(ref(self, item->get("expression")));
  Value order_by_asc_desc = Value::list();
  for (const TreeNode* item : order_items)
    order_by_asc_desc.items().push_back(
        lit(self, written(*item, "ordering"), "KeywordLiteral", true));
  Value order_by_nulls = Value::list();
  for (const TreeNode* item : order_items)
    order_by_nulls.items().push_back(
        lit(self, written(*item, "nullOrdering"), "KeywordLiteral", true));
  const bool has_distinct = ctx.hasattr("DISTINCT()");
  // DISTINCT is filed as the literal true. Without it the parameter is null, not a filed false.
  const Value distinct_param =
      has_distinct ? lit(self, ParseNode(true), "BooleanLiteral") : Value();

  if (has_distinct && function != "COUNT" && function != "ARRAY_AGG")
    raise_user_exception(&ctx, "AGGREGATE-DISTINCT-NOT-SUPPORTED",
                         "DISTINCT inside an aggregate is only supported for COUNT() and "
                         "ARRAY_AGG(); " +
                             function + "() does not support DISTINCT.");
  // COUNT(DISTINCT *) passes the check above, since COUNT accepts DISTINCT, and needs this refusal
  // of its own.
  if (has_distinct && function == "COUNT" && ctx.hasattr("ASTERISK()"))
    raise_user_exception(&ctx, "AGGREGATE-COUNT-DISTINCT-ASTERISK",
                         _COUNT_DISTINCT_ASTERISK_MESSAGE);
  const bool has_order_by = !order_by.items().empty();
  // Tested ahead of the inner ORDER BY, so STRING_AGG with a LIMIT gets the advice to collect with
  // ARRAY_AGG and join, although its ORDER BY alone would be accepted.
  const TreeNode* offset_limit = written(ctx, "offsetLimit()");
  if (offset_limit && function != "ARRAY_AGG")
    raise_user_exception(&ctx, "AGGREGATE-INNER-LIMIT-OFFSET-ARRAY-AGG-ONLY",
                         "LIMIT and OFFSET inside aggregate parentheses are only supported for "
                         "ARRAY_AGG(); " +
                             function +
                             "() does not support that syntax here. For a bounded ordered "
                             "string, collect with ARRAY_AGG(expr ORDER BY ... LIMIT n), then "
                             "call .JOIN(delimiter) on the resulting array.");
  if (has_order_by && function != "ARRAY_AGG" && function != "STRING_AGG")
    raise_user_exception(&ctx, "AGGREGATE-INNER-ORDERING-ARRAY-AGG-ONLY",
                         "Inner ORDER BY inside aggregate parentheses is only supported for "
                         "ARRAY_AGG() and STRING_AGG(); " +
                             function + "() does not support that syntax.");

  const auto& exprs = expressions.items();
  // Reading past the last argument gives null. The layouts use this to fill an optional trailing
  // slot without testing the count again.
  auto arg = [&](std::size_t i) { return i < exprs.size() ? exprs[i] : Value(); };
  // With `exactly` false, more than two arguments pass here; the ORDERED layout then sets its own
  // upper limit.
  auto require_two = [&](bool exactly, std::string_view code, std::string_view what) {
    if (exprs.size() < 2 || (exactly && exprs.size() > 2))
      raise_user_exception(&ctx, code, function + std::string(what));
  };
  // An argument the layout has no place for is refused, never dropped.
  auto allow_at_most = [&](std::size_t most) {
    // `most` indexes this array, so a caller may pass 0 to 3. A larger limit needs a new word here
    // first.
    static const char* const counts[] = {"no", "one", "two", "three"};
    if (exprs.size() > most)
      raise_user_exception(&ctx, "AGGREGATE-TOO-MANY-ARGS",
                           function + "() takes at most " + counts[most] + " argument" +
                               (most == 1 ? "" : "s") + " in this aggregate form; got " +
                               std::to_string(exprs.size()) + ".");
  };
  // Stays unset when the name is not in the table. The `require_value` after the switch turns that
  // into the error for an unknown aggregate.
  std::optional<Value> params;
  const auto layout = aggregate_layouts().find(function);
  if (layout != aggregate_layouts().end()) {
    switch (layout->second) {
    case AggregateLayout::ARRAY_AGG: {
      // LIMIT and OFFSET sit in a node of their own inside the call. Either can be missing, and
      // the matching parameter is then null.
      const TreeNode* ol = written(ctx, "offsetLimit()");
      const TreeNode* limit = ol ? written(*ol, "limit") : nullptr;
      const TreeNode* offset = ol ? written(*ol, "offset") : nullptr;
      allow_at_most(1);
      // Nine slots: value, distinct, group keys, condition, the three ordering lists, limit and
      // offset. The three ordering lists are null together when there is no ORDER BY, because they
      // are built from the same items.
      params = Value::list({arg(0), distinct_param, group_by, where, none_if_empty(order_by),
                            none_if_empty(order_by_asc_desc), none_if_empty(order_by_nulls),
                            limit ? lit(self, limit, "IntegerLiteral") : Value(),
                            offset ? lit(self, offset, "IntegerLiteral") : Value()});
      break;
    }
    case AggregateLayout::COUNT:
      allow_at_most(1);
      params = Value::list({arg(0), distinct_param, group_by, where});
      break;
    case AggregateLayout::SINGLE:
      // APPROX_DISTINCT's precision follows the clauses, as in its function form.
      if (function == "APPROX_DISTINCT") {
        // APPROX_DISTINCT(x) gives three parameters and APPROX_DISTINCT(x, p) gives {x, group_by,
        // where, p}. The fourth slot is left off altogether when no precision is written, where
        // MIN and MAX would store a null.
        allow_at_most(2);
        params = exprs.size() > 1 ? Value::list({arg(0), group_by, where, arg(1)})
                                  : Value::list({arg(0), group_by, where});
      } else {
        allow_at_most(1);
        params = Value::list({arg(0), group_by, where});
      }
      break;
    case AggregateLayout::TWO_REGR:
      require_two(true, "AGGREGATE-REGR-REQUIRES-TWO-ARGS",
                  "() requires exactly two arguments (y, x) in this aggregate form.");
      params = Value::list({arg(0), arg(1), group_by, where});
      break;
    case AggregateLayout::TWO_PERCENTILE:
      require_two(true, "AGGREGATE-PERCENTILE-REQUIRES-TWO-ARGS",
                  "() requires exactly two arguments (expr, percentile) in this aggregate form.");
      params = Value::list({arg(0), arg(1), group_by, where});
      break;
    case AggregateLayout::TWO_QUANTILE:
      require_two(true, "AGGREGATE-QUANTILE-REQUIRES-TWO-ARGS",
                  "() requires exactly two arguments (expr, quantile) in this aggregate form.");
      params = Value::list({arg(0), arg(1), group_by, where});
      break;
    case AggregateLayout::STRING_AGG:
      require_two(true, "AGGREGATE-STRING-AGG-REQUIRES-TWO-ARGS",
                  "() requires exactly two arguments (expr, delimiter) in this aggregate form.");
      // The first four slots match the two-argument layouts above; the ordering lists follow them.
      params = Value::list({arg(0), arg(1), group_by, where, none_if_empty(order_by),
                            none_if_empty(order_by_asc_desc), none_if_empty(order_by_nulls)});
      break;
    case AggregateLayout::MIN_MAX:
      allow_at_most(2);
      // The second argument goes after the clauses: MIN(x, 3) gives {x, group_by, where, 3}, and
      // MIN(x) the same with a null at the end.
      params = Value::list({arg(0), group_by, where, arg(1)});
      break;
    case AggregateLayout::ORDERED:
      require_two(false, "AGGREGATE-ORDERED-REQUIRES-TWO-ARGS",
                  "() requires at least two arguments (value and ordering expression) in this "
                  "aggregate form.");
      // Together with the check above this accepts two or three arguments. MAX_BY(a, b) gives {a,
      // group_by, where, b, null}; a third argument replaces the null.
      allow_at_most(3);
      params = Value::list({arg(0), group_by, where, arg(1), arg(2)});
      break;
    }
  }
  const Value& checked = require_value(params, &ctx, "AGGREGATE-FUNCTION-NOT-RECOGNIZED",
                                       "Aggregate operator '" + function +
                                           "' is not recognized. Use a supported aggregate name "
                                           "or the AGG_* function form.");
  // Where each grouping key stands is kept, so that a refusal of the grouping is told at its text.
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = StylisticFormEnum::OPERATOR;
  // The positions follow the order of the group keys in the parameters, so entry i belongs to key
  // i. Nothing is attached when there is no GROUP BY.
  if (const NodeList keys = written_list(ctx, "groupby"); !keys.empty()) {
    Value::List positions;
    for (const TreeNode* key : keys)
      positions.push_back(get_position_info(key));
    options.additional_params =
        Value::dict({{Value("item_positions"),
                      Value::dict({{Value("group_by"), Value::list(std::move(positions))}})}});
  }
  // The record carries the prefixed name, so SUM(x) is filed as AGG_SUM. The unprefixed keyword
  // was needed until here for the table and the messages.
  self._register_feature(ctx, "AGG_" + function, checked, options);
}

// ---- window calls ------------------------------------------------------------------------------

// Aggregate keywords the grammar takes before OVER that have no window form on any back end: the
// call is refused at its text in the aggregate's own words rather than by the lookup of an
// internal name that does not exist.
constexpr std::string_view kAggregatesWithoutWindowForm[] = {"APPROX_PERCENTILE"};

// Builds the fourteen parameters of a window function in one fixed order, whatever the function
// is. Clauses that were not written leave null in their slot, so an index into the list means the
// same for every window call.
void exitWindowFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const std::string raw = text_of(self, ctx.get("function"));
  if (const std::string keyword = value::str_upper(raw);
      std::find(std::begin(kAggregatesWithoutWindowForm), std::end(kAggregatesWithoutWindowForm),
                keyword) != std::end(kAggregatesWithoutWindowForm)) {
    std::string code = keyword;
    // APPROX_PERCENTILE becomes the code APPROX-PERCENTILE-NOT-SUPPORTED-DIALECT: underscores
    // separate words in function names, hyphens in error codes.
    std::replace(code.begin(), code.end(), '_', '-');
    raise_user_exception(&ctx, code + "-NOT-SUPPORTED-DIALECT",
                         keyword + "() over a window is not available for any SQL dialect; it is "
                                   "an aggregate of GROUP BY only.");
  }
  // DENSE_RANK is the one name whose words are turned round; the others just get the prefix, so
  // RANK becomes WF_RANK. `raw` is kept for the checks and messages, which speak in the user's
  // words.
  const std::string name = raw == "DENSE_RANK" ? std::string("WF_RANK_DENSE") : "WF_" + raw;
  // A call without arguments, such as ROW_NUMBER(), stores null here. The aggregate rule stores a
  // list holding a null instead, so the two must not be read the same way.
  const Value expressions =
      ctx.hasattr("expression()") ? refs(self, ctx.get_list("expression")) : Value();
  const bool has_distinct = ctx.hasattr("DISTINCT()");
  const Value distinct_param =
      has_distinct ? lit(self, ParseNode(true), "BooleanLiteral") : Value();
  Value nulls_handling;
  if (ctx.hasattr("nullsHandling")) {
    // The keyword is put in upper case before it is filed, so "ignore nulls" and "IGNORE NULLS"
    // give the same literal.
    const std::string keyword = value::str_upper(text_of(self, ctx.get("nullsHandling")));
    // Compared with the prefixed names, so this test has to come after `name` is built.
    if (!in(name, {"WF_LAG", "WF_LEAD", "WF_FIRST_VALUE", "WF_LAST_VALUE"}))
      raise_user_exception(&ctx, "WINDOW-IGNORE-NULLS-NOT-SUPPORTED",
                           "IGNORE NULLS / RESPECT NULLS is only supported on LAG, LEAD, "
                           "FIRST_VALUE, and LAST_VALUE; " +
                               raw + "() does not support it.");
    nulls_handling = lit(self, ParseNode(keyword), "KeywordLiteral");
  }
  if (has_distinct && raw != "COUNT" && raw != "ARRAY_AGG")
    raise_user_exception(&ctx, "WINDOW-DISTINCT-NOT-SUPPORTED",
                         "DISTINCT inside a window aggregate is only supported for COUNT() and "
                         "ARRAY_AGG(); " +
                             raw + "() does not support DISTINCT.");
  if (has_distinct && raw == "COUNT" && ctx.hasattr("ASTERISK()"))
    raise_user_exception(&ctx, "WINDOW-COUNT-DISTINCT-ASTERISK", _COUNT_DISTINCT_ASTERISK_MESSAGE);
  Value where;
  Value predicate_kind;
  const TreeNode* where_ctx = written(ctx, "where");
  if (where_ctx) {
    where = ref(self, where_ctx);
    // A condition written without WITHIN is treated as FILTER, and the aggregate check below then
    // applies to it.
    const bool has_within = ctx.hasattr("WITHIN()");
    if (ctx.hasattr("FILTER()") && has_within)
      raise_user_exception(&ctx, "WINDOW-FILTER-WITHIN-BOTH",
                           "FILTER and WITHIN cannot both be applied to the same window function.");
    const std::string kind = has_within ? "WITHIN" : "FILTER";
    predicate_kind = lit(self, ParseNode(kind), "KeywordLiteral");
    // ROW_NUMBER with a FILTER is refused here, while the same condition under WITHIN passes. The
    // set is searched with the unprefixed name.
    if (kind == "FILTER" && !_WINDOW_AGGREGATE_SQL_NAMES().contains(raw))
      raise_user_exception(&ctx, "WINDOW-FILTER-NON-AGGREGATE",
                           "FILTER applies to aggregate functions only; use WITHIN for "
                           "ranking/navigation.");
  }
  // Everything below reads through `over`, so a missing clause must stop the rule at this point.
  const TreeNode* over = require_tree_node(ctx.get("over"), &ctx, "PARSER-MISSING-OVER-CLAUSE",
                                           "Window function call is missing an OVER clause.");
  const Value partition_by =
      over->hasattr("partition") ? refs(self, over->get_list("partition")) : Value();
  // The three ordering parameters stay null without an ORDER BY and become lists of equal length
  // together with one. A missing direction still adds an entry, so index i means the same sort
  // item in all three.
  Value order_by;
  Value order_by_asc_desc;
  Value order_by_nulls;
  const NodeList sort_items = written_list(*over, "sortItem()");
  if (!sort_items.empty()) {
    order_by = Value::list();
    // Stores the id from `get_hash`, where the ORDER BY of an aggregate stores the value from
    // `ref`.
    for (const TreeNode* item : sort_items)
      order_by.items().push_back(self.get_hash(item->get("expression")));
    order_by_asc_desc = Value::list();
    for (const TreeNode* item : sort_items)
      order_by_asc_desc.items().push_back(
          lit(self, written(*item, "ordering"), "KeywordLiteral", true));
    order_by_nulls = Value::list();
    for (const TreeNode* item : sort_items)
      order_by_nulls.items().push_back(
          lit(self, written(*item, "nullOrdering"), "KeywordLiteral", true));
  }
  Value frame_type, frame_begin, frame_begin_expr, frame_end, frame_end_expr;
  // The places of the WHERE condition and of the offsets, for an error about one of them; the
  // other parameters have none of their own and stand at the call.
  std::vector<const NodeView*> param_contexts;
  // Gives the node of the number or expression in a bound such as 3 PRECEDING. UNBOUNDED and
  // CURRENT ROW have none and yield null, which `place` ignores.
  const auto offset_of = [](const TreeNode* bound) -> const NodeView* {
    return bound && bound->hasattr("expression()") ? bound->get("expression") : nullptr;
  };
  // The vector stays empty until there is a place to store, then grows to 14, the number of
  // parameters registered at the end. Adding or moving a parameter there means changing this size
  // and the indexes 2, 10 and 12 given below.
  const auto place = [&](std::size_t param, const NodeView* at) {
    if (!at)
      return;
    param_contexts.resize(14, nullptr);
    param_contexts[param] = at;
  };
  // Index 2 is the slot of `where` in the registered list. A null `where_ctx` is ignored, so this
  // line needs no condition.
  place(2, where_ctx);
  if (const TreeNode* frame = written(*over, "windowFrame()")) {
    const auto type_text = self.get_text(frame->get("frameType"));
    frame_type = lit(self, type_text ? ParseNode(*type_text) : ParseNode(), "CustomStringLiteral");
    // A frame may have only a beginning. The two values for its end then remain null.
    const TreeNode* begin = written(*frame, "begin");
    const TreeNode* end = written(*frame, "end");
    if (begin)
      std::tie(frame_begin, frame_begin_expr) = self._extract_frame_bound(begin);
    if (end)
      std::tie(frame_end, frame_end_expr) = self._extract_frame_bound(end);
    // Slots 10 and 12 are the offset expressions; the kinds of bound, in slots 9 and 11, have no
    // place of their own.
    place(10, offset_of(begin));
    place(12, offset_of(end));
  }
  // Where each argument stands is kept too, so that a refused offset or default is told there.
  // It is kept apart from the parameter "expressions", whose errors (a count, a constant) stand
  // at the call as before.
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = StylisticFormEnum::OPERATOR;
  // The vector is moved out here, so any further call of `place` has to come before this line.
  options.param_contexts = std::move(param_contexts);
  if (ctx.hasattr("expression()")) {
    Value::List positions;
    for (const TreeNode* argument : ctx.get_list("expression"))
      positions.push_back(get_position_info(argument));
    options.additional_params =
        Value::dict({{Value("item_positions"),
                      Value::dict({{Value("arguments"), Value::list(std::move(positions))}})}});
  }
  self._register_feature(
      ctx, name,
      Value::list({expressions, distinct_param, where, predicate_kind, partition_by, order_by,
                   order_by_asc_desc, order_by_nulls, frame_type, frame_begin, frame_begin_expr,
                   frame_end, frame_end_expr, nulls_handling}),
      options);
}

// ---- CASE and the variadic value functions -----------------------------------------------------

std::pair<Value, Value> when_then_lists(const CustomQuelmListener& self, const TreeNode& ctx) {
  // Returns two lists of equal length in which entry i of both comes from clause i. CASE WHEN a
  // THEN 1 WHEN b THEN 2 gives [a, b] and [1, 2].
  const NodeList clauses = ctx.get_list("whenThenClause");
  Value whens = Value::list();
  for (const TreeNode* clause : clauses)
    whens.items().push_back(ref(self, clause->get("when")));
  Value thens = Value::list();
  for (const TreeNode* clause : clauses)
    thens.items().push_back(ref(self, clause->get("then")));
  return {whens, thens};
}

// A CASE without ELSE gives null here, not the marker that `ref` would return for a missing node.
Value else_ref(const CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* otherwise = written(ctx, "elseExpression");
  return otherwise ? ref(self, otherwise) : Value();
}

void exitCaseWhen(CustomQuelmListener& self, const TreeNode& ctx) {
  auto [whens, thens] = when_then_lists(self, ctx);
  // Where each condition stands is kept, so that a refused condition is told at its text.
  Value::List positions;
  // One position per clause, in the order of the conditions list, so a condition and its place
  // share an index.
  for (const TreeNode* clause : ctx.get_list("whenThenClause"))
    positions.push_back(get_position_info(clause->get("when")));
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = StylisticFormEnum::KEYWORD;
  options.additional_params =
      Value::dict({{Value("item_positions"),
                    Value::dict({{Value("when"), Value::list(std::move(positions))}})}});
  self._register_feature(ctx, "CASE_WHEN", Value::list({whens, thens, else_ref(self, ctx)}),
                         options);
}

// CASE base WHEN v THEN r has the base as an extra first parameter: {base, [v], [r], else}. The
// other three follow as in the form without a base.
void exitCaseWhenValue(CustomQuelmListener& self, const TreeNode& ctx) {
  const Value base = ref(self, ctx.get("base"));
  auto [whens, thens] = when_then_lists(self, ctx);
  record(self, ctx, "CASE_WHEN_VALUE", Value::list({base, whens, thens, else_ref(self, ctx)}),
         StylisticFormEnum::KEYWORD);
}

// All arguments form one list parameter: COALESCE(a, b, c) is recorded as COALESCE_FN with {[a, b,
// c]}. The single outer slot keeps the parameter count fixed whatever the number of arguments.
void record_variadic(CustomQuelmListener& self, const TreeNode& ctx, const std::string& function,
                     Value stylistic_details = Value()) {
  record(self, ctx, function, Value::list({refs(self, ctx.get_list("expr"))}),
         StylisticFormEnum::OPERATOR, std::move(stylistic_details));
}

void exitCoalesceFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  record_variadic(self, ctx, "COALESCE_FN");
}

void exitMergeFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  record_variadic(self, ctx, "MERGE_FN");
}

void exitLeastGreatestFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  // The written keyword picks the function: LEAST gives LEAST_FN and GREATEST gives GREATEST_FN.
  record_variadic(self, ctx, text_of(self, ctx.get("function")) + "_FN");
}

void exitMultiBooleanFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  // The same two keywords mean different things by argument count. ARRAY_BOOL_AND(x) is filed
  // under its own name with {x}, while ARRAY_BOOL_AND(a, b) becomes ALL_FN with {[a, b]} and keeps
  // the written name as a detail.
  const std::string keyword = text_of(self, ctx.get("function"));
  // ARRAY_BOOL_AND and ARRAY_BOOL_OR name the functions over one boolean array: with a single
  // argument they are that call, written as any other function's alias is.
  if (const NodeList args = ctx.get_list("expr");
      args.size() == 1 && (keyword == "ARRAY_BOOL_AND" || keyword == "ARRAY_BOOL_OR")) {
    const std::vector<const NodeView*> arg_ctxs(args.begin(), args.end());
    record(self, ctx, keyword, refs(self, args), StylisticFormEnum::FUNCTION, Value(), arg_ctxs);
    return;
  }
  if (keyword == "ARRAY_BOOL_AND")
    record_variadic(self, ctx, "ALL_FN", original_name(keyword));
  else if (keyword == "ARRAY_BOOL_OR")
    record_variadic(self, ctx, "ANY_FN", original_name(keyword));
  else
    record_variadic(self, ctx, keyword + "_FN");
}

// ---- date parts ------------------------------------------------------------------------------

struct DateUnit {
  // The form that is filed in the DATE_PART record and listed in the error message, so synonyms
  // lead to one and the same literal.
  std::string_view canonical;
  std::vector<std::string_view> aliases; // an initializer_list here would outlive its array
};

// In the order the rejection lists them.
const std::vector<DateUnit>& normalization_date_units() {
  // The lookup table is built from the aliases alone, so a canonical name must be repeated among
  // its own aliases to be accepted, as YEAR and DOW are.
  static const std::vector<DateUnit> units = {
      {"YEAR", {"YEAR", "YEARS"}},
      {"MONTH", {"MONTH", "MONTHS"}},
      {"DAY", {"DAY", "DAYS"}},
      {"HOUR", {"HOUR", "HOURS"}},
      {"MINUTE", {"MINUTE", "MINUTES"}},
      {"SECOND", {"SECOND", "SECONDS"}},
      {"MILLISECOND", {"MILLISECOND", "MILLISECONDS"}},
      {"MICROSECOND", {"MICROSECOND", "MICROSECONDS"}},
      {"NANOSECOND", {"NANOSECOND", "NANOSECONDS"}},
      {"QUARTER", {"QUARTER", "QUARTERS"}},
      {"WEEK", {"WEEK", "WEEKS"}},
      {"DOW", {"DAYOFWEEK", "DAY_OF_WEEK", "DOW"}},
      {"DOY", {"DAYOFYEAR", "DAY_OF_YEAR", "DOY"}},
      {"YOW", {"YEAROFWEEK", "YEAR_OF_WEEK", "YOW"}},
  };
  return units;
}

const std::unordered_map<std::string_view, std::string_view>& lookup_date_units() {
  // Inverts the list above once, so that DAYS, for example, leads to DAY. Both sides are views of
  // string literals and stay valid for the life of the program. An alias given to two units would
  // keep the first one.
  static const std::unordered_map<std::string_view, std::string_view> table = [] {
    std::unordered_map<std::string_view, std::string_view> t;
    for (const DateUnit& unit : normalization_date_units())
      for (std::string_view alias : unit.aliases)
        t.emplace(alias, unit.canonical);
    return t;
  }();
  return table;
}

void exitExtractDateFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  if (!ctx.hasattr("unit"))
    raise_user_exception(&ctx, "DATE-UNIT-IS-MISSING",
                         "INTERVAL or date extraction requires a unit keyword (for example DAY, "
                         "HOUR, MINUTE); none was found.");
  const TreeNode* unit = ctx.get("unit");
  // Units are matched in upper case: "days" becomes DAYS and is then found as DAY. The text as
  // written is kept separately in the stylistic details.
  const std::string upper = value::str_upper(text_of(self, unit));
  const auto found = lookup_date_units().find(upper);
  if (found == lookup_date_units().end()) {
    // The list of units is put together only on failure, from the canonical names. The raise below
    // has to end the rule, since `found` is dereferenced after it.
    std::string units;
    for (const DateUnit& u : normalization_date_units())
      units += (units.empty() ? "" : ", ") + std::string(u.canonical);
    raise_user_exception(&ctx, "DATE-UNIT-NOT-RECOGNIZED",
                         "Date or interval unit " + value::py_str_repr(upper) +
                             " is not recognized; use a supported unit keyword among: " + units +
                             ".");
  }
  const Value base = ref(self, ctx.get("base"));
  const Value unit_id = lit(self, ParseNode(std::string(found->second)), "CustomStringLiteral");
  // The unit keyword is the place of an error about the unit, as a unit written as a text is.
  record(self, ctx, "DATE_PART", Value::list({base, unit_id}), StylisticFormEnum::OPERATOR,
         Value::dict(
             {{Value("extract_date_unit_text"), Value(value::str_strip(text_of(self, unit)))}}),
         {ctx.get("base"), unit});
}

// ---- access operators and INDEX ----------------------------------------------------------------

void exitAccessOperatorIndexes(CustomQuelmListener& self, const TreeNode& ctx) {
  // Reads one or more indexes in brackets. The indexes go through `index_lit`, so an integer the
  // walk has already filed keeps its record.
  const TreeNode* spec =
      require_tree_node(ctx.get("extractSpec"), &ctx, "PARSER-MISSING-EXTRACT-INDEXES",
                        "Index access requires an extract clause; the parser did not "
                        "attach one.");
  Value indexes = Value::list();
  for (const TreeNode* element : spec->get_list("elements"))
    indexes.items().push_back(index_lit(self, element));
  const Value base = ref(self, ctx.get("chainableExpression"));
  // The count selects the function: one index gives ELEMENT_AT_POS with {base, 1}, while two give
  // ELEMENTS_AT_POS with {base, [1, 2]}. The single index is not wrapped in a list.
  if (indexes.items().size() == 1)
    record(self, ctx, "ELEMENT_AT_POS", Value::list({base, indexes.items().front()}),
           StylisticFormEnum::OPERATOR);
  else
    record(self, ctx, "ELEMENTS_AT_POS", Value::list({base, indexes}), StylisticFormEnum::OPERATOR);
}

void exitAccessOperatorRange(CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* spec =
      require_tree_node(ctx.get("extractSpec"), &ctx, "PARSER-MISSING-EXTRACT-RANGE",
                        "Range access requires an extract clause; the parser did not "
                        "attach one.");
  // A bound that was not written gives null and is not passed to `index_lit`, which would file a
  // literal for it. A range with just a beginning of 2 ends as {base, 2, null, null}.
  auto bound = [&](std::string_view member) {
    const TreeNode* n = written(*spec, member);
    return n ? index_lit(self, n) : Value();
  };
  const Value start = bound("begin");
  const Value end = bound("end");
  const Value step = bound("step");
  record(self, ctx, "SLICE_END",
         Value::list({ref(self, ctx.get("chainableExpression")), start, end, step}),
         StylisticFormEnum::OPERATOR);
}

void exitAccessOperatorFields(CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* spec =
      require_tree_node(ctx.get("extractSpec"), &ctx, "PARSER-MISSING-EXTRACT-FIELDS",
                        "Field access requires an extract clause; the parser did not "
                        "attach one.");
  // Field access fills the same four EXTRACT slots as the call form: base, positions, fields, new
  // names. The fields are filed as names, not looked up as features.
  const NodeList elements = spec->get_list("elements");
  Value fields = Value::list();
  for (const TreeNode* element : elements)
    fields.items().push_back(lit(self, element->get("fieldname"), "FieldLiteral"));
  // Parallel to `fields`, with null for a field that is not renamed.
  Value as_fields = Value::list();
  for (const TreeNode* element : elements) {
    const TreeNode* as_name = written(*element, "as_fieldname");
    as_fields.items().push_back(as_name ? lit(self, as_name, "FieldLiteral") : Value());
  }
  const Value base = ref(self, ctx.get("chainableExpression"));
  Value positions;
  Value fields_slot;
  // Several fields are stored as lists and a single one as a bare value. Fields a and b give
  // {base, [null, null], [a, b], [null, null]}; field a alone gives {base, null, a, null}.
  if (fields.items().size() > 1) {
    positions = Value::list();
    for (std::size_t i = 0; i < fields.items().size(); ++i)
      positions.items().push_back(Value());
    fields_slot = fields;
  } else {
    fields_slot = fields.items().empty() ? Value() : fields.items().front();
  }
  // Follows the same rule as the field slot, so both are lists or both are single values. The two
  // lists have equal length, which keeps the two choices in step.
  const Value as_slot = as_fields.items().size() > 1 ? as_fields
                        : as_fields.items().empty()  ? Value()
                                                     : as_fields.items().front();
  record(self, ctx, "EXTRACT", Value::list({base, positions, fields_slot, as_slot}),
         StylisticFormEnum::OPERATOR);
}

void exitIndexFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const std::string name =
      require_value(self.get_text(ctx.get("function")), &ctx, "PARSER-MISSING-INDEX-FUNCTION",
                    "INDEX function call is missing a function name.");
  const Value base = ref(self, ctx.get("base"));
  // The column is filed as a field name, whereas the base is a reference to a recorded expression.
  const Value col = lit(self, ctx.get("col"), "FieldLiteral");
  record(self, ctx, name, Value::list({base, col}), StylisticFormEnum::OPERATOR);
}

// ---- concatenation -----------------------------------------------------------------------------

void exitConcatenation(CustomQuelmListener& self, const TreeNode& ctx) {
  const Value left = ref(self, ctx.get("left"));
  const Value right = ref(self, ctx.get("right"));
  // Both operands go into one list, so that the infix form has the same parameters as a variadic
  // call: {[left, right]}. The style detail is what tells the two apart afterwards.
  record(self, ctx, "CONCAT_FN", Value::list({Value::list({left, right})}),
         StylisticFormEnum::OPERATOR, Value::dict({{Value("concat_style"), Value("INFIX")}}));
}

void exitConcatsFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const Value args = refs(self, expression_children(self, ctx));
  const std::string raw = text_of(self, ctx.get("function"));
  // These functions treat their first argument, the format or the separator, differently from the
  // rest. FORMAT(f, a, b) gives FORMAT_FN with {f, [a, b]}; the others fall through and put all
  // arguments in one list.
  if (raw == "FORMAT" || raw == "PRINTF" || raw == "CONCAT_WS") {
    auto [first, rest] = split_first(args);
    record(self, ctx, raw == "CONCAT_WS" ? "CONCAT_WS_FN" : "FORMAT_FN", Value::list({first, rest}),
           StylisticFormEnum::OPERATOR, raw == "CONCAT_WS" ? Value() : original_name(raw));
    return;
  }
  record(self, ctx, raw + "_FN", Value::list({args}), StylisticFormEnum::OPERATOR);
}

void exitArrayConcatFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const Value arrays = refs(self, expression_children(self, ctx));
  // Null means that no deduplication was written. When it was, the parameter is a list of field
  // names, even for a single field.
  Value deduplicated_on;
  if (ctx.hasattr("dedups")) {
    deduplicated_on = Value::list();
    for (const TreeNode* field : ctx.get_list("dedups"))
      deduplicated_on.items().push_back(lit(self, field, "FieldLiteral"));
  }
  record(self, ctx, "ARRAY_CONCAT_FN", Value::list({arrays, deduplicated_on}),
         StylisticFormEnum::OPERATOR);
}

// ---- ZIP and POSITION IN -----------------------------------------------------------------------

void exitZipFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const NodeList fields = ctx.get_list("array");
  Value arrays = Value::list();
  for (const TreeNode* field : fields)
    arrays.items().push_back(ref(self, field->get("expr")));
  // Runs in parallel with `arrays`. An array without a name still files an entry, with absence
  // allowed, so name i belongs to array i.
  Value names = Value::list();
  for (const TreeNode* field : fields)
    names.items().push_back(lit(self, written(*field, "as_fieldname"), "FieldLiteral", true));
  record(self, ctx, "ZIP_FN", Value::list({arrays, names}), StylisticFormEnum::OPERATOR);
}

void exitPositionIn(CustomQuelmListener& self, const TreeNode& ctx) {
  // The written order is reversed in the record: in `needle IN haystack` the haystack is the first
  // parameter.
  const Value searched_in = ref(self, ctx.get("expr"));
  const Value searched_for = ref(self, ctx.get("search"));
  record(self, ctx, "POSITION", Value::list({searched_in, searched_for}),
         StylisticFormEnum::OPERATOR);
}

// ---- RELATED, EXTEND and CARRY -----------------------------------------------------------------

std::string related_name(const CustomQuelmListener& self, const TreeNode& ctx) {
  // Falls back to RELATED when the node gives no function text, so the name compared and recorded
  // by the callers is not empty.
  const std::string text = text_of(self, ctx.get("function"));
  return text.empty() ? std::string("RELATED") : text;
}

Value first_add(const CustomQuelmListener& self, const TreeNode& ctx) {
  // Takes just the first entry, since the add slot of RELATED holds one value. Without any entry
  // the slot is null.
  const NodeList add = written_list(ctx, "add");
  return add.empty() ? Value() : ref(self, add.front());
}

void exitRelatedFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const std::string function = related_name(self, ctx);
  // Run before the clauses are read, so a call in a forbidden place is reported as such and not
  // for a detail of its syntax.
  self._reject_related_inside_transform_cua(ctx, function);
  const TreeNode* on = written(ctx, "on");
  if (function == "RELATED_EXTEND" && on)
    raise_user_exception(&ctx, "RELATED-EXTEND-ON-UNSUPPORTED",
                         "RELATED_EXTEND() does not support ON; use RELATED(<aggregate> ON "
                         "<predicate>) for a non-equi match predicate.");
  const TreeNode* base = written(ctx, "base");
  const Value binding_features = self._related_binding_features_param(ctx);
  // A written base is passed as the VIA flag: ON is an alternative to both the base and the
  // binding features, not an addition to them.
  self._reject_on_with_equi_join_clauses(ctx, "RELATED-ON-WITH-VIA", function + "()", on != nullptr,
                                         base != nullptr, !binding_features.items().empty());
  // The base comes first although it is written second: RELATED(a VIA b) gives {b, a, []} followed
  // by the ON slot.
  Value params =
      Value::list({base ? ref(self, base) : Value(), first_add(self, ctx), binding_features});
  // RELATED has a fourth slot for the ON condition, null when none was written. RELATED_EXTEND has
  // just three, and its ON was refused above.
  if (function == "RELATED")
    params.items().push_back(on ? ref(self, on) : Value());
  record(self, ctx, function, params, StylisticFormEnum::SPECIAL);
}

// The chain node a chained keyword call stands in, and the base left of its operator.
std::pair<const TreeNode*, const TreeNode*> chain_of(const TreeNode& ctx, const std::string& what) {
  // The keyword call is only the right-hand side of the chain. Its base belongs to the parent
  // node, so both are needed by the rules that use this, and a missing one is an error coded with
  // the function's name.
  const TreeNode* parent =
      require_tree_node(ctx.parentCtx(), &ctx, what + "-CHAIN-NO-PARENT",
                        "Chained " + what +
                            "() requires a surrounding chain context; the parent expression is "
                            "missing.");
  const TreeNode* base =
      require_tree_node(parent->get("chainableExpression"), &ctx, what + "-CHAIN-NO-BASE",
                        "Chained " + what +
                            "() requires a base expression on the left of the chain operator; "
                            "none was found.");
  return {parent, base};
}

void exitChainedRelatedFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const std::string function = related_name(self, ctx);
  self._reject_related_inside_transform_cua(ctx, function);
  if (written(ctx, "on"))
    raise_user_exception(&ctx, "RELATED-ON-CHAINED-UNSUPPORTED",
                         "The chained form base." + function +
                             "(...) does not support ON; use the standalone form " + function +
                             "(<aggregate> ON <predicate>) for a non-equi match predicate.");
  // The parameters come from two nodes: the base from the parent, the rest from the call itself.
  const auto [parent, base] = chain_of(ctx, "RELATED");
  const Value params = Value::list(
      {ref(self, base), first_add(self, ctx), self._related_binding_features_param(ctx)});
  // The record is filed on the parent, because the feature is the whole text `base.RELATED(...)`.
  // The chaining operator is looked up there as well, since it stands between the base and the
  // call.
  record(self, *parent, function, params, StylisticFormEnum::CHAINED_OPERATOR, Value(), {},
         self._detect_chaining_operator(*parent));
}

struct ExtendBlocks {
  // The clauses of an EXTEND, read once and used three times: to refuse wrong combinations, to
  // build the parameters and to keep the positions.
  bool has_on = false;
  NodeList via;
  NodeList bind_to;
};

ExtendBlocks extend_blocks(const TreeNode& ctx) {
  return {written(ctx, "on") != nullptr, written_list(ctx, "binding_fields"),
          written_list(ctx, "binding_features")};
}

// An empty clause is passed as a null pointer, which sets a clause that was not written apart from
// a list with entries. The pointers lead into `blocks`, owned by the caller, and are valid for
// this call.
Value extend_params(CustomQuelmListener& self, const TreeNode& ctx, const TreeNode* base,
                    const NodeList& add, const ExtendBlocks& blocks) {
  return self._build_extend_register_params(ctx, base, add,
                                            blocks.via.empty() ? nullptr : &blocks.via,
                                            blocks.bind_to.empty() ? nullptr : &blocks.bind_to);
}

// An EXTEND ... ON compiles its WITH texts and its condition in a query of its own: where each
// stands is kept ("item_positions" of "on_fields", one per item, and of "on_condition"), so that
// an error of one is told at its text.
Value extend_on_item_positions(const TreeNode& ctx, const ExtendBlocks& blocks,
                               const NodeList& add) {
  // Without ON no positions are needed, and the null becomes the record's additional parameters.
  if (!blocks.has_on)
    return Value();
  Value::List positions;
  for (const TreeNode* item : add) {
    // An item without an expression still adds a null, so that position i stays with item i.
    const TreeNode* expr = item ? item->get("expr") : nullptr;
    positions.push_back(expr ? get_position_info(expr) : Value());
  }
  const TreeNode* on = written(ctx, "on");
  return Value::dict({{Value("item_positions"),
                       Value::dict({{Value("on_fields"), Value::list(positions)},
                                    {Value("on_condition"),
                                     Value::list({on ? get_position_info(on) : Value()})}})}});
}

// `call` is the EXTEND(...) text, `ctx` the feature it records (the chain's whole text when
// chained).
void record_extend(CustomQuelmListener& self, const NodeView& ctx, const TreeNode& call,
                   const Value& params, StylisticFormEnum form, const ExtendBlocks& blocks,
                   const NodeList& add,
                   std::optional<ChainingOperatorEnum> chaining_operator = std::nullopt) {
  // Two nodes are needed in the chained form: the positions are read from `call`, which holds the
  // ON clause, while the record is filed on `ctx`. In the standalone form both are the same node.
  CustomQuelmListener::FeatureOptions options;
  options.additional_params = extend_on_item_positions(call, blocks, add);
  options.stylistic_form = form;
  options.chaining_operator = chaining_operator;
  self._register_feature(ctx, "EXTEND", params, options);
}

void exitExtendFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  self._reject_extend_inside_transform_cua(ctx);
  const ExtendBlocks blocks = extend_blocks(ctx);
  // ON is checked against the other clauses before the base, so a call with both errors reports
  // the mixed clauses.
  self._reject_on_with_equi_join_clauses(ctx, "EXTEND-ON-WITH-VIA", "EXTEND()", blocks.has_on,
                                         !blocks.via.empty(), !blocks.bind_to.empty());
  const TreeNode* base = require_tree_node(ctx.get("base"), &ctx, "EXTEND-NO-BASE",
                                           "EXTEND() requires a base expression.");
  // The same list feeds the parameters and the positions, which keeps their indexes in step.
  const NodeList add = written_list(ctx, "add");
  record_extend(self, ctx, ctx, extend_params(self, ctx, base, add, blocks),
                StylisticFormEnum::SPECIAL, blocks, add);
}

void exitChainedExtendFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  self._reject_extend_inside_transform_cua(ctx);
  const auto [parent, base] = chain_of(ctx, "EXTEND");
  // In the chained form the added items hang under `rowValueField`, in the standalone form under
  // `add`. From here on both are treated alike.
  const NodeList add = ctx.get_list("rowValueField");
  const ExtendBlocks blocks = extend_blocks(ctx);
  self._reject_on_with_equi_join_clauses(ctx, "EXTEND-ON-WITH-VIA", "EXTEND()", blocks.has_on,
                                         !blocks.via.empty(), !blocks.bind_to.empty());
  const Value params = extend_params(self, ctx, base, add, blocks);
  record_extend(self, *parent, ctx, params, StylisticFormEnum::CHAINED_OPERATOR, blocks, add,
                self._detect_chaining_operator(*parent));
}

// Builds {base, values, names} for both forms of CARRY. The last two are parallel: carrying a AS x
// and b gives [a, b] and [x, null].
Value carry_params(const CustomQuelmListener& self, const TreeNode* base, const NodeList& add) {
  Value values = Value::list();
  for (const TreeNode* item : add)
    values.items().push_back(ref(self, item->get("expr")));
  Value names = Value::list();
  for (const TreeNode* item : add) {
    const TreeNode* name = written(*item, "as_fieldname");
    names.items().push_back(name ? lit(self, name, "FieldLiteral") : Value());
  }
  return Value::list({ref(self, base), values, names});
}

void exitCarryFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  record(self, ctx, "CARRY", carry_params(self, ctx.get("base"), written_list(ctx, "add")),
         StylisticFormEnum::SPECIAL);
}

void exitChainedCarryFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  // The items are read from the call, but the record is filed on the parent so that it covers the
  // base and the operator too.
  const auto [parent, base] = chain_of(ctx, "CARRY");
  const Value params = carry_params(self, base, ctx.get_list("rowValueField"));
  record(self, *parent, "CARRY", params, StylisticFormEnum::CHAINED_OPERATOR, Value(), {},
         self._detect_chaining_operator(*parent));
}

// ---- ARRAY_MERGE -------------------------------------------------------------------------------

void exitArrayMergeFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  // The two clauses choose between three outcomes: neither gives the plain variadic
  // ARRAY_MERGE_FN, one of them gives ARRAY_MERGE_JOIN_FN, and both are refused.
  const TreeNode* via = written(ctx, "via");
  const TreeNode* on = written(ctx, "on");
  const Value expressions = refs(self, written_list(ctx, "expr"));
  if (!via && !on) {
    record(self, ctx, "ARRAY_MERGE_FN", Value::list({expressions}), StylisticFormEnum::OPERATOR);
    return;
  }
  if (via && on)
    raise_user_exception(&ctx, "ARRAY-MERGE-VIA-WITH-ON",
                         "ARRAY_MERGE() accepts one join form: use ON for a match "
                         "predicate or VIA for a shared field name, not both.");
  if (via) {
    // The shared field is stored as a list of one name: ARRAY_MERGE(a, b VIA id) gives {[a, b],
    // [id]} with no third parameter.
    record(self, ctx, "ARRAY_MERGE_JOIN_FN",
           Value::list({expressions, Value::list({lit(self, via, "FieldLiteral")})}),
           StylisticFormEnum::OPERATOR);
    return;
  }
  // The printer breaks the line after a closing line comment itself.
  std::string on_text = listener_rules::text_with_adjacent_comments(ctx, *on, "ON");
  if (on_text.ends_with('\n'))
    on_text.pop_back();
  // For ON the list of fields is empty and the condition follows as the third parameter. The text
  // of the clause is kept with its comments, since the reference alone does not hold them.
  record(self, ctx, "ARRAY_MERGE_JOIN_FN", Value::list({expressions, Value::list(), ref(self, on)}),
         StylisticFormEnum::OPERATOR, Value::dict({{Value("on_text"), Value(on_text)}}));
}

// ---- VARIANT, MACRO, UDF and PREPARED_STATEMENT ------------------------------------------------

Value feature_names(const CustomQuelmListener& self, const NodeList& identifiers) {
  // The identifiers are filed as names by their text, not through `ref`, because here they say
  // which feature is meant and are not expressions to record.
  Value out = Value::list();
  for (const TreeNode* identifier : identifiers)
    out.items().push_back(lit(self, ParseNode(text_of(self, identifier)), "FeatureLiteral"));
  return out;
}

// The names are the call's text, with no node of their own: where each stands is kept under
// `key`, so that a comment among them is written beside the name it was written beside.
void record_named_list(CustomQuelmListener& self, const TreeNode& ctx, const std::string& function,
                       Value params, const std::string& key, const NodeList& names) {
  // In this function `written` is a local list that hides the helper of the same name, so the
  // helper cannot be called here.
  Value::List written;
  for (const TreeNode* name : names)
    written.push_back(get_position_info(name));
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = StylisticFormEnum::SPECIAL;
  options.additional_params = Value::dict(
      {{Value("item_positions"), Value::dict({{Value(key), Value::list(std::move(written))}})}});
  self._register_feature(ctx, function, params, options);
}

void exitVariantFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const Value base = ref(self, ctx.get("base"));
  // The node list is read once and used for both the names and their positions. The features to be
  // replaced and their replacements form two separate lists, each in written order.
  const NodeList names = ctx.get_list("origin");
  const Value origins = feature_names(self, names);
  const Value replacements = refs(self, ctx.get_list("replacement"));
  record_named_list(self, ctx, "VARIANT", Value::list({base, origins, replacements}), "origin",
                    names);
}

void exitMacroFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const Value base = ref(self, ctx.get("base"));
  // The nodes are read under `input`, but their positions are stored under the key "inputs".
  const NodeList names = ctx.get_list("input");
  const Value inputs = feature_names(self, names);
  record_named_list(self, ctx, "MACRO", Value::list({base, inputs}), "inputs", names);
}

std::vector<std::string> udf_param_names(const CustomQuelmListener& self,
                                         const TreeNode& signature) {
  std::vector<std::string> names;
  // Put in upper case, so signatures that differ only in the case of a parameter name count as the
  // same.
  for (const TreeNode* param : signature.get_list("params"))
    names.push_back(value::str_upper(text_of(self, param->get("name"))));
  return names;
}

void exitUdfFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const NodeList signatures = written_list(ctx, "signatures");
  const NodeList implementations = written_list(ctx, "implementations");
  if (signatures.empty())
    raise_user_exception(&ctx, "UDF-NO-SIGNATURES",
                         "UDF() requires at least one SIGNATURE (param TYPE, ...) RETURNS TYPE "
                         "clause.");
  if (implementations.empty())
    raise_user_exception(&ctx, "UDF-NO-IMPLEMENTATION",
                         "UDF() requires at least one IMPLEMENTED AS <dialect> SQL (...) clause.");
  // The first signature sets the parameter names for the whole function. The others are compared
  // with it by name, order and count, and the record then stores the names once.
  const std::vector<std::string> names = udf_param_names(self, *signatures.front());
  // Starts at 1, because signature 0 is the one being compared with. With a single signature the
  // loop does nothing.
  for (std::size_t i = 1; i < signatures.size(); ++i)
    if (udf_param_names(self, *signatures[i]) != names)
      raise_user_exception(&ctx, "UDF-SIGNATURE-PARAM-MISMATCH",
                           "UDF() requires every SIGNATURE to use the same parameter names and "
                           "order.");
  Value type_groups = Value::list();
  // Where each RETURNS type and each body stands is kept, so that a refusal of the declaration is
  // told at the text that causes it.
  Value::List result_positions;
  Value::List body_positions;
  for (const TreeNode* signature : signatures) {
    // One group per signature: the parameter types in order, then the return type as the last
    // entry. SIGNATURE (a INT, b TEXT) RETURNS BOOL gives a group of three, for INT, TEXT and
    // BOOL.
    Value group = Value::list();
    for (const TreeNode* param : signature->get_list("params"))
      group.items().push_back(ref(self, param->get("paramType")));
    group.items().push_back(ref(self, signature->get("returnType")));
    type_groups.items().push_back(group);
    result_positions.push_back(get_position_info(signature->get("returnType")));
  }
  // These run in parallel: each implementation adds one dialect, one body and one body position,
  // so entry i describes the same clause in all three.
  std::vector<std::string> dialects;
  std::vector<std::string> bodies;
  for (const TreeNode* implementation : implementations) {
    if (written(*implementation, "DEFAULT()"))
      raise_user_exception(&ctx, "UDF-DEFAULT-NOT-ALLOWED",
                           "UDF() does not accept DEFAULT IMPLEMENTED AS; declare IMPLEMENTED AS "
                           "<dialect> SQL (...) for each backend that should run this UDF.");
    const TreeNode* dialect = implementation->get("dialect");
    dialects.push_back(value::str_upper(text_of(self, dialect)));
    // Raised at the dialect word itself and not at the call. The name is already in upper case,
    // both for the test and for the message.
    if (!shared::is_udf_sql_dialect(dialects.back()))
      raise_user_exception(dialect, shared::kUdfUnknownDialect,
                           shared::udf_unknown_dialect_message(dialects.back()));
    const TreeNode* block = implementation->get("sqlBody");
    // If there is no body node, the position of the whole clause stands in for it, so the
    // positions do not fall behind the bodies.
    body_positions.push_back(block ? get_position_info(block) : get_position_info(implementation));
    // For "(SELECT 1)", ten characters long, the line below takes eight from index 1 and stores
    // "SELECT 1". Text shorter than two characters gives an empty body, which also keeps the
    // length from wrapping below zero.
    const std::string_view text = block ? block->getInputStream() : std::string_view();
    // The block is written with its parentheses; the body is what stands between them.
    bodies.emplace_back(text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view());
  }
  // Files each text as a literal of the given kind and returns the ids in the same order, which
  // preserves the pairing of dialects and bodies.
  auto literals = [&](const std::vector<std::string>& texts, const std::string& kind) {
    Value out = Value::list();
    for (const std::string& text : texts)
      out.items().push_back(lit(self, ParseNode(text), kind));
    return out;
  };
  const Value name_ids = literals(names, "CustomStringLiteral");
  const Value dialect_ids = literals(dialects, "CustomStringLiteral");
  const Value body_ids = literals(bodies, "QueryLiteral");
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = StylisticFormEnum::SPECIAL;
  options.additional_params =
      Value::dict({{Value("item_positions"),
                    Value::dict({{Value("signatures"), Value::list(std::move(result_positions))},
                                 {Value("impl_sqls"), Value::list(std::move(body_positions))}})}});
  self._register_feature(ctx, "UDF", Value::list({name_ids, type_groups, dialect_ids, body_ids}),
                         options);
}

void exitPreparedStatementFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  Value features = Value::list();
  Value positions = Value::list();
  // Where each input stands is kept, so that a refusal of one input is told at its text.
  Value::List written;
  // Numbers the inputs from 1 and not the identifiers: it is raised once per input, before its
  // identifiers are read.
  std::int64_t position = 0;
  for (const TreeNode* input : ctx.get_list("input")) {
    ++position;
    // One input may name several features, and they all get its number. With a as the first input
    // and b, c together as the second, the features are [a, b, c] and the positions [1, 2, 2].
    for (const TreeNode* identifier : input->get_list("featureIdentifier")) {
      features.items().push_back(lit(self, ParseNode(text_of(self, identifier)), "FeatureLiteral"));
      positions.items().push_back(lit(self, ParseNode(position), "CustomIntegerLiteral"));
      written.push_back(get_position_info(identifier));
    }
  }
  // Without a property clause this list is empty and the record has three parameters. With one it
  // holds a single entry for LOGGING_LEVEL, which becomes the fourth.
  const Value properties = self.properties_as_params(ctx, {"LOGGING_LEVEL"});
  Value params = Value::list({ref(self, ctx.get("base")), features, positions});
  for (const Value& p : properties.items())
    params.items().push_back(p);
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = StylisticFormEnum::SPECIAL;
  options.additional_params =
      Value::dict({{Value("item_positions"),
                    Value::dict({{Value("inputs"), Value::list(std::move(written))}})}});
  self._register_feature(ctx, "PREPARED_STATEMENT", params, options);
}

} // namespace

// ---- shared helpers of the call rules ----------------------------------------------------------

ChainingOperatorEnum CustomQuelmListener::_detect_chaining_operator(const NodeView& ctx) const {
  // Looks for the operator among the direct children by their exact text and stops at the first
  // match. Children without text are skipped, and a node in which no operator is found counts as a
  // dot chain.
  for (const NodeView* child : ctx.children()) {
    const std::optional<std::string> text = get_text(child);
    if (!text)
      continue;
    if (*text == "->")
      return ChainingOperatorEnum::ARROW;
    if (*text == "|>")
      return ChainingOperatorEnum::PIPE;
    if (*text == ".")
      return ChainingOperatorEnum::DOT;
  }
  return ChainingOperatorEnum::DOT;
}

std::pair<Value, Value> CustomQuelmListener::_extract_frame_bound(const TreeNode* bound_ctx) {
  // A bound splits into its kind and its offset expression. A null bound gives two nulls, the same
  // values as a bound of no known form.
  if (!bound_ctx)
    return {Value(), Value()};
  const auto bound_literal = [&](const std::string& text) {
    return Value(global_state->get_hash_and_log(ParseNode(text), "CustomStringLiteral"));
  };
  // The direction is added to the word, so the literal reads UNBOUNDED PRECEDING or UNBOUNDED
  // FOLLOWING. There is no offset, hence the null.
  if (bound_ctx->hasattr("UNBOUNDED()"))
    return {bound_literal("UNBOUNDED " + get_text(bound_ctx->get("boundType")).value_or("")),
            Value()};
  if (bound_ctx->hasattr("CURRENT()"))
    return {bound_literal("CURRENT ROW"), Value()};
  if (bound_ctx->hasattr("expression()")) {
    // 3 PRECEDING gives the literal PRECEDING and a reference to the 3. The number is not part of
    // the literal.
    const Value type = bound_literal(get_text(bound_ctx->get("boundType")).value_or(""));
    return {type, ref(*this, bound_ctx->get("expression"))};
  }
  return {Value(), Value()};
}

Value CustomQuelmListener::_related_binding_features_param(const TreeNode& ctx) const {
  // A list with one entry or none, so callers can test `empty()` and store the value as it is.
  if (const TreeNode* target = written(ctx, "binding_feature"))
    return Value::list({ref(*this, target)});
  return Value::list();
}

void CustomQuelmListener::_reject_on_with_equi_join_clauses(const TreeNode& ctx,
                                                            std::string_view error_code,
                                                            std::string_view function_label,
                                                            bool has_on, bool has_via,
                                                            bool has_bind_to) const {
  // ON by itself passes, as do VIA and BIND TO without ON. The caller supplies the code and the
  // label, so that RELATED and EXTEND share this rule under errors of their own.
  if (has_on && (has_via || has_bind_to))
    raise_user_exception(&ctx, error_code,
                         std::string(function_label) +
                             " accepts one join form: use ON for a match predicate or "
                             "VIA for an equi key, not both.");
}

Value CustomQuelmListener::properties_as_params(
    const TreeNode& ctx, const std::vector<std::string>& possible_properties) const {
  // No clause at all gives an empty list, whereas a clause that leaves some names out gives nulls
  // in their places. A caller that appends the result therefore gets a varying number of
  // parameters.
  if (!ctx.hasattr("properties()"))
    return Value::list();
  // Names in the order of their first assignment, each with its last value. A POSITION entry
  // names no property and is never allowed.
  struct Assigned {
    std::string name;
    const TreeNode* value_node;
    bool positional;
  };
  std::vector<Assigned> properties;
  // Maps a name to its index in `properties`, not to a pointer, because the vector may move its
  // entries as it grows.
  std::unordered_map<std::string, std::size_t> slot_of;
  const TreeNode* list = written(ctx, "properties()");
  const TreeNode* assignments = list ? list->get("propertyAssignments") : nullptr;
  const NodeList items = assignments ? assignments->get_list("property_") : NodeList{};
  for (const TreeNode* item : items) {
    const TreeNode* identifier = written(*item, "identifier()");
    if (!identifier) {
      // An entry without an identifier is added under a fixed name with its own flag. It is not
      // put in `slot_of`, so it cannot supply the value of a real property.
      properties.push_back({"POSITION", nullptr, true});
      continue;
    }
    const std::string name = get_text(identifier).value_or("");
    const TreeNode* value_node = item->get("propertyValue");
    // The size is read before the entry is added, so it is the index the new entry will get. For
    // A=1, B=2, A=3 the slots are A at 0 and B at 1, and the third assignment only changes the
    // value of A to 3.
    const auto [at, inserted] = slot_of.try_emplace(name, properties.size());
    if (inserted)
      properties.push_back({name, value_node, false});
    else
      properties[at->second].value_node = value_node;
  }
  // The keys are views of the strings in `possible_properties`, which outlive this local map.
  std::unordered_map<std::string_view, bool> allowed;
  std::string allowed_list;
  for (const std::string& name : possible_properties) {
    allowed.try_emplace(name, true);
    allowed_list += (allowed_list.empty() ? "" : ", ") + name;
  }
  // Done before any value is read, and in the order of first assignment, so the first unknown name
  // is the one reported.
  for (const Assigned& p : properties)
    if (p.positional || !allowed.contains(p.name))
      raise_user_exception(&ctx, "SOURCE-FUNCTION-INVALID-PROPERTIES",
                           "Unknown property " + value::py_str_repr(p.name) +
                               " for this SOURCE_* call; allowed properties are: " + allowed_list +
                               ".");
  // The result follows the order of `possible_properties`, not the order in which the user wrote
  // them. With that, a property has a fixed place among the parameters, and null marks one that
  // was not set.
  Value params = Value::list();
  for (const std::string& name : possible_properties) {
    const auto found = slot_of.find(name);
    params.items().push_back(
        found == slot_of.end() ? Value() : ref(*this, properties[found->second].value_node));
  }
  return params;
}

namespace listener_rules {

// Ties the rules above, which are local to this source, to the names of the grammar contexts they
// handle. A rule that is written but not listed here is not registered, and all of them are hooked
// to the exit of their node, after its children have been recorded.
void register_call_rules(RuleTable& table) {
  table.exit("GenericFunction", exitGenericFunction);
  table.exit("ChainableFunction", exitChainableFunction);
  table.exit("AggregateFunction", exitAggregateFunction);
  table.exit("WindowFunction", exitWindowFunction);
  table.exit("CaseWhen", exitCaseWhen);
  table.exit("CaseWhenValue", exitCaseWhenValue);
  table.exit("CoalesceFunction", exitCoalesceFunction);
  table.exit("MergeFunction", exitMergeFunction);
  table.exit("LeastGreatestFunction", exitLeastGreatestFunction);
  table.exit("MultiBooleanFunction", exitMultiBooleanFunction);
  table.exit("ExtractDateFunction", exitExtractDateFunction);
  table.exit("AccessOperatorIndexes", exitAccessOperatorIndexes);
  table.exit("AccessOperatorRange", exitAccessOperatorRange);
  table.exit("AccessOperatorFields", exitAccessOperatorFields);
  table.exit("IndexFunction", exitIndexFunction);
  table.exit("Concatenation", exitConcatenation);
  table.exit("ConcatsFunction", exitConcatsFunction);
  table.exit("ArrayConcatFunction", exitArrayConcatFunction);
  table.exit("ZipFunction", exitZipFunction);
  table.exit("PositionIn", exitPositionIn);
  table.exit("RelatedFunction", exitRelatedFunction);
  table.exit("ChainedRelatedFunction", exitChainedRelatedFunction);
  table.exit("ExtendFunction", exitExtendFunction);
  table.exit("ChainedExtendFunction", exitChainedExtendFunction);
  table.exit("CarryFunction", exitCarryFunction);
  table.exit("ChainedCarryFunction", exitChainedCarryFunction);
  table.exit("ArrayMergeFunction", exitArrayMergeFunction);
  table.exit("VariantFunction", exitVariantFunction);
  table.exit("MacroFunction", exitMacroFunction);
  table.exit("UdfFunction", exitUdfFunction);
  table.exit("PreparedStatementFunction", exitPreparedStatementFunction);
}

} // namespace listener_rules

} // namespace tarnvale::parser
