// An insertion-ordered open-addressing hash table of values (dict and set storage).
#pragma once

#include <cstdint>
#include <vector>

#include "value/value.h"

namespace value {

struct Table {
  struct Entry {
    Value key;
    Value value;
    std::size_t hash = 0;
    bool alive = true;
  };
  std::vector<Entry> entries;      // insertion order; erased entries stay until a rebuild
  std::vector<std::int32_t> index; // entry positions; empty while the table is small
  std::size_t live = 0;

  // Position of the entry whose hash is `h` and whose key satisfies `eq`, or -1.
  template <class Eq> std::int64_t find(std::size_t h, Eq&& eq) const {
    if (index.empty()) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.alive && e.hash == h && eq(e.key))
          return std::int64_t(i);
      }
      return -1;
    }
    const std::size_t mask = index.size() - 1;
    for (std::size_t pos = probe_start(h);; pos = (pos + 1) & mask) {
      const std::int32_t at = index[pos];
      if (at == -1)
        return -1;
      const Entry& e = entries[std::size_t(at)];
      if (e.alive && e.hash == h && eq(e.key))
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
