/*
 * Writes SQL text that turns a hashing key into a repeatable pseudo-random draw, and describes the
 * SQL functions built on it. The generators take SQL fragments as strings, rest on hash01 for
 * their randomness and return a larger fragment, so the drawing itself happens in the engine. They
 * are published as template globals by install_simulation_template_globals, which record calls
 * before it builds a configuration, so that a template finds them when it is rendered. Each
 * factory fills a Definition, passes it through record and, where needed, adds dialect templates,
 * write counts or a denied language. simulations_module lists the factories for the catalogue.
 */
#include "components/translator/functions/business/simulations.h"

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "components/translator/functions/business/business_detail.h"
#include "components/translator/functions/business/business_sqlg.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/sqlg/expr.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::business {

namespace simulations {

namespace dm = tarnvale::datamodel;
using detail::lines;
using detail::out;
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

// A numeric parameter of a generator: a number in its usual text form, or SQL text as given.
std::string sql_number(const Value& v, std::string_view what) {
  // Text is taken as SQL and pasted unchanged, which is how a template passes a column or an
  // expression. The callers put it beside operators with no brackets of their own, so it must
  // already hold together as one operand: a bare a + b in front of / 2E0 would divide b alone.
  if (v.is_str())
    return v.as_str();
  // A number becomes its digits, so the 0 and 1 of a unit draw arrive as plain literals. A boolean
  // is refused explicitly, so that it cannot slip through as a number.
  if (v.is_number() && !v.is_bool())
    return v.str();
  // Anything else stops the generation with the parameter's name in the message, before a
  // half-built text can reach a query.
  throw value::TypeError(std::string(what) + " must be union[float, str], not " +
                         std::string(v.type_name()));
}

} // namespace

// Maps a key to a fraction by reading the first 15 hexadecimal digits of its MD5 as an integer and
// dividing by 2^60. Fifteen digits carry 60 bits, which fit a signed 64-bit integer without
// touching its sign; a sixteenth digit could overflow it. The engines differ only in how they
// reach the digits, so one key should give one value on each: 'k' gives about 0.55036. A NULL key
// stays NULL through the conversions.
std::string hash01(LanguageEnum language, std::string_view hashing_key) {
  const std::string key(hashing_key);
  switch (language) {
  // DuckDB's MD5 already answers hexadecimal text, and its cast to BIGINT reads a string with the
  // 0x prefix as hexadecimal.
  case LanguageEnum::DUCKDB:
    return "CAST(CAST(('0x' || substring(MD5(" + key +
           "), 1, 15)) AS BIGINT) AS DOUBLE) / POW(2, 60)";
  // Trino's MD5 takes and returns VARBINARY, so the key is cast on the way in and the digest
  // turned into hexadecimal on the way out. FROM_BASE with 16 then does the reading that the 0x
  // prefix does in the DuckDB form.
  case LanguageEnum::TRINO:
    return "CAST(CAST(FROM_BASE(SUBSTRING(CAST(TO_HEX(MD5(CAST(" + key +
           " AS VARBINARY))) AS VARCHAR), 1, 15), 16) AS BIGINT) AS DOUBLE) / POW(2, 60)";
  // BigQuery's MD5 returns BYTES, hence TO_HEX before the digits are cut. Its cast from a string
  // to INT64 accepts the 0x prefix.
  case LanguageEnum::BIGQUERY:
    return "CAST(CAST(CONCAT('0x', SUBSTR(TO_HEX(MD5(" + key +
           ")), 1, 15)) AS INT64) AS FLOAT64) / POW(2, 60)";
  // Here the text calls a function named hash01, so the engine that runs it must have one
  // registered that follows the same digits-over-2^60 rule, or its draws part from those of the
  // other dialects.
  case LanguageEnum::DATAFUSION:
    return "hash01(" + key + ")";
  // The other generators here all reach this switch through their draw, so a language without a
  // case fails for them too. A new dialect starts with a case here.
  default:
    throw shared::ApplicationException("HASH01-LANGUAGE-NON-SUPPORTED",
                                       "Unsupported language: " + shared::to_value(language).str());
  }
}

// Scales the key's fraction u to the range between the bounds, computing 2 * (lo/2 + (hi/2 - lo/2)
// * u). For bounds 5 and 15 and u of 0.55036 that is 2 * (2.5 + 5 * 0.55036), about 10.5036. The
// divisor is written 2E0 so that integer bounds are divided as doubles: 1 / 2 could give 0, and a
// unit draw would then collapse to 0. The lower bound is written twice, the upper bound and the
// key once. A NULL in any of them makes the sum NULL.
std::string generate_sql_uniform(LanguageEnum language, std::string_view hashing_key,
                                 const Value& lower, const Value& upper) {
  const std::string lo = sql_number(lower, "lower");
  const std::string hi = sql_number(upper, "upper");
  // The draw is divided down to [0, 1) before it scales the width: the product of the width and
  // the undivided draw (up to 2^60) leaves the doubles for a width above about 1.6e290. The sum is
  // made of the halves of the bounds and doubled after: a range wider than the largest double
  // (-1e308 to 1e308) has a width that is no double, while half of it is one and every sum of the
  // halves lies inside the range. Halving and doubling are exact, so every narrower range draws the
  // same value as lo + (hi - lo) * u.
  return "((" + lo + " / 2E0 + (" + hi + " / 2E0 - " + lo + " / 2E0) * (" +
         hash01(language, hashing_key) + ")) * 2E0)";
}

namespace {

// NULL when an argument is NULL: DuckDB's GREATEST and LEAST skip a NULL, so the clamp alone would
// answer one of its bounds for a NULL draw.
std::string null_if_any_null(const std::vector<std::string>& args, const std::string& body) {
  // Builds one test over all the arguments, such as (k) IS NULL OR (p) IS NULL. The list must not
  // be empty, because WHEN would then have no condition; the callers here pass at least the key.
  std::string test;
  // Each argument is bracketed, so that IS NULL applies to the whole of a longer expression and
  // not to its last operand. The OR goes in front of every term but the first.
  for (const std::string& a : args)
    test += (test.empty() ? "" : " OR ") + ("(" + a + ") IS NULL");
  // The arguments are written once more here than in the body, which counts towards the length of
  // the SQL when they are long expressions.
  return "(CASE WHEN " + test + " THEN NULL ELSE " + body + " END)";
}

} // namespace

// Makes a normal draw by the Box-Muller transform: mean + stdev * SQRT(-2 * LN(u1)) * SIN(2 * PI()
// * u2), with u1 and u2 two unit draws of the same key. The result is clamped, not drawn again, so
// the probability beyond a bound gathers on the bound itself. LEAST is applied first and GREATEST
// last, so the lower bound wins if the two are crossed: with lower 5 and upper 1 the answer is 5.
std::string generate_sql_normal(LanguageEnum language, std::string_view hashing_key,
                                const Value& mean, const Value& stdev, const Value& lower,
                                const Value& upper) {
  const std::string m = sql_number(mean, "mean");
  const std::string s = sql_number(stdev, "stdev");
  const std::string lo = sql_number(lower, "lower");
  const std::string hi = sql_number(upper, "upper");
  // The two draws hash the key behind a prefix each. The prefix is joined with ||, not CONCAT:
  // CONCAT skips a NULL key on some engines, and a NULL key must give NULL as the syntax tree's
  // concatenation does.
  const std::string key_x = "('X_' || " + std::string(hashing_key) + ")";
  // The second prefix must differ from the first. With one shared text the radius and the angle
  // would come from the same fraction, and the result would no longer be normal. Changing either
  // prefix changes the values drawn for existing keys.
  const std::string key_y = "('Y_' || " + std::string(hashing_key) + ")";
  // The test names the key and all four numbers, since a skipped NULL bound would silently lift
  // the clamp on that side, and a skipped NULL mean or deviation would answer a bound.
  return null_if_any_null(
      {std::string(hashing_key), m, s, lo, hi},
      "(GREATEST(" + lo + ", LEAST(" + hi + ",\n" + m + " + (\n" + s + "\n* SQRT(-2 * LN(" +
          generate_sql_uniform(language, key_x, Value(0), Value(1)) + "))\n* SIN(2 * PI() * " +
          generate_sql_uniform(language, key_y, Value(0), Value(1)) + ")\n)\n)))");
}

