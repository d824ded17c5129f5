// Insertion-ordered hash tables behind dict and set.
#include "table.h"

namespace value {

namespace {
// Tables of up to 16 entries (most records) are scanned, comparing stored hashes first: no
// dearer than probing an index, which they then do without.
constexpr std::size_t kScanLimit = 16;
constexpr std::size_t kFirstCapacity = 8;

std::size_t mix(std::size_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}
} // namespace

void Table::rebuild() {
  if (entries.size() != live) {
    std::vector<Entry> kept;
    kept.reserve(live);
    for (auto& e : entries)
      if (e.alive)
        kept.push_back(std::move(e));
    entries = std::move(kept);
  }
  index.clear();
  present = 0;
  for (const Entry& e : entries)
    present |= bit_of(e.hash);
  if (entries.size() <= kScanLimit)
    return;
  std::size_t cap = 16;
  while (cap < entries.size() * 2 + 2)
    cap <<= 1;
  index.assign(cap, -1);
  for (std::size_t i = 0; i < entries.size(); ++i)
    place(i);
}

void Table::place(std::size_t entry) {
  const std::size_t mask = index.size() - 1;
  std::size_t pos = mix(entries[entry].hash) & mask;
  while (index[pos] != -1)
    pos = (pos + 1) & mask;
  index[pos] = std::int32_t(entry);
}

std::int64_t Table::insert_new(Value key, Value v, std::size_t h) {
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
  present |= bit_of(kept);
  ++live;
  if (entries.size() > kScanLimit) {
    if (index.empty() || entries.size() * 2 + 2 > index.size())
      rebuild();
    else
      place(entries.size() - 1);
  }
  return std::int64_t(entries.size() - 1);
}

void Table::assign_live(const Table& other, std::size_t room) {
  entries.clear();
  entries.reserve(other.live + room);
  for (const Entry& e : other.entries)
    if (e.alive)
      entries.push_back(e);
  live = std::uint32_t(entries.size());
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
  index.clear();
  live = 0;
  present = 0;
}

std::size_t Table::probe_start(std::size_t h) const {
  return mix(stored(h)) & (index.size() - 1);
}

} // namespace value
