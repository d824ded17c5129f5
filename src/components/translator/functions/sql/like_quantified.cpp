/*
 * Writes the SQL of LIKE and ILIKE over a list of patterns (ANY, ALL, NONE and their negations)
 * and of the scalar ILIKE, once as template text and once as a syntax tree. On DuckDB, Trino and
 * the serving runtime a list call becomes a CASE: NULL for a NULL string, list or named escape, a
 * fixed answer for an empty list, else a fold of the matches; other targets get a plain LIKE ANY
 * or LIKE ALL. The text starts as a skeleton with placeholders such as __EXPR1__, filled in a set
 * order, while the tree is built from the call's arguments. Both forms read the same small tables
 * and tests on the quantifier's name, so a change of meaning in one has to be made in the other.
 * The configuration functions join the two forms with signatures, documentation and examples, and
 * the module table at the end lists them.
 */
#include "components/translator/functions/sql/like_quantified.h"

#include <map>
#include <string>
#include <vector>

#include "components/translator/format/helpers.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/metadata.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::sql {

namespace like_quantified {

namespace dm = tarnvale::datamodel;
using comparison::detail::Examples;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionConfig;
using dm::FunctionDoc;
using dm::OperatorConfig;
using dm::OperatorDoc;
using shared::EvalStrategyEnum;
using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using sqltree::NodeList;
using DT = shared::DataTypeEnum;
using Cat = shared::FunctionCategoryEnum;

namespace {

// The pattern element's name inside the per-pattern lambda (and the runtime's unnested column).
// A name no feature takes: a lambda parameter hides a column of the same name, so the usual `p`
// would make a feature named p compare with the pattern instead of its own value. The syntax
// tree's lambdas print it under the lambda parameter prefix; the templates' lambdas write it so.
constexpr const char* kPatternVar = "__pat";
constexpr const char* kLambdaPatternVar = "_tv_lp_pat";

// Template expressions for the call's arguments, put in where the skeletons say __EXPR1__,
// __EXPR2__ and __PATTERNS__. They hold no placeholder themselves, so a later replacement cannot
// change what an earlier one wrote.
const std::string kJ1 = "{{ jterm(p('expr1')) }}";
const std::string kJ2 = "{{ jterm(p('expr2')) }}";
const std::string kJP = "{{ jterm(p('patterns')) }}";
// The rendered escape argument is already a quoted literal: quoting it again would end the
// literal before the character and write it as SQL text.
const std::string kEsc =
    " ESCAPE {% if ne(p('escape')) %}{{ jterm(p('escape')) }}{% else %}'\\'{% endif %}";

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty text is found at every position and the loop
// would not end.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The variable may be a bare name or a whole expression around it, as in duck_inner, which puts in
// the closed pattern.
std::string with_var(std::string text, std::string_view var) {
  return replaced(std::move(text), "__VAR__", var);
}

// Takes a canonical key, with ILIKE already written LIKE. NONE has no fold of its own: LIKE_NONE
// is the ANY fold negated, and NOT_LIKE_NONE, a double negation, is the ANY fold as it stands.
bool combines_any(std::string_view key) {
  return key != "LIKE_ALL" && key != "NOT_LIKE_ALL";
}
// Goes with combines_any: together they turn the six keys into one of two folds and an optional
// NOT. NOT keeps NULL as NULL, so an unknown answer stays unknown after it.
bool negates_result(std::string_view key) {
  return key == "LIKE_NONE" || key == "NOT_LIKE_ANY" || key == "NOT_LIKE_ALL";
}

// Where the list folds its matches.
enum class Fold { DUCKDB, TRINO, SERVING };

// Each pattern's match is TRUE, FALSE or unknown (NULL: a NULL pattern element), and the list's
// answer follows three-valued logic: with FALSE < unknown < TRUE, ANY is the greatest match and ALL
// the least. A boolean fold (bool_or, bool_and) passes over the unknown matches instead, and
// answers FALSE for ('abc', [NULL, 'zz']) where the answer is unknown: each match is written -1, 0
// or 1 and the greatest or least of them read back, an empty list folding to FALSE or TRUE (the
// serving runtime's array_length of an empty array is NULL, so the CASE's test of the length
// does not see it there). Trino's any_match and all_match answer so themselves.
constexpr const char* kKleeneMatch = "COALESCE(CAST(__INNER__ AS INTEGER) * 2 - 1, 0)";

// COALESCE has to stand inside NULLIF: it replaces the NULL of an empty fold, and NULLIF then
// makes the code 0 a NULL. The other way round, an unknown answer would become the answer of an
// empty list. For ('abc', [NULL, 'zz']) with ANY the codes are 0 and -1, the greatest is 0, NULLIF
// gives NULL, and NULL > 0 is NULL.
std::string kleene_answer_text(bool any, const std::string& extreme) {
  return "NULLIF(COALESCE(" + extreme + (any ? ", -1" : ", 1") + "), 0) > 0";
}

// The text keeps __PATTERNS__, __VAR__ and __INNER__ for apply_quant_placeholders. Each form
// writes __INNER__ once, which matters because that function fills just the first one.
std::string folded_matches(Fold fold, bool any) {
  switch (fold) {
  case Fold::TRINO:
    return std::string(any ? "any_match" : "all_match") + "(__PATTERNS__, __VAR__ -> __INNER__)";
  case Fold::DUCKDB:
    // Every code in the transformed list is a number, since the COALESCE in kKleeneMatch turns an
    // unknown match into 0. A NULL from list_max or list_min therefore means an empty list and not
    // an unknown match.
    return kleene_answer_text(any, std::string(any ? "list_max" : "list_min") +
                                       "(list_transform(__PATTERNS__, __VAR__ -> " + kKleeneMatch +
                                       "))");
  case Fold::SERVING:
    // The serving runtime reads no lambdas: each pattern is matched in a subquery over the
    // unnested patterns.
    return "(SELECT " +
           kleene_answer_text(any, std::string(any ? "max(" : "min(") + kKleeneMatch + ")") +
           " FROM (SELECT UNNEST(__PATTERNS__) AS __VAR__) AS t)";
  }
  return "";
}

// Lines 3 and 4 of the CASE text: the answer for an empty list, then the folded matches.
std::pair<std::string, std::string> case_lines(std::string_view key, Fold fold) {
  // The three runtimes name the length of a list differently; the 1 given to array_length is the
  // dimension to measure.
  const char* length = fold == Fold::TRINO     ? "cardinality(__PATTERNS__)"
                       : fold == Fold::SERVING ? "array_length(__PATTERNS__, 1)"
                                               : "len(__PATTERNS__)";
  // The fold of an empty list must agree with the fixed answer in the line before it, because the
  // serving runtime takes the ELSE branch for such a list. For LIKE_NONE the greatest of no codes
  // is NULL, which becomes -1, then FALSE, and NOT makes it TRUE, as _sqlg_quant_empty_result
  // says.
  const std::string folded = folded_matches(fold, combines_any(key));
  return {std::string("  WHEN ") + length + " = 0 THEN " +
              (_sqlg_quant_empty_result(key) ? "TRUE" : "FALSE"),
          "  ELSE " + (negates_result(key) ? "NOT (" + folded + ")" : folded)};
}

// The plain forms leave the fold of the matches to the target's own ANY and ALL, so they need no
// CASE. The operator is a placeholder, which lets one table serve LIKE and ILIKE, but the key must
// be canonical. The transparent comparison allows a lookup by string_view without building a
// string.
const std::map<std::string, const char*, std::less<>>& pg_quant_templates() {
  static const std::map<std::string, const char*, std::less<>> table = {
      {"LIKE_ANY", "((__EXPR1__) __OP__ ANY (__PATTERNS__)__ESC__)"},
      {"LIKE_ALL", "((__EXPR1__) __OP__ ALL (__PATTERNS__)__ESC__)"},
      {"LIKE_NONE", "(NOT ((__EXPR1__) __OP__ ANY (__PATTERNS__)__ESC__))"},
      {"NOT_LIKE_ANY", "(NOT ((__EXPR1__) __OP__ ANY (__PATTERNS__)__ESC__))"},
      {"NOT_LIKE_ALL", "(NOT ((__EXPR1__) __OP__ ALL (__PATTERNS__)__ESC__))"},
      {"NOT_LIKE_NONE", "((__EXPR1__) __OP__ ANY (__PATTERNS__)__ESC__)"},
  };
  return table;
}

// The NULL tests come first, so that a NULL list is not measured or folded. The escape's test is
// inside a template condition and is written just for a call that gives an escape. The whole text
// writes the string twice (NULL test and match) and the list three times (NULL test, length and
// fold), and make_quant declares these counts.
std::string case_text(std::string_view key, Fold fold) {
  const auto [line3, line4] = case_lines(key, fold);
  // A NULL escape leaves every match unknown.
  return std::string("CASE\n  WHEN __EXPR1__ IS NULL OR __PATTERNS__ IS NULL{% if ne(p('escape')) "
                     "%} OR {{ jterm(p('escape')) }} IS NULL{% endif %} THEN NULL\n") +
         line3 + "\n" + line4 + "\nEND";
}

// A case-blind match with a named escape lowers the string and matches a lowered pattern with
// LIKE: lowering the whole pattern would also lower a letter escape (and could turn a literal
// letter into the escape). The pattern is cut at each escaped escape and then at each escape;
// every piece is lowered with any escape character it now holds doubled, and the pieces are
// joined again with the escape. An escaped escape becomes the lowered escape letter, or stays
// escaped when lowering keeps it. Without a named escape the backslash cannot fold, and the plain
// forms stay.
// DuckDB joins a list with a constant separator only: its pieces are folded together instead.
const std::string kEscapeText = "{{ jterm(p('escape')) }}";

// The fold reads the escape many times: it is bound once to a lambda's parameter.
std::string trino_folded_pattern(std::string_view pattern) {
  // With the escape X, the pattern 'AXXBX%' is cut at 'XX' into 'A' and 'BX%'. The second is cut
  // at 'X' into 'B' and '%', lowered and joined again as 'bX%'. The outer glue is LOWER('X'), so
  // the result is 'axbX%': a plain x where the escaped X stood, and the wildcard still escaped.
  // With the escape !, which has no lower case, the outer glue is '!!' and 'A!!B' gives 'a!!b'.
  const std::string e = "_tv_lp_esc";
  // The one-element array is there to give the escape a name inside the lambda, and the closing
  // [1] takes the one result out again, as arrays count from 1 here.
  return "TRANSFORM(ARRAY[" + kEscapeText + "], _tv_lp_esc -> ARRAY_JOIN(TRANSFORM(SPLIT(" +
         std::string(pattern) + ", " + e + " || " + e +
         "), _tv_lp_seg -> ARRAY_JOIN(TRANSFORM(SPLIT(_tv_lp_seg, " + e +
         "), _tv_lp_piece -> REPLACE(LOWER(_tv_lp_piece), " + e + ", " + e + " || " + e + ")), " +
         e + ")), CASE WHEN LOWER(" + e + ") = " + e + " THEN " + e + " || " + e + " ELSE LOWER(" +
         e + ") END))[1]";
}

// The same steps as trino_folded_pattern, so the two must give the same pattern for the same
// input.
std::string duck_folded_pattern(std::string_view pattern) {
  const std::string e = "_tv_lp_esc";
  // Puts the glue between each two neighbours of the list, so a text with no escape in it, being
  // one piece, comes back without any glue. The glue stands between two || operators, which is why
  // the CASE handed in as glue below has its own parentheses.
  const auto joined = [](const std::string& list, const std::string& glue) {
    return "list_reduce(" + list + ", (_tv_lp_x, _tv_lp_y) -> _tv_lp_x || " + glue +
           " || _tv_lp_y)";
  };
  return "list_transform([" + kEscapeText + "], _tv_lp_esc -> " +
         joined("list_transform(string_split(" + std::string(pattern) + ", " + e + " || " + e +
                    "), _tv_lp_seg -> " +
                    joined("list_transform(string_split(_tv_lp_seg, " + e +
                               "), _tv_lp_piece -> REPLACE(LOWER(_tv_lp_piece), " + e + ", " + e +
                               " || " + e + "))",
                           e) +
                    ")",
                "(CASE WHEN LOWER(" + e + ") = " + e + " THEN " + e + " || " + e + " ELSE LOWER(" +
                    e + ") END)") +
         ")[1]";
}

// The choice falls when the template is rendered: the SQL holds one of the two texts, so an
// argument named in both is still written once.
std::string when_escape_named(const std::string& named, const std::string& otherwise) {
  return "{% if ne(p('escape')) %}" + named + "{% else %}" + otherwise + "{% endif %}";
}

// Each pattern of the list is closed (like_name_closed_template) before it is matched, except
// on the serving runtime (`fold` false), whose pattern stays as written.
std::string duck_inner(bool ilike, std::string_view var = kLambdaPatternVar, bool fold = true) {
  // The serving runtime's form takes the bare name and keeps ILIKE even with a named escape, as
  // the fold below needs lambdas.
  const std::string pattern =
      fold ? comparison::detail::like_name_closed_template(LanguageEnum::DUCKDB, std::string(var))
           : std::string(var);
  // __VAR__ and __ESC__ stand side by side without a space, because kEsc brings its own leading
  // space.
  std::string t = with_var("((__EXPR1__ __OP__ __VAR____ESC__))", pattern);
  t = replaced(t, "__OP__", ilike ? "ILIKE" : "LIKE");
  // The plain match becomes the branch for a call without an escape. This must come before the
  // next two replacements, since the folded branch also holds __EXPR1__ and __ESC__.
  if (ilike && fold)
    t = when_escape_named("(LOWER(__EXPR1__) LIKE " + duck_folded_pattern(pattern) + "__ESC__)", t);
  t = replaced(t, "__EXPR1__", kJ1);
  return replaced(t, "__ESC__", kEsc);
}

// Trino has no ILIKE, so the case-blind form lowers both sides and matches with LIKE. The pattern
// is closed and cast first and folded after that, so the fold works on the finished VARCHAR text.
// An unnamed escape takes the simple LOWER of the whole pattern.
std::string trino_inner(bool ilike) {
  const std::string pattern = with_var(
      "CAST(__VAR__ AS VARCHAR)",
      comparison::detail::like_name_closed_template(LanguageEnum::TRINO, kLambdaPatternVar));
  std::string t =
      ilike ? "(LOWER(CAST(__EXPR1__ AS VARCHAR)) LIKE " +
                  when_escape_named(trino_folded_pattern(pattern), "LOWER(" + pattern + ")") +
                  "__ESC__)"
            : "((__EXPR1__ LIKE " + pattern + "__ESC__))";
  t = replaced(t, "__EXPR1__", kJ1);
  return replaced(t, "__ESC__", kEsc);
}

// `var` must be the name that `inner` was built with, or the match would read a parameter that the
// lambda or subquery does not define. The defaults here and in duck_inner agree, and serving_sql
// passes kPatternVar to both.
std::string apply_quant_placeholders(std::string text, const std::string& inner,
                                     std::string_view var = kLambdaPatternVar) {
  text = replaced(with_var(std::move(text), var), "__EXPR1__", kJ1);
  text = replaced(text, "__PATTERNS__", kJP);
  // The inner text goes in last and is not scanned again.
  const std::size_t at = text.find("__INNER__");
  // 9 is the length of "__INNER__". A text without this placeholder comes back with just the other
  // replacements made.
  return at == std::string::npos ? text : text.replace(at, 9, inner);
}

// Throws for an unknown key instead of giving a default, so a misspelt name stops the build of the
// function and does not yield a wrong predicate. The result is a reference into the table, which
// must outlive it; the tables passed here are static.
template <class Table> const auto& lookup(const Table& table, std::string_view key) {
  const auto it = table.find(key);
  if (it == table.end())
    throw shared::ApplicationException("LIKE-QUANTIFIER-UNKNOWN",
                                       "No quantified pattern form is named " + std::string(key));
  return it->second;
}

// The serving runtime's pattern stays as written.
std::string serving_sql(std::string_view name, bool ilike) {
  // `name` must already be canonical: unlike _duck_sql and _trino_sql, this function does not
  // convert it, and case_text would throw for an ILIKE name.
  return apply_quant_placeholders(case_text(name, Fold::SERVING),
                                  duck_inner(ilike, kPatternVar, false), kPatternVar);
}

SqlglotNode text(std::string_view t) {
  return sqltree::literal_string(t);
}

// The case fold of ILIKE is each character's own lower case, as DuckDB's ILIKE and Trino's lower
// give it. BigQuery's LOWER writes 'İ' as 'i' and a combining dot above, and a final 'Σ' as 'ς':
// those two are given their own lower case first, so that 'İ' ILIKE 'i' and 'ΟΔΟΣ' ILIKE 'οδοσ'
// hold there too.
const std::pair<const char*, const char*> kBigQueryOwnLowerCase[] = {{"İ", "i"}, {"Σ", "σ"}};

// Nests one REPLACE for each pair: REPLACE(REPLACE(x, 'İ', 'i'), 'Σ', 'σ'). The result is not yet
// lower case, so the caller still applies LOWER, and both the string and the pattern have to pass
// through here or the two letters would no longer compare equal.
std::string bigquery_fold(const char* text) {
  std::string folded = text;
  for (const auto& [upper, lower] : kBigQueryOwnLowerCase)
    folded = "REPLACE(" + folded + ", '" + upper + "', '" + lower + "')";
  return folded;
}

// The tree form of the same nesting, reading the same pairs; its caller puts the results under an
// ILIKE node in place of LOWER.
SqlglotNode bigquery_fold(SqlglotNode node) {
  for (const auto& [upper, lower] : kBigQueryOwnLowerCase)
    node = sqltree::anonymous("REPLACE", {std::move(node), text(upper), text(lower)});
  return node;
}

// Turns a named argument of the call into a tree of the target dialect. It has nothing to do with
// lower case, which is written with Kind::Lower.
SqlglotNode lowered(const SqlgBuild& b, std::string_view name) {
  return b.recurse(b.p(name));
}
// The ESCAPE clause is written even when the call names none, with the backslash from
// _sqlg_escape, so the meaning of a backslash does not hang on the target's own default.
SqlglotNode with_escape(SqlglotNode like, const SqlgBuild& b) {
  return sqltree::make(Kind::Escape, {{"this", std::move(like)}, {"expression", _sqlg_escape(b)}});
}

// Gives the key that the shared tables understand: (true, "ANY", true) first makes NOT_ILIKE_ANY
// and then NOT_LIKE_ANY. The case-blindness is lost in the key, so callers carry `ilike` beside
// it.
std::string quant_key(bool ilike, std::string_view quant, bool negated) {
  return _canonical_quant_name(std::string(negated ? "NOT_" : "") + (ilike ? "ILIKE" : "LIKE") +
                               "_" + std::string(quant));
}
// The syntax tree's form of folded_pattern, for a call that names its escape.
SqlglotNode folded_pattern(const SqlgBuild& b, SqlglotNode pattern) {
  // The name bound to the escape. Every use takes a copy, so that no node hangs under two parents
  // of the tree.
  const SqlglotNode bound = sqltree::to_identifier("__esc");
  const auto esc = [&bound] { return bound->copy(); };
  const auto doubled = [&esc] {
    return sqltree::make(Kind::DPipe, {{"this", esc()}, {"expression", esc()}});
  };
  const auto lower = [](SqlglotNode x) {
    return sqltree::make(Kind::Lower, {{"this", std::move(x)}});
  };
  // The two dialects differ in how the pieces are joined again; the cutting, lowering and doubling
  // are the same nodes for both.
  const bool trino = b.ctx->base_language == LanguageEnum::TRINO;
  // Cuts `text` at `cut`, applies `body` to each piece under the parameter `var`, and joins the
  // results with `glue`. `body` is built before the call, so it must already refer to the
  // parameter by the name given in `var`.
  const auto split_join = [trino](SqlglotNode text, SqlglotNode cut, std::string_view var,
                                  SqlglotNode body, SqlglotNode glue) {
    const SqlglotNode v = sqltree::to_identifier(var);
    const SqlglotNode each = sqltree::make(
        Kind::Lambda, {{"this", std::move(body)}, {"expressions", NodeList{v->copy()}}});
    const SqlglotNode pieces =
        sqltree::make(Kind::Transform,
                      {{"this", sqltree::func("SPLIT", {std::move(text), std::move(cut)}, "trino")},
                       {"expression", each}});
    if (trino)
      return sqltree::func("ARRAY_JOIN", {pieces, std::move(glue)}, "trino");
    const SqlglotNode x = sqltree::to_identifier("__x");
    const SqlglotNode y = sqltree::to_identifier("__y");
    // Builds x || glue || y as two nested nodes, the left pair first, which keeps the pieces in
    // their order.
    const SqlglotNode concat = sqltree::make(
        Kind::DPipe, {{"this", sqltree::make(Kind::DPipe, {{"this", x->copy()},
                                                           {"expression", std::move(glue)}})},
                      {"expression", y->copy()}});
    return sqltree::anonymous(
        "list_reduce",
        {pieces, sqltree::make(Kind::Lambda, {{"this", concat},
                                              {"expressions", NodeList{x->copy(), y->copy()}}})});
  };
  // These two names must be the ones passed to split_join below, where the lambdas declare them.
  const SqlglotNode piece = sqltree::to_identifier("__piece");
  const SqlglotNode seg = sqltree::to_identifier("__seg");
  // The piece is lowered first and its escapes are doubled after that. With the escape x, the
  // piece 'AX' becomes 'ax' and then 'axx', a literal x. Doubling first would find no x in 'AX',
  // and the later lowering would create an escape that was not in the pattern.
  const SqlglotNode piece_text =
      sqltree::func("REPLACE", {lower(piece->copy()), esc(), doubled()}, "trino");
  // The inner join puts the single escapes back between the pieces, so each one still stands
  // before the character it escaped.
  const SqlglotNode seg_text = split_join(seg->copy(), esc(), "__piece", piece_text, esc());
  // The glue for an escaped escape: X becomes a plain 'x', which is no longer the escape and can
  // match the lowered string, while ! or x, being unchanged by lowering, must stay doubled.
  const SqlglotNode escaped_escape =
      sqltree::if_(sqltree::eq(lower(esc()), esc()), doubled(), lower(esc()));
  // The cut at the doubled escape has to be the outer one. If the single escape were cut first,
  // 'XX' would be joined again as 'XX', a capital letter that a lowered string cannot hold.
  const SqlglotNode fold =
      split_join(std::move(pattern), doubled(), "__seg", seg_text, escaped_escape);
  const SqlglotNode once =
      sqltree::make(Kind::Lambda, {{"this", fold}, {"expressions", NodeList{bound->copy()}}});
  // A list of one escape with the fold applied to it; the index taken from it below gives the
  // folded pattern.
  const SqlglotNode each = sqltree::make(
      Kind::Transform, {{"this", sqltree::array({_sqlg_escape(b)})}, {"expression", once}});
  // A bracket node counts from 0; each dialect writes its own base.
  return sqltree::make(Kind::Bracket,
                       {{"this", each}, {"expressions", NodeList{sqltree::literal_number("0")}}});
}

// A case-blind match: Trino has no ILIKE, and a named escape is kept out of the fold (see
// folded_pattern) where the dialect can write the fold.
SqlglotNode case_blind_match(const SqlgBuild& b, SqlglotNode text, SqlglotNode pattern) {
  // The result carries no ESCAPE clause. Callers add it with with_escape, except where the pattern
  // has been rewritten to need none.
  const auto language = b.ctx->base_language;
  const bool trino = language == LanguageEnum::TRINO;
  const bool named_escape = b.ne(b.p("escape"));
  // The two special letters are replaced on both sides and the ILIKE node does the rest of the
  // folding. A named escape gets no separate treatment in this branch.
  if (language == LanguageEnum::BIGQUERY)
    return sqltree::make(Kind::ILike, {{"this", bigquery_fold(std::move(text))},
                                       {"expression", bigquery_fold(std::move(pattern))}});
  // Leaves the match as ILIKE for every remaining case but two: Trino, and DuckDB with a named
  // escape. The serving runtime keeps ILIKE with or without an escape, as its template does.
  if (!trino && !(named_escape && language == LanguageEnum::DUCKDB))
    return sqltree::make(Kind::ILike,
                         {{"this", std::move(text)}, {"expression", std::move(pattern)}});
  // Casts to VARCHAR on Trino and leaves DuckDB's operands as they are. It is applied before the
  // folding, as in trino_inner.
  const auto as_text = [trino](SqlglotNode x) {
    return trino ? sqltree::cast(std::move(x), sqltree::DataType::build("VARCHAR", "trino"), false)
                 : x;
  };
  const auto lower = [](SqlglotNode x) {
    return sqltree::make(Kind::Lower, {{"this", std::move(x)}});
  };
  // The plain lowering is reached on Trino alone, since DuckDB gets this far just with a named
  // escape.
  SqlglotNode folded = named_escape ? folded_pattern(b, as_text(std::move(pattern)))
                                    : lower(as_text(std::move(pattern)));
  return sqltree::make(Kind::Like,
                       {{"this", lower(as_text(std::move(text)))}, {"expression", folded}});
}

// One pattern against the call's string.
SqlglotNode pattern_match(const SqlgBuild& b, bool ilike, const SqlglotNode& pattern) {
  // The string is built anew for each call, so the match does not share it with the NULL test of
  // quantified_case.
  if (ilike)
    return with_escape(case_blind_match(b, lowered(b, "expr1"), pattern), b);
  return with_escape(
      sqltree::make(Kind::Like, {{"this", lowered(b, "expr1")}, {"expression", pattern}}), b);
}

// A match written -1, 0 or 1 for FALSE, unknown and TRUE (kKleeneMatch).
SqlglotNode kleene_match(SqlglotNode match) {
  // The arithmetic is CAST * 2 - 1: TRUE is 1 and gives 1, FALSE is 0 and gives -1, and NULL stays
  // NULL until COALESCE makes it 0. The 0 must come last, because a NULL changed to 0 before the
  // arithmetic would end as -1, the code of FALSE.
  const SqlglotNode as_number =
      sqltree::cast(std::move(match), sqltree::DataType::build("INTEGER"), false);
  const SqlglotNode signed_match = sqltree::make(
      Kind::Sub,
      {{"this", sqltree::make(Kind::Mul,
                              {{"this", as_number}, {"expression", sqltree::literal_number("2")}})},
       {"expression", sqltree::literal_number("1")}});
  return sqltree::make(Kind::Coalesce, {{"this", signed_match},
                                        {"expressions", NodeList{sqltree::literal_number("0")}}});
}

// The greatest (ANY) or least (ALL) of the coded matches read back as TRUE, FALSE or NULL; no
// match at all is FALSE or TRUE.
SqlglotNode kleene_answer(bool any, SqlglotNode extreme) {
  // For ALL, the codes 1 and 0 have the least value 0, which NULLIF turns into NULL: unknown. The
  // codes 1, 0 and -1 have the least value -1, and -1 > 0 is FALSE, since one failed pattern
  // decides the answer whatever the unknown one is.
  const SqlglotNode folded = sqltree::make(
      Kind::Coalesce, {{"this", std::move(extreme)},
                       {"expressions", NodeList{any ? sqltree::neg(sqltree::literal_number("1"))
                                                    : sqltree::literal_number("1")}}});
  return sqltree::gt(
      sqltree::make(Kind::Nullif, {{"this", folded}, {"expression", sqltree::literal_number("0")}}),
      sqltree::literal_number("0"));
}

// The list's three-valued answer (see kKleeneMatch).
SqlglotNode list_match(const SqlgBuild& b, bool ilike, bool any) {
  // Returns the fold before any negation; quantified_case puts the NOT around it.
  const auto language = b.ctx->base_language;
  const SqlglotNode patterns = lowered(b, "patterns");
  if (language == LanguageEnum::DATAFUSION) {
    // The pattern is a column of the subquery here and no lambda parameter, so it is a quoted
    // identifier under the same name that _sqlg_df_select_unnest receives. It is matched as
    // written, without the closing that the other dialects get below.
    const SqlglotNode match = pattern_match(b, ilike, sqltree::to_identifier(kPatternVar, true));
    // An aggregate without GROUP BY returns one row even when there is nothing to unnest, so the
    // subquery has a value for an empty list too: the extreme is NULL and kleene_answer supplies
    // the answer.
    const SqlglotNode aggregate = kleene_answer(
        any, sqltree::make(any ? Kind::Max : Kind::Min, {{"this", kleene_match(match)}}));
    const SqlglotNode select = sqltree::make(
        Kind::Select,
        {{"expressions", NodeList{aggregate}},
         {"from_",
          sqltree::make(Kind::From, {{"this", _sqlg_df_select_unnest(patterns, kPatternVar)}})}});
    return sqltree::make(Kind::Subquery, {{"this", select}});
  }
  const SqlglotNode var = sqltree::to_identifier(kPatternVar);
  // The pattern is closed before pattern_match sees it, so a case-blind match folds the closed
  // text, in the same order as the templates.
  const SqlglotNode match = pattern_match(b, ilike, comparison::detail::like_name_closed(b, var));
  const auto lambda = [&var](SqlglotNode body) {
    return sqltree::make(Kind::Lambda,
                         {{"this", std::move(body)}, {"expressions", NodeList{var->copy()}}});
  };
  // The match goes in uncoded: Trino's functions work on the booleans and their NULLs directly.
  if (language == LanguageEnum::TRINO)
    return sqlg::sqlg_func(any ? "any_match" : "all_match", {patterns, lambda(match)});
  return kleene_answer(
      any, sqlg::sqlg_func(
               any ? "list_max" : "list_min",
               {sqltree::make(Kind::Transform,
                              {{"this", patterns}, {"expression", lambda(kleene_match(match))}})}));
}

// The tree of what case_text writes, with the same three branches in the same order. A branch
// changed in one has to be changed in the other.
SqlglotNode quantified_case(const SqlgBuild& b, bool ilike, std::string_view quant, bool negated) {
  const std::string key = quant_key(ilike, quant, negated);
  const SqlglotNode e = lowered(b, "expr1");
  const SqlglotNode arr = lowered(b, "patterns");
  NodeList nulls{sqltree::is_(e, sqltree::null()), sqltree::is_(arr, sqltree::null())};
  // Without a named escape the clause holds a literal backslash, which cannot be NULL, so no test
  // is needed.
  if (b.ne(b.p("escape")))
    nulls.push_back(sqltree::is_(lowered(b, "escape"), sqltree::null()));
  const SqlglotNode null_test = sqltree::or_(nulls, false);
  // The list already stands in the NULL test, so the length takes a copy of it.
  const SqlglotNode empty_test = sqltree::eq(
      sqltree::make(Kind::ArraySize, {{"this", arr->copy()}}), sqltree::literal_number("0"));
  SqlglotNode otherwise = list_match(b, ilike, combines_any(key));
  // The parentheses keep the whole fold, which ends in a comparison on two of the three targets,
  // under the NOT.
  if (negates_result(key))
    otherwise = sqltree::not_(sqltree::paren(otherwise, false), false);
  return sqltree::make(
      Kind::Case,
      {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", null_test}, {"true", sqltree::null()}}),
                        sqltree::make(Kind::If, {{"this", empty_test},
                                                 {"true", sqltree::boolean(
                                                              _sqlg_quant_empty_result(key))}})}},
       {"default", otherwise}});
}

