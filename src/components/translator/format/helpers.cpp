// The formatter module's shared part: the recursion callback's options, the trailing comments of
// arguments, types and bare values as documents, and what the formatter files share. The families
// of formatters are in the helpers_*.cpp files beside this one.
#include "components/translator/format/helpers.h"
#include "components/translator/utils.h"

#include <algorithm>

#include "components/registry/features.h"
#include "components/translator/format/format_query.h"
#include "components/translator/format/helpers_detail.h"
#include "components/translator/format/jterm_format_detail.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::translator::format {

using value::Value;

// --- Recursion callback -----------------------------------------------------------------------

namespace {

// The bound expression formatter behind a recursion callback the core made: `_jterm_recurse`
// bound to `_jterm_format` with its catalogue and options. Null for any other callable.
std::shared_ptr<BoundCall> core_jterm_fn(const Value& recurse) {
  // Two layers are peeled: the callback must be the core recursion function with exactly one bound
  // argument, and that argument must be the bound expression formatter. Each mismatch gives null,
  // and the callers then take their default path.
  auto r = recurse.object_as<BoundCall>();
  if (!r || !r->func().is(jterm_recurse_function()) || r->args().size() != 1)
    return nullptr;
  auto jterm_fn = r->args().front().object_as<BoundCall>();
  if (!jterm_fn || !jterm_fn->func().is(jterm_format_function()))
    return nullptr;
  return jterm_fn;
}

} // namespace

// Without the core's own callback there are no options to read, so a foreign callable counts as
// "off", as does a keyword that is missing or falsy.
bool _lowercase_identifiers_from_recurse(const Value& recurse) {
  auto jterm_fn = core_jterm_fn(recurse);
  if (!jterm_fn)
    return false;
  const Value* v = jterm_fn->keyword("lowercase_identifiers");
  return v && v->truthy();
}

// The callback is not changed in place: a copy of the bound formatter is made with one keyword
// replaced, and the recursion runs on that copy. A foreign callable is called with the expression
// alone, so the requested keyword does not reach it.
DocPtr _recurse_expr_with_where_display(const Value& recurse, const ExprPtr& expr,
                                        std::string_view where_display_keyword) {
  auto jterm_fn = core_jterm_fn(recurse);
  if (!jterm_fn) {
    value::CallArgs args;
    args.args.push_back(datamodel::expr_to_value(expr));
    return detail::doc_result(recurse.call(args), "recurse");
  }
  Keywords kw;
  // An earlier value of the keyword is left out before the new one is added, so the name is bound
  // once. The other options keep their values and their order.
  for (const auto& [k, v] : jterm_fn->keywords())
    if (k != "where_display_keyword")
      kw.emplace_back(k, v);
  kw.emplace_back("where_display_keyword", Value(std::string(where_display_keyword)));
  const Value replaced = make_bound_call(jterm_fn->func(), jterm_fn->args(), std::move(kw));
  return _jterm_recurse(replaced, expr, CTX_ROOT);
}

bool _is_unnamed_feature_name(std::string_view feature_name) {
  return feature_name.starts_with("UNNAMED_FEATURE_") ||
         feature_name.starts_with("UNNAMED_FIELD_") || feature_name.starts_with("ANONYMOUS_");
}

// --- Trailing line comments of arguments ------------------------------------------------------

const std::vector<std::string>& _FEATURE_LEVEL_TRAILING_ANCHORS() {
  // Built on the first call and kept for the life of the program, so callers may hold the returned
  // reference.
  static const std::vector<std::string> anchors = {"SelectSingleExpr", "SelectSingleAssign",
                                                   "FeatureIdentifierDefault"};
  return anchors;
}

