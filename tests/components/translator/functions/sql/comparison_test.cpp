// The comparison catalogue: its registration, and the NULL, NaN and precision rules of both
// emitters run on DuckDB over typed columns (values no documented example can carry yet).
#include "components/translator/functions/sql/comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/translator/jterm.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "datamodel/functions/example.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using dm::ExprPtr;
using shared::DataTypeEnum;
using shared::LanguageEnum;
using sqlg::testing_support::duckdb;
using sqlg::testing_support::expect_parses_back;
using value::Value;

// Wraps expressions in one array expression, the form in which the catalogue takes candidate
// lists, chain operators, chain operands and per-segment digits. An empty vector gives an empty
// array, which is a different argument from Expression::Empty(): the error tests use it to reach
// the empty-list checks.
ExprPtr arr(std::vector<ExprPtr> items) {
  return std::make_shared<dm::ArrayExpr>(std::move(items));
}

// --- Registration ------------------------------------------------------------------------------

TEST(ComparisonCatalogue, RegistersFortyOneRecordsInOrderLinkedBothWays) {
  // A registry of its own keeps the counts below exact, since nothing but comparison_module() is
  // registered in it: 20 operators and 21 functions make the 41 records.
  dm::FunctionRegistry registry;
  functions::register_module(registry, comparison_module());
  EXPECT_EQ(registry.operators.size(), 20u);
  EXPECT_EQ(registry.functions.size(), 21u);
  std::size_t examples = 0;
  std::vector<std::string> order;
  for (const auto& entry : comparison_module().entries) {
    const std::string_view name = entry.name;
    SCOPED_TRACE(std::string(name));
    order.emplace_back(name);
    // Function entries yield a null pointer here and go to the else branch. An operator entry that
    // the registry cannot find goes there too, where the has_operator_form and lookup checks run
    // under its name.
    if (const auto op = entry.is_operator() ? registry.get_operator(name) : nullptr) {
      // This has to be an ASSERT, because the next statement reads front() of the linked list and
      // would be undefined on an empty one.
      ASSERT_TRUE(op->linked_functions && op->linked_functions->size() == 1);
      const auto fn = registry.get_function(op->linked_functions->front());
      ASSERT_TRUE(fn);
      // Comparing with a one-element vector checks the way back and its uniqueness together: the
      // function must point to this operator and to no other.
      EXPECT_EQ(fn->linked_operators, std::vector<std::string>{op->name});
      EXPECT_EQ(fn->category, op->category);
      examples += dm::examples_of(op->examples).size();
    } else {
      const auto fn = registry.get_function(name);
      ASSERT_TRUE(fn);
      EXPECT_TRUE(fn->has_operator_form);
      // The two are parallel lists, one evaluation strategy for each argument position, so a
      // parameter added to one of them has to be added to the other.
      EXPECT_EQ(fn->eval_strategy->size(), fn->positions->size());
      examples += dm::examples_of(fn->examples).size();
    }
  }
  // The sum covers the operator records and the function records. Adding or dropping one
  // documented example in either form changes it, so the number has to be updated along with the
  // catalogue.
  EXPECT_EQ(examples, 242u);
  // Each operator form comes right before its function form; the chain stands alone at the end.
  EXPECT_EQ(order.front(), "LESS_THAN_OP");
  EXPECT_EQ(order[1], "LESS_THAN");
  EXPECT_EQ(order.back(), "COMPARE_CHAIN");
  EXPECT_TRUE(registry.get_function("COMPARE_CHAIN")->linked_operators.empty());
  // The plain names must stay unregistered in this module; the emission tests below reach these
  // functions as GREATEST_FN and LEAST_FN.
  EXPECT_FALSE(registry.get_function("GREATEST"));
  EXPECT_FALSE(registry.get_function("LEAST"));
}

TEST(ComparisonCatalogue, ConstantsAndSignatureTables) {
  using namespace comparison;
  EXPECT_EQ(_W, "38");
  EXPECT_EQ(_D, "15");
  EXPECT_EQ(signatures_comparison1().size(), 10u);
  EXPECT_EQ(signatures_comparison3().size(), 10u);
  const auto& two = signatures_comparison2();
  ASSERT_EQ(two.size(), 20u);
  using DT = DataTypeEnum;
  // The order of the table is part of what is checked. The first two entries differ only in their
  // third slot, BIGINT or EMPTY, which are the two forms the digits argument takes in the tests
  // below: a literal precision or Expression::Empty().
  EXPECT_EQ(two[0].first, (dm::FunctionSignature{DT::BIGINT, DT::BIGINT, DT::BIGINT, DT::BOOLEAN}));
  EXPECT_EQ(two[1].first, (dm::FunctionSignature{DT::BIGINT, DT::BIGINT, DT::EMPTY, DT::BOOLEAN}));
  EXPECT_EQ(two.back().first, (dm::FunctionSignature{DT::ROW, DT::ROW, DT::EMPTY, DT::BOOLEAN}));
  // The length pins the template text as a whole, so even a change of whitespace or indentation
  // fails here and has to be made on purpose.
  EXPECT_EQ(_SQL_TEMPLATE_COMPARE_CHAIN().size(), 2110u);
  EXPECT_EQ(_rr_infix_cmp("<"),
            "Diagram(\n  Sequence(\n    NonTerminal(\"expr1\"),\n    Terminal(\"<\"),\n    "
            "NonTerminal(\"expr2\"),\n  )\n)");
  EXPECT_EQ(_rr_is_distinct_from(true),
            "Diagram(\n  Sequence(\n    NonTerminal(\"expr1\"),\n    Terminal(\"IS\"),\n    "
            "Terminal(\"NOT\"),\n    Terminal(\"DISTINCT\"),\n    Terminal(\"FROM\"),\n    "
            "NonTerminal(\"expr2\"),\n  )\n)");
}

