// A dynamic value with Python's semantics: the records, texts and collections that the engine
// passes around behave exactly as the Python values they stand for (equality across numeric kinds,
// hashing, truthiness, repr/str, ordering, integer division, insertion-ordered dicts).
//
// Containers (list, dict, set) are shared by reference and mutable in place, as in Python; `copy()`
// is a shallow copy and `deepcopy()` shares nothing with the original.
//
// None, bool, int64 and float are held inline (copying them allocates nothing); other kinds share
// a reference-counted payload. Values may be copied and read from several threads at once;
// changing a container that other threads read needs the caller's own locking.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "value/pool.h"

namespace value {

class Value;
class Object;
class BigInt;
class DeepCopyMemo;
struct DictData;
struct SetData;
struct EnumType;

// Python exception kinds raised by operations on values. `kind()` is the Python class name
// ("TypeError", "KeyError", ...) and `what()` the message as Python words it.
class PyError : public std::runtime_error {
public:
  PyError(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const noexcept { return kind_; }

private:
  std::string kind_;
};
struct TypeError : PyError {
  explicit TypeError(const std::string& m) : PyError("TypeError", m) {}
};
struct ValueError : PyError {
  explicit ValueError(const std::string& m) : PyError("ValueError", m) {}
  // For subclasses that keep their own Python class name (JSONDecodeError).
  ValueError(std::string kind, const std::string& m) : PyError(std::move(kind), m) {}
};
struct KeyError : PyError {
  explicit KeyError(const std::string& m) : PyError("KeyError", m) {}
};
struct IndexError : PyError {
  explicit IndexError(const std::string& m) : PyError("IndexError", m) {}
};
struct AttributeError : PyError {
  explicit AttributeError(const std::string& m) : PyError("AttributeError", m) {}
};
struct ZeroDivisionError : PyError {
  explicit ZeroDivisionError(const std::string& m) : PyError("ZeroDivisionError", m) {}
};
struct OverflowError : PyError {
  explicit OverflowError(const std::string& m) : PyError("OverflowError", m) {}
};

enum class Kind : std::uint8_t {
  NONE,
  BOOL,
  INT, // int64 or arbitrary precision; one Python int either way
  FLOAT,
  STR,
  BYTES,
  TUPLE,
  LIST,
  DICT,
  SET,
  FROZENSET,
  ENUM, // a member of a string-valued enumeration
  UUID,
  DATE,
  DATETIME,
  TIME,
  TIMEDELTA,
  DECIMAL,
  OBJECT, // an engine object behind the Object interface
};

// Positional and keyword arguments of a call.
struct CallArgs {
  std::vector<Value> args;
  std::vector<std::pair<std::string, Value>> kwargs;
  const Value* kwarg(std::string_view name) const;
};

struct Date {
  int year = 1970, month = 1, day = 1;
  auto operator<=>(const Date&) const = default;
};
struct Time {
  int hour = 0, minute = 0, second = 0, microsecond = 0;
  std::optional<int> utc_offset_seconds; // set for an aware time
  auto operator<=>(const Time&) const = default;
};
struct DateTime {
  Date date;
  Time time;
  auto operator<=>(const DateTime&) const = default;
};
struct TimeDelta { // normalised as Python does: 0 <= seconds < 86400, 0 <= microseconds < 10^6
  std::int64_t days = 0;
  std::int32_t seconds = 0, microseconds = 0;
  auto operator<=>(const TimeDelta&) const = default;
};

class Value {
public:
  using List = std::vector<Value>;

  Value() noexcept {} // None
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::BOOL) { b_ = b; }
  Value(int i) noexcept : kind_(Kind::INT) { i_ = i; }
  Value(long i) noexcept : kind_(Kind::INT) { i_ = i; }
  Value(long long i) noexcept : kind_(Kind::INT) { i_ = i; }
  Value(unsigned i) noexcept : kind_(Kind::INT) { i_ = i; }
  Value(unsigned long i);
  Value(unsigned long long i);
  Value(double d) noexcept : kind_(Kind::FLOAT) { f_ = d; }
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(const BigInt& i);
  Value(std::shared_ptr<Object> o);
  // Any engine object converts without a cast: `Value v = std::make_shared<MyObject>();`
  template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T> &&
                                              !std::is_same_v<std::remove_cv_t<T>, Object>>>
  Value(std::shared_ptr<T> o) : Value(std::shared_ptr<Object>(std::move(o))) {}
  Value(const Value& o) noexcept : kind_(o.kind_), heap_(o.heap_) {
    bits_ = o.bits_;
    if (heap_)
      retain();
  }
  Value(Value&& o) noexcept : kind_(o.kind_), heap_(o.heap_) {
    bits_ = o.bits_;
    o.kind_ = Kind::NONE;
    o.heap_ = false;
  }
  Value& operator=(const Value& o) noexcept {
    if (o.heap_)
      o.retain();
    release();
    kind_ = o.kind_;
    heap_ = o.heap_;
    bits_ = o.bits_;
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      kind_ = o.kind_;
      heap_ = o.heap_;
      bits_ = o.bits_;
      o.kind_ = Kind::NONE;
      o.heap_ = false;
    }
    return *this;
  }
  ~Value() { release(); }

