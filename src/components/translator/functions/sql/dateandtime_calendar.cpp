// Calendar periods, sequences and zone shifts: LAST_DAY_OF, FIRST_DAY_OF, DAYS_IN,
// DATE_SEQUENCE, UTC_TO_LOCAL and LOCAL_TO_UTC, with their syntax-tree builders.
#include <string>
#include <vector>

#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/functions/sql/definition_support.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/metadata.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql::dateandtime {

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

// Wraps the text as a string literal node. The unit names compared in a CASE, the DATE_TRUNC units
// and the zone name 'UTC' go through here, whereas BigQuery's bare unit words are made with
// `sqltree::var`.
SqlglotNode text(std::string_view t) {
  return sqltree::literal_string(t);
}
// Takes the digits as text, not as a C++ number, so the literal is exactly what the caller wrote.
SqlglotNode number(std::string_view t) {
  return sqltree::literal_number(t);
}
// Looks the argument up by parameter name and translates it through the builder's recursion. The
// name has to match an entry of the function's `.positions` list.
SqlglotNode arg(const SqlgBuild& b, std::string_view name) {
  return b.recurse(b.p(name));
}
// Casts a copy of `n`, so the caller can go on placing the same node in other arms of a CASE. The
// type is given by name and resolved for the current back end by `_sqlg_data_type`.
SqlglotNode cast_to(const SqlgBuild& b, const SqlglotNode& n, std::string_view type) {
  return sqltree::cast(n->copy(), _sqlg_data_type(b, type), false);
}
// Copies the timestamp because one period CASE truncates the same value several times, once per
// unit.
SqlglotNode trunc(std::string_view unit, const SqlglotNode& timestamp) {
  return sqltree::make(Kind::DateTrunc, {{"unit", text(unit)}, {"this", timestamp->copy()}});
}
// One WHEN arm: `true` holds the value given when the condition in `this` holds. Both nodes are
// taken over, so a caller that still needs one passes a copy.
SqlglotNode when(SqlglotNode condition, SqlglotNode then) {
  return sqltree::make(Kind::If, {{"this", std::move(condition)}, {"true", std::move(then)}});
}
// A searched CASE, with no operand after the keyword: each arm carries its own whole condition.
// Arms are tried in list order, so a NULL test belongs ahead of the comparisons, which a NULL
// would leave undecided.
SqlglotNode case_of(NodeList ifs, SqlglotNode otherwise) {
  return sqltree::make(Kind::Case, {{"ifs", std::move(ifs)}, {"default", std::move(otherwise)}});
}
// Expects a unit already upper-cased by `_sqlg_unit_upper`, so `name` must be given in capitals.
// The unit is copied because one CASE compares it once per period.
SqlglotNode unit_is(const SqlglotNode& unit, std::string_view name) {
  return sqltree::eq(unit->copy(), text(name));
}
bool on_bigquery(const SqlgBuild& b) {
  return b.ctx->base_language == LanguageEnum::BIGQUERY;
}
// The amount is text and may carry a sign: `bq_last_of` passes "-1" to step back a day.
SqlglotNode interval(std::string_view amount, std::string_view unit) {
  return _sqlg_interval_n(amount, unit);
}

// Each end is found by truncating to the period's start, stepping to the start of the next period
// and taking one day off. For 2024-02-10 and QUARTER that is 2024-01-01, then 2024-04-01, then
// 2024-03-31. The order matters: taking the day off first would turn March into 2024-02-29 plus a
// month, the 29th. A NULL unit matches no WHEN and lands in the ELSE, whose inner CASE has no ELSE
// of its own and so gives NULL instead of the error.
const char* const kLastDayOfTemplate =
    "\n"
    "        {% set d = jterm(p('date')) %}\n"
    "        {% set u = jterm(p('unit')) %}\n"
    "        CASE upper(trim(CAST({{ u }} AS VARCHAR)))\n"
    "            WHEN 'WEEK' THEN CAST(date_trunc('week', CAST({{ d }} AS TIMESTAMP)) + INTERVAL "
    "'6 days' AS TIMESTAMP)\n"
    "            WHEN 'MONTH' THEN CAST(date_trunc('month', CAST({{ d }} AS TIMESTAMP)) + INTERVAL "
    "'1 month' - INTERVAL '1 day' AS TIMESTAMP)\n"
    "            WHEN 'QUARTER' THEN CAST(date_trunc('quarter', CAST({{ d }} AS TIMESTAMP)) + "
    "INTERVAL '3 months' - INTERVAL '1 day' AS TIMESTAMP)\n"
    "            WHEN 'HALF' THEN CAST(\n"
    "                CASE WHEN extract(month FROM CAST({{ d }} AS TIMESTAMP)) <= 6\n"
    "                    THEN date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '6 months' "
    "- INTERVAL '1 day'\n"
    "                    ELSE date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '1 year' - "
    "INTERVAL '1 day'\n"
    "                END AS TIMESTAMP\n"
    "            )\n"
    "            WHEN 'YEAR' THEN CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL "
    "'1 year' - INTERVAL '1 day' AS TIMESTAMP)\n"
    "            ELSE CASE WHEN {{ u }} IS NOT NULL THEN error({{ stop_text('LAST_DAY_OF unit must "
    "be WEEK, "
    "MONTH, QUARTER, HALF, or YEAR', identifier, local_features) }}) END\n"
    "        END\n"
    "    ";

// Truncation alone gives the start of a week, month, quarter or year. HALF has no truncation unit,
// so the month decides: up to 6 it is the start of the year, else six months later, so 2024-09-01
// gives 2024-07-01. `period_template_of` searches this text for the exact spelling of its
// intervals, its ELSE stop and its closing END; a change of wording or indentation here has to be
// matched there.
const char* const kFirstDayOfTemplate =
    "\n"
    "        {% set d = jterm(p('date')) %}\n"
    "        {% set u = jterm(p('unit')) %}\n"
    "        CASE upper(trim(CAST({{ u }} AS VARCHAR)))\n"
    "            WHEN 'WEEK' THEN CAST(date_trunc('week', CAST({{ d }} AS TIMESTAMP)) AS "
    "TIMESTAMP)\n"
    "            WHEN 'MONTH' THEN CAST(date_trunc('month', CAST({{ d }} AS TIMESTAMP)) AS "
    "TIMESTAMP)\n"
    "            WHEN 'QUARTER' THEN CAST(date_trunc('quarter', CAST({{ d }} AS TIMESTAMP)) AS "
    "TIMESTAMP)\n"
    "            WHEN 'HALF' THEN CAST(\n"
    "                CASE WHEN extract(month FROM CAST({{ d }} AS TIMESTAMP)) <= 6\n"
    "                    THEN date_trunc('year', CAST({{ d }} AS TIMESTAMP))\n"
    "                    ELSE date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '6 "
    "months'\n"
    "                END AS TIMESTAMP\n"
    "            )\n"
    "            WHEN 'YEAR' THEN CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) AS "
    "TIMESTAMP)\n"
    "            ELSE CASE WHEN {{ u }} IS NOT NULL THEN error({{ stop_text('FIRST_DAY_OF unit "
    "must be WEEK, "
    "MONTH, QUARTER, HALF, or YEAR', identifier, local_features) }}) END\n"
    "        END\n"
    "    ";

// Counts from the first to the last day of the period and adds 1, since a difference leaves out
// one of the two ends: February 2024 is 29 - 1 = 28, plus 1 makes 29. Both ends are cast to DATE.
// WEEK has no arm, so it reaches the ELSE like an unknown unit. `serving_day_counts` looks for the
// exact opening `DATE_DIFF('day',` and leaves the `+ 1` after the call in place.
const char* const kDaysInTemplate =
    "\n"
    "        {% set d = jterm(p('date')) %}\n"
    "        {% set u = jterm(p('unit')) %}\n"
    "        CASE upper(trim(CAST({{ u }} AS VARCHAR)))\n"
    "            WHEN 'MONTH' THEN CAST(DATE_DIFF('day',\n"
    "                CAST(date_trunc('month', CAST({{ d }} AS TIMESTAMP)) AS DATE),\n"
    "                CAST(date_trunc('month', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '1 month' - "
    "INTERVAL '1 day' AS DATE)\n"
    "            ) + 1 AS BIGINT)\n"
    "            WHEN 'QUARTER' THEN CAST(DATE_DIFF('day',\n"
    "                CAST(date_trunc('quarter', CAST({{ d }} AS TIMESTAMP)) AS DATE),\n"
    "                CAST(date_trunc('quarter', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '3 months' "
    "- INTERVAL '1 day' AS DATE)\n"
    "            ) + 1 AS BIGINT)\n"
    "            WHEN 'HALF' THEN CAST(\n"
    "                CASE WHEN extract(month FROM CAST({{ d }} AS TIMESTAMP)) <= 6\n"
    "                    THEN DATE_DIFF('day',\n"
    "                        CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) AS DATE),\n"
    "                        CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '6 "
    "months' - INTERVAL '1 day' AS DATE)\n"
    "                    ) + 1\n"
    "                    ELSE DATE_DIFF('day',\n"
    "                        CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '6 "
    "months' AS DATE),\n"
    "                        CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '1 "
    "year' - INTERVAL '1 day' AS DATE)\n"
    "                    ) + 1\n"
    "                END AS BIGINT\n"
    "            )\n"
    "            WHEN 'YEAR' THEN CAST(DATE_DIFF('day',\n"
    "                CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) AS DATE),\n"
    "                CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '1 year' - "
    "INTERVAL '1 day' AS DATE)\n"
    "            ) + 1 AS BIGINT)\n"
    "            ELSE CASE WHEN {{ u }} IS NOT NULL THEN error({{ stop_text('DAYS_IN unit must be "
    "MONTH, "
    "QUARTER, HALF, or YEAR', identifier, local_features) }}) END\n"
    "        END\n"
    "    ";

