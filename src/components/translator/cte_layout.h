// The CTE layout: one flat plan of common table expressions per compilation.
//
// Stage builders do not nest WITH blocks as text inside text. Each registers the SQL body of its
// CTE with a `CteLayout` and refers to the CTEs the body reads through placeholder tokens handed
// out by `placeholder` ("__CTEPH_<hash>_<layer>[_<sub>]__") or through a token's legacy name
// ("CTE_<hash>_<layer>"). A registered CTE is named at once from its kind and feature
// (step_order_id, final), numbered _2, _3, ... when a name repeats. When every stage is in, the
// layout orders the CTEs by their dependencies, writes one WITH block that ends in the body of the
// final CTE, and replaces every token by the name of its CTE.
//
//   CteLayout layout;
//   std::string t0 = layout.placeholder("CTE_ABC_", 0), t1 = layout.placeholder("CTE_ABC_", 1);
//   layout.register_cte({.placeholder = t0, .body = "SELECT 1 AS k"});
//   layout.register_cte({.placeholder = t1, .body = "SELECT k FROM " + t0, .depends_on = {t0},
//                        .cte_type = CteTypeEnum::FINAL});
//   layout.assemble_flat(); // "WITH\nstep AS (\nSELECT 1 AS k\n)\nSELECT k FROM step\n"
//
// A token left in the assembled SQL that no CTE was registered for is refused with the code
// CTE_PLACEHOLDER_UNRESOLVED, never handed on.
//
// The layout is also a dynamic object: engine code holding it as a value (the stage parameter
// "cte_layout") calls the same operations by attribute, positionally or by name, and reads and
// writes the three members that stage builders share with it (`_nodes`, `_insertion_order`,
// `_placeholder_to_name`): those are value containers, so every reader sees one table.
//
// A WITH block holding a recursive CTE is written "WITH RECURSIVE" once, at its head.
//
// A layout belongs to the compilation that created it and is used by that compilation's thread;
// it takes no lock. The naming and extraction functions are pure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shared/enums.h"
#include "shared/request_context.h"
#include "value/value.h"

namespace tarnvale::translator {

using shared::CteTypeEnum;

// The logger of the layout's warnings.
inline constexpr std::string_view CTE_LAYOUT_LOGGER =
    "tarnvale._engine.components.translator.cte_layout";

// The code of a query that still holds a placeholder token no CTE was registered for.
inline constexpr std::string_view CTE_PLACEHOLDER_UNRESOLVED = "CTE-PLACEHOLDER-UNRESOLVED";

// Refuses SQL that still holds the given placeholder tokens (UserException
// CTE_PLACEHOLDER_UNRESOLVED naming them).
[[noreturn]] void raise_unresolved_placeholders(const std::vector<std::string>& tokens);

// --- Naming -------------------------------------------------------------------------------------

// Kind -> name prefix, for all members of CteTypeEnum; a kind outside it takes "cte".
const std::vector<std::pair<CteTypeEnum, std::string_view>>& type_prefix_map();
std::string_view cte_type_prefix(std::optional<CteTypeEnum> cte_type);

// The kind a dynamic value stands for: a member, or a text equal to a member's value; none for
// anything else.
std::optional<CteTypeEnum> cte_type_of(const value::Value& cte_type);

// prefix + "_" + the sanitized feature name when there is a non-empty one; else prefix + "_" +
// layer when a layer is given (not sanitized: step_-1); else the prefix.
std::string compute_semantic_cte_name(std::optional<CteTypeEnum> cte_type,
                                      const std::optional<std::string>& feature_name = std::nullopt,
                                      std::optional<std::int64_t> layer = std::nullopt);

// Lower-cased; every character that is not a letter, a numeric character or "_" becomes one "_";
// "cte_" in front when the result is empty or does not begin with a letter.
std::string _sanitize_cte_name(std::string_view name);

// "CTE_" + hash + "_" + layer for a token "__CTEPH_<hash>_<layer>[_<anything>]__" whose hash is
// ASCII letters and digits and whose layer is decimal digits; none otherwise.
std::optional<std::string> _placeholder_to_legacy_cte_name(std::string_view placeholder);

// --- Body extraction ----------------------------------------------------------------------------

// The body of a text "name AS ( body )": the first expression when no name is given (the text must
// begin with it), the leftmost "target_name AS (" otherwise (letter case ignored, the name taken
// literally). The text itself, trimmed, when no head is recognised; everything after the head when
// its parenthesis is never closed. Trailing blanks and commas are trimmed off the body.
std::string extract_cte_body(std::string_view cte_sql,
                             const std::optional<std::string>& target_name = std::nullopt);

// The byte offset of the ")" matching the "(" at `open_paren_pos`, skipping parentheses inside
// '...' literals (doubled quotes; backslash escapes in E'...') and "..." identifiers; -1 when the
// position holds no "(" or nothing closes it.
std::int64_t _find_matching_sql_paren(std::string_view sql, std::int64_t open_paren_pos);

// --- Nodes --------------------------------------------------------------------------------------

// One CTE in the flat plan.
class CTENode final : public value::Object {
public:
  CTENode(std::string name, std::string sql_body, value::Value depends_on = {},
          value::Value cte_type = shared::to_value(CteTypeEnum::STANDARD),
          std::optional<std::string> grain = std::nullopt, std::int64_t depth = 0,
          std::string query_path = "", std::optional<std::string> feature_name = std::nullopt,
          bool is_recursive = false, bool absorbed = false);

