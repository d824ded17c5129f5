#include "datamodel/types/unification.h"

#include <algorithm>
#include <unordered_set>

#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::datamodel {

using shared::ApplicationException;

namespace {

constexpr std::int64_t kDefaultTimestampPrecision = 3;

int int_rank(DataTypeEnum family) {
  switch (family) {
  case DataTypeEnum::TINYINT:
    return 0;
  case DataTypeEnum::SMALLINT:
    return 1;
  case DataTypeEnum::INT:
    return 2;
  case DataTypeEnum::BIGINT:
    return 3;
  default:
    return -1;
  }
}

const ScalarType& as_scalar(const Type& t, const char* code, const char* what) {
  auto* s = dynamic_cast<const ScalarType*>(&t);
  if (!s)
    throw ApplicationException(code, std::string(what) + ": " + t.repr());
  return *s;
}

std::string quelm(const Type& t) {
  return t.serialize(LanguageEnum::QUELM);
}

} // namespace

namespace unification_detail {

std::int64_t timestamp_precision(const Type& t) {
  auto* s = dynamic_cast<const ScalarType*>(&t);
  return s && s->precision ? *s->precision : kDefaultTimestampPrecision;
}

bool timestamp_tz_key(const Type& t) {
  auto* s = dynamic_cast<const ScalarType*>(&t);
  return s && s->with_time_zone ? *s->with_time_zone : false;
}

std::string untyped_null_cast_hint(const std::vector<TypePtr>& types) {
  bool any_unspecified = std::any_of(types.begin(), types.end(),
                                     [](const TypePtr& t) { return t && t->is_unspecified(); });
  if (!any_unspecified)
    return "";
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
  for (const TypePtr& t : types)
    if (t && !t->is_unspecified()) {
      std::string text = quelm(*t);
      if (seen.insert(text).second)
        texts.push_back(text);
    }
  if (texts.empty())
    return " Untyped NULL literals are UNSPECIFIED; give each NULL an explicit type (for example "
           "NULL::BIGINT).";
  if (texts.size() == 1)
    return " Untyped NULL literals are UNSPECIFIED; cast them to match the other branches (for "
           "example NULL::" +
           texts[0] + ").";
  std::string list;
  for (const auto& t : texts)
    list += (list.empty() ? "" : ", ") + ("NULL::" + t);
  return " Untyped NULL literals are UNSPECIFIED; cast each NULL to match the other branches (for "
         "example " +
         list + ").";
}

} // namespace unification_detail

using namespace unification_detail;

TypePtr get_xxxfloat_type_from_xxxfloat_types(const TypePtr& expr1_type,
                                              const TypePtr& expr2_type) {
  bool dbl = (expr1_type && expr1_type->is_double()) || (expr2_type && expr2_type->is_double());
  return scalar_type(dbl ? "DOUBLE" : "FLOAT");
}

TypePtr get_xxxint_type_from_xxxint_types(const TypePtr& expr1_type, const TypePtr& expr2_type) {
  if (!expr1_type || !expr2_type || !expr1_type->is_xxxint() || !expr2_type->is_xxxint())
    throw ApplicationException("TYPE-NOT-XXXINT",
                               "Type expr1_type=" + (expr1_type ? expr1_type->repr() : "None") +
                                   " or expr2_type=" + (expr2_type ? expr2_type->repr() : "None") +
                                   " is not a xxxint");
  return int_rank(expr2_type->get_family()) > int_rank(expr1_type->get_family()) ? expr2_type
                                                                                 : expr1_type;
}

namespace {

// `fold_names`: each row field's name upper-cased, as the naming rule writes a name of the query.
std::string comparison_class(const Type& t, bool fold_names) {
  if (t.is_decimal())
    return "DECIMAL";
  if (t.is_xxxint())
    return "XXXINT";
  if (t.is_timestamp()) {
    as_scalar(t, "TIMESTAMP-NOT-SCALAR", "A timestamp type must be a scalar type");
    return timestamp_tz_key(t) ? "TIMESTAMP_TZ" : "TIMESTAMP_NTZ";
  }
  if (t.is_row()) {
    std::string out = "ROW<";
    const auto& fields = static_cast<const RowType&>(t).fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      out +=
          (i ? ", " : "") + (fold_names ? value::str_upper(fields[i].name) : fields[i].name) + " ";
      out += fields[i].field_type ? comparison_class(*fields[i].field_type, fold_names) : "None";
    }
    return out + ">";
  }
  if (t.is_array()) {
    const TypePtr& inner = static_cast<const ArrayType&>(t).element_type;
    return "ARRAY<" + (inner ? comparison_class(*inner, fold_names) : std::string("None")) + ">";
  }
  return quelm(t);
}

} // namespace

std::string normalize_type_for_comparison(const Type& t) {
  return comparison_class(t, false);
}

std::string type_agreement_key(const Type& t) {
  return comparison_class(t, true);
}

