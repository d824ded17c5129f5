#include "value/value.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "value/bigint.h"
#include "value/json.h"
#include "value/repr_start.h"
#include "value/unicode.h"

namespace value {
namespace {

Value big(std::string_view digits) {
  return Value::int_from_string(digits);
}

TEST(ValueKinds, ConstructionAndAccessors) {
  EXPECT_TRUE(Value().is_none());
  EXPECT_TRUE(Value(nullptr).is_none());
  EXPECT_TRUE(Value(true).is_bool());
  EXPECT_TRUE(Value(3).is_int());
  EXPECT_EQ(Value(3L).as_int(), 3);
  EXPECT_TRUE(Value(2.5).is_float());
  EXPECT_TRUE(Value("x").is_str());
  EXPECT_TRUE(Value(std::string_view("x")).is_str());
  EXPECT_TRUE(Value::bytes("x").is_bytes());
  EXPECT_TRUE(Value::list({1, 2}).is_list());
  EXPECT_TRUE(Value::tuple({1, 2}).is_tuple());
  EXPECT_TRUE(Value::dict({{"a", 1}}).is_dict());
  EXPECT_EQ(Value::set({1, 2, 1}).len(), 2u);
  EXPECT_EQ(Value::frozenset({1}).kind(), Kind::FROZENSET);
  EXPECT_EQ(Value(18446744073709551615ULL).repr(), "18446744073709551615");
  EXPECT_TRUE(Value(18446744073709551615ULL).is_big_int());
  EXPECT_EQ(Value(true).as_int(), 1);
  EXPECT_DOUBLE_EQ(Value(3).as_float(), 3.0);
  EXPECT_THROW(Value("x").as_int(), TypeError);
  EXPECT_THROW(big("99999999999999999999").as_int(), OverflowError);
  EXPECT_EQ(Value(1).type_name(), "int");
  EXPECT_EQ(Value().type_name(), "NoneType");
  EXPECT_EQ(Value::dict().type_name(), "dict");
}

TEST(ValueRepr, PythonForms) {
  struct Case {
    Value v;
    std::string_view repr;
    std::string_view str;
  };
  const Case cases[] = {
      {Value(), "None", "None"},
      {Value(true), "True", "True"},
      {Value(-12), "-12", "-12"},
      {Value(0.1), "0.1", "0.1"},
      {Value(1.0), "1.0", "1.0"},
      {Value("it's"), "\"it's\"", "it's"},
      {Value("a\"b'c"), "'a\"b\\'c'", "a\"b'c"},
      {Value("tab\there\n\\"), "'tab\\there\\n\\\\'", "tab\there\n\\"},
      {Value("\x01\x7f"), "'\\x01\\x7f'", "\x01\x7f"},
      {Value("é\u00a0\u200b😀"), "'é\\xa0\\u200b😀'", "é\u00a0\u200b😀"},
      {Value::bytes(std::string("a'\x00\xff", 4)), "b\"a'\\x00\\xff\"", "b\"a'\\x00\\xff\""},
      {Value::list({1, "a", Value()}), "[1, 'a', None]", "[1, 'a', None]"},
      {Value::tuple({1}), "(1,)", "(1,)"},
      {Value::tuple({}), "()", "()"},
      {Value::tuple({1, 2}), "(1, 2)", "(1, 2)"},
      {Value::dict({{"a", 1}, {2, Value::list({})}}), "{'a': 1, 2: []}", "{'a': 1, 2: []}"},
      {Value::dict(), "{}", "{}"},
      {Value::set({}), "set()", "set()"},
      {Value::set({3, 1}), "{3, 1}", "{3, 1}"},
      {Value::frozenset({}), "frozenset()", "frozenset()"},
      {Value::frozenset({1, 2}), "frozenset({1, 2})", "frozenset({1, 2})"},
      {Value::uuid("12345678-1234-5678-1234-567812345678"),
       "UUID('12345678-1234-5678-1234-567812345678')", "12345678-1234-5678-1234-567812345678"},
      {Value::date({2024, 1, 2}), "datetime.date(2024, 1, 2)", "2024-01-02"},
      {Value::datetime({{2024, 1, 2}, {3, 4, 0, 0, {}}}), "datetime.datetime(2024, 1, 2, 3, 4)",
       "2024-01-02 03:04:00"},
      {Value::datetime({{2024, 1, 2}, {3, 4, 5, 6, {}}}),
       "datetime.datetime(2024, 1, 2, 3, 4, 5, 6)", "2024-01-02 03:04:05.000006"},
      {Value::datetime({{2024, 1, 2}, {0, 0, 0, 0, 0}}),
       "datetime.datetime(2024, 1, 2, 0, 0, tzinfo=datetime.timezone.utc)",
       "2024-01-02 00:00:00+00:00"},
      {Value::datetime({{2024, 1, 2}, {0, 0, 0, 0, -3630}}),
       "datetime.datetime(2024, 1, 2, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(days=-1, "
       "seconds=82770)))",
       "2024-01-02 00:00:00-01:00:30"},
      {Value::time({1, 2, 0, 0, {}}), "datetime.time(1, 2)", "01:02:00"},
      {Value::time({1, 2, 0, 5, {}}), "datetime.time(1, 2, 0, 5)", "01:02:00.000005"},
      {Value::timedelta({}), "datetime.timedelta(0)", "0:00:00"},
      {Value::timedelta({-1, 5, 0}), "datetime.timedelta(days=-1, seconds=5)", "-1 day, 0:00:05"},
      {Value::timedelta({2, 3, 4}), "datetime.timedelta(days=2, seconds=3, microseconds=4)",
       "2 days, 0:00:03.000004"},
      {Value::timedelta({0, -1, 0}), "datetime.timedelta(days=-1, seconds=86399)",
       "-1 day, 23:59:59"},
      {Value::decimal("1.50"), "Decimal('1.50')", "1.50"},
      {Value::decimal("1.5E3"), "Decimal('1.5E+3')", "1.5E+3"},
      {Value::decimal("0.0000001"), "Decimal('1E-7')", "1E-7"},
      {Value::decimal("-0"), "Decimal('-0')", "-0"},
      {Value::decimal("001.00"), "Decimal('1.00')", "1.00"},
      {Value::decimal("nan"), "Decimal('NaN')", "NaN"},
      {Value::decimal("-Infinity"), "Decimal('-Infinity')", "-Infinity"},
      {big("123456789012345678901234567890"), "123456789012345678901234567890",
       "123456789012345678901234567890"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repr);
    EXPECT_EQ(c.v.repr(), c.repr);
    EXPECT_EQ(c.v.str(), c.str);
  }
}

TEST(ValueRepr, SelfReferenceIsElided) {
  Value l = Value::list({1});
  l.items().push_back(l);
  EXPECT_EQ(l.repr(), "[1, [...]]");
  l.items().clear(); // break the cycle so the list is freed
}

// repr_start gives the start of repr(): all of it below the limit, at least the limit of it
// otherwise, and no more than the items that begin before the limit, however large the value.
TEST(ValueRepr, TheStartOfARepresentationIsItsPrefix) {
  const Value nested = Value::dict({{Value("a"), Value::list({1, Value::tuple({2, 3}), 4})},
                                    {Value("b"), Value::tuple({Value("é"), Value()})},
                                    {Value("c"), Value::dict({{Value(1), Value("x")}})}});
  Value set = Value::set();
  for (int i = 0; i < 5; ++i)
    set.as_set().add(Value(i * 11));
  const Value tuple_keys = Value::dict({{Value::tuple({1, Value("k")}), Value::list({2})}});
  for (const Value& v : {nested, set, tuple_keys, Value::tuple({Value("one")}), Value::list({})}) {
    const std::string whole = v.repr();
    for (std::size_t limit = 0; limit <= whole.size() + 1; ++limit) {
      SCOPED_TRACE(whole + " up to " + std::to_string(limit));
      const std::string start = repr_start(v, limit);
      EXPECT_TRUE(whole.starts_with(start));
      EXPECT_GE(start.size(), std::min(limit, whole.size()));
    }
  }
  Value large = Value::list({});
  for (int i = 0; i < 100000; ++i)
    large.items().push_back(Value::list({Value(i), Value("item")}));
  const std::string start = repr_start(large, 40);
  EXPECT_GE(start.size(), 40u);
  EXPECT_LT(start.size(), 80u);
  EXPECT_TRUE(large.repr().starts_with(start));
}

TEST(ValueEnum, MembersActLikeTheirValues) {
  auto t = make_enum_type("Color", {"RED", "GREEN"});
  Value red = t->member("RED");
  EXPECT_TRUE(red.is_enum());
  EXPECT_EQ(red.str(), "Color.RED");
  EXPECT_EQ(red.repr(), "<Color.RED: 'RED'>");
  EXPECT_TRUE(red.equals(Value("RED")));
  EXPECT_EQ(red.hash(), Value("RED").hash());
  EXPECT_EQ(red.as_str(), "RED");
  EXPECT_EQ(red.enum_name(), "RED");
  EXPECT_EQ(&red.enum_type(), t.get());
  EXPECT_EQ(t->member(std::size_t{1}).enum_index(), 1u);
  EXPECT_THROW(t->member("BLUE"), ValueError);
  Value d = Value::dict({{red, 1}});
  EXPECT_EQ(d.getitem("RED").as_int(), 1);
  EXPECT_EQ(Value::list({red}).repr(), "[<Color.RED: 'RED'>]");
}

TEST(ValueEquality, AcrossKinds) {
  struct Case {
    Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {1, 1.0, true},
      {1, true, true},
      {0, false, true},
      {1.5, Value::decimal("1.5"), true},
      {1, Value::decimal("1.00"), true},
      {0.1, Value::decimal("0.1"), false},
      {big("9007199254740993"), 9007199254740992.0, false},
      {big("9007199254740992"), 9007199254740992.0, true},
      {std::nan(""), std::nan(""), false},
      {Value::list({1, 2}), Value::tuple({1, 2}), false},
      {Value::list({1, 2}), Value::list({1.0, true + 1}), true},
      {Value::dict({{"a", 1}, {"b", 2}}), Value::dict({{"b", 2}, {"a", 1}}), true},
      {Value::dict({{"a", 1}}), Value::dict({{"a", 2}}), false},
      {Value::set({1, 2}), Value::frozenset({2, 1}), true},
      {Value("a"), Value::bytes("a"), false},
      {Value(), Value(0), false},
      {Value::date({2024, 1, 2}), Value::datetime({{2024, 1, 2}, {}}), false},
      {Value::datetime({{2024, 1, 2}, {1, 0, 0, 0, 3600}}),
       Value::datetime({{2024, 1, 2}, {0, 0, 0, 0, 0}}), true},
      {Value::datetime({{2024, 1, 2}, {0, 0, 0, 0, 0}}), Value::datetime({{2024, 1, 2}, {}}),
       false},
      {Value::timedelta({0, 86400, 0}), Value::timedelta({1, 0, 0}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.repr() + " == " + c.b.repr());
    EXPECT_EQ(c.a.equals(c.b), c.equal);
    EXPECT_EQ(c.b.equals(c.a), c.equal);
    const bool hashable = !c.a.is_list() && !c.a.is_dict() && c.a.kind() != Kind::SET;
    if (c.equal && hashable) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
  }
}

TEST(ValueHash, PythonValuesAndUnhashables) {
  EXPECT_EQ(Value(-1).hash(), std::size_t(-2));
  EXPECT_EQ(Value(2.5).hash(), 1152921504606846978u); // hash(2.5)
  EXPECT_EQ(Value(0.5).hash(), std::size_t(1) << 60);
  EXPECT_EQ(big("2305843009213693951").hash(), 0u); // 2**61 - 1
  EXPECT_EQ(big("-2305843009213693953").hash(), std::size_t(-2));
  EXPECT_EQ(Value::decimal("2.5").hash(), Value(2.5).hash());
  EXPECT_EQ(Value::decimal("1e3").hash(), Value(1000).hash());
  EXPECT_EQ(Value(1e300).hash(), big(BigInt::from_double(1e300).to_string()).hash());
  EXPECT_EQ(Value::tuple({1, "a"}).hash(), Value::tuple({1.0, "a"}).hash());
  EXPECT_EQ(Value::frozenset({1, 2}).hash(), Value::frozenset({2, 1}).hash());
  for (Value v : {Value::list({}), Value::dict(), Value::set({})}) {
    try {
      (void)v.hash();
      ADD_FAILURE() << "hashed " << v.repr();
    } catch (const TypeError& e) {
      EXPECT_EQ(std::string(e.what()), "unhashable type: '" + std::string(v.type_name()) + "'");
    }
  }
  Value d = Value::dict();
  EXPECT_THROW(d.as_dict().set(Value::list({}), 1), TypeError);
  EXPECT_THROW(Value::tuple({Value::list({})}).hash(), TypeError);
}

TEST(ValueTruthiness, Table) {
  const std::pair<Value, bool> cases[] = {
      {Value(), false},
      {Value(0), false},
      {Value(0.0), false},
      {Value(""), false},
      {Value::list({}), false},
      {Value::dict(), false},
      {Value::set({}), false},
      {Value::tuple({}), false},
      {Value::decimal("0.00"), false},
      {Value::timedelta({}), false},
      {Value(-1), true},
      {Value(" "), true},
      {Value::list({Value()}), true},
      {Value::decimal("NaN"), true},
      {big("100000000000000000000"), true},
      {Value::time({}), true},
  };
  for (const auto& [v, t] : cases) {
    SCOPED_TRACE(v.repr());
    EXPECT_EQ(v.truthy(), t);
  }
}

TEST(ValueOrdering, PythonRules) {
  EXPECT_TRUE(Value(1).less(Value(1.5)));
  EXPECT_TRUE(Value(true).less(Value(2)));
  EXPECT_TRUE(Value("a").less(Value("b")));
  EXPECT_TRUE(Value("Z").less(Value("a")));
  EXPECT_TRUE(Value("é").less(Value("😀"))); // code point order
  EXPECT_TRUE(Value::list({1, 2}).less(Value::list({1, 3})));
  EXPECT_TRUE(Value::list({1}).less(Value::list({1, 0})));
  EXPECT_TRUE(Value::set({1}).less(Value::set({1, 2})));
  EXPECT_EQ(Value::set({1}).compare(Value::set({2})), std::partial_ordering::unordered);
  EXPECT_EQ(Value(std::nan("")).compare(Value(1)), std::partial_ordering::unordered);
  EXPECT_TRUE(Value::decimal("0.1").less(Value(0.1))); // 0.1 is slightly above 1/10
  EXPECT_TRUE(big("-100000000000000000000").less(Value(-1e19)));
  try {
    (void)Value().compare(Value());
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "'<' not supported between instances of 'NoneType' and 'NoneType'");
  }
  try {
    (void)Value::date({2024, 1, 2}).compare(Value::datetime({{2024, 1, 2}, {}}));
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "'<' not supported between instances of 'datetime.date' and "
                           "'datetime.datetime'");
  }
  EXPECT_THROW((void)Value(1).compare(Value("1")), TypeError);
  EXPECT_THROW((void)Value::list({1}).compare(Value::tuple({1})), TypeError);
}

TEST(ValueContainers, ItemsLengthMembership) {
  Value l = Value::list({10, 20, 30});
  EXPECT_EQ(l.getitem(-1).as_int(), 30);
  EXPECT_EQ(l.getitem(true).as_int(), 20);
  EXPECT_EQ(l.len(), 3u);
  EXPECT_TRUE(l.contains(20.0));
  EXPECT_FALSE(l.contains("20"));
  l.setitem(0, "x");
  EXPECT_EQ(l.repr(), "['x', 20, 30]");
  Value alias = l;
  alias.items().push_back(40);
  EXPECT_EQ(l.len(), 4u); // shared by reference

  Value s("héllo");
  EXPECT_EQ(s.len(), 5u);
  EXPECT_EQ(s.getitem(1).as_str(), "é");
  EXPECT_EQ(s.getitem(-1).as_str(), "o");
  EXPECT_TRUE(s.contains("ll"));
  EXPECT_EQ(s.slice(1, std::nullopt).as_str(), "éllo");
  EXPECT_EQ(s.slice(std::nullopt, std::nullopt, -1).as_str(), "olléh");
  EXPECT_EQ(Value::list({0, 1, 2, 3, 4, 5}).slice(-2, std::nullopt).repr(), "[4, 5]");
  EXPECT_EQ(Value::list({0, 1, 2, 3, 4, 5}).slice(5, 0, -2).repr(), "[5, 3, 1]");
  EXPECT_EQ(Value::tuple({0, 1, 2}).slice(10, 20).repr(), "()");
  EXPECT_EQ(Value::list({0, 1, 2}).slice(1, std::nullopt, INT64_MAX).repr(), "[1]");
  EXPECT_EQ(Value::list({0, 1, 2}).slice(std::nullopt, std::nullopt, INT64_MIN).repr(), "[2]");

  Value d = Value::dict({{"a", 1}});
  d.setitem(1, "one");
  d.setitem(1.0, "uno"); // same key as 1
  EXPECT_EQ(d.repr(), "{'a': 1, 1: 'uno'}");
  EXPECT_TRUE(d.contains(true));
  EXPECT_EQ(d.iterate().size(), 2u);
  ASSERT_NE(d.as_dict().find(std::string_view("a")), nullptr);
  EXPECT_EQ(d.as_dict().get("zz", 5).as_int(), 5);
  EXPECT_TRUE(d.as_dict().erase("a"));
  EXPECT_EQ(d.repr(), "{1: 'uno'}");

  struct Err {
    std::function<void()> fn;
    std::string_view kind, message;
  };
  const Err errors[] = {
      {[&] { l.getitem(9); }, "IndexError", "list index out of range"},
      {[&] { Value::tuple({}).getitem(0); }, "IndexError", "tuple index out of range"},
      {[&] { s.getitem(9); }, "IndexError", "string index out of range"},
      {[&] { l.getitem("a"); }, "TypeError", "list indices must be integers or slices, not str"},
      {[&] { d.getitem("b"); }, "KeyError", "'b'"},
      {[&] { Value(1).getitem(0); }, "TypeError", "'int' object is not subscriptable"},
      {[&] { Value(1).len(); }, "TypeError", "object of type 'int' has no len()"},
      {[&] { Value(1).contains(1); }, "TypeError", "argument of type 'int' is not iterable"},
      {[&] { s.contains(1); }, "TypeError",
       "'in <string>' requires string as left operand, not int"},
      {[&] { Value(1).iterate(); }, "TypeError", "'int' object is not iterable"},
      {[&] { Value::tuple({1}).setitem(0, 1); }, "TypeError",
       "'tuple' object does not support item assignment"},
      {[&] { d.getitem(Value::list({})); }, "TypeError", "unhashable type: 'list'"},
      {[&] { Value(1).getattr("x"); }, "AttributeError", "'int' object has no attribute 'x'"},
      {[&] { Value(1).call({}); }, "TypeError", "'int' object is not callable"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.message);
    try {
      e.fn();
      ADD_FAILURE() << "no error";
    } catch (const PyError& err) {
      EXPECT_EQ(err.kind(), e.kind);
      EXPECT_EQ(std::string(err.what()), e.message);
    }
  }
}

TEST(ValueContainers, DictKeepsInsertionOrderThroughGrowthAndErase) {
  Value d = Value::dict();
  DictData& dd = d.as_dict();
  for (int i = 0; i < 1000; ++i)
    dd.set(i, i * 2);
  for (int i = 0; i < 1000; i += 2)
    ASSERT_TRUE(dd.erase(i));
  for (int i = 0; i < 10; i += 2)
    dd.set(i, -i); // evens come back at the end
  EXPECT_EQ(dd.size(), 505u);
  auto keys = dd.keys();
  EXPECT_EQ(keys.front().as_int(), 1);
  EXPECT_EQ(keys[499].as_int(), 999);
  EXPECT_EQ(keys[500].as_int(), 0);
  EXPECT_EQ(dd.get(1).as_int(), 2);
  EXPECT_EQ(dd.get(4).as_int(), -4);
  for (int i = 1; i < 1000; i += 2)
    ASSERT_EQ(dd.get(i).as_int(), i * 2);
  EXPECT_FALSE(dd.contains(500));
}

// Around the size where a table stops being scanned and starts being indexed, and back: every
// key is found by value, absent ones are not, erased ones stay gone and come back at the end, and
// a table shrunk by erasing is scanned again with its order kept.
TEST(ValueContainers, DictLookupsHoldAcrossTheScannedAndIndexedSizes) {
  for (int n : {1, 2, 15, 16, 17, 33, 200}) {
    SCOPED_TRACE(n);
    Value d = Value::dict();
    DictData& dd = d.as_dict();
    for (int i = 0; i < n; ++i) {
      dd.set(i, i);
      dd.set("k" + std::to_string(i), -i);
    }
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(dd.get(i).as_int(), i);
      ASSERT_EQ(dd.get(Value("k" + std::to_string(i))).as_int(), -i);
      ASSERT_EQ(dd.find(std::string_view("k" + std::to_string(i)))->as_int(), -i);
    }
    for (int i = n; i < n + 300; ++i) { // many more absent keys than one byte of hash tells apart
      ASSERT_FALSE(dd.contains(i));
      ASSERT_FALSE(dd.contains(Value("k" + std::to_string(i))));
    }
    for (int i = 0; i < n; i += 2) {
      ASSERT_TRUE(dd.erase(i));
      ASSERT_TRUE(dd.erase(Value("k" + std::to_string(i))));
    }
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(dd.contains(i), i % 2 == 1);
    dd.set(0, 100); // back, at the end
    ASSERT_EQ(dd.keys().back().as_int(), 0);
    ASSERT_EQ(dd.get(0).as_int(), 100);
    ASSERT_EQ(dd.size(), std::size_t(2 * (n / 2) + 1));
  }
  // 40 entries, 35 of them erased: the rest is scanned again, in order.
  Value d = Value::dict();
  for (int i = 0; i < 40; ++i)
    d.as_dict().set(i, i);
  for (int i = 0; i < 35; ++i)
    d.as_dict().erase(i);
  EXPECT_EQ(Value::list(d.as_dict().keys()).repr(), "[35, 36, 37, 38, 39]");
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(d.as_dict().contains(i), i >= 35);
}

