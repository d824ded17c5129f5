// How deep the SQL of one expression may nest, and chains of one operator written as one
// expression: `a + b + c + …` nests a feature per operator,
// and writing each level as its own SQL node makes the SQL as deep as the chain, past the depth
// a database parses. Both emitters collect the chain's operands into one list instead and write
// them balanced, variadic or (for negations) cancelled in pairs.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

// The most features one expression may nest inline. Each writes at least one level of SQL, and
// databases stop parsing an expression at about a thousand levels (DuckDB's "max expression
// depth"): a deeper nesting is refused while compiling, with a coded error, rather than by the
// database.
constexpr std::size_t kMaxInlineDepth = 1000;

// The most levels the syntax tree of one feature's expression may have. DuckDB counts about a
// level per call, cast or operator and stops at a thousand; the room left is for the levels the
// query around the expression adds (an aggregate, a CASE, a window) and for the tree's leaves.
constexpr std::size_t kMaxSqlLevels = 900;

// UserException "SQL-EXPRESSION-TOO-DEEP" at the feature that crossed the limit: `depth` levels
// were reached, by the limit or (with `stack_short`) by the stack of the compiling thread. An empty
// `feature` is an expression of no feature (an array's items).
[[noreturn]] void raise_expression_too_deep(const datamodel::FeatureName& feature,
                                            datamodel::LocalFeatures* lf, std::size_t depth,
                                            bool stack_short);

// UserException "SQL-SIZE-BUDGET-EXCEEDED" at the feature whose SQL crossed the size budget
// (the setting `max_sql_bytes`).
[[noreturn]] void raise_sql_size_budget_exceeded(const datamodel::FeatureName& feature,
                                                 datamodel::LocalFeatures* lf);

// The same for a whole query whose SQL text, `bytes` long, is longer than the size budget while
// the SQL of each feature it writes is within it (a request of many features).
[[noreturn]] void raise_query_sql_size_budget_exceeded(std::size_t bytes);

// UserException "COMPILE-MEMORY-BUDGET-EXCEEDED" at the feature being built when the compilation
// came to hold more memory than its budget (the setting `max_compile_memory_bytes`).
[[noreturn]] void raise_compile_memory_budget_exceeded(const datamodel::FeatureName& feature,
                                                       datamodel::LocalFeatures* lf);

// Raises the error above when the compilation on this thread holds more than its budget.
void check_compile_memory(const datamodel::FeatureName& feature, datamodel::LocalFeatures* lf);

// Whether the emitter writes the named feature inline where it is read (rather than as a column).
using InlinedFeature = std::function<bool(const datamodel::FeatureName& name)>;

// The operands of the chain rooted at `root`, in reading order. An operand that is itself an
// inlined feature of the root's function and of the root's type is replaced by its own operands;
// anything else is an operand. `params` are the function's operand parameters; with
// `array_param` the one parameter holds an array whose elements are the operands. The walk uses a
// list, not the call stack, so a chain of any length is collected.
std::vector<datamodel::ExprPtr> chain_operands(const datamodel::FeatureName& root,
                                               std::vector<std::string_view> params,
                                               bool array_param, datamodel::LocalFeatures& lf,
                                               const InlinedFeature& inlined);

// An operand of a chain of additions, subtractions and negations, and whether the chain takes it
// away rather than adds it.
struct SignedOperand {
  datamodel::ExprPtr expr;
  bool negative = false;
};

// The operands of the chain of ADD, SUBTRACT and UNARY_MINUS rooted at `root` (a feature of one of
// them), in reading order, each with its sign: a link of any of the three functions opens as in
// `chain_operands` when its type is the root's, so that `a - (b + -c)` gives a, -b and c.
std::vector<SignedOperand> signed_chain_operands(const datamodel::FeatureName& root,
                                                 datamodel::LocalFeatures& lf,
                                                 const InlinedFeature& inlined);

// A term of an integer chain of sums and products: the product of its factors (one factor for a
// term that is no product), taken away or added.
struct ProductTerm {
  std::vector<datamodel::ExprPtr> factors;
  bool negative = false;
};

// The terms of the chain of ADD, SUBTRACT, UNARY_MINUS and MULTIPLY rooted at `root`, in reading
// order: the signed operands of `signed_chain_operands` (of a MULTIPLY root, its one product), an
// operand that is an inlined MULTIPLY of the root's type opened into its factors as
// `chain_operands` opens a product. A factor that is a sum is a factor as it stands.
std::vector<ProductTerm> product_chain_terms(const datamodel::FeatureName& root,
                                             datamodel::LocalFeatures& lf,
                                             const InlinedFeature& inlined);

