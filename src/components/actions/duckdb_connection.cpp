#include "components/actions/duckdb_connection.h"

#include "components/actions/duckdb_api.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "shared/exceptions.h"

namespace tarnvale::actions {

using value::Value;

namespace {

// A result that is destroyed on every exit.
struct Result {
  duckdb_result r{};
  bool filled = false;
  ~Result() {
    if (filled)
      duckdb_destroy_result(&r);
  }
};

struct Chunk {
  duckdb_data_chunk c = nullptr;
  ~Chunk() {
    if (c)
      duckdb_destroy_data_chunk(&c);
  }
};

struct LogicalType {
  duckdb_logical_type t = nullptr;
  ~LogicalType() {
    if (t)
      duckdb_destroy_logical_type(&t);
  }
};

std::string text_of(duckdb_string_t* s) {
  return std::string(duckdb_string_t_data(s), duckdb_string_t_length(*s));
}

// A value the host has no type for: refused with a code, never given as another value.
[[noreturn]] void not_held(const std::string& what) {
  throw shared::UserException("DUCKDB-VALUE-NOT-HELD",
                              "The query answers with " + what +
                                  ", which the host's values cannot hold; cast it in the query "
                                  "(to VARCHAR, for its text)");
}

// The digits of a 128-bit integer.
std::string digits_of(unsigned __int128 magnitude, bool negative) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + out : out;
}

std::string digits_of(duckdb_hugeint h) {
  const __int128 v = (static_cast<__int128>(h.upper) << 64) | h.lower;
  return v < 0 ? digits_of(-static_cast<unsigned __int128>(v), true)
               : digits_of(static_cast<unsigned __int128>(v), false);
}

std::string digits_of(duckdb_uhugeint h) {
  return digits_of((static_cast<unsigned __int128>(h.upper) << 64) | h.lower, false);
}

Value date_of(const duckdb_date_struct& s) {
  if (s.year < 1 || s.year > 9999)
    not_held(fmt::format("a date of the year {}", s.year));
  return Value::date(value::Date{s.year, s.month, s.day});
}

Value date_value(duckdb_date d) {
  if (!duckdb_is_finite_date(d))
    not_held(d.days > 0 ? "the date infinity" : "the date -infinity");
  return date_of(duckdb_from_date(d));
}

// A timestamp of `micros` since the epoch; `utc` gives it the offset 0 (a TIMESTAMPTZ).
Value timestamp_value(std::int64_t micros, bool utc) {
  duckdb_timestamp ts{micros};
  if (!duckdb_is_finite_timestamp(ts))
    not_held(micros > 0 ? "the timestamp infinity" : "the timestamp -infinity");
  duckdb_timestamp_struct s = duckdb_from_timestamp(ts);
  value::DateTime dt;
  dt.date = date_of(s.date).as_date();
  dt.time = value::Time{s.time.hour, s.time.min, s.time.sec, s.time.micros,
                        utc ? std::optional<int>(0) : std::nullopt};
  return Value::datetime(dt);
}

Value decimal_value(duckdb_logical_type type, void* data, idx_t row) {
  const uint8_t scale = duckdb_decimal_scale(type);
  std::string digits;
  switch (duckdb_decimal_internal_type(type)) {
  case DUCKDB_TYPE_SMALLINT:
    digits = std::to_string(static_cast<int16_t*>(data)[row]);
    break;
  case DUCKDB_TYPE_INTEGER:
    digits = std::to_string(static_cast<int32_t*>(data)[row]);
    break;
  case DUCKDB_TYPE_BIGINT:
    digits = std::to_string(static_cast<int64_t*>(data)[row]);
    break;
  default:
    digits = digits_of(static_cast<duckdb_hugeint*>(data)[row]);
    break;
  }
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative)
    digits.erase(0, 1);
  if (scale > 0) {
    if (digits.size() <= scale)
      digits.insert(0, scale - digits.size() + 1, '0');
    digits.insert(digits.size() - scale, ".");
  }
  return Value::decimal((negative ? "-" : "") + digits);
}

// An interval as amounts and unit words ("14 MONTHS 3 DAYS 1 HOURS 30 MINUTES"), each amount
// with its own sign and nothing carried into months: the form interval texts are read in. The
// zero interval is the empty text.
Value interval_value(const duckdb_interval& v) {
  std::string out;
  auto add = [&out](std::int64_t amount, const char* unit) {
    if (amount == 0)
      return;
    out += (out.empty() ? "" : " ") + std::to_string(amount) + " " + unit;
  };
  const std::int64_t micros = v.micros;
  add(v.months, "MONTHS");
  add(v.days, "DAYS");
  add(micros / 3600000000LL, "HOURS");
  add(micros / 60000000LL % 60, "MINUTES");
  add(micros / 1000000LL % 60, "SECONDS");
  add(micros % 1000000LL, "MICROSECONDS");
  return Value(out);
}

