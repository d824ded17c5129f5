#include "components/translator/functions/sql/dateandtime.h"

#include <optional>
#include <string>
#include <vector>

#include "datamodel/functions/example.h"
#include "datamodel/functions/metadata.h"
#include "shared/enums.h"

namespace tarnvale::translator::functions::sql {

namespace dateandtime {

namespace dm = tarnvale::datamodel;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionConfig;
using dm::FunctionDoc;
using shared::EvalStrategyEnum;
using shared::LanguageEnum;
using value::Value;
using DT = shared::DataTypeEnum;
using Cat = shared::FunctionCategoryEnum;

namespace {

// Headings and examples in list order, each example with its own result type.
class Examples {
public:
  Examples& label(std::string name) {
    list_.items().push_back(dm::examples_label(std::move(name)));
    return *this;
  }
  Examples& ex(std::string call, std::string quelm, const char* out, DT type, std::string note,
               std::optional<std::vector<std::string>> skipif = {}) {
    list_.items().push_back(dm::example(std::move(call), std::move(quelm),
                                        Value::tuple({Value(out), shared::to_value(type)}),
                                        std::move(note), std::nullopt, std::move(skipif)));
    return *this;
  }
  Value done() { return std::move(list_); }

private:
  Value list_ = Value::list();
};

std::vector<EvalStrategyEnum> full(std::size_t n) {
  return std::vector<EvalStrategyEnum>(n, EvalStrategyEnum::DYNAMIC_FULL);
}

using Signatures = std::vector<std::pair<dm::FunctionSignature, Value>>;
Signatures sigs(std::initializer_list<dm::FunctionSignature> keys) {
  Signatures out;
  for (const auto& k : keys)
    out.emplace_back(k, Value::dict());
  return out;
}

Value builder(const char* name, sqlg::SqlglotNode (*fn)(const sqlg::SqlgBuild&)) {
  return sqlg::sqlglot_builder(name, fn);
}

const char* const kDayIntervalSkip =
    "exclude-sqlg-incompatibility-serving: DataFusion DATE_PART on day-intervals returns 0 "
    "months always";

// DATE_SUBTRACT and DATE_DIFF share their parameters, signatures and parameter texts.
std::vector<DocParam> difference_params() {
  return {DocParam("timestamp1", "DATE | TIMESTAMP", "Base date or timestamp"),
          DocParam("timestamp2", "DATE | TIMESTAMP", "Date or timestamp to subtract"),
          DocParam("unit", "VARCHAR", "Time unit for the result (e.g. 'day', 'hour')")};
}
Signatures difference_signatures() {
  return sigs({{DT::DATE, DT::DATE, DT::VARCHAR, DT::BIGINT},
               {DT::DATE, DT::TIMESTAMP, DT::VARCHAR, DT::BIGINT},
               {DT::TIMESTAMP, DT::DATE, DT::VARCHAR, DT::BIGINT},
               {DT::TIMESTAMP, DT::TIMESTAMP, DT::VARCHAR, DT::BIGINT}});
}

} // namespace

// --- DATE_TRUNC --------------------------------------------------------------------------------

FunctionConfig date_trunc_function() {
  const std::string generic = "DATE_TRUNC({{ jterm(p('unit')) }}, {{ jterm(p('timestamp')) }})";
  // The engine's own result type depends on the unit and on whether it is a constant: a DATE
  // to an hour gives a TIMESTAMP, a TIMESTAMP to a literal month a DATE. The cast keeps the
  // declared type whichever way the unit is given.
  const std::string duckdb =
      "CAST(" + generic +
      " AS {% if gto(p('timestamp')).is_date() %}DATE{% else %}TIMESTAMP{% endif %})";
  const std::string datafusion =
      "\n"
      "                {%- set unit = jterm(p('unit')) | trim(\"'\") -%}\n"
      "                {%- if unit in ['day', 'month', 'year', 'quarter'] -%}\n"
      "                CAST(date_trunc({{ jterm(p('unit')) }}, {{ jterm(p('timestamp')) }}) AS "
      "DATE)\n"
      "                {%- else -%}\n"
      "                date_trunc({{ jterm(p('unit')) }}, {{ jterm(p('timestamp')) }})\n"
      "                {%- endif -%}\n"
      "            ";
  return FunctionConfig{
      .name = "DATE_TRUNC",
      .category = Cat::DATE_AND_TIME__TRUNCATION_AND_FORMATTING,
      .templates = {{LanguageEnum::DUCKDB, duckdb},
                    {LanguageEnum::SQL, generic},
                    {LanguageEnum::DATAFUSION, datafusion}},
      .positions = std::vector<std::string>{"timestamp", "unit"},
      .eval_strategy = full(2),
      .eval_strategy_overrides = {{LanguageEnum::DATAFUSION,
                                   {{"unit", EvalStrategyEnum::COMPILE_TIME}}}},
      .signatures =
          sigs({{DT::DATE, DT::VARCHAR, DT::DATE}, {DT::TIMESTAMP, DT::VARCHAR, DT::TIMESTAMP}}),
      .sqlglot_builder = builder("_sqlg_date_trunc", _sqlg_date_trunc),
      .doc = FunctionDoc::create({
          .description = "Returns the given date or timestamp truncated to the given unit.",
          .display_order = 500,
          .signatures =
              {DocSignature{
                   .parameters = {DocParam("timestamp", "DATE", "The DATE to truncate"),
                                  DocParam("unit", "VARCHAR",
                                           "The time unit to truncate to (e.g., 'day', 'month')")},
                   .return_type = DocReturn("DATE", "The truncated DATE")},
               DocSignature{
                   .parameters =
                       {DocParam("timestamp", "TIMESTAMP", "The TIMESTAMP to truncate"),
                        DocParam("unit", "VARCHAR",
                                 "The time unit to truncate to (e.g., 'day', 'hour', 'month')")},
                   .return_type = DocReturn("TIMESTAMP", "The truncated TIMESTAMP")}},
          .notes =
              "- Truncates date or timestamp to the beginning of the specified unit\n"
              "- Common units: 'second', 'minute', 'hour', 'day', 'week', 'month', 'quarter', "
              "'year'\n"
              "- Useful for grouping timestamps into time buckets\n"
              "- Time components smaller than the unit are set to their minimum values\n"
              "- DATE inputs return DATE; TIMESTAMP inputs return TIMESTAMP (type closure)\n"
              "- Truncation uses the TIMESTAMP fields as-is (naive UTC if that is how values are "
              "stored). For calendar bucketing in a named zone, shift with UTC_TO_LOCAL / "
              "LOCAL_TO_UTC before or after truncating.",
      }),
      .examples = Examples()
                      .label("Date inputs")
                      .ex("DATE_TRUNC(DATE '2024-03-15', 'month')", "DATE '2024-03-01'",
                          "2024-03-01", DT::DATE, "Date to start of month")
                      .ex("DATE_TRUNC(DATE '2024-03-15', 'year')", "DATE '2024-01-01'",
                          "2024-01-01", DT::DATE, "Date to start of year")
                      .label("Timestamp inputs")
                      .ex("DATE_TRUNC(FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45'), 'day')",
                          "TIMESTAMP '2024-03-15 00:00:00'", "2024-03-15", DT::TIMESTAMP,
                          "Truncate to start of day")
                      .ex("DATE_TRUNC(FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45'), 'hour')",
                          "TIMESTAMP '2024-03-15 10:00:00'", "2024-03-15T10:00:00", DT::TIMESTAMP,
                          "Truncate to start of hour")
                      .ex("DATE_TRUNC(FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45'), 'month')",
                          "TIMESTAMP '2024-03-01 00:00:00'", "2024-03-01", DT::TIMESTAMP,
                          "Truncate to start of month")
                      .done(),
  };
}

// --- DATE_ADD, DATE_SUBTRACT ------------------------------------------------------------------

FunctionConfig date_add_function() {
  // The interval is built from the rendered value and unit, so that a unit or a value given as a
  // column works as a literal one does and no argument's text enters the SQL unquoted; the sum
  // of a DATE and an interval is a TIMESTAMP, which goes back to DATE for a DATE base.
  const std::string interval_sum_template =
      "{% if gto(p('timestamp')).is_date() %}CAST({% endif %}{{ jterm(p('timestamp')) }} + "
      "CAST(CAST({{ jterm(p('value')) }} AS VARCHAR) || ' ' || CAST({{ jterm(p('unit')) }} AS "
      "VARCHAR) AS INTERVAL){% if gto(p('timestamp')).is_date() %} AS DATE){% endif %}";
  return FunctionConfig{
      .name = "DATE_ADD",
      .category = Cat::DATE_AND_TIME__DATE_TIMESTAMP_ARITHMETIC,
      .templates = {{LanguageEnum::TRINO,
                     "DATE_ADD({{ jterm(p('unit')) }}, {{ jterm(p('value')) }}, {{ "
                     "jterm(p('timestamp')) }})"},
                    {LanguageEnum::DUCKDB, interval_sum_template},
                    {LanguageEnum::BIGQUERY,
                     "TIMESTAMP_ADD(CAST({{ jterm(p('timestamp')) }} AS TIMESTAMP), INTERVAL {{ "
                     "jterm(p('value')) }} {{ p('unit').get_value() }})"},
                    {LanguageEnum::DATAFUSION, interval_sum_template}},
      .positions = std::vector<std::string>{"timestamp", "unit", "value"},
      .eval_strategy = full(3),
      .signatures = sigs({{DT::DATE, DT::VARCHAR, DT::BIGINT, DT::DATE},
                          {DT::TIMESTAMP, DT::VARCHAR, DT::BIGINT, DT::TIMESTAMP}}),
      .sqlglot_builder = builder("_sqlg_date_add", _sqlg_date_add),
      .doc = FunctionDoc::create({
          .description = "Returns the date/timestamp after adding a given number of a given "
                         "units to the given date or timestamp.",
          .display_order = 105,
          .signatures =
              {DocSignature{
                   .parameters = {DocParam("timestamp", "DATE", "The base date"),
                                  DocParam("unit", "VARCHAR",
                                           "The time unit to add (e.g., 'day', 'month')"),
                                  DocParam("value", "BIGINT", "The number of units to add")},
                   .return_type = DocReturn("DATE", "A new DATE with the interval added")},
               DocSignature{
                   .parameters = {DocParam("timestamp", "TIMESTAMP", "The base timestamp"),
                                  DocParam("unit", "VARCHAR",
                                           "The time unit to add (e.g., 'day', 'hour', 'month')"),
                                  DocParam("value", "BIGINT", "The number of units to add")},
                   .return_type =
                       DocReturn("TIMESTAMP", "A new TIMESTAMP with the interval added")}},
          .notes = "- Adds a specified interval to a date or timestamp\n"
                   "- Common units: 'second', 'minute', 'hour', 'day', 'week', 'month', 'year'\n"
                   "- Value can be positive (future) or negative (past)\n"
                   "- DATE inputs return DATE; TIMESTAMP inputs return TIMESTAMP (type closure)\n"
                   "- Useful for date arithmetic and scheduling\n"
                   "- Handles month/year boundaries correctly",
      }),
      .examples = Examples()
                      .label("Date inputs")
                      .ex("DATE_ADD(DATE '2024-03-15', 'day', 7)", "DATE '2024-03-22'",
                          "2024-03-22", DT::DATE, "Add 7 days to a date")
                      .ex("DATE_ADD(DATE '2024-03-15', 'month', 2)", "DATE '2024-05-15'",
                          "2024-05-15", DT::DATE, "Add 2 months to a date")
                      .label("Timestamp inputs")
                      .ex("DATE_ADD(TIMESTAMP '2024-03-15 10:00:00', 'day', 7)",
                          "TIMESTAMP '2024-03-22 10:00:00'", "2024-03-22T10:00:00", DT::TIMESTAMP,
                          "Add 7 days")
                      .ex("DATE_ADD(TIMESTAMP '2024-03-15 10:00:00', 'hour', 3)",
                          "TIMESTAMP '2024-03-15 13:00:00'", "2024-03-15T13:00:00", DT::TIMESTAMP,
                          "Add 3 hours")
                      .ex("DATE_ADD(TIMESTAMP '2024-03-15 10:00:00', 'month', -1)",
                          "TIMESTAMP '2024-02-15 10:00:00'", "2024-02-15T10:00:00", DT::TIMESTAMP,
                          "Subtract 1 month")
                      .done(),
  };
}

FunctionConfig date_subtract_function() {
  const std::vector<std::string> skip = {kDayIntervalSkip};
  return FunctionConfig{
      .name = "DATE_SUBTRACT",
      .category = Cat::DATE_AND_TIME__DATE_TIMESTAMP_ARITHMETIC,
      .templates = {{LanguageEnum::SQL,
                     "DATE_SUB({{ jterm(p('unit')) }}, CAST({{ jterm(p('timestamp2')) "
                     "}} AS TIMESTAMP), CAST({{ jterm(p('timestamp1')) }} AS TIMESTAMP))"},
                    {LanguageEnum::BIGQUERY,
                     "TIMESTAMP_DIFF(CAST({{ jterm(p('timestamp1')) }} AS TIMESTAMP), CAST({{ "
                     "jterm(p('timestamp2')) }} AS TIMESTAMP), {{ p('unit').get_value() }})"},
                    {LanguageEnum::DATAFUSION,
                     "CAST(DATE_PART({{ jterm(p('unit')) }}, CAST({{ jterm(p('timestamp1')) }} AS "
                     "TIMESTAMP) - CAST({{ jterm(p('timestamp2')) }} AS TIMESTAMP)) AS BIGINT)"}},
      .positions = std::vector<std::string>{"timestamp1", "timestamp2", "unit"},
      .eval_strategy = full(3),
      .signatures = difference_signatures(),
      .sqlglot_builder = builder("_sqlg_date_subtract", _sqlg_date_subtract),
      .doc = FunctionDoc::create({
          .description = "Returns the number of complete elapsed units in timestamp1 \u2212 "
                         "timestamp2. Chaining-friendly: the base value comes first.",
          .display_order = 115,
          .signatures = {DocSignature{
              .parameters = difference_params(),
              .return_type =
                  DocReturn("BIGINT", "Complete elapsed units in timestamp1 \u2212 timestamp2")}},
          .notes = "- Counts **complete elapsed units** in `timestamp1 \u2212 timestamp2` (not "
                   "calendar boundary crossings)\n"
                   "- For day/hour/minute/second this matches `DATE_PART(unit, timestamp1 - "
                   "timestamp2)`\n"
                   "- Partial units are truncated: e.g. 2 hours overnight \u2192 `0` days; 14 "
                   "days in February \u2192 `0` months\n"
                   "- Positive when timestamp1 is after timestamp2, negative otherwise\n"
                   "- DATE and TIMESTAMP inputs can be mixed freely\n"
                   "- Common units: 'second', 'minute', 'hour', 'day', 'week', 'month', 'year'\n"
                   "- Same argument order as DATE_DIFF; use DATE_DIFF when you want boundary "
                   "crossings instead",
      }),
      .examples =
          Examples()
              .label("Elapsed units (not boundary crossings)")
              .ex("DATE_SUBTRACT(TIMESTAMP '2024-01-02 01:00:00', TIMESTAMP '2024-01-01 "
                  "23:00:00', 'day')",
                  "0", "0", DT::BIGINT, "2 hours overnight: zero complete days elapsed")
              .ex("DATE_SUBTRACT(DATE '2024-02-01', DATE '2024-01-31', 'month')", "0", "0",
                  DT::BIGINT, "One calendar day apart: zero complete months elapsed", skip)
              .label("Date inputs")
              .ex("DATE_SUBTRACT(DATE '2024-03-22', DATE '2024-03-15', 'day')", "7", "7",
                  DT::BIGINT, "Seven complete days between two dates")
              .ex("DATE_SUBTRACT(DATE '2024-06-01', DATE '2024-03-15', 'month')", "2", "2",
                  DT::BIGINT, "Complete months from mid-March to June 1", skip)
              .label("Mixed DATE and TIMESTAMP inputs")
              .ex("DATE_SUBTRACT(DATE '2024-06-01', TIMESTAMP '2024-03-15 10:00:00', 'day')", "77",
                  "77", DT::BIGINT, "Complete days from mid-morning March 15 to June 1 midnight")
              .label("Timestamp inputs")
              .ex("DATE_SUBTRACT(TIMESTAMP '2024-03-22 10:00:00', TIMESTAMP '2024-03-15 "
                  "10:00:00', 'day')",
                  "7", "7", DT::BIGINT, "Exact 7\u00d724h: seven complete days")
              .ex("DATE_SUBTRACT(TIMESTAMP '2024-03-15 13:00:00', TIMESTAMP '2024-03-15 "
                  "10:00:00', 'hour')",
                  "3", "3", DT::BIGINT, "Three complete hours")
              .done(),
  };
}

// --- DATE_DIFF ---------------------------------------------------------------------------------

FunctionConfig date_diff_function() {
  return FunctionConfig{
      .name = "DATE_DIFF",
      .category = Cat::DATE_AND_TIME__DATE_TIMESTAMP_ARITHMETIC,
      .templates =
          {{LanguageEnum::SQL, "DATE_DIFF({{ jterm(p('unit')) }}, {{ jterm(p('timestamp2')) }}, "
                               "{{ jterm(p('timestamp1')) }})"},
           {LanguageEnum::BIGQUERY, "DATE_DIFF({{ jterm(p('timestamp1')) }}, {{ "
                                    "jterm(p('timestamp2')) }}, {{ p('unit').get_value() }})"},
           {LanguageEnum::DATAFUSION,
            "CAST(DATE_PART({{ jterm(p('unit')) }}, CAST(CAST({{ jterm(p('timestamp1')) }} AS "
            "DATE) AS TIMESTAMP) - CAST(CAST({{ jterm(p('timestamp2')) }} AS DATE) AS "
            "TIMESTAMP)) AS BIGINT)"}},
      .positions = std::vector<std::string>{"timestamp1", "timestamp2", "unit"},
      .eval_strategy = full(3),
      .signatures = difference_signatures(),
      .sqlglot_builder = builder("_sqlg_date_diff", _sqlg_date_diff),
      .doc = FunctionDoc::create({
          .description = "Returns the number of calendar boundary crossings in timestamp1 "
                         "\u2212 timestamp2. Same argument order as DATE_SUBTRACT "
                         "(chaining-friendly).",
          .display_order = 116,
          .signatures = {DocSignature{
              .parameters = difference_params(),
              .return_type =
                  DocReturn("BIGINT", "Boundary crossings in timestamp1 \u2212 timestamp2")}},
          .notes = "- Counts **calendar boundary crossings** in `timestamp1 \u2212 timestamp2` "
                   "(not complete elapsed units)\n"
                   "- Crossing midnight once \u2192 `1` day even if only 2 hours elapsed; Jan 31 "
                   "\u2192 Feb 1 \u2192 `1` month\n"
                   "- Positive when timestamp1 is after timestamp2, negative otherwise\n"
                   "- DATE and TIMESTAMP inputs can be mixed freely\n"
                   "- Common units: 'second', 'minute', 'hour', 'day', 'week', 'month', 'year'\n"
                   "- Same argument order as DATE_SUBTRACT; use DATE_SUBTRACT when you want "
                   "complete elapsed units instead\n"
                   "- Chaining: `timestamp1.DATE_DIFF(timestamp2, unit)`",
      }),
      .examples =
          Examples()
              .label("Boundary crossings (not elapsed units)")
              .ex("DATE_DIFF(TIMESTAMP '2024-01-02 01:00:00', TIMESTAMP '2024-01-01 23:00:00', "
                  "'day')",
                  "1", "1", DT::BIGINT, "2 hours overnight: one midnight crossed")
              .ex("DATE_DIFF(DATE '2024-02-01', DATE '2024-01-31', 'month')", "1", "1", DT::BIGINT,
                  "Adjacent calendar days in different months: one month boundary")
              .label("Date inputs")
              .ex("DATE_DIFF(DATE '2024-03-22', DATE '2024-03-15', 'day')", "7", "7", DT::BIGINT,
                  "Days between two dates")
              .ex("DATE_DIFF(DATE '2024-06-01', DATE '2024-03-15', 'month')", "3", "3", DT::BIGINT,
                  "Month boundaries from mid-March to June 1")
              .label("Mixed DATE and TIMESTAMP inputs")
              .ex("DATE_DIFF(DATE '2024-06-01', TIMESTAMP '2024-03-15 10:00:00', 'day')", "78",
                  "78", DT::BIGINT,
                  "Calendar days from March 15 to June 1 (time-of-day ignored for 'day')")
              .label("Timestamp inputs")
              .ex("DATE_DIFF(TIMESTAMP '2024-03-22 10:00:00', TIMESTAMP '2024-03-15 10:00:00', "
                  "'day')",
                  "7", "7", DT::BIGINT, "Difference in days")
              .ex("DATE_DIFF(TIMESTAMP '2024-03-15 13:00:00', TIMESTAMP '2024-03-15 10:00:00', "
                  "'hour')",
                  "3", "3", DT::BIGINT, "Difference in hours")
              .done(),
  };
}

} // namespace dateandtime

const functions::CatalogueModule& dateandtime_module() {
  using namespace dateandtime;
  using functions::function_entry;
  static constexpr functions::CatalogueEntry entries[] = {
      function_entry("DATE_TRUNC", date_trunc_function, "date_trunc_function"),
      function_entry("DATE_ADD", date_add_function, "date_add_function"),
      function_entry("DATE_SUBTRACT", date_subtract_function, "date_subtract_function"),
      function_entry("DATE_DIFF", date_diff_function, "date_diff_function"),
  };
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.sql.dateandtime", entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
