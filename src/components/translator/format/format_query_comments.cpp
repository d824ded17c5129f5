// The query formatter's reading of the comments the parse attached to features: which belong to the
// clause being printed, which may be printed, and how trailing comments join a definition and the
// list comma after it.
#include <algorithm>
#include <set>
#include <unordered_set>

#include "components/parser/comment_extraction.h"
#include "components/registry/features.h"
#include "components/translator/format/format_query.h"
#include "components/translator/format/jterm_format.h"

namespace tarnvale::translator::format {

using value::Value;

namespace {

const Value* meta_entry(const Feature& feature, std::string_view key) {
  if (!feature.meta.is_dict())
    return nullptr;
  return feature.meta.as_dict().find(key);
}

std::vector<std::string> text_list(const Value* list) {
  std::vector<std::string> out;
  if (!list || list->is_none())
    return out;
  for (const Value& item : list->iterate()) {
    if (!item.is_str())
      throw value::TypeError("a comment must be a str, not " + std::string(item.type_name()));
    out.push_back(item.as_str());
  }
  return out;
}

// The entry of "comments_by_clause" for a clause, or null.
const Value* clause_entry(const Feature& feature, QueryClauseEnum clause) {
  const Value* by_clause = meta_entry(feature, "comments_by_clause");
  if (!by_clause || !by_clause->is_dict())
    return nullptr;
  return by_clause->as_dict().find(shared::member_value(clause));
}

const Value* entry_list(const Value* entry, std::string_view key) {
  if (!entry || !entry->is_dict())
    return nullptr;
  return entry->as_dict().find(key);
}

std::vector<std::string> clause_comments(std::string_view key, std::string_view fname,
                                         LocalFeatures& lf, Clause current_clause) {
  datamodel::FeaturePtr feature = _clause_item_feature(fname, lf);
  if (!feature)
    return {};
  if (current_clause) {
    if (const Value* entry = clause_entry(*feature, *current_clause))
      return text_list(entry_list(entry, key));
    // A value written in place as an item (a literal) belongs to no clause: its comments are
    // those of the clause it stands in.
    if (feature->query_clause != current_clause &&
        (feature->query_clause || !_is_unnamed_feature(fname)))
      return {};
  }
  return text_list(meta_entry(*feature, key));
}

std::vector<std::string> renderable(std::vector<std::string> comments) {
  std::erase_if(comments, [](const std::string& c) { return _is_unrecognized(c); });
  return comments;
}

// The comments one after the other on the line; a comment after a line comment starts a line
// of its own, or it would be read back as part of that line comment.
DocPtr joined(const std::vector<std::string>& comments) {
  std::vector<DocPtr> parts;
  bool after_line_comment = false;
  for (const std::string& c : comments) {
    if (after_line_comment)
      parts.push_back(hardline());
    parts.push_back(text(after_line_comment ? c : " " + c));
    after_line_comment = c.starts_with("--");
  }
  return concat(parts);
}

} // namespace

std::vector<std::string> _get_leading_comments(std::string_view fname, LocalFeatures& lf,
                                               Clause current_clause) {
  return clause_comments("leading_comments", fname, lf, current_clause);
}

std::vector<std::string> _get_trailing_comments(std::string_view fname, LocalFeatures& lf,
                                                Clause current_clause) {
  return clause_comments("trailing_comments", fname, lf, current_clause);
}

OccurrenceComments::OccurrenceComments(LocalFeatures& lf, const std::optional<std::string>& fname,
                                       Clause clause, std::size_t n) {
  if (!fname || !clause || !lf.contains(*fname))
    return;
  datamodel::FeaturePtr feature = lf.at(*fname);
  const Value* by_occurrence = meta_entry(*feature, "comments_by_occurrence");
  const Value* uses = by_occurrence && by_occurrence->is_dict()
                          ? by_occurrence->as_dict().find(shared::member_value(*clause))
                          : nullptr;
  if (!uses || !uses->is_list() || n >= uses->items().size())
    return;
  const Value* by_clause = meta_entry(*feature, "comments_by_clause");
  if (!by_clause) {
    feature->meta.as_dict().set(Value("comments_by_clause"), Value::dict());
    by_clause = meta_entry(*feature, "comments_by_clause");
  }
  if (!by_clause->is_dict())
    return;
  by_clause_ = *by_clause;
  key_ = Value(shared::member_value(*clause));
  if (const Value* entry = by_clause_.as_dict().find(key_))
    saved_ = *entry;
  by_clause_.as_dict().set(key_, uses->items()[n]);
  active_ = true;
}

OccurrenceComments::~OccurrenceComments() {
  if (!active_)
    return;
  if (saved_.is_none())
    by_clause_.as_dict().erase(key_);
  else
    by_clause_.as_dict().set(key_, saved_);
}

bool _is_section_header(std::string_view comment) {
  return comment.starts_with(_SECTION_PREFIX);
}

bool _is_unrecognized(std::string_view comment) {
  return comment.starts_with(_UNRECOGNIZED_PREFIX);
}

std::string _strip_tag(std::string_view comment) {
  if (comment.starts_with(_SECTION_PREFIX))
    return std::string(comment.substr(_SECTION_PREFIX.size()));
  if (comment.starts_with(_UNRECOGNIZED_PREFIX))
    return std::string(comment.substr(_UNRECOGNIZED_PREFIX.size()));
  return std::string(comment);
}

bool _has_renderable_comments(std::string_view fname, LocalFeatures& lf, Clause current_clause) {
  datamodel::FeaturePtr feature = _clause_item_feature(fname, lf);
  if (!feature)
    return {};
  if (current_clause) {
    const Value* entry = clause_entry(*feature, *current_clause);
    const bool recorded = entry && (!text_list(entry_list(entry, "leading_comments")).empty() ||
                                    !text_list(entry_list(entry, "trailing_comments")).empty());
    if (!recorded && feature->query_clause != current_clause)
      return false;
  }
  for (const std::string& c : _get_leading_comments(fname, lf, current_clause))
    if (!_is_unrecognized(c))
      return true;
  for (const std::string& c : _get_trailing_comments(fname, lf, current_clause))
    if (!_is_unrecognized(c))
      return true;
  return false;
}

namespace {

std::vector<std::string> trailing_to_print(const std::optional<std::string>& feature_name,
                                           LocalFeatures& lf, Clause current_clause,
                                           const DocPtr& printed) {
  if (!feature_name || !lf.contains(*feature_name))
    return {};
  std::vector<std::string> kept =
      renderable(_get_trailing_comments(*feature_name, lf, current_clause));
  if (printed && !kept.empty()) {
    // A call prints the comments it gives its arguments itself: each of those that the printed
    // expression holds is not printed again. Only those: the reading of which comment an
    // argument takes is not always what the call printed (an operand may end its line with a
    // comment of its own).
    const std::vector<std::string> given = _clause_trailing_comments_for_feature(
        *feature_name, lf, *lf.at(*feature_name), current_clause);
    std::vector<std::string> texts;
    for (std::vector<const Doc*> stack{printed.get()}; !stack.empty();) {
      const Doc* d = stack.back();
      stack.pop_back();
      if (d->is(DocKind::TEXT) && !d->value().empty())
        texts.push_back(d->value());
      if (d->contents())
        stack.push_back(d->contents().get());
      for (const DocPtr& part : d->parts())
        stack.push_back(part.get());
    }
    auto printed_in_expression = [&](const std::string& c) {
      return std::find(given.begin(), given.end(), c) == given.end() &&
             std::any_of(texts.begin(), texts.end(),
                         [&](const std::string& t) { return t.find(c) != std::string::npos; });
    };
    std::erase_if(kept, printed_in_expression);
  }
  return kept;
}

} // namespace

DocPtr _trailing_doc_for_feature(const std::optional<std::string>& feature_name, LocalFeatures& lf,
                                 Clause current_clause, const DocPtr& printed) {
  const std::vector<std::string> kept =
      trailing_to_print(feature_name, lf, current_clause, printed);
  if (kept.empty())
    return text("");
  return joined(kept);
}

std::pair<DocPtr, DocPtr> _place_trailing_comments(const DocPtr& printed,
                                                   const std::optional<std::string>& feature_name,
                                                   LocalFeatures& lf, Clause current_clause) {
  std::vector<std::string> blocks, lines;
  for (std::string& c : trailing_to_print(feature_name, lf, current_clause, printed))
    (c.starts_with("--") ? lines : blocks).push_back(std::move(c));
  if (blocks.empty() || !printed->ends_in_line_comment()) {
    blocks.insert(blocks.end(), lines.begin(), lines.end());
    return {printed, blocks.empty() ? text("") : joined(blocks)};
  }
  return {insert_before_final_line_comment(printed, joined(blocks)),
          lines.empty() ? text("") : joined(lines)};
}

std::optional<FeatureName> _feature_name_for_expr(const ExprPtr& expr, LocalFeatures& lf) {
  if (!expr || expr->is_empty() || !expr->is_identifier())
    return std::nullopt;
  std::optional<FeatureName> name = expr->get_value_identifier();
  if (name && lf.contains(*name))
    return name;
  return std::nullopt;
}

std::vector<std::string> _comment_text_lines(std::string_view comment) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = comment.find('\n', start);
    if (end == std::string_view::npos) {
      out.emplace_back(comment.substr(start));
      break;
    }
    out.emplace_back(comment.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> _comment_print_lines(std::string_view comment) {
  std::vector<std::string> out = _comment_text_lines(comment);
  // A line written with CRLF ends at its carriage return: the layout writes its own line feeds.
  for (std::string& l : out)
    if (!l.empty() && l.back() == '\r')
      l.pop_back();
  // The lines after the first keep their indentation among each other, measured from the
  // comment's own text: their common indentation is the column the comment was read at and is
  // replaced by the indentation of the place it is printed at, which the layout adds. Kept, it
  // would move the comment further right on every formatting. A block comment's lines stand
  // under its text, after the "/* ".
  // A run of comments read as one holds several: a line that starts a comment of its own stands
  // at the run's column, only a line inside an open block comment under its text.
  std::vector<bool> inside(out.size(), false);
  bool in_block = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    inside[i] = in_block;
    const std::string& l = out[i];
    for (std::size_t k = 0; k < l.size();) {
      if (in_block) {
        const std::size_t close = l.find("*/", k);
        if (close == std::string::npos)
          break;
        in_block = false;
        k = close + 2;
      } else if (l.compare(k, 2, "/*") == 0) {
        in_block = true;
        k += 2;
      } else if (l.compare(k, 2, "--") == 0) {
        break;
      } else {
        ++k;
      }
    }
  }
  std::size_t common = std::string::npos;
  for (std::size_t i = 1; i < out.size(); ++i) {
    const std::size_t blanks = out[i].find_first_not_of(" \t");
    if (blanks != std::string::npos && inside[i])
      common = std::min(common, blanks);
  }
  const std::string under(3, ' ');
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i].find_first_not_of(" \t") == std::string::npos)
      out[i].clear();
    else
      out[i] = inside[i] ? under + out[i].substr(common == std::string::npos ? 0 : common)
                         : out[i].substr(out[i].find_first_not_of(" \t"));
  }
  return out;
}