// The list becomes the right operand of a single LIKE, with no CASE around it, like the templates
// of pg_quant_templates.
SqlglotNode pg_quantified(const SqlgBuild& b, bool ilike, std::string_view quant, bool negated) {
  const std::string key = quant_key(ilike, quant, negated);
  const SqlglotNode patterns = lowered(b, "patterns");
  // The NONE forms take the ANY node and rely on the negation below: 'hello' LIKE NONE ('%z%') is
  // written as NOT ('hello' LIKE ANY ...).
  const SqlglotNode quantifier =
      sqltree::make(combines_any(key) ? Kind::Any : Kind::All, {{"this", patterns}});
  SqlglotNode like =
      with_escape(sqltree::make(ilike ? Kind::ILike : Kind::Like,
                                {{"this", lowered(b, "expr1")}, {"expression", quantifier}}),
                  b);
  // NOT goes around the match together with its ESCAPE clause, so the escape still belongs to the
  // LIKE.
  return negates_result(key) ? sqltree::not_(like, false) : like;
}

// --- Definitions
// -----------------------------------------------------------------------------------

const char* const kNotesLikeQ =
    "- Keyword form: `LIKE ANY (pat1, pat2, \u2026)` (and `ALL` / `NONE`), optional `ESCAPE "
    "escape`; callable / chained forms use `ARRAY(...)` / `ARRAY[...]` for patterns and an "
    "optional third `escape` argument\n"
    "- Wildcards `%` and `_` in each pattern\n"
    "- Case-sensitive LIKE per pattern\n"
    "- `ANY`: TRUE if at least one pattern matches\n"
    "- `ALL`: TRUE if every pattern matches (empty pattern list is vacuously TRUE)\n"
    "- `NONE`: TRUE if no pattern matches (empty list: TRUE)\n"
    "- NULL `expr1` or NULL `patterns` \u2192 NULL\n"
    "- BigQuery: this form is not available (denylist)";