// A UUID is kept as a 128-bit integer whose top bit is flipped, so that it sorts as its text.
Value uuid_value(duckdb_hugeint h) {
  const std::uint64_t upper = static_cast<std::uint64_t>(h.upper) ^ (std::uint64_t{1} << 63);
  const std::string hex = fmt::format("{:016x}{:016x}", upper, h.lower);
  return Value::uuid(fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4),
                                 hex.substr(12, 4), hex.substr(16, 4), hex.substr(20)));
}

std::string enum_text(duckdb_logical_type type, void* data, idx_t row) {
  idx_t index = 0;
  switch (duckdb_enum_internal_type(type)) {
  case DUCKDB_TYPE_UTINYINT:
    index = static_cast<uint8_t*>(data)[row];
    break;
  case DUCKDB_TYPE_USMALLINT:
    index = static_cast<uint16_t*>(data)[row];
    break;
  default:
    index = static_cast<uint32_t*>(data)[row];
    break;
  }
  char* text = duckdb_enum_dictionary_value(type, index);
  std::string out = text ? text : "";
  if (text)
    duckdb_free(text);
  return out;
}

// A bit string is kept as a byte of padding bits, then the bits, the padding first.
Value bits_value(const std::string& stored) {
  std::string out;
  if (stored.empty())
    return Value(out);
  const auto padding = static_cast<unsigned char>(stored[0]);
  for (std::size_t i = 1; i < stored.size(); ++i)
    for (int b = 7; b >= 0; --b)
      out += (static_cast<unsigned char>(stored[i]) >> b) & 1 ? '1' : '0';
  return Value(out.substr(std::min<std::size_t>(padding, out.size())));
}

