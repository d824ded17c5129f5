// The clause builders of the query formatter: SELECT, USE, CONST, WITH, FOR, FROM, WHERE, the
// clause item lists and the tail clauses (WHERE, ORDER BY, LIMIT, OFFSET).
#include <algorithm>
#include <map>
#include <unordered_map>

#include "components/registry/features.h"
#include "components/translator/format/format_query.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/utils.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::translator::format {

using value::Value;

namespace {

std::string lowered_if(std::string_view s, bool lowercase) {
  return lowercase ? value::str_lower(s) : std::string(s);
}

bool detail_true(const Value& details, std::string_view key) {
  if (!details.is_dict())
    return false;
  const Value* v = details.as_dict().find(key);
  return v && v->truthy();
}

const Value* meta_entry(const Feature& feature, std::string_view key) {
  if (!feature.meta.is_dict())
    return nullptr;
  return feature.meta.as_dict().find(key);
}

std::string joined_with_blanks(const std::vector<std::string>& comments) {
  std::string out;
  for (const std::string& c : comments)
    out += " " + c;
  return out;
}

// "WHERE" or "WHILE" as given in any case; "WHERE" for anything else.
std::string filter_keyword(std::string_view given) {
  const std::string upper = value::str_upper(given);
  return upper == "WHERE" || upper == "WHILE" ? upper : "WHERE";
}

DocPtr tail_expr(const Value& jterm_fn, const ExprPtr& expr) {
  return call_jterm_fn(jterm_fn, expr, JtermCall{.strip_inline_comments = true});
}

// A star item as written: the parse records "*", or "*(IN x)" for all features of namespace x
// (written x.* or x:*) and for a bare star over the statement's FROM tables (joined by ", ").
std::optional<std::string> written_star(const FeatureName& name,
                                        const std::vector<std::string>& from_tables) {
  if (name == "*")
    return name;
  if (!name.starts_with("*(IN ") || !name.ends_with(")"))
    return std::nullopt;
  const std::string inside = name.substr(5, name.size() - 6);
  std::string tables;
  for (const std::string& t : from_tables)
    tables += (tables.empty() ? "" : ", ") + t;
  if (!from_tables.empty() && value::str_upper(inside) == value::str_upper(tables))
    return "*";
  // The namespace is one name: quoted whole where a part of it would not read bare.
  if (inside.find(',') == std::string::npos)
    return quelm_name_text(inside) + ".*";
  return inside + ".*";
}

} // namespace

// --- SELECT -----------------------------------------------------------------------------------