// A dict's table held by a DictData handle lives on after every value of the dict is gone, and
// changes through the handle are seen by the dict while both live.
TEST(ValueContainers, DictTablesOutliveTheirDictThroughHandles) {
  DictData handle;
  {
    Value d = Value::dict({{"a", 1}});
    handle = d.as_dict();
    handle.set("b", 2);
    EXPECT_EQ(d.repr(), "{'a': 1, 'b': 2}");
    Value other = Value::dict();
    other.as_dict() = handle; // a second dict on the same table
    other.as_dict().set("c", Value::dict({{"x", Value::list({1})}}));
    EXPECT_EQ(d.as_dict().size(), 3u);
  }
  ASSERT_EQ(handle.size(), 3u);
  EXPECT_EQ(handle.get("a").as_int(), 1);
  EXPECT_EQ(handle.get("c").repr(), "{'x': [1]}");
  handle.set("d", 4);
  EXPECT_EQ(handle.size(), 4u);
}

// A dict made for a few entries keeps them in its own block: a handle that outlives the dict
// holds that block, and the table moves out of it when it grows past the room, in order.
TEST(ValueContainers, DictHandlesKeepTheRoomTheirEntriesLiveIn) {
  for (const std::size_t room : {0, 1, 3, 8}) {
    SCOPED_TRACE(room);
    DictData handle;
    {
      Value d = Value::dict(room);
      for (std::size_t i = 0; i < room; ++i)
        d.as_dict().set(Value("f" + std::to_string(i)), Value::list({int(i)}));
      handle = d.as_dict();
    }
    for (std::size_t i = room; i < 40; ++i) // past the room, and past the scanned size
      handle.set(Value("f" + std::to_string(i)), Value::list({int(i)}));
    for (std::size_t i = 0; i < 40; i += 3)
      ASSERT_TRUE(handle.erase(Value("f" + std::to_string(i))));
    const std::vector<Value> keys = handle.keys();
    ASSERT_EQ(keys.size(), 26u);
    std::size_t at = 0;
    for (std::size_t i = 0; i < 40; ++i) {
      const Value* found = handle.find(std::string_view("f" + std::to_string(i)));
      ASSERT_EQ(found != nullptr, i % 3 != 0) << i;
      if (found) {
        EXPECT_EQ(keys[at++].as_str(), "f" + std::to_string(i));
        EXPECT_EQ(found->repr(), "[" + std::to_string(i) + "]");
      }
    }
  }
}

