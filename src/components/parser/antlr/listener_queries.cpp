// Rules of FROM tables, FOR bindings and query blocks.
#include "components/parser/antlr/listener_rules.h"
#include "components/parser/utils.h"

#include "shared/better_enum.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::parser {

using value::Value;

namespace {

// An absent text becomes the none value, while an empty string stays a string, so later is_none()
// and is_str() tests can tell the two apart.
Value text_or_none(const std::optional<std::string>& t) {
  return t ? Value(*t) : Value();
}

// Later entries win on equal keys; a key keeps its first place.
Value merged(const Value& base, const Value& more) {
  // A side that is not a dict, such as the none of a state not yet set, adds nothing, so callers
  // can pass a state value unchecked and still get a dict. For example {a: 1, b: 2} merged with
  // {a: 3, c: 4} gives {a: 3, b: 2, c: 4}.
  Value out = Value::dict();
  for (const Value& part : {base, more})
    if (part.is_dict())
      for (const auto& [k, v] : part.as_dict().entries())
        out.setitem(k, v);
  return out;
}

Value display_or_none(const CustomQuelmListener& self, const TreeNode* node) {
  return text_or_none(self.display_feature(node));
}

} // namespace

// Builds two parallel lists in which tables[i] and aliases[i] describe the same relation. A
// relation t with alias _x followed by a plain u gives tables [t, u] and aliases [_x, none]. Each
// branch of the loop must push to both lists, or the later pairs shift against each other.
void CustomQuelmListener::register_tables_and_aliases_in_query_properties_subquery(
    const TreeNode& ctx) {
  Value tables = Value::list();
  Value aliases = Value::list();
  // Where each table is first written, for the check of a namespace's name after the parse.
  Value table_locations = Value::dict();
  // A table written twice keeps its first location, and a relation without readable text is
  // skipped because none is no usable key.
  const auto note_table = [&](const Value& table, const TreeNode* node) {
    if (table.is_str() && !table_locations.contains(table))
      table_locations.setitem(table, error_location_dicts(node));
  };
  // The path can yield several relations or a single node, and both are brought into one list
  // here. Anything else leaves the list empty, and the record then holds empty tables and aliases.
  const PathValue relations = ctx.safe_get({"relation()"});
  NodeList list;
  if (relations.kind == PathValue::Kind::LIST)
    list = relations.list;
  else if (relations.kind == PathValue::Kind::NODE && relations.node->as_tree())
    list.push_back(relations.node->as_tree());
  for (const TreeNode* relation : list) {
    if (relation->hasattr("aliasedRelation()")) {
      const TreeNode* aliased = relation->get("aliasedRelation");
      const std::optional<std::string> table = get_text(aliased ? aliased->get("table") : nullptr);
      const PathValue alias_node = relation->safe_get({"aliasedRelation()", "alias"});
      const NodeView* alias_view =
          alias_node.kind == PathValue::Kind::NODE ? alias_node.node : nullptr;
      const std::optional<std::string> alias = get_text(alias_view);
      // A missing alias passes; an alias that is present must start with an underscore, so an
      // empty one is refused too. The error is placed at the alias node and not at the whole
      // query.
      if (alias && !alias->starts_with("_"))
        raise_user_exception(alias_view, "INVALID-ALIAS-NAME",
                             "FROM aliases must start with an underscore; got " +
                                 value::py_str_repr(*alias) + ".");
      tables.items().push_back(text_or_none(table));
      aliases.items().push_back(text_or_none(alias));
      note_table(tables.items().back(), aliased ? aliased->get("table") : nullptr);
    } else {
      tables.items().push_back(text_or_none(get_text(relation)));
      // The none holds the place of the missing alias, so the two lists keep equal length.
      aliases.items().push_back(Value());
      note_table(tables.items().back(), relation);
    }
  }
  Value record = Value::dict();
  record.setitem("tables", tables);
  record.setitem("aliases", aliases);
  // The key is left out when no table was located, so a reader has to test for it first.
  if (table_locations.len() > 0)
    record.setitem("table_locations", table_locations);
  // query_entries reads this record when the query is left, and exitQuerySpecification drops it
  // after that.
  global_state->set_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY, record);
}

