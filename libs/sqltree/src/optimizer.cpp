// Optimiser rules over query trees, without a schema.
#include "sqltree/optimizer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "sqltree/builders.h"
#include "sqltree/generator.h"
#include "sqltree/scope.h"

namespace sqltree {
namespace {

// --- qualify_columns ---

// Output names given with AS in a select; an unqualified reference to one of them outside the
// projection list may mean the output (duckdb, bigquery) and is left as written.
std::set<std::string> aliased_outputs(const Node& select) {
  std::set<std::string> out;
  for (const auto& p : select.expressions())
    if (p->kind() == Kind::Alias)
      out.insert(p->alias());
  return out;
}

bool inside_projection(const NodePtr& column, const Node& select) {
  NodePtr child = column;
  for (NodePtr p = column->parent(); p; child = p, p = p->parent())
    if (p.get() == &select)
      return child->arg_key() == "expressions";
  return false;
}

// --- simplify ---

bool is_true(const NodePtr& n) {
  return n && n->kind() == Kind::Boolean && n->flag("this");
}
bool is_false(const NodePtr& n) {
  return n && n->kind() == Kind::Boolean && !n->flag("this");
}

NodePtr unparen(NodePtr n) {
  while (n && n->kind() == Kind::Paren && n->this_())
    n = n->this_();
  return n;
}

// Atoms print the same with or without surrounding parentheses.
bool is_atom(const Node& n) {
  switch (n.kind()) {
  case Kind::Column:
  case Kind::Literal:
  case Kind::Identifier:
  case Kind::Boolean:
  case Kind::Null:
  case Kind::Star:
  case Kind::Placeholder:
  case Kind::Parameter:
  case Kind::Paren:
  case Kind::Subquery:
  case Kind::Array:
  case Kind::Struct:
  case Kind::Bracket:
  case Kind::Window:
    return true;
  default:
    return n.is(Kind::Func) && !n.is(Kind::Binary) && !n.is(Kind::Unary);
  }
}

// A literal integer (possibly negated) that fits 32 bits, so that folding cannot move a value
// across an integer type limit of any dialect.
bool int_value(const NodePtr& n, long long& out) {
  if (!n)
    return false;
  bool neg = false;
  NodePtr lit = n;
  if (lit->kind() == Kind::Neg) {
    neg = true;
    lit = lit->this_();
  }
  if (!lit || lit->kind() != Kind::Literal || lit->flag("is_string"))
    return false;
  const std::string t = lit->text("this");
  if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (neg)
    v = -v;
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
    return false;
  out = v;
  return true;
}

bool number_value(const NodePtr& n, long double& out) {
  if (!n)
    return false;
  bool neg = false;
  NodePtr lit = n;
  if (lit->kind() == Kind::Neg) {
    neg = true;
    lit = lit->this_();
  }
  if (!lit || lit->kind() != Kind::Literal || lit->flag("is_string"))
    return false;
  const std::string t = lit->text("this");
  if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos ||
      std::count(t.begin(), t.end(), '.') > 1)
    return false;
  errno = 0;
  long double v = std::strtold(t.c_str(), nullptr);
  if (errno)
    return false;
  out = neg ? -v : v;
  return true;
}

NodePtr int_literal(long long v) {
  if (v < 0)
    return Node::make(Kind::Neg, {{"this", literal_number(static_cast<std::int64_t>(-v))}});
  return literal_number(static_cast<std::int64_t>(v));
}

bool is_comparison(Kind k) {
  return k == Kind::EQ || k == Kind::NEQ || k == Kind::LT || k == Kind::LTE || k == Kind::GT ||
         k == Kind::GTE;
}

template <class T> bool compare(Kind k, const T& a, const T& b) {
  switch (k) {
  case Kind::EQ:
    return a == b;
  case Kind::NEQ:
    return a != b;
  case Kind::LT:
    return a < b;
  case Kind::LTE:
    return a <= b;
  case Kind::GT:
    return a > b;
  default:
    return a >= b;
  }
}

// The operands of a connector chain of one kind (a AND b AND c), parentheses looked through.
void flatten(const NodePtr& n, Kind k, NodeList& out) {
  NodePtr u = unparen(n);
  if (u && u->kind() == k) {
    flatten(u->this_(), k, out);
    flatten(u->expression(), k, out);
  } else {
    out.push_back(u);
  }
}

bool contains_equal(const NodeList& items, const NodePtr& x) {
  NodePtr ux = unparen(x);
  return std::any_of(items.begin(), items.end(),
                     [&](const NodePtr& i) { return i && ux && i->equals(*ux); });
}

// One rewrite step at a node whose children are simplified already; returns the node itself when
// nothing applies.
NodePtr simplify_node(const NodePtr& n) {
  switch (n->kind()) {
  case Kind::Paren: {
    NodePtr inner = n->this_();
    if (!inner)
      return n;
    auto parent = n->parent();
    bool keep_for_parent = parent && (parent->kind() == Kind::Dot);
    if (is_atom(*inner) && !keep_for_parent)
      return inner;
    if (parent && !keep_for_parent) {
      Kind pk = parent->kind();
      const std::string& key = n->arg_key();
      bool whole =
          ((pk == Kind::Where || pk == Kind::Having || pk == Kind::Qualify) && key == "this") ||
          (pk == Kind::Join && key == "on") || (pk == Kind::If && key == "this") ||
          (pk == Kind::Alias && key == "this") || (pk == Kind::Select && key == "expressions");
      if (whole)
        return inner;
    }
    return n;
  }
  case Kind::Not: {
    NodePtr inner = unparen(n->this_());
    if (is_true(inner))
      return false_();
    if (is_false(inner))
      return true_();
    if (inner && inner->kind() == Kind::Not && inner->this_())
      return inner->this_();
    return n;
  }
  case Kind::And:
  case Kind::Or: {
    bool is_and = n->kind() == Kind::And;
    NodePtr a = n->this_(), b = n->expression();
    NodePtr ua = unparen(a), ub = unparen(b);
    if (is_and) {
      if (is_false(ua) || is_false(ub))
        return false_();
      if (is_true(ua))
        return b;
      if (is_true(ub))
        return a;
    } else {
      if (is_true(ua) || is_true(ub))
        return true_();
      if (is_false(ua))
        return b;
      if (is_false(ub))
        return a;
    }
    if (ua && ub && ua->equals(*ub))
      return a;
    // Absorption: a AND (a OR b) is a; a OR (a AND b) is a.
    Kind other = is_and ? Kind::Or : Kind::And;
    NodeList parts;
    if (ub && ub->kind() == other) {
      flatten(ub, other, parts);
      if (contains_equal(parts, ua))
        return a;
    }
    parts.clear();
    if (ua && ua->kind() == other) {
      flatten(ua, other, parts);
      if (contains_equal(parts, ub))
        return b;
    }
    // A repeated operand deeper in the same chain: (x AND y) AND x.
    NodeList chain;
    flatten(a, n->kind(), chain);
    if (ub && contains_equal(chain, ub))
      return a;
    return n;
  }
  case Kind::Add:
  case Kind::Sub:
  case Kind::Mul: {
    long long x = 0, y = 0, r = 0;
    if (!int_value(n->this_(), x) || !int_value(n->expression(), y))
      return n;
    bool overflow = n->kind() == Kind::Add   ? __builtin_add_overflow(x, y, &r)
                    : n->kind() == Kind::Sub ? __builtin_sub_overflow(x, y, &r)
                                             : __builtin_mul_overflow(x, y, &r);
    if (overflow || r > std::numeric_limits<int>::max() || r < std::numeric_limits<int>::min())
      return n;
    return int_literal(r);
  }
  default:
    break;
  }
  if (is_comparison(n->kind())) {
    NodePtr a = unparen(n->this_()), b = unparen(n->expression());
    long double x = 0, y = 0;
    if (number_value(a, x) && number_value(b, y))
      return boolean(compare(n->kind(), x, y));
    if (a && b && a->is_string() && b->is_string() &&
        (n->kind() == Kind::EQ || n->kind() == Kind::NEQ))
      return boolean(compare(n->kind(), a->text("this"), b->text("this")));
  }
  return n;
}

NodePtr simplify_tree(const NodePtr& n) {
  // Children first (post-order), then the node itself until it stops changing. The keys are
  // taken before the children change the node: as views of the names the kind declares (every
  // argument is a declared one), which stay valid whatever happens to the node's own list, and
  // cost no copy of a name per node.
  constexpr std::size_t kInline = 32;
  std::array<std::string_view, kInline> inline_keys;
  std::vector<std::string> spilled;
  std::size_t count = 0;
  const std::vector<ArgSpec>& specs = n->info().args;
  for (const auto& arg : n->args()) {
    const auto& k = arg.first;
    auto spec =
        std::find_if(specs.begin(), specs.end(), [&](const ArgSpec& a) { return a.name == k; });
    if (spec == specs.end() || count == kInline) {
      count = 0;
      for (const auto& entry : n->args())
        spilled.push_back(entry.first);
      break;
    }
    inline_keys[count++] = spec->name;
  }
  std::vector<std::string_view> spilled_keys(spilled.begin(), spilled.end());
  const std::span<const std::string_view> keys =
      spilled.empty() ? std::span<const std::string_view>(inline_keys.data(), count)
                      : std::span<const std::string_view>(spilled_keys);
  for (const std::string_view k : keys) {
    const Arg* a = n->arg(k);
    if (!a)
      continue;
    if (auto* p = std::get_if<NodePtr>(a)) {
      NodePtr child = *p;
      if (!child)
        continue;
      NodePtr s = simplify_tree(child);
      if (s != child && !(s->parent().get() == n.get() && s->arg_key() == k)) {
        if (s->parent())
          s = s->pop();
        n->set(k, s);
      }
    } else if (auto* l = std::get_if<NodeList>(a)) {
      NodeList items = *l;
      for (std::size_t i = 0; i < items.size(); ++i) {
        NodePtr s = simplify_tree(items[i]);
        bool in_place = s->parent().get() == n.get() && s->arg_key() == k && s->index() == i;
        if (s != items[i] && !in_place) {
          if (s->parent())
            s = s->pop();
          n->set(k, s, i);
        }
      }
    }
  }
  NodePtr cur = n;
  for (int i = 0; i < 8; ++i) {
    NodePtr next = simplify_node(cur);
    if (next == cur)
      break;
    // The replacement is looked at in the original's place (its parent decides on parentheses).
    if (cur->parent() && next != cur) {
      if (next->parent())
        next = next->pop();
      next = cur->replace(next);
    }
    cur = next;
  }
  return cur;
}

} // namespace

