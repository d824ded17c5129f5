// An insertion-ordered open-addressing hash table of values (dict and set storage).
#pragma once

#include <cstdint>
#include <vector>

#include "value/value.h"

namespace value {

struct Table {
  // Dicts are the engine's records, and a request holds hundreds of thousands of entries: the
  // hash is kept in 32 bits (enough to tell entries apart before their keys are compared, and to
  // place them in an index of up to 2^31 slots), which makes an entry 40 bytes, not 48.
  struct Entry {
    Entry(Value&& k, Value&& v, std::uint32_t h) noexcept
        : key(std::move(k)), value(std::move(v)), hash(h) {}
    Value key;
    Value value;
    std::uint32_t hash = 0;
    bool alive = true;
  };
  std::vector<Entry> entries;      // insertion order; erased entries stay until a rebuild
  std::vector<std::int32_t> index; // entry positions; empty while the table is small
  std::uint32_t live = 0;
  // One bit for each key added since the last rebuild, chosen by its stored hash (`bit_of`): a
  // key whose bit is clear is absent, which a scanned table tells without reading its entries
  // (every new key set into a record is looked up first, and found absent).
  std::uint32_t present = 0;

  // Position of the entry whose hash is `h` and whose key satisfies `eq`, or -1.
  // The stored hash is tested first: it alone tells almost every other entry apart.
  template <class Eq> std::int64_t find(std::size_t h, Eq&& eq) const {
    const std::uint32_t want = stored(h);
    if (index.empty()) {
      if (!(present & bit_of(want)))
        return -1;
      const Entry* const first = entries.data();
      const Entry* const end = first + entries.size();
      for (const Entry* e = first; e != end; ++e)
        if (e->hash == want && e->alive && eq(e->key))
          return e - first;
      return -1;
    }
    const std::size_t mask = index.size() - 1;
    for (std::size_t pos = probe_start(h);; pos = (pos + 1) & mask) {
      const std::int32_t at = index[pos];
      if (at == -1)
        return -1;
      const Entry& e = entries[std::size_t(at)];
      if (e.hash == want && e.alive && eq(e.key))
        return at;
    }
  }
  std::int64_t find(const Value& key, std::size_t h) const {
    if (key.is_str()) // the usual record field: texts compare without the general equality
      return find(h, [&](const Value& k) {
        return k.is_str() ? k.as_str() == key.as_str() : k.equals(key);
      });
    return find(h, [&](const Value& k) { return k.equals(key); });
  }
  std::int64_t insert_new(Value key, Value v, std::size_t h);
  // The live entries of `other`, in order, in a table sized for them (and for `room` more).
  void assign_live(const Table& other, std::size_t room = 0);
  // Room for `n` entries in all (never shrinks).
  void reserve(std::size_t n);
  static std::uint32_t stored(std::size_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }
  // Mixed first: small ints hash to themselves, and would all share the top bits.
  static std::uint32_t bit_of(std::uint32_t stored_hash) {
    return std::uint32_t(1) << ((stored_hash * 0x9E3779B1u) >> 27);
  }
  bool erase_at(std::int64_t i);
  void clear();
  void rebuild();

private:
  void place(std::size_t entry);
  std::size_t probe_start(std::size_t h) const;
};

struct DictData::Impl : Table {};
struct SetData::Impl : Table {};

} // namespace value