// One cell of a vector.
Value read_cell(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
  uint64_t* validity = duckdb_vector_get_validity(vector);
  if (validity && !duckdb_validity_row_is_valid(validity, row))
    return Value();
  void* data = duckdb_vector_get_data(vector);
  switch (duckdb_get_type_id(type)) {
  case DUCKDB_TYPE_BOOLEAN:
    return Value(static_cast<bool*>(data)[row]);
  case DUCKDB_TYPE_TINYINT:
    return Value(static_cast<std::int64_t>(static_cast<int8_t*>(data)[row]));
  case DUCKDB_TYPE_SMALLINT:
    return Value(static_cast<std::int64_t>(static_cast<int16_t*>(data)[row]));
  case DUCKDB_TYPE_INTEGER:
    return Value(static_cast<std::int64_t>(static_cast<int32_t*>(data)[row]));
  case DUCKDB_TYPE_BIGINT:
    return Value(static_cast<std::int64_t>(static_cast<int64_t*>(data)[row]));
  case DUCKDB_TYPE_UTINYINT:
    return Value(static_cast<std::int64_t>(static_cast<uint8_t*>(data)[row]));
  case DUCKDB_TYPE_USMALLINT:
    return Value(static_cast<std::int64_t>(static_cast<uint16_t*>(data)[row]));
  case DUCKDB_TYPE_UINTEGER:
    return Value(static_cast<std::int64_t>(static_cast<uint32_t*>(data)[row]));
  case DUCKDB_TYPE_UBIGINT:
    return Value::int_from_string(std::to_string(static_cast<uint64_t*>(data)[row]));
  case DUCKDB_TYPE_HUGEINT:
    return Value::int_from_string(digits_of(static_cast<duckdb_hugeint*>(data)[row]));
  case DUCKDB_TYPE_UHUGEINT:
    return Value::int_from_string(digits_of(static_cast<duckdb_uhugeint*>(data)[row]));
  case DUCKDB_TYPE_FLOAT:
    return Value(static_cast<double>(static_cast<float*>(data)[row]));
  case DUCKDB_TYPE_DOUBLE:
    return Value(static_cast<double*>(data)[row]);
  case DUCKDB_TYPE_VARCHAR:
    return Value(text_of(&static_cast<duckdb_string_t*>(data)[row]));
  case DUCKDB_TYPE_BLOB:
    return Value::bytes(text_of(&static_cast<duckdb_string_t*>(data)[row]));
  case DUCKDB_TYPE_BIT:
    return bits_value(text_of(&static_cast<duckdb_string_t*>(data)[row]));
  case DUCKDB_TYPE_ENUM:
    return Value(enum_text(type, data, row));
  case DUCKDB_TYPE_UUID:
    return uuid_value(static_cast<duckdb_hugeint*>(data)[row]);
  case DUCKDB_TYPE_DATE:
    return date_value(static_cast<duckdb_date*>(data)[row]);
  case DUCKDB_TYPE_TIMESTAMP:
  case DUCKDB_TYPE_TIMESTAMP_TZ:
    return timestamp_value(static_cast<duckdb_timestamp*>(data)[row].micros,
                           duckdb_get_type_id(type) == DUCKDB_TYPE_TIMESTAMP_TZ);
  case DUCKDB_TYPE_TIMESTAMP_S:
    return timestamp_value(static_cast<duckdb_timestamp_s*>(data)[row].seconds * 1000000, false);
  case DUCKDB_TYPE_TIMESTAMP_MS:
    return timestamp_value(static_cast<duckdb_timestamp_ms*>(data)[row].millis * 1000, false);
  case DUCKDB_TYPE_TIMESTAMP_NS: {
    const std::int64_t nanos = static_cast<duckdb_timestamp_ns*>(data)[row].nanos;
    if (nanos % 1000 != 0)
      not_held("a timestamp with nanoseconds");
    return timestamp_value(nanos / 1000, false);
  }
  case DUCKDB_TYPE_TIME: {
    const duckdb_time_struct t = duckdb_from_time(static_cast<duckdb_time*>(data)[row]);
    return Value::time(value::Time{t.hour, t.min, t.sec, t.micros, std::nullopt});
  }
  case DUCKDB_TYPE_TIME_TZ: {
    // A time of day with its offset east of UTC: the host's aware time.
    const duckdb_time_tz_struct t = duckdb_from_time_tz(static_cast<duckdb_time_tz*>(data)[row]);
    return Value::time(value::Time{t.time.hour, t.time.min, t.time.sec, t.time.micros, t.offset});
  }
  case DUCKDB_TYPE_DECIMAL:
    return decimal_value(type, data, row);
  case DUCKDB_TYPE_INTERVAL:
    return interval_value(static_cast<duckdb_interval*>(data)[row]);
  case DUCKDB_TYPE_LIST: {
    auto entry = static_cast<duckdb_list_entry*>(data)[row];
    duckdb_vector child = duckdb_list_vector_get_child(vector);
    LogicalType child_type{duckdb_list_type_child_type(type)};
    Value out = Value::list();
    for (idx_t i = 0; i < entry.length; ++i)
      out.items().push_back(read_cell(child, child_type.t, entry.offset + i));
    return out;
  }
  case DUCKDB_TYPE_ARRAY: {
    const idx_t size = duckdb_array_type_array_size(type);
    duckdb_vector child = duckdb_array_vector_get_child(vector);
    LogicalType child_type{duckdb_array_type_child_type(type)};
    Value out = Value::list();
    for (idx_t i = 0; i < size; ++i)
      out.items().push_back(read_cell(child, child_type.t, row * size + i));
    return out;
  }
  case DUCKDB_TYPE_MAP: {
    // A map is a list of (key, value) rows; its keys are scalars, each once.
    auto entry = static_cast<duckdb_list_entry*>(data)[row];
    duckdb_vector pairs = duckdb_list_vector_get_child(vector);
    LogicalType key_type{duckdb_map_type_key_type(type)};
    LogicalType value_type{duckdb_map_type_value_type(type)};
    Value out = Value::dict();
    for (idx_t i = 0; i < entry.length; ++i) {
      Value key = read_cell(duckdb_struct_vector_get_child(pairs, 0), key_type.t, entry.offset + i);
      if (key.is_list() || key.is_dict())
        not_held("a map whose keys are lists or rows");
      out.as_dict().set(std::move(key), read_cell(duckdb_struct_vector_get_child(pairs, 1),
                                                  value_type.t, entry.offset + i));
    }
    return out;
  }
  case DUCKDB_TYPE_STRUCT: {
    Value out = Value::dict();
    idx_t n = duckdb_struct_type_child_count(type);
    for (idx_t i = 0; i < n; ++i) {
      char* name = duckdb_struct_type_child_name(type, i);
      LogicalType child_type{duckdb_struct_type_child_type(type, i)};
      out.as_dict().set(Value(std::string(name)),
                        read_cell(duckdb_struct_vector_get_child(vector, i), child_type.t, row));
      duckdb_free(name);
    }
    return out;
  }
  default:
    not_held(fmt::format("a value of the DuckDB type number {}",
                         static_cast<int>(duckdb_get_type_id(type))));
  }
}

// Host values keep their kind in the table, as DuckDB types them when it reads host objects:
// a Decimal is a DECIMAL (a DOUBLE when it has no finite form or more than 38 digits), a date a
// DATE, a timedelta an INTERVAL and so on. A column of mixed kinds holds every value as its text.
enum class ColumnKind {
  BOOLEAN,
  BIGINT,
  DOUBLE,
  VARCHAR,
  BLOB,
  DECIMAL,
  DATE,
  TIMESTAMP,
  TIMESTAMP_TZ,
  TIME,
  TIME_TZ,
  INTERVAL,
  UUID,
  NONE
};

