// The expression formatter's entry, the bound formatters and the protocol of the per-function
// formatters. Text rules, call documents and argument comments are in the jterm_format_*.cpp files
// beside this one.
#include "components/translator/format/jterm_format.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/translator/feature_captions.h"
#include "components/translator/format/jterm_format_detail.h"
#include "components/translator/query_literal_forms.h"
#include "components/translator/utils.h"
#include "libs/antlr/call_stack.h"
#include "libs/antlr/quelm_parse.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::translator::format {

using shared::ApplicationException;
using value::Value;

// --- Bound calls ------------------------------------------------------------------------------

BoundCall::BoundCall(Value func, Value::List args, Keywords keywords)
    : func_(std::move(func)), args_(std::move(args)), keywords_(std::move(keywords)) {
  // The check is made at binding time, so a bad function is reported where it is bound and call()
  // can forward to func_ without testing it again.
  if (!func_.is_callable())
    throw value::TypeError("the first argument must be callable");
}

// The pointer refers to the entry held inside this object, so it must not be used after the
// BoundCall is gone. Null means the keyword was not bound, which differs from a keyword bound to
// None.
const Value* BoundCall::keyword(std::string_view name) const {
  for (const auto& [k, v] : keywords_)
    if (k == name)
      return &v;
  return nullptr;
}

std::string BoundCall::repr() const {
  std::string out = "functools.partial(" + func_.repr();
  for (const Value& a : args_)
    out += ", " + a.repr();
  for (const auto& [k, v] : keywords_)
    out += ", " + k + "=" + v.repr();
  return out + ")";
}

// Bound positional arguments come first and the caller's follow. A formatter bound to a catalogue
// and called with a node therefore gives _jterm_format the two positionals it demands, in the
// order (catalogue, node).
Value BoundCall::call(const value::CallArgs& given) {
  value::CallArgs merged;
  merged.args.reserve(args_.size() + given.args.size());
  merged.args.insert(merged.args.end(), args_.begin(), args_.end());
  merged.args.insert(merged.args.end(), given.args.begin(), given.args.end());
  merged.kwargs.reserve(keywords_.size() + given.kwargs.size());
  // A bound keyword is dropped when the caller gives the same name, so a name never stands twice
  // and the caller wins. With format_width=80 bound and format_width=100 given, only 100 reaches
  // func_.
  for (const auto& [k, v] : keywords_)
    if (!given.kwarg(k))
      merged.kwargs.emplace_back(k, v);
  merged.kwargs.insert(merged.kwargs.end(), given.kwargs.begin(), given.kwargs.end());
  return func_.call(merged);
}

std::optional<Value> BoundCall::getattr(std::string_view name) const {
  if (name == "func")
    return func_;
  if (name == "args")
    return Value::tuple(args_);
  // The dict is built anew at each read, so a caller that adds or removes entries does not alter
  // the bound keywords.
  if (name == "keywords") {
    Value out = Value::dict();
    for (const auto& [k, v] : keywords_)
      out.as_dict().set(Value(k), v);
    return out;
  }
  return std::nullopt;
}

Value make_bound_call(Value func, Value::List args, Keywords keywords) {
  return Value(std::make_shared<BoundCall>(std::move(func), std::move(args), std::move(keywords)));
}

// weak_from_this().lock() gives null for a catalogue without a shared owner, where
// shared_from_this() would throw. In that case the returned value, and a bound formatter made from
// it, must not be used after the catalogue is destroyed.
Value catalogue_value(LocalFeatures& local_features) {
  if (std::shared_ptr<value::Object> owned = local_features.weak_from_this().lock())
    return Value(std::move(owned));
  // Not held by a shared pointer (a catalogue on the caller's stack): an alias that owns nothing.
  return Value(std::shared_ptr<value::Object>(std::shared_ptr<void>(), &local_features));
}

// The result is borrowed from the value and is null both for a value that is no object and for an
// object of another class. The caller chooses the error, as catalogue_argument does.
LocalFeatures* catalogue_from_value(const Value& v) {
  if (!v.is_object())
    return nullptr;
  return dynamic_cast<LocalFeatures*>(v.as_object().get());
}

// --- Helpers shared by the formatter's files --------------------------------------------------

