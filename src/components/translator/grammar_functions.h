// Function-call extraction: a function call recorded by the parse-tree listener becomes the call
// part of a data-model feature, its canonical function name with one expression per parameter
// position; a name the function registry does not know becomes a call of the placeholder
// "POTENTIAL-MACRO-OR-UDF" with its arguments by number, resolved later as a macro or a UDF.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/expr_and_features/ordered_map.h"
#include "datamodel/misc/models.h"
#include "value/value.h"

namespace tarnvale::translator {

inline constexpr std::string_view POTENTIAL_MACRO_OR_UDF = "POTENTIAL-MACRO-OR-UDF";

// The call part of a feature.
struct FunctionCall {
  std::string function;
  // Known function: one entry per parameter position, in position order. Placeholder: "function"
  // (the name as an identifier), then "position_0", "position_1", ...
  datamodel::OrderedMap<datamodel::ExprPtr> params;
  // Set only for a known function whose recorded name differs from its canonical name.
  std::optional<std::string> original_function_name;
};

// `antlr_feature`: the recorded call (a dict with "function" and "params"); a known function's
// "params" list is padded in place with none up to its number of positions. `ids_to_exprs`: a
// dict from node identity to the expression (an Expr value) built for that node; expressions
// are shared, not copied. UserException "INVALID-ARGUMENT-COUNT" for too many arguments (named
// after `feature_name` when it is not empty), "REGISTRY-FUNCTION-CONFIG-NOT-FOUND" from the
// registry; value::TypeError for a parameter that is no text, list or none.
// What the function registry says of the names a request calls, asked once per name: the
// registry does not change while the calls of one request are extracted, and a wide request
// calls the same few functions many times.
class FunctionFactsCache {
public:
  struct Facts {
    bool registered = false;
    std::string canonical; // only for a registered name
  };
  const Facts& of(const std::string& recorded);
  // The parameter positions of a canonical name (none for a name without them).
  const std::vector<std::string>& positions(const std::string& canonical);

private:
  std::unordered_map<std::string, Facts> facts_;
  std::unordered_map<std::string, std::vector<std::string>> positions_;
};

// With `cache`, the registry facts come from it.
FunctionCall extract_function_call(const value::Value& antlr_feature,
                                   const value::Value& ids_to_exprs,
                                   const std::string& feature_name,
                                   FunctionFactsCache* cache = nullptr);

FunctionCall _extract_function(const value::Value& antlr_feature, const value::Value& params,
                               const value::Value& ids_to_exprs, const std::string& feature_name,
                               FunctionFactsCache* cache = nullptr);
FunctionCall _extract_udf(const value::Value& antlr_feature, const value::Value& params,
                          const value::Value& ids_to_exprs);
datamodel::ExprPtr _param_to_expr(const value::Value& param, const value::Value& ids_to_exprs);
std::string _get_canonical_function_name(std::string_view function_name);
bool _is_function_registered_or_alias(std::string_view function_name);
// None, one or two locations of the call's recorded start and stop.
std::vector<datamodel::Location> _extract_location(const value::Value& antlr_feature);

} // namespace tarnvale::translator
