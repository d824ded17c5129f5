// Placeholder resolution of the CTE layout (part of the module components.translator.cte_layout).
//
// The meaning is sequential: the keys of the placeholder map, longest first (ties in map order),
// each replaced everywhere in the text as the keys before it left it. Done literally that costs
// one pass over the text per key, and a compilation has a few keys per CTE, so the cost would
// grow with the product of query size and CTE count.
//
// One pass gives the same text whenever no replacement can take part in a later match: no key
// lies inside a CTE name, no CTE name inside a key, and no key can begin inside a name and end
// after it, or begin before one and end inside it. Then every key is only ever matched in the
// original text, and the sequential result is: for each key by priority, its occurrences in the
// original text, left to right, that overlap nothing chosen before. All occurrences of all keys
// are found at once with an Aho-Corasick automaton. Key sets that fail the test (an empty name,
// or names and keys that share such an edge) follow the sequence on a linked text, where each
// replacement looks only at the bytes around the name it writes.
#include <algorithm>
#include <array>
#include <cstdint>

#include "components/translator/cte_layout.h"
#include "value/unicode.h"

namespace tarnvale::translator {

namespace {

// A byte automaton over a set of patterns. The trie is numbered breadth-first, so the children
// of a state are one run of consecutive states; the root's transitions are a full table.
class Automaton {
public:
  explicit Automaton(const std::vector<std::string_view>& patterns) {
    // The trie, with children as sibling lists while it grows.
    std::vector<unsigned char> byte{0};
    std::vector<int> first_child{-1}, next_sibling{-1}, pattern{-1};
    auto trie_child = [&](int s, unsigned char c) {
      for (int t = first_child[s]; t >= 0; t = next_sibling[t])
        if (byte[t] == c)
          return t;
      return -1;
    };
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      int s = 0;
      for (unsigned char c : patterns[p]) {
        int next = trie_child(s, c);
        if (next < 0) {
          next = static_cast<int>(byte.size());
          byte.push_back(c);
          first_child.push_back(-1);
          next_sibling.push_back(first_child[s]);
          pattern.push_back(-1);
          first_child[s] = next;
        }
        s = next;
      }
      pattern[s] = static_cast<int>(p);
    }
    // Breadth-first numbering.
    const std::size_t n = byte.size();
    std::vector<int> order{0};
    order.reserve(n);
    byte_.assign(n, 0);
    begin_.assign(n, 0);
    end_.assign(n, 0);
    depth_.assign(n, 0);
    pattern_.assign(n, -1);
    fail_.assign(n, 0);
    output_.assign(n, 0);
    root_.fill(-1);
    for (std::size_t head = 0; head < order.size(); ++head) {
      const int old = order[head];
      const int s = static_cast<int>(head);
      byte_[s] = byte[old];
      pattern_[s] = pattern[old];
      begin_[s] = static_cast<int>(order.size());
      for (int t = first_child[old]; t >= 0; t = next_sibling[t]) {
        depth_[order.size()] = depth_[s] + 1;
        order.push_back(t);
      }
      end_[s] = static_cast<int>(order.size());
    }
    for (int t = begin_[0]; t < end_[0]; ++t)
      root_[byte_[t]] = t;
    // Failure and output links, in breadth-first order.
    for (int s = 0; s < static_cast<int>(n); ++s) {
      for (int t = begin_[s]; t < end_[s]; ++t) {
        if (s == 0)
          continue; // children of the root fail to the root
        const unsigned char c = byte_[t];
        int f = fail_[s];
        int g = child(f, c);
        while (g < 0 && f > 0) {
          f = fail_[f];
          g = child(f, c);
        }
        fail_[t] = g >= 0 ? g : 0;
        const int ft = fail_[t];
        output_[t] = pattern_[ft] >= 0 ? ft : output_[ft];
      }
    }
  }

