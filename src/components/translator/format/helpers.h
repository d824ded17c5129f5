// The per-function formatters: the written form of every catalogue function that is not printed
// as NAME(arg, ...), and the helpers they share.
//
// A catalogue definition names its formatter in `formatting_function`: either one of the ready
// formatters below (`format_case_when()`, ...), or the formatter a factory returns for the symbol,
// keyword, display name or precedence the definition passes (`binary_op("<", ...)`). The
// expression formatter calls it under the protocol of jterm_format.h with `recurse`, `p`, `ne`,
// `local_features`, `stylistic_form` and `chaining_operator`, and with `stylistic_details` for the
// formatters that take them; the formatter returns the call's layout document.
//
// Every formatter is a pure function of its arguments and of the catalogue it reads: a ready
// formatter is built once per process and shared, a factory's formatter keeps only the values it
// was made with. A formatter reads its operands only through `p`, formats them only through
// `recurse` (or the helpers of this module), raises no error of its own unless stated, and lets
// the errors of the lookups and of operand formatting through unchanged. A `stylistic_form` that
// is not a StylisticFormEnum member or none, or a `chaining_operator` that is not a
// ChainingOperatorEnum member or none, is a value::TypeError before anything is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/format/doc.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/format/precedence.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"
#include "value/value.h"

