#include "components/translator/sqlg/render.h"

#include "sqltree/errors.h"

#include "components/translator/sqlg/dialects.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::sqlg {

namespace {

using sqltree::Kind;

// How tightly an operator binds, for every dialect at once: where the dialects rank operators
// differently (IS against comparisons, LIKE and BETWEEN against comparisons, || and the bitwise
// operators against arithmetic), the ranks are merged, so that the text groups as the tree does
// in each of them.
enum Rank : int {
  NONE = 0, // not an operator
  OR_RANK = 20,
  AND_RANK = 30,
  NOT_RANK = 40,
  COMPARISON = 50,
  OTHER = 60, // ||, bitwise operators and shifts: parenthesised wherever they meet an operator
  ADDITIVE = 70,
  MULTIPLICATIVE = 80,
  UNARY = 90,
};

constexpr std::pair<Kind, Rank> kRanks[] = {
    {Kind::Or, OR_RANK},
    {Kind::And, AND_RANK},
    {Kind::Not, NOT_RANK},
    {Kind::EQ, COMPARISON},
    {Kind::NEQ, COMPARISON},
    {Kind::GT, COMPARISON},
    {Kind::GTE, COMPARISON},
    {Kind::LT, COMPARISON},
    {Kind::LTE, COMPARISON},
    {Kind::NullSafeEQ, COMPARISON},
    {Kind::NullSafeNEQ, COMPARISON},
    {Kind::Is, COMPARISON},
    {Kind::Like, COMPARISON},
    {Kind::ILike, COMPARISON},
    {Kind::Glob, COMPARISON},
    {Kind::SimilarTo, COMPARISON},
    {Kind::In, COMPARISON},
    {Kind::Between, COMPARISON},
    {Kind::Escape, COMPARISON},
    {Kind::DPipe, OTHER},
    {Kind::BitwiseAnd, OTHER},
    {Kind::BitwiseOr, OTHER},
    {Kind::BitwiseXor, OTHER},
    {Kind::BitwiseLeftShift, OTHER},
    {Kind::BitwiseRightShift, OTHER},
    {Kind::Add, ADDITIVE},
    {Kind::Sub, ADDITIVE},
    {Kind::Mul, MULTIPLICATIVE},
    {Kind::Div, MULTIPLICATIVE},
    {Kind::IntDiv, MULTIPLICATIVE},
    {Kind::Mod, MULTIPLICATIVE},
    {Kind::Neg, UNARY},
    {Kind::BitwiseNot, UNARY},
};

Rank rank_of(Kind kind) {
  for (const auto& [k, r] : kRanks)
    if (k == kind)
      return r;
  return NONE;
}

// The argument keys under which an operator holds its operands (IN's value list, in parentheses
// of its own, is none of them).
bool operand_key(Kind parent, std::string_view key) {
  if (parent == Kind::Between)
    return key == "this" || key == "low" || key == "high";
  if (parent == Kind::Escape) // `a LIKE b ESCAPE c`: the LIKE is the escape's own
    return key == "expression";
  if (parent == Kind::In || rank_of(parent) == UNARY || parent == Kind::Not)
    return key == "this";
  return key == "this" || key == "expression";
}

// Whether an operator node prints in parentheses where it stands: as the operand of an operator
// that binds more tightly (or as tightly, unless the two group alike there), or as the base of a
// field read or subscript.
bool needs_parentheses(const sqltree::Node& n) {
  const Rank own = rank_of(n.kind());
  const sqltree::NodePtr parent = n.parent();
  if (own == NONE || !parent)
    return false;
  const std::string_view key = n.arg_key();
  if (parent->is_any(Kind::Dot, Kind::Bracket))
    return key == "this";
  const Rank outer = rank_of(parent->kind());
  if (outer == NONE || !operand_key(parent->kind(), key))
    return false;
  if (own == OTHER || outer == OTHER)
    return !(n.kind() == parent->kind() && key == "this");
  if (own != outer)
    return own < outer;
  if (own == AND_RANK || own == OR_RANK)
    return n.kind() != parent->kind();
  // Arithmetic groups from the left; comparisons, NOT and the unary operators do not chain.
  return !((own == ADDITIVE || own == MULTIPLICATIVE) && key == "this");
}

constexpr std::string_view kLambdaParameterPrefix = "_tv_lp_";

sqltree::KindRenderer parenthesized(sqltree::KindRenderer inner) {
  return [inner = std::move(inner)](sqltree::Generator& g, const sqltree::Node& n) {
    std::string text = inner ? inner(g, n) : g.inherited(n);
    return needs_parentheses(n) ? "(" + text + ")" : text;
  };
}

} // namespace

sqltree::Generator _sqlg_generator(std::string_view dialect, bool pretty) {
  load_sqlg_dialects();
  sqltree::GenerateOptions options;
  options.pretty = pretty;
  // DuckDB resolves a name in a lambda's body to a column of the query before the lambda's own
  // parameter: parameters print under a prefix that no feature (none starts with an underscore)
  // and no helper column of the emitter's (`_tv_a`, `_tv_s`, ...) takes. Trino gets the same
  // names, which change nothing there.
  if (dialect == "duckdb" || dialect == "trino")
    options.lambda_parameter_prefix = kLambdaParameterPrefix;
  for (const auto& [kind, rank] : kRanks)
    options.overrides[kind] = parenthesized(nullptr);
  // NOT over IS NULL prints as "(x IS NOT NULL)", in parentheses of its own.
  options.overrides[Kind::Not] = [wrapped = parenthesized(sqltree::not_is_null_renderer()),
                                  plain = sqltree::not_is_null_renderer()](sqltree::Generator& g,
                                                                           const sqltree::Node& n) {
    const sqltree::NodePtr is = n.this_();
    const bool is_not_null =
        is && is->kind() == Kind::Is && is->expression() && is->expression()->kind() == Kind::Null;
    return is_not_null ? plain(g, n) : wrapped(g, n);
  };
  return sqltree::Generator(sqltree::get_dialect(dialect), std::move(options));
}

std::string sqlglot_expression_to_sql(const sqltree::Node& expression, std::string_view dialect,
                                      bool pretty) {
  sqltree::Generator generator = _sqlg_generator(dialect, pretty);
  try {
    return generator.generate(expression);
  } catch (const sqltree::Error& e) {
    // A construct the dialect cannot express faithfully is the request's to change: say so with
    // the library's code rather than as an internal fault.
    if (e.code() != sqltree::kErrUnsupported)
      throw;
    throw shared::UserException(e.code(),
                                e.message() + " (SQL dialect " + std::string(dialect) + ").");
  }
}

std::string sqlglot_expression_to_sql(const SqlglotNode& expression, std::string_view dialect,
                                      bool pretty) {
  if (!expression)
    throw shared::ApplicationException("SQLG-NOT-A-NODE",
                                       "Rendering needs a syntax-tree node; got None.");
  return sqlglot_expression_to_sql(*expression, dialect, pretty);
}

} // namespace tarnvale::translator::sqlg