  int step(int s, unsigned char c) const {
    while (s > 0) {
      const int next = child(s, c);
      if (next >= 0)
        return next;
      s = fail_[s];
    }
    return root_[c] >= 0 ? root_[c] : 0;
  }
  int depth(int s) const { return depth_[s]; }
  // Calls fn(pattern) for every pattern that ends in state `s`.
  template <class F> void outputs(int s, F&& fn) const {
    for (int o = pattern_[s] >= 0 ? s : output_[s]; o > 0; o = output_[o])
      fn(pattern_[o]);
  }
  // Whether a pattern occurs in `text`, or a non-empty suffix of it begins a pattern.
  bool touches(std::string_view text) const {
    int s = 0;
    for (unsigned char c : text) {
      s = step(s, c);
      if (s > 0 && (pattern_[s] >= 0 || output_[s] > 0))
        return true;
    }
    return depth(s) > 0;
  }

private:
  int child(int s, unsigned char c) const {
    if (s == 0)
      return root_[c];
    for (int t = begin_[s]; t < end_[s]; ++t)
      if (byte_[t] == c)
        return t;
    return -1;
  }
  std::array<int, 256> root_;
  std::vector<unsigned char> byte_;
  // Children of s: states [begin_[s], end_[s]). output_: the nearest state down the failure
  // chain that ends a pattern (0: none).
  std::vector<int> begin_, end_, depth_, pattern_, fail_, output_;
};

const std::string& text_of(const value::Value& v, const char* what) {
  if (!v.is_str())
    throw value::TypeError(std::string("replace() argument ") + what + " must be str, not " +
                           std::string(v.type_name()));
  return v.as_str();
}

// The sequential meaning computed where replacements can run into keys, without a pass per key.
// The text is a list of bytes linked both ways; every occurrence a key may have when its turn
// comes is a candidate of that key: the occurrences in the original text, and those that a
// replacement forms around the name it writes (found by scanning a window of the longest key's
// length on both sides of the name). When a key's turn comes, its candidates that still match
// are replaced, an earlier overlapping candidate first: that is the left-to-right, non-overlapping
// search of one sequential pass. A replacement costs its window, so the work is linear in the
// text and the names written, times the longest key.
class SequentialReplacement {
public:
  SequentialReplacement(std::string_view text, const Automaton& automaton,
                        const std::vector<std::string_view>& keys,
                        const std::vector<std::string_view>& names)
      : automaton_(automaton), keys_(keys), names_(names), candidates_(keys.size()) {
    for (std::string_view k : keys)
      longest_ = std::max(longest_, k.size());
    bytes_.reserve(text.size() + 2);
    next_.reserve(text.size() + 2);
    prev_.reserve(text.size() + 2);
    // Node 0 is the head sentinel; bytes follow in text order.
    add_node('\0');
    for (char c : text)
      add_node(c);
    for (std::size_t i = 0; i + 1 < bytes_.size(); ++i)
      link(static_cast<int>(i), static_cast<int>(i + 1));
    int s = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      s = automaton_.step(s, static_cast<unsigned char>(text[i]));
      automaton_.outputs(
          s, [&](int p) { candidates_[p].push_back(static_cast<int>(i + 2 - keys_[p].size())); });
    }
  }