// Takes EXP of a normal draw on the log scale and clamps that to the bounds, which are on the
// output scale. With meanlog 0 and stdlog 1 the key 'k' draws about 0.3912 and EXP gives about
// 1.4788. That is the draw that SAMPLE_GAUSSIAN scales for the same key, so the two functions are
// fully correlated on one key.
std::string generate_sql_lognormal(LanguageEnum language, std::string_view hashing_key,
                                   const Value& meanlog, const Value& stdlog, const Value& lower,
                                   const Value& upper) {
  // BigQuery stops the query where EXP leaves FLOAT64 (above about 709.78) instead of answering
  // infinity; EXP(709.78) lies above every upper bound but the last 0.3% of FLOAT64's range, so the
  // clamp that follows answers the upper bound as it does for infinity.
  const Value ceiling = language == LanguageEnum::BIGQUERY ? Value("709.78") : Value("1e6");
  // The inner clamp is not meant to shape the result: EXP is already 0 as a double far above -1e6,
  // so the low end changes nothing. Both limits are passed as text, which sql_number pastes as
  // written.
  const std::string normal =
      generate_sql_normal(language, hashing_key, meanlog, stdlog, Value("-1e6"), ceiling);
  const std::string lo = sql_number(lower, "lower");
  const std::string hi = sql_number(upper, "upper");
  // The inner draw already answers NULL for a NULL key, meanlog or stdlog, but the outer GREATEST
  // and LEAST could turn that NULL back into a bound. The test is therefore repeated around the
  // outer clamp, with the two output bounds added.
  return null_if_any_null({std::string(hashing_key), sql_number(meanlog, "meanlog"),
                           sql_number(stdlog, "stdlog"), lo, hi},
                          "GREATEST(" + lo + ", LEAST(" + hi + ", EXP(" + normal + ")))");
}

// Inverts the exponential distribution: -LN(u) / rate. For u of 0.55036 and a rate of 0.5 that is
// about 0.5972 / 0.5, or 1.1943. No separate NULL test is needed, because no GREATEST or LEAST is
// involved: a NULL key carries through LN, and a NULL rate fails the comparison and falls out of
// the CASE, which has no ELSE.
std::string generate_sql_exponential(LanguageEnum language, std::string_view hashing_key,
                                     const Value& rate) {
  const std::string r = sql_number(rate, "rate");
  // Only a positive rate has a distribution; any other gives NULL on every engine, where the
  // division would answer infinity on one and stop the query on another.
  return "(CASE WHEN " + r + " > 0 THEN -LN(" + hash01(language, hashing_key) + ") / " + r +
         " END)";
}

namespace {

// The integer type of a draw in the language's own name.
std::string integer_type(LanguageEnum language) {
  // The name goes into a CAST, so it has to be a type that the dialect itself accepts; both stand
  // for a signed 64-bit integer.
  return language == LanguageEnum::BIGQUERY ? "INT64" : "BIGINT";
}

} // namespace

namespace {

// Whether the engine's GREATEST skips a NULL argument, so that the floor of a draw must test the
// key itself (Trino and BigQuery answer NULL).
bool greatest_skips_null(LanguageEnum language) {
  // Written as an exclusion, so a language not named here counts as one that skips NULL. That is
  // the careful default: an unneeded key test costs a little text, while a missing one would
  // answer a number for a NULL key.
  return language != LanguageEnum::TRINO && language != LanguageEnum::BIGQUERY;
}

} // namespace

std::string generate_sql_geometric(LanguageEnum language, std::string_view hashing_key,
                                   const Value& probability) {
  const std::string p = sql_number(probability, "probability");
  // A probability outside (0, 1] gives NULL. At 1 the first trial succeeds: the floor 1e-300
  // under 1 - p keeps the logarithm finite and the quotient in (0, 1), so the count is 1.
  const std::string body = "CASE WHEN " + p + " > 0 AND " + p +
                           " <= 1 THEN CAST(CEIL(LN(GREATEST(" + hash01(language, hashing_key) +
                           ", 1e-15)) / LN(GREATEST(1.0 - " + p + ", 1e-300))) AS " +
                           integer_type(language) + ") END";
  // Without this test the floor would stand in for a NULL key on an engine that skips NULL, and p
  // of 0.3 would answer 97. The probability needs no entry: when it is NULL the range check is not
  // true and the CASE answers NULL.
  return greatest_skips_null(language) ? null_if_any_null({std::string(hashing_key)}, body) : body;
}

// Inverts the Weibull distribution: scale * (-LN(u)) to the power 1 / shape. For u of 0.55036,
// shape 2 and scale 10 that is 10 * SQRT(0.5972), about 7.7277. The 1e-15 floor under u keeps the
// logarithm finite, and so limits the result to scale * 34.54 to the power 1 / shape. The
// numerator is 1.0, so that an integer shape does not bring integer division.
std::string generate_sql_weibull(LanguageEnum language, std::string_view hashing_key,
                                 const Value& shape, const Value& scale) {
  const std::string k = sql_number(shape, "shape");
  const std::string l = sql_number(scale, "scale");
  // Only a positive shape and scale have a distribution; any other gives NULL.
  const std::string body = "(CASE WHEN " + k + " > 0 AND " + l + " > 0 THEN " + l +
                           " * POW(-LN(GREATEST(" + hash01(language, hashing_key) +
                           ", 1e-15)), 1.0 / " + k + ") END)";
  // As with the geometric draw, the floor would hide a NULL key on these engines. A NULL shape or
  // scale already fails the positive check and gives NULL.
  return greatest_skips_null(language) ? null_if_any_null({std::string(hashing_key)}, body) : body;
}

// Writes the first k + 1 terms of the series for EXP(var), 1 + var + var^2/2! + ... + var^k/k!, as
// nested products, so that neither powers nor factorials appear in the SQL. For k = 3 and a var of
// 2 the nesting gives 1 + 2/3 = 1.667, then 1 + 2/2 * 1.667 = 2.667, then 1 + 2 * 2.667 = 6.333,
// which equals 1 + 2 + 2 + 1.333. The var is written k times, must hold together as one operand
// and must not be an integer, or the divisions could truncate.
std::string _horner_partial_sum(std::int64_t k, std::string_view var) {
  std::string result = "1";
  // For k = 0 the series is its constant term alone, so the var does not appear at all; a negative
  // k is answered the same way.
  if (k < 1)
    return result;
  // The text grows from the inside out: the largest divisor is written first and ends up
  // innermost. For k = 1 the loop does not run and the last line adds the one linear term.
  for (std::int64_t j = k; j >= 2; --j)
    result = "(1 + " + std::string(var) + " / " + std::to_string(j) + " * (" + result + "))";
  return "(1 + " + std::string(var) + " * (" + result + "))";
}

// Finds the smallest count k whose cumulative probability exceeds the draw u. That probability is
// EXP(-rate) times the partial sum up to k, so both sides are multiplied by EXP(rate) and u *
// EXP(rate) is compared with the bare sums. For u of 0.55036 and a rate of 5 the left side is
// about 81.7; the sums run 1, 6, 18.5, 39.3, 65.4, 91.4, and the first one above it belongs to 5.
std::string generate_sql_poisson(LanguageEnum language, std::string_view hashing_key,
                                 const Value& rate) {
  // This text is kept changeable because one dialect wraps it below, and every later use, the sign
  // test included, must see the wrapped form.
  std::string r = sql_number(rate, "rate");
  // BigQuery stops the query where EXP or the partial sums leave FLOAT64 (rates above about 709);
  // from a rate of 700 up every draw lies above the last partial sum and takes the cap, as it does
  // on the engines that answer infinity. BigQuery's LEAST keeps a NULL rate NULL.
  if (language == LanguageEnum::BIGQUERY)
    r = "LEAST(" + r + ", 700)";
  // The scaled draw is plain text repeated in each arm of the CASE. The hash depends on the key
  // alone, so all the arms compare the same number.
  const std::string scaled = "(" + hash01(language, hashing_key) + ") * EXP(" + r + ")";
  // The counts are integer literals, which DuckDB computes as INTEGER: the draw is cast to the
  // declared BIGINT.
  // A negative rate has no distribution: NULL, as for the other draws' parameters outside their
  // domain (a rate of 0 gives 0, every partial sum being 1).
  std::string text = "CAST(CASE\nWHEN (" + r + ") < 0 THEN NULL";
  // The arms must stay in rising order of k: the sums grow with k for a positive rate and CASE
  // takes the first arm that holds, so a larger count placed earlier would win wrongly. The arm
  // for k writes the rate k times in its sum and once in the scaled draw, so the text grows with
  // the square of MAX_POISSON_K; raise that constant with care.
  for (std::int64_t k = 0; k < MAX_POISSON_K; ++k)
    text += "\nWHEN " + scaled + " < " + _horner_partial_sum(k, "(" + r + ")") + " THEN " +
            std::to_string(k);
  // The cap holds only for a known draw: a NULL key or rate gives NULL.
  text += "\nWHEN " + scaled + " IS NOT NULL THEN " + std::to_string(MAX_POISSON_K) + "\nEND AS " +
          integer_type(language) + ")";
  // The cast surrounds the whole CASE, so NULL, the counts and the cap leave with the same integer
  // type.
  return text;
}