const char* const kNotesIlikeQ =
    "- Keyword form: `ILIKE ANY (pat1, pat2, \u2026)` (and `ALL` / `NONE`), optional `ESCAPE "
    "escape`; callable / chained forms use `ARRAY(...)` / `ARRAY[...]` and an optional third "
    "`escape` argument\n"
    "- Wildcards `%` and `_` in each pattern\n"
    "- Case-insensitive ILIKE per pattern where the dialect supports it; otherwise lowercasing "
    "is used in translation\n"
    "- Same ANY / ALL / NONE rules as `LIKE_*` on arrays\n"
    "- NULL `expr1` or NULL `patterns` \u2192 NULL\n"
    "- BigQuery: this form is not available (denylist)";

const char* const kUnifiedOpNotes =
    "- **Scalar `ILIKE` / `NOT ILIKE`**: same `%` and `_` wildcards as `LIKE`; case folding "
    "follows the backing engine / dialect (e.g. Trino compares lowercased VARCHARs).\n"
    "- **Quantifiers `ANY` / `ALL` / `NONE`**: keyword syntax is `LIKE ANY (pat1, pat2, \u2026)` "
    "or `ILIKE ALL (\u2026)`; patterns are still typed as `ARRAY(VARCHAR)`. Callable forms use "
    "`LIKE_*` / `ILIKE_*` with an `ARRAY` argument.\n"
    "- Predicate spellings such as **`NOT`** \u2026 **`LIKE ANY`** \u2026 are registered as "
    "internal names (`NOT_LIKE_ANY`, \u2026) for translation only \u2014 they do not get "
    "standalone documentation pages.\n"
    "- Scalar case-sensitive **`LIKE`** without `ANY`/`ALL`/`NONE` stays on the dedicated "
    "**LIKE** / **NOT LIKE** operator pages.";

