// Rules of statements: SELECT, CREATE, ALTER and DROP FEATURES, EXPLAIN, FORMAT, SHOW, DESCRIBE,
// USE, transactions, CONST and WITH blocks, and the invalid-syntax alternatives.
#include "components/parser/antlr/listener_rules.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::parser {

using shared::QuelmActionType;
using value::Value;

namespace {

Value text_or_none(const std::optional<std::string>& t) {
  return t ? Value(*t) : Value();
}

// The text of a node, the empty text when it has none.
std::string text_or_empty(const CustomQuelmListener& self, const NodeView* node) {
  return self.get_text(node).value_or("");
}

} // namespace

// ---- option blocks ---------------------------------------------------------------------------

namespace {

constexpr std::string_view kFieldsAliasMessage =
    "EXPLAIN/DESCRIBE (FIELDS (...)) only accepts bare field identifiers; remove AS aliases.";
constexpr std::string_view kFieldsEmptyMessage =
    "EXPLAIN/DESCRIBE (FIELDS (...)) requires at least one field identifier.";

// The options of a statement's option block, in source order; none without a block.
NodeList options_of(const TreeNode& ctx) {
  if (!ctx.hasattr("metadataOptionBlock()"))
    return {};
  const TreeNode* block = ctx.get("metadataOptionBlock");
  return block ? block->get_list("metadataOption") : NodeList{};
}

std::string option_key(const CustomQuelmListener& self, const TreeNode& option) {
  return value::str_upper(text_or_empty(self, option.get("identifier")));
}

// The argument's name after AS or before ":=", when it has one.
const TreeNode* argument_name(const TreeNode& arg) {
  return arg.hasattr("asname") ? arg.get("asname") : nullptr;
}

// Every leading and trailing double quote removed.
std::string strip_double_quotes(std::string s) {
  const std::size_t first = s.find_first_not_of('"');
  if (first == std::string::npos)
    return "";
  const std::size_t last = s.find_last_not_of('"');
  return s.substr(first, last - first + 1);
}

Value fields_option(const CustomQuelmListener& self, const TreeNode& statement,
                    const TreeNode& option) {
  Value fields = Value::list();
  for (const TreeNode* arg : option.get_list("metadataOptionArg")) {
    if (argument_name(*arg))
      raise_user_exception(&statement, "QUERY-TOOL-FIELDS-ALIAS", kFieldsAliasMessage);
    Value raw = arg->hasattr("expr") ? self._get_expr_source_text(arg->get("expr")) : Value();
    if (raw.is_none() || raw.as_str().empty())
      raw = text_or_none(self.get_text(arg));
    if (raw.is_none() || raw.as_str().empty())
      raise_user_exception(&statement, "QUERY-TOOL-FIELDS-EMPTY", kFieldsEmptyMessage);
    fields.items().push_back(
        Value(value::str_upper(strip_double_quotes(value::str_strip(raw.as_str())))));
  }
  if (fields.len() == 0)
    raise_user_exception(&statement, "QUERY-TOOL-FIELDS-EMPTY", kFieldsEmptyMessage);
  return fields;
}

Value expression_pairs_option(const CustomQuelmListener& self, const TreeNode& option) {
  Value pairs = Value::list();
  for (const TreeNode* arg : option.get_list("metadataOptionArg")) {
    const TreeNode* name = argument_name(*arg);
    pairs.items().push_back(Value::tuple({self._get_expr_source_text(arg->get("expr")),
                                          name ? self._get_expr_source_text(name) : Value()}));
  }
  return pairs;
}

} // namespace

Value CustomQuelmListener::_get_expr_source_text(const NodeView* ctx) const {
  if (!ctx)
    return Value();
  if (const TreeNode* t = ctx->as_tree(); t && !t->getInputStream().empty())
    return Value(std::string(t->getInputStream()));
  return text_or_none(get_text(ctx));
}

Value CustomQuelmListener::extract_explain_options(const TreeNode& ctx) const {
  Value options = Value::dict();
  for (const TreeNode* option : options_of(ctx)) {
    const std::string key = option_key(*this, *option);
    if (key == "FORMAT") {
      options.setitem(key,
                      value::str_upper(text_or_empty(*this, option->get("metadataOptionValue"))));
    } else if (key == "LANGUAGE") {
      options.setitem(key, text_or_none(get_text(option->get("metadataOptionValue"))));
    } else if (key == "VERBOSE") {
      options.setitem(key, true);
    } else if (key == "FIELDS") {
      options.setitem(key, fields_option(*this, ctx, *option));
    } else if (key == "INCLUDE" || key == "EXCLUDE" || key == "COLUMNS") {
      options.setitem(key, expression_pairs_option(*this, *option));
    }
  }
  return options;
}

Value CustomQuelmListener::extract_format_options(const TreeNode& ctx) const {
  Value options = Value::dict();
  for (const TreeNode* option : options_of(ctx)) {
    const std::string key = option_key(*this, *option);
    if (key == "FIX" || key == "ESCAPED") {
      options.setitem(key, true);
    } else if (key == "WIDTH") {
      const TreeNode* value_node = option->get("metadataOptionValue");
      const std::string text = text_or_empty(*this, value_node);
      Value width;
      try {
        width = value::to_int(Value(text));
      } catch (const value::PyError&) {
        // A width that is no whole number is the query's fault: a coded error at the option.
        raise_user_exception(option, "FORMAT-WIDTH-NOT-AN-INTEGER",
                             "FORMAT (WIDTH n) expects a whole number of columns; got " +
                                 value::py_str_repr(text) + ".");
      }
      // The layout counts columns in machine integers: a width beyond them is refused where it
      // is written, not failed on inside the formatter.
      if (width.is_big_int())
        raise_user_exception(option, "FORMAT-WIDTH-OUT-OF-RANGE",
                             "FORMAT (WIDTH n) expects at most 9223372036854775807 columns; got " +
                                 value::py_str_repr(text) + ".");
      options.setitem(key, width);
    }
  }
  return options;
}

