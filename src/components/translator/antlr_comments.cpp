// Moving the comments that comment attachment wrote into the parse features to the catalogue
// features that the formatter prints them with: AS-name comments, commented literals, comments at
// the places where a feature is referenced, and comments after the operands of a call.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/parser/comment_extraction.h"
#include "components/registry/functions.h"
#include "components/translator/antlr.h"
#include "components/translator/antlr_internal.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/grammar_functions.h"
#include "datamodel/functions/registry.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using antlr_detail::find;
using antlr_detail::get;
using antlr_detail::text_of;
using antlr_detail::operator""_key;
using value::Value;

namespace {

constexpr std::string_view kCommentKeys[] = {"leading_comments", "trailing_comments",
                                             "trailing_comment_anchors"};

void require_list(const Value& v, std::string_view what) {
  if (!v.is_list())
    throw value::TypeError(fmt::format("{} must be a list, not {}", what, v.type_name()));
}
void require_dict(const Value& v, std::string_view what) {
  if (!v.is_dict())
    throw value::TypeError(fmt::format("{} must be a dict, not {}", what, v.type_name()));
}

// Whether called names are registered functions (or aliases of one), each name asked of the
// registry once: nothing registers a function while a pass runs.
class RegisteredFunctions {
public:
  bool operator()(const std::string& name) {
    auto [at, fresh] = known_.try_emplace(name, false);
    if (fresh)
      at->second = is_function_registered_or_alias(name);
    return at->second;
  }

private:
  std::unordered_map<std::string, bool> known_;
};

// The feature's metadata record, which must be a mapping (a fresh one when it is none).
Value meta_of(datamodel::Feature& feature) {
  if (feature.meta.is_none())
    feature.meta = Value::dict();
  require_dict(feature.meta, "meta");
  return feature.meta;
}

// A name of `ids_to_feature_names`: text, none, or a broken map.
std::optional<std::string> mapped_name(const Value& ids_to_feature_names, const Value& id) {
  const Value* v = ids_to_feature_names.as_dict().find(id);
  if (!v || v->is_none())
    return std::nullopt;
  if (!v->is_str())
    throw value::TypeError(fmt::format("a feature name must be a str, not {}", v->type_name()));
  return v->as_str();
}

Value texts_of(const Value& record, std::string_view key) {
  const Value v = get(record, key);
  return v.truthy() && v.is_sequence() ? v : Value::list();
}

// The comments of `items` that `list` does not hold yet, appended in order. The lists may hold
// copies of the same comments (a record's and the meta made from it), so one in `list` stands for
// one of `items` of its text; two comments of one text (`/* x */ /* x */` after one operand) are
// two comments and both stay.
void append_new(const Value& list, const Value& items) {
  const auto key = [](const Value& c) { return c.is_str() ? c.as_str() : c.repr(); };
  std::unordered_map<std::string, std::size_t> held;
  for (const Value& existing : list.items())
    ++held[key(existing)];
  for (const Value& c : items.items())
    if (std::size_t& n = held[key(c)]; n > 0)
      --n;
    else
      list.items().push_back(c);
}

std::string formatter_name(const Value& fn) {
  if (!fn.is_object())
    return "";
  try {
    const Value name = fn.getattr("__name__");
    return name.is_str() ? name.as_str() : "";
  } catch (const std::exception&) {
    return "";
  }
}

bool is_generated_name(std::string_view name) {
  return name.starts_with(UNNAMED_FEATURE_PREFIX) || name.starts_with(UNNAMED_FIELD_PREFIX) ||
         name.starts_with(ANONYMOUS_PREFIX);
}

// Whether any parse record holds a comment before or after it: the comment passes below move
// only those, and most requests have none.
bool any_record_comments(const Value& antlr_features) {
  auto holds = [](const Value& f, std::string_view key) {
    const Value* v = find(f, key);
    return v && v->truthy() && v->is_sequence() && !v->items().empty();
  };
  return std::any_of(antlr_features.items().begin(), antlr_features.items().end(),
                     [&](const Value& f) {
                       return holds(f, "leading_comments") || holds(f, "trailing_comments");
                     });
}

// The comments at a defined name come before those its expression already holds (a comment
// between the name and ":=" and one after the expression): both are kept, each once. They are
// written after the expression, where a line comment of the name would end the line before the
// expression's own comments: it takes block form (unless its text holds "*/").
void prepend_antlr_comments(const Value& antlr_feature, const Value& meta, bool at_name = true) {
  // Without a comment before or after either of them nothing moves (the usual case).
  auto holds = [](const Value& record, const antlr_detail::Key& key) {
    const Value* v = find(record, key);
    return v && v->truthy() && v->is_sequence();
  };
  if (!holds(antlr_feature, "leading_comments"_key) &&
      !holds(antlr_feature, "trailing_comments"_key) && !holds(meta, "leading_comments"_key) &&
      !holds(meta, "trailing_comments"_key))
    return;
  const Value leading = Value::list(texts_of(antlr_feature, "leading_comments").items());
  const Value meta_leading = texts_of(meta, "leading_comments");
  append_new(leading, meta_leading);
  if (!leading.items().empty())
    meta.as_dict().set("leading_comments"_key, leading);

  // (written text, text as printed, anchor), the name's first; a comment both records hold once
  // (a copy of one in the other stands for it), two comments of one text twice.
  struct Entry {
    Value written, printed, anchor;
    bool ends_line = false;
  };
  std::vector<Entry> entries;
  bool anchored = false;
  auto add = [&](const Value& record) {
    const Value own = texts_of(record, "trailing_comments");
    const Value own_anchors = texts_of(record, "trailing_comment_anchors");
    anchored = anchored || !own_anchors.items().empty();
    std::unordered_map<std::string, std::size_t> held;
    for (const Entry& e : entries)
      ++held[e.written.is_str() ? e.written.as_str() : e.written.repr()];
    for (std::size_t i = 0; i < own.items().size(); ++i) {
      const Value& c = own.items()[i];
      if (std::size_t& n = held[c.is_str() ? c.as_str() : c.repr()]; n > 0) {
        --n;
        continue;
      }
      entries.push_back(
          {c, c, i < own_anchors.items().size() ? own_anchors.items()[i] : Value("")});
    }
  };
  add(antlr_feature);
  const std::size_t of_name = entries.size();
  // A comment at the name follows the whole expression, as one after its closing parenthesis
  // does, not one of its arguments.
  if (at_name)
    for (Entry& e : entries) {
      e.anchor = Value(parser::CALL_CLOSE_ANCHOR);
      anchored = true;
    }
  add(meta);
  if (entries.empty())
    return;
  if (at_name && entries.size() > of_name) {
    for (std::size_t i = 0; i < of_name; ++i) {
      if (const Value& c = entries[i].written;
          c.is_str() && c.as_str().starts_with("--") && c.as_str().find("*/") == std::string::npos)
        entries[i].printed = Value(format::_to_block_comment(c.as_str()));
      else
        entries[i].ends_line = c.is_str() && c.as_str().starts_with("--");
    }
  }
  // One that must stay a line comment ends the line: it comes last.
  if (at_name && entries.size() > of_name)
    std::stable_partition(entries.begin(), entries.end(),
                          [](const Entry& e) { return !e.ends_line; });
  const Value texts = Value::list();
  const Value anchors = Value::list();
  for (const Entry& e : entries) {
    texts.items().push_back(e.printed);
    anchors.items().push_back(e.anchor);
  }
  meta.as_dict().set("trailing_comments"_key, texts);
  if (anchored)
    meta.as_dict().set("trailing_comment_anchors"_key, anchors);
}

} // namespace