bool _feature_level_trailing_anchors(const std::vector<std::string>& trailing_anchors) {
  return std::any_of(trailing_anchors.begin(), trailing_anchors.end(), [](const std::string& a) {
    return parser::FEATURE_LEVEL_TRAILING_ANCHORS.contains(a);
  });
}

std::vector<std::string> _clause_trailing_comments_for_feature(std::string_view fname,
                                                               LocalFeatures& lf,
                                                               const Feature& feat,
                                                               Clause current_clause) {
  const std::vector<std::string> anchors = text_list(meta_entry(feat, "trailing_comment_anchors"));
  std::vector<std::string> comments = renderable(_get_trailing_comments(fname, lf, current_clause));
  if (comments.empty())
    return {};
  const Value* positions = meta_entry(feat, "param_positions");
  const bool has_positions = positions && !positions->is_none() && positions->truthy();
  const bool all_line = std::all_of(comments.begin(), comments.end(),
                                    [](const std::string& c) { return c.starts_with("--"); });
  if (has_positions && all_line && feat.stylistic_form == shared::StylisticFormEnum::FUNCTION &&
      !_feature_level_trailing_anchors(anchors)) {
    // The comments the call prints after its arguments are not printed again; one the source
    // lines place after the call's end is not among them and is printed here.
    std::vector<std::string> placed;
    for (const auto& [i, c] : _build_param_trailing_from_meta(feat))
      placed.push_back(c);
    std::erase_if(comments, [&](const std::string& c) {
      return std::find(placed.begin(), placed.end(), c) != placed.end();
    });
    return comments;
  }
  // A variadic call prints those it gives its arguments; one after its closing parenthesis is
  // not among them.
  for (const auto& [i, c] : _interior_variadic_trailing_slots(feat))
    if (const auto at = std::find(comments.begin(), comments.end(), c); at != comments.end())
      comments.erase(at);
  return comments;
}