TEST(ComparisonCatalogue, NotesAndTemplatesKeepTheirExactShape) {
  using namespace comparison;
  const auto lt_fn = less_than_function();
  const auto lt_op = less_than_operator();
  const std::string& fn_notes = *lt_fn.doc->notes();
  const std::string& op_notes = *lt_op.doc->notes();
  EXPECT_EQ(std::count(fn_notes.begin(), fn_notes.end(), '\n'), 7); // eight lines
  EXPECT_NE(fn_notes.front(), '\n');
  EXPECT_EQ(op_notes.front(), '\n');
  EXPECT_EQ(op_notes.back(), '\n');
  EXPECT_EQ(std::count(op_notes.begin(), op_notes.end(), '\n'), 11); // ten lines between breaks
  // The function notes end on their last bullet without a line break, unlike the operator notes
  // checked above, which begin and end with one.
  EXPECT_TRUE(not_equals_function().doc->notes()->ends_with("- Opposite of equals (`=`)"));
  // EQUALS has a text per dialect and no generic one; GREATEST adds DuckDB, DataFusion and
  // BigQuery.
  std::set<LanguageEnum> keys;
  for (const auto& t : equals_function().templates)
    keys.insert(t.language);
  // Comparing whole sets fails on an extra key as well as on a missing one, so a generic text
  // added to EQUALS would be noticed here.
  EXPECT_EQ(keys, (std::set<LanguageEnum>{LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                          LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}));
  EXPECT_EQ(greatest_function().templates.size(), 4u);
  // Two calls of a factory give equal, separate records.
  const auto again = less_than_function();
  EXPECT_EQ(again.templates[0].text, lt_fn.templates[0].text);
  // The documentation is held by pointer, so equal text is not enough: a shared object would let a
  // change made through one record show up in the other.
  EXPECT_NE(again.doc.get(), lt_fn.doc.get());
  // The leading line break, the indentation and the trailing blanks belong to the stored template
  // text. Trimming or reindenting the literal in the catalogue breaks these two checks although
  // the SQL would mean the same.
  EXPECT_TRUE(lt_fn.templates[0].text.starts_with("\n            {% if p('digits').is_empty() %}"));
  EXPECT_TRUE(lt_fn.templates[0].text.ends_with("{% endif %}\n        "));
}

// --- Emission over typed columns ---------------------------------------------------------------

// Columns A, B and C of given types and values, compared by one catalogue call.
class ComparisonEmitTest : public sqlg::testing_support::SqlgTest {
protected:
  // The base fixture is set up first, then the module's records are put into the local function
  // registry, where the feature F can refer to them by name.
  void SetUp() override {
    SqlgTest::SetUp();
    functions::put_module_functions(*dm::get_local_function_registry(), comparison_module());
  }
  // A column: its Quelm type and the DuckDB text of its value.
  struct Column {
    const char* type;
    // The text goes unquoted into CAST(value AS type), so it must be a complete DuckDB expression.
    // Strings and special floats bring their own quotes, as in '100%' or 'NaN', while a bare NULL
    // gives a typed NULL.
    const char* value;
  };
  // Defines the columns as INPUT features A, B and C in order and keeps them for run(), so the
  // types the emitters see and the values DuckDB gets come from one list. There are three names,
  // so a test may pass at most three columns.
  void columns(std::vector<Column> cols) {
    cols_ = std::move(cols);
    const char* names[] = {"A", "B", "C"};
    for (std::size_t i = 0; i < cols_.size(); ++i)
      feature(names[i], "INPUT", {}, dm::deserialize_type(cols_[i].type));
  }
  ExprPtr col(const char* name) { return Expression::Identifier(name); }
  sqlg::SqlgContextPtr ctx(LanguageEnum language) { return context(language, {"A", "B", "C"}); }
  // Renders F through the catalogue's template texts: the lookup is made for the given language,
  // and A, B and C are passed as explicit nodes so that they appear as column names in the SQL.
  // Nothing is cached here, so the result follows the latest columns() and call().
  std::string by_template(LanguageEnum language) {
    Value names = Value::list();
    for (const char* n : {"A", "B", "C"})
      names.items().push_back(Value(n));
    Value jterm = jterm_factory({.local_features = lf_,
                                 .language = language,
                                 .explicit_nodes = names,
                                 .get_function_template_func = function_template_lookup(language)});
    return render_jterm(jterm, Expression::Identifier("F"));
  }
  // The second emitter: it builds a SQL tree for F and then writes that tree out in the given
  // language. A coded error of a builder leaves through this call as an exception.
  std::string by_tree(LanguageEnum language) {
    return sqlg::testing_support::sql_of(
        sqlg::expr_to_sqlglot(Expression::Identifier("F"), ctx(language)), language);
  }
  // Evaluates one DuckDB expression over a single row made of the current columns. With A = 1 and
  // B = 2 as BIGINT, the text "A" < "B" runs as SELECT "A" < "B" FROM (SELECT CAST(1 AS BIGINT) AS
  // "A", CAST(2 AS BIGINT) AS "B") AS t. The casts matter: without them a bare NULL or an empty
  // array would not carry the declared type.
  std::string run(const std::string& sql) {
    std::string from = "SELECT ";
    const char* names[] = {"A", "B", "C"};
    for (std::size_t i = 0; i < cols_.size(); ++i)
      from += std::string(i ? ", " : "") + "CAST(" + cols_[i].value + " AS " +
              dm::deserialize_type(cols_[i].type)->serialize(LanguageEnum::DUCKDB) + ") AS \"" +
              names[i] + "\"";
    const auto rows = duckdb().rows("SELECT " + sql + " FROM (" + from + ") AS t");
    // A failed query or an unexpected number of rows becomes a marker text, so the caller's
    // comparison fails with a readable value. It differs from <NULL>, which is the answer of a
    // query that ran and returned NULL.
    return rows && rows->size() == 1 ? rows->front() : "<no row>";
  }
  // Both emitters' DuckDB answers, and Trino and BigQuery read back.
  std::pair<std::string, std::string> both() {
    // Only DuckDB runs the SQL here. For Trino and BigQuery the check is that the text of each
    // emitter parses in that dialect, which says nothing about its result.
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
      expect_parses_back(by_tree(language), language);
      expect_parses_back(by_template(language), language);
    }
    // The order is template first, tree second. Callers unpack the pair by position, so swapping
    // the two would put the wrong emitter's name on a failure.
    return {run(by_template(LanguageEnum::DUCKDB)), run(by_tree(LanguageEnum::DUCKDB))};
  }
  // Defines the feature F that both emitters render. F refers to its operands by column name, so a
  // test can call columns() again afterwards and run the same F over other values and types.
  void call(const char* function, std::vector<std::pair<std::string, ExprPtr>> params) {
    feature("F", function, std::move(params));
  }
  // The columns that run() turns into its one-row subquery. They are written only by columns(),
  // which also updates the features, so the two stay in step.
  std::vector<Column> cols_;
};