namespace detail {

bool truth(const Value& v) {
  return v.truthy();
}

// None becomes a new empty dict, so the code after it can look up entries without testing for None
// first. Other types are refused rather than treated as empty.
Value details_or_empty(const Value& details) {
  if (details.is_dict())
    return details;
  if (details.is_none())
    return Value::dict();
  throw value::TypeError("stylistic_details must be a mapping or None, not " +
                         std::string(details.type_name()));
}

// Null covers both details that are no dict and a key that is missing. A key that is present but
// holds None gives a pointer to that None, so callers still test the value itself. The pointer
// lasts only while the dict keeps the entry.
const Value* detail_entry(const Value& details, std::string_view key) {
  if (!details.is_dict())
    return nullptr;
  return details.as_dict().find(key);
}

// A missing key, a value that is no string and a different string all give false, so no caller
// needs a type check before comparing.
bool detail_is(const Value& details, std::string_view key, std::string_view expected) {
  const Value* v = detail_entry(details, key);
  return v && v->is_str() && v->as_str() == expected;
}

std::string lower(std::string_view s) {
  return value::str_lower(s);
}

// None is a valid answer and becomes a null ExprPtr, which is how an absent parameter is told
// apart from a wrong type. Only a value that is neither None nor an expression throws, with `what`
// naming its source.
ExprPtr expr_of(const Value& v, std::string_view what) {
  if (v.is_none())
    return nullptr;
  ExprPtr e = datamodel::expr_from_value(v);
  if (!e)
    throw value::TypeError(std::string(what) + " must be an expression, not " +
                           std::string(v.type_name()));
  return e;
}

// Callbacks can return any value, so their results pass through here before being used as
// documents. `what` names the callback at fault in the message.
DocPtr doc_result(const Value& v, std::string_view what) {
  if (DocPtr d = doc_from_value(v))
    return d;
  throw ApplicationException("FORMAT-JTERM-NOT-A-DOC",
                             std::string(what) +
                                 " must return a Doc (Text, Line, SoftLine, HardLine, BlankLine, "
                                 "Concat, Group or Indent), not " +
                                 std::string(v.type_name()));
}

// The context is passed only when the caller has one. Without it the callback applies its own
// default, which in _jterm_recurse is CTX_ROOT.
DocPtr call_recurse(const Value& recurse, const ExprPtr& expr, std::optional<ExprContext> ctx) {
  value::CallArgs args;
  args.args.push_back(datamodel::expr_to_value(expr));
  if (ctx)
    args.args.push_back(context_to_value(*ctx));
  return doc_result(recurse.call(args), "recurse");
}

ExprPtr call_p(const Value& p, std::string_view name) {
  value::CallArgs args;
  args.args.push_back(Value(name));
  return expr_of(p.call(args), "a parameter");
}

// The answer must be a real bool. Unlike the options read with truth(), a number or a string is
// refused here, so a callback that returns the wrong thing is noticed at once.
bool call_ne(const Value& ne, const ExprPtr& expr) {
  value::CallArgs args;
  args.args.push_back(datamodel::expr_to_value(expr));
  Value r = ne.call(args);
  if (!r.is_bool())
    throw value::TypeError("ne must return a bool, not " + std::string(r.type_name()));
  return r.as_bool();
}

// An absent form travels as None through the formatter's arguments, and FormatterArgs::form()
// turns it back into nullopt. chaining_value and chaining() pair up in the same way.
Value form_value(std::optional<StylisticFormEnum> form) {
  return form ? shared::to_value(*form) : Value();
}

Value chaining_value(std::optional<ChainingOperatorEnum> op) {
  return op ? shared::to_value(*op) : Value();
}

} // namespace detail

using namespace detail;

// --- Options as keywords ----------------------------------------------------------------------

namespace {

// These are the options that operands inherit. top_level and ctx are left out because they
// describe one place only: a nested call starts from their defaults unless it passes its own.
// Names here must match those options_from_keywords reads, since an unknown name throws there.
Keywords bound_options(const JtermOptions& o) {
  return {{"lowercase_identifiers", Value(o.lowercase_identifiers)},
          {"format_width", Value(static_cast<long long>(o.format_width))},
          {"format_depth", Value(static_cast<long long>(o.format_depth))},
          {"fix_strict", Value(o.fix_strict)},
          {"strip_inline_comments", Value(o.strip_inline_comments)},
          {"_hoisted_comments", o._hoisted_comments},
          {"where_display_keyword", Value(o.where_display_keyword)},
          {"format_nested_queries", Value(o.format_nested_queries)}};
}

// Booleans count as the integers 1 and 0. They are converted by hand because the value keeps them
// as a separate kind from int.
std::int64_t int_option(const Value& v, std::string_view name) {
  if (!v.is_int() && !v.is_bool())
    throw value::TypeError(std::string(name) + " must be an integer, not " +
                           std::string(v.type_name()));
  return v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int();
}

// Starts from the defaults of JtermOptions and overwrites only what was passed. An unknown name
// throws instead of being ignored, so a misspelt option cannot silently leave a default in force.
JtermOptions options_from_keywords(const value::CallArgs& args) {
  JtermOptions o;
  for (const auto& [k, v] : args.kwargs) {
    if (k == "top_level")
      o.top_level = truth(v);
    else if (k == "ctx") {
      // None stands for "no context" and gives the root context, so a caller can forward an
      // optional context without testing it.
      if (v.is_none()) {
        o.ctx = CTX_ROOT;
        continue;
      }
      auto ctx = context_from_value(v);
      if (!ctx)
        throw value::TypeError("ctx must be an ExprContext, not " + std::string(v.type_name()));
      o.ctx = *ctx;
    } else if (k == "lowercase_identifiers")
      o.lowercase_identifiers = truth(v);
    else if (k == "format_width")
      o.format_width = int_option(v, k);
    else if (k == "format_depth")
      o.format_depth = int_option(v, k);
    else if (k == "fix_strict")
      o.fix_strict = truth(v);
    else if (k == "strip_inline_comments")
      o.strip_inline_comments = truth(v);
    else if (k == "_hoisted_comments")
      o._hoisted_comments = v;
    else if (k == "where_display_keyword") {
      if (!v.is_str())
        throw value::TypeError("where_display_keyword must be a str, not " +
                               std::string(v.type_name()));
      o.where_display_keyword = v.as_str();
    } else if (k == "format_nested_queries")
      o.format_nested_queries = truth(v);
    else
      throw value::TypeError("_jterm_format() got an unexpected keyword argument '" + k + "'");
  }
  return o;
}

// The reference is borrowed from the argument value, which the call's argument list keeps alive
// until the formatter returns.
LocalFeatures& catalogue_argument(const Value& v, std::string_view function) {
  if (LocalFeatures* lf = catalogue_from_value(v))
    return *lf;
  throw value::TypeError(std::string(function) + "() needs the request's LocalFeatures, not " +
                         std::string(v.type_name()));
}

} // namespace

// The form of the formatter that bound calls hold. It is built once, at first use, and shared by
// the bound formatters. args[1] is passed on as a Value, which selects the overload that refuses
// lists and reports values that are no expression.
const Value& jterm_format_function() {
  static const Value fn = Value::function("_jterm_format", [](const value::CallArgs& args) {
    if (args.args.size() != 2)
      throw value::TypeError("_jterm_format() takes 2 positional arguments but " +
                             std::to_string(args.args.size()) + " were given");
    LocalFeatures& lf = catalogue_argument(args.args[0], "_jterm_format");
    return doc_to_value(_jterm_format(lf, args.args[1], options_from_keywords(args)));
  });
  return fn;
}

// --- Module tables ----------------------------------------------------------------------------