// Lookups by a text compare the bytes of a stored key made apart from the text looked up (its own
// payload), at every length around the word sizes they are compared by, in scanned and indexed
// tables; a text one byte apart, or one byte longer, is another key; an enumeration member stored
// as the key is found by its value text.
TEST(ValueContainers, DictTextLookupsCompareTheBytesOfTextsMadeApart) {
  const auto fresh = [](const std::string& t) { // a payload of its own, never an interned one
    return Value::build_str(t.size(), [&](char* out) { std::memcpy(out, t.data(), t.size()); });
  };
  auto kinds = make_enum_type("Kind", {"LITERAL", "COLUMN"});
  for (const int size : {8, 60}) {
    SCOPED_TRACE(size);
    Value d = Value::dict();
    DictData& dd = d.as_dict();
    dd.set(kinds->member("COLUMN"), -1);
    std::vector<std::string> texts;
    for (int i = 0; i < size; ++i)
      texts.push_back(std::string(std::size_t(i % 41), 'x') + char('A' + i / 41));
    for (std::size_t i = 0; i < texts.size(); ++i)
      dd.set(fresh(texts[i]), int(i));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string& t = texts[i];
      SCOPED_TRACE(t);
      ASSERT_NE(dd.find(fresh(t)), nullptr);
      EXPECT_EQ(dd.find(fresh(t))->as_int(), int(i));
      EXPECT_EQ(dd.find(Value(t))->as_int(), int(i));
      for (std::size_t at = 0; at < t.size(); ++at) {
        std::string other = t;
        other[at] = 'y';
        EXPECT_EQ(dd.find(fresh(other)), nullptr) << at;
      }
      EXPECT_EQ(dd.find(fresh(t + 'x')), nullptr);
    }
    EXPECT_EQ(dd.find(fresh("COLUMN"))->as_int(), -1);
    EXPECT_EQ(dd.find(Value("COLUMN"))->as_int(), -1);
    EXPECT_EQ(dd.find(fresh("COLUMNS")), nullptr);
    dd.set(fresh("COLUMN"), -2); // the member's entry, by its text
    EXPECT_EQ(dd.get(kinds->member("COLUMN")).as_int(), -2);
    EXPECT_EQ(dd.size(), texts.size() + 1);
  }
  // Enough texts of one length that some share the part of their hash a table keeps: each is
  // still its own key, told apart from the other by its bytes.
  Value many = Value::dict();
  constexpr int kMany = 300000;
  char buffer[16];
  for (int i = 0; i < kMany; ++i) {
    std::snprintf(buffer, sizeof buffer, "t%011d", i);
    many.as_dict().set(Value(std::string_view(buffer)), i);
  }
  ASSERT_EQ(many.as_dict().size(), std::size_t(kMany));
  for (int i = 0; i < kMany; ++i) {
    std::snprintf(buffer, sizeof buffer, "t%011d", i);
    const Value* found = many.as_dict().find(std::string_view(buffer));
    ASSERT_TRUE(found && found->as_int() == i) << buffer;
    ASSERT_EQ(many.as_dict().find(fresh(buffer))->as_int(), i) << buffer;
  }
}

