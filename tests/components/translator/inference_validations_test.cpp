// The validations that run before the inference rules.
#include <gtest/gtest.h>

#include "components/translator/inference.h"
#include "components/translator/inference_test_support.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"

namespace tarnvale::translator {
namespace {

using namespace translator::testing;
using datamodel::scalar_type;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using value::Value;
using ES = EvalStrategyEnum;
using Strings = std::vector<std::string>;

// Test stand-ins for the evaluation-strategy predicates: literals fold, a bare INPUT is a direct
// input.
InferenceStageHooks test_predicates() {
  // Just the two predicates that the checks in these tests ask for are set; the other hooks keep
  // their default state.
  InferenceStageHooks hooks;
  // Foldable here means written as a literal or left out. An identifier is not followed to its
  // feature, so `n` counts as not constant although it is defined as VALUE(3); the "named
  // constant" case below depends on that.
  hooks.expr_is_foldable_closed = [](const ExprPtr& e, LocalFeatures&) {
    return e->is_literal() || e->is_empty();
  };
  // An omitted argument passes, so optional positions can stay empty. Anything that is neither
  // empty nor an identifier, such as a literal or an array, is refused before the lookup, because
  // only an identifier has a name to look up.
  hooks.expr_is_direct_input = [](const ExprPtr& e, LocalFeatures& lf) {
    if (e->is_empty())
      return true;
    if (!e->is_identifier())
      return false;
    // The name may belong to no feature, so the result is tested before its function is read. The
    // comparison takes the whole name: `i` (INPUT) passes, while `itl` (INPUT_TRANSFORM_L) does
    // not.
    auto f = lf.get(*e->get_value_identifier());
    return f && f->function == "INPUT";
  };
  return hooks;
}

// Fixture for the checks that take an InferenceContext. It supplies one feature of each kind the
// strategies tell apart: `n` is computed, `i` is a bare input, `itl` is a transform input and
// `arr` is built by the array constructor. Tests add their own functions and features on top, and
// redefine "f" freely between calls.
class ValidationTest : public InferenceTest {
protected:
  // The base set-up runs first because the `def` calls need the state it prepares.
  void SetUp() override {
    InferenceTest::SetUp();
    predicates_ = std::make_unique<HooksScope>(test_predicates());
    def("n", "VALUE", {{"value", Expression::LiteralBigint(3)}}, scalar_type("BIGINT"));
    def("i", "INPUT", {}, scalar_type("BIGINT"));
    def("itl", "INPUT_TRANSFORM_L", {}, scalar_type("BIGINT"));
    def("arr", "ARRAY_CONSTRUCTOR", {}, datamodel::array_type(scalar_type("BIGINT")));
  }
  // The hooks go before the base tears down, the reverse of the order in SetUp.
  void TearDown() override {
    predicates_.reset();
    InferenceTest::TearDown();
  }
  // The code `check` raises for feature "f", or "".
  std::string run(void (*check)(const InferenceContext&), const std::string& name = "f") {
    // Only UserException becomes a code. An ApplicationException leaves this helper, so tests that
    // expect one call the check directly inside expect_error. The context is built anew on each
    // call and therefore sees edits made to the feature or to the language of `lf` since the last
    // one.
    try {
      check(ctx(name));
    } catch (const UserException& e) {
      // The whole exception is kept, so a test can read its message and location after the code
      // has been compared.
      last_ = e;
      return e.code;
    }
    return "";
  }
  // The last exception that `run` caught. A call that passes does not clear it, so it may come
  // from an earlier call; read it only where the failing call is known.
  std::optional<UserException> last_;
  std::unique_ptr<HooksScope> predicates_;
};

// ---------------------------------------------------------------------------------------------
// Evaluation strategies

TEST_F(ValidationTest, EachArgumentMeetsTheStrategyOfItsPosition) {
  // One position for each strategy, in the order the check walks them. The last one, DYNAMIC_FULL,
  // accepts a computed value such as `n`.
  add({.name = "ZQ_S",
       .positions = Strings{"ct", "lit", "arr", "direct", "full"},
       .eval_strategy = std::vector<ES>{ES::COMPILE_TIME, ES::LITERAL, ES::DYNAMIC_ARRAY,
                                        ES::DYNAMIC_DIRECT_INPUT, ES::DYNAMIC_FULL}});
  ExprPtr none = Expression::Empty();
  struct Case {
    const char* what;
    std::vector<ExprPtr> args;
    const char* code;
    const char* param;
  };
  // An empty code means the check must pass. Otherwise `param` names the position whose location
  // the error must carry. In "two failing", both `lit` (given `n`) and `arr` (given `i`) are wrong
  // and `lit` is reported, as it is declared first. That case also shows that LITERAL raises the
  // same code as COMPILE_TIME.
  const Case cases[] = {
      {"all omitted", {none, none, none, none, none}, "", ""},
      {"all met",
       {Expression::LiteralBigint(1), Expression::LiteralVarchar("x"),
        Expression::IdentifierList({"i"}), Expression::Identifier("i"),
        Expression::Identifier("n")},
       "",
       ""},
      {"array constructor feature",
       {none, none, Expression::Identifier("arr"), none, none},
       "",
       ""},
      {"named constant",
       {Expression::Identifier("n"), none, none, none, none},
       "EVAL-STRATEGY-NOT-COMPILE-TIME",
       "ct"},
      {"two failing, first reported",
       {none, Expression::Identifier("n"), Expression::Identifier("i"), none, none},
       "EVAL-STRATEGY-NOT-COMPILE-TIME",
       "lit"},
      {"not an array",
       {none, none, Expression::Identifier("i"), none, none},
       "EVAL-STRATEGY-NOT-DYNAMIC-ARRAY",
       "arr"},
      {"transform input",
       {none, none, none, Expression::Identifier("itl"), none},
       "EVAL-STRATEGY-NOT-DIRECT-INPUT",
       "direct"},
      {"computed",
       {none, none, none, Expression::Identifier("n"), none},
       "EVAL-STRATEGY-NOT-DIRECT-INPUT",
       "direct"},
  };
  const Strings positions = {"ct", "lit", "arr", "direct", "full"};
  // Each case defines "f" again under the same name, so the cases do not affect each other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Params params;
    for (std::size_t k = 0; k < positions.size(); ++k)
      params.set(positions[k], c.args[k]);
    auto f = def("f", "ZQ_S", params);
    // Every argument gets its own column, 10 * index + 5: ct is at 5, lit at 15, arr at 25, direct
    // at 35 and full at 45. The index comes from the element's address, so `p` must stay a
    // reference into `positions`; the address of a copy would give a meaningless number.
    for (const auto& p : positions)
      place_param(f, p, 1, static_cast<int>(10 * (&p - positions.data()) + 5));
    EXPECT_EQ(run(_validate_eval_strategies), c.code);
    // Passing cases raise nothing, so `last_` may be unset or left from an earlier case and must
    // not be read for them.
    if (*c.code) {
      // Same formula as the placement above: a failure on "arr" has index 2 and must point at
      // column 25. This catches an error that has the right code but blames the wrong argument.
      std::int64_t expected_column =
          10 * (std::find(positions.begin(), positions.end(), c.param) - positions.begin()) + 5;
      EXPECT_EQ((*last_->location)[0].column, expected_column);
    }
  }
  // Both `arr` and `direct` are wrong here; the message must speak of `arr`, the earlier position.
  def("f", "ZQ_S",
      {{"ct", none},
       {"lit", none},
       {"arr", Expression::Identifier("i")},
       {"direct", Expression::Identifier("n")},
       {"full", none}});
  // The returned code is ignored because the message compared next differs from the one of every
  // other failure in this test, so a left-over exception could not match it.
  run(_validate_eval_strategies);
  EXPECT_EQ(last_->message,
            "In ZQ_S(), parameter 'arr' must be shaped as a static array when defining feature f.");
  // Now `ct` and `direct` fail together, and again the earlier position decides the message.
  def("f", "ZQ_S",
      {{"ct", Expression::Identifier("n")},
       {"lit", none},
       {"arr", none},
       {"direct", Expression::Identifier("n")},
       {"full", none}});
  run(_validate_eval_strategies);
  EXPECT_EQ(last_->message, "In ZQ_S(), parameter 'ct' must be a compile-time constant when "
                            "defining feature f. Use a literal or CONST + @eval_as_literal(...).");
  // With the other positions empty, `direct` is the only failure left, so its own wording can be
  // checked.
  def("f", "ZQ_S",
      {{"ct", none},
       {"lit", none},
       {"arr", none},
       {"direct", Expression::Identifier("n")},
       {"full", none}});
  run(_validate_eval_strategies);
  EXPECT_EQ(last_->message,
            "In ZQ_S(), parameter 'direct' must be a bare INPUT() when defining feature f.");
  // Every declared position is fetched, also one whose strategy accepts anything.
  def("f", "ZQ_S", {{"ct", none}, {"lit", none}, {"arr", none}, {"direct", none}});
  // `full` is missing from the parameters, which differs from being present and empty. It is an
  // internal error rather than a user's mistake, hence ApplicationException, which `run` would not
  // catch.
  expect_error<ApplicationException>([&] { _validate_eval_strategies(ctx("f")); },
                                     "PARAM-NOT-FOUND");
}

TEST_F(ValidationTest, ShortStrategyListsAndFunctionsWithoutPositionsPass) {
  // Two positions but one strategy: `b` has no entry in the list and is left unchecked instead of
  // being read past the end.
  add({.name = "ZQ_SHORT",
       .positions = Strings{"a", "b"},
       .eval_strategy = std::vector<ES>{ES::DYNAMIC_FULL}});
  // Neither positions nor strategies are declared, so the check has nothing to walk.
  add({.name = "ZQ_NONE"});
  def("f", "ZQ_SHORT", {{"a", Expression::Identifier("n")}, {"b", Expression::Identifier("n")}});
  def("g", "ZQ_NONE");
  // Without predicates nothing that needs one may be asked.
  predicates_ = std::make_unique<HooksScope>(InferenceStageHooks{});
  // DYNAMIC_FULL is decided without asking a hook, so the empty hooks do no harm here.
  EXPECT_EQ(run(_validate_eval_strategies), "");
  EXPECT_EQ(run(_validate_eval_strategies, "g"), "");
  // LITERAL cannot be decided without the foldable predicate. With that hook unset, the check must
  // stop with an error that names it rather than let the argument through.
  add({.name = "ZQ_CT", .positions = Strings{"a"}, .eval_strategy = std::vector<ES>{ES::LITERAL}});
  def("h", "ZQ_CT", {{"a", Expression::Identifier("n")}});
  auto e = expect_error<ApplicationException>([&] { _validate_eval_strategies(ctx("h")); },
                                              "TYPE-INFERENCE-STAGE-NOT-AVAILABLE");
  EXPECT_EQ(e.message, "Type inference needs the evaluation strategy predicates "
                       "(expr_is_foldable_closed), which this build does not provide");
}

TEST_F(ValidationTest, DialectOverridesGiveTheirOwnCode) {
  // The general strategy accepts anything for `unit`; the override tightens it for DATAFUSION
  // alone and leaves `timestamp` as it was.
  add({.name = "DATE_TRUNC",
       .positions = Strings{"timestamp", "unit"},
       .eval_strategy = std::vector<ES>{ES::DYNAMIC_FULL, ES::DYNAMIC_FULL},
       .eval_strategy_overrides = {{LanguageEnum::DATAFUSION, {{"unit", ES::COMPILE_TIME}}}}});
  // The same shape under another name and with LITERAL, to show that the special code is not given
  // for every override.
  add({.name = "ZQ_LIT_OVERRIDE",
       .positions = Strings{"unit"},
       .eval_strategy = std::vector<ES>{ES::DYNAMIC_FULL},
       .eval_strategy_overrides = {{LanguageEnum::DATAFUSION, {{"unit", ES::LITERAL}}}}});
  def("f", "DATE_TRUNC",
      {{"timestamp", Expression::Identifier("i")}, {"unit", Expression::Identifier("n")}});
  def("g", "ZQ_LIT_OVERRIDE", {{"unit", Expression::Identifier("n")}});
  EXPECT_EQ(run(_validate_eval_strategies), ""); // DUCKDB: dynamic in general
  // Contexts built from here on take this language, so the same feature "f", unchanged, now fails.
  lf.set_language(LanguageEnum::DATAFUSION);
  EXPECT_EQ(run(_validate_eval_strategies), "DATE-TRUNC-UNIT-NOT-SUPPORTED-DYNAMIC");
  EXPECT_EQ(last_->message,
            "In DATE_TRUNC(), parameter 'unit' cannot be dynamic on DATAFUSION when defining "
            "feature f. Use a literal or CONST + @eval_as_literal(...).");
  // An override on this function falls back to the general code.
  EXPECT_EQ(run(_validate_eval_strategies, "g"), "EVAL-STRATEGY-NOT-COMPILE-TIME");
}

// One pass reads a function's facts once for all its calls: each call is still checked on its own
// arguments, in the pass's language.
TEST_F(ValidationTest, FactsSharedByThePassCheckEveryCall) {
  // The effective strategy depends on the language, so facts stored for this function in one
  // language must not be used for another.
  add({.name = "ZQ_SHARED",
       .positions = Strings{"unit"},
       .eval_strategy = std::vector<ES>{ES::DYNAMIC_FULL},
       .eval_strategy_overrides = {{LanguageEnum::DATAFUSION, {{"unit", ES::LITERAL}}}}});
  add({.name = "ZQ_FULL",
       .positions = Strings{"a"},
       .eval_strategy = std::vector<ES>{ES::DYNAMIC_FULL}});
  def("ok", "ZQ_SHARED", {{"unit", Expression::LiteralVarchar("day")}});
  def("bad", "ZQ_SHARED", {{"unit", Expression::Identifier("n")}});
  // The declared position `a` is left out altogether, to reach the fetch that fails even though
  // DYNAMIC_FULL accepts any value.
  def("missing", "ZQ_FULL", {});
  FunctionValidationTable table;
  // Unlike `run`, this catches both exception types, so the missing parameter can be compared by
  // code like the rest. The table lives outside the lambda and is shared by all the calls, while
  // the context is new for each.
  auto check = [&](const std::string& name) -> std::string {
    try {
      const InferenceContext c = ctx(name);
      _validate_eval_strategies(c, table.of(c.function, c.language));
    } catch (const UserException& e) {
      return e.code;
    } catch (const ApplicationException& e) {
      return e.code;
    }
    return "";
  };
  EXPECT_EQ(check("bad"), ""); // dynamic in the catalogue's own language
  // The table already holds what was read for ZQ_SHARED before the switch. If entries were found
  // by function alone, "bad" would still pass below, because the earlier facts say dynamic.
  lf.set_language(LanguageEnum::DATAFUSION);
  EXPECT_EQ(check("ok"), "");
  EXPECT_EQ(check("bad"), "EVAL-STRATEGY-NOT-COMPILE-TIME");
  // Repeated after a failure: the refusal of "bad" must leave nothing in the shared facts that
  // affects the next call.
  EXPECT_EQ(check("ok"), "");
  // A position that accepts anything must still be there.
  EXPECT_EQ(check("missing"), "PARAM-NOT-FOUND");
}

TEST_F(ValidationTest, CompileTimeMessagesAreTailoredToTheFunction) {
  struct Case {
    const char* function;
    const char* position;
    const char* message;
  };
  // The rows cover the choices in the wording: TRY_CAST is reported as CAST, a type parameter gets
  // an example that suits its function, `as_fields` is shown as 'fields', and a name that contains
  // a single quote is put in double quotes. CAST with `expr` shows that the type wording depends
  // on the position as well as on the function.
  const Case cases[] = {
      {"TRY_CAST", "as_type",
       "In CAST(), parameter 'as_type' must be a compile-time type when defining L. Use CAST(x AS "
       "BIGINT), or CONST + @eval_as_literal(...)."},
      {"CAST", "expr",
       "In CAST(), parameter 'expr' must be a compile-time constant when defining L. Use a "
       "literal or CONST + @eval_as_literal(...)."},
      {"NULL", "type",
       "In NULL(), parameter 'type' must be a compile-time type when defining L. Use "
       "NULL(BIGINT), or CONST + @eval_as_literal(...)."},
      {"IS_NOT_NULL", "type",
       "In IS_NOT_NULL(), parameter 'type' must be a compile-time type when defining L. Use "
       "IS_NOT_NULL(expr, TYPE 'BIGINT'), or omit the type argument."},
      {"INPUT", "type",
       "In INPUT(), parameter 'type' must be a compile-time type when defining L. Use "
       "INPUT(BIGINT)."},
      {"EXTRACT", "as_fields",
       "In EXTRACT(), parameter 'fields' must be a compile-time constant when defining L. Use a "
       "string literal or CONST + @eval_as_literal(...); for bracket syntax use "
       "@eval_as_text(...)."},
      {"ZQ_X", "it's",
       "In ZQ_X(), parameter \"it's\" must be a compile-time constant when defining L. Use a "
       "literal or CONST + @eval_as_literal(...)."},
  };
  // This feature only gives the context something to point at; the function name that picks the
  // message is passed separately below.
  auto f = def("f", "ZQ_X");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // The context is built by hand so that its function can differ from that of the feature. The
    // "L" passed to the message call is the label that appears after "when defining".
    InferenceContext context("f", c.function, f, lf, LanguageEnum::DUCKDB);
    EXPECT_EQ(_compile_time_param_message(context, c.position, "L"), c.message);
  }
}

