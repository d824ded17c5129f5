// The RECURSE rewrite: the checks every RECURSE feature of a catalogue passes before it compiles.
//
// A RECURSE feature starts from a seed, a feature of ROW type; its optional traversal clause
// pairs seed fields (VIA) with the features they are bound to (BIND TO) and the features to
// follow (FOLLOW), position by position; MAX_LEVEL bounds the depth. The rewrite changes nothing:
// it raises the first problem it finds, features in closure order and, within one feature, the
// seed, the clause's completeness, the VIA names, the key pairs and MAX_LEVEL in that order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"
#include "value/value.h"

namespace tarnvale::translator {

// The checks. UserException "RECURSE-SEED-NOT-ROW", "RECURSE-INCOMPLETE-TRAVERSAL",
// "RECURSE-VIA-FIELD-NOT-IN-SEED_2", the six "RECURSE-BINDING-..." codes of the key pairs and
// "RECURSE-INVALID-MAX-LEVEL".
void rewrite_features_recurse(datamodel::LocalFeatures& local_features);
// Installs the rewrite as the catalogue operation of the same name.
void install_rewrite_features_recurse();

// The integer a MAX_LEVEL value stands for: an integer as it is, a fractional number truncated
// toward zero, a text that spells a decimal integer; none for anything else.
std::optional<std::int64_t> recurse_max_level_integer(const value::Value& v);

// Never returns: UserException "RECURSE-SEED-NOT-ROW" naming the feature and the seed type.
[[noreturn]] void raise_recurse_seed_not_row(std::string_view feature_name,
                                             datamodel::LocalFeatures& local_features,
                                             const datamodel::TypePtr& base_type);

// The type of the seed field named `via_field` (letter case ignored), or null.
datamodel::TypePtr _seed_field_type(const std::vector<datamodel::RowField>& seed_fields,
                                    std::string_view via_field);

struct RecurseTraversalBindings {
  std::vector<std::string> via_fields;
  datamodel::ExprPtr bind_param;
  datamodel::ExprPtr follow_param;
  std::vector<datamodel::RowField> seed_fields;
  std::string defining_feature_label;
};
// The VIA / BIND TO pair and the BIND TO / FOLLOW pair of each position up to the shortest list;
// non-identifier BIND TO and FOLLOW items are dropped before pairing.
void _validate_recurse_traversal_bindings(std::string_view feature_name,
                                          datamodel::LocalFeatures& local_features,
                                          const RecurseTraversalBindings& bindings);

} // namespace tarnvale::translator