DocPtr _build_select_clause(const FeatureList& features, LocalFeatures& lf, const Value& jterm_fn,
                            const SelectClauseOptions& o) {
  const std::set<FeatureName> ref_only = o.ref_only.value_or(std::set<FeatureName>{});
  auto ref_text = [&](const FeatureName& name) {
    if (std::optional<std::string> star = written_star(name, o.from_tables))
      return text(lowered_if(*star, o.lowercase_identifiers));
    // A selection of stored features (*(FEATURES LIKE 'x%')) is kept as written: its texts are
    // data, and it names no feature to quote.
    if (name.starts_with("*(") && name.ends_with(")"))
      return text(name);
    const std::string printed = lowered_if(name, o.lowercase_identifiers);
    // A star with a comment before its selection is the text as the parse kept it.
    if (name.starts_with("*"))
      return text(printed);
    if (lf.contains(name) && detail_true(lf.at(name)->stylistic_details, "quoted"))
      return text(quelm_quoted_name_text(printed));
    return text(quelm_name_text(printed));
  };
  auto select_def = [&](const FeatureName& name) {
    if (!lf.contains(name) || ref_only.contains(name)) {
      // A star's text depends on the statement's FROM tables: it is not kept.
      if (!o.feature_defs || written_star(name, o.from_tables) || name.starts_with("*("))
        return ref_text(name);
      DocPtr& kept = o.feature_defs->docs["ref " + name];
      if (!kept)
        kept = ref_text(name);
      return kept;
    }
    datamodel::FeaturePtr feature = lf.at(name);
    if (feature->function == "ALIAS") {
      const Value& details = feature->stylistic_details;
      const Value* placement =
          details.is_dict() ? details.as_dict().find("alias_placement") : nullptr;
      const bool as_form =
          !o.fix_strict && placement && placement->is_str() && placement->as_str() == "AS";
      return _build_feature_def(name, lf, jterm_fn,
                                {.lowercase_identifiers = o.lowercase_identifiers,
                                 .select_output_alias = as_form,
                                 .memo = o.feature_defs});
    }
    return _build_feature_def(
        name, lf, jterm_fn,
        {.lowercase_identifiers = o.lowercase_identifiers, .memo = o.feature_defs});
  };

  std::vector<DocPtr> items;
  items.reserve(features.size());
  for (const FeatureName& name : features)
    items.push_back(select_def(name));

  // Comments only keep a lone item off the keyword's line.
  auto has_comments = [&] {
    if (std::any_of(o.field_comments.begin(), o.field_comments.end(), [](const FieldComments& c) {
          return !c.leading.empty() || !c.trailing.empty();
        }))
      return true;
    return std::any_of(features.begin(), features.end(), [&](const FeatureName& name) {
      return lf.contains(name) && _has_renderable_comments(name, lf, QueryClauseEnum::SELECT);
    });
  };
  if (!o.multiline_select_clause && items.size() == 1 && !has_comments()) {
    std::vector<std::string> kept;
    if (lf.contains(features.front()) || !o.names_from_enclosing_query)
      for (const std::string& c : _get_trailing_comments(features.front(), lf))
        if (!_is_unrecognized(c))
          kept.push_back(c);
    return group(concat(text(o.keyword + " "), items.front(),
                        kept.empty() ? EMPTY : text(joined_with_blanks(kept))));
  }
  return group(
      concat(text(o.keyword),
             _build_clause_items(features, items, lf, QueryClauseEnum::SELECT,
                                 o.names_from_enclosing_query, o.field_comments, o.feature_defs)));
}

// --- USE, CONST, WITH, FOR --------------------------------------------------------------------

DocPtr _build_use_clause(const Value& use_namespaces, bool lowercase_identifiers,
                         const std::vector<std::string>& comments) {
  std::string out;
  bool first = true;
  for (const Value& entry : use_namespaces.iterate()) {
    if (!entry.is_dict())
      throw value::TypeError("a USE entry must be a mapping, not " +
                             std::string(entry.type_name()));
    const Value* ns = entry.as_dict().find("namespace");
    if (!ns)
      throw value::KeyError("'namespace'");
    std::string item = lowered_if(ns->str(), lowercase_identifiers);
    const Value* alias = entry.as_dict().find("alias");
    if (alias && !alias->is_none() && alias->truthy())
      item += " AS " + lowered_if(alias->str(), lowercase_identifiers);
    out += (first ? "" : ", ") + item;
    first = false;
  }
  // A line comment ends its line, which the namespaces then start.
  std::vector<DocPtr> parts = {text("USE")};
  bool line_ended = false;
  for (const std::string& c : comments) {
    parts.push_back(line_ended ? hardline() : text(" "));
    parts.push_back(text(c));
    line_ended = c.starts_with("--");
  }
  parts.push_back(line_ended ? hardline() : text(" "));
  parts.push_back(text(out + ";"));
  return concat(parts);
}