// ---------------------------------------------------------------------------------------------
// Variadic arguments

TEST_F(ValidationTest, VariadicArgumentsShareOneWrittenType) {
  // `c` is a single VARCHAR value, used where a list is usual. `ai` and `ad` are arrays whose
  // element types differ, so their types are known only through the features they name.
  def("c", "CAST", {}, scalar_type("VARCHAR"));
  def("ai", "INPUT", {}, datamodel::array_type(scalar_type("INT")));
  def("ad", "INPUT", {}, datamodel::array_type(scalar_type("DATE")));
  // All the items hold the same value and differ in the written type alone, so the type must be
  // what decides.
  auto list = [](std::vector<const char*> types) {
    std::vector<ExprPtr> items;
    for (const char* t : types)
      items.push_back(Expression::Literal(Value("v"), datamodel::deserialize_type(t)));
    return std::make_shared<datamodel::ArrayExpr>(std::move(items));
  };
  struct Case {
    const char* function;
    const char* param;
    ExprPtr args;
    const char* code;
  };
  // The comparison is exact: INT with BIGINT fails for ALL_FN even though one could be widened to
  // the other. COALESCE_FN, GREATEST_FN and LEAST_FN pass with mixed types, as does UPPER. A lone
  // identifier in place of a list passes too, since there is nothing to compare it with.
  const Case cases[] = {
      {"CONCAT_FN", "exprs", list({"VARCHAR", "VARCHAR"}), ""},
      {"CONCAT_FN", "exprs", list({"VARCHAR", "BIGINT"}), "OPERATOR-VARIADIC-MIXED-ARGUMENT-TYPES"},
      {"ANY_FN", "array", list({"BOOLEAN", "BIGINT"}), "OPERATOR-VARIADIC-MIXED-ARGUMENT-TYPES"},
      {"ANY_FN", "array", list({"BOOLEAN", "BOOLEAN"}), ""},
      {"ALL_FN", "array", list({"INT", "BIGINT"}), "OPERATOR-VARIADIC-MIXED-ARGUMENT-TYPES"},
      {"ARRAY_CONCAT_FN", "list_of_exprs", Expression::IdentifierList({"ai", "ad"}),
       "OPERATOR-VARIADIC-MIXED-ARGUMENT-TYPES"},
      {"COALESCE_FN", "values", list({"VARCHAR", "BIGINT"}), ""},
      {"GREATEST_FN", "exprs", list({"VARCHAR", "BIGINT"}), ""},
      {"LEAST_FN", "exprs", list({"VARCHAR", "BIGINT"}), ""},
      {"CONCAT_FN", "exprs", Expression::Identifier("c"), ""},
      {"UPPER", "exprs", list({"VARCHAR", "BIGINT"}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    def("f", c.function, {{c.param, c.args}});
    EXPECT_EQ(run(_validate_variadic_param_types), c.code);
  }
  // Three different types, to see that the message lists each argument in order. It also shows the
  // name without its _FN ending.
  def("f", "CONCAT_FN", {{"exprs", list({"VARCHAR", "BIGINT", "DATE"})}});
  run(_validate_variadic_param_types);
  EXPECT_EQ(last_->message,
            "Every argument to CONCAT must share one compatible type when defining feature f; got "
            "mixed types in CONCAT(VARCHAR, BIGINT, DATE). Expected: CONCAT(T, T...) where all "
            "parameters have the same type.");
  // The same arguments, now marked as written with `||`. The style changes both code and wording,
  // and the message shows one pair, VARCHAR || BIGINT, although the list has a third type. The
  // stored feature is edited in place, and the next `run` picks that up.
  lf.at("f")->stylistic_details = Value::dict({{Value("concat_style"), Value("INFIX")}});
  EXPECT_EQ(run(_validate_variadic_param_types), "OPERATOR-CONCAT-INFIX-VARCHAR-REQUIRED");
  EXPECT_EQ(last_->message, "String concatenation (`||`) requires both operands to be VARCHAR "
                            "when defining feature f; got VARCHAR || BIGINT. Expected: VARCHAR "
                            "|| VARCHAR.");
}

TEST_F(ValidationTest, UnificationWidensWithinOneComparisonClass) {
  def("f", "COALESCE_FN");
  InferenceContext c = ctx("f");
  auto t = [](const char* text) { return datamodel::deserialize_type(text); };
  // Results are serialized so that types are compared by their text and not by pointer.
  auto unify = [&](std::vector<TypePtr> types) {
    return _unify_variadic_arg_types_or_operator_signature_unknown(c, "COALESCE", types)
        ->serialize(LanguageEnum::QUELM);
  };
  // INT fits into BIGINT, so the wider type wins.
  EXPECT_EQ(unify({t("INT"), t("BIGINT")}), "BIGINT");
  // Both decimals keep 8 digits before the point (10 - 2 and 12 - 4), and the larger scale is 4,
  // so 8 + 4 gives DECIMAL(12,4), which holds either without loss.
  EXPECT_EQ(unify({t("DECIMAL(10,2)"), t("DECIMAL(12,4)")}), "DECIMAL(12,4)");
  EXPECT_EQ(unify({t("DATE")}), "DATE");
  // A single type has nothing to be unified with. The pointers are compared, so the very object
  // passed in must come back, not an equal copy.
  TypePtr only = t("JSON");
  EXPECT_EQ(_unify_variadic_arg_types_or_operator_signature_unknown(c, "X", {only}), only);
  // VARCHAR and BIGINT share no comparison class, so they are refused with the same code that the
  // variadic check uses.
  auto e = expect_error<UserException>(
      [&] {
        unify({t("VARCHAR"), t("BIGINT")});
      },
      "OPERATOR-VARIADIC-MIXED-ARGUMENT-TYPES");
  EXPECT_EQ(e.message, "Every argument to COALESCE must share one compatible type when defining "
                       "feature f; got mixed types in COALESCE(VARCHAR, BIGINT). Expected: "
                       "COALESCE(T, T...) where all parameters have the same type.");
  // An empty list has no type to return. It counts as an internal error, not a user error.
  expect_error<ApplicationException>([&] { unify({}); }, "VARIADIC-TYPES-EMPTY");
}

// ---------------------------------------------------------------------------------------------
// Annotations, availability, dialect parameters, declared signatures

TEST_F(ValidationTest, EntityAnnotationsPassOnlyWhereFunctionsCarryThem) {
  // The second argument is the entity annotation, which makes this type differ from the plain
  // BIGINT of `n`.
  def("key", "INPUT", {}, scalar_type("BIGINT", "customer"));
  // These two made-up names pass because of their category, not because the function is known by
  // name.
  add({.name = "ZQ_AGG", .category = FunctionCategoryEnum::GROUP_BY__NUMERIC});
  add({.name = "ZQ_WF", .category = FunctionCategoryEnum::WINDOW_FUNCTION});
  struct Case {
    const char* function;
    const char* code;
  };
  // UPPER must stay the only failing row, because the message checked after the loop is read from
  // `last_`.
  const Case cases[] = {{"IF", ""},
                        {"CONTAINS", ""},
                        {"REPEAT", ""},
                        {"CARRY", ""},
                        {"ZQ_AGG", ""},
                        {"ZQ_WF", ""},
                        {"UPPER", "ANNOTATIONS-NOT-ALLOWED"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // The plain argument comes first, so the check has to go past it and name `p`, the one that
    // carries the annotation.
    def("f", c.function,
        {{"plain", Expression::Identifier("n")}, {"p", Expression::Identifier("key")}});
    EXPECT_EQ(run(_validate_annotations), c.code);
  }
  EXPECT_EQ(last_->message,
            "Function UPPER() does not support entity annotations in its parameter 'p' when "
            "defining feature f. Check your usage of this function or remove the annotation with "
            "UNSAFE_CAST().");
}

TEST_F(ValidationTest, RandomAndFriendsOnlyUnderConstantEvaluation) {
  def("f", "RANDOM");
  def("g", "UPPER");
  // No evaluation reference has been pushed yet, so this is an ordinary context and RANDOM is
  // refused.
  EXPECT_EQ(run(_validate_function_availability), "FUNCTION-NOT-SUPPORTED");
  EXPECT_EQ(last_->message, "RANDOM() is only supported in constant-evaluation contexts when "
                            "defining feature f. Use @eval_as_text() or @eval_as_literal() where "
                            "appropriate.");
  EXPECT_EQ(run(_validate_function_availability, "g"), "");
  // The references form a stack whose joined text decides the answer. The assertion below pins
  // that text, so that a change in how it is joined shows up there first.
  shared::set_output_data_stack("default");
  shared::set_output_data_stack("eval_const_rewrite");
  ASSERT_EQ(shared::get_current_reference(), "default.eval_const_rewrite");
  EXPECT_EQ(run(_validate_function_availability), "");
  // A reference nested under the evaluation is ordinary again: only the evaluation itself may use
  // these functions.
  shared::set_output_data_stack("deeper");
  EXPECT_EQ(run(_validate_function_availability), "FUNCTION-NOT-SUPPORTED");
  shared::pop_output_data_stack();
  // The evaluation's fetch pushes the evaluation's reference once more: still the evaluation.
  shared::set_output_data_stack("eval_const_rewrite");
  EXPECT_EQ(run(_validate_function_availability), "");
  // One repeat is accepted and a second is not: the stack is now "default" followed by three equal
  // references.
  shared::set_output_data_stack("eval_const_rewrite");
  EXPECT_EQ(run(_validate_function_availability), "FUNCTION-NOT-SUPPORTED");
  // These three pops remove all the evaluation references and leave "default", on which another
  // "default" is then pushed. Without the right number of pops the next refusal would be tested
  // against a different stack.
  shared::pop_output_data_stack();
  shared::pop_output_data_stack();
  shared::pop_output_data_stack();
  shared::set_output_data_stack("default");
  EXPECT_EQ(run(_validate_function_availability), "FUNCTION-NOT-SUPPORTED");
  shared::pop_output_data_stack();
  // The second context that permits them, tried with another function of the group.
  shared::set_output_data_stack("meta_evaluation");
  def("f", "SHUFFLE");
  EXPECT_EQ(run(_validate_function_availability), "");
}

TEST_F(ValidationTest, BigQueryRefusesStrposInstanceAndSplitLimit) {
  struct Case {
    const char* function;
    const char* param;
    bool given;
    LanguageEnum language;
    const char* code;
  };
  // The two limits are separate: DATAFUSION refuses the instance of STRPOS but accepts the limit
  // of SPLIT. The rows with `given` false pass an empty argument, which must be accepted even
  // where the parameter is unsupported.
  const Case cases[] = {
      {"STRPOS", "instance", true, LanguageEnum::BIGQUERY, "STRPOS-INSTANCE-NOT-SUPPORTED"},
      {"STRPOS", "instance", true, LanguageEnum::DUCKDB, ""},
      {"STRPOS", "instance", true, LanguageEnum::TRINO, ""},
      {"STRPOS", "instance", true, LanguageEnum::DATAFUSION, "STRPOS-INSTANCE-NOT-SUPPORTED"},
      {"STRPOS", "instance", false, LanguageEnum::DATAFUSION, ""},
      {"STRPOS", "instance", false, LanguageEnum::BIGQUERY, ""},
      {"SPLIT", "limit", true, LanguageEnum::BIGQUERY, "SPLIT-LIMIT-NOT-SUPPORTED"},
      {"SPLIT", "limit", true, LanguageEnum::DATAFUSION, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::string(shared::member_name(c.language)));
    // Set before the check runs, as the context takes its language from `lf`.
    lf.set_language(c.language);
    def("f", c.function, {{c.param, c.given ? Expression::LiteralBigint(2) : Expression::Empty()}});
    EXPECT_EQ(run(_validate_language_params), c.code);
  }
  // The last row passes and leaves `last_` alone, so this is still the exception of the BIGQUERY
  // row before it.
  EXPECT_EQ(last_->message, "The limit argument of SPLIT() is not available for SQL dialect "
                            "BIGQUERY when defining feature f.");
}

TEST_F(ValidationTest, DynamicFunctionsMustMatchADeclaredSignatureFirst) {
  // The last entry of the signature is the result, not an argument; the error text below therefore
  // offers ZQ_DYN(BIGINT, VARCHAR).
  add({.name = "ZQ_DYN",
       .positions = Strings{"a", "b"},
       .inference_mode = InferenceModeEnum::DYNAMIC,
       .signatures = {{{DT::BIGINT, DT::VARCHAR, DT::GUESS}, Value::dict()}}});
  // Identical signature without the dynamic mode, so any difference in outcome comes from the
  // mode.
  add({.name = "ZQ_STAT",
       .positions = Strings{"a", "b"},
       .signatures = {{{DT::BIGINT, DT::VARCHAR, DT::GUESS}, Value::dict()}}});
  // Dynamic but with no signature declared: there is nothing to match against, so any argument is
  // accepted.
  add({.name = "ZQ_DYN_NOSIG",
       .positions = Strings{"a"},
       .inference_mode = InferenceModeEnum::DYNAMIC});
  def("s", "INPUT", {}, scalar_type("VARCHAR"));
  auto f =
      def("f", "ZQ_DYN", {{"a", Expression::Identifier("n")}, {"b", Expression::Identifier("s")}});
  place_param(f, "b", 4, 9);
  EXPECT_EQ(run(_dynamic_pre_validation), "");
  // Only the value of `b` is replaced. Its recorded place stays, which is why the error can still
  // point at column 9.
  f->params.set("b", Expression::Identifier("n"));
  EXPECT_EQ(run(_dynamic_pre_validation), "FUNCTION-SIGNATURE-UNKNOWN_1");
  EXPECT_EQ((*last_->location)[0].column, 9);
  EXPECT_EQ(last_->message,
            "ZQ_DYN() has no matching signature for the inferred argument types when defining "
            "feature f; got ZQ_DYN(BIGINT, BIGINT). Expected one of: ZQ_DYN(BIGINT, VARCHAR).");
  // The same wrong pair, BIGINT and BIGINT, passes this check for a function that is not dynamic.
  def("g", "ZQ_STAT", {{"a", Expression::Identifier("n")}, {"b", Expression::Identifier("n")}});
  EXPECT_EQ(run(_dynamic_pre_validation, "g"), "");
  def("h", "ZQ_DYN_NOSIG", {{"a", Expression::Identifier("n")}});
  EXPECT_EQ(run(_dynamic_pre_validation, "h"), "");
}

} // namespace
} // namespace tarnvale::translator