void _merge_antlr_comments_into_meta(const Value& antlr_feature, const Value& meta) {
  require_dict(antlr_feature, "antlr_feature");
  require_dict(meta, "meta");
  for (std::string_view key : kCommentKeys)
    if (const Value* v = find(antlr_feature, key); v && v->truthy())
      meta.as_dict().set(Value(key), v->is_sequence() ? Value::list(v->items()) : *v);
}

void _propagate_as_name_comments_to_local_features(const Value& antlr_features,
                                                   LocalFeatures& local_features_output,
                                                   bool skip_namespace_resolution) {
  require_list(antlr_features, "antlr_features");
  std::vector<antlr_detail::AsNameRecord> named;
  for (const Value& f : antlr_features.items()) {
    if (!antlr_detail::flag(f, "as_name"_key) ||
        antlr_detail::equals(f, "namespace"_key, "__FOR__"))
      continue;
    named.push_back({&f, _as_name_local_feature_name(f, skip_namespace_resolution)});
  }
  antlr_detail::propagate_as_name_comments(named, local_features_output);
}

namespace antlr_detail {

void propagate_as_name_comments(const std::vector<AsNameRecord>& named,
                                LocalFeatures& local_features_output) {
  for (const AsNameRecord& n : named) {
    FeaturePtr feature = local_features_output.get(n.name);
    if (!feature)
      continue;
    prepend_antlr_comments(*n.record, meta_of(*feature));
  }
}

} // namespace antlr_detail

void _ensure_commented_literal_value_features(const Value& antlr_features,
                                              const Value& ids_to_feature_names,
                                              const Value& ids_to_exprs,
                                              LocalFeatures& local_features_output) {
  require_list(antlr_features, "antlr_features");
  require_dict(ids_to_feature_names, "ids_to_feature_names");
  require_dict(ids_to_exprs, "ids_to_exprs");
  for (const Value& f : antlr_features.items()) {
    if (antlr_detail::function_of(f) != "FEATURE_LITERAL" ||
        !(antlr_detail::filled(f, "leading_comments"_key) ||
          antlr_detail::filled(f, "trailing_comments"_key)))
      continue;
    const Value& id = antlr_detail::required(f, "feature_name"_key);
    const std::optional<std::string> name = mapped_name(ids_to_feature_names, id);
    if (!name)
      continue;
    if (FeaturePtr existing = local_features_output.get(*name)) {
      // The literal is a named feature's whole expression: the comments before its definition
      // stay, those at the literal's sign follow them.
      const Value meta = meta_of(*existing);
      const Value before = get(meta, "leading_comments"_key);
      // The comments after it stay too (those of the name come first): the literal's follow.
      const Value kept = Value::dict();
      for (const char* key : {"trailing_comments", "trailing_comment_anchors"})
        if (const Value v = get(meta, key); v.truthy() && v.is_sequence())
          kept.as_dict().set(Value(key), Value::list(v.items()));
      _merge_antlr_comments_into_meta(f, meta);
      if (!texts_of(kept, "trailing_comments").items().empty())
        prepend_antlr_comments(kept, meta, false);
      if (before.is_list() && !before.items().empty()) {
        const Value merged = Value::list(before.items());
        const Value own_leading = texts_of(f, "leading_comments");
        append_new(merged, own_leading);
        meta.as_dict().set("leading_comments"_key, merged);
      }
      continue;
    }
    const Value* expr = ids_to_exprs.as_dict().find(id);
    if (!expr)
      continue;
    const Value definition = antlr_detail::literal_value_definition(
        f, Value(*name), *expr, antlr_detail::own_properties(f), /*with_comments=*/true);
    local_features_output.set(*name, datamodel::create_feature_or_raise(definition));
  }
}