  std::string run() {
    processed_.assign(bytes_.size(), 0);
    member_.assign(bytes_.size(), 0);
    for (std::size_t r = 0; r < keys_.size(); ++r) {
      const int stamp = static_cast<int>(r) + 1;
      step_ = r;
      std::vector<int> own = std::move(candidates_[r]);
      for (int c : own)
        member_[c] = stamp;
      for (int c : own) {
        std::vector<int> stack{c};
        while (!stack.empty()) {
          const int x = stack.back();
          if (processed_[x] == stamp || !alive(x)) {
            stack.pop_back();
            continue;
          }
          if (const int y = earlier_overlapping(x, stamp); y > 0) {
            stack.push_back(y);
            continue;
          }
          stack.pop_back();
          processed_[x] = stamp;
          if (matches(x, keys_[r]))
            replace(x, r);
        }
      }
    }
    std::string out;
    for (int n = next_[0]; n >= 0; n = next_[n])
      out += bytes_[n];
    return out;
  }

private:
  int add_node(char c) {
    bytes_.push_back(c);
    next_.push_back(-1);
    prev_.push_back(-1);
    alive_.push_back(true);
    processed_.push_back(0);
    member_.push_back(0);
    return static_cast<int>(bytes_.size()) - 1;
  }
  void link(int a, int b) {
    if (a >= 0)
      next_[a] = b;
    if (b >= 0)
      prev_[b] = a;
  }
  bool alive(int n) const { return n > 0 && alive_[n]; }
  bool matches(int n, std::string_view key) const {
    for (char c : key) {
      if (n < 0 || bytes_[n] != c)
        return false;
      n = next_[n];
    }
    return true;
  }
  // An unprocessed candidate of this turn that begins within the key's length before `x` and
  // still matches: the sequential search reaches it first.
  int earlier_overlapping(int x, int stamp) const {
    const std::string_view key = keys_[step_];
    int found = 0;
    int n = prev_[x];
    for (std::size_t back = 1; back < key.size() && n > 0; ++back, n = prev_[n])
      if (member_[n] == stamp && processed_[n] != stamp && matches(n, key))
        found = n;
    return found;
  }
  void replace(int start, std::size_t r) {
    int before = prev_[start];
    int after = start;
    for (std::size_t i = 0; i < keys_[r].size(); ++i) {
      alive_[after] = false;
      after = next_[after];
    }
    int last = before;
    int first_new = -1;
    for (char c : names_[r]) {
      const int n = add_node(c);
      if (first_new < 0)
        first_new = n;
      link(last, n);
      last = n;
    }
    link(last, after);
    // The window: the longest key's length less one on each side of the name (of the junction
    // for an empty name).
    int from = before;
    for (std::size_t back = 1; back < longest_ && from > 0; ++back)
      from = prev_[from];
    const int name_end = names_[r].empty() ? after : next_[last];
    std::vector<int> window;
    for (int n = from > 0 ? from : next_[0]; n >= 0; n = next_[n]) {
      window.push_back(n);
      if (n == name_end || (name_end < 0 && next_[n] < 0))
        break;
    }
    int tail = name_end;
    for (std::size_t ahead = 1; ahead < longest_ && tail >= 0; ++ahead) {
      tail = next_[tail];
      if (tail >= 0)
        window.push_back(tail);
    }
    // Positions of the name's bytes (or the junction) in the window.
    std::size_t lo = window.size(), hi = 0;
    for (std::size_t i = 0; i < window.size(); ++i) {
      if (names_[r].empty() ? window[i] == after
                            : window[i] >= first_new && first_new >= 0 && window[i] <= last) {
        lo = std::min(lo, i);
        hi = std::max(hi, i);
      }
    }
    if (lo > hi && !names_[r].empty())
      return;
    int s = 0;
    for (std::size_t i = 0; i < window.size(); ++i) {
      s = automaton_.step(s, static_cast<unsigned char>(bytes_[window[i]]));
      automaton_.outputs(s, [&](int p) {
        if (static_cast<std::size_t>(p) <= step_)
          return;
        const std::size_t begin = i + 1 - keys_[p].size();
        // A new occurrence holds a byte of the name, or spans the junction of an empty one.
        const bool overlaps = names_[r].empty() ? (lo < window.size() && begin < lo && i >= lo)
                                                : (begin <= hi && i >= lo);
        if (overlaps)
          candidates_[p].push_back(window[begin]);
      });
    }
  }

  const Automaton& automaton_;
  const std::vector<std::string_view>& keys_;
  const std::vector<std::string_view>& names_;
  std::vector<std::vector<int>> candidates_;
  std::size_t longest_ = 0;
  std::size_t step_ = 0;
  std::vector<char> bytes_;
  std::vector<int> next_, prev_;
  std::vector<bool> alive_;
  std::vector<int> processed_, member_;
};

// Key counts up to which the sequential meaning is computed by one search of the text per key.
constexpr std::size_t kFewKeys = 8;