namespace {
thread_local DisplacedComments* tl_displaced = nullptr;
} // namespace

DisplacedComments::DisplacedComments() : previous_(tl_displaced) {
  tl_displaced = this;
}
DisplacedComments::~DisplacedComments() {
  tl_displaced = previous_;
}
DisplacedComments* DisplacedComments::current() {
  return tl_displaced;
}

DocPtr _wrap_feature_def_with_trailing(const DocPtr& doc, std::string_view fname, LocalFeatures& lf,
                                       const Feature& feat, Clause current_clause,
                                       bool append_list_comma) {
  const std::vector<std::string> trailing =
      _clause_trailing_comments_for_feature(fname, lf, feat, current_clause);
  if (trailing.empty())
    return doc;
  const bool comma_first =
      append_list_comma ||
      _feature_level_trailing_anchors(text_list(meta_entry(feat, "trailing_comment_anchors")));
  // After the last item of the SELECT list, the lines below it open the FOR clause, which reads
  // them as its own: there a line comment with others after it takes block form, and one
  // holding "*/", which has none, goes after them.
  std::vector<std::string> on_line = trailing;
  const auto for_follows = [&] {
    if (current_clause != QueryClauseEnum::SELECT)
      return false;
    for (const auto& [name, f] : lf.items())
      if (f && f->query_clause == QueryClauseEnum::FOR)
        return true;
    return false;
  };
  if (!comma_first && for_follows()) {
    const auto holds_block_end = [](const std::string& c) {
      return c.starts_with("--") && c.find("*/") != std::string::npos;
    };
    std::stable_partition(on_line.begin(), on_line.end(),
                          [&](const std::string& c) { return !holds_block_end(c); });
    for (std::size_t i = 0; i + 1 < on_line.size(); ++i)
      if (on_line[i].starts_with("--") && !holds_block_end(on_line[i]))
        on_line[i] = _to_block_comment(on_line[i]);
  }
  const DocPtr t = joined(on_line);
  // Only a line comment at the definition's end pushes the trailing comments to a line of their
  // own: anywhere else they stay on the definition's last line, where they are read back from.
  const bool has_inline = doc->ends_in_line_comment();
  if (has_inline) {
    if (DisplacedComments* displaced = DisplacedComments::current()) {
      // The item's comments go on that line before its line comment, in block form, where they
      // read back as the item's last code's; a line comment holding "*/" has no block form.
      std::vector<DocPtr> before;
      for (const std::string& c : trailing) {
        if (c.starts_with("--") && c.find("*/") != std::string::npos)
          displaced->add(c);
        else
          before.push_back(text(" " + _to_block_comment(c)));
      }
      const DocPtr placed =
          before.empty() ? doc : insert_before_final_line_comment(doc, concat(before));
      return append_list_comma ? group(concat(placed, hardline(), COMMA)) : placed;
    }
  }
  if (!has_inline)
    return comma_first ? group(concat(doc, COMMA, t)) : group(concat(doc, t));
  return comma_first ? group(concat(doc, hardline(), COMMA, t)) : group(concat(doc, hardline(), t));
}

