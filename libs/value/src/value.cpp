/*
 * Builds, reads, compares and copies Python-like dynamic values: small scalars sit inside the
 * Value, the rest in reference-counted payloads that several Values may share. The factories check
 * and normalise their input first, so that equality, hashing and ordering can work on one
 * canonical form. Those three must stay in step: values that compare equal across kinds (an enum
 * member and its text, a bool and an int) need the same hash, because the dict and set tables look
 * keys up by hash and then by equality. Operations switch on the kind, go through accessors that
 * throw TypeError on a wrong kind, and hand wrapped objects over to their own virtual methods.
 * Deep copies pass through a memo keyed by address, which keeps sharing and cycles intact.
 */
#include "value/value.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "internal.h"
#include "table.h"
#include "value/bigint.h"
#include "value/unicode.h"

namespace value {

using A = Access;

// ---------------------------------------------------------------------------------------------
// Construction

namespace {

// A new payload starts with one reference, which A::make takes over without adding another.
// Wrapping the same raw payload twice would therefore release it twice.
template <class R> R* new_rep() {
  return new R();
}

// Lists and tuples share one payload type; the kind stored in the Value is what tells them apart.
Value make_seq(Kind k, Value::List items) {
  auto* r = new_rep<A::SeqRep>();
  r->items = std::move(items);
  return A::make(k, r);
}

// The cast matters: isxdigit is undefined for a negative char, which a byte above 127 is where
// char is signed.
bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Needs m in 1..12, since it indexes the table with m - 1. February gets 29 days by the Gregorian
// rule: 2000 divides by 400 and has 29, while 1900 divides by 100 but not by 400 and falls through
// to 28.
int days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
    return 29;
  return kDays[m - 1];
}

// Throws ValueError for a date outside years 1 to 9999 or one that does not exist. The order of
// the checks counts: days_in_month may be asked only once the month is known to be in range.
void check_date(const Date& d) {
  if (d.year < 1 || d.year > 9999)
    throw ValueError("year " + std::to_string(d.year) + " is out of range");
  if (d.month < 1 || d.month > 12)
    throw ValueError("month must be in 1..12");
  if (d.day < 1 || d.day > days_in_month(d.year, d.month))
    throw ValueError("day is out of range for month");
}

// Second 60 is refused, so leap seconds cannot be stored. The offset is optional, and without one
// the time is naive; when present it must be less than a full day either way, so 86399 passes and
// 86400 does not.
void check_time(const Time& t) {
  if (t.hour < 0 || t.hour > 23)
    throw ValueError("hour must be in 0..23");
  if (t.minute < 0 || t.minute > 59)
    throw ValueError("minute must be in 0..59");
  if (t.second < 0 || t.second > 59)
    throw ValueError("second must be in 0..59");
  if (t.microsecond < 0 || t.microsecond > 999999)
    throw ValueError("microsecond must be in 0..999999");
  if (t.utc_offset_seconds && (*t.utc_offset_seconds <= -86400 || *t.utc_offset_seconds >= 86400))
    throw ValueError("offset must be a timedelta strictly between -timedelta(hours=24) and "
                     "timedelta(hours=24).");
}

// Wraps a native callable as an Object, so that Value::call reaches it through the same virtual
// interface as other objects. Value::function is what creates it here.
class FunctionObject : public Object {
public:
  FunctionObject(std::string name, std::function<Value(const CallArgs&)> fn)
      : name_(std::move(name)), fn_(std::move(fn)) {}
  std::string type_name() const override { return "function"; }
  bool callable() const override { return true; }
  Value call(const CallArgs& args) override { return fn_(args); }
  std::string repr() const override { return "<function " + name_ + ">"; }
  // `__name__` is the one attribute it knows; nullopt makes Value::getattr raise the
  // AttributeError.
  std::optional<Value> getattr(std::string_view name) const override {
    if (name == "__name__")
      return Value(name_);
    return std::nullopt;
  }

private:
  std::string name_;
  std::function<Value(const CallArgs&)> fn_;
};

} // namespace

// Keeps integers normalised: whatever fits 64 bits is stored inline, and a BigRep is made just for
// the rest. equals() and truthy() rely on this, as they take a heap integer to be different from
// an inline one and not zero. New code that builds a BigRep by hand would break both.
Value make_int(const BigInt& b) {
  if (auto i = b.to_int64())
    return Value(static_cast<long long>(*i));
  auto* r = new_rep<A::BigRep>();
  r->v = b;
  return A::make(Kind::INT, r);
}

// The text is taken before `d` is moved into the payload; the other way round it would be read
// from a moved-from number.
Value make_decimal(Dec d) {
  auto* r = new_rep<A::DecimalRep>();
  r->text = d.to_string();
  r->d = std::move(d);
  return A::make(Kind::DECIMAL, r);
}

// Does not check the kind, so the caller must know that `v` is a DECIMAL. The reference lives as
// long as the payload does.
const Dec& decimal_of(const Value& v) {
  return A::as<A::DecimalRep>(v).d;
}

// Scans in order and returns the first match, or null when the name was not passed. The pointer
// leads into `kwargs` and lasts no longer than that list stays unchanged.
const Value* CallArgs::kwarg(std::string_view name) const {
  for (const auto& [k, v] : kwargs)
    if (k == name)
      return &v;
  return nullptr;
}

Value::Value(unsigned long i) : Value(static_cast<unsigned long long>(i)) {}
Value::Value(unsigned long long i) {
  // Up to INT64_MAX the value is stored inline, just as make_int would store it.
  if (i <= static_cast<unsigned long long>(INT64_MAX)) {
    kind_ = Kind::INT;
    i_ = static_cast<std::int64_t>(i);
  } else {
    // BigInt is built from signed 64-bit parts, so the number is halved first and then put
    // together again. For 2^64 - 1 the half is 2^63 - 1, twice that is 2^64 - 2, and the low bit
    // adds the missing 1.
    BigInt b = BigInt(static_cast<std::int64_t>(i >> 1)) * BigInt(2) + BigInt(std::int64_t(i & 1));
    *this = make_int(b);
  }
}
namespace {
// A request's records hold the same short texts over and over (field names, kinds, class and
// clause names, type names, a feature's name in each record that mentions it), and each was one
// payload of its own: the records of one wide request held hundreds of thousands. Each thread
// keeps the last short text made at each of some four thousand places and hands its payload out
// again, whether the text comes from the code or from a string the engine built. Texts never
// change, so a shared payload cannot be told from a fresh one. More places keep more of a wide
// request's own texts (feature names, aliases, position keys) apart, but the texts kept outlive
// the request scattered over the pages it used: at 32,768 places a process kept some 30 MB more
// after a request of 10,000 features, which no trim could give back.
constexpr std::size_t kInternSlots = 4096;
// In bytes, and inclusive: a text of 32 bytes goes through the slots, one of 33 gets a payload of
// its own.
constexpr std::size_t kInternMaxLength = 32;
// Each slot holds one reference to its payload. The slots (32 kB) are allocated by the first
// short text a thread makes, so that the threads that make none, and the thread-local block of
// every thread, do without them; the pointer to them is plain, so that reading it needs no guard
// of a thread-local object's construction. The references go when the thread ends, through the
// closer that allocating the slots arms; a text made after that is not kept.
thread_local A::StrRep** tl_interned = nullptr;
// A plain bool has no destructor, so it can still be read after the closer below has run, which is
// when late texts need it.
thread_local bool tl_interned_closed = false;
void let_go(A::StrRep* rep) noexcept {
  Value gone = A::make(Kind::STR, rep); // takes over the reference, and ends it
}
struct InternedTextsCloser {
  bool armed = false;
  // Marks the thread closed and takes the slots away before it releases anything, so that a text
  // made from then on finds no table and does not allocate a new one.
  ~InternedTextsCloser() {
    tl_interned_closed = true;
    if (A::StrRep** slots = std::exchange(tl_interned, nullptr)) {
      for (std::size_t i = 0; i < kInternSlots; ++i)
        if (A::StrRep* rep = slots[i])
          let_go(rep);
      // Pairs with the calloc in make_interned_slots; `delete[]` would not match.
      std::free(slots);
    }
  }
};
thread_local InternedTextsCloser tl_interned_closer;

// The thread's slots, allocated on its first short text; null once the thread is ending.
[[gnu::noinline]] A::StrRep** make_interned_slots() {
  if (tl_interned_closed)
    return nullptr;
  // The zeroed memory stands for empty slots: short_text tests each slot for null before it reads
  // it.
  auto** slots = static_cast<A::StrRep**>(std::calloc(kInternSlots, sizeof(A::StrRep*)));
  if (!slots)
    throw std::bad_alloc();
  // This write is the first use of the closer in the thread. It constructs the object and so
  // registers its destructor; without it the slots and their references would stay behind when the
  // thread ends.
  tl_interned_closer.armed = true;
  tl_interned = slots;
  return slots;
}

// Whether `rep` holds `text`, whose hash is `h`: the kept hash tells other texts apart.
bool same_short_text(const A::StrRep& rep, std::size_t h, std::string_view text) {
  // Hash and length are compared first, so the bytes are read only for a probable match. Relaxed
  // order is enough because a payload in this thread's slot got its hash from this same thread.
  return rep.hash.load(std::memory_order_relaxed) == h && rep.s.size() == text.size() &&
         same_bytes(rep.s.data(), text.data(), text.size());
}

// The payload of `text`, with a reference for the caller. `owned`, when given, holds `text` and
// may be moved into a new payload.
A::StrRep* short_text(std::string_view text, std::string* owned) {
  // The hash is taken while `text` is still readable. When `owned` is given, `text` is a view of
  // that very string and must not be used after the move below.
  std::size_t h = hash_str(text);
  if (h == 0) // as hash() stores it: 0 means not computed
    h = 1;
  A::StrRep** slots = tl_interned;
  if (!slots) [[unlikely]] {
    slots = make_interned_slots();
    if (!slots) { // the thread is ending: a payload of its own
      A::StrRep* rep = owned ? new A::StrRep(std::move(*owned)) : new A::StrRep(text);
      rep->hash.store(h, std::memory_order_relaxed);
      return rep;
    }
  }
  // Folding the high bits in spreads hashes that agree in their low bits. For h = 2^29 the shift
  // gives 1, h ^ 1 leaves the remainder 1, and the slot is 1; h alone would give slot 0.
  A::StrRep*& slot = slots[(h ^ (h >> 29)) % kInternSlots];
  A::StrRep* rep = slot;
  // Each slot keeps the latest text that landed on it. A different text replaces it, while Values
  // that still use the old payload keep it alive through their own references.
  if (!rep || !same_short_text(*rep, h, text)) {
    rep = owned ? new A::StrRep(std::move(*owned)) : new A::StrRep(text);
    rep->hash.store(h, std::memory_order_relaxed);
    if (A::StrRep* old = std::exchange(slot, rep))
      let_go(old); // the slot's reference to the text it held
  }
  // The slot has its reference already; this second one belongs to the Value being built. Without
  // it, dropping that Value would free a payload the slot still points to.
  rep->refs.fetch_add(1, std::memory_order_relaxed);
  return rep;
}
} // namespace