// DISTINCT is accepted only together with TRACE. Otherwise one of three errors is raised, chosen
// by where the query stands, because the advice on what to write instead differs.
void CustomQuelmListener::_reject_select_distinct(const TreeNode& ctx) const {
  if (!_has_modifier(ctx, {"DISTINCT"}) || _has_modifier(ctx, {"TRACE"}))
    return;
  // This test comes before the class test, so a query inside TRANSFORM() gets the advice on arrays
  // whatever its own class is.
  if (_is_inside_transform_cua(ctx))
    raise_user_exception(&ctx, "TRANSFORM-SELECT-DISTINCT-NOT-SUPPORTED",
                         "SELECT DISTINCT is not supported inside TRANSFORM(); chain "
                         "ARRAY_DISTINCT() on the transformed array instead (for example "
                         "arr.TRANSFORM(SELECT key).ARRAY_DISTINCT()).");
  if (get_class_name(&ctx) == std::optional<std::string>("QueryFeatureDefinitionSpecification"))
    raise_user_exception(&ctx, "QUERY-SELECT-DISTINCT-NOT-SUPPORTED",
                         "SELECT DISTINCT is not supported in Quelm; deduplicate with GROUP BY on "
                         "aggregate or output keys instead.");
  raise_user_exception(&ctx, "QUERY-SELECT-DISTINCT-NOT-SUPPORTED",
                       "SELECT DISTINCT is not supported in Quelm; deduplicate rows with GROUP BY "
                       "on the main query presentation layer instead.");
}

// ---- single-table select items ---------------------------------------------------------------

void CustomQuelmListener::_enter_select_single_table(const TreeNode& ctx) {
  // Without names the SELECT_SINGLE_TABLE state is left as it was; no empty record is written.
  if (!ctx.hasattr("asnames"))
    return;
  const NodeList names = ctx.get_list("asnames");
  if (names.empty())
    return;
  Value features = Value::list();
  for (const TreeNode* name : names) {
    const std::optional<std::string> text = get_text(name);
    // The check for reserved names runs for each name before the record is stored, so a refused
    // name leaves no record behind.
    _raise_if_parameterless_reserved_feature_name(*name, text, _identifier_is_double_quoted(*name));
    features.items().push_back(text_or_none(text));
  }
  // The place of the item makes the name: equal name lists at two places get two tables.
  const Value position = get_position_info(&ctx);
  const std::string key = shared::pprint(features, true) + position.getitem("start_line").str() +
                          position.getitem("start_column").str();
  Value record = Value::dict();
  // This generated name, not a name written by the user, is what table_context later hands to the
  // table forms.
  record.setitem("name", "UNNAMED_" + shared::alphanum_hash(std::string_view(key)));
  record.setitem("features", features);
  // The record has to be written on entry: the table form is a child of this item and exits before
  // it, and its exit already needs the name and features.
  global_state->set_value(AntlrSetValueEnum::SELECT_SINGLE_TABLE, record);
}

// Names are filed as SELECT features only when no named query and no FOR clause is open. Both keep
// NAMED_QUERY_DETAILS set, and their names must not reach the outer SELECT list.
void CustomQuelmListener::_exit_select_single_table(const TreeNode& ctx) {
  if (!global_state->get_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS).is_none())
    return;
  // Each name is filed under the hash of its own node, so several names of one item do not share a
  // key.
  for (const TreeNode* name : ctx.get_list("asnames"))
    global_state->set_value(AntlrSetValueEnum::SELECT_FEATURE, text_or_none(get_text(name)),
                            get_hash(name));
}

// ---- table forms -----------------------------------------------------------------------------

namespace {

// The text of an unparsed block without its parentheses.
std::string block_content(const TreeNode* block) {
  // The first and last characters are cut off without a look at what they are, so the block must
  // come with its parentheses. "(a.b)" gives "a.b", while "()", a shorter text or a null block
  // gives an empty string. Spaces inside the parentheses are kept.
  const std::string_view text = block ? block->getInputStream() : std::string_view();
  return text.size() >= 2 ? std::string(text.substr(1, text.size() - 2)) : std::string();
}

// Whether the text of a TABLE(...) source names a table on some back end: no empty part, no quote
// left open, no more parts than catalog, schema and table.
bool is_table_name(std::string_view text) {
  const auto parts = parser::table_name_parts(text);
  return parts && parts->size() <= parser::MAX_TABLE_NAME_PARTS;
}

} // namespace

std::string CustomQuelmListener::_bind_keyset_name_label(const NodeView* ctx) const {
  // The label is read as written: the listener's text of a string node has its quotes removed
  // already, and a doubled quote inside would then never be undoubled.
  const std::string text = value::str_strip(ctx ? std::string(ctx->text()) : std::string());
  // The length test matters for a lone quote character, which is its own front and back: it stays
  // as text instead of counting as an empty quoted label. A label written 'it''s' becomes it's,
  // and a label without matching outer quotes is returned as written, only trimmed.
  if (text.size() >= 2 && text.front() == text.back() &&
      (text.front() == '\'' || text.front() == '"'))
    return shared::replace_multiple(text.substr(1, text.size() - 2), {"''"}, "'");
  return text;
}

