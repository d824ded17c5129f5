/*
 * Builds the catalogue records of the date and time functions, each joining SQL templates per
 * dialect with a syntax-tree builder, signatures, documentation and examples. The helpers compose
 * template text by concatenation when a factory runs. The template conditions in that text are
 * decided when a request compiles, by the value's type and by whether the unit is a literal, and a
 * unit read from data is resolved by the SQL itself. argument_writes states how often a dialect's
 * SQL repeats an argument, so it must change together with the form it counts. DATE_FORMAT and
 * DATE_PARSE need template globals, which their factories install first.
 */
#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/functions/sql/definition_support.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "components/translator/format/helpers.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/metadata.h"
#include "shared/enums.h"
#include "shared/jinja.h"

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

using support::builder;
using support::Examples;
using support::full;
using support::kTrinoCampaignSkipText;
using support::Signatures;
using support::sigs;

// Attached to the two DATE_SUBTRACT examples that count months. The examples by day and by hour do
// not carry it.
const char* const kDayIntervalSkip =
    "exclude-sqlg-incompatibility-serving: DataFusion DATE_PART on day-intervals returns 0 "
    "months always";

// DATE_SUBTRACT and DATE_DIFF share their parameters, signatures and parameter texts.
std::vector<DocParam> difference_params() {
  // timestamp1 is the later end when the result is positive. The engines' own functions mostly
  // take the start first, so the templates below write timestamp2 before timestamp1. Swapping the
  // two there turns the sign of the result.
  return {DocParam("timestamp1", "DATE | TIMESTAMP", "Base date or timestamp"),
          DocParam("timestamp2", "DATE | TIMESTAMP", "Date or timestamp to subtract"),
          DocParam("unit", "VARCHAR", "Time unit for the result (e.g. 'day', 'hour')")};
}
// The four rows are the combinations of DATE and TIMESTAMP for the two ends, and the last type in
// a row is the result. Mixed ends are accepted without a cast by the caller, so the templates have
// to bring both ends to a common type where an engine asks for it.
Signatures difference_signatures() {
  return sigs({{DT::DATE, DT::DATE, DT::VARCHAR, DT::BIGINT},
               {DT::DATE, DT::TIMESTAMP, DT::VARCHAR, DT::BIGINT},
               {DT::TIMESTAMP, DT::DATE, DT::VARCHAR, DT::BIGINT},
               {DT::TIMESTAMP, DT::TIMESTAMP, DT::VARCHAR, DT::BIGINT}});
}

} // namespace

// --- CURRENT_TIMESTAMP, FROM_ISO8601_TIMESTAMP ------------------------------------------------

FunctionConfig current_timestamp_function() {
  // DuckDB's form differs from the generic one in two ways: it drops the fraction of a second, and
  // it casts NOW(), which carries a time zone, to a plain TIMESTAMP as declared. 10:30:45.678 thus
  // reads 10:30:45. The function has no arguments, so positions and strategies are both empty.
  return FunctionConfig{
      .name = "CURRENT_TIMESTAMP",
      .category = Cat::METAPROGRAMMING__NON_DETERMINISTIC,
      .templates = {{LanguageEnum::SQL, "current_timestamp"},
                    {LanguageEnum::DUCKDB, "date_trunc('second', NOW())::TIMESTAMP"}},
      .positions = std::vector<std::string>{},
      .eval_strategy = std::vector<EvalStrategyEnum>{},
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::TIMESTAMP}}),
      .sqlglot_builder = builder("_sqlg_current_timestamp", _sqlg_current_timestamp),
      .aliases = std::vector<std::string>{"NOW"},
      .doc = FunctionDoc::create({
          .description = "Returns the current date and time.",
          .signatures = {DocSignature{
              .parameters = {},
              .return_type = DocReturn("TIMESTAMP", "The current timestamp at execution time")}},
          .notes = "- Returns current date and time as a TIMESTAMP\n"
                   "- Non-deterministic: value changes each time it is evaluated\n"
                   "- Useful for recording when data was processed\n"
                   "- Alias: NOW\n"
                   "- Execution time depends on when the query runs\n"
                   "- Use with caution in features that require reproducibility",
      }),
      .examples =
          Examples()
              .ex("EXTRACT(YEAR FROM @eval_as_literal(CURRENT_TIMESTAMP()))", "2026", "2026",
                  DT::BIGINT, "Get current timestamp (non-deterministic, example output)")
              .done(),
  };
}

FunctionConfig from_iso8601_timestamp_function() {
  // The helper receives a template expression in place of SQL text, so the argument is rendered
  // into its result when a request compiles. The text is written twice for Trino and BigQuery,
  // which argument_writes states. If the helper's form for one of them changes how often it reads
  // the text, the count must follow.
  return FunctionConfig{
      .name = "FROM_ISO8601_TIMESTAMP",
      .category = Cat::DATE_AND_TIME__PARSING_AND_CONSTRUCTION,
      .templates = {{LanguageEnum::DUCKDB,
                     _iso8601_timestamp_sql(LanguageEnum::DUCKDB, "{{ jterm(p('string')) }}")},
                    {LanguageEnum::TRINO,
                     _iso8601_timestamp_sql(LanguageEnum::TRINO, "{{ jterm(p('string')) }}")},
                    {LanguageEnum::BIGQUERY,
                     _iso8601_timestamp_sql(LanguageEnum::BIGQUERY, "{{ jterm(p('string')) }}")},
                    {LanguageEnum::DATAFUSION, "to_timestamp({{ jterm(p('string')) }})"}},
      .positions = std::vector<std::string>{"string"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::TIMESTAMP}}),
      .sqlglot_builder = builder("_sqlg_from_iso8601_timestamp", _sqlg_from_iso8601_timestamp),
      .doc = FunctionDoc::create({
          .description = "Returns a timestamp from the given ISO 8601 string.",
          .display_order = 605,
          .signatures = {DocSignature{
              .parameters = {DocParam("string", "VARCHAR",
                                      "An ISO 8601 formatted timestamp string")},
              .return_type =
                  DocReturn("TIMESTAMP", "A TIMESTAMP value parsed from the ISO 8601 string")}},
          .notes = "- Parses ISO 8601 formatted datetime strings\n"
                   "- Format: YYYY-MM-DDTHH:MM:SS or YYYY-MM-DD HH:MM:SS\n"
                   "- Supports timezone information in the input string\n"
                   "- Returns NULL if the string is not valid ISO 8601 format\n"
                   "- Useful for converting standardized datetime strings to timestamps",
      }),
      .examples = Examples()
                      .ex("FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:00')",
                          "TIMESTAMP '2024-03-15 10:30:00'", "2024-03-15T10:30:00", DT::TIMESTAMP,
                          "Parse ISO 8601 timestamp")
                      .ex("FROM_ISO8601_TIMESTAMP('2024-12-25 14:45:00')",
                          "TIMESTAMP '2024-12-25 14:45:00'", "2024-12-25T14:45:00", DT::TIMESTAMP,
                          "Parse timestamp with space separator")
                      .done(),
      .skipif = {kTrinoCampaignSkipText},
      // Trino's and BigQuery's reading tests the text for the end of a day beside reading it.
      .argument_writes = {{.param = "string",
                           .times = 2,
                           .languages = {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}}},
  };
}

// --- DATE_TRUNC --------------------------------------------------------------------------------

