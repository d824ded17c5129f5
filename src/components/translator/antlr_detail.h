// Helpers shared by the files of the parse-to-data-model translation: reading the listener's
// dictionaries, and an index of the parse features by identity.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.h"

namespace tarnvale::translator::antlr_detail {

// A field name of the parse records, made once for the program: a lookup by it reuses its hash
// (a lookup by text hashes the text every time) and a store under it reuses its payload.
class Key {
public:
  explicit Key(std::string_view text) : value_(text) { (void)value_.hash(); }
  const value::Value& value() const { return value_; }
  operator const value::Value&() const { return value_; }

private:
  value::Value value_;
};

template <std::size_t N> struct KeyText {
  constexpr KeyText(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
  char text[N];
};

// `"feature_name"_key`: the key of that text, made at its first use and kept for the program (so
// that no thread ever sees it freed).
template <KeyText S> [[gnu::always_inline]] inline const Key& operator""_key() {
  static const Key* const key = new Key(S.view());
  return *key;
}

// The entry of a dict, or null when the record is no dict or lacks the key.
inline const value::Value* find(const value::Value& record, const Key& key) {
  if (!record.is_dict())
    return nullptr;
  const value::DictData& d = record.as_dict();
  return d.find(key.value());
}
inline value::Value get(const value::Value& record, const Key& key,
                        value::Value fallback = value::Value()) {
  const value::Value* v = find(record, key);
  return v ? *v : fallback;
}
inline bool flag(const value::Value& record, const Key& key) {
  const value::Value* v = find(record, key);
  return v && v->truthy();
}
inline bool filled(const value::Value& record, const Key& key) {
  const value::Value* v = find(record, key);
  return v && v->truthy();
}
inline bool equals(const value::Value& record, const Key& key, std::string_view text) {
  const value::Value* v = find(record, key);
  return v && v->is_str() && v->as_str() == text;
}
const value::Value& required(const value::Value& record, const Key& key);

inline const value::Value* find(const value::Value& record, std::string_view key) {
  return record.is_dict() ? record.as_dict().find(key) : nullptr;
}
inline value::Value get(const value::Value& record, std::string_view key,
                        value::Value fallback = value::Value()) {
  const value::Value* v = find(record, key);
  return v ? *v : fallback;
}
// Present with a true value (absent counts as false).
inline bool flag(const value::Value& record, std::string_view key) {
  const value::Value* v = find(record, key);
  return v && v->truthy();
}
// Present, not none and not empty (Python truthiness).
inline bool filled(const value::Value& record, std::string_view key) {
  const value::Value* v = find(record, key);
  return v && v->truthy();
}
// The entry when it is text and equals `text`.
inline bool equals(const value::Value& record, std::string_view key, std::string_view text) {
  const value::Value* v = find(record, key);
  return v && v->is_str() && v->as_str() == text;
}
// The text form of a value, as str() gives it (a text as it is).
inline std::string text_of(const value::Value& v) {
  return v.is_str() ? v.as_str() : v.str();
}
// The record's "function" text, or "" when absent or not text (a view of the record's text,
// valid while the record lives).
inline std::string_view function_of(const value::Value& record) {
  const value::Value* v = find(record, "function"_key);
  return v && v->is_str() ? std::string_view(v->as_str()) : std::string_view();
}
// The record's "properties" as a feature keeps them: a copy of the dict (the records of a
// statement share theirs, and a later step may set a property of one feature), a new dict when
// absent.
inline value::Value own_properties(const value::Value& record) {
  const value::Value* own = find(record, "properties"_key);
  return own && own->is_dict() ? own->copy() : own ? *own : value::Value::dict();
}
// A plain lookup that must succeed: value::KeyError otherwise, as a missing key is an internal
// error of the caller.
const value::Value& required(const value::Value& record, std::string_view key);
// The entry of a dict, created as a new dict when absent or none.
value::Value dict_entry(const value::Value& record, std::string_view key);
value::Value dict_entry(const value::Value& record, const Key& key);

// An open-addressing table from views of texts held elsewhere (which must outlive it, unmoved)
// to values: one allocation for a request's identities, where a hash node per text was one each.
template <class V> class ViewTable {
public:
  explicit ViewTable(std::size_t expected) { resize(expected); }
  // The entry of `key`, made with a default value when absent.
  V& operator[](std::string_view key) {
    std::size_t at = slot_of(key);
    if (!slots_[at].used) {
      if (2 * (size_ + 1) > slots_.size()) {
        resize(size_ + 1);
        at = slot_of(key);
      }
      slots_[at] = Slot{key, V(), true};
      ++size_;
    }
    return slots_[at].value;
  }
  // The entry of `key`, or null.
  V* find(std::string_view key) {
    Slot& slot = slots_[slot_of(key)];
    return slot.used ? &slot.value : nullptr;
  }
  const V* find(std::string_view key) const {
    const Slot& slot = slots_[slot_of(key)];
    return slot.used ? &slot.value : nullptr;
  }

private:
  struct Slot {
    std::string_view key;
    V value{};
    bool used = false;
  };
  // Room for `n` keys in at most half the slots: a probe always ends at a free slot.
  void resize(std::size_t n) {
    std::size_t size = 8;
    while (size < 2 * n)
      size *= 2;
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    for (Slot& s : old)
      if (s.used)
        slots_[slot_of(s.key)] = std::move(s);
  }
  // The slot that holds `key`, or the free one where it would go.
  std::size_t slot_of(std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(key)&mask;; at = (at + 1) & mask)
      if (!slots_[at].used || slots_[at].key == key)
        return at;
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// The parse features by the text form of their identity. `first` keeps the first feature of an
// identity (the order of a search), otherwise the last one wins. The index points into the list
// of features it was built over (and into their identity texts): the list must outlive it, and
// neither grow nor change the records' identities meanwhile.
struct RecordFacts;

class FeatureIndex {
public:
  FeatureIndex(const value::Value& antlr_features, bool first);
  // The same over the records of `facts`, whose identities are found already.
  FeatureIndex(const std::vector<RecordFacts>& facts, bool first);
  const value::Value* get(std::string_view id) const;
  // The index the other choice of `first` gives over the same features: this one's table when no
  // identity repeats (both choices then agree), a new one otherwise.
  FeatureIndex other_choice(const value::Value& antlr_features) const;
  FeatureIndex other_choice(const std::vector<RecordFacts>& facts) const;

private:
  // Looked up by a view of the identity's text, with no text made.
  struct Table {
    explicit Table(std::size_t records) : by_id(records) {}
    ViewTable<const value::Value*> by_id;
    std::deque<std::string> owned; // the texts of identities that are no text (never moved)
  };
  FeatureIndex() = default;
  template <class Records> FeatureIndex other_choice_over(const Records& records) const;
  // Adds the record under its identity (none: "None").
  void add(Table& table, const value::Value& record, const value::Value* id);
  std::shared_ptr<const Table> by_id_;
  bool first_ = true;
  bool repeats_ = false; // some identity has more than one feature
};

} // namespace tarnvale::translator::antlr_detail