// BigQuery moves a TIMESTAMP by no month or year: the periods are found on the DATE (`@` below)
// and given back as that day's midnight.
const char* const kBigQueryFirstDays[][2] = {{"WEEK", "DATE_TRUNC(@, ISOWEEK)"},
                                             {"MONTH", "DATE_TRUNC(@, MONTH)"},
                                             {"QUARTER", "DATE_TRUNC(@, QUARTER)"},
                                             {"HALF",
                                              "IF(EXTRACT(MONTH FROM @) <= 6, DATE_TRUNC(@, YEAR), "
                                              "DATE_ADD(DATE_TRUNC(@, YEAR), INTERVAL 6 MONTH))"},
                                             {"YEAR", "DATE_TRUNC(@, YEAR)"}};
// The rows must stay in the order of `kBigQueryFirstDays`: `bigquery_period_template` takes the
// unit name from that table and hands out only the index, with which the callers read this one.
// WEEK must stay first in both, as DAYS_IN leaves it out by starting at row 1. For HALF,
// 2024-05-01 goes to 2024-01-01, 2024-07-01 and then 2024-06-30; the second half ends with the
// year.
const char* const kBigQueryLastDays[][2] = {
    {"WEEK", "DATE_ADD(DATE_TRUNC(@, ISOWEEK), INTERVAL 6 DAY)"},
    {"MONTH", "LAST_DAY(@, MONTH)"},
    {"QUARTER", "LAST_DAY(@, QUARTER)"},
    {"HALF", "IF(EXTRACT(MONTH FROM @) <= 6, DATE_SUB(DATE_ADD(DATE_TRUNC(@, YEAR), INTERVAL 6 "
             "MONTH), INTERVAL 1 DAY), LAST_DAY(@, YEAR))"},
    {"YEAR", "LAST_DAY(@, YEAR)"}};

// Puts the cast date in place of every `@` of a table entry, so an entry cannot hold an `@` meant
// for anything else. The result still contains `{{ d }}`, which the surrounding template sets.
std::string on_day(std::string_view form) {
  std::string out;
  // Goes character by character, so an entry that names the day three times, as HALF does, gets
  // three casts.
  for (char c : form)
    out += c == '@' ? std::string("CAST({{ d }} AS DATE)") : std::string(1, c);
  return out;
}

// The CASE over the unit, one WHEN per period (DAYS_IN counts no week).
template <class Value>
std::string bigquery_period_template(std::string_view message, std::string_view null_type,
                                     bool with_week, Value value) {
  // `value` is called with a row index and returns the SQL for that row. The operand is trimmed
  // and upper-cased here, so ' month ' meets the WHEN for 'MONTH'.
  std::string out = "\n        {% set d = jterm(p('date')) %}\n"
                    "        {% set u = jterm(p('unit')) %}\n"
                    "        CASE UPPER(TRIM(CAST({{ u }} AS STRING)))\n";
  // Starting at 1 skips the WEEK row. The index passed to `value` is still the table's own, so row
  // 1 is MONTH with or without the week.
  for (std::size_t i = with_week ? 0 : 1; i < std::size(kBigQueryFirstDays); ++i)
    out +=
        "            WHEN '" + std::string(kBigQueryFirstDays[i][0]) + "' THEN " + value(i) + "\n";
  // A NULL unit matches no WHEN and arrives here too, so it is told apart from an unknown one: it
  // gives a NULL of the result type, and anything else raises the message. `message` is set
  // between single quotes inside the template, so it must contain none.
  out += "            ELSE IF({{ u }} IS NULL, CAST(NULL AS " + std::string(null_type) +
         "), ERROR({{ stop_text('" + std::string(message) +
         "', identifier, local_features) }}))\n        END\n    ";
  return out;
}

// The serving runtime has no DATE_DIFF: each count of days `DATE_DIFF('day', a, b)` of a period
// template is the day field of the span between the two midnights, as the syntax tree counts it.
std::string serving_day_counts(std::string text) {
  // The match includes the opening parenthesis and the first comma, so the scan below starts
  // inside the call, right at its first date.
  static constexpr std::string_view kCall = "DATE_DIFF('day',";
  // `at` is moved past each rewritten call before the next search, so the loop goes forward
  // through the text and ends when no call is left. A template without day counts, such as
  // LAST_DAY_OF's, comes back unchanged.
  for (std::size_t at = text.find(kCall); at != std::string::npos; at = text.find(kCall, at)) {
    std::size_t comma = std::string::npos, close = std::string::npos;
    // Depth counts the parentheses opened since the call's own. A comma at depth 0 therefore parts
    // the two dates, while the one inside `date_trunc('month', ...)` lies deeper and is passed
    // over.
    int depth = 0;
    // The depth is lowered at each closing parenthesis, and the one met at depth 0 ends the call
    // and the loop. Quotes are not looked at, which works because the templates hold no
    // parenthesis or top-level comma inside a string here. The arguments themselves are still `{{
    // d }}` at this point, so a caller's SQL cannot upset the count.
    for (std::size_t i = at + kCall.size(); i < text.size() && close == std::string::npos; ++i) {
      if (text[i] == '(')
        ++depth;
      else if (text[i] == ')' && depth-- == 0)
        close = i;
      else if (text[i] == ',' && depth == 0)
        comma = i;
    }
    // Stops while the function is being set up, not when a query runs, if a template was edited
    // into a form the scan cannot split.
    if (comma == std::string::npos || close == std::string::npos)
      throw shared::ApplicationException("DATEANDTIME-TEMPLATE-FORM",
                                         "A period template's day count has no two ends.");
    // `start` is the text between the call's first comma and the separating one; `end` is the rest
    // up to the closing parenthesis.
    const std::string start = text.substr(at + kCall.size(), comma - at - kCall.size());
    const std::string end = text.substr(comma + 1, close - comma - 1);
    // The end comes first in the subtraction, the reverse of the order in DATE_DIFF. Both are cast
    // to TIMESTAMP so that the difference is a span with a day field: 2024-02-29 less 2024-02-01
    // has 28 days, and the `+ 1` that follows the call makes it 29.
    const std::string count = "CAST(date_part('day', CAST(" + end + " AS TIMESTAMP) - CAST(" +
                              start + " AS TIMESTAMP)) AS BIGINT)";
    // The replaced stretch includes the closing parenthesis, hence the 1 added to its length.
    text.replace(at, close + 1 - at, count);
    at += count.size();
  }
  return text;
}

// Trino's and the serving runtime's form of a period template. Trino's grammar asks an interval
// literal to name its unit apart from the amount. Neither has an `error` function, whose call
// would stop every query that reads the feature: a unit no period has is a NULL of the result
// type there, as the syntax tree gives it.
std::string period_template_of(LanguageEnum language, std::string text, const char* type) {
  // Each entry includes the closing quote, so '1 month' cannot match the start of a longer amount.
  // An interval written in a template with another amount or spelling is not in this list and
  // would go through unchanged.
  static constexpr std::pair<std::string_view, std::string_view> kIntervals[] = {
      {"INTERVAL '6 days'", "INTERVAL '6' DAY"},     {"INTERVAL '1 day'", "INTERVAL '1' DAY"},
      {"INTERVAL '1 month'", "INTERVAL '1' MONTH"},  {"INTERVAL '3 months'", "INTERVAL '3' MONTH"},
      {"INTERVAL '6 months'", "INTERVAL '6' MONTH"}, {"INTERVAL '1 year'", "INTERVAL '1' YEAR"}};
  // The search resumes at the place just rewritten without stepping over it. It still ends,
  // because no replacement contains the spelling it replaces: the quote now closes right after the
  // number.
  for (const auto& [from, to] : kIntervals)
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
      text.replace(at, from.size(), to);
  // `stop` is the start of the ELSE that raises the error, and `end` the line break before the
  // outer END. The search for the latter runs from the back and asks for exactly eight spaces,
  // which keeps it off the END of the HALF arm's inner CASE.
  const std::size_t stop = text.find("ELSE CASE WHEN {{ u }} IS NOT NULL");
  const std::size_t end = text.rfind("\n        END\n");
  // Without both marks, in that order, the replacement would cut the CASE at the wrong place, so
  // an edited template is refused here.
  if (stop == std::string::npos || end == std::string::npos || end < stop)
    throw shared::ApplicationException("DATEANDTIME-TEMPLATE-FORM",
                                       "A period template has no unit stop to replace.");
  // The text from `stop` up to `end` goes, and the line break with the outer END stays. The new
  // ELSE covers a NULL unit and an unknown one alike. `type` has to be the type of the WHEN arms:
  // TIMESTAMP for the two day functions, BIGINT for DAYS_IN.
  text.replace(stop, end - stop, "ELSE CAST(NULL AS " + std::string(type) + ")");
  // Trino keeps its DATE_DIFF calls; the serving runtime's text goes through one more rewrite.
  return language == LanguageEnum::DATAFUSION ? serving_day_counts(std::move(text)) : text;
}

// The table gives a DATE, and the TIMESTAMP call around it turns that into midnight of the day.
std::string last_day_of_bigquery() {
  return bigquery_period_template(
      "LAST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR", "TIMESTAMP", true,
      [](std::size_t i) { return "TIMESTAMP(" + on_day(kBigQueryLastDays[i][1]) + ")"; });
}
// Uses the same message list and week handling as LAST_DAY_OF, with the table of first days in
// place of the last.
std::string first_day_of_bigquery() {
  return bigquery_period_template(
      "FIRST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR", "TIMESTAMP", true,
      [](std::size_t i) { return "TIMESTAMP(" + on_day(kBigQueryFirstDays[i][1]) + ")"; });
}
// BigQuery's DATE_DIFF takes the later date first and the unit last, so the last day leads here,
// unlike in `kDaysInTemplate`. For the second quarter of 2024, June 30 less April 1 is 90, plus 1
// gives 91.
std::string days_in_bigquery() {
  return bigquery_period_template("DAYS_IN unit must be MONTH, QUARTER, HALF, or YEAR", "INT64",
                                  false, [](std::size_t i) {
                                    return "DATE_DIFF(" + on_day(kBigQueryLastDays[i][1]) + ", " +
                                           on_day(kBigQueryFirstDays[i][1]) + ", DAY) + 1";
                                  });
}