namespace listener_rules {

namespace {

Value action_of(QuelmActionType type) {
  return Value::dict({{Value("action_type"), shared::to_value(type)}});
}

// Sets key to the store's value of `from` when it holds one.
void copy_if_held(const CustomQuelmListener& self, const Value& target, const char* key,
                  AntlrSetValueEnum from) {
  const Value v = self.state_value(from);
  if (!v.is_none())
    target.setitem(key, v);
}

// The entry of a map, none when missing.
Value entry_or_none(const Value& map, const char* key) {
  return map.as_dict().get(Value(key));
}

// ---- statement lifecycle and SELECT ----

void enterMultiStatement(CustomQuelmListener& self, const TreeNode&) {
  self.query_num = 0;
}

void exitMultiStatement(CustomQuelmListener&, const TreeNode&) {}

// The actions of a SELECT statement: the temporary CREATE FEATURES of everything registered,
// when anything is, then the SELECT FEATURES of the select list.
void _onExitExecuteAnalyticsOrInference(CustomQuelmListener& self, const TreeNode&,
                                        const Value& additional_details) {
  const Value registered = self.create_features();
  if (registered.len() > 0) {
    Value properties = Value::dict();
    properties.setitem("mode_overwrite", "OR_REPLACE");
    properties.setitem("mode_temporary", "TEMPORARY");
    copy_if_held(self, properties, "namespace_used", AntlrSetValueEnum::NAMESPACE_USE);
    copy_if_held(self, properties, "query_properties_qs", AntlrSetValueEnum::QUERY_PROPERTIES_QS);
    copy_if_held(self, properties, "query_properties_qnw", AntlrSetValueEnum::QUERY_PROPERTIES_QNW);
    Value create = action_of(QuelmActionType::CREATE_FEATURES);
    create.setitem("properties", properties);
    create.setitem("features", registered);
    self.append_action(create);
  }
  const Value qs = self.state_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS);
  const Value qnw = self.state_value(AntlrSetValueEnum::QUERY_PROPERTIES_QNW);
  // The values of _dict_to_list(SELECT_FEATURE), read in place.
  Value::List selected;
  const Value select_items = self.state_value(AntlrSetValueEnum::SELECT_FEATURE);
  if (select_items.is_dict())
    select_items.as_dict().for_each([&](const Value&, Value& items) {
      if (items.is_list())
        selected.insert(selected.end(), items.items().begin(), items.items().end());
      else
        selected.push_back(items);
    });
  const Value features = Value::list(std::move(selected));
  Value properties = Value::dict();
  copy_if_held(self, properties, "namespace_used", AntlrSetValueEnum::NAMESPACE_USE);
  if (!qs.is_none())
    properties.setitem("query_properties_qs", qs);
  if (!qnw.is_none())
    properties.setitem("query_properties_qnw", qnw);
  Value select = action_of(QuelmActionType::SELECT_FEATURES);
  select.setitem("features", features);
  select.setitem("properties", properties);
  for (const auto& [k, v] : additional_details.as_dict().entries())
    select.setitem(k, v);
  self.append_action(select);
}

void exitSelect(CustomQuelmListener& self, const TreeNode& ctx) {
  _onExitExecuteAnalyticsOrInference(
      self, ctx,
      Value::dict({{Value("sub_action_type"), shared::to_value(QuelmActionType::RUN_ANALYTICS)}}));
}

// The inner query of a TRANSFORM call whose select items stay out of the statement's list.
bool is_nested_query_parent(const std::optional<std::string>& cls) {
  return cls == std::optional<std::string>("TransformFunction");
}

// The queries of which nothing is recorded: CUA TRANSFORM bodies and RECURSE bodies.
bool is_sql_query_parent(const std::optional<std::string>& cls) {
  return cls && (*cls == "TransformCUAFunction" || *cls == "ChainedTransformCUAFunction" ||
                 *cls == "RecurseBody");
}

// The marks of an inner query hold from its entry to its exit and are then given back the values
// they had, so an inner query of the same kind never ends the outer one's mark early.
void enterSelectQuery(CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* parent = ctx.parentCtx();
  if (!parent)
    return;
  const auto cls = self.get_class_name(parent);
  if (is_nested_query_parent(cls))
    self.enter_store_mark(AntlrSetValueEnum::NESTED_QUERY_NAME, Value(self.get_hash(parent)));
  if (is_sql_query_parent(cls))
    self.enter_store_mark(AntlrSetValueEnum::INSIDE_SQL_QUERY, Value("transform_cua"));
}

void exitSelectQuery(CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* parent = ctx.parentCtx();
  if (!parent)
    return;
  const auto cls = self.get_class_name(parent);
  if (is_sql_query_parent(cls))
    self.leave_store_mark(AntlrSetValueEnum::INSIDE_SQL_QUERY);
  if (is_nested_query_parent(cls))
    self.leave_store_mark(AntlrSetValueEnum::NESTED_QUERY_NAME);
}

// ---- CONST, WITH and transactions ----

void enterConstBlock(CustomQuelmListener& self, const TreeNode&) {
  self.push_clause(shared::QueryClauseEnum::CONST);
}

void exitConstBlock(CustomQuelmListener& self, const TreeNode&) {
  self.pop_clause();
}

void exitConstDefinition(CustomQuelmListener& self, const TreeNode& ctx) {
  GlobalListenerState& state = *self.global_state;
  const std::string name = text_or_empty(self, ctx.get("name"));
  const TreeNode* value_node = ctx.get("value");
  const Value value =
      text_or_none(state.display_feature(value_node ? value_node->parse_node() : ParseNode()));
  const std::string name_id = state.get_hash_and_log(ParseNode(name), "CustomStringLiteral");
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = shared::StylisticFormEnum::SPECIAL;
  self._register_feature(ctx, "CONST_DEFINITION", Value::list({Value(name_id), value}), options);
}

// A WITH definition names its features in the "_" namespace and keeps them out of the select
// list; inside the inner query of a TRANSFORM call it also carries that call's nested-query mark.
void enterWithFeatureDefinition(CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* parent = ctx.parentCtx();
  const TreeNode* grandparent = parent ? parent->parentCtx() : nullptr;
  self.enter_store_mark(AntlrSetValueEnum::NESTED_QUERY_NAME,
                        grandparent && is_nested_query_parent(self.get_class_name(grandparent))
                            ? Value(self.get_hash(grandparent))
                            : Value());
  self.enter_store_mark(AntlrSetValueEnum::NAMED_QUERY_DETAILS, Value("_"));
  self.push_clause(shared::QueryClauseEnum::WITH);
}

void exitWithFeatureDefinition(CustomQuelmListener& self, const TreeNode&) {
  self.leave_store_mark(AntlrSetValueEnum::NAMED_QUERY_DETAILS);
  self.pop_clause();
  self.leave_store_mark(AntlrSetValueEnum::NESTED_QUERY_NAME);
}

void exitStartTransaction(CustomQuelmListener& self, const TreeNode&) {
  self.append_action(action_of(QuelmActionType::START_TRANSACTION));
}

void exitCommitTransaction(CustomQuelmListener& self, const TreeNode&) {
  self.append_action(action_of(QuelmActionType::COMMIT_TRANSACTION));
}

// ---- CREATE FEATURE(S) ----

void enter_create_feature_or_features(CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* ns = ctx.hasattr("namespace_in") ? ctx.get("namespace_in") : nullptr;
  self.global_state->set_value(AntlrSetValueEnum::NAMESPACE_IN,
                               ns ? text_or_none(self.get_text(ns)) : Value());
}

void enterCreateSingleFeatureStatement(CustomQuelmListener& self, const TreeNode& ctx) {
  enter_create_feature_or_features(self, ctx);
  self.register_tables_and_aliases_in_query_properties_subquery(ctx);
}

void enterCreateMultiFeaturesStatement(CustomQuelmListener& self, const TreeNode& ctx) {
  enter_create_feature_or_features(self, ctx);
}

constexpr std::string_view kExpressionBodyMessage =
    "CREATE FEATURES requires a query body; for a single expression use CREATE OR REPLACE "
    "FEATURE name AS expr.";

void exitCreateFeaturesAsBodyExpression(CustomQuelmListener&, const TreeNode& ctx) {
  raise_user_exception(&ctx, "PARSER-CREATE-FEATURES-EXPRESSION-BODY", kExpressionBodyMessage);
}

// Every text held anywhere in `v`, the key "feature_name" of a record left out.
void collect_texts(const Value& v, std::set<std::string>& out) {
  if (v.is_str()) {
    out.insert(v.as_str());
  } else if (v.is_dict()) {
    const auto entries = v.as_dict().entries();
    for (const auto& [key, item] : entries)
      if (!(key.is_str() && key.as_str() == "feature_name"))
        collect_texts(item, out);
  } else if (v.is_sequence()) {
    for (const Value& item : v.items())
      collect_texts(item, out);
  }
}

// A literal that a stored creation selects as it stands names no feature, and would be left out
// of the registry without a word: it is refused at the literal, as an unnamed expression is.
void refuse_selected_literals(const Value& records) {
  if (!records.is_list())
    return;
  std::optional<std::set<std::string>> referenced;
  for (const Value& r : records.items()) {
    if (!r.is_dict() || r.as_dict().get(Value("function")) != Value("FEATURE_LITERAL") ||
        r.as_dict().get(Value("query_clause")) != Value("SELECT") ||
        r.as_dict().contains(Value("nested_query_name")))
      continue;
    const Value id = r.as_dict().get(Value("feature_name"));
    if (!referenced) {
      referenced.emplace();
      collect_texts(records, *referenced);
    }
    if (!id.is_str() || referenced->contains(id.as_str()))
      continue;
    const Value line = r.as_dict().get(Value("start_line"));
    const Value column = r.as_dict().get(Value("start_column"));
    shared::Locations at;
    if (line.is_int() && column.is_int())
      at = shared::make_locations(
          std::vector<datamodel::Location>{{line.as_int(), column.as_int()}});
    throw shared::UserException("CANNOT-PERSIST-UNNAMED-FEATURE",
                                "Cannot persist the unnamed selection " +
                                    r.as_dict().get(Value("value")).str() +
                                    ": name it (name := expression) or leave it out.",
                                at);
  }
}

void exit_create_feature_or_features(CustomQuelmListener& self, const TreeNode& ctx,
                                     QuelmActionType action_type, const Value& properties) {
  const bool or_replace = self._has_modifier(ctx, {"OR_REPLACE"});
  const bool if_not_exists = ctx.hasattr("IF_NOT_EXISTS()");
  const bool temporary = self._has_modifier(ctx, {"TEMPORARY"});
  if (if_not_exists)
    raise_user_exception(&ctx, "CREATE-FEATURES-IF-NOT-EXISTS-NOT-SUPPORTED",
                         "CREATE FEATURES does not support IF NOT EXISTS; use CREATE OR REPLACE "
                         "FEATURES or omit IF NOT EXISTS.");
  // IF EMPTY after the namespace reads, and would be ignored: the creation would not depend on
  // what the namespace holds, as the statement says it does.
  if (ctx.hasattr("IF_EMPTY()"))
    raise_user_exception(ctx.get("IF_EMPTY") ? ctx.get("IF_EMPTY") : &ctx,
                         "CREATE-FEATURES-IF-EMPTY-NOT-SUPPORTED",
                         "CREATE FEATURES does not support IF EMPTY after the namespace; omit IF "
                         "EMPTY.");
  properties.setitem("mode_overwrite", or_replace ? "OR_REPLACE" : "NORMAL");
  properties.setitem("mode_temporary", temporary ? "TEMPORARY" : "PERSISTENT");
  copy_if_held(self, properties, "namespace_in", AntlrSetValueEnum::NAMESPACE_IN);
  // Where the IN namespace is written, for the check of its name after the parse.
  if (properties.contains(Value("namespace_in")))
    if (const TreeNode* in = ctx.get("namespace_in"))
      properties.setitem("namespace_in_locations", error_location_dicts(in));
  copy_if_held(self, properties, "namespace_used", AntlrSetValueEnum::NAMESPACE_USE);
  Value action = action_of(action_type);
  action.setitem("properties", properties);
  action.setitem("features", self.create_features());
  // Where the statement is written, for what is told of the statement as a whole.
  action.setitem("statement_locations", error_location_dicts(&ctx));
  if (!temporary)
    refuse_selected_literals(action.getitem("features"));
  self.append_action(action);
  self.global_state->drop_value(AntlrSetValueEnum::NAMESPACE_IN);
}

void exitCreateSingleFeatureStatement(CustomQuelmListener& self, const TreeNode& ctx) {
  self._reject_duplicate_modifiers(ctx);
  if (ctx.hasattr("bodyQuery") && ctx.get("bodyQuery"))
    raise_user_exception(&ctx, "PARSER-CREATE-FEATURE-QUERY-BODY",
                         "CREATE FEATURE ... AS expects an expression; to persist a query body "
                         "use CREATE OR REPLACE FEATURES AS (SELECT ...).");
  const TreeNode* expression = require_tree_node(
      ctx.get("expressionFeature"), &ctx, "PARSER-CREATE-FEATURE-MISSING-EXPRESSION",
      "CREATE FEATURE requires an expression body; the parser did not attach one.");
  const TreeNode* name_node =
      require_tree_node(ctx.get("featureName"), &ctx, "PARSER-CREATE-FEATURE-MISSING-NAME",
                        "CREATE FEATURE requires a feature name; the parser did not attach one.");
  const Value position = get_position_info(name_node);
  const std::string name = text_or_empty(self, name_node);
  self._raise_if_parameterless_reserved_feature_name(
      *name_node, name, CustomQuelmListener::_identifier_is_double_quoted(*name_node));
  Value token = Value::dict();
  token.setitem("function", "FEATURE_IDENTIFIER");
  token.setitem("as_name", true);
  token.setitem("feature_used", self.raise_if_feature_used_still_id(name));
  token.setitem("context", "CREATE_SINGLE_FEATURE");
  token.setitem("expression", self.get_hash(expression));
  for (const auto& [k, v] : position.as_dict().entries())
    token.setitem(k, v);
  self.global_state->set_value(AntlrSetValueEnum::REGISTER_TOKEN, token, self.get_hash(name_node));
  exit_create_feature_or_features(self, ctx, QuelmActionType::CREATE_FEATURE, Value::dict());
}

// The top query of a CREATE FEATURES body, from the outermost level in (a query in parentheses
// is a level of its own); not the queries nested in expressions.
std::vector<const TreeNode*> top_query_levels(const TreeNode* body) {
  std::vector<const TreeNode*> levels;
  const TreeNode* query = body ? body->get("queryBody") : nullptr;
  for (const TreeNode* no_with = query ? query->get("queryNoWith") : nullptr; no_with;) {
    levels.push_back(no_with);
    const TreeNode* term = no_with->get("queryTerm");
    const TreeNode* primary = term ? term->get("queryPrimary") : nullptr;
    no_with = primary ? primary->get("queryNoWith") : nullptr;
  }
  return levels;
}

// Created features are definitions, not rows: a row filter, an order or a count of rows on the
// query that defines them would be dropped unread. The first such clause as written is refused.
void reject_row_clauses_of_creation(const TreeNode* body) {
  const std::vector<const TreeNode*> levels = top_query_levels(body);
  // Inner levels are written before the clauses of the levels around them.
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    const TreeNode* term = (*level)->get("queryTerm");
    const TreeNode* primary = term ? term->get("queryPrimary") : nullptr;
    const TreeNode* spec = primary ? primary->get("querySpecification") : nullptr;
    if (const TreeNode* where = spec ? spec->get("where") : nullptr)
      raise_user_exception(where, "CREATE-FEATURES-WHERE-NOT-SUPPORTED",
                           "CREATE FEATURES defines features and selects no rows, so a WHERE "
                           "filter has nothing to apply to; remove it and filter in the SELECT "
                           "that reads the features.");
    if (const TreeNode* sort = (*level)->get("sortItem"))
      raise_user_exception(sort, "CREATE-FEATURES-ORDER-BY-NOT-SUPPORTED",
                           "CREATE FEATURES defines features and selects no rows, so ORDER BY "
                           "has nothing to order; remove it and order the SELECT that reads the "
                           "features.");
    if (const TreeNode* limit = (*level)->get("offsetLimit"))
      raise_user_exception(limit, "CREATE-FEATURES-LIMIT-NOT-SUPPORTED",
                           "CREATE FEATURES defines features and selects no rows, so LIMIT and "
                           "OFFSET have no rows to count; remove them and limit the SELECT that "
                           "reads the features.");
  }
}