namespace {

// (name, bound feature names) of the current single-table record; none and [] without one.
std::pair<Value, Value> table_context(const CustomQuelmListener& self) {
  const Value record = self.state_value(AntlrSetValueEnum::SELECT_SINGLE_TABLE);
  if (!record.is_dict())
    return {Value(), Value::list()};
  const Value name = record.as_dict().get(Value("name"));
  const Value features = record.as_dict().get(Value("features"));
  // Anything but a list becomes an empty list, because feature_literals walks the items without a
  // check of its own.
  return {name, features.is_list() ? features : Value::list()};
}

// Gives one literal hash per name in the same order. A name that is not a string is logged as an
// empty node and not skipped, so the positions still match the bound names.
Value feature_literals(CustomQuelmListener& self, const Value& features) {
  Value out = Value::list();
  for (const Value& name : features.items())
    out.items().push_back(self.global_state->get_hash_and_log(
        name.is_str() ? ParseNode(name.as_str()) : ParseNode(), "FeatureLiteral"));
  return out;
}

// Parameters carry hashes, not plain values: the literal is logged in the global state and the
// returned hash refers to it. This helper and text_literal wrap that step for the table forms.
Value boolean_literal(CustomQuelmListener& self, bool flag) {
  return Value(self.global_state->get_hash_and_log(ParseNode(flag), "BooleanLiteral"));
}

Value text_literal(CustomQuelmListener& self, const std::string& text, const char* kind) {
  return Value(self.global_state->get_hash_and_log(ParseNode(text), kind));
}

// The table node as the feature of the table's generated name.
void register_table_name(CustomQuelmListener& self, const TreeNode& ctx, const Value& name) {
  // The token is filed under the hash of the table node and names the same hash as its expression,
  // which ties the generated name to that node. Both callers put the name through require_value
  // first, so the empty fallback below only covers a value that is not a string.
  Value token = Value::dict();
  token.setitem("function", "FEATURE_IDENTIFIER");
  token.setitem("as_name", true);
  token.setitem("feature_used",
                self.raise_if_feature_used_still_id(name.is_str() ? name.as_str() : ""));
  token.setitem("context", "TABLE");
  token.setitem("expression", self.get_hash(&ctx));
  self.global_state->set_value(AntlrSetValueEnum::REGISTER_TOKEN, token, self.get_hash(&ctx));
}

// A table bound with IS instead of ":=" records nothing: leaving the item refuses the form
// with its own error, which names the fault, where the table context would be missing first.
bool in_is_binding(const CustomQuelmListener& self, const TreeNode& ctx) {
  return self.get_class_name(ctx.parentCtx()) ==
         std::optional<std::string>("InvalidIsTableBinding");
}

// Turns a none or otherwise non-string name into an empty optional, the form in which
// require_value is given a missing table context.
std::optional<std::string> required_name(const Value& name) {
  return name.is_str() ? std::optional<std::string>(name.as_str()) : std::nullopt;
}

} // namespace

