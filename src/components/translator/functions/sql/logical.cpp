/*
 * Builds the SQL trees, documentation pages and catalogue entries of AND, OR and NOT. A call
 * reaches _sqlg_and, _sqlg_or or _sqlg_not, which first gathers the whole run of the same
 * connective, then translates the operands through b.recurse and joins them into one tree. The
 * factories further down wrap those builders, together with a text template and a formatter, into
 * configs, and logical_module lists the factories for registration. Operator and function pages
 * refer to each other by name, the operator's being the function's with _OP added, so a rename has
 * to touch both sides and the table. Nothing here keeps mutable state.
 */
#include "components/translator/functions/sql/logical.h"

#include "components/translator/format/helpers.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "components/translator/operator_chains.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::sql {

namespace logical {

using namespace comparison::detail;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionConfig;
using dm::FunctionDoc;
using dm::OperatorConfig;
using dm::OperatorDoc;
using format::Prec;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;

// Needed under AND, which binds tighter than OR: a bare `a OR b` joined to c would read as `a OR
// (b AND c)`. An OR made by connective arrives as a parenthesised node and gets no second pair.
SqlglotNode _sqlg_paren_if_or(const SqlglotNode& expr) {
  return expr->is(Kind::Or) ? sqltree::paren(expr, false) : expr;
}

// Under OR the parentheses do not change the meaning, since AND binds tighter anyway; they only
// make the grouping explicit.
SqlglotNode _sqlg_paren_if_and(const SqlglotNode& expr) {
  return expr->is(Kind::And) ? sqltree::paren(expr, false) : expr;
}

namespace {

// The outer parentheses let the result stand inside any larger expression, so a parent connective
// need not look at its precedence.
SqlglotNode connective(Kind kind, const SqlglotNode& left, const SqlglotNode& right) {
  return sqltree::paren(sqltree::make(kind, {{"this", left}, {"expression", right}}), false);
}

// A chain of one connective (`a AND b AND …`) written at once as a balanced tree: AND and OR are
// associative in three-valued logic, and each level written as its own node makes the SQL as deep
// as the chain, past the depth a database parses.
SqlglotNode connective_chain(const SqlgBuild& b, Kind kind,
                             SqlglotNode (*operand_paren)(const SqlglotNode&)) {
  // The names expr1 and expr2 must stay those that logical_function gives as positions for a
  // binary function, as the operands are looked up by them.
  const std::vector<sqlg::ExprPtr> operands =
      chain_operands(b.identifier, {"expr1", "expr2"}, false, *b.ctx->local_features,
                     [&b](const sqlg::FeatureName& name) { return b.inlines(name); });
  std::vector<SqlglotNode> terms;
  terms.reserve(operands.size());
  // Each operand is translated on its own and wrapped before the joining, so the wrapping rule
  // applies to the operands of the chain; the inner levels get their parentheses from connective.
  for (const sqlg::ExprPtr& operand : operands)
    terms.push_back(operand_paren(b.recurse(operand)));
  // Four terms a, b, c, d become ((a AND b) AND (c AND d)), two levels deep instead of three; a
  // thousand terms take about ten levels instead of 999. The terms keep their order.
  return balanced<SqlglotNode>(
      std::move(terms), [kind](SqlglotNode l, SqlglotNode r) { return connective(kind, l, r); });
}

} // namespace

// The wrapper passed is the one for the opposite connective: AND wraps OR operands, and _sqlg_or
// wraps AND operands. Swapping the two would leave a bare OR open under AND and change the result.
SqlglotNode _sqlg_and(const SqlgBuild& b) {
  return connective_chain(b, Kind::And, _sqlg_paren_if_or);
}

SqlglotNode _sqlg_or(const SqlgBuild& b) {
  return connective_chain(b, Kind::Or, _sqlg_paren_if_and);
}

SqlglotNode _sqlg_not(const SqlgBuild& b) {
  // NOT NOT x is x for each of TRUE, FALSE and NULL: a run of negations keeps its parity only.
  const NegationRun run =
      negation_run(b.identifier, *b.ctx->local_features,
                   [&b](const sqlg::FeatureName& name) { return b.inlines(name); });
  // Recursion goes straight to the operand beneath the whole run, so the inner negations are not
  // translated again and a long run adds no depth.
  SqlglotNode operand = b.recurse(run.operand);
  // Two negations cancel: NOT NOT x comes out as (x). The parentheses keep an operand such as `a
  // OR b` whole in whatever expression takes the result.
  if (run.count % 2 == 0)
    return sqltree::paren(operand, false);
  // NOT binds tighter than AND and OR, so without parentheses `NOT a OR b` would read as `(NOT a)
  // OR b`.
  if (operand->is(Kind::And) || operand->is(Kind::Or))
    operand = sqltree::paren(operand, false);
  // An odd run leaves a single NOT: NOT NOT NOT x has a count of 3 and gives NOT x. The node has
  // no parentheses of its own, which is enough under AND and OR because both bind looser.
  return sqltree::make(Kind::Not, {{"this", operand}});
}

// The keyword goes between the quotes as it is, without escaping, so it has to be a plain word
// such as AND.
std::string _rr_logical_infix(std::string_view kw) {
  return "Diagram(\n  Sequence(\n    NonTerminal(\"left\"),\n    Terminal(\"" + std::string(kw) +
         "\"),\n    NonTerminal(\"right\"),\n  )\n)";
}

std::string _rr_logical_not() {
  return "Diagram(\n  Sequence(\n    Terminal(\"NOT\"),\n    NonTerminal(\"expr\"),\n  )\n)";
}

namespace {

// Makes a page with a single signature. The display order passed for a function equals that of its
// operator page: 100 for AND, 200 for OR, 300 for NOT.
dm::FunctionDocPtr logical_doc(std::string description, std::int64_t display_order,
                               std::string notes, std::vector<DocParam> params,
                               DocReturn return_type) {
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = display_order,
      .tags = skip_homepage(),
      .signatures = {DocSignature{.parameters = std::move(params),
                                  .return_type = std::move(return_type)}},
      .notes = std::move(notes),
  });
}

