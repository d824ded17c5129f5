#include "components/translator/functions/sql/make_from_row.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "components/translator/functions/sql/definition_support.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/metadata.h"
#include "sqltree/builders.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql {

namespace make_from_row {

namespace dm = tarnvale::datamodel;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionConfig;
using dm::FunctionDoc;
using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using sqltree::NodeList;
using support::builder;
using support::Examples;
using support::full;
using support::kTrinoCampaignSkipText;
using support::sigs;
using DT = shared::DataTypeEnum;
using Cat = shared::FunctionCategoryEnum;

namespace {

SqlglotNode text(std::string_view t) {
  return sqltree::literal_string(t);
}
SqlglotNode number(std::string_view t) {
  return sqltree::literal_number(t);
}
SqlglotNode cast_to(const SqlgBuild& b, const SqlglotNode& n, std::string_view type) {
  return sqltree::cast(n->copy(), _sqlg_data_type(b, type), false);
}
SqlglotNode coalesce_zero(SqlglotNode n) {
  return sqltree::make(Kind::Coalesce,
                       {{"this", std::move(n)}, {"expressions", NodeList{number("0")}}});
}
SqlglotNode concat(NodeList parts) {
  return sqltree::make(Kind::Concat, {{"expressions", std::move(parts)}});
}

// What stops a Trino query at a row whose month or day names no calendar day, as DuckDB stops.
const char* const kTrinoDateOutOfRange =
    "MAKE_DATE() or MAKE_TIMESTAMP() of a month or a day that names no calendar day";

// Trino's DATE built from numbers, never from a padded text, which cut a year of five digits: the
// year and month are added to 1970-01-01 and the day to the first of that month. Adding would
// carry a month or a day out of its range into the next one, which DuckDB refuses: a month or a
// day that names no day of the calendar (the month's length told from the month and the year's
// leap rule) stops the query instead, and a NULL part gives NULL first. The parts are read more
// than once: the row is a column of its own (see `argument_writes`).
struct TrinoDateParts {
  std::string year, month, day;
  // Whether a part is NULL, and whether the parts name no day of the calendar.
  std::string any_null() const {
    return year + " IS NULL OR " + month + " IS NULL OR " + day + " IS NULL";
  }
  std::string no_day() const {
    return month + " NOT BETWEEN 1 AND 12 OR " + day + " NOT BETWEEN 1 AND CASE " + month +
           " WHEN 2 THEN IF(" + year + " % 4 = 0 AND (" + year + " % 100 <> 0 OR " + year +
           " % 400 = 0), 29, 28) WHEN 4 THEN 30 WHEN 6 THEN 30 WHEN 9 THEN 30 WHEN 11 THEN 30 "
           "ELSE 31 END";
  }
  // The day the parts name, where they name one.
  std::string date() const {
    return "date_add('day', " + day + " - 1, date_add('month', " + month +
           " - 1, date_add('year', " + year + " - 1970, DATE '1970-01-01')))";
  }
};

std::string trino_make_date_sql(const TrinoDateParts& parts, const std::string& stop) {
  return "CAST(CASE WHEN " + parts.any_null() + " THEN CAST(NULL AS DATE) WHEN " + parts.no_day() +
         " THEN CAST(fail(" + stop + ") AS DATE) ELSE " + parts.date() + " END AS DATE)";
}

// What stops a Trino query at a row whose second holds a fraction of a millisecond, which Trino's
// TIMESTAMP does not hold.
const char* const kTrinoTimestampFraction =
    "MAKE_TIMESTAMP() of a second with a fraction of a millisecond, which a Trino TIMESTAMP does "
    "not hold";

// What stops a Trino query at a row whose clock is no time of the day, as DuckDB stops.
const char* const kTrinoTimeOutOfRange =
    "MAKE_TIMESTAMP() of an hour, a minute or a second that is no time of the day";

// Trino's TIMESTAMP built from numbers: the day as MAKE_DATE builds it, then the hours, minutes and
// the second in whole microseconds added. DuckDB takes a second of 60 and the time 24:00:00 as the
// next minute or day and stops at any other clock out of range; the same rows stop here, and so
// does a fraction of a millisecond, which Trino's TIMESTAMP does not hold. A row with a NULL part
// is NULL before any check, and a day no calendar holds stops the query before its clock is
// checked, as on DuckDB. The parts are read more than once: the row is a column of its own (see
// `argument_writes`).
std::string trino_make_timestamp_sql(const TrinoDateParts& day, const std::string& hour,
                                     const std::string& minute, const std::string& micros,
                                     const std::string& date_stop, const std::string& range_stop,
                                     const std::string& fraction_stop) {
  const std::string u = "(" + micros + ")";
  return "CASE WHEN " + day.any_null() + " OR " + hour + " IS NULL OR " + minute + " IS NULL OR " +
         u + " IS NULL THEN CAST(NULL AS TIMESTAMP) WHEN " + day.no_day() + " THEN CAST(fail(" +
         date_stop + ") AS TIMESTAMP) WHEN " + hour + " < 0 OR " + minute +
         " NOT BETWEEN 0 AND 59 OR " + u + " NOT BETWEEN 0 AND 60000000 OR " + hour +
         " * 3600000000 + " + minute + " * 60000000 + " + u + " > 86400000000 THEN CAST(fail(" +
         range_stop + ") AS TIMESTAMP) WHEN " + u + " % 1000 <> 0 THEN CAST(fail(" + fraction_stop +
         ") AS TIMESTAMP) ELSE date_add('millisecond', CAST(" + u +
         " / 1000e0 AS BIGINT), date_add('minute', " + minute + ", date_add('hour', " + hour +
         ", CAST(" + day.date() + " AS TIMESTAMP)))) END";
}

// The second, and the microsecond where the row has one, as a whole count of microseconds,
// rounded as DuckDB rounds a fractional second.
std::string second_micros(const std::string& second, const std::string* micro) {
  std::string micros = "CAST(round(CAST(" + second + " AS DOUBLE) * 1000000) AS BIGINT)";
  if (micro)
    micros += " + COALESCE(" + *micro + ", 0)";
  return micros;
}

// The serving runtime's TIMESTAMP built from numbers, never from a padded text, which cut a year of
// five digits, a fractional second and a microsecond of a second or more: the day from make_date,
// and the clock added as one interval, whose text is NULL where a part is.
std::string serving_make_timestamp_sql(const std::string& date, const std::string& hour,
                                       const std::string& minute, const std::string& micros) {
  return "CAST(" + date + " AS TIMESTAMP) + CAST(CAST(" + hour +
         " AS VARCHAR) || ' hours ' || CAST(" + minute + " AS VARCHAR) || ' minutes ' || CAST(" +
         micros + " AS VARCHAR) || ' microseconds' AS INTERVAL)";
}

std::string template_part(const char* name) {
  return "{{ jterm(p('row')) }}.{{ wi('" + std::string(name) + "') }}";
}

// The template of a form that reads the row's microsecond field where the row has one: `form(true)`
// for such a row, `form(false)` for one without.
template <typename Form> std::string by_microsecond_field(const Form& form) {
  return "{% set ns = namespace(has_micro=false) %}"
         "{% for f in gto(p('row')).get_row_inner_type() %}"
         "{% if f.name and f.name|lower == 'microsecond' %}{% set ns.has_micro = true %}{% endif %}"
         "{% endfor %}"
         "{% if ns.has_micro %}" +
         form(true) + "{% else %}" + form(false) + "{% endif %}";
}

TrinoDateParts trino_template_date_parts() {
  return {template_part("year"), template_part("month"), template_part("day")};
}

std::string trino_date_stop_template() {
  return "{{ stop_text('" + std::string(kTrinoDateOutOfRange) + "', identifier, local_features) }}";
}

std::string trino_make_date_template() {
  return trino_make_date_sql(trino_template_date_parts(), trino_date_stop_template());
}

SqlglotNode trino_make_date(const SqlgBuild& b, const SqlglotNode& year, const SqlglotNode& month,
                            const SqlglotNode& day) {
  const auto select =
      sqltree::parse_one("SELECT " + trino_make_date_sql({":y", ":m", ":d"}, ":stop"), "trino");
  return sqltree::replace_placeholders(
      select->list("expressions").at(0),
      {{"y", year}, {"m", month}, {"d", day}, {"stop", b.stop_text(kTrinoDateOutOfRange)}});
}

std::string serving_make_timestamp_template() {
  const std::string micro_part = template_part("microsecond");
  const auto form = [&](bool micro) {
    return serving_make_timestamp_sql(
        "make_date(" + template_part("year") + ", " + template_part("month") + ", " +
            template_part("day") + ")",
        template_part("hour"), template_part("minute"),
        second_micros(template_part("second"), micro ? &micro_part : nullptr));
  };
  return by_microsecond_field(form);
}

std::string trino_make_timestamp_template() {
  const std::string micro_part = template_part("microsecond");
  const auto form = [&](bool micro) {
    return trino_make_timestamp_sql(
        trino_template_date_parts(), template_part("hour"), template_part("minute"),
        second_micros(template_part("second"), micro ? &micro_part : nullptr),
        trino_date_stop_template(),
        "{{ stop_text('" + std::string(kTrinoTimeOutOfRange) + "', identifier, local_features) }}",
        "{{ stop_text('" + std::string(kTrinoTimestampFraction) +
            "', identifier, local_features) }}");
  };
  return by_microsecond_field(form);
}

const char* const kMakeTimestampDuckDb =
    "\n"
    "{% set r = jterm(p('row')) %}\n"
    "{% set rf = gto(p('row')).get_row_inner_type() %}\n"
    "{% set ns = namespace(has_micro=false) %}\n"
    "{% for f in rf %}\n"
    "  {% if f.name and f.name|lower == 'microsecond' %}\n"
    "    {% set ns.has_micro = true %}\n"
    "  {% endif %}\n"
    "{% endfor %}\n"
    "make_timestamp(\n"
    "  {{ r }}.{{ wi('year') }},\n"
    "  {{ r }}.{{ wi('month') }},\n"
    "  {{ r }}.{{ wi('day') }},\n"
    "  {{ r }}.{{ wi('hour') }},\n"
    "  {{ r }}.{{ wi('minute') }},\n"
    "  {% if ns.has_micro %}\n"
    "  CAST({{ r }}.{{ wi('second') }} AS DOUBLE) + COALESCE(CAST({{ r }}.{{ wi('microsecond') }} "
    "AS DOUBLE), 0) / 1000000.0\n"
    "  {% else %}\n"
    "  CAST({{ r }}.{{ wi('second') }} AS DOUBLE)\n"
    "  {% endif %}\n"
    ")\n";

// DATETIME takes whole seconds only: a fractional second is added as microseconds.
const char* const kMakeTimestampBigQuery =
    "\n"
    "{% set r = jterm(p('row')) %}\n"
    "{% set rf = gto(p('row')).get_row_inner_type() %}\n"
    "{% set ns = namespace(has_micro=false, fractional=false) %}\n"
    "{% for f in rf %}\n"
    "  {% if f.name and f.name|lower == 'microsecond' %}\n"
    "    {% set ns.has_micro = true %}\n"
    "  {% endif %}\n"
    "  {% if f.name and f.name|lower == 'second' and (f.field_type.is_xxxfloat() or "
    "f.field_type.is_decimal()) %}\n"
    "    {% set ns.fractional = true %}\n"
    "  {% endif %}\n"
    "{% endfor %}\n"
    "TIMESTAMP({% if ns.has_micro or ns.fractional %}DATETIME_ADD({% endif %}DATETIME(\n"
    "  {{ r }}.{{ wi('year') }},\n"
    "  {{ r }}.{{ wi('month') }},\n"
    "  {{ r }}.{{ wi('day') }},\n"
    "  {{ r }}.{{ wi('hour') }},\n"
    "  {{ r }}.{{ wi('minute') }},\n"
    "  {% if ns.fractional %}0{% else %}{{ r }}.{{ wi('second') }}{% endif %}\n"
    ")\n"
    "{% if ns.has_micro or ns.fractional %}\n"
    "  , INTERVAL ({% if ns.fractional %}CAST(ROUND({{ r }}.{{ wi('second') }} * 1000000) AS "
    "INT64){% if ns.has_micro %} + {% endif %}{% endif %}{% if ns.has_micro %}COALESCE({{ r }}.{{ "
    "wi('microsecond') }}, 0){% endif %}) MICROSECOND)\n"
    "{% endif %}\n"
    ", 'UTC')\n";

const char* const kMakeIntervalDuckDb =
    "\n"
    "{% set r = jterm(p('row')) %}\n"
    "(\n"
    "  to_years(COALESCE({{ r }}.{{ wi('years') }}, 0))\n"
    "  + to_months(COALESCE({{ r }}.{{ wi('months') }}, 0))\n"
    "  + to_weeks(COALESCE({{ r }}.{{ wi('weeks') }}, 0))\n"
    "  + to_days(COALESCE({{ r }}.{{ wi('days') }}, 0))\n"
    "  + to_hours(COALESCE({{ r }}.{{ wi('hours') }}, 0))\n"
    "  + to_minutes(COALESCE({{ r }}.{{ wi('minutes') }}, 0))\n"
    "  + to_seconds(COALESCE({{ r }}.{{ wi('seconds') }}, 0))\n"
    "  + to_milliseconds(COALESCE({{ r }}.{{ wi('milliseconds') }}, 0))\n"
    "  + to_microseconds(COALESCE({{ r }}.{{ wi('microseconds') }}, 0))\n"
    ")\n";

// What stops a Trino query at a row whose duration holds years or months: Trino's INTERVAL of
// days and seconds, the one its intervals have here, holds none, and adds none of the other kind.
const char* const kTrinoIntervalMonths =
    "MAKE_INTERVAL() of years or months, which a Trino INTERVAL DAY TO SECOND does not hold";

// What stops a Trino query at a row whose duration holds a fraction of a millisecond, which
// Trino's INTERVAL does not hold.
const char* const kTrinoIntervalFraction =
    "MAKE_INTERVAL() of a fraction of a millisecond, which a Trino INTERVAL does not hold";

// Trino's INTERVAL built from numbers, as DuckDB builds it: the days (with the weeks) apart, and
// the clock in whole microseconds, a fractional second or millisecond rounded as DuckDB rounds it.
// A NULL part counts as zero. A row DuckDB answers with a value Trino's
// INTERVAL cannot hold (years or months, a fraction of a millisecond) stops the query rather
// than losing the part. Each part is read from the row, which is a column of its own (see
// `argument_writes`).
std::string trino_make_interval_sql(const std::function<std::string(const char*)>& part,
                                    const std::string& months_stop,
                                    const std::string& fraction_stop) {
  const auto zero = [&](const char* name) { return "COALESCE(" + part(name) + ", 0)"; };
  const auto rounded = [&](const char* name, const char* per_unit) {
    return "CAST(round(CAST(" + zero(name) + " AS DOUBLE) * " + per_unit + ") AS BIGINT)";
  };
  const std::string micros = "(" + zero("hours") + " * 60 + " + zero("minutes") +
                             ") * 60000000 + " + rounded("seconds", "1000000") + " + " +
                             rounded("milliseconds", "1000") + " + " + zero("microseconds");
  const std::string u = "(" + micros + ")";
  return "CASE WHEN " + zero("years") + " * 12 + " + zero("months") + " <> 0 THEN CAST(fail(" +
         months_stop + ") AS INTERVAL DAY TO SECOND) WHEN " + u + " % 1000 <> 0 THEN CAST(fail(" +
         fraction_stop + ") AS INTERVAL DAY TO SECOND) ELSE INTERVAL '1' DAY * (" + zero("days") +
         " + 7 * " + zero("weeks") + ") + INTERVAL '0.001' SECOND * CAST(" + u +
         " / 1000e0 AS BIGINT) END";
}

std::string trino_make_interval_template() {
  return "{% set r = jterm(p('row')) %}" +
         trino_make_interval_sql(
             [](const char* name) { return "{{ r }}.{{ wi('" + std::string(name) + "') }}"; },
             "{{ stop_text('" + std::string(kTrinoIntervalMonths) +
                 "', identifier, local_features) }}",
             "{{ stop_text('" + std::string(kTrinoIntervalFraction) +
                 "', identifier, local_features) }}");
}

// MAKE_INTERVAL takes whole seconds and an interval is multiplied by whole numbers only: a
// fractional count of seconds or milliseconds is added as microseconds.
const char* const kMakeIntervalBigQuery =
    "\n"
    "{% set r = jterm(p('row')) %}\n"
    "{% set ns = namespace(seconds=false, millis=false) %}\n"
    "{% for f in gto(p('row')).get_row_inner_type() %}\n"
    "  {% if f.name and (f.field_type.is_xxxfloat() or f.field_type.is_decimal()) %}\n"
    "    {% if f.name|lower == 'seconds' %}{% set ns.seconds = true %}{% endif %}\n"
    "    {% if f.name|lower == 'milliseconds' %}{% set ns.millis = true %}{% endif %}\n"
    "  {% endif %}\n"
    "{% endfor %}\n"
    "(\n"
    "  MAKE_INTERVAL(\n"
    "    COALESCE({{ r }}.{{ wi('years') }}, 0),\n"
    "    COALESCE({{ r }}.{{ wi('months') }}, 0),\n"
    "    COALESCE({{ r }}.{{ wi('days') }}, 0) + 7 * COALESCE({{ r }}.{{ wi('weeks') }}, 0),\n"
    "    COALESCE({{ r }}.{{ wi('hours') }}, 0),\n"
    "    COALESCE({{ r }}.{{ wi('minutes') }}, 0),\n"
    "    {% if ns.seconds %}0{% else %}COALESCE({{ r }}.{{ wi('seconds') }}, 0){% endif %}\n"
    "  )\n"
    "{% if ns.seconds %}\n"
    "  + INTERVAL '0.000001' SECOND * CAST(ROUND(COALESCE({{ r }}.{{ wi('seconds') }}, 0) * "
    "1000000) AS INT64)\n"
    "{% endif %}\n"
    "{% if ns.millis %}\n"
    "  + INTERVAL '0.000001' SECOND * CAST(ROUND(COALESCE({{ r }}.{{ wi('milliseconds') }}, 0) * "
    "1000) AS INT64)\n"
    "{% else %}\n"
    "  + INTERVAL '0.001' SECOND * COALESCE({{ r }}.{{ wi('milliseconds') }}, 0)\n"
    "{% endif %}\n"
    "  + INTERVAL '0.000001' SECOND * COALESCE({{ r }}.{{ wi('microseconds') }}, 0)\n"
    ")\n";

// Whether the ROW type declares a microsecond part; read from the type, never from a value.
bool has_microsecond(const SqlgBuild& b) {
  const auto type = b.gto(b.p("row"));
  if (!type || !type->is_row())
    return false;
  for (const auto& field : type->get_row_inner_type())
    if (!field.name.empty() && value::str_lower(field.name) == "microsecond")
      return true;
  return false;
}

// Whether the ROW type's field of that name holds fractions (a floating or DECIMAL part), which
// BigQuery's DATETIME and MAKE_INTERVAL do not take: they take whole numbers only.
bool has_fractional_field(const SqlgBuild& b, std::string_view name) {
  const auto type = b.gto(b.p("row"));
  if (!type || !type->is_row())
    return false;
  for (const auto& field : type->get_row_inner_type())
    if (!field.name.empty() && value::str_lower(field.name) == name && field.field_type)
      return field.field_type->is_xxxfloat() || field.field_type->is_decimal();
  return false;
}

// A count of microseconds of BigQuery from a fractional amount of `per_unit` microseconds each,
// rounded to the nearest whole microsecond as DuckDB rounds it.
SqlglotNode whole_microseconds(const SqlglotNode& amount, const char* per_unit) {
  return sqltree::cast(sqltree::make(Kind::Round, {{"this", amount * number(per_unit)}}),
                       sqltree::DataType::build("INT64", "bigquery"), false);
}

} // namespace

// --- Row-part access ----------------------------------------------------------------------------

SqlglotNode _sqlg_data_type(const SqlgBuild& b, std::string_view type_sql) {
  return sqltree::DataType::build(type_sql, sqlg::sqlglot_dialect_name(b.ctx->base_language));
}

SqlglotNode _sqlg_row_field(const SqlgBuild& b, const SqlglotNode& row_expr,
                            std::string_view field_name) {
  const auto type = b.gto(b.p("row"));
  const std::string wanted = value::str_lower(field_name);
  if (type && type->is_row())
    for (const auto& field : type->get_row_inner_type()) {
      if (field.name.empty() || value::str_lower(field.name) != wanted)
        continue;
      if (b.ctx->base_language == LanguageEnum::DATAFUSION)
        return sqlg::sqlg_func("get_field", {row_expr->copy(), text(value::str_lower(field.name))});
      return sqltree::make(
          Kind::Dot,
          {{"this", row_expr->copy()},
           {"expression", sqlg::_row_field_identifier(field.name, b.ctx->base_language)}});
    }
  b.raise_user_exception("MAKE-FROM-ROW-FIELD-MISSING",
                         "ROW argument has no field '" + std::string(field_name) +
                             "' when defining " + b.defining_feature_label() + ".");
}

SqlglotNode _sqlg_coalesce_row_field(const SqlgBuild& b, const SqlglotNode& row_expr,
                                     std::string_view field_name) {
  return coalesce_zero(_sqlg_row_field(b, row_expr, field_name));
}

SqlglotNode _sqlg_lpad(const SqlglotNode& expr, const SqlglotNode& width, const SqlglotNode& fill) {
  return sqltree::make(Kind::Pad, {{"this", expr->copy()},
                                   {"expression", width->copy()},
                                   {"fill_pattern", fill->copy()},
                                   {"is_left", true}});
}

// --- MAKE_DATE ----------------------------------------------------------------------------------

SqlglotNode _sqlg_make_date(const SqlgBuild& b) {
  const SqlglotNode row = b.recurse(b.p("row"));
  const auto language = b.ctx->base_language;
  const SqlglotNode year = _sqlg_row_field(b, row, "year");
  const SqlglotNode month = _sqlg_row_field(b, row, "month");
  const SqlglotNode day = _sqlg_row_field(b, row, "day");
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::BIGQUERY)
    return sqltree::make(Kind::DateFromParts, {{"year", year}, {"month", month}, {"day", day}});
  if (language == LanguageEnum::DATAFUSION)
    return sqlg::sqlg_func("make_date", {year, month, day});
  return trino_make_date(b, year, month, day);
}