// A finite decimal in positional digits: the unscaled integer's digits (no leading zeros, "0"
// for zero), the number of them after the point, and the sign.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  int scale = 0;
  int integer_digits() const { return std::max(0, static_cast<int>(digits.size()) - scale); }
};

// The digits of a decimal's text ("-12.50", "1E+3", "4.5E-7"); empty for NaN and infinities.
std::optional<DecimalDigits> decimal_digits(const std::string& text) {
  DecimalDigits out;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    out.negative = text[i++] == '-';
  std::string mantissa;
  int fraction = 0;
  bool point = false;
  for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.');
       ++i) {
    if (text[i] == '.') {
      if (point)
        return std::nullopt;
      point = true;
    } else {
      mantissa += text[i];
      fraction += point ? 1 : 0;
    }
  }
  if (mantissa.empty())
    return std::nullopt;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    const std::string rest = text.substr(i + 1);
    char* end = nullptr;
    exponent = std::strtol(rest.c_str(), &end, 10);
    if (rest.empty() || *end != '\0' || exponent > 1000 || exponent < -1000)
      return std::nullopt;
    i = text.size();
  }
  if (i != text.size())
    return std::nullopt;
  long scale = fraction - exponent;
  if (scale < 0) {
    mantissa.append(static_cast<std::size_t>(-scale), '0');
    scale = 0;
  }
  const auto first = mantissa.find_first_not_of('0');
  out.digits = first == std::string::npos ? "0" : mantissa.substr(first);
  out.scale = static_cast<int>(scale);
  return out;
}

constexpr int kMaxDecimalWidth = 38;

ColumnKind kind_of(const Value& v) {
  if (v.is_none())
    return ColumnKind::NONE;
  if (v.is_bool())
    return ColumnKind::BOOLEAN;
  if (v.is_int())
    return ColumnKind::BIGINT;
  if (v.is_float())
    return ColumnKind::DOUBLE;
  if (v.is_bytes())
    return ColumnKind::BLOB;
  if (v.is_decimal())
    return decimal_digits(v.decimal_text()) ? ColumnKind::DECIMAL : ColumnKind::DOUBLE;
  if (v.is_date())
    return ColumnKind::DATE;
  if (v.is_datetime())
    return v.as_datetime().time.utc_offset_seconds ? ColumnKind::TIMESTAMP_TZ
                                                   : ColumnKind::TIMESTAMP;
  if (v.is_time())
    return v.as_time().utc_offset_seconds ? ColumnKind::TIME_TZ : ColumnKind::TIME;
  if (v.is_timedelta())
    return ColumnKind::INTERVAL;
  if (v.is_uuid())
    return ColumnKind::UUID;
  return ColumnKind::VARCHAR;
}

ColumnKind widen(ColumnKind a, ColumnKind b) {
  if (a == ColumnKind::NONE)
    return b;
  if (b == ColumnKind::NONE || a == b)
    return a;
  const auto either = [&](ColumnKind x, ColumnKind y) {
    return (a == x && b == y) || (a == y && b == x);
  };
  if (either(ColumnKind::BIGINT, ColumnKind::DOUBLE) ||
      either(ColumnKind::DECIMAL, ColumnKind::DOUBLE))
    return ColumnKind::DOUBLE;
  if (either(ColumnKind::BIGINT, ColumnKind::DECIMAL))
    return ColumnKind::DECIMAL;
  return ColumnKind::VARCHAR;
}

struct Column {
  std::string name;
  ColumnKind kind = ColumnKind::NONE;
  bool list = false;   // some row holds a list here
  bool scalar = false; // some row holds a single value here
  // For a DECIMAL column: the most digits before and after the point among its values.
  int integer_digits = 0;
  int scale = 0;

  void add(const Value& v) {
    kind = widen(kind, kind_of(v));
    if (v.is_decimal()) {
      if (const auto d = decimal_digits(v.decimal_text())) {
        integer_digits = std::max(integer_digits, d->integer_digits());
        scale = std::max(scale, d->scale);
      }
    } else if (v.is_int()) {
      const std::string text = v.str();
      integer_digits =
          std::max(integer_digits, static_cast<int>(text.size()) - (text[0] == '-' ? 1 : 0));
    }
  }
  // Once every value is seen: a DECIMAL too wide for DuckDB is a DOUBLE, as DuckDB reads it.
  void settle() {
    if (kind == ColumnKind::DECIMAL && integer_digits + scale > kMaxDecimalWidth)
      kind = ColumnKind::DOUBLE;
  }
  int width() const { return std::max(1, integer_digits + scale); }
};

