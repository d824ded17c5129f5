/*
 * Collects the CTEs of a query as named nodes and writes them out as one SQL statement.
 * Registration picks a free name, points the placeholder at it, stores the node under it and
 * appends the name to the registration order; assembly later walks that order and the dependency
 * lists, so every stage has to be registered before the SQL is asked for. Names come from a table
 * fixed when the layout is constructed, which nested compilations may share. The last part offers
 * the same operations to dynamic code through attribute lookup, and hooks the layout into query
 * assembly during static initialisation.
 */
#include "components/translator/cte_layout.h"

#include <unordered_set>

#include "components/translator/jterm.h"
#include "components/translator/query.h"
#include "components/translator/utils.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using value::Value;

namespace {

// The logger is looked up on the first call and the reference kept for later ones, so static
// initialisation, which runs install_cte_layout below, does not need logging to be ready.
const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l = shared::get_logger(std::string(CTE_LAYOUT_LOGGER));
  return l;
}

// A list value of the entries given (a list is kept as it is: the caller's list is the node's).
Value dependency_list(const Value& depends_on) {
  // None and tuples end in a list made here, while a list comes back as the same object, so later
  // appends by its owner show up in the node. A bare string is refused rather than read as one
  // dependency. The entries themselves are not checked; topological_sort_depth_first skips those
  // that are not strings.
  if (depends_on.is_none())
    return Value::list();
  if (depends_on.is_list())
    return depends_on;
  if (depends_on.is_tuple())
    return Value::list(depends_on.items());
  throw value::TypeError("depends_on must be a list of str, not " +
                         std::string(depends_on.type_name()));
}

// Returns a reference into the given value, so the result must not outlive that value. The text in
// `what` only names the argument in the error message.
const std::string& str_arg(const Value& v, std::string_view what) {
  if (!v.is_str())
    throw value::TypeError(std::string(what) + " must be str, not " + std::string(v.type_name()));
  return v.as_str();
}

std::optional<std::string> optional_str_arg(const Value& v, std::string_view what) {
  if (v.is_none())
    return std::nullopt;
  return str_arg(v, what);
}

// An absent string becomes the none value, while an empty string stays a string, so dynamic
// readers can tell the two apart.
Value optional_value(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value();
}

// The caller chooses the brackets: assemble_flat lists final node names in square ones, and
// raise_unresolved_placeholders shows its tokens in braces, like a set.
std::string py_list_repr(const std::vector<std::string>& items, char open, char close) {
  std::string out(1, open);
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? ", " : "") + value::py_str_repr(items[i]);
  return out + close;
}

} // namespace

// --- Nodes --------------------------------------------------------------------------------------

CTENode::CTENode(std::string name, std::string sql_body, Value depends_on, Value cte_type,
                 std::optional<std::string> grain, std::int64_t depth, std::string query_path,
                 std::optional<std::string> feature_name, bool is_recursive, bool absorbed)
    : name(std::move(name)), sql_body(std::move(sql_body)), depends_on(dependency_list(depends_on)),
      cte_type(std::move(cte_type)), grain(std::move(grain)), depth(depth),
      query_path(std::move(query_path)), feature_name(std::move(feature_name)),
      is_recursive(is_recursive), absorbed(absorbed) {}

// Goes through kind(), so a node whose cte_type was stored as the text of a member's value counts
// as final too. A value that stands for no member gives an empty kind, which equals neither
// constant, and the node is then written as an ordinary CTE.
bool CTENode::is_final() const {
  auto k = kind();
  return k == CteTypeEnum::FINAL || k == CteTypeEnum::FINAL_ARRAY;
}

std::string CTENode::kind_name() const {
  if (cte_type.is_enum())
    return cte_type.enum_name();
  return cte_type.str();
}