std::optional<std::string> _site_query_clause(const Value& antlr_feature) {
  require_dict(antlr_feature, "antlr_feature");
  if (const Value* clause = find(antlr_feature, "query_clause"_key); clause && !clause->is_none())
    return text_of(*clause);
  const Value ns = get(antlr_feature, "namespace"_key);
  const bool is_for = ns.is_str() && ns.as_str() == "__FOR__";
  if (antlr_detail::flag(antlr_feature, "as_name"_key)) {
    if (ns.is_str() && ns.as_str() == "_")
      return "WITH";
    return is_for ? "FOR" : "SELECT";
  }
  if (ns.is_str() && ns.as_str() == "MAIN")
    return "SELECT";
  if (is_for)
    return "FOR";
  return std::nullopt;
}

namespace {

// The ids of the operands of calls: of registered functions and aliases only, or of every call
// (a user's macro or UDF, which the catalogue does not know, included).
std::set<std::string> ids_used_as_params(const Value& antlr_features, bool registered_only) {
  require_list(antlr_features, "antlr_features");
  std::set<std::string> out;
  RegisteredFunctions registered;
  for (const Value& f : antlr_features.items()) {
    const Value function = get(f, "function"_key);
    if (!function.is_str() || (registered_only && !registered(function.as_str())))
      continue;
    const Value params = get(f, "params"_key);
    if (!params.truthy() || !params.is_sequence())
      continue;
    for (const Value& p : params.items()) {
      if (p.is_sequence()) {
        for (const Value& e : p.items())
          out.insert(text_of(e));
      } else {
        out.insert(text_of(p));
      }
    }
  }
  return out;
}

} // namespace

std::set<std::string> _antlr_ids_used_as_function_params(const Value& antlr_features) {
  return ids_used_as_params(antlr_features, true);
}