DocPtr _build_const_clause(const FeatureList& features, LocalFeatures& lf, const Value& jterm_fn,
                           bool lowercase_identifiers) {
  std::vector<DocPtr> docs;
  // Each entry's doc without its trailing comments, and those, apart: an entry the list goes on
  // after takes its comma before them, where they were written (a comma after its line comment
  // went to a line of its own).
  std::vector<DocPtr> values, trailers;
  bool commented = false;
  for (const FeatureName& name : features) {
    DocPtr doc = call_jterm_fn(jterm_fn, datamodel::Expression::Identifier(name),
                               {.top_level = true, .lowercase_identifiers = lowercase_identifiers});
    // A constant's own comments are kept like those of any definition: leading ones on lines of
    // their own before it, trailing ones after it.
    std::vector<DocPtr> parts;
    for (const std::string& c : _get_leading_comments(name, lf, std::nullopt)) {
      if (_is_unrecognized(c))
        continue;
      for (const std::string& l : _comment_print_lines(_strip_tag(c))) {
        parts.push_back(text(l));
        parts.push_back(hardline());
      }
    }
    std::vector<std::string> trailing;
    for (const std::string& c : _get_trailing_comments(name, lf, std::nullopt))
      if (!_is_unrecognized(c))
        trailing.push_back(c);
    // Only the last comment of the line may be a line comment: one the value ends in already
    // stays last, and the others take block form before it.
    const bool ends_in_line_comment = doc->ends_in_line_comment();
    std::vector<DocPtr> after;
    for (std::size_t k = 0; k < trailing.size(); ++k) {
      const std::string& c = trailing[k];
      const bool last_on_line = !ends_in_line_comment && k + 1 == trailing.size();
      after.push_back(
          text(" " + (!c.starts_with("--") || (last_on_line || c.find("*/") != std::string::npos)
                          ? c
                          : _to_block_comment(c))));
    }
    parts.push_back(after.empty()          ? doc
                    : ends_in_line_comment ? insert_before_final_line_comment(doc, concat(after))
                                           : concat(doc, concat(after)));
    // Comments after a lone constant stay on its line, as those of its value do.
    commented = commented || parts.size() > 1;
    docs.push_back(parts.size() == 1 ? parts.front() : concat(parts));
    if (after.empty() || ends_in_line_comment) {
      values.push_back(nullptr);
      trailers.push_back(nullptr);
    } else {
      parts.back() = doc;
      values.push_back(parts.size() == 1 ? parts.front() : concat(parts));
      trailers.push_back(concat(after));
    }
  }
  if (docs.size() == 1 && !commented)
    return group(concat(text("CONST "), docs.front()));
  std::vector<DocPtr> body;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    body.push_back(hardline());
    if (i + 1 < docs.size() && values[i]) {
      body.push_back(concat(values[i], COMMA, trailers[i]));
      continue;
    }
    body.push_back(docs[i]);
    if (i + 1 < docs.size()) {
      if (docs[i]->ends_in_line_comment())
        body.push_back(hardline());
      body.push_back(COMMA);
    }
  }
  return group(concat(text("CONST"), indent(concat(body))));
}

DocPtr _build_with_clause(const FeatureList& features, LocalFeatures& lf, const Value& jterm_fn,
                          bool lowercase_identifiers, FeatureDefMemo* feature_defs) {
  std::vector<DocPtr> defs;
  for (const FeatureName& name : features)
    defs.push_back(_build_feature_def(name, lf, jterm_fn,
                                      {.lowercase_identifiers = lowercase_identifiers,
                                       .prefer_preserved_with = true,
                                       .memo = feature_defs}));
  return group(concat(text("WITH"), _build_clause_items(features, defs, lf, QueryClauseEnum::WITH,
                                                        false, {}, feature_defs)));
}

DocPtr _build_for_clause(const FeatureList& features, LocalFeatures& lf, const Value& jterm_fn,
                         bool is_cross, bool lowercase_identifiers, FeatureDefMemo* feature_defs) {
  std::vector<DocPtr> defs;
  for (const FeatureName& name : features)
    defs.push_back(
        _build_feature_def(name, lf, jterm_fn,
                           {.lowercase_identifiers = lowercase_identifiers, .memo = feature_defs}));
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (!_is_nested_bind(features[i], lf))
      continue;
    if (!feature_defs) {
      defs[i] = concat(text("NESTED "), defs[i]);
      continue;
    }
    // One node a binding, so that its item is found by the definition it holds.
    FeatureDefMemo::Item& nested = feature_defs->nested_binds[features[i]];
    if (!nested.doc || nested.def != defs[i])
      nested = {defs[i], concat(text("NESTED "), defs[i])};
    defs[i] = nested.doc;
  }
  return group(concat(
      text(is_cross ? "FOR CROSS" : "FOR"),
      _build_clause_items(features, defs, lf, QueryClauseEnum::FOR, false, {}, feature_defs)));
}

bool _is_nested_bind(std::string_view feature_name, LocalFeatures& lf) {
  datamodel::FeaturePtr feature = _clause_item_feature(feature_name, lf);
  if (!feature || !feature->function || !is_bind_function(*feature->function))
    return false;
  ExprPtr nested = registry::get_feature_param(feature_name, "nested", lf);
  if (!nested || nested->is_empty())
    throw shared::ApplicationException(
        "BIND-NESTED-EMPTY", "BIND feature '" + std::string(feature_name) +
                                 "' has an empty 'nested' parameter. Every BIND feature must have "
                                 "nested set to True or False.");
  const Value v = nested->get_value();
  return v.is_bool() && v.as_bool();
}

