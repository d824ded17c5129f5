// Node operations over the native parser's exported records: the node identity ("ID_" and the
// digest of the node's position key), its text and class name, the still-an-id check, the
// conversion of a record into a mapping for debug output, the native-record test and the search
// for syntax-tree nodes inside nested values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "components/parser/parser_contexts.h"
#include "libs/antlr/ast_records.h"
#include "value/value.h"

namespace tarnvale::parser {

// Identity of a node: absent -> "NONE", an integer -> its digits, a text -> itself, a terminal ->
// "terminal-line-column", a rule node -> "rule-startline-startcolumn-stopline-stopcolumn"; then
// "ID_" + alphanum_hash of that key. ApplicationException "ERROR-IN-GET-HASH" on failure.
std::string get_hash_native(const ParseNode& ctx);
// "ID_" + alphanum_hash of a key position_key gave.
std::string native_hash_of_key(std::string_view key);
// The node's text without enclosing quotes; with `escaped`, " as &quot; and <EOF> as (EOF).
std::optional<std::string> get_text_native(const ParseNode& ctx, bool escaped = false);
std::optional<std::string> get_class_name_native(const ParseNode& ctx);
// ApplicationException "FEATURE-USED-STILL-AS-ID" for a text that is one of the `issued`
// identities.
std::string raise_if_feature_used_still_id_native(const std::string& value,
                                                  const IssuedIds& issued = {});

// The elements as text joined by "-".
std::string cc(const std::vector<std::string>& arr);
// The text of a node's position key (before the digest).
std::string position_key(const ParseNode& ctx);
// The same for a native record, written into `buffer` (which the view then shows).
using PositionKeyBuffer = char[64];
std::string_view native_position_key(const quelm::ASTNode& record, PositionKeyBuffer& buffer);
// The same from what it is made of: a terminal's start (line, column), or a rule node's start
// and stop (line, column, line, column).
std::string_view native_position_key(bool terminal, const std::int32_t (&span)[4],
                                     PositionKeyBuffer& buffer);
// Escapes a node text the way the trace writes it.
std::string escape_node_text(std::string text);

// The 18 fields of a record, in alphabetical order; `span` as a six-key mapping.
value::Value ast_node_to_dict(const quelm::ASTNode& node);
value::Value source_span_to_dict(const quelm::SourceSpan& span);

// The node records of one parse as a debug record holds them ("native_nodes"): the value shares
// the parse's records, and each node reads as its dictionary (ast_node_to_dict) only when it is
// read, so that a request whose nested compilations parse hundreds of texts keeps each parse's
// nodes once, not a dictionary per node and a copy of it. It reads as the list of those
// dictionaries: by length, index and iteration, and through `to_json` where it is written.
class NativeNodeList final : public value::Object {
public:
  explicit NativeNodeList(std::shared_ptr<const quelm::NodeRecords> nodes)
      : nodes_(std::move(nodes)) {}
  // The list of the nodes' dictionaries, made anew at each call.
  value::Value dicts() const;

  std::string type_name() const override { return "NativeNodeList"; }
  std::optional<value::Value> getattr(std::string_view name) const override; // to_json
  std::optional<value::Value> getitem(const value::Value& key) const override;
  std::optional<std::size_t> len() const override { return nodes_ ? nodes_->size() : 0; }
  std::optional<value::Value::List> iterate() const override { return dicts().items(); }
  bool truthy() const override { return nodes_ && !nodes_->empty(); }
  std::string repr() const override { return dicts().repr(); }

private:
  std::shared_ptr<const quelm::NodeRecords> nodes_;
};

// A record of the native parser held by a value: the value shares the record, so that what a
// search finds is the record itself. Its fields read as attributes.
class NativeStruct final : public value::Object {
public:
  using Record =
      std::variant<quelm::ASTNode, quelm::SourceSpan, quelm::HiddenToken, quelm::ParseError>;
  explicit NativeStruct(Record record) : record_(std::move(record)) {}

  const Record& record() const { return record_; }
  Record& record() { return record_; }
  const quelm::ASTNode* ast_node() const { return std::get_if<quelm::ASTNode>(&record_); }

  std::string type_name() const override; // "ASTNode", "SourceSpan", ...
  std::optional<value::Value> getattr(std::string_view name) const override;
  std::string repr() const override; // <native_syntax.ASTNode object>

private:
  Record record_;
};

// A value holding a new native record.
value::Value native_struct(NativeStruct::Record record);

// The fields of any native record, in alphabetical order; TypeError for a value that holds none.
value::Value ast_node_to_dict(const value::Value& record);

// Whether a value holds a record of the native parser: never for texts, numbers, booleans, byte
// strings, absent or callables.
bool _is_native_struct(const value::Value& obj);

// Every syntax-tree node inside a nested value, depth first, each with its path ("a[0].b"):
// nodes are not searched inside; mappings, lists, tuples and other iterables are; integers and
// texts hold none. ApplicationException "UNKNOWN-OBJECT" for a value of any other kind (absent,
// a float, a byte string, another object) and "CYCLIC-OBJECT" for a container that holds itself.
std::vector<std::pair<std::string, value::Value>> find_ast_nodes(const value::Value& obj,
                                                                 const std::string& path = "");

} // namespace tarnvale::parser