// One set of types for each parameter and a last one for the result. EMPTY beside VARCHAR lets a
// call leave the escape out.
std::vector<std::pair<dm::FunctionSignature, value::Value>> sig3() {
  return dm::generate_signatures(
      {{DT::VARCHAR}, {DT::ARRAYVARCHAR}, {DT::VARCHAR, DT::EMPTY}, {DT::BOOLEAN}});
}

// The parameters are described in the order of `positions` in make_quant, with the escape marked
// optional.
dm::FunctionDocPtr fn_doc_like_array(std::string description, std::string notes) {
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = 0,
      .tags = {dm::Tag::SKIP_HOMEPAGE},
      .signatures = {DocSignature{
          .parameters = {DocParam("expr1", "VARCHAR", "String to test"),
                         DocParam("patterns", "ARRAY(VARCHAR)",
                                  "Wildcard patterns (`%`, `_`); same escape rules as `LIKE`"),
                         DocParam("escape", "VARCHAR",
                                  "Escape character for `%` / `_` in each pattern", true)},
          .return_type = DocReturn("BOOLEAN", "TRUE, FALSE, or NULL following three-valued logic "
                                              "for NULL inputs or pattern elements")}},
      .notes = std::move(notes),
  });
}

// One quantified function in the forms its makers need. The fields overlap and have to agree: the
// templates are chosen by `name`, the tree by `ilike`, `quant` and `negated`, so a mismatch would
// give a function whose two forms answer differently.
struct Quant {
  const char* name;
  // Used for printing the call back in its keyword form; whether case counts in the match is
  // decided by `ilike`.
  const char* like_kw;
  const char* quant;
  bool ilike;
  // Also decides that the function is INTERNAL and is printed with NOT.
  bool negated;
};