// --- FROM and WHERE ---------------------------------------------------------------------------

std::string _from_clause_table_text(std::size_t i, const std::vector<std::string>& tables,
                                    const std::vector<std::optional<std::string>>& safe_aliases) {
  if (i >= tables.size())
    throw value::IndexError("list index out of range");
  const std::optional<std::string> alias =
      i < safe_aliases.size() ? safe_aliases[i] : std::optional<std::string>();
  // A namespace is one name, quoted whole where one of its parts would not read bare.
  const std::string table = quelm_name_text(tables[i]);
  if (alias && !alias->empty())
    return table + " AS " + *alias;
  return table;
}

DocPtr _build_from_clause(const std::vector<std::string>& tables,
                          const std::optional<std::vector<std::optional<std::string>>>& aliases,
                          const std::vector<std::vector<std::string>>& comments) {
  const std::vector<std::optional<std::string>> safe_aliases =
      aliases && !aliases->empty() ? *aliases : std::vector<std::optional<std::string>>{};
  auto after = [&](std::size_t i) {
    std::string out;
    if (i < comments.size())
      for (const std::string& c : comments[i])
        out += " " + c;
    return out;
  };
  if (tables.size() == 1)
    return text("FROM " + _from_clause_table_text(0, tables, safe_aliases) + after(0));
  std::vector<DocPtr> body;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    body.push_back(hardline());
    body.push_back(text(_from_clause_table_text(i, tables, safe_aliases)));
    // Before the comma: after it a comment would be read back as the select list's. After a
    // line comment the comma starts a line of its own.
    const std::string c = after(i);
    if (!c.empty())
      body.push_back(text(c));
    if (i + 1 < tables.size()) {
      if (!c.empty() && comments[i].back().starts_with("--"))
        body.push_back(hardline());
      body.push_back(COMMA);
    }
  }
  return group(concat(text("FROM"), indent(concat(body))));
}

DocPtr _build_where_clause(const ExprPtr& where_expr, const FeatureList& /*where_features*/,
                           LocalFeatures& /*lf*/, const Value& jterm_fn,
                           std::string_view predicate_keyword) {
  const DocPtr expr = call_jterm_fn(jterm_fn, where_expr);
  return group(concat(text(filter_keyword(predicate_keyword) + " "), expr));
}

// --- Clause items -----------------------------------------------------------------------------

