#include "components/translator/functions/sql/regexp.h"

#include <cctype>
#include <string>
#include <vector>

#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/regex_syntax.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/example.h"
#include "shared/better_enum.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/errors.h"
#include "sqltree/generator.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {

namespace regexp {

namespace dm = tarnvale::datamodel;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Kind;
using value::Value;
using DT = shared::DataTypeEnum;

// --- Building blocks ---------------------------------------------------------------------------

// Matches a pattern whose last \Q quote runs to its end, read as RE2 and Java's engines read it:
// outside a quote a backslash escapes the next character, and a quote ends at its first \E, so
// every text has one reading (a class holding \Q or \E is no pattern RE2 reads).
constexpr std::string_view kOpenQuotePattern =
    R"(^(?:[^\\]|\\[^Q]|\\Q(?:[^\\]|\\+[^\\E])*\\+E)*\\Q(?:[^\\]|\\+[^\\E])*\\*$)";

// Matches a pattern that quotes with \Q at all, read as regex_quoting reads it.
constexpr std::string_view kQuotingPattern = R"(^(?:[^\\]|\\[^Q])*\\Q)";

// The serving runtime's engine reads no \Q...\E quoting, which a pattern read from a column may
// hold (a written one is refused when the request compiles). Such a pattern is replaced by the
// stop text of the call, which no engine reads as a pattern (its last group is left open): the
// query stops with the function's code, where the engine's own refusal would name none.
std::string serving_quoting_stop(std::string_view function) {
  std::string code(function);
  for (char& c : code)
    if (c == '_')
      c = '-';
  return code + "-NOT-SUPPORTED-DIALECT: " + std::string(function) +
         "() on SQL dialect DATAFUSION reads no \\Q...\\E quoting in a pattern read from a "
         "column";
}

// The dialect's literal of `text`: BigQuery's literals read backslash escapes.
std::string dialect_literal(LanguageEnum language, std::string_view text) {
  std::string out = "'";
  for (const char c : text)
    out +=
        language == LanguageEnum::BIGQUERY && c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out + "'";
}

// The dialect's test, when the query runs, that the pattern `ref` leaves a \Q quote open; empty
// where the dialect's engine reads no quoting (the pattern then fails as written).
std::string open_quote_test(LanguageEnum language, std::string_view ref) {
  const std::string re = dialect_literal(language, kOpenQuotePattern);
  switch (language) {
  case LanguageEnum::DUCKDB:
    return "regexp_full_match(" + std::string(ref) + ", " + re + ")";
  case LanguageEnum::TRINO:
    return "REGEXP_LIKE(" + std::string(ref) + ", " + re + ")";
  case LanguageEnum::BIGQUERY:
    return "REGEXP_CONTAINS(" + std::string(ref) + ", " + re + ")";
  default:
    return "";
  }
}

// Text inside a literal, after a pasted pattern `ref` read when the query runs, that closes the
// pattern's open quote there (`quote_end` the dialect's text of \E in a literal).
std::string runtime_quote_end(LanguageEnum language, std::string_view ref,
                              std::string_view quote_end) {
  const std::string test = open_quote_test(language, ref);
  if (test.empty())
    return "";
  return "' || (CASE WHEN " + test + " THEN '" + std::string(quote_end) + "' ELSE '' END) || '";
}

// The anchor that ends the anchored group: Trino's engine reads `$` as Java does, before a final
// line break too, so that 'abc' would match all of 'abc\n' there; `\z` is the end of the text
// alone in every engine.
std::string_view end_anchor(LanguageEnum language) {
  return language == LanguageEnum::TRINO ? "\\z" : "$";
}

// The text that closes a pattern pasted into the anchored group. A pattern whose \Q quote runs to
// its end (which RE2 and Java's engines read as quoting the rest) would quote the closing
// parenthesis too: its quote is closed first, when the request compiles for a written pattern,
// when the query runs for one read from a column.
SqlglotNode full_pattern_tail(LanguageEnum language, const SqlglotNode& pattern) {
  const std::string close = ")" + std::string(end_anchor(language));
  if (pattern->is_string())
    return sqltree::literal_string(regex_quoting(pattern->text("this")).open_at_end ? "\\E" + close
                                                                                    : close);
  if (language != LanguageEnum::TRINO && language != LanguageEnum::BIGQUERY)
    return sqltree::literal_string(close);
  const SqlglotNode open_quote = sqltree::literal_string(std::string(kOpenQuotePattern));
  const SqlglotNode test = language == LanguageEnum::BIGQUERY
                               ? sqlg::sqlg_func("regexp_contains", {pattern->copy(), open_quote})
                               : sqltree::make(Kind::RegexpLike, {{"this", pattern->copy()},
                                                                  {"expression", open_quote}});
  return sqltree::case_()
      ->when(test, sqltree::literal_string("\\E" + close), false)
      ->else_(sqltree::literal_string(close), false);
}

// The forms below paste the pattern before a literal that closes it, where _TV_QE stands for
// what closes its quote first (as full_pattern_tail): the syntax tree knows whether a written
// pattern leaves one open; the query tests one read from a column, named `ref` in the form.
// `quote_end` is the dialect's text of \E inside a literal.
constexpr std::string_view kQuoteEnd = "_TV_QE";
std::string with_quote_closed(std::string form, const SqlglotNode& pattern, LanguageEnum language,
                              std::string_view ref, std::string_view quote_end) {
  const std::string close = !pattern->is_string() ? runtime_quote_end(language, ref, quote_end)
                            : regex_quoting(pattern->text("this")).open_at_end
                                ? std::string(quote_end)
                                : std::string();
  for (std::size_t at = form.find(kQuoteEnd); at != std::string::npos;
       at = form.find(kQuoteEnd, at + close.size()))
    form.replace(at, kQuoteEnd.size(), close);
  return form;
}
std::string with_template_quote_closed(std::string form, LanguageEnum language,
                                       std::string_view ref, std::string_view quote_end) {
  const std::string test = "{% if p('pattern').is_literal() %}{% if "
                           "regex_quote_open(p('pattern').get_value_str()) %}" +
                           std::string(quote_end) + "{% endif %}{% else %}" +
                           runtime_quote_end(language, ref, quote_end) + "{% endif %}";
  for (std::size_t at = form.find(kQuoteEnd); at != std::string::npos;
       at = form.find(kQuoteEnd, at + test.size()))
    form.replace(at, kQuoteEnd.size(), test);
  return form;
}

SqlglotNode _sqlg_wrap_full_pattern(LanguageEnum language, const SqlglotNode& pattern) {
  return sqltree::make(Kind::Concat, {{"expressions", sqltree::NodeList{
                                                          sqltree::literal_string("^(?:"),
                                                          pattern,
                                                          full_pattern_tail(language, pattern),
                                                      }}});
}

SqlglotNode _sqlg_regexp_match_is_not_null(const SqlglotNode& match) {
  return sqltree::make(
      Kind::Not,
      {{"this", sqltree::make(Kind::Is, {{"this", match}, {"expression", sqltree::null()}})}});
}

SqlglotNode _sqlg_regex_null_case(const SqlglotNode& expr, const SqlglotNode& pattern,
                                  const SqlglotNode& result) {
  const SqlglotNode either_null =
      sqltree::or_({sqltree::make(Kind::Is, {{"this", expr}, {"expression", sqltree::null()}}),
                    sqltree::make(Kind::Is, {{"this", pattern}, {"expression", sqltree::null()}})});
  return sqltree::case_()->when(either_null, sqltree::null(), false)->else_(result, false);
}

sqltree::NodeList _sqlg_regex_extract_args(const SqlgBuild& b, const SqlglotNode& expr,
                                           const SqlglotNode& pattern) {
  sqltree::NodeList args{expr, pattern};
  if (const sqlg::ExprPtr group = b.p("group_num"); b.ne(group))
    args.push_back(b.recurse(group));
  return args;
}

namespace {

struct Operands {
  SqlglotNode expr;
  SqlglotNode pattern;
};

// The asked group of the first match, the group read when the query runs: the whole text replaced
// by that group of the pattern wrapped between the shortest prefix and any rest; '' where nothing
// matches, NULL for a NULL text, pattern or group. Each argument is bound once.
// A group the pattern lacks (negative, past its groups, or past the nine a replacement can name)
// stops the query, as DuckDB's own extract does, where the replacement would give the text back:
// the pattern, made optional, matches the empty text, and a replacement naming a group it has
// gives a text that is not empty there.
// The stops of the forms stand at _TV_STOP: their text names the feature, which a form cannot
// hold.
constexpr std::string_view kStopPlaceholder = "_TV_STOP";
constexpr std::string_view kExtractGroupLacking =
    "REGEX_EXTRACT_FIRST() asks for a group that the pattern lacks";
std::string replacement_unreadable(bool replace_all) {
  return std::string("The replacement of ") +
         (replace_all ? "REGEX_REPLACE_ALL" : "REGEX_REPLACE_FIRST") +
         "() holds a lone backslash or names a group that the pattern lacks";
}
// A form's text with its stop raising `message` from the template of the feature.
std::string with_template_stop(std::string text, std::string_view message) {
  return text.replace(text.find(kStopPlaceholder), kStopPlaceholder.size(),
                      "{{ stop_text('" + std::string(message) +
                          "', identifier, local_features) }}");
}
// DuckDB's extract by a group or from a pattern read when the query runs, over the text _TV_P1,
// the pattern _TV_P2 and the group _TV_P3, written three, six and five times (read from their
// columns: the extract declares them).
constexpr const char* kDuckDbExtractByGroup =
    "CASE WHEN _TV_P1 IS NULL OR _TV_P2 IS NULL OR _TV_P3 IS NULL THEN NULL WHEN "
    "regexp_matches(_TV_P1, _TV_P2) THEN CASE WHEN _TV_P3 < 0 OR _TV_P3 > 8 OR regexp_replace('', "
    "'^(' || _TV_P2 || '_TV_QE)?$', '\\' || CAST(_TV_P3 + 1 AS VARCHAR) || 'x') = '' THEN "
    "error(_TV_STOP) ELSE regexp_replace(_TV_P1, '^(?s:.*?)(' || _TV_P2 || '_TV_QE)(?s:.*)$', "
    "'\\' || CAST(_TV_P3 + 1 AS VARCHAR)) END ELSE '' END";
// The same for the whole match (no group asked), which the pattern wrapped in a group always has:
// the text and the pattern written three and four times.
constexpr const char* kDuckDbExtractWhole =
    "CASE WHEN _TV_P1 IS NULL OR _TV_P2 IS NULL THEN NULL WHEN regexp_matches(_TV_P1, _TV_P2) THEN "
    "regexp_replace(_TV_P1, '^(?s:.*?)(' || _TV_P2 || '_TV_QE)(?s:.*)$', '\\1') ELSE '' END";
// The digit that names group `group` + 1 of the pattern wrapped in a group of its own, read once:
// a group past the nine a replacement can name, or a negative one, raises `stop`, as a group past
// the pattern's own stops BigQuery's replacement (an index out of bounds would stop it too, in
// words that tell no missing group).
std::string bigquery_group_digit(std::string_view group, std::string_view stop) {
  return "COALESCE(['1', '2', '3', '4', '5', '6', '7', '8', '9'][SAFE_OFFSET(" +
         std::string(group) + ")], ERROR(" + std::string(stop) + "))";
}
// DuckDB's replacement read when the query runs: one RE2 cannot read (a lone backslash, a group
// the pattern lacks) stops the query, as on BigQuery, where DuckDB gave the text back unchanged.
// The pattern, made optional, matches the empty text, where a replacement RE2 reads gives a text
// that is not empty once 'x' follows it. Each argument (_TV_P1 to _TV_P3) is bound once.
std::string duckdb_checked_replace(bool replace_all) {
  return std::string(
             "list_transform([{'e': _TV_P1, 'p': _TV_P2, 'r': _TV_P3}], _tv_rr -> CASE WHEN "
             "_tv_rr.e IS NOT NULL AND _tv_rr.p IS NOT NULL AND _tv_rr.r IS NOT NULL AND "
             "regexp_replace('', '^(?:' || _tv_rr.p || '_TV_QE)?$', _tv_rr.r || 'x') = '' THEN "
             "error(_TV_STOP) ELSE ") +
         "regexp_replace(_tv_rr.e, _tv_rr.p, _tv_rr.r" + (replace_all ? ", 'g'" : "") + ") END)[1]";
}
// A pattern read when the query runs, on Trino, with each `$` that ends the text written \z as
// java_text_end_anchors writes a written one: the pattern is cut into its tokens (a \Q quote, an
// escaped character, a class, the head of a flag group, a run of plain text, one character), a
// lone `$` token becomes \z and the tokens are joined again. A pattern that turns multi-line
// mode on keeps its own, as does an empty one (which has no token). The pattern is read once.
constexpr std::string_view kJavaPatternTokens =
    R"(\\Q(?s:.)*?(?:\\E|\z)|\\(?s:.)|\[\^?\]?(?:\[:[a-z]+:\]|\\(?s:.)|[^\]])*\]|\(\?[a-zA-Z]*|[^\\\[($]+|(?s:.))";

std::string trino_runtime_end_anchors(std::string_view pattern) {
  return "TRANSFORM(ARRAY[" + std::string(pattern) +
         "], _tv_lp_ra -> IF(_tv_lp_ra = '', _tv_lp_ra, "
         "TRANSFORM(ARRAY[regexp_extract_all(_tv_lp_ra, '" +
         std::string(kJavaPatternTokens) +
         "')], _tv_lp_rt -> IF(cardinality(filter(_tv_lp_rt, _tv_lp_rtok -> _tv_lp_rtok LIKE "
         "'(?%m%')) > 0, _tv_lp_ra, array_join(transform(_tv_lp_rt, _tv_lp_rtok -> "
         "IF(_tv_lp_rtok = '$', '\\z', _tv_lp_rtok)), '')))[1]))[1]";
}

// The haystack, then the pattern, lowered before any dialect test; on the serving runtime a
// pattern read when the query runs that quotes stops the query (serving_quoting_stop).
Operands operands(const SqlgBuild& b, std::string_view function) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  if (b.ctx->base_language == LanguageEnum::TRINO && pattern->is_string())
    pattern = sqltree::literal_string(java_text_end_anchors(pattern->text("this")));
  else if (b.ctx->base_language == LanguageEnum::TRINO && pattern->kind() != Kind::Null) {
    const auto select =
        sqltree::parse_one("SELECT " + trino_runtime_end_anchors(":tv_runtime_pattern"), "trino");
    pattern = sqltree::replace_placeholders(select->list("expressions").at(0),
                                            {{"tv_runtime_pattern", pattern}});
  }
  if (b.ctx->base_language == LanguageEnum::DATAFUSION && !pattern->is_string()) {
    const SqlglotNode quotes = _sqlg_regexp_match_is_not_null(sqlg::sqlg_func(
        "regexp_match", {pattern->copy(), sqltree::literal_string(std::string(kQuotingPattern))}));
    const SqlglotNode stop = sqltree::make(
        Kind::Concat,
        {{"expressions", sqltree::NodeList{b.stop_text(serving_quoting_stop(function)),
                                           sqltree::literal_string("(")}}});
    pattern = sqltree::case_()->when(quotes, stop, false)->else_(pattern, false);
  }
  return {std::move(expr), std::move(pattern)};
}

// CASE WHEN expr IS NULL THEN NULL ELSE COALESCE(value, '') END.
// `value`, '' where it is NULL (nothing matched), and NULL when one of `operands` is NULL.
SqlglotNode empty_unless_null(const sqltree::NodeList& operands, const SqlglotNode& value) {
  const SqlglotNode fallback = sqltree::make(
      Kind::Coalesce,
      {{"this", value}, {"expressions", sqltree::NodeList{sqltree::literal_string("")}}});
  sqltree::NodeList tests;
  for (const SqlglotNode& operand : operands)
    tests.push_back(
        sqltree::make(Kind::Is, {{"this", operand->copy()}, {"expression", sqltree::null()}}));
  return sqltree::case_()
      ->when(sqltree::or_(tests), sqltree::null(), false)
      ->else_(fallback, false);
}

// Whether a literal pattern holds an anchor, escaped or not: DuckDB's optimiser reads such a
// constant pattern as a prefix, suffix or equality test wherever its anchors stand, so that '$$',
// '^^' or '\z\z' match the empty string alone and 'a^' or 'a\A' match 'a'.
bool literal_pattern_with_anchor(const SqlglotNode& pattern) {
  if (!pattern->is_string())
    return false;
  const std::string text = pattern->text("this");
  return text.find_first_of("^$") != std::string::npos || text.find("\\A") != std::string::npos ||
         text.find("\\z") != std::string::npos;
}

// The test of `pattern` against the haystack in the dialect's own function.
SqlglotNode pattern_test(LanguageEnum language, const SqlglotNode& expr,
                         const SqlglotNode& pattern) {
  if (language == LanguageEnum::DUCKDB && literal_pattern_with_anchor(pattern))
    // A match found is a match listed: the list is made by the pattern as written.
    return sqltree::make(
        Kind::GT, {{"this", sqlg::sqlg_func(
                                "len", {sqltree::make(Kind::RegexpExtractAll,
                                                      {{"this", expr}, {"expression", pattern}})})},
                   {"expression", sqltree::literal_number(std::int64_t{0})}});
  if (language == LanguageEnum::DATAFUSION)
    return _sqlg_regexp_match_is_not_null(sqlg::sqlg_func("regexp_match", {expr, pattern}));
  if (language == LanguageEnum::BIGQUERY)
    return sqlg::sqlg_func("regexp_contains", {expr, pattern});
  return sqltree::make(Kind::RegexpLike, {{"this", expr}, {"expression", pattern}});
}

[[noreturn]] void refuse(const SqlgBuild& b, const char* code, std::string lead) {
  b.raise_user_exception(code, lead + std::string(shared::member_name(b.ctx->base_language)) +
                                   " when defining " + b.defining_feature_label() + ".");
}

} // namespace