namespace {

// Trino reads a unit the data gives by DuckDB's names too: the unit's template, mapped when the
// query runs.
std::string trino_run_time_unit() {
  // The list numbers the arguments: its first name fills _TV_P1, the next _TV_P2, and so on. Here
  // the unit is the form's one argument.
  return _placeholder_template(_trino_run_time_unit_form(), {"unit"});
}

// The base of a unit the data gives: a DATE as its midnight, since Trino takes no unit shorter
// than a day of a DATE and DuckDB reads any (its DATE of the result drops the time of day).
const char* const kTrinoRunTimeUnitBase =
    "{% if gto(p('timestamp')).is_date() %}CAST({{ jterm(p('timestamp')) }} AS TIMESTAMP)"
    "{% else %}{{ jterm(p('timestamp')) }}{% endif %}";
// A call over that base, a DATE again for a DATE.
std::string trino_run_time_unit_result(const std::string& call) {
  // The opening CAST( and the closing AS DATE) stand under the same test and must stay that way,
  // or the parentheses no longer balance. For a DATE d this gives CAST(DATE_TRUNC(u, CAST(d AS
  // TIMESTAMP)) AS DATE), and for a TIMESTAMP the bare call.
  return "{% if gto(p('timestamp')).is_date() %}CAST({% endif %}" + call +
         "{% if gto(p('timestamp')).is_date() %} AS DATE){% endif %}";
}

// A literal unit shorter than a day of a DATE is taken of its midnight too, as one the data gives
// is; any other over the value itself.
std::string trino_literal_unit_call(const std::string& unit,
                                    const std::function<std::string(const char*)>& call) {
  // call turns the text of a base value into the engine call, so one lambda serves both the plain
  // value and its midnight. It may run twice while the template is built, but a request renders
  // one of the two branches.
  const std::string plain = call("{{ jterm(p('timestamp')) }}");
  if (!_trino_unit_is_of_a_day(unit))
    return plain;
  // For a DATE d and the unit hour this gives CAST(DATE_TRUNC('hour', CAST(d AS TIMESTAMP)) AS
  // DATE). The unit month took the return above, as Trino truncates a DATE to a month directly.
  // The type tests inside the two pieces used here repeat the outer one, so within this branch
  // they take their DATE side.
  return "{% if gto(p('timestamp')).is_date() %}" +
         trino_run_time_unit_result(call(kTrinoRunTimeUnitBase)) + "{% else %}" + plain +
         "{% endif %}";
}

// Trino's DATE_TRUNC: a literal unit by Trino's name of it, one the data gives mapped when the
// query runs.
std::string date_trunc_trino() {
  // Whether the unit is a literal is decided when the request compiles. A literal gets a branch by
  // its name and a DATE is cast only where the unit asks for it. For a unit from a column the
  // length is not known yet, so a DATE is then cast to its midnight whatever the unit turns out to
  // be.
  return "{% if p('unit').is_literal() %}" + _trino_units_template([](const std::string& unit) {
           return trino_literal_unit_call(
               unit, [&](const char* base) { return "DATE_TRUNC(" + unit + ", " + base + ")"; });
         }) +
         "{% else %}" +
         trino_run_time_unit_result("DATE_TRUNC(" + trino_run_time_unit() + ", " +
                                    kTrinoRunTimeUnitBase + ")") +
         "{% endif %}";
}

// BigQuery truncates a DATE to a date part, a TIMESTAMP in UTC, by a literal unit or by one the
// data gives.
std::string date_trunc_bigquery() {
  // The value is bound once to the name _tv_tt, and the forms for the units read that name. The
  // rendered argument is therefore not repeated for the units, and BigQuery needs no entry in
  // argument_writes for this function.
  const BigQueryColumns columns = {{"_tv_tt", "{{ jterm(p('timestamp')) }}"}};
  // Builds the complete template for one type of value. The DATE and the TIMESTAMP variant differ
  // in their truncation forms, while the refusal, the bound column and the stop text are the same.
  auto of_type = [&](bool is_date) {
    return _bigquery_units_template("DATE-TRUNC-NOT-SUPPORTED-DIALECT", kBigQueryDateTruncRefusal,
                                    columns, "{{ jterm(p('unit')) }}",
                                    _bigquery_trunc_forms(is_date), kDuckDbNoTruncationUnits,
                                    kBigQueryTruncUnitStop);
  };
  // Both variants go into the template text, and the type test picks one when the request
  // compiles, so the SQL sent to BigQuery holds forms for one type.
  return "{% if gto(p('timestamp')).is_date() %}" + of_type(true) + "{% else %}" + of_type(false) +
         "{% endif %}";
}

} // namespace

FunctionConfig date_trunc_function() {
  // The catalogue's order is timestamp then unit, but the SQL function takes the unit first. The
  // generic text turns them round, as the forms for the other dialects do.
  const std::string generic = "DATE_TRUNC({{ jterm(p('unit')) }}, {{ jterm(p('timestamp')) }})";
  // The engine's own result type depends on the unit and on whether it is a constant: a DATE
  // to an hour gives a TIMESTAMP, a TIMESTAMP to a literal month a DATE. The cast keeps the
  // declared type whichever way the unit is given.
  std::string checked_unit = duckdb_checked_trunc_unit();
  // The number 6 is the length of _TV_P1, and 8 below is the length of _TV_STOP. The helper's text
  // must contain both markers: if find does not see one it returns npos, and replace then throws
  // std::out_of_range while the record is being built. One occurrence is replaced.
  checked_unit.replace(checked_unit.find("_TV_P1"), 6,
                       duckdb_known_unit_template("DATE_TRUNC", "{{ jterm(p('unit')) }}"));
  // The constant lands between single quotes inside a template expression, so it must not contain
  // a single quote itself. stop_text is called when the template is rendered, with that request's
  // identifier and local features.
  checked_unit.replace(checked_unit.find("_TV_STOP"), 8,
                       "{{ stop_text('" + std::string(kDuckDbTruncUnitStop) +
                           "', identifier, local_features) }}");
  // A literal unit goes in as it is, and one from the data goes through the check built above. The
  // type for the outer cast is chosen from the argument: DATE '2024-03-15' by 'month' gives
  // CAST(DATE_TRUNC('month', DATE '2024-03-15') AS DATE), which is 2024-03-01.
  const std::string duckdb =
      "CAST(DATE_TRUNC({% if p('unit').is_literal() %}{{ jterm(p('unit')) }}{% else %}" +
      checked_unit +
      "{% endif %}, {{ jterm(p('timestamp')) }}) AS {% if gto(p('timestamp')).is_date() "
      "%}DATE{% else %}TIMESTAMP{% endif %})";
  // The serving runtime reads a unit by one name only, as its other date functions are given it.
  // A TIMESTAMP truncated to a day or longer is still the TIMESTAMP the feature is declared.
  const std::string datafusion = _serving_units_template([](const std::string& unit) {
    // This form needs the unit while the request compiles, which is why the record below sets unit
    // to COMPILE_TIME for DATAFUSION. The other dialects' templates also take a unit from a
    // column.
    return "CAST(date_trunc(" + unit +
           ", {{ jterm(p('timestamp')) }}) AS {% if gto(p('timestamp')).is_date() %}DATE{% else "
           "%}TIMESTAMP{% endif %})";
  });
  // The two signatures return the type they are given, and the casts in the templates keep that
  // promise. Trino's count for unit comes from the form itself instead of a fixed number, so it
  // follows when the mapping of unit names changes.
  return FunctionConfig{
      .name = "DATE_TRUNC",
      .category = Cat::DATE_AND_TIME__TRUNCATION_AND_FORMATTING,
      .templates = {{LanguageEnum::DUCKDB, duckdb},
                    {LanguageEnum::SQL, generic},
                    {LanguageEnum::TRINO, date_trunc_trino()},
                    {LanguageEnum::DATAFUSION, datafusion},
                    {LanguageEnum::BIGQUERY, date_trunc_bigquery()}},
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
      .argument_writes = {{.param = "unit",
                           .times = _trino_run_time_unit_writes(),
                           .languages = {shared::LanguageEnum::TRINO}}},
  };
}

// --- DATE_ADD, DATE_SUBTRACT ------------------------------------------------------------------

