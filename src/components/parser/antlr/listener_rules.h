// The dispatch table of CustomQuelmListener: grammar class name -> enter and exit callbacks.
// Each rule family registers its callbacks from its own file; the table is built once per
// process and only read afterwards.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "components/parser/antlr/CustomQuelmListener.h"

namespace tarnvale::parser::listener_rules {

using Callback = void (*)(CustomQuelmListener& self, const TreeNode& ctx);

// The rule families, named as the errors of pending callbacks name them.
inline constexpr std::string_view EXPRESSIONS =
    "operators, identifiers, types, literals and select items";
inline constexpr std::string_view CALLS = "function calls";
inline constexpr std::string_view TRANSFORMS =
    "TRANSFORM, EXTEND ON, RECURSE, external sources and modifiers";
inline constexpr std::string_view QUERIES = "FROM tables, FOR bindings and query blocks";
inline constexpr std::string_view STATEMENTS = "statements";

class RuleTable {
public:
  void enter(std::string_view class_name, Callback callback);
  void exit(std::string_view class_name, Callback callback);
  // The callback runs only while the store holds no INSIDE_SQL_QUERY value.
  void exit_outside_sql(std::string_view class_name, Callback callback);
  void enter_outside_sql(std::string_view class_name, Callback callback);
  // A callback whose family is not built yet: calling it raises ApplicationException
  // "LISTENER-RULE-NOT-BUILT" naming the callback and the family. `outside_sql` keeps the
  // callback silent inside an embedded SQL query, as the built callback will be.
  void pending_enter(std::string_view class_name, std::string_view family,
                     bool outside_sql = false);
  void pending_exit(std::string_view class_name, std::string_view family, bool outside_sql = false);

  const NativeWalkListener::RuleCallbacks* find(std::string_view class_name) const;
  std::size_t size() const { return table_.size(); }

private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  NativeWalkListener::RuleCallbacks& slot(std::string_view class_name);
  std::unordered_map<std::string, NativeWalkListener::RuleCallbacks, Hash, std::equal_to<>> table_;
};

// Raises "LISTENER-RULE-NOT-BUILT" for a callback name ("exitArithmeticBinary") of a family.
[[noreturn]] void raise_rule_not_built(std::string_view callback_name, std::string_view family);

// The table every CustomQuelmListener dispatches through.
const RuleTable& rule_table();

// The text of `part`, written inside `holder` after the keyword `keyword`, with the comments
// that stand between the keyword and it and right after it, before anything else is written: a
// condition kept as its text prints them where they were written. A closing line comment keeps
// its line break. Without such comments, the part's text as written.
std::string text_with_adjacent_comments(const TreeNode& holder, const TreeNode& part,
                                        std::string_view keyword);

// The comments written before `item` of a list inside `holder`: after the comma that follows
// `previous` (after the keyword WITH when it is the first), and those between the item's start
// and its expression `expr` (around a name and ":=" written first), in order.
std::vector<std::string> comments_before_item(const TreeNode& holder, const TreeNode& item,
                                              const TreeNode* previous, const TreeNode& expr);

// One registration per family file, in the order the table is built.
void register_expression_rules(RuleTable& table); // listener_expressions.cpp
void register_call_rules(RuleTable& table);       // listener_calls.cpp
void register_transform_rules(RuleTable& table);  // listener_transforms.cpp
void register_query_rules(RuleTable& table);      // listener_queries.cpp
void register_statement_rules(RuleTable& table);  // listener_statements.cpp

} // namespace tarnvale::parser::listener_rules