namespace {

// Looks up a template argument by position first and by name second, so the positional value wins
// when both are present. The index counts the language as 0 and the key as 1, and has to agree
// with the name given beside it. The reference points into the call's own arguments and must not
// outlive them.
const Value& arg(const value::CallArgs& a, std::size_t i, const char* name, const char* fn) {
  if (i < a.args.size())
    return a.args[i];
  if (const Value* v = a.kwarg(name))
    return *v;
  // A missing argument is reported under the name of the calling global, so an error in a template
  // points at the call that caused it.
  throw value::TypeError(std::string(fn) + "() missing required argument: '" + name + "'");
}
// Each global takes the language as its first argument, because the rendered SQL depends on it.
LanguageEnum language_arg(const value::CallArgs& a, const char* fn) {
  return shared::from_dynamic<LanguageEnum>(arg(a, 0, "language", fn));
}
// The key has to be SQL text. Unlike the numeric parameters it is not accepted as a number, since
// the generators join it into hash calls as a string expression.
std::string key_arg(const value::CallArgs& a, const char* fn) {
  const Value& v = arg(a, 1, "hashing_key", fn);
  if (!v.is_str())
    throw value::TypeError(std::string(fn) + "() hashing_key must be str, not " +
                           std::string(v.type_name()));
  return v.as_str();
}

} // namespace

// Takes both counts as text and prints them unchanged. With an empty label the clause about the
// definition is dropped: "...at least one; got 3 values and 2 proportions."
std::string sample_value_mismatch_message(std::string_view label, std::string_view values,
                                          std::string_view proportions) {
  return "SAMPLE_VALUE() needs as many proportions as values, at least one" +
         (label.empty() ? std::string() : " when defining " + std::string(label)) + "; got " +
         std::string(values) + " values and " + std::string(proportions) + " proportions.";
}

// The position is printed exactly as passed, so the caller decides whether counting starts at 0 or
// 1. The label clause behaves as in the mismatch message.
std::string sample_value_negative_message(std::string_view label, std::size_t position,
                                          std::string_view proportion) {
  return "SAMPLE_VALUE() needs proportions of zero or more" +
         (label.empty() ? std::string() : " when defining " + std::string(label)) + "; got " +
         std::string(proportion) + " at position " + std::to_string(position) + ".";
}

// Returns the running sums of the proportions when they can be known before the query runs, or
// nothing when they cannot. The list must be all integers or all floats: 1, 2, 3 gives 1, 3, 6,
// while 1 followed by 2E0 gives nothing, as do an empty list, an expression that is not a literal,
// an integer overflow and a sum that is not finite. Negative weights are not looked for here. The
// template decides what follows when there are no sums.
std::optional<std::vector<Value>>
sample_value_literal_sums(const std::vector<dm::ExprPtr>& proportions) {
  if (proportions.empty())
    return std::nullopt;
  std::vector<Value> sums;
  sums.reserve(proportions.size());
  // A null pointer is treated like an expression that is not a literal, so both lead to the answer
  // that the sums are unknown.
  const auto literal = [](const dm::ExprPtr& e) -> std::optional<Value> {
    if (!e || !e->is_literal())
      return std::nullopt;
    return e->get_value();
  };
  const std::optional<Value> first = literal(proportions.front());
  // The first proportion chooses the arithmetic for the whole list. Integers are summed exactly,
  // without a detour through doubles, which would lose units above 2^53.
  if (first && first->is_int()) {
    std::int64_t sum = 0;
    for (const dm::ExprPtr& e : proportions) {
      const std::optional<Value> v = literal(e);
      if (!v || !v->is_int())
        return std::nullopt;
      std::int64_t term = 0;
      // An integer literal may be wider than 64 bits, and reading it then throws. That is not an
      // error here: the sums are simply reported as unknown.
      try {
        term = v->as_int();
      } catch (const value::OverflowError&) {
        return std::nullopt;
      }
      // The builtin reports the overflow instead of performing it, since signed overflow is
      // undefined in C++. A weight of 9223372036854775807 followed by 1 ends here.
      if (__builtin_add_overflow(sum, term, &sum))
        return std::nullopt;
      sums.emplace_back(static_cast<long long>(sum));
    }
    return sums;
  }
  // Double addition rounds at every step: summing left to right gives each prefix exactly as the
  // engine's (((w1 + w2) + w3) + ...) gives it.
  double sum = 0;
  // The order of the additions matters: 0.1, 0.2 and 0.3 added from the left give
  // 0.6000000000000001, while 0.1 plus the sum of the other two gives 0.6. A different order could
  // move a threshold away from the one a query-time sum would give.
  for (std::size_t i = 0; i < proportions.size(); ++i) {
    const std::optional<Value> v = literal(proportions[i]);
    if (!v || !v->is_float())
      return std::nullopt;
    // The first term is taken as it is and not added to 0, just as the fold starts from its first
    // element.
    sum = i == 0 ? v->as_float() : sum + v->as_float();
    // Two weights of 1e308 already add up to infinity, which would be no usable threshold or
    // factor for the draw. A NaN is caught by the same test.
    if (!std::isfinite(sum))
      return std::nullopt;
    sums.emplace_back(sum);
  }
  return sums;
}

// The dialect is shown by its enum member name. The text speaks of proportions that are not
// literal because literal ones are summed beforehand and need no lambdas.
std::string sample_value_not_supported_message(LanguageEnum language) {
  return "SAMPLE_VALUE() with proportions that are not all literal numbers is not available for "
         "SQL dialect " +
         std::string(shared::member_name(language)) + ".";
}

// Publishes the generators in the shared template environment. It may be called any number of
// times and from several threads: call_once lets one caller install while the others wait, so none
// goes on with half of the globals missing.
void install_simulation_template_globals() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& env = shared::jinja_env();
    // Wraps a generator as a template function and passes it its own name for error messages. The
    // stored closure copies the name pointer and the callable, as it lives on after this
    // installation; the names are string literals, so the pointer stays valid. The environment is
    // captured by reference, but only by this helper, which does not outlast the block.
    const auto global = [&env](const char* name, auto fn) {
      env.set_global(name, Value::function(name, [name, fn](const value::CallArgs& a) {
                       return Value(fn(a, name));
                     }));
    };
    // Template parameters start at index 2, after the language and the key. The order here has to
    // match the calls in the template texts below, which pass everything by position.
    global("generate_sql_uniform", [](const value::CallArgs& a, const char* fn) {
      return generate_sql_uniform(language_arg(a, fn), key_arg(a, fn), arg(a, 2, "lower", fn),
                                  arg(a, 3, "upper", fn));
    });
    global("generate_sql_normal", [](const value::CallArgs& a, const char* fn) {
      return generate_sql_normal(language_arg(a, fn), key_arg(a, fn), arg(a, 2, "mean", fn),
                                 arg(a, 3, "stdev", fn), arg(a, 4, "lower", fn),
                                 arg(a, 5, "upper", fn));
    });
    // The running sums of literal proportions as SQL numbers, C1 .. Cn; None when they are only
    // known while the query runs.
    env.set_global(
        "sample_value_sums",
        Value::function("sample_value_sums", [](const value::CallArgs& a) -> Value {
          // The language is needed for one thing, the name of the double type in the casts below.
          const LanguageEnum language = language_arg(a, "sample_value_sums");
          std::vector<dm::ExprPtr> exprs;
          // The template passes the array's elements as values, and each is turned back into an
          // expression so that the summing can ask whether it is a literal.
          for (const Value& item : arg(a, 1, "proportions", "sample_value_sums").iterate())
            exprs.push_back(dm::expr_from_value(item));
          const auto sums = sample_value_literal_sums(exprs);
          // The empty value is what the template tests with "sums is none". It then either sums in
          // the query or stops with the unsupported error.
          if (!sums)
            return Value();
          Value::List texts;
          // A whole-number sum is written as bare digits. A float is written as a quoted text
          // under a cast, because a bare 0.3 is read as a DECIMAL by some engines and the
          // comparison would then no longer be made on the double that was summed here.
          for (const Value& sum : *sums)
            texts.emplace_back(
                sum.is_int()
                    ? sum.str()
                    : "CAST('" + value::float_repr(sum.as_float()) + "' AS " +
                          (language == LanguageEnum::BIGQUERY ? "FLOAT64" : "DOUBLE") + ")");
          return Value::list(std::move(texts));
        }));
    // Exists so that a template can raise an error from inside an expression. It never returns a
    // value: the exception ends the rendering before any SQL comes out.
    env.set_global(
        "sample_value_unsupported",
        Value::function("sample_value_unsupported", [](const value::CallArgs& a) -> Value {
          throw shared::UserException(
              SAMPLE_VALUE_NOT_SUPPORTED,
              sample_value_not_supported_message(language_arg(a, "sample_value_unsupported")));
        }));
    global("hash01", [](const value::CallArgs& a, const char* fn) {
      return hash01(language_arg(a, fn), key_arg(a, fn));
    });
    global("generate_sql_exponential", [](const value::CallArgs& a, const char* fn) {
      return generate_sql_exponential(language_arg(a, fn), key_arg(a, fn), arg(a, 2, "rate", fn));
    });
    global("generate_sql_poisson", [](const value::CallArgs& a, const char* fn) {
      return generate_sql_poisson(language_arg(a, fn), key_arg(a, fn), arg(a, 2, "rate", fn));
    });
    global("generate_sql_lognormal", [](const value::CallArgs& a, const char* fn) {
      return generate_sql_lognormal(language_arg(a, fn), key_arg(a, fn), arg(a, 2, "meanlog", fn),
                                    arg(a, 3, "stdlog", fn), arg(a, 4, "lower", fn),
                                    arg(a, 5, "upper", fn));
    });
    global("generate_sql_geometric", [](const value::CallArgs& a, const char* fn) {
      return generate_sql_geometric(language_arg(a, fn), key_arg(a, fn),
                                    arg(a, 2, "probability", fn));
    });
    global("generate_sql_weibull", [](const value::CallArgs& a, const char* fn) {
      return generate_sql_weibull(language_arg(a, fn), key_arg(a, fn), arg(a, 2, "shape", fn),
                                  arg(a, 3, "scale", fn));
    });
  });
}

