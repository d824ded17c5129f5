// The check that BIND TO targets of EXTERNAL_COLUMNS() and INLINE_COLUMNS() sources are known
// before the query runs: a literal, an INPUT() or another binder or source form, a
// metaprogramming constant (CONST, EVAL_CONST), or an unnamed expression that folds to a
// constant. A feature the user named is rejected even when it folds; a named plain constant
// (VALUE) gets an error of its own.
//
// Two codes, both errors on the source: "EVAL-STRATEGY-NOT-COMPILE-TIME" once per BIND TO column
// bound to a named plain constant, then at most one "EXTERNAL-WITH-BINDINGS-NON-LITERAL-
// DEPENDENCY" naming the other rejected targets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "components/translator/query_validations.h"
#include "components/translator/static_analyses/_literal_origins.h"

namespace tarnvale::translator::static_analyses {

inline constexpr std::string_view _EXTERNAL_WITH_BINDINGS_NON_LITERAL_DEPENDENCY =
    "EXTERNAL-WITH-BINDINGS-NON-LITERAL-DEPENDENCY";
inline constexpr std::string_view _EVAL_STRATEGY_NOT_COMPILE_TIME =
    "EVAL-STRATEGY-NOT-COMPILE-TIME";
// The table rewrite's accepted BIND TO functions without VALUE, with CONST and EVAL_CONST.
const NameSet& _ALLOWED_BIND_TARGET_FUNCTIONS();

class BindToCompileTimeTargetCheck {
public:
  static constexpr std::string_view id = _EXTERNAL_WITH_BINDINGS_NON_LITERAL_DEPENDENCY;
  static constexpr std::string_view stage = "base";
  inline static const NameSet SOURCE_FUNCTIONS = {"EXTERNAL_COLUMNS", "INLINE_COLUMNS"};

  std::vector<ValidationIssue> run(const QueryDag& graph, const CheckContext& context) const;
};

// "INLINE_COLUMNS" when "source_type" is the literal CSV, TSV or JSON, else "EXTERNAL_COLUMNS".
std::string _source_function_label(std::string_view source_name,
                                   datamodel::LocalFeatures& local_features);
bool _is_allowed_bind_target(const datamodel::ExprPtr& bind_target_expr,
                             datamodel::LocalFeatures& local_features);
// The target in query-language syntax (laid out at 200 columns, trimmed); its plain text form
// when formatting fails.
std::string _bind_target_label(const datamodel::ExprPtr& bind_target_expr,
                               datamodel::LocalFeatures& local_features);

} // namespace tarnvale::translator::static_analyses