std::string sql_type(const Column& col) {
  switch (col.kind) {
  case ColumnKind::BOOLEAN:
    return "BOOLEAN";
  case ColumnKind::BIGINT:
    return "BIGINT";
  case ColumnKind::DOUBLE:
    return "DOUBLE";
  case ColumnKind::BLOB:
    return "BLOB";
  case ColumnKind::DECIMAL:
    return fmt::format("DECIMAL({}, {})", col.width(), col.scale);
  case ColumnKind::DATE:
    return "DATE";
  case ColumnKind::TIMESTAMP:
    return "TIMESTAMP";
  case ColumnKind::TIMESTAMP_TZ:
    return "TIMESTAMPTZ";
  case ColumnKind::TIME:
    return "TIME";
  case ColumnKind::TIME_TZ:
    return "TIMETZ";
  case ColumnKind::INTERVAL:
    return "INTERVAL";
  case ColumnKind::UUID:
    return "UUID";
  default:
    return "VARCHAR";
  }
}

duckdb_logical_type logical_type(const Column& col) {
  switch (col.kind) {
  case ColumnKind::BOOLEAN:
    return duckdb_create_logical_type(DUCKDB_TYPE_BOOLEAN);
  case ColumnKind::BIGINT:
    return duckdb_create_logical_type(DUCKDB_TYPE_BIGINT);
  case ColumnKind::DOUBLE:
    return duckdb_create_logical_type(DUCKDB_TYPE_DOUBLE);
  case ColumnKind::BLOB:
    return duckdb_create_logical_type(DUCKDB_TYPE_BLOB);
  case ColumnKind::DECIMAL:
    return duckdb_create_decimal_type(static_cast<uint8_t>(col.width()),
                                      static_cast<uint8_t>(col.scale));
  case ColumnKind::DATE:
    return duckdb_create_logical_type(DUCKDB_TYPE_DATE);
  case ColumnKind::TIMESTAMP:
    return duckdb_create_logical_type(DUCKDB_TYPE_TIMESTAMP);
  case ColumnKind::TIMESTAMP_TZ:
    return duckdb_create_logical_type(DUCKDB_TYPE_TIMESTAMP_TZ);
  case ColumnKind::TIME:
    return duckdb_create_logical_type(DUCKDB_TYPE_TIME);
  case ColumnKind::TIME_TZ:
    return duckdb_create_logical_type(DUCKDB_TYPE_TIME_TZ);
  case ColumnKind::INTERVAL:
    return duckdb_create_logical_type(DUCKDB_TYPE_INTERVAL);
  case ColumnKind::UUID:
    return duckdb_create_logical_type(DUCKDB_TYPE_UUID);
  default:
    return duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
  }
}

// The text of a key as the column it names.
std::string column_name(const Value& key) {
  return key.is_str() ? key.as_str() : key.str();
}

// A value made for the appender, destroyed on every exit.
struct OwnedValue {
  duckdb_value v = nullptr;
  ~OwnedValue() {
    if (v)
      duckdb_destroy_value(&v);
  }
};

std::int64_t micros_of(const value::Time& t) {
  return ((t.hour * 60LL + t.minute) * 60LL + t.second) * 1000000LL + t.microsecond;
}

duckdb_timestamp timestamp_of(const value::DateTime& dt) {
  return duckdb_to_timestamp(
      {{dt.date.year, static_cast<int8_t>(dt.date.month), static_cast<int8_t>(dt.date.day)},
       {static_cast<int8_t>(dt.time.hour), static_cast<int8_t>(dt.time.minute),
        static_cast<int8_t>(dt.time.second), dt.time.microsecond}});
}

duckdb_value decimal_value(const Value& v, const Column& col) {
  DecimalDigits d = v.is_decimal() ? *decimal_digits(v.decimal_text())
                                   : *decimal_digits(v.str()); // an integer of the column
  // Scaled to the column's scale; the column is at most 38 digits wide, which 128 bits hold.
  std::string digits = d.digits + std::string(static_cast<std::size_t>(col.scale - d.scale), '0');
  unsigned __int128 magnitude = 0;
  for (char c : digits)
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  const __int128 signed_value =
      d.negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
  duckdb_hugeint huge;
  huge.lower = static_cast<uint64_t>(static_cast<unsigned __int128>(signed_value));
  huge.upper = static_cast<int64_t>(signed_value >> 64);
  return duckdb_create_decimal(
      {static_cast<uint8_t>(col.width()), static_cast<uint8_t>(col.scale), huge});
}

double double_of(const Value& v) {
  if (!v.is_decimal())
    return v.as_float();
  const std::string& text = v.decimal_text();
  if (text.find("NaN") != std::string::npos)
    return std::numeric_limits<double>::quiet_NaN();
  return std::strtod(text.c_str(), nullptr); // "Infinity", "-Infinity" and digits
}