namespace {

const char* const kKeyText = "String value to hash (typically user ID or session ID)";

DocParam key_param() {
  return DocParam("hashing_key", "VARCHAR", kKeyText);
}

// Gathers what differs from one function to the next, so that record can fill in the rest alike
// for all. The factories use designated initializers, which C++ requires in declaration order, so
// moving a field here means moving it in each of them.
struct Definition {
  std::string name;
  FunctionCategoryEnum category;
  std::string template_text;
  // The language under which the first template is filed. One factory below files its template
  // under a dialect and adds the other dialects afterwards; the others leave this default.
  LanguageEnum template_key = LanguageEnum::SQL;
  // The argument names in call order. The templates fetch their arguments by these names through
  // p('...'), so a rename has to be made in both places.
  std::vector<std::string> positions;
  // Each type list holds the argument types followed by the result type: VARCHAR, DOUBLE describes
  // one text argument and a double answer.
  std::vector<std::pair<dm::FunctionSignature, Value>> signatures;
  sqlg::SqlgBuilderFn builder;
  std::string builder_name;
  std::string description;
  // The numbers are distinct within each category here but not across categories: HASH01 and
  // SAMPLE_UNIFORM both use 100.
  std::int64_t display_order;
  std::vector<DocParam> params;
  DocReturn result;
  std::string notes;
  Value examples;
};

// Turns a Definition into a catalogue configuration. It takes the definition by value and moves
// its parts out, so a caller that passes a named one with std::move must not read it again.
// Installing the globals first ties them to the records that need them: no configuration from here
// exists before its template functions do.
FunctionConfig record(Definition d) {
  install_simulation_template_globals();
  // Sized from the positions before these are moved into the result below. Each argument gets the
  // same strategy; a factory that needs another for an argument replaces the whole list
  // afterwards.
  std::vector<EvalStrategyEnum> strategies(d.positions.size(), EvalStrategyEnum::DYNAMIC_FULL);
  return FunctionConfig{
      .name = std::move(d.name),
      .category = d.category,
      .templates = {{d.template_key, std::move(d.template_text)}},
      .positions = std::move(d.positions),
      .eval_strategy = std::move(strategies),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(d.signatures),
      .sqlglot_builder = sqlg::sqlglot_builder(std::move(d.builder_name), std::move(d.builder)),
      .doc = FunctionDoc::create({
          .description = std::move(d.description),
          .display_order = d.display_order,
          .signatures = {DocSignature{.parameters = std::move(d.params),
                                      .return_type = std::move(d.result)}},
          .notes = std::move(d.notes),
      }),
      .examples = std::move(d.examples),
  };
}

// Serves the functions with a single type list. The last type is the result, and the paired
// dictionary stays empty.
std::vector<std::pair<dm::FunctionSignature, Value>> one_signature(dm::FunctionSignature types) {
  return {{std::move(types), Value::dict()}};
}

} // namespace

// Picks a value by weight: the unit draw is multiplied by the total weight, and the first running
// sum above it names the value. For weights 1 and 2 the sums are 1 and 3, and the key 'k' gives
// 0.55036 * 3, about 1.651, which is not below 1 but is below 3, so the second value is taken. A
// value of weight 0 is never taken, as its sum equals the one before it. If all weights are 0, no
// arm holds and the answer is NULL.
FunctionConfig sample_value_function() {
  std::vector<std::pair<dm::FunctionSignature, Value>> signatures;
  // Each scalar type gets three signatures, one for each numeric array type of the proportions.
  // The type appears twice in a signature, as the array of values and as the result, which ties
  // the result to the elements.
  for (DT t : shared::subset("scalar"))
    for (DT w : {DT::ARRAYDOUBLE, DT::ARRAYFLOAT, DT::ARRAYBIGINT})
      signatures.push_back({{DT::VARCHAR, shared::type_to_typelist(t), w, t}, Value::dict()});
  // A list of one element, transformed by a lambda and indexed with [1], works as a local variable
  // in the text. With literal weights it holds the draw alone. Otherwise three are nested: the
  // weights, then their running sums, then the draw times the last sum, and each closing [1] takes
  // one layer off. Without lambdas the draw is repeated in each arm of the CASE, which gives the
  // same number each time. The names starting with _tv_lp_ must not clash with columns used inside
  // the values.
  FunctionConfig config = record({
      .name = "SAMPLE_VALUE",
      .category = FunctionCategoryEnum::BUSINESS__SIMULATIONS,
      // Literal proportions become their running sums, computed while compiling; others are summed
      // while the query runs, each a left fold of its prefix, where the dialect has lambdas to
      // hold them, and one below zero there gives NULL, as the draws do outside their domain
      // (type inference refuses a literal one). The draw is bound once where lambdas can hold it.
      // Type inference has refused arrays that do not pair one to one.
      .template_text = lines({
          "{% set weights = p('proportions').get_inner_exprs(local_features=local_features) %}",
          "{% set values = p('values').get_inner_exprs(local_features=local_features) %}",
          "{% set n = values | length %}",
          "{% set draw = generate_sql_uniform(language, jterm(p('hashing_key')), 0, 1) %}",
          "{% set sums = sample_value_sums(language, weights) %}",
          "{% set duckdb = language == LanguageEnum.DUCKDB %}",
          "{% set trino = language == LanguageEnum.TRINO %}",
          "{% if sums is none and not (duckdb or trino) %}{{ sample_value_unsupported(language) "
          "}}{% endif %}",
          "{% if duckdb %}{% set open = 'list_transform([' %}{% elif trino %}"
          "{% set open = 'transform(ARRAY[' %}{% endif %}",
          "{% if sums is none %}",
          "{{ open }}{{ '[' if duckdb else 'ARRAY[' }}{% for w in weights %}{{ ', ' if not "
          "loop.first }}{{ jterm(w) }}"
          "{% endfor %}]], _tv_lp_w -> {{ open }}{% if duckdb %}list_transform(range(1, {{ n + 1 "
          "}}), _tv_lp_i -> list_reduce(_tv_lp_w[1:_tv_lp_i], (_tv_lp_s, _tv_lp_x) -> _tv_lp_s + "
          "_tv_lp_x)){% else %}transform(sequence(1, {{ n }}), _tv_lp_i -> reduce(slice(_tv_lp_w, "
          "2, _tv_lp_i - 1), _tv_lp_w[1], (_tv_lp_s, _tv_lp_x) -> _tv_lp_s + _tv_lp_x, _tv_lp_s "
          "-> _tv_lp_s)){% endif %}], _tv_lp_c -> {{ open }}{{ draw }}*_tv_lp_c[{{ n }}]], "
          "_tv_lp_u -> CASE WHEN {{ 'list_min' if duckdb else 'array_min' }}(_tv_lp_w) < 0 THEN "
          "NULL",
          "{% for value in values %}",
          "WHEN _tv_lp_u < _tv_lp_c[{{ loop.index }}] THEN {{ jterm(value) }}",
          "{% endfor %}",
          "END)[1])[1])[1]",
          "{% elif duckdb or trino %}",
          "{{ open }}{{ draw }}*{{ sums[n - 1] }}], _tv_lp_u -> CASE",
          "{% for value in values %}",
          "WHEN _tv_lp_u < {{ sums[loop.index0] }} THEN {{ jterm(value) }}",
          "{% endfor %}",
          "END)[1]",
          "{% else %}",
          "CASE",
          "{% for value in values %}",
          "WHEN {{ draw }}*{{ sums[n - 1] }} < {{ sums[loop.index0] }} THEN {{ jterm(value) }}",
          "{% endfor %}",
          "END",
          "{% endif %}",
      }),
      .positions = {"hashing_key", "values", "proportions"},
      .signatures = std::move(signatures),
      .builder = _sqlg_sample_value,
      .builder_name = "_sqlg_sample_value",
      .description = "Returns a value from the given array of values and proportions based on "
                     "the given hashing key.",
      .display_order = 300,
      .params = {key_param(),
                 DocParam("values", "ARRAY<T>", "Array of possible values to select from"),
                 DocParam("proportions", "ARRAY<NUMERIC>",
                          "Array of relative weights for each value")},
      .result = DocReturn("T", "Deterministic value selected based on proportions"),
      .notes = "- Deterministic - same key always produces same value\n"
               "- Selects value based on weighted proportions\n"
               "- Proportions are relative weights (don't need to sum to 1)\n"
               "- Values and proportions arrays must have same length\n"
               "- Uses HASH01 internally for stable assignment\n"
               "- Useful for weighted A/B/C testing, variant assignment\n"
               "- Common for multi-armed bandit experiments",
      .examples = Value::list({dm::example(
          "SAMPLE_VALUE('k', ARRAY['a', 'b'], ARRAY[1E0, 2E0])", "'b'", out("b", DT::VARCHAR),
          "Deterministic pick from weighted values for a fixed key")}),
  });
  // The order follows the positions: the key, then the values, then the proportions. The two
  // arrays get the array strategy because the template asks each for its inner expressions and
  // works on the elements.
  config.eval_strategy =
      std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL, EvalStrategyEnum::DYNAMIC_ARRAY,
                                    EvalStrategyEnum::DYNAMIC_ARRAY};
  config.argument_writes = {{.param = "hashing_key", .times = 2}};
  return config;
}