// Shared exit of five table forms; the parameters are positional. BIND_VALUE has expression,
// features; BIND_VALUES has expression, features, ordinality, false; BIND_SQL has query, features;
// BIND_SQL_OR has queries, tables, features, keyset; BIND_COLUMNS has columns, source type,
// content, features. The nested flag closes each list. A name without a branch would register that
// flag alone.
void CustomQuelmListener::exit_table(const TreeNode& ctx, const std::string& function) {
  if (in_is_binding(*this, ctx))
    return;
  const auto [name, features] = table_context(*this);
  require_value(required_name(name), &ctx, "FROM-CONTEXT-NOT-FOUND",
                function +
                    "() requires a FROM subquery or table binding declared with AS <name> before "
                    "this construct; the parser did not record that table context.");
  Value params = Value::list();
  auto push = [&params](Value v) { params.items().push_back(std::move(v)); };
  if (function == "BIND_VALUE") {
    push(display_or_none(*this, ctx.get("expr")));
    push(feature_literals(*this, features));
  } else if (function == "BIND_VALUES") {
    push(display_or_none(*this, ctx.get("expr")));
    push(feature_literals(*this, features));
    push(boolean_literal(*this, ctx.hasattr("WITH_ORDINALITY()")));
    // This slot is fixed at false for the form, yet it has to be pushed so that the nested flag
    // lands in fifth place.
    push(boolean_literal(*this, false));
  } else if (function == "BIND_SQL") {
    // Only a BIND_SQL() marked as written by the user is refused; with the flag unset the form is
    // registered like the others.
    if (_user_wrote_bind_sql)
      raise_user_exception(&ctx, "USE-BIND-COLUMNS",
                           "BIND_SQL() is deprecated; use BIND_COLUMNS(<source columns> FROM "
                           "SQL(<query>)) so source column names map to bound features without "
                           "matching qualified feature names in SQL.");
    push(text_literal(*this, block_content(ctx.get("unparsedBlock")), "QueryLiteral"));
    push(feature_literals(*this, features));
  } else if (function == "BIND_SQL_OR") {
    // The two lists run in parallel, one entry per query block. A block with tables a and b adds
    // the literal "a,b", and a block without tables adds an empty one, so the indexes still agree.
    Value queries = Value::list();
    Value tables = Value::list();
    for (const TreeNode* block : ctx.get_list("queryBlocks")) {
      queries.items().push_back(
          text_literal(*this, block_content(block->get("sqlQuery")), "QueryLiteral"));
      std::string joined;
      // The flag, not a test for an empty string, decides on the comma: if the first table has no
      // text, the second is still preceded by one and keeps its position in the joined text.
      bool first = true;
      for (const TreeNode* table : block->get_list("tables")) {
        if (!first)
          joined += ",";
        first = false;
        joined += get_text(table).value_or("");
      }
      tables.items().push_back(text_literal(*this, joined, "CustomStringLiteral"));
    }
    // Without a keyset name an empty label is logged, so the parameter keeps its slot.
    const std::string keyset =
        ctx.hasattr("keysetName") ? _bind_keyset_name_label(ctx.get("keysetName")) : "";
    push(queries);
    push(tables);
    push(feature_literals(*this, features));
    push(text_literal(*this, keyset, "CustomStringLiteral"));
  } else if (function == "BIND_COLUMNS") {
    const TreeNode* source = ctx.get("tableSource");
    std::string source_type;
    Value content;
    if (source && source->hasattr("TABLE()")) {
      const std::string text = block_content(source->get("unparsedBlock"));
      // Text of several words is tested before the name check, so a query put into TABLE(...) is
      // answered with the select hint and not with the message about invalid table names.
      if (parser::holds_several_words(text))
        raise_from_table_select_hint(&ctx);
      if (!is_table_name(text))
        raise_user_exception(source->get("unparsedBlock"), "BIND-COLUMNS-INVALID-TABLE-NAME",
                             _BIND_COLUMNS_INVALID_TABLE_NAME_MESSAGE);
      // A table name is logged as a BatchTableLiteral and the other sources as QueryLiteral; the
      // source type pushed below tells which of them the content is.
      source_type = "TABLE";
      content = text_literal(*this, text, "BatchTableLiteral");
    } else {
      // The first kind found wins. A null source matches none of them, leaves source_type empty
      // and so ends in the error below.
      for (const char* kind : {"SQL", "CSV", "TSV", "JSON"}) {
        if (source && source->hasattr(std::string(kind) + "()")) {
          source_type = kind;
          content =
              text_literal(*this, block_content(source->get("unparsedBlock")), "QueryLiteral");
          break;
        }
      }
      if (source_type.empty())
        raise_user_exception(&ctx, "BIND-COLUMNS-UNKNOWN-SOURCE",
                             "BIND_COLUMNS() requires a TABLE, SQL, CSV, TSV, JSON, or VIEW "
                             "source clause; the parser did not recognize the source form.");
    }
    Value columns = Value::list();
    for (const TreeNode* column : ctx.get_list("columns"))
      columns.items().push_back(
          global_state->get_hash_and_log(column->parse_node(), "BatchColumnLiteral"));
    push(columns);
    push(text_literal(*this, source_type, "CustomStringLiteral"));
    push(content);
    push(feature_literals(*this, features));
  }
  // Table forms inside a FOR item exit before the item does, so the flag still holds what
  // enterForItem read from that item.
  push(boolean_literal(*this, _in_nested_for_item));
  register_table_name(*this, ctx, name);
  FeatureOptions options;
  options.stylistic_form = shared::StylisticFormEnum::OPERATOR;
  _register_feature(ctx, function, params, options);
}

// ---- FOR bindings ----------------------------------------------------------------------------