TEST_F(ComparisonEmitTest, NestedNullMakesCompositeComparisonsNullOnBothPaths) {
  struct Case {
    const char* name;
    const char* function;
    Column a, b;
    const char* expected;
  };
  // The rule is that a NULL anywhere inside an operand makes the whole comparison NULL, even where
  // the visible parts already decide it. In the first case 1 < 2 settles the order on field a, and
  // in the fourth 1 against 0 settles it on the first element, yet both must give <NULL>. An empty
  // array contains no element that could be NULL, so it compares normally.
  const Case cases[] = {
      {"row with a NULL field, first fields differ",
       "LESS_THAN",
       {"ROW(a BIGINT, b BIGINT)", "{'a': 1, 'b': NULL}"},
       {"ROW(a BIGINT, b BIGINT)", "{'a': 2, 'b': 0}"},
       "<NULL>"},
      {"rows without NULL",
       "LESS_THAN",
       {"ROW(a BIGINT, b BIGINT)", "{'a': 1, 'b': 5}"},
       {"ROW(a BIGINT, b BIGINT)", "{'a': 2, 'b': 0}"},
       "true"},
      {"poisoned pair differing everywhere",
       "EQUALS",
       {"ROW(a BIGINT, b BIGINT)", "{'a': 1, 'b': NULL}"},
       {"ROW(a BIGINT, b BIGINT)", "{'a': 2, 'b': 2}"},
       "<NULL>"},
      {"array of arrays with a NULL inside",
       "GREATER_THAN_OR_EQUALS",
       {"ARRAY(ARRAY(BIGINT))", "[[1, NULL]]"},
       {"ARRAY(ARRAY(BIGINT))", "[[0]]"},
       "<NULL>"},
      {"array of rows with a NULL field",
       "NOT_EQUALS",
       {"ARRAY(ROW(a BIGINT))", "[{'a': NULL}]"},
       {"ARRAY(ROW(a BIGINT))", "[{'a': 1}]"},
       "<NULL>"},
      {"empty arrays hold no NULL",
       "EQUALS",
       {"ARRAY(BIGINT)", "[]"},
       {"ARRAY(BIGINT)", "[]"},
       "true"},
      {"a NULL array", "LESS_THAN", {"ARRAY(BIGINT)", "NULL"}, {"ARRAY(BIGINT)", "[1]"}, "<NULL>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    columns({c.a, c.b});
    call(c.function, {{"expr1", col("A")}, {"expr2", col("B")}, {"digits", Expression::Empty()}});
    EXPECT_EQ(run(by_tree(LanguageEnum::DUCKDB)), c.expected);
    EXPECT_EQ(run(by_template(LanguageEnum::DUCKDB)), c.expected);
  }
}

// BETWEEN, IN and chains over composites, and deeper nesting: both emitters keep one answer, and
// the template SQL reads back in the other dialects.
TEST_F(ComparisonEmitTest, CompositeFamiliesAgreeOnBothPathsWithNulls) {
  struct Case {
    const char* name;
    // The name also selects how the test loop lays out the arguments; a function that the loop
    // does not know by name gets the expr1, expr2 and digits layout.
    const char* function; // COMPARE_CHAIN runs A < B < C
    std::vector<Column> cols;
    const char* expected;
  };
  const Column row_null = {"ROW(a BIGINT, b BIGINT)", "{'a': 1, 'b': NULL}"};
  const Column row_12 = {"ROW(a BIGINT, b BIGINT)", "{'a': 1, 'b': 2}"};
  const Column row_00 = {"ROW(a BIGINT, b BIGINT)", "{'a': 0, 'b': 0}"};
  const Column row_99 = {"ROW(a BIGINT, b BIGINT)", "{'a': 9, 'b': 9}"};
  const Column row_0null = {"ROW(a BIGINT, b BIGINT)", "{'a': 0, 'b': NULL}"};
  const Column row_22 = {"ROW(a BIGINT, b BIGINT)", "{'a': 2, 'b': 2}"};
  // Each pair is judged by itself and the results combine in three-valued logic. For row_99
  // between row_0null and row_22, the lower test is NULL and the upper test (9, 9) <= (2, 2) is
  // false, so the AND is false and NOT BETWEEN is true. For row_12 in (row_null, row_12), NULL OR
  // true is true; with row_22 as the probe it is NULL OR false, which stays NULL.
  const Case cases[] = {
      {"probe poisons both conjuncts", "BETWEEN", {row_null, row_00, row_22}, "<NULL>"},
      {"poisoned bound, other conjunct false", "BETWEEN", {row_99, row_0null, row_22}, "false"},
      {"NOT BETWEEN of a poisoned bound, other conjunct false",
       "NOT_BETWEEN",
       {row_99, row_0null, row_22},
       "true"},
      {"clean rows inside the range", "BETWEEN", {row_12, row_00, row_22}, "true"},
      {"poisoned probe", "IN_LIST", {row_null, row_null, row_12}, "<NULL>"},
      {"poisoned candidate, another matches", "IN_LIST", {row_12, row_null, row_12}, "true"},
      {"poisoned candidate, none matches", "IN_LIST", {row_22, row_null, row_12}, "<NULL>"},
      {"NOT IN: poisoned candidate, another matches",
       "NOT_IN_LIST",
       {row_12, row_null, row_12},
       "false"},
      {"NOT IN: clean candidates, none matches", "NOT_IN_LIST", {row_22, row_00, row_12}, "true"},
      {"chain with a poisoned middle operand",
       "COMPARE_CHAIN",
       {row_00, row_null, row_99},
       "<NULL>"},
      {"chain: poisoned segment AND a false one",
       "COMPARE_CHAIN",
       {row_22, row_00, row_0null},
       "false"},
      {"clean chain", "COMPARE_CHAIN", {row_00, row_12, row_22}, "true"},
      {"NULL inside a row nested in a row",
       "EQUALS",
       {{"ROW(a BIGINT, r ROW(b BIGINT))", "{'a': 1, 'r': {'b': NULL}}"},
        {"ROW(a BIGINT, r ROW(b BIGINT))", "{'a': 1, 'r': {'b': NULL}}"}},
       "<NULL>"},
      {"NULL inside an array field of an array of rows",
       "NOT_EQUALS",
       {{"ARRAY(ROW(a ARRAY(BIGINT)))", "[{'a': [1, NULL]}]"},
        {"ARRAY(ROW(a ARRAY(BIGINT)))", "[{'a': [2]}]"}},
       "<NULL>"},
      {"clean nested values",
       "EQUALS",
       {{"ARRAY(ROW(a ARRAY(BIGINT)))", "[{'a': [1, 2]}]"},
        {"ARRAY(ROW(a ARRAY(BIGINT)))", "[{'a': [1, 2]}]"}},
       "true"},
  };
  // Chain operators are passed as string literals that hold the catalogue name of the function
  // form, not the SQL symbol.
  auto op = [](const char* name) { return Expression::LiteralVarchar(name); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    columns(c.cols);
    // The string_view makes the tests below compare characters; == on two const char pointers
    // would compare addresses.
    const std::string_view fn = c.function;
    if (fn == "BETWEEN" || fn == "NOT_BETWEEN")
      call(c.function, {{"expr", col("A")},
                        {"lower", col("B")},
                        {"upper", col("C")},
                        {"digits", Expression::Empty()}});
    else if (fn == "IN_LIST" || fn == "NOT_IN_LIST")
      call(c.function, {{"expr", col("A")}, {"list_of_exprs", arr({col("B"), col("C")})}});
    else if (fn == "COMPARE_CHAIN")
      call(c.function, {{"left", col("A")},
                        {"operators", arr({op("LESS_THAN"), op("LESS_THAN")})},
                        {"rights", arr({col("B"), col("C")})},
                        {"digits", arr({})}});
    else
      call(c.function, {{"expr1", col("A")}, {"expr2", col("B")}, {"digits", Expression::Empty()}});
    EXPECT_EQ(run(by_template(LanguageEnum::DUCKDB)), c.expected);
    EXPECT_EQ(run(by_tree(LanguageEnum::DUCKDB)), c.expected);
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY})
      expect_parses_back(by_template(language), language);
    // The serving runtime reads no lambda that would test each element that is a row or an array.
    const std::string type = c.cols.front().type;
    if (type.starts_with("ARRAY(ROW") || type.starts_with("ARRAY(ARRAY")) {
      try {
        by_template(LanguageEnum::DATAFUSION);
        // Reached only when rendering did not throw. ADD_FAILURE records the failure without
        // throwing, so the handler below is not entered by it.
        ADD_FAILURE() << "a comparison of arrays of composites is written for the serving runtime";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "COMPOSITE-COMPARISON-NOT-SUPPORTED-DIALECT");
      }
    } else {
      expect_parses_back(by_template(LanguageEnum::DATAFUSION), LanguageEnum::DATAFUSION);
    }
  }
}