DocPtr _build_clause_items(const FeatureList& features, const std::vector<DocPtr>& defs,
                           LocalFeatures& lf, Clause current_clause,
                           bool names_from_enclosing_query,
                           const std::vector<FieldComments>& field_comments, FeatureDefMemo* memo) {
  std::vector<DocPtr> parts;
  const std::size_t n = std::min(features.size(), defs.size());
  std::unordered_map<std::string_view, std::size_t> uses;
  uses.reserve(n);
  DisplacedComments* const displaced = DisplacedComments::current();
  for (std::size_t i = 0; i < n; ++i) {
    const FeatureName& name = features[i];
    const bool last = i + 1 >= defs.size();
    const std::size_t occurrence = uses[name]++;
    const FeatureDefMemo::ItemKey memo_key{defs[i].get(),
                                           occurrence,
                                           current_clause ? static_cast<int>(*current_clause) : -1,
                                           last,
                                           names_from_enclosing_query,
                                           displaced != nullptr};
    if (memo)
      if (const auto it = memo->items.find(memo_key); it != memo->items.end()) {
        parts.push_back(it->second.doc);
        for (const std::string& c : it->second.displaced)
          displaced->add(c);
        continue;
      }
    const std::size_t displaced_before = displaced ? displaced->comments().size() : 0;
    const OccurrenceComments at_this_use(lf, name, current_clause, occurrence);
    // A name the request does not define: a field of the enclosing query's rows, or at the top
    // a stored feature, one an earlier statement of the script defines, or one that exists
    // nowhere, which the layout prints from its text all the same (FORMAT runs without a
    // registry as well). The comments of the feature it resolves to are those of its definition,
    // printed there: here only those written beside the name are.
    datamodel::FeaturePtr feature = lf.contains(name) ? _clause_item_feature(name, lf) : nullptr;
    if (!feature) {
      // No clause of its own; the comments written beside the name, when any: before it, each
      // line on a line of its own, and after it, behind its comma.
      const FieldComments none;
      const FieldComments& comments = i < field_comments.size() ? field_comments[i] : none;
      for (const std::string& c : comments.leading)
        for (const std::string& l : _comment_print_lines(c)) {
          parts.push_back(hardline());
          parts.push_back(text(l));
        }
      parts.push_back(hardline());
      parts.push_back(defs[i]);
      if (!last)
        parts.push_back(COMMA);
      for (const std::string& c : comments.trailing)
        parts.push_back(text(" " + c));
      continue;
    }

    const std::size_t item_start = parts.size();
    bool show = true;
    if (current_clause) {
      // A value written in place as an item (a literal, an operation) belongs to no clause: the
      // comments beside it are this clause's.
      show = feature->query_clause == current_clause ||
             (!feature->query_clause && _is_unnamed_feature(name));
      const Value* by_clause = meta_entry(*feature, "comments_by_clause");
      if (!show && by_clause && by_clause->is_dict()) {
        const Value* entry = by_clause->as_dict().find(shared::member_value(*current_clause));
        if (entry && entry->is_dict()) {
          for (const char* key : {"leading_comments", "trailing_comments"}) {
            const Value* list = entry->as_dict().find(key);
            show = show || (list && !list->is_none() && list->truthy());
          }
        }
      }
    }

    if (show) {
      std::vector<std::string> leading;
      for (const std::string& c : _get_leading_comments(name, lf, current_clause))
        if (!_is_unrecognized(c))
          leading.push_back(c);
      for (std::size_t k = 0; k < leading.size();) {
        if (_is_section_header(leading[k])) {
          while (k < leading.size() && _is_section_header(leading[k])) {
            parts.push_back(hardline());
            parts.push_back(text(_strip_tag(leading[k])));
            ++k;
          }
          continue;
        }
        for (const std::string& l : _comment_print_lines(leading[k])) {
          parts.push_back(hardline());
          parts.push_back(text(l));
        }
        ++k;
      }
    }

    parts.push_back(hardline());
    const bool trailing_present =
        show && !_clause_trailing_comments_for_feature(name, lf, *feature, current_clause).empty();
    parts.push_back(
        show ? _wrap_feature_def_with_trailing(defs[i], name, lf, *feature, current_clause, !last)
             : defs[i]);
    if (!trailing_present && !last) {
      // Operand comments printed inline may end the item's last line; the comma then goes on the
      // next line. Only when they do: a comma standing alone after a closed call would read back
      // as belonging to the item's trailing comments and move on the next formatting.
      // The comment may also come from an operand deeper down (a call's operand inside NOT).
      if (defs[i]->ends_in_line_comment())
        parts.push_back(hardline());
      parts.push_back(COMMA);
    }
    if (memo) {
      // The item with its comments and its comma, as one node that starts on a line of its own.
      const std::vector<DocPtr> item_parts(parts.begin() + static_cast<std::ptrdiff_t>(item_start),
                                           parts.end());
      parts.resize(item_start);
      parts.push_back(concat(item_parts));
      memo->printed.remember(parts.back());
      std::vector<std::string> given;
      if (displaced)
        given.assign(displaced->comments().begin() + static_cast<std::ptrdiff_t>(displaced_before),
                     displaced->comments().end());
      memo->items.insert_or_assign(memo_key,
                                   FeatureDefMemo::Item{defs[i], parts.back(), std::move(given)});
    }
  }
  // Kept items stay nodes of their own, which concat would merge into the list.
  if (memo && !parts.empty())
    return indent(Doc::Concat(std::move(parts)));
  return indent(concat(parts));
}

std::set<FeatureName> _compute_ref_only(const FeatureList& with_features,
                                        const FeatureList& for_features, LocalFeatures& /*lf*/) {
  std::set<FeatureName> out(with_features.begin(), with_features.end());
  out.insert(for_features.begin(), for_features.end());
  return out;
}