Value::Value(const char* s) : Value(std::string_view(s)) {}
// The string is passed both as the view to look up and as the buffer to move from, so a text found
// in its slot costs no new payload and a new one takes over the buffer.
Value::Value(std::string s)
    : Value(Kind::STR, s.size() > kInternMaxLength ? new StrRep(std::move(s)) : short_text(s, &s)) {
}
Value::Value(std::string_view s)
    : Value(Kind::STR, s.size() > kInternMaxLength ? new StrRep(s) : short_text(s, nullptr)) {}
Value::Value(const BigInt& i) {
  *this = make_int(i);
}
// A null pointer builds no object payload.
Value::Value(std::shared_ptr<Object> o) {
  if (!o)
    return;
  auto* r = new_rep<A::ObjRep>();
  // The name is read before `o` is moved away, and is kept in the payload because
  // Object::type_name() returns a temporary while Value::type_name() hands out a view.
  r->type_name = o->type_name();
  r->o = std::move(o);
  *this = A::make(Kind::OBJECT, r);
}

Value Value::bytes(std::string data) {
  auto* r = new_rep<A::BytesRep>();
  r->s = std::move(data);
  return A::make(Kind::BYTES, r);
}
Value Value::list(List items) {
  return make_seq(Kind::LIST, std::move(items));
}
Value Value::list(std::initializer_list<Value> items) {
  // Elements of an initializer_list are const, so this copies them into the list; the overload
  // that takes a List moves instead.
  return make_seq(Kind::LIST, List(items));
}
Value Value::tuple(List items) {
  return make_seq(Kind::TUPLE, std::move(items));
}
Value Value::tuple(std::initializer_list<Value> items) {
  return make_seq(Kind::TUPLE, List(items));
}
namespace {
// A dict's payload and its table, in one block under one shared count (records are made by the
// ten thousand, and each was two allocations), followed by room for the entries a dict is made
// for (each record's entries were one more). The payload is built in place and ended by its own
// deleting destructor, which lets go of the block last; the table goes with the block.
struct DictBlock {
  // The payload's bytes stay unset until it is built there.
  DictBlock(Table::Entry* room, std::size_t n) noexcept : table(room, n) {}
  DictData::Impl table;
  // Aligned for DictRep, since the payload is placed here with placement new.
  alignas(A::DictRep) unsigned char rep[sizeof(A::DictRep)];
};

// Allocates the shared block of a DictBlock with room for `room` entries after it, and tells
// where that room starts through `room_at`.
template <class T> struct DictBlockAllocator {
  using value_type = T;
  DictBlockAllocator(std::size_t n, Table::Entry** at) noexcept : room(n), room_at(at) {}
  template <class U>
  DictBlockAllocator(const DictBlockAllocator<U>& o) noexcept : room(o.room), room_at(o.room_at) {}
  // Rounds the size of the block up to the alignment of an entry, so that the entries can start
  // right after it. With 100 bytes and an alignment of 8 this gives (100 + 7) / 8 * 8 = 104.
  static constexpr std::size_t head(std::size_t n) {
    constexpr std::size_t a = alignof(Table::Entry);
    return (n * sizeof(T) + a - 1) / a * a;
  }
  T* allocate(std::size_t n) {
    char* p = static_cast<char*>(::operator new(head(n) + room * sizeof(Table::Entry)));
    if (room_at)
      *room_at = reinterpret_cast<Table::Entry*>(p + head(n));
    return reinterpret_cast<T*>(p);
  }
  // Must arrive at the same size as allocate(), so both use head() and an unchanged `room`. It
  // does not touch `room_at`, which points to a local of make_dict that is gone by now.
  void deallocate(T* p, std::size_t n) noexcept {
    free_bytes(p, head(n) + room * sizeof(Table::Entry));
  }
  // Two allocators are interchangeable when they compute the same block size; where they report
  // the room does not matter.
  template <class U> bool operator==(const DictBlockAllocator<U>& o) const noexcept {
    return room == o.room;
  }
  std::size_t room;
  Table::Entry** room_at;
};

// An empty dict whose first `room` entries need no allocation of their own.
Value make_dict(std::size_t room) {
  // The block is allocated before the DictBlock is built in it, so `at` is known by then.
  Table::Entry* at = nullptr;
  // `at` goes in by reference because the arguments are prepared before the allocation happens.
  // Passed by value it would still be null when the table receives it.
  auto block = std::allocate_shared<DictBlock>(DictBlockAllocator<DictBlock>(room, &at),
                                               std::cref(at), room);
  // Placement new, so no further memory is taken; the payload lives inside the block that it will
  // own.
  auto* r = ::new (static_cast<void*>(block->rep)) A::DictRep();
  // An aliasing pointer: it points to the table but shares the count of the whole block. A copy of
  // this handle held elsewhere keeps the block, and with it the table, alive after the payload has
  // ended.
  r->d.impl = std::shared_ptr<DictData::Impl>(block, &block->table);
  // The payload now holds the block it lies in, a deliberate cycle that DictRep's operator delete
  // breaks. Together with `d.impl` this makes two holds on one count, the number dict_own_holds
  // expects.
  r->block = std::move(block);
  return A::make(Kind::DICT, r);
}
} // namespace

Value Value::dict() {
  return make_dict(8);
}

// A destroying delete receives the payload with its destructor not yet run. The block is moved
// into a local first, because ~DictRep would otherwise drop the memory it is still running in.
void Value::DictRep::operator delete(DictRep* rep, std::destroying_delete_t) noexcept {
  std::shared_ptr<void> block = std::move(rep->block);
  rep->~DictRep();
  // `block`, when it is the last holder, frees the table and the payload's memory here.
}
Value Value::dict(std::size_t capacity) {
  return make_dict(capacity);
}
// A repeated key overwrites the value but keeps its first place: a=1, b=2, a=3 gives a=3, b=2.
Value Value::dict(std::initializer_list<std::pair<Value, Value>> items) {
  Value d = dict();
  for (const auto& [k, v] : items)
    d.as_dict().set(k, v);
  return d;
}
// Of equal items the first is kept, as add() refuses the later ones. An unhashable item raises
// TypeError.
Value Value::set(List items) {
  auto* r = new_rep<A::SetRep>();
  r->d.impl = std::make_shared<SetData::Impl>();
  for (auto& v : items)
    r->d.add(std::move(v));
  return A::make(Kind::SET, r);
}
// Built as a set and then relabelled, which works because both kinds use a SetRep and nobody else
// holds this new value yet.
Value Value::frozenset(List items) {
  Value s = set(std::move(items));
  s.kind_ = Kind::FROZENSET;
  return s;
}
// The index is checked here once; enum_name() and enum_value_or_throw() later use it without a
// check.
Value Value::enum_member(std::shared_ptr<const EnumType> type, std::size_t index) {
  if (!type || index >= type->members.size())
    throw IndexError("enum member index out of range");
  auto* r = new_rep<A::EnumRep>();
  r->type = std::move(type);
  r->index = index;
  return A::make(Kind::ENUM, r);
}
// Accepts an optional `urn:uuid:` prefix, braces, either case and hyphens in any place, and stores
// one lower-case form. `{00112233-4455-6677-8899-AABBCCDDEEFF}` loses two braces and four hyphens,
// which leaves the 32 digits required. Equality and hashing then need to look only at the text.
Value Value::uuid(std::string text) {
  std::string hex;
  std::string_view t = text;
  if (t.starts_with("urn:uuid:"))
    t.remove_prefix(9);
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}')
    t = t.substr(1, t.size() - 2);
  for (char c : t) {
    if (c == '-')
      continue;
    if (!is_hex(c))
      throw ValueError("badly formed hexadecimal UUID string");
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 32)
    throw ValueError("badly formed hexadecimal UUID string");
  auto* r = new_rep<A::UuidRep>();
  // Puts the hyphens back after 8, 12, 16 and 20 digits, whatever grouping the input had.
  r->text = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
            hex.substr(16, 4) + "-" + hex.substr(20);
  return A::make(Kind::UUID, r);
}
Value Value::date(Date d) {
  check_date(d);
  auto* r = new_rep<A::DateRep>();
  r->d = d;
  return A::make(Kind::DATE, r);
}
Value Value::datetime(DateTime dt) {
  // Both checks run before the payload is allocated, so a refused value leaves nothing to clean
  // up.
  check_date(dt.date);
  check_time(dt.time);
  auto* r = new_rep<A::DateTimeRep>();
  r->dt = dt;
  return A::make(Kind::DATETIME, r);
}
Value Value::time(Time t) {
  check_time(t);
  auto* r = new_rep<A::TimeRep>();
  r->t = t;
  return A::make(Kind::TIME, r);
}
// Folds the three fields into microseconds and splits them again with seconds in 0..86399 and
// microseconds in 0..999999, the sign being carried by the days alone. Equal spans thus have equal
// fields, which equals(), the hash and the ordering count on. The sum is taken in 128 bits because
// days times 86,400,000,000 can leave the 64-bit range.
Value Value::timedelta(TimeDelta td) {
  __int128 total =
      __int128(td.days) * 86400 * 1000000 + __int128(td.seconds) * 1000000 + td.microseconds;
  const __int128 day_us = __int128(86400) * 1000000;
  __int128 days = total / day_us, rest = total % day_us;
  // Division truncates towards zero, so a negative rest is moved up by one day. For -1
  // microsecond, days is 0 and rest is -1; they become -1 day and 86,399,999,999, that is 86399
  // seconds and 999999 microseconds.
  if (rest < 0) {
    rest += day_us;
    --days;
  }
  if (days > 999999999 || days < -999999999) {
    throw OverflowError("days=" + std::to_string(static_cast<long long>(days)) +
                        "; must have magnitude <= 999999999");
  }
  auto* r = new_rep<A::TimeDeltaRep>();
  r->td.days = static_cast<std::int64_t>(days);
  r->td.seconds = static_cast<std::int32_t>(rest / 1000000);
  r->td.microseconds = static_cast<std::int32_t>(rest % 1000000);
  return A::make(Kind::TIMEDELTA, r);
}
Value Value::decimal(std::string_view text) {
  return make_decimal(Dec::parse(text));
}