// --- Entry builders ----------------------------------------------------------------------------

SqlglotNode _sqlg_regex_contains(const SqlgBuild& b) {
  const auto [expr, pattern] = operands(b, "REGEX_CONTAINS");
  return _sqlg_regex_null_case(expr, pattern, pattern_test(b.ctx->base_language, expr, pattern));
}

SqlglotNode _sqlg_regex_match(const SqlgBuild& b) {
  const auto [expr, pattern] = operands(b, "REGEX_MATCH");
  const LanguageEnum language = b.ctx->base_language;
  const bool anchors = language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO ||
                       language == LanguageEnum::BIGQUERY || language == LanguageEnum::DATAFUSION;
  // DuckDB matches the whole string itself: the pattern is never pasted into a wider one, where an
  // unbalanced parenthesis would regroup it instead of failing.
  if (language == LanguageEnum::DUCKDB)
    return _sqlg_regex_null_case(expr, pattern,
                                 sqlg::sqlg_func("regexp_full_match", {expr, pattern}));
  if (!anchors)
    return _sqlg_regex_null_case(expr, pattern, pattern_test(language, expr, pattern));
  // Elsewhere the pattern is anchored by pasting; it is first tried on its own, so that the
  // engine refuses a pattern that is invalid as written.
  const SqlglotNode alone = pattern_test(language, expr, pattern);
  const SqlglotNode checked =
      sqltree::case_()
          ->when(sqltree::make(Kind::Is, {{"this", alone}, {"expression", sqltree::null()}}),
                 sqltree::null(), false)
          ->else_(pattern_test(language, expr, _sqlg_wrap_full_pattern(language, pattern)), false);
  // The guard tests the pattern as given: the anchored text is never NULL in every dialect.
  return _sqlg_regex_null_case(expr, pattern, checked);
}