const std::set<std::string, std::less<>>& _CHAINED_SKIP_REGISTERED_FORMATTER() {
  // The set is built once and lives until the program ends. std::less<> lets a string_view be
  // looked up without building a std::string for it.
  static const std::set<std::string, std::less<>> names = {"TRANSFORM",
                                                           "ADD",
                                                           "SUBTRACT",
                                                           "MULTIPLY",
                                                           "DIVIDE",
                                                           "DIVIDE_TYPE",
                                                           "MODULO",
                                                           "POW",
                                                           "BITWISE_AND",
                                                           "BITWISE_OR",
                                                           "BITWISE_XOR",
                                                           "BITWISE_SHIFT_LEFT",
                                                           "BITWISE_SHIFT_RIGHT",
                                                           "BITWISE_NOT",
                                                           "LESS_THAN",
                                                           "GREATER_THAN",
                                                           "LESS_THAN_OR_EQUALS",
                                                           "GREATER_THAN_OR_EQUALS",
                                                           "EQUALS",
                                                           "NOT_EQUALS",
                                                           "POSITION",
                                                           "LIKE",
                                                           "NOT_LIKE",
                                                           "ILIKE",
                                                           "NOT_ILIKE",
                                                           "BETWEEN",
                                                           "NOT_BETWEEN",
                                                           "IS_DISTINCT_FROM",
                                                           "IS_NOT_DISTINCT_FROM",
                                                           "DISPLAYS_AS",
                                                           "NOT_DISPLAYS_AS",
                                                           "LIKE_ANY",
                                                           "LIKE_ALL",
                                                           "LIKE_NONE",
                                                           "NOT_LIKE_ANY",
                                                           "NOT_LIKE_ALL",
                                                           "NOT_LIKE_NONE",
                                                           "ILIKE_ANY",
                                                           "ILIKE_ALL",
                                                           "ILIKE_NONE",
                                                           "NOT_ILIKE_ANY",
                                                           "NOT_ILIKE_ALL",
                                                           "NOT_ILIKE_NONE",
                                                           "IS_NULL",
                                                           "IS_NOT_NULL",
                                                           "CONCAT_FN",
                                                           "COALESCE_FN",
                                                           "FLATTEN",
                                                           "FORMAT_FN"};
  return names;
}

// The views returned point at string literals, so they stay valid for the whole program. nullopt
// means the name has no separate display form: CONCAT_FN gives CONCAT, while ADD gives nullopt.
std::optional<std::string_view> chained_display_user_name(std::string_view function_name) {
  if (function_name == "CONCAT_FN")
    return "CONCAT";
  if (function_name == "COALESCE_FN")
    return "COALESCE";
  if (function_name == "FORMAT_FN")
    return "FORMAT";
  return std::nullopt;
}

// --- Expression formatter ---------------------------------------------------------------------

bool is_inline_feature_name(std::string_view name) {
  // A stored WITH item's inline terms keep the item's prefix before their generated name.
  if (name.starts_with("UNNAMED_UNNAMED_"))
    name.remove_prefix(8);
  // The eight characters cut off above are one "UNNAMED_". UNNAMED_UNNAMED_FEATURE_3 is thus
  // tested as UNNAMED_FEATURE_3 and accepted, while a plain UNNAMED_FEATURE_3 does not have the
  // doubled prefix and is tested whole.
  return name.starts_with("UNNAMED_FEATURE_") || name.starts_with("UNNAMED_FIELD_") ||
         name.starts_with("ANONYMOUS_");
}

namespace {

// The cast of a null type gives null, so a literal whose type is not known simply matches no name.
// The comparison is exact, including case.
bool scalar_named(const datamodel::TypePtr& type, std::initializer_list<std::string_view> names) {
  const auto* scalar = dynamic_cast<const datamodel::ScalarType*>(type.get());
  if (!scalar)
    return false;
  for (std::string_view n : names)
    if (scalar->name == n)
      return true;
  return false;
}

// A missing key and a None entry both mean no comments and give an empty list. An entry that is no
// text throws, because skipping it would lose a comment without notice.
std::vector<std::string> comment_list(const Value& meta, std::string_view key) {
  std::vector<std::string> out;
  const Value* list = detail_entry(meta, key);
  if (!list || list->is_none())
    return out;
  for (const Value& item : list->iterate()) {
    if (!item.is_str())
      throw value::TypeError(std::string(key) + " must hold texts, not " +
                             std::string(item.type_name()));
    out.push_back(item.as_str());
  }
  return out;
}

// The cases are tried from the most specific to the most general: backtick text, the text kept
// from the source, a query value, a column or table name, and last the general token. The order
// matters, because a literal with kept text is printed from it even when its type is a query.
DocPtr format_literal(LocalFeatures& lf, const ExprPtr& node, const JtermOptions& o) {
  const Value details = node->stylistic_details.is_dict() ? node->stylistic_details : Value();
  if (detail_is(details, "quote_style", "BACKTICK")) {
    std::string s = node->get_value().str();
    std::string out = "`";
    // Turns the stored text into backtick form, where a single quote needs no doubling but a
    // backtick does. it''s becomes `it's`, and a`b becomes `a``b`. A lone single quote is copied
    // as it is.
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
        out.push_back('\'');
        // Skips the second quote of the pair, so four quotes in a row give two and not three.
        ++i;
      } else if (s[i] == '`') {
        out += "``";
      } else {
        out.push_back(s[i]);
      }
    }
    return text(out + "`");
  }
  const datamodel::TypePtr type = node->get_type(&lf);
  // An empty literal_text counts as absent and falls through to the printing by type. Kept text is
  // otherwise reproduced as it was written, with the exponent of FLOAT and DOUBLE values as the
  // one part that is normalised.
  if (const Value* written = detail_entry(details, "literal_text"); written && written->truthy()) {
    if (!written->is_str())
      throw ApplicationException("FORMAT-JTERM-LITERAL-TEXT-NOT-TEXT",
                                 "literal_text of node=" + node->repr() + " must be a str, not " +
                                     std::string(written->type_name()));
    if (scalar_named(type, {"FLOAT", "DOUBLE"}))
      return text(normalize_scientific_exponent_quelm(written->as_str()));
    return text(written->as_str());
  }
  // The query is formatted one depth further in than the literal that holds it. When no document
  // comes back, for whatever reason, the value is printed below as an ordinary literal.
  if (type && type->is_query()) {
    if (auto doc = _format_query_literal(node->get_value().str(), o.format_width,
                                         o.format_depth + 1, o.fix_strict, o.lowercase_identifiers,
                                         o.where_display_keyword, o.format_nested_queries))
      return *doc;
  }
  if (o.lowercase_identifiers && scalar_named(type, {"SQLCOLUMN", "SQLTABLE"}))
    return text(lower(node->get_value().str()));
  return text(display_literal_token(node, shared::LanguageEnum::QUELM, o.lowercase_identifiers));
}