  // Factories for the kinds that a plain constructor cannot tell apart.
  static Value bytes(std::string data);
  static Value list(List items = {});
  static Value list(std::initializer_list<Value> items);
  static Value tuple(List items = {});
  static Value tuple(std::initializer_list<Value> items);
  static Value dict();
  // An empty dict with room for `capacity` entries: a record whose fields are known up front is
  // filled without growing its table.
  static Value dict(std::size_t capacity);
  static Value dict(std::initializer_list<std::pair<Value, Value>> items);
  static Value set(List items = {});
  static Value frozenset(List items = {});
  static Value enum_member(std::shared_ptr<const EnumType> type, std::size_t index);
  static Value uuid(std::string canonical_text); // "xxxxxxxx-xxxx-...", validated
  static Value date(Date d);
  static Value datetime(DateTime dt);
  static Value time(Time t);
  static Value timedelta(TimeDelta td);
  static Value decimal(std::string_view text); // Python's Decimal(text)
  static Value int_from_string(std::string_view digits, int base = 10);
  // A text of `n` bytes written in place by `fill(char* buffer)`, without an intermediate string.
  template <class F> static Value build_str(std::size_t n, F&& fill);
  // A callable object; what templates and host code call as a function.
  static Value function(std::string name, std::function<Value(const CallArgs&)> fn);

  Kind kind() const noexcept { return kind_; }
  std::string_view type_name() const; // Python's type(x).__name__
  bool is_none() const noexcept { return kind() == Kind::NONE; }
  bool is_bool() const noexcept { return kind() == Kind::BOOL; }
  bool is_int() const noexcept { return kind() == Kind::INT; } // bool is not int here
  bool is_float() const noexcept { return kind() == Kind::FLOAT; }
  bool is_number() const noexcept; // bool, int, float, decimal
  bool is_str() const noexcept { return kind() == Kind::STR; }
  bool is_bytes() const noexcept { return kind() == Kind::BYTES; }
  bool is_list() const noexcept { return kind() == Kind::LIST; }
  bool is_tuple() const noexcept { return kind() == Kind::TUPLE; }
  bool is_sequence() const noexcept { return is_list() || is_tuple(); }
  bool is_dict() const noexcept { return kind() == Kind::DICT; }
  bool is_set() const noexcept { return kind() == Kind::SET || kind() == Kind::FROZENSET; }
  bool is_enum() const noexcept { return kind() == Kind::ENUM; }
  bool is_object() const noexcept { return kind() == Kind::OBJECT; }
  bool is_uuid() const noexcept { return kind() == Kind::UUID; }
  bool is_date() const noexcept { return kind() == Kind::DATE; }
  bool is_datetime() const noexcept { return kind() == Kind::DATETIME; }
  bool is_time() const noexcept { return kind() == Kind::TIME; }
  bool is_timedelta() const noexcept { return kind() == Kind::TIMEDELTA; }
  bool is_decimal() const noexcept { return kind() == Kind::DECIMAL; }
  bool is_callable() const;
  bool is_big_int() const noexcept { return kind_ == Kind::INT && heap_; } // outside int64

