/*
 * Translates constants in both directions between SQL expression nodes and runtime values. One
 * function reads a constant node into a value, the other builds the node for a value; both recurse
 * through containers and throw Error with kErrConvert when there is no counterpart. The two are
 * not exact inverses: a set becomes an array, and dates, times and infinities become casts, which
 * the reading side has no case for. No state is kept between calls.
 */
#include "sqltree/convert.h"

#include <cmath>
#include <string>

#include <value/bigint.h>
#include <value/value.h>

#include "sqltree/builders.h"

namespace sqltree {
namespace {

// The sign moves into a Neg node around an unsigned literal, so "-5" becomes neg over 5, the shape
// the Neg case of to_py reads back.
NodePtr number(std::string text) {
  if (!text.empty() && text[0] == '-')
    return neg(literal_number(text.substr(1)));
  return literal_number(text);
}

} // namespace

value::Value to_py(const Node& n) {
  switch (n.kind()) {
  case Kind::Literal: {
    std::string text = n.text("this");
    if (n.is_string())
      return value::Value(text);
    // Only a nonempty run of digits is an integer; 1.50 or 1e3 goes to decimal as text, with no
    // detour through binary floating point.
    bool integer = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    return integer ? value::Value::int_from_string(text) : value::Value::decimal(text);
  }
  case Kind::Neg: {
    NodePtr inner = n.this_();
    // The sign must sit directly on a numeric literal; a negated string, column or second Neg
    // breaks out to the throw below.
    if (inner && inner->kind() == Kind::Literal && !inner->is_string()) {
      std::string text = "-" + inner->text("this");
      return inner->is_int() ? value::Value::int_from_string(text) : value::Value::decimal(text);
    }
    break;
  }
  case Kind::Null:
    return value::Value();
  case Kind::Boolean:
    return value::Value(n.flag("this"));
  case Kind::Array:
  case Kind::Tuple: {
    value::Value::List items;
    for (const auto& e : n.expressions())
      items.push_back(to_py(*e));
    return n.kind() == Kind::Array ? value::Value::list(std::move(items))
                                   : value::Value::tuple(std::move(items));
  }
  default:
    break;
  }
  throw Error(kErrConvert, "A " + std::string(n.kind_name()) + " node has no constant value");
}

NodePtr convert(const value::Value& v) {
  using value::Kind;
  switch (v.kind()) {
  case Kind::NONE:
    return null();
  case Kind::BOOL:
    return boolean(v.as_bool());
  case Kind::INT:
    return number(v.is_big_int() ? v.as_big_int().to_string() : std::to_string(v.as_int()));
  case Kind::FLOAT: {
    double d = v.as_float();
    // NaN and the infinities must be caught before number(), because their text is not a numeric
    // literal.
    if (std::isnan(d))
      return null();
    if (std::isinf(d))
      return cast(literal_string(d < 0 ? "-Infinity" : "Infinity"), "DOUBLE");
    return number(v.repr());
  }
  case Kind::DECIMAL:
    return number(v.decimal_text());
  case Kind::STR:
  case Kind::ENUM:
    return literal_string(v.as_str());
  case Kind::UUID:
    return literal_string(v.uuid_text());
  case Kind::BYTES: {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : v.as_bytes()) {
      // The unsigned char keeps the shifted index within 0 to 15; byte 0x3F gives 3, then F.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    // Plain Kind means value::Kind inside this function, hence the qualified name.
    return Node::make(sqltree::Kind::HexString, {{"this", out}});
  }
  case Kind::LIST:
  case Kind::TUPLE: {
    NodeList items;
    for (const auto& item : v.items())
      items.push_back(convert(item));
    return v.is_list() ? array(items) : tuple(items);
  }
  case Kind::SET:
  case Kind::FROZENSET: {
    NodeList items;
    for (const auto& item : v.iterate())
      items.push_back(convert(item));
    return array(items);
  }
  case Kind::DICT: {
    NodeList keys, vals;
    // Keys and values go into two parallel arrays, so a pair is held together only by its
    // position.
    for (const auto& [k, val] : v.as_dict().entries()) {
      keys.push_back(convert(k));
      vals.push_back(convert(val));
    }
    return Node::make(sqltree::Kind::Map, {{"keys", array(keys)}, {"values", array(vals)}});
  }
  case Kind::DATE:
    return cast(literal_string(v.str()), "DATE");
  case Kind::DATETIME: {
    bool aware = v.as_datetime().time.utc_offset_seconds.has_value();
    return cast(literal_string(v.str()), aware ? "TIMESTAMPTZ" : "TIMESTAMP");
  }
  case Kind::TIME: {
    bool aware = v.as_time().utc_offset_seconds.has_value();
    return cast(literal_string(v.str()), aware ? "TIMETZ" : "TIME");
  }
  case Kind::TIMEDELTA: {
    auto td = v.as_timedelta();
    // Total seconds, exactly: days and seconds are whole, microseconds six digits.
    long long whole = static_cast<long long>(td.days) * 86400 + td.seconds;
    std::string text = std::to_string(whole);
    if (td.microseconds) {
      std::string frac = std::to_string(td.microseconds);
      // Padding has to come before trimming: 1500 microseconds become 001500 and then 0015, where
      // the bare digits would read as 15.
      frac = std::string(6 - frac.size(), '0') + frac;
      while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
      text += "." + frac;
    }
    return interval(literal_string(text), "SECOND");
  }
  case Kind::OBJECT:
    break;
  }
  throw Error(kErrConvert,
              "Cannot convert a value of type " + std::string(v.type_name()) + " to a SQL literal");
}

} // namespace sqltree