// Parses as Python's int() does: strip, sign, base prefix, then digits. With base 0, "-0x_ff" sets
// the sign aside, picks base 16 from the prefix, drops one underscore and converts "-ff" to -255.
// Failures quote the original text, before anything was cut from it.
Value Value::int_from_string(std::string_view digits, int base) {
  const std::string original(digits);
  // It throws on every call; the Value return type merely lets `return fail()` satisfy the
  // compiler.
  auto fail = [&]() -> Value {
    throw ValueError("invalid literal for int() with base " + std::to_string(base) + ": " +
                     py_str_repr(original));
  };
  if (base != 0 && (base < 2 || base > 36))
    throw ValueError("int() base must be >= 2 and <= 36, or 0");
  std::string s = str_strip(digits);
  std::string sign;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s.substr(0, 1);
    s.erase(0, 1);
  }
  int b = base;
  // The prefix counts only with base 0 or its own base. In base 16, "0b1" has no prefix and is
  // read as the hex digits b1, which is 177.
  auto has_prefix = [&](char p) {
    return s.size() >= 2 && s[0] == '0' && (s[1] == p || s[1] == std::toupper(p));
  };
  bool prefixed = false;
  if ((b == 0 || b == 16) && has_prefix('x'))
    b = 16, prefixed = true;
  else if ((b == 0 || b == 8) && has_prefix('o'))
    b = 8, prefixed = true;
  else if ((b == 0 || b == 2) && has_prefix('b'))
    b = 2, prefixed = true;
  if (prefixed) {
    s.erase(0, 2);
    // One underscore may follow the prefix, as in "0x_ff". A second one stays in and is left to
    // the digit parser.
    if (!s.empty() && s[0] == '_')
      s.erase(0, 1);
  }
  // Without a prefix, base 0 means decimal. "000" and "0_0" pass, being nothing but zeros, while
  // "007" fails.
  if (b == 0) {
    b = 10;
    // Base 0 takes no leading zeros on a non-zero decimal.
    if (s.size() > 1 && s[0] == '0' && s.find_first_not_of("0_") != std::string::npos)
      fail();
  }
  // The outer blanks and one sign are gone by now, so any found here are misplaced: "+-5" and "1
  // 2" are refused. An empty rest, as after a bare "0x", fails too.
  if (s.empty() || s.find_first_of(" \t\n\r\f\v+-") != std::string::npos)
    fail();
  // True for bases that are not a power of two: 10 & 9 is 8, while 16 & 15 is 0. Those powers skip
  // the digit limit. The check stands outside the `try` so that its own message is not replaced by
  // fail().
  if ((b & (b - 1)) != 0)
    check_int_digits(s); // before the quadratic conversion
  try {
    return make_int(BigInt::from_string(sign + s, b));
  } catch (const ValueError&) {
    // The parser's own ValueError is exchanged for the one that shows the caller's text and base.
    return fail();
  }
}

// Counts bytes other than underscores and signs, without checking that they are digits. Exactly
// kMaxIntDigits is still allowed.
void check_int_digits(std::string_view digits) {
  std::size_t n = 0;
  for (char c : digits)
    if (c != '_' && c != '+' && c != '-')
      ++n;
  if (n > kMaxIntDigits)
    throw ValueError("Exceeds the limit (" + std::to_string(kMaxIntDigits) +
                     " digits) for integer string conversion: value has " + std::to_string(n) +
                     " digits; use sys.set_int_max_str_digits() to increase the limit");
}

Value Value::function(std::string name, std::function<Value(const CallArgs&)> fn) {
  return Value(std::make_shared<FunctionObject>(std::move(name), std::move(fn)));
}

// ---------------------------------------------------------------------------------------------
// Kinds and accessors

std::string_view Value::type_name() const {
  switch (kind_) {
  case Kind::NONE:
    return "NoneType";
  case Kind::BOOL:
    return "bool";
  case Kind::INT:
    return "int";
  case Kind::FLOAT:
    return "float";
  case Kind::STR:
    return "str";
  case Kind::BYTES:
    return "bytes";
  case Kind::TUPLE:
    return "tuple";
  case Kind::LIST:
    return "list";
  case Kind::DICT:
    return "dict";
  case Kind::SET:
    return "set";
  case Kind::FROZENSET:
    return "frozenset";
  case Kind::ENUM:
    return A::as<A::EnumRep>(*this).type->name;
  case Kind::UUID:
    return "UUID";
  case Kind::DATE:
    return "date";
  case Kind::DATETIME:
    return "datetime";
  case Kind::TIME:
    return "time";
  case Kind::TIMEDELTA:
    return "timedelta";
  case Kind::DECIMAL:
    return "Decimal";
  case Kind::OBJECT:
    return A::as<A::ObjRep>(*this).type_name;
  }
  return "object";
}

// Qualified names for error messages, where Python writes the module before the date, time and
// decimal types. type_name() keeps the short form.
std::string tp_name(const Value& v) {
  switch (v.kind()) {
  case Kind::DATE:
    return "datetime.date";
  case Kind::DATETIME:
    return "datetime.datetime";
  case Kind::TIME:
    return "datetime.time";
  case Kind::TIMEDELTA:
    return "datetime.timedelta";
  case Kind::DECIMAL:
    return "decimal.Decimal";
  default:
    return std::string(v.type_name());
  }
}

bool Value::is_number() const noexcept {
  return kind_ == Kind::BOOL || kind_ == Kind::INT || kind_ == Kind::FLOAT ||
         kind_ == Kind::DECIMAL;
}

bool Value::is_callable() const {
  return is_object() && as_object()->callable();
}

namespace {
// Being noreturn, it lets as_float() and enum_value_or_throw() end in this call without a return
// value.
[[noreturn]] void wrong_kind(const Value& v, const char* wanted) {
  throw TypeError(std::string("expected ") + wanted + ", got '" + std::string(v.type_name()) + "'");
}
} // namespace

