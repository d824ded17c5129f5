// The constant evaluation of EVAL_CONST features: every formula of the request is evaluated once,
// at compile time, against the constants of the request's CONST block, and its feature becomes a
// VALUE feature holding the result as a typed literal.
//
// The formulas are not interpreted here: one Quelm query binds every constant and selects every
// formula with its TYPEOF, is compiled as a nested compilation for DuckDB through the template
// emitter under the reference "eval_const_rewrite", and runs once on a fresh in-memory DuckDB.
// The catalogue is written only at the end, in one update, so a failure leaves it as it was.
//
// Formula analysis parses one formula with the system's own parser and listener and reports what
// it refers to. Its memo is shared by every request of the process: a lock is held around the
// lookup and the insertion only, never while a formula is analysed.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "components/parser/parser_native.h"
#include "datamodel/expr_and_features/classes.h"
#include "value/value.h"

namespace tarnvale::translator {

// One outermost aggregate call of a formula, by byte offsets into the formula: where the call
// begins and ends (after its FILTER and GROUP BY when written), the span of its own FILTER
// condition, and whether it has a GROUP BY of its own.
struct FormulaAggregate {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::optional<std::pair<std::size_t, std::size_t>> where = {}; // [begin, end)
  bool grouped = false;

  bool operator==(const FormulaAggregate&) const = default;
};

// What one formula refers to. Immutable once built; shared between callers through the memo.
struct FormulaAnalysis {
  std::set<std::string> identifiers; // feature names referenced
  std::set<std::string> base_fields; // fields read through a field access on BASE (any case)
  // One entry per field-access node in pre-order: accessed expression's text, field names.
  std::vector<std::pair<std::string, std::vector<std::string>>> field_accesses;
  bool has_aggregate = false;
  // The outermost aggregate calls in order (an aggregate inside another is the outer one's).
  std::vector<FormulaAggregate> aggregates;
  // The reads of BASE outside every aggregate call, BASE itself or the outermost field access on
  // it (a chain of accesses from BASE whole), by byte offsets [begin, end) into the formula, in
  // order.
  std::vector<std::pair<std::size_t, std::size_t>> base_reads;
  // One (left, operator, right) per link of every comparison chain, in pre-order.
  std::vector<std::tuple<std::string, std::string, std::string>> comparisons;
  // The (left, right) texts (their tokens, without the spaces between) of each `=` that is by
  // itself the formula or one of the operands of its outermost ANDs (`a = b AND (c OR d) AND e = f`
  // gives a = b and e = f), in order: a row that fails one of them fails the whole formula.
  std::vector<std::pair<std::string, std::string>> conjunct_equalities;

  bool operator==(const FormulaAnalysis&) const = default;
};
using FormulaAnalysisPtr = std::shared_ptr<const FormulaAnalysis>;

// The analysis of a formula, or null when it does not parse (a warning is logged when the memo
// entry is made). Memoised per formula text: at most `_FORMULA_MEMO_SIZE` entries, the least
// recently used evicted first; errors of the listener propagate and leave no entry.
FormulaAnalysisPtr _analyze_formula(const std::string& formula);
inline constexpr std::size_t _FORMULA_MEMO_SIZE = 4096;
// The subtree in pre-order without terminal nodes (the root always included).
std::vector<const parser::NodeView*> _walk_formula_tree(const parser::NodeView& node);
// The identifiers of the analysis, or none when the formula does not parse.
std::optional<std::set<std::string>> _extract_identifiers_from_formula(const std::string& formula);
// False for a formula that does not parse; else whether every identifier is available.
bool _formula_is_resolvable(const std::string& formula,
                            const std::set<std::string, std::less<>>& available_names);
// The number of memo entries, and emptying the memo (tests).
std::size_t _formula_memo_entries();
void _formula_memo_clear();

// One evaluated value as a Quelm literal: NULL, TRUE/FALSE, integers, decimals in their
// scientific-string form, doubles in their shortest form, quoted texts, TIMESTAMP / DATE /
// INTERVAL literals and ARRAY[...] of these; anything else its plain text.
std::string format_const_value_for_quelm(const value::Value& value);

// One Quelm expression evaluated at compile time as the formulas of EVAL_CONST are: against
// `constants` ((name, Quelm literal), bound in this order), compiled once for DuckDB through the
// template emitter under the reference "meta_evaluation" (whose outputs are dropped afterwards, so
// that a request may evaluate many) and run once. Returns the value as DuckDB gives it, with its
// type and its text (the value cast to VARCHAR, exact where the value is not: a wide DECIMAL).
// Failures of the nested compilation or of the run propagate.
struct EvaluatedConstant {
  value::Value value;
  datamodel::TypePtr type;
  value::Value text;
};
EvaluatedConstant
evaluate_constant_expression(const std::vector<std::pair<std::string, std::string>>& constants,
                             const std::string& expression);
// The value of an expression that reads no input, no source and nothing drawn anew (RANDOM,
// CURRENT_TIMESTAMP), computed as `evaluate_constant_expression` computes one: the named features
// it reads are bound before it by their definitions. None for any other expression, and where the
// computation fails (the query that reads the expression then meets that failure itself).
std::optional<value::Value> evaluate_closed_expression(const datamodel::ExprPtr& expr,
                                                       datamodel::LocalFeatures& local_features);
// Installs it as the inference stage's `evaluate_closed_expression`.
void install_closed_expression_evaluation();
// The formula text of an EVAL_CONST feature from its "formula" parameter: doubled quotes made
// single, enclosing quotes dropped.
std::string _eval_const_formula_text(const datamodel::ExprPtr& formula_param);

// The rewrite, in place. UserException "EVAL-CONST-UNRESOLVABLE-DEPENDENCIES",
// "EVAL-CONST-EVALUATION-UNEXPECTED-RESULT", "EVAL-CONST-TYPE-MISMATCH",
// "EVAL-CONST-EVALUATION-FAILED"; user errors of the nested compilation pass unchanged.
void rewrite_eval_const(datamodel::LocalFeatures& local_features);
// Installs it as the catalogue operation "rewrite_eval_const", and the constant rendering into
// the keyset-binding rewrite.
void install_eval_const_rewrite();

} // namespace tarnvale::translator