void exitCreateMultiFeaturesStatement(CustomQuelmListener& self, const TreeNode& ctx) {
  self._reject_duplicate_modifiers(ctx);
  if (const TreeNode* body = ctx.get("createFeaturesAsBody")) {
    if (self.get_class_name(body) == std::optional<std::string>("CreateFeaturesAsBodyExpression"))
      raise_user_exception(body, "PARSER-CREATE-FEATURES-EXPRESSION-BODY", kExpressionBodyMessage);
    reject_row_clauses_of_creation(body);
  }
  Value properties = Value::dict();
  copy_if_held(self, properties, "query_properties_qs", AntlrSetValueEnum::QUERY_PROPERTIES_QS);
  copy_if_held(self, properties, "query_properties_qnw", AntlrSetValueEnum::QUERY_PROPERTIES_QNW);
  exit_create_feature_or_features(self, ctx, QuelmActionType::CREATE_FEATURES, properties);
}

// ---- ALTER and DROP FEATURES ----

constexpr std::string_view kAlterEmptyMessage =
    "ALTER FEATURES requires a feature selection clause (for example WHERE ...); none was parsed.";
constexpr std::string_view kDropEmptyMessage =
    "DROP FEATURES requires a feature selection clause (for example WHERE ...); none was parsed.";