// The template texts name each operand a fixed number of times, however wide or deep its type:
// the field tests read the filter's parameter, not the operand.
TEST_F(ComparisonEmitTest, TemplateGuardNamesEachOperandAFixedNumberOfTimes) {
  // Counts occurrences of a piece of text. The callers pass the column name with its double
  // quotes, so a letter A inside a keyword or a field name is not counted.
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  // The types grow in different directions: one field, six fields, rows nested four deep, and an
  // array of rows that hold an array. A guard that spelled out the operand once per field or per
  // level would pass the first type and fail the others.
  for (const char* type :
       {"ROW(a BIGINT)", "ROW(a BIGINT, b BIGINT, c BIGINT, d BIGINT, e BIGINT, f BIGINT)",
        "ROW(a ROW(b ROW(c ROW(d BIGINT, e BIGINT))))", "ARRAY(ROW(a BIGINT, b ARRAY(BIGINT)))"}) {
    SCOPED_TRACE(type);
    // The values do not matter, since this test reads the SQL text and does not run it. The third
    // column serves the IN_LIST call.
    columns({{type, "NULL"}, {type, "NULL"}, {type, "NULL"}});
    call("EQUALS", {{"expr1", col("A")}, {"expr2", col("B")}, {"digits", Expression::Empty()}});
    // Its NULL test, its nested-NULL test and the comparison.
    EXPECT_EQ(count(by_template(LanguageEnum::DUCKDB), "\"A\""), 3u);
    call("IN_LIST", {{"expr", col("A")}, {"list_of_exprs", arr({col("B"), col("C")})}});
    const std::string in = by_template(LanguageEnum::DUCKDB);
    // The probe is compared with two candidates but still appears three times in total. Repeating
    // the EQUALS guard for each candidate would name it six times.
    EXPECT_EQ(count(in, "\"A\""), 3u);
    EXPECT_EQ(count(in, "\"C\""), 3u);
  }
}

