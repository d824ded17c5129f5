/*
 * Writes a syntax tree as JSON text and reads such text back into a tree. A node becomes an object
 * with its kind and its set arguments, and integers are wrapped as {"int": n}. dump tries
 * append_compact first when no indentation is asked for, and otherwise, or when that gives up,
 * builds a document with to_json. load parses the text and from_json rebuilds the nodes, checking
 * kinds and argument names on the way. A change of format has to be made in to_json,
 * append_compact and from_json together.
 */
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
          // An unset argument leaves no key, nor does a null child below; append_compact has to
          // skip the same two cases.
          if constexpr (std::is_same_v<T, std::monostate>) {
          } else if constexpr (std::is_same_v<T, NodePtr>) {
            if (x)
              args[k] = to_json(*x);
          } else if constexpr (std::is_same_v<T, NodeList>) {
            // An empty list is still written, as [], so it stays distinct from an absent argument.
            ordered_json list = ordered_json::array();
            for (const auto& c : x)
              list.push_back(to_json(*c));
            args[k] = std::move(list);
          } else if constexpr (std::is_same_v<T, std::string>) {
            args[k] = x;
          } else if constexpr (std::is_same_v<T, bool>) {
            args[k] = x;
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            // The wrapper is needed on reading: from_json refuses a bare number.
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

// Never returns, so from_json can use kit, kind and ait after its checks without an else.
[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw Error(kErrLoad, "Not a dumped syntax tree: " + what + " at " + where);
}

// Deeper trees than any query needs are refused: reading and printing recurse.
constexpr int kMaxDepth = 1000;

// `where` is the path named in errors, such as $.expressions[2].this. The root has depth 0, so
// depth 1000 is still read and 1001 is refused.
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
  // {"kind":"Null"} alone loads as a node without arguments.
  if (ait == j.end())
    return n;
  if (!ait->is_object())
    bad(where, "\"args\" is not an object");
  for (auto it = ait->begin(); it != ait->end(); ++it) {
    const std::string& key = it.key();
    const ordered_json& v = it.value();
    std::string here = where + "." + key;
    // Only the name is checked against the kind's row: Not takes `this`, so `expression` under it
    // is refused. The JSON type alone decides what is stored.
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

// The compact dump written straight into text, the bytes the JSON library writes for the tree,
// without building its document first (a whole query's tree is dumped for its debug records, and
// the document costs many times the text). Only what is plainly the same is written here: texts
// of ASCII bytes and nodes whose argument names differ; false for anything else, which the
// library then writes.
bool append_ascii_text(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // On false, `out` keeps the part already written, so the caller must discard it.
    if (u >= 0x80)
      return false;
    switch (u) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (u < 0x20) {
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 0xF];
      } else {
        out += c;
      }
    }
  }
  out += '"';
  return true;
}

bool append_compact(std::string& out, const Node& n) {
  out += "{\"kind\":\"";
  out += n.kind_name();
  out += "\",\"args\":{";
  bool first = true;
  const auto& args = n.args();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& [key, value] = args[i];
    // to_json would keep the first key's place with the last value, which text already written
    // cannot follow.
    for (std::size_t j = 0; j < i; ++j)
      if (args[j].first == key)
        return false;
    // Index 0 is taken to be std::monostate, so the order of the variant's alternatives matters
    // here.
    if (value.index() == 0)
      continue;
    const NodePtr* node = std::get_if<NodePtr>(&value);
    if (node && !*node)
      continue;
    if (!first)
      out += ',';
    // Cleared only after the skips, so an unset leading argument leaves no stray comma.
    first = false;
    if (!append_ascii_text(out, key))
      return false;
    out += ':';
    if (node) {
      if (!append_compact(out, **node))
        return false;
    } else if (const NodeList* list = std::get_if<NodeList>(&value)) {
      out += '[';
      for (std::size_t k = 0; k < list->size(); ++k) {
        if (k)
          out += ',';
        if (!append_compact(out, *(*list)[k]))
          return false;
      }
      out += ']';
    } else if (const std::string* text = std::get_if<std::string>(&value)) {
      if (!append_ascii_text(out, *text))
        return false;
    } else if (const bool* flag = std::get_if<bool>(&value)) {
      out += *flag ? "true" : "false";
    } else {
      // Whatever remains must be an integer: std::get throws for another alternative.
      out += "{\"int\":" + std::to_string(std::get<std::int64_t>(value)) + "}";
    }
  }
  out += "}}";
  return true;
}

} // namespace

std::string dump(const Node& node, int indent) {
  // A failed attempt's partial text is dropped with `out`.
  if (indent < 0)
    if (std::string out; append_compact(out, node))
      return out;
  return to_json(node).dump(indent);
}

NodePtr load(std::string_view text) {
  ordered_json j;
  try {
    j = ordered_json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The library counts bytes from 1 and the offset here from 0: byte 5 becomes 4, while 0 stays
    // 0 instead of wrapping round.
    throw Error(kErrLoad, std::string("Not valid JSON: ") + e.what(), e.byte > 0 ? e.byte - 1 : 0);
  }
  return from_json(j, "$", 0);
}

} // namespace sqltree
