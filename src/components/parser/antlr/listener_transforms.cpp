// Rules of TRANSFORM, EXTEND ON, RECURSE, external sources, casts and feature modifiers.
#include "components/parser/antlr/listener_rules.h"
#include "components/parser/utils.h"

#include "value/unicode.h"

namespace tarnvale::parser {

// ---- feature modifiers -----------------------------------------------------------------------

const std::vector<std::pair<std::string, std::set<std::string, std::less<>>>>&
CustomQuelmListener::_MODIFIER_LABELS_BY_CLASS() {
  // The labels here must be spelled as _terminal_modifier_label makes them: upper case, with
  // underscores for spaces. A class that is absent from the table gets no modifiers from
  // _parse_leading_modifiers.
  static const std::vector<std::pair<std::string, std::set<std::string, std::less<>>>> table = {
      {"QueryShowSpecification", {"ALL", "MY", "RECENT"}},
      {"CreateMultiFeaturesStatement", {"OR_REPLACE", "TEMPORARY"}},
      {"CreateSingleFeatureStatement", {"OR_REPLACE", "TEMPORARY"}},
      {"QuerySpecification", {"TRACE", "DISTINCT"}},
  };
  return table;
}

// Words that the scan for modifiers steps over instead of stopping at. Without CREATE in this set,
// the scan of CREATE TEMPORARY would end at its first child and TEMPORARY would go unseen.
const std::set<std::string, std::less<>>& CustomQuelmListener::_MODIFIER_PREFIX_TERMINALS() {
  static const std::set<std::string, std::less<>> names = {"CREATE", "SELECT", "RETURN", "SHOW"};
  return names;
}

// Null is not a terminal. The class name is tested as well as the node's own answer, so a node
// passes when either of the two says terminal; _reject_duplicate_modifiers therefore can't assume
// that as_terminal() gives a node.
bool CustomQuelmListener::_is_terminal_node(const NodeView* node) {
  return node && (node->is_terminal() || node->class_name() == "Terminal");
}

namespace {

// A missing text and a blank one both come out as the empty string, so callers need a single test
// for the two.
std::string trimmed_upper(const std::optional<std::string>& text) {
  return value::str_upper(value::str_strip(text.value_or("")));
}

// Takes out the space character and nothing else; tabs and line breaks stay in the text.
std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ')
      out.push_back(c);
  return out;
}

} // namespace

// Turns a terminal into the label form used by _MODIFIER_LABELS_BY_CLASS. The result is empty for
// a node that is not a terminal and for blank text. A word that is no modifier still gets a label,
// so the caller has to check it against its allowed set.
std::optional<std::string>
CustomQuelmListener::_terminal_modifier_label(const NodeView* node) const {
  if (!_is_terminal_node(node))
    return std::nullopt;
  const std::string text = trimmed_upper(get_text(node));
  if (text.empty())
    return std::nullopt;
  // The second test catches the two words when something other than a space parts them:
  // "OR\tREPLACE" keeps its tab in without_blanks, but it holds both words and still becomes
  // OR_REPLACE.
  if (without_blanks(text) == "ORREPLACE" ||
      (text.find("OR") != std::string::npos && text.find("REPLACE") != std::string::npos))
    return std::string("OR_REPLACE");
  std::string label = text;
  for (char& c : label)
    if (c == ' ')
      c = '_';
  return label;
}

// Gives the modifiers in the order written, each with the node it came from. Repeats are kept on
// purpose: _reject_duplicate_modifiers finds them by reading this list.
std::vector<std::pair<std::string, const NodeView*>>
CustomQuelmListener::_parse_leading_modifiers(const TreeNode& ctx) const {
  std::vector<std::pair<std::string, const NodeView*>> result;
  const std::string cls = get_class_name(&ctx).value_or("");
  const std::set<std::string, std::less<>>* allowed = nullptr;
  for (const auto& [name, labels] : _MODIFIER_LABELS_BY_CLASS())
    if (name == cls)
      allowed = &labels;
  // A class without an entry in the table yields an empty list, so the duplicate check passes it
  // and _has_modifier goes on to its accessor test.
  if (!allowed || allowed->empty())
    return result;
  const auto& children = ctx.children();
  std::size_t i = 0;
  while (i < children.size()) {
    const NodeView* child = children[i];
    const auto label = _terminal_modifier_label(child);
    // OR and REPLACE may be two children, and then they count as one modifier. For CREATE OR
    // REPLACE TEMPORARY, i=0 is a skipped prefix word, i=1 matches the pair and moves to i=3, and
    // TEMPORARY gives the second entry. The node kept for the pair is that of REPLACE.
    if (label == std::optional<std::string>("OR") && i + 1 < children.size() &&
        trimmed_upper(get_text(children[i + 1])) == "REPLACE") {
      result.emplace_back("OR_REPLACE", children[i + 1]);
      i += 2;
      continue;
    }
    if (label && allowed->contains(*label)) {
      result.emplace_back(*label, child);
      ++i;
      continue;
    }
    // A prefix word is passed over without an entry, so modifiers after it are still read.
    if (_is_terminal_node(child) &&
        _MODIFIER_PREFIX_TERMINALS().contains(trimmed_upper(get_text(child)))) {
      ++i;
      continue;
    }
    // The first child that is neither modifier nor prefix word ends the scan. This keeps a keyword
    // further along in the statement from being taken for a leading modifier.
    break;
  }
  return result;
}

// Builds the wording for messages. OR_REPLACE is shown as the node's own text, or as "OR REPLACE"
// when the node has none; other labels get their underscores turned back into spaces.
std::string CustomQuelmListener::_modifier_display_label(const std::string& label,
                                                         const NodeView* node) const {
  if (label == "OR_REPLACE") {
    const std::string text = get_text(node).value_or("");
    return value::str_strip(text.empty() ? std::string("OR REPLACE") : text);
  }
  std::string out = label;
  for (char& c : out)
    if (c == '_')
      c = ' ';
  return out;
}

// Raises at the first repeat in written order, so a statement with two different repeated
// modifiers reports the earlier repeat. SELECT DISTINCT DISTINCT gives the label twice; the second
// insert fails and the error points at the second word.
void CustomQuelmListener::_reject_duplicate_modifiers(const TreeNode& ctx) const {
  std::set<std::string> seen;
  for (const auto& [label, node] : _parse_leading_modifiers(ctx)) {
    if (seen.insert(label).second)
      continue;
    const std::string message =
        "modifier '" + _modifier_display_label(label, node) + "' specified more than once";
    // The repeat is a keyword, a terminal, whose node has no place of its own: it stands where
    // the keyword begins.
    if (const TerminalNode* keyword = node ? node->as_terminal() : nullptr) {
      const Token at = keyword->symbol();
      const std::optional<std::string> name = _find_feature_name(node);
      // The feature name goes into the error's details when one is found and not empty; otherwise
      // the details are a null value rather than a dict with an empty name.
      throw shared::UserException(
          "PARSER-DUPLICATE-MODIFIER", message,
          shared::make_locations(std::vector{datamodel::Location{at.line, at.column}}),
          name && !name->empty()
              ? value::Value::dict({{value::Value("feature_name"), value::Value(*name)}})
              : value::Value());
    }
    // Reached when the node was accepted by its class name or is null, and so has no token to take
    // a line and column from.
    raise_user_exception(node, "PARSER-DUPLICATE-MODIFIER", message);
  }
}