namespace {

// The unnamed feature behind an identifier argument; null when there is none or the lookup fails
// (a failed lookup means no comments, never a failed formatting).
FeaturePtr unnamed_feature_of(const ExprPtr& expr, LocalFeatures* lf) {
  if (!lf || !expr || !expr->is_identifier())
    return nullptr;
  const std::optional<FeatureName> name = expr->get_value_identifier();
  // A feature the user named has its own definition elsewhere; only a generated name stands for an
  // expression written in place, whose comments are the argument's.
  if (!name || !_is_unnamed_feature_name(*name))
    return nullptr;
  try {
    return registry::get_feature(*name, *lf);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A missing entry and None both give null, while a value that is no sequence throws. Callers can
// therefore go through items() after the null check alone.
const Value* meta_list(const FeaturePtr& feature, std::string_view key) {
  const Value* list = detail::detail_entry(feature->meta, key);
  if (!list || list->is_none())
    return nullptr;
  if (!list->is_sequence())
    throw value::TypeError(std::string(key) + " must be a list, not " +
                           std::string(list->type_name()));
  return list;
}

} // namespace

std::vector<std::string> _expr_trailing_line_comments(const ExprPtr& expr, LocalFeatures* lf) {
  std::vector<std::string> out;
  const FeaturePtr feature = unnamed_feature_of(expr, lf);
  if (!feature)
    return out;
  if (!feature->meta.is_dict())
    throw value::TypeError("a feature's meta must be a dict, not " +
                           std::string(feature->meta.type_name()));
  if (const Value* list = meta_list(feature, "trailing_comments"))
    for (const Value& c : list->items()) {
      if (!c.is_str())
        throw value::TypeError("trailing_comments must hold texts, not " +
                               std::string(c.type_name()));
      if (c.as_str().starts_with("--"))
        out.push_back(c.as_str());
    }
  return out;
}

// Narrows the list above to comments that belong to the argument itself. One feature-level anchor
// is enough to return nothing: anchors are not matched to comments by index, so the whole list
// goes, not one entry of it.
std::vector<std::string> _arg_trailing_line_comments(const ExprPtr& expr, LocalFeatures* lf) {
  std::vector<std::string> comments = _expr_trailing_line_comments(expr, lf);
  if (comments.empty())
    return comments;
  const FeaturePtr feature = unnamed_feature_of(expr, lf);
  if (!feature)
    return comments;
  const Value* anchors = meta_list(feature, "trailing_comment_anchors");
  if (!anchors)
    return comments;
  const auto& level = _FEATURE_LEVEL_TRAILING_ANCHORS();
  // An anchor that is not a text is passed over here, whereas a comment that is not a text throws.
  for (const Value& a : anchors->items())
    if (a.is_str() && std::find(level.begin(), level.end(), a.as_str()) != level.end())
      return {};
  return comments;
}

bool _arg_has_trailing_line_comment(const ExprPtr& expr, LocalFeatures* lf) {
  return !_arg_trailing_line_comments(expr, lf).empty();
}

// --- Types, bare values and source footers ----------------------------------------------------

std::string _entity_type_suffix(const std::optional<std::string>& entity,
                                bool lowercase_identifiers) {
  // No entity and an empty one both give no suffix, so the result can be appended without a check.
  // An entity "User" gives "#User", or "#user" when lower-casing.
  if (!entity || entity->empty())
    return "";
  return "#" + (lowercase_identifiers ? value::str_lower(*entity) : *entity);
}

namespace {

std::string type_detail(const datamodel::Type& type, std::string_view key,
                        std::string_view fallback) {
  // A detail of another type is turned into text rather than refused; only a missing entry or None
  // takes the fallback.
  if (const Value* v = detail::detail_entry(type.stylistic_details, key); v && !v->is_none())
    return v->str();
  return std::string(fallback);
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty search text is found at every position without moving on, so the loop below would not
  // end.
  if (from.empty())
    return s;
  std::string out;
  std::size_t pos = 0;
  // The search resumes behind each hit in the source text, so inserted text is not searched again.
  // With "a#Bc", "#B" and "#b", the loop appends "a" and "#b", and the tail adds "c".
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size())
    out.append(s, pos, hit - pos).append(to);
  out.append(s, pos, std::string::npos);
  return out;
}

} // namespace

// Arrays and rows are laid out here, recursively, so that long ones can break at their brackets
// and keep the bracket style they were written in. Other types come from the type's own serializer
// as one text.
DocPtr _build_type_doc(const datamodel::TypePtr& type, bool lowercase) {
  // A missing element or field type is spelled as the type model spells it.
  if (!type)
    return text("None");
  if (const auto* array = dynamic_cast<const datamodel::ArrayType*>(type.get())) {
    const DocPtr element = _build_type_doc(array->element_type, lowercase);
    const std::string keyword = type_detail(*array, "type_keyword", "ARRAY");
    const std::string brackets = type_detail(*array, "type_brackets", "ANGLE");
    // In the suffix form the keyword is not printed: an element printed as T gives "T[]". The
    // other two forms differ only in the bracket characters.
    if (brackets == "SUFFIX")
      return concat({element, text("[]")});
    const bool parens = brackets == "PARENS";
    return group(
        concat({text(keyword + (parens ? "(" : "<")), indent(concat({softline(), element})),
                softline(), text(parens ? ")" : ">")}));
  }
  if (const auto* row = dynamic_cast<const datamodel::RowType*>(type.get())) {
    std::vector<DocPtr> fields;
    for (const datamodel::RowField& f : row->fields) {
      const DocPtr field_type = _build_type_doc(f.field_type, lowercase);
      // A field without a name prints its type alone. For a named one, lower-casing comes before
      // the quoting helper, so the helper judges the name as it will be printed.
      if (f.name.empty())
        fields.push_back(field_type);
      else
        fields.push_back(concat(
            {text(quelm_field_name_text(lowercase ? value::str_lower(f.name) : f.name) + " "),
             field_type}));
    }
    const std::string keyword = type_detail(*row, "type_keyword", "ROW");
    const bool parens = type_detail(*row, "type_brackets", "ANGLE") == "PARENS";
    DocPtr doc = group(concat({text(keyword + (parens ? "(" : "<")),
                               indent(concat({softline(), join_with_comma_line(fields)})),
                               softline(), text(parens ? ")" : ">")}));
    // The entity belongs to the row as a whole and so stands after the closing bracket, outside
    // the group.
    const std::string suffix = _entity_type_suffix(row->entity, lowercase);
    return suffix.empty() ? doc : concat({doc, text(suffix)});
  }
  const auto* scalar = dynamic_cast<const datamodel::ScalarType*>(type.get());
  if (scalar && (scalar->name == "TIMESTAMP" || scalar->name == "DECIMAL")) {
    const Value* explicit_params =
        detail::detail_entry(scalar->stylistic_details, "has_explicit_params");
    // Only an entry that is present, not None and falsy drops the parameters and prints the bare
    // name. With no entry it is not known how the type was written, and the serializer below
    // decides.
    if (explicit_params && !explicit_params->is_none() && !explicit_params->truthy())
      return text(scalar->name + _entity_type_suffix(scalar->entity, lowercase));
  }
  // The serializer is not told about lower-casing, so the entity is changed afterwards. Replacing
  // "#User" with "#user", hash included, leaves the type's own name in its case.
  std::string spelled = type->serialize(shared::LanguageEnum::QUELM);
  if (lowercase && scalar && scalar->entity && !scalar->entity->empty())
    spelled = replace_all(std::move(spelled), "#" + *scalar->entity,
                          _entity_type_suffix(scalar->entity, true));
  return text(std::move(spelled));
}

DocPtr _render_bare_type(const ExprPtr& expr, const Value& recurse) {
  if (!expr)
    throw value::TypeError("a type expression is needed, not None");
  // Signature messages lay calls out with placeholder operands that name a type in words.
  if (expr->type_name() == "_PlaceholderExpr")
    return text(expr->get_value_str());
  // The None test comes first because a formatter may be run without a callback; identifiers then
  // keep their case.
  const bool lowercase = !recurse.is_none() && _lowercase_identifiers_from_recurse(recurse);
  return _build_type_doc(expr->get_value_type(), lowercase);
}

DocPtr _render_bare_value(const ExprPtr& expr, const Value& recurse) {
  if (!expr)
    throw value::TypeError("an expression is needed, not None");
  std::string s = expr->get_value().str();
  // The type is asked for literals only. For other expressions the cast of a null pointer gives
  // null, so neither the lower-casing nor the quoting below applies to them.
  const datamodel::TypePtr type = expr->is_literal() ? expr->get_type() : nullptr;
  const auto* scalar = dynamic_cast<const datamodel::ScalarType*>(type.get());
  if (!recurse.is_none() && scalar && _lowercase_identifiers_from_recurse(recurse)) {
    // This step must precede the quoting further down: the quoting works on the final spelling and
    // may add characters that are not part of the name.
    if (scalar->name == "FIELD") {
      s = value::str_lower(s);
    } else if (scalar->name == "SQLCOLUMN" || scalar->name == "SQLTABLE") {
      // A column or table is the database's, which tells the case of ASCII letters only apart:
      // lower-casing another letter would name another column.
      for (char& c : s)
        if (c >= 'A' && c <= 'Z')
          c = static_cast<char>(c - 'A' + 'a');
    }
  }
  // A field or column name that would not read back bare (a keyword, a blank, a quote) is
  // quoted; a column's dots stay bare.
  if (scalar && scalar->name == "FIELD")
    s = quelm_field_name_text(s);
  else if (scalar && scalar->name == "SQLCOLUMN" && s.find('.') == std::string::npos)
    s = quelm_name_text(s);
  return text(std::move(s));
}

DocPtr _render_source_footer(const ExprPtr& source_type, const ExprPtr& source_content,
                             const Value& recurse) {
  if (!source_type || !source_content)
    throw value::TypeError("a source footer needs a kind and a content");
  // The kind is compared exactly as stored, with no change of case. A kind other than the three
  // below has its content formatted as an ordinary expression through the callback.
  const std::string kind = source_type->get_value().str();
  DocPtr content;
  // The table's name is read in the case it is written in, which some databases tell apart: it
  // is printed so, lower-cased identifiers or not.
  if (kind == "TABLE")
    content = _render_bare_value(source_content, Value());
  else if (kind == "VIEW" || kind == "SQL")
    content = _render_bare_value(source_content, recurse);
  else
    content = detail::call_recurse(recurse, source_content, std::nullopt);
  // The footer brings its own line break, so the caller appends it straight after the body. A
  // TABLE source named t prints as "FROM TABLE(t)" on a new line.
  return concat({hardline(), text("FROM "), _render_bare_value(source_type, recurse), text("("),
                 content, text(")")});
}

// --- What the formatter files share -----------------------------------------------------------

namespace helpers_detail {

namespace {

void check_member(const Value& v, const std::shared_ptr<const value::EnumType>& type,
                  std::string_view what, std::string_view formatter) {
  if (v.is_none())
    return;
  // Enum types are compared by identity, so a member of another enum is refused even when it has
  // the same name or value.
  if (v.is_enum() && &v.enum_type() == type.get())
    return;
  throw value::TypeError(std::string(formatter) + "(): " + std::string(what) + " must be a " +
                         type->name + " member or None, not " + v.repr());
}

} // namespace

Value make_fmt(std::string name, bool accepts_details, Body body) {
  // The name is copied into the closure and not moved: it is also the first argument of this call,
  // and the order in which arguments are evaluated is not fixed.
  return make_formatting_function(
      name,
      [name, body = std::move(body)](const FormatterArgs& a) {
        // Both checks run on each call before the body, so a wrong enum value fails with the
        // formatter's name in the message and a body need not check for it.
        check_member(a.stylistic_form, shared::value_enum_type<shared::StylisticFormEnum>(),
                     "stylistic_form", name);
        check_member(a.chaining_operator, shared::value_enum_type<shared::ChainingOperatorEnum>(),
                     "chaining_operator", name);
        return body(a);
      },
      accepts_details);
}

// Details that were not given are passed on as None, so the formatters need not tell the two cases
// apart.
Value details_of(const FormatterArgs& a) {
  return detail::details_or_empty(a.stylistic_details.value_or(Value()));
}

std::optional<std::string> detail_text(const Value& details, std::string_view key) {
  const Value* v = detail::detail_entry(details, key);
  // A value of another type counts as absent here, while written_name below throws for one. Use
  // this for optional hints.
  if (!v || !v->is_str())
    return std::nullopt;
  return v->as_str();
}

std::string written_name(const Value& details, std::string_view fallback) {
  const Value* v = detail::detail_entry(details, "original_function_name");
  // Missing, None and the empty text all lead to the fallback, so a call is not printed without a
  // name unless the fallback itself is empty.
  if (!v || v->is_none())
    return std::string(fallback);
  if (!v->is_str())
    throw value::TypeError("original_function_name must be a str, not " +
                           std::string(v->type_name()));
  return v->as_str().empty() ? std::string(fallback) : v->as_str();
}

DocPtr rec(const FormatterArgs& a, const ExprPtr& e) {
  return a.format(e);
}
DocPtr rec(const FormatterArgs& a, const ExprPtr& e, const ExprContext& ctx) {
  return a.format(e, ctx);
}
ExprPtr par(const FormatterArgs& a, std::string_view name) {
  return a.param(name);
}
bool ne(const FormatterArgs& a, const ExprPtr& e) {
  return a.nonempty(e);
}

std::vector<ExprPtr> inner(const FormatterArgs& a, const ExprPtr& e) {
  const datamodel::ExprList list = registry::get_inner_exprs_universal(e, a.catalogue());
  // A null list becomes an empty one, so callers can loop over the result but cannot tell "no
  // elements" from "no list".
  return list ? *list : std::vector<ExprPtr>{};
}

// A parameter that is no array is treated as an array of one. This includes a null expression,
// which gives a vector holding one null, not an empty vector.
std::vector<ExprPtr> elements_or_self(const FormatterArgs& a, const ExprPtr& e) {
  if (_param_is_array(e))
    return inner(a, e);
  return {e};
}

std::vector<DocPtr> rec_all(const FormatterArgs& a, const std::vector<ExprPtr>& exprs) {
  std::vector<DocPtr> out;
  out.reserve(exprs.size());
  for (const ExprPtr& e : exprs)
    out.push_back(rec(a, e));
  return out;
}

// Unlike rec_all, this bypasses the expression formatter. A null element throws in
// _render_bare_value.
std::vector<DocPtr> bare_all(const FormatterArgs& a, const std::vector<ExprPtr>& exprs) {
  std::vector<DocPtr> out;
  out.reserve(exprs.size());
  for (const ExprPtr& e : exprs)
    out.push_back(_render_bare_value(e, a.recurse));
  return out;
}

// Throws on a null expression, where value_truthy below answers false: use that one for optional
// parameters.
std::string value_text(const ExprPtr& e) {
  if (!e)
    throw value::TypeError("an expression is needed, not None");
  return e->get_value().str();
}

bool value_truthy(const ExprPtr& e) {
  return e && e->get_value().truthy();
}

std::string upper(std::string_view s) {
  return value::str_upper(s);
}
std::string lower(std::string_view s) {
  return value::str_lower(s);
}
std::string strip(std::string_view s) {
  return value::str_strip(s);
}

// Takes the line comments off the end of an operand's document so that the caller can place them
// after a comma or operator. It works by rebuilding what the expression formatter should have
// appended and comparing; on any doubt the document is returned unchanged.
DocPtr without_own_trailing_comments(const FormatterArgs& a, const ExprPtr& operand,
                                     const DocPtr& doc) {
  const FeaturePtr feature = unnamed_feature_of(operand, a.catalogue());
  if (!feature || !doc || !doc->is(DocKind::CONCAT) ||
      variadic_call_consumes_trailing_in_emission(*feature))
    return doc;
  // What the expression formatter writes after an inline feature: each trailing comment but the
  // unrecognised ones, line comments as they are, others in block form, one blank before each.
  std::vector<std::string> written;
  // The list is built in the order of printing, because it is compared part by part with the
  // document's tail.
  if (const Value* list = meta_list(feature, "trailing_comments"))
    for (const Value& c : list->items()) {
      if (!c.is_str() || c.as_str().starts_with("[UNRECOGNIZED]"))
        continue;
      written.push_back(c.as_str().starts_with("--") ? c.as_str() : _to_block_comment(c.as_str()));
    }
  const std::vector<DocPtr>& parts = doc->parts();
  // At least one part must remain for the operand itself. The test also keeps the subtraction
  // below from wrapping around, as both sizes are unsigned.
  if (written.empty() || parts.size() <= written.size())
    return doc;
  // With the parts x, " -- a", " -- b" and two written comments, tail is 3 - 2 = 1. Parts 1 and 2
  // are compared, and what is kept is x alone.
  const std::size_t tail = parts.size() - written.size();
  for (std::size_t i = 0; i < written.size(); ++i)
    if (!parts[tail + i]->is(DocKind::TEXT) || parts[tail + i]->value() != " " + written[i])
      return doc; // written otherwise (the run strips inline comments): left as it is
  std::vector<DocPtr> kept(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(tail));
  for (std::size_t i = 0; i < written.size(); ++i)
    if (!written[i].starts_with("--"))
      kept.push_back(parts[tail + i]); // block comments stay inside the line
  return concat(kept);
}

namespace {

// Reads one key's list from the comment dictionary in the details. A missing dictionary or key
// means no comments; a dictionary of another type, or an entry that is no text, throws.
std::vector<std::string> listed_comments(const Value& details, const std::string& key) {
  std::vector<std::string> out;
  const Value* inline_comments = detail::detail_entry(details, "inline_operand_comments");
  if (!inline_comments || inline_comments->is_none())
    return out;
  if (!inline_comments->is_dict())
    throw value::TypeError("inline_operand_comments must be a dict, not " +
                           std::string(inline_comments->type_name()));
  const Value* listed = detail::detail_entry(*inline_comments, key);
  if (!listed || listed->is_none())
    return out;
  for (const Value& c : listed->iterate()) {
    if (!c.is_str())
      throw value::TypeError("inline_operand_comments must hold texts, not " +
                             std::string(c.type_name()));
    out.push_back(c.as_str());
  }
  return out;
}

// Gathers an operand's comments from the details and from its unnamed feature, then splits them:
// block comments end up inside op.doc, and op.comments keeps the line comments for the layout to
// place.
CommentedOperand commented(const FormatterArgs& a, const std::string& key, const ExprPtr& e,
                           const ExprContext* ctx) {
  CommentedOperand op{nullptr, listed_comments(details_of(a), key)};
  // The same comment may be recorded in both places; comparing the texts keeps it from being
  // printed twice. Those from the details come first.
  for (std::string& c : _arg_trailing_line_comments(e, a.catalogue()))
    if (std::find(op.comments.begin(), op.comments.end(), c) == op.comments.end())
      op.comments.push_back(std::move(c));
  const DocPtr doc = ctx ? rec(a, e, *ctx) : rec(a, e);
  // The document is stripped only when there are comments to place. Otherwise it stays whole, and
  // the layouts notice a comment at its end through ends_in_line_comment().
  op.doc = op.comments.empty() ? doc : without_own_trailing_comments(a, e, doc);
  // A block comment stays on the operand's line, before the comma or operator that follows: put
  // after it, it would read back as a comment of the next operand or of the whole call. On a line
  // the operand ends with a line comment, it goes before that comment.
  std::vector<DocPtr> blocks;
  // The predicate also collects: each comment it removes from the list is put into blocks, so none
  // is lost between the two.
  std::erase_if(op.comments, [&](const std::string& c) {
    if (c.starts_with("--"))
      return false;
    blocks.push_back(text(" " + c));
    return true;
  });
  if (!blocks.empty())
    op.doc = insert_before_final_line_comment(op.doc, concat(blocks));
  return op;
}

} // namespace

std::vector<std::string> listed_operand_comments(const FormatterArgs& a, const std::string& key) {
  return listed_comments(details_of(a), key);
}

CommentedOperand commented_operand(const FormatterArgs& a, const std::string& key,
                                   const ExprPtr& e) {
  return commented(a, key, e, nullptr);
}

CommentedOperand commented_operand(const FormatterArgs& a, const std::string& key, const ExprPtr& e,
                                   const ExprContext& ctx) {
  return commented(a, key, e, &ctx);
}

// Decides between the compact and the broken layout. A document that itself ends in a line comment
// counts too, since whatever followed on that line would become part of the comment. Block
// comments already inside a document do not count.
bool any_comment(const std::vector<CommentedOperand>& operands) {
  return std::any_of(operands.begin(), operands.end(), [](const CommentedOperand& o) {
    return !o.comments.empty() || !o.leading.empty() || o.doc->ends_in_line_comment();
  });
}

DocPtr comments_doc(const std::vector<std::string>& comments) {
  // Each comment its own text: what follows a line comment goes on the next line when printed,
  // where one text would have the line comment swallow the next.
  std::vector<DocPtr> parts;
  for (const std::string& c : comments)
    parts.push_back(text(" " + c));
  return parts.size() == 1 ? parts.front() : concat(parts);
}

DocPtr comment_lines(const std::string& comment) {
  // A run of line comments the parse read as one: each line at the indentation of the place.
  std::vector<DocPtr> parts;
  // There is at least one line even for an empty comment, so parts is not empty after the loop.
  for (const std::string& l : _comment_print_lines(comment)) {
    if (!parts.empty())
      parts.push_back(hardline());
    parts.push_back(text(l));
  }
  return parts.size() == 1 ? parts.front() : concat(parts);
}

std::string comment_text(const std::vector<std::string>& comments) {
  std::string out;
  for (const std::string& c : comments)
    out += " " + c;
  return out;
}

DocPtr commented_call_layout(std::string_view name, const std::vector<CommentedOperand>& operands,
                             bool comma_first) {
  return commented_list_layout(std::string(name) + "(", operands, ")", comma_first);
}

// Without comments the document is returned itself, not wrapped, so a later test of its kind still
// sees what it is.
DocPtr with_comments(const CommentedOperand& o) {
  return o.comments.empty() ? o.doc : concat({o.doc, comments_doc(o.comments)});
}

// The key serves twice: as the name of the parameter and as the key of its comments in the
// details.
DocPtr rec_commented(const FormatterArgs& a, const std::string& key) {
  return with_comments(commented_operand(a, key, par(a, key)));
}

std::vector<CommentedOperand> commented_elements(const FormatterArgs& a, const std::string& key) {
  const ExprPtr param = par(a, key);
  std::vector<CommentedOperand> out;
  if (!_param_is_array(param)) {
    out.push_back(commented_operand(a, key, param));
    return out;
  }
  const std::vector<ExprPtr> elements = inner(a, param);
  // Elements of an array are looked up by position, not by the parameter's name: the first takes
  // the comments under "__variadic_0", the second those under "__variadic_1". A parameter that is
  // no array uses its own key above.
  for (std::size_t i = 0; i < elements.size(); ++i)
    out.push_back(commented_operand(a, "__variadic_" + std::to_string(i), elements[i]));
  return out;
}

// Joins items with commas while keeping each comment beside its item. For x with "-- c" followed
// by y, the default prints "x, -- c" and then y on the next line; with comma_first it prints "x --
// c" and then ", y".
DocPtr commented_join(const std::vector<CommentedOperand>& items, bool comma_first) {
  std::vector<DocPtr> body;
  // With no comments the separators may stay on one line. As soon as one item has a comment, the
  // code below puts a hard break between all items, including those without one.
  if (!any_comment(items)) {
    for (const CommentedOperand& o : items)
      body.push_back(o.doc);
    return join_with_comma_line(body);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CommentedOperand& item = items[i];
    const bool last = i + 1 == items.size();
    // Comments on lines of their own before the item, each ending its line: a new parse files
    // them with the item again. Whatever came before ends its line too.
    if (!item.leading.empty() && !body.empty() && body.back() == SPACE)
      body.back() = hardline();
    // Each leading comment is followed by a hard break, so the item starts on a fresh line and is
    // not read as part of a line comment.
    for (const std::string& c : item.leading)
      body.insert(body.end(), {comment_lines(c), hardline()});
    body.push_back(item.doc);
    // The last item gets no comma and no break after its comments. The caller must therefore break
    // the line before it writes a closing bracket.
    if (last) {
      if (!item.comments.empty())
        body.push_back(comments_doc(item.comments));
    } else if (item.doc->ends_in_line_comment() || (comma_first && !item.comments.empty())) {
      if (comma_first && !item.comments.empty())
        body.push_back(comments_doc(item.comments));
      // The item's own document ends in a comment, or its comments come before the comma: the
      // comma starts the next line.
      body.push_back(hardline());
      // The break has to come before the comma; the other way round the comma would vanish into
      // the line comment.
      body.push_back(COMMA);
      // An item ending in "-- a" that also has "-- b" prints its own line, then ", -- b", then the
      // next item on a third line. In the other cases the next item follows the comma after a
      // blank.
      if (!comma_first && !item.comments.empty())
        body.insert(body.end(), {comments_doc(item.comments), hardline()});
      else
        body.push_back(SPACE);
    } else {
      body.push_back(COMMA);
      if (!item.comments.empty())
        body.push_back(comments_doc(item.comments));
      // A hard break, since the comment just written may run to the end of the line.
      body.push_back(hardline());
    }
  }
  return concat(body);
}

DocPtr commented_list_layout(const std::string& open, const std::vector<CommentedOperand>& items,
                             const std::string& close, bool comma_first) {
  // comma_first matters only when there are comments, so it is not passed on here.
  if (!any_comment(items))
    return group(concat({text(open), indent(concat({softline(), commented_join(items)})),
                         softline(), text(close)}));
  // The hard break before the closing text is needed because the last item may end in a line
  // comment, which would swallow the bracket.
  return group(concat({text(open), indent(concat({hardline(), commented_join(items, comma_first)})),
                       hardline(), text(close)}));
}

bool any_comment(const std::vector<Piece>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) {
    return !p.comments.empty() || p.doc->ends_in_line_comment();
  });
}