// Strings and flags are handed out as new values, but depends_on is the node's own list, so an
// append through the attribute changes what the next assembly sees. An unknown attribute gives
// nullopt rather than an error.
std::optional<Value> CTENode::getattr(std::string_view attr) const {
  if (attr == "name")
    return Value(name);
  if (attr == "sql_body")
    return Value(sql_body);
  if (attr == "depends_on")
    return depends_on;
  if (attr == "cte_type")
    return cte_type;
  if (attr == "grain")
    return optional_value(grain);
  if (attr == "depth")
    return Value(depth);
  if (attr == "query_path")
    return Value(query_path);
  if (attr == "feature_name")
    return optional_value(feature_name);
  if (attr == "is_recursive")
    return Value(is_recursive);
  if (attr == "absorbed")
    return Value(absorbed);
  if (attr == "sql_tree")
    return sql_tree;
  return std::nullopt;
}

// Each typed branch converts before it assigns, so a value of the wrong type throws and leaves the
// old field in place. The two flags take any value by its truthiness. Assigning `name` changes the
// node alone: the key in a layout's table and the entry in its registration order are not touched
// here.
void CTENode::setattr(std::string_view attr, const Value& v) {
  if (attr == "name")
    name = str_arg(v, "name");
  else if (attr == "sql_body")
    sql_body = str_arg(v, "sql_body");
  else if (attr == "depends_on")
    depends_on = dependency_list(v.is_none() ? Value::list() : v);
  else if (attr == "cte_type")
    cte_type = v;
  else if (attr == "grain")
    grain = optional_str_arg(v, "grain");
  else if (attr == "depth")
    depth = v.as_int();
  else if (attr == "query_path")
    query_path = str_arg(v, "query_path");
  else if (attr == "feature_name")
    feature_name = optional_str_arg(v, "feature_name");
  else if (attr == "is_recursive")
    is_recursive = v.truthy();
  else if (attr == "absorbed")
    absorbed = v.truthy();
  else
    value::Object::setattr(attr, v);
}

std::string CTENode::repr() const {
  return "CTENode(name=" + value::py_str_repr(name) + ", sql_body=" + value::py_str_repr(sql_body) +
         ", depends_on=" + depends_on.repr() + ", cte_type=" + cte_type.repr() +
         ", grain=" + optional_value(grain).repr() + ", depth=" + std::to_string(depth) +
         ", query_path=" + value::py_str_repr(query_path) +
         ", feature_name=" + optional_value(feature_name).repr() +
         ", is_recursive=" + (is_recursive ? "True" : "False") +
         ", absorbed=" + (absorbed ? "True" : "False") + ")";
}

// Compares field by field after the identity shortcut. The syntax tree takes no part, so two nodes
// that differ only in sql_tree are equal.
bool CTENode::equals(const value::Object& other) const {
  const auto* o = dynamic_cast<const CTENode*>(&other);
  if (!o)
    return false;
  return this == o ||
         (name == o->name && sql_body == o->sql_body && depends_on.equals(o->depends_on) &&
          cte_type.equals(o->cte_type) && grain == o->grain && depth == o->depth &&
          query_path == o->query_path && feature_name == o->feature_name &&
          is_recursive == o->is_recursive && absorbed == o->absorbed);
}

// --- The layout ---------------------------------------------------------------------------------

const shared::ContextVar<CteNameTablePtr> cv_cte_name_table{"cv_cte_name_table", nullptr};

// Layouts read the variable once, in their constructor, so the scope has to be opened before the
// first layout of the query is made. An empty result means an outer table was already current and
// nothing was changed.
std::optional<shared::ScopedValue<CteNameTablePtr>> open_cte_name_table() {
  std::optional<shared::ScopedValue<CteNameTablePtr>> scope;
  if (!cv_cte_name_table.get())
    scope.emplace(shared::scoped_set(cv_cte_name_table, std::make_shared<CteNameTable>()));
  return scope;
}

CteLayout::CteLayout()
    : nodes_(Value::dict()), insertion_order_(Value::list()), names_(cv_cte_name_table.get()),
      placeholders_emitted_(Value::set()), placeholder_to_name_(Value::dict()) {
  // A private table is made when no query scope is open, so names_ is never null afterwards; the
  // naming methods and getattr dereference it without a check. Holding it by shared pointer also
  // keeps a query's table alive for layouts that outlast the scope.
  if (!names_)
    names_ = std::make_shared<CteNameTable>();
}