// True when one of the names is present, not when all are. The names are compared in upper case
// with the labels of the leading modifiers, so OR_REPLACE has to be asked for with its underscore.
bool CustomQuelmListener::_has_modifier(const TreeNode& ctx,
                                        std::initializer_list<std::string_view> names) const {
  std::set<std::string> wanted;
  for (std::string_view n : names)
    wanted.insert(value::str_upper(n));
  for (const auto& [label, node] : _parse_leading_modifiers(ctx))
    if (wanted.contains(label))
      return true;
  // Second way to find a modifier, for contexts where the grammar offers it as an accessor:
  // "DISTINCT" is looked up as "DISTINCT()". The name is used here as the caller spelled it,
  // without the upper-casing done above.
  for (std::string_view n : names)
    if (ctx.hasattr(std::string(n) + "()"))
      return true;
  return false;
}

bool CustomQuelmListener::_is_inside_transform_cua(const NodeView& ctx) const {
  // Every refused construct asks on its exit, so the answers of the ancestors are kept: each
  // node of a walk is then looked at once, however deep the calls nest or chain.
  std::vector<const TreeNode*> unanswered; // ancestors below the first known answer
  bool inside = false;
  // The walk starts at the parent, so a TRANSFORM that asks about itself is not its own answer. In
  // arr.TRANSFORM(...).TRANSFORM(...) the first call is part of the base, which hangs from the
  // chain expression and not from the second call's node, so chained calls do not count as nested.
  for (const TreeNode* p = ctx.parentCtx(); p; p = p->parentCtx()) {
    const auto cls = get_class_name(p);
    // The class is tested before the kept answers are consulted, and the loop leaves here before
    // the node could be added to `unanswered`. A TRANSFORM node thus has no entry of its own,
    // which could otherwise tell whether it sits in a further TRANSFORM, a different question.
    if (cls && (*cls == "TransformCUAFunction" || *cls == "ChainedTransformCUAFunction")) {
      inside = true;
      break;
    }
    if (const auto known = _inside_transform_cua_answers.find(p);
        known != _inside_transform_cua_answers.end()) {
      inside = known->second;
      break;
    }
    unanswered.push_back(p);
  }
  // The nodes passed on the way up share one answer: none of them is a TRANSFORM, so what holds
  // for the node where the walk stopped holds for them. The entries are keyed by node address and
  // mean something just as long as the tree they were taken from exists.
  for (const TreeNode* p : unanswered)
    _inside_transform_cua_answers.emplace(p, inside);
  return inside;
}

// Shared by the wrappers below; does nothing outside a TRANSFORM. The label is passed without
// parentheses, since "()" is added here: UNNEST reads as "TRANSFORM() inner queries cannot include
// UNNEST(); " followed by the advice.
void CustomQuelmListener::_reject_forbidden_inside_transform_cua(
    const NodeView& ctx, std::string_view error_code, std::string_view function_label,
    std::string_view remediation) const {
  if (!_is_inside_transform_cua(ctx))
    return;
  raise_user_exception(&ctx, error_code,
                       "TRANSFORM() inner queries cannot include " + std::string(function_label) +
                           "(); " + std::string(remediation));
}

void CustomQuelmListener::_reject_unnest_inside_transform_cua(const NodeView& ctx) const {
  _reject_forbidden_inside_transform_cua(
      ctx, "TRANSFORM-FORBIDDEN-UNNEST", "UNNEST",
      "it introduces a second, uncontrolled level of row expansion inside a single TRANSFORM; "
      "flatten the nested array first with FLATTEN()/ARRAY_MERGE(), or expand it with its own "
      "TRANSFORM() call outside this one.");
}

void CustomQuelmListener::_reject_extend_inside_transform_cua(const NodeView& ctx) const {
  _reject_forbidden_inside_transform_cua(
      ctx, "TRANSFORM-FORBIDDEN-EXTEND", "EXTEND",
      "enrich the array with EXTEND() before TRANSFORM() instead: define the EXTEND() as a "
      "feature of its own and pass its name to TRANSFORM(), or chain TRANSFORM() after it "
      "(arr.EXTEND(...).TRANSFORM(SELECT ...)).");
}

// The function's name appears both in the refusal and in the advice, so one wrapper serves several
// functions that read related data.
void CustomQuelmListener::_reject_related_inside_transform_cua(const NodeView& ctx,
                                                               const std::string& function) const {
  _reject_forbidden_inside_transform_cua(
      ctx, "TRANSFORM-FORBIDDEN-RELATED", function,
      "use " + function + "() before TRANSFORM() for cross-entity data instead.");
}

// Called by the two TRANSFORM exits on their own node. It relies on the ancestor walk leaving out
// the node it is given; otherwise every TRANSFORM would be refused as nested in itself.
void CustomQuelmListener::_reject_nested_transform_cua(const NodeView& ctx) const {
  _reject_forbidden_inside_transform_cua(
      ctx, "TRANSFORM-FORBIDDEN-TRANSFORM", "TRANSFORM",
      "use successive TRANSFORM() calls on the array instead (for example "
      "arr.TRANSFORM(SELECT field AS x).TRANSFORM(SELECT ...)), or flatten nested arrays with "
      "ARRAY_MERGE and FLATTEN().");
}

void CustomQuelmListener::_reject_recurse_inside_transform_cua(const NodeView& ctx) const {
  _reject_forbidden_inside_transform_cua(ctx, "TRANSFORM-FORBIDDEN-RECURSE", "RECURSE",
                                         "run RECURSE() on the array before TRANSFORM() instead.");
}

// Consulted in two places: inside a TRANSFORM these names give the TRANSFORM error, and elsewhere
// exitExternalFunction reports them as deprecated.
const std::set<std::string, std::less<>>& CustomQuelmListener::_DEPRECATED_EXTERNAL_FUNCTIONS() {
  static const std::set<std::string, std::less<>> names = {
      "EXTERNAL_SQL",        "EXTERNAL_VIEW",        "EXTERNAL_SQL_QUERY",
      "EXTERNAL_VIEW_QUERY", "EXTERNAL_SQL_EXTRACT", "EXTERNAL_VIEW_EXTRACT"};
  return names;
}

// Names are compared exactly as passed, with no change of case. A name in none of the three
// groups, the empty one included, is let through, so a call without a function name gets its own
// error later in exitExternalFunction.
void CustomQuelmListener::_reject_external_inside_transform_cua(const NodeView& ctx,
                                                                const std::string& function) const {
  if (function == "EXTERNAL_COLUMNS" || function == "INLINE_COLUMNS")
    _reject_forbidden_inside_transform_cua(
        ctx, "TRANSFORM-FORBIDDEN-EXTERNAL-COLUMNS", function,
        "map data sources with EXTERNAL_COLUMNS() before TRANSFORM() instead.");
  else if (_DEPRECATED_EXTERNAL_FUNCTIONS().contains(function))
    _reject_forbidden_inside_transform_cua(ctx, "TRANSFORM-FORBIDDEN-EXTERNAL", function,
                                           "use EXTERNAL_COLUMNS() before TRANSFORM() instead of "
                                           "legacy EXTERNAL_SQL_* / EXTERNAL_VIEW_* calls.");
  else if (function == "EXTERNAL_REDIS" || function == "EXTERNAL_HTTP")
    _reject_forbidden_inside_transform_cua(ctx, "TRANSFORM-FORBIDDEN-EXTERNAL", function,
                                           "resolve external data before TRANSFORM() instead.");
}

namespace {

value::Value reference(const CustomQuelmListener& self, const NodeView* node) {
  return self.display_feature_value(node);
}

// The node of a member or accessor ("name()") the query wrote, else null.
const TreeNode* written(const TreeNode& ctx, std::string_view member) {
  // hasattr is asked with the spelling given, while get takes the bare name. For "properties()"
  // the test is on "properties()" and the fetch on "properties"; cutting the suffix before the
  // test would ask about a different member.
  if (!ctx.hasattr(member))
    return nullptr;
  if (member.ends_with("()"))
    member.remove_suffix(2);
  return ctx.get(member);
}

} // namespace