// Exposes the bare fraction that the other functions here are built on. Its template has no
// branches: the dialect is settled inside the generator.
FunctionConfig hash01_function() {
  return record({
      .name = "HASH01",
      .category = FunctionCategoryEnum::BUSINESS__EXPERIMENTATION,
      .template_text = "{{ hash01(language, jterm(p('hashing_key'))) }}",
      .positions = {"hashing_key"},
      .signatures = one_signature({DT::VARCHAR, DT::DOUBLE}),
      .builder = _sqlg_hash01_fn,
      .builder_name = "_sqlg_hash01_fn",
      .description = "Returns a value between 0 and 1 based on the given hashing key.",
      .display_order = 100,
      .params = {key_param()},
      .result = DocReturn("DOUBLE", "Deterministic value in range [0.0, 1.0)"),
      .notes = "- Deterministic hash - same key always produces same value\n"
               "- Uses MD5 hashing internally\n"
               "- Uniformly distributed across [0.0, 1.0) range\n"
               "- Useful for A/B testing, sampling, and rollouts\n"
               "- Each unique key maps to a stable value\n"
               "- Foundation for other simulation functions (SAMPLE_UNIFORM, SAMPLE_BOOL)",
      .examples = Value::list({dm::example("HASH01('k')", "0.5503645788728219E0",
                                           out("0.5503645788728219", DT::DOUBLE, 9),
                                           "Stable fraction in [0, 1) for a fixed string key")}),
  });
}

// Exposes the uniform draw with bounds given by the caller. Nothing checks that lower is below
// upper; crossed bounds still give a value between the two, as the width merely turns negative.
FunctionConfig sample_uniform_function() {
  FunctionConfig config = record({
      .name = "SAMPLE_UNIFORM",
      .category = FunctionCategoryEnum::BUSINESS__SIMULATIONS,
      .template_text = "{{ generate_sql_uniform(language, jterm(p('hashing_key')), "
                       "jterm(p('lower')), jterm(p('upper'))) }}",
      .positions = {"hashing_key", "lower", "upper"},
      .signatures = one_signature({DT::VARCHAR, DT::DOUBLE, DT::DOUBLE, DT::DOUBLE}),
      .builder = _sqlg_sample_uniform,
      .builder_name = "_sqlg_sample_uniform",
      .description =
          "Returns a value uniformly chosen between two bounds based on the given hashing key.",
      .display_order = 100,
      .params = {key_param(),
                 DocParam("lower", "DOUBLE", "Lower bound of uniform distribution (inclusive)"),
                 DocParam("upper", "DOUBLE", "Upper bound of uniform distribution (inclusive)")},
      .result = DocReturn("DOUBLE", "Deterministic value uniformly distributed in [lower, upper]"),
      .notes = "- Deterministic - same key always produces same value\n"
               "- Uses HASH01 internally scaled to [lower, upper] range\n"
               "- Uniformly distributed between bounds\n"
               "- Useful for A/B testing with continuous values\n"
               "- Each unique key maps to stable value in range\n"
               "- Common for price experiments, discount simulations",
      .examples = Value::list({dm::example("SAMPLE_UNIFORM('k', 5E0, 15E0)", "10.503645788728218E0",
                                           out("10.503645788728218", DT::DOUBLE, 9),
                                           "Uniform draw between bounds for a fixed key")}),
  });
  // The formula adds the lower half and also subtracts it within the width, hence two; the upper
  // bound and the key appear once each.
  config.argument_writes = {{.param = "lower", .times = 2}};
  return config;
}

// Both bounds are required, as the one signature offers no shorter form. A caller who wants no
// clamp has to pass bounds wide enough never to matter, as the log-normal generator does for its
// inner draw.
FunctionConfig sample_gaussian_function() {
  FunctionConfig config = record({
      .name = "SAMPLE_GAUSSIAN",
      .category = FunctionCategoryEnum::BUSINESS__SIMULATIONS,
      .template_text = "{{ generate_sql_normal(language, jterm(p('hashing_key')), "
                       "jterm(p('mean')), jterm(p('stdev')), jterm(p('lower')), "
                       "jterm(p('upper'))) }}",
      .positions = {"hashing_key", "mean", "stdev", "lower", "upper"},
      .signatures =
          one_signature({DT::VARCHAR, DT::DOUBLE, DT::DOUBLE, DT::DOUBLE, DT::DOUBLE, DT::DOUBLE}),
      .builder = _sqlg_sample_gaussian,
      .builder_name = "_sqlg_sample_gaussian",
      .description = "Returns a value chosen from a normal distribution between two bounds based "
                     "on the given hashing key.",
      .display_order = 200,
      .params = {key_param(), DocParam("mean", "DOUBLE", "Mean of the normal distribution"),
                 DocParam("stdev", "DOUBLE", "Standard deviation of the distribution"),
                 DocParam("lower", "DOUBLE", "Lower bound (values clamped to this minimum)"),
                 DocParam("upper", "DOUBLE", "Upper bound (values clamped to this maximum)")},
      .result = DocReturn(
          "DOUBLE", "Deterministic value from normal distribution, clamped to [lower, upper]"),
      .notes = "- Deterministic - same key always produces same value\n"
               "- Uses Box-Muller transform to generate normal distribution\n"
               "- Values follow Gaussian/bell curve centered at mean\n"
               "- Results clamped to [lower, upper] bounds\n"
               "- Useful for realistic simulations with natural variation\n"
               "- Common for modeling human behavior, response times, usage patterns",
      .examples = Value::list({dm::example(
          "ROUND(SAMPLE_GAUSSIAN('k', 10E0, 2E0, 5E0, 15E0), 4)", "10.7825E0",
          out("10.7825", DT::DOUBLE, 4), "Clamped Gaussian draw, rounded for a stable doc value")}),
  });
  config.argument_writes = {
      {.param = "hashing_key",
       .times = 2,
       .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::TRINO,
                     shared::LanguageEnum::DATAFUSION}}};
  return config;
}

