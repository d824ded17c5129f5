// The rules of the value constructors (ROW, ARRAY), of FORMAT and of ZIP, which builds an array of
// rows from parallel columns.
#include <map>

#include "components/translator/inference_rules_detail.h"

namespace tarnvale::translator {

using namespace rules_detail;
using value::Value;

namespace {

// The names that occur more than once, each once, sorted by code point.
std::vector<std::string> duplicated_names(const datamodel::RowFields& fields) {
  // The ordered map gives the sorted result without a separate sort. Names are compared exactly,
  // so two that differ only in letter case are not reported as duplicates here.
  std::map<std::string, int> counts;
  for (const auto& f : fields)
    ++counts[f.name];
  std::vector<std::string> out;
  for (const auto& [name, count] : counts)
    if (count > 1)
      out.push_back(name);
  return out;
}

// A none value means that no name was given and comes back as nullopt. An empty string still
// counts as given, which matters to ZIP, where has_value() sets the custom flag.
std::optional<std::string> name_value(const Value& v) {
  if (v.is_none())
    return std::nullopt;
  return v.is_str() ? v.as_str() : v.str();
}

Answer infer_row(const InferenceContext& ctx, const LazyLabel& l) {
  std::vector<ExprPtr> values = inner(ctx, param(ctx, "expressions"));
  std::vector<ExprPtr> names = inner(ctx, param(ctx, "fields"));
  // Values and names are paired by position up to the shorter list: three values with two names
  // give two fields, and the third value is left out without an error.
  std::size_t n = std::min(values.size(), names.size());
  datamodel::RowFields fields;
  for (std::size_t i = 0; i < n; ++i)
    fields.emplace_back(datamodel::create_field_name(name_value(names[i]->get_value()),
                                                     static_cast<std::int64_t>(i + 1), values[i]),
                        own_type(ctx, values[i]));
  // The check runs on the finished names, after create_field_name, so it also catches a clash that
  // involves a name not written by the user.
  if (std::vector<std::string> duplicates = duplicated_names(fields); !duplicates.empty())
    fail(ctx, "ROW-FIELD-NAME-DUPLICATED",
         render(
             "ROW() field names must be unique when defining {{ defining_feature_label }}; "
             "duplicated: {{ duplicate_list }}.",
             {{"defining_feature_label", Value(l)}, {"duplicate_list", Value(join(duplicates))}}));
  return ctx.r(datamodel::row_type(std::move(fields)));
}

Answer infer_array(const InferenceContext& ctx, const LazyLabel& l) {
  std::vector<TypePtr> types;
  for (const auto& e : inner(ctx, param(ctx, "expressions")))
    types.push_back(expr_type(ctx, e));
  // Without elements there is nothing to unify, so the element type stays UNSPECIFIED and the
  // result is still an array.
  if (types.empty())
    return ctx.r(datamodel::array_type(named("UNSPECIFIED")));
  return ctx.r(datamodel::array_type(datamodel::unify_types(
      types, "ARRAY-CONSTRUCTOR-MIXED-TYPES",
      [&] {
        return "Array constructor elements must share the same type family when defining " + l;
      },
      unify_raiser(ctx))));
}

} // namespace

// A nullopt answer means that the function is not one this rule types; the label is asked for only
// once a name has matched.
Answer _infer_constructors(const InferenceContext& ctx) {
  if (ctx.function == "ROW_CONSTRUCTOR")
    return infer_row(ctx, lazy_label(ctx));
  if (ctx.function == "ARRAY_CONSTRUCTOR")
    return infer_array(ctx, lazy_label(ctx));
  return std::nullopt;
}

Answer _infer_format(const InferenceContext& ctx) {
  if (ctx.function != "FORMAT_FN")
    return std::nullopt;
  const LazyLabel l = lazy_label(ctx);
  ExprPtr format_string = param(ctx, "format_string");
  ExprPtr values = param(ctx, "values");
  if (TypePtr t = expr_type(ctx, format_string); !t->is_varchar())
    fail(ctx, "FORMAT-FIRST-ARG-MUST-BE-VARCHAR",
         "FORMAT() and PRINTF() require the first argument to be VARCHAR; got " + text(t) +
             " when defining " + l + ".",
         "format_string");
  // Only the type of each value is checked. The format string itself is not read, so its
  // placeholders are not compared with the number of values, and an empty list passes.
  for (const auto& v : inner(ctx, values))
    if (TypePtr t = expr_type(ctx, v); !t->is_scalar())
      fail(ctx, "FORMAT-VALUE-ARGS-MUST-BE-SCALAR",
           "Each value argument after the format string must be a scalar type when defining " + l +
               "; got " + text(t) + ".",
           "values");
  return ctx.r(named("VARCHAR"));
}

Answer _infer_zip(const InferenceContext& ctx) {
  if (ctx.function != "ZIP_FN")
    return std::nullopt;
  const LazyLabel l = lazy_label(ctx);
  Value names = param(ctx, "fields")->get_inner_values(&ctx.local_features);
  std::vector<ExprPtr> columns = inner(ctx, param(ctx, "arrays"));
  // This is a reference into names, which has to stay alive and unchanged until the loop below is
  // done.
  const auto& name_items = names.items();
  std::size_t n = std::min(name_items.size(), columns.size());
  datamodel::RowFields fields;
  for (std::size_t i = 0; i < n; ++i) {
    const ExprPtr& column = columns[i];
    TypePtr t = expr_type(ctx, column);
    std::optional<std::string> given = name_value(name_items[i]);
    // Kept apart from c, which is filled either way: _get_row_field_object is told whether the
    // column's name was given.
    bool custom = given.has_value();
    std::string c = datamodel::create_field_name(given, static_cast<std::int64_t>(i + 1), column);
    // The parts of a shape are a named type of their own, scalar to the type system, yet an
    // array to ZIP: each row holds one part, not the whole list.
    if (TypePtr part = shape_array_element(t)) {
      fields.emplace_back(c, part);
    } else if (t->is_scalar()) {
      // A scalar column keeps its type as it is, since there is no list level to take off.
      fields.emplace_back(c, t);
    } else if (t->is_row()) {
      // A row column adds one field for each of its own fields, so the result can have more fields
      // than there are columns.
      for (const auto& f : t->get_row_inner_type())
        fields.push_back(_get_row_field_object(c, f, custom));
    } else if (t->is_array_of_rows()) {
      // This case has to be tested before the plain array below, which would put the whole inner
      // row into a single field.
      for (const auto& f : t->get_array_inner_type()->get_row_inner_type())
        fields.push_back(_get_row_field_object(c, f, custom));
    } else if (t->is_array()) {
      // Just one array level is taken off: ARRAY(VARCHAR) gives a VARCHAR field.
      fields.emplace_back(c, t->get_array_inner_type());
    } else {
      fail(ctx, "ZIP-UNEXPECTED-FIELD-TYPE",
           "ZIP() each parallel column must be scalar, ROW, ARRAY, or ARRAY(ROW(...)) when "
           "defining " +
               l + "; got " + text(t) + ".");
    }
  }
  // Duplicates can be judged only after the loop, because fields expanded from one row column may
  // clash with those of another column.
  if (std::vector<std::string> duplicates = duplicated_names(fields); !duplicates.empty())
    fail(ctx, "ZIP-FIELD-NAME-DUPLICATED",
         render(
             "ZIP() output field names must be unique when defining {{ defining_feature_label "
             "}}; duplicated: {{ duplicate_list }}.",
             {{"defining_feature_label", Value(l)}, {"duplicate_list", Value(join(duplicates))}}));
  // For example, an ARRAY(VARCHAR) column beside a BOOLEAN one gives an array of rows with a
  // VARCHAR and a BOOLEAN field, in column order.
  return ctx.r(datamodel::array_type(datamodel::row_type(std::move(fields))));
}

} // namespace tarnvale::translator