TEST_F(ComparisonEmitTest, FloatsCompareStagedWithNanAndOverflowGuards) {
  struct Case {
    const char* name;
    const char* function;
    const char* a;
    const char* b;
    // Expression::Empty() means that no precision was given, and floats are then compared at scale
    // 15. A literal gives the scale itself.
    ExprPtr digits;
    const char* expected;
  };
  // Scale 15 drops the difference of about 4e-17 between 0.30000000000000004 and 0.3, so they are
  // equal. At scale 2, 1.004 and 1.001 both become 1.00, while 1.01 stays above 1.00. DECIMAL(38,
  // 15) leaves 23 digits before the point, so 1e30 with its 31 digits does not fit and the raw
  // doubles are compared instead.
  const Case cases[] = {
      {"0.1 + 0.2 equals 0.3 at scale 15", "EQUALS", "0.30000000000000004", "0.3",
       Expression::Empty(), "true"},
      {"... and is not above it", "LESS_THAN_OR_EQUALS", "0.30000000000000004", "0.3",
       Expression::Empty(), "true"},
      {"... nor different", "NOT_EQUALS", "0.30000000000000004", "0.3", Expression::Empty(),
       "false"},
      {"NaN makes the comparison NULL", "GREATER_THAN", "'NaN'", "1", Expression::Empty(),
       "<NULL>"},
      {"NaN against NaN", "EQUALS", "'NaN'", "'NaN'", Expression::Empty(), "<NULL>"},
      {"infinities compare raw", "EQUALS", "'Infinity'", "'Infinity'", Expression::Empty(), "true"},
      {"too large for DECIMAL(38, 15) compares raw", "LESS_THAN", "1e30", "2e30",
       Expression::Empty(), "true"},
      {"precision 2 rounds both", "EQUALS", "1.004", "1.001", Expression::LiteralBigint(2), "true"},
      {"precision 2 still tells 1.01 from 1.00", "GREATER_THAN", "1.01", "1.001",
       Expression::LiteralBigint(2), "true"},
      {"a NULL operand", "LESS_THAN", "NULL", "1", Expression::Empty(), "<NULL>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    columns({{"DOUBLE", c.a}, {"DOUBLE", c.b}});
    call(c.function, {{"expr1", col("A")}, {"expr2", col("B")}, {"digits", c.digits}});
    const auto [tmpl, tree] = both();
    EXPECT_EQ(tmpl, c.expected);
    EXPECT_EQ(tree, c.expected);
  }
}

TEST_F(ComparisonEmitTest, StagingShapesOfBothEmitters) {
  // Integers without a precision: the plain node in every dialect, in parentheses by template.
  columns({{"BIGINT", "1"}, {"BIGINT", "2"}});
  call("LESS_THAN", {{"expr1", col("A")}, {"expr2", col("B")}, {"digits", Expression::Empty()}});
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY})
    EXPECT_TRUE(
        sqlg::expr_to_sqlglot(Expression::Identifier("F"), ctx(language))->is(sqltree::Kind::LT));
  // The tree writer adds no outer parentheses, whereas the template text carries its own, which is
  // why the next check looks for the expression inside them.
  EXPECT_EQ(by_tree(LanguageEnum::DUCKDB), "\"A\" < \"B\"");
  EXPECT_NE(by_template(LanguageEnum::DUCKDB).find("(\"A\" < \"B\")"), std::string::npos);
  // A precision on integers stages them; a precision that is no literal stages at 15 in the
  // tree and at its own text in the template.
  call("LESS_THAN",
       {{"expr1", col("A")}, {"expr2", col("B")}, {"digits", Expression::LiteralBigint(2)}});
  // The two emitters space the type differently, DECIMAL(38, 2) from the tree and DECIMAL(38,2)
  // from the template, so the searched texts cannot be shared.
  EXPECT_NE(by_tree(LanguageEnum::DUCKDB).find("DECIMAL(38, 2)"), std::string::npos);
  EXPECT_NE(by_template(LanguageEnum::DUCKDB).find("DECIMAL(38,2)"), std::string::npos);
  call("LESS_THAN", {{"expr1", col("A")}, {"expr2", col("B")}, {"digits", col("A")}});
  EXPECT_NE(by_tree(LanguageEnum::DUCKDB).find("DECIMAL(38, 15)"), std::string::npos);
  EXPECT_NE(by_template(LanguageEnum::DUCKDB).find("DECIMAL(38,\"A\")"), std::string::npos);
  // The NaN test per dialect.
  columns({{"DOUBLE", "1"}, {"DOUBLE", "2"}});
  call("GREATER_THAN", {{"expr1", col("A")}, {"expr2", col("B")}, {"digits", Expression::Empty()}});
  // The order of the branches is checked, not just their presence: CASE takes the first condition
  // that holds, so the NaN test has to answer with a typed NULL before the infinity test leads to
  // a raw comparison.
  EXPECT_NE(
      by_tree(LanguageEnum::TRINO)
          .find(
              "IS_NAN(\"A\") OR IS_NAN(\"B\") THEN CAST(NULL AS BOOLEAN) WHEN IS_INFINITE(\"A\")"),
      std::string::npos)
      << by_tree(LanguageEnum::TRINO);
  EXPECT_NE(by_tree(LanguageEnum::BIGQUERY).find("IS_NAN(`A`)"), std::string::npos)
      << by_tree(LanguageEnum::BIGQUERY);
  // TRY_CAST gives NULL where a plain CAST would stop the query with an error, which lets a value
  // too large for the decimal type fall through to the raw comparison.
  EXPECT_NE(by_tree(LanguageEnum::DUCKDB).find("TRY_CAST"), std::string::npos);
}