// Compares the unit draw with the probability: 0.55036 is not below 0.5, so 'k' gives false. For
// one key the answer can only turn from false to true as the probability rises, so widening a
// sample keeps everyone already in it. A probability outside 0 to 1 is not refused: a negative one
// gives false, and one above 1 gives true. A NULL key or probability gives NULL.
FunctionConfig sample_bool_function() {
  std::vector<std::pair<dm::FunctionSignature, Value>> signatures;
  // One signature for each accepted type of the probability; the key and the boolean result are
  // the same in all three.
  for (DT t : {DT::DOUBLE, DT::FLOAT, DT::DECIMAL})
    signatures.push_back({{DT::VARCHAR, t, DT::BOOLEAN}, Value::dict()});
  return record({
      .name = "SAMPLE_BOOL",
      .category = FunctionCategoryEnum::BUSINESS__SIMULATIONS,
      .template_text = "{{ generate_sql_uniform(language, jterm(p('hashing_key')), 0, 1) }} < {{ "
                       "jterm(p('probability')) }}",
      .positions = {"hashing_key", "probability"},
      .signatures = std::move(signatures),
      .builder = _sqlg_sample_bool,
      .builder_name = "_sqlg_sample_bool",
      .description = "Returns the discrete event (true or false) with the given probability "
                     "based on the given hashing key.",
      .display_order = 400,
      .params = {key_param(), DocParam("probability", "DOUBLE",
                                       "Probability of TRUE result (between 0.0 and 1.0)")},
      .result = DocReturn("BOOLEAN", "Deterministic TRUE/FALSE based on probability threshold"),
      .notes = "- Deterministic - same key always produces same result\n"
               "- Returns TRUE with given probability, FALSE otherwise\n"
               "- Uses HASH01 internally compared against probability threshold\n"
               "- Probability should be between 0.0 (never) and 1.0 (always)\n"
               "- Useful for A/B testing, feature flags, random sampling\n"
               "- Common for conversion simulations, user assignments",
      .examples =
          Value::list({dm::example("SAMPLE_BOOL('k', 0.5E0)", "FALSE", out("false", DT::BOOLEAN),
                                   "Deterministic boolean at a 50% threshold for a fixed key")}),
  });
}

namespace {

// The rollout's template with the dialect's fraction of the period elapsed at the reference time.
// A power of 0 or below, or fewer than 0 chunks, shapes no rollout (it would expose keys before
// the start): NULL.
// `share_type`, where given, types both sides of the share's division, so that a reader of the
// SQL that does not know the type FLOOR gives reads one division of doubles.
std::string gradual_rollout_template(const std::string& elapsed_fraction,
                                     const std::string& share_type = {}) {
  // The opening and closing parts are empty or filled together, so that the brackets balance in
  // either case. With DOUBLE the numerator becomes CAST((...) AS DOUBLE) and the divisor is
  // wrapped likewise.
  const std::string open = share_type.empty() ? "" : "CAST(";
  const std::string close = share_type.empty() ? "" : " AS " + share_type + ")";
  // Exposes a key when its hash is below (FLOOR(f^power * chunks) + started) / (chunks + 1), where
  // f is the elapsed fraction and started is 1 from time_0pc on. Halfway through with power 1 and
  // 8 chunks the share is (4 + 1) / 9, about 0.556. It is 0 before the start, 1/9 at the start and
  // 9/9 at the end. The two outer WHEN arms also keep a period of zero length from reaching the
  // division in ELSE. With 0 chunks everyone is exposed at the start.
  return lines({
      "CASE WHEN {{ jterm(p('power')) if ne(p('power')) else 1 }} > 0 AND {{ "
      "jterm(p('chunks')) if ne(p('chunks')) else 10 }} >= 0 THEN (",
      "{{ hash01(language, jterm(p('hashing_key'))) }} < " + open + "(FLOOR(POW(",
      "CASE",
      "WHEN {{ jterm(p('time_ref')) }} <= {{ jterm(p('time_0pc')) }} THEN 0",
      "WHEN {{ jterm(p('time_ref')) }} >= {{ jterm(p('time_100pc')) }} THEN 1",
      "ELSE " + elapsed_fraction,
      "END",
      ", {{ jterm(p('power')) if ne(p('power')) else 1 }}) * {{ jterm(p('chunks')) if "
      "ne(p('chunks')) else 10 }}) +",
      "CASE WHEN {{ jterm(p('time_ref')) }} >= {{ jterm(p('time_0pc')) }} THEN 1 ELSE 0 END)" +
          close + " / " + open + "({{ jterm(p('chunks')) if ne(p('chunks')) else 10 }} + 1)" +
          close,
      ") END",
  });
}

} // namespace

// Unlike its neighbours it needs one template for each dialect, because subtracting timestamps and
// counting the time between them has no common spelling. The share's formula stays in one place,
// and only the elapsed fraction is swapped.
FunctionConfig gradual_rollout_function() {
  // EMPTY beside DOUBLE and beside BIGINT is what lets power and chunks be left out; the template
  // then uses 1 and 10. The first template is filed under DuckDB and not under the general key,
  // since its EXTRACT(EPOCH ...) of a timestamp difference is not portable.
  Definition d{
      .name = "GRADUAL_ROLLOUT",
      .category = FunctionCategoryEnum::BUSINESS__EXPERIMENTATION,
      .template_text = gradual_rollout_template(
          "(EXTRACT(EPOCH FROM ({{ jterm(p('time_ref')) }} - {{ jterm(p('time_0pc')) }})) / "
          "EXTRACT(EPOCH FROM ({{ jterm(p('time_100pc')) }} - {{ jterm(p('time_0pc')) }})))"),
      .template_key = LanguageEnum::DUCKDB,
      .positions = {"hashing_key", "time_ref", "time_0pc", "time_100pc", "power", "chunks"},
      .signatures = dm::generate_signatures({{DT::VARCHAR},
                                             {DT::TIMESTAMP},
                                             {DT::TIMESTAMP},
                                             {DT::TIMESTAMP},
                                             {DT::DOUBLE, DT::EMPTY},
                                             {DT::BIGINT, DT::EMPTY},
                                             {DT::BOOLEAN}}),
      .builder = _sqlg_gradual_rollout,
      .builder_name = "_sqlg_gradual_rollout",
      .description = "Returns the exposure to a new version based on the given hashing key and "
                     "rollout parameters.",
      .display_order = 200,
      .params = {key_param(),
                 DocParam("time_ref", "TIMESTAMP", "Reference timestamp to evaluate rollout at"),
                 DocParam("time_0pc", "TIMESTAMP", "Start time of rollout (0% exposure)"),
                 DocParam("time_100pc", "TIMESTAMP", "End time of rollout (100% exposure)"),
                 DocParam("power", "DOUBLE", "Optional power curve exponent (default 1.0 = linear)",
                          true),
                 DocParam("chunks", "BIGINT",
                          "Optional number of discrete rollout chunks (default 10)", true)},
      .result = DocReturn("BOOLEAN", "TRUE if user should see new version at given time"),
      .notes = "- Deterministic - same key and time always produce same result\n"
               "- Gradually increases exposure from 0% to 100% over time period\n"
               "- Before time_0pc: 0% exposure (Returns FALSE)\n"
               "- After time_100pc: 100% exposure (Returns TRUE)\n"
               "- Between times: gradual rollout based on user hash\n"
               "- Power parameter controls rollout curve (>1 = slow start, <1 = fast start)\n"
               "- Chunks parameter creates discrete rollout steps\n"
               "- Useful for controlled feature releases, phased migrations",
      .examples = Value::list({dm::example(
          "GRADUAL_ROLLOUT('salt', TIMESTAMP '2025-04-20 14:00:00', TIMESTAMP '2025-04-20 "
          "10:00:00', TIMESTAMP '2025-04-20 18:00:00', 1E0, 8)",
          "FALSE", out("false", DT::BOOLEAN),
          "Mid-rollout hour with linear curve and eight chunks (example key not yet exposed)")}),
  };
  // The definition is spent after this line. The remaining dialects are added to the finished
  // configuration, because a Definition carries a single template.
  FunctionConfig config = record(std::move(d));
  // BigQuery counts the elapsed microseconds of its timestamps, as DuckDB's epoch differences
  // keep them.
  config.templates.push_back(
      {LanguageEnum::BIGQUERY,
       gradual_rollout_template(
           "(TIMESTAMP_DIFF(CAST({{ jterm(p('time_ref')) }} AS TIMESTAMP), CAST({{ "
           "jterm(p('time_0pc')) }} AS TIMESTAMP), MICROSECOND) / TIMESTAMP_DIFF(CAST({{ "
           "jterm(p('time_100pc')) }} AS TIMESTAMP), CAST({{ jterm(p('time_0pc')) }} AS "
           "TIMESTAMP), MICROSECOND))")});
  // Trino and the serving runtime count the elapsed milliseconds, as their syntax-tree forms do
  // (Trino's of the timestamps cut to the millisecond).
  const auto elapsed = [](const std::string& start, const std::string& end) {
    // The cast matters: as integers, 14400000 / 28800000 (4 of 8 hours) would give 0 where 0.5 is
    // meant. The division by 1000 turns milliseconds into seconds and cancels out in the quotient
    // of two spans.
    return "(CAST(DATE_DIFF('millisecond', " + start + ", " + end + ") AS DOUBLE) / 1000E0)";
  };
  // These are template fragments and not SQL yet. They are pasted into the larger template and
  // replaced by the actual arguments when it is rendered.
  const std::string t0 = "{{ jterm(p('time_0pc')) }}";
  const std::string t = "{{ jterm(p('time_ref')) }}";
  const std::string t100 = "{{ jterm(p('time_100pc')) }}";
  const auto trino_cut = [](const std::string& time) {
    // Cutting each end before the difference is taken makes the count depend on the millisecond
    // each end falls in: times at 0.9 ms and 1.1 ms count as 1 apart. The outer comparisons with
    // the start and the end still use the uncut times.
    return "DATE_TRUNC('millisecond', " + time + ")";
  };
  config.templates.push_back(
      {LanguageEnum::TRINO,
       gradual_rollout_template("(" + elapsed(trino_cut(t0), trino_cut(t)) + " / " +
                                elapsed(trino_cut(t0), trino_cut(t100)) + ")")});
  // The serving runtime has no DATE_DIFF: it counts the microseconds from the epoch seconds and
  // the fields of each end, as its DATE_DIFF forms do, exactly as DuckDB counts them.
  const auto serving_elapsed = [](const std::string& start, const std::string& end) {
    // The form is a text with two placeholders, _TV_P1 for the start and _TV_P2 for the end, each
    // of which may occur more than once.
    std::string form = sql::dateandtime::_serving_clock_form("microsecond", false);
    // Replaces each occurrence and resumes the search behind the inserted text, so a term that
    // contained its own placeholder could not loop forever. The second pass also reads what the
    // first inserted, so a start term must not contain _TV_P2; the fragments used here do not.
    for (const auto& [placeholder, term] :
         {std::pair{std::string("_TV_P1"), start}, std::pair{std::string("_TV_P2"), end}})
      for (std::size_t at = form.find(placeholder); at != std::string::npos;
           at = form.find(placeholder, at + term.size()))
        form.replace(at, placeholder.size(), term);
    // Microseconds become seconds as a double, so the quotient of two spans keeps its fraction.
    // Both casts are to DOUBLE, which leaves the type of the result in no doubt.
    return "CAST(CAST(" + form + " AS DOUBLE) / 1000000E0 AS DOUBLE)";
  };
  // The one dialect that passes a share type, so both sides of its final division are cast to
  // DOUBLE.
  config.templates.push_back(
      {LanguageEnum::DATAFUSION,
       gradual_rollout_template(
           "(" + serving_elapsed(t0, t) + " / " + serving_elapsed(t0, t100) + ")", "DOUBLE")});
  // The serving runtime reads each end of a span twice.
  config.argument_writes = {
      {.param = "chunks", .times = 3},
      {.param = "power", .times = 2},
      {.param = "time_0pc", .times = 4},
      {.param = "time_100pc", .times = 2},
      {.param = "time_ref", .times = 4},
      {.param = "time_0pc", .times = 6, .languages = {LanguageEnum::DATAFUSION}},
      {.param = "time_100pc", .times = 3, .languages = {LanguageEnum::DATAFUSION}},
      {.param = "time_ref", .times = 5, .languages = {LanguageEnum::DATAFUSION}}};
  // The counts can be traced in the template. The start time is in the first WHEN, in both spans
  // and in the last CASE, which makes four; reading it twice in each of the two spans makes six.
  // Chunks stands in the guard, the product and the divisor. A change to the template or to an
  // elapsed form has to be carried into these numbers.
  return config;
}