// The table is handed out to dynamic code, which can store anything under a key, so the type is
// checked on each lookup. A missing key gives null, but a foreign value throws instead of quietly
// dropping a CTE from the plan. The pointer returned is the stored node, so edits through it reach
// the assembled SQL.
CTENodePtr CteLayout::node(std::string_view name) const {
  const Value* v = nodes_.as_dict().find(name);
  if (!v)
    return nullptr;
  auto n = v->object_as<CTENode>();
  if (!n)
    throw shared::ApplicationException("CTE-LAYOUT-NODE-INVALID",
                                       "The CTE layout holds " + v->repr() + " under " +
                                           value::py_str_repr(name) + " instead of a CTENode");
  return n;
}

std::size_t CteLayout::size() const {
  return nodes_.as_dict().size();
}

bool CteLayout::contains_name(std::string_view name) const {
  return nodes_.as_dict().find(name) != nullptr;
}

std::optional<bool> CteLayout::contains(const Value& item) const {
  return nodes_.as_dict().contains(item);
}

// Counts per sanitized name, so spellings that sanitize alike share one counter: "Order ID" gives
// order_id, and a following "order id" gives order_id_2. The count goes up even if the caller
// discards the name. The result is not entered in `taken`; only free_name and register_node do
// that.
std::string CteLayout::resolve_name(std::string_view base) {
  std::string name = _sanitize_cte_name(base);
  auto& counters = names_->counters.as_dict();
  const Value* seen = counters.find(name);
  const std::int64_t count = (seen ? seen->as_int() : 0) + 1;
  counters.set(Value(name), Value(count));
  if (count == 1)
    return name;
  return name + "_" + std::to_string(count);
}

std::string CteLayout::free_name(std::string_view base) {
  // A base may equal a name numbered earlier (a feature X_2 after two CTEs for X), and a name
  // stored by register_node is not counted: the next number of the base is taken then.
  std::string name = resolve_name(base);
  // Each pass raises the counter of the base, so the candidate changes until one is free. With
  // step_x and step_x_2 given out for the base step_x, a new base step_x_2 is first offered as
  // step_x_2, found taken, and becomes step_x_2_2. Checking `taken` as well as the node table
  // catches names held by other layouts that share the name table.
  while (contains_name(name) || names_->taken.contains(name))
    name = resolve_name(base);
  names_->taken.insert(name);
  return name;
}

std::string CteLayout::placeholder(std::string_view cte_prefix, std::int64_t layer,
                                   const std::optional<std::string>& sub_name) {
  return placeholder(cte_prefix, Value(layer), sub_name);
}

// The token depends on the arguments alone, so asking again for the same stage gives the same text
// and the set keeps one entry. The prefix "CTE_ABC_" with layer 1 gives "__CTEPH_ABC_1__", and
// with the sub name "agg" it gives "__CTEPH_ABC_1_agg__". An empty sub name counts as none.
std::string CteLayout::placeholder(std::string_view cte_prefix, const Value& layer,
                                   const std::optional<std::string>& sub_name) {
  std::string_view hash = cte_prefix;
  if (hash.starts_with("CTE_"))
    hash.remove_prefix(4);
  while (!hash.empty() && hash.back() == '_')
    hash.remove_suffix(1);
  std::string token = "__CTEPH_" + std::string(hash) + "_" + layer.str();
  if (sub_name && !sub_name->empty())
    token += "_" + *sub_name;
  token += "__";
  // Recorded when handed out, not when registered: assemble_flat compares this set with the map to
  // find tokens that were never given a CTE.
  placeholders_emitted_.as_set().add(Value(token));
  return token;
}