// A run of line comments on lines of their own, then the break to the line of what follows.
// Each line starts at the place's indentation: the blanks before the markers were the column the
// comment was read at.
DocPtr line_comment_before(std::string_view comment) {
  std::vector<DocPtr> parts;
  std::size_t start = 0;
  // The bound is inclusive so that the last line, which has no newline after it, is still handled;
  // start then becomes size + 1 and ends the loop. For an empty comment the loop runs once, finds
  // an empty line and adds nothing.
  while (start <= comment.size()) {
    std::size_t end = comment.find('\n', start);
    if (end == std::string_view::npos)
      end = comment.size();
    std::string_view l = comment.substr(start, end - start);
    // find_first_not_of gives npos for a line of blanks only. Taking the minimum with the size
    // removes the whole line then, so blank lines of the run vanish: "  -- a", an empty line and
    // "b" come out as "-- a" and "-- b".
    l.remove_prefix(std::min(l.find_first_not_of(" \t"), l.size()));
    if (!l.empty()) {
      // A line of the run that is no comment of its own must not be written as code.
      parts.push_back(text(l.starts_with("--") ? std::string(l) : "-- " + std::string(l)));
      // The break follows the last comment line too. Without it the call that comes next would
      // stand on the comment's line and be read as part of it.
      parts.push_back(hardline());
    }
    start = end + 1;
  }
  return concat(parts);
}

// Number of InlineCommentsOnce objects alive on this thread. A count and not a flag, so that an
// inner scope that closes does not end the outer one.
thread_local int tl_inline_once_depth = 0;
// Features are told apart by address and are not kept alive by this set, so the entries mean
// something only while a scope is open. The outermost scope empties it.
thread_local std::unordered_set<const datamodel::Feature*> tl_inline_printed;

// The feature without the comments it carries, for a place after the first.
FeaturePtr without_comments(const FeaturePtr& feature) {
  // The feature is copied because the catalogue and other places still use the original. Its
  // details and meta are copied separately before entries are erased, so that the erasing stays
  // within this copy.
  auto bare = std::make_shared<datamodel::Feature>(*feature);
  if (bare->stylistic_details.is_dict()) {
    bare->stylistic_details = bare->stylistic_details.copy();
    bare->stylistic_details.as_dict().erase(Value("inline_operand_comments"));
  }
  if (bare->meta.is_dict()) {
    bare->meta = bare->meta.copy();
    for (const char* key : {"leading_comments", "trailing_comments", "trailing_comment_anchors",
                            "inline_operand_comments"})
      bare->meta.as_dict().erase(Value(key));
  }
  return bare;
}