// A rate of zero or below and a NULL rate both answer NULL rather than an error, so a bad row does
// not stop the query.
FunctionConfig sample_exponential_function() {
  FunctionConfig config = record({
      .name = "SAMPLE_EXPONENTIAL",
      .category = FunctionCategoryEnum::BUSINESS__SIMULATIONS,
      .template_text =
          "{{ generate_sql_exponential(language, jterm(p('hashing_key')), jterm(p('rate'))) }}",
      .positions = {"hashing_key", "rate"},
      .signatures = one_signature({DT::VARCHAR, DT::DOUBLE, DT::DOUBLE}),
      .builder = _sqlg_sample_exponential,
      .builder_name = "_sqlg_sample_exponential",
      .description = "Returns a value drawn from an exponential distribution with the given "
                     "rate, based on the given hashing key.",
      .display_order = 500,
      .params = {key_param(),
                 DocParam("rate", "DOUBLE",
                          "Rate parameter \u03bb (> 0). Mean of the distribution is 1/\u03bb.")},
      .result = DocReturn("DOUBLE", "Deterministic value from exponential distribution (>= 0)"),
      .notes = "- Deterministic - same key always produces same value\n"
               "- Uses inverse CDF transform: -ln(HASH01(key)) / rate\n"
               "- Mean of distribution is 1/rate, variance is 1/rate^2\n"
               "- Models inter-arrival times in Poisson processes\n"
               "- Common for queue simulation, time-between-events modeling\n"
               "- Rate must be strictly positive",
      .examples = Value::list({dm::example(
          "ROUND(SAMPLE_EXPONENTIAL('k', 0.5E0), 4)", "1.1943E0", out("1.1943", DT::DOUBLE, 4),
          "Exponential draw with rate 0.5 (mean 2.0) for a fixed key")}),
  });
  // The rate is tested to be positive before it divides.
  config.argument_writes = {{.param = "rate", .times = 2}};
  return config;
}

// The result is the smallest count whose cumulative probability exceeds the hash, limited by the
// number of arms the generator writes. A rate of 0 is accepted and gives 0, although the parameter
// text asks for more than 0.
FunctionConfig sample_poisson_function() {
  FunctionConfig config = record({
      .name = "SAMPLE_POISSON",
      .category = FunctionCategoryEnum::BUSINESS__SIMULATIONS,
      .template_text =
          "{{ generate_sql_poisson(language, jterm(p('hashing_key')), jterm(p('rate'))) }}",
      .positions = {"hashing_key", "rate"},
      .signatures = one_signature({DT::VARCHAR, DT::DOUBLE, DT::BIGINT}),
      .builder = _sqlg_sample_poisson,
      .builder_name = "_sqlg_sample_poisson",
      .description = "Returns an integer drawn from a Poisson distribution with the given rate, "
                     "based on the given hashing key.",
      .display_order = 600,
      .params = {key_param(),
                 DocParam("rate", "DOUBLE",
                          "Rate parameter \u03bb (> 0). Also the mean and variance of the "
                          "distribution.")},
      .result = DocReturn("BIGINT", "Deterministic non-negative integer from Poisson distribution"),
      .notes = "- Deterministic - same key always produces same value\n"
               "- Uses inverse CDF method with Horner-form polynomial evaluation\n"
               "- Output is a non-negative integer (count of events)\n"
               "- Accurate for rate up to ~20 (covers 99.999%+ of probability mass)\n"
               "- For rate > 20, output is capped at 40 (tail truncation)\n"
               "- Models event counts per interval (arrivals, defects, requests)\n"
               "- Common for demand forecasting, queue depth simulation\n"
               "- Rate must be strictly positive",
      .examples = Value::list({dm::example("SAMPLE_POISSON('k', 5E0)", "5", out("5", DT::BIGINT),
                                           "Poisson draw with rate 5 for a fixed key")}),
  });
  // The one function here that denies a language, although hash01 itself has a form for it.
  config.denylist = detail::denied(LanguageEnum::DATAFUSION);
  // With 40 counted arms and the cap, the scaled draw is written 41 times, each with one key and
  // one rate. The partial sums add 0 + 1 + ... + 39 = 780 rates and the sign test one more: 41 +
  // 780 + 1 = 822. If MAX_POISSON_K changes, both numbers have to be worked out again.
  config.argument_writes = {{.param = "hashing_key", .times = 41}, {.param = "rate", .times = 822}};
  return config;
}