// Short texts made apart are their own texts, however little they differ: by one byte at any
// position, at every length that is shared.
TEST(ValueText, ShortTextsDifferingInOneByteStayApart) {
  for (std::size_t n = 0; n <= 33; ++n) {
    const std::string base(n, 'a');
    const Value first(base);
    for (std::size_t at = 0; at < n; ++at) {
      std::string other = base;
      other[at] = 'b';
      const Value v(other);
      ASSERT_EQ(v.as_str(), other);
      ASSERT_FALSE(v == first);
    }
    const Value again(base);
    ASSERT_EQ(again.as_str(), base);
    ASSERT_TRUE(again == first);
  }
}

// Texts of every length up to a few blocks, and texts that differ in one byte at any position,
// in a trailing zero byte, or only by where their bytes are: all hash apart, and a dict keyed by
// them finds each one again by every kind of text, through growth and erase.
TEST(ValueHash, TextsHashApartAndDictsFindThemByEveryKindOfText) {
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string base(n, 'a');
    texts.push_back(base);
    for (std::size_t i = 0; i < n; ++i) {
      std::string t = base;
      t[i] = 'b';
      texts.push_back(t);
    }
    texts.push_back(base + std::string(1, '\0'));
  }
  texts.push_back("ab");
  texts.push_back("ba");
  texts.push_back("abcdefgh12345678");
  texts.push_back("12345678abcdefgh");
  texts.push_back(std::string("\xff\xfe\x80", 3));
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());

  std::unordered_map<std::size_t, std::string> seen;
  for (const std::string& t : texts) {
    auto [at, fresh] = seen.emplace(Value(t).hash(), t);
    EXPECT_TRUE(fresh) << "'" << t << "' hashes as '" << at->second << "'";
  }

  Value d = Value::dict();
  DictData& dd = d.as_dict();
  for (std::size_t i = 0; i < texts.size(); ++i)
    dd.set(Value(texts[i]), Value(std::int64_t(i)));
  for (std::size_t i = 0; i < texts.size(); i += 3)
    ASSERT_TRUE(dd.erase(Value(std::string_view(texts[i]))));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    const Value* by_view = dd.find(std::string_view(t));
    const Value text = t.find('\0') == std::string::npos ? Value(t.c_str()) // interned when short
                                                         : Value(t);
    const Value* by_value = dd.find(text);
    if (i % 3 == 0) {
      EXPECT_EQ(by_view, nullptr) << t;
      EXPECT_EQ(by_value, nullptr) << t;
      continue;
    }
    ASSERT_NE(by_view, nullptr) << t;
    EXPECT_EQ(by_view, by_value) << t;
    EXPECT_EQ(by_view->as_int(), std::int64_t(i));
  }

  // An enum member and the text of its value are one key.
  auto kinds = make_enum_type("Kind", {"LITERAL", "COLUMN"});
  Value e = Value::dict();
  e.as_dict().set(kinds->member("COLUMN"), 1);
  e.as_dict().set(Value("LITERAL"), 2);
  e.as_dict().set(Value(std::string("COLUMN")), 3); // replaces the member's entry
  EXPECT_EQ(e.as_dict().size(), 2u);
  EXPECT_EQ(e.as_dict().find(std::string_view("COLUMN"))->as_int(), 3);
  EXPECT_EQ(e.as_dict().get(kinds->member("LITERAL")).as_int(), 2);
}