SqlglotNode _sqlg_regex_extract_first(const SqlgBuild& b) {
  const auto [expr, pattern] = operands(b, "REGEX_EXTRACT_FIRST");
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::DATAFUSION) {
    const sqlg::ExprPtr group = b.p("group_num");
    SqlglotNode index = b.ne(group) ? b.recurse(group) : sqltree::literal_number(std::int64_t{1});
    // The tree counts from zero.
    if (index->kind() == Kind::Literal && index->is_number())
      index = sqltree::literal_number(std::stoll(index->text("this")) - 1);
    else
      index = sqltree::make(
          Kind::Sub, {{"this", index}, {"expression", sqltree::literal_number(std::int64_t{1})}});
    const SqlglotNode element =
        sqltree::make(Kind::Bracket, {{"this", sqlg::sqlg_func("regexp_match", {expr, pattern})},
                                      {"expressions", sqltree::NodeList{index}}});
    return empty_unless_null(b.ne(group) ? sqltree::NodeList{expr, pattern, b.recurse(group)}
                                         : sqltree::NodeList{expr, pattern},
                             element);
  }
  // BigQuery's call gives back the pattern's only group: the SQL library keeps the asked group
  // capturing (the whole match when none is asked) and writes '' where nothing matches.
  std::vector<sqltree::Node::ArgEntry> args = {{"this", expr}, {"expression", pattern}};
  const sqlg::ExprPtr group_param = b.p("group_num");
  SqlglotNode group = b.ne(group_param) ? b.recurse(group_param) : nullptr;
  if (language == LanguageEnum::BIGQUERY &&
      !(pattern->is_string() &&
        (!group || (group->is_int() && !group->text("this").starts_with("-"))))) {
    // A pattern or a group known only when the query runs: the whole pattern is wrapped in a
    // group of its own, whose number is the asked group's plus one, as the template does; each
    // argument is read once.
    const SqlglotNode form = _sqlg_bigquery_nodes(
        with_quote_closed(
            "(SELECT CASE WHEN _tv_e IS NULL OR _tv_p IS NULL OR _tv_g IS NULL THEN NULL WHEN "
            "REGEXP_CONTAINS(_tv_e, _tv_p) THEN REGEXP_REPLACE(_tv_e, CONCAT('^(?s:.*?)(', _tv_p, "
            "'_TV_QE)(?s:.*)$'), CONCAT('\\\\', " +
                bigquery_group_digit("_tv_g", kStopPlaceholder) +
                ")) ELSE '' END FROM (SELECT _TV_P1 AS _tv_e, _TV_P2 AS _tv_p, _TV_P3 AS _tv_g))",
            pattern, LanguageEnum::BIGQUERY, "_tv_p", "\\\\E"),
        {expr, pattern, group ? group : sqltree::literal_number(std::int64_t{0})});
    return _sqlg_replace_column(form, kStopPlaceholder, b.stop_text(kExtractGroupLacking));
  }
  // DuckDB's extract of a written group from a pattern read when the query runs gives '' for a
  // group the pattern lacks, and its extract gives '' for a pattern read when the query runs that
  // RE2 cannot read: such a pattern takes the same form, the whole match its group when none is
  // asked, so that the form's match test refuses the pattern.
  if (language == LanguageEnum::DUCKDB && (!pattern->is_string() || (group && !group->is_int()))) {
    if (!group) {
      const SqlglotNode form = _sqlg_parse_expression(
          with_quote_closed(kDuckDbExtractWhole, pattern, LanguageEnum::DUCKDB, "_TV_P2", "\\E"),
          "duckdb", "DUCKDB-FORM-PARSE", "A DuckDB form of the catalogue does not parse.");
      return _sqlg_replace_column(_sqlg_replace_column(form, "_TV_P1", expr), "_TV_P2", pattern);
    }
    // DuckDB's extract takes a constant group: a group read from a column is the replacement of
    // the whole text by it, as on BigQuery, each argument read from its column.
    SqlglotNode form = _sqlg_parse_expression(
        with_quote_closed(kDuckDbExtractByGroup, pattern, LanguageEnum::DUCKDB, "_TV_P2", "\\E"),
        "duckdb", "DUCKDB-FORM-PARSE", "A DuckDB form of the catalogue does not parse.");
    const SqlglotNode values[] = {expr, pattern, group};
    for (std::size_t i = 0; i < 3; ++i)
      form = _sqlg_replace_column(form, "_TV_P" + std::to_string(i + 1), values[i]);
    return _sqlg_replace_column(form, kStopPlaceholder, b.stop_text(kExtractGroupLacking));
  }
  // Trino's extract takes a group read when the query runs as it is: the call is written as such,
  // where the SQL library's extract needs the group written.
  if (language == LanguageEnum::TRINO && group && !group->is_int())
    return empty_unless_null(
        {expr, pattern, group},
        sqltree::anonymous("REGEXP_EXTRACT", {expr->copy(), pattern->copy(), group->copy()}));
  if (group)
    args.emplace_back("group", group);
  if (language == LanguageEnum::TRINO)
    return empty_unless_null(group ? sqltree::NodeList{expr, pattern, group}
                                   : sqltree::NodeList{expr, pattern},
                             sqltree::make(Kind::RegexpExtract, std::move(args)));
  // DuckDB's own extract gives '' where nothing matches, as the template's does.
  args.emplace_back("empty_if_none", true);
  return sqltree::make(Kind::RegexpExtract, std::move(args));
}

namespace {

std::string bigquery_literal(const std::string& text) {
  return sqltree::generate(*sqltree::literal_string(text), "bigquery");
}

// Whether BigQuery's own extraction lists every match of `shape` for `group` as DuckDB lists
// them: it stops once its search reaches the end of a text that is not empty, where an empty match
// may still stand, and gives '' for a group a match leaves out, where DuckDB gives NULL.
bool bigquery_lists_alike(const RegexShape& shape, std::int64_t group) {
  return shape.known && !shape.may_match_empty &&
         (group == 0 || !shape.group_may_skip[static_cast<std::size_t>(group - 1)]);
}

} // namespace

std::optional<std::string> _bigquery_extract_all_gap(const std::string& pattern,
                                                     std::optional<std::int64_t> group) {
  const RegexShape shape = regex_shape(pattern);
  if (!shape.known)
    return "REGEX_EXTRACT_ALL() of a pattern whose empty matches are not known is not available "
           "for SQL dialect ";
  const std::int64_t g = group.value_or(0);
  if (g > 0 && static_cast<std::size_t>(g) <= shape.group_may_skip.size() &&
      shape.group_may_skip[static_cast<std::size_t>(g - 1)] && shape.tests_context)
    return "REGEX_EXTRACT_ALL() of a group that a match may leave out, in a pattern that tests "
           "the text around its matches, is not available for SQL dialect ";
  return std::nullopt;
}

std::optional<std::string> _bigquery_extract_all(const std::string& value_sql,
                                                 const std::string& pattern,
                                                 std::optional<std::int64_t> group) {
  const std::optional<std::string> native = _bigquery_native_extract_all(value_sql, pattern, group);
  const RegexShape shape = regex_shape(pattern);
  const std::int64_t g = group.value_or(0);
  if (!native || bigquery_lists_alike(shape, g) || _bigquery_extract_all_gap(pattern, group))
    return native;
  // The text is read once, as _tv_xs; `close` ends a \Q quote left open before text pasted after.
  const std::string close = regex_quoting(pattern).open_at_end ? "\\E" : "";
  const std::string whole = regex_keeping_group(pattern, shape, 0);
  const std::string asked = regex_keeping_group(pattern, shape, static_cast<std::size_t>(g));
  // A group a match may leave out is taken again from each match alone, where BigQuery gives
  // NULL for it: the pattern tests nothing around its matches, so each reads alike there.
  const bool skips = g > 0 && shape.group_may_skip[static_cast<std::size_t>(g - 1)];
  const std::string values =
      skips ? "IF(_tv_xs IS NULL, NULL, ARRAY(SELECT REGEXP_EXTRACT(_tv_xm, " +
                  bigquery_literal("^(?:" + asked + close + ")$") +
                  ") FROM UNNEST(REGEXP_EXTRACT_ALL(_tv_xs, " + bigquery_literal(whole) +
                  ")) AS _tv_xm WITH OFFSET AS _tv_xo ORDER BY _tv_xo))"
            : "REGEXP_EXTRACT_ALL(_tv_xs, " + bigquery_literal(asked) + ")";
  const std::string text = "(SELECT " + value_sql + " AS _tv_xs)";
  if (!shape.may_match_empty)
    return "(SELECT " + values + " FROM " + text + ")";
  // An empty match at the end of a text that is not empty is missing where the search reached the
  // end: the matches each taken with the text skipped before it (which list a match after a skip
  // twice, once with it and once without) tell where the search stood after the last one; the
  // last listed is the empty match at the end itself where it was found after a skip.
  const std::string end_match =
      "IF(LENGTH(_tv_xs) > 0 AND REGEXP_CONTAINS(_tv_xs, " +
      bigquery_literal("\\z(?:" + whole + close + ")") +
      ") AND (SELECT IFNULL(SUM(LENGTH(_tv_xx) + IF(_tv_xx = '', 1, 0)), 0) FROM UNNEST(_tv_xw) "
      "AS _tv_xx) = LENGTH(_tv_xs) AND NOT IFNULL(_tv_xw[SAFE_ORDINAL(ARRAY_LENGTH(_tv_xw))] <> "
      "'' AND _tv_xp[SAFE_ORDINAL(ARRAY_LENGTH(_tv_xp))] = '', FALSE), [REGEXP_EXTRACT(_tv_xs, " +
      bigquery_literal("\\z(?:" + asked + close + ")") + ")], [])";
  return "(SELECT ARRAY_CONCAT(" + values + ", " + end_match +
         ") FROM (SELECT _tv_xs, REGEXP_EXTRACT_ALL(_tv_xs, " +
         bigquery_literal("(?s:.*?)(?:" + whole + close + ")") +
         ") AS _tv_xw, REGEXP_EXTRACT_ALL(_tv_xs, " +
         bigquery_literal("(?s:.*?)(" + whole + close + ")") + ") AS _tv_xp FROM " + text + "))";
}