std::string CteLayout::register_cte(const RegisterCteArgs& args) {
  Value::List deps;
  deps.reserve(args.depends_on.size());
  for (const auto& d : args.depends_on)
    deps.emplace_back(d);
  std::string name = register_cte(args.placeholder, args.body, Value::list(std::move(deps)),
                                  shared::to_value(args.cte_type), args.feature_name,
                                  args.query_path, args.is_recursive);
  // The tree is attached after the fact because the general overload takes no tree. The lookup
  // cannot come back null here, since that overload has just stored a node under the name it
  // returned.
  if (!args.sql_tree.is_none())
    node(name)->sql_tree = args.sql_tree;
  return name;
}

// Claims are counted per layout and per exact prefix text. The first claim of "CTE_ABC_" returns
// it unchanged and the second returns "CTE_ABCR2_", whose tokens read "__CTEPH_ABCR2_0__" and so
// do not meet those of the first.
std::string CteLayout::claim_cte_prefix(std::string_view cte_prefix) {
  const std::int64_t n = ++prefix_claims_[std::string(cte_prefix)];
  if (n == 1)
    return std::string(cte_prefix);
  // "CTE_<hash>_" -> "CTE_<hash>R<n>_": still letters and digits between "CTE_" and the layer.
  std::string_view stem = cte_prefix;
  while (!stem.empty() && stem.back() == '_')
    stem.remove_suffix(1);
  return std::string(stem) + "R" + std::to_string(n) + "_";
}

std::string CteLayout::register_cte(const std::string& placeholder, std::string body,
                                    const Value& depends_on, const Value& cte_type,
                                    std::optional<std::string> feature_name, std::string query_path,
                                    bool is_recursive) {
  Value deps = dependency_list(depends_on);
  if (deps.items().empty() && deps.is(depends_on))
    deps = Value::list(); // an empty list given is not shared with the caller
  // The name is worked out before feature_name is moved into the node further down; the other way
  // round, the kind prefix would be joined to a moved-from string. A free name also means that the
  // table insert below adds a key rather than replacing a node.
  const std::string name =
      free_name(compute_semantic_cte_name(cte_type_of(cte_type), feature_name));
  auto& map = placeholder_to_name_.as_dict();
  // Registering a token a second time overwrites its entry, so references to it resolve to the
  // newest CTE at assembly. The earlier node stays in the table and is still written under its own
  // name.
  map.set(Value(placeholder), Value(name));
  // The legacy name drops any sub name: "__CTEPH_ABC_1__" and "__CTEPH_ABC_1_agg__" both map
  // CTE_ABC_1, and the one registered last decides what it means.
  if (auto legacy = _placeholder_to_legacy_cte_name(placeholder))
    map.set(Value(*legacy), Value(name));
  auto node =
      std::make_shared<CTENode>(name, std::move(body), deps, cte_type, std::nullopt, 0,
                                std::move(query_path), std::move(feature_name), is_recursive);
  nodes_.as_dict().set(Value(name), Value(node));
  insertion_order_.items().emplace_back(name);
  return name;
}

std::string CteLayout::register_node(const CTENodePtr& node) {
  if (!node)
    throw value::TypeError("register() needs a CTENode");
  // The rename is written into the caller's node, because the name in the WITH block is read from
  // the node and has to agree with its key. A free name is kept exactly as given, without
  // sanitizing or counting. If "step" is stored this way and a second "step" follows, resolve_name
  // first offers the uncounted "step" again, and the loop in free_name moves on to step_2.
  if (contains_name(node->name) || names_->taken.contains(node->name))
    node->name = free_name(node->name);
  else
    names_->taken.insert(node->name);
  nodes_.as_dict().set(Value(node->name), Value(node));
  insertion_order_.items().emplace_back(node->name);
  return node->name;
}

// Takes the last name registered, whatever its node is, so it can name a final or an absorbed CTE.
// last_non_final_name is the one that filters by kind.
std::optional<std::string> CteLayout::get_terminal_cte() const {
  const auto& order = insertion_order_.items();
  if (order.empty())
    return std::nullopt;
  return order.back().str();
}