namespace {

// The WITH and ON texts of EXTEND ... ON are held as opaque literals with every single quote
// doubled; the stage undoes the doubling before it writes them into its inner query.
std::string opaque_text(std::string_view text) {
  // Trims first and then doubles: ` name = 'a' ` becomes `name = ''a''`. The trimming also takes a
  // final line break, which the callers put back where it closes a line comment.
  std::string out;
  out.reserve(text.size());
  for (char c : value::str_strip(text)) {
    out += c;
    if (c == '\'')
      out += '\'';
  }
  return out;
}

} // namespace

// Gives one literal per item, in item order, so that entry i here belongs to entry i of the field
// names built in _build_extend_register_params. An item without an expression still gets a
// literal, of empty text, to keep the two lists in step.
value::Value CustomQuelmListener::_capture_extend_on_field_exprs(const TreeNode& holder,
                                                                 const NodeList& add_items) {
  value::Value out = value::Value::list();
  const TreeNode* before = nullptr;
  for (const TreeNode* item : add_items) {
    const TreeNode* expr = item ? item->get("expr") : nullptr;
    // The text keeps the comments after the expression and those after the whole item (behind
    // its name): the item prints as its text and its name, and they print with the text. It
    // keeps those before the item too (after the WITH keyword or the comma), and in the
    // `name := expr` form those around the name and ":=": the layout writes the item as its text
    // and its name, and a comment left out of the text would print after the whole call.
    std::string written;
    if (expr) {
      // In block form, as the layout writes them: the text, whose positions name what it
      // defines, reads the same again.
      for (const std::string& c :
           listener_rules::comments_before_item(holder, *item, before, *expr))
        if (!c.starts_with("--"))
          written += c + " ";
        else if (c.find("*/") != std::string::npos)
          written += c + "\n";
        else
          written += "/* " + c.substr(c.starts_with("-- ") ? 3 : 2) + " */ ";
      // Adds the expression with the comments that follow it. The empty keyword means nothing in
      // front is looked for, since those comments were added just above.
      written += listener_rules::text_with_adjacent_comments(holder, *expr, "");
    }
    before = item;
    // When item and expression end at the same character, the comments after the item are those
    // after the expression and are already in the text; taking them again would print them twice.
    // They differ when a name follows, as in `x AS y`.
    if (expr && item->source_span().stop_index != expr->source_span().stop_index) {
      const std::string whole = listener_rules::text_with_adjacent_comments(holder, *item, "");
      if (const std::string_view own = item->getInputStream();
          whole.size() > own.size() && whole.starts_with(own))
        written += whole.substr(own.size());
    }
    std::string text = opaque_text(written);
    // A closing line comment keeps its line break, which the trimming takes.
    if (written.ends_with('\n'))
      text += '\n';
    // Recorded as a literal and not as a reference to the expression's feature: in the ON form the
    // stage gets the text and builds its inner query from it.
    out.items().push_back(global_state->get_hash_and_log(ParseNode(text), "QueryLiteral"));
  }
  return out;
}

// Works like the capture of the WITH items, for the one condition. With ON as the keyword,
// comments between ON and the condition are part of the text, while the word ON itself is left
// out.
value::Value CustomQuelmListener::_capture_extend_on_condition(const TreeNode& holder,
                                                               const TreeNode& on_ctx) {
  const std::string written = listener_rules::text_with_adjacent_comments(holder, on_ctx, "ON");
  std::string text = opaque_text(written);
  // A closing line comment keeps its line break, which the trimming takes.
  if (written.ends_with('\n'))
    text += '\n';
  return global_state->get_hash_and_log(ParseNode(text), "QueryLiteral");
}

value::Value CustomQuelmListener::_build_extend_register_params(const TreeNode& ctx,
                                                                const TreeNode* base_expr,
                                                                const NodeList& add_items,
                                                                const NodeList* binding_fields,
                                                                const NodeList* binding_features) {
  using value::Value;
  // The presence of ON decides which of two shapes the seven parameters take. Both have the same
  // length and order, so a reader of the parameters can go by position in either case.
  const TreeNode* on_ctx = written(ctx, "on");
  // An item without a written name gets a null entry rather than none. For `a AS x, b` the list is
  // x, null; skipping the null would pair later names with the wrong expressions.
  Value field_names = Value::list();
  for (const TreeNode* item : add_items) {
    const TreeNode* name = item ? written(*item, "as_fieldname") : nullptr;
    field_names.items().push_back(
        name ? Value(global_state->get_hash_and_log(name->parse_node(), "FieldLiteral")) : Value());
  }
  // In the ON form the added references, the binding fields and the binding features are empty
  // lists, and the last two slots carry the texts of the items and of the condition. The two
  // binding arguments are not read on this path.
  if (on_ctx)
    return Value::list({reference(*this, base_expr), Value::list(), field_names, Value::list(),
                        Value::list(), _capture_extend_on_field_exprs(ctx, add_items),
                        _capture_extend_on_condition(ctx, *on_ctx)});
  Value added = Value::list();
  for (const TreeNode* item : add_items)
    added.items().push_back(reference(*this, item ? item->get("expr") : nullptr));
  // A null list pointer means that the call has no such clause and leaves an empty list, so the
  // slot keeps its place.
  Value via = Value::list();
  if (binding_fields)
    for (const TreeNode* field : *binding_fields)
      via.items().push_back(global_state->get_hash_and_log(field->parse_node(), "FieldLiteral"));
  Value bound = Value::list();
  if (binding_features)
    for (const TreeNode* feature : *binding_features)
      bound.items().push_back(reference(*this, feature));
  // The mirror of the ON form: references and bindings are filled, the list of texts is empty and
  // the condition is null. A null condition in the last slot thus marks the form without ON.
  return Value::list(
      {reference(*this, base_expr), added, field_names, via, bound, Value::list(), Value()});
}

// ---- TRANSFORM and RECURSE ---------------------------------------------------------------------

