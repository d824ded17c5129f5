#include "components/translator/functions/business/business_sqlg.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "components/registry/features.h"
#include "components/translator/functions/business/simulations.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/sqlg/nodes.h"
#include "shared/better_enum.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::business {

using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using sqltree::NodeList;
using value::Value;

namespace {

SqlglotNode num(std::int64_t n) {
  return sqltree::literal_number(std::to_string(n));
}
SqlglotNode num(std::string_view text) {
  return sqltree::literal_number(text);
}
SqlglotNode str(std::string_view text) {
  return sqltree::literal_string(text);
}
SqlglotNode mk(Kind kind, std::vector<sqltree::Node::ArgEntry> args) {
  return sqltree::make(kind, std::move(args));
}
SqlglotNode bin(Kind kind, const SqlglotNode& left, const SqlglotNode& right) {
  return mk(kind, {{"this", left}, {"expression", right}});
}
// A node that stands in a second place of a tree is a copy of the first: every node has one
// parent, which the optimisation passes rely on.
SqlglotNode again(const SqlglotNode& n) {
  return n->copy();
}
SqlglotNode case_when(const SqlglotNode& condition, const SqlglotNode& then,
                      const SqlglotNode& otherwise) {
  return mk(Kind::Case, {{"ifs", NodeList{mk(Kind::If, {{"this", condition}, {"true", then}})}},
                         {"default", otherwise}});
}
SqlglotNode data_type(const SqlgBuild& b, std::string_view type_sql) {
  return sql::_sqlg_data_type(b, type_sql);
}
SqlglotNode cast_to(const SqlgBuild& b, const SqlglotNode& e, std::string_view type_sql) {
  return sqltree::cast(e, data_type(b, type_sql), false);
}
SqlglotNode cast_to_feature(const SqlgBuild& b, const SqlglotNode& e) {
  return sqltree::cast(e, b.type_for(), false);
}
SqlglotNode lambda(const SqlglotNode& body, NodeList parameters) {
  return mk(Kind::Lambda, {{"this", body}, {"expressions", std::move(parameters)}});
}
SqlglotNode ident(std::string_view name) {
  return sqltree::to_identifier(name);
}
SqlglotNode param(const SqlgBuild& b, std::string_view name) {
  return b.recurse(b.p(name));
}
// A day interval: INTERVAL n DAY.
SqlglotNode days(std::int64_t n) {
  return mk(Kind::Interval, {{"this", num(n)}, {"unit", sqltree::var("DAY")}});
}

[[noreturn]] void not_supported(const SqlgBuild& b, std::string_view function) {
  std::string code(function);
  for (char& c : code)
    if (c == '_')
      c = '-';
  b.raise_user_exception(code + "-NOT-SUPPORTED-DIALECT",
                         std::string(function) + "() is not available for SQL dialect " +
                             std::string(shared::member_name(b.ctx->base_language)) +
                             " when defining " + b.defining_feature_label() + ".");
}

// A bit shift. The SQL library writes a shift node for Trino as a function Trino does not have
// (BITWISE_ARITHMETIC_SHIFT_LEFT); Trino's own names are written as plain calls.
SqlglotNode bit_shift(const SqlgBuild& b, Kind kind, const SqlglotNode& value,
                      const SqlglotNode& count) {
  if (b.ctx->base_language == LanguageEnum::TRINO)
    return sqltree::anonymous(kind == Kind::BitwiseLeftShift ? "bitwise_left_shift"
                                                             : "bitwise_right_shift",
                              {value, count});
  return bin(kind, value, count);
}

} // namespace

// --- Shared shapes ---------------------------------------------------------------------------

SqlglotNode _sqlg_bigint(const SqlgBuild& b, const SqlglotNode& expr) {
  return cast_to(b, expr, "BIGINT");
}

SqlglotNode _sqlg_double(const SqlgBuild& b, const SqlglotNode& expr) {
  return cast_to(b, expr, "DOUBLE");
}

SqlglotNode _sqlg_power_of_two_mask(const SqlgBuild& b, const SqlglotNode& length_days) {
  return bin(Kind::Sub, _sqlg_bigint(b, bin(Kind::Pow, num(2), length_days)), num(1));
}

SqlglotNode _sqlg_date_diff_days(const SqlgBuild& b, const SqlglotNode& start,
                                 const SqlglotNode& end) {
  if (b.ctx->base_language == LanguageEnum::DATAFUSION) {
    const SqlglotNode diff =
        bin(Kind::Sub, cast_to(b, end, "TIMESTAMP"), cast_to(b, start, "TIMESTAMP"));
    return _sqlg_bigint(b, sqlg::sqlg_func("date_part", {str("day"), diff}));
  }
  return mk(Kind::DateDiff, {{"this", end}, {"expression", start}, {"unit", str("day")}});
}

SqlglotNode _sqlg_struct_field(const SqlglotNode& row, std::string_view field_name,
                               LanguageEnum base_language) {
  if (base_language == LanguageEnum::DATAFUSION)
    return mk(Kind::Bracket,
              {{"this", row}, {"expressions", NodeList{str(value::str_lower(field_name))}}});
  return bin(Kind::Dot, row, sqlg::_row_field_identifier(field_name, base_language));
}

SqlglotNode _sqlg_dpipe(const SqlglotNode& left, const SqlglotNode& right) {
  return bin(Kind::DPipe, left, right);
}

// --- Activity bits ---------------------------------------------------------------------------

SqlglotNode _sqlg_null_for_null(const SqlgBuild& b, const SqlglotNode& result,
                                const std::vector<std::string>& positions,
                                const std::vector<std::string>& non_negative) {
  NodeList tests;
  for (const std::string& position : positions)
    if (const auto argument = b.p(position); b.ne(argument))
      tests.push_back(sqltree::is_null(b.recurse(argument)));
  for (const std::string& position : non_negative)
    if (const auto argument = b.p(position); b.ne(argument))
      tests.push_back(bin(Kind::LT, b.recurse(argument), num(0)));
  if (tests.empty())
    return result;
  return sqltree::case_()
      ->when(sqltree::or_(tests, false), sqltree::null(), false)
      ->else_(result, false);
}

