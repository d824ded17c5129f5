// Payload types and helpers shared by the value library's translation units.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "value/bigint.h"
#include "value/value.h"

namespace value {

// A decimal number as Python's decimal module keeps it: sign, coefficient, exponent, or a special.
struct Dec {
  enum Special : std::uint8_t { DEC_FINITE, DEC_INF, DEC_QNAN, DEC_SNAN };
  bool negative = false;
  Special special = DEC_FINITE;
  BigInt coef;            // magnitude; for NaNs the payload
  std::int64_t exp = 0;   // value = coef * 10^exp
  std::size_t digits = 1; // number of digits of coef ("0" counts as one)

  static Dec parse(std::string_view text); // InvalidOperation when not a number
  std::string to_string() const;           // str(Decimal)
  bool is_nan() const { return special == DEC_QNAN || special == DEC_SNAN; }
  bool is_integral() const;
  std::size_t hash() const;
};
Dec make_dec(bool negative, BigInt coef, std::int64_t exp);

struct Access {
  using Rep = Value::Rep;
  struct BigRep : Rep {
    BigInt v;
  };
  using StrRep = Value::StrRep;
  struct BytesRep : Rep {
    std::string s;
  };
  struct SeqRep : Rep {
    Value::List items;
  };
  using DictRep = Value::DictRep;
  struct SetRep : Rep {
    SetData d;
  };
  struct EnumRep : Rep {
    std::shared_ptr<const EnumType> type;
    std::size_t index = 0;
  };
  struct UuidRep : Rep {
    std::string text;
  };
  struct DateRep : Rep {
    Date d;
  };
  struct DateTimeRep : Rep {
    DateTime dt;
  };
  struct TimeRep : Rep {
    Time t;
  };
  struct TimeDeltaRep : Rep {
    TimeDelta td;
  };
  struct DecimalRep : Rep {
    Dec d;
    std::string text;
  };
  using ObjRep = Value::ObjRep;

  static Value make(Kind k, Rep* r) { return Value(k, r); }
  static Rep* rep(const Value& v) { return v.heap_ ? v.p_ : nullptr; }
  template <class T> static T& as(const Value& v) { return *static_cast<T*>(v.p_); }
  static std::int64_t small_int(const Value& v) { return v.i_; }
  static bool is_small_int(const Value& v) { return v.kind_ == Kind::INT && !v.heap_; }
  static double raw_float(const Value& v) { return v.f_; }
  static bool raw_bool(const Value& v) { return v.b_; }
};

namespace hash_detail {
inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// The high and low halves of the full product, folded: every input bit reaches every output bit.
inline std::uint64_t mul_fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}
} // namespace hash_detail

// Whether the `n` bytes at `a` and at `b` are the same, compared a word at a time without a call:
// the texts that keys and field names are made of are mostly shorter than a few words.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  using hash_detail::load8;
  if (n >= 8) { // whole words, the last one overlapping
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (load8(a + i) != load8(b + i))
        return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) {
    std::uint32_t x, y, u, w;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + n - 4, 4);
    std::memcpy(&w, b + n - 4, 4);
    return x == y && u == w;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i])
      return false;
  return true;
}

// Record fields are looked up by text hundreds of thousands of times per request, and most keys
// are short: the text is read eight bytes at a time, with one multiplication per sixteen bytes.
// Nothing observable depends on these values (tables keep insertion order; Python's own text
// hashes differ from run to run), only that equal texts hash equally and others rarely collide.
// Defined here so that the lookups by text in the same files inline it.
[[gnu::always_inline]] inline std::size_t hash_str(std::string_view s) {
  using hash_detail::load8;
  using hash_detail::mul_fold;
  constexpr std::uint64_t K0 = 0x9e3779b97f4a7c15ULL, K1 = 0xc2b2ae3d27d4eb4fULL,
                          K2 = 0x165667b19e3779f9ULL, K3 = 0xd6e8feb86659fd93ULL;
  const char* p = s.data();
  std::size_t n = s.size();
  // The length takes part, so that texts differing only by trailing zero bytes differ.
  std::uint64_t h = K0 ^ (std::uint64_t(n) * K1);
  for (; n > 16; n -= 16, p += 16)
    h = mul_fold(load8(p) ^ K1 ^ h, load8(p + 8) ^ K2);
  std::uint64_t a = 0, b = 0;
  if (n >= 8) { // the last 8..16 bytes, the two loads overlapping
    a = load8(p);
    b = load8(p + n - 8);
  } else if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    a = lo;
    b = hi;
  } else if (n > 0) {
    a = (std::uint64_t(std::uint8_t(p[0])) << 16) | (std::uint64_t(std::uint8_t(p[n / 2])) << 8) |
        std::uint8_t(p[n - 1]);
  }
  h = mul_fold(a ^ K2 ^ h, b ^ K3);
  h = mul_fold(h ^ K0, K1 ^ std::uint64_t(s.size()));
  return h == std::size_t(-1) ? std::size_t(-2) : h;
}

// Helpers used across files.
Value make_int(const BigInt& b); // int64 when it fits
Value make_decimal(Dec d);
const Dec& decimal_of(const Value& v);
std::size_t hash_int64(std::int64_t i);
std::size_t hash_double(double d);
std::partial_ordering numeric_compare(const Value& a, const Value& b);
[[noreturn]] void throw_invalid_operation();
void append_float_repr(std::string& out, double d);
// Python refuses decimal conversions of ints longer than this (sys.get_int_max_str_digits()).
constexpr std::size_t kMaxIntDigits = 4300;
void check_int_digits(std::string_view digits);         // ValueError when there are too many
void append_int_repr(std::string& out, const Value& v); // an int or bool as an int

} // namespace value