CustomQuelmListener::TransformProperties
CustomQuelmListener::_parse_transform_with_properties(const TreeNode& ctx) const {
  using value::Value;
  // What a TRANSFORM without WITH gets, and what each property keeps when it is not assigned.
  TransformProperties out{Value(), Value::list(), Value()};
  const TreeNode* properties = written(ctx, "properties()");
  if (!properties)
    return out;
  const TreeNode* assignments = properties->get("propertyAssignments");
  // Whether a property was given is kept apart from its value, so a repeat is refused whatever the
  // first assignment held.
  bool seen_key = false, seen_method = false, seen_import = false;
  for (const TreeNode* prop : assignments ? assignments->get_list("property_") : NodeList{}) {
    // An entry without an identifier is refused here, before its text is read. This error and
    // those below are reported at the whole call, not at the single property.
    const TreeNode* ident = require_tree_node(
        written(*prop, "identifier()"), &ctx, "TRANSFORM-WITH-POSITION-NOT-ALLOWED",
        "TRANSFORM WITH only supports KEY, METHOD, and IMPORT assignments; POSITION-style "
        "properties are not allowed.");
    const std::optional<std::string> raw = get_text(ident);
    // Names are matched without regard to case, so `key = a, KEY = b` counts as a repeat of KEY.
    // The error for an unknown name quotes the spelling of the query.
    const std::string name = value::str_upper(raw.value_or(""));
    if (name != "KEY" && name != "METHOD" && name != "IMPORT")
      raise_user_exception(
          &ctx, "TRANSFORM-WITH-UNKNOWN-PROPERTY",
          "Unknown WITH property '" + raw.value_or("") +
              "' for TRANSFORM(); allowed properties are KEY, METHOD, and IMPORT.");
    const TreeNode* pv = prop->get("propertyValue");
    // DEFAULT has to be caught before the expression is fetched; otherwise it could be reported as
    // a missing value, which would mislead the reader of the message.
    if (get_class_name(pv) == std::optional<std::string>("DefaultPropertyValue"))
      raise_user_exception(&ctx, "TRANSFORM-WITH-DEFAULT-NOT-ALLOWED",
                           "TRANSFORM WITH requires explicit expressions for KEY, METHOD, and "
                           "IMPORT; DEFAULT is not allowed.");
    const TreeNode* expr = require_tree_node(pv ? pv->get("expression") : nullptr, &ctx,
                                             "TRANSFORM-WITH-VALUE-MISSING",
                                             "TRANSFORM WITH property values must be expressions.");
    struct Slot {
      const char* name;
      bool* seen;
      Value* target;
      const char* code;
    };
    // Ties each name to its flag, its target field and its error code, so the three properties go
    // through one piece of logic. A new property needs a row here and a place in the name check
    // above.
    const Slot slots[] = {
        {"KEY", &seen_key, &out.key, "TRANSFORM-WITH-KEY-DUPLICATE"},
        {"METHOD", &seen_method, &out.method, "TRANSFORM-WITH-METHOD-DUPLICATE"},
        {"IMPORT", &seen_import, &out.import_, "TRANSFORM-WITH-IMPORT-DUPLICATE"},
    };
    for (const Slot& slot : slots) {
      if (name != slot.name)
        continue;
      // Tested before the value is stored, so a repeated assignment raises and does not replace
      // the first one.
      if (*slot.seen)
        raise_user_exception(&ctx, slot.code,
                             "TRANSFORM WITH accepts at most one " + name + " assignment.");
      *slot.target = reference(*this, expr);
      *slot.seen = true;
    }
  }
  return out;
}

namespace listener_rules {
namespace {
// Declared ahead because _parse_recurse_body, outside this namespace, uses it before its
// definition further down. The unnamed namespace has to be repeated here: a declaration directly
// in listener_rules would name another function.
std::string query_text_with_closing_comments(const TreeNode& holder, const TreeNode& query);
} // namespace
} // namespace listener_rules

CustomQuelmListener::RecurseBodyParts
CustomQuelmListener::_parse_recurse_body(const TreeNode& body_ctx) {
  using value::Value;
  RecurseBodyParts parts{"", Value::list(), Value::list(), Value::list(), Value()};
  const TreeNode* query = body_ctx.get("query");
  // The comments between the call's opening parenthesis (or USING) and the query, and between
  // the query's last word and MAX_LEVEL or VIA, are the query's, as a TRANSFORM's are: the query's
  // text is printed again on its own, and the layout writes the comments of its condition's end
  // there; read outside it they moved above the item, or after the whole call.
  const TreeNode* call = body_ctx.parentCtx();
  // The call is passed as the holder, since comments next to its parenthesis lie outside the
  // body's own text; the body stands in when it has no parent. Without a query node, the body's
  // full text is used as it is.
  parts.raw_query =
      query ? listener_rules::query_text_with_closing_comments(call ? *call : body_ctx, *query)
            : std::string(body_ctx.getInputStream());
  // Fields are recorded as literals by name, while the two feature lists below are references to
  // features. The three lists stay empty when their clause is absent, and max_level stays null.
  for (const TreeNode* field : body_ctx.get_list("via_fields"))
    parts.via_fields.items().push_back(
        global_state->get_hash_and_log(field->parse_node(), "FieldLiteral"));
  for (const TreeNode* feature : body_ctx.get_list("bind_features"))
    parts.bind_features.items().push_back(reference(*this, feature));
  for (const TreeNode* feature : body_ctx.get_list("follow_features"))
    parts.follow_features.items().push_back(reference(*this, feature));
  if (const TreeNode* max_level = written(body_ctx, "max_level"))
    parts.max_level = reference(*this, max_level);
  return parts;
}

namespace listener_rules {

namespace {

// Sets a value under the node's hash and registers no feature, unlike the other exits in this
// table. A node without text sets nothing.
void exitRelationDefault(CustomQuelmListener& self, const TreeNode& ctx) {
  const std::optional<std::string> text = self.get_text(&ctx);
  if (!text)
    return;
  self.global_state->set_value(AntlrSetValueEnum::RELATION_DEFAULT,
                               value::Value::dict({{value::Value("value"), value::Value(*text)}}),
                               self.get_hash(&ctx));
}

using shared::ChainingOperatorEnum;
using shared::StylisticFormEnum;
using value::Value;

// Short way to register for the rules that have neither a chain operator nor additional
// parameters; those that do fill FeatureOptions themselves.
void register_operator(CustomQuelmListener& self, const TreeNode& ctx, const std::string& function,
                       const Value& params, StylisticFormEnum form = StylisticFormEnum::OPERATOR) {
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = form;
  self._register_feature(ctx, function, params, options);
}

// The byte at which the `n`-th character of `text` starts (its size when it holds fewer).
std::size_t byte_of_character(std::string_view text, std::int64_t n) {
  // Source spans count characters while string_view counts bytes, so an offset has to pass through
  // here before it can index the text.
  std::int64_t seen = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. In "é=1" the bytes
  // are C3 A9 3D 31: for n=1, byte 0 counts as character 0, byte 1 is passed over and byte 2 is
  // returned. A negative n matches nothing and gives the size of the text.
  for (std::size_t at = 0; at < text.size(); ++at)
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == n)
      return at;
  return text.size();
}

// The end of the blanks and comments that start at `at`, with the end of the last comment among
// them (`at` when none) and whether that one is a line comment.
struct CommentRunEnd {
  std::size_t end;
  std::size_t last_comment_end;
  bool line_comment;
};
// For " -- a\n  x" from 0 the result is end 8 (the x), last_comment_end 5 and line_comment true.
// The two ends differ by the blanks after the last comment, which lets a caller keep the comment
// and drop those blanks.
CommentRunEnd skip_blanks_and_comments(std::string_view written, std::size_t at) {
  CommentRunEnd out{at, at, false};
  while (out.end < written.size()) {
    const char c = written[out.end];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++out.end;
    } else if (written.compare(out.end, 2, "--") == 0) {
      // Stops at the line break and not behind it; the break is then read as a blank. This leaves
      // it out of last_comment_end, and callers that keep the comment add the break themselves.
      const std::size_t stop = written.find('\n', out.end);
      out.end = stop == std::string_view::npos ? written.size() : stop;
      out.last_comment_end = out.end;
      out.line_comment = true;
    } else if (written.compare(out.end, 2, "/*") == 0) {
      const std::size_t stop = written.find("*/", out.end + 2);
      if (stop == std::string_view::npos)
        break;
      out.end = stop + 2;
      out.last_comment_end = out.end;
      out.line_comment = false;
    } else {
      break;
    }
  }
  return out;
}

} // namespace