std::vector<CTENodePtr> CteLayout::get_nodes_by_query_path(std::string_view path) const {
  std::vector<CTENodePtr> out;
  for (const Value& key : nodes_.as_dict().keys())
    if (auto n = node(key.str()); n && n->query_path == path)
      out.push_back(n);
  return out;
}

std::vector<CTENodePtr> CteLayout::topological_sort_depth_first() const {
  // The post-order of a depth-first walk from each registered name in turn, with an explicit
  // stack so that long dependency chains need no deep recursion.
  std::unordered_set<std::string> visited;
  std::vector<CTENodePtr> result;
  struct Frame {
    CTENodePtr node;
    Value deps; // keeps the list alive while it is walked
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](const Value& name) {
    // A name is marked as visited when its node is entered, not when it is finished, and that is
    // what ends a cycle: with A reading B and B reading A, the second visit to A is skipped and
    // the result is B, A. An entry that names no node, such as a placeholder token, is passed
    // over, so it adds no ordering and the registration order has to place that CTE.
    if (!name.is_str() || visited.contains(name.as_str()))
      return;
    CTENodePtr n = node(name.as_str());
    if (!n)
      return;
    visited.insert(name.as_str());
    stack.push_back({n, n->depends_on.is_sequence() ? n->depends_on : Value::list()});
  };
  for (const Value& root : insertion_order_.items()) {
    enter(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      const auto& deps = top.deps.items();
      if (top.next < deps.size()) {
        // The entry is copied and the index advanced before enter() runs, since enter() may push a
        // frame and move the stack's storage. `top` must not be used after that call, hence the
        // `continue`, which fetches it afresh.
        const Value dep = deps[top.next++];
        enter(dep);
        continue;
      }
      // An absorbed node is left out only here, after its dependencies have been walked, so the
      // CTEs it reads are still written ahead of whatever follows.
      if (!top.node->absorbed)
        result.push_back(top.node);
      stack.pop_back();
    }
  }
  return result;
}

// The list must not be empty, or a bare WITH would be returned; both callers check this first.
// Bodies are copied with their tokens still in them.
std::string CteLayout::write_ctes(const std::vector<CTENodePtr>& cte_nodes, bool debug_mode) const {
  // One WITH block: "RECURSIVE" belongs to the block, once, when any of its CTEs needs it.
  const bool recursive = std::any_of(cte_nodes.begin(), cte_nodes.end(),
                                     [](const auto& n) { return n->is_recursive; });
  std::string out = recursive ? "WITH RECURSIVE\n" : "WITH\n";
  for (std::size_t i = 0; i < cte_nodes.size(); ++i) {
    const CTENode& n = *cte_nodes[i];
    if (debug_mode && !n.query_path.empty())
      out += "/* query_path: " + sql_comment_text(n.query_path) + " */\n";
    out += n.name;
    out += " AS (\n";
    out += n.sql_body;
    out += "\n)";
    if (i + 1 < cte_nodes.size())
      out += ",";
    out += "\n";
  }
  return out;
}

// Unlike assemble_flat, this leaves placeholder tokens in the text, so its result can still need
// replace_placeholders.
std::string CteLayout::assemble(const std::optional<std::string>& final_cte,
                                bool debug_mode) const {
  const auto ordered = topological_sort_depth_first();
  if (ordered.empty())
    return "";
  std::string select_from = final_cte ? *final_cte : "";
  if (!final_cte) {
    const auto& order = insertion_order_.items();
    select_from = order.empty() ? ordered.back()->name : order.back().str();
  }
  std::vector<CTENodePtr> cte_nodes;
  CTENodePtr final_node;
  // The first final node in writing order supplies the closing statement. A further one is neither
  // written as a CTE nor used, because its body is a statement and not a stage to select from.
  for (const auto& n : ordered) {
    if (!n->is_final())
      cte_nodes.push_back(n);
    else if (!final_node)
      final_node = n;
  }
  std::string out = cte_nodes.empty() ? "" : write_ctes(cte_nodes, debug_mode);
  // Without a final body, the statement selects from the last CTE written, which is the last in
  // dependency order and not necessarily the last registered.
  if (final_node && !final_node->sql_body.empty())
    out += final_node->sql_body + "\n";
  else
    out += "SELECT * FROM " + (cte_nodes.empty() ? select_from : cte_nodes.back()->name) + "\n";
  return out;
}