TEST(ValueCopies, ShallowAndDeep) {
  Value inner = Value::list({1});
  Value d = Value::dict({{"k", inner}, {"k2", inner}});
  Value shallow = d.copy();
  Value deep = d.deepcopy();
  inner.items().push_back(2);
  EXPECT_EQ(shallow.repr(), "{'k': [1, 2], 'k2': [1, 2]}");
  EXPECT_EQ(deep.repr(), "{'k': [1], 'k2': [1]}");
  EXPECT_FALSE(shallow.is(d));
  EXPECT_TRUE(deep.getitem("k").is(deep.getitem("k2"))); // sharing inside the copy is kept
  EXPECT_FALSE(deep.getitem("k").is(inner));
  Value cyc = Value::list({});
  cyc.items().push_back(cyc);
  Value cyc2 = cyc.deepcopy();
  EXPECT_TRUE(cyc2.getitem(0).is(cyc2));
  cyc.items().clear();
  cyc2.items().clear();
}

// A shallow or deep copy is a table of its own holding the live entries in order: erased
// entries are gone, lookups by value and by text find every key, and the two change apart.
TEST(ValueCopies, DictCopiesKeepOrderAndLookupsAndChangeApart) {
  for (const int n : {3, 9, 16, 40})
    for (const bool deep : {false, true})
      for (const bool erased : {false, true}) {
        SCOPED_TRACE(n);
        SCOPED_TRACE(deep);
        SCOPED_TRACE(erased);
        Value d = Value::dict();
        for (int i = 0; i < n; ++i)
          d.as_dict().set(Value("k" + std::to_string(i)), i);
        if (erased)
          d.as_dict().erase(Value("k1"));
        Value c = deep ? d.deepcopy() : d.copy();
        EXPECT_EQ(c.as_dict().keys(), d.as_dict().keys());
        for (int i = 0; i < n; ++i) {
          const std::string k = "k" + std::to_string(i);
          const Value* found = c.as_dict().find(std::string_view(k));
          ASSERT_EQ(found != nullptr, i != 1 || !erased) << k;
          if (found) {
            EXPECT_EQ(found->as_int(), i);
          }
          EXPECT_EQ(c.as_dict().contains(Value(k)), i != 1 || !erased);
        }
        EXPECT_FALSE(c.as_dict().contains(Value("k" + std::to_string(n))));
        c.as_dict().set(Value("new"), -1);
        c.as_dict().set(Value("k0"), 100);
        EXPECT_EQ(c.as_dict().size(), static_cast<std::size_t>(erased ? n : n + 1));
        EXPECT_EQ(c.as_dict().keys().back(), Value("new"));
        EXPECT_FALSE(d.as_dict().contains(Value("new")));
        EXPECT_EQ(d.as_dict().get(Value("k0")).as_int(), 0);
      }
}