std::string text_with_adjacent_comments(const TreeNode& holder, const TreeNode& part,
                                        std::string_view keyword) {
  const std::string_view written = holder.getInputStream();
  const std::string_view text = part.getInputStream();
  const std::int64_t offset = part.source_span().start_index - holder.source_span().start_index;
  const std::size_t start =
      offset < 0 ? std::string_view::npos : byte_of_character(written, offset);
  // Checks that the part's text really stands at the computed place. If it doesn't, or if the part
  // starts before the holder, the bare text is returned, since comments cut at a wrong offset
  // would bring in foreign code.
  if (text.empty() || start == std::string_view::npos ||
      written.compare(start, text.size(), text) != 0)
    return std::string(text);
  // The keyword is the last one before the part with nothing but blanks and comments between.
  std::size_t begin = start;
  // Goes backwards from the part so that the nearest keyword wins. An empty keyword starts k at 0,
  // so the loop body doesn't run and the result begins at the part.
  for (std::size_t k = keyword.empty() ? 0 : start; k-- > 0;) {
    if (k + keyword.size() > start ||
        value::str_upper(written.substr(k, keyword.size())) != keyword)
      continue;
    // Rejects the letters of the keyword where they stand inside a name or belong to another
    // clause: code between them and the part means that the search must go on to the left.
    if (skip_blanks_and_comments(written, k + keyword.size()).end != start)
      continue;
    // Starts at the first comment behind the keyword, or at the part itself when there is none.
    const std::size_t first = written.find_first_not_of(" \t\r\n", k + keyword.size());
    begin = first < start ? first : start;
    break;
  }
  const CommentRunEnd after = skip_blanks_and_comments(written, start + text.size());
  // Without a comment behind the part this equals the part's end, so trailing blanks are not taken
  // in.
  const std::size_t end = after.last_comment_end;
  std::string out(written.substr(begin, end - begin));
  // Text is written after this result, and on the same line it would become part of the closing
  // `--` comment.
  if (after.line_comment && end > start + text.size())
    out += '\n';
  return out;
}

namespace {

// The comments among the text from `from` to `to` (byte offsets), in order; quoted names and texts
// between are skipped whole.
std::vector<std::string> comments_among(std::string_view written, std::size_t from,
                                        std::size_t to) {
  std::vector<std::string> out;
  for (std::size_t at = from; at < to && at < written.size();) {
    const char c = written[at];
    if (written.compare(at, 2, "--") == 0) {
      // The end is the line break or the end of the text, not `to`, so a comment that begins
      // inside the range is taken whole.
      const std::size_t stop = std::min(written.find('\n', at), written.size());
      out.emplace_back(value::str_strip(written.substr(at, stop - at)));
      at = stop;
    } else if (written.compare(at, 2, "/*") == 0) {
      const std::size_t stop = written.find("*/", at + 2);
      if (stop == std::string_view::npos)
        break;
      out.emplace_back(written.substr(at, stop + 2 - at));
      at = stop + 2;
    } else if (c == '"' || c == '`' || c == '\'') {
      // Skipping quoted runs keeps the dashes in 'a--b' from being read as a comment. A doubled
      // quote needs no special case: 'it''s' is passed as two quoted runs, one right after the
      // other.
      const std::size_t close = written.find(c, at + 1);
      at = close == std::string_view::npos ? written.size() : close + 1;
    } else {
      ++at;
    }
  }
  return out;
}

} // namespace

std::vector<std::string> comments_before_item(const TreeNode& holder, const TreeNode& item,
                                              const TreeNode* previous, const TreeNode& expr) {
  const std::string_view written = holder.getInputStream();
  const std::int64_t origin = holder.source_span().start_index;
  // Positions in spans count from the start of the request, hence the subtraction of the holder's
  // own start before the change from characters to bytes.
  auto byte_at = [&](std::int64_t index) { return byte_of_character(written, index - origin); };
  const std::size_t item_start = byte_at(item.source_span().start_index);
  const std::size_t expr_start = byte_at(expr.source_span().start_index);
  if (item_start > written.size() || expr_start > written.size() || expr_start < item_start)
    return {};
  // After the item before, its own comments and the comma (which it keeps), or after the WITH
  // keyword with nothing but blanks and comments up to the item
  std::size_t from = std::string_view::npos;
  if (previous) {
    const std::size_t after =
        skip_blanks_and_comments(written, byte_at(previous->source_span().stop_index + 1)).end;
    if (after < item_start && written[after] == ',')
      from = after + 1;
  } else {
    // (after the opening parenthesis of a chained call)
    for (std::size_t k = item_start; k-- > 0;) {
      // The first item has no comma before it, so its opening is an opening parenthesis or the
      // word WITH, in upper or lower case. A candidate further left counts if nothing but blanks
      // and comments lies between it and the item, which rules out a parenthesis or a WITH inside
      // a comment or an earlier expression.
      const std::size_t after =
          written[k] == '(' ? k + 1
          : k + 4 <= item_start && value::str_upper(written.substr(k, 4)) == "WITH"
              ? k + 4
              : std::string_view::npos;
      if (after != std::string_view::npos &&
          skip_blanks_and_comments(written, after).end == item_start) {
        from = after;
        break;
      }
    }
  }
  std::vector<std::string> out;
  // Without an opening found, the comments in front of the item are left out, and those inside it
  // are still collected below.
  if (from != std::string_view::npos)
    out = comments_among(written, from, item_start);
  // In the `name := expr` form the expression starts later than the item, and this picks up the
  // comments around the name and the sign. When both start at the same place the range is empty.
  for (std::string& c : comments_among(written, item_start, expr_start))
    out.push_back(std::move(c));
  return out;
}

namespace {

// ---- TRANSFORM ----

// The last character of code in `written` before `stop` (npos for none) and the comments
// between it and `stop`, outside quotes.
std::pair<std::size_t, std::vector<std::string_view>>
code_and_comments_before(std::string_view written, std::size_t stop) {
  // Reads forward from the beginning although it asks about what lies before `stop`: whether a
  // dash or a quote is code depends on the quotes and comments opened before it, which a backward
  // search can't tell.
  std::size_t last_code = std::string_view::npos;
  std::vector<std::string_view> comments;
  for (std::size_t i = 0; i < stop;) {
    const char c = written[i];
    if (written.compare(i, 2, "--") == 0) {
      // Cut off at `stop`, so the views returned don't reach beyond it. They point into `written`
      // and must not outlive its text.
      const std::size_t end = std::min(written.find('\n', i), stop);
      comments.push_back(written.substr(i, end - i));
      i = end;
    } else if (written.compare(i, 2, "/*") == 0) {
      const std::size_t close = written.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? stop : std::min(close + 2, stop);
      comments.push_back(written.substr(i, end - i));
      i = end;
    } else if (c == '\'' || c == '"' || c == '`') {
      const std::size_t close = written.find(c, i + 1);
      last_code = close == std::string_view::npos ? stop : std::min(close, stop - 1);
      // Each piece of code empties the list, so that at the end it holds just the comments written
      // after the last code.
      comments.clear();
      i = last_code + 1;
    } else {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        last_code = i;
        comments.clear();
      }
      ++i;
    }
  }
  return {last_code, comments};
}

// Where the comments that open a query inside `written` start: after the parenthesis directly
// before `start` with nothing but blanks and comments between; `start` when there are none.
// `using_comments` gets those written between USING and that parenthesis, which open the query
// too: the call's layout has no place between the two.
std::size_t opening_comments_start(std::string_view written, std::size_t start,
                                   std::vector<std::string_view>& using_comments) {
  // The query has to follow the parenthesis directly. Where other code comes in between, `start`
  // is returned unchanged and using_comments is left as it was.
  const std::size_t paren = code_and_comments_before(written, start).first;
  if (paren == std::string_view::npos || written[paren] != '(')
    return start;
  const auto [word_end, comments] = code_and_comments_before(written, paren);
  if (!comments.empty() && word_end != std::string_view::npos && word_end >= 4 &&
      value::str_upper(std::string(written.substr(word_end - 4, 5))) == "USING")
    using_comments = comments;
  // Leads to the first comment after the parenthesis, and to the query itself when there is none.
  const std::size_t first = written.find_first_not_of(" \t\n\r", paren + 1);
  return first == std::string_view::npos || first >= start ? start : first;
}

