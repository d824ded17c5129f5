// The query formatter's entry, its two layouts and the feature definitions of the clauses.
#include "components/translator/format/format_query.h"

#include <algorithm>
#include <map>

#include "components/registry/features.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/utils.h"
#include "value/unicode.h"

namespace tarnvale::translator::format {

using value::Value;

// Linear search by exact, case-sensitive match. A true result makes a definition print its bound
// names on the left of := instead of the feature's own name, and makes the feature a candidate in
// `binding_at`.
bool is_bind_function(std::string_view function_name) {
  return std::find(std::begin(_BIND_FUNCTIONS), std::end(_BIND_FUNCTIONS), function_name) !=
         std::end(_BIND_FUNCTIONS);
}

// Only a literal or a plain identifier has a text here. A null, empty or compound expression gives
// "", so a caller cannot tell those three apart from the result.
std::string _expr_to_str(const ExprPtr& expr) {
  if (!expr || expr->is_empty())
    return "";
  if (expr->is_literal())
    return expr->get_value().str();
  if (expr->is_identifier())
    return expr->get_value_identifier().value_or("");
  return "";
}

bool _is_unnamed_feature(std::string_view name) {
  return is_inline_feature_name(name);
}

// --- Feature definitions ----------------------------------------------------------------------

namespace {

struct DefSettings {
  std::int64_t format_width = 80;
  bool fix_strict = false;
  std::string where_display_keyword = "WHERE";
};

// What the bound expression formatter carries of the three settings; the defaults for what it does
// not carry (or for any other callable).
DefSettings settings_of(const Value& jterm_fn) {
  DefSettings s;
  auto bound = jterm_fn.object_as<BoundCall>();
  if (!bound)
    return s;
  // The width and the keyword are taken only when they have the expected type, so a none or
  // mistyped value leaves the default standing; `fix_strict` accepts any type and goes by
  // truthiness.
  if (const Value* w = bound->keyword("format_width"); w && w->is_int())
    s.format_width = w->as_int();
  if (const Value* f = bound->keyword("fix_strict"))
    s.fix_strict = f->truthy();
  if (const Value* k = bound->keyword("where_display_keyword"); k && k->is_str())
    s.where_display_keyword = k->as_str();
  return s;
}

// Anything but a dict counts as not quoted. That is why `build_feature_def` can pass an empty
// Value for bound names, which have no stylistic details at hand.
bool quoted_in(const Value& details) {
  if (!details.is_dict())
    return false;
  const Value* q = details.as_dict().find("quoted");
  return q && q->truthy();
}

// A field of a preserved WITH entry (a record read by key), or none.
Value field(const Value& record, std::string_view key) {
  // The two ways to fail differ: a record that is no mapping throws, while a missing key gives a
  // none value, so callers check the type of what they get before using it.
  if (!record.is_dict())
    throw value::TypeError("a preserved WITH entry must be a mapping, not " +
                           std::string(record.type_name()));
  const Value* v = record.as_dict().find(key);
  return v ? *v : Value();
}

// " COMMENT '...'": the description a select item gave its feature, written back as a string
// (each quote doubled); nothing for a feature without one.
DocPtr comment_clause(const std::optional<std::string>& description) {
  // The empty text leaves no trace, because `concat` drops empty Text nodes. Callers can therefore
  // put this clause into a definition unconditionally.
  if (!description)
    return text("");
  std::string quoted = " COMMENT '";
  // The description it's new becomes COMMENT 'it''s new'. Only the quote is doubled; all other
  // characters pass through unchanged, line breaks included.
  for (const char c : *description) {
    quoted.push_back(c);
    if (c == '\'')
      quoted.push_back('\'');
  }
  return text(quoted + "'");
}

// A (line, column) pair of a source place; none where either is missing.
std::optional<std::pair<std::int64_t, std::int64_t>> place_of(const Value& line,
                                                              const Value& column) {
  if (!line.is_int() || !column.is_int())
    return std::nullopt;
  return std::pair{line.as_int(), column.as_int()};
}

// The first binding of `name` written at or after `site`: the one whose names the site is in (a
// binding's place is its call's, after its names).
std::optional<FeatureName> binding_at(const std::pair<std::int64_t, std::int64_t>& site,
                                      const std::string& name, LocalFeatures& lf) {
  // Keeps the nearest match so far. Pairs compare by line and then by column: for a site at (3,
  // 10) and bindings of the name at (2, 5), (7, 4) and (3, 20), the first is skipped as earlier,
  // (7, 4) is taken and then replaced by (3, 20).
  std::optional<FeatureName> found;
  std::optional<std::pair<std::int64_t, std::int64_t>> found_at;
  for (const auto& [binding, feature] : lf.items()) {
    if (!feature || !feature->function || !is_bind_function(*feature->function) ||
        !feature->meta.is_dict())
      continue;
    const Value* info = feature->meta.as_dict().find("position_info");
    if (!info || !info->is_sequence() || info->items().size() < 2)
      continue;
    const auto at = place_of(info->items()[0], info->items()[1]);
    // The cheap place test runs before the bound names are listed. On equal places the binding met
    // first stays, since a later one must be strictly nearer to replace it.
    if (!at || *at < site || (found_at && *found_at <= *at))
      continue;
    bool binds = false;
    // `bound` is declared in the loop header so that the list it holds outlives the iteration over
    // it.
    for (auto bound = registry::get_inner_exprs_universal(
             registry::get_feature_param(binding, "features", lf), &lf);
         const ExprPtr& e : *bound)
      binds = binds || e->get_value().str() == name;
    // The place is recorded only for a binding that really binds the name, so a nearer binding of
    // other names does not hide the right one further on.
    if (binds) {
      found = binding;
      found_at = at;
    }
  }
  return found;
}

// The line comments written after a name where a FOR binding binds it, which the parse files on
// the named feature for the FOR clause. A name bound by several statements of a script is one
// feature: `binding` prints those written at its own names only.
std::vector<std::string> bound_name_comments(const std::string& name, LocalFeatures& lf,
                                             std::string_view binding) {
  std::vector<std::string> out;
  if (!lf.contains(name))
    return out;
  const datamodel::FeaturePtr named = lf.at(name);
  if (!named->meta.is_dict())
    return out;
  const Value* by_clause = named->meta.as_dict().find("comments_by_clause");
  const Value* entry =
      by_clause && by_clause->is_dict() ? by_clause->as_dict().find("FOR") : nullptr;
  const Value* list =
      entry && entry->is_dict() ? entry->as_dict().find("trailing_comments") : nullptr;
  const Value* sites =
      entry && entry->is_dict() ? entry->as_dict().find("trailing_comment_sites") : nullptr;
  // Unset and empty mean different things. Unset says the sites cannot be used, and the plain list
  // below is returned for every binding of the name; set but empty says this binding has no
  // comments of its own, and that empty list is the answer.
  std::optional<std::vector<std::string>> here;
  if (sites && sites->is_list()) {
    here.emplace();
    for (const Value& s : sites->items()) {
      // One malformed site discards the whole site-based result, not just that entry, so the
      // function falls back to the full `trailing_comments` list instead of returning part of the
      // comments.
      if (!s.is_sequence() || s.items().size() < 3 || !s.items()[0].is_str()) {
        here.reset();
        break;
      }
      const auto site = place_of(s.items()[1], s.items()[2]);
      const std::optional<FeatureName> owner = site ? binding_at(*site, name, lf) : std::nullopt;
      // A site with no place or no owning binding is treated like a malformed one: its comment
      // could belong to any binding, so the unfiltered list is used.
      if (!owner) {
        here.reset();
        break;
      }
      // A comment is kept only for the binding that owns its site, and once even if several sites
      // repeat it. The fallback list is returned as stored, repeats included.
      if (*owner == binding &&
          std::find(here->begin(), here->end(), s.items()[0].as_str()) == here->end())
        here->push_back(s.items()[0].as_str());
    }
  }
  if (here)
    return *here;
  if (list && list->is_list())
    for (const Value& c : list->items())
      if (c.is_str())
        out.push_back(c.as_str());
  return out;
}

} // namespace

namespace {
// Declared ahead because the memoizing wrapper below calls it before its definition.
DocPtr build_feature_def(std::string_view feature_name, LocalFeatures& lf, const Value& jterm_fn,
                         const FeatureDefOptions& o);
} // namespace

// Looks the definition up in the memo, if there is one, and builds it only on a miss. Later calls
// get the very same node, which is fine to share because documents are immutable.
DocPtr _build_feature_def(std::string_view feature_name, LocalFeatures& lf, const Value& jterm_fn,
                          const FeatureDefOptions& o) {
  if (!o.memo)
    return build_feature_def(feature_name, lf, jterm_fn, o);
  // Three one-character flags come before the name, so their positions are fixed and no name can
  // be mistaken for a flag: `total` with lowercase and preserved WITH but no alias gives
  // "l-wtotal". Neither `lf` nor the settings inside `jterm_fn` are part of the key, so one memo
  // must serve only calls for which these give the same definitions.
  std::string key;
  key.reserve(feature_name.size() + 3);
  key += o.lowercase_identifiers ? 'l' : '-';
  key += o.select_output_alias ? 'a' : '-';
  key += o.prefer_preserved_with ? 'w' : '-';
  key += feature_name;
  if (auto it = o.memo->docs.find(key); it != o.memo->docs.end())
    return it->second;
  DocPtr doc = build_feature_def(feature_name, lf, jterm_fn, o);
  o.memo->docs.emplace(std::move(key), doc);
  return doc;
}

namespace {
DocPtr build_feature_def(std::string_view feature_name, LocalFeatures& lf, const Value& jterm_fn,
                         const FeatureDefOptions& o) {
  const DefSettings s = settings_of(jterm_fn);
  // Case folding comes before quoting, so with `lowercase_identifiers` a name marked as quoted is
  // folded too and then written in quotes.
  auto id_text = [&](std::string_view name, const Value& details) {
    const std::string t = o.lowercase_identifiers ? value::str_lower(name) : std::string(name);
    return quoted_in(details) ? quelm_quoted_name_text(t) : quelm_name_text(t);
  };
  // Formats an expression and returns it with the comments hoisted out of it, joined into one text
  // with a space before each. Every layout below puts that text last: a line comment in it would
  // swallow anything written after it on the same line.
  auto definition = [&](const ExprPtr& expr, bool top_level) {
    auto [doc, hoisted] =
        jterm_format_with_hoisted_comments(lf, expr,
                                           {.top_level = top_level,
                                            .lowercase_identifiers = o.lowercase_identifiers,
                                            .format_width = s.format_width,
                                            .fix_strict = s.fix_strict,
                                            .where_display_keyword = s.where_display_keyword});
    std::string suffix;
    for (const std::string& c : hoisted)
      suffix += " " + c;
    return std::pair{doc, text(suffix)};
  };

  // A name without a feature is printed as it stands, neither folded nor quoted.
  datamodel::FeaturePtr feature = _clause_item_feature(feature_name, lf);
  if (!feature)
    return text(std::string(feature_name));

  // This check precedes the alias and binding layouts, so a preserved entry wins over them. Only
  // entries whose function is VALUE are used; any other entry falls through to the feature's
  // current definition.
  if (o.prefer_preserved_with && lf.format_preserved_with.is_dict()) {
    if (const Value* entry = lf.format_preserved_with.as_dict().find(feature_name)) {
      const Value function = field(*entry, "function");
      if (function.is_str() && function.as_str() == "VALUE") {
        const Value params = field(*entry, "params");
        const Value details = field(*entry, "stylistic_details");
        const Value* value_param = params.is_dict() ? params.as_dict().find("value") : nullptr;
        if (!value_param)
          throw value::KeyError("'value'");
        const ExprPtr value_expr = datamodel::expr_from_value(*value_param);
        auto [doc, suffix] = definition(value_expr, true);
        const Value description = field(*entry, "description");
        const DocPtr comment = comment_clause(
            description.is_str() ? std::optional(description.as_str()) : std::nullopt);
        return group(
            concat({text(id_text(feature_name, details)), text(" := "), doc, comment, suffix}));
      }
    }
  }

  // An alias prints the other way round, expression first: `x AS y` instead of `y := x`. The
  // target comes from the feature's own parameters when present, and from the registry lookup
  // otherwise.
  if (o.select_output_alias && feature->function == "ALIAS") {
    const ExprPtr* found = feature->params.find("feature");
    const ExprPtr target =
        found ? *found : registry::get_feature_param(feature_name, "feature", lf);
    auto [doc, suffix] = definition(target, false);
    return group(concat({doc, text(" AS "), text(id_text(feature_name, feature->stylistic_details)),
                         comment_clause(feature->description), suffix}));
  }

  // The binding, unnamed and named layouts below all share this one rendering, made from the
  // feature's own identifier.
  auto [doc, suffix] =
      definition(datamodel::Expression::Identifier(std::string(feature_name)), true);
  if (feature->function && is_bind_function(*feature->function)) {
    const ExprPtr bound = registry::get_feature_param(feature_name, "features", lf);
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> name_comments;
    bool commented = false;
    for (auto inner_exprs = registry::get_inner_exprs_universal(bound, &lf);
         const ExprPtr& e : *inner_exprs) {
      // The comment lookup needs the name as it is stored, so folding and quoting apply only to
      // the printed copy. `names` and `name_comments` grow together and are read by the same
      // index.
      const std::string name = e->get_value().str();
      names.push_back(id_text(name, Value()));
      name_comments.push_back(bound_name_comments(name, lf, feature_name));
      commented = commented || !name_comments.back().empty();
    }
    if (commented) {
      // A bound name's line comment ends its line: one name a line, each comma after the comment.
      std::vector<DocPtr> left;
      // For names a and b with the comment --x on a, this writes "a --x", a line break, then ",
      // b". The comma opens the next line because after --x it would be part of the comment.
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
          left.push_back(text(", "));
        left.push_back(text(names[i]));
        for (const std::string& c : name_comments[i])
          left.push_back(text(" " + c));
        if (!name_comments[i].empty())
          left.push_back(hardline());
      }
      const DocPtr open = names.size() == 1 ? text("") : text("(");
      const DocPtr close = names.size() == 1 ? text("") : text(")");
      // With a single commented name there is no closing parenthesis, so the text so far ends in a
      // line break and := starts the new line without a leading space. With several names the
      // parenthesis comes first and the space is needed.
      const bool ends_line = names.size() == 1 && !name_comments.back().empty();
      return concat({open, concat(left), close, text(ends_line ? ":= " : " := "), doc,
                     comment_clause(feature->description), suffix});
    }
    // One name stands bare, as in `a := ...`; any other count is put in parentheses, as in `(a, b)
    // := ...`.
    std::string left;
    if (names.size() == 1) {
      left = names.front();
    } else {
      left = "(";
      for (std::size_t i = 0; i < names.size(); ++i)
        left += (i ? ", " : "") + names[i];
      left += ")";
    }
    return group(
        concat({text(left), text(" := "), doc, comment_clause(feature->description), suffix}));
  }
  // An unnamed feature has no name to show, so its definition stands alone without :=.
  if (_is_unnamed_feature(feature_name))
    return concat({doc, comment_clause(feature->description), suffix});
  return group(concat({text(id_text(feature_name, feature->stylistic_details)), text(" := "), doc,
                       comment_clause(feature->description), suffix}));
}
} // namespace

