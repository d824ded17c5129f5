// Scopes of a query tree and the column resolver.
#include "sqltree/scope.h"

#include <algorithm>
#include <set>

#include "sqltree/builders.h"

namespace sqltree {
namespace {

// The query inside parentheses: (((SELECT ...))) is the SELECT.
NodePtr unwrap(NodePtr q) {
  while (q && q->kind() == Kind::Subquery && !q->has("alias") && q->this_())
    q = q->this_();
  return q;
}

bool is_query(const NodePtr& n) {
  return n && (n->kind() == Kind::Select || n->is(Kind::SetOperation) ||
               n->kind() == Kind::Subquery || n->kind() == Kind::Values);
}

// The name under which a FROM / JOIN source is selected: its alias, else its own name.
std::string source_name(const Node& n) {
  std::string alias = n.alias();
  if (!alias.empty())
    return alias;
  if (n.kind() == Kind::Table) {
    auto t = n.this_();
    if (t && t->kind() == Kind::Identifier)
      return t->text("this");
    if (t && t->kind() == Kind::Anonymous)
      return t->text("this");
    return t ? t->name() : "";
  }
  return "";
}

class Builder {
public:
  using Visible = std::shared_ptr<const Scope::VisibleCte>;

  ScopePtr build(NodePtr expression, ScopeType type, const ScopePtr& parent,
                 const Visible& visible) {
    expression = unwrap(expression);
    auto scope = std::make_shared<Scope>();
    scope->expression = expression;
    scope->type = type;
    scope->parent = parent;
    if (!expression)
      return scope;
    Visible seen = visible;
    // The query's own CTEs: each body sees the CTEs before it (the latest first) and those of
    // enclosing queries.
    if (auto with = expression->node("with_")) {
      for (const auto& cte : with->expressions()) {
        auto child = build(cte->this_(), ScopeType::CTE, scope, seen);
        scope->cte_scopes.push_back(child);
        seen =
            std::make_shared<const Scope::VisibleCte>(Scope::VisibleCte{cte->alias(), child, seen});
      }
    }
    scope->visible_ctes = seen;
    if (expression->is(Kind::SetOperation)) {
      scope->union_scopes.push_back(build(expression->this_(), ScopeType::UNION, scope, seen));
      scope->union_scopes.push_back(build(expression->expression(), ScopeType::UNION, scope, seen));
      return scope;
    }
    if (expression->kind() != Kind::Select)
      return scope;
    std::set<const Node*> skip; // subtrees that belong to nested scopes or are sources
    auto add_source = [&](const NodePtr& src) {
      if (!src)
        return;
      std::string name = source_name(*src);
      if (src->kind() == Kind::Table) {
        scope->tables.push_back(src);
        ScopePtr cte;
        auto t = src->this_();
        if (t && t->kind() == Kind::Identifier && !src->has("db") && !src->has("catalog")) {
          std::string tname = t->text("this");
          for (const Scope::VisibleCte* v = seen.get(); v; v = v->next.get())
            if (v->name == tname) {
              cte = v->scope;
              break;
            }
        }
        scope->selected_sources.push_back({name, Source{src, cte}});
        // A table function's arguments are expressions of this scope.
        return;
      }
      if (src->kind() == Kind::Subquery) {
        auto child = build(src->this_(), ScopeType::DERIVED_TABLE, scope, seen);
        scope->table_scopes.push_back(child);
        scope->selected_sources.push_back({name, Source{src, child}});
        skip.insert(src.get());
        return;
      }
      if (src->kind() == Kind::Lateral && is_query(src->this_())) {
        auto child = build(src->this_(), ScopeType::DERIVED_TABLE, scope, seen);
        scope->table_scopes.push_back(child);
        scope->selected_sources.push_back({name, Source{src, child}});
        skip.insert(src->this_().get());
        return;
      }
      // UNNEST, VALUES, LATERAL function: sources whose columns are their aliases.
      scope->selected_sources.push_back({name, Source{src, nullptr}});
    };
    if (auto from = expression->node("from_"))
      add_source(from->this_());
    for (const auto& j : expression->list("joins"))
      add_source(j->this_());
    if (auto with = expression->node("with_"))
      skip.insert(with.get());

    std::set<std::string> outputs;
    for (const auto& p : expression->expressions()) {
      std::string o = p->output_name();
      if (p->kind() == Kind::Alias && !o.empty())
        outputs.insert(o);
    }
    // Walk the select: columns of this scope, subqueries as scopes of their own. Each node
    // carries the clause that decides how its columns read (the nearest enclosing window or
    // ORDER BY / HAVING / QUALIFY), so that a deep expression is not climbed once per column.
    std::vector<Pending> stack;
    for (auto it = expression->args().rbegin(); it != expression->args().rend(); ++it)
      push_children(it->second, Clause::PLAIN, stack);
    while (!stack.empty()) {
      const Pending top = std::move(stack.back());
      stack.pop_back();
      const NodePtr& n = top.node;
      if (!n || skip.count(n.get()))
        continue;
      if (is_query(n)) {
        auto child = build(n, ScopeType::SUBQUERY, scope, seen);
        scope->subquery_scopes.push_back(child);
        continue;
      }
      if (n->kind() == Kind::Column) {
        if (belongs_here(*n, top.clause, outputs))
          scope->columns.push_back(n);
        continue;
      }
      const Clause inner = clause_below(*n, top.clause);
      for (auto it = n->args().rbegin(); it != n->args().rend(); ++it)
        push_children(it->second, inner, stack);
    }
    return scope;
  }

private:
  // How an unqualified column reads below a node: as written, inside a window (a source
  // column), or inside ORDER BY / HAVING / QUALIFY (the select's own output when it names one).
  enum class Clause : unsigned char { PLAIN, WINDOW, OUTPUT_OR_SOURCE };
  struct Pending {
    NodePtr node;
    Clause clause;
  };