// --- Tail clauses -----------------------------------------------------------------------------

void _append_tail_clauses(std::vector<DocPtr>& parts, const QueryAttributes& qa, LocalFeatures& lf,
                          const Value& jterm_fn, std::string_view where_display_keyword,
                          const std::vector<FieldComments>& order_by_field_comments,
                          const FieldComments& where_field_comments) {
  if (qa.where && !qa.where->is_empty()) {
    const std::optional<FeatureName> name = _feature_name_for_expr(qa.where, lf);
    const auto [printed, trailing] =
        _place_trailing_comments(tail_expr(jterm_fn, qa.where), name, lf, QueryClauseEnum::WHERE);
    std::vector<DocPtr> after{printed, trailing};
    // A condition that names no feature here has its comments from the text beside it; a comment
    // after a line comment starts a line of its own, or it would read as part of it.
    if (!name) {
      bool after_line_comment = false;
      for (const auto* list : {&where_field_comments.leading, &where_field_comments.trailing})
        for (const std::string& c : *list) {
          if (after_line_comment)
            after.push_back(hardline());
          after.push_back(text(after_line_comment ? c : " " + c));
          after_line_comment = c.starts_with("--");
        }
    }
    const DocPtr value = concat(after);
    parts.push_back(hardline());
    parts.push_back(group(concat(text(filter_keyword(where_display_keyword) + " "), value)));
  }
  if (qa.order_by && !qa.order_by->is_empty()) {
    parts.push_back(hardline());
    parts.push_back(_build_order_by_clause(qa, lf, jterm_fn, order_by_field_comments));
  }
  if (qa.limit && !qa.limit->is_empty()) {
    parts.push_back(hardline());
    parts.push_back(_build_tail_keyword_clause("LIMIT", qa.limit, lf, jterm_fn));
  }
  if (qa.offset && !qa.offset->is_empty()) {
    parts.push_back(hardline());
    parts.push_back(_build_tail_keyword_clause("OFFSET", qa.offset, lf, jterm_fn));
  }
}

DocPtr _build_order_by_clause(const QueryAttributes& qa, LocalFeatures& lf, const Value& jterm_fn,
                              const std::vector<FieldComments>& field_comments) {
  auto elements = [&](const ExprPtr& e) {
    if (!e || e->is_empty())
      return std::vector<ExprPtr>{};
    datamodel::ExprList list = registry::get_inner_exprs_universal(e, &lf);
    return std::vector<ExprPtr>(list->begin(), list->end());
  };
  const std::vector<ExprPtr> terms = elements(qa.order_by);
  const std::vector<ExprPtr> directions = elements(qa.order_by_asc_desc);
  const std::vector<ExprPtr> nulls = elements(qa.order_by_nulls);

  std::vector<DocPtr> items, comments;
  std::vector<std::vector<std::string>> leading;
  std::map<FeatureName, std::size_t> uses;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    // A term written in place (a call, an operation) is the clause's own, though no clause is
    // recorded with it: its comments are all this clause's.
    const std::optional<FeatureName> name = _feature_name_for_expr(terms[i], lf);
    const bool in_place = name && !lf.at(*name)->query_clause;
    const OccurrenceComments at_this_use(lf, name, QueryClauseEnum::ORDER_BY,
                                         name ? uses[*name]++ : 0);
    const auto [printed, trailing] =
        _place_trailing_comments(tail_expr(jterm_fn, terms[i]), name, lf,
                                 in_place ? Clause{} : Clause{QueryClauseEnum::ORDER_BY});
    std::vector<DocPtr> item{printed};
    if (i < directions.size() && directions[i] && !directions[i]->is_empty()) {
      const std::string word = value::str_upper(_expr_to_str(directions[i]));
      if (!word.empty() && word != "ASC")
        item.push_back(text(" " + word));
    }
    if (i < nulls.size() && nulls[i] && !nulls[i]->is_empty()) {
      const std::string word = value::str_upper(_expr_to_str(nulls[i]));
      if (!word.empty())
        item.push_back(text(" NULLS " + word));
    }
    items.push_back(concat(item));
    leading.emplace_back();
    // A term that names no feature here has its comments from the text beside it; a comment
    // after a line comment starts a line of its own, or it would read as part of it.
    if (!name && i < field_comments.size() &&
        (!field_comments[i].leading.empty() || !field_comments[i].trailing.empty())) {
      std::vector<DocPtr> after{trailing};
      bool after_line_comment = false;
      for (const std::string& c : field_comments[i].trailing) {
        if (after_line_comment)
          after.push_back(hardline());
        after.push_back(text(after_line_comment ? c : " " + c));
        after_line_comment = c.starts_with("--");
      }
      comments.push_back(concat(after));
      leading.back() = field_comments[i].leading;
      continue;
    }
    comments.push_back(trailing);
    if (name && !in_place)
      for (const std::string& c : _get_leading_comments(*name, lf, QueryClauseEnum::ORDER_BY))
        if (!_is_unrecognized(c))
          leading.back().push_back(c);
  }
  if (items.size() == 1) {
    // One term keeps the clause on one line: the comments written before it follow it there,
    // where a line comment can only be the last.
    const std::vector<std::string>& before = leading.front();
    const bool trailing_empty =
        comments.front()->is(DocKind::TEXT) && comments.front()->value().empty();
    bool fits = true;
    for (std::size_t k = 0; k < before.size(); ++k)
      fits = fits && (!before[k].starts_with("--") || (k + 1 == before.size() && trailing_empty));
    if (fits) {
      // Block comments of one line stay before the term, where they were written; a line comment
      // can only end the line.
      std::vector<DocPtr> line{text("ORDER BY ")};
      std::size_t k = 0;
      for (; k < before.size() && !before[k].starts_with("--") &&
             before[k].find('\n') == std::string::npos;
           ++k)
        line.push_back(text(before[k] + " "));
      line.push_back(items.front());
      for (; k < before.size(); ++k)
        line.push_back(text(" " + before[k]));
      line.push_back(comments.front());
      return group(concat(line));
    }
  }
  std::vector<DocPtr> body;
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (const std::string& c : leading[i])
      for (const std::string& l : _comment_print_lines(c)) {
        body.push_back(hardline());
        body.push_back(text(l));
      }
    body.push_back(hardline());
    body.push_back(items[i]);
    if (i + 1 < items.size())
      body.push_back(COMMA);
    body.push_back(comments[i]);
  }
  return group(concat(text("ORDER BY"), indent(concat(body))));
}