// GENERATE_SERIES includes its end, so the bound is start plus count - 1 steps: five daily
// elements from 2024-01-01 end at 2024-01-05. The NULL test comes first, then the empty case for a
// count of 0 or less; without the latter the bound would lie before the start. The text writes
// each argument three times, once in the NULL test and twice after it at most, which is what the
// function's `argument_writes` counts.
const char* const kDateSequenceTemplate =
    "\n"
    "        CASE\n"
    "            WHEN CAST({{ jterm(p('count')) }} AS BIGINT) IS NULL OR {{ jterm(p('start')) }} "
    "IS NULL OR {{ jterm(p('interval')) }} IS NULL THEN CAST(NULL AS TIMESTAMP[])\n"
    "            WHEN CAST({{ jterm(p('count')) }} AS BIGINT) <= 0 THEN CAST([] AS TIMESTAMP[])\n"
    "            ELSE GENERATE_SERIES(\n"
    "                CAST({{ jterm(p('start')) }} AS TIMESTAMP),\n"
    "                CAST({{ jterm(p('start')) }} AS TIMESTAMP) + CAST({{ jterm(p('interval')) }} "
    "AS INTERVAL) * (CAST({{ jterm(p('count')) }} AS BIGINT) - 1),\n"
    "                CAST({{ jterm(p('interval')) }} AS INTERVAL)\n"
    "            )\n"
    "        END\n"
    "    ";

// The k-th element is start + k * interval, counted from the start each time, so that a month
// step from the 31st comes back to the 31st wherever the month has one, and a step of months and
// days of either sign is read whole. Each argument is written once, in a one-row subquery; a NULL
// start, step or count gives NULL even where no element would be made, and a zero step no
// element. BigQuery moves the wall clock of a DATETIME, which takes months; a TIMESTAMP does not.
// The names read inside DuckDB's lambda are under the lambdas' prefix, so that no column of the
// request named like them is read instead.
// Trino makes no sequence of more than 10000 elements: the element numbers are made in blocks of
// that many. Trino keeps months and seconds in two interval types that compare with no zero of the
// other: a step is zero where it leaves the start where it is.
std::string date_sequence_sql(LanguageEnum language, const std::string& start,
                              const std::string& interval, const std::string& count) {
  // Two flags pick the dialect; anything that is neither BigQuery nor Trino gets DuckDB's
  // spelling.
  const bool bigquery = language == LanguageEnum::BIGQUERY;
  const bool trino = language == LanguageEnum::TRINO;
  // The same type name is used for the NULL and for the empty array, so all arms of the CASE
  // agree.
  const std::string array = bigquery ? "ARRAY<TIMESTAMP>"
                            : trino  ? "ARRAY(TIMESTAMP)"
                                     : "TIMESTAMP[]";
  // Each form numbers the elements from 0 to count - 1. BigQuery's GENERATE_ARRAY includes its
  // end, hence the - 1, and ORDER BY fixes the order in which ARRAY gathers its rows. DuckDB's
  // `range` leaves its end out and takes the count as it is. On Trino a count of 25000 gives the
  // blocks 0, 1 and 2, as FLOOR(24999 / 1E4) is 2; `least` ends the last block at 24999, and
  // `flatten` joins the blocks before the dates are computed.
  const std::string elements =
      bigquery
          ? "ARRAY(SELECT TIMESTAMP(DATETIME(_tv_lp_s, 'UTC') + _tv_lp_i * _tv_lp_k, 'UTC') FROM "
            "UNNEST(GENERATE_ARRAY(0, _tv_lp_c - 1)) AS _tv_lp_k ORDER BY _tv_lp_k)"
      : trino
          ? "transform(flatten(transform(sequence(0, CAST(FLOOR((_tv_lp_c - 1) / 1E4) AS BIGINT)), "
            "_tv_lp_b -> "
            "sequence(_tv_lp_b * 10000, least(_tv_lp_b * 10000 + 9999, _tv_lp_c - 1)))), "
            "_tv_lp_k -> _tv_lp_s + _tv_lp_i * _tv_lp_k)"
          : "list_transform(range(_tv_lp_c), _tv_lp_k -> _tv_lp_s + _tv_lp_i * _tv_lp_k)";
  // A step of zero would otherwise give `count` copies of the start. Trino's test adds the step to
  // the start and compares, which works for either of its interval types.
  const std::string zero_step = bigquery ? "_tv_lp_i = INTERVAL 0 SECOND"
                                : trino  ? "_tv_lp_s + _tv_lp_i = _tv_lp_s"
                                         : "_tv_lp_i = INTERVAL '0 seconds'";
  // The inner SELECT casts and names the three arguments once, and the outer CASE reads only those
  // names. NULL is tested first, because a NULL count would make `<= 0` undecided. The ELSE is
  // thus reached with a count of at least 1 and a step that moves the start. From 2024-01-31 by
  // one month, three elements are January 31, February 29 and March 31. The interval is cast on
  // DuckDB alone; BigQuery and Trino take it as written.
  return "(SELECT CASE WHEN _tv_lp_c IS NULL OR _tv_lp_s IS NULL OR _tv_lp_i IS NULL THEN "
         "CAST(NULL AS " +
         array + ") WHEN _tv_lp_c <= 0 OR " + zero_step + " THEN CAST(" +
         (trino ? "ARRAY[]" : "[]") + " AS " + array + ") ELSE " + elements +
         " END FROM (SELECT CAST(" + start + " AS TIMESTAMP) AS _tv_lp_s, " +
         (bigquery || trino ? interval : "CAST(" + interval + " AS INTERVAL)") +
         " AS _tv_lp_i, CAST(" + count + " AS " + (bigquery ? "INT64" : "BIGINT") +
         ") AS _tv_lp_c))";
}

// The serving runtime's sequence, element k being start + k * interval as on the other back
// ends (its GENERATE_SERIES adds the step to the element before, so that a month step from the
// 31st stayed on the 29th after February, and an end bound of whole epoch seconds cut a step of a
// fraction of a second). The runtime multiplies no interval: the k-th step is written from the
// step's own fields, its months, its days and the microseconds of its clock, each times k, and
// read as an interval text per row, NULL where the step is (the gathering may run for a row the
// CASE leaves out, which a text of no amounts would stop). The elements are gathered from a
// series of k, in order. A NULL start, step or count gives NULL, a count below one or a step of
// no months, days or time no element.
std::string serving_date_sequence_sql(const std::string& start, const std::string& interval,
                                      const std::string& count) {
  // These are SQL texts, not values: wherever `s`, `i` or `c` appears below, the argument is
  // written out again with its cast.
  const std::string s = "CAST(" + start + " AS TIMESTAMP)";
  const std::string i = "CAST(" + interval + " AS INTERVAL)";
  const std::string c = "CAST(" + count + " AS BIGINT)";
  // Reads one field of the step as a whole number, which can be multiplied by the element number
  // where the interval itself cannot.
  const auto field = [&](const char* unit) {
    return "CAST(EXTRACT(" + std::string(unit) + " FROM " + i + ") AS BIGINT)";
  };
  // Years are folded into months, so a step of 1 year 2 months counts as 14 months.
  const std::string months = "(" + field("YEAR") + " * 12 + " + field("MONTH") + ")";
  const std::string days = field("DAY");
  // Hours and minutes are turned into microseconds: 1 hour 30 minutes is 90 * 60000000 =
  // 5400000000. There is no term for SECOND, so the sum relies on the MICROSECOND field counting
  // the seconds within the minute as well as their fraction.
  const std::string micros = "((" + field("HOUR") + " * 60 + " + field("MINUTE") +
                             ") * 60000000 + " + field("MICROSECOND") + ")";
  // For a step of 1 month 3 hours, the element with `_tv_lp_k` = 2 adds the text '2 months 0 days
  // 21600000000 microseconds' read as an interval. `generate_series` includes its end, so it runs
  // to count - 1, and the ORDER BY inside `array_agg` keeps the elements in sequence. The step is
  // written 13 times: once in the NULL test, six fields in the test for zero, and the same six in
  // the elements. A new use of it changes the number given in `argument_writes`.
  return "CASE WHEN " + c + " IS NULL OR " + s + " IS NULL OR " + i +
         " IS NULL THEN CAST(NULL AS TIMESTAMP[]) WHEN " + c + " <= 0 OR (" + months + " = 0 AND " +
         days + " = 0 AND " + micros +
         " = 0) THEN CAST([] AS TIMESTAMP[]) ELSE (SELECT array_agg(" + s +
         " + CAST(CAST(_tv_lp_k * " + months + " AS VARCHAR) || ' months ' || CAST(_tv_lp_k * " +
         days + " AS VARCHAR) || ' days ' || CAST(_tv_lp_k * " + micros +
         " AS VARCHAR) || ' microseconds' AS INTERVAL) ORDER BY _tv_lp_k) FROM (SELECT "
         "unnest(generate_series(0, " +
         c + " - 1)) AS _tv_lp_k) AS _tv_lp_u) END";
}