namespace {

// BigQuery moves the wall clock by a literal unit or by one the data gives.
std::string date_add_bigquery() {
  // Makes the template for one type of base value. The flag is captured by value in the inner
  // lambda and also decides how the base column is bound.
  auto of_type = [](bool is_date) {
    // The base and the amount are bound once under short names, and the forms read only those. A
    // base that is not a DATE is cast to TIMESTAMP here, so the forms need not deal with its type
    // again.
    const BigQueryColumns columns = {
        {"_tv_ab", is_date ? "{{ jterm(p('timestamp')) }}"
                           : "CAST({{ jterm(p('timestamp')) }} AS TIMESTAMP)"},
        {"_tv_av", "{{ jterm(p('value')) }}"}};
    // The lambda is called with a date part and returns the addition for it. The names _tv_ab and
    // _tv_av in that call must equal the ones bound above, because the SQL refers to the bound
    // columns by them.
    return _bigquery_units_template(
        "DATE-ADD-NOT-SUPPORTED-DIALECT", kBigQueryDateAddRefusal, columns,
        "{{ jterm(p('unit')) }}", _bigquery_date_part_forms([is_date](std::string_view part) {
          return _bigquery_date_add_sql("_tv_ab", is_date, "_tv_av", part);
        }));
  };
  // As in DATE_TRUNC, the type of the base is tested when the request compiles and selects one of
  // the two complete templates.
  return "{% if gto(p('timestamp')).is_date() %}" + of_type(true) + "{% else %}" + of_type(false) +
         "{% endif %}";
}

// Trino's DATE_ADD: a literal unit by Trino's name of it, one the data gives mapped when the
// query runs.
std::string date_add_trino() {
  // Trino's order is unit, amount, base. The amount is the same text in both uses below, and the
  // unit and the base vary.
  const auto add = [](const std::string& unit, const std::string& base) {
    return "DATE_ADD(" + unit + ", {{ jterm(p('value')) }}, " + base + ")";
  };
  // Shares the DATE handling of DATE_TRUNC. Adding 30 hours to DATE '2024-03-15' goes by its
  // midnight: 2024-03-15 00:00 plus 30 hours is 2024-03-16 06:00, which the outer cast turns into
  // DATE '2024-03-16'. Trino would not take the unit hour on the DATE itself.
  return "{% if p('unit').is_literal() %}" + _trino_units_template([&](const std::string& unit) {
           return trino_literal_unit_call(unit, [&](const char* base) { return add(unit, base); });
         }) +
         "{% else %}" +
         trino_run_time_unit_result(add(trino_run_time_unit(), kTrinoRunTimeUnitBase)) +
         "{% endif %}";
}

// The elapsed units, by a literal unit or by one the data gives.
std::string date_subtract_bigquery() {
  // There is no test for the type of the ends here, unlike in truncation and addition: the result
  // is a BIGINT whatever they are. _tv_s1 is the end subtracted from and _tv_s2 the end
  // subtracted, in the catalogue's order.
  return _bigquery_units_template(
      "DATE-SUBTRACT-NOT-SUPPORTED-DIALECT", kBigQueryDateSubtractRefusal,
      {{"_tv_s1", "{{ jterm(p('timestamp1')) }}"}, {"_tv_s2", "{{ jterm(p('timestamp2')) }}"}},
      "{{ jterm(p('unit')) }}", _bigquery_subtract_forms());
}

// Trino's DATE_SUBTRACT: the complete units elapsed, each end written once, as the builder does.
std::string date_subtract_trino() {
  // The fallback for a literal unit that no elapsed form names. It subtracts the two ends as
  // TIMESTAMPs and reads the unit's part of the span.
  const std::string direct =
      "CAST(DATE_PART({{ jterm(p('unit')) }}, CAST({{ jterm(p('timestamp1')) }} AS TIMESTAMP) - "
      "CAST({{ jterm(p('timestamp2')) }} AS TIMESTAMP)) AS BIGINT)";
  std::string out = "{% if p('unit').is_literal() %}";
  // The first unit opens the chain with if, and the later ones continue it with elif.
  // kTrinoElapsedUnits must hold at least one unit, since otherwise the else after the loop would
  // attach to the outer test for a literal.
  const char* opening = "{% if ";
  for (const std::string_view unit : kTrinoElapsedUnits) {
    // The unit is compared in lower case, so 'MONTH' takes the branch of 'month'. The argument
    // list puts timestamp2 first, which makes the start _TV_P1 and the end _TV_P2 in the form.
    out += opening + std::string("p('unit').get_value() | lower in [") + _trino_unit_names(unit) +
           "] %}" + _placeholder_template(_trino_elapsed_form(unit), {"timestamp2", "timestamp1"});
    opening = "{% elif ";
  }
  // The first endif closes the chain of unit names and the second the test for a literal. A unit
  // from a column skips the chain and uses one form that decides by unit at run time, with the
  // unit as its third argument.
  return out + "{% else %}" + direct + "{% endif %}{% else %}" +
         _placeholder_template(_trino_run_time_elapsed_form(),
                               {"timestamp2", "timestamp1", "unit"}) +
         "{% endif %}";
}

// The serving runtime's DATE_SUBTRACT: months and years by the calendar and clock units by the
// epoch seconds, as the builder writes them, also by a unit from a column; another literal unit
// from the span's part.
std::string date_subtract_datafusion() {
  // Used for a literal unit outside the list below, such as 'day': from 2024-03-15 10:00 to
  // 2024-03-22 10:00 the span is 7 days and its day part is 7.
  const std::string direct =
      "CAST(DATE_PART({{ jterm(p('unit')) }}, CAST({{ jterm(p('timestamp1')) }} AS TIMESTAMP) - "
      "CAST({{ jterm(p('timestamp2')) }} AS TIMESTAMP)) AS BIGINT)";
  std::string out;
  // The chain is flat, so each branch tests for a literal itself. The test comes first because and
  // stops at a false left side: get_value is not called on a unit that comes from a column. An
  // empty out marks the first pass, which writes if instead of elif.
  for (const std::string_view unit : {"month", "year", "week", "hour", "minute", "second",
                                      "millisecond", "microsecond", "quarter"})
    out += "{% " + std::string(out.empty() ? "if" : "elif") +
           " p('unit').is_literal() and p('unit').get_value() | lower in [" +
           _trino_unit_names(unit) + "] %}" +
           _placeholder_template(_serving_elapsed_form(unit), {"timestamp2", "timestamp1"});
  // The order of the last branches matters: a unit that is not a literal is taken out before the
  // else, which leaves the else for literal units without a branch. The flag true asks for elapsed
  // units, and DATE_DIFF passes false to the same helper for boundaries.
  return out + "{% elif not p('unit').is_literal() %}" +
         _placeholder_template(_serving_run_time_unit_form(true),
                               {"timestamp2", "timestamp1", "unit"}) +
         "{% else %}" + direct + "{% endif %}";
}

} // namespace

FunctionConfig date_add_function() {
  // The interval is built from the rendered value and unit, so that a unit or a value given as a
  // column works as a literal one does and no argument's text enters the SQL unquoted; the sum
  // of a DATE and an interval is a TIMESTAMP, which goes back to DATE for a DATE base.
  std::string checked_unit = duckdb_checked_add_unit();
  // Fills the marker with the bare unit. DATE_TRUNC puts the check for known units inside its
  // marker, whereas here that check is wrapped around the finished text two steps on.
  checked_unit.replace(checked_unit.find("_TV_P1"), 6, "{{ jterm(p('unit')) }}");
  checked_unit.replace(checked_unit.find("_TV_STOP"), 8,
                       "{{ stop_text('" + std::string(kDuckDbAddUnitStop) +
                           "', identifier, local_features) }}");
  // Must come after both markers are filled, since the text is handed over as the unit to be
  // checked.
  checked_unit = duckdb_known_unit_template("DATE_ADD", checked_unit);
  // An amount of a literal unit read from a row is made an interval by the unit's function, not
  // by a text DuckDB parses in every row.
  std::string by_function;
  // Each entry joins an interval form with the unit names it serves. The branch made from it
  // applies to a literal unit with an amount that is not a literal. A literal amount keeps the
  // text form below, which is the same value for every row.
  for (const auto& [form, names] : duckdb_interval_functions()) {
    std::string listed;
    // Builds the quoted list for the template's in test: the names day and days give 'day',
    // 'days'. The closing quote is added on each pass, and the opening one comes with the
    // separator.
    for (std::string_view name : names)
      listed += (listed.empty() ? "'" : ", '") + std::string(name) + "'";
    // The branch begins with elif, so it can stand only after an if that is already open. The
    // template below provides one.
    by_function += "{% elif p('unit').is_literal() and not p('value').is_literal() and "
                   "p('unit').get_value() | lower in [" +
                   listed + "] %}" + _placeholder_template(form, {"value"});
  }
  // The condition false is there so that the generated branches can all begin with elif, and the
  // template stays valid if there are none. In the text form, 7 and 'day' become the text '7 day',
  // which is cast to an interval. DATE '2024-03-15' plus that is 2024-03-22 at midnight, cast back
  // to DATE.
  const std::string interval_sum_template =
      "{% if gto(p('timestamp')).is_date() %}CAST({% endif %}{{ jterm(p('timestamp')) }} + "
      "{% if false %}" +
      by_function +
      "{% else %}CAST(CAST({{ jterm(p('value')) }} AS VARCHAR) || ' ' || {% if "
      "p('unit').is_literal() %}CAST({{ jterm(p('unit')) }} AS VARCHAR){% else %}" +
      checked_unit +
      "{% endif %} AS INTERVAL){% endif %}{% if gto(p('timestamp')).is_date() %} AS DATE){% endif "
      "%}";
  // The serving runtime's interval texts have no quarter: it is three months, as DuckDB reads it,
  // also for a unit a column gives (read by name for the amount and for the unit).
  const std::string serving_unit = "lower(CAST({{ jterm(p('unit')) }} AS VARCHAR))";
  // This form may hold its marker more than once, so the loop below replaces until none is left,
  // where a single replace was enough for DuckDB's.
  std::string serving_checked_unit = serving_checked_add_unit();
  // The loop ends because the inserted text does not contain the marker. Text that did would be
  // found again on every pass.
  for (std::size_t at; (at = serving_checked_unit.find("_TV_P1")) != std::string::npos;)
    serving_checked_unit.replace(at, 6, "{{ jterm(p('unit')) }}");
  serving_checked_unit.replace(serving_checked_unit.find("_TV_STOP"), 8,
                               "{{ stop_text('" + std::string(kServingAddUnitStop) +
                                   "', identifier, local_features) }}");
  // Writes a CASE over the lower-cased unit that gives one result for a quarter and another for
  // the rest. It is used twice below, for the factor of the amount and for the unit's name, and
  // both uses must treat the same spellings as a quarter.
  const auto by_unit = [&](const char* quarter, const std::string& otherwise) {
    return "CASE " + serving_unit + " WHEN 'quarter' THEN " + quarter + " WHEN 'quarters' THEN " +
           quarter + " ELSE " + otherwise + " END";
  };
  // Three branches: a literal quarter, another literal unit, and a unit from a column. In the
  // last, 2 with 'quarter' becomes 2 * 3 and 'month', so '6 month', and 5 with 'day' becomes 5 * 1
  // and the checked unit, so '5 day'. The literal quarter writes the same product without a CASE.
  const std::string serving_template =
      "{% if gto(p('timestamp')).is_date() %}CAST({% endif %}{{ jterm(p('timestamp')) }} + "
      "{% if p('unit').is_literal() and p('unit').get_value() | lower in ['quarter', 'quarters'] "
      "%}CAST(CAST({{ jterm(p('value')) }} * 3 AS VARCHAR) || ' month' AS INTERVAL)"
      "{% elif p('unit').is_literal() %}CAST(CAST({{ jterm(p('value')) }} AS VARCHAR) || ' ' || "
      "CAST({{ jterm(p('unit')) }} AS VARCHAR) AS INTERVAL){% else %}CAST(CAST({{ "
      "jterm(p('value')) }} * " +
      by_unit("3", "1") + " AS VARCHAR) || ' ' || " + by_unit("'month'", serving_checked_unit) +
      " AS INTERVAL){% endif %}{% if gto(p('timestamp')).is_date() %} AS DATE){% endif %}";
  // The serving runtime's 5 writes of unit are the two CASE operands from by_unit and those inside
  // the checked unit. A change to either form changes this number. There is no generic SQL
  // template here, so a dialect has to be listed to have a text form.
  return FunctionConfig{
      .name = "DATE_ADD",
      .category = Cat::DATE_AND_TIME__DATE_TIMESTAMP_ARITHMETIC,
      .templates = {{LanguageEnum::TRINO, date_add_trino()},
                    {LanguageEnum::DUCKDB, interval_sum_template},
                    {LanguageEnum::BIGQUERY, date_add_bigquery()},
                    {LanguageEnum::DATAFUSION, serving_template}},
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
      .argument_writes = {{.param = "unit",
                           .times = 5,
                           .languages = {shared::LanguageEnum::DATAFUSION}},
                          {.param = "unit",
                           .times = _trino_run_time_unit_writes(),
                           .languages = {shared::LanguageEnum::TRINO}}},
  };
}

