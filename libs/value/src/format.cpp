// repr() and str() of values, as Python prints them.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "internal.h"
#include "value/repr_start.h"
#include "value/unicode.h"
#include "value/value.h"

namespace value {

using A = Access;

namespace {

// Containers now being printed on this thread, outermost first. It lives outside append_repr so
// that a nested Value::repr(), which starts with a fresh ReprLimit, still sees the containers
// around it.
thread_local std::vector<const void*> repr_stack;

// Marks a container as being printed, so that a container holding itself prints as "...".
struct ReprGuard {
  const void* rep;
  bool recursive;
  // The search must come before the push, or a container would find itself and count as recursive.
  // Since the entry goes away when printing ends, one list held twice side by side prints in full
  // both times.
  explicit ReprGuard(const void* r)
      : rep(r), recursive(std::find(repr_stack.begin(), repr_stack.end(), r) != repr_stack.end()) {
    if (!recursive)
      repr_stack.push_back(r);
  }
  // Popping the last entry is right because guards are locals and die in reverse order, also when
  // an exception such as the one for an overlong int unwinds the printing.
  ~ReprGuard() {
    if (!recursive)
      repr_stack.pop_back();
  }
};

// Double quotes are used just when the bytes hold a single quote and no double one: it's gives
// b"it's". With both present, single quotes enclose the text and the inner ones get a backslash.
std::string bytes_repr(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out = "b";
  out += quote;
  // Unsigned, so that bytes from 0x80 up compare as large numbers and come out as \xff rather than
  // as a negative value.
  for (unsigned char c : s) {
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

std::string offset_text(int secs) {
  std::string sign = secs < 0 ? "-" : "+";
  // The sign is taken off first because division and remainder of a negative number would put a
  // minus into each field: -19800 becomes "-05:30".
  if (secs < 0)
    secs = -secs;
  std::string out = fmt::format("{}{:02d}:{:02d}", sign, secs / 3600, secs / 60 % 60);
  if (secs % 60)
    out += fmt::format(":{:02d}", secs % 60);
  return out;
}

std::string timedelta_repr(const TimeDelta& td) {
  std::vector<std::string> parts;
  if (td.days)
    parts.push_back(fmt::format("days={}", td.days));
  if (td.seconds)
    parts.push_back(fmt::format("seconds={}", td.seconds));
  if (td.microseconds)
    parts.push_back(fmt::format("microseconds={}", td.microseconds));
  // Zero fields are left out, so a zero duration would otherwise have no argument at all.
  if (parts.empty())
    return "datetime.timedelta(0)";
  return "datetime.timedelta(" + fmt::format("{}", fmt::join(parts, ", ")) + ")";
}

// The sign is carried by the days alone: days=-1 with seconds=68400, five hours before zero,
// prints as "-1 day, 19:00:00".
std::string timedelta_str(const TimeDelta& td) {
  std::string s =
      fmt::format("{}:{:02d}:{:02d}", td.seconds / 3600, td.seconds / 60 % 60, td.seconds % 60);
  if (td.days) {
    s = fmt::format("{} day{}, ", td.days, (td.days == 1 || td.days == -1) ? "" : "s") + s;
  }
  if (td.microseconds)
    s += fmt::format(".{:06d}", td.microseconds);
  return s;
}

std::string tz_repr(int secs) {
  if (secs == 0)
    return "datetime.timezone.utc";
  // A negative offset borrows one day so that the seconds become non-negative: -18000 turns into
  // days=-1, seconds=68400. One day is enough for offsets down to -86400.
  std::int64_t days = secs < 0 ? -1 : 0;
  int rest = secs < 0 ? secs + 86400 : secs;
  return "datetime.timezone(" + timedelta_repr(TimeDelta{days, rest, 0}) + ")";
}

std::string time_fields_repr(const Time& t) {
  std::string out = fmt::format("{}, {}", t.hour, t.minute);
  // The arguments are positional, so zero seconds must be written when microseconds follow:
  // 12:30:00.5 gives "12, 30, 0, 500000".
  if (t.second || t.microsecond)
    out += fmt::format(", {}", t.second);
  if (t.microsecond)
    out += fmt::format(", {}", t.microsecond);
  // Tests whether an offset is present, not whether it is zero: a present offset of 0 prints
  // tzinfo=datetime.timezone.utc.
  if (t.utc_offset_seconds)
    out += ", tzinfo=" + tz_repr(*t.utc_offset_seconds);
  return out;
}

std::string time_str(const Time& t) {
  std::string out = fmt::format("{:02d}:{:02d}:{:02d}", t.hour, t.minute, t.second);
  if (t.microsecond)
    out += fmt::format(".{:06d}", t.microsecond);
  if (t.utc_offset_seconds)
    out += offset_text(*t.utc_offset_seconds);
  return out;
}

std::string date_str(const Date& d) {
  return fmt::format("{:04d}-{:02d}-{:02d}", d.year, d.month, d.day);
}

// How much of a representation is written: a container stops at the first item that begins once
// the text holds `bytes`, and nothing is written after that (no closing brackets either), so that
// the text is the start of the whole one.
struct ReprLimit {
  // A threshold tested before an item starts, not a cap on the length: a string begun below it is
  // written whole, so the text may end up longer.
  std::size_t bytes;
  // Once set it stays set, and as the struct is passed by reference all enclosing containers see
  // it and stop too.
  bool cut = false;
};

void append_repr(std::string& out, const Value& v, ReprLimit& limit);

// False when the limit cut the items short.
bool append_items(std::string& out, const Value::List& items, ReprLimit& limit) {
  bool first = true;
  for (const auto& x : items) {
    // Tested before the separator, so a cut text does not end in ", ". With a limit of 3, [10, 20]
    // gives "[", then "10" makes three bytes, and the result is "[10".
    if (out.size() >= limit.bytes)
      limit.cut = true;
    if (limit.cut)
      return false;
    if (!first)
      out += ", ";
    first = false;
    append_repr(out, x, limit);
  }
  // The last item may itself have been cut inside, after which the loop ends without another test.
  return !limit.cut;
}

void append_repr(std::string& out, const Value& v, ReprLimit& limit) {
  switch (v.kind()) {
  case Kind::NONE:
    out += "None";
    return;
  case Kind::BOOL:
    out += v.as_bool() ? "True" : "False";
    return;
  case Kind::INT:
    append_int_repr(out, v);
    return;
  case Kind::FLOAT:
    append_float_repr(out, v.as_float());
    return;
  case Kind::STR:
    out += py_str_repr(v.as_str());
    return;
  case Kind::BYTES:
    out += bytes_repr(v.as_bytes());
    return;
  case Kind::LIST: {
    ReprGuard g(A::rep(v));
    if (g.recursive) {
      out += "[...]";
      return;
    }
    out += '[';
    if (!append_items(out, v.items(), limit))
      return;
    out += ']';
    return;
  }
  case Kind::TUPLE: {
    ReprGuard g(A::rep(v));
    if (g.recursive) {
      out += "(...)";
      return;
    }
    out += '(';
    if (!append_items(out, v.items(), limit))
      return;
    // Without the comma a one-item tuple would read as a parenthesised value.
    if (v.items().size() == 1)
      out += ',';
    out += ')';
    return;
  }
  case Kind::DICT: {
    ReprGuard g(A::rep(v));
    if (g.recursive) {
      out += "{...}";
      return;
    }
    out += '{';
    bool first = true;
    v.as_dict().for_each([&](const Value& k, Value& x) {
      if (out.size() >= limit.bytes)
        limit.cut = true;
      // The callback gives for_each no signal to stop, so entries after the cut are still visited
      // and must return here without writing.
      if (limit.cut)
        return;
      if (!first)
        out += ", ";
      first = false;
      append_repr(out, k, limit);
      // A key can be a container, such as a tuple, and be cut itself; then neither the colon nor
      // the value may follow.
      if (limit.cut)
        return;
      out += ": ";
      append_repr(out, x, limit);
    });
    if (limit.cut)
      return;
    out += '}';
    return;
  }
  case Kind::SET:
  case Kind::FROZENSET: {
    const bool frozen = v.kind() == Kind::FROZENSET;
    auto items = v.as_set().items();
    // An empty set needs its own form, since "{}" is how an empty dict prints.
    if (items.empty()) {
      out += frozen ? "frozenset()" : "set()";
      return;
    }
    ReprGuard g(A::rep(v));
    if (g.recursive) {
      out += frozen ? "frozenset(...)" : "set(...)";
      return;
    }
    out += frozen ? "frozenset({" : "{";
    if (!append_items(out, items, limit))
      return;
    out += frozen ? "})" : "}";
    return;
  }
  case Kind::ENUM:
    out += fmt::format("<{}.{}: {}>", v.enum_type().name, v.enum_name(), py_str_repr(v.as_str()));
    return;
  case Kind::UUID:
    out += "UUID('" + v.uuid_text() + "')";
    return;
  case Kind::DATE: {
    Date d = v.as_date();
    out += fmt::format("datetime.date({}, {}, {})", d.year, d.month, d.day);
    return;
  }
  case Kind::DATETIME: {
    DateTime dt = v.as_datetime();
    out += fmt::format("datetime.datetime({}, {}, {}, {})", dt.date.year, dt.date.month,
                       dt.date.day, time_fields_repr(dt.time));
    return;
  }
  case Kind::TIME:
    out += "datetime.time(" + time_fields_repr(v.as_time()) + ")";
    return;
  case Kind::TIMEDELTA:
    out += timedelta_repr(v.as_timedelta());
    return;
  case Kind::DECIMAL:
    out += "Decimal('" + v.decimal_text() + "')";
    return;
  case Kind::OBJECT: {
    ReprGuard g(A::rep(v));
    if (g.recursive) {
      out += "...";
      return;
    }
    // The object's repr() is not handed the limit, so its text is appended whole. The guard ends
    // the recursion when that call comes back here for the same object.
    out += v.as_object()->repr();
    return;
  }
  }
}

} // namespace

void append_int_repr(std::string& out, const Value& v) {
  if (v.is_big_int()) {
    const BigInt& b = A::as<A::BigRep>(v).v;
    // 10**4300 has 14285 bits: anything longer is over the limit before it is converted.
    std::string digits = b.bit_length() > 14290 ? std::string() : b.to_string();
    // The minus sign does not count as a digit. For an empty text of a negative number this wraps
    // round, which is why digits.empty() is tested first below.
    const std::size_t n = digits.size() - (b.is_negative() ? 1 : 0);
    if (digits.empty() || n > kMaxIntDigits)
      throw ValueError("Exceeds the limit (" + std::to_string(kMaxIntDigits) +
                       " digits) for integer string conversion; use sys.set_int_max_str_digits() "
                       "to increase the limit");
    out += digits;
    return;
  }
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion cannot
  // run out of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v.as_int());
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

std::string Value::repr() const {
  std::string out;
  // No string reaches this size, so the text is never cut.
  ReprLimit whole{std::numeric_limits<std::size_t>::max()};
  append_repr(out, *this, whole);
  return out;
}

std::string repr_start(const Value& v, std::size_t bytes) {
  std::string out;
  // Even a limit of 0 lets the opening bracket through: a non-empty list gives "[", while an empty
  // one, having no item to stop at, gives "[]".
  ReprLimit limit{bytes};
  append_repr(out, v, limit);
  return out;
}

std::string Value::str() const {
  switch (kind_) {
  case Kind::STR:
    return as_str();
  case Kind::ENUM:
    return enum_type().name + "." + enum_name();
  case Kind::UUID:
    return uuid_text();
  case Kind::DATE:
    return date_str(as_date());
  case Kind::DATETIME: {
    DateTime dt = as_datetime();
    return date_str(dt.date) + " " + time_str(dt.time);
  }
  case Kind::TIME:
    return time_str(as_time());
  case Kind::TIMEDELTA:
    return timedelta_str(as_timedelta());
  case Kind::DECIMAL:
    return decimal_text();
  case Kind::OBJECT:
    return as_object()->str();
  // The remaining kinds have no separate str() form. Containers therefore show their items as
  // repr() does: a string is bare on its own but quoted inside a list.
  default:
    return repr();
  }
}

} // namespace value
