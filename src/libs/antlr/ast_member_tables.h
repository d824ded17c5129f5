// The member-name tables and child readers of the generated context classes. The readers and the
// per-class name lists are generated from QuelmParser.h at build time
// (scripts/gen_child_readers.py); this header declares what the generated source defines and the
// recording helpers it calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "antlr4-runtime.h"
#include "ast_records.h"

namespace quelm {

using NameTable = std::map<std::string, std::vector<std::string>, std::less<>>;

// Class name (without "Context") -> labelled-member names, in declaration order; lists of tokens
// are left out. Classes without labelled members have no entry.
const NameTable& attribute_names_by_context();
// Class name -> argument-less child accessor names (rule, rule list and terminal accessors), in
// declaration order. Classes without such accessors have no entry.
const NameTable& method_names_by_context();

namespace detail {

// Room for an identity: "0x" and two digits per byte of an address.
inline constexpr std::size_t NODE_HASH_ROOM = 2 + 2 * sizeof(std::uintptr_t);

#if defined(__SSE2__)
// The 16 hexadecimal digits of `value`, most significant first, in one vector register.
inline __m128i hex_digits(std::uint64_t value) {
  // The bytes most significant first, each split into its two nibbles, each nibble a digit.
  const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(__builtin_bswap64(value)));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
  const __m128i low = _mm_and_si128(bytes, nibble);
  const __m128i nibbles = _mm_unpacklo_epi8(high, low);
  // Nibbles from 10 up take the letters: 'a' is 39 past where '0' + 10 would be.
  const __m128i letters =
      _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
}
#endif

// Writes the identity of `node` ending before `end` (room for "0x" and 16 digits); returns where
// it begins. Every node's identity is written, some several times: all 16 digits are made at
// once, in one vector register, and the leading zeros then left out.
inline char* write_node_hash(const antlr4::tree::ParseTree* node, char* end) {
  static_assert(sizeof(std::uintptr_t) == 8, "identities are written for 64-bit addresses");
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
  if (value == 0) {
    *--end = '0';
    return end;
  }
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 16), hex_digits(value));
#else
  for (std::size_t i = 0; i < 16; ++i) {
    end[-1 - static_cast<std::ptrdiff_t>(i)] = "0123456789abcdef"[(value >> (4 * i)) & 0xF];
  }
#endif
  const auto digits = static_cast<std::size_t>((67 - __builtin_clzll(value)) / 4);
  char* p = end - digits;
  *--p = 'x';
  *--p = '0';
  return p;
}

#if defined(__SSE2__) && defined(__SIZEOF_INT128__)
// The identity of `node` as the first bytes of a 16-byte block, zeros after it, when it has at
// most 15 characters (an address of user space has 12 or 13 digits); false for a longer one and
// for the null node. Made in registers and stored once: a block read back from the bytes
// write_node_hash stores one by one waits for those stores to reach the cache first, and every
// node's identity is copied that way.
inline bool short_node_hash(const antlr4::tree::ParseTree* node, unsigned char (&block)[16],
                            std::size_t& size) {
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
  if (value == 0) {
    return false;
  }
  const auto digits = static_cast<std::size_t>((67 - __builtin_clzll(value)) / 4);
  if (digits > 13) {
    return false;
  }
  const __m128i text = hex_digits(value);
  // The 16 digits, most significant first, as one little-endian number: the last `digits` of
  // them shifted down behind "0x".
  using Block = unsigned __int128;
  const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(text));
  const auto second = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(text, 8)));
  const Block all = (static_cast<Block>(second) << 64) | first;
  const Block identity = ((all >> (8 * (16 - digits))) << 16) | Block{'0' | ('x' << 8)};
  std::memcpy(block, &identity, sizeof(block));
  size = digits + 2;
  return true;
}
#endif

using Reader = void (*)(antlr4::ParserRuleContext*, ASTNode&);

struct NamedReader {
  const char* name;
  Reader read;
};

struct ContextReaders {
  std::type_index type;
  const char* class_name;
  std::vector<NamedReader> attributes;
  std::vector<NamedReader> methods;
};

// What a parse-tree node is, told by its run-time class: the answer of the dynamic casts,
// remembered per class on each thread (a cast walks the class hierarchy; a tree has few classes).
enum class NodeKind { Rule, Terminal, Error, Other };

struct MethodFlags;

// All that the export asks of a node's class, found once per class and thread: its kind, its
// readers (null when it has none) and the class name its records carry ("Terminal", "Error", or
// the context class name without "Context").
struct ClassInfo {
  const std::type_info* type = nullptr;
  NodeKind kind = NodeKind::Other;
  const ContextReaders* readers = nullptr;
  // Shared with every record of the class (for the generated classes, a name kept for the
  // process, so a copy counts no references).
  RecordString class_name;
  // The class's accessor flags once asked for (method_flags), kept here so that a node of a known
  // class finds them without a lookup.
  mutable const MethodFlags* flags = nullptr;
  // The export's plan of the class's readers once made (ast_export.cpp), kept likewise.
  mutable const void* export_plan = nullptr;
};
const ClassInfo& class_info(const antlr4::tree::ParseTree& node);

inline NodeKind kind_of(const antlr4::tree::ParseTree& node) {
  return class_info(node).kind;
}
// The node as a rule node / as a terminal (an error node is one too), or null.
inline antlr4::ParserRuleContext* as_rule(antlr4::tree::ParseTree* node) {
  return node != nullptr && kind_of(*node) == NodeKind::Rule
             ? static_cast<antlr4::ParserRuleContext*>(node)
             : nullptr;
}
inline antlr4::tree::TerminalNode* as_terminal(antlr4::tree::ParseTree* node) {
  if (node == nullptr) {
    return nullptr;
  }
  const NodeKind kind = kind_of(*node);
  return kind == NodeKind::Terminal || kind == NodeKind::Error
             ? static_cast<antlr4::tree::TerminalNode*>(node)
             : nullptr;
}