// Gives up this value's reference and deletes the payload if it was the last. The acquire order
// makes what other holders did before their own decrement visible ahead of the delete. `p_` must
// not be null, and it is left dangling for the caller to overwrite or abandon.
void Value::drop_payload() noexcept {
  // A count of one is this value's own reference: no other thread can take a new one without
  // reading this value, so the payload is freed without the atomic decrement. Most temporaries
  // end this way.
  if (p_->refs.load(std::memory_order_acquire) == 1 ||
      p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete p_;
}

void Value::throw_wrong_kind(const char* wanted) const {
  wrong_kind(*this, wanted);
}
// A bool counts as 0 or 1. An integer on the heap cannot fit, as make_int stores what fits inline,
// so it raises OverflowError; as_big_int() takes integers of any size.
std::int64_t Value::as_int() const {
  if (kind_ == Kind::BOOL)
    return b_ ? 1 : 0;
  if (kind_ != Kind::INT)
    wrong_kind(*this, "int");
  if (heap_)
    throw OverflowError("Python int too large to convert to C long");
  return i_;
}
BigInt Value::as_big_int() const {
  if (kind_ == Kind::BOOL)
    return BigInt(b_ ? 1 : 0);
  if (kind_ != Kind::INT)
    wrong_kind(*this, "int");
  if (heap_)
    return A::as<A::BigRep>(*this).v;
  return BigInt(i_);
}
// Integers are accepted and may be rounded: above 2^53 a double cannot hold each of them exactly.
double Value::as_float() const {
  switch (kind_) {
  case Kind::FLOAT:
    return f_;
  case Kind::BOOL:
    return b_ ? 1.0 : 0.0;
  case Kind::INT:
    return heap_ ? A::as<A::BigRep>(*this).v.to_double() : double(i_);
  default:
    wrong_kind(*this, "float");
  }
}
const std::string& Value::enum_value_or_throw() const {
  if (kind_ == Kind::ENUM) {
    const auto& e = A::as<A::EnumRep>(*this);
    // `values` and `members` are parallel lists under one index, a match that make_enum_type
    // enforces. This reads the value, enum_name() the name.
    return e.type->values[e.index];
  }
  wrong_kind(*this, "str");
}
const std::string& Value::as_bytes() const {
  if (kind_ != Kind::BYTES)
    wrong_kind(*this, "bytes");
  return A::as<A::BytesRep>(*this).s;
}
// The method is const, yet it returns a mutable reference: the items belong to the shared payload,
// so a change shows in every Value that holds it. This goes for tuples too, and it is up to
// callers to leave those alone.
Value::List& Value::items() const {
  if (kind_ != Kind::LIST && kind_ != Kind::TUPLE)
    wrong_kind(*this, "list or tuple");
  return A::as<A::SeqRep>(*this).items;
}
// Serves set and frozenset alike and does not prevent changes to a frozenset.
SetData& Value::as_set() const {
  if (kind_ != Kind::SET && kind_ != Kind::FROZENSET)
    wrong_kind(*this, "set");
  return A::as<A::SetRep>(*this).d;
}
const EnumType& Value::enum_type() const {
  if (kind_ != Kind::ENUM)
    wrong_kind(*this, "enum member");
  return *A::as<A::EnumRep>(*this).type;
}
std::size_t Value::enum_index() const {
  if (kind_ != Kind::ENUM)
    wrong_kind(*this, "enum member");
  return A::as<A::EnumRep>(*this).index;
}
const std::string& Value::enum_name() const {
  if (kind_ != Kind::ENUM)
    wrong_kind(*this, "enum member");
  const auto& e = A::as<A::EnumRep>(*this);
  return e.type->members[e.index];
}
const std::string& Value::uuid_text() const {
  if (kind_ != Kind::UUID)
    wrong_kind(*this, "UUID");
  return A::as<A::UuidRep>(*this).text;
}
// A datetime is accepted and gives its date part, which lets getattr() read year, month and day of
// both kinds in one place.
Date Value::as_date() const {
  if (kind_ == Kind::DATETIME)
    return A::as<A::DateTimeRep>(*this).dt.date;
  if (kind_ != Kind::DATE)
    wrong_kind(*this, "date");
  return A::as<A::DateRep>(*this).d;
}
DateTime Value::as_datetime() const {
  if (kind_ != Kind::DATETIME)
    wrong_kind(*this, "datetime");
  return A::as<A::DateTimeRep>(*this).dt;
}
Time Value::as_time() const {
  if (kind_ != Kind::TIME)
    wrong_kind(*this, "time");
  return A::as<A::TimeRep>(*this).t;
}
TimeDelta Value::as_timedelta() const {
  if (kind_ != Kind::TIMEDELTA)
    wrong_kind(*this, "timedelta");
  return A::as<A::TimeDeltaRep>(*this).td;
}
const std::string& Value::decimal_text() const {
  if (kind_ != Kind::DECIMAL)
    wrong_kind(*this, "Decimal");
  return A::as<A::DecimalRep>(*this).text;
}

// ---------------------------------------------------------------------------------------------
// Truthiness, hashing, equality, ordering

bool Value::truthy() const {
  switch (kind_) {
  case Kind::NONE:
    return false;
  case Kind::BOOL:
    return b_;
  case Kind::INT:
    // An integer on the heap lies outside the 64-bit range, so it cannot be zero.
    return heap_ || i_ != 0;
  case Kind::FLOAT:
    // NaN differs from 0.0 and so counts as true, as in Python.
    return f_ != 0.0;
  case Kind::STR:
  case Kind::ENUM:
    // An enum member is judged by its value text, not by its name.
    return !as_str().empty();
  case Kind::BYTES:
    return !as_bytes().empty();
  case Kind::TUPLE:
  case Kind::LIST:
    return !items().empty();
  case Kind::DICT:
    return as_dict().size() != 0;
  case Kind::SET:
  case Kind::FROZENSET:
    return as_set().size() != 0;
  case Kind::TIME:
    // Midnight is true as well, unlike a zero timedelta below.
    return true;
  case Kind::TIMEDELTA: {
    auto td = as_timedelta();
    return td.days || td.seconds || td.microseconds;
  }
  case Kind::DECIMAL: {
    const Dec& d = decimal_of(*this);
    // Infinities and NaNs are true; a finite number is false when its coefficient is zero,
    // whatever its sign or exponent.
    return d.special != Dec::DEC_FINITE || !d.coef.is_zero();
  }
  case Kind::OBJECT: {
    const auto& o = as_object();
    // A length of zero settles it as false. An object without a length, or with a positive one, is
    // asked for its own truth value.
    if (auto n = o->len(); n && *n == 0)
      return false;
    return o->truthy();
  }
  default:
    return true;
  }
}

// Reduces modulo the prime 2^61 - 1, as Python does, so that an integer and an equal float hash
// alike. 2^61 - 1 gives 0 and 2^61 gives 1. The sign is kept, and -1 becomes -2 because Python
// reserves -1 for errors.
std::size_t hash_int64(std::int64_t i) {
  constexpr std::int64_t P = (std::int64_t(1) << 61) - 1;
  std::int64_t x;
  if (i >= 0) {
    x = i % P;
  } else {
    // Avoid negating INT64_MIN.
    x = -static_cast<std::int64_t>((~static_cast<std::uint64_t>(i) + 1) % std::uint64_t(P));
  }
  if (x == -1)
    x = -2;
  return static_cast<std::size_t>(x);
}

// Must agree with hash_int64 for whole numbers, or 1 and 1.0 would land on different dict entries.
// It reduces the exact binary value modulo 2^61 - 1, where multiplying by a power of two is just a
// rotation of 61 bits. NaN gives 0 and the infinities give fixed numbers.
std::size_t hash_double(double v) {
  constexpr std::uint64_t P = (std::uint64_t(1) << 61) - 1;
  if (std::isinf(v))
    return v > 0 ? 314159 : std::size_t(-314159);
  if (std::isnan(v))
    return 0;
  int e;
  double m = std::frexp(v, &e);
  int sign = 1;
  if (m < 0) {
    sign = -1;
    m = -m;
  }
  std::uint64_t x = 0;
  // Takes the mantissa 28 bits at a time. For 1.0, frexp gives 0.5 and e = 1; one round makes x =
  // 2^27 and e = -27, and nothing of the mantissa remains.
  while (m) {
    x = ((x << 28) & P) | x >> (61 - 28);
    m *= 268435456.0;
    e -= 28;
    std::uint64_t y = static_cast<std::uint64_t>(m);
    m -= double(y);
    x += y;
    if (x >= P)
      x -= P;
  }
  // As 2^61 is congruent to 1, the exponent counts only modulo 61, and it is brought into 0..60
  // for negative values too. For -27 this is 60 - 26 % 61 = 34, and rotating 2^27 left by 34 gives
  // 1, the same as hash_int64(1).
  e = e >= 0 ? e % 61 : 60 - ((-1 - e) % 61);
  x = ((x << e) & P) | x >> (61 - e);
  std::int64_t r = static_cast<std::int64_t>(x) * sign;
  if (r == -1)
    r = -2;
  return static_cast<std::size_t>(r);
}

namespace {

// Depends on order, so (1, 2) and (2, 1) come out differently; the frozenset hash cannot use it
// for that reason.
std::size_t combine(std::size_t seed, std::size_t h) {
  // The tuple hash Python uses (xxHash-style rounds).
  constexpr std::uint64_t P1 = 11400714785074694791ULL, P2 = 14029467366897019727ULL;
  seed += h * P2;
  seed = (seed << 31) | (seed >> 33);
  seed *= P1;
  return seed;
}

std::int64_t utc_micros(const DateTime& dt);
// Microseconds since midnight, moved to UTC when there is an offset. The result may be negative:
// 01:00 at +02:00 gives 3600 - 7200 = -3600 seconds, which utc_micros correctly counts into the
// day before.
std::int64_t time_micros(const Time& t) {
  std::int64_t us = ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000000LL + t.microsecond;
  if (t.utc_offset_seconds)
    us -= *t.utc_offset_seconds * 1000000LL;
  return us;
}

// Days since 1970-01-01. Years are counted from March, so that the leap day falls at the end, and
// in eras of 400 years, which have 146097 days. For 1970-01-01 the year becomes 1969, the era 4,
// yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A datetime without offset is taken by its digits as they stand. Callers therefore keep aware and
// naive values apart before they compare results.
std::int64_t utc_micros(const DateTime& dt) {
  std::int64_t days = days_from_civil(dt.date.year, dt.date.month, dt.date.day);
  return days * 86400000000LL + time_micros(dt.time);
}

} // namespace

// Equal values must get equal hashes here, also across kinds; whoever changes equals() has to
// check this switch as well. The extra constants on some kinds only spread values that share their
// raw input, such as a text and the same bytes.
std::size_t Value::hash_slow() const {
  switch (kind_) {
  case Kind::NONE:
    return 0xFCA86420u;
  case Kind::BOOL:
    // The same as for the integers 0 and 1, since True equals 1.
    return b_ ? 1 : 0;
  case Kind::INT:
    return heap_ ? A::as<A::BigRep>(*this).v.hash() : hash_int64(i_);
  case Kind::FLOAT:
    return hash_double(f_);
  case Kind::STR: {
    const auto& r = A::as<A::StrRep>(*this);
    std::size_t h = r.hash.load(std::memory_order_relaxed);
    // The hash is kept in the payload, where 0 means not yet computed. Threads may race here
    // without harm: the text does not change, so they store the same number.
    if (h == 0) {
      h = hash_str(r.s);
      if (h == 0)
        h = 1;
      r.hash.store(h, std::memory_order_relaxed);
    }
    // A kept 1 can stand for a real 0 or a real 1, so that rare case is computed again.
    return h == 1 ? hash_str(r.s) : h;
  }
  case Kind::ENUM:
    // Hashes the value text because a member equals a plain string with that text, and each must
    // find the other's dict entry.
    return hash_str(as_str());
  case Kind::BYTES:
    return hash_str(as_bytes()) * 31 + 7;
  case Kind::TUPLE: {
    std::size_t acc = 2870177450012600261ULL;
    for (const auto& v : items())
      acc = combine(acc, v.hash());
    return acc + (items().size() ^ 3527539UL);
  }
  case Kind::FROZENSET: {
    // Items are joined with XOR, which ignores their order: two frozensets filled in different
    // sequence are equal and must hash alike. Each item's hash is scrambled first, so that related
    // hashes do not simply cancel out.
    std::size_t acc = 1927868237UL * (as_set().size() + 1);
    for (const auto& v : as_set().items()) {
      std::size_t h = v.hash();
      acc ^= (h ^ (h << 16) ^ 89869747UL) * 3644798167UL;
    }
    return acc * 69069U + 907133923UL;
  }
  case Kind::LIST:
  case Kind::DICT:
  case Kind::SET:
    // These can change while they serve as a key, which would leave the entry under an outdated
    // hash.
    throw TypeError("unhashable type: '" + std::string(type_name()) + "'");
  case Kind::UUID:
    return hash_str(uuid_text()) ^ 0x5555;
  case Kind::DATE: {
    Date d = as_date();
    return hash_int64(days_from_civil(d.year, d.month, d.day)) ^ 0xda7e;
  }
  case Kind::DATETIME: {
    const DateTime& dt = A::as<A::DateTimeRep>(*this).dt;
    // With an offset, the instant is hashed, so 12:00 at +02:00 and 10:00 at +00:00 agree as
    // equals() requires.
    if (dt.time.utc_offset_seconds)
      return hash_int64(utc_micros(dt));
    return hash_int64(utc_micros(dt)) ^ 0x77;
  }
  case Kind::TIME:
    return hash_int64(time_micros(as_time())) ^ 0x7133;
  case Kind::TIMEDELTA: {
    auto td = as_timedelta();
    // Works field by field because timedelta() has normalised the fields.
    return combine(combine(hash_int64(td.days), std::size_t(td.seconds)),
                   std::size_t(td.microseconds));
  }
  case Kind::DECIMAL:
    return decimal_of(*this).hash();
  case Kind::OBJECT:
    return as_object()->hash();
  }
  return 0;
}

namespace {

bool numeric(Kind k) {
  return k == Kind::BOOL || k == Kind::INT || k == Kind::FLOAT || k == Kind::DECIMAL;
}
bool stringlike(Kind k) {
  return k == Kind::STR || k == Kind::ENUM;
}

// Needs nothing but operator<, and takes two values as equivalent when neither is less.
template <class T> std::partial_ordering three_way(const T& a, const T& b) {
  return a < b ? std::partial_ordering::less
               : (b < a ? std::partial_ordering::greater : std::partial_ordering::equivalent);
}

bool aware(const Time& t) {
  return t.utc_offset_seconds.has_value();
}

} // namespace

// Goes from cheap to costly: inline scalars and shared payloads first, then comparisons across
// kinds, then a walk through the contents. Different kinds are unequal rather than an error, apart
// from numbers among themselves, text with enum members, and sets with frozensets.
bool Value::equals(const Value& o) const {
  if (kind_ == o.kind_) {
    switch (kind_) {
    case Kind::NONE:
      return true;
    case Kind::BOOL:
      return b_ == o.b_;
    case Kind::INT:
      if (!heap_ && !o.heap_)
        return i_ == o.i_;
      if (heap_ != o.heap_)
        return false; // normalised: a big int never fits int64
      return A::as<A::BigRep>(*this).v == A::as<A::BigRep>(o).v;
    case Kind::FLOAT:
      return f_ == o.f_;
    case Kind::STR: {
      if (p_ == o.p_)
        return true;
      return as_str() == o.as_str();
    }
    default:
      break;
    }
  }
  // One shared payload means equal contents, so containers need no walk. Floats and decimals are
  // left out because a NaN is not equal to itself, objects because they decide in their own
  // equals().
  if (heap_ && o.heap_ && p_ == o.p_ && kind_ == o.kind_ && kind_ != Kind::FLOAT &&
      kind_ != Kind::DECIMAL && kind_ != Kind::OBJECT)
    return true;
  const Kind a = kind_, b = o.kind_;
  if (numeric(a) && numeric(b)) {
    return numeric_compare(*this, o) == std::partial_ordering::equivalent;
  }
  if (stringlike(a) && stringlike(b))
    return as_str() == o.as_str();
  if (a != b) {
    // The empty branch lets a set and a frozenset through to the comparison of their items.
    if ((a == Kind::SET || a == Kind::FROZENSET) && (b == Kind::SET || b == Kind::FROZENSET)) {
    } else {
      return false;
    }
  }
  switch (a) {
  case Kind::BYTES:
    return as_bytes() == o.as_bytes();
  case Kind::TUPLE:
  case Kind::LIST: {
    const List& x = items();
    const List& y = o.items();
    if (x.size() != y.size())
      return false;
    // Identity is tried first for each pair, as Python does, which spares walking parts that both
    // sides share.
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!x[i].is(y[i]) && !x[i].equals(y[i]))
        return false;
    return true;
  }
  case Kind::DICT: {
    DictData& x = as_dict();
    DictData& y = o.as_dict();
    if (x.size() != y.size())
      return false;
    bool same = true;
    // Order of entries does not matter: with equal sizes, finding each of x's keys in y under an
    // equal value is enough. for_each cannot be stopped, so `same` turns the remaining calls into
    // quick returns.
    x.for_each([&](const Value& k, Value& v) {
      if (!same)
        return;
      const Value* w = y.find(k);
      if (!w || (!w->is(v) && !w->equals(v)))
        same = false;
    });
    return same;
  }
  case Kind::SET:
  case Kind::FROZENSET: {
    SetData& x = as_set();
    SetData& y = o.as_set();
    if (x.size() != y.size())
      return false;
    // With equal sizes and no duplicates, one inclusion proves that the sets are equal.
    for (const auto& v : x.items())
      if (!y.contains(v))
        return false;
    return true;
  }
  case Kind::UUID:
    return uuid_text() == o.uuid_text();
  case Kind::DATE:
    return as_date() == o.as_date();
  case Kind::DATETIME: {
    DateTime x = as_datetime(), y = o.as_datetime();
    // A naive and an aware value are merely unequal here, while compare() throws for the same
    // pair.
    if (aware(x.time) != aware(y.time))
      return false;
    if (!aware(x.time))
      return x == y;
    // Aware values are compared as instants, so differing digits and offsets may still be equal.
    return utc_micros(x) == utc_micros(y);
  }
  case Kind::TIME: {
    Time x = as_time(), y = o.as_time();
    if (aware(x) != aware(y))
      return false;
    if (!aware(x))
      return x == y;
    return time_micros(x) == time_micros(y);
  }
  case Kind::TIMEDELTA:
    return as_timedelta() == o.as_timedelta();
  case Kind::OBJECT:
    return as_object()->equals(*o.as_object());
  default:
    return false;
  }
}