SqlglotNode _sqlg_to_activity_bits(const SqlgBuild& b) {
  const SqlglotNode activity = param(b, "activity");
  const SqlglotNode date_ref = param(b, "date_ref");
  const LanguageEnum language = b.ctx->base_language;
  // The guard: the earliest date lies more than the window before the reference date, or the
  // caller says the user was active before.
  SqlglotNode condition =
      bin(Kind::LT,
          _sqlg_date_diff_days(b, again(date_ref), mk(Kind::ArrayMin, {{"this", again(activity)}})),
          num(-ACTIVITY_BITS_MAX_DAYS));
  if (const auto active_before = b.p("active_before"); b.ne(active_before))
    condition = sqltree::or_({condition, b.recurse(active_before)}, false);
  const SqlglotNode guard =
      bit_shift(b, Kind::BitwiseLeftShift, _sqlg_bigint(b, case_when(condition, num(1), num(0))),
                num(ACTIVITY_BITS_MAX_DAYS));

  if (language == LanguageEnum::TRINO) {
    const SqlglotNode shift = cast_to(
        b, mk(Kind::Neg, {{"this", _sqlg_date_diff_days(b, again(date_ref), ident("date"))}}),
        "INTEGER");
    const SqlglotNode filtered =
        bin(Kind::ArrayFilter, activity,
            lambda(bin(Kind::LTE, ident("date"), again(date_ref)), NodeList{ident("date")}));
    // Each date becomes its bit before the fold, whose seed then has the elements' type.
    const SqlglotNode bits =
        bin(Kind::Transform, filtered,
            lambda(bit_shift(b, Kind::BitwiseLeftShift, _sqlg_bigint(b, num(1)), shift),
                   NodeList{ident("date")}));
    const SqlglotNode step = lambda(bin(Kind::BitwiseOr, ident("acc"), ident("bit")),
                                    NodeList{ident("acc"), ident("bit")});
    const SqlglotNode fold = sqlg::sqlg_func(
        "reduce",
        // The fold's state is a BIGINT from the start: Trino's reduce keeps the seed's type.
        {bits, _sqlg_bigint(b, num(0)), step, lambda(ident("acc"), NodeList{ident("acc")})});
    // A date as many days back as the window holds lies just before it: its bit is the guard's,
    // as DuckDB's sum sets it, or that day's activity would be lost.
    const SqlglotNode window = bin(Kind::BitwiseAnd, _sqlg_bigint(b, fold),
                                   _sqlg_power_of_two_mask(b, num(ACTIVITY_BITS_MAX_DAYS + 1)));
    return _sqlg_bigint(b, bin(Kind::BitwiseOr, guard, window));
  }
  if (language == LanguageEnum::DUCKDB) {
    // A date the array repeats is one active day: each distinct power of two is added once.
    const SqlglotNode power = _sqlg_bigint(
        b, bin(Kind::Pow, num(2), _sqlg_date_diff_days(b, ident("date"), again(date_ref))));
    const SqlglotNode sum =
        mk(Kind::Sum, {{"this", mk(Kind::Distinct, {{"expressions", NodeList{power}}})}});
    const SqlglotNode source =
        mk(Kind::Unnest, {{"expressions", NodeList{activity}},
                          {"alias", mk(Kind::TableAlias, {{"this", ident("t")},
                                                          {"columns", NodeList{ident("date")}}})}});
    SqlglotNode query = sqltree::select({sum})->from_(mk(Kind::From, {{"this", source}}), false);
    query = query->where(
        {sqltree::and_({bin(Kind::GTE, ident("date"),
                            bin(Kind::Sub, again(date_ref), days(ACTIVITY_BITS_MAX_DAYS))),
                        bin(Kind::LTE, ident("date"), again(date_ref))},
                       false)},
        true, false);
    const SqlglotNode total =
        _sqlg_bigint(b, mk(Kind::Coalesce, {{"this", mk(Kind::Subquery, {{"this", query}})},
                                            {"expressions", NodeList{num(0)}}}));
    return bin(Kind::BitwiseOr, guard, total);
  }
  // The serving runtime has no lambdas and no subquery over an unnested array: nothing there turns
  // each date into its bit.
  not_supported(b, "TO_ACTIVITY_BITS");
}

SqlglotNode _sqlg_from_activity_bits(const SqlgBuild& b) {
  const SqlglotNode bits = param(b, "activity_bits");
  const SqlglotNode date_ref = param(b, "date_ref");
  const LanguageEnum language = b.ctx->base_language;
  const SqlglotNode cap = num(ACTIVITY_BITS_MAX_DAYS - 1);
  if (language == LanguageEnum::TRINO) {
    // Each position of the window is tested as a bit of the BIGINT, as DuckDB tests it: the text
    // in base 2 of a negative value is its sign and magnitude, not its bits. No day set gives
    // NULL, as DuckDB's aggregate of no rows does.
    const SqlglotNode series = mk(Kind::GenerateSeries, {{"start", num(0)}, {"end", cap}});
    const SqlglotNode set =
        bin(Kind::NEQ,
            bin(Kind::BitwiseAnd, bits,
                bit_shift(b, Kind::BitwiseLeftShift, _sqlg_bigint(b, num(1)), ident("p"))),
            num(0));
    const SqlglotNode date =
        mk(Kind::DateAdd, {{"this", date_ref},
                           {"expression", mk(Kind::Neg, {{"this", ident("p")}})},
                           {"unit", sqltree::var("DAY")}});
    const SqlglotNode per_position = case_when(set, date, sqltree::null());
    const SqlglotNode mapping =
        bin(Kind::Transform, series, lambda(per_position, NodeList{ident("p")}));
    const SqlglotNode filter =
        bin(Kind::ArrayFilter, mapping,
            lambda(mk(Kind::Not, {{"this", sqltree::is_(ident("d"), sqltree::null())}}),
                   NodeList{ident("d")}));
    return cast_to_feature(b,
                           bin(Kind::Nullif, filter,
                               cast_to_feature(b, mk(Kind::Array, {{"expressions", NodeList{}}}))));
  }
  if (language == LanguageEnum::DUCKDB) {
    // A negative value (bit 63 set) has no logarithm: every position of the window is read.
    const SqlglotNode span = case_when(
        bin(Kind::GT, bits, num(0)),
        bin(Kind::Add, num(1), _sqlg_bigint(b, bin(Kind::Log, num(2), again(bits)))), again(cap));
    const SqlglotNode upper = mk(Kind::Least, {{"this", cap}, {"expressions", NodeList{span}}});
    const SqlglotNode positions = sqltree::select({sqltree::alias_(
        mk(Kind::Unnest, {{"expressions", NodeList{mk(Kind::GenerateSeries,
                                                      {{"start", num(0)}, {"end", upper}})}}}),
        "position")});
    const SqlglotNode bit_test =
        bin(Kind::NEQ,
            bin(Kind::BitwiseAnd, again(bits),
                bit_shift(b, Kind::BitwiseLeftShift, num(1), ident("position"))),
            num(0));
    const SqlglotNode interval =
        cast_to(b, _sqlg_dpipe(cast_to(b, ident("position"), "VARCHAR"), str(" days")), "INTERVAL");
    const SqlglotNode date = cast_to(b, bin(Kind::Sub, date_ref, interval), "DATE");
    SqlglotNode query = sqltree::select({mk(Kind::ArrayAgg, {{"this", date}})});
    query = query->from_(positions->subquery("", false), false);
    query = query->where({bit_test}, true, false);
    return cast_to_feature(b, mk(Kind::Subquery, {{"this", query}}));
  }
  not_supported(b, "FROM_ACTIVITY_BITS");
}