// IF EXISTS and IF POSSIBLE of a selection clause.
std::pair<bool, bool> if_options(const TreeNode* spec) {
  const TreeNode* options =
      spec && spec->hasattr("if_options()") ? spec->get("if_options") : nullptr;
  if (!options)
    return {false, false};
  return {options->hasattr("if_exists_token()"), options->hasattr("if_possible_token()")};
}

Value features_expression(const TreeNode& spec) {
  return Value("*(" + std::string(spec.getInputStream()) + ")");
}

// A property is stored as the text of its value, so the value is one literal whose text is the
// one meant. A status is a name whose case does not matter, so it may also be written bare; a
// description is free text, so a bare name, TRUE or a written double (which the query's reading
// upper-cases) would be stored in another case, and an expression as its tokens run together.
// NULL has no text. Such values are refused at the value; a property that cannot be altered at
// all is the registry's to report.
void reject_property_value_stored_otherwise(const CustomQuelmListener& self, const TreeNode& name,
                                            const TreeNode& value_node) {
  static const std::set<std::string, std::less<>> kTexts = {"BasicStringLiteral", "IntegerLiteral",
                                                            "DecimalLiteral"};
  static const std::set<std::string, std::less<>> kNames = {
      "BasicStringLiteral", "IntegerLiteral", "DecimalLiteral",
      "DoubleLiteral",      "BooleanValue",   "UnquotedIdentifier"};
  const TreeNode* node = &value_node;
  while (node->children().size() == 1 && node->children().front()->as_tree())
    node = node->children().front()->as_tree();
  const std::optional<std::string> property = self.get_text(&name);
  const std::string lower = value::str_lower(property.value_or(""));
  const bool free_text = lower == "description" || lower == "position_info";
  if ((free_text ? kTexts : kNames).contains(node->class_name()))
    return;
  raise_user_exception(&value_node, "ALTER-FEATURES-PROPERTY-VALUE-NOT-LITERAL",
                       "ALTER FEATURES sets " + lower + " to " +
                           (free_text ? "a text in single quotes or a number"
                                      : "one literal: a text in single quotes, a number, TRUE "
                                        "or FALSE, or a bare name") +
                           ", never to an expression or NULL, so that it stores what is "
                           "written; write the value as a text in single quotes.");
}