namespace {

constexpr std::string_view kBindFamily =
    "BIND_COLUMNS(), BIND_KEYSET(), BIND_SQL(), BIND_SQL_OR(), BIND_VALUE(), BIND_VALUES()";

// Returns null for a class that is missing or has no nodes, so a caller may use front() on any
// non-null result. The pointer leads into groups, which must therefore be a named object that
// outlives its use.
const std::vector<const NodeView*>*
children_of(const std::vector<std::pair<std::string, std::vector<const NodeView*>>>& groups,
            std::string_view cls) {
  for (const auto& [name, nodes] : groups)
    if (name == cls && !nodes.empty())
      return &nodes;
  return nullptr;
}

} // namespace

// Passes when the item holds a table binding in either written form and otherwise always raises: a
// feature assignment is reported by its name, everything else by its text.
void CustomQuelmListener::_reject_non_bind_for_item(const TreeNode& ctx) const {
  const auto groups = get_children_by_classname(&ctx);
  if (children_of(groups, "SelectSingleTableAs") || children_of(groups, "SelectSingleTableAssign"))
    return;
  if (const auto* assigns = children_of(groups, "SelectSingleAssign")) {
    const TreeNode* item = assigns->front()->as_tree();
    const PathValue asname = item ? item->safe_get({"asname"}) : PathValue::none();
    std::string name =
        get_text(asname.kind == PathValue::Kind::NODE ? asname.node : nullptr).value_or("");
    if (name.empty())
      name = "this feature";
    raise_user_exception(&ctx, "FOR-NON-BIND-FUNCTION",
                         "FOR only accepts BIND family functions (" + std::string(kBindFamily) +
                             "); got a regular feature assignment for " + value::py_str_repr(name) +
                             ".");
  }
  // If there is no expression child either, the text of the whole item is shown, so the message
  // still quotes what was written.
  const auto* exprs = children_of(groups, "SelectSingleExpr");
  const std::string text = value::str_strip(get_text(exprs ? exprs->front() : &ctx).value_or(""));
  raise_user_exception(&ctx, "FOR-NON-BIND-EXPRESSION",
                       "FOR only accepts BIND family bindings (" + std::string(kBindFamily) +
                           "); got " + value::py_str_repr(text) +
                           ", which is not a BIND_*() binding. Use NAME := BIND_VALUES(...) (or "
                           "BIND_VALUE / BIND_COLUMNS / BIND_SQL / BIND_SQL_OR / BIND_KEYSET).");
}