TEST_F(ComparisonEmitTest, BetweenKeepsBoundsAsWrittenWithThreeValuedConjuncts) {
  struct Case {
    const char* name;
    Column e, lo, hi;
    const char* between;
    const char* not_between;
  };
  // BETWEEN is read as expr >= lower AND expr <= upper, with the bounds in the order given. For 3
  // between 5 and 1 both tests are false; swapping the bounds would make it true. With a NULL
  // lower bound the upper one decides: 3 <= 10 leaves NULL AND true, which is NULL, while 3 <= 1
  // gives NULL AND false, which is false.
  const Case cases[] = {
      {"reversed bounds", {"BIGINT", "3"}, {"BIGINT", "5"}, {"BIGINT", "1"}, "false", "true"},
      {"NULL bound, other conjunct open",
       {"BIGINT", "3"},
       {"BIGINT", "NULL"},
       {"BIGINT", "10"},
       "<NULL>",
       "<NULL>"},
      {"NULL bound, other conjunct false",
       {"BIGINT", "3"},
       {"BIGINT", "NULL"},
       {"BIGINT", "1"},
       "false",
       "true"},
      {"NULL value", {"BIGINT", "NULL"}, {"BIGINT", "1"}, {"BIGINT", "5"}, "<NULL>", "<NULL>"},
      {"NaN value", {"DOUBLE", "'NaN'"}, {"DOUBLE", "1"}, {"DOUBLE", "5"}, "<NULL>", "<NULL>"},
      {"infinite upper bound",
       {"DOUBLE", "3"},
       {"DOUBLE", "1"},
       {"DOUBLE", "'Infinity'"},
       "true",
       "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    columns({c.e, c.lo, c.hi});
    for (const char* fn : {"BETWEEN", "NOT_BETWEEN"}) {
      SCOPED_TRACE(fn);
      call(fn, {{"expr", col("A")},
                {"lower", col("B")},
                {"upper", col("C")},
                {"digits", Expression::Empty()}});
      const auto [tmpl, tree] = both();
      const char* expected = std::string_view(fn) == "BETWEEN" ? c.between : c.not_between;
      EXPECT_EQ(tmpl, expected);
      EXPECT_EQ(tree, expected);
    }
  }
  // A poisoned bound spoils only its own conjunct, on the tree path.
  columns({{"ROW(a BIGINT, b BIGINT)", "{'a': 9, 'b': 9}"},
           {"ROW(a BIGINT, b BIGINT)", "{'a': 0, 'b': NULL}"},
           {"ROW(a BIGINT, b BIGINT)", "{'a': 2, 'b': 2}"}});
  call("BETWEEN", {{"expr", col("A")},
                   {"lower", col("B")},
                   {"upper", col("C")},
                   {"digits", Expression::Empty()}});
  // The lower test against (0, NULL) is NULL and (9, 9) <= (2, 2) is false, so the result is
  // false. One guard around the whole condition would answer NULL instead.
  EXPECT_EQ(run(by_tree(LanguageEnum::DUCKDB)), "false");
  // The tree must write the two conjuncts out separately, because the BETWEEN keyword has no place
  // for a NULL guard on each side.
  EXPECT_EQ(by_tree(LanguageEnum::DUCKDB).find("BETWEEN"), std::string::npos);
}

TEST_F(ComparisonEmitTest, LikeEscapesAndNullSafeComparisons) {
  // Without an escape the pattern 100!% asks for a value that begins with 100!, which 100% does
  // not. With ! as the escape, !% stands for a literal percent sign and the value matches exactly.
  columns({{"VARCHAR", "'100%'"}, {"VARCHAR", "'100!%'"}});
  call("LIKE", {{"expr1", col("A")}, {"expr2", col("B")}, {"escape", Expression::Empty()}});
  EXPECT_EQ(both(), std::make_pair(std::string("false"), std::string("false")));
  call("LIKE",
       {{"expr1", col("A")}, {"expr2", col("B")}, {"escape", Expression::LiteralVarchar("!")}});
  EXPECT_EQ(both(), std::make_pair(std::string("true"), std::string("true")));
  // A written escape also serves NOT LIKE.
  call("NOT_LIKE",
       {{"expr1", col("A")}, {"expr2", col("B")}, {"escape", Expression::LiteralVarchar("!")}});
  EXPECT_EQ(both(), std::make_pair(std::string("false"), std::string("false")));
  // The doubled backslash is C++ spelling; the SQL receives a single one. With no escape argument
  // the backslash must still act as the escape character. Taken as an ordinary character, it would
  // have to occur in the value, and the answer would be false.
  columns({{"VARCHAR", "'100%'"}, {"VARCHAR", "'100\\%'"}});
  call("LIKE", {{"expr1", col("A")}, {"expr2", col("B")}, {"escape", Expression::Empty()}});
  EXPECT_EQ(both(), std::make_pair(std::string("true"), std::string("true")));

  // Both rows are (1, NULL), for which EQUALS would give NULL. The null-safe functions treat the
  // two NULL fields as the same, so they must answer true or false here, and they take no digits
  // argument.
  columns({{"ROW(a BIGINT, b BIGINT)", "{'a': 1, 'b': NULL}"},
           {"ROW(a BIGINT, b BIGINT)", "{'a': 1, 'b': NULL}"}});
  for (const auto& [fn, expected] :
       std::vector<std::pair<const char*, const char*>>{{"DISPLAYS_AS", "true"},
                                                        {"IS_NOT_DISTINCT_FROM", "true"},
                                                        {"NOT_DISPLAYS_AS", "false"},
                                                        {"IS_DISTINCT_FROM", "false"}}) {
    SCOPED_TRACE(fn);
    call(fn, {{"expr1", col("A")}, {"expr2", col("B")}});
    EXPECT_EQ(both(), std::make_pair(std::string(expected), std::string(expected)));
  }
}

TEST_F(ComparisonEmitTest, InListsGoPairwiseForComposites) {
  // The NULL field in A spoils both pairs, the one with the identical B and the one with the
  // different C. NULL OR NULL is NULL, and its negation is NULL as well, so both functions share
  // one expected answer.
  columns({{"ROW(a BIGINT, b BIGINT)", "{'a': 1, 'b': NULL}"},
           {"ROW(a BIGINT, b BIGINT)", "{'a': 1, 'b': NULL}"},
           {"ROW(a BIGINT, b BIGINT)", "{'a': 2, 'b': 2}"}});
  for (const char* fn : {"IN_LIST", "NOT_IN_LIST"}) {
    SCOPED_TRACE(fn);
    call(fn, {{"expr", col("A")}, {"list_of_exprs", arr({col("B"), col("C")})}});
    EXPECT_EQ(run(by_tree(LanguageEnum::DUCKDB)), "<NULL>");
    const auto tree = sqlg::expr_to_sqlglot(Expression::Identifier("F"), ctx(LanguageEnum::DUCKDB));
    // For composites the list becomes an OR of guarded pairs, with NOT around it for the negated
    // form. A native IN node would leave no room for the guard on each pair.
    EXPECT_TRUE(
        tree->is(std::string_view(fn) == "IN_LIST" ? sqltree::Kind::Or : sqltree::Kind::Not));
  }
  // For scalars the database's own IN already follows the rule: 2 = 1 is false and 2 = NULL is
  // NULL, so the result is NULL. The tree therefore keeps one IN node, as checked below.
  columns({{"BIGINT", "2"}, {"BIGINT", "1"}, {"BIGINT", "NULL"}});
  call("IN_LIST", {{"expr", col("A")}, {"list_of_exprs", arr({col("B"), col("C")})}});
  EXPECT_EQ(both(), std::make_pair(std::string("<NULL>"), std::string("<NULL>")));
  EXPECT_TRUE(sqlg::expr_to_sqlglot(Expression::Identifier("F"), ctx(LanguageEnum::DUCKDB))
                  ->is(sqltree::Kind::In));
}

TEST_F(ComparisonEmitTest, CodedErrorsOfTheBuilders) {
  struct Case {
    const char* name;
    // A closure and not a finished call, because the cases share the single feature F: it must be
    // defined inside the loop, just before it is built, or only the last definition would remain.
    std::function<void()> define;
    LanguageEnum language;
    const char* code;
  };
  // Array columns make the probe of the first case a composite, which takes the pairwise path. The
  // scalar probe is tested separately at the end.
  columns({{"ARRAY(BIGINT)", "[1]"}, {"ARRAY(BIGINT)", "[1]"}});
  const Case cases[] = {
      {"IN without candidates",
       [&] {
         call("IN_LIST", {{"expr", col("A")}, {"list_of_exprs", arr({})}});
       },
       LanguageEnum::DUCKDB, "IN-LIST-EMPTY"},
      {"GREATEST without values",
       [&] {
         call("GREATEST_FN", {{"exprs", arr({})}});
       },
       LanguageEnum::DUCKDB, "VARIADIC-MINMAX-EMPTY"},
      {"a chain without operators",
       [&] {
         call("COMPARE_CHAIN", {{"left", col("A")},
                                {"operators", arr({})},
                                {"rights", arr({})},
                                {"digits", arr({})}});
       },
       LanguageEnum::DUCKDB, "COMPARE-CHAIN-EMPTY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs outside the try block, so the expected code has to come from building the tree. An
    // exception thrown while defining the feature would escape and fail the test.
    c.define();
    try {
      sqlg::expr_to_sqlglot(Expression::Identifier("F"), ctx(c.language));
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_TRUE(std::string(e.what()).ends_with("F.") || std::string(e.message).ends_with("."));
    }
  }
  // LIKE is a function of the catalogue but not an operator that a chain accepts. This case
  // expects an ApplicationException, while the empty-argument cases expect a UserException, so it
  // needs a handler of its own.
  call("COMPARE_CHAIN", {{"left", col("A")},
                         {"operators", arr({Expression::LiteralVarchar("LIKE")})},
                         {"rights", arr({col("B")})},
                         {"digits", arr({})}});
  try {
    sqlg::expr_to_sqlglot(Expression::Identifier("F"), ctx(LanguageEnum::DUCKDB));
    ADD_FAILURE() << "no error";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "COMPARE-CHAIN-UNKNOWN-OP");
    EXPECT_EQ(e.message, "COMPARE_CHAIN does not recognize operator 'LIKE'.");
  }
  // A scalar probe without candidates is refused too: no dialect has an empty IN list.
  columns({{"BIGINT", "1"}});
  call("NOT_IN_LIST", {{"expr", col("A")}, {"list_of_exprs", arr({})}});
  try {
    sqlg::expr_to_sqlglot(Expression::Identifier("F"), ctx(LanguageEnum::TRINO));
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "IN-LIST-EMPTY");
    // The message names IN_LIST() although F calls NOT_IN_LIST: both functions report an empty
    // list with the same code and text, and the feature name at the end tells the user where to
    // look.
    EXPECT_EQ(e.message, "IN_LIST() requires at least one candidate when defining feature F.");
  }
}

