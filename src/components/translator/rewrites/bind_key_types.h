// The one rule that decides whether two key types may be bound to each other, and whether two
// entity annotations belong to the same entity family.
//
// A binding pairs a key on the base side (`left`: a field of a base row, a VIA field of a RECURSE
// seed, a RELATED base) with a key on the bound side (`right`: a bound feature or key). A pair is
// accepted only when the two types are exactly the same key type (no EQUALS()-style coercion),
// neither is an array, and, where both carry entity annotations, the annotations share their
// family. The family of an annotation is the text before its last "." (USERS.ID and USERS.EMAIL
// share USERS); an annotation without a "." is its own family.
//
// The EXTEND and RELATED binding validations build their own messages from
// `row_field_type_from_base`, `bind_key_entity_mismatch_message` and
// `bind_key_type_mismatch_detail`; RECURSE calls the complete check `validate_bind_key_pair`;
// the EXTEND ON and RELATED ON checks compare families with `entity_annotation_families_match`.
// Everything here is a pure function over type values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "datamodel/types/Type.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {

using datamodel::TypePtr;

std::string entity_family(std::string_view entity);
// True when either side has no annotation, else when both families are equal (case-sensitive).
bool entity_annotation_families_match(const std::optional<std::string>& left_entity,
                                      const std::optional<std::string>& right_entity);

// (path, left annotation, right annotation) of the first place where both sides carry
// annotations of different families: row fields of the same name first (in the left row's
// order, the path growing by "." and the field name), then the two rows themselves ("row" when
// the path is empty), or two scalars ("key" when the path is empty). Any other pair (a row
// against a scalar, arrays) reports nothing.
using EntityMismatch = std::tuple<std::string, std::string, std::string>;
std::optional<EntityMismatch> bind_key_entity_annotation_mismatch(const TypePtr& left,
                                                                  const TypePtr& right,
                                                                  std::string_view path = "");
// "field '<path>' has entity family '<l>' on the base side but entity family '<r>' on the bound
// side", the path starting with `base_label`; none without a mismatch. `bound_label` does not
// enter the text.
std::optional<std::string> bind_key_entity_mismatch_message(const TypePtr& left,
                                                            const TypePtr& right,
                                                            std::string_view base_label,
                                                            std::string_view bound_label);

// Equal in every attribute but the entity annotation.
bool bind_key_scalar_types_match(const datamodel::Type& left, const datamodel::Type& right);
// Never for an array at any depth; rows match field by field by name (order free, counts
// equal); scalars by `bind_key_scalar_types_match`; anything else does not match.
bool bind_key_types_match(const TypePtr& left, const TypePtr& right);

// The type of the base row's field (or of the element row's field of an array of rows) whose
// upper-cased name is `field_name_upper`; none for other bases or when no field matches.
TypePtr row_field_type_from_base(const TypePtr& base_type, std::string_view field_name_upper);

// "<base_label> has type <left> but <bound_label> has type <right>" (types in Quelm), none when
// the types match.
std::optional<std::string> bind_key_type_mismatch_detail(const TypePtr& left, const TypePtr& right,
                                                         std::string_view base_label,
                                                         std::string_view bound_label);

struct BindKeyPair {
  TypePtr left_type;
  TypePtr right_type;
  std::string left_label;
  std::string right_label;
  std::string construct_label; // "RECURSE VIA ... BIND TO ..."
  std::string defining_feature_label;
  std::string entity_error_code;
  std::string type_unsupported_error_code;
  std::string type_mismatch_error_code;
  shared::Locations location = nullptr;
  std::optional<std::string> feature_name = std::nullopt;
};
// The entity rule, then the array rule, then the type rule; the first that fails raises
// UserException with the caller's code for it. With `feature_name` the error carries
// {"feature_name", "feature_label"}; without, no extensions.
void validate_bind_key_pair(const BindKeyPair& pair);

} // namespace tarnvale::translator