FunctionConfig date_subtract_function() {
  const std::vector<std::string> skip = {kDayIntervalSkip};
  // DuckDB's DATE_SUB takes unit, start, end, so timestamp2 comes first. Both ends are cast to
  // TIMESTAMP, which lets a DATE meet a TIMESTAMP: from 2024-03-15 10:00 to DATE '2024-06-01' are
  // 77 complete days, as the last one lacks ten hours. In the write counts for Trino, _TV_P2
  // belongs to timestamp1 and _TV_P1 to timestamp2, following the argument lists of the forms.
  return FunctionConfig{
      .name = "DATE_SUBTRACT",
      .category = Cat::DATE_AND_TIME__DATE_TIMESTAMP_ARITHMETIC,
      .templates = {{LanguageEnum::SQL,
                     "DATE_SUB({{ jterm(p('unit')) }}, CAST({{ jterm(p('timestamp2')) "
                     "}} AS TIMESTAMP), CAST({{ jterm(p('timestamp1')) }} AS TIMESTAMP))"},
                    {LanguageEnum::DUCKDB,
                     "DATE_SUB({% if p('unit').is_literal() %}{{ jterm(p('unit')) }}{% else %}" +
                         duckdb_known_unit_template("DATE_SUBTRACT", "{{ jterm(p('unit')) }}") +
                         "{% endif %}, CAST({{ jterm(p('timestamp2')) }} AS TIMESTAMP), CAST({{ "
                         "jterm(p('timestamp1')) }} AS TIMESTAMP))"},
                    {LanguageEnum::TRINO, date_subtract_trino()},
                    {LanguageEnum::BIGQUERY, date_subtract_bigquery()},
                    {LanguageEnum::DATAFUSION, date_subtract_datafusion()}},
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
      // The serving runtime's months and years read each end's calendar fields and compare the
      // two ends' days and times of day, each end a column of its own.
      .argument_writes = {{.param = "timestamp1",
                           .times = _serving_run_time_unit_writes(true),
                           .languages = {shared::LanguageEnum::DATAFUSION}},
                          {.param = "timestamp2",
                           .times = _serving_run_time_unit_writes(true),
                           .languages = {shared::LanguageEnum::DATAFUSION}},
                          // Trino's count by a unit the data gives, a branch by unit.
                          {.param = "timestamp1",
                           .times = _trino_run_time_elapsed_writes("_TV_P2"),
                           .languages = {shared::LanguageEnum::TRINO}},
                          {.param = "timestamp2",
                           .times = _trino_run_time_elapsed_writes("_TV_P1"),
                           .languages = {shared::LanguageEnum::TRINO}},
                          {.param = "unit",
                           .times = _trino_run_time_elapsed_writes("_TV_P3"),
                           .languages = {shared::LanguageEnum::TRINO}}},
  };
}

// --- DATE_DIFF ---------------------------------------------------------------------------------