// The text of a TRANSFORM's query with the comments around it inside the call: a comment between
// the opening parenthesis and the query's first word, or between its last word and the closing
// parenthesis, is read as part of the query, whose text is printed again on its own, and would
// otherwise print after the whole call. A closing line comment keeps its line break, so that
// whatever is written after the text stays outside it.
std::string query_text_with_closing_comments(const TreeNode& holder, const TreeNode& query) {
  const std::string_view written = holder.getInputStream();
  const std::string_view text = query.getInputStream();
  // Takes the last place where the query's text occurs in the call, since the same text may also
  // stand earlier, for instance in the array expression. Empty or unfound text is returned as it
  // is, without comments.
  std::size_t start = written.rfind(text);
  if (text.empty() || start == std::string_view::npos)
    return std::string(text);
  std::vector<std::string_view> using_comments;
  const std::size_t opening = opening_comments_start(written, start, using_comments);
  std::size_t end = start + text.size();
  // `end` runs over blanks and comments alike, while `kept` moves only past a comment. Blanks
  // after the last comment are thus left behind, along with the closing parenthesis.
  std::size_t kept = end;
  bool line_comment = false;
  while (end < written.size()) {
    if (written[end] == ' ' || written[end] == '\t' || written[end] == '\n' ||
        written[end] == '\r') {
      ++end;
    } else if (written.compare(end, 2, "--") == 0) {
      const std::size_t stop = written.find('\n', end);
      end = stop == std::string_view::npos ? written.size() : stop;
      kept = end;
      line_comment = true;
    } else if (written.compare(end, 2, "/*") == 0) {
      const std::size_t stop = written.find("*/", end + 2);
      if (stop == std::string_view::npos)
        break;
      end = stop + 2;
      kept = end;
      line_comment = false;
    } else {
      break;
    }
  }
  start = opening;
  std::string out;
  // Each comment from before the parenthesis goes on a line of its own ahead of the query; a `--`
  // comment without the line break would take the query's first words with it.
  for (const std::string_view c : using_comments)
    out += std::string(c) + "\n";
  // One slice from the first opening comment to the last closing one, so the spacing and the
  // comments in between stay as written.
  out += written.substr(start, kept - start);
  if (line_comment)
    out += '\n';
  return out;
}

// A chained form keeps its written operator (".", "->" or "|>"), which FORMAT writes again.
void register_transform(CustomQuelmListener& self, const TreeNode& at, const TreeNode& ctx,
                        const TreeNode* array, const TreeNode& query, StylisticFormEnum form,
                        std::optional<ChainingOperatorEnum> chaining_operator = std::nullopt) {
  // `at` is the node that the feature is recorded on, and `ctx` is the call that holds the
  // properties and the text. They are the same node in the standalone form and differ in the
  // chained one.
  const auto properties = self._parse_transform_with_properties(ctx);
  const Value array_reference = reference(self, array);
  // The inner query is kept as text and not as a reference, comments included.
  const Value query_literal = Value(self.global_state->get_hash_and_log(
      ParseNode(query_text_with_closing_comments(ctx, query)), "QueryLiteral"));
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = form;
  options.chaining_operator = chaining_operator;
  // The parameters go by position: array, query, key, import, method. Import comes before method
  // here, although the WITH messages name METHOD first.
  self._register_feature(at, "TRANSFORM",
                         Value::list({array_reference, query_literal, properties.key,
                                      properties.import_, properties.method}),
                         options);
}

// The nesting check comes first, so that an inner TRANSFORM is refused for being nested and not
// for some fault in its query.
void exitTransformCUAFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  self._reject_nested_transform_cua(ctx);
  if (!ctx.hasattr("query()"))
    raise_user_exception(&ctx, "TRANSFORM-STANDALONE-QUERY-MISSING",
                         "TRANSFORM() requires an embedded query clause; the parser did not find "
                         "query(...).");
  // Separate from the test above: there the accessor is missing, here it exists but gives no node.
  // Each case has its own error code.
  const TreeNode* query = require_tree_node(
      ctx.get("query"), &ctx, "TRANSFORM-STANDALONE-QUERY-SUBTREE-EMPTY",
      "TRANSFORM() requires an embedded query clause; the parser found query() but the subtree "
      "is empty.");
  register_transform(self, ctx, ctx, ctx.get("expr"), *query, StylisticFormEnum::OPERATOR);
}

// The array is not a child of this node. It is the chain expression's left side, so both the
// parent and its base have to be found before the query is looked at.
void exitChainedTransformCUAFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  self._reject_nested_transform_cua(ctx);
  const TreeNode* parent = require_tree_node(
      ctx.parentCtx(), &ctx, "TRANSFORM_CHAIN-NO-PARENT",
      "Chained TRANSFORM() must sit inside a chain expression; the parent parse node is missing.");
  const TreeNode* base = require_tree_node(
      parent->get("chainableExpression"), &ctx, "TRANSFORM_CHAIN-NO-BASE",
      "Chained TRANSFORM() requires a base expression on the left of the chain operator; none "
      "was found.");
  if (!ctx.hasattr("query()"))
    raise_user_exception(&ctx, "TRANSFORM-CHAINED-QUERY-MISSING",
                         "Chained TRANSFORM() requires an embedded query clause; the parser did "
                         "not find query(...).");
  const TreeNode* query = require_tree_node(
      ctx.get("query"), &ctx, "TRANSFORM_CHAINED-QUERY-SUBTREE-EMPTY",
      "Chained TRANSFORM() requires an embedded query clause; the parser found query() but the "
      "subtree is empty.");
  // Recorded on the chain expression, as the other chained calls are: the expression that
  // contains the call (a select item, the base of a further call) refers to that node.
  register_transform(self, *parent, ctx, base, *query, StylisticFormEnum::CHAINED_OPERATOR,
                     self._detect_chaining_operator(*parent));
}

// ---- RECURSE ----

void register_recurse(CustomQuelmListener& self, const TreeNode& at, const TreeNode* seed,
                      const TreeNode& body, StylisticFormEnum form,
                      std::optional<ChainingOperatorEnum> chaining_operator = std::nullopt) {
  // Standalone and chained calls meet here; they differ in `at`, in where the seed comes from, and
  // in the form and operator passed.
  const auto parts = self._parse_recurse_body(body);
  const Value seed_reference = reference(self, seed);
  const Value query_literal =
      Value(self.global_state->get_hash_and_log(ParseNode(parts.raw_query), "QueryLiteral"));
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = form;
  options.chaining_operator = chaining_operator;
  // The body is compiled apart from the request; where it is written is kept, so that what the
  // body cannot do is told at the body, not at the whole call.
  if (const TreeNode* query = body.get("query"))
    options.additional_params = Value::dict(
        {{Value("item_positions"),
          Value::dict({{Value("raw_query"), Value::list({get_position_info(query)})}})}});
  // The parameters go by position: seed, query text, via fields, bind features, follow features,
  // maximum level. A clause that is not written leaves its empty list or null in place.
  self._register_feature(at, "RECURSE",
                         Value::list({seed_reference, query_literal, parts.via_fields,
                                      parts.bind_features, parts.follow_features, parts.max_level}),
                         options);
}

// In this form the seed is the call's own expression, and the feature is recorded on the call
// itself.
void exitRecurseFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  self._reject_recurse_inside_transform_cua(ctx);
  const TreeNode* body = require_tree_node(
      ctx.get("recurseBody"), &ctx, "RECURSE-STANDALONE-BODY-MISSING",
      "RECURSE() requires a recurse body (SELECT ... MAX_LEVEL ...); the parser did not find "
      "one.");
  register_recurse(self, ctx, ctx.get("expr"), *body, StylisticFormEnum::OPERATOR);
}

void exitChainedRecurseFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  self._reject_recurse_inside_transform_cua(ctx);
  const TreeNode* parent = require_tree_node(
      ctx.parentCtx(), &ctx, "RECURSE-CHAIN-NO-PARENT",
      "Chained RECURSE() requires a surrounding chain expression; the parent parse node is "
      "missing.");
  const TreeNode* base = require_tree_node(
      parent->get("chainableExpression"), &ctx, "RECURSE-CHAIN-NO-BASE",
      "Chained RECURSE() requires a base expression on the left of the chain operator; none was "
      "found.");
  const TreeNode* body = require_tree_node(
      ctx.get("recurseBody"), &ctx, "RECURSE-CHAINED-BODY-MISSING",
      "Chained RECURSE() requires a recurse body (SELECT ... MAX_LEVEL ...); the parser did not "
      "find one.");
  // Recorded on the chain expression, as the chained TRANSFORM is, so that a further call in the
  // chain finds its base there.
  register_recurse(self, *parent, base, *body, StylisticFormEnum::CHAINED_OPERATOR,
                   self._detect_chaining_operator(*parent));
}

// ---- SOURCE, INPUT, NULL and casts ----

const std::vector<std::string>& source_properties(const std::string& function) {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"SOURCE_REDIS", {"USERNAME", "PASSWORD", "TIMEOUT", "KEY_PATTERNS"}},
      {"SOURCE_JDBC", {"TIMEOUT", "TABLES"}},
      {"SOURCE_HTTP", {"PATH", "METHOD", "HEADERS", "QUERY_PARAMS", "BODY", "TIMEOUT"}},
  };
  // The result is a reference, so the empty list has to be static like the table; a local one
  // would be gone when the caller reads it.
  static const std::vector<std::string> none;
  for (const auto& [name, properties] : table)
    if (name == function)
      return properties;
  return none;
}

void exitSourceFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const std::optional<std::string> function = self.get_text(ctx.get("function"));
  const std::vector<std::string>& allowed = source_properties(function.value_or(""));
  Value params = Value::list();
  // The address parameter is added just for functions that the table knows. It has to go in ahead
  // of the properties, because the parameters are read by position.
  if (!allowed.empty())
    params.items().push_back(reference(self, ctx.get("dsn")));
  const Value properties = self.properties_as_params(ctx, allowed);
  // `name` refers to the string inside `function`, which therefore has to stay alive until the
  // registration below.
  const std::string& name = require_value(function, &ctx, "PARSER-MISSING-SOURCE-FUNCTION",
                                          "SOURCE function call is missing a function name.");
  for (const Value& p : properties.items())
    params.items().push_back(p);
  register_operator(self, ctx, name, params);
}

void exitInputFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const std::optional<std::string> function = self.get_text(ctx.get("function"));
  const std::string& name = require_value(function, &ctx, "PARSER-MISSING-INPUT-FUNCTION",
                                          "INPUT function call is missing a function name.");
  register_operator(self, ctx, name, Value::list({reference(self, ctx.get("standaloneType"))}));
}

// Takes the type as its one parameter, so that NULL values of different types are registered with
// different parameters.
void exitNullFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  register_operator(self, ctx, "NULL", Value::list({reference(self, ctx.get("standaloneType"))}));
}

void exitCast(CustomQuelmListener& self, const TreeNode& ctx) {
  const std::optional<std::string> function = self.get_text(ctx.get("function"));
  // Compares the exact spelling. A missing function name is unequal to all three and raises as
  // well, so reading *function below is allowed.
  if (function != "CAST" && function != "TRY_CAST" && function != "UNSAFE_CAST")
    raise_user_exception(&ctx, "CAST-INVALID-FUNCTION",
                         "A cast expression must start with CAST, TRY_CAST, or UNSAFE_CAST; got " +
                             value::py_str_repr(function.value_or("")) + ".");
  register_operator(self, ctx, *function,
                    Value::list({reference(self, ctx.get("expression")),
                                 reference(self, ctx.get("standaloneType"))}));
}

// Has a function name of its own, but the same parameter order as the other casts: first the
// value, then the type.
void exitCastPg(CustomQuelmListener& self, const TreeNode& ctx) {
  register_operator(self, ctx, "CAST_PG",
                    Value::list({reference(self, ctx.get("chainableExpression")),
                                 reference(self, ctx.get("standaloneType"))}));
}

// ---- external source functions ----

std::string block_content(const TreeNode* block) {
  // Takes off the first and last byte, the block's delimiters: a block of 10 bytes gives the
  // middle 8. A missing block or one shorter than two bytes gives an empty string.
  const std::string_view text = block ? block->getInputStream() : std::string_view();
  return text.size() >= 2 ? std::string(text.substr(1, text.size() - 2)) : std::string();
}

// The seven column-mapping parameters of EXTERNAL_COLUMNS and INLINE_COLUMNS.
Value column_mapping_params(CustomQuelmListener& self, const TreeNode& ctx,
                            const std::string& name) {
  GlobalListenerState& state = *self.global_state;
  NodeList names, aliases, types, bound_names, bound_features;
  // Counted from 1, as it is shown in the message for a column that lacks its name or type.
  std::int64_t n = 0;
  for (const TreeNode* column : ctx.get_list("columns")) {
    ++n;
    const std::string message = "EXTERNAL_COLUMNS() requires each column to declare a name and a "
                                "type; column " +
                                std::to_string(n) + " is missing one of them.";
    const TreeNode* column_name = written(*column, "sourceColumn");
    const TreeNode* alias = written(*column, "alias");
    const TreeNode* type = written(*column, "standaloneType()");
    require_tree_node(column_name, &ctx, "EXTERNAL-TABLE-INVALID-COLUMNS", message);
    require_tree_node(type, &ctx, "EXTERNAL-TABLE-INVALID-COLUMNS", message);
    names.push_back(column_name);
    // Pushed even when it is null, so that names, aliases and types keep the same length and index
    // i means one column in all three.
    aliases.push_back(alias);
    types.push_back(type);
    if (column->hasattr("feature")) {
      // A bound feature goes under the column's alias if it has one, else under its source name.
      // The two bound lists match each other but not the column lists: with three columns of which
      // just the third is bound, each holds one entry.
      bound_names.push_back(alias ? alias : column_name);
      bound_features.push_back(column->get("feature"));
    }
  }
  const TreeNode* source = require_tree_node(
      ctx.get("tableSource"), &ctx, "EXTERNAL-COLUMNS-MISSING-SOURCE",
      "EXTERNAL_COLUMNS() requires a source clause (TABLE, VIEW, SQL, CSV, TSV, or JSON); the "
      "parser did not attach one.");
  const std::string text = block_content(source->get("unparsedBlock"));
  std::string kind;
  Value content;
  if (source->hasattr("TABLE()")) {
    // TABLE takes a single name. Several words point to a query written in its place, which gets a
    // hint of its own instead of being recorded as an odd table name.
    if (parser::holds_several_words(text))
      raise_from_table_select_hint(&ctx);
    kind = "TABLE";
    content = Value(state.get_hash_and_log(ParseNode(text), "BatchTableLiteral"));
  } else if (source->hasattr("VIEW()")) {
    kind = "VIEW";
    content = Value(state.get_hash_and_log(ParseNode(text), "CustomStringLiteral"));
  } else {
    // These four share one literal type and differ in `kind`, which is passed on as a parameter of
    // its own.
    for (const char* keyword : {"SQL", "CSV", "TSV", "JSON"})
      if (source->hasattr(std::string(keyword) + "()")) {
        kind = keyword;
        content = Value(state.get_hash_and_log(ParseNode(text), "QueryLiteral"));
        break;
      }
    if (kind.empty())
      raise_user_exception(&ctx, "EXTERNAL-COLUMNS-UNKNOWN-SOURCE",
                           "EXTERNAL_COLUMNS() requires a recognized source clause (TABLE, SQL, "
                           "or VIEW); the parser did not find one.");
  }
  // Splits the kinds between the two functions. This matters because both are registered as
  // EXTERNAL_COLUMNS later: after these checks, `kind` is what tells inline data from an outside
  // source.
  const bool inline_kind = kind == "CSV" || kind == "TSV" || kind == "JSON";
  if (name == "EXTERNAL_COLUMNS" && inline_kind)
    raise_user_exception(&ctx, "EXTERNAL-COLUMNS-INVALID-SOURCE",
                         "EXTERNAL_COLUMNS() only accepts TABLE, SQL, or VIEW sources; use "
                         "INLINE_COLUMNS() for CSV, TSV, or JSON literals.");
  if (name == "INLINE_COLUMNS" && !inline_kind)
    raise_user_exception(&ctx, "INLINE-COLUMNS-INVALID-SOURCE",
                         "INLINE_COLUMNS() only accepts CSV, TSV, or JSON literals; use "
                         "EXTERNAL_COLUMNS() for TABLE, SQL, or VIEW sources.");
  // can_be_none is true for the aliases alone, as they are the one list that may hold null nodes;
  // column names were checked above.
  auto literals = [&](const NodeList& nodes, const char* type_, bool can_be_none) {
    Value out = Value::list();
    for (const TreeNode* node : nodes)
      out.items().push_back(Value(
          state.get_hash_and_log(node ? node->parse_node() : ParseNode(), type_, can_be_none)));
    return out;
  };
  auto references = [&](const NodeList& nodes) {
    Value out = Value::list();
    for (const TreeNode* node : nodes)
      out.items().push_back(reference(self, node));
    return out;
  };
  // The order is fixed: source names, aliases, types, bound names, bound features, kind, content.
  // Entries are added even when their list is empty, since they are read by position.
  Value params = Value::list();
  params.items().push_back(literals(names, "BatchColumnLiteral", false));
  params.items().push_back(literals(aliases, "FieldLiteral", true));
  params.items().push_back(references(types));
  params.items().push_back(literals(bound_names, "BatchColumnLiteral", false));
  params.items().push_back(references(bound_features));
  params.items().push_back(Value(state.get_hash_and_log(ParseNode(kind), "CustomStringLiteral")));
  params.items().push_back(content);
  return params;
}