namespace {
// The text names '<' whichever comparison the caller set out to do, because compare() is not told.
[[noreturn]] void not_orderable(const Value& a, const Value& b) {
  throw TypeError("'<' not supported between instances of '" + tp_name(a) + "' and '" + tp_name(b) +
                  "'");
}
} // namespace

// Gives `unordered` for float NaNs and for sets where neither contains the other, and throws
// TypeError for kinds that have no order between them.
std::partial_ordering Value::compare(const Value& o) const {
  const Kind a = kind_, b = o.kind_;
  if (numeric(a) && numeric(b)) {
    const auto c = numeric_compare(*this, o);
    // Decimal refuses to order a NaN instead of answering false.
    if (c == std::partial_ordering::unordered && (a == Kind::DECIMAL || b == Kind::DECIMAL))
      throw PyError("InvalidOperation", "[<class 'decimal.InvalidOperation'>]");
    return c;
  }
  if (stringlike(a) && stringlike(b)) {
    // Compares bytes. For UTF-8 this is also the order of the code points.
    int c = as_str().compare(o.as_str());
    return c < 0 ? std::partial_ordering::less
                 : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
  }
  const bool sets =
      (a == Kind::SET || a == Kind::FROZENSET) && (b == Kind::SET || b == Kind::FROZENSET);
  if (a != b && !sets)
    not_orderable(*this, o);
  switch (a) {
  case Kind::BYTES:
    return three_way(as_bytes(), o.as_bytes());
  case Kind::TUPLE:
  case Kind::LIST: {
    const List& x = items();
    const List& y = o.items();
    const std::size_t n = std::min(x.size(), y.size());
    // The first unequal pair decides; equal pairs are skipped without being ordered, so [None, 1]
    // and [None, 2] can be compared. If one list is a prefix of the other, the length decides: [1,
    // 2] is less than [1, 2, 0] as 2 < 3.
    for (std::size_t i = 0; i < n; ++i) {
      if (x[i].is(y[i]) || x[i].equals(y[i]))
        continue;
      return x[i].compare(y[i]);
    }
    return three_way(x.size(), y.size());
  }
  case Kind::SET:
  case Kind::FROZENSET: {
    SetData& x = as_set();
    SetData& y = o.as_set();
    // "Less" means a proper subset here: {1} is less than {1, 2}, while {1} and {2} are unordered.
    // The size test avoids the walk when the inclusion is impossible.
    auto subset = [](SetData& s, SetData& t) {
      if (s.size() > t.size())
        return false;
      for (const auto& v : s.items())
        if (!t.contains(v))
          return false;
      return true;
    };
    const bool le = subset(x, y), ge = subset(y, x);
    if (le && ge)
      return std::partial_ordering::equivalent;
    if (le)
      return std::partial_ordering::less;
    if (ge)
      return std::partial_ordering::greater;
    return std::partial_ordering::unordered;
  }
  case Kind::UUID:
    return three_way(uuid_text(), o.uuid_text());
  case Kind::DATE:
    return three_way(as_date(), o.as_date());
  case Kind::DATETIME: {
    DateTime x = as_datetime(), y = o.as_datetime();
    if (aware(x.time) != aware(y.time))
      throw TypeError("can't compare offset-naive and offset-aware datetimes");
    if (!aware(x.time))
      return three_way(x, y);
    return three_way(utc_micros(x), utc_micros(y));
  }
  case Kind::TIME: {
    Time x = as_time(), y = o.as_time();
    if (aware(x) != aware(y))
      throw TypeError("can't compare offset-naive and offset-aware times");
    if (!aware(x))
      return three_way(x, y);
    return three_way(time_micros(x), time_micros(y));
  }
  case Kind::TIMEDELTA:
    return three_way(as_timedelta(), o.as_timedelta());
  default:
    not_orderable(*this, o);
  }
}

// An unordered pair answers false, as in Python; pairs that cannot be ordered still throw from
// compare().
bool Value::less(const Value& o) const {
  return compare(o) == std::partial_ordering::less;
}

// ---------------------------------------------------------------------------------------------
// Containers

std::size_t Value::len() const {
  switch (kind_) {
  case Kind::STR:
  case Kind::ENUM:
    // Counts code points, not bytes: "é" in its two-byte form has length 1.
    return codepoint_length(as_str());
  case Kind::BYTES:
    return as_bytes().size();
  case Kind::TUPLE:
  case Kind::LIST:
    return items().size();
  case Kind::DICT:
    return as_dict().size();
  case Kind::SET:
  case Kind::FROZENSET:
    return as_set().size();
  case Kind::OBJECT:
    if (auto n = as_object()->len())
      return *n;
    break;
  default:
    break;
  }
  throw TypeError("object of type '" + tp_name(*this) + "' has no len()");
}

bool Value::contains(const Value& item) const {
  switch (kind_) {
  case Kind::STR:
  case Kind::ENUM:
    if (!stringlike(item.kind()))
      throw TypeError("'in <string>' requires string as left operand, not " + tp_name(item));
    // A plain byte search, which cannot match in the middle of a character of well-formed UTF-8.
    // The empty text is found in every text.
    return as_str().find(item.as_str()) != std::string::npos;
  case Kind::BYTES:
    if (item.is_bytes())
      return as_bytes().find(item.as_bytes()) != std::string::npos;
    if (item.is_int() || item.is_bool()) {
      // Tested before as_int(), which would raise OverflowError for a big integer instead of this
      // ValueError.
      if (item.is_big_int())
        throw ValueError("byte must be in range(0, 256)");
      std::int64_t b = item.as_int();
      if (b < 0 || b > 255)
        throw ValueError("byte must be in range(0, 256)");
      return as_bytes().find(static_cast<char>(b)) != std::string::npos;
    }
    throw TypeError("a bytes-like object is required, not '" + tp_name(item) + "'");
  case Kind::TUPLE:
  case Kind::LIST:
    for (const auto& v : items())
      if (v.is(item) || v.equals(item))
        return true;
    return false;
  case Kind::DICT:
    return as_dict().contains(item);
  case Kind::SET:
  case Kind::FROZENSET:
    return as_set().contains(item);
  case Kind::OBJECT: {
    const auto& o = as_object();
    // The object's own answer comes first. If it gives none, its items are searched, and an object
    // that cannot be iterated either ends in the TypeError below.
    if (auto r = o->contains(item))
      return *r;
    if (auto all = o->iterate()) {
      for (const auto& v : *all)
        if (v.equals(item))
          return true;
      return false;
    }
    break;
  }
  default:
    break;
  }
  throw TypeError("argument of type '" + tp_name(*this) + "' is not iterable");
}

namespace {

// Turns a Python index into an offset within 0..size - 1. With size 5, -1 becomes 4, while -6
// becomes -1 and is refused. Bools count as 0 and 1. `what` opens the message, and an empty one
// gives the bare "index out of range".
std::int64_t index_of(const Value& key, std::size_t size, const char* what, const Value& self) {
  if (!key.is_int() && !key.is_bool()) {
    if (self.is_str() || self.is_enum())
      throw TypeError("string indices must be integers, not '" + tp_name(key) + "'");
    throw TypeError(tp_name(self) + " indices must be integers or slices, not " + tp_name(key));
  }
  // as_int() would report OverflowError, but an index this large is simply out of range.
  if (key.is_big_int())
    throw IndexError(*what ? std::string(what) + " index out of range" : "index out of range");
  std::int64_t i = key.as_int();
  if (i < 0)
    i += static_cast<std::int64_t>(size);
  if (i < 0 || i >= static_cast<std::int64_t>(size))
    throw IndexError(*what ? std::string(what) + " index out of range" : "index out of range");
  return i;
}

} // namespace