Value _alter_feature_or_features(CustomQuelmListener& self, const TreeNode& ctx) {
  // An alteration sets what it names: ADD and REMOVE read like SET and would be carried out as
  // SET, so they are refused rather than done otherwise than written.
  if (const TreeNode* verb = ctx.get("action")) {
    const Value word = text_or_none(self.get_text(verb));
    if (word.is_str() && value::str_upper(word.as_str()) != "SET")
      raise_user_exception(verb, "ALTER-FEATURES-ACTION-NOT-SUPPORTED",
                           "ALTER FEATURES supports SET only; " + value::str_upper(word.as_str()) +
                               " would set the properties as SET does. Use SET.");
  }
  Value alterations = Value::dict();
  Value positions = Value::list();
  if (const TreeNode* assignments = ctx.get("propertyAssignments")) {
    const NodeList items = assignments->get_list("property_");
    for (const TreeNode* item : items) {
      const TreeNode* name = item->get("identifier");
      const TreeNode* value_node = item->get("propertyValue");
      // DEFAULT would be stored as the text DEFAULT: no property has a default to go back to.
      if (value_node &&
          self.get_class_name(value_node) == std::optional<std::string>("DefaultPropertyValue"))
        raise_user_exception(value_node, "ALTER-FEATURES-DEFAULT-NOT-SUPPORTED",
                             "ALTER FEATURES cannot set a property to DEFAULT; give its value.");
      if (name && value_node)
        reject_property_value_stored_otherwise(self, *name, *value_node);
      if (name && value_node)
        alterations.setitem(text_or_none(self.get_text(name)),
                            text_or_none(self.get_text(value_node)));
    }
    for (const TreeNode* item : items)
      if (const auto position = _extract_position(self, *item)) {
        Value entry = Value::list();
        for (const std::string& part : *position)
          entry.items().push_back(Value(part));
        positions.items().push_back(entry);
      }
  }
  const auto [if_exists, if_possible] = if_options(ctx.get("queryShowSpecification"));
  Value record = action_of(QuelmActionType::ALTER_FEATURES);
  record.setitem("if_exists", if_exists);
  record.setitem("if_possible", if_possible);
  record.setitem("alterations", alterations);
  record.setitem("positions", positions);
  return record;
}

// The names of a selection that only lists features by name (FEATURE or FEATURES, the names and
// nothing that filters); empty for any other selection.
NodeList listed_feature_names(const CustomQuelmListener& self, const TreeNode& spec) {
  const Value entity = text_or_none(self.get_text(spec.get("entity")));
  if (!entity.is_str())
    return {};
  const std::string word = value::str_upper(entity.as_str());
  if (word != "FEATURE" && word != "FEATURES")
    return {};
  for (const char* member :
       {"pattern", "in_from", "where", "sortItem()", "offsetLimit()", "metadataOptionBlock()"})
    if (spec.hasattr(member))
      return {};
  if (self._has_modifier(spec, {"ALL", "MY", "RECENT"}))
    return {};
  if (!spec.hasattr("names"))
    return {};
  return spec.get_list("names");
}

// The name of the one feature that `ALTER FEATURE name` writes: the singular keyword, one name
// and nothing that filters; none for a selection.
const TreeNode* single_feature_name(const CustomQuelmListener& self, const TreeNode& spec) {
  const Value entity = text_or_none(self.get_text(spec.get("entity")));
  if (!entity.is_str() || value::str_upper(entity.as_str()) != "FEATURE")
    return nullptr;
  const NodeList names = listed_feature_names(self, spec);
  return names.size() == 1 ? names.front() : nullptr;
}

// A DROP or ALTER of names changes all of them or none: each name as written (the selection of
// it alone) and where it stands, for the refusal of one that does not exist.
void record_listed_names(const CustomQuelmListener& self, const TreeNode& spec, Value& record) {
  const NodeList names = listed_feature_names(self, spec);
  if (names.empty())
    return;
  Value written = Value::list();
  Value at = Value::list();
  for (const TreeNode* name : names) {
    written.items().push_back(Value(std::string(name->getInputStream())));
    at.items().push_back(error_location_dicts(name));
  }
  record.setitem("names_written", written);
  record.setitem("names_locations", at);
}

void exitAlterFeaturesStatement(CustomQuelmListener& self, const TreeNode& ctx) {
  if (!ctx.get("queryShowSpecification"))
    raise_user_exception(&ctx, "ALTER-FEATURES-SPECIFICATIONS-EMPTY", kAlterEmptyMessage);
  Value record = _alter_feature_or_features(self, ctx);
  const TreeNode* spec =
      require_tree_node(ctx.get("queryShowSpecification"), &ctx,
                        "ALTER-FEATURES-SPECIFICATIONS-EMPTY", kAlterEmptyMessage);
  // ALTER FEATURE with one name alters that feature, and a feature that does not exist is an
  // error (unless IF EXISTS); a selection may match nothing and then alters nothing.
  if (const TreeNode* name = single_feature_name(self, *spec)) {
    record.setitem("feature", text_or_none(self.get_text(name)));
    // Where the name stands, for the error that a feature of that name does not exist.
    record.setitem("feature_locations", error_location_dicts(name));
    record.setitem("action_type", shared::to_value(QuelmActionType::ALTER_FEATURE));
    self.append_action(record);
    return;
  }
  record.setitem("features_expression", features_expression(*spec));
  // Where the selection stands, for what is told of it (that it selects nothing).
  record.setitem("features_expression_locations", error_location_dicts(spec));
  record_listed_names(self, *spec, record);
  record.setitem("action_type", shared::to_value(QuelmActionType::ALTER_FEATURES));
  self.append_action(record);
}

void exitDropFeaturesStatement(CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* spec = require_tree_node(ctx.get("queryShowSpecification"), &ctx,
                                           "DROP-FEATURES-SPECIFICATIONS-EMPTY", kDropEmptyMessage);
  const auto [if_exists, if_possible] = if_options(spec);
  Value record = action_of(QuelmActionType::DROP_FEATURES);
  record.setitem("features_expression", features_expression(*spec));
  record.setitem("if_exists", if_exists);
  record.setitem("if_possible", if_possible);
  // Where the selection stands, for the error that it selects nothing; where its one name
  // stands, for the error that others read that feature.
  record.setitem("features_expression_locations", error_location_dicts(spec));
  if (const TreeNode* name = single_feature_name(self, *spec))
    record.setitem("feature_locations", error_location_dicts(name));
  record_listed_names(self, *spec, record);
  self.append_action(record);
}