std::optional<std::string> _duckdb_extract_all(const std::string& value_sql,
                                               const std::string& pattern_sql,
                                               const std::optional<std::string>& written,
                                               std::int64_t group) {
  if (written) {
    const RegexShape shape = regex_shape(*written);
    if (shape.known && !shape.may_match_empty)
      return std::nullopt;
  }
  const std::string close = !written ? runtime_quote_end(LanguageEnum::DUCKDB, "_tv_xa.p", "\\E")
                            : regex_quoting(*written).open_at_end ? "\\E"
                                                                  : "";
  const std::string listed =
      "list_transform(list_filter(range(1, len(_tv_xm.v) + 1), _tv_xi -> _tv_xi = 1 OR "
      "_tv_xm.g[_tv_xi - 1] = '' OR _tv_xm.w[_tv_xi - 1] <> ''), _tv_xi -> _tv_xm.v[_tv_xi])";
  const auto matches = [&](std::string_view text, const std::string& taken) {
    const auto extract = [&](std::int64_t g) {
      return "regexp_extract_all(" + std::string(text) + ", " + taken + ", " + std::to_string(g) +
             ")";
    };
    return "list_transform([{'g': " + extract(1) + ", 'w': " + extract(2) +
           ", 'v': " + extract(group + 2) + "}], _tv_xm -> " + listed + ")[1]";
  };
  // A written pattern stays a constant of the query, which DuckDB compiles once.
  if (written)
    return "list_transform([" + value_sql +
           "], _tv_xe -> CASE WHEN _tv_xe IS NULL THEN NULL ELSE " +
           matches("_tv_xe", sqltree::generate(
                                 *sqltree::literal_string("((?s:.*?))(" + *written + close + ")"),
                                 "duckdb")) +
           " END)[1]";
  return "list_transform([{'e': " + value_sql + ", 'p': " + pattern_sql +
         "}], _tv_xa -> CASE WHEN _tv_xa.e IS NULL OR _tv_xa.p IS NULL THEN NULL ELSE "
         "list_transform([{'e': _tv_xa.e, 't': '((?s:.*?))(' || _tv_xa.p || '" +
         close + ")'}], _tv_xt -> " + matches("_tv_xt.e", "_tv_xt.t") + ")[1] END)[1]";
}

std::optional<std::string> _bigquery_native_extract_all(const std::string& value_sql,
                                                        const std::string& pattern,
                                                        std::optional<std::int64_t> group) {
  constexpr std::string_view kValue = "_tv_regex_value";
  std::vector<sqltree::Node::ArgEntry> entries = {{"this", sqltree::column(std::string(kValue))},
                                                  {"expression", sqltree::literal_string(pattern)}};
  if (group)
    entries.emplace_back("group", sqltree::literal_number(*group));
  std::string sql;
  try {
    sql = sqltree::generate(*sqltree::make(Kind::RegexpExtractAll, std::move(entries)), "bigquery");
  } catch (const sqltree::Error&) {
    return std::nullopt;
  }
  const std::size_t at = sql.find(kValue);
  if (at == std::string::npos)
    throw shared::ApplicationException("BIGQUERY-EXTRACT-ALL-VALUE",
                                       "The text is missing from BigQuery's extraction.");
  return sql.replace(at, kValue.size(), value_sql);
}

SqlglotNode _sqlg_regex_extract_all(const SqlgBuild& b) {
  const auto [expr, pattern] = operands(b, "REGEX_EXTRACT_ALL");
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::DATAFUSION)
    refuse(b, "REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT",
           "REGEX_EXTRACT_ALL() is not available on DataFusion; got ");
  // On BigQuery the SQL library keeps the asked group capturing, none when none is asked.
  const sqltree::NodeList args = _sqlg_regex_extract_args(b, expr, pattern);
  std::vector<sqltree::Node::ArgEntry> entries = {{"this", expr}, {"expression", pattern}};
  // DuckDB's and BigQuery's extractions take a written group only.
  if (args.size() > 2 && !args[2]->is_int() &&
      (language == LanguageEnum::DUCKDB || language == LanguageEnum::BIGQUERY))
    refuse(b, "REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT",
           "REGEX_EXTRACT_ALL() of a group known only when the query runs is not available for "
           "SQL dialect ");
  // A group read from a column is left to the engine (Trino's extraction takes one).
  std::optional<std::int64_t> group;
  if (args.size() > 2 && args[2]->is_int())
    group = args[2]->text("this").size() > 18 ? -1 : std::stoll(args[2]->text("this"));
  if (language == LanguageEnum::BIGQUERY) {
    // The template's refusals, word for word: BigQuery rewrites a written pattern only.
    if (!pattern->is_string())
      refuse(b, "REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT",
             "REGEX_EXTRACT_ALL() of a pattern known only when the query runs is not available "
             "for SQL dialect ");
    const std::optional<std::string> form =
        _bigquery_extract_all("_TV_P1", pattern->text("this"), group);
    if (!form)
      refuse(b, "REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT",
             "REGEX_EXTRACT_ALL() of a group that the pattern lacks is not available for SQL "
             "dialect ");
    if (const auto gap = _bigquery_extract_all_gap(pattern->text("this"), group))
      refuse(b, "REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT", *gap);
    if (*form != *_bigquery_native_extract_all("_TV_P1", pattern->text("this"), group))
      return _sqlg_bigquery_nodes(*form, {expr});
  }
  if (language == LanguageEnum::DUCKDB)
    if (const auto form = _duckdb_extract_all(
            "_TV_P1", "_TV_P2",
            pattern->is_string() ? std::optional<std::string>(pattern->text("this")) : std::nullopt,
            group.value_or(0))) {
      SqlglotNode tree = _sqlg_parse_expression(*form, "duckdb", "DUCKDB-FORM-PARSE",
                                                "A DuckDB form of the catalogue does not parse.");
      tree = _sqlg_replace_column(tree, "_TV_P1", expr);
      return _sqlg_replace_column(tree, "_TV_P2", pattern);
    }
  if (args.size() > 2)
    entries.emplace_back("group", args[2]);
  return sqltree::make(Kind::RegexpExtractAll, std::move(entries));
}

SqlglotNode _sqlg_regex_split(const SqlgBuild& b) {
  const auto [expr, pattern] = operands(b, "REGEX_SPLIT");
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::DATAFUSION)
    refuse(b, "REGEX-SPLIT-NOT-SUPPORTED-DIALECT",
           "REGEX_SPLIT() is not available on DataFusion; got ");
  if (language == LanguageEnum::BIGQUERY)
    refuse(b, "REGEX-SPLIT-NOT-SUPPORTED-DIALECT",
           "REGEX_SPLIT() is not available for SQL dialect ");
  const SqlglotNode split =
      sqltree::make(Kind::RegexpSplit, {{"this", expr}, {"expression", pattern}});
  // DuckDB keeps the whole string for a NULL pattern: there is no split then.
  return language == LanguageEnum::DUCKDB ? _sqlg_regex_null_case(expr, pattern, split) : split;
}

std::string _trino_replacement(const std::string& replacement) {
  std::string out;
  bool after_group = false;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c == '\\' && i + 1 < replacement.size() &&
        std::isdigit(static_cast<unsigned char>(replacement[i + 1]))) {
      out += '$';
      out += replacement[++i];
      after_group = true;
      continue;
    }
    if (c == '\\') {
      // Two backslashes are one; a lone one is refused before this is written.
      out += "\\\\";
      if (i + 1 < replacement.size() && replacement[i + 1] == '\\')
        ++i;
    } else if (c == '$' || (after_group && std::isdigit(static_cast<unsigned char>(c)))) {
      // A digit after a group would lengthen the group's number.
      out += '\\';
      out += c;
    } else {
      out += c;
    }
    after_group = false;
  }
  return out;
}

namespace {
// A replacement read when the query runs, in the syntax of a written one (\1 names a group, \\ is
// a backslash), written in Trino's when the query runs, token by token as _trino_replacement
// writes a written one: a group as $ and its digit, each digit after it escaped, a $ escaped, a
// lone backslash stopping the query as DuckDB's replacement does. _TV_P1 is the replacement.
constexpr std::string_view kTrinoReplacementRewrite =
    R"(ARRAY_JOIN(TRANSFORM(REGEXP_EXTRACT_ALL(_TV_P1, '\\[0-9]+|\\\\|\\|\$|[^\\$]+'), )"
    R"(_tv_lp_t -> CASE WHEN _tv_lp_t = '$' THEN '\$' WHEN _tv_lp_t = '\' THEN FAIL(_TV_STOP) )"
    R"(WHEN _tv_lp_t = '\\' THEN _tv_lp_t WHEN SUBSTR(_tv_lp_t, 1, 1) = '\' THEN '$' || )"
    R"(SUBSTR(_tv_lp_t, 2, 1) || REGEXP_REPLACE(SUBSTR(_tv_lp_t, 3), '([0-9])', '\\$1') ELSE )"
    R"(_tv_lp_t END), ''))";

std::string trino_replacement_rewrite_template() {
  std::string form =
      with_template_stop(std::string(kTrinoReplacementRewrite), replacement_unreadable(true));
  form.replace(form.find("_TV_P1"), 6, "{{ jterm(p('replacement')) }}");
  return form;
}
} // namespace