// A dict given its size up front (made with a capacity, reserved, or copied with room) fills to
// that size without moving its entries, and past it, across the size where lookups start using
// an index, keeps order, lookups and erasure as a dict grown entry by entry.
TEST(ValueContainers, DictsSizedUpFrontFillInPlaceAndBehaveAsGrownOnes) {
  const auto key = [](int i) { return Value("k" + std::to_string(i)); };
  for (const int n : {0, 3, 16, 17, 40}) {
    SCOPED_TRACE(n);
    Value base = Value::dict();
    for (int i = 0; i < n; ++i)
      base.as_dict().set(key(i), i);
    if (n > 1)
      base.as_dict().erase(key(1)); // a copy skips what was erased
    const std::size_t kept = base.as_dict().size();
    struct Case {
      const char* how;
      Value d;
    };
    Value reserved = Value::dict();
    reserved.as_dict().set(key(-1), -1); // reserving keeps what is there
    reserved.as_dict().reserve(std::size_t(n) + 5);
    std::vector<Case> cases;
    cases.push_back({"capacity", Value::dict(std::size_t(n) + 4)});
    cases.push_back({"reserve", reserved});
    cases.push_back({"copy with room", base.copy_with_room(4)});
    for (Case& c : cases) {
      SCOPED_TRACE(c.how);
      DictData& d = c.d.as_dict();
      const bool copied = std::string_view(c.how) == "copy with room";
      if (!copied)
        for (int i = 0; i < n; ++i)
          if (i != 1 || n <= 1)
            d.set(key(i), i);
      const Value* first = d.size() ? &*d.find(d.keys().front()) : nullptr;
      for (int i = 0; i < 4; ++i)
        d.set(Value("extra" + std::to_string(i)), 100 + i);
      if (first) {
        EXPECT_EQ(first, &*d.find(d.keys().front())) << "filled within its size, yet moved";
      }
      for (int i = 4; i < 30; ++i) // past the size it was given
        d.set(Value("extra" + std::to_string(i)), 100 + i);
      const std::size_t own = std::string_view(c.how) == "reserve" ? 1 : 0;
      ASSERT_EQ(d.size(), own + kept + 30);
      std::vector<Value> want;
      if (own)
        want.push_back(key(-1));
      for (const Value& k : base.as_dict().keys())
        want.push_back(k);
      for (int i = 0; i < 30; ++i)
        want.push_back(Value("extra" + std::to_string(i)));
      EXPECT_EQ(d.keys(), want);
      for (int i = 0; i < n; ++i)
        EXPECT_EQ(d.contains(key(i)), i != 1 || n <= 1) << i;
      for (int i = 0; i < 30; ++i)
        ASSERT_EQ(d.get(Value("extra" + std::to_string(i))).as_int(), 100 + i);
      ASSERT_TRUE(d.erase(Value("extra0")));
      EXPECT_FALSE(d.contains(Value("extra0")));
      EXPECT_EQ(d.get(Value("extra29")).as_int(), 129);
    }
    EXPECT_EQ(base.as_dict().size(), kept); // the copy changed apart from its original
  }
  EXPECT_THROW(Value::list().copy_with_room(1), std::exception);
}

// Texts made from a C string may share a payload with an equal text made before; a text is never
// taken for another that was made in the same buffer or falls in the same place, and it hashes
// and compares as the same text made from a std::string.
TEST(ValueText, TextsFromCStringsAreTheirOwnTexts) {
  char buffer[64];
  Value d = Value::dict();
  for (int i = 0; i < 5000; ++i) {
    std::snprintf(buffer, sizeof buffer, "key_%d", i);
    const Value v(static_cast<const char*>(buffer));
    ASSERT_EQ(v.as_str(), buffer);
    ASSERT_EQ(v.hash(), Value(std::string(buffer)).hash());
    d.as_dict().set(v, i);
  }
  for (int i = 0; i < 5000; ++i) {
    std::snprintf(buffer, sizeof buffer, "key_%d", i);
    ASSERT_EQ(d.as_dict().get(Value(std::string(buffer))).as_int(), i);
  }
  const std::string long_text(40, 'x');
  EXPECT_EQ(Value(long_text.c_str()).as_str(), long_text);
  EXPECT_EQ(Value("").as_str(), "");
  EXPECT_EQ(Value("start_line"), Value(std::string("start_line")));
  EXPECT_TRUE(Value("start_line").is(Value("start_line")));
}

// A short text made again shortly after an equal one is the same payload, whichever way either
// was made; texts that meet in the cache never stand for one another.
TEST(ValueText, ShortTextsShareOnePayloadWhicheverWayTheyAreMade) {
  const std::string written = "IntegerLiteral";
  const Value first(written);
  const Value made[] = {Value(std::string_view(written)), Value("IntegerLiteral"),
                        Value(std::string("IntegerLiteral")), Value(std::string(written))};
  for (const Value& v : made) {
    EXPECT_EQ(&v.as_str(), &first.as_str());
    EXPECT_EQ(v.hash(), first.hash());
  }
  EXPECT_EQ(written, "IntegerLiteral"); // a text is shared, never taken from its source

  std::vector<Value> texts;
  for (int i = 0; i < 20000; ++i) {
    std::string text = "f" + std::to_string(i);
    texts.push_back(i % 2 ? Value(std::string_view(text)) : Value(std::move(text)));
  }
  for (int i = 0; i < 20000; ++i) {
    const std::string text = "f" + std::to_string(i);
    ASSERT_EQ(texts[std::size_t(i)].as_str(), text);
    ASSERT_EQ(texts[std::size_t(i)].hash(), Value(text.c_str()).hash());
  }
  const std::string empty;
  EXPECT_EQ(Value(empty).as_str(), "");
  EXPECT_EQ(Value(std::string(33, 'z')).as_str(), std::string(33, 'z'));
}

