// UDF declarations: the record, the checks in their order, the per-dialect templates and the
// syntax-tree builder.
#include "components/translator/functions/sql/udf_sqlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/translator/sqlg/sqlg_test_support.h"
#include "datamodel/functions/registry.h"
#include "datamodel/types/Type.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using shared::LanguageEnum;
using udf_sqlg::build_udf_function_config_dict;
using udf_sqlg::UdfImplementations;
using value::Value;
using DT = shared::DataTypeEnum;

// What a call threw, flattened to plain fields so that tests can compare it with expected text.
struct Failure {
  std::string code, message;
  Value extensions;
};

// Runs f and turns its outcome into a Failure. Only the two project exception types are caught, so
// an exception of another kind escapes and fails the test instead of being mistaken for a refusal.
template <class F> Failure failure_of(F&& f) {
  try {
    f();
  } catch (const shared::UserException& e) {
    return {e.code, e.message, e.extensions};
  } catch (const shared::ApplicationException& e) {
    // The prefix keeps an application error from matching an expected user error with the same
    // code. It carries no extensions, so that field stays a default Value.
    return {"application error " + e.code, e.message, Value()};
  }
  // A call that throws nothing still yields a code, so a missing refusal shows up as an ordinary
  // mismatch against "no error".
  return {"no error", "", Value()};
}

TEST(UdfDeclaration, BuildsTheRecordFromTheDeclaration) {
  // The inputs carry stray spaces and lower case on purpose. "bigint " becomes BIGINT, which makes
  // the first two signatures equal and leaves two of the three. The function's own name is not
  // normalised and stays "my_Udf".
  const dm::FunctionConfig config = build_udf_function_config_dict(
      "my_Udf", {" x", "y"},
      {{"bigint ", "BIGINT", "BIGINT"},
       {"BIGINT", "BIGINT", "BIGINT"},
       {"DOUBLE", "DOUBLE", "DOUBLE"}},
      {{LanguageEnum::TRINO, "x + y"}, {LanguageEnum::DUCKDB, "x * y"}});
  EXPECT_EQ(config.name, "my_Udf");
  EXPECT_EQ(config.category, shared::FunctionCategoryEnum::UDF);
  EXPECT_EQ(*config.positions, (std::vector<std::string>{"X", "Y"}));
  ASSERT_EQ(config.signatures.size(), 2u); // the repeated signature once
  // A signature lists the parameter types in order and the return type last, so two parameters
  // need three entries.
  EXPECT_EQ(config.signatures[0].first,
            (dm::FunctionSignature{DT::BIGINT, DT::BIGINT, DT::BIGINT}));
  EXPECT_EQ(config.signatures[1].first,
            (dm::FunctionSignature{DT::DOUBLE, DT::DOUBLE, DT::DOUBLE}));
  // ASSERT stops the test here if the size is wrong, since the lines below index both elements.
  ASSERT_EQ(config.templates.size(), 2u); // declared dialects only, in declaration order
  EXPECT_EQ(config.templates[0].language, LanguageEnum::TRINO);
  // The call has the type its SIGNATURE returns, whatever the body computes.
  EXPECT_EQ(config.templates[0].text,
            "CAST(({{ jterm(p('X')) }}) + ({{ jterm(p('Y')) }}) AS {{ gt(identifier) }})");
  EXPECT_EQ(config.templates[1].language, LanguageEnum::DUCKDB);
  // A dialect without a body is no error at declaration: the lookup just gives a null pointer. The
  // refusal comes when a call is lowered for that dialect, as UdfBuilderTest shows.
  EXPECT_EQ(config.template_for(LanguageEnum::BIGQUERY), nullptr);
  EXPECT_EQ(config.inference_mode, shared::InferenceModeEnum::STATIC);
  EXPECT_EQ(config.eval_strategy->size(), 2u);
  EXPECT_TRUE(config.sqlglot_builder.is_callable());
}