// Lays pieces one after the other and breaks the line only behind a piece that has comments or
// ends in one. What comes before the first break stays in head; everything after it goes to rest,
// which is indented as one block.
DocPtr pieces_layout(const std::vector<Piece>& pieces) {
  std::vector<DocPtr> head, rest;
  bool broken = false, end_line = false;
  for (const Piece& p : pieces) {
    DocPtr doc = p.doc;
    // For the pieces a, " = " with "-- c", and b, head becomes "a = -- c", while rest holds a
    // break and b.
    if (end_line) {
      broken = true;
      rest.push_back(hardline());
      // The blank that separated the piece from the one before it is replaced by the break, so " =
      // " becomes "= ". Only a plain text is trimmed; other documents are kept as they are.
      if (doc->is(DocKind::TEXT)) {
        const std::size_t start = doc->value().find_first_not_of(' ');
        doc = text(start == std::string::npos ? "" : doc->value().substr(start));
      }
    }
    // Once broken, the layout stays so: later pieces go to rest even when they need no break of
    // their own.
    std::vector<DocPtr>& out = broken ? rest : head;
    out.push_back(doc);
    if (!p.comments.empty())
      out.push_back(comments_doc(p.comments));
    // Comments of either kind end the line here, a block comment too.
    end_line = !p.comments.empty() || doc->ends_in_line_comment();
  }
  // The breaks lie inside the indented part, so the continuation lines stand two levels deeper
  // than the first line.
  if (!rest.empty())
    head.push_back(indent(indent(concat(rest))));
  return concat(head);
}