namespace {

// The boundaries crossed, by a literal unit or by one the data gives.
// DATE_DIFF(unit, start, end) counts a week as seven whole days: a week's count is taken between
// the Mondays of both ends instead, which cutting each end to its unit gives. A unit from a column
// is bound once, as a lambda's parameter, and cut for every unit alike (which changes no other
// unit's count). `mapped_unit` opens the one-element array the lambda maps.
// A century or a millennium is counted with both ends read a year earlier, as DATE_PART numbers
// them.
std::string date_diff_by_boundaries(std::string_view mapped_unit,
                                    const std::string& run_time_unit = "{{ jterm(p('unit')) }}") {
  // The shift depends on the unit, so in the form for a unit from a column it is an expression
  // over the lambda's parameter. The marker is filled with _tv_u, the name the lambda declares at
  // the end of this function; the two must agree.
  std::string shift = duckdb_century_shift();
  shift.replace(shift.find("_TV_P1"), 6, "_tv_u");
  // Cuts both ends to the start of their unit before counting, with by added to each end first.
  // For weeks, Friday 2024-03-15 and Monday 2024-03-18 become the Mondays 2024-03-11 and
  // 2024-03-18, seven days apart, which counts 1 although just three days passed.
  const auto cut = [](const std::string& unit, const std::string& by) {
    return "DATE_DIFF(" + unit + ", DATE_TRUNC(" + unit + ", {{ jterm(p('timestamp2')) }}" + by +
           "), DATE_TRUNC(" + unit + ", {{ jterm(p('timestamp1')) }}" + by + "))";
  };
  // A literal unit gets one of three forms: week names are cut, century names are moved back a
  // year, and the rest count directly. With the move, 2000-12-31 and 2001-01-01 are read as
  // 1999-12-31 and 2000-01-01, so the boundary falls between 2000 and 2001. For a column the
  // lambda's one result is taken with [1], since lists count from 1. date_diff_duckdb cuts this
  // text at its last else, so the part after it must not contain another.
  return "{% if p('unit').is_literal() %}{% if p('unit').get_value() | lower in ['week', "
         "'weeks', 'w', 'weekofyear', 'yearweek'] %}" +
         cut("{{ jterm(p('unit')) }}", "") + "{% elif p('unit').get_value() | lower in [" +
         _quoted_unit_names(kDuckDbCenturyUnits) +
         "] %}DATE_DIFF({{ jterm(p('unit')) }}, {{ jterm(p('timestamp2')) }} - INTERVAL '1' YEAR, "
         "{{ jterm(p('timestamp1')) }} - INTERVAL '1' YEAR)"
         "{% else %}DATE_DIFF({{ jterm(p('unit')) }}, {{ jterm(p('timestamp2')) }}, {{ "
         "jterm(p('timestamp1')) }}){% endif %}{% else %}" +
         std::string(mapped_unit) + run_time_unit + "], _tv_u -> " + cut("_tv_u", " - " + shift) +
         ")[1]{% endif %}";
}

// DuckDB's: a unit from a column is read from it, checked where the count reads it.
std::string date_diff_duckdb() {
  // The unit's text is put in directly here, without the lambda of the shared form. That is why it
  // is repeated in the SQL and needs a count in argument_writes.
  const std::string unit = "{{ jterm(p('unit')) }}";
  std::string shift = duckdb_century_shift();
  shift.replace(shift.find("_TV_P1"), 6, unit);
  // The guard is a frame with three kinds of marker: the count to run, the stop, and the unit.
  // They are filled in that order.
  std::string form = duckdb_known_unit_guard("DATE_DIFF");
  // The number 8 is the length of _TV_BODY, as it is of _TV_STOP below. The body alone reads the
  // unit at least five times: three times by name and once in each shift. The guard's own reads
  // come on top of that.
  form.replace(form.find("_TV_BODY"), 8,
               "DATE_DIFF(" + unit + ", DATE_TRUNC(" + unit + ", {{ jterm(p('timestamp2')) }} - " +
                   shift + "), DATE_TRUNC(" + unit + ", {{ jterm(p('timestamp1')) }} - " + shift +
                   "))");
  form.replace(form.find("_TV_STOP"), 8, "{{ stop_text('', identifier, local_features) }}");
  // Runs last so that it also reaches a unit marker brought in by the body. It stops because the
  // unit's text has no marker in it.
  for (std::size_t at; (at = form.find("_TV_P1")) != std::string::npos;)
    form.replace(at, 6, unit);
  // Takes over the literal branches of the shared form and swaps what follows them. rfind finds
  // the else that separates a literal unit from one in a column, because the part after it has no
  // else of its own. The cut also drops the closing endif, which is added again.
  const std::string literal = date_diff_by_boundaries("list_transform([");
  return literal.substr(0, literal.rfind("{% else %}")) + "{% else %}" + form + "{% endif %}";
}

// Trino's date_diff counts the whole units elapsed, not the boundaries crossed: both ends are cut
// to the start of their unit first, for every unit, which leaves the boundaries between them as
// whole units. They are read as TIMESTAMPs, since Trino cuts a DATE to a day or longer only.
std::string date_diff_trino() {
  // Without the cut, 2024-01-01 23:00 to 2024-01-02 01:00 would be 0 days, as two hours are no
  // whole day. Cut to the day, the ends are two midnights 24 hours apart, and the count is 1.
  const auto cut = [](const std::string& unit) {
    return "DATE_DIFF(" + unit + ", DATE_TRUNC(" + unit + ", CAST({{ jterm(p('timestamp2')) }} " +
           "AS TIMESTAMP)), DATE_TRUNC(" + unit + ", CAST({{ jterm(p('timestamp1')) }} AS " +
           "TIMESTAMP)))";
  };
  // The same lambda serves both cases: a literal gives it Trino's name for the unit, and a column
  // gives it the mapping expression. It writes the unit three times, which is the factor 3 in the
  // record's count for Trino.
  return "{% if p('unit').is_literal() %}" + _trino_units_template(cut) + "{% else %}" +
         cut(trino_run_time_unit()) + "{% endif %}";
}

// The serving runtime's difference, as the builder writes it: days between the dates of both
// ends, months and years from the calendar fields of each end (its date_part of a span reads the
// span's own month part, 0 from January to March), any other unit from the span itself.
std::string date_diff_datafusion() {
  // Reads one calendar field of one end. The cast to TIMESTAMP lets a DATE and a TIMESTAMP take
  // the same path, and the BIGINT makes the subtraction a whole number.
  const auto field = [](const char* part, const char* end) {
    return std::string("CAST(EXTRACT(") + part + " FROM CAST({{ jterm(p('" + end +
           "')) }} AS TIMESTAMP)) AS BIGINT)";
  };
  // The difference has no parentheses of its own, so the month branch adds them before it
  // multiplies by 12.
  const auto fields = [&](const char* part) {
    return field(part, "timestamp1") + " - " + field(part, "timestamp2");
  };
  // Serves a literal unit that none of the branches below names, by reading the unit's part of the
  // span between the ends.
  const auto span = [](const std::string& unit) {
    return "CAST(DATE_PART(" + unit + ", CAST({{ jterm(p('timestamp1')) }} AS TIMESTAMP) - " +
           "CAST({{ jterm(p('timestamp2')) }} AS TIMESTAMP)) AS BIGINT)";
  };
  // Gives the test for one unit under its accepted spellings, in lower case. It calls get_value,
  // so each use below puts the test for a literal in front of it.
  const auto named = [](const char* unit) {
    return std::string("p('unit').get_value() | lower in [") + _trino_unit_names(unit) + "]";
  };
  // These branches all begin with elif and are inserted after the year branch, inside the chain
  // the return statement opens. The flag false asks for boundaries crossed, not units elapsed.
  std::string clock;
  for (const char* unit :
       {"week", "hour", "minute", "second", "millisecond", "microsecond", "quarter"})
    clock += "{% elif p('unit').is_literal() and " + named(unit) + " %}" +
             _placeholder_template(_serving_clock_form(unit, false), {"timestamp2", "timestamp1"});
  // Days drop the time of day first: from 2024-03-15 10:00 to 2024-06-01 gives 78, where the
  // elapsed count is 77. Months combine two fields: from November 2024 to January 2025 is (1 * 12)
  // + (1 - 11) = 2. Years are the plain difference of the year fields. A unit from a column is
  // caught before the else, which is left for other literals.
  return "{% if p('unit').is_literal() and " + named("day") +
         " %}CAST(DATE_PART('day', CAST(CAST({{ jterm(p('timestamp1')) }} AS DATE) AS TIMESTAMP) "
         "- CAST(CAST({{ jterm(p('timestamp2')) }} AS DATE) AS TIMESTAMP)) AS BIGINT)"
         "{% elif p('unit').is_literal() and " +
         named("month") + " %}((" + fields("YEAR") + ") * 12) + (" + fields("MONTH") +
         "){% elif p('unit').is_literal() and " + named("year") + " %}" + fields("YEAR") + clock +
         "{% elif not p('unit').is_literal() %}" +
         _placeholder_template(_serving_run_time_unit_form(false),
                               {"timestamp2", "timestamp1", "unit"}) +
         "{% else %}" + span("{{ jterm(p('unit')) }}") + "{% endif %}";
}

std::string date_diff_bigquery() {
  // Both ends are bound once, as in DATE_SUBTRACT, and the two functions differ in the forms they
  // pass. _tv_d1 is the end subtracted from.
  return _bigquery_units_template(
      "DATE-DIFF-NOT-SUPPORTED-DIALECT", kBigQueryDateDiffRefusal,
      {{"_tv_d1", "{{ jterm(p('timestamp1')) }}"}, {"_tv_d2", "{{ jterm(p('timestamp2')) }}"}},
      "{{ jterm(p('unit')) }}", _bigquery_diff_forms());
}

} // namespace

FunctionConfig date_diff_function() {
  // The generic and DuckDB forms have the same literal branches, since date_diff_duckdb takes them
  // from the shared function, so a change to those reaches both. The signatures and parameters are
  // those of DATE_SUBTRACT, and the examples show where the two differ: 2024-01-31 to 2024-02-01
  // is 1 month here and 0 there.
  return FunctionConfig{
      .name = "DATE_DIFF",
      .category = Cat::DATE_AND_TIME__DATE_TIMESTAMP_ARITHMETIC,
      .templates = {{LanguageEnum::SQL, date_diff_by_boundaries("list_transform([")},
                    {LanguageEnum::DUCKDB, date_diff_duckdb()},
                    {LanguageEnum::TRINO, date_diff_trino()},
                    {LanguageEnum::BIGQUERY, date_diff_bigquery()},
                    {LanguageEnum::DATAFUSION, date_diff_datafusion()}},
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
      // The serving runtime's count by a unit the data gives writes each end once for each unit.
      // DuckDB's check and count of a unit from a column read it eight times.
      .argument_writes =
          {{.param = "unit", .times = 8, .languages = {shared::LanguageEnum::DUCKDB}},
           {.param = "timestamp1", .times = 2, .languages = {shared::LanguageEnum::TRINO}},
           {.param = "timestamp2", .times = 2, .languages = {shared::LanguageEnum::TRINO}},
           // Trino's count by a unit the data gives cuts both ends to it and counts in it.
           {.param = "unit",
            .times = 3 * _trino_run_time_unit_writes(),
            .languages = {shared::LanguageEnum::TRINO}},
           {.param = "timestamp1",
            .times = _serving_run_time_unit_writes(false),
            .languages = {shared::LanguageEnum::DATAFUSION}},
           {.param = "timestamp2",
            .times = _serving_run_time_unit_writes(false),
            .languages = {shared::LanguageEnum::DATAFUSION}}},
  };
}

// --- DATE_FORMAT, DATE_PARSE, DATE_PART -------------------------------------------------------