namespace listener_rules {

namespace {

// The tables are recorded on entry, before the parts of the query are walked. The SELECT clause
// pushed here is popped by the exit rule of whichever of the two classes is registered with this
// function.
void enterQuerySpecification(CustomQuelmListener& self, const TreeNode& ctx) {
  self.register_tables_and_aliases_in_query_properties_subquery(ctx);
  self.push_clause(shared::QueryClauseEnum::SELECT);
}

// Only checks DISTINCT and restores the clause; unlike exitQuerySpecification it writes no query
// properties.
void exitQueryFeatureDefinitionSpecification(CustomQuelmListener& self, const TreeNode& ctx) {
  self._reject_select_distinct(ctx);
  self.pop_clause();
}

// "select", "tables", "aliases", then "where", "group_by" and "having" as far as present.
Value query_entries(CustomQuelmListener& self, const TreeNode& ctx) {
  Value select = Value::list();
  const auto groups = self.get_children_by_classname(&ctx);
  // The outer loop goes by class, so all plain expressions come before all assignments whatever
  // their written order. Items "a := x, b" give the entry of b first and that of a second.
  for (std::string_view cls : {"SelectSingleExpr", "SelectSingleAssign"}) {
    for (const auto& [name, items] : groups) {
      if (name != cls)
        continue;
      for (const NodeView* item : items) {
        const TreeNode* t = item->as_tree();
        // An item whose exit ran has left its tuple.
        if (const auto left = self._select_list_entries.find(t);
            left != self._select_list_entries.end()) {
          // The tuple is moved out and its map entry erased at once, so no moved-from value stays
          // behind under this node.
          select.items().push_back(std::move(left->second));
          self._select_list_entries.erase(left);
          continue;
        }
        const TreeNode* expression = t ? t->get("expression") : nullptr;
        // The name a member holds as a single node (what safe_get({"asname"}) reads as one).
        const Lookup asname = t ? t->lookup("asname") : Lookup();
        const TreeNode* name =
            asname.kind == Lookup::Kind::MEMBER && !asname.is_list ? asname.node() : nullptr;
        // The fallback builds the pair of expression hash and name, with none for an item that has
        // no single name.
        select.items().push_back(Value::tuple(
            {expression ? self.get_hash_value(*expression) : Value(self.get_hash(expression)),
             text_or_none(self.get_text(name))}));
      }
    }
  }
  Value entries = Value::dict();
  entries.setitem("select", select);
  for (const char* key : {"tables", "aliases"}) {
    const Value sub = self.state_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
    const Value v = sub.is_dict() ? sub.as_dict().get(Value(key)) : Value();
    // Both keys are always set, with an empty list when the record or the entry is missing, so
    // readers need no test for them.
    entries.setitem(key, v.is_none() ? Value::list() : v);
  }
  if (const Value sub = self.state_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
      sub.is_dict())
    if (const Value stars = sub.as_dict().get(Value("star_items")); !stars.is_none())
      entries.setitem("star_items", stars);
  if (ctx.hasattr("where")) {
    entries.setitem("where", display_or_none(self, ctx.get("where")));
    // Where the condition is written: a condition that names a feature is located only where
    // that feature is defined, and an error of the condition points at the condition.
    if (const TreeNode* where = ctx.get("where")) {
      // The tuple order is start line, start column, stop line, stop column; the ORDER BY
      // positions in exitQueryNoWith use the same one.
      const Value info = get_position_info(where);
      entries.setitem("where_position",
                      Value::tuple({info.getitem("start_line"), info.getitem("start_column"),
                                    info.getitem("stop_line"), info.getitem("stop_column")}));
    }
  }
  if (ctx.hasattr("groupby")) {
    Value group_by = Value::list();
    for (const TreeNode* n : ctx.get_list("groupby"))
      group_by.items().push_back(display_or_none(self, n));
    entries.setitem("group_by", group_by);
  }
  if (ctx.hasattr("having"))
    entries.setitem("having", display_or_none(self, ctx.get("having")));
  return entries;
}

// Files the finished query in one of two places: a query inside a named definition is appended to
// the "with" list, any other is merged into the top level of QUERY_PROPERTIES_QS. Both checks run
// first, so a refused query writes nothing.
void exitQuerySpecification(CustomQuelmListener& self, const TreeNode& ctx) {
  self._reject_duplicate_modifiers(ctx);
  self._reject_select_distinct(ctx);
  const Value entries = query_entries(self, ctx);
  const Value named = self.state_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS);
  if (!named.is_none()) {
    const Value current = self.state_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS);
    const Value with = current.is_dict() ? current.as_dict().get(Value("with")) : Value();
    Value list = with.is_list() ? with : Value::list();
    Value entry = Value::dict({{Value("name"), named}});
    // The name stands first in the entry because merged() keeps the order of its base. A list that
    // already holds definition a becomes [a, b] after b, in the order in which the queries are
    // left.
    list.items().push_back(merged(entry, entries));
    self.global_state->set_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS,
                                 merged(self.state_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS),
                                        Value::dict({{Value("with"), list}})));
  } else {
    Value more = entries;
    if (self._has_modifier(ctx, {"TRACE"}))
      more.setitem("trace", true);
    // Merging, not replacing, keeps keys that this query does not set itself, such as "with" and
    // the "for_cross" stored by exitForClause.
    self.global_state->set_value(
        AntlrSetValueEnum::QUERY_PROPERTIES_QS,
        merged(self.state_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS), more));
  }
  if (ctx.hasattr("where")) {
    if (const TreeNode* where = ctx.get("where")) {
      const auto text = self.get_text(where);
      Value record = Value::dict();
      record.setitem("function", "RECURSE_WHERE_TEXT");
      // The standard promises equal std::hash results for equal text only within one run of the
      // program, so this number must not be stored or compared across runs. The cast to a signed
      // type can make it negative.
      record.setitem("name", text
                                 ? Value(static_cast<std::int64_t>(std::hash<std::string>{}(*text)))
                                 : Value());
      record.setitem("value", where->getInputStream());
      // The suffix gives this record a key of its own, apart from whatever is filed under the
      // plain hash of the condition.
      self.global_state->set_value(AntlrSetValueEnum::REGISTER_TOKEN, record,
                                   self.get_hash(where) + "RWT");
    }
  }
  // The drop must come after query_entries has read the tables and aliases. It keeps them from
  // being taken for those of a query that is left later.
  self.global_state->drop_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
  self.pop_clause();
}