namespace tarnvale::translator::format {

// --- Recursion callback -----------------------------------------------------------------------

// The `lowercase_identifiers` option the recursion callback carries; false for a callback that is
// not the expression formatter's own (a test double, a host function) or that carries no option.
bool _lowercase_identifiers_from_recurse(const value::Value& recurse);
// `expr` formatted at the root with the callback's options, except that nested queries show
// their filter with `where_display_keyword` in place of WHERE. A callback that is not the
// expression formatter's own is called as it is (`recurse(expr)`), and the keyword is not applied.
DocPtr _recurse_expr_with_where_display(const value::Value& recurse, const ExprPtr& expr,
                                        std::string_view where_display_keyword);
// Names under which the parser records the sub-expressions it lifts into features of their own:
// "UNNAMED_FEATURE_", "UNNAMED_FIELD_" or "ANONYMOUS_" and any rest (case-sensitive).
bool _is_unnamed_feature_name(std::string_view feature_name);

// --- Trailing line comments of arguments ------------------------------------------------------

// Anchor kinds whose trailing comments belong to the enclosing definition, not to an argument.
const std::vector<std::string>& _FEATURE_LEVEL_TRAILING_ANCHORS();
// The line comments ("--" ...) that trail the unnamed feature behind an identifier argument, in
// source order, marker included; empty without a catalogue, for anything but an identifier of an
// unnamed feature, and when the feature cannot be looked up.
std::vector<std::string> _expr_trailing_line_comments(const ExprPtr& expr,
                                                      LocalFeatures* local_features);
// The same, empty when the comments were anchored at the level of the enclosing definition.
std::vector<std::string> _arg_trailing_line_comments(const ExprPtr& expr,
                                                     LocalFeatures* local_features);
// `_arg_trailing_line_comments` is not empty (declared with the expression formatter too, whose
// plain call form asks it).
bool _arg_has_trailing_line_comment(const ExprPtr& expr, LocalFeatures* local_features);

// --- Types, bare values and source footers ----------------------------------------------------

// "#" and the entity (lowered when asked); "" without an entity.
std::string _entity_type_suffix(const std::optional<std::string>& entity,
                                bool lowercase_identifiers);
// A type as written: ARRAY<...>, ARRAY(...) or T[] and ROW<...> / ROW(...) by the keyword and
// brackets the user wrote, a TIMESTAMP or DECIMAL written without parameters as its bare name,
// every other type in its query-language spelling; entities as "#name".
DocPtr _build_type_doc(const datamodel::TypePtr& type, bool lowercase_identifiers = false);
// The type a type literal denotes, lowered as the run asks when `recurse` is given. The
// placeholder operands of signature messages show their label.
DocPtr _render_bare_type(const ExprPtr& expr, const value::Value& recurse = value::Value());
// A literal's value as plain text, without quotes; column, table and field names lowered when
// `recurse` is given and its run lowers identifiers.
DocPtr _render_bare_value(const ExprPtr& expr, const value::Value& recurse = value::Value());
// A hard break, then FROM kind(content): the content bare for TABLE, VIEW and SQL, else formatted.
DocPtr _render_source_footer(const ExprPtr& source_type, const ExprPtr& source_content,
                             const value::Value& recurse);

// --- Ready formatters -------------------------------------------------------------------------
// Each returns the one formatter of the process (a callable value). Those that take
// `stylistic_details` say so; every formatter that writes an operand the parse can attach a line
// comment to takes them, for their "inline_operand_comments", and writes each comment after its
// operand (the text that follows starts the next line).

// BIND functions (BIND_VALUE and BIND_COLUMNS take the details).
const value::Value& format_bind_value();
const value::Value& format_bind_values();
const value::Value& format_bind_columns();
const value::Value& format_bind_sql();
const value::Value& format_bind_sql_or();
const value::Value& format_bind_keyset();
// CASE and parentheses (all take the details).
const value::Value& format_case_when();
const value::Value& format_case_when_value();
const value::Value& format_parenthesized();
// Comparison chains (taking the details), NULL and EMPTY.
const value::Value& format_compare_chain();
const value::Value& format_null();
const value::Value& format_empty();
// Constructors (row and array take the details).
const value::Value& format_row_constructor();
const value::Value& format_array_constructor();
const value::Value& format_backtick_constructor();
// EXTRACT (both take the details).
const value::Value& format_extract();
const value::Value& format_extract_from_date();
// Keyword calls and constants (POSITION takes the details).
const value::Value& format_input();
const value::Value& format_input_parameter();
const value::Value& format_eval_const();
const value::Value& format_position();
const value::Value& format_at_literal();
const value::Value& format_const_definition();
// EXTEND, RELATED, CARRY, TRANSFORM, RECURSE (all take the details).
const value::Value& format_extend();
const value::Value& format_related();
const value::Value& format_related_extend();
const value::Value& format_carry();
const value::Value& format_transform();
const value::Value& format_recurse();
// Concatenation (all take the details).
const value::Value& format_concat_fn();
const value::Value& format_concat_ws_fn();
const value::Value& format_format_fn();
// Array combinations (all take the details).
const value::Value& format_array_concat_fn();
const value::Value& format_zip_fn();
const value::Value& format_array_merge_join_fn();
// Element access and slicing.
const value::Value& format_element_at_pos();
const value::Value& format_elements_at_pos();
const value::Value& format_slice_end();
// Variants, macros, UDFs, prepared statements (all but the UDF take the
// details).
const value::Value& format_variant();
const value::Value& format_macro();
const value::Value& format_potential_macro();
const value::Value& format_udf();
const value::Value& format_prepared_statement();
// External sources (all but the two extractions take the details).
const value::Value& format_external_sql();
const value::Value& format_external_view();
const value::Value& format_external_sql_query();
const value::Value& format_external_view_query();
const value::Value& format_external_sql_extract();
const value::Value& format_external_view_extract();
const value::Value& format_external_columns();
const value::Value& format_external_redis();
const value::Value& format_external_http();
// Ordered aggregates (both take the details).
const value::Value& format_aggregation_array_agg();
const value::Value& format_aggregation_string_agg();

// Every ready formatter by name, in the order above (for the host boundary and for checks).
const std::vector<std::pair<std::string, value::Value>>& ready_formatters();

// --- Factories --------------------------------------------------------------------------------
// Each returns a new formatter with its values bound; a missing `prec` is ATOM unless stated.
// Every formatter a factory returns takes the details, for the operands' comments at least.

// left OP right ("expr1", "expr2"), at (prec, LEFT) and (prec, RIGHT); with `has_digits`, the
// precision form left OP.digits right when "digits" is given. Takes the details
// ("original_operator", "inline_operand_comments").
value::Value binary_op(std::string symbol, bool has_digits = false,
                       std::optional<Prec> prec = std::nullopt);
// left OP right between two named parameters. Takes the details ("inline_operand_comments").
value::Value binary_op_named(std::string symbol, std::string left, std::string right,
                             std::optional<Prec> prec = std::nullopt);
// NAME(left, right) whatever form was requested: for a function whose infix symbol would read
// back as another function.
value::Value call_named(std::string name, std::string left, std::string right);
// KEYWORD operand at (prec, OPERAND); "-" and "+" stand against their operand.
value::Value unary_prefix(std::string keyword, std::string param = "expr1",
                          std::optional<Prec> prec = std::nullopt);
// operand KEYWORD, the operand at (prec, LEFT).
value::Value postfix_keyword(std::string keyword, std::string param = "expr",
                             std::optional<Prec> prec = std::nullopt);
// expr KEYWORD, or expr KEYWORD::type when "type" is given.
value::Value postfix_keyword_typed(std::string keyword, std::optional<Prec> prec = std::nullopt);
// left KEYWORD right.
value::Value binary_keyword(std::string keyword, std::string left = "expr1",
                            std::string right = "expr2", std::optional<Prec> prec = std::nullopt);
// value LIKE ANY (patterns) [ESCAPE e]; `prec` defaults to PREDICATE.
value::Value like_quantified_format(std::string like_keyword, std::string quantifier,
                                    std::optional<Prec> prec = std::nullopt);
// NOT value LIKE ANY (patterns) ...
value::Value not_like_quantified_format(std::string like_keyword, std::string quantifier,
                                        std::optional<Prec> prec = std::nullopt);
// value BETWEEN[.digits] lower AND upper; `prec` defaults to PREDICATE.
value::Value between_like(std::string keyword = "BETWEEN", std::optional<Prec> prec = std::nullopt);
// value IN (items); `prec` defaults to PREDICATE.
value::Value in_list_like(std::string keyword = "IN", std::optional<Prec> prec = std::nullopt);
// NAME(value AS type), or value::type for CAST_PG.
value::Value cast_like(std::string name);
// NAME(operands) with the operands' comments. Takes the details.
value::Value format_variadic_op(std::string display_name, std::string param_name);
// NAME(base BY key).
value::Value format_index_function(std::string name);
// NAME(main WITH (SETTING = value, ...)).
value::Value format_source_with_properties(std::string name, std::string dsn_param,
                                           std::vector<std::string> property_params);
// NAME(args) [FILTER (WHERE ...)] [GROUP BY ...]. Takes the details.
value::Value format_aggregation(std::string display_name, std::vector<std::string> expr_params,
                                std::optional<std::vector<std::string>> optional_params = {});
// NAME(args [... NULLS]) [FILTER|WITHIN (WHERE ...)] OVER (...). Takes the details.
value::Value format_window_function(std::string display_name);

// --- Helpers of the families ------------------------------------------------------------------

// The parenthesised pattern list of a quantified LIKE, its items at `right_ctx`; none when the
// "patterns" argument is not a non-empty list (an ApplicationException of the expansion).
std::optional<DocPtr> _like_quantified_patterns_keyword_parens(const value::Value& recurse,
                                                               const value::Value& p,
                                                               LocalFeatures* local_features,
                                                               const ExprContext& right_ctx);
// Function name to infix symbol of the six comparisons a comparison chain links.
const std::vector<std::pair<std::string, std::string>>& _COMPARE_CHAIN_OP_SYMBOLS();
// One item of a field extraction: the field bare, and " AS " alias when one is given.
DocPtr _render_extract_item(const ExprPtr& field, const ExprPtr& as_field,
                            const value::Value& recurse);
// RELATED and RELATED_EXTEND under the given name.
DocPtr _format_related(const FormatterArgs& args, std::string_view related_name);
// The VIA, BIND TO or FOLLOW list of a RECURSE: its elements (bare with `bare_field_literals`),
// or the parameter itself formatted when it has none.
DocPtr _format_recurse_via_bind_follow_list_doc(const ExprPtr& param, const value::Value& recurse,
                                                LocalFeatures* local_features,
                                                bool bare_field_literals);
// True for an array expression (an array constructor or an array literal).
bool _param_is_array(const ExprPtr& param);
// One document per ordering item: expression [ASC|DESC] [NULLS FIRST|LAST].
std::vector<DocPtr> _build_order_by_items(const value::Value& p, const value::Value& ne,
                                          const value::Value& recurse,
                                          LocalFeatures* local_features);
// GROUP BY keys: nothing, one key bare, or several as (a, b).
DocPtr _format_group_by_keys(const std::vector<DocPtr>& gb_docs);

} // namespace tarnvale::translator::format