SqlglotNode _sqlg_update_activity_bit(const SqlgBuild& b) {
  const SqlglotNode bits = param(b, "activity_bits");
  const SqlglotNode active = param(b, "is_active");
  const SqlglotNode mask = _sqlg_power_of_two_mask(b, num(ACTIVITY_BITS_MAX_DAYS));
  // Any of the bits 55 to 62 sets the guard: masked, the test reads the same whether the engine
  // shifts a negative value in with its sign (DuckDB) or with zeros (Trino, BigQuery).
  const SqlglotNode guard_test = bin(
      Kind::NEQ,
      bin(Kind::BitwiseAnd,
          bit_shift(b, Kind::BitwiseRightShift, bits, num(ACTIVITY_BITS_MAX_DAYS - 1)), num(255)),
      num(0));
  const SqlglotNode guard =
      bit_shift(b, Kind::BitwiseLeftShift, _sqlg_bigint(b, case_when(guard_test, num(1), num(0))),
                num(ACTIVITY_BITS_MAX_DAYS));
  // The day bits that stay in the window are kept before they move: a shift of a value with bit
  // 62 or 63 set leaves BIGINT, which DuckDB refuses.
  const SqlglotNode aged =
      bit_shift(b, Kind::BitwiseLeftShift,
                bin(Kind::BitwiseAnd, again(bits),
                    _sqlg_power_of_two_mask(b, num(ACTIVITY_BITS_MAX_DAYS - 1))),
                num(1));
  const SqlglotNode today = _sqlg_bigint(b, case_when(active, num(1), num(0)));
  return bin(Kind::BitwiseOr, guard,
             bin(Kind::BitwiseAnd, bin(Kind::BitwiseOr, aged, today), mask));
}

SqlglotNode _sqlg_binary_representation(const SqlgBuild& b) {
  const SqlglotNode bits = param(b, "activity_bits");
  // BigQuery and the serving runtime have no base conversion the SQL library can write.
  if (b.ctx->base_language == LanguageEnum::BIGQUERY ||
      b.ctx->base_language == LanguageEnum::DATAFUSION)
    not_supported(b, "BINARY_REPRESENTATION");
  if (b.ctx->base_language != LanguageEnum::DUCKDB)
    return sqlg::sqlg_func("to_base", {bits, num(2)});
  // DuckDB's to_base refuses a negative value when the query runs: the text is its sign and
  // magnitude, as Trino writes it, the magnitude in halves so that the smallest BIGINT is not
  // negated.
  const SqlglotNode halves = sqlg::sqlg_func(
      "to_base", {bin(Kind::Sub, num(0), bin(Kind::IntDiv, again(bits), num(2))), num(2)});
  const SqlglotNode last =
      cast_to(b, bin(Kind::Sub, num(0), bin(Kind::Mod, again(bits), num(2))), "VARCHAR");
  const SqlglotNode negative =
      _sqlg_dpipe(str("-"), sqlg::sqlg_func("ltrim", {_sqlg_dpipe(halves, last), str("0")}));
  return case_when(bin(Kind::LT, bits, num(0)), negative,
                   sqlg::sqlg_func("to_base", {again(bits), num(2)}));
}

SqlglotNode _sqlg_offset_days(const SqlgBuild& b) {
  const auto offset = b.p("offset_days");
  return b.ne(offset) ? b.recurse(offset) : num(0);
}

SqlglotNode _sqlg_length_days_previous(const SqlgBuild& b) {
  const auto previous = b.p("length_days_previous");
  return b.ne(previous) ? b.recurse(previous) : param(b, "length_days_current");
}

namespace {

// The mask of a window's `length_days` lowest bits. BIGINT holds no 2^63: the mask is built from
// 2^(length - 1), so that a window of 63 days or more reads bits 0 to 62 of the shifted value; a
// negative length gives no window (NULL). No shift is involved: the serving runtime writes a
// shift as a division by a power of two, which 2^63 would leave BIGINT for.
SqlglotNode window_mask(const SqlgBuild& b, const SqlglotNode& length_days) {
  const SqlglotNode half = _sqlg_bigint(
      b,
      bin(Kind::Pow, num(2),
          bin(Kind::Sub,
              mk(Kind::Least, {{"this", again(length_days)}, {"expressions", NodeList{num(63)}}}),
              num(1))));
  const SqlglotNode mask = bin(
      Kind::Add, bin(Kind::Mul, mk(Kind::Paren, {{"this", bin(Kind::Sub, half, num(1))}}), num(2)),
      num(1));
  return mk(
      Kind::Paren,
      {{"this",
        mk(Kind::Case,
           {{"ifs",
             NodeList{mk(Kind::If, {{"this", bin(Kind::GTE, length_days, num(1))}, {"true", mask}}),
                      mk(Kind::If, {{"this", bin(Kind::EQ, again(length_days), num(0))},
                                    {"true", num(0)}})}}})}});
}

// A period that starts `offset_days` back: NULL for an offset below 0, which names days that are
// not recorded (and which BigQuery refuses to shift by).
SqlglotNode period_offset(const SqlglotNode& offset_days) {
  if (offset_days->kind() == Kind::Literal && offset_days->name() == "0")
    return offset_days;
  return case_when(bin(Kind::GTE, offset_days, num(0)), again(offset_days), sqltree::null());
}

} // namespace

SqlglotNode _sqlg_activity_window_bits(const SqlgBuild& b, const SqlglotNode& bits,
                                       const SqlglotNode& length_days,
                                       const SqlglotNode& offset_days) {
  return bin(Kind::BitwiseAnd,
             bit_shift(b, Kind::BitwiseRightShift, bits, period_offset(offset_days)),
             window_mask(b, length_days));
}

SqlglotNode _sqlg_bit_count(const SqlgBuild& b, const SqlglotNode& value) {
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::TRINO)
    return _sqlg_bigint(b, sqlg::sqlg_func("bit_count", {value, num(64)}));
  if (language == LanguageEnum::DATAFUSION) {
    // The runtime counts no bits and reads no lambdas: each hex digit of the (never negative)
    // window is replaced by as many marks as it has bits set, and the marks are counted. The
    // value is named once; NULL bits give NULL.
    static constexpr const char* kMarks[] = {"",  "x",  "x",  "xx",  "x",  "xx",  "xx",  "xxx",
                                             "x", "xx", "xx", "xxx", "xx", "xxx", "xxx", "xxxx"};
    static constexpr char kDigits[] = "0123456789abcdef";
    SqlglotNode text = sqlg::sqlg_func("lower", {sqlg::sqlg_func("to_hex", {value})});
    for (int d = 0; d < 16; ++d)
      text = sqlg::sqlg_func("replace", {text, str(std::string(1, kDigits[d])), str(kMarks[d])});
    return _sqlg_bigint(b, sqlg::sqlg_func("length", {text}));
  }
  return _sqlg_bigint(b, sqlg::sqlg_func("bit_count", {value}));
}