Value Value::getitem(const Value& key) const {
  switch (kind_) {
  case Kind::TUPLE:
  case Kind::LIST: {
    const List& x = items();
    return x[std::size_t(index_of(key, x.size(), kind_ == Kind::LIST ? "list" : "tuple", *this))];
  }
  case Kind::STR:
  case Kind::ENUM: {
    const std::string& s = as_str();
    // The index counts code points, so the text is measured first and the cost grows with its
    // length.
    const std::int64_t n = static_cast<std::int64_t>(codepoint_length(s));
    std::int64_t i = index_of(key, std::size_t(n), "string", *this);
    return Value(codepoint_substr(s, i, i + 1));
  }
  case Kind::BYTES: {
    const std::string& s = as_bytes();
    std::int64_t i = index_of(key, s.size(), "", *this);
    // Through unsigned char, so that a byte such as 0xff gives 255 and not -1.
    return Value(static_cast<int>(static_cast<unsigned char>(s[std::size_t(i)])));
  }
  case Kind::DICT: {
    if (const Value* v = as_dict().find(key))
      return *v;
    throw KeyError(key.repr());
  }
  case Kind::OBJECT: {
    if (auto v = as_object()->getitem(key))
      return *v;
    break;
  }
  default:
    break;
  }
  throw TypeError("'" + tp_name(*this) + "' object is not subscriptable");
}

// Const because the Value itself stays the same; the write goes into the payload and is seen by
// all who share it. Only lists and dicts accept it.
void Value::setitem(const Value& key, Value v) const {
  if (kind_ == Kind::LIST) {
    List& x = items();
    // The exception is caught just to change its text: Python words a failed assignment
    // differently from a failed read.
    try {
      x[std::size_t(index_of(key, x.size(), "list", *this))] = std::move(v);
    } catch (const IndexError&) {
      throw IndexError("list assignment index out of range");
    }
    return;
  }
  if (kind_ == Kind::DICT) {
    as_dict().set(key, std::move(v));
    return;
  }
  throw TypeError("'" + tp_name(*this) + "' object does not support item assignment");
}

namespace {

// Methods of the date and time kinds, bound to their value.
std::optional<Value> bound_method(const Value& self, std::string_view name) {
  // Wraps a computation as a function value that refuses arguments. The name is copied into
  // strings because the function can outlive the string_view it came from.
  auto method = [&](std::function<Value()> fn) {
    return Value::function(
        std::string(name),
        [fn = std::move(fn), n = std::string(name)](const CallArgs& args) -> Value {
          if (!args.args.empty() || !args.kwargs.empty())
            throw TypeError(n + "() takes no arguments");
          return fn();
        });
  };
  const Kind k = self.kind();
  if ((k == Kind::DATE || k == Kind::DATETIME || k == Kind::TIME) && name == "isoformat") {
    // Captures a copy of the value, so the method keeps working after the original Value has gone.
    return method([self] {
      std::string text = self.str();
      // Position 10 is the blank that follows the ten characters of YYYY-MM-DD.
      if (self.kind() == Kind::DATETIME)
        text[10] = 'T';
      return Value(std::move(text));
    });
  }
  if ((k == Kind::DATE || k == Kind::DATETIME) && (name == "weekday" || name == "isoweekday")) {
    const Date d = self.as_date();
    const std::int64_t days = days_from_civil(d.year, d.month, d.day);
    // Monday is 0. Adding 7 corrects the negative remainder of days before 1970: day 0 gives (0 +
    // 7 + 3) % 7 = 3, Thursday, and day -1 gives 2, Wednesday. isoweekday adds 1, so Monday is 1.
    const int weekday = static_cast<int>(((days % 7) + 7 + 3) % 7); // 1970-01-01 was a Thursday
    return method([weekday, iso = name == "isoweekday"] { return Value(weekday + (iso ? 1 : 0)); });
  }
  if (k == Kind::DATETIME && name == "date")
    return method([d = self.as_datetime().date] { return Value::date(d); });
  if (k == Kind::DATETIME && (name == "time" || name == "timetz")) {
    Time t = self.as_datetime().time;
    // `time` drops the offset and `timetz` keeps it; that is the whole difference between the two.
    if (name == "time")
      t.utc_offset_seconds.reset();
    return method([t] { return Value::time(t); });
  }
  if (k == Kind::TIMEDELTA && name == "total_seconds") {
    const TimeDelta td = self.as_timedelta();
    return method([td] {
      // Big integers, since 999999999 days come to about 8.6e19 microseconds, beyond 64 bits. The
      // sum is exact and just the final division rounds.
      const BigInt us = (BigInt(td.days) * BigInt(86400) + BigInt(td.seconds)) * BigInt(1000000) +
                        BigInt(td.microseconds);
      return truediv(Value(us), Value(1000000));
    });
  }
  return std::nullopt;
}

} // namespace

Value Value::getattr(std::string_view name) const {
  // A range test on the enum's order: the date and time kinds must stay next to each other in
  // Kind, with DATE first and TIMEDELTA last. Methods are tried before the fields below.
  if (kind_ >= Kind::DATE && kind_ <= Kind::TIMEDELTA)
    if (auto m = bound_method(*this, name))
      return *m;
  switch (kind_) {
  case Kind::OBJECT:
    if (auto v = as_object()->getattr(name))
      return *v;
    break;
  case Kind::ENUM:
    if (name == "name")
      return Value(enum_name());
    if (name == "value")
      return Value(as_str());
    break;
  case Kind::DATE:
  case Kind::DATETIME: {
    Date d = as_date();
    if (name == "year")
      return d.year;
    if (name == "month")
      return d.month;
    if (name == "day")
      return d.day;
    // A plain date has no clock fields and goes to the AttributeError; a datetime continues with
    // the fields of a time.
    if (kind_ == Kind::DATE)
      break;
    [[fallthrough]];
  }
  case Kind::TIME: {
    Time t = kind_ == Kind::TIME ? as_time() : as_datetime().time;
    if (name == "hour")
      return t.hour;
    if (name == "minute")
      return t.minute;
    if (name == "second")
      return t.second;
    if (name == "microsecond")
      return t.microsecond;
    break;
  }
  case Kind::TIMEDELTA: {
    auto td = as_timedelta();
    if (name == "days")
      return Value(static_cast<long long>(td.days));
    if (name == "seconds")
      return td.seconds;
    if (name == "microseconds")
      return td.microseconds;
    break;
  }
  case Kind::UUID:
    if (name == "hex") {
      std::string h;
      for (char c : uuid_text())
        if (c != '-')
          h += c;
      return Value(h);
    }
    break;
  default:
    break;
  }
  throw AttributeError("'" + tp_name(*this) + "' object has no attribute '" + std::string(name) +
                       "'");
}

Value Value::call(const CallArgs& args) const {
  if (is_object() && as_object()->callable())
    return as_object()->call(args);
  throw TypeError("'" + tp_name(*this) + "' object is not callable");
}

// Returns a list of its own rather than a view, so the caller may change the container while going
// through the result. Dicts give their keys, texts one string per code point, bytes integers.
Value::List Value::iterate() const {
  switch (kind_) {
  case Kind::TUPLE:
  case Kind::LIST:
    return items();
  case Kind::DICT:
    return as_dict().keys();
  case Kind::SET:
  case Kind::FROZENSET:
    return as_set().items();
  case Kind::STR:
  case Kind::ENUM: {
    List out;
    const std::string& s = as_str();
    for (char32_t c : decode_utf8(s))
      out.emplace_back(encode_utf8(c));
    return out;
  }
  case Kind::BYTES: {
    List out;
    for (unsigned char c : as_bytes())
      out.emplace_back(static_cast<int>(c));
    return out;
  }
  case Kind::OBJECT:
    if (auto v = as_object()->iterate())
      return *v;
    break;
  default:
    break;
  }
  throw TypeError("'" + tp_name(*this) + "' object is not iterable");
}

// Python slicing for sequences and text. The bounds are first clamped to the length, then the
// chosen indices are collected, and last the result is built in the kind of the source, except
// that an enum member gives plain text.
Value Value::slice(std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                   std::optional<std::int64_t> step) const {
  const std::int64_t st = step.value_or(1);
  if (st == 0)
    throw ValueError("slice step cannot be zero");
  std::int64_t n;
  std::vector<char32_t> cps;
  switch (kind_) {
  case Kind::LIST:
  case Kind::TUPLE:
    n = std::int64_t(items().size());
    break;
  case Kind::BYTES:
    n = std::int64_t(as_bytes().size());
    break;
  case Kind::STR:
  case Kind::ENUM:
    cps = decode_utf8(as_str());
    n = std::int64_t(cps.size());
    break;
  case Kind::DICT: {
    auto part = [](std::optional<std::int64_t> v) {
      return v ? std::to_string(*v) : std::string("None");
    };
    // A dict treats the slice as a key that it does not hold, hence a KeyError and not a
    // TypeError.
    throw KeyError("slice(" + part(start) + ", " + part(stop) + ", " + part(step) + ")");
  }
  default:
    throw TypeError("'" + tp_name(*this) + "' object is not subscriptable");
  }
  // Negative bounds count from the end, and what is still outside is clamped to where the loop
  // starts or stops. Going backwards the limits are n - 1 and -1, since the end is exclusive and
  // index 0 must remain reachable.
  auto adjust = [&](std::optional<std::int64_t> v, std::int64_t dflt) {
    if (!v)
      return dflt;
    std::int64_t x = *v;
    if (x < 0) {
      x += n;
      if (x < 0)
        x = st < 0 ? -1 : 0;
    } else if (x >= n) {
      x = st < 0 ? n - 1 : n;
    }
    return x;
  };
  // With n = 5 and step -1, a is 4 and b is -1, giving 4, 3, 2, 1, 0. With start -2 and step 1, a
  // is 3 and b is 5, giving 3 and 4.
  const std::int64_t a = adjust(start, st < 0 ? n - 1 : 0);
  const std::int64_t b = adjust(stop, st < 0 ? -1 : n);
  std::vector<std::int64_t> picks;
  // Steps may be huge: stop before the index would overflow.
  if (st > 0)
    for (std::int64_t i = a; i < b;) {
      picks.push_back(i);
      if (__builtin_add_overflow(i, st, &i))
        break;
    }
  else
    for (std::int64_t i = a; i > b;) {
      picks.push_back(i);
      if (__builtin_add_overflow(i, st, &i))
        break;
    }
  switch (kind_) {
  case Kind::LIST:
  case Kind::TUPLE: {
    List out;
    out.reserve(picks.size());
    for (auto i : picks)
      out.push_back(items()[std::size_t(i)]);
    return kind_ == Kind::LIST ? Value::list(std::move(out)) : Value::tuple(std::move(out));
  }
  case Kind::BYTES: {
    std::string out;
    for (auto i : picks)
      out += as_bytes()[std::size_t(i)];
    return Value::bytes(std::move(out));
  }
  // Only texts and enum members get here, as the first switch has thrown for the rest. `cps` holds
  // their decoded code points.
  default: {
    std::u32string out;
    for (auto i : picks)
      out += cps[std::size_t(i)];
    return Value(encode_utf8(out));
  }
  }
}

