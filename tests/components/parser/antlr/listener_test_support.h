// Helpers of the listener rule tests: the actions of a parsed request with lookups in its
// recorded tokens and features, a compact notation for expected parameter lists, and a fixture
// that parses, collects rejections or walks one query over a fresh store.
#pragma once

#include "libs/antlr/ast_builder.h"

#include "components/parser/antlr/CustomQuelmListener.h"
#include "components/parser/parser_native.h"
#include "components/parser/strict_syntax.h"
#include "components/parser/utils.h"
#include "shared/request_context.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace value {
// Failures show the value as the host would print it.
static void PrintTo(const Value& v, std::ostream* os) {
  *os << v.repr();
}
} // namespace value

namespace tarnvale::parser::listener_test {

using value::Value;

// The identity the listener gives a plain text, a flag or the absent value.
inline Value id_of(const ParseNode& v) {
  static const NativeContexts contexts;
  return Value(contexts.get_hash(v));
}

inline Value entry(const Value& record, const char* key) {
  return record.is_dict() ? record.as_dict().get(Value(key)) : Value();
}

// The identities of plain texts, as a list.
inline Value ids_of(std::initializer_list<const char*> texts) {
  Value out = Value::list();
  for (const char* t : texts)
    out.items().push_back(id_of(ParseNode(t)));
  return out;
}

inline const Value& id_false() {
  static const Value v = id_of(ParseNode(false));
  return v;
}
inline const Value& id_true() {
  static const Value v = id_of(ParseNode(true));
  return v;
}

inline bool has(const Value& record, const char* key, const Value& v) {
  return record.is_dict() && record.contains(Value(key)) && record.getitem(key) == v;
}

// Expected values written compactly: [..] lists of atoms separated by commas, null, and any
// other atom as `atom` resolves it (blanks around an atom are not part of it).
inline Value parse_notation(std::string_view s,
                            const std::function<Value(const std::string&)>& atom) {
  const auto skip_blanks = [&](std::size_t& at) {
    while (at < s.size() && s[at] == ' ')
      ++at;
  };
  const std::function<Value(std::size_t&)> parse = [&](std::size_t& at) -> Value {
    skip_blanks(at);
    if (s[at] == '[') {
      Value list = Value::list();
      ++at;
      while (true) {
        skip_blanks(at);
        if (s[at] == ']') {
          ++at;
          return list;
        }
        list.items().push_back(parse(at));
        skip_blanks(at);
        if (s[at] == ',')
          ++at;
      }
    }
    std::size_t end = at;
    while (end < s.size() && s[end] != ',' && s[end] != ']')
      ++end;
    std::string text(s.substr(at, end - at));
    while (!text.empty() && text.back() == ' ')
      text.pop_back();
    at = end;
    return text == "null" ? Value() : atom(text);
  };
  std::size_t at = 0;
  return parse(at);
}

// Lookups in a list of records, each with its identity as "feature_name".
struct RecordList {
  Value records = Value::list();

  std::vector<Value> where(const std::function<bool(const Value&)>& pred) const {
    std::vector<Value> out;
    for (const Value& r : records.items())
      if (pred(r))
        out.push_back(r);
    return out;
  }
  std::vector<Value> of(std::string_view function) const {
    return where([&](const Value& r) { return entry(r, "function") == Value(function); });
  }
  // The one record of a function (a test failure unless exactly one).
  Value only(std::string_view function) const {
    const auto found = of(function);
    EXPECT_EQ(found.size(), 1u) << "records of " << function << " in " << records.repr();
    return found.empty() ? Value::dict() : found.front();
  }
  // The identity of the first record that satisfies `pred`; a readable miss otherwise.
  Value id(const std::function<bool(const Value&)>& pred, std::string_view what) const {
    const auto found = where(pred);
    return found.empty() ? Value("<no record: " + std::string(what) + ">")
                         : found.front().getitem("feature_name");
  }
  // The atoms both call and expression notations share: #text a literal of that value, %n a
  // digit count or position, =FN the record of function FN, &NAME a field name (& alone: none).
  std::optional<Value> shared_atom(const std::string& atom) const {
    const std::string rest = atom.substr(1);
    switch (atom.front()) {
    case '#':
      return id(
          [&](const Value& r) {
            return has(r, "value", Value(rest)) &&
                   r.getitem("function").as_str().ends_with("LITERAL");
          },
          atom);
    case '%':
      return id(
          [&](const Value& r) {
            return has(r, "type", Value("CustomIntegerLiteral")) &&
                   has(r, "value", Value(std::stoll(rest)));
          },
          atom);
    case '=':
      return id([&](const Value& r) { return has(r, "function", Value(rest)); }, atom);
    case '&':
      return id(
          [&](const Value& r) {
            return has(r, "type", Value("FieldLiteral")) &&
                   has(r, "value", rest.empty() ? Value() : Value(rest));
          },
          atom);
    default:
      return std::nullopt;
    }
  }
};

// The actions of one request, with lookups in the records of its temporary CREATE FEATURES.
struct Actions {
  std::vector<Value> all;