duckdb_value uuid_value(const Value& v) {
  std::string hex;
  for (char c : v.str())
    if (c != '-')
      hex += c;
  duckdb_uhugeint out;
  out.upper = std::stoull(hex.substr(0, 16), nullptr, 16);
  out.lower = std::stoull(hex.substr(16, 16), nullptr, 16);
  return duckdb_create_uuid(out);
}

duckdb_value scalar_value(const Value& v, const Column& col) {
  if (v.is_none())
    return duckdb_create_null_value();
  switch (col.kind) {
  case ColumnKind::BOOLEAN:
    return duckdb_create_bool(v.truthy());
  case ColumnKind::BIGINT:
    if (v.is_big_int())
      throw shared::UserException("DUCKDB-VALUE-NOT-HELD",
                                  "The integer " + v.str() + " does not fit a BIGINT column");
    return duckdb_create_int64(v.as_int());
  case ColumnKind::DOUBLE:
    if (v.is_int())
      return duckdb_create_double(v.as_float());
    return duckdb_create_double(double_of(v));
  case ColumnKind::BLOB: {
    const std::string& data = v.as_bytes();
    return duckdb_create_blob(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  case ColumnKind::DECIMAL:
    return decimal_value(v, col);
  case ColumnKind::DATE: {
    const value::Date d = v.as_date();
    return duckdb_create_date(
        duckdb_to_date({d.year, static_cast<int8_t>(d.month), static_cast<int8_t>(d.day)}));
  }
  case ColumnKind::TIMESTAMP:
    return duckdb_create_timestamp(timestamp_of(v.as_datetime()));
  case ColumnKind::TIMESTAMP_TZ: {
    // The instant: the wall-clock time less its offset.
    const value::DateTime dt = v.as_datetime();
    duckdb_timestamp ts = timestamp_of(dt);
    ts.micros -= static_cast<std::int64_t>(*dt.time.utc_offset_seconds) * 1000000LL;
    return duckdb_create_timestamp_tz(ts);
  }
  case ColumnKind::TIME:
    return duckdb_create_time({micros_of(v.as_time())});
  case ColumnKind::TIME_TZ: {
    const value::Time t = v.as_time();
    return duckdb_create_time_tz_value(duckdb_create_time_tz(micros_of(t), *t.utc_offset_seconds));
  }
  case ColumnKind::INTERVAL: {
    // As DuckDB reads a timedelta: its days, and its seconds and microseconds as micros.
    const value::TimeDelta td = v.as_timedelta();
    return duckdb_create_interval(
        {0, static_cast<int32_t>(td.days), td.seconds * 1000000LL + td.microseconds});
  }
  case ColumnKind::UUID:
    return uuid_value(v);
  default: {
    // A text column holds what is not a text as its text; bytes have none.
    if (v.is_bytes())
      throw shared::UserException("DUCKDB-VALUE-NOT-HELD",
                                  "Bytes cannot be stored in a column of texts");
    std::string text = v.is_str() ? v.as_str() : v.str();
    return duckdb_create_varchar_length(text.data(), text.size());
  }
  }
}

} // namespace

std::string quote_duckdb_identifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

namespace {
std::atomic<bool>& external_access() {
  static std::atomic<bool> allowed{false};
  return allowed;
}
} // namespace

void set_external_access_allowed(bool allowed) {
  external_access().store(allowed);
}

bool external_access_allowed() {
  return external_access().load();
}

std::shared_ptr<DuckDbDatabase> DuckDbDatabase::open_in_memory() {
  std::shared_ptr<DuckDbDatabase> db(new DuckDbDatabase());
  char* error = nullptr;
  duckdb_config config = nullptr;
  if (duckdb_create_config(&config) != DuckDBSuccess)
    throw DuckDbError("cannot make a DuckDB configuration");
  // Extensions are never fetched from the network by this engine. Without external access a
  // query reaches no file, but DuckDB still allows the folder it spills to (by default ".tmp" of
  // the working directory, whatever it holds): the engine's databases are in memory and spill
  // nowhere, so that no folder stays open to a query.
  const bool external = external_access_allowed();
  bool configured =
      duckdb_set_config(config, "autoinstall_known_extensions", "false") == DuckDBSuccess &&
      duckdb_set_config(config, "autoload_known_extensions", "false") == DuckDBSuccess &&
      (external || duckdb_set_config(config, "temp_directory", "") == DuckDBSuccess) &&
      duckdb_set_config(config, "enable_external_access", external ? "true" : "false") ==
          DuckDBSuccess;
  duckdb_state state =
      configured ? duckdb_open_ext(":memory:", &db->db_, config, &error) : DuckDBError;
  duckdb_destroy_config(&config);
  if (!configured)
    throw DuckDbError("DuckDB refuses the engine's configuration");
  if (state != DuckDBSuccess) {
    std::string message = error ? error : "cannot open an in-memory DuckDB database";
    if (error)
      duckdb_free(error);
    throw DuckDbError(message);
  }
  // A time of day without an offset is UTC wall time here, whatever zone the machine is set to:
  // a TIMESTAMPTZ folded or printed is the same instant, in the same text, everywhere. The zone is
  // a setting of the time-zone extension, known only once the database is open.
  duckdb_connection con = nullptr;
  const bool zoned = duckdb_connect(db->db_, &con) == DuckDBSuccess &&
                     duckdb_query(con, "SET GLOBAL TimeZone = 'UTC'", nullptr) == DuckDBSuccess;
  duckdb_disconnect(&con);
  if (!zoned)
    throw DuckDbError("DuckDB refuses the time zone UTC");
  return db;
}

DuckDbDatabase::~DuckDbDatabase() {
  if (db_)
    duckdb_close(&db_);
}

DuckDbConnection::DuckDbConnection(std::shared_ptr<DuckDbDatabase> database)
    : database_(std::move(database)) {
  if (duckdb_connect(database_->raw(), &con_) != DuckDBSuccess) {
    con_ = nullptr;
    throw DuckDbError("cannot connect to the DuckDB database");
  }
}

std::shared_ptr<DuckDbConnection> DuckDbConnection::open_in_memory() {
  return std::make_shared<DuckDbConnection>(DuckDbDatabase::open_in_memory());
}

DuckDbConnection::~DuckDbConnection() {
  close();
}

void DuckDbConnection::close() {
  std::lock_guard lock(use_);
  if (con_)
    duckdb_disconnect(&con_);
  con_ = nullptr;
}

namespace {

// A row is a dict, so two columns of one name would keep only the last one's value. A repeated
// name becomes the name, "_" and its count from 1 (a_1, a_2), skipping a name some column
// already has, as DuckDB's own exports name them.
std::vector<std::string> unique_column_names(const std::vector<std::string>& names) {
  std::set<std::string> taken(names.begin(), names.end());
  std::set<std::string> first_seen;
  std::map<std::string, std::size_t> renames; // per name, the last count used
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (first_seen.insert(name).second) {
      out.push_back(name);
      continue;
    }
    std::size_t& count = renames[name];
    std::string renamed;
    do
      renamed = name + "_" + std::to_string(++count);
    while (taken.count(renamed));
    taken.insert(renamed);
    out.push_back(renamed);
  }
  return out;
}

// DuckDB reads a statement up to its first NUL: a text holding one would run only its head and
// answer as if that were the whole statement. (A NUL inside a literal is written as chr(0).)
const char* whole_sql_text(const std::string& sql) {
  if (std::size_t at = sql.find('\0'); at != std::string::npos)
    throw DuckDbError("Parser Error: the SQL text holds a NUL character at offset " +
                      std::to_string(at) + ", where DuckDB would end the statement");
  return sql.c_str();
}

} // namespace