  std::string name;     // its key in the node table and its name in the WITH block
  std::string sql_body; // as registered: tokens are resolved at assembly
  // The CTEs the body reads, as the registering code named them: a list value (none gives a new
  // empty list). Only entries that name nodes of the table order the assembly.
  value::Value depends_on;
  value::Value cte_type; // a CteTypeEnum member as a rule; stored as given
  std::optional<std::string> grain;
  std::int64_t depth = 0;
  std::string query_path; // the compilation that registered the node
  std::optional<std::string> feature_name;
  bool is_recursive = false;
  // The node's SQL is already inside another CTE's body: kept and found, but not written.
  bool absorbed = false;
  // The syntax tree of the body when the syntax-tree emitter registered it (tokens unresolved),
  // else none.
  value::Value sql_tree = {};

  std::optional<CteTypeEnum> kind() const { return cte_type_of(cte_type); }
  // FINAL or FINAL_ARRAY: the body is the closing statement of the query.
  bool is_final() const;
  // The member name of the kind ("STANDARD"), or the text of a value that is no member.
  std::string kind_name() const;

  std::string type_name() const override { return "CTENode"; }
  std::optional<value::Value> getattr(std::string_view attr) const override;
  void setattr(std::string_view attr, const value::Value& v) override;
  std::string repr() const override;
  bool equals(const value::Object& other) const override;
};
using CTENodePtr = std::shared_ptr<CTENode>;

// --- The names of one query ---------------------------------------------------------------------

// The CTE names one query has given, nested queries included. A nested compilation writes its own
// WITH block inside a CTE body of the query around it, and an inner CTE that took an outer CTE's
// name would hide it from every inner body that reads the outer one: so the layouts of the
// compilations one query encloses draw their names from one table.
struct CteNameTable {
  value::Value counters = value::Value::dict(); // base name -> how many names were made from it
  std::unordered_set<std::string> taken;        // every name given
};
using CteNameTablePtr = std::shared_ptr<CteNameTable>;

// The table the layouts made now draw from; none outside a query's compilation, where each layout
// has a table of its own.
extern const shared::ContextVar<CteNameTablePtr> cv_cte_name_table;

// Set for the compilation of a query at its outermost fetch: none when an enclosing compilation
// already holds a table, which its nested ones share.
std::optional<shared::ScopedValue<CteNameTablePtr>> open_cte_name_table();

// --- The layout ---------------------------------------------------------------------------------

struct RegisterCteArgs {
  std::string placeholder;
  std::string body;
  std::vector<std::string> depends_on = {};
  CteTypeEnum cte_type = CteTypeEnum::STANDARD;
  std::optional<std::string> feature_name = std::nullopt;
  std::string query_path = "";
  bool is_recursive = false;
  value::Value sql_tree = {}; // the body's syntax tree, kept on the node
};

class CteLayout final : public value::Object {
public:
  CteLayout();

  // The node table itself, name -> CTENode in first-insertion order (a dict value).
  const value::Value& nodes() const { return nodes_; }
  // The registration order: a list value of names; only grows.
  const value::Value& insertion_order() const { return insertion_order_; }
  // Token, legacy name or builder alias -> CTE name (a dict value stage builders may extend).
  const value::Value& placeholder_to_name() const { return placeholder_to_name_; }
  // Every token `placeholder` handed out (a set value).
  const value::Value& placeholders_emitted() const { return placeholders_emitted_; }
  // Base name -> how many names were made from it (a dict value), shared with the layouts of the
  // query's other compilations.
  const value::Value& name_counters() const { return names_->counters; }