SqlglotNode _sqlg_regex_replace(const SqlgBuild& b, bool replace_all) {
  const auto [expr, pattern] =
      operands(b, replace_all ? "REGEX_REPLACE_ALL" : "REGEX_REPLACE_FIRST");
  const SqlglotNode replacement = b.recurse(b.p("replacement"));
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB && !replacement->is_string()) {
    SqlglotNode form = _sqlg_parse_expression(
        with_quote_closed(duckdb_checked_replace(replace_all), pattern, LanguageEnum::DUCKDB,
                          "_tv_rr.p", "\\E"),
        "duckdb", "DUCKDB-FORM-PARSE", "A DuckDB form of the catalogue does not parse.");
    const SqlglotNode values[] = {expr, pattern, replacement};
    for (std::size_t i = 0; i < 3; ++i)
      form = _sqlg_replace_column(form, "_TV_P" + std::to_string(i + 1), values[i]);
    return _sqlg_replace_column(form, kStopPlaceholder,
                                b.stop_text(replacement_unreadable(replace_all)));
  }
  SqlglotNode written = replacement;
  if (language == LanguageEnum::TRINO && replacement->is_string())
    written = sqltree::literal_string(_trino_replacement(replacement->text("this")));
  else if (language == LanguageEnum::TRINO && replacement->kind() != Kind::Null)
    written = _sqlg_replace_column(
        _sqlg_form_nodes(kTrinoReplacementRewrite, "trino", "TRINO-FORM-PARSE",
                         "A Trino form of the catalogue does not parse.", {replacement}),
        kStopPlaceholder, b.stop_text(replacement_unreadable(replace_all)));
  std::vector<sqltree::Node::ArgEntry> args = {
      {"this", expr}, {"expression", pattern}, {"replacement", written}};
  if (!replace_all && (language == LanguageEnum::DUCKDB || language == LanguageEnum::DATAFUSION))
    args.emplace_back("single_replace", true);
  return sqltree::make(Kind::RegexpReplace, std::move(args));
}

// --- Definitions -------------------------------------------------------------------------------

namespace {

struct Param {
  const char* name;
  const char* type;
  const char* description;
  bool optional = false;
};

struct Ex {
  const char* call;
  const char* quelm;
  const char* out; // nullptr: NULL
  const char* note;
  bool typed = true; // false: the display text alone
};

struct Spec {
  const char* name;
  std::vector<std::string> positions;
  std::vector<std::pair<LanguageEnum, std::string>> templates;
  std::vector<std::vector<DT>> signatures;
  value::Value builder;
  std::optional<std::vector<std::string>> denylist;
  std::int64_t display_order;
  const char* description;
  std::vector<Param> params;
  const char* return_type;
  const char* return_description;
  std::string notes;
  DT out_type;
  std::vector<Ex> examples;
  std::vector<std::string> skipif = {};
};

std::string alias_of(std::string_view name) {
  return "REGEXP_" + std::string(name.substr(std::string_view("REGEX_").size()));
}

// The serving template `text` with each write of the pattern checked as operands() checks it.
std::string with_serving_quoting_checked(std::string text, std::string_view function) {
  const std::string written = "{{ jterm(p('pattern')) }}";
  const std::string checked =
      "{% if p('pattern').is_literal() %}" + written + "{% else %}(CASE WHEN regexp_match(" +
      written + ", '" + std::string(kQuotingPattern) + "') IS NOT NULL THEN concat({{ stop_text('" +
      serving_quoting_stop(function) + "', identifier, local_features) }}, '(') ELSE " + written +
      " END){% endif %}";
  for (std::size_t at = text.find(written); at != std::string::npos;
       at = text.find(written, at + checked.size()))
    text.replace(at, written.size(), checked);
  return text;
}

// The Trino template `text` with each write of a written pattern's text as Java's engine must read
// it to match as RE2 does (java_text_end_anchors), and of one read from a column rewritten when
// the query runs (trino_runtime_end_anchors).
std::string with_trino_end_anchors(std::string text) {
  const std::string written = "{{ jterm(p('pattern')) }}";
  const std::string anchored = "{% if p('pattern').is_literal() %}{{ "
                               "trino_pattern(p('pattern').get_value_str()) }}{% else %}" +
                               trino_runtime_end_anchors(written) + "{% endif %}";
  for (std::size_t at = text.find(written); at != std::string::npos;
       at = text.find(written, at + anchored.size()))
    text.replace(at, written.size(), anchored);
  return text;
}

dm::FunctionConfig record(Spec s) {
  std::vector<dm::FunctionTemplate> templates;
  for (auto& [language, text] : s.templates)
    templates.push_back({language, language == LanguageEnum::DATAFUSION
                                       ? with_serving_quoting_checked(std::move(text), s.name)
                                   : language == LanguageEnum::TRINO
                                       ? with_trino_end_anchors(std::move(text))
                                       : std::move(text)});
  std::vector<std::pair<dm::FunctionSignature, Value>> signatures;
  for (const auto& types : s.signatures)
    signatures.emplace_back(dm::FunctionSignature(types), Value::dict());
  std::vector<dm::DocParam> params;
  for (const Param& p : s.params) {
    dm::DocParam doc(p.name, p.type, p.description);
    doc.optional = p.optional;
    params.push_back(std::move(doc));
  }
  Value examples = Value::list();
  for (const Ex& e : s.examples) {
    if (!e.typed)
      examples.items().push_back(dm::example(e.call, e.quelm, std::string(e.out), e.note));
    else
      examples.items().push_back(dm::example(
          e.call, e.quelm,
          Value::tuple({e.out ? Value(e.out) : Value(), shared::to_value(s.out_type)}), e.note));
  }
  const std::size_t n = s.positions.size();
  return dm::FunctionConfig{
      .name = s.name,
      .category = FunctionCategoryEnum::STRING__REGEX,
      .templates = std::move(templates),
      .positions = std::move(s.positions),
      .eval_strategy = std::vector<EvalStrategyEnum>(n, EvalStrategyEnum::DYNAMIC_FULL),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = std::move(s.builder),
      .aliases = std::vector<std::string>{alias_of(s.name)},
      .denylist = std::move(s.denylist),
      .doc = dm::FunctionDoc::create({
          .description = s.description,
          .display_order = s.display_order,
          .signatures = {dm::DocSignature{.parameters = std::move(params),
                                          .return_type =
                                              dm::DocReturn(s.return_type, s.return_description)}},
          .notes = std::move(s.notes),
          .see_also = {_STRING_SYNTAX_SEE_ALSO},
      }),
      .examples = std::move(examples),
      .skipif = std::move(s.skipif),
  };
}

std::string lines(std::initializer_list<std::string_view> items) {
  std::string out;
  for (std::string_view item : items) {
    if (!out.empty())
      out += '\n';
    out += item;
  }
  return out;
}

constexpr const char* kCaseSensitive =
    "- Matching is case-sensitive unless the pattern uses an "
    "inline case-insensitivity flag (e.g. `(?i)` where supported)";
constexpr const char* kFalseNotNull = "- Returns FALSE when there is no match (not NULL)";
constexpr const char* kInvalidPattern =
    "- Invalid patterns typically fail the query with an error rather than returning FALSE";
constexpr const char* kGroupDescription =
    "Capture group to return (0 = full match, 1 = first group, etc.). Defaults to 0";
constexpr const char* kExtractTail =
    "{{ jterm(p('expr')) }}, {{ jterm(p('pattern')) }}{% if ne(p('group_num')) %}, {{ "
    "jterm(p('group_num')) }}{% endif %})";
// BigQuery's REGEXP_EXTRACT gives back the pattern's only group and refuses several: the asked
// group (0, the whole match, by default) of the first match is the replacement of the whole text
// by that group of the pattern wrapped between the shortest prefix and any rest; '' where nothing
// matches, NULL for a NULL text or pattern.
const std::string kBigQueryExtractFirst =
    "CASE WHEN {{ jterm(p('expr')) }} IS NULL OR {{ jterm(p('pattern')) }} IS NULL{% if "
    "ne(p('group_num')) %} OR {{ jterm(p('group_num')) }} IS NULL{% endif %} THEN NULL "
    "WHEN REGEXP_CONTAINS({{ jterm(p('expr')) }}, {{ jterm(p('pattern')) }}) THEN "
    "REGEXP_REPLACE({{ jterm(p('expr')) }}, CONCAT('^(?s:.*?)(', {{ jterm(p('pattern')) }}, "
    "'_TV_QE)(?s:.*)$'), CONCAT('\\\\', {% if ne(p('group_num')) %}" +
    bigquery_group_digit("{{ jterm(p('group_num')) }}", kStopPlaceholder) +
    "{% else %}'1'{% endif %})) ELSE '' END";
// Every match of a pattern without groups; a pattern with any group, or an asked group, is refused
// here (the syntax-tree emitter keeps only the asked group capturing).
constexpr const char* kBigQueryExtractAll =
    "{%- if ne(p('group_num')) and not p('group_num').is_literal() -%}"
    "{{ raise_user_exception('REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT', 'REGEX_EXTRACT_ALL() of a "
    "group known only when the query runs is not available for SQL dialect BIGQUERY.') }}"
    "{%- elif not p('pattern').is_literal() -%}"
    "{{ raise_user_exception('REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT', 'REGEX_EXTRACT_ALL() of a "
    "pattern known only when the query runs is not available for SQL dialect BIGQUERY.') }}"
    "{%- else -%}{%- set extraction = bigquery_extract_all(jterm(p('expr')), "
    "p('pattern').get_value_str(), p('group_num').get_value() if ne(p('group_num')) else none) "
    "-%}{%- set gap = bigquery_extract_all_gap(p('pattern').get_value_str(), "
    "p('group_num').get_value() if ne(p('group_num')) else none) -%}{%- if extraction is none -%}"
    "{{ raise_user_exception('REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT', 'REGEX_EXTRACT_ALL() of a "
    "group that the pattern lacks is not available for SQL dialect BIGQUERY.') }}"
    "{%- elif gap is not none -%}"
    "{{ raise_user_exception('REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT', gap ~ 'BIGQUERY.') }}"
    "{%- else -%}{{ extraction }}{%- endif -%}{%- endif -%}";
constexpr const char* kReplaceArgs =
    "{{ jterm(p('expr')) }}, {{ jterm(p('pattern')) }}, {{ jterm(p('replacement')) }}";
// The pattern pasted into the anchored group, closed as full_pattern_tail closes it (`quote_end`
// the dialect's literal of \E).
std::string anchored(LanguageEnum language, std::string_view quote_end) {
  constexpr std::string_view pattern = "{{ jterm(p('pattern')) }}";
  return with_template_quote_closed("'^(?:' || " + std::string(pattern) + " || '_TV_QE)" +
                                        std::string(end_anchor(language)) + "'",
                                    language, pattern, quote_end);
}

// DuckDB's template of REGEX_REPLACE_*: the engine's call for a written replacement (read when
// the request compiles), duckdb_checked_replace otherwise.
std::string duckdb_replace_template(bool replace_all) {
  std::string form = with_template_quote_closed(
      with_template_stop(duckdb_checked_replace(replace_all), replacement_unreadable(replace_all)),
      LanguageEnum::DUCKDB, "_tv_rr.p", "\\E");
  const std::pair<const char*, const char*> params[] = {
      {"_TV_P1", "{{ jterm(p('expr')) }}"},
      {"_TV_P2", "{{ jterm(p('pattern')) }}"},
      {"_TV_P3", "{{ jterm(p('replacement')) }}"}};
  for (const auto& [placeholder, param] : params)
    form.replace(form.find(placeholder), std::string_view(placeholder).size(), param);
  return "{%- if p('replacement').is_literal() -%}regexp_replace(" + std::string(kReplaceArgs) +
         (replace_all ? ", 'g')" : ")") + "{%- else -%}" + form + "{%- endif -%}";
}

const std::vector<Param> kReplaceParams = {
    {"string", "VARCHAR", "String to search in"},
    {"pattern", "VARCHAR", "Regular expression pattern to match"},
    {"replacement", "VARCHAR",
     "Replacement text; capture-group backreferences (a backslash followed by the group number) "
     "are supported where the underlying regex implementation allows"}};
constexpr const char* kReplaceReturn =
    "Updated string; unchanged if there is no match; NULL if the haystack is NULL";

} // namespace

