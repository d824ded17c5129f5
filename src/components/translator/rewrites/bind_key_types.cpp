#include "components/translator/rewrites/bind_key_types.h"

#include <unordered_map>

#include "value/unicode.h"

namespace tarnvale::translator {

using shared::LanguageEnum;

namespace {

std::string quelm(const TypePtr& type) {
  return type ? type->serialize(LanguageEnum::QUELM) : std::string("None");
}

bool is_row(const TypePtr& t) {
  return t && t->is_row();
}

bool is_array(const TypePtr& t) {
  return t && t->is_array();
}

// The right row's fields by name; a later field of a name replaces an earlier one.
std::unordered_map<std::string, TypePtr> fields_by_name(const datamodel::Type& row) {
  std::unordered_map<std::string, TypePtr> out;
  for (const auto& field : row.get_row_inner_type())
    out[field.name] = field.field_type;
  return out;
}

} // namespace

std::string entity_family(std::string_view entity) {
  const auto dot = entity.rfind('.');
  if (dot == std::string_view::npos)
    return std::string(entity);
  return std::string(entity.substr(0, dot));
}

bool entity_annotation_families_match(const std::optional<std::string>& left_entity,
                                      const std::optional<std::string>& right_entity) {
  if (!left_entity || !right_entity)
    return true;
  return entity_family(*left_entity) == entity_family(*right_entity);
}

std::optional<EntityMismatch> bind_key_entity_annotation_mismatch(const TypePtr& left,
                                                                  const TypePtr& right,
                                                                  std::string_view path) {
  if (is_row(left) && is_row(right)) {
    const auto right_fields = fields_by_name(*right);
    for (const auto& field : left->get_row_inner_type()) {
      const auto found = right_fields.find(field.name);
      if (found == right_fields.end())
        continue;
      const std::string child = path.empty() ? field.name : std::string(path) + "." + field.name;
      if (auto mismatch =
              bind_key_entity_annotation_mismatch(field.field_type, found->second, child))
        return mismatch;
    }
    const auto l = left->get_entity();
    const auto r = right->get_entity();
    if (!l || !r || entity_annotation_families_match(l, r))
      return std::nullopt;
    return EntityMismatch{path.empty() ? std::string("row") : std::string(path), *l, *r};
  }
  if (left && right && left->is_scalar() && right->is_scalar()) {
    const auto l = left->get_entity();
    const auto r = right->get_entity();
    if (!l || !r || entity_annotation_families_match(l, r))
      return std::nullopt;
    return EntityMismatch{path.empty() ? std::string("key") : std::string(path), *l, *r};
  }
  return std::nullopt;
}

std::optional<std::string> bind_key_entity_mismatch_message(const TypePtr& left,
                                                            const TypePtr& right,
                                                            std::string_view base_label,
                                                            std::string_view /*bound_label*/) {
  const auto mismatch = bind_key_entity_annotation_mismatch(left, right, base_label);
  if (!mismatch)
    return std::nullopt;
  const auto& [path, l, r] = *mismatch;
  return "field '" + path + "' has entity family '" + entity_family(l) +
         "' on the base side but entity family '" + entity_family(r) + "' on the bound side";
}

bool bind_key_scalar_types_match(const datamodel::Type& left, const datamodel::Type& right) {
  return left.equals_ignoring_entity(right);
}

bool bind_key_types_match(const TypePtr& left, const TypePtr& right) {
  if (!left || !right || left->is_array() || right->is_array())
    return false;
  if (left->is_row() && right->is_row()) {
    const auto& left_fields = left->get_row_inner_type();
    if (left_fields.size() != right->get_row_inner_type().size())
      return false;
    const auto right_fields = fields_by_name(*right);
    for (const auto& field : left_fields) {
      const auto found = right_fields.find(field.name);
      if (found == right_fields.end() || !bind_key_types_match(field.field_type, found->second))
        return false;
    }
    return true;
  }
  if (left->is_scalar() && right->is_scalar())
    return bind_key_scalar_types_match(*left, *right);
  return false;
}

TypePtr row_field_type_from_base(const TypePtr& base_type, std::string_view field_name_upper) {
  if (!base_type)
    return nullptr;
  const datamodel::RowFields* fields = nullptr;
  if (base_type->is_row())
    fields = &base_type->get_row_inner_type();
  else if (base_type->is_array_of_rows())
    fields = &base_type->get_array_inner_type()->get_row_inner_type();
  if (!fields)
    return nullptr;
  for (const auto& field : *fields)
    if (value::str_upper(field.name) == field_name_upper)
      return field.field_type;
  return nullptr;
}

std::optional<std::string> bind_key_type_mismatch_detail(const TypePtr& left, const TypePtr& right,
                                                         std::string_view base_label,
                                                         std::string_view bound_label) {
  if (bind_key_types_match(left, right))
    return std::nullopt;
  return std::string(base_label) + " has type " + quelm(left) + " but " + std::string(bound_label) +
         " has type " + quelm(right);
}

void validate_bind_key_pair(const BindKeyPair& p) {
  value::Value extensions;
  if (p.feature_name)
    extensions = value::Value::dict({{"feature_name", value::Value(*p.feature_name)},
                                     {"feature_label", value::Value(p.defining_feature_label)}});
  const std::string tail = " when defining " + p.defining_feature_label + ".";
  if (const auto text =
          bind_key_entity_mismatch_message(p.left_type, p.right_type, p.left_label, p.right_label))
    throw shared::UserException(p.entity_error_code,
                                p.construct_label +
                                    " requires the same entity family on both sides when entity "
                                    "annotations are present; " +
                                    *text + tail,
                                p.location, extensions);
  if (is_array(p.left_type) || is_array(p.right_type))
    throw shared::UserException(p.type_unsupported_error_code,
                                p.construct_label +
                                    " bind keys must be scalar or ROW types, not ARRAY; " +
                                    p.left_label + " has type " + quelm(p.left_type) + " and " +
                                    p.right_label + " has type " + quelm(p.right_type) + tail,
                                p.location, extensions);
  if (const auto detail =
          bind_key_type_mismatch_detail(p.left_type, p.right_type, p.left_label, p.right_label))
    throw shared::UserException(p.type_mismatch_error_code,
                                p.construct_label +
                                    " requires exactly the same key type on both sides; "
                                    "EQUALS()-compatible coercions are not allowed. " +
                                    *detail + tail,
                                p.location, extensions);
}

} // namespace tarnvale::translator