bool is_chained(const FormatterArgs& a) {
  const auto form = a.form();
  return form == shared::StylisticFormEnum::CHAINED_OPERATOR ||
         form == shared::StylisticFormEnum::CHAINED_FUNCTION;
}

std::string chain_text(const FormatterArgs& a) {
  const auto op = a.chaining();
  if (op == shared::ChainingOperatorEnum::ARROW)
    return " -> ";
  if (op == shared::ChainingOperatorEnum::PIPE)
    return " |> ";
  // The dot is also the answer when no chaining operator is given.
  return ".";
}

std::string chain_text(const FormatterArgs& a, const DocPtr& receiver) {
  std::string op = chain_text(a);
  // A dot right after a digit would read as a decimal point, so a receiver ending in 5 is followed
  // by " .". The test looks at the last character only, so a name such as x1 gets the blank too.
  if (op == ".")
    if (const std::optional<char> last = last_char(receiver); last && *last >= '0' && *last <= '9')
      op = " .";
  return op;
}

DocPtr call_layout(std::string_view name, const std::vector<DocPtr>& items) {
  return keyword_call(name, join_with_comma_line(items));
}

DocPtr keyword_call(std::string_view name, const DocPtr& body) {
  return group(concat(
      {text(std::string(name) + "("), indent(concat({softline(), body})), softline(), text(")")}));
}