dm::FunctionConfig regex_contains_function() {
  const std::string args = "{{ jterm(p('expr')) }}, {{ jterm(p('pattern')) }}";
  dm::FunctionConfig config = record({
      .name = "REGEX_CONTAINS",
      .positions = {"expr", "pattern"},
      // DuckDB's optimiser misreads a constant pattern holding an anchor (see the builder): such a
      // pattern is tested by the list of its matches.
      .templates = {{LanguageEnum::DUCKDB,
                     "{%- if p('pattern').is_literal() and ('^' in p('pattern').get_value_str() or "
                     "'$' in p('pattern').get_value_str() or '\\\\A' in "
                     "p('pattern').get_value_str() or '\\\\z' in "
                     "p('pattern').get_value_str()) -%}(len(regexp_extract_all(" +
                         args + ")) > 0){%- else -%}regexp_matches(" + args + "){%- endif -%}"},
                    {LanguageEnum::TRINO, "REGEXP_LIKE(" + args + ")"},
                    {LanguageEnum::BIGQUERY, "REGEXP_CONTAINS(" + args + ")"},
                    {LanguageEnum::DATAFUSION, "regexp_match(" + args + ") IS NOT NULL"}},
      .signatures = {{DT::VARCHAR, DT::VARCHAR, DT::BOOLEAN}},
      .builder = sqlg::sqlglot_builder("_sqlg_regex_contains", _sqlg_regex_contains),
      .denylist = std::nullopt,
      .display_order = 100,
      .description = "Returns TRUE if the haystack string contains a match for the regular "
                     "expression pattern (substring match; anchors still apply within the "
                     "search).",
      .params = {{"string", "VARCHAR", "String to search in"},
                 {"pattern", "VARCHAR", "Regular expression pattern to match"}},
      .return_type = "BOOLEAN",
      .return_description = "TRUE if the pattern matches anywhere in the string, FALSE if it "
                            "does not; NULL if either argument is NULL",
      .notes = lines({kCaseSensitive, kFalseNotNull, kInvalidPattern,
                      "- Pair with `REGEX_EXTRACT_FIRST` / `REGEX_EXTRACT_ALL` when you need the "
                      "matched text"}),
      .out_type = DT::BOOLEAN,
      .examples = {{"REGEX_CONTAINS('Hello World', 'World')", "TRUE", "true", "Literal match"},
                   {"REGEX_CONTAINS('Hello World', '^Hello')", "TRUE", "true", "Anchored at start"},
                   {"REGEX_CONTAINS('Hello World', '^World')", "FALSE", "false", "Anchor fails"},
                   {"REGEX_CONTAINS('abc123', '[0-9]+')", "TRUE", "true", "Digit pattern"},
                   {"REGEX_CONTAINS('hello', '[A-Z]')", "FALSE", "false", "Case-sensitive"},
                   {"REGEX_CONTAINS('user@example.com', '.+@.+\\..+')", "TRUE", "true",
                    "Email-like pattern"},
                   {"REGEX_CONTAINS(NULL(VARCHAR), 'x')", "NULL", nullptr, "NULL haystack"},
                   {"REGEX_CONTAINS('hello', NULL(VARCHAR))", "NULL", nullptr, "NULL pattern"}},
  });
  // The serving runtime tests a pattern read from a column before each write of it.
  config.argument_writes = {
      {.param = "expr", .times = 2},
      {.param = "pattern", .times = 2},
      {.param = "pattern", .times = 4, .languages = {LanguageEnum::DATAFUSION}}};
  return config;
}

dm::FunctionConfig regex_match_function() {
  const std::string bare = "{{ jterm(p('expr')) }}, {{ jterm(p('pattern')) }}";
  const auto args = [](LanguageEnum language, std::string_view quote_end) {
    return "{{ jterm(p('expr')) }}, " + anchored(language, quote_end);
  };
  // A pattern anchored by pasting is first tried on its own: an unbalanced parenthesis must fail
  // as written rather than regroup the wider pattern.
  const auto checked = [&](const std::string& alone, const std::string& anchored) {
    return "(CASE WHEN " + alone + " IS NULL THEN NULL ELSE " + anchored + " END)";
  };
  dm::FunctionConfig config = record({
      .name = "REGEX_MATCH",
      .positions = {"expr", "pattern"},
      .templates = {{LanguageEnum::DUCKDB, "regexp_full_match(" + bare + ")"},
                    {LanguageEnum::TRINO,
                     checked("REGEXP_LIKE(" + bare + ")",
                             "REGEXP_LIKE(" + args(LanguageEnum::TRINO, "\\E") + ")")},
                    {LanguageEnum::BIGQUERY,
                     checked("REGEXP_CONTAINS(" + bare + ")",
                             "REGEXP_CONTAINS(" + args(LanguageEnum::BIGQUERY, "\\\\E") + ")")},
                    {LanguageEnum::DATAFUSION,
                     checked("regexp_match(" + bare + ")",
                             "regexp_match(" + args(LanguageEnum::DATAFUSION, "\\E") + ")") +
                         " IS NOT NULL"}},
      .signatures = {{DT::VARCHAR, DT::VARCHAR, DT::BOOLEAN}},
      .builder = sqlg::sqlglot_builder("_sqlg_regex_match", _sqlg_regex_match),
      .denylist = std::nullopt,
      .display_order = 150,
      .description = "Returns TRUE if the entire string matches the regular expression pattern. "
                     "Unlike REGEX_CONTAINS, this requires the pattern to match the full string, "
                     "not just a substring.",
      .params = {{"string", "VARCHAR", "String to test"},
                 {"pattern", "VARCHAR",
                  "Regular expression pattern that must match the entire string"}},
      .return_type = "BOOLEAN",
      .return_description = "TRUE if the entire string matches the pattern, FALSE if it does "
                            "not; NULL if either argument is NULL",
      .notes = lines({"- The pattern is implicitly anchored to match the full string; you do not "
                      "need to add `^` and `$`",
                      "- If you only need a substring match, use `REGEX_CONTAINS` instead",
                      kCaseSensitive, kFalseNotNull, kInvalidPattern}),
      .out_type = DT::BOOLEAN,
      .examples = {{"REGEX_MATCH('hello', 'hello')", "TRUE", "true", "Exact literal match"},
                   {"REGEX_MATCH('hello world', 'hello')", "FALSE", "false",
                    "Substring does not count"},
                   {"REGEX_MATCH('hello world', 'hello.*')", "TRUE", "true",
                    "Wildcard matches rest"},
                   {"REGEX_MATCH('abc123', '[a-z]+[0-9]+')", "TRUE", "true", "Full pattern match"},
                   {"REGEX_MATCH('abc123def', '[a-z]+[0-9]+')",
                    "FALSE", "false", "Trailing chars cause failure"},
                   {"REGEX_MATCH('2024-01-15', '\\d{4}-\\d{2}-\\d{2}')", "TRUE", "true",
                    "Date format validation"},
                   {"REGEX_MATCH('user@example.com', '.+@.+\\..+')", "TRUE", "true",
                    "Email format validation"},
                   {"REGEX_MATCH(NULL(VARCHAR), 'x')", "NULL", nullptr, "NULL haystack"},
                   {"REGEX_MATCH('hello', NULL(VARCHAR))", "NULL", nullptr, "NULL pattern"}},
  });
  // DuckDB matches the whole text itself; the others try the pattern alone first, and Trino and
  // BigQuery test a pattern read from a column for an open quote.
  const std::vector<LanguageEnum> anchored = {LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                              LanguageEnum::DATAFUSION};
  config.argument_writes = {
      {.param = "expr", .times = 2},
      {.param = "pattern", .times = 2},
      {.param = "expr", .times = 3, .languages = anchored},
      {.param = "pattern", .times = 4, .languages = {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}},
      // The serving runtime tests a pattern read from a column before each write of it.
      {.param = "pattern", .times = 6, .languages = {LanguageEnum::DATAFUSION}}};
  return config;
}

