// FORMAT: the statements of a request written back as canonical Quelm text. The module decides
// whether a request can be formatted, which statements are, which feature goes into which clause
// and what each statement's tail clauses are; the layout of one statement is the formatter's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "components/parser/antlr/models.h"
#include "components/translator/antlr.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::actions {

using translator::GetFeatureDetailsFromAntlrActionsOutput;
using FeatureNameList = std::vector<std::string>;

inline constexpr std::string_view kFormatAnswerColumn = "OUTPUT";

// --- Clause lists and query attributes ---------------------------------------------------------

extern const std::vector<std::string_view> _FORMAT_BIND_FUNCTIONS;
extern const std::vector<std::string_view> _UNNAMED_PREFIXES;
extern const std::vector<std::string_view> _RESOLVED_FUNCTIONS;

struct ClauseLists {
  FeatureNameList const_features, with_features, select_features, for_features;
};
// The catalogue's features sorted into the CONST, WITH, SELECT and FOR lists by the clause each was
// declared in and its declaration order (none counts as 999999; ties by name). Without
// `include_select` the SELECT list stays empty. A named feature without clause whose function is
// not ALIAS: ApplicationException "FORMAT-MISSING-QUERY-CLAUSE".
ClauseLists _build_clause_lists(datamodel::LocalFeatures& local_features,
                                bool include_select = false);

// The clauses of one parsed statement (an action dict) as query attributes for the formatter.
std::shared_ptr<datamodel::QueryAttributes>
_build_query_attributes_for_action(const value::Value& action,
                                   const value::Value& ids_to_feature_names,
                                   const value::Value& ids_to_exprs);
// A LIMIT or OFFSET that names a local VALUE feature becomes an identifier of that feature.
std::shared_ptr<datamodel::QueryAttributes> _promote_tail_literal_exprs_to_identifiers(
    std::shared_ptr<datamodel::QueryAttributes> query_attributes, const value::Value& action,
    const value::Value& ids_to_feature_names, datamodel::LocalFeatures& local_features);

// --- The action --------------------------------------------------------------------------------

// Why the request cannot be formatted, or none.
std::optional<std::string> _formatting_unsupported_reason(const parser::AntlrActions& actions);
// The CREATE line of a CREATE FEATURES statement ("CREATE [OR REPLACE] [TEMPORARY] FEATURES
// [IN ns] [IF NOT EXISTS] AS").
std::string _create_prefix_from_action(const value::Value& action);

// The comments of `written` that switch how it reads, in the order written: the layout has no
// place for them, so they open the answer.
std::vector<std::string> _switching_directives(std::string_view written);

struct FormattedQueryOptions {
  std::int64_t width = 80;
  bool escaped = false;
  std::optional<std::vector<std::string>> options = std::nullopt;
  bool fix_strict = false;
  bool lowercase_identifiers = true;
  bool nested_inner_query = false;
  std::string where_display_keyword = "WHERE";
  // The request as written: where each comment of a script stands.
  std::string query_text = {};
};
// The formatted text of the request's statements (blocks joined by one line feed), or none when
// nothing can be formatted. With `fix_strict` the catalogue of `details` is fixed in place.
std::optional<std::string>
get_formatted_query(const parser::AntlrActions& actions,
                    const GetFeatureDetailsFromAntlrActionsOutput& details,
                    const FormattedQueryOptions& options = {});

// The text a FORMAT request answers: the formatted text, or the explanation of why the request
// cannot be formatted followed by the request text without its FORMAT wrapper. UserException
// "FORMAT-FEATURES-NO-FEATURES" when a formattable request has nothing to format.
std::string format_answer_text(const parser::AntlrActions& actions,
                               const GetFeatureDetailsFromAntlrActionsOutput& details,
                               std::string_view query,
                               const std::optional<std::vector<std::string>>& options);

// Answers a FORMAT request: records "query_sql" (a query of one row, column "OUTPUT" of type
// VARCHAR, holding `format_answer_text`) and "query_outputs", both for the client response.
void format_features(const parser::AntlrActions& actions, shared::LanguageEnum language,
                     const GetFeatureDetailsFromAntlrActionsOutput& details,
                     std::string_view query = "",
                     const std::optional<std::vector<std::string>>& options = std::nullopt,
                     bool debug_mode = false,
                     const std::optional<std::string>& reference = std::nullopt,
                     const value::Value& features_non_affected = value::Value(),
                     const value::Value& transform_funcs = value::Value());

// Installs the formatting of query texts held inside expressions: parse, translate without
// namespace resolution and `get_formatted_query` with `nested_inner_query`. Done when the module is
// linked in; idempotent.
void install_nested_query_formatter();

// Installs the Quelm layout of the pipeline summaries (done at load).
void install_formatted_quelm_debug_view();

} // namespace tarnvale::actions