// Several cases break more than one rule, so the reported code shows which check runs first.
// Reordering the checks in the builder changes these results even if each check still works.
TEST(UdfDeclaration, RefusesInTheOrderOfItsChecks) {
  // A valid signature for one parameter: its type, then the return type. With two parameters it is
  // one entry short.
  const std::vector<std::vector<std::string>> one = {{"BIGINT", "BIGINT"}};
  const UdfImplementations duck = {{LanguageEnum::DUCKDB, "x"}};
  struct Case {
    const char* trace;
    std::vector<std::string> params;
    std::vector<std::vector<std::string>> signatures;
    UdfImplementations bodies;
    const char* code;
    // A null message means that only the code and the feature label are compared.
    const char* message;
  };
  // The duplicate-name case would also fail on arity (two names need three types, one has two) and
  // on the unknown column x, so the name check must come before both. In "first bad signature
  // decides", the unknown type in the first signature beats the wrong arity of the second, so each
  // signature is checked in full before the next. In the last case, "d + c + d + a" with
  // parameters a and b reports "c, d": repeats are dropped, the names are sorted, and a matches A.
  const std::vector<Case> cases = {
      {"no parameters wins over everything",
       {},
       {},
       {},
       "UDF-NO-PARAMETERS",
       "UDF 'f' requires at least one named parameter in SIGNATURE."},
      {"names equal once trimmed and upper-cased",
       {"a", "A "},
       one,
       duck,
       "UDF-DUPLICATE-PARAMETER",
       "UDF 'f' SIGNATURE parameter names must be unique."},
      {"no signature before no body",
       {"x"},
       {},
       {},
       "UDF-NO-SIGNATURES_2",
       "UDF 'f' requires at least one SIGNATURE."},
      {"no body",
       {"x"},
       one,
       {},
       "UDF-NO-IMPLEMENTATION_2",
       "UDF 'f' requires at least one IMPLEMENTED AS <dialect> SQL (...) clause."},
      {"arity",
       {"x", "y"},
       {{"BIGINT", "BIGINT"}},
       duck,
       "UDF-SIGNATURE-ARITY",
       "UDF 'f' SIGNATURE must declare 2 parameter type(s) and one return type; got 2 type(s)."},
      {"first bad signature decides",
       {"x"},
       {{"nosuch", "BIGINT"}, {"BIGINT"}},
       duck,
       "UDF-SIGNATURE-UNKNOWN-TYPE",
       "UDF 'f' SIGNATURE contains unknown type 'NOSUCH'."},
      {"signatures before bodies",
       {"x"},
       {{"BIGINT"}},
       {{LanguageEnum::DUCKDB, "SELECT 1"}},
       "UDF-SIGNATURE-ARITY",
       "UDF 'f' SIGNATURE must declare 1 parameter type(s) and one return type; got 1 type(s)."},
      {"blank body",
       {"x"},
       one,
       {{LanguageEnum::TRINO, "  \n"}},
       "UDF-EMPTY-EXPRESSION",
       "UDF 'f' requires a non-empty SQL expression for dialect TRINO."},
      {"subquery",
       {"x"},
       one,
       {{LanguageEnum::DUCKDB, "x + (SELECT 1)"}},
       "UDF-EXPRESSION-NOT-SCALAR",
       "UDF 'f' only accepts a scalar SQL expression for dialect DUCKDB; statements, subqueries, "
       "and table references are not supported."},
      {"EXISTS, even with unknown columns",
       {"x"},
       one,
       {{LanguageEnum::BIGQUERY, "EXISTS (SELECT zz FROM t)"}},
       "UDF-EXPRESSION-NOT-SCALAR",
       nullptr},
      {"statement",
       {"x"},
       one,
       {{LanguageEnum::DUCKDB, "SELECT x FROM t"}},
       "UDF-EXPRESSION-NOT-SCALAR",
       nullptr},
      {"one unknown column",
       {"x"},
       one,
       {{LanguageEnum::DUCKDB, "t.x + 1"}},
       "UDF-UNKNOWN-COLUMN",
       "UDF \"f\" SQL expression for dialect DUCKDB references column t.x that is not declared "
       "parameters (X)."},
      {"every unknown column at once",
       {"a", "b"},
       {{"BIGINT", "BIGINT", "BIGINT"}},
       {{LanguageEnum::DATAFUSION, "d + c + d + a"}},
       "UDF-UNKNOWN-COLUMN",
       "UDF \"f\" SQL expression for dialect DATAFUSION references columns c, d that are not "
       "declared parameters (A, B)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    const Failure f =
        failure_of([&] { build_udf_function_config_dict("f", c.params, c.signatures, c.bodies); });
    EXPECT_EQ(f.code, c.code);
    if (c.message) {
      EXPECT_EQ(f.message, c.message);
    }
    EXPECT_EQ(f.extensions.getitem(Value("feature_label")).str(), "UDF f");
  }
  // Kept out of the table because the message ends in the parser's own text; only the part before
  // it is compared.
  const Failure parse = failure_of([&] {
    build_udf_function_config_dict("f", {"x"}, one, {{LanguageEnum::DUCKDB, "x +* )"}});
  });
  EXPECT_EQ(parse.code, "UDF-EXPRESSION-PARSE-ERROR");
  EXPECT_TRUE(
      parse.message.starts_with("UDF 'f' SQL expression for dialect DUCKDB failed to parse: "))
      << parse.message;
}

TEST(UdfDeclaration, ReadsTheFourDialectWords) {
  for (const char* word : {" duckdb", "Trino", "BIGQUERY ", "datafusion"})
    EXPECT_NO_THROW(udf_sqlg::parse_udf_sql_dialect(word)) << word;
  EXPECT_EQ(udf_sqlg::parse_udf_sql_dialect(" duckdb"), LanguageEnum::DUCKDB);
  // The word is quoted in the message exactly as given, so " snowflake " keeps its spaces there
  // although accepted words are trimmed before matching.
  for (const char* word : {"postgres", "sql", "", " snowflake "}) {
    const Failure f = failure_of([&] { udf_sqlg::parse_udf_sql_dialect(word); });
    EXPECT_EQ(f.code, "UDF-UNKNOWN-DIALECT");
    EXPECT_EQ(f.message, "UDF implementations only accept SQL dialects DUCKDB, TRINO, BIGQUERY, "
                         "or DATAFUSION; got " +
                             value::py_str_repr(word) + ".");
  }
}

// The template rendered with p giving the parameter's name and jterm writing it as <NAME>.
std::string rendered(const std::string& template_text) {
  // With these two functions, "({{ jterm(p('X')) }}) + 1" renders as "(<X>) + 1". No gt or
  // identifier is supplied, because the body's template has no outer CAST; that appears only in
  // the text of the finished record.
  const Value p = Value::function("p", [](const value::CallArgs& a) { return a.args.at(0); });
  const Value jterm = Value::function(
      "jterm", [](const value::CallArgs& a) { return Value("<" + a.args.at(0).str() + ">"); });
  return shared::TemplateCompiled(template_text).render({{"p", p}, {"jterm", jterm}});
}

TEST(UdfTemplate, IsTheBoundBodyWrittenAgainWithReferencesToTheArguments) {
  struct Case {
    std::vector<std::string> params;
    const char* body;
    const char* rendered;
  };
  // Each reference is wrapped in parentheses so that an argument stays one operand: with a + b
  // given for x, x * 2 must become (a + b) * 2, not a + b * 2. The parameter named JTERM checks
  // that a name shared with a template function is still treated as a parameter.
  const Case cases[] = {
      {{"X"}, "x + 1", "(<X>) + 1"},
      // Literals, quoted names and field names keep their text; a quoted parameter is the
      // parameter.
      {{"R", "X"}, "r.x || 'x' || \"X\"", "(<R>).x || 'x' || (<X>)"},
      {{"P", "JTERM"}, "p + jterm", "(<P>) + (<JTERM>)"},
      // The template language's markup is the body's own text.
      {{"X"}, "'{{' || '{%' || '#}' || '{#' || x", "'{{' || '{%' || '#}' || '{#' || (<X>)"},
      {{"X"}, "{'k': x, 'j': {'i': 1}}", "{'k': (<X>), 'j': {'i': 1}}"},
      // Comments do not reach the SQL, where they would hide what follows them.
      {{"X"}, "  x -- the argument\n", "(<X>)"},
      {{"X"}, "x", "(<X>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(rendered(udf_sqlg::jinja_template_from_udf_sql(c.body, LanguageEnum::DUCKDB, c.params,
                                                             "f")),
              c.rendered);
  }
  // The dialect's generator writes it: DataFusion quotes and lower-cases names.
  EXPECT_EQ(rendered(udf_sqlg::jinja_template_from_udf_sql(
                "x + \"Other\".y", LanguageEnum::DATAFUSION, {"x", "other"}, "f")),
            "(<X>) + (<OTHER>).y");
}