namespace {

SqlglotNode window_of_call(const SqlgBuild& b) {
  const SqlglotNode bits = param(b, "activity_bits");
  const SqlglotNode length = param(b, "length_days");
  const SqlglotNode offset = _sqlg_offset_days(b);
  return _sqlg_activity_window_bits(b, bits, length, offset);
}

} // namespace

SqlglotNode _sqlg_is_active(const SqlgBuild& b) {
  return bin(Kind::GT, window_of_call(b), num(0));
}

SqlglotNode _sqlg_count_active(const SqlgBuild& b) {
  if (b.ctx->base_language != LanguageEnum::DUCKDB)
    return _sqlg_bit_count(b, window_of_call(b));
  // DuckDB shifts a negative BIGINT's sign in, and a window reaching past bit 63 would count
  // each copy of it as a day: the bits, read as unsigned, shift zeros in as Trino's and
  // BigQuery's integers do.
  const SqlglotNode bits = cast_to(b, cast_to(b, param(b, "activity_bits"), "BIT"), "UBIGINT");
  return _sqlg_bit_count(
      b, _sqlg_activity_window_bits(b, bits, param(b, "length_days"), _sqlg_offset_days(b)));
}

SqlglotNode _sqlg_recency(const SqlgBuild& b) {
  const SqlglotNode bits = param(b, "activity_bits");
  // The lowest set bit is isolated among bits 0 to 62, whose negation cannot overflow; a value
  // with bit 63 alone set is 63.
  const auto low = [&] { return bin(Kind::BitwiseAnd, again(bits), num("9223372036854775807")); };
  const SqlglotNode lowest = bin(Kind::BitwiseAnd, low(), bin(Kind::Sub, num(0), low()));
  const SqlglotNode guarded = bin(Kind::Nullif, lowest, num(0));
  return case_when(bin(Kind::EQ, low(), num(0)),
                   case_when(bin(Kind::LT, bits, num(0)), num(63), sqltree::null()),
                   _sqlg_bigint(b, bin(Kind::Log, num(2), guarded)));
}

SqlglotNode _sqlg_activity_status(const SqlgBuild& b) {
  const SqlglotNode bits = param(b, "activity_bits");
  const SqlglotNode current_length = param(b, "length_days_current");
  const SqlglotNode previous_length = _sqlg_length_days_previous(b);
  const SqlglotNode current =
      bin(Kind::GT, _sqlg_activity_window_bits(b, bits, current_length, num(0)), num(0));
  const SqlglotNode previous = bin(
      Kind::GT, _sqlg_activity_window_bits(b, again(bits), previous_length, again(current_length)),
      num(0));
  // The bits from the guard up are tested against 0, which reads the same whether the engine
  // shifts a sign in (DuckDB) or zeros (Trino, BigQuery).
  const SqlglotNode before =
      bin(Kind::NEQ,
          bit_shift(b, Kind::BitwiseRightShift, again(bits), num(ACTIVITY_BITS_MAX_DAYS)), num(0));
  const SqlglotNode active = case_when(previous, str("retained"), str("resurrected"));
  const SqlglotNode inactive = case_when(again(previous), str("churned"), str("stale"));
  const SqlglotNode middle = case_when(current, active, inactive);
  const SqlglotNode is_new =
      sqltree::and_({again(current), mk(Kind::Not, {{"this", again(previous)}}),
                     mk(Kind::Not, {{"this", before}})},
                    false);
  return case_when(is_new, str("new"), middle);
}

// --- Time travel -----------------------------------------------------------------------------

namespace {

// The feature's type for the CAST of a chosen state or of the records: a field the query left
// untyped (a bare NULL) is BIGINT, as the row constructor writes it, since no dialect can name an
// unknown type.
SqlglotNode cast_to_history_type(const SqlgBuild& b, const SqlglotNode& e) {
  const auto type = registry::get_feature_type(b.identifier, *b.ctx->local_features);
  if (!type || !type->has_unspecified())
    return cast_to_feature(b, e);
  return sqltree::cast(
      e,
      sqlg::type_to_sqlglot(*type->with_unspecified_as(datamodel::scalar_type("BIGINT")),
                            b.ctx->base_language),
      false);
}

// Of the states in force at the point, the newest is read, the first in array order among states
// of one time; a state of any date counts, and no state in force gives NULL. The fields are read
// by name, so a state's time and value may stand anywhere in its row and its other fields stay.
// The states in force are bound once to a lambda parameter, and no table alias is introduced that
// a bound column could be read as. `read` takes the chosen state (NULL when there is none: Trino
// reads it with ELEMENT_AT, as its subscript stops the query on an empty array).
SqlglotNode scd_state_at_time(LanguageEnum language, const SqlglotNode& scd_array,
                              const SqlglotNode& point_in_time,
                              const std::function<SqlglotNode(SqlglotNode)>& read) {
  const auto time_of = [&](std::string_view name) {
    return _sqlg_struct_field(ident(name), "time_update", language);
  };
  const bool duckdb = language == LanguageEnum::DUCKDB;
  const SqlglotNode in_force =
      bin(Kind::ArrayFilter, scd_array,
          lambda(bin(Kind::GTE, point_in_time, time_of("_scd")), NodeList{ident("_scd")}));
  const SqlglotNode newest_time = sqlg::sqlg_func(
      duckdb ? "list_max" : "array_max",
      {bin(Kind::Transform, ident("_f"), lambda(time_of("_s"), NodeList{ident("_s")}))});
  const SqlglotNode newest =
      bin(Kind::ArrayFilter, ident("_f"),
          lambda(bin(Kind::EQ, time_of("_scd"), newest_time), NodeList{ident("_scd")}));
  const SqlglotNode first = duckdb ? sqltree::bracket(newest, num(0), 0, false)
                                   : sqltree::bracket(newest, num(1), 1, true);
  const SqlglotNode state = read(mk(Kind::Paren, {{"this", first}}));
  const SqlglotNode bound = bin(Kind::Transform, sqltree::array(NodeList{in_force}),
                                lambda(state, NodeList{ident("_f")}));
  return sqltree::bracket(bound, num(0), 0, false);
}

} // namespace

SqlglotNode _sqlg_scd_at_time(const SqlgBuild& b) {
  const SqlglotNode array = param(b, "scd");
  const SqlglotNode point = param(b, "point_in_time");
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::TRINO || language == LanguageEnum::DUCKDB)
    return cast_to_history_type(
        b, scd_state_at_time(language, array, point, [](SqlglotNode state) { return state; }));
  if (language == LanguageEnum::DATAFUSION) {
    const SqlglotNode source =
        language == LanguageEnum::DATAFUSION
            ? sql::_sqlg_df_select_unnest(array, "_row")
            : mk(Kind::Unnest,
                 {{"expressions", NodeList{array}},
                  {"alias", mk(Kind::TableAlias,
                               {{"this", ident("t")}, {"columns", NodeList{ident("_row")}}})}});
    SqlglotNode query =
        sqltree::select({ident("_row")})->from_(mk(Kind::From, {{"this", source}}), false);
    query = query->where(
        {bin(Kind::GTE, point, _sqlg_struct_field(ident("_row"), "time_update", language))}, true,
        false);
    query = query->order_by(
        {sqltree::ordered(_sqlg_struct_field(ident("_row"), "time_update", language), true)}, true,
        false);
    query = query->limit(num(1), false);
    const SqlglotNode subquery = mk(Kind::Subquery, {{"this", query}});
    return language == LanguageEnum::DATAFUSION ? subquery : cast_to_feature(b, subquery);
  }
  not_supported(b, "SCD_AT_TIME");
}