  // The n-th action of a kind (from 0).
  Value nth(std::string_view type, std::size_t n = 0) const {
    for (const Value& a : all)
      if (a.getitem("action_type") == Value(type) && n-- == 0)
        return a;
    ADD_FAILURE() << "no action " << type;
    return Value::dict();
  }
  // The features of the last action of a kind; none when there is no such action.
  Value last_features(std::string_view type) const {
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->getitem("action_type") == Value(type))
        return it->getitem("features");
    return Value::list();
  }
  // The records of every statement, in statement order (each statement holds its own).
  Value records() const {
    Value out = Value::list();
    bool found = false;
    for (const Value& a : all)
      if (a.getitem("action_type") == Value("CREATE_FEATURES")) {
        found = true;
        for (auto held = a.getitem("features"); const Value& f : held.items())
          out.items().push_back(f);
      }
    if (!found)
      ADD_FAILURE() << "no CREATE_FEATURES action";
    return out;
  }
  Value qs(std::size_t n = 0) const {
    return entry(nth("SELECT_FEATURES", n).getitem("properties"), "query_properties_qs");
  }
  Value qnw(std::size_t n = 0) const {
    return entry(nth("SELECT_FEATURES", n).getitem("properties"), "query_properties_qnw");
  }

  std::vector<Value> where(const std::function<bool(const Value&)>& pred) const {
    return RecordList{records()}.where(pred);
  }
  std::vector<Value> of(std::string_view function) const {
    return RecordList{records()}.of(function);
  }
  Value only(std::string_view function) const { return RecordList{records()}.only(function); }
  Value id(const std::function<bool(const Value&)>& pred, std::string_view what) const {
    return RecordList{records()}.id(pred, what);
  }
  // The identifier written in the query (its node identity).
  Value name(std::string_view used) const {
    return id(
        [&](const Value& r) {
          return entry(r, "context") == Value("REGISTER_TOKEN") &&
                 entry(r, "feature_used") == Value(used);
        },
        used);
  }
  // A literal of the expression rules (its node identity).
  Value literal(std::string_view text) const {
    return id(
        [&](const Value& r) {
          return entry(r, "function") == Value("FEATURE_LITERAL") &&
                 entry(r, "value") == Value(text);
        },
        text);
  }
  Value record_of(const Value& identity, std::string_view function) const {
    const Value all_records = records();
    for (const Value& r : all_records.items())
      if (r.getitem("feature_name") == identity && entry(r, "function") == Value(function))
        return r;
    ADD_FAILURE() << "no " << function << " record under " << identity.repr();
    return Value::dict();
  }
  std::vector<Value> under(const Value& identity) const {
    return where([&](const Value& r) { return r.getitem("feature_name") == identity; });
  }
  bool recorded(const Value& identity) const { return !under(identity).empty(); }