// The write counts at the end follow case_text: the string twice and the list three times on the
// three runtimes that use the CASE. The SQL template writes each of them once and is not listed. A
// change to the number of times case_text names an argument has to be carried over here.
FunctionConfig make_quant(const Quant& q) {
  // The serving template is given the canonical name because serving_sql expects it, while the
  // other three functions convert the name themselves. BigQuery has no template and stands in the
  // denylist.
  FunctionConfig c{
      .name = q.name,
      .category = q.negated ? Cat::INTERNAL : Cat::COMPARISON__PATTERN_MATCHING,
      .templates = {{LanguageEnum::DUCKDB, _duck_sql(q.name, q.ilike)},
                    {LanguageEnum::DATAFUSION, serving_sql(_canonical_quant_name(q.name), q.ilike)},
                    {LanguageEnum::TRINO, _trino_sql(q.name, q.ilike)},
                    {LanguageEnum::SQL, _pg_sql(q.name, q.ilike)}},
      .positions = std::vector<std::string>{"expr1", "patterns", "escape"},
      .eval_strategy = std::vector<EvalStrategyEnum>(3, EvalStrategyEnum::DYNAMIC_FULL),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sig3(),
      .sqlglot_builder = sqlg::sqlglot_builder(
          std::string("_sqlg_builder_for_quant"),
          [ilike = q.ilike, quant = std::string(q.quant), negated = q.negated](const SqlgBuild& b) {
            // The values it uses are captured as copies, the keyword as a string of its own, so
            // the builder does not depend on `q`, which callers pass as a temporary.
            return _sqlg_quantified_like(b, ilike, quant, negated);
          }),
      .formatting_function =
          q.negated
              ? format::not_like_quantified_format(q.like_kw, q.quant, format::Prec::PREDICATE)
              : format::like_quantified_format(q.like_kw, q.quant, format::Prec::PREDICATE),
      .has_operator_form = true,
      .denylist = std::vector<std::string>{"BIGQUERY"},
      .argument_writes = {{.param = "expr1",
                           .times = 2,
                           .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::TRINO,
                                         shared::LanguageEnum::DATAFUSION}},
                          {.param = "patterns",
                           .times = 3,
                           .languages = {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::TRINO,
                                         shared::LanguageEnum::DATAFUSION}}},
  };
  return c;
}

