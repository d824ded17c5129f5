// The rule of MAKE_DATE, MAKE_TIMESTAMP and MAKE_INTERVAL: one ROW argument whose field names are
// exactly the parts of the value built.
#include <algorithm>
#include <map>
#include <set>

#include "components/translator/inference_rules_detail.h"

namespace tarnvale::translator {

using namespace rules_detail;

namespace {

using Parts = std::vector<std::string>;

const Parts kDateParts = {"year", "month", "day"};
const Parts kTimestampParts = {"year", "month", "day", "hour", "minute", "second"};
const Parts kIntervalParts = {"years",   "months",  "weeks",        "days",        "hours",
                              "minutes", "seconds", "milliseconds", "microseconds"};

// Standard form -> the name as the row writes it (a later field of the same form wins); fields
// without a name are left out.
using Present = std::map<std::string, std::string>;

std::set<std::string> standard_set(const Parts& parts) {
  std::set<std::string> out;
  for (const auto& p : parts)
    out.insert(datamodel::standardize_identifier(p));
  return out;
}

std::set<std::string> keys_of(const Present& present) {
  std::set<std::string> out;
  for (const auto& [k, v] : present)
    out.insert(k);
  return out;
}

std::string present_display(const Present& present) {
  if (present.empty())
    return "(none)";
  std::vector<std::string> written;
  for (const auto& [k, v] : present)
    written.push_back(v);
  std::sort(written.begin(), written.end());
  return join(written);
}

std::string exact_fields_message(const std::string& function, const Parts& required,
                                 const Present& present, const std::string& l) {
  std::map<std::string, std::string> missing; // standard form -> part as listed
  for (const auto& p : required) {
    std::string standard = datamodel::standardize_identifier(p);
    if (!present.contains(standard))
      missing.emplace(standard, p);
  }
  std::set<std::string> wanted = standard_set(required);
  std::vector<std::string> unexpected;
  for (const auto& [standard, written] : present)
    if (!wanted.contains(standard))
      unexpected.push_back(written);
  std::string message =
      function +
      "() requires the ROW argument to use exactly these field names: " + join(required) +
      "; got " + present_display(present) + " when defining " + l + ".";
  if (!missing.empty()) {
    std::vector<std::string> names;
    for (const auto& [k, v] : missing)
      names.push_back(v);
    message += " Missing: " + join(names) + ".";
  }
  if (!unexpected.empty())
    message += " Unexpected: " + join(unexpected) + ".";
  return message;
}

// Every part is a whole number, but for the seconds (and an interval's milliseconds), which may
// hold a fraction: a part of another type (a text, a DECIMAL day) stopped the query on the
// database, which has no constructor of it, with no place in the request.
void refuse_parts_of_another_type(const InferenceContext& ctx, const TypePtr& row,
                                  const std::set<std::string>& fractional, const LazyLabel& l) {
  for (const auto& field : row->get_row_inner_type()) {
    const TypePtr& type = field.field_type;
    if (field.name.empty() || !type || type->is_unspecified() || type->is_unknown() ||
        type->is_xxxint())
      continue;
    const bool fraction = fractional.contains(datamodel::standardize_identifier(field.name));
    if (fraction && (type->is_decimal() || type->is_xxxfloat()))
      continue;
    fail(ctx, "MAKE-PARTS-FIELD-TYPE",
         ctx.function + "() takes " + (fraction ? "a number" : "a whole number") + " as the part " +
             field.name + " when defining " + l.str() + "; got " + text(type) + ".");
  }
}

} // namespace

Answer _infer_make_from_row_parts(const InferenceContext& ctx) {
  const std::string& f = ctx.function;
  if (f != "MAKE_DATE" && f != "MAKE_TIMESTAMP" && f != "MAKE_INTERVAL")
    return std::nullopt;
  const LazyLabel l = lazy_label(ctx);
  TypePtr row = param_type(ctx, "row");
  if (!row->is_row())
    fail(ctx, "MAKE-PARTS-ROW-TYPE-1",
         f + "() requires a ROW argument when defining " + l + "; got " + text(row) + ".");
  Present present;
  for (const auto& field : row->get_row_inner_type())
    if (!field.name.empty())
      present[datamodel::standardize_identifier(field.name)] = field.name;
  std::set<std::string> got = keys_of(present);

  if (f == "MAKE_DATE") {
    if (got != standard_set(kDateParts))
      fail(ctx, "MAKE-DATE-ROW-FIELDS-1", exact_fields_message(f, kDateParts, present, l));
    refuse_parts_of_another_type(ctx, row, {}, l);
    return ctx.r(named("DATE"));
  }
  if (f == "MAKE_TIMESTAMP") {
    std::set<std::string> six = standard_set(kTimestampParts);
    std::set<std::string> seven = six;
    seven.insert(datamodel::standardize_identifier("microsecond"));
    if (got != six && got != seven)
      fail(ctx, "MAKE-TIMESTAMP-ROW-FIELDS-1",
           render("MAKE_TIMESTAMP() requires the ROW argument to contain exactly the fields year, "
                  "month, day, hour, minute, and second, optionally plus microsecond (no other "
                  "fields); got {{ present_display }} when defining {{ defining_feature_label }}.",
                  {{"present_display", value::Value(present_display(present))},
                   {"defining_feature_label", value::Value(l)}}));
    refuse_parts_of_another_type(ctx, row, standard_set({"second"}), l);
    return ctx.r(named("TIMESTAMP"));
  }
  if (got != standard_set(kIntervalParts))
    fail(ctx, "MAKE-INTERVAL-ROW-FIELDS-1", exact_fields_message(f, kIntervalParts, present, l));
  refuse_parts_of_another_type(ctx, row, standard_set({"seconds", "milliseconds"}), l);
  return ctx.r(named("INTERVAL"));
}

} // namespace tarnvale::translator
