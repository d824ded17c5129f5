// The plain records in which a parse comes back: no pointer into the runtime's tree, so a result
// stays valid after the parser is gone. Nodes refer to one another by identity text only.
#pragma once

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapped_memory.h"

namespace quelm {

namespace detail {
// A text and the count of its readers, in one block.
struct TextBody {
  std::atomic<std::size_t> refs{1};
  std::string text;
};
inline void retain(TextBody* body) noexcept {
  if (body != nullptr) {
    body->refs.fetch_add(1, std::memory_order_relaxed);
  }
}
inline void release(TextBody* body) noexcept {
  if (body != nullptr && body->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete body;
  }
}

// The reads of a text that a const std::string gives, for a text class `Text` that has view():
// its searches, parts and comparisons, and joins that make a std::string.
template <typename Text> class TextReads {
public:
  const char* data() const { return text().view().data(); }
  char operator[](std::size_t i) const { return text().view()[i]; }
  std::size_t find(std::string_view what, std::size_t pos = 0) const {
    return text().view().find(what, pos);
  }
  std::size_t find(char what, std::size_t pos = 0) const { return text().view().find(what, pos); }
  std::size_t rfind(std::string_view what, std::size_t pos = std::string_view::npos) const {
    return text().view().rfind(what, pos);
  }
  std::string substr(std::size_t pos, std::size_t count = std::string_view::npos) const {
    return std::string(text().view().substr(pos, count));
  }
  bool starts_with(std::string_view prefix) const { return text().view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const { return text().view().ends_with(suffix); }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == b; }
  friend std::string operator+(std::string a, const Text& b) { return a.append(b.view()); }
  friend std::string operator+(const Text& a, std::string_view b) {
    return std::string(a.view()).append(b);
  }
  friend std::string operator+(const char* a, const Text& b) {
    return std::string(a).append(b.view());
  }

private:
  const Text& text() const { return static_cast<const Text&>(*this); }
};
} // namespace detail

// A counted text that SharedTexts read ranges of: one word, its count beside the text rather
// than in a block of its own. The holder that makes it may fill text() before any range of it is
// read; after that it is read only.
class TextBuffer {
public:
  TextBuffer() : body_(new detail::TextBody) {}
  // No buffer at all (false when tested), for a holder that may have none.
  explicit TextBuffer(std::nullptr_t) noexcept : body_(nullptr) {}
  explicit TextBuffer(std::string text) : body_(new detail::TextBody) {
    body_->text = std::move(text);
  }
  TextBuffer(const TextBuffer& other) noexcept : body_(other.body_) { detail::retain(body_); }
  TextBuffer(TextBuffer&& other) noexcept : body_(std::exchange(other.body_, nullptr)) {}
  TextBuffer& operator=(TextBuffer other) noexcept {
    std::swap(body_, other.body_);
    return *this;
  }
  ~TextBuffer() { detail::release(body_); }

