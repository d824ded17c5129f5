// Sorting feature names in byte order, as std::less<std::string> orders them, at the cost of an
// integer comparison for most pairs: each name is first keyed by its leading eight bytes, packed
// big-endian into one integer, and only names with equal keys are compared in full. The layering
// sorts every layer's names several times per request; in a wide request those are thousands of
// names that share their first letters, where a string comparison per step dominated the sort.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnvale::translator {

// Keys agree with byte order: a shorter name is padded with zero bytes, so where two keys differ
// the names differ at that byte, or the shorter one ends there and sorts first.
inline std::uint64_t name_order_key(std::string_view name) {
  std::uint64_t key = 0;
  const std::size_t n = std::min<std::size_t>(name.size(), 8);
  for (std::size_t i = 0; i < n; ++i)
    key |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (56 - 8 * i);
  return key;
}

// Sorts `items` by the name `name_of(item)` gives (a std::string_view or std::string), then by
// `tie(a, b)` among items of one name. Not stable: items of one name and one tie rank may come
// in any order.
template <class T, class NameOf, class Tie>
void sort_by_name(std::vector<T>& items, NameOf name_of, Tie tie) {
  if (items.size() < 2)
    return;
  std::vector<std::pair<std::uint64_t, T>> keyed;
  keyed.reserve(items.size());
  for (T& item : items) {
    const std::uint64_t key = name_order_key(name_of(item));
    keyed.emplace_back(key, std::move(item));
  }
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first)
      return a.first < b.first;
    const std::string_view na = name_of(a.second), nb = name_of(b.second);
    if (na != nb)
      return na < nb;
    return tie(a.second, b.second);
  });
  for (std::size_t i = 0; i < items.size(); ++i)
    items[i] = std::move(keyed[i].second);
}

template <class T, class NameOf> void sort_by_name(std::vector<T>& items, NameOf name_of) {
  sort_by_name(items, name_of, [](const T&, const T&) { return false; });
}

// Names themselves, or pointers to them.
inline void sort_names(std::vector<std::string>& names) {
  sort_by_name(names, [](const std::string& s) { return std::string_view(s); });
}
inline void sort_names(std::vector<const std::string*>& names) {
  sort_by_name(names, [](const std::string* s) { return std::string_view(*s); });
}

} // namespace tarnvale::translator