// Whether anything outside a value can change it: a second handle on any container inside it,
// a container reached twice, a cycle or an object means it can.
TEST(ValueCopies, UnsharedMeansNoOtherHandleReachesAnyPart) {
  Value held = Value::list({1});
  Value cyc = Value::list({});
  cyc.items().push_back(cyc);
  DictData dict_handle = Value::dict({{"k", 1}}).as_dict(); // the dict's table kept apart
  Value through_handle = Value::dict();
  through_handle.as_dict() = dict_handle;
  struct Case {
    const char* what;
    Value v;
    bool unshared;
  };
  const Case kCases[] = {
      {"scalars and texts",
       Value::list({Value(), 1, 2.5, "text", Value::uuid("12345678-1234-1234-1234-123456789abc")}),
       true},
      {"nested fresh containers",
       Value::dict({{"a", Value::list({Value::dict({{"b", Value::tuple({1})}})})},
                    {"s", Value::set({1, 2})}}),
       true},
      {"a list held elsewhere, one level down", Value::dict({{"a", Value::list({held})}}), false},
      {"a dict whose table has another handle", through_handle, false},
      {"a deep copy of a list held elsewhere", Value::list({held.deepcopy()}), true},
      {"an object", Value::list({Value::function("f", [](const CallArgs&) { return Value(); })}),
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.v.is_unshared(), c.unshared);
  }
  Value twice = Value::list({});
  {
    Value inner = Value::list({1});
    twice.items().push_back(inner);
    twice.items().push_back(inner);
  }
  EXPECT_FALSE(twice.is_unshared());
  EXPECT_FALSE(cyc.is_unshared());
  Value alone = Value::list({Value::dict()});
  Value copy = alone;
  EXPECT_FALSE(alone.is_unshared());
  copy = Value();
  EXPECT_TRUE(alone.is_unshared());
  cyc.items().clear();
}

// An object with a part of its own, copied through the memo as an engine object does.
class Holder : public Object {
public:
  explicit Holder(Value part) : part(std::move(part)) {}
  std::string type_name() const override { return "Holder"; }
  std::shared_ptr<Object> deepcopy() const override {
    DeepCopyMemo memo;
    return deepcopy_with(memo);
  }
  std::shared_ptr<Object> deepcopy_with(DeepCopyMemo& memo) const override {
    auto copy = std::make_shared<Holder>(Value());
    memo.remember(this, copy);
    copy->part = part.deepcopy(memo);
    return copy;
  }
  Value part;
};

// A deep copy of a dict keyed by objects (hashed by identity) and by tuples holding them finds
// each copied key under its own hash, beside text and number keys copied as they are.
TEST(ValueCopies, DeepCopiesFindKeysWhoseCopiesHashApart) {
  auto a = std::make_shared<Holder>(Value(1));
  auto b = std::make_shared<Holder>(Value(2));
  Value d = Value::dict();
  d.as_dict().set(Value(a), "a");
  d.as_dict().set(Value("text"), "t");
  d.as_dict().set(Value::tuple({Value(b), 7}), "tuple");
  d.as_dict().set(Value(5), "five");
  Value c = d.deepcopy();
  ASSERT_EQ(c.as_dict().size(), 4u);
  const auto keys = c.as_dict().keys();
  EXPECT_FALSE(keys[0].is(Value(a)));
  const auto entries = c.as_dict().entries();
  for (const auto& [k, v] : entries) {
    SCOPED_TRACE(v.as_str());
    const Value* found = c.as_dict().find(k);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->as_str(), v.as_str());
  }
  EXPECT_EQ(c.as_dict().find(std::string_view("text"))->as_str(), "t");
  EXPECT_EQ(c.as_dict().get(Value(5)).as_str(), "five");
  EXPECT_EQ(c.as_dict().find(Value(a)), nullptr); // the original object is not a key of the copy
}

TEST(ValueCopies, OneMemoKeepsSharingAcrossCallsAndObjects) {
  Value inner = Value::dict({{"k", 1}});
  auto holder = std::make_shared<Holder>(inner);
  // Two values made apart that wrap one object, and the object's part reached directly too.
  Value top = Value::list({Value(holder), Value(std::static_pointer_cast<Object>(holder)), inner});
  Value copy = top.deepcopy();
  const auto& items = copy.items();
  EXPECT_TRUE(items[0].is(items[1]));
  EXPECT_FALSE(items[0].is(top.items()[0]));
  EXPECT_TRUE(items[0].object_as<Holder>()->part.is(items[2]));
  EXPECT_FALSE(items[2].is(inner));

  DeepCopyMemo memo;
  Value a = inner.deepcopy(memo);
  Value b = Value::list({inner}).deepcopy(memo);
  EXPECT_TRUE(b.items()[0].is(a));
  EXPECT_EQ(memo.copy_of(std::shared_ptr<Holder>()), nullptr);
  auto h1 = memo.copy_of(holder);
  EXPECT_EQ(memo.copy_of(holder).get(), h1.get());
  EXPECT_TRUE(h1->part.is(a));

  // An object leading back to itself ends at its copy.
  auto loop = std::make_shared<Holder>(Value());
  loop->part = Value::list({Value(loop)});
  Value looped = Value(loop).deepcopy();
  auto copied = looped.object_as<Holder>();
  EXPECT_EQ(copied->part.items()[0].object_as<Holder>().get(), copied.get());
  loop->part = Value();
  copied->part = Value();
}

// A memo that has remembered thousands of containers and objects still finds each one: the
// second reference to every list and every holder is the first one's copy.
TEST(ValueCopies, SharingHoldsAcrossAThousandEntries) {
  Value::List items;
  std::vector<Value> lists;
  std::vector<std::shared_ptr<Holder>> holders;
  for (int i = 0; i < 1000; ++i) {
    lists.push_back(Value::list({i}));
    holders.push_back(std::make_shared<Holder>(lists.back()));
    items.push_back(lists.back());
    items.push_back(Value(holders.back()));
  }
  for (int i = 999; i >= 0; --i) {
    items.push_back(lists[i]);
    items.push_back(Value(holders[i]));
  }
  Value copy = Value::list(std::move(items)).deepcopy();
  const auto& out = copy.items();
  ASSERT_EQ(out.size(), 4000u);
  for (std::size_t i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    const Value& list = out[2 * i];
    const Value& holder = out[2 * i + 1];
    EXPECT_FALSE(list.is(lists[i]));
    EXPECT_EQ(list.items()[0].as_int(), static_cast<std::int64_t>(i));
    EXPECT_TRUE(out[4000 - 2 - 2 * i].is(list));
    EXPECT_TRUE(out[4000 - 1 - 2 * i].is(holder));
    EXPECT_TRUE(holder.object_as<Holder>()->part.is(list));
  }
}