  std::string& text() const { return body_->text; }
  const std::string* operator->() const { return &body_->text; }
  const std::string& operator*() const { return body_->text; }
  explicit operator bool() const { return body_ != nullptr; }

private:
  friend class SharedText;
  detail::TextBody* body_;
};

// A text held as a range of a buffer that many records share. The text of a rule node is the
// texts of its leaves joined, and its source text a range of the input, so the texts of nested
// nodes are ranges of one another: an exported tree keeps one copy of each, whatever its depth.
// It reads as a const std::string: the first such read of a range makes the string once (a reader
// of every record of a deep tree pays for the texts it reads, the export does not); view() reads
// without making one. Safe to read from several threads; assigning a text replaces the buffer.
// Three words: the buffer (counted, or a text that lives as long as the process, uncounted), the
// range, and the string made for a reader.
class SharedText : public detail::TextReads<SharedText> {
public:
  SharedText() = default;
  SharedText(std::string text);
  SharedText(const char* text) : SharedText(std::string(text)) {}
  SharedText(const SharedText& other) noexcept
      : buffer_(other.buffer_), offset_(other.offset_), size_(other.size_) {
    detail::retain(body());
  }
  // Moving and assigning change the text, so no reader runs beside them: the string made for a
  // reader passes on or goes without an atomic exchange.
  SharedText(SharedText&& other) noexcept
      : buffer_(other.buffer_), offset_(other.offset_), size_(other.size_),
        made_(other.made_.load(std::memory_order_acquire)) {
    other.made_.store(nullptr, std::memory_order_relaxed);
    other.buffer_ = 0;
    other.offset_ = other.size_ = 0;
  }
  SharedText& operator=(const SharedText& other) {
    if (this != &other) {
      drop_made();
      detail::retain(other.body());
      detail::release(body());
      buffer_ = other.buffer_;
      offset_ = other.offset_;
      size_ = other.size_;
    }
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    if (this != &other) {
      drop_made();
      made_.store(other.made_.load(std::memory_order_acquire), std::memory_order_relaxed);
      other.made_.store(nullptr, std::memory_order_relaxed);
      detail::release(body());
      buffer_ = std::exchange(other.buffer_, 0);
      offset_ = other.offset_;
      size_ = other.size_;
      other.offset_ = other.size_ = 0;
    }
    return *this;
  }
  ~SharedText() {
    delete made_.load(std::memory_order_acquire);
    detail::release(body());
  }
  // The `size` bytes of `buffer` from `offset` (both within the buffer).
  SharedText(const TextBuffer& buffer, std::size_t offset, std::size_t size) {
    if (size != 0 && buffer) {
      detail::retain(buffer.body_);
      buffer_ = reinterpret_cast<std::uintptr_t>(buffer.body_);
      offset_ = narrow(offset);
      size_ = narrow(size);
    }
  }
  static SharedText slice(const TextBuffer& buffer, std::size_t offset, std::size_t size) {
    return SharedText(buffer, offset, size);
  }
  // Makes this text the range slice() would give, in place: a record's field is set without a
  // temporary made, moved in and destroyed.
  [[gnu::always_inline]] void set_slice(const TextBuffer& buffer, std::size_t offset,
                                        std::size_t size) {
    drop_made();
    if (size != 0 && buffer) {
      detail::retain(buffer.body_);
      detail::release(body());
      buffer_ = reinterpret_cast<std::uintptr_t>(buffer.body_);
      offset_ = narrow(offset);
      size_ = narrow(size);
    } else {
      detail::release(body());
      buffer_ = 0;
      offset_ = size_ = 0;
    }
  }
  // The whole of `text`, which lives until the process ends (a name of a table built once):
  // copies share it without counting references.
  static SharedText borrow(const std::string& text);