DocPtr _build_tail_keyword_clause(std::string_view keyword, const ExprPtr& expr, LocalFeatures& lf,
                                  const Value& jterm_fn) {
  const auto [printed, trailing] =
      _place_trailing_comments(tail_expr(jterm_fn, expr), _feature_name_for_expr(expr, lf), lf);
  const DocPtr value = concat(printed, trailing);
  if (_expr_has_renderable_trailing(expr, lf))
    return concat(text(std::string(keyword)), hardline(), text("    "), value);
  return group(concat(text(std::string(keyword) + " "), value));
}

std::int64_t _query_clause_order(Clause clause) {
  if (!clause)
    return 1;
  switch (*clause) {
  case QueryClauseEnum::WITH:
    return 0;
  case QueryClauseEnum::SELECT:
    return 1;
  case QueryClauseEnum::FROM:
    return 2;
  case QueryClauseEnum::FOR:
    return 3;
  case QueryClauseEnum::WHERE:
    return 4;
  case QueryClauseEnum::ORDER_BY:
    return 5;
  case QueryClauseEnum::LIMIT:
    return 6;
  case QueryClauseEnum::OFFSET:
    return 7;
  default:
    return 99;
  }
}

datamodel::FeaturePtr _clause_item_feature(std::string_view fname, LocalFeatures& lf) {
  if (lf.contains(fname))
    return lf.at(fname);
  if (!shared::is_valid_name(fname))
    return nullptr;
  return registry::get_feature(fname, lf);
}

std::tuple<std::int64_t, std::int64_t, std::string>
_legacy_format_sort_key(LocalFeatures& lf, std::string_view fname) {
  datamodel::FeaturePtr feature = _clause_item_feature(fname, lf);
  if (!feature)
    return {_query_clause_order(QueryClauseEnum::SELECT), 999999, std::string(fname)};
  return {_query_clause_order(feature->query_clause), feature->declaration_order.value_or(999999),
          std::string(fname)};
}

} // namespace tarnvale::translator::format