// Three outcomes: a name that is no known feature is printed as a name; a known feature with a
// name of its own is printed as that name when nested; a generated name, or the top-level node, is
// replaced by the call it stands for, with its comments around it.
DocPtr format_identifier(LocalFeatures& lf, const ExprPtr& node, const JtermOptions& o) {
  const std::optional<FeatureName> maybe_name = node->get_value_identifier();
  if (!maybe_name)
    throw ApplicationException("FORMAT-JTERM-IDENTIFIER-WITHOUT-NAME",
                               "node=" + node->repr() + " is an identifier without a name");
  const FeatureName& name = *maybe_name;
  // A copy, because "quoted" may be set below and the node's own details must stay as they were.
  Value details =
      node->stylistic_details.is_dict() ? node->stylistic_details.copy() : Value::dict();
  const bool unnamed = is_inline_feature_name(name);

  // A feature is named so that the text reads back as it, also where its name was resolved from
  // a shorter one written bare, or names a stored feature this text does not define: a namespace
  // part that reads bare in no name is quoted.
  if (name.find('.') != std::string::npos && name.find('"') == std::string::npos &&
      !translator::feature_name_reads_bare_in_quelm(name))
    details.as_dict().set(Value("quoted"), Value(true));
  // With no feature behind the name there is no definition to expand, so this holds even at the
  // top level and for a generated name.
  if (!registry::is_feature(name, lf))
    return _quote_identifier(name, details, o.lowercase_identifiers);
  // A quoted name is kept in the catalogue under its written text, which the registry's lookup
  // would refuse as no valid unquoted name.
  FeaturePtr feature = lf.contains(name) ? lf.at(name) : registry::get_feature(name, lf);
  if (!feature)
    throw ApplicationException("FORMAT-JTERM-FEATURE-NOT-FOUND",
                               "is_feature accepted " + Value(name).repr() +
                                   " but get_feature gave no feature");
  // The stored feature can also demand quotes, so a reference written bare is still quoted when
  // the feature itself was defined with a quoted name.
  if (detail_entry(feature->stylistic_details, "quoted") &&
      detail_entry(feature->stylistic_details, "quoted")->truthy())
    details.as_dict().set(Value("quoted"), Value(true));
  // Only the top level shows the definition of a named feature. A generated name means nothing to
  // a reader, so it goes on to be written out as its call wherever it stands.
  if (!o.top_level && !unnamed)
    return _quote_identifier(name, details, o.lowercase_identifiers);

  std::vector<DocPtr> leading;
  std::vector<std::string> trailing;
  // printed_before() records the feature as well as testing it, so it must stay the last
  // condition: asking it for a named or top-level node would mark comments as printed that were
  // not. It also needs the original pointer, before the copy replaces it.
  if (unnamed && !o.top_level && InlineCommentsOnce::printed_before(feature.get()))
    feature = without_comments(feature);
  // Comments are added only around nested calls. At the top level, or when stripping is asked for,
  // both lists stay empty and the bare call is returned further down.
  if (!o.top_level && !o.strip_inline_comments) {
    for (const std::string& c : comment_list(feature->meta, "leading_comments")) {
      if (c.starts_with("[UNRECOGNIZED]"))
        continue;
      // A line comment cannot stand before the call on its line: it takes block form, unless
      // its text holds "*/", which would close the block early. Such a comment keeps its lines,
      // and the call starts on the next line.
      if (c.starts_with("--") && c.find("*/") != std::string::npos)
        leading.push_back(line_comment_before(c));
      else
        leading.push_back(text(_to_block_comment(c) + " "));
    }
    if (!variadic_call_consumes_trailing_in_emission(*feature)) {
      for (const std::string& c : comment_list(feature->meta, "trailing_comments")) {
        if (c.starts_with("[UNRECOGNIZED]"))
          continue;
        // A line comment may keep its form here because it goes after the call, while a leading
        // one on the same line would swallow the call.
        trailing.push_back(c.starts_with("--") ? c : _to_block_comment(c));
      }
    }
  }
  if (!feature->function)
    throw ApplicationException("FORMAT-JTERM-FUNCTION-NOT-TEXT",
                               "feature " + Value(name).repr() + " has no function to print");

  JtermOptions bound = o;
  // Operands are printed through this bound formatter, so they inherit the options of the current
  // call. The context is not among them and is handed to _build_function_doc on its own, since it
  // concerns the place of this call.
  const Value jterm_fn =
      make_bound_call(jterm_format_function(), {catalogue_value(lf)}, bound_options(bound));
  DocPtr call = _build_function_doc(name, *feature->function, feature->stylistic_form, feature, lf,
                                    jterm_fn, o.ctx, o.lowercase_identifiers);
  if (leading.empty() && trailing.empty())
    return call;
  // A block comment written after a line comment would stand on a line of its own, where a new
  // parse does not read it back as the call's: it goes before the line comments, on the call's
  // last line.
  std::vector<DocPtr> blocks, lines;
  // Splits the trailing comments by kind, keeping their order within each kind. Every one gets a
  // blank in front, which sets it apart from the call or from the comment before it.
  for (const std::string& c : trailing)
    (c.starts_with("--") ? lines : blocks).push_back(text(" " + c));
  if (!blocks.empty())
    call = insert_before_final_line_comment(call, concat(blocks));
  std::vector<DocPtr> parts = std::move(leading);
  parts.push_back(call);
  parts.insert(parts.end(), lines.begin(), lines.end());
  return concat(parts);
}

} // namespace

// While at least one such object lives on the thread, comments of an inline feature are printed at
// its first place only. Scopes may nest; they share one set of printed features.
InlineCommentsOnce::InlineCommentsOnce() {
  ++tl_inline_once_depth;
}
InlineCommentsOnce::~InlineCommentsOnce() {
  // Only the last scope to close forgets the features. Keeping the addresses longer would be
  // wrong, since a later feature could be allocated at the same address and lose its comments.
  if (--tl_inline_once_depth == 0)
    tl_inline_printed.clear();
}
// Outside a scope the answer is false and nothing is recorded, so comments are printed at every
// place. Inside one, the first question about a feature gives false and records it, and later ones
// give true.
bool InlineCommentsOnce::printed_before(const datamodel::Feature* feature) {
  return tl_inline_once_depth > 0 && !tl_inline_printed.insert(feature).second;
}

namespace {

// Each nested operand is one more level of recursion through the formatter (chains of one
// operator excepted). An expression nested deeper than the stack it runs on allows is refused as
// the parser refuses a text nested too deeply. The margin kept is measured: four times the most
// stack one level took on this thread (several times more under the address sanitizer), besides a
// fixed room for a leaf's own printing and the error's throwing.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStackReserve = std::size_t{512} << 10;
#else
// 128 KiB, against 512 KiB under the address sanitizer, whose frames are larger.
constexpr std::size_t kStackReserve = std::size_t{128} << 10;
#endif
// Multiplied by the largest level seen so far. If one level took 10 KiB, the formatter refuses to
// go deeper once less than 128 + 40 = 168 KiB is left.
constexpr std::size_t kLevelsReserved = 4;

thread_local std::size_t tl_outer_left = 0;  // the stack left at the level one up, 0 at the top
thread_local std::size_t tl_level_bytes = 0; // the most stack one level took on this thread

// One object lives in each active level of _jterm_format. The constructor compares the stack left
// now with what was left one level up, which gives the size of a level, and the destructor hands
// the thread's marker back to the level above.
class StackCheck {
public:
  StackCheck() : outer_left_(tl_outer_left) {
    const std::size_t left = quelm::stack_left();
    // Zero is taken as no measurement, so neither the size nor the limit is checked. The zero is
    // still stored below, which keeps the next level from computing a difference against it.
    if (left != 0) {
      // A level entered on another stack (the reserve one) is not a level's size.
      if (outer_left_ > left && outer_left_ - left < (std::size_t{16} << 20))
        tl_level_bytes = std::max(tl_level_bytes, outer_left_ - left);
      // A throw here happens before tl_outer_left is changed. That matters because the destructor
      // of a half-built object does not run, so nothing would restore the marker.
      if (left < kStackReserve + kLevelsReserved * tl_level_bytes)
        throw shared::UserException(
            "QUERY-NESTED-TOO-DEEPLY",
            std::string(quelm::TOO_DEEP_MESSAGE) +
                ": write its most deeply nested parts as features of their own.");
    }
    tl_outer_left = left;
  }
  // Restoring the value lets the next operand of the same parent be measured from the parent
  // again, and not from the deepest point its sibling reached.
  ~StackCheck() { tl_outer_left = outer_left_; }
  StackCheck(const StackCheck&) = delete;
  StackCheck& operator=(const StackCheck&) = delete;

private:
  std::size_t outer_left_;
};

} // namespace