void exitAlterFeatureStatement(CustomQuelmListener&, const TreeNode& ctx) {
  raise_user_exception(&ctx, "ALTER-FEATURE-SINGLE-NOT-ACTIVE",
                       "ALTER FEATURE <name> is not supported; use ALTER FEATURES with a feature "
                       "selection clause instead.");
}

void exitDropFeatureStatement(CustomQuelmListener&, const TreeNode& ctx) {
  raise_user_exception(&ctx, "DROP-FEATURE-SINGLE-NOT-ACTIVE",
                       "DROP FEATURE <name> is not supported; use DROP FEATURES with a feature "
                       "selection clause instead.");
}

// ---- EXPLAIN and FORMAT ----

// Where each entry of a DESCRIBE's FIELDS option stands, for the refusal of a field the answer
// does not offer; only a statement that writes the option records it. (An EXPLAIN record keeps
// its four keys, which its readers rely on.)
void record_fields_locations(const CustomQuelmListener& self, const TreeNode& ctx, Value& record) {
  for (const TreeNode* option : options_of(ctx))
    if (option_key(self, *option) == "FIELDS") {
      Value at = Value::list();
      for (const TreeNode* arg : option->get_list("metadataOptionArg"))
        at.items().push_back(error_location_dicts(arg));
      record.setitem("fields_locations", at);
    }
}

// Where each option of the block is written: its name as read, the option and its value, and
// each argument of FIELDS. The parse entry moves it off the record (kOptionPlacesKey) beside it.
void record_option_places(const CustomQuelmListener& self, const TreeNode& ctx, Value& record) {
  const NodeList options = options_of(ctx);
  if (options.empty())
    return;
  Value written = Value::list();
  Value fields;
  for (const TreeNode* option : options) {
    const std::string key = option_key(self, *option);
    const TreeNode* value_node =
        option->hasattr("metadataOptionValue") ? option->get("metadataOptionValue") : nullptr;
    written.items().push_back(Value::dict(
        {{Value("name"), Value(key)},
         {Value("at"), error_location_dicts(option)},
         {Value("value"), value_node ? text_or_none(self.get_text(value_node)) : Value()},
         {Value("value_at"), value_node ? error_location_dicts(value_node) : Value()}}));
    if (key == "FIELDS") {
      fields = Value::list();
      for (const TreeNode* arg : option->get_list("metadataOptionArg"))
        fields.items().push_back(error_location_dicts(arg));
    }
  }
  record.setitem(std::string(kOptionPlacesKey),
                 Value::dict({{Value("options"), written}, {Value("FIELDS"), fields}}));
}

void explain_statement_or_multistatement(CustomQuelmListener& self, const TreeNode& ctx) {
  const Value options = self.extract_explain_options(ctx);
  Value record = action_of(QuelmActionType::EXPLAIN);
  record.setitem("format", entry_or_none(options, "FORMAT"));
  record.setitem("options", options);
  record_option_places(self, ctx, record);
  // The opening as written, options included, for a FORMAT of the request: it lays out the one
  // statement explained beneath it. An EXPLAIN of a script has none and is answered as written.
  if (ctx.hasattr("statement()")) {
    std::string header = "EXPLAIN";
    if (ctx.hasattr("metadataOptionBlock()"))
      if (const TreeNode* block = ctx.get("metadataOptionBlock"))
        header += " " + std::string(block->getInputStream());
    const std::string key(kOptionPlacesKey);
    const Value* written = record.as_dict().find(Value(key));
    Value places = written ? *written : Value::dict();
    places.setitem("header", Value(header));
    record.setitem(key, places);
  }
  self.append_action(record);
}

void format_statement_or_multistatement(CustomQuelmListener& self, const TreeNode& ctx) {
  const Value options = self.extract_format_options(ctx);
  Value record = action_of(QuelmActionType::FORMAT);
  record.setitem("format_options", options);
  self.append_action(record);
}

// ---- invalid-syntax alternatives ----

void exitInvalidStatementHaving(CustomQuelmListener&, const TreeNode& ctx) {
  raise_user_exception(&ctx, "QUERY-HAVING-NOT-SUPPORTED",
                       "HAVING is not supported; filter rows with WHERE, or restrict aggregates "
                       "with FILTER (WHERE ...).");
}

void exitInvalidStatementGroupBy(CustomQuelmListener&, const TreeNode& ctx) {
  raise_user_exception(
      &ctx, "QUERY-GROUP-BY-CLAUSE-NOT-SUPPORTED",
      "Statement-level GROUP BY is not supported; attach GROUP BY to each aggregate in the SELECT "
      "list (for example COUNT(*) GROUP BY category), or use RELATED(... GROUP BY ...) for "
      "entity-scoped aggregation.");
}

void _raise_is_not_assignment(CustomQuelmListener&, const TreeNode& ctx) {
  raise_user_exception(&ctx, "PARSER-IS-NOT-ASSIGNMENT",
                       "Quelm does not use IS for assignment; use ':=' or AS to bind a name.");
}

void exitInvalidNameFirstOp(CustomQuelmListener&, const TreeNode& ctx) {
  raise_user_exception(&ctx, "PARSER-INVALID-ASSIGNMENT-OPERATOR",
                       "Quelm assignment uses ':=' (colon before equals), not '=:'.");
}

void exitInvalidComparisonOperator(CustomQuelmListener&, const TreeNode& ctx) {
  struct Operator {
    std::string_view accessor, text, hint;
  };
  static constexpr Operator kOperators[] = {
      {"TRIPLE_EQ()", "===", "use '=' for equality"},
      {"DOUBLE_EQ()", "==", "use '=' for equality"},
      {"NEQ_STRICT()", "!==", "use '<>' or '!=' for inequality"},
      {"FAT_ARROW()", "=>", "use '>=' for greater-than-or-equal"},
  };
  Operator found{"", "=<", "use '<=' for less-than-or-equal"};
  for (const Operator& op : kOperators)
    if (ctx.hasattr(op.accessor)) {
      found = op;
      break;
    }
  raise_user_exception(&ctx, "PARSER-INVALID-COMPARISON-OPERATOR",
                       "Quelm does not support '" + std::string(found.text) + "'; " +
                           std::string(found.hint) + ".");
}