namespace {

// The template's text of the form the syntax tree builds for a group read from a column.
std::string duckdb_extract_by_group_template() {
  std::string text =
      "{% if ne(p('group_num')) %}" +
      with_template_quote_closed(with_template_stop(kDuckDbExtractByGroup, kExtractGroupLacking),
                                 LanguageEnum::DUCKDB, "_TV_P2", "\\E") +
      "{% else %}" +
      with_template_quote_closed(kDuckDbExtractWhole, LanguageEnum::DUCKDB, "_TV_P2", "\\E") +
      "{% endif %}";
  const std::pair<const char*, const char*> params[] = {{"_TV_P1", "{{ jterm(p('expr')) }}"},
                                                        {"_TV_P2", "{{ jterm(p('pattern')) }}"},
                                                        {"_TV_P3", "{% if ne(p('group_num')) %}{{ "
                                                                   "jterm(p('group_num')) }}{% "
                                                                   "else %}0{% endif %}"}};
  for (const auto& [placeholder, param] : params)
    for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;)
      text.replace(at, std::string_view(placeholder).size(), param);
  return text;
}

} // namespace

dm::FunctionConfig regex_extract_first_function() {
  dm::FunctionConfig config = record({
      .name = "REGEX_EXTRACT_FIRST",
      .positions = {"expr", "pattern", "group_num"},
      .templates = {{LanguageEnum::DUCKDB,
                     "{%- if not p('pattern').is_literal() or (ne(p('group_num')) and not "
                     "p('group_num').is_literal()) -%}" +
                         duckdb_extract_by_group_template() + "{%- else -%}regexp_extract(" +
                         kExtractTail + "{%- endif -%}"},
                    // Trino's extract is NULL where nothing matches.
                    {LanguageEnum::TRINO,
                     std::string("CASE WHEN {{ jterm(p('expr')) }} IS NULL OR {{ "
                                 "jterm(p('pattern')) }} IS NULL{% if ne(p('group_num')) %} OR {{ "
                                 "jterm(p('group_num')) }} IS NULL{% endif %} THEN NULL ELSE "
                                 "COALESCE(REGEXP_EXTRACT(") +
                         kExtractTail + ", '') END"},
                    {LanguageEnum::BIGQUERY,
                     with_template_quote_closed(
                         with_template_stop(kBigQueryExtractFirst, kExtractGroupLacking),
                         LanguageEnum::BIGQUERY, "{{ jterm(p('pattern')) }}", "\\\\E")},
                    {LanguageEnum::DATAFUSION,
                     "regexp_match({{ jterm(p('expr')) }}, {{ jterm(p('pattern')) }})[{% if "
                     "ne(p('group_num')) %}{{ jterm(p('group_num')) }}{% else %}1{% endif %}]"}},
      .signatures = {{DT::VARCHAR, DT::VARCHAR, DT::BIGINT, DT::VARCHAR},
                     {DT::VARCHAR, DT::VARCHAR, DT::EMPTY, DT::VARCHAR}},
      .builder = sqlg::sqlglot_builder("_sqlg_regex_extract_first", _sqlg_regex_extract_first),
      .denylist = std::nullopt,
      .display_order = 200,
      .description = "Returns the first substring that matches the pattern, optionally selecting "
                     "a capture group index (0 = entire match, 1 = first group, \u2026).",
      .params = {{"string", "VARCHAR", "String to search in"},
                 {"pattern", "VARCHAR",
                  "Regular expression pattern (use capture groups for extraction)"},
                 {"group_number", "BIGINT", kGroupDescription, true}},
      .return_type = "VARCHAR",
      .return_description = "The matched substring; empty string when there is no match; NULL "
                            "if the haystack is NULL",
      .notes = lines({"- Only the first match is considered",
                      "- Prefer leaving `group_number` at the default when you need the same "
                      "capture-group semantics everywhere; some translation paths only support "
                      "the full-match extract",
                      "- See `REGEX_EXTRACT_ALL` for every non-overlapping match"}),
      .out_type = DT::VARCHAR,
      .examples = {{"REGEX_EXTRACT_FIRST('abc123def', '[0-9]+')", "'123'", "123", "Extract digits"},
                   {"REGEX_EXTRACT_FIRST('2024-01-15', '(\\d{4})-(\\d{2})-(\\d{2})', 1)", "'2024'",
                    "2024", "Extract year"},
                   {"REGEX_EXTRACT_FIRST('2024-01-15', '(\\d{4})-(\\d{2})-(\\d{2})', 2)", "'01'",
                    "01", "Extract month"},
                   {"REGEX_EXTRACT_FIRST('2024-01-15', '(\\d{4})-(\\d{2})-(\\d{2})', 3)", "'15'",
                    "15", "Extract day"},
                   {"REGEX_EXTRACT_FIRST('no match here', '[0-9]+')", "''", "(empty)",
                    "No match returns empty"},
                   {"REGEX_EXTRACT_FIRST(NULL(VARCHAR), '[0-9]+')", "NULL", nullptr,
                    "NULL haystack"}},
  });
  config.argument_writes = {
      {.param = "expr",
       .times = 2,
       .languages = {shared::LanguageEnum::TRINO, shared::LanguageEnum::DATAFUSION,
                     shared::LanguageEnum::BIGQUERY}},
      {.param = "pattern", .times = 2, .languages = {shared::LanguageEnum::TRINO}},
      // The serving runtime tests a pattern read from a column before each write of it.
      {.param = "pattern", .times = 4, .languages = {shared::LanguageEnum::DATAFUSION}},
      // BigQuery's template pastes the pattern into its test, its group and its open quote test.
      {.param = "pattern", .times = 4, .languages = {shared::LanguageEnum::BIGQUERY}},
      {.param = "group_num",
       .times = 2,
       .languages = {shared::LanguageEnum::TRINO, shared::LanguageEnum::DATAFUSION}},
      // DuckDB's extract by a group or from a pattern read when the query runs.
      {.param = "expr", .times = 3, .languages = {shared::LanguageEnum::DUCKDB}},
      {.param = "pattern", .times = 6, .languages = {shared::LanguageEnum::DUCKDB}},
      {.param = "group_num", .times = 5, .languages = {shared::LanguageEnum::DUCKDB}}};
  return config;
}

dm::FunctionConfig regex_extract_all_function() {
  return record({
      .name = "REGEX_EXTRACT_ALL",
      .positions = {"expr", "pattern", "group_num"},
      // On DuckDB the text and the pattern are rendered once and read by both forms.
      .templates = {{LanguageEnum::DUCKDB,
                     "{%- if ne(p('group_num')) and not p('group_num').is_literal() -%}{{ "
                     "raise_user_exception('REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT', "
                     "'REGEX_EXTRACT_ALL() of a group known only when the query runs is not "
                     "available for SQL dialect DUCKDB.') }}{%- else -%}{%- set value_sql = "
                     "jterm(p('expr')) -%}{%- set pattern_sql = jterm(p('pattern')) -%}{%- set "
                     "every = duckdb_extract_all(value_sql, pattern_sql, "
                     "p('pattern').get_value_str() if p('pattern').is_literal() else none, "
                     "p('group_num').get_value() if ne(p('group_num')) else 0) -%}{%- if every is "
                     "none -%}regexp_extract_all({{ value_sql }}, {{ pattern_sql }}{% if "
                     "ne(p('group_num')) %}, {{ jterm(p('group_num')) }}{% endif %})"
                     "{%- else -%}{{ every }}{%- endif -%}{%- endif -%}"},
                    {LanguageEnum::TRINO, std::string("REGEXP_EXTRACT_ALL(") + kExtractTail},
                    {LanguageEnum::BIGQUERY, kBigQueryExtractAll}},
      .signatures = {{DT::VARCHAR, DT::VARCHAR, DT::BIGINT, DT::ARRAYVARCHAR},
                     {DT::VARCHAR, DT::VARCHAR, DT::EMPTY, DT::ARRAYVARCHAR}},
      .builder = sqlg::sqlglot_builder("_sqlg_regex_extract_all", _sqlg_regex_extract_all),
      .denylist = std::vector<std::string>{"DATAFUSION"},
      .display_order = 300,
      .description = "Returns an array of every non-overlapping substring that matches the "
                     "pattern, in left-to-right order, optionally per capture group.",
      .params = {{"string", "VARCHAR", "String to search in"},
                 {"pattern", "VARCHAR", "Regular expression pattern"},
                 {"group_number", "BIGINT", kGroupDescription, true}},
      .return_type = "ARRAYVARCHAR",
      .return_description = "Array of all matching substrings; empty array when there are no "
                            "matches; NULL if the haystack is NULL",
      .notes = lines({"- Group 0 (default) is the entire match for each occurrence; group 1+ is "
                      "that capture group per occurrence",
                      "- Not available on every deployment target (unsupported targets fail "
                      "translation)",
                      "- Prefer the default `group_number` when you need portable capture-group "
                      "behavior"}),
      .out_type = DT::ARRAYVARCHAR,
      .examples = {{"REGEX_EXTRACT_ALL('abc123def456', '[0-9]+')", "ARRAY['123', '456']",
                    "[123, 456]", "Extract all digit groups"},
                   {"REGEX_EXTRACT_ALL('cat bat hat', '[a-z]at')", "ARRAY['cat', 'bat', 'hat']",
                    "[cat, bat, hat]", "Extract all matches"},
                   {"REGEX_EXTRACT_ALL('a1b2c3', '([a-z])([0-9])', 1)", "ARRAY['a', 'b', 'c']",
                    "[a, b, c]", "Extract first capture group"},
                   {"REGEX_EXTRACT_ALL('no match', '[0-9]+')", "ARRAY[]::VARCHAR[]", "[]",
                    "No matches returns empty array"},
                   {"REGEX_EXTRACT_ALL(NULL(VARCHAR), '[0-9]+')", "NULL", nullptr,
                    "NULL haystack"}},
  });
}

