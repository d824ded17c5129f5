// How data types relate where several meet in one expression (CASE branches, value lists,
// variadic arguments, comparisons): comparison classes, comparability, and the common type.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/types/Type.h"

namespace tarnvale::datamodel {

// DOUBLE when either is a DOUBLE, else FLOAT (a new type).
TypePtr get_xxxfloat_type_from_xxxfloat_types(const TypePtr& expr1_type, const TypePtr& expr2_type);
// The wider of two integer types (the object itself; the first on a tie). A non-integer:
// ApplicationException "TYPE-NOT-XXXINT".
TypePtr get_xxxint_type_from_xxxint_types(const TypePtr& expr1_type, const TypePtr& expr2_type);

// The comparison class text: "DECIMAL", "XXXINT", "TIMESTAMP_TZ"/"TIMESTAMP_NTZ", rows and arrays
// by their parts, anything else its QUELM text.
std::string normalize_type_for_comparison(const Type& t);
// The comparison class text with each row field's name upper-cased: the key under which types
// agree (unify_types, variadic arguments). A field is named in any letter case (a written name is
// upper-cased, a RECURSE result names its own in lower case), so names differing only so name
// the same field.
std::string type_agreement_key(const Type& t);
// Whether two operands may be compared: equal comparison classes, types equal but for their
// entity annotations, an integer beside a DECIMAL, or two floating types; rows and arrays by parts.
bool comparison_operand_types_match(const Type& a, const Type& b);
// The common type of two types of one comparison class; `a` for other pairs.
TypePtr widen_type(const TypePtr& a, const TypePtr& b);

// Reports a mismatch of agreement keys through `raise_fn(error_code, message)`, then folds
// widen_type over the list. An empty list: ApplicationException "UNIFY-TYPES-EMPTY".
using RaiseFn = std::function<void(const std::string& code, const std::string& message)>;
TypePtr unify_types(const std::vector<TypePtr>& types, std::string_view error_code,
                    std::string_view error_message, const RaiseFn& raise_fn);
// The same with the message made only when the types disagree: a message naming a feature by
// its whole definition costs as much as the definition is long.
TypePtr unify_types(const std::vector<TypePtr>& types, std::string_view error_code,
                    const std::function<std::string()>& error_message, const RaiseFn& raise_fn);

namespace unification_detail {
std::int64_t timestamp_precision(const Type& t); // 3 when absent
bool timestamp_tz_key(const Type& t);            // false when absent
std::string untyped_null_cast_hint(const std::vector<TypePtr>& types);
} // namespace unification_detail

} // namespace tarnvale::datamodel