// ---- SHOW and SHOW CREATE FEATURES ----

void exitQueryShowSpecification(CustomQuelmListener& self, const TreeNode& ctx) {
  self._reject_duplicate_modifiers(ctx);
}

// The text of a member, none when the node lacks it.
Value member_text(const CustomQuelmListener& self, const TreeNode& node, std::string_view member) {
  return node.hasattr(member) ? text_or_none(self.get_text(node.get(member))) : Value();
}

Value texts_of(const CustomQuelmListener& self, const NodeList& nodes) {
  Value out = Value::list();
  for (const TreeNode* n : nodes)
    out.items().push_back(text_or_none(self.get_text(n)));
  return out;
}

// A limit or offset written as an integer literal.
Value integer_member(const CustomQuelmListener& self, const TreeNode* limit_clause,
                     std::string_view member) {
  if (!limit_clause || !limit_clause->hasattr(member))
    return Value();
  const std::string text = text_or_empty(self, limit_clause->get(member));
  Value count = value::to_int(Value(text));
  // The rows are counted in machine integers: a count beyond them is refused where it is written.
  if (count.is_big_int())
    raise_user_exception(limit_clause, "SHOW-LIMIT-OUT-OF-RANGE",
                         (member == "limit" ? std::string("LIMIT") : std::string("OFFSET")) +
                             " expects at most 9223372036854775807 rows; got " +
                             value::py_str_repr(text) + ".");
  return count;
}

void exitShowEntities(CustomQuelmListener& self, const TreeNode& ctx) {
  const TreeNode* spec = require_tree_node(
      ctx.get("queryShowSpecification"), &ctx, "SHOW-ENTITIES-SPECIFICATION-MISSING",
      "SHOW ENTITIES requires a show clause; the parser did not attach one.");
  const Value options = self.extract_explain_options(*spec);
  const TreeNode* limit_clause =
      spec->hasattr("offsetLimit()") ? spec->get("offsetLimit") : nullptr;
  Value record = action_of(QuelmActionType::SHOW_ENTITIES);
  record.setitem("entity", text_or_none(self.get_text(spec->get("entity"))));
  record.setitem("names",
                 spec->hasattr("names") ? texts_of(self, spec->get_list("names")) : Value());
  record.setitem("options", options);
  record.setitem("option_my", self._has_modifier(*spec, {"MY"}));
  record.setitem("option_recent", self._has_modifier(*spec, {"RECENT"}));
  record.setitem("option_all", self._has_modifier(*spec, {"ALL"}));
  // FROM names a namespace with everything below it, IN one down to its level: the action tells
  // them apart by the key the namespace is recorded under.
  const Value clause = member_text(self, *spec, "in_from");
  const bool from = clause.is_str() && value::str_upper(clause.as_str()) == "FROM";
  record.setitem("in_", from ? Value() : member_text(self, *spec, "in"));
  record.setitem("in_level", member_text(self, *spec, "level"));
  record.setitem("pattern", member_text(self, *spec, "pattern"));
  const TreeNode* where = spec->hasattr("where") ? spec->get("where") : nullptr;
  record.setitem("where", where ? Value(std::string(where->getInputStream())) : Value());
  Value order_by;
  if (spec->hasattr("sortItem()")) {
    order_by = Value::list();
    for (const TreeNode* item : spec->get_list("sortItem")) {
      Value entry = Value::dict();
      entry.setitem("column", text_or_none(self.get_text(item->get("expression"))));
      entry.setitem("order", member_text(self, *item, "ordering"));
      entry.setitem("nulls", member_text(self, *item, "nullOrdering"));
      order_by.items().push_back(entry);
    }
  }
  record.setitem("order_by", order_by);
  record.setitem("limit", integer_member(self, limit_clause, "limit"));
  record.setitem("offset", integer_member(self, limit_clause, "offset"));
  record.setitem("from_", from ? member_text(self, *spec, "in") : Value());
  // Where each column of COLUMNS and INCLUDE, the WHERE condition, the namespace of IN or FROM
  // and each ORDER BY term stand, in the order of the recorded entries, for the errors found in
  // them.
  Value column_locations = Value::dict();
  for (const TreeNode* option : options_of(*spec)) {
    const std::string key = option_key(self, *option);
    if (key != "COLUMNS" && key != "INCLUDE")
      continue;
    Value at = Value::list();
    for (const TreeNode* arg : option->get_list("metadataOptionArg"))
      at.items().push_back(error_location_dicts(arg->get("expr")));
    column_locations.setitem(key, at);
  }
  // The LANGUAGE option, whose value SHOW DOCS needs, and the COLUMNS and EXCLUDE options, which
  // may leave the listing no column to show.
  for (const TreeNode* option : options_of(*spec)) {
    const std::string key = option_key(self, *option);
    if (key == "LANGUAGE")
      column_locations.setitem("LANGUAGE", Value::list({error_location_dicts(option)}));
    else if (key == "COLUMNS" || key == "EXCLUDE")
      column_locations.setitem(key + "_OPTION", Value::list({error_location_dicts(option)}));
  }
  if (where)
    column_locations.setitem("WHERE", Value::list({error_location_dicts(where)}));
  if (spec->hasattr("in"))
    column_locations.setitem("IN", Value::list({error_location_dicts(spec->get("in"))}));
  // MY, a JDBC listing and the jobs, which nothing lists, have refusals of their own (an option
  // not offered, a listing with no IN, an unknown entity) that stand at the word written.
  if (const TreeNode* entity = spec->get("entity"); entity) {
    const std::string word = value::str_upper(std::string(entity->getInputStream()));
    if (word.starts_with("JDBC") || word == "JOB" || word == "JOBS")
      column_locations.setitem("ENTITY", Value::list({error_location_dicts(entity)}));
  }
  // The modifiers are the keywords before the listing's node.
  for (const NodeView* child : spec->children()) {
    const TerminalNode* modifier = child->as_terminal();
    if (!modifier)
      break;
    if (value::str_upper(std::string(modifier->getText())) == "MY") {
      const Token at = modifier->symbol();
      column_locations.setitem(
          "MY", Value::list({Value::list({datamodel::Location{at.line, at.column}.to_dict()})}));
    }
  }
  if (spec->hasattr("level") && spec->get("level"))
    column_locations.setitem("IN_LEVEL", Value::list({error_location_dicts(spec->get("level"))}));
  if (spec->hasattr("sortItem()")) {
    Value at = Value::list();
    for (const TreeNode* item : spec->get_list("sortItem"))
      at.items().push_back(error_location_dicts(item->get("expression")));
    column_locations.setitem("ORDER_BY", at);
  }
  if (column_locations.as_dict().size() > 0)
    record.setitem("column_locations", column_locations);
  self.append_action(record);
}