// Fills the shared SQL with template terms, where `_sqlg_date_sequence` fills the same SQL with
// named placeholders. A change made in `date_sequence_sql` therefore reaches both ways of
// translating the function.
std::string date_sequence_template(LanguageEnum language) {
  return date_sequence_sql(language, "{{ jterm(p('start')) }}", "{{ jterm(p('interval')) }}",
                           "{{ jterm(p('count')) }}");
}

// `period_doc` joins this head, a note on half-years and the tail below without adding separators,
// so each piece but the last must end in a line break.
const char* const kPeriodNotesHead =
    "- `unit` must be one of: WEEK, MONTH, QUARTER, HALF, YEAR (recognized case-insensitively "
    "after trimming whitespace)\n"
    "- **Week** uses the same week boundaries as `DATE_TRUNC(..., 'week')` (Monday\u2013Sunday)\n";
// Last of the joined pieces, hence no line break at its end.
const char* const kPeriodNotesTail =
    "- Non-literal `unit` values are evaluated at runtime; unknown values surface as an execution "
    "error\n"
    "- Returns NULL if `date` or `unit` is NULL";

// The period functions' CASE over the run-time unit; `branch` gives each unit's value before the
// cast to TIMESTAMP.
template <class Branch>
SqlglotNode period_case(const SqlgBuild& b, std::string_view message, Branch branch) {
  // The value is a DATE on BigQuery and a TIMESTAMP elsewhere, and `branch` receives it as such. A
  // branch therefore has to ask for the back end before it does arithmetic on it.
  const SqlglotNode timestamp =
      on_bigquery(b) ? _sqlg_date(b, arg(b, "date")) : _sqlg_timestamp(b, arg(b, "date"));
  // Taken once and copied into each comparison; the NULL test below works on the upper-cased value
  // too.
  const SqlglotNode unit = _sqlg_unit_upper(b, "unit");
  // Truncated to the year ahead of the loop because both HALF and YEAR build on it.
  const SqlglotNode year = trunc("year", timestamp);
  // A NULL unit names no period: the value is NULL, not the unknown-unit error.
  NodeList ifs{when(sqltree::is_null(unit->copy()),
                    sqltree::cast(sqltree::null(), _sqlg_data_type(b, "TIMESTAMP"), false))};
  // `branch` is called once for each of these five names while the tree is built, whatever unit
  // the query will have at run time. The branches rely on this list: their last return stands for
  // YEAR with no test of the name. The cast makes the result type the same in each arm and turns
  // BigQuery's DATE into midnight.
  for (const char* name : {"WEEK", "MONTH", "QUARTER", "HALF", "YEAR"})
    ifs.push_back(
        when(unit_is(unit, name), cast_to(b, branch(name, timestamp, year), "TIMESTAMP")));
  // Reached by a unit that is neither NULL nor one of the five; the helper decides what that gives
  // on the current back end, with TIMESTAMP as the type.
  return case_of(std::move(ifs), _sqlg_invalid_unit_result(b, message, "TIMESTAMP"));
}

// `first` is the value for January to June and `second` the one for July to December. The ELSE
// also takes a NULL date, for which the month test is undecided, and the arithmetic on that date
// is then NULL by itself.
SqlglotNode half_choice(const SqlgBuild& b, const SqlglotNode& timestamp, SqlglotNode first,
                        SqlglotNode second) {
  return case_of(NodeList{when(_sqlg_date_trunc_month_le6(b, timestamp), std::move(first))},
                 std::move(second));
}

// BigQuery moves a TIMESTAMP by no month or year: its periods are found on the DATE, whose
// month arithmetic stays a DATE, and given back as that day's midnight.
SqlglotNode bq_call(std::string_view name, NodeList args) {
  // Builds the call from its name and arguments alone, so the arguments must be in the order
  // BigQuery itself expects.
  return sqltree::anonymous(name, std::move(args));
}
// Serves for both directions, as the amount may be negative. The day is copied, so a caller can
// shift the same node twice.
SqlglotNode bq_shift(const SqlgBuild&, const SqlglotNode& day, std::string_view amount,
                     std::string_view unit) {
  return bq_call("DATE_ADD", {day->copy(), interval(amount, unit)});
}
// The unit is a bare word here, as BigQuery's grammar wants it, and not a quoted string as in
// `trunc`.
SqlglotNode bq_last_day(const SqlgBuild&, const SqlglotNode& day, std::string_view unit) {
  return bq_call("LAST_DAY", {day->copy(), sqltree::var(unit)});
}
// The first and last day of each period of a DATE on BigQuery.
SqlglotNode bq_first_of(const SqlgBuild& b, std::string_view unit, const SqlglotNode& day) {
  // Built before the tests since two of the units need it; for the other three it is dropped.
  const SqlglotNode year = trunc("year", day);
  if (unit == "WEEK")
    return trunc("week", day);
  if (unit == "MONTH")
    return trunc("month", day);
  if (unit == "QUARTER")
    return trunc("quarter", day);
  // The year node is copied for the first half, and `bq_shift` makes its own copy for the second.
  if (unit == "HALF")
    return half_choice(b, day, year->copy(), bq_shift(b, year, "6", "MONTH"));
  // Stands for YEAR: the callers pass no name beyond the five periods, and another one would
  // silently be treated as a year.
  return year;
}
SqlglotNode bq_last_of(const SqlgBuild& b, std::string_view unit, const SqlglotNode& day) {
  // Adds six days to the truncated week and does not use LAST_DAY, whose plain WEEK on BigQuery
  // ends on a Saturday.
  if (unit == "WEEK")
    return bq_shift(b, trunc("week", day), "6", "DAY");
  // LAST_DAY knows no half-year. The first half is the year's start plus six months less a day, so
  // 2024-01-01, 2024-07-01, 2024-06-30; the second half ends where the year does.
  if (unit == "HALF")
    return half_choice(b, day,
                       bq_shift(b, bq_shift(b, trunc("year", day), "6", "MONTH"), "-1", "DAY"),
                       bq_last_day(b, day, "YEAR"));
  // MONTH, QUARTER and YEAR are units LAST_DAY takes by these very names.
  return bq_last_day(b, day, unit);
}

// Shared by the two functions that return a day; they differ in description, order, return text
// and the note on half-years. DAYS_IN writes its own document, as it has no WEEK and returns a
// count.
dm::FunctionDocPtr period_doc(std::string description, std::int64_t order, std::string returns,
                              std::string half_note) {
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = order,
      .signatures = {DocSignature{
          .parameters = {DocParam("date", "DATE | TIMESTAMP",
                                  "The value whose containing period is used"),
                         DocParam("unit", "VARCHAR",
                                  "Period name: WEEK, MONTH, QUARTER, HALF, or YEAR "
                                  "(case-insensitive when provided as a literal)")},
          .return_type = DocReturn("TIMESTAMP", std::move(returns))}},
      .notes = std::string(kPeriodNotesHead) + half_note + kPeriodNotesTail,
  });
}

// Each row holds the arguments as SQL, the expected value as SQL, the expected value as plain text
// and a note. The function's name and parentheses are added here.
Examples period_examples(const char* function, const char* const (*rows)[4]) {
  Examples out;
  // Reads exactly six rows, as the pointer carries no length: a shorter table would be read past
  // its end, and a seventh row would be ignored until this number is raised.
  for (int i = 0; i < 6; ++i)
    out.ex(std::string(function) + "(" + rows[i][0] + ")", rows[i][1], rows[i][2], DT::TIMESTAMP,
           rows[i][3]);
  return out;
}

} // namespace

// --- LAST_DAY_OF, FIRST_DAY_OF -------------------------------------------------------------------

SqlglotNode _sqlg_last_day_of(const SqlgBuild& b) {
  // The lambda gives the value of one unit and `period_case` puts the tests, the cast and the
  // error around it. These arms should keep the same results as `kLastDayOfTemplate`, the text
  // form of the same function.
  return period_case(
      b, "LAST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR",
      [&](std::string_view unit, const SqlglotNode& ts, const SqlglotNode& year) -> SqlglotNode {
        // `ts` is a DATE here, so the period is found with BigQuery's own date functions before
        // any of the interval arithmetic below.
        if (on_bigquery(b))
          return bq_last_of(b, unit, ts);
        // Wednesday 2024-03-20 truncates to Monday the 18th, and six days on is Sunday the 24th.
        if (unit == "WEEK")
          return trunc("week", ts) + interval("6", "DAY");
        // Reads from left to right: start of the month, start of the next one, then a day back.
        // Since the start is midnight, the time of day of the argument is gone from the result.
        if (unit == "MONTH")
          return trunc("month", ts) + interval("1", "MONTH") - interval("1", "DAY");
        if (unit == "QUARTER")
          return trunc("quarter", ts) + interval("3", "MONTH") - interval("1", "DAY");
        // September 2024 is past month 6, so it takes the second value: 2024-01-01 plus a year
        // less a day, which is 2024-12-31.
        if (unit == "HALF")
          return half_choice(b, ts, year + interval("6", "MONTH") - interval("1", "DAY"),
                             year + interval("1", "YEAR") - interval("1", "DAY"));
        // The remaining name is YEAR.
        return year + interval("1", "YEAR") - interval("1", "DAY");
      });
}

SqlglotNode _sqlg_first_day_of(const SqlgBuild& b) {
  // Same frame as LAST_DAY_OF, with the starts of the periods in place of their ends; nothing
  // needs to be taken off, so most arms are a bare truncation.
  return period_case(
      b, "FIRST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR",
      [&](std::string_view unit, const SqlglotNode& ts, const SqlglotNode& year) -> SqlglotNode {
        if (on_bigquery(b))
          return bq_first_of(b, unit, ts);
        if (unit == "WEEK")
          return trunc("week", ts);
        if (unit == "MONTH")
          return trunc("month", ts);
        if (unit == "QUARTER")
          return trunc("quarter", ts);
        // 2024-05-01 gives the year's start and 2024-09-01 gives it plus six months, 2024-07-01.
        if (unit == "HALF")
          return half_choice(b, ts, year->copy(), year + interval("6", "MONTH"));
        // The remaining name is YEAR; the node is copied because the HALF arm holds the same one.
        return year->copy();
      });
}

