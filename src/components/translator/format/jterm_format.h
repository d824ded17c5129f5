// The expression formatter: one expression of a request's feature catalogue as a layout document.
//
// To this formatter a function call is an identifier whose name is a catalogue feature: an
// expression written inline inside another is recorded as a feature of its own under a generated
// name. Printing an expression therefore means deciding, for each identifier, whether to print the
// name or to expand the feature's definition in place: the top-level node of a definition is
// expanded, every named feature below it prints by name, every unnamed feature is expanded where
// it is used, with the comments the parse attached to it.
//
// Calls print in the form the user wrote: through the function's registered formatter (the
// per-function formatters of the catalogue, called under the protocol below), in chained form
// (base, then ".", "->" or "|>", then the call) or in functional form (name and arguments).
//
// The protocol of the per-function formatters. A formatter is the `formatting_function` of a
// catalogue function: a callable value that takes six positional arguments, `recurse`, `p`, `ne`,
// `local_features`, `stylistic_form` and `chaining_operator`, optionally the keyword
// `stylistic_details`, and returns a document (a Doc inside a value). `recurse(expr[, ctx])`
// formats an operand at an `ExprContext` (parenthesising it where needed), `p(name)` gives the
// expression of a parameter of the call, `ne(expr)` tells whether an expression is not empty.
// Native formatters are made with `make_formatting_function`, which records whether they take
// the details; any other callable is probed once (called with the keyword, and again without it
// when that is an argument-type error) and its answer kept for the life of the process.
//
// Nothing here changes the catalogue, a feature or an expression; the only state that outlives a
// call is the process-wide record of which formatters take the details.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/format/doc.h"
#include "components/translator/format/precedence.h"
#include "datamodel/expr_and_features/classes.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator::format {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::FeatureName;
using datamodel::FeaturePtr;
using datamodel::LocalFeatures;
using shared::ChainingOperatorEnum;
using shared::StylisticFormEnum;

// --- Bound calls ------------------------------------------------------------------------------

using Keywords = std::vector<std::pair<std::string, value::Value>>;

// A callable with some positional arguments and keywords already given (what the bound expression
// formatter and the recursion callback are). Calling it passes the bound positional arguments
// first, then the given ones, and the bound keywords with the given ones replacing those of the
// same name for that call only. Immutable; its parts read as "func", "args" and "keywords".
class BoundCall final : public value::Object {
public:
  BoundCall(value::Value func, value::Value::List args, Keywords keywords);
  const value::Value& func() const { return func_; }
  const value::Value::List& args() const { return args_; }
  const Keywords& keywords() const { return keywords_; }
  // The bound keyword of that name, or null.
  const value::Value* keyword(std::string_view name) const;

  std::string type_name() const override { return "partial"; }
  std::string repr() const override;
  bool callable() const override { return true; }
  value::Value call(const value::CallArgs& args) override;
  std::optional<value::Value> getattr(std::string_view name) const override;

private:
  value::Value func_;
  value::Value::List args_;
  Keywords keywords_;
};

value::Value make_bound_call(value::Value func, value::Value::List args, Keywords keywords = {});

// The catalogue as a value handed to formatters. A catalogue that is not held by a shared pointer
// is handed out without ownership: such a value must not outlive the call that made it.
value::Value catalogue_value(LocalFeatures& local_features);
// The catalogue a value holds, or null.
LocalFeatures* catalogue_from_value(const value::Value& v);

// --- Expression formatter ---------------------------------------------------------------------

// The options of one call. All but `top_level` and `ctx` hold for the whole expression tree.
struct JtermOptions {
  bool top_level = false; // expand a named feature at this node into its definition
  ExprContext ctx = CTX_ROOT;
  bool lowercase_identifiers = false;
  std::int64_t format_width = 80; // width of re-formatted nested query texts
  std::int64_t format_depth = 0;  // how many query texts deep this expression lies
  bool fix_strict = false;
  bool strip_inline_comments = false;              // leave out the comments of inline features
  value::Value _hoisted_comments = value::Value(); // a list handed down unchanged, or none
  std::string where_display_keyword = "WHERE";
  bool format_nested_queries = true;
};

// Names beginning with "UNNAMED_FEATURE_", "UNNAMED_FIELD_" or "ANONYMOUS_": inline expressions
// recorded under a generated name, always expanded in place.
bool is_inline_feature_name(std::string_view name);