namespace {

// Given as skipif on the whole record by DATE_FORMAT and DATE_PARSE, not on single examples as
// DATE_SUBTRACT does.
const char* const kTrinoCampaignSkip =
    "exclude-sqlg-incompatibility-trino: Trino SQLG campaign incompatibility";

dm::FunctionDocPtr one_signature_doc(std::string description, std::int64_t order,
                                     std::vector<DocParam> params, DocReturn returns,
                                     std::string notes) {
  // For functions whose documentation needs one parameter list, even when they have several type
  // signatures: DATE_PART takes three types but documents one. The arguments are passed by value
  // and moved into the record, so a caller can hand over temporaries without a copy.
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = order,
      .signatures = {DocSignature{.parameters = std::move(params),
                                  .return_type = std::move(returns)}},
      .notes = std::move(notes),
  });
}

} // namespace

namespace {

// The templates' readings of a literal format, the builders': globals of the templates, installed
// once by the definitions that name them.
void install_format_readings() {
  // DATE_FORMAT and DATE_PARSE both call this, and either may be built first. The flag lets the
  // first call install the globals; a call from another thread at the same moment waits until they
  // are in place. If the installation throws, the flag stays unset and the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    // The globals go into the one shared template environment, so their names must not clash with
    // other globals there. A template that uses one can be rendered only after this has run.
    shared::jinja_env().set_global(
        "bigquery_time_format",
        value::Value::function("bigquery_time_format", [](const value::CallArgs& a) {
          // Checked by hand because the template engine passes whatever the template wrote. A
          // wrong number of arguments or a format that is not text stops the rendering with a type
          // error instead of reaching the converter.
          if (a.args.empty() || a.args.size() > 2 || !a.args[0].is_str())
            throw value::TypeError("bigquery_time_format() takes a text and a flag");
          // The flag may be left out and then means formatting. DATE_PARSE passes true, since a
          // directive may need another spelling when text is read than when it is written.
          const bool parsing = a.args.size() > 1 ? a.args[1].truthy() : false;
          // The templates pass the format as rendered SQL, quotes included, and put the result
          // straight into the statement. The converter therefore has to return a quoted SQL text
          // as well.
          return value::Value(_strftime_format_to_bigquery_format(a.args[0].as_str(), parsing));
        }));
    // The conversion matters even where both sides know a directive: strftime's %M is the minute,
    // which Trino writes %i. An unconverted '%H:%M' would print the month's name after the hour.
    shared::jinja_env().set_global(
        "trino_date_format",
        value::Value::function("trino_date_format", [](const value::CallArgs& a) {
          if (a.args.empty() || a.args.size() > 2 || !a.args[0].is_str())
            throw value::TypeError("trino_date_format() takes a text and a flag");
          const bool parsing = a.args.size() > 1 ? a.args[1].truthy() : false;
          return value::Value(_strftime_format_to_trino_date_format(a.args[0].as_str(), parsing));
        }));
    // Used for the serving runtime's to_char when formatting and for its to_timestamp when
    // parsing, with the flag telling which of the two is meant.
    shared::jinja_env().set_global(
        "serving_date_format",
        value::Value::function("serving_date_format", [](const value::CallArgs& a) {
          if (a.args.empty() || a.args.size() > 2 || !a.args[0].is_str())
            throw value::TypeError("serving_date_format() takes a text and a flag");
          const bool parsing = a.args.size() > 1 ? a.args[1].truthy() : false;
          return value::Value(_strftime_format_to_serving_format(a.args[0].as_str(), parsing));
        }));
    // Used by DATE_PARSE on DuckDB, where a format that reads a zone gives an instant, not a plain
    // timestamp, and needs a further step to become one.
    shared::jinja_env().set_global(
        "strftime_reads_zone",
        value::Value::function("strftime_reads_zone", [](const value::CallArgs& a) {
          if (a.args.size() != 1 || !a.args[0].is_str())
            throw value::TypeError("strftime_reads_zone() takes one text");
          return value::Value(_strftime_format_reads_zone(a.args[0].as_str()));
        }));
    // Used by DATE_PARSE on BigQuery to find formats that leave the year open, for which the
    // template supplies one.
    shared::jinja_env().set_global(
        "strftime_reads_year",
        value::Value::function("strftime_reads_year", [](const value::CallArgs& a) {
          if (a.args.size() != 1 || !a.args[0].is_str())
            throw value::TypeError("strftime_reads_year() takes one text");
          return value::Value(_strftime_format_reads_year(a.args[0].as_str()));
        }));
  });
}

} // namespace