bool comparison_operand_types_match(const Type& a, const Type& b) {
  if (a.is_row() && b.is_row()) {
    const auto& fa = static_cast<const RowType&>(a).fields;
    const auto& fb = static_cast<const RowType&>(b).fields;
    if (fa.size() != fb.size())
      return false;
    for (std::size_t i = 0; i < fa.size(); ++i) {
      if (!fa[i].field_type || !fb[i].field_type)
        return false;
      if (!comparison_operand_types_match(*fa[i].field_type, *fb[i].field_type))
        return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    const TypePtr& ea = static_cast<const ArrayType&>(a).element_type;
    const TypePtr& eb = static_cast<const ArrayType&>(b).element_type;
    return ea && eb && comparison_operand_types_match(*ea, *eb);
  }
  if (normalize_type_for_comparison(a) == normalize_type_for_comparison(b))
    return true;
  // An entity annotation says whose key a value is, not what the value is: a text key of an
  // entity meets a plain text (or another entity's) as integer keys do.
  if (a.equals_ignoring_entity(b))
    return true;
  if ((a.is_xxxint() && b.is_decimal()) || (a.is_decimal() && b.is_xxxint()))
    return true;
  return a.is_xxxfloat() && b.is_xxxfloat();
}

TypePtr widen_type(const TypePtr& a, const TypePtr& b) {
  if (!a || !b)
    return a;
  if (a->is_decimal() && b->is_decimal()) {
    const auto& da = as_scalar(*a, "DECIMAL-NOT-SCALAR", "A decimal type must be a scalar type");
    const auto& db = as_scalar(*b, "DECIMAL-NOT-SCALAR", "A decimal type must be a scalar type");
    if (!da.width || !da.scale || !db.width || !db.scale)
      throw ApplicationException("DECIMAL-WIDTH-SCALE-REQUIRED",
                                 "Decimal types need a width and a scale to widen: " + a->repr() +
                                     ", " + b->repr());
    std::int64_t scale = std::max(*da.scale, *db.scale);
    std::int64_t digits = std::max(*da.width - *da.scale, *db.width - *db.scale);
    std::int64_t width = std::min(digits + scale, kMaxDecimalWidth);
    return decimal_type(width, scale);
  }
  if (a->is_timestamp() && b->is_timestamp()) {
    as_scalar(*a, "TIMESTAMP-NOT-SCALAR", "A timestamp type must be a scalar type");
    as_scalar(*b, "TIMESTAMP-NOT-SCALAR", "A timestamp type must be a scalar type");
    if (timestamp_tz_key(*a) != timestamp_tz_key(*b))
      throw ApplicationException(
          "TIMESTAMP-TIME-ZONE-MISMATCH",
          "Timestamps with and without time zone cannot widen: " + a->repr() + ", " + b->repr());
    // Two timestamps of the dialect's own precision stay so: a precision of the default's
    // (milliseconds) would cut the microseconds an engine keeps in its plain TIMESTAMP.
    const bool neither_given = !static_cast<const ScalarType&>(*a).precision &&
                               !static_cast<const ScalarType&>(*b).precision;
    auto out = std::make_shared<ScalarType>(ScalarType::Args{
        .name = "TIMESTAMP",
        .precision = neither_given ? std::nullopt
                                   : std::optional(std::max(timestamp_precision(*a),
                                                            timestamp_precision(*b))),
        .with_time_zone = timestamp_tz_key(*a),
        .entity = a->entity == b->entity ? a->entity : std::nullopt});
    return out;
  }
  if (a->is_xxxint() && b->is_xxxint())
    return get_xxxint_type_from_xxxint_types(a, b);
  if (a->is_row() && b->is_row()) {
    const auto& fa = static_cast<const RowType&>(*a).fields;
    const auto& fb = static_cast<const RowType&>(*b).fields;
    std::vector<RowField> fields;
    for (std::size_t i = 0; i < std::min(fa.size(), fb.size()); ++i)
      fields.emplace_back(fa[i].name, widen_type(fa[i].field_type, fb[i].field_type));
    return row_type(std::move(fields));
  }
  if (a->is_array() && b->is_array())
    return array_type(widen_type(static_cast<const ArrayType&>(*a).element_type,
                                 static_cast<const ArrayType&>(*b).element_type));
  return a;
}

TypePtr unify_types(const std::vector<TypePtr>& types, std::string_view error_code,
                    std::string_view error_message, const RaiseFn& raise_fn) {
  return unify_types(
      types, error_code, [&] { return std::string(error_message); }, raise_fn);
}

TypePtr unify_types(const std::vector<TypePtr>& types, std::string_view error_code,
                    const std::function<std::string()>& error_message, const RaiseFn& raise_fn) {
  if (types.empty())
    throw ApplicationException("UNIFY-TYPES-EMPTY", "unify_types needs at least one type");
  std::unordered_set<std::string> classes;
  for (const TypePtr& t : types)
    classes.insert(t ? type_agreement_key(*t) : "None");
  if (classes.size() >= 2) {
    std::string printed = "[";
    for (std::size_t i = 0; i < types.size(); ++i)
      printed += (i ? ", " : "") + value::py_str_repr(types[i] ? quelm(*types[i]) : "None");
    printed += "]";
    raise_fn(std::string(error_code),
             error_message() + ": " + printed + untyped_null_cast_hint(types));
  }
  TypePtr result = types[0];
  for (std::size_t i = 1; i < types.size(); ++i)
    result = widen_type(result, types[i]);
  return result;
}

} // namespace tarnvale::datamodel