SqlglotNode _sqlg_scd_value_at_time(const SqlgBuild& b, const SqlglotNode& scd_array,
                                    const SqlglotNode& point_in_time) {
  const LanguageEnum language = b.ctx->base_language;
  return scd_state_at_time(language, scd_array, point_in_time, [language](SqlglotNode state) {
    return _sqlg_struct_field(state, "value", language);
  });
}

SqlglotNode _sqlg_scd_value_at_time_df(const SqlgBuild&, const SqlglotNode& scd_array,
                                       const SqlglotNode& point_in_time) {
  const LanguageEnum df = LanguageEnum::DATAFUSION;
  const SqlglotNode source = sql::_sqlg_df_select_unnest(scd_array, "_scd");
  SqlglotNode query = sqltree::select({_sqlg_struct_field(ident("_scd"), "value", df)})
                          ->from_(mk(Kind::From, {{"this", source}}), false);
  query = query->where(
      {bin(Kind::GTE, point_in_time, _sqlg_struct_field(ident("_scd"), "time_update", df))}, true,
      false);
  query = query->order_by(
      {sqltree::ordered(_sqlg_struct_field(ident("_scd"), "time_update", df), true)}, true, false);
  query = query->limit(num(1), false);
  return mk(Kind::Subquery, {{"this", query}});
}

SqlglotNode _sqlg_accumulation_at_time(const SqlgBuild& b) {
  const SqlglotNode array = param(b, "accumulation");
  const SqlglotNode point = param(b, "point_in_time");
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::DATAFUSION)
    return _sqlg_accumulation_at_time_df(b);
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO)
    not_supported(b, "ACCUMULATION_AT_TIME");
  const auto fields = b.gto(b.p("accumulation"))->get_array_inner_type()->get_row_inner_type();
  // A record without a time_delete exists at every point from its creation on.
  const SqlglotNode deleted = _sqlg_struct_field(ident("x"), "time_delete", language);
  const SqlglotNode condition = sqltree::and_(
      {bin(Kind::GTE, point, _sqlg_struct_field(ident("x"), "time_create", language)),
       mk(Kind::Paren, {{"this", sqltree::or_({sqltree::is_null(deleted),
                                               bin(Kind::LTE, again(point), again(deleted))},
                                              false)}})},
      false);
  const SqlglotNode retained =
      bin(Kind::ArrayFilter, array, lambda(condition, NodeList{ident("x")}));
  NodeList values;
  for (const auto& field : fields) {
    const SqlglotNode read = _sqlg_struct_field(ident("x"), field.name, language);
    values.push_back(field.field_type && field.field_type->is_scd()
                         ? _sqlg_scd_value_at_time(b, read, again(point))
                         : read);
  }
  const SqlglotNode mapped =
      bin(Kind::Transform, retained,
          lambda(sqlg::sqlg_func("row", std::move(values)), NodeList{ident("x")}));
  return cast_to_history_type(b, mapped);
}

SqlglotNode _sqlg_accumulation_at_time_df(const SqlgBuild& b) {
  const LanguageEnum df = LanguageEnum::DATAFUSION;
  const SqlglotNode array = param(b, "accumulation");
  const SqlglotNode point = param(b, "point_in_time");
  const auto fields = b.gto(b.p("accumulation"))->get_array_inner_type()->get_row_inner_type();
  const SqlglotNode created = _sqlg_struct_field(ident("x"), "time_create", df);
  const SqlglotNode deleted = _sqlg_struct_field(ident("x"), "time_delete", df);
  const SqlglotNode condition = sqltree::and_(
      {bin(Kind::GTE, point, created), sqltree::or_({sqltree::is_(deleted, sqltree::null()),
                                                     bin(Kind::LTE, again(point), again(deleted))},
                                                    false)},
      false);
  std::vector<std::pair<std::string, SqlglotNode>> pairs;
  for (const auto& field : fields) {
    const SqlglotNode read = _sqlg_struct_field(ident("x"), field.name, df);
    pairs.emplace_back(field.name, field.field_type && field.field_type->is_scd()
                                       ? _sqlg_scd_value_at_time_df(b, read, again(point))
                                       : read);
  }
  SqlglotNode inner = sqltree::select({sqltree::alias_(sql::_sqlg_struct_pack(b, pairs), "row")});
  inner = inner->from_(mk(Kind::From, {{"this", sql::_sqlg_df_select_unnest(array, "x")}}), false);
  inner = inner->where({condition}, true, false);
  SqlglotNode outer = sqltree::select({mk(Kind::ArrayAgg, {{"this", sqltree::column("row")}})});
  outer = outer->from_(inner->subquery("active_rows", false), false);
  return mk(Kind::Coalesce,
            {{"this", mk(Kind::Subquery, {{"this", outer}})},
             {"expressions", NodeList{mk(Kind::Array, {{"expressions", NodeList{}}})}}});
}

// --- Simulations -----------------------------------------------------------------------------

SqlglotNode _sqlg_hash01(const SqlgBuild& b, const SqlglotNode& key) {
  const LanguageEnum language = b.ctx->base_language;
  const SqlglotNode power = bin(Kind::Pow, num(2), num(60));
  // BigQuery's MD5 gives bytes; the library writes the digest node there as their hexadecimal
  // text, and its cast of a '0x' text to INT64 reads hexadecimal digits as DuckDB's does.
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::BIGQUERY) {
    const SqlglotNode digits =
        mk(Kind::Substring,
           {{"this", mk(Kind::MD5, {{"this", key}})}, {"start", num(1)}, {"length", num(15)}});
    return bin(Kind::Div, _sqlg_double(b, _sqlg_bigint(b, _sqlg_dpipe(str("0x"), digits))), power);
  }
  if (language == LanguageEnum::TRINO) {
    // The library writes the digest node for Trino as the hexadecimal text of the MD5 of the
    // key's UTF-8 bytes (LOWER(TO_HEX(MD5(TO_UTF8(key))))): the key goes in as text, since a
    // VARBINARY would reach TO_UTF8, which takes text only.
    const SqlglotNode digest = mk(Kind::MD5, {{"this", key}});
    const SqlglotNode digits =
        mk(Kind::Substring, {{"this", digest}, {"start", num(1)}, {"length", num(15)}});
    return bin(Kind::Div,
               _sqlg_double(b, _sqlg_bigint(b, sqlg::sqlg_func("from_base", {digits, num(16)}))),
               power);
  }
  if (language == LanguageEnum::DATAFUSION)
    return sqlg::sqlg_func("hash01", {key});
  not_supported(b, "HASH01");
}

