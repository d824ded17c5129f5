#include "components/translator/functions/sql/math.h"

#include <algorithm>
#include <array>

#include "components/registry/features.h"
#include "components/translator/format/helpers.h"
#include "components/translator/functions/sql/aggregate.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "components/translator/functions/sql/conversion.h"
#include "components/translator/operator_chains.h"
#include "components/translator/sqlg/nodes.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"

namespace tarnvale::translator::functions::sql {

namespace math {

using namespace comparison::detail;
using comparison::SignatureMap;
using dm::DocGenericType;
using dm::DocGenericTypeFamily;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionDoc;
using dm::OperatorDoc;
using format::Prec;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Kind;
using DT = shared::DataTypeEnum;

namespace {

// A documented signature's notes: a line break, one "- " line per note each ended by a line
// break, then twenty blanks.
std::string sig_notes(std::initializer_list<std::string_view> lines) {
  std::string out = "\n";
  for (std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  return out + std::string(20, ' ');
}

SqlglotNode lowered(const SqlgBuild& b, std::string_view name) {
  return b.recurse(b.p(name));
}

// BigQuery computes every integer in INT64: a result declared TINYINT, SMALLINT or INT that leaves
// its type's range stops the query, as DuckDB's and Trino's overflow does, instead of answering a
// value the type cannot hold. The value is written twice, its operands being columns (the
// definitions declare it); a NULL passes (NOT BETWEEN is NULL).
std::string bigquery_narrow_integer_template(const std::string& value) {
  const auto checked = [&value](const char* low, const char* high) {
    return "IF(" + value + " NOT BETWEEN " + low + " AND " + high +
           ", ERROR({{ stop_text('Value out of range for ' ~ "
           "gto(identifier).serialize(language=LanguageEnum.DUCKDB), identifier, "
           "local_features) }}), " +
           value + ")";
  };
  return "{% if language == LanguageEnum.BIGQUERY and gto(identifier).is_tinyint() %}" +
         checked("-128", "127") +
         "{% elif language == LanguageEnum.BIGQUERY and gto(identifier).is_smallint() %}" +
         checked("-32768", "32767") +
         "{% elif language == LanguageEnum.BIGQUERY and gto(identifier).is_int() %}" +
         checked("-2147483648", "2147483647") + "{% else %}" + value + "{% endif %}";
}

SqlglotNode bigquery_narrow_integer(const SqlgBuild& b, SqlglotNode value) {
  if (b.ctx->base_language != LanguageEnum::BIGQUERY)
    return value;
  const dm::TypePtr type = b.gto(value::Value(b.identifier));
  if (!type || !(type->is_tinyint() || type->is_smallint() || type->is_int()))
    return value;
  const std::int64_t low = type->is_tinyint() ? -128 : type->is_smallint() ? -32768 : -2147483648LL;
  const std::int64_t high = type->is_tinyint() ? 127 : type->is_smallint() ? 32767 : 2147483647;
  return sqltree::if_(
      sqltree::not_(sqltree::between(value->copy(), sqltree::literal_number(low),
                                     sqltree::literal_number(high))),
      sqlg::sqlg_func("ERROR", {b.stop_text(std::string(conversion::kIntegerRangeStop) +
                                            type->serialize(LanguageEnum::DUCKDB))}),
      value);
}

// BigQuery's check of a narrower integer result writes the operands twice.
std::vector<dm::ArgumentWrites> bigquery_narrow_writes(std::initializer_list<const char*> params) {
  std::vector<dm::ArgumentWrites> out;
  for (const char* param : params)
    out.push_back({.param = param,
                   .times = 2,
                   .languages = {LanguageEnum::BIGQUERY},
                   .types = {DT::TINYINT, DT::SMALLINT, DT::INT}});
  return out;
}

// Integer arithmetic computes in its declared type: an operand is cast to it, since the database
// may type it narrower (DuckDB and Trino read 100000 as a 32-bit INTEGER, and 100000 * 100000
// then overflows although the product is declared BIGINT). An associative operator (`chained`)
// writes its whole chain at once, as `integer_chain` below does on the other emitter.
std::string integer_arithmetic_template(const char* op, bool chained = false) {
  const std::string t = "get_data_type_string(gt(identifier), language)";
  const std::string integer =
      chained
          ? std::string("CAST({{ chain('binary', '") + op + "', " + t + ") }} AS {{ " + t + " }})"
          : std::string("CAST(CAST({{ jterm(p('expr1')) }} AS {{ ") + t + " }}) " + op +
                " CAST({{ jterm(p('expr2')) }} AS {{ " + t + " }}) AS {{ " + t + " }})";
  return "{% if gto(identifier).is_xxxint() %}" + bigquery_narrow_integer_template(integer) +
         "{% else %}CAST({{ jterm(p('expr1')) }} " + op + " {{ jterm(p('expr2')) }} AS {{ " + t +
         " }}){% endif %}";
}

// The serving runtime's integer product wraps past its type in silence: it is checked.
constexpr std::string_view kProductOutOfRange =
    "MULTIPLY-OUT-OF-RANGE: Multiplication result is out of range for ";

// The serving runtime's integer chain of sums and products rooted at the feature, checked once as
// `serving_integer_chain` writes it on the other emitter, the stop naming the feature with
// `message`; `otherwise` for a result of no integer type.
std::string serving_chain_template(std::string_view message, const std::string& otherwise) {
  return "{% if gto(identifier).is_xxxint() %}{% set _tv_bounds %}" +
         std::string(aggregate::_INTEGER_BOUNDS_TEMPLATE) + "{% endset %}{% set _tv_stop %}" +
         aggregate::_out_of_range_stop_template(message) +
         "{% endset %}CAST({{ chain('serving', _tv_bounds ~ '|' ~ _tv_stop, none) }} AS {{ "
         "get_data_type_string(gt(identifier), language) }}){% else %}" +
         otherwise + "{% endif %}";
}

std::string serving_product_template() {
  return serving_chain_template(kProductOutOfRange,
                                "CAST({{ jterm(p('expr1')) }} * {{ jterm(p('expr2')) }} AS {{ "
                                "get_data_type_string(gt(identifier), language) }})");
}

// An integer sum, difference or negation past its type stops in the database's own words (an
// overflow of the addition, the subtraction, the negation or the cast) naming neither the feature
// nor the type: a whole chain of them (`a - b + -c`) is made wide (a HUGEINT, a DECIMAL(38, 0),
// a BIGNUMERIC, which hold any sum of the operands a query can have) and checked once, on top, so
// that a total back within the type is exact whatever a partial sum passed on the way. One check a
// chain matters: DuckDB's time for its lambdas grows with the square of their number in a query.
// The stop names the operation of the chain's top.
constexpr std::string_view kSumOutOfRange =
    "ADD-OUT-OF-RANGE: Addition result is out of range for ";
constexpr std::string_view kDifferenceOutOfRange =
    "SUBTRACT-OUT-OF-RANGE: Subtraction result is out of range for ";
constexpr std::string_view kNegationOutOfRange =
    "NEGATE-OUT-OF-RANGE: Negation result is out of range for ";
// ABS leaves its type at the type's lowest value only; taken wide, it is checked as a chain is.
constexpr std::string_view kAbsOutOfRange = "ABS-OUT-OF-RANGE: ABS() result is out of range for ";

// The serving runtime's check of a chain of sums (see `serving_chain_template`); `otherwise` for a
// result of no integer type.
std::string checked_signed_chain_template(std::string_view message, const std::string& otherwise) {
  return serving_chain_template(message, otherwise);
}

// A whole chain of integer additions, subtractions and negations written at once, balanced, each
// operand cast to the declared type, as `signed_integer_chain` writes it unchecked: nested one in
// another, a long chain would pass the expression depth the database parses. `otherwise` for a
// result of no integer type.
std::string plain_signed_chain_template(const std::string& otherwise) {
  const std::string t = "get_data_type_string(gt(identifier), language)";
  return "{% if gto(identifier).is_xxxint() %}" +
         bigquery_narrow_integer_template("CAST({{ chain('signed', '(_TV_L _TV_O _TV_R)', " + t +
                                          ") }} AS {{ " + t + " }})") +
         "{% else %}" + otherwise + "{% endif %}";
}

std::string plain_sum_template() {
  return plain_signed_chain_template("CAST({{ jterm(p('expr1')) }} + {{ jterm(p('expr2')) }} AS {{ "
                                     "get_data_type_string(gt(identifier), language) }})");
}

std::string checked_sum_template() {
  return checked_signed_chain_template(
      kSumOutOfRange, "CAST({{ jterm(p('expr1')) }} + {{ jterm(p('expr2')) }} AS {{ "
                      "get_data_type_string(gt(identifier), language) }})");
}

std::string checked_abs_template(LanguageEnum language) {
  return "{% if gto(identifier).is_xxxint() %}CAST(" +
         aggregate::_checked_integer_template(language,
                                              "ABS(CAST({{ jterm(p('expr')) }} AS " +
                                                  aggregate::_wide_integer_type(language) + "))",
                                              kAbsOutOfRange) +
         " AS {{ get_data_type_string(gt(identifier), language) }}){% else %}ABS({{ "
         "jterm(p('expr')) }}){% endif %}";
}

// DuckDB, Trino and BigQuery stop the query on an integer overflow of their own (of the
// arithmetic or of the cast to the declared type), so there the arithmetic is written as it
// stands; only the serving runtime, whose integer arithmetic wraps in silence, is checked.
bool checks_integers(const SqlgBuild& b) {
  return b.ctx->base_language == LanguageEnum::DATAFUSION;
}

// The serving runtime's integer arithmetic wraps past its type in its released versions; its
// check of a chain (see `serving_checked_chain_form`) or of an ABS writes each operand several
// times, so an operand gets a column of its own where it is computed, the chain's own links
// excepted.
std::vector<dm::ArgumentWrites> serving_checked_writes(std::initializer_list<const char*> params,
                                                       int times = 3) {
  std::vector<dm::ArgumentWrites> out;
  for (const char* param : params)
    out.push_back({.param = param,
                   .times = times,
                   .languages = {LanguageEnum::DATAFUSION},
                   .types = {DT::TINYINT, DT::SMALLINT, DT::INT, DT::BIGINT}});
  return out;
}

std::vector<dm::ArgumentWrites> joined_writes(std::vector<dm::ArgumentWrites> a,
                                              const std::vector<dm::ArgumentWrites>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Trino's date or timestamp moved by an interval literal of both of its kinds, one kind after the
// other (as `trino_mixed_interval_shift` builds it); `otherwise` for any other operands. `op` is
// "+" or "-"; an interval may stand first only in a sum.
std::string trino_mixed_interval_template(const char* op, const std::string& otherwise) {
  const std::string o(op);
  const std::string cast_end = " AS {{ get_data_type_string(gt(identifier), language) }})";
  const auto moved_by = [&](const char* moved, const char* interval) {
    return std::string("(gto(p('") + moved + "')).is_date() or gto(p('" + moved +
           "')).is_timestamp()) and trino_mixed_interval(p('" + interval + "'))";
  };
  const auto shift = [&](const char* moved, const char* interval) {
    return std::string("CAST({{ trino_interval_shift(jterm(p('") + moved + "')), gto(p('" + moved +
           "')).is_date(), p('" + interval + "'), '" + o + "') }}" + cast_end;
  };
  std::string text = "{% if " + moved_by("expr1", "expr2") + " %}" + shift("expr1", "expr2");
  if (o == "+")
    text += "{% elif " + moved_by("expr2", "expr1") + " %}" + shift("expr2", "expr1");
  return text + "{% else %}" + otherwise + "{% endif %}";
}

// BigQuery moves a TIMESTAMP by no interval with a month or year part; its DATETIME, the wall
// clock in UTC, is moved by any interval as DuckDB moves its TIMESTAMP (months, then days, then
// the time), and read back in UTC. `op` is "+" or "-"; an interval may stand first only in a sum.
// The difference of two TIMESTAMPs is all hours on BigQuery (719:59:59); DuckDB counts its whole
// days apart (29 days 23:59:59), which its parts, its text and its ISO form show: JUSTIFY_HOURS
// gives BigQuery's the same days.
std::string bigquery_timestamp_shift_template(const char* op, const std::string& otherwise) {
  const std::string o(op);
  std::string text = "{% if gto(p('expr1')).is_timestamp() and gto(p('expr2')).is_interval() %}"
                     "TIMESTAMP(DATETIME({{ jterm(p('expr1')) }}, 'UTC') " +
                     o + " {{ jterm(p('expr2')) }}, 'UTC')";
  if (o == "+")
    text += "{% elif gto(p('expr1')).is_interval() and gto(p('expr2')).is_timestamp() %}"
            "TIMESTAMP({{ jterm(p('expr1')) }} + DATETIME({{ jterm(p('expr2')) }}, 'UTC'), 'UTC')";
  else
    text += "{% elif gto(p('expr1')).is_timestamp() and gto(p('expr2')).is_timestamp() %}"
            "JUSTIFY_HOURS({{ jterm(p('expr1')) }} - {{ jterm(p('expr2')) }})";
  return text + "{% else %}" + otherwise + "{% endif %}";
}

// The builder's side of `bigquery_timestamp_shift_template`: the moved TIMESTAMP or the difference
// in days and time, or nullptr where the dialect is not BigQuery or the operands are neither a
// TIMESTAMP and an INTERVAL nor two TIMESTAMPs.
SqlglotNode bigquery_timestamp_shift(const SqlgBuild& b, Kind kind, const SqlglotNode& left,
                                     const SqlglotNode& right) {
  if (b.ctx->base_language != LanguageEnum::BIGQUERY)
    return nullptr;
  const auto t1 = b.gto(b.p("expr1"));
  const auto t2 = b.gto(b.p("expr2"));
  if (!t1 || !t2)
    return nullptr;
  const auto wall_clock = [](const SqlglotNode& ts) {
    return sqltree::anonymous("DATETIME", {ts, sqltree::literal_string("UTC")});
  };
  SqlglotNode moved;
  if (t1->is_timestamp() && t2->is_interval())
    moved = sqltree::make(kind, {{"this", wall_clock(left)}, {"expression", right}});
  else if (kind == Kind::Add && t1->is_interval() && t2->is_timestamp())
    moved = sqltree::make(kind, {{"this", left}, {"expression", wall_clock(right)}});
  else if (kind == Kind::Sub && t1->is_timestamp() && t2->is_timestamp())
    return sqltree::anonymous("JUSTIFY_HOURS",
                              {sqltree::make(kind, {{"this", left}, {"expression", right}})});
  else
    return nullptr;
  return sqltree::anonymous("TIMESTAMP", {moved, sqltree::literal_string("UTC")});
}

// BigQuery stops a query whose float sum, difference or product leaves the doubles ("double
// overflow") where DuckDB answers the infinity IEEE arithmetic gives. Its SAFE_ form is NULL
// exactly there (or for a NULL operand), and the signs of the operands, read once more, give the
// infinity its sign (NULL again for a NULL operand). Each operand is read twice.
constexpr std::string_view kBigQueryFloatSum =
    "COALESCE(SAFE_ADD(_TV_P1, _TV_P2), IEEE_DIVIDE(SIGN(_TV_P1) + SIGN(_TV_P2), 0))";
constexpr std::string_view kBigQueryFloatDifference =
    "COALESCE(SAFE_SUBTRACT(_TV_P1, _TV_P2), IEEE_DIVIDE(SIGN(_TV_P1) - SIGN(_TV_P2), 0))";
constexpr std::string_view kBigQueryFloatProduct =
    "COALESCE(SAFE_MULTIPLY(_TV_P1, _TV_P2), IEEE_DIVIDE(SIGN(_TV_P1) * SIGN(_TV_P2), 0))";

// BigQuery's POW stops where the C library's pow answers an infinity (an overflow, zero to a
// negative power) or NaN (a negative base to a fractional power); DuckDB answers those. SAFE.POW
// is NULL exactly there, and the answer is made from the operands, each written once in a one-row
// subquery: NaN for a negative base to a fractional power, else an infinity, negative for a
// negative base to an odd integer power, -0 included (its inverse is -inf): -0 to the power -1 is
// -inf, to the power -0.5 +inf.
constexpr std::string_view kBigQueryFloatPower =
    "(SELECT COALESCE(SAFE.POW(_tv_b, _tv_e), IF(_tv_b IS NULL OR _tv_e IS NULL, NULL, "
    "IF(_tv_b < 0 AND _tv_e != TRUNC(_tv_e), IEEE_DIVIDE(0, 0), IEEE_DIVIDE(IF(IEEE_DIVIDE(1, "
    "_tv_b) < 0 AND _tv_e = TRUNC(_tv_e) AND _tv_e / 2 != TRUNC(_tv_e / 2), -1, 1), 0)))) FROM "
    "(SELECT _TV_P1 AS _tv_b, _TV_P2 AS _tv_e))";
// BigQuery's EXP, COSH and SINH stop on an overflow, DuckDB answers the infinity; the SAFE. form
// is NULL exactly there, and the argument's sign gives the infinity its own (NULL for NULL).
constexpr std::string_view kBigQueryExp =
    "COALESCE(SAFE.EXP(_TV_P1), IEEE_DIVIDE(SIGN(_TV_P1), 0))";
constexpr std::string_view kBigQueryCosh =
    "COALESCE(SAFE.COSH(_TV_P1), IEEE_DIVIDE(ABS(SIGN(_TV_P1)), 0))";
constexpr std::string_view kBigQuerySinh =
    "COALESCE(SAFE.SINH(_TV_P1), IEEE_DIVIDE(SIGN(_TV_P1), 0))";

// SQRT, LN, ACOS and ASIN outside their domain stop the query on DuckDB and BigQuery; their
// values there are NaN (LN of zero is -inf), as the C library gives them.
constexpr std::string_view kDuckDbSqrt =
    "CASE WHEN _TV_P1 < 0 THEN CAST('NaN' AS DOUBLE) ELSE SQRT(_TV_P1) END";
constexpr std::string_view kBigQuerySqrt = "IF(_TV_P1 < 0, IEEE_DIVIDE(0, 0), SQRT(_TV_P1))";
constexpr std::string_view kDuckDbLn =
    "CASE WHEN _TV_P1 < 0 THEN CAST('NaN' AS DOUBLE) WHEN _TV_P1 = 0 THEN CAST('-Infinity' AS "
    "DOUBLE) ELSE LN(_TV_P1) END";
constexpr std::string_view kBigQueryLn = "CASE WHEN _TV_P1 < 0 THEN IEEE_DIVIDE(0, 0) WHEN _TV_P1 "
                                         "= 0 THEN IEEE_DIVIDE(-1, 0) ELSE LN(_TV_P1) END";
// LOG of a base and a number is LN(number) / LN(base), the logarithms taking LN's values outside
// its domain (NaN below zero, -inf at zero) and the quotient IEEE's: NaN for a negative base or
// number, -inf for zero to a base above 1, +inf to a base below 1, +-inf or NaN for the base 1,
// a signed zero for the base 0. Both engines stop the query there; inside the domain the engine's
// own LOG answers. BigQuery's is NaN for a base of +inf too, where the quotient is 0. _TV_P1 is
// the base, _TV_P2 the number.
constexpr std::string_view kDuckDbLog =
    "CASE WHEN _TV_P2 > 0 AND _TV_P1 > 0 AND _TV_P1 != 1 THEN LOG(_TV_P1, _TV_P2) ELSE (CASE WHEN "
    "_TV_P2 < 0 THEN CAST('NaN' AS DOUBLE) WHEN _TV_P2 = 0 THEN CAST('-Infinity' AS DOUBLE) ELSE "
    "LN(_TV_P2) END) / (CASE WHEN _TV_P1 < 0 THEN CAST('NaN' AS DOUBLE) WHEN _TV_P1 = 0 THEN "
    "CAST('-Infinity' AS DOUBLE) ELSE LN(_TV_P1) END) END";
constexpr std::string_view kBigQueryLog =
    "CASE WHEN _TV_P2 > 0 AND _TV_P1 > 0 AND _TV_P1 != 1 AND _TV_P1 < IEEE_DIVIDE(1, 0) THEN "
    "LOG(_TV_P2, _TV_P1) ELSE IEEE_DIVIDE(CASE WHEN _TV_P2 < 0 THEN IEEE_DIVIDE(0, 0) WHEN _TV_P2 "
    "= 0 THEN IEEE_DIVIDE(-1, 0) ELSE LN(_TV_P2) END, CASE WHEN _TV_P1 < 0 THEN IEEE_DIVIDE(0, 0) "
    "WHEN _TV_P1 = 0 THEN IEEE_DIVIDE(-1, 0) ELSE LN(_TV_P1) END) END";

constexpr std::string_view kDuckDbAcos =
    "CASE WHEN ABS(_TV_P1) > 1 THEN CAST('NaN' AS DOUBLE) ELSE ACOS(_TV_P1) END";
constexpr std::string_view kBigQueryAcos = "IF(ABS(_TV_P1) > 1, IEEE_DIVIDE(0, 0), ACOS(_TV_P1))";
constexpr std::string_view kDuckDbAsin =
    "CASE WHEN ABS(_TV_P1) > 1 THEN CAST('NaN' AS DOUBLE) ELSE ASIN(_TV_P1) END";
constexpr std::string_view kBigQueryAsin = "IF(ABS(_TV_P1) > 1, IEEE_DIVIDE(0, 0), ASIN(_TV_P1))";

// BigQuery has neither RADIANS nor DEGREES: the factor is computed first, so that no product
// leaves the doubles on the way; degrees of a huge angle that do are the infinity of its sign.
constexpr std::string_view kBigQueryRadians = "(_TV_P1) * (ACOS(-1) / 180)";
constexpr std::string_view kBigQueryDegrees =
    "COALESCE(SAFE_MULTIPLY(_TV_P1, 180 / ACOS(-1)), IEEE_DIVIDE(SIGN(_TV_P1), 0))";

// The sign of a float as a whole number: BigQuery's SIGN of NaN is NaN, which no INT64 holds;
// DuckDB answers 0, as the comparisons do here.
constexpr std::string_view kBigQueryFloatSign =
    "CAST(_TV_P1 > 0 AS INT64) - CAST(_TV_P1 < 0 AS INT64)";

// The BigQuery template of a float result in `text`, else `otherwise`.
std::string bigquery_float_guard_template(std::string_view text, const std::string& otherwise) {
  return "{% if gto(identifier).is_xxxfloat() %}CAST(" +
         _bigquery_template(text, {"expr1", "expr2"}) +
         " AS {{ get_data_type_string(gt(identifier), language) }}){% else %}" + otherwise +
         "{% endif %}";
}

// The builder's side: the guarded form over the lowered operands for a float result on BigQuery,
// nullptr elsewhere.
SqlglotNode bigquery_float_guard(const SqlgBuild& b, std::string_view text, const SqlglotNode& left,
                                 const SqlglotNode& right) {
  if (b.ctx->base_language != LanguageEnum::BIGQUERY)
    return nullptr;
  const dm::TypePtr type = b.gto(value::Value(b.identifier));
  if (!type || !type->is_xxxfloat())
    return nullptr;
  return sqltree::cast(_sqlg_bigquery_nodes(text, {left, right}), b.type_for(), false);
}

// Operands a guarded float form reads twice on BigQuery.
std::vector<dm::ArgumentWrites> bigquery_float_guard_writes() {
  return {{.param = "expr1",
           .times = 2,
           .languages = {LanguageEnum::BIGQUERY},
           .types = {DT::DOUBLE, DT::FLOAT}},
          {.param = "expr2",
           .times = 2,
           .languages = {LanguageEnum::BIGQUERY},
           .types = {DT::DOUBLE, DT::FLOAT}}};
}

// BigQuery multiplies two NUMERICs as a NUMERIC, rounding the product to 9 fractional digits and
// refusing one past 29 whole digits: where the product's DECIMAL passes NUMERIC (and so is cast
// to BIGNUMERIC), the left factor is taken to BIGNUMERIC first so that the product is exact. The
// template's test is datamodel::decimal_needs_bignumeric written for the template engine.
const std::string kBigqueryWideProduct =
    "gto(identifier).is_decimal() and gto(identifier).width is not none and "
    "gto(identifier).scale is not none and (gto(identifier).scale > 9 or "
    "gto(identifier).width - gto(identifier).scale > 29)";

bool bigquery_wide_product(const SqlgBuild& b) {
  if (b.ctx->base_language != LanguageEnum::BIGQUERY)
    return false;
  const dm::TypePtr type = b.gto(value::Value(b.identifier));
  if (!type || !type->is_decimal() || !type->is_scalar())
    return false;
  const auto& d = static_cast<const dm::ScalarType&>(*type);
  return dm::decimal_needs_bignumeric(d.width.value_or(0), d.scale.value_or(0));
}

// DuckDB keeps the sum, difference or product of two operands of at most 18 digits in 64 bits
// and stops on the first value past them, whatever type the result is cast to afterwards: where
// the declared DECIMAL is wider, a DECIMAL operand is taken to that width first, so that DuckDB
// computes in 128 bits. The template's tests are those of `duckdb_widened_operand`.
constexpr std::int64_t kDuckdbNarrowDecimalWidth = 18;

std::string duckdb_narrow_operand_test(const std::string& operand) {
  const std::string t = "gto(" + operand + ")";
  return "(" + t + ".is_decimal() and " + t + ".width is not none and " + t +
         ".width <= " + std::to_string(kDuckdbNarrowDecimalWidth) + " or " + t +
         ".is_tinyint() or " + t + ".is_smallint() or " + t + ".is_int())";
}

const std::string kDuckdbWidenedOperands =
    "gto(identifier).is_decimal() and gto(identifier).width is not none and gto(identifier).width "
    "> " +
    std::to_string(kDuckdbNarrowDecimalWidth) + " and " + duckdb_narrow_operand_test("p('expr1')") +
    " and " + duckdb_narrow_operand_test("p('expr2')");

// The DuckDB template of `op` between the operands with the first DECIMAL of them widened, where
// `kDuckdbWidenedOperands` holds, else `otherwise`.
std::string duckdb_widened_template(const char* op, const std::string& otherwise) {
  const auto widened = [](const char* operand) {
    return std::string("CAST({{ jterm(p('") + operand +
           "')) }} AS DECIMAL({{ gto(identifier).width }}, {{ gto(p('" + operand + "')).scale }}))";
  };
  const std::string t = "{{ get_data_type_string(gt(identifier), language) }}";
  return "{% if " + kDuckdbWidenedOperands + " %}{% if gto(p('expr1')).is_decimal() %}CAST(" +
         widened("expr1") + " " + op + " {{ jterm(p('expr2')) }} AS " + t +
         "){% else %}CAST({{ jterm(p('expr1')) }} " + op + " " + widened("expr2") + " AS " + t +
         "){% endif %}{% else %}" + otherwise + "{% endif %}";
}

// The builder's side: `operand`, the lowered node of `position`, taken to the declared width where
// DuckDB needs it and it is the first DECIMAL operand; else `operand` unchanged.
SqlglotNode duckdb_widened_operand(const SqlgBuild& b, std::string_view position,
                                   SqlglotNode operand) {
  if (b.ctx->base_language != LanguageEnum::DUCKDB)
    return operand;
  const dm::TypePtr result = b.gto(value::Value(b.identifier));
  const auto* r = dynamic_cast<const dm::ScalarType*>(result.get());
  if (!result || !result->is_decimal() || !r || !r->width || *r->width <= kDuckdbNarrowDecimalWidth)
    return operand;
  const auto narrow = [](const dm::TypePtr& t) {
    if (t && t->is_decimal()) {
      const auto* d = dynamic_cast<const dm::ScalarType*>(t.get());
      return d && d->width && *d->width <= kDuckdbNarrowDecimalWidth;
    }
    return t && (t->is_tinyint() || t->is_smallint() || t->is_int());
  };
  const dm::TypePtr left = b.gto(b.p("expr1"));
  const dm::TypePtr right = b.gto(b.p("expr2"));
  if (!narrow(left) || !narrow(right))
    return operand;
  const std::string_view taken = left->is_decimal() ? "expr1" : "expr2";
  if (position != taken)
    return operand;
  const auto& d = dynamic_cast<const dm::ScalarType&>(*(taken == "expr1" ? left : right));
  return sqltree::paren(sqltree::cast(std::move(operand),
                                      "DECIMAL(" + std::to_string(*r->width) + ", " +
                                          std::to_string(d.scale.value_or(0)) + ")",
                                      "duckdb", false),
                        false);
}

// An operand that is cast to the declared type already (the result of another integer operation)
// is not cast again.
SqlglotNode in_declared_integer_type(const SqlgBuild& b, SqlglotNode operand) {
  const dm::TypePtr type = b.gto(value::Value(b.identifier));
  if (!type || !type->is_xxxint())
    return operand;
  const SqlglotNode declared = b.type_for();
  if (operand->kind() == Kind::Cast && operand->node("to") &&
      operand->node("to")->equals(*declared))
    return operand;
  return sqltree::cast(std::move(operand), declared, false);
}

// An operand of an arithmetic operator, parenthesised unless it is a cast, which needs none.
SqlglotNode operand_paren(SqlglotNode operand) {
  return operand->kind() == Kind::Cast ? operand : sqltree::paren(std::move(operand), false);
}

// The serving runtime's integer chain of sums, differences, negations and products rooted at the
// feature, checked once on top as `serving_checked_chain_form` writes it, the stop naming the
// chain's top with `message`. Each operand is lowered once and written as the form reads it.
SqlglotNode serving_integer_chain(const SqlgBuild& b, std::string_view message) {
  const dm::TypePtr type = b.gto(value::Value(b.identifier));
  if (!type || !type->is_xxxint())
    throw shared::ApplicationException("CHECKED-INTEGER-TYPE",
                                       "A checked integer is not typed as an integer.");
  const std::vector<ProductTerm> terms =
      product_chain_terms(b.identifier, *b.ctx->local_features,
                          [&b](const sqlg::FeatureName& name) { return b.inlines(name); });
  const auto joined = [](Kind kind) {
    return std::function<SqlglotNode(SqlglotNode, SqlglotNode)>(
        [kind](SqlglotNode l, SqlglotNode r) {
          return sqltree::paren(
              sqltree::make(kind, {{"this", std::move(l)}, {"expression", std::move(r)}}), false);
        });
  };
  const std::function<SqlglotNode(SqlglotNode, bool, SqlglotNode)> signed_join =
      [](SqlglotNode l, bool minus, SqlglotNode r) {
        return sqltree::paren(sqltree::make(minus ? Kind::Sub : Kind::Add,
                                            {{"this", std::move(l)}, {"expression", std::move(r)}}),
                              false);
      };
  const auto as_double = [](const SqlglotNode& x) {
    return sqltree::cast(x->copy(), "DOUBLE", "datafusion", false);
  };
  bool products = false;
  SqlglotNode known;
  std::vector<SignedTerm<SqlglotNode>> wide, bound;
  std::vector<SqlglotNode> doubled;
  for (const ProductTerm& term : terms) {
    std::vector<SqlglotNode> w, g;
    for (const sqlg::ExprPtr& factor : term.factors) {
      SqlglotNode x = b.recurse(factor);
      if (!known)
        for (const SqlglotNode& n : x->walk(false))
          if (n->kind() == Kind::Column) {
            known = x;
            break;
          }
      g.push_back(
          sqltree::anonymous("GREATEST", {sqltree::make(Kind::Abs, {{"this", as_double(x)}}),
                                          sqltree::literal_number(std::int64_t{1})}));
      // A literal is never NULL: the sum that looks for a NULL operand leaves it out.
      if (terms.size() == 1 || x->kind() != Kind::Literal)
        doubled.push_back(as_double(x));
      w.push_back(aggregate::_sqlg_wide_integer(b, x));
    }
    products = products || term.factors.size() > 1;
    wide.push_back({balanced<SqlglotNode>(std::move(w), joined(Kind::Mul)), term.negative});
    bound.push_back({balanced<SqlglotNode>(std::move(g), joined(Kind::Mul)), false});
  }
  const auto summed = [&signed_join](std::vector<SignedTerm<SqlglotNode>> parts) {
    SignedTerm<SqlglotNode> sum = balanced_signed(std::move(parts), signed_join);
    // A whole chain taken away is taken from 0.
    return sum.negative
               ? signed_join(sqltree::literal_number(std::int64_t{0}), true, std::move(sum.value))
               : std::move(sum.value);
  };
  const bool one_product = terms.size() == 1;
  SqlglotNode w = summed(std::move(wide));
  SqlglotNode g = products ? summed(std::move(bound)) : w;
  SqlglotNode d = !products || doubled.empty() ? w
                  : one_product ? balanced<SqlglotNode>(std::move(doubled), joined(Kind::Mul))
                                : balanced<SqlglotNode>(std::move(doubled), joined(Kind::Add));
  if (!known)
    known = w;
  SqlglotNode checked = _sqlg_form_nodes(
      serving_checked_chain_form(products, one_product, aggregate::_integer_bounds_sql(*type)),
      "datafusion", "SERVING-FORM-PARSE", "A serving form of the catalogue does not parse.",
      {w, g, d, known});
  checked = _sqlg_replace_column(
      checked, "_TV_STOP",
      b.stop_text(std::string(message) + type->serialize(LanguageEnum::DUCKDB)));
  return sqltree::cast(std::move(checked), b.type_for(), false);
}

// A chain of integer ADD or MULTIPLY (`kind`) written as one balanced tree: each operand cast
// once to the declared type, the tree cast once on top. Written as nested binary nodes, a long
// chain passes the expression depth the database parses. On the serving runtime, whose integer
// arithmetic wraps, a product is checked once on top; a sum there is a signed chain.
SqlglotNode integer_chain(const SqlgBuild& b, Kind kind) {
  if (b.ctx->base_language == LanguageEnum::DATAFUSION && kind == Kind::Mul)
    return serving_integer_chain(b, kProductOutOfRange);
  const std::vector<sqlg::ExprPtr> operands =
      chain_operands(b.identifier, {"expr1", "expr2"}, false, *b.ctx->local_features,
                     [&b](const sqlg::FeatureName& name) { return b.inlines(name); });
  std::vector<SqlglotNode> terms;
  terms.reserve(operands.size());
  for (const sqlg::ExprPtr& operand : operands)
    terms.push_back(operand_paren(in_declared_integer_type(b, b.recurse(operand))));
  SqlglotNode chain = balanced<SqlglotNode>(std::move(terms), [kind](SqlglotNode l, SqlglotNode r) {
    return sqltree::paren(sqltree::make(kind, {{"this", l}, {"expression", r}}), false);
  });
  return bigquery_narrow_integer(b, sqltree::cast(std::move(chain), b.type_for(), false));
}

// The chain of integer ADD, SUBTRACT and UNARY_MINUS rooted at the feature, as the templates'
// signed chain writes it: balanced, each operand cast once to the declared type. Where integers
// are checked it is the checked chain of `serving_integer_chain`, stopping with `message`;
// elsewhere plain, the engine's overflow standing (BigQuery's narrower types checked on top).
SqlglotNode signed_integer_chain(const SqlgBuild& b, std::string_view message) {
  if (checks_integers(b))
    return serving_integer_chain(b, message);
  std::vector<SignedTerm<SqlglotNode>> terms;
  for (const SignedOperand& operand :
       signed_chain_operands(b.identifier, *b.ctx->local_features,
                             [&b](const sqlg::FeatureName& name) { return b.inlines(name); }))
    terms.push_back(
        {operand_paren(in_declared_integer_type(b, b.recurse(operand.expr))), operand.negative});
  const std::function<SqlglotNode(SqlglotNode, bool, SqlglotNode)> join =
      [](SqlglotNode l, bool minus, SqlglotNode r) {
        return sqltree::paren(sqltree::make(minus ? Kind::Sub : Kind::Add,
                                            {{"this", std::move(l)}, {"expression", std::move(r)}}),
                              false);
      };
  SignedTerm<SqlglotNode> sum = balanced_signed(std::move(terms), join);
  SqlglotNode chain =
      sum.negative ? join(sqltree::literal_number(std::int64_t{0}), true, std::move(sum.value))
                   : std::move(sum.value);
  return bigquery_narrow_integer(b, sqltree::cast(std::move(chain), b.type_for(), false));
}

bool declared_integer(const SqlgBuild& b) {
  const dm::TypePtr type = b.gto(value::Value(b.identifier));
  return type && type->is_xxxint();
}

SqlglotNode dialect_type(const SqlgBuild& b, std::string_view text) {
  return sqltree::DataType::build(text, sqlg::sqlglot_dialect_name(b.ctx->base_language));
}

std::string not_supported_code(std::string_view function) {
  std::string code(function);
  for (char& c : code)
    if (c == '_')
      c = '-';
  return code + "-NOT-SUPPORTED-DIALECT";
}

[[noreturn]] void raise_not_supported(const SqlgBuild& b, std::string_view function) {
  b.raise_user_exception(not_supported_code(function),
                         std::string(function) + "() is not available for SQL dialect " +
                             std::string(shared::member_name(b.ctx->base_language)) +
                             " when defining " + b.defining_feature_label() + ".");
}

value::Value builder(std::string name, sqlg::SqlgBuilderFn fn) {
  return sqlg::sqlglot_builder(std::move(name), std::move(fn));
}

std::vector<EvalStrategyEnum> full(std::size_t n) {
  return std::vector<EvalStrategyEnum>(n, EvalStrategyEnum::DYNAMIC_FULL);
}

OperatorConfig arith_operator(const char* function, const char* display_name,
                              dm::OperatorDocArgs doc, value::Value examples) {
  return OperatorConfig{
      .name = std::string(function) + "_OP",
      .display_name = display_name,
      .category = FunctionCategoryEnum::MATH__ARITHMETIC,
      .doc = OperatorDoc::create(std::move(doc)),
      .examples = std::move(examples),
      .linked_functions = std::vector<std::string>{function},
  };
}

// Every (t1, t2, t1) over the numeric family: the result keeps the dividend's type.
SignatureMap dividend_typed_signatures() {
  SignatureMap m;
  for (DT t1 : shared::subset("numeric"))
    for (DT t2 : shared::subset("numeric"))
      m.emplace_back(dm::FunctionSignature{t1, t2, t1}, value::Value::dict());
  return m;
}

constexpr std::optional<std::int64_t> kFloatPrecision = 5;

} // namespace

// --- Building blocks ---------------------------------------------------------------------------

SqlglotNode _sqlg_double_type(const SqlgBuild& b) {
  return dialect_type(b, "DOUBLE");
}

std::string _rr_infix_arith(std::string_view op) {
  return "Diagram(\n  Sequence(\n    NonTerminal(\"left\"),\n    Terminal(\"" + std::string(op) +
         "\"),\n    NonTerminal(\"right\"),\n  )\n)";
}

std::string _rr_pow() {
  return "Diagram(\n  Sequence(\n    NonTerminal(\"base\"),\n    Terminal(\"^ or **\"),\n    "
         "NonTerminal(\"exponent\"),\n  )\n)";
}

dm::FunctionDocPtr _fn_doc_add(std::int64_t display_order) {
  return FunctionDoc::create({
      .description = "Returns the sum of two numbers, or adds an interval to a date/timestamp.",
      .display_order = display_order,
      .tags = skip_homepage(),
      .signatures =
          {DocSignature{
               .parameters = {DocParam("number1", "T", "First number to add"),
                              DocParam("number2", "T", "Second number to add")},
               .return_type = DocReturn("T", "Sum of the two numbers"),
               .label = "Numeric addition",
               .sig_notes = sig_notes(
                   {"- Both arguments must be of the same numeric type",
                    "- Returns NULL if either operand is NULL",
                    "- Very large finite magnitudes can overflow when using floating-point types"}),
               .generics_types = {DocGenericType{.name = "T",
                                                 .family = DocGenericTypeFamily::NUMERIC}}},
           DocSignature{
               .parameters = {DocParam("timestamp", "TIMESTAMP", "Timestamp to add to"),
                              DocParam("interval", "INTERVAL", "Interval to add")},
               .return_type = DocReturn("TIMESTAMP", "Timestamp after adding the interval"),
               .label = "Temporal addition",
               .category = std::string(shared::member_name(
                   FunctionCategoryEnum::DATE_AND_TIME__DATE_TIMESTAMP_ARITHMETIC)),
               .display_order = 100,
               .description = "Returns the date/timestamp after adding an interval.",
               .sig_notes = sig_notes({"- Supports adding intervals to dates and timestamps",
                                       "- Returns NULL if either operand is NULL"})}},
  });
}

dm::FunctionDocPtr _fn_doc_subtract(std::int64_t display_order) {
  return FunctionDoc::create({
      .description = "Returns the result of subtracting the second value from the first.",
      .display_order = display_order,
      .tags = skip_homepage(),
      .signatures =
          {DocSignature{
               .parameters = {DocParam("number1", "T", "Number to subtract from"),
                              DocParam("number2", "T", "Number to subtract")},
               .return_type = DocReturn("T", "Result of the subtraction"),
               .label = "Numeric subtraction",
               .sig_notes = sig_notes({"- Both arguments must be of the same numeric type",
                                       "- Returns NULL if either operand is NULL",
                                       "- Order matters: `SUBTRACT(a, b) \u2260 SUBTRACT(b, a)`"}),
               .generics_types = {DocGenericType{.name = "T",
                                                 .family = DocGenericTypeFamily::NUMERIC}}},
           DocSignature{
               .parameters = {DocParam("timestamp1", "TIMESTAMP or DATE",
                                       "Timestamp or date to subtract from"),
                              DocParam("timestamp2", "INTERVAL, TIMESTAMP, or DATE",
                                       "Interval to subtract, or another timestamp/date whose "
                                       "difference is taken")},
               .return_type = DocReturn("TIMESTAMP or INTERVAL",
                                        "Timestamp after subtracting an interval, or the interval "
                                        "between two datetimes"),
               .label = "Date and time subtraction",
               .category = std::string(shared::member_name(
                   FunctionCategoryEnum::DATE_AND_TIME__DATE_TIMESTAMP_ARITHMETIC)),
               .display_order = 110,
               .description = "Subtracts an interval from a timestamp or date, or returns the "
                              "interval between two timestamps or two dates.",
               .sig_notes = sig_notes({"- `timestamp - interval` or `date - interval` \u2192 "
                                       "TIMESTAMP",
                                       "- `timestamp1 - timestamp2` or `date1 - date2` \u2192 "
                                       "INTERVAL",
                                       "- Returns NULL if either operand is NULL"})}},
  });
}

const SignatureMap& _interval_integer_signatures() {
  static const SignatureMap map = [] {
    SignatureMap m;
    for (DT t : {DT::TINYINT, DT::SMALLINT, DT::INT, DT::BIGINT})
      m.emplace_back(dm::FunctionSignature{DT::INTERVAL, t, DT::INTERVAL}, value::Value::dict());
    for (DT t : {DT::TINYINT, DT::SMALLINT, DT::INT, DT::BIGINT})
      m.emplace_back(dm::FunctionSignature{t, DT::INTERVAL, DT::INTERVAL}, value::Value::dict());
    return m;
  }();
  return map;
}

const SignatureMap& divide_signatures() {
  static const SignatureMap map =
      dm::generate_signatures({shared::subset("numeric"), shared::subset("numeric"), {DT::DOUBLE}});
  return map;
}

// --- ADD and SUBTRACT --------------------------------------------------------------------------

namespace {

// Trino's date or timestamp moved by an interval literal of both of its kinds, which it adds to
// nothing else: the kinds in turn, or nullptr where the operands are not such a pair. A DATE is
// moved as a TIMESTAMP, which a time of day may move (the sum is a TIMESTAMP).
SqlglotNode trino_mixed_interval_shift(const SqlgBuild& b, Kind kind) {
  if (b.ctx->base_language != LanguageEnum::TRINO)
    return nullptr;
  const sqlg::ExprPtr e1 = b.p("expr1");
  const sqlg::ExprPtr e2 = b.p("expr2");
  const auto moves = [&](const sqlg::ExprPtr& moved, const sqlg::ExprPtr& interval) {
    const auto t = b.gto(moved);
    return t && (t->is_date() || t->is_timestamp()) && interval &&
           sqlg::is_trino_mixed_interval_literal(*interval);
  };
  const bool interval_second = moves(e1, e2);
  if (!interval_second && !(kind == Kind::Add && moves(e2, e1)))
    return nullptr;
  const sqlg::ExprPtr& moved = interval_second ? e1 : e2;
  SqlglotNode start = b.recurse(moved);
  if (b.gto(moved)->is_date())
    start = sqltree::cast(start, sqltree::DataType::build("TIMESTAMP", "trino"), false);
  return sqltree::cast(
      sqlg::_trino_interval_literal_shift(start, *(interval_second ? e2 : e1), kind), b.type_for(),
      false);
}

} // namespace

SqlglotNode _sqlg_add(const SqlgBuild& b) {
  if (declared_integer(b))
    return signed_integer_chain(b, kSumOutOfRange);
  if (SqlglotNode shifted = trino_mixed_interval_shift(b, Kind::Add))
    return shifted;
  SqlglotNode left =
      duckdb_widened_operand(b, "expr1", in_declared_integer_type(b, lowered(b, "expr1")));
  SqlglotNode right =
      duckdb_widened_operand(b, "expr2", in_declared_integer_type(b, lowered(b, "expr2")));
  if (SqlglotNode shifted = bigquery_timestamp_shift(b, Kind::Add, left, right))
    return shifted;
  if (SqlglotNode guarded = bigquery_float_guard(b, kBigQueryFloatSum, left, right))
    return guarded;
  if (b.ctx->base_language == LanguageEnum::TRINO) {
    const auto t1 = b.gto(b.p("expr1"));
    const auto t2 = b.gto(b.p("expr2"));
    const SqlglotNode ts = sqltree::DataType::build("TIMESTAMP", "trino");
    // Trino adds no interval of days to a DATE it would keep a DATE; the sum is a TIMESTAMP.
    if (t1->is_date() && t2->is_interval())
      left = sqltree::cast(left, ts, false);
    else if (t1->is_interval() && t2->is_date())
      right = sqltree::cast(right, ts, false);
  }
  return bigquery_narrow_integer(
      b, sqltree::cast(sqltree::make(Kind::Add, {{"this", left}, {"expression", right}}),
                       b.type_for(), false));
}

SqlglotNode _sqlg_subtract(const SqlgBuild& b) {
  if (declared_integer(b))
    return signed_integer_chain(b, kDifferenceOutOfRange);
  if (SqlglotNode shifted = trino_mixed_interval_shift(b, Kind::Sub))
    return shifted;
  const auto e1 = b.p("expr1");
  const auto e2 = b.p("expr2");
  const SqlglotNode left =
      duckdb_widened_operand(b, "expr1", operand_paren(in_declared_integer_type(b, b.recurse(e1))));
  const SqlglotNode right =
      duckdb_widened_operand(b, "expr2", operand_paren(in_declared_integer_type(b, b.recurse(e2))));
  if (SqlglotNode shifted = bigquery_timestamp_shift(b, Kind::Sub, left, right))
    return shifted;
  if (SqlglotNode guarded = bigquery_float_guard(b, kBigQueryFloatDifference, left, right))
    return guarded;
  const SqlglotNode sub = sqltree::make(Kind::Sub, {{"this", left}, {"expression", right}});
  if (b.gto(e1)->is_date() && b.gto(e2)->is_date() && b.ctx->base_language == LanguageEnum::DUCKDB)
    return sqltree::make(Kind::Interval, {{"this", sub}, {"unit", sqltree::var("DAY")}});
  return bigquery_narrow_integer(b, sqltree::cast(sub, b.type_for(), false));
}

OperatorConfig add_operator() {
  return arith_operator(
      "ADD", "+ : addition",
      {.description = "Adds two numeric values, or adds an interval to a date or timestamp.",
       .display_order = 100,
       .text_diagram = "left + right  \u00b7  ADD(left, right)",
       .railroad_diagram = _rr_infix_arith("+"),
       .notes = join_lines({"- Numeric addition requires compatible numeric types; returns NULL "
                            "if either operand is NULL",
                            "- You can add an INTERVAL to a DATE or TIMESTAMP (and the symmetric "
                            "interval-first form where the grammar allows it)",
                            "- Very large finite magnitudes can overflow when using "
                            "floating-point types"})},
      Examples()
          .label("+ \u2014 numeric")
          .ex("1 + 2", "3", "3", "Basic addition", DT::BIGINT)
          .ex("10 + (-3)", "7", "7", "Right-hand side in parentheses", DT::BIGINT)
          .label("+ \u2014 date and time")
          .ex("TIMESTAMP '2021-01-01' + INTERVAL '1 DAY'", "TIMESTAMP '2021-01-02'",
              "2021-01-02T00:00:00", "Timestamp plus interval", DT::TIMESTAMP)
          .label("+ \u2014 floating-point")
          .ex("1.5E0 + 2.5E0", "4.0E0", "4.0", "DOUBLE operands", DT::DOUBLE, kFloatPrecision)
          .done());
}

FunctionConfig add_function() {
  return FunctionConfig{
      .name = "ADD",
      .category = FunctionCategoryEnum::MATH__ARITHMETIC,
      .templates = {{LanguageEnum::SQL, integer_arithmetic_template("+", true)},
                    {LanguageEnum::DUCKDB, duckdb_widened_template("+", plain_sum_template())},
                    {LanguageEnum::TRINO, trino_mixed_interval_template("+", plain_sum_template())},
                    {LanguageEnum::BIGQUERY,
                     bigquery_timestamp_shift_template(
                         "+",
                         bigquery_float_guard_template(kBigQueryFloatSum, plain_sum_template()))},
                    {LanguageEnum::DATAFUSION, checked_sum_template()}},
      .positions = std::vector<std::string>{"expr1", "expr2"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = {{{DT::TIMESTAMP, DT::INTERVAL, DT::TIMESTAMP}, value::Value::dict()},
                     {{DT::INTERVAL, DT::TIMESTAMP, DT::TIMESTAMP}, value::Value::dict()},
                     {{DT::DATE, DT::INTERVAL, DT::TIMESTAMP}, value::Value::dict()},
                     {{DT::INTERVAL, DT::DATE, DT::TIMESTAMP}, value::Value::dict()}},
      .sqlglot_builder = builder("_sqlg_add", _sqlg_add),
      .formatting_function = format::binary_op("+", false, Prec::ADD_SUB),
      .has_operator_form = true,
      .linked_operators = {"ADD_OP"},
      .doc = _fn_doc_add(100),
      .examples =
          Examples()
              .label("ADD(...)")
              .ex("ADD(1, 2)", "3", "3", "Function call", DT::BIGINT)
              .label(".ADD(...) \u2014 chained")
              .ex("(1).ADD(2)", "3", "3",
                  "Integer literal: wrap in parentheses so `.ADD` applies to the value, not to "
                  "the digit sequence",
                  DT::BIGINT)
              .ex("1.0.ADD(2)", "3.0::DECIMAL(3, 1)", "3.0",
                  "Decimal base: chain without extra parentheses", DT::DECIMAL)
              .ex("(1).ADD(2).ADD(3)", "6", "6", "Fold left via chained `.ADD`", DT::BIGINT)
              .label("Date and time")
              .ex("TIMESTAMP '2021-01-01'.ADD(INTERVAL '1 DAY')", "TIMESTAMP '2021-01-02'",
                  "2021-01-02T00:00:00", "Chained add on a timestamp", DT::TIMESTAMP)
              .ex("TIMESTAMP '2025-09-01 12:00:00'.ADD(INTERVAL_PARSE('2 hours 30 minutes'))",
                  "TIMESTAMP '2025-09-01 14:30:00'", "2025-09-01T14:30:00", "Parsed duration",
                  DT::TIMESTAMP)
              .label("Edge cases")
              .ex("ADD(1.0, 2.0)", "3.0::DECIMAL(3, 1)", "3.0", "DECIMAL addition", DT::DECIMAL)
              .ex("ADD(1E0, 2E0)", "3E0", "3.0", "DOUBLE addition", DT::DOUBLE, kFloatPrecision)
              .ex("ADD(10, -3)", "7", "7", "Negative right operand", DT::BIGINT)
              .done(),
      .argument_writes = joined_writes(
          joined_writes(bigquery_float_guard_writes(), serving_checked_writes({"expr1", "expr2"})),
          bigquery_narrow_writes({"expr1", "expr2"})),
  };
}

namespace {

// An operand that starts with a minus of its own is parenthesised: "--" would begin a comment.
constexpr const char* kUnaryMinusTemplate =
    "{% set operand = jterm(p('expr')) %}"
    "-{{ '(' ~ operand ~ ')' if operand.lstrip().startswith('-') else operand }}";

FunctionConfig sign_record(bool minus, value::Value examples) {
  const char* sign = minus ? "-" : "+";
  return FunctionConfig{
      .name = minus ? "UNARY_MINUS" : "UNARY_PLUS",
      .category = FunctionCategoryEnum::MATH__ARITHMETIC,
      .templates = {{LanguageEnum::SQL, minus ? kUnaryMinusTemplate : "+{{ jterm(p('expr')) }}"},
                    {LanguageEnum::BIGQUERY, minus
                                                 ? plain_signed_chain_template(kUnaryMinusTemplate)
                                                 : "+{{ jterm(p('expr')) }}"},
                    {LanguageEnum::DUCKDB, minus ? plain_signed_chain_template(kUnaryMinusTemplate)
                                                 : "+{{ jterm(p('expr')) }}"},
                    {LanguageEnum::TRINO, minus ? plain_signed_chain_template(kUnaryMinusTemplate)
                                                : "+{{ jterm(p('expr')) }}"},
                    {LanguageEnum::DATAFUSION,
                     minus ? checked_signed_chain_template(kNegationOutOfRange, kUnaryMinusTemplate)
                           : "+{{ jterm(p('expr')) }}"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder =
          minus
              ? builder("_sqlg_unary_minus",
                        [](const SqlgBuild& b) {
                          if (declared_integer(b))
                            return signed_integer_chain(b, kNegationOutOfRange);
                          return bigquery_narrow_integer(
                              b, sqltree::make(Kind::Neg, {{"this", lowered(b, "expr")}}));
                        })
              : builder("_sqlg_unary_plus", [](const SqlgBuild& b) { return lowered(b, "expr"); }),
      .formatting_function = format::unary_prefix(sign, "expr", Prec::UNARY),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .description = minus ? "Negates a numeric expression (unary minus)."
                               : "Explicit unary plus on an expression (no-op on the value).",
          .display_order = minus ? 195 : 196,
          .signatures = {DocSignature{.parameters = {DocParam("expr", "T", "Operand")},
                                      .return_type = DocReturn("T", "Same type as the operand"),
                                      .generics_types = {DocGenericType{
                                          .name = "T", .family = DocGenericTypeFamily::NUMERIC}}}},
          .notes = minus ? "\n- Written in Quelm as a leading ``-`` before an expression (for "
                           "example ``-AMOUNT``).\n- NULL in, NULL out.\n"
                         : "\n- Written in Quelm as a leading ``+`` before an expression (for "
                           "example ``+ROW_NUMBER``).\n- NULL in, NULL out.\n",
      }),
      .examples = std::move(examples),
      .argument_writes =
          minus ? joined_writes(serving_checked_writes({"expr"}), bigquery_narrow_writes({"expr"}))
                : std::vector<dm::ArgumentWrites>{},
  };
}

} // namespace

FunctionConfig unary_minus_function() {
  return sign_record(
      true,
      Examples()
          .ex("UNARY_MINUS(3)", "-3", "-3", "Function call form", DT::BIGINT)
          .ex("-3", "UNARY_MINUS(3)", "-3", "Operator form on integer literal", DT::BIGINT)
          .ex("-1.0E0", "UNARY_MINUS(1.0E0)", "-1.0", "DOUBLE literal", DT::DOUBLE, kFloatPrecision)
          .done());
}

FunctionConfig unary_plus_function() {
  return sign_record(false, Examples()
                                .ex("UNARY_PLUS(3)", "3", "3", "Function call form", DT::BIGINT)
                                .ex("+3", "3", "3", "Operator form on integer literal", DT::BIGINT)
                                .done());
}

OperatorConfig subtract_operator() {
  const std::vector<std::string> skip = {
      "exclude-sqlg-incompatibility-serving: DataFusion returns day diffs as '24 hours'; "
      "MonthDayNano '1 days' compares unequal"};
  return arith_operator(
      "SUBTRACT", "- : subtraction",
      {.description = "Subtracts the right-hand value from the left-hand value (numeric, "
                      "temporal, or interval forms).",
       .display_order = 200,
       .text_diagram = "left - right  \u00b7  SUBTRACT(left, right)",
       .railroad_diagram = _rr_infix_arith("-"),
       .notes = join_lines({"- Numeric subtraction: same-type operands; returns NULL if either "
                            "operand is NULL",
                            "- `timestamp - interval` / `date - interval` yield a TIMESTAMP",
                            "- `timestamp1 - timestamp2` / `date1 - date2` yield an INTERVAL",
                            "- Order matters: `a - b` is not the same as `b - a`"})},
      Examples()
          .label("- \u2014 numeric")
          .ex("10 - 3", "7", "7", "Basic subtraction", DT::BIGINT)
          .ex("10 - (-3)", "13", "13", "Subtracting a negative", DT::BIGINT)
          .label("- \u2014 date and time")
          .ex("TIMESTAMP '2021-01-02' - INTERVAL '1 DAY'", "TIMESTAMP '2021-01-01'",
              "2021-01-01T00:00:00", "Timestamp minus interval", DT::TIMESTAMP)
          .ex("TIMESTAMP '2021-01-02' - TIMESTAMP '2021-01-01'", "INTERVAL '1 DAY'", "1 days",
              "Difference of two timestamps", DT::INTERVAL, std::nullopt, skip)
          .label("- \u2014 floating-point")
          .ex("2.5E0 - 1.0E0", "1.5E0", "1.5", "DOUBLE operands", DT::DOUBLE, kFloatPrecision)
          .done());
}

FunctionConfig subtract_function() {
  const std::vector<std::string> skip = {
      "exclude-sqlg-incompatibility-serving: DataFusion returns day diffs as '24 hours'; "
      "MonthDayNano '1 days' compares unequal"};
  const std::string cast_text =
      plain_signed_chain_template("CAST({{ jterm(p('expr1')) }} - {{ jterm(p('expr2')) }} AS {{ "
                                  "get_data_type_string(gt(identifier), language) }})");
  return FunctionConfig{
      .name = "SUBTRACT",
      .category = FunctionCategoryEnum::MATH__ARITHMETIC,
      .templates =
          {{LanguageEnum::SQL, cast_text},
           {LanguageEnum::TRINO, trino_mixed_interval_template("-", cast_text)},
           {LanguageEnum::BIGQUERY,
            bigquery_timestamp_shift_template(
                "-", bigquery_float_guard_template(kBigQueryFloatDifference, cast_text))},
           {LanguageEnum::DATAFUSION,
            checked_signed_chain_template(kDifferenceOutOfRange, cast_text)},
           {LanguageEnum::DUCKDB,
            // The layout's blanks are not written: a long chain of differences would carry them.
            "\n            {%- if gto(p('expr1')).is_date() and gto(p('expr2')).is_date() -%}\n"
            "                INTERVAL ({{ jterm(p('expr1')) }} - {{ jterm(p('expr2')) }}) DAY\n"
            "            {%- else -%}\n                " +
                duckdb_widened_template("-", cast_text) + "\n            {%- endif -%}\n        "}},
      .positions = std::vector<std::string>{"expr1", "expr2"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = {{{DT::TIMESTAMP, DT::INTERVAL, DT::TIMESTAMP}, value::Value::dict()},
                     {{DT::TIMESTAMP, DT::TIMESTAMP, DT::INTERVAL}, value::Value::dict()},
                     {{DT::DATE, DT::INTERVAL, DT::TIMESTAMP}, value::Value::dict()},
                     {{DT::DATE, DT::DATE, DT::INTERVAL}, value::Value::dict()}},
      .sqlglot_builder = builder("_sqlg_subtract", _sqlg_subtract),
      .formatting_function = format::binary_op("-", false, Prec::ADD_SUB),
      .has_operator_form = true,
      .linked_operators = {"SUBTRACT_OP"},
      .doc = _fn_doc_subtract(200),
      .examples =
          Examples()
              .label("SUBTRACT(...)")
              .ex("SUBTRACT(10, 3)", "7", "7", "Function call", DT::BIGINT)
              .label(".SUBTRACT(...) \u2014 chained")
              .ex("(10).SUBTRACT(3)", "7", "7",
                  "Integer literal: use parentheses for `.SUBTRACT` on a BIGINT value", DT::BIGINT)
              .ex("10.0.SUBTRACT(3)", "7.0::DECIMAL(4, 1)", "7.0",
                  "Decimal base: chain without extra parentheses", DT::DECIMAL)
              .label("Date and time")
              .ex("TIMESTAMP '2021-01-02'.SUBTRACT(INTERVAL '1 DAY')", "TIMESTAMP '2021-01-01'",
                  "2021-01-01T00:00:00", "Chained subtract on a timestamp", DT::TIMESTAMP)
              .ex("TIMESTAMP '2021-01-02'.SUBTRACT(TIMESTAMP '2021-01-01')", "INTERVAL '1 DAY'",
                  "1 days", "Interval between two timestamps via chained call", DT::INTERVAL,
                  std::nullopt, skip)
              .label("Edge cases")
              .ex("SUBTRACT(5, 5)", "0", "0", "Equal operands", DT::BIGINT)
              .ex("SUBTRACT(1, 7)", "-6", "-6", "Negative result", DT::BIGINT)
              .ex("SUBTRACT(0, -5)", "5", "5", "Subtracting a negative", DT::BIGINT)
              .done(),
      .argument_writes = joined_writes(
          joined_writes(bigquery_float_guard_writes(), serving_checked_writes({"expr1", "expr2"})),
          bigquery_narrow_writes({"expr1", "expr2"})),
  };
}

// --- MULTIPLY ----------------------------------------------------------------------------------

OperatorConfig multiply_operator() {
  const std::vector<std::string> skip = {
      "exclude-sqlg-incompatibility-serving: DataFusion/arrow-rs "
      "cannot coerce Interval * Int64 (upstream Arrow "
      "limitation)"};
  return arith_operator(
      "MULTIPLY", "* : multiplication",
      {.description =
           "Returns the product of two numbers, or scales an interval by an integer factor.",
       .display_order = 300,
       .text_diagram = "left * right  \u00b7  MULTIPLY(left, right)",
       .railroad_diagram = _rr_infix_arith("*"),
       .notes = join_lines(
           {"- Both operands must be compatible numeric types, or one must be INTERVAL and the "
            "other an integer",
            "- When scaling an interval, either order is accepted: `interval * n` or `n * "
            "interval`",
            "- Returns NULL if either operand is NULL", "- Multiplication is commutative",
            "- Very large finite magnitudes can overflow when using floating-point types"})},
      Examples()
          .label("* \u2014 numeric")
          .ex("3 * 4", "12", "12", "Basic multiplication", DT::BIGINT)
          .ex("-5 * 2", "-10", "-10", "Negative left operand", DT::BIGINT)
          .label("* \u2014 interval scaling")
          .ex("INTERVAL_PARSE('1 day') * 3", "INTERVAL_PARSE('3 days')", "3 days 00:00:00",
              "Scale a day interval", DT::INTERVAL, std::nullopt, skip)
          .ex("5 * INTERVAL_PARSE('2 hours')", "INTERVAL_PARSE('10 hours')", "0 days 10:00:00",
              "Integer on the left side", DT::INTERVAL, std::nullopt, skip)
          .label("* \u2014 floating-point")
          .ex("1.5E0 * 3.0E0", "4.5E0", "4.5", "DOUBLE operands", DT::DOUBLE, kFloatPrecision)
          .done());
}

FunctionConfig multiply_function() {
  const std::vector<std::string> skip = {
      "exclude-sqlg-incompatibility-serving: DataFusion/arrow-rs "
      "cannot coerce Interval * Int64 (upstream Arrow "
      "limitation)"};
  SignatureMap signatures;
  for (DT t : shared::subset("numeric"))
    signatures.emplace_back(dm::FunctionSignature{t, t, t}, value::Value::dict());
  for (const auto& entry : _interval_integer_signatures())
    signatures.emplace_back(entry.first, value::Value::dict());
  return FunctionConfig{
      .name = "MULTIPLY",
      .category = FunctionCategoryEnum::MATH__ARITHMETIC,
      .templates = {{LanguageEnum::SQL, integer_arithmetic_template("*", true)},
                    {LanguageEnum::DUCKDB,
                     duckdb_widened_template("*", integer_arithmetic_template("*", true))},
                    {LanguageEnum::TRINO, integer_arithmetic_template("*", true)},
                    {LanguageEnum::DATAFUSION, serving_product_template()},
                    {LanguageEnum::BIGQUERY,
                     "{% if " + kBigqueryWideProduct +
                         " %}CAST(CAST({{ jterm(p('expr1')) }} AS BIGNUMERIC) * {{ "
                         "jterm(p('expr2')) }} AS {{ get_data_type_string(gt(identifier), "
                         "language) }}){% else %}" +
                         bigquery_float_guard_template(kBigQueryFloatProduct,
                                                       integer_arithmetic_template("*", true)) +
                         "{% endif %}"}},
      .positions = std::vector<std::string>{"expr1", "expr2"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = std::move(signatures),
      .sqlglot_builder = builder(
          "_sqlg_multiply",
          [](const SqlgBuild& b) {
            if (declared_integer(b))
              return integer_chain(b, Kind::Mul);
            auto l = duckdb_widened_operand(
                b, "expr1", operand_paren(in_declared_integer_type(b, lowered(b, "expr1"))));
            const auto r = duckdb_widened_operand(
                b, "expr2", operand_paren(in_declared_integer_type(b, lowered(b, "expr2"))));
            if (SqlglotNode guarded = bigquery_float_guard(b, kBigQueryFloatProduct, l, r))
              return guarded;
            if (bigquery_wide_product(b))
              l = sqltree::paren(
                  sqltree::cast(std::move(l),
                                sqlg::_dialect_data_type(LanguageEnum::BIGQUERY, "BIGNUMERIC"),
                                false),
                  false);
            return bigquery_narrow_integer(
                b, sqltree::cast(sqltree::make(Kind::Mul, {{"this", l}, {"expression", r}}),
                                 b.type_for(), false));
          }),
      .formatting_function = format::binary_op("*", false, Prec::MUL_DIV),
      .has_operator_form = true,
      .linked_operators = {"MULTIPLY_OP"},
      .doc = FunctionDoc::create({
          .description =
              "Returns the product of two numbers, or scales an interval by an integer factor.",
          .display_order = 300,
          .tags = skip_homepage(),
          .signatures =
              {DocSignature{
                   .parameters = {DocParam("number1", "T", "First number to multiply"),
                                  DocParam("number2", "T", "Second number to multiply")},
                   .return_type = DocReturn("T", "Product of the two numbers"),
                   .label = "Numeric multiplication",
                   .sig_notes = sig_notes({"- Both arguments must be of the same numeric type",
                                           "- Returns NULL if either operand is NULL",
                                           "- Multiplication is commutative: `a * b = b * a`"}),
                   .generics_types = {DocGenericType{.name = "T",
                                                     .family = DocGenericTypeFamily::NUMERIC}}},
               DocSignature{
                   .parameters = {DocParam("interval", "INTERVAL", "Interval to scale"),
                                  DocParam("factor", "BIGINT",
                                           "Integer scale factor (TINYINT, SMALLINT, INT, or "
                                           "BIGINT)")},
                   .return_type = DocReturn("INTERVAL", "The scaled interval"),
                   .label = "Interval scaling",
                   .category = std::string(shared::member_name(
                       FunctionCategoryEnum::DATE_AND_TIME__INTERVAL_OPERATIONS)),
                   .display_order = 990,
                   .description = "Scales an interval by an integer factor.",
                   .sig_notes =
                       sig_notes({"- Either operand order is accepted: `interval * n` or `n * "
                                  "interval`",
                                  "- Returns NULL if either operand is NULL"})}},
      }),
      .examples =
          Examples()
              .label("MULTIPLY(...)")
              .ex("MULTIPLY(3, 4)", "12", "12", "Function call", DT::BIGINT)
              .label(".MULTIPLY(...) \u2014 chained")
              .ex("(3).MULTIPLY(4)", "12", "12",
                  "Integer literal: parenthesize for `.MULTIPLY` on BIGINT", DT::BIGINT)
              .ex("1.5.MULTIPLY(3)", "4.5::DECIMAL(4, 2)", "4.5",
                  "Decimal base: chain without extra parentheses", DT::DECIMAL)
              .label("Interval scaling")
              .ex("INTERVAL_PARSE('1 day') * 3", "INTERVAL_PARSE('3 days')", "3 days 00:00:00",
                  "Scale a day interval", DT::INTERVAL, std::nullopt, skip)
              .ex("5 * INTERVAL_PARSE('2 hours')", "INTERVAL_PARSE('10 hours')", "0 days 10:00:00",
                  "Integer on the left side", DT::INTERVAL, std::nullopt, skip)
              .ex("INTERVAL_PARSE('15 minutes') * 4", "INTERVAL_PARSE('1 hour')", "0 days 01:00:00",
                  "Compose sub-hour intervals", DT::INTERVAL, std::nullopt, skip)
              .ex("INTERVAL_PARSE('1 hour') * 0", "INTERVAL_PARSE('0 seconds')", "0 days 00:00:00",
                  "Zero factor yields zero interval", DT::INTERVAL, std::nullopt, skip)
              .label("Edge cases")
              .ex("MULTIPLY(-5, 2)", "-10", "-10", "Negative factor", DT::BIGINT)
              .ex("MULTIPLY(0, 100)", "0", "0", "Multiplication by zero", DT::BIGINT)
              .ex("MULTIPLY(1.5, 3.0)", "4.5::DECIMAL(4, 2)", "4.5", "DECIMAL \u00d7 DECIMAL",
                  DT::DECIMAL)
              .ex("MULTIPLY(1.5E0, 3.0E0)", "4.5E0", "4.5", "DOUBLE \u00d7 DOUBLE", DT::DOUBLE,
                  kFloatPrecision)
              .done(),
      .argument_writes = joined_writes(bigquery_float_guard_writes(),
                                       joined_writes(serving_checked_writes({"expr1", "expr2"}, 7),
                                                     bigquery_narrow_writes({"expr1", "expr2"}))),
  };
}

// --- DIVIDE and DIVIDE_TYPE --------------------------------------------------------------------

SqlglotNode _sqlg_divide_double(const SqlgBuild& b, const sqlg::ExprPtr& expr1,
                                const sqlg::ExprPtr& expr2, bool nullif_zero) {
  SqlglotNode divisor = sqltree::cast(b.recurse(expr2), _sqlg_double_type(b), false);
  if (nullif_zero)
    divisor = sqltree::make(Kind::Nullif,
                            {{"this", divisor}, {"expression", sqltree::literal_number("0.0")}});
  const SqlglotNode dividend =
      sqltree::paren(sqltree::cast(b.recurse(expr1), _sqlg_double_type(b), false), false);
  return sqltree::make(Kind::Div, {{"this", dividend}, {"expression", divisor}});
}

SqlglotNode _sqlg_division_by_zero_error(const SqlgBuild& b) {
  return sqlg::sqlg_func("error", {b.stop_text("Division by zero")});
}

namespace {

SqlglotNode zero_test(const SqlgBuild& b) {
  return sqltree::make(Kind::EQ,
                       {{"this", sqltree::cast(lowered(b, "expr2"), _sqlg_double_type(b), false)},
                        {"expression", sqltree::literal_number(std::int64_t{0})}});
}

// The quotient converted to the dividend's type: rounded to a DECIMAL's scale, half to even on
// BigQuery (whose casts round half away from zero) as DuckDB's cast does, cast as it is elsewhere.
// The serving runtime's quotient is sqlg_serving_quotient's.
SqlglotNode typed_quotient(const SqlgBuild& b, SqlglotNode quotient) {
  const auto t = registry::get_feature_type(b.identifier, *b.ctx->local_features);
  const auto* scalar = dynamic_cast<const dm::ScalarType*>(t.get());
  if (t->is_decimal() && scalar && scalar->scale)
    quotient = sqltree::make(
        Kind::Round, {{"this", quotient}, {"decimals", sqltree::literal_number(*scalar->scale)}});
  else if (b.ctx->base_language == LanguageEnum::BIGQUERY && t->is_xxxint())
    return conversion::_sqlg_bigquery_integer_cast(b, quotient, true, *t, false);
  return sqltree::cast(quotient, b.type_for(), false);
}

} // namespace

namespace {

// A double holds 53 bits, so the DOUBLE quotient of two integers past 2^53 loses its last digits:
// the quotient of integers is found with integer operations instead and rounded half to even, as
// the cast of the DOUBLE quotient rounds it (7 // 2 is 4, 5 // 2 is 2). The truncating quotient
// `n // d` is moved one away from zero where the rest is past half the divisor, or is half of an
// even divisor and the quotient odd; half the divisor, abs(d // 2), and the rest, abs(n % d), stay
// within the operands' type, the smallest BIGINT's included. A zero divisor stops the query where
// the dividend is known (DuckDB's own division gives NULL), or gives NULL in the safe form; the
// type's lowest value over -1 stops in DuckDB's own words (an overflow of the division). The most
// frequent case, a rest below half the divisor, is tested first.
std::string duckdb_integer_quotient(bool safe) {
  const std::string n = "_TV_P1", d = "_TV_P2";
  const std::string quotient = n + " // " + d, rest = "abs(" + n + " % " + d + ")",
                    half = "abs(" + d + " // 2)";
  return "CASE WHEN " + rest + " < " + half + " THEN " + quotient + " WHEN " + d + " = 0" +
         (safe ? " THEN NULL" : " AND " + n + " IS NOT NULL THEN error(_TV_STOP)") + " WHEN " +
         rest + " = " + half + " AND (" + d + " % 2 <> 0 OR (" + quotient + ") % 2 = 0) THEN " +
         quotient + " ELSE " + quotient + " + sign(" + n + ") * sign(" + d + ") END";
}

// Trino divides BIGINTs truncating toward zero with a rest of the dividend's sign, as DuckDB does,
// and is rounded the same way; its own division stops at a zero divisor in its own words, so the
// coded stop comes first, and the lowest value of the type (`low`) over -1 stops with _TV_RANGE.
// The operands are cast to BIGINT: Trino's `/` truncates only between integers.
std::string trino_integer_quotient(bool safe, const std::string& low) {
  const std::string n = "CAST(_TV_P1 AS BIGINT)", d = "CAST(_TV_P2 AS BIGINT)";
  const std::string quotient = n + " / " + d, rest = "abs(" + n + " % " + d + ")",
                    half = "abs(" + d + " / 2)";
  return "CASE WHEN " + d + " = 0" +
         (safe ? " THEN CAST(NULL AS BIGINT)"
               : " AND " + n + " IS NOT NULL THEN CAST(fail(_TV_STOP) AS BIGINT)") +
         " WHEN " + d + " = -1 AND " + n + " = " + low +
         " THEN CAST(fail(_TV_RANGE) AS BIGINT) WHEN " + rest + " < " + half + " OR " + rest +
         " = " + half + " AND (" + d + " % 2 <> 0 OR (" + quotient + ") % 2 = 0) THEN " + quotient +
         " ELSE " + quotient + " + sign(" + n + ") * sign(" + d + ") END";
}

// The serving runtime divides BIGINTs as Trino does, truncating toward zero with a rest of the
// dividend's sign, and reads no lambda: each operand is written where it is used, as often as the
// definitions declare, so that an operand a formula computes is a column of its own.
// The rest is weighed against half the divisor, abs(d / 2), and a half is a tie only for an even
// divisor: no term outgrows the operands, not even for the smallest BIGINT. The stop's text is
// cast to a number, which the runtime refuses with the text (it has no function that raises), on
// rows whose dividend is known; the safe form gives NULL there.
std::string serving_integer_quotient(bool safe, const std::string& low) {
  const std::string n = "CAST(_TV_P1 AS BIGINT)", d = "CAST(_TV_P2 AS BIGINT)";
  const std::string quotient = n + " / " + d;
  const std::string rest = "abs(" + n + " % " + d + ")", half = "abs(" + d + " / 2)";
  return "CASE WHEN " + d + " = 0 THEN " +
         (safe ? "NULL"
               : "CAST(CASE WHEN " + n + " IS NULL THEN NULL ELSE _TV_STOP END AS BIGINT)") +
         " WHEN " + d + " = -1 AND " + n + " = " + low + " THEN CAST(CASE WHEN " + n +
         " IS NULL THEN NULL ELSE _TV_RANGE END AS BIGINT) ELSE " + quotient + " + CASE WHEN " +
         rest + " > " + half + " OR " + rest + " = " + half + " AND " + d + " % 2 = 0 AND (" +
         quotient + ") % 2 <> 0 THEN CASE WHEN (" + n + " < 0) = (" + d +
         " < 0) THEN 1 ELSE -1 END ELSE 0 END END";
}

// What the serving runtime makes of a DOUBLE quotient that is no exact integer one: an integer
// result is made whole half to even, as DuckDB's cast does (the runtime's own cast truncates and
// its ROUND goes away from zero), a DECIMAL of a known scale is rounded to it, a DECIMAL of no
// known scale is made whole; a float result of `//` (7e0 // 2e0 is 3.5 on every other back end)
// and `/` keep the quotient as it is.
enum class ServingQuotient { INTEGER, DECIMAL, WHOLE, AS_IS };

// The DOUBLE quotient on the serving runtime, before its cast to the dividend's type; `scale` is
// the DECIMAL's scale as text. A zero divisor stops the query where the dividend is known, as on
// DuckDB (the runtime's division would give an infinity), or gives NULL in the safe form.
std::string serving_double_quotient(bool safe, ServingQuotient kind, const std::string& scale) {
  const std::string divisor = "CAST(_TV_P2 AS DOUBLE)";
  const std::string quotient =
      "(CAST(_TV_P1 AS DOUBLE)) / " + (safe ? "NULLIF(" + divisor + ", 0.0)" : divisor);
  std::string typed;
  switch (kind) {
  case ServingQuotient::INTEGER:
    typed = conversion::kServingHalfEvenWhole;
    typed.replace(typed.find("_TV_P1"), 6, quotient);
    break;
  case ServingQuotient::DECIMAL:
    typed = "ROUND(" + quotient + ", " + scale + ")";
    break;
  case ServingQuotient::WHOLE:
    typed = "ROUND(" + quotient + ")";
    break;
  case ServingQuotient::AS_IS:
    typed = quotient;
    break;
  }
  if (safe)
    return typed;
  return "CASE WHEN " + divisor +
         " = 0 THEN CAST(CASE WHEN _TV_P1 IS NULL THEN NULL ELSE _TV_STOP END AS DOUBLE) ELSE " +
         typed + " END";
}

// BigQuery's BIGNUMERIC keeps 38 fractional digits, enough to tell a quotient of two INT64s from
// a half; its division by zero stops the query as the DOUBLE form does.
constexpr std::string_view kBigQueryIntegerQuotient =
    "CAST(ROUND(CAST(_TV_P1 AS BIGNUMERIC) / _TV_P2, 0, 'ROUND_HALF_EVEN') AS INT64)";
constexpr std::string_view kBigQueryIntegerTryQuotient =
    "CAST(ROUND(SAFE_DIVIDE(CAST(_TV_P1 AS BIGNUMERIC), _TV_P2), 0, 'ROUND_HALF_EVEN') AS INT64)";

// The quotient of the lowest value of an integer type over -1 leaves the type; the stop is this
// followed by the type.
constexpr std::string_view kQuotientOutOfRange =
    "DIVIDE-OUT-OF-RANGE: Division result is out of range for ";

// The lowest value of the integer `type` as SQL text that every dialect reads as an integer (the
// BIGINT's own literal would be the negation of a number past the BIGINT), and its template.
std::string integer_low_sql(const dm::Type& type) {
  if (type.is_tinyint())
    return "-128";
  if (type.is_smallint())
    return "-32768";
  if (type.is_int())
    return "-2147483648";
  return "(-9223372036854775807 - 1)";
}
constexpr const char* kIntegerLowTemplate =
    "{% if gto(identifier).is_tinyint() %}-128{% elif gto(identifier).is_smallint() %}-32768{% "
    "elif gto(identifier).is_int() %}-2147483648{% else %}(-9223372036854775807 - 1){% endif %}";

// BigQuery's exact integer quotient, the lowest value of the type (`low`, SQL text) over -1
// stopping with _TV_RANGE: BigQuery holds every integer in an INT64, so the quotient of an INT's
// lowest value would pass as a value past the INT; the INT64's stops alike.
std::string bigquery_checked_integer_quotient(bool safe, std::string_view low) {
  const std::string quotient =
      safe ? "ROUND(SAFE_DIVIDE(CAST(_TV_P1 AS BIGNUMERIC), _TV_P2), 0, 'ROUND_HALF_EVEN')"
           : "ROUND(CAST(_TV_P1 AS BIGNUMERIC) / _TV_P2, 0, 'ROUND_HALF_EVEN')";
  return "IF(_TV_P2 = -1 AND _TV_P1 = " + std::string(low) + ", ERROR(_TV_RANGE), CAST(" +
         quotient + " AS INT64))";
}

// How often the exact integer quotient writes each operand on DuckDB, Trino and BigQuery (the safe
// form less often), so that an operand a formula computes gets a column of its own.
std::vector<dm::ArgumentWrites> integer_quotient_writes(bool safe) {
  const std::vector<DT> integers = {DT::TINYINT, DT::SMALLINT, DT::INT, DT::BIGINT};
  const auto writes = [&integers](const char* param, int times, LanguageEnum language) {
    return dm::ArgumentWrites{
        .param = param, .times = times, .languages = {language}, .argument_types = integers};
  };
  return {writes("expr1", safe ? 7 : 8, LanguageEnum::DUCKDB),
          writes("expr2", 11, LanguageEnum::DUCKDB),
          writes("expr1", safe ? 8 : 9, LanguageEnum::TRINO),
          writes("expr2", 12, LanguageEnum::TRINO),
          writes("expr1", 2, LanguageEnum::BIGQUERY),
          writes("expr2", 2, LanguageEnum::BIGQUERY)};
}

// Whether the exact integer quotient serves the call: an integer dividend over an integer divisor
// on a dialect that has a form for it.
bool exact_integer_quotient(const SqlgBuild& b) {
  const auto language = b.ctx->base_language;
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::BIGQUERY &&
      language != LanguageEnum::TRINO && language != LanguageEnum::DATAFUSION)
    return false;
  const dm::TypePtr result = b.gto(value::Value(b.identifier));
  const dm::TypePtr divisor = b.gto(b.p("expr2"));
  return result && result->is_xxxint() && divisor && divisor->is_xxxint();
}

// The exact integer quotient of the call in the dividend's type.
SqlglotNode sqlg_integer_quotient(const SqlgBuild& b, bool safe) {
  const sqltree::NodeList operands{lowered(b, "expr1"), lowered(b, "expr2")};
  const dm::TypePtr type = b.gto(value::Value(b.identifier));
  const std::string low = integer_low_sql(*type);
  SqlglotNode form;
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    form = _sqlg_bigquery_nodes(bigquery_checked_integer_quotient(safe, low), operands);
  else if (b.ctx->base_language == LanguageEnum::TRINO)
    form = _sqlg_form_nodes(trino_integer_quotient(safe, low), "trino", "TRINO-FORM-PARSE",
                            "A Trino form of the catalogue does not parse.", operands);
  else if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    form = _sqlg_form_nodes(serving_integer_quotient(safe, low), "datafusion", "SERVING-FORM-PARSE",
                            "A serving form of the catalogue does not parse.", operands);
  else
    form = _sqlg_form_nodes(duckdb_integer_quotient(safe), "duckdb", "DUCKDB-FORM-PARSE",
                            "A DuckDB form of the catalogue does not parse.", operands);
  if (!safe && b.ctx->base_language != LanguageEnum::BIGQUERY)
    form = _sqlg_replace_column(form, "_TV_STOP", b.stop_text("Division by zero"));
  if (b.ctx->base_language != LanguageEnum::DUCKDB)
    form = _sqlg_replace_column(
        form, "_TV_RANGE",
        b.stop_text(std::string(kQuotientOutOfRange) + type->serialize(LanguageEnum::DUCKDB)));
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return form;
  return sqltree::cast(form, b.type_for(), false);
}

// The DOUBLE quotient of the call on the serving runtime, in the dividend's type.
SqlglotNode sqlg_serving_quotient(const SqlgBuild& b, bool safe) {
  const auto t = registry::get_feature_type(b.identifier, *b.ctx->local_features);
  const auto* scalar = dynamic_cast<const dm::ScalarType*>(t.get());
  ServingQuotient kind = ServingQuotient::WHOLE;
  std::string scale;
  if (t->is_decimal() && scalar && scalar->scale) {
    kind = ServingQuotient::DECIMAL;
    scale = std::to_string(*scalar->scale);
  } else if (t->is_xxxint()) {
    kind = ServingQuotient::INTEGER;
  } else if (t->is_xxxfloat()) {
    kind = ServingQuotient::AS_IS;
  }
  SqlglotNode form =
      _sqlg_form_nodes(serving_double_quotient(safe, kind, scale), "datafusion",
                       "SERVING-FORM-PARSE", "A serving form of the catalogue does not parse.",
                       {lowered(b, "expr1"), lowered(b, "expr2")});
  if (!safe)
    form = _sqlg_replace_column(form, "_TV_STOP", b.stop_text("Division by zero"));
  return sqltree::cast(form, b.type_for(), false);
}

// The template of the exact integer quotient on `language`, else `other`.
std::string integer_quotient_branch(LanguageEnum language, bool safe, const std::string& other) {
  const std::string exact =
      language == LanguageEnum::BIGQUERY
          ? _placeholder_template(bigquery_checked_integer_quotient(safe, kIntegerLowTemplate),
                                  {"expr1", "expr2"})
          : "CAST(" +
                _placeholder_template(language == LanguageEnum::TRINO
                                          ? trino_integer_quotient(safe, kIntegerLowTemplate)
                                      : language == LanguageEnum::DATAFUSION
                                          ? serving_integer_quotient(safe, kIntegerLowTemplate)
                                          : duckdb_integer_quotient(safe),
                                      {"expr1", "expr2"}) +
                " AS {{ gt(identifier) }})";
  constexpr std::string_view kStop = "_TV_STOP", kRange = "_TV_RANGE";
  std::string named = exact;
  if (const auto at = named.find(kStop); at != std::string::npos)
    named.replace(at, kStop.size(),
                  "{{ stop_text('Division by zero', identifier, local_features) }}");
  // TRY_ covers a zero divisor only: the smallest value over -1 stops in both forms.
  if (const auto at = named.find(kRange); at != std::string::npos)
    named.replace(at, kRange.size(),
                  "{{ stop_text('" + std::string(kQuotientOutOfRange) +
                      "' ~ gto(identifier).serialize(language=LanguageEnum.DUCKDB), identifier, "
                      "local_features) }}");
  return "{% if gto(identifier).is_xxxint() and gto(p('expr2')).is_xxxint() %}" + named +
         "{% else %}" + other + "{% endif %}";
}

// A DECIMAL quotient, or an integer one over a DECIMAL divisor, is exact too: the operands are
// taken as whole numbers of their last digit (N at the dividend's scale, D at the divisor's) and
// the quotient at the dividend's scale is N * 10^s2 / D, found by two truncating divisions so that
// no product outgrows the operands. A DECIMAL rounds half away from zero, as ROUND does; an integer
// half to even, as the cast of a DOUBLE does. The digits of a DECIMAL are read from its text, which
// DuckDB writes with every digit of its scale: arithmetic on the value would overflow its width.
// The rest of the first division, below the divisor, is multiplied by 10^s2 in a HUGEINT: past 38
// digits of width and scale together that may overflow, and the quotient of the magnitudes is
// then found one digit of 10^s2 at a time, as long division does. A rest of at most a tenth of
// the largest HUGEINT is multiplied by 10 as it is; a larger one, below a divisor D of 38 digits,
// has its next digit k within one of rest // (D // 10), and 10 * rest - k * D is computed as
// 10 * (rest - k * (D // 10)) - k * (D % 10), whose terms stay below D.
constexpr std::int64_t kMaxExactDivisorDigits = 38;
constexpr std::string_view kHugeintTenth = "17014118346046923173168730371588410572";

struct DecimalQuotientShape {
  bool decimal_dividend;     // else an integer dividend, whose quotient is an integer
  bool decimal_divisor;      // else an integer divisor (10^s2 is 1)
  bool wide_divisor = false; // a DuckDB DECIMAL divisor past kMaxExactDivisorDigits
};

// `divisor_scale`, where not empty, is the divisor's scale of a divisor found digit by digit.
std::string duckdb_decimal_quotient(bool safe, DecimalQuotientShape shape,
                                    const std::string& divisor_power,
                                    const std::string& divisor_scale = "") {
  const auto whole = [](bool decimal, const char* operand) {
    return decimal
               ? "CAST(replace(CAST(" + std::string(operand) + " AS VARCHAR), '.', '') AS HUGEINT)"
               : "CAST(" + std::string(operand) + " AS HUGEINT)";
  };
  const std::string n = "_tv_lp_q[1]", d = "_tv_lp_q[2]", q = "_tv_lp_r[1]", r = "_tv_lp_r[2]";
  const std::string rest = "abs(" + r + ")", other_rest = "abs(" + d + ") - abs(" + r + ")";
  const std::string up = shape.decimal_dividend
                             ? rest + " >= " + other_rest
                             : rest + " > " + other_rest + " OR " + rest + " = " + other_rest +
                                   " AND " + q + " % 2 <> 0";
  const std::string p = divisor_power;
  std::string quotient;
  if (divisor_scale.empty()) {
    quotient = "list_transform([[" + n + " // " + d + " * " + p + " + " + n + " % " + d + " * " +
               p + " // " + d + ", " + n + " % " + d + " * " + p + " % " + d + "]], _tv_lp_r -> " +
               q + " + CASE WHEN " + up + " THEN sign(" + n + ") * sign(" + d + ") ELSE 0 END)[1]";
  } else {
    // The state is the pair (quotient, rest) of the magnitudes; the sign comes last.
    const std::string dd = "abs(" + d + ")", a = "_tv_lp_a[1]", ar = "_tv_lp_a[2]";
    const std::string tenth = dd + " // 10";
    const std::string step =
        "CASE WHEN " + ar + " <= " + std::string(kHugeintTenth) + " THEN [" + a + " * 10 + " + ar +
        " * 10 // " + dd + ", " + ar + " * 10 % " + dd + "] ELSE list_transform([" + ar + " // (" +
        tenth + ")], _tv_lp_k -> list_transform([10 * (" + ar + " - _tv_lp_k * (" + tenth +
        ")) - _tv_lp_k * (" + dd + " % 10)], _tv_lp_m -> CASE WHEN _tv_lp_m < 0 THEN [" + a +
        " * 10 + _tv_lp_k - 1, _tv_lp_m + " + dd + "] ELSE [" + a +
        " * 10 + _tv_lp_k, _tv_lp_m] END)[1])[1] END";
    quotient = "list_transform([list_reduce(list_transform(range(" + divisor_scale +
               "), _tv_lp_i -> [CAST(0 AS HUGEINT)]), (_tv_lp_a, _tv_lp_i) -> " + step + ", [abs(" +
               n + ") // " + dd + ", abs(" + n + ") % " + dd + "])], _tv_lp_r -> (" + q +
               " + CASE WHEN " + up + " THEN 1 ELSE 0 END) * sign(" + n + ") * sign(" + d + "))[1]";
  }
  return "list_transform([[" + whole(shape.decimal_dividend, "_TV_P1") + ", " +
         whole(shape.decimal_divisor, "_TV_P2") + "]], _tv_lp_q -> CASE WHEN " + d + " = 0" +
         (safe ? "" : " AND " + n + " IS NOT NULL") + " THEN " +
         (safe ? "NULL" : "error(_TV_STOP)") + " ELSE " + quotient + " END)[1]";
}

// BigQuery's BIGNUMERIC divides with 38 fractional digits, past any scale a DECIMAL has.
constexpr std::string_view kBigQueryDecimalQuotient =
    "ROUND(CAST(_TV_P1 AS BIGNUMERIC) / _TV_P2, _TV_SCALE)";
constexpr std::string_view kBigQueryDecimalTryQuotient =
    "ROUND(SAFE_DIVIDE(CAST(_TV_P1 AS BIGNUMERIC), _TV_P2), _TV_SCALE)";

std::string power_of_ten(std::int64_t exponent) {
  return "1" + std::string(static_cast<std::size_t>(exponent), '0');
}

// The value of the last digit of a scale, as DECIMAL text: 0.01 for 2.
std::string unit_of_scale(std::int64_t scale) {
  return scale == 0 ? "1" : "0." + std::string(static_cast<std::size_t>(scale - 1), '0') + "1";
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::optional<std::int64_t> decimal_scale(const dm::TypePtr& type) {
  const auto* scalar = dynamic_cast<const dm::ScalarType*>(type.get());
  if (!type || !type->is_decimal() || !scalar || !scalar->scale)
    return std::nullopt;
  return *scalar->scale;
}

// The shape of the exact quotient that serves the call, if one does: a DECIMAL dividend over an
// integer or DECIMAL divisor, or an integer dividend over a DECIMAL divisor, on DuckDB and
// BigQuery. A float operand keeps the DOUBLE quotient.
std::optional<DecimalQuotientShape> exact_decimal_quotient(const SqlgBuild& b) {
  const auto language = b.ctx->base_language;
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::BIGQUERY)
    return std::nullopt;
  const dm::TypePtr result = b.gto(value::Value(b.identifier));
  const dm::TypePtr divisor = b.gto(b.p("expr2"));
  if (!result || !divisor)
    return std::nullopt;
  const bool decimal_divisor = decimal_scale(divisor).has_value();
  bool wide = false;
  if (decimal_divisor && language == LanguageEnum::DUCKDB) {
    const auto& d = dynamic_cast<const dm::ScalarType&>(*divisor);
    if (!d.width)
      return std::nullopt;
    wide = *d.width + *d.scale > kMaxExactDivisorDigits;
  }
  if (decimal_scale(result) && (decimal_divisor || divisor->is_xxxint()))
    return DecimalQuotientShape{true, decimal_divisor, wide};
  if (result->is_xxxint() && decimal_divisor)
    return DecimalQuotientShape{false, true, wide};
  return std::nullopt;
}

SqlglotNode sqlg_decimal_quotient(const SqlgBuild& b, bool safe, DecimalQuotientShape shape) {
  const sqltree::NodeList operands{lowered(b, "expr1"), lowered(b, "expr2")};
  if (b.ctx->base_language == LanguageEnum::BIGQUERY) {
    if (!shape.decimal_dividend)
      return _sqlg_bigquery_nodes(safe ? kBigQueryIntegerTryQuotient : kBigQueryIntegerQuotient,
                                  operands);
    std::string text(safe ? kBigQueryDecimalTryQuotient : kBigQueryDecimalQuotient);
    replace_all(text, "_TV_SCALE",
                std::to_string(*decimal_scale(b.gto(value::Value(b.identifier)))));
    return sqltree::cast(_sqlg_bigquery_nodes(text, operands), b.type_for(), false);
  }
  const std::string power =
      shape.decimal_divisor ? power_of_ten(*decimal_scale(b.gto(b.p("expr2")))) : "1";
  const std::string digits =
      shape.wide_divisor ? std::to_string(*decimal_scale(b.gto(b.p("expr2")))) : "";
  SqlglotNode form = _sqlg_form_nodes(duckdb_decimal_quotient(safe, shape, power, digits), "duckdb",
                                      "DUCKDB-FORM-PARSE",
                                      "A DuckDB form of the catalogue does not parse.", operands);
  if (!safe)
    form = _sqlg_replace_column(form, "_TV_STOP", b.stop_text("Division by zero"));
  if (shape.decimal_dividend) {
    const std::int64_t scale = *decimal_scale(b.gto(value::Value(b.identifier)));
    form = sqltree::make(
        Kind::Mul, {{"this", sqltree::cast(form, "DECIMAL(38, 0)", "duckdb", false)},
                    {"expression", sqltree::cast(sqltree::literal_string(unit_of_scale(scale)),
                                                 "DECIMAL(38, " + std::to_string(scale) + ")",
                                                 "duckdb", false)}});
  }
  return sqltree::cast(form, b.type_for(), false);
}

// The template of the exact DECIMAL quotient on DuckDB and BigQuery, else `other`; in the branch
// of a DECIMAL result when `decimal_result`, else in that of an integer one.
std::string decimal_quotient_branch(LanguageEnum language, bool safe, bool decimal_result,
                                    const std::string& other) {
  constexpr const char* kDivisorScale = "gto(p('expr2')).scale";
  std::string divisor_decimal =
      "gto(p('expr2')).is_decimal() and " + std::string(kDivisorScale) + " is not none";
  const std::string divisor_narrow = "gto(p('expr2')).width + " + std::string(kDivisorScale) +
                                     " <= " + std::to_string(kMaxExactDivisorDigits);
  if (language == LanguageEnum::DUCKDB)
    divisor_decimal += " and gto(p('expr2')).width is not none";
  const auto exact_for = [&](bool decimal_divisor, bool wide = false) {
    const DecimalQuotientShape shape{decimal_result, decimal_divisor, wide};
    std::string text;
    if (language == LanguageEnum::BIGQUERY) {
      if (!decimal_result)
        return _placeholder_template(safe ? kBigQueryIntegerTryQuotient : kBigQueryIntegerQuotient,
                                     {"expr1", "expr2"});
      text = "CAST(" + std::string(safe ? kBigQueryDecimalTryQuotient : kBigQueryDecimalQuotient) +
             " AS " + "{{ gt(identifier) }})";
      replace_all(text, "_TV_SCALE", "{{ gto(identifier).scale }}");
    } else {
      const std::string power =
          decimal_divisor ? "{{ '1' ~ ('0' * " + std::string(kDivisorScale) + ") }}" : "1";
      text = duckdb_decimal_quotient(safe, shape, power,
                                     wide ? "{{ " + std::string(kDivisorScale) + " }}" : "");
      if (decimal_result)
        text = "CAST(" + text +
               " AS DECIMAL(38, 0)) * CAST('{% if gto(identifier).scale == 0 %}1{% else %}0.{{ "
               "'0' * (gto(identifier).scale - 1) }}1{% endif %}' AS DECIMAL(38, {{ "
               "gto(identifier).scale }}))";
      text = "CAST(" + text + " AS {{ gt(identifier) }})";
      replace_all(text, "_TV_STOP",
                  "{{ stop_text('Division by zero', identifier, local_features) }}");
    }
    return _placeholder_template(text, {"expr1", "expr2"});
  };
  const std::string result_test =
      decimal_result ? "gto(identifier).scale is not none" : "gto(identifier).is_xxxint()";
  std::string out;
  if (language == LanguageEnum::DUCKDB)
    out = "{% if " + result_test + " and " + divisor_decimal + " and " + divisor_narrow + " %}" +
          exact_for(true) + "{% elif " + result_test + " and " + divisor_decimal + " %}" +
          exact_for(true, true);
  else
    out = "{% if " + result_test + " and " + divisor_decimal + " %}" + exact_for(true);
  if (decimal_result)
    out += "{% elif " + result_test + " and gto(p('expr2')).is_xxxint() %}" + exact_for(false);
  return out + "{% else %}" + other + "{% endif %}";
}

// Trino divides two DECIMALs exactly, rounding half away from zero at the larger of their scales:
// where the divisor's scale is not above the dividend's, its quotient is the one at the dividend's
// scale. A divisor of a larger scale is first brought to the dividend's by moving the point of
// both operands alike, which keeps every digit of a dividend that then still fits in 38. Each
// operand is read with its type, which decides what Trino's `/` computes, and written twice (read
// from its column: the division declares it; the divisor once more where the form is safe); a
// zero divisor stops the query where the dividend is known, or gives NULL in the safe form.
// `scale` is the dividend's scale and `width` its width, `divisor` the divisor's DECIMAL type once
// its point has moved, `power` 10^k for the k digits the point moves (empty for none) and
// `power_width` k + 1, as texts; an integer divisor (`integer_divisor`) is taken as a DECIMAL of
// scale 0.
std::string trino_decimal_quotient(bool safe, bool integer_divisor, const std::string& width,
                                   const std::string& scale, const std::string& divisor,
                                   const std::string& power, const std::string& power_width) {
  const std::string factor = "CAST('" + power + "' AS DECIMAL(" + power_width + ", 0))";
  std::string dividend_type = "DECIMAL(" + width + ", " + scale + ")";
  std::string dividend = "_TV_P1", divisor_value = "CAST(_TV_P2 AS " + divisor + ")";
  if (integer_divisor) {
    divisor_value = "CAST(_TV_P2 AS DECIMAL(19, 0))";
  } else if (!power.empty()) {
    dividend_type = "DECIMAL(38, " + scale + ")";
    dividend = "CAST(_TV_P1 AS " + dividend_type + ") * " + factor;
    divisor_value = "CAST(_TV_P2 * " + factor + " AS " + divisor + ")";
  }
  const std::string n = "CAST(" + dividend + " AS " + dividend_type + ")";
  return "CASE WHEN " + divisor_value + " = 0" + (safe ? "" : " AND " + n + " IS NOT NULL") +
         " THEN " + (safe ? "NULL" : "CAST(fail(_TV_STOP) AS " + dividend_type + ")") + " ELSE " +
         n + " / " + divisor_value + " END";
}

// Trino's integer quotient over a DECIMAL divisor, half to even as DuckDB's: the point of both
// operands moves by the divisor's scale `scale`, so that the integers N and D are divided in
// DECIMAL(38, 0) by a truncating division of N less its rest and the rest decides the rounding.
// Each operand is written with its type on every use, the dividend eight times (seven in the safe
// form) and the divisor ten (read from their columns: the division declares them); a zero divisor
// stops the query where the dividend is known, or gives NULL in the safe form. `width` is the
// divisor's width.
std::string trino_integer_over_decimal(bool safe, std::int64_t width, std::int64_t scale) {
  const std::string factor =
      "CAST('" + power_of_ten(scale) + "' AS DECIMAL(" + std::to_string(scale + 1) + ", 0))";
  const std::string n = "CAST(CAST(_TV_P1 AS DECIMAL(19, 0)) * " + factor + " AS DECIMAL(38, 0))";
  const std::string d =
      "CAST(_TV_P2 * " + factor + " AS DECIMAL(" + std::to_string(width) + ", 0))";
  const std::string rest = "(" + n + " % " + d + ")";
  const std::string truncated = "CAST((" + n + " - " + rest + ") / " + d + " AS DECIMAL(38, 0))";
  const std::string twice_rest = "2 * abs" + rest;
  return "CASE WHEN " + d + " = 0" + (safe ? "" : " AND " + n + " IS NOT NULL") + " THEN " +
         (safe ? "CAST(NULL AS BIGINT)" : "CAST(fail(_TV_STOP) AS BIGINT)") + " ELSE CAST(" +
         truncated + " + CASE WHEN " + twice_rest + " > abs(" + d + ") OR " + twice_rest +
         " = abs(" + d + ") AND " + truncated + " % 2 <> 0 THEN sign(" + n + ") * sign(" + d +
         ") ELSE 0 END AS BIGINT) END";
}

// Whether Trino's exact integer quotient over a DECIMAL divisor of `width` and `scale` holds its
// operands: the dividend times 10^scale in 38 digits, the divisor times 10^scale too.
bool trino_integer_over_decimal_fits(std::int64_t width, std::int64_t scale) {
  return scale <= 18 && width + scale + 1 <= datamodel::kMaxDecimalWidth;
}

// Trino's DOUBLE quotient would lose the digits of a DECIMAL the exact forms cannot hold (a
// dividend past 38 digits once its point moves, a divisor too wide to move its point): such a
// quotient of DECIMALs and integers is refused at the call.
constexpr std::string_view kTrinoWideQuotient =
    "() of a DECIMAL whose digits pass 38 once its point moves is not available for SQL dialect "
    "TRINO";

[[noreturn]] void raise_trino_wide_quotient(const SqlgBuild& b, std::string_view function) {
  b.raise_user_exception(not_supported_code(function),
                         std::string(function) + std::string(kTrinoWideQuotient) +
                             " when defining " + b.defining_feature_label() + ".");
}

// Whether a quotient of integers and DECIMALs, a DECIMAL among them, reaches Trino's DOUBLE one.
bool trino_decimal_quotient_left(const SqlgBuild& b) {
  if (b.ctx->base_language != LanguageEnum::TRINO)
    return false;
  const dm::TypePtr dividend = b.gto(b.p("expr1")), divisor = b.gto(b.p("expr2"));
  const auto exact = [](const dm::TypePtr& t) { return t && (t->is_decimal() || t->is_xxxint()); };
  return exact(dividend) && exact(divisor) && (dividend->is_decimal() || divisor->is_decimal());
}

// The template's refusal of such a quotient, else `other`.
std::string trino_wide_quotient_branch(std::string_view function, const std::string& other) {
  const auto exact = [](const std::string& t) {
    return "(" + t + ".is_decimal() or " + t + ".is_xxxint())";
  };
  return "{% if " + exact("gto(p('expr1'))") + " and " + exact("gto(p('expr2'))") +
         " and (gto(p('expr1')).is_decimal() or gto(p('expr2')).is_decimal()) %}{{ "
         "raise_user_exception('" +
         not_supported_code(function) + "', '" + std::string(function) +
         std::string(kTrinoWideQuotient) + ".') }}{% else %}" + other + "{% endif %}";
}

// The exact DECIMAL quotient on Trino where one serves the call: a DECIMAL dividend over an
// integer divisor or over a DECIMAL one whose point can move, or an integer dividend over a
// DECIMAL divisor; nullptr elsewhere.
SqlglotNode sqlg_trino_decimal_quotient(const SqlgBuild& b, bool safe) {
  if (b.ctx->base_language != LanguageEnum::TRINO)
    return nullptr;
  const dm::TypePtr result = b.gto(value::Value(b.identifier));
  const dm::TypePtr divisor = b.gto(b.p("expr2"));
  if (const dm::TypePtr dividend = b.gto(b.p("expr1"));
      result && result->is_xxxint() && dividend && dividend->is_xxxint())
    if (const auto s2 = decimal_scale(divisor)) {
      const auto& d = dynamic_cast<const dm::ScalarType&>(*divisor);
      if (!d.width || !trino_integer_over_decimal_fits(*d.width, *s2))
        return nullptr;
      SqlglotNode form =
          _sqlg_form_nodes(trino_integer_over_decimal(safe, *d.width, *s2), "trino",
                           "TRINO-FORM-PARSE", "A Trino form of the catalogue does not parse.",
                           {lowered(b, "expr1"), lowered(b, "expr2")});
      if (!safe)
        form = _sqlg_replace_column(form, "_TV_STOP", b.stop_text("Division by zero"));
      return sqltree::cast(form, b.type_for(), false);
    }
  const auto s1 = decimal_scale(result);
  if (!s1 || !divisor)
    return nullptr;
  const auto& r = dynamic_cast<const dm::ScalarType&>(*result);
  std::string text;
  if (!r.width)
    return nullptr;
  const std::string width = std::to_string(*r.width), scale = std::to_string(*s1);
  const auto type = [](std::int64_t w, std::int64_t s) {
    return "DECIMAL(" + std::to_string(w) + ", " + std::to_string(s) + ")";
  };
  if (divisor->is_xxxint()) {
    text = trino_decimal_quotient(safe, true, width, scale, "", "", "");
  } else if (const auto s2 = decimal_scale(divisor)) {
    const auto& d = dynamic_cast<const dm::ScalarType&>(*divisor);
    if (!d.width)
      return nullptr;
    if (*s2 <= *s1) {
      text = trino_decimal_quotient(safe, false, width, scale, type(*d.width, *s2), "", "");
    } else {
      const std::int64_t shift = *s2 - *s1;
      if (*r.width + shift > datamodel::kMaxDecimalWidth)
        return nullptr;
      text = trino_decimal_quotient(safe, false, width, scale, type(*d.width, *s1),
                                    power_of_ten(shift), std::to_string(shift + 1));
    }
  } else {
    return nullptr;
  }
  SqlglotNode form = _sqlg_form_nodes(text, "trino", "TRINO-FORM-PARSE",
                                      "A Trino form of the catalogue does not parse.",
                                      {lowered(b, "expr1"), lowered(b, "expr2")});
  if (!safe)
    form = _sqlg_replace_column(form, "_TV_STOP", b.stop_text("Division by zero"));
  return sqltree::cast(form, b.type_for(), false);
}

// The template of Trino's exact integer quotient over a DECIMAL divisor, else `other`.
std::string trino_integer_over_decimal_branch(bool safe, const std::string& other) {
  const std::string w2 = "gto(p('expr2')).width", s2 = "gto(p('expr2')).scale";
  std::string text =
      _placeholder_template(trino_integer_over_decimal(safe, 1000001, 1000002), {"expr1", "expr2"});
  // The divisor's width and scale are the template's, written where the form holds them.
  replace_all(text, "CAST('" + power_of_ten(1000002) + "' AS DECIMAL(1000003, 0))",
              "CAST('1{{ '0' * " + s2 + " }}' AS DECIMAL({{ " + s2 + " + 1 }}, 0))");
  replace_all(text, "DECIMAL(1000001, 0)", "DECIMAL({{ " + w2 + " }}, 0)");
  replace_all(text, "_TV_STOP", "{{ stop_text('Division by zero', identifier, local_features) }}");
  return "{% if gto(identifier).is_xxxint() and gto(p('expr1')).is_xxxint() and "
         "gto(p('expr2')).is_decimal() and " +
         w2 + " is not none and " + s2 + " is not none and " + s2 + " <= 18 and " + w2 + " + " +
         s2 + " + 1 <= " + std::to_string(datamodel::kMaxDecimalWidth) + " %}CAST(" + text +
         " AS {{ gt(identifier) }}){% else %}" + other + "{% endif %}";
}

// The template of `sqlg_trino_decimal_quotient`, else `other`.
std::string trino_decimal_quotient_branch(bool safe, const std::string& other) {
  const std::string s1 = "{{ gto(identifier).scale }}";
  const std::string shift_expr = "(gto(p('expr2')).scale - gto(identifier).scale)";
  const auto named = [&](std::string text) {
    text = _placeholder_template(text, {"expr1", "expr2"});
    replace_all(text, "_TV_STOP",
                "{{ stop_text('Division by zero', identifier, local_features) }}");
    return "CAST(" + text + " AS {{ gt(identifier) }})";
  };
  const std::string decimal_divisor = "gto(p('expr2')).is_decimal() and gto(p('expr2')).scale is "
                                      "not none and gto(p('expr2')).width is not none";
  const std::string w1 = "{{ gto(identifier).width }}", w2 = "{{ gto(p('expr2')).width }}";
  const std::string decimal_result = "gto(identifier).is_decimal() and gto(identifier).scale is "
                                     "not none and gto(identifier).width is not none";
  return "{% if " + decimal_result + " and gto(p('expr2')).is_xxxint() %}" +
         named(trino_decimal_quotient(safe, true, w1, s1, "", "", "")) + "{% elif " +
         decimal_result + " and " + decimal_divisor +
         " and gto(p('expr2')).scale <= gto(identifier).scale %}" +
         named(trino_decimal_quotient(safe, false, w1, s1,
                                      "DECIMAL(" + w2 + ", {{ gto(p('expr2')).scale }})", "", "")) +
         "{% elif " + decimal_result + " and " + decimal_divisor + " and gto(identifier).width + " +
         shift_expr + " <= " + std::to_string(datamodel::kMaxDecimalWidth) + " %}" +
         named(trino_decimal_quotient(safe, false, w1, s1, "DECIMAL(" + w2 + ", " + s1 + ")",
                                      "{{ '1' ~ ('0' * " + shift_expr + ") }}",
                                      "{{ " + shift_expr + " + 1 }}")) +
         "{% else %}" + other + "{% endif %}";
}

// The serving runtime has no integer wider than BIGINT and its DECIMAL division is not DuckDB's,
// so its exact DECIMAL quotient is one of BIGINTs: the operands as whole numbers of their last
// digit, N * 10^s2 over D as `serving_integer_quotient` divides them, with the rest weighed
// against half the divisor. A DECIMAL result rounds half away from zero as on DuckDB, an integer
// one half to even. `dividend_power` is 10^(s1 + s2) for a DECIMAL dividend and 10^s2 for an
// integer one, `divisor_power` 10^s2 (empty for an integer divisor), as texts; a row whose
// operand passes its `..._bound` (18 digits once scaled) stops with _TV_WIDE rather than lose
// digits, and the bounds are empty where the operand always fits. Each stop's text is cast
// where it depends on a row, so that no planner folds the cast of a constant text.
std::string serving_decimal_quotient(bool safe, DecimalQuotientShape shape,
                                     const std::string& dividend_power,
                                     const std::string& dividend_bound,
                                     const std::string& divisor_power,
                                     const std::string& divisor_bound) {
  const auto literal = [](const std::string& digits) {
    return "CAST('" + digits + "' AS DECIMAL(19, 0))";
  };
  std::string n, d, fits;
  if (shape.decimal_dividend) {
    n = "CAST(_TV_P1 * " + literal(dividend_power) + " AS BIGINT)";
    fits = "abs(_TV_P1) < " + literal(dividend_bound);
  } else {
    n = "CAST(_TV_P1 AS BIGINT)";
    if (!dividend_power.empty())
      n = "(" + n + " * CAST(" + dividend_power + " AS BIGINT))";
    if (!dividend_bound.empty())
      fits = "abs(CAST(_TV_P1 AS DECIMAL(19, 0))) < " + literal(dividend_bound);
  }
  if (shape.decimal_divisor) {
    d = "CAST(_TV_P2 * " + literal(divisor_power) + " AS BIGINT)";
    fits += (fits.empty() ? "" : " AND ") + std::string("abs(_TV_P2) < ") + literal(divisor_bound);
  } else {
    d = "CAST(_TV_P2 AS BIGINT)";
  }
  const std::string quotient = n + " / " + d;
  // abs(rest) + 1 > half is 2 * abs(rest) >= abs(d) for an even divisor, and N or D stays below
  // 10^18, so no term outgrows a BIGINT.
  const std::string tie = "CASE WHEN " + d + " % 2 = 0" +
                          (shape.decimal_dividend ? "" : " AND (" + quotient + ") % 2 <> 0") +
                          " THEN 1 ELSE 0 END";
  return "CASE WHEN _TV_P2 = 0 THEN " +
         (safe ? std::string("NULL")
               : "CAST(CASE WHEN _TV_P1 IS NULL THEN NULL ELSE _TV_STOP END AS BIGINT)") +
         " WHEN " + fits + " THEN " + quotient + " + CASE WHEN abs(" + n + " % " + d + ") + " +
         tie + " > abs(" + d + " / 2) THEN CASE WHEN (" + n + " < 0) = (" + d +
         " < 0) THEN 1 ELSE -1 END ELSE 0 END ELSE CAST(CASE WHEN _TV_P1 IS NULL OR _TV_P2 IS NULL "
         "THEN NULL ELSE _TV_WIDE END AS BIGINT) END";
}

constexpr std::int64_t kServingQuotientDigits = 18;
constexpr std::string_view kServingWideOperand =
    "An operand of the quotient has more digits than the serving runtime divides exactly";
constexpr std::string_view kServingWideQuotient =
    "() of a DECIMAL whose scales together pass 18 digits is not available for SQL dialect "
    "DATAFUSION";

// The exact DECIMAL quotient on the serving runtime where one serves the call: a DECIMAL dividend
// over an integer or DECIMAL divisor, or an integer dividend over a DECIMAL divisor; nullptr
// elsewhere (a float, or a DECIMAL of no known scale). Scales that leave no digit for the
// operands are refused at the call, as the DOUBLE quotient would lose the digits.
SqlglotNode sqlg_serving_decimal_quotient(const SqlgBuild& b, bool safe,
                                          std::string_view function) {
  if (b.ctx->base_language != LanguageEnum::DATAFUSION)
    return nullptr;
  const dm::TypePtr result = b.gto(value::Value(b.identifier));
  const dm::TypePtr divisor = b.gto(b.p("expr2"));
  if (!result || !divisor)
    return nullptr;
  const auto s1 = decimal_scale(result), s2 = decimal_scale(divisor);
  const bool integer_divisor = divisor->is_xxxint();
  if (!(s1 && (s2 || integer_divisor)) && !(result->is_xxxint() && s2))
    return nullptr;
  const std::int64_t shift = (s1 ? *s1 : 0) + (s2 ? *s2 : 0);
  if (shift > kServingQuotientDigits)
    b.raise_user_exception(not_supported_code(function),
                           std::string(function) + std::string(kServingWideQuotient) +
                               " when defining " + b.defining_feature_label() + ".");
  const DecimalQuotientShape shape{s1.has_value(), s2.has_value()};
  const std::string bound = power_of_ten(kServingQuotientDigits - shift);
  std::string text;
  if (shape.decimal_dividend)
    text = serving_decimal_quotient(safe, shape, power_of_ten(shift), bound,
                                    s2 ? power_of_ten(*s2) : "",
                                    s2 ? power_of_ten(kServingQuotientDigits - *s2) : "");
  else
    text = serving_decimal_quotient(safe, shape, *s2 ? power_of_ten(*s2) : "", *s2 ? bound : "",
                                    power_of_ten(*s2), bound);
  SqlglotNode form = _sqlg_form_nodes(text, "datafusion", "SERVING-FORM-PARSE",
                                      "A serving form of the catalogue does not parse.",
                                      {lowered(b, "expr1"), lowered(b, "expr2")});
  if (!safe)
    form = _sqlg_replace_column(form, "_TV_STOP", b.stop_text("Division by zero"));
  form = _sqlg_replace_column(form, "_TV_WIDE", b.stop_text(kServingWideOperand));
  if (shape.decimal_dividend)
    form = sqltree::make(Kind::Mul,
                         {{"this", sqltree::cast(form, "DECIMAL(38, 0)", "datafusion", false)},
                          {"expression", sqltree::cast(sqltree::literal_string(unit_of_scale(*s1)),
                                                       "DECIMAL(38, " + std::to_string(*s1) + ")",
                                                       "datafusion", false)}});
  return sqltree::cast(form, b.type_for(), false);
}

// The template of `sqlg_serving_decimal_quotient`, else `other`.
std::string serving_decimal_quotient_branch(bool safe, std::string_view function,
                                            const std::string& other) {
  const std::string s1 = "gto(identifier).scale", s2 = "gto(p('expr2')).scale";
  const auto power = [](const std::string& exponent) {
    return "{{ '1' ~ ('0' * (" + exponent + ")) }}";
  };
  const auto named = [&](std::string text, bool decimal_result) {
    text = _placeholder_template(text, {"expr1", "expr2"});
    replace_all(text, "_TV_STOP",
                "{{ stop_text('Division by zero', identifier, local_features) }}");
    replace_all(text, "_TV_WIDE",
                "{{ stop_text('" + std::string(kServingWideOperand) +
                    "', identifier, local_features) }}");
    if (decimal_result)
      text = "CAST(" + text + " AS DECIMAL(38, 0)) * CAST('{% if " + s1 +
             " == 0 %}1{% else %}0.{{ '0' * (" + s1 + " - 1) }}1{% endif %}' AS DECIMAL(38, {{ " +
             s1 + " }}))";
    return "CAST(" + text + " AS {{ gt(identifier) }})";
  };
  const std::string limit = std::to_string(kServingQuotientDigits);
  const std::string decimal_result = "gto(identifier).is_decimal() and " + s1 + " is not none";
  const std::string decimal_divisor = "gto(p('expr2')).is_decimal() and " + s2 + " is not none";
  const std::string refusal = "{{ raise_user_exception('" + not_supported_code(function) + "', '" +
                              std::string(function) + std::string(kServingWideQuotient) + ".') }}";
  const DecimalQuotientShape over_integer{true, false}, over_decimal{true, true},
      integer_over{false, true};
  return "{% if " + decimal_result + " and gto(p('expr2')).is_xxxint() and " + s1 + " > " + limit +
         " %}" + refusal + "{% elif " + decimal_result + " and gto(p('expr2')).is_xxxint() %}" +
         named(serving_decimal_quotient(safe, over_integer, power(s1), power(limit + " - " + s1),
                                        "", ""),
               true) +
         "{% elif " + decimal_result + " and " + decimal_divisor + " and " + s1 + " + " + s2 +
         " > " + limit + " %}" + refusal + "{% elif " + decimal_result + " and " + decimal_divisor +
         " %}" +
         named(serving_decimal_quotient(safe, over_decimal, power(s1 + " + " + s2),
                                        power(limit + " - " + s1 + " - " + s2), power(s2),
                                        power(limit + " - " + s2)),
               true) +
         "{% elif gto(identifier).is_xxxint() and " + decimal_divisor + " and " + s2 + " > " +
         limit + " %}" + refusal + "{% elif gto(identifier).is_xxxint() and " + decimal_divisor +
         " and " + s2 + " == 0 %}" +
         named(serving_decimal_quotient(safe, integer_over, "", "", "1", power(limit)), false) +
         "{% elif gto(identifier).is_xxxint() and " + decimal_divisor + " %}" +
         named(serving_decimal_quotient(safe, integer_over, power(s2), power(limit + " - " + s2),
                                        power(s2), power(limit + " - " + s2)),
               false) +
         "{% else %}" + other + "{% endif %}";
}

} // namespace

// BigQuery stops on a quotient too large for a double, which IEEE_DIVIDE gives as the infinity
// DuckDB gives; a zero divisor still stops the query, as the division's documentation says.
constexpr std::string_view kBigQueryQuotient =
    "IF(_TV_P2 = 0, _TV_P1 / _TV_P2, IEEE_DIVIDE(_TV_P1, _TV_P2))";

// The safe float quotient on BigQuery: NULL for a zero divisor only, an infinity for a quotient
// too large for a double (SAFE_DIVIDE would give NULL there too).
constexpr std::string_view kBigQueryTryQuotient = "IEEE_DIVIDE(_TV_P1, NULLIF(_TV_P2, 0))";

namespace {

// `text` with the template texts `first` and `second` for _TV_P1 and _TV_P2.
std::string with_operands(std::string_view text, const std::string& first,
                          const std::string& second) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, 6) == "_TV_P1" || text.substr(i, 6) == "_TV_P2") {
      out += text[i + 5] == '1' ? first : second;
      i += 6;
    } else {
      out += text[i++];
    }
  }
  return out;
}

} // namespace

// The float quotient of the operands on BigQuery.
SqlglotNode bigquery_quotient(const SqlgBuild& b) {
  return _sqlg_bigquery_nodes(kBigQueryQuotient,
                              {sqltree::cast(lowered(b, "expr1"), _sqlg_double_type(b), false),
                               sqltree::cast(lowered(b, "expr2"), _sqlg_double_type(b), false)});
}

// Trino's DOUBLE quotient of the operands, each computed once: a zero divisor stops the query
// where a dividend is known (Trino's own division gives an infinity or NaN there).
// A zero divisor `d` of a known dividend `n`, where Trino's float division and remainder give an
// infinity or NaN and the other engines stop.
SqlglotNode trino_zero_divisor(const SqlglotNode& n, const SqlglotNode& d) {
  return sqltree::and_(
      {sqltree::make(Kind::EQ, {{"this", d}, {"expression", sqltree::literal_number("0")}}),
       sqltree::not_(sqltree::make(Kind::Is, {{"this", n}, {"expression", sqltree::null()}}),
                     false)},
      false);
}

SqlglotNode trino_checked_quotient(const SqlgBuild& b) {
  const auto dbl = [&b](std::string_view name) {
    return sqltree::cast(lowered(b, name), _sqlg_double_type(b), false);
  };
  const SqlglotNode stop = sqltree::cast(sqlg::sqlg_func("fail", {b.stop_text("Division by zero")}),
                                         _sqlg_double_type(b), false);
  return sqltree::case_()
      ->when(trino_zero_divisor(dbl("expr1"), dbl("expr2")), stop, false)
      ->else_(sqltree::make(Kind::Div, {{"this", dbl("expr1")}, {"expression", dbl("expr2")}}),
              false);
}

SqlglotNode _sqlg_divide(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return sqltree::cast(bigquery_quotient(b), b.type_for(), false);
  if (b.ctx->base_language == LanguageEnum::TRINO)
    return sqltree::cast(trino_checked_quotient(b), b.type_for(), false);
  // A DOUBLE result: the quotient as it is, with the zero divisor checked.
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return sqlg_serving_quotient(b, false);
  const SqlglotNode quotient = _sqlg_divide_double(b, b.p("expr1"), b.p("expr2"), false);
  const SqlglotNode result = sqltree::cast(quotient, b.type_for(), false);
  if (b.ctx->base_language != LanguageEnum::DUCKDB)
    return result;
  const SqlglotNode dividend_known = sqltree::not_(
      sqltree::make(Kind::Is, {{"this", lowered(b, "expr1")}, {"expression", sqltree::null()}}),
      false);
  return sqltree::case_()
      ->when(sqltree::and_({zero_test(b), dividend_known}, false), _sqlg_division_by_zero_error(b),
             false)
      ->else_(result, false);
}

SqlglotNode _sqlg_divide_type(const SqlgBuild& b) {
  if (exact_integer_quotient(b))
    return sqlg_integer_quotient(b, false);
  if (const auto shape = exact_decimal_quotient(b))
    return sqlg_decimal_quotient(b, false, *shape);
  if (SqlglotNode exact = sqlg_trino_decimal_quotient(b, false))
    return exact;
  if (trino_decimal_quotient_left(b))
    raise_trino_wide_quotient(b, "DIVIDE_TYPE");
  const dm::TypePtr type = b.gto(value::Value(b.identifier));
  if (b.ctx->base_language == LanguageEnum::TRINO)
    return typed_quotient(b, trino_checked_quotient(b));
  if (SqlglotNode exact = sqlg_serving_decimal_quotient(b, false, "DIVIDE_TYPE"))
    return exact;
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return sqlg_serving_quotient(b, false);
  const SqlglotNode result = typed_quotient(
      b, b.ctx->base_language == LanguageEnum::BIGQUERY && type && !type->is_decimal()
             ? bigquery_quotient(b)
             : _sqlg_divide_double(b, b.p("expr1"), b.p("expr2"), false));
  if (b.ctx->base_language != LanguageEnum::DUCKDB)
    return result;
  const SqlglotNode null_test = sqltree::or_(
      {sqltree::make(Kind::Is, {{"this", lowered(b, "expr1")}, {"expression", sqltree::null()}}),
       sqltree::make(Kind::Is, {{"this", lowered(b, "expr2")}, {"expression", sqltree::null()}})},
      false);
  return sqltree::case_()
      ->when(null_test, sqltree::cast(sqltree::null(), b.type_for(), false), false)
      ->when(zero_test(b), _sqlg_division_by_zero_error(b), false)
      ->else_(result, false);
}

namespace {

constexpr const char* kDbl = "{{ get_data_type_string('DOUBLE', language) }}";

std::string e1_dbl() {
  return std::string("CAST({{ jterm(p('expr1')) }} AS ") + kDbl + ")";
}
std::string e2_dbl() {
  return std::string("CAST({{ jterm(p('expr2')) }} AS ") + kDbl + ")";
}

// Trino's DOUBLE quotient of the operands, each written twice (read from its column: the division
// declares it): a zero divisor stops the query where a dividend is known (Trino's own division
// gives an infinity or NaN there).
std::string trino_checked_quotient_text() {
  return "CASE WHEN " + e2_dbl() + " = 0 AND " + e1_dbl() +
         " IS NOT NULL THEN CAST(fail({{ stop_text('Division by zero', identifier, "
         "local_features) }}) AS " +
         kDbl + ") ELSE " + e1_dbl() + " / " + e2_dbl() + " END";
}

// The two-branch texts of the type-preserving divisions: a DECIMAL branch and the other.
std::string decimal_branches(const std::string& decimal, const std::string& other) {
  return "\n        {% if gto(identifier).is_decimal() %}\n            " + decimal +
         "\n        {% else %}\n            " + other + "\n        {% endif %}\n        ";
}

// The DOUBLE quotient in the dividend's type on BigQuery: an integer rounds half to even, as
// DuckDB's cast does (BigQuery's own rounds half away from zero).
std::string bigquery_typed(const std::string& quotient) {
  return "{% if gto(identifier).is_xxxint() %}CAST(ROUND(CAST(" + quotient +
         " AS BIGNUMERIC), 0, 'ROUND_HALF_EVEN') AS INT64){% else %}CAST((" + quotient +
         ") AS {{ gt(identifier) }}){% endif %}";
}

// The dividend's DECIMAL on BigQuery, with its width and scale: a NUMERIC keeps 9 fractional
// digits and 29 whole ones, and a float cast to an unparameterised BIGNUMERIC keeps every binary
// digit where DuckDB's DECIMAL rounds it to the scale.
constexpr const char* kBigqueryDecimal = "{{ gt(identifier) }}";

// The template of the serving runtime's DOUBLE quotient of `kind`, cast to `type`.
std::string serving_typed_quotient_template(bool safe, ServingQuotient kind,
                                            const std::string& type) {
  std::string text = _placeholder_template(
      serving_double_quotient(safe, kind, "{{ gto(identifier).scale }}"), {"expr1", "expr2"});
  if (const auto at = text.find("_TV_STOP"); at != std::string::npos)
    text.replace(at, 8, "{{ stop_text('Division by zero', identifier, local_features) }}");
  return "CAST(" + text + " AS " + type + ")";
}

// The template of the serving runtime's `/`: a DOUBLE result.
std::string serving_divide_template() {
  return serving_typed_quotient_template(false, ServingQuotient::AS_IS, "{{ gt(identifier) }}");
}

// The template of the serving runtime's DOUBLE quotient, whose DECIMAL branch casts to
// `decimal_type`.
std::string serving_quotient_template(bool safe, const std::string& decimal_type) {
  const auto typed = [&](ServingQuotient kind, const std::string& type) {
    return serving_typed_quotient_template(safe, kind, type);
  };
  return decimal_branches(typed(ServingQuotient::DECIMAL, decimal_type),
                          "{% if gto(identifier).is_xxxint() %}" +
                              typed(ServingQuotient::INTEGER, "{{ gt(identifier) }}") +
                              "{% elif gto(identifier).is_xxxfloat() %}" +
                              typed(ServingQuotient::AS_IS, "{{ gt(identifier) }}") + "{% else %}" +
                              typed(ServingQuotient::WHOLE, "{{ gt(identifier) }}") +
                              "{% endif %}");
}

// The safe quotient on BigQuery, as the syntax tree writes it.
std::string bigquery_try_quotient() {
  return with_operands(kBigQueryTryQuotient, e1_dbl(), e2_dbl());
}

// The safe divisions carry their examples in the signature and no tags.
dm::FunctionDocPtr division_doc(const char* description, std::int64_t order, const char* label,
                                DocReturn ret, std::string notes,
                                value::Value examples = value::Value()) {
  const bool safe = examples.is_list();
  return FunctionDoc::create({
      .description = description,
      .display_order = order,
      .tags = safe ? std::set<dm::Tag>{} : skip_homepage(),
      .signatures = {DocSignature{
          .parameters = {DocParam("dividend", "T", "Number to be divided"),
                         DocParam("divisor", "U", "Number to divide by")},
          .return_type = std::move(ret),
          .label = label,
          .sig_notes = std::move(notes),
          .generics_types = {DocGenericType{.name = "T", .family = DocGenericTypeFamily::NUMERIC},
                             DocGenericType{.name = "U", .family = DocGenericTypeFamily::NUMERIC}},
          .examples = std::move(examples)}},
  });
}

} // namespace

OperatorConfig divide_operator() {
  return arith_operator(
      "DIVIDE", "/ : division",
      {.description = "Divides the left-hand number by the right-hand number, producing a DOUBLE "
                      "result.",
       .display_order = 400,
       .text_diagram = "left / right  \u00b7  DIVIDE(left, right)",
       .railroad_diagram = _rr_infix_arith("/"),
       .notes = join_lines({"- Both operands are promoted for division; the result type is DOUBLE",
                            "- Returns NULL if either operand is NULL",
                            "- Division by zero is an error; use TRY_DIVIDE for a NULL result "
                            "when the divisor may be zero",
                            "- For type-preserving division (including integer truncation), use "
                            "DIVIDE_TYPE (`//`)"})},
      Examples()
          .label("/ \u2014 floating-point division")
          .ex("10E0 / 3E0", "3.3333333333333335E0", "3.3333333333333335", "Quotient as DOUBLE",
              DT::DOUBLE, kFloatPrecision)
          .ex("15E0 / 5E0", "3.0E0", "3.0", "Exact division", DT::DOUBLE, kFloatPrecision)
          .label("/ \u2014 edge cases")
          .ex("-8E0 / 4E0", "-2.0E0", "-2.0", "Negative dividend", DT::DOUBLE, kFloatPrecision)
          .done());
}

FunctionConfig divide_function() {
  const std::string quotient = e1_dbl() + " / " + e2_dbl();
  return FunctionConfig{
      .name = "DIVIDE",
      .category = FunctionCategoryEnum::MATH__ARITHMETIC,
      // A NULL operand gives NULL, a NULL dividend over zero included: only a quotient of two
      // values stops at a zero divisor.
      .templates = {{LanguageEnum::DUCKDB, "CASE WHEN " + e2_dbl() + " = 0 AND " + e1_dbl() +
                                               " IS NOT NULL THEN error({{ stop_text('Division by "
                                               "zero', identifier, local_features) }}) ELSE "
                                               "CAST(" +
                                               quotient + " AS {{ gt(identifier) }}) END"},
                    {LanguageEnum::BIGQUERY,
                     "CAST(" + with_operands(kBigQueryQuotient, e1_dbl(), e2_dbl()) +
                         " AS {{ gt(identifier) }})"},
                    // Trino's own DOUBLE division gives an infinity or NaN for a zero divisor.
                    {LanguageEnum::TRINO,
                     "CAST(" + trino_checked_quotient_text() + " AS {{ gt(identifier) }})"},
                    // So does the serving runtime's.
                    {LanguageEnum::DATAFUSION, serving_divide_template()},
                    {LanguageEnum::SQL, "CAST(" + quotient + " AS {{ gt(identifier) }})"}},
      .positions = std::vector<std::string>{"expr1", "expr2"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = divide_signatures(),
      .sqlglot_builder = builder("_sqlg_divide", _sqlg_divide),
      .formatting_function = format::binary_op("/", false, Prec::MUL_DIV),
      .has_operator_form = true,
      .linked_operators = {"DIVIDE_OP"},
      .doc = division_doc(
          "Returns the result of dividing the first number by the second as a double.", 400,
          "Numeric division", DocReturn("DOUBLE", "Result of the division as a double"),
          sig_notes({"- Both arguments are cast to DOUBLE before division",
                     "- Result is always a DOUBLE, even for integer inputs",
                     "- Returns NULL if either operand is NULL",
                     "- Division by zero raises an error; use TRY_DIVIDE for NULL on "
                     "divide-by-zero",
                     "- For integer division that preserves the dividend type, use "
                     "DIVIDE_TYPE"})),
      .examples =
          Examples()
              .label("DIVIDE(...)")
              .ex("DIVIDE(10E0, 3E0)", "3.3333333333333335E0", "3.3333333333333335",
                  "Function call", DT::DOUBLE, kFloatPrecision)
              .label(".DIVIDE(...) \u2014 chained")
              .ex("(10E0).DIVIDE(3E0)", "3.3333333333333335E0", "3.3333333333333335",
                  "Parenthesized DOUBLE base", DT::DOUBLE, kFloatPrecision)
              .ex("10E0.DIVIDE(3E0)", "3.3333333333333335E0", "3.3333333333333335",
                  "DOUBLE literal: chain without extra parentheses", DT::DOUBLE, kFloatPrecision)
              .label("Edge cases")
              .ex("DIVIDE(15E0, 5E0)", "3.0E0", "3.0", "Exact division", DT::DOUBLE,
                  kFloatPrecision)
              .ex("DIVIDE(7E0, 2E0)", "3.5E0", "3.5", "Half result", DT::DOUBLE, kFloatPrecision)
              .ex("DIVIDE(-8E0, 4E0)", "-2.0E0", "-2.0", "Negative dividend", DT::DOUBLE,
                  kFloatPrecision)
              .done(),
      .argument_writes =
          {{.param = "expr1",
            .times = 2,
            .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}},
           {.param = "expr2",
            .times = 2,
            .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}},
           {.param = "expr1", .times = 2, .languages = {shared::LanguageEnum::BIGQUERY}},
           {.param = "expr2", .times = 3, .languages = {shared::LanguageEnum::BIGQUERY}},
           {.param = "expr1", .times = 2, .languages = {shared::LanguageEnum::TRINO}},
           {.param = "expr2", .times = 2, .languages = {shared::LanguageEnum::TRINO}}},
  };
}

OperatorConfig divide_type_operator() {
  return arith_operator(
      "DIVIDE_TYPE", "// : integer division",
      {.description = "Divides the left-hand number by the right-hand number while preserving "
                      "the dividend's type (integer truncation or DECIMAL rounding).",
       .display_order = 500,
       .text_diagram = "left // right  \u00b7  DIVIDE_TYPE(left, right)",
       .railroad_diagram = _rr_infix_arith("//"),
       .notes = join_lines({"- Unlike `/`, the result keeps the dividend's type family (integers "
                            "stay integers; DECIMAL keeps its scale)",
                            "- Integer division truncates toward zero",
                            "- Returns NULL if either operand is NULL",
                            "- Division by zero is an error; use TRY_DIVIDE_TYPE when the divisor "
                            "may be zero"})},
      Examples()
          .label("// \u2014 integer division")
          .ex("10 // 3", "3", "3", "Truncates toward zero", DT::BIGINT)
          .ex("15 // 5", "3", "3", "Exact division", DT::BIGINT)
          .label("// \u2014 edge cases")
          .ex("-9 // 4", "-2", "-2", "Negative dividend", DT::BIGINT)
          .done());
}

FunctionConfig divide_type_function() {
  const std::string quotient = e1_dbl() + " / " + e2_dbl();
  const std::string rounded = "CAST(ROUND(" + quotient + ", {{ gto(identifier).scale }}) AS ";
  const std::string null_guard =
      "CASE WHEN {{ jterm(p('expr1')) }} IS NULL OR {{ jterm(p('expr2')) }} IS NULL THEN CAST(NULL "
      "AS ";
  const std::string zero_guard =
      "            WHEN " + e2_dbl() +
      " = 0 THEN error({{ stop_text('Division by zero', identifier, local_features) }})\n";
  return FunctionConfig{
      .name = "DIVIDE_TYPE",
      .category = FunctionCategoryEnum::MATH__ARITHMETIC,
      .templates =
          {{LanguageEnum::SQL,
            decimal_branches(rounded + "{{ gt(identifier, include_parameters=False if "
                                       "language==LanguageEnum.BIGQUERY else True) }})",
                             "CAST((" + quotient + ") AS {{ gt(identifier) }})")},
           {LanguageEnum::DUCKDB,
            decimal_branches(
                decimal_quotient_branch(LanguageEnum::DUCKDB, false, true,
                                        null_guard +
                                            "{{ gt(identifier, include_parameters=True) }})\n" +
                                            zero_guard + "            ELSE " + rounded +
                                            "{{ gt(identifier, include_parameters=True) }}) END"),
                integer_quotient_branch(
                    LanguageEnum::DUCKDB, false,
                    decimal_quotient_branch(LanguageEnum::DUCKDB, false, false,
                                            null_guard + "{{ gt(identifier) }})\n" + zero_guard +
                                                "            ELSE CAST((" + quotient +
                                                ") AS {{ gt(identifier) }}) END")))},
           // Trino's own DOUBLE division gives an infinity or NaN for a zero divisor.
           {LanguageEnum::TRINO,
            decimal_branches(
                trino_decimal_quotient_branch(
                    false, trino_wide_quotient_branch(
                               "DIVIDE_TYPE", "CAST(ROUND(" + trino_checked_quotient_text() +
                                                  ", {{ gto(identifier).scale }}) AS {{ "
                                                  "gt(identifier, include_parameters=True) }})")),
                integer_quotient_branch(
                    LanguageEnum::TRINO, false,
                    trino_integer_over_decimal_branch(
                        false, trino_wide_quotient_branch("DIVIDE_TYPE",
                                                          "CAST((" + trino_checked_quotient_text() +
                                                              ") AS {{ gt(identifier) }})"))))},
           {LanguageEnum::BIGQUERY,
            decimal_branches(
                decimal_quotient_branch(LanguageEnum::BIGQUERY, false, true,
                                        rounded + std::string(kBigqueryDecimal) + ")"),
                integer_quotient_branch(
                    LanguageEnum::BIGQUERY, false,
                    decimal_quotient_branch(
                        LanguageEnum::BIGQUERY, false, false,
                        bigquery_typed(with_operands(kBigQueryQuotient, e1_dbl(), e2_dbl())))))},
           {LanguageEnum::DATAFUSION,
            integer_quotient_branch(
                LanguageEnum::DATAFUSION, false,
                serving_decimal_quotient_branch(
                    false, "DIVIDE_TYPE",
                    serving_quotient_template(false,
                                              "{{ gt(identifier, include_parameters=False) }}")))}},
      .positions = std::vector<std::string>{"expr1", "expr2"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = dividend_typed_signatures(),
      .sqlglot_builder = builder("_sqlg_divide_type", _sqlg_divide_type),
      .formatting_function = format::binary_op("//", false, Prec::MUL_DIV),
      .has_operator_form = true,
      .linked_operators = {"DIVIDE_TYPE_OP"},
      .doc = division_doc(
          "Same as DIVIDE, but preserves the type of the first argument.", 500,
          "Type preserving division",
          DocReturn("T", "Result of the division, with the dividend's type"),
          sig_notes({"- Unlike DIVIDE, preserves the original data type of the dividend",
                     "- For DECIMAL types, rounds to the dividend's scale",
                     "- For integer types, performs integer division (truncation toward zero)",
                     "- Returns NULL if either operand is NULL (NULL propagates before the "
                     "zero-divisor check)",
                     "- Division by zero raises an error only when both operands are "
                     "non-NULL"})),
      .examples = Examples()
                      .label("DIVIDE_TYPE(...)")
                      .ex("DIVIDE_TYPE(10, 3)", "3", "3", "Function call", DT::BIGINT)
                      .label(".DIVIDE_TYPE(...) \u2014 chained")
                      .ex("(10).DIVIDE_TYPE(3)", "3", "3",
                          "Integer literal: parenthesize for `.DIVIDE_TYPE` on BIGINT", DT::BIGINT)
                      .ex("10.0.DIVIDE_TYPE(3)", "3.3::DECIMAL(3, 1)", "3.3",
                          "Decimal base: chain without extra parentheses; result rounds to the "
                          "dividend scale (10 / 3 \u2192 3.3 at scale 1)",
                          DT::DECIMAL)
                      .label("Edge cases")
                      .ex("DIVIDE_TYPE(15, 5)", "3", "3", "Exact division", DT::BIGINT)
                      .ex("DIVIDE_TYPE(7, 2)", "4", "4", "Possibly unexpected 4 (3.5::BIGINT is 4)",
                          DT::BIGINT)
                      .ex("DIVIDE_TYPE(-9, 4)", "-2", "-2", "Negative dividend", DT::BIGINT)
                      .done(),
      .argument_writes = joined_writes(
          {{.param = "expr1", .times = 2, .languages = {shared::LanguageEnum::DUCKDB}},
           {.param = "expr2", .times = 3, .languages = {shared::LanguageEnum::DUCKDB}},
           {.param = "expr1", .times = 2, .languages = {shared::LanguageEnum::BIGQUERY}},
           {.param = "expr2", .times = 3, .languages = {shared::LanguageEnum::BIGQUERY}},
           {.param = "expr1", .times = 8, .languages = {shared::LanguageEnum::DATAFUSION}},
           {.param = "expr2", .times = 10, .languages = {shared::LanguageEnum::DATAFUSION}},
           {.param = "expr1", .times = 2, .languages = {shared::LanguageEnum::TRINO}},
           {.param = "expr2", .times = 2, .languages = {shared::LanguageEnum::TRINO}},
           // Trino's integer quotient over a DECIMAL divisor writes the divisor ten times.
           {.param = "expr2",
            .times = 10,
            .languages = {shared::LanguageEnum::TRINO},
            .argument_types = {DT::DECIMAL}}},
          integer_quotient_writes(false)),
  };
}

// --- TRY_DIVIDE and TRY_DIVIDE_TYPE ------------------------------------------------------------

namespace {

SqlglotNode safe_quotient(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_nodes(kBigQueryTryQuotient,
                                {sqltree::cast(lowered(b, "expr1"), _sqlg_double_type(b), false),
                                 sqltree::cast(lowered(b, "expr2"), _sqlg_double_type(b), false)});
  return _sqlg_divide_double(b, b.p("expr1"), b.p("expr2"), true);
}

} // namespace

SqlglotNode _sqlg_try_divide(const SqlgBuild& b) {
  return sqltree::cast(safe_quotient(b), b.type_for(), false);
}

SqlglotNode _sqlg_try_divide_type(const SqlgBuild& b) {
  if (exact_integer_quotient(b))
    return sqlg_integer_quotient(b, true);
  if (const auto shape = exact_decimal_quotient(b))
    return sqlg_decimal_quotient(b, true, *shape);
  if (SqlglotNode exact = sqlg_trino_decimal_quotient(b, true))
    return exact;
  if (trino_decimal_quotient_left(b))
    raise_trino_wide_quotient(b, "TRY_DIVIDE_TYPE");
  if (SqlglotNode exact = sqlg_serving_decimal_quotient(b, true, "TRY_DIVIDE_TYPE"))
    return exact;
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return sqlg_serving_quotient(b, true);
  return typed_quotient(b, safe_quotient(b));
}

FunctionConfig try_divide_function() {
  const std::string quotient = e1_dbl() + " / NULLIF(" + e2_dbl() + ", 0.0)";
  return FunctionConfig{
      .name = "TRY_DIVIDE",
      .category = FunctionCategoryEnum::MATH__ARITHMETIC,
      .templates = {{LanguageEnum::SQL, "CAST(" + quotient + " AS {{ gt(identifier) }})"},
                    {LanguageEnum::BIGQUERY,
                     "CAST(" + bigquery_try_quotient() + " AS {{ gt(identifier) }})"}},
      .positions = std::vector<std::string>{"expr1", "expr2"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = divide_signatures(),
      .sqlglot_builder = builder("_sqlg_try_divide", _sqlg_try_divide),
      .doc = division_doc(
          "Same as DIVIDE, but returns NULL if the divisor is zero.", 450, "Safe numeric division",
          DocReturn("DOUBLE", "Result of the division, or NULL if the divisor is zero"),
          sig_notes({"- Both arguments are cast to DOUBLE before division",
                     "- Returns NULL if either operand is NULL or if the divisor is zero",
                     "- Result is always a DOUBLE, even for integer inputs",
                     "- Safe alternative to DIVIDE when the divisor may be zero"}),
          Examples()
              .ex("TRY_DIVIDE(10E0, 3E0)", "3.3333333333333335E0", "3.3333333333333335",
                  "Division with remainder", DT::DOUBLE, kFloatPrecision)
              .ex("TRY_DIVIDE(15E0, 5E0)", "3.0E0", "3.0", "Exact division", DT::DOUBLE,
                  kFloatPrecision)
              .ex("TRY_DIVIDE(-8E0, 4E0)", "-2.0E0", "-2.0", "Negative division", DT::DOUBLE,
                  kFloatPrecision)
              .label("Division by zero")
              .ex("TRY_DIVIDE(42E0, 0E0)", "NULL::DOUBLE", "NULL",
                  "Returns NULL instead of raising", DT::DOUBLE)
              .done()),
  };
}

FunctionConfig try_divide_type_function() {
  const std::string quotient = e1_dbl() + " / NULLIF(" + e2_dbl() + ", 0.0)";
  const std::string safe = bigquery_try_quotient();
  return FunctionConfig{
      .name = "TRY_DIVIDE_TYPE",
      .category = FunctionCategoryEnum::MATH__ARITHMETIC,
      .templates =
          {{LanguageEnum::SQL,
            decimal_branches("CAST(ROUND(" + quotient +
                                 ", {{ gto(identifier).scale }}) AS {{ gt(identifier, "
                                 "include_parameters=False if language==LanguageEnum.BIGQUERY "
                                 "else True) }})",
                             "CAST((" + quotient + ") AS {{ gt(identifier) }})")},
           {LanguageEnum::BIGQUERY,
            decimal_branches(
                decimal_quotient_branch(LanguageEnum::BIGQUERY, true, true,
                                        "CAST(ROUND(" + safe +
                                            ", {{ gto(identifier).scale }}) AS " +
                                            std::string(kBigqueryDecimal) + ")"),
                integer_quotient_branch(LanguageEnum::BIGQUERY, true,
                                        decimal_quotient_branch(LanguageEnum::BIGQUERY, true, false,
                                                                bigquery_typed(safe))))},
           {LanguageEnum::DUCKDB,
            decimal_branches(
                decimal_quotient_branch(LanguageEnum::DUCKDB, true, true,
                                        "CAST(ROUND(" + quotient +
                                            ", {{ gto(identifier).scale }}) AS {{ gt(identifier, "
                                            "include_parameters=True) }})"),
                integer_quotient_branch(
                    LanguageEnum::DUCKDB, true,
                    decimal_quotient_branch(LanguageEnum::DUCKDB, true, false,
                                            "CAST((" + quotient + ") AS {{ gt(identifier) }})")))},
           {LanguageEnum::TRINO,
            decimal_branches(
                trino_decimal_quotient_branch(
                    true,
                    trino_wide_quotient_branch("TRY_DIVIDE_TYPE",
                                               "CAST(ROUND(" + quotient +
                                                   ", {{ gto(identifier).scale }}) AS {{ "
                                                   "gt(identifier, include_parameters=True) }})")),
                integer_quotient_branch(
                    LanguageEnum::TRINO, true,
                    trino_integer_over_decimal_branch(
                        true, trino_wide_quotient_branch("TRY_DIVIDE_TYPE",
                                                         "CAST((" + quotient +
                                                             ") AS {{ gt(identifier) }})"))))},
           {LanguageEnum::DATAFUSION,
            integer_quotient_branch(
                LanguageEnum::DATAFUSION, true,
                serving_decimal_quotient_branch(
                    true, "TRY_DIVIDE_TYPE",
                    serving_quotient_template(true,
                                              "{{ gt(identifier, include_parameters=False) }}")))}},
      .positions = std::vector<std::string>{"expr1", "expr2"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = dividend_typed_signatures(),
      .sqlglot_builder = builder("_sqlg_try_divide_type", _sqlg_try_divide_type),
      .doc = division_doc(
          "Same as DIVIDE_TYPE, but returns NULL if the divisor is zero.", 550,
          "Safe type preserving division",
          DocReturn("T", "Result of the division preserving the dividend type, or NULL if "
                         "divisor is zero"),
          sig_notes({"- Unlike TRY_DIVIDE, preserves the original data type of the dividend",
                     "- For DECIMAL types, rounds to the dividend's scale",
                     "- For integer types, performs integer division (truncation toward zero)",
                     "- Returns NULL if either operand is NULL or if the divisor is zero",
                     "- Safe alternative to DIVIDE_TYPE when the divisor may be zero"}),
          Examples()
              .ex("TRY_DIVIDE_TYPE(10, 3)", "3", "3", "Integer division", DT::BIGINT)
              .ex("TRY_DIVIDE_TYPE(15, 5)", "3", "3", "Exact division", DT::BIGINT)
              .ex("TRY_DIVIDE_TYPE(-9, 4)", "-2", "-2", "Negative integer division", DT::BIGINT)
              .label("Division by zero")
              .ex("TRY_DIVIDE_TYPE(42, 0)", "NULL::BIGINT", "NULL",
                  "Returns NULL instead of raising", DT::BIGINT)
              .done()),
      .argument_writes = joined_writes(
          {{.param = "expr1", .times = 7, .languages = {shared::LanguageEnum::DATAFUSION}},
           {.param = "expr2", .times = 10, .languages = {shared::LanguageEnum::DATAFUSION}},
           // Trino's DECIMAL quotient writes the divisor twice, and its integer quotient over a
           // DECIMAL divisor ten times.
           {.param = "expr2", .times = 2, .languages = {shared::LanguageEnum::TRINO}},
           {.param = "expr2",
            .times = 10,
            .languages = {shared::LanguageEnum::TRINO},
            .argument_types = {DT::DECIMAL}}},
          integer_quotient_writes(true)),
  };
}

// --- MODULO, ABS, SIGN, ROUND ------------------------------------------------------------------

OperatorConfig modulo_operator() {
  return arith_operator(
      "MODULO", "% : remainder",
      {.description =
           "Returns the remainder after dividing the left-hand number by the right-hand number.",
       .display_order = 600,
       .text_diagram = "left % right  \u00b7  MODULO(left, right)  \u00b7  MOD(left, right)",
       .railroad_diagram = _rr_infix_arith("%"),
       .notes = join_lines({"- Supported for integer and DECIMAL types; both operands must be the "
                            "same type",
                            "- The result has the same type as the operands; its sign follows the "
                            "dividend",
                            "- Returns NULL if either operand is NULL",
                            "- Division by zero is an error"})},
      Examples()
          .label("Modulo - remainder")
          .ex("10 % 3", "1", "1", "Basic modulo", DT::BIGINT)
          .ex("15 % 4", "3", "3", "Non-zero remainder", DT::BIGINT)
          .label("Modulo - edge cases")
          .ex("-10 % 3", "-1", "-1", "Sign follows dividend", DT::BIGINT)
          .ex("7 % 7", "0", "0", "No remainder", DT::BIGINT)
          .done());
}

constexpr const char* kModuloFloatCode = "MODULO-NOT-SUPPORTED-DIALECT";
constexpr const char* kModuloFloatMessage =
    "MODULO() of FLOAT or DOUBLE operands is not available for SQL dialect BIGQUERY";

FunctionConfig mod_function() {
  SignatureMap signatures;
  for (DT t : shared::subset("integers"))
    signatures.emplace_back(dm::FunctionSignature{t, t, t}, value::Value::dict());
  signatures.emplace_back(dm::FunctionSignature{DT::DECIMAL, DT::DECIMAL, DT::DECIMAL},
                          value::Value::dict());
  const char* text = "MOD({{ jterm(p('expr1')) }}, {{ jterm(p('expr2')) }})";
  // BigQuery's MOD takes no FLOAT64, and no form of its own gives the exact remainder of floats.
  const std::string bigquery = std::string("{% if gto(identifier).is_xxxfloat() %}{{ "
                                           "raise_user_exception('") +
                               kModuloFloatCode + "', '" + kModuloFloatMessage +
                               ".') }}{% else %}" + text + "{% endif %}";
  // DuckDB's remainder by zero is NULL where the other engines stop: it stops there too, unless
  // the dividend is NULL (a NULL operand gives NULL first, as in DIVIDE_TYPE). Its integer
  // remainder of the smallest value by -1 overflows on the way, though it is 0: a remainder by -1
  // is taken by 1, which is the same for every dividend (DuckDB drops the branch of a divisor
  // written as a number). The operator, not MOD(), which DuckDB computes more slowly.
  const std::string duckdb =
      "CASE WHEN {{ jterm(p('expr2')) }} = 0 AND {{ jterm(p('expr1')) }} IS NOT NULL THEN "
      "error({{ stop_text('Division by zero', identifier, local_features) }}) {% if "
      "gto(identifier).is_xxxint() %}WHEN {{ jterm(p('expr2')) }} = -1 THEN CAST(({{ "
      "jterm(p('expr1')) }}) % 1 AS {{ gt(identifier) }}) ELSE CAST(({{ jterm(p('expr1')) }}) % "
      "({{ jterm(p('expr2')) }}) AS {{ gt(identifier) }}){% else %}ELSE MOD({{ jterm(p('expr1')) "
      "}}, {{ jterm(p('expr2')) }}){% endif %} END";
  // An integer remainder reads its dividend as a DECIMAL(19, 0), which holds every integer type:
  // the remainder of the smallest value by -1 is 0 in engines whose integer division on the way
  // overflows there, as it is where it does not.
  const std::string wide =
      "CAST(MOD(CAST({{ jterm(p('expr1')) }} AS DECIMAL(19, 0)), {{ jterm(p('expr2')) }}) AS {{ "
      "gt(identifier) }})";
  // Trino's remainder of floats by zero is NaN where the other engines stop (its remainder of
  // integers and decimals stops itself); each operand is written twice.
  const std::string trino =
      std::string("{% if gto(identifier).is_xxxfloat() %}CASE WHEN ({{ jterm(p('expr2')) }}) = 0 "
                  "AND ({{ jterm(p('expr1')) }}) IS NOT NULL THEN CAST(fail({{ "
                  "stop_text('Division by zero', identifier, local_features) }}) "
                  "AS {{ gt(identifier) }}) ELSE MOD({{ jterm(p('expr1')) }}, {{ "
                  "jterm(p('expr2')) }}) END{% elif gto(identifier).is_xxxint() %}") +
      wide + "{% else %}" + text + "{% endif %}";
  const std::string datafusion =
      "{% if gto(identifier).is_xxxint() %}" + wide + "{% else %}" + text + "{% endif %}";
  return FunctionConfig{
      .name = "MODULO",
      .category = FunctionCategoryEnum::MATH__ARITHMETIC,
      .templates = {{LanguageEnum::DUCKDB, duckdb},
                    {LanguageEnum::TRINO, trino},
                    {LanguageEnum::DATAFUSION, datafusion},
                    {LanguageEnum::SQL, text},
                    {LanguageEnum::BIGQUERY, bigquery}},
      .positions = std::vector<std::string>{"expr1", "expr2"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = std::move(signatures),
      .sqlglot_builder = builder(
          "_sqlg_modulo",
          [](const SqlgBuild& b) {
            if (b.ctx->base_language == LanguageEnum::BIGQUERY)
              for (const char* name : {"expr1", "expr2"})
                if (const datamodel::TypePtr t = b.gto(b.p(name)); t && t->is_xxxfloat())
                  b.raise_user_exception(kModuloFloatCode, std::string(kModuloFloatMessage) +
                                                               " when defining " +
                                                               b.defining_feature_label() + ".");
            // Each operand is lowered once; a form that writes it again writes a copy.
            const SqlglotNode e1 = lowered(b, "expr1");
            const SqlglotNode e2 = lowered(b, "expr2");
            const auto l = sqltree::paren(e1->copy(), false);
            const auto r = sqltree::paren(e2->copy(), false);
            const SqlglotNode mod = sqltree::make(Kind::Mod, {{"this", l}, {"expression", r}});
            const datamodel::TypePtr result_type = b.gto(value::Value(b.identifier));
            if ((b.ctx->base_language == LanguageEnum::TRINO ||
                 b.ctx->base_language == LanguageEnum::DATAFUSION) &&
                result_type && result_type->is_xxxint())
              return sqltree::cast(
                  sqltree::make(Kind::Mod,
                                {{"this", sqltree::cast(e1->copy(), "DECIMAL(19, 0)",
                                                        b.ctx->base_language == LanguageEnum::TRINO
                                                            ? "trino"
                                                            : "datafusion")},
                                 {"expression", r}}),
                  b.type_for(), false);
            if (b.ctx->base_language == LanguageEnum::TRINO) {
              // Trino's remainder of floats by zero is NaN where the other engines stop (its
              // remainder of integers and decimals stops itself); each operand is written twice,
              // read from its column (the remainder declares it).
              const datamodel::TypePtr t = result_type;
              if (!t || !t->is_xxxfloat())
                return mod;
              const auto operand = [&e1, &e2](std::string_view name) {
                return sqltree::paren((name == "expr1" ? e1 : e2)->copy(), false);
              };
              const SqlglotNode stop = sqltree::cast(
                  sqlg::sqlg_func("fail", {b.stop_text("Division by zero")}), b.type_for(), false);
              return sqltree::case_()
                  ->when(trino_zero_divisor(operand("expr1"), operand("expr2")), stop, false)
                  ->else_(mod, false);
            }
            if (b.ctx->base_language != LanguageEnum::DUCKDB)
              return mod;
            const SqlglotNode zero = sqltree::and_(
                {sqltree::make(Kind::EQ, {{"this", sqltree::paren(e2->copy(), false)},
                                          {"expression", sqltree::literal_number("0")}}),
                 sqltree::not_(sqltree::make(Kind::Is, {{"this", sqltree::paren(e1->copy(), false)},
                                                        {"expression", sqltree::null()}}))},
                false);
            sqltree::NodeList ifs{sqltree::make(
                Kind::If, {{"this", zero}, {"true", _sqlg_division_by_zero_error(b)}})};
            if (!result_type || !result_type->is_xxxint())
              return sqltree::make(Kind::Case, {{"ifs", ifs}, {"default", mod}});
            // The smallest value's remainder by -1 is taken by 1, as the template does.
            ifs.push_back(sqltree::make(
                Kind::If,
                {{"this", sqltree::make(Kind::EQ, {{"this", sqltree::paren(e2->copy(), false)},
                                                   {"expression", sqltree::literal_number("-1")}})},
                 {"true", sqltree::cast(sqltree::make(Kind::Mod, {{"this", l->copy()},
                                                                  {"expression",
                                                                   sqltree::literal_number("1")}}),
                                        b.type_for(), false)}}));
            return sqltree::make(
                Kind::Case, {{"ifs", ifs}, {"default", sqltree::cast(mod, b.type_for(), false)}});
          }),
      .formatting_function = format::binary_op("%", false, Prec::MUL_DIV),
      .has_operator_form = true,
      .linked_operators = {"MODULO_OP"},
      .aliases = std::vector<std::string>{"MOD"},
      .doc = FunctionDoc::create({
          .description = "Returns the remainder after dividing the first number by the second.",
          .display_order = 600,
          .tags = skip_homepage(),
          .signatures = {DocSignature{
              .parameters = {DocParam("dividend", "T", "Number to be divided"),
                             DocParam("divisor", "T", "Number to divide by")},
              .return_type = DocReturn("T", "Remainder of the division"),
              .label = "Modulo",
              .sig_notes = sig_notes({"- Both arguments must be of the same type (integer or "
                                      "DECIMAL)",
                                      "- Sign of the result matches the sign of the dividend",
                                      "- Returns NULL if either operand is NULL",
                                      "- Division by zero raises an error"}),
              .generics_types = {DocGenericType{
                  .name = "T",
                  .family = DocGenericTypeFamily::CUSTOM,
                  .custom_types = {"TINYINT", "SMALLINT", "INT", "BIGINT", "DECIMAL"}}}}},
      }),
      .examples = Examples()
                      .label("MODULO(...)")
                      .ex("MODULO(10, 3)", "1", "1", "Function call", DT::BIGINT)
                      .label(".MODULO(...) \u2014 chained")
                      .ex("(10).MODULO(3)", "1", "1",
                          "Integer literal: parenthesize for `.MODULO` on BIGINT", DT::BIGINT)
                      .ex("10.0.MODULO(3)", "1.0::DECIMAL(4, 1)", "1.0",
                          "Decimal base: chain without extra parentheses", DT::DECIMAL)
                      .label("Edge cases")
                      .ex("MODULO(15, 4)", "3", "3", "Another remainder", DT::BIGINT)
                      .ex("MODULO(7, 7)", "0", "0", "No remainder", DT::BIGINT)
                      .ex("MODULO(-10, 3)", "-1", "-1", "Negative dividend", DT::BIGINT)
                      .done(),
      // An integer remainder reads the divisor once more, and the dividend in its branch of -1.
      .argument_writes =
          {{.param = "expr1", .times = 2, .languages = {shared::LanguageEnum::DUCKDB}},
           {.param = "expr2", .times = 2, .languages = {shared::LanguageEnum::DUCKDB}},
           {.param = "expr1",
            .times = 3,
            .languages = {shared::LanguageEnum::DUCKDB},
            .types = {DT::TINYINT, DT::SMALLINT, DT::INT, DT::BIGINT}},
           {.param = "expr2",
            .times = 3,
            .languages = {shared::LanguageEnum::DUCKDB},
            .types = {DT::TINYINT, DT::SMALLINT, DT::INT, DT::BIGINT}},
           {.param = "expr1",
            .times = 2,
            .languages = {shared::LanguageEnum::TRINO},
            .types = {DT::FLOAT, DT::DOUBLE}},
           {.param = "expr2",
            .times = 2,
            .languages = {shared::LanguageEnum::TRINO},
            .types = {DT::FLOAT, DT::DOUBLE}}},
  };
}

FunctionConfig abs_function() {
  SignatureMap signatures;
  for (DT t : shared::subset("numeric"))
    signatures.emplace_back(dm::FunctionSignature{t, t}, value::Value::dict());
  return FunctionConfig{
      .name = "ABS",
      .category = FunctionCategoryEnum::MATH__SIGN_AND_ABSOLUTE,
      .templates = {{LanguageEnum::SQL, "ABS({{ jterm(p('expr')) }})"},
                    {LanguageEnum::BIGQUERY,
                     bigquery_narrow_integer_template("ABS({{ jterm(p('expr')) }})")},
                    {LanguageEnum::DATAFUSION, checked_abs_template(LanguageEnum::DATAFUSION)}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      // The signatures check the operand; the type is the operand's own (a DECIMAL keeps its
      // width and scale).
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .signatures = std::move(signatures),
      .sqlglot_builder =
          builder("_sqlg_abs",
                  [](const SqlgBuild& b) {
                    if (declared_integer(b) && checks_integers(b))
                      return sqltree::cast(
                          aggregate::_sqlg_checked_integer(
                              b,
                              sqltree::make(Kind::Abs, {{"this", aggregate::_sqlg_wide_integer(
                                                                     b, lowered(b, "expr"))}}),
                              kAbsOutOfRange),
                          b.type_for(), false);
                    return bigquery_narrow_integer(
                        b, sqltree::make(Kind::Abs, {{"this", lowered(b, "expr")}}));
                  }),
      .doc = FunctionDoc::create({
          .description = "Returns the absolute value of a number.",
          .display_order = 100,
          .signatures = {DocSignature{
              .parameters = {DocParam("number", "T", "The number to take the absolute value of")},
              .return_type = DocReturn("T", "The absolute (non-negative) value"),
              .label = "Absolute value",
              .sig_notes = sig_notes({"- Preserves the input type",
                                      "- Returns NULL if the input is NULL", "- `ABS(0) = 0`"}),
              .generics_types = {DocGenericType{.name = "T",
                                                .family = DocGenericTypeFamily::NUMERIC}},
              .examples = Examples()
                              .ex("ABS(-10)", "10", "10", "Negative integer", DT::BIGINT)
                              .ex("ABS(5)", "5", "5", "Positive integer", DT::BIGINT)
                              .ex("ABS(0)", "0", "0", "Zero", DT::BIGINT)
                              .ex("ABS(-3.7E0)", "3.7E0", "3.7", "Negative decimal", DT::DOUBLE,
                                  kFloatPrecision)
                              .done()}},
      }),
      .argument_writes =
          joined_writes(serving_checked_writes({"expr"}), bigquery_narrow_writes({"expr"})),
  };
}

FunctionConfig sign_function() {
  SignatureMap signatures;
  for (DT t : shared::subset("numeric"))
    signatures.emplace_back(dm::FunctionSignature{t, DT::BIGINT}, value::Value::dict());
  return FunctionConfig{
      .name = "SIGN",
      .category = FunctionCategoryEnum::MATH__SIGN_AND_ABSOLUTE,
      .templates = {{LanguageEnum::SQL, "CAST(SIGN({{ jterm(p('expr')) }}) AS BIGINT)"},
                    {LanguageEnum::BIGQUERY,
                     "{% if gto(p('expr')).is_xxxfloat() %}" +
                         _placeholder_template(kBigQueryFloatSign, {"expr"}) +
                         "{% else %}CAST(SIGN({{ jterm(p('expr')) }}) AS INT64){% endif %}"},
                    {LanguageEnum::DATAFUSION, "CAST(signum({{ jterm(p('expr')) }}) AS BIGINT)"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = builder(
          "_sqlg_sign",
          [](const SqlgBuild& b) {
            const dm::TypePtr input = b.gto(b.p("expr"));
            if (b.ctx->base_language == LanguageEnum::BIGQUERY && input && input->is_xxxfloat())
              return _sqlg_bigquery_nodes(kBigQueryFloatSign, {lowered(b, "expr")});
            return sqltree::cast(sqltree::make(Kind::Sign, {{"this", lowered(b, "expr")}}),
                                 dialect_type(b, "BIGINT"), false);
          }),
      .doc = FunctionDoc::create({
          .description =
              "Returns the sign of a number: -1 for negative, 0 for zero, 1 for positive.",
          .display_order = 200,
          .signatures = {DocSignature{
              .parameters = {DocParam("number", "T", "The number to get the sign of")},
              .return_type = DocReturn("BIGINT", "Sign indicator: -1, 0, or 1"),
              .label = "Sign",
              .sig_notes = sig_notes({"- Returns -1 for negative numbers, 0 for zero, 1 for "
                                      "positive numbers",
                                      "- Returns NULL if the input is NULL"}),
              .generics_types = {DocGenericType{.name = "T",
                                                .family = DocGenericTypeFamily::NUMERIC}},
              .examples = Examples()
                              .ex("SIGN(-10.5E0)", "-1", "-1", "Negative returns -1", DT::BIGINT)
                              .ex("SIGN(0.0E0)", "0", "0", "Zero returns 0", DT::BIGINT)
                              .ex("SIGN(42.7E0)", "1", "1", "Positive returns 1", DT::BIGINT)
                              .ex("SIGN(-5)", "-1", "-1", "Integer input", DT::BIGINT)
                              .done()}},
      }),
      .argument_writes = {{.param = "expr",
                           .times = 2,
                           .languages = {LanguageEnum::BIGQUERY},
                           .types = {DT::DOUBLE, DT::FLOAT}}},
  };
}

namespace {

SqlglotNode branch(SqlglotNode test, SqlglotNode value) {
  return sqltree::make(Kind::If, {{"this", std::move(test)}, {"true", std::move(value)}});
}

} // namespace

// DuckDB's round of an infinity or a NaN to a negative number of digits gives 0: such a value
// stays as it is, every other one is rounded. The value and the digits are bound once to lambda
// parameters; NULL digits give NULL. Null when the call needs no such guard (digits that are a
// constant of 0 or more, or a value that is no float).
SqlglotNode duckdb_round_float_keeping_infinities(const SqlgBuild& b) {
  if (b.ctx->base_language != LanguageEnum::DUCKDB || !b.ne(b.p("digits")))
    return nullptr;
  const datamodel::TypePtr input = b.gto(b.p("expr"));
  if (!input || !input->is_xxxfloat())
    return nullptr;
  if (const datamodel::ExprPtr digits = b.p("digits"); digits->is_literal()) {
    const value::Value v = digits->get_value();
    if (v.is_int() && !v.is_big_int() && v.as_int() >= 0)
      return nullptr;
  }
  const auto x = [] { return sqltree::to_identifier("_tv_lp_x"); };
  const auto d = [] { return sqltree::to_identifier("_tv_lp_d"); };
  sqltree::NodeList ifs;
  ifs.push_back(branch(sqltree::make(Kind::Is, {{"this", d()}, {"expression", sqltree::null()}}),
                       sqltree::null()));
  ifs.push_back(branch(sqlg::sqlg_func("isfinite", {x()}),
                       sqltree::make(Kind::Round, {{"this", x()}, {"decimals", d()}})));
  const SqlglotNode guarded =
      sqltree::make(Kind::Case, {{"ifs", std::move(ifs)}, {"default", x()}});
  const SqlglotNode digits = sqltree::cast(lowered(b, "digits"), dialect_type(b, "INTEGER"), false);
  return sqltree::cast(_sqlg_bound_once(b, lowered(b, "expr"), "_tv_lp_x",
                                        _sqlg_bound_once(b, digits, "_tv_lp_d", guarded)),
                       b.type_for(), false);
}

// DuckDB's round of a DECIMAL(p, s) to k places gives the constant 0 once -k reaches the p - s
// digits of its whole part: also for NULL, and for a value that rounds up to 10^(p - s) (999.95 as
// DECIMAL(5, 2) to thousands is 1000). At k = s - p the value is rounded in a type one digit wider;
// DECIMAL(38, s) has none, and its whole part (truncated, which keeps every tie of a rounding to
// k <= 0 on its side) is rounded as a HUGEINT, which holds 10^38. Below, every value of the type
// rounds to 0, which the value times 0 gives with its NULL. The round of `x` to `k` places.
SqlglotNode duckdb_round_decimal_to(const SqlgBuild& b, SqlglotNode x, std::int64_t width,
                                    std::int64_t scale, std::int64_t k) {
  const auto number = [](std::int64_t n) { return sqltree::literal_number(std::to_string(n)); };
  if (k < scale - width)
    return sqltree::make(
        Kind::Paren,
        {{"this", sqltree::make(Kind::Mul, {{"this", std::move(x)}, {"expression", number(0)}})}});
  if (k == scale - width && width < 38)
    x = sqltree::cast(std::move(x),
                      dialect_type(b, "DECIMAL(" + std::to_string(width + 1) + ", " +
                                          std::to_string(scale) + ")"),
                      false);
  else if (k == scale - width)
    x = sqltree::cast(sqlg::sqlg_func("TRUNC", {std::move(x)}), dialect_type(b, "HUGEINT"), false);
  return sqltree::make(Kind::Round, {{"this", std::move(x)}, {"decimals", number(k)}});
}

// The same choice in a template, for the DECIMAL `et` rounded to the places `k` (Jinja texts).
std::string duckdb_round_decimal_template(const std::string& x, const std::string& k) {
  return "{% if " + k + " < et.scale - et.width %}(" + x + " * 0){% elif " + k +
         " == et.scale - et.width and et.width < 38 %}ROUND(CAST(" + x +
         " AS DECIMAL({{ et.width + 1 }}, {{ et.scale }})), {{ " + k + " }}){% elif " + k +
         " == et.scale - et.width %}ROUND(CAST(TRUNC(" + x + ") AS HUGEINT), {{ " + k +
         " }}){% else %}ROUND(" + x + ", {{ " + k + " }}){% endif %}";
}

// A DECIMAL rounded on DuckDB to constant places at or past the digits of its whole part; null
// for every other call.
SqlglotNode duckdb_round_decimal_to_whole_digits(const SqlgBuild& b) {
  if (b.ctx->base_language != LanguageEnum::DUCKDB || !b.ne(b.p("digits")) ||
      !b.p("digits")->is_literal())
    return nullptr;
  const datamodel::TypePtr input = b.gto(b.p("expr"));
  if (!input || !input->is_decimal())
    return nullptr;
  const auto& in = dynamic_cast<const datamodel::ScalarType&>(*input);
  const value::Value v = b.p("digits")->get_value();
  if (!in.width || !in.scale || !v.is_int() || v.is_big_int() || v.as_int() > *in.scale - *in.width)
    return nullptr;
  return sqltree::cast(
      duckdb_round_decimal_to(b, lowered(b, "expr"), *in.width, *in.scale, v.as_int()),
      b.type_for(), false);
}

// DuckDB rounds a DECIMAL only to constant digits. Digits read from a column (the result then
// keeps the input's scale y) choose among the constant roundings the width p allows: none from y
// up, each of y - 1 down to y - p, and 0 below; a NULL digit count gives NULL. The value and the
// digits are bound once to lambda parameters. Null when the call needs no such choice.
SqlglotNode duckdb_round_decimal_by_column(const SqlgBuild& b) {
  if (b.ctx->base_language != LanguageEnum::DUCKDB || !b.ne(b.p("digits")))
    return nullptr;
  const datamodel::TypePtr input = b.gto(b.p("expr"));
  const datamodel::TypePtr output = b.gto(value::Value(std::string(b.identifier)));
  if (!input || !input->is_decimal() || !output)
    return nullptr;
  const auto& in = dynamic_cast<const datamodel::ScalarType&>(*input);
  const auto* out = dynamic_cast<const datamodel::ScalarType*>(output.get());
  if (!in.width || !in.scale || !out || out->scale != in.scale)
    return nullptr;
  const std::int64_t width = *in.width, scale = *in.scale;
  const auto x = [] { return sqltree::to_identifier("_x"); };
  const auto d = [] { return sqltree::to_identifier("_d"); };
  const auto number = [](std::int64_t n) { return sqltree::literal_number(std::to_string(n)); };
  // Each choice is of the result's type: DuckDB's common type of DECIMALs of several scales
  // past 38 digits in all keeps none of the fraction.
  const auto typed = [&](SqlglotNode value) {
    return sqltree::cast(std::move(value), b.type_for(), false);
  };
  sqltree::NodeList ifs;
  ifs.push_back(
      branch(sqltree::make(Kind::GTE, {{"this", d()}, {"expression", number(scale)}}), typed(x())));
  for (std::int64_t k = scale - 1; k >= scale - width; --k)
    ifs.push_back(branch(sqltree::make(Kind::EQ, {{"this", d()}, {"expression", number(k)}}),
                         typed(duckdb_round_decimal_to(b, x(), width, scale, k))));
  ifs.push_back(
      branch(sqltree::make(Kind::LT, {{"this", d()}, {"expression", number(scale - width)}}),
             typed(duckdb_round_decimal_to(b, x(), width, scale, scale - width - 1))));
  const SqlglotNode digits = sqltree::cast(lowered(b, "digits"), dialect_type(b, "INTEGER"), false);
  const SqlglotNode chosen = _sqlg_bound_once(
      b, lowered(b, "expr"), "_x",
      _sqlg_bound_once(b, digits, "_d", sqltree::make(Kind::Case, {{"ifs", std::move(ifs)}})));
  return sqltree::cast(chosen, b.type_for(), false);
}

// A DOUBLE's round to d places (1 to 22) multiplies it by 10^d, and that product's own rounding
// can land it on a tie the value is not at: DuckDB, Trino and DataFusion then round 2.675 to 2.68
// and 4.35 to one place as 4.4, where the value is below the tie (2.67499999...). The rounding
// error of the product is computed exactly (the value scaled exactly by 2^d times 5^d, each split
// into two halves of its digits, whose four products are exact), and a product that sits on a tie
// only by that error is rounded towards zero; every other value is rounded by `otherwise`. Up to
// 22 places 10^d and 5^d are exact doubles; past them the engine's round is kept. A negative d
// needs no such care: the engines divide by the exact 10^-d there, and a quotient next to a tie
// never rounds onto it. `x` is the value's text, which the form writes kExactRoundValueWrites
// times; `two`, `five` and `ten` are DOUBLE texts of 2^d, 5^d and 10^d, so that every product and
// the quotient are of floats on every engine; `in_range`, when the digits are read from a column,
// tests they are within 1 to 22. A value whose scaling by 2^d reaches 2^52 is a multiple of 2^-d,
// so already of d places, and is its own round: the engines' product by 10^d would overflow to
// an infinity (1E307 to 2 places) or round back to a neighbour (1.4027585005884296E17 to 8
// places gave 1.4027585005884294E17). `whole` is the test that digits read from a column are not
// negative, which a negative d's round needs.
constexpr int kExactRoundMaxDigits = 22;
constexpr int kExactRoundValueWrites = 24;
constexpr int kExactRoundDigitWrites = 38;

std::string exact_double_round(const std::string& x, const std::string& two,
                               const std::string& five, const std::string& ten,
                               const std::string& trunc, const std::string& whole,
                               const std::string& in_range, const std::string& otherwise) {
  const auto halves = [](const std::string& v) {
    const std::string split = "(134217729E0 * " + v + ")";
    const std::string high = "(" + split + " - (" + split + " - " + v + "))";
    return std::pair{high, "(" + v + " - " + high + ")"};
  };
  const auto [high, low] = halves("(" + x + " * " + two + ")");
  const auto [five_high, five_low] = halves(five);
  const std::string product = "(" + x + " * " + ten + ")";
  const std::string error = "((((" + high + " * " + five_high + " - " + product + ") + " + high +
                            " * " + five_low + ") + " + low + " * " + five_high + ") + " + low +
                            " * " + five_low + ")";
  return "CASE WHEN " + whole + "ABS(" + x + " * " + two + ") >= 4503599627370496E0 THEN " + x +
         " WHEN " + in_range + product + " - FLOOR(" + product + ") = 0.5E0 AND " + error + " * " +
         x + " < 0 THEN " + trunc + "(" + product + ") / " + ten + " ELSE " + otherwise + " END";
}

// The form with the digits read from a column: 2^d, 5^d and 10^d are powers computed on the
// engine, which are exact for such integers; 10^d is cast, so that a reader of the SQL knows its
// quotient is one of floats. DuckDB takes a round's digits as an INTEGER only,
// and rounds an infinity or a NaN to tens or more as 0: such a value stays as it is there, as on
// the other engines.
std::string exact_double_round_by_column(LanguageEnum language, const std::string& x,
                                         const std::string& d) {
  const bool duckdb = language == LanguageEnum::DUCKDB;
  const std::string otherwise = duckdb ? "CASE WHEN " + d + " IS NULL THEN NULL WHEN isfinite(" +
                                             x + ") THEN ROUND(" + x + ", CAST(" + d +
                                             " AS INTEGER)) ELSE " + x + " END"
                                       : "ROUND(" + x + ", " + d + ")";
  return exact_double_round(
      x, "POWER(2E0, " + d + ")", "POWER(5E0, " + d + ")", "CAST(POWER(10E0, " + d + ") AS DOUBLE)",
      language == LanguageEnum::TRINO ? "TRUNCATE" : "TRUNC", d + " >= 0 AND ",
      d + " BETWEEN 1 AND " + std::to_string(kExactRoundMaxDigits) + " AND ", otherwise);
}

// BigQuery's round of a DOUBLE is exact, but stops with an overflow where the value times 10^d
// is out of range (-1.7976931348623157E308 to 22 places): a value of 2^52 or more has no fraction
// and is its own round to places that are not negative.
constexpr int kBigqueryRoundValueWrites = 3;
constexpr int kBigqueryRoundDigitWrites = 2;

std::string bigquery_double_round(const std::string& x, const std::string& d) {
  return "CASE WHEN ABS(" + x + ") >= 4503599627370496E0 AND " + d + " >= 0 THEN " + x +
         " ELSE ROUND(" + x + ", " + d + ") END";
}

// Past 22 places the product by 10^d is no longer exact and may overflow (1E300 to 30 places
// gave an infinity on the serving runtime, 1.5 gave 1.5000000000000002 on DuckDB). A value is its
// own round where it is a multiple of 2^-d, as its scaling by 2^d being whole shows (an exact
// product, or an infinity for a value far too large to have a fraction); only the others take the
// engine's round. Past 2^1023 the power is no double: a multiple of 2^-1023 is still its own round.
// DuckDB's round of the others is off by a unit in the last place below 1E-7 (4.023825129062861E-12
// to 25 places gave 4.023825129062899E-12): its printf writes the value's exact digits rounded to
// the places, which its cast reads back to the nearest double. A tie there is of a multiple of
// 2^-(d + 1), whose neighbours at 10^-d are nearer to it than half a unit in its last place, so
// either rounding reads back as the value. No double has digits past 1074 places.
constexpr int kOwnRoundMaxExponent = 1023;
constexpr int kDoubleMaxPlaces = 1074;

std::string own_or_engine_round(const std::string& x, const std::string& exponent,
                                const std::string& d, const std::string& printed_places = {}) {
  const std::string scaled = "(" + x + " * POWER(2E0, " + exponent + "))";
  const std::string engine_round =
      printed_places.empty() ? "ROUND(" + x + ", " + d + ")"
                             : "CAST(printf('%." + printed_places + "f', " + x + ") AS DOUBLE)";
  return "CASE WHEN " + scaled + " = FLOOR(" + scaled + ") THEN " + x + " ELSE " + engine_round +
         " END";
}

bool rounds_by_multiplying(LanguageEnum language) {
  return language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO ||
         language == LanguageEnum::DATAFUSION;
}

// The form for digits known when the query is written (a constant of 1 to 22) or read from a
// column, on the engines whose round multiplies; empty where the engine's own round is exact.
// `x` and `d` are the texts of the value and the digits.
std::string exact_double_round_sql(LanguageEnum language, const datamodel::ExprPtr& digits,
                                   const std::string& x, const std::string& d) {
  if (language == LanguageEnum::BIGQUERY && digits)
    return bigquery_double_round(x, d);
  if (!rounds_by_multiplying(language) || !digits)
    return {};
  if (!digits->is_literal())
    return exact_double_round_by_column(language, x, d);
  const value::Value v = digits->get_value();
  if (!v.is_int() || v.is_big_int() || v.as_int() < 1)
    return {};
  const std::int64_t places = v.as_int();
  if (places > kExactRoundMaxDigits)
    return own_or_engine_round(
        x, std::to_string(std::min<std::int64_t>(places, kOwnRoundMaxExponent)),
        std::to_string(places),
        language == LanguageEnum::DUCKDB
            ? std::to_string(std::min<std::int64_t>(places, kDoubleMaxPlaces))
            : std::string());
  std::int64_t two = 1, five = 1;
  for (std::int64_t i = 0; i < places; ++i) {
    two *= 2;
    five *= 5;
  }
  return exact_double_round(x, std::to_string(two) + "E0", std::to_string(five) + "E0",
                            "1E" + std::to_string(places),
                            language == LanguageEnum::TRINO ? "TRUNCATE" : "TRUNC", "", "",
                            "ROUND(" + x + ", " + std::to_string(places) + ")");
}

// The template of the same forms: the digits are read from the call when it is rendered.
std::string exact_double_round_template(const std::string& trunc) {
  const std::string x = "{{ jterm(p('expr')) }}";
  const std::string d = "{{ p('digits').get_value() }}";
  return "CAST(" +
         exact_double_round(x, "{{ 2 ** p('digits').get_value() }}E0",
                            "{{ 5 ** p('digits').get_value() }}E0", "1E" + d, trunc, "", "",
                            "ROUND(" + x + ", " + d + ")") +
         " AS {{ gt(identifier) }})";
}

std::string exact_double_round_by_column_template(LanguageEnum language) {
  return "CAST(" +
         exact_double_round_by_column(language, "{{ jterm(p('expr')) }}",
                                      "{{ jterm(p('digits')) }}") +
         " AS {{ gt(identifier) }})";
}

// Whether a call takes the exact form: a DOUBLE rounded to a constant of 1 to 22 places, or to
// digits read from a column. The serving runtime holds a FLOAT as a DOUBLE.
const std::string kExactRoundOperand = "(gto(p('expr')).is_double() or (language == "
                                       "LanguageEnum.DATAFUSION and gto(p('expr')).is_float()))";
const std::string kExactRoundTest =
    kExactRoundOperand +
    " and ne(p('digits')) and p('digits').is_literal() and "
    "p('digits').get_value() is integer and p('digits').get_value() >= 1 and "
    "p('digits').get_value() <= " +
    std::to_string(kExactRoundMaxDigits);
const std::string kOwnRoundTest =
    kExactRoundOperand +
    " and ne(p('digits')) and p('digits').is_literal() and "
    "p('digits').get_value() is integer and p('digits').get_value() > " +
    std::to_string(kExactRoundMaxDigits);

std::string own_or_engine_round_template(bool duckdb) {
  const std::string d = "{{ p('digits').get_value() }}";
  const auto capped = [&](int cap) {
    const std::string text = std::to_string(cap);
    return "{% if p('digits').get_value() > " + text + " %}" + text + "{% else %}" + d +
           "{% endif %}";
  };
  return "CAST(" +
         own_or_engine_round("{{ jterm(p('expr')) }}", capped(kOwnRoundMaxExponent), d,
                             duckdb ? capped(kDoubleMaxPlaces) : std::string()) +
         " AS {{ gt(identifier) }})";
}

const std::string kExactRoundByColumnTest =
    kExactRoundOperand + " and ne(p('digits')) and not p('digits').is_literal()";

FunctionConfig round_function() {
  auto round_param = [](const char* description) {
    return DocParam("decimal_places", "BIGINT", description, true);
  };
  return FunctionConfig{
      .name = "ROUND",
      .category = FunctionCategoryEnum::MATH__ROUNDING,
      .templates =
          {{LanguageEnum::SQL,
            "{% if " + kExactRoundTest +
                " and language in [LanguageEnum.TRINO, LanguageEnum.DATAFUSION] %}{% if language "
                "== LanguageEnum.TRINO %}" +
                exact_double_round_template("TRUNCATE") + "{% else %}" +
                exact_double_round_template("TRUNC") + "{% endif %}{% elif " + kOwnRoundTest +
                " and language in [LanguageEnum.TRINO, LanguageEnum.DATAFUSION] %}" +
                own_or_engine_round_template(false) + "{% elif " + kExactRoundByColumnTest +
                " and language == LanguageEnum.TRINO %}" +
                exact_double_round_by_column_template(LanguageEnum::TRINO) + "{% elif " +
                kExactRoundByColumnTest + " and language == LanguageEnum.DATAFUSION %}" +
                exact_double_round_by_column_template(LanguageEnum::DATAFUSION) +
                "{% else %}CAST(ROUND({{ jterm(p('expr')) }}{% if ne(p('digits')) %}, "
                "{{ jterm(p('digits')) }}{% endif %}) AS {{ gt(identifier) }}){% endif %}"},
           // BigQuery rounds an INT64 through FLOAT64, which cannot hold every integer: an
           // integer rounds as a BIGNUMERIC, half away from zero as DuckDB's integer round does.
           {LanguageEnum::BIGQUERY,
            "{% if gto(p('expr')).is_double() and ne(p('digits')) %}CAST(" +
                bigquery_double_round("{{ jterm(p('expr')) }}", "{{ jterm(p('digits')) }}") +
                " AS {{ gt(identifier) }}){% else %}CAST(ROUND({% if gto(p('expr')).is_xxxint() "
                "%}CAST({{ jterm(p('expr')) }} AS "
                "BIGNUMERIC){% else %}{{ jterm(p('expr')) }}{% endif %}{% if ne(p('digits')) %}, "
                "{{ "
                "jterm(p('digits')) }}{% endif %}) AS {{ gt(identifier) }}){% endif %}"},
           // DuckDB's round takes its digits only as an INTEGER, and a DECIMAL's only
           // as a constant: digits read from a column (the result keeps the input's
           // scale) choose among the constant roundings the DECIMAL's width allows. Its
           // round of an integer wraps around past the type's bounds: an integer rounds
           // as a HUGEINT, whose cast back stops on a result out of range.
           {LanguageEnum::DUCKDB,
            "{% set et = gto(p('expr')) %}{% if " + kExactRoundTest + " %}" +
                exact_double_round_template("TRUNC") + "{% elif " + kOwnRoundTest + " %}" +
                own_or_engine_round_template(true) + "{% elif " + kExactRoundByColumnTest + " %}" +
                exact_double_round_by_column_template(LanguageEnum::DUCKDB) +
                "{% elif et.is_decimal() and ne(p('digits')) and "
                "gto(identifier).scale == et.scale %}CAST(list_transform([{{ "
                "jterm(p('expr')) }}], _tv_lp_x -> list_transform([CAST({{ jterm(p('digits')) }} "
                "AS INTEGER)], _tv_lp_d -> CASE WHEN _tv_lp_d >= {{ et.scale }} THEN CAST(_tv_lp_x "
                "AS "
                "{{ gt(identifier) }}){% for k "
                "in "
                "range(et.scale - 1, et.scale - et.width - 1, -1) %} WHEN _tv_lp_d = {{ k }} "
                "THEN CAST(" +
                duckdb_round_decimal_template("_tv_lp_x", "k") +
                " AS {{ gt(identifier) }}){% endfor %} WHEN _tv_lp_d < {{ et.scale - et.width }} "
                "THEN CAST(" +
                duckdb_round_decimal_template("_tv_lp_x", "(et.scale - et.width - 1)") +
                " AS {{ gt(identifier) }}) END)[1])[1] AS {{ gt(identifier) }}){% elif "
                "et.is_decimal() and ne(p('digits')) "
                "and p('digits').is_literal() and p('digits').get_value() is integer and "
                "p('digits').get_value() <= et.scale - et.width %}CAST(" +
                duckdb_round_decimal_template("{{ jterm(p('expr')) }}", "p('digits').get_value()") +
                " AS {{ gt(identifier) }}){% elif et.is_xxxfloat() and ne(p('digits')) "
                "and "
                "not (p('digits').is_literal() and p('digits').get_value() is integer and "
                "p('digits').get_value() >= 0) %}CAST(list_transform([{{ jterm(p('expr')) }}], "
                "_tv_lp_x -> list_transform([CAST({{ jterm(p('digits')) }} AS INTEGER)], _tv_lp_d "
                "-> "
                "CASE WHEN _tv_lp_d IS NULL THEN NULL WHEN isfinite(_tv_lp_x) THEN ROUND(_tv_lp_x, "
                "_tv_lp_d) ELSE _tv_lp_x END)[1])[1] AS {{ gt(identifier) }}){% elif "
                "et.is_xxxint() "
                "%}CAST(ROUND(CAST({{ jterm(p('expr')) }} AS HUGEINT){% if ne(p('digits')) %}, "
                "CAST({{ jterm(p('digits')) }} AS INTEGER){% endif %}) AS {{ gt(identifier) }}){% "
                "else %}CAST(ROUND({{ jterm(p('expr')) }}{% if ne(p('digits')) %}, CAST({{ "
                "jterm(p('digits')) }} "
                "AS INTEGER){% endif %}) AS {{ gt(identifier) }}){% endif %}"}},
      .positions = std::vector<std::string>{"expr", "digits"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = builder(
          "_sqlg_round",
          [](const SqlgBuild& b) {
            if (const datamodel::TypePtr input = b.gto(b.p("expr"));
                input && (input->is_double() ||
                          (input->is_float() && b.ctx->base_language == LanguageEnum::DATAFUSION)))
              if (const std::string form = exact_double_round_sql(
                      b.ctx->base_language, b.ne(b.p("digits")) ? b.p("digits") : nullptr, "_TV_P1",
                      "_TV_P2");
                  !form.empty()) {
                const LanguageEnum language = b.ctx->base_language;
                sqltree::NodeList arguments = {lowered(b, "expr")};
                if (form.find("_TV_P2") != std::string::npos)
                  arguments.push_back(lowered(b, "digits"));
                const char* dialect = language == LanguageEnum::DUCKDB     ? "duckdb"
                                      : language == LanguageEnum::TRINO    ? "trino"
                                      : language == LanguageEnum::BIGQUERY ? "bigquery"
                                                                           : "datafusion";
                return sqltree::cast(_sqlg_form_nodes(form, dialect, "MATH-FORM-PARSE",
                                                      "A form of a math function does not parse.",
                                                      arguments),
                                     b.type_for(), false);
              }
            if (SqlglotNode chosen = duckdb_round_decimal_by_column(b))
              return chosen;
            if (SqlglotNode rounded = duckdb_round_decimal_to_whole_digits(b))
              return rounded;
            if (SqlglotNode kept = duckdb_round_float_keeping_infinities(b))
              return kept;
            // An integer rounds in a wider exact type, whose cast back stops on a result out of
            // range: BigQuery rounds an INT64 through FLOAT64, which cannot hold every integer,
            // and DuckDB's round of an integer wraps around past the type's bounds.
            SqlglotNode value = lowered(b, "expr");
            if (const datamodel::TypePtr input = b.gto(b.p("expr")); input && input->is_xxxint()) {
              if (b.ctx->base_language == LanguageEnum::BIGQUERY)
                value = sqltree::cast(std::move(value), dialect_type(b, "BIGNUMERIC"), false);
              else if (b.ctx->base_language == LanguageEnum::DUCKDB)
                value = sqltree::cast(std::move(value), dialect_type(b, "HUGEINT"), false);
            }
            std::vector<sqltree::Node::ArgEntry> args = {{"this", std::move(value)}};
            if (b.ne(b.p("digits"))) {
              SqlglotNode digits = lowered(b, "digits");
              if (b.ctx->base_language == LanguageEnum::DUCKDB)
                digits = sqltree::cast(std::move(digits), dialect_type(b, "INTEGER"), false);
              args.push_back({"decimals", std::move(digits)});
            }
            return sqltree::cast(sqltree::make(Kind::Round, std::move(args)), b.type_for(), false);
          }),
      .doc = FunctionDoc::create({
          .description =
              "Rounds a number to the nearest integer or to a specified number of decimal places.",
          .display_order = 100,
          .signatures =
              {DocSignature{
                   .parameters = {DocParam("number", "DECIMAL(p, y)", "The decimal value to round"),
                                  round_param("Number of fractional digits to keep; omitted "
                                              "rounds to an integer")},
                   .return_type = DocReturn(
                       "DECIMAL(p, s)",
                       "Literal decimal_places n \u2265 0 \u2192 s = n; omitted or literal n < 0 "
                       "\u2192 s = 0; non-literal decimal_places \u2192 s = y (input scale)"),
                   .label = "Decimal",
                   .sig_notes = sig_notes({"- For DECIMAL(p, y), inferred result type is "
                                           "DECIMAL(p, n) when decimal_places is the literal n",
                                           "- When decimal_places is omitted, the result is "
                                           "DECIMAL(p, 0)",
                                           "- Non-literal decimal_places keeps the input scale y"}),
                   .examples =
                       Examples()
                           .label("Decimal")
                           .ex("ROUND(1.234::DECIMAL(5,3), 1)", "1.2", "1.2",
                               "Literal decimal_places: inferred DECIMAL(5,1)", DT::DECIMAL)
                           .ex("ROUND(1.234::DECIMAL(5,3), -1)", "0.0", "0.0",
                               "Negative decimal_places: inferred DECIMAL(5,0)", DT::DECIMAL)
                           .ex("ROUND(99.5::DECIMAL(5,1), -1)", "100.0", "100.0",
                               "Negative decimal_places with carry", DT::DECIMAL)
                           .label("Floating-point")
                           .ex("ROUND(2.4E0)", "2.0E0", "2.0", "Round down below 0.5", DT::DOUBLE,
                               kFloatPrecision)
                           .ex("ROUND(2.5E0)", "3.0E0", "3.0", "Round half up", DT::DOUBLE,
                               kFloatPrecision)
                           .ex("ROUND(-2.6E0)", "-3.0E0", "-3.0", "Negative rounds away from zero",
                               DT::DOUBLE, kFloatPrecision)
                           .ex("ROUND(123.456E0, 2)", "123.46E0", "123.46", "Two fractional digits",
                               DT::DOUBLE, kFloatPrecision)
                           .ex("ROUND(FLOAT '2.4')", "FLOAT '2.0'", "2.0", "Float stays float",
                               DT::FLOAT, kFloatPrecision)
                           .label("Negative decimal_places")
                           .ex("ROUND(123.456E0, -1)", "120.0E0", "120.0", "Round to tens",
                               DT::DOUBLE, kFloatPrecision)
                           .label("Integer")
                           .ex("ROUND(15, 1)", "15", "15", "No-op with positive decimal_places",
                               DT::BIGINT)
                           .ex("ROUND(1234, -2)", "1200", "1200", "Round to hundreds", DT::BIGINT)
                           .done()},
               DocSignature{
                   .parameters =
                       {DocParam("number", "T", "Floating-point number (FLOAT or DOUBLE)"),
                        round_param("Number of fractional digits to keep; defaults to 0")},
                   .return_type = DocReturn("T", "Same type as the input"),
                   .label = "Floating-point",
                   .sig_notes = sig_notes({"- Uses \"round half up\" strategy (0.5 rounds up to 1)",
                                           "- Negative decimal_places rounds to tens, hundreds, "
                                           "etc.",
                                           "- Returns NULL if the input is NULL"}),
                   .generics_types = {DocGenericType{
                       .name = "T", .family = DocGenericTypeFamily::FLOATING_POINT}}},
               DocSignature{.parameters = {DocParam("number",
                                                    "T", "Integer number (TINYINT \u2026 BIGINT)"),
                                           round_param("Number of fractional digits (no-op for "
                                                       "non-negative values)")},
                            .return_type = DocReturn("T", "Same type as the input"),
                            .label = "Integer",
                            .sig_notes =
                                sig_notes({"- ROUND on an integer with decimal_places \u2265 0 "
                                           "is a no-op",
                                           "- Negative decimal_places rounds to tens, hundreds, "
                                           "etc."}),
                            .generics_types = {DocGenericType{
                                .name = "T", .family = DocGenericTypeFamily::INTEGER}}}},
      }),
      // The exact form of a DOUBLE's round writes the value and the digits several times: a
      // value or digits the request computes get a column of their own.
      .argument_writes =
          {{.param = "expr",
            .times = kExactRoundValueWrites,
            .languages = {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::DATAFUSION},
            .types = {DT::DOUBLE}},
           {.param = "digits",
            .times = kExactRoundDigitWrites,
            .languages = {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::DATAFUSION},
            .types = {DT::DOUBLE}},
           {.param = "expr",
            .times = kExactRoundValueWrites,
            .languages = {LanguageEnum::DATAFUSION},
            .types = {DT::FLOAT}},
           {.param = "digits",
            .times = kExactRoundDigitWrites,
            .languages = {LanguageEnum::DATAFUSION},
            .types = {DT::FLOAT}},
           {.param = "expr",
            .times = kBigqueryRoundValueWrites,
            .languages = {LanguageEnum::BIGQUERY},
            .types = {DT::DOUBLE}},
           {.param = "digits",
            .times = kBigqueryRoundDigitWrites,
            .languages = {LanguageEnum::BIGQUERY},
            .types = {DT::DOUBLE}}},
  };
}

// --- Integer rounding ----------------------------------------------------------------------------

namespace {

struct RoundingSpec {
  const char* name;
  const char* sql_template;
  const char* duckdb_template; // nullptr: the generic one
  const char* bigquery_template = nullptr;
  value::Value builder;
  const char* description;
  std::int64_t display_order;
  const char* label;
  const char* param_description;
  const char* return_description;
  std::initializer_list<std::string_view> notes;
  value::Value examples;
};

FunctionConfig rounding_record(RoundingSpec s) {
  SignatureMap signatures;
  for (DT t : {DT::DOUBLE, DT::FLOAT, DT::DECIMAL})
    signatures.emplace_back(dm::FunctionSignature{t, DT::BIGINT}, value::Value::dict());
  std::vector<dm::FunctionTemplate> templates = {{LanguageEnum::SQL, s.sql_template}};
  if (s.duckdb_template) {
    templates.push_back({LanguageEnum::DUCKDB, s.duckdb_template});
    templates.push_back({LanguageEnum::DATAFUSION, s.duckdb_template});
  }
  if (s.bigquery_template)
    templates.push_back({LanguageEnum::BIGQUERY, s.bigquery_template});
  return FunctionConfig{
      .name = s.name,
      .category = FunctionCategoryEnum::MATH__ROUNDING,
      .templates = std::move(templates),
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = std::move(s.builder),
      .doc = FunctionDoc::create({
          .description = s.description,
          .display_order = s.display_order,
          .signatures = {DocSignature{
              .parameters = {DocParam("number", "T", s.param_description)},
              .return_type = DocReturn("BIGINT", s.return_description),
              .label = s.label,
              .sig_notes = join_lines(s.notes),
              .generics_types = {DocGenericType{.name = "T",
                                                .family = DocGenericTypeFamily::CUSTOM,
                                                .custom_types = {"FLOAT", "DOUBLE", "DECIMAL"}}},
              .examples = std::move(s.examples)}},
      }),
  };
}

SqlglotNode bigint_of(const SqlgBuild& b, Kind kind) {
  return sqltree::cast(sqltree::make(kind, {{"this", lowered(b, "expr")}}),
                       dialect_type(b, "BIGINT"), false);
}

} // namespace

FunctionConfig ceil_function() {
  return rounding_record({
      .name = "CEIL",
      .sql_template = "CAST(CEIL({{ jterm(p('expr')) }}) AS BIGINT)",
      .duckdb_template = nullptr,
      .bigquery_template = "CAST(CEIL({{ jterm(p('expr')) }}) AS INT64)",
      .builder = builder("_sqlg_ceil", [](const SqlgBuild& b) { return bigint_of(b, Kind::Ceil); }),
      .description = "Returns the smallest integer greater than or equal to the input.",
      .display_order = 400,
      .label = "Ceiling",
      .param_description = "The number to round up",
      .return_description = "Smallest integer \u2265 input",
      .notes = {"- Always rounds toward positive infinity", "- Returns NULL if the input is NULL",
                "- For exact integer values, returns the same value"},
      .examples = Examples()
                      .ex("CEIL(2.1E0)", "3", "3", "Positive rounds up", DT::BIGINT)
                      .ex("CEIL(2.9E0)", "3", "3", "Another positive", DT::BIGINT)
                      .ex("CEIL(-2.1E0)", "-2", "-2", "Negative rounds toward zero", DT::BIGINT)
                      .ex("CEIL(-2.9E0)", "-2", "-2", "Negative closer to integer", DT::BIGINT)
                      .ex("CEIL(5.0E0)", "5", "5", "Exact integer unchanged", DT::BIGINT)
                      .ex("CEIL(3.14159E0)", "4", "4", "Pi rounds up to 4", DT::BIGINT)
                      .done(),
  });
}

FunctionConfig floor_function() {
  return rounding_record({
      .name = "FLOOR",
      .sql_template = "CAST(FLOOR({{ jterm(p('expr')) }}) AS BIGINT)",
      .duckdb_template = nullptr,
      .bigquery_template = "CAST(FLOOR({{ jterm(p('expr')) }}) AS INT64)",
      .builder =
          builder("_sqlg_floor", [](const SqlgBuild& b) { return bigint_of(b, Kind::Floor); }),
      .description = "Returns the largest integer less than or equal to the input.",
      .display_order = 300,
      .label = "Floor",
      .param_description = "The number to round down",
      .return_description = "Largest integer \u2264 input",
      .notes = {"- Always rounds toward negative infinity", "- Returns NULL if the input is NULL",
                "- Opposite of CEIL for negative numbers"},
      .examples = Examples()
                      .ex("FLOOR(2.1E0)", "2", "2", "Positive rounds down", DT::BIGINT)
                      .ex("FLOOR(2.9E0)", "2", "2", "Another positive", DT::BIGINT)
                      .ex("FLOOR(-2.1E0)", "-3", "-3", "Negative rounds away from zero", DT::BIGINT)
                      .ex("FLOOR(-2.9E0)", "-3", "-3", "Negative further from zero", DT::BIGINT)
                      .ex("FLOOR(5.0E0)", "5", "5", "Exact integer unchanged", DT::BIGINT)
                      .ex("FLOOR(3.14159E0)", "3", "3", "Pi rounds down to 3", DT::BIGINT)
                      .done(),
  });
}

FunctionConfig truncate_function() {
  return rounding_record({
      .name = "TRUNCATE",
      .sql_template = "CAST(TRUNCATE({{ jterm(p('expr')) }}) AS BIGINT)",
      .duckdb_template = "CAST(TRUNC({{ jterm(p('expr')) }}) AS BIGINT)",
      .bigquery_template = "CAST(TRUNC({{ jterm(p('expr')) }}) AS INT64)",
      .builder = builder("_sqlg_truncate", _sqlg_truncate),
      .description = "Returns the integer part of a number by discarding the fractional part.",
      .display_order = 200,
      .label = "Truncate",
      .param_description = "The number to truncate",
      .return_description = "Integer result after truncation",
      .notes = {"- Rounds toward zero (discards fractional part)",
                "- Different from FLOOR for negative numbers: `TRUNCATE(-2.9) = -2` vs "
                "`FLOOR(-2.9) = -3`",
                "- Returns NULL if the input is NULL"},
      .examples =
          Examples()
              .ex("TRUNCATE(2.1E0)", "2", "2", "Positive truncates toward zero", DT::BIGINT)
              .ex("TRUNCATE(2.9E0)", "2", "2", "Removes decimal part", DT::BIGINT)
              .ex("TRUNCATE(-2.1E0)", "-2", "-2", "Negative truncates toward zero", DT::BIGINT)
              .ex("TRUNCATE(-2.9E0)", "-2", "-2", "Different from FLOOR", DT::BIGINT)
              .ex("TRUNCATE(3.14159E0)", "3", "3", "Pi truncated", DT::BIGINT)
              .done(),
  });
}

// --- Roots, exponentials and logarithms ---------------------------------------------------------

namespace {

struct UnarySpec {
  const char* name;
  Kind kind;
  const char* builder_name;
  std::int64_t display_order;
  const char* description;
  const char* label;
  const char* param;
  const char* param_description;
  const char* return_description;
  std::initializer_list<std::string_view> notes;
  std::vector<std::array<const char*, 4>> examples; // call, quelm, out, note
  FunctionCategoryEnum category = FunctionCategoryEnum::MATH__EXPONENTIAL;
  std::vector<DT> inputs = {DT::FLOAT, DT::DOUBLE};
  DocGenericTypeFamily family = DocGenericTypeFamily::FLOATING_POINT;
  // The engine lacks a function of this name: the form it computes the value with.
  const char* bigquery_template = nullptr;
  // DuckDB stops on an infinite argument where the other engines give NaN: an infinity is NaN.
  bool duckdb_infinity_gives_nan = false;
  // Forms over _TV_P1 that answer where the engine's own function stops (an overflow, an argument
  // outside its domain), on both emitters; each _TV_P1 is a read of the argument.
  std::string_view bigquery_form = {};
  std::string_view duckdb_form = {};
};

// How often a form reads its argument (`placeholder`).
int reads_of(std::string_view form, std::string_view placeholder = "_TV_P1") {
  int n = 0;
  for (std::size_t at = form.find(placeholder); at != std::string_view::npos;
       at = form.find(placeholder, at + 1))
    ++n;
  return n;
}

SqlglotNode form_over(std::string_view dialect, std::string_view form, const SqlglotNode& arg) {
  return _sqlg_replace_column(_sqlg_parse_expression(form, dialect, "MATH-FORM-PARSE",
                                                     "A form of a math function does not parse."),
                              "_TV_P1", arg);
}

value::Value double_examples(const std::vector<std::array<const char*, 4>>& rows) {
  Examples ex;
  for (const auto& [call, quelm, out, note] : rows)
    ex.ex(call, quelm, out, note, DT::DOUBLE, kFloatPrecision);
  return ex.done();
}

// One argument handed to the engine's function of the same name, the result DOUBLE.
FunctionConfig unary_double_record(UnarySpec s) {
  SignatureMap signatures;
  for (DT t : s.inputs)
    signatures.emplace_back(dm::FunctionSignature{t, DT::DOUBLE}, value::Value::dict());
  const Kind kind = s.kind;
  std::vector<dm::FunctionTemplate> templates = {
      {LanguageEnum::SQL, std::string(s.name) + "({{ jterm(p('expr')) }})"}};
  if (s.bigquery_template)
    templates.push_back({LanguageEnum::BIGQUERY, s.bigquery_template});
  // DuckDB's infinity is NaN: the argument is read twice, from a column where a formula computes
  // it (the definition declares it).
  const std::string duckdb_form = s.duckdb_infinity_gives_nan
                                      ? "CASE WHEN isinf(_TV_P1) THEN CAST('NaN' AS DOUBLE) ELSE " +
                                            std::string(s.name) + "(_TV_P1) END"
                                      : std::string(s.duckdb_form);
  std::vector<dm::ArgumentWrites> writes;
  for (const auto& [language, form] :
       {std::pair{LanguageEnum::BIGQUERY, std::string_view(s.bigquery_form)},
        std::pair{LanguageEnum::DUCKDB, std::string_view(duckdb_form)}})
    if (!form.empty()) {
      templates.push_back({language, _placeholder_template(form, {"expr"})});
      if (reads_of(form) > 1)
        writes.push_back({.param = "expr", .times = reads_of(form), .languages = {language}});
    }
  const std::string_view bigquery_form = s.bigquery_form;
  return FunctionConfig{
      .name = s.name,
      .category = s.category,
      .templates = std::move(templates),
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder =
          builder(s.builder_name,
                  [kind, bigquery_form, duckdb_form](const SqlgBuild& b) {
                    if (!bigquery_form.empty() && b.ctx->base_language == LanguageEnum::BIGQUERY)
                      return form_over("bigquery", bigquery_form, lowered(b, "expr"));
                    if (!duckdb_form.empty() && b.ctx->base_language == LanguageEnum::DUCKDB)
                      return form_over("duckdb", duckdb_form, lowered(b, "expr"));
                    return sqltree::make(kind, {{"this", lowered(b, "expr")}});
                  }),
      .doc = FunctionDoc::create({
          .description = s.description,
          .display_order = s.display_order,
          .signatures = {DocSignature{
              .parameters = {DocParam(s.param, "T", s.param_description)},
              .return_type = DocReturn("DOUBLE", s.return_description),
              .label = s.label,
              .sig_notes = join_lines(s.notes),
              .generics_types = {DocGenericType{.name = "T", .family = s.family}},
              .examples = double_examples(s.examples)}},
      }),
      .argument_writes = std::move(writes),
  };
}

} // namespace

FunctionConfig sqrt_function() {
  return unary_double_record({
      .name = "SQRT",
      .kind = Kind::Sqrt,
      .builder_name = "_sqlg_sqrt",
      .display_order = 200,
      .description = "Returns the square root of a number.",
      .label = "Square root",
      .param = "number",
      .param_description = "Non-negative floating-point number",
      .return_description = "Square root of the input",
      .notes = {"- Only defined for non-negative numbers", "- Returns NULL if the input is NULL",
                "- Returns NaN for negative inputs",
                "- To use with integers or decimals, cast explicitly (e.g. `SQRT(2.0E0)`)"},
      .examples = {{"SQRT(0.0E0)", "0.0E0", "0.0", "Square root of zero"},
                   {"SQRT(1.0E0)", "1.0E0", "1.0", "Square root of one"},
                   {"SQRT(4.0E0)", "2.0E0", "2.0", "Perfect square"},
                   {"SQRT(25.0E0)", "5.0E0", "5.0", "Another perfect square"},
                   {"SQRT(2.0E0)", "1.4142135623730951E0", "1.4142135623730951",
                    "Irrational result"}},
      .bigquery_form = kBigQuerySqrt,
      .duckdb_form = kDuckDbSqrt,
  });
}

FunctionConfig cbrt_function() {
  return unary_double_record({
      .name = "CBRT",
      .kind = Kind::Cbrt,
      .builder_name = "_sqlg_cbrt",
      .display_order = 300,
      .description = "Returns the cube root of a number.",
      .label = "Cube root",
      .param = "number",
      .param_description = "Floating-point number",
      .return_description = "Cube root of the input",
      .notes = {"- Defined for all real numbers; the cube root of a negative number is negative",
                "- Returns NULL if the input is NULL",
                "- More numerically stable than `POW(x, 1.0/3.0)` for negative numbers"},
      .examples = {{"CBRT(8.0E0)", "2.0E0", "2.0", "Positive cube root"},
                   {"CBRT(27.0E0)", "3.0E0", "3.0", "Perfect cube"},
                   {"CBRT(-8.0E0)", "-2.0E0", "-2.0", "Negative cube root"},
                   {"CBRT(1.0E0)", "1.0E0", "1.0", "Cube root of one"},
                   {"CBRT(0.0E0)", "0.0E0", "0.0", "Cube root of zero"}},
  });
}

FunctionConfig exp_function() {
  return unary_double_record({
      .name = "EXP",
      .kind = Kind::Exp,
      .builder_name = "_sqlg_exp",
      .display_order = 400,
      .description = "Returns e raised to the power of the given number.",
      .label = "Exponential",
      .param = "exponent",
      .param_description = "Power to raise e to",
      .return_description = "Value of e^exponent",
      .notes = {"- `EXP(0.0) = 1`", "- Inverse of the natural logarithm: `EXP(LN(x)) = x`",
                "- Returns NULL if the input is NULL",
                "- Can overflow to infinity for large exponents"},
      .examples = {{"EXP(0.0E0)", "1.0E0", "1.0", "e^0 equals 1"},
                   {"EXP(1.0E0)", "2.718281828459045E0", "2.718281828459045", "e^1 equals e"},
                   {"EXP(2.0E0)", "7.38905609893065E0", "7.38905609893065", "e squared"},
                   {"EXP(-1.0E0)", "0.36787944117144233E0", "0.36787944117144233",
                    "Negative exponent"}},
      .bigquery_form = kBigQueryExp,
  });
}

FunctionConfig ln_function() {
  return unary_double_record({
      .name = "LN",
      .kind = Kind::Ln,
      .builder_name = "_sqlg_ln",
      .display_order = 500,
      .description = "Returns the natural logarithm (base e) of a number.",
      .label = "Natural logarithm",
      .param = "number",
      .param_description = "Positive floating-point number",
      .return_description = "Natural logarithm of the input",
      .notes = {"- Only defined for positive numbers", "- `LN(1.0) = 0`, `LN(e) = 1`",
                "- Returns NULL if the input is NULL",
                "- Returns negative infinity for 0, NaN for negative numbers",
                "- Inverse of EXP: `LN(EXP(x)) = x`"},
      .examples = {{"LN(1.0E0)", "0.0E0", "0.0", "ln(1) is 0"},
                   {"LN(2.718281828459045E0)", "1.0E0", "1.0", "ln(e) is 1"},
                   {"LN(10.0E0)", "2.302585092994046E0", "2.302585092994046", "Natural log of 10"},
                   {"LN(0.5E0)", "-0.6931471805599453E0", "-0.6931471805599453",
                    "Natural log below 1 is negative"}},
      .bigquery_form = kBigQueryLn,
      .duckdb_form = kDuckDbLn,
  });
}

FunctionConfig log_function() {
  std::vector<DT> bases = shared::subset("integers");
  for (DT t : shared::subset("floatings"))
    bases.push_back(t);
  SignatureMap signatures;
  for (DT base : bases)
    for (DT number : shared::subset("floatings"))
      signatures.emplace_back(dm::FunctionSignature{base, number, DT::DOUBLE},
                              value::Value::dict());
  const std::string datafusion =
      "\n            CASE\n"
      "                WHEN {{ jterm(p('base')) }} = 10 THEN log10({{ jterm(p('expr')) }})\n"
      "                WHEN {{ jterm(p('base')) }} = 2 THEN log2({{ jterm(p('expr')) }})\n"
      "                WHEN {{ jterm(p('base')) }} = EXP(1) THEN ln({{ jterm(p('expr')) }})\n"
      "                ELSE LN({{ jterm(p('expr')) }}) / LN({{ jterm(p('base')) }})\n"
      "            END\n            ";
  return FunctionConfig{
      .name = "LOG",
      .category = FunctionCategoryEnum::MATH__EXPONENTIAL,
      .templates = {{LanguageEnum::SQL, "LOG({{ jterm(p('base')) }}, {{ jterm(p('expr')) }})"},
                    {LanguageEnum::BIGQUERY, _placeholder_template(kBigQueryLog, {"base", "expr"})},
                    {LanguageEnum::DUCKDB, _placeholder_template(kDuckDbLog, {"base", "expr"})},
                    {LanguageEnum::DATAFUSION, datafusion}},
      .positions = std::vector<std::string>{"base", "expr"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = builder("_sqlg_log", _sqlg_log),
      .doc = FunctionDoc::create({
          .description = "Returns the logarithm of a number to a specified base.",
          .display_order = 600,
          .signatures = {DocSignature{
              .parameters = {DocParam("base", "B",
                                      "Base of the logarithm; integer or floating-point"),
                             DocParam("number", "T", "Positive floating-point number")},
              .return_type = DocReturn("DOUBLE", "Logarithm of `number` to base `base`"),
              .label = "Logarithm",
              .sig_notes = join_lines(
                  {"- The base may be an integer (e.g. `LOG(2, x)`, `LOG(10, x)`) or a "
                   "floating-point number",
                   "- The number argument must be floating-point; cast integers explicitly if "
                   "needed",
                   "- Both base and number must be positive, and the base must not be 1",
                   "- `LOG(base, 1.0) = 0` for any valid base",
                   "- Returns NULL if any input is NULL"}),
              .generics_types = {DocGenericType{.name = "B",
                                                .family = DocGenericTypeFamily::CUSTOM,
                                                .description = "Integer or floating-point"},
                                 DocGenericType{.name = "T",
                                                .family = DocGenericTypeFamily::FLOATING_POINT}},
              .examples = double_examples(
                  {{"LOG(10, 100E0)", "2.0E0", "2.0", "Log base 10 with integer base"},
                   {"LOG(10, 1000E0)", "3.0E0", "3.0", "Another log base 10"},
                   {"LOG(2, 8E0)", "3.0E0", "3.0", "Log base 2"},
                   {"LOG(2, 16E0)", "4.0E0", "4.0", "Log base 2 of 16"},
                   {"LOG(10E0, 100E0)", "2.0E0", "2.0", "Floating-point base also accepted"},
                   {"LOG(10, 1E0)", "0.0E0", "0.0", "Log of 1 is always 0"}})}},
      }),
      .argument_writes =
          {{.param = "base",
            .times = std::max(reads_of(kDuckDbLog, "_TV_P1"), reads_of(kBigQueryLog, "_TV_P1")),
            .languages = {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY}},
           {.param = "expr",
            .times = std::max(reads_of(kDuckDbLog, "_TV_P2"), reads_of(kBigQueryLog, "_TV_P2")),
            .languages = {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY}}},
  };
}

// --- Powers ------------------------------------------------------------------------------------

namespace {

// A double holds 53 bits, so an integer power through POW's DOUBLE alone loses the last digits of
// 3 ^ 39: integer powers are exact. A power whose base lies below 2 ^ (52 // n) in magnitude, n
// the exponent, lies below 2 ^ 52 and is the engine's DOUBLE POW cast to BIGINT. Past that, a base
// past 1 to a positive exponent is the base times two powers of it to the exponents
// floor((n - 1) / 2) and floor(n / 2), each taken through POW and cast to BIGINT: where the power
// fits its type, each of them is at most its square root, well inside the 53 bits a double holds
// exactly, and the products are integer products. A power past the type stops the query on the
// engine's own overflow, of the cast of a factor or of a product, or of the cast to the type. A
// base of -1, 0 or 1 is read from the exponent's parity (an exponent past 2 ^ 53 has no parity as
// a DOUBLE); a negative exponent gives the reciprocal rounded half to even, 0 for a base past 1;
// zero to a negative power stops at _TV_STOP_ZERO, whose text names the feature. The base _TV_P1
// and the exponent _TV_P2 are written several times: the definition declares it, so that each is
// a column.
constexpr std::string_view kPowZeroToNegative = "POW() of zero to a negative power is infinite";
constexpr std::string_view kPowOutOfRange = "POW-OUT-OF-RANGE: POW() result is out of range for ";

std::string integer_power(LanguageEnum language) {
  const bool bigquery = language == LanguageEnum::BIGQUERY;
  const bool trino = language == LanguageEnum::TRINO;
  const std::string stop = trino      ? "CAST(fail(_TV_STOP_ZERO) AS BIGINT)"
                           : bigquery ? "ERROR(_TV_STOP_ZERO)"
                                      : "error(_TV_STOP_ZERO)";
  const std::string even = bigquery ? "MOD(_TV_P2, 2) = 0" : "_TV_P2 % 2 = 0";
  // |base| < 2 ^ (52 // n): DuckDB shifts the base, the others compare its magnitude as a DOUBLE
  // (no magnitude of the smallest BIGINT in a BIGINT). DuckDB reads the test only on the rows
  // whose exponent lies between 1 and 52; Trino and BigQuery may read both sides of the AND, and
  // there the exponent is taken as at least 1 (an exponent below it fails the first side).
  const std::string small =
      trino      ? "ABS(CAST(_TV_P1 AS DOUBLE)) < bitwise_left_shift(1, CAST(FLOOR(52e0 / "
                   "GREATEST(_TV_P2, 1)) AS BIGINT))"
      : bigquery ? "ABS(CAST(_TV_P1 AS FLOAT64)) < 1 << DIV(52, GREATEST(_TV_P2, 1))"
                 : "CAST(_TV_P1 AS BIGINT) >> (52 // _TV_P2) BETWEEN -1 AND 0";
  const std::string bigint = bigquery ? "INT64" : "BIGINT";
  const auto factor = [&bigint](const std::string& exponent) {
    return "CAST(POWER(_TV_P1, " + exponent + ") AS " + bigint + ")";
  };
  return "CASE WHEN _TV_P2 BETWEEN 1 AND 52 AND " + small + " THEN " + factor("_TV_P2") +
         " WHEN _TV_P1 IS NULL OR _TV_P2 IS NULL THEN NULL WHEN _TV_P2 = 0 THEN 1 WHEN _TV_P1 "
         "BETWEEN -1 AND 1 THEN CASE WHEN _TV_P1 = 0 AND _TV_P2 < 0 THEN " +
         stop + " WHEN " + even +
         " THEN _TV_P1 * _TV_P1 ELSE _TV_P1 END WHEN _TV_P2 < 0 THEN 0 ELSE _TV_P1 * " +
         factor("FLOOR((_TV_P2 - 1) / 2e0)") + " * " + factor("FLOOR(_TV_P2 / 2e0)") + " END";
}

std::string with_template_pow_stops_zero(std::string form) {
  constexpr std::string_view kZero = "_TV_STOP_ZERO";
  form.replace(form.find(kZero), kZero.size(),
               "{{ stop_text('" + std::string(kPowZeroToNegative) +
                   "', identifier, local_features) }}");
  return form;
}
std::string integer_power_template(LanguageEnum language) {
  return with_template_pow_stops_zero(
      _placeholder_template(integer_power(language), {"expr", "power"}));
}
SqlglotNode sqlg_integer_power(const SqlgBuild& b, const SqlglotNode& base,
                               const SqlglotNode& power) {
  const LanguageEnum language = b.ctx->base_language;
  const bool trino = language == LanguageEnum::TRINO;
  const bool bigquery = language == LanguageEnum::BIGQUERY;
  const SqlglotNode form =
      _sqlg_form_nodes(integer_power(language),
                       trino      ? "trino"
                       : bigquery ? "bigquery"
                                  : "duckdb",
                       trino      ? "TRINO-FORM-PARSE"
                       : bigquery ? "BIGQUERY-FORM-PARSE"
                                  : "DUCKDB-FORM-PARSE",
                       trino      ? "A Trino form of the catalogue does not parse."
                       : bigquery ? "A BigQuery form of the catalogue does not parse."
                                  : "A DuckDB form of the catalogue does not parse.",
                       {base, power});
  return _sqlg_replace_column(form, "_TV_STOP_ZERO", b.stop_text(kPowZeroToNegative));
}

// How often the exact power writes each operand, on the engines that compute it; BigQuery's
// check of a narrower type writes the power twice.
std::vector<dm::ArgumentWrites> integer_power_writes() {
  std::vector<dm::ArgumentWrites> out;
  for (const auto& [param, placeholder] :
       {std::pair{"expr", "_TV_P1"}, std::pair{"power", "_TV_P2"}}) {
    const int times = reads_of(integer_power(LanguageEnum::DUCKDB), placeholder);
    out.push_back({.param = param,
                   .times = times,
                   .languages = {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY},
                   .types = {DT::TINYINT, DT::SMALLINT, DT::INT, DT::BIGINT}});
    out.push_back({.param = param,
                   .times = 2 * reads_of(integer_power(LanguageEnum::BIGQUERY), placeholder),
                   .languages = {LanguageEnum::BIGQUERY},
                   .types = {DT::TINYINT, DT::SMALLINT, DT::INT}});
  }
  return out;
}

// The serving runtime reads no lambda that would hold an exact power: its own POW's DOUBLE tells
// a power past the type (`low` and `high` as DOUBLEs, the BIGINT's high the largest DOUBLE below
// 2^63: no integer power lies within a few of its ulps from the bound other than 2^63 itself),
// which stops with _TV_STOP_RANGE on a row whose power is known, as an infinite power of zero
// does. Each operand is written three times.
std::string serving_integer_power(const std::string& low, const std::string& high) {
  const std::string doubled = "POW(CAST(_TV_P1 AS DOUBLE), CAST(_TV_P2 AS DOUBLE))";
  return "CASE WHEN " + doubled + " BETWEEN " + low + " AND " + high +
         " THEN POW(_TV_P1, _TV_P2) ELSE CAST(CASE WHEN " + doubled +
         " IS NULL THEN NULL ELSE _TV_STOP_RANGE END AS BIGINT) END";
}
std::pair<std::string, std::string> serving_power_bounds(DT type) {
  if (type == DT::TINYINT)
    return {"-128", "127"};
  if (type == DT::SMALLINT)
    return {"-32768", "32767"};
  if (type == DT::INT)
    return {"-2147483648", "2147483647"};
  return {"CAST(-9223372036854775807 AS DOUBLE)", "CAST(9223372036854774784 AS DOUBLE)"};
}
DT integer_type_of(const dm::Type& type) {
  return type.is_tinyint()    ? DT::TINYINT
         : type.is_smallint() ? DT::SMALLINT
         : type.is_int()      ? DT::INT
                              : DT::BIGINT;
}
std::string serving_integer_power_template() {
  std::string text;
  for (const auto& [test, type] :
       {std::pair{"{% if gto(identifier).is_tinyint() %}", DT::TINYINT},
        std::pair{"{% elif gto(identifier).is_smallint() %}", DT::SMALLINT},
        std::pair{"{% elif gto(identifier).is_int() %}", DT::INT},
        std::pair{"{% else %}", DT::BIGINT}}) {
    const auto [low, high] = serving_power_bounds(type);
    text += test + _placeholder_template(serving_integer_power(low, high), {"expr", "power"});
  }
  constexpr std::string_view kRange = "_TV_STOP_RANGE";
  for (auto at = text.find(kRange); at != std::string::npos; at = text.find(kRange))
    text.replace(at, kRange.size(),
                 "{{ stop_text('" + std::string(kPowOutOfRange) +
                     "' ~ gto(identifier).serialize(language=LanguageEnum.DUCKDB), identifier, "
                     "local_features) }}");
  return "CAST(" + text + "{% endif %} AS {{ gt(identifier) }})";
}

} // namespace

OperatorConfig pow_operator() {
  return OperatorConfig{
      .name = "POW_OP",
      .display_name = "^ : exponentiation",
      .category = FunctionCategoryEnum::MATH__EXPONENTIAL,
      .doc = OperatorDoc::create(
          {.description =
               "Raises a number to a power (integer or floating-point operands of the same type).",
           .display_order = 100,
           .text_diagram = "base ^ exponent  \u00b7  base ** exponent  \u00b7  POW(base, exponent)",
           .railroad_diagram = _rr_pow(),
           .notes = join_lines({"- Both operands must be the same numeric type (both integer or "
                                "both floating-point)",
                                "- `POW(x, 0)` is 1 for any non-zero x; `POW(0, y)` is 0 for "
                                "positive y",
                                "- Returns NULL if either input is NULL",
                                "- You can write the operator as `^` or `**`"})}),
      .examples = Examples()
                      .label("^ and ** \u2014 integers")
                      .ex("2 ^ 3", "8", "8", "Caret exponentiation", DT::BIGINT)
                      .ex("2 ** 3", "8", "8", "Double-asterisk exponentiation", DT::BIGINT)
                      .label("^ and ** \u2014 floating-point")
                      .ex("2.0E0 ^ (-2.0E0)", "0.25E0", "0.25", "Negative exponent", DT::DOUBLE,
                          kFloatPrecision)
                      .ex("4.0E0 ^ 0.5E0", "2.0E0", "2.0", "Fractional exponent", DT::DOUBLE,
                          kFloatPrecision)
                      .done(),
      .linked_functions = std::vector<std::string>{"POW"},
  };
}

FunctionConfig pow_function() {
  SignatureMap signatures;
  for (DT t : shared::subset("integers"))
    signatures.emplace_back(dm::FunctionSignature{t, t, t}, value::Value::dict());
  for (DT t : shared::subset("floatings"))
    signatures.emplace_back(dm::FunctionSignature{t, t, t}, value::Value::dict());
  return FunctionConfig{
      .name = "POW",
      .category = FunctionCategoryEnum::MATH__EXPONENTIAL,
      .templates = {{LanguageEnum::SQL, "CAST(POW({{ jterm(p('expr')) }}, {{ jterm(p('power')) "
                                        "}}) AS {{ gt(identifier) }})"},
                    {LanguageEnum::DUCKDB,
                     "{% if gto(identifier).is_xxxint() %}CAST(" +
                         integer_power_template(LanguageEnum::DUCKDB) +
                         " AS {{ gt(identifier) }}){% else %}CAST(POW({{ jterm(p('expr')) }}, {{ "
                         "jterm(p('power')) }}) AS {{ gt(identifier) }}){% endif %}"},
                    {LanguageEnum::TRINO,
                     "{% if gto(identifier).is_xxxint() %}CAST(" +
                         integer_power_template(LanguageEnum::TRINO) +
                         " AS {{ gt(identifier) }}){% else %}CAST(POW({{ jterm(p('expr')) }}, {{ "
                         "jterm(p('power')) }}) AS {{ gt(identifier) }}){% endif %}"},
                    {LanguageEnum::DATAFUSION,
                     "{% if gto(identifier).is_xxxint() %}" + serving_integer_power_template() +
                         "{% else %}CAST(POW({{ jterm(p('expr')) }}, {{ jterm(p('power')) }}) AS "
                         "{{ gt(identifier) }}){% endif %}"},
                    {LanguageEnum::BIGQUERY,
                     "{% if gto(identifier).is_xxxfloat() %}CAST(" +
                         _bigquery_template(kBigQueryFloatPower, {"expr", "power"}) +
                         " AS {{ gt(identifier) }}){% else %}CAST(" +
                         bigquery_narrow_integer_template(
                             integer_power_template(LanguageEnum::BIGQUERY)) +
                         " AS INT64){% endif %}"}},
      .positions = std::vector<std::string>{"expr", "power"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = builder(
          "_sqlg_pow",
          [](const SqlgBuild& b) {
            const SqlglotNode base = lowered(b, "expr");
            const SqlglotNode power = lowered(b, "power");
            const dm::TypePtr type = b.gto(value::Value(b.identifier));
            if (b.ctx->base_language == LanguageEnum::BIGQUERY && type && type->is_xxxfloat())
              return sqltree::cast(_sqlg_bigquery_nodes(kBigQueryFloatPower, {base, power}),
                                   b.type_for(), false);
            if (b.ctx->base_language == LanguageEnum::BIGQUERY && type && type->is_xxxint())
              return sqltree::cast(bigquery_narrow_integer(b, sqlg_integer_power(b, base, power)),
                                   b.type_for(), false);
            if (b.ctx->base_language == LanguageEnum::TRINO && type && type->is_xxxint())
              return sqltree::cast(sqlg_integer_power(b, base, power), b.type_for(), false);
            if (b.ctx->base_language == LanguageEnum::DATAFUSION && type && type->is_xxxint()) {
              const auto [low, high] = serving_power_bounds(integer_type_of(*type));
              return sqltree::cast(
                  _sqlg_replace_column(
                      _sqlg_form_nodes(
                          serving_integer_power(low, high), "datafusion", "SERVING-FORM-PARSE",
                          "A serving form of the catalogue does not parse.", {base, power}),
                      "_TV_STOP_RANGE",
                      b.stop_text(std::string(kPowOutOfRange) +
                                  type->serialize(LanguageEnum::DUCKDB))),
                  b.type_for(), false);
            }
            if (b.ctx->base_language == LanguageEnum::DUCKDB && type && type->is_xxxint())
              return sqltree::cast(sqlg_integer_power(b, base, power), b.type_for(), false);
            return sqltree::cast(sqltree::make(Kind::Pow, {{"this", base}, {"expression", power}}),
                                 b.type_for(), false);
          }),
      .formatting_function = format::binary_op_named("^", "expr", "power", Prec::POW),
      .has_operator_form = true,
      .linked_operators = {"POW_OP"},
      .aliases = std::vector<std::string>{"POWER"},
      .doc = FunctionDoc::create({
          .description = "Returns a number raised to the power of another number.",
          .display_order = 100,
          .tags = skip_homepage(),
          .signatures = {DocSignature{
              .parameters = {DocParam("base", "T", "The base number"),
                             DocParam("exponent", "T", "The exponent")},
              .return_type = DocReturn("T", "Base raised to the power of exponent"),
              .label = "Power",
              .sig_notes = join_lines({"- Both arguments must be the same numeric type (both "
                                       "integer or both floating-point)",
                                       "- `POW(x, 0) = 1` for any non-zero x",
                                       "- `POW(0, y) = 0` for positive y",
                                       "- Returns NULL if either input is NULL", "- Alias: POWER"}),
              .generics_types = {DocGenericType{.name = "T",
                                                .family = DocGenericTypeFamily::NUMERIC}}}},
      }),
      .examples =
          Examples()
              .label("POW(...)")
              .ex("POW(2, 3)", "8", "8", "Function call", DT::BIGINT)
              .label(".POW(...) \u2014 chained")
              .ex("(2).POW(3)", "8", "8", "Integer literal: parenthesize for `.POW` on BIGINT",
                  DT::BIGINT)
              .ex("2E0.POW(3E0)", "8.0E0", "8.0",
                  "DOUBLE operands: chain without extra parentheses (same-type floating-point "
                  "power)",
                  DT::DOUBLE, kFloatPrecision)
              .label("Edge cases")
              .ex("POW(5, 2)", "25", "25", "Square", DT::BIGINT)
              .ex("POW(10, 0)", "1", "1", "Exponent zero", DT::BIGINT)
              .ex("POW(2.0E0, -2.0E0)", "0.25E0", "0.25", "Negative exponent (DOUBLE)", DT::DOUBLE,
                  kFloatPrecision)
              .ex("POW(4.0E0, 0.5E0)", "2.0E0", "2.0", "Fractional exponent (DOUBLE)", DT::DOUBLE,
                  kFloatPrecision)
              .done(),
      .argument_writes =
          joined_writes(serving_checked_writes({"expr", "power"}), integer_power_writes()),
  };
}

// --- Angles and trigonometry ------------------------------------------------------------------

FunctionConfig radians_function() {
  return unary_double_record({
      .name = "RADIANS",
      .kind = Kind::Radians,
      .builder_name = "_sqlg_radians",
      .display_order = 200,
      .description = "Converts an angle from degrees to radians.",
      .label = "Degrees to radians",
      .param = "degrees",
      .param_description = "Angle in degrees",
      .return_description = "Angle in radians",
      .notes = {"- Conversion formula: `radians = degrees \u00d7 (\u03c0 / 180)`",
                "- Integer input is supported (e.g. `RADIANS(45)`)",
                "- Returns NULL if the input is NULL", "- Inverse of DEGREES"},
      .examples =
          {{"RADIANS(0)", "0.0E0", "0.0", "Zero degrees"},
           {"RADIANS(45)", "0.7853981633974483E0", "0.7853981633974483", "45 degrees in radians"},
           {"RADIANS(90)", "1.5707963267948966E0", "1.5707963267948966", "90 degrees = \u03c0/2"},
           {"RADIANS(180)", "3.141592653589793E0", "3.141592653589793", "180 degrees = \u03c0"}},
      .category = FunctionCategoryEnum::MATH__ANGLE_CONVERSION,
      .inputs = shared::subset("numeric"),
      .family = DocGenericTypeFamily::NUMERIC,
      .bigquery_form = kBigQueryRadians,
  });
}

FunctionConfig degrees_function() {
  return unary_double_record({
      .name = "DEGREES",
      .kind = Kind::Degrees,
      .builder_name = "_sqlg_degrees",
      .display_order = 100,
      .description = "Converts an angle from radians to degrees.",
      .label = "Radians to degrees",
      .param = "radians",
      .param_description = "Angle in radians",
      .return_description = "Angle in degrees",
      .notes = {"- Conversion formula: `degrees = radians \u00d7 (180 / \u03c0)`",
                "- Returns NULL if the input is NULL", "- Inverse of RADIANS"},
      .examples =
          {{"DEGREES(0.0E0)", "0.0E0", "0.0", "Zero radians"},
           {"DEGREES(1.5707963267948966E0)", "90.0E0", "90.0", "\u03c0/2 radians = 90 degrees"},
           {"DEGREES(3.141592653589793E0)", "180.0E0", "180.0", "\u03c0 radians = 180 degrees"},
           {"DEGREES(6.283185307179586E0)", "360.0E0", "360.0", "2\u03c0 radians = 360 degrees"}},
      .category = FunctionCategoryEnum::MATH__ANGLE_CONVERSION,
      .inputs = {DT::FLOAT, DT::DOUBLE},
      .family = DocGenericTypeFamily::FLOATING_POINT,
      .bigquery_form = kBigQueryDegrees,
  });
}

FunctionConfig cos_function() {
  return unary_double_record({
      .name = "COS",
      .kind = Kind::Cos,
      .builder_name = "_sqlg_cos",
      .display_order = 100,
      .description = "Returns the cosine of an angle in radians.",
      .label = "Cosine",
      .param = "radians",
      .param_description = "Angle in radians",
      .return_description = "Cosine value in [-1, 1]",
      .notes = {"- Input must be in radians; use RADIANS() to convert from degrees",
                "- Period of 2\u03c0; even function: `COS(-x) = COS(x)`",
                "- Returns NULL if the input is NULL"},
      .examples = {{"COS(0E0)", "1E0", "1.0", "cos(0) = 1"},
                   {"COS(3.141592653589793E0)", "-1E0", "-1.0", "cos(\u03c0) = -1"},
                   {"COS(1.5707963267948966E0)", "6.123233995736766e-17",
                    "0.00000000000000006123233995736766", "cos(\u03c0/2) \u2248 0"},
                   {"COS(6.283185307179586E0)", "1E0", "1.0", "cos(2\u03c0) = 1"}},
      .category = FunctionCategoryEnum::MATH__TRIGONOMETRIC,
      .inputs = {DT::FLOAT, DT::DOUBLE},
      .family = DocGenericTypeFamily::FLOATING_POINT,
      .duckdb_infinity_gives_nan = true,
  });
}

FunctionConfig sin_function() {
  return unary_double_record({
      .name = "SIN",
      .kind = Kind::Sin,
      .builder_name = "_sqlg_sin",
      .display_order = 200,
      .description = "Returns the sine of an angle in radians.",
      .label = "Sine",
      .param = "radians",
      .param_description = "Angle in radians",
      .return_description = "Sine value in [-1, 1]",
      .notes = {"- Input must be in radians; use RADIANS() to convert from degrees",
                "- Period of 2\u03c0; odd function: `SIN(-x) = -SIN(x)`",
                "- Returns NULL if the input is NULL"},
      .examples = {{"SIN(0E0)", "0E0", "0.0", "sin(0) = 0"},
                   {"SIN(1.5707963267948966E0)", "1E0", "1.0", "sin(\u03c0/2) = 1"},
                   {"SIN(0.7853981633974483E0)", "0.7071067811865476E0", "0.7071067811865475",
                    "sin(\u03c0/4) = \u221a2/2"},
                   {"SIN(0.5235987755982988E0)", "0.49999999999999994E0", "0.49999999999999994",
                    "sin(\u03c0/6) \u2248 0.5"}},
      .category = FunctionCategoryEnum::MATH__TRIGONOMETRIC,
      .inputs = {DT::FLOAT, DT::DOUBLE},
      .family = DocGenericTypeFamily::FLOATING_POINT,
      .duckdb_infinity_gives_nan = true,
  });
}

FunctionConfig tan_function() {
  return unary_double_record({
      .name = "TAN",
      .kind = Kind::Tan,
      .builder_name = "_sqlg_tan",
      .display_order = 300,
      .description = "Returns the tangent of an angle in radians.",
      .label = "Tangent",
      .param = "radians",
      .param_description = "Angle in radians",
      .return_description = "Tangent value",
      .notes =
          {"- Input must be in radians; use RADIANS() to convert from degrees",
           "- Undefined at odd multiples of \u03c0/2; engines typically return very large values",
           "- Period of \u03c0; odd function: `TAN(-x) = -TAN(x)`",
           "- Returns NULL if the input is NULL"},
      .examples = {{"TAN(0E0)", "0E0", "0.0", "tan(0) = 0"},
                   {"TAN(0.7853981633974483E0)", "0.9999999999999999E0", "0.9999999999999999",
                    "tan(\u03c0/4) \u2248 1"},
                   {"TAN(0.5235987755982988E0)", "0.5773502691896256E0", "0.5773502691896256",
                    "tan(\u03c0/6)"},
                   {"TAN(-0.7853981633974483E0)", "-0.9999999999999999E0", "-0.9999999999999999",
                    "Odd function"}},
      .category = FunctionCategoryEnum::MATH__TRIGONOMETRIC,
      .inputs = {DT::FLOAT, DT::DOUBLE},
      .family = DocGenericTypeFamily::FLOATING_POINT,
      .duckdb_infinity_gives_nan = true,
  });
}

// --- Inverse trigonometry ----------------------------------------------------------------------

FunctionConfig acos_function() {
  return unary_double_record({
      .name = "ACOS",
      .kind = Kind::Acos,
      .builder_name = "_sqlg_acos",
      .display_order = 400,
      .description = "Returns the arccosine (inverse cosine) of a number, in radians.",
      .label = "Arccosine",
      .param = "number",
      .param_description = "A number in [-1, 1]",
      .return_description = "Angle in radians, in [0, \u03c0]",
      .notes = {"- Input must be in [-1, 1]",
                "- `ACOS(1.0) = 0`, `ACOS(-1.0) = \u03c0`, `ACOS(0.0) = \u03c0/2`",
                "- Returns NaN for inputs outside [-1, 1]", "- Returns NULL if the input is NULL"},
      .examples =
          {{"ACOS(1.0E0)", "0.0E0", "0.0", "acos(1) = 0"},
           {"ACOS(0.5E0)", "1.0471975511965976E0", "1.0471975511965976", "acos(0.5) = \u03c0/3"},
           {"ACOS(0.0E0)", "1.5707963267948966E0", "1.5707963267948966", "acos(0) = \u03c0/2"},
           {"ACOS(-1.0E0)", "3.141592653589793E0", "3.141592653589793", "acos(-1) = \u03c0"}},
      .category = FunctionCategoryEnum::MATH__TRIGONOMETRIC,
      .inputs = {DT::FLOAT, DT::DOUBLE},
      .family = DocGenericTypeFamily::FLOATING_POINT,
      .bigquery_form = kBigQueryAcos,
      .duckdb_form = kDuckDbAcos,
  });
}

FunctionConfig asin_function() {
  return unary_double_record({
      .name = "ASIN",
      .kind = Kind::Asin,
      .builder_name = "_sqlg_asin",
      .display_order = 500,
      .description = "Returns the arcsine (inverse sine) of a number, in radians.",
      .label = "Arcsine",
      .param = "number",
      .param_description = "A number in [-1, 1]",
      .return_description = "Angle in radians, in [-\u03c0/2, \u03c0/2]",
      .notes = {"- Input must be in [-1, 1]",
                "- `ASIN(0.0) = 0`, `ASIN(1.0) = \u03c0/2`, `ASIN(-1.0) = -\u03c0/2`",
                "- Returns NaN for inputs outside [-1, 1]", "- Returns NULL if the input is NULL"},
      .examples = {{"ASIN(1.0E0)", "1.5707963267948966E0", "1.5707963267948966",
                    "asin(1) = \u03c0/2"},
                   {"ASIN(0.5E0)", "0.5235987755982988E0", "0.5235987755982988",
                    "asin(0.5) = \u03c0/6"},
                   {"ASIN(0.0E0)", "0.0E0", "0.0", "asin(0) = 0"},
                   {"ASIN(-0.5E0)", "-0.5235987755982988E0", "-0.5235987755982988",
                    "asin(-0.5) = -\u03c0/6"}},
      .category = FunctionCategoryEnum::MATH__TRIGONOMETRIC,
      .inputs = {DT::FLOAT, DT::DOUBLE},
      .family = DocGenericTypeFamily::FLOATING_POINT,
      .bigquery_form = kBigQueryAsin,
      .duckdb_form = kDuckDbAsin,
  });
}

FunctionConfig atan_function() {
  return unary_double_record({
      .name = "ATAN",
      .kind = Kind::Atan,
      .builder_name = "_sqlg_atan",
      .display_order = 600,
      .description = "Returns the arctangent (inverse tangent) of a number, in radians.",
      .label = "Arctangent",
      .param = "number",
      .param_description = "Any floating-point number",
      .return_description = "Angle in radians, in (-\u03c0/2, \u03c0/2)",
      .notes = {"- Accepts any real number",
                "- `ATAN(0.0) = 0`, `ATAN(1.0) = \u03c0/4`, `ATAN(-1.0) = -\u03c0/4`",
                "- As the input approaches \u00b1\u221e, the result approaches \u00b1\u03c0/2",
                "- Returns NULL if the input is NULL"},
      .examples = {{"ATAN(0.0E0)", "0.0E0", "0.0", "atan(0) = 0"},
                   {"ATAN(1.0E0)", "0.7853981633974483E0", "0.7853981633974483",
                    "atan(1) = \u03c0/4"},
                   {"ATAN(-1.0E0)", "-0.7853981633974483E0", "-0.7853981633974483",
                    "atan(-1) = -\u03c0/4"},
                   {"ATAN(1.732050808E0)", "1.0471975511965976E0", "1.0471975513043785",
                    "atan(\u221a3) = \u03c0/3"}},
      .category = FunctionCategoryEnum::MATH__TRIGONOMETRIC,
      .inputs = {DT::FLOAT, DT::DOUBLE},
      .family = DocGenericTypeFamily::FLOATING_POINT,
  });
}

FunctionConfig atan2_function() {
  return FunctionConfig{
      .name = "ATAN2",
      .category = FunctionCategoryEnum::MATH__TRIGONOMETRIC,
      .templates = {{LanguageEnum::SQL, "ATAN2({{ jterm(p('y')) }}, {{ jterm(p('x')) }})"}},
      .positions = std::vector<std::string>{"y", "x"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = dm::generate_signatures(
          {shared::subset("numeric"), shared::subset("numeric"), {DT::DOUBLE}}),
      .sqlglot_builder =
          builder("_sqlg_atan2",
                  [](const SqlgBuild& b) {
                    const SqlglotNode y = lowered(b, "y");
                    const SqlglotNode x = lowered(b, "x");
                    return sqltree::make(Kind::Atan2, {{"this", y}, {"expression", x}});
                  }),
      .doc = FunctionDoc::create({
          .description = "Returns the arctangent of y/x, using the signs of both arguments to "
                         "determine the quadrant.",
          .display_order = 700,
          .signatures = {DocSignature{
              .parameters = {DocParam("y", "T", "y coordinate"),
                             DocParam("x", "U", "x coordinate")},
              .return_type = DocReturn("DOUBLE", "Angle in radians, in (-\u03c0, \u03c0]"),
              .label = "Two argument arctangent",
              .sig_notes =
                  join_lines({"- Accepts any numeric type for both arguments, including integers",
                              "- Returns the angle from the positive x-axis to the point (x, y)",
                              "- More accurate than `ATAN(y/x)` for points near the axes",
                              "- Returns NULL if either input is NULL"}),
              .generics_types =
                  {DocGenericType{.name = "T", .family = DocGenericTypeFamily::NUMERIC},
                   DocGenericType{.name = "U", .family = DocGenericTypeFamily::NUMERIC}},
              .examples =
                  double_examples({{"ATAN2(1.0E0, 1.0E0)", "0.7853981633974483E0",
                                    "0.7853981633974483", "First quadrant, 45\u00b0"},
                                   {"ATAN2(1.0E0, -1.0E0)", "2.356194490192345E0",
                                    "2.356194490192345", "Second quadrant, 135\u00b0"},
                                   {"ATAN2(-1.0E0, -1.0E0)", "-2.356194490192345E0",
                                    "-2.356194490192345", "Third quadrant, -135\u00b0"},
                                   {"ATAN2(-1.0E0, 1.0E0)", "-0.7853981633974483E0",
                                    "-0.7853981633974483", "Fourth quadrant, -45\u00b0"}})}},
      }),
  };
}

// --- Numeric helper builders ------------------------------------------------------------------

SqlglotNode _sqlg_truncate(const SqlgBuild& b) {
  return sqltree::cast(sqltree::make(Kind::Trunc, {{"this", lowered(b, "expr")}}),
                       dialect_type(b, "BIGINT"), false);
}

namespace {

// BigQuery's texts are those of the templates.
SqlglotNode special_value(const SqlgBuild& b, const char* function, const char* duckdb_text,
                          const char* bigquery_text) {
  switch (b.ctx->base_language) {
  case LanguageEnum::DUCKDB:
    return sqltree::cast(sqltree::literal_string(duckdb_text), _sqlg_double_type(b), false);
  case LanguageEnum::BIGQUERY:
    return _sqlg_bigquery_nodes(bigquery_text, {});
  default:
    return sqlg::sqlg_func(function, {});
  }
}

bool duckdb_or_datafusion(const SqlgBuild& b) {
  return b.ctx->base_language == LanguageEnum::DUCKDB ||
         b.ctx->base_language == LanguageEnum::DATAFUSION;
}

} // namespace

SqlglotNode _sqlg_infinity(const SqlgBuild& b) {
  return special_value(b, "INFINITY", "infinity", "CAST('inf' AS FLOAT64)");
}

SqlglotNode _sqlg_nan(const SqlgBuild& b) {
  return special_value(b, "NAN", "NaN", "CAST(IEEE_DIVIDE(0, 0) AS FLOAT64)");
}

SqlglotNode _sqlg_is_finite(const SqlgBuild& b) {
  const SqlglotNode x = lowered(b, "expr");
  // BigQuery has no IS_FINITE: a NaN is less than nothing, an infinity not less than itself.
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return sqltree::lt(sqltree::make(Kind::Abs, {{"this", x}}),
                       sqltree::cast(sqltree::literal_string("inf"), "FLOAT64", "bigquery", false));
  return sqlg::sqlg_func(duckdb_or_datafusion(b) ? "isfinite" : "IS_FINITE", {x});
}

SqlglotNode _sqlg_is_infinite(const SqlgBuild& b) {
  const SqlglotNode x = lowered(b, "expr");
  if (duckdb_or_datafusion(b) || b.ctx->base_language == LanguageEnum::BIGQUERY)
    return sqltree::make(Kind::IsInf, {{"this", x}});
  return sqlg::sqlg_func("IS_INFINITE", {x});
}

SqlglotNode _sqlg_is_nan(const SqlgBuild& b) {
  return sqltree::make(Kind::IsNan, {{"this", lowered(b, "expr")}});
}

// BigQuery has no base conversion: the digits of |n| are read off from the powers of the base up
// to the highest one that fits (at most 64 of them, kept within NUMERIC so that the magnitude of
// the smallest INT64 is no overflow), the sign put in front. A base outside 2 to 36 stops the
// query as DuckDB's TO_BASE does; a NULL number or base gives NULL. Each argument is written once,
// into a one-row subquery.
// The form's stop stands at _TV_STOP: its text names the feature, which the form cannot hold.
constexpr std::string_view kToBaseRadixStop = "TO_BASE() radix must be between 2 and 36";
constexpr std::string_view kBigQueryToBase =
    "(SELECT CASE WHEN _tv_b NOT BETWEEN 2 AND 36 THEN ERROR(_TV_STOP) ELSE IF(_tv_n < 0, '-', '') "
    "|| (SELECT "
    "STRING_AGG(SUBSTR('0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ', CAST(MOD(DIV(ABS(CAST(_tv_n AS "
    "NUMERIC)), POW(CAST(_tv_b AS NUMERIC), _tv_k)), _tv_b) AS INT64) + 1, 1), '' ORDER BY _tv_k "
    "DESC) FROM UNNEST(GENERATE_ARRAY(0, CAST(FLOOR(64 * LN(2) / LN(_tv_b)) AS INT64))) AS _tv_k "
    "WHERE _tv_k = 0 OR POW(CAST(_tv_b AS NUMERIC), _tv_k) <= ABS(CAST(_tv_n AS NUMERIC))) END "
    "FROM (SELECT _TV_P1 AS _tv_n, _TV_P2 AS _tv_b) AS _tv_to_base)";

// DuckDB's TO_BASE stops the query at a negative number, where BigQuery's form and Trino's own
// give the digits of its magnitude after a '-'. The magnitude of the smallest BIGINT is no BIGINT:
// a number from -base down is written as its quotient by the base and its last digit. A base
// below 2 still stops the query with DuckDB's message. The number (_TV_P1) and the base (_TV_P2)
// are read once each, into lambda parameters.
constexpr std::string_view kDuckDbSignedToBase =
    "LIST_TRANSFORM([_TV_P1], _tv_lp_n -> LIST_TRANSFORM([_TV_P2], _tv_lp_b -> CASE WHEN "
    "_tv_lp_n >= 0 THEN TO_BASE(_tv_lp_n, _tv_lp_b) WHEN _tv_lp_n > -_tv_lp_b OR _tv_lp_b < 2 "
    "THEN '-' || TO_BASE(-_tv_lp_n, _tv_lp_b) ELSE '-' || TO_BASE(-(_tv_lp_n // _tv_lp_b), "
    "_tv_lp_b) || TO_BASE(-(_tv_lp_n % _tv_lp_b), _tv_lp_b) END)[1])[1]";

std::string bigquery_to_base_template() {
  std::string text = _bigquery_template(kBigQueryToBase, {"expr", "base"});
  constexpr std::string_view kStop = "_TV_STOP";
  return text.replace(text.find(kStop), kStop.size(),
                      "{{ stop_text('" + std::string(kToBaseRadixStop) +
                          "', identifier, local_features) }}");
}

SqlglotNode _sqlg_to_base(const SqlgBuild& b) {
  // The serving runtime has no base conversion.
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    raise_not_supported(b, "TO_BASE");
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_replace_column(_sqlg_bigquery_form(b, kBigQueryToBase, {"expr", "base"}),
                                "_TV_STOP", b.stop_text(kToBaseRadixStop));
  const SqlglotNode number = lowered(b, "expr");
  SqlglotNode base = lowered(b, "base");
  // DuckDB's TO_BASE takes its base as an INTEGER, which a BIGINT column does not become alone.
  if (b.ctx->base_language == LanguageEnum::DUCKDB && !b.p("base")->is_literal())
    base = sqltree::cast(base, dialect_type(b, "INTEGER"), false);
  if (b.ctx->base_language == LanguageEnum::DUCKDB &&
      !(number->is_int() && !number->text("this").starts_with('-')))
    return _sqlg_form_nodes(kDuckDbSignedToBase, "duckdb", "MATH-FORM-PARSE",
                            "A form of a math function does not parse.", {number, base});
  const SqlglotNode call = sqlg::sqlg_func("TO_BASE", {number, base});
  // Trino writes the digits from 10 up in lower case; the documented form is upper case.
  if (b.ctx->base_language == LanguageEnum::TRINO)
    return sqltree::make(Kind::Upper, {{"this", call}});
  return call;
}

// The run-time failure of a negative factorial; the documentation says negative input fails.
constexpr const char* kFactorialNegative = "FACTORIAL is defined for non-negative integers only";

SqlglotNode _sqlg_factorial(const SqlgBuild& b) {
  const SqlglotNode bigint = dialect_type(b, "BIGINT");
  const SqlglotNode n = lowered(b, "n");
  const SqlglotNode negative = sqltree::make(
      Kind::LT, {{"this", n->copy()}, {"expression", sqltree::literal_number(std::int64_t{0})}});
  if (b.ctx->base_language == LanguageEnum::DUCKDB)
    return sqltree::case_()
        ->when(negative, sqlg::sqlg_func("error", {b.stop_text(kFactorialNegative)}), false)
        ->else_(
            sqltree::cast(
                sqlg::sqlg_func("FACTORIAL", {sqltree::cast(n, dialect_type(b, "INTEGER"), false)}),
                bigint, false),
            false);
  // The serving runtime's factorial takes and gives a BIGINT: no cast either side, each of which
  // would spend a level of its parser's nesting limit.
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return sqlg::sqlg_func("factorial", {n});
  if (b.ctx->base_language != LanguageEnum::TRINO)
    return sqltree::cast(
        sqlg::sqlg_func("FACTORIAL", {sqltree::cast(n, dialect_type(b, "INTEGER"), false)}), bigint,
        false);
  // Trino has no factorial: the product of the series 1 .. n, and 1 for n = 0.
  const SqlglotNode nb = sqltree::cast(n, bigint, false);
  const SqlglotNode series = sqltree::make(
      Kind::GenerateSeries, {{"start", sqltree::literal_number(std::int64_t{1})}, {"end", nb}});
  const SqlglotNode merge = sqltree::lambda(
      {"s", "x"}, sqltree::make(Kind::Mul, {{"this", sqltree::to_identifier("s")},
                                            {"expression", sqltree::to_identifier("x")}}));
  const SqlglotNode finish = sqltree::lambda({"s"}, sqltree::to_identifier("s"));
  const SqlglotNode product =
      sqlg::sqlg_func("reduce", {series, sqltree::literal_number(std::int64_t{1}), merge, finish});
  // The series of a negative n counts down, and its product would be a wrong answer.
  return sqltree::case_()
      ->when(negative,
             sqltree::cast(sqlg::sqlg_func("fail", {b.stop_text(kFactorialNegative)}),
                           bigint->copy(), false),
             false)
      ->when(sqltree::eq(nb, sqltree::literal_number(std::int64_t{0})),
             sqltree::literal_number(std::int64_t{1}), false)
      ->else_(sqltree::cast(product, bigint, false), false);
}

SqlglotNode _sqlg_clamp(const SqlgBuild& b) {
  const SqlglotNode low = lowered(b, "low");
  const SqlglotNode high = lowered(b, "high");
  const SqlglotNode value = lowered(b, "value");
  const SqlglotNode least =
      sqltree::make(Kind::Least, {{"this", high}, {"expressions", sqltree::NodeList{value}}});
  const SqlglotNode clamp =
      sqltree::make(Kind::Greatest, {{"this", low}, {"expressions", sqltree::NodeList{least}}});
  if (!duckdb_or_datafusion(b))
    return clamp;
  // DuckDB's and DataFusion's GREATEST and LEAST skip NULLs: NULL in any place still gives NULL.
  return sqltree::case_()
      ->when(sqltree::or_({sqltree::is_null(low), sqltree::is_null(high), sqltree::is_null(value)}),
             sqltree::null(), false)
      ->else_(clamp, false);
}

SqlglotNode _sqlg_log(const SqlgBuild& b) {
  const SqlglotNode base = lowered(b, "base");
  const SqlglotNode x = lowered(b, "expr");
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::BIGQUERY) {
    const bool bigquery = language == LanguageEnum::BIGQUERY;
    const SqlglotNode form = _sqlg_parse_expression(
        bigquery ? kBigQueryLog : kDuckDbLog, bigquery ? "bigquery" : "duckdb", "MATH-FORM-PARSE",
        "A form of a math function does not parse.");
    return _sqlg_replace_column(_sqlg_replace_column(form, "_TV_P1", base), "_TV_P2", x);
  }
  return sqltree::make(Kind::Log, {{"this", base}, {"expression", x}});
}

SqlglotNode _sqlg_width_bucket(const SqlgBuild& b) {
  const SqlglotNode x = lowered(b, "expr");
  const SqlglotNode bins = lowered(b, "bins");
  return sqltree::make(Kind::WidthBucket, {{"this", x}, {"threshold", bins}});
}

SqlglotNode _sqlg_width_bucket_regular(const SqlgBuild& b) {
  const SqlglotNode x = lowered(b, "expr");
  const SqlglotNode low = lowered(b, "bound1");
  const SqlglotNode high = lowered(b, "bound2");
  const SqlglotNode count = lowered(b, "num");
  return sqltree::make(
      Kind::WidthBucket,
      {{"this", x}, {"min_value", low}, {"max_value", high}, {"num_buckets", count}});
}

// --- Hyperbolic functions ----------------------------------------------------------------------

FunctionConfig cosh_function() {
  return unary_double_record({
      .name = "COSH",
      .kind = Kind::Cosh,
      .builder_name = "_sqlg_cosh",
      .display_order = 100,
      .description = "Returns the hyperbolic cosine of a number.",
      .label = "Hyperbolic cosine",
      .param = "number",
      .param_description = "Any floating-point number",
      .return_description = "Hyperbolic cosine, always \u2265 1",
      .notes = {"- Definition: `COSH(x) = (e^x + e^(-x)) / 2`", "- Always returns values \u2265 1",
                "- Even function: `COSH(-x) = COSH(x)`", "- Returns NULL if the input is NULL"},
      .examples = {{"COSH(0E0)", "1E0", "1.0", "cosh(0) = 1"},
                   {"COSH(1E0)", "1.5430806348152437E0", "1.5430806348152437", "cosh(1)"},
                   {"COSH(-1E0)", "1.5430806348152437E0", "1.5430806348152437", "Even function"},
                   {"COSH(2E0)", "3.7621956910836314E0", "3.7621956910836314", "cosh(2)"}},
      .category = FunctionCategoryEnum::MATH__HYPERBOLIC,
      .inputs = {DT::FLOAT, DT::DOUBLE},
      .family = DocGenericTypeFamily::FLOATING_POINT,
      .bigquery_form = kBigQueryCosh,
  });
}

FunctionConfig sinh_function() {
  return unary_double_record({
      .name = "SINH",
      .kind = Kind::Sinh,
      .builder_name = "_sqlg_sinh",
      .display_order = 200,
      .description = "Returns the hyperbolic sine of a number.",
      .label = "Hyperbolic sine",
      .param = "number",
      .param_description = "Any floating-point number",
      .return_description = "Hyperbolic sine",
      .notes = {"- Definition: `SINH(x) = (e^x - e^(-x)) / 2`",
                "- Odd function: `SINH(-x) = -SINH(x)`", "- Returns NULL if the input is NULL"},
      .examples = {{"SINH(0E0)", "0E0", "0.0", "sinh(0) = 0"},
                   {"SINH(1E0)", "1.1752011936438014E0", "1.1752011936438014", "sinh(1)"},
                   {"SINH(-1E0)", "-1.1752011936438014E0", "-1.1752011936438014", "Odd function"},
                   {"SINH(2E0)", "3.626860407847019E0", "3.6268604078470186", "sinh(2)"}},
      .category = FunctionCategoryEnum::MATH__HYPERBOLIC,
      .inputs = {DT::FLOAT, DT::DOUBLE},
      .family = DocGenericTypeFamily::FLOATING_POINT,
      .bigquery_form = kBigQuerySinh,
  });
}

FunctionConfig tanh_function() {
  return unary_double_record({
      .name = "TANH",
      .kind = Kind::Tanh,
      .builder_name = "_sqlg_tanh",
      .display_order = 300,
      .description = "Returns the hyperbolic tangent of a number.",
      .label = "Hyperbolic tangent",
      .param = "number",
      .param_description = "Any floating-point number",
      .return_description = "Hyperbolic tangent, in (-1, 1)",
      .notes = {"- Definition: `TANH(x) = SINH(x) / COSH(x)`", "- Returns values in (-1, 1)",
                "- Odd function: `TANH(-x) = -TANH(x)`",
                "- Approaches \u00b11 as x approaches \u00b1\u221e",
                "- Returns NULL if the input is NULL"},
      .examples = {{"TANH(0E0)", "0E0", "0.0", "tanh(0) = 0"},
                   {"TANH(1E0)", "0.7615941559557649E0", "0.7615941559557649", "tanh(1)"},
                   {"TANH(-1E0)", "-0.7615941559557649E0", "-0.7615941559557649", "Odd function"},
                   {"TANH(5E0)", "0.9999092042625951E0", "0.9999092042625951",
                    "Approaches 1 for large x"}},
      .category = FunctionCategoryEnum::MATH__HYPERBOLIC,
      .inputs = {DT::FLOAT, DT::DOUBLE},
      .family = DocGenericTypeFamily::FLOATING_POINT,
  });
}

// --- Constants and special values --------------------------------------------------------------

namespace {

struct ConstantSpec {
  const char* name;
  std::vector<dm::FunctionTemplate> templates;
  value::Value builder;
  std::int64_t display_order;
  const char* description;
  const char* label;
  const char* return_description;
  std::initializer_list<std::string_view> notes;
  value::Value examples;
};

FunctionConfig constant_record(ConstantSpec s) {
  SignatureMap signatures;
  signatures.emplace_back(dm::FunctionSignature{DT::DOUBLE}, value::Value::dict());
  return FunctionConfig{
      .name = s.name,
      .category = FunctionCategoryEnum::MATH__CONSTANT,
      .templates = std::move(s.templates),
      .positions = std::vector<std::string>{},
      .eval_strategy = std::vector<EvalStrategyEnum>{},
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = std::move(s.builder),
      .doc = FunctionDoc::create({
          .description = s.description,
          .display_order = s.display_order,
          .signatures = {DocSignature{.parameters = {},
                                      .return_type = DocReturn("DOUBLE", s.return_description),
                                      .label = s.label,
                                      .sig_notes = join_lines(s.notes),
                                      .examples = std::move(s.examples)}},
      }),
  };
}

} // namespace

FunctionConfig e_function() {
  return constant_record({
      .name = "E",
      .templates = {{LanguageEnum::SQL, "EXP(1)"}},
      .builder =
          builder("_sqlg_e",
                  [](const SqlgBuild&) {
                    return sqltree::make(Kind::Exp, {{"this", sqltree::literal_number("1")}});
                  }),
      .display_order = 100,
      .description = "Returns the mathematical constant e (Euler's number).",
      .label = "Euler's number",
      .return_description = "The value of e \u2248 2.718281828459045",
      .notes = {"- e is the base of natural logarithms", "- `LN(E()) = 1` and `EXP(1) = E()`"},
      .examples = Examples()
                      .ex("E()", "2.718281828459045E0", "2.718281828459045", "Euler's number",
                          DT::DOUBLE, kFloatPrecision)
                      .done(),
  });
}

FunctionConfig pi_function() {
  return constant_record({
      .name = "PI",
      .templates = {{LanguageEnum::SQL, "PI()"}, {LanguageEnum::BIGQUERY, "ACOS(-1)"}},
      .builder = builder("_sqlg_pi", [](const SqlgBuild&) { return sqltree::make(Kind::Pi); }),
      .display_order = 200,
      .description = "Returns the mathematical constant \u03c0 (pi).",
      .label = "Pi",
      .return_description = "The value of \u03c0 \u2248 3.141592653589793",
      .notes = {"- \u03c0 is the ratio of a circle's circumference to its diameter",
                "- `COS(PI()) = -1` and `SIN(PI()) \u2248 0`"},
      .examples = Examples()
                      .ex("PI()", "3.141592653589793E0", "3.141592653589793", "Pi", DT::DOUBLE,
                          kFloatPrecision)
                      .done(),
  });
}

FunctionConfig infinity_function() {
  return constant_record({
      .name = "INFINITY",
      .templates = {{LanguageEnum::SQL, "INFINITY()"},
                    {LanguageEnum::DUCKDB, "'infinity'::DOUBLE"},
                    {LanguageEnum::BIGQUERY, "CAST('inf' AS FLOAT64)"}},
      .builder = builder("_sqlg_infinity", _sqlg_infinity),
      .display_order = 300,
      .description = "Returns the floating-point representation of positive infinity.",
      .label = "Positive infinity",
      .return_description = "Positive infinity",
      .notes = {"- Greater than any finite number",
                "- `INFINITY() + x = INFINITY()` for any finite x"},
      .examples = Examples()
                      .ex("IS_INFINITE(INFINITY())", "TRUE", "true",
                          "Positive infinity is infinite", DT::BOOLEAN)
                      .done(),
  });
}

FunctionConfig nan_function() {
  return constant_record({
      .name = "NAN",
      .templates = {{LanguageEnum::SQL, "NAN()"},
                    {LanguageEnum::DUCKDB, "'NaN'::DOUBLE"},
                    {LanguageEnum::BIGQUERY, "CAST(IEEE_DIVIDE(0,0) AS FLOAT64)"}},
      .builder = builder("_sqlg_nan", _sqlg_nan),
      .display_order = 400,
      .description = "Returns the floating-point representation of NaN (Not a Number).",
      .label = "NaN",
      .return_description = "NaN",
      .notes = {"- Represents an undefined or unrepresentable value",
                "- NaN is not equal to any value, including itself",
                "- Any arithmetic with NaN results in NaN"},
      .examples = Examples().ex("IS_NAN(NAN())", "TRUE", "true", "NaN value", DT::BOOLEAN).done(),
  });
}

// --- Floating-point classification ------------------------------------------------------------

namespace {

struct ClassificationSpec {
  const char* name;
  const char* engine_name; // DuckDB's and DataFusion's
  value::Value builder;
  std::int64_t display_order;
  const char* description;
  const char* label;
  const char* param_description;
  const char* return_description;
  std::initializer_list<std::string_view> notes;
  value::Value examples;
  // BigQuery's own test where it names the function otherwise or has none.
  const char* bigquery = nullptr;
};

FunctionConfig classification_record(ClassificationSpec s) {
  SignatureMap signatures;
  for (DT t : shared::subset("floatings"))
    signatures.emplace_back(dm::FunctionSignature{t, DT::BOOLEAN}, value::Value::dict());
  const std::string arg = "({{ jterm(p('expr')) }})";
  std::vector<dm::FunctionTemplate> templates = {{LanguageEnum::SQL, s.name + arg},
                                                 {LanguageEnum::DUCKDB, s.engine_name + arg},
                                                 {LanguageEnum::DATAFUSION, s.engine_name + arg}};
  if (s.bigquery)
    templates.push_back({LanguageEnum::BIGQUERY, s.bigquery});
  return FunctionConfig{
      .name = s.name,
      .category = FunctionCategoryEnum::MATH__VALIDATION_MATH,
      .templates = std::move(templates),
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = std::move(s.builder),
      .doc = FunctionDoc::create({
          .description = s.description,
          .display_order = s.display_order,
          .signatures = {DocSignature{
              .parameters = {DocParam("number", "T", s.param_description)},
              .return_type = DocReturn("BOOLEAN", s.return_description),
              .label = s.label,
              .sig_notes = join_lines(s.notes),
              .generics_types = {DocGenericType{.name = "T",
                                                .family = DocGenericTypeFamily::FLOATING_POINT}},
              .examples = std::move(s.examples)}},
      }),
  };
}

} // namespace

FunctionConfig is_finite_function() {
  return classification_record({
      .name = "IS_FINITE",
      .engine_name = "isfinite",
      .builder = builder("_sqlg_is_finite", _sqlg_is_finite),
      .display_order = 100,
      .description =
          "Returns TRUE if a floating-point number is finite (neither infinite nor NaN).",
      .label = "Finite check",
      .param_description = "Floating-point number to check",
      .return_description = "TRUE if finite, FALSE if infinite or NaN",
      .notes = {"- Returns TRUE for all regular numbers including zero",
                "- Returns FALSE for positive infinity, negative infinity, and NaN",
                "- Returns NULL if the input is NULL",
                "- Only defined for FLOAT and DOUBLE; integer types cannot be infinite or NaN"},
      .examples = Examples()
                      .ex("IS_FINITE(42.5E0)", "TRUE", "true", "Regular number")
                      .ex("IS_FINITE(0.0E0)", "TRUE", "true", "Zero")
                      .ex("IS_FINITE(INFINITY())", "FALSE", "false", "Infinity")
                      .ex("IS_FINITE(NAN())", "FALSE", "false", "NaN")
                      .done(),
      .bigquery = "(ABS({{ jterm(p('expr')) }}) < CAST('inf' AS FLOAT64))",
  });
}

FunctionConfig is_infinite_function() {
  return classification_record({
      .name = "IS_INFINITE",
      .engine_name = "isinf",
      .builder = builder("_sqlg_is_infinite", _sqlg_is_infinite),
      .display_order = 200,
      .description = "Returns TRUE if a floating-point number is infinite (positive or negative).",
      .label = "Infinity check",
      .param_description = "Floating-point number to check",
      .return_description = "TRUE if infinite, FALSE otherwise",
      .notes = {"- Returns TRUE for both positive and negative infinity",
                "- Returns FALSE for finite numbers and NaN", "- Returns NULL if the input is NULL",
                "- Only defined for FLOAT and DOUBLE"},
      .examples = Examples()
                      .ex("IS_INFINITE(42.5E0)", "FALSE", "false", "Regular number")
                      .ex("IS_INFINITE(INFINITY())", "TRUE", "true", "Positive infinity")
                      .ex("IS_INFINITE(NAN())", "FALSE", "false", "NaN is not infinite")
                      .done(),
      .bigquery = "IS_INF({{ jterm(p('expr')) }})",
  });
}

FunctionConfig is_nan_function() {
  return classification_record({
      .name = "IS_NAN",
      .engine_name = "isnan",
      .builder = builder("_sqlg_is_nan", _sqlg_is_nan),
      .display_order = 300,
      .description = "Returns TRUE if a floating-point value is NaN (Not a Number).",
      .label = "NaN check",
      .param_description = "Floating-point value to check",
      .return_description = "TRUE if NaN, FALSE otherwise",
      .notes = {"- Returns TRUE only for NaN values",
                "- Returns FALSE for finite numbers and infinities",
                "- Returns NULL if the input is NULL", "- Only defined for FLOAT and DOUBLE",
                "- NaN results from invalid operations like `SQRT(-1.0)` or `0.0 / 0.0`"},
      .examples = Examples()
                      .ex("IS_NAN(42.5E0)", "FALSE", "false", "Regular number")
                      .ex("IS_NAN(INFINITY())", "FALSE", "false", "Infinity is not NaN")
                      .ex("IS_NAN(NAN())", "TRUE", "true", "NaN")
                      .ex("IS_NAN(0.0E0)", "FALSE", "false", "Zero")
                      .done(),
  });
}

// --- Width buckets
// --------------------------------------------------------------------------------

FunctionConfig width_bucket_function() {
  const std::string custom_bins = "WIDTH_BUCKET({{ jterm(p('expr')) }}, {{ jterm(p('bins')) }})";
  SignatureMap signatures;
  for (DT t : shared::subset("floatings"))
    signatures.emplace_back(dm::FunctionSignature{t, shared::type_to_typelist(t), DT::BIGINT},
                            value::Value::dict());
  return FunctionConfig{
      .name = "WIDTH_BUCKET",
      .category = FunctionCategoryEnum::MATH__BUCKETING,
      // Trino is the one dialect allowed: it needs a template of its own beside DuckDB's.
      .templates = {{LanguageEnum::DUCKDB, custom_bins}, {LanguageEnum::TRINO, custom_bins}},
      .positions = std::vector<std::string>{"expr", "bins"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = builder("_sqlg_width_bucket", _sqlg_width_bucket),
      .allowlist = std::vector<std::string>{"TRINO"},
      .doc = FunctionDoc::create({
          .description =
              "Returns the bucket number for a value in a histogram with custom bin boundaries.",
          .display_order = 200,
          .signatures = {DocSignature{
              .parameters = {DocParam("value", "T", "Value to categorize into a bucket"),
                             DocParam("bins", "ARRAY(T)",
                                      "Array of boundary values in ascending order")},
              .return_type = DocReturn("BIGINT", "Bucket number (1-based)"),
              .label = "Custom bins",
              .sig_notes = join_lines(
                  {"- Returns 0 if value is less than the first boundary",
                   "- Returns `length(bins) + 1` if value is greater than the last boundary",
                   "- Returns NULL if value is NULL"}),
              .generics_types = {DocGenericType{.name = "T",
                                                .family = DocGenericTypeFamily::FLOATING_POINT}},
              .examples = Examples()
                              .ex("WIDTH_BUCKET(5E0, ARRAY[10E0, 20E0, 30E0, 40E0])", "0", "0",
                                  "Below first bin", DT::BIGINT)
                              .ex("WIDTH_BUCKET(15E0, ARRAY[10E0, 20E0, 30E0, 40E0])", "1", "1",
                                  "First bucket", DT::BIGINT)
                              .ex("WIDTH_BUCKET(25E0, ARRAY[10E0, 20E0, 30E0, 40E0])", "2", "2",
                                  "Second bucket", DT::BIGINT)
                              .ex("WIDTH_BUCKET(45E0, ARRAY[10E0, 20E0, 30E0, 40E0])", "4", "4",
                                  "Above last bin", DT::BIGINT)
                              .done()}},
      }),
  };
}

FunctionConfig width_bucket_regular_function() {
  const std::string regular_bins = "WIDTH_BUCKET({{ jterm(p('expr')) }}, {{ jterm(p('bound1')) }}, "
                                   "{{ jterm(p('bound2')) }}, {{ jterm(p('num')) }})";
  SignatureMap signatures;
  for (DT t : shared::subset("floatings"))
    signatures.emplace_back(dm::FunctionSignature{t, t, t, DT::BIGINT, DT::BIGINT},
                            value::Value::dict());
  return FunctionConfig{
      .name = "WIDTH_BUCKET_REGULAR",
      .category = FunctionCategoryEnum::MATH__BUCKETING,
      .templates = {{LanguageEnum::DUCKDB, regular_bins}, {LanguageEnum::TRINO, regular_bins}},
      .positions = std::vector<std::string>{"expr", "bound1", "bound2", "num"},
      .eval_strategy = full(4),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = builder("_sqlg_width_bucket_regular", _sqlg_width_bucket_regular),
      .allowlist = std::vector<std::string>{"TRINO"},
      .doc = FunctionDoc::create({
          .description =
              "Returns the bucket number for a value in equally-spaced buckets within a range.",
          .display_order = 100,
          .signatures = {DocSignature{
              .parameters = {DocParam("value", "T", "Value to categorize"),
                             DocParam("min_value", "T", "Minimum of the range"),
                             DocParam("max_value", "T", "Maximum of the range"),
                             DocParam("num_buckets", "BIGINT", "Number of equal-width buckets")},
              .return_type = DocReturn("BIGINT", "Bucket number (1-based)"),
              .label = "Regular bins",
              .sig_notes = join_lines({"- Creates `num_buckets` equal-width intervals between "
                                       "`min_value` and `max_value`",
                                       "- Returns 0 if value < min_value",
                                       "- Returns `num_buckets + 1` if value >= max_value",
                                       "- Returns NULL if value is NULL"}),
              .generics_types = {DocGenericType{.name = "T",
                                                .family = DocGenericTypeFamily::FLOATING_POINT}},
              .examples =
                  Examples()
                      .ex("WIDTH_BUCKET(-5E0, 0E0, 100E0, 10)", "0", "0", "Below range", DT::BIGINT)
                      .ex("WIDTH_BUCKET(15E0, 0E0, 100E0, 10)", "2", "2", "Bucket 2", DT::BIGINT)
                      .ex("WIDTH_BUCKET(55E0, 0E0, 100E0, 10)", "6", "6", "Bucket 6", DT::BIGINT)
                      .ex("WIDTH_BUCKET(105E0, 0E0, 100E0, 10)", "11", "11", "Above range",
                          DT::BIGINT)
                      .done()}},
      }),
  };
}

// --- Base conversion
// ------------------------------------------------------------------------------

FunctionConfig from_base_function() {
  SignatureMap signatures;
  for (DT t : shared::subset("integers"))
    signatures.emplace_back(dm::FunctionSignature{DT::VARCHAR, t, DT::BIGINT},
                            value::Value::dict());
  return FunctionConfig{
      .name = "FROM_BASE",
      .category = FunctionCategoryEnum::MATH__BASE_CONVERSION,
      .templates = {{LanguageEnum::SQL,
                     "FROM_BASE({{ jterm(p('expr')) }}, {{ jterm(p('base')) }})"}},
      .positions = std::vector<std::string>{"expr", "base"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder =
          builder("_sqlg_from_base",
                  [](const SqlgBuild& b) {
                    const SqlglotNode digits = lowered(b, "expr");
                    const SqlglotNode base = lowered(b, "base");
                    return sqltree::make(Kind::FromBase, {{"this", digits}, {"expression", base}});
                  }),
      .allowlist = std::vector<std::string>{"TRINO"},
      .doc = FunctionDoc::create({
          .description = "Returns the decimal (base 10) equivalent of a number expressed in a "
                         "specified base.",
          .display_order = 100,
          .signatures = {DocSignature{
              .parameters = {DocParam("number_string", "VARCHAR",
                                      "String representation of the number in the source base"),
                             DocParam("base", "B", "Source base, from 2 to 36")},
              .return_type = DocReturn("BIGINT", "Decimal equivalent"),
              .label = "From base",
              .sig_notes = join_lines(
                  {"- Supports bases from 2 (binary) to 36",
                   "- For bases > 10, uses letters A-Z for digits 10-35, case insensitive",
                   "- Returns NULL if number_string is NULL or invalid"}),
              .generics_types = {DocGenericType{.name = "B",
                                                .family = DocGenericTypeFamily::INTEGER}},
              .examples =
                  Examples()
                      .ex("FROM_BASE('1010', 2)", "10", "10", "Binary to decimal", DT::BIGINT)
                      .ex("FROM_BASE('777', 8)", "511", "511", "Octal to decimal", DT::BIGINT)
                      .ex("FROM_BASE('FF', 16)", "255", "255", "Hexadecimal to decimal", DT::BIGINT)
                      .ex("FROM_BASE('CAFE', 16)", "51966", "51966", "Hex word to decimal",
                          DT::BIGINT)
                      .done()}},
      }),
  };
}

namespace {

// The DuckDB template of TO_BASE: the engine's own call for a written number from 0 up,
// kDuckDbSignedToBase otherwise.
std::string duckdb_to_base_template() {
  const std::string base = "{% if p('base').is_literal() %}{{ jterm(p('base')) }}{% else "
                           "%}CAST({{ jterm(p('base')) }} AS INTEGER){% endif %}";
  std::string signed_form(kDuckDbSignedToBase);
  signed_form.replace(signed_form.find("_TV_P1"), 6, "{{ jterm(p('expr')) }}");
  signed_form.replace(signed_form.find("_TV_P2"), 6, base);
  return "{%- if p('expr').is_literal() and p('expr').get_value() >= 0 -%}TO_BASE({{ "
         "jterm(p('expr')) }}, " +
         base + "){%- else -%}" + signed_form + "{%- endif -%}";
}

} // namespace

FunctionConfig to_base_function() {
  SignatureMap signatures;
  for (DT n : shared::subset("integers"))
    for (DT base : shared::subset("integers"))
      signatures.emplace_back(dm::FunctionSignature{n, base, DT::VARCHAR}, value::Value::dict());
  const std::string call = "TO_BASE({{ jterm(p('expr')) }}, {{ jterm(p('base')) }})";
  return FunctionConfig{
      .name = "TO_BASE",
      .category = FunctionCategoryEnum::MATH__BASE_CONVERSION,
      .templates = {{LanguageEnum::SQL, call},
                    {LanguageEnum::DUCKDB, duckdb_to_base_template()},
                    {LanguageEnum::TRINO, "UPPER(" + call + ")"},
                    {LanguageEnum::BIGQUERY, bigquery_to_base_template()},
                    // The serving runtime has no base conversion.
                    {LanguageEnum::DATAFUSION,
                     "{{ raise_user_exception('TO-BASE-NOT-SUPPORTED-DIALECT', 'TO_BASE() is not "
                     "available for SQL dialect DATAFUSION.') }}"}},
      .positions = std::vector<std::string>{"expr", "base"},
      .eval_strategy = full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = std::move(signatures),
      .sqlglot_builder = builder("_sqlg_to_base", _sqlg_to_base),
      .doc = FunctionDoc::create({
          .description = "Returns the string representation of a decimal number in a specified "
                         "base.",
          .display_order = 200,
          .signatures = {DocSignature{
              .parameters = {DocParam("decimal_number", "T", "Decimal integer to convert"),
                             DocParam("base", "B", "Target base, from 2 to 36")},
              .return_type = DocReturn("VARCHAR", "String representation in the target base"),
              .label = "To base",
              .sig_notes =
                  join_lines({"- Supports bases from 2 (binary) to 36",
                              "- For bases > 10, returns uppercase letters A-Z for digits 10-35",
                              "- Returns NULL if decimal_number is NULL"}),
              .generics_types =
                  {DocGenericType{.name = "T", .family = DocGenericTypeFamily::INTEGER},
                   DocGenericType{.name = "B", .family = DocGenericTypeFamily::INTEGER}},
              .examples =
                  Examples()
                      .ex("TO_BASE(10, 2)", "'1010'", "1010", "Decimal to binary", DT::VARCHAR)
                      .ex("TO_BASE(255, 16)", "'FF'", "FF", "Decimal to hexadecimal", DT::VARCHAR)
                      .ex("TO_BASE(511, 8)", "'777'", "777", "Decimal to octal", DT::VARCHAR)
                      .ex("TO_BASE(42, 2)", "'101010'", "101010", "42 in binary", DT::VARCHAR)
                      .done()}},
      }),
  };
}

// --- FACTORIAL and CLAMP
// --------------------------------------------------------------------------

FunctionConfig factorial_function() {
  SignatureMap signatures;
  for (DT t : shared::subset("integers"))
    signatures.emplace_back(dm::FunctionSignature{t, DT::BIGINT}, value::Value::dict());
  return FunctionConfig{
      .name = "FACTORIAL",
      .category = FunctionCategoryEnum::MATH__ARITHMETIC,
      .templates =
          {{LanguageEnum::SQL, "CAST(factorial(CAST({{ jterm(p('n')) }} AS INTEGER)) AS BIGINT)"},
           // The serving runtime's factorial takes and gives a BIGINT.
           {LanguageEnum::DATAFUSION, "factorial({{ jterm(p('n')) }})"},
           // DuckDB's own factorial gives 1 below zero.
           {LanguageEnum::DUCKDB,
            std::string("(CASE WHEN {{ jterm(p('n')) }} < 0 THEN error({{ stop_text('") +
                kFactorialNegative +
                "', identifier, local_features) }}) ELSE CAST(factorial(CAST({{ jterm(p('n')) }} "
                "AS INTEGER)) AS "
                "BIGINT) END)"},
           // Trino has no factorial: the product of the series 1 .. n, 1 for n = 0 (the
           // series would count down), and a failure below zero.
           {LanguageEnum::TRINO,
            std::string("CASE WHEN {{ jterm(p('n')) }} < 0 THEN CAST(FAIL({{ stop_text('") +
                kFactorialNegative +
                "', identifier, local_features) }}) AS BIGINT) WHEN CAST({{ jterm(p('n')) }} AS "
                "BIGINT) = 0 THEN 1 ELSE "
                "CAST(REDUCE(SEQUENCE(1, CAST({{ jterm(p('n')) }} AS BIGINT)), 1, "
                "(_tv_lp_s, _tv_lp_x) -> _tv_lp_s * _tv_lp_x, _tv_lp_s -> _tv_lp_s) AS "
                "BIGINT) END"}},
      .positions = std::vector<std::string>{"n"},
      .eval_strategy = full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = builder("_sqlg_factorial", _sqlg_factorial),
      // BigQuery has no factorial function: refused before either emitter writes a call of one.
      .denylist = std::vector<std::string>{"BIGQUERY"},
      .doc = FunctionDoc::create({
          .description = "Returns the factorial of a non-negative integer (n!).",
          .display_order = 250,
          .signatures = {DocSignature{
              .parameters = {DocParam("n", "T", "Non-negative integer")},
              .return_type = DocReturn("BIGINT", "n! as an integer"),
              .label = "Factorial",
              .sig_notes = join_lines(
                  {"- Defined for non-negative integers; negative inputs fail at evaluation time",
                   "- Returns NULL if the input is NULL",
                   "- Very large n can exceed BIGINT range and fail at evaluation time"}),
              .generics_types = {DocGenericType{.name = "T",
                                                .family = DocGenericTypeFamily::INTEGER}},
              .examples = Examples()
                              .ex("FACTORIAL(0)", "1", "1", "0! = 1", DT::BIGINT)
                              .ex("FACTORIAL(5)", "120", "120", "5!", DT::BIGINT)
                              .ex("FACTORIAL(3)", "6", "6", "3!", DT::BIGINT)
                              .done()}},
      }),
      .argument_writes = {{.param = "n", .times = 3, .languages = {shared::LanguageEnum::TRINO}},
                          {.param = "n", .times = 2, .languages = {shared::LanguageEnum::DUCKDB}}},
  };
}

FunctionConfig clamp_function() {
  const std::string clamp =
      "GREATEST({{ jterm(p('low')) }}, LEAST({{ jterm(p('high')) }}, {{ jterm(p('value')) }}))";
  const std::string null_guarded =
      "CASE WHEN {{ jterm(p('low')) }} IS NULL OR {{ jterm(p('high')) }} IS NULL OR {{ "
      "jterm(p('value')) }} IS NULL THEN NULL ELSE " +
      clamp + " END";
  return FunctionConfig{
      .name = "CLAMP",
      .category = FunctionCategoryEnum::MATH__ARITHMETIC,
      // DuckDB's and DataFusion's GREATEST and LEAST skip NULLs: the guard keeps NULL in, NULL out.
      .templates = {{LanguageEnum::SQL, clamp},
                    {LanguageEnum::DUCKDB, null_guarded},
                    {LanguageEnum::DATAFUSION, null_guarded}},
      .positions = std::vector<std::string>{"low", "high", "value"},
      .eval_strategy = full(3),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = builder("_sqlg_clamp", _sqlg_clamp),
      .doc = FunctionDoc::create({
          .description = "Constrains a value to a closed interval: the result is the value "
                         "limited to lie between low and high (inclusive).",
          .display_order = 260,
          .signatures = {DocSignature{
              .parameters = {DocParam("low", "T", "Lower bound (inclusive)"),
                             DocParam("high", "T", "Upper bound (inclusive)"),
                             DocParam("value", "T", "Value to constrain")},
              .return_type = DocReturn("T", "value saturated into [low, high]"),
              .label = "Numeric and comparable scalars",
              .sig_notes = join_lines(
                  {"- Equivalent to applying a lower bound then an upper bound: neither bound is "
                   "swapped for you; if low > high, semantics follow GREATEST/LEAST on the "
                   "backend",
                   "- All three arguments must share one compatible type",
                   "- Returns NULL if any argument is NULL"}),
              .generics_types = {DocGenericType{.name = "T",
                                                .family = DocGenericTypeFamily::NUMERIC}},
              .examples =
                  Examples()
                      .ex("CLAMP(0, 10, 15)", "10", "10", "Above high \u2192 high", DT::BIGINT)
                      .ex("CLAMP(0, 10, 5)", "5", "5", "Inside range", DT::BIGINT)
                      .ex("CLAMP(0, 10, -3)", "0", "0", "Below low \u2192 low", DT::BIGINT)
                      .ex("CLAMP(1.0::DECIMAL(3,1), 5.0::DECIMAL(3,1), 3.0::DECIMAL(3,1))",
                          "3.0::DECIMAL(3,1)", "3.0", "Decimal bounds", DT::DECIMAL)
                      .done()}},
      }),
      .argument_writes =
          {{.param = "high",
            .times = 2,
            .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}},
           {.param = "low",
            .times = 2,
            .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}},
           {.param = "value",
            .times = 2,
            .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}}},
  };
}

} // namespace math

const functions::CatalogueModule& math_module() {
  using namespace math;
  static constexpr functions::CatalogueEntry entries[] = {
      functions::operator_entry("ADD_OP", add_operator, "add_operator"),
      functions::function_entry("ADD", add_function, "add_function"),
      functions::function_entry("UNARY_MINUS", unary_minus_function, "unary_minus_function"),
      functions::function_entry("UNARY_PLUS", unary_plus_function, "unary_plus_function"),
      functions::operator_entry("SUBTRACT_OP", subtract_operator, "subtract_operator"),
      functions::function_entry("SUBTRACT", subtract_function, "subtract_function"),
      functions::operator_entry("MULTIPLY_OP", multiply_operator, "multiply_operator"),
      functions::function_entry("MULTIPLY", multiply_function, "multiply_function"),
      functions::operator_entry("DIVIDE_OP", divide_operator, "divide_operator"),
      functions::function_entry("DIVIDE", divide_function, "divide_function"),
      functions::operator_entry("DIVIDE_TYPE_OP", divide_type_operator, "divide_type_operator"),
      functions::function_entry("DIVIDE_TYPE", divide_type_function, "divide_type_function"),
      functions::function_entry("TRY_DIVIDE", try_divide_function, "try_divide_function"),
      functions::function_entry("TRY_DIVIDE_TYPE", try_divide_type_function,
                                "try_divide_type_function"),
      functions::operator_entry("MODULO_OP", modulo_operator, "modulo_operator"),
      functions::function_entry("MODULO", mod_function, "mod_function"),
      functions::function_entry("ABS", abs_function, "abs_function"),
      functions::function_entry("SIGN", sign_function, "sign_function"),
      functions::function_entry("ROUND", round_function, "round_function"),
      functions::function_entry("CEIL", ceil_function, "ceil_function"),
      functions::function_entry("FLOOR", floor_function, "floor_function"),
      functions::function_entry("TRUNCATE", truncate_function, "truncate_function"),
      functions::function_entry("SQRT", sqrt_function, "sqrt_function"),
      functions::function_entry("CBRT", cbrt_function, "cbrt_function"),
      functions::function_entry("EXP", exp_function, "exp_function"),
      functions::function_entry("LN", ln_function, "ln_function"),
      functions::function_entry("LOG", log_function, "log_function"),
      functions::operator_entry("POW_OP", pow_operator, "pow_operator"),
      functions::function_entry("POW", pow_function, "pow_function"),
      functions::function_entry("RADIANS", radians_function, "radians_function"),
      functions::function_entry("DEGREES", degrees_function, "degrees_function"),
      functions::function_entry("COS", cos_function, "cos_function"),
      functions::function_entry("SIN", sin_function, "sin_function"),
      functions::function_entry("TAN", tan_function, "tan_function"),
      functions::function_entry("ACOS", acos_function, "acos_function"),
      functions::function_entry("ASIN", asin_function, "asin_function"),
      functions::function_entry("ATAN", atan_function, "atan_function"),
      functions::function_entry("ATAN2", atan2_function, "atan2_function"),
      functions::function_entry("COSH", cosh_function, "cosh_function"),
      functions::function_entry("SINH", sinh_function, "sinh_function"),
      functions::function_entry("TANH", tanh_function, "tanh_function"),
      functions::function_entry("E", e_function, "e_function"),
      functions::function_entry("PI", pi_function, "pi_function"),
      functions::function_entry("INFINITY", infinity_function, "infinity_function"),
      functions::function_entry("NAN", nan_function, "nan_function"),
      functions::function_entry("IS_FINITE", is_finite_function, "is_finite_function"),
      functions::function_entry("IS_INFINITE", is_infinite_function, "is_infinite_function"),
      functions::function_entry("IS_NAN", is_nan_function, "is_nan_function"),
      functions::function_entry("WIDTH_BUCKET", width_bucket_function, "width_bucket_function"),
      functions::function_entry("WIDTH_BUCKET_REGULAR", width_bucket_regular_function,
                                "width_bucket_regular_function"),
      functions::function_entry("FROM_BASE", from_base_function, "from_base_function"),
      functions::function_entry("TO_BASE", to_base_function, "to_base_function"),
      functions::function_entry("FACTORIAL", factorial_function, "factorial_function"),
      functions::function_entry("CLAMP", clamp_function, "clamp_function"),
  };
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.math",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