TEST(ValueTemporal, AttributesAndMethods) {
  const Value dt = Value::datetime({{2024, 1, 2}, {3, 4, 5, 6, 3600}});
  EXPECT_EQ(dt.getattr("isoformat").call({}).as_str(), "2024-01-02T03:04:05.000006+01:00");
  EXPECT_EQ(dt.getattr("year").as_int(), 2024);
  EXPECT_EQ(dt.getattr("date").call({}).repr(), "datetime.date(2024, 1, 2)");
  EXPECT_EQ(dt.getattr("time").call({}).repr(), "datetime.time(3, 4, 5, 6)");
  EXPECT_EQ(dt.getattr("weekday").call({}).as_int(), 1); // a Tuesday
  EXPECT_EQ(Value::date({1969, 12, 28}).getattr("isoweekday").call({}).as_int(), 7);
  EXPECT_EQ(Value::time({23, 0, 0, 0, {}}).getattr("isoformat").call({}).as_str(), "23:00:00");
  EXPECT_EQ(Value::timedelta({1, 1, 500000}).getattr("total_seconds").call({}).repr(), "86401.5");
  EXPECT_EQ(Value::timedelta({-1, 0, 0}).getattr("days").as_int(), -1);
  EXPECT_THROW(dt.getattr("nope"), AttributeError);
  EXPECT_THROW(dt.getattr("isoformat").call({{1}, {}}), TypeError);
}

class Point : public Object {
public:
  explicit Point(int x) : x_(x) {}
  std::string type_name() const override { return "Point"; }
  std::optional<Value> getattr(std::string_view name) const override {
    if (name == "x")
      return Value(x_);
    return std::nullopt;
  }

private:
  int x_;
};

TEST(ValueObject, DefaultsAndFunctions) {
  Value p = std::make_shared<Point>(3);
  EXPECT_EQ(p.type_name(), "Point");
  EXPECT_EQ(p.repr(), "<Point object>");
  EXPECT_EQ(p.getattr("x").as_int(), 3);
  EXPECT_THROW(p.getattr("y"), AttributeError);
  EXPECT_TRUE(p.truthy());
  EXPECT_TRUE(p.equals(p));
  EXPECT_FALSE(p.equals(Value(std::make_shared<Point>(3))));
  EXPECT_EQ(p.hash(), p.hash());
  EXPECT_FALSE(p.is_callable());
  EXPECT_TRUE(p.deepcopy().is(p));
  EXPECT_NE(p.object_as<Point>(), nullptr);
  Value f = Value::function("twice", [](const CallArgs& a) {
    const Value* k = a.kwarg("by");
    return mul(a.args.at(0), k ? *k : Value(2));
  });
  EXPECT_TRUE(f.is_callable());
  EXPECT_EQ(f.call({{21}, {}}).as_int(), 42);
  EXPECT_EQ(f.call({{"ab"}, {{"by", 3}}}).as_str(), "ababab");
}

} // namespace
} // namespace value

namespace value {
namespace {

// Repetition sizes its result before building it: huge counts fail as Python fails them instead
// of overflowing the size or looping over an empty sequence.
TEST(ValueArith, RepetitionOfHugeCounts) {
  EXPECT_EQ(mul(Value("ab"), Value(3)), Value("ababab"));
  EXPECT_EQ(mul(Value(2), Value::list({Value(1)})), Value::list({Value(1), Value(1)}));
  EXPECT_EQ(mul(Value("ab"), Value(-2)), Value(""));
  const Value huge(static_cast<long long>(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(mul(Value(""), huge), Value("")) << "an empty text repeats at once";
  EXPECT_EQ(mul(Value::list({}), huge), Value::list({}));
  try {
    (void)mul(Value("ab"), huge);
    FAIL() << "the result's length overflows";
  } catch (const OverflowError& e) {
    EXPECT_STREQ(e.what(), "repeated string is too long");
  }
  EXPECT_THROW((void)mul(Value::list({Value(1), Value(2)}), huge), PyError);
  EXPECT_THROW((void)mul(Value("a"), big("99999999999999999999")), OverflowError);
}

} // namespace
} // namespace value

namespace value {
namespace {

// Entries added as known absent are the entries set would add: in order, found by every lookup,
// past the size where the table takes an index, and changed by set in their first place.
TEST(ValueContainers, EntriesAddedAsAbsentBehaveAsSetOnes) {
  Value added = Value::dict(2);
  Value set = Value::dict();
  for (int i = 0; i < 40; ++i) {
    const Value key("k" + std::to_string(i));
    added.as_dict().insert_absent(key, Value(i));
    set.setitem(key, Value(i));
  }
  EXPECT_EQ(added.repr(), set.repr());
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(added.as_dict().get(Value("k" + std::to_string(i))), Value(i)) << i;
  added.setitem(Value("k3"), Value("three"));
  set.setitem(Value("k3"), Value("three"));
  EXPECT_EQ(added.repr(), set.repr());
  EXPECT_EQ(added.len(), 40u);
}

// An erased entry stays in place until the table is rebuilt, so that the entries added after it
// sit one further on than the live count says: around the size where a small table's scan gives
// way to an index (and a rebuild drops the erased one), every key is found, the erased one never,
// and the order is the order of adding.
TEST(ValueContainers, EntriesAddedAfterAnErasureAreFoundInOrder) {
  const auto key = [](int i) { return Value("k" + std::to_string(i)); };
  for (const int erased : {0, 7, 14}) {
    for (const bool absent : {true, false}) {
      SCOPED_TRACE(std::to_string(erased) + (absent ? " insert_absent" : " set"));
      Value d = Value::dict(20);
      std::vector<Value> want;
      for (int i = 0; i < 15; ++i)
        d.as_dict().insert_absent(key(i), Value(i));
      ASSERT_TRUE(d.as_dict().erase(key(erased)));
      for (int i = 0; i < 15; ++i)
        if (i != erased)
          want.push_back(key(i));
      for (int i = 15; i < 19; ++i) { // the sixteenth slot, then past it
        if (absent)
          d.as_dict().insert_absent(key(i), Value(i));
        else
          d.as_dict().set(key(i), Value(i));
        want.push_back(key(i));
        ASSERT_EQ(d.as_dict().keys(), want) << i;
        EXPECT_EQ(d.as_dict().find(key(erased)), nullptr) << i;
        for (int j = 0; j <= i; ++j) {
          if (j != erased) {
            ASSERT_EQ(d.getitem(key(j)), Value(j)) << i << " " << j;
          }
        }
      }
    }
  }
  // A set adds each member once, in the order first met, across the same sizes.
  Value::List items;
  for (int i = 0; i < 20; ++i)
    items.push_back(key(i % 17));
  Value s = Value::set(items);
  EXPECT_EQ(s.len(), 17u);
  EXPECT_EQ(s.as_set().items().back(), key(16));
  EXPECT_TRUE(s.contains(key(5)));
  EXPECT_FALSE(s.contains(key(17)));
}

} // namespace
} // namespace value