  // Accessors: each throws TypeError when the kind does not match.
  bool as_bool() const {
    if (kind_ != Kind::BOOL)
      throw_wrong_kind("bool");
    return b_;
  }
  std::int64_t as_int() const; // OverflowError outside int64
  BigInt as_big_int() const;
  double as_float() const;           // int and bool convert as Python's float(x)
  const std::string& as_str() const; // str and enum member (its value)
  const std::string& as_bytes() const;
  List& items() const; // list or tuple elements, shared with the value
  DictData& as_dict() const;
  SetData& as_set() const;
  const EnumType& enum_type() const;
  std::size_t enum_index() const;
  const std::string& enum_name() const;
  const std::string& uuid_text() const;
  Date as_date() const;
  DateTime as_datetime() const;
  Time as_time() const;
  TimeDelta as_timedelta() const;
  const std::string& decimal_text() const; // normalised text of a decimal
  const std::shared_ptr<Object>& as_object() const;
  template <class T> std::shared_ptr<T> object_as() const { // nullptr when not an object of type T
    return is_object() ? std::dynamic_pointer_cast<T>(as_object()) : nullptr;
  }

  // Python behaviour.
  bool truthy() const;                   // bool(x)
  std::string repr() const;              // repr(x)
  std::string str() const;               // str(x)
  std::size_t hash() const;              // hash(x); TypeError for unhashable kinds
  bool equals(const Value& other) const; // x == y
  std::partial_ordering compare(const Value& other) const; // TypeError where Python refuses <
  bool less(const Value& other) const;                     // x < y
  std::size_t len() const;                                 // len(x)
  bool contains(const Value& item) const;                  // item in x
  Value getitem(const Value& key) const;                   // x[key], negative indexes included
  void setitem(const Value& key, Value v) const;           // list and dict
  Value getattr(std::string_view name) const;              // objects; AttributeError otherwise
  Value call(const CallArgs& args) const;
  List iterate() const; // list(x): items, keys, characters, members
  Value slice(std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
              std::optional<std::int64_t> step = std::nullopt) const;

  Value copy() const; // copy.copy
  // copy.copy of a dict, with room for `room` more entries beyond the copied ones.
  Value copy_with_room(std::size_t room) const;
  Value deepcopy() const; // copy.deepcopy
  // copy.deepcopy(x, memo): originals already in `memo` give their copy, so that one deep copy
  // spread over several calls keeps what the originals shared (and their cycles) shared.
  Value deepcopy(DeepCopyMemo& memo) const;
  // Identity of containers and objects; equality of the same kind for scalars, except that a NaN
  // (float or Decimal) is never itself, as two NaNs made apart are not in Python.
  bool is(const Value& other) const noexcept;
  // True when no other value, container or handle shares this value's payload or anything inside
  // it, so that only a change made through this very value can change what it holds. Texts,
  // numbers and the other payloads that never change count as unshared; an object never does.
  bool is_unshared() const noexcept;

  friend bool operator==(const Value& a, const Value& b) { return a.equals(b); }

private:
  // None, bool, int64 and float live inline; every other kind points to a reference-counted
  // payload (Rep) that copies of the value share.
  struct Rep {
    mutable std::atomic<std::uint32_t> refs{1};
    virtual ~Rep() = default;
    static void* operator new(std::size_t size) { return pool_allocate(size); }
    static void operator delete(void* p, std::size_t size) noexcept { pool_free(p, size); }
  };
  Kind kind_ = Kind::NONE;
  bool heap_ = false;
  union {
    bool b_;
    std::int64_t i_;
    double f_;
    Rep* p_;
    std::uint64_t bits_ = 0;
  };
  // Payloads that the inline accessors below read; the rest are private to the library.
  struct StrRep;
  struct DictRep;
  struct ObjRep;
  Value(Kind kind, Rep* rep) noexcept : kind_(kind), heap_(true), p_(rep) {}
  // Kept out of line so that the inline accessors stay small: a wrong kind is the rare case.
  [[noreturn]] void throw_wrong_kind(const char* wanted) const;
  const std::string& enum_value_or_throw() const; // as_str() of anything but a str
  void retain() const noexcept { p_->refs.fetch_add(1, std::memory_order_relaxed); }
  // Inline values have nothing to drop; only payloads take the atomic decrement, out of line so
  // that every destructor and assignment stays a single test.
  void release() noexcept {
    if (heap_)
      drop_payload();
  }
  void drop_payload() noexcept;
  std::size_t hash_slow() const; // hash() of every kind, and of a text whose hash is not kept yet
  friend struct Access;
};