NodePtr qualify_columns(const NodePtr& tree, std::string_view dialect) {
  (void)dialect; // identifiers are compared as written: the parser keeps their case
  // A tree whose columns are all qualified (as a second run over a tree finds it) asks for no
  // scope: building them would cost more than the walk that finds nothing to do.
  if (!tree || !tree->find_if([](const Node& n) {
        if (n.kind() != Kind::Column || n.has("table"))
          return false;
        NodePtr id = n.this_();
        return id && id->kind() == Kind::Identifier;
      }))
    return tree;
  return qualify_columns(tree, dialect, traverse_scope(tree));
}

// Whether `name` is a source of the scope that is an UNNEST naming its element column: in a
// dialect that writes such an UNNEST as `UNNEST(x) AS v` the element has no range variable to be
// qualified with.
static bool names_unnest_element(const Scope& scope, const std::string& name) {
  const Source* source = scope.source(name);
  if (!source || !source->node || source->node->kind() != Kind::Unnest)
    return false;
  NodePtr alias = source->node->node("alias");
  return alias && alias->kind() == Kind::TableAlias && !alias->list("columns").empty();
}

NodePtr qualify_columns(const NodePtr& tree, std::string_view dialect,
                        const std::vector<ScopePtr>& scopes) {
  const bool element_aliases = !dialect.empty() && get_dialect(dialect)->parser.element_aliases;
  for (const auto& scope : scopes) {
    if (!scope->expression || scope->expression->kind() != Kind::Select)
      continue;
    Resolver resolver(scope, true);
    auto aliases = aliased_outputs(*scope->expression);
    for (const auto& col : scope->columns) {
      if (col->has("table"))
        continue;
      auto id = col->this_();
      if (!id || id->kind() != Kind::Identifier)
        continue;
      std::string name = id->text("this");
      if (aliases.count(name) && !inside_projection(col, *scope->expression))
        continue;
      // A derived table without an alias has no name to qualify its columns with.
      if (auto table = resolver.get_table(name); table && !table->name().empty()) {
        if (element_aliases && names_unnest_element(*scope, table->name()))
          continue;
        col->set("table", table);
      }
    }
  }
  return tree;
}

