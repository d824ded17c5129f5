// Rules of the date functions: the calendar periods (LAST_DAY_OF, FIRST_DAY_OF, DAYS_IN), date
// sequences, and the conversions between UTC and local wall time.
#include "components/translator/inference_rules_detail.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using namespace rules_detail;

const NameSet _PERIOD_DAY_BOUNDARY_UNITS = {"WEEK", "MONTH", "QUARTER", "HALF", "YEAR"};
const NameSet _DAYS_IN_UNITS = {"MONTH", "QUARTER", "HALF", "YEAR"};

namespace {

struct PeriodRule {
  std::string_view function;
  const NameSet& units;
  std::string_view unit_type_code;
  std::string_view date_type_code;
  std::string_view unit_name_code;
  std::string_view unit_names; // as the messages list them
  std::string_view output;
};

const PeriodRule kLastDayOf{"LAST_DAY_OF",
                            _PERIOD_DAY_BOUNDARY_UNITS,
                            "LAST-DAY-OF-UNIT-TYPE",
                            "LAST-DAY-OF-DATE-TYPE",
                            "LAST-DAY-OF-UNIT-NOT-ALLOWED",
                            "WEEK, MONTH, QUARTER, HALF, or YEAR",
                            "TIMESTAMP"};
const PeriodRule kFirstDayOf{"FIRST_DAY_OF",
                             _PERIOD_DAY_BOUNDARY_UNITS,
                             "FIRST-DAY-OF-UNIT-TYPE",
                             "FIRST-DAY-OF-DATE-TYPE",
                             "FIRST-DAY-OF-UNIT-NOT-ALLOWED",
                             "WEEK, MONTH, QUARTER, HALF, or YEAR",
                             "TIMESTAMP"};
const PeriodRule kDaysIn{"DAYS_IN",
                         _DAYS_IN_UNITS,
                         "DAYS-IN-UNIT-TYPE",
                         "DAYS-IN-DATE-TYPE",
                         "DAYS-IN-UNIT-NOT-ALLOWED",
                         "MONTH, QUARTER, HALF, or YEAR",
                         "BIGINT"};

Answer infer_period(const InferenceContext& ctx, const PeriodRule& rule) {
  if (ctx.function != rule.function)
    return std::nullopt;
  const LazyLabel l = lazy_label(ctx);
  std::string f(rule.function);
  std::string names(rule.unit_names);
  ExprPtr date = param(ctx, "date");
  ExprPtr unit = param(ctx, "unit");
  TypePtr date_type = expr_type(ctx, date);
  TypePtr unit_type = expr_type(ctx, unit);
  if (!unit_type->is_varchar() && !unit_type->is_unspecified())
    fail(ctx, rule.unit_type_code,
         f + "() requires the unit argument to be a VARCHAR among " + names + " when defining " +
             l + "; got " + text(unit_type) + ".");
  if (!date_type->is_date() && !date_type->is_timestamp() && !date_type->is_unspecified())
    fail(ctx, rule.date_type_code,
         f + "() requires a DATE or TIMESTAMP value when defining " + l + "; got " +
             text(date_type) + ".");
  if (unit->is_literal()) {
    std::string name = value::str_upper(value::str_strip(unit->get_value_str()));
    if (!name_in(rule.units, name))
      fail(ctx, rule.unit_name_code,
           f + "() only accepts the unit names " + names + " (case-insensitive) when defining " +
               l + "; got " + quoted(name) + ".");
  }
  return ctx.r(named(rule.output));
}

struct ZoneRule {
  std::string_view function;
  std::string_view timestamp_code;
  std::string_view timestamp_message;
  std::string_view zone_code;
  std::string_view zone_message;
  bool output_with_time_zone;
};

Answer infer_zone_conversion(const InferenceContext& ctx, const ZoneRule& rule) {
  if (ctx.function != rule.function)
    return std::nullopt;
  const LazyLabel l = lazy_label(ctx);
  TypePtr timestamp = param_type(ctx, "timestamp");
  TypePtr zone = param_type(ctx, "timezone");
  bool naive =
      timestamp->is_timestamp() && timestamp->is_scalar() &&
      !static_cast<const datamodel::ScalarType&>(*timestamp).with_time_zone.value_or(false);
  if (!naive)
    fail(ctx, rule.timestamp_code,
         std::string(rule.timestamp_message) + l + "; got " + text(timestamp) + ".", "timestamp");
  if (!zone->is_varchar())
    fail(ctx, rule.zone_code, std::string(rule.zone_message) + l + "; got " + text(zone) + ".",
         "timezone");
  return ctx.r(rule.output_with_time_zone ? datamodel::timestamp_type(true) : named("TIMESTAMP"));
}

} // namespace

Answer _infer_last_day_of(const InferenceContext& ctx) {
  return infer_period(ctx, kLastDayOf);
}

Answer _infer_first_day_of(const InferenceContext& ctx) {
  return infer_period(ctx, kFirstDayOf);
}

Answer _infer_days_in(const InferenceContext& ctx) {
  return infer_period(ctx, kDaysIn);
}

Answer _infer_date_sequence(const InferenceContext& ctx) {
  if (ctx.function != "DATE_SEQUENCE")
    return std::nullopt;
  const LazyLabel l = lazy_label(ctx);
  ExprPtr start = param(ctx, "start");
  ExprPtr interval = param(ctx, "interval");
  ExprPtr count = param(ctx, "count");
  TypePtr start_type = expr_type(ctx, start);
  TypePtr interval_type = expr_type(ctx, interval);
  TypePtr count_type = expr_type(ctx, count);
  if (!start_type->is_date() && !start_type->is_timestamp() && !start_type->is_unspecified())
    fail(ctx, "DATE-SEQUENCE-START-TYPE",
         "DATE_SEQUENCE() requires a DATE or TIMESTAMP start value when defining " + l + "; got " +
             text(start_type) + ".");
  if (!interval_type->is_interval() && !interval_type->is_unspecified())
    fail(ctx, "DATE-SEQUENCE-INTERVAL-TYPE",
         "DATE_SEQUENCE() requires an INTERVAL step when defining " + l + "; got " +
             text(interval_type) + ".");
  if (!count_type->is_xxxint() && !count_type->is_unspecified())
    fail(ctx, "DATE-SEQUENCE-COUNT-TYPE",
         "DATE_SEQUENCE() requires an integral count when defining " + l + "; got " +
             text(count_type) + ".");
  return ctx.r(datamodel::array_type(named("TIMESTAMP")));
}

Answer _infer_utc_to_local(const InferenceContext& ctx) {
  static const ZoneRule rule{"UTC_TO_LOCAL",
                             "UTC-TO-LOCAL-TS-TYPE",
                             "UTC_TO_LOCAL() requires a naive TIMESTAMP first argument (UTC wall "
                             "time) when defining ",
                             "UTC-TO-LOCAL-TZ-TYPE",
                             "UTC_TO_LOCAL() requires a VARCHAR timezone argument when defining ",
                             true};
  return infer_zone_conversion(ctx, rule);
}

Answer _infer_local_to_utc(const InferenceContext& ctx) {
  static const ZoneRule rule{"LOCAL_TO_UTC",
                             "LOCAL-TO-UTC-TS-TYPE",
                             "LOCAL_TO_UTC() requires a naive TIMESTAMP first argument (local "
                             "wall time in the named zone) when defining ",
                             "LOCAL-TO-UTC-TZ-TYPE",
                             "LOCAL_TO_UTC() requires a VARCHAR timezone argument when defining ",
                             false};
  return infer_zone_conversion(ctx, rule);
}

} // namespace tarnvale::translator