DocPtr opened_keyword_call(const FormatterArgs& a, std::string_view name, const std::string& key,
                           const DocPtr& body) {
  std::string on_open;
  std::vector<DocPtr> parts;
  for (const std::string& c : listed_operand_comments(a, "__leading_" + key)) {
    // An empty parts means no line comment has come yet. After the first one, block comments must
    // go into the body as well, or they would move ahead of it and change the order.
    if (!c.starts_with("--") && parts.empty())
      on_open += (on_open.empty() ? "" : " ") + c;
    else
      parts.insert(parts.end(), {comment_lines(c), c.starts_with("--") ? hardline() : text(" ")});
  }
  parts.push_back(body);
  if (on_open.empty())
    return keyword_call(name, concat(parts));
  // line() and not softline() follows the opening text, so a blank separates the comment from the
  // body when the call fits on one line.
  return group(concat({text(std::string(name) + "(" + on_open),
                       indent(concat({line(), concat(parts)})), softline(), text(")")}));
}

} // namespace helpers_detail

bool _param_is_array(const ExprPtr& param) {
  // A null parameter counts as no array, so callers need no check of their own.
  return param && param->is_array();
}

// --- Table of the ready formatters ------------------------------------------------------------

const std::vector<std::pair<std::string, Value>>& ready_formatters() {
  // The factories run once, on the first call, and later calls return the same values. The table
  // is a plain list of pairs: a repeated name would not be rejected here.
  static const std::vector<std::pair<std::string, Value>> table = {
      {"format_bind_value", format_bind_value()},
      {"format_bind_values", format_bind_values()},
      {"format_bind_columns", format_bind_columns()},
      {"format_bind_sql", format_bind_sql()},
      {"format_bind_sql_or", format_bind_sql_or()},
      {"format_bind_keyset", format_bind_keyset()},
      {"format_case_when", format_case_when()},
      {"format_case_when_value", format_case_when_value()},
      {"format_parenthesized", format_parenthesized()},
      {"format_compare_chain", format_compare_chain()},
      {"format_null", format_null()},
      {"format_empty", format_empty()},
      {"format_row_constructor", format_row_constructor()},
      {"format_array_constructor", format_array_constructor()},
      {"format_backtick_constructor", format_backtick_constructor()},
      {"format_extract", format_extract()},
      {"format_extract_from_date", format_extract_from_date()},
      {"format_input", format_input()},
      {"format_input_parameter", format_input_parameter()},
      {"format_eval_const", format_eval_const()},
      {"format_position", format_position()},
      {"format_at_literal", format_at_literal()},
      {"format_const_definition", format_const_definition()},
      {"format_extend", format_extend()},
      {"format_related", format_related()},
      {"format_related_extend", format_related_extend()},
      {"format_carry", format_carry()},
      {"format_transform", format_transform()},
      {"format_recurse", format_recurse()},
      {"format_concat_fn", format_concat_fn()},
      {"format_concat_ws_fn", format_concat_ws_fn()},
      {"format_format_fn", format_format_fn()},
      {"format_array_concat_fn", format_array_concat_fn()},
      {"format_zip_fn", format_zip_fn()},
      {"format_array_merge_join_fn", format_array_merge_join_fn()},
      {"format_element_at_pos", format_element_at_pos()},
      {"format_elements_at_pos", format_elements_at_pos()},
      {"format_slice_end", format_slice_end()},
      {"format_variant", format_variant()},
      {"format_macro", format_macro()},
      {"format_potential_macro", format_potential_macro()},
      {"format_udf", format_udf()},
      {"format_prepared_statement", format_prepared_statement()},
      {"format_external_sql", format_external_sql()},
      {"format_external_view", format_external_view()},
      {"format_external_sql_query", format_external_sql_query()},
      {"format_external_view_query", format_external_view_query()},
      {"format_external_sql_extract", format_external_sql_extract()},
      {"format_external_view_extract", format_external_view_extract()},
      {"format_external_columns", format_external_columns()},
      {"format_external_redis", format_external_redis()},
      {"format_external_http", format_external_http()},
      {"format_aggregation_array_agg", format_aggregation_array_agg()},
      {"format_aggregation_string_agg", format_aggregation_string_agg()},
  };
  return table;
}

} // namespace tarnvale::translator::format