void DuckDbConnection::execute(const std::string& sql) {
  std::lock_guard lock(use_);
  if (!con_)
    throw DuckDbError("Connection Error: the connection is closed");
  Result result;
  result.filled = true;
  if (duckdb_query(con_, whole_sql_text(sql), &result.r) != DuckDBSuccess) {
    const char* e = duckdb_result_error(&result.r);
    throw DuckDbError(e ? e : "DuckDB query failed");
  }
}

Value DuckDbConnection::query_records(const std::string& sql) {
  std::lock_guard lock(use_);
  if (!con_)
    throw DuckDbError("Connection Error: the connection is closed");
  Result result;
  result.filled = true;
  if (duckdb_query(con_, whole_sql_text(sql), &result.r) != DuckDBSuccess) {
    const char* e = duckdb_result_error(&result.r);
    throw DuckDbError(e ? e : "DuckDB query failed");
  }
  const idx_t columns = duckdb_column_count(&result.r);
  std::vector<Value> names;
  std::vector<std::unique_ptr<LogicalType>> types;
  std::vector<std::string> raw_names;
  for (idx_t c = 0; c < columns; ++c) {
    raw_names.emplace_back(duckdb_column_name(&result.r, c));
    types.push_back(std::make_unique<LogicalType>());
    types.back()->t = duckdb_column_logical_type(&result.r, c);
  }
  for (const std::string& name : unique_column_names(raw_names))
    names.emplace_back(name);
  Value rows = Value::list();
  const idx_t chunks = duckdb_result_chunk_count(result.r);
  for (idx_t k = 0; k < chunks; ++k) {
    Chunk chunk{duckdb_result_get_chunk(result.r, k)};
    const idx_t size = duckdb_data_chunk_get_size(chunk.c);
    for (idx_t r = 0; r < size; ++r) {
      Value row = Value::dict();
      for (idx_t c = 0; c < columns; ++c) {
        row.as_dict().set(names[c],
                          read_cell(duckdb_data_chunk_get_vector(chunk.c, c), types[c]->t, r));
      }
      rows.items().push_back(std::move(row));
    }
  }
  return rows;
}