// Runs a declared function through the whole path: declare puts it in the local registry as
// PLUS_ONE, then call defines feature F on it and lowers F to SQL. declare must come first. A
// later declare in the same test takes the place of the earlier one, and each call defines F
// again.
class UdfBuilderTest : public sqlg::testing_support::SqlgTest {
protected:
  void declare(const UdfImplementations& bodies, std::vector<std::string> params = {"X"}) {
    // One BIGINT for each parameter and one for the return type, which satisfies the arity check
    // for any number of parameters.
    std::vector<std::string> signature(params.size() + 1, "BIGINT");
    dm::get_local_function_registry()->put_function(std::make_shared<const dm::FunctionConfig>(
        build_udf_function_config_dict("PLUS_ONE", params, {signature}, bodies)));
  }
  using Args = std::vector<std::pair<std::string, dm::ExprPtr>>;
  // Argument names must be upper case, as the record stores them, even if declare was given
  // lower-case ones. An empty list stands for X bound to column B, so a call without arguments
  // cannot be tested through this helper.
  std::string call(LanguageEnum language, Args params = {}) {
    if (params.empty())
      params.emplace_back("X", Expression::Identifier("B"));
    feature("F", "PLUS_ONE", params, dm::deserialize_type("BIGINT"));
    return lower(Expression::Identifier("F"), language);
  }
};