  static Clause clause_below(const Node& n, Clause above) {
    switch (n.kind()) {
    case Kind::Window:
    case Kind::WithinGroup:
      return Clause::WINDOW;
    case Kind::Order:
    case Kind::Having:
    case Kind::Qualify:
      return Clause::OUTPUT_OR_SOURCE;
    default:
      return above;
    }
  }

  static void push_children(const Arg& a, Clause clause, std::vector<Pending>& stack) {
    if (auto* p = std::get_if<NodePtr>(&a)) {
      if (*p)
        stack.push_back({*p, clause});
    } else if (auto* l = std::get_if<NodeList>(&a)) {
      for (auto it = l->rbegin(); it != l->rend(); ++it)
        stack.push_back({*it, clause});
    }
  }

  // An unqualified name in ORDER BY / HAVING / QUALIFY that names one of the select's own
  // outputs refers to that output, not to a source column.
  static bool belongs_here(const Node& column, Clause clause,
                           const std::set<std::string>& outputs) {
    if (clause != Clause::OUTPUT_OR_SOURCE || outputs.empty() || column.has("table"))
      return true;
    return !outputs.count(column.name());
  }
};

} // namespace

std::vector<std::pair<std::string, ScopePtr>> Scope::cte_sources() const {
  std::vector<std::pair<std::string, ScopePtr>> out;
  for (const VisibleCte* v = visible_ctes.get(); v; v = v->next.get())
    out.emplace_back(v->name, v->scope);
  return out;
}

const Source* Scope::source(std::string_view name) const {
  for (const auto& [n, s] : selected_sources)
    if (n == name)
      return &s;
  return nullptr;
}

std::vector<std::string> Scope::output_names() const {
  std::vector<std::string> out;
  NodePtr q = expression;
  while (q && q->is(Kind::SetOperation))
    q = unwrap(q->this_());
  if (!q || q->kind() != Kind::Select)
    return out;
  for (const auto& p : q->expressions()) {
    if (p->is_star()) {
      out.push_back("*");
      continue;
    }
    std::string o = p->output_name();
    if (!o.empty())
      out.push_back(o);
  }
  return out;
}

std::vector<ScopePtr> Scope::traverse() {
  std::vector<ScopePtr> result;
  std::vector<ScopePtr> stack{shared_from_this()};
  while (!stack.empty()) {
    ScopePtr s = stack.back();
    stack.pop_back();
    result.push_back(s);
    for (const auto* group :
         {&s->cte_scopes, &s->union_scopes, &s->table_scopes, &s->subquery_scopes})
      for (const auto& c : *group)
        stack.push_back(c);
  }
  std::reverse(result.begin(), result.end());
  return result;
}

ScopePtr build_scope(const NodePtr& tree) {
  if (!tree)
    return nullptr;
  NodePtr q = tree;
  if (q->kind() == Kind::Insert || q->kind() == Kind::Create)
    q = q->expression();
  q = unwrap(q);
  if (!q || !(q->kind() == Kind::Select || q->is(Kind::SetOperation)))
    return nullptr;
  auto root = Builder().build(q, ScopeType::ROOT, nullptr, {});
  return root;
}

std::vector<ScopePtr> traverse_scope(const NodePtr& tree) {
  auto root = build_scope(tree);
  if (!root)
    return {};
  return root->traverse();
}

// --- Resolver ---

Resolver::Resolver(ScopePtr scope, bool infer_schema)
    : scope_(std::move(scope)), infer_schema_(infer_schema) {}

std::vector<std::string> Resolver::get_source_columns(std::string_view source_name) const {
  const Source* s = scope_ ? scope_->source(source_name) : nullptr;
  if (!s)
    return {};
  if (s->scope)
    return s->scope->output_names();
  std::vector<std::string> out;
  // A table, or a table function, whose alias lists its columns has those columns.
  if (s->node) {
    if (auto a = s->node->node("alias"))
      for (const auto& c : a->list("columns"))
        out.push_back(c->text("this"));
    // bigquery's UNNEST(x) AS v names the element column v.
    if (out.empty() && s->node->kind() == Kind::Unnest)
      if (auto a = s->node->node("alias"); a && a->has("this"))
        out.push_back(a->text("this"));
  }
  return out;
}

const Resolver::SourceColumns& Resolver::source_columns(const std::string& source_name) const {
  auto [it, added] = columns_.try_emplace(source_name);
  if (added) {
    SourceColumns& c = it->second;
    c.names = get_source_columns(source_name);
    c.known.insert(c.names.begin(), c.names.end());
    c.without_schema = c.names.empty() || c.known.contains("*");
  }
  return it->second;
}

std::optional<std::string> Resolver::get_table_name(std::string_view column_name) const {
  if (!scope_)
    return std::nullopt;
  // Counted, not listed: every column of a scope asks, and only a lone answer is used.
  const std::string* with_column = nullptr;
  const std::string* without_schema = nullptr;
  std::size_t with_count = 0;
  std::size_t without_count = 0;
  const std::string column(column_name);
  for (const auto& [name, src] : scope_->selected_sources) {
    const SourceColumns& cols = source_columns(name);
    if (cols.without_schema && without_count++ == 0)
      without_schema = &name;
    if (cols.known.contains(column) && with_count++ == 0)
      with_column = &name;
  }
  if (with_count == 1)
    return *with_column;
  if (with_count == 0 && infer_schema_ && without_count == 1)
    return *without_schema;
  return std::nullopt;
}

NodePtr Resolver::get_table(std::string_view column_name) const {
  auto name = get_table_name(column_name);
  if (!name)
    return nullptr;
  const Source* s = scope_->source(*name);
  if (s && s->node)
    if (auto a = s->node->node("alias"))
      if (auto id = a->this_(); id && id->kind() == Kind::Identifier)
        return id->copy();
  if (s && s->node && s->node->kind() == Kind::Table)
    if (auto id = s->node->this_(); id && id->kind() == Kind::Identifier)
      return id->copy();
  return to_identifier(*name);
}

} // namespace sqltree
