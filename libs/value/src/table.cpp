// Insertion-ordered hash tables behind dict and set.
#include "table.h"

#include <algorithm>

namespace value {

namespace {
// Tables of up to kScanLimit entries (most records) are scanned, comparing a byte of each stored
// hash first: no dearer than probing an index, which they then do without.
constexpr std::size_t kFirstCapacity = 8;
} // namespace

void Table::rebuild() {
  if (entries.size() != live) { // the live entries move down in place, in order
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].alive) {
        if (kept != i)
          entries[kept] = std::move(entries[i]);
        ++kept;
      }
    entries.truncate(kept);
  }
  const std::size_t n = entries.size(); // read once: a byte stored in `tags` may alias it
  if (n <= kScanLimit) {
    index.reset();
    index_mask = 0;
    for (std::size_t i = 0; i < n; ++i)
      tags[i] = tag_of(entries[i].hash);
    return;
  }
  std::size_t cap = 16;
  while (cap < n * 2 + 2)
    cap <<= 1;
  if (!index || index_mask + 1 != cap)
    index.reset(new std::int32_t[cap]);
  std::fill_n(index.get(), cap, -1);
  index_mask = std::uint32_t(cap - 1);
  for (std::size_t i = 0; i < n; ++i)
    place(i);
}

void Table::Entries::move_to(std::size_t n) {
  auto* fresh = static_cast<Entry*>(::operator new(n * sizeof(Entry)));
  for (std::size_t i = 0; i < size_; ++i) {
    ::new (static_cast<void*>(fresh + i)) Entry(std::move(data_[i]));
    data_[i].~Entry();
  }
  release();
  data_ = fresh;
  cap_ = std::uint32_t(n);
}

void Table::place(std::size_t entry) {
  const std::size_t mask = index_mask;
  std::size_t pos = mix(entries[entry].hash) & mask;
  while (index[pos] != -1)
    pos = (pos + 1) & mask;
  index[pos] = std::int32_t(entry);
}

std::int64_t Table::insert_new(Value&& key, Value&& v, std::size_t h) {
  if (entries.capacity() == 0)
    entries.reserve(kFirstCapacity); // most dicts are small records: one allocation
  else if (entries.size() == entries.capacity())
    // Records of a dozen or two fields grow a few entries at a time (a copy sized exactly and
    // given a few more fields keeps little room unused); larger tables by half again, so that
    // growth stays amortised constant.
    entries.reserve(entries.capacity() < 32 ? entries.capacity() + 4
                                            : entries.capacity() + entries.capacity() / 2);
  const std::uint32_t kept = stored(h);
  entries.emplace_back(std::move(key), std::move(v), kept); // built in place
  ++live;
  if (entries.size() <= kScanLimit)
    tags[entries.size() - 1] = tag_of(kept);
  else if (!index || entries.size() * 2 + 2 > std::size_t(index_mask) + 1)
    rebuild();
  else
    place(entries.size() - 1);
  return std::int64_t(entries.size() - 1);
}

void Table::assign_live(const Table& other, std::size_t room) {
  entries.clear();
  entries.reserve(other.live + room);
  entries.append_live(other.entries);
  live = std::uint32_t(entries.size());
  if (!other.index && other.entries.size() == other.live) {
    // A small table with nothing erased: the copy's entries sit where the original's do.
    index.reset();
    index_mask = 0;
    std::memcpy(tags, other.tags, sizeof tags);
    return;
  }
  rebuild();
}

void Table::reserve(std::size_t n) {
  entries.reserve(n); // the index, past the scanned size, is sized as entries arrive
}

bool Table::erase_at(std::int64_t i) {
  if (i < 0)
    return false;
  auto& e = entries[std::size_t(i)];
  e.alive = false;
  e.key = Value();
  e.value = Value();
  --live;
  if (entries.size() > 2 * live + kScanLimit)
    rebuild();
  return true;
}

void Table::clear() {
  entries.clear();
  index.reset();
  index_mask = 0;
  live = 0;
}

} // namespace value