// The document of one node (an expression inside a value, or the expression itself).
// ApplicationException "FORMAT-JTERM-SHOULD-NOT-BE-A-LIST" (a list of nodes),
// "FORMAT-JTERM-MUST-BE-AN-EXPR", "FORMAT-JTERM-LITERAL-OR-IDENTIFIER-REQUIRED"; errors of the
// lookups and of the per-function formatters pass through.
DocPtr _jterm_format(LocalFeatures& local_features, const value::Value& node,
                     const JtermOptions& options = {});
DocPtr _jterm_format(LocalFeatures& local_features, const ExprPtr& node,
                     const JtermOptions& options = {});
// `_jterm_format` as a callable value: (local_features, node, **options) -> document.
const value::Value& jterm_format_function();

// Module tables.
const std::set<std::string, std::less<>>& _CHAINED_SKIP_REGISTERED_FORMATTER();
// "CONCAT_FN" -> "CONCAT", "COALESCE_FN" -> "COALESCE", "FORMAT_FN" -> "FORMAT".
std::optional<std::string_view> chained_display_user_name(std::string_view function_name);
inline constexpr std::int64_t _MAX_NESTED_FORMAT_DEPTH = 3;

// --- Formatter protocol and factory -----------------------------------------------------------

struct JtermFactoryOptions {
  std::optional<std::vector<FeatureName>> features_to_format = std::nullopt; // no effect
  bool lowercase_identifiers = false;
  std::int64_t format_width = 80;
  std::int64_t format_depth = 0;
  bool fix_strict = false;
  std::string where_display_keyword = "WHERE";
  bool strip_inline_comments = false;
  bool format_nested_queries = true;
};

// The bound expression formatter `jterm_fn`: `_jterm_format` bound to the catalogue and to exactly
// lowercase_identifiers, format_width, format_depth, fix_strict, strip_inline_comments,
// where_display_keyword and format_nested_queries.
value::Value jterm_format_factory(LocalFeatures& local_features,
                                  const JtermFactoryOptions& options = {});

// What a caller may give a bound expression formatter for one call.
struct JtermCall {
  std::optional<bool> top_level = std::nullopt;
  std::optional<bool> lowercase_identifiers = std::nullopt;
  std::optional<bool> strip_inline_comments = std::nullopt;
  std::optional<ExprContext> ctx = std::nullopt;
};
// Calls a bound expression formatter (or any callable of its shape) with a node.
DocPtr call_jterm_fn(const value::Value& jterm_fn, const ExprPtr& node, const JtermCall& call = {});

// `jterm_fn(expr, ctx=ctx)`, whose result must be a document.
DocPtr _jterm_recurse(const value::Value& jterm_fn, const ExprPtr& expr,
                      ExprContext ctx = CTX_ROOT);
const value::Value& jterm_recurse_function();
// The recursion callback handed to per-function formatters: `_jterm_recurse` bound to `jterm_fn`.
value::Value make_recurse(const value::Value& jterm_fn);

// The arguments of one call of a per-function formatter, with typed access to them.
struct FormatterArgs {
  value::Value recurse;
  value::Value p;
  value::Value ne;
  value::Value local_features;    // a catalogue, or none
  value::Value stylistic_form;    // a StylisticFormEnum member, or none
  value::Value chaining_operator; // a ChainingOperatorEnum member, or none
  // The call's written details; given only to formatters that take them.
  std::optional<value::Value> stylistic_details = std::nullopt;

  DocPtr format(const ExprPtr& expr, std::optional<ExprContext> ctx = std::nullopt) const;
  ExprPtr param(std::string_view name) const;
  bool nonempty(const ExprPtr& expr) const;
  LocalFeatures* catalogue() const { return catalogue_from_value(local_features); }
  std::optional<StylisticFormEnum> form() const;
  std::optional<ChainingOperatorEnum> chaining() const;
};
using FormattingFn = std::function<DocPtr(const FormatterArgs&)>;

// A native per-function formatter as a callable value. Called with the keyword
// `stylistic_details` when it does not take it, it fails as any call with an undeclared argument
// does (value::TypeError).
value::Value make_formatting_function(std::string name, FormattingFn fn,
                                      bool accepts_stylistic_details);

// Calls a per-function formatter under the protocol; its result must be a document.
DocPtr _call_formatting_function(const value::Value& fn, const value::Value& recurse,
                                 const value::Value& p, const value::Value& ne,
                                 const value::Value& local_features,
                                 const value::Value& stylistic_form,
                                 const value::Value& chaining_operator,
                                 const value::Value& stylistic_details);