DocPtr _jterm_format(LocalFeatures& lf, const ExprPtr& node, const JtermOptions& o) {
  // Must stay the first statement and keep its name: an unnamed temporary would be destroyed at
  // once, and the levels below would then be measured against the wrong one.
  const StackCheck stack_check;
  if (!node)
    throw ApplicationException("FORMAT-JTERM-MUST-BE-AN-EXPR",
                               "node=None must be an Expr, not <class 'NoneType'>");
  // Elements are nested places, so named features in them print as names. They start from the root
  // context because the commas and brackets already separate them from what surrounds the array.
  if (node->is_array()) {
    JtermOptions inner = o;
    inner.top_level = false;
    inner.ctx = CTX_ROOT;
    std::vector<DocPtr> items;
    // The list is held in the loop's own initialiser so that it stays alive for the whole
    // iteration, while `e` refers into it.
    for (auto inner_exprs = registry::get_inner_exprs_universal(node, &lf);
         const ExprPtr& e : *inner_exprs)
      items.push_back(_jterm_format(lf, e, inner));
    // The group prints as ARRAY[a, b] when it fits the line. Otherwise the soft breaks open, the
    // items are indented on lines of their own and the closing bracket returns to the outer
    // indentation.
    return group(concat(text("ARRAY["), indent(concat(softline(), join_with_comma_line(items))),
                        softline(), text("]")));
  }
  // Tested before the literal and identifier kinds, as an empty expression prints nothing at all
  // and would otherwise end in the error below.
  if (node->is_empty())
    return EMPTY;
  if (node->is_literal())
    return format_literal(lf, node, o);
  if (!node->is_identifier())
    throw ApplicationException("FORMAT-JTERM-LITERAL-OR-IDENTIFIER-REQUIRED",
                               "node=" + node->repr() +
                                   " should be either a LITERAL or IDENTIFIER");
  return format_identifier(lf, node, o);
}

// Entry for values that come through a bound call. A list gets an error of its own, because an
// array has to arrive as one expression and not as a loose sequence. None is caught by the second
// check, since it holds no expression.
DocPtr _jterm_format(LocalFeatures& lf, const Value& node, const JtermOptions& o) {
  if (node.is_sequence())
    throw ApplicationException("FORMAT-JTERM-SHOULD-NOT-BE-A-LIST",
                               "node=" + node.repr() + " should not be a list");
  ExprPtr expr = node.object_as<datamodel::Expr>();
  if (!expr)
    throw ApplicationException(
        "FORMAT-JTERM-MUST-BE-AN-EXPR",
        "node=" + node.repr() + " must be an Expr, not <class '" +
            std::string(node.is_object() ? node.as_object()->type_name() : node.type_name()) +
            "'>");
  return _jterm_format(lf, expr, o);
}

// --- Factory and recursion --------------------------------------------------------------------

Value jterm_format_factory(LocalFeatures& lf, const JtermFactoryOptions& o) {
  // Unlike bound_options, this does not bind _hoisted_comments, so formatters made here use the
  // default of JtermOptions for it. A caller that wants the comments collected goes through
  // jterm_format_with_hoisted_comments.
  Keywords kw = {{"lowercase_identifiers", Value(o.lowercase_identifiers)},
                 {"format_width", Value(static_cast<long long>(o.format_width))},
                 {"format_depth", Value(static_cast<long long>(o.format_depth))},
                 {"fix_strict", Value(o.fix_strict)},
                 {"strip_inline_comments", Value(o.strip_inline_comments)},
                 {"where_display_keyword", Value(o.where_display_keyword)},
                 {"format_nested_queries", Value(o.format_nested_queries)}};
  return make_bound_call(jterm_format_function(), {catalogue_value(lf)}, std::move(kw));
}

// Only the options set in `call` are passed, and BoundCall::call lets them replace the bound ones.
// With lowercase_identifiers bound to true and false given here, this node prints with false, and
// so do its operands, because _jterm_format binds the options it received for the levels below.
DocPtr call_jterm_fn(const Value& jterm_fn, const ExprPtr& node, const JtermCall& call) {
  value::CallArgs args;
  args.args.push_back(datamodel::expr_to_value(node));
  if (call.top_level)
    args.kwargs.emplace_back("top_level", Value(*call.top_level));
  if (call.lowercase_identifiers)
    args.kwargs.emplace_back("lowercase_identifiers", Value(*call.lowercase_identifiers));
  if (call.strip_inline_comments)
    args.kwargs.emplace_back("strip_inline_comments", Value(*call.strip_inline_comments));
  if (call.ctx)
    args.kwargs.emplace_back("ctx", context_to_value(*call.ctx));
  return doc_result(jterm_fn.call(args), "jterm_fn");
}

// The context is passed explicitly because bound options do not carry it. All other options stay
// as they are bound in jterm_fn.
DocPtr _jterm_recurse(const Value& jterm_fn, const ExprPtr& expr, ExprContext ctx) {
  return call_jterm_fn(jterm_fn, expr, JtermCall{.ctx = ctx});
}