namespace antlr_detail {

Value literal_value_definition(const Value& f, const Value& name, const Value& expr,
                               const Value& properties, bool with_comments) {
  Value definition = Value::dict({{"name"_key, name},
                                  {"function"_key, Value("VALUE")},
                                  {"params"_key, Value::dict({{"value"_key, expr}})},
                                  {"properties"_key, properties}});
  const Value position = get_position_info_for_feature(f);
  const auto position_entries = position.as_dict().entries();
  for (const auto& [k, v] : position_entries)
    definition.as_dict().set(k, v);
  if (with_comments) {
    Value meta = get(definition, "meta"_key);
    if (!meta.is_dict()) {
      meta = Value::dict();
      definition.as_dict().set("meta"_key, meta);
    }
    _merge_antlr_comments_into_meta(f, meta);
  }
  Value formatting = get_formatting_info_for_feature(f);
  if (!formatting.as_dict().contains("stylistic_form"_key))
    formatting.as_dict().set("stylistic_form"_key, Value("LITERAL"));
  const auto formatting_entries = formatting.as_dict().entries();
  for (const auto& [k, v] : formatting_entries)
    definition.as_dict().set(k, v);
  return definition;
}

bool propagate_site_comments(const CommentPassInputs& in) {
  if (!any_record_comments(in.antlr_features))
    return false;
  // The ids used as parameters, found when the first commented reference asks.
  std::optional<std::set<std::string>> used, operands;
  // The names the request defines (name := ...): their meta holds the comments of their
  // definitions, never those of a name that refers to them.
  std::optional<std::set<std::string>> defined;
  // A node filed twice carries its comments once.
  std::set<std::string> seen;
  for (const Value& f : in.antlr_features.items()) {
    if (flag(f, "as_name"_key))
      continue;
    const std::string_view function = function_of(f);
    if (function != "FEATURE_IDENTIFIER" && function != "FEATURE_OR_FIELD_IDENTIFIER")
      continue;
    const Value leading = texts_of(f, "leading_comments");
    const Value trailing = texts_of(f, "trailing_comments");
    if (leading.items().empty() && trailing.items().empty())
      continue;
    const Value id = get(f, "feature_name"_key);
    if (!seen.insert(text_of(id)).second)
      continue;
    if (!used) {
      used = _antlr_ids_used_as_function_params(in.antlr_features);
      // A call of a user's macro or UDF writes its operands' comments with the call, as a
      // registered function's does: the name's definition does not take them too.
      for (const Value& call : in.antlr_features.items()) {
        const std::optional<std::string> parent =
            mapped_name(in.ids_to_feature_names, get(call, "feature_name"_key));
        const FeaturePtr called = parent ? in.local_features_output.get(*parent) : nullptr;
        const Value params = get(call, "params"_key);
        if (!called || called->function != POTENTIAL_MACRO_OR_UDF || !params.truthy() ||
            !params.is_sequence())
          continue;
        for (const Value& p : params.items())
          if (p.is_sequence())
            for (const Value& e : p.items())
              used->insert(text_of(e));
          else
            used->insert(text_of(p));
      }
    }
    if (used->contains(text_of(id)))
      continue;
    const std::optional<std::string> clause = _site_query_clause(f);
    if (!clause)
      continue;
    std::optional<std::string> name = mapped_name(in.ids_to_feature_names, id);
    if (!name || name->empty()) {
      const Value written = get(f, "feature_used"_key);
      name = written.is_none() ? std::nullopt : std::optional(text_of(written));
    }
    if (!name)
      continue;
    FeaturePtr feature = in.local_features_output.get(*name);
    // A name FOR binds without a definition of its own: its binding takes the comments, when
    // the formatter finds them written nowhere else.
    if (!feature && get(f, "namespace"_key) == Value("__FOR__"))
      continue;
    if (!feature) {
      // An operand of a call the catalogue does not know (a user's macro or UDF) is written
      // with its comments where it stands, as every operand is: only a reference of a list
      // item is left for the closing block.
      if (!operands)
        operands = ids_used_as_params(in.antlr_features, false);
      if (in.unplaced_comments && !operands->contains(text_of(id)))
        for (const Value* list : {&leading, &trailing})
          for (const Value& c : list->items())
            in.unplaced_comments->items().push_back(c);
      continue;
    }
    if (feature->query_clause && shared::member_value(*feature->query_clause) == *clause)
      continue;
    const Value meta = meta_of(*feature);
    const Value by_clause = dict_entry(meta, "comments_by_clause"_key);
    Value entry = get(by_clause, *clause);
    if (!entry.is_dict()) {
      entry = Value::dict(
          {{"leading_comments"_key, Value::list()}, {"trailing_comments"_key, Value::list()}});
      by_clause.as_dict().set(Value(*clause), entry);
    }
    if (!defined) {
      defined.emplace();
      for (const Value& d : in.antlr_features.items())
        if (flag(d, "as_name"_key))
          if (const std::optional<std::string> n =
                  mapped_name(in.ids_to_feature_names, get(d, "feature_name"_key)))
            defined->insert(*n);
    }
    for (const auto& [list, key] :
         {std::pair{&leading, "leading_comments"}, std::pair{&trailing, "trailing_comments"}}) {
      // Each name's comments are its own: two names with comments of one text have two.
      const Value target = get(entry, key);
      for (const Value& c : list->items())
        target.items().push_back(c);
      // The comment belongs to this clause now, no longer to the feature made from the name; a
      // definition's own of the same text stays.
      const Value own = get(meta, key);
      if (!defined->contains(*name) && !list->items().empty() && own.truthy() &&
          own.is_sequence()) {
        Value kept = Value::list();
        for (const Value& c : own.items())
          if (std::find_if(list->items().begin(), list->items().end(),
                           [&](const Value& x) { return x == c; }) == list->items().end())
            kept.items().push_back(c);
        meta.as_dict().set(Value(key), kept);
      }
    }
    // A name bound in the FOR of several statements of a script is one feature: each comment
    // keeps the place it was written at, so that the binding written there alone prints it.
    if (*clause == "FOR" && !trailing.items().empty()) {
      Value sites = get(entry, "trailing_comment_sites");
      if (!sites.is_list()) {
        sites = Value::list();
        entry.as_dict().set(Value("trailing_comment_sites"), sites);
      }
      for (const Value& c : trailing.items())
        sites.items().push_back(
            Value::list({c, get(f, "start_line"_key), get(f, "start_column"_key)}));
    }
  }
  return true;
}

namespace {

// A comment on a line of its own that no call writes before its operand would be written inside
// the expression, after whatever code precedes it there, and read back as that code's. It is
// written before the item that holds it instead, where a new parse files it with the item.
void hoist_unplaced_leading_comments(const CommentPassInputs& in,
                                     const std::set<std::string>& claimed) {
  // The call that names each feature among its parameters, found when the first comment asks.
  std::optional<std::map<std::string, std::string>> parents;
  auto parent_map = [&]() -> const std::map<std::string, std::string>& {
    if (parents)
      return *parents;
    std::map<std::string, std::string>& parent_of = parents.emplace();
    for (const Value& call : in.antlr_features.items()) {
      const Value params = get(call, "params"_key);
      if (!params.truthy() || !params.is_sequence())
        continue;
      const std::string id = text_of(get(call, "feature_name"_key));
      for (const Value& q : params.items()) {
        if (q.is_sequence()) {
          for (const Value& e : q.items())
            parent_of.emplace(text_of(e), id);
        } else {
          parent_of.emplace(text_of(q), id);
        }
      }
    }
    return parent_of;
  };
  std::set<std::string> done;
  for (const Value& f : in.antlr_features.items()) {
    // Most records hold no comment before them: nothing below applies.
    if (const Value* leading = find(f, "leading_comments"_key);
        !leading || !leading->truthy() || !leading->is_sequence() || leading->items().empty())
      continue;
    const std::string id = text_of(get(f, "feature_name"_key));
    if (claimed.contains(id) || flag(f, "as_name"_key))
      continue;
    Value texts = Value::list();
    for (auto leading = texts_of(f, "leading_comments"); const Value& c : leading.items())
      if (c.truthy() && !text_of(c).starts_with(parser::UNRECOGNIZED_PREFIX))
        texts.items().push_back(c);
    if (texts.items().empty())
      continue;
    // A reference to a named feature inside an expression holds the comments of its own site;
    // a named feature's own record holds those of its definition.
    const std::optional<std::string> own = mapped_name(in.ids_to_feature_names, Value(id));
    const std::string_view function = function_of(f);
    const bool reference =
        function == "FEATURE_IDENTIFIER" || function == "FEATURE_OR_FIELD_IDENTIFIER";
    if (!own || !(is_generated_name(*own) || reference) || !done.insert(id).second)
      continue;
    // Up the calls to the first one the catalogue keeps under the item's own name.
    std::optional<std::string> item;
    const std::map<std::string, std::string>& parent_of = parent_map();
    for (auto at = parent_of.find(id); at != parent_of.end(); at = parent_of.find(at->second)) {
      item = mapped_name(in.ids_to_feature_names, Value(at->second));
      if (item && !is_generated_name(*item))
        break;
      item.reset();
    }
    if (!item)
      continue;
    FeaturePtr target = in.local_features_output.get(*item);
    if (!target)
      continue;
    const Value meta = meta_of(*target);
    Value list = get(meta, "leading_comments"_key);
    if (!list.is_list()) {
      list = Value::list();
      meta.as_dict().set("leading_comments"_key, list);
    }
    append_new(list, texts);
    _clear_param_leading_from_local(f, in.ids_to_feature_names, in.local_features_output);
  }
}

// A call whose operands' comments the pass reads: a registered function's, or a call of a user's
// macro or UDF (its arguments are position_0, position_1, ...: their comments are written with the
// call, under those names), with its parameters and the feature that holds it.
struct OperandCommentCall {
  Value function;
  bool registered = false;
  Value params;
  FeaturePtr parent;
};

OperandCommentCall operand_comment_call(const CommentPassInputs& in, const Value& call,
                                        RegisteredFunctions& registered) {
  OperandCommentCall read;
  read.function = get(call, "function"_key);
  if (!read.function.is_str())
    return read;
  read.params = get(call, "params"_key);
  if (!read.params.truthy() || !read.params.is_sequence())
    return read;
  const std::optional<std::string> parent =
      mapped_name(in.ids_to_feature_names, get(call, "feature_name"_key));
  if (!parent)
    return read;
  FeaturePtr parent_feature = in.local_features_output.get(*parent);
  if (!parent_feature)
    return read;
  // The registry is asked only for a call that has a feature to carry the comments.
  read.registered = registered(read.function.as_str());
  if (read.registered || parent_feature->function == POTENTIAL_MACRO_OR_UDF)
    read.parent = std::move(parent_feature);
  return read;
}

// Moves the trailing comments of `from` anchored at `anchor_class` into the list `list` of
// `meta`'s operand comments.
void take_anchored(const Value& from, const Value& meta, std::string_view anchor_class,
                   const char* list) {
  const Value texts = texts_of(from, "trailing_comments");
  const Value anchors = texts_of(from, "trailing_comment_anchors");
  if (texts.items().size() != anchors.items().size())
    return;
  Value kept_texts = Value::list();
  Value kept_anchors = Value::list();
  Value moved = Value::list();
  for (std::size_t i = 0; i < texts.items().size(); ++i) {
    const Value& anchor = anchors.items()[i];
    if (anchor.is_str() && anchor.as_str() == anchor_class) {
      moved.items().push_back(texts.items()[i]);
    } else {
      kept_texts.items().push_back(texts.items()[i]);
      kept_anchors.items().push_back(anchor);
    }
  }
  if (moved.items().empty())
    return;
  const Value inline_comments = dict_entry(meta, "inline_operand_comments"_key);
  Value target = get(inline_comments, list);
  if (!target.is_list()) {
    target = Value::list();
    inline_comments.as_dict().set(Value(list), target);
  }
  append_new(target, moved);
  from.as_dict().set("trailing_comments"_key, kept_texts);
  from.as_dict().set("trailing_comment_anchors"_key, kept_anchors);
}

// The comments beside the names of a MACRO's USING list or a VARIANT's REPLACING list, listed
// under "__listed_" and the name's number.
void take_listed_name_comments(const Value& from, const Value& meta) {
  const Value anchors = texts_of(from, "trailing_comment_anchors");
  std::set<std::string> classes;
  for (const Value& a : anchors.items())
    if (a.is_str() && a.as_str().starts_with(parser::LISTED_NAME_ANCHOR))
      classes.insert(a.as_str());
  for (const std::string& c : classes)
    take_anchored(from, meta, c,
                  ("__listed_" + c.substr(parser::LISTED_NAME_ANCHOR.size())).c_str());
}

// The comments before an aggregate's GROUP BY keys, those after its DISTINCT and those before a
// window call's OVER, after the parenthesis that opens its OVER or its FILTER, or after a word of
// its frame.
void take_comments_before_group_by(const Value& call, const Value& meta) {
  for (const Value* from : {&call, &meta}) {
    take_anchored(*from, meta, parser::AGGREGATE_HEAD_ANCHOR, "__before_group_by");
    take_anchored(*from, meta, parser::AGGREGATE_DISTINCT_ANCHOR, "__after_distinct");
    take_anchored(*from, meta, parser::WINDOW_HEAD_ANCHOR, "__before_over");
    take_anchored(*from, meta, parser::WINDOW_OVER_OPEN_ANCHOR, "__over_open");
    take_anchored(*from, meta, parser::WINDOW_FILTER_OPEN_ANCHOR, "__filter_open");
    take_anchored(*from, meta, parser::WINDOW_FRAME_ANCHOR, "__frame");
    take_listed_name_comments(*from, meta);
  }
}

} // namespace

void propagate_inline_operand_comments(const CommentPassInputs& in, const FeatureIndex& by_id,
                                       std::optional<bool> records_commented) {
  auto registry = datamodel::get_function_registry();
  if (!records_commented)
    records_commented = any_record_comments(in.antlr_features);
  if (!*records_commented) {
    // Nothing to move: each call the pass would read still gets its (empty) record of operand
    // comments, as the full pass gives it.
    const auto& calls = in.antlr_features.items();
    RegisteredFunctions registered;
    if (!in.facts || in.facts->size() != calls.size()) {
      for (const Value& call : calls)
        if (const OperandCommentCall read = operand_comment_call(in, call, registered); read.parent)
          dict_entry(meta_of(*read.parent), "inline_operand_comments"_key);
      return;
    }
    // The same tests as operand_comment_call's, on the facts found already and the entries in
    // place: most records (identifiers, literals) stop at the first or second.
    for (const RecordFacts& facts : *in.facts) {
      if (!facts.function_value || !facts.function_value->is_str())
        continue;
      const Value* params = find(*facts.record, "params"_key);
      if (!params || !params->truthy() || !params->is_sequence())
        continue;
      const std::optional<std::string> parent =
          mapped_name(in.ids_to_feature_names, facts.id ? *facts.id : Value());
      if (!parent)
        continue;
      const FeaturePtr parent_feature = in.local_features_output.get(*parent);
      if (!parent_feature)
        continue;
      if (registered(facts.function_value->as_str()) ||
          parent_feature->function == POTENTIAL_MACRO_OR_UDF)
        dict_entry(meta_of(*parent_feature), "inline_operand_comments"_key);
    }
    return;
  }
  // A node filed twice (a field name seen as an identifier by the walk and then filed as the
  // literal its call takes) carries its comments on the first record only.
  const FeatureIndex first_by_id(in.antlr_features, /*first=*/true);
  std::set<std::string> leading_claimed;
  // Each canonical name's positions are asked once, as each called name's registration.
  RegisteredFunctions registered;
  std::unordered_map<std::string, std::string> canonical_by_name;
  auto canonical_name = [&](const std::string& name) -> const std::string& {
    auto [at, fresh] = canonical_by_name.try_emplace(name);
    if (fresh)
      at->second = registry->get_canonical_function_name(name);
    return at->second;
  };
  std::unordered_map<std::string, std::optional<std::vector<std::string>>> positions_by_name;
  auto positions_of =
      [&](const std::string& canonical) -> const std::optional<std::vector<std::string>>& {
    auto [at, fresh] = positions_by_name.try_emplace(canonical);
    if (fresh)
      at->second = registry::get_function_positions(canonical);
    return at->second;
  };
  auto canonical_of = [&](const Value& call) -> std::string {
    const Value function = get(call, "function"_key);
    if (!function.is_str() || !registered(function.as_str()))
      return "";
    return canonical_name(function.as_str());
  };
  auto is_case = [](const std::string& canonical) {
    return canonical == "CASE_WHEN" || canonical == "CASE_WHEN_VALUE";
  };
  // A CASE claims the comments on lines of their own anywhere inside its operands before the
  // calls inside them do: it writes them before the clause they stand before.
  const auto& records = in.antlr_features.items();
  // The comments before an aggregate's GROUP BY go to its own list, which its formatter writes
  // there, before any call around it takes them as the trailing comments of its operand.
  for (const Value& call : records)
    if (const OperandCommentCall read = operand_comment_call(in, call, registered); read.parent)
      take_comments_before_group_by(call, meta_of(*read.parent));
  std::vector<bool> case_call(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    case_call[i] = is_case(canonical_of(records[i]));
  std::vector<const Value*> calls;
  calls.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    if (case_call[i])
      calls.push_back(&records[i]);
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!case_call[i])
      calls.push_back(&records[i]);
  for (const Value* call_ptr : calls) {
    const Value& call = *call_ptr;
    const OperandCommentCall read = operand_comment_call(in, call, registered);
    if (!read.parent)
      continue;
    const Value& function = read.function;
    const bool is_registered = read.registered;
    const Value& params = read.params;
    const FeaturePtr& parent_feature = read.parent;
    const bool user_call = !is_registered;
    static const std::optional<std::vector<std::string>> no_positions;
    const std::optional<std::vector<std::string>>& positions =
        is_registered ? positions_of(canonical_name(function.as_str())) : no_positions;
    const Value inline_comments =
        dict_entry(meta_of(*parent_feature), "inline_operand_comments"_key);
    // A CASE writes the comments on a line of their own before a condition, result or ELSE value
    // in that place again, where a new parse reads them as the operand's leading comments.
    const std::string canonical = is_registered ? canonical_name(function.as_str()) : "";
    const bool keeps_leading = is_case(canonical);
    // A call printed in the plain functional form (or the variadic one) writes them before its
    // argument; so does a user's macro or UDF call, whose arguments are written so (chained, all
    // but its receiver).
    bool plain_call = user_call;
    const bool chained_form =
        parent_feature->stylistic_form == shared::StylisticFormEnum::CHAINED_OPERATOR ||
        parent_feature->stylistic_form == shared::StylisticFormEnum::CHAINED_FUNCTION;
    // An IN list writes them before its elements, not before the value tested.
    bool in_list = false;
    // An EXTEND writes them before each item (after the WITH or the comma before it).
    bool extend_items = false;
    bool in_extend_items = false;
    // An infix operator writes them after itself, before its right operand; before the left one
    // they stand at the start of the operation, where they are the enclosing code's.
    bool infix = false;
    // Parentheses write them after the opening one.
    bool parentheses = false;
    // A subscript writes them after its opening bracket, before the first index.
    bool subscript = false;
    // A slice writes them after each colon too, before the bound that follows.
    bool slice = false;
    // An aggregate writes them before its first argument, as a plain call does (its GROUP BY
    // keys and ordering keep their own).
    bool aggregate = false;
    // A window call writes them before each of its arguments (not before its partition keys or
    // ordering items, which share the arguments' numbers).
    bool window = false;
    bool in_window_arguments = false;
    // The plain aggregate layout writes them before each of its arguments, not only the first
    // (its FILTER condition and GROUP BY keys keep their own places).
    bool aggregation_arguments = false;
    // A cast written as a call (CAST, TRY_CAST, ...) writes them after its opening parenthesis,
    // before its value; the :: form has none.
    bool cast_call = false;
    // A VARIANT or a MACRO writes them after its opening parenthesis, before its base; a
    // TRANSFORM or a RECURSE written as a call, before the rows or the seed it reads.
    bool definition = false;
    bool seeded = false;
    // A connection source writes them after its opening parenthesis, before its main argument,
    // and an HTTP or a Redis lookup before its first part (FROM source, KEY key): the operand
    // named here.
    std::string source;
    // A VARIANT writes them before each replacement, after the WITH or the comma before it.
    bool replacements = false;
    // A column mapping lists a bound column's name again, read at the column's own token: its
    // comments are the column's, which the mapping writes with it.
    bool names_again = false;
    if (is_registered && !keeps_leading)
      if (const auto config = registry::get_function_config(canonical)) {
        const std::string formatter = config->formatting_function.is_none()
                                          ? ""
                                          : formatter_name(config->formatting_function);
        // The constructors write their elements one a line, as plain calls do their arguments.
        plain_call =
            config->formatting_function.is_none() || formatter == "_format_variadic_op_fmt" ||
            formatter == "format_array_constructor" || formatter == "format_row_constructor";
        in_list = formatter == "_in_list_like_fmt";
        extend_items = formatter == "format_extend";
        infix = formatter == "_binary_op_fmt" || formatter == "_binary_op_named_fmt" ||
                formatter == "_binary_keyword_fmt";
        parentheses = formatter == "format_parenthesized";
        subscript = formatter == "format_element_at_pos" || formatter == "format_elements_at_pos" ||
                    formatter == "format_slice_end" || formatter == "format_extract";
        slice = formatter == "format_slice_end";
        names_again = formatter == "format_external_columns";
        aggregate =
            formatter == "_format_aggregation_fmt" || formatter == "format_aggregation_array_agg";
        window = formatter == "_format_window_function_fmt";
        aggregation_arguments = formatter == "_format_aggregation_fmt";
        cast_call = formatter == "_cast_like_fmt" && canonical != "CAST_PG";
        definition = formatter == "format_variant" || formatter == "format_macro";
        replacements = formatter == "format_variant";
        seeded = formatter == "format_transform" || formatter == "format_recurse";
        if (formatter == "_format_source_with_properties_fmt" && positions && !positions->empty())
          source = positions->front();
        else if (formatter == "format_external_http")
          source = "source";
        else if (formatter == "format_external_redis")
          source = "key";
      }
    auto leading_operand = [&](const Value& o, const std::string& key) {
      Value texts = Value::list();
      for (auto leading = texts_of(o, "leading_comments"); const Value& c : leading.items())
        if (c.truthy() && !text_of(c).starts_with(parser::UNRECOGNIZED_PREFIX))
          texts.items().push_back(c);
      if (texts.items().empty())
        return;
      const std::string leading_key = "__leading_" + key;
      Value target = get(inline_comments, leading_key);
      if (!target.is_list()) {
        target = Value::list();
        inline_comments.as_dict().set(Value(leading_key), target);
      }
      append_new(target, texts);
      _clear_param_leading_from_local(o, in.ids_to_feature_names, in.local_features_output);
    };

    auto operand = [&](const Value& p, const std::string& key, const std::string& trailing_key) {
      const Value* o = by_id.get(text_of(p));
      if (!o)
        return;
      // The parse files a comment on a line of its own with the narrowest code on the line that
      // follows it, which may stand anywhere inside the operand: each record of the operand gives
      // its leading comments once, to the innermost CASE around it, else to the innermost call
      // that writes them before its argument (the calls come inner ones first). A chained call's
      // base starts the expression, where such a comment would read back as the item's: it is
      // left to a call around the chain.
      const bool chained_base = chained_form && (user_call ? key == "position_0"
                                                           : positions && !positions->empty() &&
                                                                 key == positions->front());
      if ((keeps_leading && key != "when_base") || (plain_call && !chained_base) ||
          (in_list && key.starts_with("__variadic_")) || in_extend_items ||
          (extend_items && !chained_form && key == "base") ||
          (infix && positions && positions->size() >= 2 && key == (*positions)[1]) || parentheses ||
          (aggregate && positions && !positions->empty() && key == positions->front()) ||
          in_window_arguments || (cast_call && key == "expr") ||
          (definition && !chained_form && key == "base") ||
          (replacements && key.starts_with("__variadic_")) ||
          (seeded && !chained_form && key == "from") || (!source.empty() && key == source) ||
          (aggregation_arguments && key != "group_by" && key != "where" &&
           !key.starts_with("__")) ||
          (subscript && positions && positions->size() >= 2 &&
           (key == (*positions)[1] || key == "__variadic_0" || key == "fields")) ||
          (slice && positions && positions->size() >= 3 &&
           std::find(positions->begin() + 2, positions->end(), key) != positions->end())) {
        std::vector<const Value*> pending = {o};
        while (!pending.empty()) {
          const Value* node = pending.back();
          pending.pop_back();
          const std::string id = text_of(get(*node, "feature_name"_key));
          if (!leading_claimed.insert(id).second)
            continue;
          leading_operand(*node, key);
          if (const Value* earlier = first_by_id.get(id); earlier && earlier != node)
            leading_operand(*earlier, key);
          const Value inner = get(*node, "params"_key);
          if (!inner.truthy() || !inner.is_sequence())
            continue;
          for (const Value& q : inner.items()) {
            if (q.is_sequence()) {
              for (const Value& e : q.items())
                if (const Value* child = by_id.get(text_of(e)))
                  pending.push_back(child);
            } else if (const Value* child = by_id.get(text_of(q))) {
              pending.push_back(child);
            }
          }
        }
      }
      if (texts_of(*o, "trailing_comments").items().empty())
        if (const Value* earlier = first_by_id.get(text_of(p)))
          o = earlier;
      Value texts = Value::list();
      for (auto trailing = texts_of(*o, "trailing_comments"); const Value& c : trailing.items())
        if (c.truthy() && !text_of(c).starts_with(parser::UNRECOGNIZED_PREFIX))
          texts.items().push_back(c);
      if (texts.items().empty())
        return;
      for (auto anchors = texts_of(*o, "trailing_comment_anchors");
           const Value& anchor : anchors.items())
        if (anchor.is_str() && parser::FEATURE_LEVEL_TRAILING_ANCHORS.contains(anchor.as_str()))
          return;
      Value target = get(inline_comments, trailing_key);
      if (!target.is_list()) {
        target = Value::list();
        inline_comments.as_dict().set(Value(trailing_key), target);
      }
      append_new(target, texts);
      _clear_param_trailing_from_local(*o, Value::dict(), in.ids_to_feature_names,
                                       in.local_features_output);
    };

    const auto& operands = params.items();
    if (user_call) {
      for (std::size_t i = 0; i < operands.size(); ++i)
        if (!operands[i].is_sequence())
          operand(operands[i], "position_" + std::to_string(i), "position_" + std::to_string(i));
      continue;
    }
    if (!positions)
      continue;
    // A column mapping writes each binding in the item of the column it binds (by the column's
    // alias, or its name): the comments of the j-th bound feature are that column's.
    const auto mapping_list = [&](std::string_view name) -> const Value* {
      for (std::size_t i = 0; i < positions->size() && i < operands.size(); ++i)
        if ((*positions)[i] == name && operands[i].is_sequence())
          return &operands[i];
      return nullptr;
    };
    const auto value_of = [&](const Value* list, std::size_t j) -> std::string {
      if (!list || j >= list->items().size())
        return {};
      const Value* record = by_id.get(text_of(list->items()[j]));
      const Value v = record ? get(*record, "value"_key) : Value();
      return v.is_str() ? value::str_upper(v.as_str()) : std::string();
    };
    const auto bound_column_index = [&](std::size_t j) -> std::optional<std::size_t> {
      const std::string bound = value_of(mapping_list("bound_columns"), j);
      const Value* columns = mapping_list("source_columns");
      if (bound.empty() || !columns)
        return std::nullopt;
      const Value* aliases = mapping_list("aliases");
      for (std::size_t k = 0; k < columns->items().size(); ++k) {
        const std::string alias = value_of(aliases, k);
        if ((alias.empty() ? value_of(columns, k) : alias) == bound)
          return k;
      }
      return std::nullopt;
    };
    for (std::size_t i = 0; i < positions->size() && i < operands.size(); ++i) {
      const Value& p = operands[i];
      // A CASE's condition and result of one clause share the clause's key for the comments
      // before them; the comments after a condition have a key of their own, so that they are
      // written after the condition again.
      const bool conditions =
          keeps_leading && ((*positions)[i] == "when" || (*positions)[i] == "values_to_match");
      in_extend_items = extend_items && (*positions)[i] == "features";
      in_window_arguments = window && (*positions)[i] == "expressions";
      if (names_again && (*positions)[i] == "bound_columns")
        continue;
      if (p.is_sequence()) {
        // The GROUP BY keys of an aggregate are listed apart: the elements of its other list (the
        // ORDER BY items of an ARRAY_AGG) have the same numbers. So are a window call's partition
        // keys, whose numbers its arguments and ORDER BY items share.
        const std::string prefix = (*positions)[i] == "group_by" ? std::string("__group_by_")
                                   : window && (*positions)[i] == "partition_by"
                                       ? std::string("__partition_by_")
                                       : std::string("__variadic_");
        const bool bindings = names_again && (*positions)[i] == "bound_features";
        for (std::size_t j = 0; j < p.items().size(); ++j) {
          const std::optional<std::size_t> column =
              bindings ? bound_column_index(j) : std::optional<std::size_t>(j);
          if (!column)
            continue;
          const std::string key = prefix + std::to_string(*column);
          operand(p.items()[j], key, conditions ? "__when_" + std::to_string(j) : key);
        }
      } else {
        operand(p, (*positions)[i], (*positions)[i]);
      }
    }
  }
  hoist_unplaced_leading_comments(in, leading_claimed);
}

} // namespace antlr_detail