// What the process has learnt of a formatter that is not native: whether it takes
// `stylistic_details`; none when not learnt yet.
std::optional<bool> _accepts_kwargs_cached(const value::Value& fn);

struct HoistedCommentsOptions {
  bool top_level = false;
  bool lowercase_identifiers = false;
  std::int64_t format_width = 80;
  bool fix_strict = false;
  std::string where_display_keyword = "WHERE";
};
// One definition and the hoisted comments (a list handed down that no formatter fills, so it
// comes back empty: the comments of inline features stay inside the document).
std::pair<DocPtr, std::vector<std::string>>
jterm_format_with_hoisted_comments(LocalFeatures& local_features, const ExprPtr& node,
                                   const HoistedCommentsOptions& options = {});

// Options of the expression formatter as a per-function formatter reads them through its
// recursion callback: the bound keyword of the bound expression formatter that `recurse` is bound
// to, or none when `recurse` has another shape or the option is not bound.
std::optional<value::Value> recurse_bound_option(const value::Value& recurse,
                                                 std::string_view name);
bool recurse_lowercase_identifiers(const value::Value& recurse);
// Formats an operand under another filter keyword: through a copy of the bound expression
// formatter with `where_display_keyword` replaced, at CTX_ROOT; a `recurse` of another shape is
// called directly.
DocPtr recurse_with_where_display_keyword(const value::Value& recurse, const ExprPtr& expr,
                                          std::string where_display_keyword);

// --- Identifiers, block comments and nested query texts ---------------------------------------

// The name (lowered first when `lowercase`) between double quotes when the details say
// "quote_style" DOUBLE_QUOTE or "quoted", between backticks for BACKTICK, else bare.
DocPtr _quote_identifier(std::string_view identifier, const value::Value& stylistic_details,
                         bool lowercase = false);
// A qualified name (holding ".") between double quotes, any other unchanged.
std::string _display_function_name(std::string_view name);
// A comment in a form that can stand inside a line: "/* ... */".
std::string _to_block_comment(std::string_view comment);
// Each line of `s` (split outside its quoted texts) as a Text, the lines separated by hard breaks.
DocPtr _multiline_text(std::string_view s);

// What the FORMAT pipeline is asked to do with a query text held in an expression: parse it,
// translate it to a catalogue and format it. The text to print, or none when the statement kind is
// not formatted; any failure is thrown.
struct NestedQueryRequest {
  std::string query_text; // ends with ";"
  std::int64_t width = 80;
  bool fix_strict = false;
  bool lowercase_identifiers = false;
  std::string where_display_keyword = "WHERE";
};
using NestedQueryFormatter = std::function<std::optional<std::string>(const NestedQueryRequest&)>;
// Installs the pipeline (the FORMAT action does, where it is built); an empty function removes
// it. Returns the previous one.
NestedQueryFormatter set_nested_query_formatter(NestedQueryFormatter formatter);

// A query text held as a literal, re-formatted one level deeper; none when it is to print as an
// ordinary literal (too deep, blank, unparsable, not a formatted kind, any failure on the way).
// Without `format_nested_queries` the trimmed text prints line by line as written. With it and no
// pipeline installed: ApplicationException "FORMAT-NESTED-QUERY-PIPELINE-NOT-AVAILABLE".
std::optional<DocPtr> _format_query_literal(std::string_view raw_query_text, std::int64_t width,
                                            std::int64_t format_depth, bool fix_strict = false,
                                            bool lowercase_identifiers = false,
                                            std::string_view where_display_keyword = "WHERE",
                                            bool format_nested_queries = true);

// --- Function-call documents ------------------------------------------------------------------

// One call of a catalogue function, in the form the user wrote. ApplicationException
// "FORMAT-JTERM-FORMATTING-FUNCTION-MISSING" for an operator, keyword or special form whose
// function has no registered formatter.
// While one lives, an inline feature printed in several places (one formula written twice and
// kept as one feature) writes its comments at its first place only: they were written once, at
// one of them. Scopes nest; the outermost one holds the places seen.
class InlineCommentsOnce {
public:
  InlineCommentsOnce();
  ~InlineCommentsOnce();
  InlineCommentsOnce(const InlineCommentsOnce&) = delete;
  InlineCommentsOnce& operator=(const InlineCommentsOnce&) = delete;
  // Whether a scope lives and `feature` was printed before in it; marks it printed.
  static bool printed_before(const datamodel::Feature* feature);
};