FunctionConfig last_day_of_function() {
  // Six rows of four texts, the shape `period_examples` reads.
  static const char* const rows[6][4] = {
      {"TIMESTAMP '2024-03-20 15:00:00', 'MONTH'", "TIMESTAMP '2024-03-31 00:00:00'", "2024-03-31",
       "End of March"},
      {"TIMESTAMP '2024-03-20 12:00:00', 'WEEK'", "TIMESTAMP '2024-03-24 00:00:00'", "2024-03-24",
       "ISO week containing 20 Mar 2024 ends Sunday"},
      {"TIMESTAMP '2024-02-10 00:00:00', 'QUARTER'", "TIMESTAMP '2024-03-31 00:00:00'",
       "2024-03-31", "End of Q1"},
      {"TIMESTAMP '2024-05-01 00:00:00', 'HALF'", "TIMESTAMP '2024-06-30 00:00:00'", "2024-06-30",
       "End of first half-year"},
      {"TIMESTAMP '2024-09-01 00:00:00', 'HALF'", "TIMESTAMP '2024-12-31 00:00:00'", "2024-12-31",
       "End of second half-year"},
      {"TIMESTAMP '2024-07-04 00:00:00', 'YEAR'", "TIMESTAMP '2024-12-31 00:00:00'", "2024-12-31",
       "End of calendar year"}};
  // DuckDB and the SQL language share one template text; Trino's and the serving runtime's are
  // derived from it when this configuration is built. `argument_writes` gives the date 7 times:
  // one each for WEEK, MONTH, QUARTER and YEAR, and three for HALF, whose month test and two
  // values each need it. The unit is written 6 times by the syntax tree: the NULL test and five
  // comparisons. A new period or a rewritten arm changes these numbers.
  return FunctionConfig{
      .name = "LAST_DAY_OF",
      .category = Cat::DATE_AND_TIME__CALENDAR_QUERIES,
      .templates = {{LanguageEnum::DUCKDB, kLastDayOfTemplate},
                    {LanguageEnum::SQL, kLastDayOfTemplate},
                    {LanguageEnum::TRINO,
                     period_template_of(LanguageEnum::TRINO, kLastDayOfTemplate, "TIMESTAMP")},
                    {LanguageEnum::DATAFUSION,
                     period_template_of(LanguageEnum::DATAFUSION, kLastDayOfTemplate, "TIMESTAMP")},
                    {LanguageEnum::BIGQUERY, last_day_of_bigquery()}},
      .positions = std::vector<std::string>{"date", "unit"},
      .eval_strategy = full(2),
      .inference_mode = shared::InferenceModeEnum::DYNAMIC,
      .signatures = {},
      .sqlglot_builder = builder("_sqlg_last_day_of", _sqlg_last_day_of),
      .doc = period_doc("Returns the last calendar day of the period containing the given date or "
                        "timestamp, as midnight on that day.",
                        205, "Midnight TIMESTAMP on the last day of the period",
                        "- **Half** means January\u2013June vs July\u2013December (last day is "
                        "June 30 or December 31)\n"),
      .examples = period_examples("LAST_DAY_OF", rows).done(),
      .argument_writes = {{.param = "date", .times = 7}, {.param = "unit", .times = 6}},
  };
}

FunctionConfig first_day_of_function() {
  // Uses the same arguments as the table of LAST_DAY_OF, row for row, so the two functions can be
  // compared on the same dates.
  static const char* const rows[6][4] = {
      {"TIMESTAMP '2024-03-20 15:00:00', 'MONTH'", "TIMESTAMP '2024-03-01 00:00:00'", "2024-03-01",
       "Start of March"},
      {"TIMESTAMP '2024-03-20 12:00:00', 'WEEK'", "TIMESTAMP '2024-03-18 00:00:00'", "2024-03-18",
       "ISO week containing 20 Mar 2024 starts Monday"},
      {"TIMESTAMP '2024-02-10 00:00:00', 'QUARTER'", "TIMESTAMP '2024-01-01 00:00:00'",
       "2024-01-01", "Start of Q1"},
      {"TIMESTAMP '2024-05-01 00:00:00', 'HALF'", "TIMESTAMP '2024-01-01 00:00:00'", "2024-01-01",
       "Start of first half-year"},
      {"TIMESTAMP '2024-09-01 00:00:00', 'HALF'", "TIMESTAMP '2024-07-01 00:00:00'", "2024-07-01",
       "Start of second half-year"},
      {"TIMESTAMP '2024-07-04 00:00:00', 'YEAR'", "TIMESTAMP '2024-01-01 00:00:00'", "2024-01-01",
       "Start of calendar year"}};
  // The counts in `argument_writes` are those of LAST_DAY_OF for the same reason: HALF names the
  // date three times, in its month test and its two values, and the other four units once each.
  return FunctionConfig{
      .name = "FIRST_DAY_OF",
      .category = Cat::DATE_AND_TIME__CALENDAR_QUERIES,
      .templates = {{LanguageEnum::DUCKDB, kFirstDayOfTemplate},
                    {LanguageEnum::SQL, kFirstDayOfTemplate},
                    {LanguageEnum::TRINO,
                     period_template_of(LanguageEnum::TRINO, kFirstDayOfTemplate, "TIMESTAMP")},
                    {LanguageEnum::DATAFUSION,
                     period_template_of(LanguageEnum::DATAFUSION, kFirstDayOfTemplate,
                                        "TIMESTAMP")},
                    {LanguageEnum::BIGQUERY, first_day_of_bigquery()}},
      .positions = std::vector<std::string>{"date", "unit"},
      .eval_strategy = full(2),
      .inference_mode = shared::InferenceModeEnum::DYNAMIC,
      .signatures = {},
      .sqlglot_builder = builder("_sqlg_first_day_of", _sqlg_first_day_of),
      .doc = period_doc("Returns the first calendar day of the period containing the given date or "
                        "timestamp, as midnight on that day.",
                        200, "Midnight TIMESTAMP on the first day of the period",
                        "- **Half** means January\u2013June vs July\u2013December (first day is "
                        "January 1 or July 1)\n"),
      .examples = period_examples("FIRST_DAY_OF", rows).done(),
      .argument_writes = {{.param = "date", .times = 7}, {.param = "unit", .times = 6}},
  };
}

// --- DAYS_IN -------------------------------------------------------------------------------------

SqlglotNode _sqlg_days_in(const SqlgBuild& b) {
  // One translated date serves all the arms; it is turned into a DATE or a TIMESTAMP below,
  // depending on the back end.
  const SqlglotNode d = arg(b, "date");
  const SqlglotNode unit = _sqlg_unit_upper(b, "unit");
  // BigQuery is finished within this block, as the arithmetic after it works on timestamps and
  // intervals.
  if (on_bigquery(b)) {
    const SqlglotNode day = _sqlg_date(b, d);
    // A NULL unit names no period: the count is NULL, not the unknown-unit error.
    NodeList ifs{when(sqltree::is_null(unit->copy()),
                      sqltree::cast(sqltree::null(), _sqlg_data_type(b, "BIGINT"), false))};
    // No WEEK in this list, so 'WEEK' goes on to the result for an invalid unit. The difference
    // takes the last day first and leaves out one end of the period, which the added 1 restores.
    for (const char* name : {"MONTH", "QUARTER", "HALF", "YEAR"})
      ifs.push_back(when(unit_is(unit, name),
                         bq_call("DATE_DIFF", {bq_last_of(b, name, day), bq_first_of(b, name, day),
                                               sqltree::var("DAY")}) +
                             number("1")));
    return case_of(std::move(ifs),
                   _sqlg_invalid_unit_result(
                       b, "DAYS_IN unit must be MONTH, QUARTER, HALF, or YEAR", "BIGINT"));
  }
  // From here on the period starts are timestamps, truncated once each and reused as both ends of
  // a count.
  const SqlglotNode t = _sqlg_timestamp(b, d);
  const SqlglotNode year = trunc("year", t);
  const SqlglotNode month = trunc("month", t);
  const SqlglotNode quarter = trunc("quarter", t);
  // Takes the first day and then the last, both included in the count: April 1 to June 30 is 90
  // days apart and gives 91.
  auto count = [&](const SqlglotNode& first, const SqlglotNode& last) {
    return _sqlg_date_diff_days(b, first, last) + number("1");
  };
  // In 2024 the first half runs from January 1 to June 30, 181 days apart and so 182 days; the
  // second from July 1 to December 31, 183 apart and so 184.
  const SqlglotNode half = case_of(
      NodeList{when(_sqlg_date_trunc_month_le6(b, t),
                    count(year, year + interval("6", "MONTH") - interval("1", "DAY")))},
      count(year + interval("6", "MONTH"), year + interval("1", "YEAR") - interval("1", "DAY")));
  // A NULL unit names no period: the count is NULL, not the unknown-unit error.
  NodeList ifs{when(sqltree::is_null(unit->copy()),
                    sqltree::cast(sqltree::null(), _sqlg_data_type(b, "BIGINT"), false))};
  // The cast gives the arms the BIGINT that the NULL arm and the invalid-unit result already have.
  ifs.push_back(when(
      unit_is(unit, "MONTH"),
      cast_to(b, count(month, month + interval("1", "MONTH") - interval("1", "DAY")), "BIGINT")));
  ifs.push_back(
      when(unit_is(unit, "QUARTER"),
           cast_to(b, count(quarter, quarter + interval("3", "MONTH") - interval("1", "DAY")),
                   "BIGINT")));
  // `half` is a whole CASE of its own, nested as the value of this arm.
  ifs.push_back(when(unit_is(unit, "HALF"), cast_to(b, half, "BIGINT")));
  ifs.push_back(
      when(unit_is(unit, "YEAR"),
           cast_to(b, count(year, year + interval("1", "YEAR") - interval("1", "DAY")), "BIGINT")));
  // Takes any unit not NULL and not matched above, WEEK among them.
  return case_of(
      std::move(ifs),
      _sqlg_invalid_unit_result(b, "DAYS_IN unit must be MONTH, QUARTER, HALF, or YEAR", "BIGINT"));
}

