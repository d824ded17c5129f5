#include "sqltree/json.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace sqltree {
namespace {

using nlohmann::ordered_json;

ordered_json to_json(const Node& n) {
  ordered_json args = ordered_json::object();
  // Plain names rather than a structured binding: the visitor captures the key, which clang 14
  // does not allow for a binding.
  for (const auto& entry : n.args()) {
    const auto& k = entry.first;
    const auto& v = entry.second;
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
          } else if constexpr (std::is_same_v<T, NodePtr>) {
            if (x)
              args[k] = to_json(*x);
          } else if constexpr (std::is_same_v<T, NodeList>) {
            ordered_json list = ordered_json::array();
            for (const auto& c : x)
              list.push_back(to_json(*c));
            args[k] = std::move(list);
          } else if constexpr (std::is_same_v<T, std::string>) {
            args[k] = x;
          } else if constexpr (std::is_same_v<T, bool>) {
            args[k] = x;
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            args[k] = ordered_json{{"int", x}};
          }
        },
        v);
  }
  ordered_json out;
  out["kind"] = std::string(n.kind_name());
  out["args"] = std::move(args);
  return out;
}

[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw Error(kErrLoad, "Not a dumped syntax tree: " + what + " at " + where);
}

// Deeper trees than any query needs are refused: reading and printing recurse.
constexpr int kMaxDepth = 1000;

NodePtr from_json(const ordered_json& j, const std::string& where, int depth) {
  if (depth > kMaxDepth)
    bad(where, "nesting deeper than " + std::to_string(kMaxDepth) + " nodes");
  if (!j.is_object())
    bad(where, "expected a node object");
  auto kit = j.find("kind");
  if (kit == j.end() || !kit->is_string())
    bad(where, "missing \"kind\"");
  auto kind = kind_from_name(kit->get<std::string>());
  if (!kind)
    bad(where, "unknown kind '" + kit->get<std::string>() + "'");
  auto n = Node::make(*kind);
  auto ait = j.find("args");
  if (ait == j.end())
    return n;
  if (!ait->is_object())
    bad(where, "\"args\" is not an object");
  for (auto it = ait->begin(); it != ait->end(); ++it) {
    const std::string& key = it.key();
    const ordered_json& v = it.value();
    std::string here = where + "." + key;
    const auto& specs = n->info().args;
    if (std::none_of(specs.begin(), specs.end(), [&](const ArgSpec& a) { return a.name == key; }))
      bad(here, "'" + key + "' is no argument of " + std::string(n->kind_name()));
    if (v.is_string()) {
      n->set(key, v.get<std::string>());
    } else if (v.is_boolean()) {
      n->set(key, v.get<bool>());
    } else if (v.is_array()) {
      NodeList list;
      for (std::size_t i = 0; i < v.size(); ++i)
        list.push_back(from_json(v[i], here + "[" + std::to_string(i) + "]", depth + 1));
      n->set(key, list);
    } else if (v.is_object() && v.size() == 1 && v.contains("int")) {
      const auto& i = v["int"];
      if (!i.is_number_integer())
        bad(here, "\"int\" is not an integer");
      n->set(key, i.get<std::int64_t>());
    } else if (v.is_object()) {
      n->set(key, from_json(v, here, depth + 1));
    } else if (v.is_null()) {
      continue;
    } else {
      bad(here, "unexpected value");
    }
  }
  return n;
}

} // namespace

std::string dump(const Node& node, int indent) {
  return to_json(node).dump(indent);
}

NodePtr load(std::string_view text) {
  ordered_json j;
  try {
    j = ordered_json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw Error(kErrLoad, std::string("Not valid JSON: ") + e.what(), e.byte > 0 ? e.byte - 1 : 0);
  }
  return from_json(j, "$", 0);
}

} // namespace sqltree
