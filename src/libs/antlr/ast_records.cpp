#include "ast_records.h"

#include <algorithm>
#include <deque>
#include <ostream>
#include <stdexcept>

namespace quelm {

namespace {

// Installs `fresh` as the made value unless another reader was first; returns the one in place.
template <typename T> const T& install(std::atomic<const T*>& made, T* fresh) {
  const T* expected = nullptr;
  if (made.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    return *fresh;
  }
  delete fresh;
  return *expected;
}

} // namespace

SharedText::SharedText(std::string text) {
  size_ = narrow(text.size());
  if (size_ != 0) {
    auto* body = new detail::TextBody;
    body->text = std::move(text);
    buffer_ = reinterpret_cast<std::uintptr_t>(body);
  }
}

void SharedText::too_long() {
  throw std::length_error("SharedText: a text of 4 GiB or more");
}

const std::string& SharedText::str() const {
  static const std::string empty;
  const std::string* text = buffer_text();
  if (text == nullptr) {
    return empty;
  }
  if (offset_ == 0 && size_ == text->size()) {
    return *text; // the whole buffer: no string of its own needed
  }
  if (const std::string* made = made_.load(std::memory_order_acquire)) {
    return *made;
  }
  return install(made_, new std::string(view()));
}

SharedText SharedText::borrow(const std::string& text) {
  SharedText out;
  if (!text.empty()) {
    // Held without a count, as nothing owns the text.
    out.buffer_ = reinterpret_cast<std::uintptr_t>(&text) | BORROWED;
    out.size_ = narrow(text.size());
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) {
  return out << text.view();
}

std::ostream& operator<<(std::ostream& out, const RecordString& text) {
  return out << text.view();
}

void NodePath::Link::release_chain() const {
  // A deep chain released link by link: each link this one alone holds is detached from its
  // parent before it goes, so no destructor runs inside another. The links of a block own none.
  std::shared_ptr<const Link> next = std::move(parent);
  while (next && next.use_count() == 1) {
    std::shared_ptr<const Link> after = std::move(next->parent);
    next = std::move(after);
  }
}

NodePath::NodePath(std::initializer_list<std::string> hashes) {
  for (const auto& hash : hashes) {
    *this = child(hash);
  }
}

NodePath::NodePath(const std::vector<std::string>& hashes) {
  for (const auto& hash : hashes) {
    *this = child(hash);
  }
}

struct NodePath::OwnLink : Link {
  std::string text;
};

NodePath NodePath::child(std::string hash) const {
  auto link = std::make_shared<OwnLink>();
  link->text = std::move(hash);
  link->hash = &link->text;
  link->up = tail_.get();
  link->parent = tail_;
  link->size = size() + 1;
  return NodePath(std::move(link));
}

NodePath NodePath::parent() const {
  if (!tail_) {
    return NodePath();
  }
  if (tail_->parent || tail_->up == nullptr) {
    return NodePath(tail_->parent);
  }
  // A link of a block: the parent is in the same block (or is its base, which the block holds),
  // so sharing the block keeps it alive.
  return NodePath(std::shared_ptr<const Link>(tail_, tail_->up));
}

struct NodePath::Block::Links {
  NodePath base;
  // One link per record of the tree, alive as long as any of its paths.
  std::vector<Link, MappedAllocator<Link>> links;
  // The identities the block copied, and what keeps alive those it reads in place.
  std::deque<std::string> copies;
  std::vector<std::shared_ptr<const void>> owners;
};

NodePath::Block::Block(const NodePath& base, std::size_t capacity)
    : links_(std::make_shared<Links>()) {
  links_->base = base;
  links_->links.reserve(capacity);
}

NodePath NodePath::Block::child(const NodePath& parent, const std::string& hash) {
  auto& links = links_->links;
  if (links.size() == links.capacity()) {
    return parent.child(hash); // the block never moves the links it holds
  }
  return child_reading(parent, links_->copies.emplace_back(hash));
}

NodePath NodePath::Block::child_reading(const NodePath& parent, const std::string& hash) {
  NodePath path;
  set_child_reading(path, parent, hash);
  return path;
}

void NodePath::Block::set_child_reading(NodePath& path, const NodePath& parent,
                                        const std::string& hash) {
  auto& links = links_->links;
  if (links.size() == links.capacity()) {
    path = parent.child(hash);
    return;
  }
  Link& link = links.emplace_back();
  link.hash = &hash;
  link.up = parent.tail_.get();
  link.size = parent.size() + 1;
  path.drop_made();
  path.tail_ = std::shared_ptr<const Link>(links_, &link);
}

void NodePath::Block::keep(std::shared_ptr<const void> owner) {
  links_->owners.push_back(std::move(owner));
}

const std::string& NodePath::operator[](std::size_t index) const {
  const Link* link = tail_.get();
  for (std::size_t up = size() - 1 - index; up != 0; --up) {
    link = link->up;
  }
  return *link->hash;
}

std::vector<std::string> NodePath::list() const {
  std::vector<std::string> out(size());
  std::size_t i = out.size();
  for (const Link* link = tail_.get(); link != nullptr; link = link->up) {
    out[--i] = *link->hash;
  }
  return out;
}

const std::vector<std::string>& NodePath::to_vector() const {
  if (const auto* made = made_.load(std::memory_order_acquire)) {
    return *made;
  }
  return install(made_, new std::vector<std::string>(list()));
}

bool operator==(const NodePath& a, const NodePath& b) {
  if (a.size() != b.size()) {
    return false;
  }
  const NodePath::Link* x = a.tail_.get();
  const NodePath::Link* y = b.tail_.get();
  // Paths that share a link share everything above it.
  while (x != y) {
    if (*x->hash != *y->hash) {
      return false;
    }
    x = x->up;
    y = y->up;
  }
  return true;
}

bool operator==(const NodePath& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  std::size_t i = b.size();
  for (const NodePath::Link* link = a.tail_.get(); link != nullptr; link = link->up) {
    if (*link->hash != b[--i]) {
      return false;
    }
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const NodePath& path) {
  out << "[";
  const std::vector<std::string> hashes = path.list();
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    out << (i ? ", " : "") << '"' << hashes[i] << '"';
  }
  return out << "]";
}

} // namespace quelm
