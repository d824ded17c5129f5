// An insertion-ordered open-addressing hash table of values (dict and set storage).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal.h"
#include "value/value.h"

namespace value {

// Gives back `bytes` bytes from ::operator new, telling their size where the compiler has the
// sized form (some compilers leave it off unless asked).
inline void free_bytes(void* at, std::size_t bytes) noexcept {
#if defined(__cpp_sized_deallocation)
  ::operator delete(at, bytes);
#else
  (void)bytes;
  ::operator delete(at);
#endif
}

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
  // Tables of up to this many entries (most records) are scanned rather than indexed.
  static constexpr std::size_t kScanLimit = 16;

  // The entries in insertion order. A dict made for a known number of entries keeps them in room
  // its own block gave it (one allocation for the whole record); the storage moves to a block of
  // its own only when the table outgrows that room.
  class Entries {
  public:
    Entries() = default;
    Entries(Entry* room, std::size_t n) noexcept
        : data_(room), room_(room), cap_(std::uint32_t(n)) {}
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
    ~Entries() {
      clear();
      release();
    }

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return cap_; }
    Entry* data() noexcept { return data_; }
    const Entry* data() const noexcept { return data_; }
    Entry& operator[](std::size_t i) noexcept { return data_[i]; }
    const Entry& operator[](std::size_t i) const noexcept { return data_[i]; }
    Entry* begin() noexcept { return data_; }
    Entry* end() noexcept { return data_ + size_; }
    const Entry* begin() const noexcept { return data_; }
    const Entry* end() const noexcept { return data_ + size_; }

    // Room for `n` entries in all, exactly (never shrinks).
    void reserve(std::size_t n) {
      if (n > cap_)
        move_to(n);
    }
    template <class... A> Entry& emplace_back(A&&... a) {
      if (size_ == cap_)
        move_to(cap_ ? std::size_t(cap_) * 2 : 1);
      Entry* e = ::new (static_cast<void*>(data_ + size_)) Entry(std::forward<A>(a)...);
      ++size_;
      return *e;
    }
    void push_back(const Entry& e) { emplace_back(e); } // `e` is another table's
    // An entry after the others, where the caller has seen that there is room.
    Entry& emplace_in_room(Value&& k, Value&& v, std::uint32_t h) noexcept {
      Entry* e = ::new (static_cast<void*>(data_ + size_)) Entry(std::move(k), std::move(v), h);
      ++size_;
      return *e;
    }
    // Copies of the live entries of `from`, after these, in room reserved for them.
    void append_live(const Entries& from) noexcept {
      Entry* out = data_ + size_;
      for (const Entry& e : from)
        if (e.alive)
          ::new (static_cast<void*>(out++)) Entry(e);
      size_ = std::uint32_t(out - data_);
    }
    // Ends the entries from `n` on.
    void truncate(std::size_t n) noexcept {
      // Read once: ending a value may end other payloads, and the compiler would read both again
      // after each of those calls.
      Entry* const first = data_;
      const std::size_t end = size_;
      for (std::size_t i = n; i < end; ++i)
        first[i].~Entry();
      size_ = std::uint32_t(n);
    }
    void clear() noexcept { truncate(0); }