// A public quantified function: documented, linked to the operator page, with its two examples.
FunctionConfig public_quant(const Quant& q, std::string desc, std::string call, std::string quelm) {
  FunctionConfig c = make_quant(q);
  // The notes follow `ilike`, as the two families differ in how they treat letter case.
  c.doc = fn_doc_like_array(std::move(desc), q.ilike ? kNotesIlikeQ : kNotesLikeQ);
  c.linked_operators = {_LIKE_ILIKE_PATTERNS_OP};
  const std::string name = q.name;
  const std::string chained = [&] {
    // ('hello').LIKE_ANY(ARRAY[...]) from LIKE_ANY('hello', ARRAY[...]).
    const std::size_t open = call.find('(');
    const std::size_t comma = call.find(", ARRAY");
    // Needs a call of the form NAME(text, ARRAY...). In LIKE_ANY('hello', ARRAY['%el%', '%lo'])
    // the bracket is at 8 and the comma at 16, so the 7 characters from 9 are 'hello' with its
    // quotes. The rest from 18 starts at ARRAY and already ends with the closing bracket, so none
    // is added.
    return "(" + call.substr(open + 1, comma - open - 1) + ")." + name + "(" +
           call.substr(comma + 2);
  }();
  // Both examples expect true, so `call` and `quelm` must describe a match that holds. The keyword
  // in the text is the name with its underscores turned into spaces: LIKE_ANY gives LIKE ANY.
  c.examples =
      Examples()
          .label(name + " \u2014 functional call")
          .ex(call, quelm, "true",
              "`" + name + "(expr, patterns)` matches keyword `" + replaced(name, "_", " ") + "`")
          .label(name + " \u2014 chained")
          .ex(chained, quelm, "true", "Receiver is the string; argument is the pattern array")
          .done();
  return c;
}

// Like sig3, but with a single VARCHAR as the pattern in place of an array.
std::vector<std::pair<dm::FunctionSignature, value::Value>> ilike_signatures() {
  return dm::generate_signatures(
      {{DT::VARCHAR}, {DT::VARCHAR}, {DT::VARCHAR, DT::EMPTY}, {DT::BOOLEAN}});
}

// A pattern from a column is closed before it is folded (like_pattern_closed_template).
std::string binary_template(const char* source, const std::string& escape = kEsc,
                            const std::string& pattern = kJ2) {
  // The string is put in before the pattern, and the escape last, so a placeholder that came in
  // with the pattern text would be met by the ESCAPE replacement alone.
  std::string t = replaced(source, "__EXPR1__", kJ1);
  t = replaced(t, "__EXPR2__", pattern);
  return replaced(t, "__ESC__", escape);
}

FunctionConfig binary_ilike(bool negated) {
  // Puts NOT around a finished match. It is needed where the match is a LIKE over lowered text,
  // which has no NOT ILIKE spelling to use.
  const auto negate = [negated](const std::string& match) {
    return negated ? "(NOT " + match + ")" : match;
  };
  const std::string plain_duck =
      negated ? "(__EXPR1__ NOT ILIKE __EXPR2____ESC__)" : "(__EXPR1__ ILIKE __EXPR2____ESC__)";
  // In spite of its name this text is the serving runtime's template: the pattern stays as written
  // and a named escape gets no fold. DuckDB gets `folded_duck`.
  const std::string duck = binary_template(plain_duck.c_str());
  // With a named escape both sides are lowered and compared with LIKE; without one the plain ILIKE
  // stays. The closed pattern replaces __EXPR2__ inside the fold as well, so closing comes before
  // folding in the resulting SQL.
  const std::string folded_duck = binary_template(
      when_escape_named(
          negate("(LOWER(__EXPR1__) LIKE " + duck_folded_pattern("__EXPR2__") + "__ESC__)"),
          plain_duck)
          .c_str(),
      kEsc, comparison::detail::like_pattern_closed_template(LanguageEnum::DUCKDB, true));
  // The pattern is cast and lowered in either branch. Closing is done inside the cast, because the
  // closed text replaces __EXPR2__ there.
  const std::string trino = binary_template(
      negate("(LOWER(CAST(__EXPR1__ AS VARCHAR)) LIKE " +
             when_escape_named(trino_folded_pattern("CAST(__EXPR2__ AS VARCHAR)"),
                               "LOWER(CAST(__EXPR2__ AS VARCHAR))") +
             "__ESC__)")
          .c_str(),
      kEsc, comparison::detail::like_pattern_closed_template(LanguageEnum::TRINO, true));
  // BigQuery's pattern is rewritten for its backslash escape.
  const std::string bq_match =
      "(LOWER(" + bigquery_fold("__EXPR1__") + ") LIKE LOWER(" + bigquery_fold("__PAT__") + "))";
  // BigQuery's LIKE has no ESCAPE clause, so the escape text is empty and the pattern has its own
  // placeholder, filled with the rewritten pattern after the others. Both sides pass through
  // bigquery_fold before LOWER.
  const std::string bq =
      replaced(binary_template((negated ? "(NOT " + bq_match + ")" : bq_match).c_str(), ""),
               "__PAT__", comparison::detail::bigquery_like_pattern());
  const std::string name = negated ? "NOT_ILIKE" : "ILIKE";
  const std::string keyword = negated ? "NOT ILIKE" : "ILIKE";
  // Chosen so that both forms give true for 'Ab': it begins with a when case is ignored, and it
  // does not begin with z.
  const std::string pattern = negated ? "'z%'" : "'a%'";
  const std::string quelm = "('Ab' " + keyword + " " + pattern + ")";
  // NOT_ILIKE is a public function with its own documentation, unlike the negated quantified
  // forms, which are INTERNAL.
  return FunctionConfig{
      .name = name,
      .category = Cat::COMPARISON__PATTERN_MATCHING,
      .templates = {{LanguageEnum::DUCKDB, folded_duck},
                    {LanguageEnum::TRINO, trino},
                    {LanguageEnum::DATAFUSION, duck},
                    {LanguageEnum::BIGQUERY, bq}},
      .positions = std::vector<std::string>{"expr1", "expr2", "escape"},
      .eval_strategy = std::vector<EvalStrategyEnum>(3, EvalStrategyEnum::DYNAMIC_FULL),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = ilike_signatures(),
      .sqlglot_builder = sqlg::sqlglot_builder(
          negated ? "_sqlg_not_ilike" : "_sqlg_ilike",
          [negated](const SqlgBuild& b) { return _sqlg_binary_ilike(b, negated); }),
      .formatting_function =
          format::binary_keyword(keyword, "expr1", "expr2", format::Prec::PREDICATE),
      .has_operator_form = true,
      .linked_operators = {_LIKE_ILIKE_PATTERNS_OP},
      .doc = FunctionDoc::create({
          .description = negated ? "Negated case-insensitive wildcard match."
                                 : "Case-insensitive wildcard match between two strings.",
          .display_order = 0,
          .tags = {dm::Tag::SKIP_HOMEPAGE},
          .signatures = {DocSignature{
              .parameters = {DocParam("expr1", "VARCHAR", "String to match"),
                             DocParam("expr2", "VARCHAR", "Pattern"),
                             DocParam("escape", "VARCHAR", "Escape character", true)},
              .return_type = DocReturn("BOOLEAN", "TRUE, FALSE, or NULL")}},
          .notes = negated ? "Opposite of ILIKE; same wildcards as LIKE."
                           : "Uses the same `%` and `_` wildcards as LIKE.",
      }),
      .examples = Examples()
                      .label(name + " \u2014 functional call")
                      .ex(name + "('Ab', " + pattern + ")", quelm, "true",
                          "`" + name + "(expr, pattern)` matches keyword `" + keyword + "`")
                      .label(name + " \u2014 chained")
                      .ex("('Ab')." + name + "(" + pattern + ")", quelm, "true",
                          "Receiver is the string; argument is the pattern")
                      .done(),
  };
}

} // namespace

