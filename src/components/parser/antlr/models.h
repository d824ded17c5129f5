// The records in which a parsed request travels: one action mapping per statement, the ordered
// statements of a request with the parse's trace text and comment attachment plan, and the keys
// of the listener's per-statement value store.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "shared/better_enum.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::parser {

// clang-format off
#define TV_ANTLR_SET_VALUE_ENUM(X)                                                                 \
  X(FEATURE_NAME) X(REGISTER_FEATURE) X(REGISTER_TOKEN) X(REGISTER_NAMESPACE) X(SELECT_FEATURE)    \
  X(WHEN_CLAUSE) X(ALIASES) X(TAGS) X(FEATURE_COMMENTS) X(RELATION_DEFAULT)                        \
  X(SINGLE_GROUPING_SET) X(COMPLEX_TYPE) X(QUERY_PROPERTIES_QNW) X(QUERY_PROPERTIES_QS)            \
  X(NAMESPACE_USE) X(NAMESPACE_IN) X(NAMESPACE_FROM) X(QUERY_PROPERTIES_SUBQUERY)                  \
  X(NESTED_QUERY_NAME) X(NAMED_QUERY_DETAILS) X(NAMED_QUERY_DETAILS_PLUS) X(REGISTER_QUERY)        \
  X(CONTEXT) X(KEYS_ANALYTICS) X(KEYS_INFERENCE) X(NOTIFICATION_EMAIL) X(OWNER) X(CURRENT_TYPE)    \
  X(SELECT_SINGLE_TABLE) X(INSIDE_SQL_QUERY)
TV_DEFINE_ENUM(AntlrSetValueEnum, TV_ANTLR_SET_VALUE_ENUM)
// clang-format on

// Type names of the dynamic records (all dicts, or texts).
using AntlrFeature = value::Value;
using AntlrProperties = value::Value;
using CommentToken = value::Value;
using CommentAttachments = value::Value;
using AntlrId = std::string;
using StatementId = std::string;

// The options of one parse.
struct ParserOpts {
  bool debug = false;
  bool user_wrote_bind_sql = false;
  bool operator==(const ParserOpts&) const = default;
};

// The key under which the listener hands a statement's option places to the parse entry, which
// moves them off the record into `AntlrAction::option_places`.
inline constexpr std::string_view kOptionPlacesKey = "option_places";

// One parsed statement: the listener's action mapping, shared, never copied.
class AntlrAction {
public:
  // value::TypeError when `data` is not a dict.
  explicit AntlrAction(value::Value data);
  static AntlrAction from_dict(value::Value data) { return AntlrAction(std::move(data)); }

  value::Value data;
  // Where the statement's option block writes each option, its value and each FIELDS entry, for
  // the refusals of the answers that read them; kept beside the record, whose keys are fixed
  // (none when the statement writes no option block). Not compared.
  value::Value option_places;

  // The entry, or `default_value` when missing (a present None stays None).
  value::Value get(const std::string& key, const value::Value& default_value = {}) const;
  void setitem(const std::string& key, value::Value v) const; // in place, seen by every holder
  // value::TypeError unless "action_type" holds a QuelmActionType member.
  shared::QuelmActionType get_action_type() const;
  value::Value get_property(const std::string& key, const value::Value& default_value = {}) const;
  bool has_property(const std::string& key) const;
  bool is_temporary_create() const;

  friend bool operator==(const AntlrAction& a, const AntlrAction& b) { return a.data == b.data; }
};

using AntlrActionPredicate = std::function<bool(const AntlrAction&)>;

// The actions that satisfy a predicate, found while the view is walked (a forward range). Written
// out rather than taken from <ranges>, whose views clang before 15 cannot read.
class AntlrActionsView {
public:
  using Actions = std::vector<AntlrAction>;
  AntlrActionsView(const Actions& actions, AntlrActionPredicate predicate)
      : actions_(&actions), predicate_(std::move(predicate)) {}

  class iterator {
  public:
    using value_type = AntlrAction;
    using difference_type = std::ptrdiff_t;
    using reference = const AntlrAction&;
    using pointer = const AntlrAction*;
    using iterator_category = std::forward_iterator_tag;
    iterator() = default;
    iterator(const AntlrActionsView* view, Actions::const_iterator at) : view_(view), at_(at) {
      skip();
    }
    reference operator*() const { return *at_; }
    pointer operator->() const { return &*at_; }
    iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

  private:
    void skip() {
      while (view_ && at_ != view_->actions_->end() && !view_->predicate_(*at_))
        ++at_;
    }
    const AntlrActionsView* view_ = nullptr;
    Actions::const_iterator at_{};
  };

  iterator begin() const { return iterator(this, actions_->begin()); }
  iterator end() const { return iterator(this, actions_->end()); }

private:
  const Actions* actions_;
  AntlrActionPredicate predicate_;
};

// The statements of one request, in the order the listener emitted them.
class AntlrActions {
public:
  explicit AntlrActions(std::vector<AntlrAction> actions,
                        std::optional<std::string> debug_logs = std::nullopt,
                        std::optional<value::Value> comment_attachments = std::nullopt,
                        std::optional<value::Value> unrecognized_comments = std::nullopt);

  std::vector<AntlrAction> actions;
  std::optional<std::string> debug_logs;
  std::optional<value::Value> comment_attachments;   // a dict
  std::optional<value::Value> unrecognized_comments; // a list

  std::size_t size() const { return actions.size(); }
  auto begin() const { return actions.begin(); }
  auto end() const { return actions.end(); }
  // Negative positions count from the end; value::IndexError outside the list.
  const AntlrAction& at(std::int64_t index) const;
  const AntlrAction& operator[](std::int64_t index) const { return at(index); }

  // Only the actions of that kind; trace, plan and unrecognised comments are not carried over.
  AntlrActions where_type(shared::QuelmActionType action_type) const;
  bool any_of_type(shared::QuelmActionType action_type) const;
  bool includes_any(std::initializer_list<shared::QuelmActionType> action_types) const;
  bool is_explain_only() const;
  bool is_format_only() const;
  bool is_explain_parsing_only() const;
  bool is_prepared_statement() const;
  bool is_multistatement() const;
  bool has_transaction_boundaries() const;
  // A lazy view: the predicate runs while the view is walked.
  AntlrActionsView filter(AntlrActionPredicate predicate) const {
    return AntlrActionsView(actions, std::move(predicate));
  }
  // The action mappings themselves, in order, as a list value.
  value::Value to_dict_list() const;
  // value::TypeError when `data_list` is not a list of dicts.
  static AntlrActions
  from_dict_list(const value::Value& data_list,
                 std::optional<std::string> debug_logs = std::nullopt,
                 std::optional<value::Value> comment_attachments = std::nullopt);

  friend bool operator==(const AntlrActions& a, const AntlrActions& b);
};

} // namespace tarnvale::parser