// The serving runtime's integer arithmetic wraps past its type in silence: a chain of
// `product_chain_terms` is computed exactly as a DECIMAL(38, 0) and checked once, in a plain CASE
// over the operands as the step before computes them. The form reads _TV_P1, the chain as a
// DECIMAL(38, 0) (each operand cast to it), twice; _TV_P4, an operand that is not a literal (or
// _TV_P1 again), once, only to make the stop no constant a planner folds; `bounds` the SQL
// "low AND high" of the type, _TV_STOP the stop's text, cast to a number as the runtime has no
// function that raises. With `products`, _TV_P2 is the chain over each operand's magnitude as a
// DOUBLE, at least 1 (a NULL operand 1), an upper bound of every partial result of _TV_P1: below
// 10^37 the DECIMAL holds them all, past it the chain is computed no further and stops, except a
// lone product (`one_product`) with a zero factor, which is 0. _TV_P3 tells that row apart, read
// three times: the product of the factors as DOUBLEs (NULL for a NULL factor, 0 or NaN for a zero
// one); of a chain of several terms it is the sum of the operands as DOUBLEs, read once for
// NULL.
std::string serving_checked_chain_form(bool products, bool one_product, std::string_view bounds);

// The features among the arguments of `param` of `reader` that its chain opens when they are
// inlined: the links of a chain of the reader's function and type, which the chain writes as its
// own operands rather than as arguments (so an argument the function writes twice costs a link
// nothing). Empty when the reader's function writes no chain through `param`.
std::vector<datamodel::FeatureName>
chain_links(const datamodel::Feature& reader, std::string_view param, datamodel::LocalFeatures& lf);

// A run of negations: the operand under the last inlined NOT of the run, and how many NOTs the
// run has (at least one, the root's own).
struct NegationRun {
  datamodel::ExprPtr operand;
  std::size_t count = 1;
};
NegationRun negation_run(const datamodel::FeatureName& root, datamodel::LocalFeatures& lf,
                         const InlinedFeature& inlined);

// Terms joined pairwise into a balanced tree of `join` (depth log2 of the count), built bottom-up
// without recursion. Terms must not be empty.
template <typename T> T balanced(std::vector<T> terms, const std::function<T(T, T)>& join) {
  while (terms.size() > 1) {
    std::vector<T> next;
    next.reserve(terms.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < terms.size(); i += 2)
      next.push_back(join(std::move(terms[i]), std::move(terms[i + 1])));
    if (terms.size() % 2)
      next.push_back(std::move(terms.back()));
    terms = std::move(next);
  }
  return std::move(terms.front());
}

// Terms joined as `balanced` joins them, the one join at the top by `top` and every other by
// `join`. Terms must not be empty; a single term is given back as it is.
template <typename T>
T balanced_checked(std::vector<T> terms, const std::function<T(T, T)>& join,
                   const std::function<T(T, T)>& top) {
  while (terms.size() > 2) {
    std::vector<T> next;
    next.reserve(terms.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < terms.size(); i += 2)
      next.push_back(join(std::move(terms[i]), std::move(terms[i + 1])));
    if (terms.size() % 2)
      next.push_back(std::move(terms.back()));
    terms = std::move(next);
  }
  if (terms.size() == 2)
    return top(std::move(terms[0]), std::move(terms[1]));
  return std::move(terms.front());
}

// A term of a signed chain: its value and whether it is to be taken away.
template <typename T> struct SignedTerm {
  T value;
  bool negative = false;
};

// Signed terms joined pairwise into a balanced tree as `balanced` joins terms, `join(l, minus, r)`
// writing l + r or l - r: a pair of which one is taken away is the other less it, a pair of two
// taken away their sum taken away. The result is taken away when every term is; the first term of
// a chain that starts with an operand it adds is in the first pair, so such a chain's result is
// not.
template <typename T>
SignedTerm<T> balanced_signed(std::vector<SignedTerm<T>> terms,
                              const std::function<T(T, bool, T)>& join) {
  return balanced<SignedTerm<T>>(
      std::move(terms), [&join](SignedTerm<T> l, SignedTerm<T> r) -> SignedTerm<T> {
        if (l.negative && !r.negative)
          return {join(std::move(r.value), true, std::move(l.value)), false};
        return {join(std::move(l.value), r.negative != l.negative, std::move(r.value)),
                l.negative && r.negative};
      });
}

} // namespace tarnvale::translator