// The three descriptions are shared by the operator page and the function page, which therefore
// cannot drift apart.
constexpr const char* kAndDescription = "Returns TRUE when both boolean operands are TRUE.";
constexpr const char* kOrDescription = "Returns TRUE when at least one boolean operand is TRUE.";
constexpr const char* kNotDescription =
    "Returns FALSE if the operand is TRUE, TRUE if it is FALSE.";

// The name is derived, AND giving AND_OP. It has to equal the key in logical_module's table and
// the linked operator that logical_function derives in the same way.
OperatorConfig logical_operator(const char* function, const char* display_name,
                                dm::OperatorDocArgs doc, value::Value examples) {
  return OperatorConfig{
      .name = std::string(function) + "_OP",
      .display_name = display_name,
      .category = FunctionCategoryEnum::LOGICAL,
      .doc = OperatorDoc::create(std::move(doc)),
      .examples = std::move(examples),
      .linked_functions = std::vector<std::string>{function},
  };
}

// The binary flag sets three things that must agree in length: the positions, one evaluation
// strategy for each position, and the signature, whose last type is the result. A binary function
// gets two positions and three BOOLEANs, a unary one gets one position and two.
FunctionConfig logical_function(const char* name, bool binary, value::Value formatter,
                                const char* template_text, value::Value builder,
                                dm::FunctionDocPtr doc, value::Value examples) {
  using DT = shared::DataTypeEnum;
  // One template under the SQL key serves here instead of one for each engine, as these
  // connectives are spelled alike in all of them.
  return FunctionConfig{
      .name = name,
      .category = FunctionCategoryEnum::LOGICAL,
      .templates = {{LanguageEnum::SQL, template_text}},
      .positions =
          binary ? std::vector<std::string>{"expr1", "expr2"} : std::vector<std::string>{"expr1"},
      .eval_strategy =
          std::vector<EvalStrategyEnum>(binary ? 2 : 1, EvalStrategyEnum::DYNAMIC_FULL),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = {{binary ? dm::FunctionSignature{DT::BOOLEAN, DT::BOOLEAN, DT::BOOLEAN}
                             : dm::FunctionSignature{DT::BOOLEAN, DT::BOOLEAN},
                      value::Value::dict()}},
      .sqlglot_builder = std::move(builder),
      .formatting_function = std::move(formatter),
      .has_operator_form = true,
      .linked_operators = {std::string(name) + "_OP"},
      .doc = std::move(doc),
      .examples = std::move(examples),
  };
}

} // namespace