SqlglotNode _sqlg_hash01_uniform(const SqlgBuild& b, const SqlglotNode& key,
                                 const SqlglotNode& lower, const SqlglotNode& upper) {
  // Halves of the bounds, doubled after: a range wider than the largest double has a width that is
  // no double, half of it is one; halving and doubling are exact, so narrower ranges draw as
  // lower + (upper - lower) * u does.
  const auto half = [](const SqlglotNode& n) {
    return bin(Kind::Div, mk(Kind::Paren, {{"this", n}}), num("2E0"));
  };
  const SqlglotNode width =
      mk(Kind::Paren, {{"this", bin(Kind::Sub, half(upper), half(again(lower)))}});
  const SqlglotNode u = _sqlg_hash01(b, key);
  const SqlglotNode sum = bin(Kind::Add, half(lower), bin(Kind::Mul, width, u));
  return bin(Kind::Mul, mk(Kind::Paren, {{"this", sum}}), num("2E0"));
}

SqlglotNode _sqlg_hash01_key_with_prefix(const SqlgBuild& b, std::string_view prefix,
                                         const SqlglotNode& key) {
  return _sqlg_hash01(b, _sqlg_dpipe(str(prefix), key));
}

SqlglotNode _sqlg_hash01_fn(const SqlgBuild& b) {
  return _sqlg_hash01(b, param(b, "hashing_key"));
}

namespace {

// The running sums of the proportions bound to `_tv_lp_w`, each a left fold of its prefix, so
// that NULL propagates and the additions round as (((w1 + w2) + w3) + ...) rounds them.
SqlglotNode running_sums(const SqlgBuild& b, LanguageEnum language, std::size_t n) {
  const SqlglotNode add = lambda(bin(Kind::Add, ident("_tv_lp_s"), ident("_tv_lp_x")),
                                 {ident("_tv_lp_s"), ident("_tv_lp_x")});
  SqlglotNode prefix_sum;
  SqlglotNode series;
  if (language == LanguageEnum::DUCKDB) {
    prefix_sum = sqlg::sqlg_func(
        "list_reduce",
        {sql::_sqlg_slice_bracket(ident("_tv_lp_w"), num(1), ident("_tv_lp_i"), nullptr), add});
    series = sqlg::sqlg_func("range", {num(1), num(static_cast<std::int64_t>(n) + 1)});
  } else {
    prefix_sum = sqlg::sqlg_func(
        "reduce", {sqlg::sqlg_func("slice", {ident("_tv_lp_w"), num(2),
                                             bin(Kind::Sub, ident("_tv_lp_i"), num(1))}),
                   sql::_sqlg_array_element_at(b, ident("_tv_lp_w"), num(1)), add,
                   lambda(ident("_tv_lp_s"), {ident("_tv_lp_s")})});
    series = sqlg::sqlg_func("sequence", {num(1), num(static_cast<std::int64_t>(n))});
  }
  return mk(Kind::Transform,
            {{"this", series}, {"expression", lambda(prefix_sum, {ident("_tv_lp_i")})}});
}

} // namespace

SqlglotNode _sqlg_sample_value(const SqlgBuild& b) {
  const LanguageEnum language = b.ctx->base_language;
  const SqlglotNode key = param(b, "hashing_key");
  const auto weight_exprs = b.inner_exprs(b.p("proportions"));
  NodeList values;
  for (auto exprs = b.inner_exprs(b.p("values")); const auto& e : *exprs)
    values.push_back(b.recurse(e));
  // The arrays pair position by position; a shape the pairing refuses stops the builder before
  // any hash is built.
  const std::size_t n = weight_exprs ? weight_exprs->size() : 0;
  if (n == 0 || values.size() != n)
    b.raise_user_exception("SAMPLE-VALUE-ARRAYS-MISMATCH",
                           simulations::sample_value_mismatch_message(b.defining_feature_label(),
                                                                      std::to_string(values.size()),
                                                                      std::to_string(n)));
  const SqlglotNode hash = _sqlg_hash01(b, key);
  const bool lambdas = language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO;
  const auto sums = simulations::sample_value_literal_sums(*weight_exprs);
  if (!sums && !lambdas)
    b.raise_user_exception(simulations::SAMPLE_VALUE_NOT_SUPPORTED,
                           simulations::sample_value_not_supported_message(language));
  // Literal proportions: each running sum is one number, written as its type writes it.
  const auto sum_at = [&](std::size_t i) -> SqlglotNode {
    if (!sums)
      return sql::_sqlg_array_element_at(b, ident("_tv_lp_c"),
                                         num(static_cast<std::int64_t>(i) + 1));
    const Value& v = (*sums)[i];
    if (v.is_int())
      return num(v.str());
    return sqltree::cast(str(value::float_repr(v.as_float())), data_type(b, "DOUBLE"), false);
  };
  const auto draw = [&] { return bin(Kind::Mul, hash->copy(), sum_at(n - 1)); };
  NodeList ifs;
  // Weights known only while the query runs: one below zero gives NULL, as the draws do outside
  // their domain (type inference refuses a literal one).
  if (!sums)
    ifs.push_back(mk(
        Kind::If,
        {{"this", bin(Kind::LT,
                      sqlg::sqlg_func(language == LanguageEnum::DUCKDB ? "list_min" : "array_min",
                                      {ident("_tv_lp_w")}),
                      num(0))},
         {"true", sqltree::null()}}));
  for (std::size_t i = 0; i < n; ++i) {
    const SqlglotNode drawn = lambdas ? ident("_tv_lp_u") : draw();
    ifs.push_back(mk(Kind::If, {{"this", bin(Kind::LT, drawn, sum_at(i))}, {"true", values[i]}}));
  }
  const SqlglotNode pick = mk(Kind::Case, {{"ifs", std::move(ifs)}});
  if (!lambdas)
    return pick;
  const SqlglotNode chosen = sql::_sqlg_bound_once(b, draw(), "_tv_lp_u", pick);
  if (sums)
    return chosen;
  NodeList weights;
  for (const auto& e : *weight_exprs)
    weights.push_back(b.recurse(e));
  return sql::_sqlg_bound_once(
      b, sqltree::array(std::move(weights)), "_tv_lp_w",
      sql::_sqlg_bound_once(b, running_sums(b, language, n), "_tv_lp_c", chosen));
}

SqlglotNode _sqlg_sample_uniform(const SqlgBuild& b) {
  const SqlglotNode key = param(b, "hashing_key");
  const SqlglotNode lower = param(b, "lower");
  const SqlglotNode upper = param(b, "upper");
  return _sqlg_hash01_uniform(b, key, lower, upper);
}