// Where each of the nodes is written, in order, for the errors about the names they give.
Value locations_of(const NodeList& nodes) {
  Value out = Value::list();
  for (const TreeNode* node : nodes)
    out.items().push_back(error_location_dicts(node));
  return out;
}

void exitShowCreateFeatures(CustomQuelmListener& self, const TreeNode& ctx) {
  const Value options = self.extract_explain_options(ctx);
  Value record = action_of(QuelmActionType::SHOW_CREATE_FEATURES);
  record.setitem("features", texts_of(self, ctx.get_list("features")));
  record.setitem("language", entry_or_none(options, "LANGUAGE"));
  record.setitem("feature_locations", locations_of(ctx.get_list("features")));
  // Where the language is written, for its refusal.
  for (const TreeNode* option : options_of(ctx))
    if (option_key(self, *option) == "LANGUAGE")
      record.setitem("language_location", error_location_dicts(option->get("metadataOptionValue")));
  self.append_action(record);
}

// ---- DESCRIBE and USE ----

void exitDescribeFeatures(CustomQuelmListener& self, const TreeNode& ctx) {
  const Value options = self.extract_explain_options(ctx);
  Value record = action_of(QuelmActionType::DESCRIBE);
  record.setitem("format", entry_or_none(options, "FORMAT"));
  record.setitem("options", options);
  record.setitem("entities", texts_of(self, ctx.get_list("featureIdentifier")));
  record.setitem("feature_locations", locations_of(ctx.get_list("featureIdentifier")));
  record_fields_locations(self, ctx, record);
  record_option_places(self, ctx, record);
  self.append_action(record);
}

// The items of a USE statement in written order. The tree keeps the namespaces and the aliases
// in two lists, so an alias is given to the namespace written before it among the children.
void exitUseNamespaceAsAlias(CustomQuelmListener& self, const TreeNode& ctx) {
  const NodeList namespaces = ctx.get_list("namespace_used");
  const NodeList aliases = ctx.get_list("alias");
  Value items = Value::list();
  // Where each namespace is first written, for the check of its name after the parse.
  Value locations = Value::dict();
  std::size_t next_namespace = 0, next_alias = 0;
  Value current;
  for (const NodeView* child : ctx.children()) {
    const TreeNode* t = child->as_tree();
    if (!t)
      continue;
    if (next_namespace < namespaces.size() && t->hash() == namespaces[next_namespace]->hash()) {
      current = Value::dict();
      current.setitem("namespace", text_or_none(self.get_text(t)));
      current.setitem("alias", Value());
      items.items().push_back(current);
      if (const Value ns = current.getitem("namespace"); !locations.contains(ns))
        locations.setitem(ns, error_location_dicts(t));
      ++next_namespace;
      self.global_state->set_value(AntlrSetValueEnum::NAMESPACE_USE, current.getitem("namespace"));
    } else if (next_alias < aliases.size() && t->hash() == aliases[next_alias]->hash()) {
      if (!current.is_none())
        current.setitem("alias", text_or_none(self.get_text(t)));
      ++next_alias;
    }
  }
  Value properties = Value::dict();
  properties.setitem("namespace_used_multiple", items);
  properties.setitem("namespace_used",
                     items.len() > 0 ? items.items().front().getitem("namespace") : Value());
  properties.setitem("namespace_used_locations", locations);
  Value record = action_of(QuelmActionType::USE_GLOBAL_PROPERTIES);
  record.setitem("properties", properties);
  self.append_action(record);
}

} // namespace

void register_statement_rules(RuleTable& table) {
  table.enter("MultiStatement", enterMultiStatement);
  table.exit("MultiStatement", exitMultiStatement);
  table.exit("Select", exitSelect);
  table.enter("SelectQuery", enterSelectQuery);
  table.exit("SelectQuery", exitSelectQuery);
  table.enter("ConstBlock", enterConstBlock);
  table.exit("ConstBlock", exitConstBlock);
  table.exit("ConstDefinition", exitConstDefinition);
  table.enter("WithFeatureDefinition", enterWithFeatureDefinition);
  table.exit("WithFeatureDefinition", exitWithFeatureDefinition);
  table.exit("StartTransaction", exitStartTransaction);
  table.exit("CommitTransaction", exitCommitTransaction);
  table.enter("CreateSingleFeatureStatement", enterCreateSingleFeatureStatement);
  table.enter("CreateMultiFeaturesStatement", enterCreateMultiFeaturesStatement);
  table.exit("CreateSingleFeatureStatement", exitCreateSingleFeatureStatement);
  table.exit("CreateMultiFeaturesStatement", exitCreateMultiFeaturesStatement);
  table.exit("CreateFeaturesAsBodyExpression", exitCreateFeaturesAsBodyExpression);
  table.exit("AlterFeaturesStatement", exitAlterFeaturesStatement);
  table.exit("DropFeaturesStatement", exitDropFeaturesStatement);
  table.exit("AlterFeatureStatement", exitAlterFeatureStatement);
  table.exit("DropFeatureStatement", exitDropFeatureStatement);
  table.exit("ExplainStatement", explain_statement_or_multistatement);
  table.exit("ExplainMultiStatements", explain_statement_or_multistatement);
  table.exit("FormatStatement", format_statement_or_multistatement);
  table.exit("FormatMultiStatements", format_statement_or_multistatement);
  table.exit("InvalidStatementHaving", exitInvalidStatementHaving);
  table.exit("InvalidStatementGroupBy", exitInvalidStatementGroupBy);
  table.exit("InvalidIsTableBinding", _raise_is_not_assignment);
  table.exit("InvalidIsSelectBinding", _raise_is_not_assignment);
  table.exit("InvalidIsMetadataBinding", _raise_is_not_assignment);
  table.exit("InvalidNameFirstOp", exitInvalidNameFirstOp);
  table.exit("InvalidComparisonOperator", exitInvalidComparisonOperator);
  table.exit("QueryShowSpecification", exitQueryShowSpecification);
  table.exit("ShowEntities", exitShowEntities);
  table.exit("ShowCreateFeatures", exitShowCreateFeatures);
  table.exit("DescribeFeatures", exitDescribeFeatures);
  table.exit("UseNamespaceAsAlias", exitUseNamespaceAsAlias);
}

} // namespace listener_rules

} // namespace tarnvale::parser