FunctionConfig days_in_function() {
  Examples examples;
  // Each row fills three of its four places: the call, the expected count and a note.
  const char* const rows[7][4] = {
      {"DAYS_IN(TIMESTAMP '2024-02-15 12:00:00', 'MONTH')", "29", "February in a leap year"},
      {"DAYS_IN(TIMESTAMP '2023-02-15 12:00:00', 'MONTH')", "28", "February in a non-leap year"},
      {"DAYS_IN(TIMESTAMP '2024-05-01 00:00:00', 'QUARTER')", "91", "Days in Q2 (Apr\u2013Jun)"},
      {"DAYS_IN(TIMESTAMP '2024-05-01 00:00:00', 'HALF')", "182", "First half of leap year 2024"},
      {"DAYS_IN(TIMESTAMP '2024-09-01 00:00:00', 'HALF')", "184", "Second half of 2024"},
      {"DAYS_IN(TIMESTAMP '2024-06-01 00:00:00', 'YEAR')", "366", "Leap calendar year"},
      {"DAYS_IN(TIMESTAMP '2023-06-01 00:00:00', 'YEAR')", "365", "Non-leap calendar year"}};
  // The count is passed twice, since its SQL form and its plain text are the same digits.
  for (const auto& row : rows)
    examples.ex(row[0], row[1], row[1], DT::BIGINT, row[2]);
  // The date is written 11 times: twice each for MONTH, QUARTER and YEAR, as both ends of a count,
  // and five times for HALF, with its month test and two counts. On BigQuery it is 12, because
  // there the HALF arm asks for the month once in the last day and again in the first: three
  // writes each. The unit takes 5, the NULL test and four comparisons.
  return FunctionConfig{
      .name = "DAYS_IN",
      .category = Cat::DATE_AND_TIME__CALENDAR_QUERIES,
      .templates = {{LanguageEnum::DUCKDB, kDaysInTemplate},
                    {LanguageEnum::SQL, kDaysInTemplate},
                    {LanguageEnum::TRINO,
                     period_template_of(LanguageEnum::TRINO, kDaysInTemplate, "BIGINT")},
                    {LanguageEnum::DATAFUSION,
                     period_template_of(LanguageEnum::DATAFUSION, kDaysInTemplate, "BIGINT")},
                    {LanguageEnum::BIGQUERY, days_in_bigquery()}},
      .positions = std::vector<std::string>{"date", "unit"},
      .eval_strategy = full(2),
      .inference_mode = shared::InferenceModeEnum::DYNAMIC,
      .signatures = {},
      .sqlglot_builder = builder("_sqlg_days_in", _sqlg_days_in),
      .doc = FunctionDoc::create({
          .description = "Returns the number of calendar days in the MONTH, QUARTER, HALF "
                         "(half-year), or YEAR that contains the given date or timestamp.",
          .display_order = 210,
          .signatures = {DocSignature{
              .parameters = {DocParam("date", "DATE | TIMESTAMP",
                                      "A value in the period whose length is counted"),
                             DocParam("unit", "VARCHAR",
                                      "One of MONTH, QUARTER, HALF, YEAR (case-insensitive when "
                                      "provided as a literal)")},
              .return_type = DocReturn("BIGINT", "Inclusive day count for that calendar period")}},
          .notes = "- **Half** uses January\u2013June vs July\u2013December (same boundaries as "
                   "`FIRST_DAY_OF` / `LAST_DAY_OF` with unit HALF)\n"
                   "- **Quarter** follows calendar quarters (same boundaries as `DATE_TRUNC(..., "
                   "'quarter')`)\n"
                   "- **Year** counts days in the calendar year containing `date` (365 or 366)\n"
                   "- Non-literal `unit` values are evaluated at runtime; unknown values surface "
                   "as an execution error\n"
                   "- Returns NULL if `date` or `unit` is NULL",
      }),
      .examples = examples.done(),
      .argument_writes = {{.param = "date", .times = 11},
                          {.param = "date", .times = 12, .languages = {LanguageEnum::BIGQUERY}},
                          {.param = "unit", .times = 5}},
  };
}

// --- DATE_SEQUENCE -------------------------------------------------------------------------------

SqlglotNode _sqlg_date_sequence(const SqlgBuild& b) {
  // The back end decides between two ways of building the tree: four languages parse the SQL
  // shared with their templates, and the others get a tree put together node by node.
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::BIGQUERY ||
      language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION) {
    // The arguments are named placeholders at this stage, so the text parsed is the same for every
    // call and contains no SQL of the request.
    const std::string form =
        language == LanguageEnum::DATAFUSION
            ? serving_date_sequence_sql(":ds_start", ":ds_interval", ":ds_count")
            : date_sequence_sql(language, ":ds_start", ":ds_interval", ":ds_count");
    // The form is an expression and is parsed as the one column of a SELECT, in the dialect it was
    // written for; the expression is then taken out of that SELECT.
    const auto select = sqltree::parse_one("SELECT " + form, sqlg::sqlglot_dialect_name(language));
    // Puts the translated argument trees where the placeholders stand. A placeholder may occur
    // more than once, as `:ds_interval` does 13 times in the serving runtime's form. The names
    // here must match those in the text, without the colon.
    return sqltree::replace_placeholders(select->list("expressions").at(0),
                                         {{"ds_start", arg(b, "start")},
                                          {"ds_interval", arg(b, "interval")},
                                          {"ds_count", arg(b, "count")}});
  }
  // The remaining languages get the tree that corresponds to `kDateSequenceTemplate`.
  const SqlglotNode start = _sqlg_timestamp(b, arg(b, "start"));
  const SqlglotNode step = arg(b, "interval");
  const SqlglotNode n = cast_to(b, arg(b, "count"), "BIGINT");
  // The empty array is cast, because without elements it has no type of its own to agree with the
  // series.
  const SqlglotNode empty =
      sqltree::cast(sqltree::array({}), _sqlg_data_type(b, "TIMESTAMP[]"), false);
  // The series includes its end, so the last element is n - 1 steps from the start; with a count
  // of 3 the bound is two steps away.
  const SqlglotNode bound = start + step * (n - number("1"));
  SqlglotNode series = sqltree::make(
      Kind::GenerateSeries, {{"start", start->copy()}, {"end", bound}, {"step", step->copy()}});
  // A NULL start or step gives NULL even where no element would be generated.
  const SqlglotNode unknown = sqltree::or_({sqltree::is_(n->copy(), sqltree::null()),
                                            sqltree::is_(start->copy(), sqltree::null()),
                                            sqltree::is_(step->copy(), sqltree::null())},
                                           false);
  // The order of the arms matters: a NULL count leaves `n <= 0` undecided and would pass on to the
  // series, so the NULL test stands first, and the count below one is caught before the bound is
  // used.
  return case_of(
      NodeList{when(unknown, sqltree::null()), when(sqltree::lte(n->copy(), number("0")), empty)},
      std::move(series));
}