// Arithmetic with Python's rules: int overflow promotes to arbitrary precision, `//` and `%` round
// toward negative infinity, `/` always gives a float, str/list/tuple concatenate and repeat.
Value add(const Value& a, const Value& b);
Value sub(const Value& a, const Value& b);
Value mul(const Value& a, const Value& b);
Value truediv(const Value& a, const Value& b);
Value floordiv(const Value& a, const Value& b);
Value mod(const Value& a, const Value& b);
Value neg(const Value& a);
Value py_round(const Value& a, std::optional<int> ndigits = std::nullopt); // banker's rounding
Value py_pow(const Value& a, const Value& b);                              // a ** b
Value py_abs(const Value& a);                                              // abs(a)
Value to_int(const Value& a);   // int(a): truncates floats, parses text
Value to_float(const Value& a); // float(a): parses text ('inf', 'nan', '1_0.5')
// The type name Python's own messages print (tp_name): "decimal.Decimal", "datetime.date", and
// type(x).__name__ for the other kinds.
std::string tp_name(const Value& v);
// sorted(items, reverse=...) in place: stable, TypeError where Python cannot order two items.
void py_sort(Value::List& items, bool reverse = false);

struct ValueHash {
  std::size_t operator()(const Value& v) const { return v.hash(); }
};
struct ValueEq {
  bool operator()(const Value& a, const Value& b) const { return a.equals(b); }
};

// An insertion-ordered dict keyed by any hashable value.
struct DictData {
  using Entry = std::pair<Value, Value>;
  const Value* find(const Value& key) const; // nullptr when absent
  Value* find(const Value& key);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  const Value* find(const std::string& key) const { return find(std::string_view(key)); }
  Value* find(const std::string& key) { return find(std::string_view(key)); }
  const Value* find(const char* key) const { return find(std::string_view(key)); }
  Value* find(const char* key) { return find(std::string_view(key)); }
  Value get(const Value& key, Value fallback = Value()) const;
  void set(Value key, Value v);
  bool contains(const Value& key) const { return find(key) != nullptr; }
  bool erase(const Value& key);
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  void clear();
  // Room for `n` entries in all, without changing the contents (never shrinks).
  void reserve(std::size_t n);
  std::vector<Entry> entries() const; // a snapshot in insertion order
  std::vector<Value> keys() const;
  std::vector<Value> values() const;
  // Live iteration in insertion order (do not change the dict while iterating).
  void for_each(const std::function<void(const Value&, Value&)>& fn);

  struct Impl;
  std::shared_ptr<Impl> impl;

  // Adds an entry whose key the caller knows is absent (checked in unoptimised builds), without
  // looking it up first: records built field by field from distinct fixed keys.
  void insert_absent(Value key, Value v);
};

// An insertion-ordered set (iteration order is deterministic, unlike Python's).
struct SetData {
  bool contains(const Value& v) const;
  bool add(Value v); // false when already present
  bool erase(const Value& v);
  std::size_t size() const;
  std::vector<Value> items() const;

  struct Impl;
  std::shared_ptr<Impl> impl;
};

// A string-valued enumeration: member values equal member names. A member equals and hashes like
// its value text, prints (str) in its qualified form "Enum.NAME" and repr "<Enum.NAME: 'NAME'>".
struct EnumType {
  std::string name;
  std::vector<std::string> members; // declaration order
  std::vector<std::string> values;  // same length; equal to members unless given apart
  std::optional<std::size_t> index_of(std::string_view member_or_value) const;
  Value member(std::size_t index) const;
  Value member(std::string_view name) const; // ValueError when absent
  std::weak_ptr<const EnumType> self;        // set by make_enum_type
};
std::shared_ptr<const EnumType> make_enum_type(std::string name, std::vector<std::string> members,
                                               std::vector<std::string> values = {});

// Engine objects seen through values (expressions, types, catalogues, stages, template helpers).
// Every operation has Python's default meaning unless overridden.
class Object : public std::enable_shared_from_this<Object> {
public:
  virtual ~Object() = default;
  virtual std::string type_name() const = 0;
  virtual std::optional<Value> getattr(std::string_view /*name*/) const { return std::nullopt; }
  virtual void setattr(std::string_view name, const Value& v); // AttributeError by default
  virtual std::optional<Value> getitem(const Value& /*key*/) const { return std::nullopt; }
  virtual bool callable() const { return false; }
  virtual Value call(const CallArgs& args); // TypeError by default
  virtual std::string repr() const;         // "<type_name object>"
  virtual std::string str() const { return repr(); }
  virtual bool equals(const Object& other) const { return this == &other; }
  virtual std::size_t hash() const; // identity by default
  virtual bool truthy() const { return true; }
  virtual std::optional<std::size_t> len() const { return std::nullopt; }
  virtual std::optional<Value::List> iterate() const { return std::nullopt; }
  virtual std::optional<bool> contains(const Value& /*item*/) const { return std::nullopt; }
  virtual std::shared_ptr<Object> deepcopy() const; // shares `this` by default (immutable objects)
  // The deep copy inside a larger one (copy.deepcopy's `__deepcopy__(memo)`): what this object
  // shares with others is copied once through `memo`. An object with parts of its own registers
  // its copy (`DeepCopyMemo::remember`) before it copies them, so that cycles back to it end
  // there. The default is `deepcopy()`.
  virtual std::shared_ptr<Object> deepcopy_with(DeepCopyMemo& memo) const;
};