// ---------------------------------------------------------------------------------------------
// Copies and identity

Value Value::copy() const {
  switch (kind_) {
  case Kind::LIST:
    return Value::list(items());
  case Kind::DICT: {
    // The entries as they stand, in a table sized for them: no key is hashed or looked up again.
    const auto& from = as_dict().impl;
    Value d = make_dict(from ? from->live : 0);
    if (from)
      d.as_dict().impl->assign_live(*from);
    return d;
  }
  case Kind::SET:
    return Value::set(as_set().items());
  default:
    return *this;
  }
}

// A shallow dict copy for a caller about to add up to `room` entries. Like as_dict(), it is meant
// for dicts.
Value Value::copy_with_room(std::size_t room) const {
  const auto& from = as_dict().impl;
  Value d = make_dict((from ? from->live : 0) + room);
  if (from)
    d.as_dict().impl->assign_live(*from, room);
  else
    d.as_dict().impl->reserve(room);
  return d;
}

namespace {

// Copies containers recursively and asks the memo first, so that a part reached by two paths is
// copied once and remains shared in the result. Kinds that hold nothing changeable are returned as
// they are.
Value deep(const Value& v, DeepCopyMemo& memo) {
  switch (v.kind()) {
  case Kind::LIST:
  case Kind::TUPLE:
  case Kind::DICT:
  case Kind::SET:
  case Kind::FROZENSET:
    // The found copy is returned by value at once, as the memo's pointer may not outlast the next
    // entry it takes in.
    if (const Value* done = memo.value(A::rep(v)))
      return *done;
    break;
  case Kind::OBJECT: {
    // Objects are known by their own identity: two values may wrap the same object.
    const std::shared_ptr<Object>& object = v.as_object();
    return Value(memo.copy_of(object));
  }
  default:
    return v;
  }
  const void* key = A::rep(v);
  switch (v.kind()) {
  case Kind::LIST: {
    Value out = Value::list();
    // Remembered while still empty: a list that contains itself finds this copy when the walk
    // comes round, where it would otherwise recurse without end. The items pushed later reach the
    // memo's copy too, since both share one payload.
    memo.remember_value(key, v, out);
    Value::List& dst = out.items();
    for (const auto& x : v.items())
      dst.push_back(deep(x, memo));
    return out;
  }
  case Kind::TUPLE: {
    Value::List dst;
    // A tuple is built from its finished items and can be remembered only afterwards.
    for (const auto& x : v.items())
      dst.push_back(deep(x, memo));
    Value out = Value::tuple(std::move(dst));
    memo.remember_value(key, v, out);
    return out;
  }
  case Kind::DICT: {
    const Table* from = v.as_dict().impl.get();
    Value out = make_dict(from ? from->live : 0);
    // As for lists, the copy is known to the memo before its values are copied, because a value
    // may lead back to the dict.
    memo.remember_value(key, v, out);
    // The live entries are copied in order straight from the original's table, without a
    // snapshot. A key that the copy keeps as it is (texts, numbers: every kind but tuples and
    // objects, whose copies may hash apart) goes in under the hash it is stored with, without a
    // lookup: the keys are distinct in the original. Copying a value reads the original and
    // never changes it.
    if (from && from->live) {
      DictData& dst = out.as_dict();
      dst.impl->entries.reserve(from->live);
      for (std::size_t i = 0; i < from->entries.size(); ++i) {
        const Table::Entry& e = from->entries[i];
        if (!e.alive)
          continue;
        const Kind k = e.key.kind();
        // Copies of these keys may hash differently from the originals, so they go through set(),
        // which hashes them again and looks for an equal key.
        if (k == Kind::TUPLE || k == Kind::FROZENSET || k == Kind::OBJECT)
          dst.set(deep(e.key, memo), deep(e.value, memo));
        else
          dst.impl->add_new(Value(e.key), deep(e.value, memo), e.hash);
      }
    }
    return out;
  }
  case Kind::SET:
  case Kind::FROZENSET: {
    Value::List dst;
    for (const auto& x : v.as_set().items())
      dst.push_back(deep(x, memo));
    // The items are hashed again on the way in, because a copied object can have a different hash.
    Value out =
        v.kind() == Kind::SET ? Value::set(std::move(dst)) : Value::frozenset(std::move(dst));
    memo.remember_value(key, v, out);
    return out;
  }
  default:
    return v;
  }
}

} // namespace

namespace {

// is_unshared() of an entry or item, without a call for the kinds that hold nothing that changes
// (the texts and numbers most records are made of).
[[gnu::always_inline]] inline bool part_unshared(const Value& v) noexcept {
  switch (v.kind()) {
  case Kind::LIST:
  case Kind::TUPLE:
  case Kind::DICT:
  case Kind::SET:
  case Kind::FROZENSET:
  case Kind::OBJECT:
    return v.is_unshared();
  default:
    return true;
  }
}

// `own_holds`: the holders of the table's count that belong to the container itself (a dict's
// payload also holds the block its table lives in).
template <class Impl>
bool table_unshared(const std::shared_ptr<Impl>& table, long own_holds = 1) noexcept {
  if (!table)
    return true;
  // A further holder of the table could change it, or see it change, without owning the payload.
  if (table.use_count() != own_holds)
    return false;
  for (const Table::Entry& e : table->entries)
    if (e.alive && (!part_unshared(e.key) || !part_unshared(e.value)))
      return false;
  return true;
}

} // namespace

namespace {
// A dict's payload holds its block, and through it the table it started with, once more.
long dict_own_holds(const Access::DictRep& rep) noexcept {
  // Two shared pointers belong to one count when neither orders before the other. If `d.impl` has
  // been replaced by a separate table, the block no longer counts towards it, and one hold is
  // right.
  const bool same_block =
      !rep.block.owner_before(rep.d.impl) && !rep.d.impl.owner_before(rep.block);
  return same_block ? 2 : 1;
}
} // namespace

// A payload referenced twice is shared, and so is every payload on a cycle (the cycle itself
// holds a second reference), so the walk ends on cyclic values too.
bool Value::is_unshared() const noexcept {
  const Access::Rep* rep = Access::rep(*this);
  if (!rep)
    return true;
  switch (kind_) {
  case Kind::LIST:
  case Kind::TUPLE:
    if (rep->refs.load(std::memory_order_relaxed) != 1)
      return false;
    for (const Value& item : Access::as<Access::SeqRep>(*this).items)
      if (!part_unshared(item))
        return false;
    return true;
  case Kind::DICT:
    return rep->refs.load(std::memory_order_relaxed) == 1 &&
           table_unshared(Access::as<Access::DictRep>(*this).d.impl,
                          dict_own_holds(Access::as<Access::DictRep>(*this)));
  case Kind::SET:
  case Kind::FROZENSET:
    return rep->refs.load(std::memory_order_relaxed) == 1 &&
           table_unshared(Access::as<Access::SetRep>(*this).d.impl);
  case Kind::OBJECT:
    return false;
  default:
    return true;
  }
}

Value Value::deepcopy() const {
  DeepCopyMemo memo;
  return deep(*this, memo);
}

Value Value::deepcopy(DeepCopyMemo& memo) const {
  return deep(*this, memo);
}

namespace {

// The memo's tables, keyed by address: open addressing over one array, so that remembering an
// original costs no allocation of its own (a clone of a catalogue remembers every container and
// object it copies). Entries are never removed; the table goes with the memo. A found entry is
// read before the next one is added, which may move it.
template <class V> class AddressTable {
public:
  V* find(const void* key) {
    if (slots_.empty())
      return nullptr;
    // Ends at the key or at the first free slot, and the load limit in operator[] makes sure that
    // there is one.
    for (std::size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == key)
        return &slots_[i].second;
      if (slots_[i].first == nullptr)
        return nullptr;
    }
  }
  // The entry of `key`, made empty when new.
  V& operator[](const void* key) {
    // Keeps the table at most three quarters full. Of 16 slots, 12 may be used: adding a
    // thirteenth gives 13 * 4 = 52 > 48 and doubles the table. The empty table grows here too, as
    // 4 > 0.
    if ((size_ + 1) * 4 > slots_.size() * 3)
      grow();
    for (std::size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == key)
        return slots_[i].second;
      if (slots_[i].first == nullptr) {
        ++size_;
        slots_[i].first = key;
        return slots_[i].second;
      }
    }
  }

private:
  // Addresses agree in their low bits through alignment. The multiplication and the shifts bring
  // the higher bits down to where the mask selects.
  std::size_t slot_of(const void* key) const {
    auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    h = (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ULL;
    return static_cast<std::size_t>(h ^ (h >> 32)) & (slots_.size() - 1);
  }
  // Entries are placed anew because their slot depends on the table's size. The keys are known to
  // be distinct, so the first free slot will do. References into the old table are invalid
  // afterwards.
  void grow() {
    std::vector<std::pair<const void*, V>> old = std::move(slots_);
    slots_.clear();
    slots_.resize(old.empty() ? 16 : old.size() * 2);
    for (auto& [key, v] : old)
      if (key != nullptr)
        for (std::size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1))
          if (slots_[i].first == nullptr) {
            slots_[i] = {key, std::move(v)};
            break;
          }
  }
  std::vector<std::pair<const void*, V>> slots_;
  std::size_t size_ = 0;
};

} // namespace

struct DeepCopyMemo::Impl {
  struct Entry {
    std::shared_ptr<void> copy;
    // Keeps the original alive as long as the memo. If it were freed, a new part could be given
    // the same address and be mistaken for one already copied.
    std::shared_ptr<const void> keep;
  };
  AddressTable<Entry> parts;
  AddressTable<std::pair<Value, Value>> values; // original, copy
  AddressTable<std::pair<std::shared_ptr<const Object>, std::shared_ptr<Object>>> objects;
};

DeepCopyMemo::DeepCopyMemo() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
DeepCopyMemo::~DeepCopyMemo() = default;

// Null means not copied yet.
std::shared_ptr<Object> DeepCopyMemo::object(const Object* original) const {
  auto* found = impl_->objects.find(original);
  return found ? found->second : nullptr;
}

void DeepCopyMemo::remember(const Object* original, std::shared_ptr<Object> copy) {
  // Holds the original as well, so that its address is not used again. lock() gives null for an
  // object that no shared_ptr owns, and then it is up to the caller to keep that object alive.
  impl_->objects[original] = {original->weak_from_this().lock(), std::move(copy)};
}

std::shared_ptr<void> DeepCopyMemo::part(const void* original) const {
  auto* found = impl_->parts.find(original);
  return found ? found->copy : nullptr;
}