FunctionConfig date_sequence_function() {
  // The SQL language keeps the plain GENERATE_SERIES template, while the other four entries come
  // from the two SQL builders that `_sqlg_date_sequence` also uses.
  return FunctionConfig{
      .name = "DATE_SEQUENCE",
      .category = Cat::DATE_AND_TIME__SEQUENCE_GENERATION,
      .templates = {{LanguageEnum::DUCKDB, date_sequence_template(LanguageEnum::DUCKDB)},
                    {LanguageEnum::SQL, kDateSequenceTemplate},
                    {LanguageEnum::DATAFUSION,
                     serving_date_sequence_sql("{{ jterm(p('start')) }}",
                                               "{{ jterm(p('interval')) }}",
                                               "{{ jterm(p('count')) }}")},
                    {LanguageEnum::BIGQUERY, date_sequence_template(LanguageEnum::BIGQUERY)},
                    {LanguageEnum::TRINO, date_sequence_template(LanguageEnum::TRINO)}},
      .positions = std::vector<std::string>{"start", "interval", "count"},
      .eval_strategy = full(3),
      .inference_mode = shared::InferenceModeEnum::DYNAMIC,
      .signatures = {},
      .sqlglot_builder = builder("_sqlg_date_sequence", _sqlg_date_sequence),
      .doc = FunctionDoc::create({
          .description = "Returns an array of timestamps: `count` values beginning at `start`, "
                         "each separated by `interval`.",
          .display_order = 305,
          .signatures = {DocSignature{
              .parameters =
                  {DocParam("start", "DATE | TIMESTAMP",
                            "First value in the sequence (DATE inputs are treated as midnight "
                            "timestamps)"),
                   DocParam("interval", "INTERVAL", "Non-zero step between consecutive elements"),
                   DocParam("count", "BIGINT",
                            "Number of elements; non-positive values yield an empty array")},
              .return_type = DocReturn("ARRAY<TIMESTAMP>",
                                       "Inclusive sequence from `start` with step `interval`")}},
          .notes = "- Element type is always TIMESTAMP so DATE starts align at midnight in the "
                   "result\n"
                   "- `count` must be an integral type; when `count` is NULL the result is NULL\n"
                   "- A zero-length sequence is returned when `count` \u2264 0 (not an error)\n"
                   "- If the step interval is zero, the result is an empty array\u2014use a "
                   "non-zero step for predictable results",
      }),
      .examples =
          Examples()
              .ex("DATE_SEQUENCE(TIMESTAMP '2024-01-01 00:00:00', INTERVAL '1 day', 5)",
                  "ARRAY[TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-02 00:00:00', "
                  "TIMESTAMP '2024-01-03 00:00:00', TIMESTAMP '2024-01-04 00:00:00', TIMESTAMP "
                  "'2024-01-05 00:00:00']",
                  "[2024-01-01, 2024-01-02, 2024-01-03, 2024-01-04, 2024-01-05]",
                  DT::ARRAYTIMESTAMP, "Five consecutive days")
              .ex("DATE_SEQUENCE(TIMESTAMP '2024-01-01 10:00:00', INTERVAL '3 hours', 3)",
                  "ARRAY[TIMESTAMP '2024-01-01 10:00:00', TIMESTAMP '2024-01-01 13:00:00', "
                  "TIMESTAMP '2024-01-01 16:00:00']",
                  "[2024-01-01T10:00:00, 2024-01-01T13:00:00, 2024-01-01T16:00:00]",
                  DT::ARRAYTIMESTAMP, "Hour-sized steps")
              .ex("DATE_SEQUENCE(DATE '2024-01-01', INTERVAL '1 day', 3)",
                  "ARRAY[TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-02 00:00:00', "
                  "TIMESTAMP '2024-01-03 00:00:00']",
                  "[2024-01-01, 2024-01-02, 2024-01-03]", DT::ARRAYTIMESTAMP,
                  "DATE start promoted to TIMESTAMP elements")
              .ex("DATE_SEQUENCE(TIMESTAMP '2024-01-01 00:00:00', INTERVAL '1 day', 0)",
                  "ARRAY[]::TIMESTAMP[]", "[]", DT::ARRAYTIMESTAMP, "Non-positive count is empty")
              .done(),
      .argument_writes = {{.param = "start", .times = 3},
                          {.param = "interval", .times = 3},
                          {.param = "count", .times = 3},
                          {.param = "interval", .times = 2},
                          {.param = "start", .times = 2},
                          // The serving runtime's steps are written from each field of the step.
                          {.param = "interval",
                           .times = 13,
                           .languages = {LanguageEnum::DATAFUSION}}},
  };
}

// --- UTC_TO_LOCAL, LOCAL_TO_UTC ------------------------------------------------------------------

namespace {

// What this does depends on the value it is given: a naive timestamp is read as wall time in the
// zone and becomes an instant, and an instant becomes the wall time of the zone. Two calls, one
// inside the other, therefore move a naive value between zones: 09:50 at 'UTC' and then at
// 'Europe/Paris' is 10:50 on 2024-03-15.
SqlglotNode at_zone(SqlglotNode value, SqlglotNode zone) {
  return sqltree::make(Kind::AtTimeZone, {{"this", std::move(value)}, {"zone", std::move(zone)}});
}

// DataFusion keeps whole seconds through text, and a NULL timestamp stays NULL.
SqlglotNode datafusion_shift(const SqlgBuild&, const SqlglotNode& ts, SqlglotNode shifted) {
  // One format serves for writing and for reading back, so the two cannot disagree. It has no
  // place for a fraction of a second.
  const char* const format = "%Y-%m-%d %H:%M:%S";
  // The text carries no zone, so reading it back gives a naive timestamp with the wall time of the
  // shifted value.
  const SqlglotNode as_text =
      sqltree::make(Kind::ToChar, {{"this", std::move(shifted)}, {"format", text(format)}});
  const SqlglotNode value = sqlg::sqlg_func("to_timestamp", {as_text, text(format)});
  // `ts` is here for the NULL test alone; the shift holds its own copy. This is why the zone
  // functions declare two writes of the timestamp for DataFusion.
  return case_of(NodeList{when(sqltree::is_(ts->copy(), sqltree::null()), sqltree::null())}, value);
}

// DuckDB's LOCAL_TO_UTC of the SQL texts `ts` and `tz`. A wall time the clocks show twice (the
// hour they are put back) is its first reading, as BigQuery reads it: DuckDB alone takes the
// second. The candidates are the wall time less the zone's offset a day before and a day after
// DuckDB's instant; the first that reads back as the wall time is the instant, else (an hour the
// clocks skip) DuckDB's own.
std::string duckdb_local_to_utc_sql(const std::string& ts, const std::string& tz) {
  // Tells whether a candidate instant, shown in the zone, gives the wall time that was asked for.
  auto reads_back = [](const std::string& c) {
    return "(" + c + " AT TIME ZONE 'UTC') AT TIME ZONE _tv_z = _tv_w";
  };
  // The inner difference is the zone's offset at the moment `moved`: its wall time there less its
  // UTC time. Taken from the wall time asked for, it gives an instant. For Paris at 02:30 on
  // 2024-10-27, DuckDB's instant is 01:30 UTC; a day earlier the offset is 2 hours, so the
  // candidate is 00:30 UTC, which reads back as 02:30 and is chosen.
  auto candidate = [](const std::string& moved) {
    return "_tv_w - (((" + moved + ") AT TIME ZONE 'UTC') AT TIME ZONE _tv_z - (" + moved + "))";
  };
  // The nested SELECTs name the arguments, then DuckDB's instant, then the two candidates, so each
  // argument is written once. The day after is needed too: at 12:00 on 2024-03-31 in Paris the
  // offset of the day before is an hour short and reads back as 13:00, while the second candidate
  // gives 10:00 UTC, which fits. At 02:30 that day, an hour skipped, neither fits. A NULL argument
  // makes both tests undecided and the ELSE gives NULL.
  return "(SELECT CASE WHEN " + reads_back("_tv_c1") + " THEN _tv_c1 WHEN " + reads_back("_tv_c2") +
         " THEN _tv_c2 ELSE _tv_u END FROM (SELECT _tv_w, _tv_z, _tv_u, " +
         candidate("_tv_u - INTERVAL 1 DAY") + " AS _tv_c1, " +
         candidate("_tv_u + INTERVAL 1 DAY") +
         " AS _tv_c2 FROM (SELECT _tv_w, _tv_z, (_tv_w AT TIME ZONE _tv_z) AT TIME ZONE 'UTC' AS "
         "_tv_u FROM (SELECT " +
         ts + " AS _tv_w, " + tz + " AS _tv_z))))";
}

// Both zone functions take the same two parameters; their texts differ, as the timestamp is UTC
// time in one and local time in the other.
dm::FunctionDocPtr zone_doc(std::string description, std::int64_t order, std::string ts_text,
                            std::string tz_text, DocReturn returns, std::string notes) {
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = order,
      .signatures = {DocSignature{
          .parameters = {DocParam("timestamp", "TIMESTAMP", std::move(ts_text)),
                         DocParam("timezone", "VARCHAR", std::move(tz_text))},
          .return_type = std::move(returns)}},
      .notes = std::move(notes),
  });
}

} // namespace

SqlglotNode _sqlg_utc_to_local(const SqlgBuild& b) {
  // Placed as it is in most cases below; DataFusion, which needs it twice, copies it for the
  // shift.
  const SqlglotNode ts = arg(b, "timestamp");
  const SqlglotNode tz = arg(b, "timezone");
  switch (b.ctx->base_language) {
  case LanguageEnum::DUCKDB:
    // The inner call reads the naive value as UTC, and the outer one gives its wall time in the
    // zone.
    return at_zone(at_zone(ts, text("UTC")), tz);
  case LanguageEnum::DATAFUSION:
    // Makes the same double shift as DuckDB's and then passes it through text, which leaves a
    // naive timestamp.
    return datafusion_shift(b, ts, at_zone(at_zone(ts->copy(), text("UTC")), tz));
  // Trino reads a naive timestamp in the session's time zone and keeps the zone in its answer:
  // the value is read in UTC and its wall time in the zone is the naive answer DuckDB gives.
  case LanguageEnum::TRINO:
    // The functions nest from the inside out: attach UTC to the value, show the same instant in
    // the zone, then drop the zone with the cast so that its wall time remains.
    return cast_to(
        b,
        sqlg::sqlg_func("at_timezone", {sqlg::sqlg_func("with_timezone", {ts, text("UTC")}), tz}),
        "TIMESTAMP");
  default:
    // BigQuery comes here, as it has no case of its own: DATETIME of a timestamp and a zone is the
    // wall time in that zone, which is also what its template writes.
    return sqltree::make(Kind::Datetime, {{"this", ts}, {"expression", tz}});
  }
}