const Value& jterm_recurse_function() {
  static const Value fn = Value::function("_jterm_recurse", [](const value::CallArgs& args) {
    if (args.args.size() < 2 || args.args.size() > 3)
      throw value::TypeError("_jterm_recurse() takes 2 or 3 positional arguments but " +
                             std::to_string(args.args.size()) + " were given");
    ExprContext ctx = CTX_ROOT;
    // A third positional argument is taken as the context before the keyword is looked at. None in
    // either place means the root context.
    const Value* given = args.args.size() == 3 ? &args.args[2] : args.kwarg("ctx");
    for (const auto& [k, v] : args.kwargs)
      if (k != "ctx")
        throw value::TypeError("_jterm_recurse() got an unexpected keyword argument '" + k + "'");
    if (given && !given->is_none()) {
      auto c = context_from_value(*given);
      if (!c)
        throw value::TypeError("ctx must be an ExprContext, not " +
                               std::string(given->type_name()));
      ctx = *c;
    }
    return doc_to_value(_jterm_recurse(args.args[0], expr_of(args.args[1], "expr"), ctx));
  });
  return fn;
}

// Two bindings work together here. recurse(expr, ctx) becomes _jterm_recurse(jterm_fn, expr, ctx),
// which calls jterm_fn(expr, ctx=ctx), which adds the catalogue and reaches _jterm_format.
// bound_formatter_of relies on jterm_fn being the first bound argument, so that position must not
// change.
Value make_recurse(const Value& jterm_fn) {
  return make_bound_call(jterm_recurse_function(), {jterm_fn});
}

// --- Formatter protocol -----------------------------------------------------------------------

DocPtr FormatterArgs::format(const ExprPtr& expr, std::optional<ExprContext> ctx) const {
  // These methods give C++ formatters typed access to the callbacks they were handed. The checks
  // on what a callback returns sit in the helpers, so a formatter needs none of its own.
  return call_recurse(recurse, expr, ctx);
}
ExprPtr FormatterArgs::param(std::string_view name) const {
  return call_p(p, name);
}
bool FormatterArgs::nonempty(const ExprPtr& expr) const {
  return call_ne(ne, expr);
}
// None means that no form was chosen and gives nullopt. Any other value is converted to the enum.
std::optional<StylisticFormEnum> FormatterArgs::form() const {
  if (stylistic_form.is_none())
    return std::nullopt;
  return shared::from_dynamic<StylisticFormEnum>(stylistic_form);
}
std::optional<ChainingOperatorEnum> FormatterArgs::chaining() const {
  if (chaining_operator.is_none())
    return std::nullopt;
  return shared::from_dynamic<ChainingOperatorEnum>(chaining_operator);
}

namespace {

// Lets a C++ function stand wherever a callable value is expected. _call_formatting_function
// recognises the class and uses run() with ready arguments; other callers go through call(), which
// unpacks and checks a dynamic argument list.
class NativeFormatter final : public value::Object {
public:
  NativeFormatter(std::string name, FormattingFn fn, bool accepts)
      : name_(std::move(name)), fn_(std::move(fn)), accepts_(accepts) {}
  bool accepts_stylistic_details() const { return accepts_; }
  std::string type_name() const override { return "function"; }
  std::string repr() const override { return "<function " + name_ + ">"; }
  bool callable() const override { return true; }
  std::optional<Value> getattr(std::string_view name) const override {
    if (name == "__name__")
      return Value(name_);
    return std::nullopt;
  }
  Value call(const value::CallArgs& args) override {
    if (args.args.size() != 6)
      throw value::TypeError(name_ + "() takes 6 positional arguments but " +
                             std::to_string(args.args.size()) + " were given");
    // The six positionals fill the members in declaration order: recurse, p, ne, local_features,
    // stylistic_form, chaining_operator. The same order is used where formatters are called, so
    // all these places must change together.
    FormatterArgs a{args.args[0], args.args[1], args.args[2],
                    args.args[3], args.args[4], args.args[5]};
    for (const auto& [k, v] : args.kwargs) {
      // A formatter registered without the details refuses the keyword like any unknown name. When
      // a native formatter is wrapped in a bound call, this TypeError is what tells
      // _call_formatting_function to try again without it.
      if (k == "stylistic_details" && accepts_)
        a.stylistic_details = v;
      else
        throw value::TypeError(name_ + "() got an unexpected keyword argument '" + k + "'");
    }
    return doc_to_value(fn_(a));
  }
  DocPtr run(FormatterArgs a) const { return fn_(a); }

private:
  std::string name_;
  FormattingFn fn_;
  bool accepts_;
};

// Which callables that are not native formatters take the details: learnt at their first call and
// kept for the life of the process. Each entry holds its formatter so that its identity is never
// reused by another object.
struct AcceptsKwargsCache {
  std::mutex mutex;
  std::unordered_map<const value::Object*, std::pair<std::shared_ptr<value::Object>, bool>> entries;
};

AcceptsKwargsCache& accepts_kwargs_cache() {
  static AcceptsKwargsCache cache;
  return cache;
}

// The lock covers only the lookup and is released before a formatter runs. Formatters recurse into
// others that look here too, and this mutex cannot be locked twice by one thread. nullopt means
// not learnt yet, not that the details are refused.
std::optional<bool> cache_lookup(const Value& fn) {
  if (!fn.is_object())
    return std::nullopt;
  auto& cache = accepts_kwargs_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(fn.as_object().get());
  if (it == cache.entries.end())
    return std::nullopt;
  return it->second.second;
}

// A value that is no object has no identity to use as a key, so nothing is kept and its answer is
// found out again at each call. If two threads learn the same formatter at once, the later entry
// replaces the earlier.
void cache_record(const Value& fn, bool accepts) {
  if (!fn.is_object())
    return;
  auto& cache = accepts_kwargs_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries[fn.as_object().get()] = {fn.as_object(), accepts};
}

} // namespace

Value make_formatting_function(std::string name, FormattingFn fn, bool accepts_stylistic_details) {
  return Value(
      std::make_shared<NativeFormatter>(std::move(name), std::move(fn), accepts_stylistic_details));
}

// Native formatters give nullopt here as well, because their flag is known from registration and
// _call_formatting_function does not record them.
std::optional<bool> _accepts_kwargs_cached(const Value& fn) {
  return cache_lookup(fn);
}