void exitExternalFunction(CustomQuelmListener& self, const TreeNode& ctx) {
  const std::optional<std::string> name =
      ctx.hasattr("function") ? self.get_text(ctx.get("function")) : std::nullopt;
  // A missing name becomes the empty string, which matches none of the branches below; the error
  // for it is raised after them, by require_value.
  const std::string written_name = name.value_or("");
  // Comes before the deprecation check, so a legacy call inside a TRANSFORM is told that it can't
  // stand there rather than that it is deprecated.
  self._reject_external_inside_transform_cua(ctx, written_name);
  static const std::vector<std::string> kHttpProperties = {
      "METHOD", "PATH", "HEADERS", "QUERY_PARAMS", "BODY_PARAMS", "TIMEOUT"};
  static const std::vector<std::string> kNoProperties;
  // EXTERNAL_HTTP is the one function here that accepts properties; the others pass an empty list
  // of allowed names.
  const std::vector<std::string>& possible =
      written_name == "EXTERNAL_HTTP" ? kHttpProperties : kNoProperties;
  if (CustomQuelmListener::_DEPRECATED_EXTERNAL_FUNCTIONS().contains(written_name))
    raise_syntax_infringement(&ctx, "USE-EXTERNAL_COLUMNS",
                              "Function " + written_name +
                                  " is deprecated. Use EXTERNAL_COLUMNS instead.");
  auto member = [&](const char* m) { return reference(self, ctx.get(m)); };
  // An absent member becomes a null value and not a shorter list, so that later parameters keep
  // their position.
  auto optional_member = [&](const char* m) {
    return ctx.hasattr(m) ? reference(self, ctx.get(m)) : Value();
  };
  Value params = Value::list();
  std::string function = written_name;
  if (written_name == "EXTERNAL_REDIS") {
    params = Value::list({member("source"), member("key"), optional_member("field")});
  } else if (written_name == "EXTERNAL_HTTP") {
    params = Value::list({member("source")});
  } else if (written_name == "EXTERNAL_SQL" || written_name == "EXTERNAL_VIEW") {
    const Value query = member("query_txt");
    const Value on = optional_member("on_condition");
    params = Value::list({query, on, reference(self, ctx.get("standaloneType"))});
  } else if (written_name == "EXTERNAL_SQL_QUERY" || written_name == "EXTERNAL_VIEW_QUERY") {
    const Value query = member("query_txt");
    params = Value::list({query, optional_member("on_condition")});
  } else if (written_name == "EXTERNAL_SQL_EXTRACT" || written_name == "EXTERNAL_VIEW_EXTRACT") {
    const Value source = member("source");
    const TreeNode* column = ctx.get("column");
    const Value column_literal = Value(self.global_state->get_hash_and_log(
        column ? column->parse_node() : ParseNode(), "BatchColumnLiteral"));
    params = Value::list({source, column_literal, reference(self, ctx.get("standaloneType"))});
  } else if (written_name == "EXTERNAL_COLUMNS" || written_name == "INLINE_COLUMNS") {
    params = column_mapping_params(self, ctx, written_name);
    function = "EXTERNAL_COLUMNS"; // both keywords record one function
  }
  const Value properties = self.properties_as_params(ctx, possible);
  require_value(name, &ctx, "PARSER-MISSING-EXTERNAL-FUNCTION",
                "External function call is missing a function name.");
  // The properties follow the function's fixed parameters, so for EXTERNAL_HTTP the source is
  // first and they come after it.
  for (const Value& p : properties.items())
    params.items().push_back(p);
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = StylisticFormEnum::OPERATOR;
  // Where the source clause stands is kept, so that a table name or a payload refused later is
  // told at its text, not at the whole call.
  if (function == "EXTERNAL_COLUMNS")
    if (const TreeNode* source = ctx.get("tableSource"))
      options.additional_params = Value::dict(
          {{Value("item_positions"),
            Value::dict({{Value("source_content"), Value::list({get_position_info(source)})}})}});
  // Registered under `function`, not the written name: INLINE_COLUMNS arrives here as
  // EXTERNAL_COLUMNS.
  self._register_feature(ctx, function, params, options);
}

} // namespace

// The handlers are local to this file, so this table is how the tree walk gets to them. The
// strings are parse node class names; the two TRANSFORM names are also compared in
// _is_inside_transform_cua, and a rename in the grammar has to be made in both places.
void register_transform_rules(RuleTable& table) {
  table.exit("TransformCUAFunction", exitTransformCUAFunction);
  table.exit("ChainedTransformCUAFunction", exitChainedTransformCUAFunction);
  table.exit("RecurseFunction", exitRecurseFunction);
  table.exit("ChainedRecurseFunction", exitChainedRecurseFunction);
  table.exit("ExternalFunction", exitExternalFunction);
  table.exit("SourceFunction", exitSourceFunction);
  table.exit("InputFunction", exitInputFunction);
  table.exit("NullFunction", exitNullFunction);
  table.exit("Cast", exitCast);
  table.exit("CastPg", exitCastPg);
  table.exit("RelationDefault", exitRelationDefault);
}

} // namespace listener_rules

} // namespace tarnvale::parser