namespace {

// Whether every CTE is certainly read, seen without building scopes: the tree's one WITH is the
// root's, not recursive, with names given once, and each CTE is named by a FROM or JOIN table of
// the main query, or of a later CTE that is read itself. A name that might not resolve to the CTE
// (a forward or self reference) does not count, so the answer errs towards "no".
bool every_cte_read(const NodePtr& tree) {
  if (!tree || !tree->is(Kind::Query))
    return false;
  NodePtr with = tree->node("with_");
  if (!with || with->kind() != Kind::With || with->flag("recursive"))
    return false;
  const NodeList& ctes = with->expressions();
  const std::size_t n = ctes.size();
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < n; ++i)
    if (!index.emplace(ctes[i]->alias(), i).second)
      return false;
  std::vector<bool> read(n, false);
  std::vector<std::vector<std::size_t>> readers(n);
  // Walks one part of the tree whose reads belong to `owner` (n: the main query); false on a
  // WITH of its own.
  auto walk = [&](const NodePtr& start, std::size_t owner) {
    std::vector<const Node*> stack{start.get()};
    while (!stack.empty()) {
      const Node* node = stack.back();
      stack.pop_back();
      if (node->kind() == Kind::With)
        return false;
      if (node->kind() == Kind::Table && !node->has("db") && !node->has("catalog")) {
        NodePtr clause = node->parent();
        NodePtr select = clause && (clause->kind() == Kind::From || clause->kind() == Kind::Join)
                             ? clause->parent()
                             : nullptr;
        if (select && select->is(Kind::Query))
          if (auto it = index.find(node->name()); it != index.end()) {
            if (owner == n)
              read[it->second] = true;
            else if (it->second < owner)
              readers[it->second].push_back(owner);
          }
      }
      node->for_each_child([&](const NodePtr& child) { stack.push_back(child.get()); });
    }
    return true;
  };
  for (std::size_t i = 0; i < n; ++i)
    if (NodePtr body = ctes[i]->this_(); body && !walk(body, i))
      return false;
  bool whole = true;
  tree->for_each_child([&](const NodePtr& child) {
    if (child != with && !walk(child, n))
      whole = false;
  });
  if (!whole)
    return false;
  // Readers stand after what they read: from the last CTE back, each one's readers are settled.
  for (std::size_t j = n; j-- > 0;) {
    for (std::size_t r : readers[j])
      if (read[r])
        read[j] = true;
    if (!read[j])
      return false;
  }
  return true;
}

} // namespace