TEST_F(ComparisonEmitTest, ChainsStageOnlyTheSegmentsThatNeedIt) {
  // Near 2 the spacing of doubles is about 4.4e-16, so 2.0000000000000001 is stored as exactly 2.
  // The chain 1 < 2 = 2.0 is then true in both segments.
  columns({{"BIGINT", "1"}, {"BIGINT", "2"}, {"DOUBLE", "2.0000000000000001"}});
  auto op = [](const char* name) { return Expression::LiteralVarchar(name); };
  call("COMPARE_CHAIN", {{"left", col("A")},
                         {"operators", arr({op("LESS_THAN"), op("EQUALS")})},
                         {"rights", arr({col("B"), col("C")})},
                         {"digits", arr({})}});
  EXPECT_EQ(both(), std::make_pair(std::string("true"), std::string("true")));
  const auto tree = sqlg::expr_to_sqlglot(Expression::Identifier("F"), ctx(LanguageEnum::DUCKDB));
  // An ASSERT, since the next two lines read the children of the AND node. The BIGINT pair stays a
  // plain LT, and only the pair with the DOUBLE column becomes a staged CASE.
  ASSERT_TRUE(tree->is(sqltree::Kind::And));
  EXPECT_TRUE(tree->this_()->is(sqltree::Kind::LT));
  EXPECT_TRUE(tree->node("expression")->is(sqltree::Kind::Case));
  // A NULL pair makes the chain NULL unless another pair is false.
  columns({{"BIGINT", "1"}, {"BIGINT", "NULL"}, {"BIGINT", "0"}});
  EXPECT_EQ(both(), std::make_pair(std::string("<NULL>"), std::string("<NULL>")));
  // Now 2 < 1 is false and 1 = NULL is NULL, and false AND NULL is false.
  columns({{"BIGINT", "2"}, {"BIGINT", "1"}, {"BIGINT", "NULL"}});
  EXPECT_EQ(both(), std::make_pair(std::string("false"), std::string("false")));
}

TEST_F(ComparisonEmitTest, GreatestIsNullWhenAnyValueIs) {
  // DuckDB's own GREATEST skips NULL arguments and would return 3 here, so the emitted SQL has to
  // test for NULL itself.
  columns({{"BIGINT", "1"}, {"BIGINT", "NULL"}, {"BIGINT", "3"}});
  call("GREATEST_FN", {{"exprs", arr({col("A"), col("B"), col("C")})}});
  EXPECT_EQ(both(), std::make_pair(std::string("<NULL>"), std::string("<NULL>")));
  // B, the NULL column, is left out of the list, so the NULL rule does not apply and the smaller
  // of 1 and 3 is returned.
  call("LEAST_FN", {{"exprs", arr({col("A"), col("C")})}});
  EXPECT_EQ(both(), std::make_pair(std::string("1"), std::string("1")));
  // A list of one value is the smallest accepted one and returns that value; an empty list is
  // refused, as the coded-error test shows for GREATEST_FN.
  call("LEAST_FN", {{"exprs", arr({col("C")})}});
  EXPECT_EQ(both(), std::make_pair(std::string("3"), std::string("3")));
}

} // namespace
} // namespace tarnvale::translator::functions::sql