TEST_F(UdfBuilderTest, PutsTheArgumentsIntoTheDialectsOwnBody) {
  declare({{LanguageEnum::DUCKDB, "x * x + length('x')"},
           {LanguageEnum::TRINO, "x"},
           {LanguageEnum::DATAFUSION, "x + 1"}});
  // Each use gets its own copy; the literal is left alone; the call has its SIGNATURE's type.
  EXPECT_EQ(call(LanguageEnum::DUCKDB), "CAST(\"B\" * \"B\" + LENGTH('x') AS BIGINT)");
  // The same call again must give the same text. It would not if the first lowering had put its
  // arguments into a syntax tree that later calls share.
  EXPECT_EQ(call(LanguageEnum::DUCKDB), "CAST(\"B\" * \"B\" + LENGTH('x') AS BIGINT)");
  // The cast stays even when the body is nothing but the parameter.
  EXPECT_EQ(call(LanguageEnum::TRINO), "CAST(\"B\" AS BIGINT)");
  EXPECT_EQ(call(LanguageEnum::DATAFUSION), "CAST(\"b\" + 1 AS BIGINT)");
  // The declaration above was accepted with three bodies; only lowering for the fourth dialect
  // fails. The message lists the implemented dialects alphabetically, not in the order declared.
  const Failure f = failure_of([&] { call(LanguageEnum::BIGQUERY); });
  EXPECT_EQ(f.code, "UDF-NOT-SUPPORTED-DIALECT");
  EXPECT_EQ(f.message, "UDF \"PLUS_ONE\" has no IMPLEMENTED AS BIGQUERY SQL (...) body "
                       "(implemented: DATAFUSION, DUCKDB, TRINO) when defining feature F. Add "
                       "IMPLEMENTED AS BIGQUERY SQL (...) for this backend.");
  EXPECT_EQ(f.extensions.getitem(Value("feature_name")).str(), "F");
}

TEST_F(UdfBuilderTest, FieldsOfARowParameterAndMarkersThatNameNoParameter) {
  // Only r is a reference to a parameter; amount is a field name and passes through as written,
  // without quotes.
  declare({{LanguageEnum::DUCKDB, "r.amount + n"}}, {"r", "n"});
  const Args params = {{"R", Expression::Identifier("A")}, {"N", Expression::Identifier("B")}};
  EXPECT_EQ(call(LanguageEnum::DUCKDB, params), "CAST(\"A\".amount + \"B\" AS BIGINT)");
  // The marker passes the declaration's checks, since declare runs outside failure_of and would
  // fail the test if it threw. The missing argument is found only when the call is lowered, and it
  // is reported as an application error, not a user error.
  declare({{LanguageEnum::DUCKDB, "x + :other"}});
  EXPECT_EQ(failure_of([&] { call(LanguageEnum::DUCKDB); }).code,
            "application error UDF-PLACEHOLDER-MISSING-ARGUMENT");
}

} // namespace
} // namespace tarnvale::translator::functions::sql
