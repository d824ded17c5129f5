// Values that templates add to value::Value: the undefined value and namespaces. Macros and loop
// objects are made by the renderer and reach host code only as plain value::Object instances.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "value/value.h"

namespace templating {

// What a template reads for a name, attribute or item that does not exist. It prints as "", is
// false, empty and iterable; any other use raises UndefinedError with `message()`.
class Undefined final : public value::Object {
public:
  // A missing variable `name`.
  static value::Value missing_name(std::string name);
  // A missing attribute or item `key` of `owner`.
  static value::Value missing_member(const value::Value& owner, const value::Value& key);
  // An undefined value with an explicit explanation.
  static value::Value with_hint(std::string hint);

  // The value of `a if b` when b is false.
  static value::Value inline_if_false(int line);

  std::string message() const;
  [[noreturn]] void raise(int line = 0) const;

  std::string type_name() const override { return "Undefined"; }
  std::string repr() const override { return "Undefined"; }
  std::string str() const override { return ""; }
  bool truthy() const override { return false; }
  std::optional<std::size_t> len() const override { return 0; }
  std::optional<value::Value::List> iterate() const override { return value::Value::List{}; }
  std::optional<bool> contains(const value::Value&) const override { return false; }
  bool equals(const value::Object& other) const override;
  std::size_t hash() const override { return 0x5bd1e995u; }

  explicit Undefined(std::string message) : message_(std::move(message)) {}
  explicit Undefined(int inline_if_line) : inline_if_line_(inline_if_line) {}

private:
  // The message is made when it is needed: most undefined values are only tested or defaulted.
  enum class Why : unsigned char { MESSAGE, NAME, MEMBER };
  Undefined(Why why, std::string name) : message_(std::move(name)), why_(why) {}
  Undefined(std::string owner_type, std::string key)
      : message_(std::move(key)), why_(Why::MEMBER), owner_type_(std::move(owner_type)) {}
  std::string message_;    // MESSAGE: the message; NAME: the missing name; MEMBER: the attribute
  int inline_if_line_ = 0; // set for inline_if_false
  Why why_ = Why::MESSAGE;
  std::string owner_type_; // MEMBER
  friend struct UndefinedAccess;
};

// nullptr when defined. Undefined is final and the engine links statically: its type_info is one
// object, so an address comparison suffices (the name comparison of type_info is a string compare).
inline const Undefined* as_undefined(const value::Value& v) {
  if (!v.is_object())
    return nullptr;
  const value::Object* o = v.as_object().get();
  return &typeid(*o) == &typeid(Undefined) ? static_cast<const Undefined*>(o) : nullptr;
}
inline bool is_undefined(const value::Value& v) {
  return as_undefined(v) != nullptr;
}

// The object that `namespace()` makes: attributes that `{% set ns.attr = ... %}` may assign.
class Namespace final : public value::Object {
public:
  Namespace();
  std::string type_name() const override { return "Namespace"; }
  std::optional<value::Value> getattr(std::string_view name) const override;
  void setattr(std::string_view name, const value::Value& v) override;
  std::string repr() const override;
  value::Value attributes() const; // a dict in assignment order

private:
  // Few attributes, read and assigned by name: a scan is cheaper than hashing the name.
  std::vector<std::pair<std::string, value::Value>> attrs_;
};

// Python's type description of a value in messages: "dict object", "None", "Namespace object".
std::string object_type_repr(const value::Value& v);

// Appends what `{{ value }}` writes for the value: texts as they stand, None/True/False as
// Python spells them, other values as their str().
void append_output(std::string& out, const value::Value& v);

} // namespace templating