  // Expected parameters written compactly: NAME an identifier of the query, 'text a literal of
  // the expression rules, #text the identity of a plain text, &F a field-name literal (& alone:
  // the absent value), @n the n-th type literal (@ the first), =FN the record of function FN,
  // null, and [..] lists.
  Value expect(std::string_view notation) const {
    return parse_notation(notation, [this](const std::string& atom) { return atom_value(atom); });
  }

private:
  Value atom_value(const std::string& atom) const {
    const std::string rest = atom.substr(1);
    switch (atom.front()) {
    case '\'':
      return literal(rest);
    case '#':
      return id_of(ParseNode(rest));
    case '&':
      if (rest.empty())
        return id_of(ParseNode());
      return id(
          [&](const Value& r) {
            return entry(r, "type") == Value("FieldLiteral") && entry(r, "value") == Value(rest);
          },
          atom);
    case '@': {
      const auto types = of("TYPE_LITERAL");
      const std::size_t n = rest.empty() ? 0 : std::stoul(rest);
      return n < types.size() ? types[n].getitem("feature_name") : Value("<no type " + rest + ">");
    }
    case '=':
      return id([&](const Value& r) { return entry(r, "function") == Value(rest); }, atom);
    default:
      return name(atom);
    }
  }
};

inline std::vector<datamodel::Location> locations_of(const shared::UserException& e) {
  return e.location ? std::vector<datamodel::Location>(e.location->begin(), e.location->end())
                    : std::vector<datamodel::Location>{};
}

class ListenerRecordsTest : public ::testing::Test {
protected:
  void SetUp() override {
    scope_.emplace(std::make_shared<shared::RequestContext>());
    collector_ = init_strict_syntax_collector();
  }

  Actions parse(std::string_view query, ParserOpts opts = {}) {
    collector_->infringements.clear();
    Actions out;
    const auto result = parse_actions(query, opts);
    if (!result.is_success()) {
      ADD_FAILURE() << query << ": " << result.failure_error().code << " "
                    << result.failure_error().message;
      return out;
    }
    for (const AntlrAction& a : result.unwrap())
      out.all.push_back(a.data);
    return out;
  }

  // The actions of a text the query cleaning never saw.
  Actions parse_uncleaned(const std::string& text) {
    quelm::ASTBuilder builder;
    auto parsed = builder.parse(text, "multiStatement");
    EXPECT_TRUE(parsed.errors.empty()) << text;
    const auto tree = build_tree(std::move(parsed.nodes));
    Actions out;
    const auto [actions, logs] = build_actions(false, *tree->root());
    for (const Value& a : actions.items())
      out.all.push_back(a);
    return out;
  }

  shared::UserException rejection(std::string_view query, ParserOpts opts = {}) {
    collector_->infringements.clear();
    const auto result = parse_actions(query, opts);
    if (result.is_success()) {
      ADD_FAILURE() << query << " was accepted";
      return shared::UserException("NONE", "");
    }
    return result.failure_error();
  }

  // The store after one walk of the cleaned query (the tree stays alive with the fixture).
  std::shared_ptr<GlobalListenerState> walk(std::string_view query) {
    quelm::ASTBuilder builder;
    auto parsed = builder.parse(clean_query(std::string(query)), "multiStatement");
    EXPECT_TRUE(parsed.errors.empty()) << query;
    tree_ = build_tree(std::move(parsed.nodes));
    auto contexts = std::make_shared<const NativeContexts>();
    auto state = std::make_shared<GlobalListenerState>(Value(), contexts);
    listener_ = std::make_unique<CustomQuelmListener>(state, std::make_shared<NoOpDebuggerSink>(),
                                                      nullptr, false, contexts);
    ParseTreeWalkerNative().walk(*listener_, *tree_->root());
    return state;
  }

  // The first node of a class in the tree of the last walk, depth first.
  const TreeNode* find(std::string_view class_name) const {
    std::vector<const TreeNode*> stack{tree_->root()};
    while (!stack.empty()) {
      const TreeNode* n = stack.back();
      stack.pop_back();
      if (n->class_name() == class_name)
        return n;
      const auto& children = n->children();
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        if ((*it)->as_tree())
          stack.push_back((*it)->as_tree());
    }
    return nullptr;
  }

  std::vector<std::string> infringement_codes() const {
    std::vector<std::string> out;
    for (const auto& i : collector_->infringements)
      out.push_back(i.code);
    return out;
  }

  std::optional<shared::ContextScope> scope_;
  std::shared_ptr<StrictSyntaxCollector> collector_;
  std::shared_ptr<const NativeTree> tree_;
  std::unique_ptr<CustomQuelmListener> listener_;
};

} // namespace tarnvale::parser::listener_test