// Collects LIMIT, OFFSET and ORDER BY. The record is stored even when none of them is present, so
// the state then holds an empty dict and not none.
void exitQueryNoWith(CustomQuelmListener& self, const TreeNode& ctx) {
  GlobalListenerState& state = *self.global_state;
  Value record = Value::dict();
  if (ctx.hasattr("offsetLimit()")) {
    if (const TreeNode* ol = ctx.get("offsetLimit")) {
      // Each value keeps its place: a comment beside it finds it there, and not another literal
      // of the same digits (a select item's, another statement's LIMIT).
      const auto logged = [&](const char* member) {
        // The member is used without a null check, which is why both calls below test hasattr
        // first.
        const TreeNode* value = ol->get(member);
        const std::string h = state.get_hash_and_log(value->parse_node(), "IntegerLiteral");
        // The literal just logged is the last one in the list filed under its hash, hence back():
        // with LIMIT 10 written twice, the earlier entry keeps its own position.
        if (const Value filed = state.get_value(AntlrSetValueEnum::REGISTER_TOKEN, h);
            filed.is_list() && !filed.items().empty() && filed.items().back().is_dict())
          merge_position_info(filed.items().back(), value);
        return h;
      };
      if (ol->hasattr("limit"))
        record.setitem("limit", logged("limit"));
      if (ol->hasattr("offset"))
        record.setitem("offset", logged("offset"));
    }
  }
  if (ctx.hasattr("sortItem()")) {
    const NodeList items = ctx.get_list("sortItem");
    // The order lists run in parallel, one element per sort term: expression hash, position,
    // direction and null placement.
    Value order_by = Value::list();
    Value positions = Value::list();
    for (const TreeNode* item : items) {
      order_by.items().push_back(self.get_hash(item->get("expression")));
      const Value info = get_position_info(item->get("expression"));
      positions.items().push_back(
          Value::tuple({info.getitem("start_line"), info.getitem("start_column"),
                        info.getitem("stop_line"), info.getitem("stop_column")}));
    }
    record.setitem("order_by", order_by);
    // Where each term is written: the feature a term names is located only where it is defined,
    // and an error of the term points at the term.
    record.setitem("order_by_positions", positions);
    for (const char* member : {"ordering", "nullOrdering"}) {
      Value keywords = Value::list();
      for (const TreeNode* item : items) {
        const TreeNode* kw = item->get(member);
        // A term without the keyword logs an empty node instead of being skipped. ORDER BY a DESC,
        // b thus gives two direction entries, DESC and an empty one, and b is not read with the
        // direction of a.
        keywords.items().push_back(
            state.get_hash_and_log(kw ? kw->parse_node() : ParseNode(), "KeywordLiteral", true));
      }
      record.setitem(std::string(member) == "ordering" ? "order_by_asc_desc" : "order_by_nulls",
                     keywords);
    }
  }
  state.set_value(AntlrSetValueEnum::QUERY_PROPERTIES_QNW, record);
}

// ---- single-table select items and table forms ----

void enterSelectSingleTable(CustomQuelmListener& self, const TreeNode& ctx) {
  self._enter_select_single_table(ctx);
}

void exitSelectSingleTable(CustomQuelmListener& self, const TreeNode& ctx) {
  self._exit_select_single_table(ctx);
}

// Each instantiation is a plain function with the signature the rule table takes, and the function
// name is fixed at compile time.
template <const char* Function> void exitTableForm(CustomQuelmListener& self, const TreeNode& ctx) {
  self.exit_table(ctx, Function);
}

// These are named arrays because C++ does not accept a string literal directly as a template
// argument.
constexpr char kBindValue[] = "BIND_VALUE";
constexpr char kBindValues[] = "BIND_VALUES";
constexpr char kBindSql[] = "BIND_SQL";
constexpr char kBindSqlOr[] = "BIND_SQL_OR";
constexpr char kBindColumns[] = "BIND_COLUMNS";