  // The node stored under `name`, or null.
  CTENodePtr node(std::string_view name) const;
  std::size_t size() const;                        // entries of the node table, absorbed included
  bool contains_name(std::string_view name) const; // a key of the node table

  // The sanitized base, then base_2, base_3, ... on each further call for the same base (in this
  // layout or another that shares its name table).
  std::string resolve_name(std::string_view base);
  // The token of one CTE of a stage: "__CTEPH_" + hash + "_" + layer ["_" + sub_name] + "__",
  // hash being the prefix less one leading "CTE_" and every trailing "_". Remembered as handed out.
  std::string placeholder(std::string_view cte_prefix, std::int64_t layer,
                          const std::optional<std::string>& sub_name = std::nullopt);
  std::string placeholder(std::string_view cte_prefix, const value::Value& layer,
                          const std::optional<std::string>& sub_name = std::nullopt);
  // Names a new node from its kind and feature, maps the token and its legacy name to that name,
  // stores the node and returns the name. A token registered again names a new node.
  std::string register_cte(const RegisterCteArgs& args);
  std::string register_cte(const std::string& placeholder, std::string body,
                           const value::Value& depends_on, const value::Value& cte_type,
                           std::optional<std::string> feature_name, std::string query_path,
                           bool is_recursive);
  // Stores a whole node under its name (renamed through resolve_name when that name is taken, here
  // or in a layout sharing the name table); makes no placeholder entry. Returns the name.
  std::string register_node(const CTENodePtr& node);
  // The CTE prefix a compilation of this layout uses: `cte_prefix` the first time it is claimed,
  // then the same hash followed by "R2", "R3", ... so that compilations with the same final nodes
  // ("CTE_<hash>_") never share a token or a legacy name.
  std::string claim_cte_prefix(std::string_view cte_prefix);
  // The most recently registered name, or none.
  std::optional<std::string> get_terminal_cte() const;
  // The nodes registered by one compilation, in table order.
  std::vector<CTENodePtr> get_nodes_by_query_path(std::string_view path) const;

  // The nodes in writing order: each after the registered CTEs its dependency list names,
  // otherwise in registration order; absorbed nodes left out. Cycles are broken where they close.
  std::vector<CTENodePtr> topological_sort_depth_first() const;
  // The WITH block and its closing statement, bodies as registered.
  std::string assemble(const std::optional<std::string>& final_cte = std::nullopt,
                       bool debug_mode = false) const;
  // Every key of the placeholder map replaced by its CTE name, longest key first, each key in the
  // text as the earlier keys left it. Linear in the text when no replacement can form or break a
  // key; key sets where one could follow the sequence, each replacement scanning only the bytes
  // around the name it writes (linear in the text times the longest key).
  std::string replace_placeholders(std::string_view sql) const;
  // The WITH block with every token replaced; warns of several final nodes and of tokens handed
  // out but never registered. Empty when nothing is to be written.
  std::string assemble_flat(bool debug_mode = false) const;
  // "CteLayout (N nodes):" and one line per written node.
  std::string explain() const;
  // The last CTE registered under `query_path` that is not a final one.
  std::optional<std::string> last_non_final_name(std::string_view query_path) const;
  // A key of the placeholder map that resolves to that CTE, tokens preferred.
  std::optional<std::string> last_non_final_placeholder(std::string_view query_path) const;

  std::string type_name() const override { return "CteLayout"; }
  std::optional<value::Value> getattr(std::string_view name) const override;
  std::optional<std::size_t> len() const override { return size(); }
  std::optional<bool> contains(const value::Value& item) const override;

private:
  std::string free_name(std::string_view base);
  std::string write_ctes(const std::vector<CTENodePtr>& cte_nodes, bool debug_mode) const;

  value::Value nodes_;
  value::Value insertion_order_;
  CteNameTablePtr names_;
  value::Value placeholders_emitted_;
  value::Value placeholder_to_name_;
  std::unordered_map<std::string, std::int64_t> prefix_claims_;
};
using CteLayoutPtr = std::shared_ptr<CteLayout>;

// Makes new layouts what query assembly creates for a compilation that is handed none.
void install_cte_layout();

} // namespace tarnvale::translator
