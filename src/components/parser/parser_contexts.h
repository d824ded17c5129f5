// The node operations through which the listener and its store read either kind of parse tree:
// the interpreted runtime's tree (antlr4 contexts, terminals and tokens) or the native parser's
// exported records. A `ParseNode` is the handle both accept: nothing, an integer, a text or a node
// of one of the two trees.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/antlr/ast_records.h"

namespace antlr4 {
class Token;
namespace tree {
class ParseTree;
}
} // namespace antlr4

namespace tarnvale::parser {

class ParseNode {
public:
  ParseNode() = default; // absent
  ParseNode(std::nullptr_t) {}
  ParseNode(std::int64_t i) : v_(i) {}
  ParseNode(int i) : v_(static_cast<std::int64_t>(i)) {}
  // A boolean stays one: the interpreted tree keys it as True or False, the native one as 1 or 0.
  ParseNode(bool b) : v_(std::in_place_type<bool>, b) {}
  ParseNode(std::string text) : v_(std::move(text)) {}
  ParseNode(const char* text) : v_(std::string(text)) {}
  ParseNode(const quelm::ASTNode* native) : v_(native) {}
  ParseNode(const antlr4::tree::ParseTree* tree) : v_(tree) {}
  ParseNode(const antlr4::Token* token) : v_(token) {}

  bool is_none() const { return std::holds_alternative<std::monostate>(v_); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&v_); }
  const bool* boolean() const { return std::get_if<bool>(&v_); }
  const std::string* text() const { return std::get_if<std::string>(&v_); }
  const quelm::ASTNode* native() const {
    auto p = std::get_if<const quelm::ASTNode*>(&v_);
    return p ? *p : nullptr;
  }
  const antlr4::tree::ParseTree* tree() const {
    auto p = std::get_if<const antlr4::tree::ParseTree*>(&v_);
    return p ? *p : nullptr;
  }
  const antlr4::Token* token() const {
    auto p = std::get_if<const antlr4::Token*>(&v_);
    return p ? *p : nullptr;
  }
  // The printable form used in messages.
  std::string repr() const;

private:
  std::variant<std::monostate, std::int64_t, bool, std::string, const quelm::ASTNode*,
               const antlr4::tree::ParseTree*, const antlr4::Token*>
      v_;
};

// Distinct texts, each numbered in the order it first came. A walk asks for thousands of them:
// they live in one array, found through an open-addressed table of their numbers, with no
// allocation per text beyond the text itself.
class TextIndex {
public:
  static constexpr std::uint32_t NONE = UINT32_MAX;
  TextIndex() = default;
  TextIndex(std::initializer_list<std::string> texts) : TextIndex(texts.begin(), texts.end()) {}
  template <class It> TextIndex(It first, It last) {
    for (; first != last; ++first)
      insert(*first);
  }
  // The number of `text`, or NONE.
  std::uint32_t find(std::string_view text) const;
  bool contains(std::string_view text) const { return find(text) != NONE; }
  // The number of `text`, given it when new.
  std::uint32_t insert(std::string_view text);
  const std::string& operator[](std::uint32_t number) const { return texts_[number]; }
  std::size_t size() const { return texts_.size(); }
  bool empty() const { return texts_.empty(); }

private:
  // A slot holds a text's number + 1 (0: empty) and the high half of its hash, which settles
  // most probes without reading the text.
  struct Slot {
    std::uint32_t held = 0;
    std::uint32_t tag = 0;
  };
  std::size_t slot_of(std::string_view text, std::size_t hash) const;
  std::vector<std::string> texts_;
  std::vector<std::size_t> hashes_; // of each text
  std::vector<Slot> slots_;
};

// The identity a store gave a node view, kept by the view: which store (its serial number, 0
// for none) and the identity's number there.
struct IssuedMemo {
  std::uint64_t store = 0;
  std::uint32_t number = 0;
};

// The identities (`get_hash`) one walk handed out. Only these are identities: a name that merely
// reads like one ("ID_USER") is the user's name.
using IssuedIds = TextIndex;

// The four node operations of one kind of tree.
class ParserContexts {
public:
  virtual ~ParserContexts() = default;
  virtual std::optional<std::string> get_class_name(const ParseNode& ctx) const = 0;
  virtual std::string get_hash(const ParseNode& ctx) const = 0;
  // The text whose hash `get_hash` gives: nodes with equal texts are one node.
  virtual std::string identity_key(const ParseNode& ctx) const = 0;
  // get_hash(ctx), given the identity_key(ctx) the caller already holds.
  virtual std::string hash_of_key(const ParseNode& ctx, std::string_view key) const {
    (void)key;
    return get_hash(ctx);
  }
  virtual std::optional<std::string> get_text(const ParseNode& ctx, bool escaped = false) const = 0;
  virtual std::string raise_if_feature_used_still_id(const std::string& value,
                                                     const IssuedIds& issued) const = 0;
};

// Trees of the interpreted runtime.
class InterpContexts : public ParserContexts {
public:
  std::optional<std::string> get_class_name(const ParseNode& ctx) const override;
  std::string get_hash(const ParseNode& ctx) const override;
  std::string identity_key(const ParseNode& ctx) const override;
  std::optional<std::string> get_text(const ParseNode& ctx, bool escaped = false) const override;
  std::string raise_if_feature_used_still_id(const std::string& value,
                                             const IssuedIds& issued) const override;
};

// The native parser's exported records.
class NativeContexts : public ParserContexts {
public:
  std::optional<std::string> get_class_name(const ParseNode& ctx) const override;
  std::string get_hash(const ParseNode& ctx) const override;
  std::string identity_key(const ParseNode& ctx) const override;
  std::string hash_of_key(const ParseNode& ctx, std::string_view key) const override;
  std::optional<std::string> get_text(const ParseNode& ctx, bool escaped = false) const override;
  std::string raise_if_feature_used_still_id(const std::string& value,
                                             const IssuedIds& issued) const override;
};

// The interpreted-tree operations the adapter forwards to.
std::string get_class_name_interp(const ParseNode& ctx);
std::string get_hash_interp(const ParseNode& ctx);
std::string identity_key_interp(const ParseNode& ctx);
std::optional<std::string> get_text_interp(const ParseNode& ctx, bool escaped = false);
// ApplicationException "FEATURE-USED-STILL-AS-ID" for a text that is one of the `issued`
// identities.
std::string raise_if_feature_used_still_id_interp(const std::string& value,
                                                  const IssuedIds& issued = {});

} // namespace tarnvale::parser