FunctionConfig date_format_function() {
  // Has to run before one of the templates below is rendered, since they call the converters by
  // name.
  install_format_readings();
  const char* const iso = "FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45')";
  // Puts a format into a call on the fixed timestamp above, so the examples differ in the format
  // alone: "%H:%M:%S" gives the time 10:30:45. The format goes between single quotes and must not
  // contain one.
  auto on_iso = [&](const char* format) {
    return std::string("DATE_FORMAT(") + iso + ", '" + format + "')";
  };
  // DuckDB gets the format unchanged, as the catalogue's directives are those of its strftime. The
  // other dialects convert a literal while the request compiles. For Trino and the serving runtime
  // the literal must also be a text, so a literal NULL is written as it is and does not reach the
  // converter.
  return FunctionConfig{
      .name = "DATE_FORMAT",
      .category = Cat::DATE_AND_TIME__TRUNCATION_AND_FORMATTING,
      .templates = {{LanguageEnum::DUCKDB,
                     "strftime({{ jterm(p('timestamp')) }}, {{ jterm(p('format')) }})"},
                    // A written format's directives become Trino's (%M is its month name).
                    {LanguageEnum::TRINO,
                     "DATE_FORMAT(CAST({{ jterm(p('timestamp')) }} AS TIMESTAMP), {% if "
                     "p('format').is_literal() and p('format').get_value() is string %}{{ "
                     "trino_date_format(jterm(p('format'))) }}{% else %}{{ jterm(p('format')) "
                     "}}{% endif %})"},
                    // A date formats as its midnight, so that the clock's fields read 00.
                    {LanguageEnum::BIGQUERY,
                     "FORMAT_TIMESTAMP({% if p('format').is_literal() %}{{ "
                     "bigquery_time_format(jterm(p('format'))) }}{% else %}{{ jterm(p('format')) "
                     "}}{% endif %}, CAST({{ jterm(p('timestamp')) }} AS TIMESTAMP), 'UTC')"},
                    {LanguageEnum::DATAFUSION,
                     "to_char({{ jterm(p('timestamp')) }}, {% if p('format').is_literal() and "
                     "p('format').get_value() is string %}{{ "
                     "serving_date_format(jterm(p('format'))) }}{% else %}{{ jterm(p('format')) "
                     "}}{% endif %})"}},
      .positions = std::vector<std::string>{"timestamp", "format"},
      .eval_strategy = full(2),
      // Every engine's format is the catalogue's, converted when the request compiles.
      .eval_strategy_overrides =
          {{LanguageEnum::DUCKDB, {{"format", EvalStrategyEnum::COMPILE_TIME}}},
           {LanguageEnum::TRINO, {{"format", EvalStrategyEnum::COMPILE_TIME}}},
           {LanguageEnum::BIGQUERY, {{"format", EvalStrategyEnum::COMPILE_TIME}}},
           {LanguageEnum::DATAFUSION, {{"format", EvalStrategyEnum::COMPILE_TIME}}}},
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures =
          sigs({{DT::DATE, DT::VARCHAR, DT::VARCHAR}, {DT::TIMESTAMP, DT::VARCHAR, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_date_format", _sqlg_date_format),
      .aliases = std::vector<std::string>{"STRFTIME"},
      .doc = one_signature_doc(
          "Returns a string from the given date or timestamp and format.", 505,
          {DocParam("timestamp", "DATE | TIMESTAMP", "The DATE or TIMESTAMP to format"),
           DocParam("format", "VARCHAR", "The format string (e.g., '%Y-%m-%d')")},
          DocReturn("VARCHAR", "A formatted string representation of the date or timestamp"),
          "- Formats date or timestamp according to the specified format string\n"
          "- Placeholders are interpreted by the execution target (often strftime-like, e.g. "
          "`%Y`, `%m`)\n"
          "- Useful for custom date/time string representations\n"
          "- Token spelling can differ between targets \u2014 consult the backend's formatting "
          "reference for edge cases\n"
          "- Common patterns: '%Y-%m-%d' for date, '%H:%M:%S' for time (note: time components "
          "are zero for DATE inputs)"),
      .examples =
          Examples()
              .label("Date inputs")
              .ex("DATE_FORMAT(DATE '2024-03-15', '%Y-%m-%d')", "'2024-03-15'", "2024-03-15",
                  DT::VARCHAR, "Format a date as ISO string")
              .ex("DATE_FORMAT(DATE '2024-03-15', '%Y/%m/%d')", "'2024/03/15'", "2024/03/15",
                  DT::VARCHAR, "Custom separator")
              .label("Timestamp inputs \u2014 common patterns")
              .ex(on_iso("%Y-%m-%d"), "'2024-03-15'", "2024-03-15", DT::VARCHAR, "Date-only slice")
              .ex(on_iso("%H:%M:%S"), "'10:30:45'", "10:30:45", DT::VARCHAR, "Time-only slice")
              .ex(on_iso("%Y-%m-%d %H:%M:%S"), "'2024-03-15 10:30:45'", "2024-03-15 10:30:45",
                  DT::VARCHAR, "Combined date and time in one string")
              .label("Edge cases")
              .ex(on_iso("%Y-W%V"), "'2024-W11'", "2024-W11", DT::VARCHAR,
                  "ISO week-style token (`%V`); week boundaries depend on the execution target")
              .done(),
      .skipif = {kTrinoCampaignSkip},
  };
}

FunctionConfig date_parse_function() {
  // Called here as well as in DATE_FORMAT, so that this record does not depend on the other being
  // built first. A repeated call does nothing.
  install_format_readings();
  // On DuckDB, '2024-03-15 10:00+02' read with a zone directive becomes 08:00, the instant's time
  // in UTC. On BigQuery, the format '%d/%m' with the text '15/03' is extended on both sides, to
  // '%Y %d/%m' and '1900 15/03'. The two prefixes must keep the same shape, space included, or the
  // text no longer matches. Both rewrites look at the format's directives and so need a literal
  // format, which the COMPILE_TIME overrides below ask for.
  return FunctionConfig{
      .name = "DATE_PARSE",
      .category = Cat::DATE_AND_TIME__PARSING_AND_CONSTRUCTION,
      // A text the format does not match is NULL; on DuckDB a zone read makes the instant's time
      // in UTC, a TIMESTAMP as declared.
      .templates =
          {{LanguageEnum::DUCKDB,
            "{% if p('format').is_literal() and strftime_reads_zone(jterm(p('format'))) "
            "%}timezone('UTC', TRY_STRPTIME({{ jterm(p('string')) }}, {{ "
            "jterm(p('format')) }})){% else %}TRY_STRPTIME({{ jterm(p('string')) }}, {{ "
            "jterm(p('format')) }}){% endif %}"},
           // A written format's directives become Trino's; a text the format does
           // not match is NULL (Trino's DATE_PARSE stops the query).
           {LanguageEnum::TRINO,
            "TRY(DATE_PARSE({{ jterm(p('string')) }}, {% if p('format').is_literal() and "
            "p('format').get_value() is string %}{{ trino_date_format(jterm(p('format')), "
            "true) }}{% else %}{{ jterm(p('format')) }}{% endif %}))"},
           {LanguageEnum::DATAFUSION,
            "to_timestamp({{ jterm(p('string')) }}, {% if p('format').is_literal() and "
            "p('format').get_value() is string %}{{ serving_date_format(jterm(p('format')), "
            "true) }}{% else %}{{ jterm(p('format')) }}{% endif %})"},
           {LanguageEnum::BIGQUERY,
            // A text without a year is of the year 1900, as on DuckDB (BigQuery: 1970).
            "{% if p('format').is_literal() and not "
            "strftime_reads_year(jterm(p('format'))) %}SAFE.PARSE_TIMESTAMP(CONCAT('%Y ', "
            "{{ bigquery_time_format(jterm(p('format')), true) }}), CONCAT('1900 ', {{ "
            "jterm(p('string')) }})){% else %}SAFE.PARSE_TIMESTAMP({% if "
            "p('format').is_literal() %}{{ bigquery_time_format(jterm(p('format')), true) "
            "}}{% else %}{{ jterm(p('format')) }}{% endif %}, {{ jterm(p('string')) }})"
            "{% endif %}"}},
      .positions = std::vector<std::string>{"string", "format"},
      .eval_strategy = full(2),
      .eval_strategy_overrides =
          {{LanguageEnum::DUCKDB, {{"format", EvalStrategyEnum::COMPILE_TIME}}},
           {LanguageEnum::TRINO, {{"format", EvalStrategyEnum::COMPILE_TIME}}},
           {LanguageEnum::BIGQUERY, {{"format", EvalStrategyEnum::COMPILE_TIME}}},
           {LanguageEnum::DATAFUSION, {{"format", EvalStrategyEnum::COMPILE_TIME}}}},
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::VARCHAR, DT::TIMESTAMP}}),
      .sqlglot_builder = builder("_sqlg_date_parse", _sqlg_date_parse),
      .doc =
          one_signature_doc("Returns a timestamp from the given string and format.", 600,
                            {DocParam("string", "VARCHAR", "The date/time string to parse"),
                             DocParam("format", "VARCHAR",
                                      "The format string matching the input (e.g., '%Y-%m-%d')")},
                            DocReturn("TIMESTAMP", "A TIMESTAMP value parsed from the string"),
                            "- Parses date/time string according to the specified format\n"
                            "- Format uses strftime-style placeholders matching the input\n"
                            "- Returns NULL if the string doesn't match the format\n"
                            "- Inverse of DATE_FORMAT\n"
                            "- Useful for parsing custom date formats from external sources"),
      .examples = Examples()
                      .ex("DATE_PARSE('2024-03-15', '%Y-%m-%d')", "TIMESTAMP '2024-03-15 00:00:00'",
                          "2024-03-15T00:00:00", DT::TIMESTAMP, "Parse date string")
                      .ex("DATE_PARSE('15/03/2024 10:30', '%d/%m/%Y %H:%M')",
                          "TIMESTAMP '2024-03-15 10:30:00'", "2024-03-15T10:30:00", DT::TIMESTAMP,
                          "Parse custom format")
                      .done(),
      .skipif = {kTrinoCampaignSkip},
  };
}

namespace {

std::string date_part_bigquery() {
  // The value is bound once as _tv_pt, and the forms for the parts read it under that name.
  const BigQueryColumns columns = {{"_tv_pt", "{{ jterm(p('timestamp')) }}"}};
  // The variants differ by whether the value is an INTERVAL. A DATE and a TIMESTAMP share one set
  // of forms, unlike in DATE_TRUNC and DATE_ADD, where a DATE has its own.
  auto of_type = [&](bool is_interval) {
    return _bigquery_units_template("DATE-PART-NOT-SUPPORTED-DIALECT", kBigQueryDatePartRefusal,
                                    columns, "{{ jterm(p('unit')) }}",
                                    _bigquery_part_forms(is_interval));
  };
  // The test is made when the request compiles, so the SQL holds one of the two sets of forms.
  return "{% if gto(p('timestamp')).is_interval() %}" + of_type(true) + "{% else %}" +
         of_type(false) + "{% endif %}";
}

// Trino's field of the part (a part without one is refused when the request compiles).
std::string date_part_trino() {
  // tu is the unit as rendered SQL in lower case, so it still has its quotes: the unit 'DOW' is
  // held as 'dow' with a quote on either side. The EXTRACT opened here is closed in the return
  // statement, after the field's name has been chosen.
  std::string out = "{% set tu = jterm(p('unit')) | lower %}EXTRACT(";
  // Begins as if and turns to elif after the first entry. The table must not be empty, or the else
  // after the loop would have no if to belong to.
  const char* opening = "{% if ";
  for (const auto& [name, field] : kTrinoExtractFields) {
    // The comparison includes the single quotes, to match how tu is rendered. What follows the
    // test is the field's name as a bare word, as EXTRACT takes no quoted text.
    out += opening + std::string("tu == \"'") + std::string(name) + "'\" %}" + std::string(field);
    opening = "{% elif ";
  }
  // A unit outside the table becomes a bare keyword: 'year' loses its quotes and gives EXTRACT(...
  // FROM value) with that keyword. sql_keyword receives the text because it enters the SQL
  // unquoted. This works on a literal only, and the record sets unit to COMPILE_TIME for Trino.
  return out + "{% else %}{{ sql_keyword(jterm(p('unit')) | trim(\"'\")) }}{% endif %} FROM {{ "
               "jterm(p('timestamp')) }})";
}

std::string date_part_duckdb() {
  // Renames units inside the SQL, when the query runs, so it also serves names that come from a
  // column. The weekday names become isodow first and the week-year names isoyear after that. A
  // name that neither pattern matches passes through unchanged.
  const auto read = [](const std::string& unit) {
    return "regexp_replace(regexp_replace(" + unit + ", '" + kDuckDbWeekdayNames +
           "', 'isodow'), '" + kDuckDbWeekYearNames + "', 'isoyear')";
  };
  // A unit the data gives is checked as a part of the value's type.
  const auto known = [&](const char* type) {
    // The check goes inside the renaming: the name the data gives is tested as it was written, and
    // then translated. The type matters because an INTERVAL does not have the same parts as a DATE
    // or a TIMESTAMP.
    return "date_part(" +
           read(duckdb_known_unit_template("DATE_PART", "{{ jterm(p('unit')) }}",
                                           dm::scalar_type(type))) +
           ", {{ jterm(p('timestamp')) }})";
  };
  // The common literal names are resolved while the request compiles, so their SQL has no regular
  // expression. Another literal still goes through the renaming, and a unit from a column is also
  // checked, in a branch for the value's type. Sunday 2024-03-17 by 'dow' gives 7, where DuckDB's
  // own dow would give 0.
  return std::string("{% set du = jterm(p('unit')) | lower %}"
                     "{% if du in [\"'dow'\", \"'dayofweek'\", \"'weekday'\"] %}"
                     "date_part('isodow', {{ jterm(p('timestamp')) }})"
                     "{% elif du == \"'yow'\" %}date_part('isoyear', {{ jterm(p('timestamp')) }})"
                     "{% elif p('unit').is_literal() %}date_part(") +
         read("{{ jterm(p('unit')) }}") +
         ", {{ jterm(p('timestamp')) }}){% elif gto(p('timestamp')).is_interval() %}" +
         known("INTERVAL") + "{% elif gto(p('timestamp')).is_timestamp() %}" + known("TIMESTAMP") +
         "{% else %}" + known("DATE") + "{% endif %}";
}

} // namespace