// The mirror of `_sqlg_utc_to_local`: the zone is applied on the way in and UTC on the way out, so
// 14:30 in New York on 2024-03-15 becomes 18:30.
SqlglotNode _sqlg_local_to_utc(const SqlgBuild& b) {
  const SqlglotNode ts = arg(b, "timestamp");
  const SqlglotNode tz = arg(b, "timezone");
  switch (b.ctx->base_language) {
  case LanguageEnum::DUCKDB: {
    // The SQL built for the template is parsed here with placeholders in place of the arguments,
    // so the choice between two readings of a repeated hour is the same in both forms.
    const auto select = sqltree::parse_one(
        "SELECT " + duckdb_local_to_utc_sql(":lu_timestamp", ":lu_timezone"), "duckdb");
    return sqltree::replace_placeholders(select->list("expressions").at(0),
                                         {{"lu_timestamp", ts}, {"lu_timezone", tz}});
  }
  case LanguageEnum::DATAFUSION:
    // The zones are in the opposite order to UTC_TO_LOCAL: first the given zone, which makes the
    // instant, then UTC.
    return datafusion_shift(b, ts, at_zone(at_zone(ts->copy(), tz), text("UTC")));
  case LanguageEnum::TRINO:
    // `with_timezone` takes the fields as wall time in the zone, `at_timezone` shows that instant
    // in UTC, and the cast drops the zone.
    return cast_to(
        b,
        sqlg::sqlg_func("at_timezone", {sqlg::sqlg_func("with_timezone", {ts, tz}), text("UTC")}),
        "TIMESTAMP");
  // Has a case of its own, unlike in `_sqlg_utc_to_local`, and gives an instant where the default
  // below ends in a DATETIME.
  case LanguageEnum::BIGQUERY:
    // The naive value's wall time, read in the zone, is the instant BigQuery's TIMESTAMP holds.
    return sqltree::anonymous(
        "TIMESTAMP", {sqltree::anonymous("DATETIME", {_sqlg_timestamp(b, ts), text("UTC")}), tz});
  default:
    // Goes through text so that the value loses any tie to a zone: the fields are read again as
    // wall time in `tz`, and the outer node turns that instant into UTC wall time.
    return sqltree::make(
        Kind::Datetime,
        {{"this",
          sqltree::make(Kind::Timestamp, {{"this", cast_to(b, ts, "STRING")}, {"zone", tz}})},
         {"expression", text("UTC")}});
  }
}

FunctionConfig utc_to_local_function() {
  // Parenthesised whole: AT TIME ZONE binds looser than the :: cast an enclosing template writes.
  const std::string duckdb =
      "(({{ jterm(p('timestamp')) }} AT TIME ZONE 'UTC') AT TIME ZONE {{ jterm(p('timezone')) }})";
  // DuckDB and DataFusion share the template text, but the syntax tree treats DataFusion apart.
  // The two writes of the timestamp declared for it come from there, from the NULL test and the
  // shift in `datafusion_shift`; the template writes it once.
  return FunctionConfig{
      .name = "UTC_TO_LOCAL",
      .category = Cat::DATE_AND_TIME__TIMEZONE_CONVERSION,
      .templates = {{LanguageEnum::DUCKDB, duckdb},
                    {LanguageEnum::DATAFUSION, duckdb},
                    // Trino reads a naive timestamp in the session's time zone and keeps the
                    // zone in its answer: the value is read in UTC and its wall time in the zone
                    // is the naive answer DuckDB gives.
                    {LanguageEnum::TRINO, "CAST(AT_TIMEZONE(WITH_TIMEZONE({{ jterm(p('timestamp')) "
                                          "}}, 'UTC'), {{ jterm(p('timezone')) }}) AS TIMESTAMP)"},
                    {LanguageEnum::BIGQUERY,
                     "DATETIME({{ jterm(p('timestamp')) }}, {{ jterm(p('timezone')) }})"}},
      .positions = std::vector<std::string>{"timestamp", "timezone"},
      .eval_strategy = full(2),
      .inference_mode = shared::InferenceModeEnum::DYNAMIC,
      .signatures = sigs({{DT::TIMESTAMP, DT::VARCHAR, DT::TIMESTAMP}}),
      .sqlglot_builder = builder("_sqlg_utc_to_local", _sqlg_utc_to_local),
      .doc = zone_doc(
          "Interprets a naive UTC TIMESTAMP as an instant and returns it in the given timezone "
          "(TIMESTAMPTZ).",
          805, "Naive TIMESTAMP whose fields are UTC wall time",
          "Target IANA timezone name ('Europe/Paris') or fixed-offset name ('Etc/GMT-2' for "
          "UTC+2; sign is POSIX-inverted)",
          DocReturn("TIMESTAMPTZ", "The same instant expressed with the target zone"),
          "- The first argument must be a naive TIMESTAMP (not TIMESTAMPTZ); its fields are read "
          "as UTC.\n"
          "- Accepts IANA timezone names ('Europe/Paris', 'America/New_York') or fixed-offset "
          "names ('Etc/GMT-2' for UTC+2, 'Etc/GMT+5' for UTC-5)\n"
          "- Note: the sign in 'Etc/GMT\u00b1N' is POSIX-inverted \u2014 'Etc/GMT-2' means UTC+2\n"
          "- The return type is TIMESTAMPTZ(3)\n"
          "- Propagates NULL: if the input is NULL the result is NULL\n"
          "- Inverse direction (local wall time \u2192 UTC naive storage) uses LOCAL_TO_UTC()"),
      .examples = Examples()
                      .ex("UTC_TO_LOCAL(TIMESTAMP '2024-03-15 09:50:00', 'Europe/Paris')",
                          "TIMESTAMPTZ '2024-03-15 10:50:00'", "2024-03-15T10:50:00", DT::TIMESTAMP,
                          "UTC to Paris (CET, UTC+1 in March)")
                      .ex("UTC_TO_LOCAL(TIMESTAMP '2024-03-15 09:50:00', 'America/New_York')",
                          "TIMESTAMPTZ '2024-03-15 05:50:00'", "2024-03-15T05:50:00", DT::TIMESTAMP,
                          "UTC to New York (EDT, UTC-4 in March)")
                      .ex("UTC_TO_LOCAL(NULL(TIMESTAMP), 'Europe/Paris')", "NULL::TIMESTAMPTZ",
                          "NULL", DT::TIMESTAMP, "NULL propagates")
                      .done(),
      .skipif = {kTrinoCampaignSkipText},
      .argument_writes = {{.param = "timestamp",
                           .times = 2,
                           .languages = {shared::LanguageEnum::DATAFUSION}}},
  };
}

FunctionConfig local_to_utc_function() {
  // In spite of its name this text is used for DataFusion below; DuckDB's own template comes from
  // `duckdb_local_to_utc_sql`. It is parenthesised as a whole for the same reason as the one in
  // `utc_to_local_function`.
  const std::string duckdb =
      "(({{ jterm(p('timestamp')) }} AT TIME ZONE {{ jterm(p('timezone')) }}) AT TIME ZONE 'UTC')";
  // Each back end's template applies the given zone first and UTC second, and matches the case for
  // that language in `_sqlg_local_to_utc`. DuckDB's needs no entry in `argument_writes`, as its
  // innermost SELECT names each argument once.
  return FunctionConfig{
      .name = "LOCAL_TO_UTC",
      .category = Cat::DATE_AND_TIME__TIMEZONE_CONVERSION,
      .templates = {{LanguageEnum::DUCKDB, duckdb_local_to_utc_sql("{{ jterm(p('timestamp')) }}",
                                                                   "{{ jterm(p('timezone')) }}")},
                    {LanguageEnum::DATAFUSION, duckdb},
                    {LanguageEnum::TRINO, "CAST(AT_TIMEZONE(WITH_TIMEZONE({{ jterm(p('timestamp')) "
                                          "}}, {{ jterm(p('timezone')) }}), 'UTC') AS TIMESTAMP)"},
                    // The naive value's wall time, read in the zone, is the instant.
                    {LanguageEnum::BIGQUERY,
                     "TIMESTAMP(DATETIME(CAST({{ jterm(p('timestamp')) }} AS TIMESTAMP), 'UTC'), "
                     "{{ jterm(p('timezone')) }})"}},
      .positions = std::vector<std::string>{"timestamp", "timezone"},
      .eval_strategy = full(2),
      .inference_mode = shared::InferenceModeEnum::DYNAMIC,
      .signatures = sigs({{DT::TIMESTAMP, DT::VARCHAR, DT::TIMESTAMP}}),
      .sqlglot_builder = builder("_sqlg_local_to_utc", _sqlg_local_to_utc),
      .doc = zone_doc(
          "Treats a naive TIMESTAMP as local wall time in the given zone and returns the same "
          "instant as a naive UTC TIMESTAMP.",
          800, "Naive TIMESTAMP whose fields are local wall time in the named zone",
          "IANA timezone name ('Europe/Paris') or fixed-offset name ('Etc/GMT-2' for UTC+2; sign "
          "is POSIX-inverted)",
          DocReturn("TIMESTAMP", "UTC wall time for that instant (naive TIMESTAMP)"),
          "- The first argument must be a naive TIMESTAMP (not TIMESTAMPTZ); pair with "
          "MAKE_TIMESTAMP() when building from calendar parts.\n"
          "- Accepts the same timezone names as UTC_TO_LOCAL()\n"
          "- Note: the sign in 'Etc/GMT\u00b1N' is POSIX-inverted \u2014 'Etc/GMT-2' means UTC+2\n"
          "- Propagates NULL when the timestamp is NULL\n"
          "- Presentation of a UTC-stored instant in a zone uses UTC_TO_LOCAL()"),
      .examples =
          Examples()
              .ex("LOCAL_TO_UTC(MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day, 14 AS "
                  "hour, 30 AS minute, 45 AS second)), 'Europe/Paris')",
                  "TIMESTAMP '2024-03-15 13:30:45'", "2024-03-15T13:30:45", DT::TIMESTAMP,
                  "Local Paris wall time \u2192 UTC (CET = UTC+1 in March)")
              .ex("LOCAL_TO_UTC(TIMESTAMP '2024-03-15 14:30:00', 'America/New_York')",
                  "TIMESTAMP '2024-03-15 18:30:00'", "2024-03-15T18:30:00", DT::TIMESTAMP,
                  "Local New York wall time \u2192 UTC (EDT, UTC-4 in March)")
              .ex("LOCAL_TO_UTC(NULL(TIMESTAMP), 'Europe/Paris')", "NULL::TIMESTAMP", "NULL",
                  DT::TIMESTAMP, "NULL propagates")
              .done(),
      .skipif = {kTrinoCampaignSkipText},
      .argument_writes = {{.param = "timestamp",
                           .times = 2,
                           .languages = {shared::LanguageEnum::DATAFUSION}}},
  };
}

} // namespace tarnvale::translator::functions::sql::dateandtime