// What one deep copy has copied so far, keyed by the identity of each original: a container's
// payload, an object, or any other shared part an object owns (a list it shares with other
// objects). The originals are kept alive until the copy is done, so that no identity is reused
// by a new allocation meanwhile.
class DeepCopyMemo {
public:
  DeepCopyMemo();
  ~DeepCopyMemo();
  DeepCopyMemo(const DeepCopyMemo&) = delete;
  DeepCopyMemo& operator=(const DeepCopyMemo&) = delete;

  // Objects: the copy made of `original`, or null; `original` is held until the memo goes.
  std::shared_ptr<Object> object(const Object* original) const;
  void remember(const Object* original, std::shared_ptr<Object> copy);
  // The copy of an object held by `original`, made once: null for null.
  template <class T> std::shared_ptr<T> copy_of(const std::shared_ptr<T>& original) {
    if (!original)
      return nullptr;
    const Object* key = original.get();
    if (auto done = object(key))
      return std::dynamic_pointer_cast<T>(done);
    std::shared_ptr<Object> made = key->deepcopy_with(*this);
    remember(key, made);
    return std::dynamic_pointer_cast<T>(made);
  }

  // Other shared parts, under their own address; `keep` holds the original alive.
  std::shared_ptr<void> part(const void* original) const;
  void remember_part(const void* original, std::shared_ptr<void> copy,
                     std::shared_ptr<const void> keep);

  // Containers of values (Value::deepcopy's own entries).
  const Value* value(const void* original) const;
  void remember_value(const void* original, const Value& original_value, Value copy);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct Value::StrRep : Value::Rep {
  // The text is built in place: a default-constructed string assigned afterwards would copy a
  // short (inline-stored) string twice.
  StrRep() = default;
  explicit StrRep(std::string&& text) noexcept : s(std::move(text)) {}
  explicit StrRep(std::string_view text) : s(text) {}
  std::string s;
  mutable std::atomic<std::size_t> hash{0}; // 0: not computed yet
};
struct Value::DictRep : Value::Rep {
  DictData d;
  // The block that holds this payload beside the table it starts with (`Value::dict`), so that
  // a dict is one allocation: the block lives while the payload does and while a DictData handle
  // holds that table.
  std::shared_ptr<void> block;
  // Ends the payload, then lets go of its block (which may hold the payload's own memory).
  static void operator delete(DictRep* rep, std::destroying_delete_t) noexcept;
};
struct Value::ObjRep : Value::Rep {
  std::shared_ptr<Object> o;
  std::string type_name;
};

template <class F> Value Value::build_str(std::size_t n, F&& fill) {
  auto* rep = new StrRep();
  Value out(Kind::STR, rep); // owns the payload from here on, also if `fill` throws
  rep->s.resize_and_overwrite(n, [&](char* buffer, std::size_t) {
    fill(buffer);
    return n;
  });
  return out;
}

// A text keeps its hash once computed (dict and set lookups by text key are the hot case).
inline std::size_t Value::hash() const {
  if (kind_ == Kind::STR) {
    const std::size_t h = static_cast<const StrRep*>(p_)->hash.load(std::memory_order_relaxed);
    if (h > 1)
      return h;
  }
  return hash_slow();
}

// The accessors that hot paths call most, inline: one kind test and a load.
inline const std::string& Value::as_str() const {
  if (kind_ == Kind::STR)
    return static_cast<const StrRep*>(p_)->s;
  return enum_value_or_throw();
}
inline DictData& Value::as_dict() const {
  if (kind_ != Kind::DICT)
    throw_wrong_kind("dict");
  return static_cast<DictRep*>(p_)->d;
}
inline const std::shared_ptr<Object>& Value::as_object() const {
  if (kind_ != Kind::OBJECT)
    throw_wrong_kind("object");
  return static_cast<const ObjRep*>(p_)->o;
}

} // namespace value