void raise_unresolved_placeholders(const std::vector<std::string>& tokens) {
  throw shared::UserException(std::string(CTE_PLACEHOLDER_UNRESOLVED),
                              "Unresolved CTE placeholders: " + py_list_repr(tokens, '{', '}') +
                                  ". The query reads a stage that was never built; report this "
                                  "as a compiler bug.");
}

std::string CteLayout::assemble_flat(bool debug_mode) const {
  const auto ordered = topological_sort_depth_first();
  if (ordered.empty())
    return "";
  std::vector<CTENodePtr> cte_nodes;
  std::vector<std::string> final_names;
  CTENodePtr final_node;
  for (const auto& n : ordered) {
    if (!n->is_final()) {
      cte_nodes.push_back(n);
      continue;
    }
    final_names.push_back(n->name);
    if (!final_node)
      final_node = n;
  }
  // Several final nodes only cause a warning; the first in writing order is used and the others do
  // not appear in the SQL.
  if (final_names.size() > 1)
    logger().warning("Expected at most 1 FINAL node in the plan, got " +
                     std::to_string(final_names.size()) + ": " +
                     py_list_repr(final_names, '[', ']'));
  std::string text = cte_nodes.empty() ? "" : write_ctes(cte_nodes, debug_mode);
  if (final_node && !final_node->sql_body.empty())
    text += final_node->sql_body + "\n";
  else if (!cte_nodes.empty())
    text += "SELECT * FROM " + cte_nodes.back()->name + "\n";
  // Replacement runs over the whole statement at once, so tokens in CTE bodies and in the closing
  // statement are resolved alike. It has to come before the check below, which looks for what is
  // left.
  std::string assembled = replace_placeholders(text);

  // A token no stage was registered for names no CTE: the SQL would read a table that does not
  // exist, so it is refused rather than handed on.
  std::vector<std::string> unreplaced;
  const auto& map = placeholder_to_name_.as_dict();
  // Both conditions matter: a token that was handed out and never registered does no harm while no
  // body mentions it. If t0 and t1 were handed out and only t0 registered, assembly fails only
  // when t1 still occurs in the text.
  for (const Value& token : placeholders_emitted_.as_set().items())
    if (!map.contains(token) && assembled.find(token.str()) != std::string::npos)
      unreplaced.push_back(token.str());
  if (!unreplaced.empty())
    raise_unresolved_placeholders(unreplaced);
  return assembled;
}

// The count covers the nodes that would be written, so it is smaller than size() when some are
// absorbed. Dependencies are shown as the builder gave them, tokens included. A lone standard CTE
// reads "step (STANDARD) <- (root)".
std::string CteLayout::explain() const {
  const auto ordered = topological_sort_depth_first();
  std::string out = "CteLayout (" + std::to_string(ordered.size()) + " nodes):";
  for (const auto& n : ordered) {
    out += "\n  " + n->name + " (" + n->kind_name() + ")";
    if (n->feature_name && !n->feature_name->empty())
      out += " feature=" + *n->feature_name;
    out += " <- ";
    const Value::List empty;
    const auto& deps = n->depends_on.is_sequence() ? n->depends_on.items() : empty;
    if (deps.empty())
      out += "(root)";
    for (std::size_t i = 0; i < deps.size(); ++i)
      out += (i ? ", " : "") + deps[i].str();
    if (!n->query_path.empty())
      out += " [" + n->query_path + "]";
  }
  return out;
}

// Scans the whole registration order and lets later matches overwrite earlier ones, so the last
// one wins. Absorbed nodes are not filtered out.
std::optional<std::string> CteLayout::last_non_final_name(std::string_view query_path) const {
  std::optional<std::string> result;
  for (const Value& name : insertion_order_.items()) {
    CTENodePtr n = name.is_str() ? node(name.as_str()) : nullptr;
    if (n && n->query_path == query_path && !n->is_final())
      result = name.as_str();
  }
  return result;
}