void DeepCopyMemo::remember_part(const void* original, std::shared_ptr<void> copy,
                                 std::shared_ptr<const void> keep) {
  impl_->parts[original] = {std::move(copy), std::move(keep)};
}

// The pointer leads into the table and is valid until the next remember_value(), which may move
// the entries.
const Value* DeepCopyMemo::value(const void* original) const {
  auto* found = impl_->values.find(original);
  return found ? &found->second : nullptr;
}

void DeepCopyMemo::remember_value(const void* original, const Value& original_value, Value copy) {
  impl_->values[original] = {original_value, std::move(copy)};
}

// Python's `is`, loosened for kinds without changeable contents: equal texts, integers or dates
// count as identical, as payload sharing is an internal matter. Containers must share their
// payload and objects must be the same object. Different kinds are not identical, so True is not
// 1.
bool Value::is(const Value& o) const noexcept {
  if (kind_ != o.kind_)
    return false;
  switch (kind_) {
  case Kind::NONE:
    return true;
  case Kind::BOOL:
    return b_ == o.b_;
  case Kind::FLOAT:
    return f_ == o.f_; // floats have no identity here: a NaN is never itself
  case Kind::TUPLE:
  case Kind::LIST:
  case Kind::DICT:
  case Kind::SET:
  case Kind::FROZENSET:
    return p_ == o.p_;
  case Kind::OBJECT:
    return as_object().get() == o.as_object().get();
  case Kind::DECIMAL:
    if (decimal_of(*this).is_nan())
      return false; // as for floats, a NaN is never itself
    [[fallthrough]];
  default:
    if (heap_ && o.heap_ && p_ == o.p_)
      return true;
    // equals() may throw, and an exception leaving a noexcept function would end the program.
    try {
      return equals(o);
    } catch (...) {
      return false;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// DictData and SetData

namespace {
template <class D> [[gnu::noinline]] void make_impl(D& d) {
  d.impl = std::make_shared<typename D::Impl>();
}
// Every dict and set made by the library has its table: only a handle made apart lacks one.
template <class D> [[gnu::always_inline]] inline typename D::Impl& impl_of(D& d) {
  if (!d.impl) [[unlikely]]
    make_impl(d);
  return *d.impl;
}
} // namespace

namespace {
[[gnu::noinline]] const Value* find_any(const DictData& d, const Value& key) {
  if (!d.impl) {
    (void)key.hash(); // unhashable keys raise even on an empty dict
    return nullptr;
  }
  // The index is negative when the key is absent. An entry's address holds only until the table is
  // changed.
  std::int64_t i = d.impl->find(key, key.hash());
  return i < 0 ? nullptr : &d.impl->entries[std::size_t(i)].value;
}
} // namespace

// The lookup of a record's field by a text whose hash is kept, the hottest call of the library,
// calls nothing on its way: whatever else it meets goes on in `find_any`.
const Value* DictData::find(const Value& key) const {
  const Impl* t = impl.get();
  if (t && key.is_str()) {
    const auto& text = A::as<A::StrRep>(key);
    const std::size_t h = text.hash.load(std::memory_order_relaxed);
    if (h > 1) { // 0: not computed yet; 1: computed as 0, which hash() gives again
      const std::int64_t i = t->find_text(text, h);
      // kUndecided means the quick search could not settle the matter, and the general one repeats
      // it; it has to be told apart before the sign is read as "absent".
      if (i != Table::kUndecided)
        return i < 0 ? nullptr : &t->entries[std::size_t(i)].value;
    }
  }
  return find_any(*this, key);
}
Value* DictData::find(const Value& key) {
  return const_cast<Value*>(static_cast<const DictData*>(this)->find(key));
}
// Looks up a text without building a Value. It accepts enum keys as well, in line with equals()
// and with the hash, both of which treat a member as its value text. Without a table it returns
// null.
const Value* DictData::find(std::string_view key) const {
  if (!impl)
    return nullptr;
  std::int64_t i = impl->find(hash_str(key), [&](const Value& k) {
    if (!k.is_str() && !k.is_enum())
      return false;
    const std::string& text = k.as_str();
    return text.size() == key.size() && same_bytes(text.data(), key.data(), key.size());
  });
  return i < 0 ? nullptr : &impl->entries[std::size_t(i)].value;
}
Value* DictData::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const DictData*>(this)->find(key));
}
Value DictData::get(const Value& key, Value fallback) const {
  const Value* v = find(key);
  return v ? *v : fallback;
}
// An equal key already present keeps its key and its place, and just the value is replaced. The
// hash is taken first because `key` is moved away in the last step.
void DictData::set(Value key, Value v) {
  Impl& t = impl_of(*this);
  const std::size_t h = key.hash();
  std::int64_t i = t.find(key, h);
  if (i >= 0)
    t.entries[std::size_t(i)].value = std::move(v);
  else
    t.add_new(std::move(key), std::move(v), h);
}
bool DictData::erase(const Value& key) {
  // Hashed before the test for a table, so that an unhashable key raises even when there is
  // nothing to erase.
  const std::size_t h = key.hash();
  if (!impl)
    return false;
  return impl->erase_at(impl->find(key, h));
}
std::size_t DictData::size() const {
  return impl ? impl->live : 0;
}
void DictData::clear() {
  if (impl)
    impl->clear();
}
void DictData::reserve(std::size_t n) {
  impl_of(*this).reserve(n);
}
// Erased entries remain in the array with `alive` unset, so each walk must skip them; `live` is
// the true count. The result is a copy that later changes do not affect.
std::vector<DictData::Entry> DictData::entries() const {
  std::vector<Entry> out;
  if (!impl)
    return out;
  out.reserve(impl->live);
  for (const auto& e : impl->entries)
    if (e.alive)
      out.emplace_back(e.key, e.value);
  return out;
}
std::vector<Value> DictData::keys() const {
  std::vector<Value> out;
  if (!impl)
    return out;
  out.reserve(impl->live);
  for (const auto& e : impl->entries)
    if (e.alive)
      out.push_back(e.key);
  return out;
}
std::vector<Value> DictData::values() const {
  std::vector<Value> out;
  if (!impl)
    return out;
  out.reserve(impl->live);
  for (const auto& e : impl->entries)
    if (e.alive)
      out.push_back(e.value);
  return out;
}
// Walks by index and reads the size anew at each step, so no iterator has to survive a growing
// table. The references given to `fn` do lead into the table, so a callback that adds entries must
// not use them afterwards. A callback cannot end the walk early.
void DictData::for_each(const std::function<void(const Value&, Value&)>& fn) {
  if (!impl)
    return;
  for (std::size_t i = 0; i < impl->entries.size(); ++i) {
    auto& e = impl->entries[i];
    if (e.alive)
      fn(e.key, e.value);
  }
}

bool SetData::contains(const Value& v) const {
  const std::size_t h = v.hash();
  return impl && impl->find(v, h) >= 0;
}
// Returns false and keeps the stored item when an equal one is present.
bool SetData::add(Value v) {
  Impl& t = impl_of(*this);
  const std::size_t h = v.hash();
  if (t.find(v, h) >= 0)
    return false;
  // Sets use the same table as dicts, with an empty Value in place of the entry's value.
  t.add_new(std::move(v), Value(), h);
  return true;
}
bool SetData::erase(const Value& v) {
  const std::size_t h = v.hash();
  if (!impl)
    return false;
  return impl->erase_at(impl->find(v, h));
}
std::size_t SetData::size() const {
  return impl ? impl->live : 0;
}
std::vector<Value> SetData::items() const {
  std::vector<Value> out;
  if (!impl)
    return out;
  out.reserve(impl->live);
  for (const auto& e : impl->entries)
    if (e.alive)
      out.push_back(e.key);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Enumerations and objects

std::optional<std::size_t> EnumType::index_of(std::string_view s) const {
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i] == s)
      return i;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == s)
      return i;
  return std::nullopt;
}

Value EnumType::member(std::size_t index) const {
  // `self` gives the shared type that members keep alive. A type made without make_enum_type may
  // have none, and then a copy is put in shared ownership for this member.
  auto me = self.lock();
  if (!me)
    me = std::make_shared<const EnumType>(*this);
  return Value::enum_member(std::move(me), index);
}

Value EnumType::member(std::string_view s) const {
  if (auto i = index_of(s))
    return member(*i);
  throw ValueError(py_str_repr(s) + " is not a valid " + name);
}

std::shared_ptr<const EnumType> make_enum_type(std::string name, std::vector<std::string> members,
                                               std::vector<std::string> values) {
  // Without values, each member's value is its name. This comes before the length check, which
  // would otherwise refuse the empty list.
  if (values.empty())
    values = members;
  if (values.size() != members.size())
    throw ValueError("enum " + name + ": members and values differ in length");
  auto t = std::make_shared<EnumType>();
  t->name = std::move(name);
  t->members = std::move(members);
  t->values = std::move(values);
  // Lets the type hand out members that share it; member() reaches it through lock(), so the type
  // does not keep itself alive.
  t->self = t;
  return t;
}

// The defaults from here on describe an object without special abilities: no attribute can be set
// and it cannot be called. Subclasses override what they support.
void Object::setattr(std::string_view name, const Value&) {
  throw AttributeError("'" + type_name() + "' object has no attribute '" + std::string(name) + "'");
}
Value Object::call(const CallArgs&) {
  throw TypeError("'" + type_name() + "' object is not callable");
}
std::string Object::repr() const {
  return "<" + type_name() + " object>";
}
std::size_t Object::hash() const {
  // Identity as a hash. The shift drops low address bits, which alignment tends to leave equal. A
  // subclass that overrides equals() by content has to override this too.
  return std::hash<const void*>{}(this) >> 4;
}
// By default an object is its own deep copy, so a subclass with changeable state must override it.
// It needs a shared_ptr owner, since shared_from_this() throws without one.
std::shared_ptr<Object> Object::deepcopy() const {
  return std::const_pointer_cast<Object>(shared_from_this());
}

// The memo is ignored here. Objects that hold Values or other objects override this one and pass
// the memo on, or shared parts would be copied more than once.
std::shared_ptr<Object> Object::deepcopy_with(DeepCopyMemo&) const {
  return deepcopy();
}

// Adds without a lookup, which spares the search when the caller knows that the key is new. A key
// already present would get a second entry, and the size would count both.
void DictData::insert_absent(Value key, Value v) {
  // Checked in unoptimised (debug) builds: the release flags leave NDEBUG unset.
#if !defined(NDEBUG) && !defined(__OPTIMIZE__)
  if (find(key))
    throw std::logic_error("insert_absent: the key " + key.repr() + " is present");
#endif
  Impl& t = impl_of(*this);
  const std::size_t h = key.hash();
  t.add_new(std::move(key), std::move(v), h);
}

} // namespace value