// --- Templates ----------------------------------------------------------------------------------

std::string _canonical_quant_name(std::string_view name) {
  // NOT_ILIKE_ANY becomes NOT_LIKE_ANY, and a name without ILIKE comes back unchanged, so
  // converting twice does no harm. The NOT prefix and the quantifier stay, as the tables depend on
  // them.
  return replaced(std::string(name), "ILIKE", "LIKE");
}

// `ilike` is passed on separately because the canonical name no longer shows it: the name shapes
// the CASE and the fold, and `ilike` shapes the match inside it.
std::string _duck_sql(std::string_view name, bool ilike) {
  return apply_quant_placeholders(case_text(_canonical_quant_name(name), Fold::DUCKDB),
                                  duck_inner(ilike));
}

// The CASE is the same as DuckDB's but for the length function and the fold, which Trino does with
// any_match or all_match.
std::string _trino_sql(std::string_view name, bool ilike) {
  return apply_quant_placeholders(case_text(_canonical_quant_name(name), Fold::TRINO),
                                  trino_inner(ilike));
}

// Writes the operator straight into the plain template. The patterns are neither closed nor folded
// here, and a name outside the table throws.
std::string _pg_sql(std::string_view name, bool ilike) {
  std::string t = lookup(pg_quant_templates(), _canonical_quant_name(name));
  t = replaced(t, "__EXPR1__", kJ1);
  t = replaced(t, "__PATTERNS__", kJP);
  t = replaced(t, "__OP__", ilike ? "ILIKE" : "LIKE");
  return replaced(t, "__ESC__", kEsc);
}

// Draws two branches, a quantified match and the scalar ILIKE; the NOT spellings are not drawn.
std::string _rr_like_ilike_patterns() {
  return "Diagram(\n"
         "  Choice(0,\n"
         "    Sequence(\n"
         "      NonTerminal(\"expr1\"),\n"
         "      Choice(0, Terminal(\"LIKE\"), Terminal(\"ILIKE\")),\n"
         "      Choice(0, Terminal(\"ANY\"), Terminal(\"ALL\"), Terminal(\"NONE\")),\n"
         "      Terminal(\"(\"),\n"
         "      NonTerminal(\"pat1, pat2, \u2026\"),\n"
         "      Terminal(\")\")\n"
         "    ),\n"
         "    Sequence(\n"
         "      NonTerminal(\"expr1\"),\n"
         "      Terminal(\"ILIKE\"),\n"
         "      NonTerminal(\"pattern\")\n"
         "    )\n"
         "  )\n"
         ")";
}

// --- Syntax trees -------------------------------------------------------------------------------

SqlglotNode _sqlg_escape(const SqlgBuild& b) {
  // A single backslash is the default, the same as in the templates' kEsc, so both forms of a call
  // read a pattern alike.
  const auto escape = b.p("escape");
  if (b.ne(escape))
    return b.recurse(escape);
  return text("\\");
}

SqlglotNode _sqlg_binary_ilike(const SqlgBuild& b, bool not_ilike) {
  const SqlglotNode left = lowered(b, "expr1");
  const SqlglotNode raw = lowered(b, "expr2");
  // A tree that comes back here is a pattern already rewritten for its escape, so the match gets
  // no ESCAPE clause. An empty result leads to the common path below.
  if (SqlglotNode rewritten = comparison::detail::bigquery_like_under_escape(b, raw)) {
    SqlglotNode like = case_blind_match(b, left, rewritten);
    return not_ilike ? sqltree::not_(like, false) : like;
  }
  // The pattern is closed first and then folded, as in the templates, and NOT is put around the
  // match with its ESCAPE clause.
  const SqlglotNode right = comparison::detail::like_pattern_closed(b, raw, true);
  SqlglotNode like = with_escape(case_blind_match(b, left, right), b);
  return not_ilike ? sqltree::not_(like, false) : like;
}

// Over no patterns ANY is FALSE, and ALL and NONE are TRUE; a NOT in the name turns each round.
// The values must fit combines_any and negates_result: NOT_LIKE_ALL is the ALL fold, TRUE when
// empty, negated to FALSE. The key must be canonical, else the lookup throws.
bool _sqlg_quant_empty_result(std::string_view quant_key) {
  static const std::map<std::string, bool, std::less<>> table = {
      {"LIKE_ANY", false},    {"LIKE_ALL", true},      {"LIKE_NONE", true},
      {"NOT_LIKE_ANY", true}, {"NOT_LIKE_ALL", false}, {"NOT_LIKE_NONE", false}};
  return lookup(table, quant_key);
}

// The choice of targets mirrors the templates: the three runtimes with a CASE template get the
// CASE tree, and the others the plain ANY or ALL.
SqlglotNode _sqlg_quantified_like(const SqlgBuild& b, bool ilike, std::string_view quant,
                                  bool negated) {
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::DATAFUSION ||
      language == LanguageEnum::TRINO)
    return quantified_case(b, ilike, quant, negated);
  return pg_quantified(b, ilike, quant, negated);
}

// --- The catalogue
// --------------------------------------------------------------------------------