bool _expr_has_renderable_trailing(const ExprPtr& expr, LocalFeatures& lf) {
  const std::optional<FeatureName> name = _feature_name_for_expr(expr, lf);
  if (!name)
    return false;
  for (const std::string& c : _get_trailing_comments(*name, lf))
    if (!_is_unrecognized(c))
      return true;
  return false;
}

std::optional<std::int64_t> _last_feature_stop_line(const FeatureList& features,
                                                    LocalFeatures& lf) {
  std::optional<std::int64_t> best;
  for (const FeatureName& name : features) {
    if (!lf.contains(name))
      continue;
    const Value* info = meta_entry(*lf.at(name), "position_info");
    if (!info || info->is_none() || !info->is_sequence() || info->len() <= 2)
      continue;
    const Value& stop = info->items()[2];
    if (stop.is_none())
      continue;
    const std::int64_t line = stop.as_int();
    if (!best || line > *best)
      best = line;
  }
  return best;
}

std::vector<std::string>
_collect_unrecognized(const FeatureList& all_features, LocalFeatures& lf,
                      const std::optional<std::vector<std::string>>& extra_unrecognized_comments,
                      FeatureDefMemo* memo) {
  if (memo && !extra_unrecognized_comments) {
    if (!memo->any_unrecognized) {
      memo->any_unrecognized = false;
      for (const auto& [name, f] : lf.items())
        for (const char* key : {"leading_comments", "trailing_comments"})
          for (const std::string& c : text_list(meta_entry(*f, key)))
            if (_is_unrecognized(c))
              memo->any_unrecognized = true;
    }
    if (!*memo->any_unrecognized)
      return {};
  }
  // A feature named in two clauses is one feature: its comments are read once.
  std::vector<datamodel::FeaturePtr> features;
  std::unordered_set<std::string_view> seen_names;
  for (const FeatureName& name : all_features)
    if (lf.contains(name) && seen_names.insert(name).second)
      features.push_back(lf.at(name));

  // The comments the features hold, which an extra comment repeats only where it is one of them.
  std::set<std::string, std::less<>> known;
  for (const auto& f : features) {
    if (!extra_unrecognized_comments)
      break;
    for (const char* key : {"leading_comments", "trailing_comments"})
      for (const std::string& c : text_list(meta_entry(*f, key)))
        known.insert(_strip_tag(c));
    const Value* by_clause = meta_entry(*f, "comments_by_clause");
    if (by_clause && by_clause->is_dict())
      for (const auto& [clause, entry] : by_clause->as_dict().entries())
        for (const char* key : {"leading_comments", "trailing_comments"})
          for (const std::string& c : text_list(entry_list(&entry, key)))
            known.insert(_strip_tag(c));
  }

  std::vector<std::string> out;
  for (const auto& f : features)
    for (const char* key : {"leading_comments", "trailing_comments"})
      for (const std::string& c : text_list(meta_entry(*f, key)))
        if (_is_unrecognized(c))
          out.push_back(_strip_tag(c));
  if (extra_unrecognized_comments) {
    std::set<std::string, std::less<>> listed(out.begin(), out.end());
    for (const std::string& c : *extra_unrecognized_comments) {
      std::string t =
          c.starts_with(_UNRECOGNIZED_PREFIX) ? c.substr(_UNRECOGNIZED_PREFIX.size()) : c;
      if (!known.contains(t) && listed.insert(t).second)
        out.push_back(std::move(t));
    }
  }
  return out;
}

} // namespace tarnvale::translator::format