NodePtr eliminate_ctes(const NodePtr& tree) {
  if (every_cte_read(tree))
    return tree;
  auto root = build_scope(tree);
  if (!root)
    return tree;
  auto scopes = root->traverse();
  std::map<const Scope*, int> refs;
  for (const auto& s : scopes)
    for (const auto& [name, src] : s->selected_sources)
      if (src.scope)
        ++refs[src.scope.get()];
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    const ScopePtr& s = *it;
    if (!s->is_cte() || refs[s.get()] > 0)
      continue;
    NodePtr cte = s->expression;
    while (cte && cte->kind() != Kind::CTE)
      cte = cte->parent();
    if (!cte)
      continue;
    NodePtr with = cte->parent();
    cte->pop();
    if (with && with->kind() == Kind::With && with->expressions().empty())
      with->pop();
    for (const auto& [name, src] : s->selected_sources)
      if (src.scope)
        --refs[src.scope.get()];
  }
  return tree;
}

NodePtr simplify(const NodePtr& tree) {
  if (!tree)
    return tree;
  return simplify_tree(tree);
}

const Rule& rule(std::string_view name) {
  for (const auto& r : default_rules())
    if (r.name == name)
      return r;
  throw Error(kErrBadArgument, "no optimiser rule named '" + std::string(name) + "'");
}

const std::vector<Rule>& default_rules() {
  static const std::vector<Rule> rules = {
      {"qualify_columns",
       [](const NodePtr& t, std::string_view d) { return qualify_columns(t, d); }},
      {"pushdown_projections",
       [](const NodePtr& t, std::string_view) { return pushdown_projections(t); }},
      {"eliminate_ctes", [](const NodePtr& t, std::string_view) { return eliminate_ctes(t); }},
      {"simplify", [](const NodePtr& t, std::string_view) { return simplify(t); }},
      {"drop_redundant_casts",
       [](const NodePtr& t, std::string_view) { return drop_redundant_casts(t); }},
      {"unalias_same_names",
       [](const NodePtr& t, std::string_view d) { return unalias_same_names(t, d); }},
      {"inline_single_reads",
       [](const NodePtr& t, std::string_view) { return inline_single_reads(t); }},
      {"star_carried_columns",
       [](const NodePtr& t, std::string_view) { return star_carried_columns(t); }},
      {"push_renames", [](const NodePtr& t, std::string_view) { return push_renames(t); }},
      {"star_root_select", [](const NodePtr& t, std::string_view) { return star_root_select(t); }},
  };
  return rules;
}

NodePtr optimize(const NodePtr& tree, std::string_view dialect, const std::vector<Rule>& rules) {
  if (!tree)
    return tree;
  return optimize_in_place(tree->copy(), dialect, rules);
}

NodePtr optimize_in_place(const NodePtr& tree, std::string_view dialect,
                          const std::vector<Rule>& rules) {
  if (!tree)
    return tree;
  NodePtr t = tree;
  for (const auto& r : rules)
    t = r.apply(t, dialect);
  return t;
}

} // namespace sqltree