OperatorConfig like_ilike_patterns_operator() {
  // Each example gives the input, its expected SQL value and the expected result, grouped under
  // the label before it. 'hello' LIKE 'HELLO' is there to show FALSE where ILIKE would hold.
  Examples examples;
  examples.label("LIKE")
      .ex("'hello' LIKE 'h%'", "TRUE", "true", "Starts with 'h'")
      .ex("'hello' LIKE 'HELLO'", "FALSE", "false", "Case-sensitive")
      .label("LIKE ANY")
      .ex("'hello' LIKE ANY ('%el%', '%lo')", "TRUE", "true",
          "Matches one of the patterns (LIKE is case-sensitive)")
      .ex("'hello' LIKE ANY ('z%')", "FALSE", "false", "No pattern matches")
      .label("LIKE ALL")
      .ex("'hello' LIKE ALL ('%e%', '%o')", "TRUE", "true", "Both patterns match")
      .ex("'hello' LIKE ALL ('%e%', '%z')", "FALSE", "false", "One pattern fails")
      .label("LIKE NONE")
      .ex("'hello' LIKE NONE ('%z%', '%q%')", "TRUE", "true", "No pattern matches")
      .ex("'hello' LIKE NONE ('%ell%')", "FALSE", "false", "A pattern matches")
      .label("ILIKE")
      .ex("'Hello' ILIKE 'h%'", "TRUE", "true", "Prefix, case-insensitive")
      .ex("'Hello' ILIKE '%O'", "TRUE", "true", "Suffix")
      .label("ILIKE ANY")
      .ex("'Hello' ILIKE ANY ('%el%', '%lo')", "TRUE", "true", "Case-insensitive any match")
      .label("ILIKE ALL")
      .ex("'Hello' ILIKE ALL ('%e%', '%o')", "TRUE", "true", "Both patterns match ignoring case")
      .label("ILIKE NONE")
      .ex("'Hello' ILIKE NONE ('%z%')", "TRUE", "true", "No case-insensitive match")
      .label("NOT LIKE")
      .ex("'hello' NOT LIKE 'world'", "TRUE", "true", "No match")
      .ex("'hello' NOT LIKE 'h%'", "FALSE", "false", "Does match prefix")
      .label("NOT ILIKE")
      .ex("'Hello' NOT ILIKE 'z%'", "TRUE", "true", "No match");
  // The functions link to this page through the same name constant, and the page lists them in
  // return. The negated quantified functions are left out, as they are internal.
  return OperatorConfig{
      .name = _LIKE_ILIKE_PATTERNS_OP,
      .display_name = "LIKE multiple",
      .category = Cat::COMPARISON__PATTERN_MATCHING,
      .doc = OperatorDoc::create({
          .description = "Case-sensitive or case-insensitive pattern matching: `LIKE` / `ILIKE` "
                         "with `ANY`, `ALL`, or `NONE` and a parenthesized pattern list, plus "
                         "binary `ILIKE` / `NOT ILIKE` on scalars.",
          .display_order = 300,
          .text_diagram = "expr1 (LIKE|ILIKE) (ANY|ALL|NONE) (pat1, pat2, \u2026)  \u00b7  expr1 "
                          "ILIKE pattern",
          .railroad_diagram = _rr_like_ilike_patterns(),
          .notes = kUnifiedOpNotes,
      }),
      .examples = examples.done(),
      .linked_functions =
          std::vector<std::string>{"LIKE", "LIKE_ANY", "LIKE_ALL", "LIKE_NONE", "ILIKE",
                                   "ILIKE_ANY", "ILIKE_ALL", "ILIKE_NONE", "NOT_LIKE", "NOT_ILIKE"},
  };
}

// The braces give the name, the printed keyword, the quantifier, then `ilike` and `negated`; the
// two flags have to match the name.
FunctionConfig like_any_fn() {
  return public_quant({"LIKE_ANY", "LIKE", "ANY", false, false},
                      "TRUE if the string matches LIKE for at least one pattern in an array.",
                      "LIKE_ANY('hello', ARRAY['%el%', '%lo'])",
                      "('hello' LIKE ANY ('%el%', '%lo'))");
}
FunctionConfig like_all_fn() {
  return public_quant({"LIKE_ALL", "LIKE", "ALL", false, false},
                      "TRUE if the string matches LIKE for every pattern in an array.",
                      "LIKE_ALL('hello', ARRAY['%e%', '%o'])", "('hello' LIKE ALL ('%e%', '%o'))");
}
// The patterns miss the string on purpose: NONE is true when nothing matches, and public_quant
// expects true.
FunctionConfig like_none_fn() {
  return public_quant({"LIKE_NONE", "LIKE", "NONE", false, false},
                      "TRUE if the string matches LIKE for no pattern in an array.",
                      "LIKE_NONE('hello', ARRAY['%z%', '%q%'])",
                      "('hello' LIKE NONE ('%z%', '%q%'))");
}
// Gives the same answers as LIKE_NONE, but is printed with NOT and carries no documentation,
// examples or operator link, since it is built by make_quant alone.
FunctionConfig not_like_any_fn() {
  return make_quant({"NOT_LIKE_ANY", "LIKE", "ANY", false, true});
}
// TRUE as soon as one pattern fails: for 'hello' and ('%e%', '%z') the codes are 1 and -1, the
// least is -1, the fold is FALSE and NOT makes it TRUE.
FunctionConfig not_like_all_fn() {
  return make_quant({"NOT_LIKE_ALL", "LIKE", "ALL", false, true});
}
// The two negations cancel out, so this is the ANY fold without a NOT and answers as LIKE_ANY
// does.
FunctionConfig not_like_none_fn() {
  return make_quant({"NOT_LIKE_NONE", "LIKE", "NONE", false, true});
}
// The first pattern fails and the second matches, which shows that one match is enough.
FunctionConfig ilike_any_fn() {
  return public_quant({"ILIKE_ANY", "ILIKE", "ANY", true, false},
                      "TRUE if the string matches ILIKE for at least one pattern in an array.",
                      "ILIKE_ANY('Hello', ARRAY['%xx%', '%ll%'])",
                      "('Hello' ILIKE ANY ('%xx%', '%ll%'))");
}
FunctionConfig ilike_all_fn() {
  return public_quant({"ILIKE_ALL", "ILIKE", "ALL", true, false},
                      "TRUE if the string matches ILIKE for every pattern in an array.",
                      "ILIKE_ALL('Hello', ARRAY['%e%', '%o'])",
                      "('Hello' ILIKE ALL ('%e%', '%o'))");
}
FunctionConfig ilike_none_fn() {
  return public_quant({"ILIKE_NONE", "ILIKE", "NONE", true, false},
                      "TRUE if the string matches ILIKE for no pattern in an array.",
                      "ILIKE_NONE('Hello', ARRAY['%z%'])", "('Hello' ILIKE NONE ('%z%'))");
}
// The ILIKE forms share the keys of their LIKE counterparts; the first flag is what makes the
// match case-blind.
FunctionConfig not_ilike_any_fn() {
  return make_quant({"NOT_ILIKE_ANY", "ILIKE", "ANY", true, true});
}
FunctionConfig not_ilike_all_fn() {
  return make_quant({"NOT_ILIKE_ALL", "ILIKE", "ALL", true, true});
}
FunctionConfig not_ilike_none_fn() {
  return make_quant({"NOT_ILIKE_NONE", "ILIKE", "NONE", true, true});
}
FunctionConfig ilike_fn() {
  return binary_ilike(false);
}
FunctionConfig not_ilike_fn() {
  return binary_ilike(true);
}

} // namespace like_quantified

// Returns a reference to a table with static storage, so it stays valid for the whole run of the
// program.
const functions::CatalogueModule& like_quantified_module() {
  using namespace like_quantified;
  using functions::function_entry;
  using functions::operator_entry;
  // The table holds pointers to the makers and not finished configurations, so nothing is built
  // here. It must be static, because `module` below refers to it beyond the end of this call. A
  // new function needs its entry here to be part of the catalogue.
  static constexpr functions::CatalogueEntry entries[] = {
      operator_entry("LIKE_ILIKE_PATTERNS_OP", like_ilike_patterns_operator,
                     "like_ilike_patterns_operator"),
      function_entry("LIKE_ANY", like_any_fn, "like_any_fn"),
      function_entry("LIKE_ALL", like_all_fn, "like_all_fn"),
      function_entry("LIKE_NONE", like_none_fn, "like_none_fn"),
      function_entry("NOT_LIKE_ANY", not_like_any_fn, "not_like_any_fn"),
      function_entry("NOT_LIKE_ALL", not_like_all_fn, "not_like_all_fn"),
      function_entry("NOT_LIKE_NONE", not_like_none_fn, "not_like_none_fn"),
      function_entry("ILIKE_ANY", ilike_any_fn, "ilike_any_fn"),
      function_entry("ILIKE_ALL", ilike_all_fn, "ilike_all_fn"),
      function_entry("ILIKE_NONE", ilike_none_fn, "ilike_none_fn"),
      function_entry("NOT_ILIKE_ANY", not_ilike_any_fn, "not_ilike_any_fn"),
      function_entry("NOT_ILIKE_ALL", not_ilike_all_fn, "not_ilike_all_fn"),
      function_entry("NOT_ILIKE_NONE", not_ilike_none_fn, "not_ilike_none_fn"),
      function_entry("ILIKE", ilike_fn, "ilike_fn"),
      function_entry("NOT_ILIKE", not_ilike_fn, "not_ilike_fn"),
  };
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.sql.like_quantified", entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