FunctionConfig date_part_function() {
  // Builds the examples on one fixed timestamp and through the alias EXTRACT_FROM_DATE, so they
  // exercise the alias too.
  auto extract = [](const char* unit) {
    return std::string("EXTRACT_FROM_DATE(FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45'), '") +
           unit + "')";
  };
  // The serving runtime's day of week is turned to Monday = 1 by (dow + 6) % 7 + 1: Sunday 0 gives
  // 6 + 1 = 7, Monday 1 gives 0 + 1 = 1, and Saturday 6 gives 5 + 1 = 6. Its isodow needs just 1
  // added. The generic form trims the quotes off the unit, because EXTRACT takes a keyword. DuckDB
  // and BigQuery have no override for unit, as their forms also read it from a column.
  return FunctionConfig{
      .name = "DATE_PART",
      .category = Cat::DATE_AND_TIME__EXTRACTION,
      .templates =
          {{LanguageEnum::SQL, "EXTRACT({{ sql_keyword(jterm(p('unit')) | trim(\"'\")) }} FROM {{ "
                               "jterm(p('timestamp')) }})"},
           // The unit stays a quoted value on DuckDB, whether a literal or a column gives it.
           // DuckDB's 'dow' counts from Sunday = 0; the day of week is 'isodow' (Monday = 1),
           // and the year of the ISO week 'isoyear'.
           {LanguageEnum::DUCKDB, date_part_duckdb()},
           {LanguageEnum::BIGQUERY, date_part_bigquery()},
           {LanguageEnum::TRINO, date_part_trino()},
           // DataFusion's 'dow' counts from Sunday = 0: Sunday moves to 7. Its 'isodow' counts
           // from Monday = 0. It reads no 'quarters'.
           {LanguageEnum::DATAFUSION,
            "{% if (jterm(p('unit')) | lower) == \"'dow'\" %}((date_part('dow', {{ "
            "jterm(p('timestamp')) }}) + 6) % 7 + 1){% elif (jterm(p('unit')) | lower) == "
            "\"'isodow'\" %}(date_part({{ jterm(p('unit')) }}, {{ jterm(p('timestamp')) }}) + 1)"
            "{% elif (jterm(p('unit')) | lower) == \"'quarters'\" %}date_part('quarter', {{ "
            "jterm(p('timestamp')) }}){% else %}date_part({{ jterm(p('unit')) }}, {{ "
            "jterm(p('timestamp')) }}){% endif %}"}},
      .positions = std::vector<std::string>{"timestamp", "unit"},
      .eval_strategy = full(2),
      .eval_strategy_overrides = {{LanguageEnum::DATAFUSION,
                                   {{"unit", EvalStrategyEnum::COMPILE_TIME}}},
                                  {LanguageEnum::TRINO,
                                   {{"unit", EvalStrategyEnum::COMPILE_TIME}}}},
      .signatures = sigs({{DT::DATE, DT::VARCHAR, DT::BIGINT},
                          {DT::TIMESTAMP, DT::VARCHAR, DT::BIGINT},
                          {DT::INTERVAL, DT::VARCHAR, DT::BIGINT}}),
      .sqlglot_builder = builder("_sqlg_date_part", _sqlg_date_part),
      .formatting_function = format::format_extract_from_date(),
      .has_operator_form = true,
      .aliases = std::vector<std::string>{"EXTRACT_FROM_DATE"},
      .doc = one_signature_doc(
          "Returns the part of the given timestamp in the given unit.", 400,
          {DocParam("timestamp", "DATE", "A DATE, TIMESTAMP, or INTERVAL value"),
           DocParam("unit", "VARCHAR", "The time unit to extract (e.g., 'year', 'month', 'day')")},
          DocReturn("BIGINT", "The extracted component as BIGINT"),
          "- Extracts a specific component from a date/time value\n"
          "- Common units: 'year', 'month', 'day', 'hour', 'minute', 'second'\n"
          "- Also supports: 'dow' (day of week), 'doy' (day of year), 'week'\n"
          "- Works with DATE, TIMESTAMP, and INTERVAL types\n"
          "- Day of week: 1 = Monday, 7 = Sunday\n"
          "- Useful for grouping by time components or filtering by date parts"),
      .examples = Examples()
                      .ex(extract("year"), "2024", "2024", DT::BIGINT, "Extract year component")
                      .ex(extract("month"), "3", "3", DT::BIGINT, "Extract month component")
                      .ex(extract("day"), "15", "15", DT::BIGINT, "Extract day component")
                      .ex(extract("hour"), "10", "10", DT::BIGINT, "Extract hour component")
                      .done(),
  };
}

} // namespace dateandtime

// Exposes the records as one table of names and factories. No record is built until its factory is
// called, which is also when the format globals are installed.
const functions::CatalogueModule& dateandtime_module() {
  using namespace dateandtime;
  using functions::function_entry;
  // An entry holds the catalogue name, the factory and the factory's own name as text. The first
  // must equal the .name in the record, and the last has to be changed along with the C++ function
  // when that is renamed. Aliases such as NOW or STRFTIME get no line here: they belong to the
  // record of their function.
  static constexpr functions::CatalogueEntry entries[] = {
      function_entry("CURRENT_TIMESTAMP", current_timestamp_function, "current_timestamp_function"),
      function_entry("FROM_ISO8601_TIMESTAMP", from_iso8601_timestamp_function,
                     "from_iso8601_timestamp_function"),
      function_entry("TO_ISO8601", to_iso8601_function, "to_iso8601_function"),
      function_entry("FROM_UNIXTIME", from_unixtime_function, "from_unixtime_function"),
      function_entry("UTC_TO_LOCAL", utc_to_local_function, "utc_to_local_function"),
      function_entry("LOCAL_TO_UTC", local_to_utc_function, "local_to_utc_function"),
      function_entry("TO_UNIXTIME", to_unixtime_function, "to_unixtime_function"),
      function_entry("INTERVAL_TO_MS", interval_to_ms_function, "interval_to_ms_function"),
      function_entry("DATE_TRUNC", date_trunc_function, "date_trunc_function"),
      function_entry("LAST_DAY_OF", last_day_of_function, "last_day_of_function"),
      function_entry("FIRST_DAY_OF", first_day_of_function, "first_day_of_function"),
      function_entry("DAYS_IN", days_in_function, "days_in_function"),
      function_entry("DATE_SEQUENCE", date_sequence_function, "date_sequence_function"),
      function_entry("DATE_ADD", date_add_function, "date_add_function"),
      function_entry("DATE_SUBTRACT", date_subtract_function, "date_subtract_function"),
      function_entry("DATE_DIFF", date_diff_function, "date_diff_function"),
      function_entry("FROM_ISO8601_INTERVAL", from_iso8601_interval_function,
                     "from_iso8601_interval_function"),
      function_entry("INTERVAL_PARSE", interval_parse_function, "interval_parse_function"),
      function_entry("DATE_FORMAT", date_format_function, "date_format_function"),
      function_entry("DATE_PARSE", date_parse_function, "date_parse_function"),
      function_entry("DATE_PART", date_part_function, "date_part_function"),
  };
  // Static like the entries it refers to, so callers may keep the returned reference for as long
  // as the program runs.
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.sql.dateandtime", entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