  private:
    void move_to(std::size_t n);
    void release() noexcept {
      if (data_ != room_)
        free_bytes(data_, std::size_t(cap_) * sizeof(Entry));
    }
    Entry* data_ = nullptr;
    Entry* room_ = nullptr; // the block's room, which the table does not free
    std::uint32_t size_ = 0;
    std::uint32_t cap_ = 0;
  };

  Entries entries;                       // insertion order; erased entries stay until a rebuild
  std::unique_ptr<std::int32_t[]> index; // entry positions; null while the table is small
  std::uint32_t index_mask = 0;          // index size - 1 while there is an index
  std::uint32_t live = 0;
  // One byte of each scanned entry's stored hash (`tag_of`), in entry order: a lookup compares
  // the sixteen at once and reads only the entries whose byte agrees, so that an absent key
  // (every new key set into a record is looked up first) costs no entry read at all, and a
  // present one a single read. Unused once the table is indexed.
  std::uint8_t tags[kScanLimit] = {};

  Table() = default;
  // A table whose first `n` entries go into `room`, which outlives it.
  Table(Entry* room, std::size_t n) noexcept : entries(room, n) {}
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // What a probe's `decide` may answer of a candidate key, and a lookup of the text `key` tells
  // without calling out: the entry's position, -1 when absent, or kUndecided when a candidate key
  // of another kind needs the general equality (an enumeration member equals its value text).
  static constexpr std::int64_t kUndecided = -2;
  // The entries whose hash is `h`, in probe order, put to `decide` (1: this one, 0: another
  // key, -1: undecided): the position it chose, -1 when none, kUndecided when it could not tell.
  // The stored hash is tested first: it alone tells almost every other entry apart. Inlined
  // where it is called: the lookups of records are the hottest calls of the library.
  template <class Decide>
  [[gnu::always_inline]] std::int64_t probe(std::size_t h, Decide&& decide) const {
    const std::uint32_t want = stored(h);
    if (!index) {
      std::uint32_t hits = tag_hits(tag_of(want)) & ((std::uint32_t(1) << entries.size()) - 1);
      const Entry* const first = entries.data();
      while (hits) {
        const unsigned i = unsigned(__builtin_ctz(hits));
        const Entry& e = first[i];
        if (e.hash == want && e.alive)
          if (const int s = decide(e.key))
            return s > 0 ? std::int64_t(i) : kUndecided;
        hits &= hits - 1;
      }
      return -1;
    }
    const std::size_t mask = index_mask;
    for (std::size_t pos = probe_start(h);; pos = (pos + 1) & mask) {
      const std::int32_t at = index[pos];
      if (at == -1)
        return -1;
      const Entry& e = entries[std::size_t(at)];
      if (e.hash == want && e.alive)
        if (const int s = decide(e.key))
          return s > 0 ? std::int64_t(at) : kUndecided;
    }
  }
  // Position of the entry whose hash is `h` and whose key satisfies `eq`, or -1.
  template <class Eq> [[gnu::always_inline]] std::int64_t find(std::size_t h, Eq&& eq) const {
    return probe(
        h, [&](const Value& k) __attribute__((always_inline))->int { return eq(k) ? 1 : 0; });
  }
  [[gnu::always_inline]] std::int64_t find_text(const Access::StrRep& key, std::size_t h) const {
    const char* const text = key.s.data();
    const std::size_t n = key.s.size();
    // Short texts are mostly one shared payload (the interned field names): the same payload is
    // the same text, without reading it.
    return probe(
        h, [&](const Value& k) __attribute__((always_inline))->int {
          if (!k.is_str())
            return -1;
          const auto& r = Access::as<Access::StrRep>(k);
          if (&r == &key)
            return 1;
          return r.s.size() == n && same_bytes(r.s.data(), text, n) ? 1 : 0;
        });
  }
  [[gnu::always_inline]] std::int64_t find(const Value& key, std::size_t h) const {
    if (key.is_str()) { // the usual record field: texts compare without the general equality
      const std::int64_t i = find_text(Access::as<Access::StrRep>(key), h);
      if (i != kUndecided)
        return i;
    }
    return find(h, [&](const Value& k) { return k.equals(key); });
  }
  // Adds an entry whose key is absent, taking the key and the value over.
  std::int64_t insert_new(Value&& key, Value&& v, std::size_t h);
  // insert_new where it is called, for the usual case of a scanned table with room left (a
  // record filled field by field): no call, no growth and no index to keep.
  [[gnu::always_inline]] void add_new(Value&& key, Value&& v, std::size_t h) {
    const std::size_t n = entries.size();
    if (n < entries.capacity() && n < kScanLimit && !index) {
      const std::uint32_t kept = stored(h);
      entries.emplace_in_room(std::move(key), std::move(v), kept);
      tags[n] = tag_of(kept);
      ++live;
      return;
    }
    insert_new(std::move(key), std::move(v), h);
  }
  // The live entries of `other`, in order, in a table sized for them (and for `room` more).
  void assign_live(const Table& other, std::size_t room = 0);
  // Room for `n` entries in all (never shrinks).
  void reserve(std::size_t n);
  static std::uint32_t stored(std::size_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }
  // Mixed first: small ints hash to themselves, and would all share their top bits.
  static std::uint8_t tag_of(std::uint32_t stored_hash) {
    return std::uint8_t((stored_hash * 0x9E3779B1u) >> 24);
  }
  // Bit i set where tags[i] is `tag` (all sixteen, whether in use or not).
  std::uint32_t tag_hits(std::uint8_t tag) const {
#if defined(__SSE2__)
    const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags));
    return std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(char(tag)))));
#else
    std::uint32_t out = 0;
    for (std::size_t i = 0; i < kScanLimit; ++i)
      out |= std::uint32_t(tags[i] == tag) << i;
    return out;
#endif
  }
  bool erase_at(std::int64_t i);
  void clear();
  void rebuild();

  static std::size_t mix(std::size_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
  }

private:
  void place(std::size_t entry);
  std::size_t probe_start(std::size_t h) const {
    return mix(stored(h)) & index_mask;
  }
};

struct DictData::Impl : Table {
  using Table::Table;
};
struct SetData::Impl : Table {};

} // namespace value