void DuckDbConnection::register_rows(
    const std::string& name, const Value& rows,
    const std::vector<std::pair<std::string, std::string>>& empty_columns) {
  std::vector<Column> columns;
  std::map<std::string, std::size_t> index;
  for (const auto& row : rows.items()) {
    if (!row.is_dict())
      throw value::TypeError("a row must be a dict, not " + std::string(row.type_name()));
    for (const auto& [k, v] : row.as_dict().entries()) {
      std::string key = column_name(k);
      auto [it, added] = index.emplace(key, columns.size());
      if (added)
        columns.push_back(Column{key});
      Column& col = columns[it->second];
      if (v.is_sequence()) {
        col.list = true;
        for (const auto& item : v.items())
          col.add(item);
      } else if (!v.is_none()) {
        col.scalar = true;
        col.add(v);
      }
    }
  }
  // A column holding lists in some rows and single values in others has no list type that keeps
  // both: it holds every value as its text, as other mixed columns do.
  for (Column& col : columns) {
    if (col.list && col.scalar) {
      col.list = false;
      col.kind = ColumnKind::VARCHAR;
    }
    col.settle();
  }
  std::string ddl = "CREATE OR REPLACE TABLE " + quote_duckdb_identifier(name) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i)
    ddl += (i ? ", " : "") + quote_duckdb_identifier(columns[i].name) + " " + sql_type(columns[i]) +
           (columns[i].list ? "[]" : "");
  for (std::size_t i = 0; columns.empty() && i < empty_columns.size(); ++i)
    ddl += (i ? ", " : "") + quote_duckdb_identifier(empty_columns[i].first) + " " +
           empty_columns[i].second;
  // DuckDB has no table without columns.
  if (columns.empty() && empty_columns.empty())
    ddl += "\"__empty__\" VARCHAR";
  execute(ddl + ")");
  if (columns.empty())
    return;

  std::lock_guard lock(use_);
  duckdb_appender appender = nullptr;
  if (duckdb_appender_create(con_, nullptr, name.c_str(), &appender) != DuckDBSuccess) {
    std::string e = appender ? duckdb_appender_error(appender) : "cannot append";
    duckdb_appender_destroy(&appender);
    throw DuckDbError(e);
  }
  struct AppenderGuard {
    duckdb_appender& a;
    ~AppenderGuard() { duckdb_appender_destroy(&a); }
  } guard{appender};
  auto fail = [&] { throw DuckDbError(duckdb_appender_error(appender)); };
  std::vector<const Value*> cells(columns.size());
  for (const auto& row : rows.items()) {
    // Found by the key's text, as the columns were named: a key that is no text (an integer)
    // still fills its column. The entries are a snapshot, held while the cells point into it.
    const auto entries = row.as_dict().entries();
    std::fill(cells.begin(), cells.end(), nullptr);
    for (const auto& [k, v] : entries)
      cells[index.at(column_name(k))] = &v;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const Column& col = columns[c];
      const Value* v = cells[c];
      OwnedValue cell;
      if (!v || v->is_none()) {
        cell.v = duckdb_create_null_value();
      } else if (col.list) {
        LogicalType element{logical_type(col)};
        std::vector<OwnedValue> items(v->is_sequence() ? v->items().size() : 0);
        std::vector<duckdb_value> raw;
        for (std::size_t i = 0; i < items.size(); ++i) {
          items[i].v = scalar_value(v->items()[i], col);
          raw.push_back(items[i].v);
        }
        // DuckDB refuses a null array even for an empty list.
        duckdb_value none = nullptr;
        cell.v = duckdb_create_list_value(element.t, raw.empty() ? &none : raw.data(), raw.size());
      } else {
        cell.v = scalar_value(*v, col);
      }
      if (!cell.v)
        throw DuckDbError("the value of column " + col.name + " cannot be stored in DuckDB");
      if (duckdb_append_value(appender, cell.v) != DuckDBSuccess)
        fail();
    }
    if (duckdb_appender_end_row(appender) != DuckDBSuccess)
      fail();
  }
  if (duckdb_appender_close(appender) != DuckDBSuccess)
    fail();
}

} // namespace tarnvale::actions