// One entry per generated context class, in the order of the generated header (generated).
const std::vector<ContextReaders>& context_readers();
// The entry of a node's exact run-time class, or null.
inline const ContextReaders* readers_for(const antlr4::ParserRuleContext& node) {
  return class_info(node).readers;
}

// The accessor flags of a class: every accessor's name with whether it gives a list, and with
// whether it gives a token.
struct MethodFlags {
  RecordMap<bool>::Items is_vector;
  RecordMap<bool>::Items is_terminal;
};
// The flags of the class of `node` (whose readers are `readers`), made from the first node of the
// class asked about and kept for the process.
const MethodFlags& method_flags(const ContextReaders& readers, antlr4::ParserRuleContext* node);

// The name of a reader as a record's member maps hold it: for the names of the generated readers
// one text kept for the process, so that records share it.
SharedText member_name(const char* name);

// Where the readers write while a tree is exported: the identity lists of all the tree's records
// one after another, and the members of the node being read, which the export then sorts and
// keeps as ranges of one block (see ast_export.cpp) rather than as maps of each record's own.
// Only the values of accessors are written: their flags are the class's (method_flags).
struct MemberSink {
  struct Entry {
    const char* name;
    std::size_t offset; // of the identity list in `texts`
    std::size_t size;
    bool is_vector;
    bool is_terminal;
    // The name as the record's maps hold it, when the export knows it already (else null).
    const SharedText* key = nullptr;
  };
  std::string texts;
  std::vector<Entry> methods;
  std::vector<Entry> attributes;
};
// While one lives, the recording helpers on this thread write into `sink` instead of the record
// they are given (scopes nest; a null sink restores writing into records).
class SinkScope {
public:
  explicit SinkScope(MemberSink* sink);
  ~SinkScope();
  SinkScope(const SinkScope&) = delete;
  SinkScope& operator=(const SinkScope&) = delete;

private:
  MemberSink* previous_;
};

// Recording helpers used by the generated readers.
void record_rule_member(const char* name, antlr4::ParserRuleContext* child, ASTNode& out);
void record_list_member(const char* name, const std::vector<antlr4::ParserRuleContext*>& children,
                        ASTNode& out);
template <typename T>
void record_list_member(const char* name, const std::vector<T*>& children, ASTNode& out) {
  if (children.empty()) {
    return;
  }
  std::vector<antlr4::ParserRuleContext*> nodes(children.begin(), children.end());
  record_list_member(name, nodes, out);
}
void record_token_member(antlr4::ParserRuleContext* node, const char* name, antlr4::Token* token,
                         ASTNode& out);
void record_single_accessor(const char* name, bool terminal, antlr4::tree::ParseTree* child,
                            ASTNode& out);
void record_list_accessor(const char* name, const std::vector<antlr4::tree::ParseTree*>& children,
                          ASTNode& out);
template <typename T>
void record_list_accessor(const char* name, const std::vector<T*>& children, ASTNode& out) {
  std::vector<antlr4::tree::ParseTree*> nodes(children.begin(), children.end());
  record_list_accessor(name, nodes, out);
}
// An accessor's answer found among the children of `node`: the first terminal child whose token
// is of `type`; the first rule child (or every one) of rule `rule`.
void record_token_accessor(const char* name, std::size_t type, antlr4::ParserRuleContext* node,
                           ASTNode& out);
void record_rule_accessor(const char* name, std::size_t rule, antlr4::ParserRuleContext* node,
                          ASTNode& out);
void record_rule_list_accessor(const char* name, std::size_t rule, antlr4::ParserRuleContext* node,
                               ASTNode& out);

// What an accessor reader gives: the first terminal child of a token type, the first rule child
// of a rule, or every rule child of a rule (`key` is the type or the rule index). Unknown for a
// reader that is none of these.
struct AccessorShape {
  enum class Kind : std::uint8_t { Unknown, Token, Rule, RuleList };
  Kind kind = Kind::Unknown;
  std::size_t key = 0;
};
// The shape of an accessor reader, found by running it once on a node without children in a mode
// where the accessor helpers note what they were asked for and read nothing.
AccessorShape accessor_shape(Reader read);

// While one lives, the readers of `node` sort its children into terminals and rule nodes once,
// rather than each accessor testing every child's type again (on this thread; scopes nest).
class ChildScan {
public:
  explicit ChildScan(antlr4::ParserRuleContext* node);
  ~ChildScan();
  ChildScan(const ChildScan&) = delete;
  ChildScan& operator=(const ChildScan&) = delete;

  // From here on the record being read already holds its class's accessor flags (method_flags),
  // so the accessor readers record only the values.
  void flags_in_place() { kinds_->flags_in_place = true; }
  // Gives the children their identities, as the export has written them: `identities` holds one
  // per child that is not null, in order, and lives as long as the scan.
  void identities(const std::string* identities);

  struct Kinds {
    const antlr4::ParserRuleContext* node = nullptr;
    // Per child, in order: the child, what it is, and its token type (a terminal's) or rule
    // index (a rule node's), read once rather than by every accessor.
    struct Child {
      antlr4::tree::ParseTree* node;
      std::size_t key;
      NodeKind kind;
      // The child's identity when the export gave it (else null: it is written again).
      const std::string* identity;
    };
    std::vector<Child> children;
    bool flags_in_place = false;
  };

private:
  Kinds own_;
  Kinds* kinds_;
  Kinds* previous_;
};

} // namespace detail
} // namespace quelm
