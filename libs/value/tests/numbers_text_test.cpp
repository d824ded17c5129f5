// Numbers, text helpers and JSON against Python's own answers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "value/bigint.h"
#include "value/json.h"
#include "value/unicode.h"
#include "value/value.h"

namespace value {
namespace {

// Builds an integer from its digits, so a case can use values no C++ integer literal can hold,
// such as 18446744073709551616, which is 2**64. A leading minus sign is part of the text.
Value big(std::string_view digits) {
  return Value::int_from_string(digits);
}
// Decimals are made from text because the text carries the scale: "1.00" and "1" are equal in
// value but print differently, and several cases below depend on that.
Value dec(std::string_view text) {
  return Value::decimal(text);
}

// Fixed notation holds from 0.0001 up to just below 1e16; outside that range the exponent form
// takes over, with at least two exponent digits. So 1e15 prints with all its zeros, while 1e16
// prints as 1e+16 and 0.00001 as 1e-05.
TEST(FloatRepr, ShortestRoundTripInPythonForm) {
  struct Case {
    double d;
    std::string_view text;
  };
  // The expected digits are the fewest that read back as the same double. 0.1 needs one, but 0.1 +
  // 0.2 is a different double from 0.3 and needs seventeen.
  const Case cases[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {1e-05, "1e-05"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},
      {123456789.123, "123456789.123"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e22, "1e+22"},
      {2.5e-05, "2.5e-05"},
      {100.0, "100.0"},
      {1234.5e-7, "0.00012345"},
      {9223372036854775808.0, "9.223372036854776e+18"},
      {-1.5, "-1.5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  // Comparing texts rather than numbers is what lets the table tell -0.0 from 0.0, which are equal
  // as doubles, and check nan, which equals nothing. The free function and the value's own repr
  // must agree on each row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_repr(c.d), c.text);
    EXPECT_EQ(Value(c.d).repr(), c.text);
  }
}

// For int and float the quotient rounds down and the remainder takes the divisor's sign: 7 // -2
// is -3.5 rounded down to -4, and 7 - (-4 * -2) leaves -1. Decimals follow another rule: the
// quotient is cut toward zero and the remainder takes the dividend's sign, so -7 // 2 is -3 with
// remainder -1.
TEST(Arithmetic, IntegersFloorTowardNegativeInfinity) {
  // The operands convert from plain literals, so the literal's type picks the arithmetic: 7 tests
  // the integer path and 7.5 the float path, even when the other operand is an int.
  struct Case {
    Value a, b;
    std::string_view floordiv, mod;
  };
  // Three rows guard special edges. 6.0 % -3 is a zero that still carries the divisor's sign,
  // hence -0.0. INT64_MIN // -1 is 2**63, one more than 64 signed bits can hold, so it has to
  // promote; the plain C++ division would be undefined. -(2**64) // 3 must round down in big
  // integers too, giving remainder 2 rather than -1.
  const Case cases[] = {
      {7, -2, "-4", "-1"},
      {-7, 2, "-4", "1"},
      {7, 2, "3", "1"},
      {-7, -2, "3", "-1"},
      {7.5, -2, "-4.0", "-0.5"},
      {-7.5, 2, "-4.0", "0.5"},
      {6.0, -3, "-2.0", "-0.0"},
      {big("18446744073709551616"), 3, "6148914691236517205", "1"},
      {big("-18446744073709551616"), 3, "-6148914691236517206", "2"},
      {big("-18446744073709551616"), 7, "-2635249153387078803", "5"},
      {Value(static_cast<long long>(INT64_MIN)), -1, "9223372036854775808", "0"},
      {dec("-7"), dec("2"), "Decimal('-3')", "Decimal('-1')"},
      {dec("7.5"), 2, "Decimal('3')", "Decimal('1.5')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.repr() + " // " + c.b.repr());
    EXPECT_EQ(floordiv(c.a, c.b).repr(), c.floordiv);
    EXPECT_EQ(mod(c.a, c.b).repr(), c.mod);
  }
}

// The results are computed while the table is being built, so an operation that throws ends the
// test before the first comparison. Operations that are expected to throw are therefore wrapped in
// callables in the other tables.
TEST(Arithmetic, PromotionAndResults) {
  struct Case {
    Value got;
    std::string_view expected;
  };
  // Results are compared by repr, so the type counts as well as the value: 4 / 2 must be the float
  // 2.0, and True + True the int 2. 9007199254740993 is 2**53 + 1, halfway between two doubles,
  // and goes to the even one below. Decimal division stops at 28 digits but drops no scale it was
  // given, so 1.00 / 1 stays 1.00. For datetimes the offset is taken out first: 01:00 at an offset
  // of 3600 seconds is the same moment as 00:00 at offset 0. A negated second becomes -1 day plus
  // 86399 seconds, as only the days may be negative.
  const Case cases[] = {
      {add(Value(INT64_MAX), 1), "9223372036854775808"},
      {sub(Value(static_cast<long long>(INT64_MIN)), 1), "-9223372036854775809"},
      {mul(Value(INT64_MAX), Value(INT64_MAX)), "85070591730234615847396907784232501249"},
      {mul(big("1267650600228229401496703205376"), big("717897987691852588770249")),
       "910043815000214977332758527534256632492715260325658624"},
      {sub(add(Value(INT64_MAX), 1), 1), "9223372036854775807"},
      {add(true, true), "2"},
      {add(1, 0.5), "1.5"},
      {truediv(1, 3), "0.3333333333333333"},
      {truediv(4, 2), "2.0"},
      {truediv(big("1000000000000000000000000000000"), 7), "1.4285714285714285e+29"},
      {truediv(big("9007199254740993"), 1), "9007199254740992.0"},
      {truediv(-1, big("100000000000000000000000")), "-1e-23"},
      {add("ab", "cd"), "'abcd'"},
      {mul("ab", 3), "'ababab'"},
      {mul(2, Value::list({1})), "[1, 1]"},
      {mul(Value::list({1}), -1), "[]"},
      {add(Value::list({1}), Value::list({2})), "[1, 2]"},
      {add(Value::tuple({1}), Value::tuple({})), "(1,)"},
      {neg(Value(static_cast<long long>(INT64_MIN))), "9223372036854775808"},
      {neg(true), "-1"},
      {add(dec("1.1"), dec("2.20")), "Decimal('3.30')"},
      {truediv(dec("1"), dec("3")), "Decimal('0.3333333333333333333333333333')"},
      {truediv(dec("10"), dec("4")), "Decimal('2.5')"},
      {truediv(dec("2"), dec("0.5")), "Decimal('4')"},
      {truediv(dec("1.00"), dec("1")), "Decimal('1.00')"},
      {mul(dec("1.5"), 3), "Decimal('4.5')"},
      {sub(dec("1"), dec("1.00")), "Decimal('0.00')"},
      {add(Value::date({2024, 2, 28}), Value::timedelta({2, 0, 0})), "datetime.date(2024, 3, 1)"},
      {sub(Value::date({2024, 3, 1}), Value::date({2023, 3, 1})), "datetime.timedelta(days=366)"},
      {add(Value::datetime({{2024, 12, 31}, {23, 59, 59, 999999, {}}}),
           Value::timedelta({0, 0, 1})),
       "datetime.datetime(2025, 1, 1, 0, 0)"},
      {sub(Value::datetime({{2024, 1, 1}, {0, 0, 0, 0, 0}}),
           Value::datetime({{2024, 1, 1}, {1, 0, 0, 0, 3600}})),
       "datetime.timedelta(0)"},
      {neg(Value::timedelta({0, 1, 0})), "datetime.timedelta(days=-1, seconds=86399)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got.repr(), c.expected);
}

// Both the error kind and the exact wording are part of the contract. The left operand decides
// some of the wording: "a" + 1 complains about concatenation, while 1 + "a" reports unsupported
// operand types.
TEST(Arithmetic, ErrorsAsPython) {
  struct Case {
    std::function<Value()> fn;
    std::string_view kind, message;
  };
  // Mixing a decimal with a float is refused rather than converted, although a decimal and an int
  // may mix. The integer of 401 digits fails as a float because the largest double is about
  // 1.8e308.
  const Case cases[] = {
      {[] { return floordiv(1, 0); }, "ZeroDivisionError", "integer division or modulo by zero"},
      {[] { return mod(1, 0); }, "ZeroDivisionError", "integer modulo by zero"},
      {[] { return truediv(1, 0); }, "ZeroDivisionError", "division by zero"},
      {[] { return truediv(1.0, 0); }, "ZeroDivisionError", "float division by zero"},
      {[] { return floordiv(1.0, 0); }, "ZeroDivisionError", "float floor division by zero"},
      {[] { return mod(1.0, 0); }, "ZeroDivisionError", "float modulo by zero"},
      {[] { return add("a", 1); }, "TypeError", "can only concatenate str (not \"int\") to str"},
      {[] { return add(Value::list({}), Value::tuple({})); }, "TypeError",
       "can only concatenate list (not \"tuple\") to list"},
      {[] { return add(1, "a"); }, "TypeError",
       "unsupported operand type(s) for +: 'int' and 'str'"},
      {[] { return sub("a", "b"); }, "TypeError",
       "unsupported operand type(s) for -: 'str' and 'str'"},
      {[] { return mul("a", "b"); }, "TypeError",
       "can't multiply sequence by non-int of type 'str'"},
      {[] { return add(dec("1"), 1.0); }, "TypeError",
       "unsupported operand type(s) for +: 'decimal.Decimal' and 'float'"},
      {[] { return neg("a"); }, "TypeError", "bad operand type for unary -: 'str'"},
      {[] { return py_round(std::numeric_limits<double>::infinity()); }, "OverflowError",
       "cannot convert float infinity to integer"},
      {[] { return py_round(std::nan("")); }, "ValueError", "cannot convert float NaN to integer"},
      {[] { return Value(big("1" + std::string(400, '0')).as_float()); }, "OverflowError",
       "int too large to convert to float"},
      {[] { return Value::int_from_string("abc"); }, "ValueError",
       "invalid literal for int() with base 10: 'abc'"},
      {[] { return Value::int_from_string("1z", 16); }, "ValueError",
       "invalid literal for int() with base 16: '1z'"},
      {[] { return Value::decimal("x"); }, "InvalidOperation",
       "[<class 'decimal.ConversionSyntax'>]"},
      {[] {
         return Value::date({2023, 2, 29});
       },
       "ValueError", "day is out of range for month"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The call has to happen inside the try block, which is why the table stores functions and not
    // values. An exception that is not a PyError is not caught here and fails the test on its own.
    try {
      Value v = c.fn();
      // Reached when nothing was thrown; printing the value shows what the operation returned in
      // place of the error.
      ADD_FAILURE() << "got " << v.repr();
    } catch (const PyError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// A tie goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Without a digit count the
// result is an int; with one, even zero, the type is kept, which is how -0.4 rounds to the float
// -0.0.
TEST(Arithmetic, RoundHalfToEven) {
  struct Case {
    Value got;
    std::string_view expected;
  };
  // Whether a case is a tie depends on the stored value. 0.125 is exact in binary, so it is a true
  // tie and gives 0.12. The decimal 2.675 is also exact and goes to 2.68, whereas the float of the
  // same text gives 2.67. Negative counts round to tens and hundreds: 1250 is midway between 1200
  // and 1300 and takes the even hundred, and 1350 goes to 1400 for the same reason. A decimal is
  // also padded to the count asked for, so 1.5 becomes 1.500.
  const Case cases[] = {
      {py_round(2.5), "2"},
      {py_round(3.5), "4"},
      {py_round(-2.5), "-2"},
      {py_round(0.5), "0"},
      {py_round(0.125, 2), "0.12"},
      {py_round(2.675, 2), "2.67"}, // 2.675 is stored just below the tie
      {py_round(1234.5, -1), "1230.0"},
      {py_round(15.5, -1), "20.0"},
      {py_round(25.0, -1), "20.0"},
      {py_round(-0.4, 0), "-0.0"},
      {py_round(1250, -2), "1200"},
      {py_round(1350, -2), "1400"},
      {py_round(-1250, -2), "-1200"},
      {py_round(7, 3), "7"},
      {py_round(true), "1"},
      {py_round(1e300),
       "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375"
       "0804478640437044438328838781769425232353604305756447921847867069828483872009265758037378302"
       "3379478809005936895323497079994508111903896764088007465274278014249457925878882005684283811"
       "5669472196386865459400540160"},
      {py_round(dec("2.675"), 2), "Decimal('2.68')"},
      {py_round(dec("2.5")), "2"},
      {py_round(dec("3.5")), "4"},
      {py_round(dec("1.5"), 3), "Decimal('1.500')"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got.repr(), c.expected);
}

// Results and errors share one table here: an error is turned into "Kind: message" and compared as
// text like a repr.
TEST(Arithmetic, PowerAbsAndConversions) {
  struct Case {
    std::function<Value()> fn;
    std::string_view expected; // repr, or "Kind: message"
  };
  // An int raised to a negative power leaves the integers and gives a float, so 2 ** -1 is 0.5. A
  // float power too large for a double must raise and not return infinity. Conversion to int cuts
  // toward zero, so -2.9 becomes -2 where floor would give -3. Text for a float may have
  // surrounding spaces and underscores between digits, but "0x10" is refused, although the C
  // library's strtod would read it as 16.
  const Case cases[] = {
      {[] { return py_pow(2, 100); }, "1267650600228229401496703205376"},
      {[] { return py_pow(-2, 3); }, "-8"},
      {[] { return py_pow(2, -1); }, "0.5"},
      {[] { return py_pow(2, 0.5); }, "1.4142135623730951"},
      {[] { return py_pow(1.5, 2); }, "2.25"},
      {[] { return py_pow(0, -1); }, "ZeroDivisionError: 0.0 cannot be raised to a negative power"},
      {[] { return py_pow(10.0, 400); }, "OverflowError: (34, 'Numerical result out of range')"},
      {[] { return py_pow(dec("1.5"), 2); }, "Decimal('2.25')"},
      {[] { return py_pow(dec("2"), -2); }, "Decimal('0.25')"},
      {[] { return py_pow("a", 2); },
       "TypeError: unsupported operand type(s) for ** or pow(): 'str' and 'int'"},
      {[] { return py_abs(Value(static_cast<long long>(INT64_MIN))); }, "9223372036854775808"},
      {[] { return py_abs(-2.5); }, "2.5"},
      {[] { return py_abs(dec("-1.50")); }, "Decimal('1.50')"},
      {[] { return py_abs("a"); }, "TypeError: bad operand type for abs(): 'str'"},
      {[] { return to_int(-2.9); }, "-2"},
      {[] { return to_int("  12 "); }, "12"},
      {[] { return to_int(dec("-2.7")); }, "-2"},
      {[] { return to_int(1e20); }, "100000000000000000000"},
      {[] { return to_int(Value()); },
       "TypeError: int() argument must be a string, a bytes-like object or a real number, not "
       "'NoneType'"},
      {[] { return to_float("1e5"); }, "100000.0"},
      {[] { return to_float(" -inf "); }, "-inf"},
      {[] { return to_float("Infinity"); }, "inf"},
      {[] { return to_float("1_0.5"); }, "10.5"},
      {[] { return to_float(".5"); }, "0.5"},
      {[] { return to_float("5."); }, "5.0"},
      {[] { return to_float("abc"); }, "ValueError: could not convert string to float: 'abc'"},
      {[] { return to_float("0x10"); }, "ValueError: could not convert string to float: '0x10'"},
      {[] { return to_float("1e"); }, "ValueError: could not convert string to float: '1e'"},
      {[] { return to_float(dec("1.1")); }, "1.1"},
      {[] { return to_float(big("1" + std::string(400, '0'))); },
       "OverflowError: int too large to convert to float"},
      {[] { return to_float(Value()); },
       "TypeError: float() argument must be a string or a real number, not 'NoneType'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string got;
    // The repr is taken inside the try block as well, so a Python error raised while printing also
    // ends up in the compared text.
    try {
      got = c.fn().repr();
    } catch (const PyError& e) {
      got = e.kind() + ": " + e.what();
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The limit applies to converting between integers and decimal text, not to the integers
// themselves: arithmetic may produce longer values. Reading and writing word the error
// differently, and only the reading message states how many digits were found.
TEST(Arithmetic, IntTextLimitAndSorting) {
  const std::string limit_read = "Exceeds the limit (4300 digits) for integer string conversion: "
                                 "value has 4301 digits; use sys.set_int_max_str_digits() to "
                                 "increase the limit";
  const std::string limit_write = "Exceeds the limit (4300 digits) for integer string conversion; "
                                  "use sys.set_int_max_str_digits() to increase the limit";
  try {
    // 4301 digits is one past the limit; the 4300 nines further down are the longest text that
    // still reads.
    Value::int_from_string(std::string(4301, '1'));
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.what(), limit_read);
  }
  try {
    // The JSON reader has to enforce the same limit with the same message, as a plain ValueError
    // text without a line and column.
    json_loads(std::string(4301, '1'));
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.what(), limit_read);
  }
  EXPECT_EQ(Value::int_from_string(std::string(4300, '9')).repr().size(), 4300u);
  // Base 16 is exempt from the limit, so 5000 hex digits are read and give a big integer.
  EXPECT_EQ(Value::int_from_string(std::string(5000, 'f'), 16).is_big_int(), true);
  // 10 ** 4300 is a 1 followed by 4300 zeros, 4301 digits in all. Computing it works; turning it
  // into text is what fails, both in repr and in the JSON writer.
  const Value huge = py_pow(10, 4300);
  try {
    (void)huge.repr();
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.what(), limit_write);
  }
  EXPECT_THROW(json_dumps(Value::list({huge})), ValueError);
  // 10 ** 4300 - 1 is 4300 nines, exactly at the limit, and the minus sign brings the text to 4301
  // characters.
  EXPECT_EQ(neg(sub(huge, 1)).repr().size(), 4301u); // the sign is not a digit

  // True sorts as 1, so it comes before 1.5, but it stays a bool and is printed as True.
  Value::List items{3, 1.5, true, 2};
  py_sort(items);
  EXPECT_EQ(Value::list(items).repr(), "[True, 1.5, 2, 3]");
  // The three items are equal but print differently, so the repr shows whether they moved. Sorting
  // and then reversing the list would give [1, True, 1.0].
  Value::List tied{1.0, true, 1};
  py_sort(tied, true); // equal items keep their order either way
  EXPECT_EQ(Value::list(tied).repr(), "[1.0, True, 1]");
  // An int and a str have no order between them, so the sort must raise rather than pick one.
  Value::List mixed{1, "a"};
  EXPECT_THROW(py_sort(mixed), TypeError);
}

TEST(Arithmetic, FarApartDecimalsStayCheap) {
  // Exponents a million apart: the small operand only rounds; nothing aligns a million digits.
  struct Case {
    std::function<Value()> fn;
    std::string_view expected;
  };
  // Sums are kept to 28 digits: 12345 plus 1E-40 is 12345 followed by 23 zeros. Even a zero
  // operand pads the result when its exponent is lower. Floor division and remainder both need the
  // whole integer quotient, and when that exceeds 28 digits they raise DivisionImpossible.
  // Rounding 5E+100 to two places would need 103 digits, so it is invalid too. Rounding the int 5
  // at -1000000000 must give 0 without building a power of ten a billion digits long.
  const Case cases[] = {
      {[] { return add(dec("1E+900000"), dec("1E-900000")); },
       "Decimal('1.000000000000000000000000000E+900000')"},
      {[] { return sub(dec("1"), dec("1E-1000000")); }, "Decimal('1.000000000000000000000000000')"},
      {[] { return add(dec("1.5"), dec("0E-1000000")); },
       "Decimal('1.500000000000000000000000000')"},
      {[] { return add(dec("0E+1000000"), dec("0E-1000000")); }, "Decimal('0E-1000000')"},
      {[] { return add(dec("12345"), dec("1E-40")); }, "Decimal('12345.00000000000000000000000')"},
      {[] { return add(dec("0.5"), dec("0.5E-40")); }, "Decimal('0.5000000000000000000000000000')"},
      {[] { return floordiv(dec("1E+1000000"), 3); },
       "InvalidOperation: [<class 'decimal.DivisionImpossible'>]"},
      {[] { return mod(dec("1"), dec("3E-1000000")); },
       "InvalidOperation: [<class 'decimal.DivisionImpossible'>]"},
      {[] { return mod(dec("0E+1000000"), dec("3")); }, "Decimal('0')"},
      {[] { return py_round(dec("5"), -100); }, "Decimal('0E+100')"},
      {[] { return py_round(dec("150"), -2); }, "Decimal('2E+2')"},
      {[] { return py_round(dec("5E+100"), 2); },
       "InvalidOperation: [<class 'decimal.InvalidOperation'>]"},
      {[] { return py_round(5, -1000000000); }, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string got;
    try {
      got = c.fn().repr();
    } catch (const PyError& e) {
      got = e.kind() + ": " + e.what();
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(BigInt, TextDivisionAndConversion) {
  // The samples sit around word boundaries, where a carry or a missing leading zero would show:
  // 4294967296 is 2**32, and -18446744073709551617 is one beyond -(2**64).
  const char* samples[] = {"0",
                           "1",
                           "-1",
                           "4294967296",
                           "-18446744073709551617",
                           "123456789012345678901234567890123456789",
                           "-99999999999999999999999999999999999999999999999999"};
  for (const char* s : samples) {
    SCOPED_TRACE(s);
    EXPECT_EQ(BigInt::from_string(s).to_string(), s);
  }
  BigInt a = BigInt::from_string("340282366920938463463374607431768211457"); // 2**128 + 1
  // This is 2**64 + 13, so both the dividend and the divisor need more than one 64-bit word and
  // the division cannot take a single-word shortcut.
  BigInt b = BigInt::from_string("18446744073709551629");
  BigInt q, r;
  BigInt::floor_divmod(a, b, q, r);
  // The identity q * b + r == a also holds for division cut toward zero. It is the range check on
  // r that pins the quotient to the floor.
  EXPECT_EQ((q * b + r).to_string(), a.to_string());
  EXPECT_TRUE(r >= BigInt(0) && r < b);
  // With a negative dividend the two kinds of division part ways: cutting toward zero would leave
  // a negative remainder here, while the floor keeps it in [0, b).
  BigInt::floor_divmod(-a, b, q, r);
  EXPECT_EQ((q * b + r).to_string(), (-a).to_string());
  EXPECT_TRUE(r >= BigInt(0) && r < b);
  // For a negative divisor the range is mirrored: the remainder lies in (-b, 0].
  BigInt::floor_divmod(a, -b, q, r);
  EXPECT_TRUE(r <= BigInt(0) && r > -b);
  EXPECT_EQ(BigInt::from_string("ff", 16).to_string(), "255");
  // One underscore between digits is allowed and ignored; two in a row are an error.
  EXPECT_EQ(BigInt::from_string("1_000").to_string(), "1000");
  EXPECT_THROW(BigInt::from_string("1__0"), ValueError);
  // Base 0 takes the base from the prefix. Spaces are trimmed, the sign comes before the prefix,
  // and an underscore may follow it, so this reads as -(0x1F), which is -31.
  EXPECT_EQ(Value::int_from_string(" -0x_1F ", 0).repr(), "-31");
  EXPECT_EQ(Value::int_from_string("0b101", 0).repr(), "5");
  // With base 0 a leading zero on a nonzero decimal number is refused, as in Python source, rather
  // than being read as octal or as ten.
  EXPECT_THROW(Value::int_from_string("010", 0), ValueError);
  // Correctly rounded conversions, ties to even.
  EXPECT_EQ(BigInt::from_string("9007199254740993").to_double(), 9007199254740992.0);
  // Above 2**53 doubles are 2 apart, so this value lies midway between ...994 and ...996. The
  // second has the even significand, so this tie rounds up while the one before it rounds down.
  EXPECT_EQ(BigInt::from_string("9007199254740995").to_double(), 9007199254740996.0);
  // This is -(2**55 + 3). Doubles are 8 apart there, so 3 is less than half a step and the result
  // falls back to -(2**55).
  EXPECT_EQ(BigInt::from_string("-36028797018963971").to_double(), -36028797018963968.0);
  EXPECT_EQ(BigInt::from_double(1e20).to_string(), "100000000000000000000");
  EXPECT_EQ(BigInt::from_double(-2.9).to_string(), "-2");
  // 3 ** 40 is about 1.2e19, past the largest signed 64-bit value of about 9.2e18.
  EXPECT_EQ(BigInt::pow(BigInt(3), 40).to_string(), "12157665459056928801");
}

// Case mapping can change the length of a text and can depend on the neighbouring letters, so it
// cannot be done in place or one character at a time.
TEST(Unicode, CaseMappingAndWhitespace) {
  struct Case {
    std::string_view in, upper, lower;
  };
  // "ß" becomes two letters in upper case, and "İ" becomes "i" plus a combining dot in lower case.
  // A capital sigma turns into "ς" at the end of a word and "σ" elsewhere, so the lower case needs
  // the context. A character with no change in one direction, such as the ligature "ﬁ" in lower
  // case, is left alone.
  const Case cases[] = {
      {"abcXYZ", "ABCXYZ", "abcxyz"}, {"Straße", "STRASSE", "straße"}, {"İ", "İ", "i\u0307"},
      {"ΑΣ ΑΣ", "ΑΣ ΑΣ", "ας ας"},    {"ŉ", "\u02bcN", "ŉ"},           {"ﬁ", "FI", "ﬁ"},
      {"élan 😀", "ÉLAN 😀", "élan 😀"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(str_upper(c.in), c.upper);
    EXPECT_EQ(str_lower(c.in), c.lower);
  }
  struct Mapping {
    std::string_view in, title, capitalize, swapcase, casefold;
  };
  // Title case starts a new word after anything that is not a letter, so the apostrophe gives
  // "They'Re"; capitalize raises just the first character and lowers the rest. Both use the title
  // form, which may differ from upper case: "ǆ" becomes "ǅ" there but "Ǆ" under swapcase. Casefold
  // ignores the position of a sigma and writes "σ" even at the end of a word.
  const Mapping mappings[] = {
      {"ΟΔΟΣ ΟΔΟΣ.", "Οδος Οδος.", "Οδος οδος.", "οδος οδος.", "οδοσ οδοσ."},
      {"they're bill's", "They'Re Bill'S", "They're bill's", "THEY'RE BILL'S", "they're bill's"},
      {"ǆemal", "ǅemal", "ǅemal", "ǄEMAL", "ǆemal"},
      {"straße ﬁne", "Straße Fine", "Straße ﬁne", "STRASSE FINE", "strasse fine"},
      {"\u1FB3 \u0390 \u0149", "\u1FBC \u0399\u0308\u0301 \u02BCN", "\u1FBC \u0390 \u0149",
       "\u0391\u0399 \u0399\u0308\u0301 \u02BCN", "\u03B1\u03B9 \u03B9\u0308\u0301 \u02BCn"},
  };
  for (const auto& m : mappings) {
    SCOPED_TRACE(m.in);
    EXPECT_EQ(str_title(m.in), m.title);
    EXPECT_EQ(str_capitalize(m.in), m.capitalize);
    EXPECT_EQ(str_swapcase(m.in), m.swapcase);
    EXPECT_EQ(str_casefold(m.in), m.casefold);
  }
  // Python's set is wider than C's isspace in the default locale: it includes the separators such
  // as 0x1C and 0x1F, as well as 0x85 and the no-break space 0xA0.
  for (char32_t cp : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x1Cu, 0x1Fu, 0x20u, 0x85u, 0xA0u, 0x1680u,
                      0x2000u, 0x200Au, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u})
    EXPECT_TRUE(py_isspace(cp)) << std::hex << unsigned(cp);
  // These look like candidates but do not count: the zero-width space 0x200B, 0x180E and the byte
  // order mark 0xFEFF are not whitespace.
  for (char32_t cp : {0x00u, 0x08u, 0x200Bu, 0x180Eu, 0xFEFFu, 0x41u})
    EXPECT_FALSE(py_isspace(cp)) << std::hex << unsigned(cp);
  EXPECT_EQ(str_strip("\u3000 a b\u00a0\n"), "a b");
  // Splitting takes a run of whitespace as one break and yields no empty pieces at the ends, so
  // the two spaces before "c" and the trailing 0x1F add nothing.
  EXPECT_EQ(str_split(" a\u2003b  c\x1f"), (std::vector<std::string>{"a", "b", "c"}));
  // Lengths and positions count code points, not bytes: this text is 1 + 4 + 2 = 7 bytes but has
  // length 3.
  EXPECT_EQ(codepoint_length("a😀é"), 3u);
  EXPECT_EQ(codepoint_substr("a😀é", 1, 3), "😀é");
  // A negative start counts from the end, and a bound past the end is cut back to the text.
  EXPECT_EQ(codepoint_substr("a😀é", -1, 10), "é");
  // 0xC3 announces a two-byte sequence, so on its own it is incomplete.
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80")); // a surrogate
  EXPECT_TRUE(is_valid_utf8("ok é"));
}

TEST(Json, SortedKeysFollowTheComparisonOfTheKeys) {
  JsonDumpOptions sorted;
  sorted.sort_keys = true;
  // Texts by code point (bytes above 0x7f after ASCII, a prefix before what extends it);
  // numbers by value; a dict already in order and one of a single key as they are.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value::dict({{"\u00e9", 1}, {"z", 2}, {"ab", 3}, {"a", 4}, {"", 5}, {"A", 6}}),
       R"({"": 5, "A": 6, "a": 4, "ab": 3, "z": 2, "\u00e9": 1})"},
      {Value::dict({{2, "b"}, {1.5, "c"}, {1, "a"}}), R"({"1": "a", "1.5": "c", "2": "b"})"},
      {Value::dict({{"a", 1}, {"b", Value::dict({{"d", 1}, {"c", 2}})}}),
       R"({"a": 1, "b": {"c": 2, "d": 1}})"},
      {Value::dict({{"only", 1}}), R"({"only": 1})"},
  };
  // The option reaches nested dicts too: in the third case the outer keys are already in order,
  // but the inner "d" and "c" change places.
  for (const auto& [doc, expected] : cases)
    EXPECT_EQ(json_dumps(doc, sorted), expected);
  // Keys that no order compares fail, as they do only when sorted.
  EXPECT_THROW(json_dumps(Value::dict({{1, 1}, {"a", 2}}), sorted), TypeError);
}

TEST(Json, DumpsByteForByte) {
  // The string packs in a quote, a backslash, a newline, a character beyond ASCII and one beyond
  // U+FFFF. The last needs a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits give
  // d83d and lower ten bits de00.
  Value doc = Value::dict(
      {{"b", 1}, {"a", Value::list({1.5, true, Value(), "x\"y\\z\n\u00e9\U0001F600"})}});
  JsonDumpOptions sorted;
  sorted.sort_keys = true;
  EXPECT_EQ(json_dumps(doc, sorted),
            R"({"a": [1.5, true, null, "x\"y\\z\n\u00e9\ud83d\ude00"], "b": 1})");
  // With an indent the comma is followed directly by the line break, without the space used on a
  // single line. Keys stay in insertion order because sorting is off.
  JsonDumpOptions pretty;
  pretty.indent = 4;
  pretty.ensure_ascii = false;
  Value doc2 = Value::dict({{"b", 1}, {"a", Value::list({1.5, "é"})}});
  EXPECT_EQ(json_dumps(doc2, pretty),
            "{\n    \"b\": 1,\n    \"a\": [\n        1.5,\n        \"é\"\n    ]\n}");
  JsonDumpOptions compact;
  compact.item_separator = ",";
  compact.key_separator = ":";
  Value specials =
      Value::list({std::nan(""), HUGE_VAL, -HUGE_VAL, 1e16, big("100000000000000000000")});
  EXPECT_EQ(json_dumps(specials, compact), "[NaN,Infinity,-Infinity,1e+16,100000000000000000000]");
  // An empty list or dict stays closed on one line even with an indent.
  JsonDumpOptions two;
  two.indent = 2;
  EXPECT_EQ(json_dumps(Value::list({Value::list({})}), two), "[\n  []\n]");
  EXPECT_EQ(json_dumps(Value::dict(), two), "{}");
  EXPECT_EQ(json_dumps(Value::dict({{"a", Value::dict()}}), two), "{\n  \"a\": {}\n}");
  // An indent of 0 is not the same as none: lines still break, just without leading spaces.
  JsonDumpOptions zero;
  zero.indent = 0;
  EXPECT_EQ(json_dumps(Value::dict({{"a", Value::list({1, 2})}}), zero),
            "{\n\"a\": [\n1,\n2\n]\n}");
  EXPECT_EQ(json_dumps(Value("\u2028\x7f\x01")), R"("\u2028\u007f\u0001")");
  // 1 and True are equal as dict keys, so they make one entry that keeps the first key and the
  // last value, written as "1": 3. Keys that are not strings are turned into their JSON text.
  EXPECT_EQ(json_dumps(Value::dict({{1, 2}, {true, 3}, {Value(), 4}, {1.5, 5}})),
            R"({"1": 3, "null": 4, "1.5": 5})");
  auto color = make_enum_type("Color", {"RED"});
  EXPECT_EQ(json_dumps(Value::dict({{color->member("RED"), color->member("RED")}})),
            R"({"RED": "RED"})");
  EXPECT_EQ(json_dumps(Value::tuple({1, 2})), "[1, 2]");
}

// For a strict reader a decimal is written as its own digits, scale and exponent kept, and a
// number JSON has none for (double or decimal) as the text of its name, in any container.
TEST(Json, StrictNumbersKeepDecimalDigitsAndNameNonFiniteValues) {
  // With strict_numbers set, turning allow_nan off does not raise for a non-finite value; its name
  // is written as a string. Without strict_numbers the same setting is an error, as the next test
  // checks.
  JsonDumpOptions strict;
  strict.strict_numbers = true;
  strict.allow_nan = false;
  const double inf = std::numeric_limits<double>::infinity();
  // A decimal is not normalised on the way out: -0.00 keeps its sign and both zeros, and 1E+2 is
  // not expanded to 100.
  const std::pair<Value, std::string_view> cases[] = {
      {Value::decimal("1.50"), "1.50"},
      {Value::decimal("-0.00"), "-0.00"},
      {Value::decimal("12345678901234567890.123456789"), "12345678901234567890.123456789"},
      {Value::decimal("1E+2"), "1E+2"},
      {Value::decimal("NaN"), "\"NaN\""},
      {Value::decimal("-Infinity"), "\"-Infinity\""},
      {Value(std::nan("")), "\"NaN\""},
      {Value::list({Value(inf), Value(-inf), Value(0.5)}), "[\"Infinity\", \"-Infinity\", 0.5]"},
      {Value::dict({{"d", Value::decimal("0.10")}}), "{\"d\": 0.10}"},
  };
  for (const auto& [v, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json_dumps(v, strict), text);
  }
}

TEST(Json, DumpsErrorsAndDefaultHook) {
  struct Case {
    Value v;
    JsonDumpOptions opt;
    std::string_view message;
  };
  JsonDumpOptions strict;
  strict.allow_nan = false;
  Value cyc = Value::list({});
  // The list now contains itself, because the pushed value refers to the same list and is not a
  // separate copy. The writer has to notice this instead of descending forever.
  cyc.items().push_back(cyc);
  const Case cases[] = {
      {Value(std::nan("")), strict, "Out of range float values are not JSON compliant: nan"},
      {Value::dict({{Value::tuple({1}), 2}}),
       {},
       "keys must be str, int, float, bool or None, not tuple"},
      {Value::set({1}), {}, "Object of type set is not JSON serializable"},
      {Value::decimal("1"), {}, "Object of type Decimal is not JSON serializable"},
      {cyc, {}, "Circular reference detected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      json_dumps(c.v, c.opt);
      ADD_FAILURE();
    } catch (const PyError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Emptying the list ends the self-reference once the error cases are done.
  cyc.items().clear();
  JsonDumpOptions hook;
  // The hook is asked about values the writer has no form for, and what it returns is written in
  // their place: the set becomes an array and the decimal a quoted string with its scale kept. For
  // anything else it raises the same kind of error the writer would.
  hook.default_fn = [](const Value& v) -> Value {
    if (v.is_set())
      return Value::list(v.as_set().items());
    if (v.is_decimal())
      return Value(v.str());
    throw TypeError("Object of type " + std::string(v.type_name()) + " is not JSON serializable");
  };
  EXPECT_EQ(
      json_dumps(Value::dict({{"s", Value::set({2, 1})}, {"d", Value::decimal("1.50")}}), hook),
      R"({"s": [2, 1], "d": "1.50"})");
}

// Written in pieces, the text is json_dumps' byte for byte, with no piece much past its size;
// an error comes after the pieces before it.
TEST(Json, DumpToSinkGivesTheDumpsTextInPieces) {
  // Forty dicts around a list give deep nesting, so piece boundaries fall at many depths, and the
  // "s" entry of each dict adds an escaped character.
  Value deep = Value::list({1});
  for (int i = 0; i < 40; ++i)
    deep = Value::dict({{"k" + std::to_string(i), deep}, {"s", "x\u00e9"}});
  for (const std::optional<int> indent : {std::optional<int>(), std::optional<int>(4)}) {
    JsonDumpOptions options;
    options.indent = indent;
    const std::string whole = json_dumps(deep, options);
    // A size of 1 asks for a piece as soon as there is text, 64 cuts in the middle of the
    // document, and twice the length must never be reached before the end.
    for (const std::size_t piece_bytes : {std::size_t{1}, std::size_t{64}, whole.size() * 2}) {
      SCOPED_TRACE(std::to_string(piece_bytes) + (indent ? " indented" : " single line"));
      std::string joined;
      std::size_t pieces = 0, longest = 0;
      json_dump_to(
          deep, options,
          [&](std::string_view piece) {
            EXPECT_FALSE(piece.empty());
            joined += piece;
            ++pieces;
            longest = std::max(longest, piece.size());
          },
          piece_bytes);
      EXPECT_EQ(joined, whole);
      // Pieces may overshoot, since the size is checked between writes. The slack covers the
      // longest indentation here: 41 levels of 4 spaces are 164 bytes.
      EXPECT_LT(longest, piece_bytes + 200);
      if (piece_bytes > whole.size()) {
        EXPECT_EQ(pieces, 1u);
      }
    }
  }
  std::string before;
  // The set is met after the first inner list is finished, so the sink has already received that
  // part. A caller that gets the error is left with an incomplete text.
  EXPECT_THROW(json_dump_to(
                   Value::list({Value::list({1, 2, 3}), Value::set({1})}), {},
                   [&](std::string_view piece) { before += piece; }, 1),
               TypeError);
  EXPECT_EQ(before.substr(0, 10), "[[1, 2, 3]");
}

TEST(Json, LoadsKeepsOrderAndReportsPythonErrors) {
  // The key "x" occurs twice: the last value wins but the entry keeps its first place, so the
  // result is {'x': False, 'y': True}. The plain reader turns 1e400 into inf, and the escaped
  // surrogate pair becomes one character.
  Value v =
      json_loads(R"( {"b": [1, -0.0, 1e400, 123456789012345678901234567890, "\u00e9\ud83d\ude00"],
    "a": {"x": null, "y": true, "x": false}, "n": NaN, "i": -Infinity} )");
  EXPECT_EQ(v.repr(),
            "{'b': [1, -0.0, inf, 123456789012345678901234567890, 'é😀'], 'a': {'x': False, 'y': "
            "True}, 'n': nan, 'i': -inf}");
  // Half of a surrogate pair has no valid UTF-8 form, so it is read as the replacement character.
  EXPECT_EQ(json_loads("\"\\ud83d\"").as_str(), "\uFFFD");
  // These numbers sit at the edges: too small becomes 0.0, just beyond the largest double becomes
  // inf, and -0 without a fraction is the int 0, with no sign. Integers past 64 bits stay exact.
  EXPECT_EQ(json_loads("[1e-400, 5e-324, 2.2250738585072011e-308, 1.7976931348623159e308, -0, 1E5, "
                       "12345678901234567890, -9223372036854775808, 999999999999999999]")
                .repr(),
            "[0.0, 5e-324, 2.225073858507201e-308, inf, 0, 100000.0, 12345678901234567890, "
            "-9223372036854775808, 999999999999999999]");
  // The exact reading keeps a fraction's digits (Python's parse_float=Decimal); integers and the
  // named constants read as before.
  EXPECT_EQ(json_loads_exact("[12345678901234567890.0123456789, -0.0, 1E5, 7, NaN]").repr(),
            "[Decimal('12345678901234567890.0123456789'), Decimal('-0.0'), Decimal('1E+5'), 7, "
            "nan]");
  // The in-range reading refuses a number whose magnitude rounds to infinity, at its position;
  // the named constants, a number too small and the largest double read as before.
  EXPECT_EQ(json_loads_in_range("[1e-400, 1.7976931348623157e308, Infinity, -Infinity, 7, "
                                "123456789012345678901234567890]")
                .repr(),
            "[0.0, 1.7976931348623157e+308, inf, -inf, 7, 123456789012345678901234567890]");
  for (const auto& [text, message] :
       {std::pair{"[1, 1e400]", "Number out of range: line 1 column 5 (char 4)"},
        std::pair{"{\"a\":\n -1.8e308}", "Number out of range: line 2 column 2 (char 7)"}}) {
    SCOPED_TRACE(text);
    try {
      json_loads_in_range(text);
      ADD_FAILURE() << "read";
    } catch (const JsonDecodeError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  struct Case {
    std::string_view text, message;
  };
  // Characters count from 0 while lines and columns count from 1, and a column starts over after
  // each line break. Positions are in code points: in ["é", x] the x is at 6, though it is byte 7.
  // A trailing comma is reported at the comma and not at the closing bracket, and "01" is a
  // complete 0 followed by extra data.
  const Case cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"[1,", "Expecting value: line 1 column 4 (char 3)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"1 2", "Extra data: line 1 column 3 (char 2)"},
      {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
      {"\"\\u12\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"a\nb\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"{\"a\":1,}", "Illegal trailing comma before end of object: line 1 column 7 (char 6)"},
      {"[1,\n 2,]", "Illegal trailing comma before end of array: line 2 column 3 (char 6)"},
      {"\xEF\xBB\xBF"
       "1",
       "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {" \n [1,\n x]", "Expecting value: line 3 column 2 (char 8)"},
      {"[\"é\", x]", "Expecting value: line 1 column 7 (char 6)"},
      {"nul", "Expecting value: line 1 column 1 (char 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      json_loads(c.text);
      ADD_FAILURE();
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Very deep nesting must end in an error the caller can catch, not in an exhausted call stack.
  EXPECT_THROW(json_loads(std::string(100000, '[')), ValueError);
}

TEST(Json, ArbitraryBytesNeverCrashTheReader) {
  // The seed is fixed, and the standard defines this generator's output exactly, so each run
  // builds the same texts and a failure can be repeated.
  std::mt19937 rng(5);
  // The pieces are whole tokens mixed with broken ones, so that random joins come close to valid
  // JSON. 0xC3 and 0xA9 are separate: side by side they form "é", apart they are invalid UTF-8.
  const std::string pieces[] = {"{",    "}",    "[",    "]",   ",",        ":",  "\"",
                                "\\",   "\\u",  "d83d", "1",   "-",        ".",  "e",
                                "+",    "null", "true", "NaN", " ",        "\n", "\xc3",
                                "\xa9", "\xff", "\x01", "é",   "Infinity", "0",  "\"a\""};
  int parsed = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k)
      text += pieces[rng() % std::size(pieces)];
    // A ValueError is an accepted outcome for a malformed text; any other exception leaves the
    // loop and fails the test. Printing the value as well makes sure that what was read can be
    // walked.
    try {
      Value v = json_loads(text);
      (void)v.repr();
      ++parsed;
    } catch (const ValueError&) {
    }
  }
  // Makes sure some texts were accepted; if all were refused, the loop would have checked nothing
  // but the error path.
  EXPECT_GT(parsed, 0);
}

} // namespace
} // namespace value