// The left-to-right grouping in the notes describes the meaning, not the text sent to the
// database: connective_chain may group a chain differently, with the same value.
OperatorConfig and_operator() {
  return logical_operator(
      "AND", "AND : logical conjunction",
      {.description = kAndDescription,
       .display_order = 100,
       .text_diagram = "expr1 AND expr2  \u00b7  AND(expr1, expr2)",
       .railroad_diagram = _rr_logical_infix("AND"),
       .notes = join_lines({"- Chains as nested binary AND: `a AND b AND c` groups as `(a AND b) "
                            "AND c`",
                            "- **AND** binds tighter than **OR** \u2014 mix them with parentheses "
                            "when in doubt",
                            "- Three-valued logic: FALSE with NULL yields FALSE; TRUE with NULL "
                            "yields NULL; both NULL yields NULL"})},
      Examples()
          .label("expr1 AND expr2")
          .ex("TRUE AND TRUE", "TRUE", "true", "Infix both true")
          .ex("TRUE AND FALSE", "FALSE", "false", "Infix one false")
          .ex("FALSE AND NULL::BOOLEAN", "FALSE", "false", "Infix FALSE absorbs NULL")
          .done());
}

// The examples write NULL::BOOLEAN rather than a bare NULL, which gives the operand the type the
// signature declares.
OperatorConfig or_operator() {
  return logical_operator(
      "OR", "OR : logical disjunction",
      {.description = kOrDescription,
       .display_order = 200,
       .text_diagram = "expr1 OR expr2  \u00b7  OR(expr1, expr2)",
       .railroad_diagram = _rr_logical_infix("OR"),
       .notes = join_lines(
           {"- Chains as nested binary OR: `a OR b OR c` groups as `(a OR b) OR c`",
            "- **AND** binds tighter than **OR**",
            "- Three-valued logic: TRUE with NULL yields TRUE; FALSE with NULL yields NULL; both "
            "NULL yields NULL"})},
      Examples()
          .label("expr1 OR expr2")
          .ex("FALSE OR TRUE", "TRUE", "true", "Infix one true")
          .ex("FALSE OR FALSE", "FALSE", "false", "Infix both false")
          .ex("TRUE OR NULL::BOOLEAN", "TRUE", "true", "Infix TRUE absorbs NULL")
          .ex("FALSE OR NULL::BOOLEAN", "NULL::BOOLEAN", "NULL", "Infix unknown with FALSE")
          .done());
}

// The three examples cover the whole truth table of NOT: FALSE, TRUE and NULL.
OperatorConfig not_operator() {
  return logical_operator(
      "NOT", "NOT : logical negation",
      {.description = kNotDescription,
       .display_order = 300,
       .text_diagram = "NOT expr  \u00b7  NOT(expr)",
       .railroad_diagram = _rr_logical_not(),
       .notes = join_lines({"- Applies to boolean expressions, including comparisons and other "
                            "logical combinations",
                            "- NULL in, NULL out"})},
      Examples()
          .label("NOT expr")
          .ex("NOT FALSE", "TRUE", "true", "Prefix negates false")
          .ex("NOT TRUE", "FALSE", "false", "Prefix negates true")
          .ex("NOT NULL::BOOLEAN", "NULL::BOOLEAN", "NULL", "NULL operand")
          .done());
}

// The function has two ways to SQL, the text template and the tree builder _sqlg_and. A change to
// one needs the same change in the other, or a call would mean different things depending on the
// emitter.
FunctionConfig and_function() {
  return logical_function(
      "AND", true, format::binary_keyword("AND", "expr1", "expr2", Prec::AND),
      "({{ chain('binary', 'AND') }})", sqlg::sqlglot_builder("_sqlg_and", _sqlg_and),
      logical_doc(kAndDescription, 100,
                  join_lines({"- Binary only (two arguments); chain with repeated AND for more "
                              "conjuncts",
                              "- Three-valued logic: NULL is unknown \u2014 see **Related "
                              "operators** for the truth table"}),
                  {DocParam("expr1", "BOOLEAN", "First boolean expression"),
                   DocParam("expr2", "BOOLEAN", "Second boolean expression")},
                  DocReturn("BOOLEAN", "TRUE only when both operands are TRUE; FALSE when either "
                                       "operand is FALSE; otherwise NULL (three-valued logic)")),
      Examples()
          .label("AND(expr1, expr2)")
          .ex("AND(TRUE, TRUE)", "TRUE", "true", "Both true")
          .ex("AND(TRUE, FALSE)", "FALSE", "false", "One false")
          .ex("AND(FALSE, NULL::BOOLEAN)", "FALSE", "false", "FALSE absorbs NULL")
          .ex("AND(TRUE, NULL::BOOLEAN)", "NULL::BOOLEAN", "NULL", "Unknown with TRUE")
          .done());
}