void _propagate_site_comments_to_local_features(const Value& antlr_features,
                                                const Value& ids_to_feature_names,
                                                LocalFeatures& local_features_output) {
  require_list(antlr_features, "antlr_features");
  require_dict(ids_to_feature_names, "ids_to_feature_names");
  antlr_detail::propagate_site_comments(
      {antlr_features, ids_to_feature_names, local_features_output});
}

void _propagate_inline_operand_comments(const Value& antlr_features,
                                        const Value& ids_to_feature_names,
                                        LocalFeatures& local_features_output) {
  require_list(antlr_features, "antlr_features");
  require_dict(ids_to_feature_names, "ids_to_feature_names");
  const antlr_detail::FeatureIndex by_id(antlr_features, /*first=*/false);
  antlr_detail::propagate_inline_operand_comments(
      {antlr_features, ids_to_feature_names, local_features_output}, by_id);
}

void _clear_param_leading_from_local(const Value& param_antlr, const Value& ids_to_feature_names,
                                     LocalFeatures& local_features_output) {
  const std::string id = text_of(get(param_antlr, "feature_name"_key));
  const std::optional<std::string> name = mapped_name(ids_to_feature_names, Value(id));
  if (!name || !is_generated_name(*name))
    return;
  if (FeaturePtr feature = local_features_output.get(*name))
    meta_of(*feature).as_dict().erase("leading_comments"_key);
}

void _clear_param_trailing_from_local(const Value& param_antlr, const Value& antlr_by_id,
                                      const Value& ids_to_feature_names,
                                      LocalFeatures& local_features_output) {
  require_dict(param_antlr, "param_antlr");
  require_dict(antlr_by_id, "antlr_by_id");
  require_dict(ids_to_feature_names, "ids_to_feature_names");
  const std::string id = text_of(get(param_antlr, "feature_name"_key));
  const std::optional<std::string> name = mapped_name(ids_to_feature_names, Value(id));
  if (!name || !is_generated_name(*name))
    return;
  FeaturePtr feature = local_features_output.get(*name);
  if (!feature)
    return;
  const Value meta = meta_of(*feature);
  meta.as_dict().erase("trailing_comments"_key);
  meta.as_dict().erase("trailing_comment_anchors"_key);
}

} // namespace tarnvale::translator