// An identifier's own recorded line comes first. Without one, the inner expressions are tried in
// the order they are listed and the first known line is returned, which need not be the smallest.
// Literals have no line.
std::optional<std::int64_t> _get_expr_line(const ExprPtr& expr, LocalFeatures& lf) {
  auto line_of = [&](const ExprPtr& e) -> std::optional<std::int64_t> {
    if (!e || !e->is_identifier())
      return std::nullopt;
    const std::optional<FeatureName> name = e->get_value_identifier();
    if (!name || !lf.contains(*name))
      return std::nullopt;
    datamodel::FeaturePtr feature = lf.at(*name);
    if (!feature->meta.is_dict())
      return std::nullopt;
    const Value* info = feature->meta.as_dict().find("position_info");
    if (!info || !info->truthy() || !info->is_sequence() || info->items().front().is_none())
      return std::nullopt;
    return info->items().front().as_int();
  };
  if (!expr || expr->is_empty())
    return std::nullopt;
  if (expr->is_identifier())
    if (auto line = line_of(expr))
      return line;
  if (expr->is_literal())
    return std::nullopt;
  // An exception while the inner expressions are listed or their places read ends as "no line"
  // instead of stopping the caller.
  try {
    for (auto inner_exprs = registry::get_inner_exprs_universal(expr, &lf);
         const ExprPtr& e : *inner_exprs)
      if (auto line = line_of(e))
        return line;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// --- Layouts ----------------------------------------------------------------------------------

namespace {

// True gives the standard header and a non-empty string replaces it word for word; false and ""
// both mean no header.
std::optional<std::string> create_line(const std::variant<bool, std::string>& is_create) {
  if (const bool* b = std::get_if<bool>(&is_create))
    return *b ? std::optional<std::string>("CREATE FEATURES AS") : std::nullopt;
  const std::string& t = std::get<std::string>(is_create);
  return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

// The header's lines (a line comment written inside it ends one), each to its line break.
void push_create_line(std::vector<DocPtr>& parts, std::string_view line) {
  // `find` gives npos after the last break, and `min` turns that into the end of the text, so
  // `from` ends one past the size and stops the loop. For "a\nb", of size 3, the pieces are 0 to 1
  // and 2 to 3, then `from` is 4. A trailing line break yields one more, empty line.
  for (std::size_t from = 0; from <= line.size();) {
    const std::size_t nl = std::min(line.find('\n', from), line.size());
    parts.push_back(text(std::string(line.substr(from, nl - from))));
    parts.push_back(hardline());
    from = nl + 1;
  }
}

// The semicolon gets a line of its own, since a line comment ending the last clause would
// otherwise swallow it. The call appends to `parts`, so it must come last. With a memo, nodes
// remembered in it are copied from earlier printings.
std::string finish(std::vector<DocPtr>& parts, std::int64_t width, FeatureDefMemo* memo = nullptr) {
  parts.push_back(hardline());
  parts.push_back(text(";"));
  return pretty_print(concat(parts), width, memo ? &memo->printed : nullptr);
}

} // namespace

std::string format_quelm(const QueryAttributes& qa, LocalFeatures& lf,
                         const FormatQuelmOptions& options) {
  // A named local, so that it lives until the return and covers whichever layout runs.
  const InlineCommentsOnce comments_once;
  // Any one of these three lists selects the clause layout, even an empty one; `const_features`
  // alone does not. Lists that were not given become empty in a copy, so the caller's options stay
  // unchanged.
  if (options.with_features || options.select_features || options.for_features) {
    FormatQuelmOptions lists = options;
    for (auto* list :
         {&lists.const_features, &lists.with_features, &lists.select_features, &lists.for_features})
      if (!*list)
        *list = FeatureList{};
    return _format_with_clause_lists(qa, lf, lists);
  }
  return _format_legacy(qa, lf, options.features_to_format.value_or(FeatureList{}), options);
}

std::string _format_with_clause_lists(const QueryAttributes& qa, LocalFeatures& lf,
                                      const FormatQuelmOptions& o) {
  // Stands in for absent lists. Both arms of each conditional below are const lvalues, so the
  // results are references and no list is copied; `none` must therefore outlive them.
  const FeatureList none;
  const FeatureList& const_features = o.const_features ? *o.const_features : none;
  const FeatureList& with_features = o.with_features ? *o.with_features : none;
  const FeatureList& select_features = o.select_features ? *o.select_features : none;
  const FeatureList& for_features = o.for_features ? *o.for_features : none;

  const Value jterm_fn =
      jterm_format_factory(lf, {.lowercase_identifiers = o.lowercase_identifiers,
                                .format_width = o.width,
                                .fix_strict = o.fix_strict,
                                .where_display_keyword = o.where_display_keyword});
  // Names found from the WITH and FOR lists are joined by those the caller gives; the set goes to
  // the SELECT clause builder.
  std::set<FeatureName> ref_only = _compute_ref_only(with_features, for_features, lf);
  if (o.reference_only)
    ref_only.insert(o.reference_only->begin(), o.reference_only->end());
  FeatureList all_features;
  for (const FeatureList* list : {&const_features, &with_features, &select_features, &for_features})
    all_features.insert(all_features.end(), list->begin(), list->end());

  // Not handed to any builder, yet its comments are read once the clauses are built, so it has to
  // be declared ahead of them.
  DisplacedComments displaced;
  std::vector<DocPtr> parts;
  // Parts before SELECT end with their own line break and parts after it start with one, so
  // leaving out an optional clause leaves no empty line beside SELECT.
  if (!o.use_namespaces.is_none() && o.use_namespaces.truthy()) {
    parts.push_back(_build_use_clause(o.use_namespaces, o.lowercase_identifiers, o.use_comments));
    parts.push_back(hardline());
  }
  if (auto line = create_line(o.is_create))
    push_create_line(parts, *line);
  if (!const_features.empty()) {
    parts.push_back(_build_const_clause(const_features, lf, jterm_fn, o.lowercase_identifiers));
    parts.push_back(hardline());
  }
  if (!with_features.empty()) {
    parts.push_back(
        _build_with_clause(with_features, lf, jterm_fn, o.lowercase_identifiers, o.feature_defs));
    parts.push_back(hardline());
  }
  if (!select_features.empty())
    parts.push_back(
        _build_select_clause(select_features, lf, jterm_fn,
                             {.keyword = o.has_trace ? "SELECT TRACE" : "SELECT",
                              .ref_only = ref_only,
                              .lowercase_identifiers = o.lowercase_identifiers,
                              .multiline_select_clause = o.multiline_select_clause,
                              .fix_strict = o.fix_strict,
                              .from_tables = o.from_tables.value_or(std::vector<std::string>{}),
                              .names_from_enclosing_query = o.names_from_enclosing_query,
                              .field_comments = o.field_comments,
                              .feature_defs = o.feature_defs}));
  if (o.from_tables && !o.from_tables->empty()) {
    parts.push_back(hardline());
    parts.push_back(_build_from_clause(*o.from_tables, o.from_aliases, o.from_table_comments));
  }
  if (!for_features.empty()) {
    parts.push_back(hardline());
    parts.push_back(_build_for_clause(for_features, lf, jterm_fn, o.has_for_cross,
                                      o.lowercase_identifiers, o.feature_defs));
  }
  _append_tail_clauses(parts, qa, lf, jterm_fn, o.where_display_keyword, o.order_by_field_comments,
                       o.where_field_comments);
  std::vector<std::string> unrecognized =
      _collect_unrecognized(all_features, lf, o.extra_unrecognized_comments, o.feature_defs);
  // Displaced comments are added without a check for repeats. Kept comments come after them and
  // are added only if the same text is not there yet, so this order decides which copy stays.
  unrecognized.insert(unrecognized.end(), displaced.comments().begin(), displaced.comments().end());
  for (const std::string& c : o.kept_comments)
    if (std::find(unrecognized.begin(), unrecognized.end(), c) == unrecognized.end())
      unrecognized.push_back(c);
  // One comment may print as several lines, so the list is flattened first; the heading can then
  // be compared line by line.
  if (!unrecognized.empty()) {
    std::vector<std::string> lines;
    for (const std::string& comment : unrecognized)
      for (std::string& l : _comment_print_lines(comment))
        lines.push_back(std::move(l));
    // The heading of an earlier formatting is read back among these comments (not always the
    // first: a comment read before it joins the block too), and it always heads at least one
    // other: the heading is written once, here. A user's comment with the heading's words is
    // kept, so that alone it is printed under the heading.
    if (std::any_of(lines.begin(), lines.end(),
                    [](const std::string& l) { return l != _UNRECOGNISED_COMMENTS_LINE; }))
      std::erase(lines, std::string(_UNRECOGNISED_COMMENTS_LINE));
    // The first break is inside the indent, so the heading moves four columns in along with the
    // comments. The block starts with two parts, and a size above two means at least one comment
    // line follows: a heading is never printed alone.
    std::vector<DocPtr> block{hardline(), text(std::string(_UNRECOGNISED_COMMENTS_LINE))};
    for (const std::string& l : lines) {
      block.push_back(hardline());
      block.push_back(text(l));
    }
    if (block.size() > 2)
      parts.push_back(indent(concat(block)));
  }
  return finish(parts, o.width, o.feature_defs);
}

std::string _format_legacy(const QueryAttributes& qa, LocalFeatures& lf,
                           const FeatureList& features_to_format, const FormatQuelmOptions& o) {
  const Value jterm_fn =
      jterm_format_factory(lf, {.features_to_format = features_to_format,
                                .format_width = o.width,
                                .fix_strict = o.fix_strict,
                                .where_display_keyword = o.where_display_keyword});
  // Sorting happens before grouping, so each clause receives its features already in order. Only
  // the key is compared, and features with equal keys keep the order of `features_to_format`.
  std::vector<std::pair<std::tuple<std::int64_t, std::int64_t, std::string>, FeatureName>> keyed;
  for (const FeatureName& name : features_to_format)
    keyed.emplace_back(_legacy_format_sort_key(lf, name), name);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<QueryClauseEnum, FeatureList> groups;
  for (const auto& [key, name] : keyed) {
    datamodel::FeaturePtr feature = _clause_item_feature(name, lf);
    // A name without a feature, or a feature without a clause, is listed under SELECT.
    groups[feature ? feature->query_clause.value_or(QueryClauseEnum::SELECT)
                   : QueryClauseEnum::SELECT]
        .push_back(name);
  }

  std::vector<DocPtr> parts;
  if (auto line = create_line(o.is_create))
    push_create_line(parts, *line);
  // `operator[]` creates an empty list for a clause that has no features, so these tests need no
  // separate lookup.
  if (!groups[QueryClauseEnum::WITH].empty()) {
    parts.push_back(_build_with_clause(groups[QueryClauseEnum::WITH], lf, jterm_fn));
    parts.push_back(hardline());
  }
  if (!groups[QueryClauseEnum::SELECT].empty())
    parts.push_back(_build_select_clause(groups[QueryClauseEnum::SELECT], lf, jterm_fn,
                                         {.keyword = o.has_trace ? "SELECT TRACE" : "SELECT",
                                          .multiline_select_clause = o.multiline_select_clause,
                                          .fix_strict = o.fix_strict}));
  if (!groups[QueryClauseEnum::FOR].empty()) {
    parts.push_back(hardline());
    parts.push_back(_build_for_clause(groups[QueryClauseEnum::FOR], lf, jterm_fn, o.has_for_cross));
  }
  _append_tail_clauses(parts, qa, lf, jterm_fn, o.where_display_keyword, o.order_by_field_comments,
                       o.where_field_comments);
  // No memo is passed, so this layout prints every node afresh.
  return finish(parts, o.width);
}

} // namespace tarnvale::translator::format
