// A predictive parser of our own for the forms that make up most requests (SELECT and WITH lists
// of feature definitions, expressions, ORDER BY / WHERE / LIMIT). It builds the generated
// parser's own tree, the same context classes, children, labelled members and start/stop tokens,
// so the export runs on it unchanged; where it is not sure how the generated parser would decide,
// or the text has a syntax error, it declines and the generated parser runs instead, which stays
// the reference and the path that words every syntax error.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "antlr4-runtime.h"
#include "quelm_parse.h"

namespace quelm {

// Owns the nodes of a tree the predictive parser built, as the generated parser's tracker owns
// its own: every context and terminal node lives until the arena is cleared or destroyed. The
// children lists of the contexts it makes live in it too (a long text has tens of thousands of
// them, and a heap block each cost more to make and free than the rest of a context): such a list
// is filled through add_child() only, which grows it within the arena, never by the vector itself.
class ParseTreeArena {
#if defined(__GLIBCXX__)
  // The three pointers of a children list, which the arena points at room of its own: a list of
  // the standard allocator has no other way to take memory it must not free. First in the class,
  // as the inline members below use it.
  struct ChildListRoom : std::vector<antlr4::tree::ParseTree*> {
    using List = std::vector<antlr4::tree::ParseTree*>;
    static auto& pointers(List& list) { return list.*(&ChildListRoom::_M_impl); }
    static void set(List& list, antlr4::tree::ParseTree** begin, std::size_t size,
                    std::size_t capacity) {
      auto& impl = pointers(list);
      impl._M_start = begin;
      impl._M_finish = begin + size;
      impl._M_end_of_storage = begin + capacity;
    }
    static void let_go(List& list) { set(list, nullptr, 0, 0); }
  };
#endif

public:
  ParseTreeArena() = default;
  ParseTreeArena(const ParseTreeArena&) = delete;
  ParseTreeArena& operator=(const ParseTreeArena&) = delete;
  ~ParseTreeArena() {
    clear();
  }

  template <typename T, typename... Args> T* make(Args&&... args) {
    T* node = new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    nodes_.push_back(node);
    return node;
  }
  void clear();
  std::size_t size() const {
    return nodes_.size();
  }
  // Room for about `nodes` nodes, so that the list of them does not grow by steps.
  void reserve(std::size_t nodes) {
    nodes_.reserve(nodes);
    lists_.reserve(nodes);
  }

  // Gives the children list of `context` (made by make(), its list still empty) room for
  // `capacity` children in the arena. Inline, as add_child(): they run for every node.
  [[gnu::always_inline]] void give_children_room(antlr4::ParserRuleContext* context,
                                                 std::size_t capacity) {
#if defined(__GLIBCXX__)
    // A list that held children would lose them and leak its block when its pointers are set.
    assert(context->children.empty());
    auto** room = static_cast<antlr4::tree::ParseTree**>(
        allocate(capacity * sizeof(antlr4::tree::ParseTree*), alignof(antlr4::tree::ParseTree*)));
    lists_.push_back(context);
    ChildListRoom::set(context->children, room, 0, capacity);
#else
    context->children.reserve(capacity);
#endif
  }
  // Appends `child` to the children of `context`, whose list give_children_room() placed here.
  [[gnu::always_inline]] void add_child(antlr4::ParserRuleContext* context,
                                        antlr4::tree::ParseTree* child) {
#if defined(__GLIBCXX__)
    auto& list = ChildListRoom::pointers(context->children);
    if (list._M_finish == list._M_end_of_storage) [[unlikely]] {
      grow_children(context);
    }
    *list._M_finish++ = child;
#else
    context->children.push_back(child);
#endif
  }

private:
  void* allocate(std::size_t size, std::size_t align) {
    // Alignments are powers of two.
    const std::size_t skip = (0 - reinterpret_cast<std::uintptr_t>(next_)) & (align - 1);
    if (next_ == nullptr || skip + size > left_) {
      return allocate_in_new_block(size, align);
    }
    std::byte* at = next_ + skip;
    next_ += skip + size;
    left_ -= skip + size;
    return at;
  }
  void* allocate_in_new_block(std::size_t size, std::size_t align);
  void grow_children(antlr4::ParserRuleContext* context);
  std::vector<antlr4::tree::ParseTree*> nodes_;
  // The contexts whose children lists live in the arena: the lists are let go before the
  // contexts are destroyed, so that no vector frees a block of the arena.
  std::vector<antlr4::ParserRuleContext*> lists_;
  // The large blocks of a long text are mapped apart from the heap (mapped_memory.h).
  struct Block {
    std::byte* at;
    std::size_t bytes;
  };
  std::vector<Block> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

// Parses the filled token stream from `rule` and returns the root of the tree (owned by `arena`),
// or null when the parser declines: a form it does not take, a syntax error, nesting deeper than
// it goes, the expression entry rule, or the parser turned off. A declined parse leaves the
// token stream where it was (filled) and the arena empty; a taken one leaves the stream on the
// end of input, where the generated parser leaves it.
antlr4::ParserRuleContext* predictive_parse(antlr4::CommonTokenStream& tokens, StartRule rule,
                                            ParseTreeArena& arena);
// The same with the nodes made in a generated parser's tracker, which then owns the tree as it
// owns its own.
antlr4::ParserRuleContext* predictive_parse(antlr4::CommonTokenStream& tokens, StartRule rule,
                                            antlr4::tree::ParseTreeTracker& tracker);

// On unless TV_PREDICTIVE_OFF is set in the environment; tests turn it off to compare with the
// generated parser.
void set_predictive_parser(bool enabled);
bool predictive_parser_enabled();

// Where the last parse on this thread declined: a line of the parser's source (0: it did not
// decline; -1: it was off). For the tools that measure what the parser takes.
int predictive_parser_last_decline();
// Which token it was on then, counting the tokens on the default channel (-1: none).
std::ptrdiff_t predictive_parser_last_decline_token();

} // namespace quelm
