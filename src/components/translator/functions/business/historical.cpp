#include "components/translator/functions/business/historical.h"

#include <string>
#include <vector>

#include "components/translator/functions/business/activity.h"
#include "components/translator/functions/business/business_detail.h"
#include "components/translator/functions/business/business_sqlg.h"
#include "components/translator/sqlg/expr.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"

#include <mutex>

namespace tarnvale::translator::functions::business {

namespace historical {

namespace dm = tarnvale::datamodel;
using detail::lines;
using detail::null_out;
using detail::out;
using dm::DocGenericType;
using dm::DocGenericTypeFamily;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionConfig;
using dm::FunctionDoc;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using value::Value;
using DT = shared::DataTypeEnum;

namespace {

DocGenericType record_type(const char* description) {
  DocGenericType generic;
  generic.name = "T";
  generic.family = DocGenericTypeFamily::CUSTOM;
  generic.description = description;
  return generic;
}

// The generic template maps the records with the dialect's own transform; a dialect that has
// none is refused while rendering, never left in the SQL as text.
void install_historical_template_globals() {
  static std::once_flag once;
  std::call_once(once, [] {
    shared::jinja_env().set_global(
        "accumulation_at_time_unsupported",
        Value::function("accumulation_at_time_unsupported", [](const value::CallArgs& a) -> Value {
          const std::string language =
              a.args.empty()
                  ? std::string("?")
                  : std::string(shared::member_name(shared::from_dynamic<LanguageEnum>(a.args[0])));
          throw shared::UserException("ACCUMULATION-AT-TIME-NOT-SUPPORTED-DIALECT",
                                      "ACCUMULATION_AT_TIME() is not available for SQL dialect " +
                                          language + ".");
        }));
  });
}

// The feature's type in a template's CAST: a field the query left untyped (a bare NULL) is
// BIGINT, as the row constructor writes it, since no dialect can name an unknown type.
std::string untyped_as_bigint(const char* language) {
  return std::string("{% if gto(identifier).has_unspecified() %}{{ "
                     "gto(identifier).with_unspecified_as_bigint().serialize('") +
         language + "') }}{% else %}{{ gt(identifier) }}{% endif %}";
}

} // namespace

FunctionConfig scd_at_time_function() {
  // Its BigQuery template refuses through the activity functions' refusal.
  activity::install_activity_template_globals();
  // Of the states in force, the newest, the first in array order among states of one time; none
  // in force gives NULL. The fields are read by name, so a state keeps all its fields wherever
  // its time stands, and no table alias is introduced that a bound column could be read as.
  // Trino's subscript stops the query on an empty array, where ELEMENT_AT answers NULL.
  const std::string trino = lines({
      "CAST(transform(ARRAY[filter({{ jterm(p('scd')) }}, _tv_lp_scd -> "
      "{{ jterm(p('point_in_time')) }} >= _tv_lp_scd.time_update)], _tv_lp_f -> "
      "element_at(filter(_tv_lp_f, _tv_lp_scd -> "
      "_tv_lp_scd.time_update = array_max(transform(_tv_lp_f, _tv_lp_s -> "
      "_tv_lp_s.time_update))), 1))[1] AS " +
          untyped_as_bigint("TRINO") + ")",
  });
  const std::string duckdb = lines({
      "CAST(list_transform([list_filter({{ jterm(p('scd')) }}, _tv_lp_scd -> "
      "{{ jterm(p('point_in_time')) }} >= _tv_lp_scd.time_update)], _tv_lp_f -> "
      "(list_filter(_tv_lp_f, _tv_lp_scd -> "
      "_tv_lp_scd.time_update = list_max(list_transform(_tv_lp_f, _tv_lp_s -> "
      "_tv_lp_s.time_update))))[1])[1] AS " +
          untyped_as_bigint("DUCKDB") + ")",
  });
  return FunctionConfig{
      .name = "SCD_AT_TIME",
      .category = FunctionCategoryEnum::BUSINESS__TIME_TRAVEL,
      // BigQuery has no form of the choice, as the syntax tree refuses it.
      .templates = {{LanguageEnum::TRINO, trino},
                    {LanguageEnum::DUCKDB, duckdb},
                    {LanguageEnum::BIGQUERY,
                     "{{ activity_unsupported('SCD_AT_TIME', language) }}"}},
      .positions = std::vector<std::string>{"scd", "point_in_time"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL,
                                                     EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_scd_at_time", _sqlg_scd_at_time),
      .denylist = detail::denied(LanguageEnum::DATAFUSION),
      .doc = FunctionDoc::create({
          .description = "Returns the state of an SCD (slowly changing dimension) value at the "
                         "given point in time.",
          .display_order = 100,
          .signatures = {DocSignature{
              .parameters = {DocParam("scd", "ARRAY<T>", "Array of state records"),
                             DocParam("point_in_time", "TIMESTAMP", "Point in time")},
              .return_type = DocReturn("T", "State record value at point in time"),
              .generics_types = {record_type("State record: ROW<time_update: TIMESTAMP, ...>")}}},
          .notes = "- SCD (Slowly Changing Dimension) tracks values that change over time\n"
                   "- Each record has a time_update timestamp and a value\n"
                   "- Returns the most recent value where time_update <= point_in_time\n"
                   "- If no records exist before point_in_time, returns NULL\n"
                   "- Useful for historical analysis and time travel queries\n"
                   "- Commonly used for tracking customer attributes, prices, or configurations "
                   "over time",
      }),
      .examples = Value::list(
          {dm::example("SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01 00:00:00' AS time_update, 'A' "
                       "AS value), ROW(TIMESTAMP '2022-06-01 00:00:00' AS time_update, 'B' AS "
                       "value)], TIMESTAMP '2022-03-01 00:00:00')[value]",
                       "'A'", out("A", DT::VARCHAR),
                       "Value at a timestamp between two SCD updates"),
           dm::example("SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01' AS time_update, 'A' AS "
                       "value)], TIMESTAMP '2021-01-01')[value]",
                       "NULL::VARCHAR", null_out(DT::VARCHAR),
                       "NULL when the point in time is before the first history row")}),
  };
}

FunctionConfig accumulation_at_time_function() {
  install_historical_template_globals();
  // The record's fields are written as quoted identifiers of the dialect: a field name comes from
  // the query, so it never reaches the SQL as raw text. A record without a time_delete exists at
  // every point from its creation on, however far in the future. A history field takes the value of
  // its newest state in force, the first in array order among states of one time, of any date, its
  // time and value read by name wherever they stand in the state.
  const std::string generic = lines({
      "CAST({% if language == LanguageEnum.DUCKDB %}LIST_TRANSFORM{% elif language == "
      "LanguageEnum.TRINO %}TRANSFORM{% else %}{{ accumulation_at_time_unsupported(language) }}{% "
      "endif %}(",
      "filter(",
      "{{ jterm(p('accumulation')) }},",
      "_tv_lp_x -> {{ jterm(p('point_in_time')) }} >= _tv_lp_x.time_create AND "
      "(_tv_lp_x.time_delete IS NULL OR {{ jterm(p('point_in_time')) }} <= _tv_lp_x.time_delete)",
      "),",
      "_tv_lp_x -> ROW(",
      "{% for row_field in gto(p('accumulation')).get_array_inner_type().get_row_inner_type() %}",
      "{% if row_field.field_type.is_scd() and language == LanguageEnum.DUCKDB %}",
      "list_transform([list_filter(_tv_lp_x.{{ wi(row_field.name) }}, _tv_lp_scd -> "
      "{{ jterm(p('point_in_time')) }} >= _tv_lp_scd.time_update)], _tv_lp_f -> "
      "(list_filter(_tv_lp_f, _tv_lp_scd -> "
      "_tv_lp_scd.time_update = list_max(list_transform(_tv_lp_f, _tv_lp_s -> "
      "_tv_lp_s.time_update)))[1]).value)[1]",
      "{% elif row_field.field_type.is_scd() %}",
      "transform(ARRAY[filter(_tv_lp_x.{{ wi(row_field.name) }}, _tv_lp_scd -> "
      "{{ jterm(p('point_in_time')) }} >= _tv_lp_scd.time_update)], _tv_lp_f -> "
      "element_at(filter(_tv_lp_f, _tv_lp_scd -> "
      "_tv_lp_scd.time_update = array_max(transform(_tv_lp_f, _tv_lp_s -> "
      "_tv_lp_s.time_update))), 1).value)[1]",
      "{% else %}",
      "_tv_lp_x.{{ wi(row_field.name) }}",
      "{% endif %}",
      "{{ ', ' if not loop.last }}",
      "{% endfor %}",
      ")",
      ") AS {% if language == LanguageEnum.DUCKDB %}" + untyped_as_bigint("DUCKDB") + "{% else %}" +
          untyped_as_bigint("TRINO") + "{% endif %})",
  });
  return FunctionConfig{
      .name = "ACCUMULATION_AT_TIME",
      .category = FunctionCategoryEnum::BUSINESS__TIME_TRAVEL,
      .templates = {{LanguageEnum::SQL, generic}},
      .positions = std::vector<std::string>{"accumulation", "point_in_time"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL,
                                                     EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder =
          sqlg::sqlglot_builder("_sqlg_accumulation_at_time", _sqlg_accumulation_at_time),
      .denylist = detail::denied(LanguageEnum::DATAFUSION),
      .doc = FunctionDoc::create({
          .description =
              "Returns the state of an accumulation of events at the given point in time.",
          .display_order = 200,
          .signatures = {DocSignature{
              .parameters = {DocParam("accumulation", "ARRAY<T>", "Array of event records"),
                             DocParam("point_in_time", "TIMESTAMP", "Point in time")},
              .return_type = DocReturn("ARRAY<T>", "Array of event records at point in time"),
              .generics_types = {record_type(
                  "Event record: ROW<time_create: TIMESTAMP, time_update: TIMESTAMP, "
                  "time_delete: TIMESTAMP, ...>")}}},
          .notes = "- Accumulation tracks records that exist during time ranges\n"
                   "- Each record has time_create (when created) and time_delete (when deleted, "
                   "NULL if still active)\n"
                   "- Returns all records where point_in_time is between time_create and "
                   "time_delete\n"
                   "- For records with SCD fields, resolves those fields to their values at "
                   "point_in_time\n"
                   "- Useful for temporal tables, event logs, and tracking entity states over "
                   "time\n"
                   "- Supports nested SCD values within accumulation records\n"
                   "- Returns empty array if no records were active at the specified time\n"
                   "- A NULL point_in_time finds no record active: the empty array",
      }),
      .examples = Value::list(
          {dm::example("ACCUMULATION_AT_TIME(ARRAY[ROW(10 AS order_id, TIMESTAMP '2022-05-05 "
                       "15:52:06' AS time_create, TIMESTAMP '2022-05-05 15:52:06' AS "
                       "time_update, NULL(TIMESTAMP) AS time_delete)], TIMESTAMP '2022-05-06 "
                       "15:50:00')[order_id]",
                       "ARRAY[10]::ARRAY(BIGINT)", out("[10]", DT::ARRAYBIGINT),
                       "Order ids active at the reference time"),
           dm::example("ACCUMULATION_AT_TIME(ARRAY[ROW(10 AS order_id, TIMESTAMP '2022-05-05' AS "
                       "time_create, TIMESTAMP '2022-05-05' AS time_update, TIMESTAMP "
                       "'2022-05-06' AS time_delete)], TIMESTAMP '2022-05-07')[order_id]",
                       "ARRAY[]::ARRAY(BIGINT)", out("[]", DT::ARRAYBIGINT),
                       "Empty when the reference time is after time_delete")}),
  };
}

} // namespace historical

const functions::CatalogueModule& historical_module() {
  using namespace historical;
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("SCD_AT_TIME", scd_at_time_function, "scd_at_time_function"),
      functions::function_entry("ACCUMULATION_AT_TIME", accumulation_at_time_function,
                                "accumulation_at_time_function"),
  };
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.business.historical", entries};
  return module;
}

} // namespace tarnvale::translator::functions::business