// Every occurrence of `key` in `text`, left to right and not overlapping, replaced by `name`.
void replace_every(std::string& text, std::string_view key, std::string_view name) {
  std::size_t at = text.find(key);
  if (at == std::string::npos)
    return;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (; at != std::string::npos; at = text.find(key, from)) {
    out.append(text, from, at - from);
    out.append(name);
    from = at + key.size();
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

} // namespace

std::string CteLayout::replace_placeholders(std::string_view sql) const {
  // Keys by priority: longest in code points first, map order among equals. An empty key would
  // match between every two characters and bury the query under names; it matches nothing here.
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  std::vector<std::size_t> lengths;
  const auto entries = placeholder_to_name_.as_dict().entries();
  for (const auto& [k, v] : entries) {
    const std::string& key = text_of(k, "1");
    const std::string& name = text_of(v, "2");
    if (key.empty())
      continue;
    keys.emplace_back(key, name);
  }
  if (keys.empty() || sql.empty())
    return std::string(sql);
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    order[i] = i;
    lengths.push_back(value::codepoint_length(keys[i].first));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
  std::vector<std::pair<std::string_view, std::string_view>> ranked;
  ranked.reserve(keys.size());
  for (std::size_t i : order)
    ranked.push_back(keys[i]);

  // Names may repeat (a token and its legacy name share one); the trie holds each once.
  std::vector<std::string_view> key_texts, names;
  key_texts.reserve(ranked.size());
  names.reserve(ranked.size());
  for (const auto& [k, n] : ranked) {
    key_texts.push_back(k);
    names.push_back(n);
  }

  const Automaton by_key(key_texts);
  bool one_pass =
      std::none_of(names.begin(), names.end(), [](std::string_view n) { return n.empty(); });
  if (one_pass) {
    const Automaton by_name(names);
    one_pass = std::none_of(names.begin(), names.end(),
                            [&](std::string_view n) { return by_key.touches(n); }) &&
               std::none_of(key_texts.begin(), key_texts.end(),
                            [&](std::string_view k) { return by_name.touches(k); });
  }
  if (!one_pass) {
    // A few keys (a compilation's placeholders and their legacy names) are replaced pass by
    // pass: each pass is a plain search of the text, cheaper than linking every byte of it.
    if (key_texts.size() <= kFewKeys) {
      std::string text(sql);
      for (std::size_t r = 0; r < key_texts.size(); ++r)
        replace_every(text, key_texts[r], names[r]);
      return text;
    }
    return SequentialReplacement(sql, by_key, key_texts, names).run();
  }

  // Every occurrence of every key, then grouped by key rank (a counting sort keeps each group
  // in text order).
  std::vector<std::pair<std::uint32_t, std::size_t>> found; // rank, start
  int s = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    s = by_key.step(s, static_cast<unsigned char>(sql[i]));
    by_key.outputs(s, [&](int p) {
      found.emplace_back(static_cast<std::uint32_t>(p), i + 1 - key_texts[p].size());
    });
  }
  std::vector<std::size_t> first(ranked.size() + 1, 0);
  for (const auto& [r, start] : found)
    ++first[r + 1];
  for (std::size_t r = 0; r < ranked.size(); ++r)
    first[r + 1] += first[r];
  std::vector<std::size_t> starts(found.size());
  {
    std::vector<std::size_t> at(first.begin(), first.end() - 1);
    for (const auto& [r, start] : found)
      starts[at[r]++] = start;
  }
  // Keys by priority take the occurrences that overlap nothing taken before; `taken[i]` is 1 +
  // the rank of the key whose occurrence begins at byte i.
  std::vector<std::uint32_t> taken(sql.size(), 0);
  std::vector<bool> covered(sql.size(), false);
  for (std::size_t r = 0; r < ranked.size(); ++r) {
    const std::size_t len = key_texts[r].size();
    for (std::size_t j = first[r]; j < first[r + 1]; ++j) {
      const std::size_t start = starts[j];
      const auto first = covered.begin() + static_cast<std::ptrdiff_t>(start);
      if (std::find(first, first + static_cast<std::ptrdiff_t>(len), true) !=
          first + static_cast<std::ptrdiff_t>(len))
        continue;
      std::fill(first, first + static_cast<std::ptrdiff_t>(len), true);
      taken[start] = static_cast<std::uint32_t>(r + 1);
    }
  }
  std::string out;
  out.reserve(sql.size());
  std::size_t from = 0;
  for (std::size_t i = 0; i < sql.size();) {
    if (taken[i] == 0) {
      ++i;
      continue;
    }
    const std::size_t r = taken[i] - 1;
    out.append(sql.substr(from, i - from));
    out.append(ranked[r].second);
    i += key_texts[r].size();
    from = i;
  }
  out.append(sql.substr(from));
  return out;
}

} // namespace tarnvale::translator