SqlglotNode _sqlg_sample_bool(const SqlgBuild& b) {
  const SqlglotNode key = param(b, "hashing_key");
  const SqlglotNode u = _sqlg_hash01_uniform(b, key, num(0), num(1));
  return bin(Kind::LT, u, param(b, "probability"));
}

SqlglotNode _sqlg_box_muller(const SqlgBuild& b, const SqlglotNode& key, const SqlglotNode& mean,
                             const SqlglotNode& stdev) {
  const SqlglotNode u1 = _sqlg_hash01_key_with_prefix(b, "X_", key);
  const SqlglotNode u2 = _sqlg_hash01_key_with_prefix(b, "Y_", again(key));
  const SqlglotNode radius =
      mk(Kind::Sqrt, {{"this", bin(Kind::Mul, num("-2"), mk(Kind::Ln, {{"this", u1}}))}});
  const SqlglotNode sine =
      mk(Kind::Sin, {{"this", bin(Kind::Mul, num("2"), bin(Kind::Mul, mk(Kind::Pi, {}), u2))}});
  return bin(Kind::Add, mean, bin(Kind::Mul, stdev, bin(Kind::Mul, radius, sine)));
}

SqlglotNode _sqlg_clamp(const SqlgBuild&, const SqlglotNode& lower, const SqlglotNode& upper,
                        const SqlglotNode& value) {
  return mk(Kind::Greatest,
            {{"this", lower},
             {"expressions",
              NodeList{mk(Kind::Least, {{"this", upper}, {"expressions", NodeList{value}}})}}});
}

namespace {

// NULL when an argument is NULL: DuckDB's GREATEST and LEAST skip a NULL, so the clamp alone would
// answer one of its bounds for a NULL draw.
SqlglotNode null_if_any_null(const NodeList& args, const SqlglotNode& value) {
  NodeList tests;
  for (const SqlglotNode& a : args)
    tests.push_back(sqltree::is_(a->copy(), sqltree::null()));
  return sqltree::case_()
      ->when(sqltree::or_(tests, false), sqltree::null(), false)
      ->else_(value, false);
}

} // namespace

SqlglotNode _sqlg_sample_gaussian(const SqlgBuild& b) {
  const SqlglotNode key = param(b, "hashing_key");
  const SqlglotNode lower = param(b, "lower");
  const SqlglotNode upper = param(b, "upper");
  const SqlglotNode mean = param(b, "mean");
  const SqlglotNode stdev = param(b, "stdev");
  return null_if_any_null({key, mean, stdev, lower, upper},
                          _sqlg_clamp(b, lower, upper, _sqlg_box_muller(b, key, mean, stdev)));
}

SqlglotNode _sqlg_sample_lognormal(const SqlgBuild& b) {
  const SqlglotNode key = param(b, "hashing_key");
  const SqlglotNode meanlog = param(b, "meanlog");
  const SqlglotNode stdlog = param(b, "stdlog");
  SqlglotNode draw = _sqlg_box_muller(b, key, meanlog, stdlog);
  // BigQuery stops the query where EXP leaves FLOAT64 instead of answering infinity: the exponent
  // is held below that edge, where EXP lies above every upper bound but the last 0.3% of FLOAT64,
  // so the clamp answers the upper bound as it does for infinity. LEAST keeps a NULL draw NULL
  // there.
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    draw = mk(Kind::Least, {{"this", draw}, {"expressions", NodeList{num("709.78")}}});
  const SqlglotNode lower = param(b, "lower");
  const SqlglotNode upper = param(b, "upper");
  return null_if_any_null({key, meanlog, stdlog, lower, upper},
                          _sqlg_clamp(b, lower, upper, mk(Kind::Exp, {{"this", draw}})));
}

SqlglotNode _sqlg_sample_exponential(const SqlgBuild& b) {
  const SqlglotNode key = param(b, "hashing_key");
  const SqlglotNode rate = param(b, "rate");
  const SqlglotNode u = _sqlg_hash01(b, key);
  // Only a positive rate has a distribution: any other gives NULL, as the template's does.
  return case_when(
      bin(Kind::GT, rate, num(0)),
      mk(Kind::Neg, {{"this", bin(Kind::Div, mk(Kind::Ln, {{"this", u}}), again(rate))}}),
      sqltree::null());
}

namespace {

// LN(GREATEST(u, 1e-15)): the floor keeps the logarithm finite for a draw of 0.
SqlglotNode floored_ln(const SqlglotNode& u) {
  return mk(Kind::Ln,
            {{"this", mk(Kind::Greatest, {{"this", u}, {"expressions", NodeList{num("1e-15")}}})}});
}

} // namespace

namespace {

// The draw NULL for a NULL key where the engine's GREATEST skips NULL (the floor would answer
// 1e-15 for it); Trino and BigQuery answer NULL themselves.
SqlglotNode null_for_null_key(const SqlgBuild& b, const SqlglotNode& key,
                              const SqlglotNode& value) {
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::TRINO || language == LanguageEnum::BIGQUERY)
    return value;
  return null_if_any_null({key}, value);
}

} // namespace

SqlglotNode _sqlg_sample_geometric(const SqlgBuild& b) {
  const SqlglotNode key = param(b, "hashing_key");
  const SqlglotNode probability = param(b, "probability");
  const SqlglotNode u = _sqlg_hash01(b, key);
  // A probability outside (0, 1] gives NULL; at 1 the floor under 1 - p keeps the logarithm
  // finite and the count 1, as in the template.
  const SqlglotNode in_range = sqltree::and_(
      {bin(Kind::GT, probability, num(0)), bin(Kind::LTE, again(probability), num(1))}, false);
  const SqlglotNode divisor =
      mk(Kind::Ln,
         {{"this", mk(Kind::Greatest, {{"this", bin(Kind::Sub, num("1.0"), again(probability))},
                                       {"expressions", NodeList{num("1e-300")}}})}});
  const SqlglotNode count =
      _sqlg_bigint(b, mk(Kind::Ceil, {{"this", bin(Kind::Div, floored_ln(u), divisor)}}));
  return null_for_null_key(b, key, case_when(in_range, count, sqltree::null()));
}

SqlglotNode _sqlg_sample_weibull(const SqlgBuild& b) {
  const SqlglotNode key = param(b, "hashing_key");
  const SqlglotNode shape = param(b, "shape");
  const SqlglotNode scale = param(b, "scale");
  const SqlglotNode u = _sqlg_hash01(b, key);
  const SqlglotNode base = mk(Kind::Neg, {{"this", floored_ln(u)}});
  // Only a positive shape and scale have a distribution; any other gives NULL.
  const SqlglotNode positive =
      sqltree::and_({bin(Kind::GT, shape, num(0)), bin(Kind::GT, scale, num(0))}, false);
  const SqlglotNode draw =
      bin(Kind::Mul, again(scale), bin(Kind::Pow, base, bin(Kind::Div, num("1.0"), again(shape))));
  return null_for_null_key(b, key, case_when(positive, draw, sqltree::null()));
}