std::optional<std::string>
CteLayout::last_non_final_placeholder(std::string_view query_path) const {
  const auto name = last_non_final_name(query_path);
  if (!name)
    return std::nullopt;
  // One CTE can have several keys, since register_cte maps both the token and its legacy name. The
  // first pass looks for a token and the second accepts any other key, such as an alias added by a
  // builder. A node stored through register_node has no entry of its own, so the result may be
  // empty even though the CTE exists.
  const auto entries = placeholder_to_name_.as_dict().entries();
  auto points_here = [&](const Value& v) { return v.is_str() && v.as_str() == *name; };
  for (const auto& [key, v] : entries)
    if (points_here(v) && key.is_str() && key.as_str().starts_with("__CTEPH_"))
      return key.as_str();
  for (const auto& [key, v] : entries)
    if (points_here(v))
      return key.str();
  return std::nullopt;
}

// --- The layout as a dynamic object
// ---------------------------------------------------------------

namespace {

// The reference stays good because the argument span still holds the object after the local
// pointer is gone. It must not be kept beyond the call.
CteLayout& self_of(std::span<const Value> a) {
  auto layout = a[0].object_as<CteLayout>();
  if (!layout)
    throw value::TypeError("descriptor requires a 'CteLayout' object but received a '" +
                           std::string(a[0].type_name()) + "'");
  return *layout;
}

Value optional_result(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value();
}

Value node_list(const std::vector<CTENodePtr>& nodes) {
  Value::List out;
  out.reserve(nodes.size());
  for (const auto& n : nodes)
    out.emplace_back(n);
  return Value::list(std::move(out));
}

using Method = std::shared_ptr<HelperFunction>;

// The table is built once, on first use, and shared by all layouts, so a body must take its layout
// from a[0] and hold no state. `make` puts "self" in front of the listed parameters, which is why
// the first listed one is a[1]. The bodies index by position, so reordering or adding a parameter
// means changing the indices in its body too.
const std::vector<std::pair<std::string_view, Method>>& layout_methods() {
  using P = HelperParam;
  auto make = [](std::string_view name, std::vector<P> params, HelperFunction::Body body) {
    params.insert(params.begin(), P{"self"});
    return std::make_pair(name, std::make_shared<HelperFunction>("CteLayout." + std::string(name),
                                                                 std::move(params), body));
  };
  static const std::vector<std::pair<std::string_view, Method>> methods = {
      make("resolve_name", {P{"base"}},
           [](std::span<const Value> a) {
             return Value(self_of(a).resolve_name(str_arg(a[1], "base")));
           }),
      make("placeholder", {P{"cte_prefix"}, P{"layer"}, P{"sub_name", false, Value()}},
           [](std::span<const Value> a) {
             // The layer is passed on as a value instead of being converted to an integer, so
             // dynamic callers reach the overload that writes its text form into the token.
             return Value(self_of(a).placeholder(str_arg(a[1], "cte_prefix"), a[2],
                                                 optional_str_arg(a[3], "sub_name")));
           }),
      make("register_cte",
           {P{"placeholder"}, P{"body"}, P{"depends_on", false, Value()},
            P{"cte_type", false, shared::to_value(CteTypeEnum::STANDARD)},
            P{"feature_name", false, Value()}, P{"query_path", false, Value("")},
            P{"is_recursive", false, Value(false)}},
           [](std::span<const Value> a) {
             return Value(self_of(a).register_cte(str_arg(a[1], "placeholder"),
                                                  str_arg(a[2], "body"), a[3], a[4],
                                                  optional_str_arg(a[5], "feature_name"),
                                                  str_arg(a[6], "query_path"), a[7].truthy()));
           }),
      make("register", {P{"node"}},
           [](std::span<const Value> a) {
             auto n = a[1].object_as<CTENode>();
             if (!n)
               throw value::TypeError("register() needs a CTENode, not " +
                                      std::string(a[1].type_name()));
             return Value(self_of(a).register_node(n));
           }),
      make("get_terminal_cte", {},
           [](std::span<const Value> a) { return optional_result(self_of(a).get_terminal_cte()); }),
      make("get_nodes_by_query_path", {P{"path"}},
           [](std::span<const Value> a) {
             return node_list(self_of(a).get_nodes_by_query_path(str_arg(a[1], "path")));
           }),
      make("topological_sort_depth_first", {},
           [](std::span<const Value> a) {
             return node_list(self_of(a).topological_sort_depth_first());
           }),
      make("assemble", {P{"final_cte", false, Value()}, P{"debug_mode", false, Value(false)}},
           [](std::span<const Value> a) {
             return Value(self_of(a).assemble(optional_str_arg(a[1], "final_cte"), a[2].truthy()));
           }),
      make("replace_placeholders", {P{"sql"}},
           [](std::span<const Value> a) {
             return Value(self_of(a).replace_placeholders(str_arg(a[1], "sql")));
           }),
      make("assemble_flat", {P{"debug_mode", false, Value(false)}},
           [](std::span<const Value> a) { return Value(self_of(a).assemble_flat(a[1].truthy())); }),
      make("explain", {}, [](std::span<const Value> a) { return Value(self_of(a).explain()); }),
      make("last_non_final_name", {P{"query_path"}},
           [](std::span<const Value> a) {
             return optional_result(self_of(a).last_non_final_name(str_arg(a[1], "query_path")));
           }),
      make("last_non_final_placeholder", {P{"query_path"}},
           [](std::span<const Value> a) {
             return optional_result(
                 self_of(a).last_non_final_placeholder(str_arg(a[1], "query_path")));
           }),
  };
  return methods;
}

} // namespace