DocPtr _build_function_doc(std::string_view identifier, std::string_view function_name,
                           std::optional<StylisticFormEnum> stylistic_form,
                           const FeaturePtr& feature, LocalFeatures& local_features,
                           const value::Value& jterm_fn, ExprContext parent_ctx = CTX_ROOT,
                           bool lowercase_identifiers = false);

// --- Functional calls and argument collection -------------------------------------------------

// Argument index -> comment text printed after that argument, in the order it was built.
using ParamTrailing = std::vector<std::pair<std::int64_t, std::string>>;

// The configured parameter order of a function; empty for anything that fails on the way.
std::vector<std::string> _get_positions(std::string_view function_name);
// The expression of a parameter of the named feature ("PARAM-NOT-FOUND" when absent).
ExprPtr _feature_param_by_name(std::string_view identifier, LocalFeatures& local_features,
                               std::string_view name);
bool _expr_is_nonempty(const ExprPtr& expr);
// `_expr_is_nonempty` as a callable value (the `ne` of every formatter).
const value::Value& expr_is_nonempty_function();
// The parameter accessor `p` of a call: `_feature_param_by_name` bound to the feature's name.
value::Value make_param_accessor(std::string identifier, LocalFeatures& local_features);

// True when the argument carries a trailing line comment that the expression formatter prints
// after it, so that the call holding it must end the line there (the per-function formatters'
// rule, defined with them in helpers.cpp).
bool _arg_has_trailing_line_comment(const ExprPtr& arg, LocalFeatures* local_features);

// The printed arguments in the order of `positions`: absent and empty parameters skipped, an
// array-shaped parameter giving one argument per element, each formatted at CTX_ROOT.
std::vector<DocPtr> _collect_args(const std::vector<std::string>& positions, const value::Value& p,
                                  const value::Value& ne, const value::Value& recurse,
                                  LocalFeatures* local_features);
// The same and whether any argument carries a trailing line comment.
std::pair<std::vector<DocPtr>, bool>
_collect_args_with_trailing(const std::vector<std::string>& positions, const value::Value& p,
                            const value::Value& ne, const value::Value& recurse,
                            LocalFeatures* local_features);
// NAME(arguments): on one line when it fits, else one argument a line; always one argument a line
// when comments follow arguments.
DocPtr
_build_functional(std::string_view function_name, const std::vector<std::string>& positions,
                  const value::Value& p, const value::Value& ne, const value::Value& recurse,
                  LocalFeatures* local_features,
                  const std::optional<ParamTrailing>& param_trailing_by_arg_idx = std::nullopt,
                  const value::Value& operand_comments = value::Value());

// --- Chained call documents -------------------------------------------------------------------

// base OP NAME(arguments), TRANSFORM with its WITH settings, and the single-array forms of
// CONCAT_FN and COALESCE_FN.
DocPtr _build_chained(std::string_view function_name,
                      std::optional<ChainingOperatorEnum> chaining_operator,
                      const std::vector<std::string>& positions, const value::Value& p,
                      const value::Value& ne, const value::Value& recurse,
                      LocalFeatures* local_features,
                      const std::optional<ParamTrailing>& by_index = std::nullopt,
                      const value::Value& operand_comments = value::Value());

// --- Parameter trailing comments --------------------------------------------------------------

// Line comments after the arguments of a call written over several lines, mapped to the argument
// they follow by the lines on which the arguments end.
ParamTrailing _build_param_trailing_from_meta(const Feature& feature);
// The same, or for a call whose first parameter is a variadic array, comment k to element k.
ParamTrailing _interior_variadic_trailing_slots(const Feature& feature);
// True when the call's own layout prints the feature's trailing comments.
bool variadic_call_consumes_trailing_in_emission(const Feature& feature);
// The operand comments of the call with the slot comments under "__variadic_<k>" (a new dict).
value::Value _merge_variadic_param_trailing_into_inline(const Feature& feature);

// --- Start-up ---------------------------------------------------------------------------------

// Makes this formatter the renderer of the definitions that display labels show (an identifier of
// the name as a top-level expression, nested query texts as written, 200 columns). Done once when
// the module is loaded; callable again after a caller replaced it.
void install_formula_renderer();

} // namespace tarnvale::translator::format