  // The range lies within its buffer once the buffer is filled (an export sets ranges into
  // buffers it fills when it ends, and reads none before), so it is read without a check; debug
  // builds check it.
  std::string_view view() const {
    const std::string* text = buffer_text();
    if (text == nullptr) {
      return {};
    }
    assert(std::size_t(offset_) + size_ <= text->size());
    return std::string_view(text->data() + offset_, size_);
  }
  const std::string& str() const;
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return view(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size_; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

private:
  // The low bit marks a borrowed text (a std::string, never counted); else a counted body.
  static constexpr std::uintptr_t BORROWED = 1;
  detail::TextBody* body() const {
    return (buffer_ & BORROWED) != 0 ? nullptr : reinterpret_cast<detail::TextBody*>(buffer_);
  }
  const std::string* buffer_text() const {
    if ((buffer_ & BORROWED) != 0) {
      return reinterpret_cast<const std::string*>(buffer_ & ~BORROWED);
    }
    return buffer_ != 0 ? &reinterpret_cast<const detail::TextBody*>(buffer_)->text : nullptr;
  }
  void drop_made() {
    if (const std::string* made = made_.load(std::memory_order_acquire)) {
      made_.store(nullptr, std::memory_order_relaxed);
      delete made;
    }
  }
  // A range within one buffer of up to 4 GiB; a larger text is refused, never cut.
  static std::uint32_t narrow(std::size_t n) {
    if (n > UINT32_MAX) [[unlikely]] {
      too_long();
    }
    return static_cast<std::uint32_t>(n);
  }
  // Out of line, so that the ranges of a record are set without the throw inlined beside them.
  [[noreturn, gnu::cold, gnu::noinline]] static void too_long();
  std::uintptr_t buffer_ = 0;
  // 32-bit positions keep a record's texts small: a tree holds three per node.
  std::uint32_t offset_ = 0;
  std::uint32_t size_ = 0;
  // The range made into a string of its own, once, when it is read as one.
  mutable std::atomic<const std::string*> made_{nullptr};
};

// A whole text a record names a node by: its identity, its parent's, its class name. One word,
// read where the text lives: a string that lives as long as the process (shared(): copies share
// it uncounted), a string that the tree's list of records keeps alive (borrow(): a copy holds a
// text of its own, as it may outlive the records, while a move goes on borrowing), or a counted
// text of its own (copies share its count). It reads as a const std::string.
class RecordString : public detail::TextReads<RecordString> {
public:
  RecordString() = default;
  RecordString(std::string text) {
    if (!text.empty()) {
      auto* body = new detail::TextBody;
      body->text = std::move(text);
      word_ = reinterpret_cast<std::uintptr_t>(body);
    }
  }
  RecordString(const char* text) : RecordString(std::string(text)) {}
  RecordString(const RecordString& other) {
    if ((other.word_ & BORROWED) != 0) {
      *this = RecordString(std::string(other.str()));
    } else {
      word_ = other.word_;
      detail::retain(body());
    }
  }
  RecordString(RecordString&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  RecordString& operator=(const RecordString& other) {
    if (this != &other) {
      RecordString copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  RecordString& operator=(RecordString&& other) noexcept {
    if (this != &other) {
      detail::release(body());
      word_ = std::exchange(other.word_, 0);
    }
    return *this;
  }
  ~RecordString() { detail::release(body()); }

  // `text`, which lives until the process ends (a name of a table built once).
  static RecordString shared(const std::string& text) { return reading(text, SHARED); }
  // `text`, which stays alive and unchanged as long as the string and the strings it is moved
  // into.
  static RecordString borrow(const std::string& text) { return reading(text, BORROWED); }
  // Makes this string the borrow() of `text`, in place.
  void set_borrowed(const std::string& text) {
    detail::release(body());
    word_ = text.empty() ? 0 : address_of(text) | BORROWED;
  }

  const std::string& str() const {
    if ((word_ & (SHARED | BORROWED)) != 0) {
      return *reinterpret_cast<const std::string*>(word_ & ~(SHARED | BORROWED));
    }
    return word_ != 0 ? reinterpret_cast<const detail::TextBody*>(word_)->text : none();
  }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  std::string_view view() const { return str(); }

  std::size_t size() const { return str().size(); }
  bool empty() const { return word_ == 0 || str().empty(); }
  const char* c_str() const { return str().c_str(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  friend auto operator<=>(const RecordString& a, const RecordString& b) {
    return a.view() <=> b.view();
  }
  friend auto operator<=>(const RecordString& a, std::string_view b) { return a.view() <=> b; }
  friend auto operator<=>(const RecordString& a, const std::string& b) {
    return a.view() <=> std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const RecordString& text);

private:
  // The low bits mark a string read in place (a std::string, never counted); none marks a
  // counted body, or no text at all (zero).
  static constexpr std::uintptr_t SHARED = 1;
  static constexpr std::uintptr_t BORROWED = 2;
  static_assert(alignof(std::string) >= 4 && alignof(detail::TextBody) >= 4);
  static std::uintptr_t address_of(const std::string& text) {
    return reinterpret_cast<std::uintptr_t>(&text);
  }
  static RecordString reading(const std::string& text, std::uintptr_t mark) {
    RecordString out;
    if (!text.empty()) {
      out.word_ = address_of(text) | mark;
    }
    return out;
  }
  detail::TextBody* body() const {
    return (word_ & (SHARED | BORROWED)) != 0 ? nullptr
                                              : reinterpret_cast<detail::TextBody*>(word_);
  }
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }
  std::uintptr_t word_ = 0;
};

// The identities of a node's ancestors and its own, root first. A path is the node's identity
// and a link to its parent's path, so the records of one tree share their common ancestors and
// exporting a tree costs one link per node, whatever its depth. Reading an element counts links
// from the node upwards; it reads as a const std::vector<std::string>, made on the first such
// read (like SharedText, safe from several threads).
class NodePath {
public:
  NodePath() = default;
  NodePath(std::initializer_list<std::string> hashes);
  NodePath(const std::vector<std::string>& hashes);
  NodePath(const NodePath& other) noexcept : tail_(other.tail_) {}
  // As for SharedText: no reader runs beside a change, so none needs an atomic exchange.
  NodePath(NodePath&& other) noexcept
      : tail_(std::move(other.tail_)), made_(other.made_.load(std::memory_order_acquire)) {
    other.made_.store(nullptr, std::memory_order_relaxed);
  }
  NodePath& operator=(const NodePath& other) {
    if (this != &other) {
      drop_made();
      tail_ = other.tail_;
    }
    return *this;
  }
  NodePath& operator=(NodePath&& other) noexcept {
    if (this != &other) {
      drop_made();
      made_.store(other.made_.load(std::memory_order_acquire), std::memory_order_relaxed);
      other.made_.store(nullptr, std::memory_order_relaxed);
      tail_ = std::move(other.tail_);
    }
    return *this;
  }
  ~NodePath() { delete made_.load(std::memory_order_acquire); }

  // This path followed by `hash`; this path is shared, not copied.
  NodePath child(std::string hash) const;

  // The links of the paths of one tree, made in one block: a path from here costs no allocation
  // of its own, and the block goes when the last path into it does.
  class Block {
  public:
    // Room for `capacity` paths below `base`; a path beyond that is made on its own.
    Block(const NodePath& base, std::size_t capacity);
    // `parent` (a path of this block, or its base) followed by `hash`.
    NodePath child(const NodePath& parent, const std::string& hash);
    // As child(), reading `hash` in place rather than copying it: `hash` stays where it is, alive
    // and unchanged, while `owner` lives, which the block keeps as long as any of its paths.
    NodePath child_reading(const NodePath& parent, const std::string& hash);
    // child_reading() written into `path` (an empty path) in place.
    void set_child_reading(NodePath& path, const NodePath& parent, const std::string& hash);
    void keep(std::shared_ptr<const void> owner);

  private:
    struct Links;
    std::shared_ptr<Links> links_;
  };
  // The path without its last identity (empty for a root or an empty path).
  NodePath parent() const;

  std::size_t size() const { return tail_ ? tail_->size : 0; }
  bool empty() const { return tail_ == nullptr; }
  // The node's own identity; the path must not be empty.
  const std::string& back() const { return *tail_->hash; }
  // The root's identity; the path must not be empty.
  const std::string& front() const { return (*this)[0]; }
  // The identity at `index` from the root; `index` must be below size().
  const std::string& operator[](std::size_t index) const;
  const std::vector<std::string>& to_vector() const;
  // A fresh list, leaving nothing made in the path.
  std::vector<std::string> list() const;
  operator const std::vector<std::string>&() const { return to_vector(); }

  friend bool operator==(const NodePath& a, const NodePath& b);
  friend bool operator==(const NodePath& a, const std::vector<std::string>& b);
  friend std::ostream& operator<<(std::ostream& out, const NodePath& path);

private:
  struct Link {
    // The identity: a link made on its own holds it (OwnLink), a link of a block reads it where
    // the block was told it stays.
    const std::string* hash = nullptr;
    // The parent's link; `parent` owns it for a link made on its own, a block owns the links
    // made in it.
    const Link* up = nullptr;
    // Mutable so that the destructor can unlink a chain it owns alone without recursing.
    mutable std::shared_ptr<const Link> parent;
    std::size_t size = 1;
    // Inline: the links of a block (one per record) own no parent, and go without a call each.
    ~Link() {
      if (parent) {
        release_chain();
      }
    }
    void release_chain() const;
  };
  struct OwnLink;
  explicit NodePath(std::shared_ptr<const Link> tail) : tail_(std::move(tail)) {}
  void drop_made() {
    if (const std::vector<std::string>* made = made_.load(std::memory_order_acquire)) {
      made_.store(nullptr, std::memory_order_relaxed);
      delete made;
    }
  }
  std::shared_ptr<const Link> tail_;
  mutable std::atomic<const std::vector<std::string>*> made_{nullptr};
};

// The members of one node by name, held as one array sorted by name (the order of a std::map):
// a node has a handful of members, so the array costs one allocation where a tree costs one per
// entry. A map may also read entries it does not own: a table shared by every node of one class
// that lives as long as the process (shared()), or a range of one block holding the entries of
// every node of an exported tree (borrow()), which the tree's list of records keeps alive. Such a
// map allocates nothing and counts no reference; it copies the entries into an array of its own
// on its first change. A copy of a borrowing map owns its entries (it may outlive the records),
// while a move goes on borrowing (records move only within their list). A map is one word, as a
// record holds six: the address, the kind of map and the number of entries read share it (see
// `word_`). Names are SharedText so that the names of such tables are shared, not copied.
template <typename V> class RecordMap {
public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<SharedText, V>;
  using Items = std::vector<value_type>;
  using const_iterator = const value_type*;
  using iterator = const_iterator;

  RecordMap() = default;
  RecordMap(std::initializer_list<value_type> items) {
    for (const auto& item : items) {
      insert_or_assign(item.first, item.second);
    }
  }
  template <typename U> RecordMap(const std::map<std::string, U>& map) {
    Items& items = mine();
    items.reserve(map.size());
    for (const auto& [name, value] : map) {
      items.emplace_back(SharedText(name), V(value));
    }
  }
  RecordMap(const RecordMap& other) {
    if (other.mode() == Mode::Shared) {
      word_ = other.word_;
    } else {
      // Changes to the copy never show in the original, and the copy may outlive what the
      // original borrows.
      word_ = own_word(new Items(other.begin(), other.end()));
    }
  }
  RecordMap(RecordMap&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  RecordMap& operator=(const RecordMap& other) {
    if (this != &other) {
      RecordMap copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  RecordMap& operator=(RecordMap&& other) noexcept {
    if (this != &other) {
      drop();
      word_ = std::exchange(other.word_, 0);
    }
    return *this;
  }
  ~RecordMap() { drop(); }

  // A map reading `table` (sorted by name, without repeats, alive as long as the process).
  static RecordMap shared(const Items& table) {
    RecordMap map;
    if (table.size() > MAX_READ) [[unlikely]] {
      map.word_ = own_word(new Items(table));
    } else {
      map.word_ = read_word(table.data(), table.size(), Mode::Shared);
    }
    return map;
  }
  // A map reading the `size` entries from `data` (sorted by name, without repeats), which stay
  // alive and unchanged as long as the map and the maps it is moved into.
  static RecordMap borrow(const value_type* data, std::size_t size) {
    RecordMap map;
    map.set_borrowed(data, size);
    return map;
  }
  // Makes this map the borrow() of the same entries, in place.
  void set_borrowed(const value_type* data, std::size_t size) {
    drop();
    if (size > MAX_READ) [[unlikely]] {
      // More entries than the word counts: held as an array of the map's own.
      word_ = own_word(new Items(data, data + size));
      return;
    }
    word_ = size != 0 ? read_word(data, size, Mode::Borrowed) : 0;
  }

  const_iterator begin() const {
    return mode() == Mode::Own ? own()->data() : reinterpret_cast<const value_type*>(address());
  }
  const_iterator end() const { return begin() + size(); }
  std::size_t size() const { return mode() == Mode::Own ? own()->size() : word_ >> SIZE_SHIFT; }
  bool empty() const { return size() == 0; }

  const_iterator find(std::string_view key) const {
    const const_iterator first = begin();
    const const_iterator last = first + size();
    if (last - first <= SCANNED_UP_TO) {
      // A node's few members: compared for equality, most by their sizes alone.
      for (const_iterator at = first; at != last; ++at) {
        if (at->first.view() == key) {
          return at;
        }
      }
      return last;
    }
    const auto at = lower(key);
    return at != last && at->first == key ? at : last;
  }
  std::size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
  bool contains(std::string_view key) const { return find(key) != end(); }
  const V& at(std::string_view key) const {
    const auto it = find(key);
    if (it == end()) {
      throw std::out_of_range("RecordMap::at");
    }
    return it->second;
  }

  // Sets `key` to `value`; a map reading entries that already hold the pair keeps reading them.
  void insert_or_assign(std::string_view key, V value) {
    const auto at = lower(key);
    const auto offset = static_cast<std::size_t>(at - begin());
    if (at != end() && at->first == key) {
      if (at->second == value) {
        return;
      }
      mine()[offset].second = std::move(value);
      return;
    }
    Items& items = mine();
    items.emplace(items.begin() + static_cast<std::ptrdiff_t>(offset), SharedText(std::string(key)),
                  std::move(value));
  }
  void insert_or_assign(const char* key, V value) {
    insert_or_assign(std::string_view(key), std::move(value));
  }
  void insert_or_assign(const std::string& key, V value) {
    insert_or_assign(std::string_view(key), std::move(value));
  }
  void insert_or_assign(const SharedText& key, V value) {
    const auto at = lower(key.view());
    const auto offset = static_cast<std::size_t>(at - begin());
    if (at != end() && at->first == key) {
      if (at->second == value) {
        return;
      }
      mine()[offset].second = std::move(value);
      return;
    }
    Items& items = mine();
    items.emplace(items.begin() + static_cast<std::ptrdiff_t>(offset), key, std::move(value));
  }
  V& operator[](std::string_view key) {
    const auto offset = static_cast<std::size_t>(lower(key) - begin());
    Items& items = mine();
    auto it = items.begin() + static_cast<std::ptrdiff_t>(offset);
    if (it == items.end() || it->first != key) {
      it = items.emplace(it, SharedText(std::string(key)), V());
    }
    return it->second;
  }
  void reserve(std::size_t count) {
    if (mode() == Mode::Own || size() == 0) {
      mine().reserve(count);
    }
  }
  void clear() {
    if (mode() == Mode::Own) {
      own()->clear();
    } else {
      word_ = 0;
    }
  }
  std::map<std::string, V> to_map() const {
    std::map<std::string, V> out;
    for (const auto& [name, value] : *this) {
      out.emplace(std::string(name.view()), value);
    }
    return out;
  }

  friend bool operator==(const RecordMap& a, const RecordMap& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  template <typename U>
  friend bool operator==(const RecordMap& a, const std::map<std::string, U>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
             return x.first == y.first && x.second == y.second;
           });
  }

private:
  // Shared: a table that lives as long as the process, or nothing; Borrowed: a range another
  // owner keeps; Own: an array of the map's own, which it alone holds.
  enum class Mode : std::uintptr_t { Shared = 0, Borrowed = 1, Own = 2 };
  // `word_`: the kind of map in the low two bits (the entries and the arrays are aligned to 8
  // bytes, so an address leaves them free), the address in the bits up to ADDRESS_BITS (a user
  // address of the 64-bit systems this builds for: 47 bits, or 48), and for a map that reads
  // entries it does not own, their number in the bits above. An address beyond them, which these
  // systems do not hand out, is refused rather than cut (too_far()).
  static_assert(sizeof(std::uintptr_t) == 8, "a record map packs an address into 64 bits");
  static_assert(alignof(value_type) >= 4 && alignof(Items) >= 4);
  static constexpr unsigned ADDRESS_BITS = 48;
  static constexpr unsigned SIZE_SHIFT = ADDRESS_BITS;
  static constexpr std::size_t MAX_READ = (std::size_t(1) << (64 - SIZE_SHIFT)) - 1;
  static constexpr std::uintptr_t MODE_MASK = 3;
  static constexpr std::uintptr_t ADDRESS_MASK = ((std::uintptr_t(1) << ADDRESS_BITS) - 1) & ~MODE_MASK;
  // Up to this many entries a lookup scans rather than searches.
  static constexpr std::ptrdiff_t SCANNED_UP_TO = 8;

  Mode mode() const { return static_cast<Mode>(word_ & MODE_MASK); }
  std::uintptr_t address() const { return word_ & ADDRESS_MASK; }
  Items* own() const { return reinterpret_cast<Items*>(address()); }
  static std::uintptr_t checked(const void* at) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    if ((address & ~ADDRESS_MASK) != 0) [[unlikely]] {
      too_far();
    }
    return address;
  }
  [[noreturn, gnu::cold, gnu::noinline]] static void too_far() {
    throw std::length_error("RecordMap: an address beyond the 48 bits a map holds");
  }
  static std::uintptr_t read_word(const value_type* data, std::size_t size, Mode mode) {
    return checked(data) | (std::uintptr_t(size) << SIZE_SHIFT) |
           static_cast<std::uintptr_t>(mode);
  }
  static std::uintptr_t own_word(Items* items) {
    std::uintptr_t address = 0;
    try {
      address = checked(items);
    } catch (...) {
      delete items;
      throw;
    }
    return address | static_cast<std::uintptr_t>(Mode::Own);
  }
  const_iterator lower(std::string_view key) const {
    return std::lower_bound(begin(), end(), key, [](const value_type& item, std::string_view k) {
      return item.first.view() < k;
    });
  }
  // The entries as an array of this map's own, copied from what it read on the first call.
  Items& mine() {
    if (mode() != Mode::Own) {
      word_ = own_word(new Items(begin(), end()));
    }
    return *own();
  }
  void drop() noexcept {
    if (mode() == Mode::Own) {
      delete own();
      word_ = 0;
    }
  }
  std::uintptr_t word_ = 0;
};

// The identities of a node's children, in order. The lists of an exported tree are ranges of one
// array that the tree's list of records keeps alive (borrow()), so a record costs no allocation
// and counts no reference for them; a list changed after it was made, or copied, holds an array
// of its own (a copy may outlive the records), while a moved list goes on borrowing.
class IdentityList {
public:
  using value_type = std::string;
  using const_iterator = const std::string*;
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  IdentityList() = default;
  IdentityList(std::initializer_list<std::string> items)
      : IdentityList(std::vector<std::string>(items)) {}
  IdentityList(std::vector<std::string> items) {
    if (!items.empty()) {
      own_ = new std::vector<std::string>(std::move(items));
      owned_ = true;
    }
  }
  IdentityList(const IdentityList& other) {
    if (!other.empty()) {
      own_ = new std::vector<std::string>(other.begin(), other.end());
      owned_ = true;
    }
  }
  IdentityList(IdentityList&& other) noexcept
      : data_(other.data_), size_(other.size_), owned_(other.owned_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.owned_ = false;
  }
  IdentityList& operator=(const IdentityList& other) {
    if (this != &other) {
      IdentityList copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  IdentityList& operator=(IdentityList&& other) noexcept {
    if (this != &other) {
      drop();
      data_ = other.data_;
      size_ = other.size_;
      owned_ = other.owned_;
      other.data_ = nullptr;
      other.size_ = 0;
      other.owned_ = false;
    }
    return *this;
  }
  ~IdentityList() { drop(); }

  // The `size` identities from `data`, which stay alive and unchanged as long as the list and
  // the lists it is moved into.
  static IdentityList borrow(const std::string* data, std::size_t size) {
    IdentityList list;
    if (size != 0) {
      list.data_ = data;
      list.size_ = narrow(size);
    }
    return list;
  }

  const_iterator begin() const { return owned_ ? own_->data() : data_; }
  const_iterator end() const { return begin() + size(); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  std::size_t size() const { return owned_ ? own_->size() : size_; }
  bool empty() const { return size() == 0; }
  const std::string& operator[](std::size_t i) const { return begin()[i]; }
  const std::string& front() const { return begin()[0]; }
  const std::string& back() const { return begin()[size() - 1]; }
  std::vector<std::string> list() const { return std::vector<std::string>(begin(), end()); }
  operator std::vector<std::string>() const { return list(); }

  void push_back(std::string hash) {
    std::vector<std::string> items = list();
    items.push_back(std::move(hash));
    *this = IdentityList(std::move(items));
  }
  void clear() { *this = IdentityList(); }

  friend bool operator==(const IdentityList& a, const IdentityList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const IdentityList& a, const std::vector<std::string>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

private:
  static std::uint32_t narrow(std::size_t n) {
    if (n > UINT32_MAX) [[unlikely]] {
      throw std::length_error("IdentityList: more than 4 Gi identities");
    }
    return static_cast<std::uint32_t>(n);
  }
  void drop() noexcept {
    if (owned_) {
      delete own_;
      own_ = nullptr;
      owned_ = false;
    }
  }
  // The borrowed identities, or the array the list owns alone.
  union {
    const std::string* data_ = nullptr;
    std::vector<std::string>* own_;
  };
  std::uint32_t size_ = 0; // of the borrowed identities
  bool owned_ = false;
};

// The comments tied to one node. Most nodes have none, so a list is one pointer until its first
// comment; it reads as a const std::vector<std::string> (an empty one while it has none).
class CommentList {
public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  CommentList() = default;
  CommentList(std::initializer_list<std::string> items)
      : CommentList(std::vector<std::string>(items)) {}
  CommentList(std::vector<std::string> items) {
    if (!items.empty()) {
      items_ = std::make_unique<std::vector<std::string>>(std::move(items));
    }
  }
  CommentList(const CommentList& other)
      : items_(other.items_ ? std::make_unique<std::vector<std::string>>(*other.items_) : nullptr) {
  }
  CommentList(CommentList&&) noexcept = default;
  CommentList& operator=(const CommentList& other) {
    if (this != &other) {
      CommentList copy(other);
      items_ = std::move(copy.items_);
    }
    return *this;
  }
  CommentList& operator=(CommentList&&) noexcept = default;

  const std::vector<std::string>& items() const { return items_ ? *items_ : none(); }
  operator const std::vector<std::string>&() const { return items(); }
  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const std::string& operator[](std::size_t i) const { return (*items_)[i]; }
  const std::string& front() const { return items_->front(); }
  const std::string& back() const { return items_->back(); }

  void push_back(std::string comment) {
    if (!items_) {
      items_ = std::make_unique<std::vector<std::string>>();
    }
    items_->push_back(std::move(comment));
  }
  void clear() { items_.reset(); }

  friend bool operator==(const CommentList& a, const CommentList& b) {
    return a.items() == b.items();
  }
  friend bool operator==(const CommentList& a, const std::vector<std::string>& b) {
    return a.items() == b;
  }

private:
  static const std::vector<std::string>& none() {
    static const std::vector<std::string> empty;
    return empty;
  }
  std::unique_ptr<std::vector<std::string>> items_;
};

struct SourceSpan {
  std::int32_t start_line = 0;
  std::int32_t start_column = 0;
  std::int32_t stop_line = 0;
  std::int32_t stop_column = 0;
  std::int32_t start_index = -1;
  std::int32_t stop_index = -1;
};

struct HiddenToken {
  std::int32_t type = 0;
  std::string text;
  SourceSpan span;
  std::int32_t channel = 0;
};

struct ParseError {
  std::string code;
  std::string message;
  std::int32_t line = 0;
  std::int32_t column = 0;
  std::int32_t start_index = -1;
  std::int32_t stop_index = -1;
  std::string offending_symbol;
  std::string expected_tokens;
  std::string rule_stack;
};

struct ASTNode {
  RecordString hash;
  RecordString class_name;
  SharedText value;
  NodePath path;
  RecordString parent;
  IdentityList children_order;
  RecordMap<bool> method_is_vector;
  RecordMap<bool> method_is_terminal;
  RecordMap<bool> attribute_is_vector;
  RecordMap<bool> attribute_is_terminal;
  RecordMap<SharedText> method_values;
  RecordMap<SharedText> attribute_values;
  SourceSpan span;
  CommentList leading_comments;
  CommentList trailing_comments;
  std::int32_t rule_index = 0;
  std::int32_t child_count = 0;
  SharedText input_stream;
};

// Every member of a record has its default: a fresh record in the list is made without clearing
// its few hundred bytes first.
template <> inline constexpr bool INITIALISED_BY_DEFAULT<ASTNode> = true;

// The records of one parse, in pre-order. The list is the largest block a parse makes and lives
// only until the statements are read: it is mapped apart from the heap. It also keeps alive the
// blocks its records' member maps and child lists borrow (kept()): a list moved keeps them with
// it, a record copied out of it copies what it borrows.
class NodeRecords : public std::vector<ASTNode, MappedAllocator<ASTNode>> {
public:
  using std::vector<ASTNode, MappedAllocator<ASTNode>>::vector;
  NodeRecords() = default;
  NodeRecords(const NodeRecords&) = default;
  NodeRecords(NodeRecords&& other) noexcept = default;
  NodeRecords& operator=(const NodeRecords&) = default;
  NodeRecords& operator=(NodeRecords&& other) noexcept = default;

  // Keeps `block` alive as long as this list (and the lists it is moved into).
  void keep(std::shared_ptr<const void> block) { kept_.push_back(std::move(block)); }
  // The records first, then the blocks they read.
  void clear() noexcept {
    std::vector<ASTNode, MappedAllocator<ASTNode>>::clear();
    kept_.clear();
  }

private:
  std::vector<std::shared_ptr<const void>> kept_;
};

// Error codes of ParseError records.
inline constexpr const char* SYNTAX_ERROR = "SYNTAX_ERROR";
inline constexpr const char* PARSE_EXCEPTION = "PARSE_EXCEPTION";
inline constexpr const char* AMBIGUITY = "AMBIGUITY";
inline constexpr const char* FULL_CONTEXT = "FULL_CONTEXT";
inline constexpr const char* CONTEXT_SENSITIVITY = "CONTEXT_SENSITIVITY";

} // namespace quelm