// Containers are returned as the layout's own objects, not as snapshots, so a builder that writes
// to them changes the layout directly. `_name_counters` reaches further, since that table may
// belong to several layouts of one query.
std::optional<Value> CteLayout::getattr(std::string_view name) const {
  if (name == "nodes" || name == "_nodes")
    return nodes_;
  if (name == "_insertion_order")
    return insertion_order_;
  if (name == "_placeholder_to_name")
    return placeholder_to_name_;
  if (name == "_placeholders_emitted")
    return placeholders_emitted_;
  if (name == "_name_counters")
    return names_->counters;
  for (const auto& [method_name, method] : layout_methods()) {
    if (method_name != name)
      continue;
    // The bound method holds a shared pointer to the layout, so it stays callable after other
    // owners let go. This requires a layout owned by a shared_ptr, as the factory in
    // install_cte_layout makes them. The const is cast away because attribute lookup is const
    // while methods such as register_cte change the layout.
    Value self(std::const_pointer_cast<value::Object>(shared_from_this()));
    // A plain pointer is enough here, as the method table is static and keeps its entries for the
    // rest of the program.
    const HelperFunction* fn = method.get();
    return Value::function(fn->name(), [self, fn](const value::CallArgs& c) {
      value::CallArgs bound;
      bound.args.reserve(c.args.size() + 1);
      // The layout goes in front of the caller's positional arguments to fill "self"; named
      // arguments pass through unchanged.
      bound.args.push_back(self);
      bound.args.insert(bound.args.end(), c.args.begin(), c.args.end());
      bound.kwargs = c.kwargs;
      return fn->invoke(bound, {});
    });
  }
  return std::nullopt;
}

void install_cte_layout() {
  QueryStages stages;
  // Each call makes a new layout, and its constructor picks up whichever name table is current at
  // that moment.
  stages.new_cte_layout = [] { return Value(std::make_shared<CteLayout>()); };
  install_query_stages(std::move(stages));
}

namespace {
// Query assembly creates its layouts as soon as the layout is linked in.
[[maybe_unused]] const bool cte_layout_installed = (install_cte_layout(), true);
} // namespace

} // namespace tarnvale::translator