// Follows the same steps as exit_table, with parameters of its own: keyset, parameter reference,
// bound features, nested flag.
void exitBindKeysetMetaprog(CustomQuelmListener& self, const TreeNode& ctx) {
  if (in_is_binding(self, ctx))
    return;
  const auto [name, features] = table_context(self);
  require_value(required_name(name), &ctx, "BIND-KEYSET-CONTEXT-NOT-FOUND",
                "@BIND_KEYSET(...) requires a FROM subquery or table binding declared with AS "
                "<name> before this construct; the parser did not record that table context.");
  const TreeNode* feature = ctx.get("feature");
  const TreeNode* parameters = ctx.hasattr("params") ? ctx.get("params") : nullptr;
  const Value keyset = display_or_none(self, feature);
  // Without parameters the slot holds none, so the bound features stay in third place.
  const Value parameter_reference = parameters ? display_or_none(self, parameters) : Value();
  const Value bound = feature_literals(self, features);
  const Value nested = boolean_literal(self, self._in_nested_for_item);
  register_table_name(self, ctx, name);
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = shared::StylisticFormEnum::OPERATOR;
  options.param_contexts.push_back(feature);
  // Only nodes that exist are added as contexts, so this list may be shorter than the parameter
  // list.
  if (parameters)
    options.param_contexts.push_back(parameters);
  self._register_feature(ctx, "BIND_KEYSET",
                         Value::list({keyset, parameter_reference, bound, nested}), options);
}

// ---- FOR bindings ----

// The FOR mark is scoped: leaving the clause gives back the mark of the query around it (a query
// nested in a WITH definition keeps its definitions out of the outer SELECT list after its FOR).
void enterForClause(CustomQuelmListener& self, const TreeNode&) {
  // While this mark is set, _exit_select_single_table files no SELECT features, so names bound in
  // FOR stay out of the SELECT list. exitForClause must take the mark back and pop the clause, or
  // both would stay in force for the rest of the query.
  self.enter_store_mark(AntlrSetValueEnum::NAMED_QUERY_DETAILS, Value("__FOR__"));
  self.push_clause(shared::QueryClauseEnum::FOR);
  self._in_nested_for_item = false;
}

void enterForItem(CustomQuelmListener& self, const TreeNode& ctx) {
  // Read on entry because the table form inside the item needs the flag at its own exit, which
  // comes before exitForItem.
  self._in_nested_for_item = ctx.hasattr("NESTED()");
}

void exitForItem(CustomQuelmListener& self, const TreeNode& ctx) {
  // The destructor clears the flag even when the check below leaves by an exception, so a nested
  // mark never carries over to a later table form.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{self._in_nested_for_item};
  self._reject_non_bind_for_item(ctx);
}

void exitForClause(CustomQuelmListener& self, const TreeNode& ctx) {
  // The flag is stored as true or false for each FOR clause; a missing "for_cross" therefore means
  // that no FOR clause was left.
  const bool is_cross = ctx.hasattr("CROSS()");
  const Value current = self.state_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS);
  self.global_state->set_value(
      AntlrSetValueEnum::QUERY_PROPERTIES_QS,
      merged(current, Value::dict({{Value("for_cross"), Value(is_cross)}})));
  self.leave_store_mark(AntlrSetValueEnum::NAMED_QUERY_DETAILS);
  self.pop_clause();
}

} // namespace

// Ties the grammar's class names to the functions above. Enter and exit rules that push and pop a
// clause or a mark must be registered as pairs, or the clause stack no longer matches the place in
// the tree.
void register_query_rules(RuleTable& table) {
  table.enter("QuerySpecification", enterQuerySpecification);
  table.exit("QuerySpecification", exitQuerySpecification);
  // Never produced by the native grammar; kept for trees that carry the class.
  table.enter("QueryFeatureDefinitionSpecification", enterQuerySpecification);
  table.exit("QueryFeatureDefinitionSpecification", exitQueryFeatureDefinitionSpecification);
  table.exit("QueryNoWith", exitQueryNoWith);
  // The AS form and the := form share their handlers, so both leave the same kind of record for
  // the table form inside them.
  for (std::string_view cls : {"SelectSingleTableAs", "SelectSingleTableAssign"}) {
    table.enter(cls, enterSelectSingleTable);
    table.exit(cls, exitSelectSingleTable);
  }
  // The class names differ from the function names that get registered: UnnestTable, for example,
  // becomes BIND_VALUES and BindTable becomes BIND_COLUMNS. The names given here must match the
  // branches of exit_table.
  table.exit("SingleValueTable", exitTableForm<kBindValue>);
  table.exit("UnnestTable", exitTableForm<kBindValues>);
  table.exit("SqlTable", exitTableForm<kBindSql>);
  table.exit("SqlOrTable", exitTableForm<kBindSqlOr>);
  table.exit("BindTable", exitTableForm<kBindColumns>);
  table.exit("BindKeysetMetaprog", exitBindKeysetMetaprog);
  table.enter("ForClause", enterForClause);
  table.enter("ForItem", enterForItem);
  table.exit("ForItem", exitForItem);
  table.exit("ForClause", exitForClause);
}

} // namespace listener_rules

} // namespace tarnvale::parser