// The keyword appears separately in the formatter, the template and the builder, and all of them
// must name the same connective as the function.
FunctionConfig or_function() {
  return logical_function(
      "OR", true, format::binary_keyword("OR", "expr1", "expr2", Prec::OR),
      "({{ chain('binary', 'OR') }})", sqlg::sqlglot_builder("_sqlg_or", _sqlg_or),
      logical_doc(kOrDescription, 200,
                  join_lines({"- Binary only (two arguments); chain with repeated OR for more "
                              "disjuncts",
                              "- Three-valued logic: NULL is unknown \u2014 see **Related "
                              "operators** for the truth table"}),
                  {DocParam("expr1", "BOOLEAN", "First boolean expression"),
                   DocParam("expr2", "BOOLEAN", "Second boolean expression")},
                  DocReturn("BOOLEAN", "TRUE if at least one operand is TRUE; FALSE only when "
                                       "both are FALSE; otherwise NULL (three-valued logic)")),
      Examples()
          .label("OR(expr1, expr2)")
          .ex("OR(FALSE, FALSE)", "FALSE", "false", "Both false")
          .ex("OR(TRUE, FALSE)", "TRUE", "true", "One true")
          .ex("OR(TRUE, NULL::BOOLEAN)", "TRUE", "true", "TRUE absorbs NULL")
          .ex("OR(FALSE, NULL::BOOLEAN)", "NULL::BOOLEAN", "NULL", "Unknown with FALSE")
          .done());
}

// The template has no outer parentheses, unlike those of AND and OR, just as _sqlg_not returns a
// bare NOT for an odd run.
FunctionConfig not_function() {
  return logical_function(
      "NOT", false, format::unary_prefix("NOT", "expr1", Prec::NOT), "{{ chain('not') }}",
      sqlg::sqlglot_builder("_sqlg_not", _sqlg_not),
      logical_doc(kNotDescription, 300, "- Unary negation on a boolean expression",
                  {DocParam("expr1", "BOOLEAN", "Boolean expression to negate")},
                  DocReturn("BOOLEAN", "Negated truth value; NULL if the operand is NULL")),
      Examples()
          .label("NOT(expr)")
          .ex("NOT(FALSE)", "TRUE", "true", "Negate false")
          .ex("NOT(TRUE)", "FALSE", "false", "Negate true")
          .ex("NOT(NULL::BOOLEAN)", "NULL::BOOLEAN", "NULL", "NULL operand")
          .done());
}

} // namespace logical

// Joins two trees that are already built, so no chain is flattened: `a OR b` with c gives ((a OR
// b) AND c), and folding many predicates through it adds a level for each. Both arguments must
// hold a node, since its kind is read at once.
sqlg::SqlglotNode sqlg_combine_and_predicates(const sqlg::SqlglotNode& left,
                                              const sqlg::SqlglotNode& right) {
  const auto l = logical::_sqlg_paren_if_or(left);
  const auto r = logical::_sqlg_paren_if_or(right);
  return sqltree::paren(sqltree::make(sqltree::Kind::And, {{"this", l}, {"expression", r}}), false);
}

const functions::CatalogueModule& logical_module() {
  using namespace logical;
  // The array is static because the constexpr module below refers to it and is returned by
  // reference, so both must outlive the call.
  static constexpr functions::CatalogueEntry entries[] = {
      functions::operator_entry("AND_OP", and_operator, "and_operator"),
      functions::operator_entry("OR_OP", or_operator, "or_operator"),
      functions::operator_entry("NOT_OP", not_operator, "not_operator"),
      functions::function_entry("AND", and_function, "and_function"),
      functions::function_entry("OR", or_function, "or_function"),
      functions::function_entry("NOT", not_function, "not_function"),
  };
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.logical",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
