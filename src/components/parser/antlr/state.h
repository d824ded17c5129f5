// The store that the parse-tree listener fills while it walks one request: the emitted statement
// records and the keyed facts of the statement being walked, with the listener's recording rules
// (frozen regions, nested queries, kind resolution, de-duplicated registrations).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/parser/antlr/models.h"
#include "components/parser/parser_contexts.h"
#include "value/value.h"

namespace tarnvale::parser {

// A parse-tree node held by a value, as a literal record's "value" holds it. It points into the
// tree it came from, which must outlive the value (the walk that records it). Two of them are
// equal when they hold the same node.
class ParseNodeValue final : public value::Object {
public:
  explicit ParseNodeValue(ParseNode node) : node_(std::move(node)) {}
  const ParseNode& node() const { return node_; }
  std::string type_name() const override;
  std::string repr() const override { return node_.repr(); }
  bool equals(const value::Object& other) const override;
  std::size_t hash() const override;

private:
  ParseNode node_;
};

// A node as a value: absent, an integer, a boolean and a text as themselves, a node of either
// tree or a token as a ParseNodeValue.
value::Value node_to_value(const ParseNode& node);

// What a native record's identity key is made of, and the key's identity number + 1 (0: none).
struct NativeKeyParts {
  std::int32_t span[4] = {}; // start line and column, stop line and column (0, 0 for a terminal)
  bool terminal = false;
  std::uint32_t held = 0;
};

class GlobalListenerState {
public:
  // A non-empty `actions` list is used itself; the adapter defaults to one shared InterpContexts.
  explicit GlobalListenerState(
      value::Value actions = value::Value(),
      std::shared_ptr<const ParserContexts> parser_rule_contexts = nullptr);

  std::shared_ptr<const ParserContexts> parser_rule_contexts;

  // The adapter's operations.
  std::optional<std::string> get_class_name(const ParseNode& node) const;
  std::string get_hash(const ParseNode& node) const;
  std::optional<std::string> get_text(const ParseNode& node, bool escaped = false) const;
  std::string raise_if_feature_used_still_id(const std::string& value) const;
  // Remembers an identity handed out for a node of this walk (and gives it back).
  const std::string& note_issued(const std::string& id) const;
  // The identity of a node in this walk: its hash, or a longer one where another node of the
  // walk already holds that hash.
  std::string issue_id(const ParseNode& node) const;
  // The same, remembered in `memo` for this store: a view asks through its own memo.
  std::string issue_id(const ParseNode& node, IssuedMemo& memo) const;
  // The same as a text value, one per identity of the store: the records, keys and references
  // that hold an identity share its text (and its hash) rather than each making its own.
  value::Value issue_id_value(const ParseNode& node, IssuedMemo& memo) const;

  GlobalListenerState(const GlobalListenerState& other);
  GlobalListenerState& operator=(const GlobalListenerState& other);

  // Keys are the members' texts.
  value::Value values;
  // Declares that nothing but this store's own operations changes `values` from now on (no
  // host view of it, no copy of the store): the store then remembers where each of its entries
  // lies rather than looking it up at every record. A copy of the store shares `values` and
  // ends this on both.
  void keep_entry_places() const;

  void init_values();
  // Appends a copy of `action` with "query_num" set.
  void add_action(const value::Value& action, std::int64_t query_num = 0);
  const value::Value& get_actions() const { return actions_; } // the list itself

  void set_value(AntlrSetValueEnum context, value::Value feature_value,
                 const std::optional<std::string>& feature_hash = std::nullopt);
  // set_value under an identity already held as a text value (issue_id_value).
  void set_value_by_id(AntlrSetValueEnum context, value::Value feature_value,
                       const value::Value& feature_hash);
  value::Value drop_value(AntlrSetValueEnum context,
                          const std::optional<std::string>& feature_hash = std::nullopt);
  value::Value get_value(AntlrSetValueEnum context,
                         const std::optional<std::string>& feature_hash = std::nullopt,
                         const value::Value& default_value = value::Value()) const;
  value::Value get_values(AntlrSetValueEnum context,
                          const value::Value& default_value = value::Value()) const;

  // A readable text of a node for traces and messages.
  std::optional<std::string> display_feature(const ParseNode& node, bool none_if_not_exist = false,
                                             bool value_if_possible = false) const;
  // The same for a node view, whose identity the view remembers.
  std::optional<std::string> display_feature(const ParseNode& node, IssuedMemo& memo) const;
  // That text as a value (none for none): an identity as the shared value issue_id_value gives.
  value::Value display_feature_value(const ParseNode& node, IssuedMemo& memo) const;
  // Registers a literal or a feature reference under REGISTER_TOKEN and returns the identity.
  std::string get_hash_and_log(const ParseNode& node, const std::string& type_,
                               bool can_be_none = false);

private:
  value::Value actions_;
  mutable IssuedIds issued_ids_; // what get_hash handed out, for raise_if_feature_used_still_id
  // The text values of issued identities by number, made when first asked for (none until then).
  mutable std::vector<value::Value> id_values_;
  // The identity keys met other than native records' (remembered_ holds those), and the number
  // among issued_ids_ of each one's identity.
  mutable TextIndex keys_;
  mutable std::vector<std::uint32_t> id_of_key_;
  // The identity number of each native record's key met, by what the key is made of (a
  // terminal's by its start alone, as its key is): the listener asks for most nodes' identities
  // more than once, and a rule node often spans what its only child spans.
  using Remembered = NativeKeyParts;
  mutable std::vector<Remembered> remembered_; // open addressing; a power of two in size
  mutable std::size_t remembered_count_ = 0;
  bool remember_records_ = false;
  // Unique to this store (a copy takes its own), so a memo never answers for another store.
  std::uint64_t serial_ = 0;
  std::uint32_t issue_number(const ParseNode& node) const;
  std::optional<std::string> display_of(const ParseNode& node, const std::string& hash,
                                        bool none_if_not_exist, bool value_if_possible) const;
  void remember(const Remembered& entry) const;
  std::uint32_t issue_new(std::string_view key, const ParseNode& node) const;
  const NativeKeyParts* remembered(const NativeKeyParts& parts) const; // null when not met
  // Where each entry of `values` lies (null: none), once looked up, while keep_entry_places
  // holds; any change to `values` made here forgets them.
  mutable std::vector<const value::Value*> entry_places_;
  mutable bool keep_places_ = false;
  void forget_entry_places() const;
  bool has_entry(AntlrSetValueEnum key) const;
  value::Value entry(AntlrSetValueEnum key) const;           // None when missing
  const value::Value* entry_at(AntlrSetValueEnum key) const; // null when missing
  bool entry_is_none(AntlrSetValueEnum key) const;           // missing or None
  // set_value's rules; `feature_hash` is a text value, or none for an entry of its own.
  void store_value(AntlrSetValueEnum context, value::Value feature_value,
                   const value::Value* feature_hash);
};

} // namespace tarnvale::parser
