// The query formatter: the feature catalogue of one parsed statement back as canonical Quelm text,
// with the user's comments kept.
//
// Two layouts. The clause-list layout writes the statement from explicit lists of feature names per
// clause (CONST, WITH, SELECT, FOR), plus USE namespaces, FROM tables, the tail clauses of the
// query attributes and a closing block of the comments the parse could not anchor. The legacy
// layout writes a flat list of names, sorted and grouped by the clause each feature records (WITH,
// SELECT, FOR and the tail clauses only).
//
// A clause of several items prints its keyword alone and each item on a line of its own one step
// (four columns) in, a comma directly after every item but the last. A comment prints once, where
// its owner puts it: comments beside clause items here, comments inside expressions by the
// expression formatter, unanchored comments only in the closing block.
//
// Nothing is caught: an error of a lookup, a clause builder or the expression formatter reaches the
// caller, and no partial text is returned. The catalogue is read, never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "components/translator/format/doc.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator::format {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::FeatureName;
using datamodel::LocalFeatures;
using datamodel::QueryAttributes;
using shared::QueryClauseEnum;

using FeatureList = std::vector<FeatureName>;
using Clause = std::optional<QueryClauseEnum>;

// --- Module constants -------------------------------------------------------------------------

inline constexpr std::string_view _UNRECOGNISED_COMMENTS_LINE = "-- unrecognized comments";
inline constexpr std::string_view _SECTION_PREFIX = "[SECTION]";
inline constexpr std::string_view _UNRECOGNIZED_PREFIX = "[UNRECOGNIZED]";
// "BIND_VALUES", "BIND_VALUE", "BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET".
inline constexpr std::string_view _BIND_FUNCTIONS[] = {
    "BIND_VALUES", "BIND_VALUE", "BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};
bool is_bind_function(std::string_view function_name);

// --- Entry ------------------------------------------------------------------------------------

// The comments written before and after a name of a nested query's select list that is a field
// of the enclosing feature's rows, not a feature: the list writes them beside the name.
struct FieldComments {
  std::vector<std::string> leading;
  std::vector<std::string> trailing;
};

// The feature definitions and clause items built for one catalogue and one layout (width, case,
// strictness), reused by every statement formatted with both, and the text printed of those
// items: the incremental queries of an EXPLAIN each repeat the items of the features before the
// one they add, so each is built and printed once. Documents are immutable, so one item may sit in
// many statements.
struct FeatureDefMemo {
  std::unordered_map<std::string, DocPtr> docs;
  struct Item {
    DocPtr def; // the definition the item was built around, held so that its address stays its
    DocPtr doc;
    // The comments the item gave the statement's closing block, given again with each use.
    std::vector<std::string> displaced = {};
  };
  // An item is found by its definition, its clause, its place (last or not) and the occurrence
  // of its name in the clause.
  struct ItemKey {
    const Doc* def;
    std::size_t occurrence;
    int clause; // -1 for none
    bool last;
    bool names_from_enclosing_query;
    bool displacing; // a statement collects the comments its items cannot hold
    bool operator==(const ItemKey&) const = default;
  };
  struct ItemKeyHash {
    std::size_t operator()(const ItemKey& k) const {
      return std::hash<const Doc*>{}(k.def) ^ (k.occurrence * 0x9E3779B97F4A7C15ull) ^
             (static_cast<std::size_t>(k.clause + 1) << 2) ^ (k.last ? 1u : 0u) ^
             (k.names_from_enclosing_query ? 2u : 0u) ^ (k.displacing ? 4u : 0u);
    }
  };
  std::unordered_map<ItemKey, Item, ItemKeyHash> items;
  // The definitions of nested bindings with their keyword, by name.
  std::unordered_map<std::string, Item> nested_binds;
  PrintMemo printed;
  // Whether a feature of the catalogue holds an unrecognised comment; none before it is read.
  std::optional<bool> any_unrecognized;
};

struct FormatQuelmOptions {
  std::optional<FeatureList> const_features = std::nullopt;
  // Any of these three given selects the clause-list layout.
  std::optional<FeatureList> with_features = std::nullopt;
  std::optional<FeatureList> select_features = std::nullopt;
  std::optional<FeatureList> for_features = std::nullopt;
  // The only feature input of the legacy layout.
  std::optional<FeatureList> features_to_format = std::nullopt;
  std::optional<FeatureList> select_feature_names = std::nullopt; // no effect on the text
  // Select items printed by name only: features that another statement of the script defines.
  std::optional<FeatureList> reference_only = std::nullopt;
  // true: a line "CREATE FEATURES AS" opens the statement; a non-empty text: that text is the line.
  std::variant<bool, std::string> is_create = false;
  std::int64_t width = 80;
  bool has_trace = false;
  bool has_for_cross = false;
  std::optional<std::vector<std::string>> extra_unrecognized_comments = std::nullopt;
  // Comments of the request no place of the layout printed: they close the statement, with the
  // unplaced ones, whatever definition the parse gave them to.
  std::vector<std::string> kept_comments = {};
  std::optional<std::vector<std::string>> from_tables = std::nullopt;
  std::optional<std::vector<std::optional<std::string>>> from_aliases = std::nullopt;
  // The comments written beside each FROM table, one list a table: after it on its line.
  std::vector<std::vector<std::string>> from_table_comments = {};
  // Records {"namespace": text, "alias": text or none}, or none.
  value::Value use_namespaces = value::Value();
  // The comments written inside the USE statements, in the order written.
  std::vector<std::string> use_comments = {};
  bool lowercase_identifiers = false; // clause-list layout only
  bool fix_strict = false;
  bool multiline_select_clause = true;
  std::string where_display_keyword = "WHERE";
  // The query is the text of a TRANSFORM or RECURSE body: its names may be fields of the rows the
  // enclosing feature hands it.
  bool names_from_enclosing_query = false;
  // The comments beside those field names, one entry a select item.
  std::vector<FieldComments> field_comments = {};
  // The comments beside each ORDER BY term that names no feature of the statement (a field of
  // those rows, a stored feature), one entry a term.
  std::vector<FieldComments> order_by_field_comments = {};
  // The comments beside a WHERE condition that is a name of no feature of the statement (a field
  // of those rows, a stored feature).
  FieldComments where_field_comments = {};
  // When given, the definitions of the WITH, SELECT and FOR clauses are taken from and kept in
  // it; its owner hands it only statements of the same catalogue and the same options.
  FeatureDefMemo* feature_defs = nullptr;
};

// The statement's text: ends with a line holding only ";", with no line break after it.
std::string format_quelm(const QueryAttributes& query_attributes, LocalFeatures& local_features,
                         const FormatQuelmOptions& options = {});
// The two layouts, with the options format_quelm hands them (the clause lists are lists here).
std::string _format_with_clause_lists(const QueryAttributes& query_attributes,
                                      LocalFeatures& local_features,
                                      const FormatQuelmOptions& options);
std::string _format_legacy(const QueryAttributes& query_attributes, LocalFeatures& local_features,
                           const FeatureList& features_to_format,
                           const FormatQuelmOptions& options);

// The text of a literal (its value) or identifier (its name); "" for anything else.
std::string _expr_to_str(const ExprPtr& expr);
// Names beginning with "UNNAMED_FEATURE_", "UNNAMED_FIELD_" or "ANONYMOUS_".
bool _is_unnamed_feature(std::string_view name);

// --- Comments ---------------------------------------------------------------------------------

// The leading (trailing) comments of a feature in a clause: its own without a clause; in another
// clause only those written beside its use there ("comments_by_clause"), which in its own clause
// replace its own when recorded.
std::vector<std::string> _get_leading_comments(std::string_view fname,
                                               LocalFeatures& local_features,
                                               Clause current_clause = std::nullopt);
std::vector<std::string> _get_trailing_comments(std::string_view fname,
                                                LocalFeatures& local_features,
                                                Clause current_clause = std::nullopt);
// While it lives, the comments of a feature named more than once in a clause are, in that
// clause, those written at its n-th use there ("comments_by_occurrence"); without such a record
// it changes nothing.
class OccurrenceComments {
public:
  OccurrenceComments(LocalFeatures& local_features, const std::optional<std::string>& fname,
                     Clause clause, std::size_t n);
  ~OccurrenceComments();
  OccurrenceComments(const OccurrenceComments&) = delete;
  OccurrenceComments& operator=(const OccurrenceComments&) = delete;

private:
  value::Value by_clause_;
  value::Value key_;
  value::Value saved_;
  bool active_ = false;
};
bool _is_section_header(std::string_view comment);
bool _is_unrecognized(std::string_view comment);
// Without its "[SECTION]" or "[UNRECOGNIZED]" tag (at most one removed).
std::string _strip_tag(std::string_view comment);
bool _has_renderable_comments(std::string_view fname, LocalFeatures& local_features,
                              Clause current_clause = std::nullopt);
// A blank and the feature's renderable trailing comments in the clause, or an empty Text (also
// for none or a name the catalogue does not hold).
// Given the expression as printed, those of them it already holds are left out.
DocPtr _trailing_doc_for_feature(const std::optional<std::string>& feature_name,
                                 LocalFeatures& local_features,
                                 Clause current_clause = std::nullopt,
                                 const DocPtr& printed = nullptr);
// The printed expression and the trailing comments to write after it (what
// `_trailing_doc_for_feature` gives), block comments before line comments: after a line comment
// they would stand on a line of their own, which a new parse of a WHERE or ORDER BY clause does
// not read back. When the expression ends in a line comment they go into its last line, before it.
std::pair<DocPtr, DocPtr> _place_trailing_comments(const DocPtr& printed,
                                                   const std::optional<std::string>& feature_name,
                                                   LocalFeatures& local_features,
                                                   Clause current_clause = std::nullopt);
// The catalogue feature a plain identifier names, or none.
std::optional<FeatureName> _feature_name_for_expr(const ExprPtr& expr,
                                                  LocalFeatures& local_features);
std::vector<std::string> _comment_text_lines(std::string_view comment);
// The lines to print a comment with: its text lines, the later ones indented from the comment's
// own text instead of the column it was read at.
std::vector<std::string> _comment_print_lines(std::string_view comment);
bool _feature_level_trailing_anchors(const std::vector<std::string>& trailing_anchors);
// The trailing comments printed after a feature's definition in a clause list (none when the
// call's own layout prints them beside its arguments).
std::vector<std::string>
_clause_trailing_comments_for_feature(std::string_view fname, LocalFeatures& local_features,
                                      const Feature& feat, Clause current_clause = std::nullopt);
// The definition with its trailing comments and, where due, the list comma before them.
DocPtr _wrap_feature_def_with_trailing(const DocPtr& doc, std::string_view fname,
                                       LocalFeatures& local_features, const Feature& feat,
                                       Clause current_clause, bool append_list_comma);
bool _expr_has_renderable_trailing(const ExprPtr& expr, LocalFeatures& local_features);
std::optional<std::int64_t> _last_feature_stop_line(const FeatureList& features,
                                                    LocalFeatures& local_features);
// The comment texts, without tags, of the closing block of unrecognised comments.
// While one lives, the trailing comments that cannot stay on their definition's line (it ends
// in a line comment) are kept here for the closing block of unrecognised comments: written on a
// line of their own they would be read back as unrecognised, and the next formatting would move
// them there. The layout that prints the closing block installs one.
class DisplacedComments {
public:
  DisplacedComments();
  ~DisplacedComments();
  DisplacedComments(const DisplacedComments&) = delete;
  DisplacedComments& operator=(const DisplacedComments&) = delete;
  const std::vector<std::string>& comments() const { return comments_; }
  // The innermost living collector of this thread, or null.
  static DisplacedComments* current();
  void add(std::string comment) { comments_.push_back(std::move(comment)); }

private:
  DisplacedComments* previous_;
  std::vector<std::string> comments_;
};

// With `memo` and no extra comments, a catalogue none of whose features holds an unrecognised
// comment is read once.
std::vector<std::string> _collect_unrecognized(
    const FeatureList& all_features, LocalFeatures& local_features,
    const std::optional<std::vector<std::string>>& extra_unrecognized_comments = std::nullopt,
    FeatureDefMemo* memo = nullptr);

// --- Clauses ----------------------------------------------------------------------------------

struct SelectClauseOptions {
  std::string keyword = "SELECT";
  std::optional<std::set<FeatureName>> ref_only = std::nullopt; // print by name only
  bool lowercase_identifiers = false;
  bool multiline_select_clause = true;
  bool fix_strict = false; // switches the output-alias form off
  // The statement's FROM tables: a star item recorded over them is written as a bare star.
  std::vector<std::string> from_tables = {};
  // A query nested in an expression selects the fields its enclosing feature hands it: a name
  // neither defined here nor stored is printed as written rather than refused.
  bool names_from_enclosing_query = false;
  // The comments beside those names, one entry a select item.
  std::vector<FieldComments> field_comments = {};
  FeatureDefMemo* feature_defs = nullptr; // see FormatQuelmOptions
};
DocPtr _build_select_clause(const FeatureList& features, LocalFeatures& local_features,
                            const value::Value& jterm_fn, const SelectClauseOptions& options = {});

// "USE a, b AS c;" on one line. value::KeyError for an entry without "namespace".
// `comments` are those written inside the USE statements, printed after the keyword.
DocPtr _build_use_clause(const value::Value& use_namespaces, bool lowercase_identifiers = false,
                         const std::vector<std::string>& comments = {});
DocPtr _build_const_clause(const FeatureList& features, LocalFeatures& local_features,
                           const value::Value& jterm_fn, bool lowercase_identifiers = false);
DocPtr _build_with_clause(const FeatureList& features, LocalFeatures& local_features,
                          const value::Value& jterm_fn, bool lowercase_identifiers = false,
                          FeatureDefMemo* feature_defs = nullptr);
DocPtr _build_for_clause(const FeatureList& features, LocalFeatures& local_features,
                         const value::Value& jterm_fn, bool is_cross = false,
                         bool lowercase_identifiers = false,
                         FeatureDefMemo* feature_defs = nullptr);
// A BIND feature declared nested. ApplicationException "BIND-NESTED-EMPTY" for a BIND feature whose
// "nested" parameter is empty.
bool _is_nested_bind(std::string_view feature_name, LocalFeatures& local_features);

std::string _from_clause_table_text(std::size_t i, const std::vector<std::string>& tables,
                                    const std::vector<std::optional<std::string>>& safe_aliases);
// `comments`, one list a table (or none), are written after the table on its line.
DocPtr _build_from_clause(
    const std::vector<std::string>& tables,
    const std::optional<std::vector<std::optional<std::string>>>& aliases = std::nullopt,
    const std::vector<std::vector<std::string>>& comments = {});
DocPtr _build_where_clause(const ExprPtr& where_expr, const FeatureList& where_features,
                           LocalFeatures& local_features, const value::Value& jterm_fn,
                           std::string_view predicate_keyword = "WHERE");

// One item per feature, each on its own line one step in, with its comments; starts with a hard
// line when not empty.
// With `names_from_enclosing_query`, a name the query does not define is printed by its text alone.
// `field_comments`, one entry an item (or none), are the comments written beside such a name.
// With `memo`, the item of a feature is taken from it when built before around the same
// definition, and kept in it otherwise.
DocPtr _build_clause_items(const FeatureList& features, const std::vector<DocPtr>& defs,
                           LocalFeatures& local_features, Clause current_clause = std::nullopt,
                           bool names_from_enclosing_query = false,
                           const std::vector<FieldComments>& field_comments = {},
                           FeatureDefMemo* memo = nullptr);
std::set<FeatureName> _compute_ref_only(const FeatureList& with_features,
                                        const FeatureList& for_features,
                                        LocalFeatures& local_features);

void _append_tail_clauses(std::vector<DocPtr>& parts, const QueryAttributes& query_attributes,
                          LocalFeatures& local_features, const value::Value& jterm_fn,
                          std::string_view where_display_keyword = "WHERE",
                          const std::vector<FieldComments>& order_by_field_comments = {},
                          const FieldComments& where_field_comments = {});
// `field_comments`, one entry a term (or none), are the comments written beside a term that
// names no feature of the catalogue.
DocPtr _build_order_by_clause(const QueryAttributes& query_attributes,
                              LocalFeatures& local_features, const value::Value& jterm_fn,
                              const std::vector<FieldComments>& field_comments = {});
DocPtr _build_tail_keyword_clause(std::string_view keyword, const ExprPtr& expr,
                                  LocalFeatures& local_features, const value::Value& jterm_fn);
std::int64_t _query_clause_order(Clause clause);
// The feature a clause item names: the catalogue's own entry first (a quoted name such as "x&<"
// is kept under its written text, which is no valid unquoted name), then the lookup of the
// registry. Null for an item that names no feature (a star selection), printed from its text.
datamodel::FeaturePtr _clause_item_feature(std::string_view fname, LocalFeatures& local_features);
std::tuple<std::int64_t, std::int64_t, std::string>
_legacy_format_sort_key(LocalFeatures& local_features, std::string_view fname);

// --- Feature definitions ----------------------------------------------------------------------

struct FeatureDefOptions {
  bool lowercase_identifiers = false;
  bool select_output_alias = false;   // allows expression AS name for ALIAS features
  bool prefer_preserved_with = false; // allows the definition the catalogue preserved for WITH
  FeatureDefMemo* memo = nullptr;     // see FormatQuelmOptions::feature_defs
};
// name := definition, expression AS name, (bound names) := definition, or the definition alone
// for a generated name.
DocPtr _build_feature_def(std::string_view feature_name, LocalFeatures& local_features,
                          const value::Value& jterm_fn, const FeatureDefOptions& options = {});
// The source line of the feature an expression (or its first element that can tell) refers to.
std::optional<std::int64_t> _get_expr_line(const ExprPtr& expr, LocalFeatures& local_features);

} // namespace tarnvale::translator::format
