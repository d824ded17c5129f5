// A text-keyed map that keeps insertion order: the container behind feature parameters,
// catalogues and dependency maps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "value/value.h"

namespace tarnvale::datamodel {

// A fresh stamp for `OrderedMap::key_lineage`, never handed out twice in the process.
inline std::uint64_t next_key_lineage() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class V> class OrderedMap {
public:
  using Entry = std::pair<std::string, V>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const auto& [k, v] : entries)
      set(k, v);
  }
  OrderedMap(const OrderedMap& other)
      : entries_(other.entries_), slots_(other.slots_), lineage_(fresh_lineage()) {}
  OrderedMap(OrderedMap&& other) noexcept
      : entries_(std::move(other.entries_)), slots_(std::move(other.slots_)),
        lineage_(fresh_lineage()) {
    other.entries_.clear();
    other.slots_.clear();
    other.lineage_ = 0;
  }
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      entries_ = other.entries_;
      slots_ = other.slots_;
      lineage_ = fresh_lineage();
    }
    return *this;
  }
  OrderedMap& operator=(OrderedMap&& other) noexcept {
    if (this != &other) {
      entries_ = std::move(other.entries_);
      slots_ = std::move(other.slots_);
      lineage_ = fresh_lineage();
      other.entries_.clear();
      other.slots_.clear();
      other.lineage_ = 0;
    }
    return *this;
  }
  ~OrderedMap() = default;

  // Identifies the map's key history for caches kept beside it: while the stamp stays the same,
  // keys have only been added at the end (values may have been replaced), so a cache that
  // covered the first n entries stays valid for them. Removing keys, and copying or assigning
  // the map, give a new stamp; an empty map may carry 0.
  std::uint64_t key_lineage() const { return lineage_; }

  bool contains(std::string_view key) const { return find_index(key) != npos; }
  std::size_t size() const { return entries_.size(); }
  // The key's position in insertion order; `size()` when the map does not hold it.
  std::size_t position_of(std::string_view key) const {
    const std::size_t i = find_index(key);
    return i == npos ? entries_.size() : i;
  }
  bool empty() const { return entries_.empty(); }

  // The stored value, or nullptr when absent.
  V* find(std::string_view key) {
    auto i = find_index(key);
    return i == npos ? nullptr : &entries_[i].second;
  }
  const V* find(std::string_view key) const {
    auto i = find_index(key);
    return i == npos ? nullptr : &entries_[i].second;
  }
  // The stored value; value::KeyError naming the key when absent.
  V& at(std::string_view key) {
    if (auto* v = find(key))
      return *v;
    throw value::KeyError(value::Value(std::string(key)).repr());
  }
  const V& at(std::string_view key) const {
    if (auto* v = find(key))
      return *v;
    throw value::KeyError(value::Value(std::string(key)).repr());
  }
  V get(std::string_view key, V fallback = V()) const {
    if (auto* v = find(key))
      return *v;
    return fallback;
  }
  // Adds at the end, or replaces in place (keeping the entry's position).
  void set(std::string_view key, V v) {
    if (auto* existing = find(key)) {
      *existing = std::move(v);
      return;
    }
    if (entries_.empty())
      lineage_ = next_key_lineage();
    entries_.emplace_back(std::string(key), std::move(v));
    index_last();
  }
  // Adds at the end a key the caller knows the map does not hold (the keys of another map, each
  // taken once): no lookup first. A key held already would be listed twice.
  void append_new(std::string_view key, V v) {
    if (entries_.empty())
      lineage_ = next_key_lineage();
    entries_.emplace_back(std::string(key), std::move(v));
    index_last();
  }
  V& operator[](std::string_view key) {
    if (auto* existing = find(key))
      return *existing;
    set(key, V());
    return entries_.back().second;
  }
  bool erase(std::string_view key) {
    auto i = find_index(key);
    if (i == npos)
      return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    reindex();
    lineage_ = fresh_lineage();
    return true;
  }
  // Room for `n` entries in all, and an index sized for them, so that filling a map of known size
  // neither moves its entries nor rebuilds its index (never shrinks).
  void reserve(std::size_t n) {
    entries_.reserve(n);
    if (n <= kScanLimit || slots_.size() >= n * 2)
      return;
    std::size_t capacity = 32;
    while (capacity < n * 2)
      capacity *= 2;
    slots_.assign(capacity, 0); // indexed from here on, also while still small
    for (std::size_t i = 0; i < entries_.size(); ++i)
      place(i);
  }
  void clear() {
    entries_.clear();
    slots_.clear();
    lineage_ = 0;
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
      out.push_back(e.first);
    return out;
  }
  std::vector<V> values() const {
    std::vector<V> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
      out.push_back(e.second);
    return out;
  }
  // A snapshot: safe to iterate while the map changes.
  std::vector<Entry> items() const { return entries_; }

  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }

private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Up to this many entries a lookup compares the keys in order (most maps are a feature's few
  // parameters); larger maps index their entries in `slots_`, an open-addressed table at most
  // half full: no allocation per key. A slot holds the upper half of its key's hash beside the
  // entry's position + 1 (0: empty), so that a probe compares a key's text only when the hashes
  // agree, and without reading the entry of a slot whose key differs.
  static constexpr std::size_t kScanLimit = 8;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> slots_;
  std::uint64_t lineage_ = 0;

  std::uint64_t fresh_lineage() const { return entries_.empty() ? 0 : next_key_lineage(); }

  // Keys are names of a few dozen bytes at most: a word at a time, the last (partial) word read
  // as two overlapping loads rather than byte by byte, then one final mix. Only the index reads
  // it (the order of the map is the insertion order).
  static std::uint64_t hash_of(std::string_view key) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ key.size();
    const char* p = key.data();
    std::size_t n = key.size();
    for (; n > 8; p += 8, n -= 8)
      h = mix_word(h, load8(p));
    if (n == 8) {
      h = mix_word(h, load8(p));
    } else if (n >= 4) {
      h = (h ^ ((std::uint64_t(load4(p)) << 32) | load4(p + n - 4))) * 0xc4ceb9fe1a85ec53ULL;
    } else if (n > 0) {
      const std::uint64_t w = (std::uint64_t(std::uint8_t(p[0])) << 16) |
                              (std::uint64_t(std::uint8_t(p[n / 2])) << 8) | std::uint8_t(p[n - 1]);
      h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    }
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return h;
  }
  static std::uint64_t mix_word(std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    return h ^ (h >> 32);
  }
  static std::uint64_t load8(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  static std::uint32_t load4(const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }
  // Equal texts, for a stored key whose hash tag already matched: short keys (almost all) are
  // compared a word at a time in place, without a call to memcmp.
  static bool same_text(const std::string& stored, std::string_view key) {
    const std::size_t n = key.size();
    if (stored.size() != n)
      return false;
    const char* a = stored.data();
    const char* b = key.data();
    if (n >= 8 && n <= 16)
      return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
    if (n >= 4 && n < 8)
      return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    return n == 0 || std::memcmp(a, b, n) == 0;
  }
  static std::uint64_t tag_of(std::uint64_t h) { return h & 0xffffffff00000000ULL; }

  std::size_t find_index(std::string_view key) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i)
        if (same_text(entries_[i].first, key))
          return i;
      return npos;
    }
    const std::uint64_t h = hash_of(key);
    const std::uint64_t tag = tag_of(h);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      const std::uint64_t slot = slots_[s];
      if (slot == 0)
        return npos;
      if (tag_of(slot) != tag)
        continue;
      const std::size_t i = static_cast<std::uint32_t>(slot) - 1;
      if (same_text(entries_[i].first, key))
        return i;
    }
  }
  void place(std::size_t i) {
    const std::uint64_t h = hash_of(entries_[i].first);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask)
      if (slots_[s] == 0) {
        slots_[s] = tag_of(h) | static_cast<std::uint32_t>(i + 1);
        return;
      }
  }
  // Indexes the entry just added at the end.
  void index_last() {
    if (slots_.empty()) {
      if (entries_.size() > kScanLimit)
        reindex();
    } else if (entries_.size() * 2 > slots_.size()) {
      reindex();
    } else {
      place(entries_.size() - 1);
    }
  }
  void reindex() {
    slots_.clear();
    if (entries_.size() <= kScanLimit)
      return;
    std::size_t capacity = 32;
    while (capacity < entries_.size() * 2)
      capacity *= 2;
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i)
      place(i);
  }
};

} // namespace tarnvale::datamodel