// The first two numbers are on the log scale and the two bounds on the output scale: bounds of 0
// and 100 limit the finished value, not its logarithm.
FunctionConfig sample_lognormal_function() {
  FunctionConfig config = record({
      .name = "SAMPLE_LOGNORMAL",
      .category = FunctionCategoryEnum::BUSINESS__SIMULATIONS,
      .template_text = "{{ generate_sql_lognormal(language, jterm(p('hashing_key')), "
                       "jterm(p('meanlog')), jterm(p('stdlog')), jterm(p('lower')), "
                       "jterm(p('upper'))) }}",
      .positions = {"hashing_key", "meanlog", "stdlog", "lower", "upper"},
      .signatures =
          one_signature({DT::VARCHAR, DT::DOUBLE, DT::DOUBLE, DT::DOUBLE, DT::DOUBLE, DT::DOUBLE}),
      .builder = _sqlg_sample_lognormal,
      .builder_name = "_sqlg_sample_lognormal",
      .description = "Returns a value drawn from a log-normal distribution, clamped to [lower, "
                     "upper], based on the given hashing key.",
      .display_order = 700,
      .params = {key_param(),
                 DocParam("meanlog", "DOUBLE",
                          "Mean of the underlying normal distribution (log scale)"),
                 DocParam("stdlog", "DOUBLE",
                          "Standard deviation of the underlying normal distribution (log scale, "
                          "> 0)"),
                 DocParam("lower", "DOUBLE", "Lower bound (values clamped to this minimum)"),
                 DocParam("upper", "DOUBLE", "Upper bound (values clamped to this maximum)")},
      .result = DocReturn(
          "DOUBLE", "Deterministic value from log-normal distribution, clamped to [lower, upper]"),
      .notes = "- Deterministic - same key always produces same value\n"
               "- Uses EXP(SAMPLE_GAUSSIAN) internally\n"
               "- Parameters are on the LOG scale (meanlog, stdlog), not the output scale\n"
               "- Actual mean of distribution is exp(meanlog + stdlog^2/2)\n"
               "- Output is always positive, right-skewed\n"
               "- Results clamped to [lower, upper] bounds\n"
               "- Common for modeling prices, durations, income, claim sizes\n"
               "- stdlog must be strictly positive",
      .examples = Value::list(
          {dm::example("ROUND(SAMPLE_LOGNORMAL('k', 0E0, 1E0, 0E0, 100E0), 4)", "1.4788E0",
                       out("1.4788", DT::DOUBLE, 4),
                       "Standard log-normal draw clamped to [0, 100] for a fixed key")}),
  });
  config.argument_writes = {
      {.param = "hashing_key",
       .times = 2,
       .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::TRINO,
                     shared::LanguageEnum::DATAFUSION}}};
  return config;
}

// The answer is a whole number of at least 1, because the quotient under CEIL is positive for a
// probability in the accepted range. At a probability of exactly 1 the count is 1 for any known
// key.
FunctionConfig sample_geometric_function() {
  FunctionConfig config = record({
      .name = "SAMPLE_GEOMETRIC",
      .category = FunctionCategoryEnum::BUSINESS__SIMULATIONS,
      .template_text = "{{ generate_sql_geometric(language, jterm(p('hashing_key')), "
                       "jterm(p('probability'))) }}",
      .positions = {"hashing_key", "probability"},
      .signatures = one_signature({DT::VARCHAR, DT::DOUBLE, DT::BIGINT}),
      .builder = _sqlg_sample_geometric,
      .builder_name = "_sqlg_sample_geometric",
      .description = "Returns the number of trials until first success, drawn from a geometric "
                     "distribution, based on the given hashing key.",
      .display_order = 800,
      .params = {key_param(), DocParam("probability", "DOUBLE",
                                       "Probability of success on each trial (0 < p <= 1)")},
      .result =
          DocReturn("BIGINT", "Deterministic positive integer (>= 1) representing trial count"),
      .notes = "- Deterministic - same key always produces same value\n"
               "- Returns the number of trials until first success (1-indexed, minimum is 1)\n"
               "- Uses inverse CDF: CEIL(LN(U) / LN(1-p))\n"
               "- Mean of distribution is 1/p\n"
               "- Models retry counts, attempts before conversion, time to first event\n"
               "- Common for customer acquisition modeling, reliability testing\n"
               "- Probability must be in (0, 1]",
      .examples = Value::list(
          {dm::example("SAMPLE_GEOMETRIC('k', 0.3E0)", "2", out("2", DT::BIGINT),
                       "Geometric draw with p=0.3 (mean ~3.3 trials) for a fixed key")}),
  });
  // A NULL key is tested apart where GREATEST skips NULL; the probability is tested to lie in
  // (0, 1] before it is used.
  config.argument_writes = {
      {.param = "hashing_key",
       .times = 2,
       .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}},
      {.param = "probability", .times = 3}};
  // The probability is read in both halves of the range check and once in 1.0 - p, which makes
  // three in each dialect; the second reading of the key comes from the NULL test alone.
  return config;
}

// With shape 1 the power drops out and the value is scale * -LN(u), which is what
// SAMPLE_EXPONENTIAL gives for the same key with a rate of 1/scale, apart from rounding and the
// floor under u.
FunctionConfig sample_weibull_function() {
  FunctionConfig config = record({
      .name = "SAMPLE_WEIBULL",
      .category = FunctionCategoryEnum::BUSINESS__SIMULATIONS,
      .template_text = "{{ generate_sql_weibull(language, jterm(p('hashing_key')), "
                       "jterm(p('shape')), jterm(p('scale'))) }}",
      .positions = {"hashing_key", "shape", "scale"},
      .signatures = one_signature({DT::VARCHAR, DT::DOUBLE, DT::DOUBLE, DT::DOUBLE}),
      .builder = _sqlg_sample_weibull,
      .builder_name = "_sqlg_sample_weibull",
      .description = "Returns a value drawn from a Weibull distribution based on the given "
                     "hashing key.",
      .display_order = 900,
      .params = {key_param(),
                 DocParam("shape", "DOUBLE",
                          "Shape parameter k (> 0). k<1: decreasing failure rate, k=1: "
                          "exponential, k>1: increasing failure rate"),
                 DocParam("scale", "DOUBLE",
                          "Scale parameter \u03bb (> 0). Related to the characteristic life of "
                          "the process")},
      .result = DocReturn("DOUBLE", "Deterministic non-negative value from Weibull distribution"),
      .notes = "- Deterministic - same key always produces same value\n"
               "- Uses inverse CDF: scale * (-LN(U))^(1/shape)\n"
               "- Generalizes exponential distribution (shape=1 gives exponential with "
               "rate=1/scale)\n"
               "- shape < 1: decreasing hazard (infant mortality)\n"
               "- shape = 1: constant hazard (exponential)\n"
               "- shape > 1: increasing hazard (wear-out, aging)\n"
               "- Common for reliability engineering, survival analysis, churn modeling\n"
               "- Both parameters must be strictly positive",
      .examples = Value::list({dm::example("ROUND(SAMPLE_WEIBULL('k', 2E0, 10E0), 4)", "7.7277E0",
                                           out("7.7277", DT::DOUBLE, 4),
                                           "Weibull draw with shape=2, scale=10 for a fixed key")}),
  });
  // A NULL key is tested apart where GREATEST skips NULL; shape and scale are tested to be
  // positive before they are used.
  config.argument_writes = {
      {.param = "hashing_key",
       .times = 2,
       .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}},
      {.param = "shape", .times = 2},
      {.param = "scale", .times = 2}};
  // Shape is read in the check and in the exponent, scale in the check and as the factor, hence
  // two each.
  return config;
}

} // namespace simulations

// A new function becomes part of this module through an entry here; writing its factory alone is
// not enough. An entry holds the SQL name, a pointer to the factory and the factory's name as
// text, and the three have to be kept in step by hand.
const functions::CatalogueModule& simulations_module() {
  using namespace simulations;
  // The table is a compile-time constant, so no factory runs while it is set up. A configuration,
  // and with it the installation of the template globals, comes into being when a factory is
  // called.
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("SAMPLE_VALUE", sample_value_function, "sample_value_function"),
      functions::function_entry("HASH01", hash01_function, "hash01_function"),
      functions::function_entry("SAMPLE_UNIFORM", sample_uniform_function,
                                "sample_uniform_function"),
      functions::function_entry("SAMPLE_GAUSSIAN", sample_gaussian_function,
                                "sample_gaussian_function"),
      functions::function_entry("SAMPLE_BOOL", sample_bool_function, "sample_bool_function"),
      functions::function_entry("GRADUAL_ROLLOUT", gradual_rollout_function,
                                "gradual_rollout_function"),
      functions::function_entry("SAMPLE_EXPONENTIAL", sample_exponential_function,
                                "sample_exponential_function"),
      functions::function_entry("SAMPLE_POISSON", sample_poisson_function,
                                "sample_poisson_function"),
      functions::function_entry("SAMPLE_LOGNORMAL", sample_lognormal_function,
                                "sample_lognormal_function"),
      functions::function_entry("SAMPLE_GEOMETRIC", sample_geometric_function,
                                "sample_geometric_function"),
      functions::function_entry("SAMPLE_WEIBULL", sample_weibull_function,
                                "sample_weibull_function"),
  };
  // The module refers to the table above, and both are static, so the reference handed out stays
  // valid for the whole run of the program.
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.business.simulations", entries};
  return module;
}

} // namespace tarnvale::translator::functions::business