DocPtr _call_formatting_function(const Value& fn, const Value& recurse, const Value& p,
                                 const Value& ne, const Value& local_features,
                                 const Value& stylistic_form, const Value& chaining_operator,
                                 const Value& stylistic_details) {
  // A native formatter states whether it takes the details, so no trial call is made. When it does
  // not, the member keeps its default and the details passed in are dropped.
  if (auto native = fn.object_as<NativeFormatter>()) {
    FormatterArgs a{recurse, p, ne, local_features, stylistic_form, chaining_operator};
    if (native->accepts_stylistic_details())
      a.stylistic_details = stylistic_details;
    return doc_result(doc_to_value(native->run(std::move(a))), "the formatting function");
  }
  value::CallArgs without;
  without.args = {recurse, p, ne, local_features, stylistic_form, chaining_operator};
  value::CallArgs with = without;
  with.kwargs.emplace_back("stylistic_details", stylistic_details);

  // Once learnt, the right argument list is used directly. A TypeError from the formatter then
  // goes straight to the caller, with no second attempt.
  if (auto known = cache_lookup(fn))
    return doc_result(fn.call(*known ? with : without), "the formatting function");

  Value result;
  try {
    // The first call doubles as the test: it is made with the keyword, and a TypeError leads to a
    // second try without it. A TypeError can also come from inside the formatter's body, so a
    // formatter may run twice at its first call.
    result = fn.call(with);
    cache_record(fn, true);
  } catch (const value::TypeError& first) {
    try {
      result = fn.call(without);
    } catch (const value::TypeError&) {
      // When both attempts fail the first error is the one reported, and nothing is recorded, so
      // the next call makes the trial again.
      throw first;
    }
    cache_record(fn, false);
  }
  return doc_result(result, "the formatting function");
}

std::pair<DocPtr, std::vector<std::string>>
jterm_format_with_hoisted_comments(LocalFeatures& lf, const ExprPtr& node,
                                   const HoistedCommentsOptions& options) {
  // The list is created here and handed down in the options, then read after printing.
  // bound_options passes it on to nested calls, so comments found at deeper levels land in it too.
  Value hoisted = Value::list();
  JtermOptions o;
  o.top_level = options.top_level;
  o.lowercase_identifiers = options.lowercase_identifiers;
  o.format_width = options.format_width;
  o.fix_strict = options.fix_strict;
  o.where_display_keyword = options.where_display_keyword;
  o._hoisted_comments = hoisted;
  DocPtr doc = _jterm_format(lf, node, o);
  std::vector<std::string> comments;
  // Must come after _jterm_format has returned, since the list is filled while the document is
  // built. Comments keep the order in which they were added.
  for (const Value& c : hoisted.items())
    comments.push_back(c.str());
  return {doc, comments};
}

// --- Options read through the recursion callback ----------------------------------------------

namespace {
// Undoes make_recurse: the first bound argument of `recurse` is the formatter. A callback built
// any other way gives null, and the callers below then fall back instead of failing.
std::shared_ptr<BoundCall> bound_formatter_of(const Value& recurse) {
  auto r = recurse.object_as<BoundCall>();
  if (!r || r->args().empty())
    return nullptr;
  return r->args().front().object_as<BoundCall>();
}
} // namespace

std::optional<Value> recurse_bound_option(const Value& recurse, std::string_view name) {
  auto jterm_fn = bound_formatter_of(recurse);
  if (!jterm_fn)
    return std::nullopt;
  // The value is copied out because the pointer refers into jterm_fn, which this function holds
  // only until it returns.
  if (const Value* v = jterm_fn->keyword(name))
    return *v;
  return std::nullopt;
}

// A callback that is not the formatter's own, or that has no such option bound, counts as false.
bool recurse_lowercase_identifiers(const Value& recurse) {
  auto v = recurse_bound_option(recurse, "lowercase_identifiers");
  return v && v->truthy();
}

// Prints one expression with another display keyword. A new bound formatter is made for it, so the
// callback's own options stay untouched and operands printed through `recurse` afterwards are
// unaffected. A foreign callback has no options to replace and is called as it is.
DocPtr recurse_with_where_display_keyword(const Value& recurse, const ExprPtr& expr,
                                          std::string where_display_keyword) {
  auto jterm_fn = bound_formatter_of(recurse);
  if (!jterm_fn)
    return call_recurse(recurse, expr, std::nullopt);
  Keywords kw;
  // The old entry is left out before the new one is added at the end. keyword() returns the first
  // match, so a leftover entry would hide the replacement.
  for (const auto& [k, v] : jterm_fn->keywords())
    if (k != "where_display_keyword")
      kw.emplace_back(k, v);
  kw.emplace_back("where_display_keyword", Value(std::move(where_display_keyword)));
  const Value replaced = make_bound_call(jterm_fn->func(), jterm_fn->args(), std::move(kw));
  return _jterm_recurse(replaced, expr, CTX_ROOT);
}

// --- Start-up ---------------------------------------------------------------------------------

void install_formula_renderer() {
  // Runs during static initialisation through the constant at the end, so the lambda captures
  // nothing and takes all it needs from its arguments.
  set_formula_renderer([](std::string_view name, LocalFeatures& lf) -> std::string {
    // A name the request does not know has no definition to show. Asking the lookup for it would
    // build a missing-feature message, which asks for this label again.
    if (!registry::is_feature(name, lf))
      throw ApplicationException("FEATURE-FORMULA-UNKNOWN-NAME",
                                 "No definition to show for " + Value(name).repr());
    // top_level makes the definition appear: without it a named feature would print as its own
    // name, which the caller already has.
    JtermOptions o;
    o.top_level = true;
    o.format_nested_queries = false;
    return pretty_print(_jterm_format(lf, datamodel::Expression::Identifier(std::string(name)), o),
                        200);
  });
}

namespace {
// The renderer is installed when the formatter is part of the program.
[[maybe_unused]] const bool formula_renderer_installed = (install_formula_renderer(), true);
} // namespace

} // namespace tarnvale::translator::format