dm::FunctionConfig regex_split_function() {
  dm::FunctionConfig config = record({
      .name = "REGEX_SPLIT",
      .positions = {"expr", "pattern"},
      .templates = {{LanguageEnum::DUCKDB,
                     "CASE WHEN {{ jterm(p('expr')) }} IS NULL OR {{ jterm(p('pattern')) }} IS "
                     "NULL THEN NULL ELSE regexp_split_to_array({{ jterm(p('expr')) }}, {{ "
                     "jterm(p('pattern')) }}) END"},
                    {LanguageEnum::TRINO,
                     "REGEXP_SPLIT({{ jterm(p('expr')) }}, {{ jterm(p('pattern')) }})"}},
      .signatures = {{DT::VARCHAR, DT::VARCHAR, DT::ARRAYVARCHAR}},
      .builder = sqlg::sqlglot_builder("_sqlg_regex_split", _sqlg_regex_split),
      .denylist = std::vector<std::string>{"BIGQUERY", "DATAFUSION"},
      .display_order = 350,
      .description = "Splits a string by a regular expression pattern and returns the parts "
                     "between matches as an array.",
      .params = {{"string", "VARCHAR", "String to split"},
                 {"pattern", "VARCHAR", "Regular expression pattern to split on"}},
      .return_type = "ARRAYVARCHAR",
      .return_description = "Array of substrings between matches; single-element array "
                            "containing the original string when there is no match; NULL if the "
                            "haystack is NULL",
      .notes = lines({"- Returns the parts *between* matches, not the matches themselves; use "
                      "`REGEX_EXTRACT_ALL` to get the matched text instead",
                      "- Consecutive matches (or a match at the start/end of the string) produce "
                      "empty strings in the result array",
                      "- Not available on every deployment target (unsupported targets fail "
                      "translation)"}),
      .out_type = DT::ARRAYVARCHAR,
      .examples = {{"REGEX_SPLIT('abc123def456ghi', '[0-9]+')", "ARRAY['abc', 'def', 'ghi']",
                    "[abc, def, ghi]", "Split by digit groups"},
                   {"REGEX_SPLIT('one::two:::three', ':+')", "ARRAY['one', 'two', 'three']",
                    "[one, two, three]", "Split by one or more colons"},
                   {"REGEX_SPLIT('hello   world  foo', '\\s+')", "ARRAY['hello', 'world', 'foo']",
                    "[hello, world, foo]", "Split by whitespace"},
                   {"REGEX_SPLIT(',a,b,', ',')", "ARRAY['', 'a', 'b', '']",
                    "[(empty), a, b, (empty)]",
                    "Leading and trailing delimiters produce empty strings", false},
                   {"REGEX_SPLIT('no match here', '[0-9]+')", "ARRAY['no match here']",
                    "[no match here]", "No match returns original string in array"},
                   {"REGEX_SPLIT(NULL(VARCHAR), ',')", "NULL", nullptr, "NULL haystack"}},
  });
  // DuckDB reads both for their NULL test before it splits.
  config.argument_writes = {{.param = "expr", .times = 2, .languages = {LanguageEnum::DUCKDB}},
                            {.param = "pattern", .times = 2, .languages = {LanguageEnum::DUCKDB}}};
  return config;
}

dm::FunctionConfig regex_replace_first_function() {
  dm::FunctionConfig config = record({
      .name = "REGEX_REPLACE_FIRST",
      .positions = {"expr", "pattern", "replacement"},
      .templates = {{LanguageEnum::DUCKDB, duckdb_replace_template(false)},
                    {LanguageEnum::TRINO, std::string("REGEXP_REPLACE(") + kReplaceArgs + ")"},
                    {LanguageEnum::BIGQUERY, std::string("REGEXP_REPLACE(") + kReplaceArgs + ")"},
                    {LanguageEnum::DATAFUSION,
                     std::string("regexp_replace(") + kReplaceArgs + ")"}},
      .signatures = {{DT::VARCHAR, DT::VARCHAR, DT::VARCHAR, DT::VARCHAR}},
      .builder =
          sqlg::sqlglot_builder("_sqlg_regex_replace_first",
                                [](const SqlgBuild& b) { return _sqlg_regex_replace(b, false); }),
      // Trino's and BigQuery's REGEXP_REPLACE replaces every match: the first alone has no form
      // there, and the call would silently replace them all.
      .denylist = std::vector<std::string>{"TRINO", "BIGQUERY"},
      .display_order = 400,
      .description = "Returns the haystack with the first regular-expression match replaced by "
                     "the replacement string.",
      .params = kReplaceParams,
      .return_type = "VARCHAR",
      .return_description = kReplaceReturn,
      .notes = lines({"- Only the first match is replaced; use `REGEX_REPLACE_ALL` for every match",
                      "- If the pattern does not match, the original string is returned unchanged",
                      "- Backreference syntax depends on the regex flavor; test critical "
                      "replacements in your environment"}),
      .out_type = DT::VARCHAR,
      .examples = {{"REGEX_REPLACE_FIRST('abc123def456', '[0-9]+', 'NUM')", "'abcNUMdef456'",
                    "abcNUMdef456", "Replace first digit group"},
                   {"REGEX_REPLACE_FIRST('foo bar foo', 'foo', 'baz')", "'baz bar foo'",
                    "baz bar foo", "Only first occurrence"},
                   {"REGEX_REPLACE_FIRST('2024-01-15', '(\\d{4})-(\\d{2})-(\\d{2})', "
                    "'\\2/\\3/\\1')",
                    "'01/15/2024'", "01/15/2024", "Backreference reorder"},
                   {"REGEX_REPLACE_FIRST('no match', '[0-9]+', 'X')", "'no match'", "no match",
                    "No match returns original"},
                   {"REGEX_REPLACE_FIRST(NULL(VARCHAR), 'a', 'b')", "NULL", nullptr,
                    "NULL haystack"}},
      .skipif = {"exclude-sqlg-incompatibility-trino: Trino SQLG campaign incompatibility"},
  });
  // The serving runtime tests a pattern read from a column before its write.
  config.argument_writes = {
      {.param = "pattern", .times = 2, .languages = {LanguageEnum::DATAFUSION}}};
  return config;
}

dm::FunctionConfig regex_replace_all_function() {
  dm::FunctionConfig config = record({
      .name = "REGEX_REPLACE_ALL",
      .positions = {"expr", "pattern", "replacement"},
      .templates = {{LanguageEnum::DUCKDB, duckdb_replace_template(true)},
                    {LanguageEnum::TRINO,
                     "REGEXP_REPLACE({{ jterm(p('expr')) }}, {{ jterm(p('pattern')) }}, {% if "
                     "p('replacement').is_literal() %}{{ "
                     "trino_replacement(p('replacement').get_value_str()) }}{% else %}" +
                         trino_replacement_rewrite_template() + "{% endif %})"},
                    {LanguageEnum::BIGQUERY, std::string("REGEXP_REPLACE(") + kReplaceArgs + ")"},
                    {LanguageEnum::DATAFUSION,
                     std::string("regexp_replace(") + kReplaceArgs + ", 'g')"}},
      .signatures = {{DT::VARCHAR, DT::VARCHAR, DT::VARCHAR, DT::VARCHAR}},
      .builder =
          sqlg::sqlglot_builder("_sqlg_regex_replace_all",
                                [](const SqlgBuild& b) { return _sqlg_regex_replace(b, true); }),
      .denylist = std::nullopt,
      .display_order = 500,
      .description = "Returns the haystack with every non-overlapping regular-expression match "
                     "replaced by the replacement string.",
      .params = kReplaceParams,
      .return_type = "VARCHAR",
      .return_description = kReplaceReturn,
      .notes = lines({"- All non-overlapping matches are replaced; use `REGEX_REPLACE_FIRST` for "
                      "a single replacement",
                      "- If the pattern does not match, the original string is returned "
                      "unchanged"}),
      .out_type = DT::VARCHAR,
      .examples = {{"REGEX_REPLACE_ALL('abc123def456', '[0-9]+', 'NUM')", "'abcNUMdefNUM'",
                    "abcNUMdefNUM", "Replace all digit groups"},
                   {"REGEX_REPLACE_ALL('foo bar foo', 'foo', 'baz')", "'baz bar baz'",
                    "baz bar baz", "All occurrences replaced"},
                   {"REGEX_REPLACE_ALL('  extra   spaces  ', '\\s+', ' ')", "' extra spaces '",
                    " extra spaces ", "Normalize whitespace"},
                   {"REGEX_REPLACE_ALL('no match', '[0-9]+', 'X')", "'no match'", "no match",
                    "No match returns original"},
                   {"REGEX_REPLACE_ALL(NULL(VARCHAR), 'a', 'b')", "NULL", nullptr,
                    "NULL haystack"}},
  });
  // The serving runtime tests a pattern read from a column before its write.
  config.argument_writes = {
      {.param = "pattern", .times = 2, .languages = {LanguageEnum::DATAFUSION}}};
  return config;
}

} // namespace regexp

const functions::CatalogueModule& regexp_module() {
  using namespace regexp;
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("REGEX_CONTAINS", regex_contains_function,
                                "regex_contains_function"),
      functions::function_entry("REGEX_MATCH", regex_match_function, "regex_match_function"),
      functions::function_entry("REGEX_EXTRACT_FIRST", regex_extract_first_function,
                                "regex_extract_first_function"),
      functions::function_entry("REGEX_EXTRACT_ALL", regex_extract_all_function,
                                "regex_extract_all_function"),
      functions::function_entry("REGEX_SPLIT", regex_split_function, "regex_split_function"),
      functions::function_entry("REGEX_REPLACE_FIRST", regex_replace_first_function,
                                "regex_replace_first_function"),
      functions::function_entry("REGEX_REPLACE_ALL", regex_replace_all_function,
                                "regex_replace_all_function"),
  };
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.regexp",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