FunctionConfig make_date_function() {
  const std::string duckdb = "make_date({{ jterm(p('row')) }}.{{ wi('year') }}, {{ jterm(p('row')) "
                             "}}.{{ wi('month') }}, {{ jterm(p('row')) }}.{{ wi('day') }})";
  return FunctionConfig{
      .name = "MAKE_DATE",
      .category = Cat::DATE_AND_TIME__PARSING_AND_CONSTRUCTION,
      .templates = {{LanguageEnum::DUCKDB, duckdb},
                    {LanguageEnum::DATAFUSION, duckdb},
                    {LanguageEnum::TRINO, trino_make_date_template()},
                    {LanguageEnum::BIGQUERY,
                     "DATE({{ jterm(p('row')) }}.{{ wi('year') }}, {{ "
                     "jterm(p('row')) }}.{{ wi('month') }}, {{ jterm(p('row')) "
                     "}}.{{ wi('day') }})"}},
      .positions = std::vector<std::string>{"row"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::DYNAMIC,
      .signatures = sigs({{DT::ROW, DT::DATE}}),
      .sqlglot_builder = builder("_sqlg_make_date", _sqlg_make_date),
      .doc = FunctionDoc::create({
          .description = "Builds a DATE from a ROW of calendar components.",
          .display_order = 610,
          .signatures = {DocSignature{
              .parameters = {DocParam("row", "ROW",
                                      "Named fields: year, month, day (same names required by "
                                      "inference)")},
              .return_type = DocReturn("DATE", "The constructed DATE")}},
          .notes = "- The ROW must use the field names year, month, and day (case-insensitive).\n"
                   "- Each component is passed through to the SQL backend's date constructor for "
                   "the active dialect.",
      }),
      .examples =
          Examples()
              .ex("MAKE_DATE(ROW(2024 AS year, 3 AS month, 15 AS day))", "DATE '2024-03-15'",
                  "2024-03-15T00:00:00", DT::DATE, "Construct a DATE from parts")
              .done(),
      // Each component is read from the row.
      .argument_writes = {{.param = "row", .times = 3},
                          {.param = "row", .times = 12, .languages = {LanguageEnum::TRINO}}},
  };
}

// --- MAKE_TIMESTAMP -----------------------------------------------------------------------------

SqlglotNode _sqlg_make_timestamp(const SqlgBuild& b) {
  const SqlglotNode row = b.recurse(b.p("row"));
  const auto language = b.ctx->base_language;
  const bool micro = has_microsecond(b);
  const SqlglotNode year = _sqlg_row_field(b, row, "year");
  const SqlglotNode month = _sqlg_row_field(b, row, "month");
  const SqlglotNode day = _sqlg_row_field(b, row, "day");
  const SqlglotNode hour = _sqlg_row_field(b, row, "hour");
  const SqlglotNode minute = _sqlg_row_field(b, row, "minute");
  const SqlglotNode second = _sqlg_row_field(b, row, "second");
  if (language == LanguageEnum::DUCKDB) {
    SqlglotNode seconds = cast_to(b, second, "DOUBLE");
    if (micro)
      seconds =
          seconds + coalesce_zero(cast_to(b, _sqlg_row_field(b, row, "microsecond"), "DOUBLE")) /
                        number("1000000.0");
    return sqlg::sqlg_func("make_timestamp", {year, month, day, hour, minute, seconds});
  }
  if (language == LanguageEnum::BIGQUERY) {
    // The fields are a wall time, which BigQuery's DATETIME holds; read in UTC it is the
    // TIMESTAMP the function gives.
    // A fractional second is added as microseconds to the whole minute.
    const bool fractional = has_fractional_field(b, "second");
    SqlglotNode result = sqltree::anonymous(
        "DATETIME", {year, month, day, hour, minute, fractional ? number("0") : second});
    SqlglotNode added;
    if (fractional)
      added = whole_microseconds(second, "1000000");
    if (micro) {
      SqlglotNode micros = coalesce_zero(_sqlg_row_field(b, row, "microsecond"));
      added = added ? added + micros : micros;
    }
    if (added)
      result = sqltree::anonymous(
          "DATETIME_ADD", {result, sqltree::interval(sqltree::paren(added, false), "MICROSECOND")});
    return sqltree::anonymous("TIMESTAMP", {result, text("UTC")});
  }
  if (language == LanguageEnum::TRINO) {
    const std::string micro_part = ":u";
    const auto select = sqltree::parse_one(
        "SELECT " + trino_make_timestamp_sql({":y", ":m", ":d"}, ":h", ":mi",
                                             second_micros(":s", micro ? &micro_part : nullptr),
                                             ":date_stop", ":range", ":fraction"),
        "trino");
    std::map<std::string, SqlglotNode> parts{{"y", year},
                                             {"m", month},
                                             {"d", day},
                                             {"date_stop", b.stop_text(kTrinoDateOutOfRange)},
                                             {"h", hour},
                                             {"mi", minute},
                                             {"s", second},
                                             {"range", b.stop_text(kTrinoTimeOutOfRange)},
                                             {"fraction", b.stop_text(kTrinoTimestampFraction)}};
    if (micro)
      parts.emplace("u", _sqlg_row_field(b, row, "microsecond"));
    return sqltree::replace_placeholders(select->list("expressions").at(0), parts);
  }
  const std::string micro_part = ":u";
  const auto select = sqltree::parse_one(
      "SELECT " + serving_make_timestamp_sql(":date", ":h", ":mi",
                                             second_micros(":s", micro ? &micro_part : nullptr)),
      "datafusion");
  std::map<std::string, SqlglotNode> parts{
      {"date", sqlg::sqlg_func("make_date", {year, month, day})},
      {"h", hour},
      {"mi", minute},
      {"s", second}};
  if (micro)
    parts.emplace("u", _sqlg_row_field(b, row, "microsecond"));
  return sqltree::replace_placeholders(select->list("expressions").at(0), parts);
}

FunctionConfig make_timestamp_function() {
  return FunctionConfig{
      .name = "MAKE_TIMESTAMP",
      .category = Cat::DATE_AND_TIME__PARSING_AND_CONSTRUCTION,
      .templates = {{LanguageEnum::DUCKDB, kMakeTimestampDuckDb},
                    {LanguageEnum::DATAFUSION, serving_make_timestamp_template()},
                    {LanguageEnum::TRINO, trino_make_timestamp_template()},
                    {LanguageEnum::BIGQUERY, kMakeTimestampBigQuery}},
      .positions = std::vector<std::string>{"row"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::DYNAMIC,
      .signatures = sigs({{DT::ROW, DT::TIMESTAMP}}),
      .sqlglot_builder = builder("_sqlg_make_timestamp", _sqlg_make_timestamp),
      .doc = FunctionDoc::create({
          .description = "Builds a TIMESTAMP from a ROW of calendar and clock components.",
          .display_order = 615,
          .signatures = {DocSignature{
              .parameters = {DocParam("row", "ROW",
                                      "Named fields: year, month, day, hour, minute, second; "
                                      "optional microsecond")},
              .return_type = DocReturn("TIMESTAMP", "The constructed TIMESTAMP")}},
          .notes = "- Required field names are year, month, day, hour, minute, and second "
                   "(case-insensitive).\n"
                   "- Optional field microsecond adds sub-second precision when present on the "
                   "ROW type.\n"
                   "- The result is a naive TIMESTAMP (no timezone). To treat the components as "
                   "local wall time in a zone and convert to UTC storage, wrap with "
                   "LOCAL_TO_UTC(..., 'IANA_or_offset_name').\n"
                   "- second accepts numeric values; combine microsecond with integer second "
                   "values when you need explicit microseconds.",
      }),
      .examples =
          Examples()
              .ex("MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day, 14 AS hour, 30 AS "
                  "minute, 45 AS second))",
                  "TIMESTAMP '2024-03-15 14:30:45'", "2024-03-15T14:30:45", DT::TIMESTAMP,
                  "Construct a TIMESTAMP without microseconds")
              .ex("LOCAL_TO_UTC(MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day, 14 AS "
                  "hour, 30 AS minute, 45 AS second)), 'Europe/Paris')",
                  "TIMESTAMP '2024-03-15 13:30:45'", "2024-03-15T13:30:45", DT::TIMESTAMP,
                  "Local Paris wall time \u2192 UTC (CET = UTC+1 in March)")
              .done(),
      .skipif = {kTrinoCampaignSkipText},
      // Each component is read from the row, the microsecond too where the row has one.
      .argument_writes = {{.param = "row", .times = 7},
                          {.param = "row", .times = 30, .languages = {LanguageEnum::TRINO}}},
  };
}

// --- MAKE_INTERVAL ------------------------------------------------------------------------------

const std::string& _MAKE_INTERVAL_DUCKDB() {
  static const std::string text = kMakeIntervalDuckDb;
  return text;
}
const std::string& _MAKE_INTERVAL_TRINO() {
  static const std::string text = trino_make_interval_template();
  return text;
}
const std::string& _MAKE_INTERVAL_BIGQUERY() {
  static const std::string text = kMakeIntervalBigQuery;
  return text;
}

SqlglotNode _sqlg_make_interval(const SqlgBuild& b) {
  const SqlglotNode row = b.recurse(b.p("row"));
  const auto language = b.ctx->base_language;
  auto part = [&](std::string_view name) { return _sqlg_coalesce_row_field(b, row, name); };
  if (language == LanguageEnum::TRINO) {
    static const char* const kFields[] = {"years",   "months",       "weeks",
                                          "days",    "hours",        "minutes",
                                          "seconds", "milliseconds", "microseconds"};
    const auto select = sqltree::parse_one(
        "SELECT " +
            trino_make_interval_sql([](const char* name) { return ":mi_" + std::string(name); },
                                    ":mi_stop_m", ":mi_stop_f"),
        "trino");
    std::map<std::string, SqlglotNode> nodes{{"mi_stop_m", b.stop_text(kTrinoIntervalMonths)},
                                             {"mi_stop_f", b.stop_text(kTrinoIntervalFraction)}};
    for (const char* name : kFields)
      nodes["mi_" + std::string(name)] = _sqlg_row_field(b, row, name);
    return sqltree::replace_placeholders(select->list("expressions").at(0), nodes);
  }
  if (language == LanguageEnum::BIGQUERY) {
    const SqlglotNode days = part("days"), weeks = part("weeks"), years = part("years"),
                      months = part("months"), hours = part("hours"), minutes = part("minutes"),
                      seconds = part("seconds"), millis = part("milliseconds"),
                      micros = part("microseconds");
    // MAKE_INTERVAL takes whole seconds only: fractional seconds come as microseconds.
    const bool fractional_seconds = has_fractional_field(b, "seconds");
    const SqlglotNode base =
        sqltree::make(Kind::MakeInterval, {{"year", years},
                                           {"month", months},
                                           {"day", days + number("7") * weeks},
                                           {"hour", hours},
                                           {"minute", minutes},
                                           {"second", fractional_seconds ? number("0") : seconds}});
    // BigQuery builds no interval of a counted millisecond or microsecond part: a fraction of a
    // second is multiplied by the count instead, a whole count (it multiplies by INT64 only).
    const auto fraction = [](const char* seconds) {
      return sqltree::make(Kind::Interval,
                           {{"this", text(seconds)}, {"unit", sqltree::var("SECOND")}});
    };
    SqlglotNode result = base;
    if (fractional_seconds)
      result = result + fraction("0.000001") * whole_microseconds(seconds, "1000000");
    result = result + (has_fractional_field(b, "milliseconds")
                           ? fraction("0.000001") * whole_microseconds(millis, "1000")
                           : fraction("0.001") * millis);
    return result + fraction("0.000001") * micros;
  }
  static const std::pair<const char*, const char*> kParts[] = {{"years", "year"},
                                                               {"months", "month"},
                                                               {"weeks", "week"},
                                                               {"days", "day"},
                                                               {"hours", "hour"},
                                                               {"minutes", "minute"},
                                                               {"seconds", "second"},
                                                               {"milliseconds", "millisecond"},
                                                               {"microseconds", "microsecond"}};
  SqlglotNode sum;
  for (const auto& [field, unit] : kParts) {
    SqlglotNode term;
    if (language == LanguageEnum::DATAFUSION)
      term = cast_to(b, concat({cast_to(b, part(field), "VARCHAR"), text(std::string(" ") + unit)}),
                     "INTERVAL");
    else
      term = sqlg::sqlg_func(std::string("to_") + field, {part(field)});
    sum = sum ? sum + term : term;
  }
  return sum;
}

FunctionConfig make_interval_function() {
  return FunctionConfig{
      .name = "MAKE_INTERVAL",
      .category = Cat::DATE_AND_TIME__INTERVAL_OPERATIONS,
      .templates = {{LanguageEnum::DUCKDB, _MAKE_INTERVAL_DUCKDB()},
                    {LanguageEnum::DATAFUSION, _MAKE_INTERVAL_DATAFUSION()},
                    {LanguageEnum::TRINO, _MAKE_INTERVAL_TRINO()},
                    {LanguageEnum::BIGQUERY, _MAKE_INTERVAL_BIGQUERY()}},
      .positions = std::vector<std::string>{"row"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::DYNAMIC,
      .signatures = sigs({{DT::ROW, DT::INTERVAL}}),
      .sqlglot_builder = builder("_sqlg_make_interval", _sqlg_make_interval),
      .doc = FunctionDoc::create({
          .description = "Builds an INTERVAL from a ROW of duration components.",
          .display_order = 900,
          .signatures = {DocSignature{
              .parameters = {DocParam("row", "ROW",
                                      "Named fields: years, months, weeks, days, hours, minutes, "
                                      "seconds, milliseconds, microseconds")},
              .return_type = DocReturn("INTERVAL", "The constructed INTERVAL")}},
          .notes = "- The ROW must expose exactly these names (case-insensitive): years, months, "
                   "weeks, days, hours, minutes, seconds, milliseconds, microseconds.\n"
                   "- Omit unused units with zero or NULL in the ROW expression as needed.\n"
                   "- Components are combined on the SQL side into a single INTERVAL value.",
      }),
      .examples = Examples()
                      .ex("TO_ISO8601(MAKE_INTERVAL(ROW(1 AS years, 0 AS months, 0 AS weeks, 2 "
                          "AS days, 3 AS hours, 0 AS minutes, 0 AS seconds, 0 AS milliseconds, 0 "
                          "AS microseconds)))",
                          "'P1Y2DT3H'", "P1Y2DT3H", DT::VARCHAR, "Construct an INTERVAL from parts")
                      .done(),
      .skipif = {kTrinoCampaignSkipText},
      // Each of the nine parts is read from the row.
      .argument_writes = {{.param = "row", .times = 9}},
  };
}

} // namespace make_from_row

const functions::CatalogueModule& make_from_row_module() {
  using namespace make_from_row;
  using functions::function_entry;
  static constexpr functions::CatalogueEntry entries[] = {
      function_entry("MAKE_DATE", make_date_function, "make_date_function"),
      function_entry("MAKE_TIMESTAMP", make_timestamp_function, "make_timestamp_function"),
      function_entry("MAKE_INTERVAL", make_interval_function, "make_interval_function"),
  };
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.sql.make_from_row", entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