namespace {

// A date difference counts the unit's boundaries crossed, so it is taken in the finest unit each
// engine keeps (DuckDB's timestamps hold microseconds) and scaled to seconds: the rollout then
// moves with the elapsed time, sub-second parts included, as the template's epoch difference does.
struct DiffUnit {
  LanguageEnum language;
  std::string_view unit;
  std::string_view per_second;
};
constexpr DiffUnit kDiffUnits[] = {{LanguageEnum::DUCKDB, "microsecond", "1000000E0"}};
constexpr DiffUnit kDefaultDiffUnit = {LanguageEnum::SQL, "millisecond", "1000E0"};

} // namespace

SqlglotNode _sqlg_timestamp_diff_seconds(LanguageEnum language, const SqlglotNode& start,
                                         const SqlglotNode& end) {
  // The serving runtime has no DATE_DIFF: it counts the microseconds from the epoch seconds and
  // the fields of each end, as its DATE_DIFF forms do, exactly as DuckDB counts them. The seconds
  // are typed, so that a reader of the SQL reads the fraction of them as one of doubles.
  if (language == LanguageEnum::DATAFUSION)
    return sqltree::cast(
        bin(Kind::Div,
            sqltree::cast(sql::_sqlg_form_nodes(
                              sql::dateandtime::_serving_clock_form("microsecond", false),
                              "datafusion", "SERVING-FORM-PARSE",
                              "A serving form of the catalogue does not parse.", {start, end}),
                          sqltree::DataType::build("DOUBLE"), true),
            num("1000000E0")),
        sqltree::DataType::build("DOUBLE"), true);
  DiffUnit unit = kDefaultDiffUnit;
  for (const DiffUnit& u : kDiffUnits)
    if (u.language == language)
      unit = u;
  const SqlglotNode ticks =
      mk(Kind::DateDiff, {{"this", end}, {"expression", start}, {"unit", str(unit.unit)}});
  return bin(Kind::Div, sqltree::cast(ticks, sqltree::DataType::build("DOUBLE"), true),
             num(unit.per_second));
}

SqlglotNode _sqlg_gradual_rollout(const SqlgBuild& b) {
  const SqlglotNode key = param(b, "hashing_key");
  const SqlglotNode t = param(b, "time_ref");
  const SqlglotNode t0 = param(b, "time_0pc");
  const SqlglotNode t100 = param(b, "time_100pc");
  const auto power_expr = b.p("power");
  const SqlglotNode power = b.ne(power_expr) ? b.recurse(power_expr) : num("1");
  const auto chunks_expr = b.p("chunks");
  const SqlglotNode chunks = b.ne(chunks_expr) ? b.recurse(chunks_expr) : num("10");
  const SqlglotNode dbl = sqltree::DataType::build("DOUBLE");
  const auto to_double = [&](const SqlglotNode& e) { return sqltree::cast(e, dbl, true); };
  const LanguageEnum language = b.ctx->base_language;
  const SqlglotNode progress = mk(
      Kind::Case,
      {{"ifs",
        NodeList{mk(Kind::If, {{"this", bin(Kind::LTE, t, t0)}, {"true", num("0E0")}}),
                 mk(Kind::If, {{"this", bin(Kind::GTE, again(t), t100)}, {"true", num("1E0")}})}},
       {"default", bin(Kind::Div, _sqlg_timestamp_diff_seconds(language, again(t0), again(t)),
                       _sqlg_timestamp_diff_seconds(language, again(t0), again(t100)))}});
  const SqlglotNode steps =
      mk(Kind::Floor, {{"this", bin(Kind::Mul, bin(Kind::Pow, progress, power), chunks)}});
  const SqlglotNode started = case_when(bin(Kind::GTE, again(t), again(t0)), num("1"), num("0"));
  const SqlglotNode share =
      bin(Kind::Div, to_double(mk(Kind::Paren, {{"this", bin(Kind::Add, steps, started)}})),
          to_double(mk(Kind::Paren, {{"this", bin(Kind::Add, again(chunks), num("1"))}})));
  // A power of 0 or below, or fewer than 0 chunks, shapes no rollout (it would expose keys before
  // the start): NULL, as in the template.
  const SqlglotNode shaped = sqltree::and_(
      {bin(Kind::GT, again(power), num(0)), bin(Kind::GTE, again(chunks), num(0))}, false);
  return case_when(shaped, bin(Kind::LT, _sqlg_hash01(b, key), share), sqltree::null());
}

SqlglotNode _sqlg_horner_partial_sum(std::int64_t k, const SqlglotNode& rate) {
  SqlglotNode result = num("1");
  if (k < 1)
    return result;
  for (std::int64_t j = k; j >= 2; --j)
    result = bin(
        Kind::Add, num("1"),
        bin(Kind::Mul, bin(Kind::Div, again(rate), num(j)), mk(Kind::Paren, {{"this", result}})));
  return bin(Kind::Add, num("1"), bin(Kind::Mul, again(rate), mk(Kind::Paren, {{"this", result}})));
}

SqlglotNode _sqlg_sample_poisson(const SqlgBuild& b) {
  const SqlglotNode key = param(b, "hashing_key");
  SqlglotNode rate = param(b, "rate");
  // BigQuery stops the query where EXP or the partial sums leave FLOAT64 (rates above about 709):
  // from a rate of 700 up every draw lies above the last partial sum and takes the cap, as on the
  // engines that answer infinity. LEAST keeps a NULL rate NULL there.
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    rate = mk(Kind::Least, {{"this", rate}, {"expressions", NodeList{num(700)}}});
  const SqlglotNode scaled =
      bin(Kind::Mul, _sqlg_hash01(b, key), mk(Kind::Exp, {{"this", again(rate)}}));
  // A negative rate has no distribution: NULL, as for the other draws' parameters outside their
  // domain (a rate of 0 gives 0, every partial sum being 1).
  NodeList ifs{
      mk(Kind::If, {{"this", bin(Kind::LT, again(rate), num(0))}, {"true", sqltree::null()}})};
  for (std::int64_t k = 0; k < MAX_POISSON_K; ++k)
    ifs.push_back(
        mk(Kind::If, {{"this", bin(Kind::LT, again(scaled), _sqlg_horner_partial_sum(k, rate))},
                      {"true", num(k)}}));
  // The cap holds only for a known draw: a NULL key or rate gives NULL.
  ifs.push_back(
      mk(Kind::If,
         {{"this", mk(Kind::Not, {{"this", mk(Kind::Is, {{"this", again(scaled)},
                                                         {"expression", sqltree::null()}})}})},
          {"true", num(MAX_POISSON_K)}}));
  // The counts are integer literals: the draw is cast to the declared BIGINT.
  return _sqlg_bigint(b, mk(Kind::Case, {{"ifs", std::move(ifs)}}));
}

} // namespace tarnvale::translator::functions::business
